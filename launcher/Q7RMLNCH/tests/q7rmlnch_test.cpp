// The launch library as the launcher binds it (loaded by file name, entries by name), with
// fixture programs that record the arguments they were started with.

#include "imaging/family/D7IDODAZ/zovprt.h"
#include "launcher/Q7RMLNCH/q7rmlnch.h"
#include "companions/Q7RMMCOM/q7rmmcom.h"

#include "platform/com/module.h"
#include "platform/print/print.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;

using InstCheck = int32_t (*)(int32_t);
using Launch = int32_t (*)(int32_t);

// Both tests share one temporary directory, one loaded library and one set of registry entries.
// The first test expects that no program is installed yet, so it has to run before the second,
// which is the default order of definition.
class Q7rmlnch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the final name over the X characters in place, so the pattern has to be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/q7rmlnch_test.XXXXXX";
        s_dir = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", (s_dir / "home").c_str(), 1);
        ::unsetenv("KELVARA_MACHINE_REGISTRY");
        s_module = LoadLibraryA(KV_Q7RMLNCH_MODULE);
        ASSERT_NE(s_module, HMODULE(0));
        s_check = reinterpret_cast<InstCheck>(GetProcAddress(s_module, "imfl_inst_check"));
        s_launch = reinterpret_cast<Launch>(GetProcAddress(s_module, "imfl_launch"));
        ASSERT_TRUE(s_check && s_launch);
        // Where an installer put the programs: by application index, or by name.
        for (const auto& [value, program] : std::vector<std::pair<const char*, const char*>>{
                 {"1", "Kpcard"}, {"2", "KvOcr"}, {"10", "KvView"}, {"12", "KvImage"}, {"Kvessa", "Kvessa"},
                 {"kvcopy", "kvcopy"}})
            ASSERT_TRUE(kv::registry::writeString(Hive::LocalMachine, kZuvAppPathsKey, value, (s_dir / program).string()));
    }
    static void TearDownTestSuite()
    {
        FreeLibrary(s_module);
        fs::remove_all(s_dir);
    }
    // A program that writes its arguments, one a line, into <program>.args.
    static void install(const char* program)
    {
        // The script collects its arguments in a .part file and renames it at the end, so a reader
        // that waits for the .args name cannot catch a half-written list. The leading ": >"
        // creates the file even when no argument was passed.
        const fs::path p = s_dir / program;
        std::ofstream(p) << "#!/bin/sh\n: > \"$0.args.part\"\nfor a in \"$@\"; do echo \"$a\" >> \"$0.args.part\"; done\n"
                            "mv \"$0.args.part\" \"$0.args\"\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    // The launched program runs on its own, so its record is polled for, up to 500 times 10 ms,
    // about five seconds.
    static std::string argsOf(const char* program)
    {
        const fs::path f = s_dir / (std::string(program) + ".args");
        for (int i = 0; i < 500 && !fs::exists(f); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(f);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Removed after reading, so that the next case with the same program waits for a fresh
        // record instead of reading this one again.
        fs::remove(f);
        return fs::exists(s_dir / program) ? text : "(not started)";
    }
    static inline fs::path s_dir;
    static inline HMODULE s_module = 0;
    static inline InstCheck s_check = nullptr;
    static inline Launch s_launch = nullptr;
};

TEST_F(Q7rmlnch, InstalledIsTheProgramThereAndFaxNeedsAQueue)
{
    const int32_t bits[] = {1, 2, 4, 8, 16, 2048, 8192};
    for (int32_t bit : bits)
        EXPECT_EQ(s_check(bit), 0) << "nothing installed yet: bit " << bit;
    for (const char* p : {"Kvessa", "Kpcard", "KvOcr", "kvcopy", "KvView", "KvImage"})
        install(p);
    // With every program in place the answers turn to 1 except for bit 8, which needs a fax queue
    // and not just a file.
    for (int32_t bit : bits)
        EXPECT_EQ(s_check(bit), bit == 8 ? 0 : 1) << "bit " << bit;
    EXPECT_EQ(s_check(32), 0) << "no application has that bit";
    // The queue name alone changes the answer for bit 8. It is deleted again below because the
    // launch test expects fax to fail for want of a queue.
    ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kZovPrtKey, "FaxPrinter", kv::print::kPdfDevice));
    EXPECT_EQ(s_check(8), 1);
    (void)kv::registry::deleteValue(Hive::CurrentUser, kZovPrtKey, "FaxPrinter");
}

TEST_F(Q7rmlnch, LaunchesStartTheProgramWithItsArguments)
{
    for (const char* p : {"Kvessa", "Kpcard", "KvOcr", "kvcopy", "KvView", "KvImage"})
        install(p);
    constexpr int32_t flag = int32_t(kLaunchScanEvent);
    // Values combine an application bit with the scanner event flag: 2 with the flag starts Kpcard
    // with /STI, while plain 2 starts it with no argument.
    struct Case {
        int32_t value;
        int32_t result;
        const char* program; // null: nothing started
        const char* args;
    } const cases[] = {
        {2 | flag, kLaunchStarted, "Kpcard", "/STI\n"},
        {2, kLaunchStarted, "Kpcard", ""},
        {1 | flag, kLaunchStarted, "Kvessa", ""}, // the flag means a scanner event to the card program only
        {4, kLaunchStarted, "KvOcr", ""},
        {16 | flag, kLaunchStarted, "kvcopy", "/copy\n"},
        {64 | flag, kLaunchStarted, "KvImage", ""},
        {128, kLaunchStarted, "KvView", ""},
        {8 | flag, kLaunchCannotStart, nullptr, nullptr}, // no fax queue
        {32, kLaunchUnsupported, nullptr, nullptr},
        {0, kLaunchUnsupported, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(s_launch(c.value), c.result);
        // Cases with no program skip the wait for a record that would not come.
        if (c.program) {
            EXPECT_EQ(argsOf(c.program), c.args);
        }
    }
    // A program that is gone cannot be started.
    fs::remove(s_dir / "KvOcr");
    // The registry entry for KvOcr still stands here, so the failure comes from the absent file.
    EXPECT_EQ(s_launch(4), kLaunchCannotStart);
}

} // namespace
