// The cut-out grid without a window: the grid a page starts with, the pieces of OK, the layout
// arithmetic and the mouse editing, each as a table of the cases users and callers meet.
#include "viewcomp/cutout/divgrid.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kv::cutout {

// Declared in the namespace of GridRect rather than the anonymous one, because GoogleTest finds
// PrintTo by argument-dependent lookup. It makes a failed rectangle comparison print as (left,
// top, right, bottom).
void PrintTo(const GridRect& r, std::ostream* os)
{
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

TEST(CutoutGrid, ResolutionOfHeader)
{
    // The conversion rounds to nearest: 15748 x 0.0254 is 399.9992 and must give 400, and 20 x
    // 0.0254 is 0.508 and gives 1. At 19 the result, 0.48, rounds to 0, so it takes the same
    // fallback of 400 as zero and negative resolutions.
    struct Case { int32_t ppm; int32_t dpi; } cases[] = {
        {15748, 400}, {7874, 200}, {11811, 300}, {3780, 96}, {0, 400}, {-5, 400}, {39, 1}, {20, 1}, {19, 400},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dpiOfPelsPerMeter(c.ppm), c.dpi) << c.ppm;
}

TEST(CutoutGrid, LimitsOfTheFourValues)
{
    // The arguments are two minimums, then two maximums. The expected limits are the widest range
    // they span: the smaller of 300 and 500, the larger of 2000 and 1200.
    const CellLimits l = cellLimits(300, 500, 2000, 1200);
    EXPECT_EQ(l.minimum, 300);
    EXPECT_EQ(l.maximum, 2000);
    // A maximum under the minimum would make cells smaller than the smallest allowed.
    EXPECT_EQ(cellLimits(300, 300, 100, 50).maximum, 300);
}

TEST(CutoutGrid, InitialGrid)
{
    // The profile holds the two pitches, the margins left, top, right and bottom, then the
    // resolutions they were measured at. Right and bottom count from the far edges: 300 at 400 dpi
    // is 150 at 200 dpi, so the right edge is 2000 - 150 = 1850. The outer clamp is 2 x zoom, 4 at
    // zoom 2 and 16 at zoom 8. The "quarter" is a quarter of the minimum limit, not of the cell: 4
    // + 1560 + 300 / 4 = 1639. When halved, the 992 pixels between 4 and 996 give a pitch of 496.
    struct Case {
        const char* name;
        int32_t w, h, dpiX, dpiY, zoom;
        CellLimits limits;
        ProfileGrid profile;
        GridRect rect;
        int32_t pitchX, pitchY;
    } cases[] = {
        {"400 dpi without profile: clamped rectangle, 1559 x 935", 4000, 3000, 400, 400, 2, {300, 2000}, {},
         {4, 4, 3996, 2996}, 1559, 935},
        {"200 dpi without profile", 2000, 1500, 200, 200, 2, {100, 2000}, {}, {4, 4, 1996, 1496}, 779, 467},
        {"profile with only XRes/YRes 400", 4000, 3000, 400, 400, 2, {300, 2000},
         {1560, 936, 0, 0, 0, 0, 400, 400}, {4, 4, 3996, 2996}, 1560, 936},
        {"profile at 400 dpi read for 200 dpi halves margins and pitches", 2000, 1500, 200, 200, 2, {100, 2000},
         {1000, 600, 100, 200, 300, 400, 400, 400}, {50, 100, 1850, 1300}, 500, 300},
        {"clamps follow the zoom", 4000, 3000, 400, 400, 8, {300, 2000}, {}, {16, 16, 3984, 2984}, 1559, 935},
        {"pitches held between the limits", 10000, 8000, 400, 400, 2, {300, 2000},
         {100, 9000, 0, 0, 0, 0, 400, 400}, {4, 4, 9996, 7996}, 300, 2000},
        {"a rectangle narrower than a cell grows to one cell and a quarter", 4000, 3000, 400, 400, 2,
         {300, 2000}, {1560, 936, 0, 0, 3000, 2500, 400, 400}, {4, 4, 1639, 1015}, 1560, 936},
        {"a cell that does not fit the image halves the rectangle", 1000, 800, 400, 400, 2, {100, 2000}, {},
         {4, 4, 996, 796}, 496, 396},
    };
    for (const Case& c : cases) {
        DivGrid g(c.w, c.h, c.limits);
        g.setUp(c.profile, c.dpiX, c.dpiY, c.zoom);
        EXPECT_EQ(g.TrimRect, c.rect) << c.name;
        EXPECT_EQ(g.PitchX, c.pitchX) << c.name;
        EXPECT_EQ(g.PitchY, c.pitchY) << c.name;
        // Lines every pitch + 2 from the rectangle's edge, strictly inside it.
        for (size_t k = 0; k < g.verticalLines.size(); ++k)
            EXPECT_EQ(g.verticalLines[k], g.TrimRect.left + int32_t(k + 1) * (g.PitchX + 2)) << c.name;
        // The lines ascend, so checking the last one covers the rest. With no lines, 0 stands in
        // for it.
        EXPECT_LT(g.verticalLines.empty() ? 0 : g.verticalLines.back(), g.TrimRect.right) << c.name;
        // The width less one keeps a line from falling on the right edge itself. For the first
        // case (3992 - 1) / 1561 gives 2 lines, at 1565 and 3126; the next would be at 4687, past
        // 3996.
        EXPECT_EQ(g.verticalLines.size(), size_t((g.TrimRect.width() - 1) / (g.PitchX + 2))) << c.name;
        EXPECT_EQ(g.horizontalLines.size(), size_t((g.TrimRect.height() - 1) / (g.PitchY + 2))) << c.name;
    }
}

TEST(CutoutGrid, PiecesOfOk)
{
    // Right and bottom are exclusive. With a line at 110 one piece ends at 109 and the next starts
    // at 112, which leaves out pixels 109, 110 and 111. A last column would start two pixels after
    // the last line, and its room is measured from there: 306 - 206 = 100 equals the minimum and
    // is dropped, 307 - 206 = 101 is kept. A dropped remainder is not added to the column before
    // it.
    struct Case {
        const char* name;
        GridRect rect;
        std::vector<int32_t> vertical, horizontal;
        std::vector<GridRect> pieces;
    } cases[] = {
        {"row by row, three pixels around each line left out", {10, 20, 400, 300}, {110, 250}, {120},
         {{11, 21, 109, 119}, {112, 21, 249, 119}, {252, 21, 399, 119},
          {11, 122, 109, 299}, {112, 122, 249, 299}, {252, 122, 399, 299}}},
        {"a remainder not larger than the minimum after the last line adds no column", {0, 0, 306, 200},
         {102, 204}, {}, {{1, 1, 101, 199}, {104, 1, 203, 199}}},
        {"a remainder one pixel larger adds the column", {0, 0, 307, 200}, {102, 204}, {},
         {{1, 1, 101, 199}, {104, 1, 203, 199}, {206, 1, 306, 199}}},
        {"no line: the rectangle less its border pixel", {5, 5, 200, 150}, {}, {}, {{6, 6, 199, 149}}},
    };
    for (const Case& c : cases) {
        DivGrid g(1000, 1000, {100, 2000});
        // The rectangle and lines are set directly, without setUp, so pieces() has to work from
        // these and the limits, not from a pitch. The lines need not be evenly spaced, just as
        // after a single line has been dragged.
        g.TrimRect = c.rect;
        g.verticalLines = c.vertical;
        g.horizontalLines = c.horizontal;
        EXPECT_EQ(g.pieces(), c.pieces) << c.name;
        // The row and column counts must leave out the same small remainders as pieces(), or a
        // caller that pairs the two would go out of step.
        EXPECT_EQ(size_t(g.rows() * g.columns()), c.pieces.size()) << c.name;
    }
}

TEST(CutoutGrid, ProfileValuesOfOk)
{
    DivGrid g(4000, 3000, {300, 2000});
    // These margins lie inside the clamp of 4 pixels and the pitches between the limits, so setUp
    // changes none of them and the values can come back exactly.
    g.setUp({1560, 936, 100, 200, 300, 400, 400, 400}, 400, 400, 2);
    // The rectangle is (100, 200, 3700, 2600) here, so the right margin is 4000 - 3700 = 300 and
    // the bottom one 3000 - 2600 = 400. The resolution goes along with them, since a later setUp
    // scales by it.
    const ProfileGrid p = g.profileValues(400, 400);
    EXPECT_EQ(p.rectLeft, 100);
    EXPECT_EQ(p.rectTop, 200);
    EXPECT_EQ(p.rectRight, 300);
    EXPECT_EQ(p.rectBottom, 400);
    EXPECT_EQ(p.dimHorz, 1560);
    EXPECT_EQ(p.dimVert, 936);
    EXPECT_EQ(p.xRes, 400);
}

TEST(CutoutLayout, ZoomAndView)
{
    // An exact fit counts as fitting: 2000 x 1500 at zoom 2 fills 1000 x 750, while one pixel less
    // of width needs zoom 4. The choice stops at 32 even when the page is still too wide, as with
    // 100000 / 32 = 3125 against 1000.
    struct Case { int32_t w, h; int areaW, areaH; int zoom; } zooms[] = {
        {4000, 3000, 1200, 900, 4}, {2000, 1500, 1000, 750, 2}, {2000, 1500, 999, 750, 4},
        {100000, 100, 1000, 1000, 32}, {64000, 100, 1000, 1000, 32},
    };
    for (const Case& c : zooms)
        EXPECT_EQ(chooseZoom(c.w, c.h, c.areaW, c.areaH), c.zoom) << c.w << "x" << c.h << " in " << c.areaW << "x" << c.areaH;

    // Smaller than the area: centred, no scroll bars. Larger: the area, scroll bars.
    const ViewPlacement small = PlaceView(1000, 600, 2, 700, 500);
    // At zoom 2 the page is 500 x 300, which leaves (700 - 500) / 2 = 100 at the sides and (500 -
    // 300) / 2 = 100 above and below.
    EXPECT_EQ(small.rect, (GridRect{100, 100, 600, 400}));
    EXPECT_FALSE(small.scrollBars);
    const ViewPlacement large = PlaceView(4000, 600, 2, 700, 500);
    // The axes are placed separately: 2000 is wider than 700 and fills the width, while the height
    // of 300 is still centred.
    EXPECT_EQ(large.rect, (GridRect{0, 100, 700, 400}));
    EXPECT_TRUE(large.scrollBars);
}

TEST(CutoutLayout, WindowFromProfile)
{
    const SIZE screen{1000, 800}, minimum{300, 200};
    // Positions and sizes are ten-thousandths of the screen: 1000 of 1000 pixels is 100, 500 of
    // 800 is 40. In the minimum-size case the position of 0, 0 gives a centred window, and the
    // centring uses the profile's own size of 10 x 8: (1000 - 10) / 2 = 495. The minimum of 300 x
    // 200 is then applied from that corner.
    struct Case { const char* name; ProfileWindow p; GridRect rect; bool maximized; } cases[] = {
        {"no values: 90 % centred", {}, {50, 40, 950, 760}, false},
        {"ten-thousandths", {1000, 500, 5000, 2500, 0}, {100, 40, 600, 240}, false},
        {"negative position", {-1000, -500, 5000, 5000, 0}, {-100, -40, 400, 360}, false},
        {"below the minimum size", {0, 0, 100, 100, 0}, {495, 396, 795, 596}, false},
        {"zoomed: maximised over a 90 % normal position", {1000, 1000, 1000, 1000, 1}, {50, 40, 950, 760}, true},
    };
    for (const Case& c : cases) {
        const WindowPlacement w = placeWindow(c.p, screen, minimum);
        EXPECT_EQ(w.rect, c.rect) << c.name;
        EXPECT_EQ(w.maximized, c.maximized) << c.name;
    }
    // The inverse of the ten-thousandths case above: the same rectangle must give back the values
    // it was placed from.
    const ProfileWindow back = windowValues({100, 40, 600, 240}, false, screen);
    EXPECT_EQ(back.left, 1000);
    EXPECT_EQ(back.top, 500);
    EXPECT_EQ(back.width, 5000);
    EXPECT_EQ(back.height, 2500);
    EXPECT_EQ(windowValues({0, 0, 1000, 800}, true, screen).zoomed, 1);
}

// ---- editing ----------------------------------------------------------------------------------

class FakeView : public ViewPort {
public:
    ViewMap map() const override { return m; }
    int clientWidth() const override { return width; }
    int clientHeight() const override { return height; }
    int scrollMaxX() const override { return maxX; }
    int scrollMaxY() const override { return maxY; }
    // Moves the map by 16 and does not hold it within the scroll range, so any stop at the ends
    // has to come from the grid. Each call is recorded by axis and direction.
    void lineScroll(bool horizontal, int direction) override
    {
        (horizontal ? m.scrollX : m.scrollY) += 16 * direction;
        scrolls.push_back((horizontal ? "h" : "v") + std::to_string(direction));
    }
    ViewMap m{2, 0, 0};
    // Wider and higher than the 2000 x 1500 page at zoom 2, with nothing to scroll; the scrolling
    // test sets its own smaller view.
    int width = 2100, height = 1600, maxX = 0, maxY = 0;
    std::vector<std::string> scrolls;
};

// A 4000 x 3000 page at 400 dpi without profile, at zoom 2: rectangle (4, 4, 3996, 2996), view
// (2, 2, 1998, 1498); vertical lines 1565 and 3126 (view 782, 1563); horizontal lines 941, 1878
// and 2815 (view 470, 939, 1407).
DivGrid cardGrid(ProfileGrid profile = {})
{
    DivGrid g(4000, 3000, {300, 2000});
    g.setUp(profile, 400, 400, 2);
    return g;
}

TEST(CutoutEditing, PressGrabs)
{
    // The grab band of an edge is not symmetric: with the top edge at view 2, y = -1 (three above)
    // grabs it and y = 5 (three below) does not. A corner lies in the bands of two edges and gets
    // both flags. A line wins over moving the whole rectangle, which is what a press elsewhere
    // inside starts.
    struct Case { const char* name; int x, y, shift; uint32_t kind; int pointer; } cases[] = {
        {"2 px from the top-left corner grabs the corner", 4, 4, 0, kDragLeft | kDragTop, kPointerSizeNwSe},
        {"top-right corner", 1996, 0, 0, kDragRight | kDragTop, kPointerSizeNeSw},
        {"bottom-right corner", 2000, 1500, 0, kDragRight | kDragBottom, kPointerSizeNwSe},
        {"bottom-left corner", 0, 1499, 0, kDragLeft | kDragBottom, kPointerSizeNeSw},
        {"3 px above the top edge grabs it", 500, -1, 0, kDragTop, kPointerSizeNs},
        {"3 px below the top edge does not", 500, 5, 0, kDragMove, kPointerMove},
        {"left edge", 1, 700, 0, kDragLeft, kPointerSizeWe},
        {"horizontal line", 500, 940, 0, kDragHorzLines, kPointerSizeNs},
        {"vertical line", 783, 700, 0, kDragVertLines, kPointerSizeWe},
        {"Shift alone on a line drags that line", 500, 939, kShiftShift, kDragHorzLines | kDragOneLine, kPointerSizeNs},
        {"Shift and Ctrl on a line drag all lines", 500, 939, kShiftShift | kShiftCtrl, kDragHorzLines, kPointerSizeNs},
        {"Shift alone on an edge does nothing", 500, 2, kShiftShift, 0, 0},
        {"Shift alone inside does nothing", 1000, 700, kShiftShift, 0, 0},
        {"outside the rectangle", 2010, 700, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new grid for each case, since a press leaves its drag open.
        DivGrid g = cardGrid();
        FakeView v;
        g.mouseDown(v, kButtonLeft, c.shift, c.x, c.y);
        EXPECT_EQ(g.dragKind(), c.kind) << c.name;
        EXPECT_EQ(g.pointer(), c.pointer) << c.name;
    }
}

TEST(CutoutEditing, DragScripts)
{
    // For 'a' the button and shift are not used; x and y are where the drag is applied.
    struct Step { char what; int button, shift, x, y; };   // 'd'own, 'm'ove, 'u'p, 'a' deactivate
    // Steps are in view pixels, results in page pixels, twice as large. The release point decides,
    // not the last move: 800 on the second line gives (1600 - 4) / 2 = 798, so lines follow every
    // 800 from 804. A left edge stops at 3996 - 1561 - 75 = 2360, keeping the first cell with its
    // line and a quarter of the minimum. Lines shift with the left edge: 1565 + 1996 = 3561, while
    // 3126 + 1996 is past the right edge. In the append case the right edge starts at 4000 - 1000
    // = 3000, with one line inside.
    struct Case {
        const char* name;
        ProfileGrid profile;
        std::vector<Step> steps;
        GridRect rect;
        int32_t pitchX, pitchY;
        std::vector<int32_t> vertical, horizontal;
    } cases[] = {
        {"all horizontal lines by the second line: PitchY = (y - top) / 2", {},
         {{'d', 1, 0, 500, 939}, {'m', 1, 0, 500, 850}, {'u', 1, 0, 500, 800}},
         {4, 4, 3996, 2996}, 1559, 798, {1565, 3126}, {804, 1604, 2404}},
        {"all horizontal lines held at the minimum", {},
         {{'d', 1, 0, 500, 939}, {'u', 1, 0, 500, 200}},
         {4, 4, 3996, 2996}, 1559, 300, {1565, 3126}, {306, 608, 910, 1212, 1514, 1816, 2118, 2420, 2722}},
        {"left edge to the right moves every vertical line, those past the right edge dropped", {},
         {{'d', 1, 0, 1, 700}, {'m', 1, 0, 600, 700}, {'u', 1, 0, 1000, 700}},
         {2000, 4, 3996, 2996}, 1559, 935, {3561}, {941, 1878, 2815}},
        {"left edge held a first cell and a quarter from the right edge", {},
         {{'d', 1, 0, 1, 700}, {'u', 1, 0, 1900, 700}},
         {2360, 4, 3996, 2996}, 1559, 935, {3921}, {941, 1878, 2815}},
        {"right edge outwards appends lines at the pitch", {1560, 936, 0, 0, 1000, 0, 0, 0},
         {{'d', 1, 0, 1500, 700}, {'u', 1, 0, 1990, 700}},
         {4, 4, 3980, 2996}, 1559, 935, {1565, 3126}, {941, 1878, 2815}},
        {"move against the right border stops at the first cell plus a quarter of the minimum", {},
         {{'d', 1, 0, 1000, 700}, {'m', 1, 0, 1500, 700}, {'u', 1, 0, 2500, 700}},
         {2360, 4, 3996, 2996}, 1559, 935, {3921}, {941, 1878, 2815}},
        {"one line alone with Shift", {},
         {{'d', 1, kShiftShift, 782, 700}, {'u', 1, kShiftShift, 800, 700}},
         {4, 4, 3996, 2996}, 1559, 935, {1600, 3126}, {941, 1878, 2815}},
        {"right-button moves and presses change nothing", {},
         {{'d', 2, 0, 500, 939}, {'m', 2, 0, 500, 600}, {'u', 2, 0, 500, 600}},
         {4, 4, 3996, 2996}, 1559, 935, {1565, 3126}, {941, 1878, 2815}},
        {"losing activation during a drag applies it", {},
         {{'d', 1, 0, 1998, 700}, {'m', 1, 0, 1500, 700}, {'a', 0, 0, 1500, 700}, {'u', 1, 0, 100, 700}},
         {4, 4, 3000, 2996}, 1559, 935, {1565}, {941, 1878, 2815}},
        {"bottom edge upwards drops the lines below it", {},
         {{'d', 1, 0, 1000, 1498}, {'u', 1, 0, 1000, 1000}},
         {4, 4, 3996, 2000}, 1559, 935, {1565, 3126}, {941, 1878}},
    };
    for (const Case& c : cases) {
        DivGrid g = cardGrid(c.profile);
        FakeView v;
        for (const Step& s : c.steps) {
            switch (s.what) {
            case 'd': g.mouseDown(v, s.button, s.shift, s.x, s.y); break;
            case 'm': g.mouseMove(v, s.button, s.shift, s.x, s.y); break;
            case 'u': g.mouseUp(v, s.button, s.shift, s.x, s.y); break;
            case 'a': g.deactivate(v, s.x, s.y); break;
            }
        }
        // Every script must end with no drag open. In the deactivation case this also shows that
        // the release afterwards, at x = 100, finds nothing left to apply.
        EXPECT_EQ(g.dragKind(), 0u) << c.name;
        EXPECT_EQ(g.TrimRect, c.rect) << c.name;
        EXPECT_EQ(g.PitchX, c.pitchX) << c.name;
        EXPECT_EQ(g.PitchY, c.pitchY) << c.name;
        EXPECT_EQ(g.verticalLines, c.vertical) << c.name;
        EXPECT_EQ(g.horizontalLines, c.horizontal) << c.name;
    }
}

TEST(CutoutEditing, FeedbackFollowsTheLeftButtonOnly)
{
    DivGrid g = cardGrid();
    FakeView v;
    ASSERT_TRUE(g.mouseDown(v, kButtonLeft, 0, 500, 939));
    // Kept to compare with the feedback after the right-button move, which must leave it as it
    // was.
    const Feedback pressed = g.feedback(v.map());
    // All horizontal lines, across the rectangle's span in view pixels.
    ASSERT_EQ(pressed.lines.size(), 3u);
    EXPECT_EQ(pressed.lines[1], (FeedbackLine{2, 939, 1998, 939}));
    EXPECT_FALSE(g.mouseMove(v, kButtonRight, 0, 500, 600));
    EXPECT_EQ(g.feedback(v.map()).lines, pressed.lines);
    EXPECT_TRUE(g.mouseMove(v, kButtonLeft, 0, 500, 800));
    // Pitch (1600 - 4) / 2 = 798: feedback at top + k x pitch.
    const Feedback moved = g.feedback(v.map());
    ASSERT_FALSE(moved.lines.empty());
    // Feedback lines are spaced by the pitch alone, without the 2 pixels added on release. The
    // first shows at 802 / 2 = 401, whereas the applied line at 804 is at view 402.
    EXPECT_EQ(moved.lines[0].y1, (4 + 798) / 2);
    EXPECT_FALSE(g.mouseUp(v, kButtonRight, 0, 500, 800));
    // The release of another button must not end the drag, or the left button's release would have
    // nothing to apply.
    EXPECT_NE(g.dragKind(), 0u);
}

TEST(CutoutEditing, DragPastTheViewScrollsOneLine)
{
    DivGrid g = cardGrid();
    FakeView v;
    v.width = 500;
    v.height = 400;
    // The scroll range is the page at zoom 2 less the client area: 2000 - 500 and 1500 - 400.
    v.maxX = 1500;
    v.maxY = 1100;
    ASSERT_TRUE(g.mouseDown(v, kButtonLeft, 0, 300, 300));   // the whole rectangle
    // Past the right and bottom edges at once: one step on each axis, horizontal first.
    g.mouseMove(v, kButtonLeft, 0, 520, 410);
    g.mouseMove(v, kButtonLeft, 0, -5, 200);                   // scrolled back to 0
    g.mouseMove(v, kButtonLeft, 0, -5, 200);                   // at 0: no further
    EXPECT_EQ(v.scrolls, (std::vector<std::string>{"h1", "v1", "h-1"}));
}

TEST(CutoutEditing, HoverShapesWithoutButton)
{
    DivGrid g = cardGrid();
    FakeView v;
    // The shapes are given as numbers, from the top-left corner, top edge, left edge and inside to
    // a point right of the rectangle. One grid takes the points in turn, so the last one also
    // checks that leaving the rectangle sets the shape back to 0.
    struct Case { int x, y, pointer; } cases[] = {{2, 2, 8}, {1000, 2, 7}, {2, 700, 9}, {1000, 700, 5}, {2050, 700, 0}};
    for (const Case& c : cases) {
        g.mouseMove(v, 0, 0, c.x, c.y);
        EXPECT_EQ(g.hoverPointer(), c.pointer) << c.x << "," << c.y;
    }
}

} // namespace
} // namespace kv::cutout
