// The window-free rules of the folder, recent-file, drop and hand-over commands.
#include "viewcomp/frame/folderrules.h"

#include "viewcomp/frame/reporter.h"

#include "platform/profile/profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace ostcimgi {
namespace fs = std::filesystem;

namespace {

constexpr UINT kBoxOk = 0; // an OK button only

std::string lowerText(std::string s)
{
    // tolower needs an unsigned char value: a byte above 0x7F passed on as a negative char is
    // undefined behaviour, and file names can hold such bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The path of a mount point with its closing separator, so that "/media/usb" is not above
// "/media/usb2".
std::string withClosingSlash(const std::string& path)
{
    return path.empty() || path.back() == '/' ? path : path + "/";
}

} // namespace

int folderTypePosition(int32_t code)
{
    // A code is no index into the table: code 14 (PDF) stands at position 4, code 5 at position 5.
    for (size_t i = 0; i < kFolderTypes.size(); ++i)
        if (kFolderTypes[i].code == code)
            return int(i);
    return int(kFolderTypes.size()) - 1;
}

int32_t fileTypeOfSignature(uint8_t first, uint8_t second)
{
    struct Signature {
        uint16_t value; // the two bytes as a little-endian number
        int32_t code;
    };
    // The codes are those of kFolderTypes. HTML (13) has no row, so such a document gets into a
    // page list through IsAlbumPage.
    static constexpr Signature kSignatures[] = {
        {0x4D42, 1},
        {0x4949, 2},
        {0x4D4D, 2},
        {0xD8FF, 3},
        {0x0000, 4},
        {0x050A, 5},
        {0xCDD7, 6},
        {0x4238, 7},
        {0x5089, 8},
        {0x0100, 9},
        {0xFFFF, 10},
        {0xD0CF, 11},
        {0x0001, 12},
        {0x5025, 14},
    };
    // The first byte is the low one: a BMP file starts with 0x42, 0x4D, which gives 0x4D42 and
    // code 1.
    const auto value = uint16_t(first | (second << 8));
    for (const Signature& s : kSignatures)
        if (s.value == value)
            return s.code;
    return 0;
}

int32_t CheckSupportFile(const char* path)
{
    std::error_code ec;
    // Tested before the opening, so that a missing file stays silent while an unreadable one is
    // reported.
    if (path == nullptr || !fs::exists(path, ec))
        return 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ShowErrorAndLog("CheckSupportFile", "Point01(CreateFile)", 1032, 0, 0);
        return 0;
    }
    char bytes[2] = {};
    // A short read has to end here: the zeroed buffer would match 0x0000 in the table and an empty
    // file would count as code 4.
    if (!in.read(bytes, 2)) {
        ShowErrorAndLog("CheckSupportFile", "Point02(ReadFile)", 1034, 0, 0);
        return 0;
    }
    return fileTypeOfSignature(uint8_t(bytes[0]), uint8_t(bytes[1]));
}

int32_t IsAlbumPage(const char* path)
{
    if (path == nullptr || *path == 0)
        return 0;
    fs::path companion(path);
    // "/a/b.v2.htm" leads to "/a/b.v2.files", as the earlier period stays.
    companion.replace_extension(".files");
    const fs::path list = companion / "$TavrinFiles.txt";
    std::error_code ec;
    if (!fs::is_regular_file(list, ec))
        return 0;
    return lowerText(kv::profile::readString(list, "Style", "Style", "NG", 259)) == "image" ? 1 : 0;
}

bool isFixedFolder(const std::string& folder, const std::vector<kv::fileops::Volume>& volumes)
{
    const std::string path = withClosingSlash(folder);
    const kv::fileops::Volume* on = nullptr;
    for (const kv::fileops::Volume& v : volumes) {
        const std::string mount = withClosingSlash(v.mountPoint);
        // rfind at position 0 is a prefix test. With mounts "/" and "/media/usb", the folder
        // "/media/usb/scan" lies under both and the longer one decides.
        if (path.rfind(mount, 0) == 0 && (on == nullptr || v.mountPoint.size() > on->mountPoint.size()))
            on = &v;
    }
    if (on == nullptr)
        return true;
    return on->kind != kv::fileops::VolumeKind::Removable && on->kind != kv::fileops::VolumeKind::Remote &&
        on->kind != kv::fileops::VolumeKind::Optical;
}

std::vector<std::string> folderPageFiles(const std::string& folder, const char* pattern)
{
    std::vector<std::string> files;
    // A failed search gives the same empty list as a folder without pages, so selectFolderFiles
    // answers both with message 10006.
    auto entries = kv::fileops::glob(folder, pattern);
    if (!entries)
        return files;
    std::error_code ec;
    for (const fs::path& entry : *entries) {
        if (fs::is_directory(entry, ec))
            continue;
        const std::string path = entry.string();
        // The album test comes first, so an album page is not opened for its signature and causes
        // no report from CheckSupportFile.
        if (IsAlbumPage(path.c_str()) != 0 || CheckSupportFile(path.c_str()) != 0)
            files.push_back(path);
    }
    return files;
}

bool isHtmlDocument(const std::string& path)
{
    const std::string ext = lowerText(fs::path(path).extension().string());
    return ext == ".htm" || ext == ".html";
}

void sortFolderFiles(std::vector<std::string>& paths)
{
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        // The second key orders paths that differ in case alone ("/a/B.tif" before "/a/b.tif");
        // without it std::sort could leave them in either order.
        const std::string la = lowerText(a), lb = lowerText(b);
        return la != lb ? la < lb : a < b;
    });
}

int32_t selectFolderFiles(const FolderAsk& ask, const std::vector<kv::fileops::Volume>& volumes, SCAN_OPTIONS& options,
    std::vector<std::string>& files)
{
    files.clear();
    std::string folder(options.FolderPath, strnlen(options.FolderPath, sizeof options.FolderPath));
    int position = folderTypePosition(options.FolderExt);
    FolderAnswer answer;
    // A refused folder and its type become the start of the next dialog. A cancel or a failed
    // dialog returns from inside the loop, before the options are written, so the earlier choice
    // survives.
    for (;;) {
        answer = ask(folder, position);
        if (answer.result == 0) {
            ShowErrorAndLog("FolderSelect", "FolderDialog", 1055, 0, 0);
            return 0;
        }
        if (answer.folder.empty())
            return 0;
        if (isFixedFolder(answer.folder, volumes))
            break;
        ShowStringMessage(10002, kBoxOk);
        folder = answer.folder;
        position = answer.position;
    }
    // A position outside the table becomes the last row, "*.*", which keeps the two lookups below
    // in range.
    if (answer.position < 0 || size_t(answer.position) >= kFolderTypes.size())
        answer.position = int(kFolderTypes.size()) - 1;
    // The choice is stored before the search, so it is kept even when the folder turns out to have
    // no pages.
    options.FolderExt = kFolderTypes[size_t(answer.position)].code;
    std::snprintf(options.FolderPath, sizeof options.FolderPath, "%s", answer.folder.c_str());
    files = folderPageFiles(answer.folder, kFolderTypes[size_t(answer.position)].pattern);
    if (files.empty()) {
        ShowStringMessage(10006, kBoxOk);
        return 0;
    }
    return 1;
}

void moveRecentToTop(char (&recent)[4][260], const std::string& path)
{
    int at = 3; // not in the list: entry 4 drops off
    for (int i = 0; i < 4; ++i)
        if (path == recent[i]) {
            at = i;
            break;
        }
    // Copied from the bottom up, since going down would spread entry 1 over the rest. With A, B,
    // C, D and C opened, at is 2: B goes to the third place, A to the second, and C is written on
    // top.
    for (int i = at; i > 0; --i)
        std::memcpy(recent[i], recent[i - 1], sizeof recent[i]);
    std::snprintf(recent[0], sizeof recent[0], "%s", path.c_str());
}

Arrangement arrangeAddedPages(int32_t mode, int32_t saved, int32_t current, int32_t count)
{
    Arrangement a;
    if (count <= saved)
        return a;
    if (mode != 0 && mode != kAddAppend) {
        // Inserted into an empty document there is no page to go before: the pages stay at 1..n.
        const int32_t before = std::max(current, 1);
        // Each move assumes the ones before it were done. With 5 pages saved, page 3 current and 7
        // pages now, the moves are (6, 3) and (7, 4), which keeps the added pages in their order.
        // With nothing saved each page already stands at its target and no move is made.
        for (int32_t i = saved + 1; i <= count; ++i)
            if (i != before + (i - saved - 1))
                a.moves.emplace_back(i, before + (i - saved - 1));
        a.current = before;
    } else {
        a.current = saved + 1;
    }
    return a;
}

std::string freeDeskName(const std::string& deskFolder, const std::string& currentFile)
{
    // Only the file's own name loses its extension: a period in a folder name stays.
    const std::string stem = fs::path(currentFile).stem().string();
    std::string folder = deskFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string base = folder + "/" + stem;
    std::error_code ec;
    if (!fs::exists(base + ".tif", ec))
        return base;
    // The number goes before the extension: with "scan.tif" and "scan_1.tif" present the result is
    // "scan_2". The name is tested, not reserved.
    for (int n = 1;; ++n) {
        const std::string name = base + "_" + std::to_string(n);
        if (!fs::exists(name + ".tif", ec))
            return name;
    }
}

std::vector<std::string> handOverArguments(
    int32_t program, const std::string& path, const std::vector<std::string>& files)
{
    std::vector<std::string> argv{path};
    if (program == 2 || program == 3)
        argv.emplace_back("-d");
    // Each file stays one element, so a space in a path does not split it.
    argv.insert(argv.end(), files.begin(), files.end());
    return argv;
}

} // namespace ostcimgi
