/*
 * Draws repeatable 1-bit pages of letter-like shapes. textPage takes a white page from blankPage,
 * walks down it baseline by baseline and along each line word by word, and sets black pixels
 * through box, which clips to the page because Bilevel::set does not. Each random choice comes
 * from one generator, so equal arguments give equal pages, and adding or moving a draw changes
 * what is drawn after it.
 */
#include "imaging/family/V7azovur/tests/textpage.h"

#include <algorithm>

namespace kv::v7::testing {

namespace {

struct Rng {
    uint64_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 11);
    }
    int in(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
};

void box(Bilevel& p, int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, p.width), y1 = std::min(y1, p.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            p.set(x, y);
}

} // namespace

Bilevel blankPage(int width, int height)
{
    Bilevel p;
    p.width = width;
    p.height = height;
    // Rows round up to whole 32-bit words: a width of 850 gives 881 / 32 = 27 words, 108 bytes.
    p.stride = (size_t(width) + 31) / 32 * 4;
    p.bits.assign(p.stride * size_t(height), 0);
    return p;
}

Bilevel textPage(int width, int height, int dpi, uint32_t seed)
{
    Bilevel p = blankPage(width, height);
    // A xorshift state of zero would stay zero; the constant's upper half is non-zero and a 32-bit
    // seed cannot cancel it.
    Rng rng{0x9E3779B97F4A7C15ull ^ seed};
    // At 300 dpi this gives an x-height of 25, ascender 18, pitch 66, stroke 3 and margin 225
    // pixels.
    const int xHeight = dpi * 12 / 72 / 2;       // lower-case letters
    const int ascender = xHeight * 3 / 4;        // above the x-height
    const int pitch = dpi * 16 / 72;             // baseline to baseline
    const int stroke = std::max(2, dpi / 100);
    const int margin = dpi * 3 / 4;
    int lineInParagraph = 0;
    for (int base = margin + xHeight + ascender; base + xHeight / 2 < height - margin; base += pitch) {
        const bool last = ++lineInParagraph == 6;
        const int lineEnd = last ? margin + (width - 2 * margin) * rng.in(30, 70) / 100 : width - margin;
        for (int x = margin; x + xHeight < lineEnd;) {
            const int letters = rng.in(2, 8);
            for (int l = 0; l < letters && x + xHeight < lineEnd; ++l) {
                const int w = xHeight * rng.in(60, 100) / 100;
                const int top = base - xHeight - (rng.in(0, 3) == 0 ? ascender : 0);
                const int bottom = base + (rng.in(0, 6) == 0 ? xHeight / 2 : 0);
                box(p, x, top, x + stroke, bottom); // stem
                switch (rng.in(0, 2)) {
                case 0: // bowl
                    box(p, x, base - xHeight, x + w, base - xHeight + stroke);
                    box(p, x, base - stroke, x + w, base);
                    box(p, x + w - stroke, base - xHeight, x + w, base);
                    break;
                case 1: // arch
                    box(p, x, base - xHeight, x + w, base - xHeight + stroke);
                    box(p, x + w - stroke, base - xHeight, x + w, base);
                    break;
                default: // diagonal
                    // One box a row, shifted right in step with d, joins into a slanted stroke.
                    for (int d = 0; d < xHeight; ++d) {
                        const int dx = x + d * w / xHeight;
                        box(p, dx, base - xHeight + d, dx + stroke, base - xHeight + d + 1);
                    }
                    break;
                }
                x += w + stroke * 2;
            }
            x += xHeight; // word space
        }
        if (last) {
            lineInParagraph = 0;
            // Adds to the loop's own step, so at 300 dpi paragraphs lie 66 + 33 = 99 pixels apart.
            base += pitch / 2;
        }
    }
    return p;
}

} // namespace kv::v7::testing
