#pragma once
// Helpers of the KVP writer tests: bitmaps made by the test and a reader of the written
// containers that checks their layout as it walks them.

#include "platform/base/wintypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace outptest {

using Bytes = std::vector<uint8_t>;

struct BmpSpec {
    LONG width = 64, height = 64;
    WORD bits = 1;
    DWORD clrUsed = 0;
    LONG ppm = 7874; // 200 dpi
    bool entry0White = true;
    DWORD compression = 0;
    int pattern = 0; // 0 shapes or stripes, 1 checkerboard (the MMR coder's worst case), 2 colour ramp
};

uint32_t coloursOf(const BmpSpec& s);
size_t strideOf(const BmpSpec& s);
// A packed DIB: info header, palette, rows with a deterministic picture.
Bytes makeDib(const BmpSpec& s);
Bytes makeBmpFile(const BmpSpec& s);
void writeBytes(const std::string& path, const Bytes& b);
Bytes readBytes(const std::string& path);

struct Block {
    uint32_t offset = 0, size = 0;
    WORD page = 0;
    BYTE colourKind = 0;
    WORD entries = 0;
    uint32_t size1 = 0, size2 = 0, width1 = 0, height1 = 0;
    uint32_t W = 0, H = 0;
    WORD rowBytes = 0;
    Bytes fixed, full;
};

// Walks the container's blocks as a reader does and checks that the container reader accepts
// and indexes it.
std::vector<Block> readContainer(const std::string& path, WORD* totalPages = nullptr);
// The input's rows as the writer must store them: 1-bit pages padded to multiples of 8 with
// white (rows added below the picture, bits after the last pixel), colour rows unchanged.
Bytes expectedRows(const BmpSpec& s, const Bytes& dib, uint32_t* W, uint32_t* H);
// The full image's rows as stored (decoding the MMR data of a 1-bit page).
Bytes storedRows(const Block& b, bool bilevel);

} // namespace outptest
