// Kpcard as built, started as a process with a private KELVARA_HOME: the main window's start
// opens the first database, restores the saved folder, view mode and card, and its close writes
// them back to [CARDCOMMON] for the next start.
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr UINT kWmClose = 0x0010;
constexpr const char* kTitle = "Kelvara Pro CARD";
constexpr const char* kClass = "KpcardNinshikiMain";

std::string readAll(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class KpcardProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kpmainwin-proc-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_home = tmpl;
        ::setenv("KELVARA_HOME", m_home.c_str(), 1);
        ::setenv("KELVARA_LOG", (m_home / "kelvara.log").c_str(), 1);
        (void)kv::profile::flush();
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    fs::path ini() const { return m_home / "config" / "cardpro" / "KVPROCD.INI"; }
    std::string common(const char* key)
    {
        (void)kv::profile::flush();
        return kv::profile::readString(ini(), "CARDCOMMON", key, "<none>");
    }
    // Starts the program, waits for its window and for the start to settle, closes it.
    void runOnce()
    {
        const char* bin = std::getenv("KPCARD_BIN");
        ASSERT_NE(bin, nullptr);
        auto p = kv::process::start({bin});
        ASSERT_TRUE(p.has_value());
        HWND window = 0;
        const auto end = std::chrono::steady_clock::now() + 30s;
        while ((window = kv::ipc::findWindow(std::string_view(kClass), std::string_view(kTitle))) == 0 && p->running() &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        ASSERT_NE(window, 0u) << readAll(m_home / "kelvara.log");
        // The window hook is installed at the end of the start; a close before that is refused by
        // design, so it is sent until the program ends.
        bool ended = false;
        for (int i = 0; i < 100 && !ended; ++i) {
            (void)kv::ipc::postMessage(window, kWmClose, 0, 0);
            ended = p->wait(300);
        }
        ASSERT_TRUE(ended) << readAll(m_home / "kelvara.log");
        EXPECT_EQ(p->exitCode(), 0);
        EXPECT_EQ(readAll(m_home / "kelvara.log").find("message box"), std::string::npos)
            << readAll(m_home / "kelvara.log");
    }
    fs::path m_home;
};

TEST_F(KpcardProcess, TheNextStartRestoresFolderViewModeAndCard)
{
    // First start without settings: the first database with its sample cards, opened on the
    // desktop folder in the recognition view on its first card, in a 1000 x 700 window (a size
    // that shows the field panel beside the card) kept for the next start.
    runOnce();
    // 1000 x 700 or the screen, whichever is smaller (the frame counted in).
    EXPECT_GE(std::stoi(common("WDWIDTH")), 640);
    EXPECT_LE(std::stoi(common("WDWIDTH")), 1012);
    EXPECT_GE(std::stoi(common("WDHEIGHT")), 480);
    EXPECT_LE(std::stoi(common("WDHEIGHT")), 712);
    EXPECT_EQ(common("LASTVIEWMODE"), "2");
    EXPECT_EQ(common("LASTFOLDSTR"), "1/1/0/0/0/0");
    EXPECT_EQ(common("LASTCARDID"), "1");
    EXPECT_EQ(common("WINDOW"), "0");
    const std::string db = common("DBHIST1");
    EXPECT_NE(db.find("KVCARD.MDB"), std::string::npos) << readAll(ini());

    // A folder that is gone opens the desktop; the details view comes back as it was; hidden text
    // sizes come back small; a hidden tool bar stays hidden.
    ASSERT_TRUE(kv::profile::writeString(ini(), "CARDCOMMON", "LASTVIEWMODE", "0").has_value());
    ASSERT_TRUE(kv::profile::writeString(ini(), "CARDCOMMON", "LASTFOLDSTR", "3/9/9/9/0/0").has_value());
    ASSERT_TRUE(kv::profile::writeString(ini(), "CARDCOMMON", "TEXTFONTSIZE", "4").has_value());
    ASSERT_TRUE(kv::profile::writeString(ini(), "CARDCOMMON", "TOOLBAR", "1").has_value());
    // The folder tree comes back as wide as it was left.
    ASSERT_TRUE(kv::profile::writeString(ini(), "CARDCOMMON", "TREEWIDTH", "230").has_value());
    (void)kv::profile::flush();
    runOnce();
    EXPECT_EQ(common("TREEWIDTH"), "230");
    EXPECT_EQ(common("LASTVIEWMODE"), "0");
    EXPECT_EQ(common("LASTFOLDSTR"), "1/1/0/0/0/0");
    EXPECT_EQ(common("LASTCARDID"), "0");
    EXPECT_EQ(common("TEXTFONTSIZE"), "3");
    EXPECT_EQ(common("TOOLBAR"), "1");
    EXPECT_EQ(common("DBHIST1"), db);
    EXPECT_EQ(common("DBHIST2"), "");
}

} // namespace
