// Fault injection under CZuvCopy: every write, rename and copy of a copy and a move failing in
// turn leaves the user's files intact and each catalog with rows only where files are.

#include "filing/control/tests/copytest.h"

#include <sstream>

namespace {

using namespace ctltest;

// An injected failure at each write, rename or copy of a copy and a move leaves every user file
// intact and each catalog with rows only for files that are there.
TEST_F(CopyTest, InjectedFaultsLeaveFilesAndCatalogsConsistent)
{
    using fo::testing::FaultInjector;
    using fo::testing::FaultPoint;
    image("a.jpg", {"-size", "80x60", "xc:red"});
    image("b.tif", {"-size", "60x80", "xc:white", "-compress", "none"});
    fs::copy_file(m_folder + "/a.jpg", m_dir + "/a.pristine");
    fs::copy_file(m_folder + "/b.tif", m_dir + "/b.pristine");
    catalogue(m_folder);
    const std::string pristineFolder = m_dir + "/F.pristine";
    // cp -a keeps the times the rows were made for, so the rows stay current.
    ASSERT_EQ(kv::testing::runProgram({"cp", "-a", m_folder, pristineFolder}, nullptr, true), 0);
    for (long kind : {0L, 1L}) {
        for (FaultPoint point : {FaultPoint::Write, FaultPoint::Rename, FaultPoint::Copy}) {
            for (int nth = 1; nth < 40; ++nth) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << " point " << int(point) << " nth " << nth);
                m_ctrl.reset();
                fs::remove_all(m_folder);
                fs::remove_all(m_other);
                fs::create_directories(m_other);
                ASSERT_EQ(kv::testing::runProgram({"cp", "-a", pristineFolder, m_folder}, nullptr, true), 0);
                show(m_folder);
                std::vector<ZUV_COPYINF> info;
                bool fired;
                {
                    FaultInjector inject(point, nth, ENOSPC);
                    run(kind, m_other, {m_folder + "/a.jpg", m_folder + "/b.tif"}, 0, &info);
                    fired = inject.fired();
                }
                for (const char* n : {"a.jpg", "b.tif"}) {
                    const std::string pristine = m_dir + "/" + std::string(n).substr(0, 1) + ".pristine";
                    const bool atSource = fs::exists(m_folder + "/" + n), atTarget = fs::exists(m_other + "/" + n);
                    EXPECT_TRUE(atSource || atTarget) << n << " lost";
                    if (atSource) {
                        EXPECT_TRUE(same(m_folder + "/" + n, pristine)) << n;
                        EXPECT_NE(rowsOf(m_folder).find(n), std::string::npos) << "a file that stayed keeps its rows";
                    }
                    if (atTarget) {
                        EXPECT_TRUE(same(m_other + "/" + n, pristine)) << n;
                    }
                    const std::string rows = rowsOf(m_other);
                    if (!atTarget) {
                        EXPECT_EQ(rows.find(n), std::string::npos) << "rows without a file: " << rows;
                    }
                }
                m_messages.shown.clear();
                if (!fired) break;
            }
        }
    }
}

// Rows that cannot be made half-way through the list (the keyword list held by another writer when
// the second file's keywords are carried) are all undone: the destination's catalog names no file
// that is not there and none of another folder, and the source keeps its rows and keywords.
TEST_F(CopyTest, RowsFailingHalfWayLeaveNoRowWithoutItsFile)
{
    struct Case {
        const char* name;
        long kind;
        const char* shown;  // "F", "B" or none
        bool copiesMade;    // a copy makes the files before their rows; a move makes rows first
    } const cases[] = {
        {"copy, destination shown", 0, "B", true},
        {"copy, neither shown", 0, "", true},
        {"move, source shown", 1, "F", false},
    };
    image(m_dir + "/pristine.jpg", {"-size", "80x60", "xc:red"});
    image(m_dir + "/pristine.tif", {"-size", "60x80", "xc:white", "-compress", "none"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ctrl.reset();
        fs::remove_all(m_folder);
        fs::remove_all(m_other);
        fs::create_directories(m_folder);
        fs::create_directories(m_other);
        fs::copy_file(m_dir + "/pristine.jpg", m_folder + "/a.jpg");
        fs::copy_file(m_dir + "/pristine.tif", m_folder + "/b.tif");
        catalogue(m_folder);
        catalogue(m_other);
        keyword(m_folder, "b.tif", "見積");
        if (std::string(c.shown) == "F") show(m_folder);
        else if (std::string(c.shown) == "B") show(m_other);
        long r;
        {
            CZuvCatalog holder;  // another writer of the keyword list
            ASSERT_EQ(holder.GetMode(nullptr, 1, nullptr, 0, 1, 0), 0);
            ASSERT_EQ(holder.OpenDatabase(nullptr, 1, 0, 1), 0);
            r = run(c.kind, m_other, {m_folder + "/a.jpg", m_folder + "/b.tif"});
        }
        EXPECT_EQ(r, -1);
        ASSERT_EQ(m_messages.shown.size(), 1u);
        EXPECT_EQ(m_messages.shown[0].number, 5381);
        m_messages.shown.clear();
        m_ctrl.reset();  // the shown catalog closed, as the view leaves it
        for (const char* n : {"a.jpg", "b.tif"}) {
            EXPECT_TRUE(fs::exists(m_folder + "/" + n)) << n;
            EXPECT_EQ(fs::exists(m_other + "/" + n), c.copiesMade) << n;
        }
        const std::string rows = fs::exists(catalogOf(m_other))
                                     ? sql(catalogOf(m_other), "SELECT ﾊﾟｽ名 || '/' || ﾌｧｲﾙ名 FROM 画像V30L10")
                                     : std::string();
        std::istringstream lines(rows);
        for (std::string row; std::getline(lines, row);) {
            EXPECT_EQ(fs::path(row).parent_path(), fs::path(m_other)) << "a row of another folder: " << row;
            EXPECT_TRUE(fs::exists(row)) << "a row without its file: " << row;
        }
        EXPECT_EQ(rowsOf(m_folder), "a.jpg|1|1\nb.tif|1|1");
        EXPECT_EQ(keywordsOf(m_folder), "b.tif|見積");
    }
}

// A destination on a small file system that fills up half-way: the file that fits is copied or
// moved with its rows, the one that does not stays whole at the source with its rows, and no part
// of it is left at the destination.
TEST_F(CopyTest, FullDestinationLeavesFilesIntact)
{
    for (long kind : {0L, 1L}) {
        SCOPED_TRACE(kind);
        m_ctrl.reset();
        const std::string full = mountTmpfs("full" + std::to_string(kind), 1024);
        if (full.empty()) GTEST_SKIP() << "a small tmpfs needs root";
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        image("small.jpg", {"-size", "80x60", "xc:red"});
        image("big.tif", {"-size", "800x600", "plasma:", "-compress", "none"});  // about 1.4 MB
        fs::copy_file(m_folder + "/small.jpg", m_dir + "/small.pristine", fs::copy_options::overwrite_existing);
        fs::copy_file(m_folder + "/big.tif", m_dir + "/big.pristine", fs::copy_options::overwrite_existing);
        show(m_folder);
        std::vector<ZUV_COPYINF> info;
        run(kind, full, {m_folder + "/small.jpg", m_folder + "/big.tif"}, 0, &info);
        ASSERT_EQ(info.size(), 2u);
        for (const ZUV_COPYINF& e : info) {
            const std::string name = fs::path(e.source).filename().string();
            const std::string pristine = m_dir + "/" + fs::path(name).stem().string() + ".pristine";
            SCOPED_TRACE(name);
            if (e.done) {
                EXPECT_TRUE(same(full + "/" + name, pristine));
                EXPECT_NE(rowsOf(full).find(name), std::string::npos);
            } else {
                EXPECT_TRUE(same(m_folder + "/" + name, pristine));
                EXPECT_NE(rowsOf(m_folder).find(name), std::string::npos) << "the file that stayed keeps its rows";
                EXPECT_FALSE(fs::exists(full + "/" + name));
            }
        }
        EXPECT_EQ(info[1].done, 0) << "the big file cannot fit";
        for (const auto& n : fs::directory_iterator(full))
            EXPECT_FALSE(n.path().filename().string().starts_with(".kvtmp-")) << "part of a copy left";
        m_messages.shown.clear();
    }
}

} // namespace
