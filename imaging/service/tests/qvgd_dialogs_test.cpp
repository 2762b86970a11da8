// The service's dialogs under the offscreen driver: the open-file dialog's filters, preselection
// and results, dialog 101's checks, the remembered settings in the registry, the save dialog's
// hook and command 16 through the TIFF plug-in's compression dialog.
#include "imaging/service/qvgd_dialogs.h"
#include "imaging/service/tests/qvgdtest.h"

#include "imaging/plugins/qvimgtif/compdialog.h"
#include "imaging/service/common/errorlog.h"
#include "platform/memory/memory.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

using namespace qvt;
using kv::registry::Hive;
using kv::ui::mfc::Dialog;
using kv::ui::mfc::testing::MfcDriver;

// Where the service keeps its remembered settings for the current user. The tests seed values here
// before a session opens and read them back after a dialog.
const std::string kEnv = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\qvgd_file\\env";

// Looks the expected wording up in the service's own message table, so the tests don't repeat it.
// A code the table lacks gives an empty string, which then fails the comparison with whatever text
// was shown.
std::string serviceText(int code)
{
    auto t = kv::imgcommon::findMessage(kv::imgcommon::MessageTable::Service, code);
    return t ? std::string(*t) : std::string();
}

// Format rows hold their descriptions in CP932, while the dialogs and this source's literals are
// compared as UTF-8, so each description passes through here first.
std::string utf8(const char* cp932) { return kv::text::fromCp932(cp932).value(); }

// Reads the list a file selection returns: one global block of fixed 260-byte slots, each ending
// in a NUL. With three files the last name starts at byte 520. The block is only locked and copied
// here; the caller still has to free rec.paths.
std::vector<std::string> pathsOf(const IMG_SELECTFILE& rec)
{
    std::vector<std::string> out;
    const auto* p = static_cast<const char*>(GlobalLock(rec.paths));
    for (int i = 0; i < rec.fileCount; ++i)
        out.emplace_back(p + std::size_t(i) * 260);
    GlobalUnlock(rec.paths);
    return out;
}

TEST(QvgdDialogsTest, SelectFileFiltersPreselectionAndResults)
{
    ModuleFolder folder(kTiff | kT40);
    Session s(folder);
    ASSERT_TRUE(s.ok);
    kvtest::TempDir files;
    // One byte of content is enough, because the format returned follows the filter and not the
    // file. The first case picks c.t40 along with two TIFF names and still gets 20.
    for (const char* n : {"a.tif", "b.tif", "c.t40"})
        std::ofstream(files / n) << "x";

    // The filter: all files first, then every loadable row with its extension patterns.
    std::string expected = "全てのファイル|*.*";
    // Ids are collected in the same order as the filter rows are built, so a position in this list
    // can be turned into a filter index below.
    std::vector<int> loadable;
    for (int i = 0; i < s.open.formatCount; ++i) {
        const IMG_FORMATDESC& d = s.open.formats[i];
        if (!d.canLoad)
            continue;
        loadable.push_back(d.formatId);
        expected += "|" + utf8(d.description) + "|";
        // Several extensions of one row share a pattern, joined by semicolons: tif and tiff would
        // give *.tif;*.tiff.
        for (int e = 0; e < d.extensionCount; ++e)
            expected += std::string(e ? ";" : "") + "*." + d.extensions[e];
    }
    ASSERT_GE(loadable.size(), 2u);
    // Filter indexes count from 1 and index 1 is the all-files row, so the first loadable format
    // has index 2. If 40 is second in the list, its position 1 becomes index 3.
    const int t40 = int(std::find(loadable.begin(), loadable.end(), 40) - loadable.begin()) + 2;

    MfcDriver driver;
    struct Case {
        const char* name;
        int multi, formatIn;
        std::vector<std::string> answer; // empty: Cancel
        // 0 keeps the filter the dialog opened with, and another value switches to that filter
        // before OK. That is why the third case opens on the 40 row, answers 1 and gets format 0.
        int filterAnswer;
        int preselected; // filter index the dialog opened with
        int formatOut, count;
    } const cases[] = {
        {"TIFF preselected, three files", 1, 20, {"a.tif", "b.tif", "c.t40"}, 0, 2, 20, 3},
        {"0 preselects the last load format", 0, 0, {"a.tif"}, 0, 2, 20, 1},
        {"all files gives 0", 0, 40, {"c.t40"}, 1, t40, 0, 1},
        {"unknown format: all files", 0, 4711, {"a.tif"}, 0, 1, 0, 1},
        {"Cancel", 0, 20, {}, 0, 2, 0, 0},
    };
    // The order of the rows matters: the second passes format 0 and expects TIFF because the first
    // has just ended with TIFF as the last load format.
    for (const Case& c : cases) {
        IMG_SELECTFILE rec{};
        rec.multiSelect = c.multi;
        rec.formatId = c.formatIn;
        std::strcpy(rec.folder, files.path().c_str());
        // The answer has to be queued before the command is sent, since the dialog runs to its end
        // inside that call.
        if (c.answer.empty())
            driver.dialogs().cancelFile();
        else
            driver.dialogs().answerFile(c.answer, c.filterAnswer);
        const int rc = s.call(QVGD_CMD_SELECTFILE, &rec);
        // One driver serves all the cases and its requests pile up, so the latest entry is the one
        // that belongs to this call.
        const auto& req = driver.dialogs().fileRequests.back();
        EXPECT_EQ(req.filter, expected) << c.name;
        EXPECT_EQ(req.filterIndex, c.preselected) << c.name;
        EXPECT_EQ(req.multiSelect, c.multi == 1) << c.name;
        if (c.answer.empty()) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(s.lastError(), QVGD_ERR_CANCEL) << "Cancel is 1527";
            continue;
        }
        ASSERT_EQ(rc, 1) << c.name;
        EXPECT_EQ(rec.formatId, c.formatOut) << c.name;
        EXPECT_STREQ(rec.folder, files.path().c_str()) << c.name;
        // Expected are full paths in the order the files were picked, although the answer names
        // them without a folder.
        std::vector<std::string> want;
        for (const auto& n : c.answer)
            want.push_back((files / n).string());
        EXPECT_EQ(pathsOf(rec), want) << c.name;
        // The path list belongs to the caller once the command succeeds, so each successful case
        // frees its own.
        GlobalFree(rec.paths);
    }
    // Every case works in the same folder, so the value must be this one whichever call wrote it
    // last.
    EXPECT_EQ(kv::registry::readString(Hive::CurrentUser, kEnv, "LoadFolder").value(), files.path().string());

    IMG_SELECTFILE bad{};
    // multiSelect takes 0 or 1. The refusal is a parameter error, told apart from Cancel by its
    // code, as both return 0.
    bad.multiSelect = 2;
    EXPECT_EQ(s.call(QVGD_CMD_SELECTFILE, &bad), 0);
    EXPECT_EQ(s.lastError(), QVGD_ERR_PARAM);
}

// Dialog 101: the OK checks in their order, each a message that keeps the dialog open.
TEST(QvgdDialogsTest, FormatDialogChecks)
{
    // With the TIFF plug-in alone, row 0 is format 20 and row 1 is the HTML format 10000. The
    // description check inside the handler relies on those two positions.
    ModuleFolder folder(kTiff);
    Session s(folder);
    ASSERT_TRUE(s.ok);
    struct Case {
        const char* name;
        int format; // 20 or 10000
        bool serial;
        // The list starts at 3 digits, so the index plus 3 is the digit count: 1 stands for 4
        // digits and the 6 chosen below for 9.
        int digitsIndex; // 0 = 3 digits
        const char *start, *increment;
        int message; // 0: OK accepted
    } const cases[] = {
        {"increment 0", 20, true, 0, "1", "0", QVGD_MSG_INCREMENT_ZERO},
        {"increment 0 before HTML", 10000, true, 0, "1", "0", QVGD_MSG_INCREMENT_ZERO},
        {"HTML with serial numbers", 10000, true, 0, "1", "1", QVGD_MSG_HTML_SERIAL},
        {"start 1000 with 3 digits", 20, true, 0, "1000", "1", QVGD_MSG_START_TOO_LONG},
        {"increment 100 with 3 digits", 20, true, 0, "1", "100", QVGD_MSG_INCREMENT_TOO_LONG},
        {"start 1000 with 4 digits", 20, true, 1, "1000", "99", 0},
        {"HTML without serial numbers", 10000, false, 0, "5", "2", 0},
    };
    // The second row breaks two rules at once and so shows that the zero increment is tested
    // before HTML with serial numbers. Start 1000 fails with 3 digits and passes with 4, while an
    // increment of 100 is refused although it has only 3 digits itself.
    for (const Case& c : cases) {
        // A new driver for each case starts with empty help and message lists, so the counts below
        // concern this one dialog.
        MfcDriver driver;
        IMG_SELECTFORMAT rec{};
        rec.desc.formatId = c.format;
        // Serial numbers start switched off, so a single press of 1011 in the handler turns them
        // on.
        rec.options = {0, 3, 1, 1, {}};
        // Set by the handler and checked afterwards. If the dialog never opened, the expectations
        // inside the handler would be skipped without a sound.
        bool ran = false;
        driver.onDialog(kv::qvgd::kDialogFormat, [&](Dialog& d) {
            ran = true;
            EXPECT_EQ(d.GetLBText(1000, d.GetCurSel(1000)), utf8(s.open.formats[c.format == 20 ? 0 : 1].description));
            if (c.serial) {
                EXPECT_TRUE(driver.press(d, 1011));
            }
            // The help button. One press must leave exactly one help request, which is checked
            // after the call.
            EXPECT_TRUE(driver.press(d, 1014));
            // Typed with 9 digits, then narrowed: the edits keep what they hold, as a limit does.
            EXPECT_TRUE(driver.choose(d, 1008, 6));
            EXPECT_TRUE(driver.type(d, 1009, c.start));
            EXPECT_TRUE(driver.type(d, 1010, c.increment));
            EXPECT_TRUE(driver.choose(d, 1008, c.digitsIndex));
            EXPECT_TRUE(driver.press(d, IDOK));
            if (c.message) {
                EXPECT_TRUE(d.isRunning()) << c.name << ": the dialog stays open";
            }
        });
        // The command returns 1 for the refused rows too, where the dialog ends by Cancel. Only
        // the record shows whether anything was accepted.
        ASSERT_EQ(s.call(QVGD_CMD_SELECTFORMAT, &rec), 1) << c.name;
        EXPECT_TRUE(ran);
        ASSERT_EQ(driver.help().shown.size(), 1u) << c.name;
        EXPECT_EQ(driver.help().shown[0].context, 3u) << "dialog 101's help context";
        EXPECT_EQ(driver.help().shown[0].helpFile, (folder.dir() / "qvgd_file.hlp").string());
        if (c.message) {
            ASSERT_EQ(driver.messages().shown.size(), 1u) << c.name;
            EXPECT_EQ(driver.messages().shown[0].text, serviceText(c.message)) << c.name;
            EXPECT_EQ(rec.options.startNumber, 1) << c.name << ": Cancel leaves the record";
        } else {
            EXPECT_TRUE(driver.messages().shown.empty()) << c.name;
            EXPECT_EQ(rec.desc.formatId, c.format);
            EXPECT_EQ(rec.options.digits, 3 + c.digitsIndex) << c.name;
            // Start and increment come back even with serial numbers off: the HTML row returns 5
            // and 2 with serial 0.
            EXPECT_EQ(rec.options.startNumber, std::atoi(c.start)) << c.name;
            EXPECT_EQ(rec.options.increment, std::atoi(c.increment)) << c.name;
            EXPECT_EQ(rec.options.serial, c.serial ? 1 : 0) << c.name;
        }
    }
}

// Dialog 101's parameter button: the HTML row asks the TIFF plug-in, and OK returns the new codes.
TEST(QvgdDialogsTest, FormatDialogParameterButton)
{
    ModuleFolder folder(kTiff);
    Session s(folder);
    ASSERT_TRUE(s.ok);
    MfcDriver driver;
    IMG_SELECTFORMAT rec{};
    rec.desc.formatId = 10000;
    rec.options = {0, 3, 1, 1, {}};
    // This handler must be in place before the command runs, because the compression dialog opens
    // inside the format dialog while its button 1001 is being pressed.
    driver.onModal(kv::tif::kCompressionDialogName, [&](kv::ui::forms::Form& f) {
        f.get<kv::ui::forms::ComboBox>("cmb1000").setListIndex(2); // MR
        f.get<kv::ui::forms::CommandButton>("btn1").fireClick();
    });
    driver.onDialog(kv::qvgd::kDialogFormat, [&](Dialog& d) {
        EXPECT_TRUE(d.IsItemEnabled(1001));
        EXPECT_TRUE(driver.press(d, 1001));
        EXPECT_TRUE(driver.press(d, IDOK));
    });
    ASSERT_EQ(s.call(QVGD_CMD_SELECTFORMAT, &rec), 1);
    // The record keeps the HTML id although the TIFF plug-in answered the question. Only the
    // compression codes are taken over, with list entry 2 giving code 30.
    EXPECT_EQ(rec.desc.formatId, 10000);
    EXPECT_EQ(rec.desc.compression[0], 30);
}

// The registry's serial block is read at the open, checked; the save dialog writes it back.
TEST(QvgdDialogsTest, RememberedSettingsAndSaveDialog)
{
    // Three of the four values are out of range on purpose, and start_num 7 is the valid one. They
    // must be written before the session is created, because the block is read at the open.
    ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kEnv, "keta", 12));
    ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kEnv, "start_num", 7));
    ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kEnv, "increment", 0));
    ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kEnv, "save_seq", 5));
    ModuleFolder folder(kTiff | kT40);
    kvtest::TempDir out;
    {
        // The block ends the first session before the second opens, so what the second one shows
        // has come through the registry and not from memory.
        Session s(folder);
        ASSERT_TRUE(s.ok);
        MfcDriver driver;
        // Command 7 with nothing given shows the first saveable row and the remembered block.
        IMG_SELECTFORMAT rec{};
        driver.onDialog(kv::qvgd::kDialogFormat, [&](Dialog& d) {
            EXPECT_EQ(d.GetCurSel(1008), 0) << "keta 12 is read as 3 digits";
            EXPECT_EQ(d.GetDlgItemText(1009), "7");
            EXPECT_EQ(d.GetDlgItemText(1010), "1") << "increment 0 is read as 1";
            EXPECT_EQ(d.IsDlgButtonChecked(1011), 0) << "save_seq 5 is read as off";
            // The sample name pads the start number 7 to 3 digits and shows it even though the
            // serial box is off.
            EXPECT_EQ(d.GetDlgItemText(1007), "(ファイル名)_007.tif");
            driver.press(d, IDOK);
        });
        ASSERT_EQ(s.call(QVGD_CMD_SELECTFORMAT, &rec), 1);
        // The record came in with format 0, and OK fills in the first row that was shown.
        EXPECT_EQ(rec.desc.formatId, s.open.formats[0].formatId);
        EXPECT_EQ(rec.options.digits, 3);

        // Command 15: one page never offers serial numbers; the chosen folder, format and block
        // go to the registry.
        IMG_SAVEFILE save{};
        save.saveMode = 1;
        save.pageCount = 1;
        // The path is also input: its name is suggested without the extension, so the hook expects
        // scan.
        std::strcpy(save.path, "scan.tif");
        bool hooked = false;
        // A failed ASSERT in this lambda leaves only the lambda and not the test. The hooked flag,
        // set after the null check and tested after the call, shows that the hook ran that far.
        driver.dialogs().onFileDialog([&](const kv::ui::FileDialogRequest& req, QWidget* extra) {
            ASSERT_NE(extra, nullptr);
            hooked = true;
            auto* serial = extra->findChild<QCheckBox*>();
            ASSERT_NE(serial, nullptr);
            EXPECT_FALSE(serial->isEnabled());
            EXPECT_FALSE(serial->isChecked());
            EXPECT_EQ(req.fileName, "scan");
            // Saving needs a definite format, so the filter has no all-files row. Its indexes
            // therefore start with the first saveable format, one lower than in the open dialog.
            EXPECT_EQ(req.filter.find("全てのファイル"), std::string::npos);
            for (auto* b : extra->findChildren<QPushButton*>())
                if (b->text() == "ヘルプ(&H)")
                    b->click();
        });
        // Filter 2 is the second saveable row, format 40, as the checks of the record and of
        // SaveID confirm.
        driver.dialogs().answerFile({(out / "result.t40").string()}, 2);
        ASSERT_EQ(s.call(QVGD_CMD_SELECTSAVE, &save), 1);
        EXPECT_TRUE(hooked);
        ASSERT_EQ(driver.help().shown.size(), 1u);
        EXPECT_EQ(driver.help().shown[0].context, 1u) << "the save dialog's help context";
        EXPECT_STREQ(save.path, (out / "result.t40").c_str());
        EXPECT_EQ(save.desc.formatId, 40);
        EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, kEnv, "SaveID").value(), 40u);
        // The corrected values replace the bad ones that were seeded: 12 has become 3 digits, and
        // the increment 0 has become 1.
        EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, kEnv, "keta").value(), 3u);
        EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, kEnv, "increment").value(), 1u);
        EXPECT_EQ(kv::registry::readString(Hive::CurrentUser, kEnv, "SaveFolder").value(), out.path().string());

        // Cancel is 1527 without a log record.
        removeLog();
        // The log is removed just before this, so a 1527 found afterwards could only come from
        // this Cancel.
        driver.dialogs().cancelFile();
        EXPECT_EQ(s.call(QVGD_CMD_SELECTSAVE, &save), 0);
        EXPECT_EQ(s.lastError(), QVGD_ERR_CANCEL);
        EXPECT_EQ(logText().find("1527"), std::string::npos);
    }
    // A new open preselects the format and folder remembered in the registry; several pages in a
    // format of one page per file are always numbered; a protected name refuses OK with 2001.
    {
        Session s(folder);
        ASSERT_TRUE(s.ok);
        MfcDriver driver;
        IMG_SAVEFILE save{};
        save.saveMode = 1;
        save.pageCount = 2;
        std::strcpy(save.path, "scan.tif");
        // A protected list of one 260-byte slot, zero-filled. It is unlocked before the call, and
        // the test frees it at the end.
        HGLOBAL names = GlobalAlloc(GHND, 260);
        std::strcpy(static_cast<char*>(GlobalLock(names)), (out / "DOC_007.t40").c_str()); // start_num 7, case ignored
        GlobalUnlock(names);
        save.protectedCount = 1;
        save.protectedNames = names;
        std::vector<int> saveable;
        for (int i = 0; i < s.open.formatCount; ++i)
            if (s.open.formats[i].canSave)
                saveable.push_back(s.open.formats[i].formatId);
        // Counts from 1 without a row for all files, so the first saveable format is 1. The open
        // dialog's index needed 2 added instead.
        auto filterOf = [&](int id) { return int(std::find(saveable.begin(), saveable.end(), id) - saveable.begin()) + 1; };
        driver.dialogs().onFileDialog([&](const kv::ui::FileDialogRequest& req, QWidget* extra) {
            EXPECT_EQ(req.initDir, out.path().string());
            auto* serial = extra->findChild<QCheckBox*>();
            // Two pages in format 40 need two files, so numbering is forced: the box is checked
            // and the user can't clear it.
            EXPECT_TRUE(serial->isChecked());
            EXPECT_FALSE(serial->isEnabled());
            // The HTML document is one file: no serial numbers. TIFF holds pages: the user's choice.
            req.filterChanged(filterOf(10000));
            EXPECT_FALSE(serial->isChecked());
            EXPECT_FALSE(serial->isEnabled());
            req.filterChanged(filterOf(20));
            EXPECT_TRUE(serial->isEnabled());
            EXPECT_FALSE(serial->isChecked()) << "save_seq was read as off";
            // Goes back to 40, so that numbering is forced again when the .t40 names are answered
            // and serial comes back as 1.
            req.filterChanged(filterOf(40));
        });
        // Two answers are needed. With number 7 the first becomes doc_007.t40, which matches the
        // protected name and is refused with a message; the second is accepted.
        driver.dialogs().answerFile({(out / "doc.t40").string()}, 0);
        driver.dialogs().answerFile({(out / "other.t40").string()}, 0);
        ASSERT_EQ(s.call(QVGD_CMD_SELECTSAVE, &save), 1);
        EXPECT_EQ(driver.dialogs().fileRequests.back().filterIndex, 2) << "SaveID 40 preselected";
        ASSERT_EQ(driver.messages().shown.size(), 1u);
        EXPECT_EQ(driver.messages().shown[0].text, serviceText(QVGD_MSG_PROTECTED));
        // The path comes back as typed, without a number. That the pages are to be numbered is
        // told only by options.serial.
        EXPECT_STREQ(save.path, (out / "other.t40").c_str());
        EXPECT_EQ(save.options.serial, 1);
        // A name typed without an extension takes that of the filter chosen, whichever it is.
        save.protectedCount = 0;
        for (int id : {40, 20}) {
            SCOPED_TRACE(id);
            const IMG_FORMATDESC* desc = nullptr;
            for (int i = 0; i < s.open.formatCount; ++i)
                if (s.open.formats[i].formatId == id)
                    desc = &s.open.formats[i];
            ASSERT_NE(desc, nullptr);
            // The length is bounded by the field size, so an extension that fills its field
            // without a closing NUL is still read correctly.
            const std::string ext(desc->extensions[0], strnlen(desc->extensions[0], sizeof desc->extensions[0]));
            // Takes the place of the earlier hook, whose filter switching and checks are not meant
            // for these dialogs.
            driver.dialogs().onFileDialog([](const kv::ui::FileDialogRequest&, QWidget*) {});
            driver.dialogs().answerFile({(out / "typed").string()}, filterOf(id));
            ASSERT_EQ(s.call(QVGD_CMD_SELECTSAVE, &save), 1);
            EXPECT_EQ(std::string(save.path), (out / ("typed." + ext)).string());
            EXPECT_EQ(save.desc.formatId, id);
        }
        GlobalFree(names);
    }
}

// Command 16 through the TIFF plug-in's compression dialog; the HTML row goes there too.
TEST(QvgdDialogsTest, DirectParamThroughTiffDialog)
{
    ModuleFolder folder(kTiff);
    Session s(folder);
    ASSERT_TRUE(s.ok);
    MfcDriver driver;
    for (int format : {20, 10000}) {
        IMG_DIRECTPARAM rec{};
        rec.desc.formatId = format;
        bool ran = false;
        // Registered anew in each pass because it captures ran by reference, and ran lives only
        // for that pass. The Cancel handler after the loop replaces the last one.
        driver.onModal(kv::tif::kCompressionDialogName, [&](kv::ui::forms::Form& f) {
            ran = true;
            f.get<kv::ui::forms::ComboBox>("cmb1000").setListIndex(2); // MR
            f.get<kv::ui::forms::CommandButton>("btn1").fireClick();
        });
        ASSERT_EQ(s.call(QVGD_CMD_DIRECTPARAM, &rec), 1) << format;
        EXPECT_TRUE(ran) << format;
        EXPECT_EQ(rec.desc.compressionCount, 3) << format;
        EXPECT_EQ(rec.desc.compression[0], 30) << format;
    }
    // Cancel of the plug-in's dialog still succeeds and leaves the record.
    IMG_DIRECTPARAM keep{};
    keep.desc.formatId = 20;
    driver.onModal(kv::tif::kCompressionDialogName,
                   [](kv::ui::forms::Form& f) { f.get<kv::ui::forms::CommandButton>("btn2").fireClick(); });
    // Cancel also returns 1 here, unlike in the file dialogs. The untouched count of 0 is what
    // shows that nothing was chosen.
    ASSERT_EQ(s.call(QVGD_CMD_DIRECTPARAM, &keep), 1);
    EXPECT_EQ(keep.desc.compressionCount, 0);

    IMG_DIRECTPARAM unknown{};
    unknown.desc.formatId = 4711;
    EXPECT_EQ(s.call(QVGD_CMD_DIRECTPARAM, &unknown), 0);
    EXPECT_EQ(s.lastError(), QVGD_ERR_PARAM);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt needs its application object before any widget exists. Both this and the test library
    // take the arguments they know out of argv, so argc is passed on as changed.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
