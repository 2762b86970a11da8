// Polling the scanner buttons with a scripted checker: the commands the launcher sends, the
// intervals it takes, and the actions of the buttons in their order.

#include "launcher/buttons.h"
#include "launcher/launch.h"

#include "platform/scan/defaultscanner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// What the scripted checker answers, and what it was asked.
struct Script {
    // Zero is success for both results, and a nonzero value fails that command. Rows set only the
    // fields they are about, so the defaults must describe a poll that works.
    uint8_t open = 0, read = 0;          // results of commands 0 and 1
    const char* model = "frontend-tester";
    // With 0x80 in valid and 0 in status the button bits are acted on, so a row giving only .bits
    // = 0x01 is a complete button press.
    uint8_t status = 0, valid = 0x80, bits = 0;
    int interval = 0;
};
Script g_script;
// Every command in the order sent; a test clears it before the part it wants to compare.
std::vector<int> g_commands;

// Passed to pollTick as a plain function pointer, which leaves no room for a context argument; the
// script and the command log are globals for that reason. The buffer r must hold at least 37
// bytes, since the interval ends at r[36].
uint8_t scriptedCheck(int32_t command, uint8_t* r)
{
    // Recorded before the switch, so a command that is answered with a failure still shows up in
    // the log.
    g_commands.push_back(command);
    switch (command) {
    case 0:
        // strncpy fills r[0] to r[30], padding a shorter name with zeros, and stays clear of the
        // status bytes that start at r[32].
        std::strncpy(reinterpret_cast<char*>(r), g_script.model, 31);
        return g_script.open;
    case 1:
        r[32] = g_script.status;
        r[33] = g_script.valid;
        r[34] = g_script.bits;
        return g_script.read;
    case 255:
        // Low byte first: 250 goes out as 0xFA, 0x00, and pollTick has to join the two again to
        // return 250.
        r[35] = uint8_t(g_script.interval & 0xFF);
        r[36] = uint8_t(g_script.interval >> 8);
        return 0;
    // Command 144, which ends a session, lands here; its trace is the entry in g_commands.
    default: return 0;
    }
}

// All callbacks append to one list, so comparing it checks which actions ran and also their order.
struct ButtonRecorder : klaunchz::ButtonHost {
    std::vector<std::string> events;
    void raiseBar() override { events.push_back("raise"); }
    void bringToFront() override { events.push_back("front"); }
    void playSound() override { events.push_back("sound"); }
    void launchScanApp() override { events.push_back("scan app"); }
    void launchApp(int32_t code, uint32_t flags) override
    {
        // The suffix shows whether kScanEventFlag was among the flags: the copy button gives "app
        // 16 flag".
        events.push_back("app " + std::to_string(code) + (flags & klaunchz::kScanEventFlag ? " flag" : ""));
    }
};

TEST(ButtonPoll, CommandsIntervalsAndActions)
{
    // Bits 0x10 | 0x20 are traced as "scan app", then "sound" and "app 16 flag": the scan button
    // starts without a sound, while copy, fax and filing each have one before their launch.
    struct Case {
        const char* what;
        Script script;
        std::vector<int> commands;
        int interval;
        std::vector<std::string> events;
    } const cases[] = {
        {"the checker's interval", {.interval = 250}, {0, 1, 255}, 250, {}},
        {"no interval from the checker", {.interval = 0}, {0, 1, 255}, 1000, {}},
        {"command 0 failing: no 255", {.open = 1}, {0}, 1000, {}},
        {"command 1 failing: the check is ended and nothing acts", {.read = 1, .bits = 0x30}, {0, 1, 255}, 1000, {}},
        {"bits not valid", {.valid = 0, .bits = 0x30}, {0, 1, 255}, 1000, {}},
        {"a status to act on nothing", {.status = 0x02, .bits = 0x30}, {0, 1, 255}, 1000, {}},
        {"scan and copy together: the sound before copy only", {.bits = 0x10 | 0x20}, {0, 1, 255}, 1000,
         {"scan app", "sound", "app 16 flag"}},
        {"fax and filing", {.bits = 0x40 | 0x08}, {0, 1, 255}, 1000, {"sound", "app 8 flag", "sound", "app 1 flag"}},
        {"the menu button", {.bits = 0x01}, {0, 1, 255}, 1000, {"raise", "sound", "front"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole script is replaced, and the log, state and host start fresh, so no row sees a
        // button or command left by the row before.
        g_script = c.script;
        g_commands.clear();
        klaunchz::PollState state;
        ButtonRecorder host;
        EXPECT_EQ(klaunchz::pollTick(&scriptedCheck, state, host), c.interval);
        EXPECT_EQ(g_commands, c.commands);
        EXPECT_EQ(host.events, c.events);
        // Holds for the failing rows too: whether command 0 or command 1 fails, no check may be
        // left open after a tick.
        EXPECT_FALSE(state.checkOpen);
    }
}

TEST(ButtonPoll, AHeldMenuButtonRaisesOnceAndTheModelMarkEndsTheSession)
{
    // One state serves all five polls because it carries the held button from tick to tick; with a
    // new state each time, the four polls with 0x01 would raise the bar four times.
    klaunchz::PollState state;
    ButtonRecorder host;
    const uint8_t presses[] = {0x01, 0x01, 0x01, 0x00, 0x01};
    int raised = 0;
    for (uint8_t bits : presses) {
        g_script = {};
        g_script.bits = bits;
        klaunchz::pollTick(&scriptedCheck, state, host);
    }
    // The menu button also records "sound" and "front", so only "raise" is counted: once for the
    // first press and once for the press after the release.
    for (const std::string& e : host.events)
        raised += e == "raise";
    EXPECT_EQ(raised, 2) << "held over three polls, released, pressed again";

    struct Case {
        const char* model;
        // The model is matched without regard to case but as a whole name: the extra 2 in the last
        // row is enough for no command to be sent.
        std::vector<int> atEnd;
    } const models[] = {{"qt-wnrzzt", {144}}, {"QT-WNRZZT", {144}}, {"QT-WNRZZT2", {}}};
    for (const auto& m : models) {
        g_script = {};
        g_script.model = m.model;
        klaunchz::PollState s;
        // This poll puts the model into the state, from which endSessionCheck decides whether to
        // send 144.
        klaunchz::pollTick(&scriptedCheck, s, host);
        // Drops the commands of the poll itself, leaving only what ending the session sends.
        g_commands.clear();
        klaunchz::endSessionCheck(&scriptedCheck, s);
        EXPECT_EQ(g_commands, m.atEnd) << m.model;
    }
    // No checker loaded: polling does nothing.
    klaunchz::PollState none;
    EXPECT_EQ(klaunchz::pollTick(nullptr, none, host), 1000);
}

} // namespace

namespace {

struct EventRecorder : klaunchz::ScannerEventHost {
    std::vector<std::string> events;
    // The answer of launchScanApp, which comes back as ScanMsg 1 or ScanMsg 0.
    bool chosen = true;
    void showInfo(const std::string& text) override { events.push_back("info " + text); }
    bool launchScanApp() override
    {
        events.push_back("scan app");
        return chosen;
    }
    void scanMsg(int32_t value) override { events.push_back("ScanMsg " + std::to_string(value)); }
};

TEST(ScannerEvent, OnlyTheNotifyingModelStartsTheScan)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/klaunchz_event.XXXXXX";
    const std::filesystem::path home = ::mkdtemp(pattern);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    struct Case {
        const char* what;
        const char* vendor; // the default scanner's (null: none chosen)
        const char* model;
        // With a library that can't be loaded even the right scanner isn't accepted: the load
        // error is shown first, then the request to select the scanner, then ScanMsg 0.
        const char* library;
        bool chosen;
        std::vector<std::string> events;
    } const cases[] = {
        {"the notifying model", "Vorex", "VD-KX410", KV_Q7RMSCF_MODULE, true, {"scan app", "ScanMsg 1"}},
        {"the model without a scan application", "Vorex", "VD-KX410", KV_Q7RMSCF_MODULE, false,
         {"scan app", "ScanMsg 0"}},
        {"another scanner", "Noname", "frontend-tester", KV_Q7RMSCF_MODULE, true,
         {"info Vorex VD-KX410スキャナを選択してください。", "ScanMsg 0"}},
        {"no scanner-select library", "Vorex", "VD-KX410", "NOSUCH.DLL", true,
         {"info Q7RMSCF.DLLの初期化に失敗しました", "info Vorex VD-KX410スキャナを選択してください。", "ScanMsg 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stops the test on failure, as the row would otherwise be judged against the scanner set
        // by the previous one.
        ASSERT_TRUE(kv::scan::setDefaultScanner({"dev:0", c.vendor, c.model, ""}));
        EventRecorder host;
        host.chosen = c.chosen;
        klaunchz::onScannerEvent(host, c.library);
        EXPECT_EQ(host.events, c.events);
    }
    std::filesystem::remove_all(home);
}

} // namespace
