/*
 * Converts annotation objects between the packed little-endian records of a KVP page and ANNOTOBJ
 * blocks in memory. Reading walks the bytes with a cursor that does no bounds checks of its own,
 * so every read has to follow a test of the remaining length. Each object becomes one zeroed heap
 * block with its text or points at the end, which passes to the caller. Writing collects a head
 * and the records in a vector and fills in the total size last. Texts are CP932 in the records and
 * are converted in both directions, so their lengths differ between file and memory.
 */
#include "imaging/container/ifio/page/kvpannot.h"

#include "platform/text/text.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace kv::ifio {

namespace {

constexpr char kUntitled[] = "[無題]";

class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : m_b(b) {}
    // Subtracting avoids the overflow that m_pos + n could have. It cannot wrap as long as every
    // read was tested first, which keeps m_pos within the span.
    bool has(size_t n) const { return m_b.size() - m_pos >= n; }
    uint8_t byte() { return m_b[m_pos++]; }
    uint16_t word()
    {
        const uint16_t v = uint16_t(m_b[m_pos] | (m_b[m_pos + 1] << 8));
        m_pos += 2;
        return v;
    }
    uint32_t dword()
    {
        // The casts come before the shifts so that a top byte of 0x80 or more is not shifted into
        // the sign of an int.
        const uint32_t v = uint32_t(m_b[m_pos]) | (uint32_t(m_b[m_pos + 1]) << 8) | (uint32_t(m_b[m_pos + 2]) << 16) |
                           (uint32_t(m_b[m_pos + 3]) << 24);
        m_pos += 4;
        return v;
    }
    const uint8_t* take(size_t n)
    {
        // Points into the caller's bytes and copies nothing; it may be unaligned for anything
        // wider than a byte.
        const uint8_t* p = m_b.data() + m_pos;
        m_pos += n;
        return p;
    }
    size_t pos() const { return m_pos; }

private:
    std::span<const uint8_t> m_b;
    size_t m_pos = 0;
};

void putWord(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void putDword(std::vector<uint8_t>& b, uint32_t v)
{
    // Low byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

ANNOTOBJ* allocate(size_t size)
{
    // Rounds up to a multiple of 8, so 61 becomes 64. The zeroed block also gives a defined value
    // to fields that no branch sets.
    size = (size + 7) & ~size_t(7);
    return static_cast<ANNOTOBJ*>(std::calloc(1, size));
}

// Fills what the record does not carry with fixed defaults; the time is the caller's, equal for
// all objects of one call. Type 4 changes flagA afterwards.
void setCommon(ANNOTOBJ& o, BYTE type, WORD index, const RECT& rect, uint32_t now)
{
    o.type = type;
    o.index = index;
    o.rect = rect;
    o.time = now;
    o.flagA = 0;
    o.flagB = 0;
    o.flagC = 1;
    // The size includes the closing zero byte.
    std::memcpy(o.name, kUntitled, sizeof kUntitled);
    o.extraLength = 0;
    o.extra = nullptr;
}

} // namespace

// Appends to out and stops at the first bad record. Objects made before it stay in out, so the
// caller has to free them whatever the result is.
AnnotRecords readKvpAnnotationRecords(std::span<const uint8_t> records, unsigned count, uint32_t now,
                                      std::vector<ANNOTOBJ*>& out, size_t* consumed)
{
    Reader r(records);
    AnnotRecords result = AnnotRecords::Ok;
    for (unsigned i = 0; i < count; ++i) {
        // The head has to cover the 19 bytes read next: type 1, index 2 and four coordinates of 4.
        if (!r.has(kKvpAnnotRecordHead)) {
            result = AnnotRecords::Truncated;
            break;
        }
        const BYTE type = r.byte();
        const WORD index = r.word();
        RECT rect;
        // Coordinates are signed: 0xFFFFFFFF becomes -1.
        rect.left = LONG(r.dword());
        rect.top = LONG(r.dword());
        rect.right = LONG(r.dword());
        rect.bottom = LONG(r.dword());
        ANNOTOBJ* made = nullptr;
        if (type == 1 || type == 4) {
            // The text's length is known only once the fixed part has been read, so the record is
            // tested in two steps.
            if (!r.has(4 + 2 + sizeof(LOGFONTA))) {
                result = AnnotRecords::Truncated;
                break;
            }
            const COLORREF colour = r.dword();
            const WORD length = r.word();
            LOGFONTA font;
            // Copied, not cast, because the bytes in the record need not be aligned for the
            // structure.
            std::memcpy(&font, r.take(sizeof font), sizeof font);
            if (!r.has(length)) {
                result = AnnotRecords::Truncated;
                break;
            }
            const auto* raw = reinterpret_cast<const char*>(r.take(length));
            // A text ends at its first zero byte, as every reader of the object takes it.
            auto text = kv::text::fromCp932(std::string_view(raw, strnlen(raw, length)));
            // Conversion can lengthen the text, and textLength is only a WORD.
            if (!text || text->size() > 0xFFFF) {
                result = AnnotRecords::BadText;
                break;
            }
            // The text lies directly behind the fixed fields; the extra byte is for its closing
            // zero.
            made = allocate(offsetof(ANNOTOBJ_TEXT, text) + text->size() + 1);
            if (!made) {
                result = AnnotRecords::NoMemory;
                break;
            }
            setCommon(*made, type, index, rect, now);
            auto* t = reinterpret_cast<ANNOTOBJ_TEXT*>(made);
            t->textColor = colour;
            t->textLength = WORD(text->size());
            t->font = font;
            std::memcpy(t->text, text->c_str(), text->size() + 1);
            t->angle = 0;
            if (type == 1) {
                t->backColor = 0x00FFFFFF; // RGBQUAD (255, 255, 255, 0)
            } else {
                made->flagA = 1;
            }
        } else if (type == 2) {
            if (!r.has(4)) {
                result = AnnotRecords::Truncated;
                break;
            }
            const COLORREF colour = r.dword();
            made = allocate(sizeof(ANNOTOBJ_AREA));
            if (!made) {
                result = AnnotRecords::NoMemory;
                break;
            }
            setCommon(*made, type, index, rect, now);
            reinterpret_cast<ANNOTOBJ_AREA*>(made)->color = colour;
        } else if (type == 8 || type == 16) {
            // Nine bytes: the colour, three single bytes and the point count. The points, 8 bytes
            // each, are tested once their count is known.
            if (!r.has(4 + 3 + 2)) {
                result = AnnotRecords::Truncated;
                break;
            }
            const COLORREF colour = r.dword();
            const BYTE a1 = r.byte(), a2 = r.byte(), a3 = r.byte();
            const WORD points = r.word();
            if (!r.has(size_t(points) * 8)) {
                result = AnnotRecords::Truncated;
                break;
            }
            made = allocate(offsetof(ANNOTOBJ_LINE, points) + size_t(points) * sizeof(POINT));
            if (!made) {
                result = AnnotRecords::NoMemory;
                break;
            }
            setCommon(*made, type, index, rect, now);
            auto* l = reinterpret_cast<ANNOTOBJ_LINE*>(made);
            l->color = colour;
            l->lineWidth = a1;
            l->penStyle = a2;
            l->arrow = a3;
            l->pointCount = points;
            for (WORD k = 0; k < points; ++k) {
                l->points[k].x = LONG(r.dword());
                l->points[k].y = LONG(r.dword());
            }
        } else {
            // The record's length is not known past its head: nothing after it can be read.
            result = AnnotRecords::UnknownType;
            break;
        }
        try {
            out.push_back(made);
        } catch (const std::bad_alloc&) {
            // The object is not in the list yet, so nobody else would free it.
            std::free(made);
            result = AnnotRecords::NoMemory;
            break;
        }
    }
    // After a failure this is where reading stopped, which may be inside a record; after Ok it is
    // just past the last one.
    if (consumed)
        *consumed = r.pos();
    return result;
}

// Renumbers the caller's objects from 1 in array order, and those already visited keep the new
// number even if a later one fails. Whenever the result is false the block is empty.
bool writeKvpAnnotationBlock(ANNOTOBJ* const* objects, unsigned count, WORD page, std::vector<uint8_t>& block)
{
    block.clear();
    // The count has only two bytes in the head.
    if (count > 0xFFFF)
        return false;
    try {
        // Bytes 1 to 4 take the size at the end, 5 and 6 the page, 7 the kind, 8 and 9 the count;
        // the others stay zero.
        block.assign(kKvpAnnotHeadSize, 0);
        block[7] = 2; // kind: annotation block
        block[8] = uint8_t(count);
        block[9] = uint8_t(count >> 8);
        block[5] = uint8_t(page);
        block[6] = uint8_t(page >> 8);
        for (unsigned i = 0; i < count; ++i) {
            ANNOTOBJ* o = objects[i];
            if (!o) {
                block.clear();
                return false;
            }
            o->index = WORD(i + 1);
            block.push_back(o->type);
            putWord(block, o->index);
            putDword(block, DWORD(o->rect.left));
            putDword(block, DWORD(o->rect.top));
            putDword(block, DWORD(o->rect.right));
            putDword(block, DWORD(o->rect.bottom));
            if (o->type == 1 || o->type == 4) {
                const auto* t = reinterpret_cast<const ANNOTOBJ_TEXT*>(o);
                // textLength bounds the search, so a text without a closing zero is not read past
                // its end.
                auto text = kv::text::toCp932(std::string_view(t->text, strnlen(t->text, t->textLength)));
                if (!text || text->size() > 0xFFFF) {
                    block.clear();
                    return false;
                }
                putDword(block, t->textColor);
                // This is the length after conversion, the one the reader needs to find the next
                // record.
                putWord(block, WORD(text->size()));
                const auto* f = reinterpret_cast<const uint8_t*>(&t->font);
                // The structure goes out as raw bytes, and the reader copies them back into the
                // same structure.
                block.insert(block.end(), f, f + sizeof(LOGFONTA));
                block.insert(block.end(), text->begin(), text->end());
            } else if (o->type == 2) {
                putDword(block, reinterpret_cast<const ANNOTOBJ_AREA*>(o)->color);
            } else if (o->type == 8 || o->type == 16) {
                const auto* l = reinterpret_cast<const ANNOTOBJ_LINE*>(o);
                putDword(block, l->color);
                block.push_back(l->lineWidth);
                block.push_back(l->penStyle);
                block.push_back(l->arrow);
                putWord(block, l->pointCount);
                for (WORD k = 0; k < l->pointCount; ++k) {
                    putDword(block, DWORD(l->points[k].x));
                    putDword(block, DWORD(l->points[k].y));
                }
            }
        }
        // The size counts the head as well and is final only now: 300 bytes are stored as 2C 01 00
        // 00.
        const uint32_t size = uint32_t(block.size());
        for (int i = 0; i < 4; ++i)
            block[1 + size_t(i)] = uint8_t(size >> (8 * i));
    } catch (const std::bad_alloc&) {
        block.clear();
        return false;
    }
    return true;
}

} // namespace kv::ifio
