/*
 * Lets the user pick the linked program and decide whether to run it at once. formLoad copies the
 * settings, modelClick lets the format dialog change that copy, and AppExit checks the typed path
 * and writes the copy back to CardApp. AppSetResult works in both directions: while the dialog is
 * open it tells which window asked, and a closing button overwrites it with the answer, so an
 * opener has to set it again before FrmApp_ShowModal.
 */
#include "card/output/frmapp.h"

#include "card/frame/cmndlg.h"
#include "card/frame/errmsg.h"
#include "card/frame/formutil.h"
#include "card/frame/rterror.h"
#include "card/frame/strcmn.h"
#include "card/mainwindow/entries.h"
#include "card/output/frmmodel.h"
#include "card/output/mdlapp.h"
#include "card/search/condform.h"

#include <utility>

using namespace kv::ui::forms;

namespace {

constexpr int kAppHelp = 48150;
constexpr int kAppBrowseHelp = 46240;
Form* g_appMain = nullptr;
Form* g_appList = nullptr;

// The window whose AppSetResult code opened the dialog. The main window is the program's own
// main window unless a caller named another.
Form* openerForm()
{
    if (AppSetResult == 0)
        return g_appMain ? g_appMain : Ken_MainForm();
    return AppSetResult == 1 ? g_appList : nullptr;
}

} // namespace

// The pointers are not owned, so a window registered here has to take itself out before it is
// destroyed. A null main window makes openerForm fall back on Ken_MainForm.
void FrmApp_SetOpeners(Form* mainWindow, Form* outputList)
{
    g_appMain = mainWindow;
    g_appList = outputList;
}

FrmApp_Main::FrmApp_Main() : Form("frmApp_Main")
{
    setCaption("連携機能設定");
    setFixedDialog(true);
    setClientSize(480, 120);
    place<Label>("lblApp", -1, nullptr, 8, 12, 150, 20).setCaption("連携ｱﾌﾟﾘｹｰｼｮﾝ(&A)　");
    TextBox& app = place<TextBox>("txtApp", -1, nullptr, 8, 34, 370, 22);
    app.setMaxLength(255);
    app.on.change = [this](Control&) { appChanged(); };
    struct Button {
        const char* name;
        const char* caption;
        int x, y;
    };
    const Button buttons[] = {
        {"cmdApp", "参照(&B)...", 384, 34},     {"cmdModel", "出力ﾌｧｲﾙ形式(&T)...", 8, 80},
        {"cmdExec", "連携実行(&R)", 134, 80},   {"cmdOK", "OK", 240, 80},
        {"cmdCancel", "ｷｬﾝｾﾙ", 318, 80},        {"cmdHelp", "ﾍﾙﾌﾟ(&H)", 396, 80},
    };
    for (const Button& b : buttons)
        place<CommandButton>(b.name, -1, nullptr, b.x, b.y, b.x == 8 ? 120 : 76, 26).setCaption(b.caption);
    get<CommandButton>("cmdExec").setEnabled(false);
    get<CommandButton>("cmdOK").setDefault(true);
    get<CommandButton>("cmdApp").on.click = [this](Control&) { browseClick(); };
    get<CommandButton>("cmdModel").on.click = [this](Control&) { modelClick(); };
    get<CommandButton>("cmdOK").on.click = [this](Control&) { AppExit(0); };
    get<CommandButton>("cmdExec").on.click = [this](Control&) { AppExit(-1); };
    // ｷｬﾝｾﾙ is the dialog's cancel button: Esc presses it.
    get<CommandButton>("cmdCancel").setCancel(true);
    // m_copy is not committed, so a typed path and format changes made through modelClick are both
    // dropped.
    get<CommandButton>("cmdCancel").on.click = [this](Control&) {
        AppSetResult = 0;
        unload();
    };
    CommandButton& help = get<CommandButton>("cmdHelp");
    help.on.click = [](Control&) { Ken_ShowHelp(kAppHelp); };
    setKeyPreview(true);
    on.keyDown = [&help](Form&, int& key, int shift) {
        if (key == kpcard::kKeyF1 && shift == 0) {
            key = 0;
            help.fireClick();
        }
    };
    on.load = [this](Form&) { formLoad(); };
}

// Follows the run item of the opening window: where that item is disabled, typing a path must not
// offer the run either. A missing opener or item counts as enabled.
bool FrmApp_Main::openerExecEnabled() const
{
    Form* opener = openerForm();
    if (AppSetResult != 0 && AppSetResult != 1)
        return get<CommandButton>("cmdExec").enabled();   // other values leave it as it is
    const Menu* item = opener ? opener->findAs<Menu>(AppSetResult == 0 ? "mnuNin_F_AppExec" : "mnuLst_F_AppExec") : nullptr;
    return item ? item->enabled() : true;
}

void FrmApp_Main::formLoad()
{
    m_copy = CardApp;
    CommandButton& exec = get<CommandButton>("cmdExec");
    if (!m_copy.APPNAME.empty()) {
        get<TextBox>("txtApp").setText(m_copy.APPNAME);
        exec.setEnabled(openerExecEnabled());
    } else {
        exec.setEnabled(false);
    }
    // 300 twips are 20 pixels at 96 dpi (15 twips a pixel). Without an opener the dialog's
    // position is left alone.
    if (Form* opener = openerForm())
        moveTwips(opener->leftTwips() + 300, opener->topTwips() + 300);
}

void FrmApp_Main::appChanged()
{
    const bool blank = StrCmn_TrimNulTab(get<TextBox>("txtApp").text()).empty();
    get<CommandButton>("cmdExec").setEnabled(!blank && openerExecEnabled());
}

void FrmApp_Main::browseClick()
{
    try {
        // Reset first so that nothing of an earlier dialog, Result included, carries over. The
        // chosen path goes into the box, and CardApp gets it in AppExit after the path check.
        CmnDlgRequest = CmnDlgRecord{};
        CmnDlgRequest.Mode = 0;
        CmnDlgRequest.CallerTop = topTwips();
        CmnDlgRequest.CallerLeft = leftTwips();
        // A program here is any executable file: no extension to filter on.
        CmnDlgRequest.Filter = "ﾌﾟﾛｸﾞﾗﾑ (*)|*";
        CmnDlgRequest.FileName = "*";
        CmnDlgRequest.DialogTitle = "連携するｱﾌﾟﾘｹｰｼｮﾝを選択";
        CmnDlgRequest.Flags = 6164;
        CmnDlgRequest.FilterIndex = 1;
        CmnDlgRequest.HelpCommand = 1;
        CmnDlgRequest.HelpContext = kAppBrowseHelp;
        CmnDlg_ShowModal();
        if (CmnDlgRequest.Result == -1)
            get<TextBox>("txtApp").setText(CmnDlgRequest.FileName);
    } catch (const kpcard::RuntimeError& e) {
        if (e.number() != kErrDialogCancel)
            ErrMsg_Show(9999, int16_t(e.number()), "cmdApp_Click");
    } catch (const std::exception&) {
        ErrMsg_Show(9999, int16_t(kpcard::kErrInvalidCall), "cmdApp_Click");
    }
}

void FrmApp_Main::modelClick()
{
    // The format dialog edits this dialog's copy: CardApp is as before afterwards.
    std::swap(m_copy, CardApp);
    ModelCaller = 2;
    FrmModel_SetOpeners(nullptr, this);
    {
        FrmModel_Main model;
        model.showModal();
    }
    // The dialog object is gone by now, so m_copy takes back its finished changes and CardApp the
    // settings in force before.
    std::swap(m_copy, CardApp);
}

// flag becomes AppSetResult on the two paths that commit. An empty box is a valid answer: it
// clears APPNAME without a path check. After -1 or -2 the dialog stays open with the focus in the
// box; -3 and other nonzero codes close it and drop the format changes as well.
void FrmApp_Main::AppExit(int16_t flag)
{
    std::string text = StrCmn_TrimNulTab(get<TextBox>("txtApp").text());
    if (text.empty()) {
        m_copy.APPNAME.clear();
        CardApp = m_copy;
        AppSetResult = flag;
        unload();
        return;
    }
    const int16_t answer = CheckAppPath(text);
    switch (answer) {
    case 0:
        m_copy.APPNAME = text;
        CardApp = m_copy;
        AppSetResult = flag;
        unload();
        return;
    case -1:
    case -2:
        ErrMsg_Show(answer == -1 ? 6001 : 6002, answer, "AppExit");
        get<TextBox>("txtApp").setFocus();
        return;
    case -3:
        ErrMsg_Show(1001, answer, "AppExit");
        unload();
        return;
    default:
        ErrMsg_Show(9999, answer, "AppExit");
        unload();
        return;
    }
}

void FrmApp_ShowModal()
{
    FrmApp_Main form;
    form.showModal();
}
