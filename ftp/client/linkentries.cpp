/*
 * Finds out which symbolic links of a listing lead to folders by trying folder changes on the live
 * connection, and words their size and type columns. Recorded lines are split, targets turned into
 * paths, and the paths tried one after another. The trials share the connection's working folder
 * and report level, which are put back at the end.
 */
#include "ftp/client/linkentries.h"

#include <charconv>
#include <cstdint>

namespace qvftp {

LinkEntry splitLinkLine(std::string_view line)
{
    LinkEntry e;
    std::string* fields[] = {&e.name, &e.target, &e.size};
    for (std::string* f : fields) {
        // Without a comma the remainder goes to this field and the later ones stay empty; commas
        // after the third stay in the date.
        const auto comma = line.find(',');
        *f = std::string(line.substr(0, comma));
        line = comma == std::string_view::npos ? std::string_view{} : line.substr(comma + 1);
    }
    e.date = std::string(line);
    return e;
}

std::string relativeLinkPath(std::string_view saved, std::string_view target)
{
    std::string folder(saved);
    while (!target.empty() && target.front() == '.') {
        // A step drops three characters and one folder: "../lib" from "/home/u" gives "/home/lib".
        // The minimum covers a bare "..", which is shorter than three.
        target.remove_prefix(std::min<std::size_t>(3, target.size()));
        const auto slash = folder.rfind('/');
        folder.resize(slash == std::string::npos ? 0 : slash);
    }
    return folder + "/" + std::string(target);
}

std::vector<LinkEntry> ResolveLinkEntries(kv::ftp::FtpComponent& ftp, const std::vector<std::string>& linkList,
                                          const std::function<std::optional<bool>(const std::string&)>& listedFolder)
{
    std::vector<LinkEntry> out;
    const int echo = ftp.ReportLevel;
    ftp.ReportLevel = 0;
    std::string saved;
    // An unknown starting folder is left empty, which also skips the change back at the end.
    if (!ftp.CurrentDir(saved) || !ftp.LastSucceeded())
        saved.clear();
    for (const auto& line : linkList) {
        LinkEntry e = splitLinkLine(line);
        const std::string_view t = e.target;
        std::optional<std::string> tryPath;
        if (t.empty()) {
            e.folder = false;
        } else if (t.front() == '/') {
            tryPath = e.target;
        } else if (t.starts_with("./") && t.find('/', 2) == std::string_view::npos) {
            const auto kind = listedFolder ? listedFolder(std::string(t.substr(2))) : std::nullopt;
            e.folder = kind.value_or(false);
        } else if (t.starts_with("./")) {
            // Under the root "./a/b" becomes "/a/b"; joining would double the slash.
            tryPath = saved == "/" ? std::string(t.substr(1)) : saved + std::string(t.substr(1));
        } else {
            tryPath = relativeLinkPath(saved, t);
        }
        if (tryPath)
            e.folder = ftp.ChangeDir(*tryPath) && ftp.LastSucceeded();
        out.push_back(std::move(e));
    }
    if (!saved.empty())
        ftp.ChangeDir(saved);
    ftp.ReportLevel = echo;
    return out;
}

std::string linkSizeColumn(std::string_view size, bool folder)
{
    if (size.empty())
        return " ";
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), value);
    if (ec != std::errc())
        value = 0;
    (void)end;
    if (value == 0)
        return folder ? " " : "0";
    // Integer division: 1023 stays as written, 1536 becomes "1KB".
    if (value / 1024 == 0)
        return std::string(size);
    return std::to_string(value / 1024) + "KB";
}

std::string linkTypeColumn(std::string_view name, bool folder)
{
    if (folder)
        return "ﾌｧｲﾙ ﾌｫﾙﾀﾞ";
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return "File";
    return std::string(name.substr(dot + 1)) + " File";
}

} // namespace qvftp
