#pragma once
// The paper view's bookkeeping without a display: the document tiles, the hidden document list
// whose selected items are the desk's selection, and the arithmetic of the paper (placing a new
// tile, the paper extent, the next free position, arranging, a tile's size from its thumbnail
// box). The program's windows follow these numbers; the tests check them as tables.

#include "platform/base/wintypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvraman {

// State bits of a tile.
inline constexpr uint32_t kTileInert = 0x1;       // draws nothing, cannot be selected, not counted
inline constexpr uint32_t kTilePresent = 0x2;     // stands for a present document
inline constexpr uint32_t kTileDropHighlight = 0x8;
inline constexpr uint32_t kTileError = 0xF;       // all four low bits: drawing failed once
inline constexpr uint32_t kTileRenaming = 0x10000;

inline constexpr int32_t kPaperMargin = 20;
inline constexpr int32_t kPaperLimit = 2147483625; // 0x7FFFFFE9: the largest paper coordinate used

struct DeskTile {
    std::string fileName;    // the document's file name in the shown folder
    std::string displayName; // fileName without its extension
    int32_t pageCount = 1;
    int32_t currentPage = 1;
    RECT rect{};             // paper rectangle (unscrolled)
    int32_t thumbWidth = 0;  // thumbnail box
    int32_t thumbHeight = 0;
    uint32_t state = kTilePresent;
    void* window = nullptr;  // the program's window for the tile

    int32_t width() const { return rect.right - rect.left; }
    int32_t height() const { return rect.bottom - rect.top; }
    bool inert() const { return (state & kTileInert) != 0; }
    bool present() const { return (state & kTilePresent) != 0; }
    bool inError() const { return (state & kTileError) == kTileError; }
};

// CKvraDeskNameList: one item per tile, text = display name, data = the tile. Names compare
// without case. The list owns its tiles; `onRemove` lets the program destroy a tile's window
// before the tile goes.
class CKvraDeskNameList {
public:
    struct Item {
        std::string text;
        std::unique_ptr<DeskTile> tile;
        bool selected = false;
    };
    std::function<void(DeskTile&)> onRemove;

    ~CKvraDeskNameList();

    DeskTile& AddTile(std::unique_ptr<DeskTile> tile);
    void SelectByName(const std::string& name, bool select);
    int IsSelectedName(const std::string& name) const;
    int AnySelectedMultiPage() const;
    void SortByPosition();
    int BindTile(const std::string& name, DeskTile* tile);
    // Removes (and destroys) the first tile, searching from the last item, whose document path
    // (folder + "/" + file name) equals path without case; 1, or 0 when none.
    int RemoveByPath(const std::string& folder, const std::string& path);
    int RemoveTile(const DeskTile* tile);
    void RemoveAll();
    int RenameItem(const DeskTile* tile);
    // Selected present tiles whose document and companion folder both exist in folder.
    int CountSelectedPairs(const std::string& folder) const;

    int SelectedShownCount() const; // the status line's count: selected tiles with bit 0x2
    void SetSelected(const DeskTile* tile, bool selected);
    bool IsSelected(const DeskTile* tile) const;
    DeskTile* FindByFileName(const std::string& fileName) const;

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const Item& at(std::size_t i) const { return m_items[i]; }
    DeskTile& tile(std::size_t i) const { return *m_items[i].tile; }

private:
    std::vector<Item> m_items;
};

// SelectInRect: every tile that is not inert and whose paper rectangle meets the rectangle is
// selected.
void selectInRect(CKvraDeskNameList& list, const RECT& band);
// The rubber band released: a click when the button went up within the double-click time and the
// band is at most 1 x 1 pixel. A click deselects everything; a band without Shift selects what it
// meets (after deselecting); with Shift held at release the selection stays as it was.
enum class BandResult { Click, Select, Keep };
BandResult bandReleased(int elapsedMs, int doubleClickMs, const RECT& band, bool shiftHeld);
// The band between the anchor and the cursor (paper coordinates), normalised and clamped to the
// paper: left >= 3, top >= 1, right <= W - 3, bottom <= H - 3.
RECT bandRect(POINT anchor, POINT cursor, int32_t paperWidth, int32_t paperHeight);

// The text of the selection pane: the count followed by "個のファイルが選択されています。".
std::string selectionText(int count);

// Paper extent, next position and the scroll view's sizes.
struct PaperLayout {
    SIZE extent{0, 0};
    POINT next{kPaperMargin, kPaperMargin};
};

struct ViewArea {
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    int32_t scrollX = 0;
    int32_t scrollY = 0;
};

// PlaceNewTile for a tile whose rectangle is (0, 0, w, h); `firstTile` when the list holds no
// other tile yet. Moves the tile, widens the extent and advances the next position.
void placeNewTile(PaperLayout& paper, DeskTile& tile, bool firstTile, const ViewArea& view);
// A tile with a stored position only widens the extent to its right and bottom edges.
void widenExtent(PaperLayout& paper, const DeskTile& tile);
// RecalcExtent: the extent from the shown tiles (bit 0x2), in list order.
void recalcExtent(PaperLayout& paper, const CKvraDeskNameList& list);
// RecalcNextPosition.
void recalcNextPosition(PaperLayout& paper, const CKvraDeskNameList& list);
// ArrangeTiles' placement (steps 3-5): every tile in list order gets its new rectangle; `moved`
// is called for each (the caller moves the window and writes the layout file).
void arrangeTiles(PaperLayout& paper, CKvraDeskNameList& list, int32_t clientWidth,
                  const std::function<void(DeskTile&)>& moved);

// A tile's size from its thumbnail box. metrics: the font's character height and external
// leading; counterWidth the width of "999/999"; nameWidth the display name's width.
struct TileMetrics {
    int32_t charHeight = 0;
    int32_t externalLeading = 0;
    int32_t counterWidth = 0;
};
SIZE tileSize(int32_t pageCount, int32_t thumbWidth, int32_t thumbHeight, int32_t nameWidth, const TileMetrics& m);
// Where the four page buttons (ids 148-151) and the counter stand in a tile of several pages:
// five rectangles in the order 148, 149, counter, 150, 151.
std::vector<RECT> pageControls(SIZE tile, const TileMetrics& m);
// The page buttons 148-151 step to the first, previous, next and last page (kinds 1, 8, 4, 2).
// The new current page, or 0 when the button changes nothing there.
inline constexpr int kPageFirst = 1, kPageLast = 2, kPageNext = 4, kPagePrevious = 8;
int32_t pageAfter(int kind, int32_t current, int32_t count);
int pageKindOfButton(int buttonId); // 148 first, 149 previous, 150 next, 151 last

// Thumbnail position in the tile.
POINT thumbnailOrigin(int32_t pageCount, int32_t clientWidth, int32_t thumbWidth, const TileMetrics& m);

// ScrollIntoView's scroll for a tile (paper rectangle) that comes to the top: how far the paper's
// content moves (positive: right, down) so the tile lies in the visible area; (0, 0) when it lies
// there wholly. A tile beyond the right (bottom) edge is brought in by its right (bottom) edge,
// unless that would push its left (top) edge out: then by its left (top) edge. The scroll
// position becomes the old one minus the move.
POINT scrollIntoView(const RECT& tile, const ViewArea& view);

} // namespace kvraman
