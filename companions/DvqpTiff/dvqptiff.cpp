// The multi-page TIFF writer on libtiff: directories copied tag by tag with their raw strips.
#include "companions/DvqpTiff/dvqptiff.h"
#include "companions/DvqpTiff/dvqptiff_p.h"

#include "platform/com/module.h"

#include <tiffio.h>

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

// The whole JPEG stream of an old-style page (compression 6), taken as the image-file service's
// TIFF plug-in takes it: the block behind JPEGInterchangeFormat followed by the page's one strip.
// Such pages come from other programs; no writer makes them any more (libtiff reads them only),
// so the page is written again new-style (compression 7, TIFF Technical Note 2) with this stream
// in its one strip, as the plug-in's raw writer writes it. Only the pages the plug-in hands out
// as one stream are taken: three 8-bit YCbCr samples, interleaved, in one strip, with the block.
// Empty when the page is not of that kind.
std::vector<uint8_t> oldStyleJpegStream(TIFF* in)
{
    uint16_t samples = 0, bits = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    if (TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || photometric != PHOTOMETRIC_YCBCR ||
        samples != 3 || bits != 8 || planar != PLANARCONFIG_CONTIG || TIFFNumberOfStrips(in) != 1)
        return {};
    uint64_t blockAt = 0, blockSize = 0;
    if (TIFFGetField(in, TIFFTAG_JPEGIFOFFSET, &blockAt) != 1 || TIFFGetField(in, TIFFTAG_JPEGIFBYTECOUNT, &blockSize) != 1 ||
        blockSize < 4 || blockSize > (uint64_t(1) << 30))
        return {};
    // libtiff hands out no raw strip of such a page: both parts are read from the file.
    const uint64_t stripAt = TIFFGetStrileOffset(in, 0), stripSize = TIFFGetStrileByteCount(in, 0);
    if (stripSize > (uint64_t(1) << 31) || blockAt > uint64_t(INT64_MAX) || stripAt > uint64_t(INT64_MAX))
        return {};
    std::vector<uint8_t> stream(static_cast<size_t>(blockSize + stripSize));
    const int fd = TIFFFileno(in);
    if (::pread(fd, stream.data(), size_t(blockSize), off_t(blockAt)) != ssize_t(blockSize) ||
        ::pread(fd, stream.data() + blockSize, size_t(stripSize), off_t(stripAt)) != ssize_t(stripSize) ||
        stream[0] != 0xFF || stream[1] != 0xD8)
        return {};
    return stream;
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

// An old-style JPEG page of `in` (the current directory) written new-style into a new directory
// of `out`, numbered page/pages.
int copyOldStyleJpeg(TIFF* in, TIFF* out, uint16_t page, uint16_t pages)
{
    const std::vector<uint8_t> stream = oldStyleJpegStream(in);
    if (stream.empty())
        return DVQP_ERR_LAYOUT;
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
    copyTextsAndPageNumber(in, out, page, pages);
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
    copyTextsAndPageNumber(in, out, page, pages);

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
