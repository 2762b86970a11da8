// Placing a page on the printable area: fax-width trim, margins against the physical offsets,
// fitting, bands; and the noise removal of JPEG pictures.
#include "output/plugins/qvoutprt/prt_p.h"

#include "platform/memory/dib.h"

#include <algorithm>
#include <span>

namespace kv::qvoutprt {

int faxTrim(int size)
{
    // Fax page widths (A4, B4, A3 at 200, 240 and 400 dpi ...) carry an unprintable margin.
    static constexpr std::pair<int, int> kTrim[] = {{1728, 74}, {2048, 24}, {2432, 94}, {3456, 148}, {4096, 48},
                                                    {4864, 186}, {5184, 224}, {6144, 74}, {7296, 280}};
    for (const auto& [width, loss] : kTrim)
        if (size == width)
            return loss;
    return 0;
}

Placement place(const PageGeometry& g)
{
    Placement p;
    const auto& d = g.device;
    const int res = g.resolution > 0 ? g.resolution : 200;
    if (d.dpiX <= 0 || d.dpiY <= 0)
        return p;
    const int lossX = faxTrim(g.width), lossY = faxTrim(g.height);
    const int trimW = g.width - lossX, trimH = g.height - lossY;
    const int firstX = lossX / 2;             // half the loss at the left
    const int firstY = lossY - lossY / 2;     // half at the bottom, the rest at the top

    if (g.fit) {
        double w = double(trimW) * d.dpiX / res, h = double(trimH) * d.dpiY / res;
        const bool wide = w > d.printableWidth, tall = h > d.printableHeight;
        if (wide || tall) {
            const double sx = double(d.printableWidth) / w, sy = double(d.printableHeight) / h;
            const double scale = wide && tall ? std::min(sx, sy) : wide ? sx : sy;
            w *= scale;
            h *= scale;
        }
        p = {trimW <= 0 || trimH <= 0, firstX, firstY, trimW, trimH, 0, 0, int(w), int(h)};
        return p;
    }

    // In bitmap pixels.
    const int64_t pw = int64_t(d.printableWidth) * res / d.dpiX, ph = int64_t(d.printableHeight) * res / d.dpiY;
    const int64_t offX = int64_t(d.offsetX) * res / d.dpiX, offY = int64_t(d.offsetY) * res / d.dpiY;
    const int64_t mX = int64_t(g.marginLeftMm) * res * 10 / 254, mY = int64_t(g.marginTopMm) * res * 10 / 254;
    int64_t startX = 0, skipX = 0, usedW = 0, startY = 0, skipY = 0, usedH = 0;
    if (mX > offX) {
        startX = mX - offX;
        usedW = std::min<int64_t>(trimW, pw - startX);
    } else {
        skipX = offX - mX; // the printer cannot reach these columns: they are cut, not shifted
        usedW = std::min<int64_t>(trimW - skipX, pw);
    }
    if (mY > offY) {
        startY = mY - offY;
        usedH = std::min<int64_t>(trimH, ph - startY);
    } else {
        skipY = offY - mY;
        usedH = std::min<int64_t>(trimH - skipY, ph);
    }
    usedW = std::max<int64_t>(0, std::min<int64_t>(usedW, g.width));
    usedH = std::max<int64_t>(0, std::min<int64_t>(usedH, g.height));
    if (usedW == 0 || usedH == 0)
        return p;
    p.empty = false;
    p.srcX = int(firstX + skipX);
    p.srcY = int(firstY + skipY);
    p.srcW = int(usedW);
    p.srcH = int(usedH);
    p.dstX = int(startX * d.dpiX / res);
    p.dstY = int(startY * d.dpiY / res);
    p.dstW = int(usedW * d.dpiX / res);
    p.dstH = int(usedH * d.dpiY / res);
    return p;
}

std::vector<Band> bands(const Placement& p)
{
    std::vector<Band> out;
    if (p.empty || p.srcH <= 0)
        return out;
    const int n = (p.srcH + 999) / 1000;
    const int rows = p.srcH / n, dots = p.dstH / n;
    for (int i = 0; i < n; ++i) {
        const bool last = i == n - 1;
        // The last band takes what the division leaves, so no row of the page is dropped.
        out.push_back({p.srcY + i * rows, last ? p.srcH - i * rows : rows, p.dstY + i * dots,
                       last ? p.dstH - i * dots : dots});
    }
    return out;
}

bool removeNoise(uint8_t* packed, std::size_t size, uint8_t threshold)
{
    auto v = kv::dib::view(std::span<uint8_t>(packed, size));
    if (!v)
        return false;
    if (v->bitCount != 24)
        return true;
    for (int y = 0; y < v->height; ++y) {
        uint8_t* row = v->row(y);
        for (int x = 0; x < v->width; ++x) {
            uint8_t* px = row + 3 * x;
            if (px[0] >= threshold && px[1] >= threshold && px[2] >= threshold)
                px[0] = px[1] = px[2] = 255;
        }
    }
    return true;
}

} // namespace kv::qvoutprt
