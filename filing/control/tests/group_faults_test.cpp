// Grouping and splitting under injected faults: every write, rename and copy failing in turn
// leaves the members (or, once grouped, the grouped file and the backups) intact and the rows in
// step; a split that fails leaves the source as it was and no piece behind.

#include "filing/control/tests/grouptest.h"
#include "filing/control/tests/ungroupfaults.h"

#include <sstream>

namespace {

using namespace ctltest;

// Runs a step while another writer holds the keyword list, which makes the step's rows fail
// once its files have changed.
template <class Step>
short withKeywordListHeld(Step step)
{
    CZuvCatalog holder;
    EXPECT_EQ(holder.GetMode(nullptr, 1, nullptr, 0, 1, 0), 0);
    EXPECT_EQ(holder.OpenDatabase(nullptr, 1, 0, 1), 0);
    return step();
}

// Every row of the catalog names a file that is there, and every keyword a row. A catalog left
// without rows is removed with its last user.
void expectNoRowWithoutItsFile(const std::string& catalog)
{
    if (!fs::exists(catalog)) return;
    std::istringstream rows(sqlite3Tool(catalog, "SELECT ﾊﾟｽ名 || '/' || ﾌｧｲﾙ名 FROM 画像V30L10"));
    for (std::string row; std::getline(rows, row);) EXPECT_TRUE(fs::exists(row)) << "a row without its file: " << row;
    EXPECT_EQ(sqlite3Tool(catalog, "SELECT count(*) FROM ｷｰﾜｰﾄﾞ WHERE 画像ID NOT IN (SELECT 画像ID FROM 画像V30L10)"), "0");
}

TEST_F(GroupTest, InjectedFaultsLeaveFilesIntact)
{
    using fo::testing::FaultInjector;
    using fo::testing::FaultPoint;
    // A write failing inside a copy takes the same road as the copy failing at its start (both
    // tested for the shell operation), so the copies and renames are the points here.
    for (FaultPoint point : {FaultPoint::Rename, FaultPoint::Copy}) {
        for (int nth = 1; nth < 60; ++nth) {
            SCOPED_TRACE(testing::Message() << "point " << int(point) << " nth " << nth);
            reset();
            const std::string rowsBefore = rowsOf(m_folder);
            ZUV_GROUP2 record {};
            fill(record, m_folder + "/group.tif");
            short grouped;
            bool fired;
            {
                FaultInjector inject(point, nth, ENOSPC);
                CZuvGroup group(nullptr, 0);
                grouped = group.Group(&record, 1);
                fired = inject.fired();
            }
            if (grouped != 0) {
                EXPECT_TRUE(membersIntact());
                EXPECT_FALSE(fs::exists(m_folder + "/group.tif"));
                EXPECT_EQ(rowsOf(m_folder), rowsBefore);
            } else {
                CZuvGroup undo(nullptr, 0);
                EXPECT_EQ(undo.UndoGroup(&record), 0);
                EXPECT_TRUE(membersIntact());
                EXPECT_EQ(rowsOf(m_folder), rowsBefore);
            }
            for (const auto& n : fs::directory_iterator(m_folder))
                EXPECT_FALSE(n.path().filename().string().starts_with(".~gr")) << "work file left";
            m_messages.shown.clear();
            if (!fired) break;
        }
    }
}

// The rows failing half-way, once the files have changed (another writer holds the keyword list):
// the rows dropped on the way stay dropped, so no row (and no keyword) names a file that is not
// there, and the files are those the step made.
TEST_F(GroupTest, RowsFailingHalfWayLeaveNoRowWithoutItsFile)
{
    struct Case {
        const char* name;
        bool undo;  // the grouping succeeds and its undo meets the held list
        std::vector<std::string> present, absent;
    } const cases[] = {
        {"grouping", false, {"group.tif"}, {"g4.tif", "raw.tif", "photo.jpg"}},
        {"undo", true, {"g4.tif", "raw.tif", "photo.jpg"}, {"group.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ZUV_GROUP2 record {};
        fill(record, m_folder + "/group.tif");
        CZuvGroup group(nullptr, 0);
        if (c.undo) {
            ASSERT_EQ(group.Group(&record, 1), 0);
            EXPECT_EQ(withKeywordListHeld([&] { return group.UndoGroup(&record); }), -1);
        } else {
            EXPECT_EQ(withKeywordListHeld([&] { return group.Group(&record, 1); }), -1);
        }
        ASSERT_EQ(m_messages.shown.size(), 1u);
        EXPECT_EQ(m_messages.shown[0].number, 5386);
        m_messages.shown.clear();
        for (const std::string& n : c.present) EXPECT_TRUE(fs::exists(m_folder + "/" + n)) << n;
        for (const std::string& n : c.absent) EXPECT_FALSE(fs::exists(m_folder + "/" + n)) << n;
        if (c.undo) {
            EXPECT_TRUE(membersIntact());
        } else {
            EXPECT_EQ(pagesOf(m_folder + "/group.tif").size(), 3u);
        }
        expectNoRowWithoutItsFile(catalogOf(m_folder));
    }
}

TEST_F(UngroupFaultTest, InjectedFaultsInTheSplitLeaveTheSourceAndItsRows)
{
    using fo::testing::FaultInjector;
    using fo::testing::FaultPoint;
    int failed = 0;
    for (FaultPoint point : {FaultPoint::Write, FaultPoint::Rename, FaultPoint::Copy}) {
        for (int nth = 1; nth < 40; ++nth) {
            SCOPED_TRACE(testing::Message() << "point " << int(point) << " nth " << nth);
            reset();
            ZUV_UNGROUP2 rec = record();
            short split;
            bool fired;
            {
                FaultInjector inject(point, nth, ENOSPC);
                CZuvGroup group(nullptr, 0);
                split = group.UnGroup(&rec, 1);
                fired = inject.fired();
            }
            if (split != 0) {
                ++failed;
                EXPECT_TRUE(sourceIntact());
                EXPECT_EQ(piecesLeft(), "") << "no piece stays behind";
                EXPECT_EQ(rowsOf(m_folder), m_rowsBefore);
            } else {
                EXPECT_FALSE(fs::exists(m_folder + "/p.tif"));
                EXPECT_EQ(piecesLeft(), "p_1.tif p_2.tif p_3.tif");
                CZuvGroup undo(nullptr, 0);
                EXPECT_EQ(undo.UndoUnGroup(&rec, 1), 0);
                EXPECT_TRUE(sourceIntact());
                EXPECT_EQ(keywords(), m_keywordsBefore);
            }
            m_messages.shown.clear();
            if (!fired) break;
        }
    }
    EXPECT_GT(failed, 0) << "the faults reach the split";
}

// The same for a split and its undo: the rows of the files removed stay dropped.
TEST_F(UngroupFaultTest, RowsFailingHalfWayLeaveNoRowWithoutItsFile)
{
    struct Case {
        const char* name;
        bool undo;  // the split succeeds and its undo meets the held list
        const char* pieces;
        bool source;
    } const cases[] = {
        {"split", false, "p_1.tif p_2.tif p_3.tif", false},
        {"undo", true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ZUV_UNGROUP2 rec = record();
        CZuvGroup group(nullptr, 0);
        if (c.undo) {
            ASSERT_EQ(group.UnGroup(&rec, 1), 0);
            EXPECT_EQ(withKeywordListHeld([&] { return group.UndoUnGroup(&rec, 1); }), -1);
        } else {
            EXPECT_EQ(withKeywordListHeld([&] { return group.UnGroup(&rec, 1); }), -1);
        }
        ASSERT_EQ(m_messages.shown.size(), 1u);
        EXPECT_EQ(m_messages.shown[0].number, 5386);
        m_messages.shown.clear();
        EXPECT_EQ(piecesLeft(), c.pieces);
        EXPECT_EQ(fs::exists(m_folder + "/p.tif"), c.source);
        if (c.source) {
            EXPECT_TRUE(sourceIntact());
        }
        expectNoRowWithoutItsFile(catalogOf(m_folder));
    }
}

} // namespace
