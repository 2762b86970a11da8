#include "card/mainwindow/imagerect.h"

#include <algorithm>

namespace {

// Pixels the picture scrolls for each handled move past the visible part.
constexpr int32_t kRectScrollStep = 5;
// A rectangle must exceed this many image pixels each way.
constexpr int32_t kRectLeastPixels = 16;

} // namespace

int32_t NinZoomDivisor(int16_t zoom)
{
    return zoom >= 0 && zoom <= 4 ? int32_t(1) << zoom : 1;
}

bool NinRectKept(int32_t width, int32_t height, int16_t zoom)
{
    const int32_t d = NinZoomDivisor(zoom);
    return int64_t(width) * d > kRectLeastPixels && int64_t(height) * d > kRectLeastPixels;
}

NinRectSpan NinRectAxis(int32_t anchor, int32_t pointer, int32_t extent)
{
    if (pointer > anchor)
        return {anchor, std::min(pointer, extent) - anchor};
    const int32_t start = std::max(pointer, 0);
    return {start, anchor - start};
}

NinRectScroll NinRectAutoScroll(int32_t p, int32_t value, int32_t max, int32_t visible)
{
    NinRectScroll r;
    const int32_t offset = value;
    if (offset > p) {
        // Left of (or above) the visible part: scroll back by a step, not below 0.
        if (value < kRectScrollStep) {
            r.last = p - value;
            r.value = 0;
        } else {
            r.last = p - kRectScrollStep;
            r.value = value - kRectScrollStep;
        }
        r.clamped = r.value + 1;
    } else if (offset + visible >= p) {
        r.value = value;
        r.last = p;
        r.clamped = p;
    } else {
        if (value + kRectScrollStep > max) {
            r.last = p + max - value;
            r.value = max;
        } else {
            r.last = p + kRectScrollStep;
            r.value = value + kRectScrollStep;
        }
        r.clamped = r.value + visible - 1;
    }
    return r;
}

bool NinRectPopup(bool shown, int32_t left, int32_t top, int32_t width, int32_t height, int32_t x, int32_t y)
{
    return shown && left < x && x < left + width && top < y && y < top + height;
}
