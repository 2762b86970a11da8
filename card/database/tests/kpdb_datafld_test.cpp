/*
 * Checks the texts that folder keys and sort modes are turned into, then the card lists opened
 * with them. A folder key is a level followed by five folder ids, joined by slashes, and a
 * KpDbDataFld keeps the key, its filter and its sort text beside its Recordset. ListTest fills a
 * new database through sqlite3, opens it as MainDb and compares card ids, positions and return
 * codes with the cards of kCards. The later tests follow ﾌﾗｸﾞ2, the column that numbers the cards
 * for a while when a list must keep an order that its sort text alone would not give.
 */
#include <string>
#include <vector>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/frame/rterror.h"
#include "card/database/kpdb_foldfld.h"
#include "card/database/kpdb_layout.h"
#include "card/database/tests/kpdb_fixture.h"

using namespace kv::dao;

namespace {

// ---- Texts ------------------------------------------------------------------------------------

TEST(FoldKeyTextTest, FilterTexts)
{
    // Mode 0 selects one folder alone, mode 1 the folder with all below it. For 2/3/7/0/0/0 mode 1
    // stops after the ids 3 and 7, while mode 0 also demands 0 or Null at levels 3 to 5. Both
    // forms are needed because cards are stored with either value below their level.
    struct Case {
        const char* key;
        int16_t mode;
        const char* filter;
    } cases[] = {
        {"1/1/0/0/0/0", 0,
         "([ｷｬﾋﾞﾈｯﾄID] = 1) AND ([ｷｬﾋﾞﾈｯﾄ2ID] = 0 OR [ｷｬﾋﾞﾈｯﾄ2ID] = Null) AND ([ｷｬﾋﾞﾈｯﾄ3ID] = 0 OR "
         "[ｷｬﾋﾞﾈｯﾄ3ID] = Null) AND ([ｷｬﾋﾞﾈｯﾄ4ID] = 0 OR [ｷｬﾋﾞﾈｯﾄ4ID] = Null) AND ([ｷｬﾋﾞﾈｯﾄ5ID] = 0 OR [ｷｬﾋﾞﾈｯﾄ5ID] = Null)"},
        {"2/3/7/0/0/0", 1, "([ｷｬﾋﾞﾈｯﾄID] = 3) And ([ｷｬﾋﾞﾈｯﾄ2ID] = 7)"},
        {"3/3/0/9/0/0", 1, "([ｷｬﾋﾞﾈｯﾄID] = 3)"},  // the first 0 ends the path
        {"2/3/7/0/0/0", 0,
         "([ｷｬﾋﾞﾈｯﾄID] = 3) AND ([ｷｬﾋﾞﾈｯﾄ2ID] = 7) AND ([ｷｬﾋﾞﾈｯﾄ3ID] = 0 OR [ｷｬﾋﾞﾈｯﾄ3ID] = Null) AND "
         "([ｷｬﾋﾞﾈｯﾄ4ID] = 0 OR [ｷｬﾋﾞﾈｯﾄ4ID] = Null) AND ([ｷｬﾋﾞﾈｯﾄ5ID] = 0 OR [ｷｬﾋﾞﾈｯﾄ5ID] = Null)"},
        {"0/0/0/0/0/0", 1, ""},
        {"", 0, ""},
        {"", 1, ""},
        {"1/x/0", 1, ""},  // a non-numeric element reads as 0
    };
    for (const Case& c : cases) EXPECT_EQ(KpDB_FoldFilter(c.key, c.mode), c.filter) << c.key << " mode " << c.mode;
}

// The sign of a mode gives the direction of its first column only: -1 turns 名前 round and leaves
// the reading ascending. Mode 20 is the exception, since -20 also reverses 名刺ID. Modes 0 and 31
// fall back to mode 1; -32768, which has no positive counterpart in 16 bits, falls back to -1.
TEST(FoldKeyTextTest, SortTexts)
{
    struct Case {
        int16_t mode;
        const char* sort;
    } cases[] = {
        {0, "[名前] ASC,[名前ﾖﾐ] ASC,[名刺ID] ASC"},
        {1, "[名前] ASC,[名前ﾖﾐ] ASC,[名刺ID] ASC"},
        {-1, "[名前] DESC,[名前ﾖﾐ] ASC,[名刺ID] ASC"},
        {2, "[名前ﾖﾐ] ASC,[名刺ID] ASC"},
        {3, "[会社] ASC,[名前ﾖﾐ] ASC,[名刺ID] ASC"},
        {20, "[登録日] ASC,[名刺ID] ASC"},
        {-20, "[登録日] DESC,[名刺ID] DESC"},
        {31, "[名前] ASC,[名前ﾖﾐ] ASC,[名刺ID] ASC"},
        {-31, "[名前] DESC,[名前ﾖﾐ] ASC,[名刺ID] ASC"},
        {-32768, "[名前] DESC,[名前ﾖﾐ] ASC,[名刺ID] ASC"},
        {17, "[E-MAIL2] ASC,[名前ﾖﾐ] ASC,[名刺ID] ASC"},
        {30, "[ﾁｪｯｸ6] ASC,[名前ﾖﾐ] ASC,[名刺ID] ASC"},
    };
    for (const Case& c : cases) EXPECT_EQ(KpDB_SortText(c.mode), c.sort) << c.mode;
}

TEST(FoldKeyTextTest, BuildingKeys)
{
    // The id goes in at the given level, the ids above it are kept and those below it become 0. So
    // 12 at level 3 extends 3/7 to 3/7/12, while 5 at level 1 drops both old ids. An empty key
    // supplies 0 for the missing upper levels.
    EXPECT_EQ(MakeFoldStr("2/3/7/0/0/0", 3, 12, 5), "3/3/7/12/0/0");
    EXPECT_EQ(MakeFoldStr("2/3/7/0/0/0", 1, 5, 5), "1/5/0/0/0/0");
    EXPECT_EQ(MakeFoldStr("", 2, 9, 5), "2/0/9/0/0/0");
    // A child key is one level deeper than its parent. Level 0 is the parent of the top folders,
    // so child 4 of it becomes 1/4.
    EXPECT_EQ(MakeChildFoldStr("0/0/0/0/0/0", 4), "1/4/0/0/0/0");
    EXPECT_EQ(MakeChildFoldStr("1/1/0/0/0/0", 2), "2/1/2/0/0/0");
    EXPECT_EQ(MakeChildFoldStr("2/3/7/0/0/0", 8), "3/3/7/8/0/0");

    KpDbDataFld list;
    KpDB_SetFoldKey(list, "2/3/7/0/0/0");
    KpDB_SetFoldKey(list, "");  // leaves the key fields as they were
    EXPECT_EQ(list.FoldStr, "2/3/7/0/0/0");
    EXPECT_EQ(list.FoldLevel, 2);
    EXPECT_EQ(list.FoldId1, 3);
    EXPECT_EQ(list.FoldId2, 7);
    // Elements count from 1, the level being the first. A text that is no number reads as 0, and
    // blanks around a number do not matter.
    EXPECT_EQ(KpDB_SlashVal("3/1/x/0", 3), 0);
    EXPECT_EQ(KpDB_SlashVal(" 12 /4", 1), 12);
}

// ---- Lists over a small card table --------------------------------------------------------------

// Cards: 101 and 102 on the desktop (Null resp. 0 below level 1), 103 in top folder 3, 104 and
// 105 in its sub-folder 7 (Null resp. 0 below level 2), 106 in the root (ｷｬﾋﾞﾈｯﾄID 0), 107 with
// no folder id at all.
const char* const kCards =
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1) VALUES (3, '取引先', 1);"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ2 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (7, '東京', 0, 3);"
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, ｷｬﾋﾞﾈｯﾄ4ID, ｷｬﾋﾞﾈｯﾄ5ID, 名前, 名前ﾖﾐ, 登録日) VALUES"
    " (101, 1, NULL, NULL, NULL, NULL, '佐藤', 'ｻﾄｳ', '2001.05.01'),"
    " (102, 1, 0, 0, 0, 0, '阿部', 'ｱﾍﾞ', '2001.05.01'),"
    " (103, 3, NULL, NULL, NULL, NULL, '田中', 'ﾀﾅｶ', '2000.01.01'),"
    " (104, 3, 7, NULL, NULL, NULL, '伊藤', 'ｲﾄｳ', '2002.03.03'),"
    " (105, 3, 7, 0, 0, 0, '上野', 'ｳｴﾉ', '2002.03.03'),"
    " (106, 0, 0, 0, 0, 0, '木村', 'ｷﾑﾗ', '1999.12.31'),"
    " (107, NULL, NULL, NULL, NULL, NULL, '加藤', 'ｶﾄｳ', '1999.12.31');";

// Gives each test a database holding kCards, open as MainDb, and one list, m_list. Tests may open
// m_list again without closing it first, as each open replaces the key, filter and order before.
class ListTest : public CardDbTest {
protected:
    void SetUp() override
    {
        CardDbTest::SetUp();
        m_path = newDb();
        // The rows are written while the layer does not yet have the file open.
        ASSERT_EQ(sqlite3Tool(m_path, kCards), "");
        ASSERT_EQ(KpDB_Open(MainDb, DbTestFoldFld, m_path, false), 0);
    }
    void TearDown() override
    {
        // The list reads through MainDb, so it is closed before the base class clears up.
        KpDB_DataFldClose(m_list);
        CardDbTest::TearDown();
    }
    // Card ids of the list in its order, read through the list's own moves.
    std::vector<int> ids(KpDbDataFld& list)
    {
        std::vector<int> out;
        // Without this an empty list would yield one entry that is no card, as the loop notes a
        // card before it tests for the end.
        if (list.RecCount == 0) return out;
        EXPECT_EQ(KpDB_DataFldMove(list, "MoveFirst", -1), 0);
        for (;;) {
            out.push_back(list.CardId);
            const int32_t pos = list.RecPos;
            EXPECT_EQ(KpDB_DataFldMove(list, "MoveNext", -1), 0);
            // MoveNext on the last card succeeds and stays there, so an unchanged position is the
            // only sign of the end. The list is therefore left on its last card, and callers that
            // need another one must find it again.
            if (list.RecPos == pos) break;
        }
        return out;
    }
    std::string m_path;
    KpDbDataFld m_list;
};

// The names and the readings of the cards sort differently on purpose, so a list in the wrong mode
// shows up. Names go by character code, from 上野 (105) to 阿部 (102); readings start with ｱﾍﾞ (102)
// and end with ﾀﾅｶ (103).
TEST_F(ListTest, FolderListsSelectTheirCards)
{
    // With tree set the case opens through KpDB_DataFldOpenTree, which takes no sort mode and
    // orders by mode 1; sort is then not passed on.
    struct Case {
        const char* key;
        bool tree;
        int16_t sort;
        std::vector<int> ids;
    } cases[] = {
        {"1/1/0/0/0/0", false, 2, {102, 101}},          // Null and 0 below the level both count
        {"1/3/0/0/0/0", false, 2, {103}},
        {"2/3/7/0/0/0", false, 2, {104, 105}},
        {"1/3/0/0/0/0", true, 1, {105, 104, 103}},        // with the folders below, by name
        {"2/3/7/0/0/0", true, 1, {105, 104}},
        {"0/0/0/0/0/0", true, 1, {105, 104, 101, 107, 106, 103, 102}},  // every card
        {"0/0/0/0/0/0", false, 2, {106}},                 // a Null ｷｬﾋﾞﾈｯﾄID does not match
        {"", false, 2, {102, 104, 105, 107, 106, 101, 103}},
        {"2/3/99/0/0/0", false, 2, {}},
        {"", false, 20, {106, 107, 103, 101, 102, 104, 105}},
        {"", false, -20, {105, 104, 102, 101, 103, 107, 106}},
        {"1/1/0/0/0/0", false, 31, {101, 102}},           // as mode 1, by name
    };
    for (const Case& c : cases) {
        const int16_t r = c.tree ? KpDB_DataFldOpenTree(m_list, c.key, MainDb) : KpDB_DataFldOpen(m_list, c.key, MainDb, c.sort);
        ASSERT_EQ(r, 0) << c.key;
        EXPECT_EQ(ids(m_list), c.ids) << c.key << (c.tree ? " tree" : "") << " sort " << c.sort;
        EXPECT_EQ(m_list.FoldStr, c.key);
        // The stored filter must be the text for the same key, in mode 1 for a tree and mode 0 for
        // a single folder.
        EXPECT_EQ(m_list.FilterStr, KpDB_FoldFilter(c.key, c.tree ? 1 : 0));
        EXPECT_EQ(m_list.SortMode, c.tree ? 1 : c.sort);
    }
    // Sort modes beyond the table sort as 1 and -1.
    for (auto [odd, plain] : {std::pair<int16_t, int16_t>{31, 1}, {-31, -1}, {0, 1}}) {
        ASSERT_EQ(KpDB_DataFldOpen(m_list, "", MainDb, odd), 0);
        const auto a = ids(m_list);
        ASSERT_EQ(KpDB_DataFldOpen(m_list, "", MainDb, plain), 0);
        EXPECT_EQ(a, ids(m_list)) << odd;
    }
}

// An empty list opens without error at position 0 with card id -1, and a refresh keeps that. A
// move also succeeds but sets the card id to 0, so code that tests for no card has to expect both
// values. Only the search reports an error, -10, with the engine's number in DbLastError.
TEST_F(ListTest, EmptyFolder)
{
    ASSERT_EQ(KpDB_DataFldOpen(m_list, "2/3/99/0/0/0", MainDb, 1), 0);
    EXPECT_EQ(m_list.RecPos, 0);
    EXPECT_EQ(m_list.CardId, -1);
    EXPECT_EQ(KpDB_DataFldOpenNowState(m_list, MainDb), 0);
    EXPECT_EQ(m_list.CardId, -1);
    EXPECT_EQ(KpDB_DataFldMove(m_list, "MoveNext", -1), 0);
    EXPECT_EQ(m_list.CardId, 0);
    EXPECT_EQ(m_list.RecPos, 0);
    EXPECT_EQ(KpDB_DataFldFindCardId(m_list, 101), -10);
    EXPECT_EQ(DbLastError, kJetNoCurrentRecord);
}

// Positions count from 1 to 7 here. The steps build on each other, each starting where the one
// before it stopped.
TEST_F(ListTest, Moves)
{
    ASSERT_EQ(KpDB_DataFldOpen(m_list, "", MainDb, 20), 0);  // 106 107 103 101 102 104 105
    struct Step {
        const char* command;
        int32_t position;
        int32_t pos, card;
    } steps[] = {
        {"MovePrevious", -1, 1, 106},  // nothing before the first
        {"MoveLast", -1, 7, 105},
        {"MoveNext", -1, 7, 105},      // nothing after the last
        {"MovePrevious", -1, 6, 104},
        {"movefirst", -1, 6, 104},     // another case moves nothing
        {"MovePosition", 3, 3, 103},
        {"MovePosition", 0, 1, 106},
        {"MovePosition", -5, 1, 106},
        {"MovePosition", 99, 7, 105},
        {"MoveFirst", -1, 1, 106},
    };
    // A move beyond either end still returns 0; the position is held within the list, so 0 and -5
    // lead to card 1 of the list and 99 to card 7.
    for (const Step& s : steps) {
        EXPECT_EQ(KpDB_DataFldMove(m_list, s.command, s.position), 0) << s.command;
        EXPECT_EQ(m_list.RecPos, s.pos) << s.command << " " << s.position;
        EXPECT_EQ(m_list.CardId, s.card) << s.command << " " << s.position;
    }
    EXPECT_EQ(KpDB_DataFldFindCardId(m_list, 101), 0);
    EXPECT_EQ(m_list.RecPos, 4);
    // A search that fails returns 1 and does not restore the old position: it was 4 and is now the
    // last, 7.
    EXPECT_EQ(KpDB_DataFldFindCardId(m_list, 999), 1);
    EXPECT_EQ(m_list.RecPos, 7);
    EXPECT_EQ(m_list.CardId, 105);
    // A record removed behind the list's back.
    ASSERT_EQ(m_list.Rs->Delete(), 0);
    // A list that no longer agrees with its records returns -2, a list that was never opened -1.
    EXPECT_EQ(KpDB_DataFldMove(m_list, "MoveFirst", -1), -2);
    KpDbDataFld closed;
    EXPECT_EQ(KpDB_DataFldMove(closed, "MoveFirst", -1), -1);
}

TEST_F(ListTest, SeekCheckAndFolderKeyOfACard)
{
    ASSERT_EQ(KpDB_DataFldOpen(m_list, "1/1/0/0/0/0", MainDb, 2), 0);
    // The seek replaces the desktop list by the one for folder 7 and stands on card 105, the
    // second by reading after 104.
    ASSERT_EQ(KpDB_DataFldOpenSeek(MainDb, m_list, "2/3/7/0/0/0", 105), 0);
    EXPECT_EQ(m_list.FoldStr, "2/3/7/0/0/0");
    EXPECT_EQ(m_list.RecPos, 2);
    EXPECT_EQ(KpDB_FoldDataFldCheck(m_list, "2/3/7/0/0/0", 105, 2, 2), 0);
    EXPECT_EQ(KpDB_FoldDataFldCheck(m_list, "1/3/0/0/0/0", 105, 2, 2), -2);
    // Card 101 lies on the desktop, not in folder 7, so the seek ends as an unsuccessful search
    // does, with 1.
    EXPECT_EQ(KpDB_DataFldOpenSeek(MainDb, m_list, "2/3/7/0/0/0", 101), 1);

    // The empty key sets no filter, so cards of every folder can be found in this one list.
    ASSERT_EQ(KpDB_DataFldOpen(m_list, "", MainDb, 0), 0);
    struct Case {
        // The level follows from the stored ids: 101 and 102 give level 1 whether Null or 0 stands
        // below. At the top level the two differ, as 0 gives level 1 with id 0 (106) and Null
        // gives level 0 (107).
        int id;
        const char* key;
    } cases[] = {{101, "1/1/0/0/0/0"}, {102, "1/1/0/0/0/0"}, {104, "2/3/7/0/0/0"}, {106, "1/0/0/0/0/0"},
                 {107, "0/0/0/0/0/0"}};
    for (const Case& c : cases) {
        ASSERT_EQ(KpDB_DataFldFindCardId(m_list, c.id), 0);
        std::string key = "unchanged";
        ASSERT_EQ(KpDB_DataFldFoldKey(*m_list.Rs, key), 0);
        EXPECT_EQ(key, c.key) << c.id;
    }
}

// A refresh opens the list again in the order it already shows instead of sorting anew, and
// returns to the current card.
TEST_F(ListTest, RefreshKeepsThePresentOrder)
{
    ASSERT_EQ(KpDB_DataFldOpen(m_list, "", MainDb, 2), 0);  // by reading
    ASSERT_EQ(KpDB_DataFldFindCardId(m_list, 105), 0);
    const auto before = ids(m_list);
    // Reading the ids left the list on its last card, so 105 is made current again before the
    // edit.
    ASSERT_EQ(KpDB_DataFldFindCardId(m_list, 105), 0);
    // The current card's reading changes so that it would sort first.
    ASSERT_EQ(m_list.Rs->Edit(), 0);
    // ｱｱ comes before ｱﾍﾞ, the reading of card 102, which is first now; a plain reopening in mode
    // 2 would move 105 from third place to first.
    m_list.Rs->SetFieldValue(kFldYomi, Value("ｱｱ"));
    ASSERT_EQ(m_list.Rs->Update(), 0);
    EXPECT_EQ(KpDB_DataFldOpenNowState(m_list, MainDb), 0);
    EXPECT_EQ(m_list.CardId, 105);
    EXPECT_EQ(m_list.SortStr, KpDB_SortText(2));
    EXPECT_EQ(ids(m_list), before);
    // The refresh must leave no numbering behind in ﾌﾗｸﾞ2.
    EXPECT_EQ(sqlite3Tool(m_path, "SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE ﾌﾗｸﾞ2 IS NOT NULL"), "0");

    // A card before the current one is removed through the list: the position moved.
    ASSERT_EQ(KpDB_DataFldFindCardId(m_list, 104), 0);
    // Rs is moved directly, so the list's own RecPos and CardId still describe card 104 at
    // position 2. With 102 deleted it is the first card; the refresh finds it again but reports
    // the shift with -2.
    ASSERT_EQ(m_list.Rs->MoveFirst(), 0);
    ASSERT_EQ(m_list.Rs->Delete(), 0);
    EXPECT_EQ(KpDB_DataFldOpenNowState(m_list, MainDb), -2);
    EXPECT_EQ(m_list.CardId, 104);
}

TEST_F(ListTest, ManualOrderThroughFlag2)
{
    ASSERT_EQ(KpDB_DataFldOpen(m_list, "", MainDb, -2), 0);
    const auto order = ids(m_list);
    // Argument 1 writes the present order into ﾌﾗｸﾞ2 and 0 clears it again. KpDB_DataFldOpenOrder
    // in between follows these numbers, yet keeps the sort text of mode -2 and AddFlag.
    ASSERT_EQ(KpDB_Flag2Number(*m_list.Rs, 1), 0);
    m_list.AddFlag = 1;
    ASSERT_EQ(KpDB_DataFldOpenOrder(m_list, MainDb), 0);
    EXPECT_EQ(ids(m_list), order);
    EXPECT_EQ(m_list.SortStr, KpDB_SortText(-2));
    EXPECT_EQ(m_list.AddFlag, 1);
    ASSERT_EQ(KpDB_Flag2Number(*m_list.Rs, 0), 0);
    EXPECT_EQ(sqlite3Tool(m_path, "SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE ﾌﾗｸﾞ2 IS NOT NULL"), "0");

    KpDbDataFld other;
    // The new list takes over the folder of the given one but gets a sort mode of its own. Source
    // and target must be two lists; the same one for both is refused with -1.
    EXPECT_EQ(KpDB_DataFldOpenExproSort(other, MainDb, m_list, 2), 0);
    EXPECT_EQ(other.FoldStr, m_list.FoldStr);
    EXPECT_EQ(other.SortMode, 2);
    KpDB_DataFldClose(other);
    EXPECT_EQ(KpDB_DataFldOpenExproSort(other, MainDb, other, 2), -1);
}

// The close clears the manual-order marks of every card, read together, whichever rows carry one.
TEST_F(ListTest, CloseClearsTheMarksOfTheMarkedCards)
{
    ASSERT_EQ(KpDB_Close(MainDb), 0);
    const std::string before = sqlite3Tool(m_path, "SELECT group_concat(名刺ID || ':' || ifnull(名前, '-'), ' ') FROM 名刺ﾃﾞｰﾀ");
    // Marks 102, 104 and 106 while the database is closed, so the marks cleared later were not set
    // by the layer itself.
    ASSERT_EQ(sqlite3Tool(m_path, "UPDATE 名刺ﾃﾞｰﾀ SET ﾌﾗｸﾞ2 = 名刺ID WHERE 名刺ID % 2 = 0"), "");
    ASSERT_NE(sqlite3Tool(m_path, "SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE ﾌﾗｸﾞ2 IS NOT NULL"), "0");
    ASSERT_EQ(KpDB_Open(MainDb, DbTestFoldFld, m_path, false), 0);
    ASSERT_EQ(KpDB_Close(MainDb), 0);
    EXPECT_EQ(sqlite3Tool(m_path, "SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE ﾌﾗｸﾞ2 IS NOT NULL"), "0");
    // Clearing the marks may not change the ids, the names or the number of the cards.
    EXPECT_EQ(sqlite3Tool(m_path, "SELECT group_concat(名刺ID || ':' || ifnull(名前, '-'), ' ') FROM 名刺ﾃﾞｰﾀ"), before);
    ASSERT_EQ(KpDB_Open(MainDb, DbTestFoldFld, m_path, false), 0);
}

TEST_F(ListTest, NumberingMoreThanAnIntegerHoldsFails)
{
    ASSERT_EQ(KpDB_Close(MainDb), 0);
    // The ids 1000 to 33767 add 32768 cards to the seven of kCards, 32775 in all, more than the
    // 32767 a 16-bit number reaches.
    ASSERT_EQ(sqlite3Tool(m_path, "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 33767) "
                                  "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID) SELECT i, 1 FROM n"), "");
    ASSERT_EQ(KpDB_Open(MainDb, DbTestFoldFld, m_path, false), 0);
    ASSERT_EQ(KpDB_DataFldOpen(m_list, "", MainDb, 0), 0);
    ASSERT_GT(m_list.RecCount, 32767);
    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    EXPECT_EQ(KpDB_Flag2Number(*m_list.Rs, 1), -10);
    EXPECT_EQ(DbLastError, kJetNumericOverflow);
    // The record whose number did not fit must not stay in edit after the failure.
    EXPECT_EQ(m_list.Rs->EditMode(), dbEditNone);
    // Takes back the numbers written before the overflow, so the refresh below starts from cards
    // without marks.
    EXPECT_EQ(KpDB_Rollback(MainDb), 0);
    // The refresh numbers with a 16-bit counter: it overflows after card 32768 instead of
    // going on with negative numbers. (In a transaction, so that the rows are not each synced.)
    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    EXPECT_EQ(KpDB_DataFldOpenNowState(m_list, MainDb), -10);
    EXPECT_EQ(DbLastError, kpcard::kErrOverflow);
    // When the refresh fails the list ends up closed, so a caller has to open it again before
    // using it.
    EXPECT_FALSE(m_list.isOpen());
    EXPECT_EQ(KpDB_Rollback(MainDb), 0);
}

} // namespace
