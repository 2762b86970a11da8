#pragma once
// KVP containers whose pages carry annotations as the image-file server stores them (its own block
// writer, each block in front of its page's image block), the chain of blocks a file holds, and a
// page's pixels as the image-file service reads them.

#include "filing/control/tests/kvppage.h"

#include "imaging/container/annotobj.h"
#include "imaging/container/ifio/page/kvpannot.h"
#include "imaging/thumbnails/zuvlead.h"
#include "platform/memory/memory.h"

#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ctltest {

// A black freehand line (type 16) `width` pixels wide through the points, placed on the page as it
// is shown.
inline ANNOTOBJ* freehandLine(const std::vector<POINT>& points, BYTE width)
{
    const size_t size = offsetof(ANNOTOBJ_LINE, points) + points.size() * sizeof(POINT);
    auto* l = static_cast<ANNOTOBJ_LINE*>(std::calloc(1, (size + 7) & ~size_t(7)));
    l->common.type = 16;
    l->common.rect = RECT {points.front().x, points.front().y, points.back().x, points.back().y};
    l->common.flagC = 1;
    l->color = RGB(0, 0, 0);
    l->lineWidth = width;
    l->pointCount = WORD(points.size());
    for (size_t i = 0; i < points.size(); ++i) l->points[i] = points[i];
    return &l->common;
}

// The annotation block of page `page` holding the objects (freed here), as the server writes it.
inline kvtest::Bytes annotationsOf(uint16_t page, std::vector<ANNOTOBJ*> objects)
{
    std::vector<uint8_t> block;
    EXPECT_TRUE(kv::ifio::writeKvpAnnotationBlock(objects.data(), unsigned(objects.size()), page, block));
    for (ANNOTOBJ* o : objects) std::free(o);
    return block;
}

// A white two-colour page of width x height (a multiple of 32 wide).
inline kvtest::Bytes whitePage(uint16_t page, int width, int height)
{
    const int stride = width / 8;
    return codedTwoColourPage(page, std::vector<uint8_t>(size_t(stride) * size_t(height), 0), width, height, stride);
}

// The live blocks of a container, in the order of its chain.
struct StoredBlock {
    int kind = 0, page = 0;
    kvtest::Bytes bytes;
};
inline std::vector<StoredBlock> storedBlocks(const std::string& path)
{
    const kvtest::Bytes f = kvtest::readFile(path);
    std::vector<StoredBlock> blocks;
    for (size_t at = 128; at + 8 <= f.size();) {
        const uint32_t size = kv::kvp::getDword(&f[at + 1]);
        if (size < 8 || size > f.size() - at) {
            ADD_FAILURE() << path << ": a block runs past the end at " << at;
            break;
        }
        if (f[at] == 0)
            blocks.push_back({f[at + 7], kv::kvp::getWord(&f[at + 5]),
                              kvtest::Bytes(f.begin() + long(at), f.begin() + long(at + size))});
        at += size;
    }
    return blocks;
}

// The block with its page number set to `page`.
inline kvtest::Bytes numbered(kvtest::Bytes block, uint16_t page)
{
    kv::kvp::putWord(&block[5], page);
    return block;
}

// Colour (0xRRGGBB) of pixel x of row `row` (counted from the bottom) of a page of a file, as the
// image-file service reads it.
struct PagePixels {
    std::vector<uint8_t> dib;
    int width = 0, height = 0;
    uint32_t at(int x, int row) const
    {
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
        const int bits = h->biBitCount;
        const size_t colours = bits <= 8 ? (h->biClrUsed ? h->biClrUsed : size_t(1) << bits) : 0;
        const auto* palette = reinterpret_cast<const RGBQUAD*>(dib.data() + h->biSize);
        const size_t stride = (size_t(width) * size_t(bits) + 31) / 32 * 4;
        const int stored = h->biHeight < 0 ? height - 1 - row : row;
        const uint8_t* line = dib.data() + h->biSize + colours * 4 + size_t(stored) * stride;
        if (bits == 24) return uint32_t(line[x * 3 + 2]) << 16 | uint32_t(line[x * 3 + 1]) << 8 | line[x * 3];
        const unsigned index = bits == 8 ? line[x] : (line[x / 8] >> (7 - x % 8)) & 1;
        const RGBQUAD& c = palette[index];
        return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue;
    }
    // The same pixel counted from the top, as the page is shown.
    uint32_t shown(int x, int y) const { return at(x, height - 1 - y); }
};
inline PagePixels pagePixels(const std::string& path, int page)
{
    PagePixels p;
    auto* lead = static_cast<CKvessaImageFile*>(zuv_NewLead(nullptr));
    if (!lead) return p;
    if (lead->LoadPage(path.c_str(), page) == 0) {
        HGLOBAL block = lead->CopyPage();
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(bytes);
        p.width = h->biWidth;
        p.height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
        p.dib.assign(bytes, bytes + GlobalSize(block));
        GlobalUnlock(block);
        GlobalFree(block);
        lead->ReleasePage();
    }
    zuv_DeleteLead(lead);
    return p;
}

// The live blocks of a container as (kind, bytes), in the order of its chain.
inline std::vector<std::pair<int, kvtest::Bytes>> blockKinds(const std::string& path)
{
    std::vector<std::pair<int, kvtest::Bytes>> kinds;
    for (const StoredBlock& b : storedBlocks(path)) kinds.emplace_back(b.kind, b.bytes);
    return kinds;
}

// A container of two white two-colour pages, each with its annotation block in front of it: page 1
// (64 x 32) with a line along row 6 from x 4 to 22, page 2 (64 x 48) with lines along rows 20 and
// 30 from x 8 to 40; every line black and 3 pixels wide.
struct AnnotatedKvp {
    kvtest::Bytes pages[2], notes[2], file;
    AnnotatedKvp()
    {
        const auto along = [](LONG y, LONG from, LONG to) {
            std::vector<POINT> points;
            for (LONG x = from; x <= to; x += 2) points.push_back(POINT {x, y});
            return points;
        };
        pages[0] = whitePage(1, 64, 32);
        pages[1] = whitePage(2, 64, 48);
        notes[0] = annotationsOf(1, {freehandLine(along(6, 4, 22), 3)});
        notes[1] = annotationsOf(2, {freehandLine(along(20, 8, 40), 3), freehandLine(along(30, 8, 40), 3)});
        file = kvtest::header(1, 2, 1);
        for (int p = 0; p < 2; ++p) {
            kvtest::append(file, notes[p]);
            kvtest::append(file, pages[p]);
        }
    }
    // The live blocks of a container holding page `page` (from 1) alone, as its page 1: its image
    // block, then its annotation block.
    std::vector<std::pair<int, kvtest::Bytes>> alone(int page) const
    {
        return {{1, numbered(pages[page - 1], 1)}, {2, numbered(notes[page - 1], 1)}};
    }
    // Page 2 as shown in another format: true when its two lines are black there and nothing
    // else is (burned), or when nothing at all is black (left out).
    static bool secondPageShown(const PagePixels& shown, bool burned)
    {
        if (shown.width != 64 || shown.height != 48) return false;
        int black = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) black += shown.shown(x, y) == 0x000000u;
        if (!burned) return black == 0;
        for (int x = 10; x <= 38; ++x)
            if (shown.shown(x, 20) != 0x000000u || shown.shown(x, 30) != 0x000000u) return false;
        return black <= 2 * 35 * 5;
    }
};

} // namespace ctltest
