// The user's program and the environment tool: argument vectors without a shell.

#include "launcher/programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The last case shows both quoting rules at once: quotes inside a word join its parts, so a"b c"d
// is the one word ab cd, and an empty pair still makes a word of its own.
TEST(LauncherPrograms, UserCommandWordsAreNeverExpanded)
{
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } const cases[] = {
        {"", {}},
        {"  -a   b ", {"-a", "b"}},
        {"\"my file.tif\" --page 2", {"my file.tif", "--page", "2"}},
        {"$HOME `id` ; rm -rf * | x", {"$HOME", "`id`", ";", "rm", "-rf", "*", "|", "x"}},
        {"a\"b c\"d \"\"", {"ab cd", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(klaunchz::splitCommandWords(c.text), c.words) << c.text;
}

TEST(LauncherPrograms, TheUserProgramAndTheToolRunWithTheirArguments)
{
    char pattern[] = "/tmp/klaunchz_programs.XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const fs::path program = dir / "user prog";
    // The script writes its folder and then one argument a line to a .part file, and renames that
    // at the end. The .out file therefore holds the complete text as soon as it exists.
    std::ofstream(program) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"$0.part\"\nmv \"$0.part\" \"$0.out\"\n";
    fs::permissions(program, fs::perms::owner_all);

    EXPECT_EQ(klaunchz::runUserProgram("", "x"), klaunchz::kNoUserProgramText);
    EXPECT_EQ(klaunchz::runUserProgram(program.string(), "\"a b\" $HOME;id"), "");
    const fs::path out = dir / "user prog.out";
    // The user's program may still be running when the call returns, so this polls for up to 5
    // seconds (500 times 10 ms). After a timeout the text read is empty and the comparison below
    // fails.
    for (int i = 0; i < 500 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, dir.string() + "\na b\n$HOME;id\n") << "in its own folder, the words as written";

    // Without this, the file left by the first run would satisfy the check after runAndWait.
    fs::remove(out);
    int pumped = 0;
    EXPECT_TRUE(klaunchz::runAndWait(program.string(), [&] { ++pumped; }));
    EXPECT_TRUE(fs::exists(out)) << "returns once the tool has ended";
    EXPECT_FALSE(klaunchz::runAndWait((dir / "missing").string(), [] {}));
    fs::remove_all(dir);
}

} // namespace
