/*
 * Exercises the card database through an open list: reading, writing, adding and deleting cards,
 * plus the helpers behind kana rows and image file names. RecordTest and SameNameTest open m_list
 * on a folder key in SetUp, AddCardTest inside its tests, and the three close it before the base
 * fixture goes. Many calls take the id of the card the list should stand on, so a test moves there
 * first and expects kKpInconsistent when the id differs. Stored results are read back with direct
 * SQL queries.
 */
#include <string>
#include <vector>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_images.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_record.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/koumoku.h"

namespace {

// The first character decides: ﾊﾟﾝ gives row 6 through ﾊ. Small vowels and small ｮ fall in the row
// of their full-size kana, but ｯ, the long mark and a lone voicing mark give 0. Half-width letters
// give 11; digits, full-width characters and an empty text give 0.
TEST(KanaRowTest, FirstCharacterGivesTheRow)
{
    struct Case {
        const char* text;
        int16_t row;
    } cases[] = {
        {"ｶﾞｯｺｳ", 2}, {"ﾊﾟﾝ", 6}, {"ｳﾞｨ", 1}, {"ｧ", 1}, {"ｮ", 8}, {"ｦ", 10}, {"ﾝ", 10}, {"ﾜ", 10},
        {"ｯ", 0}, {"ｰ", 0}, {"ﾞ", 0}, {"A", 11}, {"z", 11}, {"1", 0}, {"ア", 0}, {"あ", 0}, {"", 0},
        {"ｱ", 1}, {"ｵ", 1}, {"ｺ", 2}, {"ｿ", 3}, {"ﾄ", 4}, {"ﾉ", 5}, {"ﾎ", 6}, {"ﾓ", 7}, {"ﾖ", 8},
        {"ﾛ", 9}, {"[", 0}, {"Ａ", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(KpDB_KanaRow(c.text), c.row) << c.text;
}

// The id becomes upper-case hexadecimal without leading zeros, -1 being printed as its 32-bit
// pattern. Extensions are matched in either case and written in lower case, and a name that cannot
// be converted gives an empty string.
TEST(ImageNameTest, NamesBesideTheDatabase)
{
    EXPECT_EQ(GetImageFileName(1), "1.tif");
    EXPECT_EQ(GetImageFileName(0x1A2B), "1A2B.tif");
    EXPECT_EQ(GetImageFileName(-1), "FFFFFFFF.tif");
    EXPECT_EQ(GetBackFileName("/d/1A.TIF"), "/d/1A_B.tif");
    EXPECT_EQ(GetBackFileName("/d/1A.jpg"), "");
    EXPECT_EQ(GetRifFileName("/d/1A_B.tif"), "/d/1A.rif");
    EXPECT_EQ(GetRifFileName("/d/1A.Tif"), "/d/1A.rif");
    EXPECT_EQ(GetRifFileName("1A"), "");
}

// Three desktop cards in reading order 11, 12, 13; card 14 in folder 3.
const char* const kRecordCards =
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1) VALUES (3, '取引先', 1);"
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, 会社, 確認, ﾁｪｯｸ1, ｲﾒｰｼﾞ, 登録日, 登録日2, 更新日, 更新日2) VALUES"
    " (11, 1, '山田', 'ｱﾏﾀﾞ', 'Abc', 1, 0, 'B.tif', '2001.01.01', '2001.01.01 10:00:00', '2001.02.02', '2001.02.02 10:00:00'),"
    " (12, 1, '佐藤', 'ｻﾄｳ', NULL, 0, 0, NULL, '2002.01.01', NULL, NULL, NULL),"
    " (13, 1, '鈴木', 'ｽｽﾞｷ', NULL, 0, 0, 'D.tif', NULL, NULL, NULL, NULL),"
    " (14, 3, '山田', 'ﾔﾏﾀﾞ', NULL, 0, 0, NULL, NULL, NULL, NULL, NULL);";

// Opens the list on folder 1, which holds cards 11, 12 and 13 at positions 1 to 3. Card 14 lies in
// folder 3 and serves as the card outside the list.
class RecordTest : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith(kRecordCards);
        ASSERT_EQ(KpDB_DataFldOpen(m_list, "1/1/0/0/0/0", MainDb, 2), 0);
        ASSERT_EQ(m_list.RecCount, 3);
    }
    void TearDown() override
    {
        KpDB_DataFldClose(m_list);
        OpenDbTest::TearDown();
    }
    void standOn(int32_t id) { ASSERT_EQ(KpDB_DataFldFindCardId(m_list, id), 0); }
    // Copies the stored card into the table's texts as the panel would show it unchanged.
    void panelTextsOfCard11()
    {
        // The table is shared, so the loop wipes what an earlier case put there. The lines below
        // then restore just the fields stored for card 11; entry 21 is 確認, stored as 1.
        KoumokuTable& t = CardKoumokuTable();
        for (int i = 0; i < t.Count; ++i) t.item(i).Text = t.item(i).isCheck() ? "0" : "";
        t.item(0).Text = "山田";
        t.item(1).Text = "ｱﾏﾀﾞ";
        t.item(2).Text = "Abc";
        t.item(19).Text = "2001.01.01";
        t.item(20).Text = "2001.02.02";
        t.item(21).Text = "1";
    }
    KpDbDataFld m_list;
};

// Trailing blanks are no change, while a leading blank, letter case or character width is one.
// Null equals an empty or blank text. A check entry is compared as a state, so " 1 " equals a
// stored true.
TEST_F(RecordTest, TextChangeComparesRightTrimmedAndExact)
{
    struct Case {
        const char* name;
        int entry;
        const char* text;
        int16_t result;
    } cases[] = {
        {"unchanged", -1, "", 0},
        {"trailing blanks", 0, "山田  ", 0},
        {"leading blank", 0, " 山田", 1},
        {"letter case", 2, "abc", 1},
        {"width", 2, "Ａbc", 1},
        {"empty against Null", 3, "", 0},
        {"blank against Null", 3, "  ", 0},
        {"text against Null", 3, "x", 1},
        {"checked against true", 21, " 1 ", 0},
        {"unchecked against true", 21, "0", 1},
        {"checked against false", 24, "1", 1},
    };
    standOn(11);
    for (const Case& c : cases) {
        panelTextsOfCard11();
        if (c.entry >= 0) CardKoumokuTable().item(c.entry).Text = c.text;
        EXPECT_EQ(KpDB_IsTextCheng(m_list, CardKoumokuTable(), 11), c.result) << c.name;
    }
    EXPECT_EQ(KpDB_IsTextCheng(m_list, CardKoumokuTable(), 12), kKpInconsistent);
    KpDbDataFld closed;
    EXPECT_EQ(KpDB_IsTextCheng(closed, CardKoumokuTable(), 0), kKpNotOpen);
}

TEST_F(RecordTest, CurrentCardFillsThePanel)
{
    standOn(11);
    // The stale values are there because a Null or false field must still clear its control;
    // otherwise the previous card would show through.
    m_panel.text[3] = "left over";
    m_panel.checked[24] = true;
    std::string image;
    ASSERT_EQ(KpDb_DataFldCurrent(m_list, 11, CardKoumokuTable(), image), 0);
    EXPECT_EQ(image, "B.tif");
    EXPECT_EQ(m_panel.text[0], "山田");
    EXPECT_EQ(m_panel.text[2], "Abc");
    EXPECT_EQ(m_panel.text[3], "");  // Null empties the control
    EXPECT_EQ(m_panel.color[3], 0);
    EXPECT_TRUE(m_panel.checked[21]);
    EXPECT_FALSE(m_panel.checked[24]);
    EXPECT_EQ(KpDb_DataFldCurrent(m_list, 12, CardKoumokuTable(), image), kKpInconsistent);
    KpDB_SetFieldPanel(nullptr);
    EXPECT_EQ(KpDb_DataFldCurrent(m_list, 11, CardKoumokuTable(), image), kKpEngineError);
    EXPECT_EQ(DbLastError, 91);
}

// Each case sets a stored name, writes the panel over card 12 and reads the row back. The changed
// flag becomes -1 when the panel brings a different, non-empty name, also over a stored Null.
// Emptying the name gives 0, although Null is then stored.
TEST_F(RecordTest, PanelWriteStoresNullCutsAndFlagsNameChanges)
{
    struct Case {
        const char* stored;  // SQL literal for 名前 before the write
        const char* panel;
        int16_t changed;
        const char* after;   // quote(名前) after the write
    } cases[] = {
        {"'佐藤'", "佐藤 ", 0, "'佐藤'"},
        {"'佐藤'", "佐藤次郎", -1, "'佐藤次郎'"},
        {"NULL", "佐藤", -1, "'佐藤'"},
        {"'佐藤'", "", 0, "NULL"},
    };
    for (const Case& c : cases) {
        // The name is changed by SQL and not through the list, so the list is reopened to read the
        // new value.
        KpDB_DataFldClose(m_list);
        ASSERT_EQ(query(std::string("UPDATE 名刺ﾃﾞｰﾀ SET 名前 = ") + c.stored + " WHERE 名刺ID = 12"), "");
        ASSERT_EQ(KpDB_DataFldOpen(m_list, "1/1/0/0/0/0", MainDb, 2), 0);
        standOn(12);
        // Cleared texts are written too: card 12 starts with 登録日 2002.01.01 and ends with Null.
        for (int i = 0; i < 30; ++i) m_panel.text[i].clear();
        m_panel.text[0] = c.panel;
        m_panel.text[1] = "ﾏﾂﾀﾞ";
        // 41 bytes: 39 single-byte characters and a double-byte one across the 40-byte limit.
        m_panel.text[9] = std::string(39, '0') + "電";
        m_panel.text[2] = "   ";
        m_panel.checked[24] = true;
        int16_t changed = 5;
        ASSERT_EQ(KpDb_DataFldUpdate(m_list, CardKoumokuTable(), 12, changed, "2009.09.09 09:09:09"), 0) << c.panel;
        EXPECT_EQ(changed, c.changed) << c.panel;
        // TEL holds the 39 digits alone, since the character crossing the limit is dropped whole.
        // ﾌﾗｸﾞ1 is the row of the reading, 7 for ﾏ, and a set check is stored as -1.
        EXPECT_EQ(query("SELECT quote(名前), quote(会社), TEL, ﾌﾗｸﾞ1, ﾁｪｯｸ1, 更新日2, quote(登録日) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 12"),
                  std::string(c.after) + "|NULL|" + std::string(39, '0') + "|7|-1|2009.09.09 09:09:09|NULL")
            << c.panel;
    }
    // A reading left empty is stored as Null and gives row 0.
    m_panel.text[1].clear();
    int16_t changed = 0;
    ASSERT_EQ(KpDb_DataFldUpdate(m_list, CardKoumokuTable(), 12, changed, ""), 0);
    EXPECT_EQ(query("SELECT quote(名前ﾖﾐ), ﾌﾗｸﾞ1, quote(更新日2) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 12"), "NULL|0|NULL");
}

TEST_F(RecordTest, StampsAndRegistrationTakeOver)
{
    standOn(13);
    ASSERT_EQ(KpDB_DataFldSetUpdDate(m_list, 13, "2010.10.10", ""), 0);
    // Trailing blanks are cut from the date and an empty time is stored as Null. The arguments x
    // and y reach none of the four columns, so the update date set above stays.
    ASSERT_EQ(KpDb_DataFldUpdateChenge(m_list, 13, "2000.01.01  ", "", "x", "y"), 0);
    EXPECT_EQ(query("SELECT 更新日, quote(更新日2), 登録日, quote(登録日2) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 13"),
              "2010.10.10|NULL|2000.01.01|NULL");
    EXPECT_EQ(KpDB_DataFldSetUpdDate(m_list, 12, "2010.10.10", ""), kKpInconsistent);
}

TEST_F(RecordTest, ImageNamesOfTheListCard)
{
    std::string image = "x", name;
    standOn(12);
    // A card without an image name gives a status, and the old content of image is cleared so that
    // no stale name remains.
    EXPECT_EQ(KpDB_DataFldGetImage(m_list, 12, image), kKpInconsistent);  // no image name
    EXPECT_EQ(image, "");
    // The key has to fit as well as the card: folder 3 does not match a list opened on folder 1.
    EXPECT_EQ(KpDB_DataFldCurrentImgFileName(m_list, 12, "1/3/0/0/0/0", image, name), kKpInconsistent);
    ASSERT_EQ(KpDb_DataFldCurrentImgFileNameSet(m_list, 12, "1/1/0/0/0/0", " C.tif "), 0);
    ASSERT_EQ(KpDB_DataFldCurrentImgFileName(m_list, 12, "1/1/0/0/0/0", image, name), 0);
    EXPECT_EQ(image, "C.tif");
    EXPECT_EQ(name, "佐藤");
    ASSERT_EQ(KpDB_DataFldGetImage(m_list, 12, image), 0);
    EXPECT_EQ(image, "C.tif");
    std::string old;
    // Hands back the name it replaces; the empty new name is stored as Null.
    ASSERT_EQ(KpDB_DataFldGetImageChk(m_list, "", old), 0);
    EXPECT_EQ(old, "C.tif");
    EXPECT_EQ(query("SELECT quote(ｲﾒｰｼﾞ) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 12"), "NULL");
}

// The cases build on each other. From 11, 12, 13, deleting 12 leaves 13 at position 2; deleting 13
// finds no follower and falls back to 11 at position 1; deleting 11 leaves position, count and
// card id at 0.
TEST_F(RecordTest, DeleteCurrentKeepsTheListOnANeighbour)
{
    struct Case {
        int32_t id;
        int32_t pos, count, cardId;
    } cases[] = {
        {12, 2, 2, 13},  // between: the same position, now the following card
        {13, 1, 1, 11},  // last: the new last card
        {11, 0, 0, 0},   // only
    };
    std::string image;
    standOn(11);
    EXPECT_EQ(KpDB_DataFldDeleteCur(m_list, 12, image), kKpInconsistent);  // not the list's card
    for (const Case& c : cases) {
        standOn(c.id);
        ASSERT_EQ(KpDB_DataFldDeleteCur(m_list, c.id, image), 0) << c.id;
        EXPECT_EQ(m_list.RecPos, c.pos) << c.id;
        EXPECT_EQ(m_list.RecCount, c.count) << c.id;
        EXPECT_EQ(m_list.CardId, c.cardId) << c.id;
    }
    EXPECT_EQ(query("SELECT group_concat(名刺ID) FROM 名刺ﾃﾞｰﾀ"), "14");
}

TEST_F(RecordTest, DeleteFirstStandsOnTheNewFirst)
{
    std::string image;
    standOn(11);
    ASSERT_EQ(KpDB_DataFldDeleteCur(m_list, 11, image), 0);
    EXPECT_EQ(image, "B.tif");
    EXPECT_EQ(m_list.RecPos, 1);
    EXPECT_EQ(m_list.CardId, 12);
}

// Deletes cards the list is not standing on and keeps it on card 12. The side tells where the
// deleted card lay: 1 before the kept card, 2 after it. Removing 11 moves 12 from position 2 to 1,
// and removing 13 leaves it there.
TEST_F(RecordTest, DeleteAnotherCardGivesTheSide)
{
    std::string image, rd, rs, ud, us;
    int16_t side = 0;
    standOn(12);
    ASSERT_EQ(KpDB_DataFldDelete(m_list, 11, image, rd, rs, ud, us, 12, side), 0);
    EXPECT_EQ(side, 1);
    EXPECT_EQ(m_list.CardId, 12);
    EXPECT_EQ(m_list.RecPos, 1);
    EXPECT_EQ(image + "|" + rd + "|" + rs + "|" + ud + "|" + us,
              "B.tif|2001.01.01|2001.01.01 10:00:00|2001.02.02|2001.02.02 10:00:00");
    ASSERT_EQ(KpDB_DataFldDelete(m_list, 13, image, rd, rs, ud, us, 12, side), 0);
    EXPECT_EQ(side, 2);
    EXPECT_EQ(m_list.RecPos, 1);
    EXPECT_EQ(KpDB_DataFldDelete(m_list, 14, image, rd, rs, ud, us, 12, side), 1);  // not in the list
    EXPECT_EQ(query("SELECT group_concat(名刺ID) FROM 名刺ﾃﾞｰﾀ"), "12,14");
}

// This delete takes no id and checks CardId against the record instead. RecCount stays 3 after one
// of three cards is gone, so a loop has to correct the count itself.
TEST_F(RecordTest, DeleteRecordInACallersLoop)
{
    std::string image;
    standOn(13);
    m_list.CardId = 12;  // the list's bookkeeping no longer matches its record
    EXPECT_EQ(KpDB_DataFldDeleteRec(m_list, image), kKpInconsistent);
    m_list.CardId = 13;
    ASSERT_EQ(KpDB_DataFldDeleteRec(m_list, image), 0);
    EXPECT_EQ(image, "D.tif");
    EXPECT_EQ(m_list.RecCount, 3);  // left for the caller
}

// These calls use the card table directly and reach cards outside the list, such as 14. For an
// unknown id, reading returns 0 and empties its output, deleting returns 0 and leaves its outputs
// untouched, and KpDBApoRecMove reports kKpInconsistent.
TEST_F(RecordTest, CardTableById)
{
    std::string v = "x", image, rd, rs, ud, us = "kept";
    EXPECT_EQ(KpDB_GetFieldById(MainDb, 99, "名前", v), 0);
    EXPECT_EQ(v, "");
    EXPECT_EQ(KpDB_DeleteCardId(MainDb, 99, image, rd, rs, ud, us), 0);
    EXPECT_EQ(us, "kept");
    EXPECT_EQ(KpDBApoRecMove(MainDb, 99), kKpInconsistent);
    EXPECT_EQ(KpDB_GetFieldById(MainDb, 11, "会社", v), 0);
    EXPECT_EQ(v, "Abc");
    EXPECT_EQ(KpDB_DeleteCardId(MainDb, 14, image, rd, rs, ud, us), 0);
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 14"), "0");
}

// A circle, trailing blanks aside, stores -1 in a check entry; x or an empty cell stores 0.
// Writing the reading also sets ﾌﾗｸﾞ1, so ｶﾄｳ gives 2 and an empty reading 0.
TEST_F(RecordTest, OutputListCellWrite)
{
    struct Case {
        int16_t entry;
        const char* cell;
        const char* column;
        // The last case holds 63 double-byte characters, 126 bytes, of which 60 fit into the 120.
        const char* stored;
    } cases[] = {
        {24, "○  ", "ﾁｪｯｸ1", "-1"},
        {21, "x", "確認", "0"},
        {21, "", "確認", "0"},
        {2, "  ", "quote(会社)", "NULL"},
        {1, "ｶﾄｳ", "ﾌﾗｸﾞ1", "2"},
        {1, "", "ﾌﾗｸﾞ1", "0"},
        // A cell cut to the field's limit like the panel write: 120 bytes, no split character.
        {17, "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをんアイウエオカキクケコサシスセソタチ", "ﾒﾓ",
         "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをんアイウエオカキクケコサシスセ"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(KpDBApoRecMove(MainDb, 11), 0);
        ASSERT_EQ(KpDbUpdateLst(MainDb, c.cell, c.entry, 11), 0) << c.cell;
        EXPECT_EQ(query(std::string("SELECT ") + c.column + " FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 11"), c.stored) << c.cell;
    }
    EXPECT_EQ(query("SELECT length(更新日), length(更新日2) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 11"), "10|19");
    EXPECT_TRUE(m_host.shown.empty());
    EXPECT_EQ(KpDbUpdateLst(MainDb, "x", 35, 11), kKpInconsistent);  // an entry without a column
    EXPECT_EQ(m_host.numbers(), std::vector<int>{9999});
}

// Kind 1 asks for an area, kind 2 for a character count, and kind 3 is content with an area alone.
// Kinds 0 and 4 give false even with both set.
TEST_F(RecordTest, FieldAreasByKind)
{
    struct Case {
        int32_t area, chars;
        int16_t kind;
        bool result;
    } cases[] = {
        {1, 0, 1, true}, {1, 0, 2, false}, {1, 0, 3, true}, {0, 1, 2, true}, {0, 1, 1, false},
        {0, 0, 3, false}, {1, 1, 0, false}, {1, 1, 4, false},
    };
    for (const Case& c : cases) {
        m_panel.itemArea[18] = c.area;
        m_panel.charCount[18] = c.chars;
        m_panel.itemArea[19] = 5;  // beyond the recognised fields: never counted
        EXPECT_EQ(KpDB_HasFieldArea(c.kind), c.result) << c.area << c.chars << c.kind;
    }
}

// ---- Same-name lookups --------------------------------------------------------------------------

class SameNameTest : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        // Names that are patterns, quotes and SQL of the engine, and names they would match.
        openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, 会社) VALUES"
                 " (1, 1, '*', 'ｱ', 'c1'), (2, 1, '?', 'ｲ', 'c2'), (3, 1, '#', 'ｳ', 'c3'), (4, 1, '[a-c]', 'ｴ', 'c4'),"
                 " (5, 1, '\"', 'ｵ', 'c5'), (6, 1, '''', 'ｶ', 'c6'), (7, 1, '会社', 'ｷ', 'c7'),"
                 " (8, 1, 'x\" OR [名前] LIKE \"*', 'ｸ', 'c8'), (9, 1, 'b', 'ｹ', 'c9'), (10, 1, '5', 'ｺ', 'c10'),"
                 " (11, 1, 'ab', 'ｻ', 'c11'), (12, 1, 'b', 'ｼ', 'c12'), (13, 3, '*', 'ｽ', 'c13');");
        // Card 13 is also named * but lies in folder 3, outside this list, so a search for * must
        // count 1 and not 2.
        ASSERT_EQ(KpDB_DataFldOpen(m_list, "1/1/0/0/0/0", MainDb, 2), 0);
    }
    void TearDown() override
    {
        KpDB_DataFldClose(m_list);
        OpenDbTest::TearDown();
    }
    KpDbDataFld m_list;
};

// Names are matched as plain text: * finds the card called * and not all twelve, and a* finds
// nothing although ab exists. Blanks around the name are ignored, so " 5 " finds card 10.
TEST_F(SameNameTest, HostileNamesMatchOnlyThemselves)
{
    struct Case {
        const char* name;
        int16_t count;
        int32_t id;  // the one match
    } cases[] = {
        {"*", 1, 1}, {"?", 1, 2}, {"#", 1, 3}, {"[a-c]", 1, 4}, {"\"", 1, 5}, {"'", 1, 6},
        {"会社", 1, 7}, {"x\" OR [名前] LIKE \"*", 1, 8}, {" 5 ", 1, 10}, {"a*", 0, 0}, {"[", 0, 0},
    };
    for (const Case& c : cases) {
        std::string n, y, comp, post, title, rd, ud;
        int32_t id = 0;
        EXPECT_EQ(KpDB_SameNameFind(m_list, c.name, "", n, y, comp, post, title, rd, ud, id), c.count) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        // Reset so that the second lookup cannot pass on the first one's id. It excludes 99, which
        // no card has.
        id = 0;
        // The save road's lookup: the same, leaving out the card being saved.
        EXPECT_EQ(KpDB_DataFldFindYomi(m_list, c.name, "", 99, n, y, comp, post, title, rd, ud, id), c.count) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        if (c.count == 1) {
            EXPECT_EQ(comp, "c" + std::to_string(c.id)) << c.name;
        }
        // Excluding the single match leaves none: a card being saved is not its own namesake.
        EXPECT_EQ(KpDB_DataFldFindYomi(m_list, c.name, "", c.id, n, y, comp, post, title, rd, ud, id), 0) << c.name;
        EXPECT_TRUE(m_list.Rs->Filter.empty());
    }
}

// Cards 9 and 12 are both called b. The reading returned is ｼ from card 12, while company and id
// keep what the caller put in, so the caller must look at the count before using them.
TEST_F(SameNameTest, SeveralMatchesGiveOnlyNameAndReadingOfTheLast)
{
    std::string n, y, comp = "kept", post, title, rd, ud;
    int32_t id = -5;
    EXPECT_EQ(KpDB_SameNameFind(m_list, "b", "", n, y, comp, post, title, rd, ud, id), 2);
    EXPECT_EQ(n + "|" + y, "b|ｼ");
    EXPECT_EQ(comp, "kept");
    EXPECT_EQ(id, -5);
    KpDbDataFld empty;
    // Folder 9 holds no card: the open succeeds and the lookup answers 0, whereas the closed list
    // below gives kKpNotOpen.
    ASSERT_EQ(KpDB_DataFldOpen(empty, "1/9/0/0/0/0", MainDb, 2), 0);
    EXPECT_EQ(KpDB_SameNameFind(empty, "b", "", n, y, comp, post, title, rd, ud, id), 0);
    KpDB_DataFldClose(empty);
    EXPECT_EQ(KpDB_SameNameFind(empty, "b", "", n, y, comp, post, title, rd, ud, id), kKpNotOpen);
}

// ---- Adding cards -------------------------------------------------------------------------------

class AddCardTest : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith("");
    }
    void TearDown() override
    {
        KpDB_DataFldClose(m_list);
        OpenDbTest::TearDown();
    }
    KpDbDataFld m_list;
};

// An id is the clock value or the next number above it that neither an image file nor a card uses.
// Base 0x100 meets 100.tif, so the first card becomes 0x101; the second add also meets 101.tif and
// card 0x102 and ends at 0x103.
TEST_F(AddCardTest, IdsFromTheClockPassOverTakenOnes)
{
    ASSERT_EQ(KpDB_DataFldOpen(m_list, "1/1/0/0/0/0", MainDb, 0), 0);
    m_host.idBase = 0x100;
    writeImage("100.tif");  // left over, with no card of that id
    int32_t id = -1;
    std::string imagePath;
    // The last argument decides whether an image name is stored: -1 gives '101.tif', the 0 further
    // down leaves Null.
    ASSERT_EQ(KpDb_DataFldAddNew(m_list, id, "1/1/0/0/0/0", imagePath, -1), 0);
    EXPECT_EQ(id, 0x101);
    EXPECT_EQ(imagePath, path("101.tif"));
    EXPECT_EQ(m_list.RecCount, 1);
    EXPECT_EQ(m_list.RecPos, 1);
    EXPECT_EQ(m_list.CardId, 0x101);
    EXPECT_EQ(m_list.AddFlag, 1);
    writeImage("101.tif");  // the caller moves the face image in place
    // Same clock value again: base and base + 1 are taken, by file or by the card table.
    ASSERT_EQ(query("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID) VALUES (258)"), "");  // 0x102, no image file
    ASSERT_EQ(KpDb_DataFldAddNew(m_list, id, "1/1/0/0/0/0", imagePath, 0), 0);
    EXPECT_EQ(id, 0x103);
    EXPECT_EQ(imagePath, path("103.tif"));  // the would-be path even without an image
    EXPECT_EQ(m_list.RecCount, 2);
    EXPECT_EQ(m_list.RecPos, 2);
    EXPECT_EQ(query("SELECT 名刺ID, ｷｬﾋﾞﾈｯﾄID, quote(ｷｬﾋﾞﾈｯﾄ2ID), ﾌﾗｸﾞ1, quote(ｲﾒｰｼﾞ), length(登録日), length(更新日2) "
                    "FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID IN (257, 259) ORDER BY 1"),
              "257|1|NULL|0|'101.tif'|10|19\n259|1|NULL|0|NULL|10|19");
}

// The first number of the key is not stored. The next five go to the five folder columns, with 0
// as Null: 3/2/5/7/0/0 gives 2, 5, 7 and two Nulls.
TEST_F(AddCardTest, FolderKeysWriteTheirLevels)
{
    struct Case {
        const char* key;
        const char* folders;
    } cases[] = {
        {"1/1/0/0/0/0", "1|NULL|NULL|NULL|NULL"},
        {"3/2/5/7/0/0", "2|5|7|NULL|NULL"},
        {"0/0/0/0/0/0", "NULL|NULL|NULL|NULL|NULL"},
        {"", "NULL|NULL|NULL|NULL|NULL"},
    };
    int32_t base = 0x200;
    for (const Case& c : cases) {
        KpDB_DataFldClose(m_list);
        ASSERT_EQ(KpDB_DataFldOpen(m_list, c.key, MainDb, 0), 0);
        m_host.idBase = base;
        int32_t id = 0;
        std::string imagePath;
        ASSERT_EQ(KpDb_DataFldAddNew(m_list, id, c.key, imagePath, 0), 0) << c.key;
        EXPECT_EQ(id, base);
        EXPECT_EQ(query("SELECT quote(ｷｬﾋﾞﾈｯﾄID), quote(ｷｬﾋﾞﾈｯﾄ2ID), quote(ｷｬﾋﾞﾈｯﾄ3ID), quote(ｷｬﾋﾞﾈｯﾄ4ID), "
                        "quote(ｷｬﾋﾞﾈｯﾄ5ID) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = " + std::to_string(base)),
                  c.folders)
            << c.key;
        // Moves the clock clear of the id this case has just used.
        base += 0x10;
    }
}

// Cards 5000 to 6501 fill 1502 ids in a row, the clock value and the 1501 after it. The search
// gives up there, leaves 6501 in id and adds no row.
TEST_F(AddCardTest, EveryCandidateTakenAddsNothing)
{
    ASSERT_EQ(KpDB_DataFldOpen(m_list, "1/1/0/0/0/0", MainDb, 0), 0);
    m_host.idBase = 5000;
    ASSERT_EQ(query("WITH RECURSIVE n(i) AS (SELECT 5000 UNION ALL SELECT i + 1 FROM n WHERE i < 6501) "
                    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID) SELECT i FROM n"),
              "");
    int32_t id = 0;
    std::string imagePath;
    EXPECT_EQ(KpDb_DataFldAddNew(m_list, id, "1/1/0/0/0/0", imagePath, -1), kKpNoFreeId);
    EXPECT_EQ(id, 6501);
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "1502");
    // The list is still usable: the clock moves on and the next add succeeds.
    m_host.idBase = 7000;
    EXPECT_EQ(KpDb_DataFldAddNew(m_list, id, "1/1/0/0/0/0", imagePath, -1), 0);
    EXPECT_EQ(id, 7000);
}

TEST_F(AddCardTest, ZeroAndMinusOneAreNeverIds)
{
    ASSERT_EQ(KpDB_DataFldOpen(m_list, "1/1/0/0/0/0", MainDb, 0), 0);
    m_host.idSequence = {-1, -1, -1};
    m_host.idBase = 40;
    int32_t id = 0;
    std::string imagePath;
    ASSERT_EQ(KpDb_DataFldAddNew(m_list, id, "1/1/0/0/0/0", imagePath, 0), 0);
    // -1 (skipped), then base + 1 = 0 (skipped), base + 2 = 1.
    EXPECT_EQ(id, 1);
}

} // namespace
