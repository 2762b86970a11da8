#pragma once
// The rules of the recognition rectangle the user drags on the card picture, without the window.
// Positions and sizes are picture pixels; a picture pixel stands for 2^zoom image pixels.

#include <cstdint>

// The zoom divisor of a zoom step: 1, 2, 4, 8, 16 for steps 0 to 4, 1 for any other value.
int32_t NinZoomDivisor(int16_t zoom);

// Whether a released rectangle stays: more than 16 image pixels each way.
bool NinRectKept(int32_t width, int32_t height, int16_t zoom);

// One axis of the rectangle from the anchor and the pointer's (clamped) position, kept within
// the picture's extent: {start, length}.
struct NinRectSpan {
    int32_t start = 0;
    int32_t length = 0;
};
NinRectSpan NinRectAxis(int32_t anchor, int32_t pointer, int32_t extent);

// One axis of the automatic scrolling while dragging: the pointer at p, the scroll bar at value
// (0..max), the visible part from offset over visible pixels. Gives the new value, the position to
// remember as the last pointer position and the pointer clamped into the visible part.
struct NinRectScroll {
    int32_t value = 0;
    int32_t last = 0;
    int32_t clamped = 0;
};
NinRectScroll NinRectAutoScroll(int32_t p, int32_t value, int32_t max, int32_t visible);

// A right release at (x, y) opens the field pop-up only strictly inside the shown rectangle.
bool NinRectPopup(bool shown, int32_t left, int32_t top, int32_t width, int32_t height, int32_t x, int32_t y);
