// What a refresh or a reflection must never do to the user's catalog: drop the rows of files that
// are there, list a file twice, lose its keywords when its pages change, give up on a catalog it
// cannot read, or leave files of its own in the user's folder.

#include "filing/control/tests/controltest.h"

#include "imaging/thumbnails/zuvlead.h"
#include "platform/base/testing/files.h"

#include <sys/inotify.h>
#include <sys/statvfs.h>

#include <chrono>
#include <fstream>

namespace {

using namespace ctltest;

class RefreshSafetyTest : public ControlTest {
protected:
    // Keyword rows by file and page, in order.
    std::string keywordsOf(const std::string& folder)
    {
        return sql(catalogOf(folder), "SELECT i.ﾌｧｲﾙ名, i.頁, k.分類, k.ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i ON i.画像ID = k.画像ID "
                                      "ORDER BY i.ﾌｧｲﾙ名, i.頁, k.ｷｰﾜｰﾄﾞ");
    }
    // Gives page `page` of `file` the keyword, as the keyword properties store it.
    void keyword(const std::string& file, uint32_t page, const char* word)
    {
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        ASSERT_GE(cat.GetMode(nullptr, 1, nullptr, 0, 1, 0), 0);
        ASSERT_EQ(cat.OpenDatabase(nullptr, 1, 0, 1), 0);
        CZuvKeyword list;
        list.Init();
        list.SetKeyword("分類", word);
        ZUV_GDATA g = gdata(m_folder + "/" + file, page);
        ASSERT_EQ(cat.SetKeyCatalog(&g, &list, 1, 0), 0);
    }
    void later(const std::string& file)
    {
        const std::string path = m_folder + "/" + file;
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
    }
};

// A file whose rows the engine refuses to rewrite in the middle of a cycle (a failure on that file
// alone: its new thumbnail, any mark) keeps its rows and keywords; the cycle goes on, and its end
// deletes only the rows of files gone, also once the failure is gone.
TEST_F(RefreshSafetyTest, FileWhoseRowsCannotBeRewrittenKeepsThem)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) image(name, {"-size", "40x30", "xc:red"});
    ASSERT_EQ(refresh(1).steps, (std::vector<long> {0, 0, 0}));
    keyword("b.jpg", 1, "見積");
    const std::string rows = "a.jpg|1|1\nb.jpg|1|1\nc.jpg|1|1";
    later("b.jpg");
    sql(catalogOf(m_folder), "CREATE TRIGGER refuse BEFORE UPDATE ON 画像V30L10 "
                             "WHEN OLD.ﾌｧｲﾙ名 = 'b.jpg' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(refresh(1).steps, (std::vector<long> {0, -1, 0}));
    EXPECT_EQ(rowsOf(m_folder), rows) << "no row of a file that is there was deleted";
    EXPECT_EQ(keywordsOf(m_folder), "b.jpg|1|分類|見積");

    sql(catalogOf(m_folder), "DROP TRIGGER refuse");
    fs::remove(m_folder + "/a.jpg");
    EXPECT_EQ(refresh(1).steps, (std::vector<long> {0, 0}));
    EXPECT_EQ(rowsOf(m_folder), "b.jpg|1|1\nc.jpg|1|1") << "a complete cycle still drops the rows of files gone";
    EXPECT_EQ(keywordsOf(m_folder), "b.jpg|1|分類|見積");
}

// A refresh the person breaks off after the first file keeps the rows of every file, at either
// mark of the cycle, and a complete cycle afterwards still drops the rows of a file gone.
TEST_F(RefreshSafetyTest, CancelledCycleKeepsTheRowsOfFilesNotReached)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) image(name, {"-size", "40x30", "xc:red"});
    ASSERT_EQ(refresh(1).steps, (std::vector<long> {0, 0, 0}));
    keyword("c.jpg", 1, "見積");
    const std::string rows = "a.jpg|1|1\nb.jpg|1|1\nc.jpg|1|1";
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(m_folder.c_str(), &manage);
        RecordingView view;
        const auto r = kvessa::browse(ctrl, view, 1, [](size_t done, size_t total) {
            EXPECT_EQ(total, 3u);
            return done < 1;
        });
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.steps, (std::vector<long> {0}));
        EXPECT_EQ(rowsOf(m_folder), rows) << "no row of a file not reached was deleted";
        EXPECT_EQ(keywordsOf(m_folder), "c.jpg|1|分類|見積");
    }
    fs::remove(m_folder + "/a.jpg");
    EXPECT_EQ(refresh(1).steps, (std::vector<long> {0, 0}));
    EXPECT_EQ(rowsOf(m_folder), "b.jpg|1|1\nc.jpg|1|1");
}

// Files reflected into the folder shown (another program wrote them) keep one set of rows however
// often they are reflected, from a folder whose catalog the refresh had just made.
TEST_F(RefreshSafetyTest, ReflectedFilesKeepOneSetOfRows)
{
    image("a.jpg", {"-size", "40x30", "xc:red"});
    CZuvManage manage(nullptr);
    CZuvCtrl ctrl(m_folder.c_str(), &manage);
    RecordingView view;
    ASSERT_EQ(kvessa::browse(ctrl, view, 1).steps, (std::vector<long> {0}));
    image("b.tif", {"-size", "40x30", "xc:white", "xc:black", "-compress", "none"});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(kvessa::reflect(ctrl, view, {m_folder + "/a.jpg", m_folder + "/b.tif"}, 1), 1);
        EXPECT_EQ(rowsOf(m_folder), "a.jpg|1|1\nb.tif|1|2\nb.tif|2|2");
    }
    EXPECT_EQ(view.items.size(), 2u);
    EXPECT_EQ(kvessa::browse(ctrl, view, 1).steps, (std::vector<long> {0, 0}));
    EXPECT_EQ(rowsOf(m_folder), "a.jpg|1|1\nb.tif|1|2\nb.tif|2|2");
}

// A file whose page count changed gets new rows that carry the keywords of its pages (those of
// pages past its new end on its last page), its search keys and the page last shown; the old
// rows go in the same step.
TEST_F(RefreshSafetyTest, PageCountChangeCarriesKeywordsOver)
{
    struct Case {
        const char* name;
        std::vector<std::string> pages;
        const char* rows;
        const char* keywords;
        const char* shown;
    } const cases[] = {
        {"three pages become two", {"xc:white", "xc:black"}, "p.tif|1|2\np.tif|2|2",
         "p.tif|1|分類|表紙\np.tif|2|分類|中面\np.tif|2|分類|裏面", "2"},
        {"three pages become four", {"xc:white", "xc:black", "xc:gray", "xc:white"}, "p.tif|1|4\np.tif|2|4\np.tif|3|4\np.tif|4|4",
         "p.tif|1|分類|表紙\np.tif|2|分類|中面\np.tif|3|分類|裏面", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(catalogOf(m_folder));
        image("p.tif", {"-size", "40x50", "xc:white", "xc:gray", "xc:black", "-compress", "none"});
        ASSERT_EQ(refresh(1).steps, (std::vector<long> {0}));
        keyword("p.tif", 1, "表紙");
        keyword("p.tif", 2, "中面");
        keyword("p.tif", 3, "裏面");
        sql(catalogOf(m_folder), "UPDATE 画像V30L10 SET 表示頁 = 2");
        std::vector<std::string> args = {"-size", "40x50"};
        args.insert(args.end(), c.pages.begin(), c.pages.end());
        args.insert(args.end(), {"-compress", "none"});
        image("p.tif", args);
        later("p.tif");
        EXPECT_EQ(refresh(1).steps, (std::vector<long> {0}));
        EXPECT_EQ(rowsOf(m_folder), c.rows);
        EXPECT_EQ(keywordsOf(m_folder), c.keywords);
        EXPECT_EQ(sql(catalogOf(m_folder), "SELECT DISTINCT 表示頁 FROM 画像V30L10"), c.shown);
        EXPECT_EQ(sql(catalogOf(m_folder), "SELECT count(*) FROM ｷｰﾜｰﾄﾞ WHERE 画像ID NOT IN (SELECT 画像ID FROM 画像V30L10)"), "0")
            << "the old rows' keyword rows went with them";
        EXPECT_EQ(sql(catalogOf(m_folder), "SELECT group_concat(trim(キー0), '/') FROM (SELECT キー0 FROM 検索 s JOIN 画像V30L10 i "
                                           "ON i.画像ID = s.ID ORDER BY i.頁)"),
                  std::string(c.rows).find("|4") == std::string::npos ? "表紙/中面 裏面" : "表紙/中面/裏面")
            << "the search finds the keywords on the new rows";
        EXPECT_EQ(sql(catalogOf(m_folder), "SELECT count(*) FROM 検索"), std::to_string(c.pages.size()));
    }
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

// A file that cannot be read for now (its pages no longer decode, or not even its page count
// reads: a program is still writing it) keeps its old rows and keywords through the refresh;
// they are rewritten once the file reads.
TEST_F(RefreshSafetyTest, FileThatCannotBeReadKeepsItsRows)
{
    struct Case {
        const char* name;
        std::streamoff at;
        std::size_t length;
        short pages;  // what the file's page count reads, 0: nothing
    } const cases[] = {
        {"its first page's image data gone bad (the page count still reads)", 10, 40, 3},
        {"its directory gone bad too", 8, 300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(catalogOf(m_folder));
        image("p.tif", {"-size", "40x50", "xc:white", "xc:gray", "-compress", "none"});
        ASSERT_EQ(refresh(1).steps, (std::vector<long> {0}));
        keyword("p.tif", 2, "中面");
        // Three JPEG-coded pages: the first page's strip lies right after the header, its
        // directory after the strip.
        image(m_dir + "/three.tif", {"-size", "40x50", "xc:white", "xc:gray", "xc:black", "-compress", "jpeg"});
        {
            std::fstream f(m_dir + "/three.tif", std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(c.at);
            const std::string junk(c.length, '\xA5');
            f.write(junk.data(), std::streamsize(junk.size()));
        }
        short pages = 0;
        zuv_GetFileInf((m_dir + "/three.tif").c_str(), 0, &pages, nullptr, nullptr);
        ASSERT_EQ(pages, c.pages);
        fs::copy_file(m_dir + "/three.tif", m_folder + "/p.tif", fs::copy_options::overwrite_existing);
        later("p.tif");
        EXPECT_EQ(refresh(1).steps, (std::vector<long> {-1}));
        EXPECT_EQ(rowsOf(m_folder), "p.tif|1|2\np.tif|2|2") << "the old rows stay";
        EXPECT_EQ(keywordsOf(m_folder), "p.tif|2|分類|中面");
        image("p.tif", {"-size", "40x50", "xc:white", "xc:gray", "xc:black", "-compress", "none"});
        later("p.tif");
        EXPECT_EQ(refresh(1).steps, (std::vector<long> {0}));
        EXPECT_EQ(rowsOf(m_folder), "p.tif|1|3\np.tif|2|3\np.tif|3|3");
        EXPECT_EQ(keywordsOf(m_folder), "p.tif|2|分類|中面");
    }
}

// A catalog the engine cannot read (empty after a crash, overwritten by another program) is kept
// aside under a new name, the folder is listed with a new catalog, and the user is told what was
// lost and where the old catalog lies; a second refresh goes on quietly.
TEST_F(RefreshSafetyTest, DamagedCatalogIsKeptAsideAndTheFolderListed)
{
    struct Case {
        const char* name;
        std::string content;
    } const cases[] = {
        {"zero length", ""},
        {"overwritten", std::string(4096, 'x')},
        {"a database without its tables", "sqlite"},
    };
    image("a.jpg", {"-size", "40x30", "xc:red"});
    text("notes.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(m_folder))
            if (e.path().filename().string().rfind("~IMCatDB", 0) == 0) fs::remove(e.path());
        if (c.content == "sqlite") {
            sql(catalogOf(m_folder), "PRAGMA application_id = 1263944770; CREATE TABLE t (x INTEGER);");
        } else {
            std::ofstream(catalogOf(m_folder), std::ios::binary) << c.content;
        }
        const std::string before = kv::testing::readFile(catalogOf(m_folder));
        m_messages.shown.clear();
        RecordingView view;
        const auto r = refresh(1, &view);
        EXPECT_EQ(r.start, 0);
        EXPECT_EQ(r.steps, (std::vector<long> {0, 0}));
        EXPECT_EQ(view.items.size(), 2u) << "the files are shown";
        EXPECT_EQ(rowsOf(m_folder), "a.jpg|1|1\nnotes.txt|0|0");
        const std::string aside = m_folder + "/~IMCatDB-damaged-1.cdb";
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(kv::testing::readFile(aside), before) << "kept as it was";
        ASSERT_EQ(m_messages.numbers(), (std::vector<int> {5397}));
        EXPECT_EQ(m_messages.shown[0].context, aside);
        EXPECT_NE(m_messages.shown[0].text.find("キーワード"), std::string::npos);
        EXPECT_TRUE(zuv_IsCatalogFile(aside.c_str())) << "not listed among the user's files";

        m_messages.shown.clear();
        EXPECT_EQ(refresh(1).steps, (std::vector<long> {0, 0}));
        EXPECT_TRUE(m_messages.shown.empty());
    }
}

// On a disk that fills while a refresh writes rows (364 KB left), the refresh ends at the file
// whose rows cannot be kept and says so once, its end included; a reflection of the files it left
// out ends alike. The rows that could not be kept were said once: no "catalog write failed" after
// "the disk is full".
TEST_F(RefreshSafetyTest, RowsThatFillTheDiskAreSaidOnce)
{
    const std::string small = mountTmpfs("nearly", 1024);
    if (small.empty()) GTEST_SKIP() << "no tmpfs can be mounted";
    std::vector<std::string> files;
    for (const char* colour : {"red", "green", "blue", "teal", "orange", "navy"}) {
        files.push_back(small + "/" + colour + ".jpg");
        image(files.back(), {"-size", "400x300", std::string("gradient:") + colour + "-white"});
    }
    struct statvfs room {};
    ASSERT_EQ(::statvfs(small.c_str(), &room), 0);
    const auto filler = (static_cast<std::uintmax_t>(room.f_bavail) * room.f_frsize / 1024 - 364) * 1024;
    {
        std::ofstream out(small + "/fill", std::ios::binary);
        const std::string block(1024, '\0');
        for (std::uintmax_t n = 0; n < filler; n += block.size()) out.write(block.data(), std::streamsize(block.size()));
    }
    CZuvManage manage(nullptr);
    CZuvCtrl ctrl(small.c_str(), &manage);
    RecordingView view;
    const auto r = kvessa::browse(ctrl, view, 1);
    ASSERT_FALSE(r.steps.empty());
    EXPECT_EQ(r.steps.back(), -3) << "the cycle ends where the disk is full";
    EXPECT_LT(r.steps.size(), files.size());
    ASSERT_EQ(m_messages.shown.size(), 1u);
    EXPECT_EQ(m_messages.shown[0].number, 4354);
    m_messages.shown.clear();
    kvessa::reflect(ctrl, view, files, 1);
    EXPECT_EQ(m_messages.shown.size(), 1u) << "the reflection too ends at the first failure";
}

// Asking a file's page count (as every refresh does for every image) makes no file in its folder,
// even on a disk so full that only a probe could tell it.
TEST_F(RefreshSafetyTest, FileInformationMakesNoFileInTheFolder)
{
    const std::string small = mountTmpfs("small", 512);
    if (small.empty()) GTEST_SKIP() << "no tmpfs can be mounted";
    image(small + "/a.jpg", {"-size", "40x30", "xc:red"});
    struct statvfs room {};
    ASSERT_EQ(::statvfs(small.c_str(), &room), 0);
    // The disk nearly full: a few blocks left.
    const auto filler = static_cast<std::uintmax_t>(room.f_bavail - 4) * room.f_frsize;
    {
        std::ofstream out(small + "/filler", std::ios::binary);
        const std::string block(room.f_frsize, '\0');
        for (std::uintmax_t n = 0; n < filler; n += block.size()) out.write(block.data(), std::streamsize(block.size()));
    }
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, small.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    short pages = 0;
    EXPECT_EQ(zuv_GetFileInf((small + "/a.jpg").c_str(), 0, &pages, nullptr, nullptr), 0);
    EXPECT_EQ(pages, 1);
    alignas(inotify_event) char buffer[4096];
    std::vector<std::string> made;
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            if (ev->len) made.push_back(ev->name);
            p += sizeof(inotify_event) + ev->len;
        }
    ::close(watch);
    EXPECT_TRUE(made.empty()) << made.front();
}

} // namespace
