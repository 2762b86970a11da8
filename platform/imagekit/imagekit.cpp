// The kit's file side: naming a file's format and handing each request to the format's codec.
#include "platform/imagekit/kit_p.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::imagekit {

using namespace detail;

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The length test comes first because std::equal would otherwise read past the end of a short
// input.
bool startsWith(std::span<const uint8_t> d, std::initializer_list<uint8_t> s)
{
    if (d.size() < s.size())
        return false;
    return std::equal(s.begin(), s.end(), d.begin());
}

// The Compression tag of a TIFF's first directory, when the bytes given reach it; 0 otherwise.
int firstTiffCompression(std::span<const uint8_t> d)
{
    // Expects the caller to have matched the four-byte TIFF header already: d[0] is read
    // unchecked, and anything but 'I' counts as big-endian.
    const bool le = d[0] == 'I';
    Reader r(d, 4);
    auto u16 = [&] { return le ? r.le16() : r.be16(); };
    auto u32 = [&] { return le ? r.le32() : r.be32(); };
    const uint32_t ifd = u32();
    // A directory outside the given bytes yields 0, which identify() treats as plain TIFF.
    // identifyFile() therefore asks again with access to the whole file.
    if (!r.ok() || !r.seek(ifd))
        return 0;
    const unsigned n = u16();
    for (unsigned i = 0; i < n && r.ok(); ++i) {
        const uint16_t tag = u16();
        const uint16_t type = u16();
        // Skips the entry's count field; a directory entry is tag, type, count and value, 12 bytes
        // in all.
        u32();
        const uint32_t value = type == 3 ? uint32_t(u16()) : u32();
        // A SHORT value (type 3) fills only the first half of the four-byte value field. The other
        // half is read away so that the next entry starts at the right place.
        if (type == 3)
            u16();
        if (tag == 259 && r.ok())
            return int(value);
    }
    return 0;
}

// Walks the marker segments by their lengths and compares only headers, so image data is never
// searched. Expects a buffer that begins with the SOI marker.
bool hasExifBlock(std::span<const uint8_t> d)
{
    // Marker segments from SOI up to the first frame or scan header.
    std::size_t pos = 2;
    while (pos + 4 <= d.size()) {
        if (d[pos] != 0xFF)
            return false;
        const uint8_t marker = d[pos + 1];
        // A marker may be preceded by extra 0xFF fill bytes, so step one byte and look again.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        // Start of scan, or a frame header. C4, C8 and CC lie in the same range but are not frame
        // headers, so the walk goes on past them.
        if (marker == 0xDA || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC))
            return false;
        // The big-endian length includes its own two bytes, so a value below 2 cannot be right and
        // ends the walk.
        const std::size_t length = std::size_t(d[pos + 2]) << 8 | d[pos + 3];
        if (length < 2)
            return false;
        // A length of 8 is the two length bytes plus the six bytes of the Exif identifier; the
        // size test keeps the comparison inside the buffer.
        if (marker == 0xE1 && length >= 8 && pos + 10 <= d.size() && std::memcmp(&d[pos + 4], "Exif\0\0", 6) == 0)
            return true;
        // The length does not include the two marker bytes, hence the extra 2: a segment at 2 with
        // length 16 is followed by one at 20.
        pos += 2 + length;
    }
    return false;
}

// Checks the kind and size of the file before allocating anything. An empty file succeeds with an
// empty vector, and it is left to identify() to reject it.
Expected<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failWith(kErrOpen, std::string("cannot open the file: ") + std::strerror(errno));
    struct stat st {};
    // Asking the open descriptor, not the path, guarantees that the size belongs to the file that
    // is then read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failWith(kErrOpen, "not a regular file");
    }
    if (uint64_t(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return failWith(kErrSize, "the file is too large");
    }
    std::vector<uint8_t> data;
    try {
        data.resize(std::size_t(st.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return failWith(kErrNoMemory);
    }
    std::size_t done = 0;
    // read() may deliver less than asked, so the loop goes on until the size seen at the start is
    // reached.
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        // A signal interrupted the call before any data arrived; this is no error, so try again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 here means that the file ended before its expected size; errno says
            // nothing then, so EIO stands in. The value is taken before close() can change errno.
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            return failWith(kErrRead, std::string("cannot read the file: ") + std::strerror(e));
        }
        done += std::size_t(n);
    }
    ::close(fd);
    return data;
}

// Writes to a temporary file beside the target and renames it over the target at the end. Whoever
// opens the path sees either the old contents or the complete new ones, and a failed write leaves
// the old file in place.
Status writeAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    // The temporary file must be in the target's directory because rename() cannot move a file
    // between file systems. A bare file name has no parent path, so the current directory is named
    // explicitly.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp() replaces the six X in `tmpl` itself, so from here on the string is the real name
    // that rename() and unlink() need.
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return failWith(kErrWrite, std::string("cannot create the file: ") + std::strerror(errno));
    struct stat old {};
    // mkostemp() creates files that only the owner can access, so the mode is set by hand: that of
    // the file being replaced, or 0666 less the umask for a new one. A umask of 022 gives 0644.
    mode_t mode = 0666;
    if (::stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // umask() can only be read by setting it, so the old value is put back at once.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        mode &= ~mask;
    }
    ::fchmod(fd, mode);
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += std::size_t(n);
    }
    const int saved = errno;
    // The data must reach the disk before the rename, otherwise a crash could leave the final name
    // on an incomplete file.
    if (ok && ::fsync(fd) != 0)
        ok = false;
    // close() can report a write error that was held back until then, so its result counts as
    // well.
    if (::close(fd) != 0)
        ok = false;
    if (!ok || ::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int e = ok ? errno : saved;
        ::unlink(tmpl.c_str());
        return failWith(kErrWrite, std::string("cannot write the file: ") + std::strerror(e));
    }
    return {};
}

// The depths accepted for each target format, checked before an encoder is called. PCD and Exif
// fall to the default and so cannot be written at all. The formats without 1 or 4 bits need the
// caller to ask for widening to 24.
bool writable(int format, unsigned bits)
{
    switch (format) {
    case kFormatBmp: return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case kFormatPcx:
    case kFormatPng:
    case kFormatTiff: return bits == 1 || bits == 4 || bits == 8 || bits == 24;
    case kFormatPsd: return bits == 1 || bits == 8 || bits == 24;
    case kFormatTga:
    case kFormatJfif:
    case kFormatJpegTiff:
    case kFormatWmf: return bits == 8 || bits == 24;
    default: return false;
    }
}

} // namespace

// ---- shared helpers ---------------------------------------------------------------------------

namespace detail {

// Builds a zeroed block of header, colour table and rows. Sizes are checked before `out` is
// changed.
Status newDib(DibOut& out, int64_t width, int64_t height, unsigned bits, std::span<const RGBQUAD> palette, int xDpi,
              int yDpi)
{
    if (!sizeAllowed(width, height))
        return failWith(kErrSize);
    // The table always has room for every index of the depth, 256 entries at 8 bits. Entries
    // beyond the given palette stay zero, which is black.
    const std::size_t entries = bits <= 8 ? std::size_t(1) << bits : 0;
    if (palette.size() > entries)
        return failWith(kErrParam);
    const std::size_t stride = dib::rowStride(width, bits);
    // Summed in 64 bits so that the limit test below sees the true size. A picture of 100 x 50 at
    // 24 bits has a stride of 300 and needs 40 + 0 + 15000 bytes.
    const uint64_t total = sizeof(BITMAPINFOHEADER) + 4 * uint64_t(entries) + uint64_t(stride) * uint64_t(height);
    if (stride == 0 || total > 0x7FFFFFFFu)
        return failWith(kErrSize);
    try {
        // Zero filling also settles the row padding and the header fields not set below. Among
        // them is biClrUsed, where 0 means a full table for the depth.
        out.block.assign(std::size_t(total), 0);
    } catch (const std::bad_alloc&) {
        return failWith(kErrNoMemory);
    }
    out.stride = stride;
    out.width = int32_t(width);
    out.height = int32_t(height);
    out.bits = bits;
    out.bitsOffset = sizeof(BITMAPINFOHEADER) + 4 * entries;
    BITMAPINFOHEADER& h = out.header();
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = int32_t(width);
    // A positive height marks the rows as stored bottom-up.
    h.biHeight = int32_t(height);
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(uint64_t(stride) * uint64_t(height));
    // A resolution of 0 or less counts as unknown and is written as 96 dpi.
    h.biXPelsPerMeter = dib::dpiToPelsPerMeter(xDpi > 0 ? xDpi : 96);
    h.biYPelsPerMeter = dib::dpiToPelsPerMeter(yDpi > 0 ? yDpi : 96);
    if (!palette.empty())
        std::memcpy(out.palette(), palette.data(), palette.size() * sizeof(RGBQUAD));
    return {};
}

// Spreads n greys evenly from 0 to 255, or from 255 to 0: four entries give 0, 85, 170, 255. A
// single entry is 0 or 255 depending on `blackFirst`, and n of 0 or less gives an empty vector.
std::vector<RGBQUAD> greyRamp(int n, bool blackFirst)
{
    std::vector<RGBQUAD> p(std::size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const int level = n > 1 ? i * 255 / (n - 1) : 0;
        const BYTE v = BYTE(blackFirst ? level : 255 - level);
        p[std::size_t(i)] = RGBQUAD{v, v, v, 0};
    }
    return p;
}

// True only for the exact ramp that greyRamp(count, true) builds, since both use the same integer
// formula. A ramp from white to black, or greys in another order, fails although every entry is
// grey.
bool isGreyPalette(const RGBQUAD* palette, uint32_t count)
{
    if (!palette || count == 0)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const RGBQUAD& q = palette[i];
        if (q.rgbRed != q.rgbGreen || q.rgbGreen != q.rgbBlue)
            return false;
        const int level = count > 1 ? int(i * 255 / (count - 1)) : 0;
        if (q.rgbRed != level)
            return false;
    }
    return true;
}

// Missing or negative resolutions read as 96, the same default that newDib() writes.
int headerDpiX(const BITMAPINFOHEADER& h)
{
    return h.biXPelsPerMeter > 0 ? dib::pelsPerMeterToDpi(h.biXPelsPerMeter) : 96;
}
int headerDpiY(const BITMAPINFOHEADER& h)
{
    return h.biYPelsPerMeter > 0 ? dib::pelsPerMeterToDpi(h.biYPelsPerMeter) : 96;
}

// Meant for sources with a colour table: each pixel is read as an index, so the caller must not
// pass more than 8 bits.
Expected<std::vector<uint8_t>> widenTo24(const dib::ConstView& v)
{
    DibOut out;
    if (auto s = newDib(out, v.width, v.height, 24, {}, headerDpiX(*v.header), headerDpiY(*v.header)); !s)
        return Unexpected<Error>{s.error()};
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* s = v.row(y);
        uint8_t* d = out.rowTop(y);
        for (int32_t x = 0; x < v.width; ++x) {
            const unsigned i = pixelIndex(s, v.bitCount, uint32_t(x));
            // An index beyond the table becomes black, so a damaged picture never reads outside
            // its palette.
            const RGBQUAD q = i < v.paletteCount ? v.palette[i] : RGBQUAD{0, 0, 0, 0};
            d[3 * x] = q.rgbBlue;
            d[3 * x + 1] = q.rgbGreen;
            d[3 * x + 2] = q.rgbRed;
        }
    }
    // The explicit move is needed because a member of a local is not moved automatically on
    // return; without it the whole picture would be copied.
    return std::move(out.block);
}

} // namespace detail

// ---- public entry points ----------------------------------------------------------------------

const char* errorText(int code)
{
    // The strings are literals, so the caller can keep the pointer and must not free it. Unlisted
    // codes get the general text.
    switch (code) {
    case 0: return "no error";
    case kUnknownFormat: return "invalid file format";
    case kErrNoMemory: return "not enough memory";
    case kErrOpen: return "the file cannot be opened";
    case kErrRead: return "the file cannot be read";
    case kErrWrite: return "the file cannot be written";
    case kErrPage: return "no such page";
    case kErrSize: return "invalid width or height";
    case kErrBits: return "the depth cannot be written in this format";
    case kErrParam: return "invalid parameter";
    case kErrBadData: return "the file is damaged";
    default: return "unknown error";
    }
}

// Tests run from firm signatures to loose ones. Formats recognised by plausible field values come
// late, so that they cannot claim a file with a clear signature.
int identify(std::span<const uint8_t> d)
{
    // The tests below read d[0] to d[3] directly and depend on this check.
    if (d.size() < 4)
        return kUnknownFormat;
    if (startsWith(d, {'I', 'I', 42, 0}) || startsWith(d, {'M', 'M', 0, 42})) {
        const int c = firstTiffCompression(d);
        // 6 and 7 are the two JPEG values of TIFF's Compression tag.
        return c == 6 || c == 7 ? kFormatJpegTiff : kFormatTiff;
    }
    if (startsWith(d, {0xFF, 0xD8, 0xFF}))
        return hasExifBlock(d) ? kFormatExif : kFormatJfif;
    if (d.size() >= 8 && std::equal(std::begin(kPngSignature), std::end(kPngSignature), d.begin()))
        return kFormatPng;
    // Two letters are weak evidence, so the input must also be long enough to hold the start of a
    // BMP header.
    if (startsWith(d, {'B', 'M'}) && d.size() >= 18)
        return kFormatBmp;
    if (startsWith(d, {'8', 'B', 'P', 'S', 0, 1}))
        return kFormatPsd;
    if (isDcx(d))
        return kFormatPcx;
    // PCX has just one fixed byte, so the version, encoding and bits-per-pixel bytes must be
    // plausible too: 0A 05 01 08 passes, while version 1 does not.
    if (d[0] == 0x0A && d[1] <= 5 && d[1] != 1 && d[2] <= 1 && (d[3] == 1 || d[3] == 2 || d[3] == 4 || d[3] == 8))
        return kFormatPcx;
    if (looksLikeWmf(d))
        return kFormatWmf;
    if (isPcd(d))
        return kFormatPcd;
    if (looksLikeTga(d))
        return kFormatTga;
    return kUnknownFormat;
}

Expected<PageInfo> fileInfo(std::span<const uint8_t> f, int page)
{
    const int format = identify(f);
    if (format == kUnknownFormat)
        return failWith(kUnknownFormat);
    // Both the whole-file value and 0 are answered with the facts of page 1; other values below 1
    // are refused.
    const bool whole = page == kWholeFile || page == 0;
    const int p = whole ? 1 : page;
    if (p < 1)
        return failWith(kErrPage);
    // Starts as a failure, so a format without a case in the switch reports an error instead of
    // empty facts.
    Expected<PageInfo> info = failWith(kUnknownFormat);
    switch (format) {
    case kFormatBmp: info = bmpInfo(f); break;
    case kFormatPcx: info = pcxInfo(f, p); break;
    case kFormatTga: info = tgaInfo(f); break;
    case kFormatPsd: info = psdInfo(f); break;
    case kFormatPcd: info = pcdInfo(f); break;
    case kFormatWmf: info = wmfInfo(f); break;
    case kFormatPng: info = pngInfo(f); break;
    case kFormatJfif:
    case kFormatExif: info = jpegInfo(f); break;
    case kFormatTiff:
    case kFormatJpegTiff: info = tiffInfo(f, p); break;
    default: break;
    }
    if (!info)
        return info;
    // Single-page readers are not told the page number, so a request for page 2 of such a file is
    // caught only here, by comparing it with the page count.
    if (p > info->pages)
        return failWith(kErrPage);
    info->format = format;
    return info;
}

namespace {

// The format of a TIFF file read where it lies: JPEG-in-TIFF when its first directory's
// Compression is JPEG, as identify() tells it from the bytes.
int tiffFormatOf(const tiff::ByteSource& src)
{
    // Reads just the header, the entry count and the first directory, wherever in the file that
    // lies. If one of these reads fails, the answer is plain TIFF, in line with identify().
    uint8_t head[8];
    if (!src.read(0, head, sizeof head))
        return kFormatTiff;
    const bool le = head[0] == 'I';
    auto u16 = [le](const uint8_t* p) { return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); };
    auto u32 = [le](const uint8_t* p) {
        return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                  : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    };
    const uint32_t ifd = u32(head + 4);
    uint8_t count[2];
    if (!src.read(ifd, count, 2))
        return kFormatTiff;
    const unsigned n = u16(count);
    // The count is a 16-bit number, so this buffer stays below 800 KB whatever the file claims.
    std::vector<uint8_t> entries(std::size_t(n) * 12);
    if (!src.read(uint64_t(ifd) + 2, entries.data(), entries.size()))
        return kFormatTiff;
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t* e = &entries[std::size_t(i) * 12];
        if (u16(e) != 259)
            continue;
        // A SHORT lies in the first two bytes of the value field. Reading all four in a big-endian
        // file would turn 7 into 7 << 16 = 458752.
        const unsigned c = u16(e + 2) == 3 ? u16(e + 8) : unsigned(u32(e + 8));
        return c == 6 || c == 7 ? kFormatJpegTiff : kFormatTiff;
    }
    return kFormatTiff;
}

} // namespace

Expected<int> identifyFile(const std::filesystem::path& path)
{
    tiff::FileSource src;
    if (const int e = src.open(path); e != 0)
        return failWith(kErrOpen, std::string("cannot open the file: ") + std::strerror(e));
    // The first 64 KB are enough for the signatures, and a shorter file is taken whole. An Exif
    // block counts only if it begins within this head.
    std::vector<uint8_t> head(std::size_t(std::min<uint64_t>(src.size(), 64 << 10)));
    if (!src.read(0, head.data(), head.size()))
        return failWith(kErrRead, "cannot read the file");
    const int format = identify(head);
    // A TIFF file's first directory may lie past its head.
    return format == kFormatTiff || format == kFormatJpegTiff ? tiffFormatOf(src) : format;
}

Expected<PageInfo> fileInfo(const std::filesystem::path& path, int page)
{
    // A TIFF file's pages are found by its directories: its data is never read here.
    tiff::FileSource src;
    if (const int e = src.open(path); e != 0)
        return failWith(kErrOpen, std::string("cannot open the file: ") + std::strerror(e));
    uint8_t head[4];
    // A file shorter than 4 bytes, or one whose head cannot be read, goes on to the general path
    // below, which reports the error.
    if (src.size() >= 4 && src.read(0, head, 4) &&
        (startsWith(head, {'I', 'I', 42, 0}) || startsWith(head, {'M', 'M', 0, 42}))) {
        // The same page rules as in the overload for bytes, repeated here because this path does
        // not pass through it.
        const int p = page == kWholeFile || page == 0 ? 1 : page;
        if (p < 1)
            return failWith(kErrPage);
        auto info = tiffInfo(src, p);
        if (!info)
            return info;
        if (p > info->pages)
            return failWith(kErrPage);
        info->format = tiffFormatOf(src);
        return info;
    }
    auto data = readWholeFile(path);
    if (!data)
        return Unexpected<Error>{data.error()};
    return fileInfo(std::span<const uint8_t>(*data), page);
}

Expected<std::vector<uint8_t>> loadPage(std::span<const uint8_t> f, int page, const LoadOptions& options)
{
    const int d = options.scaleDenom;
    // Only these reductions are accepted, even for JPEG.
    if (d != 1 && d != 2 && d != 4 && d != 8)
        return failWith(kErrParam);
    const int format = identify(f);
    if (format == kUnknownFormat)
        return failWith(kUnknownFormat);
    // Unlike fileInfo(), this does not take 0 for the first page: a load must name its page.
    if (page < 1)
        return failWith(kErrPage);
    const bool jpeg = format == kFormatJfif || format == kFormatExif;
    if (d != 1 && !jpeg)
        return failWith(kErrParam, "only JPEG pages are decoded at a reduced size");
    const bool multi = format == kFormatPcx || format == kFormatTiff || format == kFormatJpegTiff;
    // PCX and TIFF are the only formats here with more than one page. Whether a higher page exists
    // in them is left to their loaders.
    if (page != 1 && !multi)
        return failWith(kErrPage);
    // Decoders may run out of memory while allocating; the exception becomes an error code here,
    // so callers need no handler.
    try {
        switch (format) {
        case kFormatBmp: return bmpLoad(f);
        case kFormatPcx: return pcxLoad(f, page);
        case kFormatTga: return tgaLoad(f);
        case kFormatPsd: return psdLoad(f);
        case kFormatPcd: return pcdLoad(f);
        case kFormatWmf: return wmfLoad(f);
        case kFormatPng: return pngLoad(f);
        case kFormatJfif:
        case kFormatExif: return jpegLoad(f, d);
        // Only the two TIFF formats get here: the others have their own case, and an unknown
        // format returned earlier.
        default: return tiffLoad(f, page);
        }
    } catch (const std::bad_alloc&) {
        return failWith(kErrNoMemory);
    }
}

Expected<std::vector<uint8_t>> loadPageWithInfo(std::span<const uint8_t> f, int page, PageInfo& info)
{
    const int format = identify(f);
    // TIFF takes a path of its own that gets the facts and the pixels from one call, instead of
    // walking the directories twice.
    if ((format == kFormatTiff || format == kFormatJpegTiff) && page >= 1 && page != kWholeFile) {
        try {
            PageInfo facts;
            auto dib = tiffLoadWithInfo(f, page, facts);
            // A page count above 0 shows that the facts were filled in. They are handed over even
            // if decoding then failed; otherwise `info` keeps its old contents.
            if (facts.pages > 0) {
                facts.format = format;
                info = std::move(facts);
            }
            return dib;
        } catch (const std::bad_alloc&) {
            return failWith(kErrNoMemory);
        }
    }
    // For the other formats the facts come first and the pixels second, so here too `info` may be
    // set although the load fails.
    auto facts = fileInfo(f, page);
    if (!facts)
        return Unexpected<Error>{facts.error()};
    info = std::move(*facts);
    return loadPage(f, page);
}

Expected<std::vector<uint8_t>> loadPage(const std::filesystem::path& path, int page, const LoadOptions& options)
{
    auto data = readWholeFile(path);
    if (!data)
        return Unexpected<Error>{data.error()};
    return loadPage(std::span<const uint8_t>(*data), page, options);
}

namespace {

Expected<std::vector<uint8_t>> encodeWith(std::span<const uint8_t> dibBytes, const SaveOptions& o,
                                          std::span<const uint8_t> existing)
{
    auto v = dib::view(dibBytes);
    if (!v || v->header->biCompression != BI_RGB)
        return failWith(kErrParam, "not an uncompressed DIB");
    // Declared outside the block below because `view` may point into it until the encoder has
    // finished.
    std::vector<uint8_t> widened;
    dib::ConstView view = *v;
    // A depth of 0 keeps the picture as it is. The one conversion offered is from a palette
    // picture to 24 bits; anything else has to be done before saving.
    if (o.bits != 0 && unsigned(o.bits) != view.bitCount) {
        if (o.bits != 24 || view.bitCount > 8)
            return failWith(kErrBits);
        auto w = widenTo24(view);
        if (!w)
            return Unexpected<Error>{w.error()};
        widened = std::move(*w);
        view = *dib::view(std::span<const uint8_t>(widened));
    }
    // Tells two failures apart: a format that does not even take 24 bits cannot be written at all,
    // while the rest merely reject this depth. A 4-bit picture for PSD is a depth error; PCD is a
    // format error.
    if (!writable(o.format, view.bitCount))
        return failWith(o.format == kFormatPcd || o.format == kFormatExif || !writable(o.format, 24) ? kErrFormat
                                                                                                   : kErrBits);
    switch (o.format) {
    case kFormatBmp: return bmpEncode(view);
    case kFormatPcx: {
        auto pcx = pcxEncode(view);
        // Without an existing file the page stays a plain PCX; otherwise it is appended to the old
        // contents as a further page.
        if (!pcx || existing.empty())
            return pcx;
        return dcxAppend(existing, *pcx);
    }
    case kFormatTga: return tgaEncode(view);
    case kFormatPsd: return psdEncode(view);
    case kFormatWmf: return wmfEncode(view);
    case kFormatPng: return pngEncode(view);
    case kFormatJfif: return jpegEncode(view, o.qualityFactor);
    case kFormatTiff:
    // The TIFF encoder takes the existing bytes itself; empty ones start a new file.
    case kFormatJpegTiff: return tiffEncode(view, o.format == kFormatJpegTiff, o.qualityFactor, existing);
    default: return failWith(kErrFormat);
    }
}

} // namespace

Expected<std::vector<uint8_t>> encodePage(std::span<const uint8_t> dibBytes, const SaveOptions& options)
{
    try {
        // No existing bytes are passed, so the result holds just this page, whatever `multiPage`
        // says.
        return encodeWith(dibBytes, options, {});
    } catch (const std::bad_alloc&) {
        return failWith(kErrNoMemory);
    }
}

Status savePage(const std::filesystem::path& path, std::span<const uint8_t> dibBytes, const SaveOptions& options)
{
    try {
        std::vector<uint8_t> existing;
        const bool appendable =
            options.format == kFormatPcx || options.format == kFormatTiff || options.format == kFormatJpegTiff;
        std::error_code ec;
        // In all other cases the old file is not read and the save replaces it. If exists() itself
        // fails it returns false, and the save goes on as for a new file.
        if (options.multiPage && appendable && std::filesystem::exists(path, ec)) {
            auto old = readWholeFile(path);
            if (!old)
                return Unexpected<Error>{old.error()};
            // Pages are only ever added to a file of the same kind: anything else stays as it is.
            const int format = identify(*old);
            const bool tiffTarget = options.format != kFormatPcx;
            // Both TIFF kinds may be mixed in one file, since the compression belongs to the page.
            // An empty existing file is not recognised as either kind, so appending to it is
            // refused.
            const bool same = tiffTarget ? (format == kFormatTiff || format == kFormatJpegTiff) : format == kFormatPcx;
            if (!same)
                return failWith(kErrFormat, "the existing file is of another format");
            existing = std::move(*old);
        }
        // The complete new file is built in memory before the disk is touched, so an encoding
        // error leaves the existing file as it was.
        auto bytes = encodeWith(dibBytes, options, existing);
        if (!bytes)
            return Unexpected<Error>{bytes.error()};
        return writeAtomically(path, *bytes);
    } catch (const std::bad_alloc&) {
        return failWith(kErrNoMemory);
    }
}

} // namespace kv::imagekit
