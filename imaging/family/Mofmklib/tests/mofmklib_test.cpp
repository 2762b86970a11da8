// Mofmklib loaded by name as the image-file service loads it: a document made from page files,
// read back, renamed after a move; refusals leave existing files alone.
#include "imaging/family/Mofmklib/mofmklib.h"
#include "imaging/family/Mofmklib/mofdoc.h"

#include "platform/com/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace mofmklib_test {

namespace fs = std::filesystem;

namespace {

// The library's entry points, null until load() has bound them. The fixture's SetUp checks that
// none is null, so tests call them without further checks.
struct Maker {
    CreateMofProc create = nullptr;
    GetFilesMofProc files = nullptr;
    GetFilesNameMofProc names = nullptr;
    ReNameMofProc rename = nullptr;
    CheckMofProc check = nullptr;
    FileReNameMofProc renamePage = nullptr;
    FilesDeleteMofProc remove = nullptr;
    AddFileMofProc add = nullptr;
};

// Callers bind by ordinal; the table must agree with the names.
template <class F>
F byOrdinal(HMODULE m, int ordinal, const char* name)
{
    // MAKEINTRESOURCEA passes the number in place of a name pointer, which makes GetProcAddress
    // look up by ordinal. If both lookups fail, two nulls compare equal and the check below
    // passes, so callers still have to test the result for null.
    auto f = reinterpret_cast<F>(GetProcAddress(m, MAKEINTRESOURCEA(ordinal)));
    EXPECT_EQ(reinterpret_cast<void*>(f), reinterpret_cast<void*>(GetProcAddress(m, name))) << name;
    return f;
}

// The library's path comes from the environment variable KV_MOFMKLIB. If it is unset or the load
// fails, the Maker comes back with null pointers and the ASSERT in SetUp stops the test.
Maker load()
{
    const char* path = std::getenv("KV_MOFMKLIB");
    HMODULE m = path ? LoadLibraryA(path) : 0;
    Maker k;
    if (!m)
        return k;
    k.create = byOrdinal<CreateMofProc>(m, 1, "Create_MOF");
    k.files = byOrdinal<GetFilesMofProc>(m, 4, "GetFiles_MOF");
    k.names = byOrdinal<GetFilesNameMofProc>(m, 5, "GetFilesName_MOF");
    k.rename = byOrdinal<ReNameMofProc>(m, 6, "ReName_MOF");
    k.check = byOrdinal<CheckMofProc>(m, 2, "Check_MOF");
    k.renamePage = byOrdinal<FileReNameMofProc>(m, 7, "FileReName_MOF");
    k.remove = byOrdinal<FilesDeleteMofProc>(m, 8, "FilesDelete_MOF");
    k.add = byOrdinal<AddFileMofProc>(m, 14, "AddFile_MOF");
    return k;
}

// Reads the whole file as bytes, without newline translation. A file that can't be opened gives an
// empty string, so a comparison with expected content also proves that the file exists.
std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a temporary directory of its own with two small page files in "src", the bound
// library, and a page list ready for Create_MOF. The directory is removed with all it holds
// afterwards.
struct Fixture : ::testing::Test {
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/mofXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        k = load();
        ASSERT_TRUE(k.create && k.files && k.names && k.rename && k.check && k.renamePage && k.remove && k.add);
        fs::create_directories(dir / "src");
        // Each file's content names the file, so a test can tell after a copy or rename which page
        // it is looking at.
        for (const char* n : {"page_001.tif", "page_002.tif"})
            std::ofstream(dir / "src" / n) << "data of " << n;
        // The page list is a run of 520-byte slots, one path in each. The zero fill supplies the
        // terminator, because the memcpy below copies the path's characters only.
        list.assign(2 * 520, '\0');
        for (int i = 0; i < 2; ++i) {
            const std::string p = (dir / "src" / (i ? "page_002.tif" : "page_001.tif")).string();
            std::memcpy(&list[std::size_t(i) * 520], p.data(), p.size());
        }
    }
    void TearDown() override { fs::remove_all(dir); }
    // Returns what GetFiles_MOF returns: the number of pages, or a MOF_ERR_ code that the tests
    // compare directly.
    int count(const fs::path& doc)
    {
        IMG_MOFCONTENTS rec{};
        // At most 259 characters are copied into a zeroed record, so the path stays terminated
        // even when it is cut.
        std::strncpy(rec.path, doc.c_str(), 259);
        return k.files(&rec);
    }
    // Asks for n names and returns n strings, or an empty vector when the call fails. n may exceed
    // the page count; the slots left over are then expected to be empty strings.
    std::vector<std::string> names(const fs::path& doc, int n)
    {
        IMG_MOFCONTENTS rec{};
        std::strncpy(rec.path, doc.c_str(), 259);
        // Filled with 'x' and not zeros, so a slot the library leaves unwritten shows up as junk
        // and can't pass for an empty name.
        std::vector<char> buf(std::size_t(n) * 520, 'x');
        std::vector<std::string> out;
        if (k.names(&rec, buf.data(), n) != 0)
            return out;
        for (int i = 0; i < n; ++i)
            out.emplace_back(&buf[std::size_t(i) * 520]);
        return out;
    }
    fs::path dir;
    Maker k;
    std::vector<char> list;
};

// Follows one document through its normal life: made from two files, read back, then moved by the
// caller and repaired by ReName_MOF.
TEST_F(Fixture, MakeReadAndRename)
{
    const fs::path doc = dir / "scan.htm";
    ASSERT_EQ(k.create(doc.c_str(), list.data(), 2), 0);
    EXPECT_EQ(read(dir / "scan.files" / "page_002.tif"), "data of page_002.tif");
    const std::string html = read(doc);
    EXPECT_NE(html.find("<img src=\"scan.files/page_001.tif\""), std::string::npos) << html;
    // find returns the first occurrence of each name, so the smaller offset belongs to the page
    // written first.
    EXPECT_LT(html.find("page_001.tif\""), html.find("page_002.tif\"")) << "pages in list order";
    EXPECT_EQ(count(doc), 2);
    // Three names are asked of a two-page document: the third slot must come back empty, and the
    // first two as full paths into the companion folder.
    EXPECT_EQ(names(doc, 3), (std::vector<std::string>{(dir / "scan.files/page_001.tif").string(),
                                                       (dir / "scan.files/page_002.tif").string(), ""}));

    // The service moves the document, then lets the maker follow with the folder and the page.
    fs::rename(doc, dir / "final.htm");
    // The call takes the old path although no file is there any more, and the new name without a
    // folder. From the pair it finds both the moved document and the folder still called
    // scan.files.
    ASSERT_EQ(k.rename(doc.c_str(), "final.htm"), 0);
    // The folder must be renamed and not copied, so the old one is gone.
    EXPECT_FALSE(fs::exists(dir / "scan.files"));
    EXPECT_NE(read(dir / "final.htm").find("<img src=\"final.files/page_001.tif\""), std::string::npos);
    EXPECT_EQ(names(dir / "final.htm", 1), (std::vector<std::string>{(dir / "final.files/page_001.tif").string()}));
    EXPECT_EQ(count(dir / "final.htm"), 2);
}

// Each refusal is checked for its code and, where files are involved, for leaving no trace:
// nothing existing is changed and nothing half made stays behind.
TEST_F(Fixture, Refusals)
{
    const fs::path doc = dir / "scan.htm";
    fs::create_directories(dir / "scan.files");
    // A file that belongs to someone else in the folder the document would use; it has to survive
    // the refused call.
    std::ofstream(dir / "scan.files" / "mine.txt") << "keep";
    EXPECT_EQ(k.create(doc.c_str(), list.data(), 2), MOF_ERR_EXISTS) << "an existing companion folder";
    EXPECT_EQ(read(dir / "scan.files" / "mine.txt"), "keep");

    std::vector<char> missing = list;
    // Only the second slot is spoiled. The first page is valid, so the failure can come after work
    // has begun and the clean-up is put to the test.
    std::strcpy(&missing[520], (dir / "src/none.tif").c_str());
    EXPECT_EQ(k.create((dir / "b.htm").c_str(), missing.data(), 2), MOF_ERR_IO);
    EXPECT_FALSE(fs::exists(dir / "b.files")) << "a failed make removes what it made";
    EXPECT_FALSE(fs::exists(dir / "b.htm"));

    std::ofstream(dir / "plain.htm") << "<html><body>hello</body></html>";
    // A readable page without the document block is a format error, while a file that isn't there
    // is an I/O error; callers can tell the two apart.
    EXPECT_EQ(count(dir / "plain.htm"), MOF_ERR_FORMAT);
    EXPECT_EQ(count(dir / "nothing.htm"), MOF_ERR_IO);
    // The expected code is MOF_ERR_PARAM although plain.htm isn't a document either, so the bad
    // name takes precedence over the format error.
    EXPECT_EQ(k.rename((dir / "plain.htm").c_str(), "../x.htm"), MOF_ERR_PARAM);
    EXPECT_EQ(k.create(nullptr, list.data(), 2), MOF_ERR_PARAM);
    EXPECT_EQ(k.create((dir / "c.htm").c_str(), list.data(), 0), MOF_ERR_PARAM);
}

// Adds, renames and removes pages of one document. The steps build on each other, so a changed
// step alters the page order that the later ones expect.
TEST_F(Fixture, EditPages)
{
    const fs::path doc = dir / "scan.htm";
    const fs::path pages = dir / "scan.files";
    ASSERT_EQ(k.create(doc.c_str(), list.data(), 2), 0);
    std::ofstream(dir / "plain.htm") << "<html><body>hello</body></html>";
    struct CheckCase {
        fs::path path;
        int result;
    };
    // Check_MOF answers yes or no: a missing file gives 0 and not an error code, as do a plain
    // page and a TIFF.
    for (const CheckCase& c : {CheckCase{doc, 1}, CheckCase{dir / "plain.htm", 0}, CheckCase{dir / "none.htm", 0},
                               CheckCase{dir / "src/page_001.tif", 0}})
        EXPECT_EQ(k.check(c.path.c_str()), c.result) << c.path;

    // Adding at a page, at the end, and a name already taken in the folder.
    std::ofstream(dir / "src" / "extra.jpg") << "extra";
    const fs::path extra = dir / "src" / "extra.jpg";
    // Page numbers count from 1 and the new page takes that position, so this one goes in front:
    // extra, page_001, page_002.
    ASSERT_EQ(k.add(doc.c_str(), extra.c_str(), 1), 0);
    // A number past the end appends. The name extra.jpg is now taken in the folder, so this copy
    // is stored as extra_2.jpg.
    ASSERT_EQ(k.add(doc.c_str(), extra.c_str(), 99), 0);
    // Position 3 at this point is page_002.tif. The new copy, stored as page_002_2.tif, goes
    // before it and pushes it to fourth place.
    ASSERT_EQ(k.add(doc.c_str(), (dir / "src" / "page_002.tif").c_str(), 3), 0);
    const auto order = names(doc, 5);
    // names() gives an empty vector on failure, so a size of 5 shows that the call succeeded.
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order, (std::vector<std::string>{(pages / "extra.jpg").string(), (pages / "page_001.tif").string(),
                                               (pages / "page_002_2.tif").string(), (pages / "page_002.tif").string(),
                                               (pages / "extra_2.jpg").string()}));
    EXPECT_EQ(read(extra), "extra") << "the source stays";
    EXPECT_EQ(k.add(doc.c_str(), (dir / "src" / "none.tif").c_str(), 1), MOF_ERR_IO);
    EXPECT_EQ(k.add((dir / "plain.htm").c_str(), extra.c_str(), 1), MOF_ERR_FORMAT);
    // The two refused adds above must not have left an entry in the document.
    EXPECT_EQ(count(doc), 5);

    // Renaming a page file by name or by full path; refusals leave it.
    EXPECT_EQ(k.renamePage(doc.c_str(), "extra.jpg", "cover.jpg"), 0);
    EXPECT_EQ(k.renamePage(doc.c_str(), (pages / "extra_2.jpg").c_str(), "back.jpg"), 0);
    // The content proves that the file itself was renamed, not just its entry in the document.
    EXPECT_EQ(read(pages / "cover.jpg"), "extra");
    EXPECT_FALSE(fs::exists(pages / "extra.jpg"));
    EXPECT_EQ(k.renamePage(doc.c_str(), "cover.jpg", "../out.jpg"), MOF_ERR_PARAM);
    // back.jpg is already another page's file, and renaming onto it would lose that page.
    EXPECT_EQ(k.renamePage(doc.c_str(), "cover.jpg", "back.jpg"), MOF_ERR_EXISTS);
    // The file name matches a page of the document, but the path leads to the source folder, so it
    // must not be accepted as that page.
    EXPECT_EQ(k.renamePage(doc.c_str(), (dir / "src" / "page_001.tif").c_str(), "x.tif"), MOF_ERR_PARAM);
    // A renamed page keeps its place in the order.
    EXPECT_EQ(names(doc, 5).front(), (pages / "cover.jpg").string());
    EXPECT_EQ(names(doc, 5).back(), (pages / "back.jpg").string());

    // Removing pages: all named pages or nothing.
    std::vector<char> gone(2 * 520, '\0');
    // One page is given by full path and the other by bare name; both forms are allowed in the
    // same list.
    std::strcpy(&gone[0], (pages / "cover.jpg").c_str());
    // The unknown name stands second, so a removal that deleted while going through the list would
    // already have lost cover.jpg.
    std::strcpy(&gone[520], "not_a_page.tif");
    const std::string before = read(doc);
    EXPECT_EQ(k.remove(doc.c_str(), gone.data(), 2), MOF_ERR_PARAM);
    // The document must be unchanged byte for byte, not just equal in page count.
    EXPECT_EQ(read(doc), before);
    EXPECT_TRUE(fs::exists(pages / "cover.jpg"));
    std::strcpy(&gone[520], "page_002_2.tif");
    ASSERT_EQ(k.remove(doc.c_str(), gone.data(), 2), 0);
    EXPECT_FALSE(fs::exists(pages / "cover.jpg"));
    EXPECT_FALSE(fs::exists(pages / "page_002_2.tif"));
    EXPECT_EQ(names(doc, 3), (std::vector<std::string>{(pages / "page_001.tif").string(),
                                                       (pages / "page_002.tif").string(), (pages / "back.jpg").string()}));
}

} // namespace

namespace {

// Ordinals 10, 12 and 15 as the filing control binds them: the image-document test, the page
// list {folder, name} and the fix-up after the shell copied a document with its folder.
TEST_F(Fixture, ImageTestListAndCopyFixUp)
{
    // SetUp has already loaded the library through this variable, so it is known to be set here.
    HMODULE m = LoadLibraryA(std::getenv("KV_MOFMKLIB"));
    auto isImage = byOrdinal<CheckImageMofProc>(m, 10, "CheckImage_MOF");
    auto fileList = byOrdinal<GetFileListMofProc>(m, 12, "GetFileList_MOF");
    auto fixUp = byOrdinal<CopyFixMofProc>(m, 15, "CopyFix_MOF");
    ASSERT_TRUE(isImage && fileList && fixUp);

    const fs::path doc = dir / "scan.htm";
    ASSERT_EQ(k.create(doc.c_str(), list.data(), 2), 0);
    // A page that is no image, to make a valid document that still fails the image test.
    std::ofstream(dir / "src" / "memo.doc") << "words";
    std::vector<char> mixed(520, '\0');
    std::strcpy(mixed.data(), (dir / "src" / "memo.doc").c_str());
    ASSERT_EQ(k.create((dir / "mixed.htm").c_str(), mixed.data(), 1), 0);
    struct Case {
        fs::path path;
        int result;
    };
    // 1 needs a document whose pages are images: the one holding memo.doc gives 0, and so does a
    // bare image file that isn't a document.
    for (const Case& c : {Case{doc, 1}, Case{dir / "mixed.htm", 0}, Case{dir / "src/page_001.tif", 0}})
        EXPECT_EQ(isImage(c.path.c_str()), c.result) << c.path;

    // Start values the call can't leave in place unnoticed, as the checks below expect a count of
    // 2 and read through the pointer.
    int n = -1;
    char* entries = nullptr;
    ASSERT_EQ(fileList(doc.c_str(), 1, &n, &entries), 0);
    ASSERT_EQ(n, 2);
    // Each entry is 520 bytes: the folder at offset 0 and the file name at offset 260. The second
    // entry's name is therefore at 520 + 260.
    EXPECT_STREQ(entries, (dir / "scan.files").c_str());
    EXPECT_STREQ(entries + 260, "page_001.tif");
    EXPECT_STREQ(entries + 520 + 260, "page_002.tif");
    // The list is handed over to the caller, who releases it with free.
    std::free(entries);
    EXPECT_EQ(fileList((dir / "none.htm").c_str(), 1, &n, &entries), MOF_ERR_IO);
    // The pointer still held the address of the freed list, so null here shows that a failing call
    // resets it.
    EXPECT_EQ(entries, nullptr);

    // Stands in for a shell copy: the copied document still names the folder of the original until
    // CopyFix_MOF rewrites it.
    fs::copy_file(doc, dir / "scan (2).htm");
    EXPECT_EQ(fixUp((dir / "scan (2).htm").c_str()), MOF_ERR_IO) << "no folder copied with it";
    // The folder is copied by hand under the name that goes with the copied document, after which
    // the same call must succeed.
    fs::copy(dir / "scan.files", dir / "scan (2).files");
    ASSERT_EQ(fixUp((dir / "scan (2).htm").c_str()), 0);
    // In the HTML the space and brackets are URL-encoded as %20, %28 and %29; the names read back
    // through the library are the plain ones on disk.
    EXPECT_NE(read(dir / "scan (2).htm").find("src=\"scan%20%282%29.files/page_001.tif\""), std::string::npos);
    EXPECT_EQ(names(dir / "scan (2).htm", 1), (std::vector<std::string>{(dir / "scan (2).files/page_001.tif").string()}));
}

} // namespace

} // namespace mofmklib_test
