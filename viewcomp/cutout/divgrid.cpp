/*
 * Keeps a cutting grid over an image, an outer rectangle with division lines inside it, and turns
 * it into the rectangles of the pieces. Positions are stored in image pixels; a ViewMap converts
 * them to view pixels by dividing by the zoom and subtracting the scroll position. setUp builds
 * the grid from profile values, and the mouse methods then edit it: a press records what was
 * grabbed, moves change a preview copy, and release or loss of activation commits through
 * ApplyDrag. pieces() and profileValues() read the committed grid. The functions at the end work
 * without a grid and choose the zoom, the view's place and the window's place.
 */
#include "viewcomp/cutout/divgrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv::cutout {

namespace {

// Sums and products of coordinates are formed in 64 bits and brought back through here, so an
// extreme value ends at the 32-bit limit instead of wrapping to the other sign.
int32_t sat32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A product truncated towards zero as the dialog's float-to-int conversions do, saturated so that
// a profile value of any size stays defined.
int32_t truncSat(double v)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// With the limits as the DivGrid constructor leaves them the result is at least 1. fillLines needs
// that to advance, and dragTo divides by the pitch.
int32_t clampPitch(int64_t pitch, const CellLimits& l)
{
    return sat32(std::min<int64_t>(std::max<int64_t>(pitch, l.minimum), l.maximum));
}

} // namespace

// The order within each pair does not matter. For example (200, 100, 50, 80) gives a minimum of
// 100 and a maximum of 80, which is then raised to 100.
CellLimits cellLimits(int32_t minA, int32_t minB, int32_t maxC, int32_t maxD)
{
    CellLimits l{std::min(minA, minB), std::max(maxC, maxD)};
    // A maximum below the minimum would make the pitch smaller than the smallest cell (down to
    // zero or less, and the line fill would never end): the minimum bounds it.
    l.maximum = std::max(l.maximum, l.minimum);
    return l;
}

// The division drops the remainder, so a round trip lands on a multiple of the zoom. At zoom 4 and
// scroll 10, image position 103 becomes 103 / 4 - 10 = 15 in the view, and (15 + 10) * 4 = 100 on
// the way back. The zoom must not be 0.
int32_t ViewMap::imageToViewX(int64_t x) const { return sat32(x / zoom - scrollX); }
int32_t ViewMap::imageToViewY(int64_t y) const { return sat32(y / zoom - scrollY); }
int32_t ViewMap::viewToImageX(int64_t x) const { return sat32((x + scrollX) * zoom); }
int32_t ViewMap::viewToImageY(int64_t y) const { return sat32((y + scrollY) * zoom); }

GridRect ViewMap::rectToView(const GridRect& r) const
{
    return {imageToViewX(r.left), imageToViewY(r.top), imageToViewX(r.right), imageToViewY(r.bottom)};
}

// An inch is 0.0254 m, hence 254 / 10000, rounded to the nearest with an exact half going down.
// 15748 per metre gives 3999992, that is 399 with remainder 9992, so 400. A zero, negative or tiny
// value falls back to 400.
int32_t dpiOfPelsPerMeter(int32_t pelsPerMeter)
{
    const int64_t scaled = int64_t(pelsPerMeter) * 254;
    int64_t dpi = scaled / 10000;
    if (scaled % 10000 > 5000)
        ++dpi;
    return dpi <= 0 ? 400 : sat32(dpi);
}

// ---- DivGrid ------------------------------------------------------------------------------------

DivGrid::DivGrid(int32_t width, int32_t height, CellLimits limits)
    : m_w(std::max(width, 1)), m_h(std::max(height, 1)), m_limits(limits)
{
    // The minimum is raised first because the maximum is then measured against it. A minimum of at
    // least 1 also keeps the divisions by the limits in ConstrainPointer defined.
    m_limits.minimum = std::max(m_limits.minimum, 1);
    m_limits.maximum = std::max(m_limits.maximum, m_limits.minimum);
    TrimRect = {0, 0, m_w, m_h};
}

// Keeps the edge two view pixels, that is 2 * zoom image pixels, inside the image so that it can
// still be seen and grabbed. The outer clamp then handles images too small for that margin.
int32_t DivGrid::clampLeft(int64_t v, int zoom) const { return sat32(std::clamp<int64_t>(std::max<int64_t>(v, 2 * zoom), 0, m_w)); }
int32_t DivGrid::clampTop(int64_t v, int zoom) const { return sat32(std::clamp<int64_t>(std::max<int64_t>(v, 2 * zoom), 0, m_h)); }
int32_t DivGrid::clampRight(int64_t v, int zoom) const
{
    // The limit is counted in whole view pixels: an image 1003 wide at zoom 4 has 250 of them, so
    // the right edge stops at (250 - 2) * 4 = 992.
    return sat32(std::clamp<int64_t>(std::min<int64_t>(v, int64_t(m_w / zoom - 2) * zoom), 0, m_w));
}
int32_t DivGrid::clampBottom(int64_t v, int zoom) const
{
    return sat32(std::clamp<int64_t>(std::min<int64_t>(v, int64_t(m_h / zoom - 2) * zoom), 0, m_h));
}

namespace {

// Keeps a rectangle inside the image and the right of its left (the zoom clamps of an image
// narrower than four view pixels cross each other).
void fitImage(GridRect& r, int32_t w, int32_t h)
{
    // Left and top come first, since they are the lower bounds for right and bottom. A crossed
    // pair collapses to an empty rectangle instead of a negative one.
    r.left = std::clamp(r.left, 0, w);
    r.top = std::clamp(r.top, 0, h);
    r.right = std::clamp(r.right, r.left, w);
    r.bottom = std::clamp(r.bottom, r.top, h);
}

// The pitch is the room between two lines, and each line adds 2 pixels to the step. Start 10, end
// 320 and pitch 100 give 112, 214 and 316. A position equal to the end is left out, and a range
// too short for one step gives no line.
void fillLines(std::vector<int32_t>& lines, int32_t start, int32_t end, int32_t pitch)
{
    lines.clear();
    for (int64_t pos = int64_t(start) + int64_t(pitch) + 2; pos < end; pos += int64_t(pitch) + 2)
        lines.push_back(int32_t(pos));
}

// Lines inside (start, end), ascending, each once: a single line dragged past its neighbour stays
// a line of the grid instead of making a piece of negative size.
void tidyLines(std::vector<int32_t>& lines, int32_t start, int32_t end)
{
    std::erase_if(lines, [&](int32_t v) { return v <= start || v >= end; });
    // Sorted before unique, which removes only neighbouring duplicates. The ascending order is
    // also what columns(), rows() and adjustLines rely on.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
}

} // namespace

void DivGrid::fillVertical() { fillLines(verticalLines, TrimRect.left, TrimRect.right, PitchX); }
void DivGrid::fillHorizontal() { fillLines(horizontalLines, TrimRect.top, TrimRect.bottom, PitchY); }

// Scales the stored grid from the resolution it was saved at to that of the image; a stored
// resolution of 0 means no scaling. The stored right and bottom are margins, not coordinates: a
// margin of 50 saved at 200 dpi becomes 100 at 400 dpi, so on an image 2000 wide the right edge
// goes to 1900.
void DivGrid::setUp(const ProfileGrid& p, int32_t dpiX, int32_t dpiY, int zoom)
{
    const double sx = p.xRes != 0 ? double(dpiX) / p.xRes : 1.0;
    const double sy = p.yRes != 0 ? double(dpiY) / p.yRes : 1.0;
    TrimRect.left = clampLeft(truncSat(p.rectLeft * sx), zoom);
    TrimRect.top = clampTop(truncSat(p.rectTop * sy), zoom);
    TrimRect.right = clampRight(int64_t(m_w) - truncSat(p.rectRight * sx), zoom);
    TrimRect.bottom = clampBottom(int64_t(m_h) - truncSat(p.rectBottom * sy), zoom);
    fitImage(TrimRect, m_w, m_h);

    if (p.xRes != 0 && p.yRes != 0) {
        PitchX = truncSat(p.dimHorz * sx);
        PitchY = truncSat(p.dimVert * sy);
    } else {
        // The business-card cell at the image's resolution, with 0.0025 as a single-precision
        // number: 1559 x 935 at 400 dpi, as stored grids of that resolution expect.
        constexpr double kInchPerDot = double(0.0025f);
        // The single-precision constant lies just below 0.0025, so at 400 dpi the product falls
        // just short of 1560 and is truncated to 1559.
        PitchX = truncSat(double(dpiX) * kInchPerDot * 1560);
        PitchY = truncSat(double(dpiY) * kInchPerDot * 936);
    }

    // The rectangle must hold one cell plus a quarter of the minimum. With left 8, width 500,
    // pitch 1559 and minimum 100 it would need 1584: an image 2000 wide has room and the right
    // edge moves to 1592, while in an image 1000 wide the pitch drops to 250.
    const int64_t quarter = m_limits.minimum / 4;
    if (int64_t(TrimRect.width()) < int64_t(PitchX) + quarter) {
        const int64_t right = int64_t(TrimRect.left) + PitchX + quarter;
        if (right < m_w)
            TrimRect.right = std::max(clampRight(right, zoom), TrimRect.left);
        else
            PitchX = TrimRect.width() / 2;
    }
    // Clamped after the fit, because halving the width can give a pitch below the minimum.
    PitchX = clampPitch(PitchX, m_limits);
    if (int64_t(TrimRect.height()) < int64_t(PitchY) + quarter) {
        const int64_t bottom = int64_t(TrimRect.top) + PitchY + quarter;
        if (bottom < m_h)
            TrimRect.bottom = std::max(clampBottom(bottom, zoom), TrimRect.top);
        else
            PitchY = TrimRect.height() / 2;
    }
    PitchY = clampPitch(PitchY, m_limits);
    // The lines come last, since they depend on the final rectangle and pitch.
    fillVertical();
    fillHorizontal();
}

int DivGrid::columns() const
{
    const int64_t last = verticalLines.empty() ? TrimRect.left : verticalLines.back();
    return int(verticalLines.size()) + (int64_t(TrimRect.right) - last - 2 > m_limits.minimum ? 1 : 0);
}

int DivGrid::rows() const
{
    const int64_t last = horizontalLines.empty() ? TrimRect.top : horizontalLines.back();
    return int(horizontalLines.size()) + (int64_t(TrimRect.bottom) - last - 2 > m_limits.minimum ? 1 : 0);
}

// Lists the pieces row by row, left to right, leaving out the pixels of the frame and the lines.
// The last column ends at the rectangle's edge only when columns() counted the strip after the
// last line; otherwise it ends at that line.
std::vector<GridRect> DivGrid::pieces() const
{
    const int cols = columns(), rowCount = rows();
    std::vector<GridRect> out;
    out.reserve(size_t(cols) * size_t(rowCount));
    int64_t top = int64_t(TrimRect.top) + 1;
    for (int r = 0; r < rowCount; ++r) {
        const int64_t bottom = int64_t(size_t(r) < horizontalLines.size() ? horizontalLines[size_t(r)] : TrimRect.bottom) - 1;
        int64_t left = int64_t(TrimRect.left) + 1;
        for (int c = 0; c < cols; ++c) {
            const int64_t right = int64_t(size_t(c) < verticalLines.size() ? verticalLines[size_t(c)] : TrimRect.right) - 1;
            GridRect piece{sat32(left), sat32(top), sat32(right), sat32(bottom)};
            fitImage(piece, m_w, m_h);
            out.push_back(piece);
            // Steps over the line: with a line at 112 the piece ends at 111, exclusive, and the
            // next one starts at 114.
            left = right + 3;
        }
        top = bottom + 3;
    }
    return out;
}

// The counterpart of setUp: right and bottom are turned back into margins, and the image's
// resolution is stored with them so that another image can scale the grid.
ProfileGrid DivGrid::profileValues(int32_t dpiX, int32_t dpiY) const
{
    ProfileGrid p;
    p.dimHorz = PitchX;
    p.dimVert = PitchY;
    p.rectLeft = TrimRect.left;
    p.rectTop = TrimRect.top;
    p.rectRight = m_w - TrimRect.right;
    p.rectBottom = m_h - TrimRect.bottom;
    p.xRes = dpiX;
    p.yRes = dpiY;
    return p;
}

// ---- editing ------------------------------------------------------------------------------------

Hit DivGrid::HitTest(const ViewMap& map, int x, int y) const
{
    // Each area in image pixels, mapped to the view and widened by 3 view pixels on every side.
    auto inside = [&](int64_t l, int64_t t, int64_t r, int64_t b) {
        const GridRect v = map.rectToView({sat32(l), sat32(t), sat32(r), sat32(b)});
        // Half-open on both axes, so a corner, which is a single point, gets an area of 6 x 6 view
        // pixels at any zoom.
        return int64_t(v.left) - 3 <= x && x < int64_t(v.right) + 3 && int64_t(v.top) - 3 <= y && y < int64_t(v.bottom) + 3;
    };
    const GridRect& t = TrimRect;
    // The areas overlap, so the order decides: a corner also lies on two edges, and the lines lie
    // inside the rectangle. Testing the edges or the interior earlier would make corners and lines
    // impossible to grab.
    if (inside(t.left, t.top, t.left, t.top))
        return {kDragLeft | kDragTop, 0, kPointerSizeNwSe};
    if (inside(t.right, t.top, t.right, t.top))
        return {kDragRight | kDragTop, 0, kPointerSizeNeSw};
    if (inside(t.right, t.bottom, t.right, t.bottom))
        return {kDragRight | kDragBottom, 0, kPointerSizeNwSe};
    if (inside(t.left, t.bottom, t.left, t.bottom))
        return {kDragLeft | kDragBottom, 0, kPointerSizeNeSw};
    if (inside(t.left, t.top, t.right, t.top))
        return {kDragTop, 0, kPointerSizeNs};
    if (inside(t.left, t.bottom, t.right, t.bottom))
        return {kDragBottom, 0, kPointerSizeNs};
    if (inside(t.left, t.top, t.left, t.bottom))
        return {kDragLeft, 0, kPointerSizeWe};
    if (inside(t.right, t.top, t.right, t.bottom))
        return {kDragRight, 0, kPointerSizeWe};
    // Where two lines cross, the horizontal one wins, and among lines close together the one with
    // the lowest index.
    for (size_t i = 0; i < horizontalLines.size(); ++i)
        if (inside(t.left, horizontalLines[i], t.right, horizontalLines[i]))
            return {kDragHorzLines, int(i), kPointerSizeNs};
    for (size_t i = 0; i < verticalLines.size(); ++i)
        if (inside(verticalLines[i], t.top, verticalLines[i], t.bottom))
            return {kDragVertLines, int(i), kPointerSizeWe};
    if (inside(t.left, t.top, t.right, t.bottom))
        return {kDragMove, 0, kPointerMove};
    return {};
}

// With no line the first cell is taken as one minimum cell, so the edges still keep a cell.
int32_t DivGrid::firstVertical() const
{
    return verticalLines.empty() ? sat32(int64_t(TrimRect.left) + m_limits.minimum + 2) : verticalLines.front();
}

int32_t DivGrid::firstHorizontal() const
{
    return horizontalLines.empty() ? sat32(int64_t(TrimRect.top) + m_limits.minimum + 2) : horizontalLines.front();
}

// The line with index i closes i + 1 cells, so the distance from the start is shared among them:
// index 2 at 310 with start 10 gives 300 / 3 = 100.
int32_t DivGrid::pitchFor(int32_t pos, int32_t start, int index) const
{
    return clampPitch((int64_t(pos) - start) / (index + 1), m_limits);
}

// Starts a drag by copying the grabbed part into the preview members; the grid itself stays as it
// is. A press during a running drag, with another button or on nothing returns false and changes
// nothing.
bool DivGrid::mouseDown(ViewPort& view, int button, int shift, int x, int y)
{
    if (button != kButtonLeft || m_dragKind)
        return false;
    const ViewMap map = view.map();
    Hit hit = HitTest(map, x, y);
    if (!hit)
        return false;
    if (shift == kShiftShift) {
        // Shift alone drags one line; any other grab is dropped.
        if (hit.dragKind != kDragHorzLines && hit.dragKind != kDragVertLines)
            return false;
        hit.dragKind |= kDragOneLine;
    }
    m_dragKind = hit.dragKind;
    m_dragLine = hit.line;
    m_dragPointer = hit.pointer;
    m_dragRect = TrimRect;
    m_pressX = x;
    m_pressY = y;
    // The scroll position is kept with the press point, so that scrolling during a move counts as
    // distance moved.
    m_pressScrollX = map.scrollX;
    m_pressScrollY = map.scrollY;
    m_dragLines.clear();
    if (m_dragKind == kDragHorzLines)
        m_dragLines = horizontalLines;
    else if (m_dragKind == kDragVertLines)
        m_dragLines = verticalLines;
    else if (m_dragKind == (kDragHorzLines | kDragOneLine))
        m_dragLines = {horizontalLines[size_t(m_dragLine)]};
    else if (m_dragKind == (kDragVertLines | kDragOneLine))
        m_dragLines = {verticalLines[size_t(m_dragLine)]};
    return true;
}

bool DivGrid::mouseMove(ViewPort& view, int buttons, int, int x, int y)
{
    // With no button down only the pointer shape is tracked, and true means that it changed.
    if (buttons == 0) {
        const int before = m_hover;
        m_hover = 0;
        m_hover = HitTest(view.map(), x, y).pointer;
        return before != m_hover;
    }
    if (buttons == kButtonRight || !m_dragKind)
        return false;
    // A move is left unconstrained here because movedRect applies its own limits. For other grabs
    // the constrained point also decides about scrolling, so a grab held back inside the view by a
    // limit does not scroll it.
    ViewMap map = view.map();
    if (m_dragKind != kDragMove)
        ConstrainPointer(map, x, y);
    // Outside the client area the view scrolls one line towards the pointer.
    if (x < 0 && map.scrollX != 0)
        view.lineScroll(true, -1);
    else if (x >= view.clientWidth() && map.scrollX < view.scrollMaxX())
        view.lineScroll(true, +1);
    if (y < 0 && map.scrollY != 0)
        view.lineScroll(false, -1);
    else if (y >= view.clientHeight() && map.scrollY < view.scrollMaxY())
        view.lineScroll(false, +1);
    // Read again because lineScroll may have moved the view; the old map would place the preview
    // one scroll step off.
    map = view.map();
    dragTo(map, x, y);
    return true;
}

// Commits at the release point rather than from the preview, so a press and release without a move
// in between works too.
bool DivGrid::mouseUp(ViewPort& view, int button, int, int x, int y)
{
    if (button != kButtonLeft || !m_dragKind)
        return false;
    ApplyDrag(view.map(), x, y);
    return true;
}

bool DivGrid::deactivate(ViewPort& view, int x, int y)
{
    if (!m_dragKind)
        return false;
    ApplyDrag(view.map(), x, y);
    return true;
}

// Measures from the press point and the committed rectangle, so repeated calls during one drag do
// not add up. Pressed at 100 with scroll 0 and now at 120 with scroll 30, the distance is 50 view
// pixels, or 200 image pixels at zoom 4.
GridRect DivGrid::movedRect(const ViewMap& map, int x, int y, int zoom) const
{
    GridRect r = TrimRect;
    const int64_t dx = (int64_t(x) + map.scrollX) - (int64_t(m_pressX) + m_pressScrollX);
    const int64_t dy = (int64_t(y) + map.scrollY) - (int64_t(m_pressY) + m_pressScrollY);
    const int64_t quarter = m_limits.minimum / 4;
    int64_t l = r.left + dx * zoom, rr = r.right + dx * zoom;
    // At the border the leading edge stops and the other follows until only the first cell and a
    // quarter minimum remain. For 100 to 900 with the first line at 202 and minimum 50 that span
    // is 202 + 12 - 100 = 114. Moved right by 950 in an image 1000 wide at zoom 2, the right edge
    // stops at 996 and the left at 882.
    const int64_t spanX = int64_t(firstVertical()) + quarter - TrimRect.left;
    if (dx > 0) {
        rr = clampRight(rr, zoom);
        if (rr - l < spanX)
            l = rr - spanX;
    } else if (dx < 0) {
        l = clampLeft(l, zoom);
        if (rr - l < spanX)
            rr = l + spanX;
    }
    int64_t t = r.top + dy * zoom, b = r.bottom + dy * zoom;
    const int64_t spanY = int64_t(firstHorizontal()) + quarter - TrimRect.top;
    if (dy > 0) {
        b = clampBottom(b, zoom);
        if (b - t < spanY)
            t = b - spanY;
    } else if (dy < 0) {
        t = clampTop(t, zoom);
        if (b - t < spanY)
            b = t + spanY;
    }
    r = {sat32(l), sat32(t), sat32(rr), sat32(b)};
    fitImage(r, m_w, m_h);
    return r;
}

// Updates only the preview copies. A corner carries two edge flags, so two of the edge assignments
// run for it.
void DivGrid::dragTo(const ViewMap& map, int x, int y)
{
    const int zoom = map.zoom;
    if (m_dragKind & kDragEdges) {
        if (m_dragKind & kDragLeft)
            m_dragRect.left = clampLeft(map.viewToImageX(x), zoom);
        if (m_dragKind & kDragTop)
            m_dragRect.top = clampTop(map.viewToImageY(y), zoom);
        if (m_dragKind & kDragRight)
            m_dragRect.right = clampRight(map.viewToImageX(x), zoom);
        if (m_dragKind & kDragBottom)
            m_dragRect.bottom = clampBottom(map.viewToImageY(y), zoom);
        return;
    }
    if (m_dragKind == kDragMove) {
        m_dragRect = movedRect(map, x, y, zoom);
        return;
    }
    const bool horizontal = m_dragKind & kDragHorzLines;
    const int32_t pos = horizontal ? map.viewToImageY(y) : map.viewToImageX(x);
    if (m_dragKind & kDragOneLine) {
        m_dragLines = {pos};
        return;
    }
    const int32_t start = horizontal ? TrimRect.top : TrimRect.left;
    const int32_t end = horizontal ? TrimRect.bottom : TrimRect.right;
    const int32_t pitch = pitchFor(pos, start, m_dragLine);
    m_dragLines.clear();
    const int64_t count = (int64_t(end) - start) / pitch;
    for (int64_t k = 1; k <= count; ++k)
        m_dragLines.push_back(sat32(start + k * pitch));
}

Feedback DivGrid::feedback(const ViewMap& map) const
{
    Feedback f;
    if (!m_dragKind)
        return f;
    if ((m_dragKind & kDragEdges) || m_dragKind == kDragMove) {
        f.rect = map.rectToView(m_dragRect);
        return f;
    }
    if (m_dragKind & kDragHorzLines) {
        // A line drag leaves the rectangle alone, so the preview lines span the committed one.
        const int32_t l = map.imageToViewX(TrimRect.left), r = map.imageToViewX(TrimRect.right);
        for (int32_t pos : m_dragLines)
            f.lines.push_back({l, map.imageToViewY(pos), r, map.imageToViewY(pos)});
    } else {
        const int32_t t = map.imageToViewY(TrimRect.top), b = map.imageToViewY(TrimRect.bottom);
        for (int32_t pos : m_dragLines)
            f.lines.push_back({map.imageToViewX(pos), t, map.imageToViewX(pos), b});
    }
    return f;
}

// Limits the pointer itself, in view pixels, before it is converted. mouseMove and ApplyDrag both
// call it, so the preview and the committed result obey the same limits.
void DivGrid::ConstrainPointer(const ViewMap& map, int& x, int& y) const
{
    const uint32_t k = m_dragKind;
    const int64_t mn = m_limits.minimum, mx = m_limits.maximum, quarter = mn / 4;
    const GridRect& t = TrimRect;
    if (k & kDragEdges) {
        // An edge may close in until the first cell and a quarter minimum are left. With 100 to
        // 900, the first line at 202 and minimum 50, the left edge stops at 900 - 12 - 102 = 786
        // and the right one at 202 + 12 = 214.
        if (k & kDragLeft)
            x = std::min<int64_t>(x, map.imageToViewX(t.right - quarter - (int64_t(firstVertical()) - t.left)));
        if (k & kDragTop)
            y = std::min<int64_t>(y, map.imageToViewY(t.bottom - quarter - (int64_t(firstHorizontal()) - t.top)));
        if (k & kDragRight)
            x = std::max<int64_t>(x, map.imageToViewX(firstVertical() + quarter));
        if (k & kDragBottom)
            y = std::max<int64_t>(y, map.imageToViewY(firstHorizontal() + quarter));
        return;
    }
    if (!(k & (kDragHorzLines | kDragVertLines)))
        return;
    const bool horizontal = k & kDragHorzLines;
    int& p = horizontal ? y : x;
    auto toView = [&](int64_t v) { return horizontal ? map.imageToViewY(v) : map.imageToViewX(v); };
    const int64_t start = horizontal ? t.top : t.left;
    const int64_t end = horizontal ? t.bottom : t.right;
    const int64_t size = horizontal ? m_h : m_w;
    const int i = m_dragLine;
    if (!(k & kDragOneLine)) {
        // The count is 0 when the image is smaller than one such cell; that limit is then skipped,
        // which also avoids dividing by 0. Where limits conflict, the one applied last wins.
        const int64_t n = size / mn;
        if (n != 0)
            p = std::max<int64_t>(p, toView(truncSat(double(i + 1) / double(n) * double((mn + 2) * n + start))));
        p = std::min<int64_t>(p, int64_t(toView(end)) - 3);
        const int64_t m = size / mx;
        if (m != 0)
            p = std::min<int64_t>(p, toView(truncSat(double(i + 1) / double(m) * double((mx + 2) * m + start))));
        return;
    }
    const std::vector<int32_t>& lines = horizontal ? horizontalLines : verticalLines;
    // A single line is held between a minimum and a maximum cell from the line before it, or from
    // the frame for the first one: after a line at 112 with limits 50 and 300 it stays within 164
    // to 414.
    const int64_t before = i > 0 ? lines[size_t(i - 1)] : start;
    p = std::max<int64_t>(p, toView(before + mn + 2));
    p = std::min<int64_t>(p, toView(before + mx + 2));
    if (size_t(i) + 1 >= lines.size()) {
        p = std::min<int64_t>(p, int64_t(toView(end)) - 3);
    } else {
        const int64_t next = lines[size_t(i) + 1];
        p = std::max<int64_t>(p, toView(next + 2 - mx));
        p = std::min<int64_t>(p, toView(next + 2 - mn));
    }
}

// Shifts the lines with the start edge so that the cells keep their size, cuts those at or past
// the end, and adds lines only if the span grew.
void DivGrid::adjustLines(std::vector<int32_t>& lines, int32_t oldStart, int32_t oldSpan, int32_t start,
                          int32_t end, int32_t pitch)
{
    const int64_t travel = int64_t(start) - oldStart;
    for (int32_t& v : lines)
        v = sat32(v + travel);
    // Everything from the first line past the end is erased, which is right only for ascending
    // lines; fillLines and tidyLines leave them so.
    const auto past = std::find_if(lines.begin(), lines.end(), [&](int32_t v) { return v >= end; });
    lines.erase(past, lines.end());
    if (int64_t(end) - start > oldSpan)
        for (int64_t pos = start + int64_t(lines.size() + 1) * (int64_t(pitch) + 2); pos < end;
             pos = start + int64_t(lines.size() + 1) * (int64_t(pitch) + 2))
            lines.push_back(int32_t(pos));
}

void DivGrid::ApplyDrag(const ViewMap& map, int x, int y)
{
    const uint32_t k = m_dragKind;
    if (!k)
        return;
    if (k != kDragMove)
        ConstrainPointer(map, x, y);
    // Kept before any change, since adjustLines needs the old start and span to find the travel
    // and the growth.
    const GridRect old = TrimRect;
    const int zoom = map.zoom;
    if (k & kDragLeft)
        TrimRect.left = clampLeft(map.viewToImageX(x), zoom);
    if (k & kDragTop)
        TrimRect.top = clampTop(map.viewToImageY(y), zoom);
    if (k & kDragRight)
        TrimRect.right = clampRight(map.viewToImageX(x), zoom);
    if (k & kDragBottom)
        TrimRect.bottom = clampBottom(map.viewToImageY(y), zoom);
    if (k == kDragMove)
        TrimRect = movedRect(map, x, y, zoom);
    fitImage(TrimRect, m_w, m_h);

    if (k & kDragHorzLines) {
        if (k & kDragOneLine) {
            // Only this line moves and the pitch stays, whereas the other branch sets a new pitch
            // and refills, replacing any lines that were placed one by one.
            horizontalLines[size_t(m_dragLine)] = map.viewToImageY(y);
        } else {
            PitchY = pitchFor(map.viewToImageY(y), TrimRect.top, m_dragLine);
            fillHorizontal();
        }
    }
    if (k & kDragVertLines) {
        if (k & kDragOneLine) {
            verticalLines[size_t(m_dragLine)] = map.viewToImageX(x);
        } else {
            PitchX = pitchFor(map.viewToImageX(x), TrimRect.left, m_dragLine);
            fillVertical();
        }
    }
    // Horizontal lines depend only on the vertical extent, and vertical lines on the horizontal
    // one. Without a change there they are left alone, so clicking an edge does not disturb them.
    if (((k & (kDragTop | kDragBottom)) || k == kDragMove) &&
        (TrimRect.top != old.top || TrimRect.height() != old.height()))
        adjustLines(horizontalLines, old.top, old.height(), TrimRect.top, TrimRect.bottom, PitchY);
    if (((k & (kDragLeft | kDragRight)) || k == kDragMove) &&
        (TrimRect.left != old.left || TrimRect.width() != old.width()))
        adjustLines(verticalLines, old.left, old.width(), TrimRect.left, TrimRect.right, PitchX);
    tidyLines(horizontalLines, TrimRect.top, TrimRect.bottom);
    tidyLines(verticalLines, TrimRect.left, TrimRect.right);

    // Cleared last, because the steps above still read the grab's kind and line index. The next
    // press is accepted only once the kind is 0.
    m_dragKind = 0;
    m_dragPointer = 0;
    m_hover = 0;
    m_dragLines.clear();
}

// ---- layout -------------------------------------------------------------------------------------

int chooseZoom(int32_t width, int32_t height, int areaWidth, int areaHeight)
{
    // Takes the first entry of kZooms at which both sides fit: an image 3200 wide fits an area of
    // 709 at 8 (400) but not at 4 (800). If none fits, 32 is used and PlaceView asks for scroll
    // bars.
    for (int z : kZooms)
        if (width / z <= areaWidth && height / z <= areaHeight)
            return z;
    return 32;
}

ViewPlacement PlaceView(int32_t width, int32_t height, int zoom, int areaWidth, int areaHeight)
{
    // Centres the view and crops it to the area. An image of 1000 x 600 at zoom 2 is 500 x 300; in
    // an area of 400 x 500 the view becomes 400 x 300 at (0, 100), with scroll bars because the
    // width was cut.
    const int32_t fullW = width / zoom, fullH = height / zoom;
    const int32_t w = std::max(0, std::min(fullW, areaWidth)), h = std::max(0, std::min(fullH, areaHeight));
    const int32_t x = (areaWidth - w) / 2, y = (areaHeight - h) / 2;
    return {{x, y, x + w, y + h}, w < fullW || h < fullH};
}

// Stored values are ten-thousandths of the screen, and 0 means not set: 90% for a size, centred
// for a position. On a screen 1920 wide, width 5000 gives 960 and left 0 then gives (1920 - 960) /
// 2 = 480.
WindowPlacement placeWindow(const ProfileWindow& p, SIZE screen, SIZE minimum)
{
    WindowPlacement out;
    const double sw = screen.cx, sh = screen.cy;
    if (p.zoomed != 0) {
        const int32_t w = truncSat(0.9 * sw), h = truncSat(0.9 * sh);
        // For a maximised window this is the centred 90% rectangle, not the full screen; the
        // stored position and size are not used.
        out.rect = {int32_t((screen.cx - w) / 2), int32_t((screen.cy - h) / 2), 0, 0};
        out.rect.right = out.rect.left + w;
        out.rect.bottom = out.rect.top + h;
        out.maximized = true;
        return out;
    }
    const int32_t w = p.width != 0 ? truncSat(p.width * 0.0001 * sw) : truncSat(0.9 * sw);
    const int32_t h = p.height != 0 ? truncSat(p.height * 0.0001 * sh) : truncSat(0.9 * sh);
    auto place = [](int32_t value, double extent, int64_t size) -> int32_t {
        // The magnitude is taken as a double, since the lowest 32-bit value has no positive
        // counterpart; the sign is put back afterwards for windows partly off the screen.
        int32_t v = value != 0 ? truncSat(std::abs(double(value)) * 0.0001 * extent) : sat32((int64_t(extent) - size) / 2);
        return value < 0 ? -v : v;
    };
    const int32_t x = place(p.left, sw, w), y = place(p.top, sh, h);
    // The minimum extends the window to the right and downwards, after the position was worked out
    // from the requested size.
    out.rect = {x, y, sat32(int64_t(x) + std::max<int64_t>(w, minimum.cx)), sat32(int64_t(y) + std::max<int64_t>(h, minimum.cy))};
    return out;
}

ProfileWindow windowValues(const GridRect& window, bool maximized, SIZE screen)
{
    // The inverse of placeWindow: a left edge of 480 on a screen 1920 wide is stored as 2500. A
    // screen size of 0 is taken as 1 to avoid dividing by 0.
    const double sw = std::max<LONG>(screen.cx, 1), sh = std::max<LONG>(screen.cy, 1);
    ProfileWindow p;
    p.left = truncSat(window.left / sw * 10000);
    p.top = truncSat(window.top / sh * 10000);
    p.width = truncSat(window.width() / sw * 10000);
    p.height = truncSat(window.height() / sh * 10000);
    p.zoomed = maximized ? 1 : 0;
    return p;
}

} // namespace kv::cutout
