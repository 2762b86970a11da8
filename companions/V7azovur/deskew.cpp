// DeSkew: skew measurement by projection profiles, and the turn of the 1-bit page.
//
// Measurement. Text lines turned by an angle a lie along y = y0 + x * tan(a). The page is cut into
// narrow vertical strips whose ink is counted per row; shifting each strip by -x * tan(a) and
// adding the strips gives the page's row profile for a shear by that angle, which is sharpest
// (largest sum of squared differences between neighbouring rows) when tan(a) matches the lines.
// A coarse sweep over +-10 degrees on 32-pixel strips of 4-row groups finds the peak; a fine sweep
// on 8-pixel strips with sub-row shifts around it, and a parabola through the best three, gives
// the angle to a few hundredths of a degree.
//
// Turn. Every pixel of the canvas samples the page at its turned-back position (nearest pixel),
// stepping in 32.32 fixed point along each row, so pages of any size up to 2^31 pixels a side turn
// without wrapping.

#include "companions/V7azovur/v7azovur.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

constexpr double kMaxAngle = 10.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kMinInk = 64; // fewer ink pixels than this: nothing to measure

struct Page {
    const uint8_t* bits;
    int64_t width;
    int64_t height;
    int64_t stride;
    uint8_t flip; // XOR that turns a stored byte into ink bits (set = black)
};

int64_t strideOf(int64_t width) { return (width + 31) / 32 * 4; }

// Ink of one stored byte k of a row: padding bits after the last pixel never count.
uint8_t inkByte(const Page& p, const uint8_t* row, int64_t k)
{
    uint8_t v = uint8_t(row[k] ^ p.flip);
    const int64_t last = (p.width - 1) / 8;
    if (k == last && (p.width & 7))
        v &= uint8_t(0xFF << (8 - (p.width & 7)));
    return v;
}

// Ink counts per strip and row group, stored strip by strip: counts[k * rows + r].
struct Grid {
    int64_t strips = 0;
    int64_t rows = 0;
    int64_t stripWidth = 0; // pixels
    int64_t rowGroup = 0;   // rows of the page per grid row
    std::vector<uint32_t> counts;
};

// Fine grid: 8-pixel strips (one byte), `rowGroup` rows per grid row.
Grid fineGrid(const Page& p, int64_t rowGroup, int64_t& totalInk)
{
    Grid g;
    g.stripWidth = 8;
    g.rowGroup = rowGroup;
    g.strips = (p.width + 7) / 8;
    g.rows = (p.height + rowGroup - 1) / rowGroup;
    g.counts.assign(size_t(g.strips * g.rows), 0);
    totalInk = 0;
    for (int64_t y = 0; y < p.height; ++y) {
        const uint8_t* row = p.bits + y * p.stride;
        const int64_t r = y / rowGroup;
        for (int64_t k = 0; k < g.strips; ++k) {
            const uint8_t v = inkByte(p, row, k);
            if (v) {
                const int n = std::popcount(v);
                g.counts[size_t(k * g.rows + r)] += uint32_t(n);
                totalInk += n;
            }
        }
    }
    return g;
}

// Coarse grid made from a fine one: `join` strips and `group` grid rows summed.
Grid coarseGrid(const Grid& f, int64_t join, int64_t group)
{
    Grid g;
    g.stripWidth = f.stripWidth * join;
    g.rowGroup = f.rowGroup * group;
    g.strips = (f.strips + join - 1) / join;
    g.rows = (f.rows + group - 1) / group;
    g.counts.assign(size_t(g.strips * g.rows), 0);
    for (int64_t k = 0; k < f.strips; ++k) {
        const uint32_t* src = &f.counts[size_t(k * f.rows)];
        uint32_t* dst = &g.counts[size_t((k / join) * g.rows)];
        for (int64_t r = 0; r < f.rows; ++r)
            dst[r / group] += src[r];
    }
    return g;
}

// Sharpness of the profile of the grid sheared by tan(a) = t, with sub-row shifts shared between
// two neighbouring rows (weights in 1/256) so that the score changes smoothly with the angle.
class Scorer {
public:
    explicit Scorer(const Grid& g) : m_g(g)
    {
        const double maxShift = double(g.strips * g.stripWidth) * std::tan(kMaxAngle * kPi / 180.0) / double(g.rowGroup);
        m_margin = int64_t(std::ceil(maxShift)) + 2;
        m_profile.resize(size_t(g.rows + 2 * m_margin + 2));
    }

    double score(double t)
    {
        std::fill(m_profile.begin(), m_profile.end(), 0);
        for (int64_t k = 0; k < m_g.strips; ++k) {
            const double x = (double(k) + 0.5) * double(m_g.stripWidth);
            const double shift = -x * t / double(m_g.rowGroup) + double(m_margin);
            const double base = std::floor(shift);
            const int64_t w1 = int64_t((shift - base) * 256.0 + 0.5);
            const int64_t w0 = 256 - w1;
            int64_t* out = m_profile.data() + int64_t(base);
            const uint32_t* c = &m_g.counts[size_t(k * m_g.rows)];
            for (int64_t r = 0; r < m_g.rows; ++r) {
                const int64_t v = c[r];
                out[r] += v * w0;
                out[r + 1] += v * w1;
            }
        }
        double sum = 0;
        for (size_t i = 1; i < m_profile.size(); ++i) {
            const double d = double(m_profile[i] - m_profile[i - 1]);
            sum += d * d;
        }
        return sum;
    }

private:
    const Grid& m_g;
    int64_t m_margin = 0;
    std::vector<int64_t> m_profile;
};

double tanDeg(double deg) { return std::tan(deg * kPi / 180.0); }

// Peak of the parabola through (-h, a), (0, b), (h, c), as an offset from the middle point.
double parabolaPeak(double a, double b, double c, double h)
{
    const double den = a - 2 * b + c;
    if (den >= 0)
        return 0;
    const double off = 0.5 * h * (a - c) / den;
    return std::clamp(off, -h, h);
}

// The skew of the page in degrees: the slope of its text lines, rows counted upward.
double measure(const Page& p)
{
    int64_t ink = 0;
    const Grid fine = fineGrid(p, p.height >= 2000 ? 2 : 1, ink);
    if (ink < kMinInk)
        return 0;

    // Coarse sweep, 0.25 degree apart.
    const Grid coarse = coarseGrid(fine, 4, p.height >= 2000 ? 2 : 4);
    Scorer coarseScore(coarse);
    constexpr double kCoarseStep = 0.25;
    double best = 0, bestScore = -1, lowest = std::numeric_limits<double>::max();
    for (double a = -kMaxAngle; a <= kMaxAngle + 1e-9; a += kCoarseStep) {
        const double s = coarseScore.score(tanDeg(a));
        if (s > bestScore) {
            bestScore = s;
            best = a;
        }
        lowest = std::min(lowest, s);
    }
    if (bestScore <= lowest)
        return 0; // a flat answer: no lines to measure

    // Fine sweep around the coarse peak, then the parabola through the best three.
    Scorer fineScore(fine);
    constexpr double kFineStep = 0.05;
    constexpr int kFineSteps = 7;
    double scores[2 * kFineSteps + 1];
    int bestIndex = kFineSteps;
    for (int i = -kFineSteps; i <= kFineSteps; ++i) {
        scores[i + kFineSteps] = fineScore.score(tanDeg(best + i * kFineStep));
        if (scores[i + kFineSteps] > scores[bestIndex])
            bestIndex = i + kFineSteps;
    }
    double angle = best + (bestIndex - kFineSteps) * kFineStep;
    if (bestIndex > 0 && bestIndex < 2 * kFineSteps)
        angle += parabolaPeak(scores[bestIndex - 1], scores[bestIndex], scores[bestIndex + 1], kFineStep);
    return std::clamp(angle, -kMaxAngle, kMaxAngle);
}

struct Canvas {
    int64_t width;
    int64_t height;
    int64_t stride;
};

// The turned page's bounding box, at least the page's own size, cut around its centre to the
// room the caller gives (2 * stride * height bytes).
Canvas canvasFor(const Page& p, double radians)
{
    const double c = std::fabs(std::cos(radians)), s = std::fabs(std::sin(radians));
    const double w = double(p.width), h = double(p.height);
    int64_t cw = int64_t(std::ceil(w * c + h * s - 1e-6));
    int64_t ch = int64_t(std::ceil(w * s + h * c - 1e-6));
    constexpr int64_t kIntMax = std::numeric_limits<INT>::max() - 31;
    cw = std::clamp<int64_t>(std::max(cw, p.width), 1, kIntMax);
    ch = std::clamp<int64_t>(std::max(ch, p.height), 1, kIntMax);
    const int64_t room = 2 * p.stride * p.height;
    if (strideOf(cw) * ch > room) {
        ch = std::max(p.height, room / strideOf(cw));
        if (strideOf(cw) * ch > room)
            cw = std::max<int64_t>(p.width, (room / ch) / 4 * 32);
    }
    return {cw, ch, strideOf(cw)};
}

// Writes the page turned clockwise by `radians` (as the picture is seen, rows counted upward) into
// the canvas, centre on centre. Pixels that fall outside the page are white.
void turn(const Page& p, double radians, const Canvas& cv, uint8_t* out)
{
    const double ca = std::cos(radians), sa = std::sin(radians);
    const uint8_t white = p.flip; // a stored byte of white pixels
    constexpr double kOne = 4294967296.0; // 32.32 fixed point
    const int64_t dx = std::llround(ca * kOne), dy = std::llround(sa * kOne);
    const double u0 = 0.5 - double(cv.width) / 2;
    const uint64_t w = uint64_t(p.width), h = uint64_t(p.height);
    for (int64_t j = 0; j < cv.height; ++j) {
        uint8_t* row = out + j * cv.stride;
        std::memset(row, white, size_t(cv.stride));
        const double v = double(j) + 0.5 - double(cv.height) / 2;
        // Position of the canvas pixel's centre on the page; floor() picks the pixel under it.
        int64_t x = std::llround((u0 * ca - v * sa + double(p.width) / 2) * kOne);
        int64_t y = std::llround((u0 * sa + v * ca + double(p.height) / 2) * kOne);
        for (int64_t i0 = 0; i0 < cv.width; i0 += 8) {
            const int64_t n = std::min<int64_t>(8, cv.width - i0);
            uint8_t byte = white, mask = 0x80;
            for (int64_t i = 0; i < n; ++i, mask >>= 1) {
                const uint64_t sx = uint64_t(x >> 32), sy = uint64_t(y >> 32);
                if (sx < w && sy < h) {
                    const uint8_t bit = p.bits[sy * uint64_t(p.stride) + (sx >> 3)] & uint8_t(0x80 >> (sx & 7));
                    byte = bit ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
                }
                x += dx;
                y += dy;
            }
            row[i0 >> 3] = byte;
        }
    }
}

} // namespace

INT DeSkew(BYTE* source, INT width, INT height, INT stride, BYTE* output, INT* outWidth, INT* outHeight,
           INT* outStride, double* angle, INT polarity)
{
    if (!source || !output || !outWidth || !outHeight || !outStride || !angle)
        return -1;
    if (width <= 0 || height <= 0 || stride <= 0 || int64_t(stride) * 8 < int64_t(width))
        return -1;
    try {
        Page p{source, width, height, stride, uint8_t(polarity ? 0x00 : 0xFF)};
        const int64_t size = int64_t(stride) * height;
        // The caller may hand the same buffer for both: turn from a copy then.
        std::vector<uint8_t> copy;
        if (output < source + size && source < output + 2 * size) {
            copy.assign(source, source + size);
            p.bits = copy.data();
        }

        double degrees = measure(p);
        Canvas cv = canvasFor(p, degrees * kPi / 180.0);
        // A turn that moves no pixel by half a pixel would only roughen the page.
        if (std::fabs(std::sin(degrees * kPi / 180.0)) * double(std::max(width, height)) < 0.5) {
            degrees = 0;
            cv = {width, height, strideOf(width)};
        }
        if (degrees == 0) {
            const int64_t rowBytes = std::min<int64_t>(stride, cv.stride);
            for (int64_t y = 0; y < height; ++y) {
                uint8_t* dst = output + y * cv.stride;
                std::memmove(dst, p.bits + y * int64_t(stride), size_t(rowBytes));
                if (cv.stride > rowBytes)
                    std::memset(dst + rowBytes, p.flip, size_t(cv.stride - rowBytes));
            }
        } else {
            turn(p, degrees * kPi / 180.0, cv, output);
        }
        *outWidth = INT(cv.width);
        *outHeight = INT(cv.height);
        *outStride = INT(cv.stride);
        *angle = degrees;
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
