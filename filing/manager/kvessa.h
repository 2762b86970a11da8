#pragma once
// The filing manager's frame, kept apart from its window so the message answers can be followed
// without a display: two folder views (the main view "View Folder" and the work pane "Pane View
// Folder") and what the manager's main window answers.

#include "filing/folderview/kvessaview.h"
#include "platform/base/wintypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvessa {

// A diagnostic query of the manager's main window: wParam 0 the main view, 1 the work pane; the
// data is a path; the answer is 1 when that pane lists the path, else 0.
inline constexpr UINT kMsgPaneLists = WM_APP + 0x101;

// A diagnostic query of the manager's main window: the data is a host name; the answer is 1 when
// the folder tree lists that FTP host under its "FTP" entry, else 0.
inline constexpr UINT kMsgTreeListsFtpHost = WM_APP + 0x102;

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
// Diagnostic queries: the page count a pane (wParam) shows for the path of the data, -1 when the
// pane does not list it; the number of files the status line reports, -1 when it reports none.
inline constexpr UINT kMsgPanePages = WM_APP + 0x130;
inline constexpr UINT kMsgStatusFiles = WM_APP + 0x131;
// Diagnostic queries of the status line as it shows: the selection count it reports ("N 個選択"),
// -1 when it reports none; 1 when its message or its folder part reads the data's text whole,
// else 0.
inline constexpr UINT kMsgStatusSelected = WM_APP + 0x132;
inline constexpr UINT kMsgStatusShows = WM_APP + 0x133;

// The settings command (WM_COMMAND id, also the menu's): the settings dialog of Q7RMSENV, then
// the main view, the work pane or both made again on their folders as its result names.
inline constexpr UINT kKvessaCmdSettings = 32801;

// The manager's private messages between its instances and the programs that start it.
inline constexpr UINT kMsgScanRequest = 0x600;  // a scanner event: scan into the work pane
inline constexpr UINT kMsgCommandLine = 0x601;  // data: a second start's arguments, NUL-separated
inline constexpr UINT kMsgRaise = 0x602;        // bring the main window to the front
inline constexpr UINT kMsgPaperView = 0x603;    // switch to the document desk
inline constexpr UINT kMsgTreeChanged = 0x580;  // folders were made, renamed or removed: the tree reads them again
inline constexpr UINT kMsgShowFolder = 0x581;   // data: a folder the main view shows
inline constexpr UINT kMsgOutputsChanged = 0x582; // the output functions changed: the application bar reloads

// Diagnostic drives of the main window, each taking the path a person takes:
// - kMsgTreeOpen: wParam the pane to show it in (0 main view, 1 work pane; it takes the focus
//   first); the data is a folder, or "" for the trash. The tree's entries are expanded down to
//   it and it is selected. Answer 1 when that pane shows the folder, 0 when the tree has no way
//   to it.
// - kMsgPaneFolder: wParam the pane; answer 1 when it shows the data's folder ("" the trash).
// - kMsgAppBarClick: lParam an output kind (256 print...): the application bar's first button of
//   that kind is clicked; answer 1 clicked, 0 no such button.
// - kMsgWindowGrab: a PNG picture of the whole main window at the data's path.
// - kMsgViewMode: wParam the pane, lParam the mode (kKvessaModeList...) chosen from the 表示 menu.
// - kMsgTreeRename: the data is "folder\0new name": the tree entry of folder is renamed in place.
// - kMsgTreeNewFolder: the data is a folder: a new folder is made below it through the tree.
// - kMsgTreeDrop: the data is "folder\0path\0path...": the paths are dropped on the folder's tree
//   entry, moved (wParam 0) or copied as with Ctrl held (wParam 1).
inline constexpr UINT kMsgTreeOpen = WM_APP + 0x10A;
inline constexpr UINT kMsgPaneFolder = WM_APP + 0x10B;
inline constexpr UINT kMsgAppBarClick = WM_APP + 0x10C;
inline constexpr UINT kMsgWindowGrab = WM_APP + 0x10D;
inline constexpr UINT kMsgViewMode = WM_APP + 0x10E;
inline constexpr UINT kMsgTreeRename = WM_APP + 0x10F;
inline constexpr UINT kMsgTreeNewFolder = WM_APP + 0x110;
inline constexpr UINT kMsgTreeDrop = WM_APP + 0x111;
// - kMsgSort: wParam the pane (it takes the focus first), lParam a list column (kKvessaSortName...)
//   plus 0x100 for descending, chosen from 表示 → 並べ替え; answer 1 chosen, 0 no such entry.
// - kMsgPaneOrder: wParam the pane; the data is a path: answer its place in the pane's list (1
//   the first), 0 when not listed.
// - kMsgPaneDrag: wParam the pane whose selection is dragged; lParam where it is dropped: 0 the
//   other pane, 1 the other pane with Ctrl held, 3 the FTP pane shown in the main view's place (an
//   upload), or an output kind (256 print...) for the
//   application bar's first button of that kind. The drop arrives as the window system brings it
//   (enter, move, drop on the target's window) with the data the view's drag carries. Answer 1
//   when the target took the drop, 0 when it refused it or there is no such target.
inline constexpr UINT kMsgSort = WM_APP + 0x112;
inline constexpr UINT kMsgPaneOrder = WM_APP + 0x113;
inline constexpr UINT kMsgPaneDrag = WM_APP + 0x114;
// A drag held over the folder tree, as the window system brings it:
// - kMsgTreeDragOver: the data is "folder\0path\0path...": a drag of the paths (Ctrl held when
//   wParam is 1) enters the tree and moves onto the folder's entry, where it stays. Answer 1 when
//   the tree takes the drag there, 0 when the entry is not in sight (a folded parent) or the tree
//   refuses it.
// - kMsgTreeDragRest: the time the drag has to rest on an entry to open it is over at once (it
//   may have run out already); answer 1 when a drag rests on an entry, 0 when none does.
// - kMsgTreeDragEnd: the held drag is dropped where it is (wParam 1) or leaves the tree (wParam
//   0); answer 1 when the tree took the drop (or the drag left), 0 when no drag was held.
inline constexpr UINT kMsgTreeDragOver = WM_APP + 0x115;
inline constexpr UINT kMsgTreeDragRest = WM_APP + 0x116;
inline constexpr UINT kMsgTreeDragEnd = WM_APP + 0x117;
// A diagnostic query: the data is a folder ("" the trash); the answer is 1 when the folder tree has
// an entry for it as it stands (no folder is read to answer), with wParam 1 only when that entry is
// the tree's current one; else 0.
inline constexpr UINT kMsgTreeShows = WM_APP + 0x118;
// The FTP folders of the tree: the data is "host\0path" (path below the host's top, "a/b"; empty
// for the host's own entry, which stands for its initial folder).
// - kMsgFtpTreeShows: answer 1 when the tree has the entry as it stands (nothing is listed); with
//   wParam 1 only when that entry is the tree's current one.
// - kMsgFtpPaneLists: the data is a name: answer 1 when the FTP pane shows a row of that name.
inline constexpr UINT kMsgFtpTreeShows = WM_APP + 0x11A;
inline constexpr UINT kMsgFtpPaneLists = WM_APP + 0x11B;
// A diagnostic query of where a person points on the screen (for a pointer driven from outside):
// wParam 0 the FTP pane's row of the name in the data, 1 the middle of the FTP pane's list, 2 the
// work pane's (first) selected row, 3 the middle of the work pane's list, 4 the folder tree's entry
// of the data (a folder, or an FTP folder as "host\0path"; "\0" alone the FTP entry itself) when
// every entry above it is unfolded (the tree scrolls to it as a person scrolls), 5 the title of
// the menu bar's menu named by the data (as it is shown, "&" included). The answer is the
// point in screen coordinates, x | y << 16, or 0 when it is not in sight.
inline constexpr UINT kMsgScreenPlace = WM_APP + 0x11F;

// The manager's own menu commands (WM_COMMAND ids, answered after the sender has its answer).
inline constexpr UINT kKvessaCmdPaperView = 32810;
inline constexpr UINT kKvessaCmdScan = 32811;
inline constexpr UINT kKvessaCmdScanSettings = 32812;
inline constexpr UINT kKvessaCmdScanSelect = 32813;
inline constexpr UINT kKvessaCmdExit = 32814;
inline constexpr UINT kKvessaCmdWorkPane = 32815;
inline constexpr UINT kKvessaCmdAddFolder = 32816;
inline constexpr UINT kKvessaCmdRemoveFolder = 32817;
inline constexpr UINT kKvessaCmdOutputSettings = 32818;
inline constexpr UINT kKvessaCmdPrint = 32819;
inline constexpr UINT kKvessaCmdSend = 32820;

// The manager's command line: "c" with a folder (a folder holding blanks may come as several
// words), "desktop", "trash", "dispname" with the name shown, "Ls" (the launcher's start),
// "Ls2" or a word beginning "STI" (a scanner event), or a path. Flags begin with "-", or with
// "/" when no other "/" follows.
struct CommandLine {
    std::string folder;       // "c" or a plain path that is a folder
    std::string file;         // a plain path that is a file
    std::string missingFolder; // what followed "c" when it names no folder
    std::string displayName;
    bool desktop = false, trash = false, launcher = false, scan = false;
};
CommandLine parseCommandLine(const std::vector<std::string>& args);

// Whether a start opens the paper view (the document desk) instead of the file view. Only a
// start that asks for nothing of its own (no folder, even one not there, file, desktop, trash,
// name or scan; the
// launcher's mark is no request) follows the setting "ExecWindow": 0 the paper view, 1 the
// file view, 2 the screen shown at the last close ("EndWindow": 1 the desk, else the file
// view); any other value counts as 0. A desk already on the screen means the person switches
// to the file view, so the manager shows it whatever the setting says.
bool startsOnPaperView(const CommandLine& line, bool deskShown, int32_t execWindow, int32_t endWindow);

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
