/*
 * Exercises the feature extractor and the similarity measure on bitmaps built in memory. Pictures
 * come from functions of relative coordinates, from a seeded noise generator or from hand-set
 * palette indexes; each goes through gazou_tokutyou_tyuusyutu, and the resulting records are
 * compared byte for byte or scored with gazou_ruijido. The nested namespace holds a slow extractor
 * whose arithmetic must stay as it is, since its output defines the expected bytes. Output buffers
 * are often prefilled with junk, so a byte the extractor forgets to write shows up as a
 * difference.
 */
#include "filing/Q7RMKFET/q7rmkfet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace q7rmkfet_test {

namespace {

// The rows are bottom-up, since h is passed on as a positive height. An empty palette is handed
// over as null, which only the 24-bit depth accepts.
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
    // Rows are padded to a multiple of 4 bytes: 13 pixels are 312 bits, (312 + 31) / 32 = 10
    // words, so 40 bytes of which 39 carry pixels.
    d.stride = (w * 24 + 31) / 32 * 4;
    d.bits.assign(static_cast<size_t>(d.stride) * h, 0xEE);  // padding bytes are never read
    for (int y = 0; y < h; ++y) {
        // y counts from the top while the first row in memory is the lowest of the picture, so y =
        // 0 lands in the last row.
        uint8_t* row = d.bits.data() + static_cast<size_t>(h - 1 - y) * d.stride;
        for (int x = 0; x < w; ++x) {
            // Sampling at pixel centres keeps both coordinates strictly between 0 and 1 and lets
            // two sizes of one picture sample it evenly.
            const Colour c = f((x + 0.5) / w, (y + 0.5) / h);
            // Pixels are stored blue, green, red.
            row[x * 3] = c.b;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.r;
        }
    }
    return d;
}

// The shapes are tested in order and the first match wins: (0.3, 0.3) lies on the diagonal band
// but inside the disc, so it is red. The background runs from 120 to 220 in red and from 180 down
// to 120 in green, so the casts never wrap.
Colour scene(double u, double v)
{
    if ((u - 0.3) * (u - 0.3) + (v - 0.35) * (v - 0.35) < 0.04) return {220, 30, 40};  // red disc
    if (u > 0.55 && u < 0.9 && v > 0.5 && v < 0.85) return {30, 60, 200};                // blue block
    if (std::fabs(u - v) < 0.05) return {20, 20, 20};                                      // dark band
    return {static_cast<uint8_t>(120 + 100 * u), static_cast<uint8_t>(180 - 60 * v), 150};  // sky
}

// A 6 by 6 checkerboard: (0.2, 0.1) falls in column 1, row 0, an odd sum, and is yellow. It shares
// neither colours nor layout with scene.
Colour other(double u, double v)
{
    const bool check = (static_cast<int>(u * 6) + static_cast<int>(v * 6)) % 2;
    return check ? Colour{240, 230, 20} : Colour{10, 120, 30};
}

// The extractor as it read a picture pixel by pixel before it worked a row at a time: the
// reference its records must equal byte for byte.
namespace before {

constexpr int kGrid = 8;        // layout grid
constexpr int kEdgeGrid = 4;    // edge profile grid
constexpr int kLumaBins = 32;

struct Rgb {
    int r, g, b;
};

// Rec. 601 luma in integers, 0..255.
int luma(const Rgb& c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; }

// Borrows the bits and the palette, which must outlive it. at() checks neither coordinates nor
// depth, so features validates its arguments before building one.
class Pixels {
public:
    Pixels(const uint8_t* bits, int w, int h, bool bottomUp, int stride, int bpp, const KV_RGBQUAD* pal, int colours)
        : m_bits(bits), m_w(w), m_h(h), m_bottomUp(bottomUp), m_stride(stride), m_bpp(bpp), m_pal(pal), m_colours(colours)
    {
    }

    // y counts from the top of the picture.
    Rgb at(int x, int y) const
    {
        // Both factors are widened before the product, which could exceed an int for a tall
        // picture with long rows.
        const uint8_t* row = m_bits + static_cast<size_t>(m_bottomUp ? m_h - 1 - y : y) * static_cast<size_t>(m_stride);
        int index = 0;
        switch (m_bpp) {
        case 24: return Rgb{row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
        case 8: index = row[x]; break;
        // The even pixel sits in the high nibble: x = 5 reads the low nibble of byte 2.
        case 4: index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F; break;
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
        case 1: index = (row[x / 8] >> (7 - (x & 7))) & 1; break;
        default: break;
        }
        if (index >= m_colours) return Rgb{0, 0, 0};  // an index outside the table reads as black
        const KV_RGBQUAD& q = m_pal[index];
        return Rgb{q.red, q.green, q.blue};
    }

private:
    const uint8_t* m_bits;
    int m_w, m_h;
    bool m_bottomUp;
    int m_stride, m_bpp;
    const KV_RGBQUAD* m_pal;
    int m_colours;
};

// The top two bits of each channel pick one of 64 cells: (220, 30, 40) gives 3 * 16 + 0 + 0 = 48.
int cubeCell(const Rgb& c) { return (c.r >> 6) * 16 + (c.g >> 6) * 4 + (c.b >> 6); }

// Low byte first, whatever the host's byte order; bits above the sixteenth are dropped.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Fractions of 65535 that always sum to 65535 (largest remainder, ties to the lower index), so
// a histogram compares with itself to exactly 1.
template <size_t N>
void normalise(const std::array<uint64_t, N>& counts, uint64_t total, uint8_t* out)
{
    // Needs a non-zero total equal to the sum of the counts. Counts {1, 1} of 2 give 32767 each
    // with a remainder of 1; the one missing unit goes to index 0, so the result is {32768,
    // 32767}.
    std::array<uint64_t, N> share{};
    std::array<uint64_t, N> rest{};
    uint64_t given = 0;
    for (size_t i = 0; i < N; ++i) {
        share[i] = counts[i] * 65535 / total;
        rest[i] = counts[i] * 65535 % total;
        given += share[i];
    }
    // The units lost by rounding down number no more than the bins with a remainder, so an empty
    // bin never receives one.
    while (given < 65535) {
        size_t best = 0;
        for (size_t i = 1; i < N; ++i)
            if (rest[i] > rest[best]) best = i;
        ++share[best];
        // Takes the bin out of the running, so that it gains at most one unit.
        rest[best] = 0;
        ++given;
    }
    for (size_t i = 0; i < N; ++i) put16(out + 2 * i, static_cast<uint32_t>(share[i]));
}


// Returns 0, or -1 before anything is written. Either output may be null and is then skipped. A
// negative height means top-down rows.
int features(const uint8_t* bits, int32_t width, int32_t height, int32_t stride, int32_t bitCount,
             const KV_RGBQUAD* palette, int32_t colours, ISFTR* ftr, ISTOPIC* topic)
{
    // INT32_MIN is refused because std::abs below cannot represent its positive value. Width and
    // height are limited to 65535 since the record keeps each in 16 bits.
    if (!bits || width <= 0 || height == 0 || height == INT32_MIN || width > 65535) return -1;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return -1;
    // Bits rounded up to whole bytes: 13 pixels at 1 bit need 2. The 64-bit product cannot
    // overflow, and a negative stride fails the comparison that follows.
    const int64_t rowBytes = (static_cast<int64_t>(width) * bitCount + 7) / 8;
    if (stride < rowBytes) return -1;
    if (bitCount <= 8 && (!palette || colours <= 0)) return -1;
    const bool bottomUp = height > 0;
    const int h = std::abs(height);
    if (h > 65535) return -1;
    const int w = width;
    // A table longer than the depth can address is clipped, 300 entries at 8 bits to 256; a
    // shorter one keeps its size, so that indexes past its end read as black.
    const Pixels px(bits, w, h, bottomUp, stride, bitCount, palette,
                    bitCount <= 8 ? std::min(colours, 1 << bitCount) : 0);

    std::array<uint64_t, 64> cube{};
    std::array<std::array<uint64_t, 3>, 64> cubeSum{};
    std::array<uint64_t, kLumaBins> lumaHist{};
    std::array<std::array<uint64_t, 4>, kGrid * kGrid> cell{};   // r, g, b, count
    std::array<uint64_t, kEdgeGrid * kEdgeGrid> edgeH{}, edgeV{};
    std::array<uint64_t, kEdgeGrid * kEdgeGrid> rowsIn{}, colsIn{};
    // Signed, because blue or red minus luma is negative for many colours.
    int64_t sumLuma = 0, sumCb = 0, sumCr = 0;

    // Holds the luma of the row above; its initial zeros are never compared, as the vertical step
    // is skipped for y = 0.
    std::vector<int> prevRow(static_cast<size_t>(w), 0);
    for (int y = 0; y < h; ++y) {
        // Scales the row to both grids: row 100 of 180 falls in layout row 4 and edge row 2. A
        // picture with fewer than 8 rows or columns leaves some layout cells empty.
        const int gy = y * kGrid / h, ey = y * kEdgeGrid / h;
        int prev = 0;
        for (int x = 0; x < w; ++x) {
            const Rgb c = px.at(x, y);
            const int l = luma(c);
            const int k = cubeCell(c);
            ++cube[k];
            cubeSum[k][0] += c.r;
            cubeSum[k][1] += c.g;
            cubeSum[k][2] += c.b;
            // Each bin spans 8 luma levels: 200 * 32 / 256 = 25.
            ++lumaHist[l * kLumaBins / 256];
            auto& g = cell[gy * kGrid + x * kGrid / w];
            g[0] += c.r;
            g[1] += c.g;
            g[2] += c.b;
            ++g[3];
            sumLuma += l;
            sumCb += c.b - l;
            sumCr += c.r - l;
            const int e = ey * kEdgeGrid + x * kEdgeGrid / w;
            // A step between two cells counts for the cell of the right-hand pixel, and vertically
            // for that of the lower one.
            if (x > 0) edgeH[e] += static_cast<uint64_t>(std::abs(l - prev));
            if (y > 0) edgeV[e] += static_cast<uint64_t>(std::abs(l - prevRow[x]));
            prev = l;
            // Must follow the vertical step above, which still needs the old value.
            prevRow[x] = l;
        }
    }
    // Rows and columns that cross each edge cell, for the mean total variation.
    for (int y = 0; y < h; ++y)
        for (int ex = 0; ex < kEdgeGrid; ++ex) ++rowsIn[(y * kEdgeGrid / h) * kEdgeGrid + ex];
    // In a picture narrower than 4 pixels some cells get no column and stay 0, hence the divisor
    // of at least 1 further down.
    for (int x = 0; x < w; ++x)
        for (int ey = 0; ey < kEdgeGrid; ++ey) ++colsIn[ey * kEdgeGrid + x * kEdgeGrid / w];

    const uint64_t total = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (topic) {
        // Clears the unused bytes too, so that whole topics can be compared with memcmp.
        std::memset(topic, 0, sizeof(*topic));
        // The fullest colour cell, the lower index on a tie. At least one pixel exists, so the
        // winner's count is never 0 as a divisor.
        size_t best = 0;
        for (size_t i = 1; i < cube.size(); ++i)
            if (cube[i] > cube[best]) best = i;
        // The mean of the pixels in the winning cell, not the cell's centre, so a solid colour
        // comes back exactly.
        topic->colour[0] = static_cast<uint8_t>(cubeSum[best][0] / cube[best]);
        topic->colour[1] = static_cast<uint8_t>(cubeSum[best][1] / cube[best]);
        topic->colour[2] = static_cast<uint8_t>(cubeSum[best][2] / cube[best]);
        // Whole percent, rounded down: 2 pixels of 3 give 66.
        topic->colour[3] = static_cast<uint8_t>(cube[best] * 100 / total);
        topic->brightness = static_cast<double>(sumLuma) / static_cast<double>(total * 255);
        // Mean blue minus luma, then red minus luma, as fractions of 255. Pure red has luma 76, so
        // these are -76/255 and 179/255.
        topic->spectrumX = static_cast<double>(sumCb) / static_cast<double>(total * 255);
        topic->spectrumY = static_cast<double>(sumCr) / static_cast<double>(total * 255);
    }
    if (ftr) {
        uint8_t* p = ftr->bytes;
        // The layout is magic at 0, size at 4, colour histogram at 8, cell means at 136,
        // horizontal edges at 328, vertical edges at 344 and luma histogram at 360. It ends at
        // 424; the bytes after that stay 0.
        std::memset(p, 0, kIsftrSize);
        put16(p, kIsftrMagic & 0xFFFF);
        put16(p + 2, kIsftrMagic >> 16);
        put16(p + 4, static_cast<uint32_t>(w));
        put16(p + 6, static_cast<uint32_t>(h));
        normalise(cube, total, p + 8);
        for (int i = 0; i < kGrid * kGrid; ++i) {
            const auto& g = cell[i];
            // An empty cell divides its zero sums by 1 and is stored as black.
            const uint64_t n = std::max<uint64_t>(g[3], 1);
            for (int k = 0; k < 3; ++k) p[136 + i * 3 + k] = static_cast<uint8_t>(g[k] / n);
        }
        for (int i = 0; i < kEdgeGrid * kEdgeGrid; ++i) {
            // The sum of luma steps along one row of the cell: the same for a step edge at any
            // size. A full black-to-white-to-black stripe pattern saturates at 255.
            const uint64_t hv = edgeH[i] / std::max<uint64_t>(rowsIn[i], 1) / 4;
            const uint64_t vv = edgeV[i] / std::max<uint64_t>(colsIn[i], 1) / 4;
            // One black-to-white step per row gives 255 / 4 = 63, four give 255, and eight would
            // give 510 and are capped so the byte does not wrap.
            p[328 + i] = static_cast<uint8_t>(std::min<uint64_t>(hv, 255));
            p[344 + i] = static_cast<uint8_t>(std::min<uint64_t>(vv, 255));
        }
        normalise(lumaHist, total, p + 360);
    }
    return 0;
}

} // namespace before

// The junk prefill makes unwritten bytes visible to later comparisons. A refused bitmap fails the
// test through EXPECT_EQ but still returns the record.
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

TEST(FeatureExtractor, RecordsEqualThePixelByPixelResult)
{
    // Between them the cases cover top-down rows, a single pixel, heights below the grid size, and
    // palettes both shorter and longer than the depth can address.
    struct Case {
        int w, h, bpp, colours;  // h < 0: top-down rows
        int extraStride;         // bytes past each row
    } const cases[] = {
        {240, 180, 24, 0, 0},  {97, -61, 24, 0, 5}, {1, 1, 24, 0, 0},    {7, 300, 24, 0, 1},  {240, 180, 8, 256, 0},
        {53, 29, 8, 40, 3},    {37, -19, 4, 16, 0}, {37, 19, 4, 5, 2},   {160, 120, 1, 2, 0}, {13, 7, 1, 1, 4},
        {3, 1, 8, 300, 0},
    };
    uint32_t seed = 2024;
    const auto noise = [&] {
        // A linear congruential step whose unsigned wrap-around is well defined, so every run sees
        // the same bytes.
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " at " << c.bpp << " bits, " << c.colours
                                          << " colours");
        // Not rounded to 4 bytes, unlike draw: 97 pixels at 24 bits plus 5 give 296, while 7
        // pixels plus 1 give 22.
        const int stride = (c.w * c.bpp + 7) / 8 + c.extraStride;
        std::vector<uint8_t> bits(static_cast<size_t>(stride) * static_cast<size_t>(std::abs(c.h)));
        for (auto& b : bits) b = noise();
        // Runs of equal bytes among the noise, so that edges differ from cell to cell.
        for (size_t i = 0; i + 1 < bits.size(); i += 7) bits[i + 1] = bits[i];
        std::vector<KV_RGBQUAD> palette(static_cast<size_t>(c.colours));
        for (auto& q : palette) q = KV_RGBQUAD{noise(), noise(), noise(), 0};
        const KV_RGBQUAD* pal = palette.empty() ? nullptr : palette.data();
        ISFTR now, then;
        ISTOPIC nowTopic, thenTopic;
        // The two sides get different junk, so a byte that neither extractor writes still differs
        // and fails the comparison.
        std::memset(&now, 0x55, sizeof now);
        std::memset(&then, 0xAA, sizeof then);
        std::memset(&nowTopic, 0x55, sizeof nowTopic);
        std::memset(&thenTopic, 0xAA, sizeof thenTopic);
        ASSERT_EQ(gazou_tokutyou_tyuusyutu(bits.data(), c.w, c.h, stride, c.bpp, pal, c.colours, &now, &nowTopic), 0);
        ASSERT_EQ(before::features(bits.data(), c.w, c.h, stride, c.bpp, pal, c.colours, &then, &thenTopic), 0);
        EXPECT_EQ(std::memcmp(&now, &then, sizeof now), 0);
        EXPECT_EQ(std::memcmp(&nowTopic, &thenTopic, sizeof nowTopic), 0);
    }
}

TEST(FeatureExtractor, SimilarityOfPictures)
{
    const ISFTR at240 = features(draw(240, 180, scene));
    const ISFTR at160 = features(draw(160, 120, scene));
    const ISFTR again = features(draw(240, 180, scene));
    // Same shapes with every channel complemented, so the colours differ while the edges stay in
    // place.
    const ISFTR inverted = features(draw(240, 180, [](double u, double v) {
        const Colour c = scene(u, v);
        return Colour{static_cast<uint8_t>(255 - c.r), static_cast<uint8_t>(255 - c.g), static_cast<uint8_t>(255 - c.b)};
    }));
    const ISFTR unrelated = features(draw(240, 180, other));
    const ISFTR mirrored = features(draw(240, 180, [](double u, double v) { return scene(1 - u, v); }));

    EXPECT_EQ(std::memcmp(&at240, &again, sizeof at240), 0) << "bit-deterministic";
    // The bounds are inclusive; equal bounds of 1.0 demand an exact score.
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
        // Exact equality of doubles: swapping the arguments may not change even the last bit.
        EXPECT_EQ(s, similar(c.b, c.a)) << c.name << ": symmetric";
    }
    uint32_t first = 0;
    std::memcpy(&first, at240.bytes, 4);
    EXPECT_EQ(first, kIsftrMagic) << "the first word is never 0";
    // The luma histogram ends at 360 + 2 * 32 = 424. The rest must have been zeroed by the
    // extractor, since the record was prefilled with 0x55.
    EXPECT_TRUE(std::all_of(at240.bytes + 424, at240.bytes + 536, [](uint8_t b) { return b == 0; }));
}

TEST(FeatureExtractor, SimilarityChecksItsInputs)
{
    const ISFTR a = features(draw(16, 16, scene));
    // Has the right length, but its first word is 0 instead of the magic.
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
        // The same truncating integer luma as the extractor's: grey 128 gives exactly 128, red
        // gives 76.
        const int l = (299 * c.c.r + 587 * c.c.g + 114 * c.c.b) / 1000;
        for (int bpp : {1, 4, 8, 24}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(bpp) + " bits");
            Dib d;
            d.w = 13;
            d.h = 7;
            d.bpp = bpp;
            d.stride = (d.w * bpp + 31) / 32 * 4;
            if (bpp == 24) {
                // Replaces the whole Dib, stride included, and leaves the palette empty.
                d = draw(13, 7, [&](double, double) { return c.c; });
            } else {
                // Index 1 everywhere; entry 0 is a decoy that must not be read.
                d.palette.assign(1u << bpp, KV_RGBQUAD{7, 7, 7, 0});
                // The entry is initialised blue first, hence the reversed order.
                d.palette[1] = KV_RGBQUAD{c.c.b, c.c.g, c.c.r, 0};
                d.bits.assign(static_cast<size_t>(d.stride) * d.h, 0);
                for (int y = 0; y < d.h; ++y)
                    for (int x = 0; x < d.w; ++x) {
                        uint8_t* row = d.bits.data() + static_cast<size_t>(y) * d.stride;
                        if (bpp == 8) row[x] = 1;
                        // Sets index 1 for one pixel without disturbing its neighbour in the same
                        // byte; the 1-bit case below does the same from the highest bit down.
                        if (bpp == 4) row[x / 2] |= (x & 1) ? 0x01 : 0x10;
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
            // Exact comparison works because the sum and the total are whole numbers in the same
            // ratio as l to 255, and a correctly rounded division gives equal ratios the same
            // double.
            EXPECT_EQ(t.brightness, l / 255.0);
            EXPECT_EQ(t.spectrumX, (c.c.b - l) / 255.0);
            EXPECT_EQ(t.spectrumY, (c.c.r - l) / 255.0);
        }
    }
}

TEST(FeatureExtractor, RefusesBitmapsItCannotRead)
{
    uint8_t px[64] = {};
    KV_RGBQUAD pal[2] = {};
    ISFTR f;
    // Every case must be refused before a pixel is read. In the stride case 4 pixels of 3 bytes
    // need 12 bytes and only 8 are given.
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
    // Same rows in reverse order. Together with the negative height this must yield the same
    // record, stored height included.
    Dib down = up;
    for (int y = 0; y < up.h; ++y)
        std::memcpy(down.bits.data() + static_cast<size_t>(y) * up.stride, up.bits.data() + static_cast<size_t>(up.h - 1 - y) * up.stride, up.stride);
    ISFTR a = features(up), b;
    ASSERT_EQ(gazou_tokutyou_tyuusyutu(down.bits.data(), 9, -6, down.stride, 24, nullptr, 0, &b, nullptr), 0);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

} // namespace

} // namespace q7rmkfet_test
