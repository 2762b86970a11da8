/*
 * Builds packed DIBs in memory, writes them as BMP or one-page KVP files and loads those files
 * into page objects for the tests. makeDib fills the header before anything else, because the
 * palette size, row offset and stride are all read back from it. The KVP path goes through a BMP
 * file, since the page writer takes a file name. Failures inside the helpers are recorded with
 * EXPECT and do not stop the test, so a page returned after a failed load is still handed to the
 * caller. Annotation objects come from calloc and are released with std::free.
 */
#include "pagefixtures.h"

#include "imaging/container/outp/q7rmoutp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace pagetest {

// Rows are padded to whole 32-bit units: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 = 8
// units, 32 bytes. The product is taken in 64 bits so that a large width cannot overflow it.
size_t strideOf(int32_t width, int bits) { return size_t(((int64_t(width) * bits + 31) / 32) * 4); }

// The offset depends on biClrUsed, so the header must be filled in before this is called. The
// pointer goes stale if bytes is resized.
uint8_t* Dib::rows() { return bytes.data() + 40 + 4 * size_t(header().biClrUsed); }
const uint8_t* Dib::rows() const { return bytes.data() + 40 + 4 * size_t(header().biClrUsed); }
size_t Dib::stride() const { return strideOf(header().biWidth, header().biBitCount); }

// The leftmost pixel sits in the highest bits of its byte, and 16 and 24 bit values are stored low
// byte first. At 1 bit, x = 10 is byte 1, shifted right by 5. Coordinates are not checked, and y
// counts storage rows.
uint32_t pixel(const uint8_t* rows, size_t stride, int bits, int32_t x, int32_t y)
{
    const uint8_t* r = rows + size_t(y) * stride;
    switch (bits) {
    case 1:
        return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (x & 1) ? (r[x >> 1] & 0x0F) : (r[x >> 1] >> 4);
    case 8:
        return r[x];
    case 16:
        return uint32_t(r[2 * x]) | (uint32_t(r[2 * x + 1]) << 8);
    default:
        return uint32_t(r[3 * x]) | (uint32_t(r[3 * x + 1]) << 8) | (uint32_t(r[3 * x + 2]) << 16);
    }
}

void setPixel(uint8_t* rows, size_t stride, int bits, int32_t x, int32_t y, uint32_t v)
{
    uint8_t* r = rows + size_t(y) * stride;
    switch (bits) {
    case 1:
        // Any nonzero value sets the bit; the other seven pixels of the byte keep theirs.
        r[x >> 3] = v ? uint8_t(r[x >> 3] | (0x80 >> (x & 7))) : uint8_t(r[x >> 3] & ~(0x80 >> (x & 7)));
        break;
    case 4:
        // Only the low four bits of v are used, and the neighbour in the other half of the byte is
        // kept.
        r[x >> 1] = (x & 1) ? uint8_t((r[x >> 1] & 0xF0) | (v & 15)) : uint8_t((r[x >> 1] & 0x0F) | ((v & 15) << 4));
        break;
    case 8:
        r[x] = uint8_t(v);
        break;
    case 16:
        r[2 * x] = uint8_t(v);
        r[2 * x + 1] = uint8_t(v >> 8);
        break;
    default:
        r[3 * x] = uint8_t(v);
        r[3 * x + 1] = uint8_t(v >> 8);
        r[3 * x + 2] = uint8_t(v >> 16);
        break;
    }
}

Dib makeDib(int32_t width, int32_t height, int bits, const std::function<uint32_t(int32_t, int32_t)>& value,
            int whiteIndex, bool blackFirst, int32_t dpi)
{
    const uint32_t colours = bits <= 8 ? (1u << bits) : 0;
    Dib d;
    // Everything starts at zero, so row padding and the header fields not set below are zero. The
    // buffer keeps its size from here on, which keeps the reference h valid.
    d.bytes.assign(40 + 4 * colours + strideOf(width, bits) * size_t(height), 0);
    BITMAPINFOHEADER& h = d.header();
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biClrUsed = colours;
    h.biSizeImage = DWORD(strideOf(width, bits) * size_t(height));
    // Converts to pixels per metre, rounded to nearest by looking at the next decimal digit: 96
    // dpi gives 3779 with a following 5, so 3780; 300 dpi gives 11811 exactly.
    h.biXPelsPerMeter = h.biYPelsPerMeter = LONG(dpi * 3937 / 100 + ((dpi * 39370 / 100) % 10 > 4));
    if (bits == 1) {
        const RGBQUAD white{255, 255, 255, 0}, black{0, 0, 0, 0};
        d.palette()[0] = blackFirst ? black : white;
        d.palette()[1] = blackFirst ? white : black;
    } else if (bits <= 8) {
        for (uint32_t i = 0; i < colours; ++i) {
            // Blue, green and red add up to 255 + g / 2, at most 354 at 8 bits, so no ramp entry
            // comes near the 765 of white.
            const BYTE g = BYTE(i * 200 / colours);
            d.palette()[i] = RGBQUAD{g, BYTE(g / 2), BYTE(255 - g), 0};
        }
        // whiteIndex must be below the number of entries, 16 or 256; it replaces the ramp colour
        // there.
        d.palette()[whiteIndex] = RGBQUAD{255, 255, 255, 0};
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            setPixel(d.rows(), d.stride(), bits, x, y, value(x, y));
    return d;
}

Dib noiseDib(int32_t width, int32_t height, int bits, unsigned seed)
{
    std::mt19937 rng(seed);
    // The generator is called once per pixel in storage order, so equal sizes, depth and seed give
    // equal pictures.
    return makeDib(width, height, bits, [&](int32_t, int32_t) { return uint32_t(rng()); });
}

Folder::Folder()
{
    // The process id together with a random number keeps test processes running side by side, and
    // several folders within one process, apart.
    m_path = fs::temp_directory_path() / ("pagetest-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(std::random_device{}()));
    fs::create_directories(m_path);
}

Folder::~Folder()
{
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readBytes(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

fs::path writeBmp(const fs::path& path, const Dib& dib)
{
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    // The rows follow the 14-byte file header, the 40-byte info header and the palette: 62 for a 1
    // bit picture with its two entries.
    fh.bfOffBits = DWORD(14 + 40 + 4 * dib.header().biClrUsed);
    fh.bfSize = DWORD(14 + dib.bytes.size());
    std::vector<uint8_t> bytes(sizeof fh);
    std::memcpy(bytes.data(), &fh, sizeof fh);
    bytes.insert(bytes.end(), dib.bytes.begin(), dib.bytes.end());
    writeBytes(path, bytes);
    return path;
}

fs::path writeKvp(const fs::path& path, const Dib& dib)
{
    // The intermediate BMP gets its name from the target, so it lies in the same folder, and it is
    // removed once the page has been written.
    const fs::path bmp = path.string() + ".src.bmp";
    writeBmp(bmp, dib);
    EXPECT_EQ(0, zuv_kvpmk(nullptr, bmp.c_str(), path.c_str(), 1, 1));
    fs::remove(bmp);
    return path;
}

void insertBlock(const fs::path& kvp, const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> bytes = readBytes(kvp);
    // The first block starts at offset 128, so the new block pushes it back. The file must be at
    // least that long.
    bytes.insert(bytes.begin() + 128, block.begin(), block.end());
    writeBytes(kvp, bytes);
}

IImagePage* newPage()
{
    void* p = nullptr;
    EXPECT_EQ(S_OK, CreateImagePage(IID_IImagePage, &p));
    return static_cast<IImagePage*>(p);
}

IImagePage* bitmapPage(const Folder& folder, const Dib& dib, const std::string& name)
{
    const fs::path file = writeBmp(folder / name, dib);
    IImagePage* page = newPage();
    DWORD detail = 77;
    EXPECT_EQ(S_OK, page->LoadBitmapFile(file.c_str(), 6, 1, 1, &detail));
    return page;
}

IImagePage* kvpPage(const Folder& folder, const Dib& dib, const std::string& name)
{
    const fs::path file = writeKvp(folder / name, dib);
    IImagePage* page = newPage();
    DWORD detail = 77;
    EXPECT_EQ(S_OK, page->LoadKvpPage(file.c_str(), 18, 1, 1, &detail));
    return page;
}

std::vector<uint8_t> readWhole(IImagePage* page)
{
    SIZE size{};
    DWORD bits = 0;
    page->GetSize(&size, FALSE);
    page->GetBitCount(&bits);
    // The buffer has room for twice the rows while ReadImage fills it and is cut to stride times
    // height afterwards.
    std::vector<uint8_t> rows(strideOf(size.cx, int(bits)) * size_t(size.cy) * 2);
    RECT r{0, 0, size.cx, size.cy};
    DWORD detail = 0;
    EXPECT_EQ(S_OK, page->ReadImage(&r, rows.data(), 0, &detail)) << detail;
    rows.resize(strideOf(size.cx, int(bits)) * size_t(size.cy));
    return rows;
}

namespace {
template <class T>
T* allocate(size_t size)
{
    // Rounds up to a multiple of 8, so 41 becomes 48. The zero fill leaves every field the callers
    // do not set at zero.
    size = (size + 7) & ~size_t(7);
    return static_cast<T*>(std::calloc(1, size));
}
void common(ANNOTOBJ& o, BYTE type, RECT rect)
{
    o.type = type;
    o.rect = rect;
    o.flagC = 1;
    std::strcpy(o.name, "test");
}
} // namespace

ANNOTOBJ* textObject(RECT rect, const char* text, int32_t angle, BYTE type)
{
    const size_t n = std::strlen(text);
    // The text continues past the fixed fields in the same block, so one free releases it all. The
    // terminating zero is allocated and copied but not counted in textLength.
    auto* t = allocate<ANNOTOBJ_TEXT>(offsetof(ANNOTOBJ_TEXT, text) + n + 1);
    common(t->common, type, rect);
    t->angle = angle;
    t->textColor = 0; // black
    t->backColor = 0x00FFFFFF;
    t->font.lfHeight = -16;
    t->font.lfWeight = 700;
    t->textLength = WORD(n);
    std::memcpy(t->text, text, n + 1);
    return &t->common;
}

ANNOTOBJ* areaObject(RECT rect, BYTE type, COLORREF color)
{
    auto* a = allocate<ANNOTOBJ_AREA>(sizeof(ANNOTOBJ_AREA));
    common(a->common, type, rect);
    a->lineWidth = 2;
    a->color = color;
    return &a->common;
}

ANNOTOBJ* lineObject(const std::vector<POINT>& points, BYTE width, COLORREF color, BYTE type)
{
    auto* l = allocate<ANNOTOBJ_LINE>(offsetof(ANNOTOBJ_LINE, points) + points.size() * sizeof(POINT));
    // Needs at least one point, because the box starts from points[0]. Points (5, 9) and (2, 12)
    // give {2, 9, 5, 12}.
    RECT box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const POINT& p : points) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    common(l->common, type, box);
    l->color = color;
    l->lineWidth = width;
    l->pointCount = WORD(points.size());
    std::memcpy(l->points, points.data(), points.size() * sizeof(POINT));
    return &l->common;
}

void useOutsideLibraries()
{
    // Without the variable the folder stays as it was; if none was ever set, outsideLibraryPath
    // looks beside the module.
    if (const char* dir = std::getenv("KV_IFIO_OUTSIDE_DIR"))
        kv::ifio::setOutsideLibraryFolder(dir);
}

} // namespace pagetest
