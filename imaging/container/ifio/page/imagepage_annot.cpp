// The page object's annotation slots: the object table, turning objects with the page, the TIFF
// annotation library, and burning objects into the pixels.
#include "imaging/container/ifio/page/imagepage_p.h"

#include "imaging/family/Q7rmsfmg/q7rmsfmg.h"
#include "imaging/family/Z7ezuror/z7ezuror.h"
#include "imaging/container/ifio/page/lead.h"
#include "imaging/container/ifio/page/pagebitmap.h"
#include "platform/com/module.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace kv::ifio {

// These groups decide which structure a block is cast to when it is measured, copied, turned or
// burnt. A type number must stand in one group only, and its block must have that group's layout.
bool isTextType(BYTE t) { return t == 1 || t == 4 || t == 20 || t == 23; }
bool isAreaType(BYTE t) { return t == 2 || t == 18 || t == 24; }
bool isLineType(BYTE t) { return t == 8 || t == 16; }
bool isImageType(BYTE t) { return t == 21; }
// LoadAnnotations uses this to sort objects: types in a group go to the numbered table, the others
// are kept aside and written back on saving.
bool isTableType(BYTE t) { return isTextType(t) || isAreaType(t) || isLineType(t) || isImageType(t); }

bool imageBitmapSizes(const BITMAPINFOHEADER& h, size_t& actual, size_t& room)
{
    // Only a plain 40-byte header with positive sizes passes, so a top-down bitmap (negative
    // height) is refused, as is 16-bit colour. The sizes are left unset on false.
    const int bits = h.biBitCount;
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight <= 0 || h.biWidth > 65535 ||
        h.biHeight > 65535 || !(bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32))
        return false;
    // The palette count is limited to what the depth can address, so a header can't announce more
    // than 256 entries at 8 bits. Above 8 bits no palette is counted.
    const DWORD colours = bits <= 8 ? (h.biClrUsed ? std::min<DWORD>(h.biClrUsed, 1u << bits) : 1u << bits) : 0;
    const size_t head = sizeof(BITMAPINFOHEADER) + 4 * size_t(colours);
    auto stride = [bits](int64_t w) { return size_t(((w * bits + 31) / 32) * 4); };
    actual = head + stride(h.biWidth) * size_t(h.biHeight);
    // Room is for the larger of the two orientations. 10 x 3 at 24 bits needs 32 * 3 = 96 bytes of
    // rows, but turned to 3 x 10 it needs 12 * 10 = 120, so actual is 136 and room 160.
    room = head + std::max(stride(h.biWidth) * size_t(h.biHeight), stride(h.biHeight) * size_t(h.biWidth));
    return true;
}

namespace {

// Bytes of an object's own fields (the group's record and its variable part), before the extra
// block; 0 when the record is unusable.
size_t groupSize(const ANNOTOBJ& o)
{
    size_t size = 0;
    if (isTextType(o.type)) {
        // The added byte is the text's closing zero, which textLength doesn't count.
        size = offsetof(ANNOTOBJ_TEXT, text) + reinterpret_cast<const ANNOTOBJ_TEXT&>(o).textLength + 1;
    } else if (isAreaType(o.type)) {
        size = sizeof(ANNOTOBJ_AREA);
    } else if (isLineType(o.type)) {
        size = offsetof(ANNOTOBJ_LINE, points) + reinterpret_cast<const ANNOTOBJ_LINE&>(o).pointCount * sizeof(POINT);
    } else if (isImageType(o.type)) {
        size_t actual = 0, room = 0;
        if (!imageBitmapSizes(reinterpret_cast<const ANNOTOBJ_IMAGE&>(o).bitmap, actual, room))
            return 0;
        // Measured with room rather than the bytes in use, so the extra block lies behind the
        // spare space and turning the bitmap doesn't run into it.
        size = offsetof(ANNOTOBJ_IMAGE, bitmap) + room;
    } else {
        size = sizeof(ANNOTOBJ);
    }
    // Rounded up to a multiple of 8, so that the extra block placed behind starts aligned: 101
    // becomes 104, and 104 stays 104.
    return (size + 7) & ~size_t(7);
}

// The bytes of the group's fields worth copying (an image object's bitmap as far as it is used).
size_t usedSize(const ANNOTOBJ& o)
{
    if (isImageType(o.type)) {
        size_t actual = 0, room = 0;
        // The result can be ignored here: copyObject has already refused a bitmap that can't be
        // measured, because groupSize gave 0 for it.
        imageBitmapSizes(reinterpret_cast<const ANNOTOBJ_IMAGE&>(o).bitmap, actual, room);
        return offsetof(ANNOTOBJ_IMAGE, bitmap) + actual;
    }
    if (isTextType(o.type))
        return offsetof(ANNOTOBJ_TEXT, text) + reinterpret_cast<const ANNOTOBJ_TEXT&>(o).textLength + 1;
    if (isLineType(o.type))
        return offsetof(ANNOTOBJ_LINE, points) + reinterpret_cast<const ANNOTOBJ_LINE&>(o).pointCount * sizeof(POINT);
    if (isAreaType(o.type))
        return sizeof(ANNOTOBJ_AREA);
    return sizeof(ANNOTOBJ);
}

RECT normalised(RECT r)
{
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    return r;
}

// Two rectangles with area overlap when they share area; a rectangle without width or height is
// a point or a segment and overlaps what it touches, edges and end points included.
bool overlaps(const RECT& a0, const RECT& b0)
{
    // The corners may come in any order, so both rectangles are put in order before the
    // comparison.
    const RECT a = normalised(a0), b = normalised(b0);
    const bool degenerate = a.left == a.right || a.top == a.bottom || b.left == b.right || b.top == b.bottom;
    const LONG l = std::max(a.left, b.left), r = std::min(a.right, b.right);
    const LONG t = std::max(a.top, b.top), bt = std::min(a.bottom, b.bottom);
    // Two areas that meet at x = 10 share no area and don't overlap. A vertical segment at x = 10
    // does overlap an area ending at 10, because l <= r holds with both at 10.
    return degenerate ? (l <= r && t <= bt) : (l < r && t < bt);
}

// An outside library of the server, loaded once by name from beside the server.
HMODULE outsideLibrary(const char* name, HMODULE& cache)
{
    // A failed load leaves the cache at 0, so the next call tries again. A loaded library stays
    // loaded.
    if (!cache)
        cache = LoadLibraryA(outsideLibraryPath(name).c_str());
    return cache;
}
HMODULE g_annotationLibrary = 0;
HMODULE g_drawingLibrary = 0;

// The packed bitmap of an image object as a global memory block for the imaging control.
HGLOBAL toGlobal(const BITMAPINFOHEADER& bitmap)
{
    size_t actual = 0, room = 0;
    if (!imageBitmapSizes(bitmap, actual, room))
        return 0;
    // Header, palette and rows are copied as one run, without the spare room. The caller owns the
    // returned block and frees it; 0 means failure.
    const HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, actual);
    if (!g)
        return 0;
    void* p = GlobalLock(g);
    if (!p) {
        GlobalFree(g);
        return 0;
    }
    std::memcpy(p, &bitmap, actual);
    GlobalUnlock(g);
    return g;
}

// The control's picture taken back into a byte vector.
bool fromGlobal(HGLOBAL g, std::vector<BYTE>& out)
{
    if (!g)
        return false;
    // This can be more than was asked for at allocation, so the vector may carry bytes behind the
    // picture. Users of the result go by the header's own sizes.
    const SIZE_T size = GlobalSize(g);
    const void* p = GlobalLock(g);
    bool ok = p != nullptr;
    if (ok) {
        try {
            out.assign(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + size);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        GlobalUnlock(g);
    }
    // The block is taken over and freed on success and on failure alike, so callers may pass the
    // control's result straight in.
    GlobalFree(g);
    return ok;
}

} // namespace

size_t objectBlockSize(const ANNOTOBJ& o)
{
    // A result of 0 marks an image object whose bitmap header is unusable, whatever its extra
    // length is.
    const size_t g = groupSize(o);
    return g ? g + o.extraLength : 0;
}

ANNOTOBJ* copyObject(const ANNOTOBJ& o, bool* noMemory)
{
    *noMemory = false;
    // Null with noMemory false means the object itself is unusable; null with noMemory true means
    // the allocation failed. CopyObject reports only the second as an error.
    const size_t group = groupSize(o);
    if (!group)
        return nullptr;
    // Record and extra block share one allocation, so a single free releases the whole object.
    auto* copy = static_cast<ANNOTOBJ*>(std::calloc(1, group + o.extraLength));
    if (!copy) {
        *noMemory = true;
        return nullptr;
    }
    std::memcpy(copy, &o, std::min(usedSize(o), group));
    copy->index = 1;
    if (o.extraLength && o.extra) {
        // The copied record still carries the source's pointer. It is redirected into the copy's
        // own block, otherwise the copy would depend on the life of the original.
        copy->extra = reinterpret_cast<BYTE*>(copy) + group;
        std::memcpy(copy->extra, o.extra, o.extraLength);
    } else {
        // A length without a block behind it is reset, so that length and pointer agree in the
        // copy.
        copy->extraLength = 0;
        copy->extra = nullptr;
    }
    return copy;
}

HRESULT CImagePage::CopyObject(ANNOTOBJ* object, ANNOTOBJ** copy, DWORD* detail)
{
    // The copy belongs to the caller and isn't entered in the table. S_OK can come with a null
    // copy, so callers must test the pointer as well as the result.
    if (!copy)
        return S_OK;
    *copy = nullptr;
    if (!object || !isTableType(object->type))
        return S_OK; // a type outside the four groups gives no copy
    bool noMemory = false;
    *copy = copyObject(*object, &noMemory);
    if (noMemory) {
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CImagePage::GetObjectCount(DWORD* count)
{
    if (count)
        *count = DWORD(m_objects.size());
    return S_OK;
}

HRESULT CImagePage::GetObject(DWORD index, ANNOTOBJ** object, DWORD* detail)
{
    // Numbers run from 1 to the object count; 0 is refused. The pointer handed out is good until
    // the object is deleted, given a new text or replaced by a load.
    if (index < 1 || index > m_objects.size() || !object) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    *object = m_objects[index - 1];
    return S_OK;
}

HRESULT CImagePage::RotateObject(DWORD angle, ANNOTOBJ** object, DWORD* detail)
{
    if (!object || !*object) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    // The object is changed in place and needn't be in the page's table; LoadAnnotations uses this
    // for objects not yet taken over.
    ANNOTOBJ* o = *object;
    LONG W = width(), H = height();
    if (angle == 90 || angle == 270)
        std::swap(W, H);
    // With m_keepRects set the rectangle is left alone, while text angle, line points and bitmap
    // are still turned.
    if (!m_keepRects) {
        const RECT r = o->rect;
        switch (angle) {
        case 90:
            o->rect = RECT{r.top, W - r.right, r.bottom, W - r.left};
            break;
        case 180:
            // Each edge is measured from the opposite side, and left and right change roles so
            // that the result stays ordered. On a 100 x 50 page {10, 5, 30, 20} becomes {70, 30,
            // 90, 45}.
            o->rect = RECT{W - r.right, H - r.bottom, W - r.left, H - r.top};
            break;
        case 270:
            o->rect = RECT{H - r.bottom, r.left, H - r.top, r.right};
            break;
        default:
            break;
        }
    }
    if (isTextType(o->type)) {
        auto* t = reinterpret_cast<ANNOTOBJ_TEXT*>(o);
        // Text angles are in tenths of a degree. 2700 turned by 180 gives 4500, brought back to
        // 900; one subtraction is enough for a start below 3600.
        const int32_t add = angle == 90 ? 900 : angle == 180 ? 1800 : angle == 270 ? 2700 : 0;
        t->angle += add;
        if (t->angle > 3599)
            t->angle -= 3600;
    } else if (isLineType(o->type)) {
        // The points are page coordinates of their own, so they get the same mapping as the
        // corners of the rectangle.
        auto* l = reinterpret_cast<ANNOTOBJ_LINE*>(o);
        for (WORD i = 0; i < l->pointCount; ++i) {
            const POINT p = l->points[i];
            switch (angle) {
            case 90:
                l->points[i] = POINT{p.y, W - p.x};
                break;
            case 180:
                l->points[i] = POINT{W - p.x, H - p.y};
                break;
            case 270:
                l->points[i] = POINT{H - p.y, p.x};
                break;
            default:
                break;
            }
        }
    } else if (isImageType(o->type)) {
        return turnImageObject(angle, reinterpret_cast<ANNOTOBJ_IMAGE**>(object), detail);
    }
    return S_OK;
}

// Turns an image object's bitmap through the imaging control (its room holds either orientation).
HRESULT CImagePage::turnImageObject(DWORD angle, ANNOTOBJ_IMAGE** object, DWORD* detail)
{
    // The control takes hundredths of a degree and counts the other way round: the page's 90 is
    // -9000 and its 270 is 9000. Angles that are not quarter turns leave the bitmap untouched.
    int32_t hundredths = 0;
    switch (angle) {
    case 0:
        hundredths = 0;
        break;
    case 90:
        hundredths = -9000;
        break;
    case 180:
        hundredths = 18000;
        break;
    case 270:
        hundredths = 9000;
        break;
    default:
        return S_OK;
    }
    ANNOTOBJ_IMAGE* o = *object;
    // Room is measured on the bitmap as it is now, before turning; it is the limit for what may be
    // written back.
    size_t actual = 0, room = 0;
    if (!imageBitmapSizes(o->bitmap, actual, room)) {
        setDetail(detail, kDetailFailure);
        return E_FAIL;
    }
    OwnerWindow* owner = ownerWindowObject();
    std::unique_ptr<CLead> lead = CLead::create(owner ? owner->window : 0);
    if (!lead) {
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }
    const HGLOBAL in = toGlobal(o->bitmap);
    const bool given = in && lead->SetDIB(in) == kLeadOk;
    // The block is freed whether or not the control took the picture.
    if (in)
        GlobalFree(in);
    std::vector<BYTE> turned;
    if (!given || lead->Rotate(hundredths, TRUE, 0xFFFFFF) != kLeadOk || !fromGlobal(lead->GetDIB(), turned) ||
        turned.size() < sizeof(BITMAPINFOHEADER)) {
        setDetail(detail, kDetailFailure);
        return E_FAIL;
    }
    BITMAPINFOHEADER h;
    // Copied out rather than read in place, because the bytes in the vector carry no alignment
    // promise for the header.
    std::memcpy(&h, turned.data(), sizeof h);
    size_t newActual = 0, newRoom = 0;
    // The control may return another depth or palette, so the size is taken anew. It must fit the
    // object's room, or the extra block behind would be overwritten, and must be covered by the
    // bytes received.
    if (!imageBitmapSizes(h, newActual, newRoom) || newActual > room || newActual > turned.size()) {
        setDetail(detail, kDetailFailure);
        return E_FAIL;
    }
    // Written into the same block, so the object's address and its extra pointer stay valid.
    std::memcpy(&o->bitmap, turned.data(), newActual);
    return S_OK;
}

HRESULT CImagePage::LoadAnnotations(HWND owner, const char* path, DWORD page, DWORD* detail)
{
    const HMODULE lib = outsideLibrary("Z7ezuror.so", g_annotationLibrary);
    // The entry is looked up by its ordinal, 3 for reading; SaveAnnotations uses 4.
    auto read = lib ? reinterpret_cast<EzrReadAnnotationsProc>(GetProcAddress(lib, MAKEINTRESOURCEA(3))) : nullptr;
    std::vector<ANNOTOBJ*> list;
    int count = 0;
    try {
        // The reader fills an array of the full table size, so the slots must exist before the
        // call. If this allocation fails, the page's objects are untouched.
        list.assign(size_t(kAnnotObjMax), nullptr);
    } catch (const std::bad_alloc&) {
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }
    if (!read || read(path, int(page), list.data(), &count, owner) < 0 || count < 0 || count > kAnnotObjMax) {
        // A failed read also empties the object table, so callers must not go on using object
        // pointers they got before. The kept objects stay.
        freeObjects();
        setDetail(detail, kDetailFailure);
        return E_FAIL;
    }
    // Shrinks the list to the slots the reader reported; entries in it may still be null and are
    // skipped below.
    list.resize(size_t(count));
    // Image objects stored turned are turned upright; their rectangles already are.
    m_keepRects = 1;
    bool turned = true;
    for (ANNOTOBJ*& o : list) {
        if (!o || !isImageType(o->type))
            continue;
        const int32_t code = reinterpret_cast<ANNOTOBJ_IMAGE*>(o)->values[0];
        // The stored code tells how the bitmap lies, and the angle chosen is the turn that undoes
        // it: 2 takes 270, 3 takes 180, 4 takes 90. Any other code means no turn.
        const DWORD angle = code == 2 ? 270 : code == 3 ? 180 : code == 4 ? 90 : 0;
        DWORD d = 0;
        if (angle && FAILED(RotateObject(angle, &o, &d))) {
            turned = false;
            break;
        }
    }
    // Reset before either way out, or later calls of RotateObject would leave rectangles unturned.
    m_keepRects = 0;
    if (!turned) {
        // These blocks have not reached a table yet, so they are freed here; the old objects go
        // too, as after a failed read.
        for (ANNOTOBJ* o : list)
            std::free(o);
        freeObjects();
        setDetail(detail, kDetailFailure);
        return E_FAIL;
    }
    // The objects the tables held before are replaced, and freed.
    freeObjects();
    freeKept();
    for (ANNOTOBJ* o : list) {
        if (!o)
            continue;
        (isTableType(o->type) ? m_objects : m_kept).push_back(o);
    }
    setDetail(detail, 0);
    return S_OK;
}

HRESULT CImagePage::SaveAnnotations(HWND owner, const char* path, DWORD page, DWORD* detail)
{
    const HMODULE lib = outsideLibrary("Z7ezuror.so", g_annotationLibrary);
    auto write = lib ? reinterpret_cast<EzrWriteAnnotationsProc>(GetProcAddress(lib, MAKEINTRESOURCEA(4))) : nullptr;
    std::vector<ANNOTOBJ*> list;
    try {
        list.reserve(m_kept.size() + m_objects.size());
        // Kept objects come first, then the table in its own order. The list only borrows the
        // pointers: the page still owns them after the write. A page without objects still calls
        // the library, with a count of 0.
        list.insert(list.end(), m_kept.begin(), m_kept.end());
        list.insert(list.end(), m_objects.begin(), m_objects.end());
    } catch (const std::bad_alloc&) {
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }
    if (!write || write(path, int(page), list.data(), int(list.size()), owner) < 0) {
        setDetail(detail, kDetailFailure);
        return E_FAIL;
    }
    setDetail(detail, 0);
    return S_OK;
}

HRESULT CImagePage::AddObject(ANNOTOBJ** object, DWORD* index, DWORD* detail)
{
    if (!object || !*object) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    // Nothing is stored in this case, so the object stays the caller's to free, as it does after
    // E_FAIL.
    if (m_objects.size() >= size_t(kAnnotObjMax)) {
        // The viewer reads a full table from the detail: the call itself succeeds.
        setDetail(detail, kDetailArgument);
        return S_OK;
    }
    try {
        (*object)->index = WORD(m_objects.size());
        // From here on the page frees the block. The record's own index field got the zero-based
        // place, while *index returns the number counted from 1: the first object holds 0 and is
        // reported as 1.
        m_objects.push_back(*object);
    } catch (const std::bad_alloc&) {
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }
    if (index)
        *index = DWORD(m_objects.size());
    setDetail(detail, 0);
    return S_OK;
}

HRESULT CImagePage::DeleteObject(DWORD index, DWORD* detail)
{
    if (index < 1 || index > m_objects.size()) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    std::free(m_objects[index - 1]);
    // The objects behind move down by one: after deleting number 2 of 4, the former 3 and 4 are
    // reached as 2 and 3.
    m_objects.erase(m_objects.begin() + ptrdiff_t(index - 1));
    return S_OK;
}

HRESULT CImagePage::ReorderObject(DWORD* index, DWORD how, DWORD* detail)
{
    const size_t n = m_objects.size();
    if (!index || *index < 1 || *index > n) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    setDetail(detail, 0);
    // On return *index holds the object's new number, or the old one when it is already at the end
    // asked for or `how` is unknown.
    const size_t i = *index - 1; // zero-based
    auto moveTo = [this](size_t from, size_t to) {
        ANNOTOBJ* o = m_objects[from];
        // Erasing first frees a slot, so the insertion needs no new memory and can't throw. The
        // target is the place in the finished list, since the objects behind `from` have moved
        // down by one.
        m_objects.erase(m_objects.begin() + ptrdiff_t(from));
        m_objects.insert(m_objects.begin() + ptrdiff_t(to), o);
    };
    switch (how) {
    case 0:
        // Moves to the end of the table, the place BurnIn draws last when it burns the whole
        // table.
        if (i + 1 < n) {
            moveTo(i, n - 1);
            *index = DWORD(n);
        }
        break;
    case 1:
        if (i > 0) {
            moveTo(i, 0);
            *index = 1;
        }
        break;
    case 2:
        if (i + 1 < n) {
            // Looks for the next object that overlaps this one and goes just behind it, since
            // passing objects it doesn't touch would change nothing visible. With i = 1 and the
            // first overlap at p = 3, the object lands at place 3 and *index becomes 4.
            size_t p = i + 1;
            while (p < n && !overlaps(m_objects[p]->rect, m_objects[i]->rect))
                ++p;
            if (p < n) {
                moveTo(i, p);
                *index = DWORD(p + 1);
            } else {
                // Nothing further on overlaps, so it moves by a single step and the order still
                // changes.
                std::swap(m_objects[i], m_objects[i + 1]);
                *index += 1;
            }
        }
        break;
    case 3:
        if (i > 0) {
            size_t p = i; // candidates i - 1 down to 0, kept one above to stay unsigned
            while (p > 0 && !overlaps(m_objects[p - 1]->rect, m_objects[i]->rect))
                --p;
            // The loop stops with the overlapping object at p - 1, and this one takes its place.
            // From i = 3 with an overlap at place 1, p is 2, the object lands at place 1 and
            // *index becomes 2.
            if (p > 0) {
                moveTo(i, p - 1);
                *index = DWORD(p);
            } else {
                std::swap(m_objects[i], m_objects[i - 1]);
                *index -= 1;
            }
        }
        break;
    default:
        break;
    }
    return S_OK;
}

HRESULT CImagePage::MoveObject(DWORD from, DWORD to, DWORD* detail)
{
    const size_t n = m_objects.size();
    if (from < 1 || from > n || to < 1 || to > n) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    // `to` is the object's number after the move. With A B C D, moving 1 to 3 first leaves B C D
    // and then gives B C A D.
    ANNOTOBJ* o = m_objects[from - 1];
    m_objects.erase(m_objects.begin() + ptrdiff_t(from - 1));
    m_objects.insert(m_objects.begin() + ptrdiff_t(to - 1), o);
    return S_OK;
}

HRESULT CImagePage::SetObjectText(DWORD index, const char* text, const LOGFONTA* font, const COLORREF* color,
                                  DWORD* detail)
{
    // Only a text object has a text to replace.
    if (index < 1 || index > m_objects.size() || !text || !isTextType(m_objects[index - 1]->type)) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    const size_t length = std::strlen(text);
    // textLength is a WORD, so 65535 bytes is the longest text it can describe.
    if (length > 0xFFFF) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    const auto* old = reinterpret_cast<const ANNOTOBJ_TEXT*>(m_objects[index - 1]);
    // The same measure as groupSize, closing zero and rounding to 8 included, so that
    // objectBlockSize and copyObject agree with the block made here.
    const size_t group = (offsetof(ANNOTOBJ_TEXT, text) + length + 1 + 7) & ~size_t(7);
    const DWORD extraLength = old->common.extra ? old->common.extraLength : 0;
    // The text lies inside the block, so another length needs a new block. Until it exists the old
    // object is left as it was, and a failed allocation changes nothing.
    auto* t = static_cast<ANNOTOBJ_TEXT*>(std::calloc(1, group + extraLength));
    if (!t) {
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }
    t->common = old->common;
    t->common.extraLength = extraLength;
    // The common part was copied whole with the old extra pointer; it must point into the new
    // block before the old one is freed.
    t->common.extra = extraLength ? reinterpret_cast<BYTE*>(t) + group : nullptr;
    if (extraLength)
        std::memcpy(t->common.extra, old->common.extra, extraLength);
    t->backColor = old->backColor;
    t->angle = old->angle;
    t->scale = old->scale;
    // A null colour or font keeps the object's present one.
    t->textColor = color ? *color : old->textColor;
    t->font = font ? *font : old->font;
    t->textLength = WORD(length);
    std::memcpy(t->text, text, length + 1);
    // Freed only after everything has been copied, so text, font and color may point into the old
    // object. Pointers to it from GetObject end here.
    std::free(m_objects[index - 1]);
    m_objects[index - 1] = &t->common;
    return S_OK;
}

// ---- burn-in ------------------------------------------------------------------------------------

namespace {

// Same padding as fileStride, for any width and depth: 10 pixels at 24 bits give (240 + 31) / 32 =
// 8 words, 32 bytes.
size_t strideFor(int64_t width, int bits) { return size_t(((width * bits + 31) / 32) * 4); }

} // namespace

// Puts an image object's bitmap into the displayed rows: the control converts it to the page's
// colours and resizes it to the object's rectangle; the part on the page goes in under a mask of
// that part.
HRESULT CImagePage::burnImageObject(const ANNOTOBJ_IMAGE& o, BYTE* rows, DWORD* detail)
{
    const bool quarter = m_rotation == 90 || m_rotation == 270;
    // The page's size as displayed, because the object's rectangle and the rows passed in are in
    // displayed orientation.
    const int32_t dw = quarter ? height() : width(), dh = quarter ? width() : height();
    const RECT r = normalised(o.common.rect);
    const RECT v{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, dw),
                 std::min<LONG>(r.bottom, dh)};
    // An object wholly off the page, or one without width or height, has nothing to burn and
    // counts as done.
    if (v.right <= v.left || v.bottom <= v.top || r.right <= r.left || r.bottom <= r.top)
        return S_OK;
    OwnerWindow* owner = ownerWindowObject();
    std::unique_ptr<CLead> lead = CLead::create(owner ? owner->window : 0);
    if (!lead) {
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }
    const HGLOBAL in = toGlobal(o.bitmap);
    const bool given = in && lead->SetDIB(in) == kLeadOk;
    if (in)
        GlobalFree(in);
    const int bpp = bitCount();
    bool ok = given;
    if (ok && bpp == 24) {
        ok = lead->ColorRes(24, 0, 0, int16_t(m_colours)) == kLeadOk;
    } else if (ok) {
        // The control gets the page's own palette, so that the converted pixels are indices into
        // it and can be pasted without another mapping.
        for (DWORD i = 0; i < m_colours; ++i) {
            const RGBQUAD& q = m_info->bmiColors[i];
            // RGBQUAD stores blue first, while COLORREF has red in the low byte: red 0x10, green
            // 0x20, blue 0x30 gives 0x302010.
            lead->SetUserPalette(int16_t(i), COLORREF(q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16)));
        }
        ok = lead->ColorRes(int16_t(bpp), 16, 0, int16_t(m_colours)) == kLeadOk;
    }
    std::vector<BYTE> picture;
    // Scaled to the full rectangle before cutting; scaling to the visible part would squeeze the
    // whole picture into it.
    ok = ok && lead->Size(float(r.right - r.left), float(r.bottom - r.top), 1) == kLeadOk &&
         fromGlobal(lead->GetDIB(), picture);
    if (ok && (v.left != r.left || v.top != r.top || v.right != r.right || v.bottom != r.bottom)) {
        // The offsets are relative to the object. For a rectangle {-20, 10, 80, 60} on a 200 x 100
        // page the cut starts at 20, 0 and is 80 x 50.
        auto cut = kv::imagekit::trim(picture, v.left - r.left, v.top - r.top, v.right - v.left, v.bottom - v.top);
        ok = cut.has_value();
        if (ok)
            picture = std::move(*cut);
    }
    if (!ok || picture.size() < sizeof(BITMAPINFOHEADER)) {
        setDetail(detail, kDetailFailure);
        return E_FAIL;
    }
    // The mask: the visible part of the rectangle.
    const size_t maskStride = strideFor(dw, 1);
    std::vector<BYTE> mask;
    try {
        // A 1-bit bitmap of the whole displayed page: header, two palette entries of 4 bytes, then
        // the rows. Everything starts at zero, so pixels not set below stay outside the mask.
        mask.assign(sizeof(BITMAPINFOHEADER) + 8 + maskStride * size_t(dh), 0);
    } catch (const std::bad_alloc&) {
        setDetail(detail, kDetailFailure);
        return E_FAIL;
    }
    auto* mh = reinterpret_cast<BITMAPINFOHEADER*>(mask.data());
    mh->biSize = 40;
    mh->biWidth = dw;
    mh->biHeight = dh;
    mh->biPlanes = 1;
    mh->biBitCount = 1;
    mh->biClrUsed = 2;
    BYTE* mrows = mask.data() + sizeof(BITMAPINFOHEADER) + 8;
    // Rows run bottom-up while the rectangle counts from the top. With a height of 100, a part
    // from 10 to 60 fills rows 40 to 89. The leftmost pixel is the highest bit: x = 10 sets 0x20
    // in byte 1.
    for (LONG y = dh - v.bottom; y < dh - v.top; ++y)
        for (LONG x = v.left; x < v.right; ++x)
            mrows[size_t(y) * maskStride + size_t(x >> 3)] |= BYTE(0x80 >> (x & 7));
    RECT pr = v;
    if (!pasteDisplayed(&pr, rows, reinterpret_cast<const BITMAPINFO*>(picture.data()),
                        reinterpret_cast<const BITMAPINFO*>(mask.data()), detail))
        return E_FAIL;
    return S_OK;
}

HRESULT CImagePage::BurnIn(const DWORD* indices, DWORD count, BOOL listed, DWORD* detail)
{
    // S_FALSE is a success code, so FAILED doesn't catch it; callers that care must compare the
    // result.
    if (m_objects.empty())
        return S_FALSE;
    if (!m_info) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    DWORD dpi = 0, unusedY = 0;
    // The drawing uses one resolution, the horizontal one as displayed, because it works on turned
    // rows.
    GetResolution(&dpi, &unusedY, TRUE);
    const int32_t w = width(), h = height();
    const int bpp = bitCount();
    const size_t stride = fileStride();
    // Room for either orientation, and for the deskew that WriteImage may apply.
    const size_t room = std::max({stride * size_t(h), strideFor(h, bpp) * size_t(w), 2 * stride * size_t(h)});
    std::vector<BYTE> block;
    try {
        // Header, palette and rows lie in one block, and the header is a private copy: it can take
        // the turned size without changing the page's own.
        block.assign(m_infoSize + room, 0);
    } catch (const std::bad_alloc&) {
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }
    std::memcpy(block.data(), m_info, m_infoSize);
    auto* info = reinterpret_cast<BITMAPINFO*>(block.data());
    BYTE* rows = block.data() + m_infoSize;
    RECT whole{0, 0, w, h};
    // The whole page is held in memory from here on; the stored pixels don't change until
    // WriteImage at the end.
    if (FAILED(ReadImage(&whole, rows, 0, detail)))
        return E_FAIL;
    // Into displayed orientation.
    if (m_rotation == 90 || m_rotation == 180 || m_rotation == 270) {
        CPageBitmap stored, shown;
        stored.Attach(w, h, bpp, INT(stride), rows);
        // Objects are placed in displayed coordinates, so the rows must lie the same way before
        // anything is drawn.
        const int r = m_rotation == 90 ? shown.Rotate90(stored) : m_rotation == 180 ? shown.Rotate180(stored)
                                                                                  : shown.Rotate270(stored);
        if (r != 0) {
            setDetail(detail, kDetailNoMemory);
            return E_FAIL;
        }
        std::memcpy(rows, shown.pixels(), shown.size());
        // The drawing library gets its geometry from this header, so it must describe the turned
        // rows.
        info->bmiHeader.biWidth = shown.width();
        info->bmiHeader.biHeight = shown.height();
        info->bmiHeader.biSizeImage = shown.size();
    }
    const HMODULE lib = outsideLibrary("Q7rmsfmg.so", g_drawingLibrary);
    auto draw = lib ? reinterpret_cast<Edit2ImageProc>(GetProcAddress(lib, "imfd_edit2image")) : nullptr;
    OwnerWindow* owner = ownerWindowObject();
    const HANDLE dc = owner ? owner->window : 0;
    // Each object has its own detail value, which is dropped: one that can't be burnt doesn't stop
    // the others. Without the drawing library, only image objects go in.
    auto burn = [&](const ANNOTOBJ* o) {
        DWORD d = 0;
        if (isImageType(o->type))
            burnImageObject(*reinterpret_cast<const ANNOTOBJ_IMAGE*>(o), rows, &d);
        else if (draw)
            draw(dc, o, info, rows, int(dpi));
    };
    if (listed) {
        // The list is burnt from its end, so its first entry comes out on top: {3, 1} draws object
        // 1, then object 3. Numbers outside the table are skipped, and a null list burns nothing.
        for (DWORD k = count; k >= 1 && indices; --k)
            if (indices[k - 1] >= 1 && indices[k - 1] <= m_objects.size())
                burn(m_objects[indices[k - 1] - 1]);
    } else {
        // Table order, so later objects cover earlier ones. The objects stay in the table after
        // burning.
        for (const ANNOTOBJ* o : m_objects)
            burn(o);
    }
    // Back into stored orientation, and into the pixel storage.
    if (m_rotation == 90 || m_rotation == 180 || m_rotation == 270) {
        CPageBitmap shown, stored;
        shown.Attach(info->bmiHeader.biWidth, info->bmiHeader.biHeight, bpp,
                     INT(strideFor(info->bmiHeader.biWidth, bpp)), rows);
        // The inverse of the turn made above: 270 undoes 90, 90 undoes 270, and 180 undoes itself.
        const int r = m_rotation == 90 ? stored.Rotate270(shown) : m_rotation == 180 ? stored.Rotate180(shown)
                                                                                   : stored.Rotate90(shown);
        if (r != 0) {
            setDetail(detail, kDetailNoMemory);
            return E_FAIL;
        }
        std::memcpy(rows, stored.pixels(), stored.size());
    }
    // Stored coordinates again, covering the whole page, to match the rows after turning back.
    RECT area{0, 0, w, h};
    if (FAILED(WriteImage(&area, nullptr, rows, 0, detail)))
        return E_FAIL;
    return S_OK;
}

} // namespace kv::ifio
