// DibReduction: thresholds, the dither matrices, error diffusion, the adaptive threshold, the
// sources it takes and refuses, and the 1-bit DIB it makes.

#include "imaging/service/dib/dib.h"
#include "imaging/service/dib/tests/dibtest.h"

#include <string>

namespace {

using namespace kv::imgdib;
using namespace kv::imgdib::testing;

// Checks how DibReduction turns 4-, 8- and 24-bit pages into black-and-white DIBs, and how it
// answers depths and parameters it does not take. The pixel tests follow one path: paint a source
// Dib, pass its handle to DibReduction, give the new handle to a second Dib, which frees it, and
// compare pixels by stored row. A set bit in the result is black, so counting set bits measures
// darkness. Refusals are read from lastError, which the fixture's reporter fills and which a test
// must clear itself between calls.
class Reduction : public DibTest {};

// Grey 129 has luminance 127 and grey 130 luminance 128 ((g * 19595 >> 16) + (g * 38469 >> 16) +
// (g * 7471 >> 16)); black is below the threshold.
TEST_F(Reduction, ThresholdOutsideOneTo255Means128)
{
    // Thresholds 0, 300 and -5 must split greys 129 and 130 just as an explicit 128 does. The
    // comparison is strict: grey 2 has luminance 0 + 1 + 0 = 1, because each product is cut to an
    // integer on its own, and 1 is not below threshold 1, so it comes out white, while grey 0
    // comes out black.
    struct Case {
        int threshold, grey;
        bool black;
    } const cases[] = {
        {0, 129, true}, {0, 130, false}, {300, 129, true}, {300, 130, false}, {-5, 130, false},
        {128, 129, true}, {128, 130, false}, {255, 250, true}, {1, 0, true}, {1, 2, false}, {200, 130, true},
    };
    for (const Case& c : cases) {
        Dib src(3, 2, 24);
        src.fill(grey(c.grey));
        HGLOBAL out = 0;
        ASSERT_EQ(DibReduction(src.handle(), &out, kFixedThreshold, c.threshold, 0), 1);
        const Dib result(out);
        EXPECT_EQ(result.get(1, 1), c.black ? 1u : 0u) << "threshold " << c.threshold << ", grey " << c.grey;
    }
}

TEST_F(Reduction, TheNewDibIsOneBitWhiteThenBlack)
{
    // Unequal resolutions make swapped axes show. No pixel is painted: GHND zeroes the block, so
    // the whole page is index 0, which is black in the default grey ramp.
    Dib src(13, 5, 8, {}, 200, 100);
    HGLOBAL out = 0;
    ASSERT_EQ(DibReduction(src.handle(), &out, kOrderedDither, 128, 2), 1);
    const Dib result(out);
    const BITMAPINFOHEADER& h = result.header();
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 13);
    EXPECT_EQ(h.biHeight, 5);
    EXPECT_EQ(h.biBitCount, 1);
    EXPECT_EQ(h.biCompression, BI_RGB);
    EXPECT_EQ(h.biSizeImage, 0u);
    // Zero means the full table for the depth, two entries at 1 bit, so entries 0 and 1 read below
    // must both be there.
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biClrImportant, 0u);
    EXPECT_EQ(h.biXPelsPerMeter, src.header().biXPelsPerMeter);
    EXPECT_EQ(h.biYPelsPerMeter, src.header().biYPelsPerMeter);
    const RGBQUAD* p = result.view().palette;
    // 765 is 3 * 255, so entry 0 must be pure white.
    EXPECT_EQ(p[0].rgbRed + p[0].rgbGreen + p[0].rgbBlue, 765);
    EXPECT_EQ(p[1].rgbRed + p[1].rgbGreen + p[1].rgbBlue, 0);
    EXPECT_EQ(result.get(0, 0), 1u) << "a black source pixel is a set bit";
}

TEST_F(Reduction, AWhitePageStaysWhiteWithEveryMethod)
{
    // The method loop counts through the constants as integers, so it relies on them being
    // consecutive.
    for (const int bits : {4, 8, 24})
        for (int method = kFixedThreshold; method <= kAdaptiveThreshold; ++method)
            for (int matrix = 0; matrix < 4; ++matrix) {
                // 37 columns end inside a result byte: four bytes hold 32 pixels and the fifth
                // holds the last 5.
                Dib src(37, 19, bits);
                // White is the last index of the default ramp, 15 at 4 bits and 255 at 8.
                src.fill(bits == 24 ? grey(255) : (1u << bits) - 1);
                HGLOBAL out = 0;
                ASSERT_EQ(DibReduction(src.handle(), &out, method, 128, matrix), 1);
                const Dib result(out);
                int black = 0;
                for (int y = 0; y < 19; ++y)
                    for (int x = 0; x < 37; ++x)
                        black += int(result.get(x, y));
                EXPECT_EQ(black, 0) << bits << " bits, method " << method << ", matrix " << matrix;
            }
}

// Grey 101 has luminance 100: black where the matrix value is above 100.
TEST_F(Reduction, OrderedDitherFollowsTheMatrixByRowAndColumn)
{
    struct Case {
        // The first character of a pattern is matrix column 0. No pattern reads the same
        // backwards, so a matrix applied from right to left would fail.
        int matrix, row;
        const char* pattern;
    } const cases[] = {
        {0, 0, "##..####"}, // 220 160 40 20 104 244 188 204
        {0, 3, "##...###"}, // 116 176 56 72 72 232 148 132
        {0, 7, "##...###"}, // 116 176 56 72 88 232 148 132
        {1, 3, "####..##"}, // 236 244 204 108 44 64 132 228
        {2, 1, ".#####.."}, // 80 216 136 124 108 164 52 68
        {3, 7, "..######"}, // 48 64 136 232 240 252 212 112
    };
    for (const Case& c : cases) {
        Dib src(16, 8, 24);
        src.fill(grey(101));
        HGLOBAL out = 0;
        ASSERT_EQ(DibReduction(src.handle(), &out, kOrderedDither, 128, c.matrix), 1);
        const Dib result(out);
        std::string row;
        for (int x = 8; x < 16; ++x) // the matrix repeats every 8 columns
            row += result.get(x, c.row) ? '#' : '.';
        EXPECT_EQ(row, c.pattern) << "matrix " << c.matrix << ", row " << c.row;
    }
}

TEST_F(Reduction, ErrorDiffusionRepeatsAndKeepsTheTone)
{
    // A ramp from grey 0 in column 0 to grey 252 in column 63, the same in each row.
    Dib src(64, 64, 8);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            src.set(x, y, uint32_t(x * 4));
    std::vector<uint8_t> first;
    for (int run = 0; run < 2; ++run) {
        HGLOBAL out = 0;
        ASSERT_EQ(DibReduction(src.handle(), &out, kErrorDiffusion, 128, 0), 1);
        const Dib result(out);
        const auto v = result.view();
        // 64 one-bit pixels fill exactly 8 bytes, so rows have no padding and the byte comparison
        // covers pixels alone. A second run that picked up error left by the first would differ
        // here.
        const std::vector<uint8_t> bits(v.bits, v.bits + v.stride * 64);
        if (run == 0)
            first = bits;
        else
            EXPECT_EQ(bits, first) << "the same pixels on every run";
        // Each band of 8 columns comes out about as dark as its grey.
        for (int band = 0; band < 8; ++band) {
            int black = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = band * 8; x < band * 8 + 8; ++x)
                    black += int(result.get(x, y));
            // The mean grey of a band is band * 32 + 14, since its columns add 0, 4, ... 28. Band
            // 0 has mean 14, so about 0.945 of its 512 pixels should be black; the tolerance of
            // 0.1 is about 51 pixels.
            const double expectedBlack = 1.0 - (band * 32 + 14) / 255.0;
            EXPECT_NEAR(black / 512.0, expectedBlack, 0.1) << "band " << band;
        }
    }
}

// Strokes on a grey background: the carried threshold follows the background, so the background
// comes out white and the strokes black.
TEST_F(Reduction, AdaptiveThresholdSeparatesStrokesFromABackground)
{
    Dib src(64, 48, 24);
    src.fill(grey(200));
    for (int y = 10; y < 40; ++y)
        for (int x = 20; x < 24; ++x)
            src.set(x, y, grey(20));
    HGLOBAL out = 0;
    ASSERT_EQ(DibReduction(src.handle(), &out, kAdaptiveThreshold, 128, 0), 1);
    const Dib result(out);
    int strokeBlack = 0, backgroundBlack = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool stroke = y >= 10 && y < 40 && x >= 20 && x < 24;
            (stroke ? strokeBlack : backgroundBlack) += int(result.get(x, y));
        }
    // The stroke covers 30 rows by 4 columns, so 120 black pixels with none outside means its
    // edges may neither shrink nor spread.
    EXPECT_EQ(strokeBlack, 30 * 4);
    EXPECT_EQ(backgroundBlack, 0);
}

// Two pixels per byte, high nibble first, each a full index into the colour table.
TEST_F(Reduction, FourBitPagesAreReadByNibble)
{
    // Just index 9 is black, so a nibble that lost its top bit would be read as index 1 and come
    // out white.
    std::vector<RGBQUAD> palette(16, {255, 255, 255, 0});
    palette[9] = {0, 0, 0, 0};
    Dib src(5, 1, 4, palette);
    // Packed, the row is 0x90 0x09 0x90. Swapped nibbles would move the black pixels, and the odd
    // width leaves the last byte half used.
    const uint32_t indexes[5] = {9, 0, 0, 9, 9};
    for (int x = 0; x < 5; ++x)
        src.set(x, 0, indexes[x]);
    HGLOBAL out = 0;
    ASSERT_EQ(DibReduction(src.handle(), &out, kFixedThreshold, 128, 0), 1);
    const Dib result(out);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(result.get(x, 0), indexes[x] == 9 ? 1u : 0u) << x;
}

TEST_F(Reduction, SourcesAndParameters)
{
    struct Case {
        const char* name;
        int bits, method, matrix;
        int rc, code;
        bool newDib;
    } const cases[] = {
        {"1-bit: nothing to do", 1, kFixedThreshold, 0, 1, 0, false},
        {"16-bit refused", 16, kFixedThreshold, 0, 0, 1006, false},
        {"32-bit refused", 32, kErrorDiffusion, 0, 0, 1006, false},
        {"method 0", 24, 0, 0, 0, 1004, false},
        {"method 5", 24, 5, 0, 0, 1004, false},
        {"dither matrix 4", 24, kOrderedDither, 4, 0, 1004, false},
        {"matrix unused by the threshold", 24, kFixedThreshold, 9, 1, 0, true},
    };
    for (const Case& c : cases) {
        Dib src(8, 8, c.bits);
        lastError = 0;
        // A value that is no real handle shows whether the call writes the output. It must become
        // 0 on refusal and also for a 1-bit source, where the return value is 1 but no DIB is
        // made; a caller has to test the handle before using it.
        HGLOBAL out = 0xBAD;
        EXPECT_EQ(DibReduction(src.handle(), &out, c.method, 128, c.matrix), c.rc) << c.name;
        EXPECT_EQ(lastError, c.code) << c.name;
        EXPECT_EQ(out != 0, c.newDib) << c.name;
        if (out)
            GlobalFree(out);
    }
    Dib src(8, 8, 24);
    HGLOBAL out = 0;
    // Armed after the source exists, because the Dib constructor allocates and locks as well and
    // would take the failure itself. The two expected codes differ, so the second check cannot
    // pass on the code left by the first.
    kv::memory::failNext(kv::memory::Operation::Allocate);
    EXPECT_EQ(DibReduction(src.handle(), &out, kFixedThreshold, 128, 0), 0);
    EXPECT_EQ(lastError, 1507);
    kv::memory::failNext(kv::memory::Operation::Lock);
    EXPECT_EQ(DibReduction(src.handle(), &out, kFixedThreshold, 128, 0), 0);
    EXPECT_EQ(lastError, 1508);
}

} // namespace
