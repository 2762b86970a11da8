/*
 * Runs the load form against real database files in the fixture's folders and checks how a start
 * ends: opened, opened read-only, newly created, upgraded or refused. The loading tests go through
 * load(), then look at the globals the loader fills, such as MainDb, DbOpened and DbReadOnly, at
 * the messages and picker requests recorded by the scripted host, and at the file itself through
 * sqlite3Tool. The open database lives in globals, so a test that loads again after a success
 * calls KpDB_Close first. Two tests fork, because they need a second process holding the file or a
 * process with fewer rights.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_load.h"
#include "card/database/tests/kpdb_fixture.h"
#include "platform/paths/paths.h"

namespace fs = std::filesystem;
using namespace kv::dao;

namespace {

// Takes the place of the load window and keeps the last value of each setter. Only the comment
// text is compared; the caption and progress are merely stored.
struct NullView : LoadFormView {
    std::string caption, comment;
    int progress = 0;
    void SetCaption(const std::string& c) override { caption = c; }
    void SetComment(const std::string& c) override { comment = c; }
    void SetProgress(int p) override { progress = p; }
};

class OpenTest : public CardDbTest {
protected:
    // Plays one whole start. The path goes in by reference because the loader may replace it: an
    // empty path becomes the created file's path, a picked file takes the place of a refused one,
    // and a cancelled choice leaves "-0".
    int16_t load(std::string& cardDbPath)
    {
        NullView view;
        LoadMode = 1;
        // Preset to failure, so a 0 left by an earlier load in the same test cannot pass for the
        // result of this one.
        LoadResult = -1;
        frmLoad_Main form(view, cardDbPath);
        form.Form_Load();
        EXPECT_EQ(view.comment, "名刺データベースを読込んでいます。");
        // No event loop runs here, so the timer handler is called by hand. It must come after
        // Form_Load, and the load is finished when it returns, as LoadResult is read straight
        // away.
        form.timLoad_Timer();
        return LoadResult;
    }
    std::vector<std::string> tempFiles() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error_code overload a folder that cannot be opened gives an empty range instead
        // of an exception, so a missing temp folder counts as having no files.
        for (const auto& e : fs::directory_iterator(kv::paths::tempDir(), ec)) names.push_back(e.path().string());
        return names;
    }
};

TEST_F(OpenTest, FirstStartCreatesTheFolderAndTheSamples)
{
    std::ofstream(path("install/sample1.TIF")) << "one";
    fs::create_directories(path("data/Card"));  // taken: the next free name is used
    std::string cardDbPath;
    ASSERT_EQ(load(cardDbPath), 0);
    EXPECT_EQ(cardDbPath, path("data/Card0/KVCARD.MDB"));
    EXPECT_TRUE(m_host.shown.empty());
    // The path was empty, yet the user was asked for neither a folder nor a file.
    EXPECT_EQ(m_host.folderRequests + m_host.fileRequests, 0);
    EXPECT_TRUE(fs::exists(path("data/Card0/1.tif")));
    // These flags use -1 for true and 0 for false, so compare them with -1 and not with 1.
    EXPECT_EQ(DbOpened, -1);
    EXPECT_EQ(DbReadOnly, 0);
    EXPECT_EQ(MainDb.Status, kDbStatusOpening | kDbStatusLoaded);
    EXPECT_EQ(MainDb.CntFold[0], 1);
    EXPECT_EQ(MainDb.RsCard->RecordCount(), 2);

    // The write test leaves the top folder's mark as it found it.
    ASSERT_EQ(KpDB_Close(MainDb), 0);
    EXPECT_EQ(MainDb.Status, 0);
    EXPECT_EQ(DbOpened, 0);
    // quote() prints SQL NULL as the word NULL, which tells it apart from an empty string. The
    // exact match also shows that the folder table holds a single row.
    EXPECT_EQ(sqlite3Tool(cardDbPath, "SELECT quote(ﾌﾗｸﾞ2) FROM 名刺ﾌｫﾙﾀﾞ"), "NULL");
}

// A start without a known path (the settings lost, as after a crash before the first exit) opens
// the database an earlier first start made and adds no set of samples beside it.
TEST_F(OpenTest, FirstStartAgainOpensTheDatabaseMadeBefore)
{
    std::ofstream(path("install/sample1.TIF")) << "one";
    fs::create_directories(path("data/Card"));  // a folder of the user's own, no database in it
    std::string first;
    ASSERT_EQ(load(first), 0);
    ASSERT_EQ(first, path("data/Card0/KVCARD.MDB"));
    // A card of the user's own with an ID to look for later: finding it again proves that the same
    // file was opened and not a fresh one of the same name.
    ASSERT_EQ(sqlite3Tool(first, "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前) VALUES (50, 1, '利用者の名刺')"), "");
    ASSERT_EQ(KpDB_Close(MainDb), 0);

    std::string again;
    ASSERT_EQ(load(again), 0);
    EXPECT_EQ(again, first);
    // Card and Card0 are both taken by now, so a second set of samples would have landed in Card1.
    EXPECT_FALSE(fs::exists(path("data/Card1")));
    EXPECT_EQ(sqlite3Tool(again, "SELECT 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 50"), "利用者の名刺");
    EXPECT_TRUE(m_host.shown.empty());
    ASSERT_EQ(KpDB_Close(MainDb), 0);
}

// A start that changes nothing writes nothing: the write test is rolled back, so the file keeps
// its bytes and modification time, and no journal is left beside it.
TEST_F(OpenTest, OpenAndCloseLeaveAnUnchangedFileUntouched)
{
    std::string cardDbPath = newDb();
    ASSERT_EQ(sqlite3Tool(cardDbPath, "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID) VALUES (5, 1)"), "");
    // Access and modification time are both put back to a moment in 2001, so any later write shows
    // as a jump to the present. This has to follow the insert above, which is itself a write.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, cardDbPath.c_str(), old, 0), 0);
    auto bytes = [&] {
        std::ifstream in(cardDbPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    // The second round would catch a change that appears only when a file already opened and
    // closed once is opened again.
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(load(cardDbPath), 0);
        EXPECT_EQ(DbOpened, -1);
        ASSERT_EQ(KpDB_Close(MainDb), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(cardDbPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // Compared as a plain bool, so that a failure does not print the whole binary file twice.
    EXPECT_TRUE(bytes() == before);
    EXPECT_FALSE(fs::exists(cardDbPath + "-journal"));
    EXPECT_EQ(sqlite3Tool(cardDbPath, "SELECT quote(ﾌﾗｸﾞ2) FROM 名刺ﾌｫﾙﾀﾞ"), "NULL");
}

// The name has to end in kvcard.mdb, in either case. CARDS.DB is refused with message 2501, and
// without TAVRIN the load ends there with no file request.
TEST_F(OpenTest, WrongFileName)
{
    const std::string other = newDb("CARDS.DB");
    std::string cardDbPath = other;
    EXPECT_EQ(load(cardDbPath), -1);
    EXPECT_EQ(m_host.shown, (std::vector<ShownMessage>{{2501, 1, "KpDB_SetDBPath"}}));
    EXPECT_EQ(m_host.fileRequests, 0);

    // With TAVRIN set the user may pick another; any prefix before the name is accepted.
    m_host.shown.clear();
    m_host.tavrin = 1;
    const std::string good = newDb("my_kvcard.mdb");
    // Scripted answers, used in order: the first pick is the refused file again, the second a good
    // one. That gives 2501 twice, once for the path passed in and once for the first pick.
    m_host.files = {other, good};
    cardDbPath = other;
    EXPECT_EQ(load(cardDbPath), 0);
    EXPECT_EQ(m_host.numbers(), (std::vector<int>{2501, 2501}));
    EXPECT_EQ(cardDbPath, good);
}

TEST_F(OpenTest, FileInUseElsewhereOpensReadOnlyFromAPrivateCopy)
{
    std::string cardDbPath = newDb();
    ASSERT_EQ(sqlite3Tool(cardDbPath, "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ﾌﾗｸﾞ2) VALUES (5, 1, 3)"), "");
    // Two one-way signals: the child reports on ready that it has the database open, and the
    // parent tells it on done that it may leave.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The workspace lives in the child until _exit, so the file stays open there during the
        // parent's whole load and close.
        Workspace ws;
        char c = ws.OpenDatabase(cardDbPath) ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has answered. Loading earlier could find the file still free and open
    // it for writing.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    EXPECT_EQ(load(cardDbPath), 0);
    EXPECT_EQ(m_host.shown, (std::vector<ShownMessage>{{2902, 2, "KpDB_Open"}}));
    EXPECT_EQ(DbReadOnly, -1);
    ASSERT_FALSE(DbWorkCopyPath.empty());
    EXPECT_EQ(fs::path(DbWorkCopyPath).parent_path(), kv::paths::tempDir());
    EXPECT_EQ(fs::path(DbWorkCopyPath).filename().string().substr(0, 3), "~kp");
    // Exactly 0600: the copy holds the user's cards and lies in a temp folder, so nobody but the
    // owner gets access to it.
    EXPECT_EQ(fs::status(DbWorkCopyPath).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(MainDb.RsCard->Edit(), kJetReadOnly);
    // Taken by value before the close, so the removal of the copy can be checked without relying
    // on the global afterwards.
    const std::string copy = DbWorkCopyPath;

    EXPECT_EQ(KpDB_Close(MainDb), 0);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_EQ(DbReadOnly, 0);
    (void)!::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    // The original was never written: the card keeps its mark.
    EXPECT_EQ(sqlite3Tool(cardDbPath, "SELECT ﾌﾗｸﾞ2 FROM 名刺ﾃﾞｰﾀ"), "3");
}

TEST_F(OpenTest, WriteProtectedFileOpensReadOnly)
{
    const std::string db = newDb();
    ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
    // Root ignores permission bits: the open runs as an unprivileged user then.
    const std::string home = path("userhome");
    // The loading process needs a home it can write to, so that the only thing refusing writes is
    // the database file.
    fs::create_directories(home);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
        // Opens the test folder for passing through, as the unprivileged user could not reach the
        // database otherwise.
        ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    }
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // Giving up root cannot be undone within a process, so it happens in a child and the rest of
    // the test run keeps its rights.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: after setuid the process may no longer change it. If either call
        // fails, the child leaves without a report and the comparison at the end fails on the
        // empty text.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        ::setenv("KELVARA_HOME", home.c_str(), 1);
        std::string cardDbPath = db;
        const int16_t r = load(cardDbPath);
        // Failed expectations in the child do not reach the parent's test result, so the values
        // travel as text: load result, DbReadOnly, then the message numbers, each followed by a
        // comma.
        std::string report = std::to_string(r) + "|" + std::to_string(DbReadOnly) + "|";
        for (int n : m_host.numbers()) report += std::to_string(n) + ",";
        KpDB_Close(MainDb);
        (void)!::write(out[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    // Collects until end of file, which arrives only once every write end is closed, the parent's
    // own included.
    std::string report;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(report, "0|-1|2901,");
}

TEST_F(OpenTest, DamagedFile)
{
    std::string cardDbPath = path("KVCARD.MDB");
    // The right name with 4096 bytes that are no database: the name check passes and the open
    // itself has to fail.
    std::ofstream(cardDbPath) << std::string(4096, 'x');
    EXPECT_EQ(load(cardDbPath), -1);
    EXPECT_EQ(m_host.shown, (std::vector<ShownMessage>{{2516, 3, "KpDB_Open"}, {2513, 3343, "KpDB_Open"}}));
    EXPECT_EQ(MainDb.Status, 0);
    EXPECT_EQ(DbOpened, 0);
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(OpenTest, DamagedFileIsNotOfferedAgain)
{
    m_host.tavrin = 1;
    std::string cardDbPath = path("KVCARD.MDB");
    std::ofstream(cardDbPath) << std::string(4096, 'x');
    // Picking the damaged file's folder again does not get through: the picker is asked a second
    // time, and the cancel then ends the load with -1 and "-0" as the path.
    m_host.folders = {m_dir, std::nullopt};  // the same folder again, then cancel
    EXPECT_EQ(load(cardDbPath), -1);
    EXPECT_EQ(m_host.numbers(), (std::vector<int>{2516, 2510, 2516}));
    EXPECT_EQ(m_host.folderRequests, 2);
    EXPECT_EQ(cardDbPath, "-0");

    // Another folder gets a new database (no sample cards: a path was given).
    fs::create_directories(path("fresh"));
    m_host.shown.clear();
    m_host.folders = {path("fresh")};
    // Starts from the "-0" left by the cancelled load. That counts as a given path, so the user is
    // asked for a folder and the new database there stays without cards.
    EXPECT_EQ(load(cardDbPath), 0);
    EXPECT_EQ(m_host.numbers(), (std::vector<int>{2510}));
    EXPECT_EQ(cardDbPath, path("fresh/KVCARD.MDB"));
    EXPECT_EQ(MainDb.RsCard->RecordCount(), 0);
}

TEST_F(OpenTest, EmptyTopFolderTableIsDamaged)
{
    std::string cardDbPath = newDb();
    // The file is still a valid database, but without its top folder row it is refused with the
    // same two messages as an unreadable one.
    ASSERT_EQ(sqlite3Tool(cardDbPath, "DELETE FROM 名刺ﾌｫﾙﾀﾞ"), "");
    EXPECT_EQ(load(cardDbPath), -1);
    EXPECT_EQ(m_host.numbers(), (std::vector<int>{2516, 2513}));
    EXPECT_EQ(DbLastError, 3265);
    EXPECT_EQ(MainDb.Status, 0);
}

TEST_F(OpenTest, OlderLayoutIsUpgradedOnOpen)
{
    std::string cardDbPath = newDb();
    // Dropping one table imitates an older layout; the load must succeed and the table must be
    // back in the file after the close.
    ASSERT_EQ(sqlite3Tool(cardDbPath, "DROP TABLE 名刺ﾌｫﾙﾀﾞ5"), "");
    EXPECT_EQ(load(cardDbPath), 0);
    KpDB_Close(MainDb);
    EXPECT_EQ(sqlite3Tool(cardDbPath, "SELECT count(*) FROM sqlite_master WHERE name = '名刺ﾌｫﾙﾀﾞ5'"), "1");
}

TEST_F(OpenTest, CloseClearsWorkingMarks)
{
    std::string cardDbPath = newDb();
    // One card with a mark and one without. After the close both must be NULL, hence the count of
    // 2.
    ASSERT_EQ(sqlite3Tool(cardDbPath, "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ﾌﾗｸﾞ2) VALUES (5, 1, 3), (6, 1, NULL)"), "");
    ASSERT_EQ(load(cardDbPath), 0);
    // An open data folder at the time of the close, to show that KpDB_Close shuts it along with
    // the base.
    ASSERT_EQ(KpDB_DataFldOpen(CurDataFld, std::string(kDesktopKey), MainDb, 1), 0);
    EXPECT_EQ(KpDB_Close(MainDb), 0);
    EXPECT_FALSE(CurDataFld.isOpen());
    EXPECT_EQ(sqlite3Tool(cardDbPath, "SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE ﾌﾗｸﾞ2 IS NULL"), "2");
    // A base whose tables never loaded closes without touching any database object.
    EXPECT_EQ(KpDB_Close(MainDb), 0);
}

TEST_F(OpenTest, RecognitionEngineOpensOnceWithTheUserNameDatabase)
{
    // Counts the engine calls. It is local to the test, so the fixture's host has to be set again
    // before it goes out of scope.
    struct EngineHost : ScriptedHost {
        std::vector<std::string> opened;
        int closed = 0;
        int16_t CardOpen(const std::string& p) override { opened.push_back(p); return 0; }
        void CardClose() override { ++closed; }
    } host;
    KpDB_SetHost(&host);
    // State 0 means not open, 1 open and 2 open but outdated. The first call opens, the second
    // finds 1 and does nothing, the third finds 2, closes and opens again: two opens and one
    // close.
    RecogEngineState = 0;
    EXPECT_EQ(KpDB_RecogOpen("/x/y/KVCARD.MDB"), 0);
    EXPECT_EQ(KpDB_RecogOpen("/x/y/KVCARD.MDB"), 0);
    RecogEngineState = 2;  // the dictionary changed
    EXPECT_EQ(KpDB_RecogOpen("/x/y/KVCARD.MDB"), 0);
    EXPECT_EQ(host.opened, (std::vector<std::string>{"/x/y/cnameusr.mdb", "/x/y/cnameusr.mdb"}));
    EXPECT_EQ(host.closed, 1);
    EXPECT_EQ(RecogEngineState, 1);
    // The state is a global; left at 1, it would make later code in this process believe the
    // engine is already open.
    RecogEngineState = 0;
    KpDB_SetHost(&m_host);
    // The user database is looked for in the card database's folder, so a bare file name without a
    // folder gives no path at all.
    EXPECT_EQ(KpDB_UserDbPath("KVCARD.MDB"), "");
}

} // namespace
