#pragma once
// Packed DIBs: a BITMAPINFOHEADER, its colour table and the pixel rows in one block, rows padded
// to 4 bytes and stored bottom-up when biHeight is positive (top-down when negative).
//
// Every size is computed in 64 bits and checked: header fields come from files and peers.

#include "platform/base/expected.h"
#include "platform/base/wintypes.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace kv::dib {

// Error code of kv::Error for a header or block that does not describe a usable DIB.
inline constexpr int kBadDib = EINVAL;

// Bytes of one row: width * bitCount bits, padded to a multiple of 4 bytes. 0 when width or
// bitCount is not positive.
std::size_t rowStride(int64_t width, unsigned bitCount);

// Colour-table entries that follow the header: biClrUsed when set, else 2^bitCount for 1, 4 and
// 8 bits, else none. BI_BITFIELDS with a 40-byte header adds three DWORD masks, counted here as
// three entries (they take the same 4 bytes each).
uint32_t paletteEntries(const BITMAPINFOHEADER& h);

// biSize plus the colour table (and masks): the offset of the pixel bits in a packed DIB.
std::size_t headerSize(const BITMAPINFOHEADER& h);

// Bytes of the pixel bits: biSizeImage for compressed bitmaps, else stride * |height|.
std::size_t imageSize(const BITMAPINFOHEADER& h);

// headerSize + imageSize: the size of the packed block.
std::size_t packedSize(const BITMAPINFOHEADER& h);

// Resolution: pixels per metre <-> dots per inch, rounded to nearest (96 dpi <-> 3780,
// 200 <-> 7874, 300 <-> 11811).
int32_t dpiToPelsPerMeter(int32_t dpi);
int32_t pelsPerMeterToDpi(int32_t pelsPerMeter);

// A checked view over a packed, uncompressed DIB (BI_RGB, or BI_BITFIELDS for 16 and 32 bits).
// Row 0 is the top row of the picture whichever way the rows are stored.
template <class Byte>
struct BasicView {
    using Header = std::conditional_t<std::is_const_v<Byte>, const BITMAPINFOHEADER, BITMAPINFOHEADER>;
    using Quad = std::conditional_t<std::is_const_v<Byte>, const RGBQUAD, RGBQUAD>;

    Header* header = nullptr;
    Quad* palette = nullptr; // nullptr when there is no colour table
    uint32_t paletteCount = 0;
    Byte* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0; // always positive
    unsigned bitCount = 0;
    std::size_t stride = 0;
    bool bottomUp = true;

    // Row y (0 = top) of the picture; y must be in [0, height).
    Byte* row(int32_t y) const
    {
        const std::size_t stored = bottomUp ? std::size_t(height - 1 - y) : std::size_t(y);
        return bits + stored * stride;
    }
    std::span<Byte> rowSpan(int32_t y) const { return {row(y), stride}; }
};

using View = BasicView<uint8_t>;
using ConstView = BasicView<const uint8_t>;

// Checks that the block holds a whole uncompressed DIB (header, palette and every row) and
// returns the view; kBadDib otherwise. The block must stay alive and unmoved while the view is
// used (keep it locked).
Expected<View> view(std::span<uint8_t> packed);
Expected<ConstView> view(std::span<const uint8_t> packed);

} // namespace kv::dib
