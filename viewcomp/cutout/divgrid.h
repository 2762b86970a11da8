#pragma once
// The cut-out grid without any window: the trimming rectangle `TrimRect`, the pitches `PitchX`
// and `PitchY`, the vertical and horizontal division lines, and everything the cut-out dialog
// computes from them: the initial grid from the caller's profile, the mapping between the view
// (reduced by 1/`Zoom`, scrolled) and the image, `HitTest`, `ConstrainPointer`, the drag with its
// feedback shapes, `ApplyDrag`, the pieces handed back on OK, and the layout arithmetic of the
// dialog (zoom choice, `PlaceView`, window placement from the profile).
//
// All coordinates are image pixels unless a name says view; rectangles are right and bottom
// exclusive. A division line is 3 pixels thick (position - 1 to position + 1); the pixels of a
// line belong to no piece.
//
// Safety the callers rely on: whatever the profile, the resolution, the limits and the image size
// (positive), the rectangle stays inside the image (0 <= left <= right <= W, likewise
// vertically), the line lists stay ascending and strictly inside the rectangle's span and never
// outgrow 2 x (W / minimum) entries, and every piece lies inside the image. Profile values are
// saturated into the 32-bit range before use.
//
// No Qt, no window: this file builds and tests on its own.

#include "platform/base/wintypes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kv::cutout {

struct GridRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const GridRect&) const = default;
};

// Cell limits: the caller's two minimums act as their smaller, the two maximums as their larger,
// for both directions.
struct CellLimits {
    int32_t minimum = 0;
    int32_t maximum = 0;
};
CellLimits cellLimits(int32_t minA, int32_t minB, int32_t maxC, int32_t maxD);

// The profile keys read at start (section "DIVIMG" or "DIVIMGNAME"), with their defaults.
struct ProfileGrid {
    int32_t dimHorz = 1560, dimVert = 936;
    int32_t rectLeft = 0, rectTop = 0, rectRight = 0, rectBottom = 0;
    int32_t xRes = 0, yRes = 0;
};

// The view through which the grid is seen: the reduction divisor and the scroll positions.
struct ViewMap {
    int zoom = 2;
    int scrollX = 0, scrollY = 0;
    int32_t imageToViewX(int64_t x) const;
    int32_t imageToViewY(int64_t y) const;
    int32_t viewToImageX(int64_t x) const;
    int32_t viewToImageY(int64_t y) const;
    GridRect rectToView(const GridRect& r) const;
};

// Resolution in dots per inch from a header's pixels per metre: rounded as the dialog rounds
// (x 254 / 10000, up when the remainder exceeds 5000); none (0 or less) is 400.
int32_t dpiOfPelsPerMeter(int32_t pelsPerMeter);

// `DragKind` bits.
inline constexpr uint32_t kDragLeft = 0x1, kDragTop = 0x2, kDragRight = 0x4, kDragBottom = 0x8;
inline constexpr uint32_t kDragEdges = 0xF;
inline constexpr uint32_t kDragHorzLines = 0x100, kDragVertLines = 0x200, kDragOneLine = 0x10000;
inline constexpr uint32_t kDragMove = 0x20000;

// Pointer shape codes (the view's mouse-pointer property).
inline constexpr int kPointerDefault = 0, kPointerMove = 5, kPointerSizeNeSw = 6, kPointerSizeNs = 7,
                     kPointerSizeNwSe = 8, kPointerSizeWe = 9;

struct Hit {
    uint32_t dragKind = 0;
    int line = 0;      // index of the line grabbed (line kinds)
    int pointer = 0;   // shape code
    explicit operator bool() const { return dragKind != 0; }
};

// What the view offers the drag: its mapping, its client size, its scroll range and a line-wise
// scroll (the WM_HSCROLL/WM_VSCROLL line messages).
class ViewPort {
public:
    virtual ~ViewPort() = default;
    virtual ViewMap map() const = 0;
    virtual int clientWidth() const = 0;
    virtual int clientHeight() const = 0;
    virtual int scrollMaxX() const = 0;
    virtual int scrollMaxY() const = 0;
    // direction -1: line left/up, +1: line right/down.
    virtual void lineScroll(bool horizontal, int direction) = 0;
};

// The exclusive-or drag feedback in view coordinates: a rectangle and/or lines.
struct FeedbackLine {
    int32_t x1, y1, x2, y2;
    bool operator==(const FeedbackLine&) const = default;
};
struct Feedback {
    std::optional<GridRect> rect;
    std::vector<FeedbackLine> lines;
};

// Mouse button and shift states as the view reports them.
inline constexpr int kButtonLeft = 1, kButtonRight = 2;
inline constexpr int kShiftShift = 1, kShiftCtrl = 2, kShiftAlt = 4;

class DivGrid {
public:
    // width, height > 0; limits.minimum > 0 (the entries refuse anything else before a dialog).
    DivGrid(int32_t width, int32_t height, CellLimits limits);

    int32_t imageWidth() const { return m_w; }
    int32_t imageHeight() const { return m_h; }
    const CellLimits& limits() const { return m_limits; }

    // Start steps 8 to 10: the rectangle from the profile at the image's resolution, clamped at
    // the zoom; the pitches; the lines.
    void setUp(const ProfileGrid& profile, int32_t dpiX, int32_t dpiY, int zoom);

    // The clamps of the view at a zoom (left/top at least 2 x zoom, right at most
    // (W / zoom - 2) x zoom, ...), then into the image.
    int32_t clampLeft(int64_t v, int zoom) const;
    int32_t clampTop(int64_t v, int zoom) const;
    int32_t clampRight(int64_t v, int zoom) const;
    int32_t clampBottom(int64_t v, int zoom) const;

    // ---- state ------------------------------------------------------------------------------
    GridRect TrimRect;
    int32_t PitchX = 0, PitchY = 0;
    std::vector<int32_t> verticalLines;    // x positions, ascending
    std::vector<int32_t> horizontalLines;  // y positions, ascending

    // Lines made anew from the rectangle's left/top at the pitch (+2 for the line itself).
    void fillVertical();
    void fillHorizontal();

    // ---- OK -----------------------------------------------------------------------------------
    int columns() const;
    int rows() const;
    // The pieces row by row from the top, left to right, each inside the image.
    std::vector<GridRect> pieces() const;
    // The profile values written on OK (window values aside).
    ProfileGrid profileValues(int32_t dpiX, int32_t dpiY) const;

    // ---- editing ------------------------------------------------------------------------------
    Hit HitTest(const ViewMap& map, int x, int y) const;
    uint32_t dragKind() const { return m_dragKind; }
    int hoverPointer() const { return m_hover; }
    // The pointer shape the view shows now (the drag's during a drag, else the hover code).
    int pointer() const { return m_dragKind ? m_dragPointer : m_hover; }

    // Mouse events of the view: button state, shift state, client pixels. Each returns true when
    // the feedback or the grid changed (the view repaints).
    bool mouseDown(ViewPort& view, int button, int shift, int x, int y);
    bool mouseMove(ViewPort& view, int buttons, int shift, int x, int y);
    bool mouseUp(ViewPort& view, int button, int shift, int x, int y);
    // Loss of activation during a drag: the drag is applied at the pointer's last position.
    bool deactivate(ViewPort& view, int x, int y);
    // WM_SETCURSOR with the pointer outside the view.
    void pointerLeft() { m_hover = 0; }

    // The feedback of the drag under way (empty when none).
    Feedback feedback(const ViewMap& map) const;

    // Limits the pointer (view coordinates) for the drag kind; exposed for tests.
    void ConstrainPointer(const ViewMap& map, int& x, int& y) const;
    void ApplyDrag(const ViewMap& map, int x, int y);

private:
    int32_t firstVertical() const;
    int32_t firstHorizontal() const;
    GridRect movedRect(const ViewMap& map, int x, int y, int zoom) const;
    void dragTo(const ViewMap& map, int x, int y);
    void adjustLines(std::vector<int32_t>& lines, int32_t oldStart, int32_t oldSpan, int32_t start, int32_t end,
                     int32_t pitch);
    int32_t pitchFor(int32_t pos, int32_t start, int index) const;

    int32_t m_w, m_h;
    CellLimits m_limits;

    uint32_t m_dragKind = 0;
    int m_dragLine = 0;
    int m_dragPointer = 0;
    int m_hover = 0;
    GridRect m_dragRect;
    std::vector<int32_t> m_dragLines;  // feedback positions (image) of the lines moved
    int m_pressX = 0, m_pressY = 0, m_pressScrollX = 0, m_pressScrollY = 0;
};

// ---- layout of the dialog -------------------------------------------------------------------
inline constexpr int kZooms[] = {2, 4, 8, 16, 32};

// The first zoom at which the image fits the view area (integer quotients), else 32.
int chooseZoom(int32_t width, int32_t height, int areaWidth, int areaHeight);

struct ViewPlacement {
    GridRect rect;     // the view control in the dialog's client area
    bool scrollBars = false;
};
// `PlaceView`: the shown size is the image at the zoom cut to the area, centred in it.
ViewPlacement PlaceView(int32_t width, int32_t height, int zoom, int areaWidth, int areaHeight);

// The window values of the profile.
struct ProfileWindow {
    int32_t left = 0, top = 0, width = 0, height = 0;   // ten-thousandths of the screen
    int32_t zoomed = 0;
};
struct WindowPlacement {
    GridRect rect;        // normal position and size
    bool maximized = false;
};
WindowPlacement placeWindow(const ProfileWindow& profile, SIZE screen, SIZE minimum);
// The values written on OK from the window rectangle.
ProfileWindow windowValues(const GridRect& window, bool maximized, SIZE screen);

} // namespace kv::cutout
