#pragma once
// The geometry of the page list and the page view, free of windows and documents: the grid of
// thumbnails, hit testing, scrolling the selected page into sight, thumbnail and page display
// sizes, the scale values, fitting to the window, the drop-position marker and the codes of page
// rotation. Every value is in pixels of the view's scrolled content unless said otherwise; scales
// are percent x 256 (25600 = 100 %).

#include "platform/base/wintypes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ostcimgi::pages {

// ---- page list grid ------------------------------------------------------------------------------
inline constexpr int32_t kCellPitch = 150;
inline constexpr int32_t kThumbBox = 130;
inline constexpr int32_t kContentMargin = 20;
inline constexpr int32_t kSelectionBorder = 8;
inline constexpr int32_t kVisibilityBox = 170;
inline constexpr int32_t kColumnAllowance = 65;
inline constexpr int32_t kPageStep = 150;
inline constexpr int32_t kLineStep = 15;

struct Grid {
    int32_t columns = 1;
    int32_t rows = 1;
    SIZE total{1, 1}; // the scroll size
};

// Columns, rows and the scroll size for a client area of the given width. No pages: 1 x 1.
Grid gridLayout(int32_t clientWidth, int32_t pageCount);

// Top-left of a thumbnail drawn w x h in the cell of display position `cell` (1-based).
POINT thumbnailOrigin(int32_t cell, int32_t columns, int32_t width, int32_t height);

// The page under a client point with the scroll position (sx, sy); 0 when none.
int32_t hitTestPage(int32_t x, int32_t y, int32_t sx, int32_t sy, int32_t columns, int32_t pageCount);

// Where to scroll so that the page in zero-based (column, row) comes into sight, or nothing when its
// box already meets the visible area (the client area less 65 pixels at top and bottom).
std::optional<POINT> scrollToShow(int32_t column, int32_t row, int32_t clientWidth, int32_t clientHeight, int32_t sx,
                                  int32_t sy);

// The scroll position after a key in the page list (Page Up/Down by a cell, arrows by a tenth of
// one), or nothing for a key that does not scroll. A direction whose content fits the client area
// stays at 0; no position goes below 0 or beyond the content's far end.
std::optional<POINT> scrollByKey(UINT key, POINT position, SIZE total, SIZE client);

// The size a thumbnail DIB of w x h pixels is drawn at: squared pixels by its two resolutions
// (any unit, 0 = unknown), then fitted into the 130-pixel box.
SIZE thumbnailDisplaySize(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution);

// Squares the pixels of w x h by the two resolutions (the lower one is stretched); a resolution of
// 0 or below leaves the size as it is.
SIZE squarePixels(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution);

// One bar of the drop-position marker: 2 x 150 pixels in client coordinates; `shadow` paints it in
// the shadow colour (the marker itself), else in the face colour (erasing an earlier marker).
struct MarkerBar {
    RECT rect;
    bool shadow;
};

// The bars painted for a cursor at client (x, y) while page `pressedPage` is dragged; empty when the
// cursor is past the last column or the last page.
std::vector<MarkerBar> dropMarkerBars(int32_t x, int32_t y, int32_t sx, int32_t sy, int32_t columns, int32_t rows,
                                      int32_t pageCount, int32_t pressedPage);

// The angle by which RotatePages(code) turns a page (1-based, selected or not): 0 for none.
int32_t rotationForPage(int32_t code, int32_t page, bool selected);

// The display order after dropping page `source` on page `target` (both 1-based positions of
// `selected`, which says which pages are selected): an unselected source moves alone to the target's
// position; a selected one takes every selected page along as one group, in its order, starting at
// the number of unselected pages up to the target (plus one when dragged forwards). The result
// lists the pages by their positions before the drop; it is the order unchanged when nothing moves
// (a drop on itself, or a selected page on a selected one).
std::vector<int32_t> orderAfterDrop(const std::vector<bool>& selected, int32_t source, int32_t target);

// The effect a page list answers a drag entering at a page with: none for data without the page
// format (files from elsewhere) or over the dragged page itself, else a move.
inline constexpr DWORD kDropEffectNone = 0;
inline constexpr DWORD kDropEffectMove = 2;
DWORD dragEnterEffect(bool offersPageFormat, int32_t draggedPage, int32_t pageUnderPoint);

// The format id SaveAs writes a path with, by the text after its last "." (any case): 0 for an
// extension outside the table, a path without one, or one longer than 15 characters.
int32_t saveFormatOfPath(const char* path);

// ---- page view -----------------------------------------------------------------------------------
inline constexpr int32_t kFullScale = 25600;

// The display (and scroll) size of an image of w x h pixels at the given scale: squared pixels, then
// enlarged above 100 % (an image below 100 % is the reduced image already).
SIZE pageDisplaySize(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution, int32_t scale);

// The scale of a zoom step (SetScale type 2): 25600 for 0, 51200 << (step - 1) above; nothing for a
// negative step or one whose scale does not fit 32 bits.
std::optional<int32_t> scaleOfStep(int32_t step);

// The default scale of a page by its horizontal resolution in pixels per metre.
int32_t defaultScale(int32_t xPixelsPerMetre);

// Dots per inch of a resolution in pixels per metre, rounded (half up).
int32_t dotsPerInch(int32_t pixelsPerMetre);

// What a window offers for fitting: its outer size, its frame and the system metrics.
struct FitWindow {
    int32_t width = 0;
    int32_t height = 0;
    bool border = false;     // WS_BORDER
    bool clientEdge = false; // WS_EX_CLIENTEDGE
    int32_t borderWidth = 1;
    int32_t scrollWidth = 16;  // of the vertical bar
    int32_t scrollHeight = 16; // of the horizontal bar
};

// The scale that fits a page of w x h pixels (with its resolutions) into the window by width
// (type 1) or height (type 2); nothing for another type.
std::optional<int32_t> fitScale(int32_t type, const FitWindow& window, int32_t width, int32_t height,
                                int32_t xResolution, int32_t yResolution);

} // namespace ostcimgi::pages
