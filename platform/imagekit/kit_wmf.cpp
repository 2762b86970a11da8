// Windows metafiles. A metafile that only places one device-independent bitmap (what the suite
// writes, and what scanners and faxes put into metafiles) is read by own code and keeps its
// depth; any other metafile is drawn by libwmf into a 24-bit page.
#include "platform/imagekit/kit_p.h"

#include <libwmf/api.h>
#include <libwmf/gd.h>

#include <algorithm>
#include <mutex>

namespace kv::imagekit::detail {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint16_t kStretchDib = 0x0F43;
constexpr uint16_t kDibStretchBlt = 0x0B41;
constexpr uint16_t kDibBitBlt = 0x0940;
constexpr uint16_t kSetDibToDev = 0x0D33;
// Largest page libwmf is asked to draw; larger extents are drawn at a lower resolution.
constexpr uint64_t kMaxRenderPixels = uint64_t(1) << 25;

struct Placeable {
    bool present = false;
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    uint16_t inch = 0;
};

struct Parsed {
    Placeable placeable;
    std::span<const uint8_t> dib; // the one DIB record's bitmap, when the file is just that
    bool vector = false;          // other drawing records: libwmf draws the file
};

// Records that only set up the drawing state.
bool stateRecord(uint16_t fn)
{
    switch (fn) {
    case 0x0000: // EOF
    case 0x001E: // SAVEDC
    case 0x0127: // RESTOREDC
    case 0x0102: // SETBKMODE
    case 0x0103: // SETMAPMODE
    case 0x0104: // SETROP2
    case 0x0107: // SETSTRETCHBLTMODE
    case 0x0201: // SETBKCOLOR
    case 0x0209: // SETTEXTCOLOR
    case 0x020B: // SETWINDOWORG
    case 0x020C: // SETWINDOWEXT
    case 0x020D: // SETVIEWPORTORG
    case 0x020E: // SETVIEWPORTEXT
        return true;
    default: return false;
    }
}

Expected<Parsed> parseWmf(std::span<const uint8_t> f)
{
    Parsed p;
    Reader r(f);
    if (f.size() >= 22 && (f[0] | f[1] << 8 | f[2] << 16 | uint32_t(f[3]) << 24) == kPlaceableKey) {
        r.le32();
        r.le16();
        p.placeable.present = true;
        p.placeable.left = int16_t(r.le16());
        p.placeable.top = int16_t(r.le16());
        p.placeable.right = int16_t(r.le16());
        p.placeable.bottom = int16_t(r.le16());
        p.placeable.inch = r.le16();
        r.le32();
        r.le16();
    }
    const std::size_t start = r.pos();
    const uint16_t type = r.le16();
    const uint16_t headerWords = r.le16();
    const uint16_t version = r.le16();
    if (!r.ok() || (type != 1 && type != 2) || headerWords != 9 || (version != 0x0300 && version != 0x0100))
        return failWith(kUnknownFormat);
    r.seek(start + 18);
    int dibRecords = 0;
    while (r.remaining() >= 6) {
        const std::size_t at = r.pos();
        const uint32_t words = r.le32();
        const uint16_t fn = r.le16();
        if (words < 3 || uint64_t(words) * 2 > f.size() - at)
            return failWith(kErrBadData, "record past the end of the file");
        if (fn == 0x0000)
            break;
        const auto params = f.subspan(at + 6, std::size_t(words) * 2 - 6);
        std::size_t skip = 0;
        switch (fn) {
        case kStretchDib: skip = 4 + 2 + 16; break;
        case kDibStretchBlt: skip = 4 + 16; break;
        case kDibBitBlt: skip = 4 + 12; break;
        default: break;
        }
        if (skip && params.size() > skip) {
            ++dibRecords;
            p.dib = params.subspan(skip);
        } else if (fn == kSetDibToDev || (!stateRecord(fn))) {
            p.vector = true;
        }
        r.seek(at + std::size_t(words) * 2);
    }
    if (dibRecords != 1)
        p.vector = true;
    if (p.vector)
        p.dib = {};
    return p;
}

// The DIB record's bitmap as a DIB of its own (header, palette, rows), checked.
Expected<std::vector<uint8_t>> recordDib(const Parsed& p)
{
    auto v = dib::view(p.dib);
    if (!v || v->header->biCompression != BI_RGB || v->header->biSize != 40)
        return failWith(kErrBadData, "damaged bitmap record");
    const unsigned bits = v->bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return failWith(kErrBadData, "unsupported bitmap record");
    std::vector<RGBQUAD> palette(v->palette, v->palette + std::min<uint32_t>(v->paletteCount, bits <= 8 ? 1u << bits : 0));
    int xDpi = headerDpiX(*v->header), yDpi = headerDpiY(*v->header);
    const Placeable& pl = p.placeable;
    if (pl.present && pl.inch > 0 && std::abs(pl.right - pl.left) == v->width) {
        xDpi = pl.inch;
        yDpi = pl.inch;
    }
    DibOut out;
    if (auto s = newDib(out, v->width, v->height, bits, palette, xDpi, yDpi); !s)
        return Unexpected<Error>{s.error()};
    for (int32_t y = 0; y < v->height; ++y)
        std::memcpy(out.rowTop(y), v->row(y), out.stride);
    return std::move(out.block);
}

std::mutex g_wmfLock; // libwmf keeps global state

struct WmfApi {
    wmfAPI* api = nullptr;
    bool open = false;
    ~WmfApi()
    {
        if (open)
            wmf_mem_close(api);
        if (api)
            wmf_api_destroy(api);
    }
};

int sink(void* context, char* buffer, int length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), buffer, buffer + length);
    return length;
}

// Size in pixels and resolution of a vector metafile as it is drawn.
struct RenderSize {
    unsigned width = 0, height = 0;
    int dpi = 96;
};

RenderSize renderSize(const Placeable& pl, wmfAPI* api)
{
    RenderSize s;
    if (pl.present && pl.inch > 0) {
        s.width = unsigned(std::abs(int(pl.right) - int(pl.left)));
        s.height = unsigned(std::abs(int(pl.bottom) - int(pl.top)));
        s.dpi = pl.inch;
    } else if (api) {
        unsigned w = 0, h = 0;
        if (wmf_display_size(api, &w, &h, 96, 96) == wmf_E_None) {
            s.width = w;
            s.height = h;
        }
    }
    // Very large extents are drawn at a whole fraction of their resolution.
    unsigned divisor = 1;
    while (s.width && s.height && uint64_t(s.width / divisor) * (s.height / divisor) > kMaxRenderPixels)
        ++divisor;
    if (divisor > 1) {
        s.width = std::max(1u, s.width / divisor);
        s.height = std::max(1u, s.height / divisor);
        s.dpi = std::max(1, s.dpi / int(divisor));
    }
    return s;
}

// Draws the metafile; `png` receives the drawing, `size` its geometry (nullptr png: size only).
Status render(std::span<const uint8_t> f, const Placeable& pl, RenderSize& size, std::vector<uint8_t>* png)
{
    std::lock_guard lock(g_wmfLock);
    WmfApi w;
    wmfAPI_Options options{};
    options.function = wmf_gd_function;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&w.api, flags, &options) != wmf_E_None) {
        w.api = nullptr;
        return failWith(kErrNoMemory, "libwmf cannot start");
    }
    std::vector<uint8_t> copy(f.begin(), f.end()); // libwmf takes a non-const buffer
    if (wmf_mem_open(w.api, copy.data(), long(copy.size())) != wmf_E_None)
        return failWith(kErrBadData, "libwmf cannot read the metafile");
    w.open = true;
    wmfD_Rect bbox{};
    if (wmf_scan(w.api, 0, &bbox) != wmf_E_None)
        return failWith(kErrBadData, "libwmf cannot read the metafile");
    size = renderSize(pl, w.api);
    if (size.width == 0 || size.height == 0)
        return failWith(kErrSize);
    if (!png)
        return {};
    wmf_gd_t* dd = WMF_GD_GetData(w.api);
    dd->type = wmf_gd_png;
    dd->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
    dd->sink.context = png;
    dd->sink.function = sink;
    dd->width = size.width;
    dd->height = size.height;
    dd->bbox = bbox;
    if (wmf_play(w.api, 0, &bbox) != wmf_E_None)
        return failWith(kErrBadData, "libwmf cannot draw the metafile");
    if (png->empty())
        return failWith(kErrBadData, "libwmf drew nothing");
    return {};
}

} // namespace

bool looksLikeWmf(std::span<const uint8_t> f)
{
    if (f.size() >= 4 && (f[0] | f[1] << 8 | f[2] << 16 | uint32_t(f[3]) << 24) == kPlaceableKey)
        return true;
    return f.size() >= 18 && (f[0] == 1 || f[0] == 2) && f[1] == 0 && f[2] == 9 && f[3] == 0 && f[4] == 0 &&
           (f[5] == 3 || f[5] == 1);
}

bool wmfHoldsOnlyDib(std::span<const uint8_t> f)
{
    auto p = parseWmf(f);
    return p && !p->vector;
}

Expected<PageInfo> wmfInfo(std::span<const uint8_t> f)
{
    auto p = parseWmf(f);
    if (!p)
        return Unexpected<Error>{p.error()};
    PageInfo info;
    info.pages = 1;
    info.compression = "None";
    if (!p->vector) {
        auto d = recordDib(*p);
        if (!d)
            return Unexpected<Error>{d.error()};
        const auto& h = *reinterpret_cast<const BITMAPINFOHEADER*>(d->data());
        info.width = h.biWidth;
        info.height = h.biHeight;
        info.bits = h.biBitCount;
        info.xDpi = headerDpiX(h);
        info.yDpi = headerDpiY(h);
        return info;
    }
    RenderSize size;
    if (p->placeable.present && p->placeable.inch > 0) {
        size = renderSize(p->placeable, nullptr);
    } else if (auto s = render(f, p->placeable, size, nullptr); !s) {
        return Unexpected<Error>{s.error()};
    }
    if (size.width == 0 || size.height == 0)
        return failWith(kErrSize);
    info.width = int32_t(size.width);
    info.height = int32_t(size.height);
    info.bits = 24;
    info.xDpi = info.yDpi = size.dpi;
    return info;
}

Expected<std::vector<uint8_t>> wmfLoad(std::span<const uint8_t> f)
{
    auto p = parseWmf(f);
    if (!p)
        return Unexpected<Error>{p.error()};
    if (!p->vector)
        return recordDib(*p);
    RenderSize size;
    std::vector<uint8_t> png;
    if (auto s = render(f, p->placeable, size, &png); !s)
        return Unexpected<Error>{s.error()};
    auto dibBytes = pngLoad(png);
    if (!dibBytes)
        return dibBytes;
    auto& h = *reinterpret_cast<BITMAPINFOHEADER*>(dibBytes->data());
    if (h.biBitCount != 24) {
        auto v = dib::view(std::span<const uint8_t>(*dibBytes));
        if (!v)
            return failWith(kErrBadData);
        auto wide = widenTo24(*v);
        if (!wide)
            return wide;
        *dibBytes = std::move(*wide);
    }
    auto& out = *reinterpret_cast<BITMAPINFOHEADER*>(dibBytes->data());
    out.biXPelsPerMeter = out.biYPelsPerMeter = dib::dpiToPelsPerMeter(size.dpi);
    return dibBytes;
}

Expected<std::vector<uint8_t>> wmfEncode(const dib::ConstView& v)
{
    if (v.width > 0x7FFF || v.height > 0x7FFF)
        return failWith(kErrSize);
    const uint32_t entries = v.bitCount <= 8 ? 1u << v.bitCount : 0;
    const std::size_t dibBytes = 40 + 4 * std::size_t(entries) + v.stride * std::size_t(v.height);
    const uint64_t recordWords = 3 + (4 + 2 + 16 + uint64_t(dibBytes)) / 2;
    const uint64_t totalWords = 9 + 5 + 5 + recordWords + 3;
    if (recordWords > 0xFFFFFFFFu || totalWords * 2 + 22 > 0x7FFFFFFF)
        return failWith(kErrSize);
    std::vector<uint8_t> out;
    out.reserve(std::size_t(22 + totalWords * 2));
    auto w16 = [&](unsigned x) {
        out.push_back(uint8_t(x));
        out.push_back(uint8_t(x >> 8));
    };
    auto w32 = [&](uint32_t x) {
        w16(x & 0xFFFF);
        w16(x >> 16);
    };
    // Placeable header: the picture's extent in pixels, units per inch = its resolution.
    const int dpi = std::clamp(headerDpiX(*v.header), 1, 0xFFFF);
    w32(kPlaceableKey);
    w16(0);
    w16(0);
    w16(0);
    w16(unsigned(v.width));
    w16(unsigned(v.height));
    w16(unsigned(dpi));
    w32(0);
    uint16_t checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= uint16_t(out[std::size_t(2 * i)] | out[std::size_t(2 * i + 1)] << 8);
    w16(checksum);
    // Metafile header.
    w16(1);
    w16(9);
    w16(0x0300);
    w32(uint32_t(totalWords));
    w16(0);
    w32(uint32_t(recordWords));
    w16(0);
    // Window origin and extent in pixels.
    w32(5);
    w16(0x020B);
    w16(0);
    w16(0);
    w32(5);
    w16(0x020C);
    w16(unsigned(v.height));
    w16(unsigned(v.width));
    // The bitmap, stretched over the window.
    w32(uint32_t(recordWords));
    w16(kStretchDib);
    w32(0x00CC0020); // SRCCOPY
    w16(0);          // DIB_RGB_COLORS
    w16(unsigned(v.height));
    w16(unsigned(v.width));
    w16(0);
    w16(0);
    w16(unsigned(v.height));
    w16(unsigned(v.width));
    w16(0);
    w16(0);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = v.width;
    h.biHeight = v.height;
    h.biPlanes = 1;
    h.biBitCount = WORD(v.bitCount);
    h.biSizeImage = DWORD(v.stride * std::size_t(v.height));
    h.biXPelsPerMeter = v.header->biXPelsPerMeter;
    h.biYPelsPerMeter = v.header->biYPelsPerMeter;
    h.biClrUsed = entries;
    const auto* hb = reinterpret_cast<const uint8_t*>(&h);
    out.insert(out.end(), hb, hb + 40);
    for (uint32_t i = 0; i < entries; ++i) {
        const RGBQUAD q = i < v.paletteCount ? v.palette[i] : RGBQUAD{0, 0, 0, 0};
        out.insert(out.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
    }
    for (int32_t y = v.height - 1; y >= 0; --y)
        out.insert(out.end(), v.row(y), v.row(y) + v.stride);
    if (dibBytes & 1)
        out.push_back(0);
    w32(3);
    w16(0);
    return out;
}

} // namespace kv::imagekit::detail
