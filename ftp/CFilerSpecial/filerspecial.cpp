/*
 * Applies the naming rules of filer sites by editing the caller's fixed-size records in place.
 * Upload and download checks look at one record at a time, while the listing check also compares a
 * folder with the files listed beside it. The methods keep nothing between calls, so they can be
 * called in any order. Names are read through string views bounded by their field and written back
 * through put().
 */
#include "ftp/CFilerSpecial/filerspecial.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

// Only s is folded, and only for ASCII letters, so suffix must be given in lower case.
bool endsWithNoCase(std::string_view s, std::string_view suffix)
{
    if (s.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char a = s[s.size() - suffix.size() + i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != suffix[i])
            return false;
    }
    return true;
}

std::string_view baseName(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Cuts text to size - 1 bytes and ends it with a zero. size must be at least 1, or size - 1 wraps
// round.
void put(char* out, std::size_t size, std::string_view text)
{
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace

CFilerSpecial::CFilerSpecial(short mode) : m_mode(mode) {}
CFilerSpecial::~CFilerSpecial() = default;

short CFilerSpecial::CheckUploadData(KvFTPDATA_NAME* records, int count)
{
    if (!records || count < 0)
        return -1;
    // Stops at the first refused record; records before it stay filled.
    for (int i = 0; i < count; ++i) {
        std::string_view path(records[i].serverPath, strnlen(records[i].serverPath, sizeof records[i].serverPath));
        std::string_view name = baseName(path);
        if (path.empty() || path.find("$!") != std::string_view::npos || (!name.empty() && name[0] == '$'))
            return -1;
        put(records[i].registeredName, sizeof records[i].registeredName, "$IndexAdd.txt");
        put(records[i].registeredName2, sizeof records[i].registeredName2, path);
    }
    return 0;
}

short CFilerSpecial::CheckDownloadData(KvFTPDATA_NAME2* records, int count)
{
    if (!records || count < 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        std::string_view name(records[i].name, strnlen(records[i].name, sizeof records[i].name));
        if (!name.empty() && name[0] == '$') {
            records[i].skip = 1;
            continue;
        }
        if (endsWithNoCase(name, ".htm"))
            put(records[i].extraFolder, sizeof records[i].extraFolder,
                std::string(name.substr(0, name.size() - 4)) + ".files");
    }
    return 0;
}

short CFilerSpecial::CheckDspFolder(int, char* name, char* out)
{
    if (!name || !out)
        return -1;
    std::string_view n(name);
    if (n.empty())
        return -1;
    // A lone "!" keeps its name, since removing the mark would leave the empty name that means
    // hidden. out needs room for 260 bytes.
    if (n[0] == '$' || n[0] == '_')
        put(out, 260, "");
    else if (n[0] == '!' && n.size() > 1)
        put(out, 260, n.substr(1));
    else
        put(out, 260, n);
    return 0;
}

short CFilerSpecial::CheckDspAll(int, KvFTPDATA* records, unsigned long count)
{
    if (!records && count)
        return -1;
    for (unsigned long i = 0; i < count; ++i) {
        KvFTPDATA& r = records[i];
        std::string_view n(r.name, strnlen(r.name, sizeof r.name));
        bool hide = !n.empty() && (n[0] == '$' || (r.isFolder && n[0] == '_'));
        // Blanking as the loop goes cannot spoil this search: the only files blanked begin with
        // "$", and their companion folders do too.
        if (!hide && r.isFolder && endsWithNoCase(n, ".files")) {
            std::string page = std::string(n.substr(0, n.size() - 6)) + ".htm";
            for (unsigned long j = 0; j < count && !hide; ++j)
                hide = !records[j].isFolder && strncasecmp(records[j].name, page.c_str(), sizeof records[j].name) == 0;
        }
        if (hide)
            std::memset(r.name, 0, sizeof r.name);
    }
    (void)m_mode; // both modes hide and name alike; the mode only tells the site kinds apart
    return 0;
}
