/*
 * Checks the bitmap size arithmetic, the resolution conversions and the checked view against
 * values worked out by hand. Most tests run a table of cases, with the case named or its inputs
 * printed on failure. header and packed build the input blocks; packed relies on the library's own
 * size functions, which is why stride, offsets and sizes are also compared with literal numbers.
 */
#include "platform/memory/dib.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace dib_test {

namespace {

BITMAPINFOHEADER header(LONG width, LONG height, WORD bits, DWORD clrUsed = 0, DWORD compression = BI_RGB)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = compression;
    h.biClrUsed = clrUsed;
    return h;
}

// A packed DIB whose row y (top = 0) is filled with the byte value y + 1.
std::vector<uint8_t> packed(const BITMAPINFOHEADER& h)
{
    // The vector starts zeroed, so the colour table stays 0 and only the rows are filled below.
    std::vector<uint8_t> block(kv::dib::packedSize(h));
    std::memcpy(block.data(), &h, sizeof h);
    const std::size_t stride = kv::dib::rowStride(h.biWidth, h.biBitCount);
    const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    for (LONG y = 0; y < rows; ++y) {
        // Repeats the mapping of BasicView::row: with 3 bottom-up rows, top row 0 is stored last,
        // at index 2.
        const LONG stored = h.biHeight > 0 ? rows - 1 - y : y;
        std::memset(block.data() + kv::dib::headerSize(h) + stored * stride, y + 1, stride);
    }
    return block;
}

TEST(Dib, RowStrideIsPaddedToFourBytes)
{
    struct Case { int64_t width; unsigned bits; std::size_t stride; };
    // Pairs sit on either side of a 4-byte boundary: 32 one-bit pixels fill 4 bytes, while 33 need
    // 8. The last three have no valid width or bit count and give 0.
    const Case cases[] = {
        {1, 1, 4}, {32, 1, 4}, {33, 1, 8}, {5, 4, 4}, {9, 4, 8}, {1, 8, 4}, {4, 8, 4}, {5, 8, 8},
        {3, 16, 8}, {1, 24, 4}, {3, 24, 12}, {5, 24, 16}, {3, 32, 12}, {0, 24, 0}, {-1, 8, 0}, {4, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::dib::rowStride(c.width, c.bits), c.stride) << c.width << "x" << c.bits;
}

TEST(Dib, HeaderSizeCountsColourTableAndMasks)
{
    struct Case { const char* name; BITMAPINFOHEADER h; uint32_t entries; std::size_t headerBytes; };
    BITMAPINFOHEADER v4 = header(2, 2, 32, 0, BI_BITFIELDS);
    v4.biSize = 108; // masks live inside the larger header
    // Each byte count is biSize plus 4 per entry, so a full 8-bit table gives 40 + 256 * 4 = 1064.
    // The 108-byte header adds no mask entries, since they are counted only when biSize is 40.
    const Case cases[] = {
        {"1 bit, full table", header(8, 1, 1), 2, 48},
        {"4 bits, full table", header(8, 1, 4), 16, 104},
        {"8 bits, full table", header(8, 1, 8), 256, 1064},
        {"8 bits, 16 colours used", header(8, 1, 8, 16), 16, 104},
        {"24 bits, no table", header(8, 1, 24), 0, 40},
        {"24 bits, optimisation table", header(8, 1, 24, 2), 2, 48},
        {"16 bits, bit-field masks", header(8, 1, 16, 0, BI_BITFIELDS), 3, 52},
        {"32 bits, masks in a v4 header", v4, 0, 108},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kv::dib::paletteEntries(c.h), c.entries);
        EXPECT_EQ(kv::dib::headerSize(c.h), c.headerBytes);
    }
    // Three 24-bit pixels take 9 bytes, padded to 12; the negative height still counts as 2 rows.
    EXPECT_EQ(kv::dib::packedSize(header(3, -2, 24)), 40u + 2 * 12);
    BITMAPINFOHEADER rle = header(100, 100, 8, 0, BI_RLE8);
    rle.biSizeImage = 77;
    EXPECT_EQ(kv::dib::imageSize(rle), 77u) << "compressed bits take biSizeImage";
}

TEST(Dib, ResolutionRoundTripsCommonDpi)
{
    struct Case { int32_t dpi; int32_t ppm; };
    const Case cases[] = {{0, 0}, {72, 2835}, {96, 3780}, {200, 7874}, {300, 11811}, {400, 15748}, {600, 23622}};
    for (const auto& c : cases) {
        EXPECT_EQ(kv::dib::dpiToPelsPerMeter(c.dpi), c.ppm) << c.dpi;
        EXPECT_EQ(kv::dib::pelsPerMeterToDpi(c.ppm), c.dpi) << c.ppm;
    }
    // 96 dpi is about 3779.53 pixels per metre. The truncated 3779 still returns to 96, as (3779 *
    // 254 + 5000) / 10000 is 96 in whole numbers.
    EXPECT_EQ(kv::dib::pelsPerMeterToDpi(3779), 96) << "written by a writer that truncated";
    EXPECT_EQ(kv::dib::pelsPerMeterToDpi(3937), 100);
}

TEST(Dib, RowZeroIsTheTopRowWhicheverWayRowsAreStored)
{
    for (LONG height : {3, -3}) {
        SCOPED_TRACE(height > 0 ? "bottom-up" : "top-down");
        // Five 8-bit pixels pad to a stride of 8, and 4 colours take 16 bytes, so the rows start
        // at offset 56.
        BITMAPINFOHEADER h = header(5, height, 8, 4);
        std::vector<uint8_t> block = packed(h);
        auto v = kv::dib::view(std::span<const uint8_t>(block));
        ASSERT_TRUE(v) << v.error().message;
        EXPECT_EQ(v->width, 5);
        EXPECT_EQ(v->height, 3);
        EXPECT_EQ(v->stride, 8u);
        EXPECT_EQ(v->paletteCount, 4u);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(v->palette), block.data() + 40);
        EXPECT_EQ(v->bits, block.data() + 40 + 16);
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(v->row(y)[0], y + 1) << "row " << y;
        // The last byte of picture row 2 ends the block when rows are top-down. Bottom-up, that
        // row is stored first, with two rows of 8 bytes after it.
        EXPECT_EQ(v->rowSpan(2).data() + v->stride - 1, block.data() + block.size() - (height > 0 ? 1 + 2 * 8 : 1));
    }
}

TEST(Dib, ViewRejectsBlocksThatDoNotHoldTheirRows)
{
    struct Case { const char* name; BITMAPINFOHEADER h; long sizeDelta; };
    BITMAPINFOHEADER core = header(4, 4, 24);
    core.biSize = 12;
    BITMAPINFOHEADER bigHeader = header(4, 4, 24);
    bigHeader.biSize = 4096;
    const Case cases[] = {
        {"one byte short", header(5, 3, 24), -1},
        {"colour table larger than 2^bits", header(4, 4, 8, 300), 0},
        {"zero width", header(0, 4, 8), 0},
        {"negative width", header(-4, 4, 8), 0},
        {"zero height", header(4, 0, 8), 0},
        {"most negative height", header(4, INT32_MIN, 8), 0},
        {"unknown bit count", header(4, 4, 7), 0},
        {"run-length compressed", header(4, 4, 8, 0, BI_RLE8), 0},
        {"core header size", core, 0},
        {"header size beyond block", bigHeader, 0},
        {"rows overflow 32 bits", header(INT32_MAX, INT32_MAX, 32), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The most negative height asks for 2^31 rows of 4 bytes, or 8 GiB, so the block is capped
        // at 4096 bytes.
        const std::size_t want = std::min<std::size_t>(kv::dib::packedSize(c.h), 4096) ;
        // Never smaller than the header copied in next. The first case needs 40 + 3 * 16 = 88
        // bytes and gets 87.
        std::vector<uint8_t> block(std::max<std::size_t>(want + c.sizeDelta, sizeof c.h));
        std::memcpy(block.data(), &c.h, sizeof c.h);
        auto v = kv::dib::view(std::span<uint8_t>(block));
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().code, kv::dib::kBadDib);
    }
    // An empty span has to fail on its size alone, before any header field is read.
    EXPECT_FALSE(kv::dib::view(std::span<const uint8_t>()));
}

} // namespace

}  // namespace dib_test
