// DibScaleDown and DibScaleDown2: area averaging in one pass over the source rows.

#include "imaging/service/dib/dib.h"
#include "imaging/service/dib/dib_p.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace kv::imgdib {

using namespace detail;
using kv::dib::ConstView;

namespace {

constexpr char kScaleDown[] = "DibScaleDown";
constexpr char kScaleDown2[] = "DibScaleDown2";

bool fixedRatio(double f)
{
    return f == 0.75 || f == 0.5 || f == 0.25 || f == 0.125 || f == 0.0625;
}

bool scalable(const ConstView& v)
{
    return v.bitCount == 1 || v.bitCount == 4 || v.bitCount == 8 || v.bitCount == 24;
}

bool greyTable(const ConstView& v)
{
    for (uint32_t i = 0; i < v.paletteCount; ++i)
        if (v.palette[i].rgbBlue != v.palette[i].rgbGreen || v.palette[i].rgbGreen != v.palette[i].rgbRed)
            return false;
    return true;
}

// The 8-bit output's table: a ramp, inverted for a 1-bit page whose colour 0 is light so that the
// value, which counts set (black) bits, shows dark.
void writeRamp(RGBQUAD* palette, bool inverted)
{
    for (int i = 0; i < 256; ++i) {
        const BYTE g = BYTE(inverted ? 255 - i : i);
        palette[i] = {g, g, g, 0};
    }
}

bool lightColourZero(const ConstView& v)
{
    return v.paletteCount > 0 && v.palette[0].rgbBlue != 0;
}

// Locks and checks the source; 0 after reporting, else 1.
int openSource(const char* function, Locked& lock, ConstView& view)
{
    if (!lock.locked()) {
        report(function, 2, kLockFailed);
        return 0;
    }
    auto v = kv::dib::view(std::span<const uint8_t>(lock.span()));
    if (!v || !scalable(*v)) {
        report(function, 3, kBadBitmap);
        return 0;
    }
    view = *v;
    return 1;
}

// The new DIB's header, colour table and block; 0 after reporting, else 1.
int makeOutput(const char* function, const ConstView& v, int64_t width, int64_t height, bool grey, LONG xRes,
               LONG yRes, NewDib& out)
{
    const unsigned bits = grey ? 8 : 24;
    const int code = out.allocate(dibBytes(width, height, bits, grey ? 256 : 0));
    if (code != 1) {
        report(function, code == kNoMemory ? 4 : 5, code);
        return 0;
    }
    BITMAPINFOHEADER& h = out.header();
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = LONG(width);
    h.biHeight = LONG(v.bottomUp ? height : -height);
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biCompression = v.header->biCompression;
    h.biSizeImage = sizeImage(v.header->biSizeImage, kv::dib::rowStride(width, bits), height);
    h.biXPelsPerMeter = xRes;
    h.biYPelsPerMeter = yRes;
    h.biClrUsed = 0;
    h.biClrImportant = v.header->biClrImportant;
    if (grey)
        writeRamp(out.palette(), v.bitCount == 1 && lightColourZero(v));
    return 1;
}

uint8_t* outputBits(const NewDib& out, bool grey)
{
    return out.data() + sizeof(BITMAPINFOHEADER) + (grey ? 256 * sizeof(RGBQUAD) : 0);
}

// One source row added into per-output-column sums. Pixels are read as the output needs them:
// 1-bit as set bits, grey output as the colour table's blue, colour output as blue, green, red.
class RowReader {
public:
    RowReader(const ConstView& v, bool grey) : m_v(v), m_grey(grey), m_palette(v) {}

    int channels() const { return m_grey ? 1 : 3; }

    void add(const uint8_t* row, int64_t x0, int64_t x1, uint64_t* sum) const
    {
        switch (m_v.bitCount) {
        case 1: {
            uint64_t s = 0;
            for (int64_t x = x0; x < x1; ++x)
                s += (row[x >> 3] >> (7 - (x & 7))) & 1;
            sum[0] += s;
            break;
        }
        case 24: {
            uint64_t b = 0, g = 0, r = 0;
            for (const uint8_t* p = row + 3 * x0; p < row + 3 * x1; p += 3) {
                b += p[0];
                g += p[1];
                r += p[2];
            }
            sum[0] += b, sum[1] += g, sum[2] += r;
            break;
        }
        default:
            for (int64_t x = x0; x < x1; ++x)
                addIndex(index(row, x), sum);
            break;
        }
    }

    // Blue, green, red (or grey) of pixel x, for the fixed-ratio routine's weighted sums.
    void pixel(const uint8_t* row, int64_t x, uint32_t* value) const
    {
        if (m_v.bitCount == 1) {
            value[0] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        } else if (m_v.bitCount == 24) {
            value[0] = row[3 * x], value[1] = row[3 * x + 1], value[2] = row[3 * x + 2];
        } else {
            const RGBQUAD& q = m_palette.entry[index(row, x)];
            value[0] = q.rgbBlue, value[1] = q.rgbGreen, value[2] = q.rgbRed;
        }
    }

private:
    uint8_t index(const uint8_t* row, int64_t x) const
    {
        if (m_v.bitCount == 8)
            return row[x];
        return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    }
    void addIndex(uint8_t i, uint64_t* sum) const
    {
        const RGBQUAD& q = m_palette.entry[i];
        sum[0] += q.rgbBlue;
        if (!m_grey) {
            sum[1] += q.rgbGreen;
            sum[2] += q.rgbRed;
        }
    }

    const ConstView& m_v;
    bool m_grey;
    Palette m_palette;
};

} // namespace

int DibScaleDown(HGLOBAL source, double factor, HGLOBAL* result)
{
    if (result)
        *result = 0;
    // Factors above 1 would leave output rows unwritten; callers keep the full size instead.
    if (!result || !source || !(factor > 0.0) || factor > 1.0) {
        report(kScaleDown, 1, kBadParameter);
        return 0;
    }
    Locked lock(source);
    ConstView v;
    if (!openSource(kScaleDown, lock, v))
        return 0;
    const LONG xRes = v.header->biXPelsPerMeter, yRes = v.header->biYPelsPerMeter;
    if (fixedRatio(factor) && xRes == yRes)
        return DibScaleDown2(source, factor, result);

    try {
        // Square the pixels: the axis of lower resolution is reduced less. An unknown (0)
        // resolution leaves both axes at the factor.
        double fx = factor, fy = factor;
        if (xRes > 0 && yRes > 0) {
            if (yRes < xRes)
                fy = std::min(1.0, factor * double(xRes) / double(yRes));
            else if (xRes < yRes)
                fx = std::min(1.0, factor * double(yRes) / double(xRes));
        }
        const uint64_t bx = uint64_t(fx * 65536.0), by = uint64_t(fy * 65536.0);
        // A page reduced below one pixel keeps one, the average of all.
        const int64_t outW = std::max<int64_t>(1, int64_t((uint64_t(v.width) * bx) >> 16));
        const int64_t outH = std::max<int64_t>(1, int64_t(uint64_t(v.height) * by / 65536));
        const bool grey = v.bitCount == 1 || (v.bitCount <= 8 && greyTable(v));

        NewDib out;
        if (!makeOutput(kScaleDown, v, outW, outH, grey, LONG(double(xRes) * fx), LONG(double(yRes) * fy), out))
            return 0;

        // Source columns [start[o], start[o + 1]) fall into output column o; columns that fall
        // beyond the truncated width are left out.
        std::vector<int64_t> start(size_t(outW) + 1, v.width);
        start[0] = 0;
        for (int64_t x = 0, o = 0; x < v.width && o < outW; ++x)
            for (const int64_t m = int64_t((uint64_t(x) * bx) >> 16); o < m && o < outW;)
                start[size_t(++o)] = x;

        const RowReader reader(v, grey);
        const int ch = reader.channels();
        std::vector<uint64_t> sums(size_t(outW) * size_t(ch), 0);
        const std::size_t outStride = kv::dib::rowStride(outW, grey ? 8 : 24);
        uint8_t* outRows = outputBits(out, grey);
        const bool countBits = v.bitCount == 1;

        int64_t current = 0, rows = 0;
        auto flush = [&] {
            if (current < outH && rows > 0) {
                uint8_t* dst = outRows + std::size_t(current) * outStride;
                for (int64_t o = 0; o < outW; ++o) {
                    const uint64_t n = uint64_t(start[size_t(o) + 1] - start[size_t(o)]) * uint64_t(rows);
                    for (int c = 0; c < ch; ++c) {
                        const uint64_t s = sums[size_t(o * ch + c)];
                        dst[o * ch + c] = n ? uint8_t(countBits ? s * 255 / n : s / n) : 0;
                    }
                }
            }
            std::fill(sums.begin(), sums.end(), 0);
            rows = 0;
        };
        for (int64_t y = 0; y < v.height; ++y) {
            const int64_t target = int64_t((uint64_t(y) * by) >> 16);
            if (target != current) {
                flush();
                current = target;
                if (current >= outH)
                    break;
            }
            const uint8_t* row = v.bits + std::size_t(y) * v.stride;
            for (int64_t o = 0; o < outW; ++o)
                reader.add(row, start[size_t(o)], start[size_t(o) + 1], &sums[size_t(o * ch)]);
            ++rows;
        }
        flush();
        *result = out.release();
        return 1;
    } catch (const std::bad_alloc&) {
        report(kScaleDown, 6, kNoMemory);
        return 0;
    }
}

int DibScaleDown2(HGLOBAL source, double factor, HGLOBAL* result)
{
    if (result)
        *result = 0;
    if (!result || !source || !fixedRatio(factor)) {
        report(kScaleDown2, 1, kBadParameter);
        return 0;
    }
    Locked lock(source);
    ConstView v;
    if (!openSource(kScaleDown2, lock, v))
        return 0;

    try {
        // Taps per axis: output index -> (source index, weight). Blocks of n weigh 1 each; the
        // 0.75 pattern turns every 4 source lines into 3: the first two weigh 2 each into their
        // own output line, the last two 1 each into the third.
        struct Tap {
            int64_t source;
            uint32_t weight;
        };
        auto taps = [&](int64_t size, std::vector<std::vector<Tap>>& out) {
            const int64_t outSize = std::max<int64_t>(1, int64_t(double(size) * factor));
            out.assign(size_t(outSize), {});
            for (int64_t o = 0; o < outSize; ++o) {
                auto& t = out[size_t(o)];
                if (factor == 0.75) {
                    const int64_t g = o / 3 * 4, r = o % 3;
                    if (r < 2)
                        t.push_back({g + r, 2});
                    else
                        t = {{g + 2, 1}, {g + 3, 1}};
                } else {
                    const int64_t n = int64_t(1.0 / factor);
                    for (int64_t i = 0; i < n; ++i)
                        t.push_back({o * n + i, 1});
                }
                // A page smaller than one block keeps one pixel of what it has.
                std::erase_if(t, [&](const Tap& tap) { return tap.source >= size; });
            }
        };
        std::vector<std::vector<Tap>> across, down;
        taps(v.width, across);
        taps(v.height, down);
        const int64_t outW = int64_t(across.size()), outH = int64_t(down.size());
        const bool grey = v.bitCount == 1;

        NewDib out;
        if (!makeOutput(kScaleDown2, v, outW, outH, grey, v.header->biXPelsPerMeter, v.header->biYPelsPerMeter, out))
            return 0;
        const RowReader reader(v, grey);
        const int ch = grey ? 1 : 3;
        const std::size_t outStride = kv::dib::rowStride(outW, grey ? 8 : 24);
        uint8_t* outRows = outputBits(out, grey);
        std::vector<uint64_t> sums(size_t(outW) * 3);
        std::vector<uint64_t> weightAcross(size_t(outW), 0);
        for (int64_t o = 0; o < outW; ++o)
            for (const Tap& t : across[size_t(o)])
                weightAcross[size_t(o)] += t.weight;

        for (int64_t oy = 0; oy < outH; ++oy) {
            std::fill(sums.begin(), sums.end(), 0);
            uint64_t weightDown = 0;
            for (const Tap& ty : down[size_t(oy)]) {
                weightDown += ty.weight;
                const uint8_t* row = v.bits + std::size_t(ty.source) * v.stride;
                for (int64_t ox = 0; ox < outW; ++ox)
                    for (const Tap& tx : across[size_t(ox)]) {
                        uint32_t px[3];
                        reader.pixel(row, tx.source, px);
                        const uint64_t w = uint64_t(tx.weight) * ty.weight;
                        for (int c = 0; c < ch; ++c)
                            sums[size_t(ox * ch + c)] += w * px[c];
                    }
            }
            // Full blocks weigh a power of two: n x n for the blocks, 4 for the 0.75 pattern.
            uint8_t* dst = outRows + std::size_t(oy) * outStride;
            for (int64_t ox = 0; ox < outW; ++ox) {
                const uint64_t n = weightAcross[size_t(ox)] * weightDown;
                for (int c = 0; c < ch; ++c) {
                    const uint64_t s = sums[size_t(ox * ch + c)];
                    dst[ox * ch + c] = uint8_t(grey ? s * 255 / n : s / n);
                }
            }
        }
        *result = out.release();
        return 1;
    } catch (const std::bad_alloc&) {
        report(kScaleDown2, 6, kNoMemory);
        return 0;
    }
}

} // namespace kv::imgdib
