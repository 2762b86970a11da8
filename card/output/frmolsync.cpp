/*
 * Lets the user set up, run and answer questions of the contacts synchronisation through three
 * modal windows. The settings window copies CardCommon into its options on load and back on OK,
 * and writes the contacts folder to the INI itself. The progress window takes its caption, comment
 * and task from globals that have to be set before it is shown, and leaves the outcome in
 * ProgResult. The same-name window works the same way through the Ol* globals: text and candidates
 * go in, the choice and the card's ID come out. The registration at the end makes the first two
 * windows reachable from the main window and supplies the run with its two questions.
 */
#include "card/frame/formutil.h"
#include "card/output/frmolsync.h"

#include "card/frame/formutil.h"
#include "card/frame/rterror.h"
#include "card/frame/settings.h"
#include "card/mainwindow/entries.h"
#include "card/output/mdlolsync.h"
#include "card/search/condform.h"
#include "card/views/frmsame.h"
#include "platform/ui/forms/multilinetextbox.h"
#include "platform/ui/forms/optionbutton.h"
#include "card/frame/kankyou.h"
#include "card/output/mdloutlook.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/msgbox.h"

#include <algorithm>

using namespace kv::ui::forms;

// FrmOutlook reads the first three when it loads; its OK and cancel buttons write the last two.
// The recordset is borrowed: the form moves it and reads from it but does not close it, so it has
// to stay open while the dialog is up.
std::string OlContactText;
kv::dao::Recordset* OlCandidateSet = nullptr;
int32_t OlCandidateCount = 0;
int16_t OlSameNameChoice = 0;
int32_t OlSameNameCardId = -1;

namespace {

constexpr int kSyncSetHelp = 48310;

// Centred over the main window and held within the screen (twips; 15 per pixel).
void centreOverMain(Form& f, int widthTwips, int heightTwips)
{
    // Without a main window there is nothing to centre on, and the form keeps its present
    // position.
    Form* main = Ken_MainForm();
    if (!main)
        return;
    // Positions are in twips but scaleWidth is in pixels, hence the factor 15. With the main
    // window at 3000 and 800 pixels wide, a dialog of 7260 twips goes to 3000 + 6000 - 3630 =
    // 5370.
    int left = main->leftTwips() + main->scaleWidth() * 15 / 2 - widthTwips / 2;
    int top = main->topTwips() + main->scaleHeight() * 15 / 2 - heightTwips / 2;
    // A screen size of 0 skips the limit. On a screen 1024 pixels wide (15360 twips) a 7260 wide
    // dialog starts at 8100 at the latest.
    if (ScreenWidth > 0 && left + widthTwips > ScreenWidth * 15)
        left = ScreenWidth * 15 - widthTwips;
    if (ScreenHeight > 0 && top + heightTwips > ScreenHeight * 15)
        top = ScreenHeight * 15 - heightTwips;
    // The lower limit comes last: for a dialog larger than the screen the steps above give a
    // negative position, and this keeps the top left corner visible.
    f.moveTwips(std::max(left, 0), std::max(top, 0));
}

} // namespace

// ---- FrmSyncSet ---------------------------------------------------------------------------------

FrmSyncSet::FrmSyncSet() : Form("frmSyncSet")
{
    setCaption("Outlookｼﾝｸﾛﾅｲｽﾞ動作環境");
    setFixedDialog(true);
    // The same size in twips is passed to centreOverMain in the load handler; change both
    // together.
    setClientSize(484, 314);   // 7260 x 4710 twips
    const char* types[] = {"Outlook連絡先への上書き (既存のOutlook連絡先のﾃﾞｰﾀは全て削除されます。)", "名刺ﾃﾞｰﾀﾍﾞｰｽへの上書き",
                           "同調 (両方のﾃﾞｰﾀの過不足を補います。)"};
    for (int i = 0; i < 3; ++i) {
        CheckBox& o = place<CheckBox>("optSyncType", i, nullptr, 12, 10 + 26 * i, 460, 22);
        o.setOptionLook(true);
        o.setCaption(types[i]);
        // The options are check boxes drawn as option buttons, so select has to keep one of them
        // set. The m_selecting test ignores clicks that arrive while select is changing the values
        // itself.
        o.on.click = [this, i](Control&) {
            if (!m_selecting) {
                select("optSyncType", i, 3);
                typeRule(i);
            }
        };
    }
    Panel3D& frame = place<Panel3D>("frmSynchronizeSet", -1, nullptr, 12, 92, 460, 130);
    frame.setCaption("同調時の同姓同名処理");
    place<Label>("lblMsgOut", -1, &frame, 10, 28, 220, 22).setCaption("同姓同名時のﾒｯｾｰｼﾞ出力　　　　　：");
    place<Label>("lblSyncDef", -1, &frame, 10, 78, 220, 22).setCaption("同姓同名ﾃﾞｰﾀに対する処置        ：");
    const char* msg[] = {"あり", "なし"};
    for (int i = 0; i < 2; ++i) {
        CheckBox& o = place<CheckBox>("optMsgOut", i, &frame, 236 + 70 * i, 26, 64, 22);
        o.setOptionLook(true);
        o.setCaption(msg[i]);
        o.on.click = [this, i](Control&) {
            if (!m_selecting) {
                select("optMsgOut", i, 2);
                // messageRule need not look at the synchronisation type: typeRule disables these
                // two options unless type 2 is chosen, so a user's click arrives here with type 2
                // set.
                messageRule(i);
            }
        };
    }
    const char* def[] = {"追加", "置換", "未処理"};
    for (int i = 0; i < 3; ++i) {
        CheckBox& o = place<CheckBox>("optSyncDef", i, &frame, 236 + 70 * i, 76, 64, 22);
        o.setOptionLook(true);
        o.setCaption(def[i]);
        o.on.click = [this, i](Control&) {
            if (!m_selecting)
                select("optSyncDef", i, 3);
        };
    }
    // The contacts folder the runs read and write: typed or chosen; empty keeps the default.
    place<Label>("lblContactsDir", -1, nullptr, 12, 232, 120, 22).setCaption("連絡先フォルダ：");
    place<TextBox>("txtContactsDir", -1, nullptr, 132, 230, 246, 24);
    CommandButton& browse = place<CommandButton>("cmdContactsDir", -1, nullptr, 384, 229, 88, 26);
    browse.setCaption("参照(&R)...");
    browse.on.click = [this](Control&) { chooseContactsFolder(); };
    CommandButton& ok = place<CommandButton>("cmdOK", -1, nullptr, 196, 276, 88, 26);
    CommandButton& cancel = place<CommandButton>("cmdCancel", -1, nullptr, 290, 276, 88, 26);
    CommandButton& help = place<CommandButton>("cmdHelp", -1, nullptr, 384, 276, 88, 26);
    ok.setCaption("ＯＫ");
    ok.setDefault(true);
    cancel.setCaption("ｷｬﾝｾﾙ");
    help.setCaption("ﾍﾙﾌﾟ(&H)");
    ok.on.click = [this](Control&) { okClick(); };
    cancel.on.click = [this](Control&) { unload(); };
    help.on.click = [](Control&) { Ken_ShowHelp(kSyncSetHelp); };
    setKeyPreview(true);
    // With key preview on, the form sees the key before the focused control does, and setting it
    // to 0 keeps the control from handling it too. F1 counts without modifier keys, Escape with
    // any.
    on.keyDown = [&help, &cancel](Form&, int& key, int shift) {
        if (key == kpcard::kKeyF1 && shift == 0) {
            key = 0;
            help.fireClick();
        } else if (key == kpcard::kKeyEscape) {
            key = 0;
            cancel.fireClick();
        }
    };
    // The options are set first because typeRule reads optMsgOut. typeRule must also come after
    // messageRule: with OLSYNCTYPE 0 and OLSYNCMSG 1, messageRule enables the action options and
    // typeRule disables them again.
    on.load = [this](Form&) {
        select("optSyncType", CardCommon.OLSYNCTYPE, 3);
        select("optMsgOut", CardCommon.OLSYNCMSG, 2);
        select("optSyncDef", CardCommon.OLSYNCDEF, 3);
        messageRule(CardCommon.OLSYNCMSG);
        typeRule(CardCommon.OLSYNCTYPE);
        get<TextBox>("txtContactsDir").setText(OlContactsFolder());
        centreOverMain(*this, 7260, 4710);
    };
}

// Sets the option at index and clears the others of the group. An index outside the group, such as
// a stored value of 5, leaves them all clear; selected then returns -1 and okClick puts a default
// in its place.
void FrmSyncSet::select(const char* name, int index, int count)
{
    // Only the outermost call lowers the flag, so a nested call cannot let clicks through while
    // the outer one is still setting values.
    const bool outer = !m_selecting;
    m_selecting = true;
    for (int i = 0; i < count; ++i)
        get<CheckBox>(name, i).setValue(i == index ? 1 : 0);
    if (outer)
        m_selecting = false;
}

// Returns the first set option of the group, or -1 when none is set.
int FrmSyncSet::selected(const char* name, int count)
{
    for (int i = 0; i < count; ++i)
        if (get<CheckBox>(name, i).value() == 1)
            return i;
    return -1;
}

// Enables what matters for the type: the same-name frame belongs to type 2 alone.
void FrmSyncSet::typeRule(int index)
{
    const bool both = index == 2;
    get<Panel3D>("frmSynchronizeSet").setEnabled(both);
    get<Label>("lblMsgOut").setEnabled(both);
    for (int i = 0; i < 2; ++i)
        get<CheckBox>("optMsgOut", i).setEnabled(both);
    // The fixed action applies when no message asks the user, so its options need both type 2 and
    // message option 1. Type 2 with message option 0 leaves the message options enabled and the
    // action options disabled.
    const bool actions = both && selected("optMsgOut", 2) == 1;
    get<Label>("lblSyncDef").setEnabled(actions);
    for (int i = 0; i < 3; ++i)
        get<CheckBox>("optSyncDef", i).setEnabled(actions);
}

// Switches the action options alone; the message options are left to typeRule.
void FrmSyncSet::messageRule(int index)
{
    get<Label>("lblSyncDef").setEnabled(index == 1);
    for (int i = 0; i < 3; ++i)
        get<CheckBox>("optSyncDef", i).setEnabled(index == 1);
}

void FrmSyncSet::okClick()
{
    const int type = selected("optSyncType", 3);
    // A group without a selection gives -1 and falls back to a default: type 2 here, 0 for the
    // message and the action below.
    CardCommon.OLSYNCTYPE = int16_t(type == 0 || type == 1 ? type : 2);
    CardCommon.OLSYNCMSG = int16_t(selected("optMsgOut", 2) == 1 ? 1 : 0);
    const int def = selected("optSyncDef", 3);
    CardCommon.OLSYNCDEF = int16_t(def == 1 || def == 2 ? def : 0);
    // The default folder is kept as no setting, so that it follows the data folder.
    std::string dir(kv::text::trim(get<TextBox>("txtContactsDir").text()));
    // The comparison is by text, so another spelling of the default folder is stored as a setting
    // of its own. An empty box and the default folder both write an empty value.
    if (dir == (kv::paths::dataDir() / "contacts").string())
        dir.clear();
    // The folder goes to the INI at once, while the three options above change CardCommon in
    // memory. When the write fails the user is told, the options stay changed and the dialog
    // closes all the same.
    if (!kv::profile::writeString(IniFilePath, "CARDCOMMON", "CONTACTSDIR", dir))
        kv::ui::messageBox("連絡先フォルダの設定を保存できませんでした。\n" + IniFilePath, AppTitle, MB_OK | MB_ICONSTOP);
    unload();
}

// Changes the text box alone; the folder is stored by okClick. Cancelling the chooser leaves the
// typed text as it was.
void FrmSyncSet::chooseContactsFolder()
{
    kv::ui::FolderRequest request;
    request.title = "連絡先フォルダの選択";
    request.initialDir = std::string(kv::text::trim(get<TextBox>("txtContactsDir").text()));
    const kv::ui::FolderResult chosen = kv::ui::showFolderDialog(request);
    if (chosen.accepted && !chosen.path.empty())
        get<TextBox>("txtContactsDir").setText(chosen.path);
}

// ---- FrmProg ------------------------------------------------------------------------------------

FrmProg::FrmProg() : Form("frmProg")
{
    setFixedDialog(true);
    setClientSize(313, 68);   // 4695 x 1020 twips
    place<PictureBox>("imgIcon", -1, nullptr, 10, 14, 32, 32);
    place<Label>("sspnlComment", -1, nullptr, 52, 14, 250, 40);
    Timer& timer = place<Timer>("timExec_Event", -1, nullptr, 0, 0, 0, 0);
    // Off until the load handler has set caption and comment, so that the run cannot start on a
    // half-prepared window.
    timer.setEnabled(false);
    timer.setInterval(500);
    timer.on.timer = [this](Control&) { timerEvent(); };
    on.load = [this, &timer](Form&) {
        centreOverMain(*this, 4695, 1020);
        setCaption(ProgCaption);
        get<Label>("sspnlComment").setCaption(ProgComment);
        setMousePointer(kv::ui::forms::kPointerArrowHourglass);
        timer.setEnabled(true);
    };
}

void FrmProg::timerEvent()
{
    // Switched off first: the timer repeats every 500 ms, and another tick during the run or the
    // message box below could start a second run.
    get<Timer>("timExec_Event").setEnabled(false);
    try {
        // A ProgTask other than 0 runs nothing, leaves ProgResult as it was and just closes the
        // window.
        if (ProgTask == 0)
            ProgResult = OutlookSync(CardCommon.OLSYNCTYPE, CardCommon.OLSYNCMSG, CardCommon.OLSYNCDEF);
    } catch (const std::exception&) {
        // A negative result marks the failure for the caller and also suppresses the summary
        // below.
        ProgResult = -1;
    }
    // The progress window goes before the summary appears. What follows uses globals only and no
    // control of this form.
    unload();
    // The run's summary names the files and cards it had to leave out.
    if (ProgTask == 0 && ProgResult >= 0 && (!OlSyncUnreadableFiles().empty() || !OlSyncLeftOutCards().empty())) {
        std::string text = "シンクロナイズを終えました。名刺に追加した連絡先: " + std::to_string(ProgResult) + " 件";
        if (!OlSyncUnreadableFiles().empty()) {
            text += "\n\n次のファイルは読めなかったため、飛ばしました:";
            for (const std::string& file : OlSyncUnreadableFiles())
                text += "\n" + file;
        }
        if (!OlSyncLeftOutCards().empty()) {
            text += "\n\n次の名刺の変更は、連絡先のファイル(Shift-JIS)に書けない文字があるため、連絡先に書きませんでした"
                    "(名刺はそのままです):";
            for (const std::string& card : OlSyncLeftOutCards())
                text += "\n" + card;
        }
        kv::ui::messageBox(text, AppTitle, MB_OK | MB_ICONEXCLAMATION);
    }
}

// ---- FrmOutlook ---------------------------------------------------------------------------------

std::string OlCardText(kv::dao::Recordset& card)
{
    // The order of these column names is the order of the lines in the dialog. The spelling,
    // half-width kana included, has to match the table's columns, because the first name that
    // cannot be read ends the text.
    static const char* const fields[] = {"名前", "名前ﾖﾐ", "会社", "部署", "役職", "〒", "住所", "〒2",
                                         "住所2", "TEL", "TEL2", "TEL3", "FAX", "FAX2", "E-MAIL", "E-MAIL2"};
    std::string text;
    for (const char* f : fields) {
        kv::dao::Value v;
        if (card.GetFieldValue(f, v) != 0)
            break;
        // Line breaks of every form go (CR LF, a lone CR, a lone LF as Linux programs write
        // them), so that each value keeps its own line.
        std::string value = v.isNull() ? std::string() : v.toText();
        // The parts of a broken value are joined without a space: "A", CR LF, "B" becomes "AB".
        std::erase(value, '\r');
        std::erase(value, '\n');
        // A Null or empty value still gets its line, so the lines of two cards match by position:
        // without a 役職 the fifth line is empty and 〒 stays the sixth.
        text += value + "\r\n";
    }
    return text;
}

FrmOutlook::FrmOutlook() : Form("frmOutlook")
{
    setCaption("同姓同名");
    setFixedDialog(true);
    setClientSize(410, 433);   // 6150 x 6495 twips
    place<Label>("lblMsg", -1, nullptr, 50, 10, 340, 22).setCaption("Outlook連絡先と同姓同名の名刺ﾃﾞｰﾀが複数存在します。");
    place<Label>("lblOutlook", -1, nullptr, 10, 44, 170, 20).setCaption("Outlook連絡先ﾃﾞｰﾀ");
    place<Label>("lblCard", -1, nullptr, 230, 44, 170, 20).setCaption("名刺ﾃﾞｰﾀﾍﾞｰｽﾃﾞｰﾀ");
    // The two sides are shown whole and cannot be edited; one of the two options is the choice.
    place<MultiLineTextBox>("txtOutlook", -1, nullptr, 10, 66, 170, 290).setLocked(true);
    place<MultiLineTextBox>("txtCard", -1, nullptr, 230, 66, 170, 290).setLocked(true);
    place<OptionButton>("ssoptCard", -1, nullptr, 196, 170, 20, 20);
    place<OptionButton>("ssoptOutlook", -1, nullptr, 196, 200, 20, 20);
    ScrollBar& scroll = place<ScrollBar>("hscrlCount", -1, nullptr, 230, 360, 110, 18);
    place<Label>("sspanelCount", -1, nullptr, 344, 360, 56, 18);
    CommandButton& ok = place<CommandButton>("cmdOK", -1, nullptr, 128, 396, 88, 26);
    CommandButton& cancel = place<CommandButton>("cmdCancel", -1, nullptr, 222, 396, 88, 26);
    CommandButton& help = place<CommandButton>("cmdHelp", -1, nullptr, 316, 396, 88, 26);
    ok.setCaption("置換え");
    ok.setDefault(true);
    cancel.setCaption("ｷｬﾝｾﾙ");
    help.setCaption("ﾍﾙﾌﾟ(&H)");
    scroll.on.change = [this, &scroll](Control&) { scrollTo(scroll.value()); };
    ok.on.click = [this](Control&) {
        try {
            kv::dao::Value id;
            // The ID comes from the record the set stands on, which scrollTo keeps equal to the
            // card on show. A missing set or a failed read is thrown into the handler below and
            // ends as a cancel.
            if (!OlCandidateSet || OlCandidateSet->GetFieldValue("名刺ID", id) != 0)
                throw std::runtime_error("no candidate");
            // Anything but a set card option counts as the contact side.
            OlSameNameChoice = get<OptionButton>("ssoptCard").value() ? 1 : 2;
            OlSameNameCardId = static_cast<int32_t>(id.toLong());
        } catch (const std::exception&) {
            OlSameNameChoice = 0;
            OlSameNameCardId = -1;
        }
        unload();
    };
    cancel.on.click = [this](Control&) {
        OlSameNameChoice = 0;
        OlSameNameCardId = -1;
        unload();
    };
    setKeyPreview(true);
    on.keyDown = [&cancel](Form&, int& key, int) {
        if (key == kpcard::kKeyEscape) {
            key = 0;
            cancel.fireClick();
        }
    };
    on.load = [this, &scroll](Form&) {
        get<MultiLineTextBox>("txtOutlook").setText(OlContactText);
        // Set before the scroll bar, so that a change event from setValue(1) finds the position
        // unchanged and scrollTo returns without moving the recordset.
        m_position = 1;
        // With no candidates the range is still 1 to 1, never an upper end below the lower one.
        scroll.setRange(1, std::max(OlCandidateCount, 1));
        scroll.setValue(1);
        // Needed here because scrollTo does nothing for position 1, so the first card would not be
        // shown.
        refresh();
        centreOverMain(*this, 6150, 6495);
    };
}

// Walks the recordset one record at a time from the present position. From 2 to 5 the first loop
// makes three MoveNext calls and the second none; from 5 to 3 the second makes two MovePrevious
// calls. m_position and the recordset must move together, or the counter and the stored ID would
// belong to different cards.
void FrmOutlook::scrollTo(int value)
{
    if (value == m_position || !OlCandidateSet)
        return;
    for (int step = m_position; step < value; ++step)
        OlCandidateSet->MoveNext();
    for (int step = m_position; step > value; --step)
        OlCandidateSet->MovePrevious();
    m_position = value;
    refresh();
}

void FrmOutlook::refresh()
{
    // Without a candidate set the card side is shown empty.
    get<MultiLineTextBox>("txtCard").setText(OlCandidateSet ? OlCardText(*OlCandidateSet) : std::string());
    get<Label>("sspanelCount").setCaption(std::to_string(m_position) + " / " + std::to_string(OlCandidateCount));
}

// ---- Entries ------------------------------------------------------------------------------------

void CardOutputSync_RegisterEntries()
{
    NinEntries part;
    // The form is created anew at each opening, so its load handler picks up the current settings.
    part.frmSyncSet = [] {
        FrmSyncSet f;
        f.showModal();
    };
    part.frmProg = [] {
        FrmProg f;
        f.showModal();
    };
    NinEntries_Register(part);
    OlSync_SetUi({[](const std::string& name, int16_t mode) {
                      // The same-name question passes its values through globals: mode and name
                      // have to be set before the modal call, and the answer is read after it
                      // returns.
                      SameMode = mode;
                      SameName = name;
                      FrmSame_ShowModal();
                      return SameAnswer;
                  },
                  [](int count, const std::string& backup) {
                      const std::string text = "連絡先にない名刺 " + std::to_string(count) +
                                               " 件を名刺データベースから削除します。\n削除する前に名刺データベースを次のファイルに"
                                               "バックアップします:\n" +
                                               backup + "\n\n続けますか?";
                      // The second button, No, is the default, so pressing Enter does not delete
                      // cards; any answer but Yes counts as a refusal.
                      return kv::ui::messageBox(text, AppTitle, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
                  }});
}
