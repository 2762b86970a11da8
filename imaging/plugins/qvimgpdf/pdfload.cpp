/*
 * Turns one PDF page, described by a PageInfo, into a packed DIB, optionally reduced, or hands
 * back its stored bytes. loadPage picks a loader by the page's filter: raw rows are read strip by
 * strip, fax data goes through the caller's decoder, and JPEG data goes through libjpeg after
 * loadRaw has fetched and checked it. Each loader sizes its bitmap with newDib and fills it
 * bottom-up. The caller's header is written as the last step, so it is unchanged after a failure,
 * while dib may then hold a partial bitmap.
 */
#include "imaging/plugins/qvimgpdf/pdfload.h"

#include "imaging/plugins/imgentry.h"
#include "imaging/service/common/thumbnail.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include <jpeglib.h>

namespace kv::pdf::reader {

namespace {

// Rows are padded to a multiple of four bytes, as a DIB requires: 100 pixels at 1 bit give (100 +
// 31) / 32 * 4 = 16 bytes. The 64-bit arguments keep the product from overflowing.
std::size_t strideOf(uint64_t bits, uint64_t width) { return std::size_t((bits * width + 31) / 32 * 4); }

// 1, 4 and 8 bits give 2, 16 and 256 entries; 24-bit pixels hold their colour directly, so the
// bits then start right after the header.
int paletteEntries(int bits) { return bits <= 8 ? 1 << bits : 0; }

// A zeroed packed DIB for the header (its image size recomputed); the pixel rows follow the palette.
std::vector<uint8_t> newDib(BITMAPINFOHEADER& h)
{
    h.biSize = 40;
    h.biPlanes = 1;
    h.biCompression = BI_RGB;
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    // The header is changed in place, so the caller's copy and the one at the front of the buffer
    // agree on the size of the rows.
    h.biSizeImage = DWORD(strideOf(h.biBitCount, uint64_t(h.biWidth)) * uint64_t(h.biHeight));
    std::vector<uint8_t> dib(sizeof h + 4 * std::size_t(paletteEntries(h.biBitCount)) + h.biSizeImage, 0);
    std::memcpy(dib.data(), &h, sizeof h);
    return dib;
}

RGBQUAD* paletteOf(std::vector<uint8_t>& dib) { return reinterpret_cast<RGBQUAD*>(dib.data() + sizeof(BITMAPINFOHEADER)); }
// The depth must be the one newDib was given, as the palette size computed from it decides where
// the rows begin.
uint8_t* bitsOf(std::vector<uint8_t>& dib, int bits) { return dib.data() + sizeof(BITMAPINFOHEADER) + 4 * std::size_t(paletteEntries(bits)); }

void greyRamp(RGBQUAD* p, int n, bool descending)
{
    // A 24-bit bitmap passes n = 0 here, and n = 1 would divide by zero below.
    if (n < 2)
        return;
    // With two entries the step is 256, and the cap at 255 makes the second one white; 16 entries
    // step by 17 and 256 entries by 1, so each of these ramps ends at exactly 255.
    const int step = 256 / (n - 1);
    for (int j = 0; j < n; ++j) {
        const int v = std::min(255, (descending ? n - 1 - j : j) * step);
        p[j] = RGBQUAD{BYTE(v), BYTE(v), BYTE(v), 0};
    }
}

// The palette of an uncompressed page: 1 bit black and white, 4 bits 16 x i, 8 bits i.
void plainPalette(RGBQUAD* p, int bits)
{
    const int n = paletteEntries(bits);
    for (int i = 0; i < n; ++i) {
        const int v = bits == 1 ? i * 255 : bits == 4 ? 16 * i : i;
        p[i] = RGBQUAD{BYTE(v), BYTE(v), BYTE(v), 0};
    }
}

Failure fail(int code, const char* function, const char* point, int api = 0) { return Failure{code, function, point, api}; }

bool readExact(const Source& src, uint64_t offset, uint8_t* out, std::size_t n)
{
    // A read error (-1) and a short read both differ from n, so either one counts as failure.
    return src.readAt(offset, std::span<uint8_t>(out, n)) == (long long)n;
}

// ---- uncompressed ----------------------------------------------------------------------------

Outcome loadUncompressed(const Source& src, const PageInfo& page, int factor, std::vector<uint8_t>& dib,
                         BITMAPINFOHEADER& header)
{
    constexpr const char* fn = "LoadNoCompImage";
    const PDFImageInfo& info = page.image;
    const int bits = info.bitsPerPixel;
    BITMAPINFOHEADER source = pageHeader(info);
    BITMAPINFOHEADER out = source;
    if (factor > 1) {
        // The division rounds down, so source rows and columns beyond a whole multiple are
        // dropped: 10 rows at factor 4 give 2 output rows, and the last 2 source rows are not
        // read.
        out.biWidth = info.width / factor;
        out.biHeight = info.height / factor;
        // Black and white reduces to 8-bit grey and any other depth to 24 bits; the reduced strips
        // are checked against this choice below.
        out.biBitCount = bits == 1 ? 8 : 24;
    }
    // A side shorter than the factor comes out as 0, for example 5 pixels at factor 8, and leaves
    // nothing to build.
    if (out.biWidth == 0 || out.biHeight == 0)
        return fail(IMG_ERR_REDUCTION, fn, "Point03");
    dib = newDib(out);
    if (out.biBitCount <= 8)
        plainPalette(paletteOf(dib), out.biBitCount);
    uint8_t* outBits = bitsOf(dib, out.biBitCount);
    const std::size_t outStride = strideOf(out.biBitCount, uint64_t(out.biWidth));

    // A strip of `factor` source rows as a packed DIB, reduced to one output row at a time.
    BITMAPINFOHEADER stripHeader = source;
    // The strip is a complete small DIB with its own header and palette, because reducePackedDib
    // is handed a whole bitmap. At factor 1 it holds a single row.
    stripHeader.biHeight = factor;
    std::vector<uint8_t> strip = newDib(stripHeader);
    plainPalette(paletteOf(strip), bits);
    uint8_t* stripBits = bitsOf(strip, bits);
    const std::size_t srcStride = strideOf(uint64_t(bits), uint64_t(info.width));
    // Stored rows are padded to whole bytes, not to four: 100 pixels at 1 bit take 13 bytes in the
    // file but 16 in the strip. Reading by srcStride would shift each following row.
    const std::size_t rowBytes = std::size_t((uint64_t(bits) * uint64_t(info.width) + 7) / 8);

    uint64_t at = page.dataOffset;
    for (int32_t outRow = 0; outRow < out.biHeight; ++outRow) {
        for (int k = 0; k < factor; ++k) {
            // Strip rows bottom-up: the first source row of the strip is its top row.
            uint8_t* row = stripBits + std::size_t(factor - 1 - k) * srcStride;
            if (!readExact(src, at, row, rowBytes))
                return fail(IMG_ERR_READ, "CreateImageData", "Point07");
            at += rowBytes;
            // The file stores red first and a DIB stores blue first, so the outer two bytes of
            // each pixel change places.
            if (bits == 24)
                for (std::size_t x = 0; x + 2 < rowBytes; x += 3)
                    std::swap(row[x], row[x + 2]);
        }
        uint8_t* dest = outBits + std::size_t(out.biHeight - 1 - outRow) * outStride;
        if (factor == 1) {
            // Without reduction both strides are equal, and the padding is zero because reads into
            // the strip stop at rowBytes.
            std::memcpy(dest, stripBits, outStride);
            continue;
        }
        auto reduced = kv::imgcommon::reducePackedDib(strip, 1.0f / float(factor));
        if (!reduced)
            return fail(IMG_ERR_ALLOC, fn, "Point07");
        const auto* rh = reinterpret_cast<const BITMAPINFOHEADER*>(reduced->data());
        const std::size_t rpal = 4 * std::size_t(paletteEntries(rh->biBitCount));
        // The reduced strip must be one row of exactly the planned width and depth, and long
        // enough for the copy below; otherwise outStride would not describe its row.
        if (rh->biWidth != out.biWidth || rh->biHeight != 1 || rh->biBitCount != out.biBitCount ||
            reduced->size() < sizeof(BITMAPINFOHEADER) + rpal + outStride)
            return fail(IMG_ERR_ALLOC, fn, "Point07");
        // For black and white pages the grey palette comes from the first reduced strip and
        // replaces the plain one set above, so that the copied pixel indexes keep their meaning.
        if (bits == 1 && outRow == 0)
            std::memcpy(paletteOf(dib), reduced->data() + sizeof(BITMAPINFOHEADER), rpal);
        std::memcpy(dest, reduced->data() + sizeof(BITMAPINFOHEADER) + rpal, outStride);
    }
    header = out;
    return std::nullopt;
}

// ---- fax -------------------------------------------------------------------------------------

Outcome loadFax(const Source& src, const PageInfo& page, int factor, const FaxDecoder& fax, std::vector<uint8_t>& dib,
                BITMAPINFOHEADER& header)
{
    constexpr const char* fn = "Load3M";
    const PDFImageInfo& info = page.image;
    if (info.bitsPerPixel != 1)
        return fail(IMG_ERR_UNSUPPORTED, fn, "Point01");
    std::vector<uint8_t> coded(std::size_t(info.length));
    if (!readExact(src, page.dataOffset, coded.data(), coded.size()))
        return fail(IMG_ERR_READ, fn, "Point11");
    // The decoder's own mode numbers: 1, 2 and 3 for the first three filters and 5 for what
    // remains, which through loadPage is kMMR.
    const int mode = info.filter == kMHEol ? 1 : info.filter == kMH ? 2 : info.filter == kMR ? 3 : 5;
    BITMAPINFOHEADER out = pageHeader(info);
    if (factor > 1) {
        out.biWidth = info.width / factor;
        out.biHeight = info.height / factor;
        out.biBitCount = 8;
    }
    dib = newDib(out);
    // With blackIs1 the ramp descends, so in a 1-bit page index 0 is white and index 1 black;
    // without it the order is the reverse.
    greyRamp(paletteOf(dib), paletteEntries(out.biBitCount), info.blackIs1 != 0);
    const std::size_t stride = strideOf(out.biBitCount, uint64_t(out.biWidth));
    // The decoder writes rows from the top down into this separate buffer, which has room for one
    // row more than the image.
    std::vector<uint8_t> topDown(stride * std::size_t(out.biHeight) + stride);
    // Turns the factor back into the step code that reductionFactor accepts: 1, 2, 4 and 8 become
    // 0, -1, -2 and -3.
    const int step = factor == 1 ? 0 : factor == 2 ? -1 : factor == 4 ? -2 : -3;
    if (!fax.decodeZoom)
        return fail(IMG_ERR_READ, fn, "Point17");
    // The casts to WORD need sides of at most 65535, which pageInfoIn enforces when it fills the
    // page.
    const SHORT status = fax.decodeZoom(mode, coded.data(), DWORD(coded.size()), WORD(info.width), WORD(info.height),
                                        topDown.data(), nullptr, nullptr, nullptr, step);
    if (status < 0)
        return fail(IMG_ERR_READ, fn, "Point17", status);
    // The end call is optional: a missing entry is skipped, whereas a missing decodeZoom fails the
    // page.
    if (fax.endDecode)
        fax.endDecode(mode);
    uint8_t* bits = bitsOf(dib, out.biBitCount);
    for (int32_t y = 0; y < out.biHeight; ++y)
        std::memcpy(bits + std::size_t(out.biHeight - 1 - y) * stride, topDown.data() + std::size_t(y) * stride, stride);
    header = out;
    return std::nullopt;
}

// ---- JPEG ------------------------------------------------------------------------------------

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to this part, and onJpegError casts
    // it to the whole JpegError to reach the jump buffer.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, and its default ends the process; the jump goes back
// to the setjmp of the running decode instead.
void onJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void onJpegMessage(j_common_ptr, int) {}

// Decodes into bottom-up rows of `out` (24-bit BGR or 8-bit grey). Plain C-style: nothing to
// destroy between setjmp and longjmp.
bool decodeJpeg(jpeg_decompress_struct& cinfo, JpegError& err, const uint8_t* data, std::size_t size, int factor,
                int bits, uint8_t* rows, std::size_t stride, uint32_t width, uint32_t height)
{
    // An error in any libjpeg call below lands here a second time with a nonzero value. The caller
    // still owns cinfo and destroys it in both cases.
    if (setjmp(err.jump))
        return false;
    // The library reads straight from this memory without copying it, so data must stay alive
    // until decoding ends.
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    // The colour space of the page is the data's own: grey data on an RGB page or the reverse
    // was not written by us, and a conversion would give other pixels than the file holds.
    if (cinfo.num_components != (bits == 24 ? 3 : 1))
        return false;
    // Asking for BGR gives the byte order of a DIB, so no swap is needed as in loadUncompressed.
    cinfo.out_color_space = bits == 24 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(factor);
    jpeg_start_decompress(&cinfo);
    // The buffer was sized before decoding; a different output size would write past its rows, so
    // it is refused before the first scanline.
    if (cinfo.output_width != width || cinfo.output_height != height) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // Scanline 0 goes to the last row of the buffer, since the DIB is stored bottom-up.
        JSAMPROW row = rows + std::size_t(height - 1 - cinfo.output_scanline) * stride;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            jpeg_abort_decompress(&cinfo);
            return false;
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool jpegSize(const std::vector<uint8_t>& data, uint32_t& w, uint32_t& h)
{
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onJpegError;
    err.base.emit_message = onJpegMessage;
    jpeg_create_decompress(&cinfo);
    bool ok = false;
    // An error jump skips the block and falls through to the destroy call with ok still false.
    if (!setjmp(err.jump)) {
        jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
            w = cinfo.image_width;
            h = cinfo.image_height;
            ok = true;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

Outcome loadJpeg(const Source& src, const PageInfo& page, int factor, std::vector<uint8_t>& dib,
                 BITMAPINFOHEADER& header, bool& refused)
{
    // Full-colour pages decode at the reduced size; other depths decode whole and are reduced
    // afterwards, as the DIB reduction gives them.
    const PDFImageInfo& info = page.image;
    const bool colour = info.bitsPerPixel == 24;
    const char* fn = colour ? "LoadJPEG_byIJL" : "LoadJPEG_byLT";
    std::vector<uint8_t> data;
    // A refusal comes back as success with the flag set, so both results must be tested before
    // data is used.
    if (auto f = loadRaw(src, page, data, refused))
        return f;
    if (refused)
        return std::nullopt;
    uint32_t w = 0, h = 0;
    // The bitmap is sized from the JPEG header, not from the page dictionary, as the decoder's
    // output follows the former.
    if (!jpegSize(data, w, h) || w > 0xFFFF || h > 0xFFFF)
        return fail(IMG_ERR_READ, fn, "Point12");
    const int decodeFactor = colour ? factor : 1;
    BITMAPINFOHEADER out = pageHeader(info);
    // Rounds up to match libjpeg's scaling: 1001 pixels at factor 8 give (1001 + 7) / 8 = 126. The
    // other loaders round down and would get 125.
    out.biWidth = LONG((w + uint32_t(decodeFactor) - 1) / uint32_t(decodeFactor));
    out.biHeight = LONG((h + uint32_t(decodeFactor) - 1) / uint32_t(decodeFactor));
    out.biBitCount = colour ? 24 : 8;
    dib = newDib(out);
    if (!colour)
        plainPalette(paletteOf(dib), 8);
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onJpegError;
    err.base.emit_message = onJpegMessage;
    jpeg_create_decompress(&cinfo);
    const bool ok = decodeJpeg(cinfo, err, data.data(), data.size(), decodeFactor, out.biBitCount, bitsOf(dib, out.biBitCount),
                               strideOf(out.biBitCount, uint64_t(out.biWidth)), uint32_t(out.biWidth), uint32_t(out.biHeight));
    // Comes before the test of ok so that the decoder's memory is released on failure too.
    jpeg_destroy_decompress(&cinfo);
    if (!ok)
        return fail(IMG_ERR_READ, fn, colour ? (factor == 1 ? "Point15" : factor == 2 ? "Point16" : factor == 4 ? "Point18" : "Point20")
                                             : "Point13");
    if (!colour && factor > 1) {
        auto reduced = kv::imgcommon::reducePackedDib(dib, 1.0f / float(factor));
        if (!reduced)
            return fail(IMG_ERR_REDUCTION, fn, "Point14");
        dib = std::move(*reduced);
        // The reduction decides the final size and depth, so the header is taken again from its
        // result.
        std::memcpy(&out, dib.data(), sizeof out);
    }
    header = out;
    return std::nullopt;
}

} // namespace

int reductionFactor(int32_t mode, int32_t step)
{
    // The step is ignored in this mode, so even an unknown step gives 1.
    if (mode == 0)
        return 1;
    if (mode != 2)
        return -1;
    switch (step) {
    case 0: return 1;
    case -1: return 2;
    case -2: return 4;
    case -3: return 8;
    default: return 0;
    }
}

Outcome loadRaw(const Source& src, const PageInfo& page, std::vector<uint8_t>& raw, bool& refused)
{
    refused = false;
    raw.assign(std::size_t(page.image.length), 0);
    if (!readExact(src, page.dataOffset, raw.data(), raw.size()))
        return fail(IMG_ERR_READ, page.image.filter == kJpeg ? "LoadJPEG_byIJL" : "Load3M", "Point11");
    // The length test comes first, as a stream of one byte has no second byte to compare.
    if (page.image.filter == kJpeg && (raw.size() < 2 || raw[0] != 0xFF || raw[1] != 0xD8)) {
        raw.clear();
        refused = true;
        return std::nullopt;
    }
    if (page.image.filter == kJpeg) {
        // The writer stores a JPEG page only when its frame agrees with the dictionary.
        const auto frame = readJpegFrame(raw);
        // Here the data does start like a JPEG but does not fit the page, so it is a reported
        // failure and not a refusal: a 24-bit page needs three components of 8 bits, any other
        // depth one.
        if (!frame || frame->precision != 8 || frame->components != (page.image.bitsPerPixel == 24 ? 3 : 1)) {
            raw.clear();
            return fail(IMG_ERR_READ, "LoadJPEG_byIJL", "Point12");
        }
    }
    return std::nullopt;
}

Outcome loadPage(const Source& src, const PageInfo& page, int factor, const FaxDecoder& fax,
                 std::vector<uint8_t>& dib, BITMAPINFOHEADER& header)
{
    // Drops an earlier page's bitmap, so a loader that fails early does not leave it looking like
    // the new result.
    dib.clear();
    switch (page.image.filter) {
    case kNone: return loadUncompressed(src, page, factor, dib, header);
    case kMHEol:
    case kMH:
    case kMR:
    case kMMR: return loadFax(src, page, factor, fax, dib, header);
    case kJpeg: {
        bool refused = false;
        auto f = loadJpeg(src, page, factor, dib, header, refused);
        // A real failure takes precedence; a bare refusal becomes a Failure with code 0, so that
        // the caller does not take the empty bitmap for a loaded page.
        if (!f && refused)
            return Failure{0, "LoadJPEG_byIJL", "", 0}; // not JPEG data: fails without a report
        return f;
    }
    default: return fail(IMG_ERR_UNSUPPORTED, "ImgOpenFile", "Point05");
    }
}

} // namespace kv::pdf::reader
