// The save commands of qvimgpdf: a DIB or stored page data prepared and handed to the writer.
//
// The caller's bitmap is never changed (besides the header normalisation callers rely on): the
// rows are copied top-down into the form the page needs (colour order, bi-level polarity,
// palette expansion), which also lets the writer emit them in one write.

#include "imaging/plugins/qvimgpdf/pdfsave.h"

#include "imaging/plugins/qvimgpdf/pdfwrite.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <csetjmp>
#include <new>
#include <vector>

namespace kv::pdf {
namespace {

EncodeProc g_encode = nullptr;

class Locked {
public:
    explicit Locked(HGLOBAL h) : m_h(h), m_p(static_cast<uint8_t*>(GlobalLock(h))) {}
    ~Locked()
    {
        if (m_p)
            GlobalUnlock(m_h);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    uint8_t* get() const { return m_p; }
    std::size_t size() const { return m_p ? GlobalSize(m_h) : 0; }

private:
    HGLOBAL m_h;
    uint8_t* m_p;
};

// Pixels per metre to dots per inch, rounded at the first decimal as the Windows code did.
int32_t dpiOf(LONG ppm)
{
    const int64_t v = ppm;
    int64_t dpi = v * 100 / 3937;
    if ((v * 1000 / 3937) % 10 >= 5)
        ++dpi;
    return int32_t(dpi > 0 ? dpi : 72);
}

bool pathOk(const char* path)
{
    const std::size_t n = strnlen(path, 260);
    return n >= 1 && n <= 259;
}

bool isGreyRamp(const RGBQUAD* pal, uint32_t count, unsigned bits)
{
    const uint32_t n = bits == 8 ? 256 : bits == 4 ? 16 : 0;
    const int step = bits == 8 ? 1 : 17;
    if (n == 0 || count < n || !pal)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        const int v = int(i) * step;
        if (pal[i].rgbBlue != v || pal[i].rgbGreen != v || pal[i].rgbRed != v)
            return false;
    }
    return true;
}

bool isWhite(const RGBQUAD& q) { return q.rgbBlue == 255 && q.rgbGreen == 255 && q.rgbRed == 255; }
bool isBlack(const RGBQUAD& q) { return q.rgbBlue == 0 && q.rgbGreen == 0 && q.rgbRed == 0; }

unsigned sampleAt(const uint8_t* row, int32_t x, unsigned bits)
{
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4;
    default: return row[x];
    }
}

// Top-down rows of `bytesPerRow` bytes each, cut from the DIB (padding dropped); 1-bit rows
// inverted when the palette has white first, so that a 0 bit is black in every file.
std::vector<uint8_t> packedRows(const dib::View& v, std::size_t bytesPerRow, std::size_t stride, bool invert)
{
    std::vector<uint8_t> out(stride * std::size_t(v.height));
    for (int32_t y = 0; y < v.height; ++y) {
        uint8_t* dst = out.data() + std::size_t(y) * stride;
        std::memcpy(dst, v.row(y), bytesPerRow);
        if (invert)
            for (std::size_t i = 0; i < bytesPerRow; ++i)
                dst[i] = uint8_t(~dst[i]);
    }
    return out;
}

// The 24-bit form of a 1-, 4-, 8- or 24-bit DIB as top-down red-green-blue rows (the
// conversion the service's CombertTo24 does, without building a DIB around it).
std::vector<uint8_t> rgbRows(const dib::View& v)
{
    std::vector<uint8_t> out(std::size_t(v.width) * 3 * std::size_t(v.height));
    uint8_t* dst = out.data();
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* row = v.row(y);
        for (int32_t x = 0; x < v.width; ++x, dst += 3) {
            if (v.bitCount == 24) {
                dst[0] = row[3 * x + 2];
                dst[1] = row[3 * x + 1];
                dst[2] = row[3 * x];
            } else {
                const unsigned i = sampleAt(row, x, v.bitCount);
                const RGBQUAD q = i < v.paletteCount ? v.palette[i] : RGBQUAD{0, 0, 0, 0};
                dst[0] = q.rgbRed;
                dst[1] = q.rgbGreen;
                dst[2] = q.rgbBlue;
            }
        }
    }
    return out;
}

// Top-down 8-bit grey rows of a grey-ramp DIB (4-bit indices scaled by 17).
std::vector<uint8_t> greyRows(const dib::View& v)
{
    std::vector<uint8_t> out(std::size_t(v.width) * std::size_t(v.height));
    uint8_t* dst = out.data();
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* row = v.row(y);
        for (int32_t x = 0; x < v.width; ++x)
            *dst++ = uint8_t(v.bitCount == 4 ? sampleAt(row, x, 4) * 17 : row[x]);
    }
    return out;
}

// JFIF coding in memory over libjpeg-turbo. The quality factor runs from 2 (best) to 50
// (smallest) as the imaging kit's does; libjpeg quality = 100 - factor.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

bool encodeJpeg(const uint8_t* rows, int32_t width, int32_t height, int components, int factor,
                std::vector<uint8_t>& out)
{
    jpeg_compress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(mem);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &memSize);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, std::max(1, 100 - factor), TRUE);
    jpeg_start_compress(&c, TRUE);
    const std::size_t stride = std::size_t(width) * std::size_t(components);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows + std::size_t(c.next_scanline) * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    out.assign(mem, mem + memSize);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return true;
}

int qualityFactor(int code)
{
    switch (code) {
    case 61: return 2;
    case 62: return 13;
    case 63: return 25;
    case 64: return 37;
    case 65: return 50;
    default: return -1;
    }
}

PageImage pageFor(const BITMAPINFOHEADER& h, Filter filter, int bits)
{
    PageImage im;
    im.width = h.biWidth;
    im.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    im.filter = filter;
    im.bitsPerPixel = bits;
    im.xDpi = dpiOf(h.biXPelsPerMeter);
    im.yDpi = dpiOf(h.biYPelsPerMeter);
    return im;
}

// Writes the page; a refused size reports 1601 with the saver's labels. 1 or 0.
int write(const char* path, int page, const PageImage& im, std::span<const uint8_t> data,
          const BITMAPINFOHEADER& h, const Reporter& report, const char* fn, const char* point)
{
    const WriteResult r = writePage(path, page, im, data, h.biSizeImage);
    if (r.status == WriteStatus::SizeLimit)
        report({IMG_ERR_SIZE, fn, point, int(std::min<int64_t>(r.api, INT32_MAX))});
    return r.status == WriteStatus::Ok ? 1 : 0;
}

int SavePDFImage_No(const char* path, int page, const dib::View& v, bool invert, const Reporter& report)
{
    const unsigned bits = v.bitCount;
    std::vector<uint8_t> data;
    int outBits = 24;
    if (bits == 1) {
        const std::size_t bytes = (std::size_t(v.width) + 7) / 8;
        data = packedRows(v, bytes, bytes, invert);
        outBits = 1;
    } else if (bits == 8 && isGreyRamp(v.palette, v.paletteCount, 8)) {
        data = packedRows(v, std::size_t(v.width), std::size_t(v.width), false);
        outBits = 8;
    } else {
        data = rgbRows(v); // 24-bit, 4-bit and 8-bit colour: red-green-blue rows
    }
    return write(path, page, pageFor(*v.header, Filter::None, outBits), data, *v.header, report, "SavePDFImage_No",
                 "Point02");
}

int SavePDFImage_3M(const char* path, int page, const dib::View& v, bool invert, int code, const Reporter& report)
{
    if (v.bitCount != 1 || v.width > 0xFFFF || v.height > 0xFFFF) {
        report({IMG_ERR_PARAM, "SavePDFImage_3M", "Point01"});
        return 0;
    }
    if (!g_encode) {
        report({IMG_ERR_FUNCTION, "SavePDFImage_3M", "Point02"});
        return 0;
    }
    const std::size_t stride = dib::rowStride(v.width, 1);
    const std::vector<uint8_t> rows = packedRows(v, (std::size_t(v.width) + 7) / 8, stride, invert);
    // Room for the coder's worst case: a one-pixel checkerboard costs about 6 bits a pixel in
    // MMR horizontal mode and 4.5 in MH, plus the line ends; a byte a pixel always holds it.
    const uint64_t capacity = uint64_t(v.width) * uint64_t(v.height) + 16 * uint64_t(v.height) + 1024;
    if (capacity > 0xFFFFFFFFu)
        return 0;
    std::vector<uint8_t> out(capacity);
    const int mode = code == IMG_COMP_MH ? 2 : code == IMG_COMP_MR ? 3 : 5;
    const int k = code == IMG_COMP_MR ? 2 : 0;
    INT coded = 0;
    const SHORT st = g_encode(mode, k, rows.data(), WORD(v.width), WORD(v.height), LONG(stride), out.data(),
                              DWORD(capacity), &coded, nullptr);
    if (st != 0 || coded < 0 || uint64_t(coded) > capacity) {
        report({IMG_ERR_WRITE, "SavePDFImage_3M", "Point03", st});
        return 0;
    }
    const Filter f = code == IMG_COMP_MH ? Filter::MH : code == IMG_COMP_MR ? Filter::MR : Filter::MMR;
    return write(path, page, pageFor(*v.header, f, 1), std::span(out.data(), std::size_t(coded)), *v.header, report,
                 "SavePDFImage_3M", "Point04");
}

int SavePDFImage_JPEG_byLT(const char* path, int page, const dib::View& v, int code, const Reporter& report)
{
    if (v.bitCount != 4 && v.bitCount != 8 && v.bitCount != 24) {
        report({IMG_ERR_PARAM, "SavePDFImage_JPEG_byLT", "Point01"});
        return 0;
    }
    const int factor = qualityFactor(code);
    if (factor < 0) {
        report({IMG_ERR_PARAM, "SavePDFImage_JPEG_byLT", "Point06"});
        return 0;
    }
    const bool grey = v.bitCount != 24 && isGreyRamp(v.palette, v.paletteCount, v.bitCount);
    const std::vector<uint8_t> rows = grey ? greyRows(v) : rgbRows(v);
    std::vector<uint8_t> jpeg;
    if (!encodeJpeg(rows.data(), v.width, v.height, grey ? 1 : 3, factor, jpeg)) {
        report({IMG_ERR_WRITE, "SavePDFImage_JPEG_byLT", "Point08"});
        return 0;
    }
    return write(path, page, pageFor(*v.header, Filter::Jpeg, grey ? 8 : 24), jpeg, *v.header, report,
                 "SavePDFImage_JPEG_byLT", "Point10");
}

int SavePDFImage_3MRaw(const IMG_PAGEIO2& io, const Reporter& report)
{
    if (io.header.biBitCount != 1) {
        report({IMG_ERR_PARAM, "SavePDFImage_3M", "Point01"});
        return 0;
    }
    Locked raw(io.raw);
    if (!raw.get()) {
        report({IMG_ERR_LOCK, "SavePDFImage_JPEG_byLT", "Point03"});
        return 0;
    }
    if (io.rawSize > raw.size()) {
        report({IMG_ERR_PARAM, "SavePDFImage_JPEG_byLT", "Point02"});
        return 0;
    }
    const Filter f = io.kind == IMG_KIND_MH ? Filter::MH : io.kind == IMG_KIND_MR ? Filter::MR : Filter::MMR;
    PageImage im = pageFor(io.header, f, 1);
    // The marking belongs to this page's data alone: stored data whose palette has white first
    // decodes with 1 as black.
    im.blackIs1 = isWhite(io.palette[0]) && isBlack(io.palette[1]);
    return write(io.savePath, io.savePage, im, std::span(raw.get(), io.rawSize), io.header, report,
                 "SavePDFImage_3M", "Point04");
}

int SavePDFImage_JPEG2(const IMG_PAGEIO2& io, const Reporter& report)
{
    const unsigned bits = io.header.biBitCount;
    if (bits != 4 && bits != 8 && bits != 24) {
        report({IMG_ERR_PARAM, "SavePDFImage_JPEG2", "Point01"});
        return 0;
    }
    Locked raw(io.raw);
    if (!raw.get()) {
        report({IMG_ERR_LOCK, "SavePDFImage_JPEG2", "Point03"});
        return 0;
    }
    if (io.rawSize > raw.size()) {
        report({IMG_ERR_PARAM, "SavePDFImage_JPEG2", "Point02"});
        return 0;
    }
    // The page's colour space comes from the data's own frame header, not from the caller's
    // depth: one component is grey, three are RGB (8-bit samples either way). Other data would
    // make a page no reader shows as it was stored.
    const std::span<const uint8_t> data(raw.get(), io.rawSize);
    const auto frame = readJpegFrame(data);
    if (!frame || frame->precision != 8 || (frame->components != 1 && frame->components != 3)) {
        report({IMG_ERR_PARAM, "SavePDFImage_JPEG2", "Point04"});
        return 0;
    }
    PageImage im = pageFor(io.header, Filter::Jpeg, 8);
    im.bitsPerPixel = frame->components == 3 ? 24 : 8;
    return write(io.savePath, io.savePage, im, data, io.header, report, "SavePDFImage_JPEG2", "Point10");
}

bool validCode(int c, bool mono)
{
    if (c == IMG_COMP_NONE)
        return true;
    if (mono)
        return c == IMG_COMP_MH || c == IMG_COMP_MR || c == IMG_COMP_MMR;
    return c >= IMG_COMP_JPEG_BEST && c <= IMG_COMP_JPEG_SMALLEST;
}

} // namespace

void setFaxEncoder(EncodeProc encode) { g_encode = encode; }

int ImgSaveFile(IMG_PAGEIO& io, const Reporter& report)
{
    if (!pathOk(io.path) || io.page < 1) {
        report({IMG_ERR_PARAM, "ImgSaveFile", "Point06"});
        return 0;
    }
    int codes[3] = {IMG_COMP_NONE, IMG_COMP_NONE, IMG_COMP_NONE};
    if (io.compressionCount != 0) {
        static const char* const points[3] = {"Point02", "Point03", "Point04"};
        for (int i = 0; i < 3; ++i) {
            codes[i] = io.compression[i];
            if (!validCode(codes[i], i == 0)) {
                report({IMG_ERR_PARAM, "ImgSaveFile", points[i]});
                return 0;
            }
        }
    }
    if (!io.dib) {
        report({IMG_ERR_PARAM, "ImgSaveFile", "Point05"});
        return 0;
    }
    Locked block(io.dib);
    if (!block.get()) {
        report({IMG_ERR_LOCK, "ImgSaveFile", "Point06"});
        return 0;
    }
    if (block.size() < sizeof(BITMAPINFOHEADER)) {
        report({IMG_ERR_PARAM, "ImgSaveFile", "Point05"});
        return 0;
    }
    // Normalise the DIB's own header as callers expect to find it after the save.
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(block.get());
    if (h->biXPelsPerMeter < 1 || h->biXPelsPerMeter >= 393701)
        h->biXPelsPerMeter = 5906;
    if (h->biYPelsPerMeter < 1 || h->biYPelsPerMeter >= 393701)
        h->biYPelsPerMeter = 5906;
    const int64_t absHeight = h->biHeight < 0 ? -int64_t(h->biHeight) : int64_t(h->biHeight);
    h->biSizeImage = DWORD(((int64_t(h->biBitCount) * h->biWidth + 31) / 32) * 4 * absHeight);

    auto view = dib::view(std::span(block.get(), block.size()));
    int ok = 0;
    if (view && view->width > 0 && view->height > 0 && h->biCompression == 0) {
        const dib::View& v = *view;
        // A white-first bi-level palette is written in the black-first form (0 bit = black).
        const bool invert = v.bitCount == 1 && v.paletteCount >= 1 && isWhite(v.palette[0]);
        try {
            switch (v.bitCount) {
            case 1:
                ok = codes[0] == IMG_COMP_NONE ? SavePDFImage_No(io.path, io.page, v, invert, report)
                                               : SavePDFImage_3M(io.path, io.page, v, invert, codes[0], report);
                break;
            case 4:
            case 8:
            case 24: {
                const int code = v.bitCount == 24 ? codes[2] : codes[1];
                ok = code == IMG_COMP_NONE ? SavePDFImage_No(io.path, io.page, v, false, report)
                                           : SavePDFImage_JPEG_byLT(io.path, io.page, v, code, report);
                break;
            }
            default: break;
            }
        } catch (const std::bad_alloc&) {
            report({IMG_ERR_ALLOC, "ImgSaveFile", "Point07"});
        }
    }
    if (!ok) {
        report({IMG_ERR_WRITE, "ImgSaveFile", "Point17"});
        return 0;
    }
    return 1;
}

int ImgSaveFile2(IMG_PAGEIO2& io, const Reporter& report)
{
    if (io.flags & IMG_SAVE_DIB) {
        IMG_PAGEIO p{};
        std::memcpy(p.path, io.savePath, sizeof p.path);
        p.page = io.savePage;
        p.totalPages = io.saveTotalPages;
        p.dib = io.dib;
        p.header = io.header;
        p.annotationSize = io.annotationSize;
        p.annotation = io.annotation;
        p.reductionMode = io.reductionMode;
        p.reductionStep = io.reductionStep;
        p.compressionCount = io.compressionCount;
        std::memcpy(p.compression, io.compression, sizeof p.compression);
        p.mode = (io.flags & IMG_SAVE_ANNOTATION) ? IMG_MODE_IMAGE_ANNOTATION : IMG_MODE_IMAGE;
        return ImgSaveFile(p, report);
    }
    if (!(io.flags & IMG_SAVE_RAW)) {
        // Nothing to write is a caller's error, not a success.
        report({IMG_ERR_PARAM, "ImgSaveFile2", "Point02"});
        return 0;
    }
    if (!pathOk(io.savePath) || io.savePage < 1) {
        report({IMG_ERR_PARAM, "ImgSaveFile2", "Point01"});
        return 0;
    }
    if (!io.raw) {
        report({IMG_ERR_PARAM, "ImgSaveFile2", "Point05"});
        return 0;
    }
    const unsigned bits = io.header.biBitCount;
    // A PDF image has no orientation of its own: stored rows of another orientation than the
    // normal one cannot be written unchanged (the host decodes such a page instead).
    if (io.orientation > 1) {
        report({IMG_ERR_PARAM, "ImgSaveFile2", "Point03"});
        return 0;
    }
    int ok = 0;
    try {
        if (bits == 1 && (io.kind == IMG_KIND_MH || io.kind == IMG_KIND_MR || io.kind == IMG_KIND_MMR)) {
            ok = SavePDFImage_3MRaw(io, report);
        } else if ((bits == 4 || bits == 8 || bits == 24) &&
                   (io.kind == IMG_KIND_JPEG || io.kind == IMG_KIND_JPEG_ALT)) {
            ok = SavePDFImage_JPEG2(io, report);
        } else {
            // Stored data of a kind a PDF page cannot carry: refused rather than dropped.
            report({IMG_ERR_PARAM, "ImgSaveFile2", "Point03"});
            return 0;
        }
    } catch (const std::bad_alloc&) {
        report({IMG_ERR_ALLOC, "ImgSaveFile2", "Point07"});
    }
    if (!ok) {
        report({IMG_ERR_WRITE, "ImgSaveFile2", "Point17"});
        return 0;
    }
    return 1;
}

} // namespace kv::pdf
