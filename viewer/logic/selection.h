#pragma once
// The image view's selections and hit tests, apart from the window: the area shapes (rectangles
// and polygons that erase, cut and copy work on), the annotation selection with its kind flags,
// and the tests that decide what a click hits. All coordinates are page pixels.
//
// Objects are numbered from 1 in drawing order, so a higher number lies on top; the hit tests walk
// from the top down. Rectangles from the page may be stored with left > right or top > bottom
// (a line drawn right to left): every test says whether it normalizes.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kvview {

inline constexpr int kMaxAreaShapes = 5;        // rectangles and polygons together
inline constexpr std::size_t kMaxOutlinePoints = 1024;

RECT normalized(const RECT& r);
bool isRectEmpty(const RECT& r);

// 1 when (right - x)(left - x) <= 0 and (bottom - y)(top - y) <= 0: edges count and the rectangle
// need not be normalized.
bool PtInRectInclusive(const RECT& r, POINT p);
// Whether the polygon's region (winding fill rule, as a GDI polygon region covers pixels) holds
// the pixel p.
bool PtInOutline(std::span<const POINT> outline, POINT p);

// The area selection: up to five shapes, and a polygon being drawn.
class AreaSelection {
public:
    int shapes() const { return int(m_rects.size() + m_polys.size()); }
    // m_bSelFull: no further shape may start.
    bool full() const { return m_full; }
    const std::vector<RECT>& rects() const { return m_rects; }
    const std::vector<std::vector<POINT>>& polygons() const { return m_polys; }
    bool polygonOpen() const { return m_polyOpen; }
    const std::vector<POINT>& openPolygon() const { return m_open; }

    // A released rubber band of the rectangle-area tool: kept unless it has no width or no height.
    // False when nothing was kept (also while the selection is full).
    bool addRectangle(const RECT& band);
    // Press of the polygon tool: starts a polygon at p unless one is open; false while full.
    bool startPolygon(POINT p);
    // Release of the polygon tool: p becomes a vertex when it differs from the last one; a polygon
    // that then holds more than 1023 points is discarded. False when it was discarded.
    bool releasePolygon(POINT p);
    // Double-click: the last vertex as on release, then the polygon is closed; fewer than three
    // vertices leave no shape. True when a shape was added.
    bool closePolygon(POINT p);

    // Any rectangle (inclusive) or closed polygon holds p.
    bool hit(POINT p) const;
    // Union of the rectangles and polygon vertices (ComputeAreaBounds); (0, 0, 0, 0) when empty.
    RECT bounds() const;
    void clear();

private:
    void updateFull() { m_full = shapes() > kMaxAreaShapes - 1; }

    std::vector<RECT> m_rects;
    std::vector<std::vector<POINT>> m_polys;
    std::vector<POINT> m_open;
    bool m_polyOpen = false;
    bool m_full = false;
};

// What the selection needs to know of one page object.
struct ObjectInfo {
    int kind = 0;      // ANNOTOBJ type
    RECT box{};        // as stored
    int lineWidth = 0; // straight and freehand lines, rectangles
    bool hidden = false;
};

// The view's kind flags of the selected objects.
struct SelectionKinds {
    bool sticky = false, stickyOrImage = false, filled = false, string = false, line = false, freehand = false,
         rectangle = false, textStamp = false, fileText = false;
    bool operator==(const SelectionKinds&) const = default;
};

// The annotation selection: object numbers in descending order with their kind flags.
class ObjectSelection {
public:
    const std::vector<int>& selected() const { return m_selected; }
    const SelectionKinds& kinds() const { return m_kinds; }
    bool single() const { return m_selected.size() == 1; }
    bool contains(int number) const;

    // SelectObjectsAt over objects 1..n (objects[i] is number i + 1), top down, skipping hidden and
    // selected ones: an empty rectangle selects the first object whose box widened by 1 holds its
    // top-left point (right and bottom edges excluded); any other every object whose widened box
    // meets it. Returns the number of objects added.
    int selectAt(std::span<const ObjectInfo> objects, const RECT& rect);
    // A click of the selection tool: without Shift the topmost object at p replaces the selection,
    // with Shift it is added. Returns the number of objects added.
    int click(std::span<const ObjectInfo> objects, POINT p, bool shift);
    // Replaces the selection by these numbers (kept in descending order) and kind flags.
    void assign(std::vector<int> numbers, const SelectionKinds& kinds);
    // Replaces the selection by the one new object (after a creation).
    void selectOnly(int number, int kind);
    void clear();

    // The box of a selected object widened by 1 on every side holds p (edges included).
    bool hitSelected(std::span<const ObjectInfo> objects, POINT p) const;
    // The handle under p of the one selected object: 0 top-left, 2 bottom-right, 1 top-right,
    // 3 bottom-left, tested in that order; -1 when none or not exactly one object is selected.
    int hitCorner(std::span<const ObjectInfo> objects, POINT p, int handleHalfSize) const;
    // ComputeSelectionBounds: the union of the selected boxes, widened by the line widths of lines
    // and rectangles; (32767, 32767, -32767, -32767) when nothing is selected.
    RECT bounds(std::span<const ObjectInfo> objects) const;

private:
    void setKind(int kind);

    std::vector<int> m_selected;
    SelectionKinds m_kinds;
};

// HitTextObject: the number of the topmost object under p (normalized box, right and bottom edges
// excluded) when it is a sticky note or a string; 0 when it is any other kind or nothing is there.
int hitTextObject(std::span<const ObjectInfo> objects, POINT p);

// The selected objects the keyword command hands on, in its order: sticky notes, strings, text
// stamps, texts from files, each kind by the top of its box, then its left edge.
std::vector<int> keywordOrder(std::span<const ObjectInfo> objects, std::span<const int> selected);

// The handle hit half-size in page pixels at a scale code: 2 x n for a reduction to 1/n, 2 for
// an enlargement.
int handleHalfSize(int scale);

// Dragging objects. The box of the one selected object while its handle `corner` (the codes of
// hitCorner) is dragged to p: the opposite corner of the normalized box stays, the result is not
// normalized (dragging past the opposite corner turns it over).
RECT resizedBox(const RECT& box, int corner, POINT p);
// A point of a line scaled from `oldBox` (normalized) to `newBox` (as resizedBox gives it) about
// the corner opposite `corner`, with the signed new width and height, so a box turned over
// mirrors its points. A coordinate of a box without width or height stays.
POINT scaledPoint(POINT p, const RECT& oldBox, const RECT& newBox, int corner);

// Auto-scroll while dragging: -1, 0 or +1 lines on each axis for a pointer at `client` in a view
// whose visible part is `visible` wide and high (bands below 4 and from visible - 3 on).
POINT autoScrollStep(POINT client, SIZE visible);
// The cursor confinement of a drag, emulated: the point moved into `limit` (right and bottom
// exclusive, as a confining rectangle of the cursor is).
POINT clampToRect(POINT p, const RECT& limit);

// The right-click menu of the page view.
enum class PopupMenu { None, Image = 150, EditInfo = 151, Main = 149, Piece = 207 };

} // namespace kvview
