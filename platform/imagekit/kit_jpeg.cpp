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

// libjpeg knows only the base part; onError casts its pointer back to the whole struct, which
// works because base is the first member. The jump buffer has to be filled by setjmp in a frame
// that is still active when a libjpeg call fails.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, so this handler leaves by longjmp. Control reappears
// at the setjmp of the worker function that was running, which then returns false to a caller that
// can clean up normally.
void onError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Drops warnings and trace messages. Damage that libjpeg rates as a warning, such as a scan that
// ends early, therefore doesn't fail the call: the decoder fills in what is missing and carries
// on.
void onMessage(j_common_ptr, int) {}

// Streams larger than this many pixels are refused before any sample memory is taken.
constexpr uint64_t kMaxPixels = imagekit::kMaxPixels;

// The work that may jump out lives in plain C-style functions without objects to destroy.
bool readHeaderInto(jpeg_decompress_struct& cinfo, ErrorManager& err, const uint8_t* data, std::size_t size,
                    StreamInfo& info)
{
    // The second return of setjmp comes after a failure at any later point, when locals changed
    // since then may hold indeterminate values. The branch therefore reads nothing and just
    // returns.
    if (setjmp(err.jump))
        return false;
    // The source manager reads straight from the caller's bytes without copying them, so data must
    // stay valid until the decompressor is finished.
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    // Must come before jpeg_read_header, which otherwise skips APP1 segments without keeping them.
    // Sixteen bytes are enough, as only the six-byte Exif signature is compared below.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 16);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    info.width = cinfo.image_width;
    info.height = cinfo.image_height;
    info.components = cinfo.num_components;
    for (int c = 0; c < cinfo.num_components; ++c) {
        info.maxHSampling = std::max(info.maxHSampling, cinfo.comp_info[c].h_samp_factor);
        info.maxVSampling = std::max(info.maxVSampling, cinfo.comp_info[c].v_samp_factor);
    }
    // libjpeg holds quantval in natural row order, which is what qualityOfTable expects, so no
    // zig-zag mapping is needed here as it is in qualityOfTables. Without a table in slot 0 the
    // quality is left as the caller set it.
    if (const JQUANT_TBL* luminance = cinfo.quant_tbl_ptrs[0]) {
        uint16_t table[64];
        std::copy(std::begin(luminance->quantval), std::end(luminance->quantval), table);
        info.quality = qualityOfTable(table);
    }
    // Density unit 0 gives only a pixel aspect ratio, so it sets no density at all, and neither
    // does a header with a zero in either direction.
    if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
        if (cinfo.density_unit == 1) {
            info.xDensity = cinfo.X_density;
            info.yDensity = cinfo.Y_density;
        } else if (cinfo.density_unit == 2) { // dots per centimetre
            // Converts to dots per inch in integers, rounding to nearest: 118 per centimetre gives
            // 118 * 254 + 50 = 30022, and divided by 100 that is 300.
            info.xDensity = int(cinfo.X_density * 254 + 50) / 100;
            info.yDensity = int(cinfo.Y_density * 254 + 50) / 100;
        }
    }
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            info.exif = true;
    return true;
}

// Decodes into memory the caller has already sized: rows must hold height rows of stride bytes,
// and width and height must be the reduced size, not the size in the frame header. On failure some
// rows may already have been written.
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
    // Rounds each side up, as libjpeg does for its reduced output: 1001 pixels at 1/8 give (1001 +
    // 7) / 8 = 126. The 64-bit d keeps the sums and the product from wrapping.
    if (((cinfo.image_width + d - 1) / d) * ((cinfo.image_height + d - 1) / d) > kMaxPixels)
        return false;
    // JCS_EXT_BGR is a libjpeg-turbo extension that writes blue first, the byte order of a 24-bit
    // DIB. These settings must follow jpeg_read_header, which fills in defaults, and precede
    // jpeg_start_decompress, which acts on them.
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(scaleDenom);
    jpeg_start_decompress(&cinfo);
    const int components = grey ? 1 : 3;
    // The real output size is known only now. libjpeg may choose another scale than the one asked
    // for, and writing such rows would overrun the caller's buffer, so any mismatch ends the call
    // before a sample is stored.
    if (cinfo.output_width != width || cinfo.output_height != height || cinfo.output_components != components) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        const uint32_t y = cinfo.output_scanline;
        // For a bottom-up buffer the first decoded line goes to the last row: with height 10,
        // scanline 0 lands in row 9 and scanline 9 in row 0.
        JSAMPROW row = rows + std::size_t(topDown ? y : height - 1 - y) * stride;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            jpeg_abort_decompress(&cinfo);
            return false;
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// Takes rows top-down, grey or BGR according to o.grey, each with at least width samples; bytes
// beyond that up to stride are ignored. The output buffer belongs to the caller, which frees it.
bool encodeInto(jpeg_compress_struct& cinfo, ErrorManager& err, const uint8_t* rows, std::size_t stride,
                uint32_t width, uint32_t height, const EncodeOptions& o, unsigned char** buffer, unsigned long* size)
{
    if (setjmp(err.jump))
        return false;
    // With a null buffer and size 0, libjpeg allocates the output with malloc and enlarges it as
    // needed. The final pointer and size are in place once jpeg_finish_compress has run.
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = o.grey ? 1 : 3;
    cinfo.in_color_space = o.grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // Derives its defaults from in_color_space, so that must be set first. It also resets the
    // density, the JFIF flag and the sampling factors, which is why those are assigned afterwards.
    jpeg_set_defaults(&cinfo);
    cinfo.write_JFIF_header = o.jfif ? TRUE : FALSE;
    // JFIF stores each density in 16 bits, so values outside 1 to 65535 are left out instead of
    // being cut short, and the header keeps libjpeg's default.
    if (o.jfif && o.xDpi > 0 && o.yDpi > 0 && o.xDpi <= 0xFFFF && o.yDpi <= 0xFFFF) {
        cinfo.density_unit = 1;
        cinfo.X_density = UINT16(o.xDpi);
        cinfo.Y_density = UINT16(o.yDpi);
    }
    // The last argument holds table entries to 255, the baseline limit, which matters at low
    // qualities where scaling would go beyond it.
    jpeg_set_quality(&cinfo, std::clamp(o.quality, 1, 100), TRUE);
    // Only the luminance component gets the requested factors; chroma stays at 1x1, so 2 by 1
    // halves chroma across only. If neither this branch nor fullChroma applies to a colour
    // picture, libjpeg's default of 2x2 remains.
    if (!o.fullChroma && !o.grey && o.hSampling > 0 && o.vSampling > 0 && o.hSampling <= 4 && o.vSampling <= 4) {
        cinfo.comp_info[0].h_samp_factor = o.hSampling;
        cinfo.comp_info[0].v_samp_factor = o.vSampling;
        for (int c = 1; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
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
        // The match is tried before the stop test below so that a search for the scan marker 0xDA
        // can succeed. The offset returned is that of the 0xFF byte in front of the marker code.
        if (match(marker))
            return pos;
        if (marker == 0xD9 || marker == 0xDA)
            return std::string::npos;
        // The length is big-endian and counts its own two bytes but not the marker. A segment at
        // offset 2 with length 16 therefore puts the next marker at 2 + 2 + 16 = 20. A value below
        // 2 can't be valid.
        const std::size_t length = std::size_t(d[pos + 2]) << 8 | d[pos + 3];
        if (length < 2)
            return std::string::npos;
        pos += 2 + length;
    }
    return std::string::npos;
}

// The luminance table of Annex K of the JPEG standard, row by row, which libjpeg scales by its
// quality setting.
constexpr uint16_t kStandardLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Where the k-th value of a table in a DQT segment (zig-zag order) lies in the block.
constexpr uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Block (x, y) of a component's coefficient array (any row, one at a time: the arrays are held
// whole in memory).
JBLOCKROW blockRow(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION y, bool writable)
{
    // Asking for write access marks the row as changed, so libjpeg keeps it even when it holds the
    // array in backing store.
    return cinfo->mem->access_virt_barray(cinfo, array, y, 1, writable ? TRUE : FALSE)[0];
}

// The coefficients of `src` moved into `dst` turned clockwise by q quarters, for a picture of
// whole minimum coded units. A block's coefficients at row v, column u (vertical and horizontal
// frequency) come from the source block's transposed place for odd turns, and change sign where
// the turn mirrors an odd frequency.
bool turnCoefficients(jpeg_decompress_struct& src, jpeg_compress_struct& dst, ErrorManager& err, const uint8_t* data,
                      std::size_t size, int q, unsigned char** buffer, unsigned long* outSize, bool& whole)
{
    // Both codec objects share this one jump target. The caller owns and destroys both, so
    // returning from here leaves nothing behind that belongs to this function.
    if (setjmp(err.jump))
        return false;
    jpeg_mem_src(&src, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&src, TRUE) != JPEG_HEADER_OK)
        return false;
    if (uint64_t(src.image_width) * src.image_height > kMaxPixels)
        return false;
    int maxH = 1, maxV = 1;
    for (int c = 0; c < src.num_components; ++c) {
        maxH = std::max(maxH, src.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, src.comp_info[c].v_samp_factor);
    }
    // The minimum coded unit is 8 pixels times the largest sampling factor each way. With 2x2
    // sampling it is 16 by 16: 640 x 480 is whole, 640 x 472 is not, since 472 / 16 = 29.5.
    whole = src.image_width % (8u * unsigned(maxH)) == 0 && src.image_height % (8u * unsigned(maxV)) == 0;
    // Returning true with whole unset is not a failure: it tells turn that the stream is readable
    // but must be decoded and coded again.
    if (!whole) {
        jpeg_abort_decompress(&src);
        return true;
    }
    const bool across = q % 2 == 1;
    auto* common = reinterpret_cast<j_common_ptr>(&src);
    jvirt_barray_ptr turned[MAX_COMPONENTS] = {};
    for (int c = 0; c < src.num_components; ++c) {
        // The coder reads a row of units at a time: as many block rows as the turned sampling.
        const jpeg_component_info& ci = src.comp_info[c];
        // The arrays must be requested before jpeg_read_coefficients, which allocates the memory
        // for all virtual arrays requested so far. They come from the image pool of src and live
        // only until src is finished or aborted.
        turned[c] = src.mem->request_virt_barray(common, JPOOL_IMAGE, FALSE,
                                                 across ? ci.height_in_blocks : ci.width_in_blocks,
                                                 across ? ci.width_in_blocks : ci.height_in_blocks,
                                                 JDIMENSION(across ? ci.h_samp_factor : ci.v_samp_factor));
    }
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
    // Gives dst its own copies of the quantization tables, so transposing them below leaves those
    // of src alone.
    jpeg_copy_critical_parameters(&src, &dst);
    if (across) {
        std::swap(dst.image_width, dst.image_height);
        for (int c = 0; c < dst.num_components; ++c)
            std::swap(dst.comp_info[c].h_samp_factor, dst.comp_info[c].v_samp_factor);
        // A quarter turn puts the coefficient from row u, column v at row v, column u. Its
        // quantization step has to move with it, or the decoder would multiply it by the wrong
        // value. The inner loop covers only the upper triangle, so each pair is swapped once.
        for (JQUANT_TBL* table : dst.quant_tbl_ptrs) {
            if (!table)
                continue;
            for (int v = 0; v < 8; ++v)
                for (int u = v + 1; u < 8; ++u)
                    std::swap(table->quantval[v * 8 + u], table->quantval[u * 8 + v]);
        }
    }
    for (int c = 0; c < src.num_components; ++c) {
        const JDIMENSION w = src.comp_info[c].width_in_blocks, h = src.comp_info[c].height_in_blocks;
        const JDIMENSION outW = across ? h : w, outH = across ? w : h;
        // Output rows are written in rising order from 0. The arrays weren't zeroed on request,
        // and libjpeg raises an error if a writer skips rows of such an array.
        for (JDIMENSION y = 0; y < outH; ++y) {
            JBLOCKROW out = blockRow(common, turned[c], y, true);
            for (JDIMENSION x = 0; x < outW; ++x) {
                // The source block this one comes from.
                const JDIMENSION sx = q == 1 ? y : q == 2 ? w - 1 - x : w - 1 - y;
                // For one clockwise quarter the left column, read from the bottom up, becomes the
                // top row. With 4 by 2 blocks, output block (0, 0) comes from source block (0, 1)
                // and output block (1, 0) from (0, 0).
                const JDIMENSION sy = q == 1 ? h - 1 - x : q == 2 ? h - 1 - y : x;
                const JCOEF* from = blockRow(common, coefficients[c], sy, false)[sx];
                JCOEF* to = out[x];
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        const JCOEF k = across ? from[u * 8 + v] : from[v * 8 + u];
                        // Mirroring along an axis negates its odd frequencies. One quarter mirrors
                        // the new horizontal axis, three quarters the new vertical one, and a half
                        // turn both, where two odd frequencies cancel: u = 1, v = 1 keeps its
                        // sign. The mean at u = v = 0 never changes.
                        const int odd = q == 1 ? u : q == 3 ? v : u + v;
                        to[v * 8 + u] = (odd & 1) ? JCOEF(-k) : k;
                    }
            }
        }
    }
    // Builds Huffman tables from the turned coefficients. This changes only how they are packed,
    // not their values.
    dst.optimize_coding = TRUE;
    dst.write_JFIF_header = src.saw_JFIF_marker;
    jpeg_mem_dest(&dst, buffer, outSize);
    jpeg_write_coefficients(&dst, turned);
    // The order matters: jpeg_write_coefficients only notes the arrays, and the blocks are read
    // and coded here. Finishing src first would release the arrays while they are still needed.
    jpeg_finish_compress(&dst);
    jpeg_finish_decompress(&src);
    return true;
}

// Owns the decompressor outside the functions that call setjmp. A failure jumps into the worker,
// which returns normally, so this destructor still runs and frees libjpeg's memory.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    Decompressor()
    {
        // The error manager has to be attached before jpeg_create_decompress, which can already
        // report errors through it.
        cinfo.err = jpeg_std_error(&err.base);
        err.base.error_exit = onError;
        err.base.emit_message = onMessage;
        jpeg_create_decompress(&cinfo);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

} // namespace

// Factor 2 gives quality 98, and every factor from 99 up gives 1.
int qualityOfFactor(int factor)
{
    // The kit's factor runs from 2 (best) to 255 (smallest) where libjpeg's quality runs the
    // other way: quality = 100 - factor keeps 25 ("normal") at libjpeg's usual 75.
    return std::clamp(100 - factor, 1, 100);
}

// Through qualityOfFactor the five factors give qualities 98, 87, 75, 63 and 50. Other codes
// return -1, which jpegEncode, like any factor not above zero, replaces with 25.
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

// Tries all 100 settings and keeps the one whose scaled table has the smallest sum of absolute
// differences. Tables made by other rules thus still get the closest quality from 1 to 100, and on
// a tie the lower quality stays.
int qualityOfTable(const uint16_t (&natural)[64])
{
    int best = 0;
    uint64_t bestDistance = UINT64_MAX;
    for (int quality = 1; quality <= 100; ++quality) {
        // libjpeg's scaling of the standard table, values held to 1 .. 255 (baseline).
        const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
        uint64_t distance = 0;
        for (int i = 0; i < 64; ++i) {
            // At quality 75 the scale is 200 - 150 = 50, so the first entry 16 becomes (16 * 50 +
            // 50) / 100 = 8. At quality 100 the scale is 0 and the lower clamp makes each entry 1.
            const long value = std::clamp((long(kStandardLuminance[i]) * scale + 50) / 100, 1L, 255L);
            distance += uint64_t(std::abs(value - long(natural[i])));
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = quality;
        }
    }
    return best;
}

// Estimates the quality from the raw bytes without starting a decoder. The result is 0 if the
// segments are malformed or table 0 does not appear before the first scan.
int qualityOfTables(std::span<const uint8_t> d)
{
    // The marker segments from SOI up to the first scan.
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return 0;
    std::size_t pos = 2;
    while (pos + 4 <= d.size()) {
        if (d[pos] != 0xFF)
            return 0;
        const uint8_t marker = d[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return 0;
        const std::size_t length = std::size_t(d[pos + 2]) << 8 | d[pos + 3];
        // Unlike findMarker, this loop reads segment contents, so the whole segment must lie
        // inside the data.
        if (length < 2 || pos + 2 + length > d.size())
            return 0;
        if (marker == 0xDB) {
            std::size_t at = pos + 4;
            const std::size_t end = pos + 2 + length;
            while (at < end) {
                // One segment may hold several tables, each led by a byte with the precision in
                // the high half and the table number in the low half. A segment with a single
                // 8-bit table has length 2 + 1 + 64 = 67.
                const bool wide = (d[at] >> 4) != 0;
                const int number = d[at] & 0x0F;
                const std::size_t bytes = wide ? 128 : 64;
                if (at + 1 + bytes > end)
                    return 0;
                if (number == 0) {
                    uint16_t table[64];
                    for (int k = 0; k < 64; ++k)
                        table[kZigZag[k]] = wide ? uint16_t(d[at + 1 + 2 * k] << 8 | d[at + 2 + 2 * k]) : d[at + 1 + k];
                    return qualityOfTable(table);
                }
                at += 1 + bytes;
            }
        }
        pos += 2 + length;
    }
    return 0;
}

// Turns clockwise by 1 to 3 quarters. It first moves the coefficients without loss and decodes and
// codes again only if the picture has partial units. A stream that fails in the first attempt is
// not tried again, and out is assigned only on success.
bool turn(std::span<const uint8_t> data, int quarterTurns, std::vector<uint8_t>& out, bool* lossless)
{
    if (lossless)
        *lossless = false;
    if (data.empty() || quarterTurns < 1 || quarterTurns > 3)
        return false;
    bool whole = false;
    {
        Decompressor d;
        jpeg_compress_struct dst{};
        dst.err = &d.err.base; // one error manager: either side's failure jumps back to the turn
        jpeg_create_compress(&dst);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        const bool ok =
            turnCoefficients(d.cinfo, dst, d.err, data.data(), data.size(), quarterTurns, &buffer, &size, whole);
        // The output buffer comes from malloc and not from the compressor's pools, so it outlives
        // this call and is copied and freed afterwards.
        jpeg_destroy_compress(&dst);
        if (ok && whole)
            out.assign(buffer, buffer + size);
        std::free(buffer);
        if (!ok)
            return false;
        if (whole) {
            if (lossless)
                *lossless = true;
            return true;
        }
    }
    // Partial units at the edges would not stay in place: the picture is coded again.
    StreamInfo info;
    // Only the recoding path needs one or three components, because it goes through the decoders;
    // moving coefficients has no such test.
    if (!readInfo(data, info) || (info.components != 1 && info.components != 3))
        return false;
    if (uint64_t(info.width) * info.height > kMaxPixels)
        return false;
    const bool grey = info.components == 1;
    const std::size_t px = grey ? 1 : 3;
    const uint32_t w = info.width, h = info.height;
    std::vector<uint8_t> rows(std::size_t(w) * h * px);
    if (!(grey ? decodeGrey(data, 1, w, h, rows.data(), std::size_t(w) * px, true)
               : decodeBgr(data, 1, w, h, rows.data(), std::size_t(w) * px, true)))
        return false;
    const bool across = quarterTurns % 2 == 1;
    const uint32_t outW = across ? h : w, outH = across ? w : h;
    std::vector<uint8_t> turnedRows(rows.size());
    for (uint32_t y = 0; y < outH; ++y)
        for (uint32_t x = 0; x < outW; ++x) {
            // The same mapping as for blocks in turnCoefficients, here applied to single pixels;
            // the two must agree so that both paths turn the same way.
            const uint32_t sx = quarterTurns == 1 ? y : quarterTurns == 2 ? w - 1 - x : w - 1 - y;
            const uint32_t sy = quarterTurns == 1 ? h - 1 - x : quarterTurns == 2 ? h - 1 - y : x;
            std::memcpy(&turnedRows[(std::size_t(y) * outW + x) * px], &rows[(std::size_t(sy) * w + sx) * px], px);
        }
    EncodeOptions o;
    // Codes at the quality estimated from the source's own luminance table, to stay near its size
    // and look, with 75 when none was found.
    o.quality = info.quality > 0 ? info.quality : 75;
    o.grey = grey;
    o.jfif = false;
    o.fullChroma = info.maxHSampling == 1 && info.maxVSampling == 1;
    // The sampling turns with the picture: a source with 2 by 1 becomes 1 by 2 after an odd number
    // of quarters.
    o.hSampling = across ? info.maxVSampling : info.maxHSampling;
    o.vSampling = across ? info.maxHSampling : info.maxVSampling;
    return encode(turnedRows.data(), std::size_t(outW) * px, outW, outH, o, out);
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

// Sets up and tears down the compressor around encodeInto, so that cleanup also follows a failure
// that jumped. Whatever out held before is replaced on success and kept on failure.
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
    // Accepts baseline, extended sequential and progressive frames. The range stops before 0xC4,
    // which defines Huffman tables and is not a frame header.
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
    // Tests the full size from the header, before any reduction, so a small scaled view does not
    // get a larger picture past the limit.
    if (!sizeAllowed(info->width, info->height))
        return failWith(kErrSize);
    const int64_t d = scaleDenom;
    // Must round up exactly as libjpeg does, because decodeInto refuses any size that differs from
    // the decoder's own. scaleDenom has to be at least 1.
    const int64_t w = (info->width + d - 1) / d, h = (info->height + d - 1) / d;
    const bool grey = info->bits == 8;
    DibOut out;
    if (auto s = newDib(out, w, h, grey ? 8 : 24, grey ? greyRamp(256) : std::vector<RGBQUAD>{}, info->xDpi,
                        info->yDpi);
        !s)
        return Unexpected<Error>{s.error()};
    uint8_t* bits = out.block.data() + out.bitsOffset;
    // The last argument asks for bottom-up rows, the usual DIB order, and the stride from newDib
    // accounts for row padding.
    const bool ok = grey ? jpeg::decodeGrey(f, scaleDenom, uint32_t(w), uint32_t(h), bits, out.stride, false)
                         : jpeg::decodeBgr(f, scaleDenom, uint32_t(w), uint32_t(h), bits, out.stride, false);
    if (!ok)
        return failWith(kErrBadData, "the JPEG data cannot be decoded");
    return std::move(out.block);
}

// Expects an 8-bit or 24-bit picture: whatever is not 8-bit goes to the coder unchanged as
// three-byte BGR pixels.
Expected<std::vector<uint8_t>> jpegEncode(const dib::ConstView& v, int qualityFactor)
{
    jpeg::EncodeOptions o;
    o.quality = jpeg::qualityOfFactor(qualityFactor > 0 ? qualityFactor : 25);
    o.xDpi = headerDpiX(*v.header);
    o.yDpi = headerDpiY(*v.header);
    std::vector<uint8_t> widened;
    dib::ConstView src = v;
    if (v.bitCount == 8) {
        // With a grey palette the indexes go to the coder directly as one-component samples. Any
        // other palette is first expanded to colour, since its indexes say nothing about
        // brightness.
        if (isGreyPalette(v.palette, v.paletteCount)) {
            o.grey = true;
        } else {
            auto w = widenTo24(v);
            if (!w)
                return Unexpected<Error>{w.error()};
            widened = std::move(*w);
            // The view points into widened, which is therefore declared outside this block and
            // must not change until the rows have been copied.
            src = *dib::view(std::span<const uint8_t>(widened));
        }
    }
    // Rows top-down for the coder.
    std::vector<uint8_t> rows(src.stride * std::size_t(src.height));
    // Copies whole strides, padding included; the coder gets the same stride and reads only the
    // pixels of each row.
    for (int32_t y = 0; y < src.height; ++y)
        std::memcpy(&rows[std::size_t(y) * src.stride], src.row(y), src.stride);
    std::vector<uint8_t> out;
    if (!jpeg::encode(rows.data(), src.stride, uint32_t(src.width), uint32_t(src.height), o, out))
        return failWith(kErrWrite, "the JPEG coder failed");
    return out;
}

} // namespace detail

} // namespace kv::imagekit
