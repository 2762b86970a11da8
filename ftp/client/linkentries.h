#pragma once
// Symbolic links of a listing: a UNIX listing line with the type "l" says nothing about whether
// the link leads to a file or a folder, so each recorded link (`LinkList`: name, target, size and
// date joined by ",") is tried with a change of folder into its target on the connection; a
// target "./name" is classified from the listed items instead, without a command. A change that
// fails makes the link a file, so links out of the user's reach show as files.
//
// The server's working folder is restored afterwards and status lines are not reported while
// the trial changes run.

#include "platform/ftp/component.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvftp {

struct LinkEntry {
    std::string name, target, size, date;
    bool folder = false;
};

// Name up to the first ",", target up to the next, size up to the next, the date the rest.
LinkEntry splitLinkLine(std::string_view line);

// The folder a relative target (no "/" or "./" in front) is tried in: each leading "../" of the
// target goes one folder up from `saved`.
std::string relativeLinkPath(std::string_view saved, std::string_view target);

// Classifies every recorded link. `listedFolder(name)` tells whether the listed item whose
// caption equals `name` (ignoring case) is a folder, nullopt when none is listed: such a "./"
// link and a link with an empty target count as files without a command.
std::vector<LinkEntry> ResolveLinkEntries(kv::ftp::FtpComponent& ftp, const std::vector<std::string>& linkList,
                                          const std::function<std::optional<bool>(const std::string&)>& listedFolder);

// The size column of a link: blank for no size, "0" for an empty file and a blank for a folder,
// below 1024 as written, else the KB count.
std::string linkSizeColumn(std::string_view size, bool folder);
// The type column: "ﾌｧｲﾙ ﾌｫﾙﾀﾞ", the extension + " File", or "File".
std::string linkTypeColumn(std::string_view name, bool folder);

// The Windows version class that chose how folder icons were asked for; always the modern-NT
// class here.
inline int GetWindowsVersionCode() { return 600; }

} // namespace qvftp
