// Editing annotation marks on a page: the arithmetic of hit tests, bands and the stacking order,
// the property table, and the page view driven with the mouse as its window drives it, down to
// the page saved and read back.
#include "viewcomp/pages/markedit.h"
#include "viewcomp/pages/thumbview.h"

#include "viewcomp/frame/objects_p.h"

#include "imaging/plugins/annotblock/annotblock.h"

#include "platform/base/testing/process.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ostcimgi::pages;

namespace {

// The tolerance scales the line width before halving it: at 200 % it is ((4 + 1) >> 1) + 10 = 12.
// Distance is measured at right angles to the line, so 15 pixels straight down from a diagonal are
// 15 / 1.414 = 10.6 and still hit, while 16 are 11.3 and miss.
TEST(MarkEditGeometry, HitTests)
{
    // A horizontal line of width 2 at 100 %: tolerance ((2 + 1) >> 1) + 10 = 11.
    const POINT p{50, 100}, q{150, 100};
    struct Case {
        const char* name;
        POINT a, b, m;
        int32_t width, scale;
        bool hit;
    } cases[] = {
        {"11 beside", p, q, {100, 111}, 2, 25600, true},
        {"12 beside", p, q, {100, 88}, 2, 25600, false},
        {"beyond the end by the tolerance", p, q, {161, 100}, 2, 25600, true},
        {"beyond the end by more", p, q, {162, 100}, 2, 25600, false},
        {"wider at 200 %: tolerance 12", p, q, {100, 112}, 2, 51200, true},
        {"vertical", {10, 10}, {10, 90}, {21, 50}, 2, 25600, true},
        {"diagonal on the line", {0, 0}, {100, 100}, {40, 40}, 2, 25600, true},
        {"diagonal 15 off (10.6 px)", {0, 0}, {100, 100}, {40, 55}, 2, 25600, true},
        {"diagonal 16 off (11.3 px)", {0, 0}, {100, 100}, {40, 56}, 2, 25600, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lineHit(c.a, c.b, c.m, c.width, c.scale), c.hit) << c.name;

    // Put in order this is x 10 to 40 and y 20 to 30, with all edges included; 41 is the first
    // column outside.
    const RECT r{40, 30, 10, 20}; // corners in any order
    EXPECT_TRUE(rectHit(r, {40, 25})) << "the right edge";
    EXPECT_TRUE(rectHit(r, {10, 30}));
    EXPECT_FALSE(rectHit(r, {41, 25}));
    // Handles: from 3 before the corner to 2 after it.
    EXPECT_TRUE(handleHit({100, 100}, {97, 102}));
    EXPECT_FALSE(handleHit({100, 100}, {96, 100}));
    EXPECT_FALSE(handleHit({100, 100}, {100, 103}));
}

// Bands and rectangles include their edges, so a shared corner or a single point counts as
// meeting. The segment from (0, 100) to (30, 70) would enter the band if it were extended to (40,
// 60); its end has to be respected.
TEST(MarkEditGeometry, BandsResizingAndStackingOrder)
{
    const RECT band{20, 20, 60, 60};
    EXPECT_TRUE(segmentMeetsBand({0, 0}, {100, 100}, band));
    EXPECT_TRUE(segmentMeetsBand({100, 100}, {0, 0}, {60, 60, 20, 20})) << "either direction";
    EXPECT_FALSE(segmentMeetsBand({0, 100}, {30, 70}, band)) << "ends short of the corner";
    EXPECT_TRUE(segmentMeetsBand({40, 0}, {40, 1000}, band)) << "vertical";
    EXPECT_FALSE(segmentMeetsBand({61, 0}, {61, 1000}, band));
    EXPECT_TRUE(rectMeetsBand({60, 60, 70, 70}, band)) << "a shared corner";
    EXPECT_TRUE(rectMeetsBand({30, 30, 30, 30}, band)) << "a point";
    EXPECT_FALSE(rectMeetsBand({61, 0, 70, 70}, band));

    // The second argument numbers the corner handles. Here handle 0 moves the left edge, 1 the
    // bottom, 2 the top and 3 the left edge again, each to the coordinate of the point.
    const RECT r{10, 10, 50, 40};
    EXPECT_EQ(resizedRect(r, 0, {5, 6}).left, 5);
    EXPECT_EQ(resizedRect(r, 1, {80, 90}).bottom, 90);
    EXPECT_EQ(resizedRect(r, 2, {80, 2}).top, 2);
    EXPECT_EQ(resizedRect(r, 3, {1, 90}).left, 1);

    // Marks 0 and 2 overlap; 1 lies apart; 3 overlaps 2.
    const std::vector<RECT> rects = {{0, 0, 10, 10}, {100, 100, 110, 110}, {5, 5, 20, 20}, {15, 15, 30, 30}};
    // i is the index of the mark, n the command and to the index where the mark ends up: 0 is to
    // the top, 1 to the bottom, 2 one up and 3 one down. Up and down skip marks that do not
    // overlap, because passing them would change nothing on screen: mark 0 goes straight to 2,
    // past mark 1.
    struct Case {
        int i, n, to;
    } cases[] = {
        {0, 0, 3}, {3, 0, 3}, // to the top; nothing when last
        {2, 1, 0}, {0, 1, 0}, // to the bottom; nothing when first
        {0, 2, 2}, // just above the nearest later mark it meets
        {1, 2, 2}, // none meets it: one step
        {3, 2, 3}, // last: stays
        {2, 3, 0}, // just below the nearest earlier mark it meets
        {1, 3, 0}, // the first does not meet the second: they change places
        {0, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zOrderTarget(rects, c.i, c.n), c.to) << c.i << " by " << c.n;
}

TEST(MarkEditGeometry, StampTextAndPropertyTable)
{
    // tm counts months from 0 and years from 1900, so 2 and 101 are March 2001.
    const std::tm at{2, 7, 9, 5, 2, 101, 0, 0, 0, 0, nullptr}; // 2001-03-05 09:07:02
    EXPECT_EQ(expandStampText("%x %X", at), "2001/03/05 09:07:02");
    EXPECT_EQ(expandStampText("受付 %x", at), "受付 2001/03/05");
    // The text would be 120 + 14 * 10 = 260 bytes, one more than fits.
    const std::string longText = expandStampText(std::string(120, 'a') + "%x%x%x%x%x%x%x%x%x%x%x%x%x%x", at);
    EXPECT_EQ(longText.size(), 259u) << "cut to the stamp's 259 bytes";
    // The result is UTF-8 with 3 bytes for each of the two characters, hence 130 + 6 = 136.
    EXPECT_EQ(expandStampText(std::string(130, 'a') + "漢字", at).size(), 136u);
    // The limit is counted in two-byte characters of code page 932, not in UTF-8: 258 + 2 is 260,
    // so the last character is dropped whole.
    const std::string wide = expandStampText(std::string(258, 'a') + "漢", at);
    EXPECT_EQ(wide, std::string(258, 'a')) << "a two-byte character does not straddle the limit";

    EditProperties props;
    int32_t v = -1;
    // Values of a freshly constructed table. Colours are COLORREF, with red in the lowest byte:
    // 0x00FFFF is yellow and 0xFF0000 is blue.
    struct Default {
        int32_t id, value;
    } defaults[] = {{PROP_SHOW_MARKS, 1},
                    {PROP_TOOL, kToolHand},
                    {PROP_MARKER_COLOR, 0x00FFFF},
                    {PROP_RECT_COLOR, 0xFF0000},
                    {PROP_NOTE_BACK_COLOR, 0xFFFFFF},
                    {PROP_RECT_WIDTH, 4},
                    {PROP_SEL_LINE_WIDTH, 2},
                    {PROP_SEL_RECT_WIDTH, 4},
                    {PROP_STAMP_COUNT, 0},
                    {40, 0}};
    for (const Default& d : defaults) {
        ASSERT_EQ(copyProperty(props, d.id, &v, 4, false), 0) << d.id;
        EXPECT_EQ(v, d.value) << d.id;
    }
    ANNOT_MARK* marks[128] = {};
    // A refusal is reported as 1. The size has to match the property exactly, and the flag tells
    // writing from reading: the mark list and the two values owned by the view can be read but not
    // written.
    struct Refused {
        const char* name;
        int32_t id;
        void* buffer;
        int32_t size;
        bool set;
    } refused[] = {
        {"null buffer", PROP_TOOL, nullptr, 4, false},
        {"size too small", PROP_TOOL, &v, 2, false},
        {"size too large", PROP_TOOL, &v, 8, true},
        {"id 0", 0, &v, 4, false},
        {"id 44", 44, &v, 4, false},
        {"the mark list is not written", PROP_SEL_MARKS, marks, int32_t(sizeof marks), true},
        {"the mark list is read at its own size only", PROP_SEL_MARKS, marks, 512, false},
        {"the mark count is the view's", PROP_MARK_COUNT, &v, 4, true},
        {"the open edit is the view's", PROP_EDIT_OPEN, &v, 4, true},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(copyProperty(props, r.id, r.buffer, r.size, r.set), 1) << r.name;
    // The list is an array of pointers, so its size in bytes depends on the pointer size of the
    // platform.
    EXPECT_EQ(propertySize(PROP_SEL_MARKS), int32_t(128 * sizeof(ANNOT_MARK*)));
    EXPECT_EQ(propertySize(PROP_STAMPS), 11008);
    EXPECT_EQ(propertySize(PROP_EDIT_FONT), 60);

    // Counts are limited by the arrays they go with, 128 selected marks and 32 stamps, and both
    // limits are themselves allowed. A tool number is stored without such a check.
    struct Range {
        int32_t id, value, result;
    } ranges[] = {{PROP_SEL_COUNT, 129, 1},  {PROP_SEL_COUNT, -1, 1},   {PROP_SEL_COUNT, 128, 0},
                  {PROP_STAMP_COUNT, 33, 1}, {PROP_STAMP_COUNT, 32, 0}, {PROP_TOOL, 1000, 0}};
    for (const Range& r : ranges) {
        v = r.value;
        EXPECT_EQ(copyProperty(props, r.id, &v, 4, true), r.result) << r.id << " = " << r.value;
    }
    // The refused values left nothing behind; the last accepted ones are in the table.
    EXPECT_EQ(props.selCount, 128);
    EXPECT_EQ(props.tool, 1000);
}

// The page view over a 400 x 300 page at 100 dpi (100 %) in a 500 x 400 window.
class MarkEditViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A process can have just one QApplication. If another suite already made it, s_app stays
        // null and the teardown deletes nothing.
        if (QApplication::instance() == nullptr) {
            // The last argument 0 keeps a platform that was chosen outside; otherwise the tests
            // run without a display.
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
            // QApplication keeps references to argc and argv for its whole life, so they have to
            // be static.
            static int argc = 1;
            static char name[] = "markedit_test";
            static char* argv[] = {name, nullptr};
            s_app = new QApplication(argc, argv);
            kv::ui::installFontSubstitutions();
        }
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        s_app = nullptr;
    }
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X characters in place, which is why the path is
        // a modifiable string and m_dir is taken from it only afterwards.
        std::string templ = (fs::temp_directory_path() / "ostcimgi-edit-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        // Points the program's home into the folder of this test, before the view is created, so
        // that runs do not share one.
        setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        // KV_BINARY_DIR has to be set by whoever runs the tests: the value of getenv goes straight
        // into a path.
        ostcimgi::setComponentFolder((fs::path(std::getenv("KV_BINARY_DIR")) / "bin").string());
        ASSERT_EQ(ostcimgi::CreateImageView(IID_IImageView, reinterpret_cast<void**>(&m_view)), S_OK);
        m_view->SetHostMode(HOST_IMAGE_PROGRAM);
        ASSERT_EQ(m_view->CreateCWnd("", 0, 0, 0, 500, 400, nullptr, 2, nullptr), S_OK);
        m_path = (m_dir / "page.tif").string();
        // At 100 dpi the default scale is 100 %, so window and page coordinates are the same in
        // the tests that do not change the scale.
        ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "400x300", "xc:white", "-units", "PixelsPerInch",
                                           "-density", "100", "-type", "Grayscale", "-depth", "8", "-compress", "none",
                                           m_path}),
                  0);
        // Zeroed first, and the copy stops one byte short, so the path is always terminated.
        IMG_PAGEIO r{};
        std::strncpy(r.path, m_path.c_str(), sizeof r.path - 1);
        r.page = 1;
        ASSERT_EQ(m_view->SetFileInfo(&r), 0);
        m_view->SetPageShown("page", 1);
    }
    void TearDown() override
    {
        setPageViewWidget(m_view, nullptr);
        // The clock is set without naming a view, so one left behind would reach the tests that
        // follow.
        setMarkClockForTests({});
        // gtest runs TearDown also after a fatal failure in SetUp, when the view may not exist
        // yet.
        if (m_view)
            m_view->Release();
        // With an error code remove_all reports a failure instead of throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A failed ASSERT in a helper returns from the helper alone; the failure is recorded, but the
    // test that called it goes on.
    void set(int32_t id, int32_t value) { ASSERT_EQ(m_view->SetProperty(id, &value, 4), 0) << id; }
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    int32_t get(int32_t id)
    {
        int32_t v = -1;
        EXPECT_EQ(m_view->GetProperty(id, &v, 4), 0) << id;
        return v;
    }
    // Lists all marks of the page in stacking order, lowest first, not just the selected ones. The
    // pointers are the view's own: fetch them again after anything that adds, removes or loads
    // marks.
    std::vector<ANNOT_MARK*> marks()
    {
        ANNOT_MARK* list[128] = {};
        EXPECT_EQ(m_view->GetProperty(PROP_SEL_MARKS, list, sizeof list), 0);
        return std::vector<ANNOT_MARK*>(list, list + get(PROP_MARK_COUNT));
    }
    // Indexes into the list that marks() returns. As a set they compare without regard to the
    // order of selection.
    std::set<int32_t> selected()
    {
        int32_t indexes[128] = {};
        EXPECT_EQ(m_view->GetProperty(PROP_SEL_INDEXES, indexes, sizeof indexes), 0);
        return std::set<int32_t>(indexes, indexes + get(PROP_SEL_COUNT));
    }
    // The left button is part of the flags for Down and Move but not for Up, where it is already
    // released.
    bool press(POINT at, UINT flags = 0) { return pageViewMouse(m_view, PageViewMouse::Down, flags | kMouseLeft, at); }
    // Chooses the tool first and leaves it chosen. A single Move goes straight to the end point,
    // so no positions in between are seen.
    void drag(int32_t tool, POINT from, POINT to, UINT flags = 0)
    {
        set(PROP_TOOL, tool);
        press(from, flags);
        pageViewMouse(m_view, PageViewMouse::Move, flags | kMouseLeft, to);
        pageViewMouse(m_view, PageViewMouse::Up, flags, to);
    }
    // Uses whichever tool is set at the moment; the caller chooses it beforehand.
    void click(POINT at, UINT flags = 0)
    {
        press(at, flags);
        pageViewMouse(m_view, PageViewMouse::Up, flags, at);
    }
    // In these tests kind 8 comes with a text and kind 5 with the path of an image. The table is
    // accepted just at its full size, so all entries are sent although one is filled; the count
    // and the index set at the end make that one current.
    void setStamp(int32_t kind, const std::string& content)
    {
        STAMP_INFO stamps[kMaxStamps] = {};
        stamps[0].kind = kind;
        std::strncpy(stamps[0].content, content.c_str(), sizeof stamps[0].content - 1);
        stamps[0].font.lfHeight = 20;
        stamps[0].font.lfWeight = 400;
        stamps[0].font.lfCharSet = 128;
        // The face name is stored in code page 932. The copy adds no terminator and relies on the
        // zeroed structure.
        const std::string face = *kv::text::toCp932("ＭＳ ゴシック");
        std::memcpy(stamps[0].font.lfFaceName, face.data(), face.size());
        stamps[0].color = 0x0000FF;
        ASSERT_EQ(m_view->SetProperty(PROP_STAMPS, stamps, sizeof stamps), 0);
        set(PROP_STAMP_COUNT, 1);
        set(PROP_STAMP_INDEX, 0);
    }

    // Set only when this suite created the application itself.
    static inline QApplication* s_app = nullptr;
    fs::path m_dir;
    std::string m_path;
    // A new view for each test, released in TearDown.
    IImageView* m_view = nullptr;
};

TEST_F(MarkEditViewTest, PickingMarksWithTheSelectTool)
{
    drag(MARK_LINE, {50, 100}, {150, 100});
    ASSERT_EQ(marks().size(), 1u);
    // Width 2 gives the tolerance of 11 pixels on which the next cases rest.
    EXPECT_EQ(marks()[0]->lineWidth, 2);
    set(PROP_TOOL, kToolSelect);
    // Rows 111 and 89 are 11 pixels from the line and pick it; 112 and 88 are 12 away and also
    // clear the selection left by the case before.
    struct Case {
        POINT at;
        bool picked;
    } cases[] = {{{100, 111}, true}, {{100, 112}, false}, {{100, 89}, true}, {{100, 88}, false}};
    for (const Case& c : cases) {
        click(c.at);
        EXPECT_EQ(get(PROP_SEL_COUNT), c.picked ? 1 : 0) << c.at.y;
        EXPECT_EQ(get(33), c.picked ? 1 : 0) << "the straight line's kind flag";
    }

    // Two overlapping filled rectangles: the later (upper) one is picked.
    drag(MARK_FILLED_RECT, {200, 50}, {260, 110});
    drag(MARK_FILLED_RECT, {240, 90}, {300, 150});
    ASSERT_EQ(marks().size(), 3u);
    set(PROP_TOOL, kToolSelect);
    // (250, 100) lies in both rectangles; index 2 is the one drawn last.
    click({250, 100});
    EXPECT_EQ(selected(), std::set<int32_t>{2});
    // Beside the page, to clear the selection, so that the next click has to pick the mark by
    // itself.
    click({450, 350});
    click({300, 120});
    EXPECT_EQ(selected(), std::set<int32_t>{2}) << "the right edge is on the mark";
    QImage shown(500, 400, QImage::Format_RGB32);
    {
        QPainter painter(&shown);
        paintPageView(m_view, painter, RECT{0, 0, 500, 400});
    }
    // A handle starts 3 pixels before its corner. (239, 89) is just outside the rectangle at (240,
    // 90), so black there can come from the handle but not from the fill; (199, 49) is the same
    // spot on the unselected mark.
    EXPECT_EQ(shown.pixel(239, 89), qRgb(0, 0, 0)) << "the selected mark's handle";
    EXPECT_NE(shown.pixel(199, 49), qRgb(0, 0, 0)) << "no handle on a mark not selected";
    // The point is on the line, which is index 0; the rectangle selected before stays selected.
    click({100, 100}, kMouseControl);
    EXPECT_EQ(selected(), (std::set<int32_t>{0, 2})) << "Ctrl adds";
    click({100, 100}, kMouseControl);
    EXPECT_EQ(get(PROP_SEL_COUNT), 2) << "Ctrl on a selected mark keeps the selection";
    // The page's last pixel, with no mark on it: an empty spot on the page clears the selection
    // too.
    click({400 - 1, 300 - 1});
    EXPECT_EQ(get(PROP_SEL_COUNT), 0);
    EXPECT_EQ(get(35), 0) << "an empty selection raises no kind";
}

TEST_F(MarkEditViewTest, RubberBandsInBothDirectionsSelectTheSameMarks)
{
    drag(MARK_LINE, {10, 10}, {90, 90}); // 0: crosses the band's corner
    drag(MARK_RECT, {150, 150}, {180, 180}); // 1: inside
    drag(MARK_MARKER, {200, 10}, {260, 40}); // 2: apart
    drag(MARK_LINE, {30, 60}, {80, 10}); // 3: its box meets the band, the line does not
    drag(MARK_FILLED_RECT, {188, 100}, {200, 110}); // 4: across the band's edge
    ASSERT_EQ(marks().size(), 5u);
    // Mark 3 lies on x + y = 90, while the nearest corner of the band, (70, 40), has 110, so
    // testing its bounding box alone would select it wrongly. Mark 2 starts at x = 200, past the
    // band's edge at 190.
    const std::set<int32_t> expected{0, 1, 4};
    // Presses off every mark, so that each drag draws a band.
    for (const auto& [from, to] :
         {std::pair<POINT, POINT>{{70, 40}, {190, 190}}, {{190, 190}, {70, 40}}, {{70, 190}, {190, 40}}}) {
        // A press on a mark or within its tolerance would drag that mark instead. (70, 40) is
        // about 21 pixels from mark 0 and 14 from mark 3, both more than 11.
        drag(kToolSelect, from, to);
        EXPECT_EQ(selected(), expected) << from.x << "," << from.y;
    }
}

TEST_F(MarkEditViewTest, LimitsOfMarksStrokesAndRanges)
{
    // A straight line with press and release on one point, and an empty marker, are not made.
    drag(MARK_LINE, {30, 30}, {30, 30});
    // One pixel wide and without height: a rectangle needs an extent both ways.
    drag(MARK_MARKER, {30, 30}, {31, 30});
    EXPECT_TRUE(marks().empty());

    // A drag past the page ends at its last visible pixel.
    drag(MARK_MARKER, {390, 290}, {480, 390});
    ASSERT_EQ(marks().size(), 1u);
    // The page is 400 x 300, so 399 and 299 are its last column and row.
    EXPECT_EQ(marks()[0]->bounds.right, 399);
    EXPECT_EQ(marks()[0]->bounds.bottom, 299);

    // A stroke keeps 1024 points.
    set(PROP_TOOL, MARK_FREEHAND);
    press({0, 0});
    // The press and 1099 moves offer 1100 points, more than are kept. x passes 399 at i = 399,
    // well before the limit, so the bounds reach the right edge.
    for (int i = 1; i < 1100; ++i)
        pageViewMouse(m_view, PageViewMouse::Move, kMouseLeft, {i % 400, i / 4});
    pageViewMouse(m_view, PageViewMouse::Up, 0, {5, 5});
    ASSERT_EQ(marks().size(), 2u);
    EXPECT_EQ(marks()[1]->points.size(), 1024u);
    EXPECT_EQ(marks()[1]->bounds.right, 399);

    // Up to 128 marks; the 129th is refused.
    for (int i = 2; i < 128; ++i) {
        // A press on a handle of the mark just drawn could resize it instead of starting a new
        // one, so the 5 x 10 rectangles stand 19 pixels apart. The loop starts at 2 because two
        // marks exist already.
        const LONG x = (i % 20) * 19, y = (i / 20) * 40; // clear of the last mark's handles
        drag(MARK_FILLED_RECT, {x, y}, {x + 5, y + 10});
    }
    ASSERT_EQ(get(PROP_MARK_COUNT), 128);
    drag(MARK_FILLED_RECT, {10, 100}, {50, 150});
    drag(MARK_LINE, {10, 100}, {50, 150});
    EXPECT_EQ(get(PROP_MARK_COUNT), 128);
    // The last mark is still the one from i = 127, at 7 * 19 = 133: a refused mark replaces
    // nothing.
    EXPECT_EQ(marks()[127]->bounds.left, 133);

    // Range rectangles: five at most with Shift; a press inside one clears them all.
    for (int i = 0; i < 4; ++i)
        drag(kToolRange, {10 + 50 * i, 200}, {40 + 50 * i, 230}, kMouseShift);
    // Its start and end have the same x. Four rectangles exist at this point, so it is not the
    // limit of five that turns it away.
    drag(kToolRange, {300, 250}, {300, 280}, kMouseShift);
    EXPECT_EQ(pageViewState(m_view).rangeRects, 4) << "a band without width is not kept";
    for (int i = 4; i < 6; ++i)
        drag(kToolRange, {10 + 50 * i, 200}, {40 + 50 * i, 230}, kMouseShift);
    // Two more were dragged after the first four; the sixth is dropped and the five before it
    // stay.
    EXPECT_EQ(pageViewState(m_view).rangeRects, 5);
    // The point is inside the first rectangle, which covers 10 to 40 by 200 to 230, and the press
    // comes without Shift.
    click({20, 210});
    EXPECT_EQ(pageViewState(m_view).rangeRects, 0);
    EXPECT_EQ(get(PROP_TOOL), kToolRange);
}

TEST_F(MarkEditViewTest, DrawingToolsPressedBesideThePageMakeNothing)
{
    // The page is 400 x 300 in a 500 x 400 window: the rest of the window is the grey beside and
    // below it.
    setStamp(8, "OK");
    const int32_t tools[] = {MARK_LINE, MARK_RECT, MARK_FILLED_RECT, MARK_MARKER, MARK_FREEHAND, kToolStamp};
    // (400, 0) and (0, 300) are the first column and row past the page, where an off-by-one would
    // show.
    const POINT beside[] = {{450, 350}, {450, 100}, {100, 350}, {400, 0}, {0, 300}};
    for (int32_t tool : tools)
        for (POINT at : beside) {
            set(PROP_TOOL, tool);
            click(at);
            // The drag ends in the middle of the page and still makes nothing: the place of the
            // press decides.
            drag(tool, at, {200, 150});
            EXPECT_TRUE(marks().empty()) << "tool " << tool << " at " << at.x << "," << at.y;
        }
    // The page's last pixel is still the page.
    drag(MARK_LINE, {399, 299}, {300, 200});
    set(PROP_TOOL, kToolStamp);
    click({0, 0});
    ASSERT_EQ(marks().size(), 2u);
    // The line keeps the pressed point itself, not one moved inwards.
    EXPECT_EQ(marks()[0]->points[0].x, 399);
    EXPECT_EQ(marks()[0]->points[0].y, 299);
}

TEST_F(MarkEditViewTest, MovingResizingAndTheStackingOrder)
{
    drag(MARK_FILLED_RECT, {10, 10}, {50, 50}); // 0
    drag(MARK_FILLED_RECT, {100, 10}, {150, 50}); // 1: meets neither
    drag(MARK_LINE, {20, 100}, {80, 140}); // 2
    set(PROP_TOOL, kToolSelect);
    // A drag on the line moves it, points and all.
    drag(kToolSelect, {50, 120}, {60, 125});
    // The drag moved by (10, 5), so (20, 100) became (30, 105) and (80, 140) became (90, 145),
    // which is the end taken hold of next.
    EXPECT_EQ(marks()[2]->points[0].x, 30);
    EXPECT_EQ(marks()[2]->points[1].y, 145);
    // Its far end dragged: the other end stays.
    drag(kToolSelect, {90, 145}, {130, 165});
    EXPECT_EQ(marks()[2]->points[0].x, 30);
    EXPECT_EQ(marks()[2]->points[0].y, 105);
    EXPECT_EQ(marks()[2]->points[1].x, 130);
    EXPECT_EQ(marks()[2]->points[1].y, 165);
    // Neither moving nor resizing switches the tool.
    EXPECT_EQ(get(PROP_TOOL), kToolSelect);

    // The second mark down one step: the first does not meet it, so they change places.
    click({120, 20});
    // Kept as a pointer, so that the checks below follow the mark itself and not its position in
    // the list.
    ANNOT_MARK* second = marks()[1];
    // The argument is the command of zOrderTarget: 3 is one down and 0 to the top.
    EXPECT_EQ(m_view->ChangeZOrder(3), 0);
    EXPECT_EQ(marks()[0], second);
    EXPECT_EQ(selected(), std::set<int32_t>{0}) << "the selection follows the mark";
    EXPECT_EQ(m_view->ChangeZOrder(0), 0);
    EXPECT_EQ(marks()[2], second);
    click({450, 350}); // beside the page: nothing selected
    // With nothing selected the call reports -1 instead of 0.
    EXPECT_EQ(m_view->ChangeZOrder(0), -1);

    // Hidden marks lose the selection.
    click({120, 20});
    ASSERT_EQ(get(PROP_SEL_COUNT), 1);
    set(PROP_SHOW_MARKS, 0);
    // Otherwise commands on the selection would change marks that nobody can see.
    EXPECT_EQ(get(PROP_SEL_COUNT), 0);
}

// The frame's commands on the selection: each kind takes only the properties it has.
TEST_F(MarkEditViewTest, ApplyingPropertiesToTheSelection)
{
    setStamp(8, "abc");
    set(PROP_TOOL, kToolStamp);
    click({300, 200}); // 0: text stamp
    drag(MARK_LINE, {20, 50}, {120, 50}); // 1
    drag(MARK_RECT, {150, 20}, {200, 60}); // 2
    drag(MARK_MARKER, {220, 20}, {260, 60}); // 3
    set(PROP_TOOL, MARK_FREEHAND); // 4
    press({20, 100});
    pageViewMouse(m_view, PageViewMouse::Move, kMouseLeft, {60, 120});
    pageViewMouse(m_view, PageViewMouse::Up, 0, {60, 120});
    ASSERT_EQ(marks().size(), 5u);
    // The band starts on an empty spot and runs to the page's last pixel, so it takes in all five
    // marks.
    drag(kToolSelect, {5, 5}, {399, 299});
    ASSERT_EQ(get(PROP_SEL_COUNT), 5);
    // Each of these properties is 1 if its kind is in the selection, so one mark of each of five
    // kinds adds up to 5.
    EXPECT_EQ(get(32) + get(33) + get(34) + get(37) + get(39), 5) << "every selected kind is flagged";

    LOGFONTA font{};
    font.lfHeight = -30;
    ASSERT_EQ(m_view->SetProperty(PROP_EDIT_FONT, &font, sizeof font), 0);
    // Each step first stores a value and then applies a group of properties to the selection: 3 is
    // the colour, 4 the widths, 5 the arrow and 6 the font with its text colour. The colour value
    // serves two groups, so the order matters: green is applied to the marks before red is stored
    // for the text.
    struct Step {
        int32_t id, value, kind;
    } steps[] = {{PROP_SELECTION_COLOR, 0x00FF00, 3}, {PROP_SEL_LINE_WIDTH, 7, 4}, {PROP_SEL_FREEHAND_WIDTH, 8, 4},
                 {PROP_SEL_RECT_WIDTH, 9, 4},         {PROP_SEL_ARROW, 3, 5},      {PROP_SELECTION_COLOR, 0x0000FF, 6}};
    for (const Step& s : steps) {
        set(s.id, s.value);
        EXPECT_EQ(m_view->ApplyProperty(s.kind), 0);
    }
    // Fetched once, since applying a property changes the marks in place.
    const auto m = marks();
    struct Expect {
        int index;
        uint8_t green, red;
        int32_t width;
        uint8_t arrow;
    } expect[] = {
        {1, 255, 0, 7, 3}, // straight line
        {2, 255, 0, 9, 0}, // hollow rectangle: no arrow
        {3, 255, 0, 0, 0}, // marker: colour only
        {4, 255, 0, 8, 3}, // freehand
    };
    for (const Expect& e : expect) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(m[e.index]->color.rgbGreen, e.green);
        EXPECT_EQ(m[e.index]->color.rgbRed, e.red) << "the font's colour is for texts";
        EXPECT_EQ(m[e.index]->lineWidth, e.width);
        EXPECT_EQ(m[e.index]->arrow, e.arrow);
    }
    // Index 0 is the text stamp; it took the font and the red stored for the last step.
    EXPECT_EQ(m[0]->font.lfHeight, -30);
    EXPECT_EQ(m[0]->textColor.rgbRed, 255);
    EXPECT_EQ(m[0]->color.rgbGreen, 0) << "a text stamp has no colour of its own to take";

    click({390, 290});
    set(PROP_SELECTION_COLOR, 0xFFFFFF);
    // Unlike ChangeZOrder, this returns 0 with nothing selected.
    EXPECT_EQ(m_view->ApplyProperty(3), 0);
    EXPECT_EQ(m[1]->color.rgbRed, 0) << "nothing selected: nothing changes";
}

// Scrolling with the hand tool, and an image stamp placed and resized at 50 %.
TEST_F(MarkEditViewTest, HandScrollingAndImageStampsAtOtherScales)
{
    ASSERT_EQ(m_view->SetScale(1, 51200), S_OK); // 800 x 600 in 500 x 400
    set(PROP_TOOL, kToolHand);
    // The steps build on each other. The view can scroll by 800 - 500 = 300 and 600 - 400 = 200.
    // The first drag scrolls by (40, 30); the second adds 200 both ways, giving 240 and, limited,
    // 200; the third goes back by more than there is and stops at 0.
    struct Drag {
        POINT from, to, scroll;
    } drags[] = {{{100, 100}, {60, 70}, {40, 30}},
                 {{300, 300}, {100, 100}, {240, 200}},
                 {{10, 10}, {400, 390}, {0, 0}}};
    for (const Drag& d : drags) {
        drag(kToolHand, d.from, d.to);
        EXPECT_EQ(pageViewScroll(m_view).x, d.scroll.x);
        EXPECT_EQ(pageViewScroll(m_view).y, d.scroll.y);
    }

    // At 50 % a window pixel is two page pixels, as the next click shows.
    ASSERT_EQ(m_view->SetScale(1, 12800), S_OK);
    const std::string bmp = (m_dir / "seal.bmp").string();
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "30x20", "xc:red", "-type", "TrueColor", "BMP3:" + bmp}), 0);
    setStamp(5, bmp);
    set(PROP_TOOL, kToolStamp);
    click({50, 50}); // page (100, 100)
    ASSERT_EQ(marks().size(), 1u);
    // Copies the header out of the block while it is locked. marks() is asked each time, since the
    // image may have been replaced in between.
    auto shownWidth = [&] {
        BITMAPINFOHEADER h{};
        std::memcpy(&h, GlobalLock(marks()[0]->image), sizeof h);
        GlobalUnlock(marks()[0]->image);
        return h.biWidth;
    };
    // The bounds count page pixels, 100 + 30, whatever the scale; the picture held for display is
    // reduced to 30 / 2 = 15.
    EXPECT_EQ(marks()[0]->bounds.right, 130);
    EXPECT_EQ(shownWidth(), 15) << "shown at the scale";
    int32_t error = -5;
    // Saved before the resizing below, while the view holds the 15 pixel picture, so the width
    // read back at the end shows which of the two was written.
    ASSERT_EQ(m_view->SaveMarks(0, m_path.c_str(), 1, &error, nullptr, nullptr), S_OK) << error;
    // Its right-bottom handle dragged out: the full-size image comes back from the temporary file.
    drag(kToolSelect, {65, 60}, {80, 70});
    // The handle at page (130, 120) was dragged from window (65, 60) to (80, 70), which is page
    // (160, 140).
    EXPECT_EQ(marks()[0]->bounds.right, 160);
    EXPECT_EQ(marks()[0]->bounds.bottom, 140);
    // 60 page pixels at 50 % are 30 on screen, the full width of the stamp's image.
    EXPECT_EQ(shownWidth(), 30) << "never past the full-size image";
    ASSERT_EQ(m_view->LoadMarks(0, m_path.c_str(), 1, &error), S_OK);
    ASSERT_EQ(marks().size(), 1u);
    EXPECT_EQ(shownWidth(), 30) << "the page keeps the stamp at full size, not as it was shown";
}

// Text from a file, chosen in the open-file dialog: code page 932 or UTF-8, kept within the page.
TEST_F(MarkEditViewTest, TextFromAFile)
{
    QWidget window;
    window.resize(500, 400);
    // The view needs a widget here, because a click with this tool opens a dialog.
    setPageViewWidget(m_view, &window);
    LOGFONTA font{};
    font.lfHeight = -12;
    ASSERT_EQ(m_view->SetProperty(PROP_FILE_TEXT_FONT, &font, sizeof font), 0);
    const std::string cp932 = (m_dir / "memo.txt").string(), utf8 = (m_dir / "utf8.txt").string();
    auto write = [](const std::string& path, const std::string& bytes) {
        // Binary mode, so that the carriage returns reach the file as written.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    write(cp932, *kv::text::toCp932("見積書\r\n第2版"));
    write(utf8, "納品書");
    // Answers the dialog once it shows: the file, or Cancel for an empty name.
    auto answer = [&](const std::string& path) {
        // The dialog runs its own event loop inside click(), so the answer has to be arranged
        // before the click. The timer repeats, because the dialog may not be visible yet at the
        // first tick.
        auto* timer = new QTimer(&window);
        QObject::connect(timer, &QTimer::timeout, [timer, path] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                    if (path.empty()) {
                        dialog->reject();
                    } else {
                        // Typed in as a user would: the whole path.
                        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                            name->setText(QString::fromStdString(path));
                        // accept() is protected in QFileDialog but public in QDialog. It is
                        // virtual, so the file dialog's own version still runs.
                        static_cast<QDialog*>(dialog)->accept();
                    }
                    // Stopped only once the dialog has closed; if it stays open the next tick
                    // tries again. A timer left running would answer the next dialog with the
                    // wrong file.
                    if (!dialog->isVisible())
                        timer->stop();
                }
        });
        timer->start(20);
    };
    set(PROP_TOOL, MARK_FILE_TEXT);
    answer(cp932);
    click({10, 10});
    ASSERT_EQ(marks().size(), 1u);
    EXPECT_EQ(marks()[0]->kind, MARK_FILE_TEXT);
    // The text is held as UTF-8 whatever the file used, and its line ends are kept.
    EXPECT_EQ(marks()[0]->text, "見積書\r\n第2版");
    EXPECT_EQ(marks()[0]->creationScale, 720);
    const RECT first = marks()[0]->bounds;

    answer(utf8);
    // Ten pixels from the right edge, too narrow for the text, so the box is cut and the text has
    // to wrap.
    click({390, 10});
    ASSERT_EQ(marks().size(), 2u);
    EXPECT_EQ(marks()[1]->text, "納品書");
    EXPECT_EQ(marks()[1]->bounds.right, 400) << "cut at the page's edge";
    EXPECT_GT(marks()[1]->bounds.bottom - 10, 20) << "and 20 taller for the wrapped text";

    answer("");
    click({100, 200});
    EXPECT_EQ(marks().size(), 2u) << "Cancel places nothing";
    EXPECT_GT(first.right, first.left);
}

TEST_F(MarkEditViewTest, EditingTextInPlace)
{
    QWidget window;
    window.resize(500, 400);
    setPageViewWidget(m_view, &window);
    LOGFONTA font{};
    font.lfHeight = -16;
    ASSERT_EQ(m_view->SetProperty(PROP_NOTE_FONT, &font, sizeof font), 0);
    // A mark below the note, so that the removal at the end can be told from an emptied list.
    drag(MARK_FILLED_RECT, {300, 200}, {350, 250});

    set(PROP_TOOL, MARK_NOTE);
    click({20, 30});
    // The edit is a child of the view's widget, which is how the test finds it.
    auto* edit = window.findChild<QPlainTextEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(get(PROP_EDIT_OPEN), 1);
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_TRUE(edit->toPlainText().isEmpty()) << "Tab is swallowed";
    // Taken before typing, for comparison with the width once the text is longer.
    const int width = edit->width();
    QTest::keyClicks(edit, QStringLiteral("meeting at ten"));
    EXPECT_GT(edit->width(), width) << "a new note's edit grows to its text";
    edit->selectAll();
    edit->insertPlainText(QStringLiteral("会議\n10時"));
    set(PROP_TOOL, kToolSelect);
    click({450, 350}); // finishes the edit
    EXPECT_EQ(get(PROP_EDIT_OPEN), 0);
    ASSERT_EQ(marks().size(), 2u);
    const ANNOT_MARK& note = *marks()[1];
    EXPECT_EQ(note.kind, MARK_NOTE);
    // The edit separates lines with a line feed; the mark stores carriage return and line feed.
    EXPECT_EQ(note.text, "会議\r\n10時");
    EXPECT_EQ(note.font.lfHeight, -16);
    EXPECT_EQ(note.bounds.left, 20);
    EXPECT_EQ(note.backColor.rgbRed, 255) << "the note's paper";
    EXPECT_EQ(note.textColor.rgbBlue, 255) << "the note's text colour, COLORREF 0xFF0000";
    EXPECT_EQ(note.creationScale, 720);

    // The note opened again by its number, emptied and finished: the mark goes.
    set(PROP_EDIT_INDEX, 2);
    set(PROP_TOOL, MARK_NOTE);
    // The place of this click is beside the page, where a note could not be made; the number set
    // above decides which note opens. It counts from 1, so 2 is marks()[1].
    click({450, 350});
    edit = window.findChild<QPlainTextEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("会議\n10時"));
    edit->selectAll();
    edit->textCursor().removeSelectedText();
    set(PROP_TOOL, kToolSelect);
    click({450, 350});
    ASSERT_EQ(marks().size(), 1u);
    EXPECT_EQ(marks()[0]->kind, MARK_FILLED_RECT);
    // Back to 0 once the edit is finished, so that a later click does not open the note again.
    EXPECT_EQ(get(PROP_EDIT_INDEX), 0);
}

// The edit's context menu hands its font item to the view's command target as command 61210; the
// other items stay with the edit.
TEST_F(MarkEditViewTest, EditsFontItemGoesToTheCommandTarget)
{
    QWidget window;
    window.resize(500, 400);
    setPageViewWidget(m_view, &window);
    // The target set below holds a reference to this vector.
    std::vector<UINT> sent;
    setPageViewCommandTarget(m_view, [&sent](UINT id) { sent.push_back(id); });
    LOGFONTA font{};
    font.lfHeight = -16;
    ASSERT_EQ(m_view->SetProperty(PROP_NOTE_FONT, &font, sizeof font), 0);
    set(PROP_TOOL, MARK_NOTE);
    click({20, 30});
    auto* edit = window.findChild<QPlainTextEdit*>();
    ASSERT_NE(edit, nullptr);
    // Chooses the item of the open context menu whose text starts so.
    auto choose = [edit](const QString& item) {
        // Queued before the event is sent, because the menu keeps sendEvent from returning until
        // it is closed. The function runs inside the menu's own event loop.
        QTimer::singleShot(0, [item] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* a : menu->actions())
                if (a->text().startsWith(item))
                    menu->setActiveAction(a);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // A context menu event from the keyboard needs no mouse press on the edit first.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2), edit->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(edit, &event);
    };
    choose(QStringLiteral("コピー"));
    // Copying is the edit's own business and sends no command.
    EXPECT_TRUE(sent.empty());
    choose(QStringLiteral("フォントの指定"));
    EXPECT_EQ(sent, std::vector<UINT>{61210});
    // Removed before the vector it refers to goes out of scope; TearDown does not clear the
    // target.
    setPageViewCommandTarget(m_view, {});
}

TEST_F(MarkEditViewTest, StampsAndTheSavedPage)
{
    // A fixed time makes the expanded text predictable: 5 March 2001, 09:07:02.
    setMarkClockForTests([] { return std::tm{2, 7, 9, 5, 2, 101, 0, 0, 0, 0, nullptr}; });
    setStamp(8, "%x %X");
    set(PROP_TOOL, kToolStamp);
    click({10, 10});
    ASSERT_EQ(marks().size(), 1u);
    EXPECT_EQ(marks()[0]->kind, MARK_STAMP_TEXT);
    EXPECT_EQ(marks()[0]->text, "2001/03/05 09:07:02");
    EXPECT_GT(marks()[0]->bounds.right, 10);
    click({390, 290});
    ASSERT_EQ(marks().size(), 2u);
    // A stamp's right and bottom bounds may equal the page size, 400 and 300, while a dragged mark
    // ends at 399 and 299.
    EXPECT_EQ(marks()[1]->bounds.right, 400) << "limited to the page";
    EXPECT_EQ(marks()[1]->bounds.bottom, 300);

    // An image stamp keeps its full-size copy in the private temporary folder.
    const std::string bmp = (m_dir / "seal.bmp").string();
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "30x20", "xc:red", "-type", "TrueColor", "BMP3:" + bmp}), 0);
    setStamp(5, bmp);
    click({100, 100});
    ASSERT_EQ(marks().size(), 3u);
    const ANNOT_MARK& image = *marks()[2];
    EXPECT_EQ(image.kind, MARK_IMAGE);
    // The stamp is 30 x 20 and placed at x = 100, which gives 130 at 100 %.
    EXPECT_EQ(image.bounds.right, 130);
    EXPECT_EQ(fs::path(image.tempFileName).parent_path(), kv::paths::tempDir());
    EXPECT_TRUE(fs::exists(image.tempFileName));
    setStamp(5, (m_dir / "missing.bmp").string());
    click({200, 100});
    EXPECT_EQ(marks().size(), 3u) << "a missing image places nothing";

    drag(MARK_LINE, {20, 200}, {120, 250});
    drag(MARK_RECT, {150, 150}, {250, 220});
    int32_t error = -5;
    ASSERT_EQ(m_view->SaveMarks(0, m_path.c_str(), 1, &error, nullptr, nullptr), S_OK) << error;
    std::string dump;
    kv::testing::runProgram({"tiffdump", m_path}, &dump, true);
    // 32932 is the tag under which the page carries its marks, so they are in the TIFF file
    // itself.
    EXPECT_NE(dump.find("32932 ("), std::string::npos);

    // Copies of what is compared, since loading replaces the view's marks and pointers to the old
    // ones could not be used afterwards.
    struct Kept {
        uint8_t kind;
        RECT bounds;
        std::string text;
    };
    std::vector<Kept> before;
    for (const ANNOT_MARK* m : marks())
        before.push_back({m->kind, m->bounds, m->text});
    ASSERT_EQ(m_view->LoadMarks(0, m_path.c_str(), 1, &error), S_OK);
    const auto after = marks();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after[i]->kind, before[i].kind);
        EXPECT_EQ(after[i]->bounds.left, before[i].bounds.left);
        EXPECT_EQ(after[i]->bounds.bottom, before[i].bounds.bottom);
        EXPECT_EQ(after[i]->text, before[i].text);
    }
    // Index 3 is the line, after two text stamps and the image. Its end point shows that the
    // points are stored and not just the bounds.
    EXPECT_EQ(after[3]->points[1].x, 120);
}

} // namespace

namespace {

// A one-page bilevel TIFF of 16 x 8 whose page carries `block` as its annotation block (tag 32932).
void tiffWithBlock(const fs::path& path, const std::vector<uint8_t>& block)
{
    // The little-endian TIFF header; its last four bytes, the offset of the directory, are filled
    // in once that is known.
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    // Both writers take positions rather than pointers, since the vector moves when it grows.
    auto put16 = [&](size_t at, uint32_t v) { out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    const size_t data = out.size();
    out.resize(out.size() + 16, 0); // 2 bytes a row, white
    const size_t at = out.size();
    out.insert(out.end(), block.begin(), block.end());
    // A TIFF directory has to begin at an even offset.
    if (out.size() & 1)
        out.push_back(0);
    const size_t ifd = out.size();
    put32(4, uint32_t(ifd));
    // Tag, type and value, with type 3 for 16 bits and 4 for 32. TIFF wants the entries in
    // ascending order. Tag 262 is 0, white is zero, which makes the zeroed rows white.
    const uint32_t tags[][3] = {{256, 3, 16}, {257, 3, 8}, {258, 3, 1}, {259, 3, 1}, {262, 3, 0}, {273, 4, uint32_t(data)},
                                {277, 3, 1},  {278, 3, 8}, {279, 4, 16}};
    // Room for the entry count, ten entries of 12 bytes and the offset of the next directory,
    // which stays 0 because there is one page.
    out.resize(out.size() + 2 + 10 * 12 + 4, 0);
    put16(ifd, 10);
    for (size_t i = 0; i < std::size(tags); ++i) {
        const size_t e = ifd + 2 + i * 12;
        put16(e, tags[i][0]);
        put16(e + 2, tags[i][1]);
        put32(e + 4, 1);
        // In little-endian order a 16-bit value written as 32 bits still sits in the first two
        // bytes, where a reader looks for it.
        put32(e + 8, tags[i][2]);
    }
    // The tenth entry comes last because its tag is the highest. It holds an offset to the block,
    // so the block must be longer than 4 bytes; TIFF keeps shorter values in the entry itself.
    const size_t e = ifd + 2 + 9 * 12;
    put16(e, 32932);
    put16(e + 2, 1);
    put32(e + 4, uint32_t(block.size()));
    put32(e + 8, uint32_t(at));
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterator passes on white space too, so two results compare byte for byte.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// Marks drawn on a page are the page's: showing another page keeps them with the document (the
// page's file is not touched), showing the page again reads them back, and only saving the document
// writes them; a document closed without saving leaves its file as it was.
TEST_F(MarkEditViewTest, MarksOfAPageSurviveShowingAnotherPageAndReachTheFileOnlyBySaving)
{
    const std::string two = (m_dir / "two.tif").string();
    // Two white canvases in one command give a file of two pages.
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "400x300", "xc:white", "xc:white", "-units", "PixelsPerInch",
                                       "-density", "100", "-type", "Grayscale", "-depth", "8", "-compress", "none", two}),
              0);
    const std::string before = fileBytes(two);
    auto show = [&](int32_t page) {
        IMG_PAGEIO r{};
        std::strncpy(r.path, two.c_str(), sizeof r.path - 1);
        r.page = page;
        ASSERT_EQ(m_view->SetFileInfo(&r), 0) << page;
    };
    // A second view without a page list reads the marks as they are in the file, independent of
    // what m_view and its document still hold.
    auto marksInFile = [&](int32_t page) {
        IImageView* other = nullptr;
        EXPECT_EQ(ostcimgi::CreateImageView(IID_IImageView, reinterpret_cast<void**>(&other)), S_OK);
        other->SetHostMode(HOST_IMAGE_PROGRAM);
        EXPECT_EQ(other->CreateCWnd("", 0, 0, 0, 500, 400, nullptr, 3, nullptr), S_OK);
        IMG_PAGEIO r{};
        std::strncpy(r.path, two.c_str(), sizeof r.path - 1);
        r.page = page;
        EXPECT_EQ(other->SetFileInfo(&r), 0);
        // Read before the view is released.
        const int32_t count = pageViewState(other).marks;
        other->Release();
        return count;
    };
    // The document's page list counts every mark drawn as a change, so that closing asks.
    fs::create_directories(m_dir / "nomanager");
    ostcimgi::setOutputManagerFolder((m_dir / "nomanager").string());
    IThumbView* list = nullptr;
    ASSERT_EQ(ostcimgi::CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&list)), S_OK);
    list->SetHostMode(HOST_IMAGE_PROGRAM);
    (void)list->CreateCWnd("", 0, 0, 0, 235, 400, nullptr, 1, nullptr);
    ASSERT_EQ(list->SetTempFolder(m_dir.c_str()), 1);
    ASSERT_EQ(list->AddPage(two.c_str(), 1), S_OK);
    m_view->SetThumbView(list);
    // The starting value is read after the page was added, so that only the marks drawn below
    // count.
    const int32_t changes = list->GetChangeCount();
    show(1);
    drag(MARK_RECT, {50, 50}, {150, 120});
    drag(MARK_LINE, {200, 100}, {300, 100});
    ASSERT_EQ(marks().size(), 2u);
    EXPECT_EQ(list->GetChangeCount(), changes + 2);
    show(2);
    EXPECT_EQ(marks().size(), 0u) << "page 2 has marks of its own (none)";
    drag(MARK_RECT, {10, 10}, {60, 40});
    show(1);
    // The marks come from what the document keeps: the file, as checked below, has none of them
    // yet.
    ASSERT_EQ(marks().size(), 2u) << "the marks of page 1 came back";
    EXPECT_EQ(marks()[0]->kind, MARK_RECT);
    EXPECT_EQ(marks()[1]->kind, MARK_LINE);
    EXPECT_EQ(fileBytes(two), before) << "pages changed, nothing saved: the file is as it was";
    // True means that the marks of the page shown were taken over for the save.
    EXPECT_TRUE(flushPageViewMarks(m_view));
    EXPECT_EQ(fileBytes(two), before) << "kept for the save, not written";

    // Saving the document writes every page's marks; pages shown afterwards read the file.
    ASSERT_EQ(list->MakeOutputFiles(), 0);
    ASSERT_EQ(list->SaveAs(two.c_str(), 0, 2, 0), 0);
    // Tells the marks kept for this list that the file now has them, so that pages shown later
    // read the file.
    pendingMarksSaved(list, two);
    EXPECT_EQ(marksInFile(1), 2);
    EXPECT_EQ(marksInFile(2), 1);
    // The view outlives the list in this test, so it lets go of the list first.
    m_view->SetThumbView(nullptr);
    list->Release();
}

// A stored block the codec cannot read is kept: marks are not written over it, neither when
// another page is shown nor when they are saved, and the file stays byte for byte.
TEST_F(MarkEditViewTest, ADamagedMarkBlockIsNeverWrittenOver)
{
    const fs::path damaged = m_dir / "damaged.tif";
    // The file around it is a valid TIFF; the block alone cannot be read.
    tiffWithBlock(damaged, {'n', 'o', 't', ' ', 'a', ' ', 'b', 'l', 'o', 'c', 'k', '!', 0xFF, 0xFF, 0xFF, 0x7F});
    const std::string before = fileBytes(damaged);
    IMG_PAGEIO r{};
    std::strncpy(r.path, damaged.c_str(), sizeof r.path - 1);
    r.page = 1;
    ASSERT_EQ(m_view->SetFileInfo(&r), 0);
    // The page still opens, just without marks.
    EXPECT_EQ(marks().size(), 0u);
    drag(MARK_RECT, {2, 2}, {10, 6});
    // Drawing is allowed on such a page; it is the saving that is refused.
    ASSERT_EQ(marks().size(), 1u);
    int32_t error = 0;
    EXPECT_EQ(m_view->SaveMarks(0, damaged.c_str(), 1, &error, nullptr, nullptr), E_FAIL);
    // The call fails with E_FAIL and gives the reason in the error number.
    EXPECT_EQ(error, 1065);
    // False here, where the readable page of the test before gave true: the mark drawn is not
    // taken over.
    EXPECT_FALSE(flushPageViewMarks(m_view));
    ASSERT_EQ(m_view->SetFileInfo(&r), 0) << "showing the page again";
    EXPECT_EQ(marks().size(), 0u) << "no marks were kept to be written over the block";
    EXPECT_EQ(fileBytes(damaged), before);
}
