#pragma once
// Folder walks of the client on a connection of the event-style FTP component: deleting the
// files of a server tree while collecting its folders, deleting the files of collected folders,
// removing collected folders deepest first (retrying while the server still refuses), and
// deleting a local tree.
//
// Server names are sent back with the bytes the listing gave.

#include "platform/ftp/component.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvftp {

struct WalkContext {
    kv::ftp::FtpComponent* ftp = nullptr;
    std::function<void(int ms)> wait;      // pumps while it waits
    std::function<bool()> cancelled;
    int retryMs = 500;                      // between refused removals
    int removeAttempts = 121;
};

// The raw names of a folder listing ("F,name" / "D,name"); false when the folder cannot be
// entered or listed.
bool listNames(kv::ftp::FtpComponent& ftp, const std::string& folder, std::vector<std::string>& names);

// Deletes the files under each queued folder, breadth first, appending every sub-folder to the
// queue and the accumulator. A refused delete or listing sets `deleteError` and goes on; a broken
// connection or cancel stops.
void DelFoldInFile(WalkContext& c, std::vector<std::string> queue, std::vector<std::string>& accumulator,
                   bool& deleteError);
// Deletes the files of each listed folder.
void DeleteHostFolder(WalkContext& c, const std::vector<std::string>& folders, bool& transferError);
// Leaves the folders (changing to `parkFolder`), then removes them last to first.
void HostRemoveDir(WalkContext& c, const std::vector<std::string>& folders, const std::string& parkFolder,
                   bool& transferError);
// Deletes a local tree, clearing read-only bits where a delete fails; true when it is gone.
// Symbolic links are removed, never followed.
bool DeleteLocalFold(const std::filesystem::path& folder);

} // namespace qvftp
