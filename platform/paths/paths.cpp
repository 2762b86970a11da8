/*
 * Resolves the program's and the user's folders from the environment and /proc/self/exe, and
 * offers small helpers for file names and file identity. Each request for a user folder reads the
 * environment afresh, KELVARA_HOME first, and caches nothing. Asking for such a folder also tries
 * to create it, in one of two ways: userFolder returns its path even when creation failed, while
 * privateFolder inspects what is on disk and returns an empty path on refusal. Callers of
 * runtimeDir and tempDir must therefore test for an empty result.
 */
#include "platform/paths/paths.h"

#include "platform/text/text.h"

#include "platform/base/log.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace kv::paths {

namespace {

constexpr const char* kComponent = "paths";
constexpr const char* kSubfolder = "kelvara";

// Unset and empty variables both give an empty string, so callers need one test. The value is
// copied because a later change to the environment may invalidate getenv's pointer.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path homeDir()
{
    std::string home = env("HOME");
    if (!home.empty())
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

fs::path kelvaraHome()
{
    std::string h = env("KELVARA_HOME");
    if (h.empty())
        return {};
    std::error_code ec;
    fs::path p = fs::absolute(h, ec);
    return ec ? fs::path(h) : p;
}

// XDG rules: an unset, empty or relative value means the default.
fs::path xdgDir(const char* variable, const fs::path& fallbackUnderHome)
{
    std::string v = env(variable);
    if (!v.empty() && v.front() == '/')
        return v;
    return homeDir() / fallbackUnderHome;
}

fs::path tmpBase()
{
    std::string v = env("TMPDIR");
    if (!v.empty() && v.front() == '/')
        return v;
    return "/tmp";
}

fs::path userFolder(const char* kelvaraName, const char* xdgVariable, const fs::path& fallbackUnderHome)
{
    fs::path home = kelvaraHome();
    fs::path dir = home.empty() ? xdgDir(xdgVariable, fallbackUnderHome) / kSubfolder : home / kelvaraName;
    std::error_code ec;
    // Only a folder made here gets its mode set: create_directories leaves it to the umask (022
    // gives 0755), so chmod narrows the last level to 0700. A folder already present keeps its
    // mode.
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (!ec)
            ::chmod(dir.c_str(), 0700);
    }
    return dir;
}

// A private folder must be ours alone: anything else could be a trap laid by another user in a
// shared parent such as /tmp (a symlink to elsewhere, or a folder others can write into).
fs::path privateFolder(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    // mkdir does not follow a symbolic link in the last component, so a link gives EEXIST like any
    // existing entry and goes on to the checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        log::error(kComponent, "cannot create " + dir.string() + ": " + std::strerror(errno));
        return {};
    }
    struct stat st{};
    // lstat describes the entry itself; stat would follow a link and report a target that might
    // pass every check.
    if (::lstat(dir.c_str(), &st) != 0) {
        log::error(kComponent, "cannot inspect " + dir.string() + ": " + std::strerror(errno));
        return {};
    }
    const char* refusal = nullptr;
    // The first failed test names the reason. For the mode, 0755 & 077 leaves 055 and is refused,
    // while 0700 & 077 leaves 0 and passes.
    if (!S_ISDIR(st.st_mode))
        refusal = "is not a directory";
    else if (st.st_uid != ::geteuid())
        refusal = "is owned by another user";
    else if ((st.st_mode & 077) != 0)
        refusal = "is accessible to group or others";
    if (refusal) {
        log::error(kComponent, "refusing private folder " + dir.string() + ": " + refusal);
        return {};
    }
    return dir;
}


std::size_t lastSlash(std::string_view path)
{
    return path.rfind('/');
}

} // namespace

fs::path programDir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        fs::path cwd = fs::current_path(ec);
        return ec ? fs::path("/") : cwd;
    }
    return exe.parent_path();
}

fs::path moduleDir(const void* addressInModule)
{
    Dl_info info{};
    if (addressInModule == nullptr || ::dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr)
        return {};
    fs::path file = info.dli_fname;
    // The main program is reported by the name it was started with, which may be relative or
    // a bare name found on PATH.
    if (file.is_relative() || !file.has_parent_path()) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        // The file names must agree, or a library loaded by a relative path would be given the
        // program's folder.
        if (!ec && exe.filename() == file.filename())
            return exe.parent_path();
        file = fs::absolute(file, ec);
    }
    std::error_code ec;
    fs::path canonical = fs::canonical(file, ec);
    return (ec ? file : canonical).parent_path();
}

fs::path configDir() { return userFolder("config", "XDG_CONFIG_HOME", ".config"); }
fs::path dataDir() { return userFolder("data", "XDG_DATA_HOME", ".local/share"); }
fs::path cacheDir() { return userFolder("cache", "XDG_CACHE_HOME", ".cache"); }
fs::path stateDir() { return userFolder("state", "XDG_STATE_HOME", ".local/state"); }

fs::path runtimeDir()
{
    fs::path home = kelvaraHome();
    if (!home.empty())
        return privateFolder(home / "runtime");
    std::string runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.front() == '/')
        return privateFolder(fs::path(runtime) / kSubfolder);
    // The uid keeps users of a shared /tmp apart: uid 1000 gets /tmp/kelvara-runtime-1000 here and
    // /tmp/kelvara-1000 from tempDir.
    return privateFolder(tmpBase() / ("kelvara-runtime-" + std::to_string(::geteuid())));
}

fs::path tempDir()
{
    fs::path home = kelvaraHome();
    if (!home.empty())
        return privateFolder(home / "temp");
    return privateFolder(tmpBase() / ("kelvara-" + std::to_string(::geteuid())));
}

std::string fileName(std::string_view path)
{
    std::size_t slash = lastSlash(path);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string extension(std::string_view path)
{
    std::string name = fileName(path);
    // Searching the file name alone keeps a dot in a folder name from counting. In
    // "archive.tar.gz" the last dot is at 11, which gives ".gz".
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot);
}

bool hasExtension(std::string_view path, std::string_view ext)
{
    if (!ext.empty() && ext.front() == '.')
        ext.remove_prefix(1);
    std::string own = extension(path);
    std::string_view mine = own;
    if (!mine.empty())
        mine.remove_prefix(1);
    return text::equalsNoCase(mine, ext);
}

std::string changeExtension(std::string_view path, std::string_view ext)
{
    std::string current = extension(path);
    // The extension is a suffix of the path, so cutting its length is enough: "/d/doc.tar.gz" has
    // 13 characters, loses 3 and keeps "/d/doc.tar".
    std::string result(path.substr(0, path.size() - current.size()));
    if (!ext.empty()) {
        if (ext.front() != '.')
            result += '.';
        result += ext;
    }
    return result;
}

bool samePath(const fs::path& a, const fs::path& b)
{
    struct stat sa{}, sb{};
    bool haveA = ::stat(a.c_str(), &sa) == 0;
    bool haveB = ::stat(b.c_str(), &sb) == 0;
    if (haveA && haveB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (haveA != haveB)
        return false;
    // Neither path could be examined, so there is no inode to compare. weakly_canonical resolves
    // the part that exists and normalises the rest as text.
    std::error_code ea, eb;
    fs::path ca = fs::weakly_canonical(fs::absolute(a), ea);
    fs::path cb = fs::weakly_canonical(fs::absolute(b), eb);
    if (ea || eb)
        return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
    return ca == cb;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return text::equalsNoCase(a, b); }

std::optional<fs::path> findIgnoringCase(const fs::path& folder, std::string_view name)
{
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return std::nullopt;
    struct stat st{};
    fs::path exact = folder / std::string(name);
    // lstat lets a symbolic link count as an entry even when its target is missing.
    if (::lstat(exact.c_str(), &st) == 0)
        return exact;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* e = ::readdir(dir)) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..")
            continue;
        // readdir gives no useful order, so the smallest name by bytes is kept to make the answer
        // repeatable. It is copied because the next readdir may overwrite the entry.
        if (equalsIgnoringCase(entry, name) && (!best || entry < *best))
            best = std::string(entry);
    }
    ::closedir(dir);
    if (!best)
        return std::nullopt;
    return folder / *best;
}

} // namespace kv::paths
