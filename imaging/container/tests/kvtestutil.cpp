/*
 * Builds container blocks in memory for tests, and supplies a scratch folder, whole-file reading
 * and writing, and a picture comparison. An image block is put together in file order: head,
 * palette data if there is any, first image, size record, second image. Its first eight bytes are
 * filled in last, when the total length is known. Pixels and filler are computed from position,
 * page or seed and the creation date is fixed, so equal arguments give equal bytes.
 */
#include "imaging/container/tests/kvtestutil.h"

#include "imaging/container/kvformat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

using namespace kv::kvp;

namespace kvtest {

ScratchDir::ScratchDir()
{
    // mkdtemp replaces the X characters in place, so it needs a writable string, and path is taken
    // from it only afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvptest-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp");
    path = tmpl;
}

ScratchDir::~ScratchDir()
{
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

Bytes header(uint16_t level, uint16_t total, uint16_t current, const std::string& title)
{
    Bytes h(kHeaderSize, 0);
    putWord(&h[kHdrLevel], level);
    putWord(&h[kHdrTotalPages], total);
    putWord(&h[kHdrCurrentPage], current);
    putDword(&h[kHdrCreated], DWORD(packDate(2001, 4, 1)));
    // Titles over 39 bytes are cut; shorter ones leave the rest of the zero fill as it is.
    std::memcpy(&h[kHdrTitle], title.data(), std::min<size_t>(title.size(), 39));
    return h;
}

// The head is packed: status at byte 0, size at 1 to 4, page at 5 and 6, kind at 7. The size
// counts these eight bytes too.
Bytes blockHead(uint8_t status, uint32_t size, uint16_t page, uint8_t kind)
{
    Bytes b(8, 0);
    b[0] = status;
    putDword(&b[1], size);
    putWord(&b[5], page);
    b[7] = kind;
    return b;
}

Bytes rawBlock(uint8_t status, uint32_t size, uint16_t page, uint8_t kind)
{
    Bytes b = blockHead(status, size, page, kind);
    // Filler depends on offset and page, so misplaced bytes show up: on page 2 the first one is 8
    // * 7 + 2 = 58. A size under 8 adds no filler but is still stored as given.
    for (uint32_t i = 8; i < size; ++i)
        b.push_back(uint8_t(i * 7 + page));
    return b;
}

Bytes annotationBlock(uint16_t page, uint16_t objects)
{
    Bytes b(kAnnotationHeadSize, 0);
    putWord(&b[8], objects);
    // An object takes 3 + 16 = 19 bytes, so two objects add 38 to the block. Indices start at 1
    // and are stored low byte first.
    for (uint16_t i = 1; i <= objects; ++i) {
        b.push_back(3);
        b.push_back(uint8_t(i));
        b.push_back(uint8_t(i >> 8));
        for (int k = 0; k < 16; ++k)
            b.push_back(uint8_t(k + i));
    }
    // The head goes over the zeroed start only now, because its size field needs the finished
    // length.
    const Bytes head = blockHead(0, uint32_t(b.size()), page, kKindAnnotation);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}

Picture makePicture(uint32_t width, uint32_t height, uint32_t seed)
{
    Picture p;
    p.width = width;
    p.height = height;
    const uint32_t rb = uint32_t(rowBytesFor(width, 24));
    p.bgr.assign(size_t(rb) * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are stored bottom-up, so y = 0, the top of the picture, lands in the last row.
        // Bytes past width * 3 keep the zero fill as padding.
        uint8_t* row = p.bgr.data() + size_t(height - 1 - y) * rb;
        for (uint32_t x = 0; x < width; ++x) {
            const double fx = double(x) / 37.0, fy = double(y) / 23.0;
            int b = int(128 + 90 * std::sin(fx + seed) * std::cos(fy));
            int g = int(128 + 80 * std::cos(fx * 0.7 + fy * 0.3 + seed));
            int r = int(128 + 100 * std::sin(fy * 0.5 - fx * 0.2));
            // The picture is cut into 40-pixel squares; at 160 x 120 only the top left one (0 + 0)
            // and the bottom right one (3 + 2) turn dark.
            if (((x / 40) + (y / 40)) % 5 == 0) { // hard edges, like type on paper
                b = 20;
                g = 20;
                r = 30;
            }
            row[x * 3] = uint8_t(std::clamp(b, 0, 255));
            row[x * 3 + 1] = uint8_t(std::clamp(g, 0, 255));
            row[x * 3 + 2] = uint8_t(std::clamp(r, 0, 255));
        }
    }
    return p;
}

namespace {

// The page number has no name here because finishBlock writes it together with the final size.
Bytes imageHead(uint16_t, uint8_t colourKind, uint16_t entries, uint32_t size1, uint32_t size2, uint32_t w1,
                uint32_t h1, uint16_t rb1, const std::string& name)
{
    Bytes h(kImageHeadSize, 0);
    std::memcpy(&h[kImgPageName], name.data(), std::min<size_t>(name.size(), 39));
    h[kImgRotation] = 0;
    h[kImgColourKind] = colourKind;
    putDword(&h[kImgSize1], size1);
    putDword(&h[kImgSize2], size2);
    putDword(&h[kImgCreated], DWORD(packDate(2001, 4, 1)));
    putDword(&h[kImgWidth1], w1);
    putDword(&h[kImgHeight1], h1);
    putWord(&h[kImgRowBytes1], rb1);
    h[kImgMarker] = 127;
    putWord(&h[kImgResolution], 200);
    putWord(&h[kImgPaletteEntries], entries);
    return h;
}

// Must be the last step of a builder, since bytes appended later would be missing from the size
// field.
void finishBlock(Bytes& b, uint16_t page)
{
    const Bytes head = blockHead(0, uint32_t(b.size()), page, kKindImage);
    std::copy(head.begin(), head.end(), b.begin());
}

Bytes sizeRecord(uint32_t w, uint32_t h, uint16_t rb)
{
    Bytes r(kSizeRecordSize, 0);
    putDword(&r[0], w);
    putDword(&r[4], h);
    putWord(&r[8], rb);
    return r;
}

} // namespace

Bytes fullColourBlock(uint16_t page, const Picture& pic, const std::string& name)
{
    // The first image is a sixteenth of the full one per side, never below 1: 160 x 120 gives 10 x
    // 7.
    const uint32_t w1 = std::max<uint32_t>(1, pic.width / 16), h1 = std::max<uint32_t>(1, pic.height / 16);
    const uint32_t rb1 = uint32_t(rowBytesFor(w1, 24));
    const uint32_t rb2 = uint32_t(rowBytesFor(pic.width, 24));
    Bytes b = imageHead(page, kColourFull, 0, rb1 * h1, uint32_t(pic.bgr.size()), w1, h1, uint16_t(rb1), name);
    for (uint32_t i = 0; i < rb1 * h1; ++i)
        b.push_back(uint8_t(i * 13));
    append(b, sizeRecord(pic.width, pic.height, uint16_t(rb2)));
    append(b, pic.bgr);
    finishBlock(b, page);
    return b;
}

Bytes paletteBlock(uint16_t page, uint32_t width, uint32_t height, const std::string& name)
{
    const uint32_t w1 = std::max<uint32_t>(1, width / 16), h1 = std::max<uint32_t>(1, height / 16);
    const uint32_t rb1 = uint32_t(rowBytesFor(w1, 8));
    const uint32_t rb2 = uint32_t(rowBytesFor(width, 8));
    Bytes b = imageHead(page, kColour256, 256, rb1 * h1, rb2 * height, w1, h1, uint16_t(rb1), name);
    // Entry 60, for example, is blue 60, green 195 and red 300 & 255 = 44.
    for (int i = 0; i < 256; ++i) { // palette: blue, green, red, 0
        b.push_back(uint8_t(i));
        b.push_back(uint8_t(255 - i));
        b.push_back(uint8_t((i * 5) & 0xFF));
        b.push_back(0);
    }
    for (int i = 0; i < 256; ++i) { // colour index table, copied and never read
        b.push_back(uint8_t(i));
        b.push_back(0);
    }
    for (uint32_t y = 0; y < h1; ++y)
        for (uint32_t x = 0; x < rb1; ++x)
            b.push_back(uint8_t(x < w1 ? (x * 16 + y) & 0xFF : 0));
    append(b, sizeRecord(width, height, uint16_t(rb2)));
    // The index goes up by 1 every 8 pixels across and by 3 every 8 rows: pixel (16, 8) gets 2 + 3
    // = 5. Bytes past the width are zero padding.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < rb2; ++x)
            b.push_back(uint8_t(x < width ? ((x / 8) + (y / 8) * 3) & 0xFF : 0));
    finishBlock(b, page);
    return b;
}

Bytes bilevelBlock(uint16_t page)
{
    // Coded images are opaque here: the conversion copies bilevel pages as they are.
    Bytes b = imageHead(page, kColourBilevel, 2, 16, 40, 8, 8, 4, "bilevel");
    // The 16 bytes here and the 40 below must match the two sizes given to imageHead, or the size
    // record would be looked for in the wrong place.
    for (int i = 0; i < 16; ++i)
        b.push_back(uint8_t(0xA0 + i));
    append(b, sizeRecord(64, 64, 8));
    for (int i = 0; i < 40; ++i)
        b.push_back(uint8_t(i));
    finishBlock(b, page);
    return b;
}

void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("write " + path);
}

// A file that cannot be opened gives an empty result, not an error.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Both pictures must share rowBytes, and padding is not compared. Width and height must not be 0,
// as they form the divisor.
double psnr(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height, uint32_t rowBytes)
{
    double se = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width * 3; ++x) {
            const double d = double(a[size_t(y) * rowBytes + x]) - double(b[size_t(y) * rowBytes + x]);
            se += d * d;
        }
    const double mse = se / (double(width) * height * 3);
    // Equal pictures would divide by zero, so they score a fixed 99. A difference of 1 in every
    // byte gives about 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace kvtest
