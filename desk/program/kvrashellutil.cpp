/*
 * Provides the name tests, path splitting, folder operations and layout-file updates that the desk
 * builds on. The static methods keep no state of their own; they work on the file system directly,
 * through kv::fileops, or through a CImMif opened for one call on the document's folder. SplitPath
 * feeds the layout methods, which store a document under its bare name. Existence tests and the
 * actions that follow them are separate steps, so an answer can be out of date when it is used.
 */
#include "desk/program/kvrashellutil.h"

#include "desk/docfile/imfile.h"
#include "platform/fileops/fileops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace kvraman {

// The size test comes first because std::equal reads as many characters of b as a has. The casts
// matter too: std::tolower is undefined for negative char values, which bytes of non-ASCII names
// can be.
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isHtmlName(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = name.substr(dot);
    return sameName(ext, ".htm") || sameName(ext, ".html");
}

// Only the last extension goes: "a.b.tif" becomes "a.b", and a name whose only dot is its first
// character becomes empty.
std::string displayNameOf(const std::string& fileName)
{
    const auto dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

bool isWorkFileName(const std::string& name)
{
    return !name.empty() && (name[0] == '~' || name[0] == '.');
}

} // namespace kvraman

namespace {

// Makes paths comparable as text: "/Home/Desk//" becomes "/home/desk", while "/" keeps its one
// character. Links are not resolved.
std::string folderKey(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return path;
}

bool copyPath(const std::string& text, char* out)
{
    // The limit is 260 bytes with the closing zero, so 259 characters fit. A longer text leaves
    // out untouched; out must have room for 260.
    if (text.size() >= 260) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// A file whose status cannot be read gets 0. Times outside the int32_t range are clamped to 0 or
// INT32_MAX instead of wrapping.
int32_t fileTime(const std::string& path)
{
    auto st = kv::fileops::status(path);
    if (!st) return 0;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(st->modified.time_since_epoch()).count();
    return int32_t(std::clamp<long long>(secs, 0, INT32_MAX));
}

} // namespace

int CKvraShellUtil::SplitPath(const std::string& path, std::string& folder, std::string& name)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return 0;
    folder = path.substr(0, slash);
    name = path.substr(slash + 1);
    return 1;
}

int CKvraShellUtil::GetParentPath(const char* path, char* buffer, uint16_t size)
{
    if (!buffer || size == 0) return -1;
    std::memset(buffer, 0, size);
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    if (!slash) return -1;
    const auto n = std::size_t(slash - path);
    // The extra byte is for the closing zero, which the memset above has already put there: "/a/b"
    // has a parent of 2 characters and needs a size of at least 3.
    if (n + 1 > size) return -1;
    std::memcpy(buffer, path, n);
    return 0;
}

int CKvraShellUtil::Exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec) ? 1 : 0;
}

// A path that does not exist also gives 1, so this does not replace Exists.
int CKvraShellUtil::IsFile(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec) ? 0 : 1;
}

int CKvraShellUtil::IsFolderPath(const std::string& path)
{
    std::error_code ec;
    // On a folder, X_OK is the right to enter it, not to list it.
    return !path.empty() && fs::is_directory(path, ec) && ::access(path.c_str(), X_OK) == 0 ? 1 : 0;
}

int CKvraShellUtil::IsOtherFolder(const std::string& path, const std::string& shownFolder)
{
    return folderKey(path) == folderKey(shownFolder) ? 0 : 1;
}

std::string CKvraShellUtil::CompanionFolder(const std::string& documentPath)
{
    const auto slash = documentPath.rfind('/');
    const auto dot = documentPath.rfind('.');
    // A dot counts only within the last path part: "/d/x.htm" gives "/d/x.files", but "/a.b/doc"
    // has no extension and gives "/a.b/doc.files".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? documentPath.substr(0, dot) : documentPath) + ".files";
}

int CKvraShellUtil::HasCompanionFolder(const std::string& documentPath)
{
    return Exists(CompanionFolder(documentPath));
}

int CKvraShellUtil::CopyFolder(const std::string& source, const std::string& target)
{
    std::error_code ec;
    fs::create_directory(target, ec);
    if (ec && !fs::is_directory(target)) return 0;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path to = fs::path(target) / it->path().filename();
        // is_directory follows links, so the second test keeps a link to a folder out of the
        // recursion, where a link to a parent folder would never end.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            if (!CopyFolder(it->path().string(), to.string())) return 0;
        } else if (!kv::fileops::copyFile(it->path(), to, kv::fileops::Overwrite::Fail)) {
            return 0;
        }
    }
    // The mode is set last: taking over a read-only mode earlier could block creating the entries
    // in the target.
    struct stat st {};
    if (::stat(source.c_str(), &st) == 0) ::chmod(target.c_str(), st.st_mode & 07777);
    return 1;
}

int CKvraShellUtil::DeleteFolder(const std::string& folder)
{
    std::error_code ec;
    // The names are gathered before anything is deleted, because the iterator need not cope with a
    // folder that changes under it.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& e : entries) {
        // symlink_status looks at the link itself, so a link to a folder is removed as a link and
        // the folder it points to is not emptied.
        if (fs::is_directory(fs::symlink_status(e, ec))) {
            (void)kv::fileops::setReadOnly(e, false);
            if (!DeleteFolder(e.string())) return 0;
        } else {
            (void)kv::fileops::setReadOnly(e, false);
            if (!fs::remove(e, ec)) return 0;
        }
    }
    (void)kv::fileops::setReadOnly(folder, false);
    fs::remove(folder, ec);
    return 1;
}

// Only picks a free name; creating the folder is left to the caller. A name too long for the
// buffer also gives -1 and leaves the base path in place.
int CKvraShellUtil::MakeTempFolderName(char* buffer)
{
    static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string base = std::string(buffer) + "~kvtmp";
    if (!Exists(base)) return copyPath(base, buffer) ? 0 : -1;
    for (int i = 1; i < 36 * 36; ++i) {
        // The counter is written as two base-36 digits: 1 gives "01", 10 gives "0A", 36 gives "10"
        // and the last, 1295, gives "ZZ".
        const std::string candidate = base + kDigits[i / 36] + kDigits[i % 36];
        if (!Exists(candidate)) return copyPath(candidate, buffer) ? 0 : -1;
    }
    return -1;
}

void CKvraShellUtil::CleanTempFolders(const std::string& tempFolder)
{
    auto found = kv::fileops::glob(tempFolder, "~kvtmp*");
    if (!found) return;
    for (const fs::path& p : *found) {
        std::error_code ec;
        // Files and links that match the pattern are left alone. The result is ignored, so one
        // folder that cannot be deleted does not keep the others.
        if (fs::is_directory(fs::symlink_status(p, ec))) DeleteFolder(p.string());
    }
}

int CKvraShellUtil::EstimatePathLength(const std::string& folder, const std::string& fileName)
{
    const int length = int(folder.size());
    const auto dot = fileName.rfind('.');
    const int n = int(dot == std::string::npos ? fileName.size() : dot);
    // Both forms equal n + max(n, 7) + 18, so they meet at n = 7. With a folder length of 20,
    // "report.htm" (n = 6) gives 51 and "scan0001.htm" (n = 8) gives 54.
    return n > 7 ? 2 * n + length + 18 : n + length + 25;
}

void CKvraShellUtil::AddLayoutEntry(const std::string& documentPath, int32_t left, int32_t top, int32_t right,
                                    int32_t bottom)
{
    std::string folder, name;
    if (!SplitPath(documentPath, folder, name)) return;
    MIF_INFO info{};
    // A path without "/" or a name of 260 bytes or more is dropped without notice, here and in
    // SetLayoutEntry.
    if (!copyPath(name, info.name)) return;
    info.left = left, info.top = top, info.right = right, info.bottom = bottom;
    info.datetime = fileTime(documentPath);
    CImMif mif(folder.c_str());
    mif.SetFileInfo(&info);
}

void CKvraShellUtil::RemoveLayoutEntry(const std::string& documentPath)
{
    std::string folder, name;
    if (!SplitPath(documentPath, folder, name)) return;
    CImMif mif(folder.c_str());
    mif.DelFileInfo(name.c_str());
}

void CKvraShellUtil::SetLayoutEntry(const std::string& documentPath, int32_t left, int32_t top, int32_t right,
                                    int32_t bottom)
{
    std::string folder, name;
    if (!SplitPath(documentPath, folder, name)) return;
    MIF_INFO info{};
    if (!copyPath(name, info.name)) return;
    CImMif mif(folder.c_str());
    // The lookup goes by the name already in info, and 0 means found. It runs before the position
    // and time are filled in, so nothing it writes to info can replace the new values.
    const bool found = mif.GetFileInfo(&info) == 0;
    info.left = left, info.top = top, info.right = right, info.bottom = bottom;
    info.datetime = fileTime(documentPath);
    if (found)
        mif.UpdateFileInfo(&info);
    else
        mif.SetFileInfo(&info);
}

void CKvraShellUtil::PruneFixedObjects(const std::string& folder)
{
    CImMif mif(folder.c_str());
    const int count = mif.obj_GetObjNum();
    std::vector<OBJ_INFO> gone;
    // The keys count from 1: "OBJ1" up to and including "OBJ" with the count.
    for (int i = 1; i <= count; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "OBJ%d", i);
        OBJ_INFO info{};
        mif.obj_GetObjInfo(&info, key);
        // info starts zeroed, so an entry that yields no name is skipped instead of being taken
        // for a lost file.
        if (info.name[0] && !Exists(info.name)) gone.push_back(info);
    }
    // Removing renumbers the entries, so the names are gathered first.
    for (OBJ_INFO& info : gone) mif.DelObjInfo(&info);
}
