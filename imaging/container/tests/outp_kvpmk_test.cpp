// The KVP page writers: field values and body layout per depth, padding of 1-bit pages, the strip
// path for large colour pages, appending pages, refusals that leave no file, and read-back of
// every written page's pixels.

#include "imaging/container/outp/q7rmoutp.h"
#include "imaging/container/outp/outp_internal.h"
#include "imaging/container/tests/outp_testutil.h"

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/container/kvfile.h"
#include "imaging/container/kvformat.h"

#include "imaging/container/tests/filesizelimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace outp_kvpmk_test {

namespace fs = std::filesystem;
using namespace kv::kvp;
using Bytes = std::vector<uint8_t>;

using namespace outptest;

namespace {

class KvpWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("kvpmk_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

struct WriterCase {
    const char* name;
    BmpSpec shape;
    BYTE mode;
    LONG result;
    uint32_t W, H, rowBytes; // 0: as the input
    BYTE colourKind;
    WORD entries;
    WORD storedPage; // 1 on the strip path, else the page argument (2)
};

TEST_F(KvpWriter, WritesFromBitmapFile)
{
    const WriterCase cases[] = {
        {"four bits refused", {64, 64, 4}, 1, -5, 0, 0, 0, 0, 0, 0},
        {"A4 at 200 dpi, entry 0 white", {1700, 2338, 1}, 1, 0, 1704, 2344, 216, 1, 2, 2},
        {"entry 0 black", {1700, 2338, 1, 0, 7874, false}, 1, 0, 1704, 2344, 216, 0, 2, 2},
        {"no resolution", {301, 203, 1, 0, 0}, 1, 0, 304, 208, 40, 1, 2, 2},
        {"dithered page is stored", {1728, 1100, 1, 0, 7874, true, 0, 1}, 1, 0, 1728, 1104, 216, 1, 2, 2},
        {"236 colours", {640, 480, 8, 236}, 1, 0, 0, 0, 0, 3, 236, 2},
        {"24 bits just under 4 MiB", {1200, 1165, 24}, 1, 0, 0, 0, 0, 4, 0, 2},
        {"24 bits just over 4 MiB: strip path", {1200, 1166, 24}, 1, 0, 0, 0, 0, 4, 0, 1},
        {"strip path, 24 bits, biClrUsed 16", {1200, 1166, 24, 16}, 1, 0, 0, 0, 0, 4, 16, 1},
        {"strip path, 256 colours", {2100, 2000, 8}, 1, 0, 0, 0, 0, 3, 256, 1},
        {"strip path, 3000 wide", {3000, 500, 24}, 1, 0, 0, 0, 0, 4, 0, 1},
        {"strip path, 30000 wide: row bytes past the size record", {30000, 60, 24, 0, 0}, 1, -1, 0, 0, 0, 0, 0, 0},
        {"strip path, 20000 wide", {20000, 80, 24, 0, 0}, 1, 0, 0, 0, 0, 4, 0, 1},
        {"compressed", {64, 64, 8, 0, 7874, true, 1}, 1, -1, 0, 0, 0, 0, 0, 0},
        {"mode 2", {64, 64, 1}, 2, -1, 0, 0, 0, 0, 0, 0},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bmp = file("page.bmp"), kvp = file("out.kvp");
        fs::remove(kvp);
        const Bytes bmpBytes = makeBmpFile(c.shape);
        writeBytes(bmp, bmpBytes);
        ASSERT_EQ(zuv_kvpmk(nullptr, bmp.c_str(), kvp.c_str(), c.mode, 2), c.result);
        if (c.result != 0) {
            EXPECT_FALSE(fs::exists(kvp));
            continue;
        }
        WORD total = 0;
        const auto blocks = readContainer(kvp, &total);
        ASSERT_EQ(blocks.size(), 1u);
        const Block& b = blocks[0];
        EXPECT_EQ(total, c.storedPage);
        EXPECT_EQ(b.page, c.storedPage);
        EXPECT_EQ(b.colourKind, c.colourKind);
        EXPECT_EQ(b.entries, c.entries);
        uint32_t W = 0, H = 0;
        const Bytes dib(bmpBytes.begin() + 14, bmpBytes.end());
        const Bytes want = expectedRows(c.shape, dib, &W, &H);
        EXPECT_EQ(b.W, c.W ? c.W : W);
        EXPECT_EQ(b.H, c.H ? c.H : H);
        EXPECT_EQ(b.rowBytes, c.rowBytes ? c.rowBytes : strideOf(c.shape));
        EXPECT_TRUE(storedRows(b, c.shape.bits == 1) == want) << "full image differs from the input";
        if (c.shape.bits == 8) {
            const Bytes f = readBytes(kvp);
            EXPECT_EQ(std::memcmp(f.data() + 248, dib.data() + 40, c.entries * 4u), 0) << "palette";
        }
        if (c.shape.bits != 1) {
            EXPECT_EQ(b.size1, ((c.shape.bits * b.width1 + 31) / 32) * 4 * b.height1);
        }
        for (const auto& e : fs::directory_iterator(dir_))
            EXPECT_EQ(e.path().extension() == ".tmp", false) << "temporary left: " << e.path();
    }
}

TEST_F(KvpWriter, StripBands)
{
    struct {
        size_t rowBytes;
        LONG rows, buffer;
    } const cases[] = {{9000, 232, 2097152}, {90000, 48, 48 * 90000}, {3600, 580, 2097152}};
    for (const auto& c : cases) {
        LONG buffer = 0;
        EXPECT_EQ(imfd_KvpBandRows(c.rowBytes, &buffer), c.rows) << c.rowBytes;
        EXPECT_EQ(buffer, c.buffer) << c.rowBytes;
    }
}

// A card at 300 dpi gets a fixed-resolution image four times the reduced size; an A4 page does not.
TEST_F(KvpWriter, CardSizedPagesGetLargerReducedImage)
{
    struct {
        BmpSpec shape;
        int factor;
    } const cases[] = {{{1075, 650, 1, 0, 11811}, 4}, {{2480, 3508, 1, 0, 11811}, 1}, {{1075, 650, 24, 0, 11811}, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape.width);
        const std::string bmp = file("card.bmp"), kvp = file("card.kvp");
        writeBytes(bmp, makeBmpFile(c.shape));
        ASSERT_EQ(zuv_kvpmk(nullptr, bmp.c_str(), kvp.c_str(), 1, 1), 0);
        const auto blocks = readContainer(kvp);
        ASSERT_EQ(blocks.size(), 1u);
        const LONG W = (c.shape.bits == 1) ? (c.shape.width + 7) / 8 * 8 : c.shape.width;
        const LONG H = (c.shape.bits == 1) ? (c.shape.height + 7) / 8 * 8 : c.shape.height;
        LONG pixel[2], reduced[2];
        BYTE cls = 0;
        imfd_GetFixedPixel(300, W, H, imfd_GetPapersz(W, H, 11811, 11811), pixel, reduced, &cls);
        EXPECT_NEAR(double(blocks[0].width1), double(reduced[0] * c.factor), c.factor);
        EXPECT_NEAR(double(blocks[0].height1), double(reduced[1] * c.factor), c.factor);
    }
}

TEST_F(KvpWriter, RefusalsLeaveFilesAlone)
{
    const std::string kvp = file("keep.kvp");
    writeBytes(kvp, Bytes(300, 0x42));
    const std::string bmp = file("p.bmp");
    writeBytes(bmp, makeBmpFile({64, 64, 1}));
    EXPECT_EQ(zuv_kvpmk(nullptr, bmp.c_str(), kvp.c_str(), 2, 1), -1);
    EXPECT_EQ(zuv_kvpmk(nullptr, file("missing.bmp").c_str(), kvp.c_str(), 1, 1), -2);
    EXPECT_EQ(readBytes(kvp), Bytes(300, 0x42));

    // A bitmap file cut short gives -1 and no container: no undefined rows are stored.
    for (const BmpSpec& s : {BmpSpec{64, 64, 1}, BmpSpec{1200, 1166, 24}}) {
        Bytes b = makeBmpFile(s);
        b.resize(b.size() - 10);
        writeBytes(bmp, b);
        fs::remove(file("cut.kvp"));
        EXPECT_EQ(zuv_kvpmk(nullptr, bmp.c_str(), file("cut.kvp").c_str(), 1, 1), -1);
        EXPECT_FALSE(fs::exists(file("cut.kvp")));
    }
}

TEST_F(KvpWriter, WritingOverThreePageFileGivesOnePage)
{
    const std::string kvp = file("three.kvp");
    Bytes dib = makeDib({200, 100, 1});
    for (WORD p = 1; p <= 3; ++p)
        ASSERT_EQ(zuv_kvpmk2(nullptr, reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), kvp.c_str(), p == 1 ? 1 : 2, p), 0);
    ASSERT_EQ(readContainer(kvp).size(), 3u);
    // Both first-page calls replace the file whole (a new file renamed over it), never rewrite it
    // in place: a second name of the old file keeps its three pages.
    const std::string keep = file("three-kept.kvp");
    fs::create_hard_link(kvp, keep);
    const std::string bmp = file("one.bmp");
    writeBytes(bmp, makeBmpFile({200, 100, 8}));
    ASSERT_EQ(zuv_kvpmk(nullptr, bmp.c_str(), kvp.c_str(), 1, 1), 0);
    WORD total = 0;
    const auto blocks = readContainer(kvp, &total);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(total, 1);
    EXPECT_EQ(fs::file_size(kvp), kHeaderSize + blocks[0].size);
    EXPECT_EQ(readContainer(keep).size(), 3u);
    fs::remove(kvp);
    fs::copy_file(keep, kvp);
    fs::create_hard_link(kvp, file("three-kept2.kvp"));
    ASSERT_EQ(zuv_kvpmk2(nullptr, reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), kvp.c_str(), 1, 1), 0);
    EXPECT_EQ(readContainer(kvp).size(), 1u);
    EXPECT_EQ(readContainer(file("three-kept2.kvp")).size(), 3u);
}

TEST_F(KvpWriter, MemoryWriterAppendsPages)
{
    const std::string kvp = file("multi.kvp");
    const BmpSpec specs[] = {{100, 50, 1}, {90, 40, 24}, {77, 33, 8, 20}};
    std::vector<Bytes> dibs;
    for (const auto& s : specs)
        dibs.push_back(makeDib(s));
    auto call = [&](size_t i, BYTE mode, WORD page, const std::string& path) {
        return zuv_kvpmk2(nullptr, reinterpret_cast<BITMAPINFOHEADER*>(dibs[i].data()), path.c_str(), mode, page);
    };
    // Mode 2 with nothing written before to that path, or on a missing file: -1, nothing made.
    EXPECT_EQ(call(0, 2, 2, kvp), -1);
    EXPECT_FALSE(fs::exists(kvp));
    EXPECT_EQ(call(0, 3, 1, kvp), -1);
    ASSERT_EQ(call(0, 1, 1, kvp), 0);
    EXPECT_EQ(call(1, 2, 2, file("other.kvp")), -1);
    EXPECT_FALSE(fs::exists(file("other.kvp")));
    ASSERT_EQ(call(1, 2, 2, kvp), 0);
    // Bytes put after the last block by someone else are not kept: the next page goes where the
    // last one ended and the container ends with it.
    {
        std::FILE* f = std::fopen(kvp.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputs("stray bytes after the last page", f);
        std::fclose(f);
    }
    ASSERT_EQ(call(2, 2, 3, kvp), 0);
    WORD total = 0;
    const auto blocks = readContainer(kvp, &total);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(total, 3);
    uint32_t at = kHeaderSize;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i].offset, at);
        at += blocks[i].size;
        EXPECT_EQ(blocks[i].page, i + 1);
        uint32_t W = 0, H = 0;
        const Bytes want = expectedRows(specs[i], dibs[i], &W, &H);
        EXPECT_TRUE(storedRows(blocks[i], specs[i].bits == 1) == want);
    }
    EXPECT_EQ(fs::file_size(kvp), at);
    // A 4-bit page in mode 2 leaves everything as it was; a failed page removes the container.
    Bytes four = makeDib({16, 16, 4});
    const Bytes before = readBytes(kvp);
    EXPECT_EQ(zuv_kvpmk2(nullptr, reinterpret_cast<BITMAPINFOHEADER*>(four.data()), kvp.c_str(), 2, 4), -5);
    EXPECT_EQ(readBytes(kvp), before);
    Bytes packed = makeDib({16, 16, 8, 0, 7874, true, 1});
    EXPECT_EQ(zuv_kvpmk2(nullptr, reinterpret_cast<BITMAPINFOHEADER*>(packed.data()), kvp.c_str(), 2, 4), -1);
    EXPECT_FALSE(fs::exists(kvp));
    EXPECT_EQ(call(0, 2, 2, kvp), -1) << "the sequence starts again with mode 1";
}

// The strip path stores the same full image as the one-piece writer, and a reduced image close
// to it with every row defined.
TEST_F(KvpWriter, StripPathMatchesWholePath)
{
    for (const BmpSpec& s : {BmpSpec{1200, 1166, 24}, BmpSpec{2100, 2000, 8}}) {
        SCOPED_TRACE(s.bits);
        const std::string bmp = file("big.bmp"), strip = file("strip.kvp"), whole = file("whole.kvp");
        const Bytes f = makeBmpFile(s);
        writeBytes(bmp, f);
        ASSERT_EQ(zuv_kvpmk(nullptr, bmp.c_str(), strip.c_str(), 1, 1), 0);
        Bytes dib(f.begin() + 14, f.end());
        ASSERT_EQ(zuv_kvpmk2(nullptr, reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), whole.c_str(), 1, 1), 0);
        const auto a = readContainer(strip), b = readContainer(whole);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_TRUE(a[0].full == b[0].full);
        EXPECT_EQ(a[0].width1, b[0].width1);
        EXPECT_EQ(a[0].height1, b[0].height1);
        ASSERT_EQ(a[0].fixed.size(), b[0].fixed.size());
        // Mean absolute difference per byte; a row left unfilled would stand out as zeros.
        double diff = 0;
        for (size_t i = 0; i < a[0].fixed.size(); ++i)
            diff += std::abs(int(a[0].fixed[i]) - int(b[0].fixed[i]));
        EXPECT_LT(diff / double(a[0].fixed.size()), s.bits == 8 ? 40.0 : 4.0);
        const Bytes sf = readBytes(strip);
        EXPECT_EQ(std::memcmp(sf.data() + kHeaderSize + kImgPageName, "\x96\xB3\x91\xE8\0", 5), 0);
    }
}

// A disk that fills up while the container is written (the file-size limit stands in for it):
// -3, and no partial container is left.
TEST_F(KvpWriter, FullDiskGivesMinusThreeAndNoFile)
{
    const fs::path mnt = dir_ / "small";
    fs::create_directories(mnt);
    const std::string bmp = file("big.bmp");
    for (const BmpSpec& s : {BmpSpec{640, 480, 24}, BmpSpec{1200, 1166, 24}}) {
        writeBytes(bmp, makeBmpFile(s));
        const std::string kvp = (mnt / "full.kvp").string();
        kvtest::FileSizeLimit full(256 * 1024);
        ASSERT_TRUE(full.active());
        EXPECT_EQ(zuv_kvpmk(nullptr, bmp.c_str(), kvp.c_str(), 1, 1), -3);
        full.lift();
        EXPECT_TRUE(fs::is_empty(mnt)) << "nothing is left on the full disk";
    }
}

// Mutated bitmap files: headers with wild sizes and depths, cut files. Every call returns one of
// the writer's codes; a written container reads back.
TEST_F(KvpWriter, MutatedBitmapsAreHandled)
{
    std::mt19937 rng(20);
    const BmpSpec bases[] = {{37, 21, 1}, {30, 20, 8, 12}, {25, 9, 24}};
    const std::string bmp = file("m.bmp"), kvp = file("m.kvp");
    for (int i = 0; i < 300; ++i) {
        Bytes f = makeBmpFile(bases[i % 3]);
        const int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const size_t at = 14 + rng() % 40;
            f[at] = uint8_t(rng() % 4 == 0 ? 0xFF : rng());
        }
        if (rng() % 4 == 0)
            f.resize(rng() % f.size());
        writeBytes(bmp, f);
        fs::remove(kvp);
        const LONG r = zuv_kvpmk(nullptr, bmp.c_str(), kvp.c_str(), 1, 1);
        EXPECT_TRUE(r == 0 || r == -1 || r == -4 || r == -5) << r;
        if (r == 0)
            readContainer(kvp);
        else
            EXPECT_FALSE(fs::exists(kvp));
    }
}


} // namespace

}  // namespace outp_kvpmk_test
