// ZSoft PCX pictures and DCX files (a table of up to 1023 PCX pages).
#include "platform/imagekit/kit_p.h"

namespace kv::imagekit::detail {

namespace {

// Stored low byte first, so a DCX file begins with the bytes B1 68 DE 3A; dcxAppend writes them
// and isDcx looks for them.
constexpr uint32_t kDcxMagic = 0x3ADE68B1; // 987654321
// The page table has one slot more than this, 1024 in all, because a zero entry must end it even
// when it is full.
constexpr int kDcxMaxPages = 1023;
constexpr std::size_t kPcxHeader = 128;

// Header facts once parsePcx has checked them: a size within the limits, a plane layout pcxLoad
// can unpack, lines long enough for the width. bytesPerLine counts a single plane, so a scan line
// takes bytesPerLine * planes bytes.
struct PcxHeader {
    unsigned version = 0;
    bool rle = true;
    unsigned bitsPerPlane = 0;
    int64_t width = 0;
    int64_t height = 0;
    int xDpi = 0;
    int yDpi = 0;
    RGBQUAD headerPalette[16] = {};
    unsigned planes = 0;
    unsigned bytesPerLine = 0;
};

// The page spans of a PCX or DCX file.
Expected<std::vector<std::span<const uint8_t>>> pageSpans(std::span<const uint8_t> f)
{
    // The spans point into f without copying, so the file's bytes must outlive the result.
    std::vector<std::span<const uint8_t>> pages;
    if (!isDcx(f)) {
        pages.push_back(f);
        return pages;
    }
    Reader r(f, 4);
    std::vector<uint32_t> offsets;
    // One turn more than the page limit: 1023 pages and their closing zero pass, a nonzero 1024th
    // entry is refused.
    for (int i = 0; i <= kDcxMaxPages; ++i) {
        const uint32_t off = r.le32();
        // Must come before the zero test: past the end le32 returns 0, which would otherwise pass
        // for the end of the table.
        if (!r.ok())
            return failWith(kErrBadData, "truncated page table");
        if (off == 0)
            break;
        if (i == kDcxMaxPages)
            return failWith(kErrBadData, "too many pages");
        // An offset below 8 would point into the magic or the first table entry. One equal to the
        // file size is refused too, so a page has at least one byte.
        if (off < 8 || off >= f.size())
            return failWith(kErrBadData, "page offset outside the file");
        offsets.push_back(off);
    }
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // A page runs to the next larger offset, or to the end of the file.
        uint64_t end = f.size();
        // Offsets need not ascend, so the end is searched for among all of them. With 5000 and
        // 4100 in a 9000-byte file, the first page is 5000 to 9000 and the second 4100 to 5000.
        for (uint32_t o : offsets)
            if (o > offsets[i] && o < end)
                end = o;
        pages.push_back(f.subspan(offsets[i], std::size_t(end - offsets[i])));
    }
    if (pages.empty())
        return failWith(kErrBadData, "no pages");
    return pages;
}

// Reads the fields strictly in file order, so dropping or swapping a read shifts those after it.
// The picture data is not looked at: a page cut off after a good header passes here and fails in
// pcxLoad.
Expected<PcxHeader> parsePcx(std::span<const uint8_t> p)
{
    Reader r(p);
    PcxHeader h;
    if (r.u8() != 0x0A)
        return failWith(kErrBadData, "not a PCX page");
    h.version = r.u8();
    h.rle = r.u8() == 1;
    h.bitsPerPlane = r.u8();
    const int64_t xmin = r.le16(), ymin = r.le16(), xmax = r.le16(), ymax = r.le16();
    h.xDpi = r.le16();
    h.yDpi = r.le16();
    for (RGBQUAD& q : h.headerPalette) {
        q.rgbRed = r.u8();
        q.rgbGreen = r.u8();
        q.rgbBlue = r.u8();
    }
    // Steps over byte 64; the plane count is at 65.
    r.u8();
    h.planes = r.u8();
    h.bytesPerLine = r.le16();
    // The fields read end at byte 68, but the picture data starts at 128, and pcxLoad subtracts
    // kPcxHeader from the page size relying on this check.
    if (!r.ok() || p.size() < kPcxHeader)
        return failWith(kErrBadData, "truncated header");
    // The corners are inclusive: 0 to 639 is 640 pixels. In signed 64-bit arithmetic a swapped
    // pair such as 10 and 5 gives -4, which sizeAllowed refuses.
    h.width = xmax - xmin + 1;
    h.height = ymax - ymin + 1;
    if (!sizeAllowed(h.width, h.height))
        return failWith(kErrSize);
    const unsigned bp = h.bitsPerPlane, pl = h.planes;
    const bool ok = (bp == 1 && (pl == 1 || pl == 4)) || (bp == 4 && pl == 1) || (bp == 8 && (pl == 1 || pl == 3 || pl == 4));
    if (!ok)
        return failWith(kErrBadData, "unsupported plane layout");
    // pcxLoad indexes the planes by pixel up to the width, which stays inside a line only because
    // of this test. 640 one-bit pixels need 80 bytes.
    if (uint64_t(h.bytesPerLine) * 8 < uint64_t(h.width) * bp)
        return failWith(kErrBadData, "line shorter than the picture");
    if (h.xDpi <= 0 || h.xDpi > 10000)
        h.xDpi = 96;
    if (h.yDpi <= 0 || h.yDpi > 10000)
        h.yDpi = 96;
    return h;
}

// Bits of the DIB a page becomes: four one-bit planes and one 4-bit plane both give 4, three or
// four 8-bit planes give 24.
unsigned outBits(const PcxHeader& h)
{
    if (h.bitsPerPlane == 8)
        return h.planes == 1 ? 8 : 24;
    return h.planes == 4 || h.bitsPerPlane == 4 ? 4 : 1;
}

// n is 2 or 16. The header's colours are passed over when the first n are all black or the version
// is 3; two colours then become black and white, sixteen the table below.
std::vector<RGBQUAD> headerColours(const PcxHeader& h, unsigned n)
{
    bool any = false;
    for (unsigned i = 0; i < n; ++i)
        any |= h.headerPalette[i].rgbRed || h.headerPalette[i].rgbGreen || h.headerPalette[i].rgbBlue;
    if (n == 2 && (!any || h.version == 3))
        return greyRamp(2);
    if (!any || h.version == 3) {
        // The 16 standard EGA colours, as Windows paints them.
        static const uint8_t ega[16][3] = {{0, 0, 0}, {0, 0, 128}, {0, 128, 0}, {0, 128, 128}, {128, 0, 0},
                                           {128, 0, 128}, {128, 128, 0}, {192, 192, 192}, {128, 128, 128},
                                           {0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0}, {255, 0, 255},
                                           {255, 255, 0}, {255, 255, 255}};
        std::vector<RGBQUAD> p;
        // The table is in red, green, blue order, while RGBQUAD begins with blue.
        for (auto& c : ega)
            p.push_back(RGBQUAD{c[2], c[1], c[0], 0});
        return p;
    }
    return std::vector<RGBQUAD>(h.headerPalette, h.headerPalette + n);
}

} // namespace

bool isDcx(std::span<const uint8_t> f)
{
    return f.size() >= 8 && (uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16 | uint32_t(f[3]) << 24) == kDcxMagic;
}

// Reads the page table and one page header, without decoding. The bits reported are those of the
// DIB pcxLoad would make, not the bits per plane of the file.
Expected<PageInfo> pcxInfo(std::span<const uint8_t> f, int page)
{
    auto pages = pageSpans(f);
    if (!pages)
        return Unexpected<Error>{pages.error()};
    if (page > int(pages->size()))
        return failWith(kErrPage);
    auto h = parsePcx((*pages)[std::size_t(page - 1)]);
    if (!h)
        return Unexpected<Error>{h.error()};
    PageInfo info;
    info.pages = int(pages->size());
    info.width = int32_t(h->width);
    info.height = int32_t(h->height);
    info.bits = int(outBits(*h));
    info.xDpi = h->xDpi;
    info.yDpi = h->yDpi;
    info.compression = h->rle ? "Run Length" : "None";
    return info;
}

Expected<std::vector<uint8_t>> pcxLoad(std::span<const uint8_t> f, int page)
{
    auto pages = pageSpans(f);
    if (!pages)
        return Unexpected<Error>{pages.error()};
    if (page > int(pages->size()))
        return failWith(kErrPage);
    const auto p = (*pages)[std::size_t(page - 1)];
    auto hx = parsePcx(p);
    if (!hx)
        return Unexpected<Error>{hx.error()};
    const PcxHeader& h = *hx;
    const unsigned bits = outBits(h);

    // A run byte pair yields at most 63 bytes: a page whose lines cannot come from the data left
    // is refused before memory is taken for it.
    const uint64_t decoded = uint64_t(h.bytesPerLine) * h.planes * uint64_t(h.height);
    // Cannot wrap: parsePcx has refused pages shorter than the header.
    const uint64_t available = p.size() - kPcxHeader;
    // A 640 x 480 page of 8 bits decodes to 307200 bytes, so as run-length data it needs at least
    // 4877 bytes.
    if (decoded > (h.rle ? available * 63 : available))
        return failWith(kErrBadData, "truncated picture data");
    std::vector<RGBQUAD> palette;
    if (bits == 1)
        palette = headerColours(h, 2);
    else if (bits == 4)
        palette = headerColours(h, 16);
    else if (bits == 8) {
        // The 256-colour table follows the picture data: 0x0C and 768 bytes at the page's end.
        if (p.size() >= kPcxHeader + 769 && p[p.size() - 769] == 0x0C) {
            const uint8_t* c = p.data() + p.size() - 768;
            for (int i = 0; i < 256; ++i)
                palette.push_back(RGBQUAD{c[3 * i + 2], c[3 * i + 1], c[3 * i], 0});
        } else {
            // Without the marker at exactly that place, each pixel value is taken as its grey
            // level.
            palette = greyRamp(256);
        }
    }
    DibOut out;
    if (auto s = newDib(out, h.width, h.height, bits, palette, h.xDpi, h.yDpi); !s)
        return Unexpected<Error>{s.error()};

    // The whole page is one run-length stream; runs may cross planes and lines.
    const uint64_t lineBytes = uint64_t(h.bytesPerLine) * h.planes;
    const uint64_t total = lineBytes * uint64_t(h.height);
    if (total > 0x7FFFFFFFu)
        return failWith(kErrSize);
    // One scan line, its planes one after the other: plane k starts at k * bytesPerLine.
    std::vector<uint8_t> plane(static_cast<std::size_t>(lineBytes));
    Reader r(p, kPcxHeader);
    // The run state lives outside the row loop so that a run begun at the end of one line goes on
    // in the next.
    uint8_t runValue = 0;
    unsigned runLeft = 0;
    for (int64_t y = 0; y < h.height; ++y) {
        for (std::size_t i = 0; i < plane.size(); ++i) {
            if (!h.rle) {
                plane[i] = r.u8();
            } else {
                if (runLeft == 0) {
                    const uint8_t b = r.u8();
                    // The two top bits mark a count in the low six: C5 20 is five bytes of 20. A
                    // lower byte stands for itself, a run of one.
                    if (b >= 0xC0) {
                        runLeft = b & 0x3F;
                        runValue = r.u8();
                    } else {
                        runLeft = 1;
                        runValue = b;
                    }
                }
                if (runLeft == 0) { // a zero-length run: read on
                    // Byte i is still unfilled. Stepping back lets the loop's ++i return to it,
                    // for i = 0 by unsigned wrap-round.
                    --i;
                    if (!r.ok())
                        break;
                    continue;
                }
                plane[i] = runValue;
                --runLeft;
            }
            if (!r.ok())
                return failWith(kErrBadData, "truncated picture data");
        }
        if (!r.ok())
            return failWith(kErrBadData, "truncated picture data");
        uint8_t* d = out.rowTop(y);
        const std::size_t bpl = h.bytesPerLine;
        if (h.planes == 1) {
            // One-plane lines are packed like DIB rows, but their lengths may differ: five 8-bit
            // pixels can come as a 6-byte line for an 8-byte row. The shorter length keeps the
            // copy inside both.
            std::memcpy(d, plane.data(), std::min(out.stride, bpl));
            if (bits <= 8) {
                // Bits past the width stay as read: a DIB ignores them.
            }
        } else if (bits == 4) {
            // Plane 0 holds the lowest bit of the index: a pixel with bits 1, 0, 1, 0 in planes 0
            // to 3 has index 5.
            for (int64_t x = 0; x < h.width; ++x) {
                unsigned v = 0;
                for (unsigned pl = 0; pl < 4; ++pl)
                    v |= ((plane[pl * bpl + std::size_t(x >> 3)] >> (7 - (x & 7))) & 1u) << pl;
                setPixelIndex(d, 4, uint32_t(x), v);
            }
        } else {
            // The planes come red, green, blue, and the DIB wants blue first. A fourth plane is
            // decoded to keep the stream in step, then left out.
            for (int64_t x = 0; x < h.width; ++x) {
                d[3 * x + 2] = plane[std::size_t(x)];
                d[3 * x + 1] = plane[bpl + std::size_t(x)];
                d[3 * x] = plane[2 * bpl + std::size_t(x)];
            }
        }
    }
    return std::move(out.block);
}

namespace {

// Packs n bytes greedily into runs of at most 63, the largest count six bits hold. Three bytes A0
// become C3 A0. A single byte of C0 or more also needs a count, so C5 becomes C1 C5; bare, it
// would be read as a count itself.
void encodeLine(const uint8_t* s, std::size_t n, std::vector<uint8_t>& out)
{
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = 1;
        while (i + run < n && run < 63 && s[i + run] == s[i])
            ++run;
        if (run > 1 || s[i] >= 0xC0)
            out.push_back(uint8_t(0xC0 | run));
        out.push_back(s[i]);
        i += run;
    }
}

} // namespace

Expected<std::vector<uint8_t>> pcxEncode(const dib::ConstView& v)
{
    if (v.width > 0xFFFF || v.height > 0xFFFF)
        return failWith(kErrSize);
    const unsigned bits = v.bitCount;
    // 4-bit pixels are split into four one-bit planes and 24-bit ones into three colour planes,
    // layouts that parsePcx accepts.
    const unsigned planes = bits == 4 ? 4 : bits == 24 ? 3 : 1;
    const unsigned perPlane = bits == 4 ? 1 : bits == 24 ? 8 : bits;
    std::size_t bpl = (std::size_t(v.width) * perPlane + 7) / 8;
    bpl += bpl & 1; // lines are an even number of bytes
    std::vector<uint8_t> out(kPcxHeader, 0);
    out[0] = 0x0A;
    // Version 5 also matters for reading back: with 3, headerColours would ignore the colours
    // stored below.
    out[1] = 5;
    out[2] = 1;
    out[3] = uint8_t(perPlane);
    auto put16 = [&](std::size_t at, unsigned val) {
        out[at] = uint8_t(val);
        out[at + 1] = uint8_t(val >> 8);
    };
    // The smallest coordinates stay 0, so these are the largest ones: 640 x 480 stores 639 and
    // 479.
    put16(8, unsigned(v.width - 1));
    put16(10, unsigned(v.height - 1));
    put16(12, unsigned(headerDpiX(*v.header)));
    put16(14, unsigned(headerDpiY(*v.header)));
    if (bits <= 4)
        for (unsigned i = 0; i < 16 && i < v.paletteCount; ++i) {
            out[16 + 3 * i] = v.palette[i].rgbRed;
            out[17 + 3 * i] = v.palette[i].rgbGreen;
            out[18 + 3 * i] = v.palette[i].rgbBlue;
        }
    out[65] = uint8_t(planes);
    put16(66, unsigned(bpl));
    put16(68, bits == 8 && isGreyPalette(v.palette, v.paletteCount) ? 2 : 1);
    std::vector<uint8_t> line(bpl * planes);
    for (int32_t y = 0; y < v.height; ++y) {
        // The 4-bit branch only sets bits, and the padding byte is not written at all, so
        // leftovers of the previous row would show through without this.
        std::fill(line.begin(), line.end(), 0);
        const uint8_t* s = v.row(y);
        if (bits == 1 || bits == 8) {
            std::memcpy(line.data(), s, std::min(bpl, (std::size_t(v.width) * bits + 7) / 8));
        } else if (bits == 4) {
            for (int32_t x = 0; x < v.width; ++x) {
                const unsigned idx = pixelIndex(s, 4, uint32_t(x));
                for (unsigned pl = 0; pl < 4; ++pl)
                    if (idx >> pl & 1)
                        line[pl * bpl + std::size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
            }
        } else {
            for (int32_t x = 0; x < v.width; ++x) {
                line[std::size_t(x)] = s[3 * x + 2];
                line[bpl + std::size_t(x)] = s[3 * x + 1];
                line[2 * bpl + std::size_t(x)] = s[3 * x];
            }
        }
        // Each plane is packed by itself, so no run crosses a plane or line, though pcxLoad would
        // follow one that did.
        for (unsigned pl = 0; pl < planes; ++pl)
            encodeLine(line.data() + pl * bpl, bpl, out);
    }
    if (bits == 8) {
        // The table is always 256 entries long, filled up with black, because pcxLoad looks for
        // the marker exactly 769 bytes before the page's end.
        out.push_back(0x0C);
        for (unsigned i = 0; i < 256; ++i) {
            const RGBQUAD q = i < v.paletteCount ? v.palette[i] : RGBQUAD{0, 0, 0, 0};
            out.push_back(q.rgbRed);
            out.push_back(q.rgbGreen);
            out.push_back(q.rgbBlue);
        }
    }
    return out;
}

// Builds a new file, with the old pages copied unchanged and the table written afresh. If
// `existing` is a plain PCX, pageSpans gives it as one page and the result is a two-page DCX. The
// new page's content is not checked here.
Expected<std::vector<uint8_t>> dcxAppend(std::span<const uint8_t> existing, std::span<const uint8_t> pcx)
{
    auto pages = pageSpans(existing);
    if (!pages)
        return Unexpected<Error>{pages.error()};
    if (pages->size() >= std::size_t(kDcxMaxPages))
        return failWith(kErrPage, "a DCX file holds at most 1023 pages");
    pages->push_back(pcx);
    // The magic and 1024 entries: 4100 bytes, which is also where the first page starts. At most
    // 1023 entries are filled, so the closing zero is left from the initial fill.
    const std::size_t table = 4 + 4 * (kDcxMaxPages + 1);
    uint64_t total = table;
    for (auto& p : *pages)
        total += p.size();
    // Page offsets are stored in 32 bits.
    if (total > 0xFFFFFFFFu)
        return failWith(kErrSize);
    std::vector<uint8_t> out(table, 0);
    out.reserve(std::size_t(total));
    auto put32 = [&](std::size_t at, uint32_t val) {
        for (int i = 0; i < 4; ++i)
            out[at + std::size_t(i)] = uint8_t(val >> (8 * i));
    };
    put32(0, kDcxMagic);
    for (std::size_t i = 0; i < pages->size(); ++i) {
        // The offset is the size before the page is appended, so this must precede the insert.
        put32(4 + 4 * i, uint32_t(out.size()));
        out.insert(out.end(), (*pages)[i].begin(), (*pages)[i].end());
    }
    return out;
}

} // namespace kv::imagekit::detail
