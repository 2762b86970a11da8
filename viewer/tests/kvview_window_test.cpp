// The viewer's windows offscreen: a page window shows the page through the display engine with
// its marker objects over it at the view's scale, and the zoom commands follow the page's size.

#include "viewer/app/imageinfodlg.h"
#include "viewer/tests/kvviewtesting.h"
#include "viewer/app/kvviewview.h"
#include "viewer/app/mainframe.h"
#include "viewer/app/colourdlgs.h"
#include "viewer/app/linkbar.h"
#include "viewer/app/stitchdlg.h"
#include "viewer/docs/clipcopy.h"
#include "companions/V7idized/V7idized_testing.h"
#include "desk/applink/q7rmmcon.h"

#include "platform/com/module.h"
#include "platform/base/testing/process.h"
#include "platform/imagekit/imagekit.h"
#include "platform/print/print.h"
#include "platform/registry/registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"
#include "platform/ui/toolpictures.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QPushButton>
#include <QMenuBar>
#include <QMenu>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>
#include <QSlider>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives the folder of the built binaries, taken from KV_BINARY_DIR. The null check comes first
// because a std::string must not be built from a null pointer. With the variable unset the result
// is an empty string, not a path.
std::string binDir()
{
    const char* bin = std::getenv("KV_BINARY_DIR");
    return bin ? std::string(bin) + "/bin" : std::string();
}

// A white 24-bit BMP of w x h.
fs::path whiteBmp(const fs::path& path, int w, int h)
{
    // BMP rows are padded to a multiple of 4 bytes. A row 30 pixels wide has 90 bytes of colour,
    // and (90 + 3) / 4 * 4 gives 92; a row of 300 pixels has 900 bytes and needs no padding.
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    // 54 bytes are the 14-byte file header and the 40-byte info header. Filling everything with
    // 0xFF makes the pixels white, and so the headers are zeroed afterwards: the fields not
    // written below, such as the compression, must read as 0.
    std::vector<uint8_t> b(54 + stride * size_t(h), 0xFF);
    std::memset(b.data(), 0, 54);
    // Copies the value byte by byte, because most of these offsets (2, 10, 14, 18) are not aligned
    // for a 32-bit store. The bytes land in the host's order, which must be little-endian as the
    // BMP format wants.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    // The sizes the reader goes by: the whole file's length at 2, the start of the pixels at 10
    // and the info header's own length at 14. They must agree with the buffer laid out above.
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    // Planes and bits per pixel are 16-bit fields. Only their low bytes are set here; the high
    // bytes are already 0 from the memset.
    b[26] = 1;
    b[28] = 24;
    // 7874 pixels a metre are 200 dpi (7874 x 0.0254 = 199.9996). Tests that show inches or the
    // resolution count on this value.
    put32(38, 7874);
    put32(42, 7874);
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file is therefore complete before a caller hands the returned path to OpenDocumentFile.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
}

// Gives each test a scratch folder of its own and makes the display servers available once for the
// whole suite. The frames are made in the tests themselves, so a test can size its window or set
// up presenters first.
class WindowTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The library folder is a static of the view
    // class, so it has to stand before a test makes its frame and opens a page.
    static void SetUpTestSuite()
    {
        kvview_testing::registerBuildServers({"Q7rmIfio.so", "Q7rmdisp.so"});
        CKvViewView::s_libraryFolder = binDir();
    }
    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's files.
        // Tests in one process share the name, which works because TearDown removes the folder
        // between them.
        dir = fs::temp_directory_path() / ("kvview_window_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The error_code form keeps a failed removal from throwing out of TearDown; a folder that
        // cannot be removed does not fail the test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// Finds an action anywhere below the widget by its exact caption, including the & of the mnemonic
// and the trailing dots. The first match wins, and a caption that does not exist gives null, so
// callers test the result before they trigger it.
QAction* actionNamed(QWidget& w, const QString& text)
{
    for (QAction* a : w.findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

// Puts one marker on a white page and looks at single pixels of the drawn view. Scales of 1 and up
// to the small numbers divide (2 is half size), while larger ones are percentages (200 is double
// size), as the sample points of the cases show.
TEST_F(WindowTest, APageShowsItsMarkerAtEveryScale)
{
    CMainFrame frame;
    frame.resize(1000, 800);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "white.bmp", 300, 240).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->scale(), 1) << "a page that fits opens at 1:1";

    // calloc zeroes the whole record, so the fields that are not set below have defined values.
    // The page gets the address of the common header, through which it handles records of
    // different kinds.
    auto* marker = static_cast<ANNOTOBJ_AREA*>(std::calloc(1, sizeof(ANNOTOBJ_AREA)));
    marker->common.type = 2;
    marker->common.rect = {20, 20, 60, 60};
    marker->common.flagC = 1;
    marker->color = 0x00FFFF; // yellow
    ANNOTOBJ* object = &marker->common;
    DWORD index = 0, detail = 0;
    ASSERT_EQ(doc->Page->AddObject(&object, &index, &detail), S_OK);

    // Each pair is one page point inside the marker's box of 20 to 60 and one outside, in view
    // pixels. At scale 2 the point 15 is page pixel 30 and 40 is 80; at 200 the point 80 is page
    // pixel 40 and 130 is 65.
    struct Case {
        int scale;
        QPoint inside, outside;
    } cases[] = {{1, {40, 40}, {100, 100}}, {2, {15, 15}, {40, 40}}, {200, {80, 80}, {130, 130}}};
    for (const Case& c : cases) {
        view->SetZoom(c.scale);
        ASSERT_EQ(view->scale(), c.scale);
        // With both bars at 0 the view's origin is the page's origin, so the sample points need
        // only the scale to be turned into page pixels.
        view->horizontalScrollBar()->setValue(0);
        view->verticalScrollBar()->setValue(0);
        const QImage shot = view->viewport()->grab().toImage();
        // The record holds the colour as 0x00BBGGRR and QImage gives 0xAARRGGBB. The yellow stored
        // as 0x00FFFF therefore reads back as 0xFFFF00 once the mask has dropped the alpha byte.
        EXPECT_EQ(shot.pixel(c.inside) & 0xFFFFFF, 0xFFFF00u) << "scale " << c.scale;
        EXPECT_EQ(shot.pixel(c.outside) & 0xFFFFFF, 0xFFFFFFu) << "scale " << c.scale;
    }
    // With the annotation display off the page shows alone.
    CKvViewView::s_showAnnotations = false;
    // The last case left the view at 200. Back at 1:1 the point (40, 40) is inside the marker's
    // box again, so a white pixel there shows that the marker was left out.
    view->SetZoom(1);
    const QImage plain = view->viewport()->grab().toImage();
    // The flag is a static shared by the views of the whole process. It is set back before the
    // check, so later tests draw their objects whatever the outcome here.
    CKvViewView::s_showAnnotations = true;
    EXPECT_EQ(plain.pixel(40, 40) & 0xFFFFFF, 0xFFFFFFu);

    // The page window shows the viewer's icon in its title bar, as it does with that icon set on
    // it, and not the toolkit's own picture.
    const QIcon icon = kv::ui::programIcon("kelvara-viewer");
    // A null icon has the cache key 0, so without this check two missing icons would pass the
    // comparison below.
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(frame.windowIcon().cacheKey(), icon.cacheKey());
    auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget());
    ASSERT_NE(sub, nullptr);
    // Shown normal, the page window has a title bar of its own to grab; a maximised one would not
    // show it inside the area. The events are then worked off so that the layout is done before
    // the picture is taken.
    sub->showNormal();
    QApplication::processEvents();
    const QImage shown = sub->grab().toImage();
    // The icon is set by hand only now, after the first picture. If the two pictures are equal,
    // the window was already showing this icon in its title bar.
    sub->setWindowIcon(icon);
    EXPECT_EQ(shown, sub->grab().toImage()) << "the page window's title bar";
    frame.documents().CloseAllDocuments();
}

// F1 in the viewer on a desktop without a browser: the suite's help window shows the viewer's
// manual (its help file beside the program, the manual installed beside the programs), and a
// reader finds the page's title on it. The Help menu's 目次 is the same command; バージョン情報
// stays after it.
TEST_F(WindowTest, F1ShowsTheManualInTheHelpWindow)
{
    // Holds for the scope of the test, so help cannot go to a browser of the desktop while the
    // test looks for the suite's own window.
    kv::ui::testing::NoDesktopBrowser noBrowser;
    // The call returns the presenter it replaces. That one is kept and put back at the end,
    // because the presenter is shared by the whole process and other tests install their own.
    auto oldHelp = kv::ui::setHelpPresenter(nullptr);
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    // The qualified call is needed: CMainFrame has an activateWindow of its own that takes a page
    // document, and it hides the QWidget method of the same name.
    frame.QWidget::activateWindow();
    // A shortcut fires only in the active window, so F1 sent before the activation is through
    // would be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    QAction* contents = actionNamed(frame, QStringLiteral("目次(&C)"));
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(contents->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_NE(actionNamed(frame, QStringLiteral("バージョン情報(&A)...")), nullptr);

    QTest::keyClick(&frame, Qt::Key_F1);
    QWidget* help = kv::ui::testing::shownHelpWindow();
    ASSERT_NE(help, nullptr) << "F1 showed no help window";
    auto* browser = help->findChild<QTextBrowser*>("kvHelpBrowser");
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->documentTitle().toStdString(), "イメージビューアの目次");
    // Only the end of the path is compared, since the folder in front of it depends on where the
    // programs were built or installed.
    EXPECT_NE(browser->source().toLocalFile().toStdString().find("share/kelvara/help/kvview/index.html"), std::string::npos)
        << browser->source().toString().toStdString();
    help->resize(720, 520);
    const std::string read = kv::ui::testing::readHelpWindow((dir / "help.png").string());
    EXPECT_NE(read.find("イメージビューアの目次"), std::string::npos) << "tesseract read: " << read;
    help->close();
    kv::ui::setHelpPresenter(oldHelp);
}

// Uses a page so long that both ends of the zoom range can be reached. The menu entries must be
// greyed at the same limits at which SetZoom refuses a scale.
TEST_F(WindowTest, ZoomCommandsFollowThePageSize)
{
    CMainFrame frame;
    frame.resize(1000, 800);
    frame.show();
    // 3100 x 300: the minimum scale is 8 (300 / 8 keeps 32 pixels); 9x is 27900 pixels, 10x 31000.
    ASSERT_NE(frame.documents().OpenDocumentFile(whiteBmp(dir / "long.bmp", 3100, 300).string()), nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->minimumScale(), 8);
    EXPECT_GT(view->scale(), 1) << "3100 pixels do not fit the window at 1:1";
    // The menu's states as the view menu shows them.
    view->SetZoom(1);
    // 9 times and 10 times lie on the two sides of the upper limit, with 27900 and 31000 pixels of
    // width. 1/8 and 1/9 lie on the two sides of the minimum scale of 8.
    QAction* nine = actionNamed(frame, QStringLiteral("&9倍"));
    QAction* ten = actionNamed(frame, QStringLiteral("&10倍"));
    QAction* eighth = actionNamed(frame, QStringLiteral("1/&8"));
    QAction* ninth = actionNamed(frame, QStringLiteral("1/&9"));
    ASSERT_TRUE(nine && ten && eighth && ninth);
    frame.documents().pageActivated(view->document()); // refreshes the command states
    EXPECT_TRUE(nine->isEnabled());
    EXPECT_FALSE(ten->isEnabled());
    EXPECT_TRUE(eighth->isEnabled());
    EXPECT_FALSE(ninth->isEnabled());
    // A refused zoom leaves the scale.
    view->SetZoom(1000);
    // 1000 means 1000 percent, the ten times that the menu greys above. The view keeps the scale
    // it had and does not fall back to the nearest allowed one.
    EXPECT_EQ(view->scale(), 1);
    frame.documents().CloseAllDocuments();
}

#include "viewer/app/annotedit.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <cmath>

namespace {

// Drives the text editor on a bare widget without a page. The expected sizes are computed from the
// metrics of the editor's own font, so the test does not depend on how that font is drawn on a
// machine.
TEST(AnnotTextEdit, TypingGrowsANewTextAndFiltersWhatTheTextNeverTakes)
{
    QWidget view;
    view.resize(600, 400);
    QPoint scroll(0, 0);
    // The widget is the editor's parent and deletes it. The lambda holds the scroll position by
    // reference, so the assignment near the end of the test reaches the editor without another
    // call.
    auto* edit = new CAnnotTextEdit(&view, [&] { return scroll; });
    QFont font("IPAGothic");
    // A size in pixels keeps the metrics independent of the screen's resolution.
    font.setPixelSize(20);
    // The last argument is true for a new text, whose box grows with the typing. The next test
    // passes false for an existing text, whose box stays as it was given, so the 10 x 10 here is
    // only a start.
    ASSERT_TRUE(edit->Create(QRect(30, 40, 10, 10), "", font, Qt::black, Qt::yellow, true));
    const QFontMetrics fm(edit->font());
    const int line = fm.height() + fm.leading();
    QTest::keyClicks(edit, "abc");
    // The measured width has room for one wide and one Latin character after the text, so the next
    // key does not fall outside the box. One line counts 1.3 line heights plus 1: with a line of
    // 20 pixels that is 27.
    EXPECT_EQ(edit->MeasureText(), QSize(fm.horizontalAdvance("abcあW"), int(std::trunc(1.3 * line + 1))));
    const QRect one = edit->GetBox();
    EXPECT_EQ(one.topLeft(), QPoint(30, 40));
    QTest::keyClick(edit, Qt::Key_Return);
    // After the Return the text has two lines and measures 2.5 line heights plus 1, the empty
    // second line included. With a line of 20 pixels that is 51.
    EXPECT_EQ(edit->MeasureText().height(), int(std::trunc(2.5 * line + 1)));
    EXPECT_GT(edit->GetBox().height(), one.height()) << "the box grows with each line";
    // Tab and character 127 insert nothing.
    QTest::keyClick(edit, Qt::Key_Tab);
    // In a plain Qt editor Ctrl+Backspace deletes the word before the cursor. The text expected
    // below still has its "abc" and its line break, so the editor swallows the key.
    QTest::keyClick(edit, Qt::Key_Backspace, Qt::ControlModifier);
    // The event is built by hand with key code 0 so that the character 127 arrives only as the
    // event's text, the way an input could bring it without a key of its own.
    QKeyEvent del(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(127)));
    QApplication::sendEvent(edit, &del);
    // GetText gives line breaks as CR LF, the form of the page's text records, whatever the editor
    // uses inside.
    EXPECT_EQ(edit->GetText(), "abc\r\n");
    EXPECT_TRUE(edit->IsModified());
    // The box stays on its spot of the page when the view scrolls.
    scroll = QPoint(5, 12);
    // The box was made at (30, 40) with no scrolling. Scrolled by (5, 12), the same spot of the
    // page is at (30 - 5, 40 - 12).
    EXPECT_EQ(edit->GetBox().topLeft(), QPoint(25, 28));
}

// Covers the editor on a text that already exists, where the box is fixed, and then the two rules
// for the modified flag and the length limit, each on a fresh editor.
TEST(AnnotTextEdit, AnExistingTextKeepsItsBoxAndTheLimitHolds)
{
    QWidget view;
    auto* edit = new CAnnotTextEdit(&view, [] { return QPoint(); });
    QFont font("IPAGothic");
    font.setPixelSize(16);
    ASSERT_TRUE(edit->Create(QRect(10, 10, 120, 60), "既存の付箋\r\n二行目", font, Qt::black, Qt::white, false));
    EXPECT_FALSE(edit->IsModified());
    // The line is far wider than the box's 120 pixels. It wraps inside, and the box is compared
    // whole, position and size.
    QTest::keyClicks(edit, "a long line that wraps at the box's width and goes on");
    EXPECT_EQ(edit->GetBox(), QRect(10, 10, 120, 60));
    // Copy leaves the text unmodified; Paste marks it even when it changes nothing.
    CAnnotTextEdit* fresh = new CAnnotTextEdit(&view, [] { return QPoint(); });
    ASSERT_TRUE(fresh->Create(QRect(0, 0, 50, 20), "x", font, Qt::black, Qt::white, false));
    fresh->selectAll();
    fresh->copy();
    EXPECT_FALSE(fresh->IsModified());
    // With an empty clipboard the paste inserts nothing, so the flag that is set afterwards comes
    // from the Paste call itself and not from a change of the text.
    QApplication::clipboard()->clear();
    fresh->Paste();
    EXPECT_TRUE(fresh->IsModified());

    // 59800 characters accept no more, typed or pasted.
    const std::string full(CAnnotTextEdit::kMaxText, 'z');
    CAnnotTextEdit* limited = new CAnnotTextEdit(&view, [] { return QPoint(); });
    ASSERT_TRUE(limited->Create(QRect(0, 0, 50, 20), full, font, Qt::black, Qt::white, false));
    // The cursor goes to the end so that nothing is selected and a key could only add to the text.
    // A key that replaced a selection would not test the limit.
    limited->moveCursor(QTextCursor::End);
    QTest::keyClicks(limited, "q");
    QApplication::clipboard()->setText("more");
    limited->Paste();
    // The sizes are byte counts. The filler is a one-byte letter, so here bytes and characters are
    // the same number.
    EXPECT_EQ(limited->GetText().size(), full.size());
}

} // namespace

#include "viewer/logic/annotations.h"

namespace {

// Sends one left-button event straight to the widget. The call returns after the widget has
// handled it, and it needs no real pointer and no active window. The buttons argument is what is
// held after the event, hence NoButton for a release.
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {})
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, mods);
    QApplication::sendEvent(w, &e);
}

// Presses, moves by way of the midpoint, moves to the end and releases there. A tool thus sees a
// move inside the band before the last one, which matters where the end lies outside the view.
void drag(QWidget* w, QPoint from, QPoint to, Qt::KeyboardModifiers mods = {})
{
    mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, mods);
    mouse(w, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton, mods);
    mouse(w, QEvent::MouseMove, to, Qt::LeftButton, mods);
    mouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton, mods);
}

// A click is a drag without distance, so a tool also gets two moves at the same point between
// press and release. A tool that makes something from a drag has to cope with a band of no size.
void click(QWidget* w, QPoint at, Qt::KeyboardModifiers mods = {}) { drag(w, at, at, mods); }

// Gives the order in which Qt delivers a real double-click: press, release, double-click, release.
// The first click acts by itself, so with the polygon tool it sets a vertex before the
// double-click closes the shape.
void doubleClick(QWidget* w, QPoint at)
{
    click(w, at);
    mouse(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

} // namespace

// Runs the mouse over the area tools, then the object selection, the note editor and the marker
// tool on one page at 1:1. With no scrolling, view points are page points throughout. Later steps
// count on the objects that earlier ones left.
TEST_F(WindowTest, MouseAreaShapesSelectionAndDoubleClicks)
{
    CMainFrame frame;
    frame.resize(1000, 800);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "mouse.bmp", 300, 240).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->scale(), 1);
    kvview::CKvViewEdit* edit = view->editing();
    ASSERT_NE(edit, nullptr);
    QWidget* vp = view->viewport();

    // A polygon of two vertices closed by a double-click leaves nothing.
    view->chooseTool(33);
    // The first vertex. The double-click that follows sets the second one and closes the polygon,
    // which is dropped because two points enclose nothing.
    click(vp, {10, 10});
    doubleClick(vp, {60, 10});
    EXPECT_EQ(edit->Areas.shapes(), 0);
    EXPECT_FALSE(edit->Areas.polygonOpen());
    // A triangle is kept.
    click(vp, {10, 100});
    // With the vertex before it and the double-click after it this makes three vertices, the
    // fewest that are kept as a polygon.
    click(vp, {60, 100});
    doubleClick(vp, {10, 150});
    EXPECT_EQ(edit->Areas.shapes(), 1);

    // Rectangles with Shift: a band without height makes none; four more make five and no sixth.
    view->chooseTool(34);
    // Both ends have y = 10, so the band has no height. Shift matters as well: it adds to the
    // selection, so the triangle is still there when the shapes are counted.
    drag(vp, {100, 10}, {140, 10}, Qt::ShiftModifier);
    EXPECT_EQ(edit->Areas.shapes(), 1);
    // The bands start at x = 100, 130, 160, 190 and 220 and do not touch. The triangle counts as a
    // shape, so the band at 190 is the fifth shape and the one at 220 is refused.
    for (int i = 0; i < 5; ++i)
        drag(vp, {100 + i * 30, 30}, {120 + i * 30, 50}, Qt::ShiftModifier);
    EXPECT_EQ(edit->Areas.shapes(), 5);
    EXPECT_TRUE(edit->Areas.full());
    // A click outside them clears the area selection.
    click(vp, {290, 230});
    EXPECT_EQ(edit->Areas.shapes(), 0);

    // Objects: a sticky note under a rectangle, a marker elsewhere.
    LOGFONTA font{};
    // A negative height in a LOGFONT is the height of the characters themselves in pixels, without
    // the internal leading.
    font.lfHeight = -14;
    kvview::ObjectSelection made;
    const kvview::AnnotationDefaults d;
    auto& docs = frame.documents();
    // CreateObject returns 0 when the object was made. Objects are numbered from 1 in this order:
    // the note is 1, the rectangle 2 and the marker 3, and the selections below name these
    // numbers.
    ASSERT_EQ(docs.CreateObject(*doc, kvview::makeTextRecord(kvview::kKindSticky, {10, 10, 100, 60}, "付箋", font, 0, 0, 200, {}), made), 0);
    ASSERT_EQ(docs.CreateObject(*doc, kvview::makeAreaRecord(kvview::kKindRectangle, {50, 30, 90, 50}, d, {}), made), 0);
    ASSERT_EQ(docs.CreateObject(*doc, kvview::makeAreaRecord(kvview::kKindMarker, {150, 150, 200, 200}, d, {}), made), 0);
    view->chooseTool(32);
    // The point (60, 40) is inside both the note's box (10 to 100, 10 to 60) and the rectangle's
    // (50 to 90, 30 to 50). The later object lies on top and is taken.
    click(vp, {60, 40});
    EXPECT_EQ(edit->Selection.selected(), std::vector<int>{2}) << "the topmost object under the pointer";
    click(vp, {170, 170});
    EXPECT_EQ(edit->Selection.selected(), std::vector<int>{3}) << "a click replaces";
    click(vp, {20, 20}, Qt::ShiftModifier);
    // The list does not follow the order of the clicks: the higher number stands first. Here 1 was
    // added to 3; in the test with the right clicks 2 is added to 1 and the list reads 2, 1.
    EXPECT_EQ(edit->Selection.selected(), (std::vector<int>{3, 1})) << "a Shift-click adds";

    // A double-click opens a text only when the topmost object there is a note or a string.
    doubleClick(vp, {60, 40});
    // The rectangle covers the note at this point, so no editor opens although a note lies
    // underneath. The next double-click, at (20, 20), meets the note alone.
    EXPECT_EQ(view->textEditor(), nullptr);
    doubleClick(vp, {20, 20});
    ASSERT_NE(view->textEditor(), nullptr);
    EXPECT_EQ(view->textEditor()->GetText(), "付箋");
    // Emptying the note deletes it when the edit ends.
    view->textEditor()->selectAll();
    // The key only empties the editor. The object is removed when EndTextEdit runs and finds no
    // text, so the count may be checked only after that call.
    QTest::keyClick(view->textEditor(), Qt::Key_Delete);
    view->EndTextEdit();
    EXPECT_EQ(docs.GetObjectCount(*doc), 2u);

    // The marker tool: a drag makes a marker, selected alone.
    view->chooseTool(2);
    // Deleting the note moved the others up: the rectangle is now 1 and the old marker 2. The new
    // marker therefore becomes 3, the number that the next checks use.
    drag(vp, {220, 100}, {250, 130});
    ASSERT_EQ(docs.GetObjectCount(*doc), 3u);
    EXPECT_EQ(docs.GetObject(*doc, 3)->type, kvview::kKindMarker);
    EXPECT_EQ(edit->Selection.selected(), std::vector<int>{3});
    EXPECT_NE(vp->grab().toImage().pixel(235, 115) & 0xFFFFFF, 0xFFFFFFu) << "the marker shows";
    // A deleted object stays hidden until the next edit: it is no longer drawn. (The delete
    // command asks first; the hidden list is what it leaves.)
    edit->Hidden = {3};
    // The grab paints the view again, so the changed list takes effect without a call to update.
    // The object itself is still on the page; it is only left out of the drawing.
    EXPECT_EQ(vp->grab().toImage().pixel(235, 115) & 0xFFFFFF, 0xFFFFFFu);
    frame.documents().CloseAllDocuments();
}

// Works on a page larger than the window, so that scrolling comes into play. Objects are moved and
// resized first, then the right-click menus, the automatic scrolling and the hand are tried on the
// same page.
TEST_F(WindowTest, ObjectDragsRightClickMenusHandAndAutoScroll)
{
    CMainFrame frame;
    // Tall enough for the bars' three rows at this width and a view of 400 pixels.
    frame.resize(700, 660);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "drags.bmp", 1200, 900).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    // The page does not fit and opens reduced. At 1:1, with both bars at 0, one view pixel is one
    // page pixel, which the coordinates below need.
    view->SetZoom(1);
    QScrollBar* hbar = view->horizontalScrollBar();
    hbar->setValue(0);
    view->verticalScrollBar()->setValue(0);
    kvview::CKvViewEdit* edit = view->editing();
    ASSERT_NE(edit, nullptr);
    QWidget* vp = view->viewport();
    // A precondition: if the page fitted across, there would be nothing to scroll and the last two
    // parts of the test would prove nothing.
    ASSERT_LT(view->visiblePage().width(), 1200);
    auto& docs = frame.documents();
    const kvview::AnnotationDefaults d;
    kvview::ObjectSelection made;
    ASSERT_EQ(docs.CreateObject(*doc, kvview::makeAreaRecord(kvview::kKindRectangle, {20, 20, 60, 50}, d, {}), made), 0);
    ASSERT_EQ(docs.CreateObject(*doc, kvview::makeAreaRecord(kvview::kKindMarker, {100, 100, 140, 140}, d, {}), made), 0);
    // Turns an object's box into a vector, which the test library can compare and print in one
    // piece. The record is looked up anew on each call, so the box is the current one after a
    // drag.
    auto box = [&](int n) {
        const RECT r = docs.GetObject(*doc, n)->rect;
        return std::vector<LONG>{r.left, r.top, r.right, r.bottom};
    };

    // A selected object dragged moves; its bottom-right handle dragged resizes it about its top-left.
    view->chooseTool(32);
    click(vp, {30, 30});
    ASSERT_EQ(edit->Selection.selected(), std::vector<int>{1});
    // The pointer goes 50 to the right and 30 down, and the box follows by the same distance: from
    // (20, 20, 60, 50) to (70, 50, 110, 80).
    drag(vp, {30, 30}, {80, 60});
    EXPECT_EQ(box(1), (std::vector<LONG>{70, 50, 110, 80}));
    // The press is one pixel beyond the corner at (110, 80), still on its handle. The corner then
    // goes to the pointer itself: the result is (150, 100) and not the old corner moved by the
    // drag's 39 and 19 pixels.
    drag(vp, {111, 81}, {150, 100});
    EXPECT_EQ(box(1), (std::vector<LONG>{70, 50, 150, 100}));
    EXPECT_EQ(box(2), (std::vector<LONG>{100, 100, 140, 140})) << "the marker underneath stays";

    // Right clicks: the menu follows what lies under the pointer.
    std::vector<int> shown;
    // Records the menu's id instead of opening a menu. The function is a static and keeps a
    // reference to the local list, so it has to be taken out again before the test ends.
    CKvViewView::s_trackPopup = [&](CKvViewView&, int id, QPoint) { shown.push_back(id); };
    auto rightClick = [&](QPoint at, Qt::KeyboardModifiers mods = {}) {
        // The shared mouse helper sends only the left button, so the right-button press and
        // release are built here.
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(at), vp->mapToGlobal(QPointF(at)), Qt::RightButton,
                      Qt::RightButton, mods);
        QApplication::sendEvent(vp, &e);
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), vp->mapToGlobal(QPointF(at)), Qt::RightButton,
                       Qt::NoButton, mods);
        QApplication::sendEvent(vp, &up);
    };
    rightClick({400, 400});
    // The point lies on no object, so the click drops the selection before the menu is chosen.
    EXPECT_TRUE(edit->Selection.selected().empty()) << "off the selection it goes";
    rightClick({145, 90});
    // At (145, 90) only the resized rectangle is found, which now reaches to 150 and 100. The
    // marker begins at y = 100.
    EXPECT_EQ(edit->Selection.selected(), std::vector<int>{1}) << "the topmost object there";
    rightClick({105, 105}, Qt::ShiftModifier);
    EXPECT_EQ(edit->Selection.selected(), (std::vector<int>{2, 1})) << "Shift adds the object under the pointer";
    view->chooseTool(34);
    // Makes an area that contains (320, 320), so the next right click meets an area and no object.
    drag(vp, {300, 300}, {350, 350});
    rightClick({320, 320});
    // One id for each right click, in order: 149 where there was nothing, 151 for an object twice,
    // and 150 for the area.
    EXPECT_EQ(shown, (std::vector<int>{149, 151, 151, 150}));
    EXPECT_EQ(edit->Areas.shapes(), 1) << "the area menu keeps the area";
    CKvViewView::s_trackPopup = {};

    // A band dragged past the right edge stops at the last visible column and scrolls a line.
    edit->Areas.clear();
    // The bar's single step is the distance of one automatic scroll, and right is the last visible
    // column. Both are read before the drag, since the expected values are built from them.
    const int step = hbar->singleStep(), right = view->visiblePage().width() - 1;
    drag(vp, {100, 100}, {right + 200, 120});
    // The midpoint of the drag is still inside the view, so only the last move lies beyond the
    // edge, and the view scrolls by one step and no more.
    EXPECT_EQ(hbar->value(), step);
    ASSERT_EQ(edit->Areas.rects().size(), 1u);
    // The pointer was held at the last visible column, and the view had scrolled by one step by
    // then. In page pixels the band therefore ends at step + right, while its start stays at 100.
    EXPECT_EQ(edit->Areas.rects()[0].right, step + right) << "the confinement holds the band on the page";
    EXPECT_EQ(edit->Areas.rects()[0].left, 100);

    // The hand drags the page: the view scrolls against the pointer.
    view->chooseTool(34);
    // Choosing the tool that is already active drops it, and without a tool the view is at 35, the
    // hand. The area tool was active before this call.
    ASSERT_EQ(view->tool(), 35);
    const int before = hbar->value(), beforeY = view->verticalScrollBar()->value();
    drag(vp, {300, 300}, {240, 280});
    // The pointer went 60 to the left and 20 up, so the bars grow by 60 and 20: the page follows
    // the hand.
    EXPECT_EQ(hbar->value(), before + 60);
    EXPECT_EQ(view->verticalScrollBar()->value(), beforeY + 20);
    frame.documents().CloseAllDocuments();
}

#include "viewer/app/smalldlgs.h"

#include <QRadioButton>

#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>
#include <QSlider>

namespace {

// An 8-bit grey piece whose column x has the grey level 4x.
std::vector<uint8_t> greyPiece(int w, int h)
{
    // The same padding rule as for the 24-bit rows, with one byte a pixel: a width of 64 gives 64,
    // a width of 65 would give 68.
    const size_t stride = (size_t(w) + 3) / 4 * 4;
    std::vector<uint8_t> dib(40 + 1024 + stride * size_t(h), 0);
    BITMAPINFOHEADER head{};
    head.biSize = 40;
    head.biWidth = w;
    head.biHeight = h;
    head.biPlanes = 1;
    head.biBitCount = 8;
    std::memcpy(dib.data(), &head, 40);
    // The palette maps each index to the grey of the same level, so a pixel's byte can be read
    // directly as its brightness.
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD q{BYTE(i), BYTE(i), BYTE(i), 0};
        std::memcpy(dib.data() + 40 + 4 * i, &q, 4);
    }
    // The bitmap is stored bottom-up, but the rows are alike, so the order makes no difference.
    // The level is capped at 255, which first matters at column 64 (4 x 64 = 256); a piece 64 wide
    // ends at 252.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            dib[40 + 1024 + size_t(y) * stride + size_t(x)] = uint8_t(std::min(255, 4 * x));
    return dib;
}

// The first white column of the sample's top row.
int firstWhite(const QImage& sample)
{
    // Looks at row 0 only, which is enough because the rows of the grey piece are alike. A sample
    // without white gives -1, which matches no expected column.
    for (int x = 0; x < sample.width(); ++x)
        if ((sample.pixel(x, 0) & 0xFFFFFF) == 0xFFFFFF)
            return x;
    return -1;
}

} // namespace

// The dialog answers 1 until its first radio button is chosen and 0 after that. Callers depend on
// these two values, not on the order of the buttons.
TEST(SmallDialogs, LinkedPagesStartOnThePageShown)
{
    CLinkedPageDlg dlg;
    EXPECT_EQ(dlg.pages(), 1);
    dlg.findChildren<QRadioButton*>().front()->setChecked(true);
    EXPECT_EQ(dlg.pages(), 0);
}

TEST(SmallDialogs, DensityScrollEventsRedrawTheSample)
{
    const auto piece = greyPiece(64, 8);
    // The dialog works without a parent and is never shown; its sample can be read at once after
    // the construction.
    CDensityDlg dlg(nullptr, piece, 128);
    // Levels up to the density turn black: 4x <= 128 up to column 32.
    EXPECT_EQ(firstWhite(dlg.sample()), 33);
    // The expected column follows from the levels 4x. At 129 column 32 (128) is black and 33 (132)
    // white; at 98 column 24 (96) is black and 25 (100) white. A page step is 30 levels, from 128
    // to 98.
    struct Step {
        QAbstractSlider::SliderAction action;
        int density, white;
    } const steps[] = {
        {QAbstractSlider::SliderSingleStepAdd, 129, 33}, {QAbstractSlider::SliderSingleStepSub, 128, 33},
        {QAbstractSlider::SliderPageStepSub, 98, 25},    {QAbstractSlider::SliderPageStepAdd, 128, 33},
        {QAbstractSlider::SliderToMinimum, 0, 33},       // the ends set the bar without a new sample
    };
    for (const Step& s : steps) {
        // triggerAction runs the same path as a user's click on the bar: it reports the action and
        // then moves the slider. A plain setValue would skip the action that the dialog listens
        // to.
        dlg.bar()->triggerAction(s.action);
        EXPECT_EQ(dlg.density(), s.density) << s.action;
        EXPECT_EQ(dlg.bar()->sliderPosition(), s.density) << s.action;
        // In the last step the density is 0, yet the sample still has its first white at 33: it is
        // the sample of the step before.
        EXPECT_EQ(firstWhite(dlg.sample()), s.white) << s.action;
    }
}

#include "viewer/app/resizedlg.h"

#include <QComboBox>
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

// The result is in hundredths of a degree and negative to the left, so the direction is in the
// sign. The side can be changed after the angle was typed, and the angle is kept.
TEST(SmallDialogs, RotationAnglesAreSignedHundredths)
{
    CRotateAngleDlg dlg;
    EXPECT_EQ(dlg.hundredths(), -4500) << "45 degrees to the left at first";
    dlg.angle()->setValue(30);
    EXPECT_EQ(dlg.hundredths(), -3000);
    dlg.right()->setChecked(true);
    EXPECT_EQ(dlg.hundredths(), 3000);
    dlg.angle()->setValue(400);
    // The field stops at 359 degrees, so 400 becomes 359 and the result 35900.
    EXPECT_EQ(dlg.hundredths(), 35900);
}

// Follows one dialog through a change of units, a linked aspect, a refused OK and a value beyond
// the limit. The page is 200 x 100 pixels at 200 dpi, so an inch is 200 pixels both ways.
TEST(SmallDialogs, ResizeUnitsAspectAndLimits)
{
    std::vector<std::pair<int, int>> asked;
    // The page work refuses (an object question cancelled, say): the dialog stays open and nothing
    // is recorded as a former size.
    CResizeDlg dlg(nullptr, 200, 100, 200, 200, [&](int w, int h) {
        // Stands for the work on the page. It records the size asked for and returns 0, which
        // tells the dialog that the page was not changed; the count of the calls shows whether an
        // OK got that far.
        asked.emplace_back(w, h);
        return 0;
    });
    dlg.newChoice()->setChecked(true);
    dlg.unit()->setCurrentIndex(1);
    // In inches 200 pixels at 200 dpi are 1.00 and 100 pixels are 0.50. Index 1 of the unit list
    // is inches, 0 is pixels and 2 is centimetres.
    EXPECT_EQ(dlg.widthField()->text(), "1.00");
    EXPECT_EQ(dlg.heightField()->text(), "0.50");
    dlg.keepAspect()->setChecked(true);
    dlg.widthField()->clear();
    // Typed key by key, as a user would do it. The height follows the page's ratio of 2 to 1, so
    // half an inch of width makes 0.25 of height.
    QTest::keyClicks(dlg.widthField(), ".5");
    EXPECT_EQ(dlg.heightField()->text(), "0.25");
    dlg.accept();
    ASSERT_EQ(asked.size(), 1u);
    // The page work is asked in pixels whatever the unit of the fields: 0.5 x 200 = 100 and 0.25 x
    // 200 = 50.
    EXPECT_EQ(asked[0], std::make_pair(100, 50));
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // Beyond the inch limit at 200 dpi (163.83) nothing is asked.
    dlg.widthField()->setText("163.84");
    // 163.84 inches at 200 dpi would be 32768 pixels, while the limit of 163.83 gives 32766. The
    // check comes before the page work, so the list of asked sizes does not grow.
    dlg.accept();
    EXPECT_EQ(asked.size(), 1u);
    // Back to pixels: the typed values in pixels again.
    dlg.widthField()->setText("1.00");
    // Both fields are set anew, so the conversion below starts from 1.00 and 0.50 and not from the
    // refused value: 1.00 x 200 = 200 and 0.50 x 200 = 100.
    dlg.heightField()->setText("0.50");
    dlg.unit()->setCurrentIndex(0);
    EXPECT_EQ(dlg.widthField()->text(), "200");
    EXPECT_EQ(dlg.heightField()->text(), "100");
}

#include "viewer/docs/formersizes.h"

// The page of 300 x 150 pixels has different resolutions across and down: 300 / 200 and 150 / 100
// are both 1.50 inches, and 1.50 x 2.54 = 3.81 cm. Without a resolution the sizes are shown as
// 0.00 and greyed, and nothing is divided by 0.
TEST(SmallDialogs, ResizeShowsTheCurrentSizeInInchesAndCentimetresAndTheResolutions)
{
    struct Case {
        const char* what;
        int xDpi, yDpi;
        std::vector<std::pair<QString, bool>> lines; // text and whether it is enabled
    } const cases[] = {
        {"200 x 100 dpi", 200, 100,
         {{"横 1.50 × 縦 1.50 インチ ", true}, {"横 3.81 × 縦 3.81 cm ", true}, {"横 200 dpi", true},
          {"縦 100 dpi", true}}},
        {"no resolution: only the pixels count", 0, 0,
         {{"横 0.00 × 縦 0.00 インチ ", false}, {"横 0.00 × 縦 0.00 cm ", false}, {"横   0 dpi", true},
          {"縦   0 dpi", true}}},
    };
    for (const Case& c : cases) {
        // The empty function is enough, because the test never accepts the dialog and so never
        // asks for the page work.
        CResizeDlg dlg(nullptr, 300, 150, c.xDpi, c.yDpi, {});
        const QList<QLabel*> labels = dlg.findChildren<QLabel*>();
        for (const auto& [text, enabled] : c.lines) {
            // The lines are found by their whole text, including the blank at the end and the
            // padding of a short number. A missing line therefore means a changed format as well
            // as a missing label.
            const auto it = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == text; });
            ASSERT_NE(it, labels.end()) << c.what << ": no line " << text.toStdString();
            EXPECT_EQ((*it)->isEnabled(), enabled) << c.what << ": " << text.toStdString();
        }
    }
}

// Goes through the three units in order on one dialog. The order matters, because the typed fields
// are converted from the unit before, and a rounding in one step is carried into the next.
TEST(SmallDialogs, ResizeShowsFormerAndTypedSizesInTheOtherUnits)
{
    // 300 x 150 pixels at 200 x 100 dpi is 1.5 inches each way: widths go by the horizontal
    // resolution, heights by the vertical one.
    kvview::recordFormerSize(300, 150);
    // The dialog is made after the size was recorded, so that its list of former sizes contains
    // the entry looked up below.
    CResizeDlg dlg(nullptr, 200, 100, 200, 100, {});
    // Other programs' sizes may stand beside it: the entry is found by its registry text.
    const int entry = dlg.former()->findText(QStringLiteral("横 300 × 縦 150"));
    // findText gives -1 for a text it does not know, and the selection below would then be empty.
    ASSERT_GE(entry, 0);
    dlg.former()->setCurrentIndex(entry);
    struct Case {
        int unit;
        QString entry, unitName, former0, former1, typedW, typedH, typed0, typed1;
    } const cases[] = {
        {0, "横 300 × 縦 150", "ピクセル", "(横 1.50 × 縦 1.50 インチ)", "(横 3.81 × 縦 3.81 cm)", "200", "100",
         "(横 1.00 × 縦 1.00 インチ)", "(横 2.54 × 縦 2.54 cm)"},
        {1, "横 1.50 × 縦 1.50", "インチ", "(横 300 × 縦 150 ピクセル)", "(横 3.81 × 縦 3.81 cm)", "1.00", "1.00",
         "(横 200 × 縦 100 ピクセル)", "(横 2.54 × 縦 2.54 cm)"},
        // 2.54 cm reads as 1.01 inches: the conversion raises the value by 0.01 at a thousandths
        // digit of 5 or more (0.99999 here) without cutting it first, as stored sizes always had it.
        {2, "横 3.81 × 縦 3.81 ", "cm", "(横 300 × 縦 150 ピクセル)", "(横 1.50 × 縦 1.50 インチ)", "2.54", "2.54",
         "(横 202 × 縦 101 ピクセル)", "(横 1.01 × 縦 1.01 インチ)"},
    };
    for (const Case& c : cases) {
        dlg.unit()->setCurrentIndex(c.unit);
        // A change of unit rewrites the texts of the list but keeps the chosen entry, so the index
        // found at the start stays good for the whole loop.
        EXPECT_EQ(dlg.former()->currentIndex(), entry) << c.unit;
        EXPECT_EQ(dlg.former()->currentText(), c.entry) << c.unit;
        EXPECT_EQ(dlg.formerUnit(), c.unitName) << c.unit;
        EXPECT_EQ(dlg.formerRow(0), c.former0) << c.unit;
        EXPECT_EQ(dlg.formerRow(1), c.former1) << c.unit;
        EXPECT_EQ(dlg.widthField()->text(), c.typedW) << c.unit;
        EXPECT_EQ(dlg.heightField()->text(), c.typedH) << c.unit;
        EXPECT_EQ(dlg.typedRow(0), c.typed0) << c.unit;
        EXPECT_EQ(dlg.typedRow(1), c.typed1) << c.unit;
    }
    // Typing follows in the rows; the choice of a size greys the other choice's controls.
    dlg.widthField()->setText("4");
    // 4 cm are 1.5748 inches. The thousandths digit is 4, so nothing is added, and 1.5748 x 200 =
    // 314.96 shows as 315. The height still holds 2.54 cm, which goes through 1.0099 inches to
    // 101.
    EXPECT_EQ(dlg.typedRow(0), "(横 315 × 縦 101 ピクセル)");
    dlg.formerChoice()->setChecked(true);
    EXPECT_FALSE(dlg.widthField()->isEnabled());
    EXPECT_TRUE(dlg.former()->isEnabled());
    dlg.newChoice()->setChecked(true);
    EXPECT_TRUE(dlg.widthField()->isEnabled());
    EXPECT_FALSE(dlg.former()->isEnabled());
}

#include "viewer/app/panwnd.h"

// Builds the pan window directly with a bitmap of the test's own, so the sizes are known: 1200 x
// 960 view pixels on 150 x 120, one to eight.
TEST_F(WindowTest, PanWindowFrameAndDragToTheRightEdge)
{
    CMainFrame frame;
    frame.resize(1000, 800);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "pan.bmp", 300, 240).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    view->SetZoom(400); // 1200 x 960 in view pixels
    const QSize total = view->viewSizeAt(400);
    ASSERT_EQ(total, QSize(1200, 960));
    view->horizontalScrollBar()->setValue(0);
    view->verticalScrollBar()->setValue(0);
    const QSize client = view->viewport()->size();
    // Without this the view would have no range to scroll, and the drag below could not show
    // anything.
    ASSERT_LT(client.width(), total.width());
    QImage bitmap(150, 120, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    bool closed = false;
    // The view owns its pan window.
    CPanWnd& pan = *new CPanWnd(view, total, bitmap, [&] { closed = true; });
    const RECT f = pan.frame().frame();
    // The frame covers the same share of the small bitmap as the window does of the page. Adding
    // 1199 before the division rounds up: a client width of 900 gives 136199 / 1200 = 113, where
    // the exact value is 112.5.
    EXPECT_EQ(f.right - f.left, (150 * client.width() + 1199) / 1200) << "the frame's width rounds up";
    // A drag of the frame to the right edge scrolls the view to total - client.
    mouse(&pan, QEvent::MouseButtonPress, {2, 2}, Qt::LeftButton);
    // The pointer goes far beyond the 150 pixels of the bitmap. The frame stops at the edge, and
    // the view is scrolled from the frame's position and not from the pointer's.
    mouse(&pan, QEvent::MouseMove, {400, 2}, Qt::LeftButton);
    mouse(&pan, QEvent::MouseButtonRelease, {400, 2}, Qt::NoButton);
    EXPECT_EQ(pan.frame().frame().right, 150);
    EXPECT_EQ(view->horizontalScrollBar()->value(), total.width() - client.width());
    // Closes the window without the callback given to the constructor, so the flag must still be
    // false afterwards.
    pan.CloseQuietly();
    EXPECT_FALSE(closed);
    frame.documents().CloseAllDocuments();
}

namespace {

// Finds an entry by the captions of its menu and its own. The menu is told that it is about to
// open, so the enabled states of all its entries are brought up to date, also those of actions
// that a test already holds. An unknown caption gives null.
QAction* menuAction(QMainWindow& frame, const QString& menu, const QString& caption)
{
    for (QAction* top : frame.menuBar()->actions())
        if (top->text() == menu && top->menu()) {
            emit top->menu()->aboutToShow();
            for (QAction* a : top->menu()->actions())
                if (a->text() == caption)
                    return a;
        }
    return nullptr;
}

} // namespace

// Takes one object through a turn, its undo and the burning in. The states are read only through
// menuAction, because they are refreshed when a menu opens and not at the moment of the change.
TEST_F(WindowTest, EditMenusFollowTheUndoRecordAndTheObjects)
{
    CMainFrame frame;
    frame.resize(1000, 800);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "menus.bmp", 300, 240).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    kvview::ObjectSelection made;
    const kvview::AnnotationDefaults d;
    ASSERT_EQ(frame.documents().CreateObject(*doc, kvview::makeAreaRecord(kvview::kKindMarker, {10, 10, 50, 50}, d, {}), made), 0);

    QAction* undo = menuAction(frame, "編集(&E)", "元に戻す(&U)");
    QAction* angle = menuAction(frame, "イメージ(&I)", "任意角度回転(&A)");
    ASSERT_TRUE(undo && angle);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(angle->isEnabled()) << "greyed while an object shows";
    EXPECT_FALSE(menuAction(frame, "イメージ(&I)", "水平方向(&F)")->isEnabled()) << "mirror greyed likewise";
    // A quarter turn is offered although an object shows; only the free rotation and the mirroring
    // are held back by it. The turn leaves an undo record, which the next line sees in the edit
    // menu.
    menuAction(frame, "イメージ(&I)", "左90度回転(&L)")->trigger();
    EXPECT_TRUE(menuAction(frame, "編集(&E)", "元に戻す(&U)")->isEnabled());
    undo->trigger();
    // There is one step of undo. Taking the turn back uses up the record, and the entry is grey
    // again.
    EXPECT_FALSE(menuAction(frame, "編集(&E)", "元に戻す(&U)")->isEnabled()) << "a second undo is greyed";
    // Burnt in, the object no longer shows: the free rotation is offered.
    menuAction(frame, "編集情報(&A)", "編集情報の一括イメージ化(&M)")->trigger();
    EXPECT_TRUE(menuAction(frame, "イメージ(&I)", "任意角度回転(&A)")->isEnabled());
    EXPECT_TRUE(menuAction(frame, "イメージ(&I)", "水平方向(&F)")->isEnabled());
    frame.documents().CloseAllDocuments();
}

// Checks that a command that changes the page's size also reaches the status bar, without the page
// being opened or activated again.
TEST_F(WindowTest, ATrimShowsThePagesNewSizeInTheStatusBar)
{
    CMainFrame frame;
    frame.resize(1000, 800);
    frame.show();
    ASSERT_NE(frame.documents().OpenDocumentFile(whiteBmp(dir / "trim.bmp", 300, 240).string()), nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    // Looks for the pane by the unit at the end of its text, so the test does not depend on the
    // order of the panes. An empty result means that no pane shows a size.
    auto sizeShown = [&] {
        for (QLabel* pane : frame.statusBar()->findChildren<QLabel*>())
            if (pane->text().endsWith(QStringLiteral("ピクセル")))
                return pane->text();
        return QString();
    };
    EXPECT_EQ(sizeShown(), QStringLiteral("300 x 240 ピクセル"));
    // The area runs from 10 to 110 and from 20 to 70. Right and bottom do not belong to it, so the
    // trimmed page is 100 x 50.
    view->editing()->Areas.addRectangle(RECT{10, 20, 110, 70});
    QAction* trim = menuAction(frame, "イメージ(&I)", "切り抜き（トリミング）(&T)");
    ASSERT_NE(trim, nullptr);
    trim->trigger();
    EXPECT_EQ(sizeShown(), QStringLiteral("100 x 50 ピクセル"));
    frame.documents().CloseAllDocuments();
}

// The bar is narrow, so its title has to wrap. The test measures the label with the font in use
// and does not compare pictures.
TEST_F(WindowTest, TheLinkBarsTitleShowsWhole)
{
    CMainFrame frame;
    frame.resize(1000, 800);
    frame.show();
    CKvessaAppCntWin* bar = frame.connectBar();
    ASSERT_NE(bar, nullptr);
    bar->show();
    QApplication::processEvents();
    // What the bar's title bar shows of "Connect Bar" at the bar's width: every word whole.
    auto* title = qobject_cast<QLabel*>(bar->titleBarWidget());
    // Without a title widget of its own the dock would draw the title itself, and there would be
    // no label to measure.
    ASSERT_NE(title, nullptr) << "the dock's own title bar cuts the title to the bar's width";
    EXPECT_EQ(title->text(), QStringLiteral("Connect Bar"));
    const QFontMetrics metrics(title->font());
    // A wrapped title breaks only between words, so the width is enough when each single word
    // fits. The height check after the loop then makes sure that the lines made by the wrapping
    // are not cut off below.
    for (const QString& word : title->text().split(QLatin1Char(' ')))
        EXPECT_LE(metrics.horizontalAdvance(word), title->contentsRect().width()) << word.toStdString();
    EXPECT_GE(title->height(), title->heightForWidth(title->width()));
    EXPECT_LE(bar->width(), 90) << "the bar keeps its width";
}

#include "viewer/app/linewidthdlg.h"
#include "viewer/app/propertymenu.h"

#include "platform/ui/testing/driver.h"

#include <QSpinBox>
#include <QCursor>
#include <QTimer>

namespace {

// The item of the properties submenu (or of one of its popups) as it stands after the submenu
// was brought up to date, as on opening. The next call rebuilds the submenu: the item is gone then.
QAction* propertyItem(CMainFrame& frame, const QString& caption)
{
    // Null both when the submenu is missing and when it has no such entry. Tests use this to show
    // that a command is not offered at all, as opposed to being greyed.
    QMenu* properties = nullptr;
    for (QMenu* m : frame.menuBar()->findChildren<QMenu*>())
        if (m->title() == QStringLiteral("編集情報のプロパティ(&P)"))
            properties = m;
    if (!properties)
        return nullptr;
    // Rebuilds the submenu from the current selection. Actions returned by an earlier call are
    // deleted with the old entries, so callers ask again for each use and keep no pointer.
    emit properties->aboutToShow();
    // The list serves as a queue: popups found on the way are added at its end and searched later,
    // level by level. The loop runs by index because adding to the vector may move its storage and
    // would break an iterator.
    std::vector<QMenu*> menus{properties};
    for (std::size_t i = 0; i < menus.size(); ++i)
        for (QAction* a : menus[i]->actions()) {
            if (a->text() == caption)
                return a;
            if (a->menu())
                menus.push_back(a->menu());
        }
    return nullptr;
}

// Answers the next modal dialog's line width and presses OK.
void answerLineWidth(int width)
{
    // The timer fires inside the event loop of the modal dialog. The call must therefore come
    // before the trigger that opens the dialog, since the trigger returns only after the dialog is
    // closed.
    QTimer::singleShot(0, [width] {
        auto* dlg = dynamic_cast<CLineWidthDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->field()->setValue(width);
        dlg->accept();
    });
}

} // namespace

// The width is held between 1 and 999, and the sample line is drawn at most 14 wide, so 15 is
// shown as 15 with a sample of 14.
TEST(SmallDialogs, LineWidthClampsAndDrawsAtMostFourteen)
{
    struct Case {
        int given, shown, sample;
    } const cases[] = {{0, 1, 1}, {-5, 1, 1}, {14, 14, 14}, {15, 15, 14}, {1000, 999, 14}};
    for (const Case& c : cases) {
        int result = -1;
        CLineWidthDlg dlg(nullptr, c.given, &result);
        EXPECT_EQ(dlg.width(), c.shown) << c.given;
        EXPECT_EQ(dlg.sampleWidth(), c.sample) << c.given;
        // One dialog is first cancelled and then accepted. The caller's variable still has its -1
        // after the cancel, which shows that the result is written at OK and not while the value
        // is edited.
        dlg.reject();
        EXPECT_EQ(result, -1) << "Cancel writes nothing";
        dlg.accept();
        EXPECT_EQ(result, c.shown);
    }
}

// Covers the conversions between the font dialog's choice, the LOGFONT in an object's record and
// the stored settings. A height must survive the way through the dialog, and a face name must fit
// the record's fixed field.
TEST(PropertyFonts, RecordFontsAndFontRequests)
{
    // A choice without face or size falls back to "System" at -19 pixels; points are of a 96 dpi screen.
    kv::ui::FontChoice empty;
    empty.pointSize = 0;
    const LOGFONTA none = logFontOf(empty);
    EXPECT_STREQ(none.lfFaceName, "System");
    EXPECT_EQ(none.lfHeight, -19);
    kv::ui::FontChoice twenty;
    twenty.faceName = "IPAGothic";
    twenty.pointSize = 20;
    twenty.bold = true;
    // Points become pixels at 96 dpi: 20 x 96 / 72 = 26.67, rounded to 27 and stored negative.
    // Bold becomes the weight 700.
    const LOGFONTA f = logFontOf(twenty);
    EXPECT_EQ(f.lfHeight, -27);
    EXPECT_EQ(f.lfWeight, 700);
    // The font dialog shows the height in whole points, a size of its list, and a size kept
    // there gives the same height back.
    EXPECT_EQ(fontChoiceOf(f, 0).pointSize, 20);
    // The way there and back loses nothing for these heights. For -15 the points are 11.25, shown
    // as 11, and 11 x 96 / 72 = 14.67 gives 15 again. The positive 19 comes back as -19, since
    // only the size is kept and not the sign.
    for (const LONG height : {-11, -12, -13, -15, -16, -19, -21, -24, -27, -29, -32, -35, -37, -48, -64, -96, 19}) {
        LOGFONTA stored{};
        stored.lfHeight = height;
        const double points = fontChoiceOf(stored, 0).pointSize;
        EXPECT_EQ(points, std::round(std::abs(height) * 72.0 / 96.0)) << height;
        kv::ui::FontChoice kept;
        kept.pointSize = points;
        EXPECT_EQ(logFontOf(kept).lfHeight, -std::abs(height)) << height;
    }
    // A Japanese face is kept in CP932 in the record and comes back as it was.
    kvview::FontSetting gothic;
    gothic.faceName = "ＭＳ ゴシック";
    const LOGFONTA stored = logFontOf(gothic);
    // The same name has 19 bytes in UTF-8, so the length of 13 shows that the record holds the
    // converted form.
    EXPECT_EQ(std::strlen(stored.lfFaceName), 13u) << "six double-byte characters and a blank";
    EXPECT_EQ(fontSettingOf(stored, 0x123456).faceName, "ＭＳ ゴシック");
    // A LOGFONT has no field for a colour, so the colour travels beside it as the second argument
    // and must come out unchanged.
    EXPECT_EQ(fontSettingOf(stored, 0x123456).colour, 0x123456u);
    // A face too long for the record is cut between characters.
    kv::ui::FontChoice longFace;
    longFace.faceName = "あ" + std::string(40, 'a');
    // The field has 32 bytes with its closing zero. The first character takes 2 bytes, which
    // leaves room for 29 of the 40 letters: 31 in all.
    EXPECT_EQ(std::strlen(logFontOf(longFace).lfFaceName), 31u);
    kv::ui::FontChoice kanji;
    kanji.faceName = "漢字漢字漢字漢字漢字漢字漢字漢字漢字";
    // Two bytes for each character would make 36. A cut at 31 would split the sixteenth character,
    // so the name ends after fifteen, at 30 bytes.
    EXPECT_EQ(std::strlen(logFontOf(kanji).lfFaceName), 30u) << "no lead byte without its trail";
}

// The properties submenu changes with the selection: without one it edits the defaults for new
// objects, with one it edits that object. The test goes from the defaults to a drawn line and then
// to a note, and checks each time that the other side is left alone.
TEST_F(WindowTest, PropertyCommandsFollowTheSelectionAndSetDefaults)
{
    auto dialogs = std::make_shared<kv::ui::testing::ScriptedDialogs>();
    // The presenter is shared by the whole process. The old one is kept and put back at the end,
    // after the last dialog was asked.
    auto previous = kv::ui::setDialogPresenter(dialogs);
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "props.bmp", 300, 240).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->scale(), 1);
    kvview::CKvViewEdit* edit = view->editing();
    QWidget* vp = view->viewport();
    auto& docs = frame.documents();

    // Nothing selected: the defaults. A new default line colour and width reach the next line drawn.
    ASSERT_NE(propertyItem(frame, QStringLiteral("線色(&L)...")), nullptr);
    // The colour of an object is not offered without a selection. The entry is missing from the
    // submenu, not greyed, so the result is null.
    EXPECT_EQ(propertyItem(frame, QStringLiteral("色の設定(&C)...")), nullptr);
    // The answer has to be there before the command runs. A request that finds no answer counts as
    // cancelled, which the marker colour uses further down.
    dialogs->answerColor(0x00112233);
    propertyItem(frame, QStringLiteral("線色(&L)..."))->trigger();
    EXPECT_EQ(frame.settings().lineColor, 0x00112233u);
    const uint32_t marker = frame.settings().markColor;
    // The dialog offers the frame's 16 custom colours and keeps what it did to them, also on Cancel.
    frame.settings().customColours[3] = 0x00ABCDEF;
    dialogs->changeCustomColor(5, 0x00445566);
    propertyItem(frame, QStringLiteral("マーカ色(&M)..."))->trigger(); // cancelled
    EXPECT_EQ(frame.settings().markColor, marker);
    // The scripted presenter also keeps the requests. There are two by now, the line colour and
    // the cancelled marker colour, and the last one shows what the dialog was offered.
    ASSERT_EQ(dialogs->colorRequests.size(), 2u);
    ASSERT_EQ(dialogs->colorRequests.back().customColors.size(), 16u);
    EXPECT_EQ(dialogs->colorRequests.back().customColors[3], 0x00ABCDEFu);
    EXPECT_EQ(frame.settings().customColours[5], 0x00445566u);
    EXPECT_EQ(frame.settings().customColours[3], 0x00ABCDEFu);
    answerLineWidth(6);
    propertyItem(frame, QStringLiteral("直線(&S)..."))->trigger();
    EXPECT_EQ(frame.settings().straightLineWidth, 6);
    propertyItem(frame, QStringLiteral("終了点矢印(&E)"))->trigger();
    // The arrow setting takes the value 2 for an arrow at the end; below, both ends give 3. The
    // entry is fetched again for its check mark, since that is set when the submenu is rebuilt.
    EXPECT_EQ(frame.settings().lineArrow, 2);
    EXPECT_TRUE(propertyItem(frame, QStringLiteral("終了点矢印(&E)"))->isChecked());
    // The line tool draws with the defaults as they are now and leaves the new line selected. The
    // second half of the test needs that selection.
    view->chooseTool(8);
    drag(vp, {40, 40}, {120, 60});
    ASSERT_EQ(docs.GetObjectCount(*doc), 1u);
    // The kinds of records begin with the same common header, so the pointer to it can be read as
    // the full record once the kind is known. Here the tool that made the object guarantees a
    // line.
    const auto* line = reinterpret_cast<const ANNOTOBJ_LINE*>(docs.GetObject(*doc, 1));
    EXPECT_EQ(line->color, 0x00112233u);
    EXPECT_EQ(line->lineWidth, 6);
    EXPECT_EQ(line->arrow, 2);

    // A selected line: its colour and width, no font; the arrows mark and change the line's.
    ASSERT_EQ(edit->Selection.selected(), std::vector<int>{1});
    QAction* colour = propertyItem(frame, QStringLiteral("色の設定(&C)..."));
    ASSERT_NE(colour, nullptr);
    EXPECT_TRUE(colour->isEnabled());
    // A line has no text, so the font entry is there but greyed.
    EXPECT_FALSE(propertyItem(frame, QStringLiteral("フォント(&F)..."))->isEnabled());
    EXPECT_TRUE(propertyItem(frame, QStringLiteral("終了点矢印(&E)"))->isChecked());
    dialogs->answerColor(0x000000FF);
    propertyItem(frame, QStringLiteral("色の設定(&C)..."))->trigger(); // the submenu is rebuilt on opening
    ASSERT_EQ(dialogs->colorRequests.size(), 3u);
    EXPECT_EQ(dialogs->colorRequests.back().customColors[5], 0x00445566u) << "an object's colour offers them too";
    answerLineWidth(9);
    propertyItem(frame, QStringLiteral("線幅(&W)..."))->trigger();
    propertyItem(frame, QStringLiteral("両端矢印(&B)"))->trigger();
    // The record is fetched again after the three changes and not read through the old pointer,
    // which may no longer be the current record once a property was set.
    line = reinterpret_cast<const ANNOTOBJ_LINE*>(docs.GetObject(*doc, 1));
    EXPECT_EQ(line->color, 0x000000FFu);
    EXPECT_EQ(line->lineWidth, 9);
    EXPECT_EQ(line->arrow, 3);
    EXPECT_EQ(frame.settings().lineArrow, 2) << "the default stays";

    // A selected note: the font dialog starts from its font; OK sets font and colour, not the box.
    LOGFONTA font{};
    font.lfHeight = -16;
    std::strcpy(font.lfFaceName, "IPAGothic");
    kvview::ObjectSelection made;
    // The box is clear of the line, which ends at (120, 60), so the click below can only meet the
    // note.
    ASSERT_EQ(docs.CreateObject(*doc, kvview::makeTextRecord(kvview::kKindSticky, {150, 150, 250, 200}, "付箋", font, 0,
                                                              0x80FFFF, 200, {}),
                                made),
              0);
    view->chooseTool(32);
    click(vp, {160, 160});
    ASSERT_EQ(edit->Selection.selected(), std::vector<int>{2});
    kv::ui::FontChoice big;
    big.faceName = "IPAMincho";
    big.pointSize = 24;
    big.color = 0x0000FF00;
    dialogs->answerFont(big);
    propertyItem(frame, QStringLiteral("フォント(&F)..."))->trigger();
    ASSERT_FALSE(dialogs->fontRequests.empty());
    EXPECT_EQ(dialogs->fontRequests.back().initial.faceName, "IPAGothic");
    // The height of 16 pixels is shown as 16 x 72 / 96 = 12 points, the size in which the font
    // dialog works.
    EXPECT_EQ(dialogs->fontRequests.back().initial.pointSize, 12.0);
    const auto* note = reinterpret_cast<const ANNOTOBJ_TEXT*>(docs.GetObject(*doc, 2));
    EXPECT_STREQ(note->font.lfFaceName, "IPAMincho");
    // 24 points are 24 x 96 / 72 = 32 pixels.
    EXPECT_EQ(note->font.lfHeight, -32);
    EXPECT_EQ(note->textColor, 0x0000FF00u);
    // The larger font would need more room, but the box stays as the user drew it.
    EXPECT_EQ(note->common.rect.right, 250);
    frame.documents().CloseAllDocuments();
    kv::ui::setDialogPresenter(previous);
}

// Takes the stamp tool through an empty list, a text stamp, an image stamp and a missing picture,
// and then the tool for a text from a file. Objects are deleted on the way, because the later
// numbers depend on how many there are.
TEST_F(WindowTest, StampsAndTextsFromFilesPutWithTheTools)
{
    auto dialogs = std::make_shared<kv::ui::testing::ScriptedDialogs>();
    auto messages = std::make_shared<kv::ui::testing::ScriptedMessages>();
    auto previousDialogs = kv::ui::setDialogPresenter(dialogs);
    auto previousMessages = kv::ui::setMessagePresenter(messages);
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "stamps.bmp", 300, 240).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->scale(), 1);
    QWidget* vp = view->viewport();
    auto& docs = frame.documents();

    // A text stamp at a fixed clock: the date and time put in, the box from the band's top-left.
    std::tm at{};
    // Years count from 1900 and months from 0, so this is 27 June 2001. The -1 lets mktime find
    // out by itself whether summer time applies on that day.
    at.tm_year = 101, at.tm_mon = 5, at.tm_mday = 27, at.tm_hour = 9, at.tm_min = 5, at.tm_sec = 3, at.tm_isdst = -1;
    const std::time_t fixed = std::mktime(&at);
    // The clock is a static function of the view. It is replaced by one that stands still, as the
    // stamp's text would otherwise change from run to run, and is cleared again after the check.
    CKvViewView::s_clock = [fixed] { return fixed; };
    // The accessors give references to the frame's own values, so the test can set the list, its
    // length and the choice without the stamp dialog.
    frame.stampCount() = 0;
    view->chooseTool(19);
    drag(vp, {40, 30}, {60, 50});
    EXPECT_EQ(docs.GetObjectCount(*doc), 0u) << "no stamp without a list";
    IMSSTAMP stamp{};
    std::strcpy(stamp.name, "日時");
    // The two placeholders are kept in the stamp and filled in when it is put on the page: %x
    // becomes the date and %X the time.
    std::strcpy(stamp.text, "%x %X");
    stamp.kind = kStampText;
    stamp.colour = 0x000000FF;
    stamp.font.lfHeight = -16;
    frame.stamps()[0] = stamp;
    frame.stampCount() = 1;
    // The band is drawn from its bottom right to its top left. The stamp must still begin at the
    // smaller coordinates, (40, 30).
    drag(vp, {60, 50}, {40, 30});
    ASSERT_EQ(docs.GetObjectCount(*doc), 1u);
    const auto* t = reinterpret_cast<const ANNOTOBJ_TEXT*>(docs.GetObject(*doc, 1));
    EXPECT_EQ(t->common.type, kvview::kKindTextStamp);
    EXPECT_STREQ(t->text, "2001/06/27 09:05:03");
    EXPECT_EQ(t->textColor, 0x000000FFu);
    EXPECT_EQ(t->common.rect.left, 40);
    EXPECT_EQ(t->common.rect.top, 30);
    // Only the direction is checked, since the size of the box comes from the text in a font of
    // the system and not from the band.
    EXPECT_GT(t->common.rect.right, 40);
    EXPECT_GT(t->common.rect.bottom, 30);
    CKvViewView::s_clock = {};

    // An image stamp chosen from the list: the picture at its own size, cut at the page's right
    // edge with its aspect kept; a missing picture is named and makes nothing.
    const fs::path seal = whiteBmp(dir / "seal.bmp", 120, 60);
    IMSSTAMP image{};
    image.kind = kStampImage;
    std::strcpy(image.name, "印影");
    // snprintf cuts a long path at the end of the field and always closes it, which matters
    // because the path of the scratch folder has no fixed length.
    std::snprintf(image.text, sizeof image.text, "%s", seal.c_str());
    frame.stamps()[1] = image;
    IMSSTAMP lost = image;
    std::strcpy(lost.text, "/nonexistent/seal.bmp");
    frame.stamps()[2] = lost;
    frame.stampCount() = 3;
    // The choice counts from 0 in the list, unlike the numbers of the objects on a page, which
    // begin at 1.
    frame.stampChoice() = 1;
    drag(vp, {20, 150}, {30, 160});
    // From x = 250 only 50 of the picture's 120 pixels fit on the page. The height shrinks with
    // the width: 60 x 50 / 120 = 25, so the box ends at (300, 125). The stamp before it fits and
    // keeps its 120 x 60.
    drag(vp, {250, 100}, {260, 110});
    frame.stampChoice() = 2;
    // Counted before the drag, so that exactly the one message of the missing picture is seen and
    // earlier messages do not matter.
    const std::size_t shownBefore = messages->shown.size();
    drag(vp, {20, 20}, {30, 30});
    ASSERT_EQ(docs.GetObjectCount(*doc), 3u);
    const auto box = [&](int n) {
        const RECT r = docs.GetObject(*doc, n)->rect;
        return std::vector<LONG>{docs.GetObject(*doc, n)->type, r.left, r.top, r.right, r.bottom};
    };
    EXPECT_EQ(box(2), (std::vector<LONG>{kvview::kKindImageStamp, 20, 150, 140, 210}));
    EXPECT_EQ(box(3), (std::vector<LONG>{kvview::kKindImageStamp, 250, 100, 300, 125}));
    ASSERT_EQ(messages->shown.size(), shownBefore + 1);
    EXPECT_NE(messages->shown.back().text.find("/nonexistent/seal.bmp"), std::string::npos);
    // From the highest number down: deleting an object moves the later ones up, so the other
    // direction would hit the wrong one. The text stamp stays as object 1.
    for (int n = 3; n >= 2; --n)
        docs.DeleteObject(*doc, n);
    frame.stampCount() = 1;
    frame.stampChoice() = 0;

    // A text from a file near the right edge ends at the page's edge and grows 20 downward.
    const fs::path text = dir / "two lines.txt";
    // Written in binary mode, so the CR LF in the text reaches the file unchanged. The object's
    // text is compared with the same bytes below.
    std::ofstream(text, std::ios::binary) << "一行目の長いテキスト\r\n二行目";
    dialogs->answerFile({text.string()});
    view->chooseTool(23);
    drag(vp, {250, 100}, {260, 110});
    ASSERT_EQ(docs.GetObjectCount(*doc), 2u);
    t = reinterpret_cast<const ANNOTOBJ_TEXT*>(docs.GetObject(*doc, 2));
    EXPECT_EQ(t->common.type, kvview::kKindFileText);
    EXPECT_STREQ(t->text, "一行目の長いテキスト\r\n二行目");
    EXPECT_EQ(t->common.rect.left, 250);
    // The right edge is held at the page's width of 300 although the first line is longer than the
    // 50 pixels left.
    EXPECT_EQ(t->common.rect.right, 300);
    // Cancel of the file dialog makes nothing; a character without a stored form is refused, named.
    drag(vp, {20, 150}, {30, 160});
    const fs::path odd = dir / "odd.txt";
    // The four bytes at the end are a single character in UTF-8, U+1F600. The rest of the text
    // could be stored, yet the whole file is refused.
    std::ofstream(odd, std::ios::binary) << "絵文字 \xF0\x9F\x98\x80";
    dialogs->answerFile({odd.string()});
    drag(vp, {20, 150}, {30, 160});
    // Still the text stamp and the one text: neither the cancelled dialog before nor the refused
    // file added an object.
    EXPECT_EQ(docs.GetObjectCount(*doc), 2u);
    ASSERT_FALSE(messages->shown.empty());
    EXPECT_NE(messages->shown.back().text.find(odd.string()), std::string::npos);
    frame.documents().CloseAllDocuments();
    kv::ui::setDialogPresenter(previousDialogs);
    kv::ui::setMessagePresenter(previousMessages);
}

// Opens the pan window by its command, where an earlier test builds it by hand. The overview is
// also rendered separately, because its pixels can then be compared without the window's frame in
// the way.
TEST_F(WindowTest, PanWindowCommandShowsTheWholePageAtTheSmallestScale)
{
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "panned.bmp", 300, 240).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->scale(), 1);
    EXPECT_FALSE(view->panWindowEnabled()) << "the whole page shows";
    kvview::ObjectSelection made;
    ASSERT_EQ(frame.documents().CreateObject(
                  *doc, kvview::makeAreaRecord(kvview::kKindMarker, {100, 100, 200, 200}, kvview::AnnotationDefaults{}, {}),
                  made),
              0);
    // At four times the size the page no longer fits in the window, which is the condition for the
    // command.
    view->SetZoom(400);
    ASSERT_TRUE(view->panWindowEnabled());
    view->OnPanWindow();
    CPanWnd* pan = view->panWindow();
    ASSERT_NE(pan, nullptr);
    const int smallest = view->minimumScale();
    const QSize small = view->viewSizeAt(smallest);
    // The window has the size of the whole page at the smallest scale. The page view behind it
    // stays at its own scale; opening the overview is not a zoom.
    EXPECT_EQ(pan->size(), small);
    EXPECT_EQ(view->GetZoom(), 400) << "the view keeps its scale";
    // The overview shows the page with its objects: the marker in the middle, white around.
    const QImage overview = view->RenderPageBitmap(smallest);
    ASSERT_EQ(overview.size(), small);
    // Page pixels for each pixel of the overview. Dividing a page coordinate by it gives the place
    // in the small picture whatever the smallest scale is: 150 is the marker's middle, and 50 lies
    // outside its box of 100 to 200.
    const double r = 300.0 / small.width();
    EXPECT_NE(overview.pixel(int(150 / r), int(150 / r)) & 0xFFFFFF, 0xFFFFFFu) << "the marker";
    EXPECT_EQ(overview.pixel(int(50 / r), int(50 / r)) & 0xFFFFFF, 0xFFFFFFu);
    // A click on the page closes it.
    click(view->viewport(), {10, 10});
    EXPECT_EQ(view->panWindow(), nullptr);
    frame.documents().CloseAllDocuments();
}

// A drag whose window loses the focus gets no release, so the view has to finish it by itself.
// Shown once for a band of the area tool and once for an open polygon.
TEST_F(WindowTest, LosingTheFocusEndsADragWhereThePointerIs)
{
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "focus.bmp", 300, 240).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->scale(), 1);
    QWidget* vp = view->viewport();
    kvview::CKvViewEdit* edit = view->editing();
    // A band of the area tool, never released: the focus goes, the band ends at the pointer.
    view->chooseTool(34);
    mouse(vp, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton);
    mouse(vp, QEvent::MouseMove, {80, 70}, Qt::LeftButton);
    // The real pointer is put at a point other than the last move, (90, 60) after (80, 70). The
    // expected box ends at the former, so the view must ask for the pointer and not use the last
    // event.
    QCursor::setPos(vp->mapToGlobal(QPoint(90, 60)));
    // Some platforms ignore the request to move the pointer. The test is then skipped, as a
    // failure would say nothing about the view.
    if (vp->mapFromGlobal(QCursor::pos()) != QPoint(90, 60))
        GTEST_SKIP() << "the platform does not move the pointer";
    QFocusEvent out(QEvent::FocusOut);
    // Sent to the view and not to its viewport, since it is the view that holds the focus.
    QApplication::sendEvent(view, &out);
    ASSERT_EQ(edit->Areas.rects().size(), 1u);
    // The band is put in order first, so that the comparison does not depend on the direction of
    // the drag.
    const RECT r = kvview::normalized(edit->Areas.rects()[0]);
    EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}), std::vector<LONG>({20, 20, 90, 60}));
    // An open polygon is closed there.
    view->chooseTool(33);
    click(vp, {150, 150});
    click(vp, {200, 150});
    QCursor::setPos(vp->mapToGlobal(QPoint(170, 200)));
    // The same event object can be sent twice, because sendEvent handles it at once and does not
    // take it over.
    QApplication::sendEvent(view, &out);
    EXPECT_FALSE(edit->Areas.polygonOpen());
    ASSERT_EQ(edit->Areas.polygons().size(), 1u);
    // Two vertices were clicked, which alone would be dropped as no polygon. The third one comes
    // from the pointer's place.
    EXPECT_EQ(edit->Areas.polygons()[0].size() >= 3, true);
    frame.documents().CloseAllDocuments();
}

// Shows where a text's font comes from at each step: the defaults when it is new, its own record
// when it is edited again, and the font dialog while it is being typed.
TEST_F(WindowTest, TypedTextsTakeTheDefaultFontAndEditsKeepTheirOwn)
{
    auto messages = std::make_shared<kv::ui::testing::ScriptedMessages>();
    auto previousMessages = kv::ui::setMessagePresenter(messages);
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "typed.bmp", 300, 240).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->scale(), 1);
    QWidget* vp = view->viewport();
    auto& docs = frame.documents();
    // The defaults are set before the tool is used, since the editor takes them when it opens.
    frame.settings().stickyFont.height = -20;
    frame.settings().stickyFont.faceName = "IPAGothic";
    frame.settings().stickyFont.colour = 0x000000FF;
    frame.settings().labelBkColor = 0x00C0FFC0;

    view->chooseTool(1);
    drag(vp, {20, 20}, {80, 60});
    ASSERT_NE(view->textEditor(), nullptr);
    QTest::keyClicks(view->textEditor(), "abc");
    // The object comes into being here. Until this call the typed text is only in the editor, so
    // the count is checked afterwards.
    view->EndTextEdit();
    ASSERT_EQ(docs.GetObjectCount(*doc), 1u);
    // Looks the record up on each use. The later edit changes the note, and a pointer kept from
    // before might not show it.
    auto note = [&] { return reinterpret_cast<const ANNOTOBJ_TEXT*>(docs.GetObject(*doc, 1)); };
    EXPECT_EQ(note()->font.lfHeight, -20);
    EXPECT_STREQ(note()->font.lfFaceName, "IPAGothic");
    EXPECT_EQ(note()->textColor, 0x000000FFu);
    EXPECT_EQ(note()->backColor, 0x00C0FFC0u);

    // Editing the note again keeps its font and colour, whatever the defaults are by then.
    frame.settings().stickyFont.height = -40;
    frame.settings().stickyFont.colour = 0;
    view->chooseTool(32);
    doubleClick(vp, {25, 25});
    ASSERT_NE(view->textEditor(), nullptr);
    // The cursor is set to the end, so the letter is added to the text whatever the editor has
    // selected when it opens.
    view->textEditor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(view->textEditor(), "d");
    view->EndTextEdit();
    EXPECT_STREQ(note()->text, "abcd");
    EXPECT_EQ(note()->font.lfHeight, -20);
    EXPECT_EQ(note()->textColor, 0x000000FFu);

    // A default font too small for the page: no editor, the information named.
    frame.settings().stickyFont.height = -3;
    view->chooseTool(1);
    drag(vp, {150, 150}, {200, 200});
    // The font is judged when the editor is about to open, so no empty editor is left behind that
    // would have to be closed.
    EXPECT_EQ(view->textEditor(), nullptr);
    ASSERT_FALSE(messages->shown.empty());
    EXPECT_NE(messages->shown.back().text.find("付箋紙/文字列"), std::string::npos);

    // The font command while a string is typed: the editor and then the string take it; a font
    // that would show below 7 pixels is refused and the text keeps the one it had.
    auto dialogs = std::make_shared<kv::ui::testing::ScriptedDialogs>();
    auto previousDialogs = kv::ui::setDialogPresenter(dialogs);
    view->chooseTool(4);
    drag(vp, {150, 150}, {200, 200});
    ASSERT_NE(view->textEditor(), nullptr);
    kv::ui::FontChoice tiny;
    tiny.faceName = "IPAGothic";
    // 2 points are 2 x 96 / 72 = 2.67, so 3 pixels on the page at 1:1, well below the 7 that are
    // needed.
    tiny.pointSize = 2;
    dialogs->answerFont(tiny);
    const std::size_t shownBefore = messages->shown.size();
    propertyItem(frame, QStringLiteral("フォント(&F)..."))->trigger();
    // Exactly one message for the refused font. The editor stays open, and the next command
    // changes its font as if nothing had happened.
    EXPECT_EQ(messages->shown.size(), shownBefore + 1);
    kv::ui::FontChoice mincho;
    mincho.faceName = "IPAMincho";
    mincho.pointSize = 24;
    mincho.color = 0x0000FF00;
    dialogs->answerFont(mincho);
    propertyItem(frame, QStringLiteral("フォント(&F)..."))->trigger();
    ASSERT_NE(view->textEditor(), nullptr);
    EXPECT_EQ(view->textEditor()->font().family(), QStringLiteral("IPAMincho"));
    QTest::keyClicks(view->textEditor(), "x");
    view->EndTextEdit();
    ASSERT_EQ(docs.GetObjectCount(*doc), 2u);
    const auto* string = reinterpret_cast<const ANNOTOBJ_TEXT*>(docs.GetObject(*doc, 2));
    EXPECT_EQ(string->common.type, kvview::kKindString);
    EXPECT_STREQ(string->font.lfFaceName, "IPAMincho");
    // 24 points make 32 pixels, taken over from the editor into the record when the edit ended.
    // The colour of the font dialog came along in the same way.
    EXPECT_EQ(string->font.lfHeight, -32);
    EXPECT_EQ(string->textColor, 0x0000FF00u);
    kv::ui::setDialogPresenter(previousDialogs);
    frame.documents().CloseAllDocuments();
    kv::ui::setMessagePresenter(previousMessages);
}

// The check marks and the enabled states belong to the menu, and the tool belongs to the view.
// Both are brought together when the menu is about to open, so the test emits that signal after
// each change from outside.
TEST_F(WindowTest, ToolsFollowTheAnnotationDisplay)
{
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    ASSERT_NE(frame.documents().OpenDocumentFile(whiteBmp(dir / "tools.bmp", 300, 240).string()), nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    QMenu* annotations = nullptr;
    for (QAction* a : frame.menuBar()->actions())
        if (a->text() == QStringLiteral("編集情報(&A)"))
            annotations = a->menu();
    ASSERT_NE(annotations, nullptr);
    QAction* marker = actionNamed(frame, QStringLiteral("マーカ(&L)"));
    QAction* area = actionNamed(frame, QStringLiteral("四角形指定(&S)"));
    ASSERT_TRUE(marker && area);

    view->chooseTool(2);
    emit annotations->aboutToShow();
    EXPECT_TRUE(marker->isChecked());
    EXPECT_TRUE(marker->isEnabled());
    // Choosing the tool again leaves none.
    marker->trigger();
    // 35 is the value for no tool; the mouse is then the hand that moves the page.
    EXPECT_EQ(view->tool(), 35);
    // Hidden annotations: the marker tool falls back to none and is greyed; area tools stay.
    marker->trigger();
    ASSERT_EQ(view->tool(), 2);
    CKvViewView::s_showAnnotations = false;
    emit annotations->aboutToShow();
    // The tool itself is changed by the opening of the menu and not only greyed, because a marker
    // drawn now would not be visible. The area tool does not draw objects and stays on offer.
    EXPECT_EQ(view->tool(), 35);
    EXPECT_FALSE(marker->isEnabled());
    EXPECT_FALSE(marker->isChecked());
    EXPECT_TRUE(area->isEnabled());
    // Set back at once: the flag is shared by the views of the process and would hide the objects
    // of later tests.
    CKvViewView::s_showAnnotations = true;
    frame.documents().CloseAllDocuments();
}

// Reads the information from the dialog while it is open, because the command returns only after
// the dialog has gone.
TEST_F(WindowTest, ImageInformationCommandShowsThePageFacts)
{
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    // 300 x 240 at 200 dpi (7874 pixels a metre), turned a quarter: shown 240 x 300.
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "facts.bmp", 300, 240).string());
    ASSERT_NE(doc, nullptr);
    DWORD d = 0;
    // Turns the page directly, without the menu command. The information must give the size of the
    // page as it is shown and not the one in the file.
    ASSERT_EQ(doc->Page->Rotate(90, &d), S_OK);
    QAction* info = actionNamed(frame, QStringLiteral("イメージ情報(&I)"));
    ASSERT_NE(info, nullptr);
    std::vector<std::pair<QString, QString>> fields;
    // Runs inside the dialog's own event loop. It copies the fields into the list of the test and
    // then accepts the dialog, so that the trigger below can return.
    QTimer::singleShot(0, [&fields] {
        auto* dlg = dynamic_cast<CImageInfoDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        for (const char* name : {"SIZE", "COLOR", "Used Color", "XDPI", "YDPI", "TIME", "PEOPLE"})
            fields.emplace_back(QString::fromLatin1(name), dlg->field(QString::fromLatin1(name)));
        dlg->accept();
    });
    info->trigger();
    // 16777216 is 2 to the power of 24. The page is white all over, so one colour is in use, and a
    // plain BMP names neither a time nor a person.
    const std::vector<std::pair<QString, QString>> expected = {
        {"SIZE", QStringLiteral("240 × 300")}, {"COLOR", QStringLiteral("16777216 色(24ビットフルカラー)")},
        {"Used Color", QStringLiteral("1 色")}, {"XDPI", "200"}, {"YDPI", "200"},
        {"TIME", QStringLiteral("なし")}, {"PEOPLE", QStringLiteral("なし")},
    };
    EXPECT_EQ(fields, expected);
    frame.documents().CloseAllDocuments();

    // Depths without a name of their own show the general text.
    kvview::ImageInfo odd;
    // 16 bits are none of the depths with a text of its own. The field then shows its general
    // caption and is not left empty.
    odd.bits = 16;
    EXPECT_EQ(CImageInfoDlg(odd).field("COLOR"), QStringLiteral("色数"));
}

// Covers the two ways in which closing differs from the usual one: while the frame is busy it does
// not close at all, and at the end of the session it closes without the question about changed
// pages.
TEST_F(WindowTest, BusyFrameGreysItsControlsIgnoresClosingAndEndOfSessionClosesWithoutAsking)
{
    auto messages = std::make_shared<kv::ui::testing::ScriptedMessages>();
    auto previousMessages = kv::ui::setMessagePresenter(messages);
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "busy.bmp", 120, 80).string());
    ASSERT_NE(doc, nullptr);
    QMdiArea* area = frame.findChild<QMdiArea*>();
    ASSERT_NE(area, nullptr);
    // Takes the enabled state of the status bar, the page area, the tool bars and the top menus in
    // a fixed order. The length stays the same between calls, so a whole list can be compared at
    // once.
    const auto controls = [&] {
        std::vector<bool> enabled{frame.statusBar()->isEnabled(), area->isEnabled()};
        for (QToolBar* bar : frame.findChildren<QToolBar*>())
            enabled.push_back(bar->isEnabled());
        for (QAction* top : frame.menuBar()->actions())
            enabled.push_back(top->isEnabled());
        return enabled;
    };
    const std::vector<bool> before = controls();
    // Makes sure that tool bars and menus were really found; with only the first two entries the
    // comparisons below would pass too easily.
    ASSERT_GT(before.size(), 6u);

    frame.EnableUi(false);
    EXPECT_TRUE(frame.busy());
    EXPECT_EQ(controls(), std::vector<bool>(before.size(), false));
    EXPECT_EQ(frame.cursor().shape(), Qt::WaitCursor);
    // close returns false when the window ignored the request. The two checks after it make sure
    // that the page was not closed on the way either.
    EXPECT_FALSE(frame.close()) << "closing is ignored while busy";
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(frame.documents().documents().size(), 1u);

    frame.EnableUi(true);
    EXPECT_FALSE(frame.busy());
    EXPECT_EQ(controls(), std::vector<bool>(before.size(), true));
    EXPECT_EQ(frame.cursor().shape(), Qt::ArrowCursor);

    // The end of the session: a changed page is closed without a question; the linked-application
    // bar's visibility is what "Oparation ToolBar" records.
    ASSERT_NE(frame.connectBar(), nullptr);
    frame.connectBar()->show();
    // In an ordinary close a changed page leads to a question whether to save it. This is the
    // state that the end of the session has to pass over.
    doc->Modified = true;
    bool asked = false;
    // If a question did open, it would wait for an answer and the test would hang. The timer
    // closes it and notes that it was there. The frame is its context, so a timer that has not
    // fired is dropped with the frame.
    QTimer::singleShot(0, &frame, [&asked] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            asked = true;
            box->close();
        }
    });
    frame.endSession();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(frame.documents().documents().empty());
    EXPECT_TRUE(messages->shown.empty());
    // The bar was shown just before, and its state was taken into the settings when the session
    // ended.
    EXPECT_TRUE(frame.settings().operationBar);
    kv::ui::setMessagePresenter(previousMessages);
}

// Checks the pointer's shape by moving over the page without a button. The half-size page leaves a
// free strip in the window, which makes it possible to test beside the page too.
TEST_F(WindowTest, CursorsFollowTheToolAndAcceleratorsTheEditor)
{
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "cursors.bmp", 300, 240).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    // At half size the page (150 x 120 on screen) leaves room beside it in the window.
    view->SetZoom(2);
    ASSERT_EQ(view->scale(), 2);
    QWidget* vp = view->viewport();
    // The points (155, 125) used below must be inside the window but off the page of 150 x 120, or
    // the second check would prove nothing.
    ASSERT_GT(vp->width(), 160);
    ASSERT_GT(vp->height(), 130);
    // Sends a move and then reads the cursor. The view sets the shape when it handles the move, so
    // the reading has to come after it.
    const auto shapeAt = [&](QPoint at, Qt::MouseButtons buttons = Qt::NoButton) {
        mouse(vp, QEvent::MouseMove, at, buttons);
        return vp->cursor().shape();
    };

    // Over the page each tool shows its cursor; beside the page, and for the object selection, the arrow.
    struct Case {
        int tool;
        Qt::CursorShape onPage;
    } const tools[] = {
        {1, Qt::CrossCursor},  {2, Qt::CrossCursor},  {4, Qt::CrossCursor},  {8, Qt::CrossCursor},
        {16, Qt::CrossCursor}, {18, Qt::CrossCursor}, {24, Qt::CrossCursor}, {33, Qt::CrossCursor},
        {34, Qt::CrossCursor}, {19, Qt::PointingHandCursor}, {23, Qt::PointingHandCursor},
        {32, Qt::ArrowCursor}, {35, Qt::OpenHandCursor},
    };
    for (const Case& c : tools) {
        // Choosing the active tool again would drop it and give 35, so the call is left out when
        // the view already has the tool.
        if (view->tool() != c.tool)
            view->chooseTool(c.tool);
        ASSERT_EQ(view->tool(), c.tool);
        EXPECT_EQ(shapeAt({50, 50}), c.onPage) << c.tool;
        EXPECT_EQ(shapeAt({155, 125}), Qt::ArrowCursor) << c.tool << " beside the page";
    }
    // The hand closes while it holds the page.
    mouse(vp, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton);
    // The last case of the loop left the view without a tool, at 35, so this press takes hold of
    // the page.
    EXPECT_EQ(vp->cursor().shape(), Qt::ClosedHandCursor);
    mouse(vp, QEvent::MouseButtonRelease, {50, 50}, Qt::NoButton);
    EXPECT_EQ(vp->cursor().shape(), Qt::OpenHandCursor);

    // One selected object: its corners show their diagonals, its inside the move cross.
    kvview::ObjectSelection made;
    ASSERT_EQ(frame.documents().CreateObject(
                  *doc, kvview::makeAreaRecord(kvview::kKindMarker, {100, 100, 200, 160}, kvview::AnnotationDefaults{}, {}),
                  made),
              0);
    // The object was made through the documents and not with the mouse, so it is selected by hand.
    // On the half-size view its box runs from (50, 50) to (100, 80), and the next points are its
    // corners and its inside.
    view->editing()->Selection.selectOnly(1, kvview::kKindMarker);
    EXPECT_EQ(shapeAt({50, 50}), Qt::SizeFDiagCursor);
    EXPECT_EQ(shapeAt({100, 80}), Qt::SizeFDiagCursor);
    EXPECT_EQ(shapeAt({100, 50}), Qt::SizeBDiagCursor);
    EXPECT_EQ(shapeAt({50, 80}), Qt::SizeBDiagCursor);
    EXPECT_EQ(shapeAt({75, 65}), Qt::SizeAllCursor);
    // Without this the points of the next drag would meet the selected object's handles or body
    // instead of making a new text.
    view->editing()->Selection.clear();

    // Typing: Esc ends the edit and Ctrl+A is the editor's; afterwards Ctrl+A selects the objects.
    QAction* endEdit = frame.findChild<QAction*>(QStringLiteral("EndTextEdit"));
    QAction* selectAll = actionNamed(frame, QStringLiteral("すべて選択"));
    ASSERT_NE(endEdit, nullptr);
    ASSERT_NE(selectAll, nullptr);
    // The action that ends an edit is live only while there is an editor. Otherwise it would take
    // the Esc key away from other uses.
    EXPECT_FALSE(endEdit->isEnabled());
    view->chooseTool(4);
    drag(vp, {10, 10}, {40, 30});
    ASSERT_NE(view->textEditor(), nullptr);
    EXPECT_TRUE(endEdit->isEnabled());
    // The shortcut is taken from the menu command while a text is typed. If it stayed, Ctrl+A
    // would select the objects on the page and never reach the editor.
    EXPECT_TRUE(selectAll->shortcut().isEmpty());
    QTest::keyClicks(view->textEditor(), "ab");
    endEdit->trigger();
    EXPECT_EQ(view->textEditor(), nullptr);
    EXPECT_FALSE(endEdit->isEnabled());
    EXPECT_EQ(selectAll->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    // The marker from above and the typed string. Ending the edit keeps the text; only an empty
    // one is dropped.
    EXPECT_EQ(frame.documents().GetObjectCount(*doc), 2u) << "the typed string was kept";
    frame.documents().CloseAllDocuments();
}

#include "viewer/app/pagelist.h"

#include <QAbstractItemView>

// The list of open files tells apart choosing an entry and taking it. The keys decide: Enter shows
// the chosen file, Esc returns to the file that is shown, and the others leave both as they are.
TEST_F(WindowTest, PageListKeysAndTip)
{
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    ASSERT_NE(frame.documents().OpenDocumentFile(whiteBmp(dir / "first.bmp", 120, 80).string()), nullptr);
    ASSERT_NE(frame.documents().OpenDocumentFile(whiteBmp(dir / "second.bmp", 120, 80).string()), nullptr);
    auto* list = frame.findChild<QComboBox*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    // Reads the title from the active view and not from the list, since the two differ as long as
    // a choice has not been taken.
    const auto shownFile = [&] { return QString::fromStdString(frame.activeView()->document().BaseTitle); };
    ASSERT_EQ(shownFile(), "second.bmp");
    const int second = list->findText("second.bmp"), first = list->findText("first.bmp");

    // Enter has to be the last case. It changes the file shown, and the cases before it expect
    // "second.bmp" to be there.
    struct Case {
        const char* name;
        int key;
        int indexAfter; // the list's item after the key, from "first.bmp" chosen but not taken
        QString shownAfter;
    } const cases[] = {
        {"Delete does nothing", Qt::Key_Delete, first, "second.bmp"},
        {"F5 does nothing", Qt::Key_F5, first, "second.bmp"},
        {"Escape goes back to the file shown", Qt::Key_Escape, second, "second.bmp"},
        {"Enter takes the choice", Qt::Key_Return, first, "first.bmp"},
    };
    for (const Case& c : cases) {
        // A selection made from code only chooses the entry. It does not count as the user's
        // taking it, so the page shown does not change yet.
        list->setCurrentIndex(first);
        QTest::keyClick(list, Qt::Key(c.key));
        EXPECT_EQ(list->currentIndex(), c.indexAfter) << c.name;
        EXPECT_EQ(shownFile(), c.shownAfter) << c.name;
        EXPECT_FALSE(list->view()->isVisible()) << c.name;
    }
    // Down opens the closed list; the tip names the chosen file, or asks for one.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_TRUE(list->view()->isVisible());
    // The popup is closed again so that the tip is read from a closed list, as it is when the
    // pointer rests on it.
    list->hidePopup();
    EXPECT_EQ(CPageListKeys::tip(*list), list->currentText());
    // With the index -1 no file is chosen, and the tip turns into the general request to change
    // the file.
    list->setCurrentIndex(-1);
    EXPECT_EQ(CPageListKeys::tip(*list), QStringLiteral("ファイル変更"));
    frame.documents().CloseAllDocuments();
}

#include "platform/imagekit/imagekit.h"
#include "viewer/logic/pagenav.h"

#include <QMdiSubWindow>

namespace {

// A TIFF of `pages` white 24-bit pages of w x h.
fs::path whiteTiff(const fs::path& path, int pages, int w, int h)
{
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    // A 24-bit bitmap has no palette, so the pixels follow the 40-byte header directly. The 0xFF
    // makes them white, and the header is written over the start afterwards.
    std::vector<uint8_t> dib(40 + stride * size_t(h), 0xFF);
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = w;
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biXPelsPerMeter = header.biYPelsPerMeter = 7874;
    std::memcpy(dib.data(), &header, sizeof header);
    kv::imagekit::SaveOptions o;
    o.format = kv::imagekit::kFormatTiff;
    for (int p = 0; p < pages; ++p) {
        // The first page is saved without the flag and begins the file; the later ones are added
        // to it. With the flag off each time, each page would replace the one before.
        o.multiPage = p > 0;
        EXPECT_TRUE(kv::imagekit::savePage(path, dib, o).has_value());
    }
    return path;
}

} // namespace

// A page window just opened shows its page at the first scale that fits the free area, in a
// client area of the page's size on the screen: no scroll bar while the area has room.
TEST_F(WindowTest, ANewPageWindowFitsItsPageWithoutScrollBars)
{
    CMainFrame frame;
    frame.resize(900, 700);
    frame.show();
    auto& docs = frame.documents();
    struct Case {
        const char* name;
        int w, h;
    } const cases[] = {
        {"small page at full size", 200, 150},
        {"tall page reduced", 1700, 2200},
        {"wide page reduced", 2200, 1700},
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes a file of its own name, so a page of an earlier case cannot be found
        // again under the same path.
        const fs::path path = whiteBmp(dir / ("new" + std::to_string(file++) + ".bmp"), c.w, c.h);
        ASSERT_NE(docs.OpenDocumentFile(path.string()), nullptr);
        // The window gets its final size in the event loop. Scroll bars and sizes read before that
        // would be those of an unfinished layout.
        QApplication::processEvents();
        CKvViewView* view = frame.activeView();
        const QSize page = view->viewSizeAt(view->scale());
        EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(view->verticalScrollBar()->isVisible());
        // Equal sizes mean more than missing scroll bars: there is no spare margin around the page
        // either.
        EXPECT_EQ(view->viewport()->size(), page);
        docs.CloseAllDocuments();
    }
}

// First the command that fits a window to its page, for the four combinations of scroll bars, and
// then the place of the window when single-page mode replaces it by the next page's.
TEST_F(WindowTest, PageWindowsFitThePageAndASwitchedPageKeepsThePlace)
{
    CMainFrame frame;
    frame.resize(900, 700);
    frame.show();
    auto& docs = frame.documents();
    QAction* fit = actionNamed(frame, QStringLiteral("画像サイズに合わせる(&F)"));
    ASSERT_NE(fit, nullptr);

    // The view's client area is the page's view size, or the free area with one scroll bar for the
    // side that does not fit.
    struct Case {
        const char* name;
        int w, h, scale;
        bool horizontalBar, verticalBar;
    } const cases[] = {
        {"fits", 200, 150, 1, false, false},
        {"too tall", 100, 400, 300, false, true},
        {"too wide", 400, 100, 300, true, false},
        {"too large", 400, 300, 300, true, true},
    };
    int file = 0;
    // At 300 percent the sizes are 300 x 1200, 1200 x 300 and 1200 x 900 view pixels in a frame of
    // 900 x 700. So each case is too large in just the directions that its name says.
    for (const Case& c : cases) {
        kvview::CKvViewDoc* doc = docs.OpenDocumentFile(whiteBmp(dir / ("fit" + std::to_string(file++) + ".bmp"), c.w, c.h).string());
        ASSERT_NE(doc, nullptr) << c.name;
        CKvViewView* view = frame.activeView();
        view->SetZoom(c.scale);
        ASSERT_EQ(view->scale(), c.scale) << c.name;
        fit->trigger();
        QApplication::processEvents();
        const QSize page = view->viewSizeAt(c.scale), client = view->viewport()->size();
        EXPECT_EQ(view->horizontalScrollBar()->isVisible(), c.horizontalBar) << c.name;
        EXPECT_EQ(view->verticalScrollBar()->isVisible(), c.verticalBar) << c.name;
        // A side without a bar must match the page exactly. The side with a bar is limited by the
        // free area, whose size depends on the window's decoration and is therefore not compared.
        if (!c.horizontalBar) {
            EXPECT_EQ(client.width(), page.width()) << c.name;
        }
        if (!c.verticalBar) {
            EXPECT_EQ(client.height(), page.height()) << c.name;
        }
        docs.CloseAllDocuments();
    }

    // Single-page mode: the next page's window takes the place of the one it replaces, and stays
    // maximised when that one was.
    docs.SinglePageMode = true;
    kvview::CKvViewDoc* doc = docs.OpenDocumentFile(whiteTiff(dir / "pages.tif", 3, 120, 90).string());
    ASSERT_NE(doc, nullptr);
    auto* area = frame.findChild<QMdiArea*>();
    ASSERT_NE(area->activeSubWindow(), nullptr);
    // An odd place that no automatic arrangement is likely to choose. Finding the next window
    // there shows that the place was taken over.
    area->activeSubWindow()->move(37, 23);
    ASSERT_EQ(docs.GoToPage(kvview::kNextPage, 0), 0);
    ASSERT_EQ(frame.activeView()->document().PageNumber, 2);
    EXPECT_EQ(area->activeSubWindow()->geometry().topLeft(), QPoint(37, 23));
    EXPECT_FALSE(area->activeSubWindow()->isMaximized());
    // The state is changed between two page changes, so the same step is tested from a normal and
    // from a maximised window.
    area->activeSubWindow()->showMaximized();
    ASSERT_EQ(docs.GoToPage(kvview::kNextPage, 0), 0);
    ASSERT_EQ(frame.activeView()->document().PageNumber, 3);
    EXPECT_TRUE(area->activeSubWindow()->isMaximized());
    docs.CloseAllDocuments();
    docs.SinglePageMode = false;
}

#include "viewer/app/stampdlg.h"

#include <QListWidget>
#include <QPushButton>

// Works on the dialog without showing it. The list, the count and the choice belong to the caller,
// and the dialog gets pointers to them, so the results are read there after the OK.
TEST_F(WindowTest, StampDialogMakesTextAndImageStamps)
{
    auto dialogs = std::make_shared<kv::ui::testing::ScriptedDialogs>();
    auto previous = kv::ui::setDialogPresenter(dialogs);
    kv::stamps::StampList list;
    list.stamps[0].kind = kStampText;
    std::strcpy(list.stamps[0].name, "承認");
    std::strcpy(list.stamps[0].text, "承認");
    int32_t count = 1, choice = 0;
    CStampDlg dlg(nullptr, list.stamps, &count, &choice);
    // Finds a button by its caption. The null at the end is cast so that both returns of the
    // lambda have the same type.
    const auto button = [&](const QString& text) {
        for (QPushButton* b : dlg.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return static_cast<QPushButton*>(nullptr);
    };
    // The two line edits come in the order in which the dialog made them: the name first, then the
    // text or the picture's path. The count is checked before they are used by index.
    const QList<QLineEdit*> fields = dlg.findChildren<QLineEdit*>();
    auto* kind = dlg.findChild<QComboBox*>();
    ASSERT_EQ(fields.size(), 2);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->currentIndex(), 0) << "the first stamp is a text stamp";
    EXPECT_FALSE(button(QStringLiteral("参照(&B)..."))->isEnabled());

    // A new image stamp: its name cut to the record's 15 bytes at a whole character, its picture
    // chosen through the file dialog.
    button(QStringLiteral("追加(&A)"))->click();
    fields[0]->setText(QStringLiteral("印影のスタンプ"));
    kind->setCurrentIndex(1);
    // A change of the index from code does not send activated, which a combo box reports only for
    // a choice by the user. The signal is sent by hand, so that the dialog switches to the image
    // kind.
    emit kind->activated(1);
    ASSERT_TRUE(button(QStringLiteral("参照(&B)..."))->isEnabled());
    const fs::path seal = whiteBmp(dir / "seal.bmp", 40, 20);
    // The answer must be waiting before the button is clicked, since the file dialog is asked
    // during the click.
    dialogs->answerFile({seal.string()});
    button(QStringLiteral("参照(&B)..."))->click();
    EXPECT_EQ(fields[1]->text().toStdString(), seal.string());
    dlg.accept();
    ASSERT_EQ(count, 2);
    // The new stamp is also the chosen one. Counting from 0, the second entry has the index 1.
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(list.stamps[0].kind, kStampText);
    EXPECT_EQ(list.stamps[1].kind, kStampImage);
    // Each of these characters has 3 bytes in UTF-8, so the seven need 21. The 15 bytes of the
    // record hold exactly five of them.
    EXPECT_STREQ(list.stamps[1].name, "印影のスタ");
    EXPECT_EQ(std::string(list.stamps[1].text), seal.string());
    kv::ui::setDialogPresenter(previous);
}

// The size that the view works with is checked after the turn and after the undo. It must be read
// from the page both times, since a remembered size would still be the turned one.
TEST_F(WindowTest, UndoOfATurnShowsThePageAsItWas)
{
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "undoturn.bmp", 300, 200).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->scale(), 1);
    actionNamed(frame, QStringLiteral("左90度回転(&L)"))->trigger();
    EXPECT_EQ(view->viewSizeAt(1), QSize(200, 300));
    QAction* undo = actionNamed(frame, QStringLiteral("元に戻す(&U)"));
    ASSERT_NE(undo, nullptr);
    undo->trigger();
    EXPECT_EQ(view->viewSizeAt(1), QSize(300, 200)) << "the view reads the page again";
}

// Runs the whole path from the menu command to an open page. The page counts as changed and as
// scanned, as no file chosen by the user stands behind it yet.
TEST_F(WindowTest, TheScanCommandOpensTheTestScannersPageAsAScannedPage)
{
    CMainFrame frame;
    frame.show();
    QAction* scan = actionNamed(frame, QStringLiteral("スキャナ読取り(&Q)"));
    ASSERT_NE(scan, nullptr);
    scan->trigger(); // SANE's test backend through the project's dll.conf: one flatbed page
    ASSERT_EQ(frame.documents().documents().size(), 1u);
    kvview::CKvViewDoc& doc = *frame.documents().documents().front();
    EXPECT_TRUE(doc.Modified && doc.IsScanned);
    EXPECT_FALSE(frame.busy()) << "the frame is enabled again after the scan";
    // The path is copied before the documents are closed, because the reference to the document is
    // not valid afterwards. The file lies outside the test's folder, so it is removed here.
    const std::string scanned = doc.PathName;
    frame.documents().CloseAllDocuments();
    std::error_code ec;
    fs::remove(scanned, ec);

    // While busy the frame does not close.
    frame.EnableUi(false);
    // close asks the frame as a user would. The menus are looked at as well, since a busy frame
    // must not take new commands.
    EXPECT_FALSE(frame.close());
    EXPECT_FALSE(frame.menuBar()->actions().front()->isEnabled());
    frame.EnableUi(true);
    EXPECT_TRUE(frame.menuBar()->actions().front()->isEnabled());
}

namespace {

// A 1-bit page of 200 x 300 at 100 dpi, black in its top-left quarter ('A') or bottom-right ('B').
std::vector<uint8_t> quarterPage(char which)
{
    // Rows of 1-bit pixels are padded to 32 bits: (200 + 31) / 32 is 7 words, so 28 bytes for 200
    // pixels.
    const int w = 200, h = 300, stride = (w + 31) / 32 * 4;
    // The 8 bytes between the header and the rows are the palette of two colours with 4 bytes
    // each.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 8 + size_t(stride) * h, 0);
    BITMAPINFOHEADER hd{};
    hd.biSize = sizeof hd;
    hd.biWidth = w;
    // The negative height means that the rows are stored from the top down. So y = 0 is the top
    // row, and the quarters in the loop are where their names say.
    hd.biHeight = -h;
    hd.biPlanes = 1;
    hd.biBitCount = 1;
    // 3937 pixels a metre are 100 dpi, which makes the page 2 x 3 inches. The positions in the
    // printed result are computed from this.
    hd.biXPelsPerMeter = hd.biYPelsPerMeter = 3937;
    hd.biClrUsed = 2;
    std::memcpy(dib.data(), &hd, sizeof hd);
    std::memset(dib.data() + sizeof hd, 255, 3); // 0 white, 1 black
    uint8_t* rows = dib.data() + sizeof hd + 8;
    // Sets a bit for each pixel of the chosen quarter. The leftmost pixel of a byte is its highest
    // bit: x = 10 is bit 0x20 of byte 1. The buffer was zeroed, so the other pixels stay white.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (which == 'A' ? (x < w / 2 && y < h / 2) : (x >= w / 2 && y >= h / 2))
                rows[size_t(y) * stride + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    return dib;
}

// Takes the place of the print dialog and answers it at once, so that printing runs without a
// user. Derived test presenters can add answers for other dialogs.
class PdfDialog : public kv::print::PrintDialogPresenter {
public:
    kv::print::PrintDialogResult present(const kv::print::PrintDialogRequest& request) override
    {
        ++asked;
        kv::print::PrintDialogResult r;
        r.accepted = true;
        r.printer = kv::print::kPdfDevice;
        // The last page comes from the request, so the whole file is printed however many pages it
        // has.
        r.toPage = request.maxPage;
        r.outputFile = outputFile;
        return r;
    }
    int asked = 0;
    std::string outputFile; // named in the dialog, so parallel tests' "PdfFile" settings do not matter
};

} // namespace

TEST_F(WindowTest, TheFileMenuListsRecentFilesAndDropsOneThatNoLongerOpens)
{
    CMainFrame frame;
    kvview::RecentFileList& recent = frame.documents().Recent;
    // The list is kept between runs and may hold entries of other tests. It is emptied from the
    // front until nothing is left, and the menu is then told, so that the numbers below begin at
    // 1.
    while (!recent.entries().empty())
        recent.remove(recent.entries().front());
    frame.recentFilesChanged();
    const fs::path a = whiteBmp(dir / "recent_a.bmp", 20, 10), b = whiteBmp(dir / "recent_b.bmp", 20, 10);
    ASSERT_NE(frame.documents().OpenDocumentFile(a.string()), nullptr);
    ASSERT_NE(frame.documents().OpenDocumentFile(b.string()), nullptr);
    // The newest file stands first, so the one opened last has the index 0. The paths are read
    // from the list, because the menu shows them in the form that the list keeps.
    const std::string pathA = recent.entries().at(1), pathB = recent.entries().at(0);
    frame.documents().CloseAllDocuments();
    // Builds the caption as the menu does, with the number as the mnemonic. menuAction opens the
    // menu again each time, so the entries match the list of the moment.
    auto entry = [&frame](int n, const std::string& path) {
        return menuAction(frame, QStringLiteral("ファイル(&F)"),
                          QStringLiteral("&%1 %2").arg(n).arg(QString::fromStdString(path)));
    };
    ASSERT_NE(entry(1, pathB), nullptr);
    ASSERT_NE(entry(2, pathA), nullptr);
    fs::remove(a);
    ZuvScriptedMessages messages;
    // The file was removed from the disk, so opening it fails. The entry is dropped from the list
    // after the message, and the other file moves up to number 1.
    entry(2, pathA)->trigger();
    EXPECT_FALSE(messages.numbers().empty());
    EXPECT_EQ(recent.entries(), std::vector<std::string>{pathB});
    EXPECT_EQ(entry(2, pathA), nullptr);
    entry(1, pathB)->trigger();
    // The surviving entry really opens its page; a menu that only looked right would not pass
    // this.
    EXPECT_EQ(frame.documents().CountPageDocuments(true), 1);
    frame.documents().CloseAllDocuments();
}

TEST_F(WindowTest, ThePrinterSetUpSetsThePrinterTheViewerPrintsOn)
{
    // Adds the printer set-up to the printing presenter. It notes which printer the dialog was
    // offered and returns the PDF device together with the answer, so the same choice can be
    // cancelled first and then accepted.
    struct SetUp : PdfDialog {
        kv::print::PrintSetupResult presentSetup(const kv::print::PrintSetupRequest& request) override
        {
            preset = request.printer;
            return {answer, kv::print::kPdfDevice};
        }
        std::string preset;
        bool answer = false;
    };
    auto dialog = std::make_shared<SetUp>();
    auto previous = kv::print::setPrintDialogPresenter(dialog);
    kv::print::setProgramPrinter("");
    const std::string system = kv::print::defaultPrinter();
    CMainFrame frame;
    QAction* setUp = actionNamed(frame, QStringLiteral("プリンタの設定(&R)..."));
    ASSERT_NE(setUp, nullptr);
    setUp->trigger();
    // The set-up starts from the printer that is in force at the time.
    EXPECT_EQ(dialog->preset, system);
    // The presenter named another printer, but with the answer false. The choice must count only
    // together with an OK.
    EXPECT_EQ(kv::print::defaultPrinter(), system) << "cancelled";
    dialog->answer = true;
    setUp->trigger();
    EXPECT_EQ(kv::print::defaultPrinter(), kv::print::kPdfDevice);
    // The program's printer holds for the whole process, so it is reset before later tests print.
    kv::print::setProgramPrinter("");
    kv::print::setPrintDialogPresenter(previous);
}

// Prints through the menu with a presenter in place of the dialog and examines the PDF with the
// poppler tools. The two pages are black in opposite quarters, so a page that is missing, doubled
// or out of order is seen.
TEST_F(WindowTest, PrintingATwoPageFileWithBothWindowsOpenMakesATwoPagePdf)
{
    const fs::path tif = dir / "two.tif", pdf = dir / "out.pdf";
    kv::imagekit::SaveOptions o;
    o.format = kv::imagekit::kFormatTiff;
    ASSERT_TRUE(kv::imagekit::savePage(tif, quarterPage('A'), o));
    // From here on the page is added to the file; the first one was saved without the flag and
    // created it.
    o.multiPage = true;
    ASSERT_TRUE(kv::imagekit::savePage(tif, quarterPage('B'), o));
    auto dialog = std::make_shared<PdfDialog>();
    dialog->outputFile = pdf.string();
    auto previous = kv::print::setPrintDialogPresenter(dialog);

    CMainFrame frame;
    frame.show();
    ASSERT_NE(frame.documents().OpenDocumentFile(tif.string()), nullptr);
    // Opening the file gives one window for each page. A print command that went by windows could
    // print the pages twice, which the count of PDF pages would show.
    ASSERT_EQ(frame.documents().documents().size(), 2u);
    QAction* print = actionNamed(frame, QStringLiteral("印刷(&P)..."));
    ASSERT_NE(print, nullptr);
    print->trigger();
    kv::print::setPrintDialogPresenter(previous);
    // Asked once for the file, not once for each of its windows.
    EXPECT_EQ(dialog->asked, 1);
    frame.documents().CloseAllDocuments();

    std::string info;
    ASSERT_EQ(kv::testing::runProgram({"pdfinfo", pdf.string()}, &info), 0);
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    // Each side at 20 dpi: the page's 2 x 3 inches from the corner, black where its page is.
    ASSERT_EQ(kv::testing::runProgram({"pdftoppm", "-r", "20", "-gray", pdf.string(), (dir / "p").string()}), 0);
    std::vector<fs::path> sides;
    // The rendered pages are the only .pgm files in the folder, which also holds the TIFF and the
    // PDF.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pgm")
            sides.push_back(e.path());
    // A directory gives its entries in no fixed order. Sorted by name, the page numbers that
    // pdftoppm puts into the names bring page 1 first.
    std::sort(sides.begin(), sides.end());
    ASSERT_EQ(sides.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        std::ifstream in(sides[i], std::ios::binary);
        std::string magic;
        int w = 0, h = 0, max = 0;
        in >> magic >> w >> h >> max;
        // Exactly one white-space byte stands between the header and the pixels. It has to be
        // taken out here, or the picture would be read one pixel off.
        in.get();
        std::vector<unsigned char> px(size_t(w) * size_t(h));
        in.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
        // The pages were drawn in black and white, but the rendering smooths edges. A limit of 100
        // and points in the middle of the quarters keep that from mattering.
        auto dark = [&](int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)] < 100; };
        // At 20 dpi the page covers 40 x 60 pixels. (10, 15) is the middle of its top-left
        // quarter, black only on the first side, and (30, 45) the middle of the bottom-right one,
        // black only on the second.
        EXPECT_EQ(dark(10, 15), i == 0) << "side " << i + 1;
        EXPECT_EQ(dark(30, 45), i == 1) << "side " << i + 1;
    }
}

// Reads the whole menu at once for two depths of the same page, with the conversion to grey
// between them.
TEST_F(WindowTest, TheColourMenuFollowsThePageDepthAndRaisesIt)
{
    CMainFrame frame;
    frame.show();
    ASSERT_NE(frame.documents().OpenDocumentFile(whiteBmp(dir / "c.bmp", 30, 20).string()), nullptr);
    QMenu* menu = nullptr;
    for (QAction* a : frame.menuBar()->actions())
        if (a->text() == QStringLiteral("カラー(&C)"))
            menu = a->menu();
    ASSERT_NE(menu, nullptr);
    // Gives one digit for each entry in the order of the menu, separators left out. A new or moved
    // entry therefore changes the expected strings.
    auto enabled = [&] {
        emit menu->aboutToShow();
        std::string states;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                states += a->isEnabled() ? '1' : '0';
        return states;
    };
    EXPECT_EQ(enabled(), "1100011111") << "a full-colour page: no raise of its depth";
    actionNamed(frame, QStringLiteral("グレースケール化(&G)"))->trigger();
    DWORD bits = 0;
    frame.activeView()->document().Page->GetBitCount(&bits);
    EXPECT_EQ(bits, 8u);
    // Against the string for full colour two digits have changed: the fifth entry is now on and
    // the eighth is off. The page has 8 bits after the conversion.
    EXPECT_EQ(enabled(), "1100111011") << "a 256-colour page: raised to full colour, not reduced to 256";
    EXPECT_EQ(frame.statusBar()->currentMessage(), QStringLiteral("レディ"));
    frame.documents().CloseAllDocuments();
}

// Works on the dialogs without running them modally: the controls are moved, accept is called and
// the page is examined. The effects dialog comes first, as it must leave the page unchanged for
// the second half.
TEST_F(WindowTest, TheColourDialogsWriteOnOkAndTreatOkWithoutAChangeAsCancel)
{
    CMainFrame frame;
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "d.bmp", 30, 20).string());
    ASSERT_NE(doc, nullptr);
    CKvViewView* view = frame.activeView();
    kvview::CKvViewColour colour(frame.documents(), *doc, *view->editing(), frame);
    const std::vector<uint8_t> shown = kvview::shownPageDib(*doc);
    ASSERT_FALSE(shown.empty());

    CEffectDlg effects(&frame, colour, shown);
    // OK without a change ends as a cancel, so the page gets no undo record and is not marked as
    // changed.
    effects.accept();
    EXPECT_EQ(effects.result(), QDialog::Rejected) << "no effect switched on";
    EXPECT_FALSE(doc->Modified);

    CBrightnessDlg levels(&frame, colour, shown);
    levels.findChild<QSlider*>(QStringLiteral("brightness"))->setValue(-500);
    // The slider was moved from code, without a drag. The release is sent by hand, because that is
    // the moment at which the preview follows a mouse.
    emit levels.findChild<QSlider*>(QStringLiteral("brightness"))->sliderReleased();
    {
        // The preview follows the slider: the white page darkened, centred on the white pane.
        auto* pane = levels.findChild<QAbstractScrollArea*>(QStringLiteral("preview"));
        ASSERT_NE(pane, nullptr);
        const QImage shot = pane->viewport()->grab().toImage();
        EXPECT_LT(qRed(shot.pixel(shot.width() / 2, shot.height() / 2)), 200);
        EXPECT_EQ(qRed(shot.pixel(2, 2)), 255) << "the 30 x 20 page is drawn in the middle of the pane";
        // A key on the slider (no drag, no release) recomputes the preview at once.
        const int before = qRed(shot.pixel(shot.width() / 2, shot.height() / 2));
        // Home sets the slider to its lower end, below the -500 from before, so the page has to
        // become darker still.
        QTest::keyClick(levels.findChild<QSlider*>(QStringLiteral("brightness")), Qt::Key_Home);
        const QImage keyed = pane->viewport()->grab().toImage();
        EXPECT_LT(qRed(keyed.pixel(keyed.width() / 2, keyed.height() / 2)), before);
    }
    // Up to here only the preview was changed. The page itself is recomputed at the OK, together
    // with its undo record.
    levels.accept();
    EXPECT_EQ(levels.result(), QDialog::Accepted);
    EXPECT_TRUE(doc->Modified);
    EXPECT_EQ(view->editing()->undoKind(), 12);
    // One 24-bit pixel takes 3 bytes, and its row is padded to 4.
    BYTE px[4] = {};
    ASSERT_TRUE(frame.documents().ReadArea(*doc, RECT{5, 5, 6, 6}, px));
    EXPECT_LT(px[0], 200) << "the white page darkened";
    frame.documents().CloseAllDocuments();
}

// Each slider of the brightness dialog carries its ends' words on its own row: the low end's on
// its left, the high end's on its right.
TEST_F(WindowTest, TheBrightnessSlidersShowTheirEnds)
{
    CMainFrame frame;
    frame.show();
    kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(whiteBmp(dir / "ends.bmp", 30, 20).string());
    ASSERT_NE(doc, nullptr);
    kvview::CKvViewColour colour(frame.documents(), *doc, *frame.activeView()->editing(), frame);
    CBrightnessDlg levels(&frame, colour, kvview::shownPageDib(*doc));
    levels.show();
    // The positions compared below exist only after the dialog was shown and laid out.
    QApplication::processEvents();
    struct Case {
        const char* slider;
        const char* low;
        const char* high;
    } const cases[] = {
        {"brightness", "暗い", "明るい"},
        {"contrast", "小さい", "大きい"},
        {"gamma", "小さい", "大きい"},
    };
    const QList<QLabel*> labels = levels.findChildren<QLabel*>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slider);
        auto* slider = levels.findChild<QSlider*>(QString::fromUtf8(c.slider));
        ASSERT_NE(slider, nullptr);
        const QRect s(slider->mapTo(&levels, QPoint(0, 0)), slider->size());
        // A label counts when it overlaps the slider's row in height and lies wholly on the wanted
        // side. The place is needed beside the text, because two of the sliders have the same
        // words. Both rectangles are in the dialog's coordinates, since the widgets may have
        // different parents.
        auto onRow = [&](const char* text, bool left) {
            for (QLabel* l : labels) {
                const QRect r(l->mapTo(&levels, QPoint(0, 0)), l->size());
                if (l->isVisible() && l->text() == QString::fromUtf8(text) && r.top() < s.bottom() &&
                    r.bottom() > s.top() && (left ? r.right() <= s.left() : r.left() >= s.right()))
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(onRow(c.low, true)) << c.low << " left of the slider";
        EXPECT_TRUE(onRow(c.high, false)) << c.high << " right of the slider";
    }
    levels.reject();
    frame.documents().CloseAllDocuments();
}

TEST_F(WindowTest, TheColourPreviewsZoomInPowersOfTwoFromTheFactorThatFitsAndScrollWhenLarger)
{
    CMainFrame frame;
    frame.show();
    kvview::CKvViewDoc* big = frame.documents().OpenDocumentFile(whiteBmp(dir / "big.bmp", 1000, 500).string());
    ASSERT_NE(big, nullptr);
    kvview::CKvViewColour colour(frame.documents(), *big, *frame.activeView()->editing(), frame);
    const std::vector<uint8_t> shown = kvview::shownPageDib(*big);
    ASSERT_FALSE(shown.empty());

    // Each dialog's pane and the control that takes the focus from a button turning itself off.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
        const char* focus;
    } cases[] = {
        {"brightness", [&] { return std::make_unique<CBrightnessDlg>(&frame, colour, shown); }, "brightness"},
        {"effects", [&] { return std::make_unique<CEffectDlg>(&frame, colour, shown); }, "posterizeOn"},
        {"reduce", [&] { return std::make_unique<CReduceColorDlg>(&frame, colour, shown, 8); }, "palette"},
    };
    // The three dialogs share the same preview controls, found by their object names, so one
    // sequence of steps serves them all. Each dialog is made anew and starts at the factor that
    // fits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dlg = c.make();
        auto* in = dlg->findChild<QPushButton*>(QStringLiteral("zoomIn"));
        auto* out = dlg->findChild<QPushButton*>(QStringLiteral("zoomOut"));
        auto* ratio = dlg->findChild<QLabel*>(QStringLiteral("ratio"));
        auto* pane = dlg->findChild<QAbstractScrollArea*>(QStringLiteral("preview"));
        QWidget* focus = dlg->findChild<QWidget*>(QString::fromUtf8(c.focus));
        ASSERT_TRUE(in && out && ratio && pane && focus);
        // The visible size of the pane is read from the dialog, and the scroll ranges are computed
        // from it. The test holds for any size of the pane that needs the factor 4.
        const QSize port = pane->viewport()->size();
        // Steps from the fitting 1:4 down to 1:1 and back: the buttons, the ratio, the scroll range.
        struct Step {
            QPushButton* press;
            int factor;
            bool inOn, outOn;
        } steps[] = {{nullptr, 4, true, false}, {in, 2, true, true}, {in, 1, false, true}, {in, 1, false, true},
            {out, 2, true, true}, {out, 4, true, false}};
        for (const Step& s : steps) {
            // A click on a disabled button would not arrive at all. Sending the signal directly
            // goes past the button and shows that the dialog itself keeps to its limits.
            if (s.press && s.press->isEnabled())
                QTest::mouseClick(s.press, Qt::LeftButton);
            else if (s.press)
                emit s.press->clicked(); // a press that cannot happen changes nothing
            EXPECT_EQ(ratio->text(), QStringLiteral("[ 1 : %1 ]").arg(s.factor));
            EXPECT_EQ(in->isEnabled(), s.inOn) << s.factor;
            EXPECT_EQ(out->isEnabled(), s.outOn) << s.factor;
            // The page of 1000 x 500 is 500 x 250 at the factor 2 and 250 x 125 at 4. What goes
            // beyond the pane is the range of the bar, and a page that fits has a range of 0.
            EXPECT_EQ(pane->horizontalScrollBar()->maximum(), std::max(0, 1000 / s.factor - port.width()));
            EXPECT_EQ(pane->verticalScrollBar()->maximum(), std::max(0, 500 / s.factor - port.height()));
            EXPECT_EQ(pane->horizontalScrollBar()->value(), 0);
            if (s.press && !s.press->isEnabled()) {
                EXPECT_EQ(dlg->focusWidget(), focus) << "the focus leaves the button that turned off";
            }
        }
        // The steps ended at the factor 4. This click leads to 2, where the page can be scrolled,
        // and the one after the scrolling leads to 1.
        QTest::mouseClick(in, Qt::LeftButton);
        pane->horizontalScrollBar()->setValue(100);
        QTest::mouseClick(in, Qt::LeftButton);
        EXPECT_EQ(pane->horizontalScrollBar()->value(), 0) << "a zoom scrolls back to the origin";
    }

    // A page that fits the pane at full size: 1:1 and no zoom at all.
    kvview::CKvViewDoc* small = frame.documents().OpenDocumentFile(whiteBmp(dir / "small.bmp", 30, 20).string());
    ASSERT_NE(small, nullptr);
    // 30 x 20 pixels fit at full size, so the factor that fits is 1 and is at the same time the
    // largest magnification. Both buttons are off.
    CReduceColorDlg reduce(&frame, colour, kvview::shownPageDib(*small), 4);
    EXPECT_EQ(reduce.findChild<QLabel*>(QStringLiteral("ratio"))->text(), QStringLiteral("[ 1 : 1 ]"));
    EXPECT_FALSE(reduce.findChild<QPushButton*>(QStringLiteral("zoomIn"))->isEnabled());
    EXPECT_FALSE(reduce.findChild<QPushButton*>(QStringLiteral("zoomOut"))->isEnabled());
    frame.documents().CloseAllDocuments();
}

TEST_F(WindowTest, TheConnectBarWritesTheDefaultListAndHandsOverOnlyOnAReleaseOverAButton)
{
    // A settings store of this test's own: the list is written when missing.
    const char* shared = std::getenv("KELVARA_HOME");
    // The value is copied before it is changed: the pointer from getenv may not be used any more
    // after a setenv.
    const std::string keep = shared ? shared : "";
    const fs::path home = dir / "home";
    fs::create_directories(home);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    {
        // -1 means that there is no list at all, which is the state this test needs. The block
        // around it destroys the frame before the variable is put back, so nothing of it writes to
        // the shared settings.
        ASSERT_EQ(CZovFnc().GetFncNum(), -1);
        CMainFrame frame;
        frame.show();
        CKvessaAppCntWin* bar = frame.connectBar();
        ASSERT_NE(bar, nullptr);
        EXPECT_FALSE(bar->isVisible()) << "the bar starts hidden";
        // Reads the list and writes the default one when it is missing. The buttons below exist
        // only after this call.
        ASSERT_EQ(bar->Refresh(), 1);
        EXPECT_GE(CZovFnc().GetFncNum(), 3) << "the default list was written";
        ASSERT_FALSE(bar->entries().empty());
        bar->show();
        for (size_t i = 0; i < bar->entries().size(); ++i) {
            ASSERT_NE(bar->button(int(i)), nullptr);
            // The buttons are 40 pixels high with gaps of 4, so their tops are at 4, 48, 92 and so
            // on.
            EXPECT_EQ(bar->button(int(i))->geometry().top(), 4 + 44 * int(i));
            EXPECT_EQ(bar->button(int(i))->size(), QSize(40, 40));
        }

        ZuvScriptedMessages messages;
        QToolButton* first = bar->button(0);
        QTest::mousePress(first, Qt::LeftButton, {}, QPoint(20, 20));
        // (60, 60) is outside the button of 40 x 40. The release there must hand nothing over,
        // although the press was on the button.
        QTest::mouseMove(first, QPoint(60, 60));
        QTest::mouseRelease(first, Qt::LeftButton, {}, QPoint(60, 60));
        EXPECT_TRUE(messages.numbers().empty()) << "released away from the button: nothing";
        QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(20, 20));
        // The click does reach the hand-over, which then finds no open page and says so with its
        // message. This proves that the silence before came from the place of the release.
        EXPECT_EQ(messages.numbers(), (std::vector<int>{5889})) << "a click without a page window";
    }
    // An unset variable was noted as an empty text, so it is removed again and not set to an empty
    // value.
    if (keep.empty())
        ::unsetenv("KELVARA_HOME");
    else
        ::setenv("KELVARA_HOME", keep.c_str(), 1);
}

namespace {

// A wizard button as the user presses it: false when it is hidden or disabled.
bool pressWizard(CStitchDlg& wizard, const char* name)
{
    auto* b = wizard.findChild<QPushButton*>(QString::fromLatin1(name));
    // Visibility is asked relative to the wizard, because the tests never show the wizard itself;
    // a plain isVisible would be false for each button.
    if (!b || !b->isVisibleTo(&wizard) || !b->isEnabled())
        return false;
    b->click();
    return true;
}

QString wizardText(CStitchDlg& wizard, const char* name)
{
    return wizard.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

// Finishes the wizard from step 3 without the fine adjustment and the seam band.
kvview::CKvViewDoc* finishPlain(CStitchDlg& wizard)
{
    // Leads from step 3 to step 4, where the two options are. Both are switched off so that the
    // joined page follows from the placement alone and its size can be computed.
    if (!pressWizard(wizard, "next"))
        return nullptr;
    wizard.findChild<QCheckBox*>(QStringLiteral("fineAdjust"))->setChecked(false);
    wizard.findChild<QRadioButton*>(QStringLiteral("smoothOff"))->setChecked(true);
    EXPECT_EQ(wizard.findChild<QPushButton*>(QStringLiteral("next"))->text(), QStringLiteral("完了(&F)"));
    // The last press does the joining, and the new page is read from the wizard afterwards. It is
    // null when the joining failed.
    pressWizard(wizard, "next");
    return wizard.result();
}

} // namespace

// The stitching command is an item of the image menu (not of the tools), live once two page
// windows are open.
TEST_F(WindowTest, TheStitchingCommandIsInTheImageMenu)
{
    CMainFrame frame;
    frame.show();
    auto menuTitled = [&](const QString& title) -> QMenu* {
        for (QAction* a : frame.menuBar()->actions())
            if (a->text() == title)
                return a->menu();
        return nullptr;
    };
    // Compares only the beginning of the caption, so an entry with another mnemonic or ending
    // would be found too. The exact text is checked once, further down.
    auto stitchIn = [](QMenu* menu) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text().startsWith(QStringLiteral("つなぎ合わせ(ステッチング)")))
                return a;
        return nullptr;
    };
    QMenu* image = menuTitled(QStringLiteral("イメージ(&I)"));
    QMenu* tools = menuTitled(QStringLiteral("ツール(&T)"));
    ASSERT_TRUE(image && tools);
    EXPECT_EQ(stitchIn(tools), nullptr) << "not among the tools";
    QAction* stitch = stitchIn(image);
    ASSERT_NE(stitch, nullptr) << "in the image menu";
    EXPECT_EQ(stitch->text(), QStringLiteral("つなぎ合わせ(ステッチング)(&B)..."));
    ASSERT_TRUE(frame.documents().OpenDocumentFile(whiteBmp(dir / "s1.bmp", 40, 30).string()));
    ASSERT_TRUE(frame.documents().OpenDocumentFile(whiteBmp(dir / "s2.bmp", 40, 30).string()));
    // The state is refreshed when the menu opens, so the signal has to follow the opening of the
    // second page.
    emit image->aboutToShow();
    EXPECT_TRUE(stitch->isEnabled()) << "two page windows";
    frame.documents().CloseAllDocuments();
}

// Goes through the four steps forwards and backwards. The pages are 400 x 200 and 200 x 400, so
// sizes and places show which image is meant and at which factor.
TEST_F(WindowTest, TheStitchingWizardStepsZoomAndDragImage2IntoThePlacement)
{
    CMainFrame frame;
    frame.show();
    // Both pages need a factor of 2 to fit the preview.
    kvview::CKvViewDoc* a = frame.documents().OpenDocumentFile(whiteBmp(dir / "a.bmp", 400, 200).string());
    kvview::CKvViewDoc* b = frame.documents().OpenDocumentFile(whiteBmp(dir / "b.bmp", 200, 400).string());
    ASSERT_TRUE(a && b);
    CStitchDlg wizard(frame, {a, b});
    CDlgScrollView& pane = wizard.preview();
    auto* combo = wizard.findChild<QComboBox*>(QStringLiteral("pages"));
    auto* zoomIn = wizard.findChild<QPushButton*>(QStringLiteral("zoomIn"));
    auto* zoomOut = wizard.findChild<QPushButton*>(QStringLiteral("zoomOut"));
    // Compares all that a step shows: the number, the factor, the two zoom buttons, the size of
    // the canvas and whether one can go back, which is possible from the second step on.
    auto shows = [&](int step, const char* ratio, bool in, bool out, SIZE total) {
        SCOPED_TRACE(step);
        EXPECT_EQ(wizard.m_step, step);
        EXPECT_EQ(wizardText(wizard, "ratio"), QString::fromLatin1(ratio));
        EXPECT_EQ(zoomIn->isEnabled(), in);
        EXPECT_EQ(zoomOut->isEnabled(), out);
        EXPECT_EQ(pane.GetTotalSize().cx, total.cx);
        EXPECT_EQ(pane.GetTotalSize().cy, total.cy);
        EXPECT_EQ(wizard.findChild<QPushButton*>(QStringLiteral("back"))->isEnabled(), step > 1);
    };
    EXPECT_EQ(wizardText(wizard, "caption"), QStringLiteral("１つ目の画像を選択してください。"));
    shows(1, "[ 1 : 2 ]", true, false, {200, 100});
    ASSERT_TRUE(pressWizard(wizard, "zoomIn"));
    shows(1, "[ 1 : 1 ]", false, true, {400, 200});
    ASSERT_TRUE(pressWizard(wizard, "zoomOut"));
    shows(1, "[ 1 : 2 ]", true, false, {200, 100});
    ASSERT_TRUE(pressWizard(wizard, "next"));
    // The second step begins with the other page already chosen: 200 x 400 at the factor 2 gives
    // 100 x 200.
    shows(2, "[ 1 : 2 ]", true, false, {100, 200});
    EXPECT_EQ(combo->currentIndex(), 1);
    ASSERT_TRUE(pressWizard(wizard, "back"));
    EXPECT_EQ(combo->currentIndex(), 0);
    ASSERT_TRUE(pressWizard(wizard, "next") && pressWizard(wizard, "next"));
    EXPECT_EQ(wizardText(wizard, "caption"), QStringLiteral("２つの画像のつなぎ合わせ位置を指定してください。"));
    // Step 3 starts at 1:1 on a canvas with room for image 2 around image 1, image 2 at its centre.
    shows(3, "[ 1 : 1 ]", false, true, {800, 1000});
    // The canvas is image 1 with room for image 2 on each side: 400 + 2 x 200 = 800 wide and 200 +
    // 2 x 400 = 1000 high. Image 1 begins at (200, 400), and image 2 has its top-left corner at
    // the centre, (400, 500).
    EXPECT_EQ(pane.first().x, 200);
    EXPECT_EQ(pane.first().y, 400);
    EXPECT_EQ(pane.second().x, 400);
    EXPECT_EQ(pane.second().y, 500);
    ASSERT_TRUE(pressWizard(wizard, "zoomOut"));
    shows(3, "[ 1 : 2 ]", true, false, {400, 500});
    // At the factor 2 the places are halved with the images: 200 becomes 100, and (400, 500)
    // becomes (200, 250).
    EXPECT_EQ(pane.first().x, 100);
    EXPECT_EQ(pane.second().x, 200);
    EXPECT_EQ(pane.second().y, 250);

    // Image 2 dragged by a point inside it, past image 1's right edge: it snaps to touch it.
    const POINT scroll = pane.GetScrollPosition();
    // Image 2 is at (200, 250) on the canvas, so the press is 10 pixels inside it in both
    // directions. The mouse handlers take positions in the pane, hence the scroll position is
    // taken off.
    pane.OnLButtonDown(MK_LBUTTON, POINT{210 - scroll.x, 260 - scroll.y});
    EXPECT_TRUE(pane.overlaid());
    EXPECT_EQ(pane.dragState(), CDlgScrollView::Dragging);
    pane.OnMouseMove(MK_LBUTTON, POINT{290, 100});
    EXPECT_EQ(pane.overlay().size(), 1u) << "one frame";
    EXPECT_TRUE(pane.hasTimer(1));
    // The handler is called directly, so the test need not wait for a real timer. After this one
    // tick the timer is gone.
    pane.OnTimer(1);
    EXPECT_FALSE(pane.hasTimer(1));
    pane.OnLButtonUp(0, POINT{290, 100});
    EXPECT_FALSE(pane.overlaid());
    EXPECT_EQ(pane.dragState(), CDlgScrollView::NotDragging);
    EXPECT_TRUE(pane.overlay().empty()) << "the frame is gone";
    // Without the snapping, image 2 would be at 290 - 10 = 280 plus the scrolling. Image 1 ends at
    // 100 + 200 = 300 at this factor, so the drag must go beyond 300 for the snap to it to be
    // seen.
    ASSERT_GT(280 + scroll.x, 300) << "the drag should end right of image 1";
    EXPECT_EQ(pane.second().x, 300);
    // Down the page nothing snaps: the pointer's 100, less the 10 pixels of the grip, plus the
    // scrolling.
    const int y2 = 90 + int(scroll.y);
    EXPECT_EQ(pane.second().y, y2);

    // Back from step 4 keeps the placement; the joined page is the placement at 1:1.
    ASSERT_TRUE(pressWizard(wizard, "next"));
    EXPECT_FALSE(zoomIn->isVisibleTo(&wizard));
    ASSERT_TRUE(pressWizard(wizard, "back"));
    EXPECT_EQ(pane.second().x, 300);
    EXPECT_EQ(pane.second().y, y2);
    kvview::CKvViewDoc* joined = finishPlain(wizard);
    ASSERT_NE(joined, nullptr);
    SIZE size{};
    joined->Page->GetSize(&size, TRUE);
    // At 1:1 image 1 covers 200 to 600 across, and image 2 follows from 600 to 800. Side by side
    // they are 400 + 200 = 600 wide.
    EXPECT_EQ(size.cx, 600);
    EXPECT_EQ(size.cy, std::max(200, 2 * y2 + 400) - std::min(400, 2 * y2));
    EXPECT_TRUE(joined->IsNew && joined->Modified);
    frame.documents().CloseAllDocuments();
}

// Uses pages so small that the canvas of step 3 fits in the pane. Nothing scrolls then, and pane
// positions and canvas positions are the same.
TEST_F(WindowTest, TheStitchingWizardRefusesTheSamePageTwiceAndConfinesTheDrag)
{
    CMainFrame frame;
    frame.show();
    kvview::CKvViewDoc* a = frame.documents().OpenDocumentFile(whiteBmp(dir / "a.bmp", 30, 20).string());
    kvview::CKvViewDoc* b = frame.documents().OpenDocumentFile(whiteBmp(dir / "b.bmp", 20, 20).string());
    ASSERT_TRUE(a && b);
    ZuvScriptedMessages messages;
    CStitchDlg wizard(frame, {a, b});
    auto* combo = wizard.findChild<QComboBox*>(QStringLiteral("pages"));
    // Step 1: the second page as the first moves the second page to the other item.
    emit combo->activated(1);
    // The two pages must be different, so when the first choice takes the item of the second, the
    // second gets the one that was given up.
    EXPECT_EQ(wizard.m_firstItem, 1);
    EXPECT_EQ(wizard.m_secondItem, 0);
    emit combo->activated(0);
    EXPECT_EQ(wizard.m_firstItem, 0);
    EXPECT_EQ(wizard.m_secondItem, 1);
    ASSERT_TRUE(pressWizard(wizard, "next"));
    emit combo->activated(0);
    // In step 2 the wizard does not swap. It refuses the page that is already image 1 with a
    // message and sets the list back to the choice before.
    EXPECT_EQ(messages.numbers(), (std::vector<int>{8002}));
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(wizard.m_secondItem, 1);
    ASSERT_TRUE(pressWizard(wizard, "next"));

    // The whole canvas fits the pane: image 1 is centred, and the mouse is kept where image 2
    // still touches image 1.
    CDlgScrollView& pane = wizard.preview();
    const POINT one = pane.first();
    // The 4 pixels are taken off the pane's width before image 1, 30 x 20, is centred in what is
    // left.
    EXPECT_EQ(one.x, (CDlgScrollView::PaneWidth - 4 - 30) / 2);
    EXPECT_EQ(one.y, (CDlgScrollView::PaneHeight - 4 - 20) / 2);
    // Image 2 stops where it only just touches image 1. To the lower right that is image 1's place
    // plus image 1's size of 30 x 20; to the upper left it is image 1's place minus image 2's own
    // size of 20 x 20.
    const struct {
        POINT to;
        POINT expected;
    } drags[] = {
        {{1000, 1000}, {one.x + 30, one.y + 20}},
        {{-50, -50}, {one.x - 20, one.y - 20}},
    };
    const POINT centre{(CDlgScrollView::PaneWidth - 4) / 2, (CDlgScrollView::PaneHeight - 4) / 2};
    EXPECT_EQ(pane.second().x, centre.x);
    EXPECT_EQ(pane.second().y, centre.y);
    // Presses 2 pixels inside image 2, wherever it is at the moment, so the drags can follow each
    // other without a reset.
    auto drag = [&](POINT to) {
        const POINT from = pane.second();
        pane.OnLButtonDown(MK_LBUTTON, POINT{from.x + 2, from.y + 2});
        pane.OnMouseMove(MK_LBUTTON, to);
        pane.OnLButtonUp(0, to);
    };
    for (const auto& d : drags) {
        drag(d.to);
        EXPECT_EQ(pane.second().x, d.expected.x) << d.to.x;
        EXPECT_EQ(pane.second().y, d.expected.y) << d.to.y;
    }
    // A press outside image 2 starts no drag.
    pane.OnLButtonDown(MK_LBUTTON, POINT{0, 0});
    EXPECT_EQ(pane.dragState(), CDlgScrollView::NotDragging);

    // Back to step 2 shows image 2 as it was; step 3 again keeps the placement.
    ASSERT_TRUE(pressWizard(wizard, "back"));
    // Image 2 is 20 pixels wide and shown at 1:1 again, so the large canvas of step 3 has gone
    // from the preview.
    EXPECT_EQ(pane.GetTotalSize().cx, 20);
    ASSERT_TRUE(pressWizard(wizard, "next"));
    EXPECT_EQ(pane.second().x, one.x - 20);
    // A new choice of pages places image 2 at the centre again.
    ASSERT_TRUE(pressWizard(wizard, "back") && pressWizard(wizard, "back"));
    // The choice goes to the other page and back. The pages are the same as before, but choosing
    // counts as new, and the old placement is dropped.
    emit combo->activated(1);
    emit combo->activated(0);
    ASSERT_TRUE(pressWizard(wizard, "next") && pressWizard(wizard, "next"));
    EXPECT_EQ(pane.second().x, centre.x);
    EXPECT_EQ(pane.second().y, centre.y);
    drag(POINT{1000, 1000});
    kvview::CKvViewDoc* joined = finishPlain(wizard);
    ASSERT_NE(joined, nullptr);
    SIZE size{};
    joined->Page->GetSize(&size, TRUE);
    // Image 2 touches the lower right corner of image 1, so the sizes add up: 30 + 20 wide and 20
    // + 20 high.
    EXPECT_EQ(size.cx, 50);
    EXPECT_EQ(size.cy, 40);
    frame.documents().CloseAllDocuments();
}

// The clipboard gets the selection in two forms: a picture for other programs and the outlines for
// a later paste in the viewer. Both are read back here.
TEST_F(WindowTest, CopyPutsTheSelectionBoxAndItsOutlinesOnTheClipboard)
{
    CMainFrame frame;
    frame.show();
    ASSERT_NE(frame.documents().OpenDocumentFile(whiteBmp(dir / "c.bmp", 50, 40).string()), nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_TRUE(view->editing()->Areas.addRectangle({5, 6, 25, 16}));
    QAction* copy = actionNamed(frame, QStringLiteral("コピー(&C)"));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->parent(), nullptr);
    // The same caption may also be in other menus. The parent shows that the action found is the
    // one of the edit menu.
    EXPECT_EQ(static_cast<QMenu*>(copy->parent())->title(), QStringLiteral("編集(&E)"));
    copy->trigger();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->hasImage());
    // The box from (5, 6) to (25, 16) is 20 x 10 pixels.
    EXPECT_EQ(qvariant_cast<QImage>(data->imageData()).size(), QSize(20, 10));
    const QByteArray block = data->data(QString::fromLatin1(kvview::kOutlineMimeType));
    // The span only looks into the byte array, so the array must stay alive until the outlines
    // have been read.
    const auto outlines = kvview::readOutlineFormat(std::span(reinterpret_cast<const uint8_t*>(block.data()), size_t(block.size())));
    ASSERT_TRUE(outlines.has_value());
    // The outline begins at (0, 0): it is kept relative to the copied box and not to the page,
    // since a paste may put the piece anywhere.
    EXPECT_TRUE(kvview::sameOutlines(*outlines, {kvview::rectangleOutline(RECT{0, 0, 20, 10})}));
    frame.documents().CloseAllDocuments();
}

namespace {

// The help requests the viewer makes, as the help service resolved them.
struct RecordingHelp : kv::ui::HelpPresenter {
    // Notes the request and opens nothing, so the test can look at each one without closing a help
    // window in between.
    void show(const kv::ui::HelpRequest& request) override { seen.push_back(request); }
    std::vector<kv::ui::HelpRequest> seen;
};

} // namespace

// Each dialog's ヘルプ button and F1, the file dialogs' too, open the viewer's manual at the
// dialog's own page, and the built manual has that page.
TEST_F(WindowTest, EveryDialogsHelpButtonAndF1OpenItsPage)
{
    CMainFrame frame;
    frame.show();
    kvview::CKvViewDoc* a = frame.documents().OpenDocumentFile(whiteBmp(dir / "a.bmp", 40, 20).string());
    kvview::CKvViewDoc* b = frame.documents().OpenDocumentFile(whiteBmp(dir / "b.bmp", 20, 40).string());
    ASSERT_TRUE(a && b);
    CKvViewView* view = frame.activeView();
    ASSERT_NE(view, nullptr);
    // The colour work is bound to the second page, because that one was opened last and the active
    // view with its edit state belongs to it.
    kvview::CKvViewColour colour(frame.documents(), *b, *view->editing(), frame);
    const std::vector<uint8_t> shown = kvview::shownPageDib(*b);
    int width = 0;
    const std::vector<uint8_t> piece = greyPiece(64, 8);
    // The makers are functions so that each dialog is built only when its turn comes and is gone
    // before the next. They refer to the locals above, which outlive the loop.
    struct Case {
        const char* dialog;
        DWORD context;
        std::function<std::unique_ptr<QDialog>()> make;
    } const cases[] = {
        {"density", 1030, [&] { return std::make_unique<CDensityDlg>(nullptr, piece, 128); }},
        {"image information", 1040, [] { return std::make_unique<CImageInfoDlg>(kvview::ImageInfo{}); }},
        {"resize", 1050, [] { return std::make_unique<CResizeDlg>(nullptr, 200, 100, 200, 200, nullptr); }},
        {"rotate", 1060, [] { return std::make_unique<CRotateAngleDlg>(); }},
        {"stitching", 1070, [&] { return std::make_unique<CStitchDlg>(frame, std::vector<kvview::CKvViewDoc*>{a, b}); }},
        {"brightness", 1080, [&] { return std::make_unique<CBrightnessDlg>(&frame, colour, shown); }},
        {"effects", 1090, [&] { return std::make_unique<CEffectDlg>(&frame, colour, shown); }},
        {"reduce colours", 1100, [&] { return std::make_unique<CReduceColorDlg>(&frame, colour, shown, 4); }},
        {"line width", 1240, [&] { return std::make_unique<CLineWidthDlg>(nullptr, 3, &width); }},
        {"linked pages", 131174, [] { return std::make_unique<CLinkedPageDlg>(); }},
    };
    auto help = std::make_shared<RecordingHelp>();
    // The recorder replaces the help window for the rest of the test. It is shared by the dialogs
    // and the file dialogs, so the list is emptied before each of them.
    auto previous = kv::ui::setHelpPresenter(help);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        help->seen.clear();
        std::unique_ptr<QDialog> dialog = c.make();
        dialog->show();
        dialog->activateWindow();
        // F1 works through the active window, so the key may be sent only after the dialog has
        // become active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("help"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("ヘルプ"));
        EXPECT_TRUE(button->isVisible());
        button->click();
        QTest::keyClick(dialog.get(), Qt::Key_F1);
        // The button and the key must lead to the same page, so both requests go through the same
        // checks.
        ASSERT_EQ(help->seen.size(), 2u) << "the button and F1";
        for (const kv::ui::HelpRequest& r : help->seen) {
            EXPECT_EQ(fs::path(r.helpFile).filename(), "KvView.hlp");
            EXPECT_EQ(r.command, UINT(HELP_CONTEXT));
            EXPECT_EQ(r.context, c.context);
            // The service reports when it had to serve a general page in place of the dialog's
            // own. A wrong or missing page in the manual is found here, not only a wrong number.
            EXPECT_FALSE(r.missing) << "no page of its own, served " << r.page;
        }
        EXPECT_TRUE(dialog->isVisible()) << "help leaves the dialog open";
        dialog->reject();
    }
    // The file dialogs, as the File menu opens them.
    const std::pair<const char*, DWORD> fileDialogs[] = {{"開く(&O)...", 1010}, {"名前を付けて保存(&A)...", 1020}};
    for (const auto& [command, context] : fileDialogs) {
        SCOPED_TRACE(command);
        help->seen.clear();
        bool asked = false;
        // Set up before the trigger, because the file dialog runs its own loop inside it. The
        // reject at the end lets the trigger return also when the button was not found.
        QTimer::singleShot(0, [&asked] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            dialog->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
            if (auto* button = dialog->findChild<QPushButton*>(QStringLiteral("help"))) {
                asked = true;
                button->click();
                QTest::keyClick(dialog, Qt::Key_F1);
            }
            dialog->reject();
        });
        QAction* action = actionNamed(frame, QString::fromUtf8(command));
        ASSERT_NE(action, nullptr);
        action->trigger();
        // Tells a dialog that never opened, or one without the button, from one whose help request
        // was wrong.
        EXPECT_TRUE(asked) << "no help button";
        ASSERT_EQ(help->seen.size(), 2u);
        for (const kv::ui::HelpRequest& r : help->seen) {
            EXPECT_EQ(r.context, context);
            EXPECT_FALSE(r.missing) << r.page;
        }
    }
    kv::ui::setHelpPresenter(previous);
    frame.documents().CloseAllDocuments();
}

// A quarter turn changes the page's shape: the window fits the turned page and the status bar gives
// the new size; a half turn keeps both.
TEST_F(WindowTest, ATurnedPageRefitsItsWindowAndStatusSize)
{
    CMainFrame frame;
    frame.resize(1000, 800);
    frame.show();
    ASSERT_NE(frame.documents().OpenDocumentFile(whiteBmp(dir / "wide.bmp", 300, 150).string()), nullptr);
    QMdiSubWindow* sub = frame.findChild<QMdiArea*>()->activeSubWindow();
    ASSERT_NE(sub, nullptr);
    // Picks the pane by its ending, the unit, and returns an empty text when there is none, which
    // then fails against the expected size.
    auto sizePane = [&] {
        for (QLabel* l : frame.statusBar()->findChildren<QLabel*>())
            if (l->text().endsWith(QStringLiteral("ピクセル")))
                return l->text().toStdString();
        return std::string();
    };
    EXPECT_EQ(sizePane(), "300 x 150 ピクセル");
    // Remembered to compare the window after the turns. The page is wide at first, so a tall
    // window can only come from a turn.
    const QSize before = sub->size();
    ASSERT_GT(before.width(), before.height());
    // The turns add up on one page: a quarter to the right makes it tall, the half turn keeps it
    // tall, and the quarter to the left leaves it wide. In all it has been turned by 180 degrees,
    // so the shape is the first one again.
    struct Case {
        const char* command;
        const char* size;
        bool tall;
    } cases[] = {
        {"右90度回転(&R)", "150 x 300 ピクセル", true},
        {"180度回転(&H)", "150 x 300 ピクセル", true},
        {"左90度回転(&L)", "300 x 150 ピクセル", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        QAction* turn = menuAction(frame, QStringLiteral("イメージ(&I)"), QString::fromUtf8(c.command));
        ASSERT_NE(turn, nullptr);
        turn->trigger();
        EXPECT_EQ(sizePane(), c.size);
        // Compares only which side of the window is longer, since its title bar and frame add
        // pixels that depend on the style.
        EXPECT_EQ(sub->height() > sub->width(), c.tall) << sub->width() << "x" << sub->height();
    }
    EXPECT_EQ(sub->size(), before) << "turned back, the window is as it was";
    frame.documents().CloseAllDocuments();
}
