// The output list's rows: filling from the output query, removal of marked rows across re-sorts,
// renumbering, and a re-sort that finds nothing.
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_query.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/mainwindow/entries.h"
#include "card/output/lstmodel.h"
#include "card/output/outlistmodel.h"

namespace {

// 4 and 2 share a name: ties go by 名刺ID both ways.
const char* const kListCards =
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 会社, 確認) VALUES"
    " (1, 1, 'a', 'X', -1), (2, 1, 'c', 'Y', 0), (3, 1, 'b', NULL, 0), (4, 1, 'c', 'Z', 0), (5, 1, 'd', 'W', 0);";

class ListRows : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith(kListCards);
        m_savedList = KpcardIni.LstList;
        KpcardIni.LstList.Count = 2;
        KpcardIni.LstList.Item[0] = 0;    // 名前
        KpcardIni.LstList.Item[1] = 21;   // 確認
        LstCondWork = KpSearchCond{};
        std::string sql;
        KpDbMakeSql(sql, LstCondWork, "名刺ID", -1, "", -1);
        ASSERT_EQ(KpDbQuery(MainDb, OutputQuerySlot, sql), 0);
        ListDeletedIds().clear();
        ASSERT_EQ(ListFill(1), 0);
    }
    void TearDown() override
    {
        OutputListModel() = {};
        ListDeletedIds().clear();
        KpcardIni.LstList = m_savedList;
        OpenDbTest::TearDown();
    }
    // "id:number:cells[*]" per row.
    static std::string rows()
    {
        std::string out;
        for (const OutListRow& r : OutputListModel().rows) {
            out += (out.empty() ? "" : " ") + r.idText + ":" + std::to_string(r.number) + ":";
            for (const std::string& c : r.cells)
                out += c + "/";
            if (r.marked)
                out += "*";
        }
        return out;
    }
    void mark(std::initializer_list<int> rowsToMark)
    {
        for (int r : rowsToMark)
            OutputListModel().rows[std::size_t(r)].marked = true;
    }
    KoumokuList m_savedList;
};

TEST_F(ListRows, FillsFromTheQuery)
{
    EXPECT_EQ(rows(), "1:1:a/○/ 2:2:c/－/ 3:3:b/－/ 4:4:c/－/ 5:5:d/－/");
    EXPECT_EQ(ListDataCount(), 5);
    // New output items: the same cards re-read, marks and numbers kept.
    mark({1});
    OutputListModel().rows[2].number = 9;
    KpcardIni.LstList.Item[1] = 2;   // 会社
    ASSERT_EQ(ListFill(0), 0);
    EXPECT_EQ(rows(), "1:1:a/X/ 2:2:c/Y/* 3:9:b// 4:4:c/Z/ 5:5:d/W/");
}

TEST_F(ListRows, RemovedRowsStayOutAcrossSorts)
{
    mark({0, 2});
    // The current row (4th, id 4) stays current at its new position.
    EXPECT_EQ(ListDeleteMarked(3), 1);
    EXPECT_EQ(rows(), "2:2:c/－/ 4:4:c/－/ 5:5:d/－/");
    EXPECT_EQ(ListDeletedIds(), (std::vector<std::string>{"1", "3"}));
    // Nothing marked: nothing changes.
    EXPECT_EQ(ListDeleteMarked(0), 0);
    EXPECT_EQ(ListDeletedIds().size(), 2u);
    ListRenumber();
    EXPECT_EQ(rows(), "2:1:c/－/ 4:2:c/－/ 5:3:d/－/");
    // Descending by 名前: the removed cards stay out; equal names by 名刺ID ascending.
    ASSERT_EQ(Resort(false, 0), 0);
    EXPECT_EQ(rows(), "5:1:d/－/ 2:2:c/－/ 4:3:c/－/");
    ASSERT_EQ(Resort(true, 0), 0);
    EXPECT_EQ(rows(), "2:1:c/－/ 4:2:c/－/ 5:3:d/－/");
    // Removing the current first row makes the first remaining row current.
    mark({0});
    EXPECT_EQ(ListDeleteMarked(0), 0);
    // Every row marked: the placeholder row alone.
    mark({0, 1});
    ListDeleteMarked(1);
    EXPECT_EQ(rows(), ":0:");
    EXPECT_EQ(ListDataCount(), 0);
}

TEST_F(ListRows, ResortThatFindsNothingKeepsTheList)
{
    const auto before = OutputQuerySlot.Recordset;
    ASSERT_EQ(sqlite3Tool(m_db, "DELETE FROM 名刺ﾃﾞｰﾀ"), "");
    EXPECT_EQ(Resort(true, 0), 1);
    EXPECT_EQ(m_host.numbers(), std::vector<int>{3002});
    // The list still reads the open result it had.
    EXPECT_EQ(OutputQuerySlot.Recordset, before);
    EXPECT_EQ(OutputQuerySlot.Open, 1);
    ASSERT_EQ(ListFill(0), 0);
    EXPECT_EQ(rows(), "1:1:a/○/ 2:2:c/－/ 3:3:b/－/ 4:4:c/－/ 5:5:d/－/");
}

} // namespace
