/*
 * Integer arithmetic for the magnifier, with no state between calls: a zoom is picked from the
 * widths, lengths are scaled by it, the frame is placed and then clamped, and a pointer offset
 * becomes a picture row.
 */
#include "desk/program/deskmagnifier.h"

#include <algorithm>

namespace kvraman {

// The comparisons are strict, so a page exactly as wide as the screen drops to 75 %. Width 3000 on
// 1600: 3000 and 2250 are too wide, 1500 fits, giving 12800.
int magnifierZoom(int32_t w, int32_t s)
{
    if (w < s) return 25600;
    if (int64_t(w) * 3 / 4 < s) return 19200;
    if (w / 2 < s) return 12800;
    if (w / 4 < s) return 6400;
    if (w / 8 < s) return 3200;
    return 1600;
}

int32_t scaleToZoom(int32_t v, int zoom)
{
    switch (zoom) {
    case 1600: return v / 16;
    case 3200: return v / 8;
    case 6400: return v / 4;
    case 12800: return v / 2;
    case 19200: return int32_t(int64_t(v) * 3 / 4);
    default: return v;
    }
}

RECT magnifierFirstRect(const RECT& tile, int32_t pageWidth, int zoom, int32_t usableWidth, int32_t usableHeight)
{
    RECT r{tile.left, tile.bottom, tile.left + scaleToZoom(pageWidth, zoom), tile.bottom + usableHeight / 2 - 10};
    if (r.right > usableWidth) {
        const int32_t dx = r.right - usableWidth;
        r.left -= dx, r.right -= dx;
    }
    return r;
}

RECT magnifierPlace(RECT r, int32_t pictureWidth, int32_t pictureHeight, const RECT& limits, int32_t tileTop)
{
    r.bottom = std::min(r.bottom, r.top + pictureHeight);
    r.right = std::min(r.right, r.left + pictureWidth);
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (r.right > limits.right) r.left = limits.right - w, r.right = limits.right;
    // Tested after the right edge, so a frame wider than the limits keeps its left edge inside.
    if (r.left < limits.left) r.left = limits.left, r.right = limits.left + w;
    if (r.bottom > limits.bottom) r.bottom = tileTop, r.top = tileTop - h;
    // Only the top moves: the frame gets shorter and its bottom stays at the tile.
    if (r.top < limits.top) r.top = limits.top;
    return r;
}

int32_t magnifierRow(int32_t a, int32_t b, int32_t c, int zoom)
{
    if (c == 0) return 0;
    if (b <= 0) return -1;
    // Multiplied in 64 bits before dividing: 2000 * 25 / 100 is row 500, halved to 250 at 12800.
    const int64_t row = int64_t(a) * c / b;
    switch (zoom) {
    case 1600: return int32_t(row / 16);
    case 3200: return int32_t(row / 8);
    case 6400: return int32_t(row / 4);
    case 12800: return int32_t(row / 2);
    case 19200: return int32_t(row * 3 / 4);
    case 25600: return int32_t(row);
    case 38400: return int32_t(row * 4 / 3);
    case 51200: return int32_t(row * 2);
    case 76800: return int32_t(row * 3);
    case 102400: return int32_t(row * 4);
    default: return -1;
    }
}

} // namespace kvraman
