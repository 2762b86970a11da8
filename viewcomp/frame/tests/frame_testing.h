#pragma once
// What the frame window's test files share: TIFF documents written page by
// page.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace frame_test {

// A little-endian TIFF of uncompressed bilevel pages, one (width, height) per
// page; `compression` is written as the Compression value (5 claims LZW, which
// the viewer refuses before reading).
struct Page {
    uint16_t width, height;
    uint32_t black = 0; // pixels set to black from the top left, row by row
    uint16_t bits = 1; // 1 bilevel, 8 grey
    std::vector<uint8_t> annotation = {}; // the page's annotation block (tag 32932), none when empty
};

void writeTiff(const std::filesystem::path& path, const std::vector<Page>& pages, uint16_t compression = 1);

} // namespace frame_test
