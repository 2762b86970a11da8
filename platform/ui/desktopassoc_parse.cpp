// Readers of the MIME glob lists, mimeapps.list and .desktop entries.
#include "platform/ui/desktopassoc_parse.h"

#include <algorithm>
#include <cstdlib>

#include <fnmatch.h>

namespace kv::desktop {

namespace {

// Lines of a text, CR LF or LF, without their ends.
template <typename F>
void forEachLine(std::string_view text, F&& f)
{
    // Empty lines are passed on too, but a line end at the very end of the text adds no further
    // line: "a\r\n\nb\n" gives "a", "" and "b".
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        f(line);
        // Without this stop the loop would not end: npos + 1 wraps to 0, and nothing would be
        // taken off the text.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

// The result is a view into the same text, so it holds no longer than that text does.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Works on ASCII letters alone, whatever the locale, and so leaves the bytes of UTF-8 names as
// they are.
std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A field of a colon-separated glob line; the pattern itself may not hold ':' in either format.
std::vector<std::string_view> colonFields(std::string_view line)
{
    // Empty fields are kept, so positions stay fixed: "50::*.c" gives three fields, the middle one
    // empty. There is at least one field, even for an empty line.
    std::vector<std::string_view> fields;
    for (;;) {
        const auto at = line.find(':');
        fields.push_back(line.substr(0, at));
        if (at == std::string_view::npos)
            break;
        line.remove_prefix(at + 1);
    }
    return fields;
}

bool validType(std::string_view type)
{
    return !type.empty() && type.find('/') != std::string_view::npos && type.size() < 256;
}

bool globsMatch(const GlobRule& rule, std::string_view name)
{
    if (rule.pattern.empty() || rule.pattern == "__NOGLOBS__")
        return false;
    // Without case sensitivity both sides are lowered, so "*.TXT" matches "a.txt" as well. The
    // copies also give fnmatch the null-terminated strings it needs.
    const std::string subject = rule.caseSensitive ? std::string(name) : lowerAscii(name);
    const std::string pattern = rule.caseSensitive ? rule.pattern : lowerAscii(rule.pattern);
    return ::fnmatch(pattern.c_str(), subject.c_str(), 0) == 0;
}

} // namespace

// Reads lines such as "50:text/x-c++src:*.C:cs", here a case-sensitive rule of weight 50. A line
// that fails a check is left out and reading goes on with the next.
std::vector<GlobRule> parseGlobs2(std::string_view text)
{
    std::vector<GlobRule> rules;
    forEachLine(text, [&](std::string_view line) {
        if (line.empty() || line.front() == '#')
            return;
        const auto f = colonFields(line);
        // At most three digits are allowed for the weight, so the sum below stays within 999 and
        // cannot overflow.
        if (f.size() < 3 || f[0].empty() || f[0].size() > 3 || !validType(f[1]) || f[2].empty())
            return;
        int weight = 0;
        for (char c : f[0]) {
            // Leaves the lambda, not just the loop: one character that is no digit drops the whole
            // line.
            if (c < '0' || c > '9')
                return;
            weight = weight * 10 + (c - '0');
        }
        GlobRule r;
        r.weight = weight;
        r.mimeType = std::string(f[1]);
        r.pattern = std::string(f[2]);
        if (f.size() > 3) {
            std::string_view flags = f[3];
            while (!flags.empty()) {
                const auto comma = flags.find(',');
                // Flags are compared as whole items of the comma list, and unknown ones are passed
                // over.
                if (flags.substr(0, comma) == "cs")
                    r.caseSensitive = true;
                if (comma == std::string_view::npos)
                    break;
                flags.remove_prefix(comma + 1);
            }
        }
        rules.push_back(std::move(r));
    });
    return rules;
}

std::vector<GlobRule> parseGlobs(std::string_view text)
{
    std::vector<GlobRule> rules;
    forEachLine(text, [&](std::string_view line) {
        if (line.empty() || line.front() == '#')
            return;
        const auto colon = line.find(':');
        // The last test refuses a line that ends at its colon, since its pattern would be empty.
        // Weight and case flag keep the defaults of GlobRule.
        if (colon == std::string_view::npos || !validType(line.substr(0, colon)) || colon + 1 >= line.size())
            return;
        GlobRule r;
        r.mimeType = std::string(line.substr(0, colon));
        r.pattern = std::string(line.substr(colon + 1));
        rules.push_back(std::move(r));
    });
    return rules;
}

std::string matchGlobs(const std::vector<GlobRule>& rules, std::string_view fileName)
{
    const GlobRule* best = nullptr;
    for (const GlobRule& r : rules) {
        if (!globsMatch(r, fileName))
            continue;
        // For "a.tar.gz" the rules "*.gz" (4 characters) and "*.tar.gz" (8) both match. At equal
        // weight the longer one wins. On a full tie the earlier rule stays, which mimeTypeForFile
        // relies on for its folder order.
        if (!best || r.weight > best->weight || (r.weight == best->weight && r.pattern.size() > best->pattern.size()))
            best = &r;
    }
    return best ? best->mimeType : std::string();
}

// The pointer leads into entries, so adding an entry may make it invalid. Null tells a missing key
// from one with an empty value.
const std::string* KeyFileGroup::find(std::string_view key) const
{
    for (const auto& [k, v] : entries)
        if (k == key)
            return &v;
    return nullptr;
}

std::vector<KeyFileGroup> parseKeyFile(std::string_view text)
{
    std::vector<KeyFileGroup> groups;
    forEachLine(text, [&](std::string_view line) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            return;
        if (line.front() == '[') {
            const auto close = line.find(']');
            if (close == std::string_view::npos)
                return;
            // A group name that comes again opens a second group. parseMimeApps merges such groups
            // by appending, while parseDesktopEntry takes the first.
            groups.push_back({std::string(line.substr(1, close - 1)), {}});
            return;
        }
        const auto eq = line.find('=');
        // Keys before the first group header belong to nothing and are dropped. This test must
        // also come before groups.back() is used below.
        if (groups.empty() || eq == std::string_view::npos || eq == 0)
            return;
        const std::string key(trimmed(line.substr(0, eq)));
        if (key.empty() || groups.back().find(key))
            return; // the first of a repeated key counts
        // Only the first '=' separates, so "Exec=env A=b prog" keeps "env A=b prog" as its value.
        // Escapes are left in, because lists and strings undo them differently.
        groups.back().entries.emplace_back(key, std::string(trimmed(line.substr(eq + 1))));
    });
    return groups;
}

std::vector<std::string> splitList(std::string_view value)
{
    std::vector<std::string> items;
    std::string item;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Only "\;" is undone here; any other backslash stays in the item. "a;b\;c;;d" gives "a",
        // "b;c" and "d", as empty items are not kept.
        if (c == '\\' && i + 1 < value.size() && value[i + 1] == ';') {
            item += ';';
            ++i;
        } else if (c == ';') {
            if (!item.empty())
                items.push_back(std::move(item));
            // A moved-from string has no specified content, so it is cleared before the next item
            // is built.
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty())
        items.push_back(std::move(item));
    return items;
}

std::string unescapeValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 >= value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default:
            // Unknown escapes keep their backslash, because the Exec line has a second layer of
            // quoting that splitExec undoes: "\\$5" inside quotes in the file becomes "\$5" here
            // and "$5" there.
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

MimeApps parseMimeApps(std::string_view text)
{
    MimeApps apps;
    for (const KeyFileGroup& g : parseKeyFile(text)) {
        // Picks the list that the group's lines are appended to; groups with other names are
        // passed over.
        auto* list = g.name == "Default Applications" ? &apps.defaults
                     : g.name == "Added Associations" ? &apps.added
                     : g.name == "Removed Associations" ? &apps.removed
                                                        : nullptr;
        if (!list)
            continue;
        for (const auto& [type, ids] : g.entries)
            if (validType(type))
                list->emplace_back(type, splitList(ids));
    }
    return apps;
}

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text)
{
    for (const KeyFileGroup& g : parseKeyFile(text)) {
        if (g.name != "Desktop Entry")
            continue;
        DesktopEntry e;
        // A missing key reads as an empty string, so the flags below are false unless the value is
        // exactly "true".
        auto text = [&](const char* key) {
            const std::string* v = g.find(key);
            return v ? unescapeValue(*v) : std::string();
        };
        e.type = text("Type");
        e.name = text("Name");
        e.exec = text("Exec");
        e.tryExec = text("TryExec");
        e.icon = text("Icon");
        e.hidden = text("Hidden") == "true";
        e.noDisplay = text("NoDisplay") == "true";
        e.terminal = text("Terminal") == "true";
        // Split from the raw value, since splitList handles "\;" itself.
        if (const std::string* v = g.find("MimeType"))
            e.mimeTypes = splitList(*v);
        return e;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> splitExec(std::string_view exec)
{
    std::vector<std::string> args;
    std::string arg;
    // Tells an argument that is empty so far from none at all: a quoted "" must come out as an
    // empty argument, while a run of blanks must not.
    bool inArg = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t') {
            if (inArg)
                args.push_back(std::move(arg));
            arg.clear();
            inArg = false;
        } else if (c == '"') {
            // A quote does not end the argument it stands in: a"b c"d becomes the one argument "ab
            // cd".
            inArg = true;
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                const char q = exec[i];
                if (q == '"') {
                    closed = true;
                    break;
                }
                // Before any other character the backslash is an ordinary one and both are kept.
                if (q == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos)
                    arg += exec[++i];
                else
                    arg += q;
            }
            if (!closed)
                return std::nullopt;
        } else {
            // Characters a shell would read are taken literally: the argument vector is started
            // without a shell.
            inArg = true;
            arg += c;
        }
    }
    if (inArg)
        args.push_back(std::move(arg));
    // Callers depend on this: a returned vector has a first argument and it is not empty.
    if (args.empty() || args.front().empty())
        return std::nullopt;
    return args;
}

std::vector<std::string> expandExec(const std::vector<std::string>& args, const std::vector<std::string>& files,
                                    const std::string& icon, const std::string& name, const std::string& entryFile)
{
    std::vector<std::string> out;
    for (const std::string& a : args) {
        // Codes that can stand for no argument or for several are handled first, as whole
        // arguments. With no files, %F and %U simply vanish.
        if (a == "%F" || a == "%U") {
            out.insert(out.end(), files.begin(), files.end());
            continue;
        }
        if (a == "%i") {
            if (!icon.empty()) {
                out.push_back("--icon");
                out.push_back(icon);
            }
            continue;
        }
        std::string r;
        bool drop = false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // A '%' that ends the argument starts no code and is copied.
            if (a[i] != '%' || i + 1 >= a.size()) {
                r += a[i];
                continue;
            }
            switch (a[++i]) {
            case '%': r += '%'; break;
            case 'f':
            case 'u':
                // Without a file the whole argument goes, so "--file=%f" leaves no bare "--file="
                // behind. With several files only the first is used.
                if (files.empty())
                    drop = true;
                else
                    r += files.front();
                break;
            case 'c': r += name; break;
            case 'k': r += entryFile; break;
            default: break; // %F/%U inside an argument, %i inside, deprecated and unknown codes
            }
        }
        // An argument whose codes all expanded to nothing, such as "%d", is left out, but one that
        // was empty in the Exec line stays.
        if (!drop && !(r.empty() && !a.empty()))
            out.push_back(std::move(r));
    }
    return out;
}

} // namespace kv::desktop
