// Photoshop documents: the merged image that follows the layer section, raw or PackBits coded.
#include "platform/imagekit/kit_p.h"

namespace kv::imagekit::detail {

namespace {

// The values are the header's own mode numbers, read and written as they stand, so they can't be
// renumbered. Modes not listed here are refused by parsePsd.
enum Mode { kBitmap = 0, kGrey = 1, kIndexed = 2, kRgb = 3, kCmyk = 4 };

// What parsePsd gathers ahead of the pixels; psdInfo and psdLoad both work from it. The palette
// stays empty for RGB and CMYK, and the 96 dpi defaults hold unless a resolution block gives a
// usable value.
struct Psd {
    unsigned channels = 0;
    int64_t height = 0;
    int64_t width = 0;
    unsigned depth = 0;
    unsigned mode = 0;
    std::vector<RGBQUAD> palette;
    int xDpi = 96;
    int yDpi = 96;
    unsigned compression = 0;
    // For raw data the first plane starts here, for PackBits the table of row lengths.
    std::size_t dataStart = 0; // after the compression word
};

// Walks the sections in file order: header, colour table, resources, layers, compression word.
// Where a section starts is known once the one before it has been stepped over, so the reads can't
// be reordered. Whether the pixels are complete is left to psdLoad.
Expected<Psd> parsePsd(std::span<const uint8_t> f)
{
    Reader r(f);
    Psd p;
    if (r.be32() != 0x38425053 || r.be16() != 1)
        return failWith(kUnknownFormat);
    r.skip(6);
    p.channels = r.be16();
    p.height = r.be32();
    p.width = r.be32();
    p.depth = r.be16();
    p.mode = r.be16();
    // One check stands for the whole run of header reads above, so it has to come before their
    // values are used.
    if (!r.ok())
        return failWith(kErrBadData, "truncated header");
    if (p.channels < 1 || p.channels > 56)
        return failWith(kErrBadData, "bad channel count");
    if (!sizeAllowed(p.width, p.height))
        return failWith(kErrSize);
    // A 32-bit RGB file, for one, stops here. The row arithmetic and the sample step in psdLoad
    // rely on depths of 1, 8 and 16.
    const bool ok = (p.mode == kBitmap && p.depth == 1) ||
                    ((p.mode == kGrey || p.mode == kRgb || p.mode == kCmyk) && (p.depth == 8 || p.depth == 16)) ||
                    (p.mode == kIndexed && p.depth == 8);
    if (!ok)
        return failWith(kErrBadData, "unsupported colour mode");
    // psdLoad uses planes up to index 2 for RGB and index 3 for CMYK. Further channels, such as
    // alpha, are allowed and left unread.
    if ((p.mode == kRgb && p.channels < 3) || (p.mode == kCmyk && p.channels < 4))
        return failWith(kErrBadData, "too few channels");

    const uint32_t modeLength = r.be32();
    auto modeData = r.bytes(modeLength);
    if (!r.ok())
        return failWith(kErrBadData, "truncated colour table");
    if (p.mode == kIndexed) {
        if (modeData.size() < 768)
            return failWith(kErrBadData, "short colour table");
        // The table holds 256 reds, then 256 greens, then 256 blues, while RGBQUAD starts with
        // blue. Entry 5 takes its blue from byte 517, its green from 261 and its red from 5.
        for (int i = 0; i < 256; ++i)
            p.palette.push_back(RGBQUAD{modeData[512 + i], modeData[256 + i], modeData[i], 0});
    } else if (p.mode == kGrey) {
        p.palette = greyRamp(256);
    } else if (p.mode == kBitmap) {
        // Set bits are black.
        p.palette = {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}};
    }

    const uint32_t resLength = r.be32();
    const std::size_t resStart = r.pos();
    if (!r.skip(resLength))
        return failWith(kErrBadData, "truncated resources");
    // A reader of its own keeps a damaged block from moving r, which already stands at the layer
    // section. Trouble inside the resources just ends the search and leaves the resolution found
    // so far.
    Reader res(f.subspan(resStart, resLength));
    // Twelve bytes is the smallest block: 4 of signature, 2 of id, 2 of empty padded name and 4 of
    // size.
    while (res.remaining() >= 12) {
        if (res.be32() != 0x3842494D) // "8BIM"
            break;
        const unsigned id = res.be16();
        const unsigned nameLength = res.u8();
        // The length byte and the name together fill an even number of bytes: a name of 4 skips 5,
        // one of 3 skips 3, an empty one skips 1.
        res.skip(nameLength + ((nameLength + 1) & 1));
        const uint32_t size = res.be32();
        auto data = res.bytes(size);
        // Block data is padded to an even length too, and the size does not count the pad byte.
        res.skip(size & 1);
        if (!res.ok())
            break;
        if (id == 0x03ED && data.size() >= 16) { // ResolutionInfo: 16.16 fixed dots per inch
            Reader d(data);
            const uint32_t h = d.be32();
            d.be16();
            d.be16();
            const uint32_t v = d.be32();
            // Adding half before the shift rounds to the nearest whole number: 0x00488000 is 72.5
            // and gives 73. A result of 0 is refused below, so the default stays.
            const int hx = int((h + 0x8000) >> 16), vx = int((v + 0x8000) >> 16);
            if (hx > 0 && hx < 100000)
                p.xDpi = hx;
            if (vx > 0 && vx < 100000)
                p.yDpi = vx;
        }
    }
    const uint32_t layerLength = r.be32();
    if (!r.skip(layerLength))
        return failWith(kErrBadData, "truncated layer section");
    p.compression = r.be16();
    if (!r.ok())
        return failWith(kErrBadData, "no image data");
    // psdLoad takes whatever is not 0 as PackBits, so no other value may pass.
    if (p.compression > 1)
        return failWith(kErrBadData, "unsupported compression");
    p.dataStart = r.pos();
    return p;
}

// Depth of the DIB that psdLoad builds, not of the file: 16-bit grey comes out as 8, RGB and CMYK
// both as 24. psdInfo reports the same value.
unsigned outBits(const Psd& p)
{
    switch (p.mode) {
    case kBitmap: return 1;
    case kGrey:
    case kIndexed: return 8;
    default: return 24;
    }
}

// PackBits (the Macintosh run coding) of one row into exactly `out.size()` bytes.
bool unpackRow(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    // Stops as soon as the row is full, so input left over is ignored, while input that ends early
    // or a packet reaching past the row fails. Each turn consumes at least one byte, which
    // guarantees an end.
    std::size_t i = 0, o = 0;
    while (o < out.size()) {
        if (i >= in.size())
            return false;
        // The signed reading of the byte picks the packet: 0 to 127 copies n + 1 bytes, -1 to -127
        // repeats the next byte 1 - n times, -128 does nothing. The bytes FE 07 give n = -2 and so
        // 07 three times.
        const int n = int8_t(in[i++]);
        if (n >= 0) {
            const std::size_t len = std::size_t(n) + 1;
            if (i + len > in.size() || o + len > out.size())
                return false;
            std::memcpy(&out[o], &in[i], len);
            i += len;
            o += len;
        } else if (n != -128) {
            const std::size_t len = std::size_t(1 - n);
            if (i >= in.size() || o + len > out.size())
                return false;
            std::memset(&out[o], in[i++], len);
            o += len;
        }
    }
    return true;
}

} // namespace

Expected<PageInfo> psdInfo(std::span<const uint8_t> f)
{
    auto p = parsePsd(f);
    if (!p)
        return Unexpected<Error>{p.error()};
    PageInfo info;
    info.pages = 1;
    info.width = int32_t(p->width);
    info.height = int32_t(p->height);
    info.bits = int(outBits(*p));
    info.xDpi = p->xDpi;
    info.yDpi = p->yDpi;
    info.compression = p->compression ? "Run Length" : "None";
    return info;
}

Expected<std::vector<uint8_t>> psdLoad(std::span<const uint8_t> f)
{
    auto px = parsePsd(f);
    if (!px)
        return Unexpected<Error>{px.error()};
    const Psd& p = *px;
    const unsigned bits = outBits(p);
    // Bytes of one row of one plane, rounded up: 10 pixels take 2 bytes at depth 1 and 20 at depth
    // 16.
    const std::size_t rowBytes = std::size_t((uint64_t(p.width) * p.depth + 7) / 8);
    const unsigned used = p.mode == kRgb ? 3 : p.mode == kCmyk ? 4 : 1;
    // The planes must be in the file (PackBits turns 2 bytes into at most 128) before any
    // memory is taken for them.
    const uint64_t planeBytes = uint64_t(rowBytes) * uint64_t(p.height) * used;
    // parsePsd has read as far as dataStart, so the subtraction can't go below zero.
    const uint64_t available = f.size() - p.dataStart;
    // 128 bytes from 2 make the factor of 64. The row table counts as available here as well,
    // which merely loosens the bound; the exact checks come with the reads.
    if (planeBytes > (p.compression ? available * 64 : available))
        return failWith(kErrBadData, "truncated image data");
    DibOut out;
    if (auto s = newDib(out, p.width, p.height, bits, p.palette, p.xDpi, p.yDpi); !s)
        return Unexpected<Error>{s.error()};

    // The planes we need, each height rows of rowBytes.
    std::vector<std::vector<uint8_t>> planes(used);
    for (auto& pl : planes)
        pl.resize(rowBytes * std::size_t(p.height));
    Reader r(f, p.dataStart);
    const uint64_t rows = uint64_t(p.channels) * uint64_t(p.height);
    if (p.compression == 0) {
        // Raw planes follow one another in channel order, so the wanted ones come first and the
        // rest needn't be touched.
        for (unsigned c = 0; c < used; ++c) {
            auto plane = r.bytes(uint64_t(rowBytes) * uint64_t(p.height));
            if (!r.ok())
                return failWith(kErrBadData, "truncated image data");
            std::memcpy(planes[c].data(), plane.data(), plane.size());
        }
    } else {
        std::vector<uint16_t> counts(std::size_t(std::min<uint64_t>(rows, uint64_t(used) * uint64_t(p.height))));
        Reader table(f, p.dataStart);
        for (auto& c : counts)
            c = table.be16();
        if (!table.ok())
            return failWith(kErrBadData, "truncated row table");
        // The packed rows start after the whole table, which has 2 bytes for each row of each
        // channel, wanted or not: 4 channels of 100 rows put them 800 bytes past dataStart.
        r.seek(p.dataStart + 2 * rows);
        for (unsigned c = 0; c < used; ++c)
            for (int64_t y = 0; y < p.height; ++y) {
                auto in = r.bytes(counts[std::size_t(c * p.height + y)]);
                if (!r.ok())
                    return failWith(kErrBadData, "truncated image data");
                if (!unpackRow(in, std::span<uint8_t>(planes[c].data() + std::size_t(y) * rowBytes, rowBytes)))
                    return failWith(kErrBadData, "bad run data");
            }
    }
    const unsigned step = p.depth == 16 ? 2 : 1; // 16-bit samples: the high byte
    for (int64_t y = 0; y < p.height; ++y) {
        uint8_t* d = out.rowTop(y);
        const std::size_t at = std::size_t(y) * rowBytes;
        // These rows already have the DIB's layout and are copied whole. 16-bit grey has to go
        // through the loop below, which picks out the samples.
        if (bits == 1 || (bits == 8 && step == 1)) {
            std::memcpy(d, planes[0].data() + at, rowBytes);
            continue;
        }
        for (int64_t x = 0; x < p.width; ++x) {
            // Samples are big-endian, so at a step of 2 this lands on the high byte.
            const std::size_t i = at + std::size_t(x) * step;
            if (bits == 8) {
                d[x] = planes[0][i];
            } else if (p.mode == kRgb) {
                d[3 * x] = planes[2][i];
                d[3 * x + 1] = planes[1][i];
                d[3 * x + 2] = planes[0][i];
            } else {
                // Stored CMYK is inverted (255 = no ink).
                const unsigned k = planes[3][i];
                // With inverted ink the product of colour and black is the light left over: 200
                // with k = 128 gives 25600 / 255 = 100, and k = 255 leaves the colour as it is.
                d[3 * x] = uint8_t(planes[2][i] * k / 255);
                d[3 * x + 1] = uint8_t(planes[1][i] * k / 255);
                d[3 * x + 2] = uint8_t(planes[0][i] * k / 255);
            }
        }
    }
    // The block is a member of a local, which a plain return would copy.
    return std::move(out.block);
}

// Writes a single raw image without layers. The view is expected to be 1, 8 or 24 bits deep, the
// depths the row loop tells apart.
Expected<std::vector<uint8_t>> psdEncode(const dib::ConstView& v)
{
    std::vector<uint8_t> out;
    auto be16 = [&](unsigned x) {
        out.push_back(uint8_t(x >> 8));
        out.push_back(uint8_t(x));
    };
    auto be32 = [&](uint32_t x) {
        be16(x >> 16);
        be16(x & 0xFFFF);
    };
    // A grey-mode file carries no colour table, so the palette must really be a grey one; other
    // 8-bit pictures keep theirs in indexed mode.
    const bool grey = v.bitCount == 8 && isGreyPalette(v.palette, v.paletteCount);
    const unsigned mode = v.bitCount == 1 ? kBitmap : v.bitCount == 24 ? kRgb : grey ? kGrey : kIndexed;
    const unsigned channels = mode == kRgb ? 3 : 1;
    out.insert(out.end(), {'8', 'B', 'P', 'S'});
    be16(1);
    out.insert(out.end(), 6, 0);
    be16(channels);
    be32(uint32_t(v.height));
    be32(uint32_t(v.width));
    be16(v.bitCount == 1 ? 1 : 8);
    be16(mode);
    if (mode == kIndexed) {
        be32(768);
        for (int c = 0; c < 3; ++c)
            for (unsigned i = 0; i < 256; ++i) {
                // The table has a fixed size of 768 bytes, so entries the palette lacks are filled
                // with black.
                const RGBQUAD q = i < v.paletteCount ? v.palette[i] : RGBQUAD{0, 0, 0, 0};
                out.push_back(c == 0 ? q.rgbRed : c == 1 ? q.rgbGreen : q.rgbBlue);
            }
    } else {
        be32(0);
    }
    // ResolutionInfo (0x03ED): dots per inch as 16.16 fixed, unit 1 = inches.
    be32(28);
    out.insert(out.end(), {'8', 'B', 'I', 'M'});
    be16(0x03ED);
    be16(0); // empty name, padded
    // The section length of 28 written above is 4 + 2 + 2 + 4 for the block's head plus these 16
    // bytes, so the two numbers must change together.
    be32(16);
    be32(uint32_t(headerDpiX(*v.header)) << 16);
    be16(1);
    be16(1);
    be32(uint32_t(headerDpiY(*v.header)) << 16);
    be16(1);
    be16(1);
    be32(0); // no layers
    be16(0); // raw image data
    // The DIB's row padding is left out, as the format has none.
    const std::size_t rowBytes = (std::size_t(v.width) * (v.bitCount == 1 ? 1 : 8) + 7) / 8;
    // In bitmap mode a set bit is black: a DIB pixel whose colour is dark.
    bool darkIndex[2] = {false, false};
    if (v.bitCount == 1)
        for (unsigned i = 0; i < 2; ++i) {
            const RGBQUAD q = i < v.paletteCount ? v.palette[i] : RGBQUAD{BYTE(i ? 255 : 0), BYTE(i ? 255 : 0), BYTE(i ? 255 : 0), 0};
            // The weights add up to 100, so 12800 stands for a brightness of 128. Pure red gives
            // 7650 and counts as dark, pure yellow 22695 and counts as light.
            darkIndex[i] = q.rgbRed * 30 + q.rgbGreen * 59 + q.rgbBlue * 11 < 12800;
        }
    out.reserve(out.size() + rowBytes * channels * std::size_t(v.height));
    for (unsigned c = 0; c < channels; ++c)
        for (int32_t y = 0; y < v.height; ++y) {
            const uint8_t* s = v.row(y);
            if (v.bitCount == 24) {
                // DIB pixels are stored blue, green, red, so channel 0, red, is found at offset 2
                // and channel 2, blue, at offset 0.
                for (int32_t x = 0; x < v.width; ++x)
                    out.push_back(s[3 * x + (2 - c)]);
            } else if (v.bitCount == 8) {
                out.insert(out.end(), s, s + rowBytes);
            } else {
                for (std::size_t b = 0; b < rowBytes; ++b) {
                    // With a palette of black then white, index 0 is the dark one, so the byte F0
                    // becomes 0F.
                    uint8_t o = 0;
                    for (int k = 0; k < 8; ++k)
                        if (darkIndex[(s[b] >> (7 - k)) & 1])
                            o |= uint8_t(0x80 >> k);
                    out.push_back(o);
                }
            }
        }
    return out;
}

} // namespace kv::imagekit::detail
