#pragma once
// Bilevel test pages for the codec's tests, benchmark and fuzz seeds: 1 bit per pixel, most
// significant bit first, 1 = black, rows padded to 4 bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::fax::testing {

enum class PageKind { Text, White, Black, Checker, Noise, Columns };

struct Page {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;
    std::vector<uint8_t> bits;

    bool get(uint32_t x, uint32_t y) const { return (bits[y * stride + x / 8] >> (7 - x % 8)) & 1; }
    void set(uint32_t x, uint32_t y) { bits[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8)); }
};

// Text: lines of glyph-like strokes between margins, as a scanned printed page. Columns: bands
// of rows alike, each band one vertical bar more than the band above (0 to 40 bars), every other band
// ending black.
Page makePage(PageKind kind, uint32_t width, uint32_t height, uint32_t seed = 1);

std::string kindName(PageKind kind);

} // namespace kv::fax::testing
