// The scanner-source choice against SANE's test backend (SANE_CONFIG_DIR names only it), under
// the offscreen platform.

#include "companions/Q7RMTTWN/q7rmttwn.h"

#include "platform/com/module.h"
#include "platform/scan/defaultscanner.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace kv::ui::forms;

// The suite runs with a fresh folder as KELVARA_HOME, so the first case can rely on no default
// scanner being stored yet.
class TwSelectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/q7rmttwn_test.XXXXXX";
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a string literal.
        s_home = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", s_home.c_str(), 1);
    }
    static void TearDownTestSuite() { fs::remove_all(s_home); }
    static inline fs::path s_home;
};

TEST_F(TwSelectTest, TheChosenDeviceBecomesTheDefaultCancelKeepsIt)
{
    int argc = 1;
    // QApplication keeps references to argc and argv, so these locals are declared before it and
    // outlive it.
    char name[] = "q7rmttwn_test";
    char* argv[] = {name};
    QApplication app(argc, argv);
    kv::ui::testing::Driver driver;

    std::vector<kv::scan::Device> offered;
    ASSERT_EQ(kv::scan::devices(offered), kv::scan::Status::Good);
    ASSERT_GE(offered.size(), 2u);

    // The cases run in order and build on each other: the first stores test:1, so the second opens
    // on row 1 and cancels, and the third still opens on row 1 before it stores test:0.
    struct Case {
        const char* what;
        int pick;            // row to choose; -1 cancels
        int selectedAtOpen;  // row selected when the list opens
        const char* stored;  // default afterwards
    } const cases[] = {
        {"nothing chosen yet: no row selected; OK on the second", 1, -1, "test:1"},
        {"the default is selected; Cancel keeps it", -1, 1, "test:1"},
        {"choosing the first replaces it", 0, 1, "test:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // -2 is neither a row nor the -1 of an empty selection, so a list that never opened fails
        // the check below.
        int selected = -2;
        std::string caption;
        driver.onModal(kTwSelectFormName, [&](Form& f) {
            caption = f.caption();
            auto& list = f.get<ListBox>("lstSource");
            selected = list.listIndex();
            EXPECT_EQ(list.listCount(), int(offered.size()));
            if (c.pick < 0) {
                f.get<CommandButton>("cmdCancel").fireClick();
                return;
            }
            list.setListIndex(c.pick);
            f.get<CommandButton>("cmdOK").fireClick();
        });
        // OK and Cancel both give kTwSelectDone here; the stored default checked below is what
        // tells them apart.
        EXPECT_EQ(TwSelect(0, kTwSelectChooseDefault, "VESSA", 0), kTwSelectDone);
        EXPECT_EQ(selected, c.selectedAtOpen);
        EXPECT_EQ(caption, "VESSA - スキャナの選択");
        EXPECT_EQ(kv::scan::defaultScanner().name, c.stored);
    }

    // The family binds the entry by ordinal; an unknown mode is refused without a list.
    HMODULE self = GetModuleHandleA("libQ7RMTTWN.so");
    ASSERT_NE(self, HMODULE(0));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(self, MAKEINTRESOURCEA(6))), reinterpret_cast<void*>(&TwSelect));
    EXPECT_EQ(TwSelect(0, 0, "VESSA", 0), kTwSelectBadMode);
}

} // namespace
