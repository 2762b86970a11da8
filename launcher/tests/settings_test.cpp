// The launcher's settings through the real settings library (loaded by file name): defaults stored
// for missing values, ScanAppSelect 0 as -1, a value that cannot be read left as it was; the bar's
// place on the screen; the INI texts.

#include "launcher/settings.h"

#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;

// Gives each test a fresh home folder and its own binding of the settings library. KELVARA_HOME is
// set before the library is bound, and the library is unbound before the folder is removed.
class LauncherSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/klaunchz_settings.XXXXXX";
        m_home = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", m_home.c_str(), 1);
        auto lib = klaunchz::bindSettingsLibrary(KV_Z7ADERUR_MODULE);
        // A fatal failure here makes gtest skip the test body, so no test works with an unbound
        // m_lib; TearDown still runs.
        ASSERT_TRUE(lib);
        m_lib = *lib;
        m_key = klaunchz::settingsKey(m_lib);
        ASSERT_EQ(m_key, std::string(kZuvSuiteKey) + "\\Launcher");
    }
    void TearDown() override
    {
        klaunchz::unbindSettingsLibrary();
        fs::remove_all(m_home);
    }
    fs::path m_home;
    klaunchz::SettingsLibrary m_lib;
    std::string m_key;
};

TEST_F(LauncherSettings, MissingValuesAreStoredWithTheirDefaults)
{
    klaunchz::Settings s;
    // Reading also writes: a value missing from the key is stored with its default, which the
    // registry checks below rely on.
    klaunchz::readSettings(m_lib, m_key, s);
    EXPECT_EQ(s.IniTrue, 0u);
    EXPECT_EQ(s.TimeInterval, 1000u);
    EXPECT_EQ(s.ScanAppSelect, -1) << "0 becomes -1";
    EXPECT_EQ(s.DrvcheckOn, 1u);
    EXPECT_EQ(s.CheckStop, 1u);
    struct Stored {
        const char* name;
        // ScanAppSelect is stored as 0 although the read returned -1; the change is made only in
        // the struct, not in the registry.
        uint32_t value;
    } const dwords[] = {{"IniTrue", 0}, {"TimeInterval", 1000}, {"ScanAppSelect", 0}, {"FormTop", 0},
                        {"FormLeft", 0}, {"DrvcheckOn", 1}, {"CheckStop", 1}};
    // 99 is none of the expected values, so a value that was not stored fails here instead of
    // passing as 0. The "missing" fallback for USER likewise tells an absent string from a stored
    // empty one.
    for (const Stored& d : dwords)
        EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, m_key, d.name).value_or(99), d.value) << d.name;
    EXPECT_EQ(kv::registry::readString(Hive::CurrentUser, m_key, "USER").value_or("missing"), "");

    // Values that are there are read; one that cannot be read as its type keeps what it was.
    ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, m_key, "ScanAppSelect", 12));
    // A position can be negative: -5 goes into the DWORD as 4294967291 and has to come back as -5.
    ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, m_key, "FormTop", uint32_t(-5)));
    ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, m_key, "USERCMD", "--page 2"));
    // A string under a name that is read as a DWORD. The 777 set below differs from the default
    // 1000, so the check shows that the field was neither reset to its default nor cleared.
    ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, m_key, "TimeInterval", "fast"));
    klaunchz::Settings t;
    t.TimeInterval = 777;
    klaunchz::readSettings(m_lib, m_key, t);
    EXPECT_EQ(t.ScanAppSelect, 12);
    EXPECT_EQ(t.FormTop, -5);
    EXPECT_EQ(t.USERCMD, "--page 2");
    EXPECT_EQ(t.TimeInterval, 777u);

    // The top comes before the left, so 1400 lands in FormLeft.
    klaunchz::writePosition(m_lib, m_key, 30, 1400);
    EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, m_key, "FormLeft").value_or(0), 1400u);
}

TEST_F(LauncherSettings, TheBarStaysOnTheScreenAndInTheWorkArea)
{
    struct Case {
        const char* what;
        int top, left;
        klaunchz::Rect work;
        int expectTop, expectLeft;
    } const cases[] = {
        {"a negative top", -5, 100, {0, 0, 1920, 1080}, 0, 100},
        {"past the screen's right edge", 100, 1800, {0, 0, 1920, 1080}, 100, 0},
        {"past the work area's right edge (a panel on the right)", 100, 1500, {0, 0, 1800, 1080}, 100, 1400},
        {"into a panel at the bottom", 1000, 100, {0, 0, 1920, 1040}, 980, 100},
        {"under a panel at the top", 0, 0, {40, 30, 1920, 1080}, 30, 40},
    };
    for (const Case& c : cases) {
        // The bar is 400 wide and 60 high on a 1920 by 1080 screen. A left of 1800 ends at 2200,
        // past the screen, and goes back to 0. A left of 1500 ends at 1900, on the screen but past
        // a work area ending at 1800, and is moved to 1400. A top of 1000 ends at 1060, past 1040,
        // and becomes 980.
        const klaunchz::Position p = klaunchz::placeBar(c.top, c.left, 400, 60, 1920, 1080, c.work);
        EXPECT_EQ(p.top, c.expectTop) << c.what;
        EXPECT_EQ(p.left, c.expectLeft) << c.what;
    }

    const fs::path ini = m_home / "klaunchz.ini";
    // Only one text is given, so the others must come back with their built-in defaults.
    std::ofstream(ini) << "[env]\nlaunch_caption=My Launcher\n";
    const klaunchz::LaunchIni texts = klaunchz::readLaunchIni(ini.string());
    EXPECT_EQ(texts.launchCaption, "My Launcher");
    EXPECT_EQ(texts.envCaption, "Kelvara ランチ環境設定");
    EXPECT_EQ(texts.vl, "Version 5.0 L10");
    EXPECT_EQ(texts.limited, "");
}

} // namespace
