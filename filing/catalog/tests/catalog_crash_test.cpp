// A process running refresh cycles over a 2,000-file catalog is killed at random moments; each
// time the catalog must open writable and read-only, pass the engine's integrity check, and the
// next cycle must leave exactly the rows a clean cycle leaves.
#include "filing/catalog/tests/catalogtest.h"
#include "filing/catalog/tests/refreshdriver.h"

#include <spawn.h>

#include <random>

extern char** environ;

namespace {
using namespace kvcattest;

constexpr int kFiles = 2000;

TEST_F(CatalogTest, KilledRefreshCyclesLeaveACatalogTheNextCycleRepairs)
{
    const std::string child = std::string(std::getenv("KV_BINARY_DIR") ? std::getenv("KV_BINARY_DIR") : ".") + "/tests/catalog_crash_child";
    ASSERT_TRUE(fs::exists(child)) << child;
    ASSERT_EQ(refreshCycle(m_folder, kFiles, 0), 0);
    std::mt19937 rng(2828);
    int generation = 1;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string gen = std::to_string(generation);
        const std::string files = std::to_string(kFiles);
        char* argv[] = {const_cast<char*>(child.c_str()), m_folder.data(), const_cast<char*>(files.c_str()), const_cast<char*>(gen.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0);
        ::usleep(static_cast<useconds_t>(20'000 + rng() % 250'000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the cycles ran until killed";
        {
            CZuvCatalog writable;
            openCatalog(writable, m_folder, 1);  // rolls back what the killed process left half-done
        }
        {
            CZuvCatalog reader;
            int mode = 0;
            ASSERT_EQ(reader.GetMode(m_folder.c_str(), 0, &mode, 0, 0, 0), 0);
            ASSERT_EQ(reader.OpenDatabase(m_folder.c_str(), 0, 0, 0), 0);
        }
        EXPECT_EQ(sql(catalogFile(), "PRAGMA integrity_check"), "ok");
        generation += 3;
        ASSERT_EQ(refreshCycle(m_folder, kFiles, generation), 0);
        // What a clean cycle leaves: one row per file with this generation's time, one search
        // row each, nothing else.
        EXPECT_EQ(sql(catalogFile(), "SELECT count(*), count(DISTINCT ﾌｧｲﾙ名), min(存在ﾁｪｯｸ) = max(存在ﾁｪｯｸ) FROM 画像V30L10"),
                  std::to_string(kFiles) + "|" + std::to_string(kFiles) + "|1");
        EXPECT_EQ(sql(catalogFile(), "SELECT count(*) FROM 検索 s JOIN 画像V30L10 i ON i.画像ID = s.ID AND i.ﾌｧｲﾙ名 = s.ﾌｧｲﾙ名"),
                  std::to_string(kFiles));
        EXPECT_EQ(sql(catalogFile(), "SELECT count(*) FROM 検索"), std::to_string(kFiles));
        // The rows of the files changed in this generation carry its time.
        EXPECT_EQ(sql(catalogFile(), "SELECT count(*) FROM 画像V30L10 WHERE 更新時刻 <> 作成時刻"), std::to_string(kFiles / 10));
        ++generation;
    }
}

} // namespace
