// Damaged files: a corpus of good pages of every coding the reader handles, mutated byte by byte,
// truncated and given wild offsets. Each must load or fail with a code, never touch memory
// outside what it owns (this test runs in the sanitizer build).
#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/qvimgtif/tiffcore.h"
#include "imaging/plugins/tests/tiffixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace tiffcorpus_test {

namespace {

using namespace kvtest;
using kv::tif::MemorySource;
using kv::tif::Outcome;

// Builds small TIFF files in memory and runs the reader over damaged copies of them, treating a
// failure as acceptable only if its code is in the set below. `corpus` makes the originals and
// `exercise` walks one byte buffer through the reader's calls, adding failure codes to a set its
// caller owns. The first test demands an empty set for each original, then pools the codes from
// the mutated copies and checks them at the end. The second test patches one directory entry by
// hand and calls the reader directly. An `Outcome` that tests true is a failure carrying a code,
// so success reads as false throughout.
const std::set<int> kCodes = {IMG_ERR_PARAM, IMG_ERR_FUNCTION, IMG_ERR_GETINFO, IMG_ERR_SETINFO, IMG_ERR_READ,
                              IMG_ERR_ALLOC, IMG_ERR_JBIG_DECODE, IMG_ERR_REDUCTION, IMG_ERR_NOTAG,
                              IMG_ERR_UNSUPPORTED, IMG_ERR_CONVERT};

// Every step a host can run on a page; returns the failure codes seen.
void exercise(std::span<const uint8_t> bytes, std::set<int>& seen)
{
    MemorySource src(bytes);
    int total = 0;
    if (auto f = kv::tif::countPages(src, total)) {
        seen.insert(f->code);
        return;
    }
    // At most two pages are tried, so a damaged file that counts many pages cannot stretch the
    // run; a total of zero skips the loop.
    for (int page = 1; page <= std::min(total, 2); ++page) {
        kv::tif::PageInfo info;
        if (auto f = kv::tif::readPageInfo(src, page, info)) {
            seen.insert(f->code);
            continue;
        }
        // Each load gets a fresh vector, and a successful one must hold at least the 40 bytes of a
        // bitmap info header.
        for (auto [mode, step] : {std::pair{0, 0}, {2, -1}, {2, -3}}) {
            std::vector<uint8_t> dib;
            if (auto f = kv::tif::loadPage(src, info, page, mode, step, {}, dib))
                seen.insert(f->code);
            else
                EXPECT_GE(dib.size(), 40u);
        }
        std::vector<uint8_t> raw;
        std::array<RGBQUAD, 256> palette{};
        const int kind = kv::tif::pageKind(info);
        const bool copyable = kind != IMG_KIND_OTHER && kind != IMG_KIND_MULTISTRIP;
        const Outcome rawOutcome = kv::tif::loadRawData(src, info, raw, palette);
        // A refusal is expected for the two kinds that are not copyable, so its code stays out of
        // `seen`; otherwise an undamaged page of such a kind would fail the caller's check for an
        // empty set.
        if (rawOutcome && copyable)
            seen.insert(rawOutcome->code);
        EXPECT_TRUE(copyable || rawOutcome) << "stored data that cannot be written back is not handed out";
        if (auto f = kv::tif::readAnnotation(src, info, raw))
            seen.insert(f->code);
    }
}

std::vector<std::vector<uint8_t>> corpus(const TempDir& dir)
{
    std::vector<std::vector<uint8_t>> out;
    constexpr uint32_t w = 67, h = 23;
    const int multi = 2;
    struct Page {
        int bits;
        std::vector<RGBQUAD> palette;
        int code;
    } pages[] = {
        {1, {{255, 255, 255, 0}, {0, 0, 0, 0}}, IMG_COMP_NONE},
        {1, {{255, 255, 255, 0}, {0, 0, 0, 0}}, IMG_COMP_MH},
        {1, {{255, 255, 255, 0}, {0, 0, 0, 0}}, IMG_COMP_MR},
        {1, {{255, 255, 255, 0}, {0, 0, 0, 0}}, IMG_COMP_MMR},
        {1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, IMG_COMP_PACKBITS},
        {8, std::vector<RGBQUAD>(256, RGBQUAD{10, 200, 30, 0}), IMG_COMP_PACKBITS},
        {4, std::vector<RGBQUAD>(16, RGBQUAD{1, 2, 3, 0}), IMG_COMP_NONE},
        {24, {}, IMG_COMP_JPEG_NORMAL},
        {24, {}, IMG_COMP_NONE},
    };
    for (const Page& p : pages) {
        const auto rows = samplePicture(w, h, p.bits);
        // DIB rows are padded to 4 bytes while the sample rows are only byte-aligned: at 67
        // pixels, 1 bit gives stride 12 against 9 bytes of data, and 24 bits gives 204 against
        // 201.
        const size_t stride = ((size_t(w) * p.bits + 31) / 32) * 4, rowBytes = (size_t(w) * p.bits + 7) / 8;
        std::vector<uint8_t> bits(stride * h);
        // The DIB is stored bottom-up, so picture row 0 lands in the last stride (row 22 of 23);
        // the padding keeps the vector's zeros.
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(bits.data() + stride * (h - 1 - y), rows.data() + rowBytes * y, rowBytes);
        kv::tif::DibPage dib;
        dib.header.biSize = 40;
        dib.header.biWidth = w;
        dib.header.biHeight = h;
        dib.header.biPlanes = 1;
        dib.header.biBitCount = WORD(p.bits);
        dib.header.biXPelsPerMeter = dib.header.biYPelsPerMeter = 7874;
        dib.palette = p.palette;
        dib.bits = bits;
        const fs::path file = dir / "c.tif";
        const std::vector<uint8_t> note(40, 0x33);
        for (int page = 1; page <= multi; ++page)
            EXPECT_FALSE(kv::tif::savePage(file, page, dib, p.code, note));
        // Each coding reuses the same path, so the bytes must be read before the next pass writes
        // there.
        out.push_back(readBytes(file));
    }
    // A JBIG page and a big-endian page from the tools.
    const fs::path g4 = dir / "g4.tif";
    writeTiff(g4, tiffSpec(w, h, 1, 1, 0, 4), samplePicture(w, h, 1));
    const fs::path mm = dir / "mm.tif";
    run({"tiffcp", "-B", "-c", "lzw", g4.string(), mm.string()});
    out.push_back(readBytes(g4));
    out.push_back(readBytes(mm));
    return out;
}

TEST(DamagedFiles, MutatedCorpusLoadsOrFailsWithACode)
{
    TempDir dir;
    const auto files = corpus(dir);
    ASSERT_GE(files.size(), 10u);
    // The fixed seed makes a failure repeatable. The generator runs on across files, so changing
    // the corpus order, the round count or the number of draws shifts every later mutation.
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    std::set<int> seen;
    for (const auto& original : files) {
        std::set<int> clean;
        exercise(original, clean);
        EXPECT_TRUE(clean.empty()) << "the unmutated file loads";
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> bytes = original;
            const int kind = round % 4;
            if (kind == 0) { // a few random bytes
                for (int i = 0; i < 4; ++i)
                    bytes[next() % bytes.size()] = uint8_t(next());
            } else if (kind == 1) { // truncation
                // The new length is 0 to size - 1, so the file always gets shorter and may become
                // empty.
                bytes.resize(next() % bytes.size());
            } else if (kind == 2) { // a wild 32-bit value inside the directories
                // Starts past the 8-byte file header; the bound of size - 12 keeps all four bytes
                // inside the buffer, the last possible one being at size - 2.
                const size_t at = 8 + next() % std::min<size_t>(bytes.size() - 12, 700);
                // Either any 32-bit value or one of the top 256 (0xFFFFFF00 to 0xFFFFFFFF), where
                // adding a length to an offset would wrap in 32 bits.
                const uint32_t v = (next() & 1) ? next() : 0xFFFFFFFFu - (next() & 0xFF);
                std::memcpy(bytes.data() + at, &v, 4);
            } else { // data bytes flipped
                // Positions start at 600 and those beyond the end are clamped to the last byte,
                // which can therefore be flipped several times.
                for (int i = 0; i < 32; ++i)
                    bytes[std::min(bytes.size() - 1, 600 + size_t(next() % bytes.size()))] ^= uint8_t(1 << (next() % 8));
            }
            exercise(bytes, seen);
        }
    }
    for (int code : seen)
        EXPECT_TRUE(kCodes.contains(code)) << code;
}

// The annotation tag's count is the block's size: a count no file could hold fails as a read,
// before anything of that size is allocated.
TEST(DamagedFiles, AnnotationLongerThanTheFileFailsAsARead)
{
    TempDir dir;
    std::vector<uint8_t> bytes = corpus(dir).front(); // little-endian, 40-byte block on each page
    // Bytes 4 to 7 of the header hold the first directory's offset, low byte first. The directory
    // is a 2-byte entry count followed by 12-byte entries, each with its tag at byte 0 and its
    // value count at byte 4.
    const uint32_t ifd = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
    const unsigned n = bytes[ifd] | bytes[ifd + 1] << 8;
    bool patched = false;
    for (unsigned i = 0; i < n; ++i) {
        uint8_t* e = bytes.data() + ifd + 2 + 12 * i;
        if ((e[0] | e[1] << 8) == 32932) {
            const uint32_t huge = 0x7FFFFF00u; // within what the reader takes for a block
            std::memcpy(e + 4, &huge, 4);
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    MemorySource src(bytes);
    kv::tif::PageInfo info;
    // The page info must still be read successfully, so that the failure comes from
    // `readAnnotation` itself.
    ASSERT_FALSE(kv::tif::readPageInfo(src, 1, info));
    std::vector<uint8_t> raw;
    const Outcome f = kv::tif::readAnnotation(src, info, raw);
    ASSERT_TRUE(f);
    EXPECT_EQ(IMG_ERR_READ, f->code);
    // Capacity is checked rather than size, because a vector that was grown and then cleared would
    // still show its allocation.
    EXPECT_EQ(0u, raw.capacity()) << "nothing of the claimed size was allocated";
}

} // namespace

} // namespace tiffcorpus_test
