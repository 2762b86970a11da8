#include "platform/ui/mfc/dialog.h"
#include "platform/ui/testing/qtenv.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/layoutcheck_p.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QListWidget>
#include <QPainter>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>

using namespace kv::ui::mfc;
using kv::ui::mfc::testing::MfcDriver;

namespace {

// A condition dialog in the shape the filing dialogs use: switches that enable their settings
// buttons, a start button enabled while any switch is on, two hidden items, a modeless page.
DlgTemplate conditionTemplate()
{
    return {4445, "検索と絞込み",
            {{-1, ItemKind::GroupBox, "検索条件"},
             {1008, ItemKind::CheckBox, "ファイル情報で検索する"},
             {1004, ItemKind::PushButton, "設定..."},
             {1009, ItemKind::CheckBox, "キーワードで検索する"},
             {1005, ItemKind::PushButton, "設定..."},
             {1006, ItemKind::CheckBox, "サブフォルダまで検索する"},
             {1007, ItemKind::CheckBox, "画像で検索する", kItemHidden | kItemDisabled},
             {1003, ItemKind::PushButton, "設定...", kItemHidden | kItemDisabled},
             {1001, ItemKind::DefPushButton, "検索開始"},
             {2, ItemKind::PushButton, "閉じる"}}};
}

DlgTemplate pageTemplate()
{
    return {130, "ファイル検索条件の設定",
            {{-1, ItemKind::Static, "ファイル名："},
             {1007, ItemKind::ComboBox, ""},
             {2, ItemKind::DefPushButton, "閉じる"}}};
}

class ConditionDialog : public Dialog {
public:
    ConditionDialog() : Dialog(conditionTemplate())
    {
        onClicked(1008, [this] { switched(1004, 1008); });
        onClicked(1009, [this] { switched(1005, 1009); });
        onClicked(1004, [this] { showPage(); });
        onClicked(1001, [this] { EndDialog(IDOK); });
    }
    BOOL OnInitDialog() override
    {
        Dialog::OnInitDialog();
        if (failInit)
            EndDialog(-1);
        for (int id : {1008, 1007, 1009, 1006})
            CheckDlgButton(id, 0);
        for (int id : {1004, 1003, 1005, 1001})
            EnableItem(id, false);
        GotoDlgCtrl(1001);
        return FALSE;
    }
    void OnCancel() override
    {
        page.reset();
        Dialog::OnCancel();
    }
    void switched(int button, int check)
    {
        EnableItem(button, IsDlgButtonChecked(check));
        EnableItem(1001, IsDlgButtonChecked(1008) || IsDlgButtonChecked(1009) || IsDlgButtonChecked(1007));
    }
    void showPage()
    {
        if (!page) {
            page = std::make_unique<Dialog>(pageTemplate(), this);
            if (!page->Create(this)) {
                page.reset();
                return;
            }
        }
        page->ShowWindow(SW_SHOW);
    }
    bool failInit = false;
    std::unique_ptr<Dialog> page;
};

TEST(MfcDialog, StartsWithTheStateItsInitialisationSets)
{
    MfcDriver driver;
    ConditionDialog dlg;
    bool checked = false;
    driver.onDialog(4445, [&](Dialog& d) {
        checked = true;
        EXPECT_EQ(d.GetWindowText(), "検索と絞込み");
        for (int id : {1008, 1009, 1006})
            EXPECT_EQ(d.IsDlgButtonChecked(id), 0) << id;
        for (int id : {1004, 1005, 1001})
            EXPECT_FALSE(d.IsItemEnabled(id)) << id;
        EXPECT_TRUE(d.IsItemEnabled(1008));
        EXPECT_FALSE(d.IsItemVisible(1007));
        EXPECT_FALSE(d.IsItemVisible(1003));
        EXPECT_EQ(d.GetDlgItemText(1004), "設定...");
        EXPECT_EQ(d.defaultButton(), 1001);
        // Nobody can press what is disabled or hidden.
        EXPECT_FALSE(driver.press(d, 1001));
        EXPECT_FALSE(driver.press(d, 1003));
        EXPECT_FALSE(driver.press(d, 4711));
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(driver.cancelledDialogs.empty());
}

TEST(MfcDialog, EnableRulesFollowTheSwitches)
{
    MfcDriver driver;
    ConditionDialog dlg;
    driver.onDialog(4445, [&](Dialog& d) {
        ASSERT_TRUE(driver.press(d, 1008));
        EXPECT_EQ(d.IsDlgButtonChecked(1008), 1);
        EXPECT_TRUE(d.IsItemEnabled(1004));
        EXPECT_TRUE(d.IsItemEnabled(1001));
        EXPECT_FALSE(d.IsItemEnabled(1005));
        ASSERT_TRUE(driver.press(d, 1009));
        ASSERT_TRUE(driver.press(d, 1008));   // off again: 1009 still keeps start enabled
        EXPECT_FALSE(d.IsItemEnabled(1004));
        EXPECT_TRUE(d.IsItemEnabled(1001));
        ASSERT_TRUE(driver.press(d, 1009));
        EXPECT_FALSE(d.IsItemEnabled(1001));
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// How a modal run ends, one row per way out.
TEST(MfcDialog, EndCodes)
{
    struct Case {
        const char* name;
        std::function<void(MfcDriver&, Dialog&)> act;
        int expected;
    };
    const Case cases[] = {
        {"default button by id", [](MfcDriver& dr, Dialog& d) { dr.press(d, 1008); dr.press(d, 1001); }, IDOK},
        {"Enter presses the default button", [](MfcDriver& dr, Dialog& d) { dr.press(d, 1008); d.GotoDlgCtrl(1006); dr.key(d, Qt::Key_Return); }, IDOK},
        {"Esc cancels", [](MfcDriver& dr, Dialog& d) { dr.key(d, Qt::Key_Escape); }, IDCANCEL},
        {"close button 2 cancels", [](MfcDriver& dr, Dialog& d) { dr.press(d, 2); }, IDCANCEL},
        {"close box cancels", [](MfcDriver&, Dialog& d) { d.widget()->close(); }, IDCANCEL},
        {"EndDialog with a code of its own", [](MfcDriver&, Dialog& d) { d.EndDialog(1234); }, 1234},
    };
    for (const Case& c : cases) {
        MfcDriver driver;
        ConditionDialog dlg;
        driver.onDialog(4445, [&](Dialog& d) { c.act(driver, d); });
        EXPECT_EQ(dlg.DoModal(), c.expected) << c.name;
        EXPECT_TRUE(driver.cancelledDialogs.empty()) << c.name;
    }
}

// A button whose handler waits for something outside (another program) with the events
// dispatched meanwhile: a dialog ended during the wait leaves the screen and the input at once,
// though its run can only return once the wait is over. Then the dialog beneath it (a sheet whose
// page opened it) is the one Esc and the sheet's own buttons put away.
TEST(MfcDialog, DialogEndedDuringAWaitItStartedGoesAtOnce)
{
    MfcDriver driver;
    PropertyPage page(DlgTemplate{1, "一", {{1001, ItemKind::Edit, ""}}}, "一");
    PropertySheet sheet("設定");
    sheet.AddPage(&page);
    Dialog waiting(DlgTemplate{406, "登録先",
                               {{630, ItemKind::PushButton, "ファイル情報(&F)..."},
                                {IDOK, ItemKind::DefPushButton, "OK"},
                                {IDCANCEL, ItemKind::PushButton, "キャンセル"}}});
    struct Seen {
        bool dialogHidden = false, dialogModal = true, sheetHidden = false;
    } seen;
    int dialogEnd = 0;
    waiting.onClicked(630, [&] {
        QEventLoop wait;
        QTimer::singleShot(0, [&] {
            driver.key(waiting, Qt::Key_Escape);
            seen.dialogHidden = !waiting.widget()->isVisible();
            seen.dialogModal = QApplication::activeModalWidget() == waiting.widget();
            // The sheet, the modal window now, put away by its own cancel button.
            sheet.PressButton(PSBTN_CANCEL);
            seen.sheetHidden = QApplication::activeModalWidget() == nullptr;
            wait.quit();
        });
        wait.exec();
    });
    QTimer::singleShot(0, [&] {
        driver.onDialog(406, [&](Dialog& d) { driver.press(d, 630); });
        dialogEnd = waiting.DoModal();
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(dialogEnd, IDCANCEL);
    EXPECT_TRUE(seen.dialogHidden);
    EXPECT_FALSE(seen.dialogModal);
    EXPECT_TRUE(seen.sheetHidden);
    EXPECT_TRUE(driver.cancelledDialogs.empty());
}

// A button the dialog does not handle is a command: its owner, then the application.
TEST(MfcDialog, UnhandledButtonsGoToTheApplication)
{
    MfcDriver driver;
    WinApp app;
    int help = 0;
    app.onCommand(57670, [&] { ++help; });
    Dialog dlg(DlgTemplate{143, "ファイル検索",
                           {{1, ItemKind::DefPushButton, "検索開始"},
                            {2, ItemKind::PushButton, "キャンセル"},
                            {57670, ItemKind::PushButton, "ヘルプ(&H)"}}});
    driver.onDialog(143, [&](Dialog& d) {
        EXPECT_TRUE(driver.press(d, 57670));
        EXPECT_TRUE(d.isRunning());
        driver.press(d, 1);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(help, 1);
}

TEST(MfcDialog, EnterWithTheDefaultButtonDisabledDoesNothing)
{
    MfcDriver driver;
    ConditionDialog dlg;
    driver.onDialog(4445, [&](Dialog& d) {
        d.GotoDlgCtrl(1006);
        driver.key(d, Qt::Key_Return);
        EXPECT_TRUE(d.isRunning());
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST(MfcDialog, InitialisationThatEndsTheDialogNeverShowsIt)
{
    MfcDriver driver;
    ConditionDialog dlg;
    dlg.failInit = true;
    bool shown = false;
    driver.onDialog(4445, [&](Dialog&) { shown = true; });
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_FALSE(shown);
}

TEST(MfcDialog, UnknownTemplateFails)
{
    Dialog missing(99999);
    EXPECT_EQ(missing.DoModal(), -1);
    EXPECT_FALSE(missing.Create());
}

TEST(MfcDialog, RegisteredTemplatesAreFoundByNumber)
{
    registerTemplate(pageTemplate());
    ASSERT_NE(findTemplate(130), nullptr);
    Dialog d(130);
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(d.GetWindowText(), "ファイル検索条件の設定");
    EXPECT_TRUE(d.hasItem(1007));
}

// The page is a modeless window owned by the modal dialog: usable while the dialog runs, hidden
// (not destroyed) by its own close, and gone with the dialog.
TEST(MfcDialog, ModelessPageOwnedByModalDialog)
{
    MfcDriver driver;
    ConditionDialog dlg;
    QPointer<QWidget> pageWindow;
    driver.onDialog(4445, [&](Dialog& d) {
        driver.press(d, 1008);
        ASSERT_TRUE(driver.press(d, 1004));
        auto& owner = static_cast<ConditionDialog&>(d);
        ASSERT_TRUE(owner.page);
        Dialog& page = *owner.page;
        pageWindow = page.widget();
        EXPECT_TRUE(page.IsWindowVisible());
        EXPECT_FALSE(page.isModal());
        EXPECT_EQ(page.widget()->parentWidget(), d.widget());
        EXPECT_TRUE(d.isRunning());

        ASSERT_TRUE(driver.type(page, 1007, "*.TIF"));
        EXPECT_TRUE(driver.press(page, 2));   // the page's own close
        EXPECT_FALSE(page.IsWindowVisible());
        EXPECT_EQ(page.endCode(), IDCANCEL);
        EXPECT_TRUE(d.isRunning());           // the owner goes on

        driver.press(d, 1004);                // shown again with its state
        EXPECT_TRUE(page.IsWindowVisible());
        EXPECT_EQ(page.GetDlgItemText(1007), "*.TIF");
        driver.press(d, 2);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(pageWindow.isNull());
}

// A window that is disabled while a progress window it owns is up: the owned window and its
// Cancel button stay usable, and the owner's own items come back with it.
TEST(MfcDialog, DisablingTheOwnerLeavesOwnedWindowsUsable)
{
    Dialog owner(DlgTemplate(910, "親", {{1000, ItemKind::PushButton, "実行"}}));
    ASSERT_TRUE(owner.Create());
    Dialog progress(DlgTemplate(911, "進行", {{IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ"}}), &owner);
    ASSERT_TRUE(progress.Create(&owner));
    ASSERT_EQ(progress.widget()->parentWidget(), owner.widget());

    owner.EnableWindow(false);
    EXPECT_FALSE(owner.IsWindowEnabled());
    EXPECT_FALSE(owner.GetDlgItem(1000)->isEnabled());
    EXPECT_TRUE(progress.IsWindowEnabled());
    EXPECT_TRUE(progress.GetDlgItem(IDCANCEL)->isEnabled());

    owner.EnableWindow(true);
    EXPECT_TRUE(owner.GetDlgItem(1000)->isEnabled());
    EXPECT_TRUE(progress.IsWindowEnabled());
}

// A modeless dialog whose template is visible is on the screen once created, over its owner; one
// whose template is not stays hidden until it is shown.
TEST(MfcDialog, VisibleTemplateShowsWhenCreatedOverItsOwner)
{
    Dialog owner(DlgTemplate(912, "親", {{1000, ItemKind::PushButton, "実行"}}));
    ASSERT_TRUE(owner.Create());
    owner.widget()->setGeometry(400, 300, 500, 400);
    owner.ShowWindow(SW_SHOW);
    DlgTemplate shown(913, "進行中", {{1003, ItemKind::Progress}, {IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ"}});
    shown.visible = true;
    struct Case {
        DlgTemplate tmpl;
        bool visible;
    } cases[] = {{shown, true}, {DlgTemplate(914, "隠れ", {{IDCANCEL, ItemKind::PushButton, "閉じる"}}), false}};
    for (const Case& k : cases) {
        Dialog progress(k.tmpl, &owner);
        ASSERT_TRUE(progress.Create(&owner));
        EXPECT_EQ(progress.IsWindowVisible(), k.visible) << k.tmpl.caption;
        if (k.visible) {
            EXPECT_TRUE(owner.widget()->frameGeometry().contains(progress.widget()->frameGeometry().center()))
                << "over its owner";
            EXPECT_TRUE(progress.GetDlgItem(IDCANCEL)->isVisible());
        }
    }
}

DlgTemplate itemsTemplate()
{
    return {300, "項目",
            {{15, ItemKind::Edit, ""},
             {2, ItemKind::ListBox, "", kItemSorted},
             {3, ItemKind::ComboBox, ""},
             {4, ItemKind::DropList, ""},
             {10, ItemKind::RadioButton, "過去（日）", kItemGroup},
             {11, ItemKind::RadioButton, "過去（月）"},
             {12, ItemKind::RadioButton, "日付指定"},
             {20, ItemKind::RadioButton, "HTML形式", kItemGroup},
             {21, ItemKind::RadioButton, "マルチTIFF形式"},
             {30, ItemKind::Spin, ""},
             {40, ItemKind::CheckBox, "三状態", kItemTriState},
             {IDOK, ItemKind::DefPushButton, "OK"},
             {IDCANCEL, ItemKind::PushButton, "キャンセル"}}};
}

TEST(MfcDialogItems, ListsAndCombosByIndex)
{
    Dialog d(itemsTemplate());
    ASSERT_TRUE(d.Create());
    for (const char* s : {"pear", "Apple", "banana", "apple"})
        d.AddString(2, s);
    std::vector<std::string> order;
    for (int i = 0; i < d.GetCount(2); ++i)
        order.push_back(d.GetLBText(2, i));
    EXPECT_EQ(order, (std::vector<std::string>{"Apple", "apple", "banana", "pear"}));

    EXPECT_EQ(d.FindStringExact(2, -1, "BANANA"), 2);
    EXPECT_EQ(d.FindStringExact(2, 0, "APPLE"), 1);   // searches after start
    EXPECT_EQ(d.FindStringExact(2, 1, "APPLE"), 0);   // and wraps around
    EXPECT_EQ(d.FindStringExact(2, -1, "kiwi"), LB_ERR);
    EXPECT_EQ(d.SetItemData(2, 3, 77), 0);
    EXPECT_EQ(d.GetItemData(2, 3), 77u);
    EXPECT_EQ(d.SetItemData(2, 9, 1), LB_ERR);
    EXPECT_EQ(d.SetCurSel(2, 9), LB_ERR);
    EXPECT_EQ(d.GetCurSel(2), LB_ERR);
    EXPECT_EQ(d.SetCurSel(2, 1), 1);
    EXPECT_EQ(d.GetCurSel(2), 1);
    EXPECT_EQ(d.DeleteString(2, 0), 3);
    EXPECT_EQ(d.DeleteString(2, 7), LB_ERR);

    // A combo keeps its history in order; emptying the list keeps what the edit field shows.
    d.AddString(3, "new");
    d.InsertString(3, 0, "newest");
    EXPECT_EQ(d.GetLBText(3, 0), "newest");
    d.SetDlgItemText(3, "ABC *.TIF");
    d.ResetContent(3);
    EXPECT_EQ(d.GetCount(3), 0);
    EXPECT_EQ(d.GetDlgItemText(3), "ABC *.TIF");

    // A drop-down list shows its selected entry.
    for (const char* s : {"TIFF(非圧縮)", "BMP", "PCX"})
        d.AddString(4, s);
    d.SetCurSel(4, 1);
    EXPECT_EQ(d.GetDlgItemText(4), "BMP");
}

TEST(MfcDialogItems, NumbersFromText)
{
    Dialog d(itemsTemplate());
    ASSERT_TRUE(d.Create());
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{"12", true, 12}, {" 7 ", true, 7}, {"-3", true, -3}, {"+4", true, 4},
                 {"", false, 0}, {"abc", false, 0}, {"12x", false, 0}, {"99999999999", false, 0}};
    for (const Case& c : cases) {
        d.SetDlgItemText(15, c.text);
        bool ok = !c.ok;
        EXPECT_EQ(d.GetDlgItemInt(15, &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

TEST(MfcDialogItems, RadioGroupsAreExclusiveEachOnTheirOwn)
{
    MfcDriver driver;
    Dialog d(itemsTemplate());
    ASSERT_TRUE(d.Create());
    d.CheckRadioButton(10, 12, 11);
    d.CheckRadioButton(20, 21, 20);
    EXPECT_EQ(d.GetCheckedRadioButton(10, 12), 11);
    EXPECT_EQ(d.GetCheckedRadioButton(20, 21), 20);
    ASSERT_TRUE(driver.press(d, 12));
    EXPECT_EQ(d.GetCheckedRadioButton(10, 12), 12);
    EXPECT_EQ(d.GetCheckedRadioButton(20, 21), 20);
    ASSERT_TRUE(driver.press(d, 12));   // pressing the checked one keeps it checked
    EXPECT_EQ(d.IsDlgButtonChecked(12), 1);
    d.CheckDlgButton(12, 0);           // a program may clear the whole group
    EXPECT_EQ(d.GetCheckedRadioButton(10, 12), 0);
    d.CheckDlgButton(40, BST_INDETERMINATE);
    EXPECT_EQ(d.IsDlgButtonChecked(40), BST_INDETERMINATE);
}

// The keyboard in a radio group: an arrow checks the button it moves to and reports its click,
// also from a button that is not the checked one (the focus a dialog starts with); other groups
// stay as they are.
TEST(MfcDialogItems, ArrowKeysCheckTheRadioButtonTheyMoveTo)
{
    Dialog d(itemsTemplate());
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    QWidget* first = d.GetDlgItem(10);
    QApplication::setActiveWindow(first->window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(first->window()));
    std::vector<int> clicked;
    for (int id : {10, 11, 12, 20, 21})
        d.onClicked(id, [&clicked, id] { clicked.push_back(id); });
    d.CheckRadioButton(10, 12, 12);
    d.CheckRadioButton(20, 21, 21);
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Down);
    EXPECT_EQ(d.GetFocusId(), 11);
    EXPECT_EQ(d.GetCheckedRadioButton(10, 12), 11);
    EXPECT_EQ(clicked, std::vector<int>{11});
    QTest::keyClick(d.GetDlgItem(11), Qt::Key_Up);
    EXPECT_EQ(d.GetCheckedRadioButton(10, 12), 10);
    EXPECT_EQ(clicked, (std::vector<int>{11, 10}));
    EXPECT_EQ(d.GetCheckedRadioButton(20, 21), 21);
}

// Which changes notify: the user's always; a program's only where the system's edits do.
TEST(MfcDialogItems, NotificationsComeFromUsersAndFromEditTextChanges)
{
    MfcDriver driver;
    Dialog d(itemsTemplate());
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    std::vector<std::string> seen;
    d.on(15, EN_CHANGE, [&] { seen.push_back("edit " + d.GetDlgItemText(15)); });
    d.on(2, LBN_SELCHANGE, [&] { seen.push_back("list " + std::to_string(d.GetCurSel(2))); });
    d.on(2, LBN_DBLCLK, [&] { seen.push_back("dblclk"); });
    d.on(3, CBN_SELCHANGE, [&] { seen.push_back("combo " + std::to_string(d.GetCurSel(3))); });
    d.on(30, SPN_DELTA, [&] { seen.push_back("spin " + std::to_string(d.lastDelta())); });
    d.AddString(2, "a");
    d.AddString(2, "b");
    d.AddString(3, "x");
    d.AddString(3, "y");
    d.SetCurSel(2, 0);
    d.SetCurSel(3, 0);
    d.SetDlgItemText(15, "3");
    EXPECT_EQ(seen, (std::vector<std::string>{"edit 3"}));
    seen.clear();
    driver.choose(d, 2, 1);
    driver.doubleClick(d, 2, 0);
    driver.choose(d, 3, 1);
    driver.spin(d, 30, 1);
    driver.spin(d, 30, -1);
    driver.type(d, 15, "42");
    EXPECT_EQ(seen, (std::vector<std::string>{"list 1", "list 0", "dblclk", "combo 1", "spin 1", "spin -1", "edit 42"}));
}

TEST(MfcDialogItems, LimitsAndSelections)
{
    MfcDriver driver;
    Dialog d(itemsTemplate());
    ASSERT_TRUE(d.Create());
    d.LimitText(15, 3);
    driver.type(d, 15, "12345");
    EXPECT_EQ(d.GetDlgItemText(15), "123");
    // The limit holds for typing; a program may set a longer text.
    d.SetDlgItemText(15, "名刺データ");
    EXPECT_EQ(d.GetDlgItemText(15), "名刺データ");
    d.SetDlgItemText(15, "名刺データ");
    d.SetSel(15, 1, 3);
    EXPECT_EQ(d.GetSel(15), std::make_pair(1, 3));   // characters, not bytes
    d.SetSel(15, 0, -1);
    EXPECT_EQ(d.GetSel(15), std::make_pair(0, 5));
    d.SetSel(15, 2, 2);
    EXPECT_EQ(d.GetSel(15), std::make_pair(2, 2));
}

class ExchangeDialog : public Dialog {
public:
    ExchangeDialog() : Dialog(itemsTemplate()) {}
    void DoDataExchange(DataExchange& dx) override
    {
        ddxText(dx, 15, days);
        ddvMinMaxInt(dx, 15, days, 1, 999);
        ddxRadio(dx, 10, kind);
        ddxCBString(dx, 3, pattern);
        ddvMaxChars(dx, 3, pattern, 8);
    }
    int days = 3;
    int kind = 2;
    std::string pattern = "*.TIF";
};

TEST(MfcDialogExchange, MovesValuesBothWaysAndStopsOnTheFirstBadOne)
{
    MfcDriver driver;
    ExchangeDialog dlg;
    driver.onDialog(300, [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(15), "3");
        EXPECT_EQ(d.GetCheckedRadioButton(10, 12), 12);
        EXPECT_EQ(d.GetDlgItemText(3), "*.TIF");

        struct Case {
            const char* days;
            const char* pattern;
            int focus;
        } bad[] = {{"x", "*.TIF", 15}, {"0", "*.TIF", 15}, {"5", "ABCDEFGHIJ", 3}};
        for (const Case& c : bad) {
            const size_t before = driver.messages().shown.size();
            driver.type(d, 15, c.days);
            driver.type(d, 3, c.pattern);
            driver.press(d, IDOK);
            EXPECT_TRUE(d.isRunning()) << c.days;
            EXPECT_EQ(driver.messages().shown.size(), before + 1) << c.days;
            EXPECT_EQ(d.GetFocusId(), c.focus) << c.days;
        }
        driver.type(d, 15, "30");
        driver.type(d, 3, "A*");
        driver.press(d, 10);
        driver.press(d, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.days, 30);
    EXPECT_EQ(dlg.kind, 0);
    EXPECT_EQ(dlg.pattern, "A*");
}

// Owner-drawn items: the dialog paints each with its data, and sets its height.
class PaintedList : public Dialog {
public:
    PaintedList() : Dialog(DlgTemplate{301, "一覧", {{5963, ItemKind::ListBox, "", kItemOwnerDraw}}}) {}
    void OnDrawItem(int id, DrawItem& item) override
    {
        drawn.push_back({id, item.itemId, item.itemData, item.selected});
        item.painter->fillRect(item.rect, item.itemData == 1 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    }
    int OnMeasureItem(int, int) override { return 30; }
    struct Call {
        int id, index;
        uintptr_t data;
        bool selected;
    };
    std::vector<Call> drawn;
};

TEST(MfcDialogItems, OwnerDrawnListItems)
{
    MfcDriver driver;
    PaintedList dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.AddString(5963, "赤");
    dlg.AddString(5963, "青");
    dlg.SetItemData(5963, 0, 1);
    dlg.SetItemData(5963, 1, 2);
    dlg.SetCurSel(5963, 1);
    dlg.widget()->resize(200, 120);
    const QImage img = driver.grabImage(dlg);
    ASSERT_FALSE(img.isNull());
    ASSERT_GE(dlg.drawn.size(), 2u);
    bool selectedBlue = false;
    for (const auto& c : dlg.drawn) {
        EXPECT_EQ(c.id, 5963);
        EXPECT_EQ(c.data, uintptr_t(c.index + 1));
        selectedBlue = selectedBlue || (c.index == 1 && c.selected);
    }
    EXPECT_TRUE(selectedBlue);
    auto* list = qobject_cast<QListWidget*>(dlg.GetDlgItem(5963));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->visualItemRect(list->item(0)).height(), 30);
    const QImage listImg = list->viewport()->grab().toImage();
    EXPECT_EQ(listImg.pixelColor(10, 10), QColor(255, 0, 0));
    EXPECT_EQ(listImg.pixelColor(10, 40), QColor(0, 0, 255));
}

// A report list painted row by row by its dialog, kept sorted, one selection at most.
class ProductList : public Dialog {
public:
    ProductList()
        : Dialog(DlgTemplate{102, "名刺の退避 / 復元",
                             {{1002, ItemKind::List, "", kItemOwnerDraw | kItemSorted | kItemSingleSel},
                              {1000, ItemKind::PushButton, "退避"}}}) {}
    void OnDrawItem(int, DrawItem& item) override
    {
        item.painter->fillRect(item.rect, item.selected ? QColor(0, 0, 128) : QColor(Qt::white));
        rows.push_back({item.itemId, item.text, item.selected});
    }
    struct Row {
        int index;
        std::string text;
        bool selected;
    };
    std::vector<Row> rows;
};

TEST(MfcDialogItems, OwnerDrawnReportRows)
{
    MfcDriver driver;
    ProductList dlg;
    ASSERT_TRUE(dlg.Create());
    ListCtrl* list = dlg.listCtrl(1002);
    ASSERT_NE(list, nullptr);
    list->InsertColumn(0, "製品名", 150);
    list->InsertColumn(1, "V/L", 50);
    list->InsertItem(0, "名刺Pro");
    list->InsertItem(1, "OCR");
    EXPECT_EQ(list->GetItemText(0, 0), "OCR");   // sorted
    EXPECT_EQ(list->GetColumnWidth(0), 150);
    list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    list->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(list->GetSelectedCount(), 1);
    EXPECT_EQ(list->GetNextItem(-1, LVNI_SELECTED), 1);
    dlg.widget()->resize(260, 160);
    driver.grabImage(dlg);
    const QImage img = list->widget()->findChild<QWidget*>("qt_scrollarea_viewport")->grab().toImage();
    bool sawSelected = false;
    for (const auto& r : dlg.rows)
        sawSelected = sawSelected || (r.index == 1 && r.selected && r.text == "名刺Pro");
    EXPECT_TRUE(sawSelected);
    EXPECT_EQ(img.pixelColor(5, 2), QColor(Qt::white));
    bool navy = false;
    for (int y = 0; y < img.height(); ++y)
        navy = navy || img.pixelColor(5, y) == QColor(0, 0, 128);
    EXPECT_TRUE(navy);
}

TEST(MfcControls, TreeItemsByHandle)
{
    TreeCtrl tree;
    const HTREEITEM root = tree.InsertItem("デスクトップ");
    const HTREEITEM b = tree.InsertItem("b", -1, -1, root);
    const HTREEITEM a = tree.InsertItem("a", -1, -1, root, TVI_FIRST);
    const HTREEITEM c = tree.InsertItem("c", -1, -1, root, a);   // after a
    EXPECT_EQ(tree.InsertItem("orphan", -1, -1, 12345), 0u);
    EXPECT_EQ(tree.GetRootItem(), root);
    EXPECT_EQ(tree.GetChildItem(root), a);
    EXPECT_EQ(tree.GetNextSiblingItem(a), c);
    EXPECT_EQ(tree.GetNextSiblingItem(c), b);
    EXPECT_EQ(tree.GetNextSiblingItem(b), 0u);
    EXPECT_EQ(tree.GetParentItem(c), root);
    EXPECT_TRUE(tree.SetItemData(c, 0xDEADBEEF));
    EXPECT_EQ(tree.GetItemData(c), 0xDEADBEEFu);
    std::vector<UINT> codes;
    tree.notify = [&](UINT code) { codes.push_back(code); };
    EXPECT_TRUE(tree.SelectItem(c));
    EXPECT_EQ(tree.GetSelectedItem(), c);
    EXPECT_EQ(codes, std::vector<UINT>{TVN_SELCHANGED});
    EXPECT_TRUE(tree.DeleteItem(root));
    EXPECT_EQ(tree.GetCount(), 0);
    EXPECT_EQ(tree.GetItemText(a), "");   // handles of deleted items lead nowhere
}

TEST(MfcControls, ListItemsColumnsAndSelection)
{
    ListCtrl list;
    list.InsertColumn(0, "名前", 120);
    list.InsertColumn(1, "サイズ", 60);
    for (int i = 0; i < 4; ++i) {
        const int at = list.InsertItem(i, "file" + std::to_string(i));
        list.SetItemText(at, 1, std::to_string(i * 10));
        list.SetItemData(at, uintptr_t(100 + i));
    }
    EXPECT_FALSE(list.SetItemText(0, 2, "no such column"));
    EXPECT_EQ(list.GetItemText(2, 1), "20");
    list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    list.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(list.GetSelectedCount(), 2);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 1);
    EXPECT_EQ(list.GetNextItem(1, LVNI_SELECTED), 3);
    EXPECT_EQ(list.GetNextItem(3, LVNI_SELECTED), -1);
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_EQ(list.GetItemData(0), 101u);

    // A sorted list: the index returned is where the new row went.
    ListCtrl sorted;
    sorted.InsertColumn(0, "名前", 120);
    sorted.SetSorted(true);
    for (const char* name : {"c", "a", "b"}) {
        const int at = sorted.InsertItem(-1, name);
        EXPECT_EQ(sorted.GetItemText(at, 0), name);
    }
    EXPECT_EQ(sorted.GetItemText(0, 0), "a");

    // A report list whose one column has no title shows no column header (no empty strip over
    // the list); a titled column brings the header.
    ListCtrl untitled;
    untitled.InsertColumn(0, "", 300);
    auto* view = qobject_cast<QTreeView*>(untitled.widget());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isHeaderHidden());
    EXPECT_FALSE(qobject_cast<QTreeView*>(list.widget())->isHeaderHidden());
    untitled.InsertColumn(1, "サイズ", 60);
    EXPECT_FALSE(view->isHeaderHidden());

    ImageList images(16, 16);
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    EXPECT_EQ(images.Add(red), 0);
    EXPECT_EQ(images.Add(red), 1);
    EXPECT_EQ(images.pixmap(0).size(), QSize(16, 16));
    EXPECT_TRUE(images.Remove(0));
    EXPECT_EQ(images.GetImageCount(), 1);
    EXPECT_FALSE(images.Replace(5, red));
}

// Real mouse and key input on the list reaches its parent as a list view's notifications do.
TEST(MfcControls, ListReportsMouseAndKeysAsListViewNotifications)
{
    struct Seen {
        ListNotify::Code code;
        int item, column;
        UINT key;
        std::optional<std::string> text;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    LRESULT answer = 0;
    std::function<void()> whileAnswering;
    ListCtrl list;
    list.InsertColumn(0, "名前", 120);
    list.InsertColumn(1, "サイズ", 60);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        list.InsertItem(-1, name);
    list.onNotify = [&](const ListNotify& n) -> LRESULT {
        seen.push_back({n.code, n.item, n.column, n.key, n.text ? std::optional<std::string>(n.text) : std::nullopt});
        if (whileAnswering)
            whileAnswering();
        return answer;
    };
    auto* tree = static_cast<QTreeWidget*>(list.widget());
    tree->resize(300, 200);
    tree->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tree));
    QWidget* rows = tree->viewport();
    auto rowPoint = [&](int row) { return tree->visualItemRect(tree->topLevelItem(row)).center(); };
    auto take = [&] { return std::exchange(seen, {}); };

    // Header, right button on a row and on the empty area, keys on the current row.
    QHeaderView* header = tree->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    QTest::mouseClick(rows, Qt::RightButton, {}, rowPoint(2));
    QTest::mouseClick(rows, Qt::RightButton, {}, QPoint(150, 190));
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 2);   // the right button selects its row first
    QTest::keyClick(tree, Qt::Key_Delete);
    QTest::keyClick(tree, Qt::Key_F2);
    EXPECT_EQ(take(), (std::vector<Seen>{{ListNotify::ColumnClick, -1, 1, 0, {}},
                                         {ListNotify::RightClick, 2, -1, 0, {}},
                                         {ListNotify::RightClick, -1, -1, 0, {}},
                                         {ListNotify::KeyDown, 2, -1, 0x2E, {}},
                                         {ListNotify::KeyDown, 2, -1, 0x71, {}}}));

    // A press on a row that moves past the drag distance starts one drag; a twitch starts none.
    auto moveHeld = [&](QPoint to) {
        QMouseEvent move(QEvent::MouseMove, to, rows->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(rows, &move);
    };
    const QPoint from = rowPoint(0);
    QTest::mousePress(rows, Qt::LeftButton, {}, from);
    moveHeld(from + QPoint(1, 0));
    EXPECT_TRUE(take().empty());
    moveHeld(from + QPoint(QApplication::startDragDistance() + 5, 0));
    moveHeld(from + QPoint(QApplication::startDragDistance() + 9, 3));
    QTest::mouseRelease(rows, Qt::LeftButton, {}, from + QPoint(QApplication::startDragDistance() + 9, 3));
    EXPECT_EQ(take(), (std::vector<Seen>{{ListNotify::BeginDrag, 0, -1, 0, {}}}));

    // In-place editing: Enter keeps the text when the parent accepts it, Escape cancels.
    auto editor = [&] { return rows->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly); };
    struct EditCase {
        int row;
        Qt::Key end;
        LRESULT answer;
        std::optional<std::string> reported;
        std::string after;
    };
    for (const EditCase& c : {EditCase{1, Qt::Key_Return, 1, "new.txt", "new.txt"},
                              EditCase{0, Qt::Key_Escape, 1, std::nullopt, "a.txt"},
                              EditCase{2, Qt::Key_Return, 0, "new.txt", "c.txt"}}) {
        SCOPED_TRACE(c.row);
        answer = 0;
        list.EditLabel(c.row);
        QLineEdit* edit = editor();
        ASSERT_TRUE(edit && edit->isVisible());
        edit->selectAll();
        QTest::keyClicks(edit, "new.txt");
        answer = c.answer;
        QTest::keyClick(edit, c.end);
        EXPECT_EQ(take(), (std::vector<Seen>{{ListNotify::BeginLabelEdit, c.row, -1, 0, {}},
                                             {ListNotify::EndLabelEdit, c.row, -1, 0, c.reported}}));
        EXPECT_EQ(list.GetItemText(c.row, 0), c.after);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(editor(), nullptr);
    }

    // A parent that refuses the edit gets no editor; one that refills the list while answering the
    // end of an edit keeps its new rows as they are.
    answer = 1;
    list.EditLabel(0);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(take().size(), 1u);
    answer = 0;
    list.EditLabel(0);
    whileAnswering = [&] {
        if (seen.back().code != ListNotify::EndLabelEdit)
            return;
        list.DeleteAllItems();
        list.InsertItem(-1, "refilled");
        answer = 1;
    };
    QTest::keyClick(editor(), Qt::Key_Return);
    whileAnswering = nullptr;
    EXPECT_EQ(list.GetItemText(0, 0), "refilled");
    EXPECT_EQ(list.GetItemCount(), 1);

    // Rows cleared under an open editor end the edit without a word.
    answer = 0;
    take();
    list.EditLabel(0);
    list.DeleteAllItems();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(take().size(), 1u);   // the begin only
}

// ---- Property sheets --------------------------------------------------------------------------

class CountingPage : public PropertyPage {
public:
    CountingPage(int id, const std::string& title)
        : PropertyPage(DlgTemplate{id, title, {{1000 + id, ItemKind::Edit, ""}}}, title) {}
    BOOL OnInitDialog() override { ++inits; return PropertyPage::OnInitDialog(); }
    BOOL OnKillActive() override { return refuseLeave ? FALSE : TRUE; }
    BOOL OnApply() override { ++applies; return TRUE; }
    int inits = 0, applies = 0;
    bool refuseLeave = false;
};

TEST(MfcPropertySheet, PagesAreMadeOnFirstShowAndOnlyShownPagesApply)
{
    CountingPage boot(30001, "起動時の設定"), group(106, "束ね"), ungroup(240, "ばらし");
    Dialog host(DlgTemplate{231, "動作環境の設定", {{1098, ItemKind::PushButton, "OK"}}});
    ASSERT_TRUE(host.Create());
    PropertySheet sheet("動作環境の設定", &host, 1);
    sheet.AddPage(&boot);
    sheet.AddPage(&group);
    sheet.AddPage(&ungroup);
    ASSERT_TRUE(sheet.Create(host.widget()));
    const RECT made = sheet.GetWindowRect();
    sheet.MoveWindow(4, 3, made.right - made.left + 4, made.bottom - made.top + 3);
    EXPECT_EQ(sheet.GetWindowRect().left, 4);
    EXPECT_EQ(sheet.GetWindowRect().right - sheet.GetWindowRect().left, made.right - made.left + 4);

    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(boot.inits, 0);
    EXPECT_EQ(group.inits, 1);
    ASSERT_TRUE(sheet.SetActivePage(0));
    ASSERT_TRUE(sheet.SetActivePage(1));
    EXPECT_EQ(group.inits, 1);   // made once

    group.refuseLeave = true;
    EXPECT_FALSE(sheet.SetActivePage(2));
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_FALSE(sheet.PressButton(PSBTN_OK));   // the current page must let go first
    EXPECT_EQ(boot.applies + group.applies, 0);

    group.refuseLeave = false;
    ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
    EXPECT_EQ(boot.applies, 1);
    EXPECT_EQ(group.applies, 1);
    EXPECT_EQ(ungroup.applies, 0);   // never shown
    EXPECT_EQ(ungroup.inits, 0);
}

TEST(MfcPropertySheet, ClickingATabSwitchesPagesUnlessThePageRefuses)
{
    CountingPage a(1, "一"), b(2, "二");
    PropertySheet sheet("設定");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    QWidget holder;
    ASSERT_TRUE(sheet.Create(&holder));
    auto* tabs = sheet.widget()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(1);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(b.inits, 1);
    b.refuseLeave = true;
    tabs->setCurrentIndex(0);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(tabs->currentIndex(), 1);
}

TEST(MfcPropertySheet, ModalSheetEndsWithOkOrCancel)
{
    MfcDriver driver;
    CountingPage a(1, "一");
    PropertySheet sheet("設定");
    sheet.AddPage(&a);
    QTimer::singleShot(0, [&] { sheet.PressButton(PSBTN_OK); });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(a.applies, 1);
    QTimer::singleShot(0, [&] { sheet.PressButton(PSBTN_CANCEL); });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(a.applies, 1);
}

} // namespace

namespace {

// The sheet of a template dialog (OK / Cancel / Help below it) must show its pages' controls
// whole, above the buttons, at the size the dialog opens with, and a larger page shown later
// must get its room too.
TEST(MfcPropertySheet, SheetInsideItsDialogShowsThePagesControls)
{
    MfcDriver driver;
    CountingPage small(1, "一");
    PropertyPage tall(DlgTemplate{2, "二", {{-1, ItemKind::Static, "一行目"}, {2001, ItemKind::Edit, ""},
                                              {-1, ItemKind::Static, "二行目"}, {2002, ItemKind::Edit, ""},
                                              {-1, ItemKind::Static, "三行目"}, {2003, ItemKind::ListBox, ""}}});
    Dialog host(DlgTemplate{231, "動作環境の設定", {{IDOK, ItemKind::PushButton, "OK"},
                                                   {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                                   {ID_HELP, ItemKind::PushButton, "ヘルプ(&H)"}}});
    ASSERT_TRUE(host.Create());
    PropertySheet sheet("動作環境の設定", &host, 0);
    sheet.AddPage(&small);
    sheet.AddPage(&tall);
    ASSERT_TRUE(sheet.Create(host.widget()));
    host.widget()->show();
    QApplication::processEvents();

    auto wholeAndAboveButtons = [&](Dialog& page, int id, const char* what) {
        QWidget* item = page.GetDlgItem(id);
        ASSERT_NE(item, nullptr) << what;
        QWidget* window = host.widget();
        const QRect r(item->mapTo(window, QPoint(0, 0)), item->size());
        EXPECT_TRUE(item->isVisible()) << what;
        EXPECT_GT(r.height(), 5) << what;
        EXPECT_TRUE(window->rect().contains(r)) << what << ": item outside the dialog";
        EXPECT_EQ(item->visibleRegion().boundingRect().size(), item->size()) << what << ": item clipped";
        const QWidget* ok = host.GetDlgItem(IDOK);
        EXPECT_LE(r.bottom(), ok->mapTo(window, QPoint(0, 0)).y()) << what << ": item under the buttons";
    };
    wholeAndAboveButtons(small, 1001, "first page");
    // Opened on its small page, the dialog has the room of the tall one already: it keeps its
    // size whichever page a person turns to (and the tall page is made only when shown).
    EXPECT_FALSE(tall.created());
    const QSize opened = host.widget()->size();
    ASSERT_TRUE(sheet.SetActivePage(1));
    QApplication::processEvents();
    wholeAndAboveButtons(tall, 2003, "page shown later");
    EXPECT_EQ(host.widget()->size(), opened);
}

} // namespace

namespace {

// A static text's mnemonic in a template: with a field after it the label passes the focus on
// (Qt draws the mnemonic); alone it shows its text without the "&". The program reads back the
// template's text either way.
TEST(MfcDialog, StaticTextMnemonicsAreNeverShownAsAmpersands)
{
    MfcDriver driver;
    Dialog dialog(DlgTemplate{300, "接続", {{1001, ItemKind::Static, "ホスト名(&S):"},
                                             {1002, ItemKind::Edit, ""},
                                             {1003, ItemKind::Static, "説明(&D)"},
                                             {IDOK, ItemKind::DefPushButton, "OK"}}});
    ASSERT_TRUE(dialog.Create());
    auto* withField = qobject_cast<QLabel*>(dialog.GetDlgItem(1001));
    auto* alone = qobject_cast<QLabel*>(dialog.GetDlgItem(1003));
    ASSERT_TRUE(withField && alone);
    EXPECT_EQ(withField->buddy(), dialog.GetDlgItem(1002));
    EXPECT_EQ(alone->buddy(), nullptr);
    EXPECT_EQ(alone->text(), QString("説明(D)"));
    EXPECT_EQ(dialog.GetDlgItemText(1003), "説明(&D)");
    dialog.SetDlgItemText(1003, "A&B.tif");   // a program's text stands as it is
    EXPECT_EQ(alone->text(), QString("A&B.tif"));
}

// Shows a template dialog made without an owner; every finding of the layout check fails the test.
QWidget* shownWithoutLayoutFindings(Dialog& dlg)
{
    if (!dlg.Create())
        return nullptr;
    QWidget* window = dlg.widget();
    window->show();
    QApplication::processEvents();
    for (const auto& f : kv::ui::checkLayout(window))
        ADD_FAILURE() << (f.kind + ": " + f.detail).toStdString();
    return window;
}

// Label and field pairs one after another (a host's address, folder, user, port): each pair on a
// row of its own, the fields one under another, not every pair in one long row.
TEST(MfcDialog, LabelledFieldsStandOneUnderAnother)
{
    MfcDriver driver;
    Dialog dlg(DlgTemplate(9302, "登録先",
                           {{-1, ItemKind::Static, "ホストアドレス"},
                            {790, ItemKind::Edit},
                            {-1, ItemKind::Static, "初期フォルダ"},
                            {791, ItemKind::Edit},
                            {-1, ItemKind::Static, "ポート番号"},
                            {792, ItemKind::Edit},
                            {-1, ItemKind::Static, "件"},
                            {793, ItemKind::PushButton, "ファイル情報(&F)..."},
                            {IDOK, ItemKind::DefPushButton, "OK"},
                            {IDCANCEL, ItemKind::PushButton, "キャンセル"}}),
               nullptr);
    QWidget* window = shownWithoutLayoutFindings(dlg);
    ASSERT_TRUE(window);
    auto at = [&](int id) { return dlg.GetDlgItem(id)->mapTo(window, QPoint()); };
    EXPECT_GT(at(791).y(), at(790).y() + dlg.GetDlgItem(790)->height() / 2);
    EXPECT_GT(at(792).y(), at(791).y() + dlg.GetDlgItem(791)->height() / 2);
    EXPECT_EQ(at(790).x(), at(791).x());
    EXPECT_EQ(at(791).x(), at(792).x());
    EXPECT_GE(dlg.GetDlgItem(790)->width(), 100);
    // A unit after the last field stays on its row.
    QLabel* unit = nullptr;
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == "件")
            unit = l;
    ASSERT_TRUE(unit);
    EXPECT_NEAR(unit->mapTo(window, QPoint()).y() + unit->height() / 2, at(792).y() + dlg.GetDlgItem(792)->height() / 2, 3);
}

// A template dialog's up-down arrows beside their field: arrows a person can see, in a row with
// the field and the unit after it.
TEST(MfcDialog, TemplateSpinShowsItsArrowsBesideItsFieldAndUnit)
{
    MfcDriver driver;
    Dialog dlg(DlgTemplate(9301, "線幅",
                           {{-1, ItemKind::Static, "線幅"},
                            {780, ItemKind::Edit, "", kItemNumber},
                            {781, ItemKind::Spin},
                            {-1, ItemKind::Static, "ピクセル"},
                            {782, ItemKind::Edit, ""},
                            {783, ItemKind::Spin},
                            {-1, ItemKind::Static, "日間"},
                            {784, ItemKind::Edit, ""},
                            {-1, ItemKind::Static, "から"},
                            {785, ItemKind::Edit, ""},
                            {IDOK, ItemKind::DefPushButton, "OK"},
                            {IDCANCEL, ItemKind::PushButton, "キャンセル"}}),
               nullptr);
    QWidget* window = shownWithoutLayoutFindings(dlg);
    ASSERT_TRUE(window);
    QWidget* edit = dlg.GetDlgItem(780);
    QWidget* spin = dlg.GetDlgItem(781);
    ASSERT_TRUE(edit && spin);
    const QRect e(edit->mapTo(window, QPoint()), edit->size());
    const QRect s(spin->mapTo(window, QPoint()), spin->size());
    EXPECT_LE(s.height(), e.height() + 2);
    EXPECT_NEAR(s.center().y(), e.center().y(), 2);
    // The unit stands on the spin's row, and the next field starts a row of its own.
    QLabel* unit = nullptr;
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == "日間")
            unit = l;
    ASSERT_TRUE(unit);
    const QRect u(unit->mapTo(window, QPoint()), unit->size());
    const QWidget* second = dlg.GetDlgItem(783);
    EXPECT_NEAR(u.center().y(), QRect(second->mapTo(window, QPoint()), second->size()).center().y(), 3);
    EXPECT_GT(dlg.GetDlgItem(784)->mapTo(window, QPoint()).y(), u.bottom());
    EXPECT_NEAR(dlg.GetDlgItem(784)->mapTo(window, QPoint()).y(), dlg.GetDlgItem(785)->mapTo(window, QPoint()).y(), 2);
}

// A field of a dialog laid out in rows shows the text it starts with whole: a folder, the names
// of the libraries in an about box.
TEST(MfcDialog, FieldsInRowsShowTheTextTheyStartWith)
{
    MfcDriver driver;
    class Settings : public Dialog {
    public:
        Settings()
            : Dialog(DlgTemplate(9302, "動作環境の設定",
                                 {{-1, ItemKind::Static, "デスクトップのフォルダ"},
                                  {1001, ItemKind::Edit},
                                  {1002, ItemKind::Edit, "Qt (The Qt Company), libtiff, libjpeg-turbo, libpng, SQLite, SANE",
                                   kItemDisabled},
                                  {IDOK, ItemKind::DefPushButton, "OK"},
                                  {IDCANCEL, ItemKind::PushButton, "キャンセル"}}))
        {
        }
        BOOL OnInitDialog() override
        {
            SetDlgItemText(1001, "/home/someone/.local/share/kelvara/data/KvraDesk");
            return Dialog::OnInitDialog();
        }
    } dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.widget()->show();
    QApplication::processEvents();
    for (const auto& f : kv::ui::checkLayout(dlg.widget()))
        ADD_FAILURE() << (f.kind + ": " + f.detail).toStdString();
    auto* folder = qobject_cast<QLineEdit*>(dlg.GetDlgItem(1001));
    ASSERT_TRUE(folder);
    EXPECT_GE(folder->width(), QFontMetrics(folder->font()).horizontalAdvance(folder->text()));
}

} // namespace
