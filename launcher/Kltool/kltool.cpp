/*
 * Builds a modal form from the settings read through the settings library and writes them back
 * only when OK accepts the input. The rows are laid out downwards with a running y that the helper
 * lambdas share. The click handlers hold references to the controls and to the settings, so they
 * are usable only while runKltool runs. OK and Cancel both end the modal run by hiding the form,
 * and the stored flag tells the caller which of them closed it.
 */
#include "launcher/Kltool/kltool.h"

#include "companions/Q7RMTTWN/q7rmttwn.h"
#include "platform/ipc/ipc.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/msgbox.h"

#include <filesystem>

namespace kltool {

namespace {

using namespace kv::ui::forms;

struct ScanApp {
    // Goes into ScanAppSelect. The values have gaps (5, 10, 12), so a list index cannot stand for
    // one and each item carries its value as item data.
    int value;
    const char* caption;
};
constexpr ScanApp kScanApps[] = {
    {0, "(なし)"}, {1, "名刺管理"}, {2, "活字認識"}, {3, "ファイル管理"}, {4, "コピー"},
    {5, "ＦＡＸ送信"}, {10, "画像編集"}, {12, "画像表示"},
};

} // namespace

bool runKltool(const klaunchz::SettingsLibrary& lib, const klaunchz::LaunchIni& ini)
{
    const std::string key = klaunchz::settingsKey(lib);
    // Filled once here and written back whole by OK, so a field the form does not show keeps the
    // value that was read.
    klaunchz::Settings s;
    klaunchz::readSettings(lib, key, s);
    // Found by its title while it is open.
    auto marker = kv::ipc::Window::create("TKltool", ini.envCaption, [](const kv::ipc::Message&) { return LRESULT(0); });

    Form f(kFormName);
    f.setCaption(ini.envCaption);
    f.setFixedDialog(true);
    f.setClientSize(420, 300);
    int y = 12;
    // Uses y as it stands at the call, so y must be moved on first; the 4 pixels lower the caption
    // towards the middle of the 24-pixel box beside it.
    auto label = [&](const char* name, const char* caption) {
        auto& l = f.add<Label>(name);
        l.setCaption(caption);
        l.move(12, y + 4, 130, 20);
    };
    label("lblScanApp", "スキャンアプリ");
    auto& scanApp = f.add<ComboBox>("cmbScanApp");
    scanApp.move(150, y, 256, 24);
    // A stored 12 selects the eighth entry, index 7; a negative stored value selects the entry for
    // 0.
    for (const ScanApp& a : kScanApps) {
        scanApp.addItem(a.caption);
        scanApp.setItemData(scanApp.listCount() - 1, a.value);
        if (a.value == (s.ScanAppSelect < 0 ? 0 : s.ScanAppSelect))
            scanApp.setListIndex(scanApp.listCount() - 1);
    }
    // A stored value that is not in the table, such as 7, falls back to the first entry, and OK
    // then stores 0.
    if (scanApp.listIndex() < 0)
        scanApp.setListIndex(0);
    // Steps y by 32 before placing its row, so the first box stands at 44 and the fourth at 140.
    auto text = [&](const char* labelName, const char* caption, const char* name, const std::string& value) -> TextBox& {
        y += 32;
        label(labelName, caption);
        auto& t = f.add<TextBox>(name);
        t.move(150, y, 256, 24);
        t.setText(value);
        return t;
    };
    auto& user = text("lblUser", "ユーザ指定アプリ", "txtUser", s.USER);
    // The user's program chosen from the disk rather than typed.
    user.move(150, y, 220, 24);
    auto& browse = f.add<CommandButton>("cmdUserBrowse");
    browse.setCaption("...");
    browse.move(374, y, 32, 24);
    // The dialog opens at the program named in the box, or without a start folder when the box is
    // empty. A cancelled dialog leaves the text alone.
    browse.on.click = [&](Control&) {
        kv::ui::FileDialogRequest r;
        r.title = "ユーザ指定アプリの選択";
        r.filter = "すべてのファイル (*)|*";
        r.fileMustExist = true;
        const std::filesystem::path current = user.text();
        if (!user.text().empty()) {
            r.initDir = current.parent_path().string();
            r.fileName = current.filename().string();
        }
        const auto chosen = kv::ui::showFileDialog(r);
        if (chosen.accepted && !chosen.path().empty())
            user.setText(chosen.path());
    };
    auto& userCmd = text("lblUserCmd", "パラメータ", "txtUserCmd", s.USERCMD);
    auto& wav = text("lblWav", "サウンド", "txtWav", s.S_WAV);
    auto& interval = text("lblInterval", "ボタン監視間隔(ms)", "txtInterval", std::to_string(s.TimeInterval));
    y += 34;
    auto& drvcheck = f.add<CheckBox>("chkDrvcheck");
    drvcheck.setCaption("スキャナのボタンを監視する");
    drvcheck.move(12, y, 250, 22);
    drvcheck.setValue(s.DrvcheckOn ? 1 : 0);
    y += 26;
    auto& checkStop = f.add<CheckBox>("chkCheckStop");
    checkStop.setCaption("メニューに一時停止を表示する");
    checkStop.move(12, y, 250, 22);
    checkStop.setValue(s.CheckStop ? 1 : 0);

    auto& scanner = f.add<CommandButton>("cmdScanner");
    scanner.setCaption("スキャナの選択...");
    scanner.move(12, 262, 140, 28);
    scanner.on.click = [&](Control&) {
        // The chooser has nothing to list without a scanner: the person is told, not left waiting.
        if (TwSelect(0, kTwSelectChooseDefault, ini.launchCaption.c_str(), 0) == kTwSelectFailed)
            kv::ui::messageBox(kNoScanner, f.caption(), MB_OK | MB_ICONINFORMATION);
    };
    auto& ok = f.add<CommandButton>("cmdOK");
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.move(230, 262, 84, 28);
    auto& cancel = f.add<CommandButton>("cmdCancel");
    cancel.setCaption("キャンセル");
    cancel.move(322, 262, 84, 28);

    bool stored = false;
    ok.on.click = [&](Control&) {
        char* end = nullptr;
        // "soon" stops at its first character and "25x" at the x, so *end refuses both. Empty text
        // needs its own test, since there end already points at the terminator.
        const long ms = std::strtol(interval.text().c_str(), &end, 10);
        if (interval.text().empty() || *end != '\0' || ms < 0 || ms > 65535)
            return; // stays open on an interval that is no number of milliseconds
        // Reached only after the interval has passed, so a refused OK changes no setting.
        s.TimeInterval = uint32_t(ms);
        // With nothing selected the index is negative; the first entry is taken then.
        s.ScanAppSelect = int32_t(scanApp.itemData(std::max(scanApp.listIndex(), 0)));
        s.USER = user.text();
        s.USERCMD = userCmd.text();
        s.S_WAV = wav.text();
        s.DrvcheckOn = drvcheck.value() ? 1 : 0;
        s.CheckStop = checkStop.value() ? 1 : 0;
        s.IniTrue = 1;
        klaunchz::writeSettings(lib, key, s);
        stored = true;
        f.hide();
    };
    cancel.on.click = [&](Control&) { f.hide(); };
    f.showModal();
    f.unload();
    return stored;
}

} // namespace kltool
