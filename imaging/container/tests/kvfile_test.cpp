/*
 * Checks how a container is opened, indexed and accessed, using files put together byte by byte so
 * that each damaged one can have a chosen defect. The usual path is KvOpen, which accepts even a
 * damaged file, then KvSetBlockInfo, which checks the header and walks the block chain, and then
 * the accessors, which answer from the index built by that walk. Further tests cover seeking,
 * reading and chunked writing, the mapping of system errors to result codes, and the rotation
 * byte. Most are tables of cases whose name is printed when an expectation fails.
 */
#include "imaging/container/kvfile.h"
#include "imaging/container/kvformat.h"
#include "imaging/container/tests/kvtestutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace kvfile_test {

using namespace kvtest;
using namespace kv::kvp;

namespace {

// Page counts are checked before the level. The total must be 1 to 999 and the current page 1 to
// the total, else -11; a level other than 1 or 2 gives -12. Level 3 with no pages is wrong in both
// ways and gives -11.
TEST(KvHeader, ValidationOrder)
{
    struct Case {
        const char* name;
        uint16_t level, total, current;
        short expected;
    } cases[] = {
        {"plain one page", 1, 1, 1, 0},
        {"converted 999 pages", 2, 999, 999, 0},
        {"1000 pages", 1, 1000, 1, -11},
        {"no pages", 1, 0, 0, -11},
        {"current page 0", 1, 5, 0, -11},
        {"current above total", 1, 5, 6, -11},
        {"level 3", 3, 5, 1, -12},
        {"level 0", 0, 5, 1, -12},
        {"page counts before level", 3, 0, 1, -11},
    };
    for (const Case& c : cases) {
        const Bytes h = header(c.level, c.total, c.current);
        // Set to 0, which no accepted header contains, so the comparisons below show that the call
        // filled them in.
        WORD level = 0, total = 0, current = 0;
        EXPECT_EQ(CKvFile::CheckKvSupMem(h.data(), &level, &total, &current), c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(level, c.level) << c.name;
            EXPECT_EQ(total, c.total) << c.name;
            EXPECT_EQ(current, c.current) << c.name;
        }
    }
    EXPECT_EQ(CKvFile::CheckKvSupMem(nullptr, nullptr, nullptr, nullptr), -2);
}

// The counts default to 0 because a refused file needs only its code; BlockWalk compares them just
// for the files it expects to be accepted.
struct WalkCase {
    const char* name;
    Bytes file;
    short expected;
    WORD blocks = 0, images = 0, notes = 0, deleted = 0;
};

// Every case is a complete file. Those expected to pass also give the number of indexed blocks,
// images, notes and deleted blocks.
std::vector<WalkCase> walkCases()
{
    std::vector<WalkCase> v;
    const Picture pic = makePicture(8, 8);
    v.push_back({"header only", header(1, 1, 1), 0, 0, 0, 0, 0});
    {
        // A page may have an image and a note, so two pages give three blocks here.
        Bytes f = header(1, 2, 1);
        append(f, annotationBlock(1, 2));
        append(f, fullColourBlock(1, pic));
        append(f, fullColourBlock(2, pic));
        v.push_back({"two pages, one with notes", f, 0, 3, 2, 1, 0});
    }
    {
        // The rules for live blocks do not hold for deleted ones: page 7 of 1 passes, and so does
        // an image block of 20 bytes. They are counted separately and do not enter the index.
        Bytes f = header(1, 1, 1);
        append(f, rawBlock(kStatusDeleted, 20, 7, kKindImage)); // page above the total
        append(f, rawBlock(kStatusDeleted, 130, 1, kKindImage)); // page that also has a live block
        append(f, fullColourBlock(1, pic));
        v.push_back({"deleted blocks skipped", f, 0, 1, 1, 0, 2});
    }
    {
        Bytes f = header(1, 1, 1);
        append(f, fullColourBlock(1, pic));
        // A block of kind 9 is stepped over by its size; it is neither an error nor part of the
        // block count.
        append(f, rawBlock(0, 30, 1, 9));
        v.push_back({"unknown kind walked over", f, 0, 1, 1, 0, 0});
    }
    {
        Bytes f = header(1, 1, 1);
        append(f, fullColourBlock(1, pic));
        Bytes tail(8, 0x55); // too short for a block head: not read
        append(f, tail);
        v.push_back({"8-byte tail ignored", f, 0, 1, 1, 0, 0});
    }
    {
        Bytes f = header(1, 1, 1);
        append(f, fullColourBlock(1, pic));
        // One byte more than the case before and the tail is read as a head. Its status 0x55 is
        // neither live nor deleted, and its size would lead far past the end of the file.
        Bytes tail(9, 0x55);
        append(f, tail);
        v.push_back({"9-byte tail is a block head", f, -13});
    }
    {
        Bytes f = header(1, 1, 1);
        Bytes b = fullColourBlock(1, pic);
        // The stored size is one more than the bytes present, the smallest overrun there can be.
        putDword(&b[kBlkSize], uint32_t(b.size() + 1));
        append(f, b);
        v.push_back({"last block runs past the end", f, -13});
    }
    // Writes a single head with the given values and 200 zero bytes after it, so that sizes of 100
    // or 130 stay inside the file and the refusal comes from the value under test and not from a
    // short file.
    auto oneBad = [&](const char* name, uint8_t status, uint32_t size, uint16_t page) {
        Bytes f = header(1, 1, 1);
        append(f, blockHead(status, size, page, kKindImage));
        f.resize(f.size() + 200, 0);
        v.push_back({name, f, -13});
    };
    oneBad("status neither live nor deleted", 0x01, 100, 1);
    // The size is the step to the next block; accepting 0 would keep the walk at the same offset
    // for good.
    oneBad("block size 0", 0, 0, 1);
    oneBad("page 0", 0, 100, 1 - 1);
    // 130 bytes are enough for an image head, which leaves the page number as the only thing
    // wrong.
    oneBad("live page above total", 0, 130, 2);
    // The common head alone takes 8 bytes. The next case, with 60, has room for that but not for
    // the longer image head.
    oneBad("block smaller than its head", 0, 5, 1);
    oneBad("image block smaller than its image head", 0, 60, 1);
    {
        // A page can have at most two live blocks; the third breaks the chain rule even though
        // each block is well formed.
        Bytes f = header(1, 1, 1);
        append(f, annotationBlock(1, 1));
        append(f, annotationBlock(1, 1));
        append(f, fullColourBlock(1, pic));
        v.push_back({"three live blocks for one page", f, -13});
    }
    {
        // The index checks the header again, so a wrong level is reported as -12 before the blocks
        // matter.
        Bytes f = header(3, 1, 1);
        append(f, fullColourBlock(1, pic));
        v.push_back({"level 3", f, -12});
    }
    v.push_back({"shorter than the header", Bytes(100, 1), -11});
    return v;
}

TEST(KvIndex, BlockWalk)
{
    ScratchDir dir;
    for (const WalkCase& c : walkCases()) {
        const std::string path = dir.file("walk.kvp");
        writeFile(path, c.file);
        CKvFile f;
        // Opening must succeed for the damaged files as well; the structure is judged by the next
        // call.
        ASSERT_EQ(f.KvOpen(path.c_str(), CKvFile::modeRead, 1), 0) << c.name;
        EXPECT_EQ(f.KvSetBlockInfo(1, 0, 0), c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(f.GetKvBlockTotalCount(), c.blocks) << c.name;
            EXPECT_EQ(f.GetKvBlockTypeCount(kKindImage), c.images) << c.name;
            // Type 7 is answered with the same count as kKindImage, and the deleted status can be
            // passed as a type to count deleted blocks.
            EXPECT_EQ(f.GetKvBlockTypeCount(7), c.images) << c.name;
            EXPECT_EQ(f.GetKvBlockTypeCount(kKindAnnotation), c.notes) << c.name;
            EXPECT_EQ(f.GetKvBlockTypeCount(kStatusDeleted), c.deleted) << c.name;
        }
        f.KvClose(0);
    }
}

// Accessors with one argument take a position in file order, counted from 0; those with two take a
// kind and a page. The file order is page 1, the note of page 2, page 2, page 3.
TEST(KvIndex, EntriesAndAccessors)
{
    ScratchDir dir;
    const std::string path = dir.file("three.kvp");
    Bytes f = header(1, 3, 1, "doc");
    const Bytes note = annotationBlock(2, 3);
    const Bytes p1 = bilevelBlock(1), p2 = paletteBlock(2, 40, 30, "second"), p3 = fullColourBlock(3, makePicture(20, 10));
    append(f, p1);
    append(f, note);
    append(f, p2);
    append(f, p3);
    writeFile(path, f);

    CKvFile all;
    ASSERT_EQ(all.KvOpen(path.c_str(), CKvFile::modeRead, 1), 0);
    ASSERT_EQ(all.KvSetBlockInfo(1, 0, 0), 0);
    EXPECT_EQ(all.GetKvFileTitle(), "doc");
    ASSERT_EQ(all.GetKvBlockTotalCount(), 4);
    // Position 1 is the note, which starts right after the 128-byte header and the block of page
    // 1.
    EXPECT_EQ(all.GetKvBlockOffSet(WORD(1)), 128 + p1.size());
    EXPECT_EQ(all.GetKvBlockType(WORD(1)), kKindAnnotation);
    EXPECT_EQ(all.GetKvBlockOffSet(kKindImage, 3), 128 + p1.size() + note.size() + p2.size());
    EXPECT_EQ(all.GetKvBlockSize(kKindAnnotation, 2), note.size());
    EXPECT_EQ(all.GetKvOrgBlockSize(kKindAnnotation, 2), note.size());
    // A position outside the index gives 0, which cannot be a real offset because the file header
    // lies there.
    EXPECT_EQ(all.GetKvBlockOffSet(WORD(9)), 0u);
    // Convertible pages are the 256-colour and full-colour ones.
    EXPECT_EQ(all.IsKvConvBlock(kKindImage, 1), 0);
    EXPECT_EQ(all.IsKvConvBlock(kKindImage, 2), 1);
    EXPECT_EQ(all.IsKvConvBlock(kKindImage, 3), 1);
    EXPECT_EQ(all.IsKvConvBlock(kKindAnnotation, 2), 0);
    EXPECT_EQ(all.GetKvConvBlockCount(), 2);
    EXPECT_EQ(all.GetKvImgBlockColor(2), kColour256);
    EXPECT_EQ(all.GetKvBlockVL(kKindAnnotation, 2), 1);
    EXPECT_EQ(all.GetKvBlockVL(kKindImage, 3), 1);
    // For a file that is already plain, the size at level 1 is its present size.
    EXPECT_EQ(all.GetKvFileConvSize(1), f.size());
    // Closing with the index kept leaves the accessors answering.
    EXPECT_EQ(all.KvClose(1), 0);
    EXPECT_EQ(all.GetKvBlockTotalCount(), 4);

    CKvFile one;
    ASSERT_EQ(one.KvOpen(path.c_str(), CKvFile::modeRead, 1), 0);
    // One-page mode needs a page from 1 to the total, here 3. The refused calls leave the object
    // open, so the third can still build the index.
    EXPECT_EQ(one.KvSetBlockInfo(2, 0, 0), -2);
    EXPECT_EQ(one.KvSetBlockInfo(2, 0, 4), -2);
    ASSERT_EQ(one.KvSetBlockInfo(3, 0, 2), 0); // both bits: one-page mode
    // Only the note and the image of page 2 are indexed. Page 3 could be converted too, but this
    // index does not know it and answers 0.
    EXPECT_EQ(one.GetKvBlockTotalCount(), 2);
    EXPECT_EQ(one.IsKvConvBlock(kKindImage, 2), 1);
    EXPECT_EQ(one.IsKvConvBlock(kKindImage, 1), 0);
    EXPECT_EQ(one.IsKvConvBlock(kKindImage, 3), 0);
}

// With a single page the title is the name of that page; with more, it is the one in the header.
// Page 1 has the same name in both files, so only the page count decides.
TEST(KvIndex, OnePageFileTitleIsThePageName)
{
    ScratchDir dir;
    struct Case {
        uint16_t pages;
        const char* title;
    } cases[] = {{1, "first page"}, {2, "header title"}};
    for (const Case& c : cases) {
        Bytes f = header(1, c.pages, 1, "header title");
        for (uint16_t p = 1; p <= c.pages; ++p)
            append(f, fullColourBlock(p, makePicture(4, 4), p == 1 ? "first page" : "other"));
        const std::string path = dir.file("t.kvp");
        writeFile(path, f);
        CKvFile k;
        ASSERT_EQ(k.KvOpen(path.c_str(), CKvFile::modeRead, 1), 0);
        ASSERT_EQ(k.KvSetBlockInfo(1, 0, 0), 0);
        EXPECT_EQ(k.GetKvFileTitle(), c.title) << c.pages;
    }
}

TEST(KvFileIo, ShortFilesAndPositions)
{
    ScratchDir dir;
    const std::string shortPath = dir.file("short.kvp");
    writeFile(shortPath, Bytes(100, 7));
    CKvFile f;
    EXPECT_EQ(f.KvOpen(shortPath.c_str(), CKvFile::modeRead, 1), 0);
    EXPECT_EQ(f.KvSetBlockInfo(1, 0, 0), -11);
    EXPECT_EQ(CKvFile::CheckKvSupFile(shortPath.c_str(), nullptr, nullptr, nullptr), -2);

    // A position past the end or before the start is refused with -2. In a file of 100 bytes, -10
    // from the end gives 90, and -101 from the end position would give -1.
    EXPECT_EQ(f.KvSeek(10, CKvFile::end), -2);
    EXPECT_EQ(f.KvSeek(-10, CKvFile::end), 0);
    EXPECT_EQ(f.GetKvFilePosition(), 90u);
    uint8_t buf[32];
    EXPECT_EQ(f.KvRead(buf, 0, nullptr), -2);
    // Only 10 bytes are left at position 90. A read of 11 is refused as a whole and the position
    // stays, so the read of 10 that follows still succeeds.
    EXPECT_EQ(f.KvRead(buf, 11, nullptr), -2);
    EXPECT_EQ(f.GetKvFilePosition(), 90u);
    EXPECT_EQ(f.KvRead(buf, 10, nullptr), 0);
    EXPECT_EQ(f.KvSeek(-101, CKvFile::current), -2);
    EXPECT_EQ(f.KvOpen(nullptr, 0, 0), -2);
    EXPECT_EQ(f.KvOpen("", 0, 0), -2);
}

// Chunk size 0 writes everything at once. With 4096, two full pieces leave 10000 - 8192 = 1808
// bytes for the last. A chunk as large as the data gives one piece and no empty one after it.
TEST(KvFileIo, WritesInChunks)
{
    // Each write of a sequenced-packet socket arrives as one message, so the pieces show.
    struct Case {
        UINT chunk;
        std::vector<ssize_t> pieces;
    } cases[] = {{0, {10000}}, {4096, {4096, 4096, 1808}}, {10000, {10000}}};
    for (const Case& c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        std::vector<uint8_t> data(10000, 0x5A);
        {
            // The inner scope destroys the object before the descriptor is closed.
            CKvFile f(sv[0]);
            EXPECT_EQ(f.KvWrite(data.data(), UINT(data.size()), c.chunk), 0);
            EXPECT_EQ(f.GetKvFilePosition(), 10000u);
        }
        close(sv[0]); // the object wrapped the descriptor without owning it
        // Larger than the whole data, so a piece that is too long is seen at its full length and
        // not cut to the buffer.
        std::vector<uint8_t> in(20000);
        for (ssize_t expected : c.pieces)
            EXPECT_EQ(recv(sv[1], in.data(), in.size(), MSG_DONTWAIT), expected) << c.chunk;
        // Nothing may be left over. The other end is closed, so the result is 0, or negative on an
        // error; MSG_DONTWAIT keeps a missing piece from blocking the test.
        EXPECT_LE(recv(sv[1], in.data(), in.size(), MSG_DONTWAIT), 0) << c.chunk;
        close(sv[1]);
    }
}

// Most causes give the same code for opening and writing. Those without a code of their own give
// -26 when opening and -27 when writing.
TEST(KvFileIo, FileErrorsMapToResultCodes)
{
    using C = CKvFile::Cause;
    using O = CKvFile::Op;
    struct Case {
        C cause;
        short open, write;
    } cases[] = {
        {C::none, 0, 0},
        {C::fileNotFound, -21, -21},
        {C::hardIO, -21, -21},
        {C::badPath, -22, -22},
        {C::tooManyOpenFiles, -23, -23},
        {C::removeCurrentDir, -23, -23},
        {C::sharingViolation, -23, -23},
        {C::lockViolation, -23, -23},
        {C::accessDenied, -24, -24},
        {C::directoryFull, -25, -25},
        {C::diskFull, -25, -25},
        {C::generic, -26, -27},
        {C::invalidFile, -26, -27},
        {C::badSeek, -26, -27},
        {C::endOfFile, -26, -27},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CKvFile::MapCause(c.cause, O::open), c.open) << int(c.cause);
        EXPECT_EQ(CKvFile::MapCause(c.cause, O::write), c.write) << int(c.cause);
    }
    // Several errno values share a cause: a used-up quota counts as a full disk, and a read-only
    // file system as denied access.
    struct Errno {
        int err;
        C cause;
    } errs[] = {{ENOENT, C::fileNotFound}, {ENOTDIR, C::badPath},     {EMFILE, C::tooManyOpenFiles},
                {EACCES, C::accessDenied}, {EROFS, C::accessDenied},  {ENOSPC, C::diskFull},
                {EDQUOT, C::diskFull},     {EWOULDBLOCK, C::lockViolation}, {EOVERFLOW, C::generic}};
    for (const Errno& e : errs)
        EXPECT_EQ(CKvFile::CauseOfErrno(e.err), e.cause) << e.err;

    // The same codes from real file calls.
    ScratchDir dir;
    CKvFile f;
    EXPECT_EQ(f.KvOpen(dir.file("missing.kvp").c_str(), CKvFile::modeRead, 0), -21);
    const std::string plain = dir.file("plain");
    writeFile(plain, Bytes(4, 0));
    // A path that goes on below a regular file fails with ENOTDIR, which is the bad-path cause and
    // not a missing file.
    EXPECT_EQ(f.KvOpen((plain + "/under").c_str(), CKvFile::modeRead, 0), -22);
    // Every write to this Linux device fails with ENOSPC, which tests the disk-full code without
    // filling a disk. Where the device is not available the step is left out.
    if (access("/dev/full", W_OK) == 0) {
        ASSERT_EQ(f.KvOpen("/dev/full", CKvFile::modeWrite, 0), 0);
        uint8_t b[16] = {};
        EXPECT_EQ(f.KvWrite(b, sizeof b, 0), -25);
    }
}

// Both objects live in one process, so the lock has to tell two opens of the same process apart,
// which POSIX record locks do not do. Closing the first must release it at once.
TEST(KvFileIo, ExclusiveOpenIsASharingFailure)
{
    ScratchDir dir;
    const std::string path = dir.file("locked.kvp");
    writeFile(path, header(1, 1, 1));
    CKvFile a, b;
    ASSERT_EQ(a.KvOpen(path.c_str(), CKvFile::modeReadWrite | CKvFile::shareExclusive, 0), 0);
    EXPECT_EQ(b.KvOpen(path.c_str(), CKvFile::modeRead | CKvFile::shareDenyWrite, 0), -23);
    a.KvClose(0);
    EXPECT_EQ(b.KvOpen(path.c_str(), CKvFile::modeRead | CKvFile::shareDenyWrite, 0), 0);
}

// Converts each code to degrees and back, so the two functions must be inverses of each other for
// the four quarter turns.
TEST(KvFormat, RotationByteCountsClockwiseQuarterTurns)
{
    struct Case {
        BYTE code;
        int degrees;
    } cases[] = {{kRotationUpright, 0}, {kRotation90, 90}, {kRotation180, 180}, {kRotation270, 270}};
    for (const Case& c : cases) {
        EXPECT_EQ(rotationToClockwiseDegrees(c.code), c.degrees);
        EXPECT_EQ(clockwiseDegreesToRotation(c.degrees), c.code);
    }
    EXPECT_EQ(kRotation90, 1); // a right turn adds 1, as the filing rotation and the page object read it
    // Angles outside 0 to 270 are brought into one full turn first: -90 + 360 = 270 and 450 - 360
    // = 90.
    EXPECT_EQ(clockwiseDegreesToRotation(-90), kRotation270);
    EXPECT_EQ(clockwiseDegreesToRotation(450), kRotation90);
}

} // namespace

}  // namespace kvfile_test
