/*
 * Exercises the image library through its exported calls, using small pictures whose correct
 * pixels can be worked out by hand. The usual path is rows in a local buffer, a source record made
 * over them with TmlbCreateImage, one conversion into a zeroed second record, then checks on that
 * record's header and rows. Rows are stored bottom-up, so helpers and loops that think top-down
 * flip the row index. Cleanup has two forms: TmlbFreeImage for records whose rows the library
 * allocated, and freeInfoBlock for records over the test's own rows. Scaling is also compared byte
 * for byte with a slow reference routine.
 */
#include "imaging/family/Q7RMTMLB/q7rmtmlb.h"

#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace q7rmtmlb_test {

namespace {

// A 3 x 2 picture in 24 bits, top-down letters for readability:
//   A B C
//   D E F
// stored bottom-up (D E F first), each pixel's blue byte carries the letter.
struct Small {
    // Source records point straight into this buffer, so the object must outlive each record made
    // over it.
    std::vector<uint8_t> rows;
    Small()
    {
        // Three 24-bit pixels take 9 bytes, padded to 12 per row; the zero fill covers green, red
        // and the 3 padding bytes.
        rows.assign(12 * 2, 0);
        const char* top = "ABC";
        const char* bottom = "DEF";
        for (int x = 0; x < 3; ++x) {
            rows[0 * 12 + x * 3] = uint8_t(bottom[x]);
            rows[1 * 12 + x * 3] = uint8_t(top[x]);
        }
    }
};

// Reads the blue byte of each 24-bit pixel and ends each row with a slash, so the Small picture
// gives "ABC/DEF/". Size and stride come from the record itself, which lets the same routine read
// a quarter turn's 2 x 3 result. Other depths would be misread because of the fixed 3-byte step.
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

// Releases only the header block of word 0, leaving the pixel rows alone. It suits records whose
// rows belong to the test; a record with library-allocated rows would leak them here.
void freeInfoBlock(TMLB_IMAGE& rec)
{
    // The record holds the locked address, not the handle, so the handle has to be looked up
    // before the block can be unlocked and freed.
    const HGLOBAL h = GlobalHandle(rec.info);
    GlobalUnlock(h);
    // GlobalFree returns null on success and the handle itself on failure.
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
    // Taken before the first record exists, so the comparison after the loop shows that both ways
    // of freeing give back every block the four turns used.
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
    EXPECT_EQ(kv::memory::liveBlocks(), before);
    Small s;
    TMLB_IMAGE src{}, dst{};
    DWORD err = 0;
    ASSERT_TRUE(TmlbCreateImage(24, s.rows.data(), 2, &src, 3, 2, nullptr, 0, 0, 0, 0, 0, &err));
    // 100 is 100/64 of a degree, not a quarter turn. The failed call leaves nothing in dst to
    // free, so only src is released below.
    EXPECT_FALSE(TmlbRotateImage(&src, &dst, 0, 0, 0, 0, 0, 0, 100, 0, &err));
    EXPECT_EQ(err >> 16, kTmlbErrUnsupported);
    freeInfoBlock(src);
}

TEST(Tmlb, ExpandsPalettePixelsToFullColour)
{
    // 4-bit and 8-bit and 1-bit rows, two pixels each, over a palette whose entries are distinct.
    RGBQUAD pal[256];
    // The three channels differ for a given index, so swapped channels show up as well as a wrong
    // index: entry 7 is blue 7, green 248, red 82.
    for (int i = 0; i < 256; ++i)
        pal[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i ^ 0x55), 0};
    struct Case {
        UINT bits;
        // Pixels are packed from the high bits down: 0x3C holds the 4-bit indices 3 and 12, and
        // 0x40 holds the 1-bit indices 0 and 1.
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
        // Two 24-bit pixels take 6 bytes, padded to 8.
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
    // 300 entries are more than 8-bit indices can address, so the call must fail as a bad
    // argument.
    EXPECT_FALSE(TmlbCreateImage(8, px, 2, &src, 2, 1, pal, 300, 0, 0, 0, 0, &err));
    EXPECT_EQ(err >> 16, kTmlbErrArgument);
    // Armed directly before a call whose arguments are valid, so the failure that follows can only
    // come from memory.
    kv::memory::failNext(kv::memory::Operation::Allocate);
    EXPECT_FALSE(TmlbCreateImage(8, px, 2, &src, 2, 1, pal, 256, 0, 0, 0, 0, &err));
    EXPECT_EQ(err >> 16, kTmlbErrNoMemory);
    (void)dst;
}

TEST(Tmlb, ExpandsTwoColourPixelsToIndexBytes)
{
    // A red and white page: the palette is kept, every pixel becomes its index byte.
    const RGBQUAD pal[2] = {{0, 0, 255, 0}, {255, 255, 255, 0}};
    uint8_t rows[4] = {0xA0, 0, 0, 0}; // 1 0 1 0
    TMLB_IMAGE src{}, dst{};
    DWORD err = 0;
    ASSERT_TRUE(TmlbCreateImage(1, rows, 2, &src, 4, 1, pal, 2, 0, 0, 0, 0, &err));
    ASSERT_TRUE(TmlbChangeDepth(&src, &dst, 8, 0, &err));
    const auto* info = static_cast<const BITMAPINFOHEADER*>(dst.info);
    EXPECT_EQ(info->biBitCount, 8);
    EXPECT_EQ(info->biClrUsed, 2u);
    // The colour table starts right behind the header, so stepping one header forward reaches
    // entry 0.
    const auto* outPal = reinterpret_cast<const RGBQUAD*>(info + 1);
    EXPECT_EQ(outPal[0].rgbRed, 255);
    EXPECT_EQ(outPal[0].rgbBlue, 0);
    EXPECT_EQ(outPal[1].rgbBlue, 255);
    EXPECT_EQ(dst.bits[0], 1);
    EXPECT_EQ(dst.bits[1], 0);
    EXPECT_EQ(dst.bits[2], 1);
    EXPECT_EQ(dst.bits[3], 0);
    TmlbFreeImage(&dst, &err);
    // Only 1-bit sources become 8-bit ones.
    TMLB_IMAGE src8{}, dst8{};
    uint8_t px[4] = {};
    RGBQUAD grey[256] = {};
    ASSERT_TRUE(TmlbCreateImage(8, px, 2, &src8, 2, 1, grey, 256, 0, 0, 0, 0, &err));
    // Here the source already has 8 bits, so the request is refused and dst8 needs no freeing.
    EXPECT_FALSE(TmlbChangeDepth(&src8, &dst8, 8, 0, &err));
    freeInfoBlock(src8);
    freeInfoBlock(src);
}

TEST(Tmlb, ScalesIntoACallersBuffer)
{
    // 4 x 2 of two grey levels reduced to 2 x 1: each target pixel averages a 2 x 2 area.
    std::vector<uint8_t> rows(12 * 2);
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c) {
            rows[x * 3 + c] = uint8_t(x < 2 ? 10 : 200);
            // Row 0 of the buffer is the bottom row: 10 10 200 200 below 30 30 100 100. The left 2
            // x 2 area averages (10+10+30+30)/4 = 20, the right one (200+200+100+100)/4 = 150.
            rows[12 + x * 3 + c] = uint8_t(x < 2 ? 30 : 100);
        }
    TMLB_IMAGE src{}, dst{};
    DWORD err = 0;
    ASSERT_TRUE(TmlbCreateImage(24, rows.data(), 2, &src, 4, 2, nullptr, 0, 0, 0, 0, 0, &err));
    uint8_t target[8] = {};
    // Presetting bits makes the library write into this array; it must hold the new size's padded
    // rows, here 2 x 3 = 6 bytes rounded up to 8.
    dst.bits = target;
    ASSERT_TRUE(TmlbScaleImage(&src, &dst, 0, 0, 0, 0, 0, 0, 2, 1, &err));
    EXPECT_EQ(dst.bits, target);
    EXPECT_EQ(target[0], 20);
    EXPECT_EQ(target[3], 150);
    const auto* info = static_cast<const BITMAPINFOHEADER*>(dst.info);
    EXPECT_EQ(info->biWidth, 2);
    EXPECT_EQ(info->biHeight, 1);
    EXPECT_EQ(info->biSizeImage, 8u);
    // The rows are the local array, so only the header block is released.
    freeInfoBlock(dst);
    freeInfoBlock(src);
}

// The pixel-by-pixel scaling the library did before it worked a row at a time (nearest pixel for
// 1, 4 and 8 bits, the mean of the covered area for 24): the reference its output must equal byte
// for byte, padding bits and bytes included.
void referenceScale(const uint8_t* src, [[maybe_unused]] LONG sw, LONG sh, size_t srcStride, unsigned bits, uint8_t* dst, LONG dw,
                    LONG dh, size_t dstStride, LONG useW, LONG useH)
{
    // y counts from the top of the picture in both images, and each row index is flipped when
    // addressed. The source flip uses the full height sh, not useH, so a partial area is taken
    // from the top left corner.
    for (LONG y = 0; y < dh; ++y) {
        uint8_t* d = dst + size_t(dh - 1 - y) * dstStride;
        // The product is formed in 64 bits so that large sizes can't overflow LONG before the
        // division.
        const LONG y0 = LONG(int64_t(y) * useH / dh);
        // Rows y0 up to but not including y1 are covered. Reducing 300 rows to 128, target row 1
        // covers rows 2 and 3 (300/128 = 2, 600/128 = 4). When enlarging, both quotients can be
        // equal, and the maximum keeps at least one row, so the divisor n below is never 0.
        const LONG y1 = std::max<LONG>(y0 + 1, LONG(int64_t(y + 1) * useH / dh));
        const uint8_t* s = src + size_t(sh - 1 - y0) * srcStride;
        for (LONG x = 0; x < dw; ++x) {
            const LONG x0 = LONG(int64_t(x) * useW / dw);
            if (bits == 24) {
                const LONG x1 = std::max<LONG>(x0 + 1, LONG(int64_t(x + 1) * useW / dw));
                uint64_t sum[3] = {0, 0, 0};
                for (LONG yy = y0; yy < y1; ++yy)
                    for (LONG xx = x0; xx < x1; ++xx)
                        for (int c = 0; c < 3; ++c)
                            sum[c] += src[size_t(sh - 1 - yy) * srcStride + size_t(xx) * 3 + size_t(c)];
                const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
                // Adding n / 2 rounds to the nearest value, halves upward: a sum of 5 over 2
                // pixels gives (5 + 1) / 2 = 3.
                for (int c = 0; c < 3; ++c)
                    d[x * 3 + c] = uint8_t((sum[c] + n / 2) / n);
                continue;
            }
            if (bits == 8) {
                d[x] = s[x0];
                continue;
            }
            if (bits == 4) {
                // Even pixels sit in the high half of the byte, odd ones in the low half.
                const unsigned v = (s[x0 >> 1] >> ((x0 & 1) ? 0 : 4)) & 0x0F;
                uint8_t& b = d[x >> 1];
                // Only this pixel's half is replaced; with an odd width the last byte's unused
                // half keeps its earlier content, which the comparison relies on.
                b = (x & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
                continue;
            }
            const unsigned v = (s[x0 >> 3] >> (7 - (x0 & 7))) & 1;
            // The leftmost pixel is the highest bit: x = 10 lands in byte 1 with mask 0x20. Bits
            // outside the mask are kept, so the tail of a row stays as it was.
            const uint8_t mask = uint8_t(0x80 >> (x & 7));
            d[x >> 3] = uint8_t(v ? (d[x >> 3] | mask) : (d[x >> 3] & ~mask));
        }
    }
}

TEST(Tmlb, ScalingEqualsThePixelByPixelResult)
{
    struct Case {
        unsigned bits;
        LONG sw, sh;       // source picture
        LONG useW, useH;   // source area scaled (0: whole)
        LONG dw, dh;       // target
    };
    const Case cases[] = {
        {1, 2480, 96, 0, 0, 3307, 128},  // 300 dpi rows enlarged to 400 dpi
        {1, 1704, 60, 0, 0, 1728, 61},   // slight enlargement, rows repeated
        {1, 3307, 128, 0, 0, 2480, 96},  // reduction
        {1, 37, 19, 0, 0, 83, 41},       // odd widths: tail bits in both
        {1, 37, 19, 21, 11, 13, 7},      // part of the source
        {1, 9, 5, 0, 0, 1, 1},
        {8, 301, 47, 0, 0, 457, 71},
        {8, 457, 71, 200, 40, 131, 29},
        {4, 37, 19, 0, 0, 83, 41},
        {4, 83, 41, 0, 0, 37, 19},
        {24, 120, 90, 0, 0, 240, 180},  // a small picture's thumbnail: rows and pixels repeated
        {24, 240, 180, 0, 0, 120, 90},
        {24, 1000, 750, 0, 0, 240, 180},
        {24, 37, 19, 0, 0, 83, 41},
        {24, 37, 19, 21, 11, 13, 7},
        {24, 7, 300, 0, 0, 3, 128},
        {24, 1, 1, 0, 0, 5, 3},
    };
    uint32_t seed = 12345;
    const auto noise = [&] {
        // A fixed seed and wrapping 32-bit arithmetic give the same bytes on every run, so a
        // failing case can be repeated. Bits 16 to 23 are used because the low bits of such a
        // generator repeat quickly.
        seed = seed * 1103515245u + 12345u;
        return uint8_t(seed >> 16);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << "-bit " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        // Strides round up to whole 32-bit words: 37 pixels at 1 bit take 8 bytes, 83 take 12.
        const size_t ss = ((size_t(c.sw) * c.bits + 31) / 32) * 4, ds = ((size_t(c.dw) * c.bits + 31) / 32) * 4;
        std::vector<uint8_t> rows(ss * size_t(c.sh));
        for (auto& b : rows)
            b = noise();
        // Entries stay zero because scaling is judged on the index values, not on colours; 24-bit
        // pictures get an empty palette.
        std::vector<RGBQUAD> palette(c.bits == 24 ? 0 : size_t(1) << c.bits);
        TMLB_IMAGE src{}, dst{};
        DWORD err = 0;
        ASSERT_TRUE(TmlbCreateImage(c.bits, rows.data(), 2, &src, c.sw, c.sh, palette.data(), UINT(palette.size()), 0,
                                    0, 0, 0, &err));
        // The target starts as noise too: what lies past each row's last pixel must stay.
        std::vector<uint8_t> target(ds * size_t(c.dh));
        for (auto& b : target)
            b = noise();
        // Copied before the call, so both results start from identical noise and a stray write to
        // padding shows as a difference.
        std::vector<uint8_t> expected = target;
        dst.bits = target.data();
        ASSERT_TRUE(TmlbScaleImage(&src, &dst, 0, 0, c.useW, c.useH, 0, 0, c.dw, c.dh, &err));
        // The reference doesn't treat 0 as the whole source, so the real size is filled in here.
        referenceScale(rows.data(), c.sw, c.sh, ss, c.bits, expected.data(), c.dw, c.dh, ds, c.useW ? c.useW : c.sw,
                       c.useH ? c.useH : c.sh);
        EXPECT_TRUE(target == expected);
        freeInfoBlock(dst);
        freeInfoBlock(src);
    }
}

} // namespace

TEST(Tmlb, OneBitAtADensity)
{
    // Four grey levels: 0, 100, 128, 255. A pixel turns black when its level is at most the density.
    const RGBQUAD grey[4] = {{0, 0, 0, 0}, {100, 100, 100, 0}, {128, 128, 128, 0}, {255, 255, 255, 0}};
    uint8_t px[4] = {0, 1, 2, 3};
    TMLB_IMAGE src{};
    DWORD err = 0;
    ASSERT_TRUE(TmlbCreateImage(8, px, 2, &src, 4, 1, grey, 4, 0, 0, 0, 0, &err));
    struct Case {
        WORD density;
        // At density 100 the levels 0 and 100 turn black and 128 and 255 stay white, giving bits
        // 0011, or 0x30. Values 99, 100 and 128 pin the inclusive edge, and 255 blackens even pure
        // white.
        uint8_t bits; // the four pixels, high bits first: 1 white
    } const cases[] = {{0, 0x70}, {99, 0x70}, {100, 0x30}, {128, 0x10}, {254, 0x10}, {255, 0x00}};
    for (const Case& c : cases) {
        TMLB_IMAGE out{};
        const TMLB_DEPTH_PARAM params{kTmlbMethodDensity, c.density, 0};
        ASSERT_TRUE(TmlbChangeDepth(&src, &out, 1, &params, &err)) << c.density;
        EXPECT_EQ(static_cast<const BITMAPINFOHEADER*>(out.info)->biBitCount, 1);
        // Four pixels fill only the high half of the byte; the rest is padding and is masked off.
        EXPECT_EQ(out.bits[0] & 0xF0, c.bits) << c.density;
        TmlbFreeImage(&out, &err);
    }
    // Another method, or no record, is refused.
    TMLB_IMAGE out{};
    // The density is usable, so the refusal must come from the method number.
    const TMLB_DEPTH_PARAM other{3, 128, 0};
    EXPECT_FALSE(TmlbChangeDepth(&src, &out, 1, &other, &err));
    EXPECT_EQ(err >> 16, kTmlbErrUnsupported);
    EXPECT_FALSE(TmlbChangeDepth(&src, &out, 1, nullptr, &err));
    freeInfoBlock(src);
}

}  // namespace q7rmtmlb_test
