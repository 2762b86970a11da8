/*
 * Exercises the helpers behind the card window's database and scanner commands. Plain tables feed
 * the file-name rule and the functions that turn status codes into message numbers, with no files
 * involved. The fixture tests then run NinDbCopy on a real database in a temporary folder: from
 * the file, from an open connection, and with a failure injected at a chosen file copy. They check
 * the return code together with what is on disk, reading rows through the sqlite3 tool and
 * comparing folder listings and bytes.
 */
#include "card/mainwindow/dbcommands.h"

#include "card/database/kpdb_layout.h"
#include "platform/base/testing/process.h"
#include "platform/dao/dao.h"
#include "platform/fileops/faultinject.h"
#include "platform/fileops/fileops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

// After outer blanks are trimmed, the last path component must equal KVCARD.MDB in any letter
// case. A trailing slash leaves that component empty, so /data/KVCARD.MDB/ is refused.
TEST(NinDbRules, FileNameRule)
{
    struct Case {
        const char* path;
        bool ok;
    } cases[] = {
        {"/data/KVCARD.MDB", true},
        {"/data/kvcard.mdb", true},
        {" /data/KvCard.Mdb ", true},
        {"KVCARD.MDB", true},
        {"/data/cards.mdb", false},
        {"/data/KVCARD.MDB.bak", false},
        {"/data/KVCARD.MDB/x.mdb", false},
        {"/data/old-KVCARD.MDB", false},
        {"/data/KVCARD.MDB/", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NinDbFileNameOk(c.path), c.ok) << "'" << c.path << "'";
}

TEST(NinDbRules, FailureMessages)
{
    // In the rows with status -10 the engine's error in dbError picks the message; the other rows
    // carry 0 there and the status alone decides. The same condition is numbered differently by
    // the two functions: a full disk gives 2512/4 on create but 2524/5 on export. Create passes an
    // error it has no message for through as errorNumber, as with 3044, while export folds 3024
    // into 2513/6.
    struct Case {
        const char* name;
        bool create;   // KpDB_Create, else Exp_KpDB_Open
        int16_t status;
        int dbError;
        int16_t number, errorNumber;
    } cases[] = {
        {"create: out of memory", true, -10, 3035, 2519, 3},
        {"create: disk full", true, -10, 61, 2512, 4},
        {"create: disk full (jet)", true, -10, 3026, 2512, 4},
        {"create: other engine error keeps its number", true, -10, 3044, 2523, 3044},
        {"create: empty path", true, -1, 0, 1002, 2},
        {"create: cannot replace", true, -3, 0, 1002, 2},
        {"create: other status", true, -2, 0, 1002, 5},
        {"export: opened", false, 0, 0, 0, 0},
        {"export: ends silently", false, -1, 0, 0, 0},
        {"export: out of memory", false, -10, 7, 2519, 4},
        {"export: disk full", false, -10, 3183, 2524, 5},
        {"export: in use", false, -10, 3045, 2514, 2},
        {"export: locked", false, -10, 3262, 2514, 6},
        {"export: read-only", false, -10, 3051, 2515, 1},
        {"export: not a card database", false, -10, 3265, 2516, 3},
        {"export: damaged", false, -10, 3343, 2516, 3},
        {"export: other engine error", false, -10, 3024, 2513, 6},
        {"export: layout status", false, -2, 0, 1002, 7},
    };
    for (const Case& c : cases) {
        // A result of 0/0 stands for no message; export gives it for status -1 as well as for a
        // database that opened.
        const NinDbMessage m = c.create ? NinDbCreateFailure(c.status, c.dbError) : NinDbExportOpenFailure(c.status, c.dbError);
        EXPECT_EQ(m.number, c.number) << c.name;
        EXPECT_EQ(m.errorNumber, c.errorNumber) << c.name;
    }
}

TEST(NinDbRules, ScannerChoiceMessages)
{
    // Only -7 has a message number of its own. The others share 1220 and differ in errorNumber,
    // where 4 collects the remaining codes, including a positive one such as 3.
    struct Case {
        int16_t result, number, errorNumber;
    } cases[] = {{0, 0, 0}, {-7, 1221, 3}, {-8, 1220, 2}, {-1, 1220, 1}, {-5, 1220, 4}, {3, 1220, 4}};
    for (const Case& c : cases) {
        const NinDbMessage m = NinScanSelectMessage(c.result);
        EXPECT_EQ(m.number, c.number) << c.result;
        EXPECT_EQ(m.errorNumber, c.errorNumber) << c.result;
    }
}

class NinDbCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/kpmainwin-dbcopy-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        fs::create_directories(m_dir / "src");
        fs::create_directories(m_dir / "dst");
        m_db = (m_dir / "src" / "KVCARD.MDB").string();
        ASSERT_EQ(KpDB_Create(m_db, 0, ""), 0);
        // Image files are named by the card ID in hexadecimal: 26 is 1A and 27 is 1B. Of the files
        // written below, notes.txt alone belongs to no card and must not be copied.
        kv::testing::sqlite3Tool(m_db, "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前) VALUES (26, 1, '青木'), (27, 1, '馬場');");
        for (const char* f : {"1A.tif", "1A_B.tif", "1A.rif", "1B.TIF", "notes.txt"})
            std::ofstream(m_dir / "src" / f) << "bytes of " << f;
    }
    void TearDown() override
    {
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::set<std::string> names(const fs::path& folder)
    {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.insert(e.path().filename().string());
        return out;
    }
    fs::path m_dir;
    std::string m_db;
};

// The round from the file has to come first: the live round commits its new name into the same
// source database, where the file round still expects the old one.
TEST_F(NinDbCopyTest, CopiesTheDatabaseAndItsImages)
{
    const std::string target = (m_dir / "dst" / "KVCARD.MDB").string();
    const std::set<std::string> want = {"KVCARD.MDB", "1A.tif", "1A_B.tif", "1A.rif", "1B.TIF"};
    // From the file, and from the open database while it holds a change not yet in any journal.
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "file");
        kv::dao::Workspace ws;
        kv::dao::Database* db = nullptr;
        if (live) {
            db = ws.OpenDatabase(m_db);
            ASSERT_NE(db, nullptr);
            ASSERT_EQ(ws.BeginTrans(), 0);
            ASSERT_EQ(db->Execute("UPDATE 名刺ﾃﾞｰﾀ SET 名前 = '千葉' WHERE 名刺ID = 27"), 0);
            ASSERT_EQ(ws.CommitTrans(), 0);
        }
        ASSERT_EQ(NinDbCopy(db, m_db, (m_dir / "src").string(), target), 0);
        EXPECT_EQ(names(m_dir / "dst"), want);
        EXPECT_EQ(kv::testing::sqlite3Tool(target, "SELECT 名刺ID, 名前 FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID;"),
                  live ? "26|青木\n27|千葉" : "26|青木\n27|馬場");
        std::ifstream in(m_dir / "dst" / "1A_B.tif");
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, "bytes of 1A_B.tif");
        // Emptied so that the second round cannot pass on files the first one left.
        fs::remove_all(m_dir / "dst");
        fs::create_directories(m_dir / "dst");
    }
}

TEST_F(NinDbCopyTest, AFailedCopyLeavesNothingBehind)
{
    const std::string target = (m_dir / "dst" / "KVCARD.MDB").string();
    // A file of the target folder that the copy replaces is not the copy's to remove.
    std::ofstream(m_dir / "dst" / "1A.rif") << "older";
    struct Case {
        const char* name;
        int nth;        // the failing file copy (the images are copied after the database)
        int16_t want;
    } cases[] = {{"database file", 1, -1}, {"first image", 2, -2}, {"last image", 4, -2}, {"recognition file", 5, -2}};
    // The target folder is not reset between cases, so each one also relies on the previous
    // failure having been cleaned up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // A full run makes five copies: the database, three images, then 1A.rif. Number 5
            // therefore fails on the very file that already exists in the target.
            kv::fileops::testing::FaultInjector fault(kv::fileops::testing::FaultPoint::Copy, c.nth, ENOSPC);
            EXPECT_EQ(NinDbCopy(nullptr, m_db, (m_dir / "src").string(), target), c.want);
            // Without this, a copy that never reached number nth would go unnoticed as the cause
            // of a wrong result.
            EXPECT_TRUE(fault.fired());
        }
        EXPECT_EQ(names(m_dir / "dst"), std::set<std::string>{"1A.rif"});
    }
    // The listing proves only that the name survived; the bytes show that the failed replacement
    // did not truncate or overwrite the old file.
    std::ifstream in(m_dir / "dst" / "1A.rif");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "older");
}

} // namespace
