/*
 * Builds and runs the modal dialog that picks the output file format and its options: text
 * quoting, title row, address kind and automatic output. The constructor makes the controls and
 * hooks their clicks, and the load handler then sets them from CardApp. After that a click on a
 * format reshapes the other groups, forcing a value where the format allows no choice. Nothing
 * goes back to CardApp until OK, which reads the controls and closes, so cancelling leaves the
 * settings as they were. The option buttons are check boxes, and one shared flag keeps values set
 * by code from being taken for clicks.
 */
#include "card/output/frmmodel.h"

#include "card/frame/cmndlg.h"
#include "card/frame/errmsg.h"
#include "card/frame/formutil.h"
#include "card/frame/kankyou.h"
#include "card/frame/rterror.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/mainwindow/entries.h"
#include "card/search/condform.h"
#include "platform/text/text.h"

#include <array>

using namespace kv::ui::forms;

namespace {

// Position is the optModel index and must match kModelCaptions and the indexes written out in
// formLoad and modelClick. The codes are tested as bits: 17 is 16 plus 1, the tab-separated
// partner of 16, just as 1 is the partner of 0.
constexpr std::array<int16_t, 11> kModelCodes = {0, 1, 16, 17, 32, 64, 128, 256, 512, 1024, 2048};
constexpr std::array<const char*, 11> kModelCaptions = {
    "CSV(ｶﾝﾏ区切り)(&C)", "ﾃｷｽﾄ(ﾀﾌﾞ区切り)(&T)", "Outlook97/98/2000連携用CSV(ｶﾝﾏ区切り)(&S)",
    "Outlook97/98/2000連携用ﾃｷｽﾄ(ﾀﾌﾞ区切り)(&E)", "Ｊアドレス形式(&J)", "筆まめVer7/Ver8/Ver9/Ver10連携用CSV",
    "筆自慢Ver11/Ver12連携用CSV", "筆王Ver2/Ver3連携用CSV", "はがきスタジオVer1.0連携用CSV", "ﾛｰﾀｽ ｵｰｶﾞﾅｲｻﾞｰ97連携用CSV",
    "Palm(アドレス) CSV(ｶﾝﾏ区切り)(&P)",
};
constexpr int kModelHelp = 48140;
constexpr int kAutPathHelp = 46240;

// Borrowed pointers, not owned here: a form named through FrmModel_SetOpeners has to stay alive
// while this dialog can still be loaded, since formLoad reads its position.
Form* g_modelMain = nullptr;
Form* g_modelApp = nullptr;

// Strips the space character at both ends and leaves tabs and full-width blanks alone. For " a b "
// the first non-space is at 1 and the last at 3, so 3 + 1 - 1 = 3 characters are kept, "a b". Text
// of nothing but spaces gives an empty string.
std::string trimBlanks(const std::string& s)
{
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') + 1 - b);
}

} // namespace

// An index outside 0 to 10 gives 0, which is also the code of the first format, so a caller cannot
// tell the two apart.
int16_t FrmModel_Code(int index) { return index >= 0 && index < 11 ? kModelCodes[std::size_t(index)] : 0; }

void FrmModel_SetOpeners(Form* mainWindow, Form* appDialog)
{
    g_modelMain = mainWindow;
    g_modelApp = appDialog;
}

FrmModel_Main::FrmModel_Main() : Form("frmModel_Main")
{
    setCaption("出力ファイル形式");
    setFixedDialog(true);
    setClientSize(560, 430);
    Panel3D& model = place<Panel3D>("fraModel", -1, nullptr, 8, 8, 330, 300);
    model.setCaption("ファイル形式");
    for (int i = 0; i < 11; ++i) {
        // The rows are 25 apart, so the last box starts at 20 + 25 * 10 = 270 and ends at 292,
        // inside the frame's height of 300. A twelfth row would not fit.
        CheckBox& o = place<CheckBox>("optModel", i, &model, 8, 20 + 25 * i, 314, 22);
        o.setOptionLook(true);
        o.setCaption(kModelCaptions[std::size_t(i)]);
        o.on.click = [this, i](Control&) {
            if (!m_selecting)
                modelClick(i);
        };
    }
    // The three two-way groups differ in just these values, so one loop builds them. Frames 70
    // high at tops 8, 84 and 160 leave gaps of 6.
    struct Group {
        const char* frame;
        const char* caption;
        const char* option;
        const char* captions[2];
        int top;
    };
    const Group groups[] = {
        {"fraText", "テキスト区切り記号", "optText", {"\"(&D)", "なし(&N)"}, 8},
        {"fraTitle", "タイトル行出力", "optTitle", {"する(&O)", "しない(&W)"}, 84},
        {"fraAddress", "タイトル出力種別", "optAddress", {"会社(&M)", "個人(&P)"}, 160},
    };
    for (const Group& g : groups) {
        Panel3D& fr = place<Panel3D>(g.frame, -1, nullptr, 346, g.top, 206, 70);
        fr.setCaption(g.caption);
        for (int i = 0; i < 2; ++i) {
            CheckBox& o = place<CheckBox>(g.option, i, &fr, 8, 20 + 24 * i, 190, 22);
            o.setOptionLook(true);
            o.setCaption(g.captions[i]);
            // The handler outlives the local groups table, so it captures a copy of the pointer.
            // The string literal behind it lives as long as the program.
            const char* name = g.option;
            o.on.click = [this, name, i](Control&) {
                if (!m_selecting)
                    select(name, i, 2);
            };
        }
    }
    Panel3D& autoFrame = place<Panel3D>("fraAuto", -1, nullptr, 8, 316, 544, 70);
    autoFrame.setCaption("自動ファイル出力（アプリケーション終了時）");
    // The automatic output controls start disabled, and AutoEnabled is what opens them.
    autoFrame.setEnabled(false);
    PictureBox& pct = place<PictureBox>("pctAuto", -1, &autoFrame, 8, 18, 160, 48);
    // The options stand on the dialog's own face: greyed captions stay readable on it.
    pct.setBackColor(pct.widget()->palette().color(QPalette::Window));
    for (int i = 0; i < 2; ++i) {
        CheckBox& o = place<CheckBox>("optAuto", i, &pct, 0, 24 * i, 150, 22);
        o.setOptionLook(true);
        o.setCaption(i == 0 ? "する(&A)" : "しない(&B)");
        o.setEnabled(false);
        o.on.click = [this, i](Control&) {
            if (!m_selecting)
                select("optAuto", i, 2);
        };
    }
    TextBox& path = place<TextBox>("txtAutPath", -1, &autoFrame, 176, 24, 320, 22);
    path.setMaxLength(128);
    path.setEnabled(false);
    CommandButton& setPath = place<CommandButton>("cmdSetAutPath", -1, &autoFrame, 502, 24, 32, 22);
    setPath.setCaption("...");
    setPath.setEnabled(false);
    setPath.on.click = [this](Control&) { setAutPathClick(); };

    CommandButton& ok = place<CommandButton>("cmdOK", -1, nullptr, 276, 396, 88, 26);
    CommandButton& cancel = place<CommandButton>("cmdCancel", -1, nullptr, 370, 396, 88, 26);
    CommandButton& help = place<CommandButton>("cmdHelp", -1, nullptr, 464, 396, 88, 26);
    ok.setCaption("OK");
    ok.setDefault(true);
    cancel.setCaption("ｷｬﾝｾﾙ");
    help.setCaption("ﾍﾙﾌﾟ(&H)");
    ok.on.click = [this](Control&) { okClick(); };
    cancel.on.click = [this](Control&) { unload(); };
    help.on.click = [](Control&) { Ken_ShowHelp(kModelHelp); };
    // Designed selections.
    select("optModel", 0, 11);
    select("optText", 1, 2);
    select("optTitle", 0, 2);
    select("optAddress", 0, 2);
    select("optAuto", 0, 2);
    setKeyPreview(true);
    // The handler outlives the constructor, which is sound because help and cancel refer to the
    // placed controls and not to locals. F1 counts only without a shift state, while Escape
    // cancels with any.
    on.keyDown = [&help, &cancel](Form&, int& key, int shift) {
        if (key == kpcard::kKeyF1 && shift == 0) {
            key = 0;
            help.fireClick();
        } else if (key == kpcard::kKeyEscape) {
            key = 0;
            cancel.fireClick();
        }
    };
    on.load = [this](Form&) { formLoad(); };
}

// Option buttons stand on check boxes: setting a value fires the box's Click, which must not
// run the option's own rule again.
void FrmModel_Main::select(const char* name, int index, int count)
{
    // Only the call that raised the flag lowers it, so a nested call cannot let clicks through
    // while an outer one is still setting boxes.
    const bool outer = !m_selecting;
    m_selecting = true;
    for (int i = 0; i < count; ++i)
        opt(name, i).setValue(i == index ? 1 : 0);
    if (outer)
        m_selecting = false;
}

// Selected, and both options of the group disabled.
void FrmModel_Main::force(const char* name, int index)
{
    select(name, index, 2);
    enableGroup(name, false);
}

// Works on a pair of options, indexes 0 and 1, so it does not suit optModel.
void FrmModel_Main::enableGroup(const char* name, bool on)
{
    opt(name, 0).setEnabled(on);
    opt(name, 1).setEnabled(on);
}

// Opens or closes the automatic output controls: open when AUTOMODE is 1 or when the caller passes
// -1, otherwise closed.
void FrmModel_Main::AutoEnabled(int16_t flag)
{
    const bool on = CardApp.AUTOMODE == 1 || flag == -1;
    // With AUTOMODE 1 the title frame stays open for every format. This undoes a frames call that
    // closed it, so AutoEnabled has to run after frames.
    if (CardApp.AUTOMODE == 1)
        get<Panel3D>("fraTitle").setEnabled(true);
    get<Panel3D>("fraAuto").setEnabled(on);
    enableGroup("optAuto", on);
    get<TextBox>("txtAutPath").setEnabled(on);
    get<CommandButton>("cmdSetAutPath").setEnabled(on);
}

// Turns the stored settings into selections and enabled frames. It goes through select, so
// modelClick does not run and each branch sets the groups itself.
void FrmModel_Main::formLoad()
{
    select("optAuto", CardApp.AUTO == 1 ? 0 : 1, 2);
    get<TextBox>("txtAutPath").setText(trimBlanks(CardApp.AUTOPATH));
    Panel3D& fText = get<Panel3D>("fraText");
    Panel3D& fTitle = get<Panel3D>("fraTitle");
    Panel3D& fAddress = get<Panel3D>("fraAddress");
    const int model = CardApp.MODEL;
    const int kind = CardApp.AddressKind == 1 ? 1 : 0;
    auto frames = [&](bool text, bool title, bool address) {
        fText.setEnabled(text);
        fTitle.setEnabled(title);
        fAddress.setEnabled(address);
    };
    // Bit 16 has to be tested before the last branch, because 17 also carries bit 1 and would pass
    // there for plain tab-separated text. Here 17 selects option 3 with no quoting, and 16 selects
    // option 2 with quoting.
    if (model & 16) {
        select("optModel", model == 17 ? 3 : 2, 11);
        select("optText", model == 17 ? 1 : 0, 2);
        select("optTitle", 0, 2);
        force("optAddress", 0);
        frames(false, false, false);
    } else if (model & 2048) {
        select("optModel", 10, 11);
        select("optText", 0, 2);
        select("optTitle", CardApp.TITLE == 0 ? 0 : 1, 2);
        force("optAddress", 0);
        frames(false, true, false);
        AutoEnabled(-1);
    } else if ((model & 32) || model == 128 || model == 256 || model == 512 || model == 1024) {
        // The formats that offer company or personal titles. 1024 is what remains at the end of
        // the chain, giving option 9, while 256 for example gives option 7.
        select("optModel", (model & 32) ? 4 : model == 128 ? 6 : model == 256 ? 7 : model == 512 ? 8 : 9, 11);
        select("optText", 0, 2);
        select("optTitle", 0, 2);
        select("optAddress", kind, 2);
        enableGroup("optAddress", true);
        frames(false, false, true);
    } else if (model & 64) {
        select("optModel", 5, 11);
        select("optText", 0, 2);
        select("optTitle", 0, 2);
        force("optAddress", 0);
        frames(false, false, false);
    } else {
        // Takes 0, 1 and any code no earlier branch claimed. Here the stored quoting and title
        // settings count, and both frames are open.
        select("optModel", (model & 1) ? 1 : 0, 11);
        select("optText", CardApp.TEXT == 0 ? 0 : 1, 2);
        select("optTitle", CardApp.TITLE == 0 ? 0 : 1, 2);
        force("optAddress", 0);
        frames(true, true, false);
    }
    // From the main window: the program's own main window unless a caller named another.
    Form* opener = ModelCaller == 0 ? (g_modelMain ? g_modelMain : Ken_MainForm()) : ModelCaller == 2 ? g_modelApp : nullptr;
    if (opener)
        moveTwips(opener->leftTwips() + 300, opener->topTwips() + 300);
}

// Applies a format the user clicked. Selecting i again also ticks the clicked box itself, so a
// second click on the current format cannot leave the group empty.
void FrmModel_Main::modelClick(int i)
{
    select("optModel", i, 11);
    Panel3D& fText = get<Panel3D>("fraText");
    Panel3D& fTitle = get<Panel3D>("fraTitle");
    Panel3D& fAddress = get<Panel3D>("fraAddress");
    auto frames = [&](bool text, bool title, bool address) {
        fText.setEnabled(text);
        fTitle.setEnabled(title);
        fAddress.setEnabled(address);
    };
    int16_t flag = 0;
    switch (i) {
    case 0:
    case 1:
        // Quoting and title row keep whatever is selected. After a visit to option 3, for
        // instance, option 0 still shows no quoting until the user changes it.
        force("optAddress", 0);
        frames(true, true, false);
        break;
    case 2:
    case 3:
    case 5:
        select("optText", i == 3 ? 1 : 0, 2);
        select("optTitle", 0, 2);
        force("optAddress", 0);
        frames(false, false, false);
        break;
    case 10:
        select("optText", 0, 2);
        force("optAddress", 0);
        frames(false, true, false);
        // This format opens the automatic output controls whatever AUTOMODE says.
        flag = -1;
        break;
    default:   // 4, 6, 7, 8, 9
        select("optText", 0, 2);
        select("optTitle", 0, 2);
        // Needed because an earlier format may have disabled the pair through force. The selected
        // kind is left as it stands.
        enableGroup("optAddress", true);
        frames(false, false, true);
        break;
    }
    AutoEnabled(flag);
}

// Reads values whether or not a group is enabled, so the forced selections of a format are stored
// too. That is why force selects as well as disables.
void FrmModel_Main::okClick()
{
    int16_t model = 0;
    for (int i = 0; i < 11; ++i)
        if (opt("optModel", i).value() == 1)
            model = kModelCodes[std::size_t(i)];
    CardApp.MODEL = model;
    CardApp.TEXT = opt("optText", 0).value() == 1 ? 0 : 1;
    CardApp.TITLE = opt("optTitle", 0).value() == 1 ? 0 : 1;
    CardApp.AddressKind = opt("optAddress", 0).value() == 1 ? 0 : 1;
    // The other way round from TEXT and TITLE: there the first option stores 0, here it stores 1.
    CardApp.AUTO = opt("optAuto", 0).value() == 1 ? 1 : 0;
    CardApp.AUTOPATH = trimBlanks(get<TextBox>("txtAutPath").text());
    unload();
}

// Lets the user choose the automatic output file. The result goes into the text box and reaches
// CardApp only with OK.
void FrmModel_Main::setAutPathClick()
{
    try {
        TextBox& path = get<TextBox>("txtAutPath");
        const std::string text = trimBlanks(path.text());
        // The request record is shared, and input and result both travel in it, so it is reset
        // first to keep values of an earlier dialog out of this one.
        CmnDlgRequest = CmnDlgRecord{};
        CmnDlgRequest.Mode = kCmnDlgSave;
        CmnDlgRequest.CallerTop = topTwips();
        CmnDlgRequest.CallerLeft = leftTwips();
        CmnDlgRequest.Filter = "CSV (ｶﾝﾏ区切り) (*.csv)|*.csv";
        CmnDlgRequest.DefaultExt = ".csv";
        CmnDlgRequest.FileName = "*.csv";
        CmnDlgRequest.DialogTitle = "自動ファイル出力";
        CmnDlgRequest.Flags = 2068;
        CmnDlgRequest.FilterIndex = 1;
        // A path without a folder part starts where an empty one does: in the folder saves go to
        // (the person's documents at first), never in the read-only install folder.
        const std::size_t slash = text.rfind('/');
        // For example "/data/out.csv" starts in "/data", and a bare "out.csv" starts in SAVEPATH.
        CmnDlgRequest.InitDir = text.empty() || slash == std::string::npos ? std::string(kv::text::trim(CardCommon.SAVEPATH))
                                                                          : text.substr(0, slash);
        CmnDlgRequest.HelpCommand = 1;
        CmnDlgRequest.HelpContext = kAutPathHelp;
        CmnDlg_ShowModal();
        if (CmnDlgRequest.Result == -1)
            path.setText(CmnDlgRequest.FileName);
    } catch (const kpcard::RuntimeError& e) {
        // Cancelling the file dialog can arrive as an exception. It is passed over silently and
        // the box keeps its path, while other errors are shown.
        if (e.number() != kErrDialogCancel)
            ErrMsg_Show(9999, int16_t(e.number()), "cmdSetAutPath_Click");
    } catch (const std::exception&) {
        ErrMsg_Show(9999, int16_t(kpcard::kErrInvalidCall), "cmdSetAutPath_Click");
    }
}

void FrmModel_ShowModal()
{
    // A new form for each call, so every opening loads the current CardApp values and nothing from
    // a cancelled dialog survives.
    FrmModel_Main form;
    form.showModal();
}
