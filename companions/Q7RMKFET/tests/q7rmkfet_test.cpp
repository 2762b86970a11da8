/*
 * Checks the picture feature extractor and its similarity measure on bitmaps made in memory, so no
 * image files are needed. Pictures are drawn from functions of relative coordinates, packed into a
 * Dib and passed through features, whose records go to similar or are compared byte by byte.
 * Output structures are filled with 0x55 before most calls, so that fields the extractor must
 * clear are seen to be written. The remaining tests pin exact topic values for solid colours and
 * the refusal of unusable arguments.
 */
#include "companions/Q7RMKFET/q7rmkfet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace q7rmkfet_test {

namespace {

// The defaults describe a 24-bit bitmap; the palette stays empty unless the depth is indexed.
struct Dib {
    int w = 0, h = 0, bpp = 24, stride = 0;
    std::vector<uint8_t> bits;
    std::vector<KV_RGBQUAD> palette;
};

struct Colour {
    uint8_t r, g, b;
};

// A 24-bit bottom-up DIB drawn from a function of the picture's relative coordinates (0..1,
// top-left origin), so one picture can be made at any size.
Dib draw(int w, int h, const std::function<Colour(double, double)>& f)
{
    Dib d;
    d.w = w;
    d.h = h;
    // Rows are padded to whole 32-bit words: 13 pixels need 39 bytes and get (312 + 31) / 32 * 4 =
    // 40.
    d.stride = (w * 24 + 31) / 32 * 4;
    d.bits.assign(static_cast<size_t>(d.stride) * h, 0xEE);  // padding bytes are never read
    for (int y = 0; y < h; ++y) {
        // The last row in memory is the top of the picture, so y = 0 goes to row h - 1.
        uint8_t* row = d.bits.data() + static_cast<size_t>(h - 1 - y) * d.stride;
        for (int x = 0; x < w; ++x) {
            // Sampling at pixel centres keeps the shapes in the same relative place at every size.
            const Colour c = f((x + 0.5) / w, (y + 0.5) / h);
            row[x * 3] = c.b;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.r;
        }
    }
    return d;
}

Colour scene(double u, double v)
{
    // The first match wins, so the disc and the block cover the dark band where they cross it. The
    // limit 0.04 is the square of the radius 0.2.
    if ((u - 0.3) * (u - 0.3) + (v - 0.35) * (v - 0.35) < 0.04) return {220, 30, 40};  // red disc
    if (u > 0.55 && u < 0.9 && v > 0.5 && v < 0.85) return {30, 60, 200};                // blue block
    if (std::fabs(u - v) < 0.05) return {20, 20, 20};                                      // dark band
    // Both gradients stay within a byte: red runs from 120 to 220 and green from 180 down to 120.
    return {static_cast<uint8_t>(120 + 100 * u), static_cast<uint8_t>(180 - 60 * v), 150};  // sky
}

Colour other(double u, double v)
{
    // Six by six squares: u = 0.5 and v = 0.1 give 3 + 0, which is odd and so yellow.
    const bool check = (static_cast<int>(u * 6) + static_cast<int>(v * 6)) % 2;
    return check ? Colour{240, 230, 20} : Colour{10, 120, 30};
}

// Fails the calling test if extraction does not return 0, and passes a null palette when the Dib
// has none.
ISFTR features(const Dib& d, ISTOPIC* topic = nullptr)
{
    ISFTR f;
    std::memset(&f, 0x55, sizeof f);
    EXPECT_EQ(gazou_tokutyou_tyuusyutu(d.bits.data(), d.w, d.h, d.stride, d.bpp, d.palette.empty() ? nullptr : d.palette.data(),
                                       static_cast<int>(d.palette.size()), &f, topic),
              0);
    return f;
}

double similar(const ISFTR& a, const ISFTR& b) { return gazou_ruijido(&a, sizeof a, &b, sizeof b); }

TEST(FeatureExtractor, SimilarityOfPictures)
{
    const ISFTR at240 = features(draw(240, 180, scene));
    const ISFTR at160 = features(draw(160, 120, scene));
    const ISFTR again = features(draw(240, 180, scene));
    const ISFTR inverted = features(draw(240, 180, [](double u, double v) {
        const Colour c = scene(u, v);
        return Colour{static_cast<uint8_t>(255 - c.r), static_cast<uint8_t>(255 - c.g), static_cast<uint8_t>(255 - c.b)};
    }));
    const ISFTR unrelated = features(draw(240, 180, other));
    const ISFTR mirrored = features(draw(240, 180, [](double u, double v) { return scene(1 - u, v); }));

    EXPECT_EQ(std::memcmp(&at240, &again, sizeof at240), 0) << "bit-deterministic";
    // Each pair has a range instead of one value, except the identical pair, which must score
    // exactly 1.
    struct Case {
        const char* name;
        const ISFTR& a;
        const ISFTR& b;
        double low, high;
    } const cases[] = {
        {"identical", at240, again, 1.0, 1.0},
        {"240 against 160 pixels", at240, at160, 0.9, 1.0},
        {"inverted", at240, inverted, 0.0, 0.4},
        {"unrelated", at240, unrelated, 0.0, 0.4},
        {"mirrored: same colours, other layout", at240, mirrored, 0.4, 0.85},
    };
    for (const Case& c : cases) {
        const double s = similar(c.a, c.b);
        EXPECT_GE(s, c.low) << c.name;
        EXPECT_LE(s, c.high) << c.name;
        // Exact equality is meant: swapping the arguments may not change even the last bit.
        EXPECT_EQ(s, similar(c.b, c.a)) << c.name << ": symmetric";
    }
    uint32_t first = 0;
    std::memcpy(&first, at240.bytes, 4);
    EXPECT_EQ(first, kIsftrMagic) << "the first word is never 0";
    // These 112 bytes held 0x55 before the call, so zeros here were written by the extractor.
    EXPECT_TRUE(std::all_of(at240.bytes + 424, at240.bytes + 536, [](uint8_t b) { return b == 0; }));
}

TEST(FeatureExtractor, SimilarityChecksItsInputs)
{
    const ISFTR a = features(draw(16, 16, scene));
    // The size is right but the first word is 0 and not kIsftrMagic, so the content has to be
    // checked too.
    ISFTR zero{};
    EXPECT_EQ(gazou_ruijido(&a, 535, &a, 536), -1.0);
    EXPECT_EQ(gazou_ruijido(&a, 536, &a, 1), -1.0) << "the one-byte placeholder of a row without features";
    EXPECT_EQ(gazou_ruijido(&a, 536, &zero, 536), -1.0);
    EXPECT_EQ(gazou_ruijido(nullptr, 536, &a, 536), -1.0);
}

// One solid colour through every bit depth: the palette decides, and the record is pinned.
TEST(FeatureExtractor, SolidColoursPinTheTopic)
{
    struct Case {
        const char* name;
        Colour c;
        uint8_t colour3;
    } const cases[] = {
        {"red", {255, 0, 0}, 100},
        {"white", {255, 255, 255}, 100},
        {"black", {0, 0, 0}, 100},
        {"grey", {128, 128, 128}, 100},
    };
    for (const Case& c : cases) {
        // Integer division drops the fraction: red gives 299 * 255 / 1000 = 76, so the expected
        // brightness is 76 / 255.
        const int l = (299 * c.c.r + 587 * c.c.g + 114 * c.c.b) / 1000;
        for (int bpp : {1, 4, 8, 24}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(bpp) + " bits");
            Dib d;
            d.w = 13;
            d.h = 7;
            d.bpp = bpp;
            // For 13 pixels this gives 4, 8 and 16 bytes at 1, 4 and 8 bits.
            d.stride = (d.w * bpp + 31) / 32 * 4;
            if (bpp == 24) {
                // Replaces the whole Dib, including the stride set above.
                d = draw(13, 7, [&](double, double) { return c.c; });
            } else {
                // Index 1 everywhere; entry 0 is a decoy that must not be read.
                d.palette.assign(1u << bpp, KV_RGBQUAD{7, 7, 7, 0});
                // Palette entries are stored blue, green, red.
                d.palette[1] = KV_RGBQUAD{c.c.b, c.c.g, c.c.r, 0};
                d.bits.assign(static_cast<size_t>(d.stride) * d.h, 0);
                for (int y = 0; y < d.h; ++y)
                    for (int x = 0; x < d.w; ++x) {
                        uint8_t* row = d.bits.data() + static_cast<size_t>(y) * d.stride;
                        if (bpp == 8) row[x] = 1;
                        // An even x takes the high half of the byte, an odd x the low half.
                        if (bpp == 4) row[x / 2] |= (x & 1) ? 0x01 : 0x10;
                        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
                        if (bpp == 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
                    }
            }
            ISTOPIC t;
            std::memset(&t, 0x55, sizeof t);
            features(d, &t);
            EXPECT_EQ(t.colour[0], c.c.r);
            EXPECT_EQ(t.colour[1], c.c.g);
            EXPECT_EQ(t.colour[2], c.c.b);
            EXPECT_EQ(t.colour[3], c.colour3);
            EXPECT_EQ(t.unused[0] | t.unused[1] | t.unused[2] | t.unused[3], 0);
            // Exact comparison works only while the extractor uses the same integer brightness and
            // division.
            EXPECT_EQ(t.brightness, l / 255.0);
            EXPECT_EQ(t.spectrumX, (c.c.b - l) / 255.0);
            // For red this is (255 - 76) / 255, and the blue counterpart above is -76 / 255.
            EXPECT_EQ(t.spectrumY, (c.c.r - l) / 255.0);
        }
    }
}

TEST(FeatureExtractor, RefusesBitmapsItCannotRead)
{
    uint8_t px[64] = {};
    KV_RGBQUAD pal[2] = {};
    ISFTR f;
    // Each row breaks one condition and keeps the rest valid. In the stride row, 4 pixels need 12
    // bytes but only 8 are given.
    struct Case {
        const char* name;
        const uint8_t* bits;
        int w, h, stride, bpp;
        const KV_RGBQUAD* pal;
        int colours;
    } const cases[] = {
        {"no pixels", nullptr, 2, 2, 8, 24, nullptr, 0},
        {"zero width", px, 0, 2, 8, 24, nullptr, 0},
        {"zero height", px, 2, 0, 8, 24, nullptr, 0},
        {"16 bits", px, 2, 2, 8, 16, nullptr, 0},
        {"stride shorter than a row", px, 4, 2, 8, 24, nullptr, 0},
        {"indexed without palette", px, 2, 2, 4, 1, nullptr, 0},
        {"indexed with no colours", px, 2, 2, 4, 1, pal, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gazou_tokutyou_tyuusyutu(c.bits, c.w, c.h, c.stride, c.bpp, c.pal, c.colours, &f, nullptr), -1) << c.name;
    // A top-down bitmap (negative height) is the same picture as its bottom-up form.
    Dib up = draw(9, 6, scene);
    Dib down = up;
    // Reverses the row order, copying whole strides so that the padding goes along.
    for (int y = 0; y < up.h; ++y)
        std::memcpy(down.bits.data() + static_cast<size_t>(y) * up.stride, up.bits.data() + static_cast<size_t>(up.h - 1 - y) * up.stride, up.stride);
    ISFTR a = features(up), b;
    // The height of -6 tells the extractor that the first row in memory is the top one.
    ASSERT_EQ(gazou_tokutyou_tyuusyutu(down.bits.data(), 9, -6, down.stride, 24, nullptr, 0, &b, nullptr), 0);
    // b was not initialised, so equality also requires every byte of the record to be written.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

} // namespace

} // namespace q7rmkfet_test
