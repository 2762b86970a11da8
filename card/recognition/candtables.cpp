/*
 * Both candidate commands run through one routine that swaps the roles of the name and reading
 * boxes: one is the source looked up, the other the target changed. The source text and caret go
 * into the shared TblKouho, the dictionary answers in the same record, and its pieces fill a modal
 * list. The range in TblKouho is read again when a candidate is taken, so the record must stay
 * unchanged while the dialog is open. Ranges are 1-based and inclusive, while the edit box takes a
 * 0-based start and a length.
 */
#include "card/recognition/candtables.h"

#include "card/frame/cmndlg.h"
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/viewstate.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/viewcommands.h"
#include "card/KV5CARD/kvedit.h"
#include "card/q7rmidnm/q7rmidnm.h"
#include "card/q7rmiyom/q7rmiyom.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstring>
#include <exception>

// Cleared and refilled by each command; it holds the last answer after the dialog has closed.
TblKouhoRec TblKouho{};

namespace {

using namespace kv::ui::forms;

// A std::function left empty here tests false, and the built-in dictionary is called in its place.
NinTableCalls g_tableCalls;

// Cuts UTF-8 text after n characters, never inside one. The lead byte gives the step: for 山a and n
// = 1, 0xE5 means three bytes, so 山 is returned.
std::string tableFirstChars(const std::string& s, std::size_t n)
{
    std::size_t i = 0, chars = 0;
    while (i < s.size() && chars < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    // A last character with bytes missing would carry i past the end; the smaller value keeps it
    // within the text.
    return s.substr(0, std::min(i, s.size()));
}

// Counts the bytes that don't continue a character, so 山田 is 2 although it has six bytes. The
// dictionary's ranges are in these units.
int tableCharLength(const std::string& s)
{
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Strips half-width blanks only; a text of nothing but blanks becomes empty.
std::string tableTrim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// An error while opening help is swallowed, so the candidate list stays usable.
void showTableHelp(int32_t context)
{
    try {
        KvCmnDlg dlg;
        dlg.HelpFile = tableTrim(HelpFilePath);
        dlg.HelpCommand = 1;
        dlg.HelpContext = context;
        dlg.ShowHelp();
    } catch (const std::exception&) {
    }
}

// Takes the selected candidate into the target field (cmdOK and a double click).
void takeCandidate(Form& dlg, kv5card::KvEdit& target)
{
    auto& list = dlg.get<ListBox>("lstTbl_Name");
    if (list.listIndex() < 0)
        return;
    // Missing places are made up with one blank. For 山田 and 4..4, 2 < 4, so a blank is typed at
    // the end, where the caret was put before the dialog opened, and the candidate follows it. For
    // an empty target and 1..1 the blank goes in first and is then the selected character the
    // candidate replaces.
    const int from = TblKouho.SelFrom, to = TblKouho.SelTo;
    if (tableCharLength(target.text()) < from)
        target.setSelText(" ");
    if (from == 0) {
        // No range reported: the candidate goes in front of the text (both lists alike).
        target.setSelStart(0);
        target.setSelLength(0);
    } else {
        // 4..5 becomes start 3 and length 2.
        target.setSelStart(from - 1);
        target.setSelLength(to - from + 1);
    }
    target.setSelColor(0);
    target.setSelText(tableTrim(list.list(list.listIndex())));
    // Posted, not called directly, so the click handler has returned before the form is taken
    // down.
    dlg.post([&dlg] { dlg.unload(); });
}

// The index is 0-based and -1 without a selection, so the label then reads 0/n.
void showPosition(Form& dlg)
{
    auto& list = dlg.get<ListBox>("lstTbl_Name");
    dlg.get<Label>("lblTbl_Num").setCaption(std::to_string(list.listIndex() + 1) + "/" +
                                             std::to_string(list.listCount()));
}

void placeDialog(Form& dlg)
{
    // Centred on the main window, then kept on the screen (twips, 15 to the pixel).
    try {
        constexpr int kTwips = 15;
        // The 220 by 230 pixel dialog is 3300 by 3450 twips. In a main window at left 3000 and
        // 12000 wide, left becomes 3000 + 8700 / 2 = 7350.
        const int w = dlg.scaleWidth() * kTwips, h = dlg.scaleHeight() * kTwips;
        int left = NinMainRect.left + (NinMainRect.width - w) / 2;
        int top = NinMainRect.top + (NinMainRect.height - h) / 2;
        // This size serves only when there is no primary screen to ask.
        int screenW = 1024 * kTwips, screenH = 768 * kTwips;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            screenW = screen->geometry().width() * kTwips;
            screenH = screen->geometry().height() * kTwips;
        }
        // On a screen 15360 twips wide, a left of 13000 would end at 16300 and is pulled back to
        // 12060.
        if (left < 0)
            left = 0;
        else if (left + w > screenW)
            left = screenW - w;
        if (top < 0)
            top = 0;
        else if (top + h > screenH)
            top = screenH - h;
        dlg.moveTwips(left, top);
    } catch (const std::exception&) {
    }
}

} // namespace

void NinSetTableCalls(NinTableCalls calls) { g_tableCalls = std::move(calls); }

void NinCandidateTableCommand(bool reading)
{
    const char* proc = reading ? "mnuNin_R_YTbl_Click" : "mnuNin_R_Table_Click";
    int16_t took = BusyProcSet(proc) ? 1 : 0;
    // The destructor hands the flag back on every way out, early returns and exceptions included.
    struct Release {
        int16_t& flag;
        ~Release() { BusyProcClear(flag); }
    } release{took};

    kv5card::KvEdit* name = NinFieldBox(0);
    kv5card::KvEdit* yomi = NinFieldBox(1);
    if (!name || !yomi)
        return;
    kv5card::KvEdit& target = reading ? *yomi : *name;
    kv5card::KvEdit& source = reading ? *name : *yomi;
    // A hidden target or a blank source ends the command without a message.
    if (!target.visible() || tableTrim(source.text()).empty())
        return;

    // Clears the previous command's range and count, which would otherwise pass for an answer.
    std::memset(&TblKouho, 0, sizeof TblKouho);
    std::string src = tableFirstChars(source.text(), 40);
    // For the name list the reading is brought to half-width katakana, so やまだ is looked up as
    // ﾔﾏﾀﾞ.
    if (!reading)
        src = kv::text::toHalfWidth(kv::text::hiraganaToKatakana(src));
    q7rmidnm::setFieldText(TblKouho.SrcText, sizeof TblKouho.SrcText, src);
    q7rmidnm::setFieldText(TblKouho.DstText, sizeof TblKouho.DstText, tableFirstChars(target.text(), 40));
    // The candidate area starts as blanks rather than zeros; its fixed-width pieces are trimmed of
    // blanks when they are listed.
    std::memset(TblKouho.KouhoText, ' ', sizeof TblKouho.KouhoText);
    // The box counts from 0 and the record from 1, so a caret before the first character is sent
    // as 1.
    TblKouho.Caret = uint8_t(source.selStart() + 1);

    int32_t r;
    if (reading)
        r = g_tableCalls.yomilist ? g_tableCalls.yomilist(&TblKouho) : get_yomilist(&TblKouho);
    else
        r = g_tableCalls.dispname ? g_tableCalls.dispname(&TblKouho) : dispname(&TblKouho);
    // The two dictionaries report differently: dispname returns the number of names, get_yomilist
    // returns 0 on success and leaves the number in KouhoCount.
    const bool usable = reading ? (r >= 0 && TblKouho.KouhoCount != 0) : r > 0;

    Form dlg(reading ? "frmYTbl_Main" : "frmTable_Main");
    dlg.setCaption(reading ? "読み一覧" : "氏名一覧");
    dlg.setFixedDialog(true);
    dlg.setKeyPreview(true);
    dlg.setClientSize(220, 230);
    auto& caption = dlg.add<Label>("lblName");
    caption.setCaption(reading ? "読み一覧(&Y)　" : "氏名一覧(&N)　");
    caption.move(8, 4, 130, 18);
    auto& list = dlg.add<ListBox>("lstTbl_Name");
    list.move(8, 24, 130, 170);
    dlg.add<Label>("lblTbl_Num").move(8, 200, 130, 20);
    auto& ok = dlg.add<CommandButton>("cmdOK");
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.move(146, 24, 66, 24);
    auto& cancel = dlg.add<CommandButton>("cmdCancel");
    cancel.setCaption("ｷｬﾝｾﾙ");
    cancel.move(146, 54, 66, 24);
    auto& help = dlg.add<CommandButton>("cmdHelp");
    help.setCaption("ﾍﾙﾌﾟ(&H)");
    help.move(146, 84, 66, 24);
    const int32_t context = reading ? 48290 : 48060;
    // The handlers hold references to locals of this function, which is sound because showModal
    // returns before they go out of scope.
    ok.on.click = [&](Control&) { takeCandidate(dlg, target); };
    list.on.dblClick = [&](Control&) { takeCandidate(dlg, target); };
    cancel.on.click = [&](Control&) { dlg.post([&] { dlg.unload(); }); };
    help.on.click = [&](Control&) { showTableHelp(context); };
    list.on.click = [&](Control&) { showPosition(dlg); };
    list.on.gotFocus = [&](Control&) { showPosition(dlg); };
    list.on.keyUp = [&](Control&, int&, int) { showPosition(dlg); };
    // Key preview lets the form see F1 (112) before the list does; setting the code to 0 uses the
    // key up.
    dlg.on.keyDown = [&](Form&, int& keyCode, int shift) {
        if (keyCode == 112 && shift == 0) {
            showTableHelp(context);
            keyCode = 0;
        }
    };
    dlg.on.load = [](Form& f) { placeDialog(f); };
    dlg.load();

    if (!usable) {
        dlg.unload();
        ErrMsg_ShowVar(4501, 1, reading ? "frmYTbl_Main" : "frmTable_Main");
        return;
    }
    // The range is selected before the list opens, so the user sees what will be replaced. With 山田
    // and 4..4, 2 < 3 puts the caret at the end, where takeCandidate types its blank. An empty
    // target with 1..1 goes to the last case and starts at 0.
    const int from = TblKouho.SelFrom, to = TblKouho.SelTo;
    const std::string text = target.text();
    const int len = tableCharLength(text);
    // A range of 0, 0 puts the caret at the start with nothing selected, for the name list too
    // (taken as it stands it would select one character from position -1).
    if (from == 0 && to == 0) {
        target.setSelStart(0);
        target.setSelLength(0);
    } else if (!text.empty() && len < from - 1) {
        target.setSelStart(len);
        target.setSelLength(0);
    } else {
        target.setSelStart(from - 1);
        target.setSelLength(to - from + 1);
    }
    const auto pieces =
        q7rmidnm::candidates(TblKouho, reading ? q7rmidnm::kReadingPieceChars : q7rmidnm::kNamePieceChars);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        list.addItem(tableTrim(pieces[i]));
        list.setItemData(int(i), long(i));
    }
    // A non-zero count can still yield no pieces; that is reported like an empty answer.
    if (list.listCount() == 0) {
        dlg.unload();
        ErrMsg_ShowVar(4501, 1, reading ? "frmYTbl_Main" : "frmTable_Main");
        return;
    }
    // Written directly, since showPosition runs only from the list's own events.
    dlg.get<Label>("lblTbl_Num").setCaption("1/" + std::to_string(list.listCount()));
    list.setListIndex(0);
    dlg.showModal();
    // After OK or cancel alike, no text is left selected for the next key to overwrite.
    target.setSelLength(0);
}
