#pragma once
// A view control for a packed DIB, in the shape image dialogs use an imaging control: the picture
// reduced by 1/zoom, scroll bars with line scrolling and positions, mouse events with the button
// and shift states of the automation events (button 1 left, 2 right, 4 middle; shift 1 Shift,
// 2 Ctrl, 4 Alt), a paint hook that draws over the picture after every paint, exclusive-or drag
// feedback, and the pointer shape by code.
//
// The view is a child window of its owner and is found again by (owner, id), as a dialog finds
// its controls. Coordinates are the view's client pixels; the scroll positions are in the same
// pixels of the reduced picture.
//
// Pointer shape codes: 0 default, 5 move (four arrows), 6 north-east/south-west, 7 vertical,
// 8 north-west/south-east, 9 horizontal; other codes show the default.

#include "platform/base/wintypes.h"
#include "platform/ui/mfc/wnd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kv::ui::mfc {

// Drawing on the view from the paint hook, without the toolkit: pens are solid, shapes unfilled.
class DibPainter {
public:
    virtual ~DibPainter() = default;
    // The outline of (left, top, right, bottom), right and bottom exclusive.
    virtual void rectangle(const RECT& r, COLORREF colour, int penWidth) = 0;
    virtual void line(int x1, int y1, int x2, int y2, COLORREF colour, int penWidth) = 0;
};

struct DibMouseEvent {
    enum class Kind { Down, Move, Up };
    Kind kind = Kind::Move;
    int button = 0;   // Down/Up: the button; Move: the buttons held
    int shift = 0;
    int x = 0, y = 0;
};

class DibView : public Wnd {
public:
    DibView(Wnd& owner, int id);
    ~DibView() override;
    static DibView* find(const Wnd& owner, int id);
    int id() const { return m_id; }

    // Copies the DIB (uncompressed, 1, 4, 8, 24 or 32 bits); false when it is not one.
    bool setDib(std::span<const uint8_t> packed);
    int imageWidth() const;
    int imageHeight() const;

    // The reduction divisor (1 or more); the picture shows (W / zoom) x (H / zoom).
    void setZoom(int zoom);
    int zoom() const { return m_zoom; }

    // Scroll bars where the reduced picture is larger than the view; off: none.
    void setScrollBars(bool on);
    bool scrollBars() const { return m_scrollBars; }
    int scrollPos(bool horizontal) const;
    int scrollMax(bool horizontal) const;
    // Line left/up (-1) or right/down (+1), as WM_HSCROLL/WM_VSCROLL with SB_LINE*.
    void lineScroll(bool horizontal, int direction);
    // The client area without the scroll bars.
    int clientWidth() const;
    int clientHeight() const;

    std::function<void(const DibMouseEvent&)> onMouse;
    std::function<void(DibPainter&)> onPainted;

    // Exclusive-or feedback drawn over the picture and the paint hook's drawing: drawing the same
    // shapes again takes them away, so a new set replaces the old one.
    void setXorFeedback(std::vector<RECT> rectangles, std::vector<RECT> lines, COLORREF colour);
    void clearXorFeedback() { setXorFeedback({}, {}, 0); }

    void setPointerShape(int code);
    int pointerShape() const { return m_pointer; }

    // Paints now (the picture, the hook, the feedback).
    void repaint();

    // Where the pointer was last seen over the view (client pixels).
    POINT lastPointer() const { return m_lastPointer; }

    struct Impl;

private:
    friend struct Impl;
    Impl* m_impl = nullptr;   // owned by the widget
    int m_id;
    HWND m_owner;
    int m_zoom = 1;
    bool m_scrollBars = false;
    int m_pointer = 0;
    POINT m_lastPointer{0, 0};
};

} // namespace kv::ui::mfc
