/*
 * Turns and saves uncompressed DIB images held in memory. Rotation and TIFF writing both pass the
 * source header through layoutOf first, and the row size and palette count it yields bound the
 * later copies and pixel reads. Rotation builds a new header block and a new pixel block, which
 * the release function hands back to the C heap. Nothing is kept between calls, so each result
 * depends on its arguments alone.
 */
#include "card/Q7RMMLIB/q7rmmlib.h"

#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/tifcore.h"
#include "imaging/service/common/helpers.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

void setStatus(DWORD* status, WORD code)
{
    if (status)
        *status = code;
}

struct Layout {
    int32_t width = 0;
    int32_t height = 0;
    int bits = 0;
    uint32_t paletteEntries = 0;
    uint64_t rowBytes = 0;
};

// Accepts positive sizes only, so a top-down DIB, which has a negative height, is refused. Callers
// may index rows bottom-up without checking the sign.
bool layoutOf(const BITMAPINFOHEADER& h, Layout& out)
{
    if (h.biWidth <= 0 || h.biHeight <= 0 || h.biPlanes != 1 || h.biCompression != 0)
        return false;
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24)
        return false;
    out.width = h.biWidth;
    out.height = h.biHeight;
    out.bits = h.biBitCount;
    // A biClrUsed of 0 means a full table, for example 256 entries at 8 bits. The check below
    // refuses a count the pixels could not address, such as 17 at 4 bits, and so also bounds the
    // header copy.
    out.paletteEntries = h.biBitCount == 24 ? 0 : h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount);
    if (out.paletteEntries > (1u << (h.biBitCount == 24 ? 8 : h.biBitCount)))
        return false;
    // Rows are rounded up to whole 32-bit units: 10 pixels at 24 bits are 240 bits, (240 + 31) /
    // 32 gives 8 units, so 32 bytes.
    out.rowBytes = (uint64_t(out.width) * out.bits + 31) / 32 * 4;
    return uint64_t(out.width) * uint64_t(out.height) <= kv::tif::kMaxPixels;
}

// The leftmost pixel sits in the highest bits of a byte. At 1 bit, x = 10 reads byte 1 shifted
// right by 5; at 4 bits, x = 5 reads the low half of byte 2.
uint32_t getPixel(const uint8_t* row, int32_t x, int bits)
{
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8: return row[x];
    default: return uint32_t(row[3 * x]) | (uint32_t(row[3 * x + 1]) << 8) | (uint32_t(row[3 * x + 2]) << 16);
    }
}

// Changes only the bits of pixel x and keeps its neighbours in the same byte. At 4 bits v must be
// at most 15, or it would spill into the other half; values from getPixel at the same depth fit.
void putPixel(uint8_t* row, int32_t x, int bits, uint32_t v)
{
    switch (bits) {
    case 1:
        if (v)
            row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        else
            row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        break;
    case 4:
        row[x >> 1] = (x & 1) ? uint8_t((row[x >> 1] & 0xF0) | v) : uint8_t((row[x >> 1] & 0x0F) | (v << 4));
        break;
    case 8: row[x] = uint8_t(v); break;
    default:
        row[3 * x] = uint8_t(v);
        row[3 * x + 1] = uint8_t(v >> 8);
        row[3 * x + 2] = uint8_t(v >> 16);
        break;
    }
}

// The dots-per-inch value as pixels per metre that reads back as exactly that value.
int32_t ppmForDpi(uint32_t dpi)
{
    // Rounds to the nearest whole number: 300 dpi gives (1181100 + 50) / 100 = 11811.
    int32_t ppm = int32_t((uint64_t(dpi) * 3937 + 50) / 100);
    // Tries the rounded value first, then its neighbours at distance 1 and 2. If none converts
    // back to dpi, the rounded value is returned all the same.
    for (int32_t probe : {ppm, ppm - 1, ppm + 1, ppm - 2, ppm + 2})
        if (probe > 0 && uint32_t(kv::imgcommon::PpmToDpi(probe)) == dpi)
            return probe;
    return ppm;
}

DWORD le32(const BYTE* p)
{
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

} // namespace

extern "C" BOOL MlibFreeImage(MLIB_DIB* image, DWORD* status)
{
    if (!image) {
        setStatus(status, kMlibErrArgument);
        return FALSE;
    }
    // Both blocks must come from the malloc family, as those of MlibRotateImage do. The record
    // itself stays with the caller; clearing it makes a second call harmless, since freeing null
    // does nothing.
    std::free(image->info);
    std::free(image->bits);
    *image = MLIB_DIB{};
    setStatus(status, 0);
    return TRUE;
}

extern "C" BOOL MlibRotateImage(const MLIB_DIB* source, MLIB_DIB* result, int32_t, int32_t, int32_t widthBits,
                                int32_t height, int32_t, int32_t, int32_t angle, int32_t, DWORD* status)
{
    if (!source || !result || !source->info || !source->bits) {
        setStatus(status, kMlibErrArgument);
        return FALSE;
    }
    const auto& h = *static_cast<const BITMAPINFOHEADER*>(source->info);
    Layout in;
    // The caller's row length and height must match the header exactly, because the loops below
    // trust the header's sizes. The comparison in 64 bits keeps rowBytes * 8 from overflowing.
    if (!layoutOf(h, in) || uint64_t(source->rowBytes) != in.rowBytes || int64_t(widthBits) != int64_t(in.rowBytes) * 8 ||
        height != in.height || (angle != kMlibAngle90 && angle != kMlibAngle180 && angle != kMlibAngle270)) {
        setStatus(status, kMlibErrArgument);
        return FALSE;
    }
    const bool quarter = angle != kMlibAngle180;
    const int32_t ow = quarter ? in.height : in.width;
    const int32_t oh = quarter ? in.width : in.height;
    // A quarter turn changes the row length, so it is worked out afresh. A 1-bit image of 100 x 50
    // has 16-byte rows; turned, it is 50 wide with 8-byte rows.
    const uint64_t outRow = (uint64_t(ow) * in.bits + 31) / 32 * 4;
    const std::size_t headBytes = sizeof(BITMAPINFOHEADER) + 4u * in.paletteEntries;
    auto* info = static_cast<uint8_t*>(std::calloc(1, headBytes));
    // Zeroed memory matters: putPixel never touches the padding at the row ends, which therefore
    // stays 0.
    auto* bits = static_cast<uint8_t*>(std::calloc(1, std::size_t(outRow * oh) + 1));
    if (!info || !bits) {
        std::free(info);
        std::free(bits);
        setStatus(status, kMlibErrNoMemory);
        return FALSE;
    }
    // The palette is copied unchanged, so pixel values can move as plain indexes. Only the sizes
    // and, for a quarter turn, the resolutions differ from the source header.
    std::memcpy(info, source->info, headBytes);
    auto& oh_ = *reinterpret_cast<BITMAPINFOHEADER*>(info);
    oh_.biWidth = ow;
    oh_.biHeight = oh;
    oh_.biSizeImage = DWORD(outRow * oh);
    if (quarter)
        std::swap(oh_.biXPelsPerMeter, oh_.biYPelsPerMeter);

    // Work in top-down picture coordinates: stored row r is picture row height - 1 - r.
    const auto* src = static_cast<const uint8_t*>(source->bits);
    for (int32_t y = 0; y < in.height; ++y) {
        const uint8_t* srow = src + in.rowBytes * uint64_t(in.height - 1 - y);
        for (int32_t x = 0; x < in.width; ++x) {
            int32_t nx = 0, ny = 0;
            // In a picture 3 wide and 2 high, the top right pixel (2,0) goes to (0,0) and the one
            // below it, (2,1), to (1,0): the right column becomes the top row.
            if (angle == kMlibAngle90) {          // counter-clockwise
                nx = y;
                ny = in.width - 1 - x;
            } else if (angle == kMlibAngle270) {  // clockwise
                nx = in.height - 1 - y;
                ny = x;
            } else {
                nx = in.width - 1 - x;
                ny = in.height - 1 - y;
            }
            putPixel(bits + outRow * uint64_t(oh - 1 - ny), nx, in.bits, getPixel(srow, x, in.bits));
        }
    }
    // The result record is written only here, so a failed call leaves it as it was.
    result->info = info;
    result->bits = bits;
    result->rowBytes = int32_t(outRow);
    result->xDpi = quarter ? source->yDpi : source->xDpi;
    result->yDpi = quarter ? source->xDpi : source->yDpi;
    setStatus(status, 0);
    return TRUE;
}

extern "C" BOOL MlibWriteTiff(const char* path, const MLIB_DIB* image, int32_t, const BYTE*, int32_t, int32_t,
                              const BYTE* resolution, DWORD* written, int32_t, BYTE* status)
{
    // Stores the code low byte first in bytes 2 and 3 and leaves the other status bytes alone.
    // Success writes nothing to the block.
    auto fail = [&](WORD code) {
        if (status) {
            status[2] = BYTE(code);
            status[3] = BYTE(code >> 8);
        }
        return FALSE;
    };
    if (!path || !*path || !image || !image->info || !image->bits)
        return fail(kMlibErrArgument);
    const auto& h = *static_cast<const BITMAPINFOHEADER*>(image->info);
    Layout in;
    if (!layoutOf(h, in) || uint64_t(image->rowBytes) != in.rowBytes)
        return fail(kMlibErrArgument);
    uint32_t xDpi = image->xDpi;
    uint32_t yDpi = image->yDpi;
    // A resolution block takes precedence over the record's own dpi values.
    if (resolution) {
        xDpi = le32(resolution);
        yDpi = le32(resolution + 8);
    }
    try {
        kv::tif::DibPage page;
        page.header = h;
        // Zero stays zero here instead of going through ppmForDpi, whose probes accept only
        // positive values.
        page.header.biXPelsPerMeter = xDpi ? ppmForDpi(xDpi) : 0;
        page.header.biYPelsPerMeter = yDpi ? ppmForDpi(yDpi) : 0;
        const auto* pal = reinterpret_cast<const RGBQUAD*>(static_cast<const uint8_t*>(image->info) + sizeof(BITMAPINFOHEADER));
        page.palette.assign(pal, pal + in.paletteEntries);
        page.bits = {static_cast<const uint8_t*>(image->bits), std::size_t(in.rowBytes * in.height)};
        const int code = in.bits == 1 ? IMG_COMP_MMR : IMG_COMP_NONE;
        // The value returned by savePage tests true on failure, not on success.
        if (auto f = kv::tif::savePage(path, 1, page, code, {}))
            return fail(kMlibErrFile);
    } catch (const std::bad_alloc&) {
        return fail(kMlibErrNoMemory);
    }
    if (written)
        *written = 1;
    return TRUE;
}
