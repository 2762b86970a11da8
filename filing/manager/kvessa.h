#pragma once
// The filing manager's frame, kept apart from its window so the message answers can be followed
// without a display: two folder views (the main view "View Folder" and the work pane "Pane View
// Folder") and what the manager's main window answers.

#include "filing/folderview/kvessaview.h"
#include "platform/base/wintypes.h"

#include <cstdint>
#include <span>
#include <string>

namespace kvessa {

// A diagnostic query of the manager's main window: wParam 0 the main view, 1 the work pane; the
// data is a path; the answer is 1 when that pane lists the path, else 0.
inline constexpr UINT kMsgPaneLists = WM_APP + 0x101;

// A diagnostic query of the manager's main window: the data is a host name; the answer is 1 when
// the folder tree lists that FTP host under its "FTP" entry, else 0.
inline constexpr UINT kMsgTreeListsFtpHost = WM_APP + 0x102;
// A diagnostic command: the data is a host name; its folder tree entry is activated as a double
// click does. The answer is 1 when the FTP folder's view of that host shows in place of the main
// view, else 0.
inline constexpr UINT kMsgTreeOpenFtpHost = WM_APP + 0x103;

// Diagnostic drives of a pane (wParam 0 the main view, 1 the work pane), each taking the path a
// person takes: select the paths of the data (NUL-separated); type the data into the view (lParam
// 0 a key sequence such as "F2" or "Ctrl+C", 1 characters); choose the context menu entry of the
// command lParam (answer 1 chosen, 0 greyed, -1 no such entry); save a PNG picture of the view at
// the data's path; whether the command lParam applies now (1) or is greyed (0).
inline constexpr UINT kMsgPaneSelect = WM_APP + 0x104;
inline constexpr UINT kMsgPaneKeys = WM_APP + 0x105;
inline constexpr UINT kMsgPaneMenu = WM_APP + 0x106;
inline constexpr UINT kMsgPaneGrab = WM_APP + 0x107;
inline constexpr UINT kMsgPaneState = WM_APP + 0x108;
// Whether the manager's undo menu item names an operation to undo (1) or is greyed (0).
inline constexpr UINT kMsgCanUndo = WM_APP + 0x109;

// The settings command (WM_COMMAND id, also the menu's): the settings dialog of Q7RMSENV, then
// the main view, the work pane or both made again on their folders as its result names.
inline constexpr UINT kKvessaCmdSettings = 32801;

struct ManagerPanes {
    IKvessaView* main = nullptr;
    IKvessaView* work = nullptr;
};

// The answer of the manager's main window to a message (see zuvwindows.h for the numbers);
// `data` is the message's byte block. Messages it does not know answer 0.
LRESULT answerMessage(ManagerPanes& panes, UINT msg, WPARAM wParam, LPARAM lParam, std::span<const uint8_t> data);

// The folder a pane shows: the settings value (a text under the filing settings key), else the
// per-user data folder's "Sample" (main view) or "work" (work pane), made when missing.
std::string paneFolder(const char* settingsValue, const char* defaultName);
// A number of the filing settings, or def when it cannot be read.
int32_t settingInt(const char* name, int32_t def);

} // namespace kvessa
