#pragma once
// The folder thumbnail watch inside the library: snapshots of a folder's files and the rule that
// picks the one added or changed file a check refreshes for.

#include "desk/docfile/imfile.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::docfile {

struct SnapshotEntry {
    std::string name;
    std::string time; // last write, local time "%Y/%m/%d %H:%M:%S"
};
using Snapshot = std::vector<SnapshotEntry>;

// The folder's files (not its subfolders), in directory order.
KV_Q7RMMFIO_EXPORT Snapshot takeSnapshot(const std::string& folder);

// The file to refresh for, from the snapshots before and after a change: the one added file, or,
// with no file added or removed, the one file whose time changed; nothing for removals, renames
// and several changes at once. Names compare exactly.
KV_Q7RMMFIO_EXPORT std::optional<std::string> takenName(const Snapshot& before, const Snapshot& after);

// What a check does with a taken name (folder, name); the library's is the thumbnail refresh.
// Replaced by tests; an empty function restores the library's.
KV_Q7RMMFIO_EXPORT void setWatchAction(std::function<void(const std::string&, const std::string&)> action);

// Called after every check of the watch with the new snapshot and the name it took (if any), on
// the watch's thread; for tests. An empty function removes it.
KV_Q7RMMFIO_EXPORT void setWatchCheckObserver(
    std::function<void(const Snapshot&, const std::optional<std::string>&)> observer);

} // namespace kv::docfile
