#pragma once
// The rules behind the frame's folder, recent-file, drop and hand-over commands that need no
// window: which files of a folder are pages, their order, the folder choice with its drive check,
// the recent-file list, where added pages go, the free name of a save to the desk and the argument
// vectors other programs are started with.

#include "viewcomp/frame/settings.h"

#include "platform/fileops/fileops.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ostcimgi {

// The file types of the folder dialog's type list, in list order: text, FolderExt code, pattern.
struct FolderType {
    const char* text;
    int32_t code;
    const char* pattern;
};
inline constexpr std::array<FolderType, 15> kFolderTypes{{
    {"BMPファイル", 1, "*.bmp"},
    {"TIFFファイル", 2, "*.tif"},
    {"JPEGファイル", 3, "*.jpg"},
    {"JBIGファイル", 4, "*.jbg"},
    {"PDFファイル", 14, "*.pdf"},
    {"PCX/DCXファイル", 5, "*.pcx"},
    {"WMFファイル", 6, "*.wmf"},
    {"PSDファイル", 7, "*.psd"},
    {"PNGファイル", 8, "*.png"},
    {"TGAファイル", 9, "*.tga"},
    {"PCDファイル", 10, "*.pcd"},
    {"FPXファイル", 11, "*.fpx"},
    {"KVPファイル", 12, "*.kvp"},
    {"HTMLファイル", 13, "*.htm"},
    {"すべてのファイル", 50, "*.*"},
}};

// The list position of a FolderExt code; codes not in the table stand at "すべてのファイル".
int folderTypePosition(int32_t code);

// The file-type code of a file's first two bytes (0: not an image file this viewer reads). Both
// byte orders of TIFF count.
int32_t fileTypeOfSignature(uint8_t first, uint8_t second);

// The code of the file's signature; 0 for a missing file (silently) and for a file that cannot be
// opened or holds fewer than two bytes (both reported).
int32_t CheckSupportFile(const char* path);

// 1 when the path is a document whose companion folder (the last extension replaced by ".files")
// holds "$TavrinFiles.txt" with [Style] Style = "image" (any case), else 0.
int32_t IsAlbumPage(const char* path);

// True unless the folder lies on a removable, network or optical volume (the longest mount point
// above it decides; a folder under none counts as fixed).
bool isFixedFolder(const std::string& folder, const std::vector<kv::fileops::Volume>& volumes);

// The files of the folder of the type pattern that are pages (IsAlbumPage or CheckSupportFile),
// folders left out.
std::vector<std::string> folderPageFiles(const std::string& folder, const char* pattern);

// An HTML document (".htm" or ".html" in any case): its pages are the document's images.
bool isHtmlDocument(const std::string& path);

// By path, ascending, without regard to case.
void sortFolderFiles(std::vector<std::string>& paths);

// The folder dialog as FolderSelect asks it: (folder, type position) in, the dialog's result (0
// failure, 1 OK or cancel), the folder (empty after cancel) and the position out.
struct FolderAnswer {
    int32_t result = 0;
    std::string folder;
    int position = 0;
};
using FolderAsk = std::function<FolderAnswer(const std::string& folder, int position)>;

// Fills `files` with the pages of a folder the user chooses: the dialog opens again while the
// chosen folder is not on a fixed volume (message 10002); the choice is kept in FolderPath and
// FolderExt. 1 when the folder holds at least one page; 0 after a cancel, a failed dialog (message
// 1055) or an empty folder (message 10006).
int32_t selectFolderFiles(const FolderAsk& ask, const std::vector<kv::fileops::Volume>& volumes, SCAN_OPTIONS& options,
    std::vector<std::string>& files);

// The recent-file list after `path` was opened: it moves to entry 1, the entries above its old
// place move down by one (entry 4 drops off when it was not in the list).
void moveRecentToTop(char (&recent)[4][260], const std::string& path);

// Where pages added at the end go: `count` pages now, `saved` before, `current` the page that was
// current. Append and new documents keep them at the end and make the first of them current; insert
// (any other mode) moves them before the saved current page, which stays current. No page added:
// nothing moves and the current page stays (current 0).
struct Arrangement {
    std::vector<std::pair<int32_t, int32_t>> moves; // (from, to) in order
    int32_t current = 0;
};
inline constexpr int32_t kAddAppend = 0x10000000;
inline constexpr int32_t kAddInsert = 0x20000000;
Arrangement arrangeAddedPages(int32_t mode, int32_t saved, int32_t current, int32_t count);

// The name (without ".tif") a save to the desk writes: the current file's name without its
// extension in the desk folder, with "_1", "_2" ... added while a TIFF of that name exists.
std::string freeDeskName(const std::string& deskFolder, const std::string& currentFile);

// The argument vector of a hand-over: the program, "-d" for the OCR (2) and card (3) programs, then
// each file as one argument.
std::vector<std::string> handOverArguments(
    int32_t program, const std::string& path, const std::vector<std::string>& files);

} // namespace ostcimgi
