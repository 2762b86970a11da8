/*
 * Carries messages from other processes to the one registered NinMainWindow. The endpoint's
 * callback passes each message to SubClass_WndProc, which picks a receiver while PrevWndProc is
 * non-zero and otherwise falls back to the window's default procedure. SubClass_OnCmdLine leaves a
 * path and a mode in two globals and posts a message, and SubClass_OnOpenFile picks them up when
 * that message is handled. SubClass_Register has to run first, because the receivers refuse their
 * work while no window is set.
 */
#include "card/frame/subclass.h"

#include "card/frame/errmsg.h"
#include "card/frame/fileio.h"
#include "card/frame/kankyou.h"
#include "card/frame/rterror.h"
#include "card/frame/strcmn.h"
#include "card/Q7rmrjmm/Q7rmrjmm.h"
#include "platform/base/log.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <new>

std::string HandOverPath;
int16_t HandOverMode = 0;
// Serves purely as a flag here: SubClass_Hook sets 1, and no procedure address is ever stored.
int32_t PrevWndProc = 0;

namespace {

// Not owned: the window must outlive its registration, which ends in SubClass_Unregister.
NinMainWindow* g_window = nullptr;
std::unique_ptr<kv::ipc::Window> g_endpoint;

} // namespace

LRESULT NinMainWindow::defaultWndProc(UINT msg, WPARAM wParam, LPARAM)
{
    if (msg == WM_CLOSE) {
        close();
    } else if (msg == WM_SYSCOMMAND && wParam == SC_RESTORE) {
        restoreAndRaise();
    }
    return 0;
}

bool SubClass_Register(NinMainWindow& window)
{
    g_window = &window;
    auto w = kv::ipc::Window::create(kNinMainClass, AppTitle, [](const kv::ipc::Message& m) -> LRESULT {
        // The handle is asked for at each message, because it does not exist yet when this
        // callback is built.
        return SubClass_WndProc(SubClass_Hwnd(), m.msg, m.wParam, m.lParam);
    });
    if (!w) {
        kv::log::error("kpcard", "main window endpoint: " + w.error().message);
        // The start ends here: the person is told why rather than seeing nothing happen. A full
        // disk (or quota) is the usual cause and has its own message.
        const int code = w.error().code;
        if (code == ENOSPC || code == EDQUOT)
            ErrMsg_Show(kMsgDiskFull, int16_t(kpcard::kErrDiskFull), "SubClass_Register");
        else
            ErrMsg_Show(kMsgGeneral, int16_t(code), "SubClass_Register");
        return false;
    }
    g_endpoint = std::move(*w);
    return true;
}

void SubClass_Unregister()
{
    PrevWndProc = 0;
    g_endpoint.reset();
    g_window = nullptr;
}

kv::ipc::Window* SubClass_Endpoint()
{
    return g_endpoint.get();
}

HWND SubClass_Hwnd()
{
    return g_endpoint ? g_endpoint->hwnd() : 0;
}

void SubClass_Hook(HWND)
{
    PrevWndProc = 1;
}

void SubClass_Unhook(HWND)
{
    if (PrevWndProc != 0)
        PrevWndProc = 0;
}

LRESULT SubClass_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (PrevWndProc != 0) {
        switch (msg) {
        case kMsgCmdLine: return SubClass_OnCmdLine(hwnd, wParam, lParam);
        case kMsgOpenFile: return SubClass_OnOpenFile(hwnd, wParam, lParam);
        case kMsgLaunch: return SubClass_OnLaunch(hwnd, wParam, lParam);
        default: break;
        }
    }
    return g_window ? g_window->defaultWndProc(msg, wParam, lParam) : 0;
}

// Returns 1 once the open message is posted, which is before the load has begun, and -1 for every
// refusal or exception.
LRESULT SubClass_OnCmdLine(HWND hwnd, WPARAM wParam, LPARAM)
{
    try {
        if (!g_window || !g_window->busyProc().empty() || !g_window->fileMenuEnabled())
            return -1;
        char buffer[kHandOverBlock] = {};
        // Nothing read is nothing loaded: the sender must keep its file.
        if (JMemGetStr(kHandOverMap, kHandOverBlock, buffer) != 0)
            return -1;
        std::string path = StrCmn_CutNul(std::string_view(buffer, sizeof buffer));
        if (path.empty())
            return -1;
        if (g_window->viewMode() != 2) {
            g_window->RunNinFunc(2, 2);
            g_window->doEvents();
        }
        // Both globals must be set before the post, since the handler of kMsgOpenFile takes its
        // input from them.
        HandOverPath = path;
        HandOverMode = wParam == 1 ? 2 : 1;
        auto posted = kv::ipc::postMessage(hwnd, kMsgOpenFile, 0, 0);
        return posted ? 1 : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

// Returns 0 when the timer was started, -2 when the window is busy, -1 when memory ran out and -3
// for a missing window or another failure. bad_alloc is caught first because it is itself a
// std::exception.
LRESULT SubClass_OnLaunch(HWND, WPARAM, LPARAM)
{
    try {
        if (!g_window)
            return -3;
        if (!g_window->busyProc().empty())
            return -2;
        g_window->startLaunchTimer();
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    } catch (const std::exception&) {
        return -3;
    }
}

LRESULT SubClass_OnOpenFile(HWND, WPARAM, LPARAM)
{
    try {
        if (!g_window)
            return -1;
        g_window->doEvents();
        if (g_window->viewMode() != 2) {
            g_window->RunNinFunc(2, 2);
            g_window->doEvents();
        }
        // Local copies keep this load's path and delete choice fixed even if the globals change
        // while it runs.
        std::string path = HandOverPath;
        bool deleteAfter = HandOverMode == 2;
        // A file handed over for "load then delete" is deleted by the load itself, and only when
        // every page of it was stored.
        int16_t added = g_window->Image_Click(0, 0, path, deleteAfter);
        // One added card and several take different functions; a result of 0 or less starts
        // neither.
        if (g_window->autoOcrChecked() && g_window->japaneseChecked()) {
            if (added == 1)
                g_window->RunNinFunc(0, 0);
            else if (added > 1)
                g_window->RunNinFunc(1, 0);
        }
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}
