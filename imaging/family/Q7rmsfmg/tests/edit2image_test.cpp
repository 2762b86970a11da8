// imfd_edit2image bound by name as its callers bind it: what each object kind changes in a page's
// rows, and what it leaves alone.
#include "imaging/family/Q7rmsfmg/q7rmsfmg.h"

#include "platform/com/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace edit2image_test {

namespace {

// W must stay a multiple of 4: the page is laid out with W * 3 = 240 bytes per row and no padding,
// which matches the library's 4-byte row alignment only then.
constexpr int W = 80, H = 60;

// A 24-bit white page (bottom-up rows) with its header in front.
struct Page {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(40 + size_t(W) * 3 * H, 0xFF);
    Page()
    {
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(bytes.data());
        // The buffer starts out as 0xFF throughout, so the header has to be cleared first; this
        // also leaves biCompression at 0, which is BI_RGB.
        std::memset(h, 0, 40);
        h->biSize = 40;
        h->biWidth = W;
        h->biHeight = H;
        h->biPlanes = 1;
        h->biBitCount = 24;
    }
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(bytes.data()); }
    BYTE* rows() { return bytes.data() + 40; }
    // Red, green, blue of displayed pixel (x, top-down y).
    uint32_t at(int x, int y) const
    {
        // Rows are stored bottom-up, so displayed row 0 is stored row 59.
        const uint8_t* p = bytes.data() + 40 + size_t(H - 1 - y) * W * 3 + size_t(x) * 3;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

// Looks in the directory named by the environment variable, or else in the current one. Returns
// null if the library or the symbol is not found; the module is not released, so the pointer stays
// usable.
Edit2ImageProc bind()
{
    const char* dir = std::getenv("KV_Q7RMSFMG_DIR");
    const HMODULE m = LoadLibraryA((std::string(dir ? dir : ".") + "/Q7rmsfmg.so").c_str());
    return m ? reinterpret_cast<Edit2ImageProc>(GetProcAddress(m, "imfd_edit2image")) : nullptr;
}

// Returns zeroed memory that the caller must release with std::free. The size is separate from T
// because line objects carry a variable number of points. Fields left unset are zero, so an object
// without a colour draws in black.
template <class T>
T* make(size_t size, BYTE type, RECT rect)
{
    auto* o = static_cast<T*>(std::calloc(1, size));
    reinterpret_cast<ANNOTOBJ*>(o)->type = type;
    reinterpret_cast<ANNOTOBJ*>(o)->rect = rect;
    return o;
}

TEST(Edit2Image, EachKindChangesItsOwnPixels)
{
    const Edit2ImageProc draw = bind();
    ASSERT_NE(nullptr, draw);
    struct Case {
        const char* name;
        std::function<ANNOTOBJ*()> object;
        std::function<bool(int, int)> inside; // pixels allowed to change
        std::function<void(const Page&)> check;
    } cases[] = {
        {"filled rectangle",
         [] {
             auto* a = make<ANNOTOBJ_AREA>(sizeof(ANNOTOBJ_AREA), 24, {10, 10, 20, 15});
             // A COLORREF has red in its low byte, whereas at() puts red in the high one, so this
             // reads back as 0xFF0000.
             a->color = 0x0000FF; // red
             return &a->common;
         },
         [](int x, int y) { return x >= 10 && x < 20 && y >= 10 && y < 15; },
         [](const Page& p) { EXPECT_EQ(0xFF0000u, p.at(15, 12)); }},
        {"hollow rectangle: a frame of the line width",
         [] {
             auto* a = make<ANNOTOBJ_AREA>(sizeof(ANNOTOBJ_AREA), 18, {10, 10, 30, 30});
             a->lineWidth = 3;
             return &a->common;
         },
         [](int x, int y) { return x >= 10 && x < 30 && y >= 10 && y < 30 && (x < 13 || x >= 27 || y < 13 || y >= 27); },
         [](const Page& p) {
             // Column 12 is the last of the left strip, which covers 10 to 12; (20, 20) lies in
             // the untouched middle.
             EXPECT_EQ(0u, p.at(12, 20));
             EXPECT_EQ(0xFFFFFFu, p.at(20, 20));
         }},
        {"highlight: multiplied over the page",
         [] {
             auto* a = make<ANNOTOBJ_AREA>(sizeof(ANNOTOBJ_AREA), 2, {0, 0, 40, 40});
             a->color = 0x00FFFF; // yellow
             return &a->common;
         },
         [](int x, int y) { return x < 40 && y < 40; },
         [](const Page& p) { EXPECT_EQ(0xFFFF00u, p.at(5, 5)); }},
        {"line with an arrow at its last point",
         [] {
             auto* l = make<ANNOTOBJ_LINE>(offsetof(ANNOTOBJ_LINE, points) + 2 * sizeof(POINT), 8, {10, 30, 60, 30});
             l->lineWidth = 1;
             l->arrow = 2;
             l->pointCount = 2;
             l->points[0] = {10, 30};
             l->points[1] = {60, 30};
             return &l->common;
         },
         [](int x, int y) { return x >= 9 && x <= 61 && y >= 24 && y <= 36; },
         [](const Page& p) {
             EXPECT_EQ(0u, p.at(30, 30));
             // The head is 8 pixels long, so 4 back from the tip at x = 60 it reaches about 2
             // pixels to each side of the line. The next check takes the mirrored spot, 4 in from
             // x = 10.
             EXPECT_EQ(0u, p.at(56, 28)) << "the head is wider than the line";
             EXPECT_EQ(0xFFFFFFu, p.at(14, 28)) << "no head at the first point";
         }},
    };
    for (const Case& c : cases) {
        // A fresh white page for each case, so any pixel outside the allowed area that is no
        // longer white was changed by this object.
        Page page;
        ANNOTOBJ* o = c.object();
        ASSERT_EQ(0, draw(0, o, page.info(), page.rows(), 96)) << c.name;
        std::free(o);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (!c.inside(x, y)) {
                    ASSERT_EQ(0xFFFFFFu, page.at(x, y)) << c.name << " changed " << x << "," << y;
                }
        c.check(page);
    }
    // An image object is not drawn here.
    Page page;
    auto* im = make<ANNOTOBJ>(sizeof(ANNOTOBJ_IMAGE), 21, {0, 0, 5, 5});
    // The page is valid and the pointers are set, so -1 here comes from the type being refused.
    EXPECT_EQ(-1, draw(0, im, page.info(), page.rows(), 96));
    std::free(im);
}

} // namespace

} // namespace edit2image_test
