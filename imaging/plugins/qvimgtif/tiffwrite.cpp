// Page writing: every page is a 600-byte directory block followed by its data area, appended at
// the end of the file (page 1 after the header) and linked into the chain at its page number.
// Files are always written little-endian.
#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/qvimgtif/tiffcore.h"
#include "imaging/service/common/helpers.h"

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "platform/fileops/fileops.h"
#include "platform/imagekit/imagekit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace kv::tif {

namespace {

namespace jpeg = ::kv::imagekit::jpeg;

constexpr const char* kSave = "ImgSaveFile";
constexpr uint32_t kBlock = 600;
constexpr char kSoftware[] = "Ostrel Qvimgtif";

enum Type : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

void putLE16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void putLE32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}
void setLE32(uint8_t* p, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(x >> (8 * i));
}

// One page being assembled: the entries and the data area behind the directory block.
class PageBuilder {
public:
    explicit PageBuilder(uint64_t blockPos) : m_blockPos(blockPos) {}

    // Appends bytes to the data area (at an even offset) and returns their file position.
    uint32_t put(std::span<const uint8_t> bytes)
    {
        if (m_area.size() % 2)
            m_area.push_back(0);
        const uint64_t pos = m_blockPos + kBlock + m_area.size();
        m_area.insert(m_area.end(), bytes.begin(), bytes.end());
        return uint32_t(pos);
    }
    std::size_t reserve(std::size_t n)
    {
        if (m_area.size() % 2)
            m_area.push_back(0);
        const std::size_t at = m_area.size();
        m_area.resize(at + n, 0);
        return at;
    }
    uint32_t posOf(std::size_t areaOffset) const { return uint32_t(m_blockPos + kBlock + areaOffset); }
    uint8_t* areaAt(std::size_t areaOffset) { return m_area.data() + areaOffset; }

    void value(uint16_t tag, uint16_t type, uint32_t count, uint32_t inEntry) { m_entries[tag] = {type, count, inEntry}; }
    void shortValue(uint16_t tag, uint16_t v) { value(tag, kShort, 1, v); }
    void longValue(uint16_t tag, uint32_t v) { value(tag, kLong, 1, v); }
    void bytes(uint16_t tag, uint16_t type, uint32_t count, std::span<const uint8_t> data)
    {
        if (data.size() <= 4) {
            uint8_t b[4] = {};
            std::memcpy(b, data.data(), data.size());
            value(tag, type, count, uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
        } else {
            value(tag, type, count, put(data));
        }
    }
    void shorts(uint16_t tag, std::span<const uint16_t> values)
    {
        std::vector<uint8_t> b;
        for (uint16_t v : values)
            putLE16(b, v);
        bytes(tag, kShort, uint32_t(values.size()), b);
    }

    // One strip, or several with the offsets table before them and the counts table after.
    void strips(std::span<const uint8_t> data, std::span<const uint32_t> sizes)
    {
        std::size_t table = 0;
        if (sizes.size() > 1)
            table = reserve(4 * sizes.size());
        const uint32_t first = put(data);
        if (sizes.size() == 1) {
            longValue(273, first);
            longValue(279, sizes[0]);
            return;
        }
        uint32_t at = first;
        std::vector<uint8_t> counts;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            setLE32(areaAt(table + 4 * i), at);
            at += sizes[i];
            putLE32(counts, sizes[i]);
        }
        value(273, kLong, uint32_t(sizes.size()), posOf(table));
        value(279, kLong, uint32_t(sizes.size()), put(counts));
    }

    // Resolution rationals (dpi over 1), then, 16 bytes after their start, the ColorMap or the
    // Software text.
    void resolutionAndTail(int32_t xppm, int32_t yppm, std::span<const uint16_t> colorMap, bool software)
    {
        std::vector<uint8_t> r;
        putLE32(r, uint32_t(imgcommon::PpmToDpi(xppm)));
        putLE32(r, 1);
        putLE32(r, uint32_t(imgcommon::PpmToDpi(yppm)));
        putLE32(r, 1);
        const uint32_t at = put(r);
        value(282, kRational, 1, at);
        value(283, kRational, 1, at + 8);
        shortValue(296, 2);
        if (!colorMap.empty())
            shorts(320, colorMap);
        if (software)
            bytes(305, kAscii, sizeof(kSoftware), {reinterpret_cast<const uint8_t*>(kSoftware), sizeof(kSoftware)});
    }

    // The directory block followed by the data area.
    std::vector<uint8_t> finish(uint32_t nextIfd) const
    {
        std::vector<uint8_t> out;
        out.reserve(kBlock + m_area.size());
        putLE16(out, uint16_t(m_entries.size()));
        for (const auto& [tag, e] : m_entries) { // ascending tag order, each tag once
            putLE16(out, tag);
            putLE16(out, e.type);
            putLE32(out, e.count);
            putLE32(out, e.value);
        }
        putLE32(out, nextIfd);
        out.resize(kBlock, 0);
        out.insert(out.end(), m_area.begin(), m_area.end());
        return out;
    }

private:
    struct Field {
        uint16_t type;
        uint32_t count;
        uint32_t value;
    };
    uint64_t m_blockPos;
    std::map<uint16_t, Field> m_entries;
    std::vector<uint8_t> m_area;
};

static_assert(2 + 12 * 40 + 4 <= kBlock, "the directory block holds every entry this writer makes");

// The whole of a new file into the host's own temporary file, as it stands: nobody else sees the
// file before the host has synced it and renamed it into place.
int writeInPlace(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            return e;
        }
        done += std::size_t(n);
    }
    return ::close(fd) == 0 ? 0 : errno;
}

// Links the built page into `path` as page `page`. A file of the caller's own is made durable
// here: a new one is written beside and renamed over it, an added page is on disk before the
// chain links it. A host's temporary file (hostTemporary) is the host's to sync and put in place.
Outcome commit(const std::filesystem::path& path, int page, const std::function<Outcome(PageBuilder&)>& build,
               const char* function, int writeCode, bool hostTemporary)
{
    if (page == 1) {
        PageBuilder b(8);
        if (auto f = build(b))
            return f;
        std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
        const auto body = b.finish(0);
        file.insert(file.end(), body.begin(), body.end());
        if (file.size() > 0xFFFFFFFFu)
            return failure(writeCode, function, "Point08");
        if (hostTemporary) {
            if (const int e = writeInPlace(path, file))
                return failure(writeCode, function, "Point08", e);
            return std::nullopt;
        }
        auto st = fileops::writeFileAtomic(path, {reinterpret_cast<const char*>(file.data()), file.size()});
        if (!st)
            return failure(writeCode, function, "Point08", st.error().code);
        return std::nullopt;
    }

    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return failure(writeCode, function, "Point08", errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return failure(writeCode, function, "Point08", errno);
    const uint64_t size = uint64_t(st.st_size);
    auto readAt = [&](uint64_t off, void* p, std::size_t n) {
        return off + n <= size && ::pread(fd, p, n, off_t(off)) == ssize_t(n);
    };
    uint8_t h[8];
    // Entries are written little-endian, so a big-endian file would be damaged: refused.
    if (!readAt(0, h, 8) || h[0] != 'I' || h[1] != 'I' || h[2] != 42 || h[3] != 0)
        return failure(writeCode, function, "Point08");
    uint32_t ifd = uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
    std::unordered_set<uint32_t> seen;
    uint64_t nextPos = 0;
    for (int n = 1;; ++n) {
        if (ifd == 0 || !seen.insert(ifd).second || n > kMaxPages)
            return failure(writeCode, function, "Point08");
        uint8_t c[2];
        if (!readAt(ifd, c, 2))
            return failure(writeCode, function, "Point08");
        nextPos = uint64_t(ifd) + 2 + 12ull * (uint32_t(c[0]) | uint32_t(c[1]) << 8);
        uint8_t nx[4];
        if (!readAt(nextPos, nx, 4))
            return failure(writeCode, function, "Point08");
        if (n == page - 1)
            break;
        ifd = uint32_t(nx[0]) | uint32_t(nx[1]) << 8 | uint32_t(nx[2]) << 16 | uint32_t(nx[3]) << 24;
    }
    uint8_t oldNext[4];
    if (!readAt(nextPos, oldNext, 4))
        return failure(writeCode, function, "Point08");
    const uint64_t blockPos = (size + 1) & ~uint64_t(1);
    PageBuilder b(blockPos);
    if (auto f = build(b))
        return f;
    std::vector<uint8_t> body = b.finish(uint32_t(oldNext[0]) | uint32_t(oldNext[1]) << 8 |
                                         uint32_t(oldNext[2]) << 16 | uint32_t(oldNext[3]) << 24);
    if (blockPos > size)
        body.insert(body.begin(), 0);
    if (size + body.size() > 0xFFFFFFFFu)
        return failure(writeCode, function, "Point08", EFBIG);
    if (::pwrite(fd, body.data(), body.size(), off_t(size)) != ssize_t(body.size()) ||
        (!hostTemporary && ::fsync(fd) != 0))
        return failure(writeCode, function, "Point08", errno);
    // The page becomes part of the chain only once its data is on disk.
    uint8_t link[4];
    setLE32(link, uint32_t(blockPos));
    if (::pwrite(fd, link, 4, off_t(nextPos)) != 4 || (!hostTemporary && ::fsync(fd) != 0))
        return failure(writeCode, function, "Point08", errno);
    return std::nullopt;
}

void annotationEntry(PageBuilder& b, std::span<const uint8_t> annotation)
{
    if (!annotation.empty())
        b.bytes(32932, kByte, uint32_t(annotation.size()), annotation);
}

// Grey ramp test of a 4/8-bit palette: 1 for a ramp from black, 0 from white, -1 otherwise.
// A palette shorter than 2^bits is no ramp: the file's ramp would spread over all 2^bits values.
int greyRampPhotometric(const RGBQUAD* palette, uint32_t entries, int bits)
{
    const uint32_t n = 1u << bits;
    if (entries != n)
        return -1;
    const int step = int(255 / (n - 1));
    auto grey = [&](uint32_t i, int v) {
        return palette[i].rgbRed == v && palette[i].rgbGreen == v && palette[i].rgbBlue == v;
    };
    const bool fromBlack = palette[0].rgbRed == 0 && palette[0].rgbGreen == 0 && palette[0].rgbBlue == 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!grey(i, fromBlack ? int(i) * step : 255 - int(i) * step))
            return -1;
    return fromBlack ? 1 : 0;
}

std::vector<uint16_t> colorMapOf(const RGBQUAD* palette, uint32_t entries, int bits)
{
    const uint32_t n = 1u << bits;
    std::vector<uint16_t> map(3 * n, 0);
    for (uint32_t i = 0; i < n && i < entries; ++i) {
        // The 8-bit value in both bytes: readers that take the high byte and readers that scale
        // 65535 to 255 see the same colour.
        map[i] = uint16_t(palette[i].rgbRed * 257);
        map[n + i] = uint16_t(palette[i].rgbGreen * 257);
        map[2 * n + i] = uint16_t(palette[i].rgbBlue * 257);
    }
    return map;
}

// Photometric, colour map and BitsPerSample of a page of `bits`.
void colourTags(PageBuilder& b, int bits, const RGBQUAD* palette, uint32_t entries, bool jpeg,
                std::vector<uint16_t>& colorMap)
{
    if (bits == 24) {
        const uint16_t bps[3] = {8, 8, 8};
        b.shorts(258, bps);
        b.shortValue(262, jpeg ? 6 : 2);
        return;
    }
    b.shortValue(258, uint16_t(bits));
    if (bits == 1) {
        const bool blackFirst = palette && entries > 0 && palette[0].rgbRed == 0 && palette[0].rgbGreen == 0 &&
                                palette[0].rgbBlue == 0;
        b.shortValue(262, blackFirst ? 1 : 0);
        return;
    }
    const int pi = palette ? greyRampPhotometric(palette, entries, bits) : -1;
    if (pi >= 0) {
        b.shortValue(262, uint16_t(pi));
    } else {
        b.shortValue(262, 3);
        colorMap = palette ? colorMapOf(palette, entries, bits) : std::vector<uint16_t>(3u << bits, 0);
    }
}

// YCbCrSubsampling from the frame's luma sampling factors when they are not TIFF's default of
// 2 x 2 (this writer's own frames keep full-resolution chroma), so readers need not guess.
void ycbcrSampling(PageBuilder& b, std::span<const uint8_t> header)
{
    const std::size_t sof = jpeg::findFrameHeader(header);
    if (sof == std::string::npos || sof + 12 > header.size())
        return;
    const uint16_t sampling[2] = {uint16_t(header[sof + 11] >> 4), uint16_t(header[sof + 11] & 15)};
    if (sampling[0] != 2 || sampling[1] != 2)
        b.shorts(530, sampling);
}

std::vector<uint8_t> packBitsRow(const uint8_t* row, std::size_t n)
{
    std::vector<uint8_t> out;
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 2) {
            out.push_back(uint8_t(1 - int(run)));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        std::size_t lit = 1;
        while (i + lit < n && lit < 128 && !(i + lit + 1 < n && row[i + lit] == row[i + lit + 1]))
            ++lit;
        out.push_back(uint8_t(lit - 1));
        out.insert(out.end(), row + i, row + i + lit);
        i += lit;
    }
    return out;
}

} // namespace

Outcome savePage(const std::filesystem::path& path, int page, const DibPage& dib, int choiceCode,
                 std::span<const uint8_t> annotation, bool hostTemporary, const LosslessCoding& lossless)
{
    const int bits = dib.header.biBitCount;
    const uint32_t width = uint32_t(dib.header.biWidth);
    const uint32_t height = uint32_t(dib.header.biHeight < 0 ? -int64_t(dib.header.biHeight) : dib.header.biHeight);
    const bool bottomUp = dib.header.biHeight > 0;
    const std::size_t stride = ((std::size_t(width) * bits + 31) / 32) * 4;
    const std::size_t rowBytes = (std::size_t(width) * bits + 7) / 8;

    // Rows top-down without padding, in TIFF sample order; a 1-bit page whose palette starts
    // with black is written with white first, its bits inverted (the caller's DIB is untouched).
    std::vector<uint8_t> rows(rowBytes * height);
    const bool invert = bits == 1 && !dib.palette.empty() && dib.palette[0].rgbRed == 0 &&
                        dib.palette[0].rgbGreen == 0 && dib.palette[0].rgbBlue == 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = dib.bits.data() + stride * (bottomUp ? height - 1 - y : y);
        uint8_t* d = rows.data() + rowBytes * y;
        std::memcpy(d, s, rowBytes);
        if (invert) {
            for (std::size_t i = 0; i < rowBytes; ++i)
                d[i] = uint8_t(~d[i]);
            if (width % 8)
                d[rowBytes - 1] &= uint8_t(0xFF << (8 - width % 8));
        }
    }
    std::vector<RGBQUAD> palette = dib.palette;
    if (invert)
        palette = {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}};

    const bool coded = lossless.compression != 0;
    const bool fax = !coded && (choiceCode == IMG_COMP_MH || choiceCode == IMG_COMP_MR || choiceCode == IMG_COMP_MMR);
    const bool jpeg = !coded && jpeg::factorOfChoice(choiceCode) > 0;
    const bool packbits = !coded && choiceCode == IMG_COMP_PACKBITS;
    if ((fax && bits != 1) || (jpeg && bits != 24))
        return failure(IMG_ERR_PARAM, kSave, "Point04");

    std::vector<uint8_t> data;
    std::vector<uint32_t> sizes;
    uint32_t rowsPerStrip = height;
    if (coded || choiceCode == IMG_COMP_NONE) {
        if (bits == 24)
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    std::swap(rows[rowBytes * y + 3 * x], rows[rowBytes * y + 3 * x + 2]);
        // Strips of about 64 KiB of rows, coded or not.
        rowsPerStrip = uint32_t(std::min<uint64_t>((65536 + rowBytes - 1) / std::max<std::size_t>(rowBytes, 1), height));
        rowsPerStrip = std::max<uint32_t>(rowsPerStrip, 1);
        if (coded) {
            // libtiff's own coders, through the imaging kit: the suite has one of each.
            const ::kv::imagekit::tiff::StripCoding c{uint16_t(lossless.compression),
                                                      uint16_t(lossless.differencing && bits >= 8 ? 2 : 1)};
            if (!::kv::imagekit::tiff::encodeStrips(rows.data(), rowBytes, width, height, bits == 24 ? 3 : 1,
                                                    bits == 24 ? 8 : bits, rowsPerStrip, c, data, sizes))
                return failure(IMG_ERR_WRITE, kSave, "Point08");
        } else {
            for (uint32_t y = 0; y < height; y += rowsPerStrip)
                sizes.push_back(uint32_t(std::min<uint32_t>(rowsPerStrip, height - y) * rowBytes));
            data = std::move(rows);
        }
    } else if (fax) {
        const fax::Mode mode = choiceCode == IMG_COMP_MH ? fax::Mode::Mh
                               : choiceCode == IMG_COMP_MR ? fax::Mode::Mr
                                                           : fax::Mode::Mmr;
        // Line art codes far smaller than its raw size: try a buffer of the raw size first and
        // only a page that does not fit (a dithered one can code larger) gets the worst case,
        // so a typical page does not clear eight times its size for nothing.
        std::size_t written = 0;
        const fax::EncodeParams p{mode, mode == fax::Mode::Mr ? 2 : 0, width, height, rowBytes};
        data.resize(rows.size() + std::size_t(height) * 2 + 64);
        fax::Status st = fax::encode(p, rows, data, written);
        if (st == fax::kOutputFull) {
            data.resize(rows.size() * 8 + std::size_t(height) * 16 + 64);
            st = fax::encode(p, rows, data, written);
        }
        if (st != fax::kOk)
            return failure(IMG_ERR_WRITE, kSave, "Point08", st);
        data.resize(written);
        sizes.push_back(uint32_t(written));
    } else if (packbits) {
        if (bits == 24)
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    std::swap(rows[rowBytes * y + 3 * x], rows[rowBytes * y + 3 * x + 2]);
        for (uint32_t y = 0; y < height; ++y) {
            auto r = packBitsRow(rows.data() + rowBytes * y, rowBytes);
            data.insert(data.end(), r.begin(), r.end());
        }
        sizes.push_back(uint32_t(data.size()));
    } else if (jpeg) {
        // New-style (TIFF Technical Note 2): the whole stream, tables and all, in one strip. The
        // page editors that rebuild a file around its pages copy such a strip as it is, where an
        // old-style page (compression 6) cannot be written again.
        if (!jpeg::encodeBgr(rows.data(), rowBytes, width, height,
                             jpeg::qualityOfFactor(jpeg::factorOfChoice(choiceCode)), data))
            return failure(IMG_ERR_WRITE, kSave, "Point05");
        if (jpeg::findScanStart(data) == std::string::npos)
            return failure(IMG_ERR_WRITE, kSave, "Point05");
        sizes.push_back(uint32_t(data.size()));
    } else {
        return failure(IMG_ERR_PARAM, kSave, "Point02");
    }
    if (data.size() > 0xFFFFFFFFu)
        return failure(IMG_ERR_WRITE, kSave, "Point08");

    auto build = [&](PageBuilder& b) -> Outcome {
        b.longValue(254, 0);
        b.longValue(256, width);
        b.longValue(257, height);
        std::vector<uint16_t> colorMap;
        colourTags(b, bits, palette.data(), uint32_t(palette.size()), jpeg, colorMap);
        b.shortValue(259, uint16_t(coded ? lossless.compression : choiceCode == IMG_COMP_NONE ? 1
                                   : fax ? (choiceCode == IMG_COMP_MMR ? 4 : 3)
                                   : packbits ? 32773 : 7));
        if (jpeg)
            ycbcrSampling(b, data);
        b.strips(data, sizes);
        if (bits == 24 || jpeg || (bits == 1 && packbits) || (fax && choiceCode == IMG_COMP_MMR))
            b.shortValue(274, 1);
        const bool withSoftware = bits == 24 || (bits == 1 && !(fax && choiceCode != IMG_COMP_MMR));
        if (withSoftware)
            b.shortValue(277, bits == 24 ? 3 : 1);
        if (!packbits || bits == 24)
            b.longValue(278, rowsPerStrip);
        if (bits == 24)
            b.shortValue(284, 1);
        // TIFF 6.0: T4Options belongs to Group 3 pages (Compression 3), T6Options to Group 4
        // pages (Compression 4); a reader takes either on the other kind for an unknown field.
        if (fax && choiceCode != IMG_COMP_MMR)
            b.longValue(292, choiceCode == IMG_COMP_MH ? 4 : 5);
        if (fax && choiceCode == IMG_COMP_MMR)
            b.longValue(293, 0);
        if (coded && lossless.differencing && bits >= 8)
            b.shortValue(317, 2);
        b.resolutionAndTail(dib.header.biXPelsPerMeter, dib.header.biYPelsPerMeter, colorMap, withSoftware);
        annotationEntry(b, annotation);
        return std::nullopt;
    };
    return commit(path, page, build, kSave, IMG_ERR_WRITE, hostTemporary);
}

Outcome saveRawPage(const std::filesystem::path& path, int page, const RawPage& raw,
                    std::span<const uint8_t> annotation, bool hostTemporary)
{
    constexpr const char* fn = "ImgSaveFile2";
    const int bits = raw.header.biBitCount;
    const int64_t h = raw.header.biHeight;
    if (raw.header.biWidth <= 0 || h == 0 || !(bits == 1 || bits == 4 || bits == 8 || bits == 24))
        return failure(IMG_ERR_PARAM, fn, "Point04");
    const uint32_t width = uint32_t(raw.header.biWidth);
    const uint32_t height = uint32_t(h < 0 ? -h : h);
    int compression = 0;
    switch (raw.kind) {
    case IMG_KIND_NONE: compression = 1; break;
    case IMG_KIND_MH: case IMG_KIND_MR: compression = 3; break;
    case IMG_KIND_CCITT_RLE: compression = 2; break;
    case IMG_KIND_MMR: compression = 4; break;
    case IMG_KIND_PACKBITS: compression = 32773; break;
    case IMG_KIND_JPEG: case IMG_KIND_JPEG_ALT: compression = 7; break;
    default: return failure(IMG_ERR_PARAM, fn, "Point04");
    }
    const bool jpeg = compression == 7;
    if ((jpeg && bits != 24) || (compression >= 2 && compression <= 4 && bits != 1))
        return failure(IMG_ERR_PARAM, fn, "Point04");
    // A JPEG stream goes into its one strip whole, new-style (TIFF Technical Note 2): the page
    // editors that rebuild a file around a page (taking one out, adding one) copy such a strip as
    // it is, where an old-style page (compression 6) cannot be written again.
    const std::span<const uint8_t> strip = raw.data;
    if (jpeg && jpeg::findScanStart(raw.data) == std::string::npos)
        return failure(IMG_ERR_PARAM, fn, "Point04");
    if (raw.data.size() > 0xFFFFFFFFu)
        return failure(IMG_ERR_PARAM, fn, "Point04");
    const uint32_t entries = bits <= 8 ? (raw.header.biClrUsed && raw.header.biClrUsed <= 256u
                                              ? raw.header.biClrUsed : 1u << bits)
                                       : 0;
    auto build = [&](PageBuilder& b) -> Outcome {
        b.longValue(254, 0);
        b.longValue(256, width);
        b.longValue(257, height);
        std::vector<uint16_t> colorMap;
        colourTags(b, bits, raw.palette, raw.palette ? entries : 0, jpeg, colorMap);
        b.shortValue(259, uint16_t(compression));
        if (jpeg)
            ycbcrSampling(b, strip);
        const uint32_t size = uint32_t(strip.size());
        b.strips(strip, std::span<const uint32_t>(&size, 1));
        if (raw.orientation >= 2 && raw.orientation <= 8)
            b.shortValue(274, uint16_t(raw.orientation));
        else if (bits == 24 || bits == 1)
            b.shortValue(274, 1);
        const bool withSoftware = bits == 24 || bits == 1;
        if (withSoftware)
            b.shortValue(277, bits == 24 ? 3 : 1);
        if (bits == 1 || bits == 24)
            b.longValue(278, height);
        if (bits == 24)
            b.shortValue(284, 1);
        if (bits == 1 && compression == 3)
            b.longValue(292, raw.kind == IMG_KIND_MR ? 5 : 4);
        if (bits == 1 && compression == 4)
            b.longValue(293, 0);
        b.resolutionAndTail(raw.header.biXPelsPerMeter, raw.header.biYPelsPerMeter, colorMap, withSoftware);
        annotationEntry(b, annotation);
        return std::nullopt;
    };
    return commit(path, page, build, fn, IMG_ERR_PARAM, hostTemporary);
}

} // namespace kv::tif
