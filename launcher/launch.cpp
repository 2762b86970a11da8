/*
 * Turns application codes into calls on the launch library and failures into messages on the host.
 * launchScanApp maps the setting to a code and hands it to launchApp, which hides the launcher,
 * checks the install and then starts the program. The loaded module is kept in one static handle,
 * so a new bind or an unbind ends the life of the entries handed out before.
 */
#include "launcher/launch.h"

#include "platform/com/module.h"

namespace klaunchz {

namespace {

// Code and install bit are the same number except in the last two rows, where 64 is checked with
// 8192 and 128 with 2048.
constexpr AppEntry kApps[] = {
    {1, 1, "ファイリングアプリがインストールされていません。\n\nKelvara Pro Managerをインストールしてから実行してください。"},
    {2, 2, "名刺管理アプリがインストールされていません。\n\nKelvara Pro CARDをインストールしてから実行してください。"},
    {4, 4, "活字認識アプリがインストールされていません。\n\nKelvara Pro OCRをインストールしてから実行してください。"},
    {8, 8, "ＦＡＸアプリがインストールされていません。\n\nKelvara Pro FAXをインストールしてから実行してください。"},
    {16, 16, "ＣＯＰＹアプリがインストールされていません。\n\nKelvara Pro COPYをインストールしてから実行してください。"},
    {64, 8192, "イメージアプリがインストールされていません。\n\nKelvara Pro Imageをインストールしてから実行してください。"},
    {128, 2048,
     "画像処理アプリがインストールされていません。\n\nKelvara Pro DarezIrovadをインストールしてから実行してください。"},
};

HMODULE& boundModule()
{
    static HMODULE module = 0;
    return module;
}

} // namespace

std::optional<LaunchLibrary> bindLaunchLibrary(const char* fileName)
{
    unbindLaunchLibrary();
    const HMODULE module = LoadLibraryA(fileName);
    if (!module)
        return std::nullopt;
    LaunchLibrary lib;
    lib.instCheck = reinterpret_cast<int32_t (*)(int32_t)>(GetProcAddress(module, "imfl_inst_check"));
    lib.launch = reinterpret_cast<int32_t (*)(int32_t)>(GetProcAddress(module, "imfl_launch"));
    if (!lib.bound()) {
        FreeLibrary(module);
        return std::nullopt;
    }
    boundModule() = module;
    return lib;
}

void unbindLaunchLibrary()
{
    if (boundModule())
        FreeLibrary(boundModule());
    // Zeroed so that a second unbind, or the one at the start of the next bind, does not free the
    // module again.
    boundModule() = 0;
}

std::optional<AppEntry> appOf(int32_t code)
{
    for (const AppEntry& a : kApps)
        if (a.code == code)
            return a;
    return std::nullopt;
}

// The setting's numbers are not application codes: 3 gives 1, 4 gives 16, and 12 gives 64. Values
// such as 0 or 6 give nullopt.
std::optional<int32_t> scanAppOf(int32_t scanAppSelect)
{
    switch (scanAppSelect) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 1;
    case 4: return 16;
    case 5: return 8;
    case 10: return 128;
    case 12: return 64;
    default: return std::nullopt;
    }
}

std::string launchErrorText(int32_t result)
{
    switch (result) {
    case -1: return "Q7RMLNCH.DLL:ﾒﾓﾘ不足";
    case -2: return "Q7RMLNCH.DLL:ﾚｼﾞｽﾄﾘ情報異常";
    case -3: return "Q7RMLNCH.DLL:ﾗｳﾝﾁｬ起動不可能状態";
    case -4: return "Q7RMLNCH.DLL:未ｻﾎﾟｰﾄor引数異常";
    case -5: return "Q7RMLNCH.DLL:INIﾌｧｲﾙ存在せず";
    case -7: return "Q7RMLNCH.DLL:ﾃﾞｨｽｸ容量不足";
    case -9: return "Q7RMLNCH.DLL:その他のｴﾗｰ";
    // Results without a text of their own show their number, so -6 ends in "(-6)".
    default: return "Q7RMLNCH.DLL:その他のｴﾗｰ(" + std::to_string(result) + ")";
    }
}

bool launchApp(const LaunchLibrary& library, LaunchHost& host, int32_t code, uint32_t flags)
{
    // A launch always leaves the launcher in the tray, before anything is asked.
    host.hideForLaunch();
    const auto app = appOf(code);
    // An unknown code or an unbound library ends here without a message, with the bar already
    // hidden.
    if (!app || !library.bound())
        return false;
    if (library.instCheck(app->installBit) == 0) {
        host.showInfo(app->notInstalled);
        return false;
    }
    // Joined as unsigned to keep the top bit: code 16 with kScanEventFlag is 0x80000010, a
    // negative int32_t.
    const int32_t result = library.launch(int32_t(uint32_t(code) | flags));
    if (result == 0)
        return true;
    host.showInfo(launchErrorText(result));
    return false;
}

bool launchScanApp(const LaunchLibrary& library, LaunchHost& host, int32_t scanAppSelect)
{
    const auto code = scanAppOf(scanAppSelect);
    if (!code) {
        host.showInfo(kNoScanAppText);
        return false;
    }
    // The launch's result is not passed on; launchApp has shown its own message if the start
    // failed.
    launchApp(library, host, *code, kScanEventFlag);
    return true;
}

} // namespace klaunchz
