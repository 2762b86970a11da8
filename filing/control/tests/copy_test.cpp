// Copy, move, trash, delete and restore through CZuvCopy on real folders: contents checked
// byte for byte, catalogs read back with the sqlite3 tool, the view's calls recorded, the shell's
// questions answered by a script.

#include "filing/control/tests/copytest.h"

#include "platform/ui/progressdlg.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "imaging/thumbnails/zuvmof.h"
#include "platform/registry/registry.h"

#include <QApplication>
#include <QPushButton>

#include <algorithm>

namespace {

using namespace ctltest;

// Runs a copy with the destination shown and a move with the source shown over the same two files:
// a one-page JPEG with a keyword and a two-page TIFF. The rows, the keyword and the file contents
// must arrive in B, while the process's count of thumbnails made stays where it was, which is how
// a decode would be noticed.
TEST_F(CopyTest, CopyAndMoveCarryRowsWithoutDecoding)
{
    struct Case {
        const char* name;
        long kind;
        bool showSource;     // else the destination is shown
        const char* srcRows;  // rows of A afterwards
        const char* dstRows;  // rows of B afterwards
        // The view's recorded calls joined with "|", with the test directory cut from each path,
        // so the text does not depend on where the fixture lives.
        const char* viewLog;
    } const cases[] = {
        {"copy to another folder", 0, false, "a.jpg|1|1\np.tif|1|2\np.tif|2|2", "a.jpg|1|1\np.tif|1|2\np.tif|2|2",
         "add B/a.jpg|add B/p.tif"},
        {"move out of the folder shown", 1, true, "", "a.jpg|1|1\np.tif|1|2\np.tif|2|2",
         "remove F/a.jpg|remove F/p.tif"},
    };
    image(m_dir + "/pristine.jpg", {"-size", "80x60", "xc:red"});
    image(m_dir + "/pristine.tif", {"-size", "60x80", "xc:white", "xc:black", "-compress", "none"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the control left by the previous case, and with it the shown folder's catalog,
        // before the folders are removed from under it.
        m_ctrl.reset();
        fs::remove_all(m_folder);
        fs::remove_all(m_other);
        fs::create_directories(m_folder);
        fs::create_directories(m_other);
        fs::copy_file(m_dir + "/pristine.jpg", m_folder + "/a.jpg");
        fs::copy_file(m_dir + "/pristine.tif", m_folder + "/p.tif");
        catalogue(m_folder);
        // Just a.jpg gets a keyword, so the expected read-back from the destination is a single
        // line and a keyword landing on p.tif would show.
        keyword(m_folder, "a.jpg", "見積");
        if (c.showSource) show(m_folder);
        else show(m_other);
        // Read after the catalogue and the show, so thumbnails made while setting up do not count
        // against the copy or move itself.
        const long made = zuvctl_ThumbnailsMade();
        std::vector<ZUV_COPYINF> info;
        ASSERT_EQ(run(c.kind, m_other, {m_folder + "/a.jpg", m_folder + "/p.tif"}, 0, &info), 0);
        EXPECT_EQ(zuvctl_ThumbnailsMade(), made) << "rows carried, nothing decoded";
        ASSERT_EQ(info.size(), 2u);
        for (const ZUV_COPYINF& e : info) EXPECT_EQ(e.done, 1) << e.source;
        EXPECT_TRUE(same(m_other + "/a.jpg", m_dir + "/pristine.jpg"));
        EXPECT_EQ(rowsOf(m_folder), c.srcRows);
        EXPECT_EQ(rowsOf(m_other), c.dstRows);
        EXPECT_EQ(keywordsOf(m_other), "a.jpg|見積");
        std::string log;
        // Taken by value because the path prefix is cut out of it; the view's own log stays whole.
        for (std::string l : m_view.log) {
            // An entry such as "add <m_dir>/B/a.jpg" becomes "add B/a.jpg": the directory and its
            // slash go, which is m_dir.size() + 1 characters.
            const auto at = l.find(m_dir + "/");
            if (at != std::string::npos) l.erase(at, m_dir.size() + 1);
            log += (log.empty() ? "" : "|") + l;
        }
        EXPECT_EQ(log, c.viewLog);
        // No message is expected, so each one shown is reported as a failure with its number and
        // context; the list is then emptied so that it does not count against the next case.
        for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
        m_messages.shown.clear();
    }
}

// The carried rows hold the source rows' values field by field (thumbnail blocks, attributes,
// feature blob, search rows), and their times are those of the file that arrived, read back as
// the next refresh reads them.
TEST_F(CopyTest, CarriedRowsHoldTheSourceValuesAndTheArrivedFilesTimes)
{
    // Row identities, folder paths and times are not selected, since they may rightly differ
    // between the two catalogs. The search row's folder is compared with its own image row's
    // instead, giving 1 on both sides. The inner join drops an image row that has no search row,
    // so such a loss shows as a missing line.
    const std::string values =
        "SELECT i.ﾌｧｲﾙ名, 頁, i.総頁数, 表示頁, 用紙ｻｲｽﾞ, 色数, 明度, 特徴色, ｽﾍﾟｸﾄﾙ中心X, ｽﾍﾟｸﾄﾙ中心Y, "
        "hex(ｻﾑﾈｲﾙのBITMAOPINFO構造体), ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ, hex(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ), "
        "ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ, hex(Ostrel特徴情報), ｻﾑﾈｲﾙ情報有無, s.ﾊﾟｽ名 = i.ﾊﾟｽ名, s.頁番号, s.総頁数 "
        "FROM 画像V30L10 i JOIN 検索 s ON s.ID = i.画像ID ORDER BY i.ﾌｧｲﾙ名, 頁";
    // Gradients give the thumbnails varied pixel data, so the hex comparison tells more than it
    // would with one flat colour.
    image(m_dir + "/pristine.jpg", {"-size", "80x60", "gradient:red-blue"});
    image(m_dir + "/pristine.tif", {"-size", "60x80", "xc:white", "gradient:", "-compress", "none"});
    for (long kind : {0L, 1L}) {
        SCOPED_TRACE(kind == 0 ? "copy" : "move");
        m_ctrl.reset();
        for (const std::string& f : {m_folder, m_other}) {
            fs::remove_all(f);
            fs::create_directories(f);
        }
        fs::copy_file(m_dir + "/pristine.jpg", m_folder + "/a.jpg");
        fs::copy_file(m_dir + "/pristine.tif", m_folder + "/p.tif");
        catalogue(m_folder);
        const std::string before = sql(catalogOf(m_folder), values);
        // Three rows are expected, one of a.jpg and two of p.tif, and the text has no newline at
        // its end, hence two newlines. Without this check two empty results would compare as
        // equal.
        ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 2) << before;
        show(m_other);
        ASSERT_EQ(run(kind, m_other, {m_folder + "/a.jpg", m_folder + "/p.tif"}), 0);
        // The control is released first, so that the shown catalog is closed before it is read
        // here and opened again below.
        m_ctrl.reset();
        EXPECT_EQ(sql(catalogOf(m_other), values), before);
        CZuvCatalog cat;
        openCatalog(cat, m_other);
        for (const char* name : {"a.jpg", "p.tif"}) {
            const std::string path = m_other + "/" + name;
            CFileStatus status;
            ASSERT_TRUE(CFileStatus::GetStatus(path.c_str(), status));
            for (uint32_t page : {1u, 2u}) {
                ZUV_DATAINF key = record(path, page, 0, 0, 0);
                // a.jpg has one page, so a missing page 2 is passed over. A missing page 1 is not
                // and goes on to the time checks. A lost page 2 of p.tif cannot hide here, because
                // the comparison with the source rows above already covers all three rows.
                if (cat.GetThumbCatalog(&key, nullptr) == ZUV_CAT_NOT_FOUND && page == 2) continue;
                // The expected times come from the file at the destination, not from the source,
                // because the next refresh compares the rows with the file it finds there.
                EXPECT_EQ(key.created, status.m_ctime) << name << " page " << page;
                EXPECT_EQ(key.modified, status.m_mtime) << name << " page " << page;
            }
        }
        cat.CloseDatabase(0);
        if (kind == 0) {
            // The search row keeps its own copy of both dates. Counting the joined rows in which
            // they equal the image row's dates must give all three.
            EXPECT_EQ(sql(catalogOf(m_other), "SELECT count(*) FROM 画像V30L10 i JOIN 検索 s ON s.ID = i.画像ID "
                                              "WHERE s.作成日 = i.作成時刻 AND s.更新日 = i.更新時刻"),
                      "3");
        }
    }
}

// Whatever the source catalog holds for a file (its rows, no catalog at all, rows of the file as
// it was before it was rewritten), the copy's rows show the copied file: thumbnail and figures as
// a refresh of a folder holding only that file makes them.
TEST_F(CopyTest, CopiedRowsShowTheCopiedFileWhateverTheSourceRowsHeld)
{
    // The columns compared are those that follow from the file's content: page figures, paper
    // size, colour count and thumbnail blocks. Identities and times are left out, as the two
    // catalogs are made separately from separate copies of the files.
    const std::string figures =
        "SELECT ﾌｧｲﾙ名, 頁, 総頁数, 用紙ｻｲｽﾞ, 色数, ｻﾑﾈｲﾙ情報有無, ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ, "
        "hex(ｻﾑﾈｲﾙのBITMAOPINFO構造体), ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ, hex(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ) "
        "FROM 画像V30L10 ORDER BY ﾌｧｲﾙ名, 頁";
    enum class Source { Catalogued, NoCatalog, RewrittenSince };
    struct Case {
        const char* name;
        Source source;
    } const cases[] = {
        {"rows carried", Source::Catalogued},
        {"no catalog in the source folder", Source::NoCatalog},
        {"the source file rewritten after its rows were made", Source::RewrittenSince},
    };
    image(m_dir + "/red.jpg", {"-size", "80x60", "xc:red"});
    // Differs from red.jpg in size as well as in colour (90x50 against 80x60), so rows wrongly
    // carried from the old picture cannot match those of the new one.
    image(m_dir + "/ramp.jpg", {"-size", "90x50", "gradient:blue-yellow"});
    image(m_dir + "/two.tif", {"-size", "60x80", "xc:white", "gradient:", "-compress", "none"});
    const std::string fresh = m_dir + "/fresh";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ctrl.reset();
        for (const std::string& f : {m_folder, m_other, fresh}) {
            fs::remove_all(f);
            fs::create_directories(f);
        }
        fs::copy_file(m_dir + "/red.jpg", m_folder + "/a.jpg");
        fs::copy_file(m_dir + "/two.tif", m_folder + "/p.tif");
        // Without this step the source folder has no rows to carry, and the copy must still end
        // with full rows at the destination.
        if (c.source != Source::NoCatalog) catalogue(m_folder);
        if (c.source == Source::RewrittenSince) {
            // Other pixels and a later time under the same name; the rows still tell of the old.
            fs::copy_file(m_dir + "/ramp.jpg", m_folder + "/a.jpg", fs::copy_options::overwrite_existing);
            // Rows hold times to the whole second, so a rewrite within the same second could look
            // unchanged. Moving the time on by five seconds makes the old rows plainly out of
            // date.
            fs::last_write_time(m_folder + "/a.jpg", fs::last_write_time(m_folder + "/a.jpg") + std::chrono::seconds(5));
        }
        show(m_other);
        ASSERT_EQ(run(0, m_other, {m_folder + "/a.jpg", m_folder + "/p.tif"}), 0);
        m_ctrl.reset();
        // The reference folder is filled from the files that arrived, so the expected rows are
        // those a catalogue makes for exactly the copied bytes.
        for (const char* n : {"a.jpg", "p.tif"}) fs::copy_file(m_other + "/" + n, fresh + "/" + n);
        catalogue(fresh);
        const std::string want = sql(catalogOf(fresh), figures);
        // Guards the comparison below: the reference must hold three rows (two newlines), or two
        // empty catalogs would pass as equal.
        ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 2) << want;
        EXPECT_EQ(sql(catalogOf(m_other), figures), want);
        for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
        m_messages.shown.clear();
    }
}

// A copy whose destination is the source's own folder keeps the original and gives the new file a
// numbered name. The new name must appear alike in the returned record, the catalog and the view's
// log.
TEST_F(CopyTest, CopyWithinTheFolderShownTakesTheCollisionName)
{
    image("a.jpg", {"-size", "80x60", "xc:red"});
    show(m_folder);
    std::vector<ZUV_COPYINF> info;
    ASSERT_EQ(run(0, m_folder, {m_folder + "/a.jpg"}, 0, &info), 0);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_STREQ(info[0].destination, (m_folder + "/a (2).jpg").c_str());
    EXPECT_EQ(info[0].done, 1);
    // "a (2).jpg" comes first because the two names differ at their second character, where a
    // space sorts before a full stop.
    EXPECT_EQ(rowsOf(m_folder), "a (2).jpg|1|1\na.jpg|1|1");
    EXPECT_EQ(m_view.log, (std::vector<std::string> {"add " + m_folder + "/a (2).jpg"}));
    EXPECT_TRUE(m_boxes->shown.empty()) << "a collision in one folder asks nothing";
}

// The destination already holds a different a.jpg, blue and 50x50, so the contents afterwards tell
// which file won. Yes replaces it; No and Cancel both leave it alone and still return 0, since
// declining is not a failure.
TEST_F(CopyTest, OverwriteIsConfirmedAndLeavesOneRegistration)
{
    struct Case {
        const char* name;
        int answer;
        bool replaced;
    } const cases[] = {{"yes", IDYES, true}, {"no", IDNO, false}, {"cancel", IDCANCEL, false}};
    image("a.jpg", {"-size", "80x60", "xc:red"});
    image(m_dir + "/old.jpg", {"-size", "50x50", "xc:blue"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ctrl.reset();
        fs::remove_all(m_other);
        fs::create_directories(m_other);
        fs::copy_file(m_dir + "/old.jpg", m_other + "/a.jpg");
        show(m_other);
        // The questions recorded for the last case are dropped and the answer is set before the
        // run, as the box is answered from the script while the copy is under way.
        m_boxes->shown.clear();
        m_boxes->answer(c.answer);
        std::vector<ZUV_COPYINF> info;
        ASSERT_EQ(run(0, m_other, {m_folder + "/a.jpg"}, 0, &info), 0);
        EXPECT_EQ(m_boxes->shown.size(), 1u) << "the overwrite is always asked";
        EXPECT_EQ(info[0].done, c.replaced ? 1 : 0);
        EXPECT_TRUE(same(m_other + "/a.jpg", c.replaced ? m_folder + "/a.jpg" : m_dir + "/old.jpg"));
        // Holds for all three answers: a replaced file must not leave its old registration beside
        // the new one, and a refused one must keep what it had.
        EXPECT_EQ(registrations(m_other, "a.jpg"), "1");
        // The file was already listed, so a replacement reaches the view as one update and not as
        // a remove and an add. A refusal sends nothing.
        EXPECT_EQ(m_view.log, c.replaced ? std::vector<std::string> {"update " + m_other + "/a.jpg"}
                                         : std::vector<std::string> {});
    }
}

// The first argument of run picks the operation: 0 copies, 1 moves, 2 sends to the trash and 3
// deletes for good. Here a folder is copied into the folder that already holds it, which must
// fail, and files are then deleted while another folder is the one shown.
TEST_F(CopyTest, FolderIntoItsOwnFolderAndDeleteElsewhere)
{
    fs::create_directories(m_folder + "/box");
    image(m_folder + "/box/x.jpg", {"-size", "20x20", "xc:red"});
    image("a.jpg", {"-size", "80x60", "xc:red"});
    catalogue(m_folder);
    show(m_other);
    std::vector<ZUV_COPYINF> info;
    // The source m_folder/box already lies in the destination m_folder, so the call answers -1 and
    // its one record stays not done.
    EXPECT_EQ(run(0, m_folder, {m_folder + "/box"}, 0, &info), -1);
    EXPECT_EQ(info[0].done, 0);

    // Deleting in a folder that is not shown: confirmed, and no catalog changes.
    const std::string before = rowsOf(m_folder);
    m_boxes->answer(IDYES);
    ASSERT_EQ(run(3, {}, {m_folder + "/a.jpg"}, 0, &info), 0);
    EXPECT_FALSE(fs::exists(m_folder + "/a.jpg"));
    EXPECT_EQ(info[0].done, 1);
    // a.jpg keeps its row although the file is gone: the folder shown is m_other, and a delete
    // elsewhere leaves that folder's catalog as it was.
    EXPECT_EQ(rowsOf(m_folder), before);
    EXPECT_TRUE(m_view.log.empty());

    // Without a yes nothing is deleted for good.
    image("b.jpg", {"-size", "80x60", "xc:red"});
    // No answer is scripted for this second delete. It still returns 0; just the done flag tells
    // that nothing happened.
    ASSERT_EQ(run(3, {}, {m_folder + "/b.jpg"}, 0, &info), 0);
    EXPECT_TRUE(fs::exists(m_folder + "/b.jpg"));
    EXPECT_EQ(info[0].done, 0);
}

// Two same-named files of two folders go to the trash apart, each with its rows in the trash
// catalog under its trashed path, and come back under their own names.
TEST_F(CopyTest, TrashAndRestoreSameNamedFiles)
{
    if (kv::process::findProgram("trash-list").empty()) GTEST_SKIP() << "trash-list (trash-cli) is not installed";
    image("x.jpg", {"-size", "80x60", "xc:red"});
    image(m_other + "/x.jpg", {"-size", "40x60", "xc:blue"});
    // The originals leave their folders below, so their contents are kept aside to be compared
    // after the restore.
    fs::copy_file(m_folder + "/x.jpg", m_dir + "/x1.jpg");
    fs::copy_file(m_other + "/x.jpg", m_dir + "/x2.jpg");
    catalogue(m_other);
    keyword(m_other, "x.jpg", "青");
    show(m_folder);
    std::vector<ZUV_COPYINF> a, b;
    ASSERT_EQ(run(2, {}, {m_folder + "/x.jpg"}, 0, &a), 0);
    ASSERT_EQ(run(2, {}, {m_other + "/x.jpg"}, 0, &b), 0);
    ASSERT_EQ(a[0].done + b[0].done, 2);
    // Both files are called x.jpg, so the second must get another place in the trash or it would
    // replace the first.
    EXPECT_STRNE(a[0].destination, b[0].destination);
    // Two files were trashed but one removal is logged, because just m_folder is shown.
    EXPECT_EQ(m_view.log, (std::vector<std::string> {"remove " + m_folder + "/x.jpg"}));
    const std::string trashCatalog = std::string(zuv_GetTrashPath()) + "/~IMTrsDB.cdb";
    // The trash catalog is the whole process's: only this test's rows are looked at.
    const std::string ours = " FROM 画像V30L10 WHERE 元ﾊﾟｽ名 IN ('" + m_folder + "', '" + m_other + "')";
    // The original folder and name are kept in columns of their own beside the trashed path.
    // Sorted by folder, B's file comes before F's.
    EXPECT_EQ(sql(trashCatalog, "SELECT 元ﾊﾟｽ名 || '/' || 元ﾌｧｲﾙ名" + ours + " ORDER BY 元ﾊﾟｽ名"),
              m_other + "/x.jpg\n" + m_folder + "/x.jpg");
    // Joins each row's folder and name and looks for the two destinations the runs returned; a
    // count of 2 means each trashed file has its row under its new path.
    EXPECT_EQ(sql(trashCatalog, "SELECT count(*)" + ours + " AND ﾊﾟｽ名 || '/' || ﾌｧｲﾙ名 IN ('" + a[0].destination +
                                    "', '" + b[0].destination + "')"),
              "2")
        << "rows under the trashed paths";

    kv::process::StartOptions opts;
    // trash-list looks for the user's trash below XDG_DATA_HOME. Pointing that at the private home
    // makes it list the trash used here instead of the real user's.
    opts.env = {{"XDG_DATA_HOME", std::string(std::getenv("KELVARA_HOME"))}};
    auto listed = kv::process::capture({"trash-list"}, opts);
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->text.find(m_folder + "/x.jpg"), std::string::npos) << listed->text;
    EXPECT_NE(listed->text.find(m_other + "/x.jpg"), std::string::npos) << listed->text;

    // The trashed names mean nothing to the user: the restore's rows are prepared under
    // "処理中..." alone, its move under the copy's title.
    std::vector<std::string> shown;
    // Notes each change of "title|status", skipping empty statuses and repeats in a row. The
    // previous hook is kept so that it can be put back before the vectors captured by reference go
    // away.
    auto previous = kv::ui::setProgressHook([&](kv::ui::CProgressDlg& dlg) {
        const std::string seen = dlg.title() + "|" + dlg.status();
        if (!dlg.status().empty() && (shown.empty() || shown.back() != seen)) shown.push_back(seen);
    });
    // The fourth argument, 1, makes this copy a restore: the item is a trashed path and the
    // destination is the folder it came from.
    ASSERT_EQ(run(0, m_folder, {a[0].destination}, 1, &a), 0);
    kv::ui::setProgressHook(previous);
    ASSERT_FALSE(shown.empty());
    // Nothing stands before the bar because the preparation window has an empty title.
    EXPECT_EQ(shown.front(), "|処理中...");
    for (const std::string& text : shown) EXPECT_EQ(text.find("x.jpg のイメージ"), std::string::npos) << text;
    ASSERT_EQ(run(0, m_other, {b[0].destination}, 1, &b), 0);
    EXPECT_EQ(a[0].done + b[0].done, 2);
    EXPECT_TRUE(same(m_folder + "/x.jpg", m_dir + "/x1.jpg"));
    EXPECT_TRUE(same(m_other + "/x.jpg", m_dir + "/x2.jpg"));
    EXPECT_EQ(keywordsOf(m_other), "x.jpg|青") << "the keywords came back with the file, once";
    listed = kv::process::capture({"trash-list"}, opts);
    ASSERT_TRUE(listed);
    // Both files were called x.jpg, so one search for the name shows that neither is still listed
    // after the two restores.
    EXPECT_EQ(listed->text.find("x.jpg"), std::string::npos) << listed->text;
}

// Each answer starts from a newly written catalog of the older layout. A No must end the copy with
// -1 before a file arrives; a Yes converts the catalog and the copy goes on.
TEST_F(CopyTest, OldLayoutDestinationIsConvertedOnlyWhenTheUserAgrees)
{
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        fs::remove_all(m_other);
        fs::create_directories(m_other);
        writeOldLayoutCatalog(m_other);
        image("a.jpg", {"-size", "80x60", "xc:red"});
        show(m_folder);
        m_messages.shown.clear();
        m_messages.answer(answer);
        std::vector<ZUV_COPYINF> info;
        EXPECT_EQ(run(0, m_other, {m_folder + "/a.jpg"}, 0, &info), answer == IDYES ? 0 : -1);
        ASSERT_FALSE(m_messages.shown.empty());
        EXPECT_EQ(m_messages.shown.front().number, 5388);
        EXPECT_EQ(fs::exists(m_other + "/a.jpg"), answer == IDYES) << "a refusal copies nothing";
        if (answer == IDYES) {
            // The old catalog's row survives the conversion and stands beside the copied file's
            // row, although no one.tif was ever put in this folder.
            EXPECT_EQ(rowsOf(m_other), "a.jpg|1|1\none.tif|1|1");
        }
    }
}

// Trashing and restoring with each write and rename failing in turn (here, beside the other test
// of the trash, because the trash catalog is one for the whole process and opened exclusively): a file is always either at
// its place or in the trash, whole, and a restore that failed leaves it in the trash to try again.
TEST_F(CopyTest, InjectedFaultsInTrashAndRestoreLoseNothing)
{
    using fo::testing::FaultInjector;
    using fo::testing::FaultPoint;
    image(m_dir + "/x.pristine.jpg", {"-size", "80x60", "xc:red"});
    for (FaultPoint point : {FaultPoint::Write, FaultPoint::Rename}) {
        // Fails the first write or rename, then the second, and so on. If trashing makes three of
        // them, the pass with nth 4 meets no fault, checks the undisturbed run and ends the loop.
        for (int nth = 1; nth < 20; ++nth) {
            SCOPED_TRACE(testing::Message() << "point " << int(point) << " nth " << nth);
            m_ctrl.reset();
            fs::remove(m_folder + "/x.jpg");
            fs::copy_file(m_dir + "/x.pristine.jpg", m_folder + "/x.jpg");
            show(m_folder);
            std::vector<ZUV_COPYINF> info;
            bool fired;
            {
                // The injector lives in its own block, so the fault is over before the checks and
                // the restore below touch files. Whether it fired is read while it still exists.
                FaultInjector inject(point, nth, EIO);
                run(2, {}, {m_folder + "/x.jpg"}, 0, &info);
                fired = inject.fired();
            }
            ASSERT_EQ(info.size(), 1u);
            // Not done means the file must be at its old place with its bytes and its row. Done
            // means it must be whole at the path in the trash, even if the injected fault struck
            // on the way.
            if (!info[0].done) {
                EXPECT_TRUE(same(m_folder + "/x.jpg", m_dir + "/x.pristine.jpg"));
                EXPECT_NE(rowsOf(m_folder).find("x.jpg"), std::string::npos);
            } else {
                EXPECT_TRUE(same(info[0].destination, m_dir + "/x.pristine.jpg"));
                // Kept as a string of its own, because the restores below fill info again.
                const std::string trashed = info[0].destination;
                {
                    // The restore's first rename fails in each pass, whichever fault the trashing
                    // met, so a failed restore followed by a good one is tried from every state
                    // the trashing left.
                    FaultInjector inject(FaultPoint::Rename, 1, EIO);
                    run(0, m_folder, {trashed}, 1, &info);
                }
                EXPECT_EQ(info[0].done, 0);
                EXPECT_TRUE(same(trashed, m_dir + "/x.pristine.jpg")) << "still in the trash, whole";
                // The same call again without a fault: the failed attempt must have left
                // everything the restore needs.
                run(0, m_folder, {trashed}, 1, &info);
                EXPECT_EQ(info[0].done, 1);
                EXPECT_TRUE(same(m_folder + "/x.jpg", m_dir + "/x.pristine.jpg"));
            }
            m_messages.shown.clear();
            if (!fired) break;
        }
    }
}

// The progress windows run offscreen: the preparation of the rows names each file, the move's
// window has a Cancel button, and Cancel stops the move before the next item. The items moved
// before it are done with their rows carried; the others stay where they were with theirs.
TEST_F(CopyTest, ProgressWindowsShowEachItemAndCancelStopsTheMove)
{
    if (!QApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        // QApplication keeps using argc and argv for as long as it lives, so they are static and
        // outlast this function. The platform is set before it is constructed, which is when it is
        // read.
        static char name[] = "zuvctl_copy_test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives for the rest of the run
    }
    struct Case {
        const char* name;
        int cancelAt;          // items moved when Cancel is pressed; -1 never
        const char* srcRows;   // rows of F afterwards
        const char* dstRows;   // rows of B afterwards
    } const cases[] = {
        {"cancel after the first item", 1, "b.jpg|1|1\nc.jpg|1|1", "a.jpg|1|1"},
        {"cancel before any item", 0, "a.jpg|1|1\nb.jpg|1|1\nc.jpg|1|1", ""},
        {"no cancel", -1, "", "a.jpg|1|1\nb.jpg|1|1\nc.jpg|1|1"},
    };
    image(m_dir + "/pristine.jpg", {"-size", "40x30", "xc:red"});
    const char* names[] = {"a.jpg", "b.jpg", "c.jpg"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ctrl.reset();
        fs::remove_all(m_folder);
        fs::remove_all(m_other);
        fs::create_directories(m_folder);
        fs::create_directories(m_other);
        std::vector<std::string> items;
        for (const char* n : names) {
            fs::copy_file(m_dir + "/pristine.jpg", m_folder + "/" + n);
            items.push_back(m_folder + "/" + n);
        }
        catalogue(m_folder);
        show(m_folder);
        std::vector<std::string> statuses;
        std::vector<std::string> titles;
        bool pressed = false;
        auto previous = kv::ui::setProgressHook([&](kv::ui::CProgressDlg& dlg) {
            // Repeats in a row are skipped in both lists, so each holds one entry per change
            // however often the hook is called.
            if (titles.empty() || titles.back() != dlg.title()) titles.push_back(dlg.title());
            if (!dlg.status().empty() && (statuses.empty() || statuses.back() != dlg.status()))
                statuses.push_back(dlg.status());
            // The position counts the items moved so far: with cancelAt 1 the click comes after
            // a.jpg, with 0 before any file, and -1 is meant to match no position. The pressed
            // flag keeps it to one click, and windows without a Cancel button are passed over.
            if (dlg.hasCancelButton() && !pressed && dlg.pos() == c.cancelAt) {
                // A failing ASSERT in here leaves this hook call and not the test; pressed then
                // stays false, which the check after the run reports.
                ASSERT_NE(dlg.window(), nullptr) << "the window is shown";
                auto* cancel = dlg.window()->findChild<QPushButton*>("cancel");
                ASSERT_NE(cancel, nullptr);
                cancel->click();
                pressed = true;
            }
        });
        std::vector<ZUV_COPYINF> info;
        const long r = run(1, m_other, items, 0, &info);
        // The hook refers to locals of this case, so it is taken off as soon as the run is over.
        kv::ui::setProgressHook(previous);
        EXPECT_EQ(r, 0) << "a cancel is no failure";
        EXPECT_EQ(pressed, c.cancelAt >= 0);
        ASSERT_EQ(info.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            // With cancelAt 1 the first file counts as moved and the other two as left; with -1
            // all three are moved.
            const bool moved = c.cancelAt < 0 || i < c.cancelAt;
            EXPECT_EQ(info[size_t(i)].done, moved ? 1 : 0) << names[i];
            EXPECT_EQ(fs::exists(m_other + "/" + names[i]), moved) << names[i];
            EXPECT_EQ(fs::exists(m_folder + "/" + names[i]), !moved) << names[i];
        }
        EXPECT_EQ(rowsOf(m_folder), c.srcRows);
        // A catalog left without rows may be gone (the sqlite3 tool would make an empty one).
        EXPECT_EQ(fs::exists(catalogOf(m_other)) ? rowsOf(m_other) : std::string(), c.dstRows);
        ASSERT_GE(statuses.size(), 3u);
        // These hold for the cancelled cases too: the rows of all three files are prepared before
        // the first one moves, so c.jpg is named even when Cancel comes before any item.
        EXPECT_EQ(statuses[0], "a.jpg のイメージ情報を処理中...");
        EXPECT_EQ(statuses[2], "c.jpg のイメージ情報を処理中...");
        EXPECT_NE(std::find(titles.begin(), titles.end(), "ﾌｧｲﾙを移動しています..."), titles.end());
        for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
        m_messages.shown.clear();
    }
}

// Documents leaving the desk folder ("UF0") become multi-page TIFF files when the caller asks for
// it: the TIFF (every page of every member, in order) arrives under the document's name with its
// rows, the document stays as it was, and its ".files" folder is never handed over on its own.
TEST_F(CopyTest, DocumentsLeavingTheDeskFolderArriveAsTiffFiles)
{
    image(m_dir + "/two.tif", {"-size", "40x30", "xc:white", "xc:gray", "-compress", "none"});
    image(m_dir + "/one.jpg", {"-size", "40x30", "xc:red"});
    MOF_FilePathW members[2] = {};
    std::snprintf(members[0].path, 260, "%s/two.tif", m_dir.c_str());
    std::snprintf(members[1].path, 260, "%s/one.jpg", m_dir.c_str());
    // Builds the document from a two-page TIFF and a one-page JPEG, so its TIFF form must have 2 +
    // 1 = 3 pages.
    ASSERT_EQ(Create_MOFW((m_folder + "/doc.htm").c_str(), members, 2, 0, nullptr, nullptr), 0);
    fs::create_directories(m_folder + "/sub");
    catalogue(m_folder);
    ASSERT_EQ(kv::testing::runProgram({"cp", "-a", m_folder, m_dir + "/F.pristine"}, nullptr, true), 0);
    char key[260] = {};
    // Fetches the registry key under which the desk folder's "UF0" value is set for each case
    // below.
    ASSERT_GE(kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
    struct Case {
        const char* name;
        const char* desk;       // "UF0": "F" the folder, "" unset
        int convert;            // the caller's ninth argument
        std::string destination;
        bool converted;
    } const cases[] = {
        {"leaving the desk", "F", 1, m_other, true},
        {"the caller does not ask", "F", 0, m_other, false},
        {"no desk folder", "", 1, m_other, false},
        {"within the desk", "F", 1, m_folder + "/sub", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_other);
        fs::create_directories(m_other);
        // The last case copies into m_folder/sub, which clearing m_other does not reach. In the
        // other cases this is the same folder again and does no harm.
        fs::remove_all(c.destination);
        fs::create_directories(c.destination);
        if (*c.desk) {
            ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, key, "UF0", m_folder));
        } else {
            (void)kv::registry::deleteValue(kv::registry::Hive::CurrentUser, key, "UF0");
        }
        // The document and its ".files" folder are both in the list, as when a user selects
        // everything. The pointers in list refer to these strings, which live until the copy is
        // finished.
        const std::string items[] = {m_folder + "/doc.htm", m_folder + "/doc.files"};
        std::vector<const char*> list = {items[0].c_str(), items[1].c_str()};
        CZuvCopy copy(0, c.destination.c_str(), 0, 2, list.data(), &m_manage, &m_view, 0, c.convert);
        ASSERT_EQ(copy.Execute(), 0);
        // Both items keep their record even when the folder is left out of the conversion, so the
        // caller can still walk its whole list.
        ASSERT_EQ(copy.GetDataNum(), 2u);
        const ZUV_COPYINF* info = copy.GetFileInfAdr();
        EXPECT_TRUE(same(m_folder + "/doc.htm", m_dir + "/F.pristine/doc.htm")) << "the document stays as it was";
        if (c.converted) {
            const std::string tiff = c.destination + "/doc.tif";
            EXPECT_FALSE(fs::exists(c.destination + "/doc.htm"));
            EXPECT_FALSE(fs::exists(c.destination + "/doc.files")) << "the folder is left out";
            std::string out;
            ASSERT_EQ(kv::testing::runProgram({"tiffinfo", tiff}, &out, true), 0) << out;
            size_t pages = 0;
            // tiffinfo prints a "TIFF Directory" heading for each page, so counting the headings
            // counts the pages. The search goes on one character after each hit.
            for (size_t at = out.find("TIFF Directory"); at != std::string::npos; at = out.find("TIFF Directory", at + 1))
                ++pages;
            EXPECT_EQ(pages, 3u) << "two pages of the first member, one of the second";
            EXPECT_EQ(rowsOf(c.destination), "doc.tif|1|3\ndoc.tif|2|3\ndoc.tif|3|3");
            for (int i = 0; i < 2; ++i)
                if (fs::path(info[i].source).extension() == ".tif") {
                    // The converted item's record names the TIFF made for the copy as its source,
                    // which is why the extension tells it from the folder's record. That file must
                    // be gone once Execute has returned.
                    EXPECT_EQ(info[i].done, 1);
                    EXPECT_STREQ(info[i].destination, tiff.c_str());
                    EXPECT_FALSE(fs::exists(info[i].source)) << "the converted file goes at the end";
                } else {
                    EXPECT_EQ(info[i].done, 0) << "the .files folder is never done";
                }
        } else {
            EXPECT_TRUE(fs::exists(c.destination + "/doc.htm"));
            EXPECT_FALSE(fs::exists(c.destination + "/doc.tif"));
            // Unconverted, the document arrives as it was and still reports its two members, the
            // TIFF and the JPEG.
            EXPECT_EQ(GetFiles_MOFW((c.destination + "/doc.htm").c_str()), 2);
        }
        for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
        m_messages.shown.clear();
    }
    (void)kv::registry::deleteValue(kv::registry::Hive::CurrentUser, key, "UF0");
}

} // namespace
