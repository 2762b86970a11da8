/*
 * Checks how a card database file is created, how its layout is recognised and how an older layout
 * is brought up to date. Most tests make a new database, change it with the sqlite3 tool into the
 * state they need, run the layer on it through a Workspace, and compare the schema and rows seen
 * by the tool before and after. Failures are held to the same standard: a creation or upgrade that
 * cannot finish must leave the old content in place.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_status.h"
#include "card/database/tests/kpdb_fixture.h"
#include "platform/dao/dao.h"

namespace fs = std::filesystem;
using namespace kv::dao;

namespace {

std::string readAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

class LayoutTest : public CardDbTest {};

TEST_F(LayoutTest, NewDatabaseHasTheGoldenLayoutAndSampleCards)
{
    writeAll(path("install/sample1.TIF"), "face one");
    writeAll(path("install/Sample2.tif"), "face two");  // found whatever its case
    const std::string db = path("KVCARD.MDB");
    // The blanks around the path have to be trimmed, or the file would not be found under db
    // below. The -1 asks for the sample cards; 0, as in newDb, leaves them out.
    ASSERT_EQ(KpDB_Create("  " + db + "  ", -1, path("install")), 0);

    // sqlite3Tool drops the last line break of its output, so the golden text must lose its own
    // before the comparison.
    std::string golden = readAll(std::string(KPDB_TESTDATA) + "/kvcard_schema.txt");
    while (!golden.empty() && golden.back() == '\n') golden.pop_back();
    EXPECT_EQ(sqlite3Tool(db, ".schema"), golden);
    EXPECT_EQ(sqlite3Tool(db, "PRAGMA integrity_check"), "ok");

    EXPECT_EQ(sqlite3Tool(db, "SELECT ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, quote(ﾌﾗｸﾞ2), quote(親ｷｬﾋﾞﾈｯﾄID) FROM 名刺ﾌｫﾙﾀﾞ"),
              "1|ﾃﾞｽｸﾄｯﾌﾟ|0|NULL|NULL");
    EXPECT_EQ(sqlite3Tool(db, "SELECT count(*) FROM 名刺ﾌｫﾙﾀﾞ2") + sqlite3Tool(db, "SELECT count(*) FROM 名刺ﾌｫﾙﾀﾞ5"), "00");
    // The cards name 1.tif and 2.tif after their ids, not after the sample files they were copied
    // from; quote() makes a Null visible as NULL.
    EXPECT_EQ(sqlite3Tool(db, "SELECT 名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, ｲﾒｰｼﾞ, quote(ｷｬﾋﾞﾈｯﾄ2ID), quote(名前ﾖﾐ), 確認 FROM 名刺ﾃﾞｰﾀ ORDER BY 1"),
              "1|1|日本語名刺のサンプル|1.tif|NULL|NULL|0\n2|1|英語名刺のサンプル|2.tif|NULL|NULL|0");
    // Both cards carry one reading of the clock.
    EXPECT_EQ(sqlite3Tool(db, "SELECT count(DISTINCT 登録日 || 更新日 || 登録日2 || 更新日2) FROM 名刺ﾃﾞｰﾀ"), "1");
    const std::string stamp = sqlite3Tool(db, "SELECT 登録日 || '|' || 登録日2 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 1");
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}\.\d\d\.\d\d\|\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d)"))) << stamp;
    EXPECT_EQ(readAll(path("1.tif")), "face one");
    EXPECT_EQ(readAll(path("2.tif")), "face two");

    // Reads the file back through the layer, so the check must agree with the creation about what
    // the current layout is.
    Workspace ws;
    Database* opened = ws.OpenDatabase(db, true);
    ASSERT_TRUE(opened);
    EXPECT_EQ(KpDB_SchemaCheck(*opened), kLayoutCurrent);
}

TEST_F(LayoutTest, CreationResults)
{
    // Without sample images the cards still name them.
    ASSERT_EQ(KpDB_Create(path("a/KVCARD.MDB"), -1, path("install")), -10);  // no such folder
    // The same call succeeds once the folder exists, so the missing folder was the cause of the
    // -10; creation does not make folders itself.
    fs::create_directories(path("a"));
    ASSERT_EQ(KpDB_Create(path("a/KVCARD.MDB"), -1, path("install")), 0);
    EXPECT_EQ(sqlite3Tool(path("a/KVCARD.MDB"), "SELECT group_concat(ｲﾒｰｼﾞ) FROM 名刺ﾃﾞｰﾀ"), "1.tif,2.tif");
    EXPECT_FALSE(fs::exists(path("a/1.tif")));

    // An existing database is replaced by a new one with the desktop folder alone.
    ASSERT_EQ(KpDB_Create(path("a/KVCARD.MDB"), 0, ""), 0);
    EXPECT_EQ(sqlite3Tool(path("a/KVCARD.MDB"), "SELECT (SELECT count(*) FROM 名刺ﾃﾞｰﾀ) || '/' || (SELECT count(*) FROM 名刺ﾌｫﾙﾀﾞ)"), "0/1");

    // A path of blanks alone is empty after trimming and gets its own result, -1.
    EXPECT_EQ(KpDB_Create("   ", -1, ""), -1);
    // A folder that already has the database's name cannot be replaced: the result is -3 and the
    // folder stays.
    fs::create_directories(path("b/KVCARD.MDB"));
    EXPECT_EQ(KpDB_Create(path("b/KVCARD.MDB"), 0, ""), -3);
    EXPECT_TRUE(fs::is_directory(path("b/KVCARD.MDB")));
    // Neither the replacement nor the earlier failure may leave a working file beside the
    // database.
    for (const auto& e : fs::directory_iterator(path("a"))) EXPECT_EQ(e.path().filename(), "KVCARD.MDB");
}

// The creation runs in a forked child because the file size limit cannot be allowed to affect the
// test process. The child reports through its exit code, as a gtest failure recorded there would
// never reach the parent.
TEST_F(LayoutTest, FailedCreationKeepsTheOldDatabase)
{
    const std::string db = path("KVCARD.MDB");
    ASSERT_EQ(KpDB_Create(db, -1, ""), 0);
    const std::string before = readAll(db);
    // The new file cannot grow past a few pages: the creation fails half-way, as on a full disk.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Passing the limit raises SIGXFSZ, which would end the child. When it is ignored, the
        // write fails with an error instead and the creation can handle it.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim {16384, 16384};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const int16_t r = KpDB_Create(db, -1, "");
        ::_exit(r == -10 && DbLastError != 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Byte equality shows that the old file was not opened for writing and restored only in part.
    EXPECT_EQ(readAll(db), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"KVCARD.MDB"});
}

// ---- Layout check and upgrade ------------------------------------------------------------------

struct UpgradeCase {
    // Also the test's name in the instantiation, so it must be unique and made of letters and
    // digits.
    const char* name;
    const char* damage;   // SQL run on a new database to make the older layout
    // 0 is the current layout, 1 lacks something of the folder levels, and 2 has the levels but
    // lacks a later field.
    int16_t layout;       // code before the upgrade
    int16_t upgrade;      // result of the upgrade
    int16_t after;        // code after the upgrade (and after the rollback)
};

// Uses only columns that the scripts below never drop. The rows go in before the damage, so they
// are what an upgrade has to preserve.
const char* const kRows =
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1) VALUES (2, '取引先', 1);"
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, ﾌﾗｸﾞ1) VALUES (10, 1, '山田', 'ﾔﾏﾀﾞ', 8), (11, 2, '佐藤', 'ｻﾄｳ', 3);";

// Drops the ten later fields: six check fields, two dates and two time stamps. It must stand above
// the strings built from it, because objects in one source file are initialised from top to
// bottom.
const std::string kDropGroupB =
    "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ﾁｪｯｸ1; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ﾁｪｯｸ2; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ﾁｪｯｸ3;"
    "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ﾁｪｯｸ4; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ﾁｪｯｸ5; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ﾁｪｯｸ6;"
    "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN 日付1; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN 日付2; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN 登録日2;"
    "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN 更新日2;";
// Goes back further: folder keys 2 to 5 and 確認 leave the card table, the parent id leaves the top
// folder table, and the level tables 2 to 5 disappear.
const std::string kSingleLevel = kDropGroupB +
    "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ｷｬﾋﾞﾈｯﾄ2ID; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ｷｬﾋﾞﾈｯﾄ3ID;"
    "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ｷｬﾋﾞﾈｯﾄ4ID; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ｷｬﾋﾞﾈｯﾄ5ID;"
    "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN 確認; ALTER TABLE 名刺ﾌｫﾙﾀﾞ DROP COLUMN 親ｷｬﾋﾞﾈｯﾄID;"
    "DROP TABLE 名刺ﾌｫﾙﾀﾞ2; DROP TABLE 名刺ﾌｫﾙﾀﾞ3; DROP TABLE 名刺ﾌｫﾙﾀﾞ4; DROP TABLE 名刺ﾌｫﾙﾀﾞ5;";
// One missing field of the later group is enough for code 2.
const std::string kOnlyUpdateStamp = "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN 更新日2;";
// One missing level table is enough for code 1, even with the later fields present.
const std::string kNoLevel3 = "DROP TABLE 名刺ﾌｫﾙﾀﾞ3;";
// A level table with one field only counts as missing; adding it again must fail as a whole.
const std::string kStubLevel4 = kDropGroupB + "DROP TABLE 名刺ﾌｫﾙﾀﾞ4; CREATE TABLE 名刺ﾌｫﾙﾀﾞ4 (ｷｬﾋﾞﾈｯﾄID INTEGER);";
// A field of the right name and another type is present.
const std::string kWrongType = "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN 確認; ALTER TABLE 名刺ﾃﾞｰﾀ ADD COLUMN 確認 VARCHAR(5);";

class UpgradeTest : public CardDbTest, public ::testing::WithParamInterface<UpgradeCase> {};

// Reads only columns that exist in each of the tested layouts, so the same text can be compared
// before and after.
const std::string kOriginalColumns = "SELECT 名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, ﾌﾗｸﾞ1, quote(ﾌﾗｸﾞ2) FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID;"
                                     "SELECT ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, quote(ﾌﾗｸﾞ2) FROM 名刺ﾌｫﾙﾀﾞ ORDER BY ｷｬﾋﾞﾈｯﾄID";

TEST_P(UpgradeTest, BringsOlderLayoutsUpWithoutTouchingRows)
{
    const UpgradeCase& c = GetParam();
    const std::string db = newDb();
    ASSERT_EQ(sqlite3Tool(db, std::string(kRows) + c.damage), "");
    const std::string rowsBefore = sqlite3Tool(db, kOriginalColumns + "");
    const std::string schemaBefore = sqlite3Tool(db, ".schema");

    Workspace ws;
    Database* d = ws.OpenDatabase(db, true);
    ASSERT_TRUE(d);
    EXPECT_EQ(KpDB_SchemaCheck(*d), c.layout);
    // The call demands this argument, but the tests do not look at its value.
    int16_t unused = 0;
    EXPECT_EQ(KpDB_SchemaUpgrade(ws, *d, unused), c.upgrade);
    if (c.upgrade != 0) {
        // For the stub level 4 table, the upgrade tries to create a table that is already there.
        EXPECT_EQ(DbLastError, kJetTableExists);
    }
    // Holds for success and failure alike: the upgrade must commit or roll back its own
    // transaction.
    EXPECT_EQ(ws.TransactionLevel(), 0);
    EXPECT_EQ(KpDB_SchemaCheck(*d), c.after);
    d->Close();

    if (c.upgrade != 0) {
        // The stub case also lacks the later fields, so an unchanged schema shows that no part of
        // the upgrade survived, not only that the table was refused.
        EXPECT_EQ(sqlite3Tool(db, ".schema"), schemaBefore);  // rolled back as a whole
    } else if (c.layout != kLayoutCurrent) {
        // Added columns are empty (yes/no ones false), added level tables empty.
        EXPECT_EQ(sqlite3Tool(db, "SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE ｷｬﾋﾞﾈｯﾄ2ID IS NULL AND 更新日2 IS NULL AND ﾁｪｯｸ6 = 0"), "2");
        EXPECT_EQ(sqlite3Tool(db, "SELECT count(*) FROM 名刺ﾌｫﾙﾀﾞ2") + sqlite3Tool(db, "SELECT count(*) FROM 名刺ﾌｫﾙﾀﾞ3"), "00");
    } else {
        // A current database must pass through the upgrade without any change to its schema.
        EXPECT_EQ(sqlite3Tool(db, ".schema"), schemaBefore);
    }
    EXPECT_EQ(sqlite3Tool(db, kOriginalColumns), rowsBefore);
}

// The c_str() pointers stay valid because the strings are constants that live as long as the
// program. In the last case 確認 is present with another type and still counts as current, so the
// check goes by field name.
INSTANTIATE_TEST_SUITE_P(Layouts, UpgradeTest,
    ::testing::Values(UpgradeCase{"Current", "", 0, 0, 0},
                      UpgradeCase{"SingleLevel", kSingleLevel.c_str(), 1, 0, 0},
                      UpgradeCase{"FiveLevelsWithoutGroupB", kDropGroupB.c_str(), 2, 0, 0},
                      UpgradeCase{"OnlyUpdateStampMissing", kOnlyUpdateStamp.c_str(), 2, 0, 0},
                      UpgradeCase{"OneLevelTableMissing", kNoLevel3.c_str(), 1, 0, 0},
                      UpgradeCase{"LevelTableWithOneField", kStubLevel4.c_str(), 1, -10, 1},
                      UpgradeCase{"FieldOfAnotherType", kWrongType.c_str(), 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayoutTest, UpgradeAddsOnlyWhatIsMissing)
{
    const std::string db = newDb();
    ASSERT_EQ(sqlite3Tool(db, kNoLevel3 + kOnlyUpdateStamp), "");
    // Selecting by tbl_name brings in the table's indexes as well as the table, so both are
    // compared.
    const std::string level2 = sqlite3Tool(db, "SELECT sql FROM sqlite_master WHERE tbl_name = '名刺ﾌｫﾙﾀﾞ2' ORDER BY name");
    Workspace ws;
    Database* d = ws.OpenDatabase(db, true);
    ASSERT_TRUE(d);
    int16_t unused = 0;
    ASSERT_EQ(KpDB_SchemaUpgrade(ws, *d, unused), 0);
    d->Close();
    EXPECT_EQ(sqlite3Tool(db, "SELECT sql FROM sqlite_master WHERE tbl_name = '名刺ﾌｫﾙﾀﾞ2' ORDER BY name"), level2);
    // The new level table is exactly a new database's; the added field sits last.
    EXPECT_EQ(sqlite3Tool(db, "SELECT sql FROM sqlite_master WHERE tbl_name = '名刺ﾌｫﾙﾀﾞ3' ORDER BY name"),
              sqlite3Tool(newDb("NEW.MDB"), "SELECT sql FROM sqlite_master WHERE tbl_name = '名刺ﾌｫﾙﾀﾞ3' ORDER BY name"));
    // Added columns go to the end of an SQLite table, so the highest cid belongs to the field just
    // added.
    EXPECT_EQ(sqlite3Tool(db, "SELECT name FROM pragma_table_info('名刺ﾃﾞｰﾀ') ORDER BY cid DESC LIMIT 1"), "更新日2");
}

TEST_F(LayoutTest, CheckFailsWithoutTheCardTable)
{
    const std::string db = newDb();
    ASSERT_EQ(sqlite3Tool(db, "DROP TABLE 名刺ﾃﾞｰﾀ"), "");
    Workspace ws;
    Database* d = ws.OpenDatabase(db, true);
    ASSERT_TRUE(d);
    // A failed check gives a negative result, apart from the layout codes 0, 1 and 2, and leaves
    // its cause in DbLastError.
    EXPECT_EQ(KpDB_SchemaCheck(*d), -10);
    EXPECT_EQ(DbLastError, 3265);
}

TEST_F(LayoutTest, ReadOnlyDatabaseCannotBeUpgraded)
{
    const std::string db = newDb();
    ASSERT_EQ(sqlite3Tool(db, kOnlyUpdateStamp), "");
    Workspace ws;
    // The third argument opens the database read-only.
    Database* d = ws.OpenDatabase(db, true, true);
    ASSERT_TRUE(d);
    int16_t unused = 0;
    EXPECT_EQ(KpDB_SchemaUpgrade(ws, *d, unused), -10);
    EXPECT_EQ(ws.TransactionLevel(), 0);
    // The code is the one the same damage gives in the upgrade cases, so the failed attempt has
    // changed nothing.
    EXPECT_EQ(KpDB_SchemaCheck(*d), kLayoutFiveLevels);
}

} // namespace
