#pragma once
// The OLE objects of the client's drags: the data object that offers the dragged remote items as
// local files (fetched into the work folder only once the drop is committed), the drop source of
// a drag out of the file list, and the drop target on the file list that hands dropped paths on.

#include "platform/ui/dragdrop.h"

#include <functional>
#include <string>
#include <vector>

namespace qvftp {

// The three flags of a drag out of the file list.
struct DragFlags {
    bool renderedElsewhere = false; // a format other than the file list was asked for
    bool dropCommitted = false;     // the button went up over a target
    bool ownDrop = false;           // the drop landed on a client window's own target
};

// Offers CF_HDROP of `paths`. `render` fetches the files once the drop is committed (the first
// request after it); when it fails the format is refused. The object keeps its own copy of the
// paths; `flags` must outlive it.
IDataObject* newFileDataObject(std::vector<std::string> paths, DragFlags& flags, std::function<bool()> render);

// Cancels at once in registration-target mode and on Escape; the released button commits.
IDropSource* newFileDropSource(DragFlags& flags, bool registrationTarget);

// Takes data objects that offer CF_HDROP (effect move) and calls `dropped` with the paths, the
// key state, the effect to answer (in and out) and the point; then sets `flags->ownDrop` when
// given. When `pathsNotNeeded` says so at the drop (another client window's items are named by
// the hand-over file), the paths are not asked for, so the source fetches nothing.
using DroppedFiles = std::function<void(const std::vector<std::string>& paths, DWORD keys, DWORD& effect, POINTL pt)>;
IDropTarget* newFileDropTarget(DroppedFiles dropped, DragFlags* flags = nullptr,
                               std::function<bool()> pathsNotNeeded = {});

} // namespace qvftp
