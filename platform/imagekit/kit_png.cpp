// PNG over libpng. libpng reports errors by longjmp; the work that may jump lives in functions
// whose own objects are all declared before the jump target.
#include "platform/imagekit/kit_p.h"

#include <png.h>

#include <csetjmp>

namespace kv::imagekit::detail {

namespace {

struct MemoryIn {
    std::span<const uint8_t> data;
    std::size_t pos = 0;
};

// pos never passes the end, so the subtraction cannot wrap. png_error does not return: it ends in
// quietError's jump, and the copy is not reached.
void readFn(png_structp png, png_bytep out, png_size_t n)
{
    auto* in = static_cast<MemoryIn*>(png_get_io_ptr(png));
    if (n > in->data.size() - in->pos)
        png_error(png, "truncated");
    std::memcpy(out, in->data.data() + in->pos, n);
    in->pos += n;
}

void writeFn(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Does nothing, but has to be passed: given a null flush function, libpng uses its own, which
// takes the io pointer for a FILE, and here it is a vector.
void flushFn(png_structp) {}
void quietWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return. The jump lands at the setjmp in readPng
// or writePng, which turns it into a kit code; the message is dropped.
[[noreturn]] void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Values as the file states them, before any transform. A file without resolution leaves xPpm,
// yPpm and unit at 0.
struct Header {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_uint_32 xPpm = 0, yPpm = 0;
    int unit = 0;
};

// Bits of the DIB, not of the file. 2-bit pixels are widened to 4, 16-bit grey is cut to 8, and
// grey with alpha becomes 8 once put over white.
unsigned outBits(const Header& h)
{
    if (h.colour == PNG_COLOR_TYPE_PALETTE || h.colour == PNG_COLOR_TYPE_GRAY)
        return h.depth == 1 ? 1 : h.depth <= 4 ? 4 : 8;
    if (h.colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        return 8;
    return 24;
}

// Frees the libpng structs on every return of readPng, the one after a jump included, which is why
// it is declared before setjmp.
struct Reading {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reading() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Reads the header, and with `out` the whole picture. 0 on success, else a kit code.
int readPng(std::span<const uint8_t> f, Header& h, DibOut* out, std::vector<uint8_t>& work,
            std::vector<png_bytep>& rows)
{
    Reading r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (!r.png)
        return kErrNoMemory;
    r.info = png_create_info_struct(r.png);
    if (!r.info)
        return kErrNoMemory;
    MemoryIn in{f, 0};
    // An object with a destructor that is live across libpng calls belongs above setjmp, since
    // longjmp would skip the destructor of one declared later. `work`, `rows` and `out` are the
    // caller's for the same reason.
    std::vector<RGBQUAD> palette;
    if (setjmp(png_jmpbuf(r.png)))
        return kErrBadData;
    png_set_read_fn(r.png, &in, readFn);
    // Lifts libpng's own lower limits on width and height, leaving the decision to sizeAllowed.
    png_set_user_limits(r.png, 0x7FFFFFFF, 0x7FFFFFFF);
    // No single chunk may make libpng allocate more than 64 MiB.
    png_set_chunk_malloc_max(r.png, 64u << 20);
    png_read_info(r.png, r.info);
    png_get_IHDR(r.png, r.info, &h.width, &h.height, &h.depth, &h.colour, &h.interlace, nullptr, nullptr);
    png_get_pHYs(r.png, r.info, &h.xPpm, &h.yPpm, &h.unit);
    if (!out)
        return 0;
    if (!sizeAllowed(h.width, h.height))
        return kErrSize;
    {
        // Deflate turns one byte into at most 1032: rows (with their filter bytes) that the
        // file cannot hold are refused before memory is taken for them.
        const int channels = h.colour == PNG_COLOR_TYPE_RGB ? 3 : h.colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                             : h.colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
        // Bytes per row rounded up, plus the filter byte: 100 RGB pixels of 8 bits give 300 + 1 =
        // 301.
        const uint64_t raw = ((uint64_t(h.width) * unsigned(channels) * unsigned(h.depth) + 7) / 8 + 1) * h.height;
        if (raw > uint64_t(f.size()) * 1032 + 4096)
            return kErrBadData;
    }
    const unsigned bits = outBits(h);
    if (h.colour == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colours = nullptr;
        int n = 0;
        png_get_PLTE(r.png, r.info, &colours, &n);
        // newDib takes at most 2^bits colours, so surplus entries are cut off.
        for (int i = 0; i < n && i < (1 << bits); ++i)
            palette.push_back(RGBQUAD{colours[i].blue, colours[i].green, colours[i].red, 0});
    } else if (h.colour == PNG_COLOR_TYPE_GRAY) {
        // 2-bit grey gets a ramp of four entries in a 4-bit DIB, so value 3 is white without
        // rescaling the pixels.
        palette = greyRamp(1 << std::min(h.depth, 8));
    } else if (h.colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
        palette = greyRamp(256);
    }
    const bool metric = h.unit == PNG_RESOLUTION_METER;
    if (Status s = newDib(*out, h.width, h.height, bits, palette, 96, 96); !s)
        return s.error().code;
    if (metric && h.xPpm > 0 && h.yPpm > 0 && h.xPpm < 0x7FFFFFFF && h.yPpm < 0x7FFFFFFF) {
        // The file's own values replace those made from 96 dpi, which spares them the rounding of
        // a trip through dpi.
        out->header().biXPelsPerMeter = LONG(h.xPpm);
        out->header().biYPelsPerMeter = LONG(h.yPpm);
    }

    if (h.depth == 16)
        png_set_strip_16(r.png);
    if (h.colour == PNG_COLOR_TYPE_RGB || h.colour == PNG_COLOR_TYPE_RGB_ALPHA)
        png_set_bgr(r.png);
    const bool twoBit = h.depth == 2;
    if (twoBit)
        png_set_packing(r.png); // one byte per pixel, repacked to 4 bits below
    png_set_interlace_handling(r.png);
    // Has to follow the transforms above: it applies them to the row size that png_get_rowbytes
    // returns next.
    png_read_update_info(r.png, r.info);
    const std::size_t rowBytes = png_get_rowbytes(r.png, r.info);
    // Rows whose layout already matches the DIB are decoded straight into it. 2-bit rows and rows
    // with alpha are larger than their DIB rows and go through `work`.
    const bool direct = !twoBit && h.colour != PNG_COLOR_TYPE_GRAY_ALPHA && h.colour != PNG_COLOR_TYPE_RGB_ALPHA;
    // libpng writes rowBytes into each row pointer, so a longer row would run over its neighbour
    // or the block.
    if (direct && rowBytes > out->stride)
        return kErrBadData;
    // png_read_image needs all row pointers at once, as an interlaced picture goes over its rows
    // in several passes.
    rows.resize(h.height);
    if (!direct)
        work.resize(rowBytes * std::size_t(h.height));
    for (png_uint_32 y = 0; y < h.height; ++y)
        rows[y] = direct ? out->rowTop(y) : work.data() + rowBytes * y;
    png_read_image(r.png, rows.data());
    // Reads on to the end chunk, so a file cut off after its picture data still fails.
    png_read_end(r.png, nullptr);
    if (direct)
        return 0;
    for (png_uint_32 y = 0; y < h.height; ++y) {
        const uint8_t* s = work.data() + rowBytes * y;
        uint8_t* d = out->rowTop(y);
        for (png_uint_32 x = 0; x < h.width; ++x) {
            if (twoBit) {
                setPixelIndex(d, 4, x, s[x] & 3);
            } else if (h.colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
                // Transparent parts are put over white.
                const unsigned a = s[2 * x + 1];
                // Rounded blend: black at alpha 128 gives (255 * 127 + 127) / 255 = 127; alpha 255
                // leaves the value as it is and alpha 0 gives 255. The result is also the index
                // into the 256-entry grey ramp.
                d[x] = uint8_t((s[2 * x] * a + 255 * (255 - a) + 127) / 255);
            } else {
                const unsigned a = s[4 * x + 3];
                for (int c = 0; c < 3; ++c)
                    d[3 * x + c] = uint8_t((s[4 * x + c] * a + 255 * (255 - a) + 127) / 255);
            }
        }
    }
    return 0;
}

} // namespace

Expected<PageInfo> pngInfo(std::span<const uint8_t> f)
{
    Header h;
    std::vector<uint8_t> work;
    std::vector<png_bytep> rows;
    // With no DibOut, readPng stops after the header, so sizeAllowed is not asked: a size reported
    // here may still be refused by pngLoad.
    if (int code = readPng(f, h, nullptr, work, rows))
        return failWith(code);
    PageInfo info;
    info.pages = 1;
    info.width = int32_t(std::min<png_uint_32>(h.width, 0x7FFFFFFF));
    info.height = int32_t(std::min<png_uint_32>(h.height, 0x7FFFFFFF));
    info.bits = int(outBits(h));
    if (h.unit == PNG_RESOLUTION_METER && h.xPpm > 0 && h.yPpm > 0 && h.xPpm < 0x7FFFFFFF && h.yPpm < 0x7FFFFFFF) {
        info.xDpi = dib::pelsPerMeterToDpi(int32_t(h.xPpm));
        info.yDpi = dib::pelsPerMeterToDpi(int32_t(h.yPpm));
    }
    info.compression = "Deflate";
    return info;
}

Expected<std::vector<uint8_t>> pngLoad(std::span<const uint8_t> f)
{
    Header h;
    DibOut out;
    std::vector<uint8_t> work;
    std::vector<png_bytep> rows;
    if (int code = readPng(f, h, &out, work, rows))
        return failWith(code);
    return std::move(out.block);
}

namespace {

// Counterpart of Reading for the write structs, likewise declared before setjmp.
struct Writing {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Writing() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Appends the encoded picture to `out` through writeFn. A jump may leave `out` half written;
// pngEncode then returns the error and drops it. The vectors come from the caller so that a jump
// does not skip their destructors.
int writePng(const dib::ConstView& v, std::vector<uint8_t>& out, std::vector<png_color>& colours,
             std::vector<png_bytep>& rows)
{
    Writing w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (!w.png)
        return kErrNoMemory;
    w.info = png_create_info_struct(w.png);
    if (!w.info)
        return kErrNoMemory;
    if (setjmp(png_jmpbuf(w.png)))
        return kErrWrite;
    png_set_write_fn(w.png, &out, writeFn, flushFn);
    const unsigned bits = v.bitCount;
    const uint32_t entries = bits <= 8 ? (v.paletteCount ? v.paletteCount : 1u << bits) : 0;
    // Grey can be written without a palette only if the index itself is the grey level, which
    // takes a full ramp of 2^bits entries.
    const bool grey = bits <= 8 && v.paletteCount == (1u << bits) && isGreyPalette(v.palette, v.paletteCount);
    const int type = bits == 24 ? PNG_COLOR_TYPE_RGB : grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
    png_set_IHDR(w.png, w.info, png_uint_32(v.width), png_uint_32(v.height), bits == 24 ? 8 : int(bits), type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        for (uint32_t i = 0; i < entries && i < 256; ++i) {
            const RGBQUAD q = i < v.paletteCount ? v.palette[i] : RGBQUAD{0, 0, 0, 0};
            colours.push_back(png_color{q.rgbRed, q.rgbGreen, q.rgbBlue});
        }
        png_set_PLTE(w.png, w.info, colours.data(), int(colours.size()));
    }
    // PNG stores resolution per metre, so the header's dpi are converted; pngInfo turns them back.
    png_set_pHYs(w.png, w.info, png_uint_32(dib::dpiToPelsPerMeter(headerDpiX(*v.header))),
                 png_uint_32(dib::dpiToPelsPerMeter(headerDpiY(*v.header))), PNG_RESOLUTION_METER);
    png_write_info(w.png, w.info);
    // The DIB's pixels are blue first, the file's red first. libpng swaps them in its own row
    // copy, so the view stays unchanged.
    if (bits == 24)
        png_set_bgr(w.png);
    rows.resize(std::size_t(v.height));
    // The cast only satisfies libpng's non-const row type; the rows are read, not written.
    for (int32_t y = 0; y < v.height; ++y)
        rows[std::size_t(y)] = const_cast<png_bytep>(v.row(y));
    png_write_image(w.png, rows.data());
    png_write_end(w.png, nullptr);
    return 0;
}

} // namespace

Expected<std::vector<uint8_t>> pngEncode(const dib::ConstView& v)
{
    std::vector<uint8_t> out;
    std::vector<png_color> colours;
    std::vector<png_bytep> rows;
    if (int code = writePng(v, out, colours, rows))
        return failWith(code);
    return out;
}

} // namespace kv::imagekit::detail
