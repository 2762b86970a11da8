/*
 * Works out the sizes of packed bitmaps from their headers and checks a block against them before
 * giving out pointers into it. Both view overloads go through makeView, so writable and read-only
 * blocks meet the same checks. makeView takes the pixel offset from headerSize and the pixel bytes
 * from imageSize, which relies on rowStride. The size functions report no errors, so makeView
 * treats a size of 0 as a refusal. The view owns nothing and points into the caller's block.
 */
#include "platform/memory/dib.h"

#include <cstring>
#include <limits>

namespace kv::dib {

namespace {

// Sizes above this are refused: no page of the suite comes near it, and keeping every product of
// two checked factors below 2^62 rules out overflow in the sums that follow.
constexpr uint64_t kMaxBytes = uint64_t(1) << 40;

bool uncompressed(const BITMAPINFOHEADER& h)
{
    return h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32));
}

bool knownBitCount(unsigned bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

template <class Byte>
Expected<BasicView<Byte>> makeView(std::span<Byte> packed)
{
    using V = BasicView<Byte>;
    // Must come first: the header fields are read in place, so a shorter block would be read past
    // its end.
    if (packed.size() < sizeof(BITMAPINFOHEADER))
        return fail(kBadDib, "block smaller than a bitmap header");
    auto* h = reinterpret_cast<typename V::Header*>(packed.data());
    if (h->biSize < sizeof(BITMAPINFOHEADER) || h->biSize > packed.size())
        return fail(kBadDib, "bad header size");
    if (!uncompressed(*h) || !knownBitCount(h->biBitCount))
        return fail(kBadDib, "not an uncompressed bitmap of 1, 4, 8, 16, 24 or 32 bits");
    // The smallest LONG has no positive counterpart, so it is refused before the height is negated
    // below.
    if (h->biWidth <= 0 || h->biHeight == 0 || h->biHeight == std::numeric_limits<LONG>::min())
        return fail(kBadDib, "bad width or height");
    if (h->biBitCount <= 8 && h->biClrUsed > (1u << h->biBitCount))
        return fail(kBadDib, "colour table larger than the bit count allows");
    const std::size_t hdr = headerSize(*h);
    const std::size_t img = imageSize(*h);
    // Subtracting hdr, already known to fit, avoids a sum that could wrap.
    if (hdr == 0 || img == 0 || hdr > packed.size() || img > packed.size() - hdr)
        return fail(kBadDib, "block smaller than header, colour table and rows");

    V v;
    v.header = h;
    v.paletteCount = h->biBitCount <= 8 ? paletteEntries(*h) : 0;
    if (v.paletteCount)
        v.palette = reinterpret_cast<typename V::Quad*>(packed.data() + h->biSize);
    v.bits = packed.data() + hdr;
    v.width = h->biWidth;
    v.bottomUp = h->biHeight > 0;
    v.height = v.bottomUp ? h->biHeight : -h->biHeight;
    v.bitCount = h->biBitCount;
    v.stride = rowStride(h->biWidth, h->biBitCount);
    return v;
}

} // namespace

std::size_t rowStride(int64_t width, unsigned bitCount)
{
    if (width <= 0 || bitCount == 0 || bitCount > 64 || uint64_t(width) > kMaxBytes)
        return 0;
    // Rounds up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes.
    return std::size_t((uint64_t(width) * bitCount + 31) / 32 * 4);
}

uint32_t paletteEntries(const BITMAPINFOHEADER& h)
{
    uint32_t n = 0;
    if (h.biClrUsed != 0)
        n = h.biClrUsed;
    else if (h.biBitCount >= 1 && h.biBitCount <= 8)
        n = 1u << h.biBitCount;
    if (h.biCompression == BI_BITFIELDS && h.biSize == sizeof(BITMAPINFOHEADER))
        n += 3;
    return n;
}

std::size_t headerSize(const BITMAPINFOHEADER& h)
{
    return std::size_t(uint64_t(h.biSize) + uint64_t(paletteEntries(h)) * sizeof(RGBQUAD));
}

std::size_t imageSize(const BITMAPINFOHEADER& h)
{
    if (!uncompressed(h))
        return h.biSizeImage;
    const uint64_t stride = rowStride(h.biWidth, h.biBitCount);
    // Widened before negation, so even the smallest LONG gives its true row count, 2^31.
    const uint64_t rows = h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
    // Dividing the limit tests the product without computing it.
    if (stride == 0 || rows > kMaxBytes / stride)
        return 0;
    return std::size_t(stride * rows);
}

std::size_t packedSize(const BITMAPINFOHEADER& h)
{
    return headerSize(h) + imageSize(h);
}

int32_t dpiToPelsPerMeter(int32_t dpi)
{
    // 1 inch = 0.0254 m; round half away from zero.
    const int64_t num = int64_t(dpi) * 10000;
    // Division truncates towards zero, so half the divisor is added with the sign of num: 96 dpi
    // gives 960127 / 254 = 3780.
    return int32_t(num >= 0 ? (num + 127) / 254 : (num - 127) / 254);
}

int32_t pelsPerMeterToDpi(int32_t pelsPerMeter)
{
    const int64_t num = int64_t(pelsPerMeter) * 254;
    return int32_t(num >= 0 ? (num + 5000) / 10000 : (num - 5000) / 10000);
}

Expected<View> view(std::span<uint8_t> packed)
{
    return makeView(packed);
}

Expected<ConstView> view(std::span<const uint8_t> packed)
{
    return makeView(packed);
}

} // namespace kv::dib
