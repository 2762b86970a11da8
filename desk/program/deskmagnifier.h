#pragma once
// The magnifier's arithmetic without a display: the zoom a page gets on the usable screen, the
// frame's rectangle beside the tile, and the picture row shown under the pointer. Zooms are
// percentages times 256 (25600 = 100 %).

#include "platform/base/wintypes.h"

#include <cstdint>

namespace kvraman {

inline constexpr int kZoom100 = 25600;

// The largest of 100 %, 75 %, 50 %, 25 %, 12.5 % (and 6.25 % below that) whose width fits.
int magnifierZoom(int32_t pageWidth, int32_t usableWidth);
// A length scaled by one of the zooms magnifierZoom gives.
int32_t scaleToZoom(int32_t length, int zoom);
// The first rectangle (screen coordinates) below the tile, W scaled by the zoom wide and half the
// usable height less 10 high, moved left to end at the usable width.
RECT magnifierFirstRect(const RECT& tileOnScreen, int32_t pageWidth, int zoom, int32_t usableWidth, int32_t usableHeight);
// The rectangle shrunk to the shown picture and kept inside the limits: past the bottom it goes
// above the tile (ending at the tile's top), past the right edge it moves left.
RECT magnifierPlace(RECT r, int32_t pictureWidth, int32_t pictureHeight, const RECT& limits, int32_t tileTop);
// The picture row for a pointer `offset` rows below the thumbnail's top (thumbnail height
// `thumbHeight`, picture height `pictureHeight` at 100 %), at `zoom`; -1 for a zoom the picture
// control does not use (the picture stays as it is).
int32_t magnifierRow(int32_t pictureHeight, int32_t thumbHeight, int32_t offset, int zoom);

} // namespace kvraman
