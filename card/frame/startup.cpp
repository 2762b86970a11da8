/*
 * Decides whether a new process becomes the card program or passes its command line to one already
 * running. Kankyou_StartRoad looks for the main window by class and title and, finding none, takes
 * a mutex named after the title. With the mutex it creates the window and runs NinMain_FormLoad;
 * without it, it sends the command to the window found. An exception from either path ends in its
 * catch block, which frees the mutex and destroys the window. NinMain_FormUnload takes down the
 * hook and endpoint that the load set up.
 */
#include "card/frame/startup.h"

#include "card/frame/errmsg.h"
#include "card/frame/extramenu.h"
#include "card/frame/kankyou.h"
#include "card/frame/rterror.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/frame/subclass.h"
#include "card/Q7rmcdmy/Q7rmcdmy.h"
#include "card/Q7rmrjmm/Q7rmrjmm.h"
#include "card/q7rmcom/q7rmcom.h"
#include "platform/base/log.h"
#include "platform/ipc/ipc.h"
#include "platform/profile/profile.h"
#include "platform/ui/msgbox.h"

#include <exception>

StartOutcome Kankyou_StartRoad(const std::string& commandLine,
                               const std::function<std::unique_ptr<NinMainWindow>()>& createMainWindow,
                               std::unique_ptr<NinMainWindow>& window)
{
    int32_t lock = 0;
    // 0 and -1 are not handles and are not closed. Resetting lock to 0 makes a repeated call
    // harmless, so the catch block can call this whether or not the load got as far as releasing.
    auto release = [&] {
        if (lock != 0 && lock != -1)
            CloseMutexName(lock);
        lock = 0;
    };
    try {
        char ini[264] = {};
        char titleBuf[64] = {};
        if (com_getini(ini, titleBuf, 1) < 0)
            return StartOutcome::Ended;
        // The view covers the whole buffer and the cut ends it at the first NUL, so the text's
        // length never depends on a terminator beyond the array.
        std::string iniPath = StrCmn_CutNul(std::string_view(ini, sizeof ini));
        std::string title = StrCmn_CutNul(std::string_view(titleBuf, sizeof titleBuf));

        // The check works on a copy; NinMain_FormLoad gets the unchanged commandLine and runs the
        // same check again.
        std::string argument = commandLine;
        int16_t kind = Kankyou_CmdLineCheck(argument);

        // A missing key reads as "0", which is no absolute path, and so ends the start like a bad
        // one.
        std::string install = kv::profile::readString(iniPath, "KPCARD", "INSTALL", "0", 259);
        if (!Kankyou_IsRootedPath(install))
            return StartOutcome::Ended; // not installed: end without a word

        HWND found = FindWindowA(kNinMainClass, title.c_str());
        if (found == 0) {
            // The mutex is tried only when no window was found. A failure leaves lock at 0 and
            // sends this process down the second-start path.
            int32_t r = CreateMutexName(title.c_str());
            if (r != 0 && r != -1)
                lock = r;
        }

        if (lock != 0) {
            window = createMainWindow();
            bool stays = window && NinMain_FormLoad(*window, commandLine);
            // The name is held only while the main window loads. From here on a second start
            // recognises this instance by its window.
            release();
            if (!stays) {
                window.reset();
                return StartOutcome::Ended;
            }
            return StartOutcome::Running;
        }

        // A second start. Whatever happens here, the file of "-D" stays where it is unless the
        // running instance took it: only the instance that loaded a file deletes it.
        bool previous = kv::ipc::NamedMutex::isHeld(title);
        // No window and nobody holding the name: there is no instance to hand over to, and this
        // process has no lock to start with.
        if (found == 0 && !previous)
            return StartOutcome::Refused;
        if (found != 0)
            (void)kv::ipc::postMessage(found, WM_SYSCOMMAND, SC_RESTORE, 0);
        UINT msg = 0;
        WPARAM wParam = 0;
        switch (kind) {
        case kCmdOpen: msg = kMsgCmdLine; wParam = 0; break;
        case kCmdOpenDelete: msg = kMsgCmdLine; wParam = 1; break;
        case kCmdScan: msg = kMsgLaunch; wParam = 0; break;
        // Without a command, raising the found window is all there is to do and counts as handed
        // over. With no window, the other instance is still loading and cannot be raised.
        default: return found != 0 ? StartOutcome::HandedOver : StartOutcome::Refused;
        }
        if (found == 0)
            return StartOutcome::Refused;
        if (kind != kCmdScan && argument.empty())
            return StartOutcome::Refused;
        int32_t out1 = 0;
        int32_t out2 = 0;
        int32_t r = JMemSleepSendMessageStr(kHandOverMap, 0, 0, kHandOverBlock, argument.c_str(), &out1, found,
                                            msg, uint32_t(wParam), &out2);
        // The good answer depends on the command: 0 for a scan, 1 for a file. An answer of 0 to a
        // file command therefore means the file was not taken.
        bool accepted = kind == kCmdScan ? r == 0 : r == 1;
        if (!accepted)
            kv::log::info("kpcard", "the running instance did not take the command line (answer " +
                                        std::to_string(r) + ")");
        // A file the running instance refused (it is busy: a command, its exit) is not lost
        // without a word: the person learns it was not read and that it is still there.
        if (!accepted && kind != kCmdScan) {
            kv::ui::MessageRequest request;
            request.text = "実行中の名刺プログラムが処理中のため、次のファイルを読み込めませんでした。\r"
                           "ファイルはそのまま残っています。\r\r" + argument;
            request.caption = AppTitle.empty() ? title : AppTitle;
            request.flags = MB_OK | MB_ICONEXCLAMATION;
            (void)kv::ui::messageBox(request);
        }
        return accepted ? StartOutcome::HandedOver : StartOutcome::Refused;
    } catch (const std::exception& e) {
        // An exception that is not a RuntimeError keeps number 0 and so reaches the default
        // branch, which shows "Error 0".
        int number = 0;
        if (auto* rt = dynamic_cast<const kpcard::RuntimeError*>(&e))
            number = rt->number();
        switch (number) {
        case 364: // the window unloaded itself during its load: nothing to tell
            break;
        case kpcard::kErrOutOfMemory:
        case 48:
        case 49:
        case kpcard::kErrFileNotFound:
        case 453:
        case 322:
            // Memory, a missing part of the installation, a full disk: messages that say so.
            ErrMsg_VbError(int16_t(number), "Form_Load", 1);
            break;
        default:
            kv::ui::messageBox("Error " + std::to_string(number), AppTitle.empty() ? "CARD" : AppTitle, MB_OK);
            ErrMsg_Show(kMsgGeneral, int16_t(number), "Form_Load");
            break;
        }
        release();
        window.reset();
        return StartOutcome::Ended;
    }
}

bool NinMain_FormLoad(NinMainWindow& window, const std::string& commandLine)
{
    // This and the next refusal come before SubClass_Register, so they leave no registration
    // behind.
    if (EXE_Init() != 0) {
        ErrMsg_Show(1008, 1, "EXE_Init");
        return false;
    }
    if (FindWindowA(nullptr, kCardsafeTitle) != 0) {
        ErrMsg_Show(1011, 2, "Form_Load");
        return false;
    }
    if (!SubClass_Register(window))
        return false;
    window.mainWindowSet();
    ExtraMenu_Init(window);
    std::string argument = commandLine;
    int16_t kind = Kankyou_CmdLineCheck(argument);
    window.showWindow();
    // A failed database load does not close the window: kind -1 only suppresses the command-line
    // action below, and the function still returns true.
    if (!window.loadDatabase(kind))
        kind = -1;
    // Hand-overs that came while the window was loading are answered now, unhooked: the
    // sender keeps its file, as the instance could not take it then.
    if (kv::ipc::Window* endpoint = SubClass_Endpoint())
        endpoint->dispatch(0);
    SubClass_Hook(SubClass_Hwnd());
    // With a menu disabled or 9999 cards or more in the list, nothing in the switch runs, not even
    // the return to the last view mode.
    if (kind >= 0 && window.fileMenuEnabled() && window.scanMenuEnabled() && window.currentListCount() < 9999) {
        switch (kind) {
        case kCmdOpen:
        case kCmdOpenDelete:
            window.RunNinFunc(2, 2);
            window.doEvents();
            // Path and mode must be set before the post, since the message itself carries only
            // zeros. Posting lets this load finish before the file is opened.
            HandOverPath = argument;
            HandOverMode = kind;
            (void)kv::ipc::postMessage(SubClass_Hwnd(), kMsgOpenFile, 0, 0);
            break;
        case kCmdScan: window.startScan(); break;
        default: window.restoreViewMode(int16_t(CardCommon.LASTVIEWMODE)); break;
        }
    }
    return true;
}

void NinMain_FormUnload(NinMainWindow&)
{
    // EXE_End runs while the hook and endpoint still exist, and the unhook needs the handle from
    // SubClass_Hwnd, so unregistering comes last.
    EXE_End();
    SubClass_Unhook(SubClass_Hwnd());
    SubClass_Unregister();
}
