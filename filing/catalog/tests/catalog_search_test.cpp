/*
 * Exercises the search side of the catalog, keyword storage, the conversion of an old layout and
 * the handling of damaged files. A search runs in stages: SetFindFilename and SetFindKeyword turn
 * an expression into a Like fragment, FindCatalog runs it and stores rows in a result database
 * held by a second object, and that object reads the hits back. The other tests compare return
 * codes with the stored rows, read past the catalog object through the sql helper. Each test binds
 * and opens an object before using its rows, and opens the keyword list before writing keywords.
 */
#include "filing/catalog/tests/catalogtest.h"

namespace {
using namespace kvcattest;

// Turns a local calendar time into seconds. mktime counts years from 1900 and months from 0, so 31
// March 2001 at 23h goes in as tm_year 101, tm_mon 2. The hour defaults to noon, which matters to
// the date bounds of the search test below.
int64_t localTime(int y, int mo, int d, int h = 12)
{
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    // A negative value lets mktime work out whether summer time applies; with 0, a summer date
    // would come out an hour off in zones that change their clocks.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}

// Builds the expected condition for one keyword, tried against both key fields. The outer
// parentheses keep the OR together when two such conditions are joined with AND.
std::string g(const std::string& k) { return "(キー0 Like \"" + k + "\" OR キー1 Like \"" + k + "\")"; }

TEST_F(CatalogTest, SearchFragmentsAsExactText)
{
    // This object is bound to no folder: the fragments are made from the expression alone, and the
    // column is then ﾌｧｲﾙ名.
    CZuvCatalog cat;
    struct Case {
        const char* name;
        const char* expression;
        std::string fragment;
    };
    // Blanks separate words, and the words are joined with OR. In a Like pattern a bracket opens a
    // character class and a hash stands for a digit, so each is wrapped in a class of its own:
    // a[1]#.tif becomes a[[]1][#].tif, while the closing bracket stays as it is.
    const Case names[] = {
        {"two words, two blanks", "abc  *.tif", "(ﾌｧｲﾙ名 Like \"abc\") OR (ﾌｧｲﾙ名 Like \"*.tif\")"},
        {"asterisks collapse", "**x", "(ﾌｧｲﾙ名 Like \"*x\")"},
        {"leading blanks", "   abc", "(ﾌｧｲﾙ名 Like \"abc\")"},
        {"blanks only", "   ", ""},
        {"AND is a word", "a AND b", "(ﾌｧｲﾙ名 Like \"a\") OR (ﾌｧｲﾙ名 Like \"AND\") OR (ﾌｧｲﾙ名 Like \"b\")"},
        {"quote stays in one literal", "a\"b", "(ﾌｧｲﾙ名 Like \"a\"\"b\")"},
        {"an injection attempt is three words", "x\" OR \"1\"=\"1", "(ﾌｧｲﾙ名 Like \"x\"\"\") OR (ﾌｧｲﾙ名 Like \"OR\") OR (ﾌｧｲﾙ名 Like \"\"\"1\"\"=\"\"1\")"},
        {"bracket and hash match themselves", "a[1]#.tif", "(ﾌｧｲﾙ名 Like \"a[[]1][#].tif\")"},
    };
    for (const Case& c : names) EXPECT_EQ(cat.SetFindFilename(c.expression), c.fragment) << c.name;
    // Key fields hold keywords with a blank on either side, so a plain word becomes "* word *" and
    // matches whole words. An asterisk typed by the user removes the blank on its side: 見積* gives
    // "* 見積*", which also finds longer words beginning with it. The operators & and | turn into
    // AND and OR, and typed parentheses are kept.
    const Case keywords[] = {
        {"ends with asterisk", "見積*", g("* 見積*")},
        {"lone asterisk", "*", g("*")},
        {"starts with asterisk", "*積", g("*積 *")},
        {"both ends", "*積*", g("*積*")},
        {"the example", "見積&(請求|資料)", g("* 見積 *") + " AND (" + g("* 請求 *") + " OR " + g("* 資料 *") + ")"},
        {"bar after a kana", "ポ|資料", g("* ポ *") + " OR " + g("* 資料 *")},
        {"spaced operators", "見積 & 請求", g("* 見積 *") + " AND " + g("* 請求 *")},
        {"quote doubled", "a\"b", g("* a\"\"b *")},
    };
    for (const Case& c : keywords) EXPECT_EQ(cat.SetFindKeyword(c.expression), c.fragment) << c.name;

    CZuvCatalog trash;
    fs::create_directories(m_dir + "/T");
    int mode = 0;
    // The fourth argument is 1 here and 0 in the other binds; after it a file name is looked up in
    // 元ﾌｧｲﾙ名 instead of ﾌｧｲﾙ名. The result 2 means the catalog was just created.
    ASSERT_EQ(trash.GetMode((m_dir + "/T").c_str(), 0, &mode, 1, 1, 0), 2);
    EXPECT_EQ(trash.SetFindFilename("a"), "(元ﾌｧｲﾙ名 Like \"a\")");
}

TEST_F(CatalogTest, FindCatalogDatesNarrowingAndSimilarity)
{
    CZuvCatalog cat;
    openCatalog(cat, m_folder);
    CZuvCatalog res;
    ASSERT_EQ(cat.CreateResultDB(m_dir.c_str()), 0);  // made by one object...
    res.SetResDir(cat.ResultPath().c_str());          // ...opened by another, as the engine does
    // The second argument of OpenDatabase picks the database: 0 the folder's catalog, 1 the
    // keyword list, 2 the result database.
    ASSERT_EQ(res.OpenDatabase(nullptr, 2, 0, 1), 0);
    // Starts at a value no search here can give, so the 0 checked below must have been written by
    // the call.
    unsigned long hits = 99;
    EXPECT_EQ(cat.FindCatalog(m_folder.c_str(), nullptr, nullptr, 0, &hits, &res), 0) << "every row of an empty table";
    EXPECT_EQ(hits, 0u);
    const std::string frag = cat.SetFindFilename("*.tif");
    // The condition holds a pointer to the fragment, so frag has to outlive each search that uses
    // cond, including the narrowing further down. The two zeros leave the dates open.
    ZUV_FILEATR cond{&frag, 0, 0};
    // A condition without hits gives 20481, whereas the search without a condition above gives 0
    // on the same empty table.
    EXPECT_EQ(cat.FindCatalog(m_folder.c_str(), &cond, nullptr, 0, &hits, &res), 20481);

    // The creation times are equal and the modified times differ, so the date search below can
    // tell the files apart by the modified time alone.
    writeFile(cat, m_folder + "/march.tif", 1, kT0, localTime(2001, 3, 31, 23));
    writeFile(cat, m_folder + "/april.tif", 1, kT0, localTime(2001, 4, 1, 0));
    writeFile(cat, m_folder + "/a\"q.jpg", 1, kT0, localTime(2001, 3, 15));
    ASSERT_EQ(cat.GetMode(nullptr, 1, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(cat.OpenDatabase(nullptr, 1, 0, 1), 0);
    CZuvKeyword kw;
    kw.Init();
    kw.SetKeyword("資料", "見積");
    ZUV_GDATA april = gdata(m_folder + "/april.tif", 1);
    ASSERT_EQ(cat.SetKeyCatalog(&april, &kw, 1, 0), 0);

    std::string empty;
    // A pointer to empty text is not the same as no text: the next condition passes null with
    // dates and succeeds.
    ZUV_FILEATR nothing{&empty, 0, 0};
    EXPECT_EQ(cat.FindCatalog(m_folder.c_str(), &nothing, nullptr, 0, &hits, &res), 3) << "a query ending in WHERE";
    // Both bounds are noon values, since the hour is left to its default. april.tif, at 0h on 1
    // April, lies before the end bound and still does not count, so the end bound stands for its
    // whole day, which is excluded. The two hits are march.tif and the file with the quote.
    ZUV_FILEATR march{nullptr, localTime(2001, 3, 1), localTime(2001, 4, 1)};
    ASSERT_EQ(cat.FindCatalog(m_folder.c_str(), &march, nullptr, 0, &hits, &res), 0);
    EXPECT_EQ(hits, 2u) << "31 March is in, 1 April is not";
    const std::string quoted = cat.SetFindFilename("a\"q.jpg");
    ZUV_FILEATR byQuote{&quoted, 0, 0};
    ASSERT_EQ(cat.FindCatalog(m_folder.c_str(), &byQuote, nullptr, 0, &hits, &res), 0);
    EXPECT_EQ(hits, 1u) << "a name with a quote is found, and only it";
    const std::string attempt = cat.SetFindFilename("x\" OR \"1\"=\"1");
    ZUV_FILEATR injection{&attempt, 0, 0};
    // The code 20481 shows that the query ran and matched nothing; had the quotes ended the
    // literal, the comparison of 1 with 1 would have let the three files through.
    EXPECT_EQ(cat.FindCatalog(m_folder.c_str(), &injection, nullptr, 0, &hits, &res), 20481);
    // This fragment is written by hand rather than by SetFindFilename, to hand FindCatalog text it
    // cannot run.
    const std::string unbalanced = "ﾌｧｲﾙ名 Like \"x";
    ZUV_FILEATR broken{&unbalanced, 0, 0};
    EXPECT_EQ(cat.FindCatalog(m_folder.c_str(), &broken, nullptr, 0, &hits, &res), 3) << "an unbalanced literal is refused";

    // Narrowing: rows of the condition that fail it stay with mark 0 and are never read back.
    ASSERT_EQ(res.OpenDatabase(nullptr, 2, 0, 1), 0);  // reopen: start from the file as it is
    // Empties the rows left by the searches above, so the listing below shows just what one
    // narrowed search stores.
    sql(res.ResultPath(), "DELETE FROM 結果");
    const std::string keyword = cat.SetFindKeyword("見積");
    // The file condition selects april.tif and march.tif, and the keyword then keeps april.tif,
    // the one file given 見積.
    ASSERT_EQ(cat.FindCatalog(m_folder.c_str(), &cond, &keyword, 0, &hits, &res), 0);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(sql(res.ResultPath(), "SELECT ﾌｧｲﾙ, ﾌﾗｸﾞ FROM 結果 ORDER BY ﾌｧｲﾙ"), "april.tif|1\nmarch.tif|0");
    // Zeroed first, so an untouched second entry can be recognised by its empty path.
    ZUV_RESFILE found[2] {};
    ASSERT_EQ(res.GetFindResultPath(m_folder.c_str(), found, 2), 0);
    EXPECT_EQ(std::string(found[0].path), m_folder + "/april.tif");
    EXPECT_EQ(found[1].path[0], 0) << "nothing written past the hits";

    // Similar images: 0.95, 0.9, 0.7, 0.85 read from 0.8 up give three entries, best first.
    sql(res.ResultPath(), "DELETE FROM 結果");
    const double sims[] = {0.95, 0.9, 0.7, 0.85};
    for (int i = 0; i < 4; ++i)
        sql(res.ResultPath(), "INSERT INTO 結果 (ﾌｫﾙﾀﾞ, ﾌｧｲﾙ, 総頁数, 頁番号, 類似度, ﾌﾗｸﾞ) VALUES ('" + m_folder + "', 'f" + std::to_string(i) +
                                  ".tif', 1, 1, 0, 1)");
    // The rows went in with similarity 0 and flag 1. Each value is now stored by path and page;
    // when no row matches, the call gives 20481, as for none.tif below.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(res.SetResemblePercent((m_folder + "/f" + std::to_string(i) + ".tif").c_str(), 1, sims[i]), 0);
    EXPECT_EQ(res.SetResemblePercent((m_folder + "/none.tif").c_str(), 1, 0.5), 20481);
    ZUV_RESFILE best[4] {};
    unsigned long filled = 0;
    // There is room for four entries, but the lower limit 0.8 leaves out f2 with 0.7, so filled is
    // 3 and the fourth entry is not counted.
    ASSERT_EQ(res.GetResembleResultPath(best, 4, 0.8, &filled, nullptr, 1), 0);
    ASSERT_EQ(filled, 3u);
    EXPECT_EQ(fs::path(best[0].path).filename(), "f0.tif");
    EXPECT_EQ(fs::path(best[1].path).filename(), "f1.tif");
    EXPECT_EQ(fs::path(best[2].path).filename(), "f3.tif");
}

TEST_F(CatalogTest, KeywordsInTheirThreePlaces)
{
    CZuvCatalog cat;
    openCatalog(cat, m_folder);
    ASSERT_EQ(cat.GetMode(nullptr, 1, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(cat.OpenDatabase(nullptr, 1, 0, 1), 0);
    const std::string a = m_folder + "/a.tif", b = m_folder + "/b.tif";
    writeFile(cat, a, 1, kT0, kT0);
    writeFile(cat, b, 1, kT0, kT0);
    const std::string list = zuv_GetKeywordListPath();
    // SQL quote() prints an unset field as NULL and text within quotes, so an untouched key field
    // and one holding a single blank look different in the comparisons.
    auto keys = [&](const std::string& name) {
        return sql(catalogFile(), "SELECT quote(キー0), quote(キー1) FROM 検索 WHERE ﾌｧｲﾙ名 = '" + name + "'");
    };
    ZUV_GDATA ga = gdata(a, 1), gb = gdata(b, 1);
    CZuvKeyword two;
    two.Init();
    ASSERT_EQ(two.SetKeyword("資料", "見積"), 1);
    ASSERT_EQ(two.SetKeyword("請求", "請求"), 1);
    ASSERT_EQ(cat.SetKeyCatalog(&ga, &two, 2, 0), 0);
    ASSERT_EQ(cat.SetKeyCatalog(&gb, &two, 2, 0), 0);
    EXPECT_EQ(keys("a.tif"), "' 見積 請求 '|NULL");
    EXPECT_EQ(sql(list, "SELECT count(*) FROM 一覧"), "2") << "each pair once";
    // The count 1 writes just the first pair of the list again. The ｷｰﾜｰﾄﾞ table still has two
    // rows for the page, but the key field grows by one word.
    ASSERT_EQ(cat.SetKeyCatalog(&ga, &two, 1, 0), 0);
    EXPECT_EQ(sql(catalogFile(), "SELECT count(*) FROM ｷｰﾜｰﾄﾞ k JOIN 検索 s ON s.ID = k.画像ID WHERE s.ﾌｧｲﾙ名 = 'a.tif'"), "2");
    EXPECT_EQ(keys("a.tif"), "' 見積 請求 見積 '|NULL") << "the key field is appended to again";

    // Packing: 250 characters in キー0 send a keyword of 10 to キー1; both full: ｷｰﾜｰﾄﾞ only.
    const std::string full = " " + std::string(248, 'x') + " ";
    sql(catalogFile(), "UPDATE 検索 SET キー0 = '" + full + "', キー1 = NULL WHERE ﾌｧｲﾙ名 = 'b.tif'");
    CZuvKeyword ten;
    ten.Init();
    ten.SetKeyword("c", "abcdefghij");
    ASSERT_EQ(cat.SetKeyCatalog(&gb, &ten, 1, 0), 0);
    EXPECT_EQ(keys("b.tif"), "'" + full + "'|' abcdefghij '");
    sql(catalogFile(), "UPDATE 検索 SET キー1 = '" + full + "' WHERE ﾌｧｲﾙ名 = 'b.tif'");
    CZuvKeyword more;
    more.Init();
    more.SetKeyword("c", "klmnopqrst");
    ASSERT_EQ(cat.SetKeyCatalog(&gb, &more, 1, 0), 0);
    EXPECT_EQ(keys("b.tif"), "'" + full + "'|'" + full + "'");
    EXPECT_EQ(sql(catalogFile(), "SELECT count(*) FROM ｷｰﾜｰﾄﾞ WHERE ｷｰﾜｰﾄﾞ = 'klmnopqrst'"), "1");

    // Reading back: 35 rows give 30 pairs; a page without keywords gives 8193.
    sql(catalogFile(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 35) "
                       "INSERT INTO ｷｰﾜｰﾄﾞ SELECT (SELECT 画像ID FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'b.tif'), 'n', 'k' || i FROM n");
    CZuvKeyword got;
    got.Init();
    uint32_t count = 0;
    // The page holds 39 rows by now, four from the steps above and 35 just inserted; reading stops
    // when the list is full at 30.
    ASSERT_EQ(cat.GetKeyCatalog(&gb, &got, &count, 0), 0);
    EXPECT_EQ(count, 30u);
    EXPECT_EQ(got.SetKeyword("x", "y"), 0) << "a full list";
    char c[kZuvCategoryBytes], k[kZuvKeywordBytes];
    // Valid positions run from 0 to 29, so 30 is the first one past the end.
    EXPECT_EQ(got.GetKeyword(30, c, k), 0);
    ASSERT_EQ(got.GetKeyword(0, c, k), 1);
    EXPECT_STREQ(k, "見積") << "in the order the rows were stored";
    writeFile(cat, m_folder + "/bare.tif", 1, kT0, kT0);
    ZUV_GDATA bare = gdata(m_folder + "/bare.tif", 1);
    CZuvKeyword none;
    none.Init();
    // A marker value: when the page has no keywords, the count must be left as the caller set it.
    count = 1234;
    EXPECT_EQ(cat.GetKeyCatalog(&bare, &none, &count, 0), 8193);
    EXPECT_EQ(count, 1234u);

    // Vocabulary: categories once each, in order; deleting a missing pair is no error.
    ASSERT_EQ(cat.GetCategoryNum(), 3);
    ZUV_CATEGORY_LIST cats[3] {};
    ASSERT_EQ(cat.GetCategoryStr(cats, 3), 1);
    EXPECT_STREQ(cats[0].category, "c");
    EXPECT_EQ(cat.GetKeywordNum("資料"), 1);
    EXPECT_EQ(cat.DeleteLstKey("無い", "無い"), 0);
    ASSERT_EQ(cat.DeleteLstKey("資料", "見積"), 0);
    EXPECT_EQ(cat.GetKeywordNum("資料"), 0);

    // Deleting a page's keywords blanks its key fields and keeps the vocabulary.
    ASSERT_EQ(cat.DelKeyCatalog(&ga), 0);
    // The fields are set to a single blank, not to NULL, so a condition on them compares text.
    EXPECT_EQ(keys("a.tif"), "' '|' '");
    EXPECT_EQ(cat.GetKeywordNumFromFile(ga), 0u);
    EXPECT_EQ(sql(list, "SELECT count(*) FROM 一覧 WHERE 分類 = '請求'"), "1");

    // Texts with quotes, asterisks and brackets are values, never query text.
    CZuvKeyword odd;
    odd.Init();
    ASSERT_EQ(odd.SetKeyword("a\"b'", "x*[y]\"z"), 1);
    ASSERT_EQ(cat.SetKeyCatalog(&ga, &odd, 1, 0), 0);
    CZuvKeyword back;
    back.Init();
    ASSERT_EQ(cat.GetKeyCatalog(&ga, &back, &count, 0), 0);
    ASSERT_EQ(back.GetKeyword(0, c, k), 1);
    EXPECT_STREQ(c, "a\"b'");
    EXPECT_STREQ(k, "x*[y]\"z");
    // The limits count bytes, not characters, and a text that is too long is refused whole with 0
    // rather than cut.
    EXPECT_EQ(odd.SetKeyword("c", std::string(41, 'k').c_str()), 0) << "41 bytes is over the limit";
    EXPECT_EQ(odd.SetKeyword(std::string(21, 'c').c_str(), "k"), 0);
}

// An old catalog made by a script: rows met out of identity order (5, 1, 3), keyword rows on
// old 5 and old 1. Re-keying in place in query order would move old 1's rows twice.
TEST_F(CatalogTest, OldLayoutConversion)
{
    const std::string f = catalogFile();
    const std::string script = R"(
PRAGMA application_id = 1263944770; PRAGMA user_version = 2098193;
CREATE TABLE "画像" ("画像ID" INTEGER, "ﾊﾟｽ名" VARCHAR(255), "ﾌｧｲﾙ名" VARCHAR(255), "作成時刻" DATETIME, "更新時刻" DATETIME,
  "総頁数" INTEGER, "頁" INTEGER, "表示頁" INTEGER, "用紙ｻｲｽﾞ" TINYINT, "色数" INTEGER, "元ﾊﾟｽ名" VARCHAR(255), "元ﾌｧｲﾙ名" VARCHAR(255));
CREATE TABLE "ｷｰﾜｰﾄﾞ" ("画像ID" INTEGER, "分類" VARCHAR(255), "ｷｰﾜｰﾄﾞ" VARCHAR(255));
CREATE TABLE "検索" ("ID" INTEGER, "ﾊﾟｽ名" VARCHAR(255), "ﾌｧｲﾙ名" VARCHAR(255), "元ﾊﾟｽ名" VARCHAR(255), "元ﾌｧｲﾙ名" VARCHAR(255),
  "総頁数" INTEGER, "頁番号" INTEGER, "作成日" DATETIME, "更新日" DATETIME, "キー0" VARCHAR(255), "キー1" VARCHAR(255),
  "キー2" VARCHAR(255), "キー3" VARCHAR(255), "キー4" VARCHAR(255));
CREATE TABLE "ﾊﾞｰｼﾞｮﾝ" ("バージョン情報" INTEGER);
INSERT INTO "ﾊﾞｰｼﾞｮﾝ" VALUES (1118208);
INSERT INTO "画像" VALUES (5, 'D', 'five.tif', 100, 200, 1, 1, 1, 2, 1, NULL, NULL);
INSERT INTO "画像" VALUES (1, 'D', 'one.tif', 100, 200, 1, 1, 1, 2, 1, NULL, NULL);
INSERT INTO "画像" VALUES (3, 'D', 'three.tif', 100, 200, 1, 1, 1, 2, 8, 'S', 'old.tif');
INSERT INTO "ｷｰﾜｰﾄﾞ" VALUES (5, 'c', 'of five'), (5, 'c', 'also five'), (1, 'c', 'of one');
INSERT INTO "検索" ("ID", "ﾊﾟｽ名", "ﾌｧｲﾙ名") VALUES (5, 'D', 'five.tif'), (1, 'D', 'one.tif'), (3, 'D', 'three.tif');
)";
    // The unnamed stream closes at the end of the statement, so the script is complete on disk
    // before sqlite3 reads it.
    std::ofstream(m_dir + "/old.sql") << script;
    std::string out;
    ASSERT_EQ(kv::testing::runProgram({"sqlite3", f, ".read " + m_dir + "/old.sql"}, &out, true), 0) << out;
    {
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        long version = 0;
        int mode = 0;
        // The version row of the script, 1118208, makes CheckInit answer 7, the code for a layout
        // that has to be converted first.
        ASSERT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), 7);
        ASSERT_EQ(cat.ShiftFromV11L10ToV30L10(), 0);
        EXPECT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), 4100) << "now V30L10 (rows of folder D)";
    }
    // New numbers follow the order of the old ones: 1 stays 1, 3 becomes 2 and 5 becomes 3. The
    // keyword and search rows must move with them, which the two joins below check by file name.
    EXPECT_EQ(sql(f, "SELECT 画像ID, ﾌｧｲﾙ名, 色数, quote(元ﾌｧｲﾙ名), ｻﾑﾈｲﾙ情報有無, 存在ﾁｪｯｸ, quote(Ostrel特徴情報) FROM 画像V30L10 ORDER BY 画像ID"),
              "1|one.tif|1|NULL|0|0|NULL\n2|three.tif|8|'old.tif'|0|0|NULL\n3|five.tif|1|NULL|0|0|NULL");
    EXPECT_EQ(sql(f, "SELECT i.ﾌｧｲﾙ名, k.ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i ON i.画像ID = k.画像ID ORDER BY k.ｷｰﾜｰﾄﾞ"),
              "five.tif|also five\nfive.tif|of five\none.tif|of one");
    EXPECT_EQ(sql(f, "SELECT count(*) FROM 検索 s JOIN 画像V30L10 i ON i.画像ID = s.ID AND i.ﾌｧｲﾙ名 = s.ﾌｧｲﾙ名"), "3");
    EXPECT_EQ(sql(f, "SELECT * FROM ﾊﾞｰｼﾞｮﾝ"), "3149824");
    EXPECT_EQ(sql(f, "SELECT count(*) FROM sqlite_master WHERE name = '画像'"), "0");
    kv::dao::Workspace ws;
    auto* db = ws.OpenDatabase(f, true, true);
    ASSERT_TRUE(db);
    // After the conversion this index has seven fields, against the six that the schema test in
    // catalog_test.cpp lists for a new catalog.
    EXPECT_EQ(db->TableDefs("画像V30L10")->Indexes("画像属性情報検索ｲﾝﾃﾞｯｸｽ")->Fields.size(), 7u);
    db->Close();

    // An empty old table is converted too, so the folder is not asked again and again.
    fs::remove(f);
    // Cuts the script just before the first image row. The version row comes earlier in the text
    // and stays, so the tables are empty but still marked as old.
    std::string emptyScript = script.substr(0, script.find("INSERT INTO \"画像\""));
    std::ofstream(m_dir + "/empty.sql") << emptyScript;
    ASSERT_EQ(kv::testing::runProgram({"sqlite3", f, ".read " + m_dir + "/empty.sql"}, &out, true), 0) << out;
    CZuvCatalog cat;
    openCatalog(cat, m_folder);
    EXPECT_EQ(cat.ShiftFromV11L10ToV30L10(), 0);
    long version = 0;
    int mode = 0;
    EXPECT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), 4097);
    EXPECT_EQ(cat.DeleteConditionTable(), 0) << "no keyword list open, no table";
}

TEST_F(CatalogTest, DamagedCatalogsGiveCodesNotCrashes)
{
    {
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        // Forty files spread the rows over enough of the file for the damage to reach some of
        // them; the object closes at the end of the block, before the copy is taken.
        for (int i = 0; i < 40; ++i) writeFile(cat, m_folder + "/f" + std::to_string(i) + ".tif", 1, kT0, kT0);
    }
    const std::string pristine = m_dir + "/pristine.cdb";
    fs::copy_file(catalogFile(), pristine);
    const auto size = fs::file_size(pristine);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
    } const cases[] = {
        {"truncated to half", [&](const std::string& p) { fs::resize_file(p, size / 2); }},
        {"header overwritten", [&](const std::string& p) {
             // Opening for both reading and writing keeps the contents; output alone would
             // truncate the file.
             std::fstream s(p, std::ios::in | std::ios::out | std::ios::binary);
             s.seekp(0);
             s << std::string(100, '\x5A');
         }},
        {"pages overwritten", [&](const std::string& p) {
             std::fstream s(p, std::ios::in | std::ios::out | std::ios::binary);
             // Starting at 4096 leaves the database header whole, so the file can still look
             // openable; the damage then recurs every 8192 bytes.
             for (std::streamoff at = 4096; at < static_cast<std::streamoff>(size); at += 8192) {
                 s.seekp(at);
                 s << std::string(512, '\xA5');
             }
         }},
    };
    for (const Case& c : cases) {
        fs::copy_file(pristine, catalogFile(), fs::copy_options::overwrite_existing);
        c.damage(catalogFile());
        CZuvCatalog cat;
        int mode = 0;
        // Binding gives 0 for a file that is there, whatever its contents; the damage may show
        // when it is opened or later.
        ASSERT_EQ(cat.GetMode(m_folder.c_str(), 0, &mode, 0, 1, 0), 0) << c.name;
        const short open = cat.OpenDatabase(m_folder.c_str(), 0, 0, 1);
        if (open != 0) {
            EXPECT_EQ(open, 3) << c.name;
            continue;
        }
        long version = 0;
        short r = cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version);
        if (r == 0 || r == 4097) {
            r = cat.CheckClear(0);
            // The codes 4098 and 4101 are ordinary answers about one file, so the cycle goes on
            // after them; another code ends it, and CheckEnd is then skipped.
            for (int i = 0; i < 40 && (r == 0 || r == 4098 || r == 4101); ++i) {
                ZUV_DATAINF rec = record(m_folder + "/f" + std::to_string(i) + ".tif", 1, 1, kT0, kT0);
                r = cat.CheckCatalog(&rec, 1);
            }
            if (r == 0 || r == 4098 || r == 4101) r = cat.CheckEnd();
        }
        // Success is accepted too, since the overwritten bytes may lie where the cycle does not
        // read.
        EXPECT_TRUE(r == 3 || r == 4 || r == 5 || r == 0) << c.name << ": " << r;
    }
}

} // namespace

namespace {
using namespace kvcattest;

TEST_F(CatalogTest, LzwTiffsTrashFolderAndTheCatalogsOwnFiles)
{
    const std::string lzw = m_folder + "/lzw.tif", plain = m_folder + "/plain.tif";
    std::string out;
    // The two images differ in their compression alone, so IsExistLZW cannot tell them apart by
    // anything else.
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "8x8", "xc:white", "-compress", "LZW", lzw}, &out, true), 0) << out;
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "8x8", "xc:white", "-compress", "None", plain}, &out, true), 0) << out;
    CZuvCatalog cat;
    openCatalog(cat, m_folder);
    EXPECT_EQ(cat.IsExistLZW(lzw.c_str(), nullptr), 1);
    EXPECT_EQ(cat.IsExistLZW(plain.c_str(), nullptr), 0);
    EXPECT_EQ(cat.IsExistLZW((m_folder + "/missing.tif").c_str(), nullptr), 0);
    writeFile(cat, lzw, 1, kT0, kT0);
    writeFile(cat, plain, 1, kT0, kT0);
    for (const auto& [path, copied] : {std::pair{lzw, false}, {plain, true}}) {
        // The buffer starts filled with 0x77. For the LZW file the call still gives 0 but leaves
        // the buffer alone, so a caller cannot take 0 as proof that features were copied.
        ZUV_GDATA g = gdata(path, 1);
        ISFTR f = feature(0x77);
        EXPECT_EQ(cat.GetAtrCatalog2(&g, &f, nullptr), 0) << path;
        EXPECT_EQ(f.bytes[0], copied ? 1 : 0x77) << path;
    }

    // The trash folder: the per-user "Trash" value, else the data folder's "Trash".
    EXPECT_EQ(zuv_GetTrashFolder(), (kv::paths::dataDir() / "Trash").string());
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, "Software\\Ostrel\\Kelvara Vessa\\V4.0L10", "Trash", m_dir + "/bin/"));
    // The trailing slash of the stored value is dropped. The default is checked before the value
    // is written, because the value takes precedence from then on.
    EXPECT_EQ(zuv_GetTrashFolder(), m_dir + "/bin");

    struct Case {
        const char* name;
        bool own;
    } const names[] = {{"~IMCatDB.cdb", true}, {"~IMCatDB.cdb-journal", true}, {"~IMTstDB.cdb", true}, {"~IMTrsDB.cdb", true},
                       {"~IMReDB12.cdb", true}, {"~IMCatDB.cdb.tif", false}, {"a.tif", false}, {"~IMReDB.tif", false}};
    // The name alone decides: ~IMReDB12.cdb is not created in this test and still counts, while a
    // further ending after .cdb, as in ~IMCatDB.cdb.tif, makes it an ordinary file.
    for (const Case& c : names) EXPECT_EQ(zuv_IsCatalogFile((m_folder + "/" + c.name).c_str()), c.own) << c.name;
}

} // namespace
