#pragma once
// The client's side of the host list "TavrinHost.csv": reading its lines, filling the
// remembered hosts, the connection dialog's values of a line, the dialog's input checks with
// their messages, and the rewrite of one line (add, change, delete).
//
// The file holds CP932 text fields and a scrambled password field (bytes); in memory texts are
// UTF-8. Every rewrite re-reads the file under the host list's lock and replaces it through a
// temp sibling, so a failed write keeps the old file and a concurrent writer's hosts are kept.

#include "ftp/client/startup.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qvftp {

struct ConnectInput {
    std::string name, address, folder, user, password, port = "21", download, httpd;
    int timeIndex = 23;
    bool anonymous = false;
    // The server's own setting (not a field of the line): refuse a connection in the clear.
    bool requireTls = false;
};

struct InputCheck {
    bool ok = false;
    std::string message; // shown with the caption "情報"
    std::string focus;   // the control that takes the focus
};

// The non-empty lines of the file, as stored; empty when it is missing.
std::vector<std::string> readHostLines(const std::filesystem::path& file);
// The display name (first field) of a stored line, UTF-8.
std::string hostLineName(const std::string& line);
// The dialog's values of a stored line: an 11-field line has no time difference (23); a time
// field that is not a number is 23; the box is ticked for flag "1" with the user "anonymous".
ConnectInput inputFromLine(const std::string& line);
// The stored line of checked input (password scrambled, constants "0" and "N").
std::string lineFromInput(const ConnectInput& input);
// The dialog's checks in their order; `editedIndex` is the edited host's line (lines.size() when
// a host is added).
InputCheck checkInput(const ConnectInput& input, const std::vector<std::string>& lines, std::size_t editedIndex);

enum class HostWrite { Append = 0, Replace = 1, Delete = 2 };
// Rewrites the file: appends `line`, or replaces or deletes the line named `oldName` (compared
// without regard to case). False when the file could not be replaced; it is then unchanged.
bool hostInfoWrite(const std::filesystem::path& file, HostWrite type, const std::string& oldName,
                   const std::string& line);

// Start-up fill of a remembered host from the line at its number: a line of another name forgets
// the slot (empty name). `withFolder` takes the remote folder too (the [Hst] slot).
void fillSlot(HostSlot& slot, const std::vector<std::string>& lines, bool withFolder);

} // namespace qvftp
