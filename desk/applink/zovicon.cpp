// Program icons: the Icon of a desktop entry that starts the program, else the generic icon of
// an executable file; a missing file has none. Handles are ids of a small process-wide table.
#include "desk/applink/q7rmmcon.h"
#include "desk/applink/zovdialoghost.h"

#include "platform/text/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Guards both the table and the id counter below.
std::mutex g_iconLock;
std::map<HICON, std::string> g_icons;
// Starts at 1 because 0 means "no icon" to the callers.
HICON g_nextIcon = 1;

// The order is the priority: desktopIcon returns the first match, so the user's own entries win
// over the system's. Unset or empty variables fall back to the usual XDG defaults.
std::vector<fs::path> applicationFolders()
{
    std::vector<fs::path> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home)
        folders.emplace_back(fs::path(home) / "applications");
    else if (const char* h = std::getenv("HOME"); h && *h)
        folders.emplace_back(fs::path(h) / ".local/share/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream list((dirs && *dirs) ? dirs : "/usr/local/share:/usr/share");
    for (std::string d; std::getline(list, d, ':');)
        if (!d.empty())
            folders.emplace_back(fs::path(d) / "applications");
    return folders;
}

// The Icon of the first desktop entry whose Exec (or TryExec) program is this file.
std::string desktopIcon(const fs::path& program)
{
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(program, ec);
    for (const fs::path& folder : applicationFolders()) {
        // An error ends the walk through this folder only; ec is cleared afterwards so that the
        // next folder is still searched.
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".desktop")
                continue;
            std::ifstream in(it->path());
            std::string line, icon, exec;
            bool inEntry = false;
            while (std::getline(in, line)) {
                if (!line.empty() && line[0] == '[') {
                    // Other groups, such as desktop actions, can have their own Exec and Icon
                    // lines, which must not replace those of the main entry.
                    inEntry = line == "[Desktop Entry]";
                    continue;
                }
                if (!inEntry)
                    continue;
                // Exec wins over TryExec in whichever order they stand: it overwrites an earlier
                // TryExec, and a later TryExec is ignored.
                if (line.rfind("Icon=", 0) == 0)
                    icon = line.substr(5);
                else if (line.rfind("Exec=", 0) == 0 || (exec.empty() && line.rfind("TryExec=", 0) == 0))
                    exec = line.substr(line.find('=') + 1);
            }
            // Takes the program without its arguments. A quoted one may contain spaces: from
            // "/opt/a b/x" %f the text between the quotes is used, /opt/a b/x.
            std::string first = exec.substr(0, exec.find(' '));
            if (first.size() >= 2 && first.front() == '"')
                first = exec.substr(1, exec.find('"', 1) - 1);
            if (icon.empty() || first.empty())
                continue;
            std::error_code e2;
            // Both sides are resolved first, so an entry that starts the program through a
            // symbolic link matches too.
            if (fs::weakly_canonical(first, e2) == canonical)
                return icon;
        }
        ec.clear();
    }
    return {};
}

} // namespace

namespace kv::applink {

HICON makeIcon(const std::string& name)
{
    std::lock_guard lock(g_iconLock);
    // Ids are counted upwards and not given out again after zovDestroyIcon, so an old handle does
    // not come to mean another icon.
    const HICON id = g_nextIcon++;
    g_icons[id] = name;
    return id;
}

HICON programIcon(std::string_view path)
{
    if (path.empty())
        return 0;
    const fs::path program{std::string(path)};
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    std::string icon = desktopIcon(program);
    if (icon.empty()) {
        // Execute permission matters only for the generic icon; a file named by a desktop entry
        // has its icon without it.
        if (::access(program.c_str(), X_OK) != 0)
            return 0;
        icon = "application-x-executable";
    }
    return makeIcon(icon);
}

} // namespace kv::applink

extern "C" const char* zovIconName(HICON icon)
{
    std::lock_guard lock(g_iconLock);
    auto it = g_icons.find(icon);
    // The pointer leads into the table and holds only until zovDestroyIcon is called for this
    // handle; copy the text if it is needed longer. An unknown handle gives an empty string.
    return it == g_icons.end() ? "" : it->second.c_str();
}

extern "C" void zovDestroyIcon(HICON icon)
{
    std::lock_guard lock(g_iconLock);
    g_icons.erase(icon);
}
