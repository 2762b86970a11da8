// Quarter turns, reversal, fax doubling and widening to 24 bits on packed DIBs.
#include "imaging/service/dib/dibops.h"
#include "imaging/service/dib/dib_p.h"

#include <algorithm>
#include <array>

namespace kv::imgdib {

using namespace detail;

namespace {

// getPixel and setPixel treat every depth other than 1 and 4 as one byte per pixel, so a depth
// added here needs handling there and in the 24-bit branches too.
bool supportedDepth(unsigned bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

// A locked, checked source: nullopt-like failure carries the code to report.
struct Source {
    // The view points into this locked block, so it is usable just as long as the Source lives,
    // and only while error is 0.
    Locked lock;
    kv::dib::View view;
    int error = 0;
    explicit Source(HGLOBAL h) : lock(h)
    {
        if (!lock.locked()) {
            error = kLockFailed;
            return;
        }
        auto v = kv::dib::view(lock.span());
        // Rows are addressed directly by stride, which compressed data would not allow.
        if (!v || v.value().header->biCompression != 0 || !supportedDepth(v.value().bitCount)) {
            error = kBadBitmap;
            return;
        }
        view = v.value();
    }
};

// The leftmost pixel sits in the highest bits: pixel 0 of a 1-bit row is bit 7, pixel 0 of a 4-bit
// row the high nibble. Callers handle 24-bit rows themselves.
inline unsigned getPixel(const uint8_t* row, int64_t x, unsigned bits)
{
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default: return row[x];
    }
}

// Packed depths rewrite just their own bits, so neighbours in the same byte survive and pixels can
// be set in any order.
inline void setPixel(uint8_t* row, int64_t x, unsigned bits, unsigned v)
{
    switch (bits) {
    case 1: {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = v ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
        break;
    }
    case 4:
        if (x & 1)
            row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F));
        else
            row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
        break;
    default: row[x] = uint8_t(v); break;
    }
}

// Built at compile time: bit b moves to bit 7 - b, so 0x01 becomes 0x80 and 0xB0 becomes 0x0D.
constexpr std::array<uint8_t, 256> kBitReversal = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                r |= 0x80 >> b;
        t[std::size_t(i)] = uint8_t(r);
    }
    return t;
}();

// Header and colour table of `v` into a new DIB of the given size.
int startCopy(NewDib& out, const kv::dib::View& v, int64_t width, int64_t height)
{
    const int rc = out.allocate(dibBytes(width, height, v.bitCount, v.paletteCount));
    if (rc != 1)
        return rc;
    std::memcpy(out.data(), v.header, sizeof(BITMAPINFOHEADER));
    if (v.paletteCount)
        std::memcpy(out.palette(), v.palette, 4 * std::size_t(v.paletteCount));
    BITMAPINFOHEADER& h = out.header();
    // The copy has a plain 40-byte header even when the source's is longer, because the colour
    // table is placed right behind those 40 bytes.
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = int32_t(width);
    // The height is positive whatever the source's row order, since newRow lays the rows out
    // bottom-up. biSizeImage still holds the source's value here, so callers set it afterwards.
    h.biHeight = int32_t(height);
    return 1;
}

uint8_t* newRow(NewDib& out, uint32_t colours, std::size_t stride, int64_t height, int64_t y)
{
    // Bottom-up rows: picture row y (0 = top).
    return out.data() + sizeof(BITMAPINFOHEADER) + 4 * std::size_t(colours) + std::size_t(height - 1 - y) * stride;
}

} // namespace

// Turns clockwise by walking the new page and fetching the source pixel for each position, so
// every output pixel is written once. *result stays 0 on failure.
int DibRotate(HGLOBAL source, int angle, HGLOBAL* result)
{
    constexpr const char* kName = "DibRotate";
    *result = 0;
    if (angle != 90 && angle != 180 && angle != 270) {
        report(kName, 101, kBadParameter);
        return 0;
    }
    Source src(source);
    if (src.error) {
        report(kName, 102, src.error);
        return 0;
    }
    const kv::dib::View& v = src.view;
    const int64_t w = v.width, h = v.height;
    const bool swap = angle != 180;
    const int64_t nw = swap ? h : w, nh = swap ? w : h;
    NewDib out;
    if (const int rc = startCopy(out, v, nw, nh); rc != 1) {
        report(kName, 103, rc);
        return 0;
    }
    const std::size_t stride = kv::dib::rowStride(nw, v.bitCount);
    BITMAPINFOHEADER& hd = out.header();
    // The resolutions belong to the axes and must turn with them, or a page of 200 by 100 dpi
    // would come out distorted.
    if (swap)
        std::swap(hd.biXPelsPerMeter, hd.biYPelsPerMeter);
    hd.biSizeImage = DWORD(stride * std::size_t(nh));
    const unsigned bits = v.bitCount;
    for (int64_t ny = 0; ny < nh; ++ny) {
        uint8_t* dst = newRow(out, v.paletteCount, stride, nh, ny);
        for (int64_t nx = 0; nx < nw; ++nx) {
            // Inverse of the mapping: 90 sends (x, y) to (H-1-y, x); 270 to (y, W-1-x).
            int64_t sx, sy;
            // On a page 3 wide and 2 high, new pixel (1, 0) reads sx = 0, sy = 2 - 1 - 1 = 0: the
            // top left corner moves to the top right.
            if (angle == 90) {
                sx = ny;
                sy = h - 1 - nx;
            } else if (angle == 270) {
                sx = w - 1 - ny;
                sy = nx;
            } else {
                sx = w - 1 - nx;
                sy = h - 1 - ny;
            }
            // Picture rows are fetched through the view, so top-down and bottom-up sources are
            // read alike.
            const uint8_t* srow = v.row(int32_t(sy));
            if (bits == 24)
                std::memcpy(dst + 3 * nx, srow + 3 * sx, 3);
            else
                setPixel(dst, nx, bits, getPixel(srow, sx, bits));
        }
    }
    *result = out.release();
    return 1;
}

// Works in place on the caller's block. The flags combine and are applied in the order invert,
// mirror, flip; with none of them set the page stays as it is and the result is 1.
int DibReverse(HGLOBAL dib, int flags)
{
    constexpr const char* kName = "DibReverse";
    Source src(dib);
    if (src.error) {
        report(kName, 201, src.error);
        return 0;
    }
    const kv::dib::View& v = src.view;
    const unsigned bits = v.bitCount;
    if (flags & kReverseInvert) {
        // For an indexed page, complementing the colour table recolours the picture without
        // touching a pixel index.
        if (v.paletteCount) {
            for (uint32_t i = 0; i < v.paletteCount; ++i) {
                v.palette[i].rgbBlue = uint8_t(~v.palette[i].rgbBlue);
                v.palette[i].rgbGreen = uint8_t(~v.palette[i].rgbGreen);
                v.palette[i].rgbRed = uint8_t(~v.palette[i].rgbRed);
            }
        } else {
            for (int32_t y = 0; y < v.height; ++y) {
                uint8_t* r = v.row(y);
                for (std::size_t i = 0; i < std::size_t(v.width) * 3; ++i)
                    r[i] = uint8_t(~r[i]);
            }
        }
    }
    if (flags & kReverseMirror) {
        const int64_t w = v.width;
        for (int32_t y = 0; y < v.height; ++y) {
            uint8_t* r = v.row(y);
            if (bits == 1) {
                // Reverse whole bytes through the table, then shift the row left so that the
                // W pixels start at bit 0 again.
                const std::size_t bytes = std::size_t((w + 7) / 8);
                std::reverse(r, r + bytes);
                for (std::size_t i = 0; i < bytes; ++i)
                    r[i] = kBitReversal[r[i]];
                // The unused bits at the row's end come to its front after the reversal. For W =
                // 10 there are 2 bytes and 16 - 10 = 6 such bits, so a shift by 6 brings old pixel
                // 9 to position 0.
                const unsigned shift = unsigned(bytes * 8 - std::size_t(w));
                if (shift) {
                    // Going from left to right, r[i + 1] is still unshifted when its top bits are
                    // borrowed. The last byte is filled up with zeros.
                    for (std::size_t i = 0; i < bytes; ++i)
                        r[i] = uint8_t((r[i] << shift) | (i + 1 < bytes ? r[i + 1] >> (8 - shift) : 0));
                }
            } else if (bits == 24) {
                for (int64_t a = 0, b = w - 1; a < b; ++a, --b)
                    for (int k = 0; k < 3; ++k)
                        std::swap(r[3 * a + k], r[3 * b + k]);
            } else {
                for (int64_t a = 0, b = w - 1; a < b; ++a, --b) {
                    // Both pixels are read before either is written, since the two middle ones of
                    // a 4-bit row can share a byte. In an odd width the centre pixel stays.
                    const unsigned pa = getPixel(r, a, bits), pb = getPixel(r, b, bits);
                    setPixel(r, a, bits, pb);
                    setPixel(r, b, bits, pa);
                }
            }
        }
    }
    if (flags & kReverseFlip) {
        // Whole strides are exchanged, padding included, through one spare row; the header and its
        // row order stay unchanged.
        std::vector<uint8_t> tmp(v.stride);
        for (int32_t a = 0, b = v.height - 1; a < b; ++a, --b) {
            std::memcpy(tmp.data(), v.row(a), v.stride);
            std::memcpy(v.row(a), v.row(b), v.stride);
            std::memcpy(v.row(b), tmp.data(), v.stride);
        }
    }
    return 1;
}

// Doubles the rows of a 200 by 100 dpi page. Another resolution is a success with *result 0, so
// the caller must test the handle as well as the return value.
int ConvertFromFax(HGLOBAL source, HGLOBAL* result)
{
    constexpr const char* kName = "ConvertFromFax";
    *result = 0;
    Source src(source);
    if (src.error) {
        report(kName, 301, src.error);
        return 0;
    }
    const kv::dib::View& v = src.view;
    // Rounds up because whole pixels per metre fall just short: 7874 * 254 / 10000 is 199.9996 and
    // has to read as 200, as 3937 has to read as 100. The product is 64-bit to avoid overflow.
    const auto dpi = [](int32_t ppm) { return int32_t((int64_t(ppm) * 254 + 9999) / 10000); };
    if (dpi(v.header->biXPelsPerMeter) != 200 || dpi(v.header->biYPelsPerMeter) != 100)
        return 1;
    const int64_t nh = int64_t(v.height) * 2;
    NewDib out;
    if (const int rc = startCopy(out, v, v.width, nh); rc != 1) {
        report(kName, 302, rc);
        return 0;
    }
    BITMAPINFOHEADER& hd = out.header();
    // With twice the rows at twice the vertical resolution, the page keeps its physical size and
    // its pixels become square.
    hd.biYPelsPerMeter = hd.biXPelsPerMeter;
    hd.biSizeImage = DWORD(v.stride * std::size_t(nh));
    for (int32_t y = 0; y < v.height; ++y) {
        // Source row 1 fills new rows 2 and 3. Width and depth are unchanged, so the source stride
        // fits both pages.
        std::memcpy(newRow(out, v.paletteCount, v.stride, nh, 2 * y), v.row(y), v.stride);
        std::memcpy(newRow(out, v.paletteCount, v.stride, nh, 2 * y + 1), v.row(y), v.stride);
    }
    *result = out.release();
    return 1;
}

// Replaces each palette index with its colour. A page that already has 24 bits succeeds with
// *result 0 and gets no copy.
int CombertTo24(HGLOBAL source, HGLOBAL* result)
{
    constexpr const char* kName = "CombertTo24";
    *result = 0;
    Source src(source);
    if (src.error) {
        report(kName, 401, src.error);
        return 0;
    }
    const kv::dib::View& v = src.view;
    if (v.bitCount == 24)
        return 1;
    NewDib out;
    const std::size_t stride = kv::dib::rowStride(v.width, 24);
    if (const int rc = out.allocate(dibBytes(v.width, v.height, 24, 0)); rc != 1) {
        report(kName, 402, rc);
        return 0;
    }
    BITMAPINFOHEADER& hd = out.header();
    // The header is copied whole to keep size and resolution; the fields below are then corrected
    // for a bottom-up page without a colour table. A colour count left in biClrUsed would make
    // readers look for the rows too far on.
    hd = *v.header;
    hd.biSize = sizeof(BITMAPINFOHEADER);
    hd.biHeight = v.height;
    hd.biBitCount = 24;
    hd.biCompression = 0;
    hd.biSizeImage = 0;
    hd.biClrUsed = 0;
    // Palette takes a read-only view, so the same pointers and sizes are passed on; no pixels are
    // copied.
    const kv::dib::ConstView cv{v.header, v.palette, v.paletteCount, v.bits, v.width, v.height, v.bitCount, v.stride, v.bottomUp};
    // The table has 256 entries, as many as an 8-bit index can reach, so the loop needs no range
    // check.
    const Palette pal(cv);
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* s = v.row(y);
        uint8_t* d = newRow(out, 0, stride, v.height, y);
        for (int32_t x = 0; x < v.width; ++x) {
            const RGBQUAD& q = pal.entry[getPixel(s, x, v.bitCount)];
            d[3 * x] = q.rgbBlue;
            d[3 * x + 1] = q.rgbGreen;
            d[3 * x + 2] = q.rgbRed;
        }
    }
    *result = out.release();
    return 1;
}

} // namespace kv::imgdib
