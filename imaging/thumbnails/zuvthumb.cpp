/*
 * Makes thumbnails from device-independent bitmaps and leaves each result in a CZuvImage as a
 * pixel block and a header block. zuv_thumb_core finds the header and the rows, fits the page to
 * the box and picks a road by depth: black-and-white pages go through bilevelThumb, which yields
 * 1-bit or 16-grey output, and the other accepted pages through colourThumb, which keeps the depth
 * it is handed. zuv_THM_ResizeData takes the colour road directly, with an exact size in place of
 * a box. Both roads drop the out image's old blocks before filling it, so a failure after that
 * point leaves no half-made thumbnail.
 */
#include "imaging/thumbnails/zuvthumb.h"

#include "imaging/thumbnails/zuvthumb_p.h"
#include "imaging/thumbnails/zuvutil.h"

#include "imaging/family/Q7RMTMLB/q7rmtmlb.h"
#include "imaging/family/R7AZAZOD/r7azazod.h"

#include <cmath>
#include <cstring>

namespace zuv {

// Ties go upwards for negative values too: 2.5 gives 3, -2.5 gives -2.
int zuv_RoundHalfUp(double value) { return static_cast<int>(std::floor(value + 0.5)); }

// The longer side takes the box's size and the other follows in proportion, rounded down. A 2480 x
// 3508 page in a 120 x 160 box gets height 160 and width 2480 * 160 / 3508 = 113. A square page is
// scaled by the box width.
void zuv_FitToBox(long width, long height, int boxWidth, int boxHeight, long& outWidth, long& outHeight)
{
    if (width < height) {
        outHeight = boxHeight;
        outWidth = height ? static_cast<long>(int64_t(width) * boxHeight / height) : 0;
    } else {
        outWidth = boxWidth;
        outHeight = width ? static_cast<long>(int64_t(height) * boxWidth / width) : 0;
    }
    // A very thin page can round down to nothing: 10 x 5000 at height 100 gives width 0, which no
    // later step could scale to.
    if (outWidth == 0)
        outWidth = 1;
    if (outHeight == 0)
        outHeight = 1;
}

// Picks the reduction from the ratio of the two sizes in 1-bit bytes. 2480 x 3508 to 113 x 160 has
// rows of 312 and 16 bytes, so r = 3508 * 312 / (160 * 16) = 427, which falls below 784 and
// selects factor 24, code 6.
bool zuv_ChooseGreyReduction(long srcWidth, long srcHeight, long dstWidth, long dstHeight, GreyReduction& out)
{
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return false;
    if (dstWidth > srcWidth && dstHeight > srcHeight) {
        out = {1, 0, 0};
        return true;
    }
    const int64_t srcRow = (int64_t(srcWidth) + 31) / 32 * 4, dstRow = (int64_t(dstWidth) + 31) / 32 * 4;
    const int64_t r = int64_t(srcHeight) * srcRow / (int64_t(dstHeight) * dstRow);
    if (r < 0)
        return false;
    struct Row {
        int64_t below;
        int factor, code;
    };
    // The first row whose bound exceeds r wins, so the bounds must stay ascending. The codes do
    // not follow the factors (24 has code 6, 32 has code 5), and the code is what the reducer
    // receives.
    static constexpr Row kRows[] = {{2, 1, 0},     {9, 2, 1},     {36, 4, 2},    {144, 8, 3},
                                    {400, 16, 4},  {784, 24, 6},  {1600, 32, 5}, {INT64_MAX, 48, 7}};
    for (const Row& row : kRows) {
        if (r < row.below) {
            out = {row.factor, row.code, static_cast<long>(r)};
            return true;
        }
    }
    return false;
}

}  // namespace zuv

namespace {

using zuv::GreyReduction;

unsigned coloursOf(const BITMAPINFOHEADER& h)
{
    // An explicit count overrides the depth's full palette. Depths above 8 bits without one have
    // no palette, so their rows follow the header directly.
    if (h.biClrUsed)
        return h.biClrUsed;
    switch (h.biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

// Bytes in a row padded to a multiple of four: 113 pixels at 4 bits are 452 bits, hence 60 bytes.
uint64_t strideOf(int64_t width, unsigned bits) { return (uint64_t(width) * bits + 31) / 32 * 4; }

// Frees a library record on every path.
struct TmlbRecord {
    TMLB_IMAGE rec{};
    ~TmlbRecord()
    {
        DWORD err = 0;
        // info stays null until a library call fills the record, so one that was never made is not
        // freed.
        if (rec.info)
            TmlbFreeImage(&rec, &err);
    }
};

bool makeRecord(TmlbRecord& r, const BITMAPINFOHEADER& h, const void* rows)
{
    DWORD err = 0;
    const unsigned colours = coloursOf(h);
    // The palette is read from just behind the header even when the rows are stored elsewhere.
    const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(&h) + h.biSize);
    return TmlbCreateImage(h.biBitCount, const_cast<void*>(rows), 2, &r.rec, h.biWidth, h.biHeight,
                           colours ? palette : nullptr, colours, 0, h.biXPelsPerMeter, h.biYPelsPerMeter, 3,
                           &err) != FALSE;
}

// The library keeps its reason in the upper 16 bits of the error value.
short libraryFailure(DWORD err) { return (err >> 16) == kTmlbErrNoMemory ? -4 : -1; }

void writeHeader(BITMAPINFOHEADER* h, long width, long height, unsigned bits, const BITMAPINFOHEADER& src)
{
    // biClrUsed stays 0, so readers take the full palette of the depth, matching the 2 or 16
    // entries setGrey writes.
    std::memset(h, 0, sizeof *h);
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = static_cast<WORD>(bits);
    h->biXPelsPerMeter = src.biXPelsPerMeter;
    h->biYPelsPerMeter = src.biYPelsPerMeter;
}

void setGrey(RGBQUAD* palette, int entries, bool descending)
{
    for (int i = 0; i < entries; ++i) {
        const int at = descending ? entries - 1 - i : i;
        const uint8_t v = entries == 2 ? (at ? 255 : 0) : zuv::kGrey16[at];
        palette[i] = RGBQUAD{v, v, v, 0};
    }
}

// The bi-level road: scaled to the intermediate size, then copied (code 0) or reduced to 16 grey
// levels. Polarity 1 (white first) gets the descending palettes, so that index 0 stays white.
short bilevelThumb(const BITMAPINFOHEADER& h, const void* rows, long tw, long th, CZuvImage* out, CWnd* owner)
{
    GreyReduction g{};
    if (!zuv::zuv_ChooseGreyReduction(h.biWidth, h.biHeight, tw, th, g))
        return -1;
    // The intermediate page is a whole multiple of the thumbnail: 113 x 160 with factor 24 is
    // scaled to 2712 x 3840 first.
    const long iw = g.code == 0 ? tw : tw * g.factor, ih = g.code == 0 ? th : th * g.factor;
    TmlbRecord src, mid;
    DWORD err = 0;
    if (!makeRecord(src, h, rows) || !TmlbScaleImage(&src.rec, &mid.rec, 0, 0, 0, 0, 0, 0, iw, ih, &err))
        return -4;
    const bool white0 = zuv::whiteFirst(reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(&h) + h.biSize));
    IMVESSA_ERR e{};
    // Sized for 4-bit rows on both paths; the 1-bit copy needs less.
    const unsigned long pixelBytes = strideOf(tw, 4) * uint64_t(th) + 4096;
    out->FreeMemory(3);
    if (out->GetMemory(CZuvImage::kPixelBlock, pixelBytes, e) != 1 ||
        out->GetMemory(CZuvImage::kHeaderBlock, 40 + 16 * 4, e) != 1) {
        out->FreeMemory(3);
        return -4;
    }
    unsigned long size = 0;
    auto* bits = static_cast<uint8_t*>(out->GetAddress(CZuvImage::kPixelBlock, size, e));
    auto* header = static_cast<BITMAPINFOHEADER*>(out->GetAddress(CZuvImage::kHeaderBlock, size, e));
    auto* palette = reinterpret_cast<RGBQUAD*>(header + 1);
    std::memset(bits, 0, pixelBytes);
    if (g.code == 0) {
        const size_t stride = strideOf(tw, 1);
        // Rows are read at the library's own row length and written at the bitmap's padded one,
        // since the two may differ.
        for (long y = 0; y < th; ++y)
            std::memcpy(bits + size_t(y) * stride, mid.rec.bits + size_t(y) * mid.rec.rowBytes, stride);
        writeHeader(header, tw, th, 1, h);
        setGrey(palette, 2, white0);
        return 0;
    }
    R7_BITMAPOBJECT* reduced =
        R7GreyReduce(owner, mid.rec.bits, iw, ih, white0 ? 1 : 0, g.code, 0, 0, 0, 0, bits, 0);
    if (!reduced) {
        out->FreeMemory(3);
        return -4;
    }
    // The reducer has written the pixels into the out image's block, so its bitmap object is no
    // longer needed.
    R7FreeBitmap(reduced);
    if (!white0) {
        // The reducer counts black; with the ascending palette index 0 is black, so count white.
        const size_t stride = strideOf(tw, 4);
        for (long y = 0; y < th; ++y)
            for (long x = 0; x < tw; ++x) {
                // Even x is the high half of the byte, odd x the low half. 0x3A becomes 0xCA and
                // then 0xC5.
                uint8_t& b = bits[size_t(y) * stride + size_t(x) / 2];
                b = (x & 1) ? uint8_t((b & 0xF0) | (15 - (b & 0x0F))) : uint8_t((b & 0x0F) | ((15 - (b >> 4)) << 4));
            }
    }
    writeHeader(header, tw, th, 4, h);
    setGrey(palette, 16, white0);
    return 0;
}

// The colour road (4, 8 and 24 bits): the library resizes the rows straight into the out image.
short colourThumb(const BITMAPINFOHEADER& h, const void* rows, long tw, long th, CZuvImage* out)
{
    TmlbRecord src, dst;
    DWORD err = 0;
    if (!makeRecord(src, h, rows))
        return libraryFailure(err);
    IMVESSA_ERR e{};
    const unsigned long pixelBytes = strideOf(tw, h.biBitCount) * uint64_t(th);
    out->FreeMemory(3);
    if (out->GetMemory(CZuvImage::kPixelBlock, pixelBytes, e) != 1)
        return -4;
    unsigned long size = 0;
    // Set before the call so that the library writes into this block, which is sized for the
    // source's depth.
    dst.rec.bits = static_cast<BYTE*>(out->GetAddress(CZuvImage::kPixelBlock, size, e));
    if (!TmlbScaleImage(&src.rec, &dst.rec, 0, 0, 0, 0, 0, 0, tw, th, &err)) {
        out->FreeMemory(3);
        return libraryFailure(err);
    }
    const auto* result = static_cast<const BITMAPINFOHEADER*>(dst.rec.info);
    // The header block can be sized only now, from the palette of the result: 40 bytes at 24 bits,
    // 1064 for a full 8-bit palette.
    const unsigned long headerBytes = 40 + 4 * coloursOf(*result);
    if (out->GetMemory(CZuvImage::kHeaderBlock, headerBytes, e) != 1) {
        out->FreeMemory(3);
        return -4;
    }
    std::memcpy(out->GetAddress(CZuvImage::kHeaderBlock, size, e), result, headerBytes);
    return 0;
}

}  // namespace

// Without a header, source is a packed bitmap: header, palette, rows. With one, source is the rows
// alone, and any palette must directly follow that header. Returns -5 for an unsupported depth.
extern "C" short zuv_thumb_core(const void* source, int boxWidth, int boxHeight, CZuvImage* out, CWnd* owner,
                                ZUV_FILEINF* info, const BITMAPINFOHEADER* header)
{
    if (!source || !out || boxWidth < 1 || boxHeight < 1)
        return -1;
    const BITMAPINFOHEADER* h = header ? header : static_cast<const BITMAPINFOHEADER*>(source);
    const void* rows =
        header ? source : reinterpret_cast<const uint8_t*>(h) + h->biSize + 4 * size_t(coloursOf(*h));
    // Top-down bitmaps, which have a negative height, are refused here.
    if (h->biWidth <= 0 || h->biHeight <= 0)
        return -1;
    long tw = 0, th = 0;
    zuv::zuv_FitToBox(h->biWidth, h->biHeight, boxWidth, boxHeight, tw, th);
    // Filled before the thumbnail is made, so it describes the source page even when a later step
    // fails, and a page widened to 8 bits still reports 1.
    if (info) {
        info->colourBits = static_cast<int16_t>(h->biBitCount);
        info->paperCode = static_cast<uint8_t>(
            zuv_FLGetPapersz(h->biWidth, h->biHeight, h->biXPelsPerMeter, h->biYPelsPerMeter));
    }
    switch (h->biBitCount) {
    case 1: {
        const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(h) + h->biSize);
        if (zuv::isPlainTwoColour(palette))
            return bilevelThumb(*h, rows, tw, th, out, owner);
        // Two colours other than black and white: scaled as an 8-bit page so the colours stay.
        TmlbRecord src, wide;
        DWORD err = 0;
        if (!makeRecord(src, *h, rows) || !TmlbChangeDepth(&src.rec, &wide.rec, 8, 0, &err))
            return -4;
        return colourThumb(*static_cast<const BITMAPINFOHEADER*>(wide.rec.info), wide.rec.bits, tw, th, out);
    }
    case 4:
    case 8:
    case 24:
        return colourThumb(*h, rows, tw, th, out);
    default:
        return -5;
    }
}

// Stretches to exactly the given width and height without keeping proportions. A 1-bit image stays
// 1-bit here, as there is no grey reduction.
extern "C" int zuv_THM_ResizeData(CZuvImage* source, int width, int height, CZuvImage* destination)
{
    if (!source || !destination || width < 1 || height < 1)
        return -1;
    // The destination is emptied before the source is read, so the two must be different images,
    // and a refused source still leaves the destination empty.
    destination->FreeMemory(3);
    IMVESSA_ERR e{};
    unsigned long size = 0;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(source->GetAddress(CZuvImage::kHeaderBlock, size, e));
    const void* rows = source->GetAddress(CZuvImage::kPixelBlock, size, e);
    if (!h || !rows)
        return -1;
    const unsigned bits = h->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return -1;
    return colourThumb(*h, rows, width, height, destination);
}
