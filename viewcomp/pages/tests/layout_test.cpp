// The geometry of the page list and the page view as tables of cases.
#include "viewcomp/pages/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ostcimgi::pages;

namespace {

// A cell is 150 pixels and the content adds 20 once, so three columns are 3 * 150 + 20 = 470 wide
// and one row is 170 tall. Rows round up: 10 pages in 3 columns need 4 rows, 4 * 150 + 20 = 620.
// The client may be narrower than the content it gets, as 235 pixels already take two columns of
// 320. Without pages the total is 1 x 1, not 0 x 0.
TEST(PageGrid, ColumnsRowsAndScrollSize)
{
    struct Case {
        const char* name;
        int32_t clientWidth, pages;
        int32_t columns, rows, totalWidth, totalHeight;
    } cases[] = {
        {"235 pixels hold two columns", 235, 10, 2, 5, 320, 770},
        {"84 pixels still one column", 84, 10, 1, 10, 170, 1520},
        {"a negative width one column", -200, 3, 1, 3, 170, 470},
        {"10 pages in 3 columns", 385, 10, 3, 4, 470, 620},
        {"no more columns than pages", 2000, 2, 2, 1, 320, 170},
        {"no pages: 1 x 1", 500, 0, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Grid g = gridLayout(c.clientWidth, c.pages);
        EXPECT_EQ(g.columns, c.columns);
        EXPECT_EQ(g.rows, c.rows);
        EXPECT_EQ(g.total.cx, c.totalWidth);
        EXPECT_EQ(g.total.cy, c.totalHeight);
    }
}

// The thumbnail is centred in a 130 pixel box that starts at 20 + 150 * column and 20 + 150 * row,
// both counted from 0. Cell 4 with a width of 91 gets x = 20 + 39 / 2 = 39. A width of 131
// overhangs by one, and its half has to round down to -1 to give 19; a division that truncates
// would give 20.
TEST(PageGrid, ThumbnailsAreCentredInTheirCells)
{
    struct Case {
        int32_t cell, columns, w, h, x, y;
    } cases[] = {
        {1, 3, 130, 130, 20, 20},  {2, 3, 130, 65, 170, 52}, {4, 3, 91, 130, 39, 170},
        {6, 3, 130, 130, 320, 170}, {1, 1, 131, 130, 19, 20}, // an odd overhang moves left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        const POINT p = thumbnailOrigin(c.cell, c.columns, c.w, c.h);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }
}

// The scroll position is added to the point, 10 is taken off and the rest divided by 150: (320,
// 170) is column 2, row 1, so page 1 * 3 + 2 + 1 = 6. At x = 5 the column rounds down to -1, which
// in row 3 would come out as page 6, while in row 1 the same sum happens to give 0; that is why
// both rows are listed. At (170, 470) the sum is 11, past the 10 pages.
TEST(PageGrid, HitTestPage)
{
    struct Case {
        const char* name;
        int32_t x, y, sx, sy, columns, pages, page;
    } cases[] = {
        {"first thumbnail", 20, 20, 0, 0, 3, 10, 1},
        {"first rectangle's top-left corner", 10, 10, 0, 0, 3, 10, 1},
        {"the next column starts where the first ends", 160, 20, 0, 0, 3, 10, 2},
        {"x = 5 is left of every column: row 1", 5, 20, 0, 0, 3, 10, 0},
        {"x = 5 is left of every column: row 3", 5, 320, 0, 0, 3, 10, 0},
        {"second row, third column", 320, 170, 0, 0, 3, 10, 6},
        {"scrolled down one row", 20, 20, 0, 150, 3, 10, 4},
        {"past the last column", 470, 20, 0, 0, 3, 10, 0},
        {"past the last page", 170, 470, 0, 0, 3, 10, 0},
        {"the last page", 20, 470, 0, 0, 3, 10, 10},
        {"above the first row is no page, never a negative one", 20, 5, 0, 0, 3, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hitTestPage(c.x, c.y, c.sx, c.sy, c.columns, c.pages), c.page);
    }
}

// A box here is 170 pixels square and starts at 150 * column, 150 * row. When it is out of sight
// its centre goes to the centre of the client: for row 2 in 364 pixels that is 300 + 85 - 182 =
// 203. A negative result becomes 0, as x does in the same case (85 - 200).
TEST(PageGrid, EnsureSelectedVisible)
{
    struct Case {
        const char* name;
        int32_t column, row, cw, ch, sx, sy;
        bool scrolls;
        int32_t x, y;
    } cases[] = {
        {"in sight", 0, 0, 400, 400, 0, 0, false, 0, 0},
        // visible rows 65 .. 335; the box of row 2 starts at 300
        {"partly in sight", 0, 2, 400, 400, 0, 0, false, 0, 0},
        {"touching the area's bottom edge counts as inside", 0, 2, 400, 365, 0, 0, false, 0, 0},
        {"one pixel below it", 0, 2, 400, 364, 0, 0, true, 0, 203},
        {"far below: centred", 1, 9, 400, 400, 0, 0, true, 35, 1235},
        {"above the scrolled area", 0, 0, 400, 400, 0, 900, true, 0, 0},
        {"right of it: centred horizontally", 5, 0, 300, 400, 0, 0, true, 685, 0},
        {"a client smaller than the box", 0, 3, 100, 100, 0, 0, true, 35, 485},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto to = scrollToShow(c.column, c.row, c.cw, c.ch, c.sx, c.sy);
        ASSERT_EQ(to.has_value(), c.scrolls);
        // No value means that the view stays where it is, so x and y of such a case are not
        // compared.
        if (to) {
            EXPECT_EQ(to->x, c.x);
            EXPECT_EQ(to->y, c.y);
        }
    }
}

// The side with the lower resolution is stretched first, so that pixels become square, and then
// the page is reduced to fit 130 x 130. At 200 x 100 dpi, 200 x 100 becomes 200 x 200 and then 130
// x 130; in the other order it would end up as 130 x 65 before squaring. Pages smaller than the
// box are not enlarged.
TEST(PageGrid, ThumbnailDisplaySize)
{
    struct Case {
        const char* name;
        int32_t w, h, xres, yres, cx, cy;
    } cases[] = {
        {"200 x 100 at 200 x 100 dpi is squared, then fitted", 200, 100, 200, 100, 130, 130},
        {"wide page fitted by width", 260, 100, 72, 72, 130, 50},
        {"tall page fitted by height", 100, 260, 72, 72, 50, 130},
        {"square page larger than the box", 300, 300, 1, 1, 130, 130},
        {"small page kept", 80, 40, 1, 1, 80, 40},
        {"higher vertical resolution widens", 50, 100, 100, 200, 100, 100},
        {"an unknown resolution squares nothing (no division by zero)", 100, 50, 0, 300, 100, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SIZE s = thumbnailDisplaySize(c.w, c.h, c.xres, c.yres);
        EXPECT_EQ(s.cx, c.cx);
        EXPECT_EQ(s.cy, c.cy);
    }
}

TEST(PageGrid, DropMarkerBars)
{
    // 3 columns, 2 rows, 6 pages, page 2 dragged; the cursor over page 5 (column 2, row 2).
    const auto bars = dropMarkerBars(170, 170, 0, 0, 3, 2, 6, 2);
    // Fatal on a wrong count, because the loop over the expected bars indexes the vector directly.
    ASSERT_EQ(bars.size(), 6u);
    int shadows = 0;
    for (const MarkerBar& bar : bars) {
        EXPECT_EQ(bar.rect.right - bar.rect.left, 2);
        EXPECT_EQ(bar.rect.bottom - bar.rect.top, 150);
        shadows += bar.shadow ? 1 : 0;
    }
    EXPECT_EQ(shadows, 1);
    // A bar ends at the right edge of its cell, at 10 + 150 * column - 2, so page 5 in column 2
    // has 308. Pages before the dragged one use the left edge instead, which gives 8 for page 1.
    // The top is 10 + 150 * (row - 1). Together the bars show the gap in which the dragged page
    // would land.
    struct Expect {
        int index; // column by column: (i - 1) * rows + (j - 1)
        LONG left, top;
        bool shadow;
    } expect[] = {
        {0, 8, 10, false},     // page 1 before the dragged page: its bar left of the cell
        {1, 158, 160, false},  // page 4
        {2, 308, 10, false},   // page 2 itself: right of the cell
        {3, 308, 160, true},   // page 5 under the cursor: right of it, in the shadow colour
        {5, 458, 160, false},  // page 6
    };
    for (const Expect& e : expect) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(bars[size_t(e.index)].rect.left, e.left);
        EXPECT_EQ(bars[size_t(e.index)].rect.top, e.top);
        EXPECT_EQ(bars[size_t(e.index)].shadow, e.shadow);
    }
    // Over the dragged page itself every bar is erased; past the last page nothing is painted.
    for (const MarkerBar& bar : dropMarkerBars(170, 20, 0, 0, 3, 2, 6, 2))
        EXPECT_FALSE(bar.shadow);
    // With four pages the cursor at (170, 170) is over the empty fifth cell; in the next call x =
    // 470 is past the third column. Both give an empty vector rather than six bars without a
    // shadow.
    EXPECT_TRUE(dropMarkerBars(170, 170, 0, 0, 3, 2, 4, 2).empty());
    EXPECT_TRUE(dropMarkerBars(470, 20, 0, 0, 3, 2, 6, 2).empty());
    // Scrolled: the bars move with the content.
    EXPECT_EQ(dropMarkerBars(170, 20, 0, 150, 3, 2, 6, 2)[3].rect.top, 10);
}

// Codes of 90 to 270 turn the selected page, and the same codes times 10 turn all three. At 9000
// and above pages 1 and 3 differ from page 2: 9000 gives them 90 and page 2 the opposite turn,
// 270. Code 45 and code 0 leave the pages alone.
TEST(PageGrid, RotationCodes)
{
    struct Case {
        int32_t code;
        int32_t angles[3]; // pages 1 to 3; page 2 is the selected one
    } cases[] = {
        {90, {0, 90, 0}},       {180, {0, 180, 0}},       {270, {0, 270, 0}},     {900, {90, 90, 90}},
        {1800, {180, 180, 180}}, {2700, {270, 270, 270}}, {9000, {90, 270, 90}}, {18000, {180, 0, 180}},
        {27000, {270, 90, 270}}, {180000, {0, 180, 0}},   {45, {0, 0, 0}},        {0, {0, 0, 0}},
    };
    for (const Case& c : cases)
        for (int32_t page = 1; page <= 3; ++page) {
            SCOPED_TRACE(std::to_string(c.code) + " page " + std::to_string(page));
            EXPECT_EQ(rotationForPage(c.code, page, page == 2), c.angles[page - 1]);
        }
}

// Page numbers count from 1. A drop forwards lands behind the target and a drop backwards in front
// of it, so 2 on 5 ends up after 5 and 5 on 2 before 2. If the source is selected, the whole
// selection travels and keeps its own order; if it is not, it moves alone, even onto a selected
// page. A drop with nothing to do returns the order unchanged, not an empty vector.
TEST(PageDrop, OrderAfterDrop)
{
    struct Case {
        const char* name;
        const char* selected; // '1' for a selected page
        int32_t source, target;
        std::vector<int32_t> order;
    } cases[] = {
        {"2 on 5 of 6", "000000", 2, 5, {1, 3, 4, 5, 2, 6}},
        {"5 on 2 of 6", "000000", 5, 2, {1, 5, 2, 3, 4, 6}},
        {"the selected 2 on 5: a group of one", "010000", 2, 5, {1, 3, 4, 5, 2, 6}},
        {"selected 2 and 3 forwards on 5", "011000", 2, 5, {1, 4, 5, 2, 3, 6}},
        {"selected 2 and 4 backwards on 1 keep their order", "010100", 4, 1, {2, 4, 1, 3, 5, 6}},
        {"selected 5 and 6 on 1", "000011", 6, 1, {5, 6, 1, 2, 3, 4}},
        {"an unselected page on a selected one moves alone", "000010", 2, 5, {1, 3, 4, 5, 2, 6}},
        {"a selected page on a selected one: nothing", "010010", 2, 5, {1, 2, 3, 4, 5, 6}},
        {"a page on itself: nothing", "000000", 3, 3, {1, 2, 3, 4, 5, 6}},
        {"a source past the end: nothing", "000000", 7, 1, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Entry 0 stands for page 1, so the length of the string is also the number of pages.
        std::vector<bool> selected;
        for (const char* p = c.selected; *p; ++p)
            selected.push_back(*p == '1');
        EXPECT_EQ(orderAfterDrop(selected, c.source, c.target), c.order);
    }
}

// The first argument tells whether the drag began in the page list, the second is the dragged page
// and the third the page under the cursor. Equal page numbers give no effect, which matches
// orderAfterDrop leaving the order alone.
TEST(PageDrop, OnlyPagesOfTheListAreAccepted)
{
    EXPECT_EQ(dragEnterEffect(false, 0, 3), kDropEffectNone) << "files from outside";
    EXPECT_EQ(dragEnterEffect(true, 3, 3), kDropEffectNone) << "over the dragged page";
    EXPECT_EQ(dragEnterEffect(true, 3, 4), kDropEffectMove);
}

// The format follows the last extension, compared without regard to case; 0 means that none was
// recognised. The dot has to belong to the file name: "/d.x/noext" has one in its folder and still
// gives 0. In "a.tif.gz" the last extension counts, not the known one before it.
TEST(PageSaving, FormatOfTheSaveAsPath)
{
    struct Case {
        const char* path;
        int32_t format;
    } cases[] = {
        {"/d/a.htm", 10000}, {"/d/a.HTML", 10000}, {"/d/a.bmp", 10}, {"/d/a.TIFF", 20}, {"/d/a.tif", 20},
        {"/d/a.jpeg", 30},   {"/d/a.jpg", 30},     {"/d/a.jbg", 40}, {"/d/a.pcx", 210}, {"/d/a.wmf", 230},
        {"/d/a.psd", 240},   {"/d/a.png", 250},    {"/d/a.tga", 260}, {"/d/a.fpx", 280}, {"/d/a.Pdf", 50},
        {"/d/a.xyz", 0},     {"/d/noext", 0},      {"/d.x/noext", 0}, {"/d/a.abcdefghijklmnop", 0},
        {"/d/a.tif.gz", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(saveFormatOfPath(c.path), c.format);
    }
}

// A scale of 25600 is 100 %. From there on the size is multiplied by the scale, and the axis with
// the lower resolution is stretched: 300 pixels at 3937 against 7874 and at 200 % become 300 * 2 *
// 2 = 1200. Below 100 % the width and height passed in are those of the reduced image, so scaling
// them again would shrink the page twice.
TEST(PageViewScale, DisplaySize)
{
    struct Case {
        const char* name;
        int32_t w, h, xres, yres, scale, cx, cy;
    } cases[] = {
        {"100 %", 300, 200, 7874, 7874, 25600, 300, 200},
        {"200 x 100 dpi shows twice as tall", 300, 200, 7874, 3937, 25600, 300, 400},
        {"below 100 % the reduced image is the size", 150, 100, 7874, 7874, 12800, 150, 100},
        {"200 %", 300, 200, 7874, 7874, 51200, 600, 400},
        {"200 % of stretched pixels", 300, 200, 3937, 7874, 51200, 1200, 400},
        {"huge zoom saturates instead of wrapping", 60000, 60000, 1, 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SIZE s = pageDisplaySize(c.w, c.h, c.xres, c.yres, c.scale);
        EXPECT_EQ(s.cx, c.cx);
        EXPECT_EQ(s.cy, c.cy);
    }
}

// Each step doubles 25600. Step 16 gives 1677721600, which still fits a signed 32-bit value; step
// 17 would be 3355443200.
TEST(PageViewScale, StepsDefaultsAndResolutions)
{
    EXPECT_EQ(scaleOfStep(0), 25600);
    EXPECT_EQ(scaleOfStep(1), 51200);
    EXPECT_EQ(scaleOfStep(3), 204800);
    EXPECT_EQ(scaleOfStep(16), 51200 << 15);
    EXPECT_EQ(scaleOfStep(17), std::nullopt); // would not fit 32 bits
    EXPECT_EQ(scaleOfStep(-1), std::nullopt);

    // Pixels per metre times 0.0254 has to be rounded: 7874 gives 199.9996, and cutting it to 199
    // would pick 100 % instead of 50 %. The pairs 199 and 200, 599 and 600 sit on either side of a
    // change of scale. An unknown resolution of 0 is shown at 100 %.
    struct Case {
        int32_t ppm, dpi, scale;
    } cases[] = {
        {3937, 100, 25600}, {7835, 199, 25600}, {7874, 200, 12800}, {11811, 300, 12800},
        {15748, 400, 6400}, {23583, 599, 6400}, {23622, 600, 3200}, {0, 0, 25600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppm);
        EXPECT_EQ(dotsPerInch(c.ppm), c.dpi);
        EXPECT_EQ(defaultScale(c.ppm), c.scale);
    }
}

// Type 1 fits the width and type 2 the height. The bar is taken off when the fitted page would be
// too long the other way: 1000 x 1400 at half size is 700 tall in a window of 400, so 484 / 1000 *
// 25600 = 12390. The border and client edge of the 506 x 406 window take 6 pixels in all, which
// leaves the 500 of the case before.
TEST(PageViewScale, Fitting)
{
    struct Case {
        const char* name;
        int32_t type;
        FitWindow window;
        int32_t w, h, xres, yres;
        std::optional<int32_t> scale;
    } cases[] = {
        // a page taller than the window's shape needs the vertical bar: (500 - 16) / 1000
        {"width, with a scroll bar", 1, {500, 400, false, false, 1, 16, 16}, 1000, 1400, 7874, 7874, 12390},
        // a wide page fits without one: 500 / 1000
        {"width, no scroll bar", 1, {500, 400, false, false, 1, 16, 16}, 1000, 500, 7874, 7874, 12800},
        {"width, border and client edge", 1, {506, 406, true, true, 1, 16, 16}, 1000, 500, 7874, 7874, 12800},
        {"width of stretched pixels", 1, {500, 400, false, false, 1, 16, 16}, 500, 200, 3937, 7874, 12800},
        {"height, with a scroll bar", 2, {400, 500, false, false, 1, 16, 16}, 1400, 1000, 7874, 7874, 12390},
        {"height of stretched pixels", 2, {500, 400, false, false, 1, 16, 16}, 200, 100, 7874, 3937, 51200},
        {"an empty page gives 0", 1, {500, 400, false, false, 1, 16, 16}, 0, 0, 7874, 7874, 0},
        {"a window narrower than the bar gives 0, never negative", 1, {10, 400, false, false, 1, 16, 16}, 100,
         10000, 1, 1, 0},
        {"type 3 is no fit", 3, {500, 400, false, false, 1, 16, 16}, 100, 100, 1, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitScale(c.type, c.window, c.w, c.h, c.xres, c.yres), c.scale);
    }
}

} // namespace
