// The name and reading lists as the card program's commands ask for them: the record filled as
// the main window fills it, the pieces read back as it reads them.

#include "card/q7rmcudb/q7rmcudb.h"
#include "card/q7rmidnm/namedict.h"
#include "card/q7rmidnm/q7rmidnm.h"
#include "card/q7rmiyom/q7rmiyom.h"
#include "platform/dao/dao.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace candidates_test {

namespace fs = std::filesystem;
using namespace q7rmidnm;

namespace {

// Every byte not set here is 0, so KouhoCount, SelFrom and SelTo start at 0 and a value found
// there after a call came from the dictionary. caret is 1-based and counts characters of src,
// where a voiced half-width kana such as ﾀﾞ takes two places.
TblKouhoRec record(const std::string& src, const std::string& dst, int caret)
{
    TblKouhoRec rec;
    std::memset(&rec, 0, sizeof rec);
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(setFieldText(rec.SrcText, sizeof rec.SrcText, src));
    EXPECT_TRUE(setFieldText(rec.DstText, sizeof rec.DstText, dst));
    rec.Caret = uint8_t(caret);
    return rec;
}

// Gives each test its own small name list with a known order. The list and user dictionary paths
// are settings of the whole process, so they are set before and emptied after every test.
class NameLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test programs running side by side out of each other's folder.
        dir = fs::temp_directory_path() / ("namelists-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // The order matters: the expected lists below name 山田 before 山多 and 太郎 before 太朗, as here.
        // The Whole entry serves a reading written without a blank.
        std::vector<NameEntry> list = {
            {"やまだ", "山田", NameKind::Family},   {"やまだ", "山多", NameKind::Family},
            {"たろう", "太郎", NameKind::Given},    {"たろう", "太朗", NameKind::Given},
            {"しょうじ", "庄司", NameKind::Family}, {"さとう", "佐藤", NameKind::Family},
            {"やまだたろう", "山田太郎", NameKind::Whole},
        };
        std::string text = serializeNameList(list);
        // Binary mode writes the serialized bytes unchanged, and the file is closed before its
        // path is handed over, so no part of it is still in a buffer.
        std::FILE* f = std::fopen((dir / "names.kvnl").c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        setNameListPath(dir / "names.kvnl");
        // No user dictionary, so the expected lists depend on the seven entries alone; the test
        // that needs one sets its path itself.
        setUserNameDbPath({});
    }
    void TearDown() override
    {
        // The paths are emptied before the folder goes, so no later test is left pointing at a
        // deleted file.
        setNameListPath({});
        setUserNameDbPath({});
        fs::remove_all(dir);
    }
    fs::path dir;
};

} // namespace

TEST_F(NameLists, NamesForTheReadingWordAtTheCaret)
{
    // from and to are 1-based, inclusive and count characters of the name, not of the reading.
    // With 山田 太朗 and the caret on ﾀ (6) the given name is 4..5. With 山田 alone the answer is 4..4:
    // two characters, a blank at 3, and the given name would begin at 4.
    struct Case {
        const char* reading;
        const char* name;
        int caret;
        std::vector<std::string> names;
        int from, to;
    } cases[] = {
        // ﾔ1 ﾏ2 ﾀ3 ﾞ4 _5 ﾀ6 ﾛ7 ｳ8
        {"ﾔﾏﾀﾞ ﾀﾛｳ", "", 1, {"山田", "山多"}, 1, 1},
        {"ﾔﾏﾀﾞ ﾀﾛｳ", "山多 太郎", 2, {"山田", "山多"}, 1, 2},
        {"ﾔﾏﾀﾞ ﾀﾛｳ", "山多 太郎", 5, {"山田", "山多"}, 1, 2},  // the caret right after the family name
        {"ﾔﾏﾀﾞ ﾀﾛｳ", "山田 太朗", 6, {"太郎", "太朗"}, 4, 5},
        {"ﾔﾏﾀﾞ ﾀﾛｳ", "山田", 7, {"太郎", "太朗"}, 4, 4},       // appended after a blank
        {"ﾔﾏﾀﾞ ﾀﾛｳ", "山田太朗", 6, {"太郎", "太朗"}, 3, 4},   // given name written on
        {"ﾔﾏﾀﾞ ﾀﾛｳ", "山多太朗", 1, {"山田", "山多"}, 1, 2},
        {"ﾔﾏﾀﾞﾀﾛｳ", "", 1, {"山田太郎"}, 1, 1},
        {"ｻﾄｳ", "佐東", 3, {"佐藤"}, 1, 2},
    };
    for (const auto& c : cases) {
        TblKouhoRec rec = record(c.reading, c.name, c.caret);
        int32_t r = dispname(&rec);
        // dispname returns the number of names itself, unlike get_yomilist, which returns 0 on
        // success.
        EXPECT_EQ(r, int32_t(c.names.size())) << c.reading << " " << c.name;
        EXPECT_EQ(candidates(rec, kNamePieceChars), c.names) << c.reading << " " << c.name << " " << c.caret;
        EXPECT_EQ(rec.SelFrom, c.from) << c.reading << " " << c.name << " " << c.caret;
        EXPECT_EQ(rec.SelTo, c.to) << c.reading << " " << c.name << " " << c.caret;
    }
    // An unknown or empty reading is no error: the result is 0 names. Only the null record gives
    // -1.
    TblKouhoRec none = record("ﾝﾝﾝ", "", 1);
    EXPECT_EQ(dispname(&none), 0);
    EXPECT_EQ(none.KouhoCount, 0);
    TblKouhoRec empty = record("", "山田", 1);
    EXPECT_EQ(dispname(&empty), 0);
    EXPECT_EQ(dispname(nullptr), -1);
}

TEST_F(NameLists, ReadingsForTheNameWordAtTheCaret)
{
    // Here the caret counts characters of the name and the range those of the reading. In ﾔﾏﾀﾞ ﾀﾛｳ
    // the voicing mark takes place 4, so the given reading is 6..8; in やまだ たろう だ is one character
    // and the range moves to 5..7.
    struct Case {
        const char* name;
        const char* reading;
        int caret;
        const char* first;
        int from, to;
    } cases[] = {
        {"山田 太郎", "", 1, "ﾔﾏﾀﾞ", 0, 0},
        {"山田 太郎", "ﾔﾏﾀﾞ ﾀﾛｳ", 1, "ﾔﾏﾀﾞ", 1, 4},
        {"山田 太郎", "ﾔﾏﾀﾞ ﾀﾛｳ", 4, "ﾀﾛｳ", 6, 8},
        {"山田 太郎", "ﾔﾏﾀﾞ", 4, "ﾀﾛｳ", 6, 6},      // appended after a blank
        {"山田 太郎", "ﾔﾏﾀﾞﾀﾛｳ", 4, "ﾀﾛｳ", 5, 7},    // given reading written on
        {"山田 太郎", "ﾔﾏﾀﾞﾀﾛｳ", 1, "ﾔﾏﾀﾞ", 1, 4},
        {"山田 太郎", "やまだ たろう", 4, "ﾀﾛｳ", 5, 7},
    };
    for (const auto& c : cases) {
        TblKouhoRec rec = record(c.name, c.reading, c.caret);
        ASSERT_EQ(get_yomilist(&rec), 0);
        auto list = candidates(rec, kReadingPieceChars);
        ASSERT_FALSE(list.empty()) << c.name;
        // Only the first reading is fixed; how many others follow is left open.
        EXPECT_EQ(list.front(), c.first) << c.name << " " << c.caret;
        EXPECT_EQ(rec.SelFrom, c.from) << c.name << " " << c.reading << " " << c.caret;
        EXPECT_EQ(rec.SelTo, c.to) << c.name << " " << c.reading << " " << c.caret;

        TblKouhoRec pos = record(c.name, c.reading, c.caret);
        // A mark in the first byte shows that the call leaves KouhoText alone; the count must keep
        // the 0 from record().
        std::memcpy(pos.KouhoText, "0", 1);
        ASSERT_EQ(get_yomilistpos(&pos), 0);
        EXPECT_EQ(pos.SelFrom, c.from);
        EXPECT_EQ(pos.SelTo, c.to);
        EXPECT_EQ(pos.KouhoCount, 0);
        EXPECT_EQ(pos.KouhoText[0], '0');
    }
    EXPECT_EQ(get_yomilist(nullptr), -1);
}

TEST_F(NameLists, MecabReadsNamesTheListsDoNotHave)
{
    // 田中 is in none of the seven entries, so the reading can't come from the list. Its place among
    // the candidates isn't checked.
    TblKouhoRec rec = record("田中", "", 1);
    ASSERT_EQ(get_yomilist(&rec), 0);
    auto list = candidates(rec, kReadingPieceChars);
    EXPECT_NE(std::find(list.begin(), list.end(), "ﾀﾅｶ"), list.end());
}

TEST_F(NameLists, TheUserNameDictionaryComesFirst)
{
    // A card database with one card, turned into cnameusr.mdb by the rebuild.
    using namespace kv::dao;
    fs::path cardDb = dir / "KVCARD.MDB";
    {
        // The inner block ends the workspace before CreateUserDb opens the same database file.
        Workspace ws;
        Database* db = ws.CreateDatabase(cardDb.string(), dbLangJapanese, dbVersion30);
        ASSERT_NE(db, nullptr);
        auto td = db->CreateTableDef("名刺ﾃﾞｰﾀ");
        td->AppendField(CreateField("名前", dbText, 64));
        td->AppendField(CreateField("名前ﾖﾐ", dbText, 64));
        ASSERT_EQ(db->AppendTableDef(std::move(td)), 0);
        auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
        ASSERT_TRUE(rs);
        ASSERT_EQ(rs->AddNew(), 0);
        rs->SetFieldValue("名前", Value(std::string("東海林 太郎")));
        rs->SetFieldValue("名前ﾖﾐ", Value(std::string("ｱｽﾞﾏﾊﾞﾔｼ ﾀﾛｳ")));
        ASSERT_EQ(rs->Update(), 0);
        // The recordset is let go before the workspace its database belongs to is closed.
        rs.reset();
        ws.Close();
    }
    fs::path userDb = dir / kUserNameDbFileName;
    // Null paths count as nothing to do: 0 is returned and no file appears.
    EXPECT_EQ(CreateUserDb(nullptr, nullptr), 0);
    EXPECT_FALSE(fs::exists(userDb));
    ASSERT_EQ(CreateUserDb(userDb.c_str(), cardDb.c_str()), 0);
    ASSERT_TRUE(fs::exists(userDb));
    EXPECT_NE(CreateUserDb(userDb.c_str(), (dir / "missing.mdb").c_str()), 0);
    EXPECT_TRUE(fs::exists(userDb)); // a failed rebuild keeps the old dictionary

    // Without the user dictionary MeCab reads the name its own way.
    TblKouhoRec before = record("東海林 太郎", "", 1);
    // Taken while the user path is still empty, as the measure for the size check further down.
    ASSERT_EQ(get_yomilist(&before), 0);
    auto mecab = candidates(before, kReadingPieceChars);
    ASSERT_FALSE(mecab.empty());
    EXPECT_EQ(mecab.front(), "ｼｮｳｼﾞ");

    setUserNameDbPath(userDb);
    TblKouhoRec rec = record("東海林 太郎", "", 1);
    ASSERT_EQ(get_yomilist(&rec), 0);
    auto list = candidates(rec, kReadingPieceChars);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), "ｱｽﾞﾏﾊﾞﾔｼ");
    // The user's reading is added in front and none of the earlier ones is lost.
    EXPECT_EQ(list.size(), mecab.size() + 1); // MeCab's readings follow

    // The user dictionary serves the other direction too. The seven entries have no ｱｽﾞﾏﾊﾞﾔｼ, so
    // the single name found is the card's.
    TblKouhoRec names = record("ｱｽﾞﾏﾊﾞﾔｼ ﾀﾛｳ", "", 1);
    ASSERT_GT(dispname(&names), 0);
    EXPECT_EQ(candidates(names, kNamePieceChars), std::vector<std::string>{"東海林"});
    // The marks count, so ｱｽﾞﾏﾊﾞﾔｼ fills 1 to 8, the blank is 9 and ﾀ is 10. 太郎 is on the card and
    // in the list, yet it is offered once.
    TblKouhoRec given = record("ｱｽﾞﾏﾊﾞﾔｼ ﾀﾛｳ", "", 10);
    ASSERT_GT(dispname(&given), 0);
    EXPECT_EQ(candidates(given, kNamePieceChars), (std::vector<std::string>{"太郎", "太朗"}));
}

// Runs without the fixture, on the list file named by KV_NAME_LIST; without that variable the test
// fails at once.
TEST(NameListBuilt, TheBuiltListKnowsCommonNames)
{
    const char* built = std::getenv("KV_NAME_LIST");
    ASSERT_NE(built, nullptr);
    setNameListPath(built);
    TblKouhoRec rec = record("ﾔﾏﾀﾞ ﾀﾛｳ", "", 1);
    ASSERT_GT(dispname(&rec), 0);
    auto list = candidates(rec, kNamePieceChars);
    EXPECT_NE(std::find(list.begin(), list.end(), "山田"), list.end());
    setNameListPath({});
    // The default path finds the same list in the data folder beside the program folder.
    EXPECT_EQ(defaultNameListPath(), fs::path(built).lexically_normal());
}

} // namespace candidates_test
