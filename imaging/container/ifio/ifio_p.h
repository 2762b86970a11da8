#pragma once
// Inside the image-file server: the object creators the class factory calls, and the
// module-wide owner window kept by IImageFileOwner.

#include "imaging/container/ifio/ifio.h"
#include "imaging/container/ifio/page/imagepage.h"

// Creators of the server's objects, one per interface: a riid other than the object's own is
// E_NOINTERFACE (nothing made); an allocation failure E_OUTOFMEMORY; otherwise the object with
// exactly one reference.
HRESULT CreateImageFileOwner(REFIID riid, void** ppv);
HRESULT CreateImageFileIO(REFIID riid, void** ppv);
HRESULT CreateImagePath(REFIID riid, void** ppv);

namespace kv::ifio {

// The handle last given to IImageFileOwner::SetOwnerWindow (0 until then).
HWND ownerWindowHandle();

// Whether the handle names one of the client's own windows (ifio_window.cpp, over the UI layer's
// window registry). The sanitizer build makes the server without the UI layer (ifio_nowindow.cpp):
// its tests start no window application, and a process without one has no windows.
bool isClientWindow(HWND window);

} // namespace kv::ifio
