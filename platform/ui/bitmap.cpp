/*
 * Moves pictures between packed DIB rows and a bitmap's own 32-bit pixels. CreateCompatibleBitmap
 * has to succeed first, because both transfer functions refuse an empty bitmap and check the
 * caller's header against the size it stored. SetDIBits and GetDIBits share the same helpers for
 * the size check, row padding and row order, so rows written and read under one header layout land
 * in the same places. Setting accepts more depths than reading back does.
 */
#include "platform/ui/bitmap.h"

#include <array>
#include <cstring>
#include <new>
#include <unordered_map>

CGdiObject::~CGdiObject() = default;

BOOL CGdiObject::DeleteObject()
{
    if (m_pixels.empty())
        return FALSE;
    // Swapping with a temporary frees the storage itself, which clear() would keep as capacity. A
    // CBitmap's width and height stay as they were, so emptiness is judged by the pixels.
    std::vector<uint32_t>().swap(m_pixels);
    return TRUE;
}

BOOL CBitmap::CreateCompatibleBitmap(int width, int height)
{
    // Pictures beyond 2^28 pixels (a 1 GiB bitmap) are refused rather than attempted.
    if (width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 28))
        return FALSE;
    try {
        m_pixels.assign(size_t(width) * size_t(height), 0xFF000000u);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    // The size is stored only once the allocation has succeeded.
    m_width = width;
    m_height = height;
    return TRUE;
}

// bmBits points into the bitmap's own storage, so it is valid only until the pixels are released
// or created anew.
int CBitmap::GetBitmap(BITMAP* out) const
{
    if (!out || m_pixels.empty())
        return 0;
    *out = BITMAP{0, m_width, m_height, m_width * 4, 1, 32, const_cast<uint32_t*>(m_pixels.data())};
    return int(sizeof(BITMAP));
}

namespace {

// A zero biClrUsed means a full table for the depth: 16 entries at 4 bits, none at 24.
unsigned dibColourCount(const BITMAPINFOHEADER& h)
{
    if (h.biClrUsed)
        return h.biClrUsed;
    return h.biBitCount <= 8 ? 1u << h.biBitCount : 0;
}

// Rows are padded to whole 4-byte units: 5 pixels at 24 bits are 120 bits, giving 16 bytes.
size_t dibStride(const BITMAPINFOHEADER& h) { return (size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4; }

uint32_t rgbOf(const RGBQUAD& q) { return 0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue; }

// The bitmap row that DIB row `dibRow` lands on (DIB rows run bottom-up for a positive height).
int deviceRowOf(const BITMAPINFOHEADER& h, int height, UINT dibRow)
{
    return h.biHeight > 0 ? height - 1 - int(dibRow) : int(dibRow);
}

bool fits(const CBitmap& bitmap, const BITMAPINFO* info, UINT start, UINT lines)
{
    if (!info || bitmap.IsEmpty())
        return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // Widened before negating, since the lowest 32-bit height has no positive 32-bit counterpart.
    const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    return h.biCompression == 0 && h.biWidth == bitmap.Width() && height == bitmap.Height() &&
           uint64_t(start) + lines <= uint64_t(height);
}

}  // namespace

int SetDIBits(CBitmap& bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT)
{
    if (!bits || !fits(bitmap, info, start, lines))
        return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24)
        return 0;
    const unsigned colours = dibColourCount(h);
    std::array<uint32_t, 256> table{};
    // The colour table starts biSize bytes in, so headers longer than BITMAPINFOHEADER work too.
    const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + h.biSize);
    for (unsigned i = 0; i < colours && i < 256; ++i)
        table[i] = rgbOf(palette[i]);
    const size_t stride = dibStride(h);
    const int width = bitmap.Width();
    for (UINT n = 0; n < lines; ++n) {
        // `bits` begins at the first row transferred, so `start` shifts only the bitmap row.
        const auto* in = static_cast<const uint8_t*>(bits) + size_t(n) * stride;
        uint32_t* out = bitmap.Row(deviceRowOf(h, bitmap.Height(), start + n));
        for (int x = 0; x < width; ++x) {
            switch (h.biBitCount) {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
            case 1: out[x] = table[(in[x / 8] >> (7 - x % 8)) & 1]; break;
            case 4: out[x] = table[(in[x / 2] >> (x % 2 ? 0 : 4)) & 15]; break;
            case 8: out[x] = table[in[x]]; break;
            default: out[x] = 0xFF000000u | uint32_t(in[3 * x + 2]) << 16 | uint32_t(in[3 * x + 1]) << 8 | in[3 * x];
            }
        }
    }
    return int(lines);
}

int GetDIBits(const CBitmap& bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT)
{
    if (!info || bitmap.IsEmpty())
        return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount != 8 && h.biBitCount != 24)
        return 0;
    if (!bits) {
        h.biWidth = bitmap.Width();
        if (h.biHeight == 0)
            h.biHeight = bitmap.Height();
        h.biPlanes = 1;
        h.biCompression = 0;
        // Covers the whole bitmap, whatever `lines` says: 5 x 3 pixels at 24 bits need 16 * 3 = 48
        // bytes.
        h.biSizeImage = DWORD(dibStride(h) * size_t(bitmap.Height()));
        return bitmap.Height();
    }
    if (!fits(bitmap, info, start, lines))
        return 0;
    const size_t stride = dibStride(h);
    const int width = bitmap.Width();
    // 8 bits: the nearest table colour, found once per colour met.
    const unsigned colours = h.biBitCount == 8 ? (h.biClrUsed && h.biClrUsed <= 256 ? h.biClrUsed : 256) : 0;
    const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + h.biSize);
    std::unordered_map<uint32_t, uint8_t> nearest;
    auto indexOf = [&](uint32_t px) {
        auto [at, added] = nearest.try_emplace(px, uint8_t(0));
        uint8_t& hit = at->second;
        if (added) {
            const int r = int(px >> 16 & 255), g = int(px >> 8 & 255), b = int(px & 255);
            int best = 0, bestDistance = 1 << 30;
            for (unsigned i = 0; i < colours; ++i) {
                const int dr = r - palette[i].rgbRed, dg = g - palette[i].rgbGreen, db = b - palette[i].rgbBlue;
                const int d = dr * dr + dg * dg + db * db;
                // The strict comparison lets the lowest index win a tie.
                if (d < bestDistance) {
                    bestDistance = d;
                    best = int(i);
                }
            }
            hit = uint8_t(best);
        }
        return hit;
    };
    for (UINT n = 0; n < lines; ++n) {
        auto* out = static_cast<uint8_t*>(bits) + size_t(n) * stride;
        // Clears the padding bytes, which the pixel loop never writes.
        std::memset(out, 0, stride);
        const uint32_t* in = bitmap.Row(deviceRowOf(h, bitmap.Height(), start + n));
        for (int x = 0; x < width; ++x) {
            if (colours) {
                out[x] = indexOf(in[x]);
            } else {
                out[3 * x] = uint8_t(in[x]);
                out[3 * x + 1] = uint8_t(in[x] >> 8);
                out[3 * x + 2] = uint8_t(in[x] >> 16);
            }
        }
    }
    return int(lines);
}
