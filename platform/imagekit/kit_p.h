#pragma once
// Private parts of the imaging kit's file side: the bounds-checked reader every own decoder
// uses, the DIB builder, and the per-format entry points that imagekit.cpp dispatches to.

#include "platform/imagekit/imagekit.h"
#include "platform/memory/dib.h"

#include <cstring>
#include <string>

namespace kv::imagekit::detail {

inline Unexpected<Error> failWith(int code, std::string what = {})
{
    return fail(code, what.empty() ? std::string(errorText(code)) : std::move(what));
}

// A cursor over a byte span. Every read past the end sets `ok` to false and returns 0, so a
// decoder may read a field group and check once.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> d, std::size_t pos = 0) : m_d(d), m_pos(pos), m_ok(pos <= d.size()) {}

    bool ok() const { return m_ok; }
    std::size_t pos() const { return m_pos; }
    std::size_t size() const { return m_d.size(); }
    std::size_t remaining() const { return m_ok && m_pos <= m_d.size() ? m_d.size() - m_pos : 0; }
    bool seek(uint64_t pos)
    {
        if (pos > m_d.size())
            return m_ok = false;
        m_pos = std::size_t(pos);
        return m_ok;
    }
    bool skip(uint64_t n) { return seek(uint64_t(m_pos) + n); }
    uint8_t u8()
    {
        if (!need(1))
            return 0;
        return m_d[m_pos++];
    }
    uint16_t le16()
    {
        if (!need(2))
            return 0;
        const uint16_t v = uint16_t(m_d[m_pos] | m_d[m_pos + 1] << 8);
        m_pos += 2;
        return v;
    }
    uint16_t be16()
    {
        if (!need(2))
            return 0;
        const uint16_t v = uint16_t(m_d[m_pos] << 8 | m_d[m_pos + 1]);
        m_pos += 2;
        return v;
    }
    uint32_t le32()
    {
        if (!need(4))
            return 0;
        const uint32_t v = uint32_t(m_d[m_pos]) | uint32_t(m_d[m_pos + 1]) << 8 | uint32_t(m_d[m_pos + 2]) << 16 |
                           uint32_t(m_d[m_pos + 3]) << 24;
        m_pos += 4;
        return v;
    }
    uint32_t be32()
    {
        if (!need(4))
            return 0;
        const uint32_t v = uint32_t(m_d[m_pos]) << 24 | uint32_t(m_d[m_pos + 1]) << 16 | uint32_t(m_d[m_pos + 2]) << 8 |
                           uint32_t(m_d[m_pos + 3]);
        m_pos += 4;
        return v;
    }
    // n bytes at the cursor (empty and !ok() when they are not all there).
    std::span<const uint8_t> bytes(uint64_t n)
    {
        if (!need(n))
            return {};
        auto s = m_d.subspan(m_pos, std::size_t(n));
        m_pos += std::size_t(n);
        return s;
    }

private:
    bool need(uint64_t n)
    {
        if (!m_ok || n > m_d.size() || m_pos > m_d.size() - std::size_t(n))
            return m_ok = false;
        return true;
    }

    std::span<const uint8_t> m_d;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

// A packed DIB being built: header, colour table and zeroed bottom-up rows.
struct DibOut {
    std::vector<uint8_t> block;
    std::size_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
    unsigned bits = 0;
    std::size_t bitsOffset = 0;

    BITMAPINFOHEADER& header() { return *reinterpret_cast<BITMAPINFOHEADER*>(block.data()); }
    RGBQUAD* palette() { return reinterpret_cast<RGBQUAD*>(block.data() + sizeof(BITMAPINFOHEADER)); }
    // Row y of the picture, 0 = top.
    uint8_t* rowTop(int64_t y) { return block.data() + bitsOffset + std::size_t(height - 1 - y) * stride; }
};

// Makes the DIB: 1, 4 or 8 bits with `palette` (at most 2^bits entries; the table is always
// written full size), or 16/24/32 bits without one. kErrSize for sizes out of range, kErrNoMemory
// when the block cannot be had.
Status newDib(DibOut& out, int64_t width, int64_t height, unsigned bits, std::span<const RGBQUAD> palette, int xDpi,
              int yDpi);

// A grey ramp of n entries from black to white (or white to black when inverted).
std::vector<RGBQUAD> greyRamp(int n, bool blackFirst = true);

// Whether the palette is a ramp of greys (8-bit pages written as grey).
bool isGreyPalette(const RGBQUAD* palette, uint32_t count);

// Index of pixel x of a 1-, 4- or 8-bit row.
inline unsigned pixelIndex(const uint8_t* row, unsigned bits, uint32_t x)
{
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default: return row[x];
    }
}
inline void setPixelIndex(uint8_t* row, unsigned bits, uint32_t x, unsigned v)
{
    switch (bits) {
    case 1:
        if (v & 1)
            row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        else
            row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        break;
    case 4:
        if (x & 1)
            row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F));
        else
            row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | (v & 0x0F) << 4);
        break;
    default: row[x] = uint8_t(v);
    }
}

// Dots per inch of a DIB header (96 when it holds none).
int headerDpiX(const BITMAPINFOHEADER& h);
int headerDpiY(const BITMAPINFOHEADER& h);

// Bytes of a DIB packed as rows of `bits`, checked: 0 when over the limits.
inline bool sizeAllowed(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF &&
           uint64_t(width) * uint64_t(height) <= kMaxPixels;
}

// A 24-bit copy of a 1/4/8-bit view (through its palette), for formats that only take colour.
Expected<std::vector<uint8_t>> widenTo24(const dib::ConstView& v);

// ---- per-format codecs ------------------------------------------------------------------------
// Info takes the whole file and a 1-based page (kWholeFile = page 1 with the page count); Load
// decodes the page; Encode writes one page of the format from a checked view.

Expected<PageInfo> bmpInfo(std::span<const uint8_t> f);
Expected<std::vector<uint8_t>> bmpLoad(std::span<const uint8_t> f);
Expected<std::vector<uint8_t>> bmpEncode(const dib::ConstView& v);

Expected<PageInfo> pcxInfo(std::span<const uint8_t> f, int page);
Expected<std::vector<uint8_t>> pcxLoad(std::span<const uint8_t> f, int page);
Expected<std::vector<uint8_t>> pcxEncode(const dib::ConstView& v);
// A DCX file of the pages of `existing` (a PCX or DCX file) followed by `pcx`.
Expected<std::vector<uint8_t>> dcxAppend(std::span<const uint8_t> existing, std::span<const uint8_t> pcx);
bool isDcx(std::span<const uint8_t> f);

Expected<PageInfo> tgaInfo(std::span<const uint8_t> f);
Expected<std::vector<uint8_t>> tgaLoad(std::span<const uint8_t> f);
Expected<std::vector<uint8_t>> tgaEncode(const dib::ConstView& v);
bool looksLikeTga(std::span<const uint8_t> f);

Expected<PageInfo> psdInfo(std::span<const uint8_t> f);
Expected<std::vector<uint8_t>> psdLoad(std::span<const uint8_t> f);
Expected<std::vector<uint8_t>> psdEncode(const dib::ConstView& v);

Expected<PageInfo> pcdInfo(std::span<const uint8_t> f);
Expected<std::vector<uint8_t>> pcdLoad(std::span<const uint8_t> f);
bool isPcd(std::span<const uint8_t> f);

Expected<PageInfo> wmfInfo(std::span<const uint8_t> f);
Expected<std::vector<uint8_t>> wmfLoad(std::span<const uint8_t> f);
Expected<std::vector<uint8_t>> wmfEncode(const dib::ConstView& v);
bool looksLikeWmf(std::span<const uint8_t> f);
// True when the metafile is one the own code reads (a single DIB record); false for a metafile
// libwmf would draw, and for one that does not parse.
bool wmfHoldsOnlyDib(std::span<const uint8_t> f);

Expected<PageInfo> pngInfo(std::span<const uint8_t> f);
Expected<std::vector<uint8_t>> pngLoad(std::span<const uint8_t> f);
Expected<std::vector<uint8_t>> pngEncode(const dib::ConstView& v);

Expected<PageInfo> jpegInfo(std::span<const uint8_t> f);
Expected<std::vector<uint8_t>> jpegLoad(std::span<const uint8_t> f, int scaleDenom);
Expected<std::vector<uint8_t>> jpegEncode(const dib::ConstView& v, int qualityFactor);

Expected<PageInfo> tiffInfo(std::span<const uint8_t> f, int page);
Expected<PageInfo> tiffInfo(const tiff::ByteSource& src, int page);
Expected<std::vector<uint8_t>> tiffLoad(std::span<const uint8_t> f, int page);
// tiffLoad with tiffInfo's facts of the page, from one open of the file.
Expected<std::vector<uint8_t>> tiffLoadWithInfo(std::span<const uint8_t> f, int page, PageInfo& info);
// Writes the page into a new file (existing empty) or after the pages of `existing`.
Expected<std::vector<uint8_t>> tiffEncode(const dib::ConstView& v, bool jpegCompressed, int qualityFactor,
                                          std::span<const uint8_t> existing);

} // namespace kv::imagekit::detail
