// Saving pages through the file I/O object: the route table of SaveFile (KVP targets from KVP and
// bitmap pages, page 0 and page by page), TIFF kinds through the annotation library, other kinds
// through the imaging control, and what CloseFile keeps or puts back. Results are checked with
// the container reader, libtiff's tools and ImageMagick's identify.

#include "imaging/container/ifio/tests/ifiofixtures.h"
#include "imaging/container/ifio/tests/ifiotest.h"
#include "imaging/container/kvfile.h"
#include "imaging/container/tests/filesizelimit.h"
#include "platform/base/testing/process.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>

namespace ifio_save_test {

using namespace ifiotest;

namespace {

// Called for its effect before any test starts; nothing uses the pointer afterwards.
[[maybe_unused]] HomeEnvironment* const g_home = HomeEnvironment::install();

// Today in the four bytes a container stores: year low byte, year high byte, month, day. 17 May
// 2024 gives E8 07 05 11 in hex, 2024 being 0x07E8.
std::vector<uint8_t> todayDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const int year = t.tm_year + 1900;
    // tm_mon counts from 0, so January needs the + 1; tm_mday already counts from 1.
    return {uint8_t(year), uint8_t(year >> 8), uint8_t(t.tm_mon + 1), uint8_t(t.tm_mday)};
}

// The codes stand in the order of the calls, so comparing the whole vector with the expected one
// also checks how many saves were made.
struct Saved {
    std::vector<DWORD> errors; // one per SaveFile, 0 for success
};

// Sources are made once and only read afterwards; each test writes targets of its own names into
// the same folder, which noBackupIn then searches.
class SaveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(runRegsvr(false), 0);
        s_dir = HomeEnvironment::home() / "save";
        fs::create_directories(s_dir);
        ASSERT_TRUE(writePicture(s_dir / "mono.bmp", bilevelDib(64, 48)));
        ASSERT_TRUE(writePicture(s_dir / "mono2.bmp", bilevelDib(72, 40)));
        ASSERT_TRUE(writePicture(s_dir / "colour.bmp", colourDib(40, 30)));
        ASSERT_TRUE(writePicture(s_dir / "colour2.bmp", colourDib(44, 20)));
        // The two sides of the 16-bit limit on row bytes: 21844 pixels take 65532 bytes, already a
        // multiple of 4, while 21845 take 65535, which padding lifts to 65536, one more than 16
        // bits hold.
        ASSERT_TRUE(writePicture(s_dir / "widest.bmp", colourDib(21844, 64)));
        ASSERT_TRUE(writePicture(s_dir / "too-wide.bmp", colourDib(21845, 64)));
        // The containers are built from the bitmaps above, so they come after them. Their middle
        // page has another size than its neighbours.
        ASSERT_TRUE(makeKvp(s_dir / "mono3.kvp", {s_dir / "mono.bmp", s_dir / "mono2.bmp", s_dir / "mono.bmp"}));
        ASSERT_TRUE(makeKvp(s_dir / "colour3.kvp", {s_dir / "colour.bmp", s_dir / "colour2.bmp", s_dir / "colour.bmp"},
                            true));
    }

    static fs::path src(const char* name) { return s_dir / name; }

    // Page `pageNo` of a source, as the viewer holds it after reading.
    static IImagePage* readFrom(const fs::path& path, UINT pageNo)
    {
        Ref<IImageFileIO> io(create<IImageFileIO>(IID_IImageFileIO));
        DWORD err = 0;
        // A raw pointer, because the reference passes to the caller, who must call Release. It
        // stays null when the read fails, so callers check it.
        IImagePage* page = nullptr;
        int kind = 0;
        EXPECT_EQ(io->OpenFile(path.c_str(), TRUE, &err), S_OK) << path;
        EXPECT_EQ(io->ReadPage(pageNo, &page, &kind, &err), S_OK) << path << " page " << pageNo << " err " << err;
        // The page outlives both the open source and the file object; whatever is done to it later
        // works without them.
        io->CloseFile();
        return page;
    }

    // Saves the pages with the page numbers into target as `kind`, one object, then CloseFile.
    static Saved save(const fs::path& target, const std::vector<IImagePage*>& pages, const std::vector<UINT>& pageNos,
                      int kind, int saveOption = 0)
    {
        Saved saved;
        Ref<IImageFileIO> io(create<IImageFileIO>(IID_IImageFileIO));
        DWORD err = 0;
        // FALSE opens for writing. From here on an earlier file of that name is at stake, and
        // CloseFile decides whether it comes back.
        EXPECT_EQ(io->OpenFile(target.c_str(), FALSE, &err), S_OK) << target;
        io->SetSaveOption(saveOption);
        // A failed save does not end the loop: the later pages are still offered, which the tests
        // of mixed results depend on. pageNos must be at least as long as pages.
        for (size_t i = 0; i < pages.size(); ++i) {
            // Cleared for each call, so that a code left by the page before can't be taken for
            // this one's.
            err = 0;
            const HRESULT hr = io->SaveFile(pages[i], pageNos[i], 0, kind, &err);
            EXPECT_EQ(hr == S_OK, err == 0) << target << ": a failure reports its code";
            saved.errors.push_back(hr == S_OK ? 0 : err);
        }
        // Closing succeeds even when saves failed; the failures are reported by SaveFile alone.
        EXPECT_EQ(io->CloseFile(), S_OK);
        return saved;
    }

    // True when no file with one of the three prefixes of temporary names is left. Subfolders are
    // not searched, so a target in one needs its own call.
    static bool noBackupIn(const fs::path& folder)
    {
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("~bk", 0) == 0 || name.rfind("~tp", 0) == 0 || name.rfind("mwm", 0) == 0)
                return false;
        }
        return true;
    }

    static inline fs::path s_dir;
};

// What a container holds, read straight from its header and blocks. A level of 0 means it could
// not be read. imagePages, turns and modified grow together, one entry per image block, so the
// same index means the same block.
struct KvpFacts {
    WORD level = 0;
    WORD total = 0;
    std::vector<WORD> imagePages;   // page numbers of the image blocks in file order
    std::vector<BYTE> turns;        // rotation bytes, by page
    std::vector<std::vector<uint8_t>> modified; // image head modification dates, by page
    std::vector<uint8_t> headerModified;
    int annotationBlocks = 0;
    DWORD decodedSize = 0;     // the header's
    DWORD blocksDecoded = 0;   // 128 + the decoded sizes of the live blocks
};

// Goes through the container reader and not the file I/O object, so that the writer's output is
// judged by other code than the object under test.
KvpFacts readKvp(const fs::path& path)
{
    KvpFacts f;
    CKvFile kv;
    if (kv.KvOpen(path.c_str(), CKvFile::modeRead | CKvFile::shareDenyWrite, 1) != 0)
        return f;
    WORD current = 0;
    // KvSetBlockInfo has to succeed before the block getters below are used. On failure a new
    // KvpFacts is returned, because CheckKvSupMem may already have filled in f.level and f.total.
    if (CKvFile::CheckKvSupMem(kv.GetKvHeader(), &f.level, &f.total, &current) != 0 || kv.KvSetBlockInfo(1, 0, 0) < 0)
        return KvpFacts{};
    // Bytes 12 to 15 of the header are the modification date, in the layout of todayDate.
    f.headerModified.assign(kv.GetKvHeader() + 12, kv.GetKvHeader() + 16);
    std::memcpy(&f.decodedSize, kv.GetKvHeader() + 124, 4);
    f.blocksDecoded = 128;
    // Image blocks (type 1) count with their size before compression, other blocks with the size
    // they have in the file; the 128 is the header itself.
    for (WORD i = 0; i < kv.GetKvBlockTotalCount(); ++i)
        f.blocksDecoded += kv.GetKvBlockType(i) == 1 ? kv.GetKvOrgBlockSize(i) : kv.GetKvBlockSize(i);
    for (WORD i = 0; i < kv.GetKvBlockTotalCount(); ++i) {
        if (kv.GetKvBlockType(i) == 2)
            ++f.annotationBlocks;
        if (kv.GetKvBlockType(i) != 1)
            continue;
        const WORD page = kv.GetKvBlockPage(i);
        f.imagePages.push_back(page);
        // The rotation is asked for by page number, whereas the other getters here take the block
        // index.
        f.turns.push_back(kv.GetKvImgBlockTurn(page));
        uint8_t date[4] = {};
        UINT got = 0;
        // The date lies 96 bytes into the image block. If nothing can be read the four zeros stay,
        // and no date of today matches them.
        kv.KvSeekRead(LONG(kv.GetKvBlockOffSet(i) + 96), CKvFile::begin, date, 4, &got);
        f.modified.emplace_back(date, date + 4);
    }
    return f;
}

// Runs each combination of source, target kind and page number through SaveFile, then reads the
// result block by block and once more through the file I/O object.
TEST_F(SaveTest, KvpRouteTable)
{
    struct Case {
        const char* name;
        const char* source;
        // Goes in step with saveAs: sourcePages[i] is saved under saveAs[i]. Number 0 makes a new
        // container of that one page, numbers from 1 build a container page by page.
        std::vector<UINT> sourcePages;
        std::vector<UINT> saveAs; // page numbers given to SaveFile
        int kind;
        DWORD rotation;           // turned before saving
        bool processed;           // the viewer changed the pixels: the work container is rewritten
        std::vector<DWORD> errors;
        // 0 marks a row whose save must fail and leave no file behind; total is then not looked
        // at.
        WORD level;
        WORD total;
    } cases[] = {
        {"bitmap page as a new level-1 container", "mono.bmp", {1}, {0}, 18, 90, false, {0}, 1, 1},
        {"colour bitmap page as a new level-2 container", "colour.bmp", {1}, {0}, 19, 180, false, {0}, 2, 1},
        {"a 1-bit page is no level-2 page", "mono.bmp", {1}, {0}, 19, 0, false, {IFIO_ERR_DEPTH}, 0, 0},
        {"bitmap pages are not appended", "mono.bmp", {1}, {1}, 18, 0, false, {IFIO_ERR_ARGUMENT}, 0, 0},
        {"level-1 page converted to level 1", "mono3.kvp", {2}, {0}, 18, 270, false, {0}, 1, 1},
        {"level-2 page converted to level 2", "colour3.kvp", {2}, {0}, 19, 90, false, {0}, 2, 1},
        {"level-2 page decoded to level 1", "colour3.kvp", {1}, {0}, 18, 0, false, {0}, 1, 1},
        {"level-1 pages appended 1 to 3", "mono3.kvp", {1, 2, 3}, {1, 2, 3}, 18, 90, false, {0, 0, 0}, 1, 3},
        {"level-2 pages appended 1 to 3", "colour3.kvp", {1, 2, 3}, {1, 2, 3}, 19, 180, false, {0, 0, 0}, 2, 3},
        {"a level-2 page is not appended to level 1", "colour3.kvp", {1}, {1}, 18, 0, false, {IFIO_ERR_ARGUMENT}, 0, 0},
        {"processed level-1 page converted to level 1", "mono3.kvp", {2}, {0}, 18, 90, true, {0}, 1, 1},
        {"processed level-2 pages appended 1 to 3", "colour3.kvp", {1, 2, 3}, {1, 2, 3}, 19, 0, true, {0, 0, 0}, 2, 3},
        {"page number above the page count", "mono3.kvp", {1}, {4}, 18, 0, false, {IFIO_ERR_ARGUMENT}, 0, 0},
        // Row bytes (padded to 4) are kept in 16 bits: 21,844 colour pixels are the widest page, and a wider one
        // is a page the kind cannot hold (the callers' message says so), not a general failure.
        {"the widest colour page", "widest.bmp", {1}, {0}, 18, 0, false, {0}, 1, 1},
        {"a wider colour page at level 1", "too-wide.bmp", {1}, {0}, 18, 0, false, {IFIO_ERR_DEPTH}, 0, 0},
        {"a wider colour page at level 2", "too-wide.bmp", {1}, {0}, 19, 0, false, {IFIO_ERR_DEPTH}, 0, 0},
    };
    const std::vector<uint8_t> today = todayDate();
    int row = 0;
    for (const Case& c : cases) {
        // Numbered by row, so no case finds the target of another and has an earlier file to put
        // back.
        const fs::path target = s_dir / ("route" + std::to_string(row++) + ".kvp");
        std::vector<IImagePage*> pages;
        for (UINT p : c.sourcePages) {
            pages.push_back(readFrom(src(c.source), p));
            ASSERT_NE(pages.back(), nullptr) << c.name;
            DWORD detail = 0;
            // The page is turned in memory before the save, and the target must record that turn.
            if (c.rotation)
                pages.back()->Rotate(c.rotation, &detail);
            if (c.processed)
                pages.back()->SetProcessed(1, &detail);
        }
        // All pages of the row go through one object, so the page numbers 1, 2, 3 build up a
        // single container.
        const Saved saved = save(target, pages, c.saveAs, c.kind);
        for (IImagePage* p : pages)
            p->Release();
        EXPECT_EQ(saved.errors, c.errors) << c.name;
        EXPECT_TRUE(noBackupIn(s_dir)) << c.name;
        if (c.level == 0) {
            EXPECT_FALSE(fs::exists(target)) << c.name << ": a failed save leaves no file";
            continue;
        }
        const KvpFacts f = readKvp(target);
        EXPECT_EQ(f.level, c.level) << c.name;
        EXPECT_EQ(f.total, c.total) << c.name;
        // ASSERT, since the loop below indexes by page up to c.total.
        ASSERT_EQ(f.imagePages.size(), size_t(c.total)) << c.name;
        // The byte counts quarter turns the other way round from Rotate, (360 - rotation) / 90: 90
        // degrees give 3, 180 give 2 and 270 give 1.
        const BYTE turn = c.rotation == 90 ? 3 : c.rotation == 180 ? 2 : c.rotation == 270 ? 1 : 0;
        for (WORD i = 0; i < c.total; ++i) {
            EXPECT_EQ(f.imagePages[i], i + 1) << c.name << ": block page number";
            EXPECT_EQ(f.turns[i], turn) << c.name << ": rotation byte of page " << i + 1;
            // Dates are checked for pages saved under a number; for a page saved as 0 the table
            // makes no claim about them.
            if (c.saveAs[0] != 0) {
                EXPECT_EQ(f.modified[i], today) << c.name << ": modification date of page " << i + 1;
            }
        }
        // Level 2 blocks are compressed, so the header's total has to agree with the sizes before
        // compression and not with the file's length.
        if (c.level == 2) {
            EXPECT_EQ(f.decodedSize, f.blocksDecoded) << c.name << ": decoded size in the header";
        }
        if (c.saveAs[0] != 0 && c.level == 1) {
            EXPECT_EQ(f.headerModified, today) << c.name << ": header modification date";
        }
        // The server reads what it wrote.
        for (UINT p = 1; p <= c.total; ++p) {
            IImagePage* back = readFrom(target, p);
            ASSERT_NE(back, nullptr) << c.name;
            back->Release();
        }
    }
}

TEST_F(SaveTest, AnnotationsTravelIntoContainersAndTiffs)
{
    IImagePage* page = readFrom(src("mono.bmp"), 1);
    ASSERT_NE(page, nullptr);
    std::vector<ANNOTOBJ*> objects{makeTextObject("memo", RECT{1, 2, 30, 12}), makeLineObject({0, 0}, {20, 10})};
    for (ANNOTOBJ* o : objects) {
        DWORD index = 0, detail = 0;
        // AddObject takes the address of the pointer, here that of the loop variable, so the
        // vector still holds the old pointers afterwards.
        ASSERT_EQ(page->AddObject(&o, &index, &detail), S_OK);
    }
    objects.clear(); // the page owns them

    const fs::path kvp = s_dir / "annotated.kvp";
    EXPECT_EQ(save(kvp, {page}, {0}, 18).errors, std::vector<DWORD>{0});
    const KvpFacts f = readKvp(kvp);
    // One block for the page, however many objects it has: two went in.
    EXPECT_EQ(f.annotationBlocks, 1);
    IImagePage* back = readFrom(kvp, 1);
    ASSERT_NE(back, nullptr);
    DWORD count = 0;
    back->GetObjectCount(&count);
    EXPECT_EQ(count, 2u);
    back->Release();

    const fs::path tif = s_dir / "annotated.tif";
    // The same page is saved a second time, so a save must leave the page and its objects as they
    // were.
    EXPECT_EQ(save(tif, {page}, {0}, 8).errors, std::vector<DWORD>{0});
    std::string dump;
    ASSERT_EQ(kv::testing::runProgram({"tiffdump", tif.string()}, &dump), 0);
    // tiffdump prints this tag by its number. 32932 lies in TIFF's private range, from 32768 up,
    // and its presence shows that the objects went into the file as well as the picture.
    EXPECT_NE(dump.find("32932"), std::string::npos) << dump;
    page->Release();
    IImagePage* tiffBack = readFrom(tif, 1);
    ASSERT_NE(tiffBack, nullptr);
    tiffBack->GetObjectCount(&count);
    EXPECT_EQ(count, 2u) << "the TIFF page comes back with its objects";
    tiffBack->Release();

    // A colour page with an object into a converted (level-2) container.
    IImagePage* colour = readFrom(src("colour.bmp"), 1);
    ASSERT_NE(colour, nullptr);
    // The text is not ASCII, so it takes more bytes than it has characters.
    ANNOTOBJ* text = makeTextObject("メモ", RECT{2, 2, 20, 10});
    DWORD at = 0, why = 0;
    ASSERT_EQ(colour->AddObject(&text, &at, &why), S_OK);
    EXPECT_EQ(save(s_dir / "annotated2.kvp", {colour}, {0}, 19).errors, std::vector<DWORD>{0});
    colour->Release();
    const KvpFacts f2 = readKvp(s_dir / "annotated2.kvp");
    EXPECT_EQ(f2.level, 2);
    EXPECT_EQ(f2.annotationBlocks, 1);
    {
        // In a scope of its own so that the container is closed again before it is read back
        // below.
        CKvFile kv;
        ASSERT_EQ(kv.KvOpen((s_dir / "annotated2.kvp").c_str(), CKvFile::modeRead | CKvFile::shareDenyWrite, 1), 0);
        ASSERT_GE(kv.KvSetBlockInfo(1, 0, 0), 0);
        // Starts with the 128 bytes of the header. Blocks of, say, 4000 decoded image bytes and
        // 200 annotation bytes must then give 4328 in the header.
        DWORD blocks = 128;
        for (WORD i = 0; i < kv.GetKvBlockTotalCount(); ++i)
            blocks += kv.GetKvBlockType(i) == 2 ? kv.GetKvBlockSize(i) : kv.GetKvOrgBlockSize(i);
        DWORD decoded;
        std::memcpy(&decoded, kv.GetKvHeader() + 124, 4);
        EXPECT_EQ(decoded, blocks) << "the decoded size counts the annotation block";
    }
    IImagePage* back2 = readFrom(s_dir / "annotated2.kvp", 1);
    ASSERT_NE(back2, nullptr);
    back2->GetObjectCount(&count);
    EXPECT_EQ(count, 1u);
    back2->Release();

    // A processed container page: its work container is rewritten with its objects before the
    // conversion copies it.
    IImagePage* kvpPage = readFrom(src("mono3.kvp"), 2);
    ASSERT_NE(kvpPage, nullptr);
    ANNOTOBJ* line = makeLineObject({3, 4}, {40, 30});
    DWORD index = 0, detail = 0;
    ASSERT_EQ(kvpPage->AddObject(&line, &index, &detail), S_OK);
    kvpPage->SetProcessed(1, &detail);
    EXPECT_EQ(save(s_dir / "processed.kvp", {kvpPage}, {0}, 18).errors, std::vector<DWORD>{0});
    // Starts at 1, so the check for 0 fails if GetProcessed sets nothing. The save has to clear
    // the mark once it has rewritten the work container.
    DWORD processed = 1;
    kvpPage->GetProcessed(&processed);
    EXPECT_EQ(processed, 0u);
    kvpPage->Release();
    EXPECT_EQ(readKvp(s_dir / "processed.kvp").annotationBlocks, 1);

    // A page without objects leaves the container without a kind-2 block.
    IImagePage* plain = readFrom(src("mono.bmp"), 1);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(save(s_dir / "plain.kvp", {plain}, {0}, 18).errors, std::vector<DWORD>{0});
    EXPECT_EQ(readKvp(s_dir / "plain.kvp").annotationBlocks, 0);
    plain->Release();
}

// The kind is a wish that depends on the page's depth: the two CCITT schemes need 1-bit pages and
// JPEG needs colour, and a page that doesn't suit is still saved, uncompressed and without an
// error.
TEST_F(SaveTest, TiffKindsChooseTheirCompression)
{
    struct Case {
        const char* name;
        const char* source;
        UINT sourcePage;
        int kind;
        const char* scheme; // tiffinfo's "Compression Scheme"
    } cases[] = {
        {"1-bit as kind 6", "mono.bmp", 1, 6, "None"},
        {"1-bit as kind 7", "mono.bmp", 1, 7, "CCITT Group 3"},
        {"1-bit as kind 8", "mono.bmp", 1, 8, "CCITT Group 4"},
        {"1-bit as kind 21", "mono.bmp", 1, 21, "None"},
        {"colour as kind 7 is uncompressed", "colour.bmp", 1, 7, "None"},
        {"colour as kind 21", "colour.bmp", 1, 21, "JPEG"},
        {"container page as kind 8", "mono3.kvp", 2, 8, "CCITT Group 4"},
    };
    int row = 0;
    for (const Case& c : cases) {
        IImagePage* page = readFrom(src(c.source), c.sourcePage);
        ASSERT_NE(page, nullptr) << c.name;
        const fs::path target = s_dir / ("kind" + std::to_string(row++) + ".tif");
        EXPECT_EQ(save(target, {page}, {0}, c.kind).errors, std::vector<DWORD>{0}) << c.name;
        page->Release();
        std::string info;
        ASSERT_EQ(kv::testing::runProgram({"tiffinfo", target.string()}, &info), 0) << c.name;
        // Looked for as part of the output, since tiffinfo prints the other fields around it.
        EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.scheme), std::string::npos) << c.name << "\n" << info;
    }
}

TEST_F(SaveTest, ControlKindsWriteTheirFormat)
{
    struct Case {
        const char* name;
        const char* source;
        UINT sourcePage;
        int kind;
        const char* file;
        // Null for a refused save: then no file may exist and no tool is run.
        const char* format; // identify's %m
        DWORD err;
    } cases[] = {
        {"bitmap", "mono.bmp", 1, 1, "out1.bmp", "BMP3", 0},
        {"JPEG of a colour page", "colour.bmp", 1, 4, "out2.jpg", "JPEG", 0},
        {"PNG of a container page", "colour3.kvp", 2, 14, "out3.png", "PNG", 0},
        {"JPEG of a 1-bit page is refused", "mono.bmp", 1, 4, "out4.jpg", nullptr, IFIO_ERR_DEPTH},
        {"JPEG-in-TIFF only page by page", "mono.bmp", 1, 11, "out5.tif", nullptr, IFIO_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        IImagePage* page = readFrom(src(c.source), c.sourcePage);
        ASSERT_NE(page, nullptr) << c.name;
        const fs::path target = s_dir / c.file;
        // The braces make a vector of one element with this value, not one of that many elements.
        EXPECT_EQ(save(target, {page}, {0}, c.kind).errors, std::vector<DWORD>{c.err}) << c.name;
        page->Release();
        if (c.format == nullptr) {
            EXPECT_FALSE(fs::exists(target)) << c.name;
            continue;
        }
        std::string out;
        ASSERT_EQ(kv::testing::runProgram({"identify", "-format", "%m", target.string()}, &out), 0) << c.name;
        // %m adds no line break, so the output of a one-picture file is exactly the format's name.
        EXPECT_EQ(out, c.format) << c.name;
    }
}

TEST_F(SaveTest, PagesOfAMultiPageSourceAreWrittenOneByOne)
{
    ASSERT_TRUE(writePicture(s_dir / "m1.tif", bilevelDib(64, 48)));
    ASSERT_TRUE(writePicture(s_dir / "m2.tif", bilevelDib(72, 40)));
    // Two one-page files of different widths become one two-page file, so the order of the pages
    // can be told in the result.
    ASSERT_TRUE(tiffcp({"-c", "g4", (s_dir / "m1.tif").string(), (s_dir / "m2.tif").string(), (s_dir / "m12.tif").string()}));
    ASSERT_TRUE(writePicture(s_dir / "c1.tif", colourDib(40, 30)));
    ASSERT_TRUE(writePicture(s_dir / "c2.tif", colourDib(44, 20)));
    ASSERT_TRUE(tiffcp({(s_dir / "c1.tif").string(), (s_dir / "c2.tif").string(), (s_dir / "c12.tif").string()}));

    struct Case {
        const char* name;
        const char* source;
        int kind;
        const char* file;
        // The command line up to the file name, which is appended for each run.
        std::vector<const char*> tool;
        // For the TIFF rows a part of the output, for the DCX row all of it: "DCX 40" then "DCX
        // 44" proves format, number of pages and order together.
        std::string expected; // what the tool prints
    } cases[] = {
        {"Group 4 TIFF page by page", "m12.tif", 8, "pages.tif", {"tiffinfo"}, "CCITT Group 4"},
        {"container pages into a Group 4 TIFF", "mono3.kvp", 8, "kvp-pages.tif", {"tiffinfo"}, "CCITT Group 4"},
        {"PCX pages make a DCX", "c12.tif", 2, "pages.dcx", {"identify", "-format", "%m %w\n"}, "DCX 40\nDCX 44\n"},
    };
    for (const Case& c : cases) {
        // Two pages are read even from mono3.kvp, which has three, so its target must end up with
        // two as well.
        std::vector<IImagePage*> pages{readFrom(src(c.source), 1), readFrom(src(c.source), 2)};
        ASSERT_NE(pages[0], nullptr) << c.name;
        ASSERT_NE(pages[1], nullptr) << c.name;
        const fs::path target = s_dir / c.file;
        // The extra brackets keep the macro from splitting its argument at the comma inside the
        // braces.
        EXPECT_EQ(save(target, pages, {1, 2}, c.kind).errors, (std::vector<DWORD>{0, 0})) << c.name;
        for (IImagePage* p : pages)
            p->Release();
        std::vector<std::string> argv(c.tool.begin(), c.tool.end());
        argv.push_back(target.string());
        std::string out;
        ASSERT_EQ(kv::testing::runProgram(argv, &out), 0) << c.name;
        if (c.kind == 8) {
            size_t directories = 0;
            // tiffinfo heads each page with "TIFF Directory", so the headings count the pages; at
            // + 1 moves the search past the one just found.
            for (size_t at = out.find("TIFF Directory"); at != std::string::npos; at = out.find("TIFF Directory", at + 1))
                ++directories;
            EXPECT_EQ(directories, 2u) << c.name << "\n" << out;
            EXPECT_NE(out.find(c.expected), std::string::npos) << c.name << "\n" << out;
        } else {
            EXPECT_EQ(out, c.expected) << c.name;
        }
    }
}

TEST_F(SaveTest, ControlKindsTurnThePageAsShown)
{
    IImagePage* page = readFrom(src("mono.bmp"), 1);
    ASSERT_NE(page, nullptr);
    DWORD detail = 0;
    // Other formats have no rotation byte like a container's, so the pixels themselves must be
    // turned: 64x48 comes out as 48x64.
    page->Rotate(90, &detail);
    const fs::path target = s_dir / "turned.bmp";
    EXPECT_EQ(save(target, {page}, {0}, 1).errors, std::vector<DWORD>{0});
    page->Release();
    std::string out;
    ASSERT_EQ(kv::testing::runProgram({"identify", "-format", "%w %h", target.string()}, &out), 0);
    EXPECT_EQ(out, "48 64");

    // Opening a PDF for writing opens nothing; only reading refuses it.
    Ref<IImageFileIO> io(create<IImageFileIO>(IID_IImageFileIO));
    DWORD err = 0;
    EXPECT_EQ(io->OpenFile((s_dir / "new.pdf").c_str(), FALSE, &err), S_OK);
    EXPECT_EQ(io->CloseFile(), S_OK);
    EXPECT_FALSE(fs::exists(s_dir / "new.pdf"));
}

TEST_F(SaveTest, CloseFileKeepsGoodResultsAndPutsTheEarlierFileBack)
{
    const fs::path target = s_dir / "kept.kvp";
    // overwrite_existing lets the copy succeed when the file is left from an earlier run in the
    // same folder.
    fs::copy_file(src("mono3.kvp"), target, fs::copy_options::overwrite_existing);
    const std::vector<uint8_t> before = fileBytes(target);

    // A failed save: the earlier file is back, byte for byte, and no backup stays.
    IImagePage* mono = readFrom(src("mono.bmp"), 1);
    ASSERT_NE(mono, nullptr);
    // A 1-bit page can't go into a level-2 container, so this save fails for certain, after the
    // earlier file has been set aside.
    EXPECT_EQ(save(target, {mono}, {0}, 19).errors, std::vector<DWORD>{IFIO_ERR_DEPTH});
    EXPECT_EQ(fileBytes(target), before);
    EXPECT_TRUE(noBackupIn(s_dir));

    // A failure among pages is not undone by a later success: the earlier file comes back.
    std::vector<IImagePage*> pages{readFrom(src("mono3.kvp"), 1), readFrom(src("colour3.kvp"), 2),
                                   readFrom(src("mono3.kvp"), 3)};
    // The second page comes from a level-2 container and is refused in a level-1 one. The third
    // still reports 0, yet one failure is enough for CloseFile to discard all three.
    EXPECT_EQ(save(target, pages, {1, 2, 3}, 18).errors, (std::vector<DWORD>{0, IFIO_ERR_ARGUMENT, 0}));
    for (IImagePage* p : pages)
        p->Release();
    EXPECT_EQ(fileBytes(target), before);
    EXPECT_TRUE(noBackupIn(s_dir));

    // A good save replaces it and removes the backup.
    EXPECT_EQ(save(target, {mono}, {0}, 18).errors, std::vector<DWORD>{0});
    // Released only here because the same page served the failed save and the good one.
    mono->Release();
    EXPECT_NE(fileBytes(target), before);
    // One page where the earlier file had three: this really is the new container.
    EXPECT_EQ(readKvp(target).total, 1);
    EXPECT_TRUE(noBackupIn(s_dir));

    // Released without CloseFile after opening for writing: the earlier file is put back too.
    const std::vector<uint8_t> now = fileBytes(target);
    {
        Ref<IImageFileIO> io(create<IImageFileIO>(IID_IImageFileIO));
        DWORD err = 0;
        // The object goes out of scope right after this, so its release alone has to do what
        // CloseFile does when nothing was saved.
        ASSERT_EQ(io->OpenFile(target.c_str(), FALSE, &err), S_OK);
    }
    EXPECT_EQ(fileBytes(target), now);
    EXPECT_TRUE(noBackupIn(s_dir));
}

// A full disk while the page's objects go into the new container: the container the page writer
// made stays whole (the block is added in a copy renamed over it), SaveFile fails, and CloseFile
// puts the earlier file back. The file-size limit stands in for the full disk: room for a
// container of the page's size, none for the copy that also holds the annotation block.
TEST_F(SaveTest, FullDiskAtTheAnnotationBlockKeepsTheContainer)
{
    // A folder of its own, so the search for backups at the end sees this test's files and no
    // others.
    const fs::path mnt = s_dir / "small";
    fs::create_directories(mnt);
    const fs::path target = mnt / "page.kvp";
    // Built from the same picture as the page saved below, which makes its length the measure for
    // the limit.
    ASSERT_TRUE(makeKvp(target, {src("mono.bmp")}));
    const std::vector<uint8_t> before = fileBytes(target);

    IImagePage* page = readFrom(src("mono.bmp"), 1);
    ASSERT_NE(page, nullptr);
    ANNOTOBJ* line = makeLineObject({1, 1}, {30, 20});
    DWORD index = 0, detail = 0;
    ASSERT_EQ(page->AddObject(&line, &index, &detail), S_OK);

    Ref<IImageFileIO> io(create<IImageFileIO>(IID_IImageFileIO));
    DWORD err = 0;
    ASSERT_EQ(io->OpenFile(target.c_str(), FALSE, &err), S_OK);
    {
        // The limit is the length of a container with this page and no annotations: the page
        // itself fits exactly, the copy with the block added doesn't. It ends with the scope,
        // before the file is read and restored.
        kvtest::FileSizeLimit full(before.size());
        // Without a working limit the save would succeed and the test would prove nothing.
        ASSERT_TRUE(full.active());
        EXPECT_EQ(io->SaveFile(page, 0, 0, 18, &err), E_FAIL);
    }
    EXPECT_EQ(err, IFIO_ERR_WRITE);
    // Read before CloseFile, while the new container is still in place; afterwards the earlier
    // file is back under this name.
    const KvpFacts whole = readKvp(target);
    EXPECT_EQ(whole.total, 1) << "the new container is still whole";
    // The block never arrived, and no half-written one is left either.
    EXPECT_EQ(whole.annotationBlocks, 0);
    EXPECT_EQ(io->CloseFile(), S_OK);
    page->Release();
    EXPECT_EQ(fileBytes(target), before) << "the earlier file is back";
    EXPECT_TRUE(noBackupIn(mnt));
}

} // namespace

} // namespace ifio_save_test
