/*
 * Changes the colours of packed DIBs along three paths. Levels and posterize reduce their
 * arguments to one 256-entry table, which is applied to a copy of the caller's block. Sharpen,
 * emboss and mosaic expand the picture to plain 24-bit samples, read one sample buffer while
 * writing another, and pack the result again, back onto the source's palette where it has one.
 * Colour reduction expands the picture too, then picks a palette and writes palette indices row by
 * row, carrying dithering errors downwards. Numeric arguments are checked before the picture is
 * looked at, and failures come back as values.
 */
#include "platform/imagekit/adjust.h"

#include "platform/memory/dib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

namespace kv::imagekit {

namespace {

// A picture as 8-bit blue, green and red samples, top row first.
struct Rgb {
    // Rows lie tightly packed at w * 3 bytes, without the four-byte row padding of a DIB, so rows
    // are copied one by one in both directions.
    int32_t w = 0, h = 0;
    int32_t xppm = 0, yppm = 0;
    std::vector<uint8_t> px;
    // The index is computed in size_t because w * h * 3 can exceed 32 bits. Nothing checks the
    // bounds, so callers must keep x and y inside the picture.
    uint8_t* at(int32_t x, int32_t y) { return &px[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
    const uint8_t* at(int32_t x, int32_t y) const { return &px[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

// Lets colorResolution turn any depth it accepts into 24 bits, so that the effects deal with a
// single pixel layout. `full` has to outlive the row copies, because the view points into it.
Expected<Rgb> toRgb(std::span<const uint8_t> dib)
{
    Expected<PackedDib> full = colorResolution(dib, 24, {});
    if (!full)
        return Unexpected<Error>{full.error()};
    auto v = kv::dib::view(std::span<const uint8_t>(*full));
    if (!v)
        return Unexpected<Error>{v.error()};
    Rgb r;
    r.w = v->width;
    r.h = v->height;
    r.xppm = v->header->biXPelsPerMeter;
    r.yppm = v->header->biYPelsPerMeter;
    try {
        r.px.resize(size_t(r.w) * size_t(r.h) * 3);
    } catch (const std::bad_alloc&) {
        return fail(kNoMemory);
    }
    // Only w * 3 bytes are taken from each row, which leaves the DIB's row padding behind.
    for (int32_t y = 0; y < r.h; ++y)
        std::memcpy(r.at(0, y), v->row(y), size_t(r.w) * 3);
    return r;
}

// The reverse of toRgb: the stored resolution goes into the new header, so an effect does not
// change the picture's printed size.
Expected<PackedDib> fromRgb(const Rgb& r)
{
    Expected<PackedDib> out = createBitmap(r.w, r.h, 24, {}, r.xppm, r.yppm);
    if (!out)
        return out;
    auto v = kv::dib::view(std::span<uint8_t>(*out));
    if (!v)
        return Unexpected<Error>{v.error()};
    for (int32_t y = 0; y < r.h; ++y)
        std::memcpy(v->row(y), r.at(0, y), size_t(r.w) * 3);
    return out;
}

// Rounds first and clamps second, with halves going away from zero: 127.5 gives 128, -3.2 gives 0
// and 300 gives 255.
uint8_t clampByte(double v)
{
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// A copy of the block with every colour sample through `table` (palette entries, or the blue,
// green and red bytes of 24 and 32-bit pictures).
Expected<PackedDib> throughTable(std::span<const uint8_t> dib, const std::array<uint8_t, 256>& table,
                                 const Progress& progress)
{
    auto src = kv::dib::view(dib);
    if (!src)
        return Unexpected<Error>{src.error()};
    // The loop below treats pixel bytes as plain samples, so 16-bit pixels, whose channels share
    // bytes, and every compressed or bit-field layout are refused.
    if (src->bitCount == 1 || (src->bitCount != 4 && src->bitCount != 8 && src->bitCount != 24 && src->bitCount != 32) ||
        src->header->biCompression != BI_RGB)
        return fail(kUnsupported);
    PackedDib out;
    try {
        // Copying the whole block keeps the header, the table size and the pixel layout exactly as
        // the caller had them; only colour values are rewritten afterwards.
        out.assign(dib.begin(), dib.end());
    } catch (const std::bad_alloc&) {
        return fail(kNoMemory);
    }
    auto v = kv::dib::view(std::span<uint8_t>(out));
    if (progress)
        progress(0);
    // With a palette it is enough to change the table: the pixel indices stay, and the work
    // depends on the number of entries instead of the picture's size.
    if (v->bitCount <= 8) {
        for (uint32_t i = 0; i < v->paletteCount; ++i) {
            RGBQUAD& q = v->palette[i];
            q = RGBQUAD{table[q.rgbBlue], table[q.rgbGreen], table[q.rgbRed], 0};
        }
    } else {
        // The step is 3 or 4 bytes. For 32-bit pixels only the first three bytes go through the
        // table, and the fourth keeps its value.
        const unsigned step = v->bitCount / 8;
        for (int32_t y = 0; y < v->height; ++y) {
            uint8_t* row = v->row(y);
            for (int32_t x = 0; x < v->width; ++x)
                for (unsigned c = 0; c < 3; ++c)
                    row[size_t(x) * step + c] = table[row[size_t(x) * step + c]];
        }
    }
    if (progress)
        progress(100);
    return out;
}

// The neighbourhood effects: the picture's colours through `effect`, back onto the picture's own
// colour table for 4 and 8 bits.
Expected<PackedDib> throughColours(std::span<const uint8_t> dib, const std::function<void(const Rgb&, Rgb&)>& effect,
                                   const Progress& progress)
{
    // This view of the source is kept to the end, since its depth and palette decide what the
    // result is mapped back to.
    auto src = kv::dib::view(dib);
    if (!src)
        return Unexpected<Error>{src.error()};
    if (src->bitCount == 1)
        return fail(kUnsupported);
    Expected<Rgb> in = toRgb(dib);
    if (!in)
        return Unexpected<Error>{in.error()};
    if (progress)
        progress(0);
    // The output starts as a copy so that it has the right size and resolution. The effect must
    // read from the input alone: working in place would mix already changed neighbours into later
    // pixels.
    Rgb out = *in;
    effect(*in, out);
    if (progress)
        progress(90);
    Expected<PackedDib> full = fromRgb(out);
    // Sources above 8 bits end here with the 24-bit picture, including 32-bit ones. A failed
    // fromRgb leaves by the same return, without reporting 100.
    if (!full || src->bitCount > 8) {
        if (progress && full)
            progress(100);
        return full;
    }
    // The effect can produce colours that the palette lacks, so the result is fitted to the
    // source's own entries at the source's depth.
    Expected<PackedDib> back =
        colorResolution(*full, src->bitCount, std::span<const RGBQUAD>(src->palette, src->paletteCount));
    if (progress && back)
        progress(100);
    return back;
}

// The kernel is indexed by row and then column, with k[1][1] on the pixel itself. Each channel is
// summed on its own, and the bias is added before rounding, so fractions are lost only once.
void convolve3(const Rgb& in, Rgb& out, const double k[3][3], double bias)
{
    for (int32_t y = 0; y < in.h; ++y)
        for (int32_t x = 0; x < in.w; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = bias;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Skipping zero weights matters for emboss, where at most two of the nine
                        // cells are set.
                        if (k[dy + 1][dx + 1] == 0)
                            continue;
                        // Clamping the coordinates repeats the edge pixels: at x = 0 the left
                        // neighbour is column 0 again, so no sample outside the buffer is read.
                        const int32_t sx = std::clamp(x + dx, 0, in.w - 1), sy = std::clamp(y + dy, 0, in.h - 1);
                        sum += k[dy + 1][dx + 1] * in.at(sx, sy)[c];
                    }
                out.at(x, y)[c] = clampByte(sum);
            }
}

} // namespace

Expected<PackedDib> adjustLevels(std::span<const uint8_t> dib, int brightness, int contrast, int gamma,
                                 const Progress& progress)
{
    if (brightness < -1000 || brightness > 1000 || contrast < -1000 || contrast > 1000 || gamma < 0 || gamma > 200)
        return fail(kBadArgument);
    // Raising a gamma of 0 to 1 keeps 1 / g finite; the exponent is then 100. The neutral gamma is
    // 100, which gives g = 1.
    const double b = brightness / 10.0, c = contrast / 10.0, g = std::max(gamma, 1) / 100.0;
    // Contrast 0 gives tan(pi / 4) = 1, which is no change, and contrast -1000 gives slope 0, so
    // every input lands on the intercept. Contrast 500 gives about 2.414.
    const double slope = std::max(0.0, std::tan(std::numbers::pi * (c / 100.0 + 1.0) / 4.0));
    // The second term turns the line about mid-grey. With brightness 0 and contrast 500 the
    // intercept is 0.5 * (1 - 2.414) = -0.707, so an input of 0.5 yields 1.207 - 0.707 = 0.5
    // again.
    const double intercept = b / 100.0 + ((100.0 - b) / 200.0) * (1.0 - slope);
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        // The clamp has to precede the power, because a negative base with a fractional exponent
        // has no real result. With gamma 200 the exponent is 0.5, so v = 0.25 becomes 0.5 and is
        // stored as 128.
        const double v = std::clamp(slope * (i / 255.0) + intercept, 0.0, 1.0);
        table[size_t(i)] = clampByte(255.0 * std::pow(v, 1.0 / g));
    }
    return throughTable(dib, table, progress);
}

Expected<PackedDib> posterize(std::span<const uint8_t> dib, int levels, const Progress& progress)
{
    // The lower bound of 2 also keeps the divisor levels - 1 from being zero.
    if (levels < 2 || levels > 66)
        return fail(kBadArgument);
    std::array<uint8_t, 256> table{};
    // Snaps each value to the nearest of `levels` evenly spaced steps. With 4 levels, 100 becomes
    // 100 / 255 * 3 = 1.18, which rounds to step 1 and is stored as 85.
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = clampByte(255.0 * std::round(i / 255.0 * (levels - 1)) / (levels - 1));
    return throughTable(dib, table, progress);
}

Expected<PackedDib> sharpen(std::span<const uint8_t> dib, int amount, const Progress& progress)
{
    if (amount < -1000 || amount > 1000)
        return fail(kBadArgument);
    const double a = std::abs(amount) / 1000.0;
    double k[3][3];
    // In both cases the nine weights add up to 1, so flat areas keep their brightness. At amount
    // 1000 the centre is 2.78 and the others are -0.22; at -1000 all nine are 1/9, a plain mean.
    // Amount 0 leaves only the centre weight of 1.
    const double other = amount >= 0 ? -2 * a / 9 : a / 9, centre = amount >= 0 ? 1 + 16 * a / 9 : 1 - 8 * a / 9;
    for (auto& row : k)
        for (double& w : row)
            w = other;
    k[1][1] = centre;
    // Capturing `k` by reference works because throughColours runs the effect before it returns.
    return throughColours(dib, [&](const Rgb& in, Rgb& out) { convolve3(in, out, k, 0); }, progress);
}

Expected<PackedDib> emboss(std::span<const uint8_t> dib, int direction, int depth, const Progress& progress)
{
    if (direction < 0 || direction > 7 || depth < 0 || depth > 1000)
        return fail(kBadArgument);
    // Offsets for the eight directions, clockwise from the top. y grows downwards, so direction 0
    // has dy = -1.
    static constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1}, kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    const double strength = depth / 250.0;
    double k[3][3] = {};
    // The neighbour in the chosen direction and the one opposite it get equal and opposite
    // weights, so a flat area cancels out and leaves the bias, stored as 128. For direction 2 and
    // depth 500, a right neighbour of 120 and a left one of 110 give 2 * 10 + 127.5 = 147.5,
    // stored as 148.
    k[1 + kDy[direction]][1 + kDx[direction]] = strength;
    k[1 - kDy[direction]][1 - kDx[direction]] = -strength;
    return throughColours(dib, [&](const Rgb& in, Rgb& out) { convolve3(in, out, k, 127.5); }, progress);
}

Expected<PackedDib> mosaic(std::span<const uint8_t> dib, int size, const Progress& progress)
{
    if (size < 2 || size > 66)
        return fail(kBadArgument);
    return throughColours(
        dib,
        [&](const Rgb& in, Rgb& out) {
            for (int32_t by = 0; by < in.h; by += size)
                for (int32_t bx = 0; bx < in.w; bx += size) {
                    // Squares at the right and bottom are cut to the picture: a width of 10 with
                    // size 4 gives columns of 4, 4 and 2 pixels. The mean below divides by the
                    // actual pixel count `n`, which is at least 1.
                    const int32_t ex = std::min(bx + size, in.w), ey = std::min(by + size, in.h);
                    uint64_t sum[3] = {};
                    for (int32_t y = by; y < ey; ++y)
                        for (int32_t x = bx; x < ex; ++x)
                            for (int c = 0; c < 3; ++c)
                                sum[c] += in.at(x, y)[c];
                    const uint64_t n = uint64_t(ex - bx) * uint64_t(ey - by);
                    // Adding n / 2 before dividing rounds to the nearest value: a sum of 7 over 2
                    // pixels gives 4, not 3.
                    for (int32_t y = by; y < ey; ++y)
                        for (int32_t x = bx; x < ex; ++x)
                            for (int c = 0; c < 3; ++c)
                                out.at(x, y)[c] = uint8_t((sum[c] + n / 2) / n);
                }
        },
        progress);
}

std::vector<RGBQUAD> fixedPalette(unsigned bits)
{
    // Takes red, green, blue in reading order and stores them in RGBQUAD's blue-first order.
    auto q = [](uint8_t r, uint8_t g, uint8_t b) { return RGBQUAD{b, g, r, 0}; };
    if (bits == 1)
        return {q(0, 0, 0), q(255, 255, 255)};
    if (bits == 4)
        return {q(0, 0, 0),       q(128, 0, 0),   q(0, 128, 0),   q(128, 128, 0), q(0, 0, 128), q(128, 0, 128),
                q(0, 128, 128),   q(192, 192, 192), q(128, 128, 128), q(255, 0, 0), q(0, 255, 0), q(255, 255, 0),
                q(0, 0, 255),     q(255, 0, 255), q(0, 255, 255), q(255, 255, 255)};
    if (bits == 8) {
        static constexpr uint8_t kRedGreen[8] = {0, 32, 64, 96, 128, 160, 192, 255};
        static constexpr uint8_t kBlue[4] = {0, 64, 128, 255};
        std::vector<RGBQUAD> p(256);
        // The index splits into three bits of red, three of green and two of blue. Index 100 gives
        // red step 3, green step 1 and blue step 0, that is 96, 32, 0.
        for (size_t i = 0; i < 256; ++i)
            p[i] = q(kRedGreen[i / 32], kRedGreen[(i / 4) % 8], kBlue[i % 4]);
        return p;
    }
    // Any other depth has no fixed palette and gets an empty vector.
    return {};
}

namespace {

// Median cut: boxes of colours split at the median of their widest channel until there are
// `colours` of them; each box gives its mean.
std::vector<RGBQUAD> medianCut(const Rgb& in, unsigned colours)
{
    // Distinct colours with their counts keep the work small for scanned pages.
    std::unordered_map<uint32_t, uint32_t> counts;
    // The key packs blue into the lowest byte, and the entries below unpack it in the same order,
    // so channel 0 is blue throughout.
    for (size_t i = 0; i < in.px.size(); i += 3)
        ++counts[uint32_t(in.px[i]) | uint32_t(in.px[i + 1]) << 8 | uint32_t(in.px[i + 2]) << 16];
    struct Entry {
        uint8_t c[3];
        uint32_t n;
    };
    std::vector<Entry> all;
    all.reserve(counts.size());
    for (const auto& [rgb, n] : counts)
        all.push_back({{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)}, n});
    // The hash map yields its entries in no defined order. Sorting them first keeps that order
    // from influencing how ties are split later.
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
        return std::memcmp(a.c, b.c, 3) < 0;
    });
    // Each box is a half-open range of `all`. The boxes always cover the array without
    // overlapping, so sorting inside one leaves the others intact.
    std::vector<std::pair<size_t, size_t>> boxes{{0, all.size()}};
    while (boxes.size() < colours) {
        // The box with the widest channel range that can still be split.
        int best = -1, bestChannel = 0, bestRange = 0;
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].second - boxes[b].first < 2)
                continue;
            for (int c = 0; c < 3; ++c) {
                uint8_t lo = 255, hi = 0;
                for (size_t i = boxes[b].first; i < boxes[b].second; ++i) {
                    lo = std::min(lo, all[i].c[c]);
                    hi = std::max(hi, all[i].c[c]);
                }
                // The strict comparison lets the earliest box and channel win a tie, and a range
                // of 0 is never chosen.
                if (hi - lo > bestRange) {
                    best = int(b);
                    bestChannel = c;
                    bestRange = hi - lo;
                }
            }
        }
        // When every box is down to one colour there is nothing left to split, so the palette
        // comes out shorter than asked: a picture of 5 colours gives 5 entries even if 16 were
        // wanted.
        if (best < 0)
            break;
        // The bounds are copied, not referenced, because the box is overwritten and the vector may
        // reallocate before `last` is used again.
        auto [first, last] = boxes[size_t(best)];
        std::sort(all.begin() + long(first), all.begin() + long(last),
                  [c = bestChannel](const Entry& a, const Entry& b) { return a.c[c] < b.c[c]; });
        uint64_t total = 0, half = 0;
        for (size_t i = first; i < last; ++i)
            total += all[i].n;
        // The cut falls where at least half of the pixels, not of the colours, lie on the left.
        // Counts of 1, 1, 6, 2 add up to 10, and the running sum reaches 8 at the third, so three
        // colours go left and one right. Stopping at last - 1 leaves both parts non-empty.
        size_t cut = first + 1;
        for (size_t i = first; i < last - 1; ++i) {
            half += all[i].n;
            cut = i + 1;
            if (half * 2 >= total)
                break;
        }
        boxes[size_t(best)] = {first, cut};
        boxes.emplace_back(cut, last);
    }
    std::vector<RGBQUAD> palette;
    for (const auto& [first, last] : boxes) {
        // The mean is weighted by pixel counts, so a colour that covers much of the picture pulls
        // the entry towards itself.
        uint64_t sum[3] = {}, n = 0;
        for (size_t i = first; i < last; ++i) {
            for (int c = 0; c < 3; ++c)
                sum[c] += uint64_t(all[i].c[c]) * all[i].n;
            n += all[i].n;
        }
        if (n)
            palette.push_back(RGBQUAD{uint8_t((sum[0] + n / 2) / n), uint8_t((sum[1] + n / 2) / n),
                                      uint8_t((sum[2] + n / 2) / n), 0});
    }
    // reduceColours reads entry 0 at least, so a picture without pixels still gets one entry.
    if (palette.empty())
        palette.push_back(RGBQUAD{0, 0, 0, 0});
    return palette;
}

// One neighbour that receives part of a pixel's error: its offset and its share, counted in parts
// of the kernel's divisor.
struct Weight {
    int dx, dy, w;
};

// In each table below the weights add up to the divisor, so apart from rounding and the picture's
// edges the whole error is passed on. Offsets must stay within 3 columns to either side and 3 rows
// down, which is what the carry buffer holds.
struct Kernel {
    std::vector<Weight> weights;
    int divisor;
};

// Null means that no error is diffused, which covers both no dithering and the ordered dither.
// Weights on the current row have positive dx only, because pixels to the left are already
// written. The tables are static, so the pointer stays valid.
const Kernel* kernelOf(Dither d)
{
    static const Kernel kFloyd{{{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}, 16};
    static const Kernel kStucki{{{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2},
                                 {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4}, {1, 2, 2}, {2, 2, 1}},
                                42};
    static const Kernel kBurkes{{{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}}, 32};
    static const Kernel kSierra{{{1, 0, 5}, {2, 0, 3}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5}, {1, 1, 4}, {2, 1, 2},
                                 {-1, 2, 2}, {0, 2, 3}, {1, 2, 2}},
                                32};
    static const Kernel kStevenson{{{2, 0, 32}, {-3, 1, 12}, {-1, 1, 26}, {1, 1, 30}, {3, 1, 16}, {-2, 2, 12},
                                    {0, 2, 26}, {2, 2, 12}, {-3, 3, 5}, {-1, 3, 12}, {1, 3, 12}, {3, 3, 5}},
                                   200};
    static const Kernel kJarvis{{{1, 0, 7}, {2, 0, 5}, {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5}, {2, 1, 3},
                                 {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5}, {1, 2, 3}, {2, 2, 1}},
                                48};
    switch (d) {
    case Dither::FloydSteinberg: return &kFloyd;
    case Dither::Stucki: return &kStucki;
    case Dither::Burkes: return &kBurkes;
    case Dither::Sierra: return &kSierra;
    case Dither::StevensonArce: return &kStevenson;
    case Dither::Jarvis: return &kJarvis;
    default: return nullptr;
    }
}

} // namespace

Expected<PackedDib> reduceColours(std::span<const uint8_t> dib, unsigned bits, PaletteKind kind, Dither dither,
                                  unsigned colours, std::span<const RGBQUAD> user, const Progress& progress)
{
    if ((bits != 1 && bits != 4 && bits != 8) || int(dither) < 0 || int(dither) > 7)
        return fail(kBadArgument);
    // The largest palette the depth can index: 2, 16 or 256 entries. It caps both the optimised
    // and the user's palette, so an index always fits its pixel.
    const unsigned most = 1u << bits;
    Expected<Rgb> in = toRgb(dib);
    if (!in)
        return Unexpected<Error>{in.error()};
    std::vector<RGBQUAD> palette;
    switch (kind) {
    case PaletteKind::Fixed:
    case PaletteKind::System: palette = fixedPalette(bits); break;
    case PaletteKind::Optimised: palette = medianCut(*in, colours == 0 || colours > most ? most : colours); break;
    case PaletteKind::User:
        if (user.empty() || user.size() > most)
            return fail(kBadArgument);
        palette.assign(user.begin(), user.end());
        break;
    default: return fail(kBadArgument);
    }
    Expected<PackedDib> out = createBitmap(in->w, in->h, bits, palette, in->xppm, in->yppm);
    if (!out)
        return out;
    auto v = kv::dib::view(std::span<uint8_t>(*out));
    if (!v)
        return Unexpected<Error>{v.error()};

    // Remembers the answer for each exact colour, since the search runs over the whole palette for
    // every pixel.
    std::unordered_map<uint32_t, uint8_t> cache;
    auto nearest = [&](int b, int g, int r) {
        const uint32_t key = uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16;
        if (auto it = cache.find(key); it != cache.end())
            return it->second;
        uint8_t best = 0;
        // Squared distance over the three channels, at most 3 * 255 * 255 = 195075, fits an int
        // easily. Equal distances go to the lower index.
        int bestDistance = INT32_MAX;
        for (size_t i = 0; i < palette.size(); ++i) {
            const int db = b - palette[i].rgbBlue, dg = g - palette[i].rgbGreen, dr = r - palette[i].rgbRed;
            const int d = db * db + dg * dg + dr * dr;
            if (d < bestDistance) {
                bestDistance = d;
                best = uint8_t(i);
            }
        }
        // The cache stops growing at about a million colours to bound its memory; further colours
        // are simply searched for each time.
        if (cache.size() < (1u << 20))
            cache.emplace(key, best);
        return best;
    };
    // Writes one index without disturbing the other pixels that share its byte.
    auto put = [&](int32_t x, int32_t y, uint8_t index) {
        uint8_t* row = v->row(y);
        // At 4 bits the even pixel is the high half of the byte. At 1 bit the leftmost pixel is
        // the top bit: x = 10 is mask 0x20 in byte 1.
        if (bits == 8)
            row[x] = index;
        else if (bits == 4)
            row[x / 2] = uint8_t(x % 2 ? (row[x / 2] & 0xF0) | index : (row[x / 2] & 0x0F) | index << 4);
        else
            row[x / 8] = uint8_t(index ? row[x / 8] | (0x80 >> (x % 8)) : row[x / 8] & ~(0x80 >> (x % 8)));
    };

    // The buffer that goes with the kernel has one row per possible dy, 0 to 3, and three spare
    // pixels at each end, hence the x + 3 in its indices.
    const Kernel* kernel = kernelOf(dither);
    // Errors carried to the rows below: one row per kernel row, in sixteenths of a level.
    std::vector<std::vector<int32_t>> carry(kernel ? 4 : 0, std::vector<int32_t>(size_t(in->w + 6) * 3, 0));
    static constexpr int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                         {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                         {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                         {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    // The width of the ordered dither's offsets, larger where the palette is coarser. Table values
    // less 32 run from -32 to 31, so at 8 bits the offset is -32 to 31, and at 1 bit -127 to 123.
    const int spread = bits == 1 ? 255 : bits == 4 ? 128 : 64;
    int reported = -1;
    for (int32_t y = 0; y < in->h; ++y) {
        for (int32_t x = 0; x < in->w; ++x) {
            const uint8_t* p = in->at(x, y);
            int c[3] = {p[0], p[1], p[2]};
            // carry[0] holds what earlier pixels passed to this row. The clamp keeps the colour
            // within the byte range that the cache key in `nearest` relies on.
            if (kernel)
                for (int k = 0; k < 3; ++k)
                    c[k] = std::clamp(c[k] + carry[0][size_t(x + 3) * 3 + size_t(k)] / 16, 0, 255);
            else if (dither == Dither::Ordered)
                for (int& k : c)
                    k = std::clamp(k + (kBayer[y % 8][x % 8] - 32) * spread / 64, 0, 255);
            const uint8_t index = nearest(c[0], c[1], c[2]);
            put(x, y, index);
            if (kernel) {
                // The error is taken from the clamped colour, so whatever the clamp cut off is not
                // passed on. Grey 100 drawn black leaves an error of 100; with Floyd-Steinberg the
                // right neighbour gets 100 * 7 * 16 / 16 = 700 sixteenths, which it reads as 43
                // levels.
                const int e[3] = {c[0] - palette[index].rgbBlue, c[1] - palette[index].rgbGreen,
                                  c[2] - palette[index].rgbRed};
                for (const Weight& w : kernel->weights) {
                    const int32_t tx = x + w.dx;
                    // The share of a neighbour beyond the left or right edge is dropped, not
                    // handed to another pixel.
                    if (tx < 0 || tx >= in->w)
                        continue;
                    for (int k = 0; k < 3; ++k)
                        carry[size_t(w.dy)][size_t(tx + 3) * 3 + size_t(k)] += e[k] * w.w * 16 / kernel->divisor;
                }
            }
        }
        if (kernel) {
            // Moves the next row's errors to the front and reuses the finished row as the farthest
            // one. It must be cleared, or old errors would come back three rows later.
            std::rotate(carry.begin(), carry.begin() + 1, carry.end());
            std::fill(carry.back().begin(), carry.back().end(), 0);
        }
        if (progress) {
            // Widened to 64 bits before multiplying. The callback runs only when the whole
            // percentage changes, and the last row always brings it to 100.
            const int percent = int(int64_t(y + 1) * 100 / in->h);
            if (percent != reported)
                progress(reported = percent);
        }
    }
    return out;
}

// Counts after expansion to 24 bits, so unused palette entries do not count and two equal entries
// count once.
Expected<uint32_t> colourCount(std::span<const uint8_t> dib)
{
    Expected<Rgb> in = toRgb(dib);
    if (!in)
        return Unexpected<Error>{in.error()};
    // One flag for each possible 24-bit colour, so the memory needed does not depend on the
    // picture.
    std::vector<bool> seen(1u << 24);
    uint32_t n = 0;
    for (size_t i = 0; i < in->px.size(); i += 3) {
        const uint32_t key = uint32_t(in->px[i]) | uint32_t(in->px[i + 1]) << 8 | uint32_t(in->px[i + 2]) << 16;
        if (!seen[key]) {
            seen[key] = true;
            ++n;
        }
    }
    return n;
}

} // namespace kv::imagekit
