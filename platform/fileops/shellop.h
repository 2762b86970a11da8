#pragma once
// The shell file operation (SHFileOperation): copy, move, permanent delete or trash a list of
// files and folders in one go, the way the desktop shell does it for a drop, a paste or the
// Delete key, and report per item what happened and where it ended up.
//
// - Copy and move put each item into the destination folder under its own name (the folder is
//   created when missing). An item whose name is taken there:
//     * with renameOnCollision takes the first free name "name (2).ext", "name (3).ext", ... and
//       the old -> new pair is reported in nameMappings (a copy onto itself always renames);
//     * otherwise the overwrite is confirmed (ShellQuestion::Overwrite) and, when allowed, a file
//       replaces the old one atomically; a folder is merged into the existing one, each clashing
//       file confirmed on its own. A file over a folder (or the reverse) fails with EEXIST.
//   A folder copied or moved into itself fails with EINVAL. Copies keep modification times.
//   Each copied file's data is on disk before it takes its name; the destination folder is
//   synced once after the last item (its failure is the operation's code when nothing else is).
// - Delete removes files and folders for good, each confirmed (ShellQuestion::PermanentDelete).
// - Trash moves each item to the freedesktop Trash (moveToTrash) and reports its trashed path.
//
// Confirmations go through `confirm`; without one every question is answered No, so nothing is
// ever overwritten or deleted for good unless a caller asked the user. Cancel stops the operation
// at that item. `progress` is called before each item and once at the end; returning false
// aborts the operation before the next item (an item under way is finished or rolled back by the
// primitive it uses, never left half-written).
//
// Connected files, as the Windows shell keeps them: a web page "name.htm" (or ".html") with a
// folder "name.files" beside it travels with its folder. The folder is copied, moved, trashed or
// deleted after the page, under the page's new name ("name (2).htm" takes "name (2).files"),
// unless the list names the folder itself. The page's outcome is the item's; a folder that could
// not follow is reported in companionError.
//
// Items are processed in list order; a failed item does not stop the others. Every item keeps
// its own outcome and errno, so callers decide per item whatever the overall code says.

#include "platform/fileops/fileops.h"

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace kv::fileops {

enum class ShellOp { Copy, Move, Delete, Trash };

enum class ShellQuestion { Overwrite, PermanentDelete };
enum class ShellAnswer { Yes, YesToAll, No, NoToAll, Cancel };

enum class ItemOutcome {
    NotRun,  // the operation was cancelled or aborted before this item
    Done,    // copied, moved, deleted or trashed
    Skipped, // the user answered No
    Missing, // the source did not exist (ENOENT)
    Failed,  // see error
};

struct ShellItem {
    fs::path source;
    // Copy and move: the path in the destination folder (the renamed one after a collision).
    // Trash: the trashed path (trashInfo is its .trashinfo). Delete: empty.
    fs::path destination;
    fs::path trashInfo;
    fs::path companion; // the connected folder where it ended up (trash: its trashed path)
    int companionError = 0;
    bool isFolder = false;
    ItemOutcome outcome = ItemOutcome::NotRun;
    int error = 0; // errno of a failed item
};

struct ShellRequest {
    ShellOp op = ShellOp::Copy;
    std::vector<fs::path> sources;
    fs::path destinationFolder; // copy and move only
    bool renameOnCollision = false;
    // item: the source (or, in a merge, the file inside it); existing: what would be overwritten
    // (Overwrite) or the item itself (PermanentDelete).
    std::function<ShellAnswer(ShellQuestion, const fs::path& item, const fs::path& existing)> confirm;
    // done items, total items, the item about to be processed (empty at the end); false aborts.
    std::function<bool(std::size_t done, std::size_t total, const fs::path& current)> progress;
};

struct ShellResult {
    // 0 when every item was done or skipped; else the errno of the first failed item, or
    // ECANCELED after a cancel or abort, or ENOENT when the only trouble was missing items.
    int code = 0;
    bool aborted = false;
    std::vector<ShellItem> items; // one per source, in list order
    std::vector<std::pair<fs::path, fs::path>> nameMappings; // source -> renamed destination
};

ShellResult runShellOperation(const ShellRequest& request);

// The first free name for `wanted` in its folder: wanted itself when free, else "stem (2).ext",
// "stem (3).ext", ... (a folder or a name without extension: "name (2)").
fs::path freeCollisionName(const fs::path& wanted);

} // namespace kv::fileops
