#pragma once
// Between the drag loop and its Qt bridge.
#include "platform/ui/dragdrop.h"

#include <QImage>

namespace kv::ui::dragdrop::detail {

HRESULT playHand(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);
// The picture set for a data object's next drag, taken away: null (and hot spot 0, 0) when none was.
struct DragPicture {
    QImage picture;
    POINT hotSpot{0, 0};
};
DragPicture takeDragPicture(IDataObject* data);
HRESULT runQtDrag(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect, const DragPicture& picture);
// Lets the window's widget take drops from other programs for its registered target.
void attachTarget(HWND window);
void detachTarget(HWND window);

} // namespace kv::ui::dragdrop::detail
