// The image program's page tools in the frame window: the slide show and its
// timer, inverting the selection, the automatic zoom, noise removal and
// monochrome marking, the command states the menus show, and the splitter strip
// drawn during a drag.
#include "viewcomp/frame/ostcimgi.h"
#include "viewcomp/frame/settings.h"
#include "viewcomp/frame/tests/frame_testing.h"

#include "platform/com/com.h"
#include "platform/ui/mfc/frame.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pagetools_test {

namespace fs = std::filesystem;
using frame_test::Page;
using kv::ui::mfc::FrameWnd;
using kv::ui::mfc::testing::MfcDriver;

constexpr UINT kComboBar = 209; // the image program's bar with the page and zoom boxes

class PageToolsTest : public frame_test::ComponentTest {
protected:
    // Image program settings the frame starts with.
    static void setting(const char* name, uint32_t value)
    {
        const auto keys = ostcimgi::settingsKeys(HOST_IMAGE_PROGRAM, ostcimgi::viewerKey());
        ASSERT_TRUE(keys.has_value());
        ASSERT_TRUE(ostcimgi::settingsLibraryStore().writeDword(keys->env, name, value));
    }
    // An image program frame at 800 x 600 with the document of the pages open
    // (none: empty).
    FrameWnd* open(const std::vector<Page>& pages)
    {
        FrameWnd* w = openFrame();
        if (w != nullptr && !pages.empty()) {
            const fs::path path = m_dir / "doc.tif";
            frame_test::writeTiff(path, pages);
            EXPECT_EQ(m_frame->OpenFile(path.c_str()), S_OK);
            QCoreApplication::processEvents();
        }
        return w;
    }
    static std::string box(FrameWnd& w, UINT id)
    {
        auto* combo = w.GetToolBar(kComboBar) ? w.GetToolBar(kComboBar)->combo(id) : nullptr;
        return combo ? combo->GetWindowText() : "<none>";
    }
    static std::string pageBox(FrameWnd& w) { return box(w, 110); }
    static std::string zoomBox(FrameWnd& w) { return box(w, 111); }
    static bool enabled(FrameWnd& w, UINT id) { return kv::ui::mfc::queryCommand(w, id).enabled(); }
    static int check(FrameWnd& w, UINT id) { return kv::ui::mfc::queryCommand(w, id).check(); }

};

std::vector<Page> bilevel(int count) { return std::vector<Page>(size_t(count), Page{16, 8}); }

// ---- slide show ---------------------------------------------------------------------------------

// Each tick shows the next page; without repeating the show ends back where it
// started.
TEST_F(PageToolsTest, SlideShowTicksThroughThePages)
{
    struct Case {
        const char* what;
        UINT start;
        uint32_t loop;
        std::vector<std::string> pages; // the page box after each tick
        bool runsOn; // still running after them
    } cases[] = {
        {"forward, once", 32970, 0, {"2", "3", "1", "1"}, false},
        {"other forward kind, once", 32971, 0, {"2", "3", "1", "1"}, false},
        {"backward from page 1, once", 32968, 0, {"3", "2", "1", "1"}, false},
        {"other backward kind, once", 32967, 0, {"3", "2", "1", "1"}, false},
        {"forward, repeating", 32970, 1, {"2", "3", "1", "2", "3"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setting("SlideLoop", c.loop);
        MfcDriver driver;
        FrameWnd* w = open(bilevel(3));
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(pageBox(*w), "1");
        ASSERT_TRUE(driver.runCommand(*w, c.start));
        const UINT timer = c.start == 32967 ? 1 : c.start == 32968 ? 2 : c.start == 32970 ? 3 : 4;
        EXPECT_TRUE(w->hasTimer(timer));
        // While it runs only the layouts and cancel stay; a second show cannot
        // start.
        EXPECT_FALSE(enabled(*w, c.start));
        EXPECT_FALSE(enabled(*w, 32795));
        EXPECT_FALSE(enabled(*w, 32821));
        EXPECT_TRUE(enabled(*w, 32787));
        EXPECT_TRUE(enabled(*w, 32969));
        w->SendMessage(WM_TIMER, timer == 4 ? 1 : timer + 1,
                       0); // not the show's timer
        EXPECT_EQ(pageBox(*w), "1");
        std::vector<std::string> shown;
        for (size_t i = 0; i < c.pages.size(); ++i) {
            w->SendMessage(WM_TIMER, timer, 0);
            shown.push_back(pageBox(*w));
        }
        EXPECT_EQ(shown, c.pages);
        EXPECT_EQ(w->hasTimer(timer), c.runsOn);
        EXPECT_EQ(enabled(*w, 32969), c.runsOn);
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), c.pages.back() + " / 3 ページ");
        if (c.runsOn) {
            ASSERT_TRUE(driver.runCommand(*w, 32969));
            EXPECT_FALSE(w->hasTimer(timer));
        }
        EXPECT_TRUE(enabled(*w, c.start)) << "a new show may start";
        EXPECT_TRUE(driver.messages().shown.empty());
        m_frame->Release();
        m_frame = nullptr;
    }
}

// The show's window timer ticks at the stored interval; leaving the window
// stops it.
TEST_F(PageToolsTest, SlideShowRunsOnItsTimer)
{
    setting("SlideTime", 100);
    MfcDriver driver;
    FrameWnd* w = open(bilevel(2));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(driver.runCommand(*w, 32970));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pageBox(*w) == "2"; }, 3000));
    const HWND hwnd = w->GetSafeHwnd();
    ASSERT_TRUE(driver.runCommand(*w, 57665));
    if (kv::ui::mfc::Wnd* still = kv::ui::mfc::Wnd::FromHandle(hwnd)) {
        EXPECT_FALSE(still->hasTimer(3));
    }
}

// A tick that cannot show its page leaves the show running and does not count; a document emptied
// under a running show ends it at the next tick.
TEST_F(PageToolsTest, SlideShowSurvivesAFailingPageAndEndsOnAnEmptyDocument)
{
    setting("SlideLoop", 0);
    MfcDriver driver;
    FrameWnd* w = open(bilevel(2));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(driver.runCommand(*w, 32970));
    fs::remove(m_dir / "doc.tif");
    w->SendMessage(WM_TIMER, 3, 0);
    EXPECT_EQ(driver.messages().shown.size(), 1u);
    EXPECT_TRUE(w->hasTimer(3));
    // The file back, the show still needs its two counted ticks.
    frame_test::writeTiff(m_dir / "doc.tif", bilevel(2));
    for (const char* page : {"1", "2"}) {
        w->SendMessage(WM_TIMER, 3, 0);
        EXPECT_EQ(pageBox(*w), page);
    }
    EXPECT_TRUE(w->hasTimer(3));
    // Closed as a host's command does it while the menu has it disabled.
    driver.onDialog(1086, [&driver](kv::ui::mfc::Dialog& d) { driver.press(d, 698); });
    ASSERT_TRUE(w->OnCmdMsg(32817, nullptr));
    w->SendMessage(WM_TIMER, 3, 0);
    EXPECT_FALSE(w->hasTimer(3));
    EXPECT_EQ(driver.messages().shown.size(), 1u) << "no message for the empty document";
}

// On a host's window the show's timer goes with the frame: the window's own timers reach it again.
TEST_F(PageToolsTest, DetachingStopsTheShowAndGivesBackTheTimers)
{
    class Host final : public FrameWnd {
    public:
        void OnTimer(UINT id) override { ticks.push_back(id); }
        std::vector<UINT> ticks;
    };
    MfcDriver driver;
    Host host;
    ASSERT_TRUE(host.Create("host"));
    ASSERT_EQ(CoCreateInstance(CLSID_OstcImage, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFrame,
                               reinterpret_cast<void**>(&m_frame)),
              S_OK);
    ASSERT_EQ(m_frame->SetHostMode(HOST_SCAN_PLUGIN), S_OK);
    ASSERT_EQ(m_frame->AttachHWND(host.GetSafeHwnd()), S_OK);
    ASSERT_EQ(m_frame->CreateClient(), S_OK);
    ASSERT_TRUE(driver.runCommand(host, 32970)) << "other hosts may start a show on any document";
    EXPECT_TRUE(host.hasTimer(3));
    host.SendMessage(WM_TIMER, 9, 0);
    EXPECT_EQ(host.ticks, std::vector<UINT>{9});
    ASSERT_EQ(m_frame->AttachHWND(0), S_OK);
    EXPECT_FALSE(host.hasTimer(3));
    m_frame->Release();
    m_frame = nullptr;
    host.SendMessage(WM_TIMER, 3, 0);
    EXPECT_EQ(host.ticks, (std::vector<UINT>{9, 3}));
}

// ---- selection and zoom -------------------------------------------------------------------------

// The first page the inversion selects becomes current; with every page
// selected before, none is afterwards and page 1 becomes current.
TEST_F(PageToolsTest, InvertSelectionMovesTheCurrentPage)
{
    MfcDriver driver;
    FrameWnd* w = open(bilevel(4));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(m_frame->SetPage(3), S_OK); // page 3 alone selected
    ASSERT_FALSE(enabled(*w, 32964));
    struct Step {
        UINT command;
        const char* page;
        bool severalSelected;
    } steps[] = {
        {32960, "1", true}, // 1, 2 and 4
        {32960, "3", false}, // 3 alone again
        {32821, "3", true}, // all
        {32960, "1", false}, // none
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(driver.runCommand(*w, s.command));
        EXPECT_EQ(pageBox(*w), s.page);
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), std::string(s.page) + " / 4 ページ");
        EXPECT_EQ(enabled(*w, 32964), s.severalSelected);
    }
    EXPECT_TRUE(driver.messages().shown.empty());
}

TEST_F(PageToolsTest, AutomaticZoomTakesThePageScale)
{
    setting("Zoom", 12800);
    setting("AutoZoom", 1);
    MfcDriver driver;
    FrameWnd* w = open(bilevel(2));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(zoomBox(*w), "100%") << "the stored choice of the automatic zoom applies on opening";
    EXPECT_EQ(check(*w, 32965), 1);
    ASSERT_TRUE(driver.runCommand(*w, 32779)); // 50 %
    ASSERT_EQ(zoomBox(*w), "50%");
    EXPECT_EQ(check(*w, 32779), 1);
    ASSERT_TRUE(driver.runCommand(*w, 32965));
    EXPECT_EQ(zoomBox(*w), "100%") << "a page without a resolution shows at 100 %";
    EXPECT_EQ(check(*w, 32965), 1);
    EXPECT_EQ(check(*w, 32779), 0);
    EXPECT_EQ(check(*w, 32781), 0) << "100 % itself is not chosen";
    // The automatic zoom follows the pages the show turns to.
    ASSERT_TRUE(driver.runCommand(*w, 32970));
    w->SendMessage(WM_TIMER, 3, 0);
    EXPECT_EQ(zoomBox(*w), "100%");
    EXPECT_EQ(check(*w, 32965), 1);
    ASSERT_TRUE(driver.runCommand(*w, 32969));
    ASSERT_TRUE(driver.runCommand(*w, 32790)); // fit width
    EXPECT_EQ(check(*w, 32965), 0);
    EXPECT_EQ(check(*w, 32790), 1);
}

// ---- noise removal and monochrome marking -------------------------------------------------------

TEST_F(PageToolsTest, NoiseRemovalNeedsBlackAndWhitePages)
{
    MfcDriver driver;
    FrameWnd* w = open({{16, 8}, {16, 8, 0, 8}, {16, 8}});
    ASSERT_NE(w, nullptr);
    const bool undoBefore = enabled(*w, 57643);
    ASSERT_TRUE(driver.runCommand(*w, 32961));
    ASSERT_EQ(driver.messages().shown.size(), 1u);
    EXPECT_NE(driver.messages().shown[0].text.find("白黒２値の画像ではありません"), std::string::npos);
    EXPECT_EQ(enabled(*w, 57643), undoBefore) << "refused before any change";

    // Marked for conversion, the grey page no longer stops it.
    ASSERT_TRUE(driver.runCommand(*w, 32981));
    EXPECT_TRUE(enabled(*w, 57643));
    ASSERT_TRUE(driver.runCommand(*w, 32961));
    EXPECT_EQ(driver.messages().shown.size(), 1u) << "no further message";
}

TEST_F(PageToolsTest, MonochromeMarkingOfBlackAndWhitePagesStillTakesAnUndoPoint)
{
    MfcDriver driver;
    FrameWnd* w = open(bilevel(2));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(driver.runCommand(*w, 33018));
    EXPECT_TRUE(enabled(*w, 57643));
    EXPECT_TRUE(driver.messages().shown.empty());
}

// ---- command states -----------------------------------------------------------------------------

TEST_F(PageToolsTest, EmptyDocumentLeavesOpeningAndScanning)
{
    MfcDriver driver;
    FrameWnd* w = open({});
    ASSERT_NE(w, nullptr);
    for (UINT id : {32792u, 32818u, 32802u, 32795u, 32796u, 32778u, 32781u, 32804u, 32961u, 32960u, 32970u})
        EXPECT_FALSE(enabled(*w, id)) << id;
    for (UINT id : {32798u, 32822u, 32776u, 32777u, 32789u})
        EXPECT_TRUE(enabled(*w, id)) << id;
    EXPECT_EQ(check(*w, 32789), 1) << "both views";
    const std::string menus = driver.dumpMenus(*w);
    EXPECT_NE(menus.find("#32792 disabled"), std::string::npos) << menus;
}

TEST_F(PageToolsTest, PageListAloneHasNoZoom)
{
    MfcDriver driver;
    FrameWnd* w = open(bilevel(2));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(driver.runCommand(*w, 32787));
    driver.idle(*w);
    EXPECT_EQ(check(*w, 32787), 1);
    for (UINT id : {32793u, 32794u, 32790u, 32781u, 32965u})
        EXPECT_FALSE(enabled(*w, id)) << id;
    EXPECT_FALSE(w->GetToolBar(kComboBar)->combo(111)->IsWindowEnabled());
    ASSERT_TRUE(driver.runCommand(*w, 32789));
    EXPECT_TRUE(enabled(*w, 32793));
}

// The host's annotation menu follows the show-marks command: its tool and property submenus are
// grayed while marks cannot be edited; with nothing selected the property submenu keeps the pop-ups
// and the selection's own commands are disabled; the arrow commands tick the arrow of new lines.
TEST_F(PageToolsTest, AnnotationMenuFollowsThePageView)
{
    MfcDriver driver;
    FrameWnd* w = open({});
    ASSERT_NE(w, nullptr);
    using kv::ui::mfc::MenuItem;
    const std::vector<MenuItem> annotation = {{"表示", 32980}, {"", 0}, {"ツール", 0, {{"編集", 32990}}}, {"", 0},
        {"プロパティ", 0,
            {{"色の設定(&C)", 0, {{"線色(&L)", 32985}}}, {"フォント(&F)", 0, {{"付箋紙(&F)", 32986}}},
                {"線幅(&W)", 0, {{"直線(&L)", 32929}}}}}};
    w->SetMenu({{"ファイル", 0, {{"閉じる", 57665}}}, {"注釈", 0, annotation}});
    QMenu* menu = w->menuBarMenu(1);
    ASSERT_NE(menu, nullptr);
    auto submenus = [&] {
        w->updateMenu(menu);
        return std::pair(menu->actions()[2]->isEnabled(), menu->actions()[4]->isEnabled());
    };
    EXPECT_FALSE(enabled(*w, 32980)) << "an empty document";
    EXPECT_EQ(submenus(), std::pair(false, false));

    const fs::path path = m_dir / "doc.tif";
    frame_test::writeTiff(path, bilevel(2));
    ASSERT_EQ(m_frame->OpenFile(path.c_str()), S_OK);
    ASSERT_TRUE(enabled(*w, 32980)) << "a document and the print plug-in";
    EXPECT_EQ(submenus(), std::pair(true, true));
    const std::string menus = driver.dumpMenus(*w);
    EXPECT_NE(menus.find("線色(&L) #32985"), std::string::npos) << menus;
    EXPECT_EQ(menus.find("#33000"), std::string::npos) << "nothing selected: the pop-ups stay\n" << menus;
    for (UINT id : {33000u, 61210u, 33001u})
        EXPECT_FALSE(enabled(*w, id)) << id;

    ASSERT_TRUE(driver.runCommand(*w, 32835));
    EXPECT_EQ(check(*w, 32835), 1) << "new lines end in an arrow";
    EXPECT_EQ(check(*w, 32833), 0);
    EXPECT_TRUE(enabled(*w, 32836));
}

// ---- splitter -----------------------------------------------------------------------------------

// The strip of a drag inverts every other pixel of the area below it.
TEST_F(PageToolsTest, SplitterStripInvertsAHalfTone)
{
    setting("mixWidth", 200);
    setting("Show", 3);
    MfcDriver driver;
    FrameWnd* w = open({});
    ASSERT_NE(w, nullptr);
    QWidget* client = w->mainWindow()->centralWidget();
    const QImage before = client->grab().toImage();
    QTest::mousePress(client, Qt::LeftButton, Qt::NoModifier, QPoint(201, 10));
    QTest::mouseMove(client, QPoint(301, 10));
    const QImage during = client->grab().toImage();
    QTest::mouseRelease(client, Qt::LeftButton, Qt::NoModifier, QPoint(301, 10));
    const int x = 300, y = 20; // the strip's left edge
    const QRgb under = before.pixel(x, y), inverted = under ^ 0x00FFFFFF;
    EXPECT_NE(under, inverted);
    for (int dx = 0; dx < 3; ++dx)
        for (int dy = 0; dy < 2; ++dy)
            EXPECT_EQ(during.pixel(x + dx, y + dy) & 0x00FFFFFF,
                      ((x + dx + y + dy) % 2 == 0 ? inverted : under) & 0x00FFFFFF)
                << dx << "," << dy;
    EXPECT_EQ(during.pixel(x + 3, y), before.pixel(x + 3, y)) << "three pixels wide";
}

} // namespace pagetools_test
