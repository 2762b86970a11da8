// KvraMan started as a program under the offscreen platform (or on an X display of the test's own
// where a person's keys drive it), with a settings home of the test's own: the hand-over with the
// filing manager, one desk at a time, and what closing writes.
#include "imaging/family/Mofedlib/mofedlib.h"
#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "desk/docfile/imfile.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/process/testing/xdisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <csignal>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test gets a new fixture and so a new home folder. KELVARA_HOME is set in the test's own
// environment, which the started programs inherit, so test and desk work on the same settings and
// folders.
class DeskProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X characters, so the template has to be a
        // writable array and not a string literal.
        char t[] = "/tmp/kvraman_procXXXXXX";
        home = ::mkdtemp(t);
        ::setenv("KELVARA_HOME", home.c_str(), 1);
        // A user past the first start: the desk holds only what the test puts there, no samples.
        fs::create_directories(kv::paths::stateDir());
        // The temporary stream creates an empty file and closes it at the end of the statement.
        std::ofstream(kv::paths::stateDir() / "samples-desk");
        const char* bin = std::getenv("KVRAMAN_BIN");
        // Checked before the assignment below, because a std::string must not be built from a null
        // pointer. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_NE(bin, nullptr);
        program = bin;
    }
    void TearDown() override
    {
        // Tests that never called startDisplay hold no valid process here. The display ends before
        // the home folder is removed.
        if (xvfb.valid()) xvfb.terminate(1000);
        // With an error code, a failing removal is ignored instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    // An X display of the test's own (Xvfb, no window manager); false when Xvfb or xdotool is
    // missing.
    bool startDisplay()
    {
        if (!kv::process::testing::displayToolsInstalled()) return false;
        auto x = kv::process::testing::startXDisplay();
        if (!x) return false;
        // The server moves into the fixture, so it lives on after this call and TearDown can end
        // it.
        xvfb = std::move(x->xvfb);
        display = x->name;
        return true;
    }
    // xdotool on the test's display; its output.
    std::string xdotool(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        kv::process::StartOptions o;
        o.env = {{"DISPLAY", display}};
        o.stderrPath = "/dev/null";
        auto out = kv::process::capture(argv, o);
        // The pause gives the desk time to handle one key before the next call sends another, for
        // instance to open the menu before the letter that picks from it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // A failed run and a search without a match both give an empty string, which callers take
        // as "not yet".
        return out ? out->text : std::string();
    }
    // The desk started on the test's display.
    kv::Expected<kv::process::Process> startOnDisplay() const
    {
        kv::process::StartOptions o;
        o.env = {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}};
        // QT_QPA_PLATFORM picks the X11 plugin; without WAYLAND_DISPLAY the desk also has no way
        // to the Wayland session the tests may be run from.
        o.unsetEnv = {"WAYLAND_DISPLAY"};
        return kv::process::start({program}, o);
    }
    static std::string key()
    {
        char k[260] = {};
        kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, k);
        return k;
    }
    static bool readDword(const char* name, int32_t& value)
    {
        // The second field goes with the kind of data: 4 for a four-byte integer here, 3 for the
        // placement record and 1 for the folder string further down.
        ZUV_REGINF r{name, 4, &value, sizeof value};
        return kv::zuvreg::getRegData(&r, key().c_str(), HKEY_CURRENT_USER) >= 0;
    }
    static void writeDword(const char* name, int32_t value)
    {
        ZUV_REGINF r{name, 4, &value, sizeof value};
        kv::zuvreg::setRegData(&r, key().c_str(), HKEY_CURRENT_USER);
    }
    // Polls every 50 ms, so the default of 15000 allows 300 tries. Only the sleeps are counted,
    // which makes the real limit a little longer. A timeout gives 0, which callers must check
    // before posting to the window.
    static HWND waitForDesk(int ms = 15000)
    {
        for (int waited = 0; waited < ms; waited += 50) {
            if (HWND h = kv::ipc::findWindow(kZuvDeskWindow.className, kZuvDeskWindow.title)) return h;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
    fs::path home;
    std::string program;
    kv::process::Process xvfb;
    std::string display;
};

TEST_F(DeskProcess, StartHandsOverRunsOnceAndCloseWritesState)
{
    // A fake filing manager that records the WM_CLOSE the desk posts when it starts.
    bool managerClosed = false;
    // The window must exist before the desk starts, since the desk posts its WM_CLOSE while
    // starting. The handler holds managerClosed by reference; being declared first, the flag
    // outlives the window.
    auto manager = kv::ipc::Window::create(kZuvManagerWindow.className, kZuvManagerWindow.title,
                                           [&](const kv::ipc::Message& m) -> LRESULT {
                                               if (m.msg == WM_CLOSE) managerClosed = true;
                                               return 0;
                                           });
    ASSERT_TRUE(manager);
    vscn::ScanEnv env;
    env.resolution = 75;
    env.area = true;
    env.width = 200;
    env.height = 300;
    ASSERT_TRUE(vscn::saveScanEnv(env));
    const fs::path temp = kv::paths::tempDir();
    // Made before the desk runs, so that the last check of this test sees a removal: fs::exists
    // would also be false for a folder that never existed.
    fs::create_directories(temp / "~kvtmp03/~gr");

    auto first = kv::process::start({program});
    ASSERT_TRUE(first) << first.error().message;
    const HWND desk = waitForDesk();
    ASSERT_NE(desk, 0u);
    // The test dispatches the manager's messages itself, in at most 100 rounds, and stops as soon
    // as the handler has seen WM_CLOSE.
    for (int i = 0; i < 100 && !managerClosed; ++i) (*manager)->dispatch(50);
    EXPECT_TRUE(managerClosed);
    int32_t value = 0;
    // "Desk Exec" is expected to be 1 while the desk runs and 0 after it has closed, which is
    // checked again below.
    ASSERT_TRUE(readDword("Desk Exec", value));
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(readDword("ExeType", value)) << "a missing ExeType is written";
    EXPECT_EQ(value, 1);

    // A second desk with a scanner-event flag raises the first, makes it scan and ends; the first
    // runs on with one more document per scan.
    const fs::path deskFolder = kv::paths::dataDir() / "KvraDesk";
    // Runs on over both flags: one document is expected after the first and two after the second.
    int documents = 0;
    for (const char* flag : {"/STI:device", "/Ls2"}) {
        auto second = kv::process::start({program, flag});
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->wait(15000)) << flag;
        EXPECT_EQ(second->exitCode(), 0) << flag;
        EXPECT_TRUE(first->running()) << flag;
        ++documents;
        int found = 0;
        for (int i = 0; i < 300 && found < documents; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Every pass counts the whole folder again, so the count restarts at 0; otherwise one
            // document seen in two passes would count as two.
            found = 0;
            for (const auto& e : fs::directory_iterator(deskFolder))
                found += e.path().extension() == ".htm" ? 1 : 0;
        }
        EXPECT_EQ(found, documents) << flag << ": the first desk scanned";
    }

    ASSERT_TRUE(kv::ipc::postMessage(desk, WM_CLOSE, 0, 0));
    // Posting does not wait for the desk to finish, so the values written at close are read only
    // after the process has ended.
    ASSERT_TRUE(first->wait(15000));
    struct Written {
        const char* name;
        int32_t value;
    } written[] = {{"Desk Exec", 0},        {"EndWindow", 1},        {"Desk ExplorerBar", 1},
                   {"Desk StatusBar", 1},   {"Desk Regular ToolBar", 1}, {"Desk AppCnt ToolBar", 1},
                   {"Desk ExplorerBar Width", 200}};
    for (const Written& w : written) {
        // No expected value is -5, so a value that was not filled in cannot pass the comparison.
        int32_t v = -5;
        EXPECT_TRUE(readDword(w.name, v)) << w.name;
        EXPECT_EQ(v, w.value) << w.name;
    }
    // The window placement record: its length first, a normal rectangle of some size.
    int32_t placement[11] = {};
    ZUV_REGINF r{"Window Infomation", 3, placement, sizeof placement};
    ASSERT_GE(kv::zuvreg::getRegData(&r, key().c_str(), HKEY_CURRENT_USER), 0);
    EXPECT_EQ(placement[0], 44);
    // The record follows the Win32 WINDOWPLACEMENT layout as eleven 32-bit integers, 11 x 4 = 44
    // bytes. The normal rectangle is in elements 7 to 10 as left, top, right and bottom, so these
    // two checks ask for a width and a height above 0.
    EXPECT_GT(placement[9], placement[7]);
    EXPECT_GT(placement[10], placement[8]);
    EXPECT_FALSE(fs::exists(temp / "~kvtmp03")) << "the desk's temporary folders go at close";
}

TEST_F(DeskProcess, NegativeExeTypeEndsSilently)
{
    // Written before the start, because the desk has to find the value when it comes up.
    writeDword("ExeType", -1);
    auto desk = kv::process::start({program});
    ASSERT_TRUE(desk);
    ASSERT_TRUE(desk->wait(15000));
    EXPECT_EQ(desk->exitCode(), 0);
    EXPECT_EQ(kv::ipc::findWindow(kZuvDeskWindow.className, kZuvDeskWindow.title), 0u);
    int32_t running = 0;
    // A missing value and a 0 both pass; only a 1 fails. The read stands left of the && so that
    // running is filled before it is compared.
    EXPECT_FALSE(readDword("Desk Exec", running) && running == 1);
}

TEST_F(DeskProcess, ScanMessageAddsADocumentToTheShownFolder)
{
    vscn::ScanEnv env;
    env.resolution = 75;
    env.area = true;
    env.width = 200;
    env.height = 300;
    ASSERT_TRUE(vscn::saveScanEnv(env));
    auto desk = kv::process::start({program});
    ASSERT_TRUE(desk);
    const HWND window = waitForDesk();
    ASSERT_NE(window, 0u);
    const fs::path folder = kv::paths::dataDir() / "KvraDesk";
    // The desk is expected to answer message 1536 with a scan, so this test needs no second
    // process to ask for one.
    ASSERT_TRUE(kv::ipc::postMessage(window, 1536, 0, 0));
    bool listed = false;
    for (int i = 0; i < 300 && !listed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A zeroed record on every pass, with only the name filled in as the key to look up. Its
        // left and top of 0 cannot be mistaken for the expected 20.
        MIF_INFO info{};
        std::strcpy(info.name, "scan.htm");
        CImMif mif(folder.c_str());
        // The order matters: left and top are compared only after GetFileInfo has returned 0 for
        // the entry.
        listed = fs::exists(folder / "scan.htm") && mif.GetFileInfo(&info) == 0 && info.left == 20 && info.top == 20;
    }
    EXPECT_TRUE(listed) << "the scanned document has its tile at the first place, listed in the layout file";
    ASSERT_TRUE(kv::ipc::postMessage(window, WM_CLOSE, 0, 0));
    ASSERT_TRUE(desk->wait(15000));
    char shown[260] = {};
    ZUV_REGINF r{"Desk View Folder", 1, shown, sizeof shown};
    ASSERT_GE(kv::zuvreg::getRegData(&r, key().c_str(), HKEY_CURRENT_USER), 0);
    EXPECT_EQ(fs::path(shown), folder);
}

// The session ends (SIGTERM) while a grouping is pending: the desk commits it as a close does, so
// the grouped documents are gone and the base holds every page, also after the next start; the
// end of a session keeps the magnifier mode.
TEST_F(DeskProcess, SessionEndCommitsThePendingWork)
{
    // The two one-page documents are made before the desk starts, so it finds them in its folder.
    const fs::path desk = kv::paths::dataDir() / "KvraDesk";
    fs::create_directories(desk);
    fs::create_directories(home / "pages");
    ASSERT_GE(OpenMofedlib(), 0);
    for (const char* name : {"a", "b"}) {
        const fs::path page = home / "pages" / (std::string(name) + ".tif");
        ASSERT_TRUE(kv::process::run({"convert", "-size", "16x16", "xc:white", page.string()}));
        // The buffer starts as zeros, so the one path is followed by zeros up to the end. A path
        // such as /tmp/kvraman_procXXXXXX/pages/a.tif has 35 characters, far below 520.
        std::vector<char> list(520, '\0');
        std::strcpy(list.data(), page.c_str());
        ASSERT_GE(Mof_CreateMof((desk / (std::string(name) + ".htm")).c_str(), list.data(), 1, 1), 0);
    }
    // The directory order is not defined. The comparisons below expect a single name, so the list
    // needs no sorting.
    auto documents = [&]() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(desk))
            if (e.path().extension() == ".htm") out.push_back(e.path().filename().string());
        return out;
    };
    // A document that cannot be read gives -1, which matches no page count, so the polling below
    // simply tries again.
    auto pages = [&](const fs::path& doc) {
        MOF_INF info{};
        return Mof_GetMofInf(doc.c_str(), &info) == 0 ? int(info.pageCount) : -1;
    };

    if (!startDisplay()) GTEST_SKIP() << "Xvfb and xdotool are needed";
    auto first = startOnDisplay();
    ASSERT_TRUE(first);
    const HWND window = waitForDesk();
    ASSERT_NE(window, 0u);
    // Every document chosen with Ctrl+A and bound with 編集 → 束ね, on the display's keyboard.
    std::string shown;
    for (int i = 0; i < 100 && shown.empty(); ++i) {
        shown = xdotool({"search", "--onlyvisible", "--name", "^Kelvara Pro Veduriz \\(rirevev\\)$"});
        if (shown.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(shown.empty()) << "the desk on the display";
    // The search prints one window id per line and the first is used. With no line break, find
    // gives npos and substr keeps the whole text. The focus is set directly, as no window manager
    // runs on this display.
    xdotool({"windowfocus", "--sync", shown.substr(0, shown.find('\n'))});
    xdotool({"key", "ctrl+a"});
    xdotool({"key", "alt+e"});
    xdotool({"key", "g"});
    std::string base;
    for (int i = 0; i < 300 && base.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Either document may become the base, so the test takes the one that now has 1 + 1 = 2
        // pages and keeps its name for the later checks.
        for (const char* name : {"a.htm", "b.htm"})
            if (pages(desk / name) == 2) base = name;
    }
    ASSERT_FALSE(base.empty()) << "the grouping was made";
    EXPECT_EQ(documents().size(), 2u) << "the grouped document stays until the commit";
    // The signal is sent only once the grouping shows in the base; the other document is still
    // there, so the commit is yet to come.
    ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
    ASSERT_TRUE(first->wait(15000));
    EXPECT_EQ(first->exitCode(), 0) << "the desk ended by itself";
    EXPECT_EQ(documents(), std::vector<std::string>{base});
    EXPECT_EQ(pages(desk / base), 2);
    // Starts at -1 so that the expected 0 must come from the registry.
    int32_t value = -1;
    EXPECT_TRUE(readDword("Magnify Window", value));
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(readDword("Desk Exec", value));
    EXPECT_EQ(value, 0);

    // This start uses the inherited environment and not the test's display. The documents are
    // listed again only after this desk has closed, so a change made by its start or its close
    // would show.
    auto second = kv::process::start({program});
    ASSERT_TRUE(second);
    const HWND again = waitForDesk();
    ASSERT_NE(again, 0u);
    ASSERT_TRUE(kv::ipc::postMessage(again, WM_CLOSE, 0, 0));
    ASSERT_TRUE(second->wait(15000));
    EXPECT_EQ(documents(), std::vector<std::string>{base}) << "the next start shows the committed state";
    CloseMofedlib();
}

} // namespace
