// The filing settings' defaults and the settings dialog: what a fresh store gets, what is
// repaired, and which views DoEnvSet names for each change.
#include "filing/dialogs/envpages_p.h"
#include "filing/dialogs/q7rmsenv.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/V7idized/V7idized_testing.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
namespace reg = kv::registry;
using kv::ui::mfc::Dialog;
using kv::ui::mfc::PropertySheet;

// Runs the filing settings library against a temporary home directory and checks the store
// directly through the registry functions, not through the library under test. SetUp creates the
// directory and looks up the filing key, and TearDown deletes the directory with all it holds. The
// dialog tests first register a callback with the driver and then call DoEnvSet, whose dialog the
// callback operates and closes. The helpers read and write single values under m_key, so each test
// can prepare a state and compare it afterwards.
class EnvSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char home[] = "/tmp/envsetXXXXXX";
        ASSERT_NE(mkdtemp(home), nullptr);
        m_home = home;
        // Set before the settings library is first called in the test, so that whatever is located
        // through this variable falls in the new directory.
        setenv("KELVARA_HOME", home, 1);
        char key[260] = {};
        ASSERT_EQ(ZuvCom_GetRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
        m_key = key;
    }
    void TearDown() override { fs::remove_all(m_home); }

    // All values under the filing key by name. Being a sorted map, two snapshots compare equal
    // whatever order the store lists its values in; a missing key gives an empty map.
    std::map<std::string, std::vector<uint8_t>> stored()
    {
        std::map<std::string, std::vector<uint8_t>> out;
        auto all = reg::values(reg::Hive::CurrentUser, m_key);
        if (all)
            for (const auto& v : *all)
                out[v.name] = std::vector<uint8_t>(v.value.data.begin(), v.value.data.end());
        return out;
    }
    std::optional<uint32_t> dword(const char* name)
    {
        auto v = reg::readDword(reg::Hive::CurrentUser, m_key, name);
        return v ? std::optional<uint32_t>(*v) : std::nullopt;
    }
    std::string text(const char* name) { return reg::readString(reg::Hive::CurrentUser, m_key, name).value_or("<none>"); }
    // The assertion leaves only this helper when it fails; the test that called it goes on.
    void setDword(const char* name, uint32_t v) { ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, m_key, name, v)); }
    void setText(const char* name, const std::string& v) { ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, m_key, name, v)); }

    std::string m_home, m_key;
    kv::ui::mfc::testing::MfcDriver driver;
    ZuvScriptedMessages messages;
};

TEST_F(EnvSetTest, FreshStoreGetsTheTwentyOneDefaults)
{
    CheckAllRegKeysExist();
    const auto values = stored();
    EXPECT_EQ(values.size(), 21u);
    // These 17 numbers, the three folders and the 8-byte "Pane View Mode" make up the 21 values.
    const std::pair<const char*, uint32_t> numbers[] = {
        {"ExecWindow", 0}, {"DDFileFormat", 1}, {"HtmlCnvMode", 0}, {"UNGROUPFILETYPE", 0}, {"BWIMG", 0},
        {"16COLORIMG", 0}, {"COLORIMG", 0}, {"TRUECOLOR", 0}, {"HjSave", 1}, {"THUMBSIZE", 0},
        {"DSPFILEKIND", 1}, {"PageInf", 0}, {"DousaMode", 0}, {"DOUBLECLICK", 0}, {"PanePageInf", 0},
        {"WorkFileMode", 1}, {"ScanFolderMode", 0},
    };
    for (const auto& [name, value] : numbers)
        EXPECT_EQ(dword(name), value) << name;
    const std::string data = kv::paths::dataDir().string();
    EXPECT_EQ(text("ThumbFolder"), data + "/Thumb");
    EXPECT_TRUE(fs::is_directory(data + "/Thumb")) << "the thumbnail folder is there from the first start";
    EXPECT_EQ(text("Pane View Folder"), data + "/work");
    EXPECT_EQ(text("View Folder"), data + "/Sample");
    EXPECT_EQ(values.at("Pane View Mode"), std::vector<uint8_t>(8, 0)) << "exactly 8 zero bytes";

    // The store's own file holds them (another process reads the same values).
    std::ifstream file(reg::hiveFile(reg::Hive::CurrentUser));
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const char* name : {"ScanFolderMode", "ThumbFolder", "Pane View Mode", "View Folder"})
        EXPECT_NE(content.find(name), std::string::npos) << name;

    // Only missing values are written; an empty thumbnail or work folder is repaired, an empty
    // main folder stays.
    setDword("DSPFILEKIND", 0);
    setText("ThumbFolder", "");
    setText("Pane View Folder", "");
    setText("View Folder", "");
    CheckAllRegKeysExist();
    // The default is 1, so a 0 here shows that the second call did not overwrite the stored value.
    EXPECT_EQ(dword("DSPFILEKIND"), 0u);
    EXPECT_EQ(text("ThumbFolder"), data + "/Thumb");
    EXPECT_EQ(text("Pane View Folder"), data + "/work");
    EXPECT_EQ(text("View Folder"), "");
}

TEST_F(EnvSetTest, DoEnvSetNamesTheViewsToRebuild)
{
    const std::string other = m_home + "/other";
    // The folders the rows type in have to exist, since a page with a missing folder can refuse to
    // be left.
    fs::create_directories(other);
    fs::create_directories(kv::paths::dataDir() / "work");
    fs::create_directories(kv::paths::dataDir() / "Thumb");
    const std::string work = (kv::paths::dataDir() / "work").string();
    // One row is one run of the dialog: the page to open, the change made on it, the button that
    // closes the dialog (1098 for OK, 1099 for cancel) and the result DoEnvSet must give. value
    // and stored are filled only where a folder text is read back as well.
    struct Case {
        const char* name;
        int page;
        std::function<void(Dialog& page)> change;
        int button;
        int32_t result;
        const char* value = nullptr;   // a text value to read back afterwards
        std::string stored = {};
    } cases[] = {
        {"cancel", 3, [&](Dialog& p) { driver.press(p, 1022); }, 1099, 0},
        {"thumbnail size counts for both views", 3, [&](Dialog& p) { driver.press(p, 1022); }, 1098, 3},
        {"file kind is the main view's", 3, [&](Dialog& p) { driver.press(p, 1004); }, 1098, 1},
        {"another work folder", 5, [&](Dialog& p) { driver.type(p, 1055, other); }, 1098, 2},
        {"the same work folder written otherwise", 5, [&](Dialog& p) { driver.type(p, 1055, work + "/../work/"); },
         1098, 0},
        {"mode switch", 4, [&](Dialog& p) { driver.press(p, 1064); }, 1098, 3},
        {"nothing changed", 0, [&](Dialog&) {}, 1098, 0},
        {"thumbnail folder stored without its trailing slash", 4, [&](Dialog& p) { driver.type(p, 1079, other + "/"); },
         1098, 0, "ThumbFolder", other},
        {"the root stays the root", 5, [&](Dialog& p) { driver.type(p, 1055, "/"); }, 1098, 2, "Pane View Folder", "/"},
    };
    for (const Case& c : cases) {
        // Each row starts from the full set of defaults, because the row before it deleted the key
        // at its end.
        CheckAllRegKeysExist();
        const auto before = stored();
        // Registered before DoEnvSet is called, since the dialog is operated while that call is
        // still running.
        driver.onDialog(kv::envset::kTemplateEnvDialog, [&](Dialog& d) {
            PropertySheet* sheet = kv::envset::runningSheet();
            // A failed assertion in here leaves only the callback, not the test.
            ASSERT_NE(sheet, nullptr);
            ASSERT_TRUE(sheet->SetActivePage(c.page)) << c.name;
            c.change(*sheet->GetPage(c.page));
            driver.press(d, c.button);
        });
        EXPECT_EQ(DoEnvSet(nullptr), c.result) << c.name;
        // Holds after a cancel too: the first row closes with 1099 on page 3 and expects 3.
        EXPECT_EQ(kv::envset::lastPage(), c.page) << c.name << ": remembered";
        if (c.button == 1099) {
            // Compares the whole store, so a change to any value would show, not just to the one
            // the row touched.
            EXPECT_EQ(stored(), before) << "cancel writes nothing";
        }
        if (c.value) {
            EXPECT_EQ(text(c.value), c.stored) << c.name;
        }
        // Back to the defaults for the next row.
        (void)reg::deleteKey(reg::Hive::CurrentUser, m_key);
    }
    // No row, not even those that type a folder, may bring up a message.
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(EnvSetTest, PagesShowOutOfRangeValuesAndCheckFolders)
{
    CheckAllRegKeysExist();
    // With the work folder present, the thumbnail folder set below is the one that is missing.
    fs::create_directories(kv::paths::dataDir() / "work");
    setDword("UNGROUPFILETYPE", 1);
    setDword("BWIMG", 5);
    setText("ThumbFolder", m_home + "/missing");
    driver.onDialog(kv::envset::kTemplateEnvDialog, [&](Dialog& d) {
        PropertySheet* sheet = kv::envset::runningSheet();
        ASSERT_NE(sheet, nullptr);
        // Compared with lastPage rather than a fixed number, as the page depends on what ran
        // earlier in the same process.
        EXPECT_EQ(sheet->GetActiveIndex(), kv::envset::lastPage()) << "the page shown last reopens";
        ASSERT_TRUE(sheet->SetActivePage(2));
        ASSERT_TRUE(driver.press(d, 1100));
        ASSERT_EQ(driver.help().shown.size(), 1u);
        EXPECT_EQ(driver.help().shown[0].context, 135530u) << "the help of the page shown";
        Dialog& ungroup = *sheet->GetPage(2);
        // The stored values are 1 and 5, yet the box must stand on entry 0 and stay usable.
        EXPECT_EQ(ungroup.GetCurSel(1017), 0) << "a stored KVP entry shows the first entry";
        EXPECT_TRUE(ungroup.IsItemEnabled(1017));
        ASSERT_TRUE(sheet->SetActivePage(4));
        Dialog& active = *sheet->GetPage(4);
        // Leaving page 4 checks its thumbnail folder, so the switch to page 3 must fail with
        // exactly one message, 4902.
        EXPECT_FALSE(sheet->SetActivePage(3)) << "a missing thumbnail folder keeps the page";
        EXPECT_EQ(messages.numbers(), std::vector<int>{4902});
        // The size counts bytes while the selection counts characters; they agree because this
        // path is plain ASCII. The 17 characters of the home directory and the 8 of "/missing"
        // make the expected selection 0 to 25.
        const int length = int(active.GetDlgItemText(1079).size());
        EXPECT_EQ(active.GetSel(1079), std::make_pair(0, length)) << "the folder text is selected";
        driver.press(d, 1098);
        EXPECT_TRUE(d.isRunning()) << "OK checks the page shown";
        // Switches the operating mode on the same page, after which OK closes the dialog although
        // the folder is still missing.
        driver.press(active, 1064);
        driver.press(d, 1098);
    });
    // The mode changed, so both views are named whatever else was altered.
    EXPECT_EQ(DoEnvSet(nullptr), 3);
    // The 5 stored above was out of range; OK saves the entry the box showed, although the test
    // never touched that box.
    EXPECT_EQ(dword("BWIMG"), 0u) << "written back as the entry shown";
    EXPECT_EQ(dword("DousaMode"), 1u);
    EXPECT_EQ(text("ThumbFolder"), m_home + "/missing") << "extended mode leaves the thumbnail folder";
}

} // namespace
