// Free rotation with bilinear interpolation, and the deskew of pages through the deskew library.

#include "imaging/service/dib/dib.h"
#include "imaging/service/dib/dib_p.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace kv::imgdib {

using namespace detail;
using kv::dib::ConstView;

namespace {

constexpr char kDeskew[] = "DibDeskew";
constexpr double kPi = 3.14159265358979323846;

// A 24-bit copy of the rows of a 1, 4 or 8-bit page, so that the turn reads one layout.
std::vector<uint8_t> expandTo24(const ConstView& v, std::size_t& stride)
{
    stride = kv::dib::rowStride(v.width, 24);
    std::vector<uint8_t> rows(stride * std::size_t(v.height));
    const Palette p(v);
    const Rows src = dibRows(v);
    for (int64_t y = 0; y < v.height; ++y) {
        const uint8_t* s = src.row(y);
        uint8_t* d = rows.data() + std::size_t(y) * stride;
        for (int64_t x = 0; x < v.width; ++x, d += 3) {
            unsigned i;
            if (v.bitCount == 1)
                i = (s[x >> 3] >> (7 - (x & 7))) & 1;
            else if (v.bitCount == 4)
                i = (x & 1) ? s[x >> 1] & 0x0F : s[x >> 1] >> 4;
            else
                i = s[x];
            d[0] = p.entry[i].rgbBlue, d[1] = p.entry[i].rgbGreen, d[2] = p.entry[i].rgbRed;
        }
    }
    return rows;
}

// (a * (8 - k) + b * k) / 8: the 1/8-pixel interpolation step. Computed rather than looked up in
// a 512 KB table: the same values, without the table's cache misses.
inline uint32_t lerp8(uint32_t a, uint32_t b, uint32_t k)
{
    return (a * (8 - k) + b * k) >> 3;
}

} // namespace

HGLOBAL DibFreeRotate(HGLOBAL source, double angle, int background)
{
    if (!source || !std::isfinite(angle))
        return 0;
    Locked lock(source);
    if (!lock.locked())
        return 0;
    auto view = kv::dib::view(std::span<const uint8_t>(lock.span()));
    if (!view || view->bitCount == 16 || view->bitCount == 32)
        return 0;
    const ConstView& v = *view;
    if (v.width < 2 || v.height < 2)
        return 0;

    try {
        // Source rows by DIB row (0 = bottom), 24 bits.
        std::vector<uint8_t> expanded;
        std::size_t srcStride = v.stride;
        Rows src = dibRows(v);
        if (v.bitCount != 24) {
            expanded = expandTo24(v, srcStride);
            src = {expanded.data(), std::ptrdiff_t(srcStride)};
        }

        angle = std::fmod(angle, 360.0);
        if (angle < 0)
            angle += 360.0;
        const double c = std::cos(-angle * kPi / 180.0), s = std::sin(-angle * kPi / 180.0);
        // Forward mapping of the corner pixels: x' = x c + y s, y' = -x s + y c.
        const double w1 = double(v.width - 1), h1 = double(v.height - 1);
        const double xs[4] = {0, w1 * c, h1 * s, w1 * c + h1 * s};
        const double ys[4] = {0, -w1 * s, h1 * c, -w1 * s + h1 * c};
        // cos and sin of quarter turns are off by 1e-16: a corner that lands within 1e-9 of a whole
        // pixel counts as on it, so quarter turns keep the page's size exactly.
        constexpr double kSnap = 1e-9;
        const double minX = std::floor(*std::min_element(xs, xs + 4) + kSnap);
        const double maxX = std::ceil(*std::max_element(xs, xs + 4) - kSnap);
        const double minY = std::floor(*std::min_element(ys, ys + 4) + kSnap);
        const double maxY = std::ceil(*std::max_element(ys, ys + 4) - kSnap);
        const int64_t outW = int64_t(maxX - minX) + 1, outH = int64_t(maxY - minY) + 1;
        // 32.32 fixed point holds positions up to 2^31: pages up to 2^30 pixels a side turn.
        constexpr int64_t kLargest = int64_t(1) << 30;
        if (outW >= kLargest || outH >= kLargest || v.width >= kLargest || v.height >= kLargest)
            return 0;

        NewDib out;
        if (out.allocate(dibBytes(outW, outH, 24, 0)) != 1)
            return 0;
        BITMAPINFOHEADER& h = out.header();
        h.biSize = sizeof(BITMAPINFOHEADER);
        h.biWidth = LONG(outW);
        h.biHeight = LONG(outH);
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biCompression = BI_RGB;
        h.biXPelsPerMeter = v.header->biXPelsPerMeter;
        h.biYPelsPerMeter = v.header->biYPelsPerMeter;
        uint8_t* outRows = out.data() + sizeof(BITMAPINFOHEADER);
        const std::size_t outStride = kv::dib::rowStride(outW, 24);
        const uint8_t fill = background == 0 ? 255 : 0;

        // Source position of output pixel (i, j): x = X c - Y s, y = X s + Y c with X = i + minX,
        // Y = j + minY, stepped along each row in 32.32 fixed point (64 bits: no wrap at any size).
        constexpr double kOne = 4294967296.0;
        const int64_t stepX = std::llround(c * kOne), stepY = std::llround(s * kOne);
        const uint64_t lastX = uint64_t(v.width - 1), lastY = uint64_t(v.height - 1);
        for (int64_t j = 0; j < outH; ++j) {
            const double Y = double(j) + minY;
            int64_t x = std::llround((minX * c - Y * s) * kOne);
            int64_t y = std::llround((minX * s + Y * c) * kOne);
            uint8_t* d = outRows + std::size_t(j) * outStride;
            for (int64_t i = 0; i < outW; ++i, d += 3, x += stepX, y += stepY) {
                const uint64_t xi = uint64_t(x >> 32), yi = uint64_t(y >> 32);
                if (xi >= lastX || yi >= lastY) {
                    d[0] = d[1] = d[2] = fill;
                    continue;
                }
                const uint32_t kx = uint32_t(x >> 29) & 7, ky = uint32_t(y >> 29) & 7;
                const uint8_t* p0 = src.row(int64_t(yi)) + xi * 3;
                const uint8_t* p1 = p0 + src.step;
                for (int ch = 0; ch < 3; ++ch) {
                    const uint32_t top = lerp8(p0[ch], p0[ch + 3], kx);
                    const uint32_t bottom = lerp8(p1[ch], p1[ch + 3], kx);
                    d[ch] = uint8_t(lerp8(top, bottom, ky));
                }
            }
        }
        return out.release();
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int DibDeskew(HGLOBAL source, DeSkewProc deSkew, HGLOBAL* result, double* angle)
{
    if (result)
        *result = 0;
    if (!source || !deSkew || !result || !angle) {
        report(kDeskew, 1, kBadParameter);
        return 0;
    }
    Locked lock(source);
    if (!lock.locked()) {
        report(kDeskew, 2, kLockFailed);
        return 0;
    }
    auto view = kv::dib::view(std::span<const uint8_t>(lock.span()));
    if (!view || view->bitCount != 1) {
        report(kDeskew, 3, kBadBitmap);
        return 0;
    }
    const ConstView& v = *view;
    if (v.width > std::numeric_limits<INT>::max() / 2 || v.stride > std::size_t(std::numeric_limits<INT>::max())) {
        report(kDeskew, 3, kBadBitmap);
        return 0;
    }

    try {
        // The routine reads the page where it lies (it writes only its output, which is apart)
        // and gets an output block of twice the page with the same header and colour table.
        const std::size_t head = sizeof(BITMAPINFOHEADER) + 4 * std::size_t(std::max<uint32_t>(v.paletteCount, 2));
        const std::size_t rowsBytes = v.stride * std::size_t(v.height);
        NewDib out;
        const int code = out.allocate(head + 2 * rowsBytes);
        if (code != 1) {
            report(kDeskew, code == kNoMemory ? 4 : 5, code);
            return 0;
        }
        std::memcpy(out.data(), v.header, sizeof(BITMAPINFOHEADER));
        std::memcpy(out.data() + sizeof(BITMAPINFOHEADER), v.palette, 4 * std::size_t(v.paletteCount));
        BITMAPINFOHEADER& h = out.header();
        h.biSize = sizeof(BITMAPINFOHEADER);
        if (v.paletteCount < 2) {
            h.biClrUsed = 0; // two colours
            out.palette()[0] = {255, 255, 255, 0};
            out.palette()[1] = {0, 0, 0, 0};
        }
        const INT light = v.paletteCount > 0 && v.palette[0].rgbBlue != 0 ? 1 : 0;

        INT width = 0, height = 0, stride = 0;
        double turned = 0;
        const INT rc = deSkew(const_cast<BYTE*>(v.bits), INT(v.width), INT(v.height), INT(v.stride), out.data() + head, &width,
                              &height, &stride, &turned, light);
        // The routine's answer must describe rows that fit in the room it was given.
        const bool fits = width > 0 && height > 0 && std::size_t(stride) == kv::dib::rowStride(width, 1) &&
                          std::size_t(stride) * std::size_t(height) <= 2 * rowsBytes;
        if (rc < 0 || !fits) {
            report(kDeskew, 6, kDeskewFailed);
            return 0;
        }
        h.biWidth = width;
        h.biHeight = v.bottomUp ? height : -height;
        h.biSizeImage = sizeImage(v.header->biSizeImage, std::size_t(stride), height);
        *angle = turned;
        *result = out.release();
        return 1;
    } catch (const std::bad_alloc&) {
        report(kDeskew, 4, kNoMemory);
        return 0;
    }
}

int DibDeskewByRotation(HGLOBAL source, DeSkewProc deSkew, HGLOBAL* result, double* angle)
{
    if (result)
        *result = 0;
    if (!result || !angle)
        return 0;
    HGLOBAL blackWhite = 0;
    if (!DibReduction(source, &blackWhite, kFixedThreshold, 128, 0))
        return 0;
    if (!blackWhite) // already 1-bit
        return DibDeskew(source, deSkew, result, angle);

    HGLOBAL straightened = 0;
    double measured = 0;
    const int ok = DibDeskew(blackWhite, deSkew, &straightened, &measured);
    GlobalFree(blackWhite);
    if (straightened)
        GlobalFree(straightened);
    if (!ok)
        return 0;
    // DibFreeRotate turns counter-clockwise by what it is given; the page is to be turned
    // clockwise by the measured angle.
    const HGLOBAL turned = DibFreeRotate(source, -measured, 0);
    if (!turned)
        return 0;
    *angle = measured;
    *result = turned;
    return 1;
}

} // namespace kv::imgdib
