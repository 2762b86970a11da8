// DibScaleDown and DibScaleDown2: output format, size and resolution per case, the averages, the
// fixed ratios, pages wider than 32767 pixels, and the failures with their codes.

#include "imaging/service/dib/dib.h"
#include "imaging/service/dib/tests/dibtest.h"

#include <cmath>

namespace {

using namespace kv::imgdib;
using namespace kv::imgdib::testing;

// Checks the size, depth, resolution and pixel averages of scaled-down pages. DibScaleDown takes a
// factor and, as the format table shows, treats ratios such as 0.5 or 0.75 on pages with equal
// resolutions differently from factors such as 0.6; DibScaleDown2 accepts fixed ratios alone. The
// tests paint sources whose averages can be worked out by hand, scale them and read the result
// through a Dib that frees it. Failure cases arm the memory layer just before the call and check
// the code, the cleared handle and the block count.
class ScaleDown : public DibTest {};

TEST_F(ScaleDown, FormatSizeAndResolutionPerCase)
{
    const std::vector<RGBQUAD> colours16 = [] {
        std::vector<RGBQUAD> p(16);
        // Blue, green and red differ in each entry, so the table cannot pass for grey: entry 0 is
        // 0, 255, 0 and entry 15 is 240, 15, 120.
        for (int i = 0; i < 16; ++i)
            p[size_t(i)] = {BYTE(i * 16), BYTE(255 - i * 16), BYTE(i * 8), 0};
        return p;
    }();
    struct Case {
        const char* name;
        int bits;
        std::vector<RGBQUAD> palette; // empty: a grey ramp
        int width, height, xDpi, yDpi;
        double factor;
        // Sizes are cut, not rounded: 7 rows by 0.75 make 5.25 and give 5, and 10 by 0.01 would
        // give 0 but is held at 1. With unequal resolutions both axes end at the factor times the
        // higher one: 200 x 100 dpi by 0.5 gives 100 dpi, so 16 columns become 8 while the 8 rows
        // stay. Output depth depends on the factor as well as the colour table, as the three 4-bit
        // cases show.
        int outBits, outWidth, outHeight, outXDpi, outYDpi;
    } const cases[] = {
        {"1-bit by 0.5, equal resolutions: fixed ratio", 1, {}, 8, 4, 300, 300, 0.5, 8, 4, 2, 300, 300},
        {"200 x 100 dpi by 0.5: square pixels, general routine", 1, {}, 16, 8, 200, 100, 0.5, 8, 8, 8, 100, 100},
        {"100 x 200 dpi by 0.5: the other axis", 24, {}, 8, 16, 100, 200, 0.5, 24, 8, 8, 100, 100},
        // 0.6 is 39321 / 65536: 20 columns give 11, 10 rows 5.
        {"24-bit by 0.6 scales the resolutions", 24, {}, 20, 10, 300, 300, 0.6, 24, 11, 5, 180, 180},
        {"24-bit by 0.5 keeps the resolutions", 24, {}, 20, 10, 300, 300, 0.5, 24, 10, 5, 300, 300},
        {"4-bit grey table by 0.6 gives 8-bit grey", 4, {}, 20, 10, 300, 300, 0.6, 8, 11, 5, 180, 180},
        {"4-bit grey table by 0.5 gives 24 bits", 4, {}, 20, 10, 300, 300, 0.5, 24, 10, 5, 300, 300},
        {"4-bit colour table by 0.6 gives 24 bits", 4, colours16, 20, 10, 300, 300, 0.6, 24, 11, 5, 180, 180},
        {"8-bit grey by 0.25", 8, {}, 20, 10, 300, 300, 0.25, 24, 5, 2, 300, 300},
        {"24-bit by 0.75", 24, {}, 8, 7, 300, 300, 0.75, 24, 6, 5, 300, 300},
        {"1-bit by 0.0625", 1, {}, 40, 33, 300, 300, 0.0625, 8, 2, 2, 300, 300},
        {"a factor too small for one pixel keeps one", 24, {}, 10, 10, 300, 300, 0.01, 24, 1, 1, 3, 3},
    };
    for (const Case& c : cases) {
        Dib src(c.width, c.height, c.bits, c.palette, c.xDpi, c.yDpi);
        HGLOBAL out = 0;
        ASSERT_EQ(DibScaleDown(src.handle(), c.factor, &out), 1) << c.name;
        const Dib result(out);
        const BITMAPINFOHEADER& h = result.header();
        EXPECT_EQ(h.biSize, 40u) << c.name;
        EXPECT_EQ(h.biBitCount, c.outBits) << c.name;
        EXPECT_EQ(h.biWidth, c.outWidth) << c.name;
        EXPECT_EQ(h.biHeight, c.outHeight) << c.name;
        // Compared in dpi because the header stores whole pixels per metre: 300 dpi is 11811.02,
        // kept as 11811.
        EXPECT_EQ(kv::dib::pelsPerMeterToDpi(h.biXPelsPerMeter), c.outXDpi) << c.name;
        EXPECT_EQ(kv::dib::pelsPerMeterToDpi(h.biYPelsPerMeter), c.outYDpi) << c.name;
        EXPECT_EQ(h.biClrUsed, 0u) << c.name;
        // The code is not cleared between cases, so one reported by an earlier case would show
        // here too.
        EXPECT_EQ(lastError, 0) << c.name;
    }
}

// 2 x 2 blocks with 0 to 4 set bits.
TEST_F(ScaleDown, OneBitByHalfCountsEachBlock)
{
    for (const bool lightZero : {false, true}) {
        const std::vector<RGBQUAD> palette = lightZero ? std::vector<RGBQUAD>{{255, 255, 255, 0}, {0, 0, 0, 0}}
                                                       : std::vector<RGBQUAD>{{0, 0, 0, 0}, {255, 255, 255, 0}};
        Dib src(10, 2, 1, palette);
        for (int block = 0; block < 5; ++block)
            for (int n = 0; n < block; ++n)
                src.set(2 * block + n % 2, n / 2, 1);
        HGLOBAL out = 0;
        ASSERT_EQ(DibScaleDown(src.handle(), 0.5, &out), 1);
        const Dib result(out);
        // Set bits times 255 / 4, cut to an integer: 3 * 255 / 4 = 191.25 gives 191.
        const int expected[5] = {0, 63, 127, 191, 255};
        for (int block = 0; block < 5; ++block)
            EXPECT_EQ(result.get(block, 0), uint32_t(expected[block])) << "block " << block;
        // The grey value counts set bits: with colour 0 light a set bit is black, so the ramp runs
        // from white down.
        const RGBQUAD* p = result.view().palette;
        EXPECT_EQ(p[0].rgbRed, lightZero ? 255 : 0);
        EXPECT_EQ(p[255].rgbRed, lightZero ? 0 : 255);
        // An entry from the middle shows that the table is a full ramp and not just right at its
        // ends: 255 - 100 = 155.
        EXPECT_EQ(p[100].rgbGreen, lightZero ? 155 : 100);
    }
}

// 0.6 in 16.16 is 39321: columns 0-1, 2-3 and 4-5 make the three output columns,
// rows 0-1 the one output row (2 falls beyond).
TEST_F(ScaleDown, GeneralRoutineAveragesTheAreaOfEachPixel)
{
    Dib src(6, 3, 24, {}, 300, 300);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            src.set(x, y, uint32_t(10 * x + 100 * y) * 0x010001u | uint32_t(255 - 10 * x - 100 * y) << 8);
    HGLOBAL out = 0;
    ASSERT_EQ(DibScaleDown(src.handle(), 0.6, &out), 1);
    const Dib result(out);
    // 6 * 39321 / 65536 is 3.6, cut to 3, and 3 rows give 1.8, cut to 1.
    ASSERT_EQ(result.header().biWidth, 3);
    ASSERT_EQ(result.header().biHeight, 1);
    EXPECT_EQ(result.get(0, 0) & 0xFF, 55u);  // (0 + 10 + 100 + 110) / 4
    EXPECT_EQ(result.get(1, 0) & 0xFF, 75u);  // (20 + 30 + 120 + 130) / 4
    EXPECT_EQ(result.get(2, 0) & 0xFF, 95u);  // (40 + 50 + 140 + 150) / 4
    // The four greens are 255, 245, 155 and 145, whose mean is 200.
    EXPECT_EQ((result.get(0, 0) >> 8) & 0xFF, 200u) << "green is averaged on its own";
}

// Every 4 source lines give 3: lines 0 and 1 weigh 2 each, lines 2 and 3 share the third.
TEST_F(ScaleDown, ThreeQuartersWeighsTheFourthLineIntoTheThird)
{
    Dib src(4, 4, 24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            src.set(x, y, grey(40 * x + 8 * y));
    HGLOBAL out = 0;
    ASSERT_EQ(DibScaleDown2(src.handle(), 0.75, &out), 1);
    const Dib result(out);
    ASSERT_EQ(result.header().biWidth, 3);
    // A line named twice counts twice, so each output pixel is a sum of four values divided by 4.
    // Output (2, 0) takes columns 2 and 3 of row 0 twice: (80 + 120 + 80 + 120) / 4 = 100.
    const int along[3][2] = {{0, 0}, {1, 1}, {2, 3}}; // source lines of each output line
    for (int oy = 0; oy < 3; ++oy)
        for (int ox = 0; ox < 3; ++ox) {
            int sum = 0;
            for (const int sy : along[oy])
                for (const int sx : along[ox])
                    sum += 40 * sx + 8 * sy;
            EXPECT_EQ(result.get(ox, oy) & 0xFF, uint32_t(sum / 4)) << ox << "," << oy;
        }
}

// A page 40000 pixels wide: 40000 x 58982 (0.9 in 16.16) does not fit in 32 bits.
TEST_F(ScaleDown, PagesWiderThan32767PixelsScale)
{
    // The product is 2,359,280,000, above the signed 32-bit limit of 2,147,483,647. Shifted down
    // by 16 bits it gives the 35999 columns expected below.
    Dib src(40000, 16, 24);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 40000; ++x)
            src.set(x, y, grey(x * 250 / 40000));
    HGLOBAL out = 0;
    ASSERT_EQ(DibScaleDown(src.handle(), 0.9, &out), 1);
    const Dib result(out);
    ASSERT_EQ(result.header().biWidth, 35999);
    ASSERT_EQ(result.header().biHeight, 14);
    for (const int ox : {0, 1000, 20000, 35000, 35998}) {
        // Maps the output column back to its source column, then to the ramp's grey: 20000 / 0.9
        // is 22222, and 22222 * 250 / 40000 gives 138. One grey level spans 160 source columns, so
        // a tolerance of 1 absorbs averaging and rounding but not a misplaced column.
        const int expected = int(std::lround(ox / 0.9)) * 250 / 40000;
        EXPECT_NEAR(int(result.get(ox, 7) & 0xFF), expected, 1) << "column " << ox;
    }
}

TEST_F(ScaleDown, FailuresReportTheirCodes)
{
    struct Case {
        const char* name;
        int bits;
        double factor;
        bool fixed; // DibScaleDown2
        kv::memory::Operation fail;
        // With 0 no failure is armed, so the operation named in those rows has no effect.
        unsigned failCount;
        int code;
    } const cases[] = {
        {"factor 0", 24, 0.0, false, kv::memory::Operation::Lock, 0, 1004},
        {"factor above 1", 24, 1.5, false, kv::memory::Operation::Lock, 0, 1004},
        {"no fixed ratio", 24, 0.3, true, kv::memory::Operation::Lock, 0, 1004},
        {"16-bit page", 16, 0.6, false, kv::memory::Operation::Lock, 0, 1006},
        {"32-bit page, fixed ratio", 32, 0.5, true, kv::memory::Operation::Lock, 0, 1006},
        {"source not lockable", 24, 0.6, false, kv::memory::Operation::Lock, 1, 1508},
        {"no memory", 24, 0.6, false, kv::memory::Operation::Allocate, 1, 1507},
        {"no memory, fixed ratio", 1, 0.5, true, kv::memory::Operation::Allocate, 1, 1507},
    };
    for (const Case& c : cases) {
        Dib src(8, 8, c.bits);
        const std::size_t before = newBlocks();
        lastError = 0;
        HGLOBAL out = 0xBAD;
        // Armed after the source is built, since building a Dib allocates and locks too.
        kv::memory::failNext(c.fail, c.failCount);
        const int rc = c.fixed ? DibScaleDown2(src.handle(), c.factor, &out) : DibScaleDown(src.handle(), c.factor, &out);
        // Disarms what the call did not use up; otherwise a failure left over would strike the
        // next case's source.
        kv::memory::failNext(c.fail, 0);
        EXPECT_EQ(rc, 0) << c.name;
        // A failed call must replace the 0xBAD put in beforehand with 0, so that a caller never
        // frees or reads a handle that was not made.
        EXPECT_EQ(out, 0u) << c.name;
        EXPECT_EQ(lastError, c.code) << c.name;
        EXPECT_EQ(newBlocks(), before) << c.name << ": a block was left behind";
    }
}

} // namespace
