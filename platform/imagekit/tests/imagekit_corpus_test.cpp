// Damaged picture files: a corpus of good files of every coding the kit's own decoders handle
// (and of the library-backed formats), mutated byte by byte, given wild sizes and offsets, and
// truncated. Each must load or fail with one of the kit's codes, and never touch memory outside
// what it owns (this test runs in the sanitizer build).
#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/kit_p.h"
#include "platform/imagekit/tests/kitfixtures.h"

#include "platform/memory/dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace imagekit_corpus_test {

namespace {

namespace kit = kv::imagekit;
using kittest::sampleDib;

// The codes damaged input may produce. The test gathers what it sees and compares it with this set
// at the end.
const std::set<int> kCodes = {kit::kUnknownFormat, kit::kErrNoMemory, kit::kErrRead,  kit::kErrPage,
                              kit::kErrSize,       kit::kErrParam,    kit::kErrBadData};

// Encodes a 23 x 13 sample; the odd width leaves partly filled bytes at 1 and 4 bits. On failure
// it returns an empty vector, which the test refuses as a seed.
std::vector<uint8_t> encoded(int format, unsigned bits, bool grey = false)
{
    kit::SaveOptions o;
    o.format = format;
    auto bytes = kit::encodePage(sampleDib(23, 13, bits, grey), o);
    EXPECT_TRUE(bytes) << format << "/" << bits;
    return bytes ? *bytes : std::vector<uint8_t>{};
}

// Little-endian writers for BMP and TGA: put32 of 0x01020304 appends 04 03 02 01.
void put16(std::vector<uint8_t>& v, unsigned x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
// Big-endian writers for PSD, which append the same value as 01 02 03 04.
void putBe16(std::vector<uint8_t>& v, unsigned x) { v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)}); }
void putBe32(std::vector<uint8_t>& v, uint32_t x)
{
    putBe16(v, x >> 16);
    putBe16(v, x & 0xFFFF);
}

// A bitmap file with a 40-byte header and the given coded bits.
std::vector<uint8_t> bmpFile(int w, int h, unsigned bits, uint32_t compression, const std::vector<uint8_t>& data,
                             const std::vector<uint32_t>& masks = {})
{
    // Depths up to 8 carry a full colour table, 256 entries at 8 bits; deeper ones carry none.
    const uint32_t entries = bits <= 8 ? 1u << bits : 0;
    // The pixel data follows the file header, info header, masks and table: three masks without a
    // table give 14 + 40 + 12 = 66.
    const uint32_t off = 14 + 40 + 4 * uint32_t(masks.size()) + 4 * entries;
    std::vector<uint8_t> f{'B', 'M'};
    put32(f, off + uint32_t(data.size()));
    put32(f, 0);
    put32(f, off);
    put32(f, 40);
    put32(f, uint32_t(w));
    put32(f, uint32_t(h));
    put16(f, 1);
    put16(f, bits);
    put32(f, compression);
    put32(f, uint32_t(data.size()));
    put32(f, 3780);
    put32(f, 3780);
    put32(f, 0);
    put32(f, 0);
    for (uint32_t m : masks)
        put32(f, m);
    // Gives the entries different colours: entry 2 is 0x020406.
    for (uint32_t i = 0; i < entries; ++i)
        put32(f, i * 0x010203u);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::vector<uint8_t> bmpRle8()
{
    // Per row: an encoded run, an absolute run (padded to a word), a delta, end of line.
    std::vector<uint8_t> d;
    for (int y = 0; y < 6; ++y) {
        d.insert(d.end(), {5, uint8_t(y * 10)});
        // Three literal indices take three bytes, so a zero pads them to an even length.
        d.insert(d.end(), {0, 3, 1, 2, 3, 0});
        // Row 2 has coded 8 pixels, and the delta moves 2 right and one row on, to column 10. The
        // next run of 5 therefore crosses the width of 12, which the decoder has to cope with even
        // in the undamaged seed.
        if (y == 2)
            d.insert(d.end(), {0, 2, 2, 1}); // skip to the next row
        else
            d.insert(d.end(), {0, 0});
    }
    // Ends the bitmap before the seventh row has any data.
    d.insert(d.end(), {0, 1});
    return bmpFile(12, 7, 8, BI_RLE8, d);
}

std::vector<uint8_t> bmpRle4()
{
    std::vector<uint8_t> d;
    for (int y = 0; y < 5; ++y) {
        // Seven pixels alternating between indices 1 and 2.
        d.insert(d.end(), {7, 0x12});
        // Five literal indices, 3 to 7, fill two and a half bytes; the spare half byte and the
        // last byte are padding.
        d.insert(d.end(), {0, 5, 0x34, 0x56, 0x70, 0});
        d.insert(d.end(), {0, 0});
    }
    d.insert(d.end(), {0, 1});
    return bmpFile(14, 5, 4, BI_RLE4, d);
}

std::vector<uint8_t> bmpBitfields16()
{
    std::vector<uint8_t> d;
    // Six 16-bit pixels make 12 bytes, already a multiple of 4, so the rows need no padding. Under
    // the 5-6-5 masks each step in x adds 1 to red, 2 to green and 1 to blue.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            put16(d, unsigned(x * 0x841 + y * 0x20));
    return bmpFile(6, 4, 16, BI_BITFIELDS, d, {0xF800, 0x07E0, 0x001F});
}

std::vector<uint8_t> bmpCore()
{
    // OS/2 header: 12 bytes, three-byte colour table entries.
    std::vector<uint8_t> f{'B', 'M'};
    // Two table entries of three bytes put the pixels at 32. A row of 9 one-bit pixels needs 2
    // bytes and is padded to 4, which makes 12 bytes for three rows.
    const uint32_t off = 14 + 12 + 2 * 3;
    put32(f, off + 4 * 3);
    put32(f, 0);
    put32(f, off);
    put32(f, 12);
    put16(f, 9);
    put16(f, 3);
    put16(f, 1);
    put16(f, 1);
    f.insert(f.end(), {0, 0, 0, 255, 255, 255});
    f.insert(f.end(), {0xAA, 0x80, 0, 0, 0x55, 0, 0, 0, 0xFF, 0x80, 0, 0});
    return f;
}

std::vector<uint8_t> tgaRle()
{
    std::vector<uint8_t> f(18, 0);
    // Type 10 is run-length coded true colour; the width is at byte 12, the height at 14 and the
    // depth at 16.
    f[2] = 10;
    f[12] = 9;
    f[14] = 4;
    f[16] = 24;
    f[17] = 0x20; // top-down
    for (int i = 0; i < 4; ++i) {
        // The high bit marks a run and the low seven bits hold the count less one, so 0x84 repeats
        // one pixel 5 times. The packet after it, 0x03, holds 4 literal pixels, which completes
        // the width of 9.
        f.insert(f.end(), {0x84, 10, 20, uint8_t(30 * i)}); // five of one colour
        f.insert(f.end(), {0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    }
    return f;
}

std::vector<uint8_t> tga16()
{
    std::vector<uint8_t> f(18, 0);
    // Type 2 is uncompressed true colour.
    f[2] = 2;
    f[12] = 5;
    f[14] = 3;
    f[16] = 16;
    for (int i = 0; i < 15; ++i)
        put16(f, unsigned(i * 0x0421));
    return f;
}

std::vector<uint8_t> psdRle()
{
    const int w = 10, h = 4, channels = 3;
    std::vector<uint8_t> f{'8', 'B', 'P', 'S'};
    putBe16(f, 1);
    f.insert(f.end(), 6, 0);
    putBe16(f, channels);
    // PSD stores the height before the width.
    putBe32(f, h);
    putBe32(f, w);
    putBe16(f, 8);
    putBe16(f, 3);
    putBe32(f, 0);
    putBe32(f, 0);
    putBe32(f, 0);
    // Compression 1 is PackBits: a control byte of 2 means 3 literals and -6 means 7 copies, which
    // together fill the width of 10.
    putBe16(f, 1);
    // Each row: a literal of 3, then a run of 7.
    const std::vector<uint8_t> row = {2, 10, 20, 30, uint8_t(-6), 99};
    // The byte counts of all 12 rows, channel by channel, come before the first row's data.
    for (int i = 0; i < channels * h; ++i)
        putBe16(f, unsigned(row.size()));
    for (int i = 0; i < channels * h; ++i)
        f.insert(f.end(), row.begin(), row.end());
    return f;
}

std::vector<uint8_t> photoCd()
{
    std::vector<uint8_t> f(96 * 0x800 + 256 * (768 * 3), 0);
    // The marker goes at 0x800 and the picture data from 96 * 0x800 to the end; the bytes between
    // stay zero.
    std::memcpy(&f[0x800], "PCD_IPI", 7);
    for (std::size_t i = 96 * 0x800; i < f.size(); ++i)
        f[i] = uint8_t(i * 7);
    return f;
}

std::vector<uint8_t> dcx()
{
    auto a = encoded(kit::kFormatPcx, 8);
    auto b = encoded(kit::kFormatPcx, 1);
    // Joins two PCX pages of different depth, so that loading page 2 has a real page to decode.
    auto both = kit::detail::dcxAppend(a, b);
    EXPECT_TRUE(both);
    return both ? *both : std::vector<uint8_t>{};
}

std::vector<uint8_t> tiffPages(bool jpeg)
{
    auto one = encoded(jpeg ? kit::kFormatJpegTiff : kit::kFormatTiff, 24);
    kit::SaveOptions o;
    o.format = jpeg ? kit::kFormatJpegTiff : kit::kFormatTiff;
    auto dib = sampleDib(9, 7, 8, true);
    auto v = kv::dib::view(std::span<const uint8_t>(dib));
    // Passes the first file in, so the small grey picture is added to it as a second page.
    auto two = kit::detail::tiffEncode(*v, jpeg, 25, one);
    EXPECT_TRUE(two);
    return two ? *two : std::vector<uint8_t>{};
}

// Every step a caller can run on a file; failure codes go to `seen`.
void exercise(std::span<const uint8_t> f, std::set<int>& seen)
{
    // Metafiles that are not a single bitmap go to libwmf, which is not under test here.
    if (kit::identify(f) == kit::kFormatWmf && !kit::detail::wmfHoldsOnlyDib(f))
        return;
    auto info = kit::fileInfo(f);
    if (!info)
        seen.insert(info.error().code);
    // Page 2 exists in the DCX and TIFF seeds; for a one-page file it tests a request past the
    // end.
    for (int page : {1, 2}) {
        auto d = kit::loadPage(f, page);
        if (!d) {
            seen.insert(d.error().code);
            // A failure on page 1 does not stop the attempt at page 2.
            continue;
        }
        auto v = kv::dib::view(std::span<const uint8_t>(*d));
        ASSERT_TRUE(v) << "a loaded page is a whole DIB";
        EXPECT_GT(v->width, 0);
    }
    const int format = kit::identify(f);
    if (format == kit::kFormatJfif || format == kit::kFormatExif) {
        auto d = kit::loadPage(f, 1, {8});
        if (!d)
            seen.insert(d.error().code);
    }
}

// A small generator with a fixed start, so every run damages the files in the same way and a
// failure can be repeated. Its arithmetic wraps at 32 bits.
struct Lcg {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
};

TEST(ImageKitCorpus, DamagedFilesFailWithTheKitsCodes)
{
    struct Seed {
        const char* name;
        std::vector<uint8_t> bytes;
        int mutations;
    };
    std::vector<Seed> seeds = {
        {"bmp1", encoded(kit::kFormatBmp, 1), 150},       {"bmp4", encoded(kit::kFormatBmp, 4), 150},
        {"bmp24", encoded(kit::kFormatBmp, 24), 150},     {"bmp rle8", bmpRle8(), 300},
        {"bmp rle4", bmpRle4(), 300},                     {"bmp bitfields", bmpBitfields16(), 150},
        {"bmp core", bmpCore(), 150},                     {"pcx1", encoded(kit::kFormatPcx, 1), 200},
        {"pcx4", encoded(kit::kFormatPcx, 4), 200},       {"pcx8", encoded(kit::kFormatPcx, 8), 200},
        {"pcx24", encoded(kit::kFormatPcx, 24), 200},     {"dcx", dcx(), 200},
        {"tga8", encoded(kit::kFormatTga, 8), 150},       {"tga8 grey", encoded(kit::kFormatTga, 8, true), 100},
        {"tga24", encoded(kit::kFormatTga, 24), 100},     {"tga rle", tgaRle(), 300},
        {"tga16", tga16(), 100},                          {"psd1", encoded(kit::kFormatPsd, 1), 150},
        {"psd8", encoded(kit::kFormatPsd, 8), 150},       {"psd24", encoded(kit::kFormatPsd, 24), 150},
        {"psd rle", psdRle(), 300},                       {"pcd", photoCd(), 40},
        {"wmf8", encoded(kit::kFormatWmf, 8), 200},       {"wmf24", encoded(kit::kFormatWmf, 24), 150},
        {"png4", encoded(kit::kFormatPng, 4), 100},       {"png24", encoded(kit::kFormatPng, 24), 100},
        {"jpeg", encoded(kit::kFormatJfif, 24), 100},     {"tiff", tiffPages(false), 100},
        {"jpeg tiff", tiffPages(true), 60},
    };
    std::set<int> seen;
    Lcg rng{12345};
    // Values around the limits of signed and unsigned 8, 16 and 32-bit fields, where size and
    // offset arithmetic tends to overflow.
    const uint32_t wild[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        ASSERT_FALSE(seed.bytes.empty());
        // The seed itself loads.
        auto good = kit::loadPage(seed.bytes, 1);
        ASSERT_TRUE(good) << good.error().message;
        // The first bytes are the headers: most mutations go there.
        const std::size_t headerSpan = std::min<std::size_t>(seed.bytes.size(), seed.name == std::string("pcd") ? 0x900 : 160);
        std::vector<uint8_t> f;
        for (int i = 0; i < seed.mutations; ++i) {
            // Starts again from the good file, so that damage does not pile up from one round to
            // the next.
            f = seed.bytes;
            // One draw steers the round: the low two bits choose the headers or the whole file,
            // bit 8 a single byte or a wild value, and bit 9 its byte order.
            const uint32_t r = rng.next();
            const std::size_t at = (r & 3) ? rng.next() % headerSpan : rng.next() % f.size();
            if (r & 0x100) {
                // Takes the top byte, because the low bits of such a generator repeat after few
                // steps.
                f[at] = uint8_t(rng.next() >> 24);
            } else {
                const uint32_t v = wild[rng.next() % std::size(wild)];
                // Writes the value in either byte order, since the formats differ: 0x7FFF goes in
                // as FF 7F 00 00 or as 00 00 7F FF. Near the end of the file only the bytes that
                // fit are written.
                for (std::size_t k = 0; k < 4 && at + k < f.size(); ++k)
                    f[at + k] = uint8_t(v >> (8 * ((r >> 9 & 1) ? 3 - k : k)));
            }
            exercise(f, seen);
        }
        // Cuts inside the headers, in the body and just before the last byte.
        for (std::size_t cut : {std::size_t(3), std::size_t(17), seed.bytes.size() / 3, seed.bytes.size() / 2,
                                seed.bytes.size() - 1}) {
            f.assign(seed.bytes.begin(), seed.bytes.begin() + std::min(cut, seed.bytes.size()));
            exercise(f, seen);
        }
    }
    for (int code : seen)
        EXPECT_TRUE(kCodes.count(code)) << "unexpected code " << code;
    // Proves that the mutations had an effect; without it, a run in which no damage was noticed
    // would pass.
    EXPECT_TRUE(seen.count(kit::kErrBadData)) << "damage is seen as damage";
}

} // namespace

}  // namespace imagekit_corpus_test
