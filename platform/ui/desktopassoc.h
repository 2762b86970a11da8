#pragma once
// Which program the desktop opens a file with, as the Windows file associations under
// HKEY_CLASSES_ROOT answer it ("the file type of .doc", "its open command"). On Linux the answer
// comes from the freedesktop files:
//   - the file's MIME type from the shared MIME database's globs ("mime/globs2", else "mime/globs")
//     in $XDG_DATA_HOME and each $XDG_DATA_DIRS folder, the more important folder first; a type's
//     "__NOGLOBS__" in a folder voids its globs of the less important folders;
//   - the type's default application from the "mimeapps.list" files ($XDG_CONFIG_HOME,
//     $XDG_CONFIG_DIRS, then "applications/" of $XDG_DATA_HOME and $XDG_DATA_DIRS; a desktop's own
//     "<desktop>-mimeapps.list" before each plain one): [Default Applications] first, then
//     [Added Associations], then the installed entries that list the type, less those in
//     [Removed Associations];
//   - the application's ".desktop" entry (its desktop id names it under "applications/", a
//     sub-folder's '/' written '-'): the program of its Exec line, its Icon and Name, and whether
//     it runs in a terminal (Terminal=true: a program of the text console, an editor say);
//   - the desktop's terminal emulator for such a program: "xdg-terminal-exec" (the terminal the
//     user chose), else Debian's "x-terminal-emulator", else a terminal a desktop installs.
// The environment is read on every call, so a test may point the XDG variables at a fixture.

#include <optional>
#include <string>
#include <vector>

namespace kv::desktop {

// The MIME type of a file name (only its name is looked at); empty when no glob matches.
std::string mimeTypeForFile(const std::string& path);

struct Application {
    std::string desktopId;         // "org.example.Writer.desktop"
    std::string entryFile;         // the .desktop file
    std::string name;              // Name
    std::string icon;              // Icon: a theme icon name or an absolute path
    std::string program;           // the Exec line's program, found on PATH: an absolute path
    std::vector<std::string> exec; // the Exec line's arguments, field codes kept
    bool terminal = false;         // Terminal=true: started in the desktop's terminal emulator
};

// The default application of a MIME type. Entries that are hidden, whose TryExec or program is
// not installed, or whose Exec line is malformed, are passed over.
std::optional<Application> defaultApplication(const std::string& mimeType);

// The default application of a file (by its MIME type).
std::optional<Application> applicationForFile(const std::string& path);

// The argument vector that opens files with an application (its Exec line's field codes filled),
// inside the desktop's terminal emulator for an application that runs in a terminal. Empty when
// that application cannot be started: the desktop has no terminal emulator.
std::vector<std::string> openCommand(const Application& app, const std::vector<std::string>& files);

// The argument vector that runs argv (a program found on PATH and its arguments) in a window of
// the desktop's terminal emulator; empty when no terminal emulator is installed.
std::vector<std::string> terminalCommand(const std::vector<std::string>& argv);

// The display name of a MIME type, as the file manager shows it in its type column: the
// <comment> of the type's file "mime/<type>.xml" in the data folders, in the language asked for
// when the file has one ("ja": 平文テキストドキュメント), else the plain one. Empty when the
// database has no such type.
std::string typeDisplayName(const std::string& mimeType, const std::string& language = "ja");

} // namespace kv::desktop
