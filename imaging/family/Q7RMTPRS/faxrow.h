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

// Writes a whole row of `stride` bytes (at least (width + 7) / 8) from its changing elements:
// black runs set, the rest of the row, the bits past the width and the bytes up to the stride
// cleared. Works on 64-bit words, most significant bit first, so a short run costs a few
// shifts and masks rather than a byte loop or a call; the words a run or a gap covers wholly
// are filled at once.
inline void drawRow(uint8_t* row, size_t stride, const uint32_t* changes, size_t count, uint32_t width)
{
    const size_t wholeWords = stride / 8;
    size_t word = 0;  // index of the word being built
    uint64_t acc = 0; // its bits
    auto store = [&] {
        const uint64_t v = __builtin_bswap64(acc);
        if (word < wholeWords) {
            std::memcpy(row + word * 8, &v, 8);
        } else {
            const size_t at = word * 8;
            if (at < stride)
                std::memcpy(row + at, &v, stride - at);
        }
    };
    // Stores the word being built and moves to word `to`, the words between filled with `fill`
    // (they lie wholly before a changing element, so inside the row).
    auto moveTo = [&](size_t to, uint8_t fill) {
        store();
        if (to > word + 1)
            std::memset(row + (word + 1) * 8, fill, (to - word - 1) * 8);
        word = to;
        acc = 0;
    };
    for (size_t i = 0; i < count; i += 2) {
        const uint32_t a = changes[i];
        const uint32_t b = i + 1 < count ? changes[i + 1] : width;
        if (a >= b)
            continue;
        if (a / 64 > word)
            moveTo(a / 64, 0);
        const size_t last = (b - 1) / 64; // the word holding the run's last pixel
        uint32_t from = a;
        if (last > word) {
            acc |= ~uint64_t(0) >> (a & 63);
            moveTo(last, 0xFF);
            from = uint32_t(word * 64);
        }
        const uint32_t end = b - uint32_t(word * 64); // 1..64
        const uint64_t tail = end == 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> end);
        acc |= (~uint64_t(0) >> (from & 63)) & tail;
    }
    store();
    const size_t done = (word + 1) * 8;
    if (done < stride)
        std::memset(row + done, 0, stride - done);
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
