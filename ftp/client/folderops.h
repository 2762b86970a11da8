#pragma once
// Folder walks of the client on a connection of the event-style FTP component: deleting the
// files of a server tree while collecting its folders, deleting the files of collected folders,
// removing collected folders deepest first (retrying an emptied folder the server still refuses), and
// deleting a local tree.
//
// Server names are sent back with the bytes the listing gave; local names are the display names
// (UTF-8), and a local name goes to the server in the server's encoding.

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
    int retryMs = 500;                      // between refused removals of an empty folder
    int removeAttempts = 121;
    std::string refused;                    // the first file (or folder entry) the server kept
};

// The raw names of a folder listing ("F,name" / "D,name"), and with `shown` their display forms
// in the same order; false when the folder cannot be entered or listed.
bool listNames(kv::ftp::FtpComponent& ftp, const std::string& folder, std::vector<std::string>& names,
               std::vector<std::string>* shown = nullptr);

// Deletes the files under each queued folder, breadth first, appending every sub-folder to the
// queue and the accumulator. A refused listing sets `deleteError` and goes on; a refused delete
// sets it, names the file in `refused` and stops (the tree cannot go); so does a broken
// connection or cancel.
void DelFoldInFile(WalkContext& c, std::vector<std::string> queue, std::vector<std::string>& accumulator,
                   bool& deleteError);
// Deletes the files of each listed folder.
void DeleteHostFolder(WalkContext& c, const std::vector<std::string>& folders, bool& transferError);
// Leaves the folders (changing to `parkFolder`), then removes them last to first. Nothing is
// tried after a refused file (`refused` set). A refused removal of a folder that still lists
// entries is final (its first entry goes into `refused`); one of an empty folder is retried
// `removeAttempts` times, `retryMs` apart, for servers that lag behind their deletes.
void HostRemoveDir(WalkContext& c, const std::vector<std::string>& folders, const std::string& parkFolder,
                   bool& transferError);
// Deletes a local tree, clearing read-only bits where a delete fails; true when it is gone.
// Symbolic links are removed, never followed.
bool DeleteLocalFold(const std::filesystem::path& folder);

// ---- tree transfers and moves ----

// What a tree transfer needs beyond the walk: the ASCII patterns for the transfer type by
// extension, a question (Yes = true) for local files that are in use or read-only, and the
// upload of one file (0 done, -1 failed, -2 cancelled; empty: a plain store on the connection).
struct TransferContext {
    std::string asciiPatterns;
    std::function<bool(const std::string& question)> ask;
    std::function<int(const std::filesystem::path& local, const std::string& remote)> upload;
};

// Downloads the server tree under `serverRoot` into the existing local folder `localRoot`,
// breadth first; every server folder reached is appended to `accumulator`. A listed name that is
// unsafe as a local path part is never fetched or walked into: it sets `transferError`, so that
// a move never deletes what it did not copy. Returns -1 when a question about a local file was
// answered No, else 0.
int FoldHostToLocal(WalkContext& c, const TransferContext& t, const std::string& serverRoot,
                    const std::filesystem::path& localRoot, bool checkLocal, std::vector<std::string>& accumulator,
                    bool& transferError);

// Uploads the local tree under `localRoot` into the existing server folder `serverRoot`. With
// `siteNames` in Tavrin mode names take their site form. A folder that cannot be made is an error
// unless `merge` says the target may already hold it. Symbolic links are not followed.
void FoldLocalToHost(WalkContext& c, const TransferContext& t, const std::filesystem::path& localRoot,
                     const std::string& serverRoot, bool siteNames, bool tavrin, bool merge,
                     std::vector<std::string>& accumulator, bool& transferError);

struct MoveRequest {
    std::string sourceParent, sourceName, targetParent, targetName;
    bool copy = false;
    bool merge = false;
    bool siteNames = false;
    std::string parkFolder = "/";       // where the connection waits while folders are removed
};

struct MoveResult {
    int code = 0;                        // 0 done or cancelled, -1 failed
    bool cancelled = false;
    // A failed move whose source could not be restored keeps its only copy here (in the user's
    // data folder); empty otherwise.
    std::filesystem::path keptCopy;
};

// Moves or copies the server folder sourceParent/sourceName to targetParent/targetName through a
// copy in `workFolder`. A failure after the source was deleted puts the source back from the
// copy; when that fails too, the copy is moved to `keepFolder` and named in the result instead of
// being deleted.
MoveResult DirectoryMove(WalkContext& c, const TransferContext& t, const MoveRequest& r,
                         const std::filesystem::path& workFolder, const std::filesystem::path& keepFolder);

} // namespace qvftp
