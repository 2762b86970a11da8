// The document wrappers over the document maker built beside this library: files moved into a
// new document or added to one, names read back, pages renamed and removed; sources are deleted
// only when the document holds every one of them.
#include "platform/base/testing/files.h"
#include "imaging/thumbnails/zuvmof.h"
#include "imaging/thumbnails/tests/zuvservice.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

MOF_FilePathW entry(const fs::path& path, int kind = 0)
{
    MOF_FilePathW f{};
    f.kind = kind;
    std::strncpy(f.path, path.c_str(), sizeof f.path - 1);
    return f;
}

class ZuvMof : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zuvmofXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        makeSources();
    }
    void makeSources()
    {
        sources.clear();
        fs::create_directories(dir / "in");
        for (const char* n : {"a.tif", "b.jpg", "c.png"}) {
            std::ofstream(dir / "in" / n) << "pixels of " << n;
            sources.push_back(dir / "in" / n);
        }
        // A read-only source is moved too, as the desk clears the attribute first.
        ::chmod(sources[1].c_str(), 0444);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<MOF_FilePathW> entries(int kind = 0)
    {
        std::vector<MOF_FilePathW> e;
        for (const fs::path& s : sources)
            e.push_back(entry(s, kind));
        return e;
    }
    std::vector<std::string> pageNames(const fs::path& doc)
    {
        const int n = GetFiles_MOFW(doc.c_str());
        std::vector<MOF_FilePathW> out(std::size_t(std::max(n, 0)));
        std::vector<std::string> names;
        if (n > 0 && GetFilesName_MOFW(doc.c_str(), out.data(), n) == 0)
            for (const auto& f : out)
                names.push_back(fs::path(f.path).filename().string());
        return names;
    }
    fs::path dir;
    std::vector<fs::path> sources;
};

TEST_F(ZuvMof, MovingFilesIntoANewDocument)
{
    for (int kind : {0, 2}) { // kind 2 goes to the maker as its path when nothing is converted
        const std::string name = "Doc" + std::to_string(kind);
        const fs::path doc = dir / (name + ".htm");
        makeSources();
        auto files = entries(kind);
        ASSERT_EQ(Create_MOFW(doc.c_str(), files.data(), 3, 0, nullptr, nullptr), 0);
        EXPECT_EQ(Check_MOFW(doc.c_str()), 1);
        EXPECT_TRUE(fs::is_directory(dir / (name + ".files")));
        EXPECT_EQ(pageNames(doc), (std::vector<std::string>{"a.tif", "b.jpg", "c.png"}));
        EXPECT_EQ(kv::testing::readFile(dir / (name + ".files") / "c.png"), "pixels of c.png");
        for (const fs::path& s : sources)
            EXPECT_FALSE(fs::exists(s)) << s << " moved";
    }
    makeSources();
    EXPECT_EQ(Check_MOFW(sources[0].c_str()), 0);
    EXPECT_EQ(Check_MOFW((dir / "none.htm").c_str()), 0);
}

TEST_F(ZuvMof, AFailedMakeKeepsEverySource)
{
    struct Case {
        const char* name;
        bool missingSource;
        bool documentExists;
    };
    for (const Case& c : {Case{"a source is missing", true, false}, Case{"the document exists", false, true}}) {
        const fs::path doc = dir / "Doc.htm";
        fs::remove_all(dir / "Doc.files");
        fs::remove(doc);
        auto files = entries();
        if (c.missingSource)
            std::strcpy(files[2].path, (dir / "in" / "gone.png").c_str());
        if (c.documentExists)
            std::ofstream(doc) << "<html>someone's page</html>";
        EXPECT_LT(Create_MOFW(doc.c_str(), files.data(), 3, 0, nullptr, nullptr), 0) << c.name;
        for (int i = 0; i < (c.missingSource ? 2 : 3); ++i)
            EXPECT_EQ(kv::testing::readFile(sources[std::size_t(i)]), "pixels of " + sources[std::size_t(i)].filename().string())
                << c.name;
        if (c.documentExists) {
            EXPECT_EQ(kv::testing::readFile(doc), "<html>someone's page</html>");
        }
    }

    // Files that already lie in the document's companion folder are never deleted.
    const fs::path doc = dir / "Inner.htm";
    fs::create_directories(dir / "Inner.files");
    std::ofstream(dir / "Inner.files" / "p1.tif") << "p1";
    auto inner = entry(dir / "Inner.files" / "p1.tif");
    Create_MOFW(doc.c_str(), &inner, 1, 0, nullptr, nullptr);
    EXPECT_EQ(kv::testing::readFile(dir / "Inner.files" / "p1.tif"), "p1");
}

TEST_F(ZuvMof, AddingRenamingAndRemovingPages)
{
    const fs::path doc = dir / "Doc.htm";
    auto first = entry(sources[0]);
    ASSERT_EQ(Create_MOFW(doc.c_str(), &first, 1, 0, nullptr, nullptr), 0);

    // Two files added at page 1, each in turn: the later one comes first.
    auto more = std::vector<MOF_FilePathW>{entry(sources[1]), entry(sources[2])};
    ASSERT_EQ(AddFile_MOFW(doc.c_str(), more.data(), 2, 0, nullptr, nullptr, 1), 0);
    EXPECT_EQ(pageNames(doc), (std::vector<std::string>{"c.png", "b.jpg", "a.tif"}));
    EXPECT_FALSE(fs::exists(sources[1]));
    EXPECT_FALSE(fs::exists(sources[2]));

    // A file the maker cannot take: the result says so and the other source stays.
    std::ofstream(dir / "in" / "d.tif") << "d";
    auto failing = std::vector<MOF_FilePathW>{entry(dir / "in" / "d.tif"), entry(dir / "in" / "gone.tif")};
    EXPECT_LT(AddFile_MOFW(doc.c_str(), failing.data(), 2, 0, nullptr, nullptr, 99), 0);
    EXPECT_EQ(kv::testing::readFile(dir / "in" / "d.tif"), "d");

    EXPECT_EQ(FileReName_MOFW(doc.c_str(), "b.jpg", "cover.jpg"), 0);
    auto gone = entry(dir / "Doc.files" / "cover.jpg");
    EXPECT_EQ(FilesDelete_MOFW(doc.c_str(), &gone, 1), 0);
    EXPECT_FALSE(fs::exists(dir / "Doc.files" / "cover.jpg"));
    EXPECT_EQ(GetFiles_MOFW(doc.c_str()), 3);

    ASSERT_EQ(ReName_MOFW(doc.c_str(), "Final.htm"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "Final.files"));
    EXPECT_EQ(pageNames(dir / "Final.htm").front(), "c.png");
    EXPECT_LT(GetFiles_MOFW((dir / "none.htm").c_str()), 0);
}

// Pages converted into JPEG work files (convert 1) through the image-file service.
class ZuvMofConvert : public zuvtest::ServiceFixture {
protected:
    std::string prefix() const override { return "zuvmof_test_"; }
    MOF_FilePathW page(const fs::path& tif, int n, const std::string& work)
    {
        MOF_FilePathW f = entry(tif, 1);
        std::strncpy(f.name, work.c_str(), sizeof f.name - 1);
        f.page = n;
        return f;
    }
    // Names in the folder that no test put there: work files left behind.
    std::vector<std::string> leftovers(const fs::path& folder, const std::vector<std::string>& expected)
    {
        std::vector<std::string> extra;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                extra.push_back(name);
        }
        return extra;
    }
};

TEST_F(ZuvMofConvert, PagesOfImageFilesBecomeJpegPages)
{
    fs::create_directories(dir / "in");
    const fs::path tif = makeTiff(dir / "in" / "scan.tif", 3, 64, 48);
    const std::string before = kv::testing::readFile(tif);

    // From outside the document: the TIFF file stays as it was, no work file is left.
    const fs::path doc = dir / "Doc.htm";
    MOF_FilePathW second = page(tif, 2, "page2.jpg");
    ASSERT_EQ(Create_MOFW(doc.c_str(), &second, 1, 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetFiles_MOFW(doc.c_str()), 1);
    EXPECT_EQ(kv::testing::readFile(tif), before);
    EXPECT_EQ(leftovers(dir / "in", {"scan.tif"}), std::vector<std::string>{});
    std::vector<MOF_FilePathW> names(1);
    ASSERT_EQ(GetFilesName_MOFW(doc.c_str(), names.data(), 1), 0);
    EXPECT_EQ(kv::testing::readFile(names[0].path).substr(0, 2), "\xFF\xD8");

    // Added at page 1, with a file passed as it is (kind 0).
    std::ofstream(dir / "in" / "plain.png") << "png bytes";
    std::vector<MOF_FilePathW> more = {page(tif, 3, "page3.jpg"), entry(dir / "in" / "plain.png")};
    ASSERT_EQ(AddFile_MOFW(doc.c_str(), more.data(), 2, 1, nullptr, nullptr, 1), 0);
    EXPECT_EQ(GetFiles_MOFW(doc.c_str()), 3);
    EXPECT_EQ(kv::testing::readFile(tif), before);
    EXPECT_EQ(leftovers(dir / "in", {"scan.tif", "plain.png"}), std::vector<std::string>{});

    // A page that does not exist: -1, the maker not called, no work file left.
    const fs::path other = dir / "Other.htm";
    std::vector<MOF_FilePathW> bad = {page(tif, 1, "ok.jpg"), page(tif, 9, "missing.jpg")};
    EXPECT_EQ(Create_MOFW(other.c_str(), bad.data(), 2, 1, nullptr, nullptr), -1);
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(leftovers(dir / "in", {"scan.tif", "plain.png"}), std::vector<std::string>{});
    EXPECT_EQ(AddFile_MOFW(doc.c_str(), bad.data(), 2, 1, nullptr, nullptr, 1), -1);
    EXPECT_EQ(GetFiles_MOFW(doc.c_str()), 3);

    // Inside the document: the converted source goes once the document holds its page.
    const fs::path innerTif = makeTiff(dir / "Doc.files" / "p.tif", 1, 64, 48);
    MOF_FilePathW inside = page(innerTif, 1, "p.jpg");
    ASSERT_EQ(AddFile_MOFW(doc.c_str(), &inside, 1, 1, nullptr, nullptr, 99), 0);
    EXPECT_FALSE(fs::exists(innerTif));
    ASSERT_EQ(GetFiles_MOFW(doc.c_str()), 4);
    names.resize(4);
    ASSERT_EQ(GetFilesName_MOFW(doc.c_str(), names.data(), 4), 0);
    for (const MOF_FilePathW& n : names)
        EXPECT_TRUE(fs::exists(n.path)) << n.path;
}

} // namespace
