/*
 * Checks the kit's picture operations against expectations worked out separately in the tests. A
 * typical test writes a source with makeDib from a function of x and y, calls the kit, checks the
 * block's layout with expectWellFormed and reads pixels back through image() to compare them with
 * the same function at the mapped position. Rotation by free angles has no such exact mapping, so
 * those tests write BMP files and let ImageMagick produce the reference. Operations that work in
 * place are given a copy, so that the source stays available for comparison.
 */
#include "platform/imagekit/transform.h"

#include "platform/base/testing/process.h"
#include "platform/memory/dib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace ik = kv::imagekit;
namespace fs = std::filesystem;

namespace {

// A COLORREF keeps red in its low byte, the reverse of the 0xRRGGBB used for pixels here; white
// reads the same both ways.
constexpr COLORREF kWhite = 0xFFFFFF;

// Pixel values in tests: a palette index for 1, 4 and 8 bits, 0xRRGGBB for 24 and 32 bits.
using PixelFn = std::function<uint32_t(int64_t x, int64_t y)>;

// Spreads black to white evenly over the table, so the last index is white: 0 and 255 at 1 bit,
// steps of 17 at 4 bits, and the index itself at 8 bits. Valid for palette depths only, as the
// table has 1 << bits entries.
std::vector<RGBQUAD> greyPalette(unsigned bits)
{
    const unsigned n = 1u << bits;
    std::vector<RGBQUAD> p(n);
    for (unsigned i = 0; i < n; ++i) {
        const BYTE v = BYTE(i * 255 / (n - 1));
        p[i] = {v, v, v, 0};
    }
    return p;
}

// A packed DIB written the plain way (one pixel at a time), independent of the kit.
ik::PackedDib makeDib(int64_t w, int64_t h, unsigned bits, const PixelFn& pixel, std::vector<RGBQUAD> palette = {},
                      bool topDown = false, LONG xppm = 7874, LONG yppm = 3937)
{
    // Palette depths need a colour table, so an empty one is replaced by the grey ramp; at 24 and
    // 32 bits it stays empty.
    if (bits <= 8 && palette.empty())
        palette = greyPalette(bits);
    BITMAPINFOHEADER hd{};
    hd.biSize = 40;
    hd.biWidth = LONG(w);
    // A negative height marks rows stored from the top. The pixel function still sees y = 0 as the
    // top row, so the same picture can be built in either order.
    hd.biHeight = topDown ? LONG(-h) : LONG(h);
    hd.biPlanes = 1;
    hd.biBitCount = WORD(bits);
    hd.biCompression = BI_RGB;
    hd.biXPelsPerMeter = xppm;
    hd.biYPelsPerMeter = yppm;
    // 0 means a full table, so the count is written for shorter palettes only: 3 entries at 8 bits
    // give 3, while 256 give 0.
    hd.biClrUsed = bits <= 8 && palette.size() != (1u << bits) ? DWORD(palette.size()) : 0;
    const std::size_t stride = kv::dib::rowStride(w, bits);
    hd.biSizeImage = DWORD(stride * h);
    // The block starts as zeros, which the OR writes below for 1 and 4 bits rely on and which
    // leaves the row padding clear.
    ik::PackedDib d(40 + palette.size() * 4 + stride * h, 0);
    std::memcpy(d.data(), &hd, 40);
    if (!palette.empty())
        std::memcpy(d.data() + 40, palette.data(), palette.size() * 4);
    uint8_t* bitsPtr = d.data() + 40 + palette.size() * 4;
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* row = bitsPtr + (topDown ? y : h - 1 - y) * stride;
        for (int64_t x = 0; x < w; ++x) {
            const uint32_t v = pixel(x, y);
            switch (bits) {
            // The leftmost pixel sits in the highest bit: x = 10 goes to byte 1, bit 5.
            case 1: row[x / 8] |= uint8_t((v & 1) << (7 - x % 8)); break;
            case 4: row[x / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4)); break;
            case 8: row[x] = uint8_t(v); break;
            default: {
                uint8_t* p = row + x * (bits / 8);
                // Blue comes first in memory, so the low byte of 0xRRGGBB is stored first. At 32
                // bits the fourth byte stays 0.
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
                p[2] = uint8_t(v >> 16);
            }
            }
        }
    }
    return d;
}

// Reads pixels in the same form a PixelFn returns them, so a result can be compared directly with
// the function that made its source. It is built from a span, which owns nothing: keep the
// PackedDib alive and unresized while an Image of it is in use.
struct Image {
    kv::dib::ConstView v;
    uint32_t at(int64_t x, int64_t y) const
    {
        const uint8_t* row = v.row(int32_t(y));
        switch (v.bitCount) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
        case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
        case 8: return row[x];
        default: {
            const uint8_t* p = row + x * (v.bitCount / 8);
            // The fourth byte of a 32-bit pixel is left out, so comparisons at that depth cover
            // the three colour bytes.
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        }
        }
    }
    // Colour as 0xRRGGBB whatever the depth.
    uint32_t colour(int64_t x, int64_t y) const
    {
        // Above 8 bits the value is already a colour. Below that it is an index into the palette,
        // which lets two pictures with differently ordered palettes be compared by what they show.
        const uint32_t a = at(x, y);
        if (v.bitCount > 8)
            return a;
        const RGBQUAD q = v.palette[a];
        return uint32_t(q.rgbBlue) | uint32_t(q.rgbGreen) << 8 | uint32_t(q.rgbRed) << 16;
    }
};

Image image(const ik::PackedDib& d)
{
    auto v = kv::dib::view(std::span<const uint8_t>(d));
    EXPECT_TRUE(v.has_value());
    return Image{*v};
}

// The form every result of the kit has: 40-byte header, bottom-up, biSizeImage, and zero bits
// after the last pixel of every row.
void expectWellFormed(const ik::PackedDib& d, const std::string& what)
{
    // A failed ASSERT returns from this helper only; the calling test goes on with its next
    // statement.
    auto v = kv::dib::view(std::span<const uint8_t>(d));
    ASSERT_TRUE(v.has_value()) << what;
    EXPECT_EQ(v->header->biSize, 40u) << what;
    EXPECT_GT(v->header->biHeight, 0) << what;
    EXPECT_EQ(v->header->biSizeImage, v->stride * v->height) << what;
    // The block must end with its last row, with no spare bytes after it.
    EXPECT_EQ(d.size(), kv::dib::packedSize(*v->header)) << what;
    // Counted in 64 bits, as width times depth could pass 32 bits for very wide pictures.
    const uint64_t usedBits = uint64_t(v->width) * v->bitCount;
    for (int32_t y = 0; y < v->height; ++y) {
        const uint8_t* row = v->row(y);
        // Bits are numbered from the left edge of the row. A 13-pixel row at 1 bit has a stride of
        // 4 bytes, so bits 13 to 31 are checked.
        for (uint64_t bit = usedBits; bit < v->stride * 8; ++bit)
            if ((row[bit / 8] >> (7 - bit % 8)) & 1) {
                // Stops at the first stray bit, so a bad picture gives one message and not one for
                // each row.
                ADD_FAILURE() << what << ": padding bit " << bit << " set in row " << y;
                return;
            }
    }
}

// A picture in which almost every pixel differs from its neighbours.
uint32_t pattern(unsigned bits, int64_t x, int64_t y)
{
    // The weights for x and y differ, so swapped axes or a mirrored side show up: (1, 0) gives 7
    // and (0, 1) gives 13. The product term keeps the rows from being mere shifts of one another.
    const uint32_t v = uint32_t(x * 7 + y * 13 + (x * y) % 5);
    if (bits <= 8)
        return v % (1u << bits);
    // The product wraps modulo 2^32, which is well defined for unsigned values. As the factor is
    // odd, two values of v that differ in their low 24 bits still give different colours.
    return (v * 2654435761u) & 0xFFFFFF;
}

// Temporary folder for files handed to the oracle tools.
class TempDir {
public:
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "kvtransformXXXXXX").string();
        // mkdtemp returns a pointer into t, so the path has to be copied into m_path before t goes
        // out of scope.
        m_path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(m_path); }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

// A BMP file is a file header followed by the packed DIB, so the block is written unchanged after
// it.
void writeBmp(const fs::path& path, const ik::PackedDib& d)
{
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(d.data());
    BITMAPFILEHEADER f{};
    f.bfType = 0x4D42;
    f.bfSize = DWORD(sizeof f + d.size());
    // Readers find the pixels through this offset, so it has to count the info header and the
    // palette as well as the file header.
    f.bfOffBits = DWORD(sizeof f + kv::dib::headerSize(*h));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&f), sizeof f);
    out.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

// Pixels that differ by more than `fuzz` between two pictures of the same size (`compare -metric AE`).
long differingPixels(const fs::path& a, const fs::path& b, const std::string& fuzz)
{
    std::string out;
    // The fuzz value is the colour distance up to which compare treats two pixels as equal; "0"
    // asks for an exact match.
    const int rc = kv::testing::runProgram({"compare", "-metric", "AE", "-fuzz", fuzz, a.string(), b.string(), "null:"}, &out, true);
    // Status 1 just means that the pictures differ. Other statuses are failures of the tool, and
    // the captured text is shown with them.
    EXPECT_TRUE(rc == 0 || rc == 1) << out;
    // ImageMagick may print a large count in exponent form ("1.5e+04").
    return long(std::strtod(out.c_str(), nullptr));
}

// ---- Quarter turns --------------------------------------------------------------------------

TEST(KitRotate, QuarterTurnsMovePixelsExactlyAtEveryDepth)
{
    // Widths of 13 and 11 end inside a byte at 1 and 4 bits, while 40 fills whole bytes. Two of
    // the cases are top-down, so the source's row order is covered as well.
    struct Case { unsigned bits; int64_t w, h; bool topDown; };
    const Case cases[] = {{1, 13, 7, false}, {1, 40, 9, true}, {4, 11, 5, false}, {8, 9, 6, true}, {24, 7, 5, false}, {32, 5, 3, false}};
    struct Turn { int32_t angle; int quarter; };
    // Angles are hundredths of a degree, clockwise when positive. Negative angles and those past a
    // full turn must come down to the same three quarters: -9000 is 270 degrees, 45000 is 360 +
    // 90.
    const Turn turns[] = {{9000, 1}, {18000, 2}, {27000, 3}, {-9000, 3}, {-27000, 1}, {45000, 1}};
    for (const auto& c : cases) {
        const auto src = makeDib(c.w, c.h, c.bits, [&](int64_t x, int64_t y) { return pattern(c.bits, x, y); }, {}, c.topDown);
        const Image s = image(src);
        for (const auto& t : turns) {
            const std::string what = std::to_string(c.bits) + " bits " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                     " by " + std::to_string(t.angle);
            auto r = ik::rotate(src, t.angle, true, kWhite);
            ASSERT_TRUE(r.has_value()) << what;
            expectWellFormed(*r, what);
            const Image d = image(*r);
            // One or three quarters exchange the axes; a half turn keeps them.
            const bool swap = t.quarter != 2;
            ASSERT_EQ(d.v.width, swap ? c.h : c.w) << what;
            ASSERT_EQ(d.v.height, swap ? c.w : c.h) << what;
            // makeDib gives the two axes different resolutions, 7874 and 3937, so a turn that
            // forgets to exchange them is noticed.
            EXPECT_EQ(d.v.header->biXPelsPerMeter, swap ? 3937 : 7874) << what;
            EXPECT_EQ(d.v.header->biYPelsPerMeter, swap ? 7874 : 3937) << what;
            EXPECT_EQ(d.v.paletteCount, s.v.paletteCount) << what;
            int bad = 0;
            for (int64_t y = 0; y < c.h; ++y)
                for (int64_t x = 0; x < c.w; ++x) {
                    // Clockwise 90: (x, y) -> (H - 1 - y, x); 180: (W - 1 - x, H - 1 - y); 270: (y, W - 1 - x).
                    int64_t nx = 0, ny = 0;
                    // On the 13 x 7 case a quarter turn sends (0, 0) to (6, 0) and (12, 6) to (0,
                    // 12), which fits the new size of 7 x 13.
                    if (t.quarter == 1) { nx = c.h - 1 - y; ny = x; }
                    if (t.quarter == 2) { nx = c.w - 1 - x; ny = c.h - 1 - y; }
                    if (t.quarter == 3) { nx = y; ny = c.w - 1 - x; }
                    // Mismatches are counted and checked once, so a wrong turn gives one message
                    // and not one for each pixel.
                    bad += d.at(nx, ny) != s.at(x, y);
                }
            EXPECT_EQ(bad, 0) << what;
        }
    }
}

// Compares whole blocks and not just pixels, so header, resolutions, palette and padding must come
// back too. The source has to be bottom-up for this, because results are bottom-up whatever they
// were made from.
TEST(KitRotate, FourQuarterTurnsGiveTheSameBlock)
{
    for (unsigned bits : {1u, 4u, 8u, 24u, 32u}) {
        const auto src = makeDib(21, 10, bits, [&](int64_t x, int64_t y) { return pattern(bits, x, y); });
        ik::PackedDib d = src;
        // The size goes from 21 x 10 to 10 x 21 and back twice, with each result feeding the next
        // turn.
        for (int i = 0; i < 4; ++i) {
            auto r = ik::rotate(d, 9000, true, kWhite);
            ASSERT_TRUE(r.has_value());
            d = std::move(*r);
        }
        EXPECT_EQ(d, src) << bits << " bits";
        // An angle of 0 must also return the block byte for byte.
        auto zero = ik::rotate(src, 0, true, kWhite);
        ASSERT_TRUE(zero.has_value());
        EXPECT_EQ(*zero, src) << bits << " bits, no turn";
    }
}

TEST(KitRotate, QuarterTurnWithoutGrowKeepsTheCanvasAndFills)
{
    // 6 x 2 black on a white-first 1-bit palette: turned it stands 2 wide, 6 high, centred at
    // columns 2 and 3, and is cut to the two middle rows.
    const std::vector<RGBQUAD> wb = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    // The pixels are index 1, black in this palette, so a cell left at the fill shows up as index
    // 0.
    const auto src = makeDib(6, 2, 1, [](int64_t, int64_t) { return 1u; }, wb);
    auto r = ik::rotate(src, 9000, false, kWhite);
    ASSERT_TRUE(r.has_value());
    expectWellFormed(*r, "no grow");
    const Image d = image(*r);
    ASSERT_EQ(d.v.width, 6);
    ASSERT_EQ(d.v.height, 2);
    // The turned picture is 2 wide on a canvas of 6, so it starts at column (6 - 2) / 2 = 2. Of
    // its 6 rows, two are lost above and two below.
    for (int64_t y = 0; y < 2; ++y)
        for (int64_t x = 0; x < 6; ++x)
            EXPECT_EQ(d.at(x, y), (x == 2 || x == 3) ? 1u : 0u) << x << "," << y;
    // With the canvas kept, the horizontal resolution stays as it was, unlike the growing turn,
    // which exchanges the two.
    EXPECT_EQ(d.v.header->biXPelsPerMeter, 7874);
}

// ---- Free rotation --------------------------------------------------------------------------

// Red grows to the right, green downwards: a picture turned the wrong way, or about the wrong
// centre, differs from the oracle almost everywhere; smooth, so that the oracle's half-pixel
// placement shows only along the border.
uint32_t gradient(int64_t x, int64_t y, int64_t w, int64_t h)
{
    // Needs w and h of at least 2, as it divides by w - 1 and h - 1. The fixed blue of 0x40 keeps
    // the picture's own pixels distinct from the white fill.
    return uint32_t(x * 255 / (w - 1)) << 16 | uint32_t(y * 255 / (h - 1)) << 8 | 0x40;
}

// Needs ImageMagick's convert and compare programs. Size and fill are checked exactly; the pixels
// are held to a tolerance, because the two programs resample borders differently.
TEST(KitRotate, OtherAnglesMatchImageMagickWithWhiteFill)
{
    TempDir dir;
    const int64_t w = 150, h = 90;
    const auto src = makeDib(w, h, 24, [&](int64_t x, int64_t y) { return gradient(x, y, w, h); });
    writeBmp(dir / "src.bmp", src);
    struct Case { int32_t hundredths; const char* imageMagick; };
    // The same angle in both notations: hundredths of a degree for the kit, degrees as text for
    // convert. Both count clockwise as positive.
    const Case cases[] = {{3000, "30"}, {-3000, "-30"}, {4500, "45"}, {1250, "12.5"}, {-17000, "-170"}, {100, "1"}};
    for (const auto& c : cases) {
        auto r = ik::rotate(src, c.hundredths, true, kWhite);
        ASSERT_TRUE(r.has_value()) << c.imageMagick;
        expectWellFormed(*r, c.imageMagick);
        const Image d = image(*r);
        const double a = c.hundredths / 100.0 * std::numbers::pi / 180.0;
        // The bounding box of the turned picture. At 30 degrees the width is 150 * 0.866 + 90 *
        // 0.5 = 174.9, so 175, and the height is 75 + 77.9 = 152.9, so 153. Taking off 1e-6 keeps
        // a rounding error just above a whole number from adding a column.
        EXPECT_EQ(d.v.width, int32_t(std::ceil(w * std::fabs(std::cos(a)) + h * std::fabs(std::sin(a)) - 1e-6))) << c.imageMagick;
        EXPECT_EQ(d.v.height, int32_t(std::ceil(w * std::fabs(std::sin(a)) + h * std::fabs(std::cos(a)) - 1e-6))) << c.imageMagick;
        // At 1 degree the empty wedge in the corner is too thin for a firm statement about pixel
        // (0, 0), so that case is left out.
        if (std::abs(c.hundredths) > 200) {
            EXPECT_EQ(d.at(0, 0), 0xFFFFFFu) << c.imageMagick << ": corner not filled";
        }

        writeBmp(dir / "out.bmp", *r);
        const std::string size = std::to_string(d.v.width) + "x" + std::to_string(d.v.height);
        // convert chooses its own canvas size for a turn. Cutting or padding it about the centre
        // to the kit's size makes the two pictures comparable, and +repage drops the leftover
        // canvas offset.
        ASSERT_EQ(kv::testing::runProgram({"convert", (dir / "src.bmp").string(), "-background", "white", "-rotate",
                                           c.imageMagick, "-gravity", "center", "-extent", size, "+repage",
                                           (dir / "ref.png").string()}),
                  0);
        // The border is placed and anti-aliased differently (about 1-2 % of the pixels); a turn the
        // wrong way differs in 4 % (1 degree) to 60 %.
        const long differing = differingPixels(dir / "out.bmp", dir / "ref.png", "20%");
        // The limit of 3 % lies between the border noise and the smallest wrong turn. For the 175
        // x 153 result at 30 degrees that is 803 pixels of 26775.
        EXPECT_LT(differing, long(d.v.width) * d.v.height * 3 / 100) << c.imageMagick;
    }
}

// A palette picture can only be filled with an index, so the requested colour has to be matched to
// an entry. Both palettes put index 0 at black, which would expose a fill that simply leaves
// zeros.
TEST(KitRotate, PalettePicturesTurnWithTheNearestFillEntry)
{
    TempDir dir;
    // Black-first palette: white fill must become index 1.
    const int64_t w = 120, h = 80;
    const auto src = makeDib(w, h, 1, [](int64_t x, int64_t y) { return uint32_t((x / 20 + y / 20) % 2); },
                             {{0, 0, 0, 0}, {255, 255, 255, 0}});
    writeBmp(dir / "src.bmp", src);
    auto r = ik::rotate(src, 2000, true, kWhite);
    ASSERT_TRUE(r.has_value());
    expectWellFormed(*r, "1-bit 20 degrees");
    const Image d = image(*r);
    // Two opposite corners lie outside the turned picture and must both hold the fill.
    EXPECT_EQ(d.at(0, 0), 1u);
    EXPECT_EQ(d.at(d.v.width - 1, d.v.height - 1), 1u);
    writeBmp(dir / "out.bmp", *r);
    const std::string size = std::to_string(d.v.width) + "x" + std::to_string(d.v.height);
    // The threshold turns convert's blended edge pixels back into pure black or white. The
    // comparison can then run without fuzz, and the limit of 4 % allows for edges that fall on the
    // other side.
    ASSERT_EQ(kv::testing::runProgram({"convert", (dir / "src.bmp").string(), "-background", "white", "-rotate", "20",
                                       "-gravity", "center", "-extent", size, "+repage", "-threshold", "50%",
                                       (dir / "ref.png").string()}),
              0);
    EXPECT_LT(differingPixels(dir / "out.bmp", dir / "ref.png", "0"), long(d.v.width) * d.v.height * 4 / 100);

    // 8 bits with a palette lacking pure white: the fill is the lightest entry.
    const std::vector<RGBQUAD> dim = {{0, 0, 0, 0}, {200, 200, 200, 0}, {20, 20, 240, 0}};
    const auto eight = makeDib(30, 30, 8, [](int64_t, int64_t) { return 2u; }, dim);
    // RGBQUAD lists blue first, so the third entry is a strong red. In squared distance from white
    // the grey entry is at 3 * 55^2 = 9075 and the red at 15^2 + 2 * 235^2 = 110675, so index 1 is
    // the fill.
    auto r8 = ik::rotate(eight, 4500, true, kWhite);
    ASSERT_TRUE(r8.has_value());
    const Image d8 = image(*r8);
    EXPECT_EQ(d8.at(0, 0), 1u);
    // The middle still shows the source's index 2, so corner and centre together tell fill from
    // picture.
    EXPECT_EQ(d8.at(d8.v.width / 2, d8.v.height / 2), 2u);
    // The fill must come from the existing entries; adding a white one would raise the count to 4.
    EXPECT_EQ(d8.v.paletteCount, 3u);
}

// Without growing, the corners of the canvas are uncovered and take the fill while the middle
// keeps the picture.
TEST(KitRotate, WithoutGrowTheSizeStays)
{
    const auto src = makeDib(50, 30, 24, [](int64_t, int64_t) { return 0x000000u; });
    auto r = ik::rotate(src, 1000, false, 0x0000FF); // red fill
    ASSERT_TRUE(r.has_value());
    const Image d = image(*r);
    EXPECT_EQ(d.v.width, 50);
    EXPECT_EQ(d.v.height, 30);
    // The fill was passed as a COLORREF with red in the low byte; read back as 0xRRGGBB, red is in
    // the high byte.
    EXPECT_EQ(d.at(0, 0), 0xFF0000u);
    EXPECT_EQ(d.at(25, 15), 0x000000u);
}

TEST(KitRotate, ReportsRisingProgressToTheEnd)
{
    const auto src = makeDib(64, 200, 24, [](int64_t x, int64_t y) { return pattern(24, x, y); });
    // One quarter turn and one free angle, so both kinds of rotation must report progress.
    for (int32_t angle : {9000, 1500}) {
        std::vector<int> seen;
        auto r = ik::rotate(src, angle, true, kWhite, [&](int p) { seen.push_back(p); });
        ASSERT_TRUE(r.has_value());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), 0);
        EXPECT_EQ(seen.back(), 100);
        // Sorted with no equal neighbours means strictly rising: 0, 50, 100 passes, while 0, 50,
        // 50, 100 does not.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) && std::adjacent_find(seen.begin(), seen.end()) == seen.end());
    }
}

// ---- Large sizes ----------------------------------------------------------------------------

TEST(KitLargeSizes, WideAndTallPagesDoNotWrap)
{
    // Widths from 32768 and heights from 65536 overflow 16-bit and 32-bit products of a naive
    // implementation; every pixel must still land in its place.
    const auto wide = makeDib(40000, 4, 24, [](int64_t x, int64_t y) { return uint32_t(x * 4 + y); });
    // Halving puts the centre of new pixel x at (x + 0.5) * 2 = 2x + 1, so the odd source columns
    // and rows are taken. As y stays below 4, x * 4 + y is different for every source pixel, and
    // its maximum of 159999 fits into 24 bits.
    auto half = ik::resize(wide, 20000, 2);
    ASSERT_TRUE(half.has_value());
    const Image h = image(*half);
    int bad = 0;
    for (int64_t x = 0; x < 20000; ++x)
        for (int64_t y = 0; y < 2; ++y)
            bad += h.at(x, y) != uint32_t((2 * x + 1) * 4 + 2 * y + 1);
    EXPECT_EQ(bad, 0);

    // The values repeat every 251 rows. That does not divide 65536, so a row number wrapped at 16
    // bits reads a wrong value: 65536 rows further on, the value has moved by 75.
    const auto tall = makeDib(3, 70000, 8, [](int64_t x, int64_t y) { return uint32_t((y * 3 + x) % 251); });
    for (int32_t angle : {9000, 27000}) {
        auto r = ik::rotate(tall, angle, true, kWhite);
        ASSERT_TRUE(r.has_value());
        const Image d = image(*r);
        ASSERT_EQ(d.v.width, 70000);
        ASSERT_EQ(d.v.height, 3);
        bad = 0;
        for (int64_t y = 0; y < 70000; ++y)
            for (int64_t x = 0; x < 3; ++x) {
                const uint32_t want = uint32_t((y * 3 + x) % 251);
                // Looks up where source pixel (x, y) has gone: (H - 1 - y, x) for 90 degrees and
                // (y, W - 1 - x) for 270, with H = 70000 and W = 3.
                bad += (angle == 9000 ? d.at(70000 - 1 - y, x) : d.at(y, 3 - 1 - x)) != want;
            }
        EXPECT_EQ(bad, 0) << angle;
    }
    // Asks for 100 rows from row 69990, of which 10 exist. The last one is source row 69999, and
    // column 0 of the result is source column 1.
    auto trimmed = ik::trim(tall, 1, 69990, 2, 100);
    ASSERT_TRUE(trimmed.has_value());
    EXPECT_EQ(image(*trimmed).v.height, 10);
    EXPECT_EQ(image(*trimmed).at(0, 9), uint32_t((69999 * 3 + 1) % 251));
}

// ---- Resize ---------------------------------------------------------------------------------

TEST(KitResize, NearestTakesThePixelUnderEachCentre)
{
    // The cases shrink, enlarge, do one on each axis, and keep the size, with widths that end
    // inside a byte at 1 and 4 bits.
    struct Case { unsigned bits; int64_t sw, sh, dw, dh; };
    const Case cases[] = {
        {1, 37, 11, 12, 5}, {1, 10, 4, 33, 9}, {4, 15, 7, 31, 3}, {8, 100, 50, 200, 100},
        {8, 1000, 500, 200, 200}, {24, 17, 9, 5, 20}, {32, 8, 8, 3, 3}, {24, 9, 9, 9, 9},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.bits) + " bits " + std::to_string(c.sw) + "x" + std::to_string(c.sh) +
                                 " to " + std::to_string(c.dw) + "x" + std::to_string(c.dh);
        const auto src = makeDib(c.sw, c.sh, c.bits, [&](int64_t x, int64_t y) { return pattern(c.bits, x, y); });
        auto r = ik::resize(src, c.dw, c.dh);
        ASSERT_TRUE(r.has_value()) << what;
        expectWellFormed(*r, what);
        const Image d = image(*r);
        ASSERT_EQ(d.v.width, c.dw) << what;
        ASSERT_EQ(d.v.height, c.dh) << what;
        // Resizing leaves the stored resolution alone, although the picture now covers a different
        // physical size.
        EXPECT_EQ(d.v.header->biXPelsPerMeter, 7874) << what;
        int bad = 0;
        for (int64_t y = 0; y < c.dh; ++y)
            for (int64_t x = 0; x < c.dw; ++x) {
                // The source pixel whose area holds the new pixel's centre ((x + 0.5) * sw / dw).
                const int64_t sx = int64_t(std::floor((x + 0.5) * double(c.sw) / double(c.dw)));
                // From 11 rows to 5, new row 0 has its centre at 0.5 * 11 / 5 = 1.1 and takes
                // source row 1; row 4 has it at 9.9 and takes row 9.
                const int64_t sy = int64_t(std::floor((y + 0.5) * double(c.sh) / double(c.dh)));
                // At palette depths this compares indices, so the kit must copy them as they are
                // and not go through colours.
                bad += d.at(x, y) != pattern(c.bits, sx, sy);
            }
        EXPECT_EQ(bad, 0) << what;
    }
}

// Covers both uses of the area rule: averaging in full colour, and choosing between two palette
// entries at 1 bit, where no mean can be stored.
TEST(KitResize, AreaAveragesColourAndKeepsThinStrokes)
{
    // Full colour: 2 x 2 blocks of four values shrink to their mean.
    const uint32_t quad[4] = {0x000000, 0x0A141E, 0x6432C8, 0xFFFFFF};
    const auto colour = makeDib(8, 6, 24, [&](int64_t x, int64_t y) { return quad[(x % 2) + 2 * (y % 2)]; });
    // Going from 8 x 6 to 4 x 3 puts exactly one 2 x 2 block under each new pixel, so the whole
    // result has a single colour.
    auto r = ik::resize(colour, 4, 3, ik::ResizeMode::Area);
    ASSERT_TRUE(r.has_value());
    const Image d = image(*r);
    // Per channel: (0 + 0x0A + 0x64 + 0xFF + 2) / 4 etc.
    auto mean = [&](int shift) {
        uint32_t s = 0;
        for (uint32_t q : quad)
            s += (q >> shift) & 0xFF;
        // Adding 2 before dividing by 4 rounds to the nearest value. Red is (0 + 10 + 100 + 255 +
        // 2) / 4 = 91, green 81 and blue 121, each taken on its own.
        return (s + 2) / 4;
    };
    const uint32_t want = mean(16) << 16 | mean(8) << 8 | mean(0);
    for (int64_t y = 0; y < 3; ++y)
        for (int64_t x = 0; x < 4; ++x)
            EXPECT_EQ(d.at(x, y), want) << x << "," << y;

    // 1 bit, white-first palette: a one-pixel black line at an odd column survives a reduction by
    // 4 with the area rule and is lost by the nearest rule.
    const std::vector<RGBQUAD> wb = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    const auto page = makeDib(40, 40, 1, [](int64_t x, int64_t) { return x == 5 ? 1u : 0u; }, wb);
    // New column 1 covers source columns 4 to 7, so the line at 5 falls there although it fills
    // just a quarter of the area. The nearest rule reads columns 2, 6, 10 and so on, and passes it
    // by.
    auto area = ik::resize(page, 10, 10, ik::ResizeMode::Area);
    auto nearest = ik::resize(page, 10, 10, ik::ResizeMode::Nearest);
    ASSERT_TRUE(area.has_value() && nearest.has_value());
    const Image a = image(*area), n = image(*nearest);
    for (int64_t y = 0; y < 10; ++y)
        for (int64_t x = 0; x < 10; ++x) {
            EXPECT_EQ(a.at(x, y), x == 1 ? 1u : 0u) << x << "," << y;
            EXPECT_EQ(n.at(x, y), 0u) << x << "," << y;
        }
    expectWellFormed(*area, "1-bit area");
}

// The error code matters as well as the refusal: sizes that fail as arguments are told apart from
// a size that is valid in each direction but too large as a whole.
TEST(KitResize, RefusesBadSizesAndModes)
{
    const auto src = makeDib(4, 4, 8, [](int64_t, int64_t) { return 1u; });
    struct Case { const char* name; int64_t w, h; int mode; int code; };
    const Case cases[] = {
        {"zero width", 0, 4, 0, ik::kBadArgument},
        {"negative height", 4, -1, 0, ik::kBadArgument},
        {"width past a LONG", int64_t(INT32_MAX) + 1, 1, 0, ik::kBadArgument},
        {"more than the kit's cap", INT32_MAX, INT32_MAX, 0, ik::kNoMemory},
        {"unknown mode", 4, 4, 7, ik::kBadArgument},
    };
    for (const auto& c : cases) {
        // The mode goes through an int so that the table can hold 7, a value the kit must reject.
        auto r = ik::resize(src, c.w, c.h, ik::ResizeMode(c.mode));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
    }
}

// ---- Colour resolution ----------------------------------------------------------------------

TEST(KitColorResolution, EveryPixelTakesItsNearestPaletteEntry)
{
    // Blue comes first in RGBQUAD, so the entries are black, a red of 200, green and white.
    const std::vector<RGBQUAD> four = {{0, 0, 0, 0}, {0, 0, 200, 0}, {0, 255, 0, 0}, {255, 255, 255, 0}};
    struct Case { const char* name; uint32_t colour; uint32_t index; };
    // Dark red 0x40 = 64 is 64 from black and 136 from the red entry, so it turns black. Light
    // grey 0xC0 is 63 per channel from white and 192 from black, so it turns white.
    const Case cases[] = {
        {"black", 0x000000, 0},      {"dark red", 0x400000, 0}, {"bright red", 0xE01010, 1}, {"green", 0x10F020, 2},
        {"light grey", 0xC0C0C0, 3}, {"pure white", 0xFFFFFF, 3},
        // (100, 0, 0) is as far from black as from (200, 0, 0): the first entry wins.
        {"tie between black and red", 0x640000, 0},
    };
    const int64_t n = std::size(cases);
    // Each case is one column of the picture, so x doubles as the index into the table, and the
    // two rows are alike.
    const auto src = makeDib(n, 2, 24, [&](int64_t x, int64_t) { return cases[x].colour; });
    for (unsigned bits : {4u, 8u}) {
        auto r = ik::colorResolution(src, bits, four);
        ASSERT_TRUE(r.has_value());
        expectWellFormed(*r, "to " + std::to_string(bits));
        const Image d = image(*r);
        EXPECT_EQ(d.v.bitCount, bits);
        EXPECT_EQ(d.v.paletteCount, 4u);
        // Four entries are fewer than the 16 or 256 the depth allows, so the header has to state
        // the count.
        EXPECT_EQ(d.v.header->biClrUsed, 4u);
        // Four entries of 4 bytes: the palette must be stored in the caller's order, or the
        // indices below would mean other colours.
        EXPECT_EQ(std::memcmp(d.v.palette, four.data(), 16), 0);
        for (int64_t x = 0; x < n; ++x)
            EXPECT_EQ(d.at(x, 1), cases[x].index) << cases[x].name << " at " << bits << " bits";
    }
}

TEST(KitColorResolution, ConvertsBetweenDepths)
{
    // 8-bit grey to 1 bit (white-first) and back to 24 bits.
    const auto grey = makeDib(19, 3, 8, [](int64_t x, int64_t) { return uint32_t(x * 255 / 18); });
    const std::vector<RGBQUAD> wb = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    auto one = ik::colorResolution(grey, 1, wb);
    ASSERT_TRUE(one.has_value());
    expectWellFormed(*one, "to 1 bit");
    const Image o = image(*one);
    // Two entries are the full table at 1 bit, so the count is stored as 0.
    EXPECT_EQ(o.v.header->biClrUsed, 0u);
    // The greys nearest the middle decide: x = 9 gives 127 and turns black, index 1; x = 10 gives
    // 141 and turns white, index 0.
    for (int64_t x = 0; x < 19; ++x)
        EXPECT_EQ(o.at(x, 0), x * 255 / 18 >= 128 ? 0u : 1u) << x;
    // Going up to 24 bits takes no palette; the indices are replaced by the colours they stand
    // for.
    auto full = ik::colorResolution(*one, 24, {});
    ASSERT_TRUE(full.has_value());
    const Image f = image(*full);
    EXPECT_EQ(f.v.bitCount, 24u);
    EXPECT_EQ(f.v.paletteCount, 0u);
    for (int64_t x = 0; x < 19; ++x)
        EXPECT_EQ(f.at(x, 2), x * 255 / 18 >= 128 ? 0xFFFFFFu : 0u) << x;
    // The resolution must survive both conversions.
    EXPECT_EQ(f.v.header->biXPelsPerMeter, 7874);
}

// colorResolution accepts 16-bit pages, which rotate, resize and trim refuse, so it is the way to
// bring such a page to a depth the others take.
TEST(KitColorResolution, ReadsSixteenAndMaskedThirtyTwoBitPages)
{
    // 16-bit 5-5-5 and 32-bit BI_BITFIELDS, two pixels each: pure red and a mid blue.
    auto makeDirect = [](unsigned bits, DWORD compression, std::vector<uint8_t> row, std::vector<uint32_t> masks) {
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = 2;
        h.biHeight = 1;
        h.biPlanes = 1;
        h.biBitCount = WORD(bits);
        h.biCompression = compression;
        // The block is laid out as header, colour masks if there are some, then pixels. The masks
        // sit where a palette would be, so the code that finds the rows has to skip them.
        ik::PackedDib d(40 + masks.size() * 4);
        std::memcpy(d.data(), &h, 40);
        if (!masks.empty())
            std::memcpy(d.data() + 40, masks.data(), masks.size() * 4);
        // Pads the row to the stride the kit expects; two pixels need 4 bytes at 16 bits and 8
        // bytes at 32, so the rows given here already fit.
        row.resize(kv::dib::rowStride(2, bits));
        d.insert(d.end(), row.begin(), row.end());
        return d;
    };
    // Low byte first: 0x7C00 has the five red bits set, and 0x0010 is a blue of 16 out of 31.
    const auto d16 = makeDirect(16, BI_RGB, {0x00, 0x7C, 0x10, 0x00}, {});
    const auto d32 = makeDirect(32, BI_BITFIELDS, {0, 0, 0xFF, 0, 0x80, 0, 0, 0}, {0x00FF0000, 0x0000FF00, 0x000000FF});
    for (const auto* d : {&d16, &d32}) {
        auto r = ik::colorResolution(*d, 24, {});
        ASSERT_TRUE(r.has_value()) << r.error().message;
        const Image i = image(*r);
        EXPECT_EQ(i.at(0, 0), 0xFF0000u);
        // The 5-bit blue widens to about 132 (0x84), while the 32-bit page holds 128 (0x80); the
        // tolerance of 4 takes in both. A stray step in green or red would change the number by at
        // least 256 and fail.
        EXPECT_NEAR(double(i.at(1, 0)), double(0x000084u), 4.0);
    }
}

// The palette must suit the depth: required at 1 bit, no longer than 16 entries at 4 bits, and
// absent at 24. Depths of 2 and 16 are refused as targets.
TEST(KitColorResolution, RefusesBadRequests)
{
    const auto src = makeDib(4, 4, 24, [](int64_t, int64_t) { return 0u; });
    const std::vector<RGBQUAD> two = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    const std::vector<RGBQUAD> seventeen(17);
    struct Case { const char* name; unsigned bits; std::span<const RGBQUAD> palette; };
    const Case cases[] = {
        {"2 bits", 2, two}, {"16 bits", 16, {}}, {"1 bit without palette", 1, {}},
        {"4 bits with 17 entries", 4, seventeen}, {"24 bits with a palette", 24, two},
    };
    for (const auto& c : cases) {
        auto r = ik::colorResolution(src, c.bits, c.palette);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().code, ik::kBadArgument) << c.name;
    }
}

// ---- Trim, canvas and combine ---------------------------------------------------------------

TEST(KitTrim, CutsTheRectangleFromTheTop)
{
    struct Case { unsigned bits; int64_t left, top, w, h, wantW, wantH; };
    // A rectangle that starts inside the picture and runs past its edge is shortened, not refused:
    // from row 1, 30 rows of a 10-row picture leave 9.
    const Case cases[] = {
        {1, 3, 2, 9, 4, 9, 4},     // starts inside a byte
        {1, 0, 0, 100, 6, 30, 6},  // reaches past the right edge: cut
        {4, 5, 1, 3, 30, 3, 9},    // reaches past the bottom edge: cut (an odd half of a divide)
        {8, 29, 9, 1, 1, 1, 1},
        {24, 10, 3, 7, 5, 7, 5},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.bits) + " bits at " + std::to_string(c.left) + "," + std::to_string(c.top);
        const auto src = makeDib(30, 10, c.bits, [&](int64_t x, int64_t y) { return pattern(c.bits, x, y); });
        auto r = ik::trim(src, c.left, c.top, c.w, c.h);
        ASSERT_TRUE(r.has_value()) << what;
        expectWellFormed(*r, what);
        const Image d = image(*r);
        ASSERT_EQ(d.v.width, c.wantW) << what;
        ASSERT_EQ(d.v.height, c.wantH) << what;
        int bad = 0;
        for (int64_t y = 0; y < c.wantH; ++y)
            for (int64_t x = 0; x < c.wantW; ++x)
                bad += d.at(x, y) != pattern(c.bits, c.left + x, c.top + y);
        EXPECT_EQ(bad, 0) << what;
    }
    const auto src = makeDib(30, 10, 8, [](int64_t, int64_t) { return 0u; });
    // A start on the far edge itself, a negative start and an empty rectangle are refused; the
    // cutting above applies to the right and bottom sides.
    for (auto [l, t, w, h] : {std::array<int64_t, 4>{30, 0, 1, 1}, {0, 10, 1, 1}, {-1, 0, 5, 5}, {0, 0, 0, 5}})
        EXPECT_FALSE(ik::trim(src, l, t, w, h).has_value()) << l << "," << t << "," << w << "," << h;
}

// White depends on the depth and on the palette's order, so the expected pixel value is part of
// each case. Without a palette, the lower depths show white at their highest index, 15 or 255.
TEST(KitCanvas, NewBitmapsAreWhite)
{
    struct Case { unsigned bits; std::vector<RGBQUAD> palette; uint32_t white; };
    const Case cases[] = {
        {1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, 1}, {1, {{255, 255, 255, 0}, {0, 0, 0, 0}}, 0},
        {4, {}, 15}, {8, {}, 255}, {24, {}, 0xFFFFFF}, {32, {}, 0xFFFFFF},
    };
    for (const auto& c : cases) {
        auto r = ik::createBitmap(13, 3, c.bits, c.palette, 11811, 11811);
        ASSERT_TRUE(r.has_value()) << c.bits;
        // A row of 13 pixels does not fill its stride, so a canvas cleared by setting whole rows
        // to white would be caught here by its padding bits.
        expectWellFormed(*r, "canvas " + std::to_string(c.bits));
        const Image d = image(*r);
        EXPECT_EQ(d.v.header->biYPelsPerMeter, 11811);
        for (int64_t y = 0; y < 3; ++y)
            for (int64_t x = 0; x < 13; ++x)
                EXPECT_EQ(d.at(x, y), c.white) << c.bits << " bits at " << x << "," << y;
    }
    // No canvas can be made at 16 bits, and a palette at 24 bits is refused, not ignored.
    EXPECT_FALSE(ik::createBitmap(4, 4, 16, {}).has_value());
    EXPECT_FALSE(ik::createBitmap(4, 4, 24, std::vector<RGBQUAD>(2)).has_value());
}

TEST(KitCombine, WideningACanvasCentresThePicture)
{
    // The image service's canvas step: a 300-wide black-first 1-bit page on a 500-wide canvas of
    // the same palette: white over the whole canvas (0x3300), then the page at (100, 0) (800).
    const std::vector<RGBQUAD> bw = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    const auto page = makeDib(300, 20, 1, [](int64_t x, int64_t y) { return uint32_t((x + y) % 3 == 0); }, bw);
    auto canvas = ik::createBitmap(500, 30, 1, bw);
    ASSERT_TRUE(canvas.has_value());
    // The white operation still takes a source block and position, although the result has to be
    // plain white.
    ASSERT_TRUE(ik::combine(*canvas, 0, 0, 500, 30, page, 0, 0, ik::kCombineWhite).has_value());
    ASSERT_TRUE(ik::combine(*canvas, 100, 0, 300, 20, page, 0, 0, ik::kCombineCopy).has_value());
    expectWellFormed(*canvas, "canvas");
    const Image d = image(*canvas);
    int bad = 0;
    for (int64_t y = 0; y < 30; ++y)
        for (int64_t x = 0; x < 500; ++x) {
            // The page covers columns 100 to 399 and rows 0 to 19. The margins on both sides and
            // the ten rows below it must stay white, which is index 1 in this palette.
            const bool inside = x >= 100 && x < 400 && y < 20;
            bad += d.at(x, y) != (inside ? uint32_t((x - 100 + y) % 3 == 0) : 1u);
        }
    EXPECT_EQ(bad, 0);
}

// The two palettes are reversed, so copying raw indices would swap black and white. Colours are
// therefore compared, not indices.
TEST(KitCombine, ConvertsColoursAndCutsToBothBitmaps)
{
    const std::vector<RGBQUAD> bw = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    const std::vector<RGBQUAD> wb = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    // Source: black-first, black where x < 2. Destination: white-first (index 1 = black).
    const auto src = makeDib(4, 4, 1, [](int64_t x, int64_t) { return x < 2 ? 0u : 1u; }, bw);
    // x0, y0, x1 and y1 bound the part of the destination that should be covered, with x1 and y1
    // just outside it.
    struct Case { const char* name; int64_t left, top, w, h, sx, sy; int64_t x0, y0, x1, y1; };
    // With the origin at (-1, -2), a 4 x 4 copy loses one column and two rows, so destination x =
    // 0 shows source column 1. With the source offset (2, 1), just 2 x 3 source pixels remain, and
    // all are white; ignoring the offset would show black.
    const Case cases[] = {
        {"inside", 2, 1, 4, 4, 0, 0, 2, 1, 6, 5},
        {"negative origin", -1, -2, 4, 4, 0, 0, 0, 0, 3, 2},
        {"past the right edge", 6, 0, 4, 4, 0, 0, 6, 0, 8, 4},
        {"source offset", 0, 0, 10, 10, 2, 1, 0, 0, 2, 3},
    };
    for (const auto& c : cases) {
        auto dst = ik::createBitmap(8, 6, 1, wb);
        ASSERT_TRUE(dst.has_value());
        ASSERT_TRUE(ik::combine(*dst, c.left, c.top, c.w, c.h, src, c.sx, c.sy, ik::kCombineCopy).has_value()) << c.name;
        const Image d = image(*dst);
        for (int64_t y = 0; y < 6; ++y)
            for (int64_t x = 0; x < 8; ++x) {
                const bool covered = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                // Maps a destination column back to the source: at left 2 and sx 0, destination
                // column 3 shows source column 1, which is black.
                const int64_t srcX = x - c.left + c.sx;
                const uint32_t want = covered && srcX < 2 ? 0x000000u : 0xFFFFFFu;
                EXPECT_EQ(d.colour(x, y), want) << c.name << " at " << x << "," << y;
            }
    }
    // 8-bit grey into 24 bits takes the colours; 24 into 4-bit grey the nearest entries.
    const auto grey = makeDib(3, 1, 8, [](int64_t x, int64_t) { return uint32_t(x * 100); });
    auto full = ik::createBitmap(3, 1, 24, {});
    ASSERT_TRUE(ik::combine(*full, 0, 0, 3, 1, grey, 0, 0, ik::kCombineCopy).has_value());
    EXPECT_EQ(image(*full).at(2, 0), 0xC8C8C8u);
    auto four = ik::createBitmap(3, 1, 4, {});
    // Uses the 24-bit result from above as the source, so the greys 0, 100 and 200 now have to
    // find their entries in the 16-step ramp.
    ASSERT_TRUE(ik::combine(*four, 0, 0, 3, 1, *full, 0, 0, ik::kCombineCopy).has_value());
    EXPECT_EQ(image(*four).at(1, 0), 6u); // 100 is nearest 102 (6 * 17)
}

// Refusals concern the operation flag, the relation between the two blocks, and positions far
// outside them.
TEST(KitCombine, RefusesOtherFlagsAndOverlappingBlocks)
{
    auto dst = ik::createBitmap(8, 8, 8, {});
    ASSERT_TRUE(dst.has_value());
    const auto src = makeDib(2, 2, 8, [](int64_t, int64_t) { return 0u; });
    auto bad = ik::combine(*dst, 0, 0, 2, 2, src, 0, 0, 0x0100);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, ik::kBadArgument);
    // Source and destination are the same block here. The two 2 x 2 areas do not touch, yet the
    // call is refused, since what counts is the memory of the blocks and not the rectangles.
    auto self = ik::combine(*dst, 0, 0, 2, 2, *dst, 4, 4, ik::kCombineCopy);
    EXPECT_FALSE(self.has_value());
    // Positions no bitmap reaches are refused before any arithmetic on them.
    EXPECT_FALSE(ik::combine(*dst, INT64_MIN, 0, 2, 2, src, 0, 0, ik::kCombineCopy).has_value());
    // The extremes are used because adding a width to them, or subtracting them, could overflow a
    // signed 64-bit number.
    EXPECT_FALSE(ik::combine(*dst, 0, 0, 2, 2, src, INT64_MAX, 0, ik::kCombineCopy).has_value());
    // A huge rectangle is cut to the bitmaps.
    EXPECT_TRUE(ik::combine(*dst, -3, -3, INT64_MAX, INT64_MAX, src, 0, 0, ik::kCombineWhite).has_value());
}

// ---- Invert, flip, reverse ------------------------------------------------------------------

TEST(KitInvert, PaletteTablesOrColourBytes)
{
    const auto grey = makeDib(5, 3, 8, [](int64_t x, int64_t y) { return uint32_t(x + 5 * y); });
    // invert changes its block in place, so it works on a copy and the original stays for
    // comparison.
    ik::PackedDib g = grey;
    ASSERT_TRUE(ik::invert(g).has_value());
    const Image gi = image(g), go = image(grey);
    // At palette depths the table is inverted and the indices stay. The comparison spans three
    // full rows, padding included.
    EXPECT_EQ(std::memcmp(gi.v.bits, go.v.bits, go.v.stride * 3), 0) << "pixels of a palette picture changed";
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(gi.v.palette[i].rgbRed, 255 - go.v.palette[i].rgbRed);

    // 24 bits, width 3: each row has 3 padding bytes that stay zero.
    const auto colour = makeDib(3, 2, 24, [](int64_t x, int64_t y) { return uint32_t(0x102030 * (x + 1) + y); });
    ik::PackedDib c = colour;
    ASSERT_TRUE(ik::invert(c).has_value());
    // Three pixels take 9 bytes of a 12-byte row. Inverting whole rows would set the last three
    // bytes, which this check reports.
    expectWellFormed(c, "inverted 24 bits");
    for (int64_t y = 0; y < 2; ++y)
        for (int64_t x = 0; x < 3; ++x)
            EXPECT_EQ(image(c).at(x, y), ~image(colour).at(x, y) & 0xFFFFFFu);
}

// reverse mirrors left to right, flip top to bottom, both in place.
TEST(KitMirror, FlipAndReverseAtEveryDepth)
{
    for (unsigned bits : {1u, 4u, 8u, 24u, 32u}) {
        // Width 13 leaves a partly used byte at 1 and 4 bits, so a mirror that just reverses bytes
        // and bits would land off by the unused part. Width 8 fills whole bytes at those depths,
        // and width 1 must come back unchanged from reverse.
        for (int64_t w : {13, 8, 1}) {
            const std::string what = std::to_string(bits) + " bits, width " + std::to_string(w);
            const auto src = makeDib(w, 5, bits, [&](int64_t x, int64_t y) { return pattern(bits, x, y); });
            ik::PackedDib r = src, f = src;
            ASSERT_TRUE(ik::reverse(r).has_value()) << what;
            ASSERT_TRUE(ik::flip(f).has_value()) << what;
            expectWellFormed(r, what);
            int bad = 0;
            for (int64_t y = 0; y < 5; ++y)
                for (int64_t x = 0; x < w; ++x) {
                    bad += image(r).at(x, y) != pattern(bits, w - 1 - x, y);
                    bad += image(f).at(x, y) != pattern(bits, x, 4 - y);
                }
            EXPECT_EQ(bad, 0) << what;
            // Doing each a second time must restore the block byte for byte, including header and
            // padding.
            ASSERT_TRUE(ik::reverse(r).has_value());
            ASSERT_TRUE(ik::flip(f).has_value());
            EXPECT_EQ(r, src) << what;
            EXPECT_EQ(f, src) << what;
        }
    }
}

// ---- Inputs ---------------------------------------------------------------------------------

TEST(KitInput, RefusesBlocksItCannotRead)
{
    const auto good = makeDib(4, 4, 24, [](int64_t, int64_t) { return 0u; });
    // A single missing byte at the end is enough to make the block unreadable.
    ik::PackedDib truncated(good.begin(), good.end() - 1);
    ik::PackedDib sixteen = good;
    // Just the depth in the header changes. A 16-bit row needs 8 bytes and the block has 12 for
    // each, so it is long enough, and the refusal is about the depth: kUnsupported, not kBadDib.
    reinterpret_cast<BITMAPINFOHEADER*>(sixteen.data())->biBitCount = 16;
    ik::PackedDib rle = makeDib(4, 4, 8, [](int64_t, int64_t) { return 0u; });
    reinterpret_cast<BITMAPINFOHEADER*>(rle.data())->biCompression = BI_RLE8;
    struct Case { const char* name; const ik::PackedDib* block; int code; };
    const Case cases[] = {
        {"truncated", &truncated, ik::kBadDib},
        {"16 bits", &sixteen, ik::kUnsupported},
        {"run-length coded", &rle, ik::kBadDib},
    };
    for (const auto& c : cases) {
        // The exact code is checked on rotate; the other operations are checked for the refusal
        // itself.
        auto r = ik::rotate(*c.block, 9000, true, kWhite);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_FALSE(ik::resize(*c.block, 2, 2).has_value()) << c.name;
        EXPECT_FALSE(ik::trim(*c.block, 0, 0, 1, 1).has_value()) << c.name;
        // invert needs a block it may write to, and the table holds pointers to const ones.
        ik::PackedDib copy = *c.block;
        EXPECT_FALSE(ik::invert(copy).has_value()) << c.name;
    }
}

} // namespace
