/*
 * Checks the image library's rotation, depth change and scaling on pictures small enough to work
 * out by hand. Each test wraps its own pixel rows in a TMLB_IMAGE with TmlbCreateImage, runs one
 * operation into a second record and compares the resulting pixels. Rows are stored bottom-up and
 * padded to 4 bytes, which the helpers and expected values take into account. Cleanup depends on
 * who owns the pixels: results allocated by the library go to TmlbFreeImage, while records over a
 * test's own buffer have only their info block released.
 */
#include "companions/Q7RMTMLB/q7rmtmlb.h"

#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A 3 x 2 picture in 24 bits, top-down letters for readability:
//   A B C
//   D E F
// stored bottom-up (D E F first), each pixel's blue byte carries the letter.
struct Small {
    std::vector<uint8_t> rows;
    Small()
    {
        // Three pixels take 9 bytes, padded to a 12-byte row.
        rows.assign(12 * 2, 0);
        const char* top = "ABC";
        const char* bottom = "DEF";
        for (int x = 0; x < 3; ++x) {
            rows[0 * 12 + x * 3] = uint8_t(bottom[x]);
            rows[1 * 12 + x * 3] = uint8_t(top[x]);
        }
    }
};

// Reads the blue bytes back from the top row down, ending each row with a slash, so a whole
// picture compares as one string such as "ABC/DEF/".
std::string topDownLetters(const TMLB_IMAGE& rec)
{
    const auto* info = static_cast<const BITMAPINFOHEADER*>(rec.info);
    std::string s;
    for (LONG y = 0; y < info->biHeight; ++y) {
        const BYTE* row = rec.bits + size_t(info->biHeight - 1 - y) * rec.rowBytes;
        for (LONG x = 0; x < info->biWidth; ++x)
            s.push_back(char(row[x * 3]));
        s.push_back('/');
    }
    return s;
}

// The record holds only the locked pointer, so the handle is recovered from it first. GlobalFree
// returns 0 on success.
void freeInfoBlock(TMLB_IMAGE& rec)
{
    const HGLOBAL h = GlobalHandle(rec.info);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), HGLOBAL(0));
}

TEST(Tmlb, RotatesClockwiseByQuarterTurns)
{
    struct Case {
        LONG angle;
        const char* expected;
    } cases[] = {
        {0, "ABC/DEF/"},
        {kTmlbAngle90, "DA/EB/FC/"}, // the top row becomes the right-hand column
        {kTmlbAngle180, "FED/CBA/"},
        {kTmlbAngle270, "CF/BE/AD/"},
    };
    const size_t before = kv::memory::liveBlocks();
    for (const Case& c : cases) {
        Small s;
        TMLB_IMAGE src{}, dst{};
        DWORD err = 0;
        ASSERT_TRUE(TmlbCreateImage(24, s.rows.data(), 2, &src, 3, 2, nullptr, 0, 0, 0, 0, 0, &err));
        ASSERT_TRUE(TmlbRotateImage(&src, &dst, 0, 0, 3, 2, 0, 0, c.angle, 0, &err)) << c.angle;
        EXPECT_EQ(topDownLetters(dst), c.expected) << c.angle;
        EXPECT_TRUE(TmlbFreeImage(&dst, &err));
        freeInfoBlock(src);
    }
    // Every block made in the loop must be gone, which also shows that releasing the info block is
    // enough for a source record.
    EXPECT_EQ(kv::memory::liveBlocks(), before);
    Small s;
    TMLB_IMAGE src{}, dst{};
    DWORD err = 0;
    ASSERT_TRUE(TmlbCreateImage(24, s.rows.data(), 2, &src, 3, 2, nullptr, 0, 0, 0, 0, 0, &err));
    EXPECT_FALSE(TmlbRotateImage(&src, &dst, 0, 0, 0, 0, 0, 0, 100, 0, &err));
    // The error kind is in the upper 16 bits of the error value.
    EXPECT_EQ(err >> 16, kTmlbErrUnsupported);
    freeInfoBlock(src);
}

TEST(Tmlb, ExpandsPalettePixelsToFullColour)
{
    // 4-bit and 8-bit and 1-bit rows, two pixels each, over a palette whose entries are distinct.
    RGBQUAD pal[256];
    for (int i = 0; i < 256; ++i)
        pal[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i ^ 0x55), 0};
    struct Case {
        UINT bits;
        uint8_t row[4];
        int first, second; // palette indices of the two pixels
    } cases[] = {{8, {7, 200, 0, 0}, 7, 200}, {4, {0x3C, 0, 0, 0}, 3, 12}, {1, {0x40, 0, 0, 0}, 0, 1}};
    for (const Case& c : cases) {
        uint8_t rows[4];
        std::memcpy(rows, c.row, 4);
        TMLB_IMAGE src{}, dst{};
        DWORD err = 0;
        const UINT entries = c.bits == 8 ? 256 : 1u << c.bits;
        ASSERT_TRUE(TmlbCreateImage(c.bits, rows, 2, &src, 2, 1, pal, entries, 0, 0, 0, 0, &err)) << c.bits;
        ASSERT_TRUE(TmlbChangeDepth(&src, &dst, 24, 0, &err));
        const auto* info = static_cast<const BITMAPINFOHEADER*>(dst.info);
        EXPECT_EQ(info->biBitCount, 24);
        // Two pixels take 6 bytes, padded to 8.
        EXPECT_EQ(dst.rowBytes, 8u);
        const int idx[2] = {c.first, c.second};
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(dst.bits[x * 3 + 0], pal[idx[x]].rgbBlue) << c.bits;
            EXPECT_EQ(dst.bits[x * 3 + 1], pal[idx[x]].rgbGreen) << c.bits;
            EXPECT_EQ(dst.bits[x * 3 + 2], pal[idx[x]].rgbRed) << c.bits;
        }
        TmlbFreeImage(&dst, &err);
        freeInfoBlock(src);
    }
    TMLB_IMAGE src{}, dst{};
    DWORD err = 0;
    uint8_t px[4] = {};
    // 300 entries are more than the 256 that an 8-bit pixel can index.
    EXPECT_FALSE(TmlbCreateImage(8, px, 2, &src, 2, 1, pal, 300, 0, 0, 0, 0, &err));
    EXPECT_EQ(err >> 16, kTmlbErrArgument);
    // The same call with a valid palette size, so the forced allocation failure is the only reason
    // left to fail.
    kv::memory::failNext(kv::memory::Operation::Allocate);
    EXPECT_FALSE(TmlbCreateImage(8, px, 2, &src, 2, 1, pal, 256, 0, 0, 0, 0, &err));
    EXPECT_EQ(err >> 16, kTmlbErrNoMemory);
    (void)dst;
}

TEST(Tmlb, ScalesIntoACallersBuffer)
{
    // 4 x 2 of two grey levels reduced to 2 x 1: each target pixel averages a 2 x 2 area.
    std::vector<uint8_t> rows(12 * 2);
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c) {
            rows[x * 3 + c] = uint8_t(x < 2 ? 10 : 200);
            rows[12 + x * 3 + c] = uint8_t(x < 2 ? 30 : 100);
        }
    TMLB_IMAGE src{}, dst{};
    DWORD err = 0;
    ASSERT_TRUE(TmlbCreateImage(24, rows.data(), 2, &src, 4, 2, nullptr, 0, 0, 0, 0, 0, &err));
    uint8_t target[8] = {};
    // A buffer set beforehand in the target record receives the pixels, and the pointer must come
    // back unchanged.
    dst.bits = target;
    ASSERT_TRUE(TmlbScaleImage(&src, &dst, 0, 0, 0, 0, 0, 0, 2, 1, &err));
    EXPECT_EQ(dst.bits, target);
    // (10 + 10 + 30 + 30) / 4 = 20 on the left and (200 + 200 + 100 + 100) / 4 = 150 on the right,
    // whose blue byte is at offset 3.
    EXPECT_EQ(target[0], 20);
    EXPECT_EQ(target[3], 150);
    const auto* info = static_cast<const BITMAPINFOHEADER*>(dst.info);
    EXPECT_EQ(info->biWidth, 2);
    EXPECT_EQ(info->biHeight, 1);
    EXPECT_EQ(info->biSizeImage, 8u);
    freeInfoBlock(dst);
    freeInfoBlock(src);
}

} // namespace
