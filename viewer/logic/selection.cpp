/*
 * Tracks what is selected on a page and answers which shape, object or handle a point hits.
 * AreaSelection follows the tool's events: a polygon is started, gains vertices on release and
 * becomes a shape only when closed. ObjectSelection stores object numbers, not objects, so callers
 * pass the object list to each query, and it must still be numbered as it was when they were
 * selected. For dragging, resizedBox yields an unnormalized box starting at the fixed corner, and
 * scaledPoint relies on that layout to mirror points.
 */
#include "viewer/logic/selection.h"

#include <algorithm>

namespace kvview {

RECT normalized(const RECT& r)
{
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
}

bool isRectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

namespace {

// Expects a normalized rectangle: on a reversed one the same sums would shrink it.
RECT widened(const RECT& r, int by) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// PtInRect: left and top edges in, right and bottom out.
bool ptInRect(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The comparisons are strict, so rectangles that only share an edge do not meet.
bool intersects(const RECT& a, const RECT& b)
{
    return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

} // namespace

bool PtInRectInclusive(const RECT& r, POINT p)
{
    // The two distances have opposite signs between the edges, and one is zero on an edge. For 10
    // to 20, x = 20 gives 0 * -10 = 0, inside; x = 21 gives -1 * -11 = 11, outside.
    return int64_t(r.right - p.x) * (r.left - p.x) <= 0 && int64_t(r.bottom - p.y) * (r.top - p.y) <= 0;
}

bool PtInOutline(std::span<const POINT> outline, POINT p)
{
    if (outline.size() < 3)
        return false;
    // A polygon region covers the pixels whose centres lie inside; the winding number at the centre.
    const double px = p.x + 0.5, py = p.y + 0.5;
    int winding = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        // The modulo joins the last vertex to the first, so outlines are stored without repeating
        // their start.
        const POINT a = outline[i], b = outline[(i + 1) % outline.size()];
        const double cross = (b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y);
        // Only edges crossing the horizontal line through the centre to one side of it count, +1
        // or -1 by direction. Vertices are whole and py ends in .5, so no vertex lies on that
        // line. In the square 0 to 10, pixel (5, 5) counts the right edge once and the left edge
        // not at all.
        if (a.y <= py) {
            if (b.y > py && cross > 0)
                ++winding;
        } else if (b.y <= py && cross < 0) {
            --winding;
        }
    }
    return winding != 0;
}

// ---- area shapes -----------------------------------------------------------------------------

bool AreaSelection::addRectangle(const RECT& band)
{
    if (m_full || band.left == band.right || band.top == band.bottom)
        return false;
    // Stored as dragged, possibly reversed; hit and bounds cope with either orientation.
    m_rects.push_back(band);
    updateFull();
    return true;
}

bool AreaSelection::startPolygon(POINT p)
{
    if (m_full)
        return false;
    // A press while a polygon is open changes nothing; its point is added on release.
    if (!m_polyOpen) {
        m_open.assign(1, p);
        m_polyOpen = true;
    }
    return true;
}

bool AreaSelection::releasePolygon(POINT p)
{
    if (!m_polyOpen)
        return false;
    // An open polygon holds at least its starting point, so back() is valid here and in
    // closePolygon.
    const POINT last = m_open.back();
    if (p.x != last.x || p.y != last.y)
        m_open.push_back(p);
    // Stopping at 1023 leaves room for the one vertex closePolygon may still add, 1024 in all.
    if (m_open.size() > kMaxOutlinePoints - 1) {
        m_open.clear();
        m_polyOpen = false;
        return false;
    }
    return true;
}

bool AreaSelection::closePolygon(POINT p)
{
    if (!m_polyOpen)
        return false;
    const POINT last = m_open.back();
    if ((p.x != last.x || p.y != last.y) && m_open.size() < kMaxOutlinePoints)
        m_open.push_back(p);
    m_polyOpen = false;
    if (m_open.size() < 3) {
        m_open.clear();
        return false;
    }
    m_polys.push_back(std::move(m_open));
    // A moved-from vector has unspecified content, so it is emptied explicitly.
    m_open.clear();
    updateFull();
    return true;
}

bool AreaSelection::hit(POINT p) const
{
    for (const RECT& r : m_rects)
        if (PtInRectInclusive(r, p))
            return true;
    for (const auto& poly : m_polys)
        if (PtInOutline(poly, p))
            return true;
    return false;
}

RECT AreaSelection::bounds() const
{
    if (!shapes())
        return {};
    // A reversed start box, so that the first point replaces all four sides; this holds for
    // coordinates within -32767 to 32767. Right and bottom end up as the largest coordinates
    // themselves, not one past them.
    RECT b{32767, 32767, -32767, -32767};
    auto add = [&](POINT p) {
        b.left = std::min(b.left, p.x);
        b.top = std::min(b.top, p.y);
        b.right = std::max(b.right, p.x);
        b.bottom = std::max(b.bottom, p.y);
    };
    for (const RECT& r : m_rects) {
        add({r.left, r.top});
        add({r.right, r.bottom});
    }
    for (const auto& poly : m_polys)
        for (POINT p : poly)
            add(p);
    return b;
}

void AreaSelection::clear()
{
    m_rects.clear();
    m_polys.clear();
    m_open.clear();
    m_polyOpen = false;
    m_full = false;
}

// ---- annotation selection ----------------------------------------------------------------------

bool ObjectSelection::contains(int number) const
{
    return std::find(m_selected.begin(), m_selected.end(), number) != m_selected.end();
}

void ObjectSelection::setKind(int kind)
{
    // Flags are only ever set here: they add up over the selected objects and go back only through
    // clear or assign. Kind 1 sets two flags, while kind 21 sets just the shared one.
    switch (kind) {
    case 1: m_kinds.sticky = m_kinds.stickyOrImage = true; break;
    case 21: m_kinds.stickyOrImage = true; break;
    case 2:
    case 24: m_kinds.filled = true; break;
    case 4: m_kinds.string = true; break;
    case 8: m_kinds.line = true; break;
    case 16: m_kinds.freehand = true; break;
    case 18: m_kinds.rectangle = true; break;
    case 20: m_kinds.textStamp = true; break;
    case 23: m_kinds.fileText = true; break;
    default: break;
    }
}

int ObjectSelection::selectAt(std::span<const ObjectInfo> objects, const RECT& rect)
{
    // A band lacking only width or only height also counts as a point, tested at its left and top
    // as given.
    const bool point = isRectEmpty(normalized(rect));
    const RECT area = normalized(rect);
    int added = 0;
    for (int n = int(objects.size()); n >= 1; --n) {
        const ObjectInfo& o = objects[std::size_t(n - 1)];
        if (o.hidden || contains(n))
            continue;
        const RECT box = widened(normalized(o.box), 1);
        const bool hit = point ? ptInRect(box, {rect.left, rect.top}) : intersects(box, area);
        if (!hit)
            continue;
        // Inserting at the upper bound under std::greater keeps the numbers descending: 5 goes
        // between 7 and 3.
        m_selected.insert(std::upper_bound(m_selected.begin(), m_selected.end(), n, std::greater<int>()), n);
        setKind(o.kind);
        ++added;
        // A point takes one object only. As selected ones are skipped above, a repeated Shift
        // click at the same place reaches the next object beneath.
        if (point)
            break;
    }
    return added;
}

int ObjectSelection::click(std::span<const ObjectInfo> objects, POINT p, bool shift)
{
    // Must come before selectAt, which skips selected objects and would otherwise pass over the
    // one clicked again. A click on nothing therefore leaves the selection empty.
    if (!shift)
        clear();
    return selectAt(objects, {p.x, p.y, p.x, p.y});
}

void ObjectSelection::assign(std::vector<int> numbers, const SelectionKinds& kinds)
{
    // The descending order is restored here, but the flags are taken from the caller and not
    // checked against the numbers.
    std::sort(numbers.begin(), numbers.end(), std::greater<int>());
    m_selected = std::move(numbers);
    m_kinds = kinds;
}

void ObjectSelection::selectOnly(int number, int kind)
{
    clear();
    m_selected.push_back(number);
    setKind(kind);
}

void ObjectSelection::clear()
{
    m_selected.clear();
    m_kinds = {};
}

bool ObjectSelection::hitSelected(std::span<const ObjectInfo> objects, POINT p) const
{
    // Numbers outside the list are skipped rather than trusted, as the list may have become
    // shorter since the selection.
    for (int n : m_selected)
        if (n >= 1 && std::size_t(n) <= objects.size() &&
            PtInRectInclusive(widened(normalized(objects[std::size_t(n - 1)].box), 1), p))
            return true;
    return false;
}

int ObjectSelection::hitCorner(std::span<const ObjectInfo> objects, POINT p, int h) const
{
    if (m_selected.size() != 1 || m_selected[0] < 1 || std::size_t(m_selected[0]) > objects.size())
        return -1;
    const RECT b = normalized(objects[std::size_t(m_selected[0] - 1)].box);
    struct Corner {
        int code;
        POINT at;
    } const corners[] = {{0, {b.left, b.top}}, {2, {b.right, b.bottom}}, {1, {b.right, b.top}}, {3, {b.left, b.bottom}}};
    // On a small box the handle squares overlap, and the first match wins. With h = 2 a corner at
    // 100 answers from 98 to 101, since the far edge is excluded.
    for (const Corner& c : corners)
        if (ptInRect({c.at.x - h, c.at.y - h, c.at.x + h, c.at.y + h}, p))
            return c.code;
    return -1;
}

RECT ObjectSelection::bounds(std::span<const ObjectInfo> objects) const
{
    RECT b{32767, 32767, -32767, -32767};
    for (int n : m_selected) {
        if (n < 1 || std::size_t(n) > objects.size())
            continue;
        const ObjectInfo& o = objects[std::size_t(n - 1)];
        RECT r = normalized(o.box);
        // The stored box of these kinds leaves out the stroke, so the full line width is added on
        // each side.
        if (o.kind == 8 || o.kind == 16 || o.kind == 18)
            r = widened(r, o.lineWidth);
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

int hitTextObject(std::span<const ObjectInfo> objects, POINT p)
{
    for (int n = int(objects.size()); n >= 1; --n) {
        const ObjectInfo& o = objects[std::size_t(n - 1)];
        if (o.hidden || !ptInRect(normalized(o.box), p))
            continue;
        // The topmost visible object decides alone: a line whose box covers a sticky note gives 0,
        // not the note below.
        return o.kind == 1 || o.kind == 4 ? n : 0;
    }
    return 0;
}

std::vector<int> keywordOrder(std::span<const ObjectInfo> objects, std::span<const int> selected)
{
    std::vector<int> out;
    // The outer loop fixes the order of the kinds; selected objects of other kinds are left out.
    for (int kind : {1, 4, 20, 23}) {
        std::vector<int> ofKind;
        for (int n : selected)
            if (n >= 1 && std::size_t(n) <= objects.size() && objects[std::size_t(n - 1)].kind == kind)
                ofKind.push_back(n);
        // Objects with the same top and left keep their order from `selected`. The boxes are
        // compared as stored, without normalizing.
        std::stable_sort(ofKind.begin(), ofKind.end(), [&](int a, int b) {
            const RECT& ra = objects[std::size_t(a - 1)].box;
            const RECT& rb = objects[std::size_t(b - 1)].box;
            return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
        });
        out.insert(out.end(), ofKind.begin(), ofKind.end());
    }
    return out;
}

int handleHalfSize(int scale) { return scale >= 1 && scale <= 48 ? 2 * scale : 2; }

namespace {

// The fixed corner of a normalized box while `corner` is dragged.
POINT anchorOf(const RECT& b, int corner)
{
    // Codes run clockwise from the top left, so each case returns the corner two steps on; the
    // default stands for 3.
    switch (corner) {
    case 0: return {b.right, b.bottom};
    case 1: return {b.left, b.bottom};
    case 2: return {b.left, b.top};
    default: return {b.right, b.top};
    }
}

} // namespace

RECT resizedBox(const RECT& box, int corner, POINT p)
{
    const RECT b = normalized(box);
    const POINT a = anchorOf(b, corner);
    // The anchor goes into left and top and the pointer into right and bottom, whichever is
    // greater; scaledPoint reads the signed size from this.
    return {a.x, a.y, p.x, p.y};
}

POINT scaledPoint(POINT p, const RECT& oldBox, const RECT& newBox, int corner)
{
    const RECT o = normalized(oldBox);
    const POINT a = anchorOf(o, corner);
    // newBox runs from the anchor (left, top) to the dragged corner (right, bottom).
    const int64_t oldW = corner == 0 || corner == 3 ? int64_t(o.left) - a.x : int64_t(o.right) - a.x;
    // Old and new sizes are both signed from the anchor, so their ratio is negative only when the
    // box was turned over. Dragging corner 0 of a box 0 to 10 to x = -10 gives -10 and -20, and
    // the midpoint 5 maps to (5 - 10) * -20 / -10 + 10 = 0.
    const int64_t oldH = corner == 0 || corner == 1 ? int64_t(o.top) - a.y : int64_t(o.bottom) - a.y;
    const int64_t newW = int64_t(newBox.right) - newBox.left, newH = int64_t(newBox.bottom) - newBox.top;
    POINT r = p;
    // Multiplying in 64 bits before dividing keeps the fraction until the end; the quotient is cut
    // towards zero. The test avoids a division by zero.
    if (oldW != 0)
        r.x = LONG((int64_t(p.x) - a.x) * newW / oldW + newBox.left);
    if (oldH != 0)
        r.y = LONG((int64_t(p.y) - a.y) * newH / oldH + newBox.top);
    return r;
}

POINT autoScrollStep(POINT client, SIZE visible)
{
    // A pointer outside the view scrolls as well, since neither test has an outer bound. At a size
    // of 100, 0 to 3 gives -1 and 97 to 99 gives 1.
    auto step = [](LONG v, LONG size) { return v < 4 ? -1 : v >= size - 3 ? 1 : 0; };
    return {step(client.x, visible.cx), step(client.y, visible.cy)};
}

POINT clampToRect(POINT p, const RECT& limit)
{
    // The last allowed pixel is right - 1. The std::max covers an empty limit, because std::clamp
    // requires its lower bound not to exceed the upper; the result is then the left or top edge.
    return {std::clamp(p.x, limit.left, std::max(limit.left, limit.right - 1)),
            std::clamp(p.y, limit.top, std::max(limit.top, limit.bottom - 1))};
}

} // namespace kvview
