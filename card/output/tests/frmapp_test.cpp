// The output file format dialog and the link settings dialog under the offscreen driver.
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/mainwindow/entries.h"
#include "card/output/frmapp.h"
#include "card/output/frmmodel.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using kv::ui::testing::Driver;
using namespace kv::ui::forms;

namespace {

// Each test gets a fresh CardApp with default settings, changes the fields it needs, loads a real
// dialog and drives it through its controls. CardApp is global, and the dialogs read it on load
// and write it on OK, so values must be set before load() and are put back in TearDown.
class FormatDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = CardApp;
        CardApp = CardAppSettings{};
        ModelCaller = 1;
        AppSetResult = 0;
        // The process id in the name keeps test processes running side by side out of each other's
        // folder.
        m_dir = std::filesystem::temp_directory_path() / ("kvfrmapp-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        CardApp = m_saved;
        // LinkSettings registers a form that is local to its test body and already destroyed here,
        // so the openers are cleared before another test can follow the old pointer.
        FrmApp_SetOpeners(nullptr, nullptr);
        FrmModel_SetOpeners(nullptr, nullptr);
        std::filesystem::remove_all(m_dir);
    }
    // "index of the selected option" per group, and the enabled frames, as one text.
    static std::string state(FrmModel_Main& f)
    {
        // Gives the lowest index whose option is on, or "-" when the whole group is off, so a
        // group left with no choice shows up in the compared text.
        auto selected = [&](const char* name, int count) {
            for (int i = 0; i < count; ++i)
                if (f.get<CheckBox>(name, i).value() == 1)
                    return std::to_string(i);
            return std::string("-");
        };
        auto on = [&](const char* frame) { return f.get<Panel3D>(frame).enabled() ? "1" : "0"; };
        // " forced" appears when the first address option is disabled. The three frame digits
        // stand for text, title and address, the two auto digits for the frame and its path box:
        // "frames 110 auto 00" means text and title can be edited, address and automatic output
        // cannot.
        return "model " + selected("optModel", 11) + " text " + selected("optText", 2) + " title " + selected("optTitle", 2) +
               " address " + selected("optAddress", 2) + (f.get<CheckBox>("optAddress", 0).enabled() ? "" : " forced") +
               " frames " + on("fraText") + on("fraTitle") + on("fraAddress") + " auto " + on("fraAuto") +
               (f.get<TextBox>("txtAutPath").enabled() ? "1" : "0");
    }
    // Turns recorded messages back into numbers by comparing texts with the four candidates. A
    // message outside that list adds nothing to the result.
    std::vector<int> shownNumbers()
    {
        std::vector<int> out;
        for (const auto& r : m_driver.messages().shown)
            for (int n : {1001, 6001, 6002, 9999})
                if (ErrMsg_Lookup(int16_t(n)).text == r.text)
                    out.push_back(n);
        // Clearing the record makes the next call report only what was shown since this one.
        m_driver.messages().shown.clear();
        return out;
    }
    CardAppSettings m_saved;
    std::filesystem::path m_dir;
    Driver m_driver;
};

// The stored MODEL is a code, not the option's index: 16 opens option 2 and 2048 opens option 10.
// Most rows store 1 for text, title and address so that a format overriding them is visible; with
// 16 all three open as 0, while 17 turns a stored text of 0 into 1.
TEST_F(FormatDialogs, OpensByTheStoredFormat)
{
    struct Case {
        int16_t model, text, title, addressKind, automode;
        const char* expected;
    };
    const Case cases[] = {
        {0, 1, 1, 1, 0, "model 0 text 1 title 1 address 0 forced frames 110 auto 00"},
        {1, 0, 0, 0, 0, "model 1 text 0 title 0 address 0 forced frames 110 auto 00"},
        {16, 1, 1, 1, 0, "model 2 text 0 title 0 address 0 forced frames 000 auto 00"},
        {17, 0, 1, 0, 0, "model 3 text 1 title 0 address 0 forced frames 000 auto 00"},
        {32, 1, 1, 1, 0, "model 4 text 0 title 0 address 1 frames 001 auto 00"},
        {64, 1, 1, 1, 0, "model 5 text 0 title 0 address 0 forced frames 000 auto 00"},
        {128, 1, 1, 0, 0, "model 6 text 0 title 0 address 0 frames 001 auto 00"},
        {512, 1, 1, 1, 0, "model 8 text 0 title 0 address 1 frames 001 auto 00"},
        {1024, 1, 1, 1, 0, "model 9 text 0 title 0 address 1 frames 001 auto 00"},
        {2048, 1, 1, 1, 0, "model 10 text 0 title 1 address 0 forced frames 010 auto 11"},
        // With AUTOMODE 1 the automatic output still opens disabled for every format but Palm.
        {0, 0, 0, 0, 1, "model 0 text 0 title 0 address 0 forced frames 110 auto 00"},
    };
    for (const Case& c : cases) {
        CardApp.MODEL = c.model;
        CardApp.TEXT = c.text;
        CardApp.TITLE = c.title;
        CardApp.AddressKind = c.addressKind;
        CardApp.AUTOMODE = c.automode;
        FrmModel_Main f;
        f.load();
        // The first and last rows both have model 0, so a failure labelled 0 has to be told apart
        // by the compared text.
        EXPECT_EQ(state(f), c.expected) << c.model;
        f.unload();
    }
}

TEST_F(FormatDialogs, FormatClicksForceAndFreeTheGroups)
{
    // Starting from 1 makes the forced change to 0 after the first click visible.
    CardApp.TEXT = 1;
    CardApp.TITLE = 1;
    FrmModel_Main f;
    f.load();
    // Outlook CSV forces quotes, a title line and the company titles ...
    f.modelClick(2);
    EXPECT_EQ(state(f), "model 2 text 0 title 0 address 0 forced frames 000 auto 00");
    // ... and CSV again keeps those choices but makes them editable.
    f.modelClick(0);
    EXPECT_EQ(state(f), "model 0 text 0 title 0 address 0 forced frames 110 auto 00");
    f.modelClick(3);
    EXPECT_EQ(state(f), "model 3 text 1 title 0 address 0 forced frames 000 auto 00");
    // Chosen while format 3 still holds the address group disabled. Format 7 frees that group and
    // keeps option 1 instead of resetting it.
    f.get<CheckBox>("optAddress", 1).setValue(1);
    f.modelClick(7);
    EXPECT_EQ(state(f), "model 7 text 0 title 0 address 1 frames 001 auto 00");
    // Format 7 leaves the title frame disabled, yet format 10 takes over the title set here and
    // enables the frame. Format 5 then forces it back to 0.
    f.get<CheckBox>("optTitle", 0).setValue(0);
    f.get<CheckBox>("optTitle", 1).setValue(1);
    f.modelClick(10);
    EXPECT_EQ(state(f), "model 10 text 0 title 1 address 0 forced frames 010 auto 11");
    f.modelClick(5);
    EXPECT_EQ(state(f), "model 5 text 0 title 0 address 0 forced frames 000 auto 00");
    f.unload();
    // AUTOMODE 1: the first click on any format enables the automatic output and the title line.
    CardApp.AUTOMODE = 1;
    // A second form is needed because AUTOMODE is set after the first one was loaded. Format 2
    // otherwise shows "frames 000 auto 00"; here the title frame and the automatic output come on
    // as well.
    FrmModel_Main g;
    g.load();
    g.modelClick(2);
    EXPECT_EQ(state(g), "model 2 text 0 title 0 address 0 forced frames 010 auto 11");
    g.unload();
}

// The automatic output's chooser starts in the chosen file's folder, and with no folder given in
// the folder saves go to, never in the read-only install folder.
TEST_F(FormatDialogs, AutoOutputChooserStartsWhereThePersonSaves)
{
    // The fixture restores CardApp only, so these two globals are kept and put back by the test
    // itself.
    const std::string install = InstallDir, saves = CardCommon.SAVEPATH;
    InstallDir = (m_dir / "install").string();
    CardCommon.SAVEPATH = (m_dir / "saves").string();
    struct Case {
        const char* path;
        // Filled after SAVEPATH was redirected, so the first two cases expect the temporary saves
        // folder. "out.csv" has no folder part and counts like an empty path.
        std::string start;
    } cases[] = {{"", CardCommon.SAVEPATH}, {"out.csv", CardCommon.SAVEPATH}, {"/data/out.csv", "/data"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CardApp.AUTOPATH = c.path;
        FrmModel_Main f;
        f.load();
        // Format 10 enables the automatic output, without which the chooser button could not be
        // clicked.
        f.modelClick(10);
        ASSERT_TRUE(f.get<CommandButton>("cmdSetAutPath").enabled());
        // The driver lives through the whole loop, so earlier requests are dropped for the count
        // of 1 below to mean this case alone. The cancel answer has to be queued before the click
        // opens the chooser.
        m_driver.dialogs().fileRequests.clear();
        m_driver.dialogs().cancelFile();
        f.get<CommandButton>("cmdSetAutPath").fireClick();
        ASSERT_EQ(m_driver.dialogs().fileRequests.size(), 1u);
        EXPECT_EQ(m_driver.dialogs().fileRequests.back().initDir, c.start);
        f.unload();
    }
    InstallDir = install;
    CardCommon.SAVEPATH = saves;
}

TEST_F(FormatDialogs, OkStoresAndCancelDrops)
{
    // The blanks around the path are trimmed on load, and again on OK for the text typed further
    // down.
    CardApp.AUTOPATH = "  /data/out.csv ";
    CardApp.AUTO = 1;
    {
        FrmModel_Main f;
        f.load();
        EXPECT_EQ(f.get<TextBox>("txtAutPath").text(), "/data/out.csv");
        // Format 4 frees the address group, so the click on option 1 is a real change for Cancel
        // to drop.
        f.modelClick(4);
        f.get<CheckBox>("optAddress", 1).fireClick();
        f.get<CommandButton>("cmdCancel").fireClick();
    }
    EXPECT_EQ(CardApp.MODEL, 0);
    EXPECT_EQ(CardApp.AddressKind, 0);
    FrmModel_Main f;
    f.load();
    f.modelClick(10);
    // Option 1 of this group stores AUTO as 0, the reverse of the title group, where option 1 goes
    // with a stored 1. AUTO starts at 1 so that the store is seen.
    f.get<CheckBox>("optAuto", 1).fireClick();
    f.get<TextBox>("txtAutPath").setText(" /x/y.csv ");
    f.okClick();
    EXPECT_EQ(CardApp.MODEL, 2048);
    EXPECT_EQ(CardApp.TEXT, 0);
    EXPECT_EQ(CardApp.TITLE, 0);
    EXPECT_EQ(CardApp.AddressKind, 0);
    EXPECT_EQ(CardApp.AUTO, 0);
    EXPECT_EQ(CardApp.AUTOPATH, "/x/y.csv");
}

TEST_F(FormatDialogs, LinkSettings)
{
    const std::string prog = (m_dir / "prog").string();
    std::ofstream(prog) << "#!/bin/sh\n";
    // A newly written file has no execute permission. This sets prog apart from notes.txt, which
    // exists but is refused with 6002.
    std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
    const std::string text = (m_dir / "notes.txt").string();
    std::ofstream(text) << "x";
    // A bare form with the one menu item whose enabled state the dialog consults.
    Form main("frmNinshiki_Main");
    Menu& file = main.addMenu("mnuNin_F", "ﾌｧｲﾙ(&F)");
    Menu& exec = main.addMenu("mnuNin_F_AppExec", "連携実行(&R)", &file);
    FrmApp_SetOpeners(&main, nullptr);

    // 連携実行 follows the text and the opener's own item.
    CardApp.APPNAME = prog;
    {
        FrmApp_Main f;
        f.load();
        CommandButton& run = f.get<CommandButton>("cmdExec");
        EXPECT_TRUE(run.enabled());
        // Text of blanks only counts as empty.
        f.get<TextBox>("txtApp").setText("  \t");
        EXPECT_FALSE(run.enabled());
        exec.setEnabled(false);
        // Changing the text makes the dialog evaluate the button again; a valid path is not enough
        // while the opener's item is off.
        f.get<TextBox>("txtApp").setText(prog);
        EXPECT_FALSE(run.enabled());
        exec.setEnabled(true);
        f.unload();
    }
    // A wrong path keeps the dialog open with its message; a file that is no program too.
    struct Case {
        std::string path;
        int message;
    };
    // A path with a wildcard is reported like a missing file, 6001. Comparing the whole vector
    // also proves that exactly one of the known messages appeared.
    for (const Case& c : {Case{(m_dir / "missing").string(), 6001}, Case{(m_dir / "*.sh").string(), 6001}, Case{text, 6002}}) {
        FrmApp_Main f;
        f.load();
        f.get<TextBox>("txtApp").setText(c.path);
        f.AppExit(0);
        EXPECT_EQ(shownNumbers(), std::vector<int>{c.message}) << c.path;
        EXPECT_TRUE(f.loaded()) << c.path;
        EXPECT_EQ(CardApp.APPNAME, prog);
        f.unload();
    }
    // A format chosen through the format dialog, then キャンセル: the format is as before.
    {
        FrmApp_Main f;
        f.load();
        // Registered first because modelClick opens the format dialog modally, and the handler
        // must be in place to operate and close it.
        m_driver.onModal("frmModel_Main", [](Form& m) {
            static_cast<FrmModel_Main&>(m).modelClick(4);
            static_cast<FrmModel_Main&>(m).okClick();
        });
        f.modelClick();
        // Under the link dialog, the format dialog's OK changes only that dialog's own copy
        // (option 4 gives 32). CardApp stays at 0 until the link dialog itself is accepted.
        EXPECT_EQ(f.copy().MODEL, 32);
        EXPECT_EQ(CardApp.MODEL, 0);
        f.get<CommandButton>("cmdCancel").fireClick();
        EXPECT_EQ(CardApp.MODEL, 0);
    }
    // 連携実行 commits the copy and tells the opener to run the link; OK with an empty path
    // clears the application.
    {
        AppSetResult = 0;
        FrmApp_Main f;
        f.load();
        f.get<CommandButton>("cmdExec").fireClick();
        // -1 is how the opener learns that the link should run; a plain OK leaves the 0 set
        // beforehand, as the next block checks.
        EXPECT_EQ(AppSetResult, -1);
        EXPECT_EQ(CardApp.APPNAME, prog);
    }
    {
        AppSetResult = 0;
        FrmApp_Main f;
        f.load();
        // An empty path is accepted, unlike a wrong one, and replaces the program stored so far.
        f.get<TextBox>("txtApp").setText("");
        f.get<CommandButton>("cmdOK").fireClick();
        EXPECT_EQ(AppSetResult, 0);
        EXPECT_EQ(CardApp.APPNAME, "");
    }
}

} // namespace
