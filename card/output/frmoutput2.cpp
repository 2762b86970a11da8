/*
 * Lets the user choose search conditions, columns, column widths and lines per row for the card
 * list, and runs the query on OK. formLoad fills the pages from LstCond, KpcardIni.LstList and the
 * column table; okClick writes them back and leaves the open result in OutputQuerySlot. A column's
 * id is its index in the table, and it sits either among the candidates (m_can) or among the
 * chosen ones (m_dsp). m_kou runs parallel to m_dsp, with the width as its item data, so every
 * insert, removal and move must be made in both at the same row. The registration at the end makes
 * the output dialogs reachable from the main window's table.
 */
#include "card/output/frmoutput2.h"
#include "card/output/frmtwcftp.h"
#include "card/output/frmolsync.h"
#include "card/output/frmlstkanri.h"

#include "card/database/kpdb_base.h"
#include "card/frame/errmsg.h"
#include "card/frame/formutil.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/mainwindow/entries.h"
#include "card/output/frmapp.h"
#include "card/output/frmmodel.h"
#include "card/output/mdlapp.h"
#include "card/views/mdltreeview.h"

#include <algorithm>
#include <exception>

using namespace kv::ui::forms;

// Set by okClick when OutCondCaller is not 0: 1 after a new query, 2 when the previous result was
// kept. Cancel does not change it.
int32_t OutDlgResult = 0;

namespace {

constexpr const char* kProcOk = "cmdOutP_OK_Click";
constexpr int kHelpPages[3] = {48100, 48110, 48120};
Form* g_listWindow = nullptr;

// Removes spaces and tabs at both ends; a blank text gives an empty one. For "  ab " the first
// kept position is 2 and the last 3, so the length is 3 + 1 - 2 = 2.
std::string trimText(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") + 1 - b);
}

// The box's text as a whole number, 0 when empty; the box holds digits only.
int widthValue(const std::string& t)
{
    if (t.empty()) return 0;
    try {
        // Cutting to six characters keeps stoi from overflowing; text without a leading number
        // throws and counts as 0. The callers clamp the result to 1 to 60.
        return std::stoi(t.substr(0, 6));
    } catch (const std::exception&) {
        return 0;
    }
}

// The recordset is closed before it is released, and the slot is marked closed last. Calling it on
// a closed slot does no harm, so cancel and okClick need not check first.
void closeOutputSlot()
{
    if (OutputQuerySlot.Open == 1 && OutputQuerySlot.Recordset) OutputQuerySlot.Recordset->Close();
    OutputQuerySlot.Recordset.reset();
    OutputQuerySlot.Open = 0;
}

} // namespace

// The pointer is kept but not owned. formLoad uses it for placement when OutCondCaller is 1, so it
// must be cleared or replaced before that window is destroyed.
void OutCond_SetListWindow(Form* list) { g_listWindow = list; }

// C++ initialises members in the order the class declares them, whatever the order here. The lists
// take their page as parent, so the class has to declare the pages before them.
FrmOutPut2::FrmOutPut2()
    : Form("frmOutPut2_Main"),
      m_tabs(place<TabStrip>("SSTab1", -1, nullptr, 0, 0, 750, 330)),
      m_p0(place<PictureBox>("picTabBase", 0, nullptr, 4, 26, 742, 300)),
      m_p1(place<PictureBox>("picTabBase", 1, nullptr, 4, 26, 742, 300)),
      m_p2(place<PictureBox>("picTabBase", 2, nullptr, 4, 26, 742, 300)),
      m_can(place<ListBox>("lstDsn_LCan", -1, &m_p1, 8, 24, 124, 230)),
      m_dsp(place<ListBox>("lstDsn_LDsp", -1, &m_p1, 236, 24, 124, 230)),
      m_kou(place<ListBox>("lstDsn_LKou", -1, &m_p2, 16, 42, 140, 210)),
      m_wid(place<TextBox>("txtDsn_Wid", -1, &m_p2, 164, 62, 40, 22)),
      m_link(place<CheckBox>("chkLink", -1, &m_p1, 8, 264, 300, 22))
{
    setCaption("出力条件");
    setFixedDialog(true);
    setClientSize(750, 372);
    for (const char* t : {"データ種", "項目種 ", "表示情報"}) m_tabs.addTab(t);
    m_page[0] = &m_p0;
    m_page[1] = &m_p1;
    m_page[2] = &m_p2;
    // The condition controls are placed on the first page, so m_page[0] has to be set before this.
    m_cond = std::make_unique<CondControls>(*this, m_page[0], "Lst", 4);

    // The pages are laid out for the normal view, the narrower of the two: nothing of them lies
    // beyond the bottom row's right end.
    auto label = [this](PictureBox& page, int index, int x, int y, int w, const char* caption) {
        Label& l = place<Label>("lblDsn", index, &page, x, y, w, 18);
        l.setCaption(caption);
        return &l;
    };
    // Page 1: the candidates, the chosen columns and their order.
    label(m_p1, 0, 8, 4, 124, "項目一覧(&V)　");
    label(m_p1, 1, 236, 4, 124, "選択項目順一覧(&S)　");
    label(m_p1, 2, 366, 66, 36, "移動　");
    m_can.setMultiSelect(1);
    m_dsp.setMultiSelect(1);
    const char* captions[4] = {"追加(&A) >>", "<< 削除(&E)", "↑", "↓"};
    const char* names[4] = {"cmdAdd", "cmdDel", "cmdUp", "cmdDown"};
    for (int i = 0; i < 4; ++i) {
        // The first two buttons stand between the lists, the other two to the right of the chosen
        // ones. Button 3, for example, gets x 368, y 90 + 34 = 124 and width 28.
        m_buttons[i] = &place<CommandButton>(names[i], -1, m_page[1], i < 2 ? 138 : 368, 90 + 34 * (i % 2),
                                             i < 2 ? 92 : 28, 26);
        m_buttons[i]->setCaption(captions[i]);
    }
    m_buttons[0]->on.click = [this](Control&) { addClick(); };
    m_buttons[1]->on.click = [this](Control&) { delClick(); };
    m_buttons[2]->on.click = [this](Control&) { upClick(); };
    m_buttons[3]->on.click = [this](Control&) { downClick(); };
    m_link.setCaption("フォーム定義に反映する(&L)");
    // The buttons depend on the selection in both lists, so a click or a focus change in either
    // one works them out again.
    for (ListBox* l : {&m_can, &m_dsp}) {
        l->on.click = [this](Control&) { SetCmdEnabled(); };
        l->on.gotFocus = [this](Control&) { SetCmdEnabled(); };
        l->on.lostFocus = [this](Control&) { SetCmdEnabled(); };
    }

    // Page 2: widths and lines per row, each in its frame.
    Panel3D& widthFrame = place<Panel3D>("fraDsn", 0, &m_p2, 8, 4, 250, 262);
    Panel3D& lineFrame = place<Panel3D>("fraDsn", 1, &m_p2, 266, 4, 130, 164);
    // The labels and boxes are siblings of the frames, not children, and lie over the same area;
    // the frames go to the back so as not to cover them.
    widthFrame.zOrder(1);
    lineFrame.zOrder(1);
    label(m_p2, 5, 14, 6, 120, "列幅指定");
    label(m_p2, 6, 272, 6, 110, "行幅指定");
    label(m_p2, 3, 16, 24, 140, "選択項目(&S)　");
    label(m_p2, 4, 164, 42, 90, "表示幅(&W)　");
    m_kou.on.click = [this](Control&) {
        SetDspGyou();
        m_wid.setFocus();
    };
    m_kou.on.keyDown = [this](Control&, int&, int) { SetDspGyou(); };
    m_kou.on.mouseDown = [this](Control&, int, int, int, int) { SetDspGyou(); };
    m_kou.on.gotFocus = [](Control&) { doEvents(); };
    m_wid.setMaxLength(2);
    // Text set by the program takes this way too: spin, ChkDspWid and SetDspGyou just set the
    // text, and widthChanged stores the width.
    m_wid.on.change = [this](Control&) { widthChanged(); };
    m_wid.on.lostFocus = [this](Control&) { ChkDspWid(); };
    for (int i = 0; i < 2; ++i) {
        m_spin[i] = &place<CommandButton>("spnWid", i, m_page[2], 206, 62 + 14 * i, 18, 14);
        m_spin[i]->setCaption(i == 0 ? "▲" : "▼");
        m_spin[i]->on.click = [this, i](Control&) { spin(i == 0 ? 1 : -1); };
    }
    for (int i = 0; i < 5; ++i) {
        m_gyou[i] = &place<CheckBox>("ssoptDsn_Gyou", i, m_page[2], 278, 30 + 26 * i, 100, 20);
        m_gyou[i]->setOptionLook(true);
        m_gyou[i]->setCaption(std::to_string(i + 1) + "行");
        // Keeps exactly one of the five boxes set. Setting one clears the others; a click that
        // would clear the last one sets it again. A click event raised by clearing another box
        // changes nothing, because box i is already set by then.
        m_gyou[i]->on.click = [this, i](Control&) {
            if (m_gyou[i]->value() == 1) {
                for (int k = 0; k < 5; ++k)
                    if (k != i && m_gyou[k]->value() != 0) m_gyou[k]->setValue(0);
            } else if (std::none_of(std::begin(m_gyou), std::end(m_gyou), [](CheckBox* b) { return b->value() == 1; })) {
                m_gyou[i]->setValue(1);
            }
        };
    }

    // The bottom row.
    CommandButton& ok = place<CommandButton>("cmdOK", -1, nullptr, 8, 340, 88, 26);
    CommandButton& cancel = place<CommandButton>("cmdCancel", -1, nullptr, 102, 340, 88, 26);
    CommandButton& help = place<CommandButton>("cmdHelp", -1, nullptr, 196, 340, 88, 26);
    ok.setCaption("ＯＫ");
    ok.setDefault(true);
    cancel.setCaption("ｷｬﾝｾﾙ");
    help.setCaption("ﾍﾙﾌﾟ(&H)");
    m_cond->extraButton.move(316, 340);
    m_cond->extraButton.setCaption("通常(&X)");
    ok.on.click = [this](Control&) { okClick(); };
    cancel.on.click = [this](Control&) {
        // Cancel also gives up the last query result, so the next OK has to run the query even
        // when the conditions have not changed.
        closeOutputSlot();
        unload();
    };
    // The clamp keeps the index inside the three help pages even when no tab is selected.
    help.on.click = [this](Control&) { Ken_ShowHelp(kHelpPages[std::clamp(m_tabs.selectedTab(), 0, 2)]); };
    m_cond->extraButton.on.click = [this](Control&) { extraClick(); };
    m_cond->foldSelect.on.click = [this](Control&) { foldSelectClick(); };
    m_tabs.on.click = [this](Control&) { pageClick(); };
    setKeyPreview(true);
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

// The order of the steps matters: all columns are listed as candidates before the chosen ones are
// taken out, and the extra view is switched last. Each step has its own guard, so a failure in one
// still lets the others run.
void FrmOutPut2::formLoad()
{
    KoumokuTable& table = CardKoumokuTable();
    auto step = [](auto fn) {
        try {
            fn();
        } catch (const std::exception&) {
            // A failing opening step is passed over.
        }
    };
    step([&] {
        CondControls& c = *m_cond;
        // Stored is set by okClick, so the conditions of the last OK come back here. On the first
        // opening the current folder is used instead, with subfolders included when it is the
        // root.
        if (LstCond.Stored == 1) {
            int32_t node = 0;
            // The folder is stored as a tag and has to be found in the tree again; without a tree
            // the node stays 0.
            if (TreeView* tree = Ken_MainTree()) SearchNodeTag(*tree, LstCond.FoldStr, node);
            c.setFolder(node);
            c.foldChild.setValue(LstCond.FoldChild);
            if (LstCond.AnyMatch != 0) c.optOne.setValue(1);
            c.name.setText(LstCond.NameText);
            c.yomiList.setListIndex(LstCond.YomiIndex);
            c.setOneY(LstCond.YomiOne);
            c.yomi.setText(LstCond.YomiText);
            c.comp.setText(LstCond.CompText);
            c.post.setText(LstCond.PostText);
            c.memo.setText(LstCond.MemoText);
            // 1 sets the first box, 2 the second, and any other value leaves both clear.
            c.entPrev.setValue(LstCond.EntryOp == 1 ? 1 : 0);
            c.entNext.setValue(LstCond.EntryOp == 2 ? 1 : 0);
            c.entry.setText(LstCond.EntryText);
            c.updPrev.setValue(LstCond.UpdateOp == 1 ? 1 : 0);
            c.updNext.setValue(LstCond.UpdateOp == 2 ? 1 : 0);
            c.update.setText(LstCond.UpdateText);
            FormCondControls controls(*this);
            SetSearchCondEx(LstCond, controls);
        } else {
            c.setFolder(Ken_CurFoldNode());
            c.yomiList.setListIndex(0);
            c.foldChild.setValue(c.folderIsRoot() ? 1 : 0);
        }
    });
    step([&] {
        for (int i = 0; i < table.Count; ++i) {
            m_can.addItem(trimText(table.item(i).Label));
            // The table index is kept as item data because the row number stops matching it as
            // soon as a column is moved out.
            m_can.setItemData(i, i);
        }
    });
    step([&] {
        for (int p = 0; p < KpcardIni.LstList.Count; ++p) {
            const int id = KpcardIni.LstList.Item[size_t(p)];
            const KoumokuItem& item = table.item(id);
            m_dsp.addItem(trimText(item.Label));
            m_dsp.setItemData(m_dsp.listCount() - 1, id);
            m_kou.addItem(trimText(item.Label));
            // A table width of 0 is entered as 10. Here the item data is the width, while in m_dsp
            // it is the column's id.
            m_kou.setItemData(m_kou.listCount() - 1, item.ListWidth == 0 ? 10 : item.ListWidth);
            // Taking the column out of the candidates keeps it from being chosen twice.
            for (int k = 0; k < m_can.listCount(); ++k)
                if (m_can.itemData(k) == id) {
                    m_can.removeItem(k);
                    break;
                }
        }
    });
    step([&] {
        // A stored line count outside the range still sets a box: 0 selects the first, 7 the
        // fifth.
        m_gyou[std::clamp<int>(table.ListLines, 1, 5) - 1]->setValue(1);
        m_link.setValue(KpcardIni.LinkFlag == 1 ? 1 : 0);
    });
    // Shows the selected page and hides the other two, which the constructor leaves lying on top
    // of each other.
    step([&] { pageClick(); });
    step([&] {
        Form* over = OutCondCaller == 1 && g_listWindow ? g_listWindow : Ken_MainForm();
        if (over) moveTwips(over->leftTwips() + 300, over->topTwips() + 300);
    });
    step([&] { m_cond->setUserLabels(); });
    step([&] {
        // extraClick switches away from the state the caption stands for, so the caption is first
        // set to the opposite of the wanted view. With ExtraOn 1 it starts as 拡張 and the call
        // opens the wide view; otherwise the constructor's 通常 leads to the narrow one.
        if (LstCond.ExtraOn == 1) m_cond->extraButton.setCaption("拡張(&X)");
        extraClick();
    });
}

// The button's caption is the only record of the view: 拡張 means the narrow view is showing, 通常 the
// wide one. Changing the texts means changing the comparison here and the one in formLoad.
void FrmOutPut2::extraClick()
{
    CommandButton& b = m_cond->extraButton;
    if (b.caption() != "拡張(&X)") {
        b.setCaption("拡張(&X)");
        setClientSize(b.left() + b.width() + 14, scaleHeight());
        m_tabs.setWidth(b.left() + b.width() + 8);
        m_cond->extraFrame.setVisible(false);
    } else {
        b.setCaption("通常(&X)");
        setClientSize(m_page[0]->left() + m_cond->extraFrame.left() + m_cond->extraFrame.width() + 14, scaleHeight());
        // Has to follow setClientSize, because it takes over the new client width.
        m_tabs.setWidth(scaleWidth());
        m_cond->extraFrame.setVisible(true);
    }
}

void FrmOutPut2::pageClick()
{
    const int page = m_tabs.selectedTab();
    for (int k = 0; k < 3; ++k) m_page[k]->setVisible(k == page);
    if (page == 1) SetCmdEnabled();
    if (page == 2) {
        if (m_kou.listCount() > 0) {
            m_kou.setEnabled(true);
            m_wid.setEnabled(true);
            for (CommandButton* s : m_spin) s->setEnabled(true);
            m_kou.setListIndex(0);
            // m_curWid must name the row before SetDspGyou changes the text, since widthChanged
            // stores into that row.
            m_curWid = 0;
            SetDspGyou();
        } else {
            m_wid.setText("");
            m_kou.setEnabled(false);
            m_wid.setEnabled(false);
            for (CommandButton* s : m_spin) s->setEnabled(false);
            // With no columns chosen there is no current row, and -1 keeps widthChanged from
            // storing anything.
            m_curWid = -1;
        }
    }
    // The extra conditions belong to the first page, so their controls are usable there alone.
    m_cond->extraButton.setEnabled(page == 0);
    m_cond->extraTabs.setEnabled(page == 0);
}

void FrmOutPut2::foldSelectClick()
{
    int32_t node = m_cond->folderNode();
    // Cancelling the choice leaves folder and subfolder box alone. Choosing the root turns
    // subfolders on; another folder keeps the box as it is.
    if (!Ken_PickFolder(leftTwips() + 300, topTwips() + 300, 1, node)) return;
    m_cond->setFolder(node);
    if (m_cond->folderIsRoot()) m_cond->foldChild.setValue(1);
}

void FrmOutPut2::SetCmdEnabled()
{
    const int n = m_dsp.listCount();
    const bool add = m_can.selCount() > 0, del = m_dsp.selCount() > 0;
    const bool moves = n >= 2 && del;
    // The selection moves as a whole, so a selected first row blocks up and a selected last row
    // blocks down. With rows 0 and 2 of four selected, up is off and down is on.
    const bool up = moves && !m_dsp.selected(0), down = moves && !m_dsp.selected(n - 1);
    // A focused button about to be disabled hands the focus on first.
    Control* focus = activeControl();
    if (focus == m_buttons[0] && !add) (del ? static_cast<Control*>(m_buttons[1]) : &m_dsp)->setFocus();
    else if (focus == m_buttons[1] && !del) m_dsp.setFocus();
    else if (focus == m_buttons[2] && !up) (down ? static_cast<Control*>(m_buttons[3]) : &m_link)->setFocus();
    else if (focus == m_buttons[3] && !down) m_link.setFocus();
    m_buttons[0]->setEnabled(add);
    m_buttons[1]->setEnabled(del);
    m_buttons[2]->setEnabled(up);
    m_buttons[3]->setEnabled(down);
}

// Inserts the selected candidates before the first selected column, or at the end when none is
// selected.
void FrmOutPut2::addClick()
{
    int place = m_dsp.listCount();
    for (int i = 0; i < m_dsp.listCount(); ++i)
        if (m_dsp.selected(i)) {
            place = i;
            break;
        }
    // Going backwards keeps the indexes still to be visited valid after a removal. As each column
    // goes in at the same place, the order is kept too: with A and C selected, C is inserted first
    // and then A before it.
    for (int k = m_can.listCount() - 1; k >= 0; --k) {
        if (!m_can.selected(k)) continue;
        const long id = m_can.itemData(k);
        const std::string text = m_can.list(k);
        m_dsp.addItem(text, place);
        m_dsp.setItemData(place, id);
        m_kou.addItem(text, place);
        m_kou.setItemData(place, CardKoumokuTable().item(int(id)).ListWidth);
        m_can.removeItem(k);
    }
    SetCmdEnabled();
}

void FrmOutPut2::delClick()
{
    for (int k = m_dsp.listCount() - 1; k >= 0; --k) {
        if (!m_dsp.selected(k)) continue;
        const long id = m_dsp.itemData(k);
        // The column returns to its place in table order, before the first candidate with a higher
        // id. With candidates 0, 3 and 7, column 5 goes to row 2.
        int at = m_can.listCount();
        for (int i = 0; i < m_can.listCount(); ++i)
            if (m_can.itemData(i) > id) {
                at = i;
                break;
            }
        m_can.addItem(m_dsp.list(k), at);
        m_can.setItemData(at, id);
        m_dsp.removeItem(k);
        // The width edited in the dialog goes with the row; adding the column again takes the
        // table's width.
        m_kou.removeItem(k);
    }
    SetCmdEnabled();
}

namespace {
// Moves item `from` of the list to `to` with its number; selected afterwards when `select`.
void moveItem(ListBox& l, int from, int to, bool select)
{
    // Text and data are read before the removal loses them. The target index counts without the
    // moved row: moving B in A, B, C from 1 to 2 first leaves A, C and then gives A, C, B.
    const std::string text = l.list(from);
    const long data = l.itemData(from);
    l.removeItem(from);
    l.addItem(text, to);
    l.setItemData(to, data);
    if (select) l.setSelected(to, true);
}
} // namespace

void FrmOutPut2::upClick()
{
    // Runs upwards from row 1 so that neighbouring selected rows move as a block: with B and C
    // selected, A B C D becomes B A C D and then B C A D. SetCmdEnabled turns the button off while
    // row 0 is selected.
    for (int i = 1; i < m_dsp.listCount(); ++i) {
        if (!m_dsp.selected(i)) continue;
        moveItem(m_dsp, i, i - 1, true);
        moveItem(m_kou, i, i - 1, false);
    }
    SetCmdEnabled();
}

void FrmOutPut2::downClick()
{
    // Runs from the bottom: in the other direction a moved row, still selected, would be met again
    // at the next index and carried on to the end.
    for (int i = m_dsp.listCount() - 2; i >= 0; --i) {
        if (!m_dsp.selected(i)) continue;
        moveItem(m_dsp, i, i + 1, true);
        moveItem(m_kou, i, i + 1, false);
    }
    // Puts the list's current row on the last selected one, and marks it again after setListIndex
    // so that it stays selected.
    for (int i = m_dsp.listCount() - 1; i >= 0; --i)
        if (m_dsp.selected(i)) {
            m_dsp.setListIndex(i);
            m_dsp.setSelected(i, true);
            break;
        }
    SetCmdEnabled();
}

void FrmOutPut2::SetDspGyou()
{
    // Called from key and mouse events, which can arrive before the list has changed its row;
    // pending events run first so that listIndex gives the new one.
    doEvents();
    const int i = m_kou.listIndex();
    if (i < 0) return;
    // Set before the text below, because the text change stores the width into row m_curWid; the
    // other order would write it to the previous row.
    m_curWid = int16_t(i);
    // The limited width is written back to the list as well: 0 becomes 1 and 75 becomes 60.
    const long w = std::clamp<long>(m_kou.itemData(i), 1, 60);
    m_kou.setItemData(i, w);
    m_wid.setText(std::to_string(w));
}

void FrmOutPut2::widthChanged()
{
    // Removing the non-digits sets the text again and raises this event a second time; the flag
    // makes that inner call return.
    if (m_rewriting) return;
    std::string digits;
    for (char ch : m_wid.text())
        if (ch >= '0' && ch <= '9') digits += ch;
    if (digits != m_wid.text()) {
        m_rewriting = true;
        m_wid.setText(digits);
        m_rewriting = false;
    }
    const int v = std::clamp(widthValue(digits), 1, 60);
    // The width is stored only when the text is exactly a number from 1 to 60, so half-typed input
    // does no damage. "45" is stored; "75", "05" and an empty box are not, until ChkDspWid has
    // rewritten them.
    if (std::to_string(v) == digits && m_curWid >= 0 && m_curWid < m_kou.listCount()) m_kou.setItemData(m_curWid, v);
}

// Turns whatever was left in the box into a valid width: empty becomes 1, "75" becomes 60, "05"
// becomes 5.
void FrmOutPut2::ChkDspWid() { m_wid.setText(std::to_string(std::clamp(widthValue(m_wid.text()), 1, 60))); }

// Stops at both ends: 60 stays 60 on the way up, and an empty box gives 1 in either direction.
void FrmOutPut2::spin(int step) { m_wid.setText(std::to_string(std::clamp(widthValue(m_wid.text()) + step, 1, 60))); }

void FrmOutPut2::okClick()
{
    try {
        // Enter fires OK while the width box still has the focus, so its lost-focus check may not
        // have run yet.
        if (m_tabs.selectedTab() == 2) ChkDspWid();
        // At least one column is required, because the query below sorts by the first one.
        if (m_dsp.listCount() == 0) {
            ErrMsg_Show(2001, 1, kProcOk);
            m_tabs.setSelectedTab(1);
            return;
        }
        KoumokuTable& table = CardKoumokuTable();
        KoumokuList& out = KpcardIni.LstList;
        // Every slot is written, with -1 in those past the chosen columns, so nothing of a longer
        // earlier list remains. Row p of m_dsp gives the column and row p of m_kou its width.
        for (int p = 0; p < kKoumokuSlots; ++p) {
            if (p < m_dsp.listCount()) {
                out.Item[size_t(p)] = int16_t(m_dsp.itemData(p));
                table.item(int(m_dsp.itemData(p))).ListWidth = int16_t(m_kou.itemData(p));
            } else {
                out.Item[size_t(p)] = -1;
            }
        }
        out.Count = int16_t(m_dsp.listCount());
        KpcardIni.LinkFlag = m_link.value() == 1 ? 1 : 0;
        // With the link on, the same columns also replace KpcardIni.NinList, and bit 1 is added to
        // the flags without touching the others.
        if (KpcardIni.LinkFlag == 1) {
            KpcardIni.NinList = out;
            LstResultFlags = int16_t(LstResultFlags | 1);
        }
        for (int i = 0; i < 5; ++i)
            if (m_gyou[i]->value() == 1) {
                table.ListLines = int16_t(i + 1);
                break;
            }

        // The conditions are read into a work copy; LstCond keeps the last accepted ones until the
        // query has succeeded. Columns, widths and lines are already stored by now and stay so
        // even if the conditions are refused.
        SearchCondClear(LstCondWork);
        CondControls::Refusal refusal;
        if (!m_cond->read(LstCondWork, refusal)) {
            // The first page is brought up before the refusal, since the refused field is on it.
            m_tabs.setSelectedTab(0);
            m_cond->refuse(refusal, 4, kProcOk);
            return;
        }
        bool skipped = false;
        // Answer 7 is the No button (IDNO): the present result is kept and no query runs.
        if (SearchCondComp(LstCond, LstCondWork) == -1) skipped = ErrMsg_Show(3004, 1, kProcOk) == 7;
        // A No while the last result is already closed runs the query as a Yes does: the list
        // never lays its rows out from a closed result.
        if (skipped && OutputQuerySlot.Open != 1) skipped = false;
        if (!skipped) {
            // The slot holds one result, so the old one is closed before the new query opens into
            // it.
            closeOutputSlot();
            doEvents();
            // The list is sorted by the first chosen column.
            const std::string sort = trimText(table.item(out.Item[0]).DbName);
            std::string sql;
            KpDbMakeSql(sql, LstCondWork, sort, 1, "", 1);
            const int16_t r = KpDbQuery(MainDb, OutputQuerySlot, sql);
            doEvents();
            // Result 1 gets a message and any other non-zero result returns without one. In both
            // cases the dialog stays open and LstCond is unchanged.
            if (r == 1) {
                ErrMsg_Show(3002, 2, kProcOk);
                return;
            }
            if (r != 0) return;
            // Just a notice: 9999 cards pass without it, 10000 bring it up, and the result is used
            // either way.
            if (OutputQuerySlot.Count > 9999) ErrMsg_Show(3003, 3, kProcOk);
        }
        LstCond = LstCondWork;
        // Set after the copy, which would overwrite it; it makes the next formLoad restore these
        // conditions.
        LstCond.Stored = 1;
        // Caller 0 is told through the menu tag, any other through OutDlgResult.
        if (OutCondCaller == 0)
            NinListMenuTag.assign(1, '1');
        else
            OutDlgResult = skipped ? 2 : 1;
        // Read while the form still exists, before unload.
        LstFolderName = m_cond->cabinet.text();
        unload();
    } catch (const std::exception&) {
        // The dialog stays open after an error, and settings written before it remain in force.
        ErrMsg_Show(9999, 5, kProcOk);
    }
}

void FrmOutPut2_ShowModal()
{
    FrmOutPut2 form;
    form.showModal();
}

void CardOutput_RegisterEntries()
{
    // Only the four windows opened here are filled in; the two calls further down add the entries
    // of their own modules, among them frmSyncSet and frmProg.
    NinEntries part;
    part.frmOutPut2_Main = [] { FrmOutPut2_ShowModal(); };
    part.frmModel_Main = [] { FrmModel_ShowModal(); };
    part.frmApp_Main = [] { FrmApp_ShowModal(); };
    part.frmLstkanri_Main = [] { FrmLstkanri_ShowModal(); };
    NinEntries_Register(part);
    CardOutputFiles_RegisterEntries();
    CardOutputSync_RegisterEntries();
    FrmTwcFTP_Install();
}
