// Truevision TGA pictures: colour-mapped, true-colour and grey, raw or run-length coded.
#include "platform/imagekit/kit_p.h"

namespace kv::imagekit::detail {

namespace {

// Field values as stored, before they are judged. Two of them are packed: bit 3 of type marks
// run-length coding, with the base type (1 mapped, 2 true colour, 3 grey) in the low three bits,
// and descriptor bits 0x20 and 0x10 give the row and pixel direction.
struct TgaHeader {
    unsigned idLength = 0;
    unsigned mapType = 0;
    unsigned type = 0;
    unsigned mapFirst = 0;
    unsigned mapLength = 0;
    unsigned mapEntryBits = 0;
    int64_t width = 0;
    int64_t height = 0;
    unsigned depth = 0;
    unsigned descriptor = 0;
};

// Reads the fixed 18 bytes in order. A short input is reported through ok, which callers must test
// before they use the fields.
TgaHeader readHeader(std::span<const uint8_t> f, bool& ok)
{
    Reader r(f);
    TgaHeader h;
    h.idLength = r.u8();
    h.mapType = r.u8();
    h.type = r.u8();
    h.mapFirst = r.le16();
    h.mapLength = r.le16();
    h.mapEntryBits = r.u8();
    // The picture's origin, two words that are stepped over.
    r.le16();
    r.le16();
    h.width = r.le16();
    h.height = r.le16();
    h.depth = r.u8();
    h.descriptor = r.u8();
    ok = r.ok();
    return h;
}

// Limits the header to combinations that tgaLoad has a branch for. Types 9, 10 and 11 are 1, 2 and
// 3 with run-length coding, so both forms share the depth rules below.
bool plausible(const TgaHeader& h)
{
    const unsigned base = h.type & 7;
    if (h.mapType > 1 || (h.type & ~8u) == 0 || base > 3 || (h.descriptor & 0xC0))
        return false;
    if (h.width == 0 || h.height == 0)
        return false;
    // A true-colour or grey picture may carry a map too. tgaLoad has to step over it, so its entry
    // size matters even there.
    if (h.mapType == 1 && h.mapEntryBits != 15 && h.mapEntryBits != 16 && h.mapEntryBits != 24 && h.mapEntryBits != 32)
        return false;
    switch (base) {
    case 1: return h.mapType == 1 && h.depth == 8;
    case 2: return h.depth == 15 || h.depth == 16 || h.depth == 24 || h.depth == 32;
    default: return h.depth == 8;
    }
}

// Expects two readable bytes for 15 and 16 bits and at least three otherwise. A fourth byte and
// the top bit of a 16-bit value are ignored.
RGBQUAD colourOf(const uint8_t* p, unsigned bits)
{
    if (bits == 15 || bits == 16) {
        const unsigned v = p[0] | p[1] << 8;
        // Repeating the top bits at the bottom stretches 0..31 over 0..255: 31 gives 248 | 7 = 255
        // and 16 gives 128 | 4 = 132. A plain shift would stop at 248.
        auto five = [](unsigned x) { return uint8_t((x << 3) | (x >> 2)); };
        return RGBQUAD{five(v & 31), five((v >> 5) & 31), five((v >> 10) & 31), 0};
    }
    return RGBQUAD{p[0], p[1], p[2], 0};
}

} // namespace

// Judges the header alone; tgaInfo goes on to compare it with the length of the file.
bool looksLikeTga(std::span<const uint8_t> f)
{
    bool ok = false;
    const TgaHeader h = readHeader(f, ok);
    return ok && plausible(h);
}

Expected<PageInfo> tgaInfo(std::span<const uint8_t> f)
{
    bool ok = false;
    const TgaHeader h = readHeader(f, ok);
    if (!ok || !plausible(h))
        return failWith(kErrBadData);
    // TGA has no signature: the header is only believed when the file holds what it describes.
    const uint64_t mapBytes = h.mapType == 1 ? uint64_t(h.mapLength) * ((h.mapEntryBits + 7) / 8) : 0;
    const uint64_t dataStart = 18 + uint64_t(h.idLength) + mapBytes;
    const uint64_t pixels = uint64_t(h.width) * uint64_t(h.height) * ((h.depth + 7) / 8);
    // The first test must stay first, or the unsigned subtraction would wrap. How long run-length
    // data should be isn't known without decoding it, so there it is enough that some data
    // follows.
    if (dataStart > f.size() || (!(h.type & 8) && pixels > f.size() - dataStart) || ((h.type & 8) && dataStart == f.size()))
        return failWith(kErrBadData, "truncated picture data");
    PageInfo info;
    info.pages = 1;
    info.width = int32_t(h.width);
    info.height = int32_t(h.height);
    info.bits = (h.type & 7) == 2 ? 24 : 8;
    info.compression = h.type & 8 ? "Run Length" : "None";
    return info;
}

Expected<std::vector<uint8_t>> tgaLoad(std::span<const uint8_t> f)
{
    bool ok = false;
    const TgaHeader h = readHeader(f, ok);
    if (!ok || !plausible(h))
        return failWith(kErrBadData);
    if (!sizeAllowed(h.width, h.height))
        return failWith(kErrSize);
    // The id text and the map lie between the 18-byte header and the pixels, so both are passed
    // over in turn even when they aren't used.
    Reader r(f, 18);
    r.skip(h.idLength);
    const unsigned base = h.type & 7;
    std::vector<RGBQUAD> palette;
    if (h.mapType == 1) {
        const unsigned entryBytes = (h.mapEntryBits + 7) / 8;
        auto map = r.bytes(uint64_t(h.mapLength) * entryBytes);
        if (!r.ok())
            return failWith(kErrBadData, "truncated colour map");
        if (base == 1) {
            // Indices address the map from mapFirst; a DIB's table starts at 0.
            palette.assign(256, RGBQUAD{0, 0, 0, 0});
            // With mapFirst 16 and mapLength 240 the loop fills 16 to 255 and leaves 0 to 15
            // black. Entries beyond 255 are dropped, since an 8-bit pixel can't reach them.
            for (unsigned i = 0; i < h.mapLength && h.mapFirst + i < 256; ++i)
                palette[h.mapFirst + i] = colourOf(&map[i * entryBytes], h.mapEntryBits);
        }
    }
    if (base == 3)
        palette = greyRamp(256);
    const unsigned pixelBytes = (h.depth + 7) / 8;
    // Held against the bytes left before newDib and the pixel buffer take memory, so a header
    // alone can't cause a large allocation.
    const uint64_t count = uint64_t(h.width) * uint64_t(h.height);
    // A run packet of 1 + pixelBytes bytes yields at most 128 pixels.
    if ((h.type & 8) ? count > uint64_t(r.remaining()) * 128 : count * pixelBytes > r.remaining())
        return failWith(kErrBadData, "truncated picture data");
    const unsigned outBits = base == 2 ? 24 : 8;
    DibOut out;
    if (auto s = newDib(out, h.width, h.height, outBits, palette, 96, 96); !s)
        return Unexpected<Error>{s.error()};

    // Unpacked in file order first and arranged into rows afterwards, because a packet may run
    // over the end of a row.
    std::vector<uint8_t> pixels(std::size_t(count * pixelBytes));
    if (h.type & 8) {
        uint64_t done = 0;
        while (done < count) {
            const uint8_t packet = r.u8();
            // 0x83 repeats one pixel 4 times; 0x03 is followed by 4 separate pixels.
            const unsigned n = (packet & 0x7F) + 1u;
            if (!r.ok())
                return failWith(kErrBadData, "truncated run data");
            // Has to precede the copies below, which write n pixels from done on without a further
            // check.
            if (done + n > count)
                return failWith(kErrBadData, "run past the picture");
            if (packet & 0x80) {
                auto px = r.bytes(pixelBytes);
                if (!r.ok())
                    return failWith(kErrBadData, "truncated run data");
                for (unsigned i = 0; i < n; ++i)
                    std::memcpy(&pixels[std::size_t(done + i) * pixelBytes], px.data(), pixelBytes);
            } else {
                auto px = r.bytes(uint64_t(n) * pixelBytes);
                if (!r.ok())
                    return failWith(kErrBadData, "truncated run data");
                std::memcpy(&pixels[std::size_t(done) * pixelBytes], px.data(), px.size());
            }
            done += n;
        }
    } else {
        auto px = r.bytes(pixels.size());
        if (!r.ok())
            return failWith(kErrBadData, "truncated picture data");
        std::memcpy(pixels.data(), px.data(), px.size());
    }

    const bool topDown = h.descriptor & 0x20;
    const bool rightToLeft = h.descriptor & 0x10;
    for (int64_t y = 0; y < h.height; ++y) {
        // Output rows are counted from the top. With 3 rows stored bottom-up, y = 0 takes stored
        // row 2.
        const int64_t stored = topDown ? y : h.height - 1 - y;
        const uint8_t* s = &pixels[std::size_t(stored * h.width) * pixelBytes];
        uint8_t* d = out.rowTop(y);
        for (int64_t x = 0; x < h.width; ++x) {
            // Mirrored rows are read from their far end: in a width of 4, x = 0 takes stored pixel
            // 3.
            const uint8_t* p = s + std::size_t(rightToLeft ? h.width - 1 - x : x) * pixelBytes;
            if (outBits == 8) {
                // A palette index or grey level goes over unchanged, since the palette above was
                // laid out to match.
                d[x] = p[0];
            } else {
                const RGBQUAD q = colourOf(p, h.depth);
                d[3 * x] = q.rgbBlue;
                d[3 * x + 1] = q.rgbGreen;
                d[3 * x + 2] = q.rgbRed;
            }
        }
    }
    return std::move(out.block);
}

// Takes 8 or 24-bit views, whose pixels fill whole bytes, and writes them uncoded: grey as type 3,
// other palettes as type 1 with a map, 24 bits as type 2.
Expected<std::vector<uint8_t>> tgaEncode(const dib::ConstView& v)
{
    // The header has 16 bits for each side.
    if (v.width > 0xFFFF || v.height > 0xFFFF)
        return failWith(kErrSize);
    const bool grey = v.bitCount == 8 && isGreyPalette(v.palette, v.paletteCount);
    const bool mapped = v.bitCount == 8 && !grey;
    // Bytes not set below stay 0: no id text, a map that starts at index 0, the origin at 0,0.
    std::vector<uint8_t> out(18, 0);
    out[1] = mapped ? 1 : 0;
    out[2] = mapped ? 1 : grey ? 3 : 2;
    if (mapped) {
        // The count is little-endian, 0x0100 with its low byte first.
        out[5] = 0;
        out[6] = 1; // 256 entries
        out[7] = 24;
    }
    out[12] = uint8_t(v.width);
    out[13] = uint8_t(v.width >> 8);
    out[14] = uint8_t(v.height);
    out[15] = uint8_t(v.height >> 8);
    out[16] = uint8_t(v.bitCount);
    out[17] = 0; // rows bottom-up, as in a DIB
    if (mapped)
        for (unsigned i = 0; i < 256; ++i) {
            // The header promises 256 entries, so a shorter palette is filled up with black.
            const RGBQUAD q = i < v.paletteCount ? v.palette[i] : RGBQUAD{0, 0, 0, 0};
            out.push_back(q.rgbBlue);
            out.push_back(q.rgbGreen);
            out.push_back(q.rgbRed);
        }
    const std::size_t rowBytes = std::size_t(v.width) * (v.bitCount / 8);
    out.reserve(out.size() + rowBytes * std::size_t(v.height));
    // Row 0 of the view is the top one, so counting down gives the order the descriptor states.
    // The pixels are already blue, green, red and lose just the DIB's row padding.
    for (int32_t y = v.height - 1; y >= 0; --y) {
        const uint8_t* s = v.row(y);
        out.insert(out.end(), s, s + rowBytes);
    }
    return out;
}

} // namespace kv::imagekit::detail
