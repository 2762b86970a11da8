/*
 * Resamples a packed DIB into a new 24-bit one, pixel by pixel. The source is locked and parsed
 * into a view, the output size is derived from its dimensions and resolutions, and each output
 * pixel is then fetched through one colour lookup that hides the source depth. The caller gets a
 * separate block and keeps the source, which is unlocked on every way out.
 */
#include "viewcomp/pages/thumbnail.h"

#include "viewcomp/pages/layout.h"

#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <cstring>
#include <span>

namespace ostcimgi::pages {

namespace {

struct Bgr {
    uint8_t b, g, r;
};

// The colour of pixel x of a row in any uncompressed depth the image service hands out.
Bgr pixelOf(const kv::dib::ConstView& v, const uint8_t* row, int32_t x)
{
    auto fromPalette = [&](uint32_t index) -> Bgr {
        // An index with no palette entry still gives a colour: 0 is black, anything else white.
        if (v.palette == nullptr || index >= v.paletteCount)
            return index ? Bgr{255, 255, 255} : Bgr{0, 0, 0};
        return {v.palette[index].rgbBlue, v.palette[index].rgbGreen, v.palette[index].rgbRed};
    };
    switch (v.bitCount) {
    // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
    case 1: return fromPalette((row[x >> 3] >> (7 - (x & 7))) & 1u);
    case 4: return fromPalette((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu);
    case 8: return fromPalette(row[x]);
    case 16: {
        const uint16_t p = uint16_t(row[2 * x] | (row[2 * x + 1] << 8)); // 5-5-5
        // Shifting by 3 leaves the low bits zero, so a full channel of 31 becomes 248, not 255.
        return {uint8_t((p & 0x1F) << 3), uint8_t(((p >> 5) & 0x1F) << 3), uint8_t(((p >> 10) & 0x1F) << 3)};
    }
    case 24: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    default: return {row[4 * x], row[4 * x + 1], row[4 * x + 2]};
    }
}

} // namespace

HGLOBAL thumbnailBitmap(HGLOBAL source, bool reversed)
{
    if (source == 0)
        return 0;
    const SIZE_T size = GlobalSize(source);
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(source));
    if (bytes == nullptr)
        return 0;
    const auto parsed = kv::dib::view(std::span<const uint8_t>(bytes, size));
    if (!parsed) {
        GlobalUnlock(source);
        return 0;
    }
    // The view refers to the locked source bytes, so the source must stay locked until the last
    // pixel is read.
    const kv::dib::ConstView& v = *parsed;
    const SIZE out = squarePixels(v.width, v.height, v.header->biXPelsPerMeter, v.header->biYPelsPerMeter);
    if (out.cx <= 0 || out.cy <= 0 || out.cx > 65535 || out.cy > 65535) {
        GlobalUnlock(source);
        return 0;
    }
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = out.cx;
    h.biHeight = out.cy;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    h.biXPelsPerMeter = h.biYPelsPerMeter = v.header->biXPelsPerMeter;
    const size_t stride = kv::dib::rowStride(out.cx, 24);
    h.biSizeImage = DWORD(stride * size_t(out.cy));
    // The loop writes only three bytes per pixel, so zeroed memory keeps the row padding defined.
    HGLOBAL result = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof h + h.biSizeImage);
    if (result == 0) {
        GlobalUnlock(source);
        return 0;
    }
    auto* dst = static_cast<uint8_t*>(GlobalLock(result));
    std::memcpy(dst, &h, sizeof h);
    uint8_t* bits = dst + sizeof h;
    // Nearest pixel, as a stretch of the screen's colour-on-colour mode does.
    for (int32_t y = 0; y < out.cy; ++y) {
        // The product is taken in 64 bits, and since y < out.cy the result stays below v.height:
        // 100 rows stretched to 200 map y = 199 to row 99.
        const uint8_t* srcRow = v.row(int32_t(int64_t(y) * v.height / out.cy));
        // Rows are stored bottom-up, so y = 0 fills the last row in memory.
        uint8_t* dstRow = bits + size_t(out.cy - 1 - y) * stride;
        for (int32_t x = 0; x < out.cx; ++x) {
            Bgr p = pixelOf(v, srcRow, int32_t(int64_t(x) * v.width / out.cx));
            // Inverting after the lookup acts on colours, not palette indexes, so it works alike
            // for every depth.
            if (reversed)
                p = {uint8_t(~p.b), uint8_t(~p.g), uint8_t(~p.r)};
            dstRow[3 * x] = p.b;
            dstRow[3 * x + 1] = p.g;
            dstRow[3 * x + 2] = p.r;
        }
    }
    GlobalUnlock(result);
    GlobalUnlock(source);
    return result;
}

} // namespace ostcimgi::pages
