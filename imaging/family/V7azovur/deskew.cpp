// DeSkew: skew measurement by projection profiles, and the turn of the 1-bit page.
//
// Measurement. Text lines turned by an angle a lie along y = y0 + x * tan(a). The page is cut into
// narrow vertical strips whose ink is counted per row; shifting each strip by -x * tan(a) and
// adding the strips gives the page's row profile for a shear by that angle, which is sharpest
// (largest sum of squared differences between neighbouring rows) when tan(a) matches the lines.
// A coarse sweep over +-10 degrees on wide strips of a few rows finds the peak; a fine sweep on
// 8-pixel strips with sub-row shifts around it, and a parabola through the best three, gives the
// angle to a few hundredths of a degree. A page whose sweep shows no clear peak is not turned.
//
// Turn. Three shears (Paeth's decomposition: along the rows by tan(a/2), along the columns by
// -sin(a), along the rows again), each moving whole rows or columns by whole pixels, turn the page
// exactly pixel for pixel with no holes; rows move by byte shifts and columns by masked bytes, so
// the turn costs a few passes over the page's bytes. Offsets are 64-bit: pages of any size up to
// 2^31 pixels a side turn without wrapping.

#include "imaging/family/V7azovur/v7azovur.h"

#include <algorithm>
#include <array>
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
constexpr double kMinPeak = 3.0; // the sweep's peak over its median below which no lines are seen

struct Page {
    const uint8_t* bits;
    int64_t width;
    int64_t height;
    int64_t stride;
    uint8_t flip; // XOR that turns a stored byte into ink bits (set = black)
};

// Set bits per byte value (no popcount instruction is assumed of the target).
constexpr std::array<uint8_t, 256> kBitCount = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = uint8_t(std::popcount(unsigned(i)));
    return t;
}();

int64_t strideOf(int64_t width) { return (width + 31) / 32 * 4; }

// Ink counts per strip and row group, stored strip by strip: counts[k * rows + r].
struct Grid {
    int64_t strips = 0;
    int64_t rows = 0;
    int64_t stripWidth = 0; // pixels
    int64_t rowGroup = 0;   // rows of the page per grid row
    std::vector<uint16_t> counts; // at most 32 x 4 pixels a cell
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
    // Strips are stored one after the other; the page is read in blocks of 64 strips (a cache
    // line of each row) so that neither side is walked across.
    constexpr int64_t kBlock = 64;
    const int64_t lastByte = (p.width - 1) / 8; // padding bits after the last pixel never count
    const uint8_t lastMask = (p.width & 7) ? uint8_t(0xFF << (8 - (p.width & 7))) : 0xFF;
    for (int64_t k0 = 0; k0 < g.strips; k0 += kBlock) {
        const int64_t k1 = std::min(g.strips, k0 + kBlock);
        for (int64_t y = 0; y < p.height; ++y) {
            const uint8_t* row = p.bits + y * p.stride;
            const int64_t r = y / rowGroup;
            for (int64_t k = k0; k < k1; ++k) {
                const uint8_t v = k == lastByte ? uint8_t((row[k] ^ p.flip) & lastMask) : uint8_t(row[k] ^ p.flip);
                if (v) {
                    uint16_t& c = g.counts[size_t(k * g.rows + r)];
                    c = uint16_t(c + kBitCount[v]);
                    totalInk += kBitCount[v];
                }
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
        const uint16_t* src = &f.counts[size_t(k * f.rows)];
        uint16_t* dst = &g.counts[size_t((k / join) * g.rows)];
        for (int64_t r0 = 0, out = 0; r0 < f.rows; r0 += group, ++out) {
            unsigned sum = dst[out];
            for (int64_t r = r0; r < std::min(f.rows, r0 + group); ++r)
                sum += src[r];
            dst[out] = uint16_t(sum);
        }
    }
    return g;
}

// Sharpness of the profile of the grid sheared by tan(a) = t: the sum of squared differences
// between neighbouring rows. The fine scorer shares sub-row shifts between two neighbouring rows
// (weights in 1/256) so that the score changes smoothly with the angle; the coarse one moves whole
// rows. The loops are plain array additions that the compiler vectorises.
class Scorer {
public:
    Scorer(const Grid& g, bool fractional) : m_g(g), m_fractional(fractional)
    {
        // The fine sweep looks a little beyond the largest angle.
        const double maxShift = double(g.strips * g.stripWidth) * std::tan((kMaxAngle + 1) * kPi / 180.0) / double(g.rowGroup);
        m_margin = int64_t(std::ceil(maxShift)) + 2;
        m_profile.resize(size_t(g.rows + 2 * m_margin + 2));
    }

    double score(double t)
    {
        std::fill(m_profile.begin(), m_profile.end(), 0);
        const int64_t rows = m_g.rows;
        for (int64_t k = 0; k < m_g.strips; ++k) {
            const double x = (double(k) + 0.5) * double(m_g.stripWidth);
            const double shift = -x * t / double(m_g.rowGroup) + double(m_margin);
            const uint16_t* c = &m_g.counts[size_t(k * rows)];
            if (m_fractional) {
                const double base = std::floor(shift);
                // Cells hold at most 64 pixels, so a weighted cell fits 16 bits: the products
                // stay 16-bit multiplies, which every x86-64 vector unit has.
                const uint16_t w1 = uint16_t((shift - base) * 256.0 + 0.5), w0 = uint16_t(256 - w1);
                int32_t* out = m_profile.data() + int64_t(base);
                for (int64_t r = 0; r < rows; ++r)
                    out[r] += uint16_t(c[r] * w0);
                for (int64_t r = 0; r < rows; ++r)
                    out[r + 1] += uint16_t(c[r] * w1);
            } else {
                int32_t* out = m_profile.data() + std::llround(shift);
                for (int64_t r = 0; r < rows; ++r)
                    out[r] += c[r];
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
    bool m_fractional;
    int64_t m_margin = 0;
    std::vector<int32_t> m_profile;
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

    // Coarse sweep, 0.25 degree apart. Narrow pages keep their fine strips and shift them by parts
    // of rows even here: too few strips moving by whole rows cannot tell neighbouring angles apart.
    const int64_t join = std::clamp<int64_t>(fine.strips / 32, 1, 4);
    const Grid coarse = coarseGrid(fine, join, p.height >= 2000 ? 2 : 4);
    Scorer coarseScore(coarse, coarse.strips < 32);
    constexpr double kCoarseStep = 0.25;
    std::vector<double> sweep;
    double best = 0, bestScore = -1;
    for (double a = -kMaxAngle; a <= kMaxAngle + 1e-9; a += kCoarseStep) {
        const double s = coarseScore.score(tanDeg(a));
        if (s > bestScore) {
            bestScore = s;
            best = a;
        }
        sweep.push_back(s);
    }
    // Lines of text stand out of the sweep by tens of times its median; a page without lines
    // (a photograph, noise) has no peak to speak of and is left as it is.
    std::nth_element(sweep.begin(), sweep.begin() + std::ptrdiff_t(sweep.size() / 2), sweep.end());
    if (bestScore < kMinPeak * sweep[sweep.size() / 2])
        return 0;

    // Fine sweep around the coarse peak, then the parabola through the best three.
    Scorer fineScore(fine, true);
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

// ORs `n` bits of `src` from bit `from` into `dst` from bit `to` (most significant bit first),
// 64 bits at a time. `src` must have one readable byte after the last bit read.
uint64_t loadBig(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
void storeBig(uint8_t* p, uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

void blit(const uint8_t* src, int64_t from, int64_t n, uint8_t* dst, int64_t to)
{
    if (n <= 0)
        return;
    auto get8 = [src](int64_t p) -> unsigned {
        const int64_t q = p >> 3;
        const int r = int(p & 7);
        return r ? ((unsigned(src[q]) << r) | (unsigned(src[q + 1]) >> (8 - r))) & 0xFF : src[q];
    };
    int64_t i = 0;
    if (const int lead = int(to & 7)) {
        const int take = int(std::min<int64_t>(8 - lead, n));
        const unsigned v = get8(from) >> (8 - take);
        dst[to >> 3] |= uint8_t(v << (8 - lead - take));
        i = take;
    }
    // Whole destination words: 64 source bits from any bit position are 8 bytes shifted left by
    // the position's bit, topped up from the ninth.
    for (; i + 64 <= n; i += 64) {
        const int64_t p = from + i;
        const int r = int(p & 7);
        uint64_t v = loadBig(src + (p >> 3));
        if (r)
            v = (v << r) | (uint64_t(src[(p >> 3) + 8]) >> (8 - r));
        uint8_t* d = dst + ((to + i) >> 3);
        storeBig(d, loadBig(d) | v);
    }
    for (; i + 8 <= n; i += 8)
        dst[(to + i) >> 3] |= uint8_t(get8(from + i));
    if (i < n)
        dst[(to + i) >> 3] |= uint8_t(get8(from + i) & (0xFF00u >> (n - i)));
}

int64_t roundShift(double v)
{
    return int64_t(std::floor(v + 0.5));
}

// Writes the page turned clockwise by `radians` (as the picture is seen, rows counted upward) into
// the canvas, centre on centre, by three shears of its ink (set bits = black while turning).
// Pixels that fall outside the page are white.
void turn(const Page& p, double radians, const Canvas& cv, uint8_t* out)
{
    const double t = std::tan(radians / 2), s = std::sin(radians);
    const int64_t w = p.width, h = p.height;

    // Shear 1, along the rows: x1 = x + t * y (centred coordinates), one row at a time; shear 2,
    // along the columns: y2 = y1 - s * x1. Within one byte of eight columns the shift of shear 2
    // changes at most twice (|s| <= sin 10 degrees), so each byte moves as up to three masked parts.
    const int64_t m1 = int64_t(std::ceil(std::fabs(t) * double(h) / 2)) + 1;
    const int64_t w1 = w + 2 * m1, r1 = (w1 + 7) / 8 + 1;
    const int64_t m2 = int64_t(std::ceil(std::fabs(s) * double(w1) / 2)) + 1;
    const int64_t h2 = h + 2 * m2;
    std::vector<uint8_t> b2(size_t(r1 * h2), 0);
    struct Part {
        uint8_t mask;
        int64_t shift;
    };
    std::vector<std::array<Part, 8>> parts(static_cast<size_t>(r1));
    std::vector<uint8_t> partCount(static_cast<size_t>(r1), 0);
    for (int64_t k = 0; k < r1; ++k) {
        for (int bit = 0; bit < 8; ++bit) {
            const double xc = double(k * 8 + bit) - double(m1) + 0.5 - double(w) / 2;
            const int64_t d = roundShift(-s * xc) + m2;
            uint8_t& n = partCount[size_t(k)];
            if (n == 0 || parts[size_t(k)][n - 1].shift != d)
                parts[size_t(k)][n++] = {0, d};
            parts[size_t(k)][n - 1].mask |= uint8_t(0x80 >> bit);
        }
    }
    std::vector<uint8_t> inkRow(size_t(p.stride) + 1, 0), b1(size_t(r1), 0);
    const int64_t lastByte = (w - 1) / 8;
    const uint8_t lastMask = (w & 7) ? uint8_t(0xFF << (8 - (w & 7))) : 0xFF;
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* row = p.bits + y * p.stride;
        for (int64_t k = 0; k <= lastByte; ++k)
            inkRow[size_t(k)] = uint8_t(row[k] ^ p.flip);
        inkRow[size_t(lastByte)] &= lastMask;
        std::fill(b1.begin(), b1.end(), 0);
        const double yc = double(y) + 0.5 - double(h) / 2;
        const int64_t at = roundShift(t * yc) + m1;
        blit(inkRow.data(), 0, w, b1.data(), at);
        for (int64_t k = at >> 3; k <= (at + w - 1) >> 3; ++k) {
            const uint8_t v = b1[size_t(k)];
            if (!v)
                continue;
            for (int i = 0; i < partCount[size_t(k)]; ++i) {
                const Part& part = parts[size_t(k)][size_t(i)];
                b2[size_t((y + part.shift) * r1 + k)] |= uint8_t(v & part.mask);
            }
        }
    }

    // Shear 3, along the rows again, straight into the canvas (cut to it), centre on centre.
    const int64_t dx = (cv.width - w) / 2 - m1, dy = (cv.height - h) / 2 - m2;
    std::memset(out, 0, size_t(cv.stride * cv.height));
    for (int64_t y = 0; y < h2; ++y) {
        const int64_t row = y + dy;
        if (row < 0 || row >= cv.height)
            continue;
        const double yc = double(y - m2) + 0.5 - double(h) / 2;
        const int64_t at = roundShift(t * yc) + dx; // canvas column of b2's column 0
        const int64_t from = std::max<int64_t>(0, -at), to = std::max<int64_t>(0, at);
        const int64_t n = std::min(w1 - from, cv.width - to);
        blit(&b2[size_t(y * r1)], from, n, out + row * cv.stride, to);
    }
    if (p.flip)
        for (int64_t i = 0; i < cv.stride * cv.height; ++i)
            out[i] = uint8_t(~out[i]);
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
