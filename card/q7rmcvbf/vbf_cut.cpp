// Automatic cut-out: the cards lying on one scanned page.
//
// The page is reduced to a grid of cells about half a millimetre wide; a cell is marked when any
// pixel in it differs from the background (white on a light background, black on a dark one,
// decided by the page's border). Marked cells are grown by about two millimetres so that a
// card's printing and edges join into one piece, the pieces are found as 8-connected
// components, and each card's rectangle is the exact extent of the differing pixels of its
// piece. Pieces smaller than 25 mm either way are specks, not cards. A card turned by a degree
// or two keeps its whole area inside its rectangle.

#include "card/q7rmcvbf/vbf_p.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <climits>
#include <cstdint>
#include <vector>

namespace vbf {

namespace {

struct Box {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
};

} // namespace

std::vector<CutRect> findCards(const Page& source)
{
    Page grey;
    if (source.bits != 1)
        grey = binarise(source);
    const Page& bin = source.bits == 1 ? source : grey;
    if (bin.width <= 0 || bin.height <= 0)
        return {};
    const int32_t w = bin.width, h = bin.height;
    const int dpi = bin.dpi > 0 ? bin.dpi : 400;

    // Background: the colour of most of a border strip.
    const int32_t edge = std::max<int32_t>(1, std::min<int32_t>(8, std::min(w, h) / 8));
    uint64_t borderBlack = 0, borderAll = 0;
    for (int32_t y = 0; y < h; ++y) {
        const bool band = y < edge || y >= h - edge;
        for (int32_t x = 0; x < w; ++x) {
            if (!band && x == edge)
                x = std::max(x, w - edge);
            borderBlack += bin.black(x, y);
            ++borderAll;
        }
    }
    const bool darkBackground = borderBlack * 2 > borderAll;
    const uint8_t flip = darkBackground ? 0xFF : 0x00;

    const int32_t cell = std::max(4, dpi / 50);
    const int32_t gw = (w + cell - 1) / cell, gh = (h + cell - 1) / cell;
    std::vector<uint8_t> marked(std::size_t(gw) * std::size_t(gh), 0);
    const std::size_t rowBytes = (std::size_t(w) + 7) / 8;
    const uint8_t tailMask = (w & 7) ? uint8_t(0xFF << (8 - (w & 7))) : 0xFF;
    // The differing pixels of byte b of a row (background bits cleared).
    auto differing = [&](const uint8_t* r, std::size_t b) {
        uint8_t v = uint8_t(r[b] ^ flip);
        return b == rowBytes - 1 ? uint8_t(v & tailMask) : v;
    };
    // Next byte at or after b that holds a differing pixel, skipping eight bytes at a time.
    auto nextByte = [&](const uint8_t* r, std::size_t b) {
        const uint64_t bg = flip ? ~uint64_t(0) : 0;
        while (b + 8 < rowBytes) {
            uint64_t word;
            std::memcpy(&word, r + b, 8);
            if (word != bg)
                break;
            b += 8;
        }
        while (b < rowBytes && !differing(r, b))
            ++b;
        return b;
    };
    // With cells of whole bytes (8 pixels at 400 dpi) every byte lies in one cell: a table gives
    // it without dividing.
    std::vector<int32_t> byteCell;
    if (cell % 8 == 0)
        for (std::size_t b = 0; b < rowBytes; ++b)
            byteCell.push_back(int32_t(b * 8) / cell);
    const bool wholeBytes = !byteCell.empty();
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* r = bin.row(y);
        uint8_t* g = marked.data() + std::size_t(y / cell) * std::size_t(gw);
        for (std::size_t b = nextByte(r, 0); b < rowBytes; b = nextByte(r, b + 1)) {
            if (wholeBytes) {
                g[byteCell[b]] = 1;
                continue;
            }
            const uint8_t v = differing(r, b);
            const int32_t x0 = int32_t(b * 8) + std::countl_zero(v);
            const int32_t x1 = int32_t(b * 8) + 7 - std::countr_zero(v);
            if (x0 / cell == x1 / cell) {
                g[x0 / cell] = 1;
                continue;
            }
            for (int bit = 0; bit < 8; ++bit)
                if (v & (0x80 >> bit))
                    g[(int32_t(b * 8) + bit) / cell] = 1;
        }
    }

    // Grow the marks (a square of radius r cells) so that printing and edges join: a cell is
    // grown when a marked cell lies within r of it in its row, then within r of that in its
    // column. Sliding counts of the window keep each pass linear; the column pass runs whole
    // rows at a time.
    const int32_t r = std::max(1, (dpi * 2 / 25) / cell);
    std::vector<uint8_t> grownRows(marked.size(), 0), grown(marked.size(), 0);
    for (int32_t y = 0; y < gh; ++y) {
        const uint8_t* m = marked.data() + std::size_t(y) * gw;
        uint8_t* out = grownRows.data() + std::size_t(y) * gw;
        int32_t count = 0;
        for (int32_t x = 0; x < std::min(r, gw); ++x)
            count += m[x];
        for (int32_t x = 0; x < gw; ++x) {
            if (x + r < gw)
                count += m[x + r];
            if (x - r - 1 >= 0)
                count -= m[x - r - 1];
            out[x] = count > 0;
        }
    }
    {
        std::vector<int32_t> count(std::size_t(gw), 0);
        auto add = [&](int32_t row, int32_t sign) {
            const uint8_t* m = grownRows.data() + std::size_t(row) * gw;
            for (int32_t x = 0; x < gw; ++x)
                count[std::size_t(x)] += sign * m[x];
        };
        for (int32_t y = 0; y < std::min(r, gh); ++y)
            add(y, 1);
        for (int32_t y = 0; y < gh; ++y) {
            if (y + r < gh)
                add(y + r, 1);
            if (y - r - 1 >= 0)
                add(y - r - 1, -1);
            uint8_t* out = grown.data() + std::size_t(y) * gw;
            for (int32_t x = 0; x < gw; ++x)
                out[x] = count[std::size_t(x)] > 0;
        }
    }

    // Pieces: 8-connected components of the grown grid.
    std::vector<int32_t> label(grown.size(), 0);
    std::vector<int32_t> stack;
    int32_t pieces = 0;
    const int32_t neighbours[8] = {-gw - 1, -gw, -gw + 1, -1, 1, gw - 1, gw, gw + 1};
    for (int32_t start = 0; start < gw * gh; ++start) {
        if (!grown[std::size_t(start)] || label[std::size_t(start)])
            continue;
        ++pieces;
        label[std::size_t(start)] = pieces;
        stack.push_back(start);
        while (!stack.empty()) {
            const int32_t c = stack.back();
            stack.pop_back();
            const int32_t cx = c % gw, cy = c / gw;
            if (cx > 0 && cy > 0 && cx < gw - 1 && cy < gh - 1) {
                // Inside the grid: all eight neighbours exist.
                for (const int32_t off : neighbours) {
                    const std::size_t n = std::size_t(c + off);
                    if (grown[n] && !label[n]) {
                        label[n] = pieces;
                        stack.push_back(int32_t(n));
                    }
                }
                continue;
            }
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t nx = cx + dx, ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= gw || ny >= gh)
                        continue;
                    const std::size_t n = std::size_t(ny) * gw + nx;
                    if (grown[n] && !label[n]) {
                        label[n] = pieces;
                        stack.push_back(int32_t(n));
                    }
                }
        }
    }

    // Exact extent of the differing pixels of each piece (marked cells only).
    std::vector<Box> boxes(std::size_t(pieces) + 1);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = bin.row(y);
        const std::size_t gy = std::size_t(y / cell) * gw;
        for (std::size_t b = nextByte(row, 0); b < rowBytes; b = nextByte(row, b + 1)) {
            const uint8_t v = differing(row, b);
            const int32_t x0 = int32_t(b * 8) + std::countl_zero(v);
            const int32_t x1 = int32_t(b * 8) + 7 - std::countr_zero(v);
            const int32_t l0 = label[gy + std::size_t(wholeBytes ? byteCell[b] : x0 / cell)];
            const int32_t l1 = wholeBytes ? l0 : label[gy + std::size_t(x1 / cell)];
            auto extend = [&](int32_t lab, int32_t a, int32_t z) {
                Box& bx = boxes[std::size_t(lab)];
                bx.x0 = std::min(bx.x0, a);
                bx.x1 = std::max(bx.x1, z);
                bx.y0 = std::min(bx.y0, y);
                bx.y1 = std::max(bx.y1, y);
            };
            if (l0 == l1) {
                extend(l0, x0, x1);
                continue;
            }
            for (int bit = 0; bit < 8; ++bit)
                if (v & (0x80 >> bit)) {
                    const int32_t x = int32_t(b * 8) + bit;
                    extend(label[gy + std::size_t(x / cell)], x, x);
                }
        }
    }

    const int32_t minSide = dpi * 25 * 10 / 254; // 25 mm
    std::vector<CutRect> found;
    for (int32_t i = 1; i <= pieces; ++i) {
        const Box& b = boxes[std::size_t(i)];
        if (b.x1 < 0)
            continue;
        const int32_t bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
        if (bw < minSide || bh < minSide)
            continue;
        // A piece that is the whole page is the background itself (an empty scan), not a card.
        if (bw >= w - 2 * edge && bh >= h - 2 * edge)
            continue;
        found.push_back(CutRect{b.x0, b.y0, bw, bh});
    }

    // Rows, top to bottom; a card whose middle lies above the bottom of the row being built joins
    // it. Within a row, left to right.
    std::sort(found.begin(), found.end(), [](const CutRect& a, const CutRect& b) { return a.top < b.top; });
    std::vector<CutRect> ordered;
    std::size_t i = 0;
    while (i < found.size()) {
        std::size_t j = i + 1;
        int32_t bottom = found[i].top + found[i].height;
        while (j < found.size() && found[j].top + found[j].height / 2 < bottom) {
            bottom = std::max(bottom, found[j].top + found[j].height);
            ++j;
        }
        std::sort(found.begin() + std::ptrdiff_t(i), found.begin() + std::ptrdiff_t(j),
                  [](const CutRect& a, const CutRect& b) { return a.left < b.left; });
        ordered.insert(ordered.end(), found.begin() + std::ptrdiff_t(i), found.begin() + std::ptrdiff_t(j));
        i = j;
    }
    return ordered;
}

} // namespace vbf
