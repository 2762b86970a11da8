// Page decoding: the plug-in's own decoders for uncompressed, PackBits, CCITT, JBIG and JPEG
// pages, and the general reader for every other page.
#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/qvimgtif/tiffcore.h"
#include "imaging/service/common/thumbnail.h"
#include "platform/imagekit/imagekit.h"
#include "platform/memory/memory.h"

#include "imaging/family/Q7RMTPRS/faxcodec.h"

#include <algorithm>
#include <cstring>

// jbigkit's header has no C++ linkage of its own.
extern "C" {
#include <jbig.h>
}

namespace kv::tif {

namespace {

namespace kit = ::kv::imagekit;
namespace jpeg = ::kv::imagekit::jpeg;

constexpr const char* kOpen = "ImgOpenFile";

// ---- DIB assembly ------------------------------------------------------------------------------

struct DibOut {
    std::vector<uint8_t>* bytes = nullptr;
    uint8_t* bits = nullptr;
    std::size_t stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t* rowTop(uint32_t y) const { return bits + std::size_t(height - 1 - y) * stride; }
};

Outcome makeDib(const PageInfo& info, uint32_t width, uint32_t height, int bitCount,
                const std::vector<RGBQUAD>& palette, std::vector<uint8_t>& out, DibOut& dib, const char* function)
{
    if (width == 0 || height == 0)
        return failure(IMG_ERR_REDUCTION, function, "Point03");
    if (uint64_t(width) * height > kMaxPixels)
        return failure(IMG_ERR_ALLOC, function, "Point08");
    const std::size_t stride = ((std::size_t(width) * bitCount + 31) / 32) * 4;
    const uint64_t image = uint64_t(stride) * height;
    const uint64_t total = 40 + palette.size() * 4 + image;
    if (total > kMaxDibBytes)
        return failure(IMG_ERR_ALLOC, function, "Point08");
    out.assign(std::size_t(total), 0);
    BITMAPINFOHEADER h = info.header();
    h.biWidth = LONG(width);
    h.biHeight = LONG(height);
    h.biBitCount = WORD(bitCount);
    h.biSizeImage = DWORD(image);
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    std::memcpy(out.data(), &h, 40);
    if (!palette.empty())
        std::memcpy(out.data() + 40, palette.data(), palette.size() * 4);
    dib = DibOut{&out, out.data() + 40 + palette.size() * 4, stride, width, height};
    return std::nullopt;
}

// A DIB in a global block that the caller takes as it is, so a page decoded into it needs no
// copy. Its pixel bytes are not cleared: the decoder writing them writes every one, padding too.
// The block stays locked until release() or destruction (which frees it).
class GlobalDib {
public:
    GlobalDib() = default;
    ~GlobalDib()
    {
        if (m_handle) {
            GlobalUnlock(m_handle);
            GlobalFree(m_handle);
        }
    }
    GlobalDib(const GlobalDib&) = delete;
    GlobalDib& operator=(const GlobalDib&) = delete;

    Outcome make(const PageInfo& info, uint32_t width, uint32_t height, int bitCount,
                 const std::vector<RGBQUAD>& palette, DibOut& dib, const char* function)
    {
        if (width == 0 || height == 0)
            return failure(IMG_ERR_REDUCTION, function, "Point03");
        if (uint64_t(width) * height > kMaxPixels)
            return failure(IMG_ERR_ALLOC, function, "Point08");
        const std::size_t stride = ((std::size_t(width) * bitCount + 31) / 32) * 4;
        const uint64_t image = uint64_t(stride) * height;
        const uint64_t total = 40 + palette.size() * 4 + image;
        if (total > kMaxDibBytes)
            return failure(IMG_ERR_ALLOC, function, "Point08");
        m_handle = GlobalAlloc(GMEM_MOVEABLE, std::size_t(total));
        if (!m_handle)
            return failure(IMG_ERR_ALLOC, kOpen, "Point02");
        auto* p = static_cast<uint8_t*>(GlobalLock(m_handle));
        if (!p) {
            GlobalFree(m_handle);
            m_handle = 0;
            return failure(IMG_ERR_LOCK, kOpen, "Point03");
        }
        BITMAPINFOHEADER h = info.header();
        h.biWidth = LONG(width);
        h.biHeight = LONG(height);
        h.biBitCount = WORD(bitCount);
        h.biSizeImage = DWORD(image);
        h.biClrUsed = 0;
        h.biClrImportant = 0;
        std::memcpy(p, &h, 40);
        if (!palette.empty())
            std::memcpy(p + 40, palette.data(), palette.size() * 4);
        dib = DibOut{nullptr, p + 40 + palette.size() * 4, stride, width, height};
        return std::nullopt;
    }

    // The unlocked block, now the caller's.
    HGLOBAL release()
    {
        const HGLOBAL h = m_handle;
        if (h)
            GlobalUnlock(h);
        m_handle = 0;
        return h;
    }

private:
    HGLOBAL m_handle = 0;
};

std::vector<RGBQUAD> greyRamp(int entries, bool ascending)
{
    std::vector<RGBQUAD> p(static_cast<std::size_t>(entries));
    const int step = 255 / (entries - 1);
    for (int i = 0; i < entries; ++i) {
        const BYTE v = BYTE(ascending ? i * step : 255 - i * step);
        p[std::size_t(i)] = RGBQUAD{v, v, v, 0};
    }
    return p;
}

// Palette of a page of up to 8 bits: ramps for PhotometricInterpretation 0 and 1, else the
// ColorMap (high byte of each 16-bit value).
Outcome pagePalette(const ByteSource& src, const PageInfo& info, int bits, std::vector<RGBQUAD>& palette)
{
    if (bits < 1 || bits > 8)
        return failure(IMG_ERR_UNSUPPORTED, kOpen, "Point05");
    const int n = 1 << bits;
    if (info.photometric == 0 || info.photometric == 1) {
        palette = greyRamp(n, info.photometric == 1);
        return std::nullopt;
    }
    if (!info.colorMap)
        return failure(IMG_ERR_NOTAG, kOpen, "Point04");
    std::vector<uint32_t> map;
    if (auto f = readArray(src, info, *info.colorMap, map, kOpen, "Point05"))
        return f;
    if (map.size() < std::size_t(3 * n))
        return failure(IMG_ERR_READ, kOpen, "Point05");
    palette.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
        palette[std::size_t(i)] = RGBQUAD{BYTE(map[std::size_t(2 * n + i)] >> 8), BYTE(map[std::size_t(n + i)] >> 8),
                                          BYTE(map[std::size_t(i)] >> 8), 0};
    return std::nullopt;
}

const BYTE* reverseTable()
{
    static const auto table = [] {
        std::array<BYTE, 256> t{};
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b))
                    r |= 0x80 >> b;
            t[std::size_t(i)] = BYTE(r);
        }
        return t;
    }();
    return table.data();
}

void reverseBits(std::span<uint8_t> bytes)
{
    const BYTE* t = reverseTable();
    for (auto& b : bytes)
        b = t[b];
}

struct Strips {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;
};

// Strip (or tile) tables. Without StripByteCounts a single uncompressed strip holds every row.
Outcome readStrips(const ByteSource& src, const PageInfo& info, Strips& s, const char* function, bool tiles = false)
{
    const Entry* off = tiles ? info.tileOffsets : info.stripOffsets;
    const Entry* cnt = tiles ? info.tileCounts : info.stripCounts;
    if (!off)
        return failure(IMG_ERR_NOTAG, function, "Point04");
    if (auto f = readArray(src, info, *off, s.offsets, function, "Point05"))
        return f;
    if (cnt) {
        if (auto f = readArray(src, info, *cnt, s.counts, function, "Point06"))
            return f;
    } else if (!tiles && info.compression == 1 && s.offsets.size() == 1) {
        const uint64_t n = (uint64_t(info.bitCount) * info.width + 7) / 8 * info.height;
        s.counts.assign(1, n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n));
    } else {
        return failure(IMG_ERR_NOTAG, function, "Point04");
    }
    if (s.counts.size() < s.offsets.size())
        return failure(IMG_ERR_READ, function, "Point06");
    // The count of a page's only strip of interleaved uncompressed samples, short of the rows,
    // libtiff takes as wrong and reads the rows from the strip's offset; so does every decoder
    // here, that the page reads alike on every road.
    if (!tiles && info.compression == 1 && info.planar != 2 && s.offsets.size() == 1 &&
        (info.rowsPerStrip == 0 || info.rowsPerStrip >= info.height)) {
        const uint64_t n = (uint64_t(info.bitCount) * info.width + 7) / 8 * info.height;
        s.counts[0] = std::max(s.counts[0], n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n));
    }
    return std::nullopt;
}

// All strips (or tiles) back to back; the total is bounded by the file they come from.
Outcome readStripData(const ByteSource& src, const PageInfo& info, std::vector<uint8_t>& out, const char* function,
                      bool tiles = false)
{
    Strips s;
    if (auto f = readStrips(src, info, s, function, tiles))
        return f;
    uint64_t total = 0;
    for (std::size_t i = 0; i < s.offsets.size(); ++i)
        total += s.counts[i];
    if (total > src.size())
        return failure(IMG_ERR_READ, function, "Point07");
    out.resize(std::size_t(total));
    std::size_t at = 0;
    for (std::size_t i = 0; i < s.offsets.size(); ++i) {
        if (!src.read(s.offsets[i], out.data() + at, s.counts[i]))
            return failure(IMG_ERR_READ, function, "Point07");
        at += s.counts[i];
    }
    return std::nullopt;
}

// The strip data of a page the plug-in decodes bit by bit, most significant bit first.
Outcome readStripBits(const ByteSource& src, const PageInfo& info, std::vector<uint8_t>& out, const char* function)
{
    if (auto f = readStripData(src, info, out, function))
        return f;
    if (info.fillOrder != 1)
        reverseBits(out);
    return std::nullopt;
}

uint64_t rowBytes(const PageInfo& info) { return (uint64_t(info.bitCount) * info.width + 7) / 8; }

// 24-bit TIFF rows are red-green-blue; DIB rows blue-green-red.
void swapRedBlue(uint8_t* row, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x)
        std::swap(row[3 * x], row[3 * x + 2]);
}

bool ownDepth(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

// The pages the own decoders are made for, beside their compression. A page outside them goes
// to the general reader as a page of a coding without an own decoder does, with nothing to
// report: rows whose samples a DIB does not hold as they are stored, uncompressed tiles not in
// whole 16-pixel steps, JPEG data in several strips or tiles (no one frame to hand the decoder).
bool ownRows(const PageInfo& info) { return ownDepth(info.bitCount) && info.plainLayout(); }
bool ownTiles(const PageInfo& info)
{
    return ownRows(info) && info.tileWidth != 0 && info.tileLength != 0 && info.tileWidth % 16 == 0 &&
           info.tileLength % 16 == 0;
}
bool jpegColour(const PageInfo& info)
{
    return info.bitCount == 24 && info.samples == 3 && info.bitsPerSample == 8 && info.planar == 1 &&
           (info.photometric == 6 || info.photometric == 2);
}
bool oneJpegFrame(const PageInfo& info) { return (info.tileCount() > 0 ? info.tileCount() : info.stripCount()) == 1; }

// Clears the bits of a row's last byte beyond its pixels: TIFF readers ignore them and writers
// leave what they like there, while a DIB keeps everything past its pixels zero.
void clearSpareBits(uint8_t* row, uint32_t width, int bits)
{
    const uint64_t used = uint64_t(width) * unsigned(bits);
    if (const unsigned spare = unsigned((8 - used % 8) % 8))
        row[used / 8] &= uint8_t(0xFF << spare);
}

// A DIB for the page's pixels at the given size and depth, with the page's palette up to 8 bits.
Outcome pageDib(const ByteSource& src, const PageInfo& info, uint32_t width, uint32_t height, int bits,
                std::vector<uint8_t>& out, DibOut& dib, const char* function)
{
    std::vector<RGBQUAD> palette;
    if (bits <= 8) {
        if (auto f = pagePalette(src, info, bits, palette))
            return f;
    }
    return makeDib(info, width, height, bits, palette, out, dib, function);
}

// ---- uncompressed ----------------------------------------------------------------------------

Outcome loadUncompressed(const ByteSource& src, const PageInfo& info, std::vector<uint8_t>& out, HGLOBAL* direct)
{
    constexpr const char* fn = "LoadTifImage";
    if (!ownRows(info))
        return failure(IMG_ERR_UNSUPPORTED, fn, "Point03");
    Strips s;
    if (auto f = readStrips(src, info, s, fn))
        return f;
    DibOut dib;
    GlobalDib block;
    if (direct) {
        std::vector<RGBQUAD> palette;
        if (info.bitCount <= 8)
            if (auto f = pagePalette(src, info, info.bitCount, palette))
                return f;
        if (auto f = block.make(info, info.width, info.height, info.bitCount, palette, dib, fn))
            return f;
    } else if (auto f = pageDib(src, info, info.width, info.height, info.bitCount, out, dib, fn)) {
        return f;
    }
    const uint64_t rb = rowBytes(info);
    const uint64_t perStrip = info.rowsPerStrip ? info.rowsPerStrip : info.height;
    // Rows are read a batch at a time (a read per row is a system call per row, thousands for a
    // colour page) into a buffer small enough to stay in the cache, then placed bottom-up.
    const uint64_t batchRows = std::max<uint64_t>(1, (uint64_t(256) << 10) / std::max<uint64_t>(rb, 1));
    std::vector<uint8_t> batch;
    uint32_t y = 0;
    for (std::size_t i = 0; i < s.offsets.size() && y < info.height; ++i) {
        const uint64_t rows = std::min<uint64_t>(perStrip, info.height - y);
        if (uint64_t(s.counts[i]) < rows * rb)
            return failure(IMG_ERR_READ, kOpen, "Point06");
        for (uint64_t r = 0; r < rows; ++r, ++y) {
            const uint64_t inBatch = r % batchRows;
            if (inBatch == 0) {
                const uint64_t n = std::min(batchRows, rows - r) * rb;
                batch.resize(std::size_t(n));
                if (!src.read(s.offsets[i] + r * rb, batch.data(), std::size_t(n)))
                    return failure(IMG_ERR_READ, kOpen, "Point06");
            }
            uint8_t* row = dib.rowTop(y);
            std::memcpy(row, batch.data() + inBatch * rb, std::size_t(rb));
            if (info.fillOrder != 1)
                reverseBits({row, std::size_t(rb)});
            if (info.bitCount == 24)
                swapRedBlue(row, info.width);
            else
                clearSpareBits(row, info.width, info.bitCount);
            // A block handed over as it is was not cleared: the padding to the DIB's stride is.
            if (direct)
                std::memset(row + rb, 0, dib.stride - std::size_t(rb));
        }
    }
    if (y < info.height)
        return failure(IMG_ERR_READ, kOpen, "Point06");
    if (direct)
        *direct = block.release();
    return std::nullopt;
}

// Uncompressed tiles (TIFF 6.0 section 15): each tile holds TileLength rows of TileWidth pixels,
// the tiles across the page in rows of tiles; the tiles at the right and bottom edges are padded.
// libtiff 4.5 refuses these when it reads through client I/O, so the plug-in reads them itself.
Outcome loadUncompressedTiles(const ByteSource& src, const PageInfo& info, std::vector<uint8_t>& out)
{
    constexpr const char* fn = "LoadTifImage";
    if (!ownTiles(info))
        return failure(IMG_ERR_UNSUPPORTED, fn, "Point03");
    Strips s;
    if (auto f = readStrips(src, info, s, fn, true))
        return f;
    const uint64_t across = (uint64_t(info.width) + info.tileWidth - 1) / info.tileWidth;
    const uint64_t down = (uint64_t(info.height) + info.tileLength - 1) / info.tileLength;
    if (s.offsets.size() < across * down)
        return failure(IMG_ERR_READ, kOpen, "Point06");
    const uint64_t tileRow = (uint64_t(info.tileWidth) * info.bitCount + 7) / 8;
    DibOut dib;
    if (auto f = pageDib(src, info, info.width, info.height, info.bitCount, out, dib, fn))
        return f;
    const uint64_t rb = rowBytes(info);
    for (uint64_t ty = 0; ty < down; ++ty)
        for (uint64_t tx = 0; tx < across; ++tx) {
            const std::size_t t = std::size_t(ty * across + tx);
            if (uint64_t(s.counts[t]) < tileRow * info.tileLength)
                return failure(IMG_ERR_READ, kOpen, "Point06");
            // Tile widths are multiples of 16 pixels, so every tile starts on a whole byte.
            const uint64_t at = tx * tileRow;
            const std::size_t n = std::size_t(std::min(tileRow, rb - at));
            for (uint64_t r = 0; r < info.tileLength; ++r) {
                const uint64_t y = ty * info.tileLength + r;
                if (y >= info.height)
                    break;
                uint8_t* row = dib.rowTop(uint32_t(y)) + at;
                if (!src.read(s.offsets[t] + r * tileRow, row, n))
                    return failure(IMG_ERR_READ, kOpen, "Point06");
                if (info.fillOrder != 1)
                    reverseBits({row, n});
            }
        }
    for (uint32_t y = 0; y < info.height; ++y) {
        if (info.bitCount == 24)
            swapRedBlue(dib.rowTop(y), info.width);
        else
            clearSpareBits(dib.rowTop(y), info.width, info.bitCount);
    }
    return std::nullopt;
}

// ---- PackBits ------------------------------------------------------------------------------

Outcome loadPackBits(const ByteSource& src, const PageInfo& info, std::vector<uint8_t>& out)
{
    constexpr const char* fn = "LoadPackBits";
    if (!ownRows(info))
        return failure(IMG_ERR_UNSUPPORTED, fn, "Point03");
    std::vector<uint8_t> data;
    if (auto f = readStripBits(src, info, data, fn))
        return f;
    DibOut dib;
    if (auto f = pageDib(src, info, info.width, info.height, info.bitCount, out, dib, fn))
        return f;
    const std::size_t rb = std::size_t(rowBytes(info));
    std::size_t in = 0;
    for (uint32_t y = 0; y < info.height; ++y) {
        uint8_t* row = dib.rowTop(y);
        std::size_t done = 0;
        while (done < rb) {
            if (in >= data.size())
                return failure(IMG_ERR_READ, fn, "Point10");
            const int n = int8_t(data[in++]);
            if (n >= 0) {
                const std::size_t len = std::size_t(n) + 1;
                if (len > rb - done || len > data.size() - in)
                    return failure(IMG_ERR_READ, fn, "Point10");
                std::memcpy(row + done, data.data() + in, len);
                in += len;
                done += len;
            } else if (n != -128) {
                const std::size_t len = std::size_t(1 - n);
                if (len > rb - done || in >= data.size())
                    return failure(IMG_ERR_READ, fn, "Point10");
                std::memset(row + done, data[in++], len);
                done += len;
            }
        }
        if (info.bitCount == 24)
            swapRedBlue(row, info.width);
        else
            clearSpareBits(row, info.width, info.bitCount);
    }
    return std::nullopt;
}

// ---- CCITT ----------------------------------------------------------------------------------

Outcome loadFax(const ByteSource& src, const PageInfo& info, int divisor, std::vector<uint8_t>& out,
                HGLOBAL* direct)
{
    constexpr const char* fn = "Load3M";
    if (info.bitCount != 1)
        return failure(IMG_ERR_UNSUPPORTED, fn, "Point03");
    std::vector<uint8_t> data;
    if (auto f = readStripBits(src, info, data, fn))
        return f;
    fax::Mode mode = fax::Mode::Mmr;
    if (info.compression == 2)
        mode = fax::Mode::Rle;
    else if (info.compression == 3)
        mode = (info.has(kHasT4) && (info.t4Options & 1)) ? fax::Mode::Mr : fax::Mode::Mh;
    // Rows straight into the DIB, bottom row first as a DIB stores them.
    const fax::DecodeParams params{mode, info.width, info.height, fax::RowOrder::BottomUp};
    int level = 0;
    while ((1 << level) < divisor)
        ++level;
    const uint32_t w = info.width / uint32_t(divisor);
    const uint32_t h = info.height / uint32_t(divisor);
    const int bits = level ? 8 : 1;
    std::vector<RGBQUAD> palette;
    if (auto f = pagePalette(src, info, bits, palette))
        return f;
    DibOut dib;
    GlobalDib block;
    if (auto f = direct ? block.make(info, w, h, bits, palette, dib, fn)
                        : makeDib(info, w, h, bits, palette, out, dib, fn))
        return f;
    const std::span<uint8_t> rows(dib.bits, dib.stride * h);
    const fax::Status st = level ? fax::decodeReduced(params, level, data, rows, dib.stride)
                                 : fax::decode(params, data, rows, dib.stride);
    if (st != fax::kOk)
        return failure(IMG_ERR_READ, fn, "Point20", st);
    if (direct)
        *direct = block.release();
    return std::nullopt;
}

// ---- JBIG ----------------------------------------------------------------------------------

struct JbigDecoder {
    jbg_dec_state state;
    JbigDecoder() { jbg_dec_init(&state); }
    ~JbigDecoder() { jbg_dec_free(&state); }
    JbigDecoder(const JbigDecoder&) = delete;
    JbigDecoder& operator=(const JbigDecoder&) = delete;
};

Outcome loadJbig(const ByteSource& src, const PageInfo& info, std::vector<uint8_t>& out)
{
    constexpr const char* fn = "LoadJBIG";
    if (info.bitCount == 24)
        return failure(IMG_ERR_UNSUPPORTED, fn, "Point03");
    std::vector<uint8_t> data;
    if (auto f = readStripData(src, info, data, fn))
        return f;
    if (info.width == 0 || info.height == 0)
        return failure(IMG_ERR_REDUCTION, fn, "Point03");
    const unsigned long maxRows = (unsigned long)std::min<uint64_t>(kMaxPixels / info.width, 0x7FFFFFFF);

    // The data is one image entity per group of bit planes, back to back; each decodes on its
    // own and its planes follow the previous ones (plane 0 most significant).
    std::vector<std::vector<uint8_t>> planes;
    std::size_t at = 0;
    while (at < data.size()) {
        JbigDecoder dec;
        jbg_dec_maxsize(&dec.state, info.width, maxRows);
        std::size_t used = 0;
        const int r = jbg_dec_in(&dec.state, data.data() + at, data.size() - at, &used);
        if (r != JBG_EOK)
            return failure(IMG_ERR_JBIG_DECODE, "DecodeJBIG", "Point02", r);
        if (jbg_dec_getwidth(&dec.state) != info.width)
            return failure(IMG_ERR_JBIG_DECODE, "DecodeJBIG", "Point03");
        const unsigned long height = jbg_dec_getheight(&dec.state);
        const std::size_t planeBytes = std::size_t((info.width + 7) / 8) * height;
        for (int p = 0; p < jbg_dec_getplanes(&dec.state); ++p) {
            if (planes.size() >= 24)
                return failure(IMG_ERR_UNSUPPORTED, fn, "Point04");
            const uint8_t* img = jbg_dec_getimage(&dec.state, p);
            std::vector<uint8_t> plane(std::size_t((info.width + 7) / 8) * info.height, 0);
            std::memcpy(plane.data(), img, std::min(planeBytes, plane.size()));
            planes.push_back(std::move(plane));
        }
        at += used ? used : data.size() - at;
        // Padding after the last entity is not another plane.
        while (at < data.size() && data[at] == 0)
            ++at;
    }
    const int count = int(planes.size());
    if (count == 0)
        return failure(IMG_ERR_JBIG_DECODE, "DecodeJBIG", "Point02");
    // 1, 4 and 8 planes map to DIB depths; other grey depths are spread over 8-bit grey.
    int bits = count;
    if (count != 1 && count != 4 && count != 8) {
        if (count > 8 || !(info.photometric == 0 || info.photometric == 1))
            return failure(IMG_ERR_UNSUPPORTED, fn, "Point04");
        bits = 8;
    }
    DibOut dib;
    if (auto f = pageDib(src, info, info.width, info.height, bits, out, dib, fn))
        return f;
    const std::size_t planeStride = (info.width + 7) / 8;
    const int maxValue = (1 << count) - 1;
    for (uint32_t y = 0; y < info.height; ++y) {
        uint8_t* row = dib.rowTop(y);
        if (count == 1) {
            std::memcpy(row, planes[0].data() + y * planeStride, planeStride);
            clearSpareBits(row, info.width, 1);
            continue;
        }
        for (uint32_t x = 0; x < info.width; ++x) {
            int v = 0;
            for (int p = 0; p < count; ++p)
                v = (v << 1) | ((planes[std::size_t(p)][y * planeStride + x / 8] >> (7 - x % 8)) & 1);
            if (bits == 4)
                row[x / 2] |= uint8_t(x % 2 ? v : v << 4);
            else
                row[x] = uint8_t(bits == count ? v : v * 255 / maxValue);
        }
    }
    return std::nullopt;
}

// ---- JPEG ----------------------------------------------------------------------------------

Outcome jpegStream(const ByteSource& src, const PageInfo& info, bool tiled, std::vector<uint8_t>& buf,
                   const char* fn)
{
    std::vector<uint8_t> data;
    if (auto f = readStripData(src, info, data, fn, tiled))
        return f;
    buf.clear();
    if (info.has(kHasJpegIF | kHasJpegIFLength)) {
        if (uint64_t(info.jpegIFLength) > src.size())
            return failure(IMG_ERR_READ, fn, "Point08");
        buf.resize(info.jpegIFLength);
        if (!src.read(info.jpegIFOffset, buf.data(), buf.size()))
            return failure(IMG_ERR_READ, fn, "Point08");
    }
    buf.insert(buf.end(), data.begin(), data.end());
    return std::nullopt;
}

// A new-style JPEG page whose strips are abbreviated streams (ITU-T T.81 B.5) and whose tables sit
// in JPEGTables, as libtiff writes them: the tables (without their EOI) and the scan (without its
// SOI) make one whole stream.
Outcome spliceJpegTables(const ByteSource& src, const PageInfo& info, std::vector<uint8_t>& raw, const char* fn)
{
    if (info.compression != 7 || !info.jpegTables)
        return std::nullopt;
    std::vector<uint8_t> tables;
    const Entry& e = *info.jpegTables;
    if (e.count < 4 || e.count > src.size())
        return failure(IMG_ERR_READ, fn, "Point08");
    tables.resize(e.count);
    if (e.count <= 4)
        std::memcpy(tables.data(), e.raw.data(), e.count);
    else {
        const uint32_t at = info.bigEndian ? uint32_t(e.raw[0]) << 24 | uint32_t(e.raw[1]) << 16 |
                                                 uint32_t(e.raw[2]) << 8 | e.raw[3]
                                           : uint32_t(e.raw[3]) << 24 | uint32_t(e.raw[2]) << 16 |
                                                 uint32_t(e.raw[1]) << 8 | e.raw[0];
        if (!src.read(at, tables.data(), tables.size()))
            return failure(IMG_ERR_READ, fn, "Point08");
    }
    if (tables[0] != 0xFF || tables[1] != 0xD8)
        return failure(IMG_ERR_READ, fn, "Point08");
    if (tables[tables.size() - 2] == 0xFF && tables.back() == 0xD9)
        tables.resize(tables.size() - 2);
    std::size_t skip = raw.size() >= 2 && raw[0] == 0xFF && raw[1] == 0xD8 ? 2 : 0;
    tables.insert(tables.end(), raw.begin() + std::ptrdiff_t(skip), raw.end());
    raw = std::move(tables);
    return std::nullopt;
}

Outcome loadJpeg(const ByteSource& src, const PageInfo& info, int divisor, std::vector<uint8_t>& out)
{
    const bool tiled = info.tileCount() > 0;
    const char* fn = tiled ? "LoadTileJPEG" : "LoadJPEG";
    if (!jpegColour(info))
        return failure(IMG_ERR_UNSUPPORTED, fn, "Point01");
    if (!oneJpegFrame(info))
        return failure(IMG_ERR_READ, fn, "Point29");
    std::vector<uint8_t> buf;
    if (auto f = jpegStream(src, info, tiled, buf, fn))
        return f;
    if (auto f = spliceJpegTables(src, info, buf, fn))
        return f;
    if (buf.size() < 2 || buf[buf.size() - 2] != 0xFF || buf.back() != 0xD9) {
        buf.push_back(0xFF);
        buf.push_back(0xD9);
    }
    // The frame of a single strip holds the whole page; writers that leave its height 0 or
    // wrong are corrected as the page's tags say.
    const std::size_t sof = jpeg::findFrameHeader(buf);
    if (!tiled && sof != std::string::npos && sof + 7 <= buf.size() && info.height <= 0xFFFF) {
        buf[sof + 5] = uint8_t(info.height >> 8);
        buf[sof + 6] = uint8_t(info.height);
    }
    const int denom = std::min(divisor, 8);
    const uint32_t w = (info.width + uint32_t(denom) - 1) / uint32_t(denom);
    const uint32_t h = (info.height + uint32_t(denom) - 1) / uint32_t(denom);
    DibOut dib;
    if (auto f = makeDib(info, w, h, 24, {}, out, dib, fn))
        return f;
    if (!jpeg::decodeBgr(buf, denom, w, h, dib.bits, dib.stride, false))
        return failure(IMG_ERR_READ, fn, "Point30");
    return std::nullopt;
}

// ---- general reader ------------------------------------------------------------------------

// The kit's libtiff reader, with the rows handed over as stored (loadPage turns them as
// Orientation says), ColorMaps narrowed by their high byte as pagePalette does, and the page's
// resolution by the plug-in's rule (150 dpi where the file has none).
Outcome loadGeneral(const ByteSource& src, const PageInfo& info, int page, std::vector<uint8_t>& out)
{
    constexpr const char* fn = "LoadTIFImage_byLT";
    const ByteSource& source = src;
    kit::tiff::FallbackOptions options;
    options.asStored = true;
    options.colourMapHighByte = true;
    switch (kit::tiff::loadPage(source, page, out, options)) {
    case kit::tiff::FallbackError::None: break;
    case kit::tiff::FallbackError::Open: return failure(IMG_ERR_GETINFO, fn, "Point01");
    case kit::tiff::FallbackError::Directory: return failure(IMG_ERR_SETINFO, fn, "Point02");
    case kit::tiff::FallbackError::Memory: return failure(IMG_ERR_ALLOC, fn, "Point08");
    default: return failure(IMG_ERR_READ, fn, "Point03");
    }
    if (out.size() < sizeof(BITMAPINFOHEADER))
        return failure(IMG_ERR_READ, fn, "Point03");
    BITMAPINFOHEADER h;
    std::memcpy(&h, out.data(), sizeof h);
    h.biXPelsPerMeter = info.xPelsPerMeter;
    h.biYPelsPerMeter = info.yPelsPerMeter;
    std::memcpy(out.data(), &h, sizeof h);
    return std::nullopt;
}

// Turns a packed DIB as TIFF Orientation 2 to 8 says (TIFF 6.0: where row 0 and column 0 of the
// stored image lie when shown). 5 to 8 exchange width and height, and the two resolutions.
Outcome orient(std::vector<uint8_t>& dib, int orientation)
{
    if (orientation < 2 || orientation > 8 || dib.size() < 40)
        return std::nullopt;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), 40);
    const int bits = h.biBitCount;
    const uint32_t w = uint32_t(h.biWidth), ht = uint32_t(h.biHeight < 0 ? -h.biHeight : h.biHeight);
    const std::size_t colours = bits <= 8 ? (h.biClrUsed ? h.biClrUsed : (1u << bits)) : 0;
    const std::size_t head = 40 + colours * 4;
    const std::size_t stride = ((std::size_t(w) * bits + 31) / 32) * 4;
    if (dib.size() < head + stride * ht)
        return failure(IMG_ERR_READ, kOpen, "Point06");
    const bool swap = orientation >= 5;
    const uint32_t ow = swap ? ht : w, oh = swap ? w : ht;
    const std::size_t ostride = ((std::size_t(ow) * bits + 31) / 32) * 4;
    std::vector<uint8_t> out(head + ostride * oh, 0);
    std::memcpy(out.data(), dib.data(), head);
    const uint8_t* in = dib.data() + head;
    uint8_t* bitsOut = out.data() + head;
    auto get = [&](uint32_t x, uint32_t y) -> uint32_t { // y counted from the top
        const uint8_t* r = in + std::size_t(ht - 1 - y) * stride;
        switch (bits) {
        case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (r[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
        case 8: return r[x];
        default: return uint32_t(r[3 * x]) | uint32_t(r[3 * x + 1]) << 8 | uint32_t(r[3 * x + 2]) << 16;
        }
    };
    for (uint32_t y = 0; y < oh; ++y) {
        uint8_t* r = bitsOut + std::size_t(oh - 1 - y) * ostride;
        for (uint32_t x = 0; x < ow; ++x) {
            // Stored position (sx, sy) of the shown pixel (x, y).
            uint32_t sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = ht - 1 - y; break;
            case 4: sy = ht - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = ht - 1 - x; break;
            case 7: sx = w - 1 - y; sy = ht - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            const uint32_t v = get(sx, sy);
            switch (bits) {
            case 1: if (v) r[x >> 3] |= uint8_t(0x80 >> (x & 7)); break;
            case 4: r[x >> 1] |= uint8_t((x & 1) ? v : v << 4); break;
            case 8: r[x] = uint8_t(v); break;
            default: r[3 * x] = uint8_t(v); r[3 * x + 1] = uint8_t(v >> 8); r[3 * x + 2] = uint8_t(v >> 16); break;
            }
        }
    }
    BITMAPINFOHEADER turned = h;
    turned.biWidth = LONG(ow);
    turned.biHeight = h.biHeight < 0 ? -LONG(oh) : LONG(oh);
    turned.biSizeImage = DWORD(ostride * oh);
    if (swap)
        std::swap(turned.biXPelsPerMeter, turned.biYPelsPerMeter);
    std::memcpy(out.data(), &turned, 40);
    dib = std::move(out);
    return std::nullopt;
}

Outcome reduce(std::vector<uint8_t>& dib, int divisor)
{
    auto reduced = imgcommon::reducePackedDib(dib, 1.0f / float(divisor));
    if (!reduced)
        return failure(IMG_ERR_REDUCTION, "MakeThumbnail2", "Point02");
    dib = std::move(*reduced);
    return std::nullopt;
}

} // namespace

Outcome readBigTiffInfo(const ByteSource& src, int page, PageInfo& info)
{
    info = PageInfo{};
    info.bigTiff = true;
    if (page < 1)
        return failure(IMG_ERR_PARAM, "ImgGetFileInfo", "Point01");
    const ByteSource& source = src;
    kit::tiff::DirectoryInfo d;
    const auto read = kit::tiff::readDirectory(source, page, d);
    if (read == kit::tiff::FallbackError::Open)
        return failure(IMG_ERR_READ, "GetTotalPages", "Point03");
    if (d.pages == 0 || d.pages > kMaxPages)
        return failure(IMG_ERR_READ, "GetTotalPages", "Point08");
    info.totalPages = d.pages;
    if (read != kit::tiff::FallbackError::None)
        return failure(IMG_ERR_READ, "GetIFD", "Point07");
    if (d.hasWidth)
        info.present |= kHasWidth;
    if (d.hasHeight)
        info.present |= kHasHeight;
    if (d.hasBitsPerSample)
        info.present |= kHasBits;
    if (d.hasSamples)
        info.present |= kHasSamples;
    if (d.hasPhotometric)
        info.present |= kHasPhotometric;
    info.present |= kHasCompression | kHasStripOffsets | kHasStripCounts;
    if (d.width > 0x7FFFFFFFu || d.height > 0x7FFFFFFFu)
        return failure(IMG_ERR_READ, "ImgGetFileInfo", "Point06");
    info.width = d.width;
    info.height = d.height;
    info.bitsPerSample = d.bitsPerSample;
    info.samples = d.samples;
    info.bitCount = std::min(int(d.bitsPerSample) * int(d.samples), 255);
    info.compression = d.compression;
    info.photometric = d.photometric;
    info.planar = d.planar;
    info.orientation = d.orientation >= 1 && d.orientation <= 8 ? d.orientation : 1;
    info.sampleFormat = d.sampleFormat;
    info.resolutionUnit = d.resolutionUnit;
    const int unit = d.resolutionUnit;
    if (d.hasResolution && d.xResolution > 0 && d.yResolution > 0 && (unit == 2 || unit == 3)) {
        const double f = unit == 2 ? 39.370079 : 100.0;
        auto ppm = [f](float r) {
            const double v = double(r) * f;
            return (v >= 1 && v < 393701.0) ? int32_t(v + 0.5) : 5906;
        };
        info.xPelsPerMeter = ppm(d.xResolution);
        info.yPelsPerMeter = ppm(d.yResolution);
    }
    const bool grey = d.photometric == 0 || d.photometric == 1;
    info.colourClass = grey ? (info.bitCount == 1 ? kBilevel : kGrey)
                            : ((info.bitCount == 4 || info.bitCount == 8) ? kPalette : kFullColour);
    return std::nullopt;
}

Outcome loadPage(const ByteSource& src, const PageInfo& info, int page, int reductionMode, int reductionStep,
                 std::span<const int> jbigTags, std::vector<uint8_t>& dib, HGLOBAL* direct, Failure* ownFailure)
{
    if (direct)
        *direct = 0;
    if (ownFailure)
        *ownFailure = Failure{};
    const auto divisor = reductionDivisor(reductionMode, reductionStep);
    if (!divisor)
        return failure(IMG_ERR_PARAM, kOpen, "Point17");
    if (info.width / uint32_t(*divisor) == 0 || info.height / uint32_t(*divisor) == 0)
        return failure(IMG_ERR_REDUCTION, kOpen, "Point03");

    // CIE L*a*b* in its ICC and ITU forms has no conversion here; CIELab itself (8) is turned
    // into RGB by the general reader.
    if (info.photometric == 9 || info.photometric == 10)
        return failure(IMG_ERR_UNSUPPORTED, kOpen, "Point05");
    if (info.bigTiff) {
        if (auto f = loadGeneral(src, info, page, dib)) {
            dib.clear();
            return f;
        }
        if (*divisor > 1)
            if (auto f = reduce(dib, *divisor))
                return f;
        return orient(dib, info.orientation);
    }

    const bool tiled = info.has(kHasTileOffsets | kHasTileCounts);
    const int cls = info.colourClass;
    // Required tags of the class: strips, or tiles for grey and full-colour pages. The ColorMap
    // is needed by palette pages proper (PhotometricInterpretation 3); SamplesPerPixel may be
    // missing from old-style JPEG pages, where libtiff takes its default of 1.
    uint32_t needed = kHasWidth | kHasHeight | kHasCompression;
    if (cls != kBilevel)
        needed |= kHasBits | kHasPhotometric;
    if (cls == kPalette && info.photometric == 3)
        needed |= kHasColorMap;
    if (cls == kFullColour && info.compression != 6)
        needed |= kHasSamples;
    uint32_t layout = kHasStripOffsets | kHasStripCounts;
    if (tiled && cls != kPalette)
        layout = kHasTileOffsets | kHasTileCounts;
    else if (info.compression == 1 && info.stripCount() == 1 && cls != kPalette)
        layout = kHasStripOffsets;
    if (!info.has(needed | layout))
        return failure(IMG_ERR_NOTAG, kOpen, "Point04");

    int compression = info.compression;
    if (std::find(jbigTags.begin(), jbigTags.end(), compression) != jbigTags.end())
        compression = 9;

    // No own decoder for the page: the general reader alone, as for a failed one.
    Outcome own = failure(IMG_ERR_UNSUPPORTED, kOpen, "Point05");
    bool ownRan = false;
    bool ownReduced = false;
    const bool lab = info.photometric == 8;
    const bool turned = info.orientation >= 2 && info.orientation <= 8;
    if (!lab && tiled && compression == 1) {
        if (ownTiles(info)) {
            own = loadUncompressedTiles(src, info, dib);
            ownRan = true;
        }
    } else if (!lab && (!tiled || compression == 6 || compression == 7)) {
        ownRan = true;
        switch (compression) {
        case 1:
            // Straight into the caller's block only when the page is kept as stored: no
            // reduction and no turning or mirroring by the Orientation tag.
            ownRan = ownRows(info);
            if (ownRan)
                own = loadUncompressed(src, info, dib, *divisor > 1 || turned ? nullptr : direct);
            break;
        case 2: case 3: case 4:
            // Straight into the caller's block only when no later step (turning or mirroring by
            // the Orientation tag) has to work on the rows.
            own = loadFax(src, info, *divisor, dib, turned ? nullptr : direct);
            ownReduced = true;
            break;
        case 6: case 7:
            // Colour data in several strips or tiles is no one frame for the decoder: given up
            // without a word.
            ownRan = !jpegColour(info) || oneJpegFrame(info);
            if (ownRan) {
                own = loadJpeg(src, info, *divisor, dib);
                ownReduced = true;
            }
            break;
        case 9: own = loadJbig(src, info, dib); break;
        case 32773:
            ownRan = ownRows(info);
            if (ownRan)
                own = loadPackBits(src, info, dib);
            break;
        default: ownRan = false; break;
        }
    }
    if (own) {
        // The general reader takes over. When it loads the page the own decoder's failure is
        // still what the caller is told of (the log, the last error), beside the page.
        if (auto f = loadGeneral(src, info, page, dib)) {
            dib.clear();
            if (lab)
                return failure(IMG_ERR_UNSUPPORTED, kOpen, "Point05");
            return f;
        }
        if (ownRan && ownFailure)
            *ownFailure = *own;
        ownReduced = false;
    }
    if (*divisor > 1 && !ownReduced)
        if (auto f = reduce(dib, *divisor))
            return f;
    return orient(dib, info.orientation);
}

Outcome loadRawData(const ByteSource& src, const PageInfo& info, std::vector<uint8_t>& raw,
                    std::array<RGBQUAD, 256>& palette)
{
    palette.fill(RGBQUAD{0, 0, 0, 0});
    const int kind = pageKind(info);
    if (kind == IMG_KIND_OTHER || kind == IMG_KIND_MULTISTRIP)
        return failure(IMG_ERR_UNSUPPORTED, "LoadImageData", "Point03");
    if (info.compression == 6 || info.compression == 7) {
        const bool tiled = info.tileCount() > 0;
        const char* fn = tiled ? "LoadTileJPEGData" : "LoadJPEGData";
        if (auto f = jpegStream(src, info, tiled, raw, fn))
            return f;
        if (auto f = spliceJpegTables(src, info, raw, fn))
            return f;
        // What is handed out must be one stream from its SOI on.
        if (raw.size() < 4 || raw[0] != 0xFF || raw[1] != 0xD8)
            return failure(IMG_ERR_READ, fn, "Point08");
        return std::nullopt;
    }
    constexpr const char* fn = "LoadImageData";
    if (info.compression == 1) {
        // Uncompressed rows only: bytes a writer left behind the rows of a strip are not rows.
        Strips s;
        if (auto f = readStrips(src, info, s, fn))
            return f;
        const uint64_t rb = rowBytes(info);
        const uint64_t perStrip = info.rowsPerStrip ? info.rowsPerStrip : info.height;
        if (rb * info.height > src.size())
            return failure(IMG_ERR_READ, fn, "Point07");
        raw.assign(std::size_t(rb * info.height), 0);
        uint64_t y = 0;
        for (std::size_t i = 0; i < s.offsets.size() && y < info.height; ++i) {
            const uint64_t rows = std::min<uint64_t>(perStrip, info.height - y);
            if (uint64_t(s.counts[i]) < rows * rb || !src.read(s.offsets[i], raw.data() + y * rb, std::size_t(rows * rb)))
                return failure(IMG_ERR_READ, fn, "Point07");
            y += rows;
        }
        if (y < info.height)
            return failure(IMG_ERR_READ, fn, "Point07");
        if (info.fillOrder != 1)
            reverseBits(raw);
    } else if (auto f = readStripBits(src, info, raw, fn)) {
        return f;
    }
    if (info.bitCount <= 8) {
        std::vector<RGBQUAD> p;
        if (auto f = pagePalette(src, info, info.bitCount, p))
            return f;
        std::copy(p.begin(), p.end(), palette.begin());
    }
    return std::nullopt;
}

} // namespace kv::tif
