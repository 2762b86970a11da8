// The export files: bytes against the layouts (golden texts in UTF-8, compared after code page
// 932 conversion), iconv and Python's csv reader as oracles, the three sources on fixture card
// databases, the Palm file and the host work file.
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/output/cardexport.h"
#include "card/output/outlistmodel.h"
#include "platform/text/text.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR LF and the code page 932 bytes exactly as written. A file that cannot be
// opened reads as an empty string, so it shows up as a mismatch in the caller's comparison.
std::string readBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// value() throws when the text has no code page 932 form, so a golden text that cannot be
// converted fails its test instead of comparing as something shorter.
std::string cp932(const std::string& utf8) { return kv::text::toCp932(utf8).value(); }

// Makes the given field numbers the output items, in this order, which is also the column order of
// the written rows. A failed ASSERT in here leaves only this helper; the calling test goes on.
void setList(std::initializer_list<int> fields)
{
    ASSERT_TRUE(koumokuListFromIds({}, KpcardIni.LstList));
    // Count starts again from zero and is raised once per field, so it ends at the number of
    // fields given, whatever the call above left in it.
    KpcardIni.LstList.Count = 0;
    for (int f : fields)
        KpcardIni.LstList.Item[std::size_t(KpcardIni.LstList.Count++)] = int16_t(f);
}

// As the expected texts show, text 0 quotes every value and 1 quotes only values that would break
// the row; title 0 writes the titles and 1 drops them. The jad layout keeps its header records
// with either title value, and the Palm layout quotes with text 1 too. addressKind picks company
// (0) or personal (1) titles.
void setShape(int16_t model, int16_t text, int16_t title, int16_t addressKind = 0)
{
    CardApp.MODEL = model;
    CardApp.TEXT = text;
    CardApp.TITLE = title;
    CardApp.AddressKind = addressKind;
}

// Cards for the database sources: 3 sorts before 1 by reading; 2 has no address.
const char* const kCards =
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, 会社, 役職, TEL, FAX, [E-MAIL], 住所, 〒, ﾒﾓ, 登録日, 更新日,"
    " 登録日2, 更新日2, 確認) VALUES"
    " (1, 1, '山田 太郎', 'ﾔﾏﾀﾞ ﾀﾛｳ', ' 会社A ', '部長', '03-1111', '03-2222', 'a@example.jp', '千葉県市川市八幡1-1',"
    "  '272-0021', 'line1' || char(13,10) || 'line2', '2001.02.03', '2002.03.04', '2001.02.03 04:05:06', '2002.03.04 10:11:12', -1),"
    " (2, 1, '鈴木', 'ｽｽﾞｷ', '会社,B', NULL, NULL, NULL, NULL, NULL, NULL, NULL, '2003.01.01', NULL, NULL, NULL, 0),"
    " (3, 1, '青木　花子', 'ｱｵｷ ﾊﾅｺ', 'C社', NULL, NULL, NULL, NULL, '住所不明', NULL, NULL, NULL, NULL, NULL, NULL, 0);";

// Fixture for the writers, which take their settings from program-wide state: the item list, the
// shape in CardApp, the output list and the field panel. A test sets these first and then calls
// write(), so the order within a test matters.
class ExportFileTest : public OpenDbTest {
protected:
    // The main window's card alone needs no database: the field table and the panel.
    void openWithout()
    {
        KoumokuTableInit(CardKoumokuTable());
        m_savedPanel = KpDB_SetFieldPanel(&m_panel);
    }
    void SetUp() override
    {
        // The base is set up first and torn down last, so the copies below are taken and put back
        // while its state still stands.
        OpenDbTest::SetUp();
        m_savedList = KpcardIni.LstList;
        m_savedApp = CardApp;
        // Product name and version appear in the JADR record of the jad layout as "名刺ソフト 1.0"; the
        // expected texts depend on these two values.
        ProductName = "名刺ソフト";
        ProductVersion = "1.0";
        // The output list is one object for the whole program, so rows left by one test would
        // reach the next. It is emptied here and again in TearDown.
        OutputListModel() = {};
    }
    void TearDown() override
    {
        KpcardIni.LstList = m_savedList;
        CardApp = m_savedApp;
        OutputListModel() = {};
        OpenDbTest::TearDown();
    }
    // The file written from the source, as UTF-8 (the bytes must convert).
    std::string write(int16_t source, const std::string& name = "out.csv")
    {
        const std::string file = path(name);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failure the helper still returns what it could read, or an
        // empty string when the bytes do not convert.
        EXPECT_EQ(MakeExportFile(file, source), 0);
        auto text = kv::text::fromCp932(readBytes(file));
        EXPECT_TRUE(text.has_value());
        return text.value_or("");
    }
    KoumokuList m_savedList;
    CardAppSettings m_savedApp;
};

// One panel is written through every layout; only the item list and the shape change from case to
// case. Each pass writes the same file name, so each pass also has to replace the previous file
// completely.
TEST_F(ExportFileTest, LayoutsOfTheMainWindowCard)
{
    openWithout();
    struct Case {
        const char* name;
        int16_t model, text, title, addressKind;
        std::initializer_list<int> fields;
        const char* expected;
    };
    // Field panel: 名前 "山田 太郎", 読み "ﾔﾏﾀﾞ　ﾀﾛｳ", 会社 "A,\"B\"", 〒 "100", 〒2 "200", 住所
    // "東京都千代田区丸の内1-1", 住所2 empty, TEL "03", メモ over three kinds of line break, 確認 set.
    const Case cases[] = {
        {"csv quoted", 0, 0, 0, 0, {0, 2, 9},
         "\"名前\",\"会社\",\"TEL\"\r\n\"山田 太郎\",\"A,\"\"B\"\"\",\"03\"\r\n"},
        {"csv unquoted quotes only what would break the row", 0, 1, 0, 0, {0, 2, 9, 21},
         "名前,会社,TEL,確認\r\n山田 太郎,\"A,\"\"B\"\"\",03,○\r\n"},
        {"tab text, breaks of every form removed, no title", 1, 1, 1, 0, {17, 2},
         "abcd\t\"A,\"\"B\"\"\"\r\n"},
        {"outlook csv splits names and addresses, drops kind 0", 16, 0, 0, 0, {0, 1, 7, 8, 20, 21},
         "\"姓\",\"名\",\"姓ﾌﾘｶﾞﾅ\",\"名前ﾌﾘｶﾞﾅ\",\"都道府県 (会社)\",\"市町村 (会社)\",\"番地 (会社)\","
         "\"都道府県 (その他)\",\"市町村 (その他)\",\"番地 (その他)\"\r\n"
         "\"山田\",\"太郎\",\"ﾔﾏﾀﾞ\",\"ﾀﾛｳ\",\"東京都\",\"千代田区\",\"丸の内1-1\",\"\",\"\",\"\"\r\n"},
        {"outlook tab", 17, 1, 0, 0, {0, 5},
         "姓\t名\t郵便番号 (会社)\r\n山田\t太郎\t100\r\n"},
        {"outlook with only kind-0 fields writes empty lines", 16, 0, 0, 0, {20, 21}, "\r\n\r\n"},
        {"jad, no title wanted, unquoted values", 32, 1, 1, 0, {0, 5, 6, 15, 21, 22, 28},
         "\"T\",\"氏名\",\"〒(会社)\",\"〒\",\"MAIL\",\"確認\",\"日付1\",\"ﾁｪｯｸ1\"\r\n"
         "\"I\",\"NAME\",\"OZIP\",\"PZIP\",\"MALI\",\"EX03\",\"EX04\",\"EX10\"\r\n"
         "\"JADR\",\"1.0\",\"株式会社Ｏｓｔｒｅｌ\",\"名刺ソフト 1.0\"\r\n"
         "\"D\",山田 太郎,100,200,,○,,－\r\n"},
        {"jad personal", 32, 0, 0, 1, {5, 6, 7},
         "\"T\",\"〒\",\"〒(会社)\",\"住所\"\r\n\"I\",\"PZIP\",\"OZIP\",\"PADR\"\r\n"
         "\"JADR\",\"1.0\",\"株式会社Ｏｓｔｒｅｌ\",\"名刺ソフト 1.0\"\r\n\"D\",\"100\",\"200\",\"東京都千代田区丸の内1-1\"\r\n"},
        {"64 titles always quoted", 64, 1, 0, 1, {6, 15, 20}, "\"〒２\",\"e-mail\",\"更新日\"\r\n200,,\r\n"},
        {"128 company", 128, 0, 0, 0, {3, 5}, "\"部署名1\",\"会社 〒\"\r\n\"\",\"100\"\r\n"},
        {"256 personal", 256, 0, 0, 1, {5, 15}, "\"〒\",\"電子ﾒｰﾙ\"\r\n\"100\",\"\"\r\n"},
        {"512 company", 512, 0, 0, 0, {8, 1}, "\"勤務先会社2\",\"ふりがな\"\r\n\"\",\"ﾔﾏﾀﾞ　ﾀﾛｳ\"\r\n"},
        {"1024 splits and drops kind 0", 1024, 1, 0, 0, {0, 7, 21},
         "\"姓\",\"名\",\"都道府県(勤務先)\",\"市区郡(勤務先)\",\"番地(勤務先)\"\r\n山田,太郎,東京都,千代田区,丸の内1-1\r\n"},
    };
    m_panel.text[0] = "山田 太郎";
    m_panel.text[1] = "ﾔﾏﾀﾞ　ﾀﾛｳ";
    // Holds both a comma and quotes, so it must be quoted even with text 1: the cell becomes
    // "A,""B""" with the inner quotes doubled.
    m_panel.text[2] = "A,\"B\"";
    m_panel.text[5] = "100";
    m_panel.text[6] = "200";
    // The splitting layouts cut this into 東京都, 千代田区 and 丸の内1-1; the others write it as one cell.
    m_panel.text[7] = "東京都千代田区丸の内1-1";
    m_panel.text[9] = "03";
    // CR LF, a lone CR and a lone LF all have to vanish, leaving "abcd" in the tab text case.
    m_panel.text[17] = "a\r\nb\rc\nd";
    m_panel.checked[21] = true;
    for (const Case& c : cases) {
        setList(c.fields);
        setShape(c.model, c.text, c.title, c.addressKind);
        EXPECT_EQ(write(kExportSourceCard), c.expected) << c.name;
    }
}

TEST_F(ExportFileTest, NameSplitAndAddressSplitCells)
{
    openWithout();
    setList({0, 7});
    // Unquoted and without titles, so each file is a single row of five cells: two for the name,
    // three for the address.
    setShape(kModelOutlookCsv, 1, 1);
    struct Case {
        const char* name;
        const char* address;
        const char* expected;
    };
    const Case cases[] = {
        {"山田 太郎", "", "山田,太郎,,,\r\n"},
        {"山田　太郎", "", "山田,太郎,,,\r\n"},
        {"山田", "", "山田,,,,\r\n"},
        {" 山田  太郎 ", "", ",山田  太郎,,,\r\n"},
        {"山田　太郎 次郎", "", "山田　太郎,次郎,,,\r\n"},
        {"a", "住所不明", "a,,住所不明,,\r\n"},
        {"a", "神奈川県横浜市中区山下町1", "a,,神奈川県,横浜市中区,山下町1\r\n"},
    };
    for (const Case& c : cases) {
        m_panel.text[0] = c.name;
        m_panel.text[7] = c.address;
        EXPECT_EQ(write(kExportSourceCard), c.expected) << c.name << " " << c.address;
    }
}

// Compares raw bytes instead of going through write(), because converting back with the same text
// library could hide a mapping that is wrong in both directions. Item 21 is checked and gives 81
// 9B, item 24 is not and gives 81 7C.
TEST_F(ExportFileTest, CheckMarksAreTheWindowsCodePageBytes)
{
    openWithout();
    setList({21, 24});
    setShape(kModelCsv, 1, 1);
    m_panel.checked[21] = true;
    ASSERT_EQ(MakeWorkFile(path("marks.csv"), kExportSourceCard), 0);
    EXPECT_EQ(readBytes(path("marks.csv")), std::string("\x81\x9B,\x81\x7C\r\n"));
}

TEST_F(ExportFileTest, ReadersGetBackEveryCell)
{
    openWithout();
    setList({0, 2, 3, 17});
    // Each value carries one character that is special to a separated text file: comma, quote, tab
    // and line break. Only the line break is lost on the way, so the last cell reads back as
    // "twolines".
    const char* values[] = {"a,b", "say \"hi\"", "tab\there", "two\r\nlines"};
    for (int i = 0; i < 4; ++i)
        m_panel.text[KpcardIni.LstList.Item[std::size_t(i)]] = values[i];
    // iconv converts every file; Python's csv module with the format's separator reads the cells
    // (one run of each tool for all four files).
    const char* script =
        "import csv,sys\n"
        "for f,d in zip(sys.argv[1::2],sys.argv[2::2]):\n"
        "  rows=list(csv.reader(open(f,encoding='cp932',newline=''),delimiter=d))\n"
        "  print('|'.join('/'.join(r) for r in rows))\n";
    // iconv ends with an error on bytes that are not valid code page 932, so its exit status is
    // the check; its output is not compared.
    std::vector<std::string> iconv = {"iconv", "-f", "CP932", "-t", "UTF-8"};
    // The system's interpreter when there is one: a version manager's shim costs seconds a run.
    std::vector<std::string> python = {fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", "-c", script};
    std::string expected;
    for (int16_t model : {kModelCsv, kModelTab})
        for (int16_t text : {0, 1}) {
            setShape(model, text, 0);
            const std::string file = path("read" + std::to_string(model) + std::to_string(text) + ".csv");
            ASSERT_EQ(MakeWorkFile(file, kExportSourceCard), 0);
            iconv.push_back(file);
            python.push_back(file);
            // The script takes its arguments in pairs of file and separator, so this must directly
            // follow the file name.
            python.push_back(model == kModelTab ? "\t" : ",");
            // The same line for all four files: quoting and separator may change the bytes but not
            // the cells a reader gets. The script joins cells with "/" and rows with "|".
            expected += "名前/会社/部署/メモ|a,b/say \"hi\"/tab\there/twolines\n";
        }
    std::string out;
    EXPECT_EQ(kv::testing::runProgram(iconv, &out), 0);
    ASSERT_EQ(kv::testing::runProgram(python, &out), 0);
    EXPECT_EQ(out, expected);
}

TEST_F(ExportFileTest, DatabaseAndListSources)
{
    openWith(kCards);
    setList({0, 2, 21});
    setShape(kModelCsv, 1, 0);
    // Reading order puts ｱｵｷ before ｽｽﾞｷ before ﾔﾏﾀﾞ, so the cards come out as 3, 2, 1 and not by
    // id.
    CurDataFld.SortMode = 2;   // by reading
    EXPECT_EQ(write(kExportSourceAll), "名前,会社,確認\r\n青木　花子,C社,－\r\n鈴木,\"会社,B\",－\r\n山田 太郎, 会社A ,○\r\n");
    // The list: its cells as they stand, in its order, missing cells empty.
    OutputListModel().rows = {{{"x", "y", "○"}, "1", false, 1}, {{"z"}, "2", true, 2}};
    EXPECT_EQ(write(kExportSourceList), "名前,会社,確認\r\nx,y,○\r\nz,,\r\n");
    OutputListModel().rows.clear();
    EXPECT_EQ(write(kExportSourceList), "名前,会社,確認\r\n");
    // This class's TearDown does not restore the sort mode, so a test that changes it sets it back
    // itself.
    CurDataFld.SortMode = 0;
}

TEST_F(ExportFileTest, EmptyDatabaseWritesTitlesOnly)
{
    openWith("");
    setList({0});
    setShape(kModelJad, 0, 0);
    EXPECT_EQ(write(kExportSourceAll),
              "\"T\",\"氏名\"\r\n\"I\",\"NAME\"\r\n\"JADR\",\"1.0\",\"株式会社Ｏｓｔｒｅｌ\",\"名刺ソフト 1.0\"\r\n");
}

TEST_F(ExportFileTest, FailedWritesKeepTheOldFile)
{
    openWithout();
    setList({0});
    setShape(kModelCsv, 0, 0);
    const std::string file = path("old.csv");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // writer runs.
    std::ofstream(file) << "old content";
    // A card with a character without a code page 932 form is left out and named.
    m_panel.text[0] = "😀";
    // Leaving out a card is not a failure: the call returns 0 and the old content is replaced,
    // here by the title row alone. The card is reported only through ExportSkippedCards().
    EXPECT_EQ(MakeWorkFile(file, kExportSourceCard), 0);
    EXPECT_EQ(readBytes(file), cp932("\"名前\"\r\n"));
    // ASSERT, because the next line reads element 0.
    ASSERT_EQ(ExportSkippedCards().size(), 1u);
    EXPECT_EQ(ExportSkippedCards()[0].field, "名前");
    // A folder that cannot be written to.
    m_panel.text[0] = "ok";
    fs::create_directories(path("ro"));
    std::ofstream(path("ro/old.csv")) << "kept";
    // Without write permission on the folder no entry can be created or renamed in it, while
    // old.csv itself stays writable. The expected failure thus comes from the folder and not from
    // the old file.
    fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    // Permission bits do not stop root, so the check would fail for that user.
    if (::geteuid() != 0) {
        EXPECT_NE(MakeWorkFile(path("ro/old.csv"), kExportSourceCard), 0);
        EXPECT_EQ(readBytes(path("ro/old.csv")), "kept");
    }
    // Write permission comes back so that the folder's contents can be deleted again.
    fs::permissions(path("ro"), fs::perms::owner_all);
    // A successful write replaces a longer old file whole.
    EXPECT_EQ(MakeWorkFile(file, kExportSourceCard), 0);
    EXPECT_EQ(readBytes(file), cp932("\"名前\"\r\n\"ok\"\r\n"));
}

// Cards with characters code page 932 lacks ("Müller", an emoji) are left out of every writer,
// each named with its first such field; every other card is written.
TEST_F(ExportFileTest, CardsWithoutCodePageFormAreLeftOutAndNamed)
{
    // Card 4 fails in its name; card 5 has a convertible name but fails in its company, which
    // shows that the field reported is the failing one and not simply the first.
    openWith(std::string(kCards) +
             "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, 会社) VALUES"
             " (4, 1, 'Müller', 'ﾐｭﾗｰ', 'X'), (5, 1, '森', 'ﾓﾘ', 'Café 😀');");
    setList({0, 2});
    CurDataFld.SortMode = 2;
    // Joins the skipped cards of the last run as "card:field" with "|" between them. Each run has
    // to start a new list, or the second case below would report four cards.
    auto named = [] {
        std::string out;
        for (const ExportSkippedCard& c : ExportSkippedCards())
            out += (out.empty() ? "" : "|") + c.card + ":" + c.field;
        return out;
    };
    struct Case {
        int16_t model;
        std::string expected;
    } cases[] = {
        {kModelCsv, "青木　花子,C社\r\n鈴木,\"会社,B\"\r\n山田 太郎, 会社A \r\n"},
        {kModelOutlookTab, "青木\t花子\tC社\r\n鈴木\t\t会社,B\r\n山田\t太郎\t 会社A \r\n"},
    };
    for (const Case& k : cases) {
        setShape(k.model, 1, 1);
        EXPECT_EQ(write(kExportSourceAll), k.expected) << k.model;
        EXPECT_EQ(named(), "Müller (名刺ID 4):名前|森 (名刺ID 5):会社") << k.model;
    }
    // The output list: rows named by their card.
    setShape(kModelCsv, 1, 1);
    // These rows take their cells from the list, but the name in the report still carries the 名刺ID
    // from idText.
    OutputListModel().rows = {{{"Müller", "X"}, "4", false, 1}, {{"鈴木", "B"}, "2", false, 2}};
    EXPECT_EQ(write(kExportSourceList), "鈴木,B\r\n");
    EXPECT_EQ(named(), "Müller (名刺ID 4):名前");
    // Palm and host files.
    setShape(kModelPalm, 1, 1);
    EXPECT_EQ(MakeExportFile(path("palm.csv"), kExportSourceAll), 0);
    EXPECT_EQ(named(), "Müller (名刺ID 4):名前|森 (名刺ID 5):会社");
    // The result counts written lines with the title row: two rows, one left out, gives 1 + 1 = 2.
    EXPECT_EQ(MakeHostWorkFile(path("host.csv"), kExportSourceList), 2);
    EXPECT_EQ(named(), "Müller (名刺ID 4):名前");
    EXPECT_EQ(ExportSkippedText(ExportSkippedCards(), "lead"), "lead\nMüller (名刺ID 4): 名前");
    CurDataFld.SortMode = 0;
}

// The Palm layout has fixed columns, so no item list is set. Values come from the card table for
// all three sources, also for the list and the main window.
TEST_F(ExportFileTest, PalmFile)
{
    openWith(kCards);
    setShape(kModelPalm, 1, 0);
    CurDataFld.SortMode = 2;
    const std::string title =
        "\"よみ（姓）\",\"よみ（名）\",\"姓\",\"名\",\"役職\",\"Untitled1\",\"会社名\",\"会社\",\"Untitled2\",\"Fax\",\"Untitled3\","
        "\"E-Mail\",\"アドレス\",\"市町村\",\"都道府県\",\"郵便番号\",\"Untitled4\",\"Untitled5\",\"Untitled6\",\"Untitled7\","
        "\"Untitled8\",\"コメント\",\"Untitled9\"\r\n";
    // The address parts run from street to prefecture, the reverse of the other splitting layouts.
    // The company loses its outer spaces, and the memo keeps its line break, unlike in the csv and
    // tab texts.
    const std::string card1 =
        "\"ﾔﾏﾀﾞ\",\"ﾀﾛｳ\",\"山田\",\"太郎\",\"部長\",\"\",\"会社A\",\"03-1111\",\"\",\"03-2222\",\"\",\"a@example.jp\","
        "\"八幡1-1\",\"市川市\",\"千葉県\",\"272-0021\",\"\",\"\",\"\",\"\",\"\",\"line1\r\nline2\",\"\"\r\n";
    // An address that cannot be split goes whole into the street column.
    const std::string card3 =
        "\"ｱｵｷ\",\"ﾊﾅｺ\",\"青木\",\"花子\",\"\",\"\",\"C社\",\"\",\"\",\"\",\"\",\"\",\"住所不明\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n";
    const std::string card2 =
        "\"ｽｽﾞｷ\",\"\",\"鈴木\",\"\",\"\",\"\",\"会社,B\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n";
    EXPECT_EQ(write(kExportSourceAll), title + card3 + card2 + card1);
    // The list: values from the card table in the list's order; a card no longer stored is skipped.
    CardApp.TITLE = 1;
    // Only the ids count: the cell "ignored" is not written, 99 matches no card and the empty id
    // belongs to a row without one, which leaves cards 1 and 2.
    OutputListModel().rows = {{{"ignored"}, "1", false, 1}, {{}, "99", false, 2}, {{}, "", false, 3}, {{}, "2", false, 4}};
    EXPECT_EQ(write(kExportSourceList), card1 + card2);
    m_host.curCardId = 3;
    EXPECT_EQ(write(kExportSourceCard), card3);
    // With no current card there is no row, and as TITLE is still 1 the file is empty.
    m_host.curCardId = 0;
    EXPECT_EQ(write(kExportSourceCard), "");
    CurDataFld.SortMode = 0;
}

// The host file has its own form: titles always, no quoting, and the image path and 名刺ID added
// after the chosen items. Commas and quotes inside values become spaces, so "会社,B" is written as
// "会社 B".
TEST_F(ExportFileTest, HostWorkFile)
{
    openWith(kCards);
    setList({0, 2, 19, 20});
    setShape(kModelJad, 0, 1);   // the format plays no part
    writeImage("1.tif");
    ASSERT_EQ(sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = '1.tif' WHERE 名刺ID = 1"), "");
    const std::string file = path("host.csv");
    std::ofstream(file) << std::string(4000, 'x');   // an old, longer file is replaced
    // Shown dates: the stored text begins with it / differs from it / is shown empty.
    OutputListModel().rows = {{{"山田 太郎", "\"A\",B", "2001.02.03", "2002.03.05"}, " 1 ", false, 1},
                              {{"鈴木", "会社,B", "", ""}, "2", false, 2}};
    // Two rows and the title row make 3. A shown date that the stored text begins with is written
    // with its stored time; 2002.03.05 differs from the stored 2002.03.04 and gets 00:00:00; an
    // empty one stays empty. The id " 1 " loses its spaces.
    EXPECT_EQ(MakeHostWorkFile(file, kExportSourceList), 3);
    const std::string image = path("1.tif");
    EXPECT_EQ(kv::text::fromCp932(readBytes(file)).value(),
              "名前,会社,登録日,更新日,ｲﾒｰｼﾞ,名刺ID\r\n"
              "山田 太郎,A  B,2001.02.03 04:05:06,2002.03.05 00:00:00," + image + ",1\r\n"
              "鈴木,会社 B,,,,2\r\n");
    // The main window with no card shown: the row from the panel, no image and no id.
    m_panel.text[0] = " 佐藤 ";
    m_panel.text[2] = "X,Y";
    m_panel.text[20] = "";
    m_host.curCardId = 0;
    EXPECT_EQ(MakeHostWorkFile(file, kExportSourceCard), 2);
    EXPECT_EQ(kv::text::fromCp932(readBytes(file)).value(),
              "名前,会社,登録日,更新日,ｲﾒｰｼﾞ,名刺ID\r\n 佐藤 ,X Y,,,,\r\n");
    // With a current card the name and company still come from the panel, while image, id and the
    // times of both dates come from the stored card.
    m_host.curCardId = 1;
    m_panel.text[20] = "2002.03.04";
    EXPECT_EQ(MakeHostWorkFile(file, kExportSourceCard), 2);
    EXPECT_EQ(kv::text::fromCp932(readBytes(file)).value(),
              "名前,会社,登録日,更新日,ｲﾒｰｼﾞ,名刺ID\r\n 佐藤 ,X Y,2001.02.03 04:05:06,2002.03.04 10:11:12," + image + ",1\r\n");
}

} // namespace
