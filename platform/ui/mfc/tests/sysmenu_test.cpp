// The window menu: what opens it, what it shows and how a choice reaches the window.

#include "platform/ui/mfc/dialog.h"
#include "platform/ui/mfc/frame.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace kv::ui::mfc;
using kv::ui::mfc::testing::MfcDriver;

namespace {

constexpr UINT kIdmAbout = 16;
constexpr int kTplAboutBox = 100;
const std::string kAboutText = "ﾊﾞｰｼﾞｮﾝ情報(&A)...";

// A main dialog as the programs build it: a separator and the About item appended to the window
// menu, its id (with the system's low four bits) opening the About box.
class MainWithAbout : public Dialog {
public:
    MainWithAbout()
        : Dialog(DlgTemplate{7102, "名刺の退避 / 復元",
                             {{-1, ItemKind::Static, "製品を選択して下さい．"},
                              {1000, ItemKind::DefPushButton, "ﾃﾞｰﾀの退避"},
                              {IDCANCEL, ItemKind::PushButton, "閉じる"}}})
    {
        onClicked(1000, [this] { ++presses; });
        onMessage(WM_SYSCOMMAND, [this](WPARAM command, LPARAM) -> LRESULT {
            commands.push_back(UINT(command));
            if ((command & 0xFFF0) == kIdmAbout) {
                Dialog box(DlgTemplate{kTplAboutBox, "About", {{IDOK, ItemKind::DefPushButton, "OK"}}}, this);
                aboutResults.push_back(box.DoModal());
            }
            return 0;
        });
    }
    BOOL OnInitDialog() override
    {
        Dialog::OnInitDialog();
        if (Menu* menu = GetSystemMenu(FALSE)) {
            menu->AppendMenu(MF_SEPARATOR);
            menu->AppendMenu(MF_STRING, kIdmAbout, kAboutText);
        }
        return TRUE;
    }
    std::vector<UINT> commands;
    std::vector<int> aboutResults;
    int presses = 0;
};

// Made modeless and shown, so that its items have their places.
void showModeless(Dialog& d)
{
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    d.widget()->resize(400, 200);
    QApplication::processEvents();
}

TEST(MfcSystemMenu, OpensOnAltSpaceAndOnTheBareBackgroundOnly)
{
    enum class Hand { AltSpaceOnFocus, AltSpaceOnWindow, SpaceOnFocus, RightOnBackground, RightOnButton, RightOnLabel, LeftOnBackground };
    struct Case {
        const char* name;
        Hand hand;
        bool reverted;   // the program gave its items back
        bool opens;
    } cases[] = {
        {"Alt+Space to the focused button", Hand::AltSpaceOnFocus, false, true},
        {"Alt+Space to the window", Hand::AltSpaceOnWindow, false, true},
        {"Space alone presses the button", Hand::SpaceOnFocus, false, false},
        {"right click on the background", Hand::RightOnBackground, false, true},
        {"right click on a button", Hand::RightOnButton, false, false},
        {"right click on a label", Hand::RightOnLabel, false, false},
        {"left click on the background", Hand::LeftOnBackground, false, false},
        {"Alt+Space after the menu was reverted", Hand::AltSpaceOnFocus, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MfcDriver driver;
        MainWithAbout d;
        showModeless(d);
        if (c.reverted) {
            EXPECT_EQ(d.GetSystemMenu(TRUE), nullptr);
        }
        QWidget* top = d.widget();
        QWidget* button = d.GetDlgItem(1000);
        button->setFocus();
        QLabel* label = top->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        // The layout's margin: inside the window, outside every item.
        const QPoint background(2, 2);
        ASSERT_EQ(top->childAt(background), nullptr);
        switch (c.hand) {
        case Hand::AltSpaceOnFocus: QTest::keyClick(button, Qt::Key_Space, Qt::AltModifier); break;
        case Hand::AltSpaceOnWindow: QTest::keyClick(top, Qt::Key_Space, Qt::AltModifier); break;
        case Hand::SpaceOnFocus: QTest::keyClick(button, Qt::Key_Space); break;
        case Hand::RightOnBackground: QTest::mouseClick(top, Qt::RightButton, {}, background); break;
        case Hand::RightOnButton: QTest::mouseClick(button, Qt::RightButton, {}, QPoint(3, 3)); break;
        case Hand::RightOnLabel: QTest::mouseClick(label, Qt::RightButton, {}, QPoint(1, 1)); break;
        case Hand::LeftOnBackground: QTest::mouseClick(top, Qt::LeftButton, {}, background); break;
        }
        if (c.opens) {
            ASSERT_EQ(driver.popupsShown.size(), 1u);
            const auto& items = driver.popupsShown[0];
            ASSERT_EQ(items.size(), 2u);
            EXPECT_EQ(items[0].id, 0u);
            EXPECT_TRUE(items[0].text.empty());
            EXPECT_EQ(items[1].id, kIdmAbout);
            EXPECT_EQ(items[1].text, kAboutText);
        } else {
            EXPECT_TRUE(driver.popupsShown.empty());
        }
        // Nothing was chosen (the driver dismisses an unanswered menu).
        EXPECT_TRUE(d.commands.empty());
        // The key that opened the menu is not also the button's Space.
        EXPECT_EQ(d.presses, c.hand == Hand::SpaceOnFocus ? 1 : 0);
    }
}

TEST(MfcSystemMenu, ChoosingAnItemSendsItsIdToTheWindow)
{
    MfcDriver driver;
    MainWithAbout d;
    showModeless(d);
    bool aboutShown = false;
    driver.onDialog(kTplAboutBox, [&](Dialog& box) {
        aboutShown = true;
        EXPECT_TRUE(driver.press(box, IDOK));
    });

    EXPECT_TRUE(driver.chooseSystemMenu(d, kIdmAbout));
    EXPECT_TRUE(aboutShown);
    EXPECT_EQ(d.aboutResults, std::vector<int>{IDOK});
    EXPECT_TRUE(driver.cancelledDialogs.empty());

    // An id the menu does not have, and a dismissed menu: the menu opened, nothing arrives.
    for (const UINT id : {kIdmAbout + 1, 0u}) {
        SCOPED_TRACE(id);
        const size_t shown = driver.popupsShown.size();
        EXPECT_EQ(driver.chooseSystemMenu(d, id), id == 0);
        EXPECT_EQ(driver.popupsShown.size(), shown + 1);
    }
    EXPECT_EQ(d.commands, std::vector<UINT>{kIdmAbout});

    // A window without items: no menu, and the queued answer does not leak to the next menu.
    MfcDriver plainDriver;
    Dialog plain(DlgTemplate{7103, "plain", {{IDOK, ItemKind::DefPushButton, "OK"}}});
    showModeless(plain);
    EXPECT_FALSE(plainDriver.chooseSystemMenu(plain, kIdmAbout));
    EXPECT_TRUE(plainDriver.popupsShown.empty());
    EXPECT_TRUE(plainDriver.chooseSystemMenu(d, 0));
}

// Frames take their window messages through their own WindowProc; the command must still reach
// an override there and the message handlers behind it.
class SubclassedFrame : public FrameWnd {
public:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_SYSCOMMAND)
            seen.push_back(UINT(wParam));
        return FrameWnd::WindowProc(msg, wParam, lParam);
    }
    std::vector<UINT> seen;
};

TEST(MfcSystemMenu, FramesGetTheCommandThroughWindowProc)
{
    MfcDriver driver;
    SubclassedFrame frame;
    ASSERT_TRUE(frame.Create("frame"));
    std::vector<UINT> handled;
    frame.onMessage(WM_SYSCOMMAND, [&](WPARAM w, LPARAM) -> LRESULT {
        handled.push_back(UINT(w));
        return 0;
    });
    frame.GetSystemMenu(FALSE)->AppendMenu(MF_STRING, 0x20, "次(&N)");
    frame.ShowWindow(SW_SHOW);
    QApplication::processEvents();
    EXPECT_TRUE(driver.chooseSystemMenu(frame, 0x20));
    EXPECT_EQ(frame.seen, std::vector<UINT>{0x20});
    EXPECT_EQ(handled, std::vector<UINT>{0x20});
}

TEST(MfcSystemMenu, AppendTakesCommandsAndSeparatorsOnly)
{
    struct Case {
        const char* name;
        UINT flags, id;
        BOOL ok;
    } cases[] = {
        {"command", MF_STRING, 16, TRUE},
        {"separator", MF_SEPARATOR, 0, TRUE},
        {"command without id (would read as a separator)", MF_STRING, 0, FALSE},
        {"sub-menu", 0x0010, 16, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Menu menu;
        EXPECT_EQ(menu.AppendMenu(c.flags, c.id, "x"), c.ok);
        EXPECT_EQ(menu.GetMenuItemCount(), c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(menu.GetMenuItemID(0), c.id);
        }
    }
}

// Without the test driver the menu is a real pop-up: at the window's top-left, answering its
// mnemonic.
TEST(MfcSystemMenu, OnScreenItPopsUpAtTheTopLeftAndTakesTheMnemonic)
{
    MainWithAbout d;
    showModeless(d);
    QPoint shownAt(-1, -1);
    QStringList texts;
    bool answered = false;
    // The About box that the choice opens is closed as soon as it runs.
    std::function<void()> watch = [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); menu && !answered) {
            answered = true;
            shownAt = menu->pos();
            for (QAction* a : menu->actions())
                texts << (a->isSeparator() ? QString("-") : a->text());
            QTest::keyClick(menu, Qt::Key_A);
        } else if (auto* box = QApplication::activeModalWidget(); box && box != d.widget()) {
            box->close();
        }
        if (d.aboutResults.empty())
            QTimer::singleShot(10, watch);
    };
    QTimer::singleShot(0, watch);
    QTest::keyClick(d.GetDlgItem(1000), Qt::Key_Space, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.aboutResults.empty(); }, 5000));
    EXPECT_EQ(shownAt, d.widget()->mapToGlobal(QPoint(0, 0)));
    EXPECT_EQ(texts, (QStringList{"-", QString::fromStdString(kAboutText)}));
    EXPECT_EQ(d.commands, std::vector<UINT>{kIdmAbout});
}

} // namespace
