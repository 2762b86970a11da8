// The partial downloads a killed download leaves beside its target.
#include "platform/ftp/component.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A download in a process of its own: it made "<target>.XXXXXX" and writes it until killed.
pid_t downloading(const std::string& target, std::string& partial)
{
    int p[2];
    if (::pipe(p) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string name = target + ".XXXXXX";
        const int fd = ::mkstemp(name.data());
        name += '\n';
        (void)!::write(p[1], name.data(), name.size());
        (void)fd;
        for (;;)
            ::pause();
    }
    ::close(p[1]);
    char c;
    partial.clear();
    while (::read(p[0], &c, 1) == 1 && c != '\n')
        partial += c;
    ::close(p[0]);
    return pid;
}

TEST(PartialDownloads, AKilledDownloadsFileGoesALiveOnesStays)
{
    char dir[] = "/tmp/kv-partials-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string target = std::string(dir) + "/report.pdf";
    std::string killedFile, liveFile;
    const pid_t killed = downloading(target, killedFile);
    const pid_t live = downloading(target, liveFile);
    ASSERT_GT(killed, 0);
    ASSERT_GT(live, 0);
    ASSERT_TRUE(fs::exists(killedFile));
    // The person's files: the target itself, and names like a partial's that are not one.
    const std::string mine[] = {target, target + ".backup", target + ".Ab3dE9.old", std::string(dir) + "/other.pdf.Ab3dE9"};
    for (const std::string& f : mine)
        std::ofstream(f) << "mine";
    EXPECT_EQ(kv::ftp::removeStalePartialDownloads(target), 0u) << "both downloads run";
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    EXPECT_EQ(kv::ftp::removeStalePartialDownloads(target), 1u);
    EXPECT_FALSE(fs::exists(killedFile));
    EXPECT_TRUE(fs::exists(liveFile));
    for (const std::string& f : mine)
        EXPECT_TRUE(fs::exists(f)) << f;
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
    fs::remove_all(dir);
}

} // namespace
