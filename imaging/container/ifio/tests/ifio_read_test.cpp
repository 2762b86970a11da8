// Opening and reading page files end to end through the file I/O object, as the image viewer
// does: OpenFile, GetPageCount, ReadPage (a page object over a work file), CloseFile.

#include "imaging/container/ifio/tests/ifiofixtures.h"
#include "imaging/container/ifio/tests/ifiotest.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <functional>

namespace ifio_read_test {

using namespace ifiotest;

namespace {

// Runs for its effect while statics are initialised, before the first suite is set up; the pointer
// itself is never read, which is why it is marked maybe_unused.
[[maybe_unused]] HomeEnvironment* const g_home = HomeEnvironment::install();

// What one page reported, copied out so that it can be checked after the page is gone. readPage
// fills it on success and leaves the defaults after a failure.
struct PageFacts {
    DWORD kind = 0;
    DWORD bits = 0;
    SIZE size{};
    DWORD objects = 0;
    std::string imageFile;
};

// The source pictures are written once for the suite and shared through s_dir, so a test that adds
// files there has to pick names no other test depends on.
class ReadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // An ASSERT that fails here returns at once, so after a failed run no picture is written.
        ASSERT_EQ(runRegsvr(false), 0);
        s_dir = HomeEnvironment::home() / "files";
        fs::create_directories(s_dir);
        ASSERT_TRUE(writePicture(s_dir / "mono.bmp", bilevelDib(64, 48)));
        ASSERT_TRUE(writePicture(s_dir / "colour.bmp", colourDib(40, 30)));
        // The second picture of each pair differs in size from the first (44x20 against 40x30,
        // 80x40 against 64x48), so a reader that returns the wrong page of a multi-page file is
        // caught by its size.
        ASSERT_TRUE(writePicture(s_dir / "colour2.bmp", colourDib(44, 20)));
        ASSERT_TRUE(writePicture(s_dir / "mono-raw.tif", bilevelDib(64, 48)));
        ASSERT_TRUE(writePicture(s_dir / "mono-raw2.tif", bilevelDib(80, 40)));
        ASSERT_TRUE(writePicture(s_dir / "colour-raw.tif", colourDib(40, 30)));
    }

    static fs::path file(const char* name) { return s_dir / name; }

    // Opens `path` for reading, reads page `pageNo` and reports what the page holds.
    static HRESULT readPage(const fs::path& path, UINT pageNo, DWORD& err, int& pages, PageFacts& facts)
    {
        Ref<IImageFileIO> io(create<IImageFileIO>(IID_IImageFileIO));
        err = 0;
        pages = 0;
        // The object is closed after a failed open too, and err keeps the code OpenFile gave.
        // Callers can't tell from the result whether opening or reading failed.
        if (HRESULT hr = io->OpenFile(path.c_str(), TRUE, &err); hr != S_OK) {
            io->CloseFile();
            return hr;
        }
        // The result is not looked at: a call that sets nothing leaves pages at 0, which no row of
        // the tables expects.
        io->GetPageCount(&pages);
        Ref<IImagePage> page;
        int kind = 0;
        const HRESULT hr = io->ReadPage(pageNo, page.out(), &kind, &err);
        // Closed before the page is asked anything: the page has to answer from its own work file,
        // without the source being open.
        io->CloseFile();
        if (hr != S_OK)
            return hr;
        facts.kind = DWORD(kind);
        page->GetBitCount(&facts.bits);
        page->GetSize(&facts.size, FALSE);
        page->GetObjectCount(&facts.objects);
        // Zero-filled and one longer than kPathChars, so a path of the full length still ends in a
        // null.
        char name[kPathChars + 1] = {};
        page->GetImageFile(name);
        // A copy, because the page is released when this function returns; the caller then checks
        // that the file under this path has gone.
        facts.imageFile = name;
        return S_OK;
    }

    static inline fs::path s_dir;
};

TEST_F(ReadTest, EveryFamilyOfSourceOpensAndReads)
{
    // Each row builds its own source at the path it is given, then names the page to read and what
    // that page must report. `pages` is the count for the whole file, `kind` the number ReadPage
    // hands back.
    struct Case {
        const char* name;
        const char* file;
        std::function<bool(const fs::path&)> make;
        UINT page;
        int pages;
        DWORD kind;
        DWORD bits;
        SIZE size;
    } cases[] = {
        {"KVP level 1", "mono.kvp", [](const fs::path& p) { return makeKvp(p, {file("mono.bmp")}); }, 1, 1, 18, 1,
         {64, 48}},
        {"KVP level 2, page 2 of 3", "colour3.kvp",
         [](const fs::path& p) { return makeKvp(p, {file("colour.bmp"), file("colour2.bmp"), file("colour.bmp")}, true); },
         2, 3, 19, 24, {44, 20}},
        {"KVP in capitals is a container", "MONO2.KVP",
         [](const fs::path& p) { return makeKvp(p, {file("mono.bmp")}); }, 1, 1, 18, 1, {64, 48}},
        {"TIFF uncompressed", "none.tif", [](const fs::path& p) { return writePicture(p, bilevelDib(64, 48)); }, 1, 1,
         6, 1, {64, 48}},
        {"TIFF Group 3", "g3.tif",
         [](const fs::path& p) { return tiffcp({"-c", "g3", file("mono-raw.tif").string(), p.string()}); }, 1, 1, 7, 1,
         {64, 48}},
        {"TIFF Group 4, page 2 of 2", "g4.tif",
         [](const fs::path& p) {
             // tiffcp puts its inputs one after the other into the output, so page 2 is the 80x40
             // picture and the count is 2.
             return tiffcp({"-c", "g4", file("mono-raw.tif").string(), file("mono-raw2.tif").string(), p.string()});
         },
         2, 2, 8, 1, {80, 40}},
        {"TIFF colour", "colour.tif",
         [](const fs::path& p) { return tiffcp({"-c", "jpeg", file("colour-raw.tif").string(), p.string()}); }, 1, 1, 21,
         24, {40, 30}},
        {"PNG", "colour.png", [](const fs::path& p) { return writePicture(p, colourDib(40, 30)); }, 1, 1, 14, 24, {40, 30}},
        {"BMP", "mono2.bmp", [](const fs::path& p) { return writePicture(p, bilevelDib(64, 48)); }, 1, 1, 1, 1, {64, 48}},
        {"JPEG", "colour.jpg", [](const fs::path& p) { return writePicture(p, colourDib(40, 30)); }, 1, 1, 4, 24, {40, 30}},
        {"PCX", "colour.pcx", [](const fs::path& p) { return writePicture(p, colourDib(40, 30)); }, 1, 1, 2, 24, {40, 30}},
        {"DCX signature", "colour.dcx", [](const fs::path& p) { return writePicture(p, colourDib(40, 30)); }, 1, 1, 3,
         24, {40, 30}},
        {"TIFF read through the control", "none.tiff", [](const fs::path& p) { return writePicture(p, bilevelDib(64, 48)); },
         1, 1, 6, 1, {64, 48}},
    };
    for (const Case& c : cases) {
        const fs::path path = file(c.file);
        // A source that can't be made ends the whole test, while a failed read further down is
        // noted and the loop goes on with the next row.
        ASSERT_TRUE(c.make(path)) << c.name << ": fixture";
        DWORD err = 0;
        int pages = 0;
        PageFacts facts;
        if (readPage(path, c.page, err, pages, facts) != S_OK) { ADD_FAILURE() << c.name << ": err " << std::hex << err; continue; }
        EXPECT_EQ(pages, c.pages) << c.name;
        EXPECT_EQ(facts.kind, c.kind) << c.name;
        EXPECT_EQ(facts.bits, c.bits) << c.name;
        EXPECT_EQ(facts.size.cx, c.size.cx) << c.name;
        EXPECT_EQ(facts.size.cy, c.size.cy) << c.name;
        EXPECT_EQ(fs::path(facts.imageFile).parent_path(), kv::paths::tempDir()) << c.name << ": work file";
        // readPage has returned, so its reference to the page is gone and the work file must be
        // gone with it.
        EXPECT_FALSE(fs::exists(facts.imageFile)) << c.name << ": the released page deleted its work file";
    }
}

// A copy of a little-endian TIFF file whose every StripByteCounts value is halved: the strips hold
// fewer bytes than their rows, the rows' bytes still in the file behind them.
bool copyWithShortStrips(const fs::path& from, const fs::path& to)
{
    std::vector<uint8_t> b = fileBytes(from);
    // Low byte first: the bytes 40 01 (hex) give 0x0140, or 320. The shift binds tighter than the
    // OR, so no brackets are needed.
    auto u16 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // A TIFF header takes 8 bytes and starts with 'I' when the file is little-endian. Anything
    // else is turned down before the output file is created.
    if (b.size() < 8 || b[0] != 'I')
        return false;
    // Bytes 4 to 7 hold the offset of the first directory. The directories of later pages are not
    // followed, so one-page files are what this is good for.
    const size_t ifd = u32(4);
    bool found = false;
    for (size_t i = 0, n = u16(ifd); i < n; ++i) {
        // A directory is a 2-byte entry count followed by entries of 12 bytes: tag at 0, type at
        // 2, value count at 4, value or offset at 8.
        const size_t e = ifd + 2 + 12 * i;
        // 279 is the StripByteCounts tag.
        if (u16(e) != 279)
            continue;
        // Type 3 is SHORT, 2 bytes a value; the other type used for this tag is LONG, 4 bytes.
        const size_t size = u16(e + 2) == 3 ? 2 : 4, count = u32(e + 4);
        // Values that fit into 4 bytes stand in the entry itself, otherwise the entry holds their
        // offset. Two SHORTs (4 bytes) are inline, three (6 bytes) are elsewhere.
        const size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
        for (size_t k = 0; k < count; ++k) {
            // Integer halving, so 1001 becomes 500. The result goes back in the width it was read
            // in, and nothing in the file moves.
            const uint32_t v = (size == 2 ? u16(at + 2 * k) : u32(at + 4 * k)) / 2;
            for (size_t j = 0; j < size; ++j)
                b[at + size * k + j] = uint8_t(v >> (8 * j));
        }
        found = true;
    }
    // The stream is a temporary and closes at the end of this statement, so the copy is complete
    // on disk when the caller opens it. It is written even when no tag was found; the return value
    // tells the two apart.
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return found;
}

TEST_F(ReadTest, RefusalsCarryTheirCodes)
{
    ASSERT_TRUE(makeKvp(file("one.kvp"), {file("mono.bmp")}));
    // A container whose header counts no page.
    std::vector<uint8_t> bytes = fileBytes(file("one.kvp"));
    // The page count lies in these two bytes; the rest stays as in one.kvp, so the count alone is
    // what OpenFile can object to.
    bytes[2] = bytes[3] = 0;
    std::ofstream(file("nopages.kvp"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    std::ofstream(file("any.pdf")) << "%PDF-1.2\n";
    ASSERT_TRUE(tiffcp({"-c", "lzw", file("mono-raw.tif").string(), file("lzw.tiff").string()}));
    // Several strips of rows (a count short of the only strip's rows libtiff takes as wrong).
    ASSERT_TRUE(writePicture(file("tall.tif"), colourDib(40, 150)));
    // The same damage under two extensions, because .tif and .tiff are read by different routes
    // and report different codes: IFIO_ERR_OPEN for the first, IFIO_ERR_LOAD for the second.
    ASSERT_TRUE(copyWithShortStrips(file("tall.tif"), file("short.tif")));
    ASSERT_TRUE(copyWithShortStrips(file("tall.tif"), file("short.tiff")));

    struct OpenCase {
        const char* name;
        std::string path;
        DWORD err;
    } opens[] = {
        {"empty path", "", IFIO_ERR_ARGUMENT},
        {"missing file", file("missing.kvp").string(), IFIO_ERR_NOT_FOUND},
        {"PDF", file("any.pdf").string(), IFIO_ERR_FORMAT},
        {"container without pages", file("nopages.kvp").string(), IFIO_ERR_OPEN},
    };
    // Every row gets a new object, so no state of an earlier refusal can reach the next, and
    // CloseFile has to cope with an object whose open failed.
    for (const OpenCase& c : opens) {
        Ref<IImageFileIO> io(create<IImageFileIO>(IID_IImageFileIO));
        DWORD err = 0;
        EXPECT_EQ(io->OpenFile(c.path.c_str(), TRUE, &err), E_FAIL) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
        io->CloseFile();
    }

    // These go through readPage, so the refusal may come from OpenFile or from ReadPage; the table
    // fixes the code, not the stage. Page numbers start at 1: for a one-page container 2 is a bad
    // argument, while 0 gives the general error.
    struct ReadCase {
        const char* name;
        fs::path path;
        UINT page;
        DWORD err;
    } reads[] = {
        {"LZW through the control", file("lzw.tiff"), 1, IFIO_ERR_FORMAT},
        {"strips shorter than their rows", file("short.tif"), 1, IFIO_ERR_OPEN},
        {"strips shorter than their rows, through the control", file("short.tiff"), 1, IFIO_ERR_LOAD},
        {"page count + 1", file("one.kvp"), 2, IFIO_ERR_ARGUMENT},
        {"page 0 of a container", file("one.kvp"), 0, IFIO_ERR_GENERAL},
    };
    for (const ReadCase& c : reads) {
        DWORD err = 0;
        int pages = 0;
        PageFacts facts;
        EXPECT_EQ(readPage(c.path, c.page, err, pages, facts), E_FAIL) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
    }
}

TEST_F(ReadTest, ContainerAnnotationsComeWithTheirScale)
{
    ASSERT_TRUE(makeKvp(file("annotated.kvp"), {file("mono.bmp")}));
    std::vector<ANNOTOBJ*> objects{makeTextObject("note", RECT{1, 2, 30, 12}), makeLineObject({0, 0}, {20, 10})};
    ASSERT_TRUE(addAnnotationBlock(file("annotated.kvp"), 1, objects));
    // The block in the file holds the objects' contents by now, and the objects are still the
    // test's own to free.
    freeObjects(objects);

    Ref<IImageFileIO> io(create<IImageFileIO>(IID_IImageFileIO));
    DWORD err = 0;
    ASSERT_EQ(io->OpenFile(file("annotated.kvp").c_str(), TRUE, &err), S_OK);
    // Starts at 0 so that a call which sets nothing can't pass for page 1.
    int current = 0;
    io->GetCurrentPage(&current);
    EXPECT_EQ(current, 1) << "the container header's current page";
    Ref<IImagePage> page;
    int kind = 0;
    ASSERT_EQ(io->ReadPage(1, page.out(), &kind, &err), S_OK) << std::hex << err;
    DWORD count = 0, x = 0, y = 0;
    page->GetObjectCount(&count);
    ASSERT_EQ(count, 2u);
    page->GetResolution(&x, &y, FALSE);
    ANNOTOBJ* text = nullptr;
    ASSERT_EQ(page->GetObject(1, &text, &err), S_OK);
    // Stops the test before the cast below if index 1 is not the text object, which went in first.
    ASSERT_EQ(text->type, 1);
    // The scale follows the page's horizontal resolution, with 150 in place of 0: a resolution of
    // 200 gives 72000 / 200 = 360, and none gives 72000 / 150 = 480.
    EXPECT_EQ(reinterpret_cast<ANNOTOBJ_TEXT*>(text)->scale, int32_t(72000 / (x ? x : 150)));
    io->CloseFile();
}

TEST_F(ReadTest, WorkFilesTakeTheFirstFreeNumber)
{
    ASSERT_TRUE(makeKvp(file("numbered.kvp"), {file("mono.bmp")}));
    const fs::path temp = kv::paths::tempDir();
    // Taken by pages another viewer has open: held by it.
    std::vector<kv::fileops::WorkFileLock> others;
    for (int n = 1; n <= 4; ++n) {
        std::ofstream(temp / ("~vsa" + std::to_string(n) + ".tmp")) << "taken";
        auto held = kv::fileops::holdWorkFile(temp / ("~vsa" + std::to_string(n) + ".tmp"));
        ASSERT_TRUE(held);
        // Moved into the vector so that the lock lasts beyond this pass of the loop; all four must
        // be held while the page is read.
        others.push_back(std::move(*held));
    }
    DWORD err = 0;
    int pages = 0;
    PageFacts facts;
    ASSERT_EQ(readPage(file("numbered.kvp"), 1, err, pages, facts), S_OK) << std::hex << err;
    // Numbers 1 to 4 are taken, so the search for a free name ends at 5.
    EXPECT_EQ(fs::path(facts.imageFile).filename(), "~vsa5.tmp");
    // The test made these files itself, so no page deletes them; left behind, they would go on
    // taking up numbers in the folder the tests share.
    for (int n = 1; n <= 4; ++n)
        fs::remove(temp / ("~vsa" + std::to_string(n) + ".tmp"));
}

// A viewer killed with a page open leaves the page's work files in the temporary folder; the next
// process that makes a work file removes them, and never the work files of a viewer that lives.
TEST_F(ReadTest, WorkFilesOfAKilledViewerAreSwept)
{
    ASSERT_TRUE(makeKvp(file("swept.kvp"), {file("colour.bmp")}));
    const fs::path temp = kv::paths::tempDir();
    // Names are compared as sets before and after each step, since the folder may already hold
    // work files. rfind with position 0 is a test for the prefix.
    auto workFiles = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(temp))
            if (e.path().filename().string().rfind("~vsa", 0) == 0)
                names.insert(e.path().filename().string());
        return names;
    };
    // A viewer with the page open, killed (no destructor runs, nothing is released).
    auto viewerWithAPage = [&](bool killed) -> IImagePage* {
        Ref<IImageFileIO> io(create<IImageFileIO>(IID_IImageFileIO));
        DWORD err = 0;
        int kind = 0;
        Ref<IImagePage> page;
        EXPECT_EQ(io->OpenFile(file("swept.kvp").c_str(), TRUE, &err), S_OK);
        EXPECT_EQ(io->ReadPage(1, page.out(), &kind, &err), S_OK) << std::hex << err;
        io->CloseFile();
        // Leaves the process on the spot, so neither io nor page is released. With killed set this
        // may be called in a forked child only, and the exit status tells the parent whether there
        // was a page.
        if (killed)
            ::_exit(page.p ? 0 : 1);
        // Taken out of the Ref so that its destructor releases nothing; the caller now owns the
        // reference.
        IImagePage* kept = page.p;
        page.p = nullptr;
        return kept;
    };
    auto inAChild = [&](bool killed) {
        const pid_t pid = ::fork();
        // The child has to end in _exit on both paths: returning would run the rest of the test a
        // second time.
        if (pid == 0) {
            // A viewer that lives on closes its page (which deletes the page's work files).
            Ref<IImagePage> page(viewerWithAPage(killed));
            // Noted before reset, which clears the pointer. The reset is needed because _exit runs
            // no destructors and the page would otherwise keep its work file.
            const bool had = page.p != nullptr;
            page.reset();
            ::_exit(had ? 0 : 1);
        }
        // Not 0, so a waitpid that fails can't look like success. A status of 0 means the child
        // exited normally with code 0.
        int status = -1;
        ::waitpid(pid, &status, 0);
        return status;
    };
    const std::set<std::string> before = workFiles();
    ASSERT_EQ(inAChild(true), 0);
    std::set<std::string> left;
    for (const std::string& name : workFiles())
        if (!before.count(name))
            left.insert(name);
    // With an empty set the loop that looks for leftovers below would pass without checking
    // anything.
    ASSERT_FALSE(left.empty()) << "the killed viewer's page had no work file";

    const std::set<std::string> beforeLive = workFiles();
    // This process plays the living viewer and holds its page until the test ends, across the
    // child's open and close.
    Ref<IImagePage> living(viewerWithAPage(false));
    std::set<std::string> livingFiles;
    for (const std::string& name : workFiles())
        if (!beforeLive.count(name))
            livingFiles.insert(name);
    ASSERT_FALSE(livingFiles.empty());

    // Another viewer opens a page (and closes it: the names it took are free again).
    ASSERT_EQ(inAChild(false), 0);
    // Taken while `living` still has its page: the killed viewer's names must have gone and the
    // living one's must remain.
    const std::set<std::string> after = workFiles();
    for (const std::string& name : left)
        EXPECT_FALSE(after.count(name)) << name << " of the killed viewer is still there";
    for (const std::string& name : livingFiles)
        EXPECT_TRUE(after.count(name)) << name << " of the living viewer was taken";
}

} // namespace

} // namespace ifio_read_test
