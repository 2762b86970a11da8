// The Recognition menu's run, continuous run and language switch, and the Option menu's toggles
// and bulk postal-code conversion.

#include "card/recognition/carddisplay.h"
#include "card/mainwindow/cmdhook.h"
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"

#include "card/database/frmload_form.h"
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_load.h"
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/strcmn.h"
#include "card/mainwindow/imagerect.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/imagerecord.h"
#include "card/recognition/imageview.h"
#include "card/KV5CARD/kvedit.h"
#include "card/q7rmcvbf/q7rmcvbf_ui.h"
#include <QString>

#include <algorithm>
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/recogdisplay.h"
#include "card/recognition/recogrun.h"
#include "card/recognition/recoloop.h"
#include "card/recognition/syoudialog.h"
#include "card/recognition/candtables.h"
#include "card/recognition/zipdialog.h"
#include "card/recognition/viewcommands.h"
#include "card/views/mdllistview.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/forms/views.h"

using namespace kv::ui::forms;

namespace {

// The first of the four fields 5 to 8 that postalCode accepts; bulkZip looks for it among the
// list's columns.
constexpr int kZipField = 5;

// Drops the recognition rectangle's mark and, for the continuous run, hides the rectangle too. A
// form without that control is accepted.
void clearRectTag(Form& f, bool hide)
{
    if (Control* r = f.find("shpNin_RecogRect")) {
        r->setTag("");
        if (hide)
            r->setVisible(false);
    }
}

// Goes by the configured field order, so the first field need not be number 0; 0 is taken when the
// order is empty.
void focusFirstField(Form& f)
{
    const KoumokuList& nin = KpcardIni.NinList;
    KoumokuSetFocus(f, nin.Count > 0 ? nin.Item[0] : 0, CardKoumokuTable());
}

// Serves the single and the continuous run. A read-only database is refused before anything is
// changed, and an exception from the run ends the command quietly, without moving the focus.
void recognise(FrmNinshiki_Main& w, bool loop)
{
    const std::string proc = loop ? "mnuNin_R_NinLoop_Click" : "mnuNin_R_Ninshiki_Click";
    NinBusy busy(proc);
    if (DbReadOnly != 0) {
        ErrMsg_Show(2910, 0, proc);
        return;
    }
    Form& f = w.form();
    doEvents();
    clearRectTag(f, loop);
    // Cleared before the run so that no field or caret position set by an earlier command carries
    // over into it.
    RecogTargetField = -1;
    RecogTargetCaret = -1;
    try {
        if (loop)
            NinStartRecoLoop();
        else
            FrmRecog_ShowModal();
        focusFirstField(f);
    } catch (const std::exception&) {
    }
}

// Moves the check mark, the toolbar button and the enabled commands over to the chosen language,
// then records it in RecogLanguage as -1 for English or 0 for Japanese. An index other than 0 or
// 1, or the language already checked, changes nothing.
void language(FrmNinshiki_Main& w, int index)
{
    NinSurface& s = w.surface();
    const std::string chosen = "mnuNin_R_Language(" + std::to_string(index) + ")";
    if (index < 0 || index > 1 || s.checked(chosen))
        return;
    const bool english = index == 1;
    s.setChecked("mnuNin_R_Language(0)", !english);
    s.setChecked("mnuNin_R_Language(1)", english);
    const std::string pressed = NinButtonId(kNinToolBar2, english ? "OCREnglish" : "OCRJapanese");
    if (!s.checked(pressed))
        s.setChecked(pressed, true);
    const std::string ocrExec = NinButtonId(kNinToolBar2, "OCRExec");
    const std::string ocrAuto = NinButtonId(kNinToolBar2, "OCRAuto");
    // When this is set, the run commands keep their state in both directions of the switch; only
    // the user pattern items still follow the language.
    const bool engAuto = KpcardIni.EngAutoRec != 0;
    if (english) {
        if (!engAuto)
            for (const std::string& id : {ocrExec, ocrAuto, std::string("mnuNin_R_Ninshiki"), std::string("mnuNin_R_NinLoop")})
                s.setEnabled(id, false);
        s.setEnabled("mnuNin_O_UsrDic(0)", false);
        s.setEnabled("mnuNin_O_UsrDic(1)", false);
        RecogLanguage = -1;
        return;
    }
    // Outside view 2 no command is enabled here, though the language is still recorded.
    if (ViewMode == 2) {
        // The enabled state of the 180 degree item decides whether the single run and pattern
        // registration come back, so it has to be up to date before this call.
        if (s.enabled("mnuNin_E_T_Rate(1)")) {
            if (!engAuto && BackShown == 0) {
                s.setEnabled(ocrExec, true);
                s.setEnabled("mnuNin_R_Ninshiki", true);
            }
            s.setEnabled("mnuNin_O_UsrDic(0)", true);
        }
        // The continuous run needs a second card as well: a count of 1 leaves it off, 2 turns it
        // on while the front is shown.
        if (!engAuto && ShownCardCount > 1 && BackShown == 0) {
            s.setEnabled(ocrAuto, true);
            s.setEnabled("mnuNin_R_NinLoop", true);
        }
        s.setEnabled("mnuNin_O_UsrDic(1)", true);
    }
    RecogLanguage = 0;
}

// The field panel's busy mark, which keeps the boxes' Change handler quiet while a command writes
// into them; released on every path.
struct RecogPanelBusy {
    explicit RecogPanelBusy(const char* proc) : flag(BusyProcSet(proc) ? -1 : 0) {}
    ~RecogPanelBusy() { BusyProcClear(flag); }
    RecogPanelBusy(const RecogPanelBusy&) = delete;
    RecogPanelBusy& operator=(const RecogPanelBusy&) = delete;
    int16_t flag;
};

// 郵便番号変換: the dialog for the pair of the current field (〒, 〒2, 住所, 住所2); the focus goes to
// the field it wrote last, the caret after what it wrote.
void postalCode(FrmNinshiki_Main& w)
{
    static const char* const proc = "mnuNin_R_Zip_Click";
    NinBusy busy(proc);
    RecogPanelBusy panel(proc);
    try {
        // Other fields, and -1 for no field, end the command without the dialog.
        if (CurFieldIndex < 5 || CurFieldIndex > 8)
            return;
        // Maps fields 5 to 8 to modes 0 to 3; field 7, for example, gives mode 2.
        ZipConvMode = int16_t(CurFieldIndex - 5);
        // Zeroed first, because a non-zero value afterwards is the sign that the dialog wrote a
        // field and that ZipAddrField and ZipAddrCaret apply.
        ZipAddrWritten = 0;
        FrmZip_ShowModal();
        Form& f = w.form();
        if (ZipAddrWritten != 0) {
            // Pending events run before the focus moves, so they cannot act on the box after its
            // caret is placed.
            doEvents();
            KoumokuSetFocus(f, ZipAddrField, CardKoumokuTable());
            if (auto* box = f.findAs<kv5card::KvEdit>("txtNin_Khn_Text", ZipAddrField))
                box->setSelStart(int(ZipAddrCaret));
        } else {
            KoumokuSetFocus(f, CurFieldIndex, CardKoumokuTable());
        }
    } catch (const std::exception&) {
    }
}

// Asks, converts the cards of the selected folder through the load form, and then refreshes the
// postal code column on screen. index 0 and 1 are the menu's two directions, to 7 and to 5 digits.
void bulkZip(FrmNinshiki_Main& w, int index)
{
    static const char* const proc = "mnuNin_O_ChengZip_Click";
    NinBusy busy(proc);
    if (DbReadOnly != 0) {
        ErrMsg_Show(2910, 0, proc);
        return;
    }
    struct Panel {
        int16_t flag = BusyProcSet("mnuNin_O_ChengZip_Click") ? -1 : 0;
        ~Panel() { BusyProcClear(flag); }
    } panel;
    try {
        // 7 is the No answer of a message box.
        if (ErrMsg_Show(index == 0 ? 7004 : 7005, 0, proc) == 7)
            return;
        Form& f = w.form();
        TreeView& tree = f.get<TreeView>("tvTreeView");
        Node* sel = tree.selectedItem();
        // Tells the load form which conversion to run: 10 for index 0, 11 for any other index.
        LoadMode = int16_t(10 + (index == 0 ? 0 : 1));
        LoadResult = 0;
        // Without a selected node the open folder is converted.
        LoadFoldKey = sel ? sel->tag : NowFoldStr;
        LoadForm_ShowModal(&f);
        if (LoadResult != 0) {
            ErrMsg_Show(4006, 2, proc);
            return;
        }
        // The 〒 column of the card list, when the list shows one.
        const KoumokuList& columns = KpcardIni.ExlList;
        // Stays -1 when the list does not show the field. The cards are converted by then, so
        // there is simply nothing on screen to refresh.
        int16_t column = -1;
        for (int i = 0; i < columns.Count; ++i)
            if (columns.Item[size_t(i)] == kZipField)
                column = int16_t(i);
        if (column < 0)
            return;
        Node* open = tree.node(NowFoldIndex);
        if (LvwZipRefresh(f.get<ListView>("lvListView"), int16_t(open ? open->children() : 0), CurDataFld, column) != 0)
            ErrMsg_Show(kMsgUnexpected, 3, proc);
    } catch (const std::exception&) {
    }
}

// ﾕｰｻﾞ文字ﾊﾟﾀｰﾝの登録 (0) and 保守 (1).
void userPatterns(FrmNinshiki_Main& w, int index)
{
    static const char* const proc = "mnuNin_O_UsrDic_Click";
    NinBusy busy(proc);
    Form& f = w.form();
    const std::string help = StrCmn_TrimNulTab(HelpFilePath);
    try {
        if (index == 1) {
            // Maintenance needs no picture, so an empty image description and a zero rectangle are
            // passed.
            VbfImageInfo none{};
            if (vbfUserDic(1, 0, &none, 0, 0, 0, 0, "", f.caption().c_str(), help.c_str()) == -100)
                ErrMsg_Show(4502, 0, proc);
        } else {
            // The character at the caret, where the character rectangle shows it on the image.
            int32_t left = 0, top = 0, right = 0, bottom = 0;
            std::string character;
            Control* rect = f.find("shpNin_CharRect");
            auto* box = CurFieldIndex >= 0 ? f.findAs<kv5card::KvEdit>("txtNin_Khn_Text", CurFieldIndex) : nullptr;
            if (rect && rect->visible() && box) {
                // Turns screen positions back into image positions. With a divisor of 2, left 30
                // and width 10 become 60 and 80 for the left and right edges.
                const int32_t d = NinZoomDivisor(NinZoomMode);
                left = rect->left() * d;
                top = rect->top() * d;
                right = left + rect->width() * d;
                bottom = top + rect->height() * d;
                // Split into whole code points, so that caret position 1 in 山田 picks 田 and not a
                // byte inside 山. A caret at the end of the text leaves the character empty.
                const QList<uint> text = QString::fromStdString(box->text()).toUcs4();
                const qsizetype at = std::max(0, box->selStart());
                if (at < text.size()) {
                    const char32_t c = char32_t(text[at]);
                    character = QString::fromUcs4(&c, 1).toStdString();
                }
            }
            (void)vbfUserDic(0, 0, &NowImageInfo, left, top, right, bottom, character.c_str(), f.caption().c_str(),
                             help.c_str());
        }
        // The engine takes the new patterns when it is opened again.
        if (RecogEngineState != 0)
            RecogEngineState = 2;
    } catch (const std::exception&) {
    }
}

} // namespace

// Returns true for each name it knows, the three dial items included, which carry out no action
// here. False passes the name on.
bool NinRecogCommand_Run(FrmNinshiki_Main& w, const std::string& name, int index)
{
    if (name == "mnuNin_R_Ninshiki" || name == "mnuNin_R_NinLoop") {
        recognise(w, name == "mnuNin_R_NinLoop");
    } else if (name == "mnuNin_R_Table" || name == "mnuNin_R_YTbl") {
        // The list takes the field panel's busy mark itself.
        NinBusy busy(name + "_Click");
        NinCandidateTableCommand(name == "mnuNin_R_YTbl");
    } else if (name == "mnuNin_R_Zip") {
        postalCode(w);
    } else if (name == "mnuNin_R_Syou") {
        NinBusy busy("mnuNin_R_Syou_Click");
        doEvents();
        FrmSyou_ShowModal();
    } else if (name == "mnuNin_R_Language") {
        language(w, index);
    } else if (name == "mnuNin_O_UsrDic") {
        userPatterns(w, index);
    } else if (name == "mnuNin_O_ChengZip") {
        bulkZip(w, index);
    } else if (name == "mnuNin_O_AutoOCR" || name == "mnuNin_O_NameCheck") {
        NinBusy busy(name + "_Click");
        // The menu check mark is the state being flipped; the setting is written from it in the
        // same step so that the two agree.
        const bool on = !w.surface().checked(name);
        w.surface().setChecked(name, on);
        (name == "mnuNin_O_AutoOCR" ? CardCommon.READRECOG : CardCommon.NAMECHECK) = on ? 1 : 0;
    } else if (name == "mnuNin_O_Dial") {
    } else if (name == "mnuNin_O_DialOption" || name == "mnuNin_O_DialProperty") {
        NinBusy busy(name + "_Click");
    } else {
        return false;
    }
    return true;
}
