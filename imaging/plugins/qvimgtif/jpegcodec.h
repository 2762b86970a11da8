#pragma once
// JPEG decoding and encoding of whole pages over libjpeg-turbo, with the error manager turned
// into status returns (libjpeg's default would exit the process on a corrupt stream).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv::tif::jpeg {

// Decodes `data` at 1/scaleDenom (1, 2, 4 or 8) into 24-bit blue-green-red rows: row y of the
// picture (0 = top) goes to rows + y * stride when topDown, else to the mirrored row. The frame
// must decode to exactly width x height; false otherwise or on any error.
bool decodeBgr(std::span<const uint8_t> data, int scaleDenom, uint32_t width, uint32_t height, uint8_t* rows,
               std::size_t stride, bool topDown);

// Codes top-down blue-green-red rows as a baseline JPEG without JFIF marker, YCbCr 4:4:4.
bool encodeBgr(const uint8_t* rows, std::size_t stride, uint32_t width, uint32_t height, int quality,
               std::vector<uint8_t>& out);

// Offset of the first SOS marker segment (0xFF 0xDA) found by walking the marker segments from
// SOI; npos when the stream has none.
std::size_t findScanStart(std::span<const uint8_t> data);

// Offset of the first frame header marker (SOF0..SOF2), npos when none.
std::size_t findFrameHeader(std::span<const uint8_t> data);

} // namespace kv::tif::jpeg
