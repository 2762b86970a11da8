// The Wang imaging annotation block (TIFF tag 32932): parser, builder and the page turn of marks.
// Reading goes block -> STORED_MARK records -> ANNOT_MARK objects, writing the other way, so that
// the byte layout lives in two functions (parseAnnotationBlock, buildAnnotationBlock).

#include "imaging/plugins/annotblock/annotblock.h"

#include "platform/imagekit/transform.h"
#include "platform/memory/memory.h"
#include "platform/text/text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <unistd.h>

namespace {

using Bytes = std::span<const uint8_t>;

// Block types of the stored block.
constexpr uint32_t kDefaultNamed = 2;
constexpr uint32_t kAttributes = 5;
constexpr uint32_t kMarkNamed = 6;
constexpr uint32_t kNamedSize = 12;       // name + data length
constexpr uint32_t kAttributeSize = 164;  // the attribute record
// The size field of a named block counts only the 8 name bytes and the 4 length bytes (12); the
// data comes after it and is measured by its own length field.
constexpr std::size_t kNamedHead = 20;    // type, size, name, data length
constexpr std::size_t kAttributeBlock = 8 + kAttributeSize;
constexpr std::size_t kIndexBytes = 10;   // OiIndex data
constexpr std::size_t kPlacementBytes = 56;
constexpr std::size_t kStampArea = 260;
constexpr uint32_t kReserved120 = 0x000FF83F;
constexpr uint32_t kTextReserved = 1000;
constexpr std::string_view kDefaultGroup = "[\x96\xb3\x91\xe8]"; // "[無題]" in CP932
constexpr std::string_view kNoFileName = "There is not any file name";

// Attribute record offsets.
constexpr std::size_t kAtType = 0, kAtBounds = 4, kAtColour1 = 20, kAtColour2 = 24, kAtHighlight = 28,
                      kAtTransparent = 32, kAtLineSize = 36, kAtFont = 48, kAtTime = 112, kAtVisible = 116,
                      kAtReserved120 = 120, kAtArrow = 124;
// The font is copied as raw memory between record and mark, so LOGFONTA must have the stored 60
// bytes; it then ends at 108, before the time at 112.
static_assert(sizeof(LOGFONTA) == 60 && kAtFont + sizeof(LOGFONTA) == 108);

// Reads byte by byte as little-endian, so neither the alignment of the block nor the byte order of
// the machine matters.
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t i32(const uint8_t* p) { return int32_t(u32(p)); }
void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
RGBQUAD quad(const uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }
uint32_t quadValue(const RGBQUAD& q) { return uint32_t(q.rgbBlue) | uint32_t(q.rgbGreen) << 8 | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbReserved) << 24; }
// Coordinates come from files and may be extreme. Adding as unsigned makes overflow wrap instead
// of being undefined, and subWrap undoes it exactly.
int32_t addWrap(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t subWrap(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

// The record between block and marks.
struct STORED_MARK {
    uint8_t attributes[kAttributeSize]{};
    uint32_t type = 0;
    std::string index;         // OiIndex text, kept but unused
    // The number of point slots in the stored block, which may exceed the points in use: 3
    // freehand points are written with a capacity of 100.
    uint32_t capacity = 0;     // lines: OiAnoDat
    std::vector<POINT> points; // relative to the bounds' left and top
    bool hasPlacement = false;
    int32_t placement[14]{};
    int32_t textHead[4]{};     // orientation, 1000, creation scale, text length
    std::string text;          // CP932
    // The bytes that follow the 16-byte text head, closing NULs included. It is filled for
    // writing; reading fills text alone.
    std::string textArea;      // as written
    std::string fileName;      // CP932
    bool hasFileName = false;
    std::vector<uint8_t> dib;  // packed DIB as stored
    std::string link;          // OiHypLnk; an opaque mark's raw bytes
    std::string group;         // CP932
    // When set, link holds the whole mark from its attribute block to the end of its OiIndex data,
    // and the writer uses nothing else of the record.
    bool opaque = false;

    uint32_t attr(std::size_t at) const { return u32(attributes + at); }
    void setAttr(std::size_t at, uint32_t v) { put32(attributes + at, v); }
    RECT bounds() const { return {i32(attributes + 4), i32(attributes + 8), i32(attributes + 12), i32(attributes + 16)}; }
};

// Packed-DIB size from its header alone: 40 + colour table + rows, never biSizeImage.
std::optional<uint64_t> dibBodySize(const BITMAPINFOHEADER& h, uint64_t& colours)
{
    const unsigned bpp = h.biBitCount;
    if (h.biWidth <= 0 || h.biHeight == 0 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
        return std::nullopt;
    // A colour count in the header takes precedence; otherwise the depth gives it, and depths
    // above 8 bits have no table.
    colours = h.biClrUsed ? h.biClrUsed : (bpp == 1 ? 2 : bpp == 4 ? 16 : bpp == 8 ? 256 : 0);
    // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words, so
    // 32 bytes.
    const uint64_t stride = (uint64_t(bpp) * uint64_t(h.biWidth) + 31) / 32 * 4;
    // A negative height marks a top-down DIB. It is widened before the sign changes because
    // INT32_MIN has no positive 32-bit counterpart.
    const uint64_t rows = h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
    return 4 * colours + stride * rows;
}

// ---- Parsing ----

class Parser {
public:
    explicit Parser(Bytes b) : m_b(b) {}

    // True after a parse that stopped at the limit of marks with another mark in the block.
    bool unread() const { return m_unread; }

    // Walks the block once with a single offset: an 8-byte head, the default named blocks, then
    // for each mark an attribute block and the named blocks that belong to it. A malformed mark
    // makes the whole parse fail; bytes after the last mark that do not start an attribute block
    // are ignored.
    bool parse(std::vector<STORED_MARK>& out)
    {
        // The 8 bytes of the head are required but not interpreted. A block that ends right after
        // them is valid and has no marks.
        if (m_b.size() < 8)
            return false;
        std::size_t off = 8;
        if (off == m_b.size())
            return true;
        // The first block is the page's default group whatever its type; then more defaults.
        if (!named(off, nullptr, nullptr))
            return false;
        while (has(off, 4) && u32(&m_b[off]) == kDefaultNamed)
            if (!named(off, nullptr, nullptr))
                return false;
        // Records are limited here, and since a record later gives at most one mark, the caller's
        // array of kMaxMarks cannot overflow.
        while (out.size() < std::size_t(kMaxMarks) && has(off, 4) && u32(&m_b[off]) == kAttributes) {
            if (!has(off, kAttributeBlock) || u32(&m_b[off + 4]) != kAttributeSize)
                return false;
            STORED_MARK& r = out.emplace_back();
            std::memcpy(r.attributes, &m_b[off + 8], kAttributeSize);
            r.type = r.attr(kAtType);
            if (!IsKnownMarkType(r.type)) {
                // An unknown mark runs to the end of its OiIndex block: the name, its length and
                // the 10 digits. The search starts after the record, so that a name inside the
                // record (a font's face name) cannot end the mark within it.
                static constexpr std::string_view kIndex = "OiIndex";
                const std::size_t from = off + kAttributeBlock;
                const std::string_view rest(reinterpret_cast<const char*>(m_b.data()) + from, m_b.size() - from);
                const std::size_t at = rest.find(kIndex);
                if (at == std::string_view::npos)
                    return false;
                // 22 is the 8-byte name field, the 4-byte length and the 10 index bytes.
                const std::size_t end = from + at + 22;
                if (end > m_b.size())
                    return false;
                r.opaque = true;
                // Copied from the attribute block's type field onward, so the writer can put the
                // mark back without understanding it.
                r.link.assign(reinterpret_cast<const char*>(m_b.data()) + off, end - off);
                off = end;
                continue;
            }
            off += kAttributeBlock;
            // Named blocks carry no reference to their mark: they belong to the attribute block
            // before them, so the order in the block matters.
            while (has(off, 4) && u32(&m_b[off]) == kMarkNamed) {
                std::string_view name;
                Bytes data;
                if (!named(off, &name, &data) || !keep(r, name, data))
                    return false;
            }
        }
        // Reaching the limit is not enough: another attribute block must follow, so a block with
        // exactly kMaxMarks marks does not count as unread.
        m_unread = out.size() == std::size_t(kMaxMarks) && has(off, 4) && u32(&m_b[off]) == kAttributes;
        return true;
    }

private:
    bool m_unread = false;

    // Compares by subtraction, so a huge length from the file cannot wrap the sum of offset and
    // length.
    bool has(std::size_t off, std::size_t n) const { return off <= m_b.size() && m_b.size() - off >= n; }

    // Reads one named block at off: type, size 12, name, data length, data. The offset moves only
    // on success, and a null name or data means that the caller just wants to skip the block.
    bool named(std::size_t& off, std::string_view* name, Bytes* data)
    {
        if (!has(off, kNamedHead) || u32(&m_b[off + 4]) != kNamedSize)
            return false;
        const uint32_t n = u32(&m_b[off + 16]);
        if (!has(off + kNamedHead, n))
            return false;
        // A name shorter than 8 bytes ends at its NUL, such as OiGroup; OiAnoDat fills the field
        // and has none.
        if (name)
            *name = kv::text::untilNul({reinterpret_cast<const char*>(&m_b[off + 8]), 8});
        if (data)
            *data = m_b.subspan(off + kNamedHead, n);
        off += kNamedHead + n;
        return true;
    }

    static std::string cstr(Bytes d) { return std::string(kv::text::untilNul({reinterpret_cast<const char*>(d.data()), d.size()})); }

    // Stores one named block in the record. A name that is unknown or does not suit the mark's
    // type is skipped and still counts as success; false means that a recognised block is too
    // short or inconsistent. A repeated name replaces the earlier value.
    static bool keep(STORED_MARK& r, std::string_view name, Bytes d)
    {
        const uint32_t t = r.type;
        const bool image = t == 1 || t == 46, line = t == 3 || t == 4 || t == 45,
                   text = (t >= 7 && t <= 10) || t == 13;
        if (name == "OiGroup")
            r.group = cstr(d);
        else if (name == "OiIndex")
            r.index = cstr(d);
        else if (name == "OiHypLnk")
            r.link.assign(reinterpret_cast<const char*>(d.data()), d.size());
        else if (name == "OiFilNam" && (image || t == 2 || t == 12)) {
            r.fileName = cstr(d);
            r.hasFileName = true;
        } else if (name == "OiDIB" && image) {
            if (d.size() < sizeof(BITMAPINFOHEADER))
                return false;
            r.dib.assign(d.begin(), d.end());
        } else if (name == "OiAnoDat" && (image || t == 2 || t == 12)) {
            if (d.size() < kPlacementBytes)
                return false;
            for (int i = 0; i < 14; ++i)
                r.placement[i] = i32(&d[4 * i]);
            r.hasPlacement = true;
        } else if (name == "OiAnoDat" && line) {
            if (d.size() < 8)
                return false;
            r.capacity = u32(&d[0]);
            const uint32_t n = u32(&d[4]);
            // The points in use must fit the capacity, and the data must hold the full capacity:
            // 100 slots need 8 + 800 = 808 bytes. Dividing the data size avoids the overflow that
            // multiplying the stored capacity could cause.
            if (n > 0xFFFF || n > r.capacity || (d.size() - 8) / 8 < r.capacity)
                return false;
            r.points.resize(n);
            for (uint32_t i = 0; i < n; ++i)
                r.points[i] = {i32(&d[8 + 8 * i]), i32(&d[12 + 8 * i])};
        } else if (name == "OiAnText" && text) {
            if (d.size() < 16)
                return false;
            for (int i = 0; i < 4; ++i)
                r.textHead[i] = i32(&d[4 * i]);
            // The text ends at its first NUL; the length in textHead[3] is kept but does not limit
            // it.
            r.text = cstr(d.subspan(16));
        }
        return true;
    }

    Bytes m_b;
};

// ---- Marks from records ----

struct GlobalBlock {
    // Owns the handle and frees it on every early return. After release the destructor finds 0 and
    // leaves the block to the new owner.
    HGLOBAL h = 0;
    ~GlobalBlock()
    {
        if (h)
            GlobalFree(h);
    }
    HGLOBAL release() { return std::exchange(h, 0); }
};

// Holds the lock for one scope. p is null for a zero handle or a failed lock, so callers test it
// first. The scope has to end before the block is freed or turned.
struct Locked {
    HGLOBAL h;
    uint8_t* p;
    explicit Locked(HGLOBAL handle) : h(handle), p(handle ? static_cast<uint8_t*>(GlobalLock(handle)) : nullptr) {}
    ~Locked()
    {
        if (p)
            GlobalUnlock(h);
    }
};

// An opaque type from 11 to 80 maps to the kind 47 higher, so type 20 becomes 67; other opaque
// types share MARK_OPAQUE_WIDE. Types 45 and 46 reach the default when they stand alone and give
// MARK_NONE.
uint8_t kindOf(const STORED_MARK& r)
{
    if (r.opaque)
        return r.type >= 11 && r.type <= 80 ? uint8_t(r.type + 47) : MARK_OPAQUE_WIDE;
    switch (r.type) {
    case 1: return MARK_IMAGE;
    case 3: return MARK_LINE;
    case 4: return MARK_FREEHAND;
    case 5: return MARK_RECT;
    // Marker and filled rectangle share stored type 6; the highlight flag tells them apart, in
    // storing as well as in reading.
    case 6: return r.attr(kAtHighlight) == 1 ? MARK_MARKER : MARK_FILLED_RECT;
    case 7: return MARK_TEXT;
    case 8: return MARK_FILE_TEXT;
    case 9: return MARK_STAMP_TEXT;
    case 10: return MARK_NOTE;
    default: return MARK_NONE;
    }
}

bool isText(uint8_t k) { return k == MARK_NOTE || k == MARK_TEXT || k == MARK_STAMP_TEXT || k == MARK_FILE_TEXT; }
bool isLine(uint8_t k) { return k == MARK_LINE || k == MARK_FREEHAND; }
bool isRect(uint8_t k) { return k == MARK_MARKER || k == MARK_FILLED_RECT || k == MARK_RECT; }

bool utf8(const std::string& cp932, std::string& out)
{
    auto r = kv::text::fromCp932(cp932);
    if (!r)
        return false;
    out = std::move(*r);
    return true;
}

// Computes a * b / c in 64 bits, rounds halves away from zero and clamps to 32 bits. c must be
// positive. With 10, 96 and 72 it gives (960 + 36) / 72 = 13; with 5, 1 and 2 it gives 3, and with
// -5 it gives -3.
int32_t mulDiv(int32_t a, int32_t b, int32_t c)
{
    const int64_t p = int64_t(a) * b;
    const int64_t q = (p >= 0 ? p + c / 2 : p - c / 2) / c;
    return int32_t(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

// Returns a new handle, or 0 when there is no turn service or no image. The source stays with the
// caller, who frees it after success.
HGLOBAL turnDib(HGLOBAL dib, int angle, const ANNOT_SERVICE* service)
{
    if (!service || !service->turn || !dib)
        return 0;
    return service->turn(service->context, dib, angle);
}

// The stored image with a 40-byte header, then turned upright by its rotation code.
bool takeImage(const STORED_MARK& r, int32_t placement[14], HGLOBAL& image, const ANNOT_SERVICE* service)
{
    // An image mark without a stored DIB is accepted and keeps a zero image handle.
    if (r.dib.empty())
        return true;
    BITMAPINFOHEADER h;
    std::memcpy(&h, r.dib.data(), sizeof h);
    uint64_t colours = 0;
    const auto body = dibBodySize(h, colours);
    // The header size is compared with the data before it is subtracted, so the remainder cannot
    // wrap. The 40 bytes copied above are there because keep() refuses shorter DIB data.
    if (!body || h.biSize < sizeof h || h.biSize > r.dib.size() || r.dib.size() - h.biSize < *body)
        return false;
    GlobalBlock block{GlobalAlloc(GHND, sizeof h + *body)};
    if (!block.h)
        return false;
    {
        // The inner scope ends the lock before the block goes to the turn service or is handed
        // over.
        Locked l(block.h);
        if (!l.p)
            return false;
        const std::size_t storedHeader = h.biSize;
        h.biSize = sizeof h;
        std::memcpy(l.p, &h, sizeof h);
        // A longer stored header is dropped: with a size of 124 the body is copied from byte 124
        // to byte 40. Bytes beyond the computed body are left out too.
        std::memcpy(l.p + sizeof h, r.dib.data() + storedHeader, *body);
    }
    const int code = placement[0];
    // Codes 2, 3 and 4 stand for turns of 90, 180 and 270 degrees. The code is set back to 1
    // afterwards, or a later write would store a rotation that the pixels already contain.
    if (code >= 2 && code <= 4) {
        const HGLOBAL turned = turnDib(block.h, 90 * (code - 1), service);
        if (!turned)
            return false;
        GlobalFree(block.h);
        block.h = turned;
        placement[0] = 1;
    }
    image = block.release();
    return true;
}

void common(const STORED_MARK& r, ANNOT_MARK& m)
{
    m.bounds = r.bounds();
    m.time = r.attr(kAtTime);
    m.highlight = BOOL(r.attr(kAtHighlight));
    m.transparent = BOOL(r.attr(kAtTransparent));
    m.visible = BOOL(r.attr(kAtVisible));
}

bool commonText(const STORED_MARK& r, ANNOT_MARK& m)
{
    // A group name holds 19 bytes and its NUL.
    const std::string g = r.group.substr(0, kv::text::cp932PrefixLength(r.group, kMaxGroupBytes));
    return utf8(g, m.group);
}

std::vector<POINT> absolute(const std::vector<POINT>& pts, const RECT& b)
{
    std::vector<POINT> out(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i)
        out[i] = {addWrap(pts[i].x, b.left), addWrap(pts[i].y, b.top)};
    return out;
}

// Turns records into marks in block order. A record gives one mark or none, and an outline with
// its image half gives one together. A text that cannot be converted or an image that cannot be
// used fails the whole block; the unique_ptrs then free the marks made so far.
bool marksFromRecords(std::vector<STORED_MARK>& recs, std::vector<std::unique_ptr<ANNOT_MARK>>& marks,
                      const ANNOT_SERVICE* service)
{
    for (std::size_t i = 0; i < recs.size(); ++i) {
        STORED_MARK& r = recs[i];
        // These types are parsed so that their blocks are passed correctly, but they produce no
        // mark, so there may be fewer marks than records.
        if (!r.opaque && (r.type == 2 || r.type == 12 || r.type == 13))
            continue;
        auto m = std::make_unique<ANNOT_MARK>();
        // Type 45 directly followed by 46 is one outlined image. The outline supplies bounds,
        // group and points, the half supplies placement and picture, and the extra ++i consumes
        // the half.
        if (!r.opaque && r.type == 45 && i + 1 < recs.size() && !recs[i + 1].opaque && recs[i + 1].type == 46) {
            STORED_MARK& half = recs[++i];
            m->kind = MARK_OUTLINED_IMAGE;
            common(r, *m);
            if (!commonText(r, *m))
                return false;
            m->points = absolute(r.points, r.bounds());
            std::copy(std::begin(half.placement), std::end(half.placement), m->placement);
            if (!takeImage(half, m->placement, m->image, service))
                return false;
        } else if (r.opaque) {
            m->kind = kindOf(r);
            m->link = r.link;
        } else {
            m->kind = kindOf(r);
            common(r, *m);
            if (!commonText(r, *m))
                return false;
            m->link = r.link;
            const RGBQUAD q1 = quad(r.attributes + kAtColour1), q2 = quad(r.attributes + kAtColour2);
            if (isLine(m->kind)) {
                m->color = q1;
                m->lineWidth = int32_t(r.attr(kAtLineSize));
                m->arrow = uint8_t(r.attr(kAtArrow) & 0xFF);
                m->points = absolute(r.points, m->bounds);
            } else if (isRect(m->kind)) {
                m->color = q1;
                m->lineWidth = int32_t(r.attr(kAtLineSize));
            } else if (isText(m->kind)) {
                // A note stores its background first and its text colour second; the other text
                // kinds store them the other way round. recordsFromMarks swaps in the same way.
                m->backColor = m->kind == MARK_NOTE ? q1 : q2;
                m->textColor = m->kind == MARK_NOTE ? q2 : q1;
                m->orientation = r.textHead[0];
                m->creationScale = r.textHead[2];
                std::memcpy(&m->font, r.attributes + kAtFont, sizeof m->font);
                // The record holds the height in points, the mark holds negative pixels, which
                // LOGFONT reads as character height. At 96 pixels per inch 12 points become -16.
                m->font.lfHeight = -mulDiv(m->font.lfHeight, kScreenLogPixelsY, 72);
                if (!utf8(r.text, m->text))
                    return false;
            } else if (m->kind == MARK_IMAGE) {
                std::copy(std::begin(r.placement), std::end(r.placement), m->placement);
                if (!utf8(r.fileName, m->fileName) || !takeImage(r, m->placement, m->image, service))
                    return false;
            }
        }
        // Numbers start at 1 and count the marks kept, not the records read.
        m->number = uint16_t(marks.size() + 1);
        marks.push_back(std::move(m));
    }
    return true;
}

// ---- Records from marks ----

uint32_t storedType(uint8_t kind)
{
    switch (kind) {
    case MARK_IMAGE: return 1;
    case MARK_LINE: return 3;
    case MARK_FREEHAND: return 4;
    case MARK_RECT: return 5;
    case MARK_MARKER:
    case MARK_FILLED_RECT: return 6;
    case MARK_TEXT: return 7;
    case MARK_FILE_TEXT: return 8;
    case MARK_STAMP_TEXT: return 9;
    case MARK_NOTE: return 10;
    default: return 0;
    }
}

bool cp932(const std::string& utf8Text, std::string& out)
{
    auto r = kv::text::toCp932(utf8Text);
    if (!r)
        return false;
    out = std::move(*r);
    return true;
}

bool readDib(HGLOBAL h, std::vector<uint8_t>& out)
{
    Locked l(h);
    if (!l.p || GlobalSize(h) < sizeof(BITMAPINFOHEADER))
        return false;
    BITMAPINFOHEADER hdr;
    std::memcpy(&hdr, l.p, sizeof hdr);
    uint64_t colours = 0;
    const auto body = dibBodySize(hdr, colours);
    // Accepts just the 40-byte header that takeImage produces. The block may be larger than the
    // picture, since allocations can be rounded up, so the copy takes the computed size and not
    // GlobalSize.
    if (!body || hdr.biSize != sizeof hdr || GlobalSize(h) - sizeof hdr < *body)
        return false;
    out.assign(l.p, l.p + sizeof hdr + *body);
    return true;
}

// Fills the attributes that all rebuilt marks share. Bytes not set here or by the kind's own
// branch stay zero from the record's initializer.
void commonRecord(const ANNOT_MARK& m, uint32_t type, STORED_MARK& r)
{
    r.type = type;
    r.setAttr(kAtType, type);
    r.setAttr(kAtBounds, uint32_t(m.bounds.left));
    r.setAttr(kAtBounds + 4, uint32_t(m.bounds.top));
    r.setAttr(kAtBounds + 8, uint32_t(m.bounds.right));
    r.setAttr(kAtBounds + 12, uint32_t(m.bounds.bottom));
    r.setAttr(kAtHighlight, uint32_t(m.highlight));
    r.setAttr(kAtTransparent, uint32_t(m.transparent));
    r.setAttr(kAtTime, m.time);
    r.setAttr(kAtVisible, uint32_t(m.visible));
    r.setAttr(kAtReserved120, kReserved120);
}

std::vector<POINT> relative(const std::vector<POINT>& pts, const RECT& b)
{
    std::vector<POINT> out(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i)
        out[i] = {subWrap(pts[i].x, b.left), subWrap(pts[i].y, b.top)};
    return out;
}

// Gives 100 for 1 and for 100, 200 for 101, and 0 for 0.
uint32_t roundUp100(std::size_t n) { return uint32_t((n + 99) / 100 * 100); }

// Builds the records in the order of the marks and stops at the first one that cannot be stored;
// the caller then drops the partial list. Images are read from saveImage, not image, so the caller
// must set that handle before writing, and a zero handle fails the write.
bool recordsFromMarks(ANNOT_MARK* const* marks, int count, std::vector<STORED_MARK>& recs)
{
    for (int i = 0; i < count; ++i) {
        const ANNOT_MARK* m = marks[i];
        if (!m)
            return false;
        // Kinds above 47 are the opaque ones that kindOf produced. Their raw bytes must cover at
        // least the 172-byte attribute block and the 22-byte index piece, because writeRecord
        // overwrites the last 10 bytes.
        if (m->kind > 47) {
            // Opaque: the raw bytes again, which hold their own type.
            if (m->link.size() < kAttributeBlock + 22)
                return false;
            STORED_MARK& r = recs.emplace_back();
            r.opaque = true;
            r.link = m->link;
            continue;
        }
        if (m->kind == MARK_NONE)
            continue; // a lone outline or image half: nothing of its own to store
        // One mark becomes two adjacent records, 45 then 46. The reader pairs them only when they
        // are neighbours in this order.
        if (m->kind == MARK_OUTLINED_IMAGE) {
            std::string group;
            if (!cp932(m->group, group) || group.size() > std::size_t(kMaxGroupBytes))
                return false;
            STORED_MARK& outline = recs.emplace_back();
            commonRecord(*m, 45, outline);
            outline.group = group;
            // RGBQUAD starts with blue, so this is pure red, stored as 0x00FF0000.
            outline.setAttr(kAtColour1, quadValue({0, 0, 255, 0}));
            outline.setAttr(kAtLineSize, 1);
            outline.points = relative(m->points, m->bounds);
            outline.capacity = roundUp100(m->points.size());
            // This emplace_back may move the vector's contents, so outline must not be used from
            // here on.
            STORED_MARK& half = recs.emplace_back();
            commonRecord(*m, 46, half);
            half.group = group;
            half.fileName = std::string(kNoFileName);
            half.hasFileName = true;
            std::copy(std::begin(m->placement), std::end(m->placement), half.placement);
            half.hasPlacement = true;
            if (!readDib(m->saveImage, half.dib))
                return false;
            continue;
        }
        const uint32_t type = storedType(m->kind);
        if (!type)
            return false;
        STORED_MARK& r = recs.emplace_back();
        commonRecord(*m, type, r);
        if (!cp932(m->group, r.group) || r.group.size() > std::size_t(kMaxGroupBytes))
            return false;
        r.link = m->link;
        if (isLine(m->kind)) {
            r.setAttr(kAtColour1, quadValue(m->color));
            r.setAttr(kAtLineSize, uint32_t(m->lineWidth));
            r.setAttr(kAtArrow, m->arrow);
            r.points = relative(m->points, m->bounds);
            // A straight line stores exactly its points; a freehand line reserves slots in
            // hundreds, and the unused ones stay zero in the block.
            r.capacity = m->kind == MARK_LINE ? uint32_t(m->points.size()) : roundUp100(m->points.size());
        } else if (isRect(m->kind)) {
            r.setAttr(kAtColour1, quadValue(m->color));
            r.setAttr(kAtLineSize, uint32_t(m->lineWidth));
        } else if (isText(m->kind)) {
            r.setAttr(kAtColour1, quadValue(m->kind == MARK_NOTE ? m->backColor : m->textColor));
            r.setAttr(kAtColour2, quadValue(m->kind == MARK_NOTE ? m->textColor : m->backColor));
            LOGFONTA f = m->font;
            // The inverse of the reading side: at 96 pixels per inch a height of -16 becomes -16 *
            // -72 / 96 = 12 points. The product is formed in 64 bits, and the division drops any
            // fraction.
            f.lfHeight = int32_t(int64_t(f.lfHeight) * -72 / kScreenLogPixelsY);
            std::memcpy(r.attributes + kAtFont, &f, sizeof f);
            if (!cp932(m->text, r.text))
                return false;
            // The stored length and the closing NULs depend on the kind. For a text of 3 bytes a
            // stamp stores length 260 and fills 260 bytes, a file text stores 4 and writes 4, and
            // the remaining kinds store 3 and write 6.
            if (m->kind == MARK_STAMP_TEXT) {
                // The stamp's area is 260 bytes with the NUL: a longer text is cut whole characters.
                r.text.resize(kv::text::cp932PrefixLength(r.text, kMaxStampBytes));
                r.textArea = r.text;
                r.textArea.resize(kStampArea, '\0');
                r.textHead[3] = int32_t(kStampArea);
            } else if (m->kind == MARK_FILE_TEXT) {
                r.textArea = r.text + '\0';
                r.textHead[3] = int32_t(r.text.size() + 1);
            } else {
                r.textArea = r.text + std::string(3, '\0');
                r.textHead[3] = int32_t(r.text.size());
            }
            r.textHead[0] = m->orientation;
            r.textHead[1] = int32_t(kTextReserved);
            r.textHead[2] = m->creationScale;
        } else if (m->kind == MARK_IMAGE) {
            std::copy(std::begin(m->placement), std::end(m->placement), r.placement);
            r.hasPlacement = true;
            if (!cp932(m->fileName, r.fileName) || !readDib(m->saveImage, r.dib))
                return false;
            r.hasFileName = true;
        }
    }
    return true;
}

// ---- Building the block ----

uint64_t namedSize(uint64_t n) { return kNamedHead + n; }

// Must agree byte for byte with writeRecord, since the block is allocated from this sum. A
// rectangle in a group named by one letter takes 172 + 22 + 30 = 224 bytes: attributes, group with
// NUL, index.
uint64_t recordSize(const STORED_MARK& r)
{
    if (r.opaque)
        return r.link.size();
    uint64_t s = kAttributeBlock + namedSize(r.group.size() + 1) + namedSize(kIndexBytes);
    if (!r.link.empty())
        s += namedSize(r.link.size());
    switch (r.type) {
    case 1:
    case 46: s += namedSize(r.fileName.size() + 1) + namedSize(16) + namedSize(r.dib.size()) + namedSize(kPlacementBytes); break;
    case 3:
    case 4:
    // Counts the capacity and not the points in use: 100 slots take 20 + 8 + 800 = 828 bytes.
    case 45: s += namedSize(8 + 8 * uint64_t(r.capacity)); break;
    case 7:
    case 8:
    case 9:
    case 10: s += namedSize(16 + r.textArea.size()); break;
    default: break;
    }
    return s;
}

// Appends to a buffer without checking its end, so the buffer must have the size that recordSize
// gives. It must also be zeroed beforehand: short names, closing NULs and unused slots are
// skipped, not written.
class Writer {
public:
    explicit Writer(uint8_t* p) : m_p(p) {}
    void u(uint32_t v)
    {
        put32(m_p + m_off, v);
        m_off += 4;
    }
    void bytes(const void* d, std::size_t n)
    {
        if (n)
            std::memcpy(m_p + m_off, d, n);
        m_off += n;
    }
    // A named block whose data is filled by the caller; returns the data's address.
    uint8_t* named(uint32_t type, std::string_view name, std::size_t n)
    {
        u(type);
        u(kNamedSize);
        std::memcpy(m_p + m_off, name.data(), std::min<std::size_t>(name.size(), 8));
        m_off += 8;
        u(uint32_t(n));
        uint8_t* d = m_p + m_off;
        m_off += n;
        return d;
    }
    void namedBytes(uint32_t type, std::string_view name, std::string_view d) { std::memcpy(named(type, name, d.size()), d.data(), d.size()); }
    void namedCstr(uint32_t type, std::string_view name, std::string_view s)
    {
        uint8_t* d = named(type, name, s.size() + 1);
        // Copies the characters alone; the reserved extra byte is already zero and ends the
        // string.
        std::memcpy(d, s.data(), s.size());
    }
    std::size_t offset() const { return m_off; }
    uint8_t* at(std::size_t off) { return m_p + off; }

private:
    uint8_t* m_p;
    std::size_t m_off = 0;
};

void indexText(uint8_t* d, std::size_t value)
{
    const std::string s = std::to_string(value);
    // The digits start at the left and the rest of the field stays zero.
    std::memcpy(d, s.data(), std::min(s.size(), kIndexBytes));
}

// Writes one record; position is its zero-based place among the records and goes into OiIndex. The
// order of the named blocks depends on the type, so the link stands before the data of lines and
// after that of texts.
void writeRecord(Writer& w, const STORED_MARK& r, std::size_t position)
{
    if (r.opaque) {
        const std::size_t start = w.offset();
        w.bytes(r.link.data(), r.link.size());
        // An opaque mark ends with its index digits. They are replaced because the mark may now
        // stand at another position than when it was read; the other bytes go out unchanged.
        uint8_t* idx = w.at(start + r.link.size() - kIndexBytes);
        std::memset(idx, 0, kIndexBytes);
        indexText(idx, position);
        return;
    }
    w.u(kAttributes);
    w.u(kAttributeSize);
    w.bytes(r.attributes, kAttributeSize);
    const auto link = [&] {
        if (!r.link.empty())
            w.namedBytes(kMarkNamed, "OiHypLnk", r.link);
    };
    switch (r.type) {
    case 1:
    case 46: {
        w.namedCstr(kMarkNamed, "OiFilNam", r.fileName);
        // Repeats the bounds of the attribute record. The parser has no use for this block and
        // skips it.
        uint8_t* b = w.named(kMarkNamed, "MarkBnds", 16);
        std::memcpy(b, r.attributes + kAtBounds, 16);
        w.namedBytes(kMarkNamed, "OiDIB", {reinterpret_cast<const char*>(r.dib.data()), r.dib.size()});
        link();
        uint8_t* p = w.named(kMarkNamed, "OiAnoDat", kPlacementBytes);
        for (int i = 0; i < 14; ++i)
            put32(p + 4 * i, uint32_t(r.placement[i]));
        break;
    }
    case 3:
    case 4:
    case 45: {
        link();
        uint8_t* p = w.named(kMarkNamed, "OiAnoDat", 8 + 8 * std::size_t(r.capacity));
        put32(p, r.capacity);
        put32(p + 4, uint32_t(r.points.size()));
        for (std::size_t i = 0; i < r.points.size(); ++i) {
            put32(p + 8 + 8 * i, uint32_t(r.points[i].x));
            put32(p + 12 + 8 * i, uint32_t(r.points[i].y));
        }
        break;
    }
    case 7:
    case 8:
    case 9:
    case 10: {
        uint8_t* p = w.named(kMarkNamed, "OiAnText", 16 + r.textArea.size());
        for (int i = 0; i < 4; ++i)
            put32(p + 4 * i, uint32_t(r.textHead[i]));
        std::memcpy(p + 16, r.textArea.data(), r.textArea.size());
        link();
        break;
    }
    default:
        link();
        break;
    }
    w.namedCstr(kMarkNamed, "OiGroup", r.group);
    indexText(w.named(kMarkNamed, "OiIndex", kIndexBytes), position);
}

// Adds up the size first, allocates once and then writes. The outputs are set only after
// everything has succeeded; until then GlobalBlock frees the memory on return.
int buildAnnotationBlock(const std::vector<STORED_MARK>& recs, HGLOBAL* block, uint32_t* length)
{
    // Without marks the block has 8 + 27 + 30 = 65 bytes: head, default group with NUL, and index.
    uint64_t size = 8 + namedSize(kDefaultGroup.size() + 1) + namedSize(kIndexBytes);
    for (const STORED_MARK& r : recs)
        size += recordSize(r);
    if (size > UINT32_MAX)
        return -2;
    GlobalBlock out{GlobalAlloc(GPTR, std::size_t(size))};
    if (!out.h)
        return -2;
    {
        Locked l(out.h);
        if (!l.p)
            return -2;
        std::memset(l.p, 0, std::size_t(size));
        Writer w(l.p);
        w.u(0);
        w.u(1);
        w.namedCstr(kDefaultNamed, "OiGroup", kDefaultGroup);
        // The default index holds the number of records, whereas each record's own index holds its
        // position.
        indexText(w.named(kDefaultNamed, "OiIndex", kIndexBytes), recs.size());
        for (std::size_t i = 0; i < recs.size(); ++i)
            writeRecord(w, recs[i], i);
        // Catches a disagreement between recordSize and writeRecord, so that a block with the
        // wrong length is not handed out.
        if (w.offset() != size)
            return -2;
    }
    *block = out.release();
    *length = uint32_t(size);
    return 0;
}

// Turns a point clockwise on a page whose sides before the turn are w and h. On a page of 100 x
// 200 the point (10, 20) goes to (180, 10) for 90 degrees, (90, 180) for 180 and (20, 90) for 270.
// The default case is 270, since TurnMark admits no other angle.
POINT turnPoint(POINT p, int angle, int32_t w, int32_t h)
{
    switch (angle) {
    case 90: return {subWrap(h, p.y), p.x};
    case 180: return {subWrap(w, p.x), subWrap(h, p.y)};
    default: return {p.y, subWrap(w, p.x)};
    }
}

// The kit-backed turn service. It leaves the source alone and returns a new block, or 0 on
// failure; running out of memory is also reported as 0 instead of an exception. The angle is
// passed multiplied by 100, so 90 goes in as 9000.
HGLOBAL kitTurn(void*, HGLOBAL dib, int angle)
{
    try {
        Locked l(dib);
        if (!l.p)
            return 0;
        auto turned = kv::imagekit::rotate({l.p, GlobalSize(dib)}, angle * 100, true, 0);
        if (!turned)
            return 0;
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, turned->size());
        Locked o(h);
        if (!o.p) {
            if (h)
                GlobalFree(h);
            return 0;
        }
        std::memcpy(o.p, turned->data(), turned->size());
        return h;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

} // namespace

// Frees what the mark owns: the image, an open temporary file and that file by name. saveImage is
// not freed here and stays with whoever set it.
ANNOT_MARK::~ANNOT_MARK()
{
    if (image) {
        // Undoes locks that are still held, so that the block is unlocked when it is freed.
        while (GlobalFlags(image) & GMEM_LOCKCOUNT)
            GlobalUnlock(image);
        GlobalFree(image);
    }
    if (tempFile >= 0)
        ::close(tempFile);
    if (!tempFileName.empty()) {
        // The error_code form of remove reports a failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove(tempFileName, ec);
    }
}

const ANNOT_SERVICE* AnnotKitService()
{
    static const ANNOT_SERVICE service{&kitTurn, nullptr};
    return &service;
}

// Decides which marks are taken apart. Type 11, those from 14 to 44 and the ones above 46 are
// carried through as raw bytes.
bool IsKnownMarkType(uint32_t t) { return (t >= 1 && t <= 10) || t == 12 || t == 13 || t == 45 || t == 46; }

int ReadAnnotationBlock(HGLOBAL block, uint32_t length, ANNOT_MARK* marks[kMaxMarks], int* count,
                        const ANNOT_SERVICE* service)
{
    return ReadAnnotationBlock(block, length, marks, count, service, nullptr);
}

// Takes over the block whatever the result, so the caller must neither free nor use it afterwards.
// Returns 0 on success, -5 for a missing or empty block and -2 for any other failure.
int ReadAnnotationBlock(HGLOBAL block, uint32_t length, ANNOT_MARK* marks[kMaxMarks], int* count,
                        const ANNOT_SERVICE* service, bool* unread)
{
    if (unread)
        *unread = false;
    // Declared before the first return, so each path frees the block. The lock below lives in an
    // inner scope and ends earlier.
    GlobalBlock owned{block};
    // The outputs are cleared before the checks, so after a failure the caller sees no marks and a
    // count of 0.
    if (marks)
        std::fill(marks, marks + kMaxMarks, nullptr);
    if (count)
        *count = 0;
    if (!block || length == 0)
        return -5;
    if (!marks || !count)
        return -2;
    try {
        std::vector<STORED_MARK> recs;
        std::vector<std::unique_ptr<ANNOT_MARK>> made;
        {
            Locked l(block);
            // length comes from the caller and must lie within the allocation, since the parser
            // trusts the span it is given.
            if (!l.p || GlobalSize(block) < length)
                return -2;
            Parser parser({l.p, length});
            if (!parser.parse(recs))
                return -2;
            if (unread)
                *unread = parser.unread();
        }
        if (!marksFromRecords(recs, made, service))
            return -2;
        // Ownership passes to the caller only after all marks have been made, so there is never a
        // partial result; FreeMarks gives them back.
        for (std::size_t i = 0; i < made.size(); ++i)
            marks[i] = made[i].release();
        *count = int(made.size());
        return 0;
    } catch (const std::exception&) {
        return -2;
    }
}

// The marks are only read and stay with the caller, who receives the new block on success. With a
// count of 0 the result is the 65-byte block without marks. On failure after the argument check,
// block and length are 0.
int WriteAnnotationBlock(ANNOT_MARK* const* marks, int count, HGLOBAL* block, uint32_t* length)
{
    if (!block || !length || count < 0 || (count > 0 && !marks))
        return -2;
    *block = 0;
    *length = 0;
    try {
        std::vector<STORED_MARK> recs;
        if (!recordsFromMarks(marks, count, recs))
            return -2;
        return buildAnnotationBlock(recs, block, length);
    } catch (const std::exception&) {
        return -2;
    }
}

HRESULT TurnMark(int mode, int angle, ANNOT_MARK* mark, int32_t width, int32_t height, const ANNOT_SERVICE* service,
                 HRESULT*)
{
    if (!mark || (angle != 90 && angle != 180 && angle != 270))
        return E_FAIL;
    // In mode 1 the caller knows the page after a quarter turn: its sides are exchanged.
    const int32_t w = (mode == 1 && angle != 180) ? height : width;
    const int32_t h = (mode == 1 && angle != 180) ? width : height;
    // The image comes first because turning it is the one step that can fail; on failure the mark
    // is returned unchanged.
    if ((mark->kind == MARK_IMAGE || mark->kind == MARK_OUTLINED_IMAGE) && mark->image) {
        const HGLOBAL turned = turnDib(mark->image, angle, service);
        if (!turned)
            return E_FAIL;
        GlobalFree(mark->image);
        mark->image = turned;
    }
    const RECT b = mark->bounds;
    // A turn moves the corners, so the old left top need not stay the left top. The minimum and
    // maximum put the rectangle in order again.
    const POINT a = turnPoint({b.left, b.top}, angle, w, h), c = turnPoint({b.right, b.bottom}, angle, w, h);
    mark->bounds = {std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
    if (isLine(mark->kind) || mark->kind == MARK_OUTLINED_IMAGE)
        for (POINT& p : mark->points)
            p = turnPoint(p, angle, w, h);
    if (isText(mark->kind)) {
        // Orientation is in tenths of a degree and counts counterclockwise, while the page turns
        // clockwise, so 90 degrees adds 2700. From 900 that gives 3600 and then 0. The single
        // subtraction suffices for a value that was below 3600 before.
        mark->orientation += angle == 90 ? 2700 : angle == 180 ? 1800 : 900;
        if (mark->orientation >= 3600)
            mark->orientation -= 3600;
    }
    return 0;
}

// Deletes the marks and clears the entries, so a second call on the same array does nothing. Null
// entries are allowed, because deleting a null pointer has no effect.
void FreeMarks(ANNOT_MARK* marks[], int count)
{
    for (int i = 0; i < count; ++i) {
        delete marks[i];
        marks[i] = nullptr;
    }
}
