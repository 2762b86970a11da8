/*
 * Builds small containers in memory, writes them to a scratch folder, converts them between level
 * 1 (plain) and level 2 (coded), and compares the bytes read back with the pieces they were built
 * from. Most checks parse the result directly through blocks() and the field offsets, so an error
 * in the reader under test cannot hide one in the writer. The failure tests share one pattern:
 * provoke a shortage or a cancel, then expect an error code, an unchanged container and a known
 * number of files in the temporary folder. The free-space query and the progress factory are hooks
 * that outlive a test, so the fixture clears them on both sides of each one.
 */
#include "imaging/container/kvfile.h"
#include "imaging/container/kvformat.h"
#include "imaging/container/tests/filesizelimit.h"
#include "imaging/container/tests/kvtestutil.h"
#include "imaging/container/zave01.h"

#include "platform/paths/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>

namespace kvconv_test {

using namespace kvtest;
using namespace kv::kvp;
namespace fs = std::filesystem;

namespace {

// Every test gets its own KELVARA_HOME, so the private temporary folder is ours to inspect.
class KvConvTest : public ::testing::Test {
protected:
    // Clearing the hooks here as well as in TearDown means a test starts without them whatever ran
    // before it in the process.
    void SetUp() override
    {
        // The final 1 overwrites the value set by an earlier test; with 0 the first test's folder
        // would stay in force for the whole process.
        setenv("KELVARA_HOME", (home.path / "home").c_str(), 1);
        SetKvFreeSpaceQuery(nullptr);
        SetKvConvProgressFactory(nullptr);
    }
    void TearDown() override
    {
        SetKvFreeSpaceQuery(nullptr);
        SetKvConvProgressFactory(nullptr);
    }
    // Counts regular files directly in the temporary folder, without descending. The iterator
    // throws if the folder does not exist, so a count of 0 also means that the folder is there.
    size_t tempFiles() const
    {
        const fs::path t = kv::paths::tempDir();
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(t))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }
    // A member of the fixture, so each test gets a new one, and it is still there when the locals
    // of the test body are destroyed.
    ScratchDir home;
};

// Keeps the parts beside the finished file: note1 and page3 must come through a conversion byte
// for byte, while page1 is compared by its pixels.
struct Sample {
    Bytes file;
    Picture page1;
    Bytes note1;
    Bytes page3;
};

// Page 1 full colour with an annotation block, page 2 of 256 colours, page 3 bilevel, and a
// deleted block between them.
Sample sample()
{
    Sample s;
    s.page1 = makePicture(150, 100, 5);
    s.note1 = annotationBlock(1, 4);
    s.page3 = bilevelBlock(3);
    s.file = header(1, 3, 1, "sample");
    append(s.file, s.note1);
    append(s.file, fullColourBlock(1, s.page1, "one"));
    // Page 2 also has a live block further on. Five blocks go in here, and the four live ones are
    // what a converted file has.
    append(s.file, rawBlock(kStatusDeleted, 300, 2, kKindImage));
    append(s.file, paletteBlock(2, 90, 70, "two"));
    append(s.file, s.page3);
    return s;
}

// A block head as read from the file, with its offset counted from the start of the file.
struct Block {
    size_t offset;
    uint32_t size;
    uint16_t page;
    uint8_t kind;
};

// Follows the chain from the end of the file header: each block's size, head included, leads to
// the next, so a block of 300 bytes at 128 puts the next at 428. Sizes must not be 0, or the walk
// would stay where it is. It is meant for conversion results, hence the expectation that every
// block is live.
std::vector<Block> blocks(const Bytes& f)
{
    std::vector<Block> v;
    // A head is read only if more than 8 bytes are left, so a tail of 8 bytes or fewer ends the
    // walk.
    for (size_t off = kHeaderSize; off + 8 < f.size();) {
        Block b{off, getDword(&f[off + 1]), getWord(&f[off + 5]), f[off + 7]};
        EXPECT_EQ(f[off], kStatusLive);
        v.push_back(b);
        off += b.size;
    }
    return v;
}

// Includes the block's own head, so comparing two results also covers status, size, page and kind.
Bytes bytesOf(const Bytes& f, const Block& b) { return Bytes(f.begin() + long(b.offset), f.begin() + long(b.offset + b.size)); }

TEST_F(KvConvTest, InPlaceBothWaysKeepsPagesAndNotes)
{
    const Sample s = sample();
    const std::string path = home.file("doc.kvp");
    writeFile(path, s.file);

    ASSERT_EQ(KvFileConvChenge(path.c_str(), 2, 0, 0), 0);
    EXPECT_EQ(tempFiles(), 0u);
    const Bytes coded = readFile(path);
    EXPECT_EQ(GetKvFileVL(path.c_str()), 2);
    std::vector<Block> cb = blocks(coded);
    ASSERT_EQ(cb.size(), 4u); // the deleted block is gone
    // Block order is kept: 0 is the note, 1 and 2 are the colour pages, 3 is the bilevel page.
    // Only the colour pages are coded.
    EXPECT_EQ(bytesOf(coded, cb[0]), s.note1);
    EXPECT_EQ(bytesOf(coded, cb[3]), s.page3);
    for (int i : {1, 2}) {
        const uint8_t* h = &coded[cb[size_t(i)].offset];
        EXPECT_TRUE(isCodedHead(h)) << i;
        EXPECT_EQ(h[kImgColourKind], kColourFull) << i;
        EXPECT_EQ(getWord(h + kImgPaletteEntries), 0) << i;
        // The 130 bytes are the image head and the size record; the fixed-resolution image and the
        // coded stream make up the rest of the block.
        EXPECT_EQ(cb[size_t(i)].size, 130 + getDword(h + kImgSize1) + getDword(h + kImgSize2)) << i;
    }
    // Page 2's fixed-resolution image is now the expanded full-colour array (90/16 x 70/16 pixels).
    const uint8_t* h2 = &coded[cb[2].offset];
    // 90/16 is cut to 5 pixels and 70/16 to 4 rows. A row holds 5 x 3 = 15 bytes, padded to 16,
    // which gives 64 bytes in all.
    EXPECT_EQ(getDword(h2 + kImgWidth1), 5u);
    EXPECT_EQ(getDword(h2 + kImgSize1), 16u * 4);
    EXPECT_EQ(getWord(h2 + kImgRowBytes1), 16);
    EXPECT_EQ(h2[kImageHeadSize], 0); // first fixed pixel: palette entry 0 = (0, 255, 0)
    EXPECT_EQ(h2[kImageHeadSize + 1], 255);

    ASSERT_EQ(KvFileConvChenge(path.c_str(), 1, 0, 0), 0);
    const Bytes plain = readFile(path);
    EXPECT_EQ(GetKvFileVL(path.c_str()), 1);
    // The coded file's header knew the size the file has once decoded.
    EXPECT_EQ(getDword(&coded[kHdrDecodedSize]), plain.size());
    // A plain file has no separate decoded size, so the field goes back to 0.
    EXPECT_EQ(getDword(&plain[kHdrDecodedSize]), 0u);
    std::vector<Block> pb = blocks(plain);
    ASSERT_EQ(pb.size(), 4u);
    EXPECT_EQ(bytesOf(plain, pb[0]), s.note1);
    EXPECT_EQ(bytesOf(plain, pb[3]), s.page3);
    const uint8_t* p1 = &plain[pb[1].offset];
    EXPECT_FALSE(isCodedHead(p1));
    EXPECT_EQ(getDword(p1 + kImgDecodedFullSize), 0u);
    const uint32_t size1 = getDword(p1 + kImgSize1);
    // The full image follows the head, the fixed-resolution image and the size record, in that
    // order.
    const uint8_t* pixels = p1 + kImageHeadSize + size1 + kSizeRecordSize;
    ASSERT_EQ(getDword(p1 + kImgSize2), s.page1.bgr.size());
    // Coding may change pixel values slightly, so the page is judged by its signal-to-noise ratio
    // and not byte by byte.
    EXPECT_GE(psnr(s.page1.bgr.data(), pixels, 150, 100, uint32_t(rowBytesFor(150, 24))), 45.0);
    // The 256-colour page stays full colour without a palette.
    const uint8_t* p2 = &plain[pb[2].offset];
    EXPECT_EQ(p2[kImgColourKind], kColourFull);
    EXPECT_EQ(getWord(p2 + kImgPaletteEntries), 0);
    // A row of 90 pixels is 270 bytes, padded to 272, so the page takes 272 x 70 = 19040 bytes.
    EXPECT_EQ(getDword(p2 + kImgSize2), rowBytesFor(90, 24) * 70);
    const uint8_t* rec = p2 + kImageHeadSize + getDword(p2 + kImgSize1);
    EXPECT_EQ(getWord(rec + 8), rowBytesFor(90, 24));
    // Its pixels are the palette colours of the original indices.
    const uint32_t rb = uint32_t(rowBytesFor(90, 24));
    Bytes expected(size_t(rb) * 70, 0);
    for (uint32_t y = 0; y < 70; ++y)
        for (uint32_t x = 0; x < 90; ++x) {
            // The index changes every 8 pixels. Pixel (8, 8) has index 1 + 3 = 4 and so blue 4,
            // green 251, red 20. The highest index on this page is 11 + 24 = 35, so neither mask
            // cuts anything off.
            const int i = int(((x / 8) + (y / 8) * 3) & 0xFF); // as paletteBlock stores them
            expected[y * rb + x * 3] = uint8_t(i);
            expected[y * rb + x * 3 + 1] = uint8_t(255 - i);
            expected[y * rb + x * 3 + 2] = uint8_t((i * 5) & 0xFF);
        }
    EXPECT_GE(psnr(expected.data(), rec + kSizeRecordSize, 90, 70, rb), 40.0);
}

// A DIB row of 130 24-bit pixels is 390 bytes of pixels and 2 bytes of zero padding; the
// decoders fill only the pixels, whichever tile data or earlier buffer content lies beyond them.
TEST_F(KvConvTest, DecodedRowsKeepTheirPaddingZero)
{
    const uint32_t width = 130, height = 70;
    const uint32_t rb = uint32_t(rowBytesFor(width, 24));
    ASSERT_EQ(rb, 392u);
    const Picture page = makePicture(width, height, 9);
    // Looks at bytes 390 and 391 of each row and stops at the first that is not zero, so a broken
    // decoder gives one message instead of one for each row.
    auto paddingIsZero = [&](const uint8_t* rows, const char* what) {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = width * 3; x < rb; ++x)
                if (rows[size_t(y) * rb + x] != 0) {
                    ADD_FAILURE() << what << ": row " << y << " byte " << x << " is " << int(rows[size_t(y) * rb + x]);
                    return;
                }
    };

    // Through KvFileConv: coded, then decoded again.
    const std::string path = home.file("wide.kvp");
    Bytes file = header(1, 1, 1, "wide");
    append(file, fullColourBlock(1, page, "one"));
    writeFile(path, file);
    ASSERT_EQ(KvFileConvChenge(path.c_str(), 2, 0, 0), 0);
    ASSERT_EQ(KvFileConvChenge(path.c_str(), 1, 0, 0), 0);
    const Bytes plain = readFile(path);
    const std::vector<Block> pb = blocks(plain);
    ASSERT_EQ(pb.size(), 1u);
    const uint8_t* h = &plain[pb[0].offset];
    // Has to stop the test on failure, since the checks below read 392 x 70 bytes from the pixel
    // pointer.
    ASSERT_EQ(getDword(h + kImgSize2), size_t(rb) * height);
    const uint8_t* pixels = h + kImageHeadSize + getDword(h + kImgSize1) + kSizeRecordSize;
    paddingIsZero(pixels, "KvFileConv");
    EXPECT_GE(psnr(page.bgr.data(), pixels, width, height, rb), 40.0);

    // The stream decoder into a buffer that already holds other bytes.
    Bytes stream;
    ASSERT_EQ(kv::zave::encodeImage(page.bgr.data(), width, height, rb, stream), 0);
    // Filled with a non-zero byte so that padding the decoder merely leaves alone shows up as an
    // error; a zeroed buffer would hide it.
    std::vector<uint8_t> out(size_t(rb) * height, 0xA5);
    uint32_t w = 0, hgt = 0;
    ASSERT_EQ(kv::zave::decodeImage(stream, out, w, hgt), 0);
    ASSERT_EQ(w, width);
    paddingIsZero(out.data(), "decodeImage");
}

// Result 1 means there was nothing to convert, either because no page has colour or because the
// file is already at the level asked for.
TEST_F(KvConvTest, NothingToConvert)
{
    const std::string path = home.file("bilevel.kvp");
    Bytes f = header(1, 2, 1);
    append(f, bilevelBlock(1));
    append(f, bilevelBlock(2));
    writeFile(path, f);
    EXPECT_EQ(KvFileConvChenge(path.c_str(), 2, 0, 0), 1);
    EXPECT_EQ(KvFileConvChenge(path.c_str(), 1, 0, 0), 1);

    const std::string colour = home.file("colour.kvp");
    writeFile(colour, sample().file);
    ASSERT_EQ(KvFileConvChenge(colour.c_str(), 2, 0, 0), 0);
    EXPECT_EQ(KvFileConvChenge(colour.c_str(), 2, 0, 0), 1);
    // With flag 0x1000 "nothing to do" is a success, and the object is reopened and indexed.
    CKvFile k;
    // 0x1002 is flag 0x1000 together with 2. Afterwards the index answers with the four live
    // blocks although the file itself is closed again.
    EXPECT_EQ(k.KvFileConvSet(colour.c_str(), 2, 0x1002, CKvFile::modeRead, 0, 0), 0);
    EXPECT_EQ(k.GetKvBlockTotalCount(), 4);
    EXPECT_FALSE(k.IsOpen());
    EXPECT_EQ(k.KvFileConvSet(colour.c_str(), 9, 0, 0, 0, 0), -2);
}

// Free space as the test wants it: the private temporary folder and everything else apart.
uint64_t g_tempFree = ~0ull, g_otherFree = ~0ull;
// rfind with position 0 matches only at the start of the path, so it works as a prefix test. The
// folder is asked for on each call because every test has its own.
bool fakeFreeSpace(const char* path, uint64_t* freeBytes)
{
    const std::string t = kv::paths::tempDir().string();
    *freeBytes = std::string(path).rfind(t, 0) == 0 ? g_tempFree : g_otherFree;
    return true;
}

// Decoding needs room in two places, and each has its own code: -31 for the temporary folder, -25
// for the drive of the file.
TEST_F(KvConvTest, FreeSpaceShortages)
{
    const std::string path = home.file("space.kvp");
    writeFile(path, sample().file);
    ASSERT_EQ(KvFileConvChenge(path.c_str(), 2, 0, 0), 0);
    const Bytes coded = readFile(path);
    // The limits below derive from this size. With 60000 bytes decoded and 20000 coded, the
    // temporary folder must have more than 61024 bytes free and the file's drive more than 41024.
    // The subtraction is unsigned, so the sample has to be larger decoded than coded.
    const uint32_t decoded = getDword(&coded[kHdrDecodedSize]);
    SetKvFreeSpaceQuery(fakeFreeSpace);
    struct Case {
        const char* name;
        uint64_t tempFree, otherFree;
        short expected;
    } cases[] = {
        {"temporary folder 1000 bytes short", decoded + 24, ~0ull, -31},
        {"temporary folder exactly the need", decoded + 1024, ~0ull, -31},
        {"file's drive cannot take the growth", ~0ull, decoded - coded.size() + 1024, -25},
    };
    for (const Case& c : cases) {
        g_tempFree = c.tempFree;
        g_otherFree = c.otherFree;
        EXPECT_EQ(KvFileConvChenge(path.c_str(), 1, 0, 0), c.expected) << c.name;
        // A refusal must leave the file as it was, which also lets the next case start from the
        // same coded container.
        EXPECT_EQ(readFile(path), coded) << c.name;
        EXPECT_EQ(tempFiles(), 0u) << c.name;
    }
    // One byte above both limits is enough. This comes last because it converts the file.
    g_tempFree = decoded + 1025;
    g_otherFree = decoded - coded.size() + 1025;
    EXPECT_EQ(KvFileConvChenge(path.c_str(), 1, 0, 0), 0);
}

// The conversion gets its progress object from the factory, so the test never holds the instance;
// what it sets or inspects is therefore static and has to be reset before each run.
struct StubProgress : CKvConvProgress {
    static inline int cancelAt = -1;
    static inline int asked = 0;
    static inline std::string lastTitle;
    static inline std::vector<int> positions;
    std::string text;
    std::string GetWindowText() const override { return text; }
    void SetWindowText(const std::string& t) override { text = lastTitle = t; }
    void SetPos(int pos) override { positions.push_back(pos); }
    void SetPageText(const std::string&) override {}
    // Counts from 1: with cancelAt 2 the first question is answered no and the second yes. The
    // count never reaches -1, so that value lets the conversion finish.
    bool CheckCancel() override { return ++asked == cancelAt; }
};

// Ignores both arguments, so the window handle passed by the test need not belong to a real
// window.
std::unique_ptr<CKvConvProgress> makeStub(HWND, bool) { return std::make_unique<StubProgress>(); }

TEST_F(KvConvTest, CancelLeavesTheOriginal)
{
    const std::string path = home.file("cancel.kvp");
    const Bytes original = sample().file;
    writeFile(path, original);
    SetKvConvProgressFactory(makeStub);
    // Cancels at several points of the work; each must give result 10, the untouched original and
    // an empty temporary folder.
    for (int at : {1, 2, 4, 6}) {
        StubProgress::asked = 0;
        StubProgress::cancelAt = at;
        EXPECT_EQ(KvFileConvChenge(path.c_str(), 2, HWND(7), 1), 10) << at;
        EXPECT_EQ(readFile(path), original) << at;
        EXPECT_EQ(tempFiles(), 0u) << at;
    }
    StubProgress::asked = 0;
    StubProgress::cancelAt = -1;
    // The cancelled runs have left their positions here; without clearing them the order check
    // would span several runs.
    StubProgress::positions.clear();
    EXPECT_EQ(KvFileConvChenge(path.c_str(), 2, HWND(7), 1), 0);
    // The title ends with the one stored in the container header by sample().
    EXPECT_EQ(StubProgress::lastTitle, "圧縮中 - sample");
    ASSERT_FALSE(StubProgress::positions.empty());
    // Progress may repeat a position but not go back, and it has to end at 100.
    EXPECT_TRUE(std::is_sorted(StubProgress::positions.begin(), StubProgress::positions.end()));
    EXPECT_EQ(StubProgress::positions.back(), 100);
}

// Copies page 3 of five into a container of its own, coding it on the way. The note of that page
// must come along, and both blocks must be renumbered to page 1.
TEST_F(KvConvTest, OnePageExtraction)
{
    Bytes f = header(1, 5, 1, "five");
    for (uint16_t p = 1; p <= 5; ++p) {
        if (p == 3)
            append(f, annotationBlock(3, 2));
        append(f, fullColourBlock(p, makePicture(70, 40, p), "page " + std::to_string(p)));
    }
    const std::string src = home.file("five.kvp"), dst = home.file("three.kvp");
    writeFile(src, f);
    WORD level = 0;
    ASSERT_EQ(KvFileConv(dst.c_str(), src.c_str(), 2, 2, 0, 3, &level), 0);
    EXPECT_EQ(level, 2);
    const Bytes out = readFile(dst);
    EXPECT_EQ(getWord(&out[kHdrTotalPages]), 1);
    EXPECT_EQ(getWord(&out[kHdrCurrentPage]), 1);
    // The new file takes its title from the name of the page and not from the source's title
    // "five".
    EXPECT_STREQ(reinterpret_cast<const char*>(&out[kHdrTitle]), "page 3");
    EXPECT_EQ(LONG(getDword(&out[kHdrModified])), todayDate());
    const std::vector<Block> b = blocks(out);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].kind, kKindAnnotation);
    EXPECT_EQ(b[0].page, 1);
    EXPECT_EQ(b[1].page, 1);
    EXPECT_EQ(LONG(getDword(&out[b[1].offset + kImgModified])), todayDate());
    // Adds up the file as it will be once decoded: the 128-byte header, the note as it stands,
    // then head, size record and both images. It takes the decoded size of the full image because
    // kImgSize2 holds the length of the coded stream here.
    EXPECT_EQ(getDword(&out[kHdrDecodedSize]), 128 + b[0].size + 130 + getDword(&out[b[1].offset + kImgSize1]) +
                                                    getDword(&out[b[1].offset + kImgDecodedFullSize]));
    CKvFile k;
    ASSERT_EQ(k.KvOpen(dst.c_str(), CKvFile::modeRead, 1), 0);
    ASSERT_EQ(k.KvSetBlockInfo(1, 0, 0), 0);
    EXPECT_EQ(k.GetKvFileTitle(), "page 3");

    struct Bad {
        const char* name;
        std::string d, s;
        WORD direction, mode, page;
        short expected;
    } bad[] = {
        {"same file", src, src, 2, 1, 0, -2},
        {"page above total", dst, src, 2, 2, 6, -2},
        {"direction 3", dst, src, 3, 1, 0, -2},
        {"missing source", dst, home.file("none.kvp"), 2, 1, 0, -21},
    };
    for (const Bad& c : bad)
        EXPECT_EQ(KvFileConv(c.d.c_str(), c.s.c_str(), c.direction, c.mode, 0, c.page, nullptr), c.expected) << c.name;
    // Checked after the refused calls too, since one of them names the source as its own
    // destination.
    EXPECT_EQ(readFile(src), f);
}

TEST_F(KvConvTest, EntryPointHelpers)
{
    char name[MAX_PATH];
    const int n = GetTempFilePath(MAX_PATH, name, "~", "kbk");
    ASSERT_GT(n, 0);
    EXPECT_EQ(size_t(n), std::strlen(name));
    const fs::path p(name);
    EXPECT_EQ(p.parent_path(), kv::paths::tempDir());
    EXPECT_EQ(p.filename().string().substr(0, 1), "~");
    EXPECT_EQ(p.extension(), ".kbk");
    struct stat st {};
    // The call creates the file as well as naming it, and only the owner may read or write it.
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    char other[MAX_PATH];
    ASSERT_GT(GetTempFilePath(MAX_PATH, other, "~", "kbk"), 0);
    EXPECT_STRNE(name, other);
    // In a buffer of 10 the name is cut to 9 characters and the terminator, and the result is the
    // cut length.
    char cut[10];
    EXPECT_EQ(GetTempFilePath(10, cut, "~", "kbk"), 9);
    EXPECT_EQ(std::strlen(cut), 9u);

    SetKvFreeSpaceQuery([](const char*, uint64_t* f) {
        *f = 5000;
        return true;
    });
    // The free space must exceed the size asked for: of 5000 bytes free, 4999 fit but 5000 do not.
    EXPECT_EQ(CheckDiskSize("/x", 4999), TRUE);
    EXPECT_EQ(CheckDiskSize("/x", 5000), FALSE);
    // Taken as a signed 32-bit number this size is negative and would pass as smaller than 5000;
    // the answer has to be no.
    EXPECT_EQ(CheckDiskSize("/x", LONG(0x80000000u)), FALSE);

    const std::string path = home.file("lv.kvp");
    // A header without blocks will do, as the level is read from the header. Level 0 is not valid
    // in a container, so it can report a missing file or a null name.
    Bytes f = header(2, 1, 1);
    writeFile(path, f);
    EXPECT_EQ(GetKvFileVL(path.c_str()), 2);
    EXPECT_EQ(GetKvFileVL(home.file("missing").c_str()), 0);
    EXPECT_EQ(GetKvFileVL(nullptr), 0);
}

// The hook reports unlimited space, so the check made beforehand passes and the failure comes from
// a real write.
TEST_F(KvConvTest, ConversionThatCannotBeWrittenKeepsTheFile)
{
    // The disk fills up while the decoded copy is written (the file-size limit lets the coded
    // container be written whole but not its larger decoded form): the container is left as it
    // was, with no half-written copy beside it. Writing the copy anywhere but a separate
    // temporary file would truncate the original first.
    SetKvFreeSpaceQuery([](const char*, uint64_t* b) {
        *b = ~0ull;
        return true;
    });
    const std::string path = home.file("big.kvp");
    Bytes f = header(1, 1, 1);
    append(f, fullColourBlock(1, makePicture(150, 100, 2)));
    writeFile(path, f);
    ASSERT_EQ(KvFileConvChenge(path.c_str(), 2, 0, 0), 0);
    const Bytes coded = readFile(path);
    // The limit has to lie between the two sizes. The pixels alone take 452 x 100 = 45200 bytes;
    // if coding saved less than 4096 bytes the decoded copy might fit and nothing would fail.
    ASSERT_LT(coded.size() + 4096, f.size());
    {
        // The inner scope lifts the limit before the files are examined and before the second
        // conversion, which would otherwise run into it as well.
        FileSizeLimit full(coded.size() + 4096);
        ASSERT_TRUE(full.active());
        EXPECT_EQ(KvFileConvChenge(path.c_str(), 1, 0, 0), -25);
    }
    EXPECT_EQ(readFile(path), coded);
    EXPECT_EQ(tempFiles(), 0u);
    // Once there is room the same conversion goes through.
    EXPECT_EQ(KvFileConvChenge(path.c_str(), 1, 0, 0), 0);
    EXPECT_EQ(GetKvFileVL(path.c_str()), 1);
}

TEST_F(KvConvTest, FailedReplacementKeepsBothFiles)
{
    // The container sits on a file system with no room for its decoded copy beside it; the copy
    // is made in the private temporary folder on another one, so putting it in place must copy.
    SetKvFreeSpaceQuery([](const char*, uint64_t* b) {
        *b = ~0ull;
        return true;
    });
    const std::string made = home.file("made.kvp");
    Bytes f = header(1, 1, 1);
    append(f, fullColourBlock(1, makePicture(150, 100, 2)));
    writeFile(made, f);
    ASSERT_EQ(KvFileConvChenge(made.c_str(), 2, 0, 0), 0);
    const Bytes coded = readFile(made);
    ASSERT_LT(coded.size() + 4096, 48u * 1024);
    // Of the 49152 bytes, the coded file and some slack must fit, but not the coded file together
    // with its decoded form.
    ASSERT_GT(coded.size() + f.size(), 48u * 1024);

    const fs::path small = home.path / "small";
    fs::create_directories(small);
    // Mounting needs privileges an ordinary user lacks, so the test is skipped there. Nothing is
    // mounted at that point and nothing has to be undone.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=48k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // Runs on every way out of the test body, also after a failed ASSERT, and before the fixture's
    // scratch folder goes. MNT_DETACH detaches the mount even if something still uses it.
    struct Unmount {
        fs::path p;
        ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
    } unmount{small};
    const std::string path = (small / "big.kvp").string();
    writeFile(path, coded);
    // The code is the same as for a failed write of the copy, but here the copy is complete and
    // only putting it in place fails, which is why it stays in the temporary folder.
    EXPECT_EQ(KvFileConvChenge(path.c_str(), 1, 0, 0), -25);
    EXPECT_EQ(readFile(path), coded);
    EXPECT_EQ(tempFiles(), 1u); // the converted copy is kept for recovery
}

} // namespace

}  // namespace kvconv_test
