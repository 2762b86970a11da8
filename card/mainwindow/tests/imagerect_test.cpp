/*
 * Tests the arithmetic for a rectangle the user drags on the card image, using plain numbers and
 * no window. The cases cover the stages of a drag: spanning one axis from anchor to pointer,
 * scrolling when the pointer leaves the visible part, deciding whether the released rectangle
 * stays, and whether a click falls inside it.
 */
#include "card/mainwindow/imagerect.h"

#include <gtest/gtest.h>

namespace {

TEST(NinImageRect, ReleasedRectangleStaysOnlyAbove16ImagePixels)
{
    // Each side is scaled by 2 to the power of zoom and both must exceed 16: at zoom 2, 5 becomes
    // 20 and passes, while 4 becomes exactly 16 and fails.
    struct Case {
        int32_t w, h;
        int16_t zoom;
        bool kept;
    } cases[] = {
        {16, 40, 0, false}, {17, 17, 0, true}, {40, 16, 0, false},
        {5, 5, 2, true},      // 20 x 20 image pixels
        {4, 5, 2, false},     // 16 image pixels wide
        {2, 2, 4, true},      // 32 x 32
        {1, 1, 4, false},
        {17, 17, 9, true},    // an unknown step counts as 1
        {0, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NinRectKept(c.w, c.h, c.zoom), c.kept) << c.w << "x" << c.h << " at " << c.zoom;
}

TEST(NinImageRect, AxisFromAnchorAndPointer)
{
    // The pointer is first limited to 0..extent, then the smaller end becomes the start. From
    // anchor 10, pointer 150 counts as 100, giving length 90.
    struct Case {
        const char* name;
        int32_t anchor, pointer, extent, start, length;
    } cases[] = {
        {"right of the anchor", 10, 30, 100, 10, 20},
        {"past the picture's edge", 10, 150, 100, 10, 90},
        {"left of the anchor", 40, 15, 100, 15, 25},
        {"left of the picture", 40, -20, 100, 0, 40},
        {"on the anchor", 40, 40, 100, 40, 0},
    };
    for (const Case& c : cases) {
        const NinRectSpan s = NinRectAxis(c.anchor, c.pointer, c.extent);
        EXPECT_EQ(s.start, c.start) << c.name;
        EXPECT_EQ(s.length, c.length) << c.name;
    }
}

TEST(NinImageRect, AutomaticScrolling)
{
    // A step is 5, cut short at 0 and max. The last position shifts by the distance really
    // scrolled, and the clamped one stays a pixel inside the visible part: scrolling 20 to 25
    // turns 300 into 305 and clamps to 25 + 200 - 1 = 224.
    struct Case {
        const char* name;
        int32_t p, value, max, visible;
        NinRectScroll want;
    } cases[] = {
        {"inside", 50, 10, 100, 200, {10, 50, 50}},
        {"left, value 3 scrolls to 0", 1, 3, 100, 200, {0, -2, 1}},
        {"left, value 0 scrolls no further", -4, 0, 100, 200, {0, -4, 1}},
        {"left by a step", 5, 20, 100, 200, {15, 0, 16}},
        {"right by a step", 300, 20, 100, 200, {25, 305, 224}},
        {"right up to the end", 300, 98, 100, 200, {100, 302, 299}},
    };
    for (const Case& c : cases) {
        const NinRectScroll r = NinRectAutoScroll(c.p, c.value, c.max, c.visible);
        EXPECT_EQ(r.value, c.want.value) << c.name;
        EXPECT_EQ(r.last, c.want.last) << c.name;
        EXPECT_EQ(r.clamped, c.want.clamped) << c.name;
    }
}

TEST(NinImageRect, PopupOnlyStrictlyInside)
{
    struct Case {
        const char* name;
        bool shown;
        int32_t x, y;
        bool popup;
    } cases[] = {
        {"inside", true, 20, 20, true},
        {"on the left border", true, 10, 20, false},
        {"on the bottom border", true, 20, 40, false},
        {"outside", true, 60, 20, false},
        {"hidden", false, 20, 20, false},
    };
    // The rectangle is given as left, top, width and height, so its borders lie at 10 and 40; a
    // point on either is outside.
    for (const Case& c : cases)
        EXPECT_EQ(NinRectPopup(c.shown, 10, 10, 30, 30, c.x, c.y), c.popup) << c.name;
}

} // namespace
