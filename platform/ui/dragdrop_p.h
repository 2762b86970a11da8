#pragma once
// Between the drag loop and its Qt bridge.
#include "platform/ui/dragdrop.h"

namespace kv::ui::dragdrop::detail {

HRESULT playHand(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);
HRESULT runQtDrag(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);
// Lets the window's widget take drops from other programs for its registered target.
void attachTarget(HWND window);
void detachTarget(HWND window);

} // namespace kv::ui::dragdrop::detail
