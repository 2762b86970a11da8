// Taking one page out of multi-page files and putting it back: pages compared with ImageMagick
// (compare -metric AE), PDF files with pdfinfo, the undo with cmp, rows and keywords with sqlite3;
// injected faults at every copy, write and rename leave every user file intact.

#include "filing/control/tests/pagetest.h"
#include "filing/control/tests/kvpannotated.h"

#include "filing/control/zuvgroup.h"
#include "companions/DvqpTiff/testing/annotation.h"
#include "companions/DvqpTiff/testing/oldjpeg.h"
#include "imaging/thumbnails/zuvmof.h"

#include "imaging/container/kvformat.h"
#include "imaging/container/tests/kvtestutil.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/process/process.h"

#include <map>

namespace {

using namespace ctltest;

class TakeOutTest : public PageTest {
protected:
    ZUV_TAKEOUT2 record(const std::string& name, int pages, int page)
    {
        ZUV_TAKEOUT2 r {};
        std::snprintf(r.source, sizeof r.source, "%s/%s", m_folder.c_str(), name.c_str());
        r.pageCount = pages;
        r.page = page;
        return r;
    }
};

TEST_F(TakeOutTest, MiddlePageOfATiffAndUndoGivesTheFileBack)
{
    multi("five.tif", 5);
    catalogue();
    keyword("five.tif", 4, 5, "四");
    keyword("five.tif", 3, 5, "三");
    const std::string pristine = m_dir + "/five.pristine";
    fs::copy_file(m_folder + "/five.tif", pristine);
    const std::string rowsBefore = rowsOf(m_folder), keywordsBefore = keywords();

    ZUV_TAKEOUT2 rec = record("five.tif", 5, 3);
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.TakeOut(&rec, 1), 0) << lastMessage();
    EXPECT_STREQ(rec.target, (m_folder + "/five_3.tif").c_str());
    EXPECT_EQ(differing(rec.target, 0, m_dir + "/p3.pbm"), "0");
    EXPECT_EQ(run({"identify", "-format", "%p ", m_folder + "/five.tif"}), "0 1 2 3 ");
    const int kept[] = {1, 2, 4, 5};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(differing(m_folder + "/five.tif", i, m_dir + "/p" + std::to_string(kept[i]) + ".pbm"), "0") << i;
    EXPECT_EQ(pagesOf("five.tif"), "1/4,2/4,3/4,4/4");
    EXPECT_EQ(pagesOf("five_3.tif"), "1/1");
    EXPECT_EQ(keywords(), "five.tif|3|四\nfive_3.tif|1|三");
    EXPECT_EQ(rec.sourceDisplay.m_page, 3u);
    EXPECT_EQ(rec.sourceDisplay.m_totalPages, 4u);
    EXPECT_TRUE(same(rec.backup, pristine)) << "the backup is the file as it was";
    std::unique_ptr<ZUV_TAKEOUT_PAGE[]> pages(rec.pages);

    CZuvGroup undo(nullptr, 0);
    ASSERT_EQ(undo.UndoTakeOut(&rec, 1), 0) << lastMessage();
    EXPECT_TRUE(same(m_folder + "/five.tif", pristine));
    EXPECT_FALSE(fs::exists(m_folder + "/five_3.tif"));
    EXPECT_EQ(rowsOf(m_folder), rowsBefore);
    EXPECT_EQ(keywords(), keywordsBefore);
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

TEST_F(TakeOutTest, LastPageOfAPdfShowsTheNewLastPage)
{
    multi("src.tif", 3);
    pdfOf(m_folder + "/src.tif", 3, m_folder + "/three.pdf");
    fs::remove(m_folder + "/src.tif");
    catalogue();
    const std::string pristine = m_dir + "/three.pristine";
    fs::copy_file(m_folder + "/three.pdf", pristine);
    ZUV_TAKEOUT2 rec = record("three.pdf", 3, 3);
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.TakeOut(&rec, 1), 0) << lastMessage();
    std::unique_ptr<ZUV_TAKEOUT_PAGE[]> pages(rec.pages);
    EXPECT_STREQ(rec.target, (m_folder + "/three_3.pdf").c_str());
    EXPECT_NE(run({"pdfinfo", m_folder + "/three.pdf"}).find("Pages:           2"), std::string::npos);
    EXPECT_NE(run({"pdfinfo", rec.target}).find("Pages:           1"), std::string::npos);
    EXPECT_EQ(rec.sourceDisplay.m_page, 2u);
    EXPECT_EQ(pagesOf("three.pdf"), "1/2,2/2");
    CZuvGroup undo(nullptr, 0);
    ASSERT_EQ(undo.UndoTakeOut(&rec, 1), 0) << lastMessage();
    EXPECT_TRUE(same(m_folder + "/three.pdf", pristine));
    EXPECT_EQ(pagesOf("three.pdf"), "1/3,2/3,3/3");
}

TEST_F(TakeOutTest, PageOfAnHtmlDocumentBecomesAFileBesideItAndGoesBack)
{
    // A page that is not an image keeps the document from being an image document.
    std::vector<MOF_FilePathW> files(3, MOF_FilePathW {});
    const char* names[3] = {"m1.jpg", "m2.jpg", "m3.txt"};
    for (int k = 0; k < 3; ++k) {
        const std::string from = m_dir + "/src/" + names[k];
        fs::create_directories(m_dir + "/src");
        if (k < 2) image(from, {"-size", "30x20", "xc:gray" + std::to_string(20 * (k + 1))});
        else std::ofstream(from) << "notes\n";
        fs::copy_file(from, m_dir + "/" + names[k]);
        std::snprintf(files[size_t(k)].path, 260, "%s", from.c_str());
    }
    const std::string doc = m_folder + "/doc.htm";
    ASSERT_EQ(Create_MOFW(doc.c_str(), files.data(), 3, 0, nullptr, nullptr), 0);
    catalogue();
    ASSERT_EQ(pagesOf("doc.htm"), "1/3,2/3,3/3");
    ZUV_TAKEOUT2 rec = record("doc.htm", 3, 2);
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.TakeOut(&rec, 1), 0) << lastMessage();
    std::unique_ptr<ZUV_TAKEOUT_PAGE[]> pages(rec.pages);
    EXPECT_STREQ(rec.target, (m_folder + "/m2.jpg").c_str());
    EXPECT_TRUE(same(rec.target, m_dir + "/m2.jpg"));
    EXPECT_EQ(GetFiles_MOFW(doc.c_str()), 2);
    EXPECT_EQ(pagesOf("doc.htm"), "1/2,2/2");
    EXPECT_EQ(pagesOf("m2.jpg"), "1/1");
    CZuvGroup undo(nullptr, 0);
    ASSERT_EQ(undo.UndoTakeOut(&rec, 1), 0) << lastMessage();
    EXPECT_FALSE(fs::exists(m_folder + "/m2.jpg"));
    std::vector<MOF_FilePathW> back(3, MOF_FilePathW {});
    ASSERT_EQ(GetFilesName_MOFW(doc.c_str(), back.data(), 3), 0);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(same(back[size_t(k)].path, m_dir + "/" + names[k])) << "page " << k + 1;
    EXPECT_EQ(pagesOf("doc.htm"), "1/3,2/3,3/3");
}

TEST_F(TakeOutTest, LastPageOfAnImageDocumentComesBackAsTheCurrentPage)
{
    std::vector<MOF_FilePathW> files(3, MOF_FilePathW {});
    fs::create_directories(m_dir + "/src");
    for (int k = 0; k < 3; ++k) {
        const std::string from = m_dir + "/src/i" + std::to_string(k + 1) + ".jpg";
        image(from, {"-size", "30x20", "xc:gray" + std::to_string(20 * (k + 1))});
        fs::copy_file(from, m_dir + "/i" + std::to_string(k + 1) + ".jpg");
        std::snprintf(files[size_t(k)].path, 260, "%s", from.c_str());
    }
    const std::string doc = m_folder + "/album.htm";
    ASSERT_EQ(Create_MOFW(doc.c_str(), files.data(), 3, 0, nullptr, nullptr), 0);
    catalogue();
    ZUV_TAKEOUT2 rec = record("album.htm", 3, 3);
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.TakeOut(&rec, 1), 0) << lastMessage();
    std::unique_ptr<ZUV_TAKEOUT_PAGE[]> pages(rec.pages);
    EXPECT_STREQ(rec.target, (m_folder + "/album_3.htm").c_str()) << "the page became a document of its own";
    EXPECT_EQ(GetFiles_MOFW(rec.target), 1);
    EXPECT_EQ(GetFiles_MOFW(doc.c_str()), 2);
    EXPECT_EQ(pagesOf("album.htm"), "1/2,2/2");
    CZuvGroup undo(nullptr, 0);
    ASSERT_EQ(undo.UndoTakeOut(&rec, 1), 0) << lastMessage();
    EXPECT_FALSE(fs::exists(m_folder + "/album_3.htm"));
    EXPECT_FALSE(fs::exists(m_folder + "/album_3.files"));
    std::vector<MOF_FilePathW> back(3, MOF_FilePathW {});
    ASSERT_EQ(GetFilesName_MOFW(doc.c_str(), back.data(), 3), 0);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(same(back[size_t(k)].path, m_dir + "/i" + std::to_string(k + 1) + ".jpg")) << "page " << k + 1;
    std::ifstream in(doc);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("current=3"), std::string::npos)
        << "the page put back is the current page";
    EXPECT_EQ(pagesOf("album.htm"), "1/3,2/3,3/3");
}

// Every file under folder (the catalog aside) with its bytes, by path below folder.
std::map<std::string, std::string> filesUnder(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& f : fs::recursive_directory_iterator(folder)) {
        if (!f.is_regular_file() || f.path().filename().string().starts_with("~IMCatDB")) continue;
        std::ifstream in(f.path(), std::ios::binary);
        files[fs::relative(f.path(), folder).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// A document of exactly two page files is dissolved into them without a byte written, the rows
// and keywords going to the page files; the undo makes the document again at its own path with
// its page files in their places. Taking either page.
TEST_F(TakeOutTest, TwoPageHtmlDocumentIsDissolvedAndMadeAgain)
{
    fs::create_directories(m_dir + "/src");
    const std::string names[2] = {"d1.jpg", "d2.txt"};
    image(m_dir + "/d1.jpg", {"-size", "30x20", "xc:gray40"});
    std::ofstream(m_dir + "/d2.txt") << "notes\n";
    const std::string doc = m_folder + "/pair.htm", companion = m_folder + "/pair.files";
    for (int taken : {1, 2}) {
        SCOPED_TRACE(taken);
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        MOF_FilePathW files[2] = {};
        for (int k = 0; k < 2; ++k) {
            fs::copy_file(m_dir + "/" + names[k], m_dir + "/src/" + names[k], fs::copy_options::overwrite_existing);
            std::snprintf(files[k].path, 260, "%s/src/%s", m_dir.c_str(), names[k].c_str());
        }
        ASSERT_EQ(Create_MOFW(doc.c_str(), files, 2, 0, nullptr, nullptr), 0);
        catalogue();
        ASSERT_EQ(pagesOf("pair.htm"), "1/2,2/2");
        keyword("pair.htm", 1, 2, "一");
        keyword("pair.htm", 2, 2, "二");
        const auto thumbOf = [&](const std::string& file, int page) {
            return sql(catalogOf(m_folder), "SELECT hex(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" + file +
                                                "' AND 頁 = " + std::to_string(page));
        };
        const std::string thumb = thumbOf("pair.htm", 1);
        ASSERT_GT(thumb.size(), 100u);
        const auto before = filesUnder(m_folder);
        const std::string takenFile = companion + "/" + names[taken - 1], kept = companion + "/" + names[2 - taken];

        ZUV_TAKEOUT2 rec = record("pair.htm", 2, taken);
        CZuvGroup group(nullptr, 0);
        ASSERT_EQ(group.TakeOut(&rec, 1), 0) << lastMessage();
        std::unique_ptr<ZUV_TAKEOUT_PAGE[]> pages(rec.pages);
        EXPECT_EQ(rec.special, 1);
        EXPECT_STREQ(rec.target, takenFile.c_str());
        EXPECT_STREQ(rec.source, kept.c_str());
        EXPECT_STREQ(rec.document, doc.c_str());
        EXPECT_EQ(rec.targetPages, 1);
        EXPECT_EQ(rec.remainingPages, 1);
        EXPECT_TRUE(filesUnder(m_folder) == before) << "no file written";
        EXPECT_EQ(pagesOf("pair.htm"), "");
        EXPECT_EQ(pagesOf(names[0]), "1/1");
        EXPECT_EQ(pagesOf(names[1]), "1/1");
        EXPECT_EQ(keywords(), "d1.jpg|1|一\nd2.txt|1|二");
        EXPECT_EQ(thumbOf("d1.jpg", 1), thumb) << "the image page keeps its thumbnail";

        CZuvGroup undo(nullptr, 0);
        ASSERT_EQ(undo.UndoTakeOut(&rec, 1), 0) << lastMessage();
        EXPECT_STREQ(rec.source, doc.c_str());
        MOF_FilePathW back[2] = {};
        ASSERT_EQ(GetFilesName_MOFW(doc.c_str(), back, 2), 0);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(back[k].path, companion + "/" + names[k]) << "page " << k + 1;
            EXPECT_TRUE(same(back[k].path, m_dir + "/" + names[k])) << "page " << k + 1;
        }
        for (const auto& f : fs::directory_iterator(m_folder))
            EXPECT_FALSE(f.path().filename().string().starts_with(".~tk")) << "set-aside copy left";
        EXPECT_FALSE(fs::exists(rec.backup));
        EXPECT_EQ(pagesOf("pair.htm"), "1/2,2/2");
        EXPECT_EQ(pagesOf(names[0]), "");
        EXPECT_EQ(keywords(), "pair.htm|1|一\npair.htm|2|二");
        EXPECT_EQ(thumbOf("pair.htm", 1), thumb);
        for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
        m_messages.shown.clear();
    }
}

// An undo that cannot make the document again (a page file went) leaves every file as it was.
TEST_F(TakeOutTest, FailedRemakeOfADissolvedDocumentChangesNothing)
{
    fs::create_directories(m_dir + "/src");
    MOF_FilePathW files[2] = {};
    for (int k = 0; k < 2; ++k) {
        const std::string from = m_dir + "/src/e" + std::to_string(k + 1) + ".txt";
        std::ofstream(from) << "page " << k + 1 << "\n";
        std::snprintf(files[k].path, 260, "%s", from.c_str());
    }
    const std::string doc = m_folder + "/pair.htm";
    ASSERT_EQ(Create_MOFW(doc.c_str(), files, 2, 0, nullptr, nullptr), 0);
    ZUV_TAKEOUT2 rec = record("pair.htm", 2, 2);
    CZuvGroup group(nullptr, 1);
    ASSERT_EQ(group.TakeOut(&rec, 1), 0) << lastMessage();
    delete[] rec.pages;
    rec.pages = nullptr;
    ASSERT_EQ(rec.special, 1);
    fs::remove(rec.target);
    const auto before = filesUnder(m_folder);
    EXPECT_EQ(group.UndoTakeOut(&rec, 1), -1);
    EXPECT_TRUE(filesUnder(m_folder) == before);
    EXPECT_STREQ(rec.document, doc.c_str()) << "the record still describes the dissolved document";
    EXPECT_TRUE(fs::exists(rec.backup));
}

// A file put into the dissolved document's folder meanwhile is not lost when the document is made
// again: its old folder stays (set aside) when it still holds something besides the page files.
TEST_F(TakeOutTest, RemakeKeepsAFileAddedToTheDocumentFolder)
{
    fs::create_directories(m_dir + "/src");
    MOF_FilePathW files[2] = {};
    for (int k = 0; k < 2; ++k) {
        const std::string from = m_dir + "/src/f" + std::to_string(k + 1) + ".txt";
        std::ofstream(from) << "page " << k + 1 << "\n";
        std::snprintf(files[k].path, 260, "%s", from.c_str());
    }
    const std::string doc = m_folder + "/notes.htm";
    ASSERT_EQ(Create_MOFW(doc.c_str(), files, 2, 0, nullptr, nullptr), 0);
    ZUV_TAKEOUT2 rec = record("notes.htm", 2, 1);
    CZuvGroup group(nullptr, 1);
    ASSERT_EQ(group.TakeOut(&rec, 1), 0) << lastMessage();
    delete[] rec.pages;
    rec.pages = nullptr;
    ASSERT_EQ(rec.special, 1);
    const fs::path added = fs::path(rec.target).parent_path() / "mine.txt";
    std::ofstream(added) << "keep me\n";
    ASSERT_EQ(group.UndoTakeOut(&rec, 1), 0) << lastMessage();
    bool kept = false;
    for (const auto& e : fs::recursive_directory_iterator(m_folder))
        if (e.path().filename() == "mine.txt")
            kept = true;
    EXPECT_TRUE(kept) << "the added file is gone";
}

// A page of a KVP file becomes a KVP file of its own and the source keeps the other pages, each
// block byte for byte but for its page number; the undo gives the source back byte for byte.
TEST_F(TakeOutTest, PageOfAKvpFileThroughTheKvpClass)
{
    HMODULE module = LoadLibraryA(std::getenv("KVPCOM_MODULE"));
    ASSERT_NE(module, 0);
    ASSERT_EQ(reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(module, "DllRegisterServer"))(), S_OK);
    std::vector<kvtest::Bytes> blocks;
    kvtest::Bytes file = kvtest::header(1, 3, 1);
    for (uint16_t p = 1; p <= 3; ++p) {
        blocks.push_back(kvtest::paletteBlock(p, 8u * p, 4u + p));
        kvtest::append(file, blocks.back());
    }
    kvtest::writeFile(m_folder + "/three.kvp", file);
    // The blocks after the header, and the header's page count, of a container holding `pages`
    // of `blocks` in order, numbered from 1.
    const auto holding = [&](std::vector<size_t> pages) {
        kvtest::Bytes want(2);
        kv::kvp::putWord(&want[0], WORD(pages.size()));
        for (size_t i = 0; i < pages.size(); ++i) {
            kvtest::Bytes b = blocks[pages[i] - 1];
            kv::kvp::putWord(&b[5], WORD(i + 1));
            kvtest::append(want, b);
        }
        return want;
    };

    struct Case {
        int page;
        std::vector<size_t> kept;
    } const cases[] = {{2, {1, 3}}, {3, {1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ZUV_TAKEOUT2 rec = record("three.kvp", 3, c.page);
        CZuvGroup group(nullptr, 1);
        ASSERT_EQ(group.TakeOut(&rec, 1), 0) << lastMessage();
        std::unique_ptr<ZUV_TAKEOUT_PAGE[]> pages(rec.pages);
        EXPECT_STREQ(rec.target, (m_folder + "/three_" + std::to_string(c.page) + ".kvp").c_str());
        const auto holds = [](const std::string& path) {
            const kvtest::Bytes f = kvtest::readFile(path);
            kvtest::Bytes got(f.begin() + 2, f.begin() + 4);
            got.insert(got.end(), f.begin() + 128, f.end());
            return got;
        };
        EXPECT_TRUE(holds(rec.target) == holding({size_t(c.page)})) << "the taken page alone";
        EXPECT_TRUE(holds(m_folder + "/three.kvp") == holding(c.kept));
        ASSERT_EQ(group.UndoTakeOut(&rec, 1), 0) << lastMessage();
        EXPECT_TRUE(kvtest::readFile(m_folder + "/three.kvp") == file);
        EXPECT_FALSE(fs::exists(rec.target));
    }
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

// The annotations of a KVP file stay with their pages when one is taken out: the source rebuilt
// without the taken page keeps the other page's annotation block and a taken page kept as a
// container keeps its own, each numbered for its new place. In the per-colour mode a two-colour
// page becomes a TIFF file (BWIMG 0) with its annotations burned in (HjSave 1). The undo gives the
// source back byte for byte.
TEST_F(TakeOutTest, AnnotationsOfAKvpFileStayWithTheirPages)
{
    HMODULE module = LoadLibraryA(std::getenv("KVPCOM_MODULE"));
    ASSERT_NE(module, 0);
    ASSERT_EQ(reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(module, "DllRegisterServer"))(), S_OK);
    const AnnotatedKvp kvp;
    struct Case {
        const char* name;
        int mode, page;
        const char* target;
    } const cases[] = {{"kept a container", 0, 1, "two_1.kvp"}, {"per colour: TIFF", 1, 2, "two_2.TIF"}};
    char key[260] = {};
    ASSERT_GE(kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
    for (const char* name : {"BWIMG", "HjSave"})
        ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key, name, name[0] == 'H' ? 1 : 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key, "UNGROUPFILETYPE", uint32_t(c.mode)));
        kvtest::writeFile(m_folder + "/two.kvp", kvp.file);
        ZUV_TAKEOUT2 rec = record("two.kvp", 2, c.page);
        CZuvGroup group(nullptr, 1);
        ASSERT_EQ(group.TakeOut(&rec, 1), 0) << lastMessage();
        std::unique_ptr<ZUV_TAKEOUT_PAGE[]> taken(rec.pages);
        EXPECT_STREQ(rec.target, (m_folder + "/" + c.target).c_str());
        EXPECT_TRUE(blockKinds(m_folder + "/two.kvp") == kvp.alone(3 - c.page)) << "the other page with its annotations";
        if (c.mode == 0) {
            EXPECT_TRUE(blockKinds(rec.target) == kvp.alone(c.page)) << "the taken page with its annotations";
        } else {
            EXPECT_TRUE(AnnotatedKvp::secondPageShown(pagePixels(rec.target, 1), true)) << "its lines burned in";
        }
        ASSERT_EQ(group.UndoTakeOut(&rec, 1), 0) << lastMessage();
        EXPECT_TRUE(kvtest::readFile(m_folder + "/two.kvp") == kvp.file);
        EXPECT_FALSE(fs::exists(rec.target));
    }
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

// Old-style JPEG pages (compression 6), of one strip and of several, are each taken out; the page
// and the pages that stay are written new-style. A page whose stored data makes one stream keeps
// it, its pixels those of the JPEG file it was made of (the page's own file was coded again, the
// pages of several strips refused); a page of strips coded on their own is coded again close to it.
TEST_F(TakeOutTest, EveryOldStyleJpegPageIsTakenOut)
{
    struct Case {
        const char* content;
        oldjpeg::Layout layout;
        bool copied;
    } cases[] = {{"gradient:red-blue", oldjpeg::Layout::OneStrip, true},
                 {"plasma:fractal", oldjpeg::Layout::BareStrips, true},
                 {"gradient:yellow-navy", oldjpeg::Layout::TableStrips, false}};
    std::vector<oldjpeg::Page> pages;
    std::vector<std::string> jpegs;
    for (const Case& c : cases) {
        const std::string plain = m_dir + "/plain.jpg";
        jpegs.push_back(m_dir + "/j" + std::to_string(jpegs.size() + 1) + ".jpg");
        run({"convert", "-seed", "7", "-size", "120x80", c.content, "-sampling-factor", "2x2", "-quality", "85", plain});
        // A restart marker after each row of 16 x 16 blocks: five strips of 16 rows.
        kv::process::StartOptions into;
        into.stdoutPath = jpegs.back();
        ASSERT_EQ(kv::process::run({"jpegtran", "-restart", "1", plain}, into).value_or(-1), 0);
        std::ifstream in(jpegs.back(), std::ios::binary);
        pages.push_back({{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, 120, 80,
                         c.layout == oldjpeg::Layout::OneStrip ? 80u : 16u, c.layout});
    }
    const std::string old = m_dir + "/old.tif";
    ASSERT_TRUE(oldjpeg::writeFile(old, pages));
    // Each page's compression as libtiff's own tool names it.
    auto schemes = [this](const std::string& path) {
        std::string info, out;
        kv::testing::runProgram({"tiffinfo", path}, &info, true);
        for (size_t at = info.find("Compression Scheme: "); at != std::string::npos;
             at = info.find("Compression Scheme: ", at + 1))
            out += info.substr(at + 20, info.find('\n', at) - at - 20) + ";";
        return out;
    };
    ASSERT_EQ(schemes(old), "Old-style JPEG;Old-style JPEG;Old-style JPEG;");
    // The second page carries marks, which go with it whichever page is taken out.
    using tiffannotation::Bytes, tiffannotation::describe, tiffannotation::describeFile;
    const Bytes marks = tiffannotation::sample(300, 11), none;
    tiffannotation::annotate(old, 1, marks);
    // Page `index` of a file shows the JPEG file's very pixels (a stream copied as it stands), or
    // pixels close to them.
    auto shows = [this](const std::string& file, int index, const std::string& jpeg, bool exactly) {
        const std::string d = run({"convert", "-quiet", file + "[" + std::to_string(index) + "]", jpeg, "-metric",
                                   exactly ? "AE" : "PSNR", "-compare", "-format", "%[distortion]", "info:"});
        return exactly ? d == "0" : (d == "inf" || std::atof(d.c_str()) > 35.0);
    };
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("page " + std::to_string(k));
        const std::string source = m_folder + "/old.tif";
        fs::copy_file(old, source, fs::copy_options::overwrite_existing);
        ZUV_TAKEOUT2 rec = record("old.tif", 3, k);
        CZuvGroup group(nullptr, 1);
        ASSERT_EQ(group.TakeOut(&rec, 1), 0) << lastMessage();
        std::unique_ptr<ZUV_TAKEOUT_PAGE[]> held(rec.pages);
        EXPECT_STREQ(rec.target, (m_folder + "/old_" + std::to_string(k) + ".tif").c_str());
        EXPECT_EQ(schemes(rec.target), "JPEG;");
        EXPECT_EQ(schemes(source), "JPEG;JPEG;");
        EXPECT_TRUE(shows(rec.target, 0, jpegs[size_t(k - 1)], cases[k - 1].copied));
        std::vector<Bytes> left;
        for (int j = 1, index = 0; j <= 3; ++j) {
            if (j == k) continue;
            EXPECT_TRUE(shows(source, index++, jpegs[size_t(j - 1)], cases[j - 1].copied)) << "page " << j;
            left.push_back(j == 2 ? marks : none);
        }
        EXPECT_EQ(describeFile(rec.target), describe({k == 2 ? marks : none}));
        EXPECT_EQ(describeFile(source), describe(left));
        fs::remove(rec.target);
        fs::remove(rec.backup);
    }
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

// A TIFF page's marks (its annotation block) go with it byte for byte: the page taken out keeps
// its own, the pages that stay keep theirs, and the undo gives the file back as it was.
TEST_F(TakeOutTest, MarksOfTiffPagesStayWithTheirPages)
{
    using tiffannotation::Bytes, tiffannotation::describe, tiffannotation::describeFile;
    multi("three.tif", 3);
    const std::string file = m_folder + "/three.tif", pristine = m_dir + "/three.pristine";
    const Bytes marks = tiffannotation::sample(700, 3), more = tiffannotation::sample(40, 90), none;
    tiffannotation::annotate(file, 1, marks);
    tiffannotation::annotate(file, 2, more);
    fs::copy_file(file, pristine);
    ZUV_TAKEOUT2 rec = record("three.tif", 3, 2);
    CZuvGroup group(nullptr, 1);
    ASSERT_EQ(group.TakeOut(&rec, 1), 0) << lastMessage();
    std::unique_ptr<ZUV_TAKEOUT_PAGE[]> held(rec.pages);
    EXPECT_STREQ(rec.target, (m_folder + "/three_2.tif").c_str());
    EXPECT_EQ(describeFile(rec.target), describe({marks})) << "the page taken out";
    EXPECT_EQ(describeFile(file), describe({none, more})) << "the pages that stay";
    EXPECT_EQ(differing(rec.target, 0, m_dir + "/p2.pbm"), "0");
    CZuvGroup undo(nullptr, 1);
    ASSERT_EQ(undo.UndoTakeOut(&rec, 1), 0) << lastMessage();
    EXPECT_TRUE(same(file, pristine));
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

TEST_F(TakeOutTest, RefusalsChangeNothing)
{
    multi("five.tif", 5);
    fs::copy_file(m_folder + "/five.tif", m_folder + "/other.tiff");
    const std::string pristine = m_dir + "/five.pristine";
    fs::copy_file(m_folder + "/five.tif", pristine);
    // A kind that is not taken apart is told and passed over.
    ZUV_TAKEOUT2 tiff = record("other.tiff", 5, 2);
    CZuvGroup group(nullptr, 1);
    ASSERT_EQ(group.TakeOut(&tiff, 1), 0);
    delete[] tiff.pages;
    EXPECT_EQ(lastMessage(), "4881 " + m_folder + "/other.tiff");
    EXPECT_TRUE(same(m_folder + "/other.tiff", pristine));
    EXPECT_EQ(tiff.backup[0], 0) << "no backup of a file left alone";

    // An undo whose backup is gone, or whose target is read-only, changes nothing.
    ZUV_TAKEOUT2 rec = record("five.tif", 5, 2);
    ASSERT_EQ(group.TakeOut(&rec, 1), 0);
    delete[] rec.pages;
    rec.pages = nullptr;
    const std::string taken = m_dir + "/taken.tif";
    fs::copy_file(m_folder + "/five.tif", taken);
    ASSERT_TRUE(fo::setReadOnly(rec.target, true));
    EXPECT_EQ(group.UndoTakeOut(&rec, 1), -1);
    ASSERT_TRUE(fo::setReadOnly(rec.target, false));
    const std::string backup = rec.backup;
    fs::rename(backup, m_dir + "/moved.bak");
    EXPECT_EQ(group.UndoTakeOut(&rec, 1), -1);
    EXPECT_TRUE(same(m_folder + "/five.tif", taken));
    EXPECT_TRUE(fs::exists(rec.target));
    fs::rename(m_dir + "/moved.bak", backup);
    EXPECT_EQ(group.UndoTakeOut(&rec, 1), 0);
    EXPECT_TRUE(same(m_folder + "/five.tif", pristine));
}

TEST_F(TakeOutTest, InjectedFaultsLeaveFilesIntact)
{
    using fo::testing::FaultInjector;
    using fo::testing::FaultPoint;
    multi("five.tif", 5);
    catalogue();
    const std::string pristine = m_dir + "/five.pristine";
    fs::copy_file(m_folder + "/five.tif", pristine);
    const std::string catalogPristine = m_dir + "/cat.pristine";
    fs::copy_file(catalogOf(m_folder), catalogPristine);
    const std::string rowsBefore = rowsOf(m_folder);
    // A write failing inside a copy takes the road of the copy failing at its start (both tested
    // for the file operations of the platform layer): the copies and renames are the points here.
    for (FaultPoint point : {FaultPoint::Rename, FaultPoint::Copy}) {
        for (int nth = 1; nth < 40; ++nth) {
            SCOPED_TRACE(testing::Message() << "point " << int(point) << " nth " << nth);
            fs::copy_file(pristine, m_folder + "/five.tif", fs::copy_options::overwrite_existing);
            fs::remove(m_folder + "/five_3.tif");
            fs::copy_file(catalogPristine, catalogOf(m_folder), fs::copy_options::overwrite_existing);
            ZUV_TAKEOUT2 rec = record("five.tif", 5, 3);
            bool fired;
            short taken, undone = -1;
            {
                FaultInjector inject(point, nth, ENOSPC);
                CZuvGroup group(nullptr, 0);
                taken = group.TakeOut(&rec, 1);
                if (taken == 0) {
                    const std::string after = m_dir + "/after.tif";
                    fs::copy_file(m_folder + "/five.tif", after, fs::copy_options::overwrite_existing);
                    undone = group.UndoTakeOut(&rec, 1);
                    if (undone != 0) {
                        // A failed undo leaves the file as the take-out left it, or whole again.
                        EXPECT_TRUE(same(m_folder + "/five.tif", after) || same(m_folder + "/five.tif", pristine));
                    }
                }
                fired = inject.fired();
            }
            delete[] rec.pages;
            if (taken != 0) {
                EXPECT_TRUE(same(m_folder + "/five.tif", pristine));
                EXPECT_FALSE(fs::exists(m_folder + "/five_3.tif"));
                EXPECT_EQ(rowsOf(m_folder), rowsBefore);
            } else if (undone == 0) {
                EXPECT_TRUE(same(m_folder + "/five.tif", pristine));
                EXPECT_EQ(rowsOf(m_folder), rowsBefore);
            }
            for (const auto& f : fs::directory_iterator(m_folder))
                EXPECT_FALSE(f.path().filename().string().starts_with(".five")) << "work file left";
            m_messages.shown.clear();
            if (!fired) break;
        }
    }
}

} // namespace
