/*
 * Does an installer's small jobs: tidying paths, finding and closing windows, reading and changing
 * registry values, and managing desktop entries that start a program at login. The functions take
 * C strings and answer with a number, and results go into buffers the caller owns. The registry
 * functions work on the LocalMachine hive. The startup functions share entryName and the folder
 * helpers, so a shortcut name leads to the same file when it is set, checked or deleted. No state
 * is kept between calls; folders are worked out afresh from the environment each time.
 */
#include "setup/setupshared.h"

#include "platform/base/wintypes.h"
#include "platform/com/module.h"
#include "platform/ipc/ipc.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/scan/scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;

// These are the sizes callers must give their output buffers: a registry value may have up to 255
// characters and a path up to 259, plus the terminating zero.
constexpr std::size_t kValueBuffer = 256;
constexpr std::size_t kPathBuffer = 260;

std::string text(const char* s)
{
    // Building a std::string from a null pointer is undefined, so null arguments become empty text
    // here.
    return s ? std::string(s) : std::string();
}

std::string joinKey(const char* base, const char* key)
{
    // The separator goes in only between two non-empty parts: "A" and "B" give "A\B", while an
    // empty base gives "B" and an empty key gives "A" with no trailing backslash.
    std::string k = text(base);
    if (!k.empty() && key && *key)
        k += '\\';
    return k + text(key);
}

// ---- folders ------------------------------------------------------------------------------------

fs::path envPath(const char* name, const fs::path& fallback)
{
    const char* v = std::getenv(name);
    // Relative values are ignored, as the base directory rules require.
    return v && *v == '/' ? fs::path(v) : fallback;
}

std::vector<fs::path> envList(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    std::string list = v && *v ? v : fallback;
    std::vector<fs::path> out;
    std::size_t at = 0;
    while (at <= list.size()) {
        // For the last part find() gives npos, which min() cuts to the list's length; the next
        // start then lies past the end and the loop stops. "/a::b:/c" yields "/a" and "/c", as
        // empty and relative parts are dropped.
        const std::size_t end = std::min(list.find(':', at), list.size());
        const std::string part = list.substr(at, end - at);
        if (!part.empty() && part[0] == '/')
            out.emplace_back(part);
        at = end + 1;
    }
    return out;
}

struct Folders {
    fs::path userStartup, userMenu, commonStartup;
    std::vector<fs::path> commonMenus;
};

Folders folders()
{
    Folders f;
    // When KELVARA_HOME is set, every folder lies below it and the XDG variables and HOME are not
    // read, which keeps all entries inside one tree.
    if (const char* home = std::getenv("KELVARA_HOME"); home && *home) {
        const fs::path h(home);
        f.userStartup = h / "config" / "autostart";
        f.userMenu = h / "data" / "applications";
        f.commonStartup = h / "system" / "config" / "autostart";
        f.commonMenus = {h / "system" / "data" / "applications"};
        return f;
    }
    const fs::path userHome = envPath("HOME", "/");
    f.userStartup = envPath("XDG_CONFIG_HOME", userHome / ".config") / "autostart";
    f.userMenu = envPath("XDG_DATA_HOME", userHome / ".local" / "share") / "applications";
    const auto configDirs = envList("XDG_CONFIG_DIRS", "/etc/xdg");
    // Only the first configuration folder is used for common startup entries, while every data
    // folder adds a menu folder. The list can be empty when the variable holds nothing but
    // relative paths, hence the second fallback.
    f.commonStartup = (configDirs.empty() ? fs::path("/etc/xdg") : configDirs.front()) / "autostart";
    for (const fs::path& d : envList("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/"))
        f.commonMenus.push_back(d / "applications");
    return f;
}

// "x.lnk" -> "x.desktop"; a name without ".desktop" gets it. Empty for a name that is not one
// file name.
std::string entryName(const char* shortcut)
{
    std::string n = text(shortcut);
    if (n.empty() || n.find('/') != std::string::npos || n == "." || n == "..")
        return {};
    // Only the name is lowered for the comparison, so the tail passed in must be lower case.
    // "Tool.LNK" loses its ending and becomes "Tool.desktop"; "a.desktop.lnk" becomes "a.desktop".
    auto endsWith = [&](const char* tail) {
        const std::size_t t = std::strlen(tail);
        if (n.size() < t)
            return false;
        for (std::size_t i = 0; i < t; ++i)
            if (std::tolower(static_cast<unsigned char>(n[n.size() - t + i])) != tail[i])
                return false;
        return true;
    };
    if (endsWith(".lnk"))
        n.resize(n.size() - 4);
    if (!endsWith(".desktop"))
        n += ".desktop";
    return n;
}

// The system code of the original's table: every system here counts as "above 5".
constexpr int kSystemCode = 600;

fs::path startupFolder()
{
    // With the code fixed at 600 the test is false, so entries are written to and deleted from the
    // common folder; the user's own startup folder is only searched by i_CheckStartup.
    const Folders f = folders();
    return kSystemCode < 400 ? f.userStartup : f.commonStartup;
}

// A value of the desktop entry format: escapes of the string type.
std::string entryValue(const std::string& v)
{
    // One pass over the input, so the backslashes added here are not escaped a second time.
    std::string out;
    for (char c : v) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// The Exec key's program: quoted when it holds a reserved character, with '%' doubled.
std::string execValue(const std::string& program)
{
    // The whole string is taken as one program path, so a space leads to quoting and does not
    // start an argument. "/opt/My App/100%" becomes "/opt/My App/100%%" inside double quotes; a
    // percent sign alone is doubled but brings no quotes.
    bool quote = false;
    for (char c : program)
        if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c))
            quote = true;
    std::string arg;
    for (char c : program) {
        if (c == '%') {
            arg += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            arg += '\\';
        arg += c;
    }
    // The string type's own escapes come on top of the Exec quoting.
    return entryValue(quote ? "\"" + arg + "\"" : arg);
}

bool writeFileAtomically(const fs::path& file, const std::string& content)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // The temporary file is made in the target's folder because rename() cannot cross file
    // systems. mkstemp writes the unique name into the string, so it must be modifiable.
    std::string temp = (file.parent_path() / ".setupXXXXXX").string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    // The data is flushed to disk before the rename, so a crash cannot leave the final name on an
    // empty file. A short write counts as a failure.
    bool ok = ::write(fd, content.data(), content.size()) == ssize_t(content.size()) && ::fsync(fd) == 0;
    // mkstemp creates the file for its owner alone, but other users' sessions must be able to read
    // a startup entry. The call stands before "&& ok" so that it runs even after a failure, and
    // close() below likewise.
    ok = ::fchmod(fd, 0644) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// The nearest existing folder of a path (the path itself when it exists).
bool deviceOf(const char* path, dev_t& dev)
{
    // Walks upwards until something exists: for "/mnt/x/new/a" with only "/mnt/x" present it tries
    // three paths and reports the device of the last. A relative path is first resolved against
    // the current folder.
    fs::path p = fs::absolute(fs::path(path));
    for (;;) {
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0) {
            dev = st.st_dev;
            return true;
        }
        // The root has no relative part and is its own parent, so without this test the loop would
        // not end there.
        if (!p.has_relative_path())
            return false;
        p = p.parent_path();
    }
}

} // namespace

int32_t i_SetTidyPath(char* path)
{
    // The path is rewritten in the caller's buffer. Characters are only dropped, so the result
    // always fits, and its length is returned.
    if (!path || !*path)
        return 0;
    std::string in(path), out;
    // A leading "//" is the system's to interpret; three or more are one.
    std::size_t i = 0;
    if (in.size() >= 2 && in[0] == '/' && in[1] == '/' && (in.size() == 2 || in[2] != '/')) {
        out = "//";
        i = 2;
    }
    // A slash is skipped when the output already ends in one: "/a//b/" becomes "/a/b" with length
    // 4, "///a" becomes "/a", and "//srv//x/" keeps its double start as "//srv/x".
    for (; i < in.size(); ++i)
        if (!(in[i] == '/' && !out.empty() && out.back() == '/'))
            out += in[i];
    if (out.size() > 1 && out.back() == '/' && out != "//")
        out.pop_back();
    std::memcpy(path, out.c_str(), out.size() + 1);
    return int32_t(out.size());
}

int32_t i_IsFindWindow(const char* className, const char* title)
{
    // An empty class name is turned into null, which FindWindow takes as any class.
    return FindWindowA(className && *className ? className : nullptr, title) != 0 ? 1 : 0;
}

int32_t i_CloseWindow(const char* className, const char* title)
{
    const HWND w = FindWindowA(className && *className ? className : nullptr, title);
    if (!w)
        return 0;
    (void)kv::ipc::sendMessage(w, WM_CLOSE, 0, 0);
    // The answer 1 means that a window was found and sent the message; a program may decline
    // WM_CLOSE, so it does not prove that the window is gone.
    return 1;
}

int32_t i_IsSameDrive(const char* path1, const char* path2)
{
    if (!path1 || !path2)
        return 0;
    try {
        dev_t a = 0, b = 0;
        // Equal device numbers mean the same mounted file system. Neither path has to exist yet,
        // since deviceOf falls back to the nearest folder that does.
        return deviceOf(path1, a) && deviceOf(path2, b) && a == b ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t i_WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file)
{
    return WritePrivateProfileStringA(section, key, value, file);
}

int32_t i_IsExistsFile(const char* path)
{
    // Folders count as well, while a symbolic link to a missing target does not.
    return path && ::access(path, F_OK) == 0 ? 1 : 0;
}

int32_t i_SetRegValueString(uint32_t, const char* key, const char* name, const char* value)
{
    const std::string k = text(key);
    // The value is written only under a key that already exists; a missing key is not created but
    // answered with 0.
    if (!kv::registry::keyExists(Hive::LocalMachine, k))
        return 0;
    return kv::registry::writeString(Hive::LocalMachine, k, text(name), text(value)) ? 1 : 0;
}

int32_t i_GetRegValueString(uint32_t, const char* key, const char* name, char* out)
{
    if (!out)
        return 0;
    auto v = kv::registry::readString(Hive::LocalMachine, text(key), text(name));
    // The value must fit the 256-byte buffer with its terminating zero.
    if (!v || v->size() >= kValueBuffer)
        return 0;
    std::memcpy(out, v->c_str(), v->size() + 1);
    return 1;
}

int32_t i_RegDeleteINSTALLSHIELD(const char* base, const char* key, const char* subkey)
{
    // A key that is already absent counts as success, as does one that stays because of other
    // subkeys; 0 is returned only when a deletion fails. i_RegDeleteNoChildKey answers 0 in both
    // of those cases.
    const std::string k = joinKey(base, key);
    if (!kv::registry::keyExists(Hive::LocalMachine, k))
        return 1;
    const std::string sub = joinKey(k.c_str(), subkey);
    // The test for an empty subkey is essential: joinKey would then return the parent itself,
    // which would be deleted before its other subkeys are looked at.
    if (subkey && *subkey && kv::registry::keyExists(Hive::LocalMachine, sub) &&
        !kv::registry::deleteKey(Hive::LocalMachine, sub))
        return 0;
    auto rest = kv::registry::subKeys(Hive::LocalMachine, k);
    if (!rest || !rest->empty())
        return 1; // other subkeys remain (or cannot be counted): the key stays
    return kv::registry::deleteKey(Hive::LocalMachine, k) ? 1 : 0;
}

int32_t i_RegDeleteNoChildKey(uint32_t, const char* base, const char* key)
{
    const std::string k = joinKey(base, key);
    if (!kv::registry::keyExists(Hive::LocalMachine, k))
        return 0;
    // An unreadable list is treated like a list with entries, so the key is deleted only when it
    // is known to have no subkeys.
    auto rest = kv::registry::subKeys(Hive::LocalMachine, k);
    if (!rest || !rest->empty())
        return 0;
    return kv::registry::deleteKey(Hive::LocalMachine, k) ? 1 : 0;
}

int32_t i_IsOpenMutex(const char* name)
{
    return name && kv::ipc::NamedMutex::isHeld(name) ? 1 : 0;
}

int32_t i_CheckStartup(const char* shortcut, char* out)
{
    // The return value is 1 on every path, so the answer lies in the buffer: it is emptied first
    // and stays empty when nothing is found or an exception is caught.
    if (out)
        out[0] = '\0';
    try {
        const std::string name = entryName(shortcut);
        if (name.empty() || !out)
            return 1;
        const Folders f = folders();
        // The order decides which file is reported when several folders hold the name: the user's
        // startup, the user's menu, the common startup, then the common menus.
        std::vector<fs::path> order{f.userStartup, f.userMenu, f.commonStartup};
        order.insert(order.end(), f.commonMenus.begin(), f.commonMenus.end());
        for (const fs::path& folder : order) {
            const fs::path file = folder / name;
            if (std::FILE* fp = std::fopen(file.c_str(), "rb")) {
                std::fclose(fp);
                const std::string s = file.string();
                // A path of 260 or more characters does not fit and leaves the buffer empty; the
                // search ends with this file all the same.
                if (s.size() < kPathBuffer)
                    std::memcpy(out, s.c_str(), s.size() + 1);
                return 1;
            }
        }
    } catch (...) {
    }
    return 1;
}

int32_t i_SetFileToStartupFolder(const char* target, const char* workingFolder, const char* shortcut,
                                 const char* description)
{
    try {
        const std::string name = entryName(shortcut);
        if (name.empty() || !target || !*target)
            return 0;
        std::string entry = "[Desktop Entry]\nType=Application\n";
        // The visible name is the file name without its ending, so the shortcut "Desk.lnk" gives
        // "Name=Desk" in "Desk.desktop".
        entry += "Name=" + entryValue(fs::path(name).stem().string()) + "\n";
        entry += "Exec=" + execValue(target) + "\n";
        if (workingFolder && *workingFolder)
            entry += "Path=" + entryValue(workingFolder) + "\n";
        if (description && *description)
            entry += "Comment=" + entryValue(description) + "\n";
        return writeFileAtomically(startupFolder() / name, entry) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t i_DeleteFileFromStartupFolder(const char* shortcut)
{
    try {
        const std::string name = entryName(shortcut);
        if (name.empty())
            return 0;
        const fs::path file = startupFolder() / name;
        // A file that is already missing counts as deleted. errno is read straight after unlink(),
        // before another call can change it.
        if (::unlink(file.c_str()) == 0 || errno == ENOENT)
            return 1;
        return 0;
    } catch (...) {
        return 0;
    }
}

int32_t i_CheckInstallScannerDriver()
{
    try {
        std::vector<kv::scan::Device> list;
        // The query must succeed and also list at least one device; a working scan layer with no
        // scanner gives 0.
        return kv::scan::devices(list) == kv::scan::Status::Good && !list.empty() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// The names are given as strings next to their numbers, so a renamed function has to be changed
// here as well, and a number has to stay with its function for callers that use it.
KV_EXPORT_ORDINALS({100, "i_SetTidyPath"}, {101, "i_IsFindWindow"}, {102, "i_RegDeleteINSTALLSHIELD"},
                   {103, "i_CloseWindow"}, {104, "i_IsSameDrive"}, {105, "i_WritePrivateProfileString"},
                   {106, "i_IsExistsFile"}, {201, "i_SetRegValueString"}, {202, "i_GetRegValueString"},
                   {203, "i_RegDeleteNoChildKey"}, {204, "i_IsOpenMutex"}, {205, "i_CheckStartup"},
                   {206, "i_SetFileToStartupFolder"}, {207, "i_DeleteFileFromStartupFolder"},
                   {208, "i_CheckInstallScannerDriver"});
