/*
 * Builds synthetic one-bit pages that come out the same whenever kind, size and seed are the same.
 * makePage zeroes a buffer, seeds a small generator and fills the page in the branch for the
 * requested kind; only the text and noise kinds draw numbers from the generator. Shapes go through
 * box, which clips to the page, so callers may compute coordinates past an edge. The checker and
 * noise loops set pixels directly and keep within bounds themselves.
 */
#include "imaging/family/Q7RMTPRS/tests/faxpages.h"

#include <algorithm>

namespace kv::fax::testing {

namespace {

// A xorshift generator. The state must not be zero, since shifting and xoring zero yields zero for
// ever. The range of in() includes both ends, so in(2, 4) gives 2, 3 or 4; lo must not exceed hi.
struct Rng {
    uint64_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 11);
    }
    uint32_t in(uint32_t lo, uint32_t hi) { return lo + next() % (hi - lo + 1); }
};

// Blackens columns x0 to x1 - 1 of rows y0 to y1 - 1; a rectangle left empty by clipping sets
// nothing.
void box(Page& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, p.width);
    y1 = std::min<int64_t>(y1, p.height);
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
            p.set(uint32_t(x), uint32_t(y));
}

void drawText(Page& p, Rng& rng)
{
    const uint32_t margin = p.width / 12;
    const uint32_t pitch = 48;
    const uint32_t glyphHeight = 30;
    // Lines of text start at rows 8, 56, 104 and so on; a page less than 38 rows high gets none.
    for (uint32_t top = 8; top + glyphHeight <= p.height; top += pitch) {
        uint32_t x = margin;
        const uint32_t lineEnd = p.width - margin;
        while (x + 8 < lineEnd) {
            const uint32_t w = rng.in(10, 30);
            if (rng.in(0, 9) == 0) { // a space between words
                x += w;
                continue;
            }
            const int strokes = int(rng.in(2, 4));
            for (int s = 0; s < strokes; ++s) {
                switch (rng.in(0, 2)) {
                case 0: { // vertical stem
                    // w is at least 10, so w - 4 cannot wrap below zero, and the 3-pixel stem
                    // stays within the glyph's width.
                    const int64_t sx = x + rng.in(0, w - 4);
                    const int64_t sy = top + rng.in(0, 10);
                    box(p, sx, sy, sx + 3, top + glyphHeight - rng.in(0, 8));
                    break;
                }
                case 1: { // horizontal bar
                    const int64_t sy = top + rng.in(0, glyphHeight - 3);
                    box(p, x, sy, x + w, sy + 3);
                    break;
                }
                default: // diagonal
                    for (uint32_t d = 0; d < glyphHeight; ++d) {
                        const int64_t dx = x + int64_t(d) * w / glyphHeight;
                        box(p, dx, top + d, dx + 3, top + d + 1);
                    }
                    break;
                }
            }
            x += w + rng.in(3, 8);
        }
    }
}

} // namespace

Page makePage(PageKind kind, uint32_t width, uint32_t height, uint32_t seed)
{
    Page p;
    p.width = width;
    p.height = height;
    // Rounds up to whole 32-bit words: width 33 gives (33 + 31) / 32 = 2 words, or 8 bytes.
    p.stride = ((size_t(width) + 31) / 32) * 4;
    p.bits.assign(p.stride * height, 0);
    Rng rng{0x9E3779B97F4A7C15ull ^ (uint64_t(seed) * 0x100000001B3ull) ^ width};
    switch (kind) {
    case PageKind::White:
        break;
    case PageKind::Black:
        box(p, 0, 0, width, height);
        break;
    case PageKind::Checker:
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = (y & 1); x < width; x += 2)
                p.set(x, y);
        break;
    case PageKind::Noise:
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (rng.next() & 0x100)
                    p.set(x, y);
        break;
    case PageKind::Text:
        drawText(p, rng);
        break;
    case PageKind::Columns:
        for (uint32_t y = 0; y < height; ++y) {
            // Bands are 3 rows high. Bars start 6 pixels apart and are 1, 2 or 3 wide in turn, so
            // k = 1 covers columns 8 and 9.
            const uint32_t bars = std::min<uint32_t>(y / 3, 40);
            for (uint32_t k = 0; k < bars; ++k)
                box(p, int64_t(k) * 6 + 2, y, int64_t(k) * 6 + 2 + 1 + k % 3, y + 1);
            // Every other band also ends black, an odd number of changes.
            if ((y / 3) % 2 == 1)
                box(p, int64_t(width) - 2, y, width, y + 1);
        }
        break;
    }
    return p;
}

std::string kindName(PageKind kind)
{
    switch (kind) {
    case PageKind::Text: return "text";
    case PageKind::White: return "white";
    case PageKind::Black: return "black";
    case PageKind::Checker: return "checker";
    case PageKind::Noise: return "noise";
    case PageKind::Columns: return "columns";
    }
    return "?";
}

} // namespace kv::fax::testing
