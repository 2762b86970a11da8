// The display engine without a display: scales, view sizes, ChangeZahyou, tiles that cover the
// asked rectangle exactly, the pixels of reductions (area averaging, 1-bit to grey), enlargements
// (replication) and rotations, checked against ImageMagick's -scale; and the engine object on a
// real page object made from a BMP file.

#include "viewer/Q7rmdisp/dispengine.h"
#include "viewer/Q7rmdisp/dispscale.h"
#include "imaging/family/Q7RMIVEV/q7rmivev.h"

#include "platform/base/testing/process.h"
#include "platform/com/module.h"
#include "platform/ui/bitmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kv::disp;

namespace {

// A page of chosen pixels (displayed = stored at rotation 0), value(x, y) with y from the top.
struct TestPage {
    std::vector<uint8_t> rows;
    std::vector<RGBQUAD> palette;
    // Its spans point into the two vectors above. Moving a TestPage keeps those buffers in place,
    // but a copy's raster would still refer to the original's storage.
    PageRaster raster;
};

TestPage makePage(int w, int h, int bits, const std::function<uint32_t(int, int)>& value,
                  std::vector<RGBQUAD> palette = {}, int rotation = 0)
{
    TestPage p;
    p.palette = std::move(palette);
    const size_t stride = dibStride(w, bits);
    // The 1-bit and 4-bit cases below only OR bits in, so the rows must start at zero.
    p.rows.assign(stride * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = p.rows.data() + size_t(h - 1 - y) * stride; // bottom-up
        for (int x = 0; x < w; ++x) {
            const uint32_t v = value(x, y);
            switch (bits) {
            case 1:
                // Any nonzero value selects palette entry 1. Pixel 10 sets 0x80 >> 2 = 0x20 in
                // byte 1.
                if (v)
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
                break;
            case 4:
                // Even pixels take the high half of the byte and odd ones the low half, the order
                // in which the renderer reads them.
                row[x / 2] |= uint8_t((x % 2) ? (v & 15) : (v << 4));
                break;
            case 8:
                row[x] = uint8_t(v);
                break;
            default:
                // Every other depth is written as three bytes per pixel, so this helper serves 24
                // bits but not 32. A value 0xRRGGBB is stored blue first.
                row[x * 3] = uint8_t(v);
                row[x * 3 + 1] = uint8_t(v >> 8);
                row[x * 3 + 2] = uint8_t(v >> 16);
            }
        }
    }
    p.raster.width = w;
    p.raster.height = h;
    p.raster.bitCount = bits;
    p.raster.stride = stride;
    p.raster.rows = p.rows;
    p.raster.palette = p.palette;
    p.raster.rotation = rotation;
    return p;
}

std::vector<RGBQUAD> blackWhite()
{
    // RGBQUAD lists blue, green, red and a reserved byte, so index 0 is black and index 1 white.
    return {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
}

std::vector<uint32_t> render(const PageRaster& page, const Scale& s, RECT area)
{
    // Sized to exactly what renderArea demands, so the area's edges must be in order.
    std::vector<uint32_t> out(size_t(area.right - area.left) * size_t(area.bottom - area.top));
    // The ASSERT macros need a function returning void, so a refusal is recorded here and the
    // zero-filled pixels are still returned.
    EXPECT_TRUE(renderArea(page, s, area, out));
    return out;
}

std::vector<uint32_t> renderAll(const PageRaster& page, const Scale& s)
{
    // Taking the displayed size rather than the stored one lets the same helper serve pages turned
    // by 90 or 270 degrees.
    const SIZE v = viewSize(page.displayedWidth(), page.displayedHeight(), s);
    return render(page, s, RECT{0, 0, v.cx, v.cy});
}

} // namespace

TEST(DisplayScale, ScaleCodesAndViewSizes)
{
    struct Case {
        const char* name;
        int code, w, h;
        int div, fac;
        SIZE view;
    } cases[] = {
        {"1:1", 1, 2480, 3508, 1, 1, {2480, 3508}},
        {"1/3 truncates", 3, 100, 50, 3, 1, {33, 16}},
        {"1/48 of a tiny page keeps a pixel", 48, 20, 10, 48, 1, {1, 1}},
        {"2x", 200, 31, 7, 1, 2, {62, 14}},
        {"10x", 1000, 3100, 10, 1, 10, {31000, 100}},
    };
    // The quotients are worked out per side: 100 x 50 at 1/3 gives 33 x 16, and 20 x 10 at 1/48
    // gives zeros that are raised to 1 x 1.
    for (const Case& c : cases) {
        const Scale s = scaleFromCode(c.code);
        EXPECT_EQ(s.reduction.x, c.div) << c.name;
        EXPECT_EQ(s.reduction.y, c.div) << c.name;
        EXPECT_EQ(s.enlargement.x, c.fac) << c.name;
        const SIZE v = viewSize(c.w, c.h, s);
        EXPECT_EQ(v.cx, c.view.cx) << c.name;
        EXPECT_EQ(v.cy, c.view.cy) << c.name;
    }
}

TEST(DisplayScale, ChangeZahyouIsPageOverDivisorTimesFactor)
{
    struct Case {
        const char* name;
        int code;
        RECT page, view;
    } cases[] = {
        {"1:1 unchanged", 1, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"1/3 truncates each edge", 3, {10, 20, 31, 44}, {3, 6, 10, 14}},
        {"4x multiplies", 400, {1, 2, 3, 4}, {4, 8, 12, 16}},
        {"1/8 of a box inside one block is empty", 8, {9, 9, 15, 15}, {1, 1, 1, 1}},
    };
    // Each edge is converted by itself, so a box's size is not simply its page size divided. At
    // 1/3 the edges 10 and 31 become 3 and 10, and 20 and 44 become 6 and 14.
    for (const Case& c : cases) {
        const RECT r = pageToView(c.page, scaleFromCode(c.code));
        EXPECT_TRUE(r.left == c.view.left && r.top == c.view.top && r.right == c.view.right && r.bottom == c.view.bottom)
            << c.name << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

TEST(DisplayScale, TilesCoverTheAskedRectangleExactlyOnce)
{
    struct Case {
        const char* name;
        RECT asked;
        SIZE view;
        int tile;
        RECT covered;
        int rows, columns;
    } cases[] = {
        {"inside one cell", {10, 10, 50, 40}, {1000, 1000}, 64, {10, 10, 50, 40}, 1, 1},
        {"across cell borders", {60, 60, 200, 130}, {1000, 1000}, 64, {60, 60, 200, 130}, 3, 4},
        {"clipped to the view", {-20, -5, 5000, 80}, {300, 70}, 64, {0, 0, 300, 70}, 2, 5},
        {"exactly on the grid", {64, 128, 192, 256}, {1000, 1000}, 64, {64, 128, 192, 256}, 2, 2},
        {"outside the view", {400, 0, 500, 10}, {300, 70}, 64, {0, 0, 0, 0}, 0, 0},
    };
    // The counts follow from the first and last cell touched. Rows 60 to 130 touch cells 0 to 129
    // / 64 = 2, so three rows; columns 64 to 192 touch cells 1 to 191 / 64 = 2, so two columns,
    // because the exclusive right edge opens no new cell.
    for (const Case& c : cases) {
        const TileGrid g = tileGrid(c.asked, c.view, c.tile);
        EXPECT_EQ(g.rows, c.rows) << c.name;
        EXPECT_EQ(g.columns, c.columns) << c.name;
        EXPECT_TRUE(g.covered.left == c.covered.left && g.covered.top == c.covered.top &&
                    g.covered.right == c.covered.right && g.covered.bottom == c.covered.bottom)
            << c.name;
        // Every pixel of the covered area lies in exactly one tile, and no tile reaches outside.
        const int w = int(c.covered.right - c.covered.left), h = int(c.covered.bottom - c.covered.top);
        // One counter per covered pixel, row by row; the clipped-out case makes an empty vector.
        std::vector<int> hits(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), 0);
        for (int row = 0; row < g.rows; ++row)
            for (int col = 0; col < g.columns; ++col) {
                const RECT t = tileRect(g, col, row);
                // This has to be an ASSERT: a tile reaching outside the covered rectangle would
                // index past the counters in the loop below.
                ASSERT_TRUE(t.left >= c.covered.left && t.right <= c.covered.right && t.top >= c.covered.top &&
                            t.bottom <= c.covered.bottom && t.left < t.right && t.top < t.bottom)
                    << c.name << " tile " << col << "," << row;
                for (LONG y = t.top; y < t.bottom; ++y)
                    for (LONG x = t.left; x < t.right; ++x)
                        ++hits[size_t(y - c.covered.top) * size_t(w) + size_t(x - c.covered.left)];
            }
        for (int n : hits)
            ASSERT_EQ(n, 1) << c.name;
        // The column index equal to the count is the first one out of range. For the case outside
        // the view that count is 0, so this asks an empty grid for its tile (0, 0).
        EXPECT_TRUE(tileRect(g, g.columns, 0).right == 0) << c.name << ": a tile beyond the grid is empty";
    }
}

TEST(DisplayScale, ReductionAveragesAreasAndTurnsOneBitToGrey)
{
    // A 1-bit checkerboard: every 2x2 block holds two white pixels, so 1/2 is mid grey.
    TestPage chess = makePage(8, 6, 1, [](int x, int y) { return uint32_t((x + y) % 2); }, blackWhite());
    // Two white pixels of four sum to 510, and (510 + 2) / 4 = 128 = 0x80 in each channel.
    for (uint32_t px : renderAll(chess.raster, scaleFromCode(2)))
        ASSERT_EQ(px, 0xFF808080u);
    // A 1-bit page with one black pixel in each 4x4 block (palette white at 0): 15/16 white.
    TestPage sparse = makePage(16, 8, 1, [](int x, int y) { return uint32_t(x % 4 == 0 && y % 4 == 0); },
                               {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}});
    for (uint32_t px : renderAll(sparse.raster, scaleFromCode(4)))
        ASSERT_EQ(px, 0xFFEFEFEFu); // (15 * 255 + 8) / 16 = 239
    // 24 bits: the 3x3 block of red values 0..8 * 10 averages to 40, green and blue stay.
    TestPage ramp = makePage(6, 3, 24, [](int x, int y) { return (uint32_t((y * 3 + x % 3) * 10) << 16) | 0x0020FF; });
    // The reds 0, 10, ... 80 sum to 360, and 360 / 9 = 40 = 0x28. Since x % 3 repeats, both blocks
    // hold the same reds, which also shows that the second block starts at column 3.
    const std::vector<uint32_t> third = renderAll(ramp.raster, scaleFromCode(3));
    ASSERT_EQ(third.size(), 2u);
    EXPECT_EQ(third[0], 0xFF2820FFu);
    EXPECT_EQ(third[1], 0xFF2820FFu);
    // 4 and 8 bits go through their colour tables.
    std::vector<RGBQUAD> grey16(16);
    // Steps of 17 spread the 16 entries evenly from 0 to 255.
    for (int i = 0; i < 16; ++i)
        grey16[size_t(i)] = RGBQUAD{BYTE(i * 17), BYTE(i * 17), BYTE(i * 17), 0};
    TestPage four = makePage(2, 2, 4, [](int x, int y) { return uint32_t(x == y ? 15 : 0); }, grey16);
    // The two diagonal pixels are white and the other two black, so this is again 510 over 4
    // pixels, this time read from half bytes.
    EXPECT_EQ(renderAll(four.raster, scaleFromCode(2)), std::vector<uint32_t>{0xFF808080u});
    std::vector<RGBQUAD> pal8(256, RGBQUAD{0, 0, 0, 0});
    pal8[7] = RGBQUAD{0, 0, 200, 0}; // red 200
    TestPage eight = makePage(2, 1, 8, [](int x, int) { return uint32_t(x ? 7 : 0); }, pal8);
    // The page is one row high, so its view height 1 / 2 = 0 is raised to 1 and the block holds
    // only two pixels. Red is therefore 200 / 2 = 100 = 0x64, not a quarter of 200.
    EXPECT_EQ(renderAll(eight.raster, scaleFromCode(2)), std::vector<uint32_t>{0xFF640000u});
}

TEST(DisplayScale, EnlargementRepeatsPixelsAndAreasRenderPartOfTheView)
{
    // Pixels are numbered 1 to 6, so each one is distinct and none equals the black of an
    // unwritten buffer.
    TestPage p = makePage(3, 2, 24, [](int x, int y) { return uint32_t(y * 3 + x + 1); });
    const std::vector<uint32_t> big = renderAll(p.raster, scaleFromCode(200));
    ASSERT_EQ(big.size(), 24u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(big[size_t(y * 6 + x)], 0xFF000000u | uint32_t((y / 2) * 3 + x / 2 + 1)) << x << "," << y;
    // A tile in the middle of the view shows the same pixels as the whole view there.
    const std::vector<uint32_t> part = render(p.raster, scaleFromCode(200), RECT{1, 1, 5, 3});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(part[size_t(y * 4 + x)], big[size_t((y + 1) * 6 + x + 1)]);
    // Areas that leave the view or an output that is too small are refused.
    std::vector<uint32_t> small(3), room(64);
    EXPECT_FALSE(renderArea(p.raster, scaleFromCode(200), RECT{0, 0, 7, 4}, room));
    EXPECT_FALSE(renderArea(p.raster, scaleFromCode(200), RECT{0, 0, 2, 2}, small));
    PageRaster broken = p.raster;
    // The asked area is a single pixel and the output has space for it, yet valid() wants all
    // rows: the span holds 1 of the 2 that height promises.
    broken.rows = broken.rows.first(broken.stride); // one row only
    EXPECT_FALSE(renderArea(broken, scaleFromCode(1), RECT{0, 0, 1, 1}, small));
}

TEST(DisplayScale, UprightColourReductionsMatchThePixelByPixelRoad)
{
    // The same random picture stored upright and stored turned by a half (shown at 180 degrees):
    // the upright page is reduced by its column sums, the turned one pixel by pixel, and every
    // view pixel of every part of the view must agree. Sizes that no divisor divides leave
    // page pixels past the last view column and row.
    std::mt19937 random(7);
    struct Case {
        int bits, w, h;
        Scale scale;
    };
    // Different divisors in x and y cannot come from scaleFromCode, which sets both alike, so this
    // pair is set by hand.
    Scale wide;
    wide.reduction = {4, 2};
    const Case cases[] = {
        {24, 37, 29, scaleFromCode(2)}, {24, 37, 29, scaleFromCode(3)}, {24, 64, 49, scaleFromCode(6)},
        {24, 41, 23, wide},             {32, 37, 29, scaleFromCode(3)}, {32, 50, 50, wide},
    };
    for (const Case& c : cases) {
        const size_t stride = dibStride(c.w, c.bits), bpp = size_t(c.bits / 8);
        std::vector<uint8_t> upright(stride * size_t(c.h)), turned(upright.size());
        // The padding at the row ends is filled with noise too, while it stays zero in the turned
        // copy. A sum that ran into the padding would therefore make the two results differ.
        for (auto& b : upright)
            b = uint8_t(random());
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                std::memcpy(&turned[size_t(c.h - 1 - y) * stride + size_t(c.w - 1 - x) * bpp],
                            &upright[size_t(y) * stride + size_t(x) * bpp], bpp);
        PageRaster a;
        a.width = c.w;
        a.height = c.h;
        a.bitCount = c.bits;
        a.stride = stride;
        a.rows = upright;
        PageRaster b = a;
        // Only the rows and the rotation differ. Both spans refer to the vectors above, which live
        // until the end of this case.
        b.rows = turned;
        b.rotation = 180;
        const SIZE v = viewSize(c.w, c.h, c.scale);
        // The whole view comes first. The second area starts at column 1, so the column sums begin
        // at a byte offset other than zero, and the third is the single pixel in the top right
        // corner of the view.
        for (const RECT area : {RECT{0, 0, v.cx, v.cy}, RECT{1, 2, v.cx - 1, v.cy}, RECT{v.cx - 1, 0, v.cx, 1}}) {
            SCOPED_TRACE(::testing::Message() << c.bits << " bits " << c.w << "x" << c.h << " divisors "
                                            << c.scale.reduction.x << "," << c.scale.reduction.y << " area "
                                            << area.left << "," << area.top);
            EXPECT_EQ(render(a, c.scale, area), render(b, c.scale, area));
        }
    }
}

TEST(DisplayScale, RotationsShowTheStoredPictureTurned)
{
    // Stored 3 x 2:  1 2 3 / 4 5 6 (top row first).
    const auto value = [](int x, int y) { return uint32_t(y * 3 + x + 1); };
    // For 90 degrees the displayed pixel (dx, dy) reads stored (2 - dy, dx), so the first
    // displayed row is stored (2, 0) and (2, 1), the values 3 and 6.
    struct Case {
        int rotation;
        int w, h;
        std::vector<uint32_t> shown;
    } cases[] = {
        {0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {90, 2, 3, {3, 6, 2, 5, 1, 4}},  // a quarter turn counter-clockwise
        {180, 3, 2, {6, 5, 4, 3, 2, 1}},
        {270, 2, 3, {4, 1, 5, 2, 6, 3}}, // clockwise
    };
    for (const Case& c : cases) {
        TestPage p = makePage(3, 2, 24, value, {}, c.rotation);
        EXPECT_EQ(p.raster.displayedWidth(), c.w);
        EXPECT_EQ(p.raster.displayedHeight(), c.h);
        std::vector<uint32_t> want;
        for (uint32_t v : c.shown)
            want.push_back(0xFF000000u | v);
        // At 1:1 no averaging takes place, so the order of the values tests the coordinate mapping
        // alone.
        EXPECT_EQ(renderAll(p.raster, scaleFromCode(1)), want) << "rotation " << c.rotation;
    }
}

TEST(DisplayScale, MinimumScaleAndLightestColour)
{
    struct Case {
        int w, h, minimum;
    } cases[] = {
        {31, 500, 1},     // the shorter side has fewer than 32 pixels at 1/2
        {64, 64, 2},
        {127, 4000, 2},
        {128, 128, 4},
        {1500, 2000, 32}, // 1500 / 48 = 31
        {2480, 3508, 48}, // A4 at 300 dpi
    };
    // The shorter side decides. For 127 the quotient at 4 is 31, one too few, so the answer is 2;
    // for 128 it is exactly 32, which is enough.
    for (const Case& c : cases)
        EXPECT_EQ(minimumScale(c.w, c.h), c.minimum) << c.w << "x" << c.h;

    // The fill colour of erase previews: no white in the table, so the lightest entry.
    const std::vector<RGBQUAD> pal{{10, 10, 10, 0}, {0, 200, 100, 0}, {100, 100, 100, 0}, {0, 100, 200, 0}};
    // The entries after the first each sum to 300, so the strict comparison keeps the earliest.
    // Its bytes 0, 200, 100 are blue, green and red, which gives 64 C8 00.
    EXPECT_EQ(lightestColour(pal), 0xFF64C800u); // entry 1 (300), the first of the two lightest
    EXPECT_EQ(lightestColour({}), 0xFFFFFFFFu);
}

TEST(DisplayScale, OneThirdMatchesImageMagickScale)
{
    // A noisy colour page whose size divides by 3, reduced by us and by ImageMagick's box filter.
    const int w = 96, h = 63;
    std::mt19937 rng(7);
    std::vector<uint32_t> noise(size_t(w) * size_t(h));
    for (uint32_t& v : noise)
        v = rng() & 0xFFFFFF;
    TestPage p = makePage(w, h, 24, [&](int x, int y) { return noise[size_t(y) * size_t(w) + size_t(x)]; });
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    const fs::path dir = fs::temp_directory_path() / ("kvdisp_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "page.ppm", out = dir / "third.ppm";
    {
        // The enclosing block closes the stream, so the file is fully written before the other
        // program reads it. PPM wants red, green, blue with the top row first and no padding,
        // unlike the DIB rows.
        std::ofstream f(in, std::ios::binary);
        f << "P6\n" << w << " " << h << "\n255\n";
        for (uint32_t v : noise) {
            const char rgb[3] = {char(v >> 16), char(v >> 8), char(v)};
            f.write(rgb, 3);
        }
    }
    // The exclamation mark asks for exactly this size without keeping proportions; 96 / 3 = 32 and
    // 63 / 3 = 21. The test needs a convert program that can be run.
    ASSERT_EQ(kv::testing::runProgram({"convert", in.string(), "-scale", "32x21!", out.string()}), 0);
    std::ifstream f(out, std::ios::binary);
    std::string magic;
    int ow = 0, oh = 0, maxv = 0;
    f >> magic >> ow >> oh >> maxv;
    // Exactly one whitespace byte separates the header from the binary pixels; left unread, it
    // would shift every channel by one byte.
    f.get();
    ASSERT_EQ(magic, "P6");
    ASSERT_EQ(ow, 32);
    ASSERT_EQ(oh, 21);
    std::vector<unsigned char> theirs(size_t(ow) * size_t(oh) * 3);
    f.read(reinterpret_cast<char*>(theirs.data()), std::streamsize(theirs.size()));
    fs::remove_all(dir);
    const std::vector<uint32_t> ours = renderAll(p.raster, scaleFromCode(3));
    ASSERT_EQ(ours.size(), size_t(ow) * size_t(oh));
    for (size_t i = 0; i < ours.size(); ++i)
        for (int ch = 0; ch < 3; ++ch) {
            // Channel 0 is red, at shift 16, matching the byte order of the PPM.
            const int mine = int((ours[i] >> (16 - 8 * ch)) & 0xFF);
            // Up to two levels of difference are accepted, so the two programs need not round
            // alike.
            ASSERT_NEAR(mine, theirs[i * 3 + size_t(ch)], 2) << "pixel " << i << " channel " << ch;
        }
}

namespace {

// A 24-bit BMP file of value(x, y) (y from the top), written by hand.
void writeBmp24(const fs::path& path, int w, int h, const std::function<uint32_t(int, int)>& value)
{
    const size_t stride = dibStride(w, 24);
    // The pixels start after a 14-byte file header and a 40-byte info header, hence 54. Zero
    // filling also settles the row padding and every header field not set below.
    std::vector<uint8_t> b(54 + stride * size_t(h), 0);
    // Copying bytes works at offsets that are not multiples of 4, such as 2 and 10. It writes the
    // machine's own byte order, and BMP fields are little-endian.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    // A positive height declares the rows bottom-up, which matches the h - 1 - y below.
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 24;
    put32(38, 11811);
    put32(42, 11811);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = value(x, y);
            uint8_t* p = &b[54 + size_t(h - 1 - y) * stride + size_t(x) * 3];
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
        }
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

template <class T>
struct Ref {
    // Left open to the caller so that its address can be passed to a creating call. The holder
    // then owns one reference, given up in the destructor, and must not be copied, since each copy
    // would release it again.
    T* p = nullptr;
    ~Ref()
    {
        if (p)
            p->Release();
    }
};

} // namespace

TEST(DisplayEngine, RendersTheTilesOfAPageObject)
{
    // The build directory comes from the environment, so the test fails at once when the variable
    // is not set.
    const char* bin = std::getenv("KV_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    HMODULE module = LoadLibraryA((std::string(bin) + "/bin/Q7rmdisp.so").c_str());
    ASSERT_NE(module, HMODULE(0));
    auto getClass = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(module, "DllGetClassObject"));
    ASSERT_NE(getClass, nullptr);
    Ref<IClassFactory> factory;
    ASSERT_EQ(getClass(CLSID_KvDisplayEngine, IID_IClassFactory, reinterpret_cast<void**>(&factory.p)), S_OK);
    Ref<IKvPageServer> server;
    ASSERT_EQ(factory.p->CreateInstance(nullptr, IID_IKvPageServer, reinterpret_cast<void**>(&server.p)), S_OK);
    DWORD sd = 7;
    EXPECT_EQ(server.p->SetMainWindow(HWND(5), &sd), S_OK);
    Ref<IKvDisplay> engine;
    ASSERT_EQ(factory.p->CreateInstance(nullptr, IID_IKvDisplay, reinterpret_cast<void**>(&engine.p)), S_OK);
    int detail = -1;
    int minimum = 0;
    // Asked before SetDocument, the engine has no page to measure and must report failure.
    EXPECT_EQ(engine.p->GetMinimumScale(&minimum, &detail), E_FAIL) << "no page yet";

    // A page of 700 x 300 whose pixel value names its place, read by the page object from a BMP.
    const fs::path dir = fs::temp_directory_path() / ("kvdispeng_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Coordinates go beyond 255, so the low bytes go to red and green and the high bits share
    // blue. For x = 699 red is 0xBB and blue gets 0x20, and for y = 299 green is 0x2B and blue
    // gets 1, so no two pixels of the page are equal.
    const auto value = [](int x, int y) { return uint32_t((x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x >> 8) << 4 | (y >> 8))); };
    writeBmp24(dir / "page.bmp", 700, 300, value);
    Ref<IImagePage> page;
    ASSERT_EQ(CreateImagePage(IID_IImagePage, reinterpret_cast<void**>(&page.p)), S_OK);
    DWORD pd = 0;
    ASSERT_EQ(page.p->LoadBitmapFile((dir / "page.bmp").c_str(), 1, 1, 1, &pd), S_OK) << pd;
    ASSERT_EQ(engine.p->SetDocument(page.p, &detail), S_OK) << detail;
    EXPECT_EQ(detail, 0);
    ASSERT_EQ(engine.p->GetMinimumScale(&minimum, &detail), S_OK);
    EXPECT_EQ(minimum, 8); // 300 / 8 = 37 keeps 32 pixels, 300 / 16 does not

    const SIZE one{1, 1}, two{2, 2};
    // Reduction 1 with enlargement 2 is the 2x scale that the view size, the box and the tiles
    // below rely on.
    ASSERT_EQ(engine.p->SetScale(&one, &two, &detail), S_OK);
    SIZE red{}, enl{}, view{};
    ASSERT_EQ(engine.p->GetScale(&red, &enl, &detail), S_OK);
    EXPECT_EQ(red.cx, 1);
    EXPECT_EQ(enl.cy, 2);
    ASSERT_EQ(engine.p->GetImageViewSize(&view, nullptr, nullptr, 0, &detail), S_OK);
    EXPECT_EQ(view.cx, 1400);
    EXPECT_EQ(view.cy, 600);
    const SIZE four{4, 4};
    // Here the pairs are passed in, giving 700 / 4 = 175. The scale set earlier must survive this:
    // the next call still doubles the box, from 30 to 60.
    ASSERT_EQ(engine.p->GetImageViewSize(&view, &four, &one, 0, &detail), S_OK);
    EXPECT_EQ(view.cx, 175);
    RECT box{10, 20, 30, 40};
    ASSERT_EQ(engine.p->ChangeZahyou(&box, &detail), S_OK);
    EXPECT_EQ(box.right, 60);

    // The tiles of a rectangle across tile borders, pasted together, show the page at 2x.
    const RECT asked{1000, 500, 1300, 600};
    RECT covered{};
    int rows = 0, cols = 0, tw = 0, th = 0;
    ASSERT_EQ(engine.p->GetImageCount(&asked, &covered, &rows, &cols, &tw, &th, &detail), S_OK);
    EXPECT_EQ(covered.right, 1300);
    EXPECT_EQ(covered.bottom, 600);
    int painted = 0;
    // Walks the grid row by row: the remainder gives the column and the quotient the row.
    for (int n = 0; n < rows * cols; ++n) {
        CBitmap* tile = nullptr;
        RECT src{};
        POINT dst{};
        ASSERT_EQ(engine.p->AskImage(&tile, 0, n % cols, n / cols, &src, &dst, &detail), S_OK);
        // The test takes over the returned bitmap, so it is also deleted when an assertion below
        // leaves the function early.
        std::unique_ptr<CBitmap> owned(tile);
        for (LONG y = src.top; y < src.bottom; ++y)
            for (LONG x = src.left; x < src.right; ++x) {
                // src is measured within the tile and dst is where its corner belongs in the view.
                // At 2x, halving the view position gives the page pixel to expect.
                const LONG vx = dst.x + (x - src.left), vy = dst.y + (y - src.top);
                ASSERT_EQ(tile->Row(int(y))[x], 0xFF000000u | value(int(vx / 2), int(vy / 2))) << vx << "," << vy;
                ++painted;
            }
    }
    // The pixel checks alone would pass if a tile were missing; the total catches that, as well as
    // one painted twice.
    EXPECT_EQ(painted, 300 * 100);
    CBitmap* none = nullptr;
    RECT src{};
    POINT dst{};
    // Columns count from 0, so cols is the first index past the grid. The call must fail and leave
    // the pointer null.
    EXPECT_EQ(engine.p->AskImage(&none, 0, cols, 0, &src, &dst, &detail), E_FAIL);
    EXPECT_EQ(none, nullptr);
    HPALETTE pal = 9;
    EXPECT_EQ(engine.p->AskFixedPalette(&pal, &detail), E_FAIL);
    EXPECT_EQ(detail, kDispNone);

    // The page turned a quarter: the engine shows it turned once told the image changed.
    DWORD rd = 0;
    // The page object is turned behind the engine's back, so ResetDocument has to follow before
    // sizes are asked again. The 700 x 300 page then measures 300 x 700 at 1:1.
    page.p->Rotate(90, &rd);
    ASSERT_EQ(engine.p->ResetDocument(&detail), S_OK);
    ASSERT_EQ(engine.p->SetScale(&one, &one, &detail), S_OK);
    ASSERT_EQ(engine.p->GetImageViewSize(&view, nullptr, nullptr, 0, &detail), S_OK);
    EXPECT_EQ(view.cx, 300);
    EXPECT_EQ(view.cy, 700);
    // One pixel is enough to make tile (0, 0) hold the view's corner.
    const RECT corner{0, 0, 1, 1};
    ASSERT_EQ(engine.p->GetImageCount(&corner, &covered, &rows, &cols, &tw, &th, &detail), S_OK);
    CBitmap* tile = nullptr;
    ASSERT_EQ(engine.p->AskImage(&tile, 0, 0, 0, &src, &dst, &detail), S_OK);
    std::unique_ptr<CBitmap> owned(tile);
    // A quarter turn counter-clockwise brings stored (width - 1, 0) to the origin, and width - 1
    // is 699.
    EXPECT_EQ(tile->Row(0)[0], 0xFF000000u | value(699, 0)) << "the top-right corner comes to the top left";
    page.p->DeleteFiles();
    fs::remove_all(dir);
}

TEST(ViewAnnotations, AMarkerShowsItsColourInsideItsBoxAtTheScale)
{
    const char* bin = std::getenv("KV_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    HMODULE module = LoadLibraryA((std::string(bin) + "/bin/Q7RMIVEV.so").c_str());
    ASSERT_NE(module, HMODULE(0));
    // The function is looked up by its ordinal, 10, rather than by name.
    auto draw = reinterpret_cast<IvevDrawObjectProc>(GetProcAddress(module, MAKEINTRESOURCEA(10)));
    ASSERT_NE(draw, nullptr);

    // A white view area of 50 x 50, 24 bits, bottom-up.
    const int w = 50, h = 50;
    const size_t stride = dibStride(w, 24);
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = w;
    // A positive height means bottom-up rows; the reader below flips y to match.
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    ANNOTOBJ_AREA marker{};
    marker.common.type = 2;
    // At 1/2 the box covers view pixels 10 to 30, so 15 is inside and 35 outside. With the area's
    // origin at 10 that becomes 0 to 20, hence 5 and 25. At 1:1 the box starts at 20 and runs past
    // the 50-pixel area, so 25 is inside and 10 outside.
    marker.common.rect = {20, 20, 60, 60}; // page pixels
    marker.common.flagC = 1;
    // Red is in the low byte here but in the high byte of what the reader below returns, so
    // 0x00FFFF is expected back as 0xFFFF00.
    marker.color = 0x00FFFF; // yellow (red in the low byte)
    const auto at = [&](const std::vector<uint8_t>& rows, int x, int y) {
        const uint8_t* p = &rows[size_t(h - 1 - y) * stride + size_t(x) * 3];
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    };
    struct Case {
        const char* name;
        POINT origin;
        SIZE reduction, enlargement;
        POINT inside, outside;
    } cases[] = {
        {"1/2 from the view's corner", {0, 0}, {2, 2}, {1, 1}, {15, 15}, {35, 35}},
        {"1/2 of an area further in", {10, 10}, {2, 2}, {1, 1}, {5, 5}, {25, 25}},
        {"1:1", {0, 0}, {1, 1}, {1, 1}, {25, 25}, {10, 10}},
    };
    for (const Case& c : cases) {
        // Each case starts from fresh white rows, so a marker drawn by the previous case cannot
        // satisfy this one.
        std::vector<uint8_t> rows(stride * size_t(h), 0xFF);
        ASSERT_EQ(draw(&marker.common, &info, rows.data(), c.origin, c.reduction, c.enlargement, 200, 200), 0) << c.name;
        EXPECT_EQ(at(rows, int(c.inside.x), int(c.inside.y)), 0xFFFF00u) << c.name << ": the marker's colour";
        EXPECT_EQ(at(rows, int(c.outside.x), int(c.outside.y)), 0xFFFFFFu) << c.name << ": the page outside";
    }
    // An object it does not draw, and bad arguments.
    ANNOTOBJ other{};
    other.type = 99;
    std::vector<uint8_t> rows(stride * size_t(h), 0xFF);
    EXPECT_EQ(draw(&other, &info, rows.data(), POINT{0, 0}, SIZE{1, 1}, SIZE{1, 1}, 200, 200), -1);
    // The type is one the function does draw, so the zero in the horizontal reduction is what must
    // bring back -1.
    EXPECT_EQ(draw(&marker.common, &info, rows.data(), POINT{0, 0}, SIZE{0, 1}, SIZE{1, 1}, 200, 200), -1);
}
