// Pages in memory: decoding through the imaging kit, the check, binarising and cropping.

#include "card/q7rmcvbf/vbf_p.h"

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vbf {

namespace {

bool endsWithNoCase(const std::string& s, std::string_view tail)
{
    return s.size() >= tail.size() && kv::text::equalsNoCase(std::string_view(s).substr(s.size() - tail.size()), tail);
}

int16_t codeOfKit(int code)
{
    namespace ik = kv::imagekit;
    switch (code) {
    case ik::kUnknownFormat: return kNotFormat;
    case ik::kErrNoMemory: return kNoMemory;
    case ik::kErrOpen: return kCannotRead;
    case ik::kErrRead: return kCannotRead;
    case ik::kErrPage: return kDamaged;
    case ik::kErrSize: return kPageSize;
    case ik::kErrBadData: return kDamaged;
    default: return kDamaged;
    }
}

uint8_t luminance(uint8_t b, uint8_t g, uint8_t r)
{
    return uint8_t((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// Whether the file states its resolution (BMP: the header's pixels per metre; PCX: its dots per
// inch; TIFF: both resolution tags). Other formats are taken at the kit's word.
bool storedResolution(std::span<const uint8_t> f, int format, int page)
{
    if (format == kv::imagekit::kFormatTiff) {
        kv::imagekit::tiff::MemorySource src(f);
        kv::imagekit::tiff::DirectoryInfo d;
        if (kv::imagekit::tiff::readDirectory(src, page, d) != kv::imagekit::tiff::FallbackError::None)
            return true;
        return d.hasResolution && d.xResolution > 0 && d.yResolution > 0;
    }
    if (format == kv::imagekit::kFormatPcx)
        return f.size() >= 16 && (f[12] | f[13] << 8) != 0 && (f[14] | f[15] << 8) != 0;
    if (format == kv::imagekit::kFormatBmp)
        // BITMAPFILEHEADER (14) + BITMAPINFOHEADER: biXPelsPerMeter at 38, biYPelsPerMeter at 42.
        return f.size() >= 46 && (f[38] | f[39] | f[40] | f[41]) != 0 && (f[42] | f[43] | f[44] | f[45]) != 0;
    return true;
}

// The card program's own image files are single-page little-endian TIFFs of one T.6 strip, which
// are decoded here straight into their rows; anything else, or anything doubtful, the kit reads.
struct G4File {
    uint32_t width = 0, height = 0;
    bool zeroIsBlack = false;
    std::span<const uint8_t> strip;
    int dpi = 96, ydpi = 96; // as the kit reports them
};

bool parseG4(std::span<const uint8_t> f, G4File& g)
{
    const auto u16 = [&](std::size_t at) { return uint32_t(f[at] | f[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) { return uint32_t(u16(at) | u16(at + 2) << 16); };
    if (f.size() < 8 || f[0] != 'I' || f[1] != 'I' || u16(2) != 42)
        return false;
    const std::size_t ifd = u32(4);
    if (ifd < 8 || ifd > f.size() || f.size() - ifd < 6)
        return false;
    // The entries and the next directory's offset, which must be none: one page only.
    const std::size_t count = u16(ifd);
    if ((f.size() - ifd - 6) / 12 < count || u32(ifd + 2 + 12 * count) != 0)
        return false;
    uint32_t width = 0, height = 0, compression = 0, photometric = 2, bits = 1, samples = 1, fill = 1, t6 = 0;
    uint32_t rowsPerStrip = 0xFFFFFFFFu, stripAt = 0, stripBytes = 0, unit = 2;
    bool haveStrip = false, haveBytes = false;
    float res[2] = {0, 0};
    int haveRes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        const uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
        const bool scalar = n == 1 && (type == 3 || type == 4);
        const uint32_t v = type == 3 ? u16(e + 8) : u32(e + 8);
        switch (tag) {
        case 256: case 257: case 258: case 259: case 262: case 266: case 273: case 277: case 278: case 279:
        case 293: case 296:
            if (!scalar)
                return false;
            break;
        case 282: case 283: {
            const std::size_t at = u32(e + 8);
            if (type != 5 || n != 1 || at > f.size() || f.size() - at < 8 || u32(at + 4) == 0)
                return false;
            res[tag - 282] = float(double(u32(at)) / double(u32(at + 4)));
            ++haveRes;
            continue;
        }
        case 322: case 323: case 324: case 325: return false; // tiled
        default: continue;
        }
        switch (tag) {
        case 256: width = v; break;
        case 257: height = v; break;
        case 258: bits = v; break;
        case 259: compression = v; break;
        case 262: photometric = v; break;
        case 266: fill = v; break;
        case 273:
            stripAt = v;
            haveStrip = true;
            break;
        case 277: samples = v; break;
        case 278: rowsPerStrip = v; break;
        case 279:
            stripBytes = v;
            haveBytes = true;
            break;
        case 293: t6 = v; break;
        default: unit = v; break;
        }
    }
    if (compression != 4 || bits != 1 || samples != 1 || fill != 1 || t6 != 0 || photometric > 1 || unit < 1 ||
        unit > 3 || !haveStrip || !haveBytes || rowsPerStrip < height || stripAt > f.size() ||
        stripBytes > f.size() - stripAt || width == 0 || height == 0 ||
        uint64_t(width) * uint64_t(height) > kVbfMaxPixels)
        return false;
    g.width = width;
    g.height = height;
    g.zeroIsBlack = photometric == 1;
    g.strip = f.subspan(stripAt, stripBytes);
    // The kit's figures: 96 without both resolutions or without a unit, whole dots per inch
    // otherwise, carried through the pixels-per-metre of its bitmap header.
    int x = 96, y = 96;
    const float scale = unit == 3 ? 2.54f : 1.0f;
    if (unit != 1 && haveRes == 2 && res[0] > 0 && res[0] * scale < 100000 && res[1] > 0 && res[1] * scale < 100000) {
        x = std::max(1, int(res[0] * scale + 0.5f));
        y = std::max(1, int(res[1] * scale + 0.5f));
    }
    g.dpi = kv::dib::pelsPerMeterToDpi(kv::dib::dpiToPelsPerMeter(x));
    g.ydpi = kv::dib::pelsPerMeterToDpi(kv::dib::dpiToPelsPerMeter(y));
    return true;
}

// Every byte of the rows is written (1 black, the bits past the width and the padding 0).
bool decodeG4(const G4File& g, std::span<uint8_t> rows, std::size_t stride)
{
    kv::fax::DecodeParams params;
    params.mode = kv::fax::Mode::Mmr;
    params.width = g.width;
    params.height = g.height;
    if (kv::fax::decode(params, g.strip, rows, stride) != kv::fax::kOk)
        return false;
    if (g.zeroIsBlack) {
        // The page's 1 is the coded white.
        const std::size_t n = (std::size_t(g.width) + 7) / 8;
        const uint8_t tail = (g.width & 7) ? uint8_t(0xFF << (8 - (g.width & 7))) : 0xFF;
        for (uint32_t y = 0; y < g.height; ++y) {
            uint8_t* r = rows.data() + std::size_t(y) * stride;
            for (std::size_t i = 0; i < n; ++i)
                r[i] = uint8_t(~r[i]);
            r[n - 1] &= tail;
        }
    }
    return true;
}

// The description of a card's G4 page: its resolution is 0 when the file states none.
void describeG4(std::span<const uint8_t> f, const G4File& g, Page& page)
{
    page.width = int32_t(g.width);
    page.height = int32_t(g.height);
    page.bits = 1;
    page.stride = strideOf(g.width, 1);
    page.format = kv::imagekit::kFormatTiff;
    page.dpi = g.dpi;
    page.ydpi = g.ydpi;
    if ((g.dpi == 96 || g.ydpi == 96) && !storedResolution(f, page.format, 1))
        page.dpi = page.ydpi = 0;
}

// A picture file whole. Only a regular file is opened, and never waiting (a pipe put in its place
// after the check gives nothing rather than a hang); it is read in one call of its stated size, a
// call coming back short at that size being its end. A file grown or shrunk since is read on to
// its end.
int16_t readBytes(const std::string& path, std::string& bytes)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return kNotFound;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOMEM ? kNoMemory : kCannotRead;
    const std::size_t stated = std::size_t(st.st_size);
    std::size_t have = 0;
    int16_t result = kOk;
    try {
        bytes.resize(stated + 1);
        for (;;) {
            if (have == bytes.size())
                bytes.resize(have + (std::size_t(1) << 16));
            const std::size_t asked = bytes.size() - have;
            const ssize_t n = ::read(fd, bytes.data() + have, asked);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = errno == ENOMEM ? kNoMemory : kCannotRead;
                break;
            }
            have += std::size_t(n);
            if (n == 0 || (have == stated && std::size_t(n) < asked))
                break;
        }
    } catch (const std::bad_alloc&) {
        result = kNoMemory;
    }
    ::close(fd);
    if (result != kOk) {
        bytes.clear();
        return result;
    }
    bytes.resize(have);
    return kOk;
}

} // namespace

std::size_t strideOf(int64_t width, int bits)
{
    return std::size_t((width * bits + 31) / 32 * 4);
}

bool makePage(Page& page, int32_t width, int32_t height, int bits)
{
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kVbfMaxPixels)
        return false;
    page.width = width;
    page.height = height;
    page.bits = bits;
    page.stride = strideOf(width, bits);
    try {
        // White: 0 bits for black-and-white, 255 for grey and colour.
        page.rows.assign(page.stride * std::size_t(height), bits == 1 ? 0 : 255);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int16_t pageFromDib(std::span<const uint8_t> dib, Page& page)
{
    auto v = kv::dib::view(dib);
    if (!v)
        return kDamaged;
    const auto& src = *v;
    int bits = int(src.bitCount);
    std::vector<uint8_t> widened;
    const kv::dib::ConstView* s = &src;
    kv::dib::ConstView wide;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
        // 16 and 32-bit pages (and bit fields) come down to 24 bits first.
        auto r = kv::imagekit::colorResolution(dib, 24, {});
        if (!r)
            return r.error().code == ENOMEM ? kNoMemory : kPixelFormat;
        widened = std::move(*r);
        auto w = kv::dib::view(std::span<const uint8_t>(widened));
        if (!w)
            return kPixelFormat;
        wide = *w;
        s = &wide;
        bits = 24;
    }
    // Palette pages: black-and-white stays 1 bit; a grey palette becomes 8-bit grey; any other
    // palette becomes colour.
    std::vector<uint8_t> lum(256, 0);
    bool greyPalette = true;
    for (uint32_t i = 0; i < s->paletteCount && i < 256; ++i) {
        const RGBQUAD& q = s->palette[i];
        lum[i] = luminance(q.rgbBlue, q.rgbGreen, q.rgbRed);
        if (q.rgbBlue != q.rgbGreen || q.rgbGreen != q.rgbRed)
            greyPalette = false;
    }
    int outBits = bits == 24 ? 24 : bits == 1 && greyPalette ? 1 : greyPalette ? 8 : 24;
    if (!makePage(page, s->width, s->height, outBits))
        return uint64_t(s->width) * uint64_t(s->height) > kVbfMaxPixels ? kPageSize : kNoMemory;
    page.dpi = kv::dib::pelsPerMeterToDpi(s->header->biXPelsPerMeter);
    page.ydpi = kv::dib::pelsPerMeterToDpi(s->header->biYPelsPerMeter);
    if (bits == 1 && outBits == 1 && s->paletteCount >= 2) {
        // Whole bytes: as stored when index 1 is the dark entry, inverted when index 0 is.
        const bool oneIsBlack = lum[1] < 128, zeroIsBlack = lum[0] < 128;
        const std::size_t n = (std::size_t(s->width) + 7) / 8;
        const uint8_t tail = (s->width & 7) ? uint8_t(0xFF << (8 - (s->width & 7))) : 0xFF;
        for (int32_t y = 0; y < s->height; ++y) {
            const uint8_t* in = s->row(y);
            uint8_t* out = page.row(y);
            if (oneIsBlack && !zeroIsBlack)
                std::copy_n(in, n, out);
            else if (zeroIsBlack && !oneIsBlack)
                for (std::size_t i = 0; i < n; ++i)
                    out[i] = uint8_t(~in[i]);
            else
                std::fill_n(out, n, uint8_t(oneIsBlack ? 0xFF : 0x00));
            out[n - 1] &= tail;
        }
        return kOk;
    }
    for (int32_t y = 0; y < s->height; ++y) {
        const uint8_t* in = s->row(y);
        uint8_t* out = page.row(y);
        for (int32_t x = 0; x < s->width; ++x) {
            unsigned idx = 0;
            if (bits == 24) {
                if (outBits == 24) {
                    std::copy_n(in + 3 * x, 3, out + 3 * x);
                    continue;
                }
            } else if (bits == 1) {
                idx = (in[x >> 3] >> (7 - (x & 7))) & 1;
            } else if (bits == 4) {
                idx = (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
            } else {
                idx = in[x];
            }
            if (idx >= s->paletteCount)
                idx = 0;
            if (outBits == 1) {
                if (lum[idx] < 128)
                    out[x >> 3] |= uint8_t(0x80 >> (x & 7));
            } else if (outBits == 8) {
                out[x] = lum[idx];
            } else {
                const RGBQUAD& q = s->palette[idx];
                out[3 * x] = q.rgbBlue;
                out[3 * x + 1] = q.rgbGreen;
                out[3 * x + 2] = q.rgbRed;
            }
        }
    }
    return kOk;
}

bool isContainerPath(const std::string& path)
{
    return endsWithNoCase(path, ".kvp") || endsWithNoCase(path, ".kim") || endsWithNoCase(path, ".sac") ||
           endsWithNoCase(path, ".tif");
}

int16_t filePageCount(const std::string& path, int& pages)
{
    pages = 0;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return kNotFound;
    auto info = kv::imagekit::fileInfo(std::filesystem::path(path));
    if (!info)
        return codeOfKit(info.error().code);
    if (info->format != kv::imagekit::kFormatBmp && info->format != kv::imagekit::kFormatPcx &&
        info->format != kv::imagekit::kFormatTiff)
        return kNotFormat;
    pages = info->pages;
    return kOk;
}

namespace {

// Reads exactly n bytes at offset at; false on an error or a file shorter than asked.
bool readAt(int fd, uint8_t* to, std::size_t n, uint64_t at)
{
    while (n > 0) {
        const ssize_t got = ::pread(fd, to, n, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        to += got;
        n -= std::size_t(got);
        at += uint64_t(got);
    }
    return true;
}

// A plain black-and-white BMP (the scanner's and the cut-out's own pages): its rows are read
// straight into the page, which has the same stride, so neither the whole file nor a decoded
// copy is held beside it. False for anything else or anything doubtful, which the kit then reads.
bool loadPlainBmp(const std::string& path, Page& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const uint64_t size = uint64_t(st.st_size);
    uint8_t h[14 + 40];
    if (!readAt(fd, h, sizeof h, 0))
        return false;
    const auto u16 = [&](std::size_t at) { return uint32_t(h[at] | h[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) { return uint32_t(u16(at) | u16(at + 2) << 16); };
    const uint32_t pixelsAt = u32(10), headerSize = u32(14), planes = u16(26), bits = u16(28),
                   compression = u32(30), colours = u32(46);
    const int32_t width = int32_t(u32(18)), height = int32_t(u32(22));
    const int32_t xppm = int32_t(u32(38)), yppm = int32_t(u32(42));
    if (h[0] != 'B' || h[1] != 'M' || headerSize < 40 || headerSize > 1024 || planes != 1 || bits != 1 ||
        compression != 0 || (colours != 0 && colours != 2) || width <= 0 || height == 0 ||
        height == INT32_MIN || xppm < 0 || yppm < 0)
        return false;
    const int32_t rows = height < 0 ? -height : height;
    const uint64_t paletteAt = 14 + uint64_t(headerSize);
    uint8_t palette[8];
    if (paletteAt + 8 > pixelsAt || !readAt(fd, palette, 8, paletteAt))
        return false;
    // Grey entries only (a coloured palette makes a colour page); index 0 and 1 as B, G, R, 0.
    bool black[2];
    for (int i = 0; i < 2; ++i) {
        const uint8_t* q = palette + 4 * i;
        if (q[0] != q[1] || q[1] != q[2])
            return false;
        black[i] = luminance(q[0], q[1], q[2]) < 128;
    }
    if (!makePage(out, width, rows, 1))
        return false;
    const std::size_t stride = out.stride;
    if (pixelsAt + uint64_t(stride) * uint64_t(rows) > size || !readAt(fd, out.rows.data(), out.rows.size(), pixelsAt)) {
        out = Page();
        return false;
    }
    // Top-down as the page keeps them; dark bits set; the bits past the width and the row's
    // padding cleared.
    const std::size_t n = (std::size_t(width) + 7) / 8;
    const uint8_t tail = (width & 7) ? uint8_t(0xFF << (8 - (width & 7))) : 0xFF;
    const bool invert = black[0] && !black[1];
    const bool same = black[0] == black[1];
    const uint8_t fill = black[1] ? 0xFF : 0x00;
    auto finish = [&](uint8_t* r) {
        if (same)
            std::fill_n(r, n, fill);
        else if (invert)
            for (std::size_t i = 0; i < n; ++i)
                r[i] = uint8_t(~r[i]);
        r[n - 1] &= tail;
        std::fill(r + n, r + stride, uint8_t(0));
    };
    if (height > 0)
        for (int32_t y = 0, z = rows - 1; y < z; ++y, --z)
            std::swap_ranges(out.row(y), out.row(y) + stride, out.row(z));
    for (int32_t y = 0; y < rows; ++y)
        finish(out.row(y));
    // As the kit reads a BMP: its pixels per metre, and none at all when either is missing.
    out.dpi = xppm > 0 && yppm > 0 ? kv::dib::pelsPerMeterToDpi(xppm) : 0;
    out.ydpi = xppm > 0 && yppm > 0 ? kv::dib::pelsPerMeterToDpi(yppm) : 0;
    out.format = kv::imagekit::kFormatBmp;
    return true;
}

} // namespace

int16_t loadFilePage(const std::string& path, int page, Page& out)
{
    if (page == 1 && loadPlainBmp(path, out))
        return kOk;
    // One read of the file serves the kit's identification, the page and the resolution test.
    std::string bytes;
    if (int16_t e = readBytes(path, bytes))
        return e;
    return pageFromBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), page,
                         out);
}

int16_t loadFileBlock(const std::string& path, VbfMemory* block, VbfImageInfo* info)
{
    std::string bytes;
    if (int16_t e = readBytes(path, bytes))
        return e;
    const std::span<const uint8_t> f(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    G4File g;
    if (kv::imagekit::identify(f) == kv::imagekit::kFormatTiff && parseG4(f, g)) {
        // Decoded into the block itself: no page to fill and copy.
        Page page;
        describeG4(f, g, page);
        const std::size_t size = page.stride * std::size_t(page.height);
        if (HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size)) {
            auto* rows = static_cast<uint8_t*>(GlobalLock(h));
            const bool decoded = rows && decodeG4(g, std::span<uint8_t>(rows, size), page.stride);
            if (rows)
                GlobalUnlock(h);
            if (decoded) {
                describeBlock(page, size, h, block, info);
                return kOk;
            }
            GlobalFree(h);
        }
    }
    Page page;
    if (int16_t e = pageFromBytes(f, 1, page))
        return e;
    return pageToBlock(page, block, info);
}

int16_t pageFromBytes(std::span<const uint8_t> f, int page, Page& out)
{
    const auto readable = [](int format) {
        return format == kv::imagekit::kFormatBmp || format == kv::imagekit::kFormatPcx ||
               format == kv::imagekit::kFormatTiff;
    };
    const int format = kv::imagekit::identify(f);
    G4File g;
    if (page == 1 && format == kv::imagekit::kFormatTiff && parseG4(f, g) &&
        makePage(out, int32_t(g.width), int32_t(g.height), 1) && decodeG4(g, out.rows, out.stride)) {
        describeG4(f, g, out);
        return kOk;
    }
    kv::imagekit::PageInfo info;
    kv::Expected<std::vector<uint8_t>> dib = std::vector<uint8_t>();
    if (page >= 1 && page != kv::imagekit::kWholeFile && readable(format)) {
        // The page's facts and pixels from one parse of the file.
        dib = kv::imagekit::loadPageWithInfo(f, page, info);
    } else {
        auto facts = kv::imagekit::fileInfo(f, page);
        if (!facts)
            return codeOfKit(facts.error().code);
        info = *facts;
        if (!readable(info.format))
            return kNotFormat;
        if (page < 1 || page > info.pages)
            return kDamaged;
        dib = kv::imagekit::loadPage(f, page);
    }
    if (!dib)
        return codeOfKit(dib.error().code);
    const int16_t r = pageFromDib(*dib, out);
    if (r == kOk) {
        out.format = info.format;
        // The kit reports 96 dpi for a file that holds no resolution; a card image without one
        // is taken as a 400 dpi scan, so "none" must stay visible as 0. Any other positive
        // figure came from the file, and the file need not be read again to tell.
        const bool fromFile = out.dpi > 0 && out.ydpi > 0 && out.dpi != 96 && out.ydpi != 96;
        if (!fromFile && !storedResolution(f, out.format, page))
            out.dpi = out.ydpi = 0;
    }
    return r;
}

int16_t checkPage(const Page& page)
{
    if (page.width <= 0 || page.height <= 0)
        return kPageSize;
    const int dpi = page.dpi > 0 ? page.dpi : 400;
    const int ydpi = page.ydpi > 0 ? page.ydpi : dpi;
    if (dpi < 300 || ydpi < 300)
        return kLowDpi;
    const double wmm = page.width * 25.4 / dpi;
    const double hmm = page.height * 25.4 / ydpi;
    const double longSide = std::max(wmm, hmm);
    const double shortSide = std::min(wmm, hmm);
    // A card is 91 x 55 mm, a postcard 148 x 100 mm; anything beyond a postcard with a margin
    // holds several cards.
    if (longSide > 160.0 || shortSide > 110.0)
        return kCutOut;
    return page.bits == 1 ? kOk : kGreyOrColour;
}

Page binarise(const Page& page)
{
    if (page.bits == 1)
        return page;
    Page out;
    out.dpi = page.dpi;
    out.ydpi = page.ydpi;
    out.format = page.format;
    if (!makePage(out, page.width, page.height, 1))
        return {};
    const int32_t w = page.width, h = page.height;
    std::vector<uint8_t> grey(std::size_t(w) * std::size_t(h));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = page.row(y);
        uint8_t* g = grey.data() + std::size_t(y) * std::size_t(w);
        for (int32_t x = 0; x < w; ++x)
            g[x] = page.bits == 8 ? in[x] : luminance(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
    }
    // Bradley's adaptive threshold over an integral image: a pixel is black when it is 15 % darker
    // than the mean of the square around it (an eighth of the page width), so uneven lighting and
    // tinted card stock do not turn into black areas. Very dark pixels are black whatever their
    // surroundings, so large dark areas stay solid.
    std::vector<uint64_t> integral((std::size_t(w) + 1) * (std::size_t(h) + 1), 0);
    const std::size_t iw = std::size_t(w) + 1;
    for (int32_t y = 0; y < h; ++y) {
        uint64_t rowSum = 0;
        for (int32_t x = 0; x < w; ++x) {
            rowSum += grey[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            integral[(std::size_t(y) + 1) * iw + std::size_t(x) + 1] = integral[std::size_t(y) * iw + std::size_t(x) + 1] + rowSum;
        }
    }
    const int32_t half = std::max<int32_t>(7, w / 16);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t y0 = std::max<int32_t>(0, y - half), y1 = std::min<int32_t>(h - 1, y + half);
        uint8_t* out1 = out.row(y);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = std::max<int32_t>(0, x - half), x1 = std::min<int32_t>(w - 1, x + half);
            const uint64_t count = uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
            const uint64_t sum = integral[(std::size_t(y1) + 1) * iw + std::size_t(x1) + 1] -
                                 integral[std::size_t(y0) * iw + std::size_t(x1) + 1] -
                                 integral[(std::size_t(y1) + 1) * iw + std::size_t(x0)] +
                                 integral[std::size_t(y0) * iw + std::size_t(x0)];
            const uint8_t v = grey[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            if (v < 48 || (v < 200 && uint64_t(v) * count * 100 <= sum * 85))
                out1[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    return out;
}

Page crop(const Page& page, int32_t left, int32_t top, int32_t width, int32_t height)
{
    Page out;
    out.dpi = page.dpi;
    out.ydpi = page.ydpi;
    out.format = page.format;
    left = std::max<int32_t>(0, left);
    top = std::max<int32_t>(0, top);
    width = std::min<int32_t>(width, page.width - left);
    height = std::min<int32_t>(height, page.height - top);
    if (!makePage(out, width, height, page.bits))
        return {};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = page.row(top + y);
        uint8_t* o = out.row(y);
        if (page.bits == 1) {
            // Shift whole bytes into place: output byte i takes bits left + 8i .. left + 8i + 7.
            const int shift = left & 7;
            const std::size_t first = std::size_t(left >> 3);
            const std::size_t n = (std::size_t(width) + 7) / 8;
            const std::size_t inBytes = (std::size_t(page.width) + 7) / 8;
            if (shift == 0) {
                std::copy_n(in + first, n, o);
            } else {
                // Every byte but one past the row's last has a next byte to take bits from.
                const std::size_t inner = std::min(n, inBytes - first - 1);
                for (std::size_t i = 0; i < inner; ++i)
                    o[i] = uint8_t(unsigned(in[first + i]) << shift | unsigned(in[first + i + 1]) >> (8 - shift));
                for (std::size_t i = inner; i < n; ++i)
                    o[i] = uint8_t(unsigned(in[first + i]) << shift);
            }
            if (width & 7)
                o[n - 1] &= uint8_t(0xFF << (8 - (width & 7)));
        } else {
            const int bpp = page.bits / 8;
            std::copy_n(in + std::size_t(left) * bpp, std::size_t(width) * bpp, o);
        }
    }
    return out;
}

} // namespace vbf
