// Z7ezuror: TIFF pages and their annotations for the image-file server. The pages go through the
// TIFF plug-in's protocol; the annotations are the page's tag-32932 block, read and written by
// the annotation block codec and converted to and from the server's ANNOTOBJ records.
#include "imaging/family/Z7ezuror/z7ezuror.h"

#include "imaging/plugins/annotblock/annotblock.h"
#include "imaging/plugins/tifcore.h"
#include "platform/com/module.h"
#include "platform/memory/memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// The codes overlap: -3 is a bad annotation block when annotations are read and a failed save when
// they or a page are written, so a caller must know which function returned it.
constexpr int kBadArgs = -1;
constexpr int kReadFailed = -2;
constexpr int kBadBlock = -3;
constexpr int kWriteFailed = -3;
constexpr int kNoMemory = -4;

// ---- the TIFF plug-in ---------------------------------------------------------------------

// One session of the plug-in for the length of a call.
class Plugin {
public:
    Plugin()
    {
        // The plug-in stays loaded from the first call on: it keeps its sessions' table and its
        // error log set-up for the process, as a library bound at load time would.
        static const OstrelImageEntryProc entry = [] {
            // Runs once per process. A failed load leaves a null entry for good, so later calls
            // don't try again and fail through ready().
            HMODULE module = LoadLibraryA("qvimgtif.so");
            return module ? reinterpret_cast<OstrelImageEntryProc>(GetProcAddress(module, "OstrelImageEntry"))
                          : nullptr;
        }();
        m_entry = entry;
        if (!m_entry)
            return;
        auto open = std::make_unique<IMG_OPENPARAM>();
        std::memset(open.get(), 0, sizeof *open);
        std::strcpy(open->caption, "Z7ezuror");
        open->errorDisplay = 0;
        // The handle is stored only when the open succeeds. Otherwise it stays 0, ready() is false
        // and each call() fails, which the callers report as their own read or write error.
        if (m_entry(IMG_CMD_OPEN, 0, open.get()))
            m_handle = open->handle;
    }
    ~Plugin()
    {
        if (m_handle > 0) {
            int32_t dummy = 0;
            m_entry(IMG_CMD_CLOSE, m_handle, &dummy);
        }
    }
    // A copy would hold the same handle, and the session would be closed twice.
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool ready() const { return m_handle > 0; }
    // Only a return of exactly 1 counts as success, and a session that failed to open gives false
    // without touching the entry pointer.
    bool call(int command, void* param) const { return ready() && m_entry(command, m_handle, param) == 1; }

private:
    OstrelImageEntryProc m_entry = nullptr;
    int m_handle = 0;
};

// Accepts 1 to 259 bytes, which leaves room for the terminator. A 260-byte path makes strnlen
// return 260 and is refused rather than cut, since a cut path could name another file.
bool copyPath(char (&dst)[260], const char* path)
{
    if (!path)
        return false;
    const std::size_t n = strnlen(path, sizeof dst);
    if (n == 0 || n >= sizeof dst)
        return false;
    std::memcpy(dst, path, n + 1);
    return true;
}

// Both 0 and 0xFFFFFFFF count as "no handle". The variable is cleared afterwards, so a second call
// on it does nothing; the cleanup structs in copyPage rely on this.
void freeHandle(HGLOBAL& h)
{
    if (h && h != HGLOBAL(0xFFFFFFFFu))
        GlobalFree(h);
    h = 0;
}

// ---- ANNOTOBJ <-> ANNOT_MARK ------------------------------------------------------------------

bool isText(int t) { return t == 1 || t == 4 || t == 20 || t == 23; }
// These four tests choose which ANNOTOBJ_ layout lies behind the common header. toObject and
// toMark must agree on them, since each casts the record by the answer; a kind that matches none
// has the bare header only.
bool isArea(int t) { return t == 2 || t == 18 || t == 24; }
bool isLine(int t) { return t == 8 || t == 16; }
bool isImage(int t) { return t == MARK_IMAGE || t == MARK_OUTLINED_IMAGE; }

// COLORREF keeps red in the low byte while RGBQUAD starts with blue, so channels are moved by
// name. Pure red {0, 0, 255, 0} becomes 0x000000FF. The fourth byte is dropped here and comes back
// as 0 from toQuad.
COLORREF toColorRef(RGBQUAD q) { return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue); }
RGBQUAD toQuad(COLORREF c) { return RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0}; }
// Carries all four bytes unchanged, in RGBQUAD order. The text background goes through this pair
// instead of toColorRef, so its fourth byte survives a read and a write.
DWORD quadBits(RGBQUAD q)
{
    DWORD d;
    std::memcpy(&d, &q, 4);
    return d;
}
RGBQUAD bitsQuad(DWORD d)
{
    RGBQUAD q;
    std::memcpy(&q, &d, 4);
    return q;
}

// The extra block carries what the record has no field for, so that a read object written back
// gives the same mark: "KVX1", highlight, transparent, visible, 0, then the group, the link data
// (an opaque mark's stored bytes) and the outline points, each as a 32-bit length and its bytes.
constexpr char kExtraMagic[4] = {'K', 'V', 'X', '1'};

// The length is in the machine's own byte order, as takeBytes reads it. On a little-endian machine
// "abc" becomes 03 00 00 00 61 62 63, and an empty field is four zero bytes.
void putBytes(std::string& out, const void* p, std::size_t n)
{
    const uint32_t len = uint32_t(n);
    out.append(reinterpret_cast<const char*>(&len), 4);
    out.append(static_cast<const char*>(p), n);
}

// The result is at least 20 bytes: 8 of header and three length words. readExtra takes the fields
// by position, so their order can't change without changing it too.
std::string makeExtra(const ANNOT_MARK& m)
{
    std::string out(kExtraMagic, 4);
    out.push_back(char(m.highlight ? 1 : 0));
    out.push_back(char(m.transparent ? 1 : 0));
    out.push_back(char(m.visible ? 1 : 0));
    out.push_back(0);
    putBytes(out, m.group.data(), m.group.size());
    putBytes(out, m.link.data(), m.link.size());
    // Line kinds already have their points in ANNOTOBJ_LINE. For kinds other than these two a zero
    // length is still written, so that the reader finds its third field.
    const bool outline = m.kind == MARK_OUTLINED_IMAGE || m.kind == MARK_NONE;
    putBytes(out, m.points.data(), outline ? m.points.size() * sizeof(POINT) : 0);
    return out;
}

// Moves p past one field. The length is checked against the bytes left before it is used, in 64
// bits so that a large value can't wrap. After a failure p may already stand past the length word,
// so the caller has to stop.
bool takeBytes(const BYTE*& p, const BYTE* end, std::string& out)
{
    uint32_t len;
    if (end - p < 4)
        return false;
    std::memcpy(&len, p, 4);
    p += 4;
    if (uint64_t(end - p) < len)
        return false;
    out.assign(reinterpret_cast<const char*>(p), len);
    p += len;
    return true;
}

// Fills the mark's common fields from the extra block; false when it is not ours.
bool readExtra(const ANNOTOBJ& o, ANNOT_MARK& m)
{
    // The flag bytes at 4 to 6 are read further down, so at least 8 bytes must be there.
    if (!o.extra || o.extraLength < 8 || std::memcmp(o.extra, kExtraMagic, 4) != 0)
        return false;
    const BYTE* p = o.extra + 8;
    const BYTE* end = o.extra + o.extraLength;
    std::string points;
    // The three reads run left to right in makeExtra's order. The last test refuses a points field
    // that is not a whole number of POINTs. The flags and points of the mark change only after all
    // of this has passed.
    if (!takeBytes(p, end, m.group) || !takeBytes(p, end, m.link) || !takeBytes(p, end, points) ||
        points.size() % sizeof(POINT))
        return false;
    m.highlight = o.extra[4] != 0;
    m.transparent = o.extra[5] != 0;
    m.visible = o.extra[6] != 0;
    m.points.resize(points.size() / sizeof(POINT));
    if (!points.empty())
        std::memcpy(m.points.data(), points.data(), points.size());
    return true;
}

// Rows are padded to 32 bits. Ten pixels at 24 bits are 240 bits, (240 + 31) / 32 = 8 words, so 32
// bytes instead of 30.
std::size_t rowBytes(int64_t width, int bits) { return std::size_t(((width * bits + 31) / 32) * 4); }

// The size of a packed DIB by its header, and its size with rows for either orientation.
bool dibSizes(const BITMAPINFOHEADER& h, std::size_t& actual, std::size_t& room)
{
    const int bits = h.biBitCount;
    // Only the plain 40-byte header passes. A negative height, meaning rows stored top-down, is
    // allowed; a zero one is not.
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
        !(bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32))
        return false;
    const int64_t w = h.biWidth, ht = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    // With both sides at most 65535 and 4 bytes a pixel, the sizes below stay under 2^34.
    if (w > 65535 || ht > 65535)
        return false;
    // A colour count of 0 means the full table, so 8 bits give 256 * 4 = 1024 bytes. A count
    // larger than the depth allows is capped, and depths above 8 have no table counted.
    const std::size_t palette = bits <= 8 ? std::size_t(h.biClrUsed ? std::min<DWORD>(h.biClrUsed, 1u << bits)
                                                                     : 1u << bits) * 4
                                          : 0;
    const std::size_t head = sizeof(BITMAPINFOHEADER) + palette;
    actual = head + rowBytes(w, bits) * std::size_t(ht);
    // Padding makes the two orientations differ. At 24 bits, 100 x 50 needs 300 * 50 = 15000
    // bytes, but 50 x 100 needs 152 * 100 = 15200. With the header, actual is 15040 and room is
    // 15240.
    room = head + std::max(rowBytes(w, bits) * std::size_t(ht), rowBytes(ht, bits) * std::size_t(w));
    return true;
}

void copyName(char (&dst)[20], const std::string& group)
{
    // Cut on a UTF-8 character boundary; the whole group travels in the extra block.
    std::size_t n = std::min(group.size(), sizeof dst - 1);
    // group[n] is the first byte left out; while it is a continuation byte the cut lies inside a
    // character and moves back. With 18 ASCII letters and a two-byte character, n goes from 19 to
    // 18 and the whole character is dropped.
    while (n > 0 && n < group.size() && (uint8_t(group[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(dst, group.data(), n);
    dst[n] = 0;
}

// Builds one calloc block: the record in the layout of its kind, then the extra bytes. A single
// free releases both, and o->extra points into the same block, so it is valid only as long as the
// record is. Sizes are worked out first and the fields filled in a second pass over the same kind
// tests.
ANNOTOBJ* toObject(const ANNOT_MARK& m)
{
    const std::string extra = makeExtra(m);
    std::size_t size = 0;
    std::size_t dibActual = 0, dibRoom = 0;
    const BYTE* dib = nullptr;
    std::unique_ptr<void, void (*)(void*)> dibLock(nullptr, [](void*) {});
    if (isText(m.kind)) {
        // textLength is a WORD; a longer text is refused instead of being stored with a wrapped
        // length. The point count of a line has the same limit.
        if (m.text.size() > 0xFFFF)
            return nullptr;
        size = offsetof(ANNOTOBJ_TEXT, text) + m.text.size() + 1;
    } else if (isArea(m.kind)) {
        size = sizeof(ANNOTOBJ_AREA);
    } else if (isLine(m.kind)) {
        if (m.points.size() > 0xFFFF)
            return nullptr;
        size = offsetof(ANNOTOBJ_LINE, points) + m.points.size() * sizeof(POINT);
    } else if (isImage(m.kind)) {
        size = offsetof(ANNOTOBJ_IMAGE, bitmap);
        if (m.image) {
            // The lock is held from here until the pixels are copied into the record, so each
            // return in between has to unlock.
            dib = static_cast<const BYTE*>(GlobalLock(m.image));
            if (!dib)
                return nullptr;
            BITMAPINFOHEADER h;
            std::memcpy(&h, dib, sizeof h);
            if (GlobalSize(m.image) < sizeof h || !dibSizes(h, dibActual, dibRoom) ||
                dibActual > GlobalSize(m.image)) {
                GlobalUnlock(m.image);
                return nullptr;
            }
            // Space is reserved for the larger orientation, though only dibActual bytes are
            // copied. The rest stays zero.
            size += dibRoom;
        }
    } else {
        size = sizeof(ANNOTOBJ);
    }
    // Rounds up to a multiple of 8, so 45 becomes 48, and the extra block starts on that boundary.
    // calloc leaves the padding and any field not set below at zero.
    size = (size + 7) & ~std::size_t(7);
    auto* o = static_cast<ANNOTOBJ*>(std::calloc(1, size + extra.size()));
    if (!o) {
        if (dib)
            GlobalUnlock(m.image);
        return nullptr;
    }
    o->type = m.kind;
    o->index = m.number;
    o->rect = m.bounds;
    o->time = m.time;
    o->flagC = 1;
    copyName(o->name, m.group);
    o->extraLength = DWORD(extra.size());
    o->extra = reinterpret_cast<BYTE*>(o) + size;
    std::memcpy(o->extra, extra.data(), extra.size());

    if (isText(m.kind)) {
        auto* t = reinterpret_cast<ANNOTOBJ_TEXT*>(o);
        t->backColor = quadBits(m.backColor);
        t->angle = m.orientation;
        t->scale = m.creationScale;
        t->textColor = toColorRef(m.textColor);
        t->textLength = WORD(m.text.size());
        t->font = m.font;
        // Copies the terminator as well, which the "+ 1" in the size calculation made room for.
        std::memcpy(t->text, m.text.c_str(), m.text.size() + 1);
    } else if (isArea(m.kind)) {
        auto* a = reinterpret_cast<ANNOTOBJ_AREA*>(o);
        a->lineWidth = m.lineWidth;
        a->color = toColorRef(m.color);
    } else if (isLine(m.kind)) {
        auto* l = reinterpret_cast<ANNOTOBJ_LINE*>(o);
        l->color = toColorRef(m.color);
        // The record's field is one byte. Without the clamp a width of 300 would wrap to 44; now
        // it becomes 255, and a negative width becomes 0.
        l->lineWidth = BYTE(std::clamp<int32_t>(m.lineWidth, 0, 255));
        l->penStyle = m.penStyle;
        l->arrow = m.arrow;
        l->pointCount = WORD(m.points.size());
        if (!m.points.empty())
            std::memcpy(l->points, m.points.data(), m.points.size() * sizeof(POINT));
    } else if (isImage(m.kind)) {
        auto* im = reinterpret_cast<ANNOTOBJ_IMAGE*>(o);
        std::memcpy(im->values, m.placement, sizeof im->values);
        // One byte is kept back, so a long file name is cut and still ends in a zero from calloc.
        const std::size_t n = std::min(m.fileName.size(), sizeof im->imageText - 1);
        std::memcpy(im->imageText, m.fileName.data(), n);
        if (dib) {
            std::memcpy(&im->bitmap, dib, dibActual);
            GlobalUnlock(m.image);
        }
    }
    return o;
}

// The mark of an object; nullptr when the object cannot be written.
std::unique_ptr<ANNOT_MARK> toMark(const ANNOTOBJ& o, int number)
{
    auto m = std::make_unique<ANNOT_MARK>();
    m->kind = o.type;
    // The number comes from the caller, which passes the position in the list; the record's own
    // index is not used.
    m->number = uint16_t(number);
    m->bounds = o.rect;
    m->time = o.time;
    // Has to come before the kind-specific part, which overwrites what the record itself holds,
    // such as the points of a line.
    const bool ours = readExtra(o, *m);
    // The name may have been cut to 19 bytes, so it supplies the group only when no extra block
    // could be read. It need not be terminated if it fills the array.
    if (!ours && o.name[0])
        m->group.assign(o.name, strnlen(o.name, sizeof o.name));
    // A marker the viewer just made has no extra block: it is a highlighted (see-through) filled
    // rectangle in the stored block, else it would come back as an opaque filled rectangle.
    if (!ours && o.type == MARK_MARKER) {
        m->highlight = TRUE;
        m->transparent = BOOL(o.flagA != 0);
    }

    if (isText(o.type)) {
        const auto& t = reinterpret_cast<const ANNOTOBJ_TEXT&>(o);
        m->backColor = bitsQuad(t.backColor);
        m->orientation = t.angle;
        m->creationScale = t.scale;
        m->textColor = toQuad(t.textColor);
        m->font = t.font;
        // The text ends at the first zero byte or after textLength bytes, whichever comes first.
        m->text.assign(t.text, strnlen(t.text, t.textLength));
    } else if (isArea(o.type)) {
        const auto& a = reinterpret_cast<const ANNOTOBJ_AREA&>(o);
        m->lineWidth = a.lineWidth;
        m->color = toQuad(a.color);
    } else if (isLine(o.type)) {
        const auto& l = reinterpret_cast<const ANNOTOBJ_LINE&>(o);
        m->color = toQuad(l.color);
        m->lineWidth = l.lineWidth;
        m->penStyle = l.penStyle;
        m->arrow = l.arrow;
        // Replaces any points readExtra loaded; for lines the record's array is the one that
        // counts.
        m->points.assign(l.points, l.points + l.pointCount);
    } else if (isImage(o.type)) {
        const auto& im = reinterpret_cast<const ANNOTOBJ_IMAGE&>(o);
        std::memcpy(m->placement, im.values, sizeof im.values);
        m->fileName.assign(im.imageText, strnlen(im.imageText, sizeof im.imageText));
        std::size_t actual = 0, room = 0;
        if (im.bitmap.biSize != 0) {
            if (!dibSizes(im.bitmap, actual, room))
                return nullptr;
            // Sized by the header as it stands now, so a bitmap the server has turned is stored
            // with its new dimensions and without the spare room.
            m->image = GlobalAlloc(GMEM_MOVEABLE, actual);
            void* p = m->image ? GlobalLock(m->image) : nullptr;
            if (!p)
                return nullptr;
            std::memcpy(p, &im.bitmap, actual);
            GlobalUnlock(m->image);
            // Both fields hold the same handle, not two copies of the bitmap.
            m->saveImage = m->image;
        }
    } else if (!ours) {
        // A kept object that did not come from a block: nothing of it can be stored.
        return nullptr;
    }
    return m;
}

// Owns the marks in items[0] to items[count - 1] and frees them on each way out of the scope.
// count must therefore go up together with each mark stored.
struct Marks {
    ANNOT_MARK* items[kMaxMarks] = {};
    int count = 0;
    ~Marks() { FreeMarks(items, count); }
};

// ---- ordinal 3 --------------------------------------------------------------------------------

int readAnnotations(const char* path, int page, ANNOTOBJ** list, int* count)
{
    // Pages count from 1. No capacity is passed in, so the caller's array must have room for each
    // mark on the page, up to kMaxMarks. The pointers stored there are calloc blocks from
    // toObject, which the caller then owns.
    if (!list || !count || page < 1)
        return kBadArgs;
    *count = 0;
    auto io = std::make_unique<IMG_PAGEIO>();
    std::memset(io.get(), 0, sizeof *io);
    if (!copyPath(io->path, path))
        return kBadArgs;
    io->page = page;
    io->mode = IMG_MODE_ANNOTATION;
    Plugin plugin;
    if (!plugin.call(IMG_CMD_OPENFILE, io.get()))
        return kReadFailed;
    // A page without annotations is a success with a count of 0, not an error.
    if (!io->annotation || io->annotation == HGLOBAL(0xFFFFFFFFu) || io->annotationSize <= 0) {
        freeHandle(io->annotation);
        return 0;
    }
    Marks marks;
    const int rc = ReadAnnotationBlock(io->annotation, uint32_t(io->annotationSize), marks.items, &marks.count,
                                       AnnotKitService());
    // The codec's -5 is treated like a page without annotations, while its other failures are
    // reported as a bad block.
    if (rc == -5)
        return 0;
    if (rc != 0)
        return kBadBlock;
    // Objects are gathered here first, so the caller's list stays untouched and the count stays 0
    // if a later mark can't be converted. Any null from toObject, including one for a text that is
    // too long, is reported as kNoMemory.
    std::vector<ANNOTOBJ*> made;
    for (int i = 0; i < marks.count; ++i) {
        ANNOTOBJ* o = toObject(*marks.items[i]);
        if (!o) {
            for (ANNOTOBJ* x : made)
                std::free(x);
            return kNoMemory;
        }
        made.push_back(o);
    }
    std::copy(made.begin(), made.end(), list);
    *count = int(made.size());
    return 0;
}

// ---- ordinal 4 --------------------------------------------------------------------------------

struct TempFile {
    // While the path is empty there is nothing to remove. keep is set once the file has been
    // renamed into place, so that the destructor leaves the old name alone.
    std::string path;
    bool keep = false;
    ~TempFile()
    {
        if (!path.empty() && !keep)
            ::unlink(path.c_str());
    }
};

// Copies page `page` of `from` as the next page of `to`, with `block` as its annotation (null:
// the page's own). The stored data is copied as it is; a page whose data cannot be handed over
// as one piece is decoded and coded again with the page's own compression.
bool copyPage(const Plugin& plugin, const char* from, const char* to, int page, int total,
              const std::vector<BYTE>* block)
{
    auto p = std::make_unique<IMG_PAGEIO2>();
    std::memset(p.get(), 0, sizeof *p);
    // Copied without a check here: writeAnnotations has already held both paths below 260 bytes.
    std::memcpy(p->loadPath, from, std::strlen(from) + 1);
    p->loadPage = WORD(page);
    p->flags = IMG_LOAD_RAW | IMG_LOAD_ANNOTATION;
    // Declared after p, so it runs before p is released, and it frees whatever the load or attach
    // left in the handles on each return.
    struct Cleanup {
        IMG_PAGEIO2& p;
        ~Cleanup()
        {
            freeHandle(p.raw);
            freeHandle(p.dib);
            freeHandle(p.annotation);
        }
    } cleanup{*p};

    // Puts the new block in place of the page's own (none when empty).
    auto attach = [&](int32_t& size, HGLOBAL& handle) {
        // A null block keeps the page's own annotation, while an empty one removes it. The old
        // handle is freed and the size zeroed before the new one is allocated, so a failed
        // allocation leaves no stale size behind.
        if (!block)
            return true;
        freeHandle(handle);
        size = 0;
        if (block->empty())
            return true;
        handle = GlobalAlloc(GMEM_MOVEABLE, block->size());
        void* q = handle ? GlobalLock(handle) : nullptr;
        if (!q)
            return false;
        std::memcpy(q, block->data(), block->size());
        GlobalUnlock(handle);
        size = int32_t(block->size());
        return true;
    };

    if (plugin.call(IMG_CMD_OPENFILE2, p.get())) {
        if (!attach(p->annotationSize, p->annotation))
            return false;
        // The struct that was loaded is also the one saved, so the raw data and its description
        // pass through untouched; only the target, the page numbers and the flags change.
        std::memcpy(p->savePath, to, std::strlen(to) + 1);
        p->savePage = WORD(page);
        p->saveTotalPages = WORD(total);
        // Assigned, not added, because the load flags must not reach the save. The annotation flag
        // is set only when there are bytes to write.
        p->flags = IMG_SAVE_RAW | (p->annotationSize > 0 ? IMG_SAVE_ANNOTATION : 0);
        return plugin.call(IMG_CMD_SAVEFILE2, p.get());
    }

    // Decoded copy.
    auto io = std::make_unique<IMG_PAGEIO>();
    std::memset(io.get(), 0, sizeof *io);
    std::memcpy(io->path, from, std::strlen(from) + 1);
    io->page = page;
    if (!plugin.call(IMG_CMD_GETFILEINFO, io.get()))
        return false;
    // The page's codes are put aside before the same struct goes through a load, and restored for
    // the save.
    int32_t codes[3] = {io->compression[0], io->compression[1], io->compression[2]};
    io->mode = IMG_MODE_IMAGE_ANNOTATION;
    if (!plugin.call(IMG_CMD_OPENFILE, io.get()))
        return false;
    struct Free2 {
        IMG_PAGEIO& io;
        ~Free2()
        {
            freeHandle(io.dib);
            freeHandle(io.annotation);
        }
    } free2{*io};
    if (!attach(io->annotationSize, io->annotation))
        return false;
    // From here the struct points at the target file; the decoded page and its annotation stay in
    // it.
    std::memcpy(io->path, to, std::strlen(to) + 1);
    io->compressionCount = 3;
    for (int i = 0; i < 3; ++i)
        io->compression[i] = codes[i];
    io->mode = io->annotationSize > 0 ? IMG_MODE_IMAGE_ANNOTATION : IMG_MODE_IMAGE;
    return plugin.call(IMG_CMD_SAVEFILE, io.get());
}

int writeAnnotations(const char* path, int page, ANNOTOBJ* const* list, int count)
{
    // A count of 0 is valid, even with a null list: the block stays empty and the page loses its
    // annotations.
    if (page < 1 || count < 0 || count > kMaxMarks || (count > 0 && !list))
        return kBadArgs;
    auto io = std::make_unique<IMG_PAGEIO>();
    std::memset(io.get(), 0, sizeof *io);
    if (!copyPath(io->path, path))
        return kBadArgs;
    // This query serves only to learn the number of pages, so page 1 will do; the requested page
    // is compared with the total afterwards.
    io->page = 1;

    // The block first: bad objects leave the file untouched.
    std::vector<BYTE> block;
    if (count > 0) {
        Marks marks;
        for (int i = 0; i < count; ++i) {
            if (!list[i])
                return kBadArgs;
            auto m = toMark(*list[i], i + 1);
            if (!m)
                return kBadArgs;
            // Ownership passes to marks here, so a bad object further on still frees the earlier
            // ones.
            marks.items[marks.count++] = m.release();
        }
        HGLOBAL h = 0;
        uint32_t length = 0;
        if (WriteAnnotationBlock(marks.items, marks.count, &h, &length) != 0)
            return kBadArgs;
        const void* p = GlobalLock(h);
        if (!p) {
            GlobalFree(h);
            return kNoMemory;
        }
        // Copies only the length the codec reported, not the whole allocation, so the handle can
        // be freed at once.
        block.assign(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + length);
        GlobalUnlock(h);
        GlobalFree(h);
    }

    Plugin plugin;
    if (!plugin.call(IMG_CMD_GETFILEINFO, io.get()))
        return kReadFailed;
    const int total = io->totalPages;
    if (page > total)
        return kBadArgs;

    // The last page takes its block in place, as the plug-in's annotation save does; a file in
    // the other byte order is rebuilt like any other page.
    if (page == total) {
        const auto f = kv::tif::attachAnnotationToLastPage(path, block);
        // An empty result means success. IMG_ERR_PARAM falls through to the rebuild below; any
        // other error ends the call.
        if (!f)
            return 0;
        if (f->code != IMG_ERR_PARAM)
            return f->code == IMG_ERR_WRITE ? kWriteFailed : kReadFailed;
    }

    struct stat st {};
    if (::stat(path, &st) != 0)
        return kReadFailed;
    TempFile temp;
    // The temporary file sits beside the original, so the rename stays within one file system and
    // replaces the file in one step. The suffix adds 10 bytes, which limits path to 249.
    temp.path = std::string(path) + ".ezrXXXXXX";
    if (temp.path.size() >= 260)
        return kWriteFailed;
    // mkstemp writes the chosen name into its argument, so it needs a writable, terminated buffer.
    // The real name then goes back into temp.path, so that the destructor and the steps below use
    // it.
    std::vector<char> name(temp.path.begin(), temp.path.end());
    name.push_back(0);
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return kWriteFailed;
    ::close(fd);
    temp.path = name.data();

    // Pages must be copied in ascending order, since each one is appended to the new file. Only
    // the requested page gets the block; the original is not touched while this runs.
    for (int p = 1; p <= total; ++p)
        if (!copyPage(plugin, path, temp.path.c_str(), p, total, p == page ? &block : nullptr))
            return kWriteFailed;

    const int out = ::open(temp.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (out < 0)
        return kWriteFailed;
    // mkstemp creates the file with owner-only access, so the original's mode is put back before
    // the rename. The sync comes before it too; otherwise a crash could leave the name on a file
    // whose data had not reached the disk.
    const bool synced = ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
    ::close(out);
    if (!synced || ::rename(temp.path.c_str(), path) != 0)
        return kWriteFailed;
    temp.keep = true;
    std::string folder(path);
    const std::size_t slash = folder.rfind('/');
    // "/a/b.tif" gives "/a", "/b.tif" gives "/" and "b.tif" gives ".".
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    // Syncing the folder makes the rename itself durable. A failure here is ignored, because the
    // new file is already in place.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

// ---- ordinals 7 to 9 --------------------------------------------------------------------------

// The page's code for the server, from the plug-in's choice code of the page's class.
int serverCode(int choice)
{
    // Several plug-in codes share one server code, so the original choice can't be recovered from
    // the result.
    switch (choice) {
    case IMG_COMP_NONE: return EZR_COMP_NONE;
    case IMG_COMP_CCITT_RLE: case IMG_COMP_MH: return EZR_COMP_G3;
    case IMG_COMP_MR: return EZR_COMP_G3_2D;
    case IMG_COMP_MMR: return EZR_COMP_G4;
    case IMG_COMP_JPEG_BEST: case IMG_COMP_JPEG_QUALITY: case IMG_COMP_JPEG_NORMAL:
    case IMG_COMP_JPEG_SIZE: case IMG_COMP_JPEG_SMALLEST:
        return EZR_COMP_JPEG;
    // PackBits is lossless and decoded by the plug-in like an uncompressed page.
    case IMG_COMP_PACKBITS: return EZR_COMP_NONE;
    // getPageInfo still returns 0 for such a page, so its caller has to look at the code itself.
    default: return EZR_COMP_REFUSED;
    }
}

int getPageInfo(const char* path, short page, IMG_PAGEIO* info)
{
    if (!info || page < 1)
        return kBadArgs;
    if (!copyPath(info->path, path))
        return kBadArgs;
    info->page = page;
    Plugin plugin;
    if (!plugin.call(IMG_CMD_GETFILEINFO, info))
        return kReadFailed;
    const int bits = info->header.biBitCount;
    // Picks the slot for the page's depth: 0 for 1 bit, 1 for up to 8 bits, 2 above that. An 8-bit
    // page is thus judged by compression[1]. writePage fills its codes in the same slot order.
    const int cls = bits == 1 ? 0 : bits <= 8 ? 1 : 2;
    const int code = serverCode(info->compression[cls]);
    // The code was taken out above, so the array can be cleared; the server finds its answer in
    // slot 0 and zeros in the rest.
    std::memset(info->compression, 0, sizeof info->compression);
    info->compression[0] = code;
    return 0;
}

int readPage(const char* path, short page, IMG_PAGEIO* info)
{
    if (!info || page < 1)
        return kBadArgs;
    if (!copyPath(info->path, path))
        return kBadArgs;
    info->page = page;
    info->mode = IMG_MODE_IMAGE;
    // Overwritten without being freed, so a caller that reuses the struct must release an earlier
    // bitmap first.
    info->dib = 0;
    Plugin plugin;
    return plugin.call(IMG_CMD_OPENFILE, info) ? 0 : kReadFailed;
}

int writePage(const char* path, HGLOBAL dib, int page, int compression)
{
    auto io = std::make_unique<IMG_PAGEIO>();
    std::memset(io.get(), 0, sizeof *io);
    // The bitmap is only lent: it is not freed here, whatever the result.
    if (!dib || page < 1 || !copyPath(io->path, path))
        return kBadArgs;
    int codes[3];
    // Each server code sets a choice for 1-bit, up to 8-bit and deeper pages, and the fax codes
    // affect only the first. EZR_COMP_G3 on a 24-bit page therefore gives JPEG. EZR_COMP_JPEG
    // takes MMR for 1-bit pages, as JPEG has no bilevel form.
    switch (compression) {
    case EZR_COMP_NONE: codes[0] = IMG_COMP_NONE; codes[1] = IMG_COMP_NONE; codes[2] = IMG_COMP_NONE; break;
    case EZR_COMP_G3: codes[0] = IMG_COMP_MH; codes[1] = IMG_COMP_PACKBITS; codes[2] = IMG_COMP_JPEG_NORMAL; break;
    case EZR_COMP_G3_2D: codes[0] = IMG_COMP_MR; codes[1] = IMG_COMP_PACKBITS; codes[2] = IMG_COMP_JPEG_NORMAL; break;
    case EZR_COMP_G4: codes[0] = IMG_COMP_MMR; codes[1] = IMG_COMP_PACKBITS; codes[2] = IMG_COMP_JPEG_NORMAL; break;
    case EZR_COMP_JPEG: codes[0] = IMG_COMP_MMR; codes[1] = IMG_COMP_PACKBITS; codes[2] = IMG_COMP_JPEG_NORMAL; break;
    default: return kBadArgs; // 70 and unknown codes are refused
    }
    io->page = page;
    io->dib = dib;
    io->compressionCount = 3;
    std::copy(codes, codes + 3, io->compression);
    io->mode = IMG_MODE_IMAGE;
    Plugin plugin;
    return plugin.call(IMG_CMD_SAVEFILE, io.get()) ? 0 : kWriteFailed;
}

// An exception must not leave the extern "C" functions, so each runs its work through here.
// Allocation failures become -4 and anything else -2, after the destructors have closed the
// session and removed any temporary file.
template <typename F>
int guarded(F f)
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kReadFailed;
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int ezr_ReadAnnotations(const char* path, int page, ANNOTOBJ** list,
                                                               int* count, HWND)
{
    return guarded([&] { return readAnnotations(path, page, list, count); });
}

__attribute__((visibility("default"))) int ezr_WriteAnnotations(const char* path, int page,
                                                                ANNOTOBJ* const* list, int count, HWND)
{
    return guarded([&] { return writeAnnotations(path, page, list, count); });
}

// The page is a short here and in ezr_ReadPage, but an int in the other exports. The window handle
// is accepted and ignored in all five.
__attribute__((visibility("default"))) int ezr_GetPageInfo(const char* path, short page, IMG_PAGEIO* info, HWND)
{
    return guarded([&] { return getPageInfo(path, page, info); });
}

__attribute__((visibility("default"))) int ezr_ReadPage(const char* path, short page, IMG_PAGEIO* info, HWND)
{
    return guarded([&] { return readPage(path, page, info); });
}

__attribute__((visibility("default"))) int ezr_WritePage(const char* path, HGLOBAL dib, int page,
                                                         int compression, HWND)
{
    return guarded([&] { return writePage(path, dib, page, compression); });
}

} // extern "C"

// A program that binds by ordinal sees only the number, so each number must stay with its
// function.
KV_EXPORT_ORDINALS({3, "ezr_ReadAnnotations"}, {4, "ezr_WriteAnnotations"}, {5, "ezr_ReadStamps"},
                   {6, "ezr_WriteStamps"}, {7, "ezr_GetPageInfo"}, {8, "ezr_ReadPage"}, {9, "ezr_WritePage"});
