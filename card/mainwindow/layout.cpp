/*
 * Computes positions, sizes and scroll values for the main window from plain numbers and returns
 * them, touching no control. The functions keep no state between calls; the one value changed in
 * place is the size bar position passed to NinBaseResize. Results of one step feed another: the
 * pane area bounds the panes and splitters, the size bar's place bounds the field viewport, and
 * the thumbnail bar's maximum is needed to turn its value into a canvas position.
 */
#include "card/mainwindow/layout.h"

#include <algorithm>
#include <cmath>

NinRect NinPaneArea(int32_t clientWidth, int32_t clientHeight, bool toolBarShown, int32_t toolBarHeight,
                    bool statusShown, int32_t statusHeight)
{
    NinRect r;
    r.left = 0;
    r.width = clientWidth;
    r.top = toolBarShown ? toolBarHeight : 0;
    const int32_t h = clientHeight - r.top - (statusShown ? statusHeight : 0);
    // A remaining height of 51 is kept, while 50 or a negative one gives 100, so later steps get a
    // positive height.
    r.height = h > 50 ? h : 100;
    return r;
}

NinPanes NinSizeControls(const NinPaneInput& in)
{
    NinPanes p;
    int32_t x = in.x;
    if (x < 40)
        x = 40;
    // The right-hand limit is applied last and wins in a narrow pane: at a width of 60, x is first
    // raised to 40 and then set to 20.
    if (x > in.paneWidth - 40)
        x = in.paneWidth - 40;
    p.x = x;

    p.tree.left = 0;
    p.tree.width = x;
    // The three-pixel splitter straddles the tree's right edge, from x - 1 to x + 1.
    p.splitArea.left = x - 1;
    p.title0 = {p.tree.left + 1, in.titleTop, p.tree.width - 2, in.titleHeight};
    p.samnBase.left = x + 2;
    p.samnBase.width = in.paneWidth - (p.tree.width + 1) - 2;
    p.listContainer.left = x + 1;
    p.listContainer.width = in.paneWidth - (p.tree.width + 1);
    p.title1 = {p.listContainer.left + 1, p.title0.top, p.listContainer.width - 2, in.titleHeight};

    p.tree.top = in.titleHeight;
    p.samnBase.top = p.tree.top + 1;
    p.listContainer.top = p.tree.top;
    p.tree.height = in.paneHeight - (in.titleTop + in.titleHeight);

    int32_t y = in.y;
    // Only view mode 3 splits the right side, so only there does the wanted y count; otherwise y
    // is replaced by the tree's bottom edge and returned as such.
    if (in.viewMode == 3) {
        if (y < 40)
            y = 40;
        if (y > in.paneHeight - 40)
            y = in.paneHeight - 40;
        p.splitAreaHrz.top = y - 1;
        const int32_t l = p.title1.top + p.title1.height;
        p.samnBase.height = y - 2 - l;
        p.listContainer.height = y - l;
    } else {
        y = p.tree.top + p.tree.height;
        p.splitAreaHrz.top = y;
        p.samnBase.height = p.tree.height - 2;
        p.listContainer.height = p.tree.height;
    }
    p.y = y;

    p.splitArea.top = 0;
    p.splitArea.height = in.paneHeight;
    p.splitArea.width = 3;
    p.splitAreaHrz.left = p.tree.width;
    p.splitAreaHrz.width = in.paneWidth - p.tree.width;
    p.splitAreaHrz.height = in.splitHrzHeight;

    // Shifting the bar left by the button's own position puts that button at the left edge, with
    // the buttons before it out of sight.
    p.toolBar2Left = in.viewMode == 3 ? -in.toolBar3Left : 0;

    const int32_t kouho = in.kouhoChecked ? in.kouhoHeight : 0;
    if (in.viewMode == 3) {
        p.ninBase.left = p.listContainer.left + 1;
        // The lower pane starts below the splitter and gives up the kouho strip's height: with a
        // pane height of 600, y at 300, a 4-pixel splitter and a 32-pixel strip, it starts at 303
        // and is 265 high.
        p.ninBase.top = p.splitAreaHrz.top + p.splitAreaHrz.height;
        p.ninBase.width = p.listContainer.width - 2;
        p.kouhoLeft = p.ninBase.left + 1;
        p.kouhoWidth = p.ninBase.width - 1;
        p.ninBase.height = in.paneHeight - (p.splitAreaHrz.top + p.splitAreaHrz.height) - kouho;
    } else {
        p.ninBase = {0, 0, in.paneWidth, in.paneHeight - kouho};
        p.kouhoLeft = p.ninBase.left + 1;
        p.kouhoWidth = p.ninBase.width;
    }
    return p;
}

int32_t NinSplitterGhost(int32_t areaPos, int32_t offsetTwips, int32_t paneExtent, int32_t twipsPerPixel)
{
    // At 15 twips per pixel the margin is 100 pixels: a pointer at 95 with no offset gives 1425
    // twips and stops at 100, and in an 800-pixel pane the far stop is 700.
    const int32_t p = areaPos * twipsPerPixel + offsetTwips;
    if (p < 1500)
        return 1500 / twipsPerPixel;
    if (p > paneExtent * twipsPerPixel - 1500)
        return paneExtent - 1500 / twipsPerPixel;
    return p / twipsPerPixel;
}

NinSizeBar NinBaseResize(int32_t baseScaleWidth, int32_t baseScaleHeight, bool imgchgChecked, int32_t toolBar2Height,
                         double& sizeBarPos, double fieldPanelMinWidth, bool windowActivated)
{
    NinSizeBar bar;
    bar.top = 3;
    int32_t h = baseScaleHeight - 6;
    if (imgchgChecked) {
        bar.top = toolBar2Height + 3;
        h -= toolBar2Height;
    }
    // A position of 0 or less asks for centring, in whole pixels: a width of 805 gives 799 / 2 =
    // 399.
    if (sizeBarPos <= 0)
        sizeBarPos = double(int32_t(std::lround(double(baseScaleWidth - 6))) / 2);
    if (sizeBarPos < fieldPanelMinWidth)
        sizeBarPos = fieldPanelMinWidth;
    bar.height = h < 1 ? 1 : h;
    bar.left = int32_t(std::lround(sizeBarPos));
    // Zero makes the next resize centre the bar again; bar.left has already taken this call's
    // position.
    if (!windowActivated)
        sizeBarPos = 0;
    return bar;
}

int32_t NinSizeBarDrop(int32_t barLeft, int32_t barWidth, int32_t baseScaleWidth, bool imageOnLeft,
                       double fieldPanelMinWidth, double labelColWidth)
{
    double left = barLeft;
    const double room = baseScaleWidth - (left + barWidth);
    const double rightLimit = imageOnLeft ? fieldPanelMinWidth : labelColWidth;
    const double leftLimit = imageOnLeft ? labelColWidth : fieldPanelMinWidth;
    // For example, in an area 800 wide, a 4-pixel bar dropped at 700 leaves 96 on its right; with
    // a least width of 150 there, it moves back to 646.
    if (room < rightLimit)
        left = baseScaleWidth - (barWidth + rightLimit);
    if (left < leftLimit)
        left = leftLimit;
    return int32_t(std::lround(left));
}

NinTextPlace NinTextResize(const NinTextInput& in)
{
    NinTextPlace t;
    int32_t w = in.imageOnLeft ? in.baseWidth - 6 - (in.barLeft + in.barWidth) - 3 : in.barLeft - 6;
    const int32_t c = in.barHeight - in.viewportBorder;
    if (c >= in.canvasHeight) {
        t.scrollShown = false;
        t.scrollValue = 0;
        t.canvasToTop = true;
    } else {
        int32_t v = 0;
        // After a resize the scrolled canvas may end above the viewport's bottom. With its top at
        // -300, a height of 500 and 250 visible, it ends at 200, so the value becomes the maximum,
        // 250; in other cases it restarts at 0.
        if (in.scrollVisible && in.canvasTop + in.canvasHeight < c)
            v = in.canvasHeight - c;
        t.scroll.left = in.imageOnLeft ? in.baseWidth - 6 - in.scrollWidth : in.barLeft - in.scrollWidth;
        t.scroll.top = in.barTop;
        t.scroll.width = in.scrollWidth;
        t.scroll.height = in.barHeight;
        t.scrollMax = in.canvasHeight - c;
        t.largeChange = c;
        t.smallChange = in.labelHeight;
        t.scrollShown = true;
        t.scrollValue = v;
        // The viewport gives up the scroll bar's width so that the two do not overlap.
        w -= in.scrollWidth;
    }
    t.viewport.left = in.imageOnLeft ? in.barLeft + in.barWidth + 3 : 3;
    t.viewport.top = in.barTop;
    t.viewport.width = w < 1 ? 1 : w;
    t.viewport.height = in.barHeight;
    return t;
}

NinSamnHBar NinSamnHScroll(int32_t gridWidth, int32_t avail, int32_t fullCols, int32_t cols, int32_t items)
{
    constexpr int32_t kHalfCell = 110;
    NinSamnHBar bar;
    if (fullCols < cols && fullCols < items) {
        const int32_t excess = gridWidth - avail;
        bar.enabled = true;
        // Rounds up so that the last step reaches the grid's end: an excess of 250 pixels needs 3
        // steps of 110.
        bar.max = excess / kHalfCell + (excess % kHalfCell > 0 ? 1 : 0);
        bar.largeChange = 2 * fullCols;
    }
    return bar;
}

int32_t NinSamnCanvasLeft(int32_t value, int32_t max, int32_t canvasWidth, int32_t avail)
{
    constexpr int32_t kHalfCell = 110;
    // Tested before the maximum, so a disabled bar with a maximum of 0 leaves the canvas at 0.
    if (value <= 0)
        return 0;
    // With the 250-pixel excess above, value 3 gives -250 instead of -330, leaving no gap at the
    // right.
    if (value >= max)
        return -(canvasWidth - avail);
    return -(value * kHalfCell);
}

int NinTextSizePoints(int checkedItem)
{
    static constexpr int kPoints[] = {16, 14, 12, 9, 8};
    return checkedItem >= 0 && checkedItem <= 4 ? kPoints[checkedItem] : 9;
}

NinFieldMetrics NinFieldMetricsFor(int32_t labelTextWidth, int32_t mHeight, int32_t shortTextWidth)
{
    NinFieldMetrics m;
    m.labelWidth = labelTextWidth;
    m.rowHeight = mHeight + 8;
    m.shortWidth = shortTextWidth;
    m.panelMinWidth = labelTextWidth + shortTextWidth + 19;
    return m;
}

int32_t NinFieldBoxWidth(uint16_t flags, int32_t room, int32_t shortWidth)
{
    constexpr uint16_t kShortBox = 0x01, kPostalCode = 0x10;
    if (flags & (kShortBox | kPostalCode))
        return std::min(shortWidth, room);
    return room;
}

NinZoomStep NinZoomChange(int16_t oldMode, int16_t index)
{
    NinZoomStep s;
    // Step 0 is the largest picture, so enlarging lowers the number. A refused step keeps the old
    // mode, and the enabled flags then describe that mode.
    const int next = index == 0 ? oldMode - 1 : oldMode + 1;
    s.changed = (index == 0 || index == 1) && next >= 0 && next <= 4;
    s.mode = s.changed ? int16_t(next) : oldMode;
    s.enlargeEnabled = s.mode != 0;
    s.reduceEnabled = s.mode != 4;
    return s;
}

int32_t NinZoomScale(int32_t value, int16_t oldMode, int16_t newMode)
{
    if (oldMode < 0 || oldMode > 4 || newMode < 0 || newMode > 4)
        return value;
    // Integer division truncates towards zero, as the original's \ does.
    return int32_t(int64_t(value) * (int64_t(1) << oldMode) / (int64_t(1) << newMode));
}

std::optional<int32_t> NinFieldScrollValue(int32_t top, int32_t height, int32_t viewHeight, int32_t offset)
{
    // The two tall-field cases come first because such a field cannot have 5 pixels free on both
    // sides; they return a value even if the field is already in view.
    if (viewHeight <= height + 5)
        return top;
    if (viewHeight <= height + 10)
        return top - 5;
    if (top - 5 < offset)
        return top - 5;
    // Scrolls just far enough to leave 5 pixels below the field: top 300, height 30 and a view of
    // 200 give 135.
    if (top + height + 5 > offset + viewHeight)
        return top + height + 5 - viewHeight;
    return std::nullopt;
}
