#pragma once
// Owner windows by handle. On Windows a message box or dialog given an owner HWND stands over
// that window: it is centred on it, stays above it and goes with it when it is minimised. Here
// the suite's own windows register their widget under their 32-bit handle, and a box or form
// given that handle is shown as a transient window of the owner's widget. A handle nobody
// registered (another process's window, 0) leaves the box without owner, over the active window.

#include "platform/base/wintypes.h"

class QWidget;

namespace kv::ui {

// Registers the widget under the handle (a later registration of the same handle wins) until it
// is unregistered or the widget is destroyed.
void registerWindowHandle(HWND hwnd, QWidget* widget);
void unregisterWindowHandle(HWND hwnd);
// The top-level widget registered under the handle, or nullptr.
QWidget* widgetForHandle(HWND hwnd);
// Moves the top-level window so that it stands centred on the owner's frame, kept on the owner's
// screen.
void centreOver(QWidget* window, const QWidget* owner);
// Moves the top-level window to the centre of the primary screen's free area (a window with no
// owner: without a window manager it would stand at the screen's top left).
void centreOnScreen(QWidget* window);
// A window that its program does not place: over its owner when that is on the screen, else
// over the active window, else centred on the screen. Nothing when it was placed already.
void placeUnplaced(QWidget* window, const QWidget* owner = nullptr);

} // namespace kv::ui
