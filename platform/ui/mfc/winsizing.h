#pragma once
// Sizing and activation of resizable windows, as dialogs with a sizing border handle them on
// Windows: WM_SIZE after every size change, WM_ACTIVATE when the window gains or loses
// activation, the WM_WINDOWPOSCHANGING limits that hold the window between a minimum and a
// maximum size, the maximised state with its normal position, and the screen the window is on.
//
// The messages reach the handlers registered with Wnd::onMessage; a test sends them itself with
// Wnd::SendMessage. The screen size can be pinned for tests (the offscreen screen is 800 x 600).

#include "platform/base/wintypes.h"
#include "platform/ui/mfc/wnd.h"

#include <optional>

inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
// WM_SIZE wParam.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;
// WM_ACTIVATE wParam (low word).
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;

namespace kv::ui::mfc {

class Dialog;

// The size of the screen the window is on (the primary screen without a window or display).
SIZE screenSize(const Wnd* window);
// Pins what screenSize answers; nullopt returns to the real screen.
void pinScreenSize(std::optional<SIZE> size);

// Starts delivering WM_SIZE (wParam SIZE_*, lParam client width | height << 16) and WM_ACTIVATE
// for the window's top-level widget.
void deliverSizingMessages(Wnd& window);

// The window's size stays between minimum and maximum whatever moves or resizes it.
void setTrackSize(Wnd& window, SIZE minimum, SIZE maximum);

// Maximises the window (shown so when it is next shown) with `normal` as its restored position.
void setMaximized(Wnd& window, const RECT& normal);
bool isMaximized(const Wnd& window);

// The average character width and the character height of the window's font, the units dialogs
// lay themselves out in.
SIZE averageCharSize(const Wnd& window);

// A dialog item's rectangle in the dialog's client area, and moving it.
RECT itemRect(const Dialog& dialog, int id);
void moveItem(Dialog& dialog, int id, int x, int y, int cx, int cy);

} // namespace kv::ui::mfc
