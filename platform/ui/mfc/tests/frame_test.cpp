/*
 * Runs the frame window classes through real Qt widgets and checks how commands, layout, saved
 * state and painting come out. A command enters at the frame and is offered to the active view,
 * its document, the frame and the application until one handles it; update handlers on the same
 * ids decide how menus and toolbars show it. Views join that route through both their document and
 * a frame or MDI child, so the tests make these links before running commands. Tests that look at
 * pixels or posted messages have to let Qt process its events first.
 */
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/testing/qtenv.h"
#include "platform/ui/mfc/frame.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <filesystem>

using namespace kv::ui::mfc;
using kv::ui::mfc::testing::MfcDriver;

namespace {

constexpr UINT kCmd = 32781;

// Which target on the route runs a command, one row per set of targets that handle it.
TEST(MfcCommands, RouteGoesViewDocumentFrameApplication)
{
    // The expected name serves twice: it says which handler must run, and when empty that
    // OnCommand must return false and the command must show disabled.
    struct Case {
        const char* name;
        bool view, doc, frame, app;
        std::string expected;
    } cases[] = {
        {"all handle it", true, true, true, true, "view"},
        {"no view handler", false, true, true, true, "document"},
        {"frame and app", false, false, true, true, "frame"},
        {"app only", false, false, false, true, "app"},
        {"nobody", false, false, false, false, ""},
    };
    for (const Case& c : cases) {
        // All targets are built anew for each row, so no handler from an earlier row stays on the
        // route. The application is never passed to the frame, yet it must be found as the last
        // stop.
        WinApp app;
        FrameWnd frame;
        ASSERT_TRUE(frame.Create("main"));
        Document doc;
        View view;
        // The document gets on the route through its view; the frame itself is only told about the
        // view.
        doc.AddView(&view);
        frame.SetView(&view);
        std::string ran;
        if (c.view) view.onCommand(kCmd, [&] { ran = "view"; });
        if (c.doc) doc.onCommand(kCmd, [&] { ran = "document"; });
        if (c.frame) frame.onCommand(kCmd, [&] { ran = "frame"; });
        if (c.app) app.onCommand(kCmd, [&] { ran = "app"; });
        EXPECT_EQ(frame.OnCommand(kCmd), !c.expected.empty()) << c.name;
        EXPECT_EQ(ran, c.expected) << c.name;
        // Nobody on the route: the command shows disabled.
        EXPECT_EQ(queryCommand(frame, kCmd).enabled(), !c.expected.empty()) << c.name;
    }
}

TEST(MfcCommands, UpdateHandlersSetMenusAndToolbars)
{
    MfcDriver driver;
    FrameWnd frame;
    ASSERT_TRUE(frame.Create("main"));
    // An entry without an id opens a submenu, and the empty entry is a separator. 40000 has no
    // handler at all, so it must come out disabled.
    frame.SetMenu({{"表示(&V)", 0,
                    {{"イメージツールバー(&I)", 32781},
                     {"編集情報ツールバー(&A)", 32841},
                     {}, 
                     {"ページ", 0, {{"次のページ", 32867}, {"前のページ", 32866}}},
                     {"未実装", 40000}}}});
    ToolBar& bar = frame.AddToolBar(59392, "標準", {{32867, "次"}, {0, ""}, {32866, "前"}, {32781, "イメージ"}});
    // The handlers capture this state by reference, so a command changes it and the update
    // handlers then show the change without any direct call to the menu or toolbar.
    bool imageBar = true;
    int page = 1;
    int ran = 0;
    frame.onCommand(32781, [&] { imageBar = !imageBar; });
    frame.onUpdate(32781, [&](CmdUI& ui) { ui.SetCheck(imageBar); });
    // This id has a command handler but no update handler, which is enough for it to show enabled.
    frame.onCommand(32841, [&] { ++ran; });
    // One handler serves both ids and tells them apart by the argument: 32867 turns a page
    // forward, 32866 back.
    frame.onCommandRange(32866, 32867, [&](UINT id) { page += id == 32867 ? 1 : -1; });
    frame.onUpdate(32866, [&](CmdUI& ui) { ui.Enable(page > 1); });
    frame.onUpdate(32867, [&](CmdUI& ui) {
        ui.Enable(page < 3);
        ui.SetText("次のページ (" + std::to_string(page) + ")");
    });

    EXPECT_EQ(driver.dumpMenus(frame),
              "表示(&V)\n"
              "  イメージツールバー(&I) #32781 checked\n"
              "  編集情報ツールバー(&A) #32841\n"
              "  -\n"
              "  ページ\n"
              "    次のページ (1) #32867\n"
              "    前のページ #32866 disabled\n"
              "  未実装 #40000 disabled\n");
    // The toolbar takes its state from the same update handlers as the menu. Its separator is left
    // out of this dump, so four entries give three button lines.
    EXPECT_EQ(driver.dumpToolBars(frame), "標準 #59392\n  #32867\n  #32866 disabled\n  #32781 checked\n");

    // A disabled command does not run; an enabled one runs and the toolbar follows at once.
    EXPECT_FALSE(driver.runCommand(frame, 32866));
    EXPECT_EQ(page, 1);
    // From page 1 two runs reach page 3, where the update handler disables the command. The third
    // run is therefore refused and the page stays at 3.
    EXPECT_TRUE(driver.runCommand(frame, 32867));
    EXPECT_TRUE(driver.runCommand(frame, 32867));
    EXPECT_FALSE(driver.runCommand(frame, 32867));
    EXPECT_EQ(page, 3);
    EXPECT_TRUE(bar.isButtonEnabled(32866));
    EXPECT_FALSE(bar.isButtonEnabled(32867));
    // The handler flips imageBar from true to false, and the button must lose its check mark
    // without an explicit refresh.
    EXPECT_TRUE(driver.runCommand(frame, 32781));
    EXPECT_FALSE(bar.isButtonChecked(32781));
    EXPECT_FALSE(driver.runCommand(frame, 40000));

    // A toolbar button click is the same command.
    bar.bar()->actions().at(0)->trigger();   // 32867 is disabled: nothing happens
    EXPECT_EQ(page, 3);
}

TEST(MfcCommands, AcceleratorsAndContextMenusRunCommands)
{
    MfcDriver driver;
    FrameWnd frame;
    ASSERT_TRUE(frame.Create("main"));
    std::vector<UINT> ran;
    frame.onCommandRange(1, 100, [&](UINT id) { ran.push_back(id); });
    frame.SetAccelerators({{Qt::Key_O, Qt::ControlModifier, 57}});
    frame.ShowWindow(SW_SHOW);
    frame.widget()->activateWindow();
    // Shortcuts work in the active window, so the key press has to wait until the window system
    // has activated this one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.widget()));
    QTest::keyClick(frame.widget(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(ran, std::vector<UINT>{57});

    // The answer is set beforehand because TrackPopupMenu returns the chosen id directly, leaving
    // no point in between at which the test could pick an item.
    driver.answerPopup(61205);
    const UINT chosen = frame.TrackPopupMenu({{"開く", 61204}, {"閉じる", 61205}}, 10, 10);
    EXPECT_EQ(chosen, 61205u);
    ASSERT_EQ(driver.popupsShown.size(), 1u);
    EXPECT_EQ(driver.popupsShown[0][1].text, "閉じる");
}

TEST(MfcCommands, ToolbarComboBoxReportsTheUsersChoice)
{
    FrameWnd frame;
    ASSERT_TRUE(frame.Create("viewer"));
    ToolBar& bar = frame.AddToolBar(59392, "表示", {{32784, "拡大"}});
    ToolCombo& zoom = frame.AddToolCombo(bar, 111, 80);
    for (const char* s : {"25%", "50%", "100%"})
        zoom.AddString(s);
    std::string chosen;
    zoom.onSelChange = [&] { chosen = zoom.GetLBText(zoom.GetCurSel()); };
    // "75%" is not one of the list strings, so the box must also accept free text, and setting it
    // must not call onSelChange.
    zoom.SetWindowText("75%");
    EXPECT_EQ(zoom.GetWindowText(), "75%");
    EXPECT_TRUE(chosen.empty());   // a program's change is not a choice
    auto* box = bar.bar()->findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);
    // In Qt, setCurrentIndex does not emit activated, the signal that stands for a user's choice.
    // The test emits it by hand, after the index is set, because the handler reads the text at
    // GetCurSel.
    box->setCurrentIndex(1);
    emit box->activated(1);
    EXPECT_EQ(chosen, "50%");
    EXPECT_EQ(bar.combo(111), &zoom);
}

// ---- MDI ----------------------------------------------------------------------------------------

TEST(MfcMdi, CommandsGoToTheActiveChildsViewThenTheFrame)
{
    MfcDriver driver;
    MdiFrameWnd frame;
    ASSERT_TRUE(frame.Create("Kelvara Pro"));
    frame.ShowWindow(SW_SHOW);
    std::string ran;
    Document doc1, doc2;
    View view1, view2;
    doc1.AddView(&view1);
    doc2.AddView(&view2);
    // Three targets handle the same id, so the name left in ran tells which one the frame chose.
    // 32832 is handled by the frame alone, to show the fall-through from a view.
    view1.onCommand(34862, [&] { ran = "view1"; });
    view2.onCommand(34862, [&] { ran = "view2"; });
    frame.onCommand(34862, [&] { ran = "frame"; });
    frame.onCommand(32832, [&] { ran = "settings"; });

    // The children are held by pointer so that one can be destroyed while the frame lives on.
    auto child1 = std::make_unique<MdiChildWnd>();
    auto child2 = std::make_unique<MdiChildWnd>();
    ASSERT_TRUE(child1->Create(frame, &view1, "a.tif"));
    ASSERT_TRUE(child2->Create(frame, &view2, "b.tif"));
    EXPECT_EQ(frame.children().size(), 2u);
    // The child created last becomes active without a call to MDIActivate.
    EXPECT_EQ(frame.MDIGetActive(), child2.get());
    EXPECT_EQ(frame.GetActiveView(), &view2);
    driver.runCommand(frame, 34862);
    EXPECT_EQ(ran, "view2");

    child1->MDIActivate();
    EXPECT_EQ(frame.GetActiveView(), &view1);
    driver.runCommand(frame, 34862);
    EXPECT_EQ(ran, "view1");
    driver.runCommand(frame, 32832);   // not the view's: the frame's
    EXPECT_EQ(ran, "settings");

    // Destroying the window takes the child out of the frame although the child1 object still
    // exists, and the remaining child becomes active.
    child1->MDIDestroy();
    EXPECT_EQ(frame.children().size(), 1u);
    EXPECT_EQ(frame.MDIGetActive(), child2.get());
    child2.reset();   // a child frame that goes leaves the frame with none
    EXPECT_EQ(frame.MDIGetActive(), nullptr);
    // view2 still exists and still has its handler, but with no active child it is off the route,
    // so the command ends at the frame.
    driver.runCommand(frame, 34862);
    EXPECT_EQ(ran, "frame");
}

TEST(MfcMdi, SplitterPanesTakeTheirIdealWidths)
{
    FrameWnd frame;
    ASSERT_TRUE(frame.Create("desk"));
    frame.widget()->resize(800, 600);
    SplitterWnd split;
    ASSERT_TRUE(split.CreateStatic(frame.widget(), 1, 2));
    View list, page;
    ASSERT_TRUE(split.SetPane(0, 0, &list));
    ASSERT_TRUE(split.SetPane(0, 1, &page));
    // The splitter has one row and two columns, so column 2 is out of range and must be refused.
    EXPECT_FALSE(split.SetPane(0, 2, &page));
    frame.SetCentralWidget(split.widget());
    frame.ShowWindow(SW_SHOW);
    // 150 is the ideal width and 30 the minimum. The new width is laid out by RecalcLayout, and
    // the second pane takes the rest of the 800; the bound of 500 leaves room for the splitter bar
    // and borders.
    split.SetColumnInfo(0, 150, 30);
    split.RecalcLayout();
    QApplication::processEvents();
    EXPECT_EQ(split.GetColumnWidth(0), 150);
    EXPECT_GT(split.GetColumnWidth(1), 500);
}

// ---- Placement ----------------------------------------------------------------------------------

TEST(MfcPlacement, SavedPlacementIsRestored)
{
    using kv::registry::Hive;
    const std::string key = "Software\\Ostrel\\Test\\POS";
    {
        // The block destroys the first window before the second is created, so the values read
        // back below can only have come from the registry.
        FrameWnd frame;
        ASSERT_TRUE(frame.Create("main"));
        frame.SetWindowPlacement({100, 120, 640, 480, false});
        frame.ShowWindow(SW_SHOW);
        ASSERT_TRUE(frame.SavePlacement(Hive::CurrentUser, key));
    }
    FrameWnd again;
    ASSERT_TRUE(again.Create("main"));
    ASSERT_TRUE(again.RestorePlacement(Hive::CurrentUser, key));
    const WindowPlacement p = again.GetWindowPlacement();
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 120);
    EXPECT_EQ(p.cx, 640);
    EXPECT_EQ(p.cy, 480);
    EXPECT_FALSE(p.maximized);

    // A key that was never written makes RestorePlacement return false, which a caller can tell
    // from a restored placement.
    FrameWnd fresh;
    ASSERT_TRUE(fresh.Create("main"));
    EXPECT_FALSE(fresh.RestorePlacement(Hive::CurrentUser, "Software\\Ostrel\\Test\\Nothing"));
}

TEST(MfcPlacement, APlacementNoScreenShowsComesBackOnScreen)
{
    using kv::registry::Hive;
    const std::string key = "Software\\Ostrel\\Test\\Lost";
    // Writes the values RestorePlacement reads, without a window. A registry DWORD is unsigned, so
    // -5000 is stored as 4294962296.
    for (auto [name, v] : {std::pair{"X", -5000}, {"Y", -5000}, {"CX", 300}, {"CY", 200}, {"MAXIMIZED", 0}})
        ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, key, name, uint32_t(v)));
    FrameWnd frame;
    ASSERT_TRUE(frame.Create("main"));
    ASSERT_TRUE(frame.RestorePlacement(Hive::CurrentUser, key));
    const WindowPlacement p = frame.GetWindowPlacement();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The window need not lie wholly on the screen, it only has to overlap the available area. The
    // width check shows that it is moved without being resized.
    EXPECT_TRUE(screen.intersects(QRect(p.x, p.y, p.cx, p.cy)));
    EXPECT_EQ(p.cx, 300);
}

// ---- Status bar ---------------------------------------------------------------------------------

TEST(MfcStatusBar, FixedPanesAndProgress)
{
    FrameWnd frame;
    ASSERT_TRUE(frame.Create("viewer"));
    StatusBar& sb = frame.CreateStatusBar({{0, "準備完了"}, {59143, "水平 0000dpi"}, {59146, "", 90}});
    frame.ShowWindow(SW_SHOW);
    QApplication::processEvents();
    // Panes are addressed by position from 0, not by id: 1 is the pane with id 59143. Index 7 is
    // past the three panes, so setting it does nothing and reading it gives an empty string.
    sb.SetPaneText(1, "水平 200dpi");
    sb.SetPaneText(2, "垂直 200dpi");
    sb.SetPaneText(7, "nowhere");
    EXPECT_EQ(sb.GetPaneText(1), "水平 200dpi");
    EXPECT_EQ(sb.GetPaneText(7), "");
    // Relies on the labels being found in pane order. The third pane was given a width of 90 and
    // must keep it although its text has changed.
    auto* pane2 = sb.bar()->findChildren<QLabel*>().at(2);
    EXPECT_EQ(pane2->width(), 90);
    EXPECT_FALSE(sb.isProgressVisible());
    sb.ShowProgress(true);
    sb.SetProgressRange(0, 100);
    // A position beyond the range is held at its upper end, so 150 becomes 100; the range
    // therefore has to be set first.
    sb.SetProgressPos(150);
    EXPECT_TRUE(sb.isProgressVisible());
    EXPECT_EQ(sb.GetProgressPos(), 100);
}

// ---- Views, timers, messages --------------------------------------------------------------------

// Invalidate on a scroll view repaints what it draws (its viewport), not only the frame around it.
TEST(ScrollViewInvalidate, RepaintsTheViewport)
{
    class Counting : public ScrollView {
    public:
        int drawn = 0;
        void OnDraw(QPainter&) override { ++drawn; }
    };
    QWidget host;
    host.resize(200, 200);
    Counting view;
    view.Create(&host);
    view.widget()->setGeometry(0, 0, 200, 200);
    host.show();
    QApplication::processEvents();
    // Showing the window may paint any number of times, so the test compares against the count so
    // far instead of a fixed one.
    const int before = view.drawn;
    view.Invalidate();
    QApplication::processEvents();
    EXPECT_GT(view.drawn, before);
}

// Drags a rectangle by exclusive-or: drawing the same rectangle a second time removes it. Press
// draws it, each move removes the old one and draws the new, release removes the last. Each
// removal has to use the very corners of the drawing before it, or a trace stays behind.
class RubberView : public ScrollView {
public:
    void OnDraw(QPainter& p) override { p.fillRect(0, 0, 50, 50, Qt::black); }
    void OnLButtonDown(UINT, POINT pt) override { start = last = pt; xorRect(rect()); }
    void OnMouseMove(UINT flags, POINT pt) override
    {
        if (!(flags & MK_LBUTTON))
            return;
        // Must come before last changes, because rect() is computed from it; afterwards the old
        // band could no longer be matched.
        xorRect(rect());
        last = pt;
        xorRect(rect());
    }
    void OnLButtonUp(UINT, POINT pt) override
    {
        xorRect(rect());
        last = pt;
        done = rect();
    }
    // The corners are not sorted, so a drag up or to the left gives a right below left or a bottom
    // below top.
    RECT rect() const { return {start.x, start.y, last.x, last.y}; }
    POINT start{0, 0}, last{0, 0};
    RECT done{0, 0, 0, 0};
};

TEST(MfcViews, RubberBandIsAnXorOverlayAndLeavesNoTrace)
{
    MfcDriver driver;
    FrameWnd frame;
    ASSERT_TRUE(frame.Create("viewer"));
    Document doc;
    RubberView view;
    doc.AddView(&view);
    frame.SetView(&view);
    view.SetScrollSizes({400, 400});
    frame.widget()->resize(300, 300);
    frame.ShowWindow(SW_SHOW);
    QApplication::processEvents();

    driver.mouse(view, MfcDriver::Mouse::Press, 20, 20);
    driver.mouse(view, MfcDriver::Mouse::Move, 80, 70);
    driver.mouse(view, MfcDriver::Mouse::Move, 100, 90);
    ASSERT_EQ(view.overlay().size(), 1u);   // the earlier band was drawn off again
    // The viewport is found by the object name Qt gives it; the view's own widget is the scroll
    // area around it.
    QWidget* vp = view.widget()->findChild<QWidget*>("qt_scrollarea_viewport");
    ASSERT_NE(vp, nullptr);
    QImage img = vp->grab().toImage();
    // XOR inverts: white page -> black on the band, black drawing -> white.
    EXPECT_EQ(img.pixelColor(60, 20), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(20, 30), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(60, 60), QColor(Qt::white));   // inside, untouched
    driver.mouse(view, MfcDriver::Mouse::Release, 100, 90);
    // Release draws the band once more and so cancels it, leaving the overlay empty; the final
    // corner is kept in done.
    EXPECT_TRUE(view.overlay().empty());
    EXPECT_EQ(view.done.right, 100);
    img = vp->grab().toImage();
    EXPECT_EQ(img.pixelColor(60, 20), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(20, 30), QColor(Qt::black));

    // Drawing is in document coordinates: scrolled by 30, the black square moves up and left.
    view.ScrollToPosition({30, 30});
    EXPECT_EQ(view.GetScrollPosition().x, 30);
    img = vp->grab().toImage();
    // The square covers document pixels 0 to 49, so after scrolling by 30 it ends at viewport
    // pixel 19: 15 + 30 = 45 is inside, 25 + 30 = 55 outside.
    EXPECT_EQ(img.pixelColor(15, 15), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(25, 25), QColor(Qt::white));
}

TEST(MfcViews, UpdateAllViewsSkipsTheSender)
{
    struct CountingView : View {
        void OnUpdate(View*, LPARAM hint) override { hints.push_back(hint); }
        std::vector<LPARAM> hints;
    };
    Document doc;
    CountingView a, b;
    doc.AddView(&a);
    doc.AddView(&b);
    // The view passed as sender is skipped, since it made the change itself; the other one
    // receives the hint unchanged.
    doc.UpdateAllViews(&a, 7);
    EXPECT_TRUE(a.hints.empty());
    EXPECT_EQ(b.hints, std::vector<LPARAM>{7});
    {
        CountingView gone;
        doc.AddView(&gone);
    }
    EXPECT_EQ(doc.views().size(), 2u);   // a destroyed view leaves its document
}

TEST(MfcWindows, TimersByIdAndMessages)
{
    MfcDriver driver;
    struct TimerWnd : FrameWnd {
        void OnTimer(UINT id) override { ticks.push_back(id); }
        std::vector<UINT> ticks;
    } w;
    ASSERT_TRUE(w.Create("timers"));
    w.SetTimer(1002, 5);
    ASSERT_TRUE(driver.waitFor([&] { return w.ticks.size() >= 2; }, 2000));
    // KillTimer returns true while the timer runs and false once it is gone. The 30 ms wait covers
    // six periods of 5 ms, enough for a surviving timer to add a tick.
    EXPECT_TRUE(w.KillTimer(1002));
    EXPECT_FALSE(w.KillTimer(1002));
    const size_t n = w.ticks.size();
    QTest::qWait(30);
    EXPECT_EQ(w.ticks.size(), n);
    EXPECT_EQ(w.ticks.front(), 1002u);

    std::vector<std::pair<WPARAM, LPARAM>> got;
    w.onMessage(WM_USER + 0x81, [&](WPARAM wp, LPARAM lp) {
        got.emplace_back(wp, lp);
        return LRESULT(42);
    });
    // SendMessage runs the handler at once and returns its result, whereas PostMessage only queues
    // the message until events are processed.
    EXPECT_EQ(w.SendMessage(WM_USER + 0x81, 1, 2), 42);
    EXPECT_TRUE(w.PostMessage(WM_USER + 0x81, 3, 4));
    EXPECT_EQ(got.size(), 1u);   // posted: not yet
    QApplication::processEvents();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], std::make_pair(WPARAM(3), LPARAM(4)));
    EXPECT_EQ(Wnd::FromHandle(w.GetSafeHwnd()), &w);

    // A message posted to a window that is gone before delivery is dropped.
    HWND goneHandle = 0;
    {
        FrameWnd gone;
        ASSERT_TRUE(gone.Create("gone"));
        goneHandle = gone.GetSafeHwnd();
        bool ran = false;
        // The handler refers to a local of this block, so a delivery after the block would write
        // to a variable that no longer exists.
        gone.onMessage(WM_USER + 1, [&](WPARAM, LPARAM) { ran = true; return LRESULT(0); });
        gone.PostMessage(WM_USER + 1);
    }
    QApplication::processEvents();
    EXPECT_EQ(Wnd::FromHandle(goneHandle), nullptr);
}

// ---- A sample frame and dialog, grabbed ---------------------------------------------------------

int darkPixels(const QImage& img, const QRect& area)
{
    // Counts pixels with a grey value under 100, enough to tell drawn text from an empty area.
    // QRect's bottom and right are inclusive, hence <=, and the area is cut at the image's lower
    // and right edges. Widget geometry is used as image coordinates, which needs one image pixel
    // per widget unit.
    int n = 0;
    for (int y = area.top(); y <= area.bottom() && y < img.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 100)
                ++n;
    return n;
}

TEST(MfcGrab, SampleFrameAndDialogWithJapaneseCaptions)
{
    MfcDriver driver;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kv-mfc-grab-XXXXXX";
    const std::string dir = mkdtemp(tmpl);

    FrameWnd frame;
    ASSERT_TRUE(frame.Create("Kelvara Pro DarezIrovad"));
    frame.SetMenu({{"ファイル(&F)", 0, {{"開く(&O)...", 57601}, {"上書き保存(&S)", 57603}}},
                   {"表示(&V)", 0, {{"イメージツールバー(&I)", 32781}}},
                   {"ヘルプ(&H)", 0, {{"バージョン情報(&A)...", 57664}}}});
    frame.AddToolBar(59392, "標準", {{57601, "開く"}, {57603, "保存"}});
    frame.CreateStatusBar({{0, "準備完了"}, {59143, "水平 200dpi"}, {59146, "垂直 200dpi"}});
    frame.onCommand(57601, [] {});
    frame.widget()->resize(520, 300);
    const std::string framePng = dir + "/frame.png";
    ASSERT_TRUE(driver.grab(frame, framePng));
    const QImage frameImg(QString::fromStdString(framePng));
    ASSERT_FALSE(frameImg.isNull());
    EXPECT_EQ(frameImg.width(), 520);
    auto* menuBar = frame.mainWindow()->menuBar();
    EXPECT_GT(darkPixels(frameImg, menuBar->geometry()), 30);   // the menu captions are drawn
    auto* status = frame.GetStatusBar()->bar();
    EXPECT_GT(darkPixels(frameImg, status->geometry()), 30);

    // No item has a rectangle, so the dialog has to arrange them itself; the checks below test
    // that layout.
    Dialog dlg(DlgTemplate{4445, "検索と絞込み",
                           {{-1, ItemKind::GroupBox, "検索条件"},
                            {1008, ItemKind::CheckBox, "ファイル情報で検索する"},
                            {1004, ItemKind::PushButton, "設定..."},
                            {1009, ItemKind::CheckBox, "キーワードで検索する"},
                            {1005, ItemKind::PushButton, "設定..."},
                            {1006, ItemKind::CheckBox, "サブフォルダまで検索する"},
                            {1001, ItemKind::DefPushButton, "検索開始"},
                            {2, ItemKind::PushButton, "閉じる"}}});
    ASSERT_TRUE(dlg.Create());
    dlg.CheckDlgButton(1008, 1);
    const std::string dialogPng = dir + "/dialog.png";
    ASSERT_TRUE(driver.grab(dlg, dialogPng));
    const QImage dlgImg(QString::fromStdString(dialogPng));
    ASSERT_FALSE(dlgImg.isNull());
    QWidget* check = dlg.GetDlgItem(1008);
    // The item's origin is converted to dialog coordinates, because the grabbed image starts at
    // the dialog's corner and not at the item's parent.
    EXPECT_GT(darkPixels(dlgImg, QRect(check->mapTo(dlg.widget(), QPoint(0, 0)), check->size())), 30);
    // Laid out without geometry: every item shows whole inside the window.
    for (int id : {1008, 1004, 1009, 1005, 1006, 1001, 2}) {
        QWidget* w = dlg.GetDlgItem(id);
        const QRect r(w->mapTo(dlg.widget(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(dlg.widget()->rect().contains(r)) << id;
        // Narrower than the size hint would mean that the caption is cut off.
        EXPECT_GE(w->width(), w->sizeHint().width()) << id;
    }
    // Setting KV_KEEP_GRABS to any value keeps the images for viewing. Otherwise they are removed,
    // with the error_code overload so that a failed removal does not throw and fail the test.
    if (!std::getenv("KV_KEEP_GRABS")) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    } else {
        std::printf("grabs in %s\n", dir.c_str());
    }
}

// Dialogs placed by their template rectangles scale with the font's dialog units.
TEST(MfcGrab, TemplateRectanglesAreDialogUnits)
{
    Dialog dlg(DlgTemplate{231, "動作環境の設定",
                           {{1098, ItemKind::PushButton, "OK", 0, DlgRect{10, 250, 50, 14}},
                            {1099, ItemKind::PushButton, "キャンセル", 0, DlgRect{70, 250, 50, 14}}},
                           SIZE{298, 278}});
    ASSERT_TRUE(dlg.Create());
    QWidget* ok = dlg.GetDlgItem(1098);
    QWidget* cancel = dlg.GetDlgItem(1099);
    EXPECT_EQ(ok->width(), cancel->width());
    // Both buttons are 50 units wide and start 60 units apart, so the expected distance follows
    // from the measured width whatever the font: 100 pixels wide means 120 apart. One pixel is
    // allowed for rounding.
    EXPECT_NEAR(cancel->x() - ok->x(), ok->width() * 60 / 50, 1);
    // The template's 298 x 278 units must hold the button, which ends at 60 across and 264 down.
    EXPECT_GT(dlg.widget()->width(), ok->x() + ok->width());
    EXPECT_GT(dlg.widget()->height(), ok->y() + ok->height());
}

} // namespace
