// Images for the recognition view: turned copies in memory blocks and the bitmap table of
// scaled display bitmaps.

#include "card/q7rmcvbf/vbf_p.h"

#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace {

struct Bitmap {
    int32_t width = 0, height = 0;
    std::size_t stride = 0;
    // Top-down rows shared with the pictures shown from it: one bit a pixel (most significant
    // first, 1 black) for a black-and-white page reduced by a byte or less, 24-bit
    // blue-green-red otherwise.
    bool mono = false;
    std::shared_ptr<uint8_t[]> rows;
    // The 24-bit rows of a black-and-white bitmap, made when first asked for.
    std::shared_ptr<uint8_t[]> bgr;
    std::size_t bgrStride = 0;
};

std::mutex g_bitmapMutex;
std::map<int32_t, Bitmap> g_bitmaps;
int32_t g_nextBitmap = 1;

// A memory block's rows read where they lie (the block stays locked while the view lives), with
// the checks pageFromBlock makes on a copy.
class BlockView {
public:
    explicit BlockView(const VbfImageInfo& info)
    {
        if (info.bitsPerPixel != 1 && info.bitsPerPixel != 8 && info.bitsPerPixel != 24)
            return;
        if (info.width <= 0 || info.height <= 0 || uint64_t(info.width) * uint64_t(info.height) > kVbfMaxPixels)
            return;
        width = info.width;
        height = info.height;
        bits = info.bitsPerPixel;
        stride = vbf::strideOf(width, bits);
        m_handle = HGLOBAL(info.address);
        if (GlobalSize(m_handle) < stride * std::size_t(height))
            return;
        m_rows = static_cast<const uint8_t*>(GlobalLock(m_handle));
    }
    ~BlockView()
    {
        if (m_rows)
            GlobalUnlock(m_handle);
    }
    BlockView(const BlockView&) = delete;
    BlockView& operator=(const BlockView&) = delete;
    bool ok() const { return m_rows != nullptr; }
    const uint8_t* row(int32_t y) const { return m_rows + std::size_t(y) * stride; }
    bool black(int32_t x, int32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }

    int32_t width = 0, height = 0;
    int bits = 1;
    std::size_t stride = 0;

private:
    HGLOBAL m_handle = 0;
    const uint8_t* m_rows = nullptr;
};

// The output bits of one source byte at a reduction of 1, 2, 4 or 8 (by zoom step): 8 / d bits,
// most significant first, each set where any of its d source bits is.
struct ByteBits {
    uint8_t bits[4][256];
    ByteBits()
    {
        for (int z = 0; z < 4; ++z) {
            const int d = 1 << z, perByte = 8 / d;
            const unsigned full = (1u << d) - 1;
            for (unsigned v = 0; v < 256; ++v) {
                unsigned r = 0;
                for (int k = 0; k < perByte; ++k)
                    r = r << 1 | ((v >> (8 - d * (k + 1))) & full ? 1u : 0u);
                bits[z][v] = uint8_t(r);
            }
        }
    }
};

const ByteBits& byteBits()
{
    static const ByteBits table;
    return table;
}

// One black-and-white output row (one bit a pixel) of a source row of n bytes at a reduction of
// D (1, 2, 4 or 8): D source bytes make an output byte; the bits past the width and the row's
// padding are white.
template <int D>
void reduceRow(const uint8_t* line, std::size_t n, uint8_t* o, int32_t width, std::size_t stride,
               const uint8_t (&bits)[256])
{
    constexpr int perByte = 8 / D;
    const std::size_t outBytes = (std::size_t(width) + 7) / 8;
    // Output bytes whose source bytes all lie in the row; the last may reach past it.
    const std::size_t whole = std::min(outBytes, n / D);
    std::size_t i = 0;
    if constexpr (D > 1) {
        // Eight source bytes at a time where they are white, as most of a card is.
        constexpr std::size_t per8 = 8 / D;
        for (; i + per8 <= whole; i += per8) {
            uint64_t w;
            std::memcpy(&w, line + i * D, sizeof w);
            for (std::size_t j = 0; j < per8; ++j) {
                unsigned v = 0;
                if (w != 0)
                    for (int k = 0; k < D; ++k)
                        v = v << perByte | bits[line[(i + j) * D + std::size_t(k)]];
                o[i + j] = uint8_t(v);
            }
        }
    }
    for (; i < whole; ++i) {
        const uint8_t* src = line + i * D;
        unsigned v = 0;
        for (int k = 0; k < D; ++k)
            v = v << perByte | bits[src[k]];
        o[i] = uint8_t(v);
    }
    for (; i < outBytes; ++i) {
        unsigned v = 0;
        for (int k = 0; k < D; ++k) {
            const std::size_t at = i * D + std::size_t(k);
            v = v << perByte | (at < n ? bits[line[at]] : 0u);
        }
        o[i] = uint8_t(v);
    }
    if (const int used = width % 8)
        o[outBytes - 1] &= uint8_t(0xFF00u >> used);
    std::memset(o + outBytes, 0, stride - outBytes);
}

// The 24-bit rows of a black-and-white bitmap (white padding).
void makeBgr(Bitmap& bm)
{
    bm.bgrStride = vbf::strideOf(bm.width, 24);
    bm.bgr = std::make_shared_for_overwrite<uint8_t[]>(bm.bgrStride * std::size_t(bm.height));
    for (int32_t y = 0; y < bm.height; ++y) {
        const uint8_t* in = bm.rows.get() + std::size_t(y) * bm.stride;
        uint8_t* o = bm.bgr.get() + std::size_t(y) * bm.bgrStride;
        std::memset(o, 255, bm.bgrStride);
        for (int32_t x = 0; x < bm.width; ++x)
            if ((in[x >> 3] >> (7 - (x & 7))) & 1)
                std::memset(o + 3 * std::size_t(x), 0, 3);
    }
}

// out = the bytes of `Rows` rows of n (at least sizeof(Chunk)) bytes, `n` apart, ORed a chunk at
// a time, the last chunk overlapping the one before where n is no multiple of it; the bits where
// out and `previous` (when given) differ, ORed into one word.
template <class Chunk, int Rows>
[[gnu::always_inline]] inline uint64_t orChunks(const uint8_t* line, std::size_t n, uint8_t* out, const uint8_t* previous)
{
    constexpr std::size_t size = sizeof(Chunk);
    Chunk differs = {};
    const auto chunk = [&](std::size_t b) {
        Chunk x;
        std::memcpy(&x, line + b, size);
        for (int k = 1; k < Rows; ++k) {
            Chunk v;
            std::memcpy(&v, line + std::size_t(k) * n + b, size);
            x |= v;
        }
        std::memcpy(out + b, &x, size);
        if (previous) {
            Chunk p;
            std::memcpy(&p, previous + b, size);
            differs |= x ^ p;
        }
    };
    std::size_t b = 0;
    for (; b + size <= n; b += size)
        chunk(b);
    if (b < n)
        chunk(n - size);
    uint64_t differ = 0;
    for (std::size_t i = 0; i < size / 8; ++i)
        differ |= differs[i];
    return differ;
}

using Chunk16 = uint64_t __attribute__((vector_size(16)));

#if defined(__x86_64__)
using Chunk32 = uint64_t __attribute__((vector_size(32)));

// Whether the processor has 32-byte registers (AVX2).
bool wideRegisters()
{
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

// orChunks with 32-byte registers.
template <int Rows>
__attribute__((target("avx2"))) uint64_t orRowsWide(const uint8_t* line, std::size_t n, uint8_t* out, const uint8_t* previous)
{
    return orChunks<Chunk32, Rows>(line, n, out, previous);
}
#else
bool wideRegisters() { return false; }
#endif

// out = the bytes of `Rows` rows of n bytes, `n` apart, ORed, 32 bytes at a time with `wide`
// registers (wideRegisters), else sixteen; true when out is byte for byte `previous` (when
// given).
template <int Rows>
bool orRows(const uint8_t* line, std::size_t n, uint8_t* out, const uint8_t* previous, bool wide)
{
    uint64_t differ = previous ? 0 : 1;
#if defined(__x86_64__)
    if (wide && n >= 32)
        return (differ | orRowsWide<Rows>(line, n, out, previous)) == 0;
#else
    (void)wide;
#endif
    if (n >= 16)
        return (differ | orChunks<Chunk16, Rows>(line, n, out, previous)) == 0;
    for (std::size_t b = 0; b < n; ++b) {
        uint8_t x = 0;
        for (int k = 0; k < Rows; ++k)
            x |= line[std::size_t(k) * n + b];
        out[b] = x;
        if (previous)
            differ |= uint8_t(x ^ previous[b]);
    }
    return differ == 0;
}

// The same for a number of rows known only here (the last rows of a page).
bool orRows(const uint8_t* line, std::size_t n, int32_t rows, uint8_t* out, const uint8_t* previous)
{
    std::memcpy(out, line, n);
    for (int32_t k = 1; k < rows; ++k)
        for (std::size_t b = 0; b < n; ++b)
            out[b] |= line[std::size_t(k) * n + b];
    return previous && std::memcmp(out, previous, n) == 0;
}

// Pixel (x, y) of a page as blue-green-red.
inline void pixelOf(const BlockView& p, int32_t x, int32_t y, uint32_t& b, uint32_t& g, uint32_t& r)
{
    if (p.bits == 1) {
        const uint32_t v = p.black(x, y) ? 0 : 255;
        b = g = r = v;
    } else if (p.bits == 8) {
        b = g = r = p.row(y)[x];
    } else {
        const uint8_t* q = p.row(y) + 3 * std::size_t(x);
        b = q[0];
        g = q[1];
        r = q[2];
    }
}

} // namespace

using namespace vbf;

extern "C" int32_t CreateTurnBitmap(int32_t, int32_t, int16_t orientation, VbfMemory* turned, VbfImageInfo* turnedInfo,
                                    const VbfMemory*, const VbfImageInfo* loadedInfo)
{
    if (!turned || !turnedInfo || !loadedInfo || orientation < 0 || orientation > 3)
        return 0;
    Page src;
    if (pageFromBlock(*loadedInfo, src))
        return 0;
    const int q = orientation;
    Page out;
    const int32_t w = src.width, h = src.height;
    const bool swap = q % 2 == 1;
    if (!makePage(out, swap ? h : w, swap ? w : h, src.bits))
        return 0;
    out.dpi = swap ? src.ydpi : src.dpi;
    out.ydpi = swap ? src.dpi : src.ydpi;
    out.format = src.format;
    const int bpp = src.bits / 8;
    for (int32_t y = 0; y < out.height; ++y) {
        uint8_t* o = out.row(y);
        for (int32_t x = 0; x < out.width; ++x) {
            // Source pixel of output (x, y) for a clockwise turn by q quarters.
            int32_t sx, sy;
            switch (q) {
            case 1: sx = y; sy = h - 1 - x; break;
            case 2: sx = w - 1 - x; sy = h - 1 - y; break;
            case 3: sx = w - 1 - y; sy = x; break;
            default: sx = x; sy = y; break;
            }
            if (src.bits == 1) {
                if (src.black(sx, sy))
                    o[x >> 3] |= uint8_t(0x80 >> (x & 7));
            } else {
                std::memcpy(o + std::size_t(x) * bpp, src.row(sy) + std::size_t(sx) * bpp, std::size_t(bpp));
            }
        }
    }
    if (pageToBlock(out, turned, turnedInfo))
        return 0;
    turnedInfo->deskewed = loadedInfo->deskewed;
    return 1;
}

extern "C" int32_t CreateBitmapHdl(int32_t, int16_t zoom, const VbfImageInfo* info)
{
    if (!info || zoom < 0 || zoom > 4)
        return 0;
    const BlockView src(*info);
    if (!src.ok())
        return 0;
    const int32_t d = 1 << zoom;
    Bitmap bm;
    bm.width = std::max<int32_t>(1, src.width / d);
    bm.height = std::max<int32_t>(1, src.height / d);
    // A black-and-white page reduced by a byte or less stays black-and-white, one bit a pixel,
    // and writes every byte of its rows itself; everything else is 24-bit and starts from white.
    const bool rowsWritten = src.bits == 1 && src.width >= d && d <= 8;
    bm.mono = rowsWritten;
    bm.stride = strideOf(bm.width, bm.mono ? 1 : 24);
    const std::size_t total = bm.stride * std::size_t(bm.height);
    try {
        bm.rows = std::make_shared_for_overwrite<uint8_t[]>(total);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!rowsWritten)
        std::memset(bm.rows.get(), 255, total);
    if (src.bits == 1) {
        // Strokes of a black-and-white card survive the reduction: an output pixel is black when
        // any pixel it stands for is. The d source rows are ORed byte-wise first, then each output
        // pixel tests its d bits (masked to the page width) in that row.
        // Two accumulators: the row just made and the one before, so that an output row made
        // from the same bytes as the row above (paper between lines of text, rules, margins) is
        // that row's copy.
        std::vector<uint8_t> accs[2] = {std::vector<uint8_t>(src.stride), std::vector<uint8_t>(src.stride)};
        const uint8_t* previous = nullptr;
        const bool wide = wideRegisters();
        for (int32_t y = 0; y < bm.height; ++y) {
            const int32_t y0 = y * d, y1 = std::min(src.height, y0 + d);
            const uint8_t* line = src.row(y0);
            bool sameAsAbove;
            if (y1 - y0 > 1) {
                uint8_t* acc = accs[y & 1].data();
                switch (y1 - y0) {
                case 2: sameAsAbove = orRows<2>(line, src.stride, acc, previous, wide); break;
                case 4: sameAsAbove = orRows<4>(line, src.stride, acc, previous, wide); break;
                case 8: sameAsAbove = orRows<8>(line, src.stride, acc, previous, wide); break;
                case 16: sameAsAbove = orRows<16>(line, src.stride, acc, previous, wide); break;
                default: sameAsAbove = orRows(line, src.stride, y1 - y0, acc, previous); break;
                }
                line = acc;
            } else {
                sameAsAbove = previous && std::memcmp(line, previous, src.stride) == 0;
            }
            uint8_t* o = bm.rows.get() + std::size_t(y) * bm.stride;
            previous = line;
            if (rowsWritten && sameAsAbove) {
                std::memcpy(o, o - bm.stride, bm.stride);
                continue;
            }
            if (rowsWritten) {
                const auto& bits = byteBits().bits[zoom];
                switch (d) {
                case 1: reduceRow<1>(line, src.stride, o, bm.width, bm.stride, bits); break;
                case 2: reduceRow<2>(line, src.stride, o, bm.width, bm.stride, bits); break;
                case 4: reduceRow<4>(line, src.stride, o, bm.width, bm.stride, bits); break;
                default: reduceRow<8>(line, src.stride, o, bm.width, bm.stride, bits); break;
                }
                continue;
            }
            if (src.width >= d) {
                // A block wider than a byte: d / 8 whole bytes of the row (the width is rounded
                // down) per output pixel. The rows start white; only black pixels are written.
                const std::size_t bytesPer = std::size_t(d) / 8;
                for (int32_t x = 0; x < bm.width; ++x) {
                    const std::size_t b = std::size_t(x) * bytesPer;
                    if (std::any_of(line + b, line + b + bytesPer, [](uint8_t v) { return v != 0; }))
                        o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = 0;
                }
                continue;
            }
            for (int32_t x = 0; x < bm.width; ++x) {
                const int32_t x0 = x * d, x1 = std::min(src.width, x0 + d);
                bool black = false;
                for (int32_t b = x0 >> 3; b <= (x1 - 1) >> 3 && !black; ++b) {
                    const int lo = std::max(x0, b * 8) - b * 8, hi = std::min(x1, b * 8 + 8) - b * 8;
                    const uint8_t mask = uint8_t((0xFFu >> lo) & (0xFFu << (8 - hi)));
                    black = (line[std::size_t(b)] & mask) != 0;
                }
                const uint8_t v = black ? 0 : 255;
                o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = v;
            }
        }
    }
    for (int32_t y = 0; src.bits != 1 && y < bm.height; ++y) {
        uint8_t* o = bm.rows.get() + std::size_t(y) * bm.stride;
        for (int32_t x = 0; x < bm.width; ++x) {
            const int32_t x0 = x * d, y0 = y * d;
            const int32_t x1 = std::min(src.width, x0 + d), y1 = std::min(src.height, y0 + d);
            uint32_t sb = 0, sg = 0, sr = 0, n = 0;
            for (int32_t yy = y0; yy < y1; ++yy)
                for (int32_t xx = x0; xx < x1; ++xx) {
                    uint32_t b, g, r;
                    pixelOf(src, xx, yy, b, g, r);
                    sb += b;
                    sg += g;
                    sr += r;
                    ++n;
                }
            o[3 * x] = uint8_t(sb / n);
            o[3 * x + 1] = uint8_t(sg / n);
            o[3 * x + 2] = uint8_t(sr / n);
        }
    }
    std::lock_guard lock(g_bitmapMutex);
    const int32_t id = g_nextBitmap++;
    g_bitmaps[id] = std::move(bm);
    return id;
}

extern "C" void DeleteBitmapHdl(int32_t bitmap)
{
    std::lock_guard lock(g_bitmapMutex);
    g_bitmaps.erase(bitmap);
}

extern "C" bool VbfBitmapPixels(int32_t bitmap, int32_t* width, int32_t* height, const uint8_t** rows, size_t* stride)
{
    std::lock_guard lock(g_bitmapMutex);
    auto it = g_bitmaps.find(bitmap);
    if (it == g_bitmaps.end())
        return false;
    Bitmap& bm = it->second;
    if (bm.mono && !bm.bgr) {
        try {
            makeBgr(bm);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    *width = bm.width;
    *height = bm.height;
    *rows = bm.mono ? bm.bgr.get() : bm.rows.get();
    *stride = bm.mono ? bm.bgrStride : bm.stride;
    return true;
}

extern "C" size_t VbfBitmapCount()
{
    std::lock_guard lock(g_bitmapMutex);
    return g_bitmaps.size();
}

bool vbf::bitmapRows(int32_t bitmap, BitmapRows& out)
{
    std::lock_guard lock(g_bitmapMutex);
    auto it = g_bitmaps.find(bitmap);
    if (it == g_bitmaps.end())
        return false;
    out = BitmapRows{it->second.width, it->second.height, it->second.stride, it->second.mono, it->second.rows};
    return true;
}

extern "C" int32_t CreateBitmap5x5(const VbfImageInfo* info, const char* path)
{
    if (!info || !path || info->bitsPerPixel != 8)
        return 0;
    // A 5 x 5 8-bit bitmap whose colour table is the page's grey ramp: the palette the view
    // realises before it draws a grey card.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD) + 8 * 5, 0);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = 5;
    h.biHeight = 5;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biSizeImage = 8 * 5;
    std::memcpy(dib.data(), &h, sizeof h);
    for (int i = 0; i < 256; ++i) {
        RGBQUAD q{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        std::memcpy(dib.data() + sizeof h + std::size_t(i) * 4, &q, 4);
    }
    kv::imagekit::SaveOptions o;
    o.format = kv::imagekit::kFormatBmp;
    return kv::imagekit::savePage(std::filesystem::path(path), dib, o) ? 1 : 0;
}

extern "C" int32_t AftBitmap(VbfDrawInfo*)
{
    return 0;
}

extern "C" int32_t Mirror(const VbfMemory*, const VbfImageInfo* sourceInfo, VbfMemory* mirrored, VbfImageInfo* mirroredInfo,
                          int32_t direction)
{
    if (!sourceInfo || !mirrored || !mirroredInfo || (direction != 0 && direction != 1))
        return vbf::kNotFormat;
    vbf::Page src;
    if (int16_t st = vbf::pageFromBlock(*sourceInfo, src))
        return st;
    vbf::Page out;
    if (!vbf::makePage(out, src.width, src.height, src.bits))
        return vbf::kNoMemory;
    out.dpi = src.dpi;
    out.ydpi = src.ydpi;
    out.format = src.format;
    const int bpp = src.bits / 8;
    for (int32_t y = 0; y < out.height; ++y) {
        // 0 left-right (each row reversed), 1 top-bottom (the rows in reverse order).
        const int32_t sy = direction == 1 ? src.height - 1 - y : y;
        uint8_t* o = out.row(y);
        for (int32_t x = 0; x < out.width; ++x) {
            const int32_t sx = direction == 0 ? src.width - 1 - x : x;
            if (src.bits == 1) {
                if (src.black(sx, sy))
                    o[x >> 3] |= uint8_t(0x80 >> (x & 7));
            } else {
                std::memcpy(o + std::size_t(x) * bpp, src.row(sy) + std::size_t(sx) * bpp, std::size_t(bpp));
            }
        }
    }
    if (int16_t st = vbf::pageToBlock(out, mirrored, mirroredInfo))
        return st;
    mirroredInfo->deskewed = sourceInfo->deskewed;
    return 0;
}
