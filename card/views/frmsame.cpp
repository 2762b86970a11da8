/*
 * Builds a modal question window and fits it to the case in SameMode. The constructor lays out
 * four stacked panels at fixed places; formLoad then fills, hides and shifts them from the
 * exchange values, so these must be set before the window is shown. Data comes in and the answer
 * goes out through the same globals: formLoad presets SameAnswer, an answer button overwrites it
 * through answer() and unloads the window, and the caller reads it after FrmSame_ShowModal has
 * returned. Enter and Escape reach the buttons through the form's own key handler.
 */
#include "card/views/frmsame.h"

#include "card/frame/cmndlg.h"
#include "card/frame/formutil.h"
#include "card/frame/kankyou.h"
#include "card/frame/viewstate.h"
#include "platform/text/text.h"
#include "platform/ui/forms/image.h"

#include <QApplication>
#include <QLineEdit>

using namespace kv::ui::forms;

int16_t SameAnswer = 1;
int16_t SameMode = 0;
int32_t SameCardId = 0;
std::string SameName, SameYomi, SameComp, SamePost, SamePosi, SameEntDate, SameUpdDate;
std::string SameFoldName;
std::string SamePlaceWord;

namespace {

constexpr int kFormWidth = 420;
constexpr int kRow = 24;
// Panel heights from the 24-pixel row: 2 * 24 + 8 = 56 for the names, 5 * 24 + 8 = 128 for the
// data and 3 * 24 + 12 = 84 for the message. With the 40 of the buttons the full window is 308
// high.
constexpr int kDefHeight = 2 * kRow + 8;
constexpr int kDataHeight = 5 * kRow + 8;
constexpr int kMsgHeight = 3 * kRow + 12;
constexpr int kBtnHeight = 40;
constexpr int kButtonWidth = 90;
constexpr int kButtonGap = 8;

std::string rtrim(const std::string& s)
{
    // Cuts half-width spaces only; a text of nothing but spaces becomes empty.
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// The boxes show the card; the user may select in them but not change them.
void lockBox(TextBox& box)
{
    if (auto* edit = qobject_cast<QLineEdit*>(box.widget()))
        edit->setReadOnly(true);
}

// Adds one pair of label and text box to a panel; row counts from 0, so row 1 starts at 4 + 24 =
// 28. The label takes the box's name with "lbl" in front, which keeps the two names distinct in
// the form.
void addField(Form& f, PictureBox& panel, int row, const char* label, const char* box)
{
    auto& l = f.add<Label>(std::string("lbl") + box, -1, &panel);
    l.setCaption(label);
    l.move(8, 4 + row * kRow, 80, kRow - 4);
    auto& t = f.add<TextBox>(box, -1, &panel);
    lockBox(t);
    t.move(92, 4 + row * kRow, kFormWidth - 104, kRow - 4);
}

} // namespace

FrmSame_Main::FrmSame_Main() : Form("frmSame_Main")
{
    setCaption("同姓同名の既存名刺ﾃﾞｰﾀ");
    setFixedDialog(true);
    setKeyPreview(true);

    auto& def = add<PictureBox>("picDataDef");
    def.move(0, 0, kFormWidth, kDefHeight);
    addField(*this, def, 0, "名前", "txtName");
    addField(*this, def, 1, "読み", "txtYomi");

    auto& data = add<PictureBox>("picData");
    data.move(0, kDefHeight, kFormWidth, kDataHeight);
    addField(*this, data, 0, "会社", "txtComp");
    addField(*this, data, 1, "部署", "txtPost");
    addField(*this, data, 2, "役職", "txtPosi");
    addField(*this, data, 3, "登録日", "txtEnt");
    addField(*this, data, 4, "更新日", "txtUp");

    auto& msg = add<PictureBox>("picMsg");
    msg.move(0, kDefHeight + kDataHeight, kFormWidth, kMsgHeight);
    // Two icons at one place: one card (Image1) or several (Image2); the question's and the
    // warning's pictures that the program's message boxes show.
    add<Image>("Image1", -1, &msg).move(8, 8, 32, 32);
    add<Image>("Image2", -1, &msg).move(8, 8, 32, 32);
    get<Image>("Image1").setMessageIcon(kv::ui::MessageIcon::Question);
    get<Image>("Image2").setMessageIcon(kv::ui::MessageIcon::Exclamation);
    add<Label>("lblMessage1", -1, &msg).move(48, 4, kFormWidth - 56, kRow - 4);
    auto& m2 = add<Label>("lblMessage2", -1, &msg);
    m2.setCaption("ﾌｫﾙﾀﾞ名   ：");
    m2.move(48, 4 + kRow, 90, kRow - 4);
    auto& fold = add<TextBox>("txtFold", -1, &msg);
    lockBox(fold);
    fold.move(140, 4 + kRow, kFormWidth - 148, kRow - 4);
    add<Label>("lblMessage3", -1, &msg).move(48, 4 + 2 * kRow, kFormWidth - 56, kRow - 4);

    auto& btn = add<PictureBox>("picBtn");
    btn.move(0, kDefHeight + kDataHeight + kMsgHeight, kFormWidth, kBtnHeight);
    const char* names[] = {"cmdOK", "cmdCancel", "cmdCancel2", "cmdHelp"};
    const char* captions[] = {"置換え", "追加", "破棄", "ﾍﾙﾌﾟ(&H)"};
    for (int i = 0; i < 4; ++i) {
        auto& b = add<CommandButton>(names[i], -1, &btn);
        b.setCaption(captions[i]);
        b.move(12 + i * (kButtonWidth + kButtonGap), 8, kButtonWidth, 26);
    }
    m_default = &get<CommandButton>("cmdOK");
    m_default->setDefault(true);
    setClientSize(kFormWidth, kDefHeight + kDataHeight + kMsgHeight + kBtnHeight);

    // The answers belong to the buttons, not to their captions: in the modes for several cards
    // formLoad gives cmdOK the caption 追加, and it still answers 0. A caller must therefore read
    // the answer together with SameMode.
    get<CommandButton>("cmdOK").on.click = [this](Control&) { answer(0); };
    get<CommandButton>("cmdCancel").on.click = [this](Control&) { answer(1); };
    get<CommandButton>("cmdCancel2").on.click = [this](Control&) { answer(2); };
    get<CommandButton>("cmdHelp").on.click = [this](Control&) { showHelp(); };

    on.keyDown = [this](Form&, int& keyCode, int shift) {
        if (keyCode == kpcard::kKeyF1 && shift == 0) {
            keyCode = 0;
            showHelp();
            return;
        }
        // A window's default and cancel buttons: Enter presses the focused button or else the
        // default one, Escape the cancel button when there is one.
        if (keyCode == 13 && shift == 0) {
            auto* focused = dynamic_cast<CommandButton*>(activeControl());
            CommandButton* target = focused ? focused : m_default;
            // A focused button that is hidden or disabled is not replaced by the default one; the
            // key then passes on unchanged.
            if (target && target->visible() && target->enabled()) {
                keyCode = 0;
                target->fireClick();
            }
        } else if (keyCode == kpcard::kKeyEscape && shift == 0 && m_cancel) {
            keyCode = 0;
            m_cancel->fireClick();
        }
    };
    on.load = [this](Form&) { formLoad(); };
}

void FrmSame_Main::answer(int16_t value)
{
    SameAnswer = value;
    unload();
}

int32_t FrmSame_Main::helpContext() const
{
    switch (SameMode) {
    case kSameStoreOne: return 25160;
    case kSameMoveOne: return 25162;
    case kSameMoveMany: return 25163;
    // Both contact modes share the help topic of kSameStoreMany.
    default: return 25161;
    }
}

void FrmSame_Main::showHelp()
{
    KvCmnDlg help;
    help.HelpFile = std::string(kv::text::trim(HelpFilePath));
    help.HelpCommand = 1;
    help.HelpContext = helpContext();
    help.ShowHelp();
}

void FrmSame_Main::formLoad()
{
    auto& def = get<PictureBox>("picDataDef");
    auto& data = get<PictureBox>("picData");
    auto& msg = get<PictureBox>("picMsg");
    auto& btn = get<PictureBox>("picBtn");
    auto& ok = get<CommandButton>("cmdOK");
    auto& cancel = get<CommandButton>("cmdCancel");
    auto& cancel2 = get<CommandButton>("cmdCancel2");
    auto& lbl3 = get<Label>("lblMessage3");
    const bool contact = SameMode == kSameContactOne || SameMode == kSameContactMany;
    const bool many = SameMode == kSameStoreMany || SameMode == kSameMoveMany || SameMode == kSameContactMany;
    const bool moving = SameMode == kSameMoveOne || SameMode == kSameMoveMany;

    get<Image>("Image1").setVisible(!many);
    get<Image>("Image2").setVisible(many);
    // m_cancel and SameAnswer are set in up to three steps below, and the later step wins:
    // kSameMoveMany first presets 0 with cmdOK for Escape, then the moving block turns this into 2
    // with cmdCancel2.
    m_cancel = nullptr;

    int height = 0;
    if (!contact) {
        get<TextBox>("txtName").setText(SameName);
        get<TextBox>("txtYomi").setText(SameYomi);
        get<Label>("lblMessage1").setCaption("同姓同名の名刺ﾃﾞｰﾀが" + SamePlaceWord +
                                             (many ? "ﾌｫﾙﾀﾞ内に複数存在します。" : "ﾌｫﾙﾀﾞ内に既に存在します。"));
        get<TextBox>("txtFold").setText(rtrim(SameFoldName));
        lbl3.setCaption(many ? "検索又は、名刺出力で確認して下さい。" : "表示ﾃﾞｰﾀと置き換えますか？");
        if (!many) {
            get<TextBox>("txtComp").setText(SameComp);
            get<TextBox>("txtPost").setText(SamePost);
            get<TextBox>("txtPosi").setText(SamePosi);
            get<TextBox>("txtEnt").setText(SameEntDate);
            get<TextBox>("txtUp").setText(SameUpdDate);
            SameAnswer = 1;
            height = btn.top() + btn.height();
        } else {
            // Several cards have no single set of data to show, so the data panel goes and the
            // panels below move up: the message to 56, the buttons to 56 + 84 = 140, which gives a
            // window height of 180.
            data.setVisible(false);
            msg.setTop(def.top() + def.height());
            btn.setTop(msg.top() + msg.height());
            height = btn.top() + btn.height();
            SameAnswer = 0;
        }
    } else {
        setCaption("同姓同名のOutlook連絡先ﾃﾞｰﾀ");
        def.setVisible(false);
        data.setVisible(false);
        msg.setTop(0);
        get<Label>("lblMessage1").setCaption(std::string("同姓同名のOutlook連絡先ﾃﾞｰﾀが") +
                                             (many ? "名刺ﾃﾞｰﾀﾍﾞｰｽに複数存在します。" : "名刺ﾃﾞｰﾀﾍﾞｰｽに存在します。"));
        // The contact modes reuse the folder row for the name, since the panel with the name boxes
        // is hidden.
        get<TextBox>("txtFold").setText(rtrim(SameName));
        get<Label>("lblMessage2").setCaption("名前     :");
        lbl3.setVisible(false);
        // Without the third message line the buttons move up by its height: 84 - 20 = 64, which
        // gives a window height of 104.
        btn.setTop(msg.height() - lbl3.height());
        height = btn.top() + btn.height();
        cancel2.setCaption("未処理");
        m_cancel = &cancel2;
        SameAnswer = 2;
    }

    if (many) {
        // One answer less: 追加 takes the place of the hidden button and answers Escape.
        cancel.setVisible(false);
        ok.setLeft(cancel.left());
        ok.setCaption("追加");
        m_cancel = &ok;
        // Half a button's width to the left centres the three buttons that remain: 110 to 396
        // becomes 65 to 351 in a window 420 wide.
        btn.setLeft(btn.left() - ok.width() / 2);
    }
    if (moving) {
        cancel2.setCaption("ｷｬﾝｾﾙ");
        m_cancel = &cancel2;
        SameAnswer = 2;
    }
    setClientSize(kFormWidth, height);

    // The centre is reckoned in twips, 15 to a pixel, so half the window's size is its pixels * 15
    // / 2: a width of 420 gives 3150. It needs the final height and so comes after the layout.
    const int32_t left = NinMainRect.left + NinMainRect.width / 2 - kFormWidth * 15 / 2;
    const int32_t top = NinMainRect.top + NinMainRect.height / 2 - height * 15 / 2;
    moveTwips(left, top);
    if (QApplication::instance())
        QApplication::beep();
}

void FrmSame_ShowModal()
{
    FrmSame_Main form;
    form.showModal();
}
