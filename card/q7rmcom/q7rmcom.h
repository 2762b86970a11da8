#pragma once
// q7rmcom, the environment library of the card program: where its INI file is, its application
// title, and the product, version and maker texts of the about box.
//
// Everything comes from the installation manifest "kpcard.manifest" that the build writes into
// <prefix>/share/kelvara/ beside the program's data folder:
//   [CARD] TITLE=  PRODUCT=  VERSION=  MAKER=  INSTALL=<data folder, relative to the manifest>
//          INI=<file name of the program's INI>  MOVED=1 when the INI lives in the folder of the
//          family's settings-path library (Q7RMS4CM ordinal 5), as for a card product of release
//          5.0 on; otherwise it lives in the user's settings folder.
// The card backup program finds the same file through the installed-products record, so the
// manifest and that record (both written by the build) name one identity.
// The first com_getini of a user whose INI names no install folder yet writes [KPCARD] INSTALL
// from the manifest: the per-user half of the installation.

#include <cstdint>
#include <filesystem>

extern "C" {
// iniPath receives at most 264 bytes, title at most 64, both NUL-terminated. app is 1 (the card
// program). Negative on failure: another app, or an INI path that does not fit.
int32_t com_getini(char* iniPath, char* title, uint8_t app);
// Each buffer receives at most 64 bytes. Negative when there is no manifest.
int32_t com_VBgetvlinf(char* product, char* version, char* maker, uint8_t app);
}

namespace q7rmcom {
// The manifest used; empty restores the default (beside the running program).
void setManifestPath(const std::filesystem::path& path);
std::filesystem::path manifestPath();
// The folder of the program's INI file (see MOVED above).
std::filesystem::path settingsFolder();
} // namespace q7rmcom
