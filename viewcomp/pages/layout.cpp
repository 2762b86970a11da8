/*
 * Turns sizes, scroll positions and cursor points into grid cells, rectangles, scroll targets and
 * scale values by plain arithmetic, keeping no state between calls. Placement, hit testing and the
 * drop marker have to be given the same column count, the one gridLayout yields, or they disagree
 * on where a page lies. Client points become content points by adding the scroll position, and
 * marker bars go back by subtracting it. squarePixels is the common first step of both
 * display-size functions, which then shrink or enlarge its result.
 */
#include "viewcomp/pages/layout.h"

#include <algorithm>
#include <cstring>

#include <strings.h>

namespace ostcimgi::pages {

namespace {

// Products of two 32-bit sizes are taken in 64 bits and brought back with saturation, so that a
// page of absurd size or resolution gives a large size instead of a wrapped negative one.
int32_t mulDiv(int64_t a, int64_t b, int64_t c)
{
    // A zero divisor gives 0 here, so callers need no check of their own before scaling.
    if (c == 0)
        return 0;
    // Two factors of 32-bit size cannot overflow the 64-bit product. The division drops the
    // fraction towards zero.
    const int64_t r = a * b / c;
    return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

} // namespace

Grid gridLayout(int32_t clientWidth, int32_t pageCount)
{
    Grid grid;
    if (pageCount <= 0)
        return grid;
    // The allowance lets a column count before its full pitch fits: a width of 400 gives 465 / 150
    // = 3 columns, though three pitches take 450.
    int32_t columns = (clientWidth + kColumnAllowance) / kCellPitch;
    if (columns <= 0)
        columns = 1;
    // Never more columns than pages, so a few pages in a wide window do not make the scroll size
    // wider than they need.
    if (columns > pageCount)
        columns = pageCount;
    grid.columns = columns;
    // Division rounded up: 7 pages in 3 columns give (3 + 7 - 1) / 3 = 3 rows, the last one partly
    // filled. The total is then 470 x 470.
    grid.rows = (columns + pageCount - 1) / columns;
    grid.total = {columns * kCellPitch + kContentMargin, grid.rows * kCellPitch + kContentMargin};
    return grid;
}

POINT thumbnailOrigin(int32_t cell, int32_t columns, int32_t width, int32_t height)
{
    // Guards the remainder and division below against a column count of zero.
    const int32_t n = std::max(columns, 1);
    // Cell 5 of 3 columns lies in column 1, row 1, both counted from zero. A thumbnail 100 wide
    // then starts at 15 + 150 + 20 = 185.
    const int32_t column = (cell - 1) % n;
    const int32_t row = (cell - 1) / n;
    // The halving is an arithmetic shift: a thumbnail wider than the box moves left by the rounded-
    // down half, as the drawing always has.
    return {((kThumbBox - width) >> 1) + column * kCellPitch + kContentMargin,
            ((kThumbBox - height) >> 1) + row * kCellPitch + kContentMargin};
}

int32_t hitTestPage(int32_t x, int32_t y, int32_t sx, int32_t sy, int32_t columns, int32_t pageCount)
{
    const int32_t px = x + sx;
    const int32_t py = y + sy;
    // Adding 140 makes the result 1-based and starts the first cell at content pixel 10: 10 to 159
    // give column 1, while 9 gives 0, which counts as a miss.
    const int32_t col = (px + 140) / kCellPitch;
    const int32_t row = (py + 140) / kCellPitch;
    if (col <= 0 || col > columns)
        return 0;
    const int32_t page = col + columns * (row - 1);
    // Above the first row (row 0) the formula gives no page at all, not a negative one.
    if (row < 1 || page > pageCount)
        return 0;
    const bool inside = px >= col * kCellPitch - 140 && px < col * kCellPitch + 10 && py >= row * kCellPitch - 140 &&
                        py < row * kCellPitch + 10;
    return inside ? page : 0;
}

std::optional<POINT> scrollToShow(int32_t column, int32_t row, int32_t clientWidth, int32_t clientHeight, int32_t sx,
                                  int32_t sy)
{
    // The area is in content coordinates, like the box, so the two can be compared directly.
    const RECT area{sx, sy + kColumnAllowance, sx + clientWidth, sy + clientHeight - kColumnAllowance};
    const RECT box{column * kCellPitch, row * kCellPitch, column * kCellPitch + kVisibilityBox,
                   row * kCellPitch + kVisibilityBox};
    // Edges count as inside: a box that only touches the area is in sight.
    const bool meets =
        box.left <= area.right && box.right >= area.left && box.top <= area.bottom && box.bottom >= area.top;
    if (meets)
        return std::nullopt;
    // Centres the box in the client area. Row 5 in a client height of 400 gives 750 - 115 = 635.
    // Only the near end is limited, to 0; the content's size is not known here, so the far end is
    // left to the caller.
    const int32_t x = column * kCellPitch - (clientWidth - kVisibilityBox) / 2;
    const int32_t y = row * kCellPitch - (clientHeight - kVisibilityBox) / 2;
    return POINT{std::max(x, 0), std::max(y, 0)};
}

std::optional<POINT> scrollByKey(UINT key, POINT position, SIZE total, SIZE client)
{
    constexpr UINT kPageUp = 0x21, kPageDown = 0x22, kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
    constexpr int32_t kLine = 15;
    int32_t dx = 0, dy = 0;
    switch (key) {
    case kPageUp: dy = -kCellPitch; break;
    case kPageDown: dy = kCellPitch; break;
    case kLeft: dx = -kLine; break;
    case kUp: dy = -kLine; break;
    case kRight: dx = kLine; break;
    case kDown: dy = kLine; break;
    default: return std::nullopt;
    }
    // The early return also keeps the clamp valid, since its upper bound must not lie below 0.
    // With content 920, room 400 and position 450, Page Down aims at 600 and stops at 520.
    auto move = [](int32_t at, int32_t by, int32_t content, int32_t room) {
        if (content <= room)
            return 0;
        return std::clamp(at + by, 0, content - room);
    };
    return POINT{move(position.x, dx, total.cx, client.cx), move(position.y, dy, total.cy, client.cy)};
}

SIZE squarePixels(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution)
{
    SIZE size{width, height};
    if (xResolution <= 0 || yResolution <= 0)
        return size;
    // Only the side with the lower resolution grows, so no pixels are lost: 1000 x 500 at 200 by
    // 100 becomes 1000 x 1000.
    if (yResolution < xResolution)
        size.cy = mulDiv(height, xResolution, yResolution);
    else if (yResolution > xResolution)
        size.cx = mulDiv(width, yResolution, xResolution);
    return size;
}

SIZE thumbnailDisplaySize(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution)
{
    SIZE s = squarePixels(width, height, xResolution, yResolution);
    // The longer side is brought to the box and the other follows in proportion: 400 x 200 becomes
    // 130 x 65. Squares take the second branch, and a size that already fits is not enlarged.
    if (s.cx > s.cy && s.cx > kThumbBox) {
        s.cy = mulDiv(s.cy, kThumbBox, s.cx);
        s.cx = kThumbBox;
    } else if (s.cy > kThumbBox) {
        s.cx = mulDiv(s.cx, kThumbBox, s.cy);
        s.cy = kThumbBox;
    }
    return s;
}

std::vector<MarkerBar> dropMarkerBars(int32_t x, int32_t y, int32_t sx, int32_t sy, int32_t columns, int32_t rows,
                                      int32_t pageCount, int32_t pressedPage)
{
    std::vector<MarkerBar> bars;
    const int32_t col = (x + sx + 140) / kCellPitch;
    const int32_t row = (y + sy + 140) / kCellPitch;
    // A row or column of 0 passes this test; no cell then matches the cursor, and each bar
    // returned is an erasing one.
    if (col > columns || col + columns * (row - 1) > pageCount)
        return bars;
    for (int32_t i = 1; i <= columns; ++i)
        for (int32_t j = 1; j <= rows; ++j) {
            const int32_t page = i + columns * (j - 1);
            // Pages before the dragged one get the bar at their left edge, the others at their
            // right, because a page dragged backwards lands before its target and one dragged
            // forwards lands after it.
            const int32_t left = (page < pressedPage ? 8 : 158) + (i - 1) * kCellPitch - sx;
            const int32_t top = 10 + (j - 1) * kCellPitch - sy;
            const bool underCursor = i == col && j == row;
            bars.push_back({RECT{left, top, left + 2, top + kCellPitch}, underCursor && page != pressedPage});
        }
    return bars;
}

int32_t rotationForPage(int32_t code, int32_t page, bool selected)
{
    // Pages are 1-based, so the first page is odd. The codes 18000 and 180000 turn just the odd or
    // just the even pages, while 9000 and 27000 turn the two kinds in opposite directions.
    const bool odd = (page % 2) == 1;
    switch (code) {
    case 90:
    case 180:
    case 270:
        return selected ? code : 0;
    case 900:
    case 1800:
    case 2700:
        return code / 10;
    case 9000:
        return odd ? 90 : 270;
    case 18000:
        return odd ? 180 : 0;
    case 27000:
        return odd ? 270 : 90;
    case 180000:
        return odd ? 0 : 180;
    default:
        return 0;
    }
}

std::vector<int32_t> orderAfterDrop(const std::vector<bool>& selected, int32_t source, int32_t target)
{
    const int32_t count = int32_t(selected.size());
    std::vector<int32_t> order(size_t(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i)
        order[size_t(i)] = i + 1;
    if (source < 1 || source > count || target < 1 || target > count || source == target)
        return order;
    const bool sourceSelected = selected[size_t(source - 1)];
    const bool targetSelected = selected[size_t(target - 1)];
    if (!sourceSelected) {
        order.erase(order.begin() + (source - 1));
        // The target index is applied after the removal, so the page ends exactly at the target's
        // position: 2 dropped on 4 of five gives 1 3 4 2 5, and 4 dropped on 2 gives 1 4 2 3 5.
        order.insert(order.begin() + (target - 1), source);
        return order;
    }
    if (targetSelected)
        return order;
    // With 2 and 3 selected out of six and 2 dropped on 5, the unselected pages up to 5 are 1, 4
    // and 5. Going forwards adds one, so start is 4 and the group enters the rest at index 3: 1 4
    // 5 2 3 6.
    int32_t start = 0;
    for (int32_t p = 1; p <= target; ++p)
        start += selected[size_t(p - 1)] ? 0 : 1;
    if (source < target)
        ++start;
    std::vector<int32_t> rest, group;
    for (int32_t p = 1; p <= count; ++p)
        (selected[size_t(p - 1)] ? group : rest).push_back(p);
    const size_t at = size_t(std::clamp<int32_t>(start - 1, 0, int32_t(rest.size())));
    rest.insert(rest.begin() + std::ptrdiff_t(at), group.begin(), group.end());
    return rest;
}

DWORD dragEnterEffect(bool offersPageFormat, int32_t draggedPage, int32_t pageUnderPoint)
{
    if (!offersPageFormat || draggedPage == pageUnderPoint)
        return kDropEffectNone;
    return kDropEffectMove;
}

int32_t saveFormatOfPath(const char* path)
{
    if (path == nullptr)
        return 0;
    // A slash after the last dot means the dot belongs to a directory name, as in "a.b/c". The
    // length limit counts the dot itself.
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr || std::strchr(dot, '/') != nullptr || std::strlen(dot) > 15)
        return 0;
    static constexpr struct {
        const char* extension;
        int32_t format;
    } kTable[] = {
        {".htm", 10000}, {".html", 10000}, {".bmp", 10},  {".tif", 20},  {".tiff", 20}, {".jpeg", 30}, {".jpg", 30},
        {".jbg", 40},    {".pcx", 210},    {".wmf", 230}, {".psd", 240}, {".png", 250}, {".tga", 260},  {".fpx", 280},
        {".pdf", 50},
    };
    for (const auto& e : kTable)
        if (strcasecmp(dot, e.extension) == 0)
            return e.format;
    return 0;
}

SIZE pageDisplaySize(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution, int32_t scale)
{
    SIZE s = squarePixels(width, height, xResolution, yResolution);
    if (scale > kFullScale) {
        s.cx = mulDiv(s.cx, scale, kFullScale);
        s.cy = mulDiv(s.cy, scale, kFullScale);
    }
    return s;
}

std::optional<int32_t> scaleOfStep(int32_t step)
{
    if (step == 0)
        return kFullScale;
    if (step < 0)
        return std::nullopt;
    // The shift is capped at 32 so that a huge step stays defined in 64 bits and is refused by the
    // next test. Step 16 gives 1677721600 and still fits; step 17 does not.
    const int64_t scale = int64_t(51200) << std::min(step - 1, 32);
    if (scale > INT32_MAX)
        return std::nullopt;
    return int32_t(scale);
}

int32_t defaultScale(int32_t xPixelsPerMetre)
{
    const int64_t product = int64_t(xPixelsPerMetre) * 254;
    int64_t dpi = product / 10000;
    // Rounding matters at the thresholds: 7874 pixels per metre give 199 with a remainder of 9996,
    // which becomes 200 and so selects 12800 instead of 25600. An exact half is not rounded up.
    if (product % 10000 > 5000)
        ++dpi;
    if (dpi < 200)
        return 25600;
    if (dpi < 400)
        return 12800;
    if (dpi < 600)
        return 6400;
    return 3200;
}

int32_t dotsPerInch(int32_t pixelsPerMetre)
{
    const int64_t dpi = int64_t(pixelsPerMetre) * 100 / 3937;
    // The first decimal digit of the quotient decides the rounding: 5905 gives 149 with digit 9,
    // so 150.
    const int64_t next = (int64_t(pixelsPerMetre) * 1000 / 3937) % 10;
    return int32_t(dpi + (next > 4 ? 1 : 0));
}

std::optional<int32_t> fitScale(int32_t type, const FitWindow& window, int32_t width, int32_t height,
                                int32_t xResolution, int32_t yResolution)
{
    if (type != 1 && type != 2)
        return std::nullopt;
    int32_t w = window.width;
    int32_t h = window.height;
    int32_t inset = 0;
    if (window.border)
        inset += window.borderWidth;
    // The client edge counts as two border widths. With both frames and a border of 1 the inset is
    // 3, and 6 pixels go from each dimension.
    if (window.clientEdge)
        inset += 2 * window.borderWidth;
    w -= 2 * inset;
    h -= 2 * inset;
    if (w <= 0 || h <= 0)
        return 0;
    if (type == 1) {
        const bool stretch = xResolution > 0 && yResolution > 0 && xResolution < yResolution;
        const int64_t shown = stretch ? int64_t(width) * yResolution / xResolution : width;
        if (shown == 0)
            return 0;
        // The test asks whether the page, once fitted to the full width, also fits the height; if
        // not, the vertical bar takes its share. A page of 1600 x 2400 in 816 x 600 needs the bar,
        // so room is 800 and the scale 12800.
        const int32_t room = shown * h / w >= height ? w : w - window.scrollWidth;
        return mulDiv(std::max(room, 0), kFullScale, shown);
    }
    // The same calculation with the axes exchanged: the height is stretched, and the horizontal
    // bar costs height when the fitted width overflows.
    const bool stretch = xResolution > 0 && yResolution > 0 && yResolution < xResolution;
    const int64_t shown = stretch ? int64_t(height) * xResolution / yResolution : height;
    if (shown == 0)
        return 0;
    const int32_t room = shown * w / h >= width ? h : h - window.scrollHeight;
    return mulDiv(room, kFullScale, shown);
}

} // namespace ostcimgi::pages
