/*
 * Maps a frame dragged over a small overview bitmap to the scroll position of the full view. The
 * constructor scales the view's scroll position and client size down to the frame; press starts a
 * drag, each move shifts the frame and returns the new scroll position, and release ends it.
 * densityScroll stands apart and turns scroll bar events into a position from 0 to 255.
 */
#include "viewer/logic/panframe.h"

#include <algorithm>

namespace kvview {

namespace {

// Rounding up keeps a frame at least one pixel wide for a tiny view; a zero divisor gives 0.
int ceilDiv(int64_t a, int64_t b) { return b <= 0 ? 0 : int(a / b + (a % b ? 1 : 0)); }

} // namespace

PanFrame::PanFrame(int bw, int bh, int tw, int th, int cw, int ch, int sx, int sy)
    : m_bw(bw), m_bh(bh), m_tw(tw), m_th(th), m_cw(cw), m_ch(ch), m_scroll{sx, sy}
{
    // With a bitmap 100 wide, a total of 2000, a client of 500 and a scroll of 400, the frame
    // spans 20 to 45. The products are 64-bit so that large pages do not overflow.
    const int fw = ceilDiv(int64_t(bw) * cw, tw), fh = ceilDiv(int64_t(bh) * ch, th);
    const int fx = tw > 0 ? int(int64_t(sx) * bw / tw) : 0, fy = th > 0 ? int(int64_t(sy) * bh / th) : 0;
    m_frame = {fx, fy, fx + fw, fy + fh};
}

void PanFrame::press(POINT p)
{
    if (p.x >= m_frame.left && p.x < m_frame.right && p.y >= m_frame.top && p.y < m_frame.bottom) {
        m_start = p;
        m_dragging = true;
    }
}

void PanFrame::release()
{
    m_start = {0, 0};
    m_dragging = false;
}

std::optional<POINT> PanFrame::move(POINT p)
{
    if (!m_dragging)
        return std::nullopt;
    int dx = p.x - m_start.x, dy = p.y - m_start.y;
    if (m_frame.left + dx < 0)
        dx = -m_frame.left;
    if (m_frame.right + dx > m_bw)
        dx = m_bw - m_frame.right;
    if (m_frame.top + dy < 0)
        dy = -m_frame.top;
    if (m_frame.bottom + dy > m_bh)
        dy = m_bh - m_frame.bottom;
    if (dx == 0 && dy == 0)
        return std::nullopt;
    m_frame = {m_frame.left + dx, m_frame.top + dy, m_frame.right + dx, m_frame.bottom + dy};
    // The start advances by the limited shift, not the pointer's, so after overshooting an edge
    // the pointer must come back before the frame follows.
    m_start = {m_start.x + dx, m_start.y + dy};
    // At the far edge the view goes to its last position, not the proportional one; every other
    // place maps proportionally (a long move to the near edge too), never below 0.
    auto axis = [](int d, int old, int frameStart, int frameEnd, int bitmap, int total, int client) {
        // An axis that did not move keeps its exact scroll value, which recomputing from whole
        // frame pixels could change.
        if (d == 0)
            return old;
        // The frame's rounded size would stop the view short: total 2050, client 500 and bitmap
        // 100 give a frame of 25, and its left edge at 75 maps to 1537 instead of 1550.
        if (frameEnd == bitmap)
            return std::max(total - client, 0);
        return bitmap > 0 ? std::max(int(int64_t(total) * frameStart / bitmap), 0) : old;
    };
    m_scroll = {axis(dx, m_scroll.x, m_frame.left, m_frame.right, m_bw, m_tw, m_cw),
                axis(dy, m_scroll.y, m_frame.top, m_frame.bottom, m_bh, m_th, m_ch)};
    return m_scroll;
}

DensityStep densityScroll(DensityScroll event, int current, int thumb)
{
    DensityStep s;
    switch (event) {
    case DensityScroll::LineLeft: s = {true, current - 1, true}; break;
    case DensityScroll::LineRight: s = {true, current + 1, true}; break;
    case DensityScroll::PageLeft: s = {true, current - 30, true}; break;
    case DensityScroll::PageRight: s = {true, current + 30, true}; break;
    case DensityScroll::ThumbReleased: s = {true, thumb, true}; break;
    case DensityScroll::ThumbDragged: s = {true, thumb, false}; break;
    case DensityScroll::ToLeft: s = {true, 0, false}; break;
    case DensityScroll::ToRight: s = {true, 255, false}; break;
    // Returns ahead of the clamp, so the current position passes through unchanged.
    case DensityScroll::End: return {false, current, false};
    }
    s.position = std::clamp(s.position, 0, 255);
    return s;
}

} // namespace kvview
