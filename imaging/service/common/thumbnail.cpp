/*
 * Shrinks a packed DIB by a fixed ratio, averaging the source pixels that fall under each output
 * pixel. The factor is first turned into a scheme; the scheme gives, for an output index on either
 * axis, a run of source pixels with weights, and the product of both axes' weights is a pixel's
 * share in the average. A 1-bit page becomes one grey channel, a deeper page three colour
 * channels. The work runs on a span and a vector; the global-memory entry point locks the source,
 * calls it and copies the result into a new block. No state is kept between calls.
 */
#include "imaging/service/common/thumbnail.h"

#include "imaging/service/common/errorlog.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace kv::imgcommon {

namespace {

constexpr DWORD kBiRgb = 0;

// How one output pixel is made: `block` source pixels a side, or the 3/4 groups.
struct Scheme {
    bool threeQuarters = false;
    uint32_t block = 0;
};

// The comparisons allow a small tolerance for float rounding. A factor further off, 1 included, is
// refused and leaves the scheme as it was.
bool schemeFor(float factor, Scheme& scheme)
{
    if (std::fabs(factor - 0.75f) < 1e-6f) {
        scheme.threeQuarters = true;
        return true;
    }
    for (uint32_t b : {2u, 4u, 8u, 16u, 32u}) {
        if (std::fabs(factor * float(b) - 1.0f) < 1e-5f) {
            scheme.block = b;
            return true;
        }
    }
    return false;
}

// Weights of the 3/4 reduction: four source pixels give three, each output pixel covering 4/3 of
// a source pixel; in quarters, (3,1), (2,2), (1,3).
constexpr std::array<std::array<uint32_t, 2>, 3> kQuarterWeights{{{3, 1}, {2, 2}, {1, 3}}};
// Offsets inside a group of four: the three output pixels start at source pixels 0, 1 and 2, and
// each also takes the pixel after its first.
constexpr std::array<uint32_t, 3> kQuarterFirst{0, 1, 2};

// Source pixels and weights that make output index i along one axis of `size` source pixels.
struct Taps {
    uint32_t first = 0;
    uint32_t count = 0;
    // 32 entries hold the largest block that schemeFor accepts; a larger block would need a larger
    // array.
    std::array<uint32_t, 32> weight{};
};

Taps tapsFor(const Scheme& s, uint32_t i, uint32_t size)
{
    Taps t;
    if (!s.threeQuarters) {
        t.first = i * s.block;
        t.count = s.block;
        t.weight.fill(1);
        return t;
    }
    const uint32_t group = i / 3;
    const uint32_t r = i % 3;
    // Output index 5 is group 1 with r 2: it starts at source pixel 1 * 4 + 2 = 6 and mixes pixels
    // 6 and 7 as 1 to 3.
    t.first = group * 4 + kQuarterFirst[r];
    t.count = 2;
    t.weight[0] = kQuarterWeights[r][0];
    // A second pixel beyond the edge gets weight 0, so the first alone decides the value.
    t.weight[1] = t.first + 1 < size ? kQuarterWeights[r][1] : 0;
    return t;
}

} // namespace

Expected<std::vector<uint8_t>> reducePackedDib(std::span<const uint8_t> packed, float factor)
{
    auto checked = dib::view(packed);
    if (!checked)
        return fail(checked.error().code, checked.error().message);
    const dib::ConstView& src = *checked;
    Scheme scheme;
    if (!schemeFor(factor, scheme))
        return fail(EINVAL, "unsupported reduction factor");
    const unsigned bits = src.bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail(EINVAL, "unsupported bit count");
    // 16-bit pixels are read as 5-5-5; other channel masks are not supported.
    if (bits == 16 && src.header->biCompression != kBiRgb)
        return fail(EINVAL, "16-bit bit fields");
    if ((bits <= 8) && !src.palette)
        return fail(dib::kBadDib, "palette missing");

    const uint32_t width = uint32_t(src.width);
    const uint32_t height = uint32_t(src.height);
    // Truncation drops the remainder: 101 pixels give 50 at 1/2 and 75 at 3/4.
    const uint32_t outWidth = uint32_t(factor * float(width));
    const uint32_t outHeight = uint32_t(factor * float(height));
    if (outWidth == 0 || outHeight == 0)
        return fail(EINVAL, "the page reduces to nothing");

    const bool grey = bits == 1;
    BITMAPINFOHEADER h = *src.header;
    h.biWidth = LONG(outWidth);
    // Rows are written in the order they are read, so the sign of the height must follow the
    // source or the picture would turn upside down.
    h.biHeight = src.bottomUp ? LONG(outHeight) : -LONG(outHeight);
    h.biBitCount = WORD(grey ? 8 : 24);
    h.biCompression = kBiRgb;
    // The colour count must describe the new table: the source's count would misplace the rows.
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    const size_t outStride = dib::rowStride(outWidth, h.biBitCount);
    h.biSizeImage = DWORD(outStride * outHeight);
    const size_t paletteBytes = grey ? 256 * sizeof(RGBQUAD) : 0;
    // biSize may exceed the 40 bytes of BITMAPINFOHEADER, so the offsets use it and not sizeof.
    // The zero fill also sets the row padding.
    std::vector<uint8_t> out(h.biSize + paletteBytes + h.biSizeImage, 0);
    std::memcpy(out.data(), &h, sizeof h);
    if (h.biSize > sizeof h)
        std::memcpy(out.data() + sizeof h, packed.data() + sizeof h, h.biSize - sizeof h);
    uint8_t* palette = out.data() + h.biSize;
    if (grey) {
        // A grey value is the share of set bits. With a black entry 0 a set bit counts as light,
        // so 255 must be white; otherwise 255 must be black. The test looks at the blue byte
        // alone.
        const bool ascending = src.palette[0].rgbBlue == 0;
        for (int j = 0; j < 256; ++j) {
            const uint8_t v = uint8_t(ascending ? j : 255 - j);
            palette[j * 4] = palette[j * 4 + 1] = palette[j * 4 + 2] = v;
            palette[j * 4 + 3] = 0;
        }
    }
    uint8_t* outBits = palette + paletteBytes;

    // Gives one channel: 0 blue, 1 green, 2 red. A 1-bit page gives the raw bit, not its colour,
    // and an index past the colour table counts as 0 in the average.
    auto pixel = [&](const uint8_t* row, uint32_t x, uint32_t channel) -> uint32_t {
        switch (bits) {
        case 1:
            return (row[x / 8] >> (7 - x % 8)) & 1;
        case 4: {
            const uint32_t idx = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
            if (idx >= src.paletteCount)
                return 0;
            const RGBQUAD& q = src.palette[idx];
            return channel == 0 ? q.rgbBlue : channel == 1 ? q.rgbGreen : q.rgbRed;
        }
        case 8: {
            const uint32_t idx = row[x];
            if (idx >= src.paletteCount)
                return 0;
            const RGBQUAD& q = src.palette[idx];
            return channel == 0 ? q.rgbBlue : channel == 1 ? q.rgbGreen : q.rgbRed;
        }
        case 16: {
            const uint32_t v = uint32_t(row[x * 2]) | uint32_t(row[x * 2 + 1]) << 8;
            const uint32_t c5 = (v >> (5 * channel)) & 0x1F;
            // Repeating the top bits at the bottom spreads five bits over the full byte: 31 gives
            // 248 | 7 = 255, 16 gives 128 | 4 = 132.
            return (c5 << 3) | (c5 >> 2);
        }
        case 24:
            return row[x * 3 + channel];
        default:
            return row[x * 4 + channel];
        }
    };

    // Rows are taken in stored order, from the first stored row on.
    const uint32_t channels = grey ? 1 : 3;
    for (uint32_t oy = 0; oy < outHeight; ++oy) {
        const Taps ty = tapsFor(scheme, oy, height);
        uint8_t* outRow = outBits + size_t(oy) * outStride;
        for (uint32_t ox = 0; ox < outWidth; ++ox) {
            const Taps tx = tapsFor(scheme, ox, width);
            for (uint32_t c = 0; c < channels; ++c) {
                uint64_t sum = 0;
                uint64_t weight = 0;
                // Taps past an edge add neither to the sum nor to the weight, so the average
                // covers just the pixels read.
                for (uint32_t j = 0; j < ty.count && ty.first + j < height; ++j) {
                    const uint8_t* row = src.bits + size_t(ty.first + j) * src.stride;
                    for (uint32_t i = 0; i < tx.count && tx.first + i < width; ++i) {
                        const uint64_t w = uint64_t(ty.weight[j]) * tx.weight[i];
                        sum += w * pixel(row, tx.first + i, c);
                        weight += w;
                    }
                }
                // Division rounds down. A 2 by 2 block with three set bits gives 3 * 255 / 4 =
                // 191; multiplying first keeps the fraction.
                const uint64_t value = weight == 0 ? 0 : grey ? sum * 255 / weight : sum / weight;
                if (grey)
                    outRow[ox] = uint8_t(value);
                else
                    outRow[ox * 3 + c] = uint8_t(value);
            }
        }
    }
    return out;
}

// *result is written on success alone. A failed reduction returns 0 without a report, unlike the
// lock and allocation failures.
int MakeThumbnail2(HGLOBAL source, HGLOBAL* result, float factor)
{
    if (!result)
        return 0;
    const SIZE_T size = GlobalSize(source);
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(source));
    if (!bytes) {
        ReportError("MakeThumbnail2", "Point01(GlobalLock)", 1511, 0);
        return 0;
    }
    auto reduced = reducePackedDib({bytes, size}, factor);
    // The reduced page is a separate vector by now, so the source lock is no longer needed.
    GlobalUnlock(source);
    if (!reduced)
        return 0;
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, reduced->size());
    if (!block) {
        ReportError("MakeThumbnail2", "Point02(GlobalAlloc)", 1510, 0);
        return 0;
    }
    void* target = GlobalLock(block);
    if (!target) {
        // The caller has not been given this handle yet, so it must be freed here.
        GlobalFree(block);
        ReportError("MakeThumbnail2", "Point03(GlobalLock)", 1511, 0);
        return 0;
    }
    std::memcpy(target, reduced->data(), reduced->size());
    GlobalUnlock(block);
    *result = block;
    return 1;
}

} // namespace kv::imgcommon
