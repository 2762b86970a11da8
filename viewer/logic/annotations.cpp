/*
 * Builds the annotation records for areas, lines, texts and image stamps, and prepares the texts
 * and boxes that go into them. The make functions share one pattern: refuse unsuitable input with
 * null, allocate a zeroed block with room for the variable part at its end, fill the common
 * header, then the fields of the kind. Nothing is kept between calls. Text is held to two limits
 * at once, its CP932 size and its UTF-8 size; readObjectText cuts a file's text to both, while
 * makeTextRecord refuses a text that exceeds them.
 */
#include "viewer/logic/annotations.h"

#include "viewer/logic/viewutil.h"

#include "platform/text/text.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kvview {

namespace {

constexpr const char* kUntitled = "[無題]";

// Returns a zeroed block of at least the whole structure, rounded up to a multiple of 8: 61 bytes
// become 64. Fields that a maker leaves out are therefore 0. The memory comes from calloc, so its
// owner must release it with free.
template <class Group>
Group* allocateRecord(std::size_t bytes)
{
    bytes = std::max(bytes, sizeof(Group));
    void* p = std::calloc(1, (bytes + 7) & ~std::size_t(7));
    return static_cast<Group*>(p);
}

void fillCommon(ANNOTOBJ& o, int kind, const RECT& box, RecordStamp s)
{
    o.type = BYTE(kind);
    // Clamped rather than cut to 16 bits: 70000 becomes 65535, where a plain cast would give 4464.
    o.index = WORD(std::clamp(s.objectNumber, 0, 65535));
    o.rect = box;
    o.time = s.time;
    o.flagA = kind == kKindMarker ? 1 : 0; // markers are drawn transparent
    o.flagB = 0;
    o.flagC = 1;
    // One byte less than the field is copied; the last one stays 0 from the allocation and ends
    // the name.
    std::strncpy(o.name, kUntitled, sizeof o.name - 1);
}

// The text's byte length when it fits a record: its CP932 form within kMaxObjectText, its UTF-8
// form within the record's 16-bit length. -1 otherwise.
int64_t recordTextLength(const std::string& text)
{
    // Both limits are needed: a character of two CP932 bytes usually takes three in UTF-8, so
    // 21845 of them already fill the 65535 bytes.
    auto cp932 = kv::text::cp932Length(text);
    if (!cp932 || *cp932 > kMaxObjectText || text.size() > 65535)
        return -1;
    return int64_t(text.size());
}

} // namespace

// Falls as the resolution rises: 480 at 150 dpi, 240 at 300. A dpi of 0 or less counts as 150,
// which also avoids the division by zero.
int32_t textScale(int dpi) { return 72000 / (dpi > 0 ? dpi : 150); }

AnnotPtr makeAreaRecord(int kind, const RECT& band, const AnnotationDefaults& d, RecordStamp s)
{
    // A band without width or height, such as a click without dragging, gives no record.
    if ((kind != kKindMarker && kind != kKindRectangle && kind != kKindFilledRectangle) || band.left == band.right ||
        band.top == band.bottom)
        return nullptr;
    auto* a = allocateRecord<ANNOTOBJ_AREA>(sizeof(ANNOTOBJ_AREA));
    if (!a)
        return nullptr;
    // The band may have been dragged in either direction: left 200 and right 50 become 50 to 200.
    const RECT box{std::min(band.left, band.right), std::min(band.top, band.bottom), std::max(band.left, band.right),
                   std::max(band.top, band.bottom)};
    fillCommon(a->common, kind, box, s);
    switch (kind) {
    case kKindMarker: a->color = d.markColor; break;
    case kKindRectangle:
        a->color = d.hollowColor;
        a->lineWidth = d.hollowWidth;
        break;
    // Only the filled rectangle is left here, since other kinds were refused above. Its line width
    // stays 0, as the marker's does.
    default: a->color = d.fillColor;
    }
    return AnnotPtr(&a->common);
}

namespace {

AnnotPtr lineRecord(int kind, std::span<const POINT> points, int width, const AnnotationDefaults& d, RecordStamp s)
{
    auto* l = allocateRecord<ANNOTOBJ_LINE>(offsetof(ANNOTOBJ_LINE, points) + points.size() * sizeof(POINT));
    if (!l)
        return nullptr;
    // Reads the first point without a check: callers must pass at least one, and both pass two or
    // more. The box spans the points alone, without the pen's width, so a level line has a box of
    // height 0.
    RECT box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const POINT& p : points) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    fillCommon(l->common, kind, box, s);
    l->color = d.lineColor;
    l->lineWidth = BYTE(std::clamp(width, 0, 255));
    l->penStyle = 0;
    l->arrow = BYTE(std::clamp(d.lineArrow, 0, 3));
    l->pointCount = WORD(points.size());
    std::memcpy(l->points, points.data(), points.size() * sizeof(POINT));
    return AnnotPtr(&l->common);
}

} // namespace

AnnotPtr makeLineRecord(POINT from, POINT to, const AnnotationDefaults& d, RecordStamp s)
{
    if (from.x == to.x && from.y == to.y)
        return nullptr;
    const POINT points[] = {from, to};
    return lineRecord(kKindLine, points, d.straightLineWidth, d, s);
}

AnnotPtr makeFreehandRecord(std::span<const POINT> stroke, const AnnotationDefaults& d, RecordStamp s)
{
    // The upper limit also keeps the count well within the record's 16-bit field.
    if (stroke.size() < 2 || stroke.size() > 1024)
        return nullptr;
    return lineRecord(kKindFreehand, stroke, d.freeLineWidth, d, s);
}

AnnotPtr makeTextRecord(int kind, const RECT& box, const std::string& text, const LOGFONTA& font, COLORREF textColour,
                        COLORREF backColour, int dpi, RecordStamp s)
{
    if (kind != kKindSticky && kind != kKindString && kind != kKindTextStamp && kind != kKindFileText)
        return nullptr;
    // An empty text has length 0 and is accepted; only -1 refuses.
    const int64_t length = recordTextLength(text);
    if (length < 0)
        return nullptr;
    // The extra byte holds the closing zero, which textLength does not count.
    auto* t = allocateRecord<ANNOTOBJ_TEXT>(offsetof(ANNOTOBJ_TEXT, text) + std::size_t(length) + 1);
    if (!t)
        return nullptr;
    fillCommon(t->common, kind, box, s);
    // Sticky notes have their own background, strings a white one; stamps and texts from files none.
    t->backColor = kind == kKindSticky || kind == kKindString ? backColour : 0;
    t->angle = 0;
    t->scale = textScale(dpi);
    t->textColor = textColour;
    t->textLength = WORD(length);
    t->font = font;
    std::memcpy(t->text, text.data(), std::size_t(length));
    t->text[length] = 0;
    return AnnotPtr(&t->common);
}

AnnotPtr makeImageStampRecord(const RECT& box, const std::string& path, std::span<const uint8_t> dib, RecordStamp s)
{
    if (dib.size() < sizeof(BITMAPINFOHEADER))
        return nullptr;
    BITMAPINFOHEADER h;
    // Copied out, because the bytes of the span need not be aligned for the structure.
    std::memcpy(&h, dib.data(), sizeof h);
    const int bits = h.biBitCount;
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight <= 0 || h.biWidth > 65535 ||
        h.biHeight > 65535 || h.biCompression != 0 || !(bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32))
        return nullptr;
    // Palette of the used colours, or the full table when none is stated.
    const uint32_t colours = bits <= 8 ? (h.biClrUsed ? std::min<uint32_t>(h.biClrUsed, 1u << bits) : 1u << bits) : 0;
    // An 8-bit picture that states no colour count has 256 entries: 40 + 1024 = 1064 bytes before
    // the pixels. With 16 stated it is 104.
    const std::size_t head = sizeof(BITMAPINFOHEADER) + 4 * std::size_t(colours);
    // Rows are padded to four bytes: 33 pixels of 1 bit take 8. The 64-bit width keeps the product
    // from overflowing.
    auto stride = [bits](int64_t w) { return std::size_t(((w * bits + 31) / 32) * 4); };
    const std::size_t actual = head + stride(h.biWidth) * std::size_t(h.biHeight);
    if (dib.size() < actual || path.size() >= 260)
        return nullptr;
    // The page turns image objects with the page: room for either orientation.
    const std::size_t room =
        head + std::max(stride(h.biWidth) * std::size_t(h.biHeight), stride(h.biHeight) * std::size_t(h.biWidth));
    // At 1 bit, 100 x 33 pixels take 16 x 33 = 528 bytes, but turned they take 8 x 100 = 800, so
    // 800 are reserved after the palette.
    auto* im = allocateRecord<ANNOTOBJ_IMAGE>(offsetof(ANNOTOBJ_IMAGE, bitmap) + room);
    if (!im)
        return nullptr;
    fillCommon(im->common, kKindImageStamp, box, s);
    im->values[0] = 1;
    im->values[1] = 1000;
    im->values[2] = h.biWidth;
    im->values[3] = h.biHeight;
    im->values[4] = h.biXPelsPerMeter;
    im->values[5] = h.biYPelsPerMeter;
    std::memcpy(im->imageText, path.data(), path.size());
    // Only the measured bytes are copied: surplus bytes of the input are left out and the spare
    // room stays 0.
    std::memcpy(&im->bitmap, dib.data(), actual);
    return AnnotPtr(&im->common);
}

std::string expandStampText(const std::string& text, const std::tm& local)
{
    char date[32], time[32];
    // The tm structure counts years from 1900 and months from 0, hence the additions.
    std::snprintf(date, sizeof date, "%04d/%02d/%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    const std::string out = ReplaceText(ReplaceText(text, "%x", date), "%X", time);
    // Cut after the replacements, because they lengthen the text: "%x" grows from 2 to 10
    // characters.
    return out.substr(0, kv::text::fitCp932Bytes(out, kMaxStampText));
}

RECT placeImageStamp(POINT at, SIZE image, SIZE page)
{
    int64_t w = image.cx, h = image.cy;
    // The corner stays and the size shrinks in proportion, first to the page's width, then to its
    // height. A 400 x 200 image at (800, 900) on a 1000 x 950 page becomes 200 x 100, then 100 x
    // 50. A corner beyond the right edge leaves both sides 0, and the h > 0 test then avoids
    // dividing by zero.
    if (at.x + w > page.cx && w > 0) {
        const int64_t fit = std::max<int64_t>(page.cx - at.x, 0);
        h = h * fit / w;
        w = fit;
    }
    if (at.y + h > page.cy && h > 0) {
        const int64_t fit = std::max<int64_t>(page.cy - at.y, 0);
        w = w * fit / h;
        h = fit;
    }
    return {at.x, at.y, LONG(at.x + w), LONG(at.y + h)};
}

RECT placeFileText(POINT at, SIZE text, SIZE page)
{
    RECT box{at.x, at.y, at.x + text.cx, at.y + text.cy};
    // Text too wide for the page is cut at the right edge and gets up to 20 more in height: 300 x
    // 20 at (900, 100) on a page of 1000 x 800 ends at 1000, 140.
    if (box.right > page.cx) {
        box.right = page.cx;
        box.bottom = std::min<LONG>(box.bottom + 20, page.cy);
    }
    return box;
}

TextFileResult readObjectText(const std::filesystem::path& path, std::string& utf8)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return TextFileResult::FileError;
    // UTF-8 takes at most 1.5 times the CP932 bytes of a text (3 for 2); a little more shows
    // whether the file goes on.
    constexpr std::size_t kReadLimit = kMaxObjectText * 3 / 2 + 4;
    std::string bytes(kReadLimit, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // A file shorter than the buffer sets the stream's fail bit, which is normal here; only bad()
    // means a read error.
    if (in.bad())
        return TextFileResult::FileError;
    bytes.resize(std::size_t(in.gcount()));
    const bool more = bytes.size() == kReadLimit;

    std::string text;
    // A longer file may end the read inside a character: up to three bytes of it are left aside.
    std::size_t valid = bytes.size();
    bool isUtf8 = kv::text::isValidUtf8(bytes);
    // Tried only when the buffer was filled: in a file read to its end, a broken last character
    // means that it is not UTF-8. If a three-byte character lost its last byte, cutting 2 makes
    // the rest valid.
    for (std::size_t cut = 1; !isUtf8 && more && cut <= 3 && cut < bytes.size(); ++cut)
        if (kv::text::isValidUtf8(std::string_view(bytes).substr(0, bytes.size() - cut))) {
            valid = bytes.size() - cut;
            isUtf8 = true;
        }
    if (isUtf8) {
        auto cut = kv::text::cutToCp932Bytes(std::string_view(bytes).substr(0, valid), kMaxObjectText);
        if (!cut)
            return TextFileResult::Unmappable;
        text = std::move(*cut);
    } else {
        // What is not valid UTF-8 is taken as CP932. The order matters little for plain ASCII,
        // which already passes the UTF-8 test.
        const std::string_view cp932(bytes.data(), kv::text::cp932PrefixLength(bytes, kMaxObjectText));
        auto decoded = kv::text::fromCp932(cp932);
        if (!decoded)
            return TextFileResult::Unmappable;
        text = std::move(*decoded);
    }
    // The record's length field is 16 bits: a long text of double-byte characters ends earlier.
    text.resize(kv::text::fitCp932Bytes(text, kMaxObjectText, 65535));
    if (text.empty())
        return TextFileResult::Empty;
    // The caller's string is assigned only here, so it keeps its content on the other results.
    utf8 = std::move(text);
    return TextFileResult::Ok;
}

} // namespace kvview
