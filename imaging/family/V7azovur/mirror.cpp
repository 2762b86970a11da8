// The two mirrors, in place, row by row.

#include "imaging/family/V7azovur/v7azovur.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Rejects rows too short for their pixels: 5 pixels of 4 bits need (20 + 7) / 8 = 3 bytes, so a
// stride of 2 fails.
bool validArguments(const BYTE* bits, INT width, INT height, INT stride, INT bitCount)
{
    if (!bits || width <= 0 || height <= 0 || stride <= 0)
        return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return false;
    return (int64_t(width) * bitCount + 7) / 8 <= int64_t(stride);
}

constexpr std::array<uint8_t, 256> kReversed = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                r |= 0x80 >> b;
        t[size_t(i)] = uint8_t(r);
    }
    return t;
}();

// 1-bit row: the bytes reversed and bit-reversed put pixel x at bit (8 * n - 1 - x); a shift left
// by the unused bits of the last byte brings the W pixels back to the start of the row.
void mirrorBits(uint8_t* row, int64_t width, std::vector<uint8_t>& tmp)
{
    const int64_t n = (width + 7) / 8;
    const int pad = int(n * 8 - width);
    // The extra zero byte is what the shift below reads as the successor of the last byte.
    tmp.assign(size_t(n) + 1, 0);
    for (int64_t k = 0; k < n; ++k)
        tmp[size_t(k)] = kReversed[row[n - 1 - k]];
    const uint8_t keep = pad ? uint8_t(0xFF >> (8 - pad)) : 0; // padding bits of the last byte
    // Must be read before the loop overwrites the row; the padding bits are put back afterwards.
    // For width 10, pad is 6 and keep is 0x3F. A row of 11000000 10 then becomes 01000000 11, with
    // the last six bits as they were.
    const uint8_t lastPadding = uint8_t(row[n - 1] & keep);
    for (int64_t k = 0; k < n; ++k)
        row[k] = pad ? uint8_t((tmp[size_t(k)] << pad) | (tmp[size_t(k) + 1] >> (8 - pad))) : tmp[size_t(k)];
    row[n - 1] = uint8_t((row[n - 1] & ~keep) | lastPadding);
}

// Even pixels are high nibbles. A write keeps the other nibble of its byte, so the unused low
// nibble of an odd-width row survives.
void mirrorNibbles(uint8_t* row, int64_t width)
{
    auto get = [&](int64_t x) { return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4; };
    auto put = [&](int64_t x, int v) {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
    };
    for (int64_t a = 0, b = width - 1; a < b; ++a, --b) {
        // Both values are read before either is written, because the two pixels can share a byte,
        // as the middle pair of an even width that is not a multiple of 4 does.
        const int va = get(a), vb = get(b);
        put(a, vb);
        put(b, va);
    }
}

// Whole pixels are swapped, so the byte order within each one is kept; a middle pixel stays in
// place.
void mirrorPixels(uint8_t* row, int64_t width, int bytes)
{
    for (int64_t a = 0, b = width - 1; a < b; ++a, --b)
        std::swap_ranges(row + a * bytes, row + (a + 1) * bytes, row + b * bytes);
}

} // namespace

// Flips the picture top to bottom by swapping whole strides, padding included. The bit count
// matters only to the argument check.
INT kyouzou_x_jiku(BYTE* bits, INT width, INT height, INT stride, INT bitCount)
{
    if (!validArguments(bits, width, height, stride, bitCount))
        return -1;
    for (int64_t a = 0, b = int64_t(height) - 1; a < b; ++a, --b)
        std::swap_ranges(bits + a * stride, bits + (a + 1) * stride, bits + b * stride);
    return 0;
}

INT kyouzou_y_jiku(BYTE* bits, INT width, INT height, INT stride, INT bitCount)
{
    if (!validArguments(bits, width, height, stride, bitCount))
        return -1;
    try {
        // Shared by all rows, which need the same size, so only the first 1-bit row allocates.
        // That happens before the row is written, so a failure leaves the picture unchanged.
        std::vector<uint8_t> tmp;
        for (int64_t y = 0; y < height; ++y) {
            uint8_t* row = bits + y * int64_t(stride);
            if (bitCount == 1)
                mirrorBits(row, width, tmp);
            else if (bitCount == 4)
                mirrorNibbles(row, width);
            else
                mirrorPixels(row, width, bitCount / 8);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
