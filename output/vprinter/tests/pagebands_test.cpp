// Page assembly from driver bands: the band table's edge cases, and a corpus of damaged bands
// that must be refused without reading outside them.
#include "output/vprinter/pagebands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace pagebands_test {

using namespace kv::vprinter;

namespace {

// Builds one band as a driver would send it: a 40-byte header, the palette, then the pixel rows.
// The buffer starts out full of the fill value and the header and palette are written over it, so
// only the pixel bytes keep the fill, and tests can recognise a band by it.
std::vector<uint8_t> band(int width, int height, int bits, uint8_t fill, int clrUsed = 0)
{
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = uint16_t(bits);
    h.biClrUsed = uint32_t(clrUsed);
    // Rows are padded to whole 32-bit words. At 1 bit and width 1700, (1700 + 31) / 32 is 54
    // words, or 216 bytes.
    const uint32_t row = uint32_t((bits * width + 31) / 32 * 4);
    h.biSizeImage = row * uint32_t(height);
    // A 1-bit band gets two colours whatever clrUsed says. Deeper palette bands take clrUsed, or
    // the full table when it is 0, which is 256 entries at 8 bits. At 24 bits there is no palette.
    const uint32_t colours = bits == 1 ? 2 : bits <= 8 ? (clrUsed ? clrUsed : 1u << bits) : 0;
    std::vector<uint8_t> out(40 + colours * 4 + h.biSizeImage, fill);
    std::memcpy(out.data(), &h, 40);
    for (uint32_t c = 0; c < colours * 4; ++c)
        out[40 + c] = uint8_t(c);
    return out;
}

// Copies the header out instead of casting the byte pointer, so alignment does not matter. The
// band must hold at least 40 bytes.
BITMAPINFOHEADER headerOf(const std::vector<uint8_t>& b)
{
    BITMAPINFOHEADER h;
    std::memcpy(&h, b.data(), 40);
    return h;
}

TEST(PageBandsTest, BandTable)
{
    // Sizes.
    const BITMAPINFOHEADER wide = headerOf(band(1700, 2, 1, 0));
    EXPECT_EQ(bandRowSize(wide), 216u) << "1-bit band of width 1700";
    EXPECT_EQ(bandHeaderSize(wide), 48u);
    EXPECT_EQ(bandHeaderSize(headerOf(band(10, 1, 8, 0))), 40u + 1024u) << "8-bit palette band";
    EXPECT_EQ(bandHeaderSize(headerOf(band(10, 1, 4, 0, 5))), 40u + 20u) << "4-bit band of 5 colours";
    EXPECT_EQ(bandHeaderSize(headerOf(band(10, 1, 24, 0))), 40u);

    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int page, saved;
        BandResult result;
    };
    // The buffer keeps its real 4 rows of 16 bytes while the header now claims 68 bytes instead of
    // 64.
    auto badSize = band(100, 4, 1, 0);
    reinterpret_cast<BITMAPINFOHEADER*>(badSize.data())->biSizeImage += 4;
    // The reverse case: the header is consistent with its 4 rows of 300 bytes, but the last byte
    // is gone.
    auto truncated = band(100, 4, 24, 0);
    truncated.resize(truncated.size() - 1);
    const Case cases[] = {
        {"good 1-bit band", band(1700, 8, 1, 0xAA), 0, 0, BandResult::Ok},
        {"image size not height x row", badSize, 0, 0, BandResult::BadSize},
        {"shorter than it says", truncated, 0, 0, BandResult::BadSize},
        {"first band of page 3 after two pages", band(100, 4, 1, 0), 3, 2, BandResult::WrongPage},
        {"header only half there", std::vector<uint8_t>(20, 0), 0, 0, BandResult::NoBand},
        {"bit count 3", [] { auto b = band(8, 1, 1, 0); reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biBitCount = 3; return b; }(), 0, 0, BandResult::BadFormat},
    };
    // Each case gets a fresh page, so a refused band must leave it empty and an accepted one must
    // not.
    for (const Case& c : cases) {
        PageAssembly page;
        EXPECT_EQ(page.addBand(c.data, c.page, c.saved), c.result) << c.name;
        EXPECT_EQ(page.empty(), c.result != BandResult::Ok) << c.name;
    }
}

TEST(PageBandsTest, ThreeBandsAssembledAndFlipped)
{
    // Width 33 needs padding at each depth: the rows take 8, 36 and 100 bytes.
    for (int bits : {1, 8, 24}) {
        PageAssembly page;
        ASSERT_EQ(page.addBand(band(33, 2, bits, 1), 1, 1), BandResult::Ok) << bits;
        ASSERT_EQ(page.addBand(band(33, 3, bits, 2), 1, 1), BandResult::Ok) << bits;
        ASSERT_EQ(page.addBand(band(33, 1, bits, 3), 1, 1), BandResult::Ok) << bits;
        EXPECT_EQ(page.bands(), 3);
        const uint32_t row = bandRowSize(page.header());
        EXPECT_EQ(page.header().biHeight, 6);
        EXPECT_EQ(page.header().biSizeImage, 6 * row);
        const uint32_t head = bandHeaderSize(page.header());
        ASSERT_EQ(page.dib().size(), head + 6 * row);
        // Rows in arrival order: 1 1 2 2 2 3; flipped: 3 2 2 2 1 1.
        ASSERT_TRUE(page.flip());
        const uint8_t want[] = {3, 2, 2, 2, 1, 1};
        for (int r = 0; r < 6; ++r)
            EXPECT_EQ(page.dib()[head + size_t(r) * row], want[r]) << bits << " row " << r;
        // A band of another width would be read as garbage: refused.
        EXPECT_EQ(page.addBand(band(34, 1, bits, 0), 1, 1), BandResult::BadFormat) << bits;
    }
}

// Mutated bands: every result is one of the codes and an accepted page is self-consistent.
TEST(PageBandsTest, DamagedBandCorpus)
{
    // The fixed seed repeats the same damage on every run, so a failure can be reproduced.
    std::mt19937 random(22);
    const std::vector<std::vector<uint8_t>> seeds = {band(1700, 3, 1, 0x55), band(17, 5, 8, 7), band(9, 2, 24, 9),
                                                     band(13, 4, 4, 1, 3)};
    int accepted = 0, refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> b = seeds[size_t(round) % seeds.size()];
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // About one edit in five cuts the band to a random length, possibly zero. The others
            // overwrite one of the first 60 bytes, which aims the damage at the header and what
            // directly follows it.
            if (random() % 5 == 0)
                b.resize(random() % (b.size() + 1));
            else if (!b.empty())
                b[random() % std::min<size_t>(b.size(), 60)] = uint8_t(random());
        }
        PageAssembly page;
        const BandResult first = page.addBand(b, 0, 0);
        const BandResult second = page.addBand(b, 0, 0);
        if (first == BandResult::Ok) {
            ++accepted;
            // The same bytes were just accepted, so a size, page or missing-band code would be
            // inconsistent here.
            EXPECT_TRUE(second == BandResult::Ok || second == BandResult::BadFormat || second == BandResult::NoMemory);
            const uint32_t row = bandRowSize(page.header());
            EXPECT_EQ(page.dib().size(), bandHeaderSize(page.header()) + size_t(page.header().biHeight) * row);
            EXPECT_TRUE(page.flip());
        } else {
            ++refused;
            EXPECT_TRUE(page.empty());
        }
    }
    // Both outcomes must occur, or the corpus would be testing only one path.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

} // namespace

}  // namespace pagebands_test
