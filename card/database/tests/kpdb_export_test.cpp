/*
 * Checks the export of cards from the open database, MainDb, into a second database file with its
 * images. Each test opens m_target as m_out, tells the scripted host which cards are shown or
 * listed and which ids to hand out, and runs Exp_KpDB_Export. It then closes m_out and reads the
 * target's rows and image files directly. An exported card is a new card of the target: it gets an
 * id of its own, and its image files are named after that id in hexadecimal.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_export.h"
#include "card/database/kpdb_images.h"
#include "card/database/kpdb_layout.h"
#include "card/database/tests/kpdb_fixture.h"

namespace fs = std::filesystem;

namespace {

// Blanks at the end and the case of the letters do not matter, but the name has to be the last
// part of the path and carry its extension.
TEST(OutlookExeTest, EndsWithTheProgramName)
{
    struct Case {
        const char* path;
        bool result;
    } cases[] = {
        {"/opt/office/OUTLOOK.EXE  ", true}, {"Outlook.exe", true}, {"/opt/Outlook.exe.bak", false},
        {"/opt/outlook", false},             {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Exp_IsOutlookExe(c.path), c.result) << c.path;
}

// Source cards: 21 with face, back side and recognition files, in a deep folder; 22 whose face
// file is missing; 23 without an image name.
const char* const kSource =
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, ﾌﾗｸﾞ1, ﾌﾗｸﾞ2, 名前, 名前ﾖﾐ, 会社, 会社ﾖﾐ, ﾒﾓ3, 登録日, "
    "更新日, 登録日2, 確認, ﾁｪｯｸ6, ｲﾒｰｼﾞ, ｲﾒｰｼﾞ2) VALUES"
    " (21, 5, 6, 7, 8, 3, '山田', 'ﾔﾏﾀﾞ', '会社A', 'ｶｲｼｬ', 'memo3', '1999.09.09', '1999.10.10', '1999.09.09 09:09:09', -1, -1, '15.tif', 'z.tif'),"
    " (22, 1, NULL, NULL, 4, NULL, '田中', 'ﾀﾅｶ', NULL, NULL, NULL, '2000.01.01', NULL, NULL, 0, 0, '16.tif', NULL),"
    " (23, 1, NULL, NULL, 0, NULL, '無画像', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, NULL, NULL);";

// quote() makes Null and text distinguishable in the tool's output. ｲﾒｰｼﾞ2 is read as well
// although it is not carried over: z.tif in card 21 has to arrive as NULL.
const std::string kCopied =
    "ﾌﾗｸﾞ1, quote(ﾌﾗｸﾞ2), 名前, quote(名前ﾖﾐ), quote(会社), quote(会社ﾖﾐ), quote(ﾒﾓ3), quote(登録日), 確認, ﾁｪｯｸ6, quote(ｲﾒｰｼﾞ2)";

// Sets up the source cards, the three image files of card 21 and an empty target in a folder of
// its own. Both databases and their images thus stay apart although the file names are the same.
class ExportTest : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith(kSource);
        writeImage("15.tif", "face 21");
        writeImage("15_B.tif", "back 21");
        writeImage("15.rif", "rif 21");
        fs::create_directories(path("target"));
        m_target = path("target/KVCARD.MDB");
        ASSERT_EQ(KpDB_Create(m_target, 0, ""), 0);
        // New ids start here, so the first exported card is 1280, and its face file 500.tif.
        m_host.idBase = 0x500;
    }
    void TearDown() override
    {
        Exp_KpDB_Close(m_out);
        OpenDbTest::TearDown();
    }
    void openTarget() { ASSERT_EQ(Exp_KpDB_Open(m_out, m_target, KpDB_Workspace()), 0); }
    // Reads the target through the sqlite3 tool; the tests call it while m_out is closed.
    std::string target(const std::string& sql) { return sqlite3Tool(m_target, sql); }
    std::string m_target;
    KpDbBase m_out;
};

// The last argument 0 exports the card on show. It lands in the folder of the key, here the
// desktop, whatever folder it had (5/6/7 for card 21). 登録日 is kept, while 更新日 and 登録日2 are set
// anew; 更新日2 holds 19 characters, a date with its time.
TEST_F(ExportTest, TheShownCardBecomesANewDesktopCard)
{
    openTarget();
    m_host.curCardId = 21;
    ASSERT_EQ(Exp_KpDB_Export(m_out, std::string(kDesktopKey), path("target"), MainDb, 0), 1);
    ASSERT_EQ(Exp_KpDB_Close(m_out), 0);
    EXPECT_EQ(target("SELECT 名刺ID, ｷｬﾋﾞﾈｯﾄID, quote(ｷｬﾋﾞﾈｯﾄ2ID), ｲﾒｰｼﾞ, " + kCopied + " FROM 名刺ﾃﾞｰﾀ"),
              "1280|1|NULL|500.tif|8|3|山田|'ﾔﾏﾀﾞ'|'会社A'|'ｶｲｼｬ'|'memo3'|'1999.09.09'|-1|-1|NULL");
    EXPECT_EQ(target("SELECT 更新日 <> '1999.10.10', length(更新日2), 登録日2 <> '1999.09.09 09:09:09' FROM 名刺ﾃﾞｰﾀ"),
              "1|19|1");
    EXPECT_TRUE(sameBytes(path("15.tif"), path("target/500.tif")));
    EXPECT_TRUE(sameBytes(path("15_B.tif"), path("target/500_B.tif")));
    EXPECT_TRUE(sameBytes(path("15.rif"), path("target/500.rif")));
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "3");  // the source is untouched
    // With no card on show nothing is exported, and the count 0 is no error.
    m_host.curCardId = -1;
    openTarget();
    EXPECT_EQ(Exp_KpDB_Export(m_out, std::string(kDesktopKey), path("target"), MainDb, 0), 0);
}

// The last argument 1 exports the cards the host lists. Blanks around the ids are ignored, and 21,
// listed twice, becomes two cards with image files of their own.
TEST_F(ExportTest, ListedCardsEachBecomeANewCard)
{
    openTarget();
    writeImage("target/501.tif", "someone else's");  // the candidate's image name is taken
    m_host.listedIds = {" 21", "22 ", "23", "21"};
    // 0x501 is offered twice while 501.tif is already in the target folder, and card 22 ends up as
    // 1282 (0x502). The next two take 0x510 and 0x520 as offered.
    m_host.idSequence = {0x500, 0x501, 0x501, 0x510, 0x520, 0x530};
    ASSERT_EQ(Exp_KpDB_Export(m_out, std::string(kDesktopKey), path("target"), MainDb, 1), 4);
    ASSERT_EQ(Exp_KpDB_Close(m_out), 0);
    EXPECT_EQ(target("SELECT group_concat(名刺ID || ':' || 名前 || ':' || ifnull(ｲﾒｰｼﾞ, '-'), ' ') FROM 名刺ﾃﾞｰﾀ"),
              "1280:山田:500.tif 1282:田中:- 1296:無画像:- 1312:山田:520.tif");
    EXPECT_TRUE(sameBytes(path("15.tif"), path("target/520.tif")));
    EXPECT_EQ(content("target/501.tif"), "someone else's");
    // Card 22 has no face file on disk, so it is exported with a Null image name and without image
    // files, and no message is shown.
    EXPECT_FALSE(exists("target/502_B.tif"));
    EXPECT_TRUE(m_host.shown.empty());
}

// The list is worked through in order. Card 21 is already stored when 99 is not found; message
// 1002 follows, the result is -1 rather than the count so far, and 22 is not reached.
TEST_F(ExportTest, AMissingCardEndsTheExport)
{
    openTarget();
    m_host.listedIds = {"21", "99", "22"};
    EXPECT_EQ(Exp_KpDB_Export(m_out, std::string(kDesktopKey), path("target"), MainDb, 1), -1);
    EXPECT_EQ(m_host.numbers(), std::vector<int>{1002});
    ASSERT_EQ(Exp_KpDB_Close(m_out), 0);
    EXPECT_EQ(target("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "1");  // exported before it stay
}

TEST_F(ExportTest, AFullDesktopTakesNoMoreCards)
{
    // Fills the desktop with 9999 cards. Their ids start at 100001, away from the 0x500 range the
    // export draws from.
    ASSERT_EQ(target("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
                     "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID) SELECT i + 100000, 1 FROM n"),
              "");
    openTarget();
    m_host.curCardId = 21;
    // A full folder gives message 2520 and the result 0, not a negative code.
    EXPECT_EQ(Exp_KpDB_Export(m_out, std::string(kDesktopKey), path("target"), MainDb, 0), 0);
    m_host.listedIds = {"21", "22"};
    EXPECT_EQ(Exp_KpDB_Export(m_out, std::string(kDesktopKey), path("target"), MainDb, 1), 0);
    EXPECT_EQ(m_host.shown, (std::vector<ShownMessage>{{2520, 1, "Exp_KpDB_Export"}, {2520, 2, "Exp_KpDB_Export"}}));
    // Another folder of the target still has room.
    EXPECT_EQ(Exp_KpDB_Export(m_out, "1/7/0/0/0/0", path("target"), MainDb, 1), 2);
    ASSERT_EQ(Exp_KpDB_Close(m_out), 0);
    EXPECT_EQ(target("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "10001");
}

// Takes the columns ﾁｪｯｸ1 to 6, 日付1 and 2, 登録日2 and 更新日2 out of the target. They must be back
// before the card is written, as ﾁｪｯｸ6 and 登録日2 are then expected to hold values.
TEST_F(ExportTest, AnOlderTargetIsUpgradedFirst)
{
    ASSERT_EQ(target("ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ﾁｪｯｸ1; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ﾁｪｯｸ2;"
                     "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ﾁｪｯｸ3; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ﾁｪｯｸ4;"
                     "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ﾁｪｯｸ5; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN ﾁｪｯｸ6;"
                     "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN 日付1; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN 日付2;"
                     "ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN 登録日2; ALTER TABLE 名刺ﾃﾞｰﾀ DROP COLUMN 更新日2;"),
              "");
    openTarget();
    m_host.curCardId = 21;
    ASSERT_EQ(Exp_KpDB_Export(m_out, std::string(kDesktopKey), path("target"), MainDb, 0), 1);
    ASSERT_EQ(Exp_KpDB_Close(m_out), 0);
    EXPECT_EQ(target("SELECT 名前, ﾁｪｯｸ6, length(登録日2) FROM 名刺ﾃﾞｰﾀ"), "山田|-1|19");
}

// The open database must be recognised by the file a path leads to, not by its text: through a
// symbolic link, a dot or a step up out of target. Opening it as target fails with 3045 and leaves
// m_out unopened.
TEST_F(ExportTest, TheOpenDatabaseIsNoTargetUnderAnySpelling)
{
    fs::create_symlink(m_db, path("link.MDB"));
    const std::string spellings[] = {m_db, path("link.MDB"), m_dir + "/./KVCARD.MDB", m_dir + "/target/../KVCARD.MDB"};
    for (const std::string& p : spellings) {
        EXPECT_TRUE(Exp_KpDB_IsOpenDb(p)) << p;
        // Cleared in each round, so the 3045 of the round before cannot pass for a new one.
        DbLastError = 0;
        EXPECT_EQ(Exp_KpDB_Open(m_out, p, KpDB_Workspace()), kKpEngineError) << p;
        EXPECT_EQ(DbLastError, 3045) << p;
        EXPECT_EQ(m_out.Status, 0);
        EXPECT_EQ(m_out.Database, nullptr);
    }
    EXPECT_FALSE(Exp_KpDB_IsOpenDb(m_target));
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "3");
}

// The walk uses a Recordset of its own, and the Sort of MainDb.RsCard stays empty. By reading, the
// Null of card 23 comes first, then ﾀﾅｶ (22) and ﾔﾏﾀﾞ (21).
TEST_F(ExportTest, SortedWalkOverAllCards)
{
    int16_t mode = 2;  // by reading
    std::unique_ptr<kv::dao::Recordset> rs;
    ASSERT_EQ(Exp_KpDB_OpenSorted(mode, rs), 0);
    std::vector<int> ids;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) ids.push_back(static_cast<int>(rs->Fields("名刺ID").toLong()));
    EXPECT_EQ(ids, (std::vector<int>{23, 22, 21}));
    EXPECT_TRUE(MainDb.RsCard->Sort.empty());
}

} // namespace
