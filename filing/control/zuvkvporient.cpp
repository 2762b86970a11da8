// The in-place turn of a KVP container's pages (the orientation code of each image head).
#include "filing/control/zuvkvporient.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace zuvctl {

namespace {

constexpr size_t kKvpHeader = 128;
constexpr size_t kKvpBlockHead = 8;
constexpr size_t kKvpImageHead = 120;
constexpr size_t kKvpOrientation = kKvpBlockHead + 74;
constexpr size_t kKvpResolution = 116;
constexpr size_t kKvpKind = 7;
constexpr size_t kKvpColourKind = 83;
constexpr size_t kKvpSize1 = 84;
constexpr size_t kKvpPaletteEntries = 118;
constexpr size_t kKvpSizeRecord = 10;
// The annotation block (imaging/container/ifio/page/kvpannot.h): block head, WORD record count,
// 24 zero bytes, then the records; a record starts with type (1), index (2) and rectangle (16).
constexpr size_t kKvpNoteCount = 8;
constexpr size_t kKvpNoteRecords = 34;
constexpr size_t kKvpNoteRecordHead = 19;
constexpr size_t kKvpNoteRect = 3;
constexpr uint8_t kKvpLive = 0x00;
constexpr uint8_t kKvpImageBlock = 1;
constexpr uint8_t kKvpAnnotationBlock = 2;

uint32_t kvpDword(const std::string& d, size_t at)
{
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
}

uint32_t kvpWord(const std::string& d, size_t at)
{
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8;
}

void kvpPutDword(std::string& d, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i) d[at + i] = char(uint8_t(v >> (8 * i)));
}

// Walks the chain: `each`(offset, length, page number) for every live block of `kind`; false when
// the chain is refused.
template <class Each>
bool kvpWalk(const std::string& data, uint8_t kind, Each each)
{
    if (data.size() < kKvpHeader) return false;
    for (size_t at = kKvpHeader; data.size() - at >= kKvpBlockHead;) {
        const uint32_t length = kvpDword(data, at + 1);
        if (length < kKvpBlockHead || length > data.size() - at) return false;
        const int number = uint8_t(data[at + 5]) | uint8_t(data[at + 6]) << 8;
        if (uint8_t(data[at]) == kKvpLive && uint8_t(data[at + kKvpKind]) == kind && !each(at, size_t(length), number))
            break;
        at += length;
    }
    return true;
}

// The offsets of the orientation bytes of the live page blocks (every page for page 0, else the
// first block of that page); false when the chain is refused. Only image blocks long enough for
// an image head have one: an annotation block of the page (which the image-file server writes in
// front of it) is no page block.
bool kvpOrientationBytes(const std::string& data, int page, std::vector<size_t>& codes)
{
    return kvpWalk(data, kKvpImageBlock, [&](size_t at, size_t length, int number) {
        if (length < kKvpBlockHead + kKvpImageHead || (page != 0 && number != page)) return true;
        codes.push_back(at + kKvpOrientation);
        return page == 0;
    });
}

// The stored width and height of the page of the image block at `at` (`length` bytes), from the
// size record behind the image head, the palette (six bytes an entry, colour kinds 2 and 3) and the
// fixed-resolution image; false when the record does not lie in the block or names no pixels.
bool kvpStoredSize(const std::string& d, size_t at, size_t length, uint32_t& width, uint32_t& height)
{
    const uint8_t colours = uint8_t(d[at + kKvpColourKind]);
    const uint64_t palette = colours == 2 || colours == 3 ? 6 * uint64_t(kvpWord(d, at + kKvpPaletteEntries)) : 0;
    const uint64_t record = kKvpImageHead + palette + kvpDword(d, at + kKvpSize1);
    if (record + kKvpSizeRecord > length) return false;
    width = kvpDword(d, at + size_t(record));
    height = kvpDword(d, at + size_t(record) + 4);
    return width != 0 && height != 0;
}

// A turn of the page as shown by `quarters` quarter turns clockwise, the page shown `width` x
// `height` before it, as the image-file server's page object turns the objects of a page it turns:
// rectangles by their edges, points by the same rule. Arithmetic wraps as the stored 32-bit values
// do, so the opposite turn gives every value back.
struct KvpTurn {
    int quarters = 0;
    bool sized = false;
    uint32_t width = 0, height = 0;
    void point(uint32_t& x, uint32_t& y) const
    {
        const uint32_t px = x, py = y;
        if (quarters == 1) x = height - py, y = px;
        else if (quarters == 2) x = width - px, y = height - py;
        else if (quarters == 3) x = py, y = width - px;
    }
    void rect(uint32_t& l, uint32_t& t, uint32_t& r, uint32_t& b) const
    {
        const uint32_t pl = l, pt = t, pr = r, pb = b;
        if (quarters == 1) l = height - pb, t = pl, r = height - pt, b = pr;
        else if (quarters == 2) l = width - pr, t = height - pb, r = width - pl, b = height - pt;
        else if (quarters == 3) l = pt, t = width - pr, r = pb, b = width - pl;
    }
};

// Where the turnable values of one annotation record lie: its rectangle, and for a line record its
// points.
struct KvpNote {
    size_t rect = 0, points = 0, pointCount = 0;
    const KvpTurn* turn = nullptr;
};

// The records of the annotation block at `at` (`length` bytes), from the first while they are
// whole and of a type whose length is known, as the page object reads them.
void kvpNoteRecords(const std::string& d, size_t at, size_t length, const KvpTurn* turn, std::vector<KvpNote>& notes)
{
    if (length < kKvpNoteRecords) return;
    const uint32_t count = kvpWord(d, at + kKvpNoteCount);
    size_t p = kKvpNoteRecords;
    for (uint32_t i = 0; i < count && length - p >= kKvpNoteRecordHead; ++i) {
        const uint8_t type = uint8_t(d[at + p]);
        const size_t left = length - p;
        KvpNote note;
        note.rect = at + p + kKvpNoteRect;
        note.turn = turn;
        size_t size = 0;
        if (type == 1 || type == 4) {
            // Colour, text length, the 60-byte font, the text.
            if (left < kKvpNoteRecordHead + 66) break;
            size = kKvpNoteRecordHead + 66 + kvpWord(d, at + p + kKvpNoteRecordHead + 4);
        } else if (type == 2) {
            size = kKvpNoteRecordHead + 4;  // colour
        } else if (type == 8 || type == 16) {
            // Colour, three attribute bytes, point count, the points.
            if (left < kKvpNoteRecordHead + 9) break;
            note.pointCount = kvpWord(d, at + p + kKvpNoteRecordHead + 7);
            note.points = at + p + kKvpNoteRecordHead + 9;
            size = kKvpNoteRecordHead + 9 + 8 * note.pointCount;
        } else {
            break;  // no length known past the record's head: nothing after it is read
        }
        if (left < size) break;
        notes.push_back(note);
        p += size;
    }
}

} // namespace

int zuv_KvpPageOrientation(const std::string& data, int page)
{
    std::vector<size_t> codes;
    if (page < 1 || !kvpOrientationBytes(data, page, codes) || codes.empty()) return -1;
    return uint8_t(data[codes.front()]);
}

int zuv_KvpPageColourKind(const std::string& data, int page)
{
    std::vector<size_t> codes;
    if (page < 1 || !kvpOrientationBytes(data, page, codes) || codes.empty()) return -1;
    return uint8_t(data[codes.front() + 1]);
}

int zuv_KvpPageResolution(const std::string& data, int page)
{
    std::vector<size_t> codes;
    if (page < 1 || !kvpOrientationBytes(data, page, codes) || codes.empty()) return -1;
    const size_t at = codes.front() - kKvpOrientation + kKvpResolution;
    return uint8_t(data[at]) | uint8_t(data[at + 1]) << 8;
}

std::vector<std::string> zuv_KvpPageAnnotationBlocks(const std::string& data, int page)
{
    std::vector<std::string> blocks;
    if (page < 1) return blocks;
    const bool whole = kvpWalk(data, kKvpAnnotationBlock, [&](size_t at, size_t length, int number) {
        if (number == page) blocks.push_back(data.substr(at, length));
        return true;
    });
    if (!whole) blocks.clear();
    return blocks;
}

int zuv_TurnKvpOrientation(std::string& data, int angle, int page)
{
    const int quarters = angle == 9000 ? 1 : angle == 18000 ? 2 : angle == 27000 ? 3 : 0;
    // The orientation bytes of the live page blocks, found before anything changes.
    std::vector<size_t> codes;
    if (!kvpOrientationBytes(data, page, codes)) return -1;
    int changed = 0;
    for (size_t at : codes) {
        const uint8_t code = uint8_t(data[at]);
        if (quarters == 0 || code > 3) continue;
        data[at] = char((code + quarters) % 4);
        ++changed;
    }
    return changed;
}

int zuv_TurnKvpPages(std::string& data, int angle, int page)
{
    const int quarters = angle == 9000 ? 1 : angle == 18000 ? 2 : angle == 27000 ? 3 : 0;
    std::vector<size_t> codes;
    if (!kvpOrientationBytes(data, page, codes)) return -1;
    // The turn of each page whose code changes, by page number (the first image block of the
    // number is the page), and the annotation records of those pages: all found before anything
    // changes.
    std::map<int, KvpTurn> turns;
    std::map<int, bool> seen;
    for (size_t code : codes) {
        const size_t at = code - kKvpOrientation;
        const int number = int(kvpWord(data, at + 5));
        if (seen[number]) continue;
        seen[number] = true;
        const uint8_t now = uint8_t(data[code]);
        if (quarters == 0 || now > 3) continue;
        KvpTurn turn;
        turn.quarters = quarters;
        turn.sized = kvpStoredSize(data, at, kvpDword(data, at + 1), turn.width, turn.height);
        if (now % 2) std::swap(turn.width, turn.height);
        turns[number] = turn;
    }
    std::vector<KvpNote> notes;
    if (!turns.empty())
        kvpWalk(data, kKvpAnnotationBlock, [&](size_t at, size_t length, int number) {
            const auto turn = turns.find(number);
            if (turn != turns.end()) kvpNoteRecords(data, at, length, &turn->second, notes);
            return true;
        });
    for (const KvpNote& note : notes)
        if (!note.turn->sized) return -1;
    const int changed = zuv_TurnKvpOrientation(data, angle, page);
    for (const KvpNote& note : notes) {
        uint32_t l = kvpDword(data, note.rect), t = kvpDword(data, note.rect + 4), r = kvpDword(data, note.rect + 8),
                 b = kvpDword(data, note.rect + 12);
        note.turn->rect(l, t, r, b);
        kvpPutDword(data, note.rect, l);
        kvpPutDword(data, note.rect + 4, t);
        kvpPutDword(data, note.rect + 8, r);
        kvpPutDword(data, note.rect + 12, b);
        for (size_t k = 0; k < note.pointCount; ++k) {
            const size_t at = note.points + 8 * k;
            uint32_t x = kvpDword(data, at), y = kvpDword(data, at + 4);
            note.turn->point(x, y);
            kvpPutDword(data, at, x);
            kvpPutDword(data, at + 4, y);
        }
    }
    return changed;
}

} // namespace zuvctl
