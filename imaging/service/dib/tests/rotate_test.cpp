// Free rotation (by 0, by -10 as 350, quarter turns, pages of 1 pixel, pages higher than 65535
// pixels) and the deskew of pages through the deskew library: DibDeskew's DIB and failures, and
// the colour path's sign of turn.

#include "imaging/service/dib/dib.h"
#include "imaging/service/dib/tests/dibtest.h"

#include <cmath>
#include <random>

namespace {

using namespace kv::imgdib;
using namespace kv::imgdib::testing;

class FreeRotate : public DibTest {};

// The fixed seed gives the same page on each run, and unrelated neighbouring colours make a shift
// by one pixel visible. The block passes to the caller by move, as Dib cannot be copied.
Dib randomPage(int width, int height, unsigned seed)
{
    Dib d(width, height, 24);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            d.set(x, y, rng() & 0xFFFFFF);
    return d;
}

TEST_F(FreeRotate, ByZeroKeepsThePageButItsLastColumnAndRow)
{
    for (const int background : {0, 1}) {
        const Dib src = randomPage(7, 5, 3);
        const Dib out(DibFreeRotate(src.handle(), 0.0, background));
        ASSERT_NE(out.handle(), 0u);
        const BITMAPINFOHEADER& h = out.header();
        ASSERT_EQ(h.biWidth, 7);
        ASSERT_EQ(h.biHeight, 5);
        EXPECT_EQ(h.biBitCount, 24);
        EXPECT_EQ(h.biSizeImage, 0u);
        EXPECT_EQ(h.biXPelsPerMeter, src.header().biXPelsPerMeter);
        // Background 0 fills with white and 1 with black. Of the 7 x 5 page, columns 0 to 5 and
        // rows 0 to 3 must survive unchanged; column 6 and row 4 take the fill.
        const uint32_t fill = background == 0 ? 0xFFFFFFu : 0u;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(out.get(x, y), x == 6 || y == 4 ? fill : src.get(x, y)) << x << "," << y;
    }
}

TEST_F(FreeRotate, MinusTenIsThreeHundredFifty)
{
    // 710 - 360 = 350 and 350 - 360 = -10, so the three calls ask for the same turn.
    const Dib src = randomPage(31, 17, 5);
    const Dib a(DibFreeRotate(src.handle(), -10.0, 0));
    const Dib b(DibFreeRotate(src.handle(), 350.0, 0));
    const Dib c(DibFreeRotate(src.handle(), 710.0, 0));
    ASSERT_NE(a.handle(), 0u);
    // Sizes are compared first because std::equal reads as many bytes from the second page as the
    // first one has.
    ASSERT_EQ(GlobalSize(a.handle()), GlobalSize(b.handle()));
    const auto va = a.view(), vb = b.view(), vc = c.view();
    EXPECT_TRUE(std::equal(va.bits, va.bits + va.stride * size_t(va.height), vb.bits));
    EXPECT_TRUE(std::equal(va.bits, va.bits + va.stride * size_t(va.height), vc.bits));
}

// Turning by 90 moves the picture counter-clockwise: DIB row y of column x lands in column
// (H - 1 - y) of DIB row x.
TEST_F(FreeRotate, QuarterTurnIsExactAndCounterClockwise)
{
    // Unequal sides show that width and height are exchanged. Source column 4 of row 0 must land
    // in column 4 - 1 - 0 = 3 of row 4.
    const Dib src = randomPage(6, 4, 9);
    const Dib out(DibFreeRotate(src.handle(), 90.0, 0));
    ASSERT_EQ(out.header().biWidth, 4);
    ASSERT_EQ(out.header().biHeight, 6);
    // Compared for equality: the cosine of 90 degrees is not exactly 0 in floating point, yet that
    // must neither blend colours nor shift a pixel.
    for (int j = 0; j < 5; ++j)     // source column j < W - 1
        for (int i = 1; i < 4; ++i) // source row 3 - i < H - 1
            EXPECT_EQ(out.get(i, j), src.get(j, 3 - i)) << i << "," << j;
}

TEST_F(FreeRotate, PagesOfOnePixelHaveNoResult)
{
    // Giving up the last column and row leaves nothing of a side of 1, so the result is a null
    // handle.
    for (const auto& [w, h] : {std::pair{1, 10}, std::pair{10, 1}, std::pair{1, 1}}) {
        const Dib src(w, h, 24);
        EXPECT_EQ(DibFreeRotate(src.handle(), 5.0, 0), 0u) << w << " x " << h;
    }
}

TEST_F(FreeRotate, PalettePagesTurnInTheirColours)
{
    Dib src(9, 6, 8);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            src.set(x, y, uint32_t(x * 20 + y));
    const Dib out(DibFreeRotate(src.handle(), 0.0, 0));
    ASSERT_EQ(out.header().biBitCount, 24);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(out.get(x, y), grey(x * 20 + y)) << x << "," << y;
}

// Rows above 65535 are rows of their own, not row y - 65536.
TEST_F(FreeRotate, PagesHigherThan65535PixelsTurn)
{
    // Row y and row y - 65536 differ by 65536 * 0x101, which leaves 0x010000 in the 24 bits kept,
    // one step of red. A row number cut to 16 bits would therefore give a wrong colour.
    Dib src(16, 70000, 24);
    for (int y = 0; y < 70000; ++y)
        for (int x = 0; x < 16; ++x)
            src.set(x, y, uint32_t(y) * 0x101u + uint32_t(x));
    {
        const Dib out(DibFreeRotate(src.handle(), 0.0, 0));
        ASSERT_EQ(out.header().biHeight, 70000);
        for (const int y : {0, 65535, 65536, 69000, 69998})
            EXPECT_EQ(out.get(3, y), src.get(3, y)) << "row " << y;
    }
    const Dib out(DibFreeRotate(src.handle(), 90.0, 0));
    ASSERT_EQ(out.header().biWidth, 70000);
    ASSERT_EQ(out.header().biHeight, 16);
    // Row 69999 is left out as the source's last. Row 69998 lands in column 1, and source column 5
    // becomes row 5.
    for (const int y : {100, 65535, 65540, 69998})
        EXPECT_EQ(out.get(69999 - y, 5), src.get(5, y)) << "row " << y;
}

// ---- Deskew ---------------------------------------------------------------------------------------

class Deskew : public DibTest {};

// Dashes along lines leaning by `degrees` (counter-clockwise as the picture is seen).
Dib linesPage(int width, int height, int bits, double degrees)
{
    Dib d(width, height, bits);
    // The default 1-bit table has black at 0 and white at 1, so value 0 is ink at each of the
    // depths handled here.
    const uint32_t white = bits == 1 ? 1u : bits == 24 ? 0xFFFFFFu : 255u;
    d.fill(white);
    const double slope = std::tan(degrees * M_PI / 180.0);
    // Lines start well below and above the page so that those the slope carries in still fill the
    // corners. At 3 degrees a line climbs 31 rows across 600 columns.
    for (int line = -height; line < 2 * height; line += 18)
        for (int x = 0; x < width; ++x) {
            if ((x / 40) % 5 == 4)
                continue; // a gap between words
            for (int t = 0; t < 3; ++t) {
                const int y = line + t + int(std::lround(x * slope)); // DIB rows count upward
                if (y >= 0 && y < height)
                    d.set(x, y, 0);
            }
        }
    return d;
}

TEST_F(Deskew, OneBitPageComesBackWithItsHeaderAndTheAngle)
{
    const Dib src = linesPage(600, 400, 1, 3.0);
    HGLOBAL out = 0;
    double angle = 0;
    ASSERT_EQ(DibDeskew(src.handle(), DeSkew, &out, &angle), 1);
    const Dib result(out);
    // Lines rising by 3 degrees are turned back clockwise.
    EXPECT_NEAR(angle, 3.0, 0.1);
    const BITMAPINFOHEADER& h = result.header();
    // Turning 600 x 400 by 3 degrees needs about 620 x 431 pixels to hold the corners.
    EXPECT_GT(h.biWidth, 600);
    EXPECT_GT(h.biHeight, 400);
    EXPECT_EQ(h.biBitCount, 1);
    EXPECT_EQ(h.biXPelsPerMeter, src.header().biXPelsPerMeter);
    EXPECT_EQ(result.view().palette[0].rgbRed, 0) << "the source's colour table";
    EXPECT_EQ(result.view().palette[1].rgbRed, 255);
    EXPECT_GE(GlobalSize(out), kv::dib::packedSize(h));

    // The straightened page measures straight.
    HGLOBAL again = 0;
    // Starts far from 0 so that an angle left unwritten fails the check below.
    double residual = 9;
    ASSERT_EQ(DibDeskew(out, DeSkew, &again, &residual), 1);
    GlobalFree(again);
    EXPECT_NEAR(residual, 0.0, 0.1);
}

INT failingDeSkew(BYTE*, INT, INT, INT, BYTE*, INT*, INT*, INT*, double*, INT)
{
    return -1;
}
// Returns 0 rather than failingDeSkew's -1, so the refusal must come from checking the outputs. A
// 1-bit row of 64 pixels takes 8 bytes, not 1.
INT wrongStrideDeSkew(BYTE*, INT w, INT h, INT, BYTE*, INT* ow, INT* oh, INT* os, double* a, INT)
{
    *ow = w, *oh = h, *os = 1, *a = 0;
    return 0;
}
// The stride matches the width claimed, so the size alone is wrong: 256 x 32 pixels need 32 * 32 =
// 1024 bytes, where the source has 8 * 32 = 256. No pixels are written.
INT tooLargeDeSkew(BYTE*, INT w, INT h, INT, BYTE*, INT* ow, INT* oh, INT* os, double* a, INT)
{
    *ow = w * 4, *oh = h, *os = (w * 4 + 31) / 32 * 4, *a = 0;
    return 0;
}

TEST_F(Deskew, FailuresReportTheirCodes)
{
    struct Case {
        const char* name;
        int bits;
        DeSkewProc proc;
        int code;
    } const cases[] = {
        {"not 1-bit", 8, DeSkew, 1006},
        {"the routine fails", 1, failingDeSkew, 1520},
        {"a stride that is not the width's", 1, wrongStrideDeSkew, 1520},
        {"more rows than the room given", 1, tooLargeDeSkew, 1520},
        {"no routine", 1, nullptr, 1004},
    };
    for (const Case& c : cases) {
        const Dib src(64, 32, c.bits);
        // Counted after the source is made, so a difference later is a block DibDeskew kept.
        const std::size_t before = newBlocks();
        HGLOBAL out = 0xBAD;
        double angle = 0;
        lastError = 0;
        EXPECT_EQ(DibDeskew(src.handle(), c.proc, &out, &angle), 0) << c.name;
        EXPECT_EQ(out, 0u) << c.name;
        EXPECT_EQ(lastError, c.code) << c.name;
        EXPECT_EQ(newBlocks(), before) << c.name;
    }
}

// A colour page is measured on its black-and-white copy and turned by the free rotation the same
// way the deskew library turns 1-bit pages.
TEST_F(Deskew, ColourPagesTurnTheSameWayAsOneBitPages)
{
    // Both signs are needed to catch a turn the wrong way, which would double a lean of 4 degrees
    // to 8 instead of removing it.
    for (const double lean : {4.0, -2.5}) {
        const Dib src = linesPage(600, 400, 24, lean);
        HGLOBAL out = 0;
        double angle = 0;
        ASSERT_EQ(DibDeskewByRotation(src.handle(), DeSkew, &out, &angle), 1);
        const Dib result(out);
        EXPECT_NEAR(angle, lean, 0.1);
        EXPECT_EQ(result.header().biBitCount, 24);

        HGLOBAL blackWhite = 0, again = 0;
        // DibDeskew refuses colour pages, so the turned page is reduced before it is measured
        // again. In this copy black is the set bit, the reverse of the 1-bit pages from linesPage.
        ASSERT_EQ(DibReduction(out, &blackWhite, kFixedThreshold, 128, 0), 1);
        double residual = 9;
        ASSERT_EQ(DibDeskew(blackWhite, DeSkew, &again, &residual), 1);
        GlobalFree(blackWhite);
        GlobalFree(again);
        EXPECT_NEAR(residual, 0.0, 0.1) << "lean " << lean;
    }
    // The Dibs of the loop are gone by now, so a remaining block would be one that a call made and
    // did not free.
    EXPECT_EQ(newBlocks(), 0u);
}

} // namespace
