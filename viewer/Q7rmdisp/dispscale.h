#pragma once
// The arithmetic of the display engine, without a display: how big a page is at a scale, where a
// page box lands in view coordinates (ChangeZahyou), how a view rectangle is cut into tiles, and
// the pixels of a view area.
//
// A scale is two pairs, as the viewer sets them: a reduction divisor and an enlargement factor,
// equal in x and y, one of them 1. View pixel (vx, vy) shows the page's displayed pixels
// [vx * divisor / factor, ...): at 1/n it is the average of the n x n block of page pixels (the
// blocks at the right and bottom edge average what the page has), at n x it repeats one page
// pixel n x n times. Palette pages average their colours, so a 1-bit page shrinks to grey.
//
// The page is held as stored: DIB rows (1, 4, 8, 24 or 32 bits per pixel, rows padded to 4 bytes,
// bottom-up) with its colour table, and a display rotation of 0, 90, 180 or 270 degrees. A turn of
// 90 shows the stored picture turned a quarter counter-clockwise, 270 clockwise (the page object's
// own convention), so the displayed size exchanges width and height for both.
//
// Output pixels are 0xFFRRGGBB, top row first (the display's device bitmap form). Pure functions;
// no locks; nothing here allocates beyond the caller's output.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::disp {

struct ScalePair {
    int x = 1, y = 1;
};

struct Scale {
    ScalePair reduction;   // divisor, >= 1
    ScalePair enlargement; // factor, >= 1
};

// The viewer's scale code (1..48 reduction, 200..1000 enlargement in hundredths) as two pairs.
Scale scaleFromCode(int code);

struct PageRaster {
    int width = 0, height = 0; // stored size in pixels
    int bitCount = 0;          // 1, 4, 8, 24 or 32
    std::size_t stride = 0;    // bytes per stored row
    std::span<const uint8_t> rows;      // height rows, bottom-up
    std::span<const RGBQUAD> palette;   // for 1, 4 and 8 bits
    int rotation = 0;          // 0, 90, 180, 270

    int displayedWidth() const { return rotation == 90 || rotation == 270 ? height : width; }
    int displayedHeight() const { return rotation == 90 || rotation == 270 ? width : height; }
    // Whether the fields describe rows that the span holds (depth, size, stride, palette).
    bool valid() const;
};

// The stride of a DIB row: bits rounded up to 32.
std::size_t dibStride(int width, int bitCount);

// Page length in view pixels: length / divisor * factor (integer division first, as the viewer's
// own conversions truncate); a page side of at least one pixel keeps at least one view pixel.
int toView(int length, int divisor, int factor);
SIZE viewSize(int displayedWidth, int displayedHeight, const Scale& scale);

// The displayed page pixels [first, last) that view pixel v shows along one axis of `displayed`
// page pixels at divisor / factor: the block a reduced view pixel averages, the one pixel an
// enlarged view pixel repeats.
struct Span {
    int first, last;
};
Span sourceSpan(int v, int divisor, int factor, int displayed);

// ChangeZahyou: a box in displayed page coordinates in view coordinates at the scale, every edge
// divided by the divisor and multiplied by the factor (truncating).
RECT pageToView(const RECT& page, const Scale& scale);

// The tiles of a view rectangle: the rectangle is clipped to the view (0, 0, view size) and cut on
// a grid of tileSize x tileSize cells anchored at the view's origin, so that the tiles together
// cover the clipped rectangle exactly, each once. An empty clip gives no tiles.
struct TileGrid {
    RECT covered{};    // the clipped rectangle
    int rows = 0, columns = 0;
    int tileWidth = 0, tileHeight = 0; // the cell size
};
inline constexpr int kTileSize = 512;
TileGrid tileGrid(const RECT& asked, SIZE view, int tileSize = kTileSize);
// Tile (column, row) of a grid: its rectangle in view coordinates; empty when out of range.
RECT tileRect(const TileGrid& grid, int column, int row);

// Renders the view rectangle `area` (view coordinates, inside the view size) of the page at the
// scale into `out` (area width x height pixels, top row first). False when the page is not valid,
// the area does not lie inside the view or `out` is too small.
bool renderArea(const PageRaster& page, const Scale& scale, const RECT& area, std::span<uint32_t> out);

// The lightest entry of a colour table (largest red + green + blue, the first of equals); the fill
// colour of erase previews on palette pages. White when the table is empty.
uint32_t lightestColour(std::span<const RGBQUAD> palette);

// GetMinimumScale: the largest of 2, 4, 8, 16, 24, 32, 48 at which the displayed page's shorter
// side still keeps 32 view pixels; 1 when none does.
int minimumScale(int displayedWidth, int displayedHeight);

} // namespace kv::disp
