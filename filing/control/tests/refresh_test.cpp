// The folder refresh cycle of the control object, driven as the folder view drives it, with the
// catalog read back through the sqlite3 tool and the messages through the scripted sink.

#include "filing/control/tests/controltest.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace ctltest;

// Three refreshes run over one folder: the first builds the catalog, the second must reuse it, and
// the third follows an edit made straight in the catalog. Reuse is proved twice, by the thumbnail
// counter standing still and by the row IDs staying equal.
TEST_F(ControlTest, NewFolderIsCataloguedAndASecondRefreshMakesNoThumbnail)
{
    image("a.jpg", {"-size", "80x60", "xc:red"});
    image("b.bmp", {"-size", "64x64", "xc:green"});
    // Three colours in one TIFF make three pages. With one page each from a.jpg and b.bmp that
    // gives the five thumbnails expected below; notes.txt adds none.
    image("p.tif", {"-size", "60x80", "xc:white", "xc:gray", "xc:black", "-compress", "none"});
    text("notes.txt");
    // Only differences of this counter are compared, so thumbnails made earlier do not matter.
    const long before = zuvctl_ThumbnailsMade();
    auto first = refresh(1);
    EXPECT_EQ(first.start, 0) << "a writable catalog made in the folder";
    // One result per file in the folder, not per page: four files give four zeros although p.tif
    // has three pages.
    EXPECT_EQ(first.steps, (std::vector<long> {0, 0, 0, 0}));
    EXPECT_EQ(first.complete, 0);
    EXPECT_EQ(zuvctl_ThumbnailsMade() - before, 5) << "one per image page";
    // Each line is file name, page, total pages, so p.tif|2|3 is page 2 of 3. A file that is not
    // an image gets a single row with 0|0.
    const std::string rows = "a.jpg|1|1\nb.bmp|1|1\nnotes.txt|0|0\np.tif|1|3\np.tif|2|3\np.tif|3|3";
    EXPECT_EQ(rowsOf(m_folder), rows);
    const std::string ids = idsOf(m_folder);

    // Declared at test scope because p, taken from this view, is read once more after the third
    // refresh.
    RecordingView again;
    const long mid = zuvctl_ThumbnailsMade();
    auto second = refresh(1, &again);
    EXPECT_EQ(second.steps, (std::vector<long> {0, 0, 0, 0}));
    EXPECT_EQ(zuvctl_ThumbnailsMade(), mid) << "unchanged files are read back, not made again";
    EXPECT_EQ(rowsOf(m_folder), rows);
    EXPECT_EQ(idsOf(m_folder), ids) << "the rows stay the same rows";
    ASSERT_EQ(again.items.size(), 4u);
    CZuvDisp* p = again.item(m_folder + "/p.tif");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetTotalPage(), 3u);
    EXPECT_EQ(p->GetPageNum(), 1u);
    CZuvDisp* n = again.item(m_folder + "/notes.txt");
    ASSERT_NE(n, nullptr);
    // The length 2 limits the comparison to the first two bytes, whatever follows them in the
    // text.
    EXPECT_EQ(std::string(n->GetColorNumStr(), 2), "\x81\x7C");

    // An unchanged file is shown at the page last shown, with that page's own figures.
    sql(catalogOf(m_folder), "UPDATE 画像V30L10 SET 表示頁 = 2 WHERE ﾌｧｲﾙ名 = 'p.tif'; "
                             "UPDATE 画像V30L10 SET 色数 = 1 WHERE ﾌｧｲﾙ名 = 'p.tif' AND 頁 = 2");
    RecordingView third;
    EXPECT_EQ(refresh(1, &third).steps, (std::vector<long> {0, 0, 0, 0}));
    CZuvDisp* shown = third.item(m_folder + "/p.tif");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetPageNum(), 2u);
    EXPECT_EQ(shown->GetTotalPage(), 3u);
    CZuvDisp twoColours;
    // The expected text is produced by CZuvDisp itself from the colour count 1 planted in page 2,
    // so the test does not depend on its wording.
    twoColours.SetColorStr(1);
    const auto colours = [](const CZuvDisp* d) { return std::string(d->GetColorNumStr(), 8); };
    EXPECT_EQ(colours(shown), colours(&twoColours));
    // Without this check the equality above would prove nothing, since page 1 might have had the
    // same colour text all along.
    EXPECT_NE(colours(p), colours(&twoColours)) << "the first page's figures were shown before";
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

// With kind 0 the text file yields neither a step nor a row, whereas kind 1 gives such a file a
// 0|0 row.
TEST_F(ControlTest, DisplayKindZeroListsImagesOnly)
{
    image("a.jpg", {"-size", "80x60", "xc:red"});
    text("notes.txt");
    auto r = refresh(0);
    EXPECT_EQ(r.steps, (std::vector<long> {0}));
    EXPECT_EQ(rowsOf(m_folder), "a.jpg|1|1");
}

// The rename is done on disk only, without telling the control, so the next refresh has to match
// the vanished a.jpg with the new c.jpg by itself. Equal image IDs before and after show that the
// row was renamed and not deleted and made again.
TEST_F(ControlTest, FileRenamedOutsideTakesOverItsRows)
{
    image("a.jpg", {"-size", "80x60", "xc:red"});
    image("b.jpg", {"-size", "70x60", "xc:blue"});
    refresh(1);
    const std::string before = sql(catalogOf(m_folder), "SELECT 画像ID FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'a.jpg'");
    fs::rename(m_folder + "/a.jpg", m_folder + "/c.jpg");
    auto r = refresh(1);
    // Two steps, for the files now present; the name that vanished gets no step of its own.
    EXPECT_EQ(r.steps, (std::vector<long> {0, 0}));
    EXPECT_EQ(rowsOf(m_folder), "b.jpg|1|1\nc.jpg|1|1");
    EXPECT_EQ(sql(catalogOf(m_folder), "SELECT 画像ID FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'c.jpg'"), before)
        << "the old rows took the new name";
}

// The page count decides what happens to a changed file: 3 to 4 pages gives new image IDs, 3 to 3
// keeps the IDs and updates the rows under them.
TEST_F(ControlTest, ChangedFileRewritesOrUpdatesItsRows)
{
    struct Case {
        const char* name;
        std::vector<std::string> pages;
        // Whether the image IDs after the second refresh must equal those of the first.
        bool sameRows;
        const char* rows;
    } const cases[] = {
        {"three pages become four: new rows", {"xc:white", "xc:gray", "xc:black", "xc:white"}, false,
         "p.tif|1|4\np.tif|2|4\np.tif|3|4\np.tif|4|4"},
        {"three pages stay three: rows updated in place", {"xc:black", "xc:black", "xc:white"}, true,
         "p.tif|1|3\np.tif|2|3\np.tif|3|3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a catalog, otherwise the four-page rows of the first case would
        // still be there when the second one files its three pages.
        fs::remove(catalogOf(m_folder));
        image("p.tif", {"-size", "60x80", "xc:white", "xc:gray", "xc:black", "-compress", "none"});
        refresh(1);
        const std::string ids = idsOf(m_folder);
        std::vector<std::string> args = {"-size", "60x80"};
        args.insert(args.end(), c.pages.begin(), c.pages.end());
        args.insert(args.end(), {"-compress", "none"});
        image("p.tif", args);
        // Both versions may be written within the same moment, so the time is moved on by 10
        // seconds to make the change visible in the file time.
        fs::last_write_time(m_folder + "/p.tif", fs::last_write_time(m_folder + "/p.tif") + std::chrono::seconds(10));
        auto r = refresh(1);
        EXPECT_EQ(r.steps, (std::vector<long> {0}));
        EXPECT_EQ(rowsOf(m_folder), c.rows);
        // Compared as a truth value so that one line serves both cases; the two ID lists are
        // printed on failure.
        EXPECT_EQ(idsOf(m_folder) == ids, c.sameRows) << ids << " / " << idsOf(m_folder);
    }
}

// What a refresh read from a file it counted before (its pages, whether they are LZW coded) is
// read again once the file is rewritten in place, even with its old times put back.
TEST_F(ControlTest, FileRewrittenUnderItsOldTimesIsReadAgain)
{
    image("p.tif", {"-size", "60x80", "xc:white", "xc:gray", "xc:black", "-compress", "none"});
    image("q.tif", {"-size", "60x80", "xc:white", "xc:gray", "-compress", "none"});
    // The replacement contents lie in m_dir, outside the browsed folder, so the refreshes do not
    // list them.
    image(m_dir + "/four.tif", {"-size", "60x80", "xc:white", "xc:gray", "xc:black", "xc:white", "-compress", "none"});
    std::string out;
    ASSERT_EQ(kv::testing::runProgram({"tiffcp", "-c", "lzw", m_folder + "/q.tif", m_dir + "/lzw.tif"}, &out, true), 0)
        << out;
    // The same time value is kept for later, when it is put back on the rewritten files.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {"p.tif", "q.tif"}) fs::last_write_time(m_folder + "/" + name, old);
    // Facts of a file are kept once it has not changed for a few seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    EXPECT_EQ(refresh(1).steps, (std::vector<long> {0, 0}));
    EXPECT_EQ(rowsOf(m_folder), "p.tif|1|3\np.tif|2|3\np.tif|3|3\nq.tif|1|2\nq.tif|2|2");
    // A refresh with nothing changed, run before the rewrite so that facts already kept are in use
    // when the content changes.
    EXPECT_EQ(refresh(1).steps, (std::vector<long> {0, 0}));

    const struct {
        const char* name;
        std::string from;
    } rewrites[] = {{"p.tif", m_dir + "/four.tif"}, {"q.tif", m_dir + "/lzw.tif"}};
    for (const auto& r : rewrites) {
        // The same file (its creation time stays), its content replaced, its time put back.
        std::ifstream in(r.from, std::ios::binary);
        // The unnamed stream is closed at the end of this statement, so its data is written out
        // before the old time is set. A stream still open at that point could change the time
        // again when it flushes.
        std::ofstream(m_folder + "/" + r.name, std::ios::binary | std::ios::trunc) << in.rdbuf();
        fs::last_write_time(m_folder + "/" + r.name, old);
    }
    EXPECT_EQ(refresh(1).steps, (std::vector<long> {0, 0}));
    // p.tif goes from three rows to four. q.tif goes from two page rows to a single 0|0 row
    // because its content is now LZW coded, yet its step is still 0, as this is display kind 1.
    EXPECT_EQ(rowsOf(m_folder), "p.tif|1|4\np.tif|2|4\np.tif|3|4\np.tif|4|4\nq.tif|0|0");
}

// An LZW coded TIFF is filed like a file that is not an image: its two pages collapse into one 0|0
// row. Under kind 0 its step is 1 and the view receives no item.
TEST_F(ControlTest, LzwTiffGetsOneSetOfPlainRows)
{
    image("plain.tif", {"-size", "60x80", "xc:white", "xc:gray", "-compress", "none"});
    std::string out;
    ASSERT_EQ(kv::testing::runProgram({"tiffcp", "-c", "lzw", m_folder + "/plain.tif", m_folder + "/lzw.tif"}, &out, true), 0)
        << out;
    // Leaves lzw.tif as the only file, so a single step and a single row are expected.
    fs::remove(m_folder + "/plain.tif");
    RecordingView view;
    auto r = refresh(0, &view);
    EXPECT_EQ(r.steps, (std::vector<long> {1}));
    EXPECT_EQ(rowsOf(m_folder), "lzw.tif|0|0") << "one set of plain rows";
    EXPECT_TRUE(view.items.empty()) << "not shown among image files";
    // A second pass must find the existing row and not add another one.
    r = refresh(0);
    EXPECT_EQ(r.steps, (std::vector<long> {1}));
    EXPECT_EQ(rowsOf(m_folder), "lzw.tif|0|0");
}

// Covers a read-only folder that already has a catalog, one that has none, and a file that appears
// in the first after its catalog was made.
TEST_F(ControlTest, UnwritableFolder)
{
    // The callback fills the folder while it can still be written. Browsing it here leaves a
    // catalog inside, which the second folder goes without.
    const std::string with = unwritableFolder("roWith", [&](const std::string& at) {
        image(at + "/old.jpg", {"-size", "40x40", "xc:red"});
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(at.c_str(), &manage);
        RecordingView v;
        kvessa::browse(ctrl, v, 1);
    });
    const std::string without = unwritableFolder("roWithout", [&](const std::string& at) {
        image(at + "/new.jpg", {"-size", "40x40", "xc:blue"});
    });
    if (with.empty() || without.empty()) GTEST_SKIP() << "no read-only folder could be made";
    struct Case {
        const char* name;
        std::string folder;
        // 1 when the folder's own catalog is opened read-only, 2 when a substitute stands in for
        // it; a writable catalog gives 0.
        long start;
        std::vector<long> steps;
    } const cases[] = {
        {"its own catalog, read-only", with, 1, {0}},
        {"a substitute catalog in the temporary folder", without, 2, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(c.folder.c_str(), &manage);
        RecordingView v;
        auto r = kvessa::browse(ctrl, v, 1);
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(r.steps, c.steps);
    }
    // The rows are read from the substitute path, since nothing could be written into the folder
    // itself.
    EXPECT_EQ(rowsOf("", zuv_GetSubstituteCatalogPath(without)), "new.jpg|1|1");
    // A new file in the read-only folder with its own catalog gets no rows (-2).
    const bool root = ::geteuid() == 0;
    // Root is not held back by permission bits, so for root the folder is a mount whose read-only
    // flag is lifted here; other users get by with chmod.
    if (root) ASSERT_EQ(::mount("tmpfs", with.c_str(), "tmpfs", MS_REMOUNT, nullptr), 0);
    else ::chmod(with.c_str(), 0755);
    image(with + "/later.jpg", {"-size", "40x40", "xc:green"});
    if (root) ASSERT_TRUE(remountReadOnly(with));
    else ::chmod(with.c_str(), 0555);
    CZuvManage manage(nullptr);
    CZuvCtrl ctrl(with.c_str(), &manage);
    RecordingView v;
    // One step is -2 for later.jpg, which cannot be filed; old.jpg still reads back with 0 from
    // the existing row.
    EXPECT_EQ(kvessa::browse(ctrl, v, 1).steps, (std::vector<long> {-2, 0}));
    EXPECT_EQ(rowsOf(with), "old.jpg|1|1");
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
    EXPECT_TRUE(m_messages.shown.empty());
}

// The stored version is overwritten to pose as an older or a newer catalog. In both cases the
// refresh must stop with -1 and leave the version alone, which is why one catalog can serve both
// cases in turn.
TEST_F(ControlTest, CatalogOfAnotherLayout)
{
    image("a.jpg", {"-size", "40x40", "xc:red"});
    refresh(1);
    struct Case {
        const char* name;
        int32_t version;
        int answer;       // 0: none scripted
        long start;
        std::vector<int> messages;
        std::vector<int> kinds;
    } const cases[] = {
        {"older, conversion declined", 0x00111000, 7, -1, {5387}, {4}},
        {"newer", 0x00400000, 0, -1, {5389}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql(catalogOf(m_folder), "UPDATE ﾊﾞｰｼﾞｮﾝ SET バージョン情報 = " + std::to_string(c.version));
        m_messages.shown.clear();
        if (c.answer) m_messages.answer(c.answer);
        auto r = refresh(1);
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(m_messages.numbers(), c.messages);
        // Must hold before the loop, which indexes both lists by the same i.
        ASSERT_EQ(m_messages.shown.size(), c.kinds.size());
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(m_messages.shown[i].kind, c.kinds[i]);
            EXPECT_EQ(m_messages.shown[i].context, m_folder);
        }
        // The column reads back in decimal: 0x00111000 is 1118208 and 0x00400000 is 4194304, on
        // either side of the current 3149824.
        EXPECT_EQ(sql(catalogOf(m_folder), "SELECT * FROM ﾊﾞｰｼﾞｮﾝ"), std::to_string(c.version)) << "left as it was";
    }
}

// Answering 6 to message 5387 lets the conversion run, where 7 declined it in the test above.
// Afterwards version, page rows, thumbnails, keywords and search rows are each checked in the
// converted catalog.
TEST_F(ControlTest, OldLayoutConvertedWhenTheUserAgrees)
{
    image("one.tif", {"-size", "40x40", "xc:white", "-compress", "none"});
    image("two.bmp", {"-size", "40x40", "xc:teal"});
    image("three.bmp", {"-size", "40x40", "xc:red"});
    writeOldLayoutCatalog(m_folder);
    // Files the old release filed in this folder with no search row (it kept them only for some),
    // one with a keyword; their files have changed since, so their rows are written again.
    sql(catalogOf(m_folder), "INSERT INTO 画像 VALUES (5, '" + m_folder + "', 'two.bmp', 100, 200, 1, 1, 1, 2, 24, NULL, NULL);"
                             "INSERT INTO 画像 VALUES (6, '" + m_folder + "', 'three.bmp', 100, 200, 1, 1, 1, 2, 24, NULL, NULL);"
                             "INSERT INTO ｷｰﾜｰﾄﾞ VALUES (6, 'c', 'of three');");
    m_messages.answer(6);
    auto r = refresh(1);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(m_messages.numbers(), (std::vector<int> {5387}));
    // 3149824 is 0x00301000, the version of the current layout.
    EXPECT_EQ(sql(catalogOf(m_folder), "SELECT * FROM ﾊﾞｰｼﾞｮﾝ"), "3149824");
    EXPECT_EQ(rowsOf(m_folder), "one.tif|1|1\nthree.bmp|1|1\ntwo.bmp|1|1");
    // Each file shows its picture, and the rows of the files filed before have theirs too.
    EXPECT_EQ(sql(catalogOf(m_folder), "SELECT ﾌｧｲﾙ名, ｻﾑﾈｲﾙ情報有無 FROM 画像V30L10 WHERE ﾌｧｲﾙ名 LIKE '%.bmp' ORDER BY ﾌｧｲﾙ名"),
              "three.bmp|1\ntwo.bmp|1");
    // Joined through the image ID, so the keyword is found only if it still points at the row
    // three.bmp has after being written again.
    EXPECT_EQ(sql(catalogOf(m_folder), "SELECT i.ﾌｧｲﾙ名, k.ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i ON i.画像ID = k.画像ID "
                                       "WHERE i.ﾌｧｲﾙ名 = 'three.bmp'"),
              "three.bmp|of three");
    // Counts image rows without a partner; IDs 5 and 6 were inserted without one, so the refresh
    // has to supply them.
    EXPECT_EQ(sql(catalogOf(m_folder), "SELECT count(*) FROM 画像V30L10 i WHERE NOT EXISTS "
                                       "(SELECT 1 FROM 検索 s WHERE s.ID = i.画像ID)"),
              "0") << "every image row has its search row";
}

// Plays the other user who has the catalog open. It sits outside the test so that the wait hook, a
// lambda without captures, can reach it.
std::unique_ptr<CZuvCatalog> g_holder;
bool g_releaseOnWait = false;

// The holder keeps the catalog open, so the refresh asks with message 5386. Answer 4 retries and
// succeeds because the holder lets go during the wait; answer 2 gives up with -1.
TEST_F(ControlTest, LockedCatalogIsRetriedOnRequest)
{
    image("a.jpg", {"-size", "40x40", "xc:red"});
    refresh(1);
    struct Case {
        const char* name;
        std::vector<int> answers;
        bool releaseOnWait;
        long start;
        std::vector<int> messages;
    } const cases[] = {
        {"retry after the other closed it", {4}, true, 0, {5386}},
        {"cancelled", {2}, false, -1, {5386}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_holder = std::make_unique<CZuvCatalog>();
        openCatalog(*g_holder, m_folder);
        g_waits.clear();
        g_releaseOnWait = c.releaseOnWait;
        kv::dao::SetWaitHook([](int ms) {
            g_waits.push_back(ms);
            if (g_releaseOnWait) g_holder.reset();
        });
        m_messages.shown.clear();
        for (int a : c.answers) m_messages.answer(a);
        auto r = refresh(1);
        // Back to a hook that only records, so a later wait no longer touches g_holder.
        kv::dao::SetWaitHook([](int ms) { g_waits.push_back(ms); });
        // Needed in the cancelled case, where the hook released nothing; after a retry the pointer
        // is already empty and this does nothing.
        g_holder.reset();
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(m_messages.numbers(), c.messages);
        ASSERT_FALSE(m_messages.shown.empty());
        EXPECT_EQ(m_messages.shown[0].kind, 5);
        EXPECT_EQ(m_messages.shown[0].context, m_folder);
        if (c.releaseOnWait) {
            // Exactly one wait of 3000 ms, so a single retry was enough.
            EXPECT_EQ(g_waits, (std::vector<int> {3000}));
        }
    }
}

} // namespace
