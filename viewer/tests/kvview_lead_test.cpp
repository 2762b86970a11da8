// The viewer's imaging object: images in and out as packed DIBs, the pixel operations against
// ImageMagick, statuses and progress.
#include "platform/imagekit/lead.h"

#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/tests/kitfixtures.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace ik = kv::imagekit;
using kittest::TempDir;

// COLORREF keeps red in the low byte, but white is the same number in either byte order, so it
// also matches the 0xFFFFFF that pixelRgb returns.
constexpr COLORREF kWhite = 0x00FFFFFF;

// Copies the bytes into a new movable block, which the caller must free. A movable handle is not a
// pointer, hence the lock and unlock around the copy.
HGLOBAL toBlock(const std::vector<uint8_t>& bytes)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// The block's bytes; the block is freed.
std::vector<uint8_t> takeBlock(HGLOBAL h)
{
    std::vector<uint8_t> out;
    if (!h)
        return out;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    // The length comes from GlobalSize, so the byte-for-byte comparisons in the tests hold only
    // when the block is reported at exactly the DIB's size.
    out.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
    GlobalFree(h);
    return out;
}

// Relies on GetDib handing out a new block on every call, because takeBlock frees what it
// receives; the object's own image must survive that.
std::vector<uint8_t> imageOf(const CLead& lead) { return takeBlock(lead.GetDib()); }

// Loads a DIB into the object and frees the temporary block, which works because SetDib keeps its
// own copy. A failing ASSERT leaves only this helper, so the calling test runs on.
void give(CLead& lead, const std::vector<uint8_t>& dib)
{
    HGLOBAL h = toBlock(dib);
    ASSERT_EQ(lead.SetDib(h), 0);
    GlobalFree(h);
}

// A smooth 24-bit picture: gradients without edges, where resampling methods agree closely.
std::vector<uint8_t> smoothDib(int32_t w, int32_t h)
{
    // sampleDib supplies a valid header and row layout; every pixel is then overwritten.
    auto dib = kittest::sampleDib(w, h, 24);
    auto v = kv::dib::view(std::span<uint8_t>(dib));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // 24-bit DIB pixels are three bytes in the order blue, green, red.
            uint8_t* p = v->row(y) + 3 * x;
            // Dividing by w - 1 makes the ramp reach exactly 255 in the last column: for w = 300,
            // x = 150 gives 127 and x = 299 gives 255. Width and height must therefore be at least
            // 2.
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            // The product of sine and cosine stays within -1 to 1, so the value stays within 28 to
            // 228 and cannot wrap in a byte.
            p[2] = uint8_t(128 + 100 * std::sin(x / 20.0) * std::cos(y / 25.0));
        }
    return dib;
}

TEST(CLeadImage, SetDibGetDibRoundTripKeepsACopy)
{
    // A width of 37 leaves padding at the end of the row at each of these depths: 5 bytes grow to
    // 8, 19 to 20, 37 to 40 and 111 to 112. The comparison covers those padding bytes too.
    for (unsigned bits : {1u, 4u, 8u, 24u}) {
        const auto dib = kittest::sampleDib(37, 21, bits);
        CLead lead;
        EXPECT_EQ(lead.GetDib(), HGLOBAL(0)) << bits;
        HGLOBAL mine = toBlock(dib);
        ASSERT_EQ(lead.SetDib(mine), 0) << bits;
        HGLOBAL theirs = lead.GetDib();
        // Both blocks are still allocated here, so different handles really mean separate blocks
        // and not a reused one.
        EXPECT_NE(theirs, mine) << bits << ": a new block";
        // Freeing the caller's block leaves the object's image intact.
        GlobalFree(mine);
        EXPECT_EQ(takeBlock(theirs), dib) << bits;
        EXPECT_EQ(imageOf(lead), dib) << bits;
        EXPECT_EQ(lead.ImageWidth(), 37);
        EXPECT_EQ(lead.ImageBits(), int(bits));
    }
    // A block that is no DIB leaves the image as it was; releasing the bitmap empties the object.
    CLead lead;
    give(lead, kittest::sampleDib(8, 8, 8));
    // Four bytes are far too short for even the 40-byte BITMAPINFOHEADER.
    HGLOBAL junk = toBlock({1, 2, 3, 4});
    EXPECT_NE(lead.SetDib(junk), 0);
    GlobalFree(junk);
    EXPECT_EQ(lead.ImageWidth(), 8);
    lead.SetBitmapHandle(0);
    EXPECT_EQ(lead.GetDib(), HGLOBAL(0));
}

TEST(CLeadImage, OperationsWithoutAnImageOrWithBadArgumentsFail)
{
    CLead empty;
    // Angles are in hundredths of a degree, so 9000 is a quarter turn.
    EXPECT_EQ(empty.Rotate(9000, TRUE, kWhite), ik::kErrParam);
    EXPECT_EQ(empty.Resize(10, 10, 1), ik::kErrParam);
    EXPECT_EQ(empty.Invert(), ik::kErrParam);
    EXPECT_EQ(empty.Save("/tmp/never-written.bmp", ik::kFormatBmp, 0, 1, FALSE), ik::kErrParam);
    EXPECT_EQ(empty.GetColourCount(), 0);

    CLead lead;
    give(lead, kittest::sampleDib(20, 10, 24));
    const auto before = imageOf(lead);
    struct Case {
        const char* name;
        float w, h;
        short mode;
    } const cases[] = {{"mode 2", 10, 10, 2}, {"zero width", 0, 10, 1}, {"negative height", 10, -3, 0},
                       {"not a number", std::nanf(""), 10, 1}};
    // The cases share one object, so each relies on the one before having left the image alone.
    // NaN is false in every ordered comparison, so a plain check for w <= 0 would let it through.
    for (const Case& c : cases) {
        EXPECT_EQ(lead.Resize(c.w, c.h, c.mode), ik::kErrParam) << c.name;
        EXPECT_EQ(imageOf(lead), before) << c.name << ": the image stays";
    }
    EXPECT_EQ(lead.CreateBitmap(10, 10, 16), ik::kErrParam);
    EXPECT_EQ(imageOf(lead), before);
}

TEST(CLeadImage, QuarterTurnsEqualImageMagick)
{
    TempDir dir;
    struct Case {
        unsigned bits;
        int32_t hundredths;
        const char* degrees;
    } const cases[] = {{24, 9000, "90"}, {24, -9000, "-90"}, {1, 9000, "90"}, {1, 18000, "180"}};
    for (const Case& c : cases) {
        const std::string row = std::to_string(c.bits) + " bits by " + c.degrees;
        const auto src = kittest::sampleDib(100, 50, c.bits);
        kittest::writePpm(src, dir / "src.ppm");
        CLead lead;
        give(lead, src);
        ASSERT_EQ(lead.Rotate(c.hundredths, TRUE, kWhite), 0) << row;
        // Only a half turn keeps the width. 9000 and -9000 leave a nonzero remainder and swap the
        // sides to 50 x 100, while 18000 leaves 0 and stays 100 x 50. The sides always add up to
        // 150, which gives the height below.
        const int32_t expectW = c.hundredths % 18000 ? 50 : 100;
        EXPECT_EQ(lead.ImageWidth(), expectW) << row;
        EXPECT_EQ(lead.ImageHeight(), 150 - expectW) << row;
        EXPECT_EQ(lead.ImageBits(), int(c.bits)) << row;
        kittest::writePpm(imageOf(lead), dir / "out.ppm");
        ASSERT_TRUE(kittest::magick({(dir / "src.ppm").string(), "-rotate", c.degrees, (dir / "ref.ppm").string()}));
        // A quarter turn only moves pixels and blends none, so the match must be exact.
        EXPECT_EQ(kittest::differingPixels(dir / "out.ppm", dir / "ref.ppm"), 0) << row;
    }
}

TEST(CLeadImage, FreeTurnGrowsLikeImageMagickWithWhiteCorners)
{
    TempDir dir;
    const auto src = smoothDib(160, 100);
    kittest::writePpm(src, dir / "src.ppm");
    CLead lead;
    give(lead, src);
    // 30 degrees to the left, as the rotation dialog's left turn passes it.
    ASSERT_EQ(lead.Rotate(-3000, TRUE, kWhite), 0);
    // The +repage drops the canvas offset that ImageMagick's rotation leaves behind, so that only
    // the picture's own size counts.
    ASSERT_TRUE(kittest::magick({(dir / "src.ppm").string(), "-background", "white", "-rotate", "-30", "+repage",
                                 (dir / "ref.ppm").string()}));
    const std::string size = kittest::identify(dir / "ref.ppm", "%w %h");
    // stoi stops at the space, so the first call reads the width, and the second starts just after
    // the space to read the height.
    const int refW = std::stoi(size), refH = std::stoi(size.substr(size.find(' ') + 1));
    // The exact bounding box is 160 cos 30 + 100 sin 30 = 188.6 wide and 160 sin 30 + 100 cos 30 =
    // 166.6 high. The two programs may round such fractions differently, so one pixel of slack is
    // allowed.
    EXPECT_NEAR(lead.ImageWidth(), refW, 1);
    EXPECT_NEAR(lead.ImageHeight(), refH, 1);
    const auto out = imageOf(lead);
    // After a free turn the four corners of the enlarged picture lie outside the turned source, so
    // they must hold the exact fill colour without any blending.
    for (auto [x, y] : {std::pair{0, 0}, {lead.ImageWidth() - 1, 0}, {0, lead.ImageHeight() - 1},
                        {lead.ImageWidth() - 1, lead.ImageHeight() - 1}})
        EXPECT_EQ(kittest::pixelRgb(out, x, y), 0xFFFFFFu) << x << "," << y;
}

TEST(CLeadImage, ResizeKeepsSameSizeAndAveragesLikeImageMagick)
{
    TempDir dir;
    for (unsigned bits : {1u, 24u}) {
        const auto src = kittest::sampleDib(64, 48, bits);
        CLead lead;
        give(lead, src);
        // The second mode works on the result of the first, which is still the source if the first
        // changed nothing.
        for (short mode : {CLead::kResizeNearest, CLead::kResizeArea}) {
            ASSERT_EQ(lead.Resize(64, 48, mode), 0);
            EXPECT_EQ(imageOf(lead), src) << bits << " bits, mode " << mode << ": same size changes nothing";
        }
    }
    // Mode 0 keeps a 1-bit page 1-bit and sharp: doubling makes 2 x 2 blocks.
    {
        const auto src = kittest::sampleDib(30, 20, 1);
        CLead lead;
        give(lead, src);
        ASSERT_EQ(lead.Resize(60, 40, CLead::kResizeNearest), 0);
        const auto out = imageOf(lead);
        EXPECT_EQ(lead.ImageBits(), 1);
        // Integer halving maps each output pixel to its source: columns 0 and 1 read column 0, and
        // the last pixel (59, 39) reads (29, 19).
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 60; ++x)
                ASSERT_EQ(kittest::pixelRgb(out, x, y), kittest::pixelRgb(src, x / 2, y / 2)) << x << "," << y;
    }
    // Mode 1 against `convert -resize W x H!` on a smooth picture, reduced on one axis and grown on the other.
    const auto smooth = smoothDib(300, 200);
    kittest::writePpm(smooth, dir / "smooth.ppm");
    CLead lead;
    give(lead, smooth);
    ASSERT_EQ(lead.Resize(170, 230, CLead::kResizeArea), 0);
    EXPECT_EQ(lead.ImageWidth(), 170);
    EXPECT_EQ(lead.ImageHeight(), 230);
    kittest::writePpm(imageOf(lead), dir / "out.ppm");
    // The exclamation mark makes ImageMagick ignore the aspect ratio; without it, 300 x 200 would
    // be fitted inside the box at about 170 x 113.
    ASSERT_TRUE(kittest::magick({(dir / "smooth.ppm").string(), "-resize", "170x230!", (dir / "ref.ppm").string()}));
    // The two filters need not agree bit for bit. 30 dB corresponds to a mean squared error of
    // about 65, or roughly 8 levels out of 255.
    EXPECT_GT(kittest::psnr(dir / "out.ppm", dir / "ref.ppm"), 30.0);
}

TEST(CLeadImage, InvertEqualsNegateAndGreyAndFillKeepMeaning)
{
    TempDir dir;
    // The comparison goes through PPM files, which hold plain colours, so it does not matter
    // whether the palette or the pixel values were inverted.
    for (unsigned bits : {8u, 24u}) {
        const auto src = kittest::sampleDib(40, 30, bits);
        kittest::writePpm(src, dir / "src.ppm");
        CLead lead;
        give(lead, src);
        ASSERT_EQ(lead.Invert(), 0);
        kittest::writePpm(imageOf(lead), dir / "out.ppm");
        ASSERT_TRUE(kittest::magick({(dir / "src.ppm").string(), "-negate", (dir / "ref.ppm").string()}));
        EXPECT_EQ(kittest::differingPixels(dir / "out.ppm", dir / "ref.ppm"), 0) << bits;
    }
    // Grey scale: an 8-bit picture whose pixels are the luma of the colours.
    CLead lead;
    give(lead, kittest::sampleDib(40, 30, 24));
    // This copy has to be taken before GrayScale, which replaces the image in the object.
    const auto colour = imageOf(lead);
    ASSERT_EQ(lead.GrayScale(), 0);
    EXPECT_EQ(lead.ImageBits(), 8);
    const auto grey = imageOf(lead);
    for (auto [x, y] : {std::pair{0, 0}, {13, 7}, {39, 29}}) {
        const uint32_t c = kittest::pixelRgb(colour, x, y);
        // The weights add up to 1000, so white stays 255, and adding 500 rounds to the nearest
        // level. Pure red gives (76245 + 500) / 1000 = 76.
        const uint32_t luma = (299 * (c >> 16) + 587 * ((c >> 8) & 0xFF) + 114 * (c & 0xFF) + 500) / 1000;
        // Multiplying by 0x010101 repeats the level in all three channels: 76, or 0x4C, becomes
        // 0x4C4C4C.
        EXPECT_EQ(kittest::pixelRgb(grey, x, y), luma * 0x010101u) << x << "," << y;
    }
    // Fill: every pixel one colour; a palette picture takes its nearest entry.
    ASSERT_EQ(lead.Fill(RGB(250, 250, 250)), 0);
    EXPECT_EQ(lead.GetColourCount(), 1);
    // The object still holds the 8-bit picture made by GrayScale, so an exact 0xFAFAFA means that
    // its palette contains that grey.
    EXPECT_EQ(kittest::pixelRgb(imageOf(lead), 5, 5), 0xFAFAFAu);
}

TEST(CLeadImage, FilesThroughTheKit)
{
    TempDir dir;
    const auto src = kittest::sampleDib(33, 17, 8);
    CLead lead;
    give(lead, src);
    const std::string bmp = (dir / "page.bmp").string();
    ASSERT_EQ(lead.Save(bmp.c_str(), ik::kFormatBmp, 0, 1, FALSE), 0);
    EXPECT_EQ(kittest::identify(bmp, "%w %h %m"), "33 17 BMP3");
    CLead back;
    ASSERT_EQ(back.GetFileInfo(bmp.c_str(), 999), 0);
    EXPECT_EQ(back.GetInfoPageCount(), 1);
    // A depth of 0 keeps the file's own 8 bits, whereas the 24 passed further down converts while
    // loading.
    ASSERT_EQ(back.Load(bmp.c_str(), 0, 1, 1), 0);
    EXPECT_EQ(back.ImageBits(), 8);
    EXPECT_EQ(back.GetColourCount(), lead.GetColourCount());
    ASSERT_EQ(back.Load(bmp.c_str(), 24, 1, 1), 0);
    EXPECT_EQ(back.ImageBits(), 24);

    // A file of no known format is the kit's format error, and the image stays.
    kittest::writeFile(dir / "note.txt", std::vector<uint8_t>(64, 'x'));
    EXPECT_EQ(back.Load((dir / "note.txt").c_str(), 0, 1, 1), ik::kUnknownFormat);
    EXPECT_EQ(back.ImageBits(), 24);
    EXPECT_NE(back.Load((dir / "missing.bmp").c_str(), 0, 1, 1), 0);
    // Four bits is refused as a depth to load at, even though SetDib accepts 4-bit images.
    EXPECT_EQ(back.Load(bmp.c_str(), 4, 1, 1), ik::kErrBits);
}

TEST(CLeadImage, ProgressReachesTheSinkOnlyWhileEnabled)
{
    CLead lead;
    give(lead, kittest::sampleDib(400, 300, 24));
    std::vector<short> seen;
    // The sink captures the vector by reference, so clearing it later starts a new recording
    // without installing the sink again.
    lead.SetProgressSink([&](short p) { seen.push_back(p); });
    ASSERT_EQ(lead.Rotate(1500, TRUE, kWhite), 0);
    EXPECT_TRUE(seen.empty());
    lead.EnableProgressEvents(TRUE);
    ASSERT_EQ(lead.Resize(200, 150, CLead::kResizeArea), 0);
    // This has to be an ASSERT, because calling back() on an empty vector below would be
    // undefined.
    ASSERT_FALSE(seen.empty());
    // Repeated values are allowed; progress just must not go backwards.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    lead.EnableProgressEvents(FALSE);
    seen.clear();
    ASSERT_EQ(lead.Rotate(9000, TRUE, kWhite), 0);
    EXPECT_TRUE(seen.empty());
}

} // namespace

#include "imaging/family/Q7RMTMLB/q7rmtmlb.h"

namespace {

// The density dialog's sample: a piece turned into black and white at a density, against
// ImageMagick's threshold at the same level.
TEST(DensitySample, OneBitAtADensityEqualsImageMagickThreshold)
{
    TempDir dir;
    for (unsigned bits : {8u, 24u}) {
        auto dib = kittest::sampleDib(64, 40, bits, true);
        if (bits == 24) {
            // Grey pixels: every intensity formula agrees on them.
            auto v = kv::dib::view(std::span<uint8_t>(dib));
            for (int32_t y = 0; y < 40; ++y)
                for (int32_t x = 0; x < 64; ++x) {
                    uint8_t* p = v->row(y) + 3 * x;
                    // The mask wraps the ramp, so light and dark areas alternate: the last pixel
                    // gives 252 + 117 = 369, which becomes 113.
                    p[0] = p[1] = p[2] = uint8_t((x * 4 + y * 3) & 0xFF);
                }
        }
        kittest::writePpm(dib, dir / "piece.ppm");
        auto v = kv::dib::view(std::span<uint8_t>(dib));
        TMLB_IMAGE src{}, out{};
        DWORD err = 0;
        ASSERT_TRUE(TmlbCreateImage(bits, v->bits, 2, &src, 64, 40, v->palette, v->paletteCount, 0, 0, 0, 0, &err));
        const TMLB_DEPTH_PARAM params{kTmlbMethodDensity, 128, 0};
        ASSERT_TRUE(TmlbChangeDepth(&src, &out, 1, &params, &err)) << bits;
        const auto* h = static_cast<const BITMAPINFOHEADER*>(out.info);
        ASSERT_EQ(h->biBitCount, 1);
        // Builds a packed DIB by hand: 40 bytes of header, 8 for the two palette entries of a
        // 1-bit image, then 40 rows of rowBytes each.
        std::vector<uint8_t> result(40 + 8 + std::size_t(out.rowBytes) * 40);
        // One copy of 48 bytes takes header and palette together, since the palette directly
        // follows the header in out.info.
        std::memcpy(result.data(), out.info, 48);
        std::memcpy(result.data() + 48, out.bits, std::size_t(out.rowBytes) * 40);
        kittest::writePpm(result, dir / "sample.ppm");
        // Level 128 becomes 50.196078 percent, which six decimals leave just below 128. A pixel of
        // exactly 128, such as x = 32, y = 0 in the grey ramp, therefore lies above the threshold
        // and must come out white in both pictures.
        ASSERT_TRUE(kittest::magick({(dir / "piece.ppm").string(), "-threshold", std::to_string(128 * 100.0 / 255) + "%",
                                     (dir / "ref.ppm").string()}));
        EXPECT_EQ(kittest::differingPixels(dir / "sample.ppm", dir / "ref.ppm"), 0) << bits;
        // Both images are created anew for each depth, so they are released before the next round.
        TmlbFreeImage(&out, &err);
        TmlbFreeImage(&src, &err);
    }
}

} // namespace
