/*
 * Fills device bitmaps from DIBs and compares the result with colours worked out separately in the
 * test. makeDib packs a small picture at a given depth. The first test sends it through SetDIBits,
 * decodes the expected top row by hand from the same bytes, and for 8 and 24 bits also reads the
 * picture back with GetDIBits. The second test covers calls that must fail on an empty, oversized
 * or mismatched bitmap.
 */
#include "platform/ui/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A DIB header with its colour table, and rows; the picture is 5 x 3 pixels.
struct Dib {
    // Holds the 40-byte header followed directly by 4 bytes per colour, the layout header() relies
    // on. The pointer it returns lasts only until this vector is resized.
    std::vector<uint8_t> info;
    std::vector<uint8_t> rows;
    BITMAPINFO* header() { return reinterpret_cast<BITMAPINFO*>(info.data()); }
};

// The sign of height goes into the header only. The three rows are written in the same memory
// order either way, so heights 3 and -3 give identical bytes that stand for pictures flipped
// vertically.
Dib makeDib(int bits, LONG height, const std::vector<RGBQUAD>& palette)
{
    Dib d;
    d.info.resize(40 + 4 * palette.size());
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(d.info.data());
    h->biSize = 40;
    h->biWidth = 5;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = WORD(bits);
    if (!palette.empty())
        std::memcpy(d.info.data() + 40, palette.data(), 4 * palette.size());
    // Rows are padded to whole 32-bit units: 5 pixels take 4 bytes at 1 or 4 bits, 8 bytes at 8
    // bits and 16 bytes at 24 bits.
    const size_t stride = (size_t(5) * size_t(bits) + 31) / 32 * 4;
    d.rows.assign(stride * 3, 0);
    // Pixel (x, dib row y) gets colour index (x + y) % 2 (1 bit) or (x + 2y) % colours.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            uint8_t* row = d.rows.data() + size_t(y) * stride;
            // A 24-bit DIB has no palette, so the divisor falls back to 1 to avoid a modulo by
            // zero; v is not used at that depth.
            const int v = bits == 1 ? (x + y) % 2 : (x + 2 * y) % int(palette.size() ? palette.size() : 1);
            switch (bits) {
            // The leftmost pixel sits in the highest bit, so x = 1 is shifted left by 6.
            case 1: row[x / 8] |= uint8_t(v << (7 - x % 8)); break;
            // Even x takes the high half of the byte and odd x the low half.
            case 4: row[x / 2] |= uint8_t(x % 2 ? v : v << 4); break;
            case 8: row[x] = uint8_t(v); break;
            default: row[3 * x] = uint8_t(10 * x), row[3 * x + 1] = uint8_t(20 * y), row[3 * x + 2] = 200;
            }
        }
    return d;
}

uint32_t rgb(const RGBQUAD& q) { return 0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue; }

TEST(DeviceBitmap, SetFromEveryDepthAndReadBack)
{
    const std::vector<RGBQUAD> two = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    std::vector<RGBQUAD> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back(RGBQUAD{BYTE(i * 16), BYTE(255 - i * 16), BYTE(i * 8), 0});
    std::vector<RGBQUAD> many(256);
    for (int i = 0; i < 256; ++i)
        many[size_t(i)] = RGBQUAD{BYTE(i), BYTE(i / 2), BYTE(255 - i), 0};
    struct Case {
        int bits;
        LONG height;  // negative: rows top-down
        std::vector<RGBQUAD> palette;
    } const cases[] = {{1, 3, two}, {4, 3, sixteen}, {8, 3, many}, {8, -3, many}, {24, 3, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, height " << c.height);
        Dib d = makeDib(c.bits, c.height, c.palette);
        CBitmap bitmap;
        ASSERT_TRUE(bitmap.CreateCompatibleBitmap(5, 3));
        ASSERT_EQ(SetDIBits(bitmap, 0, 3, d.rows.data(), d.header(), DIB_RGB_COLORS), 3);
        // The top device row is the last DIB row when the DIB is bottom-up.
        const int dibRowOfTop = c.height > 0 ? 2 : 0;
        // makeDib always stores three rows, so a third of the buffer is the padded row length.
        const size_t stride = d.rows.size() / 3;
        for (int x = 0; x < 5; ++x) {
            const uint8_t* row = d.rows.data() + size_t(dibRowOfTop) * stride;
            uint32_t want = 0;
            switch (c.bits) {
            case 1: want = rgb(c.palette[(row[x / 8] >> (7 - x % 8)) & 1]); break;
            case 4: want = rgb(c.palette[(row[x / 2] >> (x % 2 ? 0 : 4)) & 15]); break;
            case 8: want = rgb(c.palette[row[x]]); break;
            default: want = 0xFF000000u | uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
            }
            EXPECT_EQ(bitmap.Row(0)[x], want) << x;
        }
        // Read back as 24 bits gives the colours; as 8 bits with the same table, the same indexes.
        if (c.bits == 8 || c.bits == 24) {
            Dib back = makeDib(c.bits, c.height, c.palette);
            // The 0xAA fill makes the comparison cover the padding too: GetDIBits must write zeros
            // into the 3 spare bytes of each 8-bit row and the 1 spare byte of each 24-bit row.
            std::vector<uint8_t> rows(back.rows.size(), 0xAA);
            // With null bits the call only fills in the header's biSizeImage, 24 bytes for the
            // 8-bit case and 48 for the 24-bit one.
            ASSERT_EQ(GetDIBits(bitmap, 0, 3, nullptr, back.header(), DIB_RGB_COLORS), 3);
            EXPECT_EQ(back.header()->bmiHeader.biSizeImage, rows.size());
            ASSERT_EQ(GetDIBits(bitmap, 0, 3, rows.data(), back.header(), DIB_RGB_COLORS), 3);
            EXPECT_EQ(rows, d.rows);
        }
    }
}

TEST(DeviceBitmap, RefusesWhatDoesNotFit)
{
    CBitmap bitmap;
    BITMAP b{};
    EXPECT_EQ(bitmap.GetBitmap(&b), 0);
    EXPECT_FALSE(bitmap.CreateCompatibleBitmap(0, 3));
    // 2^20 by 2^20 is 2^40 pixels, far beyond a 32-bit size. The refusal must also leave the
    // object usable, since the next creation is made on it.
    EXPECT_FALSE(bitmap.CreateCompatibleBitmap(1 << 20, 1 << 20));
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(5, 3));
    ASSERT_EQ(bitmap.GetBitmap(&b), int(sizeof b));
    EXPECT_EQ(b.bmWidth, 5);
    EXPECT_EQ(b.bmBitsPixel, 32);
    Dib d = makeDib(8, 3, std::vector<RGBQUAD>(256));
    EXPECT_EQ(SetDIBits(bitmap, 1, 3, d.rows.data(), d.header(), DIB_RGB_COLORS), 0);  // beyond the last row
    // Six pixels at 8 bits still pad to 8 bytes a row, so the buffer is long enough and only the
    // width differs from the bitmap.
    d.header()->bmiHeader.biWidth = 6;
    EXPECT_EQ(SetDIBits(bitmap, 0, 3, d.rows.data(), d.header(), DIB_RGB_COLORS), 0);  // another size
    Dib sixteen = makeDib(4, 3, std::vector<RGBQUAD>(16));
    // More than the 12 bytes that three 4-bit rows need, so the refusal cannot come from a short
    // buffer.
    std::vector<uint8_t> rows(64);
    EXPECT_EQ(GetDIBits(bitmap, 0, 3, rows.data(), sixteen.header(), DIB_RGB_COLORS), 0);  // 4 bits not read
    EXPECT_TRUE(bitmap.DeleteObject());
    EXPECT_FALSE(bitmap.DeleteObject());
}

}  // namespace
