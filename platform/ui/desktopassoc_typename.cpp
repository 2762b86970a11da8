// Type display names from the shared MIME database's per-type files.
#include "platform/ui/desktopassoc.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace kv::desktop {

namespace {

// $XDG_DATA_HOME, then $XDG_DATA_DIRS: the more important folder first.
std::vector<fs::path> typeNameDataDirs()
{
    std::vector<fs::path> dirs;
    const char* home = std::getenv("XDG_DATA_HOME");
    const char* user = std::getenv("HOME");
    // A relative XDG_DATA_HOME is ignored in favour of HOME. When neither is absolute, the list
    // holds no user folder and starts with the shared ones.
    if (home && *home == '/')
        dirs.emplace_back(home);
    else if (user && *user == '/')
        dirs.emplace_back(fs::path(user) / ".local/share");
    const char* list = std::getenv("XDG_DATA_DIRS");
    std::string_view rest = list && *list ? list : "/usr/local/share:/usr/share";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view d = rest.substr(0, colon);
        if (!d.empty() && d.front() == '/')
            dirs.emplace_back(std::string(d));
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return dirs;
}

// Undoes the five named entities in a single pass, so text it has produced is not read again:
// "&amp;lt;" becomes "&lt;" and not "<". Other references are copied as they are.
std::string unescapeXml(std::string_view s)
{
    static const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&')
            for (const auto& [name, c] : entities)
                if (s.substr(i, name.size()) == name) {
                    out += c;
                    i += name.size();
                    replaced = true;
                    break;
                }
        if (!replaced)
            out += s[i++];
    }
    return out;
}

// The text of the first element that opens exactly with `open`, up to "</comment>".
std::string commentText(std::string_view xml, std::string_view open)
{
    auto start = xml.find(open);
    if (start == std::string_view::npos)
        return {};
    start += open.size();
    // An element that is not closed counts as missing.
    auto end = xml.find("</comment>", start);
    if (end == std::string_view::npos)
        return {};
    return unescapeXml(xml.substr(start, end - start));
}

} // namespace

std::string typeDisplayName(const std::string& mimeType, const std::string& language)
{
    // "type/subtype" only: a name with more parts, or with "..", never reaches a path.
    auto slash = mimeType.find('/');
    // The type becomes part of the file path below, hence exactly one '/', which may not come
    // first.
    if (slash == std::string::npos || slash == 0 || mimeType.find('/', slash + 1) != std::string::npos ||
        mimeType.find("..") != std::string::npos || mimeType.size() > 255)
        return {};
    for (const auto& dir : typeNameDataDirs()) {
        std::ifstream in(dir / "mime" / (mimeType + ".xml"), std::ios::binary);
        if (!in)
            continue;
        std::stringstream body;
        body << in.rdbuf();
        // Only the first 1,048,576 bytes are searched. A comment cut off by that limit has lost
        // its end tag and reads as missing.
        const std::string xml = body.str().substr(0, 1 << 20);
        std::string text;
        // The tag is compared byte for byte, so "ja" does not find a comment marked "ja_JP".
        if (!language.empty())
            text = commentText(xml, "<comment xml:lang=\"" + language + "\">");
        // The plain comment is tried before the next folder, so it beats a translated one in a
        // less important folder. A file with neither passes the search on.
        if (text.empty())
            text = commentText(xml, "<comment>");
        if (!text.empty())
            return text;
    }
    return {};
}

} // namespace kv::desktop
