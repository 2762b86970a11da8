// The undos of a grouping and of a split under injected faults.

#include "filing/control/tests/grouptest.h"
#include "filing/control/tests/ungroupfaults.h"

namespace {

using namespace ctltest;

// The undo under faults: a failed undo leaves the grouped file and every backup, so it can run
// again and then gives everything back.
TEST_F(GroupTest, InjectedFaultsInTheUndoKeepItRepeatable)
{
    using fo::testing::FaultInjector;
    using fo::testing::FaultPoint;
    // A write failing inside a copy takes the same road as the copy failing at its start (both
    // tested for the shell operation), so the copies and renames are the points here.
    for (FaultPoint point : {FaultPoint::Rename, FaultPoint::Copy}) {
        for (int nth = 1; nth < 60; ++nth) {
            SCOPED_TRACE(testing::Message() << "point " << int(point) << " nth " << nth);
            reset();
            ZUV_GROUP2 record {};
            fill(record, m_folder + "/group.tif");
            CZuvGroup group(nullptr, 0);
            ASSERT_EQ(group.Group(&record, 1), 0);
            short undone;
            bool fired;
            {
                FaultInjector inject(point, nth, ENOSPC);
                CZuvGroup undo(nullptr, 0);
                undone = undo.UndoGroup(&record);
                fired = inject.fired();
            }
            if (undone != 0) {
                EXPECT_TRUE(fs::exists(m_folder + "/group.tif"));
                for (const auto& m : m_members) EXPECT_TRUE(fs::exists(m.backup)) << m.backup;
                CZuvGroup again(nullptr, 0);
                EXPECT_EQ(again.UndoGroup(&record), 0);
            }
            EXPECT_TRUE(membersIntact());
            EXPECT_FALSE(fs::exists(m_folder + "/group.tif"));
            m_messages.shown.clear();
            if (!fired) break;
        }
    }
}

// A failed undo of a split leaves the pieces and the backup, so it can run again and then gives
// the source back byte for byte with its rows and keywords.
TEST_F(UngroupFaultTest, InjectedFaultsInTheUndoOfASplitKeepItRepeatable)
{
    using fo::testing::FaultInjector;
    using fo::testing::FaultPoint;
    int failed = 0;
    for (FaultPoint point : {FaultPoint::Write, FaultPoint::Rename, FaultPoint::Copy}) {
        for (int nth = 1; nth < 40; ++nth) {
            SCOPED_TRACE(testing::Message() << "point " << int(point) << " nth " << nth);
            reset();
            ZUV_UNGROUP2 rec = record();
            CZuvGroup group(nullptr, 0);
            ASSERT_EQ(group.UnGroup(&rec, 1), 0);
            const std::string backup = rec.backup;
            short undone;
            bool fired;
            {
                FaultInjector inject(point, nth, ENOSPC);
                CZuvGroup undo(nullptr, 0);
                undone = undo.UndoUnGroup(&rec, 1);
                fired = inject.fired();
            }
            if (undone != 0) {
                ++failed;
                EXPECT_EQ(piecesLeft(), "p_1.tif p_2.tif p_3.tif") << "the pieces stay";
                EXPECT_TRUE(fs::exists(backup)) << "the backup stays";
                if (fs::exists(m_folder + "/p.tif")) {
                    EXPECT_TRUE(sourceIntact()) << "never half a source";
                }
                CZuvGroup again(nullptr, 0);
                EXPECT_EQ(again.UndoUnGroup(&rec, 1), 0);
            }
            EXPECT_TRUE(sourceIntact());
            EXPECT_EQ(piecesLeft(), "");
            EXPECT_EQ(keywords(), m_keywordsBefore);
            m_messages.shown.clear();
            if (!fired) break;
        }
    }
    EXPECT_GT(failed, 0) << "the faults reach the undo";
}

} // namespace
