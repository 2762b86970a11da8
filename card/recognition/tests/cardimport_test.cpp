// The import of card images into a card database made by the test, checked with sqlite3,
// tiffinfo and cmp.

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_load.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/kankyou.h"
#include "card/recognition/cardimport.h"
#include "card/frame/fileio.h"
#include "platform/fileops/fileops.h"
#include "card/recognition/imagefiles.h"
#include "card/recognition/loadmessages.h"
#include "platform/fileops/faultinject.h"
#include "platform/scan/scan.h"
#include "card/maintenance/tests/maintfixture.h"
#include "card/q7rmcvbf/q7rmcvbf_ui.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "platform/scan/scandialog.h"
#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace vbftest;

namespace {

// Stands in for the import window and keeps what the import reports, in call order. Nothing
// empties the lists between runs, so a second run in one test appends to the first: exact
// comparisons must come before later runs or count them in.
class RecordingView : public LoadFormView {
public:
    void SetCaption(const std::string&) override {}
    void SetComment(const std::string& c) override { comments.push_back(c); }
    void SetProgress(int p) override { progress.push_back(p); }
    std::vector<std::string> comments;
    std::vector<int> progress;
};

// The folder that the list is opened on and the imports go to. The rows that the full-folder tests
// insert with cabinet IDs 1, 0, 0, 0, 0 are counted in it.
constexpr const char* kDesk = "1/1/0/0/0/0";
const std::string kFull = "フォルダ内の総名刺データ数が９９９９を超えるため、名刺データを登録することが出来ません。";
const std::string kFailed = "名刺データベースの登録に失敗しました。";

// Gives each test a new database, opened as MainDb, with a card list standing on kDesk. The list
// is opened on MainDb and so comes after it. TearDown goes the other way: the driver first, then
// the list, then the base class.
class CardImportTest : public CardDbTest {
protected:
    static void SetUpTestSuite()
    {
        // QApplication keeps references to argc and argv for its whole life, so they must outlast
        // this function. The application itself is made once and stays for all tests of the
        // process.
        static int argc = 1;
        static char name[] = "cardimport_test";
        static char* argv[] = {name};
        if (!QApplication::instance())
            new QApplication(argc, argv);
        vbf::installWindowPart();
    }
    void SetUp() override
    {
        CardDbTest::SetUp();
        m_db = newDb();
        CardDbPath = m_db;
        ASSERT_EQ(KpDB_Open(MainDb, DbTestFoldFld, m_db, false), 0);
        ASSERT_EQ(KpDB_DataFldOpen(m_list, kDesk, MainDb, 0), 0);
        m_driver = std::make_unique<kv::ui::testing::Driver>();
    }
    void TearDown() override
    {
        m_driver.reset();
        KpDB_DataFldClose(m_list);
        CardDbTest::TearDown();
    }
    int16_t run(const std::string& source, int16_t mode, int16_t scan = 0, ImportMenus menus = {}, int32_t id = 0)
    {
        // A count the import never writes stays -1. A test that expects 0 or 1 therefore cannot
        // pass on the value left by the run before.
        m_count = -1;
        return LoadImgPathDataAddNewPrg2(m_list, id, kDesk, source, mode, m_count, scan, m_view, menus);
    }
    std::string sql(const std::string& q) { return sqlite3Tool(m_db, q); }
    // Returns the texts of all messages since the list was last cleared, so a test clears it
    // before the run whose messages it checks.
    std::vector<std::string> shownTexts()
    {
        std::vector<std::string> t;
        for (const auto& m : m_driver->messages().shown)
            t.push_back(m.text);
        return t;
    }
    std::string folder() const { return fs::path(m_db).parent_path().string(); }
    // Counts the .kbk files beside the database. Tests expect 0 after a run, failed or not,
    // because a finished import has to take its work file away.
    int workFiles() const
    {
        int n = 0;
        for (const auto& e : fs::directory_iterator(folder()))
            n += e.path().extension() == ".kbk";
        return n;
    }
    std::string m_db;
    KpDbDataFld m_list;
    RecordingView m_view;
    int16_t m_count = 0;
    std::unique_ptr<kv::ui::testing::Driver> m_driver;
};

TEST_F(CardImportTest, OneCardFromAFile)
{
    const Picture card = cardPicture(1400, 850, 400);
    save(card, path("card.bmp"));
    ASSERT_EQ(run(path("card.bmp"), 0), 0);
    EXPECT_EQ(m_count, 1);
    const std::string image = sql("SELECT ｲﾒｰｼﾞ FROM 名刺ﾃﾞｰﾀ");
    // The ID is read as hex without leading zeros, so 26 would read 1A. The stored image name must
    // be this text with .tif, and stoi with base 16 turns it back for the comparison with CardId.
    const std::string id = sql("SELECT printf('%X', 名刺ID) FROM 名刺ﾃﾞｰﾀ");
    EXPECT_EQ(image, id + ".tif");
    EXPECT_EQ(m_list.CardId, std::stoi(id, nullptr, 16)) << "the new card is current";
    const std::string info = tiffinfo(folder() + "/" + image);
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos);
    EXPECT_NE(info.find("KVCARD ID=" + id), std::string::npos) << "stamped";
    // Group 4 compression loses nothing, so the stored image must match the source pixel for
    // pixel.
    EXPECT_TRUE(samePixels(readTiff(folder() + "/" + image), card));
    EXPECT_EQ(m_view.progress, (std::vector<int>{5, 10, 15, 90, 95, 99}));
    EXPECT_EQ(workFiles(), 0);
}

// An import killed in the middle leaves its work file beside the database; the next import
// removes it, and keeps the work file of an import still running and the person's own files.
TEST_F(CardImportTest, TheNextImportRemovesTheWorkFileOfAKilledOne)
{
    // The child reports over the pipe once it has tried to take its work file. Without that the
    // parent could kill it too early and test nothing.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t killed = ::fork();
    if (killed == 0) {
        // The killed import: it had made and held ~KV000.kbk.
        std::string name;
        auto* lock = new kv::fileops::WorkFileLock;   // held until the process is killed
        const bool made = FileIo_GetTempName(folder(), "kbk", name) == 0;
        auto held = made ? kv::fileops::holdWorkFile(name) : kv::fileops::holdWorkFile("");
        if (held)
            *lock = std::move(*held);
        (void)!::write(p[1], held ? "yz" : "nz", 2);
        // The child must never return into the test runner, where it would run the remaining tests
        // a second time. pause ends after a handled signal, hence the loop.
        for (;;)
            ::pause();
    }
    char c[2] = {};
    ASSERT_EQ(::read(p[0], c, 2), 2);
    ::close(p[0]);
    ::close(p[1]);
    // The first byte is y only when the child holds its work file; the kill makes sense only after
    // that.
    ASSERT_EQ(c[0], 'y');
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    // SIGKILL gives the child no chance to clean up, and after waitpid the process is gone. What
    // remains is a work file with no living owner, which is the state the next import has to
    // recognise.
    ASSERT_TRUE(fs::exists(folder() + "/~KV000.kbk"));
    // A running import's work file, and the person's files of like names.
    std::string running;
    // ~KV000.kbk still exists, so this call yields another name. This process holds that file
    // through the whole import, as a second running import would.
    ASSERT_EQ(FileIo_GetTempName(folder(), "kbk", running), 0);
    auto held = kv::fileops::holdWorkFile(running);
    ASSERT_TRUE(held);
    // Each name misses the work file pattern in one place: two digits instead of three, text in
    // front, or text behind. A loose match in the cleanup would delete one of them.
    for (const char* mine : {"~KV12.kbk", "my~KV000.kbk", "~KV000.kbk.old"})
        std::ofstream(folder() + "/" + mine) << "mine";

    const Picture card = cardPicture(1400, 850, 400);
    save(card, path("card.bmp"));
    ASSERT_EQ(run(path("card.bmp"), 0), 0);
    EXPECT_EQ(m_count, 1);
    EXPECT_FALSE(fs::exists(folder() + "/~KV000.kbk"));
    EXPECT_TRUE(fs::exists(running));
    for (const char* mine : {"~KV12.kbk", "my~KV000.kbk", "~KV000.kbk.old"})
        EXPECT_TRUE(fs::exists(folder() + "/" + mine)) << mine;
}

TEST_F(CardImportTest, ContainerPagesWithBacksSkipsAndCutOuts)
{
    // A two-sided scan of three pages: 1/2 are the face and back of the first card, 3 the face of
    // the second. ".TIF" is a page container; the same file named ".TIFF" is one image.
    std::vector<Picture> pages;
    for (int i = 1; i <= 3; ++i) {
        // The widths 1410, 1420 and 1430 make the pages differ, so a pixel comparison tells which
        // page ended up in which file.
        pages.push_back(cardPicture(1400 + 10 * i, 850, 400));
        save(pages.back(), path("p" + std::to_string(i) + ".bmp"));
        ASSERT_EQ(CreateG4TIFFfromPath(path("p" + std::to_string(i) + ".tif").c_str(),
                                       path("p" + std::to_string(i) + ".bmp").c_str()),
                  0);
    }
    // tiffcp joins the three single-page files into one file of three pages, in the order given.
    ASSERT_EQ(kv::testing::runProgram({"tiffcp", path("p1.tif"), path("p2.tif"), path("p3.tif"), path("scan.TIF")}), 0);
    ImportMenus both;
    both.scanBoth = true;
    ASSERT_EQ(run(path("scan.TIF"), 0, 1, both), 0);
    EXPECT_EQ(m_count, 2);
    // The inner query sorts by ID before the texts are joined, so the lower ID comes first. The
    // line below splits a result such as "1A 1B" at its blank.
    const std::string ids = sql("SELECT group_concat(printf('%X', 名刺ID), ' ') FROM (SELECT 名刺ID FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID)");
    const std::string first = ids.substr(0, ids.find(' ')), second = ids.substr(ids.find(' ') + 1);
    EXPECT_TRUE(samePixels(readTiff(folder() + "/" + first + "_B.tif"), pages[1])) << "page 2 is the back";
    EXPECT_TRUE(samePixels(readTiff(folder() + "/" + second + ".tif"), pages[2]));
    // Three pages are an odd number, so the last face has no partner and its card must get no back
    // file.
    EXPECT_FALSE(fs::exists(folder() + "/" + second + "_B.tif"));
    EXPECT_EQ(m_view.progress, (std::vector<int>{5, 10, 15, 40, 65, 95, 99}));

    // Without the scan flag the second page is a card of its own; ".TIFF" is one image.
    fs::copy_file(path("scan.TIF"), path("scan.TIFF"));
    // The menus still ask for both sides, but with the scan argument 0 the pages are not paired.
    // m_count covers this run alone: it is 3 while the database now holds 2 + 3 = 5 cards.
    ASSERT_EQ(run(path("scan.TIF"), 0, 0, both), 0);
    EXPECT_EQ(m_count, 3);
    ASSERT_EQ(run(path("scan.TIFF"), 0, 0, both), 0);
    EXPECT_EQ(m_count, 1);

    // A container page of 200 dpi is skipped with 1215; the other pages come in.
    mainttest::Page good, low;
    good.width = low.width = 640;
    good.height = low.height = 400;
    good.resolution = 400;
    good.pageHeightTenths = 10;
    low.resolution = 200;
    low.pageHeightTenths = 20;
    mainttest::writeKim(path("cards.kim"), {good, low, good});
    m_driver->messages().shown.clear();
    // The run still returns 0: an unusable page costs only itself, and the page after it is
    // stored.
    ASSERT_EQ(run(path("cards.kim"), 0), 0);
    EXPECT_EQ(m_count, 2);
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"未サポート形式のデータが含まれているため、読み飛ばします。"}));
}

TEST_F(CardImportTest, CutOutOfASingleImage)
{
    const std::vector<CardPlace> places = {{850, 800, 1433, 866, 1.0}, {2450, 830, 1433, 866, -1.0}};
    save(cardsPage(places, false), path("two.bmp"));
    ASSERT_EQ(run(path("two.bmp"), 0), 0);
    EXPECT_EQ(m_count, 2);
    // The cut-out comes before the reading of the image. The exact lists here hold because this is
    // the first run of the test.
    EXPECT_EQ(m_view.comments, (std::vector<std::string>{"イメージ自動切り出し中", "イメージを読込んでいます。"}));
    EXPECT_EQ(m_view.progress, (std::vector<int>{5, 10, 30, 60, 90, 90, 95, 99}));
    // Each card cut from the page has a row of its own with an image name, not one row for the
    // whole page.
    EXPECT_EQ(sql("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE ｲﾒｰｼﾞ IS NOT NULL"), "2");
    // A page with nothing to cut out: 1217, nothing added.
    save(Picture(3307, 4677, 1, 400), path("empty.bmp"));
    m_driver->messages().shown.clear();
    EXPECT_EQ(run(path("empty.bmp"), 0), 1);
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"イメージの自動切り出しに失敗しました。"}));
}

TEST_F(CardImportTest, ReplacingTheBackLeavesFaceAndResultsAlone)
{
    save(cardPicture(1400, 850, 400), path("face.bmp"));
    const Picture backPicture = cardPicture(1300, 800, 400);
    save(backPicture, path("back.bmp"));
    ASSERT_EQ(run(path("face.bmp"), 0), 0);
    const int32_t id = m_list.CardId;
    const std::string face = folder() + "/" + GetImageFileName(id);
    const std::string back = GetBackFileName(face);
    const std::string rif = GetRifFileName(face);
    // The content does not matter; the test only checks that replacing the back leaves the results
    // file in place.
    std::ofstream(rif) << "results";
    // The old back is made from the face picture of 1400 by 850, so it cannot be mistaken for the
    // new back of 1300 by 800.
    ASSERT_EQ(CreateG4TIFFfromPath(back.c_str(), path("face.bmp").c_str()), 0);
    // Copies of both files as they are now. Comparing bytes, not pixels, also notices a file that
    // was written again with the same picture.
    fs::copy_file(face, path("face_before.tif"));
    fs::copy_file(back, path("back_before.tif"));
    ImportMenus backShown;
    // With the face not shown, a run in mode 1 replaces the back of the card whose ID is passed.
    backShown.faceShown = false;
    // A failed write puts the old back back under its name.
    std::ofstream(path("broken.bmp")) << "BM broken";
    m_driver->messages().shown.clear();
    EXPECT_EQ(run(path("broken.bmp"), 1, 0, backShown, id), 1);
    EXPECT_TRUE(sameBytes(back, path("back_before.tif")));
    // Only the last message is compared, so others may come before it.
    EXPECT_EQ(shownTexts().back(), kFailed);
    EXPECT_EQ(workFiles(), 0);
    // A damaged file in mode 0 adds nothing and leaves no work file.
    m_driver->messages().shown.clear();
    EXPECT_EQ(run(path("broken.bmp"), 0), 1);
    EXPECT_EQ(shownTexts().back(), kFailed);
    EXPECT_EQ(workFiles(), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "1");
    // A good one replaces the back only.
    ASSERT_EQ(run(path("back.bmp"), 1, 0, backShown, id), 0);
    // Replacing an image adds no card, so the count is a written 0 and not the -1 set by run.
    EXPECT_EQ(m_count, 0);
    EXPECT_TRUE(samePixels(readTiff(back), backPicture));
    EXPECT_TRUE(sameBytes(face, path("face_before.tif")));
    EXPECT_EQ(sql("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "1");
    EXPECT_TRUE(fs::exists(rif));
    EXPECT_EQ(workFiles(), 0);
}

TEST_F(CardImportTest, CardsWithoutImageAndFullFolders)
{
    // Both modes add a card without an image, so the source path is empty and the image column
    // stays NULL.
    for (int16_t mode : {-2, -3}) {
        ASSERT_EQ(run("", mode), 0);
        EXPECT_EQ(m_count, 1);
    }
    EXPECT_EQ(sql("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE ｲﾒｰｼﾞ IS NULL"), "2");
    // The view has collected both runs, so the five steps of a card without an image appear twice.
    EXPECT_EQ(m_view.progress, (std::vector<int>{5, 20, 50, 95, 99, 5, 20, 50, 95, 99}));
    // A folder holding 9999 cards takes none, in every mode, with 2520.
    ASSERT_EQ(sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9997) "
                  "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, ｷｬﾋﾞﾈｯﾄ4ID, ｷｬﾋﾞﾈｯﾄ5ID) "
                  "SELECT 100000 + i, 1, 0, 0, 0, 0 FROM n"),
              "");
    // The query added 9997 rows to the 2 cards from above, which makes 9999. It went past the list
    // through sqlite3, so the list is opened again to count them.
    ASSERT_EQ(KpDB_DataFldOpen(m_list, kDesk, MainDb, 0), 0);
    ASSERT_EQ(m_list.RecCount, 9999);
    save(cardPicture(1400, 850, 400), path("card.bmp"));
    for (int16_t mode : {-2, 0}) {
        m_driver->messages().shown.clear();
        EXPECT_EQ(run(mode == 0 ? path("card.bmp") : "", mode), 1) << mode;
        EXPECT_EQ(shownTexts(), (std::vector<std::string>{kFull})) << mode;
    }
    // Neither refused run left a row behind.
    EXPECT_EQ(sql("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "9999");
}

// Which pages of a source were stored, for the caller that deletes a scan or a handed-over file
// only when all of it was: a page whose card could not be stored and the pages after it, and an
// unusable page, are named; the source is whole only when none is.
TEST_F(CardImportTest, PagesNotStoredAreNamed)
{
    std::vector<std::string> parts;
    for (int i = 1; i <= 4; ++i) {
        const std::string bmp = path("q" + std::to_string(i) + ".bmp"), tif = path("q" + std::to_string(i) + ".tif");
        save(cardPicture(1400 + 10 * i, 850, 400), bmp);
        ASSERT_EQ(CreateG4TIFFfromPath(tif.c_str(), bmp.c_str()), 0);
        parts.push_back(tif);
    }
    // tiffcp takes the input files first and the output file last.
    std::vector<std::string> tiffcp = {"tiffcp"};
    tiffcp.insert(tiffcp.end(), parts.begin(), parts.end());
    tiffcp.push_back(path("four.TIF"));
    ASSERT_EQ(kv::testing::runProgram(tiffcp), 0);
    // The renames one page takes, counted on a run that fails nothing.
    int perPage = 0;
    {
        // An injector with 0 as its call number fails nothing and only counts the renames of the
        // run.
        kv::fileops::testing::FaultInjector count(kv::fileops::testing::FaultPoint::Rename, 0, 0);
        ASSERT_EQ(run(path("four.TIF"), 0), 0);
        // The four pages are stored in the same way, so a quarter of the calls belongs to each.
        perPage = count.calls() / 4;
    }
    // With 0 per page, the call number computed below would be 0 as well, which fails nothing.
    ASSERT_GT(perPage, 0);
    EXPECT_TRUE(LoadAllPagesStored);
    EXPECT_TRUE(LoadPagesNotStored.empty());

    // The card of page 3 cannot be given its image name (the last rename of that page).
    {
        // Picks the last rename of page 3: at 2 renames per page that would be call 6, after calls
        // 1 to 4 for the first two pages and 5 for the start of the third.
        kv::fileops::testing::FaultInjector fail(kv::fileops::testing::FaultPoint::Rename, 3 * perPage, ENOSPC);
        // Returns 0 although a page failed, because cards were stored before it. A caller that
        // looks at the result alone would take the source for complete.
        ASSERT_EQ(run(path("four.TIF"), 0), 0);
        EXPECT_TRUE(fail.fired());
    }
    EXPECT_EQ(m_count, 2);
    EXPECT_FALSE(LoadAllPagesStored);
    // The failure ends the run, so page 4 is named too although nothing was wrong with it.
    EXPECT_EQ(LoadPagesNotStored, (std::vector<int16_t>{3, 4}));

    // An unusable page is skipped and stays only in the source.
    mainttest::Page good, low;
    good.width = low.width = 640;
    good.height = low.height = 400;
    good.resolution = 400;
    good.pageHeightTenths = 10;
    low.resolution = 200;
    low.pageHeightTenths = 20;
    mainttest::writeKim(path("cards.kim"), {good, low, good});
    ASSERT_EQ(run(path("cards.kim"), 0), 0);
    EXPECT_EQ(m_count, 2);
    EXPECT_FALSE(LoadAllPagesStored);
    // Unlike the failed store above, a skipped page does not end the run: page 3 is stored, and
    // page 2 alone is named.
    EXPECT_EQ(LoadPagesNotStored, (std::vector<int16_t>{2}));
}

TEST_F(CardImportTest, FolderFillsUpDuringACutOut)
{
    ASSERT_EQ(sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9998) "
                  "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, ｷｬﾋﾞﾈｯﾄ4ID, ｷｬﾋﾞﾈｯﾄ5ID) "
                  "SELECT 100000 + i, 1, 0, 0, 0, 0 FROM n"),
              "");
    // The list starts at 9998 cards, which leaves room for one. The page below holds two, so the
    // first card brings the folder to 9999 and the second is refused.
    ASSERT_EQ(KpDB_DataFldOpen(m_list, kDesk, MainDb, 0), 0);
    const std::vector<CardPlace> places = {{850, 800, 1433, 866, 1.0}, {2450, 830, 1433, 866, -1.0}};
    save(cardsPage(places, true), path("two.bmp"));
    // One card was stored, so the run counts as done, and the full folder is reported by its
    // message only.
    EXPECT_EQ(run(path("two.bmp"), 0), 0);
    EXPECT_EQ(m_count, 1);
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{kFull}));
    EXPECT_EQ(workFiles(), 0);
}

TEST_F(CardImportTest, FeederScanOfTenSheetsWithBothSides)
{
    // Registered before the scan starts, because the scan call opens the options window modally
    // and returns only after this handler has pressed OK.
    m_driver->onModal(kv::scan::kScanOptionsFormName, [](kv::ui::forms::Form& f) {
        using namespace kv::ui::forms;
        f.get<ComboBox>("cmbSource").setListIndex(1);
        f.get<TextBox>("txtWidth").setText("91");
        f.get<TextBox>("txtHeight").setText("55");
        f.get<CommandButton>("cmdOK").fireClick();
    });
    // Receives the path of the scanned file, which is then the source of the import.
    char scanned[262] = {};
    ASSERT_EQ(vbfScanKvp2(0, scanned, 1, "Kelvara", "", 1, "", 1, 2), 0);
    ImportMenus both;
    both.scanBoth = true;
    // The scan argument and scanBoth together pair the pages as face and back, which gives five
    // cards with five back files.
    ASSERT_EQ(run(scanned, 0, 1, both), 0);
    EXPECT_EQ(m_count, 5);
    EXPECT_EQ(sql("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "5");
    int backs = 0;
    for (const auto& e : fs::directory_iterator(folder()))
        backs += e.path().filename().string().find("_B.tif") != std::string::npos;
    EXPECT_EQ(backs, 5);
    fs::remove(scanned);
}

TEST_F(CardImportTest, ScanFailuresShowTheirMessages)
{
    struct Case {
        const char* injected;
        int16_t code;
        const char* text;
    } const cases[] = {
        {"SANE_STATUS_JAMMED", -34, "スキャナの読取り中に異常が発生しました。"},
        {"SANE_STATUS_NO_DOCS", -35, "用紙が設定されていません。"},
        {"SANE_STATUS_DEVICE_BUSY", -32, "スキャナが他で使用されています。"},
        {"SANE_STATUS_IO_ERROR", -37, "スキャナ読取り中に異常が発生しました。"},
        {"SANE_STATUS_NO_MEM", -31, "スキャナ読取り中にメモリが不足しました。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.injected);
        // A new session for each case, so that an injected failure does not carry over into the
        // next one.
        kv::scan::Session s;
        ASSERT_EQ(s.open(), kv::scan::Status::Good);
        kv::scan::Options o;
        o.source = "Flatbed";
        o.dpi = 100;
        o.width = o.height = 20;
        ASSERT_EQ(s.apply(o), kv::scan::Status::Good);
        // An option of the SANE test device that makes reading return the given status. It is set
        // after the session is open and before the scan, so opening and setup still succeed.
        ASSERT_EQ(s.setOption("read-return-value", c.injected), kv::scan::Status::Good);
        // The callback accepts every page, so the status comes from the injected failure and not
        // from a stop by the caller.
        const int16_t code = int16_t(kv::scan::scanCode(s.scan([](kv::scan::Page&&) { return true; })));
        EXPECT_EQ(code, c.code);
        m_driver->messages().shown.clear();
        ScanKvpErrMsg(code);
        EXPECT_EQ(shownTexts(), (std::vector<std::string>{c.text}));
    }
    // No device (-36) and a write failure (-15); cancel shows nothing.
    m_driver->messages().shown.clear();
    ScanKvpErrMsg(-36);
    ScanKvpErrMsg(-15);
    // A return of 0 means that no message was shown, so the list below holds two texts for three
    // calls.
    EXPECT_EQ(ScanKvpErrMsg(1), 0);
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"スキャナの読取り中に異常が発生しました。", "ディスク容量が不足しました。"}));
    // The check's results.
    m_driver->messages().shown.clear();
    // The result is the number of the message shown, or 0 for none. 12 shows none, so the four
    // calls leave three texts, in the order of the calls.
    EXPECT_EQ(ImageLoadCheckErrMsg(12), 0);
    EXPECT_EQ(ImageLoadCheckErrMsg(11), 1004);
    EXPECT_EQ(ImageLoadCheckErrMsg(-9), 1209);
    EXPECT_EQ(ImageLoadCheckErrMsg(-7), 1211);
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"名刺では,扱えないイメージです。",
                                                      "未サポートのｄｐｉです。解像度が３００ｄｐｉ以上のイメージを指定して下さい。",
                                                      "ファイルが見つかりません。"}));
}

} // namespace
