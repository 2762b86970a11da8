/*
 * Drives the data access layer against real database files and pins the error numbers, row orders
 * and file contents its callers depend on. Most tests run on a fixture that gives each of them a
 * private directory, a redirected home folder and a fresh Workspace, then build the card table and
 * act through Database and Recordset. Results are read back through the layer itself, through the
 * raw SQLite handle or through the stock sqlite3 tool, so an error shared by writer and reader can
 * still show. Steps within a test build on each other: rows added, edited or deleted stay for the
 * lines after, and the expected counts include them. A few tests without the fixture check values,
 * error mapping and the translation of parameters on their own.
 */
#include "platform/dao/dao.h"
#include "platform/base/testing/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/dao/dao_p.h"
#include "platform/dao/jetsql.h"
#include "platform/paths/paths.h"

namespace kv::dao {
namespace {

namespace fs = std::filesystem;
using kv::testing::sqlite3Tool;

// Every test has its own directory, so the tests can all use the name KVCARD.MDB without meeting
// each other's files. Database pointers handed out by m_ws are held raw and never deleted by the
// tests; closing them or resetting the workspace ends their use.
class DaoTest : public ::testing::Test {
protected:
    // The order matters: the directory comes first, then the home variable that points into it,
    // and the Workspace last, so that nothing the layer does can reach the real home folder. A
    // failed assertion here makes the test body be skipped, while TearDown still runs.
    void SetUp() override
    {
        // Read from the environment once per process and kept for all later tests. An unset TMPDIR
        // and an empty one are treated alike and give /tmp, because an empty base would put the
        // directory at the file system's root.
        static const std::string base = [] {
            const char* t = std::getenv("TMPDIR");
            return std::string(t && *t ? t : "/tmp");
        }();
        std::string tmpl = base + "/kvdao-test-XXXXXX";
        // mkdtemp overwrites the six X characters in place, which is why it gets the string's own
        // writable buffer and why m_dir is taken from tmpl only after the call.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        ::chmod(m_dir.c_str(), 0755);  // the write-protection test runs a child as another user
        // Read-only work copies go to the private temp folder under KELVARA_HOME.
        const char* home = std::getenv("KELVARA_HOME");
        // The optional keeps an unset variable apart from one set to an empty text, so TearDown
        // can put back exactly the state it found instead of turning the first into the second.
        m_savedHome = home ? std::optional<std::string>(home) : std::nullopt;
        ::setenv("KELVARA_HOME", (m_dir + "/home").c_str(), 1);
        // Asked after the variable is set. Each test has another m_dir, so the assertion below
        // also shows that the path follows the current value: a folder remembered from an earlier
        // test in the same process would fail here.
        m_copies = kv::paths::tempDir().string();
        ASSERT_EQ(m_copies, m_dir + "/home/temp");
        m_ws = std::make_unique<Workspace>();
    }
    void TearDown() override
    {
        // The workspace goes before the files and before the old home value returns, so that
        // databases a test left open are let go while their files and their temp folder still
        // exist.
        m_ws.reset();
        if (m_savedHome) ::setenv("KELVARA_HOME", m_savedHome->c_str(), 1);
        else ::unsetenv("KELVARA_HOME");
        std::error_code ec;
        // A test may have taken write permission from a file, so the owner's rights are added back
        // before removal. The error code variants keep a failed cleanup from throwing out of
        // TearDown; what cannot be removed is simply left.
        for (const auto& e : fs::recursive_directory_iterator(m_dir, ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_dir, ec);
    }

    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    // The card table in the shape the card program creates it.
    Database* createCards(const std::string& name = "KVCARD.MDB")
    {
        // On failure the function returns nullptr and leaves the reason in Err(), which callers
        // print with their assertion. The table has ten fields at positions 0 to 9; tests that
        // append fields or look at the count after a rollback rely on that number.
        Database* db = m_ws->CreateDatabase(path(name), dbLangJapanese, dbVersion30);
        if (!db) return nullptr;
        auto td = db->CreateTableDef("名刺ﾃﾞｰﾀ");
        Field id = CreateField("名刺ID", dbLong);
        Field nameF = CreateField("名前", dbText, 20);
        // Must be set before the field is appended to the definition. A text field left at the
        // default, such as 登録日, refuses an empty text with kJetZeroLength, while this one and the
        // reading accept it; the write checks use both sides.
        nameF.AllowZeroLength = true;
        Field yomi = CreateField("名前ﾖﾐ", dbText, 20);
        yomi.AllowZeroLength = true;
        td->AppendField(id);
        td->AppendField(nameF);
        td->AppendField(yomi);
        td->AppendField(CreateField("ｷｬﾋﾞﾈｯﾄID", dbLong));
        td->AppendField(CreateField("ｷｬﾋﾞﾈｯﾄ2ID", dbLong));
        td->AppendField(CreateField("ﾌﾗｸﾞ1", dbInteger));
        td->AppendField(CreateField("確認", dbBoolean));
        td->AppendField(CreateField("登録日", dbText, 10));
        td->AppendField(CreateField("写真", dbLongBinary));
        td->AppendField(CreateField("作成", dbDate));
        Index pk = td->CreateIndex("PrimaryKey");
        // Only Primary is set here. The schema test expects the index to read back as Unique as
        // well, so the layer has to derive the second property from the first.
        pk.Primary = true;
        pk.AppendField("名刺ID");
        td->AppendIndex(pk);
        Index cab = td->CreateIndex("ｷｬﾋﾞﾈｯﾄID");
        cab.AppendField("ｷｬﾋﾞﾈｯﾄID");
        td->AppendIndex(cab);
        // The definition is moved into the database and td must not be used afterwards. The table
        // is reached again through TableDefs with its name.
        if (db->AppendTableDef(std::move(td)) != 0) return nullptr;
        return db;
    }

    // One row for addCards. cabinet2 is a Value and not an int because a row must be able to leave
    // it Null: card 1 has Null and card 2 has 0, and the "= Null" filters are told apart by just
    // that difference.
    struct Card {
        int id;
        const char* name;
        const char* yomi;
        int cabinet;
        Value cabinet2;
        int flag1;
        bool checked;
        const char* date;
    };
    // Returns void because the ASSERT macros leave the function with a plain return. A failure
    // therefore ends this helper but not the calling test, which goes on with the rows added so
    // far.
    static void addCards(Database* db, std::initializer_list<Card> cards)
    {
        auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
        ASSERT_TRUE(rs);
        for (const Card& c : cards) {
            ASSERT_EQ(rs->AddNew(), 0);
            rs->SetFieldValue("名刺ID", c.id);
            rs->SetFieldValue("名前", c.name);
            rs->SetFieldValue("名前ﾖﾐ", c.yomi);
            rs->SetFieldValue("ｷｬﾋﾞﾈｯﾄID", c.cabinet);
            rs->SetFieldValue("ｷｬﾋﾞﾈｯﾄ2ID", c.cabinet2);
            rs->SetFieldValue("ﾌﾗｸﾞ1", c.flag1);
            rs->SetFieldValue("確認", Value::boolean(c.checked));
            rs->SetFieldValue("登録日", c.date);
            ASSERT_EQ(rs->Update(), 0) << Err().Description;
        }
    }

    // Collects one field over the whole set from first row to last, in the set's own order. It
    // moves the set: afterwards a set with rows stands at EOF, so a caller that needs a current
    // row has to move again.
    static std::vector<int64_t> ids(Recordset* rs, const char* field = "名刺ID")
    {
        std::vector<int64_t> out;
        // A set that is at both ends has no rows. MoveFirst would answer kJetNoCurrentRecord there
        // and leave an error in Err(), so the walk is not started and the result is empty.
        if (rs->IsEOF() && rs->IsBOF()) return out;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) out.push_back(rs->Fields(field).toLong());
        return out;
    }

    // Builds the six cards whose numbers the tests count on. Cabinet 1 holds cards 1, 2 and 6;
    // flag 3 is on cards 1, 3 and 6; 確認 is true on 2 and 5. By reading the order is 4, 6, 1, 3, 5,
    // 2. Changing a row here changes expected lists in many tests.
    Database* fixture()
    {
        Database* db = createCards();
        if (!db) return nullptr;
        addCards(db, {
            {1, "田中", "ﾀﾅｶ", 1, Value(), 3, false, "2001.01.01"},
            {2, "山田", "ﾔﾏﾀﾞ", 1, Value(0), 1, true, "2000.05.05"},
            {3, "名前", "ﾅﾏｴ", 3, Value(7), 3, false, "2002.02.02"},
            {4, "a\"b", "ｱﾋﾞｰ", 2, Value(), 2, false, "1999.12.31"},
            {5, "Bx#1", "ﾋﾞｰ", 2, Value(0), 0, true, "2003.03.03"},
            {6, "cx", "ｼｰ", 1, Value(5), 3, false, "2001.06.01"},
        });
        return db;
    }

    std::string m_dir, m_copies;
    std::optional<std::string> m_savedHome;
    std::unique_ptr<Workspace> m_ws;
};

// Creates two tables, closes the file and reads the definitions back after reopening, so what is
// compared comes from the file and not from objects still in memory. The stock tool then looks at
// the same file from outside the layer.
TEST_F(DaoTest, SchemaReadsBackAsCreated)
{
    Database* db = createCards();
    ASSERT_TRUE(db) << Err().Description;
    // A second table reuses an index name: Jet names indexes per table.
    auto td = db->CreateTableDef("ﾌｫﾙﾀﾞ");
    Field auto_ = CreateField("ｷｬﾋﾞﾈｯﾄID", dbLong);
    // The attribute is added with |= so that bits CreateField may have set stay. The flag also has
    // to survive the reopening, which the autoIncr column of the expectations checks.
    auto_.Attributes |= dbAutoIncrField;
    td->AppendField(auto_);
    td->AppendField(CreateField("名前", dbText, 255));
    td->AppendField(CreateField("明度", dbDouble));
    td->AppendField(CreateField("用紙ｻｲｽﾞ", dbByte));
    td->AppendField(CreateField("備考", dbMemo));
    Index cab = td->CreateIndex("ｷｬﾋﾞﾈｯﾄID");
    cab.AppendField("明度", dbDescending);
    cab.AppendField("名前");
    td->AppendIndex(cab);
    ASSERT_EQ(db->AppendTableDef(std::move(td)), 0) << Err().Description;
    ASSERT_EQ(db->Close(), 0);

    db = m_ws->OpenDatabase(path("KVCARD.MDB"));
    ASSERT_TRUE(db) << Err().Description;
    EXPECT_EQ(db->CollatingOrder(), 0x0411);
    EXPECT_EQ(db->TableDefCount(), 2);

    // Size depends on the type: a text field gives its limit in characters, a fixed type its width
    // in bytes (4 for dbLong, 8 for dbDouble), and memo and binary fields give 0. The zero-length
    // flag is compared for text fields only.
    struct Expect {
        const char* table;
        int pos;
        const char* name;
        int type;
        int size;
        bool autoIncr;
        bool zeroLength;
    } const fields[] = {
        {"名刺ﾃﾞｰﾀ", 0, "名刺ID", dbLong, 4, false, false},
        {"名刺ﾃﾞｰﾀ", 1, "名前", dbText, 20, false, true},
        {"名刺ﾃﾞｰﾀ", 5, "ﾌﾗｸﾞ1", dbInteger, 2, false, false},
        {"名刺ﾃﾞｰﾀ", 6, "確認", dbBoolean, 1, false, false},
        {"名刺ﾃﾞｰﾀ", 7, "登録日", dbText, 10, false, false},
        {"名刺ﾃﾞｰﾀ", 8, "写真", dbLongBinary, 0, false, false},
        {"名刺ﾃﾞｰﾀ", 9, "作成", dbDate, 8, false, false},
        {"ﾌｫﾙﾀﾞ", 0, "ｷｬﾋﾞﾈｯﾄID", dbLong, 4, true, false},
        {"ﾌｫﾙﾀﾞ", 1, "名前", dbText, 255, false, false},
        {"ﾌｫﾙﾀﾞ", 2, "明度", dbDouble, 8, false, false},
        {"ﾌｫﾙﾀﾞ", 3, "用紙ｻｲｽﾞ", dbByte, 1, false, false},
        {"ﾌｫﾙﾀﾞ", 4, "備考", dbMemo, 0, false, false},
    };
    for (const Expect& e : fields) {
        SCOPED_TRACE(std::string(e.table) + "." + e.name);
        TableDef* t = db->TableDefs(e.table);
        ASSERT_TRUE(t);
        const Field* f = t->Fields(e.pos);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Name, e.name);
        EXPECT_EQ(f->Type, e.type);
        EXPECT_EQ(f->Size, e.size);
        EXPECT_EQ((f->Attributes & dbAutoIncrField) != 0, e.autoIncr);
        if (e.type == dbText) {
            EXPECT_EQ(f->AllowZeroLength, e.zeroLength);
        }
        // Compares addresses: looking a field up by name must lead to the same object as looking
        // it up by position, not to an equal copy.
        EXPECT_EQ(t->Fields(e.name), f);
    }

    const Index* pk = db->TableDefs("名刺ﾃﾞｰﾀ")->Indexes("PrimaryKey");
    ASSERT_TRUE(pk);
    EXPECT_TRUE(pk->Primary);
    EXPECT_TRUE(pk->Unique);
    const Index* folderIdx = db->TableDefs("ﾌｫﾙﾀﾞ")->Indexes("ｷｬﾋﾞﾈｯﾄID");
    ASSERT_TRUE(folderIdx);
    EXPECT_FALSE(folderIdx->Unique);
    ASSERT_EQ(folderIdx->Fields.size(), 2u);
    // The order of the index fields and the direction of each are part of the index. 明度 was
    // appended first as descending and 名前 second without an attribute, so swapping them or losing
    // the flag would change what a Seek on this index finds.
    EXPECT_EQ(folderIdx->Fields[0].Name, "明度");
    EXPECT_EQ(folderIdx->Fields[0].Attributes, dbDescending);
    EXPECT_EQ(folderIdx->Fields[1].Attributes, 0);
    ASSERT_TRUE(db->TableDefs("名刺ﾃﾞｰﾀ")->Indexes("ｷｬﾋﾞﾈｯﾄID"));

    // Missing things give 3265, the number the upgrade code routes on.
    EXPECT_EQ(db->TableDefs("ない"), nullptr);
    EXPECT_EQ(Err().Number, kJetItemNotFound);
    EXPECT_EQ(db->TableDefs("名刺ﾃﾞｰﾀ")->Fields("ない"), nullptr);
    EXPECT_EQ(Err().Number, kJetItemNotFound);
    ASSERT_EQ(db->Close(), 0);

    // The stock tool reads the file: no custom collation or extra table in the schema.
    EXPECT_EQ(sqlite3Tool(path("KVCARD.MDB"), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sqlite3Tool(path("KVCARD.MDB"), "SELECT count(*) FROM sqlite_master WHERE type='table'"), "3");  // + sqlite_sequence
    // The journal mode is a property of how the file is used: "delete" means a rollback journal
    // that is removed after each transaction, so after a clean close the database is one single
    // file. The next check confirms that no journal was left beside it.
    EXPECT_EQ(sqlite3Tool(path("KVCARD.MDB"), "PRAGMA journal_mode"), "delete");
    EXPECT_FALSE(fs::exists(path("KVCARD.MDB-journal")));
}

// Adds fields to a table that already has rows. The rows are then read through a set opened after
// the change, so that "SELECT *" covers the new columns.
TEST_F(DaoTest, AppendFieldToExistingTableAndBooleansAreNeverNull)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    TableDef* t = db->TableDefs("名刺ﾃﾞｰﾀ");
    ASSERT_EQ(t->AppendField(CreateField("ﾒｰﾙ済", dbBoolean)), 0) << Err().Description;
    ASSERT_EQ(t->AppendField(CreateField("ﾒﾓ", dbText, 40)), 0);
    // A second field of the same name is refused by its number and must leave the first one as it
    // was. The table had ten fields, so the two accepted ones stand at positions 10 and 11.
    EXPECT_EQ(t->AppendField(CreateField("ﾒﾓ", dbText, 40)), kJetFieldExists);
    EXPECT_EQ(t->Fields(10)->Name, "ﾒｰﾙ済");
    EXPECT_EQ(t->Fields(11)->Name, "ﾒﾓ");

    auto rs = db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID", dbOpenDynaset);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->Fields("ﾒｰﾙ済"), Value(0));  // existing rows: False, not Null
    EXPECT_TRUE(rs->Fields("ﾒﾓ").isNull());
    EXPECT_EQ(rs->Fields("確認"), Value(0));
    rs->MoveNext();
    EXPECT_EQ(rs->Fields("確認"), Value(-1));  // Jet's True
    // Writing Null to a yes/no field stores False.
    ASSERT_EQ(rs->Edit(), 0);
    ASSERT_EQ(rs->SetFieldValue("確認", Value()), 0);
    ASSERT_EQ(rs->Update(), 0);
    EXPECT_EQ(rs->Fields("確認"), Value(0));
}

// The set is opened on the table and edited without a move first: a newly opened set that has rows
// stands on its first one. All the cases below write to that same row.
TEST_F(DaoTest, FieldChecksOnWrite)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
    // An error of 0 means that the value is accepted and reads back unchanged. The limit cases
    // come in pairs around the edge: 20 kana fit a field of 20 although they take 60 bytes in
    // UTF-8, and 21 characters are refused whether they are kana or ASCII; 32767 fits dbInteger
    // and 32768 does not.
    struct Case {
        const char* name;
        const char* field;
        Value value;
        int error;
    } const cases[] = {
        {"text_at_limit_in_characters", "名前", Value(std::string("あいうえおかきくけこさしすせそたちつてと")), 0},
        {"text_over_limit", "名前", Value(std::string("あいうえおかきくけこさしすせそたちつてとな")), kJetFieldTooSmall},
        {"integer_max", "ﾌﾗｸﾞ1", Value(32767), 0},
        {"integer_overflow", "ﾌﾗｸﾞ1", Value(32768), kJetNumericOverflow},
        {"integer_underflow", "ﾌﾗｸﾞ1", Value(-32769), kJetNumericOverflow},
        {"ascii_over_limit", "名前", Value(std::string("abcdefghijklmnopqrstu")), kJetFieldTooSmall},
        {"long_max", "ｷｬﾋﾞﾈｯﾄID", Value(int64_t{INT32_MAX}), 0},
        {"long_min", "ｷｬﾋﾞﾈｯﾄID", Value(int64_t{INT32_MIN}), 0},
        {"long_overflow", "ｷｬﾋﾞﾈｯﾄID", Value(int64_t{1} << 31), kJetNumericOverflow},
        {"long_underflow", "ｷｬﾋﾞﾈｯﾄID", Value(int64_t{INT32_MIN} - 1), kJetNumericOverflow},
        {"zero_length_refused", "登録日", Value(""), kJetZeroLength},
        {"zero_length_allowed", "名前", Value(""), 0},
        {"null_is_not_empty", "名前", Value(), 0},
        {"unknown_field", "ない", Value(1), kJetItemNotFound},
    };
    // A value the caller keeps is copied; one handed over (a temporary) is moved in: both are
    // checked alike.
    for (const bool handedOver : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (handedOver ? " handed over" : " kept"));
            ASSERT_EQ(rs->Edit(), 0);
            // Value(c.value) makes a temporary and picks the moving form, c.value itself is const
            // and picks the copying one. The case keeps its value either way, which the second
            // round and the comparison after Update need.
            EXPECT_EQ(handedOver ? rs->SetFieldValue(c.field, Value(c.value)) : rs->SetFieldValue(c.field, c.value), c.error);
            if (c.error == 0) {
                ASSERT_EQ(rs->Update(), 0) << Err().Description;
                EXPECT_EQ(rs->Fields(c.field), c.value);
            } else {
                EXPECT_EQ(Err().Number, c.error);
                // A refused value does not end the edit. It is dropped here so that the next case
                // starts from the stored row and not from a buffer left open.
                rs->CancelUpdate();
            }
        }
    }
    // Outside Edit or AddNew there is no buffer to write into, so the value is refused by number
    // instead of going to the row at once.
    EXPECT_EQ(rs->SetFieldValue("名前", "x"), kJetUpdateWithoutEdit);
    // A refused value leaves the one set before it in the row.
    ASSERT_EQ(rs->Edit(), 0);
    ASSERT_EQ(rs->SetFieldValue("名前", std::string("前の名前")), 0);
    EXPECT_EQ(rs->SetFieldValue("名前", std::string("あいうえおかきくけこさしすせそたちつてとな")), kJetFieldTooSmall);
    EXPECT_EQ(rs->SetFieldValue("ﾌﾗｸﾞ1", 7), 0);
    // Both fields are set well, then refused a second value. Update must write the first values,
    // here 7 and not 32768, so a check that fails may not have touched the buffer already.
    EXPECT_EQ(rs->SetFieldValue("ﾌﾗｸﾞ1", 32768), kJetNumericOverflow);
    ASSERT_EQ(rs->Update(), 0) << Err().Description;
    EXPECT_EQ(rs->Fields("名前"), Value(std::string("前の名前")));
    EXPECT_EQ(rs->Fields("ﾌﾗｸﾞ1"), Value(7));
}

TEST_F(DaoTest, NullEmptyBlobsAndDatesRoundTrip)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    // Zero bytes stand at the start and at the end, so a path that treated the value as a C
    // string, or stopped at a terminator, would lose bytes and fail the comparison.
    const Bytes blob = {0, 1, 2, 255, 0};
    const Date when = makeDate(2001, 2, 3, 9, 5, 7);
    {
        auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
        ASSERT_EQ(rs->Edit(), 0);
        rs->SetFieldValue("写真", blob);
        rs->SetFieldValue("作成", when);
        rs->SetFieldValue("名前", "");
        rs->SetFieldValue("名前ﾖﾐ", Value());
        ASSERT_EQ(rs->Update(), 0);
    }
    ASSERT_EQ(db->Close(), 0);
    db = m_ws->OpenDatabase(path("KVCARD.MDB"));
    // The literal has the month first: #2/3/2001 9:5:7# has to select the row written with
    // makeDate(2001, 2, 3, 9, 5, 7), the third of February. Finding exactly one row also shows
    // that a date is stored so that equality works down to the second.
    auto rs = db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 作成 = #2/3/2001 9:5:7#", dbOpenDynaset);
    ASSERT_TRUE(rs) << Err().Description;
    ASSERT_EQ(rs->RecordCount(), 1);
    EXPECT_EQ(rs->Fields("写真").toBytes(), blob);
    EXPECT_EQ(rs->Fields("作成").toDate(), when);
    // An empty text and Null were written to two fields of the same type and have to stay
    // different after the file was closed and opened again.
    EXPECT_EQ(rs->Fields("名前"), Value(""));
    EXPECT_TRUE(rs->Fields("名前ﾖﾐ").isNull());
    const DateParts p = splitDate(when);
    EXPECT_EQ((std::vector<int>{p.year, p.month, p.day, p.hour, p.minute, p.second}), (std::vector<int>{2001, 2, 3, 9, 5, 7}));
    // Pins the zero point of dates: 30 December 1899 counts as 0 seconds. Stored dates are only
    // readable as long as this origin does not move.
    EXPECT_EQ(makeDate(1899, 12, 30).seconds, 0);
}

// A dynaset fixes which rows it holds, and in which order, when it is opened; the field values are
// read from the table. The steps follow one set through an edit, an add and a delete of its own
// and then through changes made by another set.
TEST_F(DaoTest, DynasetKeepsItsKeyset)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    auto rs = db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE [ｷｬﾋﾞﾈｯﾄID] = 1 ORDER BY [名前ﾖﾐ] ASC,[名刺ID] ASC", dbOpenDynaset);
    ASSERT_TRUE(rs) << Err().Description;
    EXPECT_EQ(ids(rs.get()), (std::vector<int64_t>{6, 1, 2}));  // ｼｰ, ﾀﾅｶ, ﾔﾏﾀﾞ
    EXPECT_EQ(rs->RecordCount(), 3);

    // Editing the sort column and the filter column neither reorders nor drops the row.
    rs->MoveFirst();
    ASSERT_EQ(rs->Edit(), 0);
    rs->SetFieldValue("名前ﾖﾐ", "ﾝﾝ");
    // After this the row fails the set's own WHERE (cabinet 9 instead of 1) and its new reading
    // would sort it last. It still has to be the current row after Update and keep its first place
    // in the walk.
    rs->SetFieldValue("ｷｬﾋﾞﾈｯﾄID", 9);
    ASSERT_EQ(rs->Update(), 0);
    EXPECT_EQ(rs->Fields("名刺ID"), Value(6));
    EXPECT_EQ(ids(rs.get()), (std::vector<int64_t>{6, 1, 2}));

    // AddNew appends the new row as the last record, whatever its sort key.
    ASSERT_EQ(rs->AddNew(), 0);
    rs->SetFieldValue("名刺ID", 10);
    rs->SetFieldValue("名前ﾖﾐ", "ｱ");
    rs->SetFieldValue("ｷｬﾋﾞﾈｯﾄID", 1);
    ASSERT_EQ(rs->Update(), 0);
    EXPECT_EQ(rs->RecordCount(), 4);
    rs->MoveLast();
    EXPECT_EQ(rs->Fields("名刺ID"), Value(10));
    // LastModified names the row just written in the same terms as Bookmark, so a caller can go
    // back to a new row without searching for it.
    EXPECT_EQ(rs->Bookmark(), rs->LastModified());

    // Delete keeps the position on the deleted row; MoveNext goes on from there.
    rs->MoveFirst();
    rs->MoveNext();  // card 1
    ASSERT_EQ(rs->Delete(), 0);
    Value v;
    EXPECT_EQ(rs->GetFieldValue("名刺ID", v), kJetRecordDeleted);
    // The position stays on the deleted row, so a second Delete or a read has something to refuse:
    // both give kJetRecordDeleted, which differs from having no current record at all.
    EXPECT_EQ(rs->Delete(), kJetRecordDeleted);
    ASSERT_EQ(rs->MoveNext(), 0);
    EXPECT_EQ(rs->Fields("名刺ID"), Value(2));
    // Three rows at opening, one added and one deleted leaves 3. The set counts its own changes,
    // and its own deleted row is left out of the walk that follows.
    EXPECT_EQ(rs->RecordCount(), 3);
    EXPECT_EQ(ids(rs.get()), (std::vector<int64_t>{6, 2, 10}));

    // Another set's changes do not change this set's count; a row deleted behind its back reads 3167.
    auto other = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
    ASSERT_EQ(other->AddNew(), 0);
    other->SetFieldValue("名刺ID", 11);
    other->SetFieldValue("ｷｬﾋﾞﾈｯﾄID", 1);
    ASSERT_EQ(other->Update(), 0);
    ASSERT_EQ(other->FindFirst("名刺ID = 2"), 0);
    ASSERT_EQ(other->Delete(), 0);
    // The other set added card 11, which would pass this set's filter, and deleted card 2, which
    // this set holds. The count stays at 3 through both: the new row is not taken in and the lost
    // one keeps its place.
    EXPECT_EQ(rs->RecordCount(), 3);
    rs->MoveFirst();
    rs->MoveNext();
    EXPECT_EQ(rs->GetFieldValue("名刺ID", v), kJetRecordDeleted);
    EXPECT_EQ(rs->Edit(), kJetRecordDeleted);
}

// Covers both ways of having no current row: a set without rows, and a set moved past its end.
// Each operation must return the number and also leave it in Err(), as callers look at either.
TEST_F(DaoTest, NoCurrentRecordOnEmptySetOrPastTheEnds)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    auto empty = db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 99", dbOpenDynaset);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->IsBOF());
    EXPECT_TRUE(empty->IsEOF());
    EXPECT_EQ(empty->RecordCount(), 0);
    Value v;
    // Lambdas without captures turn into plain function pointers, so each operation can stand in
    // the table with its name and be run on the same empty set.
    struct Op {
        const char* name;
        int (*run)(Recordset&);
    } const ops[] = {
        {"MoveFirst", [](Recordset& r) { return r.MoveFirst(); }},
        {"MoveLast", [](Recordset& r) { return r.MoveLast(); }},
        {"MoveNext", [](Recordset& r) { return r.MoveNext(); }},
        {"MovePrevious", [](Recordset& r) { return r.MovePrevious(); }},
        {"Fields", [](Recordset& r) { Value x; return r.GetFieldValue("名刺ID", x); }},
        {"Edit", [](Recordset& r) { return r.Edit(); }},
        {"Delete", [](Recordset& r) { return r.Delete(); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.run(*empty), kJetNoCurrentRecord);
        EXPECT_EQ(Err().Number, kJetNoCurrentRecord);
    }
    for (int type : {dbOpenSnapshot, dbOpenTable}) {
        auto one = db->OpenRecordset(type == dbOpenTable ? "名刺ﾃﾞｰﾀ" : "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 1", type);
        ASSERT_TRUE(one);
        // The table set holds six cards and is taken to its last row first. The snapshot selects a
        // single card and already stands on it, so both are one step from the end.
        if (type == dbOpenTable) { one->MoveLast(); }
        EXPECT_EQ(one->MoveNext(), 0);
        EXPECT_TRUE(one->IsEOF());
        EXPECT_EQ(one->GetFieldValue("名刺ID", v), kJetNoCurrentRecord);
        // The first step over the end succeeds and leaves the set at EOF; only a step from EOF is
        // an error. Loops of the form "until IsEOF, MoveNext" depend on this difference.
        EXPECT_EQ(one->MoveNext(), kJetNoCurrentRecord);
    }
}

// Runs Jet texts through translation and execution and judges them by the cards they return.
// Nearly all expected lists are in the order of the statement's ORDER BY, so the collation is
// checked together with the condition.
TEST_F(DaoTest, JetTextsSelectTheRightRows)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    // Two traces: "た*" finds card 1 because hiragana た and half-width ﾀ both fold to the
    // full-width タ. Flag below 3 selects cards 2, 4 and 5, and their readings ﾔﾏﾀﾞ, ﾋﾞｰ and ｱﾋﾞｰ
    // in descending order give 2, 5, 4. An empty list means that the statement runs and finds
    // nothing, not that it fails.
    struct Case {
        const char* name;
        const char* sql;
        std::vector<int64_t> ids;
    } const cases[] = {
        {"folder_filter_eq_null", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ([ｷｬﾋﾞﾈｯﾄID] = 1) AND ([ｷｬﾋﾞﾈｯﾄ2ID] = 0 OR [ｷｬﾋﾞﾈｯﾄ2ID] = Null) ORDER BY 名刺ID", {1, 2}},
        {"two_levels_mixed_case_and", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ([ｷｬﾋﾞﾈｯﾄID] = 3) And ([ｷｬﾋﾞﾈｯﾄ2ID] = 7)", {3}},
        {"not_null", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE [ｷｬﾋﾞﾈｯﾄ2ID] <> Null ORDER BY 名刺ID", {2, 3, 5, 6}},
        {"literal_equal_to_column_name", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名前 LIKE \"名前\"", {3}},
        {"same_name_excluding_self", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名前 LIKE \"田中\" AND [名刺ID] <> 1", {}},
        {"star", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE [名前] LIKE \"*x*\" ORDER BY 名刺ID", {5, 6}},
        {"question", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名前 LIKE \"?x\" ORDER BY 名刺ID", {6}},
        {"digit", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名前 LIKE \"*#\"", {5}},
        {"list_range_ignores_case", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名前 LIKE \"[a-c]*\" ORDER BY 名刺ID", {4, 5, 6}},
        {"name_containing_quote", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名前 LIKE \"a\"\"b\"", {4}},
        {"reading_initial_halfwidth_matches", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名前ﾖﾐ LIKE \"た*\"", {1}},
        {"search_with_or_true_and_dates",
         "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ([ｷｬﾋﾞﾈｯﾄID] <> -1) AND ( ([名前] LIKE \"*田*\" AND 名前 LIKE \"*中*\") OR "
         "(ﾌﾗｸﾞ1 = 3 AND ([名前ﾖﾐ] LIKE \"*ﾅﾏ*\")) OR ([登録日] >= \"2003.01.01\") OR ([確認] = True)) "
         "ORDER BY 名前ﾖﾐ ASC,登録日 ASC,名刺ID ASC",
         {1, 3, 5, 2}},
        {"easy_search", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ([ｷｬﾋﾞﾈｯﾄID] <> -1) AND ([ﾌﾗｸﾞ1] = 3) ORDER BY [名前ﾖﾐ] ASC,名刺ID ASC", {6, 1, 3}},
        {"order_desc", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ﾌﾗｸﾞ1 < 3 ORDER BY [名前ﾖﾐ] DESC", {2, 5, 4}},
        {"grouped_snapshot", "SELECT ﾌﾗｸﾞ1 FROM 名刺ﾃﾞｰﾀ GROUP BY ﾌﾗｸﾞ1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rs = db->OpenRecordset(c.sql, dbOpenDynaset);
        ASSERT_TRUE(rs) << Err().Description;
        // A grouped row stands for several cards and has no key of its own, so although a dynaset
        // is asked for the result refuses Edit. It has no 名刺ID either, which is why its list is
        // compared on the grouped field and the ids in the table stay empty.
        if (std::string(c.name) == "grouped_snapshot") {
            EXPECT_EQ(ids(rs.get(), "ﾌﾗｸﾞ1"), (std::vector<int64_t>{0, 1, 2, 3}));
            EXPECT_EQ(rs->Edit(), kJetReadOnly);
            continue;
        }
        EXPECT_EQ(ids(rs.get()), c.ids);
    }
    // A quote the caller forgot to double is refused, never run.
    EXPECT_EQ(db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名前 LIKE \"a\"b\"", dbOpenDynaset), nullptr);
    EXPECT_EQ(Err().Number, kJetSyntaxInExpression);
    EXPECT_EQ(db->OpenRecordset("SELECT * FROM ない", dbOpenDynaset), nullptr);
    // An unknown table and an unknown column have separate numbers, and OpenRecordset returns
    // nullptr for both. The number is the only thing that tells a caller which of the two it met.
    EXPECT_EQ(Err().Number, kJetUnknownTable);
    EXPECT_EQ(db->OpenRecordset("SELECT ない FROM 名刺ﾃﾞｰﾀ", dbOpenDynaset), nullptr);
    EXPECT_EQ(Err().Number, kJetUnknownField);
}

// The set runs downwards, 6 to 1, so first, next, previous and last are seen to follow the set's
// order and not the key's.
TEST_F(DaoTest, FindAndSortFilterOverTheKeyset)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    auto rs = db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID DESC", dbOpenDynaset);
    // Cabinet 1 holds cards 6, 2 and 1 in this order. FindFirst stops at 6, FindNext at 2,
    // FindPrevious goes back to 6 and FindLast takes 1. Each search but the first and last starts
    // from the row the one before it left current.
    ASSERT_EQ(rs->FindFirst("ｷｬﾋﾞﾈｯﾄID = 1"), 0);
    EXPECT_FALSE(rs->NoMatch());
    EXPECT_EQ(rs->Fields("名刺ID"), Value(6));
    ASSERT_EQ(rs->FindNext("ｷｬﾋﾞﾈｯﾄID = 1"), 0);
    EXPECT_EQ(rs->Fields("名刺ID"), Value(2));
    ASSERT_EQ(rs->FindPrevious("ｷｬﾋﾞﾈｯﾄID = 1"), 0);
    EXPECT_EQ(rs->Fields("名刺ID"), Value(6));
    ASSERT_EQ(rs->FindLast("ｷｬﾋﾞﾈｯﾄID = 1"), 0);
    EXPECT_EQ(rs->Fields("名刺ID"), Value(1));
    // A miss stands at EOF with NoMatch.
    ASSERT_EQ(rs->FindFirst("名刺ID = 99"), 0);
    EXPECT_TRUE(rs->NoMatch());
    EXPECT_TRUE(rs->IsEOF());
    // A criterion that cannot be read is an error with a number, unlike one that matches nothing,
    // which returns 0 and reports through NoMatch.
    EXPECT_EQ(rs->FindFirst("名刺ID = \"x"), kJetSyntaxInExpression);

    // A card added through another set is found by id and joins this set at its end.
    auto other = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
    other->AddNew();
    other->SetFieldValue("名刺ID", 20);
    ASSERT_EQ(other->Update(), 0);
    ASSERT_EQ(rs->FindFirst("名刺ID = 20"), 0);
    EXPECT_FALSE(rs->NoMatch());
    EXPECT_EQ(rs->Fields("名刺ID"), Value(20));

    // Sort and Filter, then OpenRecordset: this set's rows that pass, in that order.
    rs->Filter = "[ﾌﾗｸﾞ1] = 3";
    rs->Sort = "[名前ﾖﾐ] ASC";
    auto sorted = rs->OpenRecordset();
    ASSERT_TRUE(sorted) << Err().Description;
    // Cards 1, 3 and 6 have flag 3; their readings ﾀﾅｶ, ﾅﾏｴ and ｼｰ give the order 6, 1, 3. Card 20
    // joined the set above but has no flag, and a comparison with Null does not pass the filter.
    EXPECT_EQ(ids(sorted.get()), (std::vector<int64_t>{6, 1, 3}));
    rs->Sort = "";
    auto keptOrder = rs->OpenRecordset();
    // With an empty Sort the new set takes over the order of the set it is made from, here
    // descending ids, so the same three cards come as 6, 3, 1.
    EXPECT_EQ(ids(keptOrder.get()), (std::vector<int64_t>{6, 3, 1}));
    rs->Filter = "";
    auto all = rs->OpenRecordset(dbOpenSnapshot);
    // Six cards of the fixture and card 20, which the successful search above took into this set.
    // Clearing Filter lets all of them through again.
    EXPECT_EQ(all->RecordCount(), 7);
}

// A sorted set made from a set holds that set's live rows only: not its deleted ones, nor rows
// added to the table through another set since it opened; whichever order the set itself has.
TEST_F(DaoTest, SortedSetFromASetHoldsItsLiveRowsOnly)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    // The first source is the plain table, the second has an order of its own, so both origins of
    // a set have to lead to the same sorted result.
    for (const char* source : {"名刺ﾃﾞｰﾀ", "SELECT * FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID DESC"}) {
        SCOPED_TRACE(source);
        auto rs = db->OpenRecordset(source, dbOpenDynaset);
        ASSERT_TRUE(rs);
        ASSERT_EQ(rs->FindFirst("名刺ID = 2"), 0);
        ASSERT_EQ(rs->Delete(), 0);
        auto other = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
        ASSERT_EQ(other->AddNew(), 0);
        other->SetFieldValue("名刺ID", 30);
        // The reading ｱ would come before every other one. If the new card slipped into the sorted
        // set it would stand first, where the comparison cannot miss it.
        other->SetFieldValue("名前ﾖﾐ", "ｱ");
        ASSERT_EQ(other->Update(), 0);
        rs->Sort = "[名前ﾖﾐ] ASC";
        auto sorted = rs->OpenRecordset();
        ASSERT_TRUE(sorted) << Err().Description;
        EXPECT_EQ(ids(sorted.get()), (std::vector<int64_t>{4, 6, 1, 3, 5}));
        // Undoes the round: card 30 goes and card 2 is added again with its old values, so that
        // the second source starts from the same six cards. Without this the Delete and the AddNew
        // of the next round would work on other rows.
        ASSERT_EQ(db->Execute("DELETE FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 30"), 0);
        addCards(db, {{2, "山田", "ﾔﾏﾀﾞ", 1, Value(0), 1, true, "2000.05.05"}});
    }
}

// A snapshot copies its rows when it is opened, so later statements cannot show in it. The second
// half copies a large set in several ways and reads it back in both directions.
TEST_F(DaoTest, SnapshotIsMaterialisedAtOpen)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    auto snap = db->OpenRecordset("SELECT 名刺ID, 名前 FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID", dbOpenSnapshot);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->FieldCount(), 2);
    ASSERT_EQ(db->Execute("UPDATE 名刺ﾃﾞｰﾀ SET 名前 = \"変更\" WHERE 名刺ID = 1"), 0) << Err().Description;
    EXPECT_EQ(db->RecordsAffected(), 1);
    ASSERT_EQ(db->Execute("DELETE FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 2"), 0);
    // The table already says 変更 for card 1 and card 2 is gone from it. The snapshot still reads
    // the name it copied, and the next step still finds the deleted card.
    EXPECT_EQ(snap->Fields("名前"), Value("田中"));
    snap->MoveNext();
    EXPECT_EQ(snap->Fields("名刺ID"), Value(2));
    EXPECT_EQ(snap->Edit(), kJetReadOnly);
    // Execute is for statements that return no rows. A SELECT is refused by its number instead of
    // being run with its result thrown away.
    EXPECT_EQ(db->Execute("SELECT * FROM 名刺ﾃﾞｰﾀ"), kJetCannotExecuteSelect);
    // Bound values are values: quotes in one neither end the text nor widen the condition.
    const Value odd("O'Brien\" OR 1=1");
    ASSERT_EQ(db->Execute("UPDATE 名刺ﾃﾞｰﾀ SET 名前 = ? WHERE 名刺ID = ?", {odd, Value(1)}), 0) << Err().Description;
    EXPECT_EQ(db->RecordsAffected(), 1);
    auto bound = db->OpenRecordset("SELECT 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 1", dbOpenSnapshot);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->Fields("名前"), odd);

    auto fwd = db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ", dbOpenForwardOnly);
    ASSERT_TRUE(fwd);
    fwd->MoveNext();
    // A forward-only set cannot step back. The answer is an invalid operation and not a missing
    // record, although a row does lie before the current one.
    EXPECT_EQ(fwd->MovePrevious(), kJetInvalidOperation);

    // Hundreds of whole rows (several of the store's blocks), copied by each way a set is copied, read back row by row from
    // both ends: every row keeps its own values.
    ASSERT_EQ(m_ws->BeginTrans(), 0);
    {
        auto add = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
        ASSERT_TRUE(add);
        // Adds 700 rows, ids 100 to 799, inside the transaction opened above, so they are
        // committed once and not row by row. The name and the flag are computed from the id, which
        // lets the readers below check a row without a list of what was written.
        for (int id = 100; id < 800; ++id) {
            ASSERT_EQ(add->AddNew(), 0);
            add->SetFieldValue("名刺ID", id);
            add->SetFieldValue("名前", "n" + std::to_string(id));
            add->SetFieldValue("ﾌﾗｸﾞ1", id % 7);
            ASSERT_EQ(add->Update(), 0) << Err().Description;
        }
    }
    ASSERT_EQ(m_ws->CommitTrans(), 0);
    // The lower bound keeps the fixture's own cards out, so the copies hold just the 700 rows made
    // above, in id order.
    auto table = db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID >= 100 ORDER BY 名刺ID", dbOpenDynaset);
    ASSERT_TRUE(table);
    struct Copy {
        const char* name;
        std::unique_ptr<Recordset> set;
    } copies[] = {
        {"snapshot query", db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID >= 100 ORDER BY 名刺ID", dbOpenSnapshot)},
        {"snapshot of a set", table->OpenRecordset(dbOpenSnapshot)},
        {"grouped query", db->OpenRecordset("SELECT 名刺ID, 名前, ﾌﾗｸﾞ1 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID >= 100 GROUP BY 名刺ID, 名前, ﾌﾗｸﾞ1 ORDER BY 名刺ID",
                                            dbOpenSnapshot)},
    };
    for (Copy& c : copies) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.set) << Err().Description;
        ASSERT_EQ(c.set->RecordCount(), 700);
        // Differences are counted and compared with 0 once after both walks. One assertion per
        // cell would flood the output if a whole block of rows were misplaced.
        int wrong = 0, id = 100;
        for (c.set->MoveFirst(); !c.set->IsEOF(); c.set->MoveNext(), ++id)
            wrong += c.set->Fields("名刺ID") != Value(id) || c.set->Fields("名前") != Value("n" + std::to_string(id)) ||
                     c.set->Fields("ﾌﾗｸﾞ1").toLong() != id % 7;
        // The walk began at 100 and counts up with each row, so 800 proves that it ended after
        // exactly 700. The walk back starts from that value and lowers it before each comparison:
        // the first name it expects is n799.
        EXPECT_EQ(id, 800);
        for (c.set->MoveLast(); !c.set->IsBOF(); c.set->MovePrevious())
            wrong += c.set->Fields("名前") != Value("n" + std::to_string(--id));
        EXPECT_EQ(wrong, 0);
    }
}

// A copied set holds every kind of cell as the live row reads: empty and long texts, Nulls,
// a false Boolean left Null, dates, a binary value larger than a block of the store and an empty
// one, and a number kept in a text field.
TEST_F(DaoTest, SnapshotCellsReadAsTheLiveRow)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    // 200 << 10 is 204800 bytes, all of the same value. The length and the content are compared
    // later, so a value stored in pieces has to be put together completely.
    const Bytes big(200 << 10, 0x5A);
    std::string longName;  // the field's 20 characters, 60 bytes
    for (int i = 0; i < 20; ++i) longName += "長";
    struct Row {
        int id;
        Value name, photo, made;
    } const rows[] = {
        {10, Value(""), Value(big), Value(makeDate(2001, 2, 3, 4, 5, 6))},
        {11, Value(longName), Value(Bytes{}), Value()},
        {12, Value(), Value(Bytes{1, 0, 2}), Value(makeDate(1899, 12, 30))},
    };
    {
        auto add = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
        ASSERT_TRUE(add);
        for (const Row& r : rows) {
            ASSERT_EQ(add->AddNew(), 0);
            add->SetFieldValue("名刺ID", r.id);
            add->SetFieldValue("名前", r.name);
            add->SetFieldValue("写真", r.photo);
            add->SetFieldValue("作成", r.made);
            ASSERT_EQ(add->Update(), 0) << Err().Description;
        }
    }
    // Goes through the raw handle and so past the checks of SetFieldValue, which is how a number
    // gets offered to a text field. The last assertion of the test expects it to read as the text
    // "12". It must run before the sets below are opened, since the copies are made then.
    sqlite3_exec(DatabaseAccess::handle(*db), "UPDATE \"名刺ﾃﾞｰﾀ\" SET \"登録日\" = 12 WHERE \"名刺ID\" = 12", nullptr, nullptr, nullptr);
    const char* const sql = "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID >= 10 ORDER BY 名刺ID";
    auto live = db->OpenRecordset(sql, dbOpenDynaset);
    ASSERT_TRUE(live);
    for (int type : {dbOpenSnapshot, dbOpenForwardOnly}) {
        SCOPED_TRACE(type);
        auto copy = db->OpenRecordset(sql, type);
        ASSERT_TRUE(copy) << Err().Description;
        int n = 0;
        // Both sets step together. Only the live one is sent to its first row: the copy stands
        // there from its opening, and a forward-only copy could not be relied on to go back.
        for (live->MoveFirst(); !live->IsEOF(); live->MoveNext(), copy->MoveNext(), ++n) {
            ASSERT_FALSE(copy->IsEOF());
            for (int f = 0; f < live->FieldCount(); ++f) {
                Value a, b;
                ASSERT_EQ(live->GetFieldValue(f, a), 0);
                ASSERT_EQ(copy->GetFieldValue(f, b), 0);
                // The statement orders by id and rows is listed by id, so n is also the index of
                // the expected card and can name it in a failure message.
                EXPECT_EQ(a, b) << "card " << rows[n].id << " field " << live->FieldInfo(f)->Name;
            }
        }
        EXPECT_EQ(n, 3);
        EXPECT_TRUE(copy->IsEOF());
    }
    // The values themselves, so both sides cannot be wrong alike.
    auto snap = db->OpenRecordset(sql, dbOpenSnapshot);
    ASSERT_TRUE(snap);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(snap->Fields("名前"), r.name);
        EXPECT_EQ(snap->Fields("写真"), r.photo);
        EXPECT_EQ(snap->Fields("作成"), r.made);
        EXPECT_EQ(snap->Fields("確認"), Value::boolean(false));
        EXPECT_EQ(snap->Fields("ｷｬﾋﾞﾈｯﾄ2ID"), Value());
        snap->MoveNext();
    }
    // The loop left the set one step past its last row, card 12. One step back returns to it for
    // the field that was written behind the layer's back.
    snap->MovePrevious();
    EXPECT_EQ(snap->Fields("登録日"), Value("12"));
}

// A copied set takes its rows straight from the engine as it meets them: where the engine hands
// them back in another order (its own sort of keys met through an index) every row must still
// stand with its own key, and the copy's way in is no function a statement of anyone else (or a
// file's own view) can call.
TEST_F(DaoTest, CopiedRowsStayWithTheirKeys)
{
    Database* db = createCards();
    ASSERT_TRUE(db);
    ASSERT_EQ(m_ws->BeginTrans(), 0);
    {
        auto add = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
        ASSERT_TRUE(add);
        // Cabinets out of step with the ids, so the index meets the rows out of key order.
        for (int id = 1; id <= 300; ++id) {
            ASSERT_EQ(add->AddNew(), 0);
            add->SetFieldValue("名刺ID", id);
            add->SetFieldValue("名前", "n" + std::to_string(id));
            // Odd ids get half-width ｶ and even ids hiragana か before a number from 0 to 16. The
            // two fold alike, so ids 17 and 34 both read カ0 after folding and only the bytes of
            // their texts decide the order. The sorts below therefore meet many near ties.
            add->SetFieldValue("名前ﾖﾐ", std::string(id % 2 ? "ｶ" : "か") + std::to_string(id % 17));
            // 7 leaves 1 when divided by 3, so the cabinet equals the id's own remainder: ids 1,
            // 4, 7 and so on are in cabinet 1. That is 100 of the 300 cards, and cabinets above 0
            // hold 200, both over the 90 asked for below.
            add->SetFieldValue("ｷｬﾋﾞﾈｯﾄID", (id * 7) % 3);
            ASSERT_EQ(add->Update(), 0) << Err().Description;
        }
    }
    ASSERT_EQ(m_ws->CommitTrans(), 0);
    for (const char* sql : {"SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ｷｬﾋﾞﾈｯﾄID = 1", "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ｷｬﾋﾞﾈｯﾄID = 1 ORDER BY 名前ﾖﾐ",
                            "SELECT 名前, 名刺ID FROM 名刺ﾃﾞｰﾀ WHERE ｷｬﾋﾞﾈｯﾄID > 0 ORDER BY 名前ﾖﾐ DESC, 名刺ﾃﾞｰﾀ.名刺ID"}) {
        SCOPED_TRACE(sql);
        auto live = db->OpenRecordset(sql, dbOpenDynaset);
        auto copy = db->OpenRecordset(sql, dbOpenSnapshot);
        ASSERT_TRUE(live && copy) << Err().Description;
        ASSERT_GT(copy->RecordCount(), 90);
        EXPECT_EQ(ids(copy.get()), ids(live.get()));
        int wrong = 0;
        for (copy->MoveFirst(); !copy->IsEOF(); copy->MoveNext()) {
            const int64_t id = copy->Fields("名刺ID").toLong();
            wrong += copy->Fields("名前") != Value("n" + std::to_string(id));
            // A bookmark taken from the copy is used on the live set. It has to lead to the card
            // with the same id, which shows that the copied row was stored beside its own key and
            // not beside a neighbour's.
            wrong += live->SetBookmark(copy->Bookmark()) != 0 || live->Fields("名刺ID").toLong() != id;
        }
        EXPECT_EQ(wrong, 0);
    }
    sqlite3* raw = DatabaseAccess::handle(*db);
    EXPECT_NE(sqlite3_exec(raw, "SELECT kv_keep_row(1, 2)", nullptr, nullptr, nullptr), SQLITE_OK);
    // SQLite accepts the view because it does not look the function up until the view is used. The
    // refusal therefore has to come when the view is read, which the next line checks.
    ASSERT_EQ(sqlite3_exec(raw, "CREATE VIEW v AS SELECT kv_keep_row(rowid, \"名前\") FROM \"名刺ﾃﾞｰﾀ\"", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_NE(sqlite3_exec(raw, "SELECT * FROM v", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(db->OpenRecordset("SELECT kv_keep_row(名刺ID, 名前) FROM 名刺ﾃﾞｰﾀ", dbOpenSnapshot));
}

// Sets are ordered in memory: every kind must order as the engine's ORDER BY orders the rows,
// over every kind of stored value (Null, integers beside reals, texts that fold alike, binaries).
TEST_F(DaoTest, SetsOrderAsTheEngine)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    // Written through the raw handle because the layer would refuse much of it: the flag column
    // gets a fraction, a text and a binary value beside its integers. The sets still have to place
    // such values as the engine does.
    ASSERT_EQ(sqlite3_exec(DatabaseAccess::handle(*db),
                           "INSERT INTO \"名刺ﾃﾞｰﾀ\" (\"名刺ID\", \"名前\", \"名前ﾖﾐ\", \"登録日\", \"ﾌﾗｸﾞ1\", \"確認\", \"作成\")"
                           " VALUES (20, 'カ', 'b', NULL, 12, 1, 5), (21, 'ｶ', 'B', '12', NULL, 0, NULL),"
                           " (22, 'か', 'ｶﾞ', '3.5', 3.5, -1, 7), (23, 'ガ', 'が', 'ｶ', 'z', 1, 5),"
                           " (24, NULL, 'a', X'00', X'00', 0, 6), (25, 'カ', 'b', 'B', 12.0, 1, 5),"
                           " (26, 'x', '', 'b', -4, 1, 4), (27, 'X', NULL, 'b', 12.5, 0, 5)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const char* const orders[] = {"登録日", "登録日 DESC, 名前", "名前ﾖﾐ DESC", "名刺ﾃﾞｰﾀ.名前, 名刺ID DESC",
                                  "確認, 作成 DESC", "名前 ASC, 名前ﾖﾐ ASC, 登録日 DESC",
                                  "ﾌﾗｸﾞ1, 名刺ID DESC", "ﾌﾗｸﾞ1 DESC"};
    // Replaces the fixture's ids inside this test. It takes a reference and has no guard for an
    // empty set, which holds here because the filter always leaves the eight inserted cards.
    auto ids = [](Recordset& rs) {
        std::vector<int64_t> out;
        for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) out.push_back(rs.Fields("名刺ID").toLong());
        return out;
    };
    auto all = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
    ASSERT_TRUE(all);
    for (const char* order : orders) {
        SCOPED_TRACE(order);
        // The engine's own order, the same terms in its ORDER BY.
        auto terms = translateJet(order, JetTextKind::OrderList);
        ASSERT_TRUE(terms);
        std::vector<int64_t> expected;
        sqlite3_stmt* st = nullptr;
        // Prepared on the layer's own connection, since the JPN collation named in the translated
        // terms is registered there and is not part of the file. The final rowid decides between
        // equal rows and gives the expected list one definite order; the sets must break ties the
        // same way.
        ASSERT_EQ(sqlite3_prepare_v2(DatabaseAccess::handle(*db),
                                     ("SELECT \"名刺ID\" FROM \"名刺ﾃﾞｰﾀ\" WHERE \"名刺ID\" >= 20 ORDER BY " + terms->sql + ", rowid").c_str(),
                                     -1, &st, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW) expected.push_back(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        ASSERT_EQ(expected.size(), 8u);
        const std::string sql = std::string("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID >= 20 ORDER BY ") + order;
        auto live = db->OpenRecordset(sql, dbOpenDynaset);
        ASSERT_TRUE(live) << Err().Description;
        EXPECT_EQ(ids(*live), expected);
        // A requery builds the order anew, so the same list is asked for again to catch a path
        // that sorts only at the first opening.
        EXPECT_EQ(live->Requery(), 0);
        EXPECT_EQ(ids(*live), expected) << "requeried";
        all->Filter = "名刺ID >= 20";
        all->Sort = order;
        auto sorted = all->OpenRecordset();
        ASSERT_TRUE(sorted) << Err().Description;
        EXPECT_EQ(ids(*sorted), expected) << "Sort";
        for (int type : {dbOpenSnapshot, dbOpenForwardOnly}) {
            auto copy = db->OpenRecordset(sql, type);
            ASSERT_TRUE(copy) << Err().Description;
            std::vector<int64_t> got;
            // Reads from where the set stands after opening and does not call MoveFirst, so the
            // same loop serves the snapshot and the forward-only set.
            for (; !copy->IsEOF(); copy->MoveNext()) got.push_back(copy->Fields("名刺ID").toLong());
            EXPECT_EQ(got, expected) << "type " << type;
        }
    }
}

// Seek looks up keys in a chosen index of a table-type set. The index used here has two fields,
// both descending, which is where "greater" and "after" part ways.
TEST_F(DaoTest, TableTypeSeekOnMultiKeyIndex)
{
    Database* db = m_ws->CreateDatabase(path("~IMCatDB.cdb"), dbLangJapanese);
    ASSERT_TRUE(db);
    auto td = db->CreateTableDef("画像V30L10");
    Field id = CreateField("画像ID", dbLong);
    id.Attributes |= dbAutoIncrField;
    td->AppendField(id);
    td->AppendField(CreateField("作成時刻", dbDate));
    td->AppendField(CreateField("明度", dbDouble));
    td->AppendField(CreateField("ﾌｧｲﾙ名", dbText, 255));
    Index idx = td->CreateIndex("画像属性情報検索ｲﾝﾃﾞｯｸｽ");
    idx.AppendField("作成時刻", dbDescending);
    idx.AppendField("明度", dbDescending);
    td->AppendIndex(idx);
    Index light = td->CreateIndex("明度");
    light.AppendField("明度");
    td->AppendIndex(light);
    ASSERT_EQ(db->AppendTableDef(std::move(td)), 0) << Err().Description;
    auto rs = db->OpenRecordset("画像V30L10", dbOpenTable);
    ASSERT_TRUE(rs);
    struct Row { int day; double light; const char* file; } const rows[] = {
        {1, 0.5, "a.tif"}, {2, 0.1, "b.tif"}, {2, 0.9, "c.tif"}, {3, 0.3, "d.tif"}};
    for (const Row& r : rows) {
        rs->AddNew();
        rs->SetFieldValue("作成時刻", makeDate(2001, 3, r.day));
        rs->SetFieldValue("明度", r.light);
        rs->SetFieldValue("ﾌｧｲﾙ名", r.file);
        ASSERT_EQ(rs->Update(), 0) << Err().Description;
    }
    // Seek has no meaning until an index is chosen, so it is refused by number. A wrong index name
    // gets another number, and choosing a real one afterwards still works.
    EXPECT_EQ(rs->Seek("=", {Value(makeDate(2001, 3, 2))}), kJetNoIndexSet);
    EXPECT_EQ(rs->SetCurrentIndex("ない"), kJetNotAnIndex);
    ASSERT_EQ(rs->SetCurrentIndex("画像属性情報検索ｲﾝﾃﾞｯｸｽ"), 0) << Err().Description;
    // Index order: both fields descending.
    EXPECT_EQ(ids(rs.get(), "画像ID"), (std::vector<int64_t>{4, 3, 2, 1}));

    // Operators follow the index order, not the size of the value. For the key day 2 and 0.5 the
    // index has c.tif (0.9) before it and b.tif (0.1) after it, so ">=" finds b.tif and "<=" finds
    // c.tif. A key of fewer values than the index has fields matches on its leading field, and "="
    // then takes the first such row.
    struct Case {
        const char* name;
        const char* op;
        std::vector<Value> keys;
        const char* file;  // nullptr: no match
    } const cases[] = {
        {"eq_full_key", "=", {Value(makeDate(2001, 3, 2)), Value(0.1)}, "b.tif"},
        {"eq_prefix_first_in_order", "=", {Value(makeDate(2001, 3, 2))}, "c.tif"},
        {"eq_miss", "=", {Value(makeDate(2001, 3, 2)), Value(0.2)}, nullptr},
        {"ge_descending", ">=", {Value(makeDate(2001, 3, 2)), Value(0.5)}, "b.tif"},
        {"gt_descending", ">", {Value(makeDate(2001, 3, 2)), Value(0.9)}, "b.tif"},
        {"le_descending", "<=", {Value(makeDate(2001, 3, 2)), Value(0.5)}, "c.tif"},
        {"lt_before_first", "<", {Value(makeDate(2001, 3, 3))}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A search without a result is not an error: Seek returns 0 and the miss shows in NoMatch,
        // with the set at EOF. Callers that test the return value alone would take a miss for a
        // hit.
        ASSERT_EQ(rs->Seek(c.op, c.keys), 0) << Err().Description;
        EXPECT_EQ(rs->NoMatch(), c.file == nullptr);
        if (c.file) {
            EXPECT_EQ(rs->Fields("ﾌｧｲﾙ名"), Value(c.file));
        } else {
            EXPECT_TRUE(rs->IsEOF());
        }
    }
    // Seeks of the same shape on another index go by that index, and back.
    for (const char* index : {"明度", "画像属性情報検索ｲﾝﾃﾞｯｸｽ", "明度"}) {
        SCOPED_TRACE(index);
        ASSERT_EQ(rs->SetCurrentIndex(index), 0);
        // The same operator and the same single key are used each time, so anything kept from the
        // last Seek has to be renewed when the index changes. On 明度 the key 0.1 finds b.tif; on
        // the other index it is compared with the time field and matches nothing.
        ASSERT_EQ(rs->Seek("=", {Value(0.1)}), 0);
        EXPECT_EQ(rs->NoMatch(), std::string_view(index) != "明度");
        if (!rs->NoMatch()) {
            EXPECT_EQ(rs->Fields("ﾌｧｲﾙ名"), Value("b.tif"));
        }
    }
    ASSERT_EQ(rs->SetCurrentIndex("画像属性情報検索ｲﾝﾃﾞｯｸｽ"), 0);
    // The walk goes on in index order from a found row.
    ASSERT_EQ(rs->Seek("=", {Value(makeDate(2001, 3, 2))}), 0);
    // The Seek found c.tif, the first row of day 2. The next row in the index is b.tif, so a walk
    // can go on from a found row through all rows with the same leading key.
    ASSERT_EQ(rs->MoveNext(), 0);
    EXPECT_EQ(rs->Fields("ﾌｧｲﾙ名"), Value("b.tif"));
    // A row added after the set opened is found by Seek.
    auto other = db->OpenRecordset("画像V30L10", dbOpenDynaset);
    other->AddNew();
    other->SetFieldValue("作成時刻", makeDate(2001, 3, 9));
    other->SetFieldValue("ﾌｧｲﾙ名", "e.tif");
    ASSERT_EQ(other->Update(), 0);
    ASSERT_EQ(rs->Seek("=", {Value(makeDate(2001, 3, 9))}), 0);
    EXPECT_EQ(rs->Fields("ﾌｧｲﾙ名"), Value("e.tif"));
    EXPECT_EQ(rs->Fields("画像ID"), Value(5));  // auto-increment
}

// An Update that fails must not cost the caller what was typed in. The row being added or edited
// stays in the buffer, a value can be corrected, and Update is called again without a new AddNew
// or Edit.
TEST_F(DaoTest, DuplicateKeyLeavesTheBufferPending)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
    ASSERT_EQ(rs->AddNew(), 0);
    rs->SetFieldValue("名刺ID", 3);
    rs->SetFieldValue("名前", "新");
    EXPECT_EQ(rs->Update(), kJetDuplicateKey);
    EXPECT_EQ(Err().Number, kJetDuplicateKey);
    EXPECT_EQ(rs->EditMode(), dbEditAdd);
    // While the add is pending, reading a field gives the buffer's value and not that of the row
    // that was current before.
    EXPECT_EQ(rs->Fields("名前"), Value("新"));
    // The caller retries with the next id; the success clears the error left behind.
    rs->SetFieldValue("名刺ID", 7);
    ASSERT_EQ(rs->Update(), 0);
    EXPECT_EQ(Err().Number, 0);
    EXPECT_EQ(Err().Description, "");
    EXPECT_EQ(rs->RecordCount(), 7);
    // Edit of an existing row into a duplicate, and a Null primary key.
    rs->MoveFirst();
    rs->Edit();
    rs->SetFieldValue("名刺ID", 2);
    EXPECT_EQ(rs->Update(), kJetDuplicateKey);
    EXPECT_EQ(rs->EditMode(), dbEditInProgress);
    // A Null key is refused with a number of its own, apart from the duplicate. The edit stays
    // open after both failures until CancelUpdate ends it, and the row then reads its stored id
    // again.
    rs->SetFieldValue("名刺ID", Value());
    EXPECT_EQ(rs->Update(), kJetNullInIndex);
    EXPECT_EQ(rs->CancelUpdate(), 0);
    EXPECT_EQ(rs->Fields("名刺ID"), Value(1));
}

// A run of AddNew writes what each row sets, whichever fields that is (a field a row leaves
// alone is Null, a Boolean False, never the last row's value), and an add that fails leaves no
// row behind, in the table or in the set.
TEST_F(DaoTest, AddedRowsReadBackAsSetAndFailedAddsLeaveNothing)
{
    Database* db = createCards();
    ASSERT_TRUE(db);
    struct Row {
        int id;
        Value name, flag, checked, made;
    } const rows[] = {
        {1, Value("a"), Value(3), Value::boolean(true), Value()},
        {2, Value(), Value(), Value(), Value()},
        {3, Value("c"), Value(), Value(), Value(makeDate(2001, 2, 3))},
        {4, Value("d"), Value(5), Value::boolean(true), Value()},
        {5, Value("e"), Value(6), Value(), Value()},
    };
    auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenTable);
    ASSERT_TRUE(rs);
    // Good and failing adds share one transaction. The commit afterwards must keep the five good
    // rows, so a failed insert may undo itself but not what was added before it.
    ASSERT_EQ(m_ws->BeginTrans(), 0);
    std::vector<int64_t> marks;
    for (const Row& r : rows) {
        ASSERT_EQ(rs->AddNew(), 0);
        ASSERT_EQ(rs->SetFieldValue("名刺ID", Value(r.id)), 0);
        const std::pair<const char*, const Value*> sets[] = {{"名前", &r.name}, {"ﾌﾗｸﾞ1", &r.flag}, {"確認", &r.checked}, {"作成", &r.made}};
        // Null entries are skipped and not set to Null: the point is a field the caller leaves
        // alone. Row 2 sets its id only and follows a row that set more, so a value left over from
        // row 1 would be seen in it.
        for (const auto& [field, v] : sets) {
            if (!v->isNull()) {
                ASSERT_EQ(rs->SetFieldValue(field, Value(*v)), 0) << field;
            }
        }
        ASSERT_EQ(rs->Update(), 0) << Err().Description;
        // Kept for each add so that every row can be visited again later by its bookmark, whatever
        // place it has in the set.
        marks.push_back(rs->LastModified());
    }
    // Adds that fail: a key already there, a Null key, each after a good add of the same fields.
    for (const Value& key : {Value(3), Value()}) {
        ASSERT_EQ(rs->AddNew(), 0);
        rs->SetFieldValue("名刺ID", key);
        rs->SetFieldValue("名前", "x");
        EXPECT_NE(rs->Update(), 0);
        EXPECT_EQ(rs->CancelUpdate(), 0);
    }
    ASSERT_EQ(m_ws->CommitTrans(), 0);
    // The set's own count and the table's count are asked separately. A failed add could leave an
    // entry in one of them without the other.
    EXPECT_EQ(rs->RecordCount(), 5);
    EXPECT_EQ(db->TableDefs("名刺ﾃﾞｰﾀ")->RecordCount(), 5);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.id);
        ASSERT_EQ(rs->SetBookmark(marks[i]), 0);
        EXPECT_EQ(rs->Fields("名刺ID"), Value(r.id));
        EXPECT_EQ(rs->Fields("名前"), r.name);
        EXPECT_EQ(rs->Fields("ﾌﾗｸﾞ1"), r.flag);
        EXPECT_EQ(rs->Fields("確認"), r.checked.isNull() ? Value::boolean(false) : r.checked);
        EXPECT_EQ(rs->Fields("作成"), r.made);
    }
    auto copy = db->OpenRecordset("SELECT 名刺ID, 名前 FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID", dbOpenSnapshot);
    ASSERT_TRUE(copy);
    EXPECT_EQ(ids(copy.get()), (std::vector<int64_t>{1, 2, 3, 4, 5}));
}

// AddNew starts from an empty row whatever the set was doing: an edit left pending or an add
// whose Update failed leaves none of its values in the new row. A table of more than 64 fields
// writes each row's fields to their own columns as well, whichever fields a row sets.
TEST_F(DaoTest, AddNewStartsEmptyOverPendingEditsAndOnWideTables)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
    ASSERT_TRUE(rs);
    ASSERT_EQ(rs->MoveFirst(), 0);
    ASSERT_EQ(rs->Edit(), 0);
    ASSERT_EQ(rs->SetFieldValue("写真", Value(Bytes{1, 2, 3})), 0);
    ASSERT_EQ(rs->AddNew(), 0);  // the edit is dropped
    // The add buffer holds nothing of the edited row: its key is missing, not the edited one's.
    EXPECT_EQ(rs->Fields("名刺ID"), Value());
    EXPECT_EQ(rs->Fields("名前"), Value());
    EXPECT_EQ(rs->Fields("写真"), Value());
    // Nothing has been set since AddNew, so the key is Null. If the key of the dropped edit had
    // stayed in the buffer, the answer would have been a duplicate. The add stays pending, and the
    // next line repairs it by giving the id.
    EXPECT_EQ(rs->Update(), kJetNullInIndex);
    ASSERT_EQ(rs->SetFieldValue("名刺ID", 20), 0);
    ASSERT_EQ(rs->Update(), 0) << Err().Description;
    // An add refused by the engine, then a new add without CancelUpdate.
    ASSERT_EQ(rs->AddNew(), 0);
    ASSERT_EQ(rs->SetFieldValue("名刺ID", 20), 0);
    ASSERT_EQ(rs->SetFieldValue("名前", "重複"), 0);
    ASSERT_EQ(rs->SetFieldValue("確認", Value::boolean(true)), 0);
    ASSERT_EQ(rs->Update(), kJetDuplicateKey);
    ASSERT_EQ(rs->AddNew(), 0);
    EXPECT_EQ(rs->Fields("名前"), Value());
    EXPECT_EQ(rs->Fields("確認"), Value::boolean(false));
    ASSERT_EQ(rs->SetFieldValue("名刺ID", 21), 0);
    ASSERT_EQ(rs->Update(), 0) << Err().Description;
    for (int id : {20, 21}) {
        SCOPED_TRACE(id);
        auto row = db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = " + std::to_string(id), dbOpenSnapshot);
        ASSERT_TRUE(row);
        ASSERT_FALSE(row->IsEOF());
        EXPECT_EQ(row->Fields("名前"), Value());
        EXPECT_EQ(row->Fields("名前ﾖﾐ"), Value());
        EXPECT_EQ(row->Fields("ｷｬﾋﾞﾈｯﾄID"), Value());
        EXPECT_EQ(row->Fields("確認"), Value::boolean(false));
        EXPECT_EQ(row->Fields("写真"), Value());
    }
    auto first = db->OpenRecordset("SELECT 写真 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 1", dbOpenSnapshot);
    ASSERT_TRUE(first);
    // Card 1 was being edited when AddNew dropped the edit. Its picture has to be Null still,
    // which shows that the dropped bytes were written neither to the new row nor to the old one.
    EXPECT_EQ(first->Fields("写真"), Value());

    // With 70 fields the numbers run from 0 to 69 and pass 64. Row 1, for example, sets fields 1,
    // 68 and 65 to 101, 168 and 165, so each row has fields set on both sides of that limit.
    constexpr int kWide = 70;
    auto td = db->CreateTableDef("広い");
    for (int i = 0; i < kWide; ++i) td->AppendField(CreateField("f" + std::to_string(i), dbLong));
    ASSERT_EQ(db->AppendTableDef(std::move(td)), 0);
    auto wide = db->OpenRecordset("広い", dbOpenTable);
    ASSERT_TRUE(wide);
    // Row r sets fields r, 69 - r and 64 + r to 100 r + the field's number.
    for (int r = 0; r < 3; ++r) {
        ASSERT_EQ(wide->AddNew(), 0);
        for (int f : {r, kWide - 1 - r, 64 + r}) ASSERT_EQ(wide->SetFieldValue(f, 100 * r + f), 0);
        ASSERT_EQ(wide->Update(), 0) << Err().Description;
    }
    auto back = db->OpenRecordset("SELECT * FROM 広い ORDER BY f0 DESC", dbOpenSnapshot);
    ASSERT_TRUE(back);
    int rows = 0;
    for (back->MoveFirst(); !back->IsEOF(); back->MoveNext(), ++rows) {
        Value v;
        // The row is recognised by which of fields 0 to 2 holds a value, since each row sets
        // exactly one of them. The check so does not depend on the order of the rows, two of which
        // have Null in f0.
        int r = -1;
        for (int f = 0; f < 3; ++f)
            if (back->GetFieldValue(f, v) == 0 && !v.isNull()) r = f;
        ASSERT_GE(r, 0);
        SCOPED_TRACE(r);
        for (int f = 0; f < kWide; ++f) {
            ASSERT_EQ(back->GetFieldValue(f, v), 0);
            const bool set = f == r || f == kWide - 1 - r || f == 64 + r;
            EXPECT_EQ(v, set ? Value(100 * r + f) : Value()) << f;
        }
    }
    EXPECT_EQ(rows, 3);
}

// Bookmarks of rows a set added find them, also when the engine hands a deleted row's rowid to
// the next row (the last row deleted, then one added).
TEST_F(DaoTest, BookmarksOfAddedRowsFindThem)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    for (const int type : {dbOpenDynaset, dbOpenTable}) {
        SCOPED_TRACE(type);
        auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", type);
        ASSERT_TRUE(rs);
        std::vector<std::pair<int64_t, int>> added;
        for (const int id : {20, 21, 22}) {
            ASSERT_EQ(rs->AddNew(), 0);
            rs->SetFieldValue("名刺ID", id);
            ASSERT_EQ(rs->Update(), 0);
            // LastModified is taken right after each Update, because the next add replaces it.
            added.push_back({rs->LastModified(), id});
        }
        for (const auto& [mark, id] : added) {
            ASSERT_EQ(rs->SetBookmark(mark), 0);
            EXPECT_EQ(rs->Fields("名刺ID"), Value(id));
        }
        // The last row goes; the next one added takes its rowid and its bookmark leads to it.
        ASSERT_EQ(rs->SetBookmark(added.back().first), 0);
        ASSERT_EQ(rs->Delete(), 0);
        ASSERT_EQ(rs->AddNew(), 0);
        rs->SetFieldValue("名刺ID", 23);
        ASSERT_EQ(rs->Update(), 0);
        // Without AUTOINCREMENT, SQLite gives a new row the largest rowid in the table plus one.
        // Deleting the last row frees its number, so the next row gets the same one and the old
        // bookmark now means the new row. The set must not still treat that number as deleted.
        EXPECT_EQ(rs->LastModified(), added.back().first) << "the engine gave the row a new rowid";
        ASSERT_EQ(rs->SetBookmark(rs->LastModified()), 0);
        EXPECT_EQ(rs->Fields("名刺ID"), Value(23));
        // Clears the added cards, so the second type of set starts from the same table and can use
        // the same ids.
        ASSERT_EQ(db->Execute("DELETE FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID >= 20"), 0);
    }
}

// Bookmarks lead to their rows whether the set's rowids run together or lie far apart, for the
// rows the set had and for one added after it first looked a bookmark up.
TEST_F(DaoTest, BookmarksLeadToTheirRowsOverRunsAndGaps)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    {
        auto add = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
        ASSERT_TRUE(add);
        // Adds 200 cards one after the other, ids 100 to 299. In the second round the statement
        // below takes out 101 to 289, which leaves a hole of 189 rows in the middle of the table.
        for (int id = 100; id < 300; ++id) {
            ASSERT_EQ(add->AddNew(), 0);
            add->SetFieldValue("名刺ID", id);
            ASSERT_EQ(add->Update(), 0);
        }
    }
    for (const bool gaps : {false, true}) {
        if (gaps) {
            ASSERT_EQ(db->Execute("DELETE FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID > 100 AND 名刺ID < 290"), 0);
        }
        for (const int type : {dbOpenDynaset, dbOpenTable}) {
            SCOPED_TRACE(std::string(gaps ? "gaps " : "run ") + std::to_string(type));
            auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", type);
            ASSERT_TRUE(rs);
            std::vector<std::pair<int64_t, Value>> marks;
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
                marks.push_back({rs->Bookmark(), rs->Fields("名刺ID")});
            // A bookmark is looked up before the add on purpose of order: whatever the set
            // prepares for the first lookup exists by then, and the row added next has to be found
            // as well.
            ASSERT_EQ(rs->SetBookmark(marks.front().first), 0);
            ASSERT_EQ(rs->AddNew(), 0);
            rs->SetFieldValue("名刺ID", 999);
            ASSERT_EQ(rs->Update(), 0);
            marks.push_back({rs->LastModified(), Value(999)});
            for (const auto& [mark, id] : marks) {
                ASSERT_EQ(rs->SetBookmark(mark), 0);
                EXPECT_EQ(rs->Fields("名刺ID"), id);
            }
            // A number far beyond the last row belongs to no row of the set and must be refused,
            // even where rowids run without gaps and a place could be computed from them.
            EXPECT_NE(rs->SetBookmark(marks.back().first + 100000), 0);
            ASSERT_EQ(db->Execute("DELETE FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 999"), 0);
        }
    }
    ASSERT_EQ(db->Execute("DELETE FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID >= 100"), 0);
}

// Transactions belong to the workspace: one BeginTrans covers all its open databases, and levels
// can be nested. The same steps run with each combination of commit and rollback.
TEST_F(DaoTest, TransactionsNestAndSpanDatabases)
{
    Database* a = fixture();
    ASSERT_TRUE(a);
    Database* b = createCards("OTHER.MDB");
    ASSERT_TRUE(b);
    auto add = [](Database* db, int id) {
        auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
        rs->AddNew();
        rs->SetFieldValue("名刺ID", id);
        return rs->Update();
    };
    // Looks through a new snapshot, so the answer comes from the table as it is now and not from a
    // set that was open during the transaction.
    auto has = [](Database* db, int id) {
        auto rs = db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = " + std::to_string(id), dbOpenSnapshot);
        return rs && rs->RecordCount() == 1;
    };
    // An inner commit is final only when the outer level commits too: in the third case the inner
    // row disappears although its own level was committed. An inner rollback takes its own row and
    // leaves the outer one.
    struct Case {
        const char* name;
        bool commitInner;
        bool commitOuter;
        bool outerRow, innerRow;
    } const cases[] = {
        {"both_commit", true, true, true, true},
        {"inner_rolled_back", false, true, true, false},
        {"outer_rolled_back_after_inner_commit", true, false, false, false},
        {"both_rolled_back", false, false, false, false},
    };
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case takes two new ids, so a row that an earlier case committed cannot be mistaken
        // for a result of this one.
        const int outerId = id++, innerId = id++;
        ASSERT_EQ(m_ws->BeginTrans(), 0);
        ASSERT_EQ(add(a, outerId), 0);
        ASSERT_EQ(m_ws->BeginTrans(), 0);
        EXPECT_EQ(m_ws->TransactionLevel(), 2);
        ASSERT_EQ(add(a, innerId), 0);
        // The second database is written only in the inner level, so it has to join a transaction
        // that began without a change to it, and it must follow the inner level's fate exactly as
        // the first one does.
        ASSERT_EQ(add(b, innerId), 0);
        ASSERT_EQ(c.commitInner ? m_ws->CommitTrans() : m_ws->Rollback(), 0);
        ASSERT_EQ(c.commitOuter ? m_ws->CommitTrans() : m_ws->Rollback(), 0);
        EXPECT_EQ(m_ws->TransactionLevel(), 0);
        EXPECT_EQ(has(a, outerId), c.outerRow);
        EXPECT_EQ(has(a, innerId), c.innerRow);
        EXPECT_EQ(has(b, innerId), c.innerRow);
    }
    EXPECT_EQ(m_ws->CommitTrans(), kJetNoTransaction);

    // DDL rolls back with the transaction.
    ASSERT_EQ(m_ws->BeginTrans(), 0);
    auto td = a->CreateTableDef("一時");
    td->AppendField(CreateField("x", dbLong));
    ASSERT_EQ(a->AppendTableDef(std::move(td)), 0);
    ASSERT_TRUE(a->TableDefs("名刺ﾃﾞｰﾀ")->AppendField(CreateField("追加", dbLong)) == 0);
    // Taken before the rollback and used after it. The same object must forget the field that was
    // rolled back and return to ten fields, so callers may keep the pointer across a rollback.
    TableDef* cards = a->TableDefs("名刺ﾃﾞｰﾀ");
    ASSERT_EQ(m_ws->Rollback(), 0);
    EXPECT_EQ(a->TableDefs("一時"), nullptr);
    EXPECT_EQ(cards->Fields("追加"), nullptr);
    EXPECT_EQ(cards->FieldCount(), 10);
    a->Close();
    // The checks so far looked at the objects in memory. Opening the file again shows that neither
    // the new table nor the new field reached the disk.
    a = m_ws->OpenDatabase(path("KVCARD.MDB"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->TableDefs("一時"), nullptr);
    EXPECT_EQ(Err().Number, kJetItemNotFound);
    EXPECT_EQ(a->TableDefs("名刺ﾃﾞｰﾀ")->Fields("追加"), nullptr);
}

// Neither a rolled-back transaction nor a read scope writes the file; a write inside a read scope
// fails at once instead of being held back, and a scope inside a transaction changes nothing.
TEST_F(DaoTest, RollbackAndReadScopeLeaveTheFileUntouched)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    const std::string file = path("KVCARD.MDB");
    // Reads the whole file, so any changed byte counts, also one in the header that no query would
    // show. Later comparisons use EXPECT_TRUE on the equality, which keeps a failure from printing
    // two binary files.
    auto bytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
    ASSERT_TRUE(rs);

    ASSERT_EQ(m_ws->BeginTrans(), 0);
    ASSERT_EQ(rs->Edit(), 0);
    ASSERT_EQ(rs->SetFieldValue("名前", Value("変更")), 0);
    ASSERT_EQ(rs->Update(), 0);
    ASSERT_EQ(m_ws->Rollback(), 0);
    EXPECT_TRUE(bytes() == before);
    EXPECT_FALSE(fs::exists(file + "-journal"));
    EXPECT_EQ(rs->Fields("名前").toText(), "田中");

    {
        // The braces are the scope: it ends where the object is destroyed, and the checks of the
        // file and of later writing depend on that place.
        ReadScope reading(db);
        int rows = 0;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) rows += rs->Fields("名刺ID").isNull() ? 0 : 1;
        EXPECT_EQ(rows, 6);
        // The statement has to fail while the scope is open. Were it held back until the end, the
        // file would change after the caller had been told nothing, which the comparison after the
        // block would reveal.
        EXPECT_NE(db->Execute("UPDATE 名刺ﾃﾞｰﾀ SET 名前 = 'x' WHERE 名刺ID = 1"), 0);
    }
    EXPECT_TRUE(bytes() == before);
    EXPECT_EQ(sqlite3Tool(file, "SELECT 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 1"), "田中");

    // Inside a transaction the scope stands aside: the write joins the transaction.
    ASSERT_EQ(m_ws->BeginTrans(), 0);
    {
        ReadScope reading(db);
        EXPECT_EQ(db->Execute("UPDATE 名刺ﾃﾞｰﾀ SET 名前 = 'y' WHERE 名刺ID = 1"), 0);
    }
    ASSERT_EQ(m_ws->CommitTrans(), 0);
    // After a scope the connection writes again.
    EXPECT_EQ(db->Execute("UPDATE 名刺ﾃﾞｰﾀ SET 名前 = 'z' WHERE 名刺ID = 2"), 0);
    EXPECT_EQ(sqlite3Tool(file, "SELECT group_concat(名前) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID IN (1, 2)"), "y,z");
}

// A walk inside a read scope reads rows ahead in batches, with the fields asked so far: what it
// reads must be what reading row by row reads, whatever the walk does.
TEST_F(DaoTest, WalkInReadScopeReadsWhatRowByRowReads)
{
    Database* db = createCards();
    ASSERT_TRUE(db);
    sqlite3* h = DatabaseAccess::handle(*db);
    // 150 cards whose reading order is not their key order; some values Null, some binary.
    ASSERT_EQ(sqlite3_exec(h,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)"
                           " INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, 名前, 名前ﾖﾐ, ｷｬﾋﾞﾈｯﾄID, 確認, 写真)"
                           " SELECT i, '名' || i, printf('ﾖ%03d', (i * 37) % 151), 1,"
                           " i % 2,"
                           " CASE WHEN i % 4 = 0 THEN zeroblob(i) ELSE NULL END FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto rs = db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ｷｬﾋﾞﾈｯﾄID = 1 ORDER BY 名前ﾖﾐ", dbOpenDynaset);
    ASSERT_TRUE(rs);
    // Gone behind the set's back: its place reads as deleted.
    ASSERT_EQ(db->Execute("DELETE FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 74"), 0);

    // One line per row; fields the walk first asks for from row 100 on.
    auto cell = [&](const char* field) {
        // Errors are turned into text as well, so a deleted row gives a comparable line instead of
        // ending the walk.
        Value v;
        const int e = rs->GetFieldValue(field, v);
        if (e) return "error " + std::to_string(e);
        return v.isNull() ? std::string("Null") : v.kind() == Value::Kind::Binary ? std::to_string(v.toBytes().size()) + " bytes" : v.toText();
    };
    auto line = [&](int row) {
        // From row 100 the walk asks for two more fields. Rows read ahead by then were fetched for
        // the first two only, so the set has to get the missing ones and still give the right
        // values.
        std::string s = cell("名刺ID") + "|" + cell("名前");
        if (row >= 100) s += "|" + cell("確認") + "|" + cell("写真");
        return s;
    };
    auto forward = [&] {
        std::vector<std::string> out;
        int row = 0;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) out.push_back(line(row++));
        return out;
    };
    // Taken outside any read scope, as the reference for all walks below. It has 150 lines
    // although one card is gone, because the deleted row keeps its place.
    const std::vector<std::string> expected = forward();
    ASSERT_EQ(expected.size(), 150u);
    const std::string deleted = "error " + std::to_string(kJetRecordDeleted);
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [&](const std::string& l) { return l.starts_with(deleted + "|" + deleted); }), 1);

    {
        ReadScope reading(db);
        EXPECT_EQ(forward(), expected);
        // Moving back and jumping read the rows they stand on.
        std::vector<std::string> back;
        // The row number falls with the steps back, so each row is asked for the same fields as on
        // the way forward and the reversed lists can be compared line by line.
        int row = 149;
        for (rs->MoveLast(); !rs->IsBOF(); rs->MovePrevious()) back.push_back(line(row--));
        EXPECT_EQ(back, std::vector<std::string>(expected.rbegin(), expected.rend()));
        rs->MoveFirst();
        for (int i = 0; i < 5; ++i) rs->MoveNext();
        // Five steps from the first row lead to index 5. After a complete walk the set stands at
        // EOF, and the bookmark has to bring it back to that row with its own values and not those
        // of rows read last.
        const int64_t fifth = rs->Bookmark();
        EXPECT_EQ(forward(), expected);
        ASSERT_EQ(rs->SetBookmark(fifth), 0);
        EXPECT_EQ(line(5), expected[5]);
        // The scope ends with the first rows read ahead.
        rs->MoveFirst();
        for (int i = 0; i < 10; ++i, rs->MoveNext()) EXPECT_EQ(line(i), expected[i]);
    }

    // Rows read ahead in one scope are not taken for the file's rows in the next.
    const std::string fifthId = expected[5].substr(0, expected[5].find('|'));
    // Changes the card at index 5, one of the ten read at the end of the scope before. In the new
    // scope exactly this line may differ; a stale row would give no difference at all.
    ASSERT_EQ(db->Execute("UPDATE 名刺ﾃﾞｰﾀ SET 名前 = '変更' WHERE 名刺ID = " + fifthId), 0);
    {
        ReadScope reading(db);
        const std::vector<std::string> walked = forward();
        ASSERT_EQ(walked.size(), expected.size());
        size_t differ = 0;
        for (size_t i = 0; i < walked.size(); ++i)
            if (walked[i] != expected[i]) {
                ++differ;
                EXPECT_NE(walked[i].find("|変更"), std::string::npos) << walked[i];
            }
        EXPECT_EQ(differ, 1u);
    }
}

// Paging a set back and forth outside a read scope reads rows a few at a time and takes them
// again without the file's locks while nothing changed: every change made since, by another
// process, another connection of this one, this connection's own statements, sets and rollbacks,
// is read on the next step to the row.
TEST_F(DaoTest, RowsPagedOutsideAScopeFollowEveryChange)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    auto rs = db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID", dbOpenDynaset);
    ASSERT_TRUE(rs);
    auto other = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
    ASSERT_TRUE(other);
    // The name of the card at a position (1 based), reached by a step from the one beside it, as
    // the card view pages.
    auto nameAt = [&](int position) {
        // Each row is read before the step to the next one, so the set passes through the rows as
        // a viewer does and does not jump over them unread.
        if (rs->MoveFirst() != 0) return std::string("error");
        for (int i = 1; i < position; ++i) (void)rs->Fields("名前"), rs->MoveNext();
        return rs->Fields("名前").toText();
    };
    auto page = [&](bool next) {
        EXPECT_EQ(next ? rs->MoveNext() : rs->MovePrevious(), 0);
        return rs->Fields("名刺ID").toText() + " " + rs->Fields("名前").toText();
    };
    auto setName = [&](int id, const char* name) {
        return db->Execute("UPDATE 名刺ﾃﾞｰﾀ SET 名前 = ? WHERE 名刺ID = ?", {Value(name), Value(id)});
    };
    ASSERT_EQ(nameAt(2), "山田");
    // Goes between positions 3 and 2 twice. After that both rows have been read repeatedly with
    // nothing changed, the state in which they may be answered from memory and in which the
    // changes below have to be noticed.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(page(true), "3 名前");
        EXPECT_EQ(page(false), "2 山田");
    }

    // The order of the entries counts. The transaction is opened by one entry and rolled back by
    // the next, and the value seen after the rollback is 組 because the entry before the
    // transaction wrote it.
    const struct Change {
        const char* name;
        std::function<void()> make;
        const char* seen;  // at position 3, after the change
    } changes[] = {
        {"another process", [&] { kv::testing::sqlite3Tool(path("KVCARD.MDB"), "UPDATE 名刺ﾃﾞｰﾀ SET 名前 = '別' WHERE 名刺ID = 3;"); }, "3 別"},
        {"another connection",
         [&] {
             sqlite3* h = nullptr;
             // A connection of its own in the same process, unknown to the layer. Nothing in the
             // layer can tell the set about this write, so it must be noticed from the file.
             ASSERT_EQ(sqlite3_open(path("KVCARD.MDB").c_str(), &h), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(h, "UPDATE 名刺ﾃﾞｰﾀ SET 名前 = '接続' WHERE 名刺ID = 3", nullptr, nullptr, nullptr), SQLITE_OK);
             sqlite3_close(h);
         },
         "3 接続"},
        {"this connection's statement", [&] { ASSERT_EQ(setName(3, "文"), 0); }, "3 文"},
        {"another set of this connection",
         [&] {
             ASSERT_EQ(other->FindFirst("名刺ID = 3"), 0);
             ASSERT_EQ(other->Edit(), 0);
             other->SetFieldValue("名前", "組");
             ASSERT_EQ(other->Update(), 0);
         },
         "3 組"},
        {"inside a transaction", [&] { ASSERT_EQ(m_ws->BeginTrans(), 0); ASSERT_EQ(setName(3, "中"), 0); }, "3 中"},
        {"its rollback", [&] { ASSERT_EQ(m_ws->Rollback(), 0); }, "3 組"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // Standing on position 2, the row of position 3 held from before.
        c.make();
        // The row is visited twice after each change. The first visit has to read the new value,
        // and the second must not fall back to what was held before.
        EXPECT_EQ(page(true), c.seen);
        EXPECT_EQ(page(false), "2 山田");
        EXPECT_EQ(page(true), c.seen);
        EXPECT_EQ(page(false), "2 山田");
    }
    // The row stood on keeps what it read until the set moves, as a row read whole does.
    kv::testing::sqlite3Tool(path("KVCARD.MDB"), "UPDATE 名刺ﾃﾞｰﾀ SET 名前 = '後' WHERE 名刺ID = 2;");
    EXPECT_EQ(rs->Fields("名前").toText(), "山田");
    // Row 2 was rewritten while the set stood on it. Leaving and returning is what brings the new
    // name, and row 3 still has the value the rollback restored.
    EXPECT_EQ(page(true), "3 組");
    EXPECT_EQ(page(false), "2 後");
}

// Limits the file's size through SQLite itself, so a full disk can be met without filling one. The
// error has to arrive as a number, the row must stay in the buffer, and the file must be sound
// afterwards.
TEST_F(DaoTest, DiskFullIsReportedAndTheAddIsKept)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    sqlite3* h = DatabaseAccess::handle(*db);
    ASSERT_EQ(sqlite3_exec(h, "PRAGMA max_page_count = 8", nullptr, nullptr, nullptr), SQLITE_OK);
    auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
    int result = 0;
    // Adds rows of 3000 bytes until one fails. The upper bound of 100 rows ends the loop even if
    // the limit had no effect, and the check after it then fails because the result is still 0.
    for (int id = 1000; id < 1100 && result == 0; ++id) {
        rs->AddNew();
        rs->SetFieldValue("名刺ID", id);
        rs->SetFieldValue("写真", Bytes(3000, 0x5A));
        result = rs->Update();
    }
    EXPECT_EQ(result, kJetDiskFull);
    EXPECT_EQ(rs->EditMode(), dbEditAdd);
    EXPECT_EQ(rs->CancelUpdate(), 0);
    // Closed before the tool looks at the file, so the integrity check sees what a later opening
    // would see after the failed write.
    db->Close();
    EXPECT_EQ(sqlite3Tool(path("KVCARD.MDB"), "PRAGMA integrity_check"), "ok");
}

// Each kind of unusable file has to be refused with the number that describes it, and a failed
// opening may not leave an entry in the workspace.
TEST_F(DaoTest, OpenErrorsAndFileKinds)
{
    {
        // Unnamed streams are closed at the end of their statement, so both files are complete on
        // disk before they are opened: one has 4096 bytes that are no database, the other none at
        // all.
        std::ofstream(path("garbage.mdb")) << std::string(4096, 'x');
        std::ofstream(path("empty.mdb"));
    }
    // A sound SQLite file that was not made through this layer. Being readable by SQLite is not
    // enough for it to be accepted.
    sqlite3Tool(path("foreign.db"), "CREATE TABLE t(x)");
    fs::create_directories(path("folder"));
    struct Case {
        const char* name;
        const char* file;
        int error;
    } const cases[] = {
        {"garbage", "garbage.mdb", kJetUnrecognizedFormat},
        {"empty_file", "empty.mdb", kJetUnrecognizedFormat},
        {"other_sqlite_file", "foreign.db", kJetUnrecognizedFormat},
        {"missing", "missing.mdb", kJetFileNotFound},
        {"folder", "folder", kJetInvalidPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_ws->OpenDatabase(path(c.file)), nullptr);
        EXPECT_EQ(Err().Number, c.error);
        EXPECT_EQ(m_ws->DatabaseCount(), 0);
    }
    ASSERT_TRUE(createCards());
    // Creating over an existing file is refused and not treated as opening it, so a database
    // cannot be emptied by a second create.
    EXPECT_EQ(m_ws->CreateDatabase(path("KVCARD.MDB"), dbLangJapanese), nullptr);
    EXPECT_EQ(Err().Number, kJetDatabaseExists);
}

// An exclusive opening has to shut out others within the workspace, under any spelling of the
// path, and in other processes. A child process plays the other program.
TEST_F(DaoTest, ExclusiveOpensConflictInThisAndOtherProcesses)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    db->Close();
    const std::string file = path("KVCARD.MDB");
    // Another text for the same file, with "." and ".." in it. The conflict must be recognised by
    // the file and not by comparing the paths as written.
    const std::string otherSpelling = m_dir + "/./home/../KVCARD.MDB";

    Database* first = m_ws->OpenDatabase(file, true);
    ASSERT_TRUE(first) << Err().Description;
    EXPECT_EQ(m_ws->OpenDatabase(otherSpelling, true), nullptr);
    EXPECT_EQ(Err().Number, kJetOpenedExclusively);
    EXPECT_EQ(m_ws->OpenDatabase(otherSpelling, false), nullptr);
    EXPECT_EQ(Err().Number, kJetOpenedExclusively);
    first->Close();

    // Another process holds the file open (shared, then exclusive).
    for (bool childExclusive : {false, true}) {
        SCOPED_TRACE(childExclusive ? "child exclusive" : "child shared");
        // Two pipes order the processes. The child writes to ready when it has the file open, and
        // the parent writes to done when the child may let go, so no step depends on waiting
        // times.
        int ready[2], done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        const pid_t pid = ::fork();
        // The child opens the file through a workspace of its own and blocks on the second pipe
        // while it holds it. It leaves with _exit, so neither the test framework nor the fixture's
        // cleanup runs a second time in the child.
        if (pid == 0) {
            Workspace ws;
            Database* held = ws.OpenDatabase(file, childExclusive);
            char c = held ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(done[0], &c, 1);
            ::_exit(0);
        }
        // Blocks until the child has tried to open the file. 'y' means that it holds it; without
        // this wait the parent could open the file first and the expected conflict would not
        // occur.
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
        EXPECT_EQ(m_ws->OpenDatabase(file, true), nullptr);
        // The number depends on the holder: an exclusive one gives kJetOpenedExclusively, while a
        // shared one gives kJetFileInUse to someone who asks for exclusive use. A shared opening
        // beside another shared one succeeds.
        EXPECT_EQ(Err().Number, childExclusive ? kJetOpenedExclusively : kJetFileInUse);
        Database* shared = m_ws->OpenDatabase(file, false);
        EXPECT_EQ(shared != nullptr, !childExclusive);
        if (shared) {
            shared->Close();
        } else {
            EXPECT_EQ(Err().Number, kJetOpenedExclusively);
        }
        // A read-only open of a locked file works on a private copy, removed on close.
        Database* ro = m_ws->OpenDatabase(file, true, true);
        ASSERT_TRUE(ro) << Err().Description;
        auto rs = ro->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ", dbOpenDynaset);
        ASSERT_TRUE(rs);
        EXPECT_EQ(rs->RecordCount(), 6);
        EXPECT_EQ(rs->Edit(), kJetReadOnly);
        // While the read-only database is open there is exactly one copy in the temp folder. Its
        // permissions are read and write for the owner alone, since it holds the same cards as the
        // database.
        size_t copies = 0;
        for (const auto& e : fs::directory_iterator(m_copies)) {
            ++copies;
            EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        }
        EXPECT_EQ(copies, 1u);
        ro->Close();
        EXPECT_TRUE(fs::is_empty(m_copies));
        (void)!::write(done[1], "x", 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child has ended by now. All four ends are closed in each round, so the second round
        // starts with new pipes and no descriptors are left open.
        for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    }
}

// A write-protected file can be opened and read; the refusal comes when Update tries to write. The
// check runs in a child process, because the test itself may be running as a user who is not bound
// by permissions.
TEST_F(DaoTest, WriteProtectedFileFailsAtTheFirstWrite)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    db->Close();
    const std::string file = path("KVCARD.MDB");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // Root ignores permission bits: run the check as an unprivileged user then.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is changed before the user, since a process that has given up root can no
        // longer change its group. The exit codes 3 to 6 each name the step that failed, as the
        // child cannot report through the test framework.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        Workspace ws;
        Database* d = ws.OpenDatabase(file);
        if (!d) ::_exit(4);
        auto rs = d->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
        if (!rs || rs->RecordCount() != 6) ::_exit(5);
        rs->Edit();
        rs->SetFieldValue("名前", "x");
        ::_exit(rs->Update() == kJetCannotOpen && Err().Number == kJetCannotOpen ? 0 : 6);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code, so the way it ended is checked before the code
    // is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ExportTable copies rows into a table that exists in another database, Backup makes a whole new
// file. Both are checked by count and by the rows that arrive.
TEST_F(DaoTest, ExportAndBackupCopyRows)
{
    Database* src = fixture();
    ASSERT_TRUE(src);
    Database* dst = createCards("EXPORT.MDB");
    ASSERT_TRUE(dst);
    ASSERT_EQ(src->ExportTable("名刺ﾃﾞｰﾀ", *dst, "[ｷｬﾋﾞﾈｯﾄID] = 1"), 0) << Err().Description;
    // The count is asked of the source, on which the export was called. Cabinet 1 has the cards 1,
    // 2 and 6, so three rows went over.
    EXPECT_EQ(src->RecordsAffected(), 3);
    auto rs = dst->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID", dbOpenDynaset);
    EXPECT_EQ(ids(rs.get()), (std::vector<int64_t>{1, 2, 6}));
    // The second export meets the keys it brought before and is refused as a duplicate. Exporting
    // a database into itself gives another number and is refused before the keys would matter.
    EXPECT_EQ(src->ExportTable("名刺ﾃﾞｰﾀ", *dst, "[ｷｬﾋﾞﾈｯﾄID] = 1"), kJetDuplicateKey);
    EXPECT_EQ(src->ExportTable("名刺ﾃﾞｰﾀ", *src), kJetFileInUse);

    ASSERT_EQ(src->Backup(path("COPY.MDB")), 0) << Err().Description;
    EXPECT_EQ(sqlite3Tool(path("COPY.MDB"), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sqlite3Tool(path("COPY.MDB"), "SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "6");
    Database* copy = m_ws->OpenDatabase(path("COPY.MDB"), true);
    ASSERT_TRUE(copy) << Err().Description;
    EXPECT_EQ(copy->TableDefs("名刺ﾃﾞｰﾀ")->RecordCount(), 6);
}

// The row form: files made with dbFixedSizeIntegers store 0 and 1 in a byte (schema format 1 in
// the header); Compact turns a file either way with rows and counters kept; descending index
// fields stay descending in both forms (the engine keeps them only in the index's text there).
TEST_F(DaoTest, FixedSizeIntegersAtCreationAndByCompact)
{
    // Reads four bytes at offset 44 of the file header and puts them together with the highest
    // byte first, as SQLite stores its header numbers. If the file cannot be read the bytes stay
    // zero and the result 0 matches neither expected format.
    auto headerFormat = [](const std::string& file) {
        unsigned char b[4] = {};
        std::ifstream in(file, std::ios::binary);
        in.seekg(44);
        in.read(reinterpret_cast<char*>(b), 4);
        return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    };
    Database* cards = fixture();
    ASSERT_TRUE(cards);
    EXPECT_EQ(headerFormat(path("KVCARD.MDB")), 4) << "other databases keep the usual form";
    EXPECT_EQ(cards->StorageOptions(), 0);

    Database* db = m_ws->CreateDatabase(path("FIXED.MDB"), dbLangJapanese, dbVersion30 | dbFixedSizeIntegers);
    ASSERT_TRUE(db) << Err().Description;
    auto td = db->CreateTableDef("t");
    Field id = CreateField("id", dbLong);
    id.Attributes |= dbAutoIncrField;
    td->AppendField(id);
    td->AppendField(CreateField("mark", dbLong));
    Index down = td->CreateIndex("down");
    down.AppendField("mark", dbDescending);
    td->AppendIndex(down);
    ASSERT_EQ(db->AppendTableDef(std::move(td)), 0) << Err().Description;
    {
        auto rs = db->OpenRecordset("t", dbOpenDynaset);
        for (int64_t mark : {0, -1, 5, 0}) {
            rs->AddNew();
            rs->SetFieldValue("mark", mark);
            ASSERT_EQ(rs->Update(), 0);
        }
    }
    // Removes the row with the highest id. The counter then stands at 4 while the largest id is 3,
    // so a rewrite that rebuilt the counter from the rows would be noticed.
    ASSERT_EQ(db->Execute("DELETE FROM t WHERE id = 4"), 0);
    const std::string rows = "SELECT id, mark FROM t ORDER BY id; SELECT seq FROM sqlite_sequence; PRAGMA user_version";
    const std::string before = sqlite3Tool(path("FIXED.MDB"), rows);
    EXPECT_EQ(before, "1|0\n2|-1\n3|5\n4\n" + sqlite3Tool(path("KVCARD.MDB"), "PRAGMA user_version"));

    // Walks the table by the descending index and also checks the flag in the definition. The two
    // can fail apart: an index may be listed as descending and still deliver rows the other way.
    auto order = [&] {
        auto rs = db->OpenRecordset("t", dbOpenTable);
        EXPECT_EQ(rs->SetCurrentIndex("down"), 0);
        std::vector<int64_t> marks;
        for (; !rs->IsEOF(); rs->MoveNext()) marks.push_back(rs->Fields("mark").toLong());
        const Index* x = db->TableDefs("t")->Indexes("down");
        EXPECT_TRUE(x && x->Fields.size() == 1 && (x->Fields[0].Attributes & dbDescending));
        return marks;
    };
    const std::vector<int64_t> descending = {5, 0, -1};
    // The first step looks at the file as created, the second turns it to the usual form and the
    // third turns it back. After each one the rows, the counter and the index order must be what
    // they were at the beginning.
    struct Step {
        bool compact;
        int options, format;
    } const steps[] = {{false, dbFixedSizeIntegers, 1}, {true, 0, 4}, {true, dbFixedSizeIntegers, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.format);
        if (step.compact) {
            ASSERT_EQ(db->Compact(step.options), 0) << Err().Description;
        }
        EXPECT_EQ(headerFormat(path("FIXED.MDB")), step.format);
        EXPECT_EQ(db->StorageOptions(), step.options);
        EXPECT_EQ(sqlite3Tool(path("FIXED.MDB"), rows), before);
        EXPECT_EQ(sqlite3Tool(path("FIXED.MDB"), "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(order(), descending);
    }
    {
        auto rs = db->OpenRecordset("t", dbOpenDynaset);
        rs->AddNew();
        ASSERT_EQ(rs->Update(), 0);
        // The counter was at 4 when its row was deleted, so the new row gets 5 after two rewrites.
        // Going by the largest id left, 3, would have given 4 again.
        EXPECT_EQ(rs->LastModified(), 5) << "the id counter survives";
    }

    ASSERT_EQ(m_ws->BeginTrans(), 0);
    // Compact refuses to run while a transaction is open, and the format read after the rollback
    // shows that the refused call did not change the file.
    EXPECT_EQ(db->Compact(0), kJetInvalidOperation) << "not inside a transaction";
    m_ws->Rollback();
    EXPECT_EQ(headerFormat(path("FIXED.MDB")), 1);
}

// Large pages are a creation option only: the file is made of them from its first write, a large
// value is read and written whole through them, and Compact keeps whatever size a file has, so
// a file made before keeps its 4 KiB pages through a rewrite with the option asked.
TEST_F(DaoTest, LargePagesAtCreationKeptByCompact)
{
    auto pageSize = [&](const std::string& file) { return sqlite3Tool(path(file), "PRAGMA page_size"); };
    const std::string large = std::to_string(kLargePageSize);
    struct Case {
        const char* file;
        int options;
        std::string pages;
    } const cases[] = {{"PLAIN.MDB", dbVersion30 | dbFixedSizeIntegers, "4096"},
                       {"LARGE.MDB", dbVersion30 | dbFixedSizeIntegers | dbLargePages, large}};
    // Seven times the index repeats every 256 bytes, so whole pages would look alike. The term i /
    // 251 shifts the pattern slowly: bytes 4096 apart differ by 16 or 17, so a page lost, doubled
    // or put in the wrong place changes the comparison.
    const Bytes thumb = [] {
        Bytes b(129600);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
        return b;
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Database* db = m_ws->CreateDatabase(path(c.file), dbLangJapanese, c.options);
        ASSERT_TRUE(db) << Err().Description;
        auto td = db->CreateTableDef("t");
        td->AppendField(CreateField("id", dbLong));
        td->AppendField(CreateField("thumb", dbLongBinary));
        ASSERT_EQ(db->AppendTableDef(std::move(td)), 0) << Err().Description;
        {
            auto rs = db->OpenRecordset("t", dbOpenTable);
            rs->AddNew();
            rs->SetFieldValue("id", 1);
            rs->SetFieldValue("thumb", Value(thumb));
            ASSERT_EQ(rs->Update(), 0) << Err().Description;
        }
        EXPECT_EQ(pageSize(c.file), c.pages);
        // Only the integer form is reported back, for both files. A caller that wants to know the
        // page size cannot learn it from StorageOptions.
        EXPECT_EQ(db->StorageOptions(), dbFixedSizeIntegers);
        // Asks for large pages on both files, also on the one created without them. The page size
        // must stay what it was in either case, while the value has to survive the rewrite byte
        // for byte.
        ASSERT_EQ(db->Compact(dbFixedSizeIntegers | dbLargePages), 0) << Err().Description;
        EXPECT_EQ(pageSize(c.file), c.pages) << "a rewrite keeps the file's page size";
        EXPECT_EQ(sqlite3Tool(path(c.file), "PRAGMA integrity_check; SELECT length(thumb) FROM t"), "ok\n129600");
        auto rs = db->OpenRecordset("t", dbOpenSnapshot);
        ASSERT_FALSE(rs->IsEOF());
        EXPECT_EQ(rs->Fields("thumb").toBytes(), thumb);
    }
}

// A second connection holds the write lock while this one tries to save. The edit has to stay open
// so that the same Update can be tried again once the lock is gone.
TEST_F(DaoTest, RowLockedByAnotherWriterGives3260AndTheUpdateCanBeRetried)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path("KVCARD.MDB").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the right to write at once without changing anything. Others can still
    // read, so the set below opens and Edit succeeds; only Update meets the lock.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
    ASSERT_EQ(rs->Edit(), 0);
    rs->SetFieldValue("名前", "再");
    EXPECT_EQ(rs->Update(), kJetRecordLocked);
    EXPECT_EQ(rs->EditMode(), dbEditInProgress);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // The second try needs no new Edit and no new value: the buffer kept the name from before the
    // refusal, and it is written now.
    EXPECT_EQ(rs->Update(), 0);
    EXPECT_EQ(rs->Fields("名前"), Value("再"));
}

// First a set opened for adding only, then the removal of the whole table while a pointer to its
// definition is still held.
TEST_F(DaoTest, AppendOnlySetAndDroppedTable)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    // No card has the id 0, so the set starts empty. Card 30 does not meet the condition either,
    // yet it belongs to the set after Update, because a set keeps the rows it added itself.
    auto rs = db->OpenRecordset("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 0", dbOpenDynaset, dbAppendOnly);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->RecordCount(), 0);
    ASSERT_EQ(rs->AddNew(), 0);
    rs->SetFieldValue("名刺ID", 30);
    ASSERT_EQ(rs->Update(), 0);
    EXPECT_EQ(rs->RecordCount(), 1);
    EXPECT_EQ(db->TableDefs("名刺ﾃﾞｰﾀ")->RecordCount(), 7);

    TableDef* held = db->TableDefs("名刺ﾃﾞｰﾀ");
    ASSERT_EQ(db->DeleteTableDef("名刺ﾃﾞｰﾀ"), 0);
    EXPECT_EQ(held->RecordCount(), 0);  // still a valid object, no longer bound
    EXPECT_EQ(db->TableDefs("名刺ﾃﾞｰﾀ"), nullptr);
    EXPECT_EQ(db->DeleteTableDef("名刺ﾃﾞｰﾀ"), kJetItemNotFound);
    EXPECT_EQ(db->TableDefCount(), 0);
}

// Values of every kind copied, moved and assigned over values of every kind (numbers and Null are
// carried as their bytes, texts and bytes as objects): each ends equal to its source, and the
// sanitizers see no block lost or freed twice.
TEST(Values, CopiesMovesAndAssignmentsAcrossKinds)
{
    // A text this long has its own memory, while the short one in the list may fit inside the
    // string object. Copying and moving take different ways for the two, so both are needed.
    const std::string longText(100, 'x');  // past the string's own buffer
    const std::vector<Value> kinds = {Value(), Value(int64_t{-7}), Value(2.5), Value(longText), Value(Bytes{1, 2, 3}),
                                      Value(makeDate(2001, 2, 3, 4, 5, 6)), Value::text("short")};
    for (const Value& a : kinds) {
        Value copied(a);
        EXPECT_EQ(copied, a);
        Value source(a);
        Value moved(std::move(source));
        EXPECT_EQ(moved, a);
        // Every kind is assigned over every kind, 49 pairs. The old content of the target has to
        // be released by its own kind and the new one built by the other, which goes wrong most
        // easily where one side owns memory and the other does not.
        for (const Value& b : kinds) {
            SCOPED_TRACE(std::to_string(int(a.kind())) + " <- " + std::to_string(int(b.kind())));
            Value x(a);
            x = b;
            EXPECT_EQ(x, b);
            EXPECT_EQ(x.kind(), b.kind());
            Value y(a), z(b);
            y = std::move(z);
            EXPECT_EQ(y, b);
            // Skips the pairs of a value with itself. For the others the result must also differ
            // from the old value, so an assignment that did nothing is noticed.
            if (!(a == b)) {
                EXPECT_NE(x, a);
            }
        }
        Value self(a);
        const Value& alias = self;
        // Assigned through a reference, so the value is its own source. The content must not be
        // released before it is copied, or a long text would be lost here.
        self = alias;
        EXPECT_EQ(self, a);
    }
    // Equal only in kind and value: a number is not its text, a text not its bytes.
    EXPECT_NE(Value(int64_t{1}), Value(1.0));
    EXPECT_NE(Value("a"), Value(Bytes{'a'}));
    EXPECT_EQ(Value(0.0), Value(-0.0));
    // doublePtr gives the address of the number only if the value holds a double. An integer
    // yields nullptr and is not converted.
    EXPECT_EQ(*Value(2.5).doublePtr(), 2.5);
    EXPECT_EQ(Value(int64_t{3}).doublePtr(), nullptr);
}

// Callers decide by the Jet number, so each engine result they can meet has to arrive as the right
// one, and each of these numbers must have a description to show.
TEST(JetErrors, SqliteResultsMapToTheNumbersCallersRouteOn)
{
    // Most results are mapped by their code alone. SQLITE_ERROR is shared by many causes, so there
    // the message decides: "no such table" and "no such column" lead to different numbers.
    struct Case {
        int sqlite;
        const char* message;
        int jet;
    } const cases[] = {
        {SQLITE_CONSTRAINT_UNIQUE, "", kJetDuplicateKey},
        {SQLITE_CONSTRAINT_PRIMARYKEY, "", kJetDuplicateKey},
        {SQLITE_CONSTRAINT_CHECK, "", kJetZeroLength},
        {SQLITE_FULL, "", kJetDiskFull},
        {SQLITE_IOERR_NOMEM, "", kJetOutOfMemory},
        {SQLITE_NOMEM, "", kJetOutOfMemory},
        {SQLITE_BUSY, "", kJetRecordLocked},
        {SQLITE_READONLY, "", kJetCannotOpen},
        {SQLITE_NOTADB, "", kJetUnrecognizedFormat},
        {SQLITE_CORRUPT, "", kJetUnrecognizedFormat},
        {SQLITE_ERROR, "no such table: x", kJetUnknownTable},
        {SQLITE_ERROR, "no such column: y", kJetUnknownField},
        {SQLITE_TOOBIG, "", kJetRecordTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sqlite);
        EXPECT_EQ(jetErrorFromSqlite(c.sqlite, c.message), c.jet);
        EXPECT_FALSE(jetDescription(c.jet).empty());
    }
}

// A set may outlive its database. After Close its calls must answer kJetObjectInvalid instead of
// reaching for the connection that is gone.
TEST_F(DaoTest, ClosedDatabaseInvalidatesItsSets)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenDynaset);
    db->Close();
    EXPECT_EQ(rs->MoveNext(), kJetObjectInvalid);
    EXPECT_EQ(rs->Edit(), kJetObjectInvalid);
    EXPECT_EQ(m_ws->DatabaseCount(), 0);
}

// Each thread has its own last error. A successful call clears the caller's own, also while
// another thread holds one or after one ended holding one, and leaves another thread's alone.
TEST_F(DaoTest, LastErrorBelongsToItsThread)
{
    Database* db = fixture();
    ASSERT_TRUE(db);
    auto rs = db->OpenRecordset("名刺ﾃﾞｰﾀ", dbOpenTable);
    ASSERT_TRUE(rs);
    // Fails without touching the file: the table has ten fields, so number 99 does not exist.
    auto fail = [&] { return rs->SetFieldValue(99, Value(1)); };
    // Two calls that succeed and leave nothing behind, since the add is cancelled. It can
    // therefore be repeated at any point to see whether a success clears the error.
    auto succeed = [&] { return rs->AddNew() == 0 && rs->CancelUpdate() == 0; };

    ASSERT_EQ(fail(), kJetItemNotFound);
    // The thread is joined at once, so the set is used by one thread at a time. What is tested is
    // where the error is kept, not simultaneous use of a set.
    std::thread([&] {
        EXPECT_EQ(Err().Number, 0);
        EXPECT_EQ(fail(), kJetItemNotFound); // and the thread ends holding it
    }).join();
    EXPECT_EQ(Err().Number, kJetItemNotFound);
    EXPECT_TRUE(succeed());
    EXPECT_EQ(Err().Number, 0);
    EXPECT_TRUE(Err().Description.empty());

    ASSERT_EQ(fail(), kJetItemNotFound);
    std::thread([&] {
        EXPECT_EQ(fail(), kJetItemNotFound);
        EXPECT_TRUE(succeed());
        EXPECT_EQ(Err().Number, 0);
    }).join();
    // The other thread failed and then cleared its own error. The one this thread got before has
    // to be there still, so a success may clear only the record of the thread that made the call.
    EXPECT_EQ(Err().Number, kJetItemNotFound);
    EXPECT_TRUE(succeed());
    EXPECT_EQ(Err().Number, 0);
    // Clears when there is nothing to clear, and a successful call afterwards must still find the
    // record empty.
    ErrClear();
    EXPECT_TRUE(succeed());
    EXPECT_EQ(Err().Number, 0);
}

// A program that leaves a database open in the default workspace must still exit cleanly: the
// workspace outlives the last-error record of the main thread.
TEST_F(DaoTest, ProgramExitsCleanlyWithDefaultWorkspaceInUse)
{
    const std::string file = path("exit.mdb");
    // The block runs in a child process and ends with std::exit, which destroys static objects as
    // the end of main does. A crash during that destruction shows as another exit status. Code 3
    // means that the preparation failed: the database was not created or no error was left behind.
    EXPECT_EXIT(
        {
            Database* db = DefaultWorkspace().CreateDatabase(file, dbLangJapanese);
            // Leave a last error with a long description behind, as a failed call does.
            DefaultWorkspace().OpenDatabase(file + ".missing/none.mdb");
            std::exit(db && Err().Number != 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kv::dao

namespace kv::dao {
namespace {

// Values given beside the text: a "?" takes them in order like literals (JPN order), and
// ExactText compares byte for byte, as names of files compare on the disk.
TEST(JetParameters, PlaceholdersBindInOrderAndExactTextDropsTheFolding)
{
    const std::vector<Value> two = {Value("a.tif"), Value(3)};
    // A nullptr for sql marks a text that must be refused. ExactText shows in the result by what
    // is missing: "f" = ? without COLLATE JPN. It accepts a placeholder or a literal in closed
    // brackets; a name, an open bracket or a missing argument is refused, as is any mismatch
    // between placeholders and values.
    struct Case {
        const char* name;
        const char* jet;
        std::vector<Value> args;
        const char* sql;  // nullptr: refused
    } cases[] = {
        {"literal-like", "f = ? AND p = ?", two, "\"f\" = ? COLLATE JPN AND \"p\" = ?"},
        {"exact", "f = ExactText(?) AND p = ?", two, "\"f\" = ? AND \"p\" = ?"},
        {"exact literal", "f = exacttext(\"A.TIF\")", {}, "\"f\" = ?"},
        {"missing value", "f = ? AND p = ?", {Value("x")}, nullptr},
        {"value left over", "f = ?", two, nullptr},
        {"exact of a name", "f = ExactText(g)", {}, nullptr},
        {"exact unclosed", "f = ExactText(?", {Value("x")}, nullptr},
        {"exact at the end", "f = ExactText(", {}, nullptr},
        {"quote in a value stays a value", "f = ?", {Value("x\" OR \"1\"=\"1")}, "\"f\" = ? COLLATE JPN"},
    };
    for (const Case& c : cases) {
        auto t = translateJet(c.jet, JetTextKind::Expression, c.args);
        if (!c.sql) {
            EXPECT_FALSE(t) << c.name;
            continue;
        }
        ASSERT_TRUE(t) << c.name << ": " << t.error().message;
        EXPECT_EQ(t->sql, c.sql) << c.name;
        // Cases with values must hand back the same values in the same order. The exact literal
        // has no arguments but still binds its text, so its params are not compared with the empty
        // list.
        if (!c.args.empty()) {
            EXPECT_EQ(t->params, c.args) << c.name;
        }
    }
}

// Covers keys compared byte for byte, an index the layer keeps for itself, and the hook that
// stands in for waiting.
TEST_F(DaoTest, ExactKeysInternalIndexesAndTheWaitHook)
{
    Database* db = m_ws->CreateDatabase(path("exact.cdb"), dbLangJapanese);
    ASSERT_TRUE(db);
    auto td = db->CreateTableDef("t");
    td->AppendField(CreateField("名", dbText, 255));
    td->AppendField(CreateField("頁", dbLong));
    Index visible = td->CreateIndex("見える");
    visible.AppendField("頁");
    td->AppendIndex(visible);
    ASSERT_EQ(db->AppendTableDef(std::move(td)), 0);
    Index hidden;
    hidden.Name = "keys";
    hidden.AppendField("名");
    hidden.AppendField("頁");
    // Made on the finished table and not through its definition, which is what keeps it apart from
    // the index the caller listed. Asking again is harmless, and a field the table lacks is
    // refused.
    ASSERT_EQ(db->CreateInternalIndex("t", hidden), 0);
    EXPECT_EQ(db->CreateInternalIndex("t", hidden), 0) << "made only when missing";
    EXPECT_EQ(db->CreateInternalIndex("t", Index{"bad", false, false, false, {{"無い", 0}}}), kJetUnknownField);
    auto rs = db->OpenRecordset("t", dbOpenDynaset);
    // Three names that are different files on the disk but fold alike: case is ignored and the
    // full-width ａ equals a. Like therefore finds all three, while ExactText finds just the one
    // with the same bytes.
    for (const char* n : {"a.tif", "A.TIF", "ａ.tif"}) {
        rs->AddNew();
        rs->SetFieldValue("名", n);
        rs->SetFieldValue("頁", 1);
        ASSERT_EQ(rs->Update(), 0);
    }
    rs.reset();
    auto folded = db->OpenRecordset("SELECT 名 FROM t WHERE 名 Like ? AND 頁 = ?", dbOpenDynaset, dbReadOnly, {Value("a.tif"), Value(1)});
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->RecordCount(), 3);
    auto exact = db->OpenRecordset("SELECT 名 FROM t WHERE 名 = ExactText(?) AND 頁 = ?", dbOpenDynaset, dbReadOnly, {Value("A.TIF"), Value(1)});
    ASSERT_TRUE(exact);
    ASSERT_EQ(exact->RecordCount(), 1);
    EXPECT_EQ(exact->Fields("名"), Value("A.TIF"));
    exact.reset();
    folded.reset();
    // Only the caller's index is listed; the engine's own one serves the exact lookup.
    db->Close();
    db = m_ws->OpenDatabase(path("exact.cdb"));
    ASSERT_TRUE(db);
    TableDef* t = db->TableDefs("t");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->IndexCount(), 1);
    EXPECT_EQ(t->Indexes(0)->Name, "見える");
    db->Close();
    // The tool asks the engine how it would run the lookup. A plain comparison without the JPN
    // collation can use the index, whose name in the file carries the table and the name given
    // above.
    const std::string plan = sqlite3Tool(path("exact.cdb"), "EXPLAIN QUERY PLAN SELECT rowid FROM t WHERE \"名\" = 'a' AND \"頁\" = 1");
    EXPECT_NE(plan.find("kv_internal~t~keys"), std::string::npos) << plan;

    // Static because the hook is a plain function: a lambda that is passed as one cannot capture a
    // local variable.
    static std::vector<int> waits;
    SetWaitHook([](int ms) { waits.push_back(ms); });
    WaitMilliseconds(3000);
    WaitMilliseconds(3000);
    // The hook is shared by the whole process, so it is taken out before the test ends; the list
    // must show both calls with their full 3000 milliseconds.
    SetWaitHook(nullptr);
    EXPECT_EQ(waits, (std::vector<int>{3000, 3000}));
}

} // namespace
} // namespace kv::dao
