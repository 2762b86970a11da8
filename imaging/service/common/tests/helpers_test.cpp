// The shared helpers: rounding, resolution, bit reversal, the CP932 character search, module
// folder and version, and the DIB reduction.

#include "imaging/service/common/errorlog.h"
#include "imaging/service/common/helpers.h"
#include "imaging/service/common/thumbnail.h"

#include "platform/com/version.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace helpers_test {

// Gives the test program itself a version text, which ModuleFolderAndVersion reads back from the
// running executable. The buffer sizes there depend on its 11 characters.
KV_MODULE_VERSION("5, 5, 34, 1");

namespace {

namespace fs = std::filesystem;
using namespace kv::imgcommon;

// The values sit on both sides of the limit: 0.49 has the first decimal 4 and falls to 0 whatever
// follows, while 0.5 rises to 1.
TEST(Helpers, Rounding)
{
    struct Case {
        float value;
        int expected;
    };
    for (const Case c : {Case{5905.5117f, 5906}, Case{393700.78f, 393701}, Case{0.49f, 0}, Case{0.5f, 1},
                         Case{2.0f, 2}, Case{149.96f, 150}})
        EXPECT_EQ(RoundHalfUp(c.value), c.expected) << c.value;
}

// For 5906 the scaled quotient is 1500, whose last digit 0 leaves 150 as it is.
TEST(Helpers, PixelsPerMetreToDpi)
{
    struct Case {
        int ppm;
        int dpi;
    };
    // 20 ppm = 0.508 dpi rounds up; 19 = 0.483 does not; 7874 = 199.99 rounds to 200.
    for (const Case c : {Case{5906, 150}, Case{11811, 300}, Case{0, 0}, Case{20, 1}, Case{19, 0}, Case{7874, 200},
                         Case{3937, 100}, Case{15748, 400}})
        EXPECT_EQ(PpmToDpi(c.ppm), c.dpi) << c.ppm;
}

TEST(Helpers, ReverseBits)
{
    struct Case {
        BYTE in;
        BYTE out;
    };
    for (const Case c : {Case{0x01, 0x80}, Case{0x0F, 0xF0}, Case{0xA0, 0x05}, Case{0x00, 0x00}, Case{0xFF, 0xFF}}) {
        // ReverseBits changes its argument in place, so it gets a copy and the case keeps its
        // input for the comparison and the failure message.
        BYTE b = c.in;
        ReverseBits(b);
        EXPECT_EQ(b, c.out) << int(c.in);
    }
}

TEST(Helpers, FindCharDbcs)
{
    // "表" is 0x95 0x5C in CP932: its second byte looks like a backslash.
    const std::string path = "C:\\work\\\x90\x7d\x95\x5c";   // C:\work\図表
    // The trail byte 0x5C is at index 6, directly before the real separator at 7. A plain byte
    // search from the end would still find 7 first here, but would count 6 as the second match.
    const std::string twoLevels = "C:\\a\\\x95\x5c\\b";      // C:\a\表\b
    struct Case {
        const char* name;
        std::string text;
        int n;
        int direction;
        int expected;
    };
    const Case cases[] = {
        {"last separator before a name ending in 0x5C", path, 1, kFromEnd, 7},
        {"second-last separator", path, 2, kFromEnd, 2},
        {"no third", path, 3, kFromEnd, -1},
        {"from the start", path, 1, kFromStart, 2},
        {"second from the start", path, 2, kFromStart, 7},
        {"trail byte is not counted from the start", path, 3, kFromStart, -1},
        {"separator after a 0x5C character", twoLevels, 1, kFromEnd, 7},
        {"a match at index 0 counts as none from the end", "\\abc", 1, kFromEnd, -1},
        {"a match at index 0 counts from the start", "\\abc", 1, kFromStart, 0},
        {"another direction", path, 1, 3, -2},
        {"n below 1", path, 0, kFromStart, -1},
        {"lone lead byte at the end", "a\\\x95", 1, kFromEnd, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindCharDbcs(c.text, '\\', c.n, c.direction), c.expected) << c.name;
}

TEST(Helpers, ModuleFolderAndVersion)
{
    std::string folder;
    // The helpers are linked into the test program, so the address of any of their functions leads
    // to the folder of the running executable.
    ASSERT_EQ(GetModuleFolder(reinterpret_cast<const void*>(&RoundHalfUp), folder), 1);
    EXPECT_EQ(fs::path(folder), fs::canonical("/proc/self/exe").parent_path());

    const fs::path self = fs::canonical("/proc/self/exe");
    char buffer[32];
    // The filler would show up in the string comparison if the terminating NUL were not copied
    // with the text.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(GetFileVersionString(self, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "5, 5, 34, 1");
    // The text and its NUL must fit; one byte short leaves the buffer alone.
    char exact[11];
    std::memset(exact, 'x', sizeof exact);
    // Eleven bytes hold the text but not its NUL. The call must refuse before copying, which the
    // untouched last byte confirms; twelve bytes are just enough.
    EXPECT_EQ(GetFileVersionString(self, exact, sizeof exact), 0);
    EXPECT_EQ(exact[10], 'x');
    char enough[12];
    EXPECT_EQ(GetFileVersionString(self, enough, sizeof enough), 1);
    EXPECT_EQ(GetFileVersionString("/nonexistent/module.so", buffer, sizeof buffer), 0);
}

// ---- Reduction ------------------------------------------------------------------------------

// A packed bottom-up DIB.
std::vector<uint8_t> makeDib(int32_t width, int32_t height, WORD bits, const std::vector<RGBQUAD>& palette)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biClrUsed = DWORD(palette.size());
    // Rows are padded to whole 32-bit units: 5 pixels of 1 bit take 4 bytes, 8 pixels of 24 bits
    // take 24.
    const size_t stride = ((size_t(width) * bits + 31) / 32) * 4;
    h.biSizeImage = DWORD(stride * size_t(height));
    // The bits start as zero, so each pixel of a palette image is entry 0 until a test writes to
    // its row.
    std::vector<uint8_t> dib(sizeof h + palette.size() * 4 + h.biSizeImage, 0);
    std::memcpy(dib.data(), &h, sizeof h);
    if (!palette.empty())
        std::memcpy(dib.data() + sizeof h, palette.data(), palette.size() * 4);
    return dib;
}

// Finds the row from the header alone, relying on biClrUsed being the real palette size as makeDib
// sets it. In a 4 x 4 one-bit image row 0 starts 12 bytes into the bits and row 3 at 0. The
// pointer is lost if the vector is resized.
uint8_t* rowOf(std::vector<uint8_t>& dib, int32_t y) // y = 0 is the top row
{
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), sizeof h);
    const size_t stride = ((size_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    return dib.data() + h.biSize + h.biClrUsed * 4 + size_t(h.biHeight - 1 - y) * stride;
}

const RGBQUAD kWhite{255, 255, 255, 0};
const RGBQUAD kBlack{0, 0, 0, 0};

TEST(Thumbnail, OneBitBlocksBecomeGrey)
{
    // 4 x 4, entry 0 white; the top-left 2 x 2 block has 3 set bits.
    std::vector<uint8_t> dib = makeDib(4, 4, 1, {kWhite, kBlack});
    // The leftmost pixel is the highest bit, so 0xC0 sets x 0 and 1, and 0x30 below sets x 2 and
    // 3.
    rowOf(dib, 0)[0] = 0xC0; // x 0 and 1
    rowOf(dib, 1)[0] = 0x80; // x 0
    rowOf(dib, 3)[0] = 0x30; // bottom-right block: x 2, 3 of the last row

    auto out = reducePackedDib(dib, 0.5f);
    ASSERT_TRUE(out);
    BITMAPINFOHEADER h;
    std::memcpy(&h, out->data(), sizeof h);
    EXPECT_EQ(h.biWidth, 2);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biBitCount, 8);
    // For an 8-bit DIB, 0 means the full palette of 256 entries, which is why the size check below
    // still counts 256 * 4 bytes.
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biSizeImage, 8u);
    ASSERT_EQ(out->size(), sizeof h + 256 * 4 + 8);
    const uint8_t* palette = out->data() + sizeof h;
    EXPECT_EQ(palette[0], 255); // descending: entry 0 white
    EXPECT_EQ(palette[255 * 4], 0);
    const uint8_t* bits = palette + 256 * 4;
    // Three set bits of four give 3 * 255 / 4 = 191.25, stored as 191. The offset of 4 skips the
    // bottom row, whose two pixels are padded to 4 bytes.
    EXPECT_EQ(bits[4 + 0], 191); // top row is stored last
    EXPECT_EQ(bits[4 + 1], 0);
    EXPECT_EQ(bits[0], 0);
    EXPECT_EQ(bits[1], 127); // 2 bits of 4

    // Entry 0 black: ascending palette.
    std::vector<uint8_t> inverse = makeDib(4, 4, 1, {kBlack, kWhite});
    // With black as entry 0 the output palette turns round, so index 0 keeps the colour that unset
    // bits had in the source.
    auto asc = reducePackedDib(inverse, 0.5f);
    ASSERT_TRUE(asc);
    EXPECT_EQ(asc->data()[sizeof h], 0);
    EXPECT_EQ(asc->data()[sizeof h + 255 * 4], 255);
}

// Checks the output size and depth for each kind of source. Sizes are cut down, not rounded: 5 x 7
// at one half gives 2 x 3, and 6 at three quarters is 4.5 and gives 4.
TEST(Thumbnail, EdgesAndOtherDepths)
{
    struct Case {
        const char* name;
        int32_t width, height;
        WORD bits;
        float factor;
        int32_t outWidth, outHeight;
    };
    const Case cases[] = {
        {"partial blocks are left out", 5, 7, 1, 0.5f, 2, 3},
        {"1/32", 70, 64, 1, 1.0f / 32, 2, 2},
        {"3/4", 8, 4, 24, 0.75f, 6, 3},
        {"3/4 of an odd width", 6, 6, 1, 0.75f, 4, 4},
        {"8-bit becomes 24-bit", 4, 4, 8, 0.25f, 1, 1},
        {"16-bit becomes 24-bit", 4, 4, 16, 0.5f, 2, 2},
    };
    for (const Case& c : cases) {
        std::vector<RGBQUAD> palette;
        // Depths up to 8 bits need a full palette of 2 to the power of the depth; 16 and 24 bits
        // carry their colours in the pixels.
        if (c.bits <= 8)
            palette.assign(size_t(1) << c.bits, kWhite);
        auto out = reducePackedDib(makeDib(c.width, c.height, c.bits, palette), c.factor);
        ASSERT_TRUE(out) << c.name;
        BITMAPINFOHEADER h;
        std::memcpy(&h, out->data(), sizeof h);
        EXPECT_EQ(h.biWidth, c.outWidth) << c.name;
        EXPECT_EQ(h.biHeight, c.outHeight) << c.name;
        EXPECT_EQ(h.biBitCount, c.bits == 1 ? 8 : 24) << c.name;
    }

    // 24-bit averages per channel, truncated.
    std::vector<uint8_t> colour = makeDib(2, 2, 24, {});
    // Pixels are stored blue, green, red. The four blue values add up to 101 and give 25, green 3
    // / 4 gives 0, red 801 / 4 gives 200; rounding would have turned green into 1.
    const uint8_t top[] = {10, 0, 200, 20, 0, 200};
    const uint8_t bottom[] = {30, 0, 200, 41, 3, 201};
    std::memcpy(rowOf(colour, 0), top, 6);
    std::memcpy(rowOf(colour, 1), bottom, 6);
    auto avg = reducePackedDib(colour, 0.5f);
    ASSERT_TRUE(avg);
    // A 24-bit result has no palette, so its pixels follow the header directly.
    const uint8_t* px = avg->data() + sizeof(BITMAPINFOHEADER);
    EXPECT_EQ(px[0], 25);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 200);

    // 5-5-5 pixels: white (0x7FFF) and pure red (0x7C00) average per channel.
    std::vector<uint8_t> hi = makeDib(2, 2, 16, {});
    // The 16-bit values are little-endian: FF 7F is 0x7FFF and 00 7C is 0x7C00. Both rows are
    // equal, so each average is that of the two columns.
    const uint8_t hiRow[] = {0xFF, 0x7F, 0x00, 0x7C};
    std::memcpy(rowOf(hi, 0), hiRow, 4);
    std::memcpy(rowOf(hi, 1), hiRow, 4);
    auto hiAvg = reducePackedDib(hi, 0.5f);
    ASSERT_TRUE(hiAvg);
    const uint8_t* hiPx = hiAvg->data() + sizeof(BITMAPINFOHEADER);
    EXPECT_EQ(hiPx[0], 127); // blue (255 + 0) / 2
    EXPECT_EQ(hiPx[2], 255); // red

    EXPECT_FALSE(reducePackedDib(makeDib(4, 4, 1, {kWhite, kBlack}), 0.3f)) << "unsupported factor";
    EXPECT_FALSE(reducePackedDib(makeDib(1, 4, 1, {kWhite, kBlack}), 0.5f)) << "nothing left";
    std::vector<uint8_t> cut = makeDib(64, 64, 1, {kWhite, kBlack});
    // Dropping a single byte makes the block shorter than its header promises, and the reduction
    // must refuse it rather than read beyond the end.
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(reducePackedDib(cut, 0.5f)) << "short block";
}

TEST(Thumbnail, GlobalMemoryForm)
{
    std::vector<uint8_t> dib = makeDib(8, 8, 1, {kWhite, kBlack});
    const HGLOBAL source = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    // Movable memory has an address only while locked, so the copy happens between GlobalLock and
    // GlobalUnlock.
    std::memcpy(GlobalLock(source), dib.data(), dib.size());
    GlobalUnlock(source);

    HGLOBAL result = 0;
    ASSERT_EQ(MakeThumbnail2(source, &result, 0.25f), 1);
    ASSERT_NE(result, 0u);
    // One quarter of 8 x 8 is 2 x 2 in 8 bits: two rows padded to 4 bytes follow the 256 palette
    // entries.
    EXPECT_EQ(GlobalSize(result), sizeof(BITMAPINFOHEADER) + 256 * 4 + 8);
    // GlobalFree returns 0 on success, which also shows that the result is a separate block that
    // the caller has to free.
    EXPECT_EQ(GlobalFree(result), 0u);
    EXPECT_EQ(GlobalFree(source), 0u); // the source stays the caller's

    // A handle that cannot be locked is reported as 1511 at Point01(GlobalLock).
    int32_t stored = 0;
    // The empty module name keeps this test from writing a log, since it has no private state
    // folder, and the null callback leaves out the message box.
    setModuleReporter({"", MessageTable::TiffPlugin, [&](int32_t code) { stored = code; }, nullptr});
    EXPECT_EQ(MakeThumbnail2(HGLOBAL(0x7FFF0000), &result, 0.5f), 0);
    EXPECT_EQ(stored, 1511);
    // The callback refers to the local variable stored, so it is withdrawn before the test
    // returns.
    setModuleReporter({});
}

} // namespace

}  // namespace helpers_test
