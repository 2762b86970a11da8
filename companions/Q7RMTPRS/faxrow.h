#pragma once
// Row <-> changing-element conversions shared by the encoder and the decoder. Private to the codec.
// A row's changing elements are the pixel positions where the colour differs from the pixel
// before (the pixel before the first one being white), strictly rising: even entries turn black,
// odd entries turn white.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kv::fax {

inline void setBits(uint8_t* row, uint32_t a, uint32_t b)
{
    if (a >= b)
        return;
    const uint32_t first = a >> 3;
    const uint32_t last = b >> 3;
    const uint8_t headMask = uint8_t(0xFFu >> (a & 7));
    const uint8_t tailMask = uint8_t(~(0xFFu >> (b & 7)));
    if (first == last) {
        row[first] |= uint8_t(headMask & tailMask);
        return;
    }
    row[first] |= headMask;
    if (last > first + 1)
        std::memset(row + first + 1, 0xFF, last - first - 1);
    if (b & 7)
        row[last] |= tailMask;
}

// Sets the black runs of a cleared row.
inline void fillRow(uint8_t* row, const uint32_t* changes, size_t count, uint32_t width)
{
    size_t i = 0;
    for (; i + 1 < count; i += 2)
        setBits(row, changes[i], changes[i + 1]);
    if (i < count)
        setBits(row, changes[i], width);
}

// Reads only the (width + 7) / 8 bytes of the row; bits past the width are ignored.
// `out` needs room for width entries.
inline size_t findChanges(const uint8_t* row, uint32_t width, uint32_t* out)
{
    size_t count = 0;
    const size_t bytes = (size_t(width) + 7) / 8;
    uint64_t previous = 0;
    for (size_t at = 0; at < bytes; at += 8) {
        uint64_t w = 0;
        if (bytes - at >= 8) {
            std::memcpy(&w, row + at, 8);
            w = __builtin_bswap64(w);
        } else {
            for (size_t k = 0; k < bytes - at; ++k)
                w |= uint64_t(row[at + k]) << (56 - 8 * k);
        }
        uint64_t t = w ^ ((w >> 1) | (previous << 63));
        const uint32_t base = uint32_t(at * 8);
        if (width - base < 64)
            t &= ~uint64_t(0) << (64 - (width - base));
        while (t) {
            const int z = std::countl_zero(t);
            out[count++] = base + uint32_t(z);
            t &= ~(uint64_t(1) << (63 - z));
        }
        previous = w & 1;
    }
    return count;
}

// T.4 4.2.1.3.1: b1 is the first changing element on the reference row right of a0 with the
// colour opposite to a0's (a changing element of index parity == colour), b2 the next one; past
// the end both are the row width. i is the search position, kept between calls of one row since
// a0 only moves right (it may step back by the elements a0 jumped over).
struct RefPair {
    int32_t b1;
    int32_t b2;
};
inline RefPair findB1B2(const uint32_t* ref, size_t m, int32_t a0, int colour, int32_t width, size_t& i)
{
    while (i > 0 && int32_t(ref[i - 1]) > a0)
        --i;
    while (i < m && (int32_t(ref[i]) <= a0 || int(i & 1) != colour))
        ++i;
    return {i < m ? int32_t(ref[i]) : width, i + 1 < m ? int32_t(ref[i + 1]) : width};
}

} // namespace kv::fax
