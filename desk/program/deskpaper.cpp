/*
 * Keeps the paper's tiles in an owning list and computes where they, their controls and the
 * selection band lie. PaperLayout is the state the placing functions share: extent is the size of
 * the used paper, next the spot for the following tile. placeNewTile advances both, while
 * recalcExtent and recalcNextPosition rebuild them from the tiles. arrangeTiles and
 * recalcNextPosition walk the tiles in list order, so a SortByPosition beforehand changes what
 * they give. Removed tiles are reported through onRemove while they still exist.
 */
#include "desk/program/deskpaper.h"

#include "desk/program/kvrashellutil.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>

namespace kvraman {

namespace {

// Adds in 64 bits and then applies the cap, so a value near INT_MAX ends at the cap instead of
// overflowing.
int32_t capAdd(int32_t value, int32_t add, int32_t cap)
{
    const long long sum = static_cast<long long>(value) + add;
    return static_cast<int32_t>(std::min<long long>(sum, cap));
}

void moveTile(DeskTile& tile, int32_t x, int32_t y)
{
    const int32_t w = tile.width(), h = tile.height();
    tile.rect = RECT{x, y, x + w, y + h};
}

} // namespace

// The owner removes the tiles (and their windows) while it can still be called back.
CKvraDeskNameList::~CKvraDeskNameList() = default;

DeskTile& CKvraDeskNameList::AddTile(std::unique_ptr<DeskTile> tile)
{
    // The reference outlives the move below, because only the ownership passes to the item and the
    // tile stays where it is. The tile must not be null.
    DeskTile& t = *tile;
    // The item's text is a copy of the display name, cut to 259 characters, and a new item starts
    // unselected.
    m_items.push_back(Item{t.displayName.substr(0, 259), std::move(tile), false});
    return t;
}

// Changes each item whose text matches, not just the first.
void CKvraDeskNameList::SelectByName(const std::string& name, bool select)
{
    for (Item& item : m_items)
        if (sameName(item.text, name)) item.selected = select;
}

int CKvraDeskNameList::IsSelectedName(const std::string& name) const
{
    // Searches from the back and passes over unselected matches; the last selected one decides,
    // and gives 0 if its tile is not present.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if (sameName(it->text, name) && it->selected) return it->tile->present() ? 1 : 0;
    return 0;
}

int CKvraDeskNameList::AnySelectedMultiPage() const
{
    for (const Item& item : m_items)
        if (item.selected && item.tile->pageCount > 1) return 1;
    return 0;
}

void CKvraDeskNameList::SortByPosition()
{
    // Reading order: top, then left. Equal positions keep the order the sort visits them in.
    std::stable_sort(m_items.begin(), m_items.end(), [](const Item& a, const Item& b) {
        // Tops are compared exactly: a tile at left 500, top 99 comes before one at left 0, top
        // 100.
        if (a.tile->rect.top != b.tile->rect.top) return a.tile->rect.top < b.tile->rect.top;
        return a.tile->rect.left < b.tile->rect.left;
    });
}

int CKvraDeskNameList::BindTile(const std::string& name, DeskTile* tile)
{
    // The list owns its tiles, so an item always holds its own tile: binding only finds it.
    for (Item& item : m_items)
        if (sameName(item.text, name)) return item.tile.get() == tile || tile == nullptr ? 1 : 0;
    return 0;
}

int CKvraDeskNameList::RemoveByPath(const std::string& folder, const std::string& path)
{
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if (sameName(folder + "/" + it->tile->fileName, path)) {
            // RemoveTile erases from the list being walked, which invalidates the iterator, so the
            // loop has to end here.
            RemoveTile(it->tile.get());
            return 1;
        }
    }
    return 0;
}

int CKvraDeskNameList::RemoveTile(const DeskTile* tile)
{
    auto it = std::find_if(m_items.begin(), m_items.end(), [&](const Item& i) { return i.tile.get() == tile; });
    if (it == m_items.end()) return 0;
    // Taken out of the item before the erase, so onRemove gets a live tile and sees a list that no
    // longer holds it. The tile is destroyed on return, and pointers to it must not be kept.
    std::unique_ptr<DeskTile> gone = std::move(it->tile);
    m_items.erase(it);
    if (onRemove) onRemove(*gone);
    return 1;
}

void CKvraDeskNameList::RemoveAll()
{
    // The items move to a local first, so the callbacks find the list already empty while their
    // tiles are still alive.
    std::vector<Item> items = std::move(m_items);
    m_items.clear();
    if (onRemove)
        for (Item& item : items) onRemove(*item.tile);
}

// To be called after a tile's displayName changes: the item's text is a separate copy, and lookups
// by name go by that copy.
int CKvraDeskNameList::RenameItem(const DeskTile* tile)
{
    for (Item& item : m_items)
        if (item.tile.get() == tile) {
            item.text = tile->displayName.substr(0, 259);
            return 1;
        }
    return 0;
}

// A pair is a document file together with its companion folder. A failed disk check counts as not
// found and does not throw.
int CKvraDeskNameList::CountSelectedPairs(const std::string& folder) const
{
    int n = 0;
    std::error_code ec;
    for (const Item& item : m_items) {
        if (!item.selected || !item.tile->present()) continue;
        const std::string doc = folder + "/" + item.tile->fileName;
        if (std::filesystem::is_regular_file(doc, ec) &&
            std::filesystem::is_directory(CKvraShellUtil::CompanionFolder(doc), ec))
            ++n;
    }
    return n;
}

int CKvraDeskNameList::SelectedShownCount() const
{
    return int(std::count_if(m_items.begin(), m_items.end(),
                             [](const Item& i) { return i.selected && i.tile->present() && !i.tile->inert(); }));
}

void CKvraDeskNameList::SetSelected(const DeskTile* tile, bool selected)
{
    for (Item& item : m_items)
        if (item.tile.get() == tile) item.selected = selected;
}

bool CKvraDeskNameList::IsSelected(const DeskTile* tile) const
{
    for (const Item& item : m_items)
        if (item.tile.get() == tile) return item.selected;
    return false;
}

DeskTile* CKvraDeskNameList::FindByFileName(const std::string& fileName) const
{
    for (const Item& item : m_items)
        if (sameName(item.tile->fileName, fileName)) return item.tile.get();
    return nullptr;
}

// Only adds to the selection; the caller clears it first if it should be replaced.
void selectInRect(CKvraDeskNameList& list, const RECT& band)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        DeskTile& t = list.tile(i);
        if (t.inert()) continue;
        // Strict comparisons: a tile ending at 100 is not hit by a band starting at 100, yet a
        // band of zero width inside a tile does hit it.
        if (t.rect.left < band.right && band.left < t.rect.right && t.rect.top < band.bottom && band.top < t.rect.bottom)
            list.SetSelected(&t, true);
    }
}

BandResult bandReleased(int elapsedMs, int doubleClickMs, const RECT& band, bool shiftHeld)
{
    // A click must be both quick and at most one pixel in each direction; a slow press without
    // movement is treated as a band.
    if (elapsedMs <= doubleClickMs && band.right - band.left <= 1 && band.bottom - band.top <= 1) return BandResult::Click;
    return shiftHeld ? BandResult::Keep : BandResult::Select;
}

RECT bandRect(POINT anchor, POINT cursor, int32_t paperWidth, int32_t paperHeight)
{
    // The smaller and larger coordinates are sorted out here, so the drag may run in any direction
    // from the anchor.
    RECT r{std::min(anchor.x, cursor.x), std::min(anchor.y, cursor.y), std::max(anchor.x, cursor.x),
           std::max(anchor.y, cursor.y)};
    r.left = std::max(r.left, 3);
    r.top = std::max(r.top, 1);
    r.right = std::min(r.right, paperWidth - 3);
    r.bottom = std::min(r.bottom, paperHeight - 3);
    return r;
}

std::string selectionText(int count)
{
    char text[128];
    std::snprintf(text, sizeof text, "%d%s", count, "個のファイルが選択されています。");
    return text;
}

void placeNewTile(PaperLayout& paper, DeskTile& tile, bool firstTile, const ViewArea& view)
{
    const int32_t w = tile.width(), h = tile.height();
    if (firstTile) {
        moveTile(tile, kPaperMargin, kPaperMargin);
    } else {
        // Rows break at the right edge of the scrolled view, not of the paper. A tile 100 wide at
        // x 750 in an 800 wide window wraps when unscrolled, but stays when scrolled by 200, since
        // 850 is then below 1000.
        const long long visibleRight = static_cast<long long>(view.clientWidth) + view.scrollX;
        POINT at = paper.next;
        if (static_cast<long long>(at.x) + w > visibleRight &&
            static_cast<long long>(paper.extent.cy) + h <= kPaperLimit)
            at = POINT{kPaperMargin, paper.extent.cy};
        moveTile(tile, at.x, at.y);
    }
    // The extent only grows here, up to kPaperLimit; the next position is capped at INT_MAX alone.
    paper.extent.cx = std::max(paper.extent.cx, capAdd(tile.rect.right, kPaperMargin, kPaperLimit));
    paper.extent.cy = std::max(paper.extent.cy, capAdd(tile.rect.bottom, kPaperMargin, kPaperLimit));
    paper.next = POINT{capAdd(tile.rect.right, kPaperMargin, INT_MAX), tile.rect.top};
}

// Takes the tile's edges as they are, without the margin that placeNewTile adds.
void widenExtent(PaperLayout& paper, const DeskTile& tile)
{
    paper.extent.cx = std::max(paper.extent.cx, tile.rect.right);
    paper.extent.cy = std::max(paper.extent.cy, tile.rect.bottom);
}

// Starts from zero, so unlike placeNewTile and widenExtent it can also shrink the paper; with no
// tile present the extent becomes 0 by 0.
void recalcExtent(PaperLayout& paper, const CKvraDeskNameList& list)
{
    SIZE extent{0, 0};
    for (std::size_t i = 0; i < list.size(); ++i) {
        const DeskTile& t = list.tile(i);
        if (!t.present()) continue;
        if (t.rect.right > extent.cx) extent.cx = capAdd(t.rect.right, kPaperMargin, INT_MAX);
        if (t.rect.bottom > extent.cy) extent.cy = capAdd(t.rect.bottom, kPaperMargin, INT_MAX);
    }
    paper.extent = extent;
}

void recalcNextPosition(PaperLayout& paper, const CKvraDeskNameList& list)
{
    if (list.empty()) {
        paper.next = POINT{kPaperMargin, kPaperMargin};
        return;
    }
    int32_t rowTop = 0, rowRight = 0, rowBottom = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const DeskTile& t = list.tile(i);
        if (t.inert()) continue;
        // A tile starting at or below the row's bottom opens a new row. Tiles 0-100 and 110-210
        // wide, both 0-80 high, leave the right edge at 210; a third from top 90 restarts the row,
        // and next follows that tile.
        if (t.rect.top >= rowBottom) {
            rowTop = t.rect.top, rowRight = t.rect.right, rowBottom = t.rect.bottom;
        } else if (rowTop < t.rect.bottom) {
            if (t.rect.top >= rowTop) rowTop = t.rect.top;
            if (t.rect.right >= rowRight) rowRight = t.rect.right;
        }
    }
    paper.next = POINT{capAdd(rowRight, kPaperMargin, INT_MAX), rowTop};
}

// Fills rows from left to right in list order, in 64 bits so that the limit tests cannot overflow.
// A tile 300 wide at x 600 would end at 900, so in a window of 800 it starts a new row below the
// lowest tile so far.
void arrangeTiles(PaperLayout& paper, CKvraDeskNameList& list, int32_t clientWidth,
                  const std::function<void(DeskTile&)>& moved)
{
    long long x = kPaperMargin, rowTop = kPaperMargin, widest = kPaperMargin, lowest = kPaperMargin;
    long long previousRight = 0;
    DeskTile* last = nullptr;
    for (std::size_t i = 0; i < list.size(); ++i) {
        DeskTile& t = list.tile(i);
        const long long w = t.width(), h = t.height();
        long long left = x, top = rowTop;
        if (left + w > clientWidth) {
            left = kPaperMargin;
            top = lowest;
            if (top + h > kPaperLimit) {
                // No room below: the tile stays in the row.
                left = previousRight + kPaperMargin;
                top = rowTop;
                if (left + w > kPaperLimit) {
                    // Neither below nor to the right is there room: the tile goes into the paper's
                    // bottom right corner, where tiles may overlap.
                    left = kPaperLimit - w;
                    top = kPaperLimit - h;
                }
            }
        }
        t.rect = RECT{int32_t(left), int32_t(top), int32_t(left + w), int32_t(top + h)};
        rowTop = top;
        x = left + w + kPaperMargin;
        previousRight = left + w;
        widest = std::max(widest, left + w + kPaperMargin);
        lowest = std::max(lowest, top + h + kPaperMargin);
        // Called once the new rectangle is set, so the callback can move the window to it.
        if (moved) moved(t);
        last = &t;
    }
    // With an empty list next stays as it was.
    if (last)
        paper.next = POINT{std::min<int32_t>(capAdd(last->rect.right, kPaperMargin, INT_MAX), 0x7FFF),
                           std::min<int32_t>(last->rect.top, 0x7FFF)};
    recalcExtent(paper, list);
}

// With charHeight 12 and leading 2 the name band is 16. A 100 x 140 thumbnail with a name 80 wide
// gives 106 x 160 for one page; with several pages and a counter of 40 it gives 115 x 189, which
// leaves room for the page controls.
SIZE tileSize(int32_t pageCount, int32_t thumbWidth, int32_t thumbHeight, int32_t nameWidth, const TileMetrics& m)
{
    const int32_t band = m.charHeight + 2 * m.externalLeading;
    if (pageCount <= 1)
        return SIZE{std::max(thumbWidth, nameWidth) + 6, thumbHeight + band + 4};
    const int32_t controls = m.counterWidth + 56;
    return SIZE{std::max({thumbWidth + 9, nameWidth, controls}) + 6, thumbHeight + band + 33};
}

// Two buttons, the counter and two more buttons, centred as one strip; the four buttons of 14 make
// up the 56. In a 115 x 189 tile with a counter of 40 the strip runs from x 9 to 105 at y 167, and
// the counter from 37 to 77.
std::vector<RECT> pageControls(SIZE tile, const TileMetrics& m)
{
    const int32_t controls = m.counterWidth + 56;
    const int32_t x0 = (tile.cx - controls) / 2;
    const int32_t y = tile.cy - 22;
    const int32_t cw = m.counterWidth;
    return {RECT{x0, y, x0 + 14, y + 20}, RECT{x0 + 14, y, x0 + 28, y + 20}, RECT{x0 + 28, y, x0 + 28 + cw, y + 20},
            RECT{x0 + 28 + cw, y, x0 + 42 + cw, y + 20}, RECT{x0 + 42 + cw, y, x0 + 56 + cw, y + 20}};
}

// 0 means that there is nothing to turn to: the page is already the first or last, or the kind is
// unknown.
int32_t pageAfter(int kind, int32_t current, int32_t count)
{
    switch (kind) {
    case kPageFirst: return current == 1 ? 0 : 1;
    case kPageLast: return current == count ? 0 : count;
    case kPageNext: return current >= count ? 0 : current + 1;
    case kPagePrevious: return current <= 1 ? 0 : current - 1;
    }
    return 0;
}

int pageKindOfButton(int buttonId)
{
    switch (buttonId) {
    case 148: return kPageFirst;
    case 149: return kPagePrevious;
    case 150: return kPageNext;
    case 151: return kPageLast;
    }
    return 0;
}

// The height of the name band must match the one in tileSize. A thumbnail 100 wide in a client
// width of 115 starts at x 7, or at 3 with several pages.
POINT thumbnailOrigin(int32_t pageCount, int32_t clientWidth, int32_t thumbWidth, const TileMetrics& m)
{
    const int32_t x = (clientWidth - thumbWidth) / 2 - (pageCount > 1 ? 4 : 0);
    return POINT{x, m.charHeight + 2 * m.externalLeading + 2};
}

// Gives the distance the content must move, so it is positive when the tile lies before the
// visible start: a view from 100 and a tile from 40 give 60.
POINT scrollIntoView(const RECT& tile, const ViewArea& view)
{
    const int32_t left = view.scrollX, top = view.scrollY;
    const int32_t right = left + view.clientWidth, bottom = top + view.clientHeight;
    if (tile.left >= left && tile.right <= right && tile.top >= top && tile.bottom <= bottom) return POINT{0, 0};
    auto along = [](int32_t low, int32_t high, int32_t visibleLow, int32_t visibleHigh) -> int32_t {
        if (low < visibleLow) return visibleLow - low;
        if (high <= visibleHigh) return 0;
        const int32_t d = visibleHigh - high;
        // A tile at 450-560 in a view of 0-500 gives -60. One at 450-1100 is longer than the view;
        // aligning its end would push its start out, so the start is aligned instead, giving -450.
        return low + d < visibleLow ? visibleLow - low : d;
    };
    return POINT{along(tile.left, tile.right, left, right), along(tile.top, tile.bottom, top, bottom)};
}

} // namespace kvraman
