/*
 * Converts whole pages between JPEG streams and 24-bit blue-green-red rows in memory, and finds
 * marker offsets without decoding. decodeBgr and encodeBgr own the libjpeg object and the error
 * manager: they create the object, leave the work to decodeInto or encodeInto, and destroy it
 * after success and failure alike. An error inside libjpeg jumps back into the running worker,
 * which then returns false. The two searches share one walk over the marker segments, and no state
 * outlives a call.
 */
#include "imaging/plugins/qvimgtif/jpegcodec.h"

#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace kv::tif::jpeg {

namespace {

struct ErrorManager {
    // Must stay the first member: onError casts cinfo->err, which points here, back to the whole
    // ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return to it, so this leaves by a jump to the worker's
// setjmp.
void onError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Drops warnings and trace output; data that libjpeg can patch up with a mere warning still counts
// as decoded.
void onMessage(j_common_ptr, int) {}

// The work that may jump out lives in plain C-style functions without objects to destroy.
bool decodeInto(jpeg_decompress_struct& cinfo, ErrorManager& err, const uint8_t* data, std::size_t size,
                int scaleDenom, uint32_t width, uint32_t height, uint8_t* rows, std::size_t stride, bool topDown)
{
    // Answers 0 when set and 1 when onError jumps here, so it has to come before the libjpeg calls
    // below.
    if (setjmp(err.jump))
        return false;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    if (cinfo.num_components != 1 && cinfo.num_components != 3)
        return false;
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(scaleDenom);
    jpeg_start_decompress(&cinfo);
    // The output size is the frame size over scaleDenom, rounded up: 1700 pixels at 1/8 give 213.
    // A mismatch is refused before the first row, because the loop writes output_height rows into
    // the caller's buffer.
    if (cinfo.output_width != width || cinfo.output_height != height || cinfo.output_components != 3) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        const uint32_t y = cinfo.output_scanline;
        // Bottom-up with height 100, picture row 0 lands in buffer row 99.
        JSAMPROW row = rows + std::size_t(topDown ? y : height - 1 - y) * stride;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            jpeg_abort_decompress(&cinfo);
            return false;
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool encodeInto(jpeg_compress_struct& cinfo, ErrorManager& err, const uint8_t* rows, std::size_t stride,
                uint32_t width, uint32_t height, int quality, unsigned char** buffer, unsigned long* size)
{
    if (setjmp(err.jump))
        return false;
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    // Derives the file's colour space from in_color_space, so that is set before; it also resets
    // the other parameters, so the changes follow it.
    jpeg_set_defaults(&cinfo);
    cinfo.write_JFIF_header = FALSE;
    // TRUE holds the quantisation values to the 8-bit range of baseline JPEG.
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Full-resolution chroma: readers of old-style JPEG pages take the sampling from the frame,
    // and 2x2 blocks leave a page of odd height with a fractional last row pair.
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(rows + std::size_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// Walks marker segments from SOI; calls match(marker) for each and returns the offset of the
// first one it accepts.
template <class Match>
std::size_t findMarker(std::span<const uint8_t> d, Match match)
{
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return std::string::npos;
    std::size_t pos = 2;
    // Marker and length field take four bytes, so both can be read below.
    while (pos + 4 <= d.size()) {
        if (d[pos] != 0xFF)
            return std::string::npos;
        const uint8_t marker = d[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        // Asked before the stop test, or findScanStart could not accept 0xDA.
        if (match(marker))
            return pos;
        // EOI ends the stream, and after SOS comes coded data that is not made of segments.
        if (marker == 0xD9 || marker == 0xDA)
            return std::string::npos;
        // The length counts its own two bytes, so 2 is the least: length 16 at offset 2 puts the
        // next marker at 20.
        const std::size_t length = std::size_t(d[pos + 2]) << 8 | d[pos + 3];
        if (length < 2)
            return std::string::npos;
        pos += 2 + length;
    }
    return std::string::npos;
}

} // namespace

bool decodeBgr(std::span<const uint8_t> data, int scaleDenom, uint32_t width, uint32_t height, uint8_t* rows,
               std::size_t stride, bool topDown)
{
    if (data.empty())
        return false;
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    // Set before the object is created, since creation can already report an error; the two
    // replacements go over the defaults.
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.base.emit_message = onMessage;
    jpeg_create_decompress(&cinfo);
    const bool ok = decodeInto(cinfo, err, data.data(), data.size(), scaleDenom, width, height, rows, stride, topDown);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

bool encodeBgr(const uint8_t* rows, std::size_t stride, uint32_t width, uint32_t height, int quality,
               std::vector<uint8_t>& out)
{
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.base.emit_message = onMessage;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = encodeInto(cinfo, err, rows, stride, width, height, quality, &buffer, &size);
    jpeg_destroy_compress(&cinfo);
    if (ok)
        out.assign(buffer, buffer + size);
    std::free(buffer);
    return ok;
}

std::size_t findScanStart(std::span<const uint8_t> data)
{
    return findMarker(data, [](uint8_t m) { return m == 0xDA; });
}

std::size_t findFrameHeader(std::span<const uint8_t> data)
{
    // 0xC4, the Huffman table marker, lies just above this range and is passed over.
    return findMarker(data, [](uint8_t m) { return m >= 0xC0 && m <= 0xC2; });
}

} // namespace kv::tif::jpeg
