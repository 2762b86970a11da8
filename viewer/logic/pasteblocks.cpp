/*
 * Turns outlines of copied areas into byte blocks and back, and fits pasted outlines onto a page.
 * Both formats go through the put and get helpers, which fix the byte order whatever the host's
 * is. The helpers do no bounds check, so each reader must prove the size before it reads, and each
 * writer must allocate the whole block first. Either reader yields Outline vectors in the form
 * that placeOutline scales and shifts for the target page. Nothing is kept between calls.
 */
#include "viewer/logic/pasteblocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kvview {

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint16_t get16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

uint32_t get32(std::span<const uint8_t> b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

} // namespace

bool sameOutlines(const std::vector<Outline>& a, const std::vector<Outline>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Outline& x, const Outline& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                          [](const POINT& p, const POINT& q) { return p.x == q.x && p.y == q.y; });
    });
}

std::vector<uint8_t> writeOutlineFormat(const std::vector<Outline>& outlines)
{
    // The size is worked out in full first because put16 and put32 write in place and never grow
    // the vector. One rectangle outline of 4 points takes 2 + 4 + 32 = 38 bytes.
    size_t size = 2;
    for (const Outline& o : outlines)
        size += 4 + 8 * o.size();
    std::vector<uint8_t> b(size, 0);
    put16(b, 0, uint16_t(outlines.size()));
    size_t at = 2;
    for (const Outline& o : outlines) {
        put16(b, at, kOutlineMarker);
        put16(b, at + 2, uint16_t(o.size()));
        at += 4;
        for (const POINT& p : o) {
            put32(b, at, uint32_t(p.x));
            put32(b, at + 4, uint32_t(p.y));
            at += 8;
        }
    }
    return b;
}

std::optional<std::vector<Outline>> readOutlineFormat(std::span<const uint8_t> block)
{
    if (block.size() < 2)
        return std::nullopt;
    const uint16_t count = get16(block, 0);
    if (count > kMaxPasteOutlines)
        return std::nullopt;
    std::vector<Outline> outlines;
    size_t at = 2;
    for (uint16_t i = 0; i < count; ++i) {
        // The subtraction cannot wrap: `at` starts at 2 after the size test above and advances
        // only over bytes already checked.
        if (block.size() - at < 4 || get16(block, at) != kOutlineMarker)
            return std::nullopt;
        const uint16_t n = get16(block, at + 2);
        at += 4;
        // The rest divided by 8 is the number of whole points that can still follow, so the loop
        // below needs no test of its own. An outline without points is refused as well.
        if (n == 0 || n > kMaxPastePoints || (block.size() - at) / 8 < n)
            return std::nullopt;
        Outline o(n);
        for (uint16_t k = 0; k < n; ++k, at += 8)
            o[k] = POINT{LONG(int32_t(get32(block, at))), LONG(int32_t(get32(block, at + 4)))};
        outlines.push_back(std::move(o));
    }
    // Bytes left after the last outline are ignored here, whereas readDragBlock demands an exact
    // size.
    return outlines;
}

std::vector<uint8_t> writeDragBlock(const DragBlock& d)
{
    // The zero fill also supplies the padding, the unused records and the unused points of each
    // record.
    std::vector<uint8_t> b(kDragBlockSize, 0);
    put32(b, 0, uint32_t(d.start.x));
    put32(b, 4, uint32_t(d.start.y));
    // Surplus outlines, and surplus points below, are dropped silently so that every write stays
    // inside its fixed record.
    const size_t count = std::min<size_t>(d.outlines.size(), kMaxPasteOutlines);
    put16(b, 8, uint16_t(count));
    for (size_t i = 0; i < count; ++i) {
        const Outline& o = d.outlines[i];
        const size_t n = std::min(o.size(), kMaxPastePoints);
        // Records have a fixed stride: the fifth begins at 12 + 4 * 8196 = 32796 and ends at
        // 40992, where the document id is stored.
        const size_t record = 12 + i * kOutlineRecordSize;
        put16(b, record, uint16_t(n));
        for (size_t k = 0; k < n; ++k) {
            put32(b, record + 4 + 8 * k, uint32_t(o[k].x));
            put32(b, record + 8 + 8 * k, uint32_t(o[k].y));
        }
    }
    put32(b, 40992, d.sourceDocument);
    return b;
}

std::optional<DragBlock> readDragBlock(std::span<const uint8_t> block)
{
    // With the exact size given, the limits on both counts below keep every offset inside the
    // block, so no further size test is needed.
    if (block.size() != kDragBlockSize)
        return std::nullopt;
    DragBlock d;
    d.start = POINT{LONG(int32_t(get32(block, 0))), LONG(int32_t(get32(block, 4)))};
    const uint16_t count = get16(block, 8);
    if (count > kMaxPasteOutlines)
        return std::nullopt;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t record = 12 + size_t(i) * kOutlineRecordSize;
        const uint16_t n = get16(block, record);
        if (n == 0 || n > kMaxPastePoints)
            return std::nullopt;
        Outline o(n);
        for (uint16_t k = 0; k < n; ++k)
            o[k] = POINT{LONG(int32_t(get32(block, record + 4 + 8 * size_t(k)))),
                         LONG(int32_t(get32(block, record + 8 + 8 * size_t(k))))};
        d.outlines.push_back(std::move(o));
    }
    d.sourceDocument = get32(block, 40992);
    return d;
}

Outline rectangleOutline(const RECT& r)
{
    return {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
}

int clipboardDpi(int32_t pelsPerMeter)
{
    if (pelsPerMeter <= 0)
        return 0;
    // Tenths of a dpi in integers, with 3937 / 100 inches to the metre; 64 bits because the
    // product can exceed 32. 1000 gives 254 and so 25 dpi, 1004 gives 255 and so 26.
    const int64_t tenths = int64_t(pelsPerMeter) * 1000 / 3937;
    return int(tenths / 10 + (tenths % 10 > 4 ? 1 : 0));
}

std::optional<Outline> placeOutline(const Outline& outline, double ratio, int width, int height)
{
    // Written as a negation so that a NaN ratio is refused too.
    if (outline.empty() || !(ratio > 0))
        return std::nullopt;
    Outline o;
    o.reserve(outline.size());
    for (const POINT& p : outline)
        o.push_back(POINT{LONG(std::lround(p.x / ratio)), LONG(std::lround(p.y / ratio))});
    RECT box{o[0].x, o[0].y, o[0].x, o[0].y};
    for (const POINT& p : o)
        box = {std::min(box.left, p.x), std::min(box.top, p.y), std::max(box.right, p.x), std::max(box.bottom, p.y)};
    // Coordinates run from 0 to width - 1, so a box of that span still fits. Passing this test is
    // what lets one shift per axis suffice below.
    if (box.right <= box.left || box.bottom <= box.top || box.right - box.left > width - 1 ||
        box.bottom - box.top > height - 1)
        return std::nullopt;
    // Moving one edge in cannot push the opposite edge out, since the span fits. On a width of
    // 100, a box from 90 to 120 moves by -21 to 69 to 99.
    const LONG dx = box.right > width - 1 ? width - 1 - box.right : box.left < 0 ? -box.left : 0;
    const LONG dy = box.bottom > height - 1 ? height - 1 - box.bottom : box.top < 0 ? -box.top : 0;
    for (POINT& p : o) {
        p.x += dx;
        p.y += dy;
    }
    return o;
}

} // namespace kvview
