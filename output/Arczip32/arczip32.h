#pragma once
// Arczip32, the suite's ZIP archiver library, loaded by name ("Arczip32.dll" -> Arczip32.so).
//
// Zip(owner, command line, output, output size) -> 0 success, non-zero failure (1 a bad command
// line, 2 a file that cannot be read, 3 the archive cannot be written). The output buffer receives
// a short report (NUL-terminated, cut to size); callers need not read it.
//
// Command line: words split at blanks; double quotes group a word that holds blanks (the quotes
// are dropped). Switches come first:
//   -r  folders named on the line are packed with everything below them
//   -j  names are stored without their folders
//   -D  no entries for folders
// then the archive (".zip" is added to a name without extension; an existing archive is
// replaced, never extended), then the files. A word ending in '/' is a base folder: the files
// after it are taken relative to it and stored under that relative name.
// Entry names are UTF-8 with the UTF-8 flag (general purpose bit 11) set, '/'-separated. The
// archive is written to a temporary name and renamed over the old one at the end. Links are
// stored as the files they name only when named on the line; inside folders they are skipped.

#include "platform/base/wintypes.h"

extern "C" {
__attribute__((visibility("default"))) int Zip(HWND owner, const char* commandLine, char* output, DWORD outputSize);
using ArcZipProc = int (*)(HWND owner, const char* commandLine, char* output, DWORD outputSize);
}
