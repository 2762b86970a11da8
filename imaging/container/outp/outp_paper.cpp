// Paper classing, fixed page sizes, the standard-resolution snap, 1-bit shrinking and numbered
// file names.

#include "imaging/container/outp/outp_internal.h"
#include "imaging/container/outp/q7rmoutp.h"

#include "imaging/family/Q7RMTMLB/q7rmtmlb.h"
#include "platform/memory/memory.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Millimetres from pixels and pels per metre, rounded half up on the first decimal, as a 16-bit
// value (the windows below compare it unsigned).
WORD millimetres(LONG pixels, LONG pelsPerMeter)
{
    const int64_t whole = int64_t(pixels) * 1000 / pelsPerMeter;
    const int64_t tenths = int64_t(pixels) * 10000 / pelsPerMeter;
    return WORD(whole + ((tenths % 10) >= 5 ? 1 : 0));
}

struct Window {
    WORD lo, hi;
    bool holds(WORD v) const { return v >= lo && v <= hi; }
};
struct HeightRule {
    Window h;
    BYTE code;
};
struct WidthRule {
    Window w;
    HeightRule heights[4];
    int count;
};

// Portrait sizes first, then (second pass) the landscape ones.
constexpr WidthRule kPortrait[] = {
    {{287, 307}, {{{410, 430}, kPaperA3}}, 1},
    {{193, 225}, {{{269, 287}, kPaperLetter}, {{288, 307}, kPaperA4}}, 2},
    {{138, 158}, {{{200, 220}, kPaperA5}}, 1},
    {{247, 267}, {{{354, 374}, kPaperB4}}, 1},
    {{170, 192}, {{{247, 267}, kPaperB5}}, 1},
    {{80, 110},
     {{{45, 70}, kPaperCard}, {{117, 137}, kPaperPhotoL}, {{138, 157}, kPaperPostcard}, {{244, 264}, kPaperLong}},
     4},
};
constexpr WidthRule kLandscape[] = {
    {{410, 430}, {{{287, 307}, kPaperA3}}, 1},
    {{288, 307}, {{{193, 225}, kPaperA4}}, 1},
    {{200, 220}, {{{138, 158}, kPaperA5}}, 1},
    {{354, 374}, {{{247, 267}, kPaperB4}}, 1},
    {{247, 267}, {{{170, 192}, kPaperB5}, {{80, 110}, kPaperLong}}, 2},
    {{269, 287}, {{{205, 225}, kPaperLetter}}, 1},
    {{45, 70}, {{{80, 110}, kPaperCard}}, 1},
    {{117, 137}, {{{80, 110}, kPaperPhotoL}}, 1},
    {{138, 157}, {{{80, 110}, kPaperPostcard}}, 1},
};

// The first width window holding w decides; kPaperUnknown when none does or no height matches.
template <size_t N>
BYTE classify(const WidthRule (&rules)[N], WORD w, WORD h)
{
    for (const auto& r : rules) {
        if (!r.w.holds(w))
            continue;
        for (int i = 0; i < r.count; ++i)
            if (r.heights[i].h.holds(h))
                return r.heights[i].code;
        return kPaperUnknown;
    }
    return kPaperUnknown;
}

struct FixedSize {
    BYTE code;
    LONG width100, height100; // the 100-dpi class; 200 and 400 dpi are twice and four times it
    LONG reducedWidth, reducedHeight;
};
constexpr FixedSize kFixed[] = {
    {kPaperA3, 1160, 1650, 145, 206},   {kPaperA4, 820, 1160, 102, 145},    {kPaperA5, 580, 820, 72, 102},
    {kPaperB4, 1010, 1430, 126, 178},   {kPaperB5, 710, 1010, 88, 126},     {kPaperLetter, 850, 1100, 106, 137},
    {kPaperCard, 360, 220, 45, 27},     {kPaperPostcard, 420, 590, 52, 73}, {kPaperPhoto, 400, 500, 50, 62},
    {kPaperPhotoL, 400, 500, 50, 62},   {kPaperLong, 350, 1000, 43, 125},
};

} // namespace

SHORT imfd_SnapDpi(const WORD* measured, SHORT* standard)
{
    if (!measured || !standard)
        return 0;
    const WORD d = *measured;
    SHORT s = 800;
    if (d == 0)
        s = 0;
    else if (d < 90)
        s = 75;
    else if (d < 170)
        s = 100;
    else if (d < 220)
        s = 200;
    else if (d < 270)
        s = 240;
    else if (d < 350)
        s = 300;
    else if (d < 450)
        s = 400;
    else if (d < 650)
        s = 600;
    *standard = s;
    return 0;
}

extern "C" {

BYTE imfd_GetPapersz(LONG width, LONG height, LONG xPelsPerMeter, LONG yPelsPerMeter)
{
    if (xPelsPerMeter == 0 || yPelsPerMeter == 0)
        return kPaperUnknown;
    const WORD w = millimetres(width, xPelsPerMeter);
    const WORD h = millimetres(height, yPelsPerMeter);
    if (const BYTE code = classify(kPortrait, w, h))
        return code;
    return classify(kLandscape, w, h);
}

SHORT imfd_GetFixedPixel(WORD dpi, LONG width, LONG height, BYTE paperCode, LONG* pixelSize, LONG* reducedSize,
                         BYTE* resolutionClass)
{
    BYTE cls = kClass200;
    LONG classDpi = 200, divisor = 16;
    if (dpi >= 1 && dpi <= 149) {
        cls = kClass100;
        classDpi = 100;
        divisor = 8;
    } else if (dpi >= 299) {
        cls = kClass400;
        classDpi = 400;
        divisor = 32;
    }
    if (resolutionClass)
        *resolutionClass = cls;
    LONG px[2], red[2];
    const auto computed = [&] {
        px[0] = dpi ? LONG(int64_t(width) * classDpi / dpi) : width;
        px[1] = dpi ? LONG(int64_t(height) * classDpi / dpi) : height;
        red[0] = px[0] / divisor;
        red[1] = px[1] / divisor;
    };
    const auto store = [&] {
        if (pixelSize) {
            pixelSize[0] = px[0];
            pixelSize[1] = px[1];
        }
        if (reducedSize) {
            reducedSize[0] = red[0];
            reducedSize[1] = red[1];
        }
    };
    if (paperCode == kPaperUnknown) {
        computed();
        store();
        return 0;
    }
    const FixedSize* fixed = nullptr;
    for (const auto& f : kFixed)
        if (f.code == paperCode)
            fixed = &f;
    if (fixed) {
        const LONG factor = classDpi / 100;
        px[0] = fixed->width100 * factor;
        px[1] = fixed->height100 * factor;
        red[0] = fixed->reducedWidth;
        red[1] = fixed->reducedHeight;
    } else {
        computed();
    }
    // The table holds the card landscape and every other paper portrait; turn the sizes to the
    // input's orientation (a square input counts as landscape).
    const bool exchange = paperCode == kPaperCard ? width < height : width >= height;
    if (exchange) {
        std::swap(px[0], px[1]);
        std::swap(red[0], red[1]);
    }
    store();
    return 0;
}

SHORT imfd_ResizeWork2(LONG targetWidth, LONG targetHeight, const BITMAPINFOHEADER* source, const void* sourceBits,
                       void* targetBits, const BYTE* polarity, DWORD /*unused*/)
{
    if (!polarity || *polarity > 1)
        return -1;
    if (!source || !sourceBits || !targetBits)
        return -1;
    const RGBQUAD black{0, 0, 0, 0};
    const RGBQUAD white{255, 255, 255, 0};
    RGBQUAD palette[2] = {black, white};
    UINT order = 1;
    if (*polarity == 1) {
        std::swap(palette[0], palette[1]);
        order = 2;
    }
    const auto failure = [](DWORD error) -> SHORT { return (error >> 16) == kTmlbErrNoMemory ? -4 : -1; };
    TMLB_IMAGE a{};
    DWORD error = 0;
    if (!TmlbCreateImage(1, const_cast<void*>(sourceBits), 2, &a, source->biWidth, source->biHeight, palette, 2, order,
                         source->biXPelsPerMeter, source->biXPelsPerMeter, 3, &error))
        return failure(error);
    TMLB_IMAGE b{};
    b.bits = static_cast<BYTE*>(targetBits);
    const BOOL ok = TmlbScaleImage(&a, &b, 0, 0, 0, 0, 0, 0, targetWidth, targetHeight, &error);
    DWORD ignored = 0;
    TmlbFreeImage(&a, &ignored);
    if (!ok)
        return failure(error);
    TmlbFreeImage(&b, &ignored);
    return 0;
}

SHORT imfd_crnam(const char* folder, const char* prefix, char* outPath, const char* extension)
{
    if (!folder || !prefix || !outPath)
        return -1;
    // Windows joins with "\" unless the folder is a drive root ("C:\"); here the root folders are
    // the ones that already end in "/", and an empty folder still means the root.
    std::string base = folder;
    if (base.empty() || base.back() != '/')
        base += '/';
    base += prefix;
    std::string ext = extension ? std::string(extension, strnlen(extension, 3)) : std::string("kim");
    for (int n = 1; n <= 9999; ++n) {
        const std::string path = base + std::to_string(n) + "." + ext;
        if (path.size() > 259)
            return -1; // the caller's buffer holds 260 bytes; longer names only grow
        std::error_code ec;
        // A dangling symbolic link is a taken name too: creating through it would write elsewhere.
        const auto st = std::filesystem::symlink_status(path, ec);
        if (ec || !std::filesystem::exists(st)) {
            std::memcpy(outPath, path.c_str(), path.size() + 1);
            return 0;
        }
    }
    return -1;
}

} // extern "C"
