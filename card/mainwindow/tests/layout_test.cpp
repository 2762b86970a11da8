/*
 * Checks the layout arithmetic of the main window on plain numbers, with no window or widget
 * created. Tables of cases go through one function at a time and are compared with values worked
 * out by hand, and the case is named when a comparison fails. The margins and least sizes appear
 * here as literals, so changing one in the layout code means working the expected values out
 * again. Lengths are in pixels, except that the splitter ghost also takes an offset in twips, at
 * 15 to the pixel.
 */
#include "card/mainwindow/layout.h"

#include <gtest/gtest.h>

namespace {

// The height is what the shown bars leave, 600 - 30 - 20 = 550, and a remainder of 50 or less is
// replaced by 100. So 101 - 50 = 51 stands, while 100 - 50 = 50 and 20 - 50 = -30 both become 100.
TEST(NinLayout, PaneAreaBetweenTheBars)
{
    struct Case {
        const char* name;
        int32_t w, h;
        bool tool, status;
        int32_t top, height;
    } cases[] = {
        {"both bars", 800, 600, true, true, 30, 550},
        {"no tool bar", 800, 600, false, true, 0, 580},
        {"no bars", 800, 600, false, false, 0, 600},
        {"51 left", 800, 101, true, true, 30, 51},
        {"50 left becomes 100", 800, 100, true, true, 30, 100},
        {"negative room", 800, 20, true, true, 30, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NinRect r = NinPaneArea(c.w, c.h, c.tool, 30, c.status, 20);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.width, c.w);
        EXPECT_EQ(r.top, c.top);
        EXPECT_EQ(r.height, c.height);
    }
}

// x is held between 40 and the pane width less 40. Where the two cross, the upper bound wins: a
// pane of 60 gives 60 - 40 = 20. In mode 3 y is held the same way, up to 500 - 40 = 460; in modes
// 0 and 1 the asked y is ignored and becomes the pane height.
TEST(NinLayout, SizeControlsClampsTheSplits)
{
    struct Case {
        const char* name;
        int16_t mode;
        int32_t paneW, paneH, x, y;
        int32_t wantX, wantY;
    } cases[] = {
        {"tree as asked", 0, 800, 500, 112, 120, 112, 500},
        {"tree below 40", 0, 800, 500, 10, 0, 40, 500},
        {"tree beyond the right", 1, 800, 500, 790, 0, 760, 500},
        {"narrow pane: the upper bound wins", 0, 60, 500, 10, 0, 20, 500},
        {"list bottom as asked", 3, 800, 500, 112, 200, 112, 200},
        {"list bottom below 40", 3, 800, 500, 112, 5, 112, 40},
        {"list bottom beyond the pane", 3, 800, 500, 112, 480, 112, 460},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // kouhoChecked keeps its default here, and the expected heights below leave 32 pixels for
        // the candidate bar; the next test clears it.
        NinPaneInput in;
        in.viewMode = c.mode;
        in.paneWidth = c.paneW;
        in.paneHeight = c.paneH;
        in.x = c.x;
        in.y = c.y;
        in.titleHeight = 20;
        const NinPanes p = NinSizeControls(in);
        EXPECT_EQ(p.x, c.wantX);
        EXPECT_EQ(p.tree.width, c.wantX);
        // The split strip starts one pixel left of x and the list one pixel right of it, so for x
        // = 112 the list is 800 - 112 - 1 = 687 wide.
        EXPECT_EQ(p.splitArea.left, c.wantX - 1);
        EXPECT_EQ(p.listContainer.left, c.wantX + 1);
        EXPECT_EQ(p.listContainer.width, c.paneW - c.wantX - 1);
        EXPECT_EQ(p.tree.top, 20);
        EXPECT_EQ(p.tree.height, c.paneH - 20);
        EXPECT_EQ(p.y, c.wantY);
        if (c.mode == 3) {
            EXPECT_EQ(p.splitAreaHrz.top, c.wantY - 1);
            EXPECT_EQ(p.listContainer.height, c.wantY - 20);
            // The recognition area starts under the split panel and leaves room for the
            // candidate bar.
            EXPECT_EQ(p.ninBase.top, c.wantY - 1 + 4);
            // For y = 200 the area starts at 200 - 1 + 4 = 203 and is 500 - 203 - 32 = 265 high.
            EXPECT_EQ(p.ninBase.height, c.paneH - (c.wantY - 1 + 4) - 32);
            EXPECT_EQ(p.ninBase.width, p.listContainer.width - 2);
        } else {
            // Outside mode 3 the horizontal split is parked at the pane's bottom edge, so the list
            // takes the whole height under the title.
            EXPECT_EQ(p.splitAreaHrz.top, c.paneH);
            EXPECT_EQ(p.listContainer.height, c.paneH - 20);
            EXPECT_EQ(p.ninBase.left, 0);
            EXPECT_EQ(p.ninBase.height, c.paneH - 32);
        }
    }
}

TEST(NinLayout, SecondToolBarScrollsInTheCombinedView)
{
    for (int16_t mode : {0, 1, 2, 3}) {
        NinPaneInput in;
        in.viewMode = mode;
        in.paneWidth = 800;
        in.paneHeight = 500;
        in.toolBar3Left = 431;
        in.kouhoChecked = false;
        // x and y stay at their defaults, so the expected height is built from the returned
        // ninBase.top and not from a literal. With kouhoChecked cleared no 32 pixels are held back
        // and the area reaches the pane's bottom.
        const NinPanes p = NinSizeControls(in);
        EXPECT_EQ(p.toolBar2Left, mode == 3 ? -431 : 0) << mode;
        EXPECT_EQ(p.ninBase.height, mode == 3 ? 500 - p.ninBase.top : 500) << mode;
    }
}

// The offset is added in twips: 300 * 15 + 150 = 4650 twips, which is 310 pixels. An extent of 800
// pixels is 12000 twips, so the far stop lies at 10500 twips, or 700 pixels.
TEST(NinLayout, SplitterGhostStops1500TwipsFromTheEdges)
{
    struct Case {
        int32_t areaPos, offsetTwips, extent, want;
    } cases[] = {
        {50, 0, 800, 100},       // 750 twips: held at 1500 twips
        {100, 0, 800, 100},      // exactly 1500
        {300, 150, 800, 310},    // free
        {750, 0, 800, 700},      // beyond extent - 1500 twips
        {700, 0, 800, 700},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NinSplitterGhost(c.areaPos, c.offsetTwips, c.extent, 15), c.want)
            << c.areaPos << "+" << c.offsetTwips;
}

// Centring takes half of the width less 6, (606 - 6) / 2 = 300. pos is read and written by the
// calls, so the steps depend on their order.
TEST(NinLayout, SizeBarCentresUntilActivationThenKeepsItsPlace)
{
    double pos = 0;
    // Not activated yet: centred at every resize, and forgotten again.
    NinSizeBar b = NinBaseResize(606, 400, true, 30, pos, 150, false);
    EXPECT_EQ(b.left, 300);
    EXPECT_EQ(b.top, 33);
    EXPECT_EQ(b.height, 400 - 6 - 30);
    EXPECT_EQ(pos, 0);
    b = NinBaseResize(406, 400, false, 30, pos, 150, false);
    EXPECT_EQ(b.left, 200);
    EXPECT_EQ(b.top, 3);
    // Activated: the place stays, but never nearer the left than the field panel's least width.
    pos = 260;
    b = NinBaseResize(1000, 400, false, 30, pos, 150, true);
    EXPECT_EQ(b.left, 260);
    // A remembered place below 150 is raised and written back to pos, so the next resize starts
    // from the corrected value. The height 4 - 6 would be negative and is held at 1.
    pos = 100;
    b = NinBaseResize(1000, 4, false, 30, pos, 150, true);
    EXPECT_EQ(b.left, 150);
    EXPECT_EQ(pos, 150);
    EXPECT_EQ(b.height, 1);
}

// The field panel needs 150 and the picture 80, and imageOnLeft swaps which of them bounds which
// side. With the fields left the bar, 5 wide, may stand from 150 to 800 - 5 - 80 = 715; with them
// right, from 80 to 645. At width 200 the right limit is 115, below the left limit of 150, which
// then decides.
TEST(NinLayout, SizeBarDropKeepsBothSides)
{
    struct Case {
        const char* name;
        int32_t left;
        bool imageOnLeft;
        int32_t width;
        int32_t want;
    } cases[] = {
        {"free, panel left", 300, false, 800, 300},
        {"too far right, panel left", 760, false, 800, 800 - 5 - 80},
        {"too far left, panel left", 50, false, 800, 150},
        {"free, panel right", 300, true, 800, 300},
        {"too far right, panel right", 700, true, 800, 800 - 5 - 150},
        {"too far left, panel right", 20, true, 800, 80},
        {"too narrow: the left limit wins", 100, false, 200, 150},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NinSizeBarDrop(c.left, 5, c.width, c.imageOnLeft, 150, 80), c.want) << c.name;
}

TEST(NinLayout, FieldViewportAndScrollBar)
{
    // The same input is changed step by step, so each stage keeps what the earlier ones set, such
    // as the canvas height of 500.
    NinTextInput in;
    in.barLeft = 300;
    in.barTop = 3;
    in.barWidth = 5;
    in.barHeight = 300;
    in.baseWidth = 800;
    in.canvasHeight = 280;
    // Everything fits: no scroll bar, canvas at the top.
    NinTextPlace t = NinTextResize(in);
    EXPECT_FALSE(t.scrollShown);
    EXPECT_TRUE(t.canvasToTop);
    EXPECT_EQ(t.viewport.left, 3);
    EXPECT_EQ(t.viewport.width, 294);

    // Too tall: the bar shows, the viewport narrows by it, the canvas goes to the top.
    in.canvasHeight = 500;
    t = NinTextResize(in);
    EXPECT_TRUE(t.scrollShown);
    // The viewport is 296 high, 4 less than the bar, so the range is 500 - 296 = 204 and a large
    // change moves by one whole viewport.
    EXPECT_EQ(t.scrollMax, 500 - 296);
    EXPECT_EQ(t.largeChange, 296);
    EXPECT_EQ(t.scrollValue, 0);
    EXPECT_EQ(t.scroll.left, 300 - 17);
    EXPECT_EQ(t.viewport.width, 294 - 17);

    // Already scrolled so far that the canvas bottom stands above the viewport's: to the end.
    in.scrollVisible = true;
    // The canvas bottom would stand at -300 + 500 = 200, above the viewport's 296, so the value is
    // pulled back to the maximum of 204.
    in.canvasTop = -300;
    t = NinTextResize(in);
    EXPECT_EQ(t.scrollValue, 500 - 296);

    // Field panel right of the bar, no room: width 1.
    in.imageOnLeft = true;
    in.barLeft = 790;
    t = NinTextResize(in);
    // The viewport starts 3 pixels right of the bar, 790 + 5 + 3 = 798. The scroll bar is placed
    // from the right edge of the base instead.
    EXPECT_EQ(t.viewport.left, 798);
    EXPECT_EQ(t.viewport.width, 1);
    EXPECT_EQ(t.scroll.left, 800 - 6 - 17);
}

// The thumbnail pane narrower than its grid scrolls in half cells; the last step aligns the
// grid's right edge with the bar.
TEST(NinLayout, ThumbnailPaneScrollsSidewaysOnlyWhenTheGridIsWider)
{
    // A column is 880 / 4 = 220 wide and a step is half of that, 110. The excess is rounded up to
    // whole steps: 880 - 700 = 180 needs 2, exactly 110 needs 1, and 440 - 219 = 221 needs 3. A
    // large change is two steps for each whole visible column. Three items in three whole columns
    // need no bar, though the grid is wider than the pane.
    struct Case {
        const char* name;
        int32_t grid, avail, fullCols, cols, items;
        bool enabled;
        int32_t max, large;
    } cases[] = {
        {"4 columns in 700 pixels", 880, 700, 3, 4, 10, true, 2, 6},
        {"excess of exactly one step", 880, 770, 3, 4, 10, true, 1, 6},
        {"grid fits", 880, 900, 4, 4, 10, false, 0, 0},
        {"fewer items than whole columns", 880, 700, 3, 4, 3, false, 0, 0},
        {"one column left", 440, 219, 1, 2, 5, true, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NinSamnHBar b = NinSamnHScroll(c.grid, c.avail, c.fullCols, c.cols, c.items);
        EXPECT_EQ(b.enabled, c.enabled);
        EXPECT_EQ(b.max, c.max);
        EXPECT_EQ(b.largeChange, c.large);
    }
    // Step 2 would shift by 220 but stops at the excess of 180, and a value beyond the last step
    // gives the same place.
    struct Shift {
        int32_t value, want;
    } shifts[] = {{0, 0}, {1, -110}, {2, -180}, {3, -180}};
    for (const Shift& s : shifts)
        EXPECT_EQ(NinSamnCanvasLeft(s.value, 2, 880, 700), s.want) << "value " << s.value;
}

// 文字ｻｲｽﾞ: the five items and none checked; the metrics and box widths that follow from it.
TEST(NinLayout, TextSizeMetricsAndBoxWidths)
{
    // Items outside 0 to 4, including -1 for none checked, fall back to the 9 points of item 3.
    struct Size {
        int item, points;
    } sizes[] = {{0, 16}, {1, 14}, {2, 12}, {3, 9}, {4, 8}, {-1, 9}, {5, 9}};
    for (const Size& s : sizes)
        EXPECT_EQ(NinTextSizePoints(s.item), s.points) << s.item;

    const NinFieldMetrics m = NinFieldMetricsFor(96, 15, 120);
    EXPECT_EQ(m.labelWidth, 96);
    EXPECT_EQ(m.rowHeight, 23);
    EXPECT_EQ(m.shortWidth, 120);
    EXPECT_EQ(m.panelMinWidth, 96 + 120 + 19);

    // Flags 0x01 and 0x10 each select the short width, and 0x10 does so even together with 0x04,
    // which alone still fills the room.
    struct Box {
        const char* name;
        uint16_t flags;
        int32_t room, want;
    } boxes[] = {
        {"name fills the room", 0x00, 300, 300},
        {"address fills the room", 0x04, 300, 300},
        {"postal code keeps the short width", 0x14, 300, 120},
        {"date keeps the short width", 0x01, 300, 120},
        {"short width never beyond the room", 0x10, 80, 80},
    };
    for (const Box& b : boxes)
        EXPECT_EQ(NinFieldBoxWidth(b.flags, b.room, 120), b.want) << b.name;
}

// Zoom steps 0 (1/1) to 4 (1/16): each end disables its own direction and refuses a further
// step; lengths convert between steps with truncation.
TEST(NinLayout, ZoomBoundsAndRectangleScaling)
{
    // Index 0 enlarges by lowering the step and index 1 reduces by raising it; another index
    // changes nothing. The two enabled flags describe the step after the change, so a refused
    // change still reports them.
    struct Case {
        const char* name;
        int16_t from, index;
        bool changed;
        int16_t to;
        bool enlarge, reduce;
    } cases[] = {
        {"enlarge from 1 to 0", 1, 0, true, 0, false, true},
        {"enlarge at 0", 0, 0, false, 0, false, true},
        {"reduce from 3 to 4", 3, 1, true, 4, true, false},
        {"reduce at 4", 4, 1, false, 4, true, false},
        {"reduce from 0", 0, 1, true, 1, true, true},
        {"unknown index", 2, 7, false, 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NinZoomStep s = NinZoomChange(c.from, c.index);
        EXPECT_EQ(s.changed, c.changed);
        EXPECT_EQ(s.mode, c.to);
        EXPECT_EQ(s.enlargeEnabled, c.enlarge);
        EXPECT_EQ(s.reduceEnabled, c.reduce);
    }
    // Each step halves or doubles. -7 / 2 gives -3, where an arithmetic right shift would give -4.
    // A step outside 0 to 4 returns the value as it came.
    struct Scale {
        int32_t value;
        int16_t from, to;
        int32_t want;
    } scales[] = {{7, 2, 3, 3}, {7, 3, 2, 14}, {-7, 2, 3, -3}, {5, 0, 4, 0}, {9, 9, 0, 9}};
    for (const Scale& s : scales)
        EXPECT_EQ(NinZoomScale(s.value, s.from, s.to), s.want) << s.value << " " << s.from << "->" << s.to;
}

// Keeping the focused field in view: the first rule that applies wins.
TEST(NinLayout, FieldScrolledIntoView)
{
    // A field of at least the view less 5 goes to its own top, and one of at least the view less
    // 10 to 5 pixels above it. A lower field is brought in with a 5 pixel margin: 400 + 20 + 5 -
    // 200 = 225. At 275 the margin ends at 300, exactly the view's bottom of 100 + 200, so no
    // value is returned.
    struct Case {
        const char* name;
        int32_t top, height, view, offset;
        std::optional<int32_t> want;
    } cases[] = {
        {"as high as the view less 5", 300, 95, 100, 40, 300},
        {"as high as the view less 10", 300, 90, 100, 40, 295},
        {"above the view", 30, 20, 200, 100, 25},
        {"5 pixels short of the top edge", 104, 20, 200, 100, 99},
        {"below the view", 400, 20, 200, 100, 225},
        {"touching the bottom margin", 275, 20, 200, 100, std::nullopt},
        {"in view", 150, 20, 200, 100, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NinFieldScrollValue(c.top, c.height, c.view, c.offset), c.want) << c.name;
}

} // namespace
