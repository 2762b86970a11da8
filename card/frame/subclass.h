#pragma once
// The main window's endpoint for second starts and its hand-over receivers.
//
// A second start finds the main window by its class and title and sends 1025 (a file waits in
// the shared block KP_CARD_MAP; wParam 1: delete it after loading) or 1313 (start a scan). Until
// the main window is hooked (near the end of its load) those go to its default procedure and are
// not accepted. The receiver copies the block and posts 1026 to itself, so the sender is not
// held while the file loads.

#include "card/frame/mainwin.h"
#include "platform/ipc/ipc.h"

#include <cstdint>
#include <string>

inline constexpr const char* kNinMainClass = "KpcardNinshikiMain";
inline constexpr const char* kHandOverMap = "KP_CARD_MAP";
// The hand-over block holds a whole path of this system (PATH_MAX bytes with its NUL): a path of
// Japanese folder names passes 259 bytes long before it is unusual.
inline constexpr int32_t kHandOverBlock = 4096;
inline constexpr UINT kMsgCmdLine = 1025;
inline constexpr UINT kMsgOpenFile = 1026;
inline constexpr UINT kMsgLaunch = 1313;

extern std::string HandOverPath;
extern int16_t HandOverMode;          // 1 load, 2 load then delete
extern int32_t PrevWndProc;           // non-zero while hooked

// Registers the main window's endpoint under kNinMainClass and AppTitle; false on failure.
bool SubClass_Register(NinMainWindow& window);
// Removes the endpoint (the main window is gone).
void SubClass_Unregister();
// The endpoint, for the program's event loop to watch (fd()) and serve (dispatch()).
kv::ipc::Window* SubClass_Endpoint();
HWND SubClass_Hwnd();

void SubClass_Hook(HWND hwnd);
void SubClass_Unhook(HWND hwnd);
LRESULT SubClass_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SubClass_OnCmdLine(HWND hwnd, WPARAM wParam, LPARAM lParam);
LRESULT SubClass_OnLaunch(HWND hwnd, WPARAM wParam, LPARAM lParam);
LRESULT SubClass_OnOpenFile(HWND hwnd, WPARAM wParam, LPARAM lParam);
