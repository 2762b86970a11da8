// The settings dialog "出力先指定" under the offscreen driver, reached as the printer driver
// reaches it (Iwrt_OpenEvt of an interactive job): the list, the checks of OK in their order,
// cancel, and what OK writes into kviwrt.ini. The numbering checks of dialog 103 on their own.
#include "output/vprinter/dialogs.h"
#include "output/vprinter/q7kvchg.h"

#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using kv::ui::mfc::Dialog;
using kv::ui::mfc::testing::MfcDriver;

namespace {

// Each test gets a home directory of its own with a config and an out folder below it. The
// registry and INI values are written in SetUp, before the test calls Iwrt_OpenEvt, because the
// dialog takes its starting state from them.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the six X in place, so the template has to be a
        // writable array and not a pointer to a literal.
        char dir[] = "/tmp/kvdlgXXXXXX";
        m_home = mkdtemp(dir);
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        // Unset so that a value inherited from the shell that runs the tests cannot reach them.
        unsetenv("KELVARA_MACHINE_REGISTRY");
        fs::create_directories(m_home / "config");
        fs::create_directories(m_home / "out");
        m_ini = m_home / "config" / "kviwrt.ini";
        (void)kv::profile::flush();
        // Remembered: the desk (not installed here), so the output folder is taken instead.
        namespace reg = kv::registry;
        const std::string key = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\DovovIduvid\\inDirect";
        // The desk program is built beside this test: its path is set to a missing file here.
        ASSERT_TRUE(reg::writeString(reg::Hive::LocalMachine, "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\Desk",
                                     "ProgramPath", (m_home / "no-desk" / "KvraMan").string()));
        // The cast wraps -10 to 4294967286, since a DWORD has no sign. The first test expects this
        // remembered destination to be given up for entry 0 of the list.
        ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, key, "MOPgnID", uint32_t(-10)));
        ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, key, "OutFolder", (m_home / "out").string()));
        ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, key, "NameFlag", 1));
        ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, key, "OutName", "old"));
        ASSERT_TRUE(kv::profile::writeString(m_ini, "DlgFlag", "DlgFlag", "0"));
    }
    // Takes the INI file and any output file with it. KELVARA_HOME goes on naming the removed
    // directory until the next SetUp replaces it.
    void TearDown() override { fs::remove_all(m_home); }
    fs::path m_home, m_ini;
};

// The handler plays the user while the dialog runs inside Iwrt_OpenEvt, so its checks come before
// the result is known; boxes and INI values are checked after the return.
TEST_F(DialogsTest, DestinationDialogChecksAndResult)
{
    struct Case {
        const char* name;
        // A case with n refusals needs n+1 names: "empty name first" types "", gets one box, then
        // types "report" and is accepted.
        std::vector<std::string> typed; // names typed before each OK; the last one is accepted
        std::vector<std::string> messages; // starts of the boxes shown
        // What Iwrt_OpenEvt returns: 0 after an accepted OK, 2 after Cancel.
        int result;
    };
    const Case cases[] = {
        {"accepted", {"report"}, {}, 0},
        {"empty name first", {"", "report"}, {"ファイル名が入力されていません．"}, 0},
        {"forbidden character first", {"a?b", "report"}, {"ファイル名に次の文字は使えません。"}, 0},
        {"cancelled", {}, {}, 2},
    };
    for (const Case& c : cases) {
        // A new driver for each case, so the boxes counted below belong to this case alone.
        MfcDriver driver;
        // Expectations in a handler that never runs cannot fail, so the run itself is recorded and
        // checked below.
        bool ran = false;
        driver.onDialog(kv::vprinter::kDialogDestination, [&](Dialog& d) {
            ran = true;
            EXPECT_EQ(d.GetLBText(1000, 0), "出力フォルダ先に保存") << c.name << ": no desk program installed";
            EXPECT_EQ(d.GetCurSel(1000), 0) << c.name << ": the remembered desk became the output folder";
            EXPECT_GE(d.GetCount(1000), 2) << c.name << ": the mail plug-in is listed";
            // Position 0 is the only one refused: an entry may contain the word further on, but
            // may not begin with it.
            for (int i = 0; i < d.GetCount(1000); ++i)
                EXPECT_NE(d.GetLBText(1000, i).find("印刷"), 0u) << "print is never a destination";
            EXPECT_EQ(d.GetDlgItemText(1001), "old");
            EXPECT_TRUE(d.IsItemEnabled(1005)) << "the output folder button, for the output folder";
            // No names to type marks the cancel case, which must leave before the loop.
            if (c.typed.empty()) {
                EXPECT_TRUE(driver.press(d, IDCANCEL));
                return;
            }
            for (const std::string& name : c.typed) {
                EXPECT_TRUE(driver.type(d, 1001, name));
                // The name follows the typing before OK checks it, so even refused input shows
                // unchanged: an empty name gives out/.tif and "a?b" gives out/a?b.tif.
                EXPECT_EQ(d.GetDlgItemText(1004), (m_home / "out").string() + "/" + name + ".tif") << c.name;
                // press succeeds for a refused name too; the dialog then stays open for the next
                // one.
                EXPECT_TRUE(driver.press(d, IDOK));
            }
        });
        EXPECT_EQ(Iwrt_OpenEvt(), c.result) << c.name;
        EXPECT_TRUE(ran) << c.name;
        // Stops the test on a wrong count, because the loop below indexes the boxes by the
        // expected number.
        ASSERT_EQ(driver.messages().shown.size(), c.messages.size()) << c.name;
        for (size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_TRUE(driver.messages().shown[i].text.starts_with(c.messages[i])) << c.name;
            // A refusal says who refuses, as the back end's other boxes do.
            EXPECT_EQ(driver.messages().shown[i].caption, "Kelvara Pro DovovIduvid") << c.name;
        }
        (void)kv::profile::flush();
        if (c.result == 0) {
            EXPECT_EQ(kv::profile::readString(m_ini, "inDirect", "OutName"), "report") << c.name;
            // The default 9 differs from the expected 0, so a missing key fails instead of passing
            // as the output folder.
            EXPECT_EQ(kv::profile::readInt(m_ini, "inDirect", "MOPgnID", 9), 0) << c.name;
        }
        // An accepted case has left its name and destination in the INI. The file is started
        // afresh so that the next case again finds "old" in the name field.
        fs::remove(m_ini);
        ASSERT_TRUE(kv::profile::writeString(m_ini, "DlgFlag", "DlgFlag", "0"));
    }
}

TEST_F(DialogsTest, ExistingOutputFileAsksFirst)
{
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the dialog looks for it.
    std::ofstream(m_home / "out" / "report.tif") << "earlier";
    MfcDriver driver;
    // The answers are used in the order given: the first OK meets Cancel and returns to the
    // dialog, the second meets OK and ends it with 0.
    driver.messages().answer(IDCANCEL);
    driver.messages().answer(IDOK);
    int oks = 0;
    driver.onDialog(kv::vprinter::kDialogDestination, [&](Dialog& d) {
        EXPECT_TRUE(driver.type(d, 1001, "report"));
        EXPECT_TRUE(driver.press(d, IDOK));
        // Counts passes of the handler, not presses of OK: 1 means that the dialog was opened once
        // and stayed for the second press.
        ++oks;
        EXPECT_TRUE(d.isRunning()) << "Cancel in the question keeps the dialog";
        EXPECT_TRUE(driver.press(d, IDOK));
    });
    EXPECT_EQ(Iwrt_OpenEvt(), 0);
    EXPECT_EQ(oks, 1);
    ASSERT_EQ(driver.messages().shown.size(), 2u);
    EXPECT_TRUE(driver.messages().shown[0].text.starts_with("出力するファイルと同じ名前のファイルが既に存在します。"));
    EXPECT_EQ(driver.messages().shown[0].caption, "Kelvara Pro DovovIduvid");
}

TEST_F(DialogsTest, MailOptionUntickedWritesNoDsp)
{
    MfcDriver driver;
    driver.onDialog(kv::vprinter::kDialogDestination, [&](Dialog& d) {
        EXPECT_FALSE(d.IsItemVisible(1027)) << "no option for the output folder";
        // The mail entry is found by exclusion, as any entry but the output folder; -1 stays when
        // there is none.
        int mail = -1;
        for (int i = 0; i < d.GetCount(1000); ++i)
            if (d.GetLBText(1000, i) != "出力フォルダ先に保存")
                mail = i;
        // A failed ASSERT returns from the lambda only, and the test goes on after Iwrt_OpenEvt.
        ASSERT_GE(mail, 0);
        EXPECT_TRUE(driver.choose(d, 1000, mail));
        ASSERT_TRUE(d.IsItemVisible(1027));
        EXPECT_EQ(d.GetDlgItemText(1027), "メールソフト起動画面を表示する");
        EXPECT_EQ(d.IsDlgButtonChecked(1027), BST_CHECKED);
        // The option starts ticked, so one press unticks it; this is what should arrive in the
        // registry as NoDsp 1.
        EXPECT_TRUE(driver.press(d, 1027));
        EXPECT_TRUE(driver.type(d, 1001, "mailed"));
        EXPECT_TRUE(driver.press(d, IDOK));
    });
    EXPECT_EQ(Iwrt_OpenEvt(), 0);
    EXPECT_TRUE(driver.messages().shown.empty());
    auto noDsp = kv::registry::readDword(kv::registry::Hive::CurrentUser,
                                         "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\output\\qvoutmail", "NoDsp");
    // Has to hold a value before it is dereferenced on the next line.
    ASSERT_TRUE(noDsp);
    EXPECT_EQ(*noDsp, 1u);
    (void)kv::profile::flush();
    // The mail entry is stored as 40, where the output folder in the first test is stored as 0.
    EXPECT_EQ(kv::profile::readInt(m_ini, "inDirect", "MOPgnID", 0), 40);
}

// The file to be made shows whole however long its name, and the dialog keeps its size whichever
// destination is chosen (the mail option coming and going moved and resized it).
TEST_F(DialogsTest, ResultingNameShowsWholeAndTheDialogKeepsItsSize)
{
    MfcDriver driver;
    driver.onDialog(kv::vprinter::kDialogDestination, [&](Dialog& d) {
        EXPECT_TRUE(driver.type(d, 1001, "quarterly-report-of-the-eastern-branch-2026"));
        QWidget* result = d.GetDlgItem(1004);
        ASSERT_NE(result, nullptr);
        const QString shown = QString::fromStdString(d.GetDlgItemText(1004));
        // Measured in the control's own font, since another font would give another width for the
        // same text.
        EXPECT_GT(result->width(), QFontMetrics(result->font()).horizontalAdvance(shown))
            << "作成されるファイル名 is cut: " << result->width() << " for " << shown.toStdString();
        // Taken while the output folder is chosen, which is the state without the mail option.
        const QSize size = d.widget()->size();
        // Runs from the last entry back to 0, so the mail option appears and goes again and the
        // loop ends on the entry it started from.
        for (int i = d.GetCount(1000) - 1; i >= 0; --i) {
            EXPECT_TRUE(driver.choose(d, 1000, i));
            // Lets pending layout events run first; otherwise the size could be read before a
            // resize has taken place.
            QApplication::processEvents();
            EXPECT_EQ(d.widget()->size(), size) << d.GetLBText(1000, i);
        }
        EXPECT_TRUE(driver.press(d, IDCANCEL));
    });
    EXPECT_EQ(Iwrt_OpenEvt(), 2);
}

// Each Help button of the settings dialogs asks the help service for the virtual printer's
// manual: the destination dialog for its contents, the format dialog (shown when the image-file
// service offers no formats) and the numbering dialog under it for their own pages.
TEST_F(DialogsTest, HelpButtonsOpenTheirPages)
{
    // The context is filled by hand and given straight to runDestinationDialog, so this test does
    // not depend on what the INI or registry holds.
    kv::vprinter::DialogContext context;
    context.entries = {{0, POID_LOCAL, kv::vprinter::kFolderEntryName}};
    context.work.destination = POID_LOCAL;
    context.work.outName = "report";
    std::strcpy(context.work.format.extensions[0], "tif");
    std::strcpy(context.work.format.description, "TIFF");
    context.helpFile = (m_home / "kviwrt.hlp").string();

    MfcDriver driver;
    // Collects the dialog numbers in the order in which they open.
    std::vector<int> shown;
    driver.onDialog(kv::vprinter::kDialogDestination, [&](Dialog& d) {
        shown.push_back(kv::vprinter::kDialogDestination);
        EXPECT_TRUE(driver.press(d, 1018));
        // Opens the format dialog, whose handler runs to its end within this press. Button 1011
        // there does the same for the numbering dialog, so the three are nested and are cancelled
        // from the inside out.
        EXPECT_TRUE(driver.press(d, 1002));
        EXPECT_TRUE(driver.press(d, IDCANCEL));
    });
    driver.onDialog(kv::vprinter::kDialogFormatFallback, [&](Dialog& d) {
        shown.push_back(kv::vprinter::kDialogFormatFallback);
        EXPECT_TRUE(driver.press(d, 1012));
        EXPECT_TRUE(driver.press(d, 1011));
        EXPECT_TRUE(driver.press(d, IDCANCEL));
    });
    driver.onDialog(kv::vprinter::kDialogNumbering, [&](Dialog& d) {
        shown.push_back(kv::vprinter::kDialogNumbering);
        EXPECT_TRUE(driver.press(d, 1017));
        EXPECT_TRUE(driver.press(d, IDCANCEL));
    });
    EXPECT_EQ(kv::vprinter::runDestinationDialog(context, 0), IDCANCEL);

    // One entry for each dialog, outermost first, shows that each was opened once and from the one
    // before it.
    EXPECT_EQ(shown, (std::vector<int>{101, 102, 103}));
    struct Expected {
        const char* dialog;
        // For the two inner dialogs the help page has the same number as the dialog, 102 and 103.
        DWORD context; // 0: the contents
    } expected[] = {{"出力先指定", 0}, {"ファイル形式指定", 102}, {"連番設定", 103}};
    ASSERT_EQ(driver.help().shown.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(driver.help().shown[i].helpFile, context.helpFile) << expected[i].dialog;
        EXPECT_EQ(driver.help().shown[i].context, expected[i].context) << expected[i].dialog;
        // The command is compared only where a page number is given; for the contents the file and
        // the 0 are enough.
        if (expected[i].context) {
            EXPECT_EQ(driver.help().shown[i].command, HELP_CONTEXT) << expected[i].dialog;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Qt needs the application object before any widget or font metrics is made, and it has to
    // live until the last test has ended.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
