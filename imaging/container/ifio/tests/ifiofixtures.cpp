/*
 * Draws small test pictures in memory and turns them into picture files, KVP containers and
 * annotated containers. Each picture starts as a packed DIB, which writePicture stores under the
 * format its extension names. makeKvp reads BMP files back and adds them page by page to a
 * container, and addAnnotationBlock then rewrites such a container with one more block in it. The
 * steps share no state and hand their results on through files, so the order is bitmap, container,
 * annotation. Failures come back as false or as an empty result.
 */
#include "imaging/container/ifio/tests/ifiofixtures.h"

#include "imaging/container/ifio/page/kvpannot.h"
#include "imaging/container/kvfile.h"
#include "imaging/container/outp/q7rmoutp.h"
#include "platform/base/testing/process.h"
#include "platform/imagekit/imagekit.h"

#include <algorithm>
#include <cctype>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ifiotest {

namespace {

// Only the 1-bit depth gets a palette, so rows begin at byte 48 there and at byte 40 for 24 bits;
// the two drawing functions depend on these offsets.
std::vector<uint8_t> newDib(int w, int h, int bits)
{
    const int colours = bits == 1 ? 2 : 0;
    // Rows are padded to four bytes. A 33-pixel 1-bit row gives (33 + 31) / 32 = 2 words, or 8
    // bytes; a 10-pixel 24-bit row gives 271 / 32 = 8 words, or 32 bytes.
    const size_t stride = size_t((w * bits + 31) / 32) * 4;
    std::vector<uint8_t> dib(40 + 4 * colours + stride * size_t(h), 0);
    BITMAPINFOHEADER bih{};
    bih.biSize = 40;
    bih.biWidth = w;
    bih.biHeight = h;
    bih.biPlanes = 1;
    bih.biBitCount = WORD(bits);
    bih.biSizeImage = DWORD(stride * size_t(h));
    bih.biXPelsPerMeter = bih.biYPelsPerMeter = 7874; // 200 dpi
    std::memcpy(dib.data(), &bih, sizeof bih);
    if (bits == 1) {
        // Entry 1 is white, so a set bit is white; bilevelDib therefore fills with 0xFF and draws
        // by clearing bits.
        const uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        std::memcpy(dib.data() + 40, palette, 8);
    }
    return dib;
}

} // namespace

std::vector<uint8_t> bilevelDib(int w, int h)
{
    std::vector<uint8_t> dib = newDib(w, h, 1);
    const size_t stride = size_t((w + 31) / 32) * 4;
    uint8_t* rows = dib.data() + 48;
    std::memset(rows, 0xFF, stride * size_t(h));
    // The leftmost pixel is the highest bit of its byte: x = 10 clears mask 0x20 in byte 1.
    auto black = [&](int x, int y) { rows[size_t(y) * stride + size_t(x / 8)] &= uint8_t(~(0x80 >> (x % 8))); };
    // The height is positive, so row 0 is the bottom of the picture and the block sits at the
    // lower left. Below 9 pixels in width or 6 in height the loops draw no block.
    for (int y = 2; y < h / 2; ++y)
        for (int x = 2; x < w / 3; ++x)
            black(x, y);
    // Runs from the bottom left corner to the top right. With w = 101 and h = 51, x = 50 lands on
    // row 25. The max keeps a one-pixel width from dividing by zero.
    for (int x = 0; x < w; ++x)
        black(x, int(int64_t(x) * (h - 1) / std::max(1, w - 1)));
    return dib;
}

std::vector<uint8_t> colourDib(int w, int h)
{
    std::vector<uint8_t> dib = newDib(w, h, 24);
    const size_t stride = size_t((w * 24 + 31) / 32) * 4;
    uint8_t* rows = dib.data() + 40;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = rows + size_t(y) * stride + size_t(x) * 3;
            // The same bounds as in bilevelDib, so both pictures carry their block in the same
            // place.
            const bool block = x >= 2 && x < w / 3 && y >= 2 && y < h / 2;
            // Bytes are stored blue, green, red. Outside the block, blue climbs from 0 to 255
            // across the row while red falls from 255 to 0.
            p[0] = block ? 0x40 : uint8_t(x * 255 / std::max(1, w - 1));
            p[1] = block ? 0xC0 : uint8_t(0x30);
            p[2] = block ? 0x20 : uint8_t(255 - x * 255 / std::max(1, w - 1));
        }
    return dib;
}

bool writePicture(const fs::path& path, const std::vector<uint8_t>& dib)
{
    std::string ext = path.extension().string();
    // The cast matters because tolower is undefined for negative char values.
    for (char& ch : ext)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext == ".bmp") {
        BITMAPINFOHEADER bih;
        std::memcpy(&bih, dib.data(), sizeof bih);
        const uint32_t colours = bih.biBitCount == 1 ? 2 : bih.biBitCount == 8 ? 256 : 0;
        uint8_t head[14] = {'B', 'M'};
        const uint32_t size = uint32_t(14 + dib.size());
        // File head, info header and palette come before the pixels: 54 bytes for 24-bit pictures,
        // 62 for 1-bit and 1078 for 8-bit.
        const uint32_t offset = 54 + 4 * colours;
        std::memcpy(head + 2, &size, 4);
        std::memcpy(head + 10, &offset, 4);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(head), 14);
        out.write(reinterpret_cast<const char*>(dib.data()), long(dib.size()));
        return bool(out);
    }
    kv::imagekit::SaveOptions options;
    if (ext == ".tif" || ext == ".tiff")
        options.format = kv::imagekit::kFormatTiff;
    else if (ext == ".png")
        options.format = kv::imagekit::kFormatPng;
    else if (ext == ".jpg")
        options.format = kv::imagekit::kFormatJfif;
    else if (ext == ".pcx" || ext == ".dcx")
        options.format = kv::imagekit::kFormatPcx;
    else
        return false;
    if (ext != ".dcx")
        return kv::imagekit::savePage(path, dib, options).has_value();
    // A DCX file: its magic number, a table of page offsets ending with 0, the PCX pages.
    auto pcx = kv::imagekit::encodePage(dib, options);
    if (!pcx)
        return false;
    // The table has 1024 entries after the 4-byte magic number, so the only page starts at byte
    // 4100. The second entry stays 0 and ends the list.
    std::vector<uint8_t> dcx(4 + 4 * 1024, 0);
    const uint32_t magic = 987654321, first = uint32_t(dcx.size());
    std::memcpy(dcx.data(), &magic, 4);
    std::memcpy(dcx.data() + 4, &first, 4);
    dcx.insert(dcx.end(), pcx->begin(), pcx->end());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(dcx.data()), long(dcx.size()));
    return bool(out);
}

bool tiffcp(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"tiffcp"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kv::testing::runProgram(argv) == 0;
}

std::vector<uint8_t> fileBytes(const fs::path& path)
{
    // A file that cannot be opened gives an empty vector, which the size checks in makeKvp and
    // addAnnotationBlock turn into false.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool makeKvp(const fs::path& kvp, const std::vector<fs::path>& bitmaps, bool level2)
{
    // For level 2 the pages first go to a side file, because the conversion reads one container
    // and writes another.
    const fs::path plain = level2 ? fs::path(kvp.string() + ".plain.kvp") : kvp;
    for (size_t i = 0; i < bitmaps.size(); ++i) {
        std::vector<uint8_t> bmp = fileBytes(bitmaps[i]);
        // 14 bytes of file head and 40 of info header are the least a bitmap can have.
        if (bmp.size() < 54)
            return false;
        auto* dib = reinterpret_cast<BITMAPINFOHEADER*>(bmp.data() + 14);
        if (zuv_kvpmk2(nullptr, dib, plain.c_str(), i == 0 ? 1 : 2, WORD(i + 1)) < 0)
            return false;
    }
    if (!level2)
        return true;
    WORD level = 0;
    const short r = KvFileConv(kvp.c_str(), plain.c_str(), 2, 1, 0, 0, &level);
    std::error_code ec;
    // The side file goes whether or not the conversion worked; the error code overload keeps a
    // failed removal from throwing.
    fs::remove(plain, ec);
    return r == 0 && level == 2;
}

bool addAnnotationBlock(const fs::path& kvp, int page, const std::vector<ANNOTOBJ*>& objects)
{
    std::vector<uint8_t> bytes = fileBytes(kvp);
    std::vector<uint8_t> block;
    if (bytes.size() < 128 ||
        !kv::ifio::writeKvpAnnotationBlock(objects.data(), unsigned(objects.size()), WORD(page), block))
        return false;
    // Find the page's image block.
    size_t at = 128;
    // Blocks follow one another after the 128-byte file header. A block's size is at byte 1, its
    // page at byte 5 and its kind at byte 7. The size covers the whole block, so one of 5000 bytes
    // at 128 leads to the next at 5128.
    while (at + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, &bytes[at + 1], 4);
        const uint16_t p = uint16_t(bytes[at + 5] | bytes[at + 6] << 8);
        if (bytes[at + 7] == 1 && p == page)
            break;
        // A zero size would keep the walk on the same block for ever.
        if (size == 0)
            return false;
        at += size;
    }
    if (at + 8 > bytes.size())
        return false;
    // Goes directly before the image block, moving that block and all behind it back; the file
    // header is left as it was.
    bytes.insert(bytes.begin() + long(at), block.begin(), block.end());
    std::ofstream out(kvp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return bool(out);
}

ANNOTOBJ* makeTextObject(const char* text, RECT rect)
{
    const size_t length = std::strlen(text);
    // Zeroed memory gives the unset fields a known value. The block must come from the C
    // allocator, as freeObjects uses free on the pointer to common, which therefore has to stay
    // the first member.
    auto* o = static_cast<ANNOTOBJ_TEXT*>(std::calloc(1, sizeof(ANNOTOBJ_TEXT) + length + 1));
    o->common.type = 1;
    o->common.rect = rect;
    o->common.flagC = 1;
    o->backColor = 0x00FFFFFF;
    o->textColor = 0x000000FF;
    // The length leaves out the closing zero, although that is copied too.
    o->textLength = WORD(length);
    o->font.lfHeight = -16;
    std::strcpy(o->font.lfFaceName, "IPAGothic");
    std::memcpy(o->text, text, length + 1);
    return &o->common;
}

ANNOTOBJ* makeLineObject(POINT from, POINT to)
{
    auto* o = static_cast<ANNOTOBJ_LINE*>(std::calloc(1, sizeof(ANNOTOBJ_LINE) + sizeof(POINT)));
    o->common.type = 8;
    // A line may run in any direction, so the corners are sorted: from (50, 10) to (20, 40) gives
    // the rectangle 20, 10, 50, 40.
    o->common.rect = RECT{std::min(from.x, to.x), std::min(from.y, to.y), std::max(from.x, to.x), std::max(from.y, to.y)};
    o->common.flagC = 1;
    o->color = 0x00FF0000;
    o->lineWidth = 3;
    o->arrow = 2;
    o->pointCount = 2;
    o->points[0] = from;
    o->points[1] = to;
    return &o->common;
}

void freeObjects(std::vector<ANNOTOBJ*>& objects)
{
    for (ANNOTOBJ* o : objects)
        std::free(o);
    // Clearing the list drops the dead pointers, so a second call does nothing.
    objects.clear();
}

std::string programOutput(const std::vector<std::string>& argv)
{
    std::string out;
    // Output of a program that failed is thrown away, so text in the result means exit code 0.
    if (kv::testing::runProgram(argv, &out) != 0)
        return {};
    return out;
}

} // namespace ifiotest
