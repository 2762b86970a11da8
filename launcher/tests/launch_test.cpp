// The launcher's launches with a recording launch library: which install bit is asked, which code
// and flags are started, and what is shown, in the order it happens.

#include "launcher/launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Shared by the library functions and the host, so the order between them is visible, such as
// "hide" coming before "check 16".
std::vector<std::string> g_events;
int32_t g_installed = 1;
// What the recorded launch returns: 0 is a start, a negative value is a refusal that ends in an
// info text.
int32_t g_result = 0;

int32_t recordCheck(int32_t bit)
{
    g_events.push_back("check " + std::to_string(bit));
    return g_installed;
}

int32_t recordLaunch(int32_t value)
{
    char text[32];
    // The flag sets the top bit, making the value negative as int32_t; the cast prints it as eight
    // hex digits, so 16 with the flag reads 0x80000010.
    std::snprintf(text, sizeof text, "launch 0x%08X", unsigned(value));
    g_events.push_back(text);
    return g_result;
}

struct RecordingHost : klaunchz::LaunchHost {
    void hideForLaunch() override { g_events.push_back("hide"); }
    void showInfo(const std::string& text) override { g_events.push_back("info " + text); }
};

TEST(Launch, TriggersAskTheirBitAndStartTheirCode)
{
    // The check entry comes first and the launch entry second; both have the same signature, so
    // swapping them would still compile.
    const klaunchz::LaunchLibrary lib{&recordCheck, &recordLaunch};
    RecordingHost host;
    const uint32_t flag = klaunchz::kScanEventFlag;
    struct Case {
        const char* what;
        // The value -2000 lies below the limit and marks a row for launchApp; for the other rows
        // code and flags are unused.
        int scanAppSelect; // >= -1000: LaunchScanApp with it; else launchApp(code, flags)
        // The install bit asked is not always the code started: 128 asks for bit 2048 and 64 for
        // bit 8192, while 16, 8, 4 and 2 ask for themselves.
        int32_t code;
        uint32_t flags;
        int32_t installed, result;
        // The two calls treat a refused start differently: launchScanApp returns true once an
        // application is chosen, even with result -3, but launchApp returns false for -4.
        bool returned;
        std::vector<std::string> events;
    } const cases[] = {
        {"scan button, ScanAppSelect 12: the image viewer", 12, 0, 0, 1, 0, true,
         {"hide", "check 8192", "launch 0x80000040"}},
        {"scan button, ScanAppSelect 1: the card program", 1, 0, 0, 1, 0, true, {"hide", "check 2", "launch 0x80000002"}},
        {"scan button, ScanAppSelect 10: the image editor", 10, 0, 0, 1, 0, true,
         {"hide", "check 2048", "launch 0x80000080"}},
        {"scan button, ScanAppSelect 0: none", 0, 0, 0, 1, 0, false, {std::string("info ") + klaunchz::kNoScanAppText}},
        {"scan button, ScanAppSelect 6: none", 6, 0, 0, 1, 0, false, {std::string("info ") + klaunchz::kNoScanAppText}},
        {"scan button whose launch fails still counts as chosen", 3, 0, 0, 1, -3, true,
         {"hide", "check 1", "launch 0x80000001", "info Q7RMLNCH.DLL:ﾗｳﾝﾁｬ起動不可能状態"}},
        {"copy button", -2000, 16, flag, 1, 0, true, {"hide", "check 16", "launch 0x80000010"}},
        {"chooser's image editor", -2000, 128, 0, 1, 0, true, {"hide", "check 2048", "launch 0x00000080"}},
        {"chooser's image viewer", -2000, 64, 0, 1, 0, true, {"hide", "check 8192", "launch 0x00000040"}},
        {"not installed: the bar is gone before the text", -2000, 4, 0, 0, 0, false,
         {"hide", "check 4",
          "info 活字認識アプリがインストールされていません。\n\nKelvara Pro OCRをインストールしてから実行してください。"}},
        {"refused start", -2000, 8, flag, 1, -4, false,
         {"hide", "check 8", "launch 0x80000008", "info Q7RMLNCH.DLL:未ｻﾎﾟｰﾄor引数異常"}},
        {"a result without a text of its own", -2000, 2, 0, 1, -6, false,
         {"hide", "check 2", "launch 0x00000002", "info Q7RMLNCH.DLL:その他のｴﾗｰ(-6)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log and both answers are globals, so they are set again for each row before the
        // call.
        g_events.clear();
        g_installed = c.installed;
        g_result = c.result;
        const bool r = c.scanAppSelect >= -1000 ? klaunchz::launchScanApp(lib, host, c.scanAppSelect)
                                                : klaunchz::launchApp(lib, host, c.code, c.flags);
        EXPECT_EQ(r, c.returned);
        EXPECT_EQ(g_events, c.events);
    }
}

TEST(Launch, TheLibraryIsBoundByFileNameWithBothEntries)
{
    // A file that can't be loaded gives an empty result, not a library with null entries.
    EXPECT_FALSE(klaunchz::bindLaunchLibrary("NOSUCH.DLL"));
    const auto lib = klaunchz::bindLaunchLibrary(KV_Q7RMLNCH_MODULE);
    // Must be an ASSERT, because the lines below dereference lib.
    ASSERT_TRUE(lib);
    EXPECT_TRUE(lib->bound());
    // The same -4 that the table above feeds in by hand for a refused start.
    EXPECT_EQ(lib->launch(32), -4) << "the real library refuses a code it does not know";
    // Comes last, after the final call through lib.
    klaunchz::unbindLaunchLibrary();
}

} // namespace
