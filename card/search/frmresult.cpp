/*
 * Runs the window that lists the found cards, with a global slot in ResultQuerySlots for each of
 * the seven orders. Loading moves the search's recordset from SearchQuerySlot into slot 1 and
 * shows it. A title click sorts slot 1 into the slot of its order if that is not open yet, then
 * fills the list from it. ResultCur names the order shown, and selectionSlot gives the list the
 * matching slot. Unloading closes the slots and, unless KenCancel is 1, leaves the marked card in
 * KenCardId and KenFoldStr.
 */
#include "card/search/frmresult.h"

#include "card/database/kpdb_base.h"
#include "card/frame/errmsg.h"
#include "card/frame/formutil.h"
#include "card/search/condform.h"
#include "card/search/kensaku.h"

#include <exception>

using namespace kv::ui::forms;

// Both outlive a window, and formLoad sets them anew. With these start values selectionSlot gives
// null and formUnload has no result slot to close.
int16_t ResultSlotCount = 0;
int16_t ResultCur = -1;

namespace {

constexpr int kHelpResult = 48020;

void closeResultSlot(KpDbQuerySlot& slot)
{
    if (slot.Open == 1 && slot.Recordset) slot.Recordset->Close();
    slot.Recordset.reset();
    slot.Open = 0;
    slot.Count = 0;
}

} // namespace

FrmResult::FrmResult(const std::string& folderName, Form* opener)
    : Form("frmResult_Main"), m_folderName(folderName), m_opener(opener), m_folder(add<Label>("lblFolder"))
{
    setCaption("検索結果");
    // The right column stacks the preview, the move panel and the OK/Cancel row; the client is
    // tall enough for all three, and the list reaches down to the row's bottom.
    constexpr int kColumnTop = 36, kMoveTop = kColumnTop + 200, kButtonTop = kMoveTop + kResMovePanelHeight + 2;
    constexpr int kHeight = kButtonTop + kResButtonPanelHeight + 4;
    // The list column holds four title buttons a row; the right column starts beside it.
    constexpr int kListWidth = 4 * kResButtonPitch - (kResButtonPitch - 68), kColumnLeft = 8 + kListWidth + 6;
    setClientSize(kColumnLeft + 197 + 5, kHeight);
    Label& l0 = add<Label>("lblDsp", 0);
    l0.move(8, 10, 80, 18);
    l0.setCaption("ﾌｫﾙﾀﾞ名　");
    m_folder.move(90, 8, 220, 22);
    m_folder.setCaption("検索フォルダ名");
    m_list = std::make_unique<ResultList>(*this, nullptr);
    m_list->titlePanel.move(8, kColumnTop, kListWidth, m_list->titlePanelHeight(kListWidth));
    const int listTop = kColumnTop + m_list->titlePanel.height() + 2;
    m_list->listBox.move(8, listTop, kListWidth, kButtonTop + kResButtonPanelHeight - listTop);
    m_list->previewBase.move(kColumnLeft, kColumnTop);
    m_list->movePanel.move(kColumnLeft, kMoveTop);
    m_list->buttonPanel.move(kColumnLeft, kButtonTop);
    m_list->selectionSlot = [] {
        return ResultCur >= 0 && ResultCur < ResultSlotCount ? &ResultQuerySlots[ResultCur] : nullptr;
    };
    m_list->failed = [this](int n, const std::string& proc) { reportFailure(n, proc); };
    for (int i = 0; i < 7; ++i) m_list->title[i]->on.click = [this, i](Control&) { titleClick(int16_t(i)); };
    m_list->ok.on.click = [this](Control&) {
        KenCancel = 0;
        unload();
    };
    m_list->cancel.on.click = [this](Control&) {
        KenCancel = 1;
        unload();
    };
    m_list->help.on.click = [](Control&) { Ken_ShowHelp(kHelpResult); };
    setKeyPreview(true);
    // OK is no default button here: Enter chooses a card only when OK itself has the focus.
    on.keyDown = [this](Form&, int& key, int shift) {
        if (key == kpcard::kKeyF1 && shift == 0) {
            key = 0;
            m_list->help.fireClick();
        } else if (key == kpcard::kKeyEscape) {
            key = 0;
            m_list->cancel.fireClick();
        } else if (key == 13 && activeControl() == &m_list->ok) {
            key = 0;
            m_list->ok.fireClick();
        }
    };
    on.load = [this](Form&) { formLoad(); };
    on.resize = [this](Form&) { layout(); };
    on.unload = [this](Form&, int&) { formUnload(); };
}

void FrmResult::reportFailure(int number, const std::string& proc)
{
    if (number >= 3000 && number <= 3999)
        KpDB_ErrMsg(0, -10, int16_t(number), proc, 1);
    else
        ErrMsg_VbError(int16_t(number), proc, 1);
    ResFormEnable(*this, true);
    setMousePointer(kPointerDefault);
}

void FrmResult::formLoad()
{
    setMousePointer(kPointerArrowHourglass);
    try {
        m_folder.setCaption(m_folderName);
        m_minW = scaleWidth();
        m_minH = scaleHeight();
        // Distances that layout keeps. With the constructor's sizes m_panelRight and m_listRight
        // are both 6 + 197 + 5 = 208. The list ends 4 above the client's bottom, so m_listBottom
        // is 4 minus the button panel's height.
        m_panelRight = scaleWidth() - (m_list->titlePanel.width() + m_list->titlePanel.left());
        m_listRight = scaleWidth() - (m_list->listBox.width() + m_list->listBox.left());
        m_listBottom = scaleHeight() - m_list->buttonPanel.height() - (m_list->listBox.height() + m_list->listBox.top());
        m_list->markedRow = 1;
        if (m_opener) moveTwips(m_opener->leftTwips() + 300, m_opener->topTwips() + 300);
        m_list->grid.move(0, 0, m_list->listBox.width(), m_list->listBox.height());
        ResColumnTableFill();
        ResultSlotCount = 7;
        ResultCur = -1;
        m_list->setTitlesEnabled(SearchQuerySlot.Count != 1);
        // The result window takes the search's recordset over: only it closes it from now on.
        ResultQuerySlots[1] = SearchQuerySlot;
        // Emptied without a Close, because slot 1 now holds the recordset and the list reads from
        // it. With Open at 0 neither formUnload nor the dialog's unload closes it through this
        // slot.
        SearchQuerySlot.Open = 0;
        SearchQuerySlot.Recordset.reset();
        titleClick(1);
    } catch (const std::exception&) {
        // Only the pointer is put back.
    }
    setMousePointer(kPointerDefault);
}

// Slot 1 is open from formLoad on, so order 1 needs no sort. The first click on title 4 sorts slot
// 1 into slot 4; going to title 1 and back to 4 then just refills the list. i must be 0 to 6,
// since formUnload closes the first seven slots.
void FrmResult::titleClick(int16_t i)
{
    if (i == ResultCur) return;
    setMousePointer(kPointerArrowHourglass);
    ResFormEnable(*this, false);
    try {
        KpDbQuerySlot& own = ResultQuerySlots[1];
        KpDbQuerySlot& slot = ResultQuerySlots[i];
        if (slot.Open != 1) {
            if (ResSortedQuery(own, ResColumnTable[i].field, slot) != 0) throw std::runtime_error("sort");
        }
        // Set after the sort, so that an order that failed to sort can be clicked again, and
        // before the fill, so that selectionSlot already gives the new slot.
        ResultCur = i;
        m_list->fill(&slot);
    } catch (const std::exception&) {
        reportFailure(kv::dao::Err().Number >= 3000 ? kv::dao::Err().Number : 5, "sscmdRcg_Title_Click");
    }
    ResFormEnable(*this, true);
    setMousePointer(kPointerDefault);
}

// A client below the opening size is first grown back to it, and m_laying keeps the resize event
// this can raise from starting over. The title panel comes before the list, whose top depends on
// the panel's height.
void FrmResult::layout()
{
    if (m_laying || m_minW == 0) return;
    m_laying = true;
    if (scaleWidth() < m_minW || scaleHeight() < m_minH)
        setClientSize(std::max(scaleWidth(), m_minW), std::max(scaleHeight(), m_minH));
    ResultList& l = *m_list;
    const int P = scaleWidth() - (m_panelRight + l.titlePanel.left());
    l.titlePanel.move(l.titlePanel.left(), l.titlePanel.top(), P, l.titlePanelHeight(P));
    l.buttonPanel.move(scaleWidth() - l.buttonPanel.width(), scaleHeight() - l.buttonPanel.height());
    const int top = l.titlePanel.top() + l.titlePanel.height();
    l.listBox.move(l.listBox.left(), top, scaleWidth() - (m_listRight + l.listBox.left()),
                   scaleHeight() - (l.buttonPanel.height() + top + m_listBottom));
    m_laying = false;
}

void FrmResult::formUnload()
{
    // Each slot has its own try, so one failing close keeps neither the other result slots from
    // closing nor the card from being handed over.
    for (int i = 0; i < ResultSlotCount; ++i) {
        try {
            closeResultSlot(ResultQuerySlots[i]);
        } catch (const std::exception&) {
            ErrMsg_Show(9999, 5, "frmResult_Main");
        }
    }
    // Still open only if formLoad stopped before it took the recordset over.
    if (SearchQuerySlot.Open == 1) closeResultSlot(SearchQuerySlot);
    if (KenCancel != 1) {
        KenCardId = m_list->markedId;
        KenFoldStr = m_list->markedFold;
    }
    setMousePointer(kPointerDefault);
}
