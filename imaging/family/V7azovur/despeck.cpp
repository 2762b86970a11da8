// DeSpeck: every 8-connected group of black pixels is traced once (an explicit stack, no
// recursion); a group whose box fits in 3 x 3 pixels is cleared. A traced group is never isolated
// from other black pixels, so "white around it" holds by construction.

#include "imaging/family/V7azovur/v7azovur.h"

#include <cstdint>
#include <new>
#include <vector>

namespace {

constexpr int64_t kSpeck = 3; // largest speck box, pixels a side

} // namespace

// Clears specks in place by flood-filling each black group from the first of its pixels that the
// scan meets. Returns 0 whether or not anything was cleared, and -1 on bad arguments or lack of
// memory.
INT DeSpeck(BYTE* bits, INT width, INT height, INT stride, INT polarity)
{
    if (!bits || width <= 0 || height <= 0 || stride <= 0 || int64_t(stride) * 8 < int64_t(width))
        return -1;
    try {
        const int64_t w = width, h = height, s = stride;
        const bool setIsBlack = polarity != 0;
        auto black = [&](int64_t x, int64_t y) {
            return bool(bits[y * s + (x >> 3)] & (0x80 >> (x & 7))) == setIsBlack;
        };
        // One bit per pixel, laid out like the page, so the same byte and mask arithmetic serves
        // both.
        std::vector<uint8_t> seen(size_t(s * h), 0);
        auto mark = [&](int64_t x, int64_t y) {
            uint8_t& b = seen[size_t(y * s + (x >> 3))];
            const uint8_t m = uint8_t(0x80 >> (x & 7));
            if (b & m)
                return false;
            b |= m;
            return true;
        };
        std::vector<int64_t> stack;
        std::vector<int64_t> group;
        const uint8_t whiteByte = setIsBlack ? 0x00 : 0xFF;
        for (int64_t y = 0; y < h; ++y) {
            const uint8_t* row = bits + y * s;
            for (int64_t k = 0; k * 8 < w; ++k) {
                // Padding bits can make the last byte differ from white; the loop below stops at
                // the page width, so they are never taken for pixels.
                if (row[k] == whiteByte)
                    continue; // eight white pixels
                for (int64_t x = k * 8; x < std::min<int64_t>(w, k * 8 + 8); ++x) {
                    if (!black(x, y) || !mark(x, y))
                        continue;
                    int64_t x0 = x, x1 = x, y0 = y, y1 = y;
                    group.clear();
                    // A pixel is stored as one number: with w = 100, x = 5 and y = 2 give 205, and
                    // 205 % 100 and 205 / 100 give them back.
                    stack.assign(1, y * w + x);
                    while (!stack.empty()) {
                        const int64_t at = stack.back();
                        stack.pop_back();
                        const int64_t px = at % w, py = at / w;
                        // A group that fits the box has at most 9 pixels, so the list is complete
                        // whenever it is used for clearing. Larger groups stop being recorded but
                        // are still traced to the end, so that all their pixels are marked.
                        if (group.size() <= size_t(kSpeck * kSpeck))
                            group.push_back(at);
                        x0 = std::min(x0, px), x1 = std::max(x1, px);
                        y0 = std::min(y0, py), y1 = std::max(y1, py);
                        for (int64_t ny = std::max<int64_t>(0, py - 1); ny <= std::min(h - 1, py + 1); ++ny)
                            for (int64_t nx = std::max<int64_t>(0, px - 1); nx <= std::min(w - 1, px + 1); ++nx)
                                if (black(nx, ny) && mark(nx, ny))
                                    stack.push_back(ny * w + nx);
                    }
                    // The differences are one less than the box's sides: columns 4 to 6 differ by
                    // 2 and pass, 4 to 7 differ by 3 and do not.
                    if (x1 - x0 < kSpeck && y1 - y0 < kSpeck) {
                        for (const int64_t at : group) {
                            const int64_t px = at % w, py = at / w;
                            uint8_t& b = bits[py * s + (px >> 3)];
                            const uint8_t m = uint8_t(0x80 >> (px & 7));
                            b = setIsBlack ? uint8_t(b & ~m) : uint8_t(b | m);
                        }
                    }
                }
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
