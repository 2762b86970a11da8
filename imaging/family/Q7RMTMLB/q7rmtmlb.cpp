/*
 * Creates, frees and converts device-independent bitmaps held in TMLB_IMAGE records. The header
 * and colour table share one locked global block, and the rows are a second buffer, stored bottom
 * row first. The depth, scale and rotate calls check the source with geometryOf, build the target
 * with prepareTarget and then fill its rows. A flag in the record says whether the rows were
 * allocated here, and TmlbFreeImage goes by it.
 */
#include "imaging/family/Q7RMTMLB/q7rmtmlb.h"

#include "platform/memory/memory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The limit on the rows of one target image. prepareTarget checks it before allocating; exactly
// this size still passes.
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 31;

// The code goes into the high word, and success is reported as 0. Callers may pass null when they
// don't want it.
void setError(DWORD* error, DWORD code)
{
    if (error)
        *error = code << 16;
}

// Bytes in a row, padded to a multiple of four as DIB rows require: 33 pixels at 1 bit give (33 +
// 31) / 32 = 2 words, so 8 bytes. The 64-bit width keeps the product from overflowing.
uint64_t strideFor(uint64_t width, unsigned bits) { return ((width * bits + 31) / 32) * 4; }

// The depths that indexAt and copyPixel can address. Allowing another one here means adding a case
// there, since their default branches assume 8 and 24 bits.
bool supportedDepth(unsigned bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

// A global block holding the info header and colour table, locked; nullptr when memory ran out.
BITMAPINFOHEADER* makeInfo(LONG width, LONG height, unsigned bits, const RGBQUAD* palette, unsigned entries,
                           LONG xppm, LONG yppm)
{
    const size_t size = sizeof(BITMAPINFOHEADER) + size_t(entries) * sizeof(RGBQUAD);
    // GHND memory is movable and zero-filled, so header fields not set below are 0.
    const HGLOBAL h = GlobalAlloc(GHND, size);
    if (!h)
        return nullptr;
    auto* info = static_cast<BITMAPINFOHEADER*>(GlobalLock(h));
    if (!info) {
        GlobalFree(h);
        return nullptr;
    }
    info->biSize = sizeof(BITMAPINFOHEADER);
    info->biWidth = width;
    info->biHeight = height;
    info->biPlanes = 1;
    info->biBitCount = WORD(bits);
    info->biCompression = BI_RGB;
    info->biSizeImage = DWORD(strideFor(uint64_t(width), bits) * uint64_t(height));
    info->biXPelsPerMeter = xppm;
    info->biYPelsPerMeter = yppm;
    info->biClrUsed = entries;
    if (entries && palette)
        std::memcpy(reinterpret_cast<uint8_t*>(info) + sizeof(BITMAPINFOHEADER), palette, entries * sizeof(RGBQUAD));
    return info;
}

// The record keeps only the pointer to the info block, so the handle is found again from the
// address. Null is accepted, which lets an empty record be freed.
void freeInfo(void* info)
{
    if (!info)
        return;
    const HGLOBAL h = GlobalHandle(info);
    if (h) {
        GlobalUnlock(h);
        GlobalFree(h);
    }
}

// What the conversions need to know of a source image. The palette pointer leads into the source's
// own info block, so it is good only as long as that block is.
struct Geometry {
    LONG width;
    LONG height;
    unsigned bits;
    const RGBQUAD* palette;
    unsigned entries;
    LONG xppm, yppm;
};

// Fills g and tells whether the image can be worked on. A negative height, which marks a top-down
// bitmap, is refused because the row arithmetic below counts from the bottom. Rows may be longer
// than the padded width but not shorter.
bool geometryOf(const TMLB_IMAGE* rec, Geometry& g)
{
    if (!rec || !rec->info || !rec->bits)
        return false;
    const auto* info = static_cast<const BITMAPINFOHEADER*>(rec->info);
    g.width = info->biWidth;
    g.height = info->biHeight;
    g.bits = info->biBitCount;
    // May be 0 for an image whose header gives no count; that passes here and is left to the
    // caller.
    g.entries = info->biClrUsed;
    g.palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER));
    g.xppm = info->biXPelsPerMeter;
    g.yppm = info->biYPelsPerMeter;
    return g.width > 0 && g.height > 0 && supportedDepth(g.bits) && g.entries <= 256 &&
           rec->rowBytes >= strideFor(uint64_t(g.width), g.bits);
}

// Allocates rows for dst (unless preset) and fills its info; false when memory ran out.
bool prepareTarget(TMLB_IMAGE* dst, LONG width, LONG height, unsigned bits, const RGBQUAD* palette,
                   unsigned entries, LONG xppm, LONG yppm, bool allowPreset)
{
    // dst is changed only once both allocations have succeeded, so a failure leaves it as it came.
    // Pointers it already holds are replaced and not freed.
    const uint64_t stride = strideFor(uint64_t(width), bits);
    const uint64_t bytes = stride * uint64_t(height);
    if (bytes > kMaxImageBytes)
        return false;
    auto* info = makeInfo(width, height, bits, palette, entries, xppm, yppm);
    if (!info)
        return false;
    // With allowPreset the caller may bring its own row buffer, which must hold stride * height
    // bytes. The ownership flag isn't set for it, so TmlbFreeImage leaves it alone.
    if (!(allowPreset && dst->bits)) {
        const HGLOBAL h = GlobalAlloc(GHND, size_t(bytes ? bytes : 1));
        BYTE* p = h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
        if (!p) {
            if (h)
                GlobalFree(h);
            // The info block isn't in dst yet, so nobody else could free it after this return.
            freeInfo(info);
            return false;
        }
        dst->bits = p;
        dst->bitsMem = h;
        dst->flags |= kTmlbOwnsBits;
    }
    dst->info = info;
    dst->rowBytes = DWORD(stride);
    return true;
}

// Colour index of pixel x for depths up to 8 bits. The leftmost pixel sits in the highest bits: at
// 1 bit, x = 10 is in byte 1, shifted down by 5; at 4 bits an even x is the upper half of its
// byte.
inline unsigned indexAt(const BYTE* row, LONG x, unsigned bits)
{
    switch (bits) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
    default:
        return row[x];
    }
}

// Copies one pixel between rows of the same depth. Below 8 bits several pixels share a byte, so
// the target byte is read, changed in the pixel's own bits and written back; its neighbours keep
// their values.
inline void copyPixel(const BYTE* srow, LONG sx, BYTE* drow, LONG dx, unsigned bits)
{
    switch (bits) {
    case 1: {
        const unsigned v = indexAt(srow, sx, 1);
        const BYTE mask = BYTE(0x80 >> (dx & 7));
        drow[dx >> 3] = BYTE(v ? (drow[dx >> 3] | mask) : (drow[dx >> 3] & ~mask));
        break;
    }
    case 4: {
        const unsigned v = indexAt(srow, sx, 4);
        BYTE& b = drow[dx >> 1];
        b = (dx & 1) ? BYTE((b & 0xF0) | v) : BYTE((b & 0x0F) | (v << 4));
        break;
    }
    case 8:
        drow[dx] = srow[sx];
        break;
    default:
        std::memcpy(drow + dx * 3, srow + sx * 3, 3);
    }
}

// Nearest-pixel scaling of 1- and 8-bit rows: target pixel (x, y), counted from the top, takes
// source pixel (x * sw / dstWidth, y * sh / dstHeight). The source columns are worked out once
// for all rows, and a target row whose source row is the previous one's is a copy of it. Bits
// and bytes of a target row past its last pixel are left as the caller's buffer had them.
void scaleNearest(const TMLB_IMAGE& src, const Geometry& g, LONG sw, LONG sh, TMLB_IMAGE& dst, LONG dstWidth,
                  LONG dstHeight, std::vector<uint32_t>& column)
{
    // Widened to 64 bits before the product. Ten source columns on four target columns give 0, 2,
    // 5 and 7.
    for (LONG x = 0; x < dstWidth; ++x)
        column[size_t(x)] = uint32_t(int64_t(x) * sw / dstWidth);
    // A 1-bit row of 13 pixels is one full byte and a tail of 5 bits. An 8-bit row has no tail.
    const size_t fullBytes = g.bits == 1 ? size_t(dstWidth) / 8 : size_t(dstWidth);
    const unsigned tailBits = g.bits == 1 ? unsigned(dstWidth % 8) : 0;
    // For a tail of 5 bits, 0xFF00 >> 5 is 0x7F8, whose low byte is 0xF8: the top five bits.
    const BYTE tailMask = BYTE(0xFF00 >> tailBits); // the tail byte's pixels, from the top bit
    const BYTE* previousSource = nullptr;
    const BYTE* previousTarget = nullptr;
    for (LONG y = 0; y < dstHeight; ++y) {
        // y counts from the top while rows are stored from the bottom, hence the reversed index
        // here and for the source.
        BYTE* d = dst.bits + size_t(dstHeight - 1 - y) * dst.rowBytes;
        const LONG y0 = LONG(int64_t(y) * sh / dstHeight);
        const BYTE* s = src.bits + size_t(g.height - 1 - y0) * src.rowBytes;
        // Happens when enlarging, where neighbouring target rows fall on the same source row.
        if (s == previousSource) {
            std::memcpy(d, previousTarget, fullBytes);
            if (tailBits)
                d[fullBytes] = BYTE((d[fullBytes] & ~tailMask) | (previousTarget[fullBytes] & tailMask));
            previousTarget = d;
            continue;
        }
        previousSource = s;
        previousTarget = d;
        const uint32_t* c = column.data();
        if (g.bits == 8) {
            for (size_t x = 0; x < fullBytes; ++x)
                d[x] = s[c[x]];
            continue;
        }
        // Collects eight pixels into a byte, the first ending up in the top bit. c moves along by
        // 8 each time, so after the loop it points at the columns of the tail.
        for (size_t k = 0; k < fullBytes; ++k, c += 8) {
            unsigned v = 0;
            for (unsigned j = 0; j < 8; ++j)
                v = (v << 1) | ((s[c[j] >> 3] >> (7 - (c[j] & 7))) & 1u);
            d[k] = BYTE(v);
        }
        if (tailBits) {
            unsigned v = 0;
            for (unsigned j = 0; j < tailBits; ++j)
                v = (v << 1) | ((s[c[j] >> 3] >> (7 - (c[j] & 7))) & 1u);
            // Moves the tail pixels up against the top bit, where tailMask expects them.
            v <<= 8 - tailBits;
            d[fullBytes] = BYTE((d[fullBytes] & ~tailMask) | (v & tailMask));
        }
    }
}

} // namespace

extern "C" {

// Wraps pixels the caller already has in a record; they are neither copied nor taken over. The
// buffer must outlive the record, and its rows must be laid out bottom-up with the padding
// strideFor gives.
BOOL TmlbCreateImage(UINT bitsPerPixel, void* pixels, UINT /*mode*/, TMLB_IMAGE* record, LONG width, LONG height,
                     const RGBQUAD* palette, UINT paletteEntries, UINT /*paletteOrder*/, LONG xPelsPerMeter,
                     LONG yPelsPerMeter, UINT unit, DWORD* error)
{
    // An indexed image can't have more colours than its depth can address: 17 entries at 4 bits
    // are refused. A count without a palette is refused too, since the table is copied from it.
    if (!record || !pixels || width < 1 || height < 1 || !supportedDepth(bitsPerPixel) || paletteEntries > 256 ||
        (bitsPerPixel < 24 && paletteEntries > (1u << bitsPerPixel)) || (paletteEntries && !palette)) {
        setError(error, kTmlbErrArgument);
        return FALSE;
    }
    // The resolution is stored only for unit 3; with another unit the header says 0, which in a
    // DIB means unspecified.
    const LONG xppm = unit == 3 ? xPelsPerMeter : 0;
    const LONG yppm = unit == 3 ? yPelsPerMeter : 0;
    auto* info = makeInfo(width, height, bitsPerPixel, palette, paletteEntries, xppm, yppm);
    if (!info) {
        setError(error, kTmlbErrNoMemory);
        return FALSE;
    }
    *record = TMLB_IMAGE{};
    record->info = info;
    record->bits = static_cast<BYTE*>(pixels);
    record->rowBytes = DWORD(strideFor(uint64_t(width), bitsPerPixel));
    setError(error, 0);
    return TRUE;
}

// Frees the info block, and the rows only if they were allocated here. The record is cleared
// afterwards, so a second call on it finds nothing to free and still succeeds.
BOOL TmlbFreeImage(TMLB_IMAGE* record, DWORD* error)
{
    if (!record) {
        setError(error, kTmlbErrArgument);
        return FALSE;
    }
    freeInfo(record->info);
    if ((record->flags & kTmlbOwnsBits) && record->bitsMem) {
        GlobalUnlock(record->bitsMem);
        GlobalFree(record->bitsMem);
    }
    *record = TMLB_IMAGE{};
    setError(error, 0);
    return TRUE;
}

// Three conversions: to 1 bit by a brightness threshold, from 1 to 8 bits by spreading the
// indexes, and to 24 bits by looking up colours. The size and resolution carry over. Source and
// target rows have the same stored order, so no row is flipped.
BOOL TmlbChangeDepth(const TMLB_IMAGE* src, TMLB_IMAGE* dst, UINT bitsPerPixel, const TMLB_DEPTH_PARAM* params,
                     DWORD* error)
{
    Geometry g{};
    if (bitsPerPixel == 1) {
        if (!dst || !params || params->method != kTmlbMethodDensity || params->density > 255 || !geometryOf(src, g) ||
            !(g.bits == 1 || g.bits == 4 || g.bits == 8 || g.bits == 24)) {
            // A method other than density counts as unsupported, whatever else may be wrong; the
            // remaining failures are argument errors.
            setError(error, params && params->method != kTmlbMethodDensity ? kTmlbErrUnsupported : kTmlbErrArgument);
            return FALSE;
        }
        // Entry 0 is black and entry 1 white, so a set bit in the target is a white pixel.
        const RGBQUAD blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        if (!prepareTarget(dst, g.width, g.height, 1, blackWhite, 2, g.xppm, g.yppm, false)) {
            setError(error, kTmlbErrNoMemory);
            return FALSE;
        }
        RGBQUAD lut[256] = {};
        // A table without a count is full (2, 16 or 256 entries).
        const unsigned entries = g.bits <= 8 ? (g.entries ? g.entries : 1u << g.bits) : 0;
        // A pixel whose index lies past the table finds the zero fill and counts as black. For 24
        // bits the count is 0 and nothing is copied.
        std::copy(g.palette, g.palette + std::min(entries, 256u), lut);
        for (LONG y = 0; y < g.height; ++y) {
            const BYTE* s = src->bits + size_t(y) * src->rowBytes;
            BYTE* d = dst->bits + size_t(y) * dst->rowBytes;
            // The row starts out black, so the loop has to set bits for white pixels only.
            std::memset(d, 0, dst->rowBytes);
            for (LONG x = 0; x < g.width; ++x) {
                BYTE b, gr, r;
                if (g.bits == 24) {
                    b = s[3 * x];
                    gr = s[3 * x + 1];
                    r = s[3 * x + 2];
                } else {
                    const RGBQUAD& q = lut[indexAt(s, x, g.bits)];
                    b = q.rgbBlue;
                    gr = q.rgbGreen;
                    r = q.rgbRed;
                }
                // Weighted brightness, rounded. The weights add up to 1000, so the range stays 0
                // to 255: pure red gives (299 * 255 + 500) / 1000 = 76.
                const unsigned luma = (299u * r + 587u * gr + 114u * b + 500u) / 1000u;
                // Strictly greater, so a pixel exactly at the threshold is black: at density 76
                // pure red turns black, and at 255 the whole image does.
                if (luma > params->density)
                    d[x >> 3] = BYTE(d[x >> 3] | (0x80u >> (x & 7)));
            }
        }
        setError(error, 0);
        return TRUE;
    }
    const bool toPalette = bitsPerPixel == 8;
    // 8 bits can be made from a 1-bit source only, while 24 bits takes each supported depth.
    if (!dst || !geometryOf(src, g) || !(bitsPerPixel == 24 || (toPalette && g.bits == 1))) {
        setError(error, dst && src && src->info && bitsPerPixel != 24 && !toPalette ? kTmlbErrUnsupported
                                                                                    : kTmlbErrArgument);
        return FALSE;
    }
    if (toPalette) {
        // 1 -> 8 bits: the two colours keep their entries; each pixel becomes its index byte.
        if (!prepareTarget(dst, g.width, g.height, 8, g.palette, g.entries ? g.entries : 2, g.xppm, g.yppm, false)) {
            setError(error, kTmlbErrNoMemory);
            return FALSE;
        }
        for (LONG y = 0; y < g.height; ++y) {
            const BYTE* s = src->bits + size_t(y) * src->rowBytes;
            BYTE* d = dst->bits + size_t(y) * dst->rowBytes;
            for (LONG x = 0; x < g.width; ++x)
                d[x] = BYTE(indexAt(s, x, 1));
        }
        setError(error, 0);
        return TRUE;
    }
    if (!prepareTarget(dst, g.width, g.height, 24, nullptr, 0, g.xppm, g.yppm, false)) {
        setError(error, kTmlbErrNoMemory);
        return FALSE;
    }
    RGBQUAD lut[256] = {};
    // geometryOf has limited the count to 256, so the copy fits the table.
    std::copy(g.palette, g.palette + g.entries, lut);
    for (LONG y = 0; y < g.height; ++y) {
        const BYTE* s = src->bits + size_t(y) * src->rowBytes;
        BYTE* d = dst->bits + size_t(y) * dst->rowBytes;
        if (g.bits == 24) {
            // Copies the pixels without the source's padding, because the two row lengths can
            // differ.
            std::memcpy(d, s, size_t(g.width) * 3);
            continue;
        }
        for (LONG x = 0; x < g.width; ++x, d += 3) {
            const RGBQUAD& q = lut[indexAt(s, x, g.bits)];
            // 24-bit DIB pixels are stored blue, green, red.
            d[0] = q.rgbBlue;
            d[1] = q.rgbGreen;
            d[2] = q.rgbRed;
        }
    }
    setError(error, 0);
    return TRUE;
}

// Scales the source area that starts at the top-left pixel to dstWidth x dstHeight. Indexed depths
// take the nearest pixel, because averaging palette indexes would give unrelated colours; 24-bit
// images average the box of source pixels under each target pixel. The caller may preset dst->bits
// with a buffer large enough for the padded target rows.
BOOL TmlbScaleImage(const TMLB_IMAGE* src, TMLB_IMAGE* dst, LONG /*srcX*/, LONG /*srcY*/, LONG srcWidth,
                    LONG srcHeight, LONG /*dstX*/, LONG /*dstY*/, LONG dstWidth, LONG dstHeight, DWORD* error)
{
    Geometry g{};
    if (!dst || !geometryOf(src, g) || dstWidth < 1 || dstHeight < 1 || srcWidth < 0 || srcHeight < 0) {
        setError(error, kTmlbErrArgument);
        return FALSE;
    }
    // A width or height of 0 means the whole image, and a larger one is cut to the image, so the
    // column and row arithmetic stays inside the source.
    const LONG sw = srcWidth ? std::min(srcWidth, g.width) : g.width;
    const LONG sh = srcHeight ? std::min(srcHeight, g.height) : g.height;
    // The source columns of each target column, worked out once for all rows: the first, and for
    // 24 bits one past the last of the box averaged.
    std::vector<uint32_t> column, columnEnd;
    // Done before the target is built, so running out of memory here leaves dst untouched. The
    // exception is caught because this is a C interface.
    try {
        column.resize(size_t(dstWidth));
        if (g.bits == 24)
            columnEnd.resize(size_t(dstWidth));
    } catch (const std::bad_alloc&) {
        setError(error, kTmlbErrNoMemory);
        return FALSE;
    }
    if (!prepareTarget(dst, dstWidth, dstHeight, g.bits, g.palette, g.entries, g.xppm, g.yppm, true)) {
        setError(error, kTmlbErrNoMemory);
        return FALSE;
    }
    if (g.bits == 1 || g.bits == 8) {
        scaleNearest(*src, g, sw, sh, *dst, dstWidth, dstHeight, column);
        setError(error, 0);
        return TRUE;
    }
    // Only 4 and 24 bits get this far. With ten source columns on four, target column 1 covers
    // source columns 2 to 4, the end being 5. When enlarging, the end is raised to start + 1 so
    // that a box holds at least one pixel.
    for (LONG x = 0; x < dstWidth; ++x) {
        const LONG x0 = LONG(int64_t(x) * sw / dstWidth);
        column[size_t(x)] = uint32_t(x0);
        if (g.bits == 24)
            columnEnd[size_t(x)] = uint32_t(std::max<LONG>(x0 + 1, LONG(int64_t(x + 1) * sw / dstWidth)));
    }
    // Rows are addressed top-down here: stored row (height - 1 - y). A 24-bit target row made from
    // the same source rows as the previous one is a copy of it.
    LONG previousY0 = -1, previousY1 = -1;
    // Points into the target itself: the last 24-bit row written, which can be copied as long as
    // the source rows are the same.
    const BYTE* previous = nullptr;
    for (LONG y = 0; y < dstHeight; ++y) {
        BYTE* d = dst->bits + size_t(dstHeight - 1 - y) * dst->rowBytes;
        const LONG y0 = LONG(int64_t(y) * sh / dstHeight);
        if (g.bits != 24) {
            const BYTE* s = src->bits + size_t(g.height - 1 - y0) * src->rowBytes;
            for (LONG x = 0; x < dstWidth; ++x)
                copyPixel(s, LONG(column[size_t(x)]), d, x, g.bits);
            continue;
        }
        // The same rule as for the columns: one past the last source row, and at least one row in
        // the box.
        const LONG y1 = std::max<LONG>(y0 + 1, LONG(int64_t(y + 1) * sh / dstHeight));
        if (previous && y0 == previousY0 && y1 == previousY1) {
            std::memcpy(d, previous, size_t(dstWidth) * 3);
            previous = d;
            continue;
        }
        previousY0 = y0;
        previousY1 = y1;
        previous = d;
        for (LONG x = 0; x < dstWidth; ++x) {
            const LONG x0 = LONG(column[size_t(x)]), x1 = LONG(columnEnd[size_t(x)]);
            if (y1 - y0 == 1 && x1 - x0 == 1) {
                // A box of one pixel is that pixel.
                std::memcpy(d + x * 3, src->bits + size_t(g.height - 1 - y0) * src->rowBytes + size_t(x0) * 3, 3);
                continue;
            }
            // 64 bits, because a strong reduction can add up more pixels than 32 bits hold.
            uint64_t sum[3] = {0, 0, 0};
            for (LONG yy = y0; yy < y1; ++yy) {
                const BYTE* s = src->bits + size_t(g.height - 1 - yy) * src->rowBytes;
                for (LONG xx = x0; xx < x1; ++xx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += s[xx * 3 + c];
            }
            // The number of pixels in the box, at least 1. Adding half of it rounds to nearest: a
            // sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
            const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            for (int c = 0; c < 3; ++c)
                d[x * 3 + c] = BYTE((sum[c] + n / 2) / n);
        }
    }
    setError(error, 0);
    return TRUE;
}

// Turns the whole image by a multiple of a quarter turn; other angles are reported as unsupported
// before anything is allocated. It goes through the target pixel by pixel and fetches the source
// pixel for each, so every target pixel is written exactly once.
BOOL TmlbRotateImage(const TMLB_IMAGE* src, TMLB_IMAGE* dst, LONG /*srcX*/, LONG /*srcY*/, LONG /*srcWidth*/,
                     LONG /*srcHeight*/, LONG /*dstX*/, LONG /*dstY*/, LONG angle, LONG /*reserved*/, DWORD* error)
{
    Geometry g{};
    if (!dst || !geometryOf(src, g)) {
        setError(error, kTmlbErrArgument);
        return FALSE;
    }
    // Brings the angle into one turn, also from below zero, where % gives a negative remainder:
    // -5760 becomes 17280.
    const LONG a = ((angle % 23040) + 23040) % 23040;
    if (a % kTmlbAngle90 != 0) {
        setError(error, kTmlbErrUnsupported);
        return FALSE;
    }
    const int turns = a / kTmlbAngle90; // clockwise quarter turns
    // An odd number of quarter turns exchanges width and height.
    const LONG w = turns % 2 ? g.height : g.width;
    const LONG h = turns % 2 ? g.width : g.height;
    if (!prepareTarget(dst, w, h, g.bits, g.palette, g.entries, g.yppm, g.xppm, false)) {
        setError(error, kTmlbErrNoMemory);
        return FALSE;
    }
    // (x, y) are top-down picture coordinates of the target; find the source pixel.
    for (LONG y = 0; y < h; ++y) {
        BYTE* d = dst->bits + size_t(h - 1 - y) * dst->rowBytes;
        for (LONG x = 0; x < w; ++x) {
            LONG sx = x, sy = y;
            // For a source 4 wide and 3 high turned once, target (0, 0) comes from source (0, 2),
            // the bottom-left pixel. Turned three times, it comes from (3, 0), the top-right one.
            switch (turns) {
            case 1: // clockwise: the source's left column becomes the top row
                sx = y;
                sy = g.height - 1 - x;
                break;
            // Half a turn reverses both axes and keeps the size.
            case 2:
                sx = g.width - 1 - x;
                sy = g.height - 1 - y;
                break;
            case 3:
                sx = g.width - 1 - y;
                sy = x;
                break;
            default:
                break;
            }
            // sy is a top-down row and is turned into a stored row here. Packed pixels are merged
            // into bytes that started as zero, so the padding bits stay 0.
            copyPixel(src->bits + size_t(g.height - 1 - sy) * src->rowBytes, sx, d, x, g.bits);
        }
    }
    setError(error, 0);
    return TRUE;
}

} // extern "C"
