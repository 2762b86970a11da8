// The multi-page TIFF writer on libtiff: directories copied tag by tag with their raw strips.
#include "companions/DvqpTiff/dvqptiff.h"
#include "companions/DvqpTiff/dvqptiff_p.h"

#include "platform/com/module.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

KV_EXPORT_ORDINALS({1, "Dvqp_tif_StartImage"}, {2, "Dvqp_tif_EndImage"}, {7, "Dvqp_tif_DeletePage"},
                   {9, "Dvqp_tif_InsertPage"});

namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'D', 'V', 'Q', 'P', 'T', 'I', 'F', '1'};

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

void quiet(const char*, const char*, va_list) {}

template <class T>
bool copyScalar(TIFF* in, TIFF* out, ttag_t tag)
{
    T v{};
    if (TIFFGetField(in, tag, &v) != 1)
        return true;
    return TIFFSetField(out, tag, v) == 1;
}

// What the marker segments of a JPEG stream, up to its first scan, say of its frame and its
// restarts; false when the stream has no frame and scan header there.
struct JpegHead {
    size_t scanData = 0;    // the first byte of the entropy-coded data
    size_t scanMarker = 0;  // the SOS marker
    uint32_t width = 0, height = 0;
    uint32_t mcuWidth = 0, mcuHeight = 0;
    uint32_t restartInterval = 0;  // DRI; 0 without one
};

bool readJpegHead(const std::vector<uint8_t>& s, JpegHead& head)
{
    if (s.size() < 4 || s[0] != 0xFF || s[1] != 0xD8)
        return false;
    size_t at = 2;
    bool frame = false;
    while (at + 4 <= s.size()) {
        if (s[at] != 0xFF)
            return false;
        const uint8_t marker = s[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const size_t length = size_t(s[at + 2]) << 8 | s[at + 3];
        if (length < 2 || at + 2 + length > s.size())
            return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Baseline and extended sequential frames only: their one scan runs to the end.
            if ((marker != 0xC0 && marker != 0xC1) || length < 8)
                return false;
            head.height = uint32_t(s[at + 5]) << 8 | s[at + 6];
            head.width = uint32_t(s[at + 7]) << 8 | s[at + 8];
            const size_t components = s[at + 9];
            if (length < 8 + 3 * components || components == 0)
                return false;
            uint32_t h = 0, v = 0;
            for (size_t c = 0; c < components; ++c) {
                h = std::max<uint32_t>(h, s[at + 11 + 3 * c] >> 4);
                v = std::max<uint32_t>(v, s[at + 11 + 3 * c] & 15);
            }
            if (h == 0 || v == 0)
                return false;
            head.mcuWidth = 8 * h;
            head.mcuHeight = 8 * v;
            frame = true;
        } else if (marker == 0xDD && length == 4) {
            head.restartInterval = uint32_t(s[at + 4]) << 8 | s[at + 5];
        } else if (marker == 0xDA) {
            head.scanMarker = at;
            head.scanData = at + 2 + length;
            return frame && head.width > 0 && head.height > 0;
        } else if (marker == 0xD9) {
            return false;
        }
        at += 2 + length;
    }
    return false;
}

// The whole JPEG stream of an old-style page (compression 6), as libtiff reads such a page: the
// frame and tables of the block behind JPEGInterchangeFormat, then the page's strips, each strip
// one restart interval whose restart marker libtiff supplies where the strip has none (the
// interval's length then put into the stream). The stream, written unchanged as a new-style page
// (compression 7, TIFF Technical Note 2) in one strip, shows the page's very pixels. Such pages
// come from other programs; no writer makes them any more (libtiff reads them only). Empty when
// the page is not of a kind whose stored data makes one stream: three 8-bit YCbCr samples
// interleaved, a block with the frame, a sequential scan whose strips end at restart markers or
// hold none; such a page is coded again (codeOldStyleJpegAgain).
std::vector<uint8_t> oldStyleJpegStream(TIFF* in)
{
    uint16_t samples = 0, bits = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    const tstrip_t strips = TIFFNumberOfStrips(in);
    if (TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || photometric != PHOTOMETRIC_YCBCR ||
        samples != 3 || bits != 8 || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(in) || strips < 1 || strips > 65535)
        return {};
    uint64_t blockAt = 0, blockSize = 0;
    if (TIFFGetField(in, TIFFTAG_JPEGIFOFFSET, &blockAt) != 1 || TIFFGetField(in, TIFFTAG_JPEGIFBYTECOUNT, &blockSize) != 1 ||
        blockSize < 4 || blockSize > (uint64_t(1) << 30) || blockAt > uint64_t(INT64_MAX))
        return {};
    // libtiff hands out no raw strip of such a page: the parts are read from the file.
    const int fd = TIFFFileno(in);
    std::vector<uint8_t> stream(static_cast<size_t>(blockSize));
    if (::pread(fd, stream.data(), stream.size(), off_t(blockAt)) != ssize_t(stream.size()))
        return {};
    std::vector<std::pair<uint64_t, uint64_t>> parts;  // offset, size of each strip
    uint64_t total = blockSize;
    for (tstrip_t k = 0; k < strips; ++k) {
        const uint64_t at = TIFFGetStrileOffset(in, k), size = TIFFGetStrileByteCount(in, k);
        if (size == 0 || at > uint64_t(INT64_MAX) || size > (uint64_t(1) << 31) || (total += size) > (uint64_t(1) << 31))
            return {};
        parts.emplace_back(at, size);
    }
    // A block that holds the strips too is the whole stream already.
    const bool inBlock = std::all_of(parts.begin(), parts.end(), [&](const auto& p) {
        return p.first >= blockAt && p.first + p.second <= blockAt + blockSize;
    });
    std::vector<size_t> starts;  // where each strip after the first begins in the stream
    if (!inBlock) {
        for (size_t k = 0; k < parts.size(); ++k) {
            const size_t from = stream.size();
            if (k > 0)
                starts.push_back(from);
            stream.resize(from + size_t(parts[k].second));
            if (::pread(fd, stream.data() + from, size_t(parts[k].second), off_t(parts[k].first)) !=
                ssize_t(parts[k].second))
                return {};
        }
    }
    if (stream[0] != 0xFF || stream[1] != 0xD8)
        return {};
    if (inBlock || strips == 1)
        return stream;
    JpegHead head;
    if (!readJpegHead(stream, head))
        return {};

    // Several strips: where each restart marker of the scan is, and whether the scan ends there.
    std::vector<size_t> restarts;
    size_t end = stream.size();
    for (size_t i = head.scanData; i + 1 < stream.size(); ++i) {
        if (stream[i] != 0xFF)
            continue;
        const uint8_t m = stream[i + 1];
        if (m == 0x00 || m == 0xFF)
            continue;
        if (m >= 0xD0 && m <= 0xD7) {
            restarts.push_back(i);
            ++i;
            continue;
        }
        if (m != 0xD9)
            return {};  // another marker inside the scan: a strip that is a stream of its own
        end = i;
        break;
    }
    if (!starts.empty() && starts.back() >= end)
        return {};
    for (size_t k = 0; k < restarts.size(); ++k)
        if (stream[restarts[k] + 1] != 0xD0 + k % 8)
            return {};
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const uint64_t mcusPerRow = (uint64_t(head.width) + head.mcuWidth - 1) / head.mcuWidth;
    const uint64_t mcuRows = (uint64_t(head.height) + head.mcuHeight - 1) / head.mcuHeight;
    if (rowsPerStrip == 0 || rowsPerStrip % head.mcuHeight != 0 ||
        (uint64_t(rowsPerStrip) * (strips - 1) >= head.height) || uint64_t(rowsPerStrip) * strips < head.height)
        return {};
    const uint64_t perStrip = mcusPerRow * (rowsPerStrip / head.mcuHeight);
    std::vector<uint8_t> out(stream.begin(), stream.begin() + std::ptrdiff_t(head.scanMarker));
    auto putRestartInterval = [&](uint64_t interval) {
        if (interval == 0 || interval > 0xFFFF)
            return false;
        out.insert(out.end(), {0xFF, 0xDD, 0x00, 0x04, uint8_t(interval >> 8), uint8_t(interval)});
        return true;
    };
    if (restarts.empty()) {
        // Strips without markers: one restart interval each, as libtiff reads them.
        if (head.restartInterval != 0 && head.restartInterval != perStrip)
            return {};
        if (head.restartInterval == 0 && !putRestartInterval(perStrip))
            return {};
        size_t from = head.scanMarker;
        for (size_t k = 0; k < starts.size(); ++k) {
            if (starts[k] < head.scanData)
                return {};
            out.insert(out.end(), stream.begin() + std::ptrdiff_t(from), stream.begin() + std::ptrdiff_t(starts[k]));
            out.insert(out.end(), {0xFF, uint8_t(0xD0 + k % 8)});
            from = starts[k];
        }
        out.insert(out.end(), stream.begin() + std::ptrdiff_t(from), stream.begin() + std::ptrdiff_t(end));
    } else {
        // Strips that end at restart markers: each strip starts where a restart interval does.
        const uint64_t interval = head.restartInterval ? head.restartInterval : perStrip;
        if (perStrip % interval != 0 || restarts.size() + 1 != (mcusPerRow * mcuRows + interval - 1) / interval)
            return {};
        for (size_t start : starts) {
            const bool after = start >= 2 && std::binary_search(restarts.begin(), restarts.end(), start - 2);
            const bool at = std::binary_search(restarts.begin(), restarts.end(), start);
            if (!after && !at)
                return {};
        }
        if (head.restartInterval == 0 && !putRestartInterval(interval))
            return {};
        out.insert(out.end(), stream.begin() + std::ptrdiff_t(head.scanMarker), stream.begin() + std::ptrdiff_t(end));
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// The luma sampling factors of a JPEG stream's frame (ITU-T T.81 B.2.2), {0, 0} without one.
std::pair<uint16_t, uint16_t> lumaSampling(const std::vector<uint8_t>& stream)
{
    size_t at = 2;
    while (at + 4 <= stream.size() && stream[at] == 0xFF) {
        const uint8_t marker = stream[at + 1];
        const size_t length = size_t(stream[at + 2]) << 8 | stream[at + 3];
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
            return at + 12 <= stream.size() ? std::pair<uint16_t, uint16_t>{uint16_t(stream[at + 11] >> 4), uint16_t(stream[at + 11] & 15)}
                                            : std::pair<uint16_t, uint16_t>{0, 0};
        if (marker == 0xDA || length < 2)
            break;
        at += 2 + length;
    }
    return {0, 0};
}

// The page's texts (name, description, program, time) and its number page/pages out of `in`
// into the directory being written.
void copyTextsAndPageNumber(TIFF* in, TIFF* out, uint16_t page, uint16_t pages)
{
    for (ttag_t tag : {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME}) {
        const char* text = nullptr;
        if (TIFFGetField(in, tag, &text) == 1 && text)
            TIFFSetField(out, tag, text);
    }
    TIFFSetField(out, TIFFTAG_SUBFILETYPE, pages > 1 ? FILETYPE_PAGE : 0);
    TIFFSetField(out, TIFFTAG_PAGENUMBER, page, pages);
}

// The page's annotation block (tag 32932: the marks a person put on the page), carried over as it
// stands so that a copied page keeps its marks. libtiff reads the tag as a field it does not know
// on the page read; the page being written is told of it (anew for every page: libtiff forgets
// such fields at each new directory). False when the block is there but cannot be written.
bool copyAnnotation(TIFF* in, TIFF* out)
{
    constexpr ttag_t kAnnotationTag = 32932;
    const TIFFField* field = TIFFFindField(in, kAnnotationTag, TIFF_ANY);
    if (!field)
        return true;
    const TIFFDataType type = TIFFFieldDataType(field);
    uint32_t count = 0;
    void* block = nullptr;
    // A block of bytes, whatever byte type the file gave it; the tag holds no other kind.
    if ((type != TIFF_BYTE && type != TIFF_UNDEFINED && type != TIFF_SBYTE) ||
        TIFFGetField(in, kAnnotationTag, &count, &block) != 1 || count == 0 || !block)
        return true;
    static char name[] = "Annotation";
    static const TIFFFieldInfo info[] = {
        {kAnnotationTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, name}};
    if (!TIFFFindField(out, kAnnotationTag, TIFF_ANY) && TIFFMergeFieldInfo(out, info, 1) != 0)
        return false;
    return TIFFSetField(out, kAnnotationTag, count, block) == 1;
}

// What a copied page takes along besides its image: its texts, its number and its marks. False
// when its marks cannot be written.
bool copyPageTags(TIFF* in, TIFF* out, uint16_t page, uint16_t pages)
{
    copyTextsAndPageNumber(in, out, page, pages);
    return copyAnnotation(in, out);
}

// An old-style JPEG page whose stored data makes no one stream (strips coded each on its own
// with tables of their own, a strip that is a whole stream, progressive coding): its pixels as
// libtiff reads them, coded new-style at a quality that keeps them to the eye. The page is still
// there whole, where refusing it would leave every page of the file where it was.
int codeOldStyleJpegAgain(TIFF* in, TIFF* out, uint16_t page, uint16_t pages)
{
    uint32_t width = 0, height = 0;
    if (TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height) != 1 ||
        width == 0 || height == 0 || uint64_t(width) * height > (uint64_t(1) << 28))
        return DVQP_ERR_LAYOUT;
    std::vector<uint32_t> raster(size_t(width) * height);
    if (TIFFReadRGBAImageOriented(in, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) != 1)
        return DVQP_ERR_READ;
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
        rgb[3 * i] = uint8_t(TIFFGetR(raster[i]));
        rgb[3 * i + 1] = uint8_t(TIFFGetG(raster[i]));
        rgb[3 * i + 2] = uint8_t(TIFFGetB(raster[i]));
    }
    raster = {};
    bool ok = TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) == 1 &&
              TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width) == 1 && TIFFSetField(out, TIFFTAG_IMAGELENGTH, height) == 1 &&
              TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8) == 1 && TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3) == 1 &&
              TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR) == 1 &&
              TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height) == 1 && TIFFSetField(out, TIFFTAG_JPEGQUALITY, 95) == 1 &&
              TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1 &&
              copyScalar<float>(in, out, TIFFTAG_XRESOLUTION) && copyScalar<float>(in, out, TIFFTAG_YRESOLUTION) &&
              copyScalar<uint16_t>(in, out, TIFFTAG_RESOLUTIONUNIT);
    if (!ok)
        return DVQP_ERR_LAYOUT;
    if (!copyPageTags(in, out, page, pages))
        return DVQP_ERR_WRITE;
    const tmsize_t size = tmsize_t(rgb.size());
    if (TIFFWriteEncodedStrip(out, 0, rgb.data(), size) != size)
        return DVQP_ERR_WRITE;
    return TIFFWriteDirectory(out) == 1 ? 0 : DVQP_ERR_WRITE;
}

// An old-style JPEG page of `in` (the current directory) written new-style into a new directory
// of `out`, numbered page/pages: its stream as stored where it makes one, else coded again.
int copyOldStyleJpeg(TIFF* in, TIFF* out, uint16_t page, uint16_t pages)
{
    const std::vector<uint8_t> stream = oldStyleJpegStream(in);
    if (stream.empty())
        return codeOldStyleJpegAgain(in, out, page, pages);
    uint32_t width = 0, height = 0;
    if (TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height) != 1)
        return DVQP_ERR_READ;
    bool ok = TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) == 1 &&
              TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width) == 1 && TIFFSetField(out, TIFFTAG_IMAGELENGTH, height) == 1 &&
              TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8) == 1 && TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3) == 1 &&
              TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR) == 1 &&
              TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height) == 1 &&
              copyScalar<uint16_t>(in, out, TIFFTAG_ORIENTATION) && copyScalar<float>(in, out, TIFFTAG_XRESOLUTION) &&
              copyScalar<float>(in, out, TIFFTAG_YRESOLUTION) && copyScalar<uint16_t>(in, out, TIFFTAG_RESOLUTIONUNIT);
    // The sampling the frame itself has, where it is not TIFF's default of 2 x 2: readers take
    // the tag, not the frame (the old page's tag was often wrong).
    const auto [h, v] = lumaSampling(stream);
    if (h == 0 || v == 0)
        return DVQP_ERR_READ;
    if ((h != 2 || v != 2) && TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, h, v) != 1)
        ok = false;
    if (!ok)
        return DVQP_ERR_LAYOUT;
    if (!copyPageTags(in, out, page, pages))
        return DVQP_ERR_WRITE;
    const tmsize_t size = tmsize_t(stream.size());
    if (TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(stream.data()), size) != size)
        return DVQP_ERR_WRITE;
    return TIFFWriteDirectory(out) == 1 ? 0 : DVQP_ERR_WRITE;
}

// One directory of `in` (the current one) into a new directory of `out`, numbered page/pages.
int copyDirectory(TIFF* in, TIFF* out, uint16_t page, uint16_t pages)
{
    if (TIFFIsTiled(in))
        return DVQP_ERR_LAYOUT;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_OJPEG)
        return copyOldStyleJpeg(in, out, page, pages);
    // The codec first: its own tags (fax options, predictor, JPEG tables) exist only after it.
    if (TIFFSetField(out, TIFFTAG_COMPRESSION, compression) != 1)
        return DVQP_ERR_LAYOUT;
    bool ok = copyScalar<uint32_t>(in, out, TIFFTAG_IMAGEWIDTH) && copyScalar<uint32_t>(in, out, TIFFTAG_IMAGELENGTH) &&
              copyScalar<uint16_t>(in, out, TIFFTAG_BITSPERSAMPLE) &&
              copyScalar<uint16_t>(in, out, TIFFTAG_SAMPLESPERPIXEL) &&
              copyScalar<uint16_t>(in, out, TIFFTAG_PHOTOMETRIC) && copyScalar<uint16_t>(in, out, TIFFTAG_FILLORDER) &&
              copyScalar<uint16_t>(in, out, TIFFTAG_PLANARCONFIG) &&
              copyScalar<uint16_t>(in, out, TIFFTAG_ORIENTATION) &&
              copyScalar<uint32_t>(in, out, TIFFTAG_ROWSPERSTRIP) &&
              copyScalar<float>(in, out, TIFFTAG_XRESOLUTION) && copyScalar<float>(in, out, TIFFTAG_YRESOLUTION) &&
              copyScalar<uint16_t>(in, out, TIFFTAG_RESOLUTIONUNIT) &&
              copyScalar<uint16_t>(in, out, TIFFTAG_SAMPLEFORMAT);
    if (compression == COMPRESSION_CCITTFAX3)
        ok = ok && copyScalar<uint32_t>(in, out, TIFFTAG_GROUP3OPTIONS);
    if (compression == COMPRESSION_CCITTFAX4)
        ok = ok && copyScalar<uint32_t>(in, out, TIFFTAG_GROUP4OPTIONS);
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
        compression == COMPRESSION_DEFLATE)
        ok = ok && copyScalar<uint16_t>(in, out, TIFFTAG_PREDICTOR);
    if (!ok)
        return DVQP_ERR_LAYOUT;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue) == 1 &&
        TIFFSetField(out, TIFFTAG_COLORMAP, red, green, blue) != 1)
        return DVQP_ERR_LAYOUT;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 &&
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, extraCount, extra) != 1)
        return DVQP_ERR_LAYOUT;
    uint16_t sub1 = 0, sub2 = 0;
    if (TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &sub1, &sub2) == 1)
        TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, sub1, sub2);
    uint32_t tablesSize = 0;
    void* tables = nullptr;
    if (compression == COMPRESSION_JPEG && TIFFGetField(in, TIFFTAG_JPEGTABLES, &tablesSize, &tables) == 1 &&
        TIFFSetField(out, TIFFTAG_JPEGTABLES, tablesSize, tables) != 1)
        return DVQP_ERR_LAYOUT;
    if (!copyPageTags(in, out, page, pages))
        return DVQP_ERR_WRITE;

    const tstrip_t strips = TIFFNumberOfStrips(in);
    uint64_t* sizes = nullptr;
    if (TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &sizes) != 1 || !sizes)
        return DVQP_ERR_READ;
    std::vector<uint8_t> buffer;
    for (tstrip_t s = 0; s < strips; ++s) {
        if (sizes[s] > (uint64_t(1) << 31))
            return DVQP_ERR_READ;
        buffer.resize(static_cast<size_t>(sizes[s]));
        const tmsize_t got = TIFFReadRawStrip(in, s, buffer.data(), static_cast<tmsize_t>(buffer.size()));
        if (got < 0)
            return DVQP_ERR_READ;
        if (TIFFWriteRawStrip(out, s, buffer.data(), got) != got)
            return DVQP_ERR_WRITE;
    }
    return TIFFWriteDirectory(out) == 1 ? 0 : DVQP_ERR_WRITE;
}

bool validState(const void* state)
{
    return state && std::memcmp(state, kMagic, sizeof kMagic) == 0;
}

int insertPage(const char* target, const char* pageFile, int position)
{
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    TiffPtr base(TIFFOpen(target, "rm"));
    TiffPtr page(TIFFOpen(pageFile, "rm"));
    if (!base || !page)
        return DVQP_ERR_READ;
    int count = 0;
    do
        ++count;
    while (TIFFReadDirectory(base.get()) == 1 && count < 65535);
    if (count >= 65535)
        return DVQP_ERR_LAYOUT;
    if (position < 0 || position > count)
        position = count;
    const int total = count + 1;

    DvqpSiblingFile temp(target);
    if (!temp.made())
        return DVQP_ERR_WRITE;
    // BigTIFF only when the pages together need it.
    std::error_code ec;
    const auto bytes = fs::file_size(target, ec) + fs::file_size(pageFile, ec);
    TiffPtr dst(TIFFOpen(temp.path().c_str(), bytes > 0xF0000000ull ? "w8" : "w"));
    if (!dst)
        return DVQP_ERR_WRITE;
    int written = 0;
    for (int i = 0; i < count; ++i) {
        if (i == position) {
            if (const int rc = copyDirectory(page.get(), dst.get(), uint16_t(written++), uint16_t(total)))
                return rc;
        }
        if (TIFFSetDirectory(base.get(), tdir_t(i)) != 1)
            return DVQP_ERR_READ;
        if (const int rc = copyDirectory(base.get(), dst.get(), uint16_t(written++), uint16_t(total)))
            return rc;
    }
    if (position == count) {
        if (const int rc = copyDirectory(page.get(), dst.get(), uint16_t(written++), uint16_t(total)))
            return rc;
    }
    TIFFClose(dst.release());
    // libtiff finishes the file at its close: synced then, before it takes the old one's place.
    return temp.commit(0644);
}

} // namespace

extern "C" int Dvqp_tif_StartImage(void* state)
{
    if (!state)
        return DVQP_ERR_PARAM;
    std::memset(state, 0, kDvqpStateSize);
    std::memcpy(state, kMagic, sizeof kMagic);
    return 0;
}

extern "C" int Dvqp_tif_EndImage(void* state)
{
    if (!validState(state))
        return DVQP_ERR_PARAM;
    std::memset(state, 0, kDvqpStateSize);
    return 0;
}

extern "C" int Dvqp_tif_InsertPage(void* state, const char* target, const char* pageFile, int position, int, int, int)
{
    if (!validState(state) || !target || !pageFile || !*target || !*pageFile)
        return DVQP_ERR_PARAM;
    return insertPage(target, pageFile, position);
}

int dvqpCopyDirectory(TIFF* in, TIFF* out, uint16_t page, uint16_t pages) { return copyDirectory(in, out, page, pages); }
bool dvqpValidState(const void* state) { return validState(state); }
extern "C" int Dvqp_tif_CopyPageAuto(void* state, const char* source, const char* pageFile, int pageCount, int page,
                                     int, int)
{
    if (!validState(state) || !source || !pageFile || !*source || !*pageFile || page < 1 ||
        (pageCount > 0 && page > pageCount))
        return DVQP_ERR_PARAM;
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    TiffPtr in(TIFFOpen(source, "rm"));
    if (!in || TIFFSetDirectory(in.get(), tdir_t(page - 1)) != 1)
        return DVQP_ERR_READ;
    // Written beside the page file and renamed over it: an existing page file is replaced whole
    // or left as it was.
    DvqpSiblingFile temp(pageFile);
    if (!temp.made())
        return DVQP_ERR_WRITE;
    TiffPtr dst(TIFFOpen(temp.path().c_str(), "w"));
    if (!dst)
        return DVQP_ERR_WRITE;
    if (const int rc = copyDirectory(in.get(), dst.get(), 0, 1))
        return rc;
    TIFFClose(dst.release());
    // libtiff finishes the file at its close: synced then, before it takes the old one's place.
    return temp.commit(0644);
}

DvqpSiblingFile::DvqpSiblingFile(const std::string& target) : m_target(target)
{
    const fs::path out(target);
    std::string temp = (out.parent_path() / ("." + out.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return;
    ::close(fd);
    m_path = temp;
}

DvqpSiblingFile::~DvqpSiblingFile()
{
    if (!m_done && !m_path.empty())
        ::unlink(m_path.c_str());
}

int DvqpSiblingFile::commit(mode_t mode)
{
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        return DVQP_ERR_WRITE;
    ::chmod(m_path.c_str(), mode);
    if (::rename(m_path.c_str(), m_target.c_str()) != 0)
        return DVQP_ERR_WRITE;
    m_done = true;
    return 0;
}
