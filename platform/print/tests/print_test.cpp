// The print module: the PDF device's values and file, and Qt's print dialog with the caller's
// added button under the offscreen platform.
#include "platform/print/print.h"

#include "platform/base/testing/process.h"
#include "platform/memory/dib.h"
#include "platform/registry/registry.h"
#include "platform/ui/owner.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;

// Drives the print module from outside: registry settings and job settings go in, and the checks
// look at the device values, the file on disk, the message box or what Qt's dialog shows. The
// fixture gives each test its own temporary folder and points KELVARA_HOME into it, so files and
// settings of one test don't reach the next. Job tests follow one order: startJob, then startPage
// and endPage pairs, then end or abort. Tests of blocking dialogs queue a zero timer first, since
// its lambda can only run inside the dialog's own event loop. Message boxes and the program's
// chosen printer belong to the whole process, so tests that depend on them clear them first.
class Print : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/print_test.XXXXXX";
        m_dir = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

// Device values are whole dots, with fractions cut off rather than rounded. A4 is 210 x 297 mm, so
// at 600 dpi the width is 210 / 25.4 * 600 = 4960.6, giving 4960, and the height 7015.7 gives
// 7015. A margin of 5 mm is 118.1 dots, giving 118, and is taken off both sides: 4960 - 2 * 118 =
// 4724 and 7015 - 2 * 118 = 6779. The paper size stays the full sheet.
TEST_F(Print, PdfDeviceValues)
{
    EXPECT_TRUE(kv::print::findPrinter("kelvara pdf").has_value()) << "names compare ignoring case";
    EXPECT_FALSE(kv::print::findPrinter("no such printer").has_value());
    struct Case {
        const char* paper;
        uint32_t dpi, marginMm;
        kv::print::Device expected;
    } cases[] = {
        {"A4", 600, 0, {600, 600, 0, 0, 4960, 7015, 4960, 7015}},
        {"A3", 300, 0, {300, 300, 0, 0, 3507, 4960, 3507, 4960}},
        {"A4", 600, 5, {600, 600, 118, 118, 4724, 6779, 4960, 7015}},
    };
    // All three settings are written again on every pass, so no case inherits a value from the one
    // before, and deviceOf is asked only after they are stored.
    for (const Case& c : cases) {
        ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfPaper", c.paper));
        ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kv::print::kSettingsKey, "PdfResolution", c.dpi));
        ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kv::print::kSettingsKey, "PdfMarginMm", c.marginMm));
        const auto d = kv::print::deviceOf(kv::print::kPdfDevice);
        ASSERT_TRUE(d);
        const auto& e = c.expected;
        // Comparing whole vectors prints every value together when one differs, which shows
        // whether the paper, the margin or the resolution went wrong.
        EXPECT_EQ(std::vector<int>({d->dpiX, d->offsetX, d->offsetY, d->printableWidth, d->printableHeight, d->paperWidth,
                                    d->paperHeight}),
                  std::vector<int>({e.dpiX, e.offsetX, e.offsetY, e.printableWidth, e.printableHeight, e.paperWidth,
                                    e.paperHeight}))
            << c.paper << " " << c.dpi << " dpi, " << c.marginMm << " mm";
    }
}

// An abort must leave the target as it was: the old text is still there and no partial file stays
// beside it.
TEST_F(Print, AbortedJobLeavesTheEarlierFile)
{
    const fs::path pdf = m_dir / "out.pdf";
    ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfFile", pdf.string()));
    // The unnamed stream is closed at the end of this statement, so the old contents are on disk
    // before the job starts.
    std::ofstream(pdf) << "earlier";
    kv::print::JobSettings settings;
    settings.printer = kv::print::kPdfDevice;
    settings.documentName = "doc";
    auto job = kv::print::startJob(settings);
    ASSERT_TRUE(job);
    // The page is left open on purpose, so the abort arrives in the middle of a page.
    ASSERT_TRUE(job->startPage());
    job->abort();
    std::ifstream in(pdf);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "earlier");
    EXPECT_FALSE(fs::exists(m_dir / "out.pdf.part"));
}

// With no file set up, the PDF device asks where the pages go, writes them there (never into a
// hidden folder) and says so; a cancelled choice prints nothing and says that.
TEST_F(Print, PdfDeviceWritesWhereThePersonChoseAndSaysWhere)
{
    // Scripted presenters answer in place of real windows and record what was asked and shown; the
    // previous ones are kept to be put back at the end.
    auto dialogs = std::make_shared<kv::ui::testing::ScriptedDialogs>();
    auto messages = std::make_shared<kv::ui::testing::ScriptedMessages>();
    auto oldDialogs = kv::ui::setDialogPresenter(dialogs);
    auto oldMessages = kv::ui::setMessagePresenter(messages);
    const fs::path chosen = m_dir / "chosen" / "月報.pdf";
    fs::create_directories(chosen.parent_path());
    // Answers are used up in order: the first job gets the chosen path, the second one the cancel.
    dialogs->answerFile({chosen.string()});
    dialogs->cancelFile();

    kv::print::JobSettings settings;
    settings.printer = kv::print::kPdfDevice;
    // The slash would read as a folder in a file name; the proposal checked below has it replaced,
    // as "scan_月報.pdf".
    settings.documentName = "scan/月報";
    auto job = kv::print::startJob(settings);
    ASSERT_TRUE(job);
    // Two complete pages, which the closing message has to report as "2 ページ".
    ASSERT_TRUE(job->startPage() && job->endPage() && job->startPage() && job->endPage());
    EXPECT_TRUE(job->end());
    job.reset();
    // An ASSERT rather than an EXPECT, because the next line indexes the first request.
    ASSERT_EQ(dialogs->fileRequests.size(), 1u);
    EXPECT_EQ(fs::path(dialogs->fileRequests[0].fileName).filename().string(), "scan_月報.pdf");
    std::ifstream in(chosen, std::ios::binary);
    // Filled with zero bytes beforehand, so a missing or empty file fails the comparison with
    // "%PDF" instead of matching by accident.
    std::string head(4, '\0');
    in.read(head.data(), 4);
    EXPECT_EQ(head, "%PDF");
    ASSERT_EQ(messages->shown.size(), 1u);
    EXPECT_NE(messages->shown[0].text.find(chosen.string()), std::string::npos) << messages->shown[0].text;
    EXPECT_NE(messages->shown[0].text.find("2 ページ"), std::string::npos) << messages->shown[0].text;

    // Cancelled: no job, nothing written anywhere, and a message that no pages were printed.
    std::string why;
    EXPECT_FALSE(kv::print::startJob(settings, &why));
    EXPECT_EQ(why, "cancelled");
    EXPECT_EQ(dialogs->fileRequests.size(), 2u);
    ASSERT_EQ(messages->shown.size(), 2u);
    EXPECT_NE(messages->shown[1].text.find("印刷されていません"), std::string::npos) << messages->shown[1].text;
    EXPECT_FALSE(fs::exists(m_dir / "home" / "data" / "prints"));

    // The tests that follow look for a real message box, which needs the scripted presenter out of
    // the way.
    kv::ui::setDialogPresenter(oldDialogs);
    kv::ui::setMessagePresenter(oldMessages);
}

// Without a presenter the closing message is a modeless box over the program, naming the file.
TEST_F(Print, TheClosingMessageStandsWithoutBlockingTheProgram)
{
    // Boxes are later found by object name alone, so one still open from another test would be
    // taken for this job's.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "printOutcome")
            w->close(); // earlier tests' boxes
    const fs::path pdf = m_dir / "set-up.pdf";
    ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfFile", pdf.string()));
    kv::print::JobSettings settings;
    settings.printer = kv::print::kPdfDevice;
    auto job = kv::print::startJob(settings);
    ASSERT_TRUE(job);
    ASSERT_TRUE(job->startPage() && job->endPage());
    EXPECT_TRUE(job->end());
    EXPECT_TRUE(fs::exists(pdf));
    // The visibility check passes over boxes that were closed but still exist as widgets.
    QMessageBox* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "printOutcome" && w->isVisible())
            shown = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->text().contains(QString::fromStdString(pdf.string()))) << shown->text().toStdString();
    shown->close();
}

// A print given its owner window ends with a message modal over that window (its menus wait);
// without an owner the message stands without blocking anything.
TEST_F(Print, TheClosingMessageIsModalOverTheOwnerWindowGiven)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "printOutcome")
            w->close();
    const fs::path pdf = m_dir / "owned.pdf";
    ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfFile", pdf.string()));
    QWidget window;
    window.setGeometry(100, 100, 500, 400);
    window.show();
    // Any handle value would do, as long as the registration and the job settings use the same
    // one.
    constexpr HWND kOwner = 0x50524E01;
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "owner given" : "no owner");
        // Registered on both passes, so the only difference between them is whether the job names
        // the owner.
        kv::ui::registerWindowHandle(kOwner, &window);
        kv::print::JobSettings settings;
        settings.printer = kv::print::kPdfDevice;
        settings.owner = given ? kOwner : 0;
        auto job = kv::print::startJob(settings);
        ASSERT_TRUE(job);
        ASSERT_TRUE(job->startPage() && job->endPage());
        EXPECT_TRUE(job->end());
        QMessageBox* shown = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "printOutcome" && w->isVisible())
                shown = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->windowModality(), given ? Qt::WindowModal : Qt::NonModal);
        EXPECT_EQ(QApplication::activeModalWidget() == shown, given) << "the owner's input waits for the message";
        shown->close();
        // Lets the closing finish before the next pass searches for its own box.
        QApplication::processEvents();
        kv::ui::unregisterWindowHandle(kOwner);
    }
}

// The message that ends a print made while the printing window's dialog runs (the card list's
// print dialog over 名刺出力, with the main window still holding the focus as it does without a
// window manager): it stands over the window that printed and is closed with its OK button while
// the dialog is still up, not blocked behind the dialog until it ends.
TEST_F(Print, TheClosingMessageCanBeClosedWhileThePrintingWindowsDialogRuns)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "printOutcome")
            w->close();
    const fs::path pdf = m_dir / "list.pdf";
    ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfFile", pdf.string()));
    QWidget window;
    window.setWindowTitle(QStringLiteral("名刺出力"));
    window.setGeometry(500, 300, 600, 450);
    window.show();
    QDialog dialog(&window);
    dialog.setWindowTitle(QStringLiteral("印刷"));
    dialog.resize(360, 280);
    // A QPointer turns null when the box is deleted, so the checks after the dialog can accept a
    // deleted box as well as a hidden one.
    QPointer<QMessageBox> box;
    bool dialogRanOn = false;
    // Queued before exec, which blocks; the lambda therefore runs while the dialog is up, and its
    // reject is what lets exec return.
    QTimer::singleShot(0, [&] {
        window.activateWindow(); // the focus left on the main window
        QApplication::processEvents();
        // No owner is named here, so the box's place over the printing window can't come from the
        // job settings.
        kv::print::JobSettings settings;
        settings.printer = kv::print::kPdfDevice;
        auto job = kv::print::startJob(settings);
        ASSERT_TRUE(job);
        ASSERT_TRUE(job->startPage() && job->endPage());
        EXPECT_TRUE(job->end());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "printOutcome" && w->isVisible())
                box = qobject_cast<QMessageBox*>(w);
        if (box) {
            // Pending show and layout events have to run first, or the box's geometry and the
            // button's position would not be final.
            QApplication::processEvents();
            EXPECT_TRUE(window.frameGeometry().contains(box->frameGeometry().center()))
                << "over the window that printed";
            // A person's click on OK, through the window system (where a blocked window's
            // clicks are dropped).
            QAbstractButton* ok = box->buttons().value(0);
            ASSERT_NE(ok, nullptr);
            QWindow* handle = box->windowHandle();
            ASSERT_NE(handle, nullptr);
            // The click goes to the box's native window, so the button's centre is converted into
            // the box's coordinates.
            const QPoint at = ok->mapTo(box, ok->rect().center());
            QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, at);
            QApplication::processEvents();
            QApplication::processEvents();
        }
        // Read before the reject below, which hides the dialog itself.
        dialogRanOn = dialog.isVisible();
        dialog.reject();
    });
    dialog.exec();
    EXPECT_TRUE(dialogRanOn);
    ASSERT_FALSE(box.isNull() && !dialogRanOn) << "no closing message";
    EXPECT_TRUE(box.isNull() || !box->isVisible()) << "the message could not be closed while the dialog ran";
    if (box)
        box->close();
}

TEST_F(Print, QtPrintDialogCarriesTheAddedButton)
{
    int pressed = 0;
    bool found = false;
    kv::print::PrintDialogRequest request;
    request.maxPage = 3;
    request.extraButton = "ｵﾌﾟｼｮﾝ(&O)...";
    request.onExtraButton = [&] { ++pressed; };
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        // The button is looked up by object name, and its text is compared with the "&" of the
        // keyboard shortcut still in it.
        if (auto* b = dialog->findChild<QPushButton*>("extraButton")) {
            found = b->text() == QString::fromUtf8("ｵﾌﾟｼｮﾝ(&O)...");
            b->click();
        }
        static_cast<QDialog*>(dialog)->reject();
    });
    const auto result = kv::print::showPrintDialog(request);
    EXPECT_FALSE(result.accepted) << "cancelled";
    EXPECT_TRUE(found);
    // Exactly one call: the click runs the callback, and rejecting the dialog must not run it
    // again.
    EXPECT_EQ(pressed, 1);
}

// With the PDF device chosen, Qt's dialog opens on printing to a file at the proposed path.
TEST_F(Print, QtPrintDialogOffersPrintingToAFile)
{
    kv::print::PrintDialogRequest request;
    request.printer = kv::print::kPdfDevice;
    request.documentName = "月報";
    request.maxPage = 2;
    QString offered, device;
    bool fileEnabled = false;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        // "filename" and "printers" are object names inside Qt's own dialog. The values are copied
        // out here while the dialog is still open; a lookup that finds nothing leaves them empty
        // and fails the checks below.
        if (auto* file = dialog->findChild<QLineEdit*>("filename")) {
            offered = file->text();
            fileEnabled = file->isEnabled();
        }
        // The printer list offers the file and has it chosen (with no printer, its only entry).
        if (auto* printers = dialog->findChild<QComboBox*>("printers"))
            device = printers->currentText();
        static_cast<QDialog*>(dialog)->reject();
    });
    EXPECT_FALSE(kv::print::showPrintDialog(request).accepted);
    EXPECT_FALSE(device.isEmpty()) << "the print dialog offers no device";
    EXPECT_TRUE(fileEnabled);
    EXPECT_EQ(offered.toStdString(), kv::print::defaultPdfFile("月報"));
    EXPECT_EQ(fs::path(offered.toStdString()).filename().string(), "月報.pdf");
}

TEST_F(Print, APrinterSetUpChoosesTheProgramsPrinterWhileTheSystemHasIt)
{
    // Clears the program's own choice first, so the next line reads the printer used when none is
    // chosen; the later checks measure against it.
    kv::print::setProgramPrinter("");
    const std::string system = kv::print::defaultPrinter();
    // The dialog lists the machine's printers with the current one chosen.
    std::vector<std::string> listed;
    std::string preset;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        auto* list = dialog->findChild<QComboBox*>();
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i)
            listed.push_back(list->itemText(i).toStdString());
        // Read before the selection is changed, otherwise it would hold the PDF device and not the
        // dialog's starting choice.
        preset = list->currentText().toStdString();
        list->setCurrentText(QString::fromUtf8(kv::print::kPdfDevice));
        static_cast<QDialog*>(dialog)->accept();
    });
    const kv::print::PrintSetupResult result = kv::print::showPrintSetupDialog({});
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.printer, kv::print::kPdfDevice);
    // Compares order as well as names, so the dialog has to list the printers just as printers()
    // returns them.
    EXPECT_EQ(listed, kv::print::printers());
    EXPECT_EQ(preset, system);

    struct Case {
        const char* chosen;
        std::string printer;
    } cases[] = {{"kelvara pdf", kv::print::kPdfDevice}, {"No Such Printer", system}, {"", system}};
    // A known name is matched ignoring case and reads back in the device's own spelling. The
    // unknown name comes right after it, showing that the earlier choice doesn't linger but gives
    // way to the system's printer. The empty name comes last and leaves no choice behind for later
    // tests.
    for (const Case& c : cases) {
        kv::print::setProgramPrinter(c.chosen);
        EXPECT_EQ(kv::print::defaultPrinter(), c.printer) << c.chosen;
    }
}

} // namespace
