// Klaunchz as a process, offscreen, from the build's program folder: it registers its bar, a second
// start hands over to it and ends, and the scanner driver's event makes it start the scan
// application (the card program, here a recording program) with the scan argument.

#include "launcher/settings.h"
#include "launcher/startup.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/scan/defaultscanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

} // namespace
