#pragma once
// Readers of the freedesktop files behind "which program opens this file": the shared MIME
// database's glob lists ("globs2", and the older "globs"), the "mimeapps.list" association lists
// and ".desktop" entries, with the Exec line's quoting rules. Pure functions of the text given, so
// the corpus test and the fuzz target run them without touching the disk or a display.
//
// Every reader takes any bytes: a damaged line is skipped, never read beyond its end.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::desktop {

// One glob of the MIME database: "weight:type:pattern[:flags]" (globs2) or "type:pattern" (globs,
// weight 50). A pattern "__NOGLOBS__" tells that less important folders' globs of the type are
// void.
struct GlobRule {
    int weight = 50;
    std::string mimeType;
    std::string pattern;
    bool caseSensitive = false; // flag "cs"
};
std::vector<GlobRule> parseGlobs2(std::string_view text);
std::vector<GlobRule> parseGlobs(std::string_view text);

// The best type for a file name among rules, the shared MIME database's way: the highest weight
// wins, then the longest pattern; patterns match the whole name (fnmatch), ignoring ASCII case
// unless the rule is case-sensitive. Empty when nothing matches.
std::string matchGlobs(const std::vector<GlobRule>& rules, std::string_view fileName);

// A key file (".desktop", "mimeapps.list"): groups "[Name]" of "Key=Value" lines; '#' comments.
// Localised keys ("Name[ja]") are kept under their full name.
struct KeyFileGroup {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    const std::string* find(std::string_view key) const;
};
std::vector<KeyFileGroup> parseKeyFile(std::string_view text);

// A list value: items separated by ';' (a trailing ';' ends the list; "\;" is a ';' in an item).
std::vector<std::string> splitList(std::string_view value);
// A string value with its escapes (\s \n \t \r \\) undone.
std::string unescapeValue(std::string_view value);

// The three association lists of one "mimeapps.list", each as (type, desktop ids) in file order.
struct MimeApps {
    std::vector<std::pair<std::string, std::vector<std::string>>> defaults; // [Default Applications]
    std::vector<std::pair<std::string, std::vector<std::string>>> added;    // [Added Associations]
    std::vector<std::pair<std::string, std::vector<std::string>>> removed;  // [Removed Associations]
};
MimeApps parseMimeApps(std::string_view text);

// The [Desktop Entry] group of a ".desktop" file. Empty when there is no such group.
struct DesktopEntry {
    std::string type;      // "Application", "Link", ...
    std::string name;      // Name (unlocalised)
    std::string exec;      // Exec, string escapes undone, quoting and field codes kept
    std::string tryExec;
    std::string icon;
    bool hidden = false;
    bool noDisplay = false;
    bool terminal = false; // Terminal=true: the program runs in a terminal window
    std::vector<std::string> mimeTypes;
};
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text);

// The Exec value cut into arguments by its quoting rules: blanks separate arguments; inside double
// quotes a backslash escapes the double quote, '`', '$' and itself. Field codes (%f, %U, ...) stay
// in their arguments. Empty when a quote is left open or the line holds no program.
std::optional<std::vector<std::string>> splitExec(std::string_view exec);

// The arguments with their field codes expanded for the files given: %f/%u the first file (the
// argument is dropped when there is none), %F/%U every file as its own argument (only as a whole
// argument), %i "--icon" and the icon (when there is one), %c the name, %k the entry's file, %%
// a '%'; the deprecated %d %D %n %N %v %m are removed.
std::vector<std::string> expandExec(const std::vector<std::string>& args, const std::vector<std::string>& files,
                                    const std::string& icon, const std::string& name, const std::string& entryFile);

} // namespace kv::desktop
