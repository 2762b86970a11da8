#pragma once
// Bitmap transforms of the imaging kit: resize, free and quarter-turn rotation, colour resolution,
// trim, new canvas, combine, invert, flip and reverse. They stand in for the kit's bitmap calls
// (create, trim, combine, rotate, resize, colour resolution, invert, flip, reverse) and for the
// pixel methods of the imaging control, and work on packed DIBs (platform/memory/dib.h) instead of
// the kit's own bitmap records: converting a DIB to a "kit bitmap" and back is a copy.
//
// Contract the callers rely on:
// - Inputs are packed, uncompressed DIBs of 1, 4, 8, 24 or 32 bits (BI_RGB), with rows stored
//   either way. `colorResolution` also takes 16-bit and BI_BITFIELDS DIBs, so that any page can be
//   brought to one of the handled depths first. Other DIBs fail with kBadDib or kUnsupported.
// - Every new DIB has a 40-byte header, a positive biHeight (rows bottom-up, each padded to
//   4 bytes with zero bits), biSizeImage = stride x height, the source's resolution, and for 1, 4
//   and 8 bits the colour table (biClrUsed 0 when the table is full) and the source's
//   biClrImportant (0 after `colorResolution`, which brings a table of its own). A 24 or 32-bit
//   source's optional colour table is not carried over.
// - Coordinates are pixels of the picture as shown: column 0 at the left, row 0 at the TOP, whichever
//   way the rows are stored. Sizes and coordinates are 64-bit; a result must still fit a
//   BITMAPINFOHEADER (width and height up to INT32_MAX) and kMaxImageBytes.
// - Angles are in hundredths of a degree, positive turns clockwise as the picture is shown.
// - The white of a palette picture is its palette entry nearest to white (first on ties).
// - No function throws; memory exhaustion is kNoMemory. The source is never changed except by
//   the in-place functions (`combine`, `invert`, `flip`, `reverse`).
// - Long operations report progress (0 to 100, each value once, rising) when given a callback;
//   it runs on the caller's thread.

#include "platform/base/expected.h"
#include "platform/base/wintypes.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kv::imagekit {

// A packed DIB owned by the kit or its caller: header, colour table and rows in one block.
using PackedDib = std::vector<uint8_t>;

// Error codes of kv::Error.
inline constexpr int kBadDib = EINVAL;       // the block is not a usable DIB
inline constexpr int kBadArgument = EINVAL;  // a size, rectangle, depth, palette or flag outside its range
inline constexpr int kUnsupported = ENOTSUP; // a DIB depth or layout the operation does not handle
inline constexpr int kNoMemory = ENOMEM;     // allocation failed, or the result exceeds kMaxImageBytes

// The largest pixel block a transform makes (4 GiB): an A0 page at 600 dpi in full colour is 1.7 GB.
inline constexpr uint64_t kMaxImageBytes = uint64_t(1) << 32;

using Progress = std::function<void(int percent)>;

// How `resize` picks the pixels of the new bitmap.
enum class ResizeMode : int {
    // Each new pixel takes the source pixel under its centre.
    Nearest = 0,
    // Each new pixel stands for the source area it covers: full colour (24/32 bits) averages it;
    // a 1-bit picture keeps a pixel dark when any pixel of the area is dark, so thin strokes of
    // scanned text survive a reduction; 4 and 8-bit pictures take the pixel under the centre. On an
    // axis that grows, the area is the one pixel under the centre.
    Area = 1,
};

// A new DIB of exactly width x height with the source's depth and palette.
Expected<PackedDib> resize(std::span<const uint8_t> dib, int64_t width, int64_t height,
                           ResizeMode mode = ResizeMode::Nearest, const Progress& progress = {});

// A new DIB turned about its centre. Quarter turns (multiples of 9000, any sign) move pixels
// exactly; with `grow` they exchange width and height (and the horizontal and vertical
// resolution) for 9000 and 27000. Other angles leave the canvas W x H without `grow`, or make it
// ceil(W|cos| + H|sin|) x ceil(W|sin| + H|cos|) with it, and fill what the picture does not cover
// with `fill` (0x00BBGGRR; for palette pictures its nearest palette entry). Palette pictures take
// the source pixel under each new pixel's centre; 24 and 32-bit pictures interpolate bilinearly.
Expected<PackedDib> rotate(std::span<const uint8_t> dib, int32_t hundredths, bool grow, COLORREF fill,
                           const Progress& progress = {});

// A new DIB of `bits` (1, 4, 8 or 24). For 1, 4 and 8 bits `palette` (1 to 2^bits entries) is the
// new colour table and every pixel takes its nearest entry (squared RGB distance, first on ties);
// for 24 bits `palette` must be empty and every pixel takes its colour. No dithering.
Expected<PackedDib> colorResolution(std::span<const uint8_t> dib, unsigned bits, std::span<const RGBQUAD> palette,
                                    const Progress& progress = {});

// A new DIB holding the rectangle (left, top, width, height) of the source, cut to the source's
// bounds (a rectangle reaching past the right or bottom edge gives what lies inside); a rectangle
// with nothing inside fails with kBadArgument.
Expected<PackedDib> trim(std::span<const uint8_t> dib, int64_t left, int64_t top, int64_t width, int64_t height);

// A new white DIB of width x height, `bits` 1, 4, 8, 24 or 32, with `palette` as colour table (1 to
// 2^bits entries; empty gives a grey ramp from black to white) and the resolution in pels per metre.
Expected<PackedDib> createBitmap(int64_t width, int64_t height, unsigned bits, std::span<const RGBQUAD> palette,
                                 int32_t xPelsPerMeter = 0, int32_t yPelsPerMeter = 0);

// Flag values of `combine`: the only two the suite passes.
inline constexpr uint32_t kCombineCopy = 800;     // the source's pixels replace the destination's
inline constexpr uint32_t kCombineWhite = 0x3300; // the destination rectangle becomes white; the source is not read

// Combines the source, from (srcLeft, srcTop), into the destination rectangle (left, top, width,
// height), in place. The rectangle is cut to both bitmaps. When depth and colour table are the same
// the pixel values are copied; otherwise each source colour becomes the destination's nearest
// palette entry (or its colour at 24 and 32 bits). The two blocks must not overlap.
Status combine(std::span<uint8_t> destination, int64_t left, int64_t top, int64_t width, int64_t height,
               std::span<const uint8_t> source, int64_t srcLeft, int64_t srcTop, uint32_t flags);

// Colour inversion in place: a palette picture's table entries are complemented (the pixels keep
// their values); a 24 or 32-bit picture's blue, green and red bytes are.
Status invert(std::span<uint8_t> dib);

// Top-bottom flip in place.
Status flip(std::span<uint8_t> dib);

// Left-right mirror in place; the padding of each row is left as it is.
Status reverse(std::span<uint8_t> dib);

} // namespace kv::imagekit
