/*
 * Checks how thumbnails are sized, reduced and drawn, first through the plain arithmetic and then
 * through whole conversions. The conversion tests build a packed DIB in memory, hand it to the
 * converter with a box or an exact size, and read the result through the ZUV_IMAGE view of a
 * CZuvImage: one block for the header and palette, a second one for the rows. Return codes are
 * asserted before pixels are read, since the pointers taken from that view are followed without a
 * further check.
 */
#include "imaging/thumbnails/zuvthumb.h"
#include "imaging/thumbnails/zuvthumb_p.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(ThumbGeometry, FitToBox)
{
    // The longer side takes the box and the other is scaled and cut to a whole number: 2480 x 100
    // / 3508 = 70.7 gives 70. A side that would shrink to nothing is held at 1, as for 400x1.
    // Small pictures are enlarged (50x20 becomes 160x64), and the square case expects the box
    // width on both sides.
    struct Case {
        long w, h;
        int boxW, boxH;
        long outW, outH;
    } const cases[] = {
        {100, 400, 160, 160, 40, 160}, {400, 1, 160, 160, 160, 1},  {1, 400, 160, 160, 1, 160},
        {2480, 3508, 100, 100, 70, 100}, {50, 20, 160, 160, 160, 64}, {300, 300, 160, 120, 160, 160},
    };
    for (const Case& c : cases) {
        long w = 0, h = 0;
        zuv::zuv_FitToBox(c.w, c.h, c.boxW, c.boxH, w, h);
        EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
    }
}

TEST(ThumbGeometry, GreyReductionTable)
{
    // The expected ratio agrees with source area over target area, both widths first rounded up to
    // a multiple of 32 and the quotient cut: 2496 x 3508 / (96 x 100) = 912.08 gives 912.
    // Neighbouring rows pin the edges where the factor changes, such as 35 with factor 4 and 36
    // with factor 8.
    struct Case {
        long sw, sh, tw, th;
        bool ok;
        long ratio;
        int factor, code;
    } const cases[] = {
        {2480, 3508, 70, 100, true, 912, 32, 5},  // A4 300 dpi in 100
        {32, 100, 32, 100, true, 1, 1, 0},        // r 1 stays bi-level
        {32, 200, 32, 100, true, 2, 2, 1},
        {32, 900, 32, 100, true, 9, 4, 2},
        {32, 3599, 32, 100, true, 35, 4, 2},
        {32, 3600, 32, 100, true, 36, 8, 3},
        {32, 40000, 32, 100, true, 400, 24, 6},   // factor 24 carries code 6
        {32, 78400, 32, 100, true, 784, 32, 5},   // and factor 32 code 5
        {32, 160000, 32, 100, true, 1600, 48, 7},
        {10, 10, 20, 20, true, 0, 1, 0},          // target larger both ways
        {0, 10, 20, 20, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        zuv::GreyReduction g{};
        ASSERT_EQ(zuv::zuv_ChooseGreyReduction(c.sw, c.sh, c.tw, c.th, g), c.ok) << c.sw << "x" << c.sh;
        // A refused size promises nothing about the fields of g, so only the return value is
        // compared.
        if (!c.ok)
            continue;
        EXPECT_EQ(g.ratio, c.ratio) << c.sw << "x" << c.sh;
        EXPECT_EQ(g.factor, c.factor) << c.sw << "x" << c.sh;
        EXPECT_EQ(g.code, c.code) << c.sw << "x" << c.sh;
    }
}

TEST(ThumbGeometry, RoundHalfUp)
{
    EXPECT_EQ(zuv::zuv_RoundHalfUp(393700.78), 393701);
    EXPECT_EQ(zuv::zuv_RoundHalfUp(5905.5117), 5906);
    // A half goes up; rounding halves to the even neighbour would give 2 here.
    EXPECT_EQ(zuv::zuv_RoundHalfUp(2.5), 3);
    EXPECT_EQ(zuv::zuv_RoundHalfUp(2.49), 2);
}

// A packed bi-level DIB: header, two palette entries, rows; `ink` draws a black left half.
std::vector<uint8_t> packedBilevel(long w, long h, RGBQUAD first, RGBQUAD second, int ppm, bool ink)
{
    // DIB rows are padded to 32 bits: 2480 pixels need 77.5 such groups, so 78 are used and the
    // row takes 312 bytes.
    const size_t stride = size_t((w + 31) / 32 * 4);
    // The rows start at byte 48, after 40 bytes of header and two 4-byte palette entries. The zero
    // fill also leaves biClrUsed and the header fields not set below at 0.
    std::vector<uint8_t> dib(40 + 8 + stride * size_t(h), 0);
    auto* bh = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    bh->biSize = 40;
    bh->biWidth = w;
    bh->biHeight = h;
    bh->biPlanes = 1;
    bh->biBitCount = 1;
    bh->biXPelsPerMeter = bh->biYPelsPerMeter = ppm;
    auto* pal = reinterpret_cast<RGBQUAD*>(dib.data() + 40);
    pal[0] = first;
    pal[1] = second;
    // The first entry's blue decides which index means white. A red first entry has blue 0, so
    // index 0 is then the ink and index 1 the background.
    const bool whiteIsZero = first.rgbBlue != 0;
    uint8_t* rows = dib.data() + 48;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            const bool black = ink && x < w / 2;
            // The bit is set for black when white is index 0, and for white when it is index 1.
            // The same picture therefore comes out under either polarity; the leftmost pixel is
            // the highest bit of its byte.
            if (black == whiteIsZero)
                rows[size_t(y) * stride + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        }
    return dib;
}

// RGBQUAD stores blue, green, red and a reserved byte in that order, which is why kRed carries its
// 255 in third place.
constexpr RGBQUAD kWhite{255, 255, 255, 0}, kBlack{0, 0, 0, 0}, kRed{0, 0, 255, 0};

TEST(ThumbCore, A4BilevelBecomesSixteenGreys)
{
    // 11811 pixels per metre is 300 dpi, so 2480 x 3508 pixels measure 210 x 297 mm and the paper
    // code for A4 is expected further down.
    const auto dib = packedBilevel(2480, 3508, kWhite, kBlack, 11811, true);
    CZuvImage out;
    ZUV_FILEINF info{};
    ASSERT_EQ(zuv_thumb_core(dib.data(), 100, 100, &out, nullptr, &info, nullptr), 0);
    const ZUV_IMAGE* img = out;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(img->header);
    EXPECT_EQ(h->biWidth, 70);
    EXPECT_EQ(h->biHeight, 100);
    EXPECT_EQ(h->biBitCount, 4);
    // 40 bytes of header and 16 palette entries of 4 bytes.
    EXPECT_EQ(img->headerSize, 104u);
    // A row of 70 four-bit pixels is 280 bits, padded to 36 bytes, so 100 rows take 3600. The
    // pixel block is expected to be 4096 bytes larger than its rows.
    EXPECT_EQ(img->bitsSize, (70u * 4 + 31) / 32 * 4 * 100 + 4096);
    // The information describes the source, 1 bit deep, while the thumbnail itself has 4.
    EXPECT_EQ(info.colourBits, 1);
    EXPECT_EQ(info.paperCode, 2);
    const auto* pal = reinterpret_cast<const RGBQUAD*>(h + 1);
    // White first: descending levels, 192 twice.
    const uint8_t expected[16] = {255, 224, 192, 192, 176, 160, 144, 128, 112, 96, 80, 64, 48, 32, 16, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pal[i].rgbRed, expected[i]) << i;
    // Left column black, right column white.
    const auto* bits = static_cast<const uint8_t*>(img->bits);
    // Row 50 starts at 50 x 36. The even pixel 0 sits in the high half of its byte, and pixel 69,
    // the last one, in the low half of byte 34.
    EXPECT_EQ(pal[bits[50 * 36] >> 4].rgbRed, 0);
    EXPECT_EQ(pal[bits[50 * 36 + 34] & 0x0F].rgbRed, 255);
}

TEST(ThumbCore, ReductionFactorsTwentyFourAndFortyEight)
{
    // Tall strips whose r falls in the factor-24 (400..783) and factor-48 (1600 and more) rows;
    // the result is a 4-bit image of the target size, black where the source is black.
    struct Case {
        long w, h;
        long tw, th;
    } const cases[] = {{32, 4000, 1, 10}, {32, 16000, 1, 10}};
    for (const Case& c : cases) {
        zuv::GreyReduction g{};
        // Only success is asserted here. With widths padded to 32 the two strips give 32 x 4000 /
        // (32 x 10) = 400 and 32 x 16000 / (32 x 10) = 1600, the lowest ratios of their rows.
        ASSERT_TRUE(zuv::zuv_ChooseGreyReduction(c.w, c.h, c.tw, c.th, g));
        const auto dib = packedBilevel(c.w, c.h, kWhite, kBlack, 0, false);
        auto inked = dib;
        // All black.
        for (size_t i = 48; i < inked.size(); ++i)
            inked[i] = 0xFF;
        CZuvImage out;
        ASSERT_EQ(zuv_thumb_core(inked.data(), 10, 10, &out, nullptr, nullptr, nullptr), 0) << c.h;
        const ZUV_IMAGE* img = out;
        const auto* h = static_cast<const BITMAPINFOHEADER*>(img->header);
        EXPECT_EQ(h->biWidth, c.tw) << c.h;
        EXPECT_EQ(h->biHeight, c.th) << c.h;
        EXPECT_EQ(h->biBitCount, 4) << c.h;
        const auto* pal = reinterpret_cast<const RGBQUAD*>(h + 1);
        EXPECT_EQ(pal[static_cast<const uint8_t*>(img->bits)[0] >> 4].rgbRed, 0) << c.h;
    }
}

TEST(ThumbCore, PolarityReversesThePalettesAndKeepsThePicture)
{
    // In a box of 80 the 600-pixel square has a ratio of 608 x 600 / (96 x 80) = 47 and turns
    // grey. The 64-pixel one stays below 2 and is enlarged with its single bit.
    for (int side : {600, 64}) {  // grey road and the bi-level road (r below 2 keeps 1 bit)
        const auto a = packedBilevel(side, side, kWhite, kBlack, 0, true);
        const auto b = packedBilevel(side, side, kBlack, kWhite, 0, true);
        CZuvImage outA, outB;
        ASSERT_EQ(zuv_thumb_core(a.data(), 80, 80, &outA, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(zuv_thumb_core(b.data(), 80, 80, &outB, nullptr, nullptr, nullptr), 0);
        const ZUV_IMAGE *ia = outA, *ib = outB;
        const auto* ha = static_cast<const BITMAPINFOHEADER*>(ia->header);
        const auto* hb = static_cast<const BITMAPINFOHEADER*>(ib->header);
        ASSERT_EQ(ha->biBitCount, hb->biBitCount) << side;
        EXPECT_EQ(ha->biBitCount, side == 600 ? 4 : 1) << side;
        // The palette length follows the depth of the result, so the mirrored comparison pairs
        // entry 0 with entry 15 or with entry 1.
        const int n = ha->biBitCount == 4 ? 16 : 2;
        const auto* pa = reinterpret_cast<const RGBQUAD*>(ha + 1);
        const auto* pb = reinterpret_cast<const RGBQUAD*>(hb + 1);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(pa[i].rgbRed, pb[n - 1 - i].rgbRed) << side << " entry " << i;
        // The same pixel shows the same colour through either palette.
        auto colourAt = [&](const ZUV_IMAGE* im, const RGBQUAD* p, long x, long y) {
            const auto* h = static_cast<const BITMAPINFOHEADER*>(im->header);
            const size_t stride = size_t((h->biWidth * h->biBitCount + 31) / 32 * 4);
            // Pixel 75 lies in byte 37 at 4 bits, in the low half because it is odd. At 1 bit it
            // lies in byte 9, at bit 4 counted from the lowest.
            const uint8_t byte = static_cast<const uint8_t*>(im->bits)[size_t(y) * stride + size_t(x * h->biBitCount / 8)];
            const int index = h->biBitCount == 4 ? ((x & 1) ? byte & 15 : byte >> 4) : (byte >> (7 - x % 8)) & 1;
            return p[index].rgbRed;
        };
        // The ink covers the left 40 of 80 columns; columns 5 and 75 stay well clear of the edge,
        // where reduction may mix the two colours.
        EXPECT_EQ(colourAt(ia, pa, 5, 40), 0) << side;
        EXPECT_EQ(colourAt(ib, pb, 5, 40), 0) << side;
        EXPECT_EQ(colourAt(ia, pa, 75, 40), 255) << side;
        EXPECT_EQ(colourAt(ib, pb, 75, 40), 255) << side;
    }
}

TEST(ThumbCore, RedAndWhiteTakesTheEightBitRoad)
{
    const auto dib = packedBilevel(400, 100, kRed, kWhite, 0, true);
    CZuvImage out;
    ZUV_FILEINF info{};
    ASSERT_EQ(zuv_thumb_core(dib.data(), 160, 160, &out, nullptr, &info, nullptr), 0);
    const ZUV_IMAGE* img = out;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(img->header);
    // A pair of colours other than black and white cannot be shown in the grey palette, so the
    // result is 8 bits deep although the source has 1.
    EXPECT_EQ(h->biBitCount, 8);
    EXPECT_EQ(h->biWidth, 160);
    EXPECT_EQ(h->biHeight, 40);
    EXPECT_EQ(info.colourBits, 1);
    // The source carries no resolution, so no paper size can be worked out.
    EXPECT_EQ(info.paperCode, 0);
}

TEST(ThumbCore, ColourSizesAndRefusedDepths)
{
    struct Case {
        long w, h;
        unsigned bits;
        long tw, th;
        short result;
    } const cases[] = {
        {100, 400, 24, 40, 160, 0}, {400, 1, 24, 160, 1, 0}, {100, 400, 8, 40, 160, 0},
        {100, 400, 4, 40, 160, 0},  {100, 400, 16, 0, 0, -5},
    };
    for (const Case& c : cases) {
        const size_t colours = c.bits <= 8 ? size_t(1) << c.bits : 0;
        const size_t stride = size_t((c.w * long(c.bits) + 31) / 32 * 4);
        // The 0x40 fill gives palette and pixels one uniform value: index 64 at 8 bits, 4 and 0 in
        // turn at 4 bits. The header is cleared afterwards, which leaves biClrUsed at 0, meaning a
        // full table.
        std::vector<uint8_t> dib(40 + 4 * colours + stride * size_t(c.h), 0x40);
        auto* bh = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
        std::memset(bh, 0, 40);
        bh->biSize = 40;
        bh->biWidth = c.w;
        bh->biHeight = c.h;
        bh->biPlanes = 1;
        bh->biBitCount = WORD(c.bits);
        CZuvImage out;
        ASSERT_EQ(zuv_thumb_core(dib.data(), 160, 160, &out, nullptr, nullptr, nullptr), c.result) << c.bits;
        if (c.result != 0)
            continue;
        const ZUV_IMAGE* img = out;
        const auto* h = static_cast<const BITMAPINFOHEADER*>(img->header);
        EXPECT_EQ(h->biWidth, c.tw);
        EXPECT_EQ(h->biHeight, c.th);
        EXPECT_EQ(h->biBitCount, c.bits);
        EXPECT_EQ(img->headerSize, 40 + 4 * colours);
        // The separate-header form gives the same picture.
        CZuvImage out2;
        // Here the first argument points at the rows alone and the header with its palette comes
        // as the last one.
        ASSERT_EQ(zuv_thumb_core(dib.data() + 40 + 4 * colours, 160, 160, &out2, nullptr, nullptr, bh), 0);
        const ZUV_IMAGE* img2 = out2;
        // Equal sizes are asserted first so that memcmp stays inside both blocks.
        ASSERT_EQ(img2->bitsSize, img->bitsSize);
        EXPECT_EQ(std::memcmp(img2->bits, img->bits, img->bitsSize), 0);
    }
}

TEST(ThumbResize, ExactSizeAndFailuresLeaveNoBlocks)
{
    const auto dib = packedBilevel(64, 64, kWhite, kBlack, 0, true);
    CZuvImage src;
    IMVESSA_ERR e{};
    ASSERT_EQ(src.GetMemory(1, 48, e), 1);
    // Block 1 holds the 48 bytes of header and palette, block 2 the rows: 64 rows of 8 bytes.
    ASSERT_EQ(src.GetMemory(2, dib.size() - 48, e), 1);
    unsigned long size = 0;
    std::memcpy(src.GetAddress(1, size, e), dib.data(), 48);
    std::memcpy(src.GetAddress(2, size, e), dib.data() + 48, dib.size() - 48);
    CZuvImage dst;
    ASSERT_EQ(zuv_THM_ResizeData(&src, 30, 20, &dst), 0);
    const ZUV_IMAGE* img = dst;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(img->header);
    EXPECT_EQ(h->biWidth, 30);
    EXPECT_EQ(h->biHeight, 20);
    EXPECT_EQ(h->biBitCount, 1);
    // 30 pixels fit in one 4-byte group per row. Unlike the zuv_thumb_core result above, no extra
    // bytes are expected.
    EXPECT_EQ(img->bitsSize, 4u * 20);
    EXPECT_EQ(img->headerSize, 48u);
    // 16 bits is a refused depth. dst still holds the first result at this point, so the null
    // pointers below show that a failure releases old blocks as well.
    static_cast<BITMAPINFOHEADER*>(src.GetAddress(1, size, e))->biBitCount = 16;
    EXPECT_EQ(zuv_THM_ResizeData(&src, 30, 20, &dst), -1);
    img = dst;
    EXPECT_EQ(img->header, nullptr);
    EXPECT_EQ(img->bits, nullptr);
}

}  // namespace
