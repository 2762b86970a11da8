/*
 * Decides whether this process may become the running launcher, returning at the first obstacle.
 * Those early returns leave r.mutex empty, and a mutex already created is destroyed with the local
 * variable. On success it moves to the caller, who must keep it while the launcher runs.
 */
#include "launcher/startup.h"

namespace klaunchz {

StartCheck checkStart(const LaunchIni& ini)
{
    StartCheck r;
    if (kv::ipc::findWindow(std::string_view("OxBarw"), std::string_view("OsBarw"))) {
        r.outcome = StartOutcome::OtherLauncher;
        r.message = ini.launchCaption + "を起動する場合には、Tavrinランチの常駐を解除してから再度起動してください。";
        return r;
    }
    auto mutex = kv::ipc::NamedMutex::create(kMutexName);
    if (!mutex) {
        r.outcome = StartOutcome::NoMutex;
        return r;
    }
    // Creation can succeed without ownership, so held() is tested separately.
    if (!mutex->held()) {
        r.outcome = StartOutcome::SecondCopy;
        if (const HWND bar = kv::ipc::findWindow(std::nullopt, std::string_view(kBarTitle)))
            (void)kv::ipc::postMessage(bar, kMsgShowBar, 0, 0);
        return r;
    }
    if (kv::ipc::findWindow(std::nullopt, std::string_view(ini.envCaption))) {
        r.outcome = StartOutcome::ToolOpen;
        r.message = ini.envCaption + "を終了してから\n再起動してください。";
        return r;
    }
    r.mutex = std::move(*mutex);
    return r;
}

} // namespace klaunchz
