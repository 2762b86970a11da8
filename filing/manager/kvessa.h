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
