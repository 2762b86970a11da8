/*
 * Draws one annotation object by handing a scaled copy of it to the drawing library. The bytes
 * that drawing needs are copied to a heap block, and coordinates and line widths in the copy are
 * taken to view scale, so the caller's object is left as it was. The library is loaded on first
 * use and kept for later calls.
 */
#include "imaging/family/Q7RMIVEV/q7rmivev.h"

#include "imaging/family/Q7rmsfmg/q7rmsfmg.h"
#include "platform/com/module.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The bytes of an object's block that drawing reads: its group data and variable part.
size_t drawnSize(const ANNOTOBJ* o)
{
    // Lists the object types this module draws; 0 means not drawn and makes the caller return -1.
    // The object's own pointCount or textLength gives the size of the variable part, so its block
    // must really hold that much. The extra byte for text is the terminator.
    switch (o->type) {
    case 2: case 18: case 24:
        return sizeof(ANNOTOBJ_AREA);
    case 8: case 16:
        return offsetof(ANNOTOBJ_LINE, points) +
               sizeof(POINT) * reinterpret_cast<const ANNOTOBJ_LINE*>(o)->pointCount;
    case 1: case 4: case 20: case 23:
        return offsetof(ANNOTOBJ_TEXT, text) + reinterpret_cast<const ANNOTOBJ_TEXT*>(o)->textLength + 1;
    default:
        return 0;
    }
}

// Positions divide before they multiply, so they snap to whole reduction steps: 7 at 2:3 gives 3 *
// 3 = 9. Lengths multiply first and keep more precision: 7 * 3 / 2 = 10. The minimum of 1 keeps
// thin lines from vanishing.
struct Scale {
    LONG divX, divY, facX, facY;
    POINT origin;
    LONG x(LONG v) const { return v / divX * facX - origin.x; }
    LONG y(LONG v) const { return v / divY * facY - origin.y; }
    LONG length(LONG v) const { return std::max<LONG>(1, v * facX / divX); }
};

Edit2ImageProc drawer()
{
    // A static initialiser runs once, even with several threads, and a failed load is remembered
    // as null too.
    static Edit2ImageProc proc = [] {
        HMODULE m = LoadLibraryA("Q7rmsfmg.so");
        return m ? reinterpret_cast<Edit2ImageProc>(GetProcAddress(m, "imfd_edit2image")) : nullptr;
    }();
    return proc;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int ivev_DrawObject(const ANNOTOBJ* object, const BITMAPINFO* info,
                                                                      BYTE* rows, POINT origin, SIZE reduction,
                                                                      SIZE enlargement, int xdpi, int /*ydpi*/)
{
    if (!object || !info || !rows || info->bmiHeader.biBitCount != 24 || reduction.cx < 1 || reduction.cy < 1 ||
        enlargement.cx < 1 || enlargement.cy < 1)
        return -1;
    const size_t size = drawnSize(object);
    if (size == 0)
        return -1;
    const Edit2ImageProc draw = drawer();
    if (!draw)
        return -2;
    std::unique_ptr<BYTE, decltype(&std::free)> block(static_cast<BYTE*>(std::malloc(size)), &std::free);
    if (!block)
        return -4;
    std::memcpy(block.get(), object, size);
    auto* o = reinterpret_cast<ANNOTOBJ*>(block.get());
    // The copy ends at the drawn part, so it is not to lead to the original's extra data.
    o->extra = nullptr;
    o->extraLength = 0;
    const Scale s{reduction.cx, reduction.cy, enlargement.cx, enlargement.cy, origin};
    o->rect = {s.x(o->rect.left), s.y(o->rect.top), s.x(o->rect.right), s.y(o->rect.bottom)};
    switch (o->type) {
    case 18: {
        auto* a = reinterpret_cast<ANNOTOBJ_AREA*>(o);
        a->lineWidth = s.length(a->lineWidth);
        break;
    }
    case 8:
    case 16: {
        auto* l = reinterpret_cast<ANNOTOBJ_LINE*>(o);
        // The field is one byte; without the cap a scaled width of 260 would wrap to 4.
        l->lineWidth = BYTE(std::min<LONG>(255, s.length(l->lineWidth)));
        for (WORD i = 0; i < l->pointCount; ++i)
            l->points[i] = {s.x(l->points[i].x), s.y(l->points[i].y)};
        break;
    }
    default:
        break;
    }
    // Fonts grow with the resolution: the view's resolution is the page's at the scale.
    const int dpi = int(std::max<int64_t>(1, int64_t(xdpi > 0 ? xdpi : 96) * enlargement.cx / reduction.cx));
    return draw(0, o, info, rows, dpi);
}

KV_EXPORT_ORDINALS({10, "ivev_DrawObject"});
