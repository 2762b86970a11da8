/*
 * Turns drag-and-drop calls into changes on the desk paper: enter fixes the mode and the rectangle
 * that stands for the dragged tiles, over computes a clamped offset from cursor, scroll position
 * and press anchor, and drop turns mode, offset and target into one action. Free functions make
 * these decisions from plain values, while DeskDrag keeps the state word, mode, offset and
 * outlines between the calls. The anchor has to be set before the first over, and the last over
 * before a drop decides the offset that drop uses. The import half converts outside files into
 * documents of the shown folder and removes page links to a file that was imported anew.
 */
#include "desk/program/deskdrag.h"

#include "imaging/family/Mofedlib/mofedlib.h"
#include "desk/docfile/imfile.h"
#include "desk/program/kvrashellutil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <strings.h>

namespace kvraman {

namespace {

// `first` makes the result start from b alone. Without it the zeroed start rectangle would count
// as a tile: {0,0,0,0} joined with {100,100,200,200} would give {0,0,200,200} and tie the feedback
// to the paper's corner.
RECT deskDragUnion(const RECT& a, const RECT& b, bool first)
{
    if (first) return b;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// Slots are 260 bytes including the terminator, so 259 characters are the longest text that fits.
// A longer one is refused, not cut, and the slot stays as it was.
bool deskDragFill(char* slot, const std::string& text)
{
    if (text.size() >= 260) return false;
    std::memcpy(slot, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

DragEnterResult dragEnterFor(bool documents, bool files, uint32_t pressKeys, uint32_t& dragState)
{
    DragEnterResult r;
    if (documents) {
        const bool shift = (pressKeys & kDragKeyShift) != 0, control = (pressKeys & kDragKeyControl) != 0;
        // Both keys together are tested first, as the Control branch would otherwise claim them.
        // Shift alone falls through to a plain move.
        if (shift && control) r = {kDragModePickOut, kDragKindPickOut, kDragEffectMove};
        else if (control) r = {kDragModeCopy, kDragKindCopy, kDragEffectCopy};
        else r = {kDragModeMove, kDragKindMove, kDragEffectMove};
        dragState |= kDragDocuments | kDragOverDesk;
    } else if (files) {
        r.effect = kDragEffectCopy;
        dragState |= kDragFiles | kDragOverDesk;
    }
    return r;
}

// Works on the offset, not the rectangle: with f.left = 10 and d.x = -9 the left edge would land
// on 1, so d.x becomes -7 and the edge stops at 3. On the far side, with width 500 and f.right =
// 400, a d.x of 120 becomes 97. Each axis is corrected on its own.
POINT clampDragOffset(const RECT& f, POINT d, int32_t width, int32_t height)
{
    if (f.left + d.x <= 2) d.x = 3 - f.left;
    else if (f.right + d.x > width - 3) d.x = width - 3 - f.right;
    if (f.top + d.y <= 0) d.y = 1 - f.top;
    else if (f.bottom + d.y > height - 3) d.y = height - 3 - f.bottom;
    return d;
}

// With a client width of 400 and a margin of 20, x up to 19 gives -1, x from 380 gives 1, and 20
// to 379 gives 0. With margin 0 the cursor has to be at -1 or 400, outside the client area, before
// anything scrolls.
POINT autoScrollDirection(POINT c, int32_t clientWidth, int32_t clientHeight, int32_t margin)
{
    POINT d{0, 0};
    if (c.x < margin) d.x = -1;
    else if (c.x >= clientWidth - margin) d.x = 1;
    if (c.y < margin) d.y = -1;
    else if (c.y >= clientHeight - margin) d.y = 1;
    return d;
}

POINT autoScrollStep(POINT d, const ViewArea& view, SIZE total, SIZE line)
{
    auto axis = [](int32_t dir, int32_t unit, int32_t pos, int32_t totalSize, int32_t client) {
        // For a total of 1000 and a client size of 400, `last` is 599; from position 595 a line of
        // 8 is cut to a step of 4. When everything fits, `last` is -1 and the clamp below raises
        // it to 0, which keeps std::clamp's bounds in order.
        const int32_t last = std::max(totalSize, client) - client - 1;
        const int32_t wanted = std::clamp(pos + dir * unit, int32_t(0), std::max(last, int32_t(0)));
        // A position already past the end (the paper shrank) is never pulled back by a scroll.
        if (dir > 0 && wanted < pos) return int32_t(0);
        // The mirror case: from a negative position the clamp yields 0, which would scroll forward
        // although the direction is backward.
        if (dir < 0 && wanted > pos) return int32_t(0);
        return wanted - pos;
    };
    return POINT{d.x ? axis(d.x, line.cx, view.scrollX, total.cx, view.clientWidth) : 0,
                 d.y ? axis(d.y, line.cy, view.scrollY, total.cy, view.clientHeight) : 0};
}

bool dragIsClick(uint32_t elapsedMs, uint32_t doubleClickMs, POINT d)
{
    // The offset tested is the clamped one. A quick pull against the paper's edge that leaves the
    // outline where it was therefore still counts as a click, however far the mouse went.
    return elapsedMs <= doubleClickMs && std::abs(d.x) <= 1 && std::abs(d.y) <= 1;
}

DropAction dropActionFor(int mode, bool click, bool onTile, bool tileSelected)
{
    if (mode != kDragModeMove && mode != kDragModeCopy && mode != kDragModePickOut) return DropAction::None;
    // The click test comes before the modes, so a short press with Control held clicks the tile
    // and copies nothing.
    if (click) return onTile ? DropAction::ClickTile : DropAction::DeselectAll;
    if (mode == kDragModeCopy) return DropAction::CopySelectedTo;
    if (mode == kDragModePickOut) return DropAction::PickOutTo;
    // Grouping needs a target outside the selection. Dropping the selection on one of its own
    // tiles, as happens with short moves that overlap the old place, is a move.
    if (onTile && !tileSelected) return DropAction::GroupOnto;
    return DropAction::MoveSelected;
}

DeskDrag::DeskDrag(DeskPaper& paper, DeskEdits& edits, DeskPaperHost& host)
    : m_paper(paper), m_edits(edits), m_host(host)
{
}

// Rebuilds the outlines from the current selection. Single-page tiles are left out, having no page
// to give away, so a selection made only of those returns 0.
int DeskDrag::PreparePageOutlines()
{
    m_outlines.clear();
    const CKvraDeskNameList& list = m_paper.list();
    const TileMetrics metrics = m_host.metrics();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const DeskTile& tile = list.tile(i);
        if (!list.at(i).selected || !tile.present() || tile.pageCount <= 1) continue;
        const SIZE one = tileSize(1, tile.thumbWidth, tile.thumbHeight, m_host.nameWidth(tile.displayName), metrics);
        m_outlines.push_back(RECT{tile.rect.left, tile.rect.top, tile.rect.left + one.cx, tile.rect.top + one.cy});
    }
    return m_outlines.empty() ? 0 : 1;
}

uint32_t DeskDrag::OnDragEnter(bool documents, bool files, uint32_t pressKeys, uint32_t nowMs)
{
    const DragEnterResult r = dragEnterFor(documents, files, pressKeys, m_state);
    // Files and refused data leave here with the state bits already updated but mode, offset and
    // feedback untouched, since they have no outline to drag.
    if (r.mode == 0) return r.effect;
    m_mode = r.mode;
    m_kind = r.kind;
    m_start = nowMs;
    m_offset = POINT{0, 0};
    // The feedback covers the selected tiles, or the page outlines of a pick-out.
    m_feedback = RECT{0, 0, 0, 0};
    bool first = true;
    if (m_mode == kDragModePickOut) {
        // Outlines prepared earlier are reused. They outlive a drag leave and are cleared by a
        // document drop, so coming back onto the paper does not rebuild them.
        if (m_outlines.empty()) PreparePageOutlines();
        for (const RECT& r2 : m_outlines) m_feedback = deskDragUnion(m_feedback, r2, first), first = false;
    } else {
        const CKvraDeskNameList& list = m_paper.list();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list.at(i).selected && list.tile(i).present())
                m_feedback = deskDragUnion(m_feedback, list.tile(i).rect, first), first = false;
    }
    return r.effect;
}

uint32_t DeskDrag::OnDragOver(POINT client, bool autoScroll)
{
    if (!(m_state & kDragDocuments)) return (m_state & kDragFiles) ? kDragEffectCopy : kDragEffectNone;
    ViewArea view = m_host.view();
    SIZE total = paperSize ? paperSize() : m_paper.layout().extent;
    m_scrolling = false;
    if (scrollPaper && autoScroll) {
        const int32_t margin = m_mode == kDragModeMove ? kMoveScrollMargin : 0;
        const POINT step = autoScrollStep(autoScrollDirection(client, view.clientWidth, view.clientHeight, margin),
                                          view, total, scrollLine);
        if (step.x || step.y) {
            scrollPaper(step);
            m_scrolling = true;
            // The scroll moved the paper under the cursor; the offset below must use the new
            // position or the outline would lag one step behind.
            view = m_host.view();
        }
    }
    total.cx = std::max<int32_t>(total.cx, view.clientWidth);
    total.cy = std::max<int32_t>(total.cy, view.clientHeight);
    // The cursor is brought into paper coordinates before the press point is taken off: client x
    // 100, scroll 50 and anchor 120 give an offset of 30.
    const POINT raw{client.x + view.scrollX - m_anchor.x, client.y + view.scrollY - m_anchor.y};
    m_offset = clampDragOffset(m_feedback, raw, total.cx, total.cy);
    return m_mode == kDragModeCopy ? kDragEffectCopy : kDragEffectMove;
}

POINT DeskDrag::endFeedback()
{
    // Saved before the reset, so the caller gets the final offset although the member is already
    // zero. m_kind is not reset and still tells the kind of the last drag.
    const POINT offset = m_offset;
    m_scrolling = false;
    m_offset = POINT{0, 0};
    m_feedback = RECT{0, 0, 0, 0};
    m_mode = 0;
    return offset;
}

void DeskDrag::OnDragLeave()
{
    endFeedback();
    // kDragStarted is kept: leaving the paper does not mean that the drag itself is over.
    m_state &= ~(kDragOverDesk | kDragDocuments | kDragFiles);
}

bool DeskDrag::OnDrop(POINT client, DeskTile* target, uint32_t nowMs, uint32_t doubleClickMs)
{
    if (!(m_state & kDragDocuments)) {
        m_state &= ~(kDragOverDesk | kDragDocuments | kDragFiles);
        return false;
    }
    const int mode = m_mode;
    // Unsigned subtraction stays right when the millisecond counter wraps: a start of 0xFFFFFFF0
    // and an end of 0x10 give 32.
    const uint32_t elapsed = nowMs - m_start;
    // Mode has to be read before this call, which sets it to 0; a mode of 0 would turn the drop
    // into no action.
    const POINT offset = endFeedback();
    const bool click = dragIsClick(elapsed, doubleClickMs, offset);
    const bool selected = target && m_paper.list().IsSelected(target);
    switch (dropActionFor(mode, click, target != nullptr, selected)) {
    case DropAction::ClickTile:
        if (clickTile) clickTile(*target, client);
        break;
    case DropAction::DeselectAll:
        for (std::size_t i = 0; i < m_paper.list().size(); ++i) m_paper.list().SetSelected(&m_paper.list().tile(i), false);
        break;
    case DropAction::MoveSelected: MoveSelected(offset); break;
    case DropAction::GroupOnto: m_edits.GroupOnto(*target); break;
    case DropAction::CopySelectedTo:
        m_host.suspendWatches(true);
        m_edits.CopySelectedTo(offset);
        m_host.suspendWatches(false);
        break;
    case DropAction::PickOutTo: m_edits.PickOutTo(offset); break;
    case DropAction::None: break;
    }
    m_outlines.clear();
    m_host.repaint();
    return true;
}

void DeskDrag::MoveSelected(POINT offset)
{
    // Watches stay suspended while the layout entries are rewritten. The function has no early
    // return, so the resume at its end always pairs with this; keep it so when adding exits.
    m_host.suspendWatches(true);
    CImMif mif(m_paper.folder().c_str());
    CKvraDeskNameList& list = m_paper.list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list.at(i).selected) continue;
        DeskTile& tile = list.tile(i);
        tile.rect.left += offset.x, tile.rect.right += offset.x;
        tile.rect.top += offset.y, tile.rect.bottom += offset.y;
    }
    // The extent first: placing a window resizes the paper to it, and a stale, smaller extent
    // would shrink the paper under the scroll position and throw the view back to the top.
    recalcExtent(m_paper.mutableLayout(), list);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list.at(i).selected) continue;
        DeskTile& tile = list.tile(i);
        m_host.placeWindow(tile);
        mif.UpdateRectInfo(tile.fileName.c_str(), &tile.rect);
    }
    // Sorting waits until both loops are done, because they walk the list by index and a reorder
    // in between could skip a tile or move it twice.
    list.SortByPosition();
    recalcNextPosition(m_paper.mutableLayout(), list);
    m_host.suspendWatches(false);
}

int DeskDrag::ImportDroppedFiles(const std::vector<std::string>& files)
{
    namespace fs = std::filesystem;
    CKvraDeskNameList& list = m_paper.list();
    for (std::size_t i = 0; i < list.size(); ++i) list.SetSelected(&list.tile(i), false);
    int imported = 0;
    for (const std::string& path : files) {
        std::error_code ec;
        // The error_code overload does not throw. Folders and vanished paths are passed over and
        // the remaining files still get their turn.
        if (!fs::is_regular_file(path, ec)) continue;
        std::string folder, name;
        if (!CKvraShellUtil::SplitPath(path, folder, name)) continue;
        // A file of the shown folder is already the folder's; the layout file is never a document.
        if (CKvraShellUtil::IsOtherFolder(folder, m_paper.folder()) == 0 || strcasecmp(name.c_str(), kLayoutFileName) == 0)
            continue;
        if (CKvraShellUtil::EstimatePathLength(m_paper.folder(), name) >= 256) {
            m_host.message(kMsgPathTooLong, name);
            continue;
        }
        char source[260] = {}, target[260] = {}, made[260] = {};
        if (!deskDragFill(source, path) || !deskDragFill(target, m_paper.folder())) continue;
        short rc;
        {
            CImFile file(nullptr);
            rc = file.AllFileCnvImage(source, target, made);
        }
        // Codes that concern one file report it and go on to the next, -9 without any message. Out
        // of memory (-4) and unknown codes end the whole batch, but tiles imported before that
        // stay and are counted.
        if (rc == 0) {
            if (m_paper.AddImportedDocument(made)) ++imported;
        } else if (rc == -11) {
            m_host.message(kMsgUnsupported, path);
        } else if (rc == -10) {
            m_host.box(std::string("既に同一ファイルが存在します。 : ") + path);
        } else if (rc == -5) {
            m_host.message(kMsgDocumentBroken, path);
        } else if (rc == -4) {
            m_host.message(kMsgNoMemory, {});
            break;
        } else if (rc != -9) {
            m_host.box("Drag&Dropによる読込みエラー");
            break;
        }
    }
    m_host.repaint();
    return imported;
}

// Converts like a dropped file but leaves out the same-folder and layout-file tests and does not
// clear the selection first.
DeskTile* DeskDrag::ImportLinkedFile(const std::string& path)
{
    std::string folder, name;
    if (!CKvraShellUtil::SplitPath(path, folder, name)) return nullptr;
    if (CKvraShellUtil::EstimatePathLength(m_paper.folder(), name) >= 256) {
        m_host.message(kMsgPathTooLong, name);
        return nullptr;
    }
    char source[260] = {}, target[260] = {}, made[260] = {};
    if (!deskDragFill(source, path) || !deskDragFill(target, m_paper.folder())) return nullptr;
    short rc;
    {
        CImFile file(nullptr);
        rc = file.AllFileCnvImage(source, target, made);
    }
    if (rc != 0) {
        if (rc == -11) m_host.message(kMsgUnsupported, path);
        else if (rc == -5) m_host.message(kMsgDocumentBroken, path);
        else if (rc == -4) m_host.message(kMsgNoMemory, {});
        return nullptr;
    }
    DeskTile* tile = m_paper.AddImportedDocument(made);
    if (!tile) return nullptr;
    // Runs only once the new tile exists, so a failed conversion leaves the old links in place.
    // The new tile is passed as the one to skip.
    UnlinkPageObjects(path, tile);
    m_host.repaint();
    return tile;
}

void DeskDrag::UnlinkPageObjects(const std::string& path, const DeskTile* skip)
{
    namespace fs = std::filesystem;
    CKvraDeskNameList& list = m_paper.list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        DeskTile& tile = list.tile(i);
        if (&tile == skip || tile.inert()) continue;
        const std::string doc = m_paper.documentPath(tile);
        bool shownChanged = false;
        for (int page = 1; page <= tile.pageCount; ++page) {
            char linked[260] = {};
            if (Mof_GetPageLink(doc.c_str(), page, linked, nullptr) != 0 || !linked[0]) continue;
            std::error_code ec;
            // A link survives only if its file exists and is not `path`. A link equal to `path`
            // goes even though that file is still there.
            if (fs::exists(linked, ec) && strcasecmp(linked, path.c_str()) != 0) continue;
            (void)Mof_DelObjInf(doc.c_str(), page);
            shownChanged = shownChanged || page == tile.currentPage;
        }
        // Placed once after the page loop, however many links the document lost, and only if the
        // page on show was among them.
        if (shownChanged) m_host.placeWindow(tile);
    }
}

} // namespace kvraman
