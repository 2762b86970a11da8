// JPEG over libjpeg-turbo: the suite's one JPEG wrapper (the TIFF and PDF page codecs use it
// too) and the JFIF/Exif file format. libjpeg's default error handler would end the process on a
// corrupt stream; here it jumps back and the call fails.
#include "platform/imagekit/kit_p.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace kv::imagekit {

namespace jpeg {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void onError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr, int) {}

// Streams larger than this many pixels are refused before any sample memory is taken.
constexpr uint64_t kMaxPixels = imagekit::kMaxPixels;

// The work that may jump out lives in plain C-style functions without objects to destroy.
bool readHeaderInto(jpeg_decompress_struct& cinfo, ErrorManager& err, const uint8_t* data, std::size_t size,
                    StreamInfo& info)
{
    if (setjmp(err.jump))
        return false;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 16);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    info.width = cinfo.image_width;
    info.height = cinfo.image_height;
    info.components = cinfo.num_components;
    if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
        if (cinfo.density_unit == 1) {
            info.xDensity = cinfo.X_density;
            info.yDensity = cinfo.Y_density;
        } else if (cinfo.density_unit == 2) { // dots per centimetre
            info.xDensity = int(cinfo.X_density * 254 + 50) / 100;
            info.yDensity = int(cinfo.Y_density * 254 + 50) / 100;
        }
    }
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            info.exif = true;
    return true;
}

bool decodeInto(jpeg_decompress_struct& cinfo, ErrorManager& err, const uint8_t* data, std::size_t size,
                int scaleDenom, uint32_t width, uint32_t height, uint8_t* rows, std::size_t stride, bool topDown,
                bool grey)
{
    if (setjmp(err.jump))
        return false;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    if (cinfo.num_components != 1 && cinfo.num_components != 3)
        return false;
    // The picture as decoded (at 1/scaleDenom) must fit the limit: a reduced view of a page
    // larger than the limit is still read, as the TIFF plug-in has always read them.
    const uint64_t d = uint64_t(scaleDenom > 0 ? scaleDenom : 1);
    if (((cinfo.image_width + d - 1) / d) * ((cinfo.image_height + d - 1) / d) > kMaxPixels)
        return false;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(scaleDenom);
    jpeg_start_decompress(&cinfo);
    const int components = grey ? 1 : 3;
    if (cinfo.output_width != width || cinfo.output_height != height || cinfo.output_components != components) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        const uint32_t y = cinfo.output_scanline;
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
                uint32_t width, uint32_t height, const EncodeOptions& o, unsigned char** buffer, unsigned long* size)
{
    if (setjmp(err.jump))
        return false;
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = o.grey ? 1 : 3;
    cinfo.in_color_space = o.grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    cinfo.write_JFIF_header = o.jfif ? TRUE : FALSE;
    if (o.jfif && o.xDpi > 0 && o.yDpi > 0 && o.xDpi <= 0xFFFF && o.yDpi <= 0xFFFF) {
        cinfo.density_unit = 1;
        cinfo.X_density = UINT16(o.xDpi);
        cinfo.Y_density = UINT16(o.yDpi);
    }
    jpeg_set_quality(&cinfo, std::clamp(o.quality, 1, 100), TRUE);
    if (o.fullChroma && !o.grey) {
        // Full-resolution chroma: readers of old-style JPEG pages take the sampling from the
        // frame, and 2x2 blocks leave a page of odd height with a fractional last row pair.
        for (int c = 0; c < cinfo.num_components; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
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
    while (pos + 4 <= d.size()) {
        if (d[pos] != 0xFF)
            return std::string::npos;
        const uint8_t marker = d[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (match(marker))
            return pos;
        if (marker == 0xD9 || marker == 0xDA)
            return std::string::npos;
        const std::size_t length = std::size_t(d[pos + 2]) << 8 | d[pos + 3];
        if (length < 2)
            return std::string::npos;
        pos += 2 + length;
    }
    return std::string::npos;
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    Decompressor()
    {
        cinfo.err = jpeg_std_error(&err.base);
        err.base.error_exit = onError;
        err.base.emit_message = onMessage;
        jpeg_create_decompress(&cinfo);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

} // namespace

int qualityOfFactor(int factor)
{
    // The kit's factor runs from 2 (best) to 255 (smallest) where libjpeg's quality runs the
    // other way: quality = 100 - factor keeps 25 ("normal") at libjpeg's usual 75.
    return std::clamp(100 - factor, 1, 100);
}

int factorOfChoice(int choiceCode)
{
    switch (choiceCode) {
    case 61: return 2;
    case 62: return 13;
    case 63: return 25;
    case 64: return 37;
    case 65: return 50;
    default: return -1;
    }
}

bool readInfo(std::span<const uint8_t> data, StreamInfo& info)
{
    if (data.empty())
        return false;
    Decompressor d;
    return readHeaderInto(d.cinfo, d.err, data.data(), data.size(), info);
}

bool decodeBgr(std::span<const uint8_t> data, int scaleDenom, uint32_t width, uint32_t height, uint8_t* rows,
               std::size_t stride, bool topDown)
{
    if (data.empty())
        return false;
    Decompressor d;
    return decodeInto(d.cinfo, d.err, data.data(), data.size(), scaleDenom, width, height, rows, stride, topDown, false);
}

bool decodeGrey(std::span<const uint8_t> data, int scaleDenom, uint32_t width, uint32_t height, uint8_t* rows,
                std::size_t stride, bool topDown)
{
    if (data.empty())
        return false;
    Decompressor d;
    return decodeInto(d.cinfo, d.err, data.data(), data.size(), scaleDenom, width, height, rows, stride, topDown, true);
}

bool encode(const uint8_t* rows, std::size_t stride, uint32_t width, uint32_t height, const EncodeOptions& options,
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
    const bool ok = encodeInto(cinfo, err, rows, stride, width, height, options, &buffer, &size);
    jpeg_destroy_compress(&cinfo);
    if (ok)
        out.assign(buffer, buffer + size);
    std::free(buffer);
    return ok;
}

bool encodeBgr(const uint8_t* rows, std::size_t stride, uint32_t width, uint32_t height, int quality,
               std::vector<uint8_t>& out)
{
    EncodeOptions o;
    o.quality = quality;
    o.jfif = false;
    o.fullChroma = true;
    return encode(rows, stride, width, height, o, out);
}

std::size_t findScanStart(std::span<const uint8_t> data)
{
    return findMarker(data, [](uint8_t m) { return m == 0xDA; });
}

std::size_t findFrameHeader(std::span<const uint8_t> data)
{
    return findMarker(data, [](uint8_t m) { return m >= 0xC0 && m <= 0xC2; });
}

} // namespace jpeg

namespace detail {

Expected<PageInfo> jpegInfo(std::span<const uint8_t> f)
{
    jpeg::StreamInfo s;
    if (!jpeg::readInfo(f, s))
        return failWith(kErrBadData, "not a readable JPEG stream");
    if (s.components != 1 && s.components != 3)
        return failWith(kErrBadData, "CMYK JPEG files are not supported");
    PageInfo info;
    info.pages = 1;
    info.width = int32_t(s.width);
    info.height = int32_t(s.height);
    info.bits = s.components == 1 ? 8 : 24;
    if (s.xDensity > 0 && s.yDensity > 0) {
        info.xDpi = s.xDensity;
        info.yDpi = s.yDensity;
    }
    info.compression = "JPEG";
    return info;
}

Expected<std::vector<uint8_t>> jpegLoad(std::span<const uint8_t> f, int scaleDenom)
{
    auto info = jpegInfo(f);
    if (!info)
        return Unexpected<Error>{info.error()};
    if (!sizeAllowed(info->width, info->height))
        return failWith(kErrSize);
    const int64_t d = scaleDenom;
    const int64_t w = (info->width + d - 1) / d, h = (info->height + d - 1) / d;
    const bool grey = info->bits == 8;
    DibOut out;
    if (auto s = newDib(out, w, h, grey ? 8 : 24, grey ? greyRamp(256) : std::vector<RGBQUAD>{}, info->xDpi,
                        info->yDpi);
        !s)
        return Unexpected<Error>{s.error()};
    uint8_t* bits = out.block.data() + out.bitsOffset;
    const bool ok = grey ? jpeg::decodeGrey(f, scaleDenom, uint32_t(w), uint32_t(h), bits, out.stride, false)
                         : jpeg::decodeBgr(f, scaleDenom, uint32_t(w), uint32_t(h), bits, out.stride, false);
    if (!ok)
        return failWith(kErrBadData, "the JPEG data cannot be decoded");
    return std::move(out.block);
}

Expected<std::vector<uint8_t>> jpegEncode(const dib::ConstView& v, int qualityFactor)
{
    jpeg::EncodeOptions o;
    o.quality = jpeg::qualityOfFactor(qualityFactor > 0 ? qualityFactor : 25);
    o.xDpi = headerDpiX(*v.header);
    o.yDpi = headerDpiY(*v.header);
    std::vector<uint8_t> widened;
    dib::ConstView src = v;
    if (v.bitCount == 8) {
        if (isGreyPalette(v.palette, v.paletteCount)) {
            o.grey = true;
        } else {
            auto w = widenTo24(v);
            if (!w)
                return Unexpected<Error>{w.error()};
            widened = std::move(*w);
            src = *dib::view(std::span<const uint8_t>(widened));
        }
    }
    // Rows top-down for the coder.
    std::vector<uint8_t> rows(src.stride * std::size_t(src.height));
    for (int32_t y = 0; y < src.height; ++y)
        std::memcpy(&rows[std::size_t(y) * src.stride], src.row(y), src.stride);
    std::vector<uint8_t> out;
    if (!jpeg::encode(rows.data(), src.stride, uint32_t(src.width), uint32_t(src.height), o, out))
        return failWith(kErrWrite, "the JPEG coder failed");
    return out;
}

} // namespace detail

} // namespace kv::imagekit
