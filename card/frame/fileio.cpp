/*
 * Gives the card program its file lookups, deletions, renames, copies and new names, with failures
 * turned into status numbers instead of exceptions. FileIo_Dir is the centre: existence checks,
 * deletion by name, extension changes and folder creation go through it and so share its
 * case-blind matching and attribute filter. Its callers tell -1, nothing matched, apart from real
 * run-time errors where the difference matters. New temporary files and folders are claimed by the
 * creating system call itself, not by a check made beforehand.
 */
#include "card/frame/fileio.h"

#include "card/frame/kankyou.h"
#include "card/frame/rterror.h"
#include "platform/fileops/fileops.h"
#include "platform/text/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using kpcard::runtimeErrorFromErrno;

namespace {

bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

std::string trimmed(const std::string& s) { return std::string(kv::text::trim(s)); }

// The masks add up, so a folder named ".old" needs both the hidden and the directory bit (2 + 16 =
// 18). fs::status follows links, which makes a link to a folder count as a folder.
bool admitted(const fs::path& entry, int attributes)
{
    std::error_code ec;
    auto st = fs::status(entry, ec);
    if (ec)
        return false;
    std::string name = entry.filename().string();
    if (fs::is_directory(st) && !(attributes & kAttrDirectory))
        return false;
    if (!name.empty() && name[0] == '.' && !(attributes & kAttrHidden))
        return false;
    return true;
}

} // namespace

int16_t FileIo_Dir(const std::string& path, int attributes, std::string& name)
{
    if (path.empty())
        return -1;
    fs::path p(path);
    std::string pattern = p.filename().string();
    fs::path folder = p.parent_path();
    if (pattern.empty())
        return -1;
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return -1;
    auto entries = kv::fileops::glob(folder, pattern);
    if (!entries) {
        int err = entries.error().code;
        // A folder that vanishes after the check above counts as nothing found, not as an error.
        return err == ENOENT || err == ENOTDIR ? int16_t(-1) : int16_t(runtimeErrorFromErrno(err));
    }
    // An exact spelling wins over other case variants.
    if (!hasWildcard(pattern)) {
        // With "A.tif" and "a.tif" both on disk, asking for "a.tif" must not return "A.tif" just
        // because it sorts first.
        for (const auto& e : *entries)
            if (e.filename().string() == pattern && admitted(e, attributes)) {
                name = pattern;
                return 0;
            }
    }
    for (const auto& e : *entries) {
        if (admitted(e, attributes)) {
            name = e.filename().string();
            return 0;
        }
    }
    return -1;
}

bool FileIo_Exists(const std::string& path)
{
    std::string name;
    // With the plain mask, folders and dot files count as missing, and a lookup error also gives
    // false.
    return FileIo_Dir(path, kAttrNormal, name) == 0;
}

int16_t FileIo_SetAttr(const std::string& path, int attributes)
{
    // Only the read-only bit has a form here; hidden and system have none on this file system.
    auto st = kv::fileops::setReadOnly(path, (attributes & kAttrReadOnly) != 0);
    return st ? int16_t(0) : int16_t(runtimeErrorFromErrno(st.error().code));
}

// Uses the path exactly as spelled, without trimming or lookup. A failure to clear the read-only
// bit is ignored because the status of the removal decides the result.
int16_t FileIo_KillDirect(const std::string& path)
{
    (void)FileIo_SetAttr(path, kAttrNormal);
    auto st = kv::fileops::removeFile(path);
    return st ? int16_t(0) : int16_t(runtimeErrorFromErrno(st.error().code));
}

int16_t FileIo_Kill(const std::string& path)
{
    std::string p = trimmed(path);
    std::string found;
    if (FileIo_Dir(p, kAttrNormal, found) != 0)
        return 0;
    // The lookup ignores case: delete the entry it found, not a spelling that is not on disk.
    std::string target = hasWildcard(p) ? p : (fs::path(p).parent_path() / found).string();
    if (fs::path(p).parent_path().empty() && !hasWildcard(p))
        target = found;
    (void)FileIo_SetAttr(target, kAttrNormal);
    auto st = kv::fileops::removeFile(target);
    return st ? int16_t(0) : int16_t(runtimeErrorFromErrno(st.error().code));
}

int16_t FileIo_Rename(const std::string& oldPath, const std::string& newPath)
{
    auto st = kv::fileops::moveFile(oldPath, newPath, kv::fileops::Overwrite::Fail);
    return st ? int16_t(0) : int16_t(runtimeErrorFromErrno(st.error().code));
}

int16_t FileIo_ChangeExt(std::string& path, const std::string& extension, std::string& newPath)
{
    path = trimmed(path);
    std::string found;
    int16_t r = FileIo_Dir(path, kAttrHidden | kAttrSystem, found);
    if (r == -1) {
        newPath.clear();
        return 1;
    }
    if (r != 0)
        return r;
    std::size_t slash = path.rfind('/');
    std::size_t from = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    // A dot counts only inside the last element: "/db/x.tmp" gives "/db/x.", while "/db.old/card"
    // has its dot in the folder part and gives "/db.old/card.". The extension is therefore passed
    // without its own dot.
    std::string base = dot != std::string::npos && dot >= from ? path.substr(0, dot + 1) : path + ".";
    std::string target = base + trimmed(extension);
    if (target == path)
        return 0; // already named so; deleting the "old target" would delete the file itself
    r = FileIo_Dir(target, kAttrHidden | kAttrSystem, found);
    if (r == 0) {
        int16_t k = FileIo_KillDirect(target);
        if (k != 0)
            return k;
    } else if (r != -1) {
        return r;
    }
    // Set before the rename, so newPath names the target even when the rename then reports an
    // error.
    newPath = target;
    std::error_code ec;
    fs::rename(path, target, ec);
    return ec ? int16_t(runtimeErrorFromErrno(ec.value())) : int16_t(0);
}

namespace {

int16_t copyReplacing(const std::string& source, const std::string& target)
{
    std::error_code ec;
    // Must be asked before the copy, since afterwards a leftover target could not be told from an
    // earlier file.
    bool existed = fs::exists(target, ec);
    auto st = kv::fileops::copyFile(source, target, kv::fileops::Overwrite::Replace);
    if (st)
        return 0;
    // The copy replaces the target in one step, so a failure leaves the old target whole or no
    // target at all: only a file that was not there before may go.
    if (!existed && fs::exists(target, ec))
        (void)FileIo_KillDirect(target);
    return -1;
}

} // namespace

int16_t FileIo_Copy(const std::string& source, const std::string& target)
{
    return copyReplacing(source, target);
}

int16_t FileIo_CopyApi(const std::string& source, const std::string& target)
{
    return copyReplacing(source, target);
}

int16_t FileIo_GetTempName(const std::string& folder, const std::string& extension, std::string& name)
{
    name.clear();
    std::string dir = trimmed(folder);
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    for (int n = 0; n <= 999; ++n) {
        char num[8];
        // Three digits are padded with zeros: n = 7 and extension "tmp" give "~KV007.tmp".
        std::snprintf(num, sizeof num, "%03d", n);
        std::string candidate = dir + "~KV" + num + "." + extension;
        // O_EXCL makes testing and claiming the name one step, so two programs cannot both get it.
        // Mode 0600 keeps the file to its owner.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            name = candidate;
            return 0;
        }
        // Only a taken name is worth another number; a missing folder or denied access would fail
        // the same way every time.
        if (errno != EEXIST)
            return int16_t(runtimeErrorFromErrno(errno));
    }
    return -1;
}

int16_t FileIo_MakeDir(const std::string& parent, const std::string& wanted, std::string& used)
{
    std::string p = trimmed(parent);
    if (p.empty())
        return -1;
    // Trailing slashes go, but a lone "/" stays, so the root can serve as parent; the check below
    // then adds a slash only where one is lacking.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::error_code ec;
    if (!fs::is_directory(p, ec))
        return -1;
    if (p.back() != '/')
        p += '/';
    std::string found;
    // Returns 0 when the folder was created, 1 when the name is taken and the next should be
    // tried, and otherwise an error that ends the search.
    auto tryCreate = [&](const std::string& candidate) -> int {
        int16_t r = FileIo_Dir(p + candidate, kAttrHidden | kAttrSystem | kAttrDirectory, found);
        if (r == 0)
            return 1; // taken, by a folder or a file of that name (in any letter case)
        if (r != -1)
            return r;
        if (::mkdir((p + candidate).c_str(), 0777) == 0) {
            used = candidate;
            return 0;
        }
        // EEXIST here means that the name appeared after the lookup, so it is treated as taken.
        return errno == EEXIST ? 1 : runtimeErrorFromErrno(errno);
    };
    int r = tryCreate(wanted);
    if (r != 1)
        return int16_t(r);
    // For "new" the order is new, new0, new1 up to new999, which makes 1001 names before giving
    // up.
    for (int k = 0; k <= 999; ++k) {
        r = tryCreate(wanted + std::to_string(k));
        if (r != 1)
            return int16_t(r);
    }
    return -1;
}

std::string KpDB_DbDirFileName(const std::string& name)
{
    if (name.empty())
        return {};
    // The name comes from the card record (a restored or imported database): only a plain file
    // name may become a path, or deletions and writes would reach outside the card folder.
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return {};
    std::size_t slash = CardDbPath.rfind('/');
    // With CardDbPath "/db/kvcard.mdb", "a.tif" becomes "/db/a.tif"; a database path without a
    // slash leaves the name as it is.
    return (slash == std::string::npos ? std::string() : CardDbPath.substr(0, slash + 1)) + name;
}
