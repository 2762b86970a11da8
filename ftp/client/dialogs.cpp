/*
 * Builds the client's modal dialogs in code, placing controls at fixed positions and copying
 * values between them and the caller's data. The local dlg helpers create the controls; a run
 * function fills its form from the arguments, attaches handlers, blocks in showModal and then
 * reads the controls while the form still exists. Handlers share a local result variable by
 * reference: a button stores its code there and hides the form, and a 0 left behind stands for a
 * window closed without a button. The caller's data is written only after an accepting button. The
 * connection dialog also validates, and reopens until the input passes or the user gives up.
 */
#include "ftp/client/dialogs.h"

#include "platform/paths/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/services.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/forms/spinedit.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace qvftp {
namespace fm = kv::ui::forms;

namespace {

// The returned reference points to a control held by the form, so it must not be used after the
// form is destroyed. A null `in` is passed for controls that sit on no page panel.
template <class T>
T& dlgAdd(fm::Form& f, const std::string& name, fm::Control* in, int x, int y, int w, int h)
{
    T& c = f.add<T>(name, -1, in);
    c.move(x, y, w, h);
    return c;
}

// The height is fixed at 18, enough for one line. A caption that wraps needs setWordWrap and a
// second move with a greater height, as the notes in the options dialog do.
fm::Label& dlgLabel(fm::Form& f, const std::string& name, fm::Control* in, int x, int y, int w, const std::string& text)
{
    auto& l = dlgAdd<fm::Label>(f, name, in, x, y, w, 18);
    l.setCaption(text);
    return l;
}

// Any nonzero setting ticks the box, so a stored 5 becomes 1 here and is also written back as 1 on
// OK.
fm::CheckBox& dlgCheck(fm::Form& f, const std::string& name, fm::Control* in, int y, const std::string& text, int value)
{
    auto& c = dlgAdd<fm::CheckBox>(f, name, in, 12, y, 400, 20);
    c.setCaption(text);
    c.setValue(value ? 1 : 0);
    return c;
}

// OK and Cancel buttons ending the modal loop with their results.
void dlgButtons(fm::Form& f, int& result, const std::string& ok, const std::string& okText, const std::string& cancel,
                const std::string& cancelText, int y, int x)
{
    // The handlers below keep references to `f` and `result`, so both must be locals of the caller
    // that outlive its showModal call.
    auto& b1 = dlgAdd<fm::CommandButton>(f, ok, nullptr, x, y, 80, 26);
    b1.setCaption(okText);
    b1.setDefault(true);
    b1.on.click = [&f, &result](fm::Control&) {
        result = 1;
        f.hide();
    };
    auto& b2 = dlgAdd<fm::CommandButton>(f, cancel, nullptr, x + 90, y, 80, 26);
    b2.setCaption(cancelText);
    b2.setCancel(true);
    b2.on.click = [&f, &result](fm::Control&) {
        result = 2;
        f.hide();
    };
    // Closing the dialog by its close box is its cancel.
    f.on.unload = [&result](fm::Form&, int&) {
        // The unload may also come after a button has stored its code; only an untouched 0 is
        // turned into a cancel, so an OK stays 1.
        if (result == 0)
            result = 2;
    };
}

} // namespace

// Works on the controls alone until OK: `s` is read while the form is built and written in one
// block after the modal loop, which is why Cancel needs no undo. The form is rebuilt on each pass,
// and the loop ends as soon as the result is 1 or 2.
int runOptionsDialog(ClientSettings& s)
{
    int result = 0;
    do {
        fm::Form f("TFormSetting");
        f.setCaption("オプション設定");
        f.setFixedDialog(true);
        f.setClientSize(440, 300);
        auto& tabs = dlgAdd<fm::TabStrip>(f, "SetOption", nullptr, 6, 6, 428, 24);
        tabs.addTab("一般");
        tabs.addTab("接続");
        tabs.addTab("転送");
        // The page panels share one rectangle below the tab strip; showPage makes one of them
        // visible at a time.
        auto& general = dlgAdd<fm::Panel3D>(f, "GeneralSet", nullptr, 6, 30, 428, 220);
        auto& connect = dlgAdd<fm::Panel3D>(f, "ConnectSet", nullptr, 6, 30, 428, 220);
        auto& trans = dlgAdd<fm::Panel3D>(f, "TransSet", nullptr, 6, 30, 428, 220);

        dlgLabel(f, "LabelEmail", &general, 12, 12, 400, "メールアドレス(&M)");
        auto& email = dlgAdd<fm::TextBox>(f, "EditEmail", &general, 12, 32, 400, 22);
        email.setText(s.email);
        // The note goes on over a second line: it is longer than the field above it.
        auto& note = dlgLabel(f, "LabelEmailNote", &general, 12, 58, 400,
                              "ここで指定したメールアドレスはanonymous FTPサーバのパスワードとなります");
        note.setWordWrap(true);
        note.move(12, 58, 400, 38);
        auto& pos = dlgCheck(f, "CheckBoxPosition", &general, 100, "ウィンドウ位置／サイズを保存する(&W)", s.position);
        auto& down = dlgCheck(f, "CheckBoxDownLoad", &general, 126, "ダウンロード時に上書き確認ダイアログを表示する(&D)", s.msgDLoad);
        auto& up = dlgCheck(f, "CheckBoxUpLoad", &general, 152, "アップロード時に上書き確認ダイアログを表示する(&P)", s.msgULoad);

        auto& autoBox = dlgCheck(f, "CheckBoxAuto", &connect, 12, "起動時に自動接続する（次回より有効）(&A)", s.autoConnect);
        auto& timeOut = dlgCheck(f, "CheckBoxTimeOut", &connect, 40, "タイムアウトによる自動切断を防止する", s.timeOut);
        auto& spin = dlgAdd<fm::SpinEdit>(f, "SpinEditTimer", &connect, 32, 66, 80, 22);
        // The interval is in seconds, from one minute to one hour. Four characters are enough for
        // the largest value, 3600.
        spin.setRange(60, 3600);
        spin.setIncrement(10);
        spin.setMaxLength(4);
        spin.setValue(s.timer);
        // Sets the starting state by hand, because the click handler below runs only once the user
        // touches the box.
        spin.setEnabled(s.timeOut != 0);
        dlgLabel(f, "LabelTimer", &connect, 118, 68, 80, "秒間隔");
        auto& mem = dlgCheck(f, "CheckBoxDialog", &connect, 100,
                             "KelvaraImage，KelvaraMailからの起動時に格納フォルダを記憶する(&M)", s.memDialog);
        // The interval is only editable while keep-alive is on.
        timeOut.on.click = [&spin](fm::Control& c) { spin.setEnabled(static_cast<fm::CheckBox&>(c).value() != 0); };

        dlgLabel(f, "LabelAscii", &trans, 12, 12, 400, "自動判別時に必ずASCIIモードで転送するファイル(&F)");
        auto& ascii = dlgAdd<fm::TextBox>(f, "EditAsciiMode", &trans, 12, 32, 400, 22);
        ascii.setText(s.asciiSend);
        // ASCII only ever carries text: an upload looks at the file's bytes, a download can only
        // go by the name, so it is binary unless the name is one listed above.
        auto& textOnly = dlgLabel(f, "LabelAsciiTextOnly", &trans, 12, 62, 400,
                                  "アップロードでは、テキストでないファイルは設定にかかわらずバイナリで転送します。"
                                  "ダウンロードでは、上に指定したファイル以外はバイナリで転送します。");
        textOnly.setWordWrap(true);
        textOnly.move(12, 62, 400, 54);

        // The order must match the addTab calls above and pageTopics below, since the tab index
        // selects from all of them.
        fm::Panel3D* pages[3] = {&general, &connect, &trans};
        // The array is captured by value, so the copy of this lambda inside the tab handler
        // carries its own page pointers. The OK button does not exist yet at this point and is
        // therefore looked up by name at the time of the call; showPage must not be called for
        // page 1 before dlgButtons has run.
        auto showPage = [pages, &email, &ascii, &f](int i) {
            for (int p = 0; p < 3; ++p)
                pages[p]->setVisible(p == i);
            if (i == 0)
                email.setFocus();
            else if (i == 1)
                f.get<fm::CommandButton>("ButtonSetOK").setFocus();
            else
                ascii.setFocus();
        };
        dlgButtons(f, result, "ButtonSetOK", "ＯＫ", "ButtonSetCan", "ｷｬﾝｾﾙ", 262, 160);
        auto& help = dlgAdd<fm::CommandButton>(f, "ButtonHelp", nullptr, 340, 262, 80, 26);
        help.setCaption("ヘルプ");
        // Each page has its own topic.
        help.on.click = [&tabs](fm::Control&) {
            const DWORD pageTopics[] = {8, 8100, 8201};
            // The clamp keeps the index inside pageTopics whatever the tab strip reports: -1 for
            // no selection would give page 0.
            const int page = std::clamp(tabs.selectedTab(), 0, 2);
            kv::ui::showHelp(clientHelpFile(), HELP_CONTEXT, pageTopics[page]);
        };
        tabs.on.click = [&tabs, showPage](fm::Control&) { showPage(tabs.selectedTab()); };
        showPage(0);

        result = 0;
        f.showModal();
        // The form is only hidden at this point, so its controls can still be read; they go at the
        // end of the loop body.
        if (result == 1) {
            s.email = email.text();
            s.position = pos.value() ? 1 : 0;
            s.msgDLoad = down.value() ? 1 : 0;
            s.msgULoad = up.value() ? 1 : 0;
            s.autoConnect = autoBox.value() ? 1 : 0;
            s.timeOut = timeOut.value() ? 1 : 0;
            // The interval is stored even when keep-alive is off, so it is there again when the
            // user turns it back on.
            s.timer = spin.value();
            s.memDialog = mem.value() ? 1 : 0;
            s.asciiSend = ascii.text();
        }
    } while (result != 1 && result != 2);
    return result;
}

// Joins the path anew on each call and does not check that the file exists.
std::string clientHelpFile() { return (kv::paths::programDir() / "Qv_Ftp.hlp").string(); }

// Each pass builds a new form from `input`, so a failed check reopens with the typed values simply
// because they were stored there first. `lines` and `editedIndex` are only handed on to
// checkInput.
int runConnectDialog(ConnectInput& input, const std::string& email, const std::vector<std::string>& lines,
                     std::size_t editedIndex, const std::function<void(int)>& timeDifference)
{
    // Name of the control that gets the focus on the next pass; a failed check replaces it with
    // the field it complains about.
    std::string focus = "EditHost";
    while (true) {
        int result = 0;
        fm::Form f("TConnectForm");
        f.setCaption("接続情報設定(フル機能モード)");
        f.setFixedDialog(true);
        f.setClientSize(420, 356);
        // Running top of the next row. The edit lambda moves it on by 28 and the other rows do so
        // by hand, so the order of the statements is the layout: host at 10, address at 38, folder
        // at 66, user at 94, the anonymous box at 122, password at 148.
        int y = 10;
        auto edit = [&](const char* name, const char* label, const std::string& value) -> fm::TextBox& {
            dlgLabel(f, std::string(name) + "Label", nullptr, 12, y + 2, 150, label);
            auto& e = dlgAdd<fm::TextBox>(f, name, nullptr, 160, y, 240, 22);
            e.setText(value);
            y += 28;
            return e;
        };
        auto& host = edit("EditHost", "ホスト名称(&S)", input.name);
        auto& address = edit("RemoteHostEdit", "ホストアドレス(&R)", input.address);
        auto& folder = edit("RemoteDirEdit", "初期フォルダ(&D)", input.folder);
        auto& user = edit("UserNameEdit", "ユーザ名(&U)", input.user);
        auto& anonymous = dlgAdd<fm::CheckBox>(f, "CheckBoxAnonymous", nullptr, 160, y, 200, 20);
        anonymous.setCaption("anonymous");
        // Set before the click handler is attached further down, so showing a saved entry cannot
        // overwrite its user name and password.
        anonymous.setValue(input.anonymous ? 1 : 0);
        y += 26;
        auto& password = edit("PasswordEdit", "パスワード(&P)", input.password);
        password.setPasswordMode(true);
        auto& port = edit("RemotePortEdit", "ポート番号(&N)", input.port);
        port.setMaxLength(5);
        auto& download = edit("DownLoadPathEdit", "ﾀﾞｳﾝﾛｰﾄﾞﾌｫﾙﾀﾞ(&W)", input.download);
        // Narrowed to make room for the browse button: the field ends at 160 + 176 = 336 and the
        // button starts at 340. The row has already been counted in y, hence the y - 28 for the
        // button.
        download.setWidth(176);
        auto& reference = dlgAdd<fm::CommandButton>(f, "ButtonReference", nullptr, 340, y - 28, 60, 22);
        reference.setCaption("参照");
        reference.on.click = [&download](fm::Control&) {
            kv::ui::FolderRequest request;
            request.title = "ダウンロードするフォルダを選択します。";
            std::error_code ec;
            // The overload with an error code returns false instead of throwing for a path that
            // cannot be examined; the folder dialog then opens without a starting folder.
            if (!download.text().empty() && std::filesystem::is_directory(download.text(), ec))
                request.initialDir = download.text();
            const kv::ui::FolderResult picked = kv::ui::showFolderDialog(request);
            if (picked.accepted && !picked.path.empty())
                download.setText(picked.path);
        };
        dlgLabel(f, "TimezoneLabel", nullptr, 12, y + 2, 150, "時差設定(&T)");
        auto& zone = dlgAdd<fm::ComboBox>(f, "TimezoneBox", nullptr, 160, y, 120, 22);
        // The list index is the offset in hours plus 23: index 0 reads -23:00, 23 means no
        // difference, 32 reads +09:00 and 46 reads +23:00. The format's width of 3 includes the
        // sign, which gives two digits for each hour.
        for (int i = 0; i <= 46; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "%+03d:00", i - 23);
            zone.addItem(i == 23 ? std::string("時差なし") : std::string(text));
        }
        // A stored index outside 0 to 46 falls back to 23, the entry for no difference.
        zone.setListIndex(input.timeIndex >= 0 && input.timeIndex <= 46 ? input.timeIndex : 23);
        y += 28;
        auto& httpd = edit("HttpdHostEdit", "HTTPDﾎｽﾄ名(&H)", input.httpd);
        auto& tls = dlgAdd<fm::CheckBox>(f, "CheckBoxTls", nullptr, 160, y, 250, 20);
        tls.setCaption("暗号化（TLS）接続を必須にする(&L)");
        tls.setValue(input.requireTls ? 1 : 0);
        y += 26;

        // Ticking anonymous fills the anonymous log-in; clearing it empties both fields.
        anonymous.on.click = [&](fm::Control& c) {
            const bool on = static_cast<fm::CheckBox&>(c).value() != 0;
            // Both fields are overwritten on each click; a user name typed before ticking the box
            // does not come back when it is cleared.
            user.setText(on ? "anonymous" : "");
            password.setText(on ? email : "");
        };
        zone.on.click = [&](fm::Control&) {
            // Passes the list index (0 to 46), not the hours, and does so before the user has
            // accepted or cancelled the dialog.
            if (timeDifference)
                timeDifference(zone.listIndex());
        };
        auto button = [&](const char* name, const char* caption, int x, int code) -> fm::CommandButton& {
            auto& b = dlgAdd<fm::CommandButton>(f, name, nullptr, x, y + 8, 80, 26);
            b.setCaption(caption);
            // `code` is captured by value because it is a parameter of the enclosing lambda and is
            // gone once the button has been made; `f` and `result` live until the end of the pass.
            b.on.click = [&f, &result, code](fm::Control&) {
                result = code;
                f.hide();
            };
            return b;
        };
        button("ConBtn", "接続", 12, 1).setDefault(true);
        button("ButtonChange", "保存", 100, 6);
        button("CancelBtn", "ｷｬﾝｾﾙ", 188, 2);
        auto& helpButton = dlgAdd<fm::CommandButton>(f, "HelpBtn", nullptr, 276, y + 8, 80, 26);
        helpButton.setCaption("ヘルプ");
        helpButton.on.click = [](fm::Control&) { kv::ui::showHelp(clientHelpFile(), HELP_CONTEXT, 6); };
        // An unknown control name must not leave the dialog without a focus, so the host field
        // takes it.
        if (auto* c = f.find(focus))
            c->setFocus();
        else
            host.setFocus();

        f.showModal();
        // This form has no unload handler, so its close box leaves 0, which counts as a cancel
        // here. `input` then still holds what an earlier pass stored before its check failed.
        if (result != 1 && result != 6)
            return 2;
        // What was typed is kept whatever the check says: a new dialog shows it again.
        input.name = host.text();
        input.address = address.text();
        input.folder = folder.text();
        input.user = user.text();
        input.password = password.text();
        input.port = port.text();
        input.download = download.text();
        input.httpd = httpd.text();
        input.timeIndex = zone.listIndex();
        input.anonymous = anonymous.value() != 0;
        input.requireTls = tls.value() != 0;
        const InputCheck check = checkInput(input, lines, editedIndex);
        if (check.ok)
            return result;
        kv::ui::messageBox(check.message, "情報", MB_OK | MB_ICONINFORMATION);
        focus = check.focus;
    }
}

// Returns 1 however it is closed, so callers learn nothing from the result.
int runVersionDialog()
{
    int result = 0;
    fm::Form f("TVerInfoForm");
    f.setCaption("バージョン情報");
    f.setFixedDialog(true);
    f.setClientSize(320, 150);
    auto& name = dlgLabel(f, "ProductName", nullptr, 20, 16, 280, "Kelvara Pro FTP");
    name.setFont("", 12, true);
    dlgLabel(f, "Version", nullptr, 20, 44, 280, "Version 5.5 L34");
    dlgLabel(f, "Copyright", nullptr, 20, 70, 280, "Copyright (C) Ostrel. All rights reserved.");
    auto& ok = dlgAdd<fm::CommandButton>(f, "ButtonSetOK", nullptr, 120, 110, 80, 26);
    ok.setCaption("ＯＫ");
    ok.setDefault(true);
    ok.on.click = [&f, &result](fm::Control&) {
        result = 1;
        f.hide();
    };
    f.showModal();
    return result == 0 ? 1 : result; // closing the window is its cancel, also result 1
}

// `name` supplies the starting text and is replaced only on OK. The typed text is not checked
// here, so an empty name also comes back with 1.
int runNewFolderDialog(std::string& name)
{
    int result = 0;
    fm::Form f("TNewFolderMake");
    f.setCaption("新しいフォルダ");
    f.setFixedDialog(true);
    f.setClientSize(300, 100);
    dlgLabel(f, "Label1", nullptr, 12, 14, 80, "フォルダ名");
    auto& edit = dlgAdd<fm::TextBox>(f, "FolderName", nullptr, 90, 12, 196, 22);
    edit.setText(name);
    dlgButtons(f, result, "Button1", "OK", "Button2", "ｷｬﾝｾﾙ", 60, 100);
    // Enter in the name presses the default button, as in every dialog.
    edit.on.keyDown = [&f](fm::Control&, int& key, int shift) {
        // 13 is the Enter key. Setting key to 0 marks it as used, so the text box does not handle
        // it as well; with Shift, Ctrl or Alt down the key passes through.
        if (key == 13 && shift == 0) {
            key = 0;
            f.get<fm::CommandButton>("Button1").fireClick();
        }
    };
    edit.setFocus();
    f.showModal();
    if (result == 1)
        name = edit.text();
    return result == 1 ? 1 : 2;
}

} // namespace qvftp
