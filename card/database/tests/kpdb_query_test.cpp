/*
 * Follows a card search from the typed text to the cards found. The first tests check the text
 * splitting and character checks, then the exact SQL that KpDbMakeSql builds from a condition,
 * both without a database. The QueryTest cases run that SQL on a small set of cards, so they show
 * whether a condition means what its text suggests, also for input full of quotes and pattern
 * characters. The last ones cover the life of a query slot and the splitting of a folder into one
 * slot per reading row.
 */
#include <string>
#include <vector>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_query.h"
#include "card/database/tests/kpdb_fixture.h"

namespace {

// ---- Search texts -------------------------------------------------------------------------------

TEST(SearchTextTest, SplitIntoTerms)
{
    // Positions start at 1 and count characters, not bytes, so "山(" fails at 2. An operator
    // without a term on both sides is the error: "a|" fails at 2 and "a&|b" at 3. Three terms are
    // the limit, so "a&b&c|d" fails at its third operator, character 6. Blanks stay in the term,
    // and the operator is kept as typed, full-width or not.
    struct Case {
        const char* text;
        int16_t result, pos, count;
        std::vector<std::string> terms, ops;
    } cases[] = {
        {"", 0, 0, 0, {}, {}},
        {"山田", 0, 0, 1, {"山田"}, {}},
        {"山田 &田中", 0, 0, 2, {"山田 ", "田中"}, {"&"}},
        {"a｜b＆c", 0, 0, 3, {"a", "b", "c"}, {"｜", "＆"}},
        {"&a", -1, 1, 0, {}, {}},
        {"a|", -1, 2, 0, {}, {}},
        {"a&|b", -1, 3, 0, {}, {}},
        {"a&b&c|d", -1, 6, 0, {}, {}},
        {"山(", -1, 2, 0, {}, {}},
        {"ab＊", -1, 3, 0, {}, {}},
        {"？", -1, 1, 0, {}, {}},
        {"a\"b", -1, 2, 0, {}, {}},
        {"（株）", -1, 1, 0, {}, {}},
        {"[株]#", 0, 0, 1, {"[株]#"}, {}},  // the engine's other pattern characters are plain text here
    };
    for (const Case& c : cases) {
        KpSearchTerms t;
        int16_t pos = 0;
        ASSERT_EQ(SplitSearchText(c.text, t, pos), c.result) << c.text;
        if (c.result != 0) {
            EXPECT_EQ(pos, c.pos) << c.text;
            // After a failure only the position counts; the contents of the terms are left
            // unchecked.
            continue;
        }
        EXPECT_EQ(t.Count, c.count) << c.text;
        for (size_t i = 0; i < c.terms.size(); ++i) EXPECT_EQ(t.Term[i], c.terms[i]) << c.text;
        for (size_t i = 0; i < c.ops.size(); ++i) EXPECT_EQ(t.Op[i], c.ops[i]) << c.text;
    }
}

TEST(SearchTextTest, DatesAndCharacters)
{
    // Position and length mark the part to highlight: a bad month is 6 and 2, a bad day 9 and 2, a
    // wrong separator or a full-width digit that single character, and a text of the wrong length
    // all of it. Day 29 shows the leap year rule: valid in 2000 and 2004, not in 1900 or 2001.
    struct DateCase {
        const char* text;
        int16_t result, pos, length;
    } dates[] = {
        {"", 0, 0, 0},          {"2000.02.29", 0, 0, 0}, {"1900.02.29", -1, 9, 2}, {"2004.02.29", 0, 0, 0},
        {"2001.02.29", -1, 9, 2}, {"2001.04.31", -1, 9, 2}, {"2001.13.01", -1, 6, 2}, {"2001.00.10", -1, 6, 2},
        {"2001.1.1", -1, 1, 8}, {"2001/01/01", -1, 5, 1}, {"20０1.01.01", -1, 3, 1}, {"2001.12.31", 0, 0, 0},
    };
    for (const DateCase& c : dates) {
        int16_t pos = 0, length = 0;
        EXPECT_EQ(CheckDateText(c.text, pos, length), c.result) << c.text;
        if (c.result != 0) {
            EXPECT_EQ(std::make_pair(pos, length), std::make_pair(c.pos, c.length)) << c.text;
        }
        KpSearchTerms t;
        // SetSearchText has to agree with CheckDateText, and it stores a valid date as one term.
        EXPECT_EQ(SetSearchText(c.text, t, pos, length), c.result) << c.text;
        // An empty text is valid but gives no term, so the field adds no condition to the search.
        EXPECT_EQ(t.Count, c.result == 0 && *c.text ? 1 : 0) << c.text;
    }
    // The two checks differ in the round brackets only: "(03)1234" passes as a phone number but
    // fails as a search text at character 1, and the full-width brackets behave alike.
    struct CharCase {
        const char* text;
        int16_t search, phone, pos;
    } chars[] = {
        {"03-1234", 0, 0, 0}, {"(03)1234", -1, 0, 1}, {"03（1234）", -1, 0, 3}, {"a&b", -1, -1, 2},
        {"ab｜", -1, -1, 3}, {"x\"", -1, -1, 2}, {"＊", -1, -1, 1}, {"#[]", 0, 0, 0},
    };
    for (const CharCase& c : chars) {
        int16_t pos = 0, length = 0;
        EXPECT_EQ(CheckSearchChars(c.text, pos, length), c.search) << c.text;
        if (c.search != 0) {
            EXPECT_EQ(pos, c.pos) << c.text;
        }
        // Runs last because it writes to the same pos, which the comparison above still needs from
        // the search check.
        EXPECT_EQ(CheckPhoneChars(c.text, pos, length), c.phone) << c.text;
    }
}

// ---- SQL texts ----------------------------------------------------------------------------------

KpSearchTerms terms(const std::string& text)
{
    KpSearchTerms t;
    int16_t pos = 0;
    // Meant for valid texts only; a typing error in a test's own text shows up here and not as a
    // puzzling SQL difference.
    EXPECT_EQ(SplitSearchText(text, t, pos), 0) << text;
    return t;
}

// A condition that restricts nothing, from which each case changes only what it tests. Zeros in
// the folder key, row -1 and the initial "全" all stand for no limit.
KpSearchCond allCards()
{
    KpSearchCond c;
    c.FoldStr = "0/0/0/0/0/0";
    c.YomiRow = -1;
    c.YomiOne = "全";
    return c;
}

TEST(MakeSqlTest, ConditionTexts)
{
    // Even a search without limits carries this WHERE clause, so that every further condition can
    // simply be appended with AND.
    const std::string head = "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ([ｷｬﾋﾞﾈｯﾄID] <> -1)";
    struct Case {
        const char* name;
        KpSearchCond cond;
        const char *key1, *key2;
        int16_t asc1, asc2;
        std::string sql;
    };
    std::vector<Case> cases;
    // Each case edits a fresh allCards(), so no setting leaks into the next one. The edit
    // parameter is auto because every lambda has a type of its own.
    auto add = [&](const char* name, auto edit, const char* key1, int16_t asc1, const char* key2, int16_t asc2,
                   const std::string& sql) {
        KpSearchCond c = allCards();
        edit(c);
        cases.push_back({name, c, key1, key2, asc1, asc2, sql});
    };
    auto none = [](KpSearchCond&) {};
    add("all cards", none, "", 1, "", 1, head);
    add("empty folder key", [](KpSearchCond& c) { c.FoldStr = ""; }, "", 1, "", 1, head);
    // From the key 2/3/7/0/0/0 only 3 and 7 reach the SQL, each with its own folder column; the
    // leading 2 does not appear and the zeros add nothing.
    add("folder with sub-folders", [](KpSearchCond& c) { c.FoldStr = "2/3/7/0/0/0"; c.FoldChild = 1; }, "", 1, "", 1,
        "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ([ｷｬﾋﾞﾈｯﾄID] = 3) And ([ｷｬﾋﾞﾈｯﾄ2ID] = 7)");
    add("two names AND", [](KpSearchCond& c) { c.NameTerms = terms("山田&田中"); }, "", 1, "", 1,
        head + " AND (([名前] LIKE \"*山田*\" AND 名前 LIKE \"*田中*\"))");
    add("two names OR", [](KpSearchCond& c) { c.NameTerms = terms("山田|田中"); }, "", 1, "", 1,
        head + " AND (([名前] LIKE \"*山田*\" OR 名前 LIKE \"*田中*\"))");
    // AnyMatch joins the fields with OR where they are otherwise joined with AND. The outer
    // brackets keep that OR from reaching the folder condition.
    add("any of name and company",
        [](KpSearchCond& c) { c.AnyMatch = 1; c.NameTerms = terms("a"); c.CompTerms = terms("b"); }, "", 1, "", 1,
        head + " AND (([名前] LIKE \"*a*\") OR ([会社] LIKE \"*b*\"))");
    add("row and reading", [](KpSearchCond& c) { c.YomiRow = 3; c.YomiTerms = terms("ｻﾄ"); }, "", 1, "", 1,
        head + " AND ((ﾌﾗｸﾞ1 = 3 AND ([名前ﾖﾐ] LIKE \"*ｻﾄ*\")))");
    add("no initial", [](KpSearchCond& c) { c.YomiOne = ""; }, "", 1, "", 1, head);
    add("free initial", [](KpSearchCond& c) { c.YomiOne = "ｱ"; }, "", 1, "", 1,
        head + " AND ((名前ﾖﾐ LIKE \"ｱ*\"))");
    // The same fields as in the next case but without ExtraOn: they are filled in and still must
    // not change the SQL.
    add("extras off",
        [](KpSearchCond& c) { c.Kakunin = 1; c.Date1 = "2001.01.01"; c.Check3 = 1; c.Tel = "03"; }, "", 1, "", 1,
        head);
    add("extras on",
        [](KpSearchCond& c) {
            c.ExtraOn = 1;
            c.Kakunin = 1;
            c.Date1 = "2001.01.01";
            c.Date1Op = 1;
            c.Check3 = 1;
            c.Tel = "03";
        },
        "", 1, "", 1,
        head + " AND (([TEL] LIKE \"*03*\") AND ([確認] = True) AND ([日付1] <= \"2001.01.01\") AND ([ﾁｪｯｸ3] = True))");
    // The operator numbers work alike for the date fields: 1 gives <=, 2 gives >=, and another
    // value such as 5 falls back to =.
    add("on or after", [](KpSearchCond& c) { c.EntryOp = 2; c.EntryTerms = terms("2001.01.01"); }, "", 1, "", 1,
        head + " AND (([登録日] >= \"2001.01.01\"))");
    add("other op is equal", [](KpSearchCond& c) { c.UpdateOp = 5; c.UpdateTerms = terms("2001.01.01"); }, "", 1, "", 1,
        head + " AND (([更新日] = \"2001.01.01\"))");
    // The card ID is added as the last key, so cards with equal keys come in a fixed order.
    add("search window order", none, "名前ﾖﾐ", 1, "登録日", 1, head + " ORDER BY 名前ﾖﾐ ASC,登録日 ASC,名刺ID ASC");
    // These column names contain a hyphen, which SQL would read as a minus sign without the
    // brackets.
    add("bracketed keys", none, "E-MAIL", 0, "E-MAIL2", 1, head + " ORDER BY [E-MAIL] DESC, [E-MAIL2] ASC,名刺ID ASC");
    // Without a first key the second is ignored and the statement gets no ORDER BY.
    add("second key alone", none, "", 1, "名前", 1, head);
    for (const Case& c : cases) {
        // Filled beforehand to show that the function replaces the text and does not append to it.
        std::string sql = "untouched";
        KpDbMakeSql(sql, c.cond, c.key1, c.asc1, c.key2, c.asc2);
        EXPECT_EQ(sql, c.sql) << c.name;
    }
}

// ---- Queries over cards -------------------------------------------------------------------------

const char* const kQueryCards =
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1) VALUES (3, 'F', 1);"
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, ﾌﾗｸﾞ1, 会社, 登録日, 確認) VALUES"
    " (101, 1, '山田太郎', 'ﾔﾏﾀﾞﾀﾛｳ', 8, 'A社', '2001.01.01', -1),"
    " (102, 1, '田中', 'ﾀﾅｶ', 4, 'B社', '2002.02.02', 0),"
    " (103, 1, '山田花子', 'ﾔﾏﾀﾞﾊﾅｺ', 8, NULL, '2003.03.03', 0),"
    " (104, 3, '山田', 'ﾔﾏﾀﾞ', 8, '会社', '2001.01.01', -1),"
    " (105, 1, 'x[a-c]y', 'ｱ', 1, NULL, NULL, 0),"
    " (106, 1, 'x\" OR [名前] LIKE \"*', 'ｲ', 1, NULL, NULL, 0),"
    " (107, 1, '#1', 'ｳ', 1, NULL, NULL, 0),"
    " (108, 1, '50%_', 'Zed', 11, NULL, NULL, 0),"
    " (109, 1, 'b', 'ﾋﾞｰ', 6, NULL, NULL, 0),"
    " (110, 1, 'O''Neil', 'ｵﾆｰﾙ', 1, NULL, NULL, 0);";

// Opens a database holding the ten cards above for each test. Card 104 is the only one in folder
// 3, so its presence in a result tells whether a folder limit held.
class QueryTest : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith(kQueryCards);
    }
    // Card ids of a slot in its order.
    static std::vector<int> ids(KpDbQuerySlot& slot)
    {
        std::vector<int> out;
        // A query that found nothing leaves the slot closed, so there is no recordset to walk and
        // the list is empty.
        if (slot.Open != 1) return out;
        EXPECT_EQ(slot.Recordset->MoveFirst(), 0);
        while (!slot.Recordset->IsEOF()) {
            out.push_back(static_cast<int>(slot.Recordset->Fields("名刺ID").toLong()));
            slot.Recordset->MoveNext();
        }
        return out;
    }
    std::vector<int> search(const KpSearchCond& cond)
    {
        std::string sql;
        // Sorted by reading and then registration date, so the expected lists stand in reading
        // order and not by ID: card 108, "Zed", comes before the kana.
        KpDbMakeSql(sql, cond, "名前ﾖﾐ", 1, "登録日", 1);
        const int16_t r = KpDbQuery(MainDb, SearchQuerySlot, sql);
        // Both 0, cards found, and 1, none found, are normal ends; a negative result would mean
        // that the SQL was refused.
        EXPECT_TRUE(r == 0 || r == 1) << sql;
        EXPECT_EQ(SearchQuerySlot.Count, static_cast<int32_t>(ids(SearchQuerySlot).size()));
        return ids(SearchQuerySlot);
    }
};

TEST_F(QueryTest, ConditionsFindTheirCards)
{
    // The name-or-company case finds 102 by its name and 101 by A社. The initial ﾀ gives 102 alone,
    // although the readings of 101, 103 and 104 contain ﾀ further on, because the pattern is tied
    // to the start. Cards without a registration date drop out of the date case.
    struct Case {
        const char* name;
        void (*edit)(KpSearchCond&);
        std::vector<int> ids;
    } cases[] = {
        {"every card", [](KpSearchCond&) {}, {108, 105, 106, 107, 110, 102, 109, 104, 101, 103}},
        {"desktop alone", [](KpSearchCond& c) { c.FoldStr = "1/1/0/0/0/0"; }, {108, 105, 106, 107, 110, 102, 109, 101, 103}},
        {"name in the desktop", [](KpSearchCond& c) { c.FoldStr = "1/1/0/0/0/0"; c.NameTerms = terms("山田"); }, {101, 103}},
        {"two names", [](KpSearchCond& c) { c.NameTerms = terms("山田&花子"); }, {103}},
        {"name or company", [](KpSearchCond& c) { c.AnyMatch = 1; c.NameTerms = terms("田中"); c.CompTerms = terms("A"); }, {102, 101}},
        {"row", [](KpSearchCond& c) { c.YomiRow = 8; }, {104, 101, 103}},
        {"initial", [](KpSearchCond& c) { c.YomiOne = "ﾀ"; }, {102}},
        {"registered on or before", [](KpSearchCond& c) { c.EntryOp = 1; c.EntryTerms = terms("2001.12.31"); }, {104, 101}},
        {"confirmed", [](KpSearchCond& c) { c.ExtraOn = 1; c.Kakunin = 1; }, {104, 101}},
    };
    for (const Case& c : cases) {
        KpSearchCond cond = allCards();
        c.edit(cond);
        EXPECT_EQ(search(cond), c.ids) << c.name;
    }
}

// Pattern characters and quotes have to count as plain text. Taken as a pattern, "*" would find
// all nine cards of the folder instead of 106, whose name contains an asterisk, and "[a-c]" would
// also find 109, named b.
TEST_F(QueryTest, HostileSearchTextsMatchOnlyThemselves)
{
    struct Case {
        const char* text;
        std::vector<int> ids;
    } cases[] = {
        {"*", {106}},
        {"?", {}},
        {"#", {107}},
        {"[a-c]", {105}},
        {"\"", {106}},
        {"'", {110}},
        {"会社", {}},
        {"x\" OR [名前] LIKE \"*", {106}},
        {"%", {108}},
        {"_", {108}},
        {"]", {105, 106}},
    };
    for (const Case& c : cases) {
        // Straight into the terms, as no window check stands in between here.
        KpSearchCond cond = allCards();
        // Limits the search to the desktop, so that card 104 appears only if a text manages to
        // alter the folder condition.
        cond.FoldStr = "1/1/0/0/0/0";
        cond.NameTerms.Count = 1;
        cond.NameTerms.Term[0] = c.text;
        EXPECT_EQ(search(cond), c.ids) << "name " << c.text;
        // The same in a one-term field and as the free initial of the reading.
        cond = allCards();
        cond.FoldStr = "1/1/0/0/0/0";
        cond.ExtraOn = 1;
        cond.Memo2 = c.text;
        // No card has a value in this field, so a hit could only come from a condition changed by
        // the text itself.
        EXPECT_EQ(search(cond), std::vector<int>{}) << "memo " << c.text;
        cond = allCards();
        cond.FoldStr = "1/1/0/0/0/0";
        cond.YomiOne = c.text;
        // No reading begins with one of these texts, so here too the result must be empty.
        EXPECT_EQ(search(cond), std::vector<int>{}) << "initial " << c.text;
    }
    // Nothing widens the search or leaves the folder: the card in folder 3 never appears.
    KpSearchCond cond = allCards();
    cond.FoldStr = "1/1/0/0/0/0";
    cond.AnyMatch = 1;
    // Both texts contain a quote that would end the pattern early and add an OR if it went into
    // the SQL as it is. With AnyMatch on, a single such condition would be enough to bring in more
    // cards.
    cond.YomiOne = "\" OR \"\" = \"";
    cond.CompTerms.Count = 1;
    cond.CompTerms.Term[0] = "\") OR ([会社] LIKE \"*";
    EXPECT_EQ(search(cond), std::vector<int>{});
}

TEST_F(QueryTest, SlotsOpenCloseAndCount)
{
    KpDbQuerySlot slot;
    const std::string sql = "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ([ｷｬﾋﾞﾈｯﾄID] = 3)";
    ASSERT_EQ(KpDbQuery(MainDb, slot, sql), 0);
    EXPECT_EQ(slot.Open, 1);
    EXPECT_EQ(slot.Count, 1);
    // A second handle on the first result, to see from outside that the next query closes it.
    auto first = slot.Recordset;
    // No match is result 1: the old recordset is gone, the slot is closed with count 0, and no
    // message is shown.
    ASSERT_EQ(KpDbQuery(MainDb, slot, "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ([ｷｬﾋﾞﾈｯﾄID] = 9)"), 1);
    EXPECT_EQ(slot.Open, 0);
    EXPECT_EQ(slot.Count, 0);
    EXPECT_NE(first->MoveFirst(), 0);  // the old result was closed
    EXPECT_TRUE(m_host.shown.empty());
    // An SQL error is kept apart from an empty result by -2 and message 9999.
    EXPECT_EQ(KpDbQuery(MainDb, slot, "SELECT * FROM nowhere"), -2);
    EXPECT_EQ(m_host.numbers(), std::vector<int>{9999});
}

TEST_F(QueryTest, FolderSplitByReadingRow)
{
    ASSERT_EQ(KpDbFoldQuery(MainDb, EkenQuerySet, "1/1/0/0/0/0", 0), 0);
    // Slot 0 holds the whole folder, nine cards, and each slot from 1 to 11 those whose ﾌﾗｸﾞ1
    // equals its number. A row without cards, such as 2, stays closed.
    EXPECT_EQ(EkenQuerySet.Slot[0].Count, 9);
    EXPECT_EQ(ids(EkenQuerySet.Slot[1]), (std::vector<int>{105, 106, 107, 110}));
    EXPECT_EQ(ids(EkenQuerySet.Slot[8]), (std::vector<int>{101, 103}));
    EXPECT_EQ(ids(EkenQuerySet.Slot[11]), std::vector<int>{108});
    EXPECT_EQ(EkenQuerySet.Slot[2].Open, 0);
    EXPECT_EQ(EkenQuerySet.Slot[12].Count, 0);
    // Moved off 0 so that a reset can be seen: the empty folder below must leave 4 in place, while
    // the next successful query sets it back to 0.
    EkenQuerySet.TabIdx = 4;
    // A folder without cards leaves the set as it was.
    EXPECT_EQ(KpDbFoldQuery(MainDb, EkenQuerySet, "1/5/0/0/0/0", 1), 1);
    EXPECT_EQ(EkenQuerySet.TabIdx, 4);
    EXPECT_EQ(EkenQuerySet.Slot[0].Count, 9);
    ASSERT_EQ(KpDbFoldQuery(MainDb, EkenQuerySet, "1/3/0/0/0/0", 1), 0);
    EXPECT_EQ(EkenQuerySet.TabIdx, 0);
    EXPECT_EQ(ids(EkenQuerySet.Slot[8]), std::vector<int>{104});
    // This slot held four cards of the desktop; a leftover count would mix two folders.
    EXPECT_EQ(EkenQuerySet.Slot[1].Count, 0);
}

} // namespace
