// Mofmklib loaded by name as the image-file service loads it: a document made from page files,
// read back, renamed after a move; refusals leave existing files alone.
#include "companions/Mofmklib/mofmklib.h"
#include "companions/Mofmklib/mofdoc.h"

#include "platform/com/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Function pointers looked up at run time; null means the library or the export was not found.
struct Maker {
    CreateMofProc create = nullptr;
    GetFilesMofProc files = nullptr;
    GetFilesNameMofProc names = nullptr;
    ReNameMofProc rename = nullptr;
};

// Does not fail by itself: with the variable unset or the library not loadable it returns null
// pointers, which SetUp then asserts on. The module is not freed, so the pointers stay usable.
Maker load()
{
    const char* path = std::getenv("KV_MOFMKLIB");
    HMODULE m = path ? LoadLibraryA(path) : 0;
    Maker k;
    if (!m)
        return k;
    k.create = reinterpret_cast<CreateMofProc>(GetProcAddress(m, "Create_MOF"));
    k.files = reinterpret_cast<GetFilesMofProc>(GetProcAddress(m, "GetFiles_MOF"));
    k.names = reinterpret_cast<GetFilesNameMofProc>(GetProcAddress(m, "GetFilesName_MOF"));
    k.rename = reinterpret_cast<ReNameMofProc>(GetProcAddress(m, "ReName_MOF"));
    return k;
}

std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own temporary folder, two source pages and a ready page list, so tests can
// change files and list freely.
struct Fixture : ::testing::Test {
    void SetUp() override
    {
        char tmpl[] = "/tmp/mofXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        k = load();
        ASSERT_TRUE(k.create && k.files && k.names && k.rename);
        fs::create_directories(dir / "src");
        for (const char* n : {"page_001.tif", "page_002.tif"})
            std::ofstream(dir / "src" / n) << "data of " << n;
        list.assign(2 * 520, '\0');
        for (int i = 0; i < 2; ++i) {
            const std::string p = (dir / "src" / (i ? "page_002.tif" : "page_001.tif")).string();
            // The copy leaves out the terminator; the zero fill of the 520-byte entry supplies it.
            std::memcpy(&list[std::size_t(i) * 520], p.data(), p.size());
        }
    }
    // GoogleTest also calls this after a failed SetUp or test body, so the folder is removed then
    // too.
    void TearDown() override { fs::remove_all(dir); }
    int count(const fs::path& doc)
    {
        IMG_MOFCONTENTS rec{};
        // The zeroed record terminates a path shorter than the copy limit.
        std::strncpy(rec.path, doc.c_str(), 259);
        return k.files(&rec);
    }
    // Returns the first n page paths, or an empty vector when the library reports an error.
    std::vector<std::string> names(const fs::path& doc, int n)
    {
        IMG_MOFCONTENTS rec{};
        std::strncpy(rec.path, doc.c_str(), 259);
        // Filling with 'x' exposes entries the library does not write: an unused entry reads as ""
        // only if it was cleared.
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

TEST_F(Fixture, MakeReadAndRename)
{
    const fs::path doc = dir / "scan.htm";
    ASSERT_EQ(k.create(doc.c_str(), list.data(), 2), 0);
    EXPECT_EQ(read(dir / "scan.files" / "page_002.tif"), "data of page_002.tif");
    const std::string html = read(doc);
    EXPECT_NE(html.find("<img src=\"scan.files/page_001.tif\""), std::string::npos) << html;
    // The closing quote in the search text ties the match to the end of an attribute value.
    EXPECT_LT(html.find("page_001.tif\""), html.find("page_002.tif\"")) << "pages in list order";
    EXPECT_EQ(count(doc), 2);
    // Three entries are asked for and the document has two, so the third must come back empty.
    EXPECT_EQ(names(doc, 3), (std::vector<std::string>{(dir / "scan.files/page_001.tif").string(),
                                                       (dir / "scan.files/page_002.tif").string(), ""}));

    // The service moves the document, then lets the maker follow with the folder and the page.
    fs::rename(doc, dir / "final.htm");
    // The old path names a page that has already gone; it still tells the maker which folder to
    // rename. Mofedlib makes the same call with the page still under its old name, so both orders
    // must work.
    ASSERT_EQ(k.rename(doc.c_str(), "final.htm"), 0);
    EXPECT_FALSE(fs::exists(dir / "scan.files"));
    EXPECT_NE(read(dir / "final.htm").find("<img src=\"final.files/page_001.tif\""), std::string::npos);
    // Asking for one of two pages succeeds and gives the first.
    EXPECT_EQ(names(dir / "final.htm", 1), (std::vector<std::string>{(dir / "final.files/page_001.tif").string()}));
    EXPECT_EQ(count(dir / "final.htm"), 2);
}

TEST_F(Fixture, Refusals)
{
    const fs::path doc = dir / "scan.htm";
    // Only the folder exists, not scan.htm; that alone must stop the make.
    fs::create_directories(dir / "scan.files");
    std::ofstream(dir / "scan.files" / "mine.txt") << "keep";
    EXPECT_EQ(k.create(doc.c_str(), list.data(), 2), MOF_ERR_EXISTS) << "an existing companion folder";
    EXPECT_EQ(read(dir / "scan.files" / "mine.txt"), "keep");

    std::vector<char> missing = list;
    // Replaces the second entry only, so the list starts with a good page and the make fails with
    // work possibly begun.
    std::strcpy(&missing[520], (dir / "src/none.tif").c_str());
    EXPECT_EQ(k.create((dir / "b.htm").c_str(), missing.data(), 2), MOF_ERR_IO);
    EXPECT_FALSE(fs::exists(dir / "b.files")) << "a failed make removes what it made";
    EXPECT_FALSE(fs::exists(dir / "b.htm"));

    // Readable HTML without a page list is a format error, whereas an absent file is an I/O error.
    std::ofstream(dir / "plain.htm") << "<html><body>hello</body></html>";
    EXPECT_EQ(count(dir / "plain.htm"), MOF_ERR_FORMAT);
    EXPECT_EQ(count(dir / "nothing.htm"), MOF_ERR_IO);
    // The new name has to be a plain file name; one that leads to another folder is refused.
    EXPECT_EQ(k.rename((dir / "plain.htm").c_str(), "../x.htm"), MOF_ERR_PARAM);
    EXPECT_EQ(k.create(nullptr, list.data(), 2), MOF_ERR_PARAM);
    EXPECT_EQ(k.create((dir / "c.htm").c_str(), list.data(), 0), MOF_ERR_PARAM);
}

} // namespace
