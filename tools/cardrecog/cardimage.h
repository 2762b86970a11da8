#pragma once
// Card pictures from files for the recognition tools: PNG and BMP through Qt, TIFF through
// libtiff. A 1-bit picture becomes 1-bit rows, anything else 8-bit grey rows (top-down, padded
// to 4 bytes, 1-bit with bit 1 black), as the engine takes them.

#include <cstdint>
#include <string>
#include <vector>

namespace cardimage {

struct Picture {
    int width = 0, height = 0, bitsPerPixel = 0, dpi = 300;
    std::vector<uint8_t> rows;
};

// false with a message in error when the file cannot be read.
bool load(const std::string& path, Picture& out, std::string& error);

} // namespace cardimage
