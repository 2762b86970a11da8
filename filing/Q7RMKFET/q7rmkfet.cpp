/*
 * Boils a bitmap down to a fixed-size block of features and scores how alike two such blocks are.
 * Extraction decodes the picture row by row, gathers integer sums for two histograms, a layout
 * grid and an edge grid, and writes them out as bytes at the end. Comparison reads those bytes
 * back, turns them into four partial scores from 0 to 1 and blends them with fixed weights or the
 * caller's. No state survives a call; the two halves meet only in the byte offsets 8, 136, 328 and
 * 360, which have to change together on both sides.
 */
#include "filing/Q7RMKFET/q7rmkfet.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kGrid = 8;        // layout grid
// Must stay half of kGrid: the extraction finds the edge column of a layout cell as gx / 2.
constexpr int kEdgeGrid = 4;    // edge profile grid
constexpr int kLumaBins = 32;

struct Rgb {
    int r, g, b;
};

// Rec. 601 luma in integers, 0..255.
int luma(const Rgb& c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; }

// One row of the picture as colours packed 0x00RRGGBB; an index outside the colour table reads as
// black.
class Rows {
public:
    // Packs the palette once, so that decoding an indexed pixel is a single table lookup. colours
    // may be at most 256, the size of the table; the caller caps it by the bit count.
    Rows(const uint8_t* bits, int w, int h, bool bottomUp, int stride, int bpp, const KV_RGBQUAD* pal, int colours)
        : m_bits(bits), m_w(w), m_h(h), m_bottomUp(bottomUp), m_stride(stride), m_bpp(bpp), m_row(size_t(w))
    {
        for (int i = 0; i < colours; ++i) m_table[size_t(i)] = pack(pal[i].red, pal[i].green, pal[i].blue);
    }

    static uint32_t pack(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }
    static Rgb unpack(uint32_t c) { return Rgb{int(c >> 16), int((c >> 8) & 0xFF), int(c & 0xFF)}; }

    // y counts from the top of the picture.
    const uint32_t* at(int y)
    {
        // Row 0 of a bottom-up picture 100 rows high is stored row 99. The product is taken in
        // size_t because rows times stride can exceed an int.
        const uint8_t* row = m_bits + static_cast<size_t>(m_bottomUp ? m_h - 1 - y : y) * static_cast<size_t>(m_stride);
        // Each call fills the same buffer, so a returned row is good only until the next call.
        uint32_t* out = m_row.data();
        switch (m_bpp) {
        case 24:
            for (int x = 0; x < m_w; ++x, row += 3) out[x] = pack(row[2], row[1], row[0]);
            break;
        case 8:
            for (int x = 0; x < m_w; ++x) out[x] = m_table[row[x]];
            break;
        case 4:
            for (int x = 0; x < m_w; ++x) out[x] = m_table[(row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F];
            break;
        default:
            for (int x = 0; x < m_w; ++x) out[x] = m_table[(row[x / 8] >> (7 - (x & 7))) & 1];
            break;
        }
        return out;
    }

private:
    const uint8_t* m_bits;
    int m_w, m_h;
    bool m_bottomUp;
    int m_stride, m_bpp;
    std::array<uint32_t, 256> m_table{};  // black past the picture's own colours
    std::vector<uint32_t> m_row;
};

// The top two bits of each channel give a cell from 0 to 63: (200, 100, 30) becomes 3, 1, 0 and so
// 48 + 4 + 0 = 52.
int cubeCell(const Rgb& c) { return (c.r >> 6) * 16 + (c.g >> 6) * 4 + (c.b >> 6); }

// Writes the low byte first by shifting, so the stored bytes do not depend on the machine's byte
// order.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }

// Fractions of 65535 that always sum to 65535 (largest remainder, ties to the lower index), so
// a histogram compares with itself to exactly 1.
template <size_t N>
void normalise(const std::array<uint64_t, N>& counts, uint64_t total, uint8_t* out)
{
    std::array<uint64_t, N> share{};
    std::array<uint64_t, N> rest{};
    uint64_t given = 0;
    for (size_t i = 0; i < N; ++i) {
        // Needs a total above zero that equals the sum of the counts. Counts 1 and 1 of 2 give
        // 32767 each with a remainder of 1, which leaves one unit to hand out; the first cell gets
        // it and ends at 32768.
        share[i] = counts[i] * 65535 / total;
        rest[i] = counts[i] * 65535 % total;
        given += share[i];
    }
    while (given < 65535) {
        size_t best = 0;
        for (size_t i = 1; i < N; ++i)
            if (rest[i] > rest[best]) best = i;
        ++share[best];
        // A cell gets at most one extra unit. Rounding down loses fewer units than there are cells
        // with a remainder, so the loop ends before these run out.
        rest[best] = 0;
        ++given;
    }
    for (size_t i = 0; i < N; ++i) put16(out + 2 * i, static_cast<uint32_t>(share[i]));
}

} // namespace

int gazou_tokutyou_tyuusyutu(const uint8_t* bits, int32_t width, int32_t height, int32_t stride, int32_t bitCount,
                             const KV_RGBQUAD* palette, int32_t colours, ISFTR* ftr, ISTOPIC* topic)
{
    // INT32_MIN has no positive counterpart for std::abs, and sizes above 65535 would not fit the
    // 16-bit fields of the block.
    if (!bits || width <= 0 || height == 0 || height == INT32_MIN || width > 65535) return -1;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return -1;
    const int64_t rowBytes = (static_cast<int64_t>(width) * bitCount + 7) / 8;
    if (stride < rowBytes) return -1;
    if (bitCount <= 8 && (!palette || colours <= 0)) return -1;
    const bool bottomUp = height > 0;
    const int h = std::abs(height);
    if (h > 65535) return -1;
    const int w = width;
    // The cap keeps an oversized palette from overrunning the table: a 1-bit picture uses two
    // colours even when 256 are passed.
    Rows rows(bits, w, h, bottomUp, stride, bitCount, palette, bitCount <= 8 ? std::min(colours, 1 << bitCount) : 0);

    std::array<uint64_t, 64> cube{};
    std::array<std::array<uint64_t, 3>, 64> cubeSum{};
    std::array<uint64_t, kLumaBins> lumaHist{};
    std::array<std::array<uint64_t, 4>, kGrid * kGrid> cell{};   // r, g, b, count
    std::array<uint64_t, kEdgeGrid * kEdgeGrid> edgeH{}, edgeV{};
    std::array<uint64_t, kEdgeGrid * kEdgeGrid> rowsIn{}, colsIn{};
    int64_t sumLuma = 0, sumCb = 0, sumCr = 0;

    // The columns where the layout cell changes (x * kGrid / w); an edge cell is two layout cells
    // wide (x * kEdgeGrid / w is half of it, rounded down).
    std::array<int, kGrid + 1> cellStart{};
    // Rounding up gives the first column x with x * kGrid / w == gx: for w = 20 the starts are 0,
    // 3, 5, 8, 10, 13, 15, 18, 20. Pictures narrower than 8 pixels get empty cells, where start
    // and end coincide.
    for (int gx = 0; gx <= kGrid; ++gx)
        cellStart[size_t(gx)] = static_cast<int>((static_cast<int64_t>(gx) * w + kGrid - 1) / kGrid);
    // A row is taken in runs of one colour inside one layout cell: the sums of a run are its
    // length times the colour's, and only its first pixel steps from the pixel before it.
    std::vector<int> prevRow(static_cast<size_t>(w), 0);
    for (int y = 0; y < h; ++y) {
        const int gy = y * kGrid / h, ey = y * kEdgeGrid / h;
        const uint32_t* line = rows.at(y);
        // Lives across the cells of a row, so a step over a cell border is counted in the cell to
        // its right.
        int prev = 0;
        for (int gx = 0; gx < kGrid; ++gx) {
            const int end = cellStart[size_t(gx) + 1];
            uint64_t r = 0, g = 0, b = 0, stepsH = 0, stepsV = 0;
            for (int x = cellStart[size_t(gx)]; x < end;) {
                const uint32_t packed = line[x];
                // The run stops at the cell border, so all of it belongs to one layout cell.
                int next = x + 1;
                while (next < end && line[next] == packed) ++next;
                const auto n = static_cast<uint64_t>(next - x);
                const Rgb c = Rows::unpack(packed);
                const int l = luma(c);
                const int k = cubeCell(c);
                cube[size_t(k)] += n;
                cubeSum[size_t(k)][0] += n * static_cast<uint64_t>(c.r);
                cubeSum[size_t(k)][1] += n * static_cast<uint64_t>(c.g);
                cubeSum[size_t(k)][2] += n * static_cast<uint64_t>(c.b);
                // Each bin spans 8 luma levels, so 255 falls into bin 31, the last.
                lumaHist[size_t(l * kLumaBins / 256)] += n;
                r += n * static_cast<uint64_t>(c.r);
                g += n * static_cast<uint64_t>(c.g);
                b += n * static_cast<uint64_t>(c.b);
                sumLuma += static_cast<int64_t>(n) * l;
                sumCb += static_cast<int64_t>(n) * (c.b - l);
                sumCr += static_cast<int64_t>(n) * (c.r - l);
                if (x > 0) stepsH += static_cast<uint64_t>(std::abs(l - prev));
                prev = l;
                int* above = prevRow.data();
                if (y > 0)
                    for (int i = x; i < next; ++i) stepsV += static_cast<uint64_t>(std::abs(l - above[i]));
                // Overwrites the luma of the row above only after the vertical steps have read it;
                // the next row then compares with this one. The steps are taken per pixel because
                // the row above may vary beneath a run of one colour.
                for (int i = x; i < next; ++i) above[i] = l;
                x = next;
            }
            auto& cellSums = cell[size_t(gy * kGrid + gx)];
            cellSums[0] += r;
            cellSums[1] += g;
            cellSums[2] += b;
            cellSums[3] += static_cast<uint64_t>(end - cellStart[size_t(gx)]);
            edgeH[size_t(ey * kEdgeGrid + gx / 2)] += stepsH;
            edgeV[size_t(ey * kEdgeGrid + gx / 2)] += stepsV;
        }
    }
    // Rows and columns that cross each edge cell, for the mean total variation.
    for (int y = 0; y < h; ++y)
        for (int ex = 0; ex < kEdgeGrid; ++ex) ++rowsIn[(y * kEdgeGrid / h) * kEdgeGrid + ex];
    for (int x = 0; x < w; ++x)
        for (int ey = 0; ey < kEdgeGrid; ++ey) ++colsIn[ey * kEdgeGrid + x * kEdgeGrid / w];

    // Width and height are at least 1 here, so total can be divided by.
    const uint64_t total = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (topic) {
        std::memset(topic, 0, sizeof(*topic));
        // The fullest cell holds at least one pixel, so the divisions by cube[best] hold. On a tie
        // the lower index wins, which keeps the result repeatable.
        size_t best = 0;
        for (size_t i = 1; i < cube.size(); ++i)
            if (cube[i] > cube[best]) best = i;
        topic->colour[0] = static_cast<uint8_t>(cubeSum[best][0] / cube[best]);
        topic->colour[1] = static_cast<uint8_t>(cubeSum[best][1] / cube[best]);
        topic->colour[2] = static_cast<uint8_t>(cubeSum[best][2] / cube[best]);
        topic->colour[3] = static_cast<uint8_t>(cube[best] * 100 / total);
        topic->brightness = static_cast<double>(sumLuma) / static_cast<double>(total * 255);
        topic->spectrumX = static_cast<double>(sumCb) / static_cast<double>(total * 255);
        topic->spectrumY = static_cast<double>(sumCr) / static_cast<double>(total * 255);
    }
    if (ftr) {
        uint8_t* p = ftr->bytes;
        std::memset(p, 0, kIsftrSize);
        // The two halves go out low one first, so that get32 reads the magic back as one
        // little-endian number.
        put16(p, kIsftrMagic & 0xFFFF);
        put16(p + 2, kIsftrMagic >> 16);
        put16(p + 4, static_cast<uint32_t>(w));
        put16(p + 6, static_cast<uint32_t>(h));
        normalise(cube, total, p + 8);
        for (int i = 0; i < kGrid * kGrid; ++i) {
            const auto& g = cell[i];
            // Cells without pixels, as in a picture under 8 pixels wide or high, divide by 1 and
            // come out black.
            const uint64_t n = std::max<uint64_t>(g[3], 1);
            for (int k = 0; k < 3; ++k) p[136 + i * 3 + k] = static_cast<uint8_t>(g[k] / n);
        }
        for (int i = 0; i < kEdgeGrid * kEdgeGrid; ++i) {
            // The sum of luma steps along one row of the cell: the same for a step edge at any
            // size. A full black-to-white-to-black stripe pattern saturates at 255.
            const uint64_t hv = edgeH[i] / std::max<uint64_t>(rowsIn[i], 1) / 4;
            // One full black-to-white step along a line gives 255 / 4 = 63; four of them reach
            // 255.
            const uint64_t vv = edgeV[i] / std::max<uint64_t>(colsIn[i], 1) / 4;
            p[328 + i] = static_cast<uint8_t>(std::min<uint64_t>(hv, 255));
            p[344 + i] = static_cast<uint8_t>(std::min<uint64_t>(vv, 255));
        }
        normalise(lumaHist, total, p + 360);
    }
    return 0;
}

namespace {

struct Aspects {
    double colours, lumas, layout, edges;
};

// Fills out from two feature blocks, each score from 0 to 1 with 1 for alike. A null pointer, a
// wrong length or a foreign magic gives false and leaves out untouched; both public comparisons
// turn that into -1.
bool aspects(const void* a, size_t lengthA, const void* b, size_t lengthB, Aspects& out)
{
    if (!a || !b || lengthA != kIsftrSize || lengthB != kIsftrSize) return false;
    const auto* p = static_cast<const uint8_t*>(a);
    const auto* q = static_cast<const uint8_t*>(b);
    if (get32(p) != kIsftrMagic || get32(q) != kIsftrMagic) return false;

    // Histogram intersection: the smaller value of each bin is summed and divided by the larger
    // total. 40000 and 25535 against 25535 and 40000 share 51070 of 65535, about 0.78. Two empty
    // histograms count as alike.
    auto intersection = [&](size_t at, size_t n) {
        uint64_t common = 0, sp = 0, sq = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t x = get16(p + at + 2 * i), y = get16(q + at + 2 * i);
            common += std::min(x, y);
            sp += x;
            sq += y;
        }
        const uint64_t most = std::max(sp, sq);
        return most ? static_cast<double>(common) / static_cast<double>(most) : 1.0;
    };
    // The mean difference per byte, measured against scale: 24 levels on a scale of 96 give 0.75,
    // and anything from scale upwards gives 0.
    auto closeness = [&](size_t at, size_t n, double scale) {
        uint64_t diff = 0;
        for (size_t i = 0; i < n; ++i) diff += static_cast<uint64_t>(std::abs(int{p[at + i]} - int{q[at + i]}));
        const double mean = static_cast<double>(diff) / static_cast<double>(n);
        return std::max(0.0, 1.0 - mean / scale);
    };
    out.colours = intersection(8, 64);
    out.lumas = intersection(360, kLumaBins);
    // A mean layout difference of 96 levels (of 255) counts as nothing in common.
    out.layout = closeness(136, 192, 96.0);
    // The 32 bytes cover both edge profiles, 16 horizontal at 328 and 16 vertical at 344.
    out.edges = closeness(328, 32, 128.0);
    return true;
}

// Besides a null or unversioned record, three zero weights count as default too; otherwise
// gazou_ruijido2 would divide by a weight sum of zero.
bool isDefaultCondition(const ISCOND* cond)
{
    return !cond || cond->version != kIscondMagic ||
           (cond->colourWeight == 0 && cond->layoutWeight == 0 && cond->brightnessWeight == 0);
}

} // namespace

double gazou_ruijido(const void* a, size_t lengthA, const void* b, size_t lengthB)
{
    Aspects x{};
    if (!aspects(a, lengthA, b, lengthB, x)) return -1.0;
    // The weights add up to 1, so identical blocks score 1; the clamp takes off any rounding
    // beyond the range.
    const double s = 0.25 * x.colours + 0.15 * x.lumas + 0.45 * x.layout + 0.15 * x.edges;
    return std::clamp(s, 0.0, 1.0);
}

double gazou_ruijido2(const void* a, size_t lengthA, const void* b, size_t lengthB, const ISCOND* cond)
{
    if (isDefaultCondition(cond)) return gazou_ruijido(a, lengthA, b, lengthB);
    Aspects x{};
    if (!aspects(a, lengthA, b, lengthB, x)) return -1.0;
    const double wc = cond->colourWeight, wl = cond->layoutWeight, wb = cond->brightnessWeight;
    // Edges have no weight of their own in ISCOND, so they count under layout, three to one as in
    // the default blend (0.45 to 0.15).
    const double layout = 0.75 * x.layout + 0.25 * x.edges;
    // Only the ratio of the weights matters: 50, 50, 50 scores like 100, 100, 100. With weights
    // 100, 50, 0, colours 0.6 and layout 0.9 the result is (60 + 45) / 150 = 0.7.
    const double s = (wc * x.colours + wl * layout + wb * x.lumas) / (wc + wl + wb);
    return std::clamp(s, 0.0, 1.0);
}

double gazou_kensaku_threshold(const ISCOND* cond)
{
    if (!cond || cond->version != kIscondMagic) return 0.5;
    // The byte can hold up to 255, so it is capped: 75 gives 0.75 and 200 gives 1.0. A stored 0 in
    // a valid record stays 0 and does not turn into the default.
    return std::min<int>(cond->threshold, 100) / 100.0;
}
