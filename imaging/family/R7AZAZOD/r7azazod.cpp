/*
 * Turns 1-bit pages into 4-bit grey pictures and raw rows into device bitmaps. The grey reduction
 * counts black pixels square by square and writes the levels into the caller's buffer, so the
 * object it returns carries only the new dimensions and is released through its own free function.
 * The two bitmap makers choose a pixel depth and colour table, then share one helper that builds a
 * DIB header and has the rows copied into a new bitmap. No state is kept between calls.
 */
#include "r7azazod.h"

#include "platform/com/module.h"
#include "platform/ui/bitmap.h"

#include <cstring>

#include <algorithm>
#include <new>
#include <array>
#include <vector>

namespace {
// Set bits of each byte value: the generic x86-64 target has no population-count instruction,
// and the library call costs more per byte than a table look-up.
constexpr std::array<uint8_t, 256> kBitsSet = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v)
        t[v] = uint8_t((v & 1) + ((v >> 1) & 1) + ((v >> 2) & 1) + ((v >> 3) & 1) + ((v >> 4) & 1) + ((v >> 5) & 1) +
                       ((v >> 6) & 1) + ((v >> 7) & 1));
    return t;
}();
} // namespace

extern "C" {
R7_BITMAPOBJECT* R7GreyReduce(void*, const BYTE* rows, LONG width, LONG height, LONG polarity, LONG code, LONG,
                              LONG, LONG, LONG, BYTE* grey, LONG)
{
    if (!rows || !grey || width <= 0 || height <= 0 || code < 0 || code > 7 || (polarity != 0 && polarity != 1))
        return nullptr;
    // Codes 0..5 reduce by 2^code; 6 and 7 by 24 and 48 (whole bytes per square, as from 3 up).
    constexpr LONG kSide[8] = {1, 2, 4, 8, 16, 32, 24, 48};
    const LONG side = kSide[code];
    // Division drops the remainder, so pixels beyond the last whole square are ignored: width 100
    // with code 3 gives 12 squares, and the last 4 columns are not counted. This also keeps row
    // padding out of the counts.
    const LONG w1 = width / side, h1 = height / side;
    if (w1 <= 0 || h1 <= 0)
        return nullptr;
    auto* object = new (std::nothrow) R7_BITMAPOBJECT{};
    if (!object)
        return nullptr;
    const size_t srcStride = ((size_t(width) + 31) / 32) * 4;
    // Eight 4-bit pixels fill 4 bytes, so 12 squares take 8 bytes per row.
    const size_t dstStride = ((size_t(w1) + 7) / 8) * 4;
    const unsigned area = unsigned(side * side);
    std::vector<unsigned> counts;
    try {
        counts.resize(static_cast<size_t>(w1));
    } catch (...) {
        delete object;
        return nullptr; // no exception leaves the library
    }
    for (LONG y = 0; y < h1; ++y) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (LONG dy = 0; dy < side; ++dy) {
            const BYTE* r = rows + size_t(y * side + dy) * srcStride;
            if (code >= 3) {
                // Whole bytes per square: count their set bits.
                const size_t bytes = size_t(side) / 8;
                for (LONG x = 0; x < w1; ++x) {
                    unsigned n = 0;
                    for (size_t b = 0; b < bytes; ++b)
                        n += kBitsSet[r[size_t(x) * bytes + b]];
                    counts[size_t(x)] += n;
                }
            } else {
                // Several squares per byte: mask out each one's bits.
                const LONG perByte = 8 >> code;
                const unsigned mask = (1u << side) - 1;
                for (LONG x = 0; x < w1; ++x) {
                    const unsigned byte = r[size_t(x / perByte)];
                    // The leftmost square sits in the highest bits. With code 1 a byte holds 4
                    // squares of 2 bits; for x = 1 the shift is 8 - 2 * 2 = 4, which selects bits
                    // 5 and 4.
                    const int shift = 8 - int((x % perByte) + 1) * int(side);
                    counts[size_t(x)] += kBitsSet[(byte >> shift) & mask];
                }
            }
        }
        if (polarity == 0) // set bits are white: count the others
            for (auto& n : counts)
                n = unsigned(side) * unsigned(side) - n;
        BYTE* d = grey + size_t(y) * dstStride;
        // The row must be zeroed first because the pixels are ORed in a nibble at a time; this
        // also clears the padding.
        for (size_t i = 0; i < dstStride; ++i)
            d[i] = 0;
        for (LONG x = 0; x < w1; ++x) {
            // Adding half the area rounds to the nearest level: 8 black pixels of 16 give (120 +
            // 8) / 16 = 8, and 16 of 16 give 15. Even pixels go into the high nibble.
            const unsigned level = (counts[size_t(x)] * 15 + area / 2) / area;
            d[x >> 1] |= BYTE((x & 1) ? level : level << 4);
        }
    }
    object->bitmap = R7_BITMAP{0, w1, h1, LONG(dstStride), 1, 4, 0};
    return object;
}

void R7FreeBitmap(R7_BITMAPOBJECT* object) { delete object; }
}

namespace {

// A new bitmap set from DIB rows described by a header with `colours` table entries.
CBitmap* bitmapFromRows(const BYTE* rows, LONG width, LONG height, WORD bits, const RGBQUAD* table, unsigned colours)
{
    if (!rows || width <= 0 || height <= 0 || colours > 256 || (colours && !table))
        return nullptr;
    std::vector<uint8_t> info(40 + 4 * size_t(colours), 0);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    h->biSize = 40;
    h->biWidth = width;
    // A positive height marks the rows as bottom-up.
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = bits;
    h->biClrUsed = colours;
    if (colours)
        std::memcpy(info.data() + 40, table, 4 * size_t(colours));
    auto* bitmap = new (std::nothrow) CBitmap;
    if (!bitmap)
        return nullptr;
    // SetDIBits returns the number of rows it copied, so anything but the full height counts as
    // failure and the new bitmap is deleted.
    if (!bitmap->CreateCompatibleBitmap(width, height) ||
        SetDIBits(*bitmap, 0, UINT(height), rows, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS) !=
            height) {
        delete bitmap;
        return nullptr;
    }
    return bitmap;
}

}  // namespace

extern "C" {
CBitmap* R7MakeBilevelBitmap(void*, const BYTE* rows, LONG width, LONG height, LONG polarity)
{
    const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
    const RGBQUAD table[2] = {polarity ? white : black, polarity ? black : white};
    return bitmapFromRows(rows, width, height, 1, table, 2);
}

CBitmap* R7MakeBitmap(void*, const BYTE* rows, LONG width, LONG height, LONG kind, LONG colours, const RGBQUAD* table,
                      LONG)
{
    // A negative count becomes a huge unsigned value, which the helper's limit of 256 rejects.
    if (kind == 3)
        return bitmapFromRows(rows, width, height, 8, table, colours == 0 ? 256u : unsigned(colours));
    if (kind == 4)
        return bitmapFromRows(rows, width, height, 24, nullptr, 0);
    return nullptr;
}
}

KV_EXPORT_ORDINALS({2, "R7MakeBilevelBitmap"}, {4, "R7GreyReduce"}, {5, "R7MakeBitmap"});
