#pragma once
// Text-like 1-bit pages for the deskew tests and benchmark: lines of glyph-like strokes set at a
// 12-point size for the given resolution, paragraphs with short last lines, margins. Rows are
// top-down, 1 = black, most significant bit first, rows padded to 4 bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::v7::testing {

struct Bilevel {
    int width = 0;
    int height = 0;
    size_t stride = 0;
    std::vector<uint8_t> bits;

    bool get(int x, int y) const { return (bits[size_t(y) * stride + size_t(x) / 8] >> (7 - x % 8)) & 1; }
    void set(int x, int y, bool black = true)
    {
        uint8_t& b = bits[size_t(y) * stride + size_t(x) / 8];
        const uint8_t m = uint8_t(0x80 >> (x % 8));
        b = black ? uint8_t(b | m) : uint8_t(b & ~m);
    }
};

Bilevel blankPage(int width, int height);
Bilevel textPage(int width, int height, int dpi, uint32_t seed = 1);

} // namespace kv::v7::testing
