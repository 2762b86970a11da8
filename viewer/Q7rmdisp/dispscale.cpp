/*
 * Converts a stored DIB page and a scale into view sizes, box positions, tiles and finished
 * pixels. Sizes and box edges are divided first and multiplied afterwards, while sourceSpan goes
 * the other way, from a view pixel back to a half-open range of displayed page pixels. renderArea
 * checks the page and the area, then for each view row either copies single pixels or sums blocks
 * by one of three routes: 16-bit column sums, whole stored rows, or pixel by pixel through
 * PixelSource, which undoes the rotation. The summing routes share one rounded division, so they
 * give equal results. Nothing is kept between calls.
 */
#include "viewer/Q7rmdisp/dispscale.h"

#include <algorithm>
#include <array>

namespace kv::disp {

Scale scaleFromCode(int code)
{
    // Both pairs start at 1, so the branch not taken leaves a neutral factor.
    Scale s;
    if (code < 100) {
        // Zero and negative codes become divisor 1, which is the 1:1 scale.
        const int d = std::max(code, 1);
        s.reduction = {d, d};
    } else {
        // The integer division drops the rest: code 250 enlarges by 2.
        s.enlargement = {code / 100, code / 100};
    }
    return s;
}

std::size_t dibStride(int width, int bitCount)
{
    // Widening to 64 bits before multiplying keeps the bit count from wrapping. Three pixels of 24
    // bits give (72 + 31) / 32 * 4 = 12 bytes.
    return std::size_t((uint64_t(unsigned(width)) * unsigned(bitCount) + 31) / 32 * 4);
}

bool PageRaster::valid() const
{
    if (width <= 0 || height <= 0)
        return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return false;
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        return false;
    // A positive width makes dibStride at least 4, so the first test also rules out dividing by a
    // zero stride. Dividing the span's size avoids a stride * height product that could overflow.
    if (stride < dibStride(width, bitCount) || rows.size() / stride < std::size_t(height))
        return false;
    // A table shorter than the depth allows still passes; PixelSource leaves the absent entries at
    // 0, which is black.
    if (bitCount <= 8 && palette.empty())
        return false;
    return true;
}

int toView(int length, int divisor, int factor)
{
    if (length <= 0)
        return 0;
    // The lower clamp keeps tiny pages visible: 20 / 48 is 0 and becomes 1. An empty length has
    // already returned 0.
    const int64_t v = int64_t(length / std::max(divisor, 1)) * std::max(factor, 1);
    return int(std::clamp<int64_t>(v, 1, INT32_MAX));
}

SIZE viewSize(int displayedWidth, int displayedHeight, const Scale& scale)
{
    return {toView(displayedWidth, scale.reduction.x, scale.enlargement.x),
            toView(displayedHeight, scale.reduction.y, scale.enlargement.y)};
}

namespace {

LONG edgeToView(LONG v, int divisor, int factor)
{
    // There is no minimum of one here, so a box can collapse: edges 9 and 15 at 1/8 both land on
    // 1. Negative edges truncate towards zero.
    const int64_t r = int64_t(v) / std::max(divisor, 1) * std::max(factor, 1);
    return LONG(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

} // namespace

RECT pageToView(const RECT& page, const Scale& scale)
{
    return {edgeToView(page.left, scale.reduction.x, scale.enlargement.x),
            edgeToView(page.top, scale.reduction.y, scale.enlargement.y),
            edgeToView(page.right, scale.reduction.x, scale.enlargement.x),
            edgeToView(page.bottom, scale.reduction.y, scale.enlargement.y)};
}

TileGrid tileGrid(const RECT& asked, SIZE view, int tileSize)
{
    TileGrid g;
    tileSize = std::max(tileSize, 1);
    g.tileWidth = g.tileHeight = tileSize;
    const RECT c{std::max<LONG>(asked.left, 0), std::max<LONG>(asked.top, 0), std::min<LONG>(asked.right, view.cx),
                 std::min<LONG>(asked.bottom, view.cy)};
    // The counts stay 0 but the cell size is set, and tileRect then answers every index with an
    // empty rectangle.
    if (c.right <= c.left || c.bottom <= c.top)
        return g;
    g.covered = c;
    // The right edge is exclusive, so the last covered pixel is right - 1. For 60 to 200 with
    // cells of 64 this is 199 / 64 - 60 / 64 + 1 = 4 columns.
    g.columns = int((c.right - 1) / tileSize - c.left / tileSize + 1);
    g.rows = int((c.bottom - 1) / tileSize - c.top / tileSize + 1);
    return g;
}

RECT tileRect(const TileGrid& g, int column, int row)
{
    if (column < 0 || row < 0 || column >= g.columns || row >= g.rows)
        return {};
    // Column 0 is the cell that holds the covered left edge, not the view's first cell. With left
    // 130 and cells of 64, column 1 starts at (2 + 1) * 64 = 192.
    const LONG x0 = (g.covered.left / g.tileWidth + column) * g.tileWidth;
    const LONG y0 = (g.covered.top / g.tileHeight + row) * g.tileHeight;
    return {std::max(x0, g.covered.left), std::max(y0, g.covered.top), std::min<LONG>(x0 + g.tileWidth, g.covered.right),
            std::min<LONG>(y0 + g.tileHeight, g.covered.bottom)};
}

Span sourceSpan(int v, int divisor, int factor, int displayed)
{
    const int64_t first = int64_t(v) * divisor / factor;
    // Under enlargement both quotients can be equal, so the end is raised to keep one pixel: v = 4
    // at 2x gives 2 and 5 / 2 = 2, hence [2, 3). Divisor and factor must not be 0; renderArea
    // raises them to at least 1.
    const int64_t last = std::max(first + 1, int64_t(v + 1) * divisor / factor);
    return {int(std::min<int64_t>(first, displayed - 1)), int(std::min<int64_t>(last, displayed))};
}

namespace {

struct Rgb {
    // Totals over a block, not 8-bit channels: a white 48 x 48 block already reaches 587520 in
    // each.
    uint32_t r, g, b;
};

// One page pixel as 0x00RRGGBB, from the displayed position.
class PixelSource {
public:
    explicit PixelSource(const PageRaster& p) : m_p(p)
    {
        // Flattening the table once spares a conversion per pixel. All 256 slots exist, so any
        // 8-bit index stays inside the array.
        for (std::size_t i = 0; i < m_lut.size() && i < p.palette.size(); ++i) {
            const RGBQUAD& q = p.palette[i];
            m_lut[i] = (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
        }
    }

    uint32_t at(int dx, int dy) const
    {
        // The turn is undone here, giving stored coordinates counted from the top. On a page 3
        // wide at 90 degrees, displayed (0, 0) reads stored (2, 0), the top right pixel.
        int sx = dx, sy = dy;
        switch (m_p.rotation) {
        case 90:
            sx = m_p.width - 1 - dy;
            sy = dx;
            break;
        case 180:
            sx = m_p.width - 1 - dx;
            sy = m_p.height - 1 - dy;
            break;
        case 270:
            sx = dy;
            sy = m_p.height - 1 - dx;
            break;
        default:
            break;
        }
        const uint8_t* row = m_p.rows.data() + std::size_t(m_p.height - 1 - sy) * m_p.stride;
        switch (m_p.bitCount) {
        case 1:
            // The leftmost pixel sits in the highest bit: sx = 10 reads byte 1 shifted right by 5.
            return m_lut[(row[sx >> 3] >> (7 - (sx & 7))) & 1];
        case 4:
            return m_lut[(sx & 1) ? (row[sx >> 1] & 0x0F) : (row[sx >> 1] >> 4)];
        case 8:
            return m_lut[row[sx]];
        case 24: {
            const uint8_t* p = row + std::size_t(sx) * 3;
            return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        default: {
            const uint8_t* p = row + std::size_t(sx) * 4;
            return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        }
    }

    const std::array<uint32_t, 256>& lut() const { return m_lut; }

private:
    // Held by reference, so the raster must outlive this object.
    const PageRaster& m_p;
    std::array<uint32_t, 256> m_lut{};
};

// Adds one stored row (rotation 0: a displayed row) to the sums of the view columns, the depth
// known at compile time: the inner loop of every reduction of an upright page.
template <int Bits>
void addRow(const uint8_t* row, const std::vector<Span>& cols, std::vector<Rgb>& sums,
            const std::array<uint32_t, 256>& lut)
{
    for (size_t i = 0; i < cols.size(); ++i) {
        Rgb& s = sums[i];
        for (int x = cols[i].first; x < cols[i].last; ++x) {
            uint32_t c;
            if constexpr (Bits == 24 || Bits == 32) {
                const uint8_t* p = row + size_t(x) * (Bits / 8);
                s.r += p[2];
                s.g += p[1];
                s.b += p[0];
                // Colour depths have added their bytes directly; c is never set for them, so the
                // unpacking below must be skipped.
                continue;
            } else if constexpr (Bits == 8) {
                c = lut[row[x]];
            } else if constexpr (Bits == 4) {
                c = lut[(x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4)];
            } else {
                c = lut[(row[x >> 3] >> (7 - (x & 7))) & 1];
            }
            s.r += (c >> 16) & 0xFF;
            s.g += (c >> 8) & 0xFF;
            s.b += c & 0xFF;
        }
    }
}

} // namespace

bool renderArea(const PageRaster& page, const Scale& scale, const RECT& area, std::span<uint32_t> out)
{
    if (!page.valid())
        return false;
    const int dw = page.displayedWidth(), dh = page.displayedHeight();
    const SIZE view = viewSize(dw, dh, scale);
    if (area.left < 0 || area.top < 0 || area.right > view.cx || area.bottom > view.cy || area.right <= area.left ||
        area.bottom <= area.top)
        return false;
    const int w = int(area.right - area.left), h = int(area.bottom - area.top);
    if (out.size() < std::size_t(w) * std::size_t(h))
        return false;
    // The same floor of 1 as in toView, so the spans agree with the view size checked above.
    const int divX = std::max(scale.reduction.x, 1), facX = std::max(scale.enlargement.x, 1);
    const int divY = std::max(scale.reduction.y, 1), facY = std::max(scale.enlargement.y, 1);
    const PixelSource src(page);

    // Column spans are the same for every view row, so they are worked out once.
    std::vector<Span> cols(std::size_t(w), Span{});
    for (int i = 0; i < w; ++i)
        cols[std::size_t(i)] = sourceSpan(int(area.left) + i, divX, facX, dw);
    std::vector<Rgb> sums(static_cast<std::size_t>(w));
    // Colour pages, upright: the rows of a block are first added byte by byte down the columns
    // (a straight run the compiler vectorises), and only the column sums are then added across,
    // in place of three loads and sums per page pixel in an inner loop of a few pixels.
    const bool byColumns = page.rotation == 0 && (page.bitCount == 24 || page.bitCount == 32) &&
                           (divX > 1 || divY > 1) && divY <= 257;
    const std::size_t bpp = std::size_t(page.bitCount / 8);
    const std::size_t firstByte = std::size_t(cols.front().first) * bpp;
    // Only the bytes of the asked columns are held. Sixteen bits suffice because byColumns limits
    // a block to 257 rows, and 257 * 255 = 65535.
    std::vector<uint16_t> down(byColumns ? std::size_t(cols.back().last) * bpp - firstByte : 0);
    for (int j = 0; j < h; ++j) {
        const Span rows = sourceSpan(int(area.top) + j, divY, facY, dh);
        uint32_t* dst = out.data() + std::size_t(j) * std::size_t(w);
        if (divX == 1 && divY == 1) {
            // 1:1 or enlarged: each view pixel repeats one page pixel.
            for (int i = 0; i < w; ++i)
                dst[i] = 0xFF000000u | src.at(cols[std::size_t(i)].first, rows.first);
            continue;
        }
        std::fill(sums.begin(), sums.end(), Rgb{0, 0, 0});
        if (byColumns) {
            std::fill(down.begin(), down.end(), uint16_t(0));
            uint16_t* const acc = down.data();
            const std::size_t n = down.size();
            for (int y = rows.first; y < rows.last; ++y) {
                const uint8_t* row = page.rows.data() + size_t(page.height - 1 - y) * page.stride + firstByte;
                for (std::size_t b = 0; b < n; ++b)
                    acc[b] = uint16_t(acc[b] + row[b]);
            }
            for (int i = 0; i < w; ++i) {
                Rgb& sum = sums[std::size_t(i)];
                // The sums begin at firstByte of the page row, so that offset is taken off again.
                const uint16_t* p = acc + std::size_t(cols[std::size_t(i)].first) * bpp - firstByte;
                for (int x = cols[std::size_t(i)].first; x < cols[std::size_t(i)].last; ++x, p += bpp) {
                    sum.r += p[2];
                    sum.g += p[1];
                    sum.b += p[0];
                }
            }
        } else if (page.rotation == 0) {
            // Palette pages come here, and so do colour pages whose vertical divisor exceeds 257.
            for (int y = rows.first; y < rows.last; ++y) {
                const uint8_t* row = page.rows.data() + size_t(page.height - 1 - y) * page.stride;
                switch (page.bitCount) {
                case 1: addRow<1>(row, cols, sums, src.lut()); break;
                case 4: addRow<4>(row, cols, sums, src.lut()); break;
                case 8: addRow<8>(row, cols, sums, src.lut()); break;
                case 24: addRow<24>(row, cols, sums, src.lut()); break;
                default: addRow<32>(row, cols, sums, src.lut()); break;
                }
            }
        } else for (int y = rows.first; y < rows.last; ++y) {
            for (int i = 0; i < w; ++i) {
                Rgb& s = sums[std::size_t(i)];
                for (int x = cols[std::size_t(i)].first; x < cols[std::size_t(i)].last; ++x) {
                    const uint32_t c = src.at(x, y);
                    s.r += (c >> 16) & 0xFF;
                    s.g += (c >> 8) & 0xFF;
                    s.b += c & 0xFF;
                }
            }
        }
        const uint32_t blockRows = uint32_t(rows.last - rows.first);
        for (int i = 0; i < w; ++i) {
            // Counts the pixels really summed. A span is cut short when a page side is smaller
            // than the divisor, such as 20 pixels at 1/48.
            const uint32_t n = blockRows * uint32_t(cols[std::size_t(i)].last - cols[std::size_t(i)].first);
            const Rgb& s = sums[std::size_t(i)];
            // Adding n / 2 rounds to nearest: two white pixels of four give (510 + 2) / 4 = 128.
            dst[i] = 0xFF000000u | (((s.r + n / 2) / n) << 16) | (((s.g + n / 2) / n) << 8) | ((s.b + n / 2) / n);
        }
    }
    return true;
}

uint32_t lightestColour(std::span<const RGBQUAD> palette)
{
    if (palette.empty())
        return 0xFFFFFFFFu;
    const RGBQUAD* best = &palette[0];
    for (const RGBQUAD& q : palette)
        if (int(q.rgbRed) + q.rgbGreen + q.rgbBlue > int(best->rgbRed) + best->rgbGreen + best->rgbBlue)
            best = &q;
    return 0xFF000000u | (uint32_t(best->rgbRed) << 16) | (uint32_t(best->rgbGreen) << 8) | best->rgbBlue;
}

int minimumScale(int displayedWidth, int displayedHeight)
{
    // Ordered from largest to smallest, so the first divisor that fits is the answer.
    static constexpr int kDivisors[] = {48, 32, 24, 16, 8, 4, 2};
    const int shorter = std::min(displayedWidth, displayedHeight);
    for (int d : kDivisors)
        if (shorter / d >= 32)
            return d;
    return 1;
}

} // namespace kv::disp
