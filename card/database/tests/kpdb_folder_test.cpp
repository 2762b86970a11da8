/*
 * Checks folder views, folder deletes, moves and bulk deletes against one small tree of folders,
 * cards and image files. Each test starts from that tree, calls the database layer on MainDb, and
 * then reads the tables back with the sqlite3 tool as compact strings and looks at which image
 * files remain. A recurring theme is the transaction: rows change inside it, while image files are
 * removed only once the outermost commit has happened, so a rollback must leave both as they were.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_foldfld.h"
#include "card/database/kpdb_foldmove.h"
#include "card/database/kpdb_images.h"
#include "card/database/kpdb_layout.h"
#include "card/database/tests/kpdb_fixture.h"

namespace fs = std::filesystem;

namespace {

// Level 1: 1 desktop, 2 A, 4 B. Level 2: 1 A1 and 2 A2 under A, 3 B1 under B. Level 3: 1 A1x
// under A1. Cards 21 (A), 22 (A1), 23 (A1x), 25 (A2), 24 (B), 26 (desktop); names in card order.
const char* const kTree =
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (2, 'A', 1, 0), (4, 'B', 2, 0);"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ2 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (1, 'A1', 0, 2), (2, 'A2', 1, 2), (3, 'B1', 0, 4);"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ3 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (1, 'A1x', 0, 1);"
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, 名前, ｲﾒｰｼﾞ, ﾌﾗｸﾞ2) VALUES"
    " (21, 2, NULL, NULL, 'あ', '15.tif', 0), (22, 2, 1, NULL, 'い', ' 16.tif ', NULL), (23, 2, 1, 1, 'う', '17.TIF', 3),"
    " (25, 2, 2, 0, 'え', 'x.jpg', 0), (24, 4, NULL, NULL, 'お', '18.tif', 0), (26, 1, NULL, NULL, 'か', NULL, NULL);";

const std::vector<std::string> kImageFiles = {
    "15.tif", "15_B.tif", "15.rif", "16.tif", "16.rif", "17.TIF", "17_B.tif", "x.jpg", "x_B.tif", "x.rif",
    "18.tif", "18_B.tif"};

class FolderTest : public OpenDbTest {
protected:
    void SetUp() override
    {
        // The base SetUp must come first, as openWith creates its database in the folder made
        // there.
        OpenDbTest::SetUp();
        openWith(kTree);
        fs::create_directories(path("orig"));
        for (const std::string& f : kImageFiles) {
            writeImage(f, "bytes of " + f);
            // The copy under orig is the reference that expectEveryImageUnchanged compares with;
            // no card names a file there.
            fs::copy_file(path(f), path("orig/" + f));
        }
    }
    void TearDown() override
    {
        // The view is closed before the base TearDown closes the database it reads from.
        KpDB_FoldFldClose(m_view);
        OpenDbTest::TearDown();
    }
    // Gives one level as id:name:parent:ﾌﾗｸﾞ1, sorted by id and parted by blanks. A Null shows as
    // "-", so "3::0:3" is a folder with an empty name and "2:-:2:1" one whose name is Null. An
    // empty table gives an empty string, because group_concat over no rows is Null.
    std::string folders(int level)
    {
        const std::string table = level == 1 ? "名刺ﾌｫﾙﾀﾞ" : "名刺ﾌｫﾙﾀﾞ" + std::to_string(level);
        return query("SELECT group_concat(x, ' ') FROM (SELECT ｷｬﾋﾞﾈｯﾄID || ':' || ifnull(ｷｬﾋﾞﾈｯﾄ名, '-') || ':' || "
                     "ifnull(親ｷｬﾋﾞﾈｯﾄID, '-') || ':' || ﾌﾗｸﾞ1 AS x FROM " + table + " ORDER BY ｷｬﾋﾞﾈｯﾄID)");
    }
    // Gives each card as id=key1/key2/key3/key4/key5. Null prints as "-" and zero as 0, which
    // matters because rewritten keys may hold zeros where Nulls stood: card 25 starts as
    // 2/2/0/-/-.
    std::string cards()
    {
        return query("SELECT group_concat(x, ' ') FROM (SELECT 名刺ID || '=' || ifnull(ｷｬﾋﾞﾈｯﾄID, '-') || '/' || "
                     "ifnull(ｷｬﾋﾞﾈｯﾄ2ID, '-') || '/' || ifnull(ｷｬﾋﾞﾈｯﾄ3ID, '-') || '/' || ifnull(ｷｬﾋﾞﾈｯﾄ4ID, '-') || '/' || "
                     "ifnull(ｷｬﾋﾞﾈｯﾄ5ID, '-') AS x FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID)");
    }
    std::vector<std::string> present()
    {
        std::vector<std::string> out;
        for (const std::string& f : kImageFiles)
            if (exists(f)) out.push_back(f);
        return out;
    }
    // Covers presence as well, since sameBytes is false for a file that is gone.
    void expectEveryImageUnchanged()
    {
        for (const std::string& f : kImageFiles) EXPECT_TRUE(sameBytes(path(f), path("orig/" + f))) << f;
    }
    KpDbFoldFld m_view;
    const std::string kAllCards = "21=2/-/-/-/- 22=2/1/-/-/- 23=2/1/1/-/- 24=4/-/-/-/- 25=2/2/0/-/- 26=1/-/-/-/-";
};

// ---- Views and folder records -------------------------------------------------------------------

TEST_F(FolderTest, ViewsOpenOnTheirLevel)
{
    // With mode 0 the id is that of the parent: level 2 with id 2 finds A1 and A2 and stands on
    // A1. With mode -1 it is the folder's own id, so 3 finds B1 alone. A parent without children
    // still opens, with a count and a current id of 0. The -1 entries of the refused levels are
    // never compared.
    struct Case {
        int32_t level, id;
        int16_t mode;
        int16_t result;
        int32_t count, current;
    } cases[] = {
        {1, 0, 0, 0, 3, 1},   // every top folder, in ﾌﾗｸﾞ1 order
        {1, 99, 0, 0, 3, 1},  // whatever id is passed
        {2, 2, 0, 0, 2, 1},
        {2, 3, -1, 0, 1, 3},  // by id
        {3, 5, 0, 0, 0, 0},
        {0, 1, 0, kKpNotOpen, -1, -1},
        {6, 1, 0, kKpNotOpen, -1, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(KpDB_FoldFldOpen(m_view, MainDb, 2, 2, 0), 0);  // an open view to leave alone
        EXPECT_EQ(KpDB_FoldFldOpen(m_view, MainDb, c.level, c.id, c.mode), c.result) << c.level << "/" << c.id;
        EXPECT_TRUE(m_view.isOpen());
        // A refused open must not have disturbed the view opened just before, so it still stands
        // on level 2.
        if (c.result != 0) {
            EXPECT_EQ(m_view.Level, 2);
            continue;
        }
        EXPECT_EQ(m_view.RecCount, c.count) << c.level << "/" << c.id;
        EXPECT_EQ(m_view.CurFoldId, c.current) << c.level << "/" << c.id;
        EXPECT_EQ(m_view.KeyId, c.id);
    }
}

// Ids 1, 2 and 4 are taken at first, so the new folder fills the gap at 3 rather than getting 5.
TEST_F(FolderTest, NewFoldersTakeTheSmallestFreeId)
{
    int32_t id = 0;
    ASSERT_EQ(KpDB_FoldFldOpen(m_view, MainDb, 1, 0, 0), 0);
    ASSERT_EQ(KpDB_FoldFldAddNew(m_view, id, 0, "", 300), 0);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(m_view.CurFoldId, 3);
    EXPECT_EQ(m_view.RecPos, 4);
    // The name is stored as an empty text, not as Null, unlike in KpDB_NewFoldCreate. The order
    // number starts as 4 behind 0, 1 and 2; the renumbering below turns it into 3.
    EXPECT_EQ(query("SELECT quote(ｷｬﾋﾞﾈｯﾄ名), ﾌﾗｸﾞ1 FROM 名刺ﾌｫﾙﾀﾞ WHERE ｷｬﾋﾞﾈｯﾄID = 3"), "''|4");
    ASSERT_EQ(KpDB_FoldFldRenumber(m_view), 0);
    EXPECT_EQ(folders(1), "1:ﾃﾞｽｸﾄｯﾌﾟ:-:0 2:A:0:1 3::0:3 4:B:0:2");
    ASSERT_EQ(KpDB_FoldCount(MainDb, 1), 0);
    EXPECT_EQ(MainDb.CntFold[0], 4);
    // Freed again, then taken again.
    ASSERT_EQ(query("DELETE FROM 名刺ﾌｫﾙﾀﾞ WHERE ｷｬﾋﾞﾈｯﾄID = 3"), "");
    ASSERT_EQ(KpDB_FoldFldOpen(m_view, MainDb, 1, 0, 0), 0);
    ASSERT_EQ(KpDB_FoldFldAddNew(m_view, id, 0, "C", 300), 0);
    EXPECT_EQ(id, 3);
    ASSERT_EQ(KpDB_FoldCount(MainDb, 7), 0);  // no such level: nothing refreshed
    EXPECT_EQ(MainDb.CntFold[0], 4);
}

TEST_F(FolderTest, FullLevelTableGivesNoFreeId)
{
    // Inserts ids 1 to 301 under parent 7, so with 300 passed as the limit the search runs out.
    // The row count afterwards shows that the refused call added nothing.
    ASSERT_EQ(query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 301) "
                    "INSERT INTO 名刺ﾌｫﾙﾀﾞ5 (ｷｬﾋﾞﾈｯﾄID, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) SELECT i, i, 7 FROM n"),
              "");
    int32_t id = 0;
    ASSERT_EQ(KpDB_FoldFldOpen(m_view, MainDb, 5, 7, 0), 0);
    EXPECT_EQ(KpDB_FoldFldAddNew(m_view, id, 7, "x", 300), kKpNoFreeId);
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾌｫﾙﾀﾞ5"), "301");
    // A view that was never opened is refused before any search for an id.
    KpDbFoldFld closed;
    EXPECT_EQ(KpDB_FoldFldAddNew(closed, id, 7, "x", 300), kKpNotOpen);
}

TEST_F(FolderTest, RenumberAndRename)
{
    // Leaves the order numbers 0, 2 and 5. Renumbering keeps the order and closes the gaps, giving
    // 0, 1 and 2.
    ASSERT_EQ(query("UPDATE 名刺ﾌｫﾙﾀﾞ SET ﾌﾗｸﾞ1 = 5 WHERE ｷｬﾋﾞﾈｯﾄID = 4; UPDATE 名刺ﾌｫﾙﾀﾞ SET ﾌﾗｸﾞ1 = 2 WHERE ｷｬﾋﾞﾈｯﾄID = 2"), "");
    ASSERT_EQ(KpDB_FoldFldOpen(m_view, MainDb, 1, 0, 0), 0);
    ASSERT_EQ(KpDB_FoldFldRenumber(m_view), 0);
    EXPECT_EQ(folders(1), "1:ﾃﾞｽｸﾄｯﾌﾟ:-:0 2:A:0:1 4:B:0:2");
    EXPECT_EQ(KpDB_FoldFldSeekId(m_view, 4), 0);
    // Seeking an unknown id is an error, whereas renaming one below reports success and changes
    // nothing.
    EXPECT_EQ(KpDB_FoldFldSeekId(m_view, 9), kKpInconsistent);
    EXPECT_EQ(KpDB_FoldFldSetName(m_view, 9, "none"), 0);  // not among the view's folders
    KpDB_FoldFldClose(m_view);

    ASSERT_EQ(KpDB_NewFoldCreate(MainDb, "", 2, 2, 2), 0);   // the empty name stores Null
    ASSERT_EQ(KpDB_NewFoldCreate(MainDb, "新", 2, 2, 1), 0);
    // The last two arguments are parent and id. B1 has id 3 but parent 4, so the pair 2 and 3
    // matches no folder; the call still returns 0.
    ASSERT_EQ(KpDB_NewFoldCreate(MainDb, "B1x", 2, 2, 3), 0);  // B1 is not under A: unchanged
    EXPECT_EQ(folders(2), "1:新:2:0 2:-:2:1 3:B1:4:0");
    EXPECT_EQ(MainDb.Workspace->TransactionLevel(), 0);
    EXPECT_TRUE(m_host.shown.empty());
}

// ---- Deleting folders ----------------------------------------------------------------------------

TEST_F(FolderTest, DeletingATopFolderTakesItsTreeCardsAndImages)
{
    // The path holds the level followed by the ids from the top down: "1/2/0/0/0/0" is level 1,
    // folder 2, that is A. Its tree holds cards 21, 22, 23 and 25.
    ASSERT_EQ(KpDB_FoldFldDeleteExpro(MainDb, "1/2/0/0/0/0"), 0) << ::testing::PrintToString(m_host.shown) << DbLastError;
    EXPECT_EQ(folders(1), "1:ﾃﾞｽｸﾄｯﾌﾟ:-:0 4:B:0:2");
    EXPECT_EQ(folders(2), "3:B1:4:0");
    EXPECT_EQ(folders(3), "");
    EXPECT_EQ(cards(), "24=4/-/-/-/- 26=1/-/-/-/-");
    // A name without the ".tif" ending means its face image alone.
    EXPECT_EQ(present(), (std::vector<std::string>{"x_B.tif", "x.rif", "18.tif", "18_B.tif"}));
    // The delete refreshes the cached counts itself: desktop and B remain on level 1, B1 on level
    // 2.
    EXPECT_EQ(MainDb.CntFold[0], 2);
    EXPECT_EQ(MainDb.CntFold[1], 1);
    EXPECT_TRUE(m_host.shown.empty());
    // With no outer transaction open, the files are removed within the call and none is left
    // waiting.
    EXPECT_EQ(KpDB_ImgFilesPending(), 0u);
}

// A face image named with either spelling of the TIFF ending takes its back and recognition files
// with it; another kind of image goes alone.
TEST_F(FolderTest, CardImageDeleteTakesTheCompanionsOfEitherTiffSpelling)
{
    const struct {
        const char* face;
        bool companionsGo;
    } cases[] = {{"9.tiff", true}, {"9.TIFF", true}, {"9.tif", true}, {"9.png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        for (const char* f : {c.face, "9_B.tif", "9.rif"})
            writeImage(f, "bytes");
        // No transaction is open, so the files go at once and can be checked on the next lines.
        KpDB_ImgFilesDelete(MainDb, path(""), c.face);
        EXPECT_FALSE(exists(c.face));
        EXPECT_EQ(exists("9_B.tif"), !c.companionsGo);
        EXPECT_EQ(exists("9.rif"), !c.companionsGo);
        // Removes what the .png case leaves behind, so that one case cannot affect another.
        for (const char* f : {"9_B.tif", "9.rif"})
            fs::remove(path(f));
    }
}

// Path "2/2/1/0/0/0" is A1, whose tree holds cards 22 and 23. The first half rolls back and
// expects the waiting deletions to be dropped with the rows; the second half commits the same
// delete to show that the files do go then. Without the second half, a delete that never touched
// files would pass.
TEST_F(FolderTest, FolderDeleteInsideARolledBackMoveKeepsEveryFile)
{
    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    ASSERT_EQ(KpDB_FoldFldDeleteExpro(MainDb, "2/2/1/0/0/0"), 0);
    EXPECT_EQ(present().size(), kImageFiles.size());  // still waiting for the outer commit
    ASSERT_EQ(KpDB_Rollback(MainDb), 0);
    EXPECT_EQ(cards(), kAllCards);
    expectEveryImageUnchanged();
    EXPECT_EQ(KpDB_ImgFilesPending(), 0u);

    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    ASSERT_EQ(KpDB_FoldFldDeleteExpro(MainDb, "2/2/1/0/0/0"), 0);
    ASSERT_EQ(KpDB_CommitTrans(MainDb), 0);
    // Card 22 names its image as " 16.tif " with blanks around it, so the name has to be trimmed
    // to find the file.
    EXPECT_FALSE(exists("16.tif"));
    EXPECT_FALSE(exists("17.TIF"));
    EXPECT_FALSE(exists("17_B.tif"));
    // Card 21 lies in A itself, above the deleted folder, and keeps its image.
    EXPECT_TRUE(exists("15.tif"));
}

TEST_F(FolderTest, FolderDeleteFailingAfterItsRowsLeavesEverything)
{
    // The delete of the tree's last card (by name) fails in the engine, after the folder rows and
    // the other cards of the tree were deleted.
    KpDB_Close(MainDb);
    // Card 25 is the last of A's tree in name order, so the rows of 21, 22 and 23 are already gone
    // when the trigger aborts. Both those deletes and the folder rows then have to come back.
    ASSERT_EQ(query("CREATE TRIGGER stop BEFORE DELETE ON 名刺ﾃﾞｰﾀ WHEN old.名刺ID = 25 "
                    "BEGIN SELECT RAISE(ABORT, 'injected'); END;"),
              "");
    ASSERT_EQ(KpDB_Open(MainDb, DbTestFoldFld, m_db, false), 0);
    const std::string before2 = folders(2), before3 = folders(3);
    EXPECT_EQ(KpDB_FoldFldDeleteExpro(MainDb, "1/2/0/0/0/0"), -1);
    ASSERT_FALSE(m_host.shown.empty());
    // The first message must name the delete routine, whatever further messages follow it.
    EXPECT_EQ(m_host.shown.front().proc, "KpDB_FoldFldDeleteExpro");
    // The routine has to end its own transaction on failure; one left open would swallow the work
    // of later calls.
    EXPECT_EQ(MainDb.Workspace->TransactionLevel(), 0);
    EXPECT_EQ(cards(), kAllCards);
    EXPECT_EQ(folders(1), "1:ﾃﾞｽｸﾄｯﾌﾟ:-:0 2:A:0:1 4:B:0:2");
    EXPECT_EQ(folders(2), before2);
    EXPECT_EQ(folders(3), before3);
    expectEveryImageUnchanged();
    EXPECT_EQ(KpDB_ImgFilesPending(), 0u);
}

TEST_F(FolderTest, FolderDeleteWithoutItsCardListDeletesNoFolder)
{
    MainDb.RsCard->Close();  // the card list cannot be made from a closed card table
    EXPECT_EQ(KpDB_FoldFldDeleteExpro(MainDb, "1/4/0/0/0/0"), -1);
    EXPECT_FALSE(m_host.shown.empty());
    EXPECT_EQ(folders(1), "1:ﾃﾞｽｸﾄｯﾌﾟ:-:0 2:A:0:1 4:B:0:2");
    EXPECT_EQ(folders(2), "1:A1:2:0 2:A2:2:1 3:B1:4:0");
    // Gives MainDb an open card table again before TearDown closes the database.
    MainDb.RsCard = MainDb.Database->OpenRecordset(kTblCard, kv::dao::dbOpenDynaset);
}

// Only images go here: cards 22 and 23 keep their rows and folder keys, and their ｲﾒｰｼﾞ becomes
// Null. The subfolder A1x is included, which is why 17.TIF and its back image disappear too.
TEST_F(FolderTest, FolderImagesDeleted)
{
    ASSERT_EQ(KpDB_FoldImgDeleteExpro(MainDb, "2/2/1/0/0/0"), 0);
    EXPECT_EQ(query("SELECT 名刺ID || ':' || quote(ｲﾒｰｼﾞ) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID IN (21, 22, 23)"),
              "21:'15.tif'\n22:NULL\n23:NULL");
    EXPECT_EQ(present(), (std::vector<std::string>{"15.tif", "15_B.tif", "15.rif", "x.jpg", "x_B.tif", "x.rif",
                                                   "18.tif", "18_B.tif"}));
}

// ---- Moves ---------------------------------------------------------------------------------------

TEST_F(FolderTest, MoveOnItsLevelKeepsTheIdAndRekeysTheTopLevel)
{
    int32_t id = 0;
    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    // The target comes first, then the source: A1 (2/2/1) goes under B (1/4). Its id 1 stays, so
    // A1x needs no new parent, while cards 22 and 23 change their first key from 2 to 4.
    ASSERT_EQ(KpDB_FoldMoveLevel(MainDb, "1/4/0/0/0/0", "2/2/1/0/0/0", id, "A1"), 0);
    ASSERT_EQ(KpDB_CommitTrans(MainDb), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(folders(2), "1:A1:4:1 2:A2:2:0 3:B1:4:0");  // last under B; A2 closes ranks
    EXPECT_EQ(cards(), "21=2/-/-/-/- 22=4/1/-/-/- 23=4/1/1/-/- 24=4/-/-/-/- 25=2/2/0/-/- 26=1/-/-/-/-");
    expectEveryImageUnchanged();
}

TEST_F(FolderTest, MoveUnderALevelTwoFolderGivesTheFullKey)
{
    int32_t id = 0;
    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    // A1x moves from A1 to B1. Card 23 changes from 2/1/1 to 4/3/1: both upper keys follow the new
    // parents and its own id stays.
    ASSERT_EQ(KpDB_FoldMoveLevel(MainDb, "2/4/3/0/0/0", "3/2/1/1/0/0", id, "A1x"), 0);
    ASSERT_EQ(KpDB_CommitTrans(MainDb), 0);
    EXPECT_EQ(folders(3), "1:A1x:3:0");
    EXPECT_EQ(cards(), "21=2/-/-/-/- 22=2/1/-/-/- 23=4/3/1/-/- 24=4/-/-/-/- 25=2/2/0/-/- 26=1/-/-/-/-");
}

TEST_F(FolderTest, WrongMovesChangeNothing)
{
    int32_t id = 0;
    DbLastError = 3022;  // left over from an earlier failure
    // KpDB_FoldMoveLevel wants a source exactly one level below its target, and KpDB_FoldMoveTree
    // refuses just that case. The third call fits the levels but names a folder 9 that does not
    // exist. The results must not pick up the old DbLastError.
    EXPECT_EQ(KpDB_FoldMoveLevel(MainDb, "1/4/0/0/0/0", "1/2/0/0/0/0", id, "A"), kKpInconsistent);
    EXPECT_EQ(KpDB_FoldMoveTree(MainDb, "1/4/0/0/0/0", "2/2/1/0/0/0", id, "A1"), kKpInconsistent);
    EXPECT_EQ(KpDB_FoldMoveLevel(MainDb, "1/4/0/0/0/0", "2/2/9/0/0/0", id, "none"), kKpInconsistent);
    // To the root: the re-keying refuses level 0 and the caller's rollback restores the folder.
    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    EXPECT_EQ(KpDB_FoldMoveLevel(MainDb, "0/0/0/0/0/0", "1/2/0/0/0/0", id, "A"), kKpInconsistent);
    ASSERT_EQ(KpDB_Rollback(MainDb), 0);
    EXPECT_EQ(folders(1), "1:ﾃﾞｽｸﾄｯﾌﾟ:-:0 2:A:0:1 4:B:0:2");
    EXPECT_EQ(cards(), kAllCards);
}

TEST_F(FolderTest, MoveOntoAnotherLevelRebuildsTheTree)
{
    int32_t id = 0;
    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    // A drops from level 1 to level 2 under B, so its whole tree shifts down by one and gets new
    // ids. A1 becomes 2 on level 3 because A1x still holds 1 there; A1x then moves to level 4,
    // which frees 1 for A2.
    ASSERT_EQ(KpDB_FoldMoveTree(MainDb, "1/4/0/0/0/0", "1/2/0/0/0/0", id, "A"), 0);
    ASSERT_EQ(KpDB_CommitTrans(MainDb), 0);
    EXPECT_EQ(id, 4);  // the smallest free level-2 id
    EXPECT_EQ(folders(1), "1:ﾃﾞｽｸﾄｯﾌﾟ:-:0 4:B:0:2");
    EXPECT_EQ(folders(2), "3:B1:4:0 4:A:4:1");
    EXPECT_EQ(folders(3), "1:A2:4:1 2:A1:4:0");  // new records, in the old order
    EXPECT_EQ(folders(4), "1:A1x:2:0");
    // Rewritten cards carry 0 in the levels they do not use, while untouched ones such as 24 keep
    // their Nulls.
    EXPECT_EQ(cards(), "21=4/4/0/0/0 22=4/4/2/0/0 23=4/4/2/1/0 24=4/-/-/-/- 25=4/4/1/0/0 26=1/-/-/-/-");
    expectEveryImageUnchanged();
    EXPECT_TRUE(m_host.shown.empty());
}

TEST_F(FolderTest, MoveLevelTwoUnderLevelTwo)
{
    int32_t id = 0;
    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    // A2 goes under B1 and so from level 2 to level 3. Id 1 is taken there by A1x, which makes 2
    // the smallest free one, and card 25 becomes 4/3/2/0/0.
    ASSERT_EQ(KpDB_FoldMoveTree(MainDb, "2/4/3/0/0/0", "2/2/2/0/0/0", id, "A2"), 0);
    ASSERT_EQ(KpDB_CommitTrans(MainDb), 0);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(folders(2), "1:A1:2:0 3:B1:4:0");
    EXPECT_EQ(folders(3), "1:A1x:1:0 2:A2:3:0");
    EXPECT_EQ(cards(), "21=2/-/-/-/- 22=2/1/-/-/- 23=2/1/1/-/- 24=4/-/-/-/- 25=4/3/2/0/0 26=1/-/-/-/-");
}

// ---- Bulk deletes --------------------------------------------------------------------------------

TEST_F(FolderTest, BulkDeletes)
{
    // An empty image folder is refused before any row is deleted.
    EXPECT_EQ(KpDB_AllDataDelete(MainDb, ""), kKpNotOpen);
    EXPECT_EQ(KpDB_AllImgDelete(MainDb, ""), kKpNotOpen);
    EXPECT_EQ(cards(), kAllCards);
    const std::string folder = m_dir + "/";

    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    // Deletes the cards whose ﾌﾗｸﾞ2 is exactly 0, which are 21, 24 and 25. Their images wait for
    // the commit, as the check on 15.tif shows.
    ASSERT_EQ(KpDB_Flag2ZeroDataDelete(MainDb, folder), 0);
    EXPECT_TRUE(exists("15.tif"));
    ASSERT_EQ(KpDB_CommitTrans(MainDb), 0);
    EXPECT_EQ(cards(), "22=2/1/-/-/- 23=2/1/1/-/- 26=1/-/-/-/-");  // Null and 3 kept
    EXPECT_EQ(present(), (std::vector<std::string>{"16.tif", "16.rif", "17.TIF", "17_B.tif", "x_B.tif", "x.rif"}));

    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    ASSERT_EQ(KpDB_AllImgDelete(MainDb, folder), 0);
    ASSERT_EQ(KpDB_Rollback(MainDb), 0);
    // The six files are those of cards 22 and 23 and the two neighbours of x.jpg, which outlive
    // their card because its image is not a TIFF.
    EXPECT_EQ(present().size(), 6u);
    ASSERT_EQ(KpDB_AllImgDelete(MainDb, folder), 0) << DbLastError;  // no transaction: at once
    EXPECT_EQ(present(), (std::vector<std::string>{"x_B.tif", "x.rif"}));
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE ｲﾒｰｼﾞ IS NOT NULL"), "0");

    ASSERT_EQ(KpDB_AllDataDelete(MainDb, folder), 0);
    // The desktop folder with id 1 survives even this; a new database starts with that row as
    // well.
    ASSERT_EQ(KpDB_AllFoldDelete(MainDb), 0);
    EXPECT_EQ(cards(), "");
    EXPECT_EQ(folders(1), "1:ﾃﾞｽｸﾄｯﾌﾟ:-:0");
    EXPECT_EQ(folders(2) + folders(3), "");
}

} // namespace
