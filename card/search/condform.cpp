/*
 * Builds the condition part of a dialog in code, reads it into a condition record, and keeps the
 * main window's form and folder tree for the dialogs that need them. The CondControls constructor
 * places the controls on the caller's form and wires the rules between them. setFolder() fills the
 * folder box from the main tree, read() checks the boxes in a fixed order and stops at the first
 * one refused, and refuse() takes the user to that place. The main window's pointers must be set
 * before a folder can be looked up.
 */
#include "card/search/condform.h"

#include "card/database/kpdb_datafld.h"
#include "card/frame/cmndlg.h"
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/views/frmfoldsel.h"
#include "platform/ui/services.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <exception>

using namespace kv::ui::forms;

namespace {

// Borrowed from the main window, not owned. Both are null until Ken_SetMainWindow() runs, so code
// using the tree tests for null.
Form* g_main = nullptr;
TreeView* g_tree = nullptr;

std::string trimBlanks(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") + 1 - b);
}

// Ticking one box of a before/after pair clears the other; clearing one changes nothing else.
void pairBoxes(CheckBox& a, CheckBox& b)
{
    // The handlers hold references, so both boxes must outlive them. The nested setValue(0) cannot
    // bounce back: the other handler finds its own box at 0 and does nothing. Both boxes may be
    // off.
    a.on.click = [&b](Control& c) {
        if (static_cast<CheckBox&>(c).value() == 1 && b.value() != 0) b.setValue(0);
    };
    b.on.click = [&a](Control& c) {
        if (static_cast<CheckBox&>(c).value() == 1 && a.value() != 0) a.setValue(0);
    };
}

// Two option buttons (check boxes with the round mark) of which exactly one is on.
void optionPair(CheckBox& a, CheckBox& b)
{
    a.setOptionLook(true);
    b.setOptionLook(true);
    // With a on, ticking b clears a; a Click raised by that finds a at 0 and b at 1, and nothing
    // more happens. Clicking a while it is on clears it, finds b off as well and ticks a again.
    auto rule = [](CheckBox& self, CheckBox& other) {
        if (self.value() == 1) {
            if (other.value() != 0) other.setValue(0);
        } else if (other.value() == 0) {
            self.setValue(1);
        }
    };
    a.on.click = [&a, &b, rule](Control&) { rule(a, b); };
    b.on.click = [&a, &b, rule](Control&) { rule(b, a); };
}

template <class T>
T& condPlace(Form& f, const std::string& name, Control* in, int x, int y, int w, int h, int index = -1)
{
    T& c = f.add<T>(name, index, in);
    c.move(x, y, w, h);
    return c;
}

Label& label(Form& f, const std::string& name, int index, Control* in, int x, int y, const std::string& text,
             int width = 90)
{
    Label& l = condPlace<Label>(f, name, in, x, y, width, 18, index);
    l.setCaption(text);
    return l;
}

TextBox& textBox(Form& f, const std::string& name, Control* in, int x, int y, int w, int maxLength)
{
    TextBox& t = condPlace<TextBox>(f, name, in, x, y, w, 20);
    t.setMaxLength(maxLength);
    return t;
}

CheckBox& checkBox(Form& f, const std::string& name, Control* in, int x, int y, int w, const std::string& caption)
{
    CheckBox& c = condPlace<CheckBox>(f, name, in, x, y, w, 20);
    c.setCaption(caption);
    return c;
}

} // namespace

void Ken_SetMainWindow(Form* main, TreeView* tree)
{
    g_main = main;
    g_tree = tree;
}
Form* Ken_MainForm() { return g_main; }
TreeView* Ken_MainTree() { return g_tree; }

int32_t Ken_CurFoldNode()
{
    if (!g_tree || !g_tree->selectedItem()) return 0;
    return g_tree->selectedItem()->index();
}

void Ken_ShowHelp(int32_t context)
{
    try {
        KvCmnDlg help;
        help.HelpFile = trimBlanks(HelpFilePath);
        help.HelpCommand = 1;
        help.HelpContext = context;
        help.ShowHelp();
    } catch (const std::exception&) {
        // Help that cannot be shown changes nothing.
    }
}

bool Ken_PickFolder(int32_t left, int32_t top, int16_t rootOk, int32_t& node)
{
    // The picker's corner is a 16-bit twips value: a dialog far right or low on a large desktop
    // is brought back inside the screen (and inside that range).
    int32_t maxLeft = 32767, maxTop = 32767;
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect g = s->availableGeometry();
        // right() is the last pixel column: on a screen 1920 wide, at 15 twips to the pixel, this
        // gives (1919 - 200) * 15 = 25785. Past about column 2384 the limit of 32767 takes over.
        maxLeft = std::min<int32_t>(maxLeft, kv::ui::pixelsToTwipsX(g.right() - 200));
        maxTop = std::min<int32_t>(maxTop, kv::ui::pixelsToTwipsY(g.bottom() - 200));
    }
    FoldSelRootOk = rootOk;
    // Preset to something other than 0, so a picker that sets no result counts as cancelled and
    // node keeps its value.
    FoldSelResult = -1;
    FoldSelIndex = node;
    // std::clamp needs a lower bound that is not above the upper one; the inner max keeps this
    // true even if the screen's limit comes out negative.
    FoldSelLeft = std::clamp<int32_t>(left, 0, std::max<int32_t>(0, maxLeft));
    FoldSelTop = std::clamp<int32_t>(top, 0, std::max<int32_t>(0, maxTop));
    FrmFoldSel_ShowModal();
    if (FoldSelResult != 0) return false;
    node = FoldSelIndex;
    return true;
}

std::string FormCondControls::text(const std::string& name) const { return m_form.get<TextBox>(name).text(); }
int FormCondControls::value(const std::string& name) const { return m_form.get<CheckBox>(name).value(); }
void FormCondControls::setText(const std::string& name, const std::string& t) { m_form.get<TextBox>(name).setText(t); }
void FormCondControls::setValue(const std::string& name, int v) { m_form.get<CheckBox>(name).setValue(v); }

// Members are initialised in the order the class declares them, not the order of this list.
// extraTabs is placed inside extraFrame, so extraFrame has to stay declared before it. Some
// handlers below capture this: the object must live as long as the form can raise events, and a
// copy would not be the one they act on.
CondControls::CondControls(Form& f, Control* in, const std::string& p, int top)
    : form(f),
      prefix(p),
      cabinet(condPlace<ComboBox>(f, "cmb" + p + "_Cabinet", in, 100, top, 190, 22)),
      foldSelect(condPlace<CommandButton>(f, "cmdFoldSelect", in, 296, top, 96, 22)),
      foldChild(checkBox(f, "chkFoldChild", in, 100, top + 26, 260, "サブフォルダも検索する(&K)")),
      optAll(checkBox(f, "ssopt" + p + "_All", in, 16, top + 56, 170, p == "Ken" ? "全条件一致(&A)" : "全て一致(&A)")),
      optOne(checkBox(f, "ssopt" + p + "_One", in, 200, top + 56, 170, "１つでも一致(&O)")),
      name(textBox(f, "txt" + p + "_Name", in, 100, top + 84, 290, 40)),
      yomiList(condPlace<ComboBox>(f, "cmb" + p + "_Yomi", in, 100, top + 110, 70, 22)),
      oneY(textBox(f, "txt" + p + "_OneY", in, 102, top + 111, 46, 1)),
      yomi(textBox(f, "txt" + p + "_Yomi", in, 176, top + 110, 214, 40)),
      comp(textBox(f, "txt" + p + "_Comp", in, 100, top + 136, 290, 120)),
      post(textBox(f, "txt" + p + "_Post", in, 100, top + 162, 290, 120)),
      memo(textBox(f, "txt" + p + "_Memo", in, 100, top + 188, 290, 120)),
      entry(textBox(f, "txt" + p + "_Entry", in, 100, top + 214, 100, 10)),
      entPrev(checkBox(f, "chk" + p + "_Ent_Prev", in, 250, top + 214, 60, "以前")),
      entNext(checkBox(f, "chk" + p + "_Ent_Next", in, 316, top + 214, 60, "以後")),
      update(textBox(f, "txt" + p + "_Update", in, 100, top + 240, 100, 10)),
      updPrev(checkBox(f, "chk" + p + "_Upd_Prev", in, 250, top + 240, 60, "以前")),
      updNext(checkBox(f, "chk" + p + "_Upd_Next", in, 316, top + 240, 60, "以後")),
      extraButton(condPlace<CommandButton>(f, "cmdExtra", nullptr, 0, 0, 88, 26)),
      extraFrame(condPlace<Panel3D>(f, "frmExtra", in, 404, top, 330, 290)),
      extraTabs(condPlace<TabStrip>(f, "sstabExtra", &extraFrame, 6, 18, 318, 266))
{
    bottom = top + 270;
    foldSelect.setCaption("参照(&B)...");
    label(f, "lblDsp", 100, in, 8, top, "ﾌｫﾙﾀﾞ名(&F)　");
    const char* labels[] = {"名前(&N)　", "読み(&Y)　", "会社(&C)　", "部署(&S)　", "メモ(&M)　", "登録日(&R)　", "更新日(&U)　"};
    for (int i = 0; i < 7; ++i) label(f, "lblDsp", 101 + i, in, 8, top + 84 + 26 * i, labels[i]);
    // "より" between the date and its two switches, ending before them.
    label(f, "lblDsp", 108, in, 204, top + 214, "より　", 44);
    label(f, "lblDsp", 109, in, 204, top + 240, "より　", 44);
    for (int i = 0; i < kYomiItems; ++i) {
        yomiList.addItem(kYomiItemText[i]);
        yomiList.setItemData(i, kYomiItemRow[i]);
    }
    // One button has to be on before optionPair() takes over, since its rule keeps an existing
    // choice and makes none until a button is clicked.
    optAll.setValue(1);
    optionPair(optAll, optOne);
    pairBoxes(entPrev, entNext);
    pairBoxes(updPrev, updNext);
    // The one-character box lies over the left part of the reading list, 46 of its 70 pixels, so
    // it has to be in front to be seen and typed in.
    oneY.zOrder(0);
    setOneY("全");

    // The root is always searched with its sub-folders.
    foldChild.on.click = [this](Control&) {
        if (folderIsRoot() && foldChild.value() == 0) foldChild.setValue(1);
    };
    // A new reading item puts back "全"; the typed initial is offered only for "全 ".
    yomiList.on.click = [this](Control&) {
        setOneY("全");
        oneY.setVisible(yomiList.listIndex() == 0);
    };

    // The extended frame: three pages of boxes.
    extraFrame.setCaption("拡張検索条件");
    for (const char* t : {"拡張1", "拡張2", "拡張3"}) extraTabs.addTab(t);
    for (int k = 0; k < 3; ++k) {
        m_pages[k] = &condPlace<PictureBox>(f, "picExtraPage", &extraFrame, 10, 44, 310, 236, k);
        m_pages[k]->setVisible(k == 0);
    }
    extraTabs.on.click = [this](Control&) {
        for (int k = 0; k < 3; ++k) m_pages[k]->setVisible(k == extraTabs.selectedTab());
    };
    struct Box {
        const char* name;
        const char* caption;
        int field;
    };
    const Box first[] = {{"txt役職", "役職", 4}, {"txt〒", "〒", 5}, {"txt住所", "住所", 7}, {"txtTEL", "TEL", 9},
                         {"txtFAX", "FAX", 12}, {"txtMail", "電子ﾒｰﾙ", 15}};
    const Box second[] = {{"txt〒2", "〒2", 6}, {"txt住所2", "住所2", 8}, {"txtTEL2", "TEL2", 10},
                          {"txtTEL3", "TEL3", 11}, {"txtFAX2", "FAX2", 13}, {"txtFAX3", "FAX3", 14},
                          {"txtMail2", "電子ﾒｰﾙ2", 16}, {"txtMemo2", "メモ2", 18}};
    int y = 4;
    for (const Box& b : first) {
        label(f, "lblFItem", b.field, m_pages[0], 4, y, b.caption);
        textBox(f, b.name, m_pages[0], 96, y, 200, 40);
        y += 26;
    }
    checkBox(f, "chk確認", m_pages[0], 96, y, 120, "確認");
    y = 4;
    for (const Box& b : second) {
        label(f, "lblFItem", b.field, m_pages[1], 4, y, b.caption);
        textBox(f, b.name, m_pages[1], 96, y, 200, 40);
        y += 26;
    }
    for (int d = 0; d < 2; ++d) {
        const std::string n = std::to_string(d + 1);
        const int dy = 4 + 52 * d;
        label(f, "lblFItem", 22 + d, m_pages[2], 4, dy, "日付" + n);
        textBox(f, "txt日付" + n, m_pages[2], 96, dy, 100, 10);
        label(f, "lblDsp", 110 + d, m_pages[2], 200, dy, "より　");
        pairBoxes(checkBox(f, "chk日付" + n + "_Prev", m_pages[2], 96, dy + 24, 60, "以前"),
                  checkBox(f, "chk日付" + n + "_Next", m_pages[2], 160, dy + 24, 60, "以後"));
    }
    // Two columns of three rows: k = 3 falls in the second column and second row, so label 27 is
    // at x 154, y 136 and chkCHECK4 at x 226.
    for (int k = 0; k < 6; ++k) {
        label(f, "lblFItem", 24 + k, m_pages[2], 4 + 150 * (k % 2), 110 + 26 * (k / 2), "");
        checkBox(f, "chkCHECK" + std::to_string(k + 1), m_pages[2], 96 + 150 * (k % 2) - 20, 110 + 26 * (k / 2), 20, "");
    }
    // Called last because labels 22 to 29 have to exist by then; the six made with an empty
    // caption get their text here.
    setUserLabels();
}

void CondControls::setFolder(int32_t index)
{
    // Cleared before the lookup, so a missing tree or an unknown node leaves an empty box, an
    // empty tag and folderNode() at 0.
    cabinet.clear();
    cabinet.setTag("");
    const TreeView* tree = Ken_MainTree();
    const Node* node = tree ? tree->node(int(index)) : nullptr;
    if (!node) return;
    cabinet.addItem(node->text);
    cabinet.setItemData(0, node->index());
    cabinet.setTag(node->tag);
    cabinet.setListIndex(0);
}

int32_t CondControls::folderNode() const { return cabinet.listCount() > 0 ? int32_t(cabinet.itemData(0)) : 0; }

bool CondControls::folderIsRoot() const { return KpDB_SlashVal(cabinet.tag(), 1) == 0; }

void CondControls::setOneY(const std::string& text)
{
    oneY.setMaxLength(2);
    oneY.setText(text);
    oneY.setMaxLength(1);
}

void CondControls::setUserLabels()
{
    // One try covers the whole loop: if a field fails, the captions set before it stay and the
    // later ones are not reached.
    try {
        const KoumokuTable& t = CardKoumokuTable();
        for (int field = 22; field <= 29; ++field)
            form.get<Label>("lblFItem", field).setCaption(trimBlanks(t.item(field).Label));
    } catch (const std::exception&) {
        // Labels left as they are.
    }
}

// The frame's visibility is the state itself, so hiding the frame also takes the extended boxes
// out of read().
bool CondControls::extended() const { return extraFrame.visible(); }

// Fills c as it goes: after a refusal the record holds new values up to the refused box and old
// ones after it, so it is usable only when the result is true.
bool CondControls::read(KpSearchCond& c, Refusal& r)
{
    c.FoldStr = cabinet.tag();
    c.FoldChild = foldChild.value() == 1 ? 1 : 0;
    c.AnyMatch = optAll.value() == 1 ? 0 : 1;
    r = Refusal {};
    auto split = [&r](TextBox& box, std::string& text, KpSearchTerms& terms) {
        int16_t pos = 0;
        if (SplitSearchText(box.text(), terms, pos) != 0) {
            r.box = &box;
            r.pos = pos;
            return false;
        }
        text = box.text();
        return true;
    };
    if (!split(name, c.NameText, c.NameTerms)) return false;
    // With nothing selected listIndex() is -1: YomiIndex becomes 0, so the typed initial is
    // checked as for the first item, while YomiRow becomes -1.
    c.YomiIndex = int16_t(std::max(0, yomiList.listIndex()));
    c.YomiRow = int16_t(yomiList.listIndex() >= 0 ? yomiList.itemData(yomiList.listIndex()) : -1);
    // The typed initial reaches the query as a value: it is checked like a search text.
    if (c.YomiIndex == 0) {
        int16_t pos = 0, length = 1;
        if (CheckYomiInitial(oneY.text(), pos, length) != 0) {
            r.box = &oneY;
            r.pos = pos;
            return false;
        }
        c.YomiOne = oneY.text();
    } else {
        c.YomiOne.clear();
    }
    if (!split(yomi, c.YomiText, c.YomiTerms) || !split(comp, c.CompText, c.CompTerms) ||
        !split(post, c.PostText, c.PostTerms) || !split(memo, c.MemoText, c.MemoTerms))
        return false;
    auto date = [&r](TextBox& box, CheckBox& prev, CheckBox& next, std::string& text, KpSearchTerms& terms,
                     int16_t& mode) {
        int16_t pos = 1, length = 1;
        if (SetSearchText(box.text(), terms, pos, length) != 0) {
            r.box = &box;
            r.pos = pos;
            r.length = length;
            return false;
        }
        text = box.text();
        // 1 means before, 2 after and 0 neither. pairBoxes() keeps a click from leaving both on;
        // if both were, before would win.
        mode = prev.value() == 1 ? 1 : next.value() == 1 ? 2 : 0;
        return true;
    };
    if (!date(entry, entPrev, entNext, c.EntryText, c.EntryTerms, c.EntryOp) ||
        !date(update, updPrev, updNext, c.UpdateText, c.UpdateTerms, c.UpdateOp))
        return false;
    // Reset first, so a record filled earlier from the extended view does not stay extended once
    // the frame is hidden.
    c.ExtraOn = 0;
    if (extended()) {
        FormCondControls controls(form);
        int16_t pos = 1, length = 1;
        const int16_t code = GetSearchCondEx(c, controls, pos, length);
        if (code != 0) {
            // The one code gives both the page and the name of the box. refuse() tests the box for
            // null, so a name that is not found still gets the message and the page.
            r.page = SearchCondPageOfCode(code);
            r.box = form.findAs<TextBox>(SearchCondBoxOfCode(code));
            r.pos = pos;
            r.length = length;
            return false;
        }
    }
    return true;
}

void CondControls::refuse(const Refusal& r, int16_t errorNumber, const std::string& proc)
{
    // The pointer is normal again before the message waits for the user. The page is then selected
    // before the focus moves, as a box on a hidden page cannot take it.
    form.setMousePointer(kPointerDefault);
    ErrMsg_Show(3001, errorNumber, proc);
    if (r.page >= 0) extraTabs.setSelectedTab(r.page);
    if (r.box) {
        r.box->setFocus();
        // pos counts characters from 1 and the selection from 0, so pos 3 starts the selection at
        // offset 2.
        r.box->setSelStart(r.pos - 1);
        r.box->setSelLength(r.length);
    }
}
