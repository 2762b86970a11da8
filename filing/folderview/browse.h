#pragma once
// How the folder view lists a folder: the refresh cycle of the folder's control object in the
// order the control expects (SetDspKind, DispStart, CheckGetDispInf per file, DispComplete, the
// latter also after a catalog failure), each file shown going to the view with its display
// record. Files the view applies later (another program's changes) go through ReflectImageStart,
// ReflectImage per file and ReflectImageEnd. No Qt here: the view's window and the tests both
// drive these.

#include "filing/control/zuvctrl.h"
#include "filing/folderview/kvessaview.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kvessa {

// The files the view lists in a folder, sorted by name: regular files that are not the
// catalog's own, and at display kind 0 only the displayable ones.
std::vector<std::string> listFolder(const std::string& folder, unsigned long displayKind);

struct BrowseResult {
    long start = -1;       // DispStart's result (open mode, or -1)
    long complete = -1;    // DispComplete's result
    int shown = 0;         // files added to the view
    std::vector<long> steps;  // CheckGetDispInf's result per listed file, in order
    bool cancelled = false;   // the person broke the cycle off
};

// Asked before each file with the files done and the files listed: false breaks the cycle off.
// A cycle broken off ends as a failed one does: the rows of the files not reached stay.
using BrowseProgress = std::function<bool(size_t done, size_t total)>;
// Told before each page's row of a file of several pages is made (the file's place in the listing,
// the files listed, the page, the file's pages): a long file shows how far its reading is.
using BrowsePages = std::function<void(size_t file, size_t total, unsigned long page, unsigned long pages)>;

// One refresh of the folder the control object works on. Files already listed by the view are
// removed first (the view shows the folder anew).
BrowseResult browse(CZuvCtrl& ctrl, IKvessaView& view, unsigned long displayKind);
BrowseResult browse(CZuvCtrl& ctrl, IKvessaView& view, unsigned long displayKind, const BrowseProgress& progress);
BrowseResult browse(CZuvCtrl& ctrl, IKvessaView& view, unsigned long displayKind, const BrowseProgress& progress,
                    const BrowsePages& pages);

// Applies another program's changes to listed or new files of the folder shown: 1 when the
// view took the files (each changed file updated or added), 0 otherwise. A catalog failure ends
// it at that file.
int reflect(CZuvCtrl& ctrl, IKvessaView& view, const std::vector<std::string>& paths, unsigned long displayKind);

} // namespace kvessa
