// The launcher's start checks against windows and a mutex of platform/ipc made by the test.

#include "launcher/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Sets up what each case names, runs checkStart in this same process and compares the outcome, the
// message and who holds the mutex afterwards.
TEST(LauncherStart, RefusalsSecondCopyAndRun)
{
    char pattern[] = "/tmp/klaunchz_start.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    const klaunchz::LaunchIni ini;
    std::vector<UINT> toBar;
    auto handler = [](const kv::ipc::Message&) { return LRESULT(0); };

    struct Case {
        const char* what;
        const char* windowClass; // a window there before the start (null: none)
        const char* windowTitle;
        bool running;            // another copy holds the mutex and shows its bar
        klaunchz::StartOutcome outcome;
        std::string message;
    } const cases[] = {
        {"nothing else runs", nullptr, nullptr, false, klaunchz::StartOutcome::Run, ""},
        {"the family's other launcher", "OxBarw", "OsBarw", false, klaunchz::StartOutcome::OtherLauncher,
         "Kelvara ランチを起動する場合には、Tavrinランチの常駐を解除してから再度起動してください。"},
        {"a second copy", nullptr, nullptr, true, klaunchz::StartOutcome::SecondCopy, ""},
        {"the environment tool is open", "TKltool", "Kelvara ランチ環境設定", false, klaunchz::StartOutcome::ToolOpen,
         "Kelvara ランチ環境設定を終了してから\n再起動してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared in the loop body, so the window lasts through checkStart and is gone before the
        // next case starts.
        std::unique_ptr<kv::ipc::Window> other;
        if (c.windowClass) {
            auto w = kv::ipc::Window::create(c.windowClass, c.windowTitle, handler);
            ASSERT_TRUE(w);
            other = std::move(*w);
        }
        // The mutex and the bar together stand for the running copy. Both outlive the if block, as
        // checkStart must find them, and end with the iteration so that the next case does not
        // look like a second copy.
        std::optional<kv::ipc::NamedMutex> first;
        std::unique_ptr<kv::ipc::Window> bar;
        toBar.clear();
        if (c.running) {
            auto m = kv::ipc::NamedMutex::create(klaunchz::kMutexName);
            ASSERT_TRUE(m && m->held());
            first = std::move(*m);
            // The window records only message numbers, in a vector shared by all cases and
            // therefore cleared at the start of each one.
            auto w = kv::ipc::Window::create("TForm1", klaunchz::kBarTitle, [&](const kv::ipc::Message& msg) {
                toBar.push_back(msg.msg);
                return LRESULT(0);
            });
            ASSERT_TRUE(w);
            bar = std::move(*w);
        }
        klaunchz::StartCheck r = klaunchz::checkStart(ini);
        EXPECT_EQ(r.outcome, c.outcome);
        // A second copy gives an empty message just as a normal run does; only the two refusals
        // have a text to show.
        EXPECT_EQ(r.message, c.message);
        // The mutex is handed to the caller only when the start may go on. It is still held while
        // r lives, which the next check confirms.
        EXPECT_EQ(r.mutex.has_value(), c.outcome == klaunchz::StartOutcome::Run);
        if (r.mutex) {
            EXPECT_TRUE(kv::ipc::NamedMutex::isHeld(klaunchz::kMutexName));
        }
        if (bar) {
            // The recording handler runs during this dispatch. The comparison asks for exactly one
            // message, so a repeated or additional one fails as well.
            bar->dispatch(2000);
            EXPECT_EQ(toBar, std::vector<UINT>{klaunchz::kMsgShowBar});
        }
    }
    fs::remove_all(home);
}

} // namespace
