// The output-function list's dialogs on the offscreen platform, driven as a user drives them, and
// what their OK and Cancel leave in the settings store.
#include "desk/applink/q7rmmcon.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/V7idized/V7idized_testing.h"
#include "platform/registry/registry.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
namespace reg = kv::registry;
using kv::ui::mfc::Dialog;
using kv::ui::mfc::testing::MfcDriver;

namespace {

// Drives the output-function list's dialogs through MfcDriver and compares the settings store
// before and after. Each test seeds the list with setList, registers handlers by dialog number,
// then calls a CZovFnc method; the handlers act as the user while that call runs, and list()
// afterwards shows what was stored. A handler must therefore be registered before the call that
// opens its dialog, and a nested dialog's handler before the button that opens it. The tests share
// nothing on disk: SetUp makes a new home folder and TearDown removes it.
class ApplinkDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char home[] = "/tmp/zovdlgXXXXXX";
        ASSERT_NE(mkdtemp(home), nullptr);
        m_home = home;
        setenv("KELVARA_HOME", home, 1);
        setenv("XDG_DATA_HOME", (m_home / "share").c_str(), 1);
        // Names a folder that is never made, so the desktop's icon themes are not found there and
        // the picture checks see what the suite supplies by itself.
        setenv("XDG_DATA_DIRS", (m_home / "none").c_str(), 1);
        char key[260] = {};
        ASSERT_EQ(ZuvCom_GetRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
        m_key = key;
        // Registers each suite program at a path that does not exist, so all of them count as not
        // installed whatever the machine holds. The settings dialog hides the OCR entry for this
        // reason.
        for (int app : {kZuvAppCard, kZuvAppOcr, kZuvAppDesk, kZuvAppViewer, kZuvAppFtpClient, kZuvAppImage,
                        kZuvAppHagaki})
            ASSERT_TRUE(reg::writeString(reg::Hive::LocalMachine, kZuvAppPathsKey, std::to_string(app),
                                         (m_home / "absent").string()));
        m_tool = program("tool");
        m_tool2 = program("tool2");
    }
    void TearDown() override { fs::remove_all(m_home); }
    // Makes a file that passes as a program: the owner's execute permission matters, since the
    // entry dialog refuses a plain file with message 1289. The script itself does nothing.
    std::string program(const std::string& name)
    {
        fs::create_directories(m_home / "bin");
        const fs::path p = m_home / "bin" / name;
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }
    // Stores the values as F0, F1 and so on, then their number. Values of an earlier, longer list
    // stay in the store above the new count, where list() does not read them. A failed assertion
    // here leaves only this helper; the test is marked failed but runs on.
    void setList(const std::vector<std::string>& values)
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, m_key, "F" + std::to_string(i), values[i]));
        ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, m_key, "FUNCNUM", uint32_t(values.size())));
    }
    std::vector<std::string> list()
    {
        std::vector<std::string> out;
        const auto n = reg::readDword(reg::Hive::CurrentUser, m_key, "FUNCNUM");
        for (uint32_t i = 0; n && i < *n; ++i)
            out.push_back(reg::readString(reg::Hive::CurrentUser, m_key, "F" + std::to_string(i)).value_or("<none>"));
        return out;
    }
    // Gives the visible rows in order. Control 1020 is the list only in dialog 201; in dialogs 202
    // and 137 the same number is a text field.
    static std::vector<std::string> labels(Dialog& d)
    {
        std::vector<std::string> out;
        auto* l = d.listCtrl(1020);
        for (int i = 0; i < l->GetItemCount(); ++i)
            out.push_back(l->GetItemText(i, 0));
        return out;
    }
    // The last argument is the mask: only the selected bit of the row is changed.
    static void select(Dialog& d, int item) { d.listCtrl(1020)->SetItemState(item, kv::ui::mfc::LVIS_SELECTED, kv::ui::mfc::LVIS_SELECTED); }

    fs::path m_home;
    std::string m_key, m_tool, m_tool2;
    MfcDriver m_driver;
};

TEST_F(ApplinkDialogs, SettingsListEditsAndWritesBack)
{
    ZuvScriptedMessages messages;
    // Nine values, of which six are shown. The program entries have no sixth field here; on
    // writing back it is filled in as 1, so "Gone|1|0" becomes "Gone|1|0|1".
    setList({"PRINT", "MAIL|127|0|0", "APP|" + m_tool + "|Tool|1|1", "APP|" + (m_home / "gone").string() + "|Gone|1|0",
             "APP|broken", "SCRAP|S", "OCR||OCR", "FAX", "APP|" + m_tool + "|Extra|1|0"});
    // Without this flag the test could miss that the dialog never opened, because the expectations
    // inside the handler would simply not run.
    bool opened = false;
    m_driver.onDialog(201, [&](Dialog& d) {
        opened = true;
        // Hidden: the program whose file is gone, and OCR without its program; unreadable: not shown.
        EXPECT_EQ(labels(d), (std::vector<std::string>{"印刷", "メール", "Tool", "S", "FAX送信", "Extra"}));
        // Every row shows a picture a person can make out, though the caller lent no icons and the
        // desktop has no theme: the suite's own pictures of print, mail, FAX and of a program.
        auto* view = qobject_cast<QTreeWidget*>(d.listCtrl(1020)->widget());
        ASSERT_NE(view, nullptr);
        for (int i = 0; i < view->topLevelItemCount(); ++i) {
            if (labels(d)[size_t(i)] == "S")
                continue;   // a scrap entry has the picture its caller lends, none here
            const QImage face = view->topLevelItem(i)->icon(0).pixmap(16, 16).toImage();
            ASSERT_FALSE(face.isNull()) << labels(d)[size_t(i)];
            std::set<QRgb> colours;
            for (int y = 0; y < face.height(); ++y)
                for (int x = 0; x < face.width(); ++x)
                    colours.insert(face.pixel(x, y));
            // A flat square has one colour and a one-colour shape on a plain ground has two, so a
            // real picture needs at least three.
            EXPECT_GT(colours.size(), 2u) << labels(d)[size_t(i)] << ": a blank or flat square";
        }
        EXPECT_TRUE(d.IsItemVisible(57670)) << "help shown";
        select(d, 3);
        EXPECT_FALSE(d.IsItemEnabled(1004)) << "a scrap entry cannot be removed";
        EXPECT_FALSE(d.IsItemEnabled(1005)) << "nor changed";
        select(d, 2);
        EXPECT_TRUE(d.IsItemEnabled(1004));
        // Tool moves from row 2 to row 1 and stays selected, which is why the entry added next
        // lands in row 2.
        EXPECT_TRUE(m_driver.press(d, 1001)); // Tool up to 1
        m_driver.onDialog(202, [&](Dialog& e) {
            EXPECT_EQ(e.GetDlgItemText(4097), "変換しない") << "a new entry starts without conversion";
            EXPECT_TRUE(m_driver.type(e, 1020, m_tool2));
            // The argument is a position in the box, not the stored format: position 2 stores 3,
            // and further down position 8 stores 7.
            EXPECT_TRUE(m_driver.choose(e, 4097, 2)); // TIFF(G3圧縮): 3
            EXPECT_TRUE(m_driver.press(e, 1041));
            EXPECT_TRUE(m_driver.press(e, IDOK));
        });
        EXPECT_TRUE(m_driver.press(d, 1003)); // behind Tool
        EXPECT_EQ(labels(d), (std::vector<std::string>{"印刷", "Tool", "tool2", "メール", "S", "FAX送信", "Extra"}));
        // Extra was row 5; the added entry pushed it to row 6.
        select(d, 6);
        EXPECT_TRUE(m_driver.press(d, 1004));
        select(d, 1);
        m_driver.onDialog(202, [&](Dialog& e) {
            EXPECT_EQ(e.GetDlgItemText(1025), "Tool");
            EXPECT_TRUE(m_driver.type(e, 1025, "Tool X"));
            EXPECT_TRUE(m_driver.choose(e, 4097, 8)); // JPEG: 7
            EXPECT_TRUE(m_driver.press(e, IDOK));
        });
        EXPECT_TRUE(m_driver.press(d, 1005));
        EXPECT_EQ(labels(d), (std::vector<std::string>{"印刷", "Tool X", "tool2", "メール", "S", "FAX送信"}));
        select(d, 5);
        EXPECT_TRUE(m_driver.press(d, 1002)) << "down on the last only selects";
        EXPECT_TRUE(m_driver.press(d, IDOK));
    });
    EXPECT_EQ(CZovFnc().SetFnc(nullptr, 1, nullptr, 6), 1);
    EXPECT_TRUE(opened);
    // Listed entries in list order, then the hidden ones, then the unreadable value as it was.
    EXPECT_EQ(list(), (std::vector<std::string>{"PRINT", "APP|" + m_tool + "|Tool X|7|1|1",
                                                "APP|" + m_tool2 + "|tool2|3|1|1", "MAIL|127|0|0", "SCRAP|S", "FAX",
                                                "APP|" + (m_home / "gone").string() + "|Gone|1|0|1", "OCR||OCR",
                                                "APP|broken"}));
    EXPECT_TRUE(messages.numbers().empty());
}

// The result of SetFnc tells whether the list was touched in the dialog, not whether anything was
// stored: moving a row and then cancelling gives 1 with the store unchanged.
TEST_F(ApplinkDialogs, CancelAndLimits)
{
    ZuvScriptedMessages messages;
    setList({"PRINT", "MAIL|127|0|0", "FAX", "APP|" + m_tool + "|Tool|1|0"});
    const auto before = list();
    m_driver.onDialog(201, [&](Dialog& d) {
        select(d, 3);
        EXPECT_TRUE(m_driver.press(d, 1001));
        EXPECT_TRUE(m_driver.press(d, IDCANCEL));
    });
    EXPECT_EQ(CZovFnc().SetFnc(nullptr, 1, nullptr, 4), 1) << "touched, though cancelled";
    EXPECT_EQ(list(), before);
    m_driver.onDialog(201, [&](Dialog& d) { EXPECT_TRUE(m_driver.press(d, IDCANCEL)); });
    EXPECT_EQ(CZovFnc().SetFnc(nullptr, 1, nullptr, 4), 0) << "untouched, as many entries as the caller shows";

    // 20 listed entries, or 25 values with the hidden ones: no more can be added.
    for (int hidden : {0, 10}) {
        // With hidden 0 this makes 20 shown entries and 20 values, reaching the limit on shown
        // entries. With hidden 10 it makes 20 - 10 / 2 = 15 shown entries plus 10 hidden, 25
        // values, reaching the limit on the stored list while fewer than 20 are shown.
        std::vector<std::string> values(std::size_t(20 - hidden / 2), "APP|" + m_tool + "|T|1|0");
        values.insert(values.end(), std::size_t(hidden), "APP|/gone|G|1|0");
        setList(values);
        m_driver.onDialog(201, [&](Dialog& d) {
            EXPECT_TRUE(m_driver.press(d, 1003));
            EXPECT_TRUE(m_driver.press(d, IDCANCEL));
        });
        // The result is 1 even though the add was refused and the dialog cancelled.
        EXPECT_EQ(CZovFnc().SetFnc(nullptr, 1, nullptr, 20), 1);
        EXPECT_EQ(messages.numbers().back(), 1290) << hidden;
    }
    // A refused add must not open the entry dialog; no handler for 202 is registered in this test.
    EXPECT_TRUE(m_driver.cancelledDialogs.empty() || m_driver.cancelledDialogs.back() != 202);

    // The F values stay in place; the missing count alone makes the list invalid.
    ASSERT_TRUE(reg::deleteValue(reg::Hive::CurrentUser, m_key, "FUNCNUM"));
    EXPECT_EQ(CZovFnc().SetFnc(nullptr, 1, nullptr, 4), -1) << "no valid list";
}

TEST_F(ApplinkDialogs, EntryDialogFollowsTheFormat)
{
    ZuvScriptedMessages messages;
    setList({"MAIL|2|1|1", "APP|" + m_tool + "|Tool|1|1"});
    // One row per format position: whether the label 1038, the two radio buttons 1041 and 1042,
    // and the "cannot" text 1040 are visible. Position 8 comes after 9, which hides them all, to
    // show that the label and buttons return.
    struct Row {
        int position;
        bool label, radios, cannot;
    } rows[] = {{0, true, true, false}, {4, true, false, true}, {6, true, false, true}, {9, false, false, false},
                {8, true, true, false}};
    m_driver.onDialog(202, [&](Dialog& e) {
        EXPECT_TRUE(e.IsDlgButtonChecked(1041)) << "reflect 1 checks 反映する";
        for (const Row& r : rows) {
            EXPECT_TRUE(m_driver.choose(e, 4097, r.position));
            EXPECT_EQ(e.IsItemVisible(1038), r.label) << r.position;
            EXPECT_EQ(e.IsItemVisible(1041), r.radios) << r.position;
            EXPECT_EQ(e.IsItemVisible(1042), r.radios) << r.position;
            EXPECT_EQ(e.IsItemVisible(1040), r.cannot) << r.position;
        }
        // No conversion stores 127 and reflect 0, whatever the radio buttons showed.
        EXPECT_TRUE(m_driver.choose(e, 4097, 9));
        EXPECT_TRUE(m_driver.type(e, 1025, ""));
        EXPECT_TRUE(m_driver.press(e, IDOK));
    });
    // The ordinal counts within the kind: 0 is the first program entry, although it is value 1 of
    // the list.
    EXPECT_EQ(CZovFnc().AppChgDirect(nullptr, 1, ZOV_KIND_APP, 0), 1);
    EXPECT_EQ(list()[1], "APP|" + m_tool + "|tool|127|0|0") << "an empty name is made from the file name";

    // A path that names no file, then a file that is no program: the dialog stays open.
    m_driver.onDialog(202, [&](Dialog& e) {
        EXPECT_TRUE(m_driver.type(e, 1020, (m_home / "none").string()));
        EXPECT_TRUE(m_driver.press(e, IDOK));
        std::ofstream(m_home / "plain.txt") << "text";
        EXPECT_TRUE(m_driver.type(e, 1020, (m_home / "plain.txt").string()));
        EXPECT_TRUE(m_driver.press(e, IDOK));
        EXPECT_TRUE(m_driver.press(e, IDCANCEL));
    });
    // Both refusals left the dialog open, so it is the Cancel press that ends it and becomes the
    // result.
    EXPECT_EQ(CZovFnc().AppChgDirect(nullptr, 1, ZOV_KIND_APP, 0), IDCANCEL);
    EXPECT_EQ(messages.numbers(), (std::vector<int>{1288, 1289}));

    // The mail entry: fixed texts, no browsing, no reflection; its reflect is stored as 0.
    m_driver.onDialog(202, [&](Dialog& e) {
        EXPECT_EQ(e.GetDlgItemText(1025), "メール送信");
        EXPECT_EQ(e.GetDlgItemText(1020), "メール送信(変更できません)");
        EXPECT_FALSE(e.IsItemVisible(1021));
        EXPECT_FALSE(e.IsItemVisible(1041));
        EXPECT_TRUE(e.IsItemVisible(1040));
        EXPECT_TRUE(m_driver.choose(e, 4097, 8));
        EXPECT_TRUE(m_driver.press(e, IDOK));
    });
    EXPECT_EQ(CZovFnc().AppChgDirect(nullptr, 1, ZOV_KIND_MAIL, 0), 1);
    // From "MAIL|2|1|1": position 8 stores format 7, reflect drops from 1 to 0, and convert keeps
    // its 1.
    EXPECT_EQ(list()[0], "MAIL|7|0|1");
}

TEST_F(ApplinkDialogs, ProgramChooserAndHelp)
{
    setList({"PRINT", "MAIL|127|0|0", "FAX"});
    // The help file is expected in this program's folder, as kvraman.hlp; neither file has to
    // exist for the check.
    ASSERT_TRUE(reg::writeString(reg::Hive::LocalMachine, kZuvAppPathsKey, std::to_string(kZuvAppDesk),
                                 (m_home / "desk/KvraMan").string()));
    // The two answers are used in order: the first press of the browse button is cancelled, the
    // second returns tool2.
    m_driver.dialogs().cancelFile();
    m_driver.dialogs().answerFile({m_tool2});
    m_driver.onDialog(202, [&](Dialog& e) {
        EXPECT_TRUE(m_driver.press(e, 1021)); // cancelled: nothing changes
        EXPECT_EQ(e.GetDlgItemText(1020), "");
        EXPECT_TRUE(m_driver.press(e, 1021));
        EXPECT_EQ(e.GetDlgItemText(1020), m_tool2);
        EXPECT_EQ(e.GetDlgItemText(1025), "tool2") << "the name is made from the chosen program";
        EXPECT_TRUE(m_driver.press(e, 57670));
        EXPECT_TRUE(m_driver.press(e, IDOK));
    });
    EXPECT_EQ(CZovFnc().AppAddDirect(nullptr, 1, ZOV_KIND_FAX, 0), 1);
    // The format box was not touched, so the new entry keeps the default of no conversion: 127
    // with reflect and convert 0.
    EXPECT_EQ(list().back(), "APP|" + m_tool2 + "|tool2|127|0|0");
    ASSERT_EQ(m_driver.dialogs().fileRequests.size(), 2u);
    EXPECT_EQ(m_driver.dialogs().fileRequests[0].title, "連携するｱﾌﾟﾘｹｰｼｮﾝを選択");
    EXPECT_TRUE(m_driver.dialogs().fileRequests[0].fileMustExist);
    ASSERT_EQ(m_driver.help().shown.size(), 1u);
    EXPECT_EQ(m_driver.help().shown[0].context, 131209u) << "help of a new entry";
    EXPECT_EQ(m_driver.help().shown[0].helpFile, (m_home / "desk/kvraman.hlp").string());
}

// The suite's own entries open dialog 137, where only the name is typed. An empty name is replaced
// by a default for the kind, a typed one is kept. The OCR row also shows that a stored path is
// dropped: "OCR|/x/ocr|読取" becomes "OCR||OCR".
TEST_F(ApplinkDialogs, NameDialogDefaults)
{
    struct Row {
        std::string value;
        int32_t kind;
        const char* shown;
        const char* typed;
        std::string stored;
    } rows[] = {
        {"OCR|/x/ocr|読取", ZOV_KIND_OCR, "活字認識(変更できません)", "", "OCR||OCR"},
        {"SCRAP|s", ZOV_KIND_SCRAP, "スクラップ(変更できません)", "", "SCRAP|ｽｸﾗｯﾌﾟ"},
        {"CARD|c", ZOV_KIND_CARD, "名刺管理(変更できません)", "", "CARD|CARD"},
        {"HAGAKI||h", ZOV_KIND_HAGAKI, "はがき認識(変更できません)", "葉書", "HAGAKI||葉書"},
    };
    for (const Row& r : rows) {
        // A list of one entry, so ordinal 0 finds it for each kind. The dialog opens although the
        // programs are not installed, unlike the settings dialog, which hides an OCR entry in that
        // case.
        setList({r.value});
        m_driver.onDialog(137, [&](Dialog& d) {
            EXPECT_EQ(d.GetDlgItemText(1020), r.shown) << r.value;
            EXPECT_TRUE(m_driver.type(d, 1025, r.typed));
            EXPECT_TRUE(m_driver.press(d, IDOK));
        });
        EXPECT_EQ(CZovFnc().AppChgDirect(nullptr, 1, r.kind, 0), 1) << r.value;
        EXPECT_EQ(list(), std::vector<std::string>{r.stored});
    }
}

} // namespace
