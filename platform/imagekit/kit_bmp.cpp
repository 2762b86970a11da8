// Windows and OS/2 bitmap files.
#include "platform/imagekit/kit_p.h"

namespace kv::imagekit::detail {

namespace {

// What parseBmp reads from a file, with the core and the longer headers brought to one form. Width
// and height are 64-bit so that negating a height or multiplying by it cannot overflow. The masks
// stay zero unless the coding is BI_BITFIELDS, and the palette stays empty above 8 bits.
struct BmpHeader {
    uint32_t offBits = 0;
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0; // negative: top-down
    unsigned bits = 0;
    uint32_t compression = 0;
    int32_t xPpm = 0;
    int32_t yPpm = 0;
    uint32_t clrUsed = 0;
    uint32_t masks[3] = {0, 0, 0};
    std::vector<RGBQUAD> palette;
};

// Reads and checks everything ahead of the pixels, for both bmpInfo and bmpLoad. Whether the pixel
// data is all there is not tested here, so a file cut off in its rows still parses.
Expected<BmpHeader> parseBmp(std::span<const uint8_t> f)
{
    Reader r(f);
    if (r.le16() != 0x4D42)
        return failWith(kUnknownFormat);
    // The file size and the reserved words are skipped: bounds come from the span, so a wrong size
    // field does not matter.
    r.le32();
    r.le32();
    BmpHeader h;
    h.offBits = r.le32();
    h.headerSize = r.le32();
    if (!r.ok())
        return failWith(kErrBadData);
    if (h.headerSize == 12) { // BITMAPCOREHEADER
        h.width = r.le16();
        // The height is signed here and the width is not, so a core header can also describe a
        // top-down picture. Fields this header lacks keep their zeros: compression 0 is BI_RGB,
        // clrUsed 0 a full palette, and a resolution of 0 is later reported as 96 dpi.
        h.height = int16_t(r.le16());
        r.le16();
        h.bits = r.le16();
    } else if (h.headerSize >= 40 && h.headerSize <= 124) {
        h.width = int32_t(r.le32());
        h.height = int32_t(r.le32());
        r.le16();
        h.bits = r.le16();
        h.compression = r.le32();
        r.le32();
        h.xPpm = int32_t(r.le32());
        h.yPpm = int32_t(r.le32());
        h.clrUsed = r.le32();
        r.le32();
        if (h.compression == BI_BITFIELDS) {
            // Masks follow a 40-byte header, or sit inside the larger ones at the same place.
            for (uint32_t& m : h.masks)
                m = r.le32();
        }
    } else {
        return failWith(kErrBadData, "unknown bitmap header");
    }
    if (!r.ok())
        return failWith(kErrBadData);
    // INT32_MIN is refused because its positive counterpart does not fit the int32_t height of
    // PageInfo.
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN)
        return failWith(kErrSize);
    if (!sizeAllowed(h.width, h.height < 0 ? -h.height : h.height))
        return failWith(kErrSize);
    // The only depth and coding pairs let through; the code below and both callers rely on it, for
    // instance in treating every BI_BITFIELDS page as 16 or 32 bits.
    const bool rgb = h.compression == BI_RGB;
    const bool ok = (h.bits == 1 && rgb) || (h.bits == 4 && (rgb || h.compression == BI_RLE4)) ||
                    (h.bits == 8 && (rgb || h.compression == BI_RLE8)) || (h.bits == 24 && rgb) ||
                    ((h.bits == 16 || h.bits == 32) && (rgb || h.compression == BI_BITFIELDS));
    if (!ok)
        return failWith(kErrBadData, "unsupported bitmap coding");
    // Run codes address rows upwards from the bottom, and decodeRle writes them that way without
    // looking at the sign of the height.
    if ((h.compression == BI_RLE4 || h.compression == BI_RLE8) && h.height < 0)
        return failWith(kErrBadData);
    if (h.bits <= 8) {
        const uint32_t full = 1u << h.bits;
        // Zero means a full table, and a larger count is cut to what the depth can index: at 8
        // bits, 20 gives 20 entries and 300 gives 256. A count above 4096 is taken as damage.
        const uint32_t n = h.clrUsed == 0 ? full : std::min(h.clrUsed, full);
        if (h.clrUsed > 4096)
            return failWith(kErrBadData);
        Reader p(f, 14 + uint64_t(h.headerSize) + (h.compression == BI_BITFIELDS && h.headerSize == 40 ? 12 : 0));
        // Core headers store blue, green, red triples; the longer headers add a fourth byte, which
        // is read past and left zero in the palette.
        const unsigned entry = h.headerSize == 12 ? 3 : 4;
        for (uint32_t i = 0; i < n; ++i) {
            RGBQUAD q{};
            q.rgbBlue = p.u8();
            q.rgbGreen = p.u8();
            q.rgbRed = p.u8();
            if (entry == 4)
                p.u8();
            h.palette.push_back(q);
        }
        if (!p.ok())
            return failWith(kErrBadData, "truncated colour table");
    }
    return h;
}

// Depth of the DIB that bmpLoad builds. bmpInfo reports the same value, so the two must keep
// sharing this function.
unsigned deliveredBits(const BmpHeader& h)
{
    if (h.compression == BI_BITFIELDS)
        return 24;
    return h.bits;
}

// Bit position and width of a mask, for scaling a field to 8 bits.
void maskShape(uint32_t m, int& shift, int& width)
{
    // Only the lowest unbroken run of ones counts. Mask 0x07E0 gives shift 5 and width 6; an empty
    // mask gives width 0, which field turns into 0.
    shift = 0;
    width = 0;
    if (!m)
        return;
    while (!(m & 1)) {
        m >>= 1;
        ++shift;
    }
    while (m & 1) {
        m >>= 1;
        ++width;
    }
}

uint8_t field(uint32_t px, int shift, int width)
{
    if (width == 0)
        return 0;
    const uint32_t v = (px >> shift) & ((1u << width) - 1);
    // Wide fields keep their top 8 bits; narrow ones are scaled with rounding so that full scale
    // reaches 255. For 5 bits, 31 gives 255 and 16 gives (4080 + 15) / 31 = 132.
    return uint8_t(width >= 8 ? v >> (width - 8) : (v * 255 + ((1u << width) - 1) / 2) / ((1u << width) - 1));
}

// RLE8 / RLE4 (the Windows bitmap run codes): runs and absolute runs may not leave the row, and a
// delta may not leave the picture.
Status decodeRle(std::span<const uint8_t> f, const BmpHeader& h, DibOut& out)
{
    const bool four = h.compression == BI_RLE4;
    Reader r(f, h.offBits);
    if (!r.ok())
        return failWith(kErrBadData);
    int64_t x = 0, y = 0; // y counts from the bottom row
    const int64_t w = h.width, ht = h.height;
    // Pixels past the row's end are dropped, as Windows does: encoders that code the padded
    // width are common.
    auto put = [&](unsigned v) {
        // x still advances for a dropped pixel, so the bounds test of a later delta sees the coded
        // position.
        if (x < w && y < ht) {
            uint8_t* row = out.block.data() + out.bitsOffset + std::size_t(y) * out.stride;
            setPixelIndex(row, four ? 4 : 8, uint32_t(x), v);
        }
        ++x;
    };
    // Ends at the end-of-bitmap code or once y passes the top row, so a stream without that final
    // code is accepted.
    while (y < ht) {
        const uint8_t a = r.u8();
        const uint8_t b = r.u8();
        if (!r.ok())
            return failWith(kErrBadData, "truncated run data");
        if (a > 0) {
            // In RLE4 the two nibbles of b alternate, high one first: a = 5 with b = 0x12 gives 1,
            // 2, 1, 2, 1.
            for (unsigned i = 0; i < a; ++i)
                put(four ? ((i & 1) ? b & 0x0F : b >> 4) : b);
        } else if (b == 0) {
            x = 0;
            ++y;
        } else if (b == 1) {
            break;
        } else if (b == 2) {
            const uint8_t dx = r.u8();
            const uint8_t dy = r.u8();
            if (!r.ok() || x + dx > w || y + dy > ht)
                return failWith(kErrBadData, "delta past the picture");
            x += dx;
            y += dy;
        } else {
            // Absolute runs are padded to an even byte count, and the pad must be consumed to stay
            // in step. Five RLE4 pixels take 3 bytes, so 4 are read.
            const unsigned bytes = four ? (b + 1u) / 2 : b;
            auto data = r.bytes(bytes + (bytes & 1));
            if (!r.ok())
                return failWith(kErrBadData, "truncated run data");
            for (unsigned i = 0; i < b; ++i)
                put(four ? ((i & 1) ? data[i / 2] & 0x0F : data[i / 2] >> 4) : data[i]);
        }
    }
    return {};
}

} // namespace

Expected<PageInfo> bmpInfo(std::span<const uint8_t> f)
{
    auto h = parseBmp(f);
    if (!h)
        return Unexpected<Error>{h.error()};
    PageInfo info;
    info.pages = 1;
    info.width = int32_t(h->width);
    info.height = int32_t(h->height < 0 ? -h->height : h->height);
    info.bits = int(deliveredBits(*h));
    info.xDpi = h->xPpm > 0 ? dib::pelsPerMeterToDpi(h->xPpm) : 96;
    info.yDpi = h->yPpm > 0 ? dib::pelsPerMeterToDpi(h->yPpm) : 96;
    info.compression = h->compression == BI_RLE4 || h->compression == BI_RLE8 ? "Run Length" : "None";
    return info;
}

Expected<std::vector<uint8_t>> bmpLoad(std::span<const uint8_t> f)
{
    auto hx = parseBmp(f);
    if (!hx)
        return Unexpected<Error>{hx.error()};
    const BmpHeader& h = *hx;
    const int64_t height = h.height < 0 ? -h.height : h.height;
    const std::size_t srcStride = dib::rowStride(h.width, h.bits);
    const bool coded = h.compression == BI_RLE4 || h.compression == BI_RLE8;
    if (!coded) {
        // The rows must be in the file before any memory is taken for them. Writers that leave
        // the last row's padding out are common: a short last row is accepted.
        const uint64_t need = uint64_t(srcStride) * uint64_t(height);
        const uint64_t rowBytes = (uint64_t(h.width) * h.bits + 7) / 8;
        // The offset is tested first so that the subtraction cannot wrap. A 24-bit page 3 wide and
        // 2 high has a stride of 12 but 9 bytes of pixels a row, so 24 - 12 + 9 = 21 bytes are
        // enough.
        if (h.offBits > f.size() || need - srcStride + rowBytes > f.size() - h.offBits)
            return failWith(kErrBadData, "truncated pixel data");
    }
    const unsigned bits = deliveredBits(h);
    DibOut out;
    if (auto s = newDib(out, h.width, height, bits, h.palette, h.xPpm > 0 ? dib::pelsPerMeterToDpi(h.xPpm) : 96,
                        h.yPpm > 0 ? dib::pelsPerMeterToDpi(h.yPpm) : 96);
        !s)
        return Unexpected<Error>{s.error()};
    // Keep the file's own resolution fields exactly (no dpi round trip).
    if (h.xPpm > 0)
        out.header().biXPelsPerMeter = h.xPpm;
    if (h.yPpm > 0)
        out.header().biYPelsPerMeter = h.yPpm;
    if (coded) {
        // The size of run-coded data is not known beforehand, so decodeRle checks its offset and
        // each read itself.
        if (auto s = decodeRle(f, h, out); !s)
            return Unexpected<Error>{s.error()};
        // The move is needed because block is a member of a local and would otherwise be copied.
        return std::move(out.block);
    }
    const uint8_t* src = f.data() + h.offBits;
    const std::size_t avail = f.size() - h.offBits;
    int sr = 0, sg = 0, sb = 0, wr = 0, wg = 0, wb = 0;
    if (h.compression == BI_BITFIELDS) {
        maskShape(h.masks[0], sr, wr);
        maskShape(h.masks[1], sg, wg);
        maskShape(h.masks[2], sb, wb);
    }
    for (int64_t y = 0; y < height; ++y) {
        // Row of the file that holds picture row y: in a bottom-up file of 3 rows, y = 0 is stored
        // row 2.
        const int64_t stored = h.height < 0 ? y : height - 1 - y;
        const std::size_t off = std::size_t(stored) * srcStride;
        // Only the last stored row can come out shorter than the stride, and the check above
        // ensures that it still holds all its pixels.
        const std::size_t n = std::min(srcStride, avail - off);
        const uint8_t* s = src + off;
        uint8_t* d = out.rowTop(y);
        if (h.compression != BI_BITFIELDS) {
            std::memcpy(d, s, std::min(n, out.stride));
            continue;
        }
        const unsigned bpp = h.bits / 8;
        for (int64_t x = 0; x < h.width && std::size_t(x + 1) * bpp <= n; ++x) {
            uint32_t px = 0;
            for (unsigned i = 0; i < bpp; ++i)
                px |= uint32_t(s[x * bpp + i]) << (8 * i);
            // The masks are stored red, green, blue, while DIB pixels run blue, green, red.
            d[3 * x] = field(px, sb, wb);
            d[3 * x + 1] = field(px, sg, wg);
            d[3 * x + 2] = field(px, sr, wr);
        }
    }
    return std::move(out.block);
}

// Writes an uncompressed bottom-up file with a 40-byte header, whatever the row order of the
// source DIB.
Expected<std::vector<uint8_t>> bmpEncode(const dib::ConstView& v)
{
    // The offset, biClrUsed and the table itself must agree on this count. With 16 colours at 8
    // bits the pixels start at 14 + 40 + 64 = 118; above 8 bits there is no table and they start
    // at 54.
    const uint32_t entries = v.bitCount <= 8 ? (v.paletteCount ? v.paletteCount : 1u << v.bitCount) : 0;
    const uint64_t image = uint64_t(v.stride) * uint64_t(v.height);
    const uint64_t off = 14 + 40 + 4 * uint64_t(entries);
    // The header's size and offset fields are 32 bits wide, so a larger file could not be
    // described.
    if (off + image > 0xFFFFFFFFu)
        return failWith(kErrSize);
    std::vector<uint8_t> out(std::size_t(off + image), 0);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfSize = DWORD(off + image);
    fh.bfOffBits = DWORD(off);
    std::memcpy(out.data(), &fh, sizeof fh);
    BITMAPINFOHEADER ih{};
    ih.biSize = 40;
    ih.biWidth = v.width;
    ih.biHeight = v.height;
    ih.biPlanes = 1;
    ih.biBitCount = WORD(v.bitCount);
    ih.biCompression = BI_RGB;
    ih.biSizeImage = DWORD(image);
    ih.biXPelsPerMeter = v.header->biXPelsPerMeter;
    ih.biYPelsPerMeter = v.header->biYPelsPerMeter;
    ih.biClrUsed = entries;
    std::memcpy(out.data() + 14, &ih, sizeof ih);
    // Without a source palette nothing is copied, and the reserved entries keep the zeros the
    // buffer was created with.
    for (uint32_t i = 0; i < entries && i < v.paletteCount; ++i)
        std::memcpy(out.data() + 54 + 4 * i, &v.palette[i], 4);
    for (int32_t y = 0; y < v.height; ++y)
        std::memcpy(out.data() + off + std::size_t(v.height - 1 - y) * v.stride, v.row(y), v.stride);
    return out;
}

} // namespace kv::imagekit::detail
