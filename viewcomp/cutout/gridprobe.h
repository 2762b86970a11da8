#pragma once
// Drives the grid from arbitrary bytes as a caller and a user could: image size, resolution,
// limits and profile values, then a script of mouse events, checking after every step what the
// callers rely on (the rectangle and the lines inside the image, the pitches within the limits,
// the line lists within their room, every piece of OK inside the image). Shared by the fuzz
// target and the sanitizer corpus test. Returns an empty text, or what broke.

#include "viewcomp/cutout/divgrid.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace kv::cutout::probe {

class Reader {
public:
    explicit Reader(std::span<const uint8_t> d) : m_d(d) {}
    template <class T>
    T get()
    {
        T v{};
        if (m_pos + sizeof v <= m_d.size())
            std::memcpy(&v, m_d.data() + m_pos, sizeof v);
        m_pos += sizeof v;
        return v;
    }
    bool done() const { return m_pos >= m_d.size(); }

private:
    std::span<const uint8_t> m_d;
    std::size_t m_pos = 0;
};

class ProbeView : public ViewPort {
public:
    ViewMap map() const override { return m; }
    int clientWidth() const override { return w; }
    int clientHeight() const override { return h; }
    int scrollMaxX() const override { return maxX; }
    int scrollMaxY() const override { return maxY; }
    void lineScroll(bool horizontal, int direction) override
    {
        int& pos = horizontal ? m.scrollX : m.scrollY;
        pos = std::clamp(pos + 16 * direction, 0, horizontal ? maxX : maxY);
    }
    ViewMap m;
    int w = 0, h = 0, maxX = 0, maxY = 0;
};

inline std::string check(const DivGrid& g)
{
    const GridRect& r = g.TrimRect;
    const int32_t w = g.imageWidth(), h = g.imageHeight();
    if (r.left < 0 || r.left > r.right || r.right > w || r.top < 0 || r.top > r.bottom || r.bottom > h)
        return "rectangle outside the image";
    const CellLimits& l = g.limits();
    if (g.PitchX < l.minimum || g.PitchX > l.maximum || g.PitchY < l.minimum || g.PitchY > l.maximum)
        return "pitch outside the limits";
    auto inside = [](const std::vector<int32_t>& lines, int32_t start, int32_t end) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] <= start || lines[i] >= end || (i && lines[i] <= lines[i - 1]))
                return false;
        return true;
    };
    if (!inside(g.verticalLines, r.left, r.right) || !inside(g.horizontalLines, r.top, r.bottom))
        return "a line outside the rectangle or out of order";
    if (g.verticalLines.size() > 2 * size_t(w / l.minimum) || g.horizontalLines.size() > 2 * size_t(h / l.minimum))
        return "a line list outgrew its room";
    const auto pieces = g.pieces();
    if (pieces.size() != size_t(g.rows()) * size_t(g.columns()))
        return "piece count differs from rows x columns";
    for (const GridRect& p : pieces)
        if (p.left < 0 || p.left > p.right || p.right > w || p.top < 0 || p.top > p.bottom || p.bottom > h)
            return "a piece outside the image";
    return {};
}

inline std::string run(std::span<const uint8_t> data)
{
    Reader in(data);
    const int32_t w = 1 + in.get<uint16_t>() % 20000, h = 1 + in.get<uint16_t>() % 20000;
    const int32_t ppmX = in.get<int32_t>(), ppmY = in.get<int32_t>();
    CellLimits limits = cellLimits(in.get<int32_t>(), in.get<int32_t>(), in.get<int32_t>(), in.get<int32_t>());
    // Cells of at least 1/200 of the image keep the pieces of one check in the tens of thousands;
    // smaller cells only make more of the same arithmetic.
    if (limits.minimum > 0)
        limits = cellLimits(std::max(limits.minimum, std::max(w, h) / 200), limits.minimum, limits.maximum, limits.maximum);
    ProfileGrid p;
    p.dimHorz = in.get<int32_t>();
    p.dimVert = in.get<int32_t>();
    p.rectLeft = in.get<int32_t>();
    p.rectTop = in.get<int32_t>();
    p.rectRight = in.get<int32_t>();
    p.rectBottom = in.get<int32_t>();
    p.xRes = in.get<int32_t>();
    p.yRes = in.get<int32_t>();
    // The entries refuse these before any dialog.
    if (limits.minimum <= 0 || limits.minimum > w || limits.minimum > h)
        return {};
    ProbeView view;
    view.m.zoom = kZooms[in.get<uint8_t>() % 5];
    view.w = 1 + in.get<uint16_t>() % 2000;
    view.h = 1 + in.get<uint16_t>() % 2000;
    view.maxX = std::max(0, w / view.m.zoom - view.w);
    view.maxY = std::max(0, h / view.m.zoom - view.h);

    DivGrid g(w, h, limits);
    g.setUp(p, dpiOfPelsPerMeter(ppmX), dpiOfPelsPerMeter(ppmY), view.m.zoom);
    if (std::string why = check(g); !why.empty())
        return "set-up: " + why;
    for (int step = 0; step < 64 && !in.done(); ++step) {
        const uint8_t what = in.get<uint8_t>();
        const int button = in.get<uint8_t>() % 4, shift = in.get<uint8_t>() % 8;
        const int x = in.get<int16_t>() % 2100, y = in.get<int16_t>() % 2100;
        switch (what % 5) {
        case 0: g.mouseDown(view, button, shift, x, y); break;
        case 1: g.mouseMove(view, button, shift, x, y); break;
        case 2: g.mouseUp(view, button, shift, x, y); break;
        case 3: g.deactivate(view, x, y); break;
        case 4: {
            // Zoom buttons: the grid stays; the view maps anew.
            view.m.zoom = kZooms[what / 5 % 5];
            view.maxX = std::max(0, w / view.m.zoom - view.w);
            view.maxY = std::max(0, h / view.m.zoom - view.h);
            view.m.scrollX = std::min(view.m.scrollX, view.maxX);
            view.m.scrollY = std::min(view.m.scrollY, view.maxY);
            break;
        }
        }
        (void)g.feedback(view.map());
        if (std::string why = check(g); !why.empty())
            return "step " + std::to_string(step) + ": " + why;
    }
    return {};
}

} // namespace kv::cutout::probe
