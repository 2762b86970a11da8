/*
 * Runs a modal window that lists one folder's cards, with a query slot for each tab in the global
 * EkenQuerySet. Loading measures the margins, fills the slots through KpDbFoldQuery and shows the
 * selected tab. Tab and title clicks end in GridCreate, which feeds the list from the tab's own
 * slot or from a re-sorted one in ExtraSlot. A new folder refills the slots, and TabIdx has to go
 * back to -1 after that, or GridCreate may take the old grid for the current one. Unloading closes
 * the slots and, unless KenCancel is 1, hands over the marked card.
 */
#include "card/search/frmeken.h"

#include "card/database/kpdb_base.h"
#include "card/frame/errmsg.h"
#include "card/frame/formutil.h"
#include "card/search/condform.h"
#include "card/search/kensaku.h"

#include <algorithm>
#include <exception>

using namespace kv::ui::forms;

namespace {

constexpr int kHelpEasySearch = 48030;
constexpr int kTabs = 13;

// Leaves the slot empty whatever its state was: Close runs only on an open recordset, so a second
// call does no harm.
void closeSlot(KpDbQuerySlot& slot)
{
    if (slot.Open == 1 && slot.Recordset) slot.Recordset->Close();
    slot.Recordset.reset();
    slot.Open = 0;
    slot.Count = 0;
}

} // namespace

FrmEken::FrmEken()
    : Form("frmEken_Main"),
      m_tabs(place<TabStrip>("SSTab1", -1, nullptr, 0, 0, 506, 370)),
      m_base(place<PictureBox>("picEken_Base", -1, nullptr, 4, 28, 498, 338)),
      m_fold(place<ComboBox>("cmbEken_Fold", -1, &m_base, 96, 8, 200, 22)),
      m_foldSelect(place<CommandButton>("cmdFoldSelect", -1, &m_base, 302, 8, 96, 22)),
      m_close(add<Timer>("timEken_Close"))
{
    setCaption("簡易検索");
    place<Label>("lblDsp", 0, &m_base, 8, 10, 86, 18).setCaption("ﾌｫﾙﾀﾞ名(&F)　");
    m_foldSelect.setCaption("参照(&B)...");
    for (const char* t : {"全 ", " ｱ ", " ｶ ", " ｻ ", " ﾀ ", " ﾅ ", " ﾊ ", " ﾏ ", " ﾔ ", " ﾗ ", " ﾜ ", " A ", "他 "}) m_tabs.addTab(t);
    // The window opens wide enough for every tab of the bar, and tall enough for the right
    // column's preview, move panel and OK/Cancel row one under the other.
    constexpr int kColumnTop = 36, kMoveTop = kColumnTop + 200, kButtonTop = kMoveTop + kResMovePanelHeight + 2;
    constexpr int kBaseHeight = kButtonTop + kResButtonPanelHeight + 2;
    // The controls are placed for a client 506 wide, and wide is what the tab bar needs beyond
    // that: a hint of 560 gives 54 and a window of 560, a hint of 480 gives 0.
    const int wide = std::max(0, m_tabs.widget()->sizeHint().width() - 506);
    const int W = 506 + wide, H = 28 + kBaseHeight + 4;
    setClientSize(W, H);
    m_tabs.move(0, 0, W, H);
    m_base.move(4, 28, W - 8, kBaseHeight);
    m_list = std::make_unique<ResultList>(*this, &m_base);
    m_list->titlePanel.move(8, kColumnTop, 296 + wide, m_list->titlePanelHeight(296 + wide));
    const int listTop = kColumnTop + m_list->titlePanel.height() + 2;
    m_list->listBox.move(8, listTop, 290 + wide, kButtonTop + kResButtonPanelHeight - listTop);
    m_list->previewBase.move(298 + wide, kColumnTop);
    m_list->movePanel.move(298 + wide, kMoveTop);
    m_list->buttonPanel.move(298 + wide, kButtonTop);
    m_list->ok.setDefault(true);
    m_list->selectionSlot = [] {
        const int tab = EkenQuerySet.TabIdx;
        return tab >= 0 && tab < kTabs ? &EkenQuerySet.Slot[tab] : nullptr;
    };
    m_list->failed = [this](int n, const std::string& proc) { reportFailure(n, proc); };
    for (int i = 0; i < 7; ++i)
        m_list->title[i]->on.click = [this, i](Control&) { GridCreate(int16_t(m_tabs.selectedTab()), int16_t(i)); };
    m_list->ok.on.click = [this](Control&) {
        KenCancel = 0;
        unload();
    };
    m_list->cancel.on.click = [this](Control&) {
        KenCancel = 1;
        unload();
    };
    m_list->help.on.click = [](Control&) { Ken_ShowHelp(kHelpEasySearch); };
    m_tabs.on.click = [this](Control&) { tabClick(); };
    m_foldSelect.on.click = [this](Control&) { foldSelectClick(); };
    m_close.setEnabled(false);
    m_close.setInterval(100);
    // The timer runs once: it switches itself off, then unloads. formLoad starts it so that the
    // unload comes after the load event has returned.
    m_close.on.timer = [this](Control&) {
        m_close.setEnabled(false);
        unload();
    };
    setKeyPreview(true);
    on.keyDown = [this](Form&, int& key, int shift) {
        if (key == kpcard::kKeyF1 && shift == 0) {
            key = 0;
            if (m_list->help.effectiveEnabled()) m_list->help.fireClick();
        } else if (key == kpcard::kKeyEscape) {
            key = 0;
            m_list->cancel.fireClick();
        } else if (key == 13) {
            key = 0;
            m_list->ok.fireClick();
        }
    };
    on.load = [this](Form&) { formLoad(); };
    on.resize = [this](Form&) { layout(); };
    on.unload = [this](Form&, int&) { formUnload(); };
}

// Numbers 3000 to 3999 go to the database message, others, such as 5, to the general one. The form
// is enabled again because a failure can arrive while tabClick has it disabled.
void FrmEken::reportFailure(int number, const std::string& proc)
{
    if (number >= 3000 && number <= 3999)
        KpDB_ErrMsg(0, -10, int16_t(number), proc, 1);
    else
        ErrMsg_VbError(int16_t(number), proc, 1);
    ResFormEnable(*this, true);
    setMousePointer(kPointerDefault);
}

// The combo holds at most one item: its item data keeps the node index for foldSelectClick, its
// tag the folder string for the queries. Without a tree or a matching node, list and tag stay
// empty.
void FrmEken::setFolder(int32_t index)
{
    m_fold.clear();
    m_fold.setTag("");
    const TreeView* tree = Ken_MainTree();
    const Node* node = tree ? tree->node(int(index)) : nullptr;
    if (!node) return;
    m_fold.addItem(node->text);
    m_fold.setItemData(0, node->index());
    m_fold.setTag(node->tag);
    m_fold.setListIndex(0);
}

void FrmEken::enableTabs()
{
    for (int n = 1; n < kTabs; ++n) m_tabs.setTabEnabled(n, EkenQuerySet.Slot[n].Open == 1 && EkenQuerySet.Slot[n].Count > 0);
    m_tabs.setTabEnabled(0, true);
}

void FrmEken::formLoad()
{
    setMousePointer(kPointerArrowHourglass);
    ResFormEnable(*this, false);
    try {
        m_minW = scaleWidth();
        m_minH = scaleHeight();
        // Margins that layout keeps on a resize. With the constructor's sizes m_baseRight is W -
        // (W - 8) = 8, m_baseBottom 28 + 4 = 32, and m_panelRight (498 + wide) - (296 + wide + 8)
        // = 194.
        m_baseRight = scaleWidth() - m_base.width();
        m_baseBottom = scaleHeight() - m_base.height();
        m_panelRight = m_base.width() - (m_list->titlePanel.width() + m_list->titlePanel.left());
        m_listRight = m_base.width() - (m_list->listBox.width() + m_list->listBox.left());
        // The list ends 2 above the bottom of the base, so this is 2 minus the button panel's
        // height. layout adds that height back, which leaves the gap of 2.
        m_listBottom = m_base.height() - m_list->buttonPanel.height() - (m_list->listBox.height() + m_list->listBox.top());
        if (Form* main = Ken_MainForm()) moveTwips(main->leftTwips() + 300, main->topTwips() + 300);
        m_list->markedRow = 1;
        m_list->grid.move(0, 0, m_list->listBox.width(), m_list->listBox.height());
        ResColumnTableFill();
        setFolder(Ken_CurFoldNode());
        const int16_t r = KpDbFoldQuery(MainDb, EkenQuerySet, m_fold.tag(), 0);
        if (r != 0 && r != 1) {
            // The query routine has reported the failure: the window closes itself unseen.
            m_unseen = true;
            moveTwips(-20000, -20000);
            m_close.setEnabled(true);
            setMousePointer(kPointerDefault);
            return;
        }
        // Result 1 still opens the window; the slots are emptied so that no earlier cards show and
        // enableTabs leaves just tab 0 enabled.
        if (r == 1) {
            for (int n = 0; n <= 12; ++n) closeSlot(EkenQuerySet.Slot[n]);
            closeSlot(EkenQuerySet.ExtraSlot);
        }
        if (EkenQuerySet.Slot[0].Count > kResRowsShown) ErrMsg_Show(3003, 2, "sscmdKen_Ok_Click");
        enableTabs();
        // No tab has index -1, so GridCreate cannot return early and the new data is shown.
        EkenQuerySet.TabIdx = -1;
        EkenQuerySet.SortIdx = 1;
        tabClick();
    } catch (const std::exception&) {
        // Only the pointer is put back.
    }
    ResFormEnable(*this, true);
    setMousePointer(kPointerDefault);
}

void FrmEken::tabClick()
{
    m_foldSelect.setEnabled(m_tabs.selectedTab() == 0);
    setMousePointer(kPointerArrowHourglass);
    ResFormEnable(*this, false);
    GridCreate(int16_t(m_tabs.selectedTab()), EkenQuerySet.SortIdx);
    ResFormEnable(*this, true);
    setMousePointer(kPointerDefault);
}

// Order 1 is the order in which the tab's slot comes; another order is sorted into ExtraSlot,
// whose last content is closed first. Title 3 on tab 2 with 40 cards sorts Slot[2] by
// ResColumnTable[3].field and fills the list from ExtraSlot; title 1 then goes back to Slot[2]
// without a query. tab indexes Slot unchecked and must be 0 to 12.
int16_t FrmEken::GridCreate(int16_t tab, int16_t sort)
{
    if (tab == EkenQuerySet.TabIdx && sort == EkenQuerySet.SortIdx) return 0;
    try {
        EkenQuerySet.TabIdx = tab;
        KpDbQuerySlot& slot = EkenQuerySet.Slot[tab];
        const bool hasCards = slot.Open == 1 && slot.Count > 0;
        m_list->setTitlesEnabled(hasCards && slot.Count > 1);
        closeSlot(EkenQuerySet.ExtraSlot);
        KpDbQuerySlot* source = &slot;
        if (sort != 1 && hasCards) {
            if (ResSortedQuery(slot, ResColumnTable[sort].field, EkenQuerySet.ExtraSlot) != 0) throw std::runtime_error("sort");
            source = &EkenQuerySet.ExtraSlot;
        }
        EkenQuerySet.SortIdx = sort;
        m_list->fill(source);
    } catch (const std::exception&) {
        // The exception from a failed sort carries no number, so the DAO error number is used if
        // it is 3000 or more, otherwise 5.
        reportFailure(kv::dao::Err().Number >= 3000 ? kv::dao::Err().Number : 5, "GridCreate");
    }
    return 0;
}

// The new folder goes into the combo first because its tag is what Fold_Chenge is given; on a
// nonzero result the old node is put back.
void FrmEken::foldSelectClick()
{
    const int32_t old = m_fold.listCount() > 0 ? int32_t(m_fold.itemData(0)) : 0;
    int32_t node = old;
    if (!Ken_PickFolder(leftTwips() + 300, topTwips() + 300, 0, node)) return;
    setFolder(node);
    if (Fold_Chenge(m_fold.tag()) != 0) setFolder(old);
}

int16_t FrmEken::Fold_Chenge(const std::string& foldStr)
{
    int16_t result = 1;
    try {
        setMousePointer(kPointerArrowHourglass);
        if (KpDbFoldQuery(MainDb, EkenQuerySet, foldStr, 1) != 0) {
            setMousePointer(kPointerDefault);
            ErrMsg_Show(3002, 1, "cmbEken_Fold_Chenge");
            ResFormEnable(*this, true);
            return 1;
        }
        // The new folder's slots are in place from here on, so a later exception still returns 0
        // and foldSelectClick keeps the new folder.
        result = 0;
        if (EkenQuerySet.Slot[0].Count > kResRowsShown) ErrMsg_Show(3003, 2, "cmbEken_Fold_Chenge");
        enableTabs();
        ResFormEnable(*this, true);
        EkenQuerySet.TabIdx = -1;
        EkenQuerySet.SortIdx = 1;
        tabClick();
    } catch (const std::exception&) {
        // The result reached so far stands.
    }
    ResFormEnable(*this, true);
    setMousePointer(kPointerDefault);
    return result;
}

// The title panel is sized before the list, because its height depends on its width and the list
// starts right below it. At the opening size P is (498 + wide) - (194 + 8) = 296 + wide, as in the
// constructor.
void FrmEken::layout()
{
    if (m_laying || m_minW == 0) return;
    // setClientSize can raise another resize event; the flag keeps that from starting a nested
    // layout.
    m_laying = true;
    if (scaleWidth() < m_minW || scaleHeight() < m_minH)
        setClientSize(std::max(scaleWidth(), m_minW), std::max(scaleHeight(), m_minH));
    m_tabs.move(0, 0, scaleWidth(), scaleHeight());
    m_base.move(m_base.left(), m_base.top(), scaleWidth() - m_baseRight, scaleHeight() - m_baseBottom);
    ResultList& l = *m_list;
    const int P = m_base.width() - (m_panelRight + l.titlePanel.left());
    l.titlePanel.move(l.titlePanel.left(), l.titlePanel.top(), P, l.titlePanelHeight(P));
    l.buttonPanel.move(m_base.width() - l.buttonPanel.width(), m_base.height() - l.buttonPanel.height());
    const int top = l.titlePanel.top() + l.titlePanel.height();
    l.listBox.move(l.listBox.left(), top, m_base.width() - (m_listRight + l.listBox.left()),
                   m_base.height() - (l.buttonPanel.height() + top + m_listBottom));
    m_laying = false;
}

// The slots are global and outlive the form, so they are closed here. After Cancel KenCardId and
// KenFoldStr keep the values they had.
void FrmEken::formUnload()
{
    try {
        closeSlot(EkenQuerySet.ExtraSlot);
        for (int n = 0; n <= 12; ++n) closeSlot(EkenQuerySet.Slot[n]);
        if (KenCancel != 1) {
            KenCardId = m_list->markedId;
            KenFoldStr = m_list->markedFold;
        }
    } catch (const std::exception&) {
        ErrMsg_Show(9999, 5, "frmEKen_Main");
    }
    setMousePointer(kPointerDefault);
}

void FrmEken_ShowModal()
{
    FrmEken form;
    form.showModal();
}
