#pragma once
// The bilevel fax codings (ITU-T T.4 one- and two-dimensional, T.6) as pure functions over byte
// spans. Pixels are 1 bit per pixel, most significant bit first, 1 = black, rows top-down.
// Every run and changing element is checked against the line width and every code against the
// input length: a corrupt or truncated stream gives a status, never an access outside the spans.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::fax {

enum class Mode : int {
    Rle = 1, // one-dimensional coding without EOLs, every row starting on a byte (TIFF compression 2)
    Mh = 2,  // T.4 one-dimensional, EOL before every row
    Mr = 3,  // T.4 two-dimensional, EOL and tag bit before every row
    Mmr = 5, // T.6
};

// The library's status values (negative = failure), as its C entries return them.
enum Status : int16_t {
    kOk = 0,
    kBadParameter = -1, // unknown mode, zero size, buffer too small for the geometry
    kOutputFull = -2,   // the coded page does not fit the capacity given to the encoder
    kCorrupt = -3,      // an invalid code, a run beyond the line, an unsupported extension
    kTruncated = -4,    // the stream ends before the last row
    kNoMemory = -5,
};

bool validMode(int mode);

struct EncodeParams {
    Mode mode = Mode::Mmr;
    int k = 0;          // with Mode::Mr: one one-dimensional row, then k - 1 two-dimensional rows
    uint32_t width = 0; // pixels
    uint32_t height = 0;
    size_t stride = 0;  // bytes from one source row to the next
};

// Codes the page. EOLs of MH and MR end on a byte boundary (fill bits, TIFF T4Options bit 2) and
// the page ends with RTC (MH, MR) or EOFB (MMR); Mode::Rle rows start on byte boundaries.
// `written` receives the coded byte count on success.
Status encode(const EncodeParams& params, std::span<const uint8_t> source, std::span<uint8_t> out,
              size_t& written);

// Order of the decoded rows in the destination: BottomUp puts the page's first row last, as a
// Windows DIB stores its rows, so a caller filling a bitmap needs no buffer to turn them round.
enum class RowOrder : int { TopDown, BottomUp };

struct DecodeParams {
    Mode mode = Mode::Mmr;
    uint32_t width = 0;
    uint32_t height = 0;
    RowOrder order = RowOrder::TopDown;
};

// Decodes the page into 1-bit rows of `stride` bytes (at least (width + 7) / 8); every byte of
// every row is written, the bits beyond the width and the bytes up to the stride cleared, so the
// destination needs no clearing beforehand. `consumed` receives the bits read.
Status decode(const DecodeParams& params, std::span<const uint8_t> data, std::span<uint8_t> dest,
              size_t stride, uint64_t* consumedBits = nullptr);

// Decodes the page reduced by 2^level (level 1..5) into 8-bit grey rows of `stride` bytes (at
// least width >> level): each output pixel is the number of black pixels of its square block
// times 255 divided by the block's pixel count; blocks cut by the right or bottom edge are left
// out. The bytes of a row past width >> level are cleared.
Status decodeReduced(const DecodeParams& params, int level, std::span<const uint8_t> data,
                     std::span<uint8_t> dest, size_t stride, uint64_t* consumedBits = nullptr);

// Row stride of the library's 1-bit rows: padded to a multiple of 4 bytes.
constexpr size_t paddedStride(uint32_t widthInPixels) { return ((size_t(widthInPixels) + 31) / 32) * 4; }

} // namespace kv::fax
