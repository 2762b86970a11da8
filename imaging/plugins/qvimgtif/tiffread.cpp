// Directories and tags of TIFF pages (TIFF 6.0 baseline layout, both byte orders).
#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/qvimgtif/tiffcore.h"
#include "imaging/service/common/helpers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace kv::tif {

// Size in bytes of one value of a TIFF field type. LONG, SLONG and FLOAT reach the default branch,
// and so does a type number this switch doesn't list, so the result is 1, 2, 4 or 8 and never 0.
// Callers widen the count to 64 bits before multiplying, because a count can use all 32 bits.
unsigned typeSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1; // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                 // SHORT, SSHORT
    case 5: case 10: case 12: return 8;       // RATIONAL, SRATIONAL, DOUBLE
    default: return 4;
    }
}

namespace {

constexpr const char* kInfo = "ImgGetFileInfo";
constexpr const char* kPages = "GetTotalPages";
constexpr const char* kIfd = "GetIFD";

// Reads integers byte by byte, so the result depends neither on the machine's byte order nor on
// alignment. The bytes 01 00 give 256 with big set and 1 without it. In u32 the bytes are widened
// before the shift, which keeps a top byte of 0x80 or more out of a sign bit.
struct Order {
    bool big = false;
    uint16_t u16(const uint8_t* p) const { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
    uint32_t u32(const uint8_t* p) const
    {
        return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

// Takes the byte order from the first two bytes and must run before anything else is decoded,
// since each later read needs that order.
Outcome readHeader(const ByteSource& src, Order& order, uint32_t& firstIfd, const char* function,
                   bool* bigTiff = nullptr)
{
    uint8_t h[8];
    if (!src.read(0, h, 8))
        return failure(IMG_ERR_READ, function, "Point02");
    if (h[0] == 'I' && h[1] == 'I')
        order.big = false;
    else if (h[0] == 'M' && h[1] == 'M')
        order.big = true;
    else
        return failure(IMG_ERR_READ, function, "Point03");
    // In a BigTIFF file bytes 4 to 7 hold the offset size and a reserved word, not an offset.
    // Callers therefore test the bigTiff result before they use firstIfd.
    firstIfd = order.u32(h + 4);
    // BigTIFF (version 43, 8-byte offsets) is left to the general reader.
    if (bigTiff)
        *bigTiff = order.u16(h + 2) == 43;
    return std::nullopt;
}

// The entry count of the directory at `offset` and the offset of the next one, with the whole
// directory inside the source.
Outcome readDirectory(const ByteSource& src, const Order& order, uint64_t offset, uint16_t& count, uint32_t& next,
                      const char* function)
{
    uint8_t b[4];
    if (!src.read(offset, b, 2))
        return failure(IMG_ERR_READ, function, "Point04");
    count = order.u16(b);
    // The next offset follows the 12-byte entries, so reading it also proves that the entries
    // before it are there. With offset 8 and 3 entries it lies at 8 + 2 + 36 = 46. The sum is
    // formed in 64 bits and can't wrap for a 32-bit offset.
    if (!src.read(offset + 2 + 12ull * count, b, 4))
        return failure(IMG_ERR_READ, function, "Point05");
    next = order.u32(b);
    return std::nullopt;
}

// Follows the chain; every directory is visited at most once. A next offset that leads back to a
// directory already seen ends the chain there, as libtiff does: the pages before it stay readable.
Outcome walk(const ByteSource& src, const Order& order, uint32_t first, int stopAtPage, int& pages,
             uint64_t& pageOffset, const char* function)
{
    std::unordered_set<uint32_t> seen;
    uint32_t offset = first;
    pages = 0;
    while (offset != 0) {
        // This test comes before the page limit, so a chain of exactly kMaxPages directories that
        // loops back ends normally instead of failing.
        if (!seen.insert(offset).second)
            break;
        if (pages >= kMaxPages)
            return failure(IMG_ERR_READ, function, "Point08");
        uint16_t count = 0;
        uint32_t next = 0;
        if (auto f = readDirectory(src, order, offset, count, next, function))
            return f;
        ++pages;
        if (pages == stopAtPage) {
            pageOffset = offset;
            return std::nullopt;
        }
        offset = next;
    }
    return std::nullopt;
}

// Values shorter than four bytes sit at the start of the field in both byte orders, so they must
// be read at their own size. A big-endian SHORT 8 is stored as 00 08 00 00, and reading it as 32
// bits would give 0x80000. Signed types come back as their raw bits, without sign extension.
uint32_t valueAt(const Order& order, const uint8_t* p, uint16_t type)
{
    switch (typeSize(type)) {
    case 1: return p[0];
    case 2: return order.u16(p);
    default: return order.u32(p);
    }
}

// First value of a field (SHORT, LONG or BYTE); false when it lies outside the source.
bool firstValue(const ByteSource& src, const Order& order, const Entry& e, uint32_t& v)
{
    if (e.count == 0)
        return false;
    const unsigned size = typeSize(e.type);
    // Up to four bytes of data are stored in the entry itself; beyond that the same field holds an
    // offset. One SHORT (2 bytes) is inline, while three SHORTs (6 bytes) are read from the
    // offset.
    if (uint64_t(e.count) * size <= 4) {
        v = valueAt(order, e.raw.data(), e.type);
        return true;
    }
    uint8_t b[4];
    // At most four bytes are read, which is the size of the buffer; for 8-byte types v is just the
    // first half of the value.
    if (!src.read(order.u32(e.raw.data()), b, size > 4 ? 4 : size))
        return false;
    v = valueAt(order, b, e.type);
    return true;
}

// Accepts the unsigned RATIONAL type alone. Eight bytes never fit in the entry, so the field is
// taken as an offset without a size test. A zero denominator is returned as it is, and the caller
// has to check it before dividing.
bool readRational(const ByteSource& src, const Order& order, const Entry& e, double& num, double& den)
{
    uint8_t b[8];
    if (e.type != 5 || e.count < 1 || !src.read(order.u32(e.raw.data()), b, 8))
        return false;
    num = order.u32(b);
    den = order.u32(b + 4);
    return true;
}

// Converts a resolution to pixels per metre, with unit 2 meaning inches and 3 centimetres. 300/1
// in inches gives 11811.02, so 11811. The fallback 5906 is 150 dpi: 150 * 39.370079 = 5905.51,
// rounded. Other units also get the fallback, as they give no absolute length.
int32_t toPelsPerMeter(double num, double den, int unit, bool present)
{
    if (!present || num == 0 || den == 0)
        return 5906;
    double ppm = 0;
    if (unit == 2)
        ppm = num / den * 39.370079;
    else if (unit == 3)
        ppm = num / den * 100.0;
    else
        return 5906;
    // The range is tested before the conversion to int, which is undefined for values that don't
    // fit. The second test after rounding is needed too: 10000 dpi is 393700.79, passes here,
    // rounds to 393701 and then falls back to 5906.
    if (!(ppm < 393701.0))
        return 5906;
    const int v = imgcommon::RoundHalfUp(float(ppm));
    return (v <= 0 || v >= 393701) ? 5906 : v;
}

} // namespace

// The total is meaningful only when no failure is returned, because the walk counts directly into
// it and may stop halfway.
Outcome countPages(const ByteSource& src, int& total)
{
    Order order;
    uint32_t first = 0;
    bool big = false;
    if (auto f = readHeader(src, order, first, kPages, &big))
        return f;
    if (big) {
        PageInfo info;
        if (auto f = readBigTiffInfo(src, 1, info))
            return f;
        total = info.totalPages;
        return std::nullopt;
    }
    uint64_t unused = 0;
    return walk(src, order, first, -1, total, unused, kPages);
}

BITMAPINFOHEADER PageInfo::header() const
{
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = LONG(width);
    h.biHeight = LONG(height);
    h.biPlanes = 1;
    h.biBitCount = WORD(bitCount);
    h.biCompression = 0;
    // Rows are padded to whole 32-bit units, as a DIB requires. Ten pixels of 24 bits are 240
    // bits: (240 + 31) / 32 = 8 units, so 32 bytes for 30 bytes of pixels.
    const uint64_t image = ((uint64_t(width) * uint64_t(bitCount) + 31) / 32) * 4 * height;
    h.biSizeImage = image > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(image);
    h.biXPelsPerMeter = xPelsPerMeter;
    h.biYPelsPerMeter = yPelsPerMeter;
    return h;
}

BITMAPINFOHEADER PageInfo::shownHeader() const
{
    if (!transposed())
        return header();
    // Copies just the five fields that header() reads; if header() comes to use another one, it
    // must be carried over here as well. The resolutions swap along with the sides, so a 1000 x
    // 2000 page with 11811 across and 5906 down becomes 2000 x 1000 with 5906 across and 11811
    // down.
    PageInfo turned;
    turned.width = height;
    turned.height = width;
    turned.bitCount = bitCount;
    turned.xPelsPerMeter = yPelsPerMeter;
    turned.yPelsPerMeter = xPelsPerMeter;
    return turned.header();
}

// True for unsigned samples in one of two layouts: a single sample of 1, 4 or 8 bits in grey or
// palette, or interleaved 8-bit RGB.
bool PageInfo::plainLayout() const
{
    if (sampleFormat != 1)
        return false;
    if (samples == 1 && planar == 1 && bitCount == bitsPerSample)
        return (bitCount == 1 || bitCount == 4 || bitCount == 8) &&
               (photometric == 0 || photometric == 1 || photometric == 3);
    // Both depth tests are needed. RGB with 16-bit samples also arrives with bitCount 24, because
    // its three values lie outside the entry and count as 8; bitsPerSample is 16 there and rules
    // it out.
    return samples == 3 && bitsPerSample == 8 && bitCount == 24 && planar == 1 && photometric == 2;
}

// Fills info for one page, numbered from 1. The chain is walked twice: once to its end for the
// total and the range check, then again to the wanted directory. Damage in a later directory
// therefore fails an earlier page too.
Outcome readPageInfo(const ByteSource& src, int page, PageInfo& info)
{
    // Clears what an earlier page left behind, since tags absent from this directory keep their
    // defaults.
    info = PageInfo{};
    if (page < 1)
        return failure(IMG_ERR_PARAM, kInfo, "Point01");
    Order order;
    uint32_t first = 0;
    bool big = false;
    if (auto f = readHeader(src, order, first, kPages, &big))
        return f;
    if (big)
        return readBigTiffInfo(src, page, info);
    // Kept because readArray and readAnnotation later rebuild the byte order from it.
    info.bigEndian = order.big;
    uint64_t unused = 0;
    if (auto f = walk(src, order, first, -1, info.totalPages, unused, kPages))
        return f;
    if (page > info.totalPages)
        return failure(IMG_ERR_READ, kIfd, "Point07");
    int reached = 0;
    if (auto f = walk(src, order, first, page, reached, info.ifdOffset, kIfd))
        return f;

    uint16_t count = 0;
    uint32_t next = 0;
    if (auto f = readDirectory(src, order, info.ifdOffset, count, next, kIfd))
        return f;
    std::vector<uint8_t> block(size_t(count) * 12);
    if (!src.read(info.ifdOffset + 2, block.data(), block.size()))
        return failure(IMG_ERR_READ, kIfd, "Point11");
    // The vector gets its final size before the tag loop, which stores pointers to its elements in
    // info. Resizing it afterwards would leave those pointers dangling.
    info.entries.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = block.data() + i * 12;
        Entry& e = info.entries[i];
        e.tag = order.u16(p);
        e.type = order.u16(p + 2);
        e.count = order.u32(p + 4);
        std::memcpy(e.raw.data(), p + 8, 4);
        // Source position of the entry's 4-byte value field. For a directory at 8 and i = 2 it is
        // 8 + 2 + 24 + 8 = 42.
        e.fieldPos = info.ifdOffset + 2 + 12 * i + 8;
    }

    // The bit count is the product of BitsPerSample (8 when its values lie outside the entry)
    // and SamplesPerPixel, in file order; kept small so no product overflows.
    int64_t bits = 1;
    const Entry* xres = nullptr;
    const Entry* yres = nullptr;
    for (const Entry& e : info.entries) {
        uint32_t v = 0;
        // An unreadable value doesn't fail the page: most tags then keep their default and leave
        // their present bit unset. Tags kept as pointers are recorded either way, and their data
        // is checked when it is read.
        const bool ok = firstValue(src, order, e, v);
        switch (e.tag) {
        case 256: if (ok) { info.width = v; info.present |= kHasWidth; } break;
        case 257: if (ok) { info.height = v; info.present |= kHasHeight; } break;
        case 258:
            info.present |= kHasBits;
            // The bit count takes 8 for values outside the entry (as the information step always
            // has); the decoders look at the real size of a sample, so that 16-bit samples are
            // never taken for 8-bit ones.
            info.bitsPerSample = ok ? int(std::min<uint32_t>(v, 255)) : 1;
            // For 8-bit RGB the three SHORTs lie outside the entry and give the factor 8;
            // SamplesPerPixel 3 then makes it 24. A single inline SHORT of 1 with one sample gives
            // 1.
            bits *= (uint64_t(e.count) * typeSize(e.type) <= 4) ? (ok ? v : 1) : 8;
            break;
        case 259: if (ok) { info.compression = int(v & 0xFFFF); info.present |= kHasCompression; } break;
        case 262: if (ok) { info.photometric = int(v); info.present |= kHasPhotometric; } break;
        case 266: if (ok) info.fillOrder = int(v); break;
        case 273: info.stripOffsets = &e; info.present |= kHasStripOffsets; break;
        case 274: if (ok && v >= 1 && v <= 8) info.orientation = int(v); break;
        case 322: if (ok) info.tileWidth = v; break;
        case 323: if (ok) info.tileLength = v; break;
        case 339: if (ok) info.sampleFormat = int(v); break;
        case 347: info.jpegTables = &e; break;
        case 277: if (ok) { info.samples = int(v & 0xFFFF); bits *= v; info.present |= kHasSamples; } break;
        case 278: if (ok) { info.rowsPerStrip = v; info.present |= kHasRowsPerStrip; } break;
        case 279: info.stripCounts = &e; info.present |= kHasStripCounts; break;
        case 282: xres = &e; info.present |= kHasXRes; break;
        case 283: yres = &e; info.present |= kHasYRes; break;
        case 284: if (ok) info.planar = int(v); break;
        case 292: if (ok) { info.t4Options = v; info.present |= kHasT4; } break;
        case 293: info.present |= kHasT6; break;
        case 296: if (ok) { info.resolutionUnit = int(v); info.present |= kHasResUnit; } break;
        case 320: info.colorMap = &e; info.present |= kHasColorMap; break;
        case 324: info.tileOffsets = &e; info.present |= kHasTileOffsets; break;
        case 325: info.tileCounts = &e; info.present |= kHasTileCounts; break;
        case 513: if (ok) { info.jpegIFOffset = v; info.present |= kHasJpegIF; } break;
        case 514: if (ok) { info.jpegIFLength = v; info.present |= kHasJpegIFLength; } break;
        case 32932: {
            const uint64_t n = uint64_t(e.count) * typeSize(e.type);
            // A larger claim is dropped, and the page then counts as having no annotation. Whether
            // the source holds that many bytes is checked in readAnnotation.
            if (n <= 0x7FFFFFFF) {
                info.annotation = &e;
                info.annotationSize = uint32_t(n);
            }
            break;
        }
        default: break;
        }
        // Capped after each entry, not at the end: with bits at most 255 and v below 2^32, the
        // next product stays below 2^40.
        if (bits > 255 || bits < 0)
            bits = 255;
    }
    info.bitCount = int(bits);
    // header() casts both sides to the signed 32-bit LONG, where a larger value would turn
    // negative.
    if (info.width > 0x7FFFFFFFu || info.height > 0x7FFFFFFFu)
        return failure(IMG_ERR_READ, kInfo, "Point06");

    double xn = 0, xd = 0, yn = 0, yd = 0;
    const bool hasX = xres && readRational(src, order, *xres, xn, xd);
    const bool hasY = yres && readRational(src, order, *yres, yn, yd);
    // A resolution tag that is present but can't be read fails the page, whereas a missing one
    // only leads to the default below.
    if ((xres && !hasX) || (yres && !hasY))
        return failure(IMG_ERR_READ, kInfo, "Point07");
    // Both rationals are needed; with one missing or zero the page is 150 dpi both ways.
    const bool both = hasX && hasY && xn != 0 && xd != 0 && yn != 0 && yd != 0;
    info.xPelsPerMeter = toPelsPerMeter(xn, xd, info.resolutionUnit, both);
    info.yPelsPerMeter = toPelsPerMeter(yn, yd, info.resolutionUnit, both);

    const bool greyPhotometric = info.photometric == 0 || info.photometric == 1;
    if (greyPhotometric)
        info.colourClass = info.bitCount == 1 ? kBilevel : kGrey;
    else
        info.colourClass = (info.bitCount == 4 || info.bitCount == 8) ? kPalette : kFullColour;
    return std::nullopt;
}

// Reads a whole field into 32-bit values, so callers needn't care whether offsets were stored as
// SHORT or LONG. The entry must come from the same info, whose byte order is used. A count of zero
// gives an empty array and no failure; function and point only label the failure.
Outcome readArray(const ByteSource& src, const PageInfo& info, const Entry& e, std::vector<uint32_t>& out,
                  const char* function, const char* point)
{
    Order order{info.bigEndian};
    const unsigned size = typeSize(e.type);
    if (size > 4 || e.type == 2)
        return failure(IMG_ERR_READ, function, point);
    const uint64_t bytes = uint64_t(e.count) * size;
    std::vector<uint8_t> block;
    const uint8_t* p = e.raw.data();
    if (bytes > 4) {
        // Tested before the buffer is allocated, since the count comes from the file: 2^30 LONGs
        // would ask for 4 GB.
        if (bytes > src.size())
            return failure(IMG_ERR_READ, function, point);
        block.resize(size_t(bytes));
        if (!src.read(order.u32(e.raw.data()), block.data(), block.size()))
            return failure(IMG_ERR_READ, function, point);
        p = block.data();
    }
    out.resize(e.count);
    for (uint32_t i = 0; i < e.count; ++i)
        out[i] = valueAt(order, p + size_t(i) * size, e.type);
    return std::nullopt;
}

// A page without annotation succeeds with an empty result, so callers tell the cases apart by the
// size of out.
Outcome readAnnotation(const ByteSource& src, const PageInfo& info, std::vector<uint8_t>& out)
{
    out.clear();
    if (!info.annotation)
        return std::nullopt;
    // The size is the tag's count: a damaged directory can claim gigabytes that no file holds.
    if (info.annotationSize > src.size())
        return failure(IMG_ERR_READ, "ImgOpenFile", "Point04");
    out.resize(info.annotationSize);
    if (info.annotationSize <= 4) {
        std::memcpy(out.data(), info.annotation->raw.data(), info.annotationSize);
        return std::nullopt;
    }
    Order order{info.bigEndian};
    if (!src.read(order.u32(info.annotation->raw.data()), out.data(), out.size()))
        return failure(IMG_ERR_READ, "ImgOpenFile", "Point04");
    return std::nullopt;
}

// Mode 0 gives 1 whatever the step is. Mode 2 takes steps 0 to -5 and halves the size for each
// one: -3 gives 1 << 3 = 8, and -5 gives 32. Other combinations have no divisor.
std::optional<int> reductionDivisor(int reductionMode, int reductionStep)
{
    if (reductionMode == 0)
        return 1;
    if (reductionMode != 2 || reductionStep > 0 || reductionStep < -5)
        return std::nullopt;
    return 1 << -reductionStep;
}

// Gives one code each for 1-bit, 4- or 8-bit and 24-bit pages, in that order. Only the slot
// matching the page's depth can receive its code; the others stay IMG_COMP_NONE. A compression not
// listed here fills all three with IMG_COMP_OTHER.
std::array<int, 3> pageChoiceCodes(const PageInfo& info)
{
    int code = IMG_COMP_OTHER;
    switch (info.compression) {
    case 1: code = IMG_COMP_NONE; break;
    case 2: code = IMG_COMP_CCITT_RLE; break;
    // Bit 0 of T4Options marks two-dimensional coding; without the tag the data counts as
    // one-dimensional.
    case 3: code = (info.has(kHasT4) && (info.t4Options & 1)) ? IMG_COMP_MR : IMG_COMP_MH; break;
    case 4: code = IMG_COMP_MMR; break;
    case 6: case 7: code = IMG_COMP_JPEG_NORMAL; break;
    case 32773: code = IMG_COMP_PACKBITS; break;
    default: break;
    }
    if (code == IMG_COMP_OTHER)
        return {IMG_COMP_OTHER, IMG_COMP_OTHER, IMG_COMP_OTHER};
    std::array<int, 3> codes{IMG_COMP_NONE, IMG_COMP_NONE, IMG_COMP_NONE};
    auto in = [code](std::initializer_list<int> set) {
        for (int c : set)
            if (c == code)
                return true;
        return false;
    };
    // The lists hold plain numbers compared with the IMG_COMP_ constants, so a changed constant
    // must be changed here too. A code missing from its depth's list leaves all slots at
    // IMG_COMP_NONE.
    if (info.bitCount == 1 && in({10, 20, 30, 40, 80}))
        codes[0] = code;
    else if ((info.bitCount == 4 || info.bitCount == 8) && in({10, 80}))
        codes[1] = code;
    else if (info.bitCount == 24 && in({10, 61, 62, 63, 64, 65, 80}))
        codes[2] = code;
    return codes;
}

int reportedCompressionTag(const PageInfo& info)
{
    // Looking at the first slot is enough, because IMG_COMP_OTHER is put in all three slots or in
    // none. For known compressions the tag's own number is returned, such as 32773, not the
    // IMG_COMP_ code.
    return pageChoiceCodes(info)[0] == IMG_COMP_OTHER ? IMG_COMP_OTHER : info.compression;
}

int pageKind(const PageInfo& info)
{
    const bool multi = info.stripCount() > 1 || info.tileCount() > 1;
    // Stored data is handed out only where the raw writer can put it back as the same page: the
    // writer knows one-strip pages of DIB depths with their samples interleaved.
    if (info.bigTiff)
        return IMG_KIND_OTHER;
    // JPEG has to be decided before the plainLayout test below, which refuses photometric 6 and
    // would turn these pages into IMG_KIND_OTHER.
    const bool jpeg = info.compression == 6 || info.compression == 7;
    if (jpeg) {
        // The raw writer stores JPEG data as three 8-bit YCbCr samples.
        if (info.samples != 3 || info.bitsPerSample != 8 || info.photometric != 6 || info.planar != 1)
            return IMG_KIND_OTHER;
        if (multi)
            return IMG_KIND_MULTISTRIP;
        // A tile larger than the page carries a frame of the tile's size.
        if (info.tileCount() == 1 && (info.tileWidth != info.width || info.tileLength != info.height))
            return IMG_KIND_MULTISTRIP;
        // Compression 6 needs its header block, compression 7 its stream as one whole (the
        // tables are folded in); anything else cannot be handed over as one stream.
        if (info.compression == 6 && !info.has(kHasJpegIF | kHasJpegIFLength))
            return IMG_KIND_MULTISTRIP;
        return IMG_KIND_JPEG;
    }
    // Compression 9 skips the layout test but, like the rest, is refused when the page has tiles.
    if (info.tileCount() > 0 || (info.compression != 9 && !info.plainLayout()))
        return IMG_KIND_OTHER;
    switch (info.compression) {
    case 1: return IMG_KIND_NONE;
    case 2: return IMG_KIND_CCITT_RLE;
    case 3: return (info.has(kHasT4) && (info.t4Options & 1)) ? IMG_KIND_MR : IMG_KIND_MH;
    // Each strip is coded on its own, starting from a white reference line, so several strips
    // don't form one continuous MMR stream.
    case 4: return multi ? IMG_KIND_MULTISTRIP : IMG_KIND_MMR;
    case 9: return IMG_KIND_JBIG;
    case 32773: return IMG_KIND_PACKBITS;
    default: return IMG_KIND_OTHER;
    }
}

} // namespace kv::tif
