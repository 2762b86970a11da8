// Klaunchz as a process, offscreen, from the build's program folder: it registers its bar, a second
// start hands over to it and ends, and the scanner driver's event makes it start the scan
// application (the card program, here a recording program) with the scan argument. And the bar
// with the real launch library over the build's programs: each press starts the real program,
// which reaches its main window.

#include "launcher/bar.h"
#include "launcher/settings.h"
#include "launcher/startup.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Q7RMMCOM/zuvwindows.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/scan/defaultscanner.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

bool waitUntil(const std::function<bool()>& pred, int ms = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string slurp(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(KlaunchzProcess, ASecondStartHandsOverAndTheScannerEventStartsTheScanApplication)
{
    char pattern[] = "/tmp/klaunchz_process.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    ::setenv("KELVARA_MACHINE_REGISTRY", (home / "machine").c_str(), 1);
    // SANE offers no device: the notifying model's driver finds nothing, quickly.
    fs::create_directories(home / "sane");
    std::ofstream(home / "sane" / "dll.conf") << "";
    ::setenv("SANE_CONFIG_DIR", (home / "sane").c_str(), 1);

    {
        auto lib = klaunchz::bindSettingsLibrary(KV_Z7ADERUR_MODULE);
        ASSERT_TRUE(lib);
        klaunchz::Settings s;
        s.IniTrue = 1;        // the environment tool has been run
        s.ScanAppSelect = 1;  // a scan starts the card program
        s.DrvcheckOn = 0;     // no polling
        klaunchz::writeSettings(*lib, klaunchz::settingsKey(*lib), s);
        klaunchz::unbindSettingsLibrary();
    }
    ASSERT_TRUE(kv::scan::setDefaultScanner({"test:0", "Vorex", "VD-KX410", ""}));
    // The card program: a recording program that writes its arguments, one a line.
    const fs::path record = home / "argv.txt", card = home / "card.sh";
    std::ofstream(card) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" << record.string() << ".part\"\nmv \""
                        << record.string() << ".part\" \"" << record.string() << "\"\n";
    fs::permissions(card, fs::perms::owner_all);
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, kZuvAppPathsKey, std::to_string(kZuvAppCard),
                                          card.string()));

    kv::process::StartOptions options;
    options.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    options.stdoutPath = options.stderrPath = (home / "klaunchz.log").string();
    auto first = kv::process::start({KV_KLAUNCHZ}, options);
    ASSERT_TRUE(first);
    // A failed assertion ends the bar too.
    struct Ender {
        kv::process::Process& p;
        ~Ender()
        {
            if (p.running())
                p.terminate();
        }
    } ender{*first};
    const auto bars = [] { return kv::ipc::windows(std::nullopt, std::string_view(klaunchz::kBarTitle)).size(); };
    ASSERT_TRUE(waitUntil([&] { return bars() == 1; }))
        << "bars " << bars() << " running " << first->running() << " exit " << first->exitCode() << "\n"
        << slurp(home / "klaunchz.log");

    // The second start posts 1125 to the running bar and ends without a bar of its own.
    options.stdoutPath = options.stderrPath = (home / "second.log").string();
    auto second = kv::process::run({KV_KLAUNCHZ}, options);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 0);
    EXPECT_EQ(bars(), 1u);
    EXPECT_TRUE(first->running());

    // The driver's scan button: the card program starts with the scan argument.
    const HWND bar = kv::ipc::findWindow(std::nullopt, std::string_view(klaunchz::kBarTitle));
    ASSERT_TRUE(kv::ipc::postMessage(bar, klaunchz::kMsgScannerEvent, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record); })) << slurp(home / "klaunchz.log");
    EXPECT_EQ(slurp(record), "/STI\n");
    EXPECT_TRUE(first->running());

    first->terminate();
    ::unsetenv("SANE_CONFIG_DIR");
    ::unsetenv("KELVARA_MACHINE_REGISTRY");
    fs::remove_all(home);
}

TEST(KlaunchzProcess, TheOtherLauncherOrTheOpenToolRefuseTheStartWithTheirMessage)
{
    char pattern[] = "/tmp/klaunchz_refusal.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    struct Case {
        const char* what;
        const char* windowClass;
        const char* title;
        std::string message; // as the box's line in the log
    } const cases[] = {
        {"the family's other launcher", "OxBarw", "OsBarw",
         "[Kelvara ランチ] Kelvara ランチを起動する場合には、Tavrinランチの常駐を解除してから再度起動してください。"},
        {"the environment tool", "TKltool", "Kelvara ランチ環境設定",
         "[Kelvara ランチ] Kelvara ランチ環境設定を終了してから\n再起動してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto other = kv::ipc::Window::create(c.windowClass, c.title, [](const kv::ipc::Message&) { return LRESULT(0); });
        ASSERT_TRUE(other);
        const fs::path log = home / "refused.log";
        fs::remove(log);
        kv::process::StartOptions options;
        options.env = {{"QT_QPA_PLATFORM", "offscreen"}};
        options.stdoutPath = options.stderrPath = log.string();
        auto refused = kv::process::start({KV_KLAUNCHZ}, options);
        ASSERT_TRUE(refused);
        // The box waits for its OK; by then the start was refused without a bar.
        EXPECT_TRUE(waitUntil([&] { return slurp(log).find(c.message) != std::string::npos; })) << slurp(log);
        EXPECT_FALSE(kv::ipc::findWindow(std::nullopt, std::string_view(klaunchz::kBarTitle)));
        refused->terminate();
    }
    fs::remove_all(home);
}

// The processes below `root` (its children, theirs, ...), from the process table.
std::set<int> descendantsOf(int root)
{
    std::multimap<int, int> children; // parent -> child
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
        const std::string stat = slurp(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int parent = 0;
        if (rest >> state >> parent)
            children.emplace(parent, std::stoi(name));
    }
    std::set<int> found;
    std::vector<int> todo{root};
    while (!todo.empty()) {
        const int p = todo.back();
        todo.pop_back();
        for (auto [it, end] = children.equal_range(p); it != end; ++it)
            if (found.insert(it->second).second)
                todo.push_back(it->second);
    }
    return found;
}

bool processGone(int pid)
{
    // This process's own children are collected here: waitpid answers once every thread of the
    // child has ended (and with it its files and locks).
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid)
        return true;
    if (r == 0)
        return false;
    // Others are gone once unlisted, or dead with no thread left holding their files: a group
    // leader shows as a zombie while its other threads still end.
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    const std::string stat = slurp(proc / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return true;
    if (stat.compare(close, 4, ") Z ") != 0)
        return false;
    std::error_code ec;
    const auto threads = std::distance(fs::directory_iterator(proc / "task", ec), fs::directory_iterator());
    return ec || threads <= 1;
}

// Ends the given processes (SIGTERM, then SIGKILL after a grace time); false when one needed the
// SIGKILL.
bool endProcesses(const std::set<int>& pids)
{
    for (int pid : pids)
        ::kill(pid, SIGTERM);
    bool clean = waitUntil([&] {
        bool all = true;
        for (int pid : pids)
            all = processGone(pid) && all;
        return all;
    }, 10000);
    if (!clean) {
        for (int pid : pids)
            if (!processGone(pid))
                ::kill(pid, SIGKILL);
        waitUntil([&] {
            bool all = true;
            for (int pid : pids)
                all = processGone(pid) && all;
            return all;
        }, 5000);
    }
    return clean;
}

// The bar with the real launch library, started from the build's program folder with an empty
// per-user folder: the chooser's buttons start the build's programs, each of which reaches its
// main window (the endpoint it registers for the suite's other programs). The desk and the FTP
// client have no button of their own: they are started as the user's program, as a user sets
// them up in the environment tool. The programs of a round start together; the desk has a round
// of its own, as the desk and the filing manager close each other when they start.
TEST(KlaunchzProcess, TheBarsButtonsStartTheSuitesProgramsToTheirMainWindows)
{
    char pattern[] = "/tmp/klaunchz_programs.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    // A user past the first start: the desk makes no documents of sample files while the test
    // ends it.
    fs::create_directories(kv::paths::stateDir());
    std::ofstream(kv::paths::stateDir() / "samples-desk");
    // The file view chosen as the filing manager's start screen (under the filing settings' key):
    // its button shows the manager's window. A new user's start shows the paper view, the desk.
    ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\Desk",
                                         "ExecWindow", 1)
                    .has_value());
    ::setenv("KELVARA_MACHINE_REGISTRY", (home / "machine").c_str(), 1);
    fs::create_directories(home / "sane");
    std::ofstream(home / "sane" / "dll.conf") << "";
    ::setenv("SANE_CONFIG_DIR", (home / "sane").c_str(), 1);
    kv::ui::testing::Driver driver;
    namespace fm = kv::ui::forms;

    struct Program {
        const char* what;
        const char* chooserButton;
        std::optional<std::string_view> endpointClass, endpointTitle;
    };
    struct Round {
        std::string user; // the user's program, for its button
        std::vector<Program> programs;
    } const rounds[] = {
        {KV_QV_FTP,
         {{"the filing manager", "imgManager", kZuvManagerWindow.className, std::nullopt},
          {"the card program", "imgCard", "KpcardNinshikiMain", std::nullopt},
          // The image viewer is the suite's image editor entry; it serves its file hand-over.
          {"the image viewer", "imgRetouch", std::nullopt, "KvView"},
          {"the FTP client", "imgUser", "TMainForm", std::nullopt}}},
        {KV_KVRAMAN, {{"the document desk", "imgUser", kZuvDeskWindow.className, std::nullopt}}},
    };
    for (const Round& round : rounds) {
        {
            auto lib = klaunchz::bindSettingsLibrary(KV_Z7ADERUR_MODULE);
            ASSERT_TRUE(lib);
            klaunchz::Settings s;
            s.IniTrue = 1;
            s.DrvcheckOn = 0;
            s.FormTop = s.FormLeft = 100;
            s.USER = round.user;
            klaunchz::writeSettings(*lib, klaunchz::settingsKey(*lib), s);
            klaunchz::unbindSettingsLibrary();
        }
        klaunchz::Outside o = klaunchz::desktopOutside();
        o.bindSettings = [] { return klaunchz::bindSettingsLibrary(KV_Z7ADERUR_MODULE); };
        o.bindLaunch = [] { return klaunchz::bindLaunchLibrary(KV_Q7RMLNCH_MODULE); };
        o.loadChecker = [] { return klaunchz::CheckerLoad{true, nullptr}; };
        o.bindDriver = [] { return std::optional<klaunchz::ScannerDriver>(); };
        o.setPointer = [](int, int) {};
        o.playSound = [](const std::string&) {};
        o.trayAvailable = [] { return true; };
        auto launcher = std::make_unique<klaunchz::Launcher>(klaunchz::LaunchIni{}, o);
        auto mutex = kv::ipc::NamedMutex::create("klaunchz_process_test");
        ASSERT_TRUE(mutex && mutex->held());
        ASSERT_TRUE(launcher->create(std::move(*mutex)));
        launcher->timerTick();

        const std::set<int> before = descendantsOf(::getpid());
        const auto press = [&](fm::Form& form, const char* control) {
            auto& button = form.get<fm::PictureBox>(control);
            driver.mouse(button, kv::ui::testing::Driver::Mouse::Press, 8, 8);
            driver.mouse(button, kv::ui::testing::Driver::Mouse::Release, 8, 8);
        };
        for (const Program& p : round.programs) {
            SCOPED_TRACE(p.what);
            // Each launch hides the bar into the tray; the tray shows it again.
            launcher->showBar();
            press(launcher->bar(), "imgStart");
            ASSERT_TRUE(launcher->chooserShown());
            press(launcher->chooser(), p.chooserButton);
            EXPECT_FALSE(launcher->chooserShown());
            for (const auto& m : driver.messages().shown)
                ADD_FAILURE() << "shown: " << m.text;
            driver.messages().shown.clear();
        }
        for (const Program& p : round.programs)
            EXPECT_TRUE(waitUntil([&] { return kv::ipc::findWindow(p.endpointClass, p.endpointTitle) != 0; })) << p.what;
        std::set<int> started;
        for (int pid : descendantsOf(::getpid()))
            if (!before.count(pid))
                started.insert(pid);
        EXPECT_GE(started.size(), round.programs.size());
        // Every process the presses started ends with the test, and with it its window.
        EXPECT_TRUE(endProcesses(started));
        for (const Program& p : round.programs)
            EXPECT_EQ(kv::ipc::findWindow(p.endpointClass, p.endpointTitle), 0u) << p.what;
        launcher.reset();
    }
    ::unsetenv("SANE_CONFIG_DIR");
    ::unsetenv("KELVARA_MACHINE_REGISTRY");
    fs::remove_all(home);
}

} // namespace
