#include "imaging/container/ifio/page/pagebitmap.h"

#include "platform/memory/memory.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<BYTE, 256> makeReverseTable()
{
    std::array<BYTE, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                r |= 0x80 >> b;
        t[size_t(i)] = BYTE(r);
    }
    return t;
}
constexpr std::array<BYTE, 256> kReverse = makeReverseTable();

bool supportedBits(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24; }

} // namespace

CPageBitmap::~CPageBitmap() { CPageBitmap::Free(); }

void CPageBitmap::Free()
{
    if (m_owned && m_memory) {
        GlobalUnlock(m_memory);
        GlobalFree(m_memory);
    }
    m_width = m_height = m_rowBytes = 0;
    m_pixels = nullptr;
    m_size = 0;
    m_bits = 0;
    m_owned = 0;
    m_memory = 0;
}

void CPageBitmap::Attach(int32_t width, int32_t height, int bits, int32_t rowBytes, BYTE* pixels)
{
    if (m_owned)
        Free();
    m_width = width;
    m_height = height;
    m_bits = BYTE(bits);
    m_rowBytes = rowBytes;
    m_pixels = pixels;
    m_size = uint32_t(int64_t(height) * rowBytes);
    m_owned = 0;
    m_memory = 0;
}

int CPageBitmap::Create(int32_t width, int32_t height, int bits, int32_t rowBytes)
{
    Free();
    if (!supportedBits(bits) || width <= 0 || height <= 0 || rowBytes < 0)
        return -1;
    const int64_t stride = rowBytes ? int64_t(rowBytes) : ((int64_t(width) * bits + 31) / 32) * 4;
    const int64_t bytes = stride * height;
    if (stride > INT32_MAX || bytes > int64_t(UINT32_MAX))
        return -1;
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(bytes));
    if (!memory)
        return -1;
    auto* pixels = static_cast<BYTE*>(GlobalLock(memory));
    if (!pixels) {
        GlobalFree(memory);
        return -1;
    }
    m_width = width;
    m_height = height;
    m_rowBytes = int32_t(stride);
    m_pixels = pixels;
    m_size = uint32_t(bytes);
    m_bits = BYTE(bits);
    m_owned = 1;
    m_memory = memory;
    return 0;
}

void CPageBitmap::TrimRect(RECT& rect) const
{
    if (rect.left < m_width && rect.top < m_height) {
        if (rect.left < 0)
            rect.left = 0;
        if (rect.top < 0)
            rect.top = 0;
        if (rect.right > m_width - 1)
            rect.right = m_width - 1;
        if (rect.bottom > m_height - 1)
            rect.bottom = m_height - 1;
    } else {
        rect = RECT{0, 0, 0, 0};
    }
}

int CPageBitmap::GetPixel(int32_t x, int32_t y, DWORD& value) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || !m_pixels)
        return -1;
    const BYTE* row = m_pixels + size_t(y) * size_t(m_rowBytes);
    switch (m_bits) {
    case 1:
        value = row[x >> 3] & (0x80 >> (x & 7));
        return 0;
    case 4:
        value = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        return 0;
    case 8:
        value = row[x];
        return 0;
    case 16:
        value = DWORD(row[2 * size_t(x)]) | (DWORD(row[2 * size_t(x) + 1]) << 8);
        return 0;
    case 24: {
        const BYTE* p = row + 3 * size_t(x);
        value = (DWORD(p[0]) << 16) | (DWORD(p[1]) << 8) | p[2];
        return 0;
    }
    default:
        return 0;
    }
}

void CPageBitmap::SetPixel(int32_t x, int32_t y, DWORD value)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || !m_pixels)
        return;
    BYTE* row = m_pixels + size_t(y) * size_t(m_rowBytes);
    switch (m_bits) {
    case 1:
        if (value)
            row[x >> 3] |= BYTE(0x80 >> (x & 7));
        else
            row[x >> 3] &= BYTE(~(0x80 >> (x & 7)));
        break;
    case 4:
        if (x & 1)
            row[x >> 1] = BYTE((row[x >> 1] & 0xF0) | (value & 0x0F));
        else
            row[x >> 1] = BYTE((row[x >> 1] & 0x0F) | ((value & 0x0F) << 4));
        break;
    case 8:
        row[x] = BYTE(value);
        break;
    case 16:
        row[2 * size_t(x)] = BYTE(value);
        row[2 * size_t(x) + 1] = BYTE(value >> 8);
        break;
    case 24: {
        BYTE* p = row + 3 * size_t(x);
        p[0] = BYTE(value >> 16);
        p[1] = BYTE(value >> 8);
        p[2] = BYTE(value);
        break;
    }
    default:
        break;
    }
}

RECT CPageBitmap::wholeRect() const { return RECT{0, 0, m_width - 1, m_height - 1}; }

// Trims the rectangle and creates this buffer for it (exchange: width and height swapped, the
// quarter turns). 1 when there is something to fill, 0 when the result is empty, -1 on failure.
int CPageBitmap::prepare(const CPageBitmap& source, RECT& rect, bool exchange)
{
    source.TrimRect(rect);
    if (rect.right < rect.left || rect.bottom < rect.top || !source.m_pixels) {
        Free();
        return 0;
    }
    const int32_t w = rect.right - rect.left + 1, h = rect.bottom - rect.top + 1;
    if (Create(exchange ? h : w, exchange ? w : h, source.m_bits, 0) != 0)
        return -1;
    return 1;
}

int CPageBitmap::Rotate90(const CPageBitmap& source, RECT rect)
{
    const int p = prepare(source, rect, true);
    if (p <= 0)
        return p;
    if (source.m_bits == 1) {
        rotate90Bilevel(source, rect, false);
        return 0;
    }
    DWORD v = 0;
    for (int32_t y = rect.top; y <= rect.bottom; ++y)
        for (int32_t x = rect.left; x <= rect.right; ++x)
            if (source.GetPixel(x, y, v) == 0)
                SetPixel(rect.bottom - y, x - rect.left, v);
    return 0;
}

int CPageBitmap::Rotate270(const CPageBitmap& source, RECT rect)
{
    const int p = prepare(source, rect, true);
    if (p <= 0)
        return p;
    if (source.m_bits == 1) {
        rotate90Bilevel(source, rect, true);
        return 0;
    }
    DWORD v = 0;
    for (int32_t y = rect.top; y <= rect.bottom; ++y)
        for (int32_t x = rect.left; x <= rect.right; ++x)
            if (source.GetPixel(x, y, v) == 0)
                SetPixel(y - rect.top, rect.right - x, v);
    return 0;
}

int CPageBitmap::Rotate180(const CPageBitmap& source, RECT rect)
{
    const int p = prepare(source, rect, false);
    if (p <= 0)
        return p;
    if (source.m_bits == 1) {
        rotate180Bilevel(source, rect);
        return 0;
    }
    DWORD v = 0;
    for (int32_t y = rect.top; y <= rect.bottom; ++y)
        for (int32_t x = rect.left; x <= rect.right; ++x)
            if (source.GetPixel(x, y, v) == 0)
                SetPixel(rect.right - x, rect.bottom - y, v);
    return 0;
}

int CPageBitmap::Rotate90(const CPageBitmap& source) { return Rotate90(source, source.wholeRect()); }
int CPageBitmap::Rotate180(const CPageBitmap& source) { return Rotate180(source, source.wholeRect()); }
int CPageBitmap::Rotate270(const CPageBitmap& source) { return Rotate270(source, source.wholeRect()); }

// Transposes an 8 x 8 bit matrix: byte k (most significant first) is row k, bit 0x80 column 0.
// Hacker's Delight, section 7-3.
inline uint64_t transpose8(uint64_t x)
{
    x = (x & 0xAA55AA55AA55AA55ull) | ((x & 0x00AA00AA00AA00AAull) << 7) | ((x >> 7) & 0x00AA00AA00AA00AAull);
    x = (x & 0xCCCC3333CCCC3333ull) | ((x & 0x0000CCCC0000CCCCull) << 14) | ((x >> 14) & 0x0000CCCC0000CCCCull);
    x = (x & 0xF0F0F0F00F0F0F0Full) | ((x & 0x00000000F0F0F0F0ull) << 28) | ((x >> 28) & 0x00000000F0F0F0F0ull);
    return x;
}

// Quarter turns of 1-bit rows eight pixels at a time. The eight pixels of one destination byte
// come from eight consecutive source rows at one column: Rotate90 puts source row y in
// destination column bottom - y, Rotate270 in column y - top. So for each destination byte
// column, the eight source rows' bytes at one source byte column (masked to the rectangle at
// both row ends) form an 8 x 8 bit matrix whose transpose is eight destination bytes, one for
// each of the eight destination rows the source pixels go to. White blocks are skipped: the
// destination starts white (zero).
void CPageBitmap::rotate90Bilevel(const CPageBitmap& source, const RECT& r, bool clockwise)
{
    const int32_t firstByte = r.left >> 3, lastByte = r.right >> 3;
    const BYTE firstMask = BYTE(0xFF >> (r.left & 7));
    const BYTE lastMask = BYTE(0xFF << (7 - (r.right & 7)));
    const size_t srcStride = size_t(source.m_rowBytes), dstStride = size_t(m_rowBytes);
    const int32_t dstBytes = (m_width + 7) >> 3;
    const BYTE* rowPtr[8];
    for (int32_t j = 0; j < dstBytes; ++j) {
        // Source rows of destination columns 8j .. 8j + 7 (null past the rectangle).
        for (int k = 0; k < 8; ++k) {
            const int32_t y = clockwise ? r.top + 8 * j + k : r.bottom - 8 * j - k;
            rowPtr[k] = (y >= r.top && y <= r.bottom) ? source.m_pixels + size_t(y) * srcStride : nullptr;
        }
        for (int32_t b = firstByte; b <= lastByte; ++b) {
            const BYTE mask = BYTE((b == firstByte ? firstMask : 0xFF) & (b == lastByte ? lastMask : 0xFF));
            uint64_t m = 0;
            for (int k = 0; k < 8; ++k)
                m = (m << 8) | (rowPtr[k] ? BYTE(rowPtr[k][b] & mask) : 0u);
            if (m == 0)
                continue;
            m = transpose8(m);
            const int32_t x0 = b << 3;
            for (int i = 0; i < 8; ++i) {
                const BYTE v = BYTE(m >> (56 - 8 * i));
                if (v == 0)
                    continue;
                // Bits outside the rectangle were masked off, so x is inside it here.
                const int32_t dy = clockwise ? r.right - (x0 + i) : x0 + i - r.left;
                m_pixels[size_t(dy) * dstStride + size_t(j)] = v;
            }
        }
    }
}

// Half turn of 1-bit rows: rows from the last to the first, each row's bytes in reverse order
// through the bit-reversal table, shifted so that pixel `right` lands on column 0, and the bits
// after the last pixel of each destination row cleared.
void CPageBitmap::rotate180Bilevel(const CPageBitmap& source, const RECT& r)
{
    const int32_t firstByte = r.left >> 3, lastByte = r.right >> 3;
    const int shift = 7 - (r.right & 7); // bits of the first reversed byte before pixel `right`
    const int32_t outBytes = (m_width + 7) >> 3;
    const BYTE tailMask = BYTE(0xFF << ((8 - (m_width & 7)) & 7));
    for (int32_t y = r.top; y <= r.bottom; ++y) {
        const BYTE* row = source.m_pixels + size_t(y) * size_t(source.m_rowBytes);
        BYTE* out = m_pixels + size_t(r.bottom - y) * size_t(m_rowBytes);
        for (int32_t i = 0; i < outBytes; ++i) {
            const int32_t b = lastByte - i;
            const unsigned hi = b >= firstByte ? kReverse[row[b]] : 0u;
            const unsigned lo = b - 1 >= firstByte ? kReverse[row[b - 1]] : 0u;
            out[i] = BYTE((((hi << 8) | lo) << shift) >> 8);
        }
        out[outBytes - 1] &= tailMask;
    }
}
