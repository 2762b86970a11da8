/*
 * Works out which scale a zoom command leads to and whether it is allowed, from a scale, the
 * page's minimum and callbacks that measure the page. Stepping walks kZoomSteps through stepIndex,
 * where a higher index means a smaller view. Reductions are bounded by the minimum scale,
 * enlargements by belowSizeLimit. The functions keep no state, so the caller passes the current
 * values each time.
 */
#include "viewer/logic/zoom.h"

#include <algorithm>
#include <string_view>

namespace kvview {

const std::array<ZoomCommand, 23> kZoomCommands{{
    {33001, "1/1表示(&1)", 1},
    {33002, "1/&2", 2},
    {32882, "1/&3", 3},
    {33003, "1/&4", 4},
    {32883, "1/&5", 5},
    {32884, "1/&6", 6},
    {32885, "1/&7", 7},
    {33004, "1/&8", 8},
    {32886, "1/&9", 9},
    {32887, "1/&10", 10},
    {33005, "1/16", 16},
    {32792, "1/24", 24},
    {33006, "1/32", 32},
    {33007, "1/48", 48},
    {32888, "&2倍", 200},
    {32889, "&3倍", 300},
    {32890, "&4倍", 400},
    {32891, "&5倍", 500},
    {32892, "&6倍", 600},
    {32893, "&7倍", 700},
    {32894, "&8倍", 800},
    {32895, "&9倍", 900},
    {32896, "&10倍", 1000},
}};

int normaliseMinimumScale(int m)
{
    switch (m) {
    case 2: case 4: case 8: case 16: case 24: case 32: case 48:
        return m;
    default:
        return 1;
    }
}

bool belowSizeLimit(const ViewSideAt& largerSide, int scale)
{
    return largerSide(scale) < kViewSizeLimit;
}

bool zoomCommandChecked(int commandScale, int currentScale)
{
    return commandScale != 1 && commandScale == currentScale;
}

bool zoomCommandEnabled(int commandScale, int minimumScale, const ViewSideAt& largerSide)
{
    // Enlargements depend on the size limit alone, reductions on the minimum alone: a minimum of
    // 16 allows 1/10 but not 1/24.
    if (commandScale > 100)
        return belowSizeLimit(largerSide, commandScale);
    // 1/1 always; 1/n while the page allows at least that reduction (1/32 and 1/48 only exactly).
    return minimumScale >= commandScale;
}

namespace {

int stepIndex(int scale)
{
    const auto it = std::find(kZoomSteps.begin(), kZoomSteps.end(), scale);
    return it == kZoomSteps.end() ? -1 : int(it - kZoomSteps.begin());
}

} // namespace

// From 200 the next step is 1. The list holds no 0, which is therefore free to mean that nothing
// happens.
int zoomOutTarget(int current, int minimum)
{
    if (current == minimum)
        return 0;
    const int i = stepIndex(current);
    if (i < 0 || i + 1 >= int(kZoomSteps.size()))
        return 0;
    return kZoomSteps[size_t(i + 1)];
}

bool zoomOutEnabled(int current, int minimum)
{
    return current > 100 || current < minimum;
}

int zoomInTarget(int current)
{
    const int i = stepIndex(current);
    // Covers both a scale that is not in the list (-1) and the first entry (0).
    if (i <= 0)
        return 0; // 1000 has nothing before it
    return kZoomSteps[size_t(i - 1)];
}

bool zoomInEnabled(int current, const ViewSideAt& largerSide)
{
    const int target = zoomInTarget(current);
    return target != 0 && belowSizeLimit(largerSide, target);
}

int zoomFromPairs(int divisor, int factor)
{
    // The pair 1, 3 gives 300; 4, 1 gives 4; equal values give the divisor.
    return factor > divisor ? factor * 100 : divisor;
}

int chooseFirstScale(int minimumScale, int freeWidth, int freeHeight, const ViewSizeAt& viewSize)
{
    freeWidth = std::max(freeWidth, 0);
    freeHeight = std::max(freeHeight, 0);
    int chosen = 1;
    for (int s : kFirstScales) {
        if (s > minimumScale)
            break;
        // Set before the fit is tested, so that the last scale tried remains when none fits.
        chosen = s;
        int w = 0, h = 0;
        viewSize(s, w, h);
        if (w <= freeWidth && h <= freeHeight)
            break;
    }
    return chosen;
}

int toViewLength(int length, int scale, int currentScale)
{
    if (scale < 0)
        scale = currentScale;
    if (scale <= 0)
        return length;
    // A length of 1000 gives 250 at scale 4 and 3000 at 300; the division drops the remainder.
    return scale <= 100 ? length / scale : length * (scale / 100);
}

int reapplyZoomAfterResize(int s, int m, const ViewSideAt& largerSide)
{
    if (s <= 48 && s > m)
        return m;
    if (s > 100) {
        int fits = 1;
        // The steps run from the largest view down, so the first that passes is the largest. With
        // a side of 5000 at 1:1, 600 gives exactly 30000 and fails, so 800 falls to 500.
        for (int step : kZoomSteps)
            if (belowSizeLimit(largerSide, step)) {
                fits = step;
                break;
            }
        // Only ever lowers the scale; a page that became smaller keeps the one it had.
        if (fits < s)
            return fits;
    }
    return s;
}

std::string_view scaleTitleFormat(int scale, bool multiPage)
{
    if (scale < 100)
        return multiPage ? "%s(%d/%dページ)[1:%d]" : "%s[1:%d]";
    return multiPage ? "%s(%d/%dページ)[%d:1]" : "%s[%d:1]";
}

} // namespace kvview
