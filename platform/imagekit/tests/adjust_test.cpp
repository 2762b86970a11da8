// The kit's colour adjustments and effects against ImageMagick through the mapping adjust.h
// documents, and the colour reduction's palettes and dithers on a gradient.
#include "platform/imagekit/adjust.h"

#include "platform/imagekit/tests/kitfixtures.h"
#include "platform/memory/dib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace adjust_test {

namespace ik = kv::imagekit;

// A 24-bit picture: red rises to the right, green downwards, blue along the diagonal.
ik::PackedDib gradient(int32_t w, int32_t h)
{
    // Needs w and h of at least 2, since the ramps divide by w - 1 and h - 1.
    ik::PackedDib dib = *ik::createBitmap(w, h, 24, {});
    auto v = *kv::dib::view(std::span<uint8_t>(dib));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = v.row(y) + size_t(x) * 3;
            // Runs from 0 in the first column to exactly 255 in the last: with w = 96, x = 48
            // gives 128 and x = 95 gives 255.
            p[2] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            // x + y reaches w + h - 2 in the far corner, so blue ends at 255 there too.
            p[0] = uint8_t((x + y) * 255 / (w + h - 2));
        }
    return dib;
}

// Mean absolute difference of the 8 x 8 block means of two pictures of the same size, in levels.
double blockError(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    // Comparing block means instead of pixels lets the noise of a dither average out, leaving the
    // shift in local colour. Positions come from the first picture alone, so the second must be at
    // least as large.
    auto va = *kv::dib::view(a);
    EXPECT_TRUE(kv::dib::view(b).has_value());
    double total = 0;
    int blocks = 0;
    // Only whole blocks count; a strip of fewer than 8 pixels at the right or bottom is left out.
    // At least one whole block is needed, or the final division has nothing to divide by.
    for (int32_t by = 0; by + 8 <= va.height; by += 8)
        for (int32_t bx = 0; bx + 8 <= va.width; bx += 8) {
            for (int c = 0; c < 3; ++c) {
                double sa = 0, sb = 0;
                for (int32_t y = by; y < by + 8; ++y)
                    for (int32_t x = bx; x < bx + 8; ++x) {
                        sa += (kittest::pixelRgb(a, x, y) >> (8 * c)) & 0xFF;
                        sb += (kittest::pixelRgb(b, x, y) >> (8 * c)) & 0xFF;
                    }
                // 64 pixels to a block: sums that differ by 640 mean 10 levels.
                total += std::abs(sa - sb) / 64;
            }
            ++blocks;
        }
    // Each block added three channel differences, hence the factor 3.
    return total / (blocks * 3);
}

// Shares one source picture and a temporary folder; googletest builds a new fixture for each test,
// so files do not pass from one test to another.
class AdjustTest : public ::testing::Test {
protected:
    kittest::TempDir dir;
    const ik::PackedDib source = kittest::sampleDib(64, 48, 24);
    // PSNR between the kit's result and `convert source <args>`.
    double againstMagick(const ik::PackedDib& result, const std::vector<std::string>& args)
    {
        // Both sides are compared as PPM files. The names are fixed, so each call overwrites the
        // files of the one before.
        kittest::writePpm(source, dir / "in.ppm");
        kittest::writePpm(result, dir / "kit.ppm");
        // The order matters to ImageMagick: input first, then the operators, then the output.
        std::vector<std::string> all{(dir / "in.ppm").string()};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back((dir / "magick.ppm").string());
        EXPECT_TRUE(kittest::magick(all));
        return kittest::psnr(dir / "kit.ppm", dir / "magick.ppm");
    }
};

TEST_F(AdjustTest, PerPixelAdjustmentsEqualImageMagick)
{
    // Pairs a kit call with the ImageMagick arguments that should match it. Brightness and
    // contrast are in thousandths against percent (300 is 30), gamma in hundredths (180 is 1.8).
    // Sharpen 600 gives each neighbour -0.6 * 2 / 9 = -0.133333, and blur -900 gives 0.9 / 9 =
    // 0.1; the centre brings either sum to 1, so flat areas keep their level. Emboss weights are
    // the strength over 250 and cancel out, so the 50% bias turns flat areas mid grey.
    struct Case {
        const char* what;
        // Held as a function so that the kit call runs inside the loop, under the trace that names
        // its case.
        std::function<kv::Expected<ik::PackedDib>()> run;
        std::vector<std::string> magick;
    } cases[] = {
        {"brighter", [&] { return ik::adjustLevels(source, 300, 0, 100); }, {"-brightness-contrast", "30x0"}},
        {"darker, more contrast", [&] { return ik::adjustLevels(source, -200, 450, 100); },
         {"-brightness-contrast", "-20x45"}},
        {"less contrast", [&] { return ik::adjustLevels(source, 0, -700, 100); }, {"-brightness-contrast", "0x-70"}},
        {"gamma 1.8", [&] { return ik::adjustLevels(source, 0, 0, 180); }, {"-gamma", "1.8"}},
        {"all three", [&] { return ik::adjustLevels(source, 100, 200, 60); },
         {"-brightness-contrast", "10x20", "-gamma", "0.6"}},
        {"posterize 4", [&] { return ik::posterize(source, 4); }, {"+dither", "-posterize", "4"}},
        {"posterize 66", [&] { return ik::posterize(source, 66); }, {"+dither", "-posterize", "66"}},
        {"sharpen", [&] { return ik::sharpen(source, 600); },
         {"-morphology", "Convolve", "3x3: -0.133333,-0.133333,-0.133333 -0.133333,2.066667,-0.133333 "
                                    "-0.133333,-0.133333,-0.133333"}},
        {"blur", [&] { return ik::sharpen(source, -900); },
         {"-morphology", "Convolve", "3x3: 0.1,0.1,0.1 0.1,0.2,0.1 0.1,0.1,0.1"}},
        {"emboss east", [&] { return ik::emboss(source, 2, 500); },
         {"-define", "convolve:bias=50%", "-morphology", "Correlate", "3x3: 0,0,0 -2,0,2 0,0,0"}},
        {"emboss north-west", [&] { return ik::emboss(source, 7, 250); },
         {"-define", "convolve:bias=50%", "-morphology", "Correlate", "3x3: 1,0,0 0,0,0 0,0,-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = c.run();
        // Fatal, because the result is dereferenced on the next line.
        ASSERT_TRUE(result.has_value());
        // With a peak of 255, 38 dB is a root mean square difference of about 3.2 levels: room for
        // rounding, but not for a different formula.
        EXPECT_GT(againstMagick(*result, c.magick), 38.0);
    }
}

TEST_F(AdjustTest, PalettePicturesChangeTheirTableAndKeepTheirDepth)
{
    const ik::PackedDib grey = kittest::sampleDib(40, 30, 8, true);
    auto brighter = ik::adjustLevels(grey, 500, 0, 100);
    ASSERT_TRUE(brighter.has_value());
    auto in = *kv::dib::view(std::span<const uint8_t>(grey)), out = *kv::dib::view(std::span<const uint8_t>(*brighter));
    EXPECT_EQ(out.bitCount, 8u);
    // Compares the stored rows, padding included: the indices must be identical, so the
    // brightening can only be in the colour table.
    EXPECT_EQ(std::vector<uint8_t>(in.bits, in.bits + in.stride * size_t(in.height)),
              std::vector<uint8_t>(out.bits, out.bits + out.stride * size_t(out.height)));
    EXPECT_GT(out.palette[0].rgbRed, in.palette[0].rgbRed);
    // Embossing depends on neighbouring pixels, so a new table alone cannot express it; the result
    // must still come back at 8 bits.
    auto embossed = ik::emboss(grey, 0, 400);
    ASSERT_TRUE(embossed.has_value());
    EXPECT_EQ(kv::dib::view(std::span<const uint8_t>(*embossed))->bitCount, 8u);

    // Out-of-range arguments and 1-bit pictures are refused.
    const ik::PackedDib mono = kittest::sampleDib(16, 16, 1);
    EXPECT_FALSE(ik::adjustLevels(mono, 10, 0, 100).has_value());
    EXPECT_FALSE(ik::sharpen(source, 1001).has_value());
    EXPECT_FALSE(ik::posterize(source, 1).has_value());
    EXPECT_FALSE(ik::mosaic(source, 67).has_value());
    // Direction 7 is accepted in the test above; 8 is refused.
    EXPECT_FALSE(ik::emboss(source, 8, 10).has_value());
}

TEST_F(AdjustTest, MosaicSquaresTakeTheirMeanColour)
{
    // 7 divides neither side of the 64 x 48 source, so the last column of squares is 1 pixel wide
    // and the last row 6 high, and the cut-off squares are tested too.
    const int n = 7;
    auto result = ik::mosaic(source, n);
    ASSERT_TRUE(result.has_value());
    auto v = *kv::dib::view(std::span<const uint8_t>(*result));
    for (int32_t by = 0; by < v.height; by += n)
        for (int32_t bx = 0; bx < v.width; bx += n) {
            // The mean of a cut-off square is taken over the pixels it really has.
            const int32_t ex = std::min(bx + n, v.width), ey = std::min(by + n, v.height);
            double mean[3] = {};
            for (int32_t y = by; y < ey; ++y)
                for (int32_t x = bx; x < ex; ++x)
                    for (int c = 0; c < 3; ++c)
                        mean[c] += (kittest::pixelRgb(source, x, y) >> (8 * c)) & 0xFF;
            const uint32_t first = kittest::pixelRgb(*result, bx, by);
            // Rounding to nearest is off by at most 0.5; a mean that was merely truncated could
            // miss by almost 1 and fail.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR((first >> (8 * c)) & 0xFF, mean[c] / ((ex - bx) * (ey - by)), 0.51);
            for (int32_t y = by; y < ey; ++y)
                for (int32_t x = bx; x < ex; ++x)
                    ASSERT_EQ(kittest::pixelRgb(*result, x, y), first) << x << "," << y;
        }
}

TEST_F(AdjustTest, ReducingToSixteenFixedColoursDithersWithinABoundedError)
{
    // Both sides are multiples of 8, so blockError covers the whole picture.
    const ik::PackedDib grad = gradient(96, 64);
    const std::vector<RGBQUAD> table = ik::fixedPalette(4);
    std::set<uint32_t> allowed;
    // Packed as 0xRRGGBB, the form pixelRgb returns, so pixels can be looked up directly.
    for (const RGBQUAD& q : table)
        allowed.insert(uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue);

    // ImageMagick's Floyd-Steinberg onto the same table gives the bound.
    kittest::writePpm(grad, dir / "grad.ppm");
    // A text PPM of 16 x 1 pixels, one for each table entry, which is how -remap takes its
    // palette.
    std::string palette = "P3\n16 1\n255\n";
    for (const RGBQUAD& q : table)
        palette += std::to_string(q.rgbRed) + " " + std::to_string(q.rgbGreen) + " " + std::to_string(q.rgbBlue) + "\n";
    kittest::writeFile(dir / "table.ppm", std::span(reinterpret_cast<const uint8_t*>(palette.data()), palette.size()));
    ASSERT_TRUE(kittest::magick({(dir / "grad.ppm").string(), "-dither", "FloydSteinberg", "-remap",
                                 (dir / "table.ppm").string(), (dir / "magick.bmp").string()}));
    const std::vector<uint8_t> magickBmp = kittest::readFile(dir / "magick.bmp");
    // Guards the subspan below, which must not start beyond the end of the data.
    ASSERT_GT(magickBmp.size(), 14u);
    // Skipping the 14-byte file header leaves the packed DIB that blockError expects.
    const double magickError = blockError(grad, std::span(magickBmp).subspan(14));

    auto plain = ik::reduceColours(grad, 4, ik::PaletteKind::Fixed, ik::Dither::None);
    ASSERT_TRUE(plain.has_value());
    const double undithered = blockError(grad, *plain);
    for (int d = 0; d <= 7; ++d) {
        SCOPED_TRACE(d);
        std::vector<int> progress;
        auto r = ik::reduceColours(grad, 4, ik::PaletteKind::Fixed, ik::Dither(d), 0, {},
                                   [&](int p) { progress.push_back(p); });
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(kv::dib::view(std::span<const uint8_t>(*r))->bitCount, 4u);
        // The last report has to be 100, whatever steps came before it.
        EXPECT_EQ(progress.back(), 100);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 96; ++x)
                ASSERT_TRUE(allowed.count(kittest::pixelRgb(*r, x, y))) << x << "," << y;
        // Mode 0 gets the depth, progress and palette checks but is not held to the dither bounds.
        if (d == 0)
            continue;
        const double error = blockError(grad, *r);
        EXPECT_LT(error, undithered) << "a dither keeps the local colour better than none";
        // The error-diffusion kernels come close to ImageMagick's own; the ordered dither's
        // threshold pattern keeps a coarser grain.
        if (ik::Dither(d) != ik::Dither::Ordered) {
            // Allows 6 levels of mean block error beyond ImageMagick's own result.
            EXPECT_LT(error, magickError + 6.0);
        }
    }
}

TEST_F(AdjustTest, OptimisedAndUserPalettesAndTheColourCount)
{
    const ik::PackedDib grad = gradient(64, 64);
    // Asks for 200 colours although 8 bits could index 256, so the count check below proves that
    // the limit is applied.
    auto optimised = ik::reduceColours(grad, 8, ik::PaletteKind::Optimised, ik::Dither::None, 200);
    ASSERT_TRUE(optimised.has_value());
    EXPECT_LE(*ik::colourCount(*optimised), 200u);
    kittest::writePpm(grad, dir / "a.ppm");
    kittest::writePpm(*optimised, dir / "b.ppm");
    EXPECT_GT(kittest::psnr(dir / "a.ppm", dir / "b.ppm"), 30.0) << "200 colours fitted to the picture";
    auto fixedOnly = ik::reduceColours(grad, 8, ik::PaletteKind::Fixed, ik::Dither::None);
    kittest::writePpm(*fixedOnly, dir / "c.ppm");
    // The fitted palette must also beat the fixed one on the same gradient, not just pass an
    // absolute bound.
    EXPECT_GT(kittest::psnr(dir / "a.ppm", dir / "b.ppm"), kittest::psnr(dir / "a.ppm", dir / "c.ppm"));

    const RGBQUAD two[2] = {{0, 0, 255, 0}, {255, 0, 0, 0}}; // red, blue
    auto user = ik::reduceColours(grad, 1, ik::PaletteKind::User, ik::Dither::None, 0, two);
    ASSERT_TRUE(user.has_value());
    // The top right pixel is (255, 0, 127): its squared distance is 16129 to red and 81409 to
    // blue, so it must become red.
    EXPECT_EQ(kittest::pixelRgb(*user, 63, 0), 0xFF0000u);
    // A user palette without any entries is refused.
    EXPECT_FALSE(ik::reduceColours(grad, 1, ik::PaletteKind::User, ik::Dither::None).has_value());
    EXPECT_EQ(*ik::colourCount(kittest::sampleDib(16, 16, 1)), 2u);
}

} // namespace adjust_test
