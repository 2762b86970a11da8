// TIFF and JPEG-in-TIFF over libtiff, and the suite's libtiff reader of last resort. libtiff
// works on a client "file" over memory, so nothing here touches the file system.
#include "platform/imagekit/kit_p.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::imagekit {

namespace tiff {

// Gives the whole range or nothing. Testing the offset first keeps the subtraction from wrapping,
// and comparing n with what is left avoids a sum that could overflow.
bool MemorySource::read(uint64_t offset, void* dest, std::size_t n) const
{
    if (offset > m_bytes.size() || n > m_bytes.size() - offset)
        return false;
    if (n)
        std::memcpy(dest, m_bytes.data() + offset, n);
    return true;
}

// The object owns its descriptor; a negative one means that no file is open.
FileSource::~FileSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Returns 0 or an errno value. On failure the source is left without a file, so later reads are
// refused.
int FileSource::open(const std::filesystem::path& path)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_size = 0;
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return errno;
    struct stat st {};
    // A regular file has a fixed size, which the range check in read depends on; a directory or a
    // pipe has none.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISREG(st.st_mode) ? errno : EISDIR;
        ::close(m_fd);
        // The descriptor has just been closed. Forgetting it here keeps the destructor or the next
        // open from closing the same number a second time.
        m_fd = -1;
        return e;
    }
    m_size = uint64_t(st.st_size);
    return 0;
}

namespace {

// pread may deliver fewer bytes than asked for, so the loop goes on until n are there. An
// interrupted call is repeated; the end of the file or another error fails. The file's own
// position is neither used nor moved.
bool preadAll(int fd, uint64_t offset, void* dest, std::size_t n)
{
    auto* p = static_cast<uint8_t*>(dest);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= std::size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

// Size of the piece that FileSource keeps in memory. Requests above half of it bypass the piece.
constexpr std::size_t kPiece = 16 << 10;

} // namespace

// Small reads are served from one cached piece, since a TIFF directory is read in many tiny bites.
// The method is const but still refills that piece, so two threads can't share a source without a
// lock.
bool FileSource::read(uint64_t offset, void* dest, std::size_t n) const
{
    if (m_fd < 0 || offset > m_size || n > m_size - offset)
        return false;
    // Above 8192 bytes the data goes straight to the caller and the cached piece stays as it was,
    // so reading strips doesn't push out the directory bytes around them.
    if (n > kPiece / 2)
        return preadAll(m_fd, offset, dest, n);
    if (offset < m_pieceAt || offset + n > m_pieceAt + m_piece.size()) {
        // The piece around the bytes asked for, from the 4 KB boundary below them.
        uint64_t at = offset & ~uint64_t(4095);
        if (offset + n > at + kPiece)
            at = offset;
        // The last piece of a file is cut at the file's end, as preadAll treats a short file as a
        // failure. With 20000 bytes and a start at 16384 the piece is 3616 long.
        m_piece.resize(std::size_t(std::min<uint64_t>(kPiece, m_size - at)));
        m_pieceAt = at;
        if (!preadAll(m_fd, at, m_piece.data(), m_piece.size())) {
            // A piece filled halfway must not answer a later read, so it is emptied; an empty
            // piece makes the next read fetch again.
            m_piece.clear();
            return false;
        }
    }
    if (n)
        std::memcpy(dest, m_piece.data() + (offset - m_pieceAt), n);
    return true;
}

} // namespace tiff

namespace {

// Highest number of pages accepted. The walks over the chain go one further, so that a count of
// 10000 shows there were too many.
constexpr int kMaxDirectories = 9999;

// A libtiff client over a byte source (reading) or a growing buffer (writing and appending).
struct Client {
    // Borrowed, as is the buffer: both must outlive the handle, which still calls back while it
    // closes. The functions below therefore declare buffer or source, then client, then handle,
    // and destruction runs the other way round.
    const tiff::ByteSource* src = nullptr;
    // When set, it wins over src and makes the client writable.
    std::vector<uint8_t>* buffer = nullptr;
    // May lie beyond the end after a seek: a read there yields 0 bytes, a write fills the gap with
    // zeros.
    uint64_t pos = 0;

    uint64_t size() const { return buffer ? buffer->size() : src->size(); }
};

// Reads as a file would: fewer bytes near the end, 0 beyond it, -1 when the source fails. The
// position moves only after the bytes have been delivered.
tmsize_t clientRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* c = static_cast<Client*>(h);
    if (n <= 0 || c->pos >= c->size())
        return 0;
    const uint64_t avail = std::min<uint64_t>(uint64_t(n), c->size() - c->pos);
    if (c->buffer)
        std::memcpy(buf, c->buffer->data() + c->pos, std::size_t(avail));
    else if (!c->src->read(c->pos, buf, std::size_t(avail)))
        return -1;
    c->pos += avail;
    return tmsize_t(avail);
}
// Refuses a client without a buffer, which makes sources read-only. Writing inside the existing
// bytes overwrites them, as libtiff does when it links a new directory into the chain; writing
// past them grows the buffer.
tmsize_t clientWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* c = static_cast<Client*>(h);
    if (!c->buffer || n < 0)
        return -1;
    const uint64_t end = c->pos + uint64_t(n);
    // Tested before the resize, so a file that grows too large ends in a write error and not in a
    // huge allocation.
    if (end > kMaxFileBytes)
        return -1;
    if (end > c->buffer->size())
        c->buffer->resize(std::size_t(end));
    std::memcpy(c->buffer->data() + c->pos, buf, std::size_t(n));
    c->pos = end;
    return n;
}
toff_t clientSeek(thandle_t h, toff_t off, int whence)
{
    auto* c = static_cast<Client*>(h);
    // An unknown whence counts as SEEK_SET. Offsets arrive unsigned; the signed cast below turns a
    // step backwards into a negative number again.
    const int64_t base = whence == SEEK_CUR ? int64_t(c->pos) : whence == SEEK_END ? int64_t(c->size()) : 0;
    const int64_t target = base + int64_t(off);
    // Only a file being built is held to the kit's size limit; a source is read where it lies
    // (a BigTIFF file may be larger).
    if (target < 0 || (c->buffer && uint64_t(target) > kMaxFileBytes))
        return toff_t(-1);
    c->pos = uint64_t(target);
    return c->pos;
}
// Nothing to close: the client and its bytes belong to the caller.
int clientClose(thandle_t) { return 0; }
toff_t clientSize(thandle_t h) { return static_cast<Client*>(h)->size(); }
// A result of 0 tells libtiff that the file can't be mapped, so it goes through clientRead.
int clientMap(thandle_t, void**, toff_t*) { return 0; }
void clientUnmap(thandle_t, void*, toff_t) {}
// Returning 1 marks the message as handled, so libtiff doesn't pass it on to its global handler,
// which would print it. Callers learn of errors from return values alone.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Gives an empty pointer when libtiff refuses the file. The handle keeps the address of client, so
// that object must neither move nor go away before the handle is closed.
TiffPtr openClient(Client& client, const char* mode)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet, nullptr);
    // Caps one allocation inside libtiff at 2 GB less a byte, since sizes come from tags in the
    // file.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(0x7FFFFFFF));
    TiffPtr t(TIFFClientOpenExt("page", mode, &client, clientRead, clientWrite, clientSeek, clientClose, clientSize,
                                clientMap, clientUnmap, opts));
    // libtiff takes over the settings while opening, so the options can go whether or not that
    // worked.
    TIFFOpenOptionsFree(opts);
    return t;
}

// Pages, counted by walking the chain (libtiff stops at loops). `onLast` tells that the walk
// ended on the last directory of a whole chain, which is then the current one.
int countDirectories(TIFF* t, bool& onLast)
{
    int n = 0;
    onLast = false;
    // Opening read the first directory already; reading it again would only cost time.
    if (TIFFCurrentDirectory(t) != 0 && !TIFFSetDirectory(t, 0))
        return 0;
    do {
        // The current directory is counted before the next is read. When reading fails in
        // mid-chain the pages so far still count, but onLast stays false, which tells infoOf that
        // it can't rely on the current directory.
        ++n;
        // The last directory has no next one to read.
        onLast = TIFFLastDirectory(t) != 0;
    } while (n <= kMaxDirectories && !onLast && TIFFReadDirectory(t));
    return n;
}

// Dots per inch of the current directory (96 when it has none).
void resolution(TIFF* t, int& x, int& y)
{
    float xr = 0, yr = 0;
    uint16_t unit = RESUNIT_INCH;
    x = y = 96;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Without a unit, or with one of the two values missing, both stay at 96; a lone value isn't
    // combined with a default.
    if (unit == RESUNIT_NONE || !TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr) || !TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr))
        return;
    // 118.11 dots per centimetre times 2.54 is about 300 per inch.
    const float f = unit == RESUNIT_CENTIMETER ? 2.54f : 1.0f;
    if (xr > 0 && xr * f < 100000 && yr > 0 && yr * f < 100000) {
        // A tiny but positive value such as 0.3 would round to 0, hence the lower bound of 1. NaN
        // has already failed the comparisons above.
        x = std::max(1, int(xr * f + 0.5f));
        y = std::max(1, int(yr * f + 0.5f));
    }
}

// A 16-bit ColorMap sample to 8 bits: the inverse of the usual v * 257 (0xF858 is 247, not 248),
// or its high byte.
BYTE to8(uint16_t v, bool highByte) { return BYTE(highByte ? v >> 8 : v / 257); }

// Clears the bits of a row's last byte beyond its pixels: TIFF readers ignore them and writers
// leave whatever they had there, but a DIB's padding is zero.
void clearSpareBits(uint8_t* row, uint32_t width, unsigned bits)
{
    // With 10 pixels of 1 bit, used is 10 and byte 1 is masked with C0, which keeps its top two
    // bits. When the pixels end on a byte boundary nothing may be masked, because row[used / 8]
    // would lie behind them.
    const uint64_t used = uint64_t(width) * bits;
    if (used % 8)
        row[used / 8] &= uint8_t(0xFF << (8 - used % 8));
}

// Tells whether a page can be copied into a palette DIB row by row. infoOf and decodeCurrent both
// ask here, so the depth reported is the depth delivered. A missing photometric tag leaves 0,
// which is min-is-white.
bool indexedLayout(TIFF* t, uint16_t& bps, uint16_t& photometric)
{
    uint16_t spp = 1;
    bps = 1;
    photometric = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    // Tiled pages are excluded because decodeCurrent reads this layout with TIFFReadScanline,
    // which works on strips. They take the RGBA route.
    return spp == 1 && (bps == 1 || bps == 4 || bps == 8) && !TIFFIsTiled(t) &&
           (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
            photometric == PHOTOMETRIC_PALETTE);
}

// Both Deflate codes share a name. A code without one is shown by its number, at most "Compression
// 65535", which fits the buffer.
std::string compressionName(uint16_t c)
{
    switch (c) {
    case COMPRESSION_NONE: return "None";
    case COMPRESSION_PACKBITS: return "Run Length";
    case COMPRESSION_CCITTFAX3: return "CCITT Group 3 Fax";
    case COMPRESSION_CCITTFAX4: return "CCITT Group 4 Fax";
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_CCITTRLE: return "CCITT Modified Huffman";
    case COMPRESSION_OJPEG: return "Old JPEG";
    case COMPRESSION_JPEG: return "JPEG";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "Deflate";
    case COMPRESSION_JBIG: return "JBIG";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "Compression %u", unsigned(c));
        return text;
    }
    }
}

// True when an uncompressed strip holds fewer bytes than its rows need. libtiff reads such a
// strip one way or another by the road it takes: over a mapped file it stops at the count; here
// the first strip it reads stops at the count and the later ones are taken whole from their
// offsets whatever the count says. The page would show pixels no other reader gives, so the
// count is held to the rows, as the plug-ins' own decoders hold it. (The count of a page's only
// strip of interleaved samples libtiff itself takes as wrong and replaces by the rows' bytes.)
bool uncompressedStripsShort(TIFF* t, uint32_t height)
{
    // The defaults matter: a file without a compression tag is uncompressed and has to be checked
    // like the others.
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_NONE || TIFFIsTiled(t) || height == 0)
        return false;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    uint32_t perStrip = height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &perStrip);
    // A missing tag comes back as a huge default meaning one strip for the whole page, so it is
    // cut to the height.
    if (perStrip == 0 || perStrip > height)
        perStrip = height;
    // Rounded up, with the sum in 64 bits so that it can't overflow. 100 rows at 32 per strip make
    // 4 strips, the last with 4 rows.
    const uint32_t stripsPerPlane = uint32_t((uint64_t(height) + perStrip - 1) / perStrip);
    uint16_t samples = 1;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // With separate planes each sample has its own run of strips, one plane after another.
    const uint64_t strips = uint64_t(stripsPerPlane) * (planar == PLANARCONFIG_SEPARATE ? samples : 1);
    const tmsize_t full = TIFFVStripSize(t, perStrip);
    const tmsize_t last = TIFFVStripSize(t, height - (stripsPerPlane - 1) * perStrip);
    if (full <= 0 || last <= 0)
        return true;
    for (uint64_t s = 0; s < strips; ++s) {
        // The short strip comes at the end of each plane, not just at the end of the page: with 4
        // strips per plane these are numbers 3, 7 and 11.
        const bool lastOfPlane = s % stripsPerPlane == stripsPerPlane - 1;
        // Strip numbers have 32 bits, so a larger one can't be asked for and counts as short. A
        // count libtiff can't supply comes back as 0 and fails the comparison too.
        if (s > 0xFFFFFFFEu || TIFFGetStrileByteCount(t, uint32_t(s)) < uint64_t(lastOfPlane ? last : full))
            return true;
    }
    return false;
}

} // namespace

namespace tiff {

FallbackError loadPage(const ByteSource& src, int page, std::vector<uint8_t>& out)
{
    return loadPage(src, page, out, FallbackOptions{});
}

namespace {

// Decodes the current directory of an open file.
FallbackError decodeCurrent(const TiffPtr& t, std::vector<uint8_t>& out, const FallbackOptions& options);

} // namespace

FallbackError loadPage(const ByteSource& src, int page, std::vector<uint8_t>& out, const FallbackOptions& options)
{
    Client client{&src, nullptr, 0};
    // The "m" turns off memory mapping, so the file is read through the client's callbacks.
    TiffPtr t = openClient(client, "rm");
    if (!t)
        return FallbackError::Open;
    // Pages count from 1, directories from 0. Opening has already read directory 0, so for page 1
    // the second reading is spared.
    if (page < 1 || page > kMaxDirectories ||
        (TIFFCurrentDirectory(t.get()) != tdir_t(page - 1) && !TIFFSetDirectory(t.get(), tdir_t(page - 1))))
        return FallbackError::Directory;
    return decodeCurrent(t, out, options);
}

namespace {

// Takes one of two routes. Pages that indexedLayout accepts are read row by row at their own depth
// with a palette; the others, such as tiles, RGB or 16-bit samples, are converted by libtiff to
// RGBA and stored as 24 bits. out is set only on success.
FallbackError decodeCurrent(const TiffPtr& t, std::vector<uint8_t>& out, const FallbackOptions& options)
{
    using detail::DibOut;
    uint32_t w = 0, h = 0;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    // Both tests come before memory is taken for the DIB and before pixels are decoded.
    if (!detail::sizeAllowed(w, h) || uncompressedStripsShort(t.get(), h))
        return FallbackError::Read;
    int xDpi = 96, yDpi = 96;
    resolution(t.get(), xDpi, yDpi);
    uint16_t bps = 1, photometric = 0;
    DibOut dib;
    if (indexedLayout(t.get(), bps, photometric)) {
        std::vector<RGBQUAD> palette;
        if (photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            // The three arrays belong to libtiff and hold 1 << bps entries each, which is the
            // range the loop below covers.
            if (!TIFFGetField(t.get(), TIFFTAG_COLORMAP, &r, &g, &b))
                return FallbackError::Read;
            for (int i = 0; i < (1 << bps); ++i)
                palette.push_back(RGBQUAD{to8(b[i], options.colourMapHighByte), to8(g[i], options.colourMapHighByte),
                                          to8(r[i], options.colourMapHighByte), 0});
        } else {
            // Min-is-white pages keep their bits as stored; the direction of the ramp makes up for
            // it.
            palette = detail::greyRamp(1 << bps, photometric == PHOTOMETRIC_MINISBLACK);
        }
        // Running out of memory is told apart from an unusable page, so that callers can report it
        // as such.
        if (auto s = detail::newDib(dib, w, h, bps, palette, xDpi, yDpi); !s)
            return s.error().code == kErrNoMemory ? FallbackError::Memory : FallbackError::Read;
        const tmsize_t line = TIFFScanlineSize(t.get());
        // libtiff writes a whole scanline into the DIB's row, so one longer than the stride would
        // run into a neighbouring row or past the block.
        if (line <= 0 || std::size_t(line) > dib.stride)
            return FallbackError::Read;
        // Rows are read in rising order, since a coded strip can be decoded only from its start
        // onwards; going back would mean starting the strip again.
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(t.get(), dib.rowTop(y), y, 0) < 0)
                return FallbackError::Read;
            clearSpareBits(dib.rowTop(y), w, bps);
        }
        out = std::move(dib.block);
        return FallbackError::None;
    }
    if (auto s = detail::newDib(dib, w, h, 24, {}, xDpi, yDpi); !s)
        return s.error().code == kErrNoMemory ? FallbackError::Memory : FallbackError::Read;
    std::vector<uint32_t> rgba;
    // Four bytes for each pixel come on top of the DIB. A failure here is turned into an error
    // value like the others and doesn't leave as an exception.
    try {
        rgba.resize(std::size_t(w) * h);
    } catch (const std::bad_alloc&) {
        return FallbackError::Memory;
    }
    // Asking for the page's own orientation makes libtiff flip nothing.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    // Without this option the target stays top-left and libtiff turns the picture to match. With
    // it, the page's own orientation is asked for, so the rows arrive as stored.
    if (options.asStored)
        TIFFGetFieldDefaulted(t.get(), TIFFTAG_ORIENTATION, &orientation);
    // The last argument, 0, lets libtiff carry on after an error in the pixel data, so a damaged
    // page can still give the parts that decode.
    if (!TIFFReadRGBAImageOriented(t.get(), w, h, rgba.data(), orientation, 0))
        return FallbackError::Read;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = dib.rowTop(y);
        const uint32_t* px = rgba.data() + std::size_t(y) * w;
        for (uint32_t x = 0; x < w; ++x) {
            // A DIB pixel is blue, green, red; the alpha byte is dropped.
            row[3 * x] = uint8_t(TIFFGetB(px[x]));
            row[3 * x + 1] = uint8_t(TIFFGetG(px[x]));
            row[3 * x + 2] = uint8_t(TIFFGetR(px[x]));
        }
    }
    out = std::move(dib.block);
    return FallbackError::None;
}

} // namespace

// Tells how a JPEG page was coded, so far as its tags and tables show it. False means the page
// can't be reached or isn't JPEG; coding has been reset by then.
bool jpegCoding(const ByteSource& src, int page, JpegCoding& coding)
{
    coding = JpegCoding{};
    Client client{&src, nullptr, 0};
    TiffPtr t = openClient(client, "rm");
    if (!t || page < 1 || !TIFFSetDirectory(t.get(), tdir_t(page - 1)))
        return false;
    TIFF* tf = t.get();
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tf, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_JPEG && compression != COMPRESSION_OJPEG)
        return false;
    if (TIFFGetField(tf, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_YCBCR) {
        // 2 by 2 is the TIFF default for YCbCr. The clamp keeps odd tag values within 1 to 4, the
        // factors JPEG itself allows.
        uint16_t h = 2, v = 2;
        TIFFGetFieldDefaulted(tf, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        coding.hSampling = std::clamp<int>(h, 1, 4);
        coding.vSampling = std::clamp<int>(v, 1, 4);
    }
    if (compression == COMPRESSION_JPEG) {
        uint32_t count = 0;
        void* tables = nullptr;
        // Shared tables, when a page has them, sit in a tag of their own. The memory belongs to
        // libtiff and is good while the handle is open.
        if (TIFFGetField(tf, TIFFTAG_JPEGTABLES, &count, &tables) && tables && count > 0)
            coding.quality = jpeg::qualityOfTables({static_cast<const uint8_t*>(tables), count});
        // A quality still at 0 means the shared tables gave no answer, so the strip's own bytes
        // are tried.
        if (coding.quality == 0 && TIFFNumberOfStrips(tf) > 0) {
            // The tables ahead of the first strip's scan.
            std::vector<uint8_t> head(std::size_t(64) << 10);
            // Fetches the coded bytes without decoding them, and no more than the buffer holds;
            // the tables come early in the stream.
            const tmsize_t got = TIFFReadRawStrip(tf, 0, head.data(), tmsize_t(head.size()));
            if (got > 0)
                coding.quality = jpeg::qualityOfTables({head.data(), std::size_t(got)});
        }
    }
    return true;
}

// The compression codes alone, in page order, taken from the walk in codings.
std::vector<uint16_t> compressions(const ByteSource& src)
{
    std::vector<uint16_t> out;
    for (const StripCoding& c : codings(src))
        out.push_back(c.compression);
    return out;
}

// Gives one entry per directory in file order. A file that can't be opened yields an empty list,
// and a chain that breaks yields the entries before the break.
std::vector<StripCoding> codings(const ByteSource& src)
{
    std::vector<StripCoding> out;
    Client client{&src, nullptr, 0};
    TiffPtr t = openClient(client, "rm");
    if (!t)
        return out;
    do {
        StripCoding c;
        TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &c.compression);
        // The Predictor belongs to the codings that have one; libtiff knows it only for them.
        if (!TIFFGetField(t.get(), TIFFTAG_PREDICTOR, &c.predictor))
            c.predictor = PREDICTOR_NONE;
        // Added before the chain is followed, so the directory read on opening is included. The
        // limit in the condition ends a walk that has gone past the page limit.
        out.push_back(c);
    } while (out.size() <= std::size_t(kMaxDirectories) && !TIFFLastDirectory(t.get()) && TIFFReadDirectory(t.get()));
    return out;
}

// Compresses packed rows into separate strips by letting libtiff write a TIFF into memory and
// copying the strips out. data receives them back to back and sizes has one length for each; after
// a failure both are empty.
bool encodeStrips(const uint8_t* rows, std::size_t rowBytes, uint32_t width, uint32_t height, int samples,
                  int bitsPerSample, uint32_t rowsPerStrip, const StripCoding& coding, std::vector<uint8_t>& data,
                  std::vector<uint32_t>& sizes)
{
    data.clear();
    sizes.clear();
    const bool known = coding.compression == COMPRESSION_LZW || coding.compression == COMPRESSION_ADOBE_DEFLATE ||
                       coding.compression == COMPRESSION_DEFLATE;
    const bool differencing = coding.predictor == PREDICTOR_HORIZONTAL;
    // Horizontal differencing is taken for 8-bit samples only. rowBytes must be the packed length
    // without padding: 10 pixels of 3 samples at 8 bits make 30, and 10 of a single 1-bit sample
    // make 2. The codec test fails when libtiff was built without that coder.
    if (!known || (coding.predictor != PREDICTOR_NONE && !(differencing && bitsPerSample == 8)) || !rows ||
        width == 0 || height == 0 || rowsPerStrip == 0 || samples < 1 || samples > 4 ||
        !(bitsPerSample == 1 || bitsPerSample == 4 || bitsPerSample == 8) ||
        rowBytes != (std::size_t(width) * std::size_t(samples) * std::size_t(bitsPerSample) + 7) / 8 ||
        uint64_t(width) * height > kMaxPixels || !TIFFIsCODECConfigured(coding.compression))
        return false;
    // The page is written into a file in memory that is thrown away: only its strips are kept.
    std::vector<uint8_t> file;
    Client client{nullptr, &file, 0};
    TiffPtr t = openClient(client, "w");
    if (!t)
        return false;
    TIFF* tf = t.get();
    // Cut to the height so that the strip arithmetic below works on real rows.
    rowsPerStrip = std::min(rowsPerStrip, height);
    TIFFSetField(tf, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tf, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tf, TIFFTAG_BITSPERSAMPLE, uint16_t(bitsPerSample));
    TIFFSetField(tf, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tf, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Serves to make the file valid; the photometric value has no part in what LZW or Deflate
    // produce.
    TIFFSetField(tf, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    // Must come before the predictor, a tag libtiff knows only once a coder that has one is
    // chosen.
    TIFFSetField(tf, TIFFTAG_COMPRESSION, coding.compression);
    if (differencing)
        TIFFSetField(tf, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tf, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const uint32_t strips = uint32_t((uint64_t(height) + rowsPerStrip - 1) / rowsPerStrip);
    // The coder may work on the rows in place (the predictor does): each strip goes from a copy.
    std::vector<uint8_t> strip;
    for (uint32_t s = 0; s < strips; ++s) {
        // The last strip takes what is left: 100 rows at 32 give 32, 32, 32 and 4.
        const uint32_t n = std::min(rowsPerStrip, height - s * rowsPerStrip);
        strip.assign(rows + std::size_t(s) * rowsPerStrip * rowBytes,
                     rows + (std::size_t(s) * rowsPerStrip + n) * rowBytes);
        if (TIFFWriteEncodedStrip(tf, s, strip.data(), tmsize_t(strip.size())) < 0) {
            sizes.clear();
            data.clear();
            return false;
        }
        // The strip has passed through clientWrite by the time the call above returns, so its
        // bytes can be fetched from the buffer at once.
        const uint64_t at = TIFFGetStrileOffset(tf, s), count = TIFFGetStrileByteCount(tf, s);
        // Guards the copy below: the range must lie inside the buffer, and the length must fit the
        // 32-bit entry in sizes.
        if (count == 0 || count > 0xFFFFFFFFu || at > file.size() || count > file.size() - at) {
            sizes.clear();
            data.clear();
            return false;
        }
        // The iterators are taken afresh for each strip, since the buffer may have moved while
        // growing.
        data.insert(data.end(), file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + count));
        sizes.push_back(uint32_t(count));
    }
    return true;
}

// Reports tags without judging them. The has flags separate a tag that is present from a value
// left at its start; fields read with a default have no flag.
FallbackError readDirectory(const ByteSource& src, int page, DirectoryInfo& info)
{
    info = DirectoryInfo{};
    Client client{&src, nullptr, 0};
    TiffPtr t = openClient(client, "rm");
    if (!t)
        return FallbackError::Open;
    TIFF* tf = t.get();
    const tdir_t pages = TIFFNumberOfDirectories(tf);
    // Clamped so that a page count beyond the range of int can't turn negative.
    info.pages = pages > tdir_t(0x7FFFFFFF) ? 0x7FFFFFFF : int(pages);
    if (page < 1 || page > info.pages || !TIFFSetDirectory(tf, tdir_t(page - 1)))
        return FallbackError::Directory;
    info.hasWidth = TIFFGetField(tf, TIFFTAG_IMAGEWIDTH, &info.width) != 0;
    info.hasHeight = TIFFGetField(tf, TIFFTAG_IMAGELENGTH, &info.height) != 0;
    info.hasBitsPerSample = TIFFGetField(tf, TIFFTAG_BITSPERSAMPLE, &info.bitsPerSample) != 0;
    info.hasSamples = TIFFGetField(tf, TIFFTAG_SAMPLESPERPIXEL, &info.samples) != 0;
    info.hasPhotometric = TIFFGetField(tf, TIFFTAG_PHOTOMETRIC, &info.photometric) != 0;
    TIFFGetFieldDefaulted(tf, TIFFTAG_COMPRESSION, &info.compression);
    TIFFGetFieldDefaulted(tf, TIFFTAG_PLANARCONFIG, &info.planar);
    TIFFGetFieldDefaulted(tf, TIFFTAG_ORIENTATION, &info.orientation);
    TIFFGetFieldDefaulted(tf, TIFFTAG_RESOLUTIONUNIT, &info.resolutionUnit);
    TIFFGetFieldDefaulted(tf, TIFFTAG_SAMPLEFORMAT, &info.sampleFormat);
    info.hasResolution = TIFFGetField(tf, TIFFTAG_XRESOLUTION, &info.xResolution) != 0 &&
                         TIFFGetField(tf, TIFFTAG_YRESOLUTION, &info.yResolution) != 0;
    // The horizontal value may have been read before the vertical one proved missing; clearing
    // both leaves no half pair behind.
    if (!info.hasResolution)
        info.xResolution = info.yResolution = 0;
    return FallbackError::None;
}

} // namespace tiff

namespace detail {

namespace {

// The page's facts from an open file, which is left on that page's directory.
Expected<PageInfo> infoOf(const TiffPtr& t, int page)
{
    PageInfo info;
    bool onLast = false;
    // Walks the whole chain first, as the page count is part of the answer. Zero pages or more
    // than the limit is treated as a broken file.
    info.pages = countDirectories(t.get(), onLast);
    if (info.pages == 0 || info.pages > kMaxDirectories)
        return failWith(kErrBadData, "broken directory chain");
    if (page > info.pages)
        return failWith(kErrPage);
    // If the walk ended on the wanted page, its directory is still current and isn't read again; a
    // single-page file is thus read once.
    if (!(onLast && page == info.pages) && !TIFFSetDirectory(t.get(), tdir_t(page - 1)))
        return failWith(kErrBadData);
    uint32_t w = 0, h = 0;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &compression);
    // PageInfo holds signed 32-bit sizes, so larger ones can't be represented.
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return failWith(kErrSize);
    info.width = int32_t(w);
    info.height = int32_t(h);
    uint16_t bps = 1, photometric = 0;
    // The same test that picks the route in decodeCurrent, with 24 for the RGBA route.
    info.bits = indexedLayout(t.get(), bps, photometric) ? bps : 24;
    resolution(t.get(), info.xDpi, info.yDpi);
    info.compression = compressionName(compression);
    return info;
}

} // namespace

Expected<PageInfo> tiffInfo(std::span<const uint8_t> f, int page)
{
    tiff::MemorySource src(f);
    return tiffInfo(src, page);
}

Expected<PageInfo> tiffInfo(const tiff::ByteSource& src, int page)
{
    Client client{&src, nullptr, 0};
    TiffPtr t = openClient(client, "rm");
    if (!t)
        return failWith(kErrBadData, "libtiff cannot open the file");
    return infoOf(t, page);
}

// Gives facts and pixels from a single opening of the file: infoOf leaves the handle on the page
// and decodeCurrent goes on from there. info is already filled when the decoding fails.
Expected<std::vector<uint8_t>> tiffLoadWithInfo(std::span<const uint8_t> f, int page, PageInfo& info)
{
    tiff::MemorySource src(f);
    Client client{&src, nullptr, 0};
    TiffPtr t = openClient(client, "rm");
    if (!t)
        return failWith(kErrBadData, "libtiff cannot open the file");
    auto facts = infoOf(t, page);
    if (!facts)
        return Unexpected<Error>{facts.error()};
    info = std::move(*facts);
    std::vector<uint8_t> out;
    switch (tiff::decodeCurrent(t, out, tiff::FallbackOptions{})) {
    case tiff::FallbackError::None: return out;
    case tiff::FallbackError::Memory: return failWith(kErrNoMemory);
    default: return failWith(kErrBadData, "the page cannot be decoded");
    }
}

// Goes straight to the page without counting the others, so a break later in the chain does no
// harm. An unreachable directory is reported as a wrong page.
Expected<std::vector<uint8_t>> tiffLoad(std::span<const uint8_t> f, int page)
{
    tiff::MemorySource src(f);
    std::vector<uint8_t> out;
    switch (tiff::loadPage(src, page, out)) {
    case tiff::FallbackError::None: return out;
    case tiff::FallbackError::Open: return failWith(kErrBadData, "libtiff cannot open the file");
    case tiff::FallbackError::Directory: return failWith(kErrPage);
    case tiff::FallbackError::Memory: return failWith(kErrNoMemory);
    default: return failWith(kErrBadData, "the page cannot be decoded");
    }
}

// Writes the view as one page. With existing empty that starts a new file; otherwise the page is
// appended to a copy of it, and the result is the whole file. The input bytes stay unchanged.
Expected<std::vector<uint8_t>> tiffEncode(const dib::ConstView& v, bool jpegCompressed, int qualityFactor,
                                          std::span<const uint8_t> existing)
{
    std::vector<uint8_t> widened;
    dib::ConstView src = v;
    const bool grey = v.bitCount == 8 && isGreyPalette(v.palette, v.paletteCount);
    // JPEG has no palette, so coloured 8-bit pictures are widened first. Grey ones can go as they
    // are, one sample per pixel.
    if (jpegCompressed && v.bitCount == 8 && !grey) {
        auto w = widenTo24(v);
        if (!w)
            return Unexpected<Error>{w.error()};
        widened = std::move(*w);
        // The view points into widened, which therefore lives until the end of the function.
        src = *dib::view(std::span<const uint8_t>(widened));
    }
    std::vector<uint8_t> buffer(existing.begin(), existing.end());
    Client client{nullptr, &buffer, 0};
    TiffPtr t = openClient(client, existing.empty() ? "w" : "a");
    if (!t)
        return failWith(kErrWrite, "libtiff cannot write the file");
    TIFF* tf = t.get();
    const unsigned bits = src.bitCount;
    TIFFSetField(tf, TIFFTAG_IMAGEWIDTH, uint32_t(src.width));
    TIFFSetField(tf, TIFFTAG_IMAGELENGTH, uint32_t(src.height));
    TIFFSetField(tf, TIFFTAG_BITSPERSAMPLE, uint16_t(bits == 24 ? 8 : bits));
    TIFFSetField(tf, TIFFTAG_SAMPLESPERPIXEL, uint16_t(bits == 24 ? 3 : 1));
    TIFFSetField(tf, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tf, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tf, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tf, TIFFTAG_XRESOLUTION, float(headerDpiX(*src.header)));
    TIFFSetField(tf, TIFFTAG_YRESOLUTION, float(headerDpiY(*src.header)));
    std::vector<uint16_t> map;
    if (bits == 24) {
        TIFFSetField(tf, TIFFTAG_PHOTOMETRIC, jpegCompressed ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
    } else if (bits == 1 && src.paletteCount >= 2 && isGreyPalette(src.palette, 2)) {
        // The stored bits are the DIB's own, so the photometric value has to say what index 0
        // means. Here it is the dark end; the branch after this one covers white at index 0.
        TIFFSetField(tf, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else if (bits == 1 && src.paletteCount >= 2 && src.palette[0].rgbRed == 255 && src.palette[0].rgbGreen == 255 &&
               src.palette[0].rgbBlue == 255 && src.palette[1].rgbRed == 0 && src.palette[1].rgbGreen == 0 &&
               src.palette[1].rgbBlue == 0) {
        TIFFSetField(tf, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    } else if (bits <= 8 && src.paletteCount == (1u << bits) && isGreyPalette(src.palette, src.paletteCount)) {
        // Needs a full palette, 16 entries at 4 bits or 256 at 8, as a reader without a colour map
        // assumes the complete ramp.
        TIFFSetField(tf, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else {
        // What reaches this branch needs a colour map, which can't be combined with JPEG.
        if (jpegCompressed)
            return failWith(kErrBits);
        const std::size_t n = std::size_t(1) << bits;
        // All reds come first, then all greens, then all blues, n of each. Entries the palette
        // lacks stay 0, which is black.
        map.assign(3 * n, 0);
        for (std::size_t i = 0; i < n && i < src.paletteCount; ++i) {
            // 257 spreads 8 bits over 16: 255 becomes 65535 and 247 becomes 0xF7F7. Dividing by
            // 257 in to8 gives the same byte back.
            map[i] = uint16_t(src.palette[i].rgbRed * 257);
            map[n + i] = uint16_t(src.palette[i].rgbGreen * 257);
            map[2 * n + i] = uint16_t(src.palette[i].rgbBlue * 257);
        }
        TIFFSetField(tf, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tf, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (jpegCompressed) {
        // The JPEG settings below exist only once this compression is chosen, so the order counts.
        TIFFSetField(tf, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tf, TIFFTAG_JPEGQUALITY, jpeg::qualityOfFactor(qualityFactor > 0 ? qualityFactor : 25));
        // Lets the rows be handed over as RGB while libtiff converts them to the YCbCr that the
        // photometric tag names.
        if (bits == 24)
            TIFFSetField(tf, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // JPEG strips must be a multiple of the block height, 16 rows when colour is subsampled 2
        // by 2. A default of 20 becomes 32, and one of 10 becomes 16.
        TIFFSetField(tf, TIFFTAG_ROWSPERSTRIP, uint32_t(std::max(16u, (TIFFDefaultStripSize(tf, 0) + 15) / 16 * 16)));
    } else {
        TIFFSetField(tf, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // Asked for after the size and sample tags, because libtiff works the default out from the
        // length of a row.
        TIFFSetField(tf, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tf, 0));
    }
    // Rows go through a buffer because red and blue must change places for TIFF and the source is
    // read-only.
    std::vector<uint8_t> row(src.stride);
    const std::size_t rowBytes = (std::size_t(src.width) * bits + 7) / 8;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.row(y);
        if (bits == 24) {
            for (int32_t x = 0; x < src.width; ++x) {
                row[3 * x] = s[3 * x + 2];
                row[3 * x + 1] = s[3 * x + 1];
                row[3 * x + 2] = s[3 * x];
            }
        } else {
            std::memcpy(row.data(), s, rowBytes);
        }
        // Rows have to be written in rising order, as the strips are coded while they come in.
        if (TIFFWriteScanline(tf, row.data(), uint32_t(y), 0) < 0)
            return failWith(kErrWrite, "libtiff cannot write the page");
    }
    if (!TIFFWriteDirectory(tf))
        return failWith(kErrWrite, "libtiff cannot write the page");
    // Closing may still write through the client, so it has to happen before the buffer is handed
    // back.
    t.reset();
    return buffer;
}

} // namespace detail

} // namespace kv::imagekit
