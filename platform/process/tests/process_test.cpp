/*
 * Runs real programs, mostly small sh scripts, through the process calls and compares exit codes,
 * output and error numbers with what the scripts are written to give. Each test works in a fresh
 * folder that the fixture creates and removes, where scripts leave files that are read back
 * afterwards. Results that come from a child on its own time are awaited by bounded polling, so a
 * failure ends the test instead of hanging it.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace kv::process;

namespace {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep test processes running side by side out of each other's
        // folders.
        m_dir = fs::temp_directory_path() / ("kv-process-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A file that cannot be opened reads as empty text.
    std::string read(const fs::path& p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path m_dir;
};

TEST_F(ProcessTest, ArgumentsReachTheProgramUnchanged)
{
    // Nothing a shell would read in an argument is read: blanks, quotes, $, globs, empty words.
    const std::vector<std::string> words = {"a b", "'q'", "\"d\"", "$HOME", "*", "", "x;rm -rf y", "日本語"};
    // The last "sh" becomes $0 of the script; without it the first word would be taken as $0 and
    // be missing from "$@". The brackets show where words end: "a b" prints [a b], an empty word
    // [].
    std::vector<std::string> argv = {"sh", "-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
    argv.insert(argv.end(), words.begin(), words.end());
    auto out = capture(argv);
    ASSERT_TRUE(out) << out.error().message;
    std::string expected;
    for (const auto& w : words)
        expected += "[" + w + "]";
    EXPECT_EQ(out->text, expected);
    EXPECT_EQ(out->exitCode, 0);
}

TEST_F(ProcessTest, ExitCodes)
{
    // In the third case the shell signals itself, so 128 + 15 = 143 is expected.
    struct Case {
        const char* name;
        std::string script;
        int code;
    } cases[] = {
        {"zero", "exit 0", 0},
        {"own code", "exit 7", 7},
        {"ended by SIGTERM", "kill -TERM $$", 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        auto r = run({"sh", "-c", c.script});
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(*r, c.code) << c.name;
    }
}

TEST_F(ProcessTest, StartFailuresComeAtOnce)
{
    const fs::path plain = m_dir / "plain";
    // The temporary stream closes with this statement. The file is created without execute bits,
    // which the EACCES case relies on.
    std::ofstream(plain) << "#!/bin/sh\n";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        StartOptions options;
        int code;
    } cases[] = {
        {"no such program", {"kv-no-such-program-here"}, {}, ENOENT},
        {"not executable", {plain.string()}, {}, EACCES},
        {"empty vector", {}, {}, EINVAL},
        {"missing working folder", {"true"}, {}, ENOENT},
    };
    for (auto& c : cases) {
        if (std::string_view(c.name) == "missing working folder")
            c.options.workingDir = (m_dir / "gone").string();
        auto p = start(c.argv, c.options);
        ASSERT_FALSE(p) << c.name;
        EXPECT_EQ(p.error().code, c.code) << c.name;
    }
}

TEST_F(ProcessTest, WorkingFolderEnvironmentAndRedirection)
{
    ::setenv("KV_PROCESS_DROPPED", "1", 1);
    StartOptions o;
    o.workingDir = m_dir.string();
    o.env = {{"KV_PROCESS_SET", "a=b c"}};
    o.unsetEnv = {"KV_PROCESS_DROPPED"};
    o.stdoutPath = (m_dir / "out.txt").string();
    o.stderrPath = o.stdoutPath;
    // ${NAME-unset} prints "unset" only for a variable that is absent; one merely set to empty
    // would give a blank line.
    auto r = run({"sh", "-c", "pwd; echo \"$KV_PROCESS_SET\"; echo \"${KV_PROCESS_DROPPED-unset}\"; echo err >&2"}, o);
    ::unsetenv("KV_PROCESS_DROPPED");
    ASSERT_TRUE(r);
    // canonical() is needed because the temporary folder may be reached through a symbolic link,
    // while pwd prints the real path.
    EXPECT_EQ(read(m_dir / "out.txt"), fs::canonical(m_dir).string() + "\na=b c\nunset\nerr\n");
}

TEST_F(ProcessTest, WaitPumpsUntilTheTimeoutThenTerminate)
{
    auto p = start({"sleep", "30"});
    ASSERT_TRUE(p);
    int pumped = 0;
    // 120 ms in slices of 20 leaves room for about six pumps; requiring only two tolerates a
    // loaded machine.
    EXPECT_FALSE(p->wait(120, [&] { ++pumped; }, 20));
    EXPECT_GE(pumped, 2);
    EXPECT_TRUE(p->running());
    EXPECT_EQ(p->exitCode(), kStillActive);
    p->terminate();
    EXPECT_FALSE(p->running());
    // 143 shows that SIGTERM was enough; SIGKILL would give 137.
    EXPECT_EQ(p->exitCode(), 128 + SIGTERM);
}

TEST_F(ProcessTest, ProgramOutlivingItsProcessObjectLeavesNoZombie)
{
    int pid = 0;
    {
        auto p = start({"sh", "-c", "sleep 0.2"});
        ASSERT_TRUE(p);
        pid = p->pid();
    }
    // Signal 0 delivers nothing and only tests that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "destroying the object must not end the program";
    // Collected when it ends, with no later start or wait of the parent (a program started by
    // another and left to run must not stay defunct until its parent starts the next one).
    auto inTable = [](int id) { return std::ifstream("/proc/" + std::to_string(id) + "/stat").good(); };
    // A zombie still has its /proc entry, so the entry vanishing proves collection, not just the
    // end. Waits at most 100 * 20 ms = 2 s.
    for (int i = 0; i < 100 && inTable(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(inTable(pid)) << "process " << pid << " is still in the table (zombie)";

    // The watcher takes only the programs left to it: a program whose object is kept still
    // gives its own exit code, also one that ends after another was left.
    auto kept = start({"sh", "-c", "sleep 0.2; exit 7"});
    ASSERT_TRUE(kept);
    {
        // Ends while the kept program still sleeps, so both children are outstanding together.
        auto left = start({"sh", "-c", "exit 0"});
        ASSERT_TRUE(left);
    }
    EXPECT_TRUE(kept->wait(5000));
    EXPECT_EQ(kept->exitCode(), 7);
}

TEST_F(ProcessTest, FindProgramAndDesktopOpen)
{
    EXPECT_FALSE(findProgram("sh").empty());
    EXPECT_EQ(findProgram("kv-no-such-program-here"), "");
    EXPECT_EQ(findProgram((m_dir / "missing").string()), "");

    // xdg-open is whatever PATH finds first: a stand-in records what it was given.
    const fs::path bin = m_dir / "bin";
    fs::create_directories(bin);
    const fs::path fake = bin / "xdg-open";
    std::ofstream(fake) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (m_dir / "opened").string() << "\"\n";
    fs::permissions(fake, fs::perms::owner_all);
    // Copied, since setenv may invalidate the pointer getenv returned.
    const std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    const auto status = openWithDesktop("/tmp/a b;c.pdf");
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(status);
    // The call returns without waiting for the handler, so its file is polled for up to 2 s.
    for (int i = 0; i < 200 && !fs::exists(m_dir / "opened"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the file before printf fills it; this pause lets the text arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read(m_dir / "opened"), "/tmp/a b;c.pdf");
}

} // namespace
