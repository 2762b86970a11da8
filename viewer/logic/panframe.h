#pragma once
// The geometry of two small windows of the viewer, apart from the windows: the pan window's frame
// (the part of the page the view shows, dragged to scroll the view) and the density dialog's scroll
// bar.

#include "platform/base/wintypes.h"

#include <optional>

namespace kvview {

// CPanWnd's frame over a page bitmap of bw x bh for a view of total size tw x th whose client is
// cw x ch, scrolled to (sx, sy).
class PanFrame {
public:
    PanFrame(int bw, int bh, int tw, int th, int cw, int ch, int sx, int sy);

    const RECT& frame() const { return m_frame; }
    bool dragging() const { return m_dragging; }

    // Left button down in the pan window's client area: a drag starts only inside the frame.
    void press(POINT p);
    void release();
    // Pointer moved to p: the frame follows, kept inside the bitmap. The view's new scroll position
    // when the frame moved; nothing otherwise. The view's own position (sx, sy) moves with it.
    std::optional<POINT> move(POINT p);

private:
    int m_bw, m_bh, m_tw, m_th, m_cw, m_ch;
    POINT m_scroll;
    RECT m_frame{};
    POINT m_start{};
    bool m_dragging = false;
};

// The density dialog's scroll bar (range 0 to 255).
enum class DensityScroll { LineLeft, LineRight, PageLeft, PageRight, ThumbReleased, ThumbDragged, ToLeft, ToRight, End };
struct DensityStep {
    bool changes = false;  // the bar and the number are set to `position`
    int position = 0;
    bool redraw = false;   // the sample is drawn again at `position`
};
DensityStep densityScroll(DensityScroll event, int current, int thumb);

} // namespace kvview
