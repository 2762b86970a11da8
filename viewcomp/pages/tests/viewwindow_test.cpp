// The windows of the page list and the page view under a frame window: clicks, keys and paint reach
// the views, right clicks show the context menus whose commands reach the frame, a page dragged
// onto another moves, and message 1124 opens a scan's file.
#include "viewcomp/pages/thumbview.h"
#include "viewcomp/pages/viewwindow.h"

#include "viewcomp/frame/objects_p.h"
#include "viewcomp/pages/tests/recordingframe.h"

#include "platform/base/testing/process.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/ui/dragdrop.h"
#include "platform/ui/mfc/docview.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QMainWindow>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kv::ui::mfc::MenuItem;
using kv::ui::mfc::View;
using kv::ui::mfc::testing::MfcDriver;
using Mouse = MfcDriver::Mouse;

namespace {

// WS_CHILD | WS_BORDER. The border makes the window larger than its client area, so points have to
// be mapped between the two.
constexpr DWORD kChildBorder = 0x40800000;

// Command ids of a menu, pop-ups flattened, separators as 0.
std::vector<UINT> idsOf(const std::vector<MenuItem>& items)
{
    // Only leaves give an id: a pop-up is replaced by the ids of its items, at any depth, and its
    // own id is dropped. For example, item 5, a pop-up holding 7 and 8, then a separator give {5,
    // 7, 8, 0}.
    std::vector<UINT> ids;
    for (const MenuItem& it : items) {
        if (it.items.empty()) {
            ids.push_back(it.id);
        } else {
            const std::vector<UINT> inner = idsOf(it.items);
            ids.insert(ids.end(), inner.begin(), inner.end());
        }
    }
    return ids;
}

// Gives each test a shown frame window, a recording frame, a three-page file and a temporary
// folder. Page lists made through pageList() belong to the fixture, which releases them; a page
// view belongs to the test that creates it.
class ViewWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string, and m_dir is taken from it afterwards.
        std::string templ = (fs::temp_directory_path() / "ostcimgi-windows-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        // KV_BINARY_DIR has to be set in the environment: the result of getenv goes straight into
        // a path, which cannot be built from null.
        ostcimgi::setComponentFolder((fs::path(std::getenv("KV_BINARY_DIR")) / "bin").string());
        // An empty folder, so the output plug-in manager is not found. This is what makes
        // CreateCWnd of a page list answer 0x8007007E in these tests.
        fs::create_directories(m_dir / "nomanager");
        ostcimgi::setOutputManagerFolder((m_dir / "nomanager").string());
        ASSERT_TRUE(m_frameWnd.Create("frame"));
        m_frameWnd.SetCentralWidget(new QWidget);
        m_frameWnd.MoveWindow(0, 0, 800, 700);
        m_frameWnd.ShowWindow(SW_SHOW);
        // The only commands this frame knows. The context menu test relies on 32947 being absent
        // here, so adding it would change what that test checks.
        for (UINT id : {32786u, 32781u, 32822u})
            m_frameWnd.onCommand(id, [this, id] { m_commands.push_back(id); });
        m_file = tiff("three.tif", 3);
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the lists are let go while
        // m_frameWnd and m_frame still exist.
        for (IThumbView* v : m_lists)
            v->Release();
        // The drag script is set through a free function, not held by the fixture, so it is
        // emptied here to keep steps from reaching a later test.
        kv::ui::dragdrop::setDragHand({});
        // With an error code remove_all reports a failure instead of throwing, so a file that
        // cannot be deleted does not fail the test.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // White pages of 260 x 260 (thumbnails of 130), the first with a black top-left quarter.
    std::string tiff(const std::string& name, int pages)
    {
        const std::string path = (m_dir / name).string();
        std::vector<std::string> argv = {"convert"};
        // Each parenthesised group becomes one image of the list, and so one page of the TIFF. The
        // rectangle's corners are inclusive: 0 to 129 is 130 pixels, half of 260 each way.
        for (int i = 0; i < pages; ++i) {
            argv.insert(argv.end(), {"(", "-size", "260x260", "xc:white"});
            if (i == 0)
                argv.insert(argv.end(), {"-fill", "black", "-draw", "rectangle 0,0 129,129"});
            argv.push_back(")");
        }
        // TrueColor keeps the pages in colour although they hold only black and white. The density
        // of 100 per inch is stored with each page.
        argv.insert(argv.end(), {"-units", "PixelsPerInch", "-density", "100", "-type", "TrueColor", path});
        // The ASSERT macros need a function returning void, so a failed conversion is only
        // recorded here and the path is returned all the same.
        EXPECT_EQ(kv::testing::runProgram(argv), 0);
        return path;
    }

    // The view interfaces take CWnd*, while the object behind it is a Wnd. The static_cast comes
    // first so that the pointer is adjusted to the Wnd base; code that casts a CWnd* back has to
    // go through Wnd in the same way.
    CWnd* frameCWnd() { return reinterpret_cast<CWnd*>(static_cast<kv::ui::mfc::Wnd*>(&m_frameWnd)); }

    // A page list of the three pages in a 320 x 250 window of the frame: 2 columns and 2 rows, the
    // content (320 x 320) scrolling both ways.
    IThumbView* pageList(int32_t hostMode, View** window)
    {
        IThumbView* view = nullptr;
        EXPECT_EQ(ostcimgi::CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&view)), S_OK);
        // *window stays untouched on this path, so callers start it as null and assert on it
        // before use.
        if (view == nullptr)
            return nullptr;
        // Registered at once, so TearDown releases the list even when a later step or the calling
        // test fails.
        m_lists.push_back(view);
        view->SetHostMode(hostMode);
        CWnd* out = nullptr;
        // Without the output plug-in manager the page list works on: the missing module's result.
        EXPECT_EQ(view->CreateCWnd("DEF", kChildBorder, 0, 0, 320, 250, frameCWnd(), 0, &out), HRESULT(0x8007007E));
        *window = dynamic_cast<View*>(reinterpret_cast<kv::ui::mfc::Wnd*>(out));
        EXPECT_NE(*window, nullptr);
        view->SetFrame(&m_frame);
        view->SetMenuOwner(frameCWnd());
        EXPECT_EQ(view->SetTempFolder(m_dir.c_str()), 1);
        // One call adds the pages of the whole file: the list then counts three.
        EXPECT_EQ(view->AddPage(m_file.c_str(), 1), S_OK);
        // 0x0040 is SWP_SHOWWINDOW. The pending events are then run so that the window is laid out
        // before a test clicks in it or grabs it.
        view->SetWindowPos(0, 0, 0, 320, 250, 0x0040);
        QApplication::processEvents();
        return view;
    }

    static std::vector<int32_t> order(IThumbView* view)
    {
        // Positions count from 1, and GetFilePage gives the page's number within its file. {3, 1,
        // 2} therefore means that the file's last page now stands first.
        std::vector<int32_t> pages;
        for (int32_t p = 1; p <= view->GetPageCount(); ++p)
            pages.push_back(view->GetFilePage(p));
        return pages;
    }
    // The client area is the scroll area's viewport. The window's widget has to be a
    // QAbstractScrollArea, as the cast is used unchecked.
    static QWidget* clientOf(View& window) { return qobject_cast<QAbstractScrollArea*>(window.widget())->viewport(); }
    static POINTL inWindow(View& window, int x, int y)
    {
        // The drag script and the drop target are given points of the whole window, border
        // included, while the tests think in client points.
        const QPoint at = clientOf(window)->mapTo(window.widget(), QPoint(x, y));
        return POINTL{at.x(), at.y()};
    }

    fs::path m_dir;
    std::string m_file;
    kv::ui::mfc::FrameWnd m_frameWnd;
    // Keeps the calls the views make on their frame as text, such as "SetPage 2" or "OpenFile"
    // with a path. Tests clear it before the step they look at.
    ostcimgi::testframe::RecordingFrame m_frame;
    // Ids of the commands that ran in the frame window, in order.
    std::vector<UINT> m_commands;
    // One reference is held for each list, given back in TearDown.
    std::vector<IThumbView*> m_lists;
};

TEST_F(ViewWindowTest, PageListWindowTakesClicksKeysAndPaint)
{
    MfcDriver driver;
    View* window = nullptr;
    IThumbView* view = pageList(HOST_IMAGE_PROGRAM, &window);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->widget()->parentWidget(), m_frameWnd.mainWindow()->centralWidget()) << "in the client area";
    EXPECT_TRUE(window->widget()->isVisible());

    // A click on a page makes it the frame's page; Ctrl selects instead; beside the pages nothing.
    struct Click {
        QPoint at;
        Qt::KeyboardModifiers mods;
        std::vector<std::string> calls;
        int32_t selected; // the page selected afterwards, or 0
    } clicks[] = {{{225, 75}, Qt::NoModifier, {"SetPage 2"}, 0},
                  {{75, 200}, Qt::ControlModifier, {}, 3},
                  {{5, 75}, Qt::NoModifier, {}, 0}};
    for (const Click& c : clicks) {
        // Packs the point into one number for the failure text: (225, 75) shows as 225075.
        SCOPED_TRACE(c.at.x() * 1000 + c.at.y());
        // Clears the selection left by the case before, as the Ctrl click leaves page 3 selected.
        view->DeselectAll();
        m_frame.calls.clear();
        driver.mouse(*window, Mouse::Press, c.at.x(), c.at.y(), c.mods);
        driver.mouse(*window, Mouse::Release, c.at.x(), c.at.y(), c.mods);
        EXPECT_EQ(m_frame.calls, c.calls);
        // With selected at 0 no page number matches, so the loop then demands that none of the
        // three is selected.
        for (int32_t p = 1; p <= 3; ++p)
            EXPECT_EQ(view->IsSelected(p) != 0, p == c.selected) << p;
    }

    // Focus lost ends a press without a click.
    QWidget* elsewhere = m_frameWnd.mainWindow()->centralWidget();
    elsewhere->setFocusPolicy(Qt::StrongFocus);
    m_frameWnd.mainWindow()->activateWindow();
    // Qt sends focus events only within the active window. Without this wait setFocus below might
    // not take the focus from the list, and the press would end as a normal click.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frameWnd.mainWindow()));
    m_frame.calls.clear();
    // The same point gave "SetPage 2" above, so an empty call list shows that the lost focus
    // cancelled the press.
    driver.mouse(*window, Mouse::Press, 225, 75);
    elsewhere->setFocus();
    driver.mouse(*window, Mouse::Release, 225, 75);
    EXPECT_TRUE(m_frame.calls.empty());

    // The tip names the page under the pointer.
    QHelpEvent tip(QEvent::ToolTip, QPoint(225, 75), clientOf(*window)->mapToGlobal(QPoint(225, 75)));
    QApplication::sendEvent(clientOf(*window), &tip);
    EXPECT_EQ(QToolTip::text(), "2ページ");

    // The scroll keys move the window's scroll bar; other keys go to the frame.
    auto* area = qobject_cast<QAbstractScrollArea*>(window->widget());
    area->verticalScrollBar()->setValue(0);
    m_frame.calls.clear();
    driver.viewKey(*window, Qt::Key_Down);
    EXPECT_EQ(area->verticalScrollBar()->value(), 15);
    EXPECT_EQ(ostcimgi::pages::gridOf(view).scroll.y, 15);
    EXPECT_TRUE(m_frame.calls.empty());
    driver.viewKey(*window, Qt::Key_Home);
    // 36 is VK_HOME. The key is passed on and does not scroll, so the bar is set back by hand
    // before the paint is checked.
    EXPECT_EQ(m_frame.calls, std::vector<std::string>{"KeyDown 36 1 0"});
    area->verticalScrollBar()->setValue(0);
    EXPECT_EQ(ostcimgi::pages::gridOf(view).scroll.y, 0) << "the scroll bar tells the page list";

    // The paint draws the thumbnails: the first page's black quarter at the content margin.
    const QImage shot = driver.grabImage(*window);
    auto at = [&](int x, int y) { return shot.pixelColor(clientOf(*window)->mapTo(window->widget(), QPoint(x, y))); };
    EXPECT_EQ(at(30, 30), QColor(Qt::black));
    EXPECT_EQ(at(120, 120), QColor(Qt::white));
    EXPECT_EQ(at(250, 120), QColor(Qt::white)) << "page 2";
}

// The page view's window scrolls by the view's keyboard steps and paints the page from the view's
// scroll position.
TEST_F(ViewWindowTest, PageViewWindowScrollsAndPaintsThePage)
{
    MfcDriver driver;
    IImageView* view = nullptr;
    ASSERT_EQ(ostcimgi::CreateImageView(IID_IImageView, reinterpret_cast<void**>(&view)), S_OK);
    view->SetHostMode(HOST_IMAGE_PROGRAM);
    CWnd* out = nullptr;
    // Unlike the page list, the page view is created with S_OK although the output plug-in manager
    // is missing.
    ASSERT_EQ(view->CreateCWnd("ABC", kChildBorder, 0, 0, 200, 150, frameCWnd(), 0, &out), S_OK);
    view->SetWindowPos(0, 0, 0, 200, 150, 0x0040);
    auto* window = dynamic_cast<View*>(reinterpret_cast<kv::ui::mfc::Wnd*>(out));
    ASSERT_NE(window, nullptr);
    // Zero-filled, and strncpy leaves the last byte alone, so the path stays terminated even if it
    // were cut.
    IMG_PAGEIO r{};
    std::strncpy(r.path, m_file.c_str(), sizeof r.path - 1);
    r.page = 1;
    view->SetPageShown("three", 1);
    ASSERT_EQ(view->SetFileInfo(&r), 0);
    view->InvalidateView(nullptr, TRUE); // as the frame does after showing a page

    // 260 x 260 at 100 %: Page Down moves a tenth of the page.
    auto* area = qobject_cast<QAbstractScrollArea*>(window->widget());
    // At 100 % one page pixel is one client pixel, so the range is the page height less what the
    // viewport shows.
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 260 - area->viewport()->height());
    driver.viewKey(*window, Qt::Key_PageDown);
    EXPECT_EQ(area->verticalScrollBar()->value(), 26);
    EXPECT_EQ(ostcimgi::pages::pageViewScroll(view).y, 26);
    const QImage shot = driver.grabImage(*window);
    auto at = [&](int x, int y) { return shot.pixelColor(clientOf(*window)->mapTo(window->widget(), QPoint(x, y))); };
    // Both rows lie inside the black quarter when the page is unscrolled, since 100 and 110 are
    // below 130. Only with the 26 added does the second turn white, which shows that the paint
    // starts at the scroll position.
    EXPECT_EQ(at(10, 100), QColor(Qt::black)) << "page row 126 of the black quarter";
    EXPECT_EQ(at(10, 110), QColor(Qt::white)) << "page row 136, below it";
    view->Release();
}

TEST_F(ViewWindowTest, RightClicksShowTheContextMenusOfTheFrameCommands)
{
    View* list = nullptr;
    // The view itself is not needed, only its window; m_lists keeps the reference.
    pageList(HOST_IMAGE_PROGRAM, &list);
    View* otherHostList = nullptr;
    pageList(HOST_SCAN_PLUGIN, &otherHostList);
    IImageView* pageView = nullptr;
    ASSERT_EQ(ostcimgi::CreateImageView(IID_IImageView, reinterpret_cast<void**>(&pageView)), S_OK);
    pageView->SetHostMode(HOST_IMAGE_PROGRAM);
    CWnd* out = nullptr;
    ASSERT_EQ(pageView->CreateCWnd("ABC", kChildBorder, 240, 0, 400, 600, frameCWnd(), 0, &out), S_OK);
    pageView->SetCommandWindow(frameCWnd());
    pageView->SetWindowPos(0, 240, 0, 400, 600, 0x0040);
    auto* viewWindow = dynamic_cast<View*>(reinterpret_cast<kv::ui::mfc::Wnd*>(out));
    ASSERT_NE(viewWindow, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(otherHostList, nullptr);

    // One right click: the window that gets it, the menu resource expected there and the command
    // chosen from it.
    struct Case {
        const char* name;
        View* window;
        UINT menu;    // 0: none shows
        UINT command; // chosen
    } cases[] = {{"page list", list, 303, 32786},
                 {"page view", viewWindow, 302, 32781},
                 {"page list of another host", otherHostList, 0, 32786}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each case, so popupsShown holds the menus of this click only.
        MfcDriver driver;
        m_commands.clear();
        // The answer is laid ready before the click, because the menu is shown and closed while
        // mouseClick runs.
        driver.answerPopup(c.command);
        // The event goes directly to the given client area, so it does not matter that the three
        // windows overlap in the frame.
        QTest::mouseClick(clientOf(*c.window), Qt::RightButton, Qt::NoModifier, QPoint(75, 75));
        if (c.menu == 0) {
            EXPECT_TRUE(driver.popupsShown.empty());
            EXPECT_TRUE(m_commands.empty());
            continue;
        }
        ASSERT_EQ(driver.popupsShown.size(), 1u);
        // Compares ids and their order only; texts and the enabled state of the items are not
        // looked at.
        EXPECT_EQ(idsOf(driver.popupsShown[0]), idsOf(ostcimgi::pages::viewMenuResource(c.menu)));
        EXPECT_EQ(m_commands, std::vector<UINT>{c.command});
    }
    // A command the frame does not know is disabled, and choosing it runs nothing.
    MfcDriver driver;
    m_commands.clear();
    // 32947 stands in menu 303, but SetUp registers no handler for it.
    driver.answerPopup(32947);
    QTest::mouseClick(clientOf(*list), Qt::RightButton, Qt::NoModifier, QPoint(75, 75));
    EXPECT_TRUE(m_commands.empty());
    pageView->Release();

    // The menus' command lists, as the frame's commands know them.
    EXPECT_EQ(idsOf(ostcimgi::pages::viewMenuResource(302)),
              (std::vector<UINT>{32787, 0,     32804, 32805, 32778, 32779, 32780, 32781, 32782, 32783,
                                 32784, 32785, 32795, 32796, 32802, 32803, 32806, 32947, 32963, 32823}));
    EXPECT_EQ(
        idsOf(ostcimgi::pages::viewMenuResource(303)),
        (std::vector<UINT>{32788, 0,     32775, 32799, 32816, 32815, 32786, 32802, 32803, 32806, 32947, 32963, 32823,
                           0,     32810, 32946, 0,     32948, 32808, 32938, 32940, 0,     32922, 32923, 32924}));
}

TEST_F(ViewWindowTest, DraggingAPageOntoAnotherMovesIt)
{
    MfcDriver driver;
    View* window = nullptr;
    IThumbView* view = pageList(HOST_IMAGE_PROGRAM, &window);
    ASSERT_NE(window, nullptr);
    View* otherWindow = nullptr;
    IThumbView* other = pageList(HOST_IMAGE_PROGRAM, &otherWindow);
    ASSERT_NE(otherWindow, nullptr);
    // The drop goes to the first list in each case; the second serves only as a foreign source.
    const HWND hwnd = window->GetSafeHwnd();

    // One drag: where it starts, where it is dropped, and the file page order and frame calls it
    // should leave. Both lists report to the same m_frame, so a call from either would show.
    struct Case {
        const char* name;
        View* source;
        QPoint from, to; // client points of the press and the drop
        Qt::KeyboardModifiers mods;
        std::vector<int32_t> order;
        std::vector<std::string> calls;
    } cases[] = {
        {"page 3 onto page 1", window, {75, 200}, {75, 75}, Qt::NoModifier, {3, 1, 2}, {"SetPage 1"}},
        {"page 1 onto itself", window, {75, 75}, {75, 75}, Qt::NoModifier, {1, 2, 3}, {"SetPage 1"}},
        {"Ctrl held: no drag", window, {75, 200}, {75, 75}, Qt::ControlModifier, {1, 2, 3}, {}},
        {"from another page list", otherWindow, {75, 200}, {75, 75}, Qt::NoModifier, {1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists are refilled because a case may have reordered them. The new layout puts the
        // pages back under the points used below.
        for (IThumbView* v : {view, other}) {
            v->ClearDocument(0);
            ASSERT_EQ(v->AddPage(m_file.c_str(), 1), S_OK);
            v->DeselectAll();
            v->RecalcLayout();
        }
        const POINTL over = inWindow(*window, c.to.x(), c.to.y());
        // The script has two steps at the same point: the left button still held over the target,
        // then no button, which is the drop.
        kv::ui::dragdrop::setDragHand({{hwnd, MK_LBUTTON, false, over}, {hwnd, 0, false, over}});
        m_frame.calls.clear();
        driver.mouse(*c.source, Mouse::Press, c.from.x(), c.from.y(), c.mods);
        // Moving 5 pixels each way from the press is what starts the drag. The mouse events never
        // go to the destination; that comes from the script alone.
        driver.mouse(*c.source, Mouse::Move, c.from.x() + 5, c.from.y() + 5, c.mods);
        driver.mouse(*c.source, Mouse::Release, c.from.x() + 5, c.from.y() + 5, c.mods);
        EXPECT_EQ(order(view), c.order);
        EXPECT_EQ(order(other), (std::vector<int32_t>{1, 2, 3}));
        EXPECT_EQ(m_frame.calls, c.calls);
    }
    // While a page is pressed the drag timer marks where it would go: before page 1 for page 3.
    for (IThumbView* v : {view, other}) {
        v->ClearDocument(0);
        ASSERT_EQ(v->AddPage(m_file.c_str(), 1), S_OK);
        v->RecalcLayout();
    }
    QWidget* client = clientOf(*window);
    // Takes a new picture on each call, since the mark appears and goes between the checks.
    auto at = [&](int x, int y) {
        return driver.grabImage(*window).pixelColor(client->mapTo(window->widget(), QPoint(x, y)));
    };
    // The plain background beside page 1, kept to compare with once the mark is gone.
    const QColor face = at(9, 50);
    driver.mouse(*window, Mouse::Press, 75, 200);
    EXPECT_TRUE(window->hasTimer(1));
    // The timer handler looks at the cursor's position on the screen, so the cursor is set and the
    // handler called directly. A mouse move is avoided because it could start a real drag.
    QCursor::setPos(client->mapToGlobal(QPoint(75, 75)));
    window->OnTimer(1);
    EXPECT_EQ(at(9, 50), QColor(160, 160, 160)) << "the bar left of page 1";
    driver.mouse(*window, Mouse::Release, 75, 200);
    EXPECT_FALSE(window->hasTimer(1));
    EXPECT_EQ(at(9, 50), face) << "gone with the press";

    // The drag's item and document are gone with the drag: nothing holds the page list any more.
    EXPECT_EQ(view->AddRef(), 2u);
    EXPECT_EQ(view->Release(), 1u);

    // Data without the page format is refused.
    IDropTarget* target = kv::ui::dragdrop::targetOf(hwnd);
    ASSERT_NE(target, nullptr);
    // Refuses both the question for a format and the request for data. It lives on the stack, so
    // AddRef and Release count nothing and never delete it.
    struct NoPages final : IDataObject {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
        HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return DV_E_FORMATETC; }
        HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    } files;
    // Starts as a move, so that DROPEFFECT_NONE afterwards can only have been written by the
    // target. It is set again before DragOver for the same reason.
    DWORD effect = DROPEFFECT_MOVE;
    const POINTL onPage = inWindow(*window, 75, 75);
    target->DragEnter(&files, MK_LBUTTON, onPage, &effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    effect = DROPEFFECT_MOVE;
    target->DragOver(MK_LBUTTON, onPage, &effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    target->Drop(&files, 0, onPage, &effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
}

// A host may destroy its window before it lets the views go: the views work on without one.
TEST_F(ViewWindowTest, ViewsOutliveTheWindowTheyWereMadeIn)
{
    MfcDriver driver;
    // Held by pointer, unlike m_frameWnd, so that it can be destroyed in the middle of the test.
    auto host = std::make_unique<kv::ui::mfc::FrameWnd>();
    ASSERT_TRUE(host->Create("host"));
    host->SetCentralWidget(new QWidget);
    host->MoveWindow(0, 0, 400, 300);
    host->ShowWindow(SW_SHOW);
    host->mainWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host->mainWindow()));
    CWnd* parent = reinterpret_cast<CWnd*>(static_cast<kv::ui::mfc::Wnd*>(host.get()));
    IThumbView* list = nullptr;
    ASSERT_EQ(ostcimgi::CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&list)), S_OK);
    // Released in TearDown, so the list's last release also happens after its window's host is
    // gone.
    m_lists.push_back(list);
    list->SetHostMode(HOST_IMAGE_PROGRAM);
    CWnd* out = nullptr;
    EXPECT_EQ(list->CreateCWnd("DEF", kChildBorder, 0, 0, 200, 200, parent, 0, &out), HRESULT(0x8007007E));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(list->SetTempFolder(m_dir.c_str()), 1);
    ASSERT_EQ(list->AddPage(m_file.c_str(), 1), S_OK);
    IImageView* page = nullptr;
    ASSERT_EQ(ostcimgi::CreateImageView(IID_IImageView, reinterpret_cast<void**>(&page)), S_OK);
    page->SetHostMode(HOST_IMAGE_PROGRAM);
    // The page view's window is not needed here, and null is accepted for the out pointer.
    ASSERT_EQ(page->CreateCWnd("ABC", kChildBorder, 200, 0, 200, 200, parent, 0, nullptr), S_OK);
    auto* window = dynamic_cast<View*>(reinterpret_cast<kv::ui::mfc::Wnd*>(out));
    // The host was made active above, so this gives the list real focus and its destruction has a
    // focus loss to deal with.
    clientOf(*window)->setFocus(); // its focus goes as the window goes

    // The child windows go with the host, so out and window must not be used from here on.
    host.reset();
    list->SetWindowPos(0, 0, 0, 100, 100, 0x0040);
    list->InvalidateRect(nullptr, TRUE);
    list->RecalcLayout();
    EXPECT_EQ(list->GetPageCount(), 3);
    page->SetWindowPos(0, 0, 0, 100, 100, 0x0040);
    page->InvalidateView(nullptr, TRUE);
    // 0 means this was the last reference: the destroyed window left none behind.
    EXPECT_EQ(page->Release(), 0u);
    EXPECT_TRUE(driver.messages().shown.empty());
}

TEST_F(ViewWindowTest, ScanResultMessageOpensTheScannedFile)
{
    View* window = nullptr;
    IThumbView* view = pageList(HOST_IMAGE_PROGRAM, &window);
    ASSERT_NE(window, nullptr);
    // The scan's path travels through this file and not in the message. The section name has to
    // stay spelled "infomation", as this is the entry the page list finds.
    ASSERT_TRUE(kv::profile::writeString(kv::paths::runtimeDir() / "qvdg_scan.ini", "infomation", "filename",
                                         "/scans/OlImage001.tif"));
    // The page list is found by class name and title, as another program would look for it, apart
    // from its own window handle.
    const HWND endpoint = kv::ipc::findWindow(ostcimgi::pages::kOstcThumbViewClass, "Kelvara Pro Image");
    ASSERT_NE(endpoint, 0u) << "other programs find the page list";
    struct Case {
        const char* name;
        int32_t target; // the scan-target flag
        bool outside;   // sent by another program's way
        std::vector<std::string> calls;
    } cases[] = {{"to the window", 1, false, {"OpenFile /scans/OlImage001.tif"}},
                 {"through the endpoint", 1, true, {"OpenFile /scans/OlImage001.tif"}},
                 {"a scan not for the page list", 0, false, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scan-target flag is the third entry of the options; the rest stay 0. PrepareScan
        // sets it anew for each case, before the message arrives.
        int32_t options[10] = {0, 0, c.target};
        view->PrepareScan(0, options);
        m_frame.calls.clear();
        LRESULT answer = 0;
        if (c.outside) {
            // No value means that the message could not be delivered, which is different from an
            // answer of 0.
            auto sent = kv::ipc::sendMessage(endpoint, 1124, 0, 0);
            ASSERT_TRUE(sent.has_value());
            answer = *sent;
        } else {
            answer = window->SendMessage(1124);
        }
        // The message is answered with 1 even when the scan is not meant for the page list; only
        // the call to the frame is left out.
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(m_frame.calls, c.calls);
    }
    // The next message number is not taken up and gets 0, so the 1 above is an answer to 1124
    // itself.
    EXPECT_EQ(window->SendMessage(1125), 0);
}

} // namespace
