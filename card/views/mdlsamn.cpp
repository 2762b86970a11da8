/*
 * Shows the card list as a grid of picture tiles and keeps tiles and list items in step.
 * SamnViewSet rebuilds the grid: it sizes it from the canvas, loads and places the tiles, and has
 * SamnImageSet copy a run of list items into them. A filled tile keeps its list index in
 * userShort1 and its 1-based column and row in userShort4 and userShort5, which the selection code
 * uses to write a change to both tile and list. The Samn globals carry grid size, tile counts and
 * focus between calls, so SamnViewSet must run before SamnKeyDown, which turns keys into scrolling
 * and a tile for SamnSelect.
 */
#include "card/views/mdlsamn.h"

#include "card/database/kpdb_names.h"
#include "card/frame/fileio.h"
#include "card/frame/kankyou.h"
#include "card/frame/strcmn.h"
#include "card/views/mdllistview.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>

using kv::ui::forms::ListItem;
using kv::ui::forms::ListView;
using kv::ui::forms::PictureBox;
using kv::ui::forms::ScrollBar;
using kv5card::KvSamn;

// SamnLoaded counts the tiles that exist besides template tile 0; SamnShown counts those that hold
// a list item. SamnRows may include a cut-off last row.
int16_t SamnCols = 0, SamnRows = 0, SamnLoaded = 0, SamnShown = 0, SamnCanvasWidth = 0;
// SamnFocus is a tile number, not a list index, and 0 means no focus tile. SamnFullRows counts
// whole rows, and SamnPageSize is the columns times those rows.
int16_t SamnFocus = 0, SamnFocusCol = 0, SamnFocusRow = 0, SamnFullRows = 0, SamnPageSize = 0;

namespace {

// Only part of a last row this tall or less does not count as a row.
constexpr int kSamnPartRow = 73;
// Windows virtual key codes. SamnKeyDown tests 32 to 40 as one range, so a key added outside it
// needs its own exception there, as Delete has.
constexpr int kKeySpace = 32, kKeyPageUp = 33, kKeyPageDown = 34, kKeyEnd = 35, kKeyHome = 36;
constexpr int kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40, kKeyDelete = 46;
constexpr int16_t kShift = 1, kCtrl = 2, kAlt = 4;

// Shift acts as Ctrl: there is no range selection.
int16_t modifierRule(int16_t shift) { return (shift & kShift) ? kCtrl : shift; }

// The card folder's file names, read once for a whole fill of the tiles (a folder of thousands
// of cards is listed once, not once a tile) and looked up without regard to letter case, as the
// card files are found elsewhere.
class FolderNames {
public:
    // The folder is taken from the first path asked for, so one object must serve paths of a
    // single folder. An empty path is answered without using up that one reading.
    bool has(const std::string& path)
    {
        if (path.empty())
            return false;
        const std::filesystem::path p(path);
        if (!m_read) {
            m_read = true;
            // With the error code, a folder that cannot be opened gives an empty listing instead
            // of an exception, and has() then answers false for its files.
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(p.parent_path(), ec))
                m_names.insert(lower(e.path().filename().string()));
        }
        return m_names.count(lower(p.filename().string())) != 0;
    }

private:
    // Folds ASCII letters and leaves other bytes as they are. Stored names and looked-up names
    // both pass through here, so they compare alike.
    static std::string lower(std::string s)
    {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return s;
    }
    bool m_read = false;
    std::unordered_set<std::string> m_names;
};

// Turns a missing item into an exception, which the try blocks of the calling routines turn into
// their error result.
ListItem& listItem(ListView& list, int index)
{
    ListItem* it = list.item(index);
    if (!it)
        throw std::out_of_range("no list item " + std::to_string(index));
    return *it;
}

// Writes to the tile only when its state really changes, so tiles already in the wanted state are
// left alone when a whole grid is walked.
void selectTile(KvSamn& t, bool on)
{
    if (on && !t.select()) {
        t.setSelectStyle(1);
        t.setSelect(true);
    } else if (!on && t.select()) {
        t.setSelect(false);
        t.setSelectStyle(1);
    }
}

// Takes the focus mark off the old tile before the new one gets it, then copies the new tile's
// cell into SamnFocusCol and SamnFocusRow, from which the next arrow key starts. The list's
// current item is not touched; SamnSelect sets it afterwards.
void moveFocus(const SamnTiles& tiles, int16_t target)
{
    if (target == SamnFocus)
        return;
    // No focus tile: the template takes the write.
    if (KvSamn* old = tiles.find(SamnFocus)) {
        old->setFocus(false);
        old->setFocusStyle(1);
    }
    SamnFocus = target;
    KvSamn& t = tiles.at(target);
    t.setFocusStyle(1);
    t.setFocus(true);
    SamnFocusCol = int16_t(t.userShort4);
    SamnFocusRow = int16_t(t.userShort5);
}

// Writes a scroll bar's value held inside its range, only when it changes (the change handler
// then runs at once).
void scrollTo(ScrollBar& bar, int value)
{
    value = std::clamp(value, bar.min(), bar.max());
    if (value != bar.value())
        bar.setValue(value);
}

// Scrolls sideways one bar step at a time until the whole column is in view or the bar reaches its
// end. The argument right gives the direction of the steps, and column is 1-based. A column whose
// right edge exactly meets the edge of the view still counts as outside.
void horizontalAdjust(int16_t column, bool right, PictureBox& canvas, ScrollBar& hsb)
{
    if (!hsb.enabled())
        return;
    const int x0 = (column - 1) * kSamnCell, x1 = column * kSamnCell;
    // Each write moves the canvas; the bounded loop guards against a handler that does not.
    for (int guard = 0; guard <= hsb.max() - hsb.min() + 1; ++guard) {
        // The canvas moves left as the view moves right, so the distance of its left edge from 0
        // is the first visible pixel.
        const int start = std::abs(canvas.left()), width = hsb.width();
        if (!(x0 < start || x1 >= start + width))
            return;
        if (width > kSamnCell - 1 || x0 < start || x0 >= start + width) {
            if (!right) {
                if (hsb.value() - 1 >= hsb.min()) {
                    hsb.setValue(hsb.value() - 1);
                    continue;
                }
                hsb.setValue(hsb.min());
            } else {
                if (hsb.value() + 1 <= hsb.max()) {
                    hsb.setValue(hsb.value() + 1);
                    continue;
                }
                hsb.setValue(hsb.max());
            }
            return;
        }
        // Here the view is narrower than a cell and the column starts inside it, so it can never
        // fit whole. An odd bar value goes one step on to an even one, 3 to 4 for right or 3 to 2
        // for left; an even value stays.
        if (hsb.value() > 0 && hsb.value() % 2 == 1)
            hsb.setValue(hsb.value() + (right ? 1 : -1));
        return;
    }
}

} // namespace

// The throwing form of find, for places where the tile must exist.
KvSamn& SamnTiles::at(int i) const
{
    KvSamn* t = find(i);
    if (!t)
        throw std::out_of_range("no tile " + std::to_string(i));
    return *t;
}

// Counts a cut-off last row when more than kSamnPartRow pixels of it show: a remainder of 74 adds
// a row, 73 does not. A canvas smaller than one cell still gives one column and one row, so
// callers can divide by the results.
int16_t SamnGetGrid(int16_t width, int16_t height, int16_t& cols, int16_t& rows)
{
    cols = int16_t(width >= kSamnCell ? width / kSamnCell : 1);
    rows = int16_t(height >= kSamnCell ? height / kSamnCell + (height % kSamnCell > kSamnPartRow ? 1 : 0) : 1);
    return int16_t(cols * rows);
}

// Same columns as SamnGetGrid, but a cut-off row is not counted. Paging and scrolling use these
// rows, so that a row reached by key is wholly visible.
int16_t SamnGetGridFull(int16_t width, int16_t height, int16_t& cols, int16_t& rows)
{
    cols = int16_t(width >= kSamnCell ? width / kSamnCell : 1);
    rows = int16_t(height >= kSamnCell ? height / kSamnCell : 1);
    return int16_t(cols * rows);
}

// Adds the tiles from SamnLoaded + 1 up to count and keeps those already there; a smaller count
// unloads nothing. SamnLoaded moves on only after the whole run has succeeded.
int16_t SamnLoad(const SamnTiles& tiles, int16_t count)
{
    if (SamnLoaded >= count)
        return 0;
    const std::string funcPath = std::string(kv::text::trim(InstallDir)) + "/q7rmcocx.dll";
    try {
        for (int i = SamnLoaded + 1; i <= count; ++i) {
            if (!tiles.load(i))
                return -1;
            tiles.at(i).setFuncPath(funcPath);
        }
        SamnLoaded = count;
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Places the tiles after number first, row by row, and leaves those up to it where they are. With
// 4 columns, tile 6 has i = 5, so row 1 and column 1 from zero, stored as column 2 and row 2.
void SamnArrange(const SamnTiles& tiles, int16_t count, int16_t cols, int16_t rows, int16_t first)
{
    if (cols < 1)
        return;
    for (int i = 0; i < count; ++i) {
        if (i + 1 <= first)
            continue;
        const int row = i / cols, col = i % cols;
        if (row > rows - 1)
            continue;
        KvSamn* t = tiles.find(i + 1);
        if (!t)
            continue;
        // Automatic positioning is off while the four values change and comes back on once they
        // belong together.
        t->setAutoPosition(false);
        t->autoPosTop = row * kSamnCell + kSamnTileInset;
        t->autoPosLeft = col * kSamnCell + kSamnTileInset;
        t->autoPosHeight = kSamnTile;
        t->autoPosWidth = kSamnTile;
        t->userShort4 = col + 1;
        t->userShort5 = row + 1;
        t->setAutoPosition(true);
    }
}

int16_t SamnVisibleSet(const SamnTiles& tiles, int16_t count, int16_t shown)
{
    try {
        for (int i = 1; i <= count; ++i)
            tiles.at(i).setVisible(i <= shown);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Empties and unloads the tiles from the highest down, then blanks tile 0, which stays loaded as
// the template. A tile that fails makes the result -1 but does not stop the others from being
// cleared.
int16_t SamnClear(const SamnTiles& tiles)
{
    int16_t result = 0;
    for (int i = SamnLoaded; i >= 1; --i) {
        KvSamn* t = tiles.find(i);
        if (!t) {
            result = -1;
            continue;
        }
        t->setVisible(false);
        t->setPictPath("");
        t->setFuncPath("");
        if (!tiles.unload(i))
            result = -1;
    }
    SamnLoaded = 0;
    if (KvSamn* t = tiles.find(0)) {
        t->setVisible(false);
        t->setSelect(false);
        t->setPictPath("");
        t->setTitle("");
        t->setTag("");
        t->setBorderStyleEx(1);
    } else {
        result = -1;
    }
    return result;
}

// Fills the tiles with consecutive list items. Mode 1 goes on after tile start, from the item that
// tile shows, and adds to SamnShown; any other mode begins at tile 1 with item firstMinus1 + 1, so
// 8 puts item 9 there, and counts afresh. The focus results are written only when the current item
// lands on a tile, so the caller must preset them.
int16_t SamnImageSet(const SamnTiles& tiles, int16_t loaded, ListView& list, int16_t mode, int16_t start,
                     int16_t firstMinus1, int16_t& focus, int16_t& focusCol, int16_t& focusRow)
{
    try {
        const int items = list.count();
        const int current = list.selectedItem() ? list.selectedItem()->index() : 1;
        FolderNames folder;
        int tile = 0, item = 0;
        if (mode == 1) {
            tile = start;
            item = tile >= 1 ? tiles.at(tile).userShort1 : 0;
        } else {
            item = firstMinus1;
            SamnShown = 0;
        }
        while (tile < loaded) {
            ++tile;
            const int next = item + 1;
            KvSamn& t = tiles.at(tile);
            if (item < items) {
                const ListItem& it = listItem(list, next);
                const int32_t kind = StrCmn_SlashValOrMinus(it.tag, 1);
                if (kind != kLvwKindFolder) {
                    // Border style 1 marks a card, 2 a card whose back file exists and 0 a folder.
                    // It is reset first because the tile may have shown another kind of item
                    // before.
                    t.setBorderStyleEx(1);
                    const std::string image = StrCmn_SlashItem(it.tag, 3);
                    if (image.empty()) {
                        t.setPictPath(kv5card::kSamnNoImage);
                    } else {
                        t.setPictPath(KpDB_DbDirFileName(image));
                        // The back side is named from the card's stored image name: a converted
                        // card's image is not named from its id.
                        if (folder.has(KpDB_DbDirFileName(GetBackFileName(image))))
                            t.setBorderStyleEx(2);
                    }
                } else {
                    t.setPictPath(kv5card::kSamnFolderImage);
                    t.setBorderStyleEx(0);
                }
                t.setTitle(it.text);
                // The second tag part is the node index for a folder and the 名刺ID for a card, so
                // the tile's tag alone does not tell the two apart.
                t.setTag(StrCmn_SlashItem(it.tag, 2));
                t.setSelect(it.selected());
                t.userShort1 = next;
                t.setFocus(next == current);
                if (next == current) {
                    focus = int16_t(tile);
                    focusCol = int16_t(t.userShort4);
                    focusRow = int16_t(t.userShort5);
                }
                // In the other modes the tiles stay hidden here, and SamnViewSet shows them
                // together through SamnVisibleSet once they are filled.
                if (mode == 1)
                    t.setVisible(true);
                ++SamnShown;
            } else {
                // Past the end of the list the tile is wiped, and its list index becomes 0 so that
                // no search for a real item finds it.
                t.setVisible(false);
                t.setPictPath("");
                t.setTitle("");
                t.setTag("");
                t.setSelect(false);
                t.userShort1 = 0;
                t.setFocus(false);
                t.setBorderStyleEx(1);
            }
            item = next;
        }
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Both divisions round up. 10 items in 4 columns make 3 rows, and with 2 full rows that is 2
// pages. Arguments below 1 give 0 pages and rows instead of a division by zero.
void SamnPageCount(int16_t items, int16_t pageSize, int16_t cols, int16_t fullRows, int16_t& pages, int16_t& rows)
{
    pages = rows = 0;
    if (pageSize < 1 || cols < 1 || fullRows < 1)
        return;
    const int r = items / cols + (items % cols ? 1 : 0);
    const int p = r / fullRows + (r % fullRows ? 1 : 0);
    rows = int16_t(r);
    pages = int16_t(p);
}

// Finds the lowest top row that still shows the current item in a full row, and returns the list
// index of that row's first item. With 10 items, 4 columns, 2 full rows and current item 10, the
// current row is 3, the top row 2 and the result 5.
int16_t SamnTopRow(int16_t items, int16_t cols, int16_t fullRows, int16_t current, int16_t& topRow)
{
    topRow = 1;
    if (cols < 1 || fullRows < 1)
        return 1;
    const int total = items / cols + (items % cols ? 1 : 0);
    const int currentRow = current / cols + (current % cols ? 1 : 0);
    if (total >= 1)
        topRow = int16_t(std::clamp(currentRow - fullRows + 1, 1, total));
    return int16_t((topRow - 1) * cols + 1);
}

// Starts from nothing each time: the old tiles go first, because the new canvas size may need a
// different number. An empty list still gets its tiles loaded and placed, but they stay hidden and
// the focus is 0.
int16_t SamnViewSet(const SamnTiles& tiles, ListView& list, PictureBox& canvas, ScrollBar& hsb, ScrollBar& vsb)
{
    try {
        SamnClear(tiles);
        SamnCanvasWidth = 0;
        hsb.setEnabled(false);
        vsb.setEnabled(false);
        // The canvas is put back to the left edge and to the bar's width before measuring, since
        // both grid counts are taken from its size.
        canvas.setLeft(0);
        canvas.setWidth(hsb.width());
        int16_t wholeCols = 0;
        SamnPageSize = SamnGetGridFull(int16_t(canvas.width()), int16_t(canvas.height()), wholeCols, SamnFullRows);
        SamnGetGrid(int16_t(canvas.width()), int16_t(canvas.height()), SamnCols, SamnRows);
        SamnCanvasWidth = int16_t(SamnCols * kSamnCell);
        if (SamnLoad(tiles, int16_t(SamnCols * SamnRows)) == -1)
            return -1;
        SamnArrange(tiles, SamnLoaded, SamnCols, SamnRows, 0);
        if (list.count() == 0) {
            SamnShown = SamnFocus = SamnFocusCol = SamnFocusRow = 0;
            return 0;
        }
        // The first page is chosen from the current item, so one has to exist before the top row
        // is worked out.
        if (!list.selectedItem())
            LvwSetCurrentItem(list, 1);
        const int16_t current = int16_t(list.selectedItem() ? list.selectedItem()->index() : 1);
        int16_t pages = 0, rows = 0, top = 1;
        SamnPageCount(int16_t(list.count()), SamnPageSize, SamnCols, SamnFullRows, pages, rows);
        const int16_t first = SamnTopRow(int16_t(list.count()), SamnCols, SamnFullRows, current, top);
        // Cleared beforehand because SamnImageSet leaves the focus values alone when the current
        // item is not on a tile.
        SamnFocus = SamnFocusCol = SamnFocusRow = SamnShown = 0;
        if (SamnImageSet(tiles, SamnLoaded, list, 0, 0, int16_t(first - 1), SamnFocus, SamnFocusCol, SamnFocusRow))
            return -1;
        if (SamnVisibleSet(tiles, SamnLoaded, SamnShown))
            return -1;
        // The bar's value is the top row counted from 0. With 3 rows and 2 full rows the range is
        // 0 to 1, and top row 2 gives value 1. The range comes before the value so that the value
        // already fits.
        if (pages > 1) {
            vsb.setRange(0, rows - SamnFullRows);
            vsb.setValue(top - 1);
            vsb.setLargeChange(SamnFullRows);
            vsb.setSmallChange(1);
            vsb.setEnabled(true);
        }
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Returns the tile showing the list item, or 0 when it is scrolled out of view or on an error.
// Blank tiles hold index 0, so listIndex must be at least 1.
int16_t SamnFindByIndex(const SamnTiles& tiles, int16_t count, int16_t listIndex)
{
    try {
        for (int i = 1; i <= count; ++i)
            if (tiles.at(i).userShort1 == listIndex)
                return int16_t(i);
        return 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Gives -1 when the item is not on a tile.
int16_t SamnTitleSet(const SamnTiles& tiles, int16_t count, int16_t listIndex, const std::string& title)
{
    const int16_t i = SamnFindByIndex(tiles, count, listIndex);
    if (i == 0)
        return -1;
    try {
        tiles.at(i).setTitle(title);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

int16_t SamnPictPathSet(const SamnTiles& tiles, int16_t count, ListView& list)
{
    try {
        if (list.count() == 0)
            return 0;
        for (int i = 1; i <= count; ++i) {
            KvSamn& t = tiles.at(i);
            if (t.userShort1 > list.count())
                break;
            const ListItem& it = listItem(list, t.userShort1);
            if (StrCmn_SlashValOrMinus(it.tag, 1) != kLvwKindCard)
                continue;
            const std::string image = StrCmn_SlashItem(it.tag, 3);
            if (image.empty()) {
                if (t.pictPath() != kv5card::kSamnNoImage) {
                    t.setPictPath(kv5card::kSamnNoImage);
                    t.setTitle(it.text);
                }
            } else if (const std::string full = KpDB_DbDirFileName(image); t.pictPath() == full) {
                t.setPictPath(full);
            }
        }
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Applies one mouse or key step to the tiles and to the list. With Ctrl, a release toggles the
// tile, a key moves only the focus and a press does nothing. Without it, a press or key selects
// the tile alone, except that a press on a selected tile keeps the whole group until the release
// narrows it to that tile.
int16_t SamnSelect(const SamnTiles& tiles, ListView& list, int16_t index, int16_t shift, int16_t count, int16_t kind)
{
    try {
        shift = modifierRule(shift);
        if (kind <= kSamnAll) {
            const bool all = kind == kSamnAll;
            for (int i = 1; i <= count; ++i)
                selectTile(tiles.at(i), all);
            // The tiles cover just the visible part of the list; this call also reaches the items
            // scrolled out of view.
            LvwSelectAll(list, all ? 1 : 0);
            return 0;
        }
        if (kind > kSamnKey)
            return 0;
        KvSamn& t = tiles.at(index);
        if (shift & kCtrl) {
            if (kind == kSamnRelease) {
                moveFocus(tiles, index);
                selectTile(t, !t.select());
                // The list takes the state the tile has after the toggle, so the two cannot drift
                // apart.
                list.setSelected(listItem(list, t.userShort1), t.select());
                LvwSetCurrentItem(list, tiles.at(SamnFocus).userShort1);
            } else if (kind == kSamnKey) {
                moveFocus(tiles, index);
                LvwSetCurrentItem(list, tiles.at(SamnFocus).userShort1);
            }
            return 0;
        }
        if (kind == kSamnPress && t.select()) {
            if (index != SamnFocus) {
                moveFocus(tiles, index);
                LvwSetCurrentItem(list, t.userShort1);
            }
            return 0;
        }
        if (kind == kSamnPress || kind == kSamnKey) {
            for (int i = 1; i <= count; ++i) {
                if (i == index) {
                    moveFocus(tiles, index);
                    selectTile(t, true);
                } else {
                    selectTile(tiles.at(i), false);
                }
            }
            // Also deselects items that have no tile at the moment, which the loop above cannot
            // reach.
            LvwSelectAll(list, 0);
            list.setSelected(listItem(list, t.userShort1), true);
            LvwSetCurrentItem(list, tiles.at(SamnFocus).userShort1);
            return 0;
        }
        // A plain release: the tile alone is selected; the focus stays where the press put it.
        for (int i = 1; i <= count; ++i)
            selectTile(tiles.at(i), i == index);
        LvwSelectAll(list, 0);
        list.setSelected(listItem(list, t.userShort1), true);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Selects by a dragged rectangle. Mode 1 adds the tiles inside it to the selection; any other mode
// makes each visible tile's state follow the rectangle. Items without a visible tile keep their
// selection in the list.
int16_t SamnRectSelect(const SamnTiles& tiles, int16_t left, int16_t top, int16_t width, int16_t height, int16_t count,
                       int16_t mode, ListView& list)
{
    if (list.count() == 0)
        return -1;
    try {
        // Read before the loop and made current again after it, so that selecting items does not
        // leave another one current.
        const int current = LvwGetSelIndex(list);
        for (int i = 1; i <= count; ++i) {
            KvSamn& t = tiles.at(i);
            if (!t.visible() || t.userShort1 < 1 || t.userShort1 > list.count())
                continue;
            const bool inside = t.ctrlInRect(left, top, width, height, 20);
            if (mode == 1) {
                if (inside && !t.select())
                    t.setSelect(true);
            } else if (inside != t.select()) {
                t.setSelect(inside);
            }
            list.setSelected(listItem(list, t.userShort1), t.select());
        }
        LvwSetCurrentItem(list, current);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

int16_t SamnFindCell(const SamnTiles& tiles, int16_t col, int16_t row, int16_t count, int16_t direction)
{
    try {
        if (direction == 1)
            direction = 3;
        else if (direction == 2)
            direction = 4;
        int16_t result = 1;
        for (int i = 1; i <= count; ++i) {
            const KvSamn& t = tiles.at(i);
            if (t.userShort4 == col && t.userShort5 == row)
                return int16_t(i);
            if ((direction == 3 && t.userShort5 == row) || (direction == 4 && t.userShort4 == col))
                result = int16_t(i);
        }
        return result;
    } catch (const std::exception&) {
        return -1;
    }
}

// Starts from the stored focus cell, scrolls if needed and then selects the target tile. Alt, or
// Shift together with Ctrl, makes a key do nothing. The result is 0 in every case, errors
// included.
int16_t SamnKeyDown(int16_t keyCode, int16_t shift, const SamnTiles& tiles, ListView& list, PictureBox& canvas,
                    ScrollBar& hsb, ScrollBar& vsb)
{
    try {
        if ((shift & kAlt) || ((shift & kShift) && (shift & kCtrl)))
            return 0;
        if ((keyCode < kKeySpace || keyCode > kKeyDown) && keyCode != kKeyDelete)
            return 0;
        shift = modifierRule(shift);
        int16_t col = SamnFocusCol, row = SamnFocusRow, direction = 0;
        switch (keyCode) {
        case kKeyLeft:
        case kKeyRight:
        case kKeyUp:
        case kKeyDown: {
            if (keyCode == kKeyLeft) {
                col = int16_t(col >= 2 ? col - 1 : 1);
                horizontalAdjust(col, false, canvas, hsb);
            } else if (keyCode == kKeyRight) {
                col = int16_t(std::min<int>(col + 1, SamnCols));
                horizontalAdjust(col, true, canvas, hsb);
                direction = 1;
            } else if (keyCode == kKeyUp) {
                if (row >= 2) {
                    --row;
                } else {
                    // Already in the top row: the focus cell stays and the list moves under it by
                    // one row.
                    row = 1;
                    if (vsb.enabled())
                        scrollTo(vsb, vsb.value() - vsb.smallChange());
                }
            } else {
                ++row;
                direction = 2;
                // A cut-off last row is not entered. With 2 full rows, down from row 2 gives 3,
                // goes back to 2 and scrolls one row instead.
                if (row > SamnFullRows) {
                    row = SamnFullRows;
                    if (vsb.enabled())
                        scrollTo(vsb, vsb.value() + vsb.smallChange());
                }
            }
            // The change handler has run by the time scrollTo returns, so the cell is looked up
            // among the tiles as they stand after the scroll.
            const int16_t target = SamnFindCell(tiles, col, row, SamnShown, direction);
            if (target >= 1 && target <= SamnShown)
                SamnSelect(tiles, list, target, shift, SamnShown, kSamnKey);
            break;
        }
        // Toggles the focus tile as a Ctrl release would. Shift works too, since modifierRule has
        // already turned it into Ctrl; plain Space does nothing.
        case kKeySpace:
            if (shift & kCtrl)
                SamnSelect(tiles, list, SamnFocus, shift, SamnShown, kSamnRelease);
            break;
        case kKeyPageUp:
        case kKeyPageDown:
        case kKeyEnd:
        case kKeyHome: {
            // Page keys first go to the edge row of the view and scroll a page only from there.
            // Without an active bar the row stays as it is, so they leave the focus in its cell,
            // while Home and End still work below.
            if (vsb.enabled()) {
                int value = vsb.value();
                if (keyCode == kKeyPageUp) {
                    if (row == 1)
                        value -= vsb.largeChange();
                    else
                        row = 1;
                } else if (keyCode == kKeyPageDown) {
                    direction = 2;
                    if (row < SamnFullRows)
                        row = SamnFullRows;
                    else {
                        value += vsb.largeChange();
                        row = SamnFullRows;
                    }
                } else {
                    value = keyCode == kKeyEnd ? vsb.max() : vsb.min();
                }
                scrollTo(vsb, value);
            }
            int16_t target = 0;
            // SamnShown is read after the scroll to the end, so this is the last item of the
            // list's final view.
            if (keyCode == kKeyEnd)
                target = SamnShown;
            else if (keyCode == kKeyHome)
                target = 1;
            else
                target = SamnFindCell(tiles, col, row, SamnShown, direction);
            if (target >= 1 && target <= SamnShown)
                SamnSelect(tiles, list, target, shift, SamnShown, kSamnKey);
            break;
        }
        default:
            break;   // Delete and the rest: nothing here
        }
        return 0;
    } catch (const std::exception&) {
        return 0;
    }
}
