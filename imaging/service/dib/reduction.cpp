// DibReduction: black and white by fixed threshold, ordered dither, error diffusion or adaptive
// threshold, row by row.

#include "imaging/service/dib/dib.h"
#include "imaging/service/dib/dib_p.h"

#include <algorithm>
#include <new>
#include <vector>

namespace kv::imgdib {

using namespace detail;
using kv::dib::ConstView;

namespace {

// Turns a 4, 8 or 24-bit page into a new 1-bit DIB in which a set bit is black. Source rows first
// become one byte of luminance per pixel through LuminanceRow, so the four methods need not know
// the source depth. Each method then differs only in the threshold it compares with, and marks
// dark pixels through setBlack. Fixed threshold and ordered dither treat pixels independently,
// while error diffusion and the adaptive threshold carry state from the left and from the row
// before, so their pixels must be visited in order.
constexpr char kReduction[] = "DibReduction";

// The four 8 x 8 ordered-dither matrices: row = output row mod 8, column = pixel column mod 8.
constexpr uint8_t kDither[4][8][8] = {
    {{220, 160, 40, 20, 104, 244, 188, 204},
     {88, 232, 148, 132, 116, 176, 56, 72},
     {104, 244, 188, 204, 220, 160, 40, 20},
     {116, 176, 56, 72, 72, 232, 148, 132},
     {220, 160, 40, 20, 104, 244, 188, 204},
     {88, 232, 148, 132, 116, 176, 56, 72},
     {104, 244, 188, 204, 220, 160, 40, 20},
     {116, 176, 56, 72, 88, 232, 148, 132}},
    {{88, 76, 140, 232, 244, 240, 200, 100},
     {152, 144, 176, 212, 216, 220, 196, 156},
     {184, 180, 208, 164, 116, 124, 168, 192},
     {236, 244, 204, 108, 44, 64, 132, 228},
     {244, 240, 200, 100, 88, 76, 140, 232},
     {216, 220, 196, 156, 152, 144, 176, 212},
     {116, 124, 168, 192, 184, 180, 208, 164},
     {44, 64, 132, 228, 236, 244, 204, 108}},
    {{204, 152, 36, 20, 96, 228, 176, 192},
     {80, 216, 136, 124, 108, 164, 52, 68},
     {96, 228, 176, 192, 204, 152, 36, 20},
     {108, 164, 52, 68, 68, 216, 136, 124},
     {204, 152, 36, 20, 96, 228, 176, 192},
     {80, 216, 136, 124, 108, 164, 52, 68},
     {96, 228, 176, 192, 204, 152, 36, 20},
     {108, 164, 52, 68, 80, 216, 136, 124}},
    {{92, 80, 144, 236, 252, 244, 208, 100},
     {156, 148, 180, 220, 224, 228, 200, 164},
     {192, 184, 216, 168, 120, 128, 176, 196},
     {240, 252, 212, 112, 48, 64, 136, 232},
     {252, 244, 208, 100, 92, 80, 144, 236},
     {224, 228, 200, 164, 156, 148, 180, 220},
     {120, 128, 176, 196, 192, 184, 216, 168},
     {48, 64, 136, 232, 240, 252, 212, 112}},
};

// Luminance with the weights 0.299, 0.587, 0.114 in 16.16 form, each term truncated on its own.
constexpr int luminance(int r, int g, int b)
{
    // The weights add up to 65535 and each term loses its fraction, so pure white gives 76 + 149 +
    // 29 = 254, not 255. A fixed threshold of 255 therefore turns even white pixels black.
    return ((r * 19595) >> 16) + ((g * 38469) >> 16) + ((b * 7471) >> 16);
}

// The C library generator of the Windows runtime (seeded with 1), so that error diffusion gives
// the same pixels on every platform.
class Random {
public:
    int next()
    {
        // Unsigned arithmetic wraps modulo 2^32, which the sequence depends on. From the seed 1
        // the state becomes 2745024, and the first number returned is 41.
        m_state = m_state * 214013u + 2531011u;
        return int((m_state >> 16) & 0x7FFF);
    }

private:
    uint32_t m_state = 1;
};

// One row of luminance, whatever the source depth.
class LuminanceRow {
public:
    // Keeps a reference to the view, which must outlive this object. The luminance of the 256
    // colour table entries is worked out once here, so that 4 and 8-bit rows need only a lookup
    // per pixel.
    explicit LuminanceRow(const ConstView& v) : m_v(v)
    {
        const Palette p(v);
        for (int i = 0; i < 256; ++i)
            m_table[i] = uint8_t(luminance(p.entry[i].rgbRed, p.entry[i].rgbGreen, p.entry[i].rgbBlue));
    }
    void read(int64_t y, uint8_t* out) const
    {
        const uint8_t* row = m_v.bits + std::size_t(y) * m_v.stride;
        switch (m_v.bitCount) {
        case 24:
            for (int64_t x = 0; x < m_v.width; ++x, row += 3)
                out[x] = uint8_t(luminance(row[2], row[1], row[0]));
            break;
        case 8:
            for (int64_t x = 0; x < m_v.width; ++x)
                out[x] = m_table[row[x]];
            break;
        default: // 4 bits, high nibble first
            for (int64_t x = 0; x < m_v.width; ++x)
                out[x] = m_table[(x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4];
            break;
        }
    }

private:
    const ConstView& m_v;
    uint8_t m_table[256];
};

// Only sets bits and never clears them, so the output rows must be zero beforehand for the
// remaining pixels to be white. Pixel 10 is bit 0x20 of byte 1.
inline void setBlack(uint8_t* row, int64_t x)
{
    row[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

} // namespace

// Returns 1 with *result still 0 when the source is already 1-bit, so callers must test the handle
// as well as the return value, as DibDeskewByRotation does.
int DibReduction(HGLOBAL source, HGLOBAL* result, int method, int threshold, int matrix)
{
    if (result)
        *result = 0;
    if (!result || !source || method < kFixedThreshold || method > kAdaptiveThreshold ||
        (method == kOrderedDither && (matrix < 0 || matrix > 3))) {
        report(kReduction, 1, kBadParameter);
        return 0;
    }
    // An out-of-range threshold is replaced, not refused. Only the fixed method reads it.
    if (threshold < 1 || threshold > 255)
        threshold = 128;
    Locked lock(source);
    if (!lock.locked()) {
        report(kReduction, 2, kLockFailed);
        return 0;
    }
    auto view = kv::dib::view(std::span<const uint8_t>(lock.span()));
    if (view && view->bitCount == 1)
        return 1; // already black and white
    if (!view || (view->bitCount != 4 && view->bitCount != 8 && view->bitCount != 24)) {
        report(kReduction, 3, kBadBitmap);
        return 0;
    }
    const ConstView& v = *view;

    try {
        NewDib out;
        const int code = out.allocate(dibBytes(v.width, v.height, 1, 2));
        if (code != 1) {
            report(kReduction, code == kNoMemory ? 4 : 5, code);
            return 0;
        }
        BITMAPINFOHEADER& h = out.header();
        h.biSize = sizeof(BITMAPINFOHEADER);
        h.biWidth = v.header->biWidth;
        // The sign of the height is copied too. Rows are read and written in stored order, so the
        // page keeps its orientation whether it is bottom-up or top-down.
        h.biHeight = v.header->biHeight;
        h.biPlanes = 1;
        h.biBitCount = 1;
        h.biCompression = BI_RGB;
        h.biXPelsPerMeter = v.header->biXPelsPerMeter;
        h.biYPelsPerMeter = v.header->biYPelsPerMeter;
        // Entry 0 must be white and entry 1 black to match setBlack. DibDeskew also looks at entry
        // 0 to tell which colour is light.
        out.palette()[0] = {255, 255, 255, 0};
        out.palette()[1] = {0, 0, 0, 0};
        uint8_t* outBits = out.data() + sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD);
        const std::size_t outStride = kv::dib::rowStride(v.width, 1);

        const LuminanceRow lum(v);
        const int64_t w = v.width;
        std::vector<uint8_t> line(static_cast<size_t>(w));
        // Rows are taken in stored order; "the row above" is the one before in that order.
        switch (method) {
        case kFixedThreshold:
            for (int64_t y = 0; y < v.height; ++y) {
                lum.read(y, line.data());
                uint8_t* dst = outBits + std::size_t(y) * outStride;
                for (int64_t x = 0; x < w; ++x)
                    if (line[size_t(x)] < threshold)
                        setBlack(dst, x);
            }
            break;
        case kOrderedDither:
            for (int64_t y = 0; y < v.height; ++y) {
                lum.read(y, line.data());
                uint8_t* dst = outBits + std::size_t(y) * outStride;
                const uint8_t* m = kDither[matrix][y & 7];
                for (int64_t x = 0; x < w; ++x)
                    if (line[size_t(x)] < m[x & 7])
                        setBlack(dst, x);
            }
            break;
        case kErrorDiffusion: {
            // Errors of the row above and of this row, one slot of border on each side.
            std::vector<int> above(size_t(w) + 2, 0), current(size_t(w) + 2, 0);
            Random random;
            for (int64_t y = 0; y < v.height; ++y) {
                lum.read(y, line.data());
                uint8_t* dst = outBits + std::size_t(y) * outStride;
                for (int64_t x = 0; x < w; ++x) {
                    const int l = line[size_t(x)];
                    // Slot x + 1 holds the error of pixel x, so current[x] is the left neighbour,
                    // and above[x], above[x + 1] and above[x + 2] are the upper left, upper and
                    // upper right ones. The shares 1/2, 1/4, 1/8 and 1/8 add up to the whole
                    // error. With no earlier errors, a pixel of 100 turns black and passes on 100;
                    // a following 100 becomes 150, turns white and passes on -105.
                    int value = l + current[size_t(x)] / 2 + above[size_t(x) + 1] / 4 + above[size_t(x)] / 8 +
                                above[size_t(x) + 2] / 8;
                    // Noise of 0 to 31 is added to mid-greys only. The generator advances just for
                    // these pixels, so the noise a pixel gets depends on the mid-greys before it.
                    if (l >= 112 && l <= 144)
                        value += random.next() & 31;
                    // Black below the middle of the range; the error carried is what the pixel
                    // lacked of black (value) or of white (value - 255).
                    if (value < 128) {
                        setBlack(dst, x);
                        current[size_t(x) + 1] = value;
                    } else {
                        current[size_t(x) + 1] = value - 255;
                    }
                }
                std::swap(above, current);
                std::fill(current.begin(), current.end(), 0);
            }
            break;
        }
        case kAdaptiveThreshold: {
            // Luminance of three rows with a one-pixel border (edge pixels repeated), and the
            // thresholds carried per group of eight columns from the row above.
            std::vector<uint8_t> plane[3];
            for (auto& p : plane)
                p.assign(size_t(w) + 2, 0);
            // Pixel x lands in slot x + 1, so slots x to x + 2 are its three-column window.
            // Clamping y repeats the first and last rows beyond the page.
            auto load = [&](int64_t y, std::vector<uint8_t>& p) {
                lum.read(std::clamp<int64_t>(y, 0, v.height - 1), p.data() + 1);
                p[0] = p[1];
                p[size_t(w) + 1] = p[size_t(w)];
            };
            load(-1, plane[0]);
            load(0, plane[1]);
            const int64_t groups = (w + 7) / 8;
            std::vector<int> carriedAbove(size_t(groups), 0), carried(size_t(groups), 0);
            for (int64_t y = 0; y < v.height; ++y) {
                load(y + 1, plane[2]);
                uint8_t* dst = outBits + std::size_t(y) * outStride;
                // Starting from 0 lowers the thresholds at the start of a row: in a flat area with
                // 176 above, they run 104, 156, 176.
                int left = 0; // the threshold last stored in this row
                for (int64_t x = 0; x < w; ++x) {
                    int mx = 0, mn = 255;
                    for (const auto& p : plane)
                        for (int64_t i = x; i < x + 3; ++i) {
                            mx = std::max<int>(mx, p[size_t(i)]);
                            mn = std::min<int>(mn, p[size_t(i)]);
                        }
                    const int a = carriedAbove[size_t(x >> 3)];
                    // i is 16 times an average. Where the window's contrast exceeds 2, its
                    // mid-value weighs 6/8 and the two carried thresholds 1/8 each; in flat areas
                    // the carried thresholds count half each.
                    const int i = mx - mn > 2 ? (a + ((mx + mn) >> 1) * 6 + left) * 2 : (a + left) * 8;
                    // Averages below 161 are raised by 16, those from 224 up lowered by 48, and
                    // those between give 176. The pieces meet without a jump: 160 + 16 and 224 -
                    // 48 are both 176.
                    const int j = i < 2576 ? (i >> 4) + 16 : i > 3583 ? (i >> 4) - 48 : 176;
                    if (plane[1][size_t(x) + 1] < j)
                        setBlack(dst, x);
                    // Later columns overwrite the entry, so the next row sees the threshold of the
                    // group's last column.
                    carried[size_t(x >> 3)] = j;
                    left = j;
                }
                std::swap(carriedAbove, carried);
                // The middle and lower rows move up one place, and the next load overwrites the
                // old upper one.
                std::rotate(plane, plane + 1, plane + 3);
            }
            break;
        }
        }
        *result = out.release();
        return 1;
    } catch (const std::bad_alloc&) {
        report(kReduction, 6, kNoMemory);
        return 0;
    }
}

} // namespace kv::imgdib
