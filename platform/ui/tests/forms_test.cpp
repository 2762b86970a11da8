// The forms runtime under QT_QPA_PLATFORM=offscreen, driven like a user through the driver.
#include "platform/ui/forms/controls.h"
#include "platform/ui/testing/qtenv.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/forms/splitter.h"
#include "platform/ui/forms/pagecontrol.h"
#include "platform/ui/forms/trayicon.h"
#include "platform/ui/forms/optionbutton.h"
#include "platform/ui/forms/multilinetextbox.h"
#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <QAction>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QRadioButton>
#include <QTabBar>
#include <QTreeWidget>
#include <QTest>

#include <QScrollBar>
#include <QTableView>
#include <QHeaderView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace kv::ui;
using namespace kv::ui::forms;
using kv::ui::testing::Driver;

namespace {

TEST(PropertyEvents, AssignmentsFireTheirEventsOnlyOnChange)
{
    Form f("frmT");
    std::vector<std::string> log;
    auto& text = f.add<TextBox>("txtA");
    auto& check = f.add<CheckBox>("chkA");
    auto& list = f.add<ListBox>("lstA");
    auto& combo = f.add<ComboBox>("cmbA");
    auto& bar = f.add<ScrollBar>("hsbA");
    for (Control* c : std::vector<Control*>{&text, &check, &list, &combo, &bar}) {
        c->on.change = [&](Control& s) { log.push_back(s.name() + ":Change"); };
        c->on.click = [&](Control& s) { log.push_back(s.name() + ":Click"); };
    }
    list.addItem("a");
    list.addItem("b");
    combo.addItem("x");
    bar.setRange(0, 10);
    text.setText("名刺");
    text.setText("名刺");
    check.setValue(1);
    check.setValue(1);
    list.setListIndex(1);
    list.setListIndex(1);
    combo.setListIndex(0);
    bar.setValue(5);
    bar.setValue(99);   // clamped to 10
    EXPECT_EQ(log, (std::vector<std::string>{"txtA:Change", "chkA:Click", "lstA:Click", "cmbA:Click", "hsbA:Change",
                                             "hsbA:Change"}));
    EXPECT_EQ(bar.value(), 10);
}

TEST(PropertyEvents, ResizeFiresAtOnceEvenWhenHidden)
{
    Form f("frmT");
    auto& pane = f.add<PictureBox>("picPane");
    pane.setVisible(false);
    std::vector<int> widths;
    pane.on.resize = [&](Control& c) { widths.push_back(c.width()); };
    pane.move(0, 0, 120, 50);
    pane.move(10, 10, 120, 50);   // moving alone is no resize
    pane.setWidth(80);
    EXPECT_EQ(widths, (std::vector<int>{120, 80}));
    int formResizes = 0;
    f.on.resize = [&](Form&) { ++formResizes; };
    f.setClientSize(300, 200);
    EXPECT_EQ(formResizes, 1);
    EXPECT_EQ(f.scaleWidth(), 300);
}

TEST(ControlArrays, GapsAndRunTimeElements)
{
    Form f("frmT");
    for (int i : {0, 1, 2, 22, 23})
        f.add<TextBox>("txtField", i).setMaxLength(8);
    EXPECT_EQ(f.indexes("txtField"), (std::vector<int>{0, 1, 2, 22, 23}));
    EXPECT_EQ(f.find("txtField", 21), nullptr);
    EXPECT_EQ(f.find("TXTFIELD", 22)->index(), 22);   // names ignore case
    int changes = 0;
    f.get<TextBox>("txtField", 0).on.change = [&](Control& c) { changes += c.index(); };
    auto* loaded = dynamic_cast<TextBox*>(f.loadElement("txtField", 30));
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->visible());
    EXPECT_EQ(loaded->maxLength(), 8);
    loaded->setText("x");
    EXPECT_EQ(changes, 30);   // the array's handler, with the element's index
    EXPECT_EQ(f.loadElement("txtField", 30), nullptr);   // already loaded
    EXPECT_FALSE(f.unloadElement("txtField", 22));       // a design element stays
    EXPECT_TRUE(f.unloadElement("txtField", 30));
    EXPECT_EQ(f.find("txtField", 30), nullptr);
}

// Lookups follow the form's controls in any spelling of the name: a control asked for before it
// exists is found once added or loaded, an unloaded one is no longer found, and a control put in
// the place of another is the one found.
TEST(ControlArrays, LookupsFollowAddedLoadedAndUnloadedControls)
{
    Form f("frmT");
    f.add<TextBox>("txtField", 0);
    const char* const spellings[] = {"txtField", "TXTFIELD", "TxtField"};
    const auto foundEverywhere = [&](int index) {
        std::vector<Control*> seen;
        for (const char* name : spellings)
            seen.push_back(f.find(name, index));
        return seen;
    };
    EXPECT_EQ(foundEverywhere(1), (std::vector<Control*>(3, nullptr)));
    Control& added = f.add<TextBox>("TXTfield", 1);
    EXPECT_EQ(foundEverywhere(1), (std::vector<Control*>(3, &added)));

    EXPECT_EQ(foundEverywhere(7), (std::vector<Control*>(3, nullptr)));
    Control* loaded = f.loadElement("txtfield", 7);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(foundEverywhere(7), (std::vector<Control*>(3, loaded)));
    EXPECT_EQ(f.indexes("TXTFIELD"), (std::vector<int>{0, 1, 7}));
    EXPECT_TRUE(f.unloadElement("TxtField", 7));
    EXPECT_EQ(foundEverywhere(7), (std::vector<Control*>(3, nullptr)));
    EXPECT_EQ(foundEverywhere(1), (std::vector<Control*>(3, &added)));

    Control& plain = f.add<Label>("lblPlain");
    EXPECT_EQ(f.find("LBLPLAIN"), &plain);
    Control& replacement = f.add<CheckBox>("lblPlain");
    EXPECT_EQ(f.find("LBLPLAIN"), &replacement);
    EXPECT_EQ(f.findAs<CheckBox>("lblplain"), &replacement);
    EXPECT_EQ(f.findAs<Label>("lblPlain"), nullptr);
}

// A lookup is answered by the name's text, not by where it lies: one buffer holding one name and
// then another finds each one's control, at any index.
TEST(ControlArrays, LookupsByANameBufferReusedForAnotherName)
{
    Form f("frmT");
    Control& first = f.add<TextBox>("txtAaaa", 2);
    Control& second = f.add<TextBox>("txtBbbb", 2);
    Control& other = f.add<TextBox>("txtBbbb", 3);
    std::string name = "txtAaaa";
    name.reserve(32);
    const char* const place = name.data();
    EXPECT_EQ(f.find(name, 2), &first);
    name.replace(3, 4, "Bbbb");
    ASSERT_EQ(name.data(), place);
    EXPECT_EQ(f.find(name, 2), &second);
    EXPECT_EQ(f.find(name, 3), &other);
    name.replace(3, 4, "Aaaa");
    EXPECT_EQ(f.find(name, 2), &first);
    EXPECT_EQ(f.find(name, 3), nullptr);
    name.resize(5);  // "txtAa": a shorter name at the same place
    EXPECT_EQ(f.find(name, 2), nullptr);
}

TEST(Lifecycle, LoadActivateUnloadWithCancel)
{
    Form f("frmT");
    std::vector<std::string> log;
    f.on.initialize = [&](Form&) { log.push_back("Initialize"); };
    f.on.load = [&](Form&) { log.push_back("Load"); };
    f.on.resize = [&](Form&) { log.push_back("Resize"); };
    f.on.activate = [&](Form&) { log.push_back("Activate"); };
    int refuse = 1;
    f.on.unload = [&](Form&, int& cancel) {
        log.push_back("Unload");
        cancel = refuse;
    };
    f.show();
    EXPECT_FALSE(f.unload());
    EXPECT_TRUE(f.loaded());
    refuse = 0;
    EXPECT_TRUE(f.unload());
    EXPECT_FALSE(f.loaded());
    EXPECT_EQ(log, (std::vector<std::string>{"Initialize", "Load", "Resize", "Activate", "Unload", "Unload"}));
}

TEST(Keys, PreviewOrderAndSwallowedKeys)
{
    Driver d;
    Form f("frmT");
    f.setKeyPreview(true);
    auto& box = f.add<TextBox>("txtA");
    box.move(0, 0, 100, 20);
    std::vector<std::string> log;
    f.on.keyDown = [&](Form&, int& code, int shift) {
        log.push_back("form " + std::to_string(code) + "/" + std::to_string(shift));
        if (code == 112)
            code = 0;   // F1 is swallowed by the form
    };
    box.on.keyDown = [&](Control&, int& code, int) { log.push_back("box " + std::to_string(code)); };
    box.on.keyPress = [&](Control&, int& ascii) {
        if (ascii == '\t' || ascii == 'x')
            ascii = 0;
    };
    d.key(box, Qt::Key_F1);
    d.key(box, Qt::Key_A, Qt::ShiftModifier);
    box.setText("");
    d.type(box, "bxc");
    // F1 never reached the box; Shift+A went to the form first, then to the box.
    EXPECT_EQ(log.at(0), "form 112/0");
    auto formA = std::find(log.begin(), log.end(), "form 65/1");
    ASSERT_NE(formA, log.end());
    EXPECT_EQ(*(formA + 1), "box 65");
    EXPECT_EQ(std::count(log.begin(), log.end(), "box 112"), 0);
    EXPECT_EQ(box.text(), "bc");
}

// Esc that no handler takes clicks the form's cancel button (shown and enabled); a handler that
// takes Esc keeps it, and a form without a cancel button lets the box have it.
TEST(Keys, EscClicksTheCancelButton)
{
    struct Case {
        const char* name;
        bool cancel, enabled, swallow;
        int clicks;
    } const cases[] = {
        {"cancel button", true, true, false, 1},
        {"no cancel button", false, true, false, 0},
        {"cancel button disabled", true, false, false, 0},
        {"the box takes Esc", true, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        Form f("frmEsc");
        auto& box = f.add<TextBox>("txtA");
        box.move(0, 0, 100, 20);
        auto& button = f.add<CommandButton>("cmdCancel");
        button.move(0, 30, 80, 24);
        button.setCancel(c.cancel);
        button.setEnabled(c.enabled);
        int clicks = 0;
        button.on.click = [&clicks](Control&) { ++clicks; };
        if (c.swallow)
            box.on.keyDown = [](Control&, int& code, int) {
                if (code == 27)
                    code = 0;
            };
        f.show();
        d.key(box, Qt::Key_Escape);
        EXPECT_EQ(clicks, c.clicks);
    }
}

// Keys that come to the window itself while no control has the focus are the form's own, with
// or without KeyPreview; a key a focused control passes up reaches the form once, not twice.
TEST(Keys, WindowWithoutAFocusedControlTakesKeys)
{
    Driver d;
    for (bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "KeyPreview" : "no KeyPreview");
        Form f("frmT");
        f.setKeyPreview(preview);
        auto& button = f.add<CommandButton>("cmdA");
        button.move(0, 0, 100, 20);
        std::vector<std::string> log;
        f.on.keyDown = [&](Form&, int& code, int shift) {
            log.push_back("down " + std::to_string(code) + "/" + std::to_string(shift));
        };
        f.on.keyPress = [&](Form&, int& ascii) { log.push_back("press " + std::to_string(ascii)); };
        f.on.keyUp = [&](Form&, int& code, int) { log.push_back("up " + std::to_string(code)); };
        button.on.keyDown = [&](Control&, int& code, int) { log.push_back("button " + std::to_string(code)); };
        f.show();
        QWidget* window = f.window();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        if (QWidget* focus = QApplication::focusWidget())
            focus->clearFocus();
        ASSERT_EQ(QApplication::focusWidget(), nullptr);

        QTest::keyClick(window->windowHandle(), Qt::Key_F1);
        QTest::keyClick(window->windowHandle(), Qt::Key_X);
        EXPECT_EQ(log, (std::vector<std::string>{"down 112/0", "up 112", "down 88/0", "press 120", "up 88"}));

        // F1 on the focused button: the button's handler, and the form's only with KeyPreview.
        log.clear();
        button.setFocus();
        QTest::keyClick(window->windowHandle(), Qt::Key_F1);
        std::vector<std::string> want{"button 112"};
        if (preview)
            want = {"down 112/0", "button 112", "up 112"};
        EXPECT_EQ(log, want);
    }
}

TEST(Keys, MenuShortcutWinsOverTheBoxesOwn)
{
    Driver d;
    Form f("frmT");
    auto& edit = f.addMenu("mnuEdit", "編集(&E)");
    auto& undo = f.addMenu("mnuUndo", "元に戻す(&U)", &edit);
    undo.setShortcut("Ctrl+Z");
    int undone = 0;
    undo.on.click = [&](Control&) { ++undone; };
    auto& box = f.add<TextBox>("txtA");
    box.move(0, 0, 100, 20);
    f.show();
    d.type(box, "ab");
    d.key(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(box.text(), "ab");   // the box did not undo its own typing
    undo.setEnabled(false);
    d.key(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undone, 1);
}

// A shortcut is judged after its menu's enabling rule has run, as when the menu is opened: an
// item the rule disabled when the menu was last opened works once the rule allows it.
TEST(Keys, MenuShortcutFollowsTheRuleAsItIsNow)
{
    Driver d;
    Form f("frmT");
    auto& edit = f.addMenu("mnuEdit", "編集(&E)");
    auto& paste = f.addMenu("mnuPaste", "貼り付け(&P)", &edit);
    paste.setShortcut("Ctrl+V");
    bool clipboardHasText = false;
    int rules = 0, pasted = 0;
    edit.on.click = [&](Control&) {
        ++rules;
        paste.setEnabled(clipboardHasText);
    };
    paste.on.click = [&](Control&) { ++pasted; };
    auto& box = f.add<TextBox>("txtA");
    box.move(0, 0, 100, 20);
    // The box leaves pasting to the menu.
    box.on.keyDown = [](Control&, int& code, int shift) {
        if (code == 'V' && shift == kCtrlMask)
            code = 0;
    };
    f.show();
    edit.open();   // opened while the clipboard was empty
    EXPECT_FALSE(paste.enabled());
    clipboardHasText = true;
    rules = 0;
    d.key(box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(pasted, 1);
    EXPECT_EQ(rules, 1);
    // And the other way: a rule that now forbids it stops the shortcut.
    clipboardHasText = false;
    d.key(box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(pasted, 1);
    EXPECT_FALSE(paste.enabled());
}

TEST(TextBox, MaxLengthCountsCp932Bytes)
{
    Driver d;
    Form f("frmT");
    auto& box = f.add<TextBox>("txtNum");
    box.move(0, 0, 100, 20);
    box.setMaxLength(4);
    struct Case {
        const char* typed;
        const char* expect;
    } cases[] = {
        {"12345", "1234"},
        {"名刺a", "名刺"},      // 4 bytes; "a" has no room
        {"a名刺", "a名"},       // the second kanji would straddle the limit
        {"ｱｲｳｴｵ", "ｱｲｳｴ"},     // half-width kana are one byte each
    };
    for (const auto& c : cases) {
        box.setText("");
        d.type(box, c.typed);
        EXPECT_EQ(box.text(), c.expect) << c.typed;
    }
    box.setText("123456");   // code is not limited
    EXPECT_EQ(box.text(), "123456");
    box.setSelStart(-1);     // a negative caret is the start
    EXPECT_EQ(box.selStart(), 0);
}

// Keys as a user presses them: "\n" in `keys` is the Enter key, any other text is typed.
void pressKeys(Driver& d, Control& box, const std::string& keys)
{
    std::size_t from = 0;
    for (std::size_t at; (at = keys.find('\n', from)) != std::string::npos; from = at + 1) {
        d.type(box, keys.substr(from, at - from));
        d.key(box, Qt::Key_Return);
    }
    d.type(box, keys.substr(from));
}

TEST(MultiLineTextBox, LimitCountsCp932BytesAndALineBreakAsTwo)
{
    Driver d;
    Form f("frmT");
    auto& box = f.add<MultiLineTextBox>("txtLines");
    box.move(0, 0, 200, 60);
    struct Case {
        int limit;
        const char* keys;
        const char* expect;
    } cases[] = {
        {6, "ab\ncd", "ab\r\ncd"},       // 2 + 2 + 2: exactly full
        {6, "ab\ncde", "ab\r\ncd"},      // "e" has no room
        {5, "名刺\nx", "名刺x"},          // the break (2 bytes) does not fit, the "x" does
        {5, "a\n名x", "a\r\n名"},         // 1 + 2 + 2
        {3, "a名刺", "a名"},              // the second kanji would straddle the limit
        {4, "ｱｲ한ｳｴｵ", "ｱｲｳｴ"},          // no CP932 form: refused; half-width kana one byte each
        {0, "one\ntwo\n", "one\r\ntwo\r\n"},
    };
    for (const auto& c : cases) {
        box.setText("");
        box.setMaxLength(c.limit);
        pressKeys(d, box, c.keys);
        EXPECT_EQ(box.text(), c.expect) << c.keys;
    }
    // Pasted and input-method text is cut at the first character that does not fit.
    box.setMaxLength(8);
    box.setText("ab");
    box.setSelStart(2);
    box.setSelText("\r\n名刺管理");
    EXPECT_EQ(box.text(), "ab\r\n名刺");
    box.setText("ab");
    box.setSelStart(2);
    d.ime(box, {"めいし"}, "名刺管理");
    EXPECT_EQ(box.text(), "ab名刺管");
    // A text set by code may be longer; typing is refused until there is room, deleting works.
    box.setMaxLength(4);
    box.setText("123456");
    box.setSelStart(6);
    d.type(box, "7");
    EXPECT_EQ(box.text(), "123456");
    d.key(box, Qt::Key_Backspace);
    d.key(box, Qt::Key_Backspace);
    d.type(box, "x");
    EXPECT_EQ(box.text(), "1234");
}

TEST(MultiLineTextBox, KeepsStoredBreaksAndCountsCrLfAsTwo)
{
    Driver d;
    Form f("frmT");
    auto& box = f.add<MultiLineTextBox>("txtLines");
    auto& next = f.add<TextBox>("txtNext");
    box.move(0, 0, 200, 60);
    next.move(0, 70, 100, 20);
    next.setTabIndex(1);
    int changes = 0;
    box.on.change = [&](Control&) { ++changes; };
    box.setText("ab\r\ncd");
    box.setText("ab\r\ncd");
    EXPECT_EQ(changes, 1);
    // Positions count CR LF as two characters, as the system's multi-line edit does.
    box.setSelStart(4);
    box.setSelLength(2);
    EXPECT_EQ(box.selText(), "cd");
    box.setSelStart(1);
    box.setSelLength(3);
    EXPECT_EQ(box.selText(), "b\r\n");
    box.setSelStart(3);   // between CR and LF: before the break
    EXPECT_EQ(box.selStart(), 2);
    box.setSelStart(99);
    EXPECT_EQ(box.selStart(), 6);

    // A lone LF or CR set by code stays as given until the user edits the text.
    box.setText("x\ny\rz");
    EXPECT_EQ(box.text(), "x\ny\rz");
    box.setSelStart(4);
    EXPECT_EQ(box.selText(), "");
    box.setSelLength(1);
    EXPECT_EQ(box.selText(), "z");
    box.setSelStart(5);
    d.type(box, "!");
    EXPECT_EQ(box.text(), "x\r\ny\r\nz!");

    // Shift+Enter is a line break too (no Unicode line separator); Tab leaves the box.
    d.key(box, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(box.text(), "x\r\ny\r\nz!\r\n");
    f.show();
    box.setFocus();
    d.key(box, Qt::Key_Tab);
    EXPECT_EQ(box.text(), "x\r\ny\r\nz!\r\n");
    EXPECT_EQ(f.activeControl(), &next);

    // Locked: no typing, no Enter; code may still change the text.
    box.setLocked(true);
    box.setSelStart(0);
    d.type(box, "q");
    d.key(box, Qt::Key_Return);
    box.typeText("r");
    EXPECT_EQ(box.text(), "x\r\ny\r\nz!\r\n");
    box.setSelText("s");
    EXPECT_EQ(box.text(), "sx\r\ny\r\nz!\r\n");
}

TEST(Menus, OpenRuleRunsBeforeClickAndDump)
{
    Driver d;
    Form f("frmMain");
    auto& file = f.addMenu("mnuFile", "ファイル(&F)");
    auto& open = f.addMenu("mnuOpen", "開く(&O)...", &file);
    open.setShortcut("Ctrl+O");
    f.addMenu("mnuSep", "-", &file);
    auto& mode0 = f.addMenu("mnuMode", "一覧(&L)", &file, 0);
    f.addMenu("mnuExit", "終了(&X)", &file);
    std::vector<std::string> log;
    file.on.click = [&](Control&) {
        log.push_back("rule");
        open.setEnabled(false);
        mode0.setChecked(true);
    };
    open.on.click = [&](Control&) { log.push_back("open"); };
    EXPECT_FALSE(d.clickMenu(f, "mnuOpen"));   // the rule disabled it first
    auto* mode1 = f.loadElement("mnuMode", 1);
    ASSERT_NE(mode1, nullptr);
    mode1->setVisible(true);
    mode1->on.click = [&](Control& c) { log.push_back("mode" + std::to_string(c.index())); };
    EXPECT_TRUE(d.clickMenu(f, "mnuMode", 1));
    EXPECT_EQ(log, (std::vector<std::string>{"rule", "rule", "mode1"}));
    EXPECT_EQ(f.dumpMenus(), (std::vector<std::string>{
                                 "mnuFile|ファイル(&F)|1|0|1",
                                 "mnuOpen|開く(&O)...|0|0|1",
                                 "mnuSep|-|1|0|1",
                                 "mnuMode(0)|一覧(&L)|1|1|1",
                                 "mnuMode(1)|一覧(&L)|1|1|1",
                                 "mnuExit|終了(&X)|1|0|1",
                             }));
}

// A menu opened by its access key stays open while its rule greys the bar's items and gives one
// back (the card window's ﾌｧｲﾙ with no database open): the bar sees only where the items end up,
// and a change that stays reaches it once the rule is done.
TEST(Menus, AMenuOpenedByItsAccessKeyOutlivesItsRule)
{
    Driver d;
    Form f("frmMain");
    auto& file = f.addMenu("mnuFile", "ファイル(&F)");
    f.addMenu("mnuExit", "終了(&X)", &file);
    auto& edit = f.addMenu("mnuEdit", "編集(&E)");
    f.addMenu("mnuUndo", "元に戻す(&U)", &edit);
    auto& tool = f.addMenu("mnuTool", "ツール(&T)");
    f.addMenu("mnuOption", "オプション(&O)", &tool);
    int rules = 0;
    file.on.click = [&](Control&) {
        ++rules;
        for (Menu* m : {&file, &edit, &tool})
            m->setEnabled(false);
        file.setEnabled(true);
        tool.setEnabled(true);
    };
    f.setClientSize(300, 200);
    f.show();
    QWidget* window = f.window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window->windowHandle(), Qt::Key_F, Qt::AltModifier);
    QApplication::processEvents();
    EXPECT_EQ(rules, 1);
    EXPECT_TRUE(file.submenu()->isVisible()) << "ﾌｧｲﾙ closed as its rule ran";
    // The item greyed by the rule is greyed on the bar; the others are as they were.
    EXPECT_FALSE(edit.action()->isEnabled());
    EXPECT_TRUE(file.action()->isEnabled());
    EXPECT_TRUE(tool.action()->isEnabled());
    EXPECT_FALSE(edit.enabled());
    file.submenu()->hide();
}

// What the resource texts look like on the screen: a "-" item is a bare separator line (a style
// draws a separator that has a text as a titled section), a label shows no "&".
TEST(Menus, ResourceTextsShowAsWindowsShowsThem)
{
    Driver d;
    Form f("frmMain");
    auto& file = f.addMenu("mnuFile", "ファイル(&F)");
    f.addMenu("mnuOpen", "開く(&O)...", &file);
    auto& sep = f.addMenu("mnuSep", "-", &file);
    sep.setVisible(false);
    sep.setVisible(true);
    auto& label = f.add<Label>("lblHost");
    label.setCaption("ホスト名(&S):");
    auto& both = f.add<Label>("lblBoth");
    both.setCaption("A && B");

    ASSERT_NE(sep.action(), nullptr);
    EXPECT_TRUE(sep.action()->isSeparator());
    EXPECT_EQ(sep.action()->text(), QString());
    EXPECT_EQ(sep.caption(), "-");
    EXPECT_EQ(static_cast<QLabel*>(label.widget())->text(), QString("ホスト名(S):"));
    EXPECT_EQ(static_cast<QLabel*>(both.widget())->text(), QString("A & B"));
    EXPECT_EQ(label.caption(), "ホスト名(&S):");
}

TEST(Menus, PopupRunsRuleThenChosenItem)
{
    Driver d;
    Form f("frmT");
    auto& pop = f.addMenu("mnuPop", "pop");
    pop.setVisible(false);
    auto& a = f.addMenu("mnuA", "A", &pop);
    std::vector<std::string> log;
    pop.on.click = [&](Control&) { log.push_back("rule"); };
    a.on.click = [&](Control&) { log.push_back("A"); };
    d.onPopup([&](Menu&) { return &a; });
    f.popupMenu(pop);
    EXPECT_EQ(log, (std::vector<std::string>{"rule", "A"}));
}

TEST(Toolbar, StylesPressedStateAndLayout)
{
    Driver d;
    Form f("frmT");
    auto& bar = f.add<Toolbar>("tlbTool");
    bar.addButton("Read", 0);
    bar.addButton("", 3);
    bar.addButton("ModeA", 2);
    bar.addButton("ModeB", 2);
    bar.addButton("Hole", 4, "", 120);
    bar.addButton("Lock", 1);
    std::vector<std::string> keys;
    bar.buttonClick = [&](Toolbar&, ToolbarButton& b) { keys.push_back(b.key); };
    EXPECT_TRUE(d.pressButton(f, "tlbTool", "ModeA"));
    EXPECT_TRUE(d.pressButton(f, "tlbTool", "ModeB"));
    EXPECT_EQ(bar.button("ModeA")->value, 0);
    EXPECT_EQ(bar.button("ModeB")->value, 1);
    EXPECT_TRUE(d.pressButton(f, "tlbTool", "Lock"));
    EXPECT_TRUE(d.pressButton(f, "tlbTool", "Lock"));
    EXPECT_EQ(bar.button("Lock")->value, 0);
    EXPECT_FALSE(d.pressButton(f, "tlbTool", "Hole"));
    bar.setButtonEnabled("Read", false);
    EXPECT_FALSE(d.pressButton(f, "tlbTool", "Read"));
    EXPECT_EQ(keys, (std::vector<std::string>{"ModeA", "ModeB", "Lock", "Lock"}));
    EXPECT_EQ(bar.button("Hole")->left, 23 + 8 + 23 + 23);
    EXPECT_EQ(bar.button("Hole")->width, 120);
    EXPECT_EQ(bar.button("Lock")->left, 23 + 8 + 23 + 23 + 120);
}

TEST(Deferral, PostRunsAfterTheCurrentHandler)
{
    Driver d;
    Form f("frmT");
    std::vector<std::string> log;
    auto& b = f.add<CommandButton>("cmdGo");
    b.on.click = [&](Control&) {
        f.post([&] { log.push_back("posted"); });
        log.push_back("handler end");
    };
    b.fireClick();
    EXPECT_EQ(log, (std::vector<std::string>{"handler end"}));
    doEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"handler end", "posted"}));
}

TEST(Modal, SelfClosingProgressFormRunsOnItsTimer)
{
    Driver d;   // time scale 0: the 500 ms timer fires at once
    Form progress("frmProg");
    auto& tim = progress.add<Timer>("timWork");
    tim.setInterval(500);
    int ticks = 0;
    tim.on.timer = [&](Control& t) {
        if (++ticks == 3) {
            t.setEnabled(false);
            progress.unload();
        }
    };
    std::vector<std::string> log;
    auto& caller = progress;   // the work runs inside the modal call
    caller.on.load = [&](Form&) { log.push_back("load"); };
    progress.showModal();
    log.push_back("returned");
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(progress.loaded());
    EXPECT_EQ(log, (std::vector<std::string>{"load", "returned"}));
}

TEST(Modal, ScriptDrivesTheFormAndDoEventsNests)
{
    Driver d;
    Form dlg("frmAsk");
    auto& ok = dlg.add<CommandButton>("cmdOK");
    bool pressed = false;
    ok.on.click = [&](Control&) {
        pressed = true;
        dlg.hide();
    };
    d.onModal("frmAsk", [&](Form& f) { f.get<CommandButton>("cmdOK").fireClick(); });
    dlg.showModal();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(dlg.loaded());   // hidden, not unloaded
}

TEST(Drag, ManualDragDeliversOverAndDropWithSource)
{
    Driver d;
    Form f("frmT");
    f.setClientSize(400, 300);
    auto& src = f.add<PictureBox>("picSrc");
    src.move(0, 0, 100, 100);
    auto& dst = f.add<PictureBox>("picDst");
    dst.move(200, 0, 100, 100);
    auto& ln = f.add<Line>("linOver");
    ln.setPoints(200, 50, 300, 50);   // lies over the target, never takes the mouse
    src.on.mouseDown = [&](Control& c, int button, int, int, int) {
        if (button == kLeftButton)
            c.drag(kDragBegin);
    };
    std::vector<std::string> log;
    dst.on.dragOver = [&](Control&, Control& s, int x, int y, int state) {
        log.push_back("over " + s.name() + " " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(state));
    };
    dst.on.dragDrop = [&](Control&, Control& s, int x, int y) {
        log.push_back("drop " + s.name() + " " + std::to_string(x) + "," + std::to_string(y));
    };
    f.show();
    d.mouse(src, Driver::Mouse::Press, 10, 10);
    d.mouse(dst, Driver::Mouse::Move, 20, 50);
    d.mouse(dst, Driver::Mouse::Move, 30, 50);
    d.mouse(dst, Driver::Mouse::Release, 30, 50);
    EXPECT_EQ(log, (std::vector<std::string>{"over picSrc 20,50 0", "over picSrc 30,50 2", "drop picSrc 30,50"}));
    EXPECT_EQ(f.dragSource(), nullptr);
}

TEST(Mouse, EventsCarryButtonShiftAndScaleUnits)
{
    Driver d;
    Form f("frmT");
    auto& pic = f.add<PictureBox>("picA");
    pic.move(0, 0, 200, 200);
    pic.setScaleMode(ScaleMode::Twips);
    std::vector<std::string> log;
    pic.on.mouseDown = [&](Control&, int b, int s, int x, int y) {
        log.push_back(std::to_string(b) + " " + std::to_string(s) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    d.mouse(pic, Driver::Mouse::Press, 150, 300, kRightButton, kShiftMask | kCtrlMask);
    d.mouse(pic, Driver::Mouse::Release, 150, 300, kRightButton);
    EXPECT_EQ(log, (std::vector<std::string>{"2 3 150,300"}));
}

TEST(Mouse, APictureInsideAPictureKeepsItsOwnPresses)
{
    Driver d;
    Form f("frmT");
    auto& frame = f.place<PictureBox>("picFrame", -1, nullptr, 0, 0, 300, 300);
    auto& inner = f.place<PictureBox>("picInner", -1, &frame, 20, 20, 100, 100);
    std::string log;
    frame.on.mouseDown = [&](Control&, int, int, int, int) { log += "frame "; };
    inner.on.mouseDown = [&](Control&, int, int, int, int) { log += "inner "; };
    for (int button : {kLeftButton, kRightButton}) {
        d.mouse(inner, Driver::Mouse::Press, 10, 10, button);
        d.mouse(inner, Driver::Mouse::Release, 10, 10, button);
    }
    d.mouse(frame, Driver::Mouse::Press, 200, 200);
    d.mouse(frame, Driver::Mouse::Release, 200, 200);
    EXPECT_EQ(log, "inner inner frame ");
}

// A label with word wrap shows a long caption over its lines from the top.
TEST(Form, WrappedLabelsShowTheirCaptionOverTheirLines)
{
    Form f("frmT");
    f.setClientSize(300, 200);
    auto& note = f.place<Label>("lblNote", -1, nullptr, 8, 70, 200, 60);
    note.setCaption("ここで指定したメールアドレスはanonymous FTPサーバのパスワードとなります");
    note.setWordWrap(true);
    f.show();
    QApplication::processEvents();
    auto* label = qobject_cast<QLabel*>(note.widget());
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_LE(label->heightForWidth(200), 60);
    EXPECT_TRUE(label->alignment() & Qt::AlignTop);
}

// Check boxes standing for the choices of a group show an option button's round mark: drawn as
// a radio button of the same text and size is.
TEST(Form, CheckBoxesWithTheOptionLookShowRoundMarks)
{
    Form f("frmT");
    f.setClientSize(300, 120);
    auto& choice = f.place<CheckBox>("optModel", 0, nullptr, 8, 8, 200, 22);
    choice.setCaption("CSV(ｶﾝﾏ区切り)(&C)");
    choice.setOptionLook(true);
    choice.setValue(1);
    auto& square = f.place<CheckBox>("chkPlain", -1, nullptr, 8, 40, 200, 22);
    square.setCaption("CSV(ｶﾝﾏ区切り)(&C)");
    square.setValue(1);
    QRadioButton round(QStringLiteral("CSV(ｶﾝﾏ区切り)(&C)"), choice.widget()->parentWidget());
    round.setGeometry(8, 72, 200, 22);
    round.setChecked(true);
    f.show();
    QApplication::processEvents();
    // The marks, left of the captions.
    const QRect mark(0, 0, 18, 22);
    const QImage shown = choice.widget()->grab().toImage().copy(mark);
    EXPECT_EQ(shown, round.grab().toImage().copy(mark));
    EXPECT_NE(shown, square.widget()->grab().toImage().copy(mark));
}

TEST(TreeView, IndexesRenumberAfterRemovingASubtree)
{
    Form f("frmT");
    auto& tv = f.add<TreeView>("tvTree");
    Node* root = tv.add(nullptr, kTvwLast, "r", "名刺ﾌｫﾙﾀﾞ");
    Node* a = tv.add(root, kTvwChild, "a", "A");
    Node* a1 = tv.add(a, kTvwChild, "a1", "A1");
    tv.add(a1, kTvwChild, "a1x", "A1x");
    Node* b = tv.add(root, kTvwChild, "b", "B");
    Node* first = tv.add(a, kTvwPrevious, "z", "Z");   // before A among root's children
    EXPECT_EQ(tv.add(root, kTvwChild, "a", "dup"), nullptr);
    EXPECT_EQ(b->index(), 5);
    EXPECT_EQ(root->children(), 3);
    EXPECT_EQ(root->child(), first);
    EXPECT_EQ(first->next(), a);
    EXPECT_EQ(a->next(), b);
    EXPECT_EQ(a1->parent(), a);
    tv.setSelectedItem(a1);
    tv.setDropHighlight(a1);
    tv.remove(a);
    EXPECT_EQ(tv.count(), 3);
    EXPECT_EQ(b->index(), 2);
    EXPECT_EQ(first->index(), 3);
    EXPECT_EQ(tv.node(2), b);
    EXPECT_EQ(tv.selectedItem(), nullptr);
    EXPECT_EQ(tv.dropHighlight(), nullptr);
    EXPECT_EQ(root->children(), 2);
    EXPECT_EQ(first->next(), b);
}

TEST(TreeView, LabelEditCancelAndHitTest)
{
    Driver d;
    Form f("frmT");
    auto& tv = f.add<TreeView>("tvTree");
    tv.move(0, 0, 200, 200);
    Node* n = tv.add(nullptr, kTvwLast, "k", "旧名");
    int nodeClicks = 0;
    tv.nodeClick = [&](TreeView&, Node&) { ++nodeClicks; };
    bool allowStart = false;
    tv.beforeLabelEdit = [&](TreeView&, int& cancel) { cancel = !allowStart; };
    tv.afterLabelEdit = [&](TreeView&, int& cancel, std::optional<std::string>& s) { cancel = !s || s->empty(); };
    tv.setSelectedItem(n);
    EXPECT_EQ(nodeClicks, 0);
    EXPECT_FALSE(tv.startLabelEdit());
    allowStart = true;
    struct Case {
        std::optional<std::string> typed;
        const char* expect;
    } cases[] = {{std::string(""), "旧名"}, {std::nullopt, "旧名"}, {std::string("新名"), "新名"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(tv.startLabelEdit());
        tv.finishLabelEdit(c.typed);
        EXPECT_EQ(n->text, c.expect);
    }
    f.show();
    EXPECT_EQ(tv.hitTest(10, 8), n);
    EXPECT_EQ(tv.hitTest(10, 190), nullptr);
    d.mouse(tv, Driver::Mouse::Press, 10, 8);
    d.mouse(tv, Driver::Mouse::Release, 10, 8);
    EXPECT_EQ(nodeClicks, 1);
}

// A sorted tree keeps each level in text order, ignoring case, through adds, renames and label
// edits; moving a node keeps its subtree, its expansion and the selection.
TEST(TreeView, SortedTreeKeepsEveryLevelInTextOrder)
{
    Form f("frmT");
    auto& tv = f.add<TreeView>("tvTree");
    auto texts = [&](Node* parent) {
        std::string out;
        auto* t = static_cast<QTreeWidget*>(tv.widget());
        QTreeWidgetItem* p = parent ? t->findItems(QString::fromStdString(parent->text), Qt::MatchExactly | Qt::MatchRecursive).value(0)
                                    : t->invisibleRootItem();
        for (int i = 0; i < p->childCount(); ++i)
            out += p->child(i)->text(0).toStdString() + " ";
        std::string nodes;
        if (parent)
            for (Node* c = parent->child(); c; c = c->next())
                nodes += c->text + " ";
        else
            for (Node* c : tv.roots())
                nodes += c->text + " ";
        EXPECT_EQ(out, nodes);   // the widget and the nodes agree
        return out;
    };
    Node* host = tv.add(nullptr, kTvwLast, "", "host");
    Node* b = tv.add(host, kTvwChild, "", "beta");
    tv.add(b, kTvwChild, "", "inner");
    tv.add(host, kTvwChild, "", "Alpha");
    tv.add(nullptr, kTvwLast, "", "Zeta");
    tv.add(nullptr, kTvwFirst, "", "able");
    EXPECT_EQ(texts(host), "beta Alpha ");   // unsorted: the order of adding
    tv.setSorted(true);
    EXPECT_EQ(texts(nullptr), "able host Zeta ");
    EXPECT_EQ(texts(host), "Alpha beta ");

    b->setExpanded(true);
    tv.setSelectedItem(b);
    Node* g = tv.add(b, kTvwFirst, "", "gamma");   // first among beta's siblings
    Node* same = tv.add(host, kTvwChild, "", "ALPHA");
    EXPECT_EQ(texts(host), "Alpha ALPHA beta gamma ");   // equal texts keep their order
    b->setText("delta");
    EXPECT_EQ(texts(host), "Alpha ALPHA delta gamma ");
    tv.setSelectedItem(g);
    ASSERT_TRUE(tv.startLabelEdit());
    tv.finishLabelEdit(std::string("aardvark"));
    EXPECT_EQ(texts(host), "aardvark Alpha ALPHA delta ");
    ASSERT_TRUE(tv.startLabelEdit());
    tv.finishLabelEdit(std::nullopt);   // Esc: nothing moves
    EXPECT_EQ(texts(host), "aardvark Alpha ALPHA delta ");
    EXPECT_EQ(b->child()->text, "inner");
    EXPECT_TRUE(static_cast<QTreeWidget*>(tv.widget())->findItems("delta", Qt::MatchExactly | Qt::MatchRecursive).value(0)->isExpanded());
    EXPECT_EQ(tv.selectedItem(), g);
    EXPECT_EQ(static_cast<QTreeWidget*>(tv.widget())->currentItem()->text(0).toStdString(), "aardvark");
    EXPECT_EQ(same->parent(), host);
}

// Report view is the only one with a header and sub-item columns; columns added in another view
// stay hidden until Report.
TEST(ListView, ViewStylesShowColumnsOnlyInReport)
{
    Form f("frmT");
    auto& lv = f.add<ListView>("lvList");
    auto* t = static_cast<QTreeWidget*>(lv.widget());
    lv.addColumn("名前", 120);
    lv.addColumn("サイズ", 60);
    EXPECT_EQ(lv.viewStyle(), kLvwReport);
    struct Case {
        int style;
        bool header;
        int icon;
    } cases[] = {{kLvwIcon, false, 32}, {kLvwSmallIcon, false, 16}, {kLvwList, false, 16}, {kLvwReport, true, 16}};
    for (const auto& c : cases) {
        lv.setViewStyle(c.style);
        EXPECT_EQ(lv.viewStyle(), c.style);
        EXPECT_EQ(t->isHeaderHidden(), !c.header);
        EXPECT_EQ(t->isColumnHidden(1), !c.header);
        EXPECT_FALSE(t->isColumnHidden(0));
        EXPECT_EQ(t->iconSize().width(), c.icon);
    }
    lv.setViewStyle(7);
    EXPECT_EQ(lv.viewStyle(), kLvwReport);
    lv.setViewStyle(kLvwList);
    lv.addColumn("日付", 80);
    EXPECT_TRUE(t->isColumnHidden(2));
    lv.setViewStyle(kLvwReport);
    EXPECT_FALSE(t->isColumnHidden(2));
}

// Items show the pictures of the bound image lists: the small one in the report, small-icon and
// list views, the large one in the icon view; numbers with no picture show none.
TEST(ListView, ItemsShowTheirPictures)
{
    Driver d;
    Form f("frmT");
    auto& lv = f.add<ListView>("lvList");
    lv.move(0, 0, 300, 200);
    lv.addColumn("名前", 120);
    auto picture = [](int size, QColor colour) {
        QImage img(size, size, QImage::Format_ARGB32);
        img.fill(colour);
        return img;
    };
    const QColor large(200, 0, 0), folder(0, 160, 0), card(0, 0, 220);
    ListItem* folderItem = nullptr;
    ListItem* cardItem = nullptr;
    ListItem* plain = nullptr;
    {
        ListFill fill(lv);
        folderItem = lv.add(0, "", "取引先");
        folderItem->smallIcon = 1;
        cardItem = lv.add(0, "", "山田");
        cardItem->icon = 1;
        cardItem->smallIcon = 3;
        plain = lv.add(0, "", "無地");
        plain->smallIcon = 9;
    }
    lv.setImageLists({picture(32, large)}, {picture(16, folder), QImage(), picture(16, card)});
    auto* t = static_cast<QTreeWidget*>(lv.widget());
    // The colour at the middle of the picture each row shows, as the view gets it from the model.
    auto shown = [&](const ListItem* it) {
        const QVariant v = t->model()->index(it->index() - 1, 0).data(Qt::DecorationRole);
        if (!v.canConvert<QIcon>() || v.value<QIcon>().isNull())
            return QColor();
        const int size = t->iconSize().width();
        return QColor(v.value<QIcon>().pixmap(size, size).toImage().pixel(size / 2, size / 2));
    };
    struct Case {
        int style;
        QColor folder, card;
    } const cases[] = {
        {kLvwReport, folder, card}, {kLvwSmallIcon, folder, card}, {kLvwList, folder, card}, {kLvwIcon, QColor(), large}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        lv.setViewStyle(c.style);
        EXPECT_EQ(shown(folderItem), c.folder);
        EXPECT_EQ(shown(cardItem), c.card);
        EXPECT_EQ(shown(plain), QColor());
    }
    // A picture changed on a shown row is drawn at once, on the screen too.
    lv.setViewStyle(kLvwReport);
    lv.setIcons(*plain, 0, 1);
    EXPECT_EQ(shown(plain), folder);
    const QImage screen = d.grabImage(f);
    // Near the colour: the current row draws its picture a little tinted.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 48 && std::abs(a.green() - b.green()) < 48 && std::abs(a.blue() - b.blue()) < 48;
    };
    auto rowHas = [&](const ListItem* it, QColor colour) {
        QRect r = t->visualItemRect(t->topLevelItem(it->index() - 1));
        r.moveTopLeft(t->viewport()->mapTo(f.window(), r.topLeft()));
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x < r.left() + 40; ++x)
                if (screen.rect().contains(x, y) && near(QColor(screen.pixel(x, y)), colour))
                    return true;
        return false;
    };
    EXPECT_TRUE(rowHas(plain, folder));
    EXPECT_TRUE(rowHas(folderItem, folder));
    EXPECT_TRUE(rowHas(cardItem, card));
    EXPECT_FALSE(rowHas(cardItem, folder));
}

// The after-event may rewrite the typed text; the row is editable only while it is edited.
TEST(ListView, LabelEditRefusedRewrittenOrTaken)
{
    Driver d;
    Form f("frmT");
    auto& lv = f.add<ListView>("lvList");
    lv.addColumn("名前", 120);
    ListItem* it = lv.add(0, "k", "旧名");
    auto* row = static_cast<QTreeWidget*>(lv.widget())->topLevelItem(0);
    EXPECT_FALSE(lv.startLabelEdit());   // nothing selected
    bool allowStart = false;
    lv.beforeLabelEdit = [&](ListView&, int& cancel) { cancel = !allowStart; };
    lv.afterLabelEdit = [&](ListView&, int& cancel, std::optional<std::string>& s) {
        if (s && s->size() > 1 && s->back() == ' ')
            s->pop_back();
        cancel = !s || s->empty();
    };
    lv.setSelectedItem(it);
    EXPECT_FALSE(lv.startLabelEdit());
    allowStart = true;
    struct Case {
        std::optional<std::string> typed;
        bool taken;
        const char* expect;
    } cases[] = {{std::string(""), false, "旧名"}, {std::nullopt, false, "旧名"}, {std::string("新名 "), true, "新名"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(lv.startLabelEdit());
        EXPECT_TRUE(row->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(lv.finishLabelEdit(c.typed), c.taken);
        EXPECT_EQ(it->text, c.expect);
        EXPECT_EQ(row->text(0).toStdString(), c.expect);
        EXPECT_FALSE(row->flags() & Qt::ItemIsEditable);
    }
    EXPECT_FALSE(lv.finishLabelEdit(std::string("x")));   // no edit open
}

// The rows of the widget as the view reads them: each row's column texts joined by '|'.
std::string shownRows(ListView& lv)
{
    auto* t = static_cast<QTreeWidget*>(lv.widget());
    std::string out;
    for (int r = 0; r < t->topLevelItemCount(); ++r) {
        for (int c = 0; c < t->columnCount(); ++c)
            out += (c ? "|" : "") + t->model()->index(r, c).data(Qt::DisplayRole).toString().toStdString();
        out += " ";
    }
    return out;
}

// Rows added in a fill enter the widget together when it ends, in their order and with every
// column's text; a change to the list in between brings the rows added so far in first.
TEST(ListView, FillEntersRowsTogetherAndKeepsOrder)
{
    Form f("frmT");
    auto& lv = f.add<ListView>("lvList");
    auto* t = static_cast<QTreeWidget*>(lv.widget());
    lv.addColumn("名前", 120);
    lv.addColumn("会社", 80);
    int insertions = 0;
    QObject::connect(t->model(), &QAbstractItemModel::rowsInserted, t, [&] { ++insertions; });

    lv.beginFill();
    lv.add(0, "", "山田", {"A社"});
    lv.add(0, "", "佐藤");
    lv.add(0, "", "鈴木", {"C社"});
    EXPECT_EQ(lv.count(), 3);
    EXPECT_EQ(t->topLevelItemCount(), 0);
    lv.endFill();
    EXPECT_EQ(insertions, 1);
    EXPECT_EQ(shownRows(lv), "山田|A社 佐藤| 鈴木|C社 ");

    // Within a fill: an insertion at the top, a selection and a text change each see every row
    // added before them; clearing drops the rows not yet in the widget.
    struct Case {
        const char* name;
        std::function<void()> step;
        const char* shown;
    } cases[] = {
        {"insert at the top", [&] { lv.add(1, "", "田中"); }, "田中| 山田|A社 佐藤| 鈴木|C社 一| "},
        {"select", [&] { lv.setSelectedItem(lv.item(4)); }, "山田|A社 佐藤| 鈴木|C社 一| "},
        {"sub-item", [&] { lv.setSubItem(*lv.item(4), 1, "一社"); }, "山田|A社 佐藤| 鈴木|C社 一|一社 "},
        {"clear", [&] { lv.clear(); }, ""},
    };
    for (const Case& k : cases) {
        lv.clear();
        lv.add(0, "", "山田", {"A社"});
        lv.beginFill();
        lv.add(0, "", "佐藤");
        lv.add(0, "", "鈴木", {"C社"});
        lv.add(0, "", "一");
        k.step();
        lv.endFill();
        EXPECT_EQ(shownRows(lv), k.shown) << k.name;
        EXPECT_EQ(t->topLevelItemCount(), lv.count()) << k.name;
        for (int i = 1; i <= lv.count(); ++i)
            EXPECT_EQ(t->topLevelItem(i - 1)->isSelected(), lv.item(i)->selected()) << k.name << " " << i;
    }
    EXPECT_EQ(lv.count(), 0);
    EXPECT_EQ(lv.selectedItem(), nullptr);
}

// Columns added in a fill arrive together with their labels, widths and (outside Report) hidden
// state; a width changed within the fill brings the columns added so far in first.
TEST(ListView, FillEntersColumnsTogether)
{
    Form f("frmT");
    auto& lv = f.add<ListView>("lvList");
    auto* t = static_cast<QTreeWidget*>(lv.widget());
    int insertions = 0;
    QObject::connect(t->model(), &QAbstractItemModel::columnsInserted, t, [&] { ++insertions; });
    lv.setViewStyle(kLvwList);
    {
        ListFill fill(lv);
        lv.addColumn("名前", 120);
        lv.addColumn("会社", 80);
        lv.addColumn("役職", 60);
        // Only the column the captions stand in, which the widget always has.
        EXPECT_EQ(t->columnCount(), 1);
    }
    EXPECT_EQ(insertions, 1);
    ASSERT_EQ(t->columnCount(), 3);
    EXPECT_EQ(t->headerItem()->text(1).toStdString(), "会社");
    EXPECT_FALSE(t->isColumnHidden(0));
    EXPECT_TRUE(t->isColumnHidden(1));
    EXPECT_TRUE(t->isColumnHidden(2));
    lv.setViewStyle(kLvwReport);
    EXPECT_FALSE(t->isColumnHidden(2));
    EXPECT_EQ(t->columnWidth(2), 60);

    lv.beginFill();
    lv.addColumn("x", 50);
    lv.setColumnWidth(2, 90);
    EXPECT_EQ(t->columnCount(), 4);
    EXPECT_EQ(t->columnWidth(1), 90);
    lv.endFill();
    EXPECT_EQ(t->columnWidth(3), 50);
    EXPECT_FALSE(t->isColumnHidden(3));
}

// A text typed into a row through the widget is what the after-event sees; a refused edit shows
// the item's own text again, a taken one the new text.
TEST(ListView, TypedLabelReachesTheAfterEvent)
{
    Form f("frmT");
    auto& lv = f.add<ListView>("lvList");
    auto* t = static_cast<QTreeWidget*>(lv.widget());
    lv.addColumn("名前", 120);
    lv.addColumn("会社", 80);
    ListItem* it = lv.add(0, "", "旧名", {"社"});
    std::string seen;
    bool refuse = true;
    lv.beforeLabelEdit = [](ListView&, int& cancel) { cancel = 0; };
    lv.afterLabelEdit = [&](ListView&, int& cancel, std::optional<std::string>& s) {
        seen = s.value_or("(none)");
        cancel = refuse;
    };
    lv.setSelectedItem(it);
    for (const bool refused : {true, false}) {
        refuse = refused;
        ASSERT_TRUE(lv.startLabelEdit());
        ASSERT_TRUE(t->model()->setData(t->model()->index(0, 0), QStringLiteral("新名"), Qt::EditRole));
        EXPECT_EQ(seen, "新名");
        EXPECT_FALSE(lv.editing());
        const char* expect = refused ? "旧名|社 " : "新名|社 ";
        EXPECT_EQ(shownRows(lv), expect);
        EXPECT_EQ(it->text, refused ? "旧名" : "新名");
    }
    // A text changed in code is told to the view for the whole row.
    int changedColumns = 0;
    QObject::connect(t->model(), &QAbstractItemModel::dataChanged, t,
                     [&](const QModelIndex& a, const QModelIndex& b) { changedColumns += a.row() == 0 ? b.column() - a.column() + 1 : 0; });
    lv.setSubItem(*it, 1, "新社");
    EXPECT_EQ(changedColumns, 2);
    EXPECT_EQ(shownRows(lv), "新名|新社 ");
}

TEST(ListView, ItemsColumnsAndSelectedItem)
{
    Driver driver;
    Form f("frmT");
    auto& lv = f.add<ListView>("lvList");
    lv.move(0, 0, 300, 200);
    lv.addColumn("名前", 120, "1");
    lv.addColumn("会社", 80, "2");
    int clicked = 0;
    lv.columnClick = [&](ListView&, ColumnHeader& h) { clicked = h.index; };
    ListItem* a = lv.add(0, "", "山田");
    ListItem* b = lv.add(0, "", "佐藤");
    ListItem* c = lv.add(1, "", "鈴木");
    lv.setSubItem(*a, 1, "A社");
    EXPECT_EQ(c->index(), 1);
    EXPECT_EQ(a->index(), 2);
    EXPECT_EQ(lv.item(2)->subItem(1), "A社");
    EXPECT_EQ(lv.selectedItem(), nullptr);
    lv.setSelectedItem(b);
    lv.clickItem(a);
    EXPECT_EQ(lv.selectedItem(), a);
    EXPECT_FALSE(b->selected());
    lv.remove(a->index());
    EXPECT_EQ(lv.selectedItem(), nullptr);
    EXPECT_EQ(b->index(), 2);
    driver.clickHeader(lv, 2);
    EXPECT_EQ(clicked, 2);
    driver.clickHeader(lv, 1);
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(lv.column(1)->tag, "1");

    // Filling a selected row column by column shows each text in its own column and keeps the
    // row selected in the widget.
    lv.setSelectedItem(b);
    lv.setSubItem(*b, 2, "二");
    lv.setSubItem(*b, 1, "一");
    auto* row = static_cast<QTreeWidget*>(lv.widget())->topLevelItem(b->index() - 1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(0).toStdString(), "佐藤");
    EXPECT_EQ(row->text(1).toStdString(), "一");
    EXPECT_EQ(row->text(2).toStdString(), "二");
    EXPECT_TRUE(row->isSelected());
    EXPECT_EQ(lv.selectedItem(), b);

    // A row added whole lands at its place with every column's text, and the selection stays.
    ListItem* d = lv.add(1, "", "田中", {"D社", "四"});
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->index(), 1);
    EXPECT_EQ(d->subItem(2), "四");
    auto* added = static_cast<QTreeWidget*>(lv.widget())->topLevelItem(0);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->text(0).toStdString(), "田中");
    EXPECT_EQ(added->text(1).toStdString(), "D社");
    EXPECT_EQ(added->text(2).toStdString(), "四");
    EXPECT_FALSE(added->isSelected());
    EXPECT_EQ(lv.selectedItem(), b);
    EXPECT_TRUE(row->isSelected());
}

// The rows of a list, as a string: "*" before a selected one, ">" before the focused one.
std::string selectionOf(ListView& lv)
{
    std::string out;
    for (int i = 1; i <= lv.count(); ++i)
        out += std::string(i > 1 ? " " : "") + (lv.item(i) == lv.selectedItem() ? ">" : "") +
               (lv.item(i)->selected() ? "*" : "") + lv.item(i)->text;
    return out;
}

// What the view paints selected, read from its selection: it must be what the list says.
std::string paintedRows(QTreeWidget* t)
{
    std::string out;
    for (int r = 0; r < t->topLevelItemCount(); ++r)
        if (t->selectionModel()->isRowSelected(r, {}))
            out += (out.empty() ? "" : " ") + t->topLevelItem(r)->text(0).toStdString();
    return out;
}

// A list that takes several rows keeps one selection: every gesture of the mouse and the keys, and
// every change code makes, is the same in the view (what is painted) and in the items (what a
// command reads), and ItemClick already sees the click's rows. A press that starts a drag takes the
// pressed row first, unless it was selected: then the rows selected go with it.
TEST(ListView, OneSelectionFollowsEveryGesture)
{
    Driver d;
    Form f("frmT");
    auto& lv = f.add<ListView>("lvList");
    lv.move(0, 0, 300, 240);
    lv.addColumn("名前", 120);
    lv.addColumn("会社", 80);
    lv.setMultiSelect(true);
    for (const char* name : {"一", "二", "三", "四", "五", "六"})
        lv.add(0, "", name, {"社"});
    auto* t = static_cast<QTreeWidget*>(lv.widget());
    std::vector<std::string> clicks;
    lv.itemClick = [&](ListView&, ListItem& it) { clicks.push_back(it.text + ": " + selectionOf(lv)); };
    // A press arms a drag and the first move with the button down starts it, as the card list does.
    bool armed = false;
    lv.on.mouseDown = [&](Control&, int button, int, int, int) { armed = button == kLeftButton; };
    lv.on.mouseMove = [&](Control& c, int button, int, int, int) {
        if ((button & kLeftButton) && armed) {
            armed = false;
            c.drag(kDragBegin);
        }
    };
    f.show();
    auto at = [&](int row) {
        const QPoint p = t->viewport()->mapTo(t, t->visualItemRect(t->topLevelItem(row - 1)).center());
        return std::pair{p.x(), p.y()};
    };
    auto click = [&](int row, int shift) {
        auto [x, y] = at(row);
        d.mouse(lv, Driver::Mouse::Press, x, y, kLeftButton, shift);
        d.mouse(lv, Driver::Mouse::Release, x, y, kLeftButton, shift);
    };
    // The drop lands nowhere: the drag ends with the release, which the list never sees.
    auto dragFrom = [&](int row) {
        auto [x, y] = at(row);
        d.mouse(lv, Driver::Mouse::Press, x, y);
        d.mouse(lv, Driver::Mouse::Move, x + 30, y + 40);
        EXPECT_EQ(f.dragSource(), &lv);
        d.mouse(lv, Driver::Mouse::Release, x + 30, y + 40);
        EXPECT_EQ(f.dragSource(), nullptr);
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        const char* rows;
        const char* clicked;   // what the last ItemClick saw, or nullptr when none came
    } const steps[] = {
        {"a click", [&] { click(2, 0); }, "一 >*二 三 四 五 六", "二: 一 >*二 三 四 五 六"},
        {"Ctrl+click adds", [&] { click(4, kCtrlMask); }, "一 *二 三 >*四 五 六", "四: 一 *二 三 >*四 五 六"},
        {"Ctrl+click adds another", [&] { click(6, kCtrlMask); }, "一 *二 三 *四 五 >*六", "六: 一 *二 三 *四 五 >*六"},
        {"Ctrl+click takes one off", [&] { click(4, kCtrlMask); }, "一 *二 三 >四 五 *六", "四: 一 *二 三 >四 五 *六"},
        {"Shift+click takes a range", [&] { click(5, kShiftMask); }, "一 *二 三 *四 >*五 *六", "五: 一 *二 三 *四 >*五 *六"},
        {"Shift+Down", [&] { d.key(lv, Qt::Key_Down, Qt::ShiftModifier); }, "一 *二 三 *四 *五 >*六", nullptr},
        {"Ctrl+A", [&] { d.key(lv, Qt::Key_A, Qt::ControlModifier); }, "*一 *二 *三 *四 *五 >*六", nullptr},
        {"a press on a selected row that starts a drag keeps them all", [&] { dragFrom(3); },
         "*一 *二 >*三 *四 *五 *六", nullptr},
        {"Down selects one row", [&] { d.key(lv, Qt::Key_Down); }, "一 二 三 >*四 五 六", nullptr},
        {"a press on an unselected row that starts a drag takes it", [&] { dragFrom(1); },
         ">*一 二 三 四 五 六", nullptr},
        {"code selects a second row", [&] { lv.setSelected(*lv.item(5), true); }, ">*一 二 三 四 *五 六", nullptr},
        {"code moves the focus only", [&] { lv.setCurrentItem(lv.item(3)); }, "*一 二 >三 四 *五 六", nullptr},
        {"a click by code with Ctrl", [&] { lv.clickItem(lv.item(1), kCtrlMask); }, ">一 二 三 四 *五 六",
         "一: >一 二 三 四 *五 六"},
        {"a click by code with Shift", [&] { lv.clickItem(lv.item(3), kShiftMask); }, "*一 *二 >*三 四 五 六",
         "三: *一 *二 >*三 四 五 六"},
        {"code selects one item", [&] { lv.setSelectedItem(lv.item(6)); }, "一 二 三 四 五 >*六", nullptr},
        {"the focused row removed", [&] { lv.remove(6); }, "一 二 三 四 五", nullptr},
        {"a row added in a selected block stays out of it",
         [&] {
             click(2, 0);
             click(3, kShiftMask);
             lv.add(3, "", "新", {"社"});
         },
         "一 *二 新 >*三 四 五", "三: 一 *二 >*三 四 五"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clicks.clear();
        s.act();
        EXPECT_EQ(selectionOf(lv), s.rows);
        std::string selected;
        for (int i = 1; i <= lv.count(); ++i)
            if (lv.item(i)->selected())
                selected += (selected.empty() ? "" : " ") + lv.item(i)->text;
        EXPECT_EQ(paintedRows(t), selected);
        EXPECT_EQ(clicks.empty() ? std::string() : clicks.back(), s.clicked ? s.clicked : "");
    }
}

// The tree's highlight is its selected node: a click or a key moves both (and fires NodeClick); a
// press, a sweep with the button down and a drag begun from a press move neither, so the node a
// refused drop leaves highlighted is the one the tree names.
TEST(TreeView, HighlightIsTheSelectedNodeThroughEveryGesture)
{
    Driver d;
    Form f("frmT");
    auto& tv = f.add<TreeView>("tvTree");
    tv.move(0, 0, 200, 200);
    Node* root = tv.add(nullptr, kTvwLast, "r", "名刺ﾌｫﾙﾀﾞ");
    for (const char* name : {"A", "B", "C", "D"})
        tv.add(root, kTvwChild, name, name);
    root->setExpanded(true);
    auto* t = static_cast<QTreeWidget*>(tv.widget());
    std::vector<std::string> clicks;
    tv.nodeClick = [&](TreeView&, Node& n) { clicks.push_back(n.text); };
    // A press arms a drag where dragging is on, as the card program's tree does for its folders.
    bool dragging = false, armed = false;
    tv.on.mouseDown = [&](Control&, int, int, int, int) { armed = dragging; };
    tv.on.mouseMove = [&](Control& c, int button, int, int, int) {
        if ((button & kLeftButton) && armed) {
            armed = false;
            c.drag(kDragBegin);
        }
    };
    f.show();
    auto at = [&](const char* key) {
        const QPoint p = t->viewport()->mapTo(t, t->visualItemRect(t->topLevelItem(0)->child(tv.node(key)->index() - 2)).center());
        return std::pair{p.x(), p.y()};
    };
    auto highlighted = [&] {
        std::string out;
        for (QTreeWidgetItem* it : t->selectedItems())
            out += it->text(0).toStdString();
        Node* n = tv.selectedItem();
        return out + "|" + (n ? n->text : "") + "|" + (t->currentItem() ? t->currentItem()->text(0).toStdString() : "");
    };
    auto press = [&](const char* key) {
        auto [x, y] = at(key);
        d.mouse(tv, Driver::Mouse::Press, x, y);
    };
    auto releaseOver = [&](const char* key) {
        auto [x, y] = at(key);
        d.mouse(tv, Driver::Mouse::Move, x, y);
        d.mouse(tv, Driver::Mouse::Release, x, y);
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        const char* shown;   // highlighted | selectedItem | focus mark
        std::vector<std::string> clicked;
    } const steps[] = {
        {"a click", [&] { press("B"); releaseOver("B"); }, "B|B|B", {"B"}},
        {"a press moved onto another node and let go there", [&] { press("D"); releaseOver("A"); }, "B|B|B", {}},
        {"a key", [&] { d.key(tv, Qt::Key_Down); }, "C|C|C", {"C"}},
        {"a drag begun from a press, dropped where nothing takes it",
         [&] {
             dragging = true;
             press("A");
             releaseOver("D");
             dragging = false;
         },
         "C|C|C", {}},
        {"code selects", [&] { tv.setSelectedItem(tv.node("D")); }, "D|D|D", {}},
        {"the highlighted node removed", [&] { tv.remove(tv.node("D")); }, "||", {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clicks.clear();
        s.act();
        EXPECT_EQ(highlighted(), s.shown);
        EXPECT_EQ(clicks, s.clicked);
    }
}

TEST(Grid, FixedCellsCurrentCellAndSelection)
{
    Form f("frmT");
    auto& g = f.add<Grid>("grdA");
    g.setSize(5, 4);
    g.setFixed(1, 1);
    g.setTextMatrix(0, 1, "見出し");
    EXPECT_EQ(g.textMatrix(0, 1), "見出し");
    EXPECT_EQ(g.textMatrix(9, 9), "");
    EXPECT_FALSE(g.setCurrent(0, 2));
    EXPECT_TRUE(g.setCurrent(2, 2));
    g.setSelection(4, 3);
    EXPECT_EQ(g.row(), 2);
    EXPECT_EQ(g.rowSel(), 4);
    EXPECT_EQ(g.colSel(), 3);
    g.setTopRow(0);
    EXPECT_EQ(g.topRow(), 1);
}

// What a person sees of a grid: the fixed row and column stay in place while the cells scroll, and
// a grid opens at its first scrolling row and column.
TEST(Grid, FixedRowAndColumnStayWhileTheCellsScroll)
{
    Form f("frmT");
    auto& g = f.add<Grid>("grdA");
    g.move(0, 0, 300, 150);
    g.setSize(60, 20);
    g.setFixed(1, 1);
    for (int c = 0; c < 20; ++c)
        g.setTextMatrix(0, c, "列" + std::to_string(c));
    for (int r = 0; r < 60; ++r)
        g.setTextMatrix(r, 0, "行" + std::to_string(r));
    for (int c = 0; c < 20; ++c)
        g.setColWidth(c, 60);
    f.load();
    f.show();
    auto* t = qobject_cast<QTableView*>(g.widget());
    ASSERT_NE(t, nullptr);
    auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    };
    auto topLeft = [&] {
        const QModelIndex i = t->indexAt(QPoint(1, 1));
        return std::pair{i.row(), i.column()};
    };
    settle();
    EXPECT_EQ(topLeft(), (std::pair{1, 1})) << "opens at the first scrolling cell, not scrolled away";
    ASSERT_TRUE(t->horizontalHeader()->isVisible());
    ASSERT_TRUE(t->verticalHeader()->isVisible());

    g.setTopRow(30);
    g.setLeftCol(10);
    settle();
    EXPECT_EQ(topLeft(), (std::pair{30, 10}));
    // The fixed row's and column's texts show at the edges, beside the cells now in view.
    QHeaderView* columns = t->horizontalHeader();
    QHeaderView* rows = t->verticalHeader();
    EXPECT_EQ(columns->logicalIndexAt(1), 10);
    EXPECT_EQ(columns->model()->headerData(10, Qt::Horizontal).toString(), QStringLiteral("列10"));
    EXPECT_EQ(rows->logicalIndexAt(1), 30);
    EXPECT_EQ(rows->model()->headerData(30, Qt::Vertical).toString(), QStringLiteral("行30"));
    EXPECT_EQ(columns->mapTo(t, QPoint(0, 0)).y(), t->frameWidth()) << "the fixed row at the top";
    EXPECT_EQ(rows->mapTo(t, QPoint(0, 0)).x(), t->frameWidth()) << "the fixed column at the left";
    f.unload();
}

// Every fixed row and column stays in place while the cells scroll, however many there are; the
// texts of all of them are drawn at the edges (and where they meet, in the corner).
TEST(Grid, EveryFixedRowAndColumnStaysWhileTheCellsScroll)
{
    struct Case {
        int fixedRows, fixedCols;
    } cases[] = {{2, 2}, {1, 2}, {3, 0}, {0, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.fixedRows) + " fixed rows, " + std::to_string(k.fixedCols) + " fixed columns");
        Form f("frmT");
        auto& g = f.add<Grid>("grdA");
        g.move(0, 0, 400, 220);
        g.setSize(60, 20);
        g.setFixed(k.fixedRows, k.fixedCols);
        for (int c = 0; c < 20; ++c) g.setColWidth(c, 50);
        for (int r = 0; r < k.fixedRows; ++r)
            for (int c = 0; c < 20; ++c) g.setTextMatrix(r, c, "MMMM");
        for (int c = 0; c < k.fixedCols; ++c)
            for (int r = 0; r < 60; ++r) g.setTextMatrix(r, c, "MMMM");
        f.load();
        f.show();
        auto* t = qobject_cast<QTableView*>(g.widget());
        ASSERT_NE(t, nullptr);
        auto settle = [] {
            for (int i = 0; i < 3; ++i)
                QApplication::processEvents();
        };
        settle();
        g.setTopRow(30);
        g.setLeftCol(10);
        settle();
        const QModelIndex first = t->indexAt(QPoint(1, 1));
        EXPECT_EQ(first.row(), 30);
        EXPECT_EQ(first.column(), 10);
        QHeaderView* columns = t->horizontalHeader();
        QHeaderView* rows = t->verticalHeader();
        // The fixed rows are the band above the cells, the fixed columns the band left of them,
        // each as tall (wide) as all of them together.
        EXPECT_EQ(columns->isVisible(), k.fixedRows > 0);
        EXPECT_EQ(rows->isVisible(), k.fixedCols > 0);
        if (k.fixedRows > 0) {
            EXPECT_EQ(columns->height(), k.fixedRows * g.rowHeight(0));
            EXPECT_EQ(columns->logicalIndexAt(1), 10);
        }
        if (k.fixedCols > 0) {
            EXPECT_EQ(rows->width(), k.fixedCols * 50);
            EXPECT_EQ(rows->logicalIndexAt(1), 30);
        }
        EXPECT_EQ(t->viewport()->mapTo(t, QPoint(0, 0)),
                  QPoint(t->frameWidth() + k.fixedCols * 50, t->frameWidth() + k.fixedRows * g.rowHeight(0)));
        // What the grid shows: every fixed cell's text is inked, in its band and in the corner.
        const QImage shot = t->grab().toImage();
        auto inked = [&](const QRect& cell) {
            int dark = 0;
            for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y)
                for (int x = cell.left() + 2; x < cell.right() - 1; ++x)
                    dark += qGray(shot.pixel(x, y)) < 100 ? 1 : 0;
            return dark > 5;
        };
        const int fw = t->frameWidth(), h = g.rowHeight(0);
        for (int r = 0; r < k.fixedRows; ++r) {
            EXPECT_TRUE(inked(QRect(fw + k.fixedCols * 50, fw + r * h, 50, h))) << "fixed row " << r;
            for (int c = 0; c < k.fixedCols; ++c)
                EXPECT_TRUE(inked(QRect(fw + c * 50, fw + r * h, 50, h))) << "corner " << r << "," << c;
        }
        for (int c = 0; c < k.fixedCols; ++c)
            EXPECT_TRUE(inked(QRect(fw + c * 50, fw + k.fixedRows * h, 50, h))) << "fixed column " << c;
        f.unload();
    }
}

// At the left scroll position the first scrolling column starts right of the fixed columns: its
// text, centred or at the left, is inked whole inside its cell and none of it under the fixed columns.
TEST(Grid, FirstScrollingColumnsTextIsWholeBesideTheFixedColumns)
{
    struct Case {
        int fixedRows, fixedCols, align;
        const char* text;
    } cases[] = {{1, 2, Grid::AlignCenter, "MMMMMM"}, {2, 2, Grid::AlignCenter, "MMMMMM"},
                 {1, 2, Grid::AlignLeft, "MMMMMM"}, {2, 2, Grid::AlignLeft, "MMMMMM"},
                 {1, 1, Grid::AlignCenter, "MMMMMM"}, {1, 2, Grid::AlignCenter, "日本語名刺のサンプル日本"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.fixedRows) + "x" + std::to_string(k.fixedCols) + " fixed, alignment " +
                     std::to_string(k.align));
        Form f("frmT");
        auto& g = f.add<Grid>("grdA");
        g.move(0, 0, 150, 90);   // the size a grid has before its window is laid out
        g.setFixed(k.fixedRows, k.fixedCols);
        f.load();
        f.show();
        auto* t = qobject_cast<QTableView*>(g.widget());
        ASSERT_NE(t, nullptr);
        auto settle = [] {
            for (int i = 0; i < 3; ++i)
                QApplication::processEvents();
        };
        settle();
        // Filled as a list is, while shown: shape, widths, texts, then the first cell current.
        const int row = k.fixedRows + 1;   // not the current cell, which is shown selected
        auto fill = [&] {
            g.setSize(6, 12);   // wider than the grid: it scrolls
            const int fixedWidths[] = {17, 31};
            for (int c = 0; c < k.fixedCols; ++c) g.setColWidth(c, fixedWidths[c]);
            for (int c = k.fixedCols; c < 12; ++c) g.setColWidth(c, 120);
            g.setColAlignment(k.fixedCols, k.align);
            g.setTextMatrix(row, k.fixedCols, k.text);
            g.setCurrent(k.fixedRows, k.fixedCols);
        };
        const int fixedWidth = k.fixedCols == 2 ? 17 + 31 : 17;
        fill();
        // Before the update is applied the view may scroll on its own (to show its current cell,
        // the fixed columns still among the cells): as far as the fixed columns are wide.
        t->horizontalScrollBar()->setValue(fixedWidth);
        g.move(0, 0, 500, 200);   // the window laid out
        settle();
        EXPECT_EQ(g.leftCol(), k.fixedCols);
        EXPECT_EQ(t->horizontalScrollBar()->value(), 0);
        const int fw = t->frameWidth();
        // The cell stands beside the fixed columns, in the grid's and the view's reckoning alike.
        EXPECT_EQ(g.colPos(k.fixedCols), fixedWidth);
        const QRect cell = t->visualRect(t->model()->index(row, k.fixedCols));
        EXPECT_EQ(t->viewport()->mapTo(t, cell.topLeft()).x(), fw + fixedWidth);
        // Where the text is inked along the row: all of it inside the cell, none left of it.
        const QImage shot = t->grab().toImage();
        const int y0 = fw + k.fixedRows * g.rowHeight(0) + (row - k.fixedRows) * g.rowHeight(row);
        int first = -1, last = -1;
        for (int x = fw + fixedWidth; x < fw + fixedWidth + 120 + 40; ++x) {
            for (int y = y0 + 2; y < y0 + g.rowHeight(row) - 2; ++y)
                if (qGray(shot.pixel(x, y)) < 100) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
        }
        const QFontMetrics fm(t->font());
        const int textWidth = fm.horizontalAdvance(QString::fromUtf8(k.text));
        ASSERT_GE(first, 0) << "no text inked";
        const int left = fw + fixedWidth, right = left + 120 - 1;
        EXPECT_GT(first, left) << "ink " << first << ".." << last;
        EXPECT_LT(last, right) << "ink " << first << ".." << last;
        if (textWidth > 120 - 8) {
            // Too wide for its cell: shown from its start, cut at the right.
            EXPECT_LE(first, left + 10) << "ink " << first << ".." << last;
        } else {
            // The text is whole: its ink spans nearly its width, so none of it went under the fixed columns.
            EXPECT_GE(last - first + 1, textWidth - 4) << "ink " << first << ".." << last;
            if (k.align == Grid::AlignCenter)
                EXPECT_LE(std::abs((first - left) - (right - last)), 4) << "ink " << first << ".." << last;
            else
                EXPECT_LE(first, left + 6) << "ink " << first << ".." << last;
        }
        f.unload();
    }
}

// The person's scrolling moves the grid's top row and left column, and a later change of a cell
// leaves the cells where the person scrolled them.
TEST(Grid, ThePersonsScrollingStaysThroughUpdates)
{
    Form f("frmT");
    auto& g = f.add<Grid>("grdA");
    g.move(0, 0, 300, 150);
    g.setSize(200, 20);
    g.setFixed(1, 1);
    for (int c = 0; c < 20; ++c) g.setColWidth(c, 60);
    f.load();
    f.show();
    auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    };
    settle();
    auto* t = qobject_cast<QTableView*>(g.widget());
    t->verticalScrollBar()->setValue(40 * g.rowHeight(1) + 5);
    t->horizontalScrollBar()->setValue(6 * 60);
    settle();
    EXPECT_EQ(g.topRow(), 41);
    EXPECT_EQ(g.leftCol(), 7);
    g.setTextMatrix(100, 3, "更新");
    settle();
    EXPECT_EQ(t->verticalScrollBar()->value(), 40 * g.rowHeight(1) + 5) << "the view did not jump back";
    EXPECT_EQ(t->indexAt(QPoint(1, 1)).column(), 7);
    g.setTopRow(10);
    settle();
    EXPECT_EQ(t->indexAt(QPoint(1, 1)).row(), 10);
    f.unload();
}

// A press on a fixed column's cell picks the whole row, as the grid's fixed cells do, and a
// double-click reaches the grid once, on a cell or on a fixed cell.
TEST(Grid, PressOnAFixedCellPicksTheRowAndDoubleClicksComeOnce)
{
    Form f("frmT");
    auto& g = f.add<Grid>("grdA");
    g.move(0, 0, 400, 220);
    g.setSize(20, 6);
    g.setFixed(1, 2);
    for (int c = 0; c < 6; ++c) g.setColWidth(c, 50);
    f.load();
    f.show();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    int doubles = 0, changes = 0, downX = -1;
    g.on.dblClick = [&](Control&) { ++doubles; };
    g.on.change = [&](Control&) { ++changes; };
    g.on.mouseDown = [&](Control&, int, int, int x, int) { downX = x; };
    auto* t = qobject_cast<QTableView*>(g.widget());
    QHeaderView* rows = t->verticalHeader();
    const QPoint onRow4(10, rows->sectionViewportPosition(4) + 3);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, onRow4);
    EXPECT_EQ(g.row(), 4);
    EXPECT_EQ(g.col(), 2);
    EXPECT_EQ(g.rowSel(), 4);
    EXPECT_EQ(g.colSel(), 5) << "the row's cells are picked";
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(downX, t->frameWidth() + 10) << "a press on the fixed column is the grid's, in its pixels";
    QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, onRow4);
    EXPECT_EQ(doubles, 1);
    const QRect cell = t->visualRect(t->model()->index(3, 3));
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(doubles, 2);
    f.unload();
}

TEST(Grid, RowsOnAModelWithHeightsPositionsAndVisibility)
{
    Form f("frmT");
    auto& g = f.add<Grid>("grdA");
    g.move(0, 0, 200, 102);   // inner height 100
    g.setSize(10000, 3);
    g.setFixed(1, 1);
    g.setRowHeight(0, 10);
    for (int r = 1; r < g.rows(); ++r) g.setRowHeight(r, 20);
    g.setRowHeight(3, 0);
    g.setTextMatrix(9999, 2, "最後");
    g.setColAlignment(2, Grid::AlignRight);
    EXPECT_EQ(g.textMatrix(9999, 2), "最後");
    EXPECT_EQ(g.colAlignment(2), Grid::AlignRight);
    EXPECT_EQ(g.colAlignment(1), Grid::AlignLeft);

    struct Case {
        int top, row, pos;
        bool visible;
    } cases[] = {
        {1, 0, 0, true},    {1, 1, 10, true},   {1, 3, 50, true},   // a row of height 0 takes no room
        {1, 5, 70, true},   {1, 6, 90, false},  // 90 + 20 passes the inner height
        {5, 4, -10, false}, {5, 5, 10, true},   {9999, 9999, 10, true},
    };
    for (const Case& c : cases) {
        g.setTopRow(c.top);
        EXPECT_EQ(g.rowPos(c.row), c.pos) << c.top << " " << c.row;
        EXPECT_EQ(g.rowIsVisible(c.row), c.visible) << c.top << " " << c.row;
    }
    EXPECT_EQ(g.rowPos(10000), -1);
    g.setColWidth(0, 15);
    g.setColWidth(1, 100);
    g.setColWidth(2, 100);
    EXPECT_EQ(g.colPos(2), 115);
    EXPECT_TRUE(g.colIsVisible(1));
    EXPECT_FALSE(g.colIsVisible(2));   // 115 + 100 passes the inner width 198

    // A shrink keeps the cells that stay; columns re-laid keep their texts.
    g.setTextMatrix(2, 1, "b");
    g.setSize(3, 4);
    EXPECT_EQ(g.textMatrix(2, 1), "b");
    EXPECT_EQ(g.textMatrix(9999, 2), "");

    int changes = 0, doubles = 0;
    g.on.change = [&](Control&) { ++changes; };
    g.on.dblClick = [&](Control&) { ++doubles; };
    auto* view = static_cast<QTableView*>(g.widget());
    view->setCurrentIndex(view->model()->index(2, 2));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(g.row(), 2);
    EXPECT_EQ(g.col(), 2);
    emit view->doubleClicked(view->model()->index(2, 2));
    EXPECT_EQ(doubles, 1);

    Driver d;
    int keys = 0, downs = 0;
    g.on.keyDown = [&](Control&, int& key, int) { keys += key == 40 ? 1 : 0; };
    g.on.mouseDown = [&](Control&, int button, int, int, int) { downs += button; };
    d.key(g, Qt::Key_Down);
    d.mouse(g, Driver::Mouse::Press, 20, 20);
    d.mouse(g, Driver::Mouse::Release, 20, 20);
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(downs, kLeftButton);
}

// Renders one text with the family a face name maps to; true when some pixels are inked.
QImage render(const QString& text, const QFont& font)
{
    QImage img(64, 64, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, text);
    return img;
}

TEST(Grab, SampleFormWithJapaneseCaptionsIsLegible)
{
    Driver d;
    Form f("frmSample");
    f.setCaption("名刺管理");
    auto& file = f.addMenu("mnuFile", "ファイル(&F)");
    f.addMenu("mnuOpen", "開く(&O)", &file);
    f.addMenu("mnuView", "表示(&V)");
    f.setClientSize(480, 320);
    auto& bar = f.add<Toolbar>("tlbTool");
    bar.move(0, 0, 480, 24);
    bar.addButton("Read", 0, "読取り");
    auto& tv = f.add<TreeView>("tvTree");
    tv.move(0, 26, 160, 270);
    tv.widget()->setFont(makeFont("ＭＳ Ｐゴシック", 12));
    Node* r = tv.add(nullptr, kTvwLast, "r", "名刺ﾌｫﾙﾀﾞ");
    tv.add(r, kTvwChild, "d", "ﾃﾞｽｸﾄｯﾌﾟ");
    r->setExpanded(true);
    auto& lv = f.add<ListView>("lvList");
    lv.move(162, 26, 318, 270);
    lv.widget()->setFont(makeFont("ＭＳ ゴシック", 12));
    lv.addColumn("氏名", 120);
    lv.addColumn("会社名", 120);
    lv.setSubItem(*lv.add(0, "", "山田太郎"), 1, "株式会社見本");
    auto& st = f.add<StatusBar>("stbStatus");
    st.move(0, 298, 480, 22);
    st.addPanel(200, "準備完了");

    std::string path = (std::filesystem::path(::testing::TempDir()) / ("kvui-sample-" + std::to_string(getpid()) + ".png")).string();
    ASSERT_TRUE(d.grab(f, path));
    QImage shot(QString::fromStdString(path));
    std::filesystem::remove(path);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 480);

    // A face that has the glyphs draws two kanji differently; a missing glyph draws the same box.
    for (const char* face : {"ＭＳ ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝"}) {
        QFont font = makeFont(face, 28);
        EXPECT_NE(render(QStringLiteral("名"), font), render(QStringLiteral("刺"), font)) << face;
        EXPECT_NE(render(QStringLiteral("名"), font), render(QStringLiteral(" "), font)) << face;
    }
    // A font asked by size and weight alone keeps the face of the windows (no serif stand-in).
    const QFont plain = makeFont("", 12, true);
    EXPECT_EQ(QFontInfo(plain).family(), QFontInfo(QApplication::font()).family());
    EXPECT_TRUE(plain.bold());
    EXPECT_EQ(plain.pointSizeF(), 12);
    // The widgets resolve the face names to the IPA families.
    EXPECT_TRUE(QFontInfo(lv.widget()->font()).family().startsWith("IPA")) << QFontInfo(lv.widget()->font()).family().toStdString();
    EXPECT_TRUE(QFontInfo(tv.widget()->font()).family().startsWith("IPA"));
    // The list's own pixels differ where its Japanese cell text is drawn.
    QImage listShot = lv.widget()->grab().toImage();
    QRgb first = listShot.pixel(5, listShot.height() - 5);
    int inked = 0;
    for (int y = 0; y < 60 && y < listShot.height(); ++y)
        for (int x = 0; x < 120 && x < listShot.width(); ++x)
            inked += listShot.pixel(x, y) != first;
    EXPECT_GT(inked, 50);
}

} // namespace

namespace {

TEST(PictureBox, DrawingMetricsAndClick)
{
    Driver d;
    Form f("frmT");
    auto& pic = f.add<PictureBox>("picA");
    pic.move(0, 0, 100, 60);
    pic.drawLine(0, 10, 99, 10, Qt::red);
    pic.drawBox(20, 20, 30, 30, Qt::blue, true);
    EXPECT_EQ(pic.image().pixelColor(50, 10), QColor(Qt::red));
    EXPECT_EQ(pic.image().pixelColor(25, 25), QColor(Qt::blue));
    pic.setWidth(200);   // growing keeps what was drawn
    EXPECT_EQ(pic.image().pixelColor(50, 10), QColor(Qt::red));
    pic.cls();
    EXPECT_EQ(pic.image().pixelColor(50, 10).alpha(), 0);
    // A box resized before anything was drawn on it has its image at its last size, clear, and
    // takes drawing all over it.
    auto& fresh = f.add<PictureBox>("picB");
    fresh.move(0, 0, 40, 30);
    fresh.move(0, 0, 300, 80);
    EXPECT_EQ(fresh.image().size(), QSize(300, 80));
    EXPECT_EQ(fresh.image().pixelColor(299, 79).alpha(), 0);
    fresh.move(0, 0, 320, 90);
    fresh.drawLine(0, 85, 319, 85, Qt::red);
    EXPECT_EQ(fresh.image().size(), QSize(320, 90));
    EXPECT_EQ(fresh.image().pixelColor(310, 85), QColor(Qt::red));
    pic.setFont("ＭＳ ゴシック", 9);
    int px = pic.textWidth("名刺");
    pic.setScaleMode(ScaleMode::Twips);
    EXPECT_GT(px, 0);
    EXPECT_EQ(pic.textWidth("名刺"), px * 15);
    int clicks = 0;
    pic.on.click = [&](Control&) { ++clicks; };
    d.mouse(pic, Driver::Mouse::Press, 150, 150);
    d.mouse(pic, Driver::Mouse::Release, 150, 150);
    EXPECT_EQ(clicks, 1);
}

// The labels of a greyed box are greyed, yet legible on the box's own ground (the card window's
// grey, or another ground given), as the labels of a form's face are.
TEST(PictureBox, GreyedLabelsOnItStayLegible)
{
    Form f("frmT");
    f.setClientSize(200, 120);
    int index = 0;
    for (QColor ground : {QColor(0xC0, 0xC0, 0xC0), QColor(Qt::white)}) {
        SCOPED_TRACE(ground.name().toStdString());
        auto& pic = f.add<PictureBox>("picPanel", index++);
        pic.move(0, 0, 200, 120);
        pic.setBackColor(ground);
        auto& label = f.add<Label>("lblDate", index, &pic);
        label.setCaption("登録日");
        label.move(8, 8, 80, 20);
        auto& panel = f.add<Panel3D>("pnlCheck", index, &pic);
        panel.setCaption("確認");
        panel.move(8, 40, 80, 20);
        pic.setEnabled(false);
        f.show();
        QApplication::processEvents();
        for (QWidget* w : {label.widget(), panel.widget()}) {
            const QImage shot = w->grab().toImage();
            int darkest = 255;
            for (int y = 3; y < shot.height() - 3; ++y)
                for (int x = 3; x < shot.width() - 3; ++x)
                    darkest = std::min(darkest, qGray(shot.pixel(x, y)));
            EXPECT_GE(qGray(ground.rgb()) - darkest, 64) << "the text barely shows on its ground";
        }
        pic.setVisible(false);
    }
}

TEST(ListBox, MultiSelectAndItemData)
{
    Form f("frmT");
    auto& lst = f.add<ListBox>("lstDsn");
    lst.setMultiSelect(1);
    for (const char* s : {"氏名", "会社", "住所"})
        lst.addItem(s);
    lst.addItem("先頭", 0);
    lst.setItemData(1, 100);
    lst.setSelected(1, true);
    lst.setSelected(3, true);
    EXPECT_EQ(lst.selCount(), 2);
    EXPECT_EQ(lst.list(0), "先頭");
    lst.removeItem(0);
    EXPECT_EQ(lst.itemData(0), 100);   // data travels with its item
    EXPECT_TRUE(lst.selected(0));
    EXPECT_TRUE(lst.selected(2));
    EXPECT_FALSE(lst.selected(1));
    EXPECT_EQ(lst.list(7), "");
    lst.clear();
    EXPECT_EQ(lst.listCount(), 0);
    EXPECT_EQ(lst.listIndex(), -1);
}

// The keys move a list box's ListIndex as the mouse does, each move one Click; Enter presses the
// default button, or the button that has the focus; a handler that takes Enter keeps it.
TEST(ListBox, KeysMoveListIndexAndEnterPressesTheDefaultButton)
{
    Driver d;
    Form f("frmT");
    auto& lst = f.add<ListBox>("lstA");
    lst.move(0, 0, 120, 100);
    for (const char* t : {"一", "二", "三", "四"})
        lst.addItem(t);
    auto& box = f.add<TextBox>("txtA");
    box.move(130, 0, 80, 20);
    auto& ok = f.add<CommandButton>("cmdOK");
    ok.move(130, 30, 80, 24);
    ok.setDefault(true);
    auto& cancel = f.add<CommandButton>("cmdCancel");
    cancel.move(130, 60, 80, 24);
    std::vector<std::string> log;
    lst.on.click = [&](Control& c) { log.push_back("click " + std::to_string(static_cast<ListBox&>(c).listIndex())); };
    ok.on.click = [&](Control&) { log.push_back("ok " + std::to_string(lst.listIndex())); };
    cancel.on.click = [&](Control&) { log.push_back("cancel"); };
    lst.setListIndex(0);
    log.clear();
    d.key(lst, Qt::Key_Down);
    d.key(lst, Qt::Key_Down);
    d.key(lst, Qt::Key_Up);
    d.key(lst, Qt::Key_End);
    d.key(lst, Qt::Key_Return);
    EXPECT_EQ(log, (std::vector<std::string>{"click 1", "click 2", "click 1", "click 3", "ok 3"}));
    EXPECT_EQ(lst.text(), "四");

    // A click on a row: one Click; on the current row again: one more.
    log.clear();
    auto* widget = static_cast<QListWidget*>(lst.widget());
    const QRect row1 = widget->visualItemRect(widget->item(1));
    QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, row1.center());
    QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, row1.center());
    EXPECT_EQ(log, (std::vector<std::string>{"click 1", "click 1"}));

    struct Case {
        const char* name;
        Control* focus;
        bool boxTakesEnter;
        const char* pressed;
    } const cases[] = {
        {"in a text box", &box, false, "ok 1"},
        {"on the cancel button", &cancel, false, "cancel"},
        {"a handler took it", &box, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        box.on.keyDown = [&](Control&, int& code, int) {
            if (c.boxTakesEnter && code == 13)
                code = 0;
        };
        d.key(*c.focus, Qt::Key_Return);
        EXPECT_EQ(log, c.pressed ? std::vector<std::string>{c.pressed} : std::vector<std::string>{});
    }
    // Without a usable default button Enter presses nothing.
    ok.setEnabled(false);
    log.clear();
    d.key(lst, Qt::Key_Return);
    EXPECT_TRUE(log.empty());
}

// A click or a key in a list box that allows several rows is one Click, told once the list has
// taken the input in full: its handler reads the selection the person sees. A press moves the
// current row before it changes the selection, so a Click from the row change read the rows of the
// click before (the card program's 追加 stayed grey after one click on a candidate).
TEST(ListBox, ClickTellsTheSelectionAfterTheMouseOrTheKey)
{
    struct Step {
        const char* name;
        int row;   // a click on this row, or -1: the key
        int key;
        Qt::KeyboardModifiers mods;
        const char* seen;   // the selected rows when Click came
    };
    struct Case {
        const char* name;
        int mode;
        std::vector<Step> steps;
    } const cases[] = {
        {"simple",
         1,
         {{"a click selects", 2, 0, {}, "2"},
          {"a second row is added", 1, 0, {}, "1 2"},
          {"a click on a selected row that is not current leaves it", 2, 0, {}, "1"},
          {"the last selected row is left", 1, 0, {}, ""},
          {"the space bar takes the current row", -1, Qt::Key_Space, {}, "1"},
          {"an arrow moves the current row only", -1, Qt::Key_Down, {}, "1"}}},
        {"extended",
         2,
         {{"a click selects one row", 1, 0, {}, "1"},
          {"Shift+click selects up to the row", 3, 0, Qt::ShiftModifier, "1 2 3"},
          {"Ctrl+click leaves a selected row", 2, 0, Qt::ControlModifier, "1 3"},
          {"Ctrl+click adds a row", 0, 0, Qt::ControlModifier, "0 1 3"},
          {"a plain click selects that row alone", 2, 0, {}, "2"},
          {"Shift+Down extends the selection", -1, Qt::Key_Down, Qt::ShiftModifier, "2 3"},
          {"Up selects one row", -1, Qt::Key_Up, {}, "2"}}},
        {"single",
         0,
         {{"a click", 1, 0, {}, "1"},
          {"the same row again", 1, 0, {}, "1"},
          {"the keys", -1, Qt::Key_End, {}, "3"}}},
    };
    Driver d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form f("frmT");
        auto& lst = f.add<ListBox>("lstA");
        lst.move(0, 0, 120, 100);
        lst.setMultiSelect(c.mode);
        for (const char* t : {"氏名", "会社", "住所1", "住所2"})
            lst.addItem(t);
        std::vector<std::string> log;
        lst.on.click = [&](Control&) {
            std::string rows;
            for (int i = 0; i < lst.listCount(); ++i)
                if (lst.selected(i))
                    rows += (rows.empty() ? "" : " ") + std::to_string(i);
            log.push_back(rows);
        };
        f.show();
        auto* widget = static_cast<QListWidget*>(lst.widget());
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.name);
            log.clear();
            if (s.row >= 0)
                QTest::mouseClick(widget->viewport(), Qt::LeftButton, s.mods,
                                  widget->visualItemRect(widget->item(s.row)).center());
            else
                d.key(lst, s.key, int(s.mods));
            EXPECT_EQ(log, std::vector<std::string>{s.seen});
        }
    }
}

// A list box that takes several rows keeps exactly the rows selected through the changes its
// dialogs make (追加 and 削除 take rows out and put rows in, ↑ and ↓ move them); its ListIndex is
// its focus mark and selects nothing.
TEST(ListBox, ChangesKeepExactlyTheSelectedRows)
{
    Driver d;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Form f("frmT");
        auto& lst = f.add<ListBox>("lstA");
        lst.move(0, 0, 120, 140);
        lst.setMultiSelect(mode);
        for (const char* t : {"名前", "会社", "TEL2", "FAX2", "部署"})
            lst.addItem(t);
        f.show();
        auto* widget = static_cast<QListWidget*>(lst.widget());
        auto shown = [&] {
            std::string out;
            for (int i = 0; i < lst.listCount(); ++i) {
                if (widget->item(i)->text().toStdString() != lst.list(i))
                    return "the widget shows " + widget->item(i)->text().toStdString() + " for " + lst.list(i);
                out += std::string(i ? " " : "") + (i == lst.listIndex() ? ">" : "") + (lst.selected(i) ? "*" : "") +
                       lst.list(i);
            }
            return out + " (" + std::to_string(lst.selCount()) + ")";
        };
        auto click = [&](int row, Qt::KeyboardModifiers mods = {}) {
            QTest::mouseClick(widget->viewport(), Qt::LeftButton, mods, widget->visualItemRect(widget->item(row)).center());
        };
        struct Step {
            const char* name;
            std::function<void()> act;
            const char* rows;
        } const steps[] = {
            {"ListIndex set in code", [&] { lst.setListIndex(0); }, ">名前 会社 TEL2 FAX2 部署 (0)"},
            {"a click", [&] { click(2); }, "名前 会社 >*TEL2 FAX2 部署 (1)"},
            {"a row added before the focus", [&] { lst.addItem("住所", 0); }, "住所 名前 会社 >*TEL2 FAX2 部署 (1)"},
            {"the focused row taken out", [&] { lst.removeItem(3); }, "住所 名前 会社 FAX2 部署 (0)"},
            {"two rows", [&] { click(1); click(4, mode == 2 ? Qt::ControlModifier : Qt::NoModifier); },
             "住所 *名前 会社 FAX2 >*部署 (2)"},
            {"a row added between them", [&] { lst.addItem("TEL3", 2); }, "住所 *名前 TEL3 会社 FAX2 >*部署 (2)"},
            {"a row taken out before them", [&] { lst.removeItem(0); }, "*名前 TEL3 会社 FAX2 >*部署 (2)"},
            {"a selected row moved up",
             [&] {
                 lst.removeItem(4);
                 lst.addItem("部署", 3);
                 lst.setSelected(3, true);
             },
             "*名前 TEL3 会社 *部署 FAX2 (2)"},
            {"the list emptied and filled", [&] {
                 lst.clear();
                 lst.addItem("一");
                 lst.addItem("二");
             }, "一 二 (0)"},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            s.act();
            EXPECT_EQ(shown(), s.rows);
        }
    }
}

TEST(FormGeometry, FrameInTwipsClientInPixels)
{
    Form f("frmT");
    int resizes = 0;
    f.on.resize = [&](Form&) { ++resizes; };
    f.moveTwips(1500, 3000, 6000, 4500);
    EXPECT_EQ(f.leftTwips(), 1500);
    EXPECT_EQ(f.topTwips(), 3000);
    EXPECT_GT(f.scaleWidth(), 0);
    EXPECT_LE(f.scaleWidth(), 400);
    EXPECT_EQ(resizes, 1);
}

// A dialog its program does not place opens centred over the window it was opened from; one the
// program placed stays where it was put.
TEST(FormGeometry, UnplacedModalFormStandsCentredOverItsOwner)
{
    Driver d;
    Form main("frmMain");
    main.setClientSize(640, 480);
    main.window()->move(300, 200);
    main.show();
    main.window()->activateWindow();
    QApplication::processEvents();
    const QRect owner = main.window()->frameGeometry();

    struct Case {
        const char* name;
        bool placed;
    } cases[] = {{"frmSame", false}, {"frmPlaced", true}};
    for (const Case& c : cases) {
        Form dlg(c.name);
        dlg.setClientSize(200, 100);
        if (c.placed)
            dlg.moveTwips(15 * 20, 15 * 30);
        QRect at;
        d.onModal(c.name, [&](Form& f) {
            at = f.window()->frameGeometry();
            f.unload();
        });
        dlg.showModal();
        if (c.placed) {
            EXPECT_EQ(at.topLeft(), QPoint(20, 30)) << c.name;
        } else {
            EXPECT_TRUE(owner.contains(at)) << c.name << " outside its owner";
            EXPECT_LE(std::abs(at.center().x() - owner.center().x()), 2) << c.name;
            EXPECT_LE(std::abs(at.center().y() - owner.center().y()), 2) << c.name;
        }
    }
}

TEST(Splitter, MovesBothNeighboursAndKeepsTheirMinimum)
{
    struct Case {
        bool vertical;
        int to;          // position asked for
        int bar;         // position taken
        int beforeSize, afterStart, afterSize;
    };
    // Before: 0..100, bar 3 pixels at 100, after: 103..400; minimum 30.
    const Case cases[] = {
        {true, 150, 150, 150, 153, 247},
        {true, 10, 30, 30, 33, 367},
        {true, 390, 367, 367, 370, 30},
        {false, 60, 60, 60, 63, 337},
        {false, 399, 367, 367, 370, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.vertical) + " " + std::to_string(c.to));
        Form f("frmSplit");
        f.setClientSize(400, 400);
        auto& a = f.add<PictureBox>("picA");
        auto& b = f.add<PictureBox>("picB");
        auto& bar = f.add<Splitter>("splBar", -1, nullptr, c.vertical);
        if (c.vertical) {
            a.move(0, 0, 100, 400);
            bar.move(100, 0, 3, 400);
            b.move(103, 0, 297, 400);
        } else {
            a.move(0, 0, 400, 100);
            bar.move(0, 100, 400, 3);
            b.move(0, 103, 400, 297);
        }
        bar.setControls(&a, &b);
        bar.setMinSize(30);
        int moves = 0;
        bar.moved = [&](Splitter&) { ++moves; };
        bar.setPosition(c.to);
        EXPECT_EQ(bar.position(), c.bar);
        EXPECT_EQ(c.vertical ? a.width() : a.height(), c.beforeSize);
        EXPECT_EQ(c.vertical ? b.left() : b.top(), c.afterStart);
        EXPECT_EQ(c.vertical ? b.width() : b.height(), c.afterSize);
        EXPECT_EQ(moves, 1);
        // A drag moves on from there, still within the limits.
        bar.dragBy(-1000);
        EXPECT_EQ(bar.position(), 30);
        EXPECT_EQ(c.vertical ? b.width() + b.left() : b.height() + b.top(), 400);
    }
}

TEST(PageControl, PagesTabsAndActivePage)
{
    Form f("frmPages");
    f.setClientSize(300, 200);
    auto& pages = f.add<PageControl>("pgcMain");
    pages.move(0, 0, 300, 200);
    pages.setTabsAtBottom(true);
    std::vector<std::string> log;
    pages.on.change = [&](Control& c) { log.push_back(static_cast<PageControl&>(c).activePage()->name()); };
    auto& files = f.add<TabSheet>("shtFiles", -1, &pages);
    files.setCaption("ファイル一覧");
    auto& text = f.add<TabSheet>("shtText", -1, &pages);
    text.setCaption("テキスト登録");
    auto& batch = f.add<TabSheet>("shtBatch", -1, &pages);
    batch.setCaption("ファイル登録");
    batch.setTabVisible(false);
    auto& inText = f.add<TextBox>("txtOnText", -1, &text);
    inText.move(5, 5, 100, 20);
    f.show();
    auto* bar = pages.widget()->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);

    // The first page is active from its creation; a hidden tab gets no tab but keeps its page.
    EXPECT_EQ(pages.activePage(), &files);
    EXPECT_EQ(bar->count(), 2);
    EXPECT_EQ(batch.pageIndex(), 2);
    EXPECT_FALSE(inText.widget()->isVisible());

    EXPECT_TRUE(pages.clickTab(&text));
    EXPECT_TRUE(inText.widget()->isVisible());
    EXPECT_EQ(bar->tabText(bar->currentIndex()).toStdString(), "テキスト登録");
    // A click on the bar itself goes the same way.
    bar->setCurrentIndex(0);
    EXPECT_EQ(pages.activePage(), &files);
    EXPECT_FALSE(pages.clickTab(&batch));
    // Code may show a page without a tab; that, and a click on the active tab, is no Change.
    EXPECT_TRUE(pages.setActivePage(&batch));
    EXPECT_EQ(pages.activePage(), &batch);
    EXPECT_EQ(log, (std::vector<std::string>{"shtText", "shtFiles"}));
    // From there a click on the tab the bar still marks goes back to that page.
    emit bar->tabBarClicked(bar->currentIndex());
    EXPECT_EQ(pages.activePage(), &files);
    EXPECT_TRUE(pages.clickTab(&files));
    text.setEnabled(false);
    EXPECT_FALSE(pages.clickTab(&text));
    EXPECT_EQ(log, (std::vector<std::string>{"shtText", "shtFiles", "shtFiles"}));

    // A sheet of another page control is refused.
    Form g("frmOther");
    auto& other = g.add<PageControl>("pgcOther");
    auto& foreign = g.add<TabSheet>("shtForeign", -1, &other);
    EXPECT_FALSE(pages.setActivePage(&foreign));
    EXPECT_EQ(other.activePage(), &foreign);
}

TEST(TrayIcon, MenuAndDoubleClickFollowThePopUpSwitch)
{
    Driver d;
    Form f("frmTray");
    auto& menu = f.addMenu("mnuTray", "tray");
    auto& restore = f.addMenu("mnuRestore", "元へ戻す", &menu);
    int opened = 0, restored = 0, dbl = 0;
    menu.on.click = [&](Control&) { ++opened; };
    restore.on.click = [&](Control&) { ++restored; };
    auto& tray = f.add<TrayIcon>("trayMain");
    tray.on.dblClick = [&](Control&) { ++dbl; };
    tray.setTip("tip");
    tray.setVisible(true);
    EXPECT_EQ(tray.tip(), "tip");
    // The offscreen desktop has no notification area: the icon is asked for but not there.
    EXPECT_FALSE(TrayIcon::available());
    EXPECT_TRUE(tray.visible());
    EXPECT_FALSE(tray.inTray());

    EXPECT_FALSE(tray.userRightClick()) << "no menu yet";
    tray.setPopupMenu(&menu);
    d.onPopup([&](Menu& m) { return m.items().front(); });
    EXPECT_TRUE(tray.userRightClick());
    EXPECT_TRUE(tray.userDoubleClick());
    EXPECT_EQ(std::make_tuple(opened, restored, dbl), std::make_tuple(1, 1, 1));

    tray.setAutoPopup(false);
    d.onPopup([&](Menu& m) { return m.items().front(); });
    EXPECT_FALSE(tray.userRightClick());
    EXPECT_FALSE(tray.userDoubleClick());
    EXPECT_EQ(std::make_tuple(opened, restored, dbl), std::make_tuple(1, 1, 1));
}

// A frame's caption stands on its top edge, never across the controls placed under it; a panel
// that holds nothing keeps its caption in the middle.
TEST(Panel3D, FrameCaptionStandsAboveItsControls)
{
    Driver d;
    Form f("frmPrint");
    f.setClientSize(400, 200);
    auto& frame = f.place<Panel3D>("Frame7", -1, nullptr, 0, 0, 370, 100);
    frame.setCaption("印刷形式");
    f.place<OptionButton>("Type1", 0, &frame, 330, 60, 20, 20);
    auto& comment = f.place<Panel3D>("sspnlComment", -1, nullptr, 0, 110, 370, 60);
    comment.setCaption("印刷形式");
    f.show();
    const int band = QFontMetrics(frame.widget()->font()).height() + 2;
    // Rows of caption ink (dark pixels) between x 0 and 300, where no control stands.
    auto inkRows = [](QWidget* w) {
        const QImage img = w->grab().toImage();
        std::vector<int> rows;
        for (int y = 2; y < img.height() - 2; ++y)
            for (int x = 4; x < 300; ++x)
                if (qGray(img.pixel(x, y)) < 90) {
                    rows.push_back(y);
                    break;
                }
        return rows;
    };
    const auto framed = inkRows(frame.widget());
    ASSERT_FALSE(framed.empty());
    EXPECT_LT(framed.back(), band) << "the frame's caption is drawn below its top edge";
    const auto centred = inkRows(comment.widget());
    ASSERT_FALSE(centred.empty());
    EXPECT_GT(centred.front(), band) << "a panel with nothing in it keeps its caption in the middle";
}

TEST(OptionButton, OneSelectedPerContainerAndClickOnSelection)
{
    Driver d;
    Form f("frmT");
    f.setClientSize(300, 200);
    auto& frameA = f.place<Panel3D>("Frame1", 0, nullptr, 0, 0, 140, 120);
    auto& frameB = f.place<Panel3D>("Frame1", 1, nullptr, 150, 0, 140, 120);
    for (int i = 0; i < 3; ++i)
        f.place<OptionButton>("Option1", i, &frameA, 4, 4 + 30 * i, 120, 24).setCaption("a" + std::to_string(i));
    for (int i = 3; i < 5; ++i)
        f.place<OptionButton>("Option1", i, &frameB, 4, 4 + 30 * (i - 3), 120, 24);
    std::string clicks;
    for (int i = 0; i < 5; ++i)
        f.get<OptionButton>("Option1", i).on.click = [&](Control& c) { clicks += std::to_string(c.index()); };
    auto selected = [&] {
        std::string s;
        for (int i = 0; i < 5; ++i)
            s += f.get<OptionButton>("Option1", i).value() ? '1' : '0';
        return s;
    };
    auto o = [&](int i) -> OptionButton& { return f.get<OptionButton>("Option1", i); };

    o(0).setValue(true);
    o(3).setValue(true);
    o(1).setValue(true);   // clears 0, leaves the other frame's 3
    EXPECT_EQ(selected(), "01010");
    o(1).setValue(true);   // already selected: no second Click
    EXPECT_EQ(clicks, "031");
    EXPECT_EQ(o(0).selectedInGroup(), &o(1));
    EXPECT_EQ(o(4).selectedInGroup(), &o(3));

    // The user's click selects and fires Click, also on the option already selected.
    d.mouse(o(2), Driver::Mouse::Press, 5, 5);
    d.mouse(o(2), Driver::Mouse::Release, 5, 5);
    d.mouse(o(2), Driver::Mouse::Press, 5, 5);
    d.mouse(o(2), Driver::Mouse::Release, 5, 5);
    EXPECT_EQ(selected(), "00110");
    EXPECT_EQ(clicks, "03122");

    o(2).setValue(false);   // clears without an event
    EXPECT_EQ(o(0).selectedInGroup(), nullptr);
    EXPECT_EQ(clicks, "03122");

    // A loaded element copies the caption and joins its container's group.
    auto* loaded = dynamic_cast<OptionButton*>(f.loadElement("Option1", 7));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->caption(), "a0");
    EXPECT_EQ(loaded->container(), &frameA);
    loaded->setValue(true);
    o(1).setValue(true);
    EXPECT_FALSE(loaded->value());
    EXPECT_TRUE(o(3).value());
}

} // namespace
