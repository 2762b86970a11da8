// The client's small dialogs, driven offscreen through the forms runtime's modal hook.
#include "ftp/client/dialogs.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/services.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/spinedit.h"
#include "platform/process/process.h"
#include "platform/ui/testing/qtenv.h"

#include <QImage>
#include <QTest>
#include <QTimer>
#include <QMainWindow>
#include <filesystem>

#include <gtest/gtest.h>

namespace fm = kv::ui::forms;
using namespace qvftp;

namespace {

// Installs the hook that plays the user while a dialog is up, and clears it at the end of the
// scope. The destructor sets an empty hook instead of putting an earlier one back, so guards must
// not overlap. That is why tests that run several dialogs give each its own block.
struct HookGuard {
    explicit HookGuard(std::function<void(fm::Form&)> h) { fm::setModalHook(std::move(h)); }
    ~HookGuard() { fm::setModalHook({}); }
};

TEST(ClientDialogs, OptionsOkTakesEveryControlAndCancelNothing)
{
    ClientSettings s;
    // The time-out box starts ticked because the hook expects to find the spin edit enabled, and
    // then disabled once the box is unticked.
    s.timeOut = 1;
    s.timer = 300;
    bool spinWasEnabled = false, spinDisabledAfterUntick = true;
    {
        HookGuard hook([&](fm::Form& f) {
            auto& spin = f.get<fm::SpinEdit>("SpinEditTimer");
            spinWasEnabled = spin.enabled();
            EXPECT_EQ(spin.value(), 300);
            spin.setValue(5000); // clamped to the maximum
            EXPECT_EQ(spin.value(), 3600);
            // One step down from the maximum moves by 10: 5000 is clamped to 3600, and the step
            // leaves 3590, the value expected in s.timer below.
            spin.step(-1);
            // Unticking only disables the spin edit. Its number is still taken on OK, so timeOut
            // becomes 0 while timer becomes 3590.
            f.get<fm::CheckBox>("CheckBoxTimeOut").setValue(0);
            spinDisabledAfterUntick = !spin.enabled();
            f.get<fm::TextBox>("EditEmail").setText("me@example.jp");
            f.get<fm::TextBox>("EditAsciiMode").setText("*.txt");
            f.get<fm::CheckBox>("CheckBoxAuto").setValue(1);
            // Tab indexes count from 0, so 2 is the third page. Selecting it has to show that
            // page's panel and hide the general one.
            f.get<fm::TabStrip>("SetOption").setSelectedTab(2);
            EXPECT_TRUE(f.get<fm::Panel3D>("TransSet").visible());
            EXPECT_FALSE(f.get<fm::Panel3D>("GeneralSet").visible());
            f.get<fm::CommandButton>("ButtonSetOK").fireClick();
        });
        EXPECT_EQ(runOptionsDialog(s), 1);
    }
    EXPECT_TRUE(spinWasEnabled);
    EXPECT_TRUE(spinDisabledAfterUntick);
    EXPECT_EQ(s.timeOut, 0);
    EXPECT_EQ(s.timer, 3590);
    EXPECT_EQ(s.email, "me@example.jp");
    EXPECT_EQ(s.asciiSend, "*.txt");
    EXPECT_EQ(s.autoConnect, 1);

    // Taken after the OK run, so the cancel run is compared with the values just stored and not
    // with the defaults.
    const ClientSettings before = s;
    {
        HookGuard hook([](fm::Form& f) {
            f.get<fm::TextBox>("EditEmail").setText("other");
            f.get<fm::CheckBox>("CheckBoxPosition").setValue(0);
            f.get<fm::CommandButton>("ButtonSetCan").fireClick();
        });
        EXPECT_EQ(runOptionsDialog(s), 2);
    }
    EXPECT_EQ(s.email, before.email);
    EXPECT_EQ(s.position, before.position);
}

// Esc and the close box are the options dialog's cancel, as its cancel button: the dialog goes
// and nothing changes (it does not come back for another answer).
TEST(ClientDialogs, OptionsEscAndCloseBoxCancel)
{
    // Each case is one way to dismiss the form without its cancel button. The name goes into
    // SCOPED_TRACE, so a failure tells which case it came from.
    struct Case {
        const char* name;
        std::function<void(fm::Form&)> dismiss;
    } const cases[] = {
        {"Esc in the mail address",
         [](fm::Form& f) { QTest::keyClick(f.get<fm::TextBox>("EditEmail").widget(), Qt::Key_Escape); }},
        {"the close box", [](fm::Form& f) { f.window()->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSettings s;
        s.email = "kept@example.jp";
        int shown = 0;
        // Neither 1 nor 2, the results these dialogs give for OK and cancel, so it can't be
        // mistaken for an answer.
        int result = -1;
        bool stayed = false;
        {
            HookGuard hook([&](fm::Form& f) {
                // The hook runs again if the dialog is shown again. The count has to go up before
                // anything else, so that a second showing is ended at once and reported by the
                // check on shown, instead of looping.
                if (++shown > 1) { // shown again: end it for the test's sake
                    f.get<fm::CommandButton>("ButtonSetCan").fireClick();
                    return;
                }
                f.get<fm::TextBox>("EditEmail").setText("changed");
                c.dismiss(f);
                // Still there a while later: ended by its button for the test's sake.
                QTimer::singleShot(500, f.window(), [&f, &stayed] {
                    // The window is the timer's context object, so Qt drops this call if the
                    // window is destroyed within the 500 ms. If the call does run, the click ends
                    // the modal loop, and the test fails on stayed instead of hanging.
                    stayed = true;
                    f.get<fm::CommandButton>("ButtonSetCan").fireClick();
                });
            });
            result = runOptionsDialog(s);
        }
        EXPECT_FALSE(stayed) << "the dialog stayed";
        EXPECT_EQ(shown, 1) << "the dialog came back";
        EXPECT_EQ(result, 2);
        EXPECT_EQ(s.email, "kept@example.jp");
    }
}

TEST(ClientDialogs, NewFolderAndVersion)
{
    // The name goes in and comes out through the same string: OK overwrites it, and Button2 must
    // leave it as it was.
    std::string name = "old";
    {
        HookGuard hook([](fm::Form& f) {
            EXPECT_EQ(f.caption(), "新しいフォルダ");
            f.get<fm::TextBox>("FolderName").setText("新規");
            f.get<fm::CommandButton>("Button1").fireClick();
        });
        EXPECT_EQ(runNewFolderDialog(name), 1);
    }
    EXPECT_EQ(name, "新規");
    {
        HookGuard hook([](fm::Form& f) {
            f.get<fm::TextBox>("FolderName").setText("ignored");
            f.get<fm::CommandButton>("Button2").fireClick();
        });
        EXPECT_EQ(runNewFolderDialog(name), 2);
    }
    EXPECT_EQ(name, "新規");
    {
        // Enter in the name is OK.
        HookGuard hook([](fm::Form& f) {
            // Real key events are sent to the Qt widget, since setText would not exercise the
            // handling of Enter.
            QWidget* edit = f.get<fm::TextBox>("FolderName").widget();
            QTest::keyClicks(edit, "by key");
            QTest::keyClick(edit, Qt::Key_Return);
            // If Enter closed the form there is nothing left to do. Otherwise Button2 ends it with
            // 2, which fails the check for 1 below without blocking the run.
            if (f.isVisible())
                f.get<fm::CommandButton>("Button2").fireClick();
        });
        // Emptied so that the result holds the typed keys alone, with nothing left of the name
        // from the blocks above.
        name.clear();
        EXPECT_EQ(runNewFolderDialog(name), 1);
        EXPECT_EQ(name, "by key");
    }
    {
        HookGuard hook([](fm::Form& f) {
            EXPECT_EQ(f.get<fm::Label>("Version").caption(), "Version 5.5 L34");
            f.get<fm::CommandButton>("ButtonSetOK").fireClick();
        });
        EXPECT_EQ(runVersionDialog(), 1);
    }
}

} // namespace

#include "platform/ui/msgbox.h"

namespace {

// Answers each message at once with IDOK, so no box waits for a user, and keeps it as
// "caption:text" for the test to compare.
struct RecordingPresenter : kv::ui::MessagePresenter {
    std::vector<std::string> texts;
    int present(const kv::ui::MessageRequest& r) override
    {
        texts.push_back(r.caption + ":" + r.text);
        return IDOK;
    }
};

// The password field shows a mask: a grab of the dialog, read back by tesseract, holds the
// user name typed beside it but not the password.
TEST(ClientDialogs, ConnectionDialogMasksThePassword)
{
    const std::string user = "alicewonder", password = "zebrapass";
    QImage picture;
    bool masked = false;
    {
        HookGuard hook([&](fm::Form& f) {
            f.get<fm::TextBox>("UserNameEdit").setText(user);
            auto& p = f.get<fm::TextBox>("PasswordEdit");
            p.setText(password);
            masked = p.passwordMode();
            // Grabbed after both fields are filled and before the cancel click closes the window.
            // QImage holds the picture by value, so it can be read once the dialog is gone.
            picture = f.window()->grab().toImage();
            f.get<fm::CommandButton>("CancelBtn").fireClick();
        });
        ConnectInput input;
        EXPECT_EQ(runConnectDialog(input, "", {}, 0), 2);
    }
    // Checked before the skip below, so the mask property is tested even where tesseract is not
    // installed.
    EXPECT_TRUE(masked);
    if (kv::process::findProgram("tesseract").empty())
        GTEST_SKIP() << "tesseract is not installed";
    // mkdtemp writes the generated name over the XXXXXX, so this must be a writable array and not
    // a pointer to a literal.
    char dir[] = "/tmp/qvftp-mask-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string png = std::string(dir) + "/connect.png";
    // Scaled up: the reader wants letters taller than the dialog's.
    ASSERT_TRUE(picture.scaled(picture.size() * 3, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(QString::fromStdString(png)));
    kv::process::StartOptions one;
    // Keeps tesseract's OpenMP code to a single thread.
    one.env = {{"OMP_THREAD_LIMIT", "1"}};
    // "stdout" as the output name makes tesseract print the text instead of writing a file. Page
    // mode 11 looks for sparse text in no particular order, which suits labels and fields
    // scattered over a form.
    auto ocr = kv::process::capture({"tesseract", png, "stdout", "-l", "eng", "--psm", "11"}, one);
    // Removed before the assertion, which would leave the function early and keep the directory.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(ocr);
    // Finding the user name proves that the reader could make out the field text. Without that,
    // the missing password below would mean nothing.
    EXPECT_NE(ocr->text.find(user), std::string::npos) << ocr->text;
    // The two halves of the password are looked for separately, so a reading that gets only one of
    // them right still fails the test.
    EXPECT_EQ(ocr->text.find("zebra"), std::string::npos) << ocr->text;
    EXPECT_EQ(ocr->text.find("pass"), std::string::npos) << ocr->text;
}

// The hook runs twice within one runConnectDialog call. The first pass enters a bad port and
// connects, which brings up a message and then the dialog again. The second pass checks that the
// input survived, mends the port and leaves by ButtonChange.
TEST(ClientDialogs, ConnectionDialogChecksAndReopensWithWhatWasTyped)
{
    auto presenter = std::make_shared<RecordingPresenter>();
    // Kept so that the presenter can be put back after the dialog, and later tests don't report
    // into this one.
    auto previous = kv::ui::setMessagePresenter(presenter);
    ConnectInput input;
    std::vector<int> zones;
    int shown = 0;
    HookGuard hook([&](fm::Form& f) {
        ++shown;
        if (shown == 1) {
            // 47 entries are 23 below zero, the no-difference entry and 23 above, which puts index
            // 0 at -23:00 and index 46 at +23:00.
            EXPECT_EQ(f.get<fm::ComboBox>("TimezoneBox").listCount(), 47);
            EXPECT_EQ(f.get<fm::ComboBox>("TimezoneBox").text(), "時差なし");
            EXPECT_EQ(f.get<fm::ComboBox>("TimezoneBox").list(0), "-23:00");
            EXPECT_EQ(f.get<fm::ComboBox>("TimezoneBox").list(46), "+23:00");
            f.get<fm::TextBox>("EditHost").setText("新サイト");
            f.get<fm::TextBox>("RemoteHostEdit").setText("ftp.example");
            f.get<fm::TextBox>("RemoteDirEdit").setText("/www");
            f.get<fm::CheckBox>("CheckBoxAnonymous").setValue(1);
            // Ticking the anonymous box fills in both fields at once. The password is the mail
            // address given as the second argument of runConnectDialog.
            EXPECT_EQ(f.get<fm::TextBox>("UserNameEdit").text(), "anonymous");
            EXPECT_EQ(f.get<fm::TextBox>("PasswordEdit").text(), "me@example.jp");
            // One above 65535, the highest TCP port, so the check on connecting must refuse it.
            f.get<fm::TextBox>("RemotePortEdit").setText("65536");
            f.get<fm::ComboBox>("TimezoneBox").setListIndex(24);
            f.get<fm::CommandButton>("ConBtn").fireClick();
        } else {
            // The second dialog shows what was typed, the failing field focused.
            EXPECT_EQ(f.get<fm::TextBox>("EditHost").text(), "新サイト");
            EXPECT_EQ(f.get<fm::ComboBox>("TimezoneBox").listIndex(), 24);
            // Unticking empties the user name that ticking had filled in.
            f.get<fm::CheckBox>("CheckBoxAnonymous").setValue(0);
            EXPECT_EQ(f.get<fm::TextBox>("UserNameEdit").text(), "");
            f.get<fm::TextBox>("RemotePortEdit").setText("21");
            f.get<fm::CommandButton>("ButtonChange").fireClick();
        }
    });
    // The callback collects zone changes over both showings. Exactly one 24 is expected, so
    // restoring the choice in the second dialog must not report it again. 6 is the result of
    // ButtonChange.
    EXPECT_EQ(runConnectDialog(input, "me@example.jp", {}, 0, [&](int z) { zones.push_back(z); }), 6);
    kv::ui::setMessagePresenter(previous);
    EXPECT_EQ(shown, 2);
    // An assertion, because the next line reads element 0 and must not run on an empty list.
    ASSERT_EQ(presenter->texts.size(), 1u);
    EXPECT_EQ(presenter->texts[0], "情報:接続情報の設定内容に誤りがあります（ポート番号）。設定し直してください。");
    EXPECT_EQ(zones, std::vector<int>{24});
    EXPECT_EQ(input.name, "新サイト");
    EXPECT_EQ(input.port, "21");
    EXPECT_EQ(input.timeIndex, 24);
    EXPECT_FALSE(input.anonymous);
}

// Answers the folder picker and hears the help requests.
struct PickerAndHelp : kv::ui::DialogPresenter, kv::ui::HelpPresenter {
    std::vector<kv::ui::FolderRequest> folders;
    std::vector<kv::ui::HelpRequest> help;
    // The path the folder picker answers with. While it is empty, the picker behaves as if the
    // user had cancelled.
    std::string pick;
    kv::ui::FileDialogResult fileDialog(const kv::ui::FileDialogRequest&) override { return {}; }
    kv::ui::FolderResult folderDialog(const kv::ui::FolderRequest& r) override
    {
        // Recorded before the answer is worked out, so cancelled requests count too.
        folders.push_back(r);
        kv::ui::FolderResult out;
        out.accepted = !pick.empty();
        out.path = pick;
        return out;
    }
    kv::ui::ColorResult colorDialog(const kv::ui::ColorRequest&) override { return {}; }
    kv::ui::FontResult fontDialog(const kv::ui::FontRequest&) override { return {}; }
    void show(const kv::ui::HelpRequest& r) override { help.push_back(r); }
};

// Puts one object in both the picker and the help roles for the length of a test, then restores
// the earlier presenters. Members are initialised in the order they are declared, so p has to stay
// first: the two lines after it pass it on.
struct PresenterGuard {
    std::shared_ptr<PickerAndHelp> p = std::make_shared<PickerAndHelp>();
    std::shared_ptr<kv::ui::DialogPresenter> oldDialogs = kv::ui::setDialogPresenter(p);
    std::shared_ptr<kv::ui::HelpPresenter> oldHelp = kv::ui::setHelpPresenter(p);
    ~PresenterGuard()
    {
        kv::ui::setDialogPresenter(oldDialogs);
        kv::ui::setHelpPresenter(oldHelp);
    }
};

TEST(ClientDialogs, ConnectionDialogPicksTheFolderOpensItsTopicAndTakesTheTlsBox)
{
    PresenterGuard g;
    char dir[] = "/tmp/qvftp-pick-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ConnectInput input;
    input.name = "site";
    input.address = "ftp.example";
    input.folder = "/";
    input.download = dir; // an existing folder: the picker starts there
    {
        HookGuard hook([&](fm::Form& f) {
            // Cancelled picker: the folder stays.
            f.get<fm::CommandButton>("ButtonReference").fireClick();
            EXPECT_EQ(f.get<fm::TextBox>("DownLoadPathEdit").text(), dir);
            // The hook and the presenter share this object, so setting the path between the two
            // clicks turns the next picker from cancelled to accepted.
            g.p->pick = "/srv/downloads";
            f.get<fm::CommandButton>("ButtonReference").fireClick();
            EXPECT_EQ(f.get<fm::TextBox>("DownLoadPathEdit").text(), "/srv/downloads");
            f.get<fm::CommandButton>("HelpBtn").fireClick();
            f.get<fm::CheckBox>("CheckBoxTls").setValue(1);
            f.get<fm::CommandButton>("ButtonChange").fireClick();
        });
        EXPECT_EQ(runConnectDialog(input, "", {}, 0), 6);
    }
    std::filesystem::remove_all(dir);
    // Two requests: the cancelled one and the accepted one.
    ASSERT_EQ(g.p->folders.size(), 2u);
    EXPECT_EQ(g.p->folders[0].title, "ダウンロードするフォルダを選択します。");
    EXPECT_EQ(g.p->folders[0].initialDir, dir);
    ASSERT_EQ(g.p->help.size(), 1u);
    EXPECT_EQ(g.p->help[0].context, 6u);
    // Only the file name is compared, so the directory of the help file doesn't matter here.
    EXPECT_EQ(std::filesystem::path(g.p->help[0].helpFile).filename(), "Qv_Ftp.hlp");
    EXPECT_EQ(input.download, "/srv/downloads");
    EXPECT_TRUE(input.requireTls);
}

TEST(ClientDialogs, OptionsHelpOpensThePagesTopic)
{
    PresenterGuard g;
    ClientSettings s;
    HookGuard hook([&](fm::Form& f) {
        // Asks for help once on each page, all within one showing, so the requests arrive in page
        // order.
        for (int page : {0, 1, 2}) {
            f.get<fm::TabStrip>("SetOption").setSelectedTab(page);
            f.get<fm::CommandButton>("ButtonHelp").fireClick();
        }
        f.get<fm::CommandButton>("ButtonSetCan").fireClick();
    });
    runOptionsDialog(s);
    std::vector<DWORD> topics;
    for (const auto& r : g.p->help)
        topics.push_back(r.context);
    // The topic follows the selected page: 8 for page 0, 8100 for page 1 and 8201 for page 2.
    EXPECT_EQ(topics, (std::vector<DWORD>{8, 8100, 8201}));
}

} // namespace
