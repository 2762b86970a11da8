/*
 * Checks the error reports, transactions and record updates of the card database, and the texts of
 * the loading form. The report cases go through KpDB_ErrMsg and are compared with the messages the
 * host collected. The transaction tests change MainDb and then query the database file by its
 * path, to see what was really stored. The form test needs no database; a small view records what
 * the form sets.
 */
#include <string>
#include <vector>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_load.h"
#include "card/database/tests/kpdb_fixture.h"

using namespace kv::dao;

namespace {

// One call and the messages it should raise. With status -10 the engine number selects the
// message; the other statuses come with 0 there.
struct ReportCase {
    const char* name;
    int16_t mode, status, engine;
    std::vector<ShownMessage> shown;  // place 4, procedure "P"
};

class ReportTest : public CardDbTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportTest, MapsStatusAndEngineNumberToMessages)
{
    const ReportCase& c = GetParam();
    EXPECT_EQ(KpDB_ErrMsg(c.mode, c.status, c.engine, "P", 4), 0);
    EXPECT_EQ(m_host.shown, c.shown);
}

// Mode 1 adds 2506 as a second message except when the disk is full; modes 0 and 2 show a single
// one. 2518 carries the engine number, such as 3022, where the others carry the place.
INSTANTIATE_TEST_SUITE_P(Table, ReportTest, ::testing::Values(
    ReportCase{"ChangeDiskFull", 1, -10, 3026, {{2517, 4, "P"}}},
    ReportCase{"ChangeDiskFullRuntime", 1, -10, 61, {{2517, 4, "P"}}},
    ReportCase{"ChangeMemory", 1, -10, 7, {{2519, 4, "P"}, {2506, 4, "P"}}},
    ReportCase{"ChangeOtherEngine", 1, -10, 3022, {{2518, 3022, "P"}, {2506, 4, "P"}}},
    ReportCase{"ChangeInconsistent", 1, -2, 0, {{2525, 4, "P"}, {2506, 4, "P"}}},
    ReportCase{"ChangeNotOpen", 1, -1, 0, {{1002, 4, "P"}, {2506, 4, "P"}}},
    ReportCase{"ChangeSoft", 1, 1, 0, {{1002, 4, "P"}, {2506, 4, "P"}}},
    ReportCase{"ReadDiskFull", 0, -10, 3183, {{2526, 4, "P"}}},
    ReportCase{"ReadMemory", 2, -10, 3035, {{2519, 4, "P"}}},
    ReportCase{"ReadDamaged", 0, -10, 3343, {{2518, 3343, "P"}}},
    ReportCase{"ReadInconsistent", 0, -2, 0, {{2525, 4, "P"}}},
    ReportCase{"ReadNotOpen", 0, -1, 0, {{1002, 4, "P"}}}),
    [](const auto& info) { return std::string(info.param.name); });

class TransTest : public CardDbTest {
protected:
    void SetUp() override
    {
        CardDbTest::SetUp();
        m_path = newDb();
        ASSERT_EQ(KpDB_Open(MainDb, DbTestFoldFld, m_path, false), 0);
    }
    std::string m_path;
};

// A base that was not opened answers -1 to all three calls, and the level shows that MainDb's
// workspace was not touched either.
TEST_F(TransTest, NotLoadedBeginsNothing)
{
    KpDbBase closed;
    EXPECT_EQ(KpDB_BeginTrans(closed), -1);
    EXPECT_EQ(KpDB_CommitTrans(closed), -1);
    EXPECT_EQ(KpDB_Rollback(closed), -1);
    EXPECT_EQ(MainDb.Workspace->TransactionLevel(), 0);
}

// The inner commit only merges into the outer transaction, so the rollback removes ids 1 and 2
// together. Id 3, committed at the outer level, is the only one to reach the file.
TEST_F(TransTest, NestedChangesCommitOrRollBackTogether)
{
    Recordset& folders = *MainDb.RsFold[1];
    auto add = [&](int id) {
        ASSERT_EQ(folders.AddNew(), 0);
        folders.SetFieldValue(kFldFoldId, Value(id));
        ASSERT_EQ(KpDB_RecUpdate(folders), 0);
    };
    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    add(1);
    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    add(2);
    ASSERT_EQ(KpDB_CommitTrans(MainDb), 0);  // into the outer transaction
    ASSERT_EQ(KpDB_Rollback(MainDb), 0);
    EXPECT_EQ(sqlite3Tool(m_path, "SELECT count(*) FROM 名刺ﾌｫﾙﾀﾞ2"), "0");
    ASSERT_EQ(KpDB_BeginTrans(MainDb), 0);
    add(3);
    ASSERT_EQ(KpDB_CommitTrans(MainDb), 0);
    EXPECT_EQ(sqlite3Tool(m_path, "SELECT group_concat(ｷｬﾋﾞﾈｯﾄID) FROM 名刺ﾌｫﾙﾀﾞ2"), "3");
    EXPECT_EQ(KpDB_CommitTrans(MainDb), -10);
    EXPECT_EQ(DbLastError, kJetNoTransaction);
}

// A duplicate key gives 1 and keeps the new record in add mode with its values. The caller can
// change 7 to 8 and update again, and the name set before the failure is stored.
TEST_F(TransTest, DuplicateKeyLeavesTheRecordPending)
{
    Recordset& cards = *MainDb.RsCard;
    ASSERT_EQ(cards.AddNew(), 0);
    cards.SetFieldValue(kFldCardId, Value(7));
    ASSERT_EQ(KpDB_RecUpdate(cards), 0);
    ASSERT_EQ(cards.AddNew(), 0);
    cards.SetFieldValue(kFldCardId, Value(7));
    cards.SetFieldValue(kFldName, Value("次"));
    EXPECT_EQ(KpDB_RecUpdate(cards), 1);
    EXPECT_EQ(cards.EditMode(), dbEditAdd);
    cards.SetFieldValue(kFldCardId, Value(8));
    EXPECT_EQ(KpDB_RecUpdate(cards), 0);
    EXPECT_EQ(sqlite3Tool(m_path, "SELECT 名刺ID || 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名前 IS NOT NULL"), "8次");
    // Another failure keeps its number: a card without an id.
    ASSERT_EQ(cards.AddNew(), 0);
    cards.SetFieldValue(kFldName, Value("無番"));
    EXPECT_EQ(KpDB_RecUpdate(cards), -10);
    EXPECT_EQ(DbLastError, kJetNullInIndex);
    EXPECT_EQ(cards.EditMode(), dbEditAdd);
    // The refused record is still pending, so it is dropped here.
    cards.CancelUpdate();
}

// In these cases a LoadMode other than 0 chooses the texts; with LoadMode 0 the LoadKind does.
TEST(LoadFormCaptions, CaptionsAndCommentsFollowTheRequest)
{
    struct View : LoadFormView {
        std::string caption, comment;
        void SetCaption(const std::string& c) override { caption = c; }
        void SetComment(const std::string& c) override { comment = c; }
        void SetProgress(int) override {}
    };
    struct Case {
        int16_t mode, kind;
        const char* caption;
        const char* comment;
    } cases[] = {
        {1, 0, "読込み中", "名刺データベースを読込んでいます。"},
        {10, 0, "変換中", "郵便番号を７桁に変換しています。"},
        {11, 0, "変換中", "郵便番号を５桁に変換しています。"},
        {0, -2, "追加中", "イメージなしデータを追加しています。"},
        {0, -3, "追加中", "外部ファイルデータを追加しています。"},
        {0, 0, "読込み中", "イメージを読込んでいます。"},
    };
    std::string path;
    for (const Case& c : cases) {
        View view;
        LoadMode = c.mode;
        LoadKind = c.kind;
        frmLoad_Main form(view, path);
        form.Form_Load();
        EXPECT_EQ(view.caption, c.caption) << c.mode << "/" << c.kind;
        EXPECT_EQ(view.comment, c.comment) << c.mode << "/" << c.kind;
    }
    LoadKind = 0;
}

} // namespace
