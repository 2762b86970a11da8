// File associations from the freedesktop files (see desktopassoc.h).
#include "platform/ui/desktopassoc.h"

#include "platform/process/process.h"
#include "platform/ui/desktopassoc_parse.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace kv::desktop {

namespace {

// Larger files than this are no MIME list or desktop entry: left unread.
constexpr std::uintmax_t kMaxFile = 16u << 20;

// Gives the whole file as raw bytes, or nothing when it is missing, too large or cannot be opened.
// Only regular files pass, so a folder or a pipe with the right name is never opened.
std::optional<std::string> readText(const fs::path& file)
{
    std::error_code ec;
    // On failure file_size returns the largest uintmax_t value, which the size test refuses by
    // itself. The error code is tested last because both calls write to it.
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxFile || ec)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// With HOME unset or empty the answer is "/", so baseDir still has a folder to append its default
// to.
std::string home()
{
    const char* h = std::getenv("HOME");
    return h && *h ? h : "/";
}

// An absolute folder from the variable, else the default (relative values are ignored).
fs::path baseDir(const char* var, const char* fallbackUnderHome)
{
    const char* v = std::getenv(var);
    if (v && *v == '/')
        return v;
    return fs::path(home()) / fallbackUnderHome;
}

// Cuts a colon-separated variable into its absolute folders, keeping their order: "/a::rel:/b"
// gives /a and /b. The fallback stands in only for an unset or empty variable. One that is set but
// holds nothing absolute gives an empty list.
std::vector<fs::path> dirList(const char* var, const char* fallback)
{
    const char* v = std::getenv(var);
    std::string_view rest = v && *v ? v : fallback;
    std::vector<fs::path> dirs;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view d = rest.substr(0, colon);
        if (!d.empty() && d.front() == '/')
            dirs.emplace_back(std::string(d));
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return dirs;
}

// Data folders, the most important first.
std::vector<fs::path> dataDirs()
{
    std::vector<fs::path> dirs{baseDir("XDG_DATA_HOME", ".local/share")};
    for (auto& d : dirList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        dirs.push_back(std::move(d));
    return dirs;
}

// The lower-cased names of the running desktop, in the variable's order: "ubuntu:GNOME" gives
// "ubuntu" and "gnome". mimeAppsFiles puts them in front of "-mimeapps.list".
std::vector<std::string> desktopNames()
{
    std::vector<std::string> names;
    const char* v = std::getenv("XDG_CURRENT_DESKTOP");
    std::string_view rest = v ? v : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        std::string n(rest.substr(0, colon));
        // The parameter is an unsigned char because tolower is undefined for negative values,
        // which a plain char may hold for bytes above 127.
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        // The name becomes part of a file name, so one with a '/' would point into another folder
        // and is dropped.
        if (!n.empty() && n.find('/') == std::string::npos)
            names.push_back(n);
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return names;
}

// The mimeapps.list files in order of importance.
std::vector<fs::path> mimeAppsFiles()
{
    std::vector<fs::path> folders{baseDir("XDG_CONFIG_HOME", ".config")};
    for (auto& d : dirList("XDG_CONFIG_DIRS", "/etc/xdg"))
        folders.push_back(std::move(d));
    for (const auto& d : dataDirs())
        folders.push_back(d / "applications");
    const auto desktops = desktopNames();
    std::vector<fs::path> files;
    for (const auto& f : folders) {
        // Within one folder the desktop's own lists come before the plain one, but a plain list
        // still outranks every list of the next folder.
        for (const auto& n : desktops)
            files.push_back(f / (n + "-mimeapps.list"));
        files.push_back(f / "mimeapps.list");
    }
    return files;
}

bool installedProgram(const std::string& program)
{
    return !program.empty() && !kv::process::findProgram(program).empty();
}

// The entry of a desktop id when it is installed and usable.
std::optional<Application> loadEntry(const fs::path& file, const std::string& id)
{
    const auto text = readText(file);
    if (!text)
        return std::nullopt;
    const auto entry = parseDesktopEntry(*text);
    // An entry without a Type is taken as an application. NoDisplay is not looked at here: an
    // entry kept out of menus can still open files.
    if (!entry || entry->hidden || (!entry->type.empty() && entry->type != "Application"))
        return std::nullopt;
    if (!entry->tryExec.empty() && !installedProgram(entry->tryExec))
        return std::nullopt;
    // A vector returned by splitExec has a non-empty first argument, so front() below needs no
    // test of its own.
    auto args = splitExec(entry->exec);
    if (!args)
        return std::nullopt;
    Application app;
    app.program = kv::process::findProgram(args->front());
    if (app.program.empty())
        return std::nullopt;
    app.desktopId = id;
    app.entryFile = file.string();
    app.name = entry->name;
    app.icon = entry->icon;
    // Moved only after front() was used for the program search. The field codes stay in, since the
    // files are not known until openCommand.
    app.exec = std::move(*args);
    app.terminal = entry->terminal;
    return app;
}

// The file of a desktop id: "applications/<id>", or with the id's '-' read as sub-folders
// ("kde-foo.desktop" -> "applications/kde/foo.desktop"), the first data folder that has one.
std::optional<fs::path> findEntry(const std::string& id)
{
    // The id comes from the text of a list file. A '/' or ".." in it could lead out of the
    // "applications" folder.
    if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos)
        return std::nullopt;
    std::error_code ec;
    for (const auto& d : dataDirs()) {
        const fs::path apps = d / "applications";
        if (fs::is_regular_file(apps / id, ec))
            return apps / id;
        // The dashes turn into slashes from the left and stay turned: "a-b-c.desktop" is tried as
        // "a/b-c.desktop", then as "a/b/c.desktop". All forms are tried in one data folder before
        // the next folder is looked at.
        std::string rel = id;
        for (std::size_t i = 0; i < rel.size(); ++i) {
            if (rel[i] != '-')
                continue;
            rel[i] = '/';
            if (fs::is_regular_file(apps / rel, ec))
                return apps / rel;
        }
    }
    return std::nullopt;
}

// The first file found decides alone. When loadEntry refuses it, less important folders are not
// asked, so a user's entry with Hidden=true also switches off the system's entry of the same id.
std::optional<Application> installed(const std::string& id)
{
    const auto file = findEntry(id);
    return file ? loadEntry(*file, id) : std::nullopt;
}

// The pointer leads into the list given and holds only while that list is alive and unchanged.
// Null means that the type has no line, and types are compared exactly.
const std::vector<std::string>* idsOf(const std::vector<std::pair<std::string, std::vector<std::string>>>& list,
                                      const std::string& type)
{
    for (const auto& [t, ids] : list)
        if (t == type)
            return &ids;
    return nullptr;
}

} // namespace

// Collects the glob rules of all data folders, the most important first, and lets matchGlobs
// choose. That order matters: between rules of equal weight and length matchGlobs keeps the
// earlier one.
std::string mimeTypeForFile(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    if (name.empty())
        return {};
    std::vector<GlobRule> rules;
    std::set<std::string> voided; // types whose globs a more important folder voided
    for (const auto& d : dataDirs()) {
        // The choice is made per folder: the older "globs" is read only where this folder's
        // "globs2" cannot be.
        auto text = readText(d / "mime" / "globs2");
        std::vector<GlobRule> local;
        if (text)
            local = parseGlobs2(*text);
        else if ((text = readText(d / "mime" / "globs")))
            local = parseGlobs(*text);
        // Held back until the folder is done, so that a folder's marker leaves its own globs of
        // the type in force, whichever line comes first, and voids only those of later folders.
        std::set<std::string> voidedHere;
        for (auto& r : local) {
            if (r.pattern == "__NOGLOBS__") {
                voidedHere.insert(r.mimeType);
                continue;
            }
            if (!voided.count(r.mimeType))
                rules.push_back(std::move(r));
        }
        voided.insert(voidedHere.begin(), voidedHere.end());
    }
    return matchGlobs(rules, name);
}

std::optional<Application> defaultApplication(const std::string& mimeType)
{
    if (mimeType.empty())
        return std::nullopt;
    std::vector<MimeApps> lists;
    for (const auto& f : mimeAppsFiles())
        if (auto text = readText(f))
            lists.push_back(parseMimeApps(*text));
    // Defaults of all lists are tried before any added association, so a default in the least
    // important list beats an addition in the user's own. Ids that are not installed give way to
    // the next.
    for (const auto& l : lists)
        if (const auto* ids = idsOf(l.defaults, mimeType))
            for (const auto& id : *ids)
                if (auto app = installed(id))
                    return app;
    // Associations: a removal hides the association in its own list and in less important ones.
    std::set<std::string> removed;
    for (const auto& l : lists) {
        // Removals go in before this list's additions are checked. The set keeps growing from list
        // to list, and the scan of installed entries below obeys it too.
        if (const auto* ids = idsOf(l.removed, mimeType))
            removed.insert(ids->begin(), ids->end());
        if (const auto* ids = idsOf(l.added, mimeType))
            for (const auto& id : *ids)
                if (!removed.count(id))
                    if (auto app = installed(id))
                        return app;
    }
    // Installed entries that list the type, by desktop id within each folder, the most important
    // folder first.
    std::error_code ec;
    // An id counts as seen even if its entry does not list the type or cannot be used, so it hides
    // the same id in less important folders.
    std::set<std::string> seen;
    for (const auto& d : dataDirs()) {
        const fs::path apps = d / "applications";
        if (!fs::is_directory(apps, ec))
            continue;
        std::vector<std::pair<std::string, fs::path>> entries;
        fs::recursive_directory_iterator it(apps, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Entries at depth 4 are still visited but not descended into, which reaches files up
            // to four sub-folders below "applications" and bounds the walk.
            if (it.depth() > 3)
                it.disable_recursion_pending();
            if (!it->is_regular_file(ec) || it->path().extension() != ".desktop")
                continue;
            // The reverse of findEntry's reading: "kde/foo.desktop" gets the id "kde-foo.desktop",
            // the form that the removal lists use.
            std::string id = fs::relative(it->path(), apps, ec).string();
            std::replace(id.begin(), id.end(), '/', '-');
            entries.emplace_back(std::move(id), it->path());
        }
        // A directory walk has no fixed order. Sorting makes the same installed entries give the
        // same answer each time.
        std::sort(entries.begin(), entries.end());
        for (const auto& [id, file] : entries) {
            if (!seen.insert(id).second || removed.count(id))
                continue;
            const auto text = readText(file);
            const auto entry = text ? parseDesktopEntry(*text) : std::nullopt;
            if (!entry || std::find(entry->mimeTypes.begin(), entry->mimeTypes.end(), mimeType) == entry->mimeTypes.end())
                continue;
            if (auto app = loadEntry(file, id))
                return app;
        }
    }
    return std::nullopt;
}

std::optional<Application> applicationForFile(const std::string& path)
{
    return defaultApplication(mimeTypeForFile(path));
}

std::vector<std::string> openCommand(const Application& app, const std::vector<std::string>& files)
{
    auto args = expandExec(app.exec, files, app.icon, app.name, app.entryFile);
    // The path that loadEntry found replaces the program as the Exec line wrote it, so the program
    // that was checked is the one started.
    if (!args.empty())
        args.front() = app.program;
    return app.terminal && !args.empty() ? terminalCommand(args) : args;
}

std::vector<std::string> terminalCommand(const std::vector<std::string>& argv)
{
    // The option after which each terminal takes the program and its arguments as they are
    // (null: it takes them without one).
    static constexpr struct {
        const char* program;
        const char* option;
    } kTerminals[] = {
        {"xdg-terminal-exec", nullptr}, {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"},
        {"konsole", "-e"},              {"xfce4-terminal", "-x"},      {"mate-terminal", "-x"},
        {"xterm", "-e"},
    };
    if (argv.empty())
        return {};
    // The table's order is the order of preference: the first terminal found is used.
    for (const auto& t : kTerminals) {
        std::string terminal = kv::process::findProgram(t.program);
        if (terminal.empty())
            continue;
        std::vector<std::string> command{std::move(terminal)};
        if (t.option)
            command.emplace_back(t.option);
        // Each argument stays an element of its own, so blanks in a file name need no quoting:
        // {"vim", "a b.txt"} becomes xterm's path, "-e", "vim", "a b.txt".
        command.insert(command.end(), argv.begin(), argv.end());
        return command;
    }
    return {};
}

} // namespace kv::desktop
