// The page object's annotation slots: turning objects, the table operations, text replacement,
// copies and burn-in through the drawing library.
#include "imaging/container/ifio/page/imagepage.h"

#include "imaging/container/ifio/page/lead.h"
#include "pagefixtures.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace pagetest;

namespace {

// Google Test builds a new fixture object for each test, so every test gets its own folder member
// and runs useOutsideLibraries before its body. Annotation objects are C heap blocks: once
// AddObject has taken one the test no longer frees it, while a block the page never took, refused
// or gave back as a copy is released with std::free.
class AnnotTest : public ::testing::Test {
protected:
    void SetUp() override { useOutsideLibraries(); }
    Folder folder;
};

// Builds an image annotation as one zeroed block holding the object head, a BITMAPINFOHEADER, 256
// palette entries and 8-bit rows. The value callback gets y counted from the first stored row,
// which is the bottom row on screen. The caller owns the block until AddObject takes it.
ANNOTOBJ* imageObject(RECT rect, int32_t w, int32_t h, BYTE (*value)(int32_t, int32_t))
{
    const size_t stride = strideOf(w, 8);
    // The room covers the bitmap both upright and turned a quarter, because row padding makes the
    // two sizes differ. A 3 x 2 picture needs 2 rows of 4 bytes, 8 in all, but turned it is 2 x 3
    // and needs 3 rows of 4, so 12 bytes are reserved behind the header and palette.
    const size_t room = 40 + 1024 + std::max(stride * size_t(h), strideOf(h, 8) * size_t(w));
    auto* o = static_cast<ANNOTOBJ_IMAGE*>(std::calloc(1, offsetof(ANNOTOBJ_IMAGE, bitmap) + room));
    o->common.type = 21;
    o->common.rect = rect;
    // This is the orientation code: 1 means the bitmap is stored upright. The annotation library
    // test sets it to 2 to get a turned picture.
    o->values[0] = 1;
    BITMAPINFOHEADER& b = o->bitmap;
    b.biSize = 40;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = 8;
    auto* pal = reinterpret_cast<RGBQUAD*>(&b + 1);
    // A grey ramp makes pixel value v show as grey level v, so a picture filled with 0 is black.
    // biClrUsed stays 0 from calloc, which for 8 bits means the full 256 entries.
    for (int i = 0; i < 256; ++i)
        pal[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    BYTE* rows = reinterpret_cast<BYTE*>(pal + 256);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            rows[size_t(y) * stride + size_t(x)] = value(x, y);
    return &o->common;
}

TEST_F(AnnotTest, RotateObjectTurnsRectanglesTextAnglesPointsAndImages)
{
    // Stored page 100 x 200.
    const Dib dib = makeDib(100, 200, 1, [](int32_t, int32_t) { return 0u; });
    IImagePage* page = bitmapPage(folder, dib);
    DWORD d = 0;
    struct Case {
        DWORD angle;
        // Expected results for the rectangle {10, 20, 30, 60}. At 90 the old top becomes the left
        // edge and the new top is 200 - 30 = 170; at 180 the left is 100 - 30 = 70 and the top 200
        // - 60 = 140; at 270 the left is 100 - 60 = 40 and the top is the old left, 10. An angle
        // of 45 leaves the rectangle alone and still returns S_OK.
        RECT out;
    } cases[] = {{90, {20, 170, 60, 190}}, {180, {70, 140, 90, 180}}, {270, {40, 10, 80, 30}}, {45, {10, 20, 30, 60}}};
    for (const Case& c : cases) {
        ANNOTOBJ* o = areaObject({10, 20, 30, 60});
        ASSERT_EQ(S_OK, page->RotateObject(c.angle, &o, &d));
        EXPECT_EQ(c.out.left, o->rect.left) << c.angle;
        EXPECT_EQ(c.out.top, o->rect.top) << c.angle;
        EXPECT_EQ(c.out.right, o->rect.right) << c.angle;
        EXPECT_EQ(c.out.bottom, o->rect.bottom) << c.angle;
        std::free(o);
    }
    // Text: four quarter turns come back; 3000 + 900 passes 3599.
    ANNOTOBJ* t = textObject({0, 0, 10, 10}, "x", 1234);
    // Text angles are in tenths of a degree, so each quarter turn adds 900 and the sum wraps at
    // 3600: 1234 + 4 * 900 = 4834, less 3600 is 1234 again.
    for (int i = 0; i < 4; ++i)
        page->RotateObject(90, &t, &d);
    EXPECT_EQ(1234, reinterpret_cast<ANNOTOBJ_TEXT*>(t)->angle);
    reinterpret_cast<ANNOTOBJ_TEXT*>(t)->angle = 3000;
    page->RotateObject(90, &t, &d);
    // 3000 + 900 = 3900, which wraps to 300.
    EXPECT_EQ(300, reinterpret_cast<ANNOTOBJ_TEXT*>(t)->angle);
    std::free(t);
    // Lines: (10, 20) turned by 90 on the 100 x 200 page is (20, 190).
    ANNOTOBJ* l = lineObject({{10, 20}, {0, 0}});
    page->RotateObject(90, &l, &d);
    EXPECT_EQ(20, reinterpret_cast<ANNOTOBJ_LINE*>(l)->points[0].x);
    EXPECT_EQ(190, reinterpret_cast<ANNOTOBJ_LINE*>(l)->points[0].y);
    std::free(l);
    // Images: the bitmap turns a quarter counter-clockwise as shown, in its own block.
    ANNOTOBJ* im = imageObject({0, 0, 3, 2}, 3, 2, [](int32_t x, int32_t y) { return BYTE(10 * y + x); });
    ASSERT_EQ(S_OK, page->RotateObject(90, &im, &d));
    // The reference is taken only after the turn. RotateObject receives the address of the
    // pointer, so a reference from before the call could point into a block that is no longer the
    // object's.
    const BITMAPINFOHEADER& b = reinterpret_cast<ANNOTOBJ_IMAGE*>(im)->bitmap;
    EXPECT_EQ(2, b.biWidth);
    EXPECT_EQ(3, b.biHeight);
    // The rows start behind the header and the palette, and a biClrUsed of 0 has to be read as 256
    // entries. Taking it literally would land inside the palette.
    const BYTE* rows = reinterpret_cast<const BYTE*>(&b) + 40 + 4 * (b.biClrUsed ? b.biClrUsed : 256);
    // Shown before: top row (y 1 stored) 10 11 12, bottom row 0 1 2. A quarter turn
    // counter-clockwise shows the right column on top: 12 2 / 11 1 / 10 0.
    const size_t stride = strideOf(2, 8);
    EXPECT_EQ(12, rows[2 * stride + 0]); // top row, stored last
    EXPECT_EQ(2, rows[2 * stride + 1]);
    EXPECT_EQ(10, rows[0]);
    EXPECT_EQ(0, rows[1]);
    std::free(im);
    page->Release();
}

TEST_F(AnnotTest, ReorderObjectFollowsOverlaps)
{
    struct Case {
        const char* name;
        RECT rects[4]; // objects A, B, C, D
        // One-based place of the object to move. The call writes the new place back through the
        // same variable, which newIndex checks.
        DWORD index;
        // 0 moves to the top, 1 to the bottom, 2 up and 3 down. Up and down pass over objects that
        // do not overlap the moved one and stop just beyond the first that does; with no overlap
        // they move a single place. For example B {0, 0, 10, 10} moved up skips C at {20, 20, 30,
        // 30} and lands behind D {5, 5, 15, 15}, at place 4.
        DWORD how;
        DWORD newIndex;
        // Names read from place 1 upward, so the last letter is the topmost object.
        const char* order;
    } cases[] = {
        {"to the top", {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}}, 2, 0, 4, "ACDB"},
        {"to the top when last", {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}}, 4, 0, 4, "ABCD"},
        {"to the bottom", {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}}, 3, 1, 1, "CABD"},
        {"up, nothing overlaps: one place", {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}}, 2, 2, 3, "ACBD"},
        {"up past to the first overlapping", {{0, 0, 1, 1}, {0, 0, 10, 10}, {20, 20, 30, 30}, {5, 5, 15, 15}}, 2, 2, 4,
         "ACDB"},
        {"up when last", {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}}, 4, 2, 4, "ABCD"},
        {"down past to the first overlapping", {{0, 0, 10, 10}, {20, 20, 30, 30}, {5, 5, 15, 15}, {6, 6, 7, 7}}, 3, 3,
         1, "CABD"},
        {"down, nothing overlaps: one place", {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}}, 3, 3, 2, "ACBD"},
        {"down when first", {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}}, 1, 3, 1, "ABCD"},
        {"rectangles sharing an edge do not overlap", {{0, 0, 5, 5}, {5, 0, 10, 5}, {40, 40, 50, 50}, {60, 60, 70, 70}},
         1, 2, 2, "BACD"},
        {"a point on an edge overlaps", {{5, 5, 5, 5}, {40, 40, 50, 50}, {0, 0, 5, 5}, {60, 60, 70, 70}}, 1, 2, 3,
         "BCAD"},
        {"a point outside does not", {{6, 6, 6, 6}, {40, 40, 50, 50}, {0, 0, 5, 5}, {60, 60, 70, 70}}, 1, 2, 2, "BACD"},
        {"crossing segments overlap", {{0, 10, 20, 10}, {40, 40, 50, 50}, {10, 0, 10, 20}, {60, 60, 70, 70}}, 1, 2, 3,
         "BCAD"},
        {"a segment ending on a corner overlaps", {{0, 0, 0, 5}, {40, 40, 50, 50}, {-5, 5, 0, 9}, {60, 60, 70, 70}}, 1,
         2, 3, "BCAD"},
        {"rectangles are normalised", {{10, 10, 0, 0}, {40, 40, 50, 50}, {8, 8, 20, 20}, {60, 60, 70, 70}}, 1, 2, 3,
         "BCAD"},
        {"an unknown order changes nothing", {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}}, 2, 7, 2, "ABCD"},
    };
    for (const Case& c : cases) {
        IImagePage* page = newPage();
        DWORD d = 0, index = 0;
        for (int i = 0; i < 4; ++i) {
            ANNOTOBJ* o = areaObject(c.rects[i]);
            o->name[0] = char('A' + i);
            o->name[1] = 0;
            page->AddObject(&o, &index, &d);
        }
        DWORD at = c.index;
        // A value the call would not produce by itself, so the zero expected below shows that
        // ReorderObject writes the detail on success too.
        d = 99;
        ASSERT_EQ(S_OK, page->ReorderObject(&at, c.how, &d)) << c.name;
        EXPECT_EQ(0u, d) << c.name;
        EXPECT_EQ(c.newIndex, at) << c.name;
        std::string order;
        for (DWORD i = 1; i <= 4; ++i) {
            ANNOTOBJ* o = nullptr;
            page->GetObject(i, &o, &d);
            order += o->name[0];
        }
        EXPECT_EQ(c.order, order) << c.name;
        page->Release();
    }
    // On an empty page even place 1 is out of range, so the call fails with the argument detail
    // instead of returning quietly.
    IImagePage* page = newPage();
    DWORD d = 0, at = 1;
    EXPECT_EQ(E_FAIL, page->ReorderObject(&at, 0, &d));
    EXPECT_EQ(kDetailArgument, d);
    page->Release();
}

TEST_F(AnnotTest, TableLimitsAndIndexErrors)
{
    IImagePage* page = newPage();
    DWORD d = 0, index = 0;
    for (int i = 0; i < kAnnotObjMax; ++i) {
        ANNOTOBJ* o = areaObject({0, 0, 1, 1});
        ASSERT_EQ(S_OK, page->AddObject(&o, &index, &d));
    }
    // AddObject reports a one-based place, so after filling the table it equals the capacity,
    // while the index field inside the object is one less.
    EXPECT_EQ(DWORD(kAnnotObjMax), index);
    ANNOTOBJ* last = nullptr;
    page->GetObject(kAnnotObjMax, &last, &d);
    EXPECT_EQ(kAnnotObjMax - 1, last->index) << "the index field is the zero-based place";
    // A full table: S_OK with detail 2, the object not taken.
    ANNOTOBJ* extra = areaObject({0, 0, 1, 1});
    d = 0;
    // The return value alone does not tell a caller that the table was full; the detail has to be
    // looked at as well.
    EXPECT_EQ(S_OK, page->AddObject(&extra, &index, &d));
    EXPECT_EQ(kDetailArgument, d);
    DWORD count = 0;
    page->GetObjectCount(&count);
    EXPECT_EQ(DWORD(kAnnotObjMax), count);
    // The page did not take this object, so it is still the test's to free. The others go with the
    // page.
    std::free(extra);
    struct Case {
        const char* name;
        std::function<HRESULT(DWORD*)> call;
    } cases[] = {
        {"DeleteObject(0)", [&](DWORD* dd) { return page->DeleteObject(0, dd); }},
        {"DeleteObject(count + 1)", [&](DWORD* dd) { return page->DeleteObject(kAnnotObjMax + 1, dd); }},
        {"GetObject(count + 1)", [&](DWORD* dd) { ANNOTOBJ* o; return page->GetObject(kAnnotObjMax + 1, &o, dd); }},
        {"GetObject(0)", [&](DWORD* dd) { ANNOTOBJ* o; return page->GetObject(0, &o, dd); }},
        {"MoveObject(0, 1)", [&](DWORD* dd) { return page->MoveObject(0, 1, dd); }},
        {"MoveObject(1, count + 1)", [&](DWORD* dd) { return page->MoveObject(1, kAnnotObjMax + 1, dd); }},
        {"SetObjectText on an area object", [&](DWORD* dd) { return page->SetObjectText(1, "x", nullptr, nullptr, dd); }},
    };
    // Unlike adding to a full table, a bad index or an object of the wrong type gives E_FAIL.
    // Places run from 1 to the count, so 0 and count + 1 are the two nearest wrong values.
    for (const Case& c : cases) {
        DWORD dd = 0;
        EXPECT_EQ(E_FAIL, c.call(&dd)) << c.name;
        EXPECT_EQ(kDetailArgument, dd) << c.name;
    }
    page->Release();

    // MoveObject shifts the objects between.
    page = newPage();
    for (char n : {'A', 'B', 'C', 'D'}) {
        ANNOTOBJ* o = areaObject({0, 0, 1, 1});
        o->name[0] = n;
        page->AddObject(&o, &index, &d);
    }
    // A goes from place 1 to place 3, and B and C each move down by one to close the gap, which
    // gives BCAD.
    ASSERT_EQ(S_OK, page->MoveObject(1, 3, &d));
    std::string order;
    for (DWORD i = 1; i <= 4; ++i) {
        ANNOTOBJ* o = nullptr;
        page->GetObject(i, &o, &d);
        order += o->name[0];
    }
    EXPECT_EQ("BCAD", order);
    ASSERT_EQ(S_OK, page->DeleteObject(2, &d));
    page->GetObjectCount(&count);
    EXPECT_EQ(3u, count);
    page->Release();
}

TEST_F(AnnotTest, SetObjectTextAndCopyObject)
{
    IImagePage* page = newPage();
    DWORD d = 0, index = 0;
    // A text object carrying an extra block behind its text.
    const char extraBytes[] = "EXTRA-DATA";
    ANNOTOBJ* plain = textObject({1, 2, 3, 4}, "old text", 900);
    // Offset of the extra block: the head, 8 characters and their terminator, rounded up to a
    // multiple of 8. If the sum were 109, (109 + 7) & ~7 would give 112.
    const size_t group = (offsetof(ANNOTOBJ_TEXT, text) + 9 + 7) & ~size_t(7);
    auto* t = static_cast<ANNOTOBJ*>(std::realloc(plain, group + sizeof extraBytes));
    t->extraLength = sizeof extraBytes;
    // The pointer refers into the object's own block, so it can be set only after realloc, which
    // may have moved the block. Anything that later moves or copies the object has to recompute it
    // in the same way.
    t->extra = reinterpret_cast<BYTE*>(t) + group;
    std::memcpy(t->extra, extraBytes, sizeof extraBytes);
    reinterpret_cast<ANNOTOBJ_TEXT*>(t)->textColor = 0x112233;
    page->AddObject(&t, &index, &d);

    const COLORREF red = 0x0000FF;
    // A null font keeps the old one, and only the colour is replaced. The second call below does
    // the reverse: it gives a font and keeps the red colour.
    ASSERT_EQ(S_OK, page->SetObjectText(1, "新しい文字", nullptr, &red, &d));
    ANNOTOBJ* o = nullptr;
    // The object is fetched again after each text change, because new text may need a new block
    // and an earlier pointer would then be stale.
    page->GetObject(1, &o, &d);
    auto* nt = reinterpret_cast<ANNOTOBJ_TEXT*>(o);
    EXPECT_STREQ("新しい文字", nt->text);
    // The length is counted in bytes without the terminator, as strlen does, not in characters.
    EXPECT_EQ(std::strlen("新しい文字"), nt->textLength);
    EXPECT_EQ(red, nt->textColor);
    EXPECT_EQ(-16, nt->font.lfHeight) << "the old font stays";
    EXPECT_EQ(900, nt->angle);
    EXPECT_STREQ("test", o->name);
    EXPECT_EQ(2, o->rect.top);
    ASSERT_NE(nullptr, o->extra);
    EXPECT_EQ(0, std::memcmp(o->extra, extraBytes, sizeof extraBytes));
    EXPECT_GT(o->extra, reinterpret_cast<BYTE*>(o)) << "the extra block lives in the new block";
    LOGFONTA font{};
    font.lfHeight = -30;
    ASSERT_EQ(S_OK, page->SetObjectText(1, "x", &font, nullptr, &d));
    page->GetObject(1, &o, &d);
    EXPECT_EQ(-30, reinterpret_cast<ANNOTOBJ_TEXT*>(o)->font.lfHeight);
    EXPECT_EQ(red, reinterpret_cast<ANNOTOBJ_TEXT*>(o)->textColor);

    // CopyObject: a deep copy numbered 1, with its own extra block.
    ANNOTOBJ* copy = nullptr;
    ASSERT_EQ(S_OK, page->CopyObject(o, &copy, &d));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(1, copy->index);
    EXPECT_STREQ("x", reinterpret_cast<ANNOTOBJ_TEXT*>(copy)->text);
    // A copy that kept the source's pointer would refer into a block it does not own, so the
    // addresses must differ while the bytes agree.
    EXPECT_NE(o->extra, copy->extra);
    EXPECT_EQ(0, std::memcmp(copy->extra, extraBytes, sizeof extraBytes));
    std::free(copy);
    ANNOTOBJ* line = lineObject({{1, 2}, {3, 4}, {5, 6}});
    ASSERT_EQ(S_OK, page->CopyObject(line, &copy, &d));
    EXPECT_EQ(6, reinterpret_cast<ANNOTOBJ_LINE*>(copy)->points[2].y);
    std::free(copy);
    line->type = 99; // a kept type: no copy
    // Preset to a non-null pointer so that the null expected below must come from CopyObject. The
    // call returns S_OK even though it makes no copy, so callers have to test the pointer.
    copy = line;
    EXPECT_EQ(S_OK, page->CopyObject(line, &copy, &d));
    EXPECT_EQ(nullptr, copy);
    std::free(line);
    page->Release();
}

// ---- burn-in ------------------------------------------------------------------------------------

// Displayed pixel (X, top-down Y) of a page's stored rows.
uint32_t shownPixel(const std::vector<uint8_t>& rows, int bits, int32_t w, int32_t h, DWORD rotation, int32_t X,
                    int32_t Yt)
{
    // A quarter turn swaps the sides, so the height of the displayed picture is then the stored
    // width.
    const bool quarter = rotation == 90 || rotation == 270;
    const int32_t dh = quarter ? w : h;
    // Annotation coordinates count from the top, stored rows from the bottom. On a 64 x 48 page
    // turned by 90, displayed (10, 20) gives Y = 64 - 1 - 20 = 43 and then stored x = 43, y = 48 -
    // 1 - 10 = 37.
    const int32_t Y = dh - 1 - Yt;
    int32_t x = X, y = Y;
    switch (rotation) {
    case 90:
        x = Y, y = h - 1 - X;
        break;
    case 180:
        x = w - 1 - X, y = h - 1 - Y;
        break;
    case 270:
        x = w - 1 - Y, y = X;
        break;
    default:
        break;
    }
    return pixel(rows.data(), strideOf(w, bits), bits, x, y);
}

TEST_F(AnnotTest, BurnInWithoutObjectsTouchesNothing)
{
    const Dib dib = makeDib(64, 48, 1, [](int32_t, int32_t) { return 0u; });
    IImagePage* page = bitmapPage(folder, dib);
    char image[kPathChars];
    page->GetImageFile(image);
    const auto before = std::filesystem::last_write_time(image);
    DWORD d = 0;
    // A null list with a count of 0 stands for all objects. As the page has none, the call reports
    // S_FALSE and must not rewrite the image file, which the unchanged write time shows.
    EXPECT_EQ(S_FALSE, page->BurnIn(nullptr, 0, FALSE, &d));
    EXPECT_EQ(before, std::filesystem::last_write_time(image));
    page->Release();
}

TEST_F(AnnotTest, BurnedLineLandsOnTheDisplayedPixels)
{
    for (DWORD rotation : {0u, 90u, 180u}) {
        const int32_t w = 64, h = 48;
        const Dib dib = makeDib(w, h, 1, [](int32_t, int32_t) { return 0u; }); // white, entry 1 black
        IImagePage* page = bitmapPage(folder, dib);
        DWORD d = 0, index = 0;
        page->Rotate(rotation, &d);
        // The points are in displayed coordinates, top-down, for every rotation. Turned by 90 the
        // page shows 48 x 64, so a line up to x = 40 still fits.
        ANNOTOBJ* line = lineObject({{10, 20}, {40, 20}}, 1, 0);
        page->AddObject(&line, &index, &d);
        ASSERT_EQ(S_OK, page->BurnIn(nullptr, 0, FALSE, &d)) << rotation;
        const std::vector<uint8_t> rows = readWhole(page);
        const bool quarter = rotation == 90;
        const int32_t dw = quarter ? h : w, dh = quarter ? w : h;
        int onLine = 0, elsewhere = 0;
        for (int32_t Y = 0; Y < dh; ++Y)
            for (int32_t X = 0; X < dw; ++X)
                if (shownPixel(rows, 1, w, h, rotation, X, Y))
                    (Y == 20 && X >= 10 && X <= 40 ? onLine : elsewhere) += 1;
        // The line covers columns 10 to 40, 31 pixels. The bound of 29 leaves room for how the
        // drawing library treats the end points, while no pixel off the line may change.
        EXPECT_GE(onLine, 29) << "rotation " << rotation;
        EXPECT_EQ(0, elsewhere) << "rotation " << rotation;
        DWORD count = 0;
        page->GetObjectCount(&count);
        EXPECT_EQ(1u, count) << "the objects stay";
        page->Release();
    }
}

TEST_F(AnnotTest, BurnedTextRectangleAndImageChangeTheirPixelsOnly)
{
    const int32_t w = 120, h = 60;
    const Dib dib = makeDib(w, h, 8, [](int32_t, int32_t) { return 5u; }); // white everywhere
    IImagePage* page = bitmapPage(folder, dib);
    DWORD d = 0, index = 0;
    ANNOTOBJ* text = textObject({4, 4, 60, 40}, "AB", 0, 4);
    ANNOTOBJ* box = areaObject({70, 10, 90, 30}, 24, 0x000000);
    // The rectangle reaches x = 130 on a page 120 wide, so the 2 x 2 picture is both stretched and
    // cut off at the right edge.
    ANNOTOBJ* image = imageObject({100, 40, 130, 50}, 2, 2, [](int32_t, int32_t) { return BYTE(0); });
    page->AddObject(&text, &index, &d);
    page->AddObject(&box, &index, &d);
    page->AddObject(&image, &index, &d);
    // Only the listed objects: the text and the image (from the last entry to the first).
    const DWORD list[] = {3, 1};
    ASSERT_EQ(S_OK, page->BurnIn(list, 2, TRUE, &d));
    std::vector<uint8_t> rows = readWhole(page);
    int inText = 0, inBox = 0, inImage = 0, outside = 0;
    for (int32_t Y = 0; Y < h; ++Y)
        for (int32_t X = 0; X < w; ++X) {
            // The page starts out filled with entry 5, so a pixel with another value was drawn on.
            if (shownPixel(rows, 8, w, h, 0, X, Y) == 5)
                continue;
            if (X >= 4 && X < 60 && Y >= 4 && Y < 40)
                ++inText;
            else if (X >= 70 && X < 90 && Y >= 10 && Y < 30)
                ++inBox;
            else if (X >= 100 && Y >= 40 && Y < 50)
                ++inImage;
            else
                ++outside;
        }
    EXPECT_GT(inText, 20) << "the text is drawn";
    EXPECT_EQ(0, inBox) << "the rectangle was not listed";
    // Columns 100 to 119 and rows 40 to 49 are on the page, 20 x 10 = 200 pixels, and each of them
    // must have been painted.
    EXPECT_EQ(20 * 10, inImage) << "the image fills the visible part of its rectangle";
    EXPECT_EQ(0, outside);
    // Now every object: the filled rectangle takes the palette entry nearest to black.
    ASSERT_EQ(S_OK, page->BurnIn(nullptr, 0, FALSE, &d));
    rows = readWhole(page);
    RGBQUAD* palette = nullptr;
    page->GetPalette(&palette);
    // Larger than any possible distance, which is at most 3 * 255 * 255 = 195075. The strict
    // comparison below keeps the lowest index among equally dark entries.
    int nearest = 0, best = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        const int dist = palette[i].rgbRed * palette[i].rgbRed + palette[i].rgbGreen * palette[i].rgbGreen +
                         palette[i].rgbBlue * palette[i].rgbBlue;
        if (dist < best)
            best = dist, nearest = i;
    }
    // The point (80, 20) is the middle of the box {70, 10, 90, 30}, well away from its edges.
    EXPECT_EQ(uint32_t(nearest), shownPixel(rows, 8, w, h, 0, 80, 20));
    page->Release();
}

TEST_F(AnnotTest, BurnedImageOnATurnedPageLandsOnTheDisplayedRectangle)
{
    for (DWORD rotation : {90u, 180u, 270u}) {
        const int32_t w = 40, h = 30;
        const Dib dib = makeDib(w, h, 8, [](int32_t, int32_t) { return 5u; });
        IImagePage* page = bitmapPage(folder, dib);
        DWORD d = 0, index = 0;
        page->Rotate(rotation, &d);
        // A black picture: whichever page colour it takes, it is not the white (5) around it.
        ANNOTOBJ* image = imageObject({5, 6, 15, 10}, 3, 3, [](int32_t, int32_t) { return BYTE(0); });
        page->AddObject(&image, &index, &d);
        ASSERT_EQ(S_OK, page->BurnIn(nullptr, 0, FALSE, &d)) << rotation;
        const std::vector<uint8_t> rows = readWhole(page);
        // Only the half turn keeps the stored sides; at 90 and 270 the 40 x 30 page is shown as 30
        // x 40.
        const int32_t dw = rotation == 180 ? w : h, dh = rotation == 180 ? h : w;
        int inside = 0, outside = 0;
        for (int32_t Y = 0; Y < dh; ++Y)
            for (int32_t X = 0; X < dw; ++X)
                if (shownPixel(rows, 8, w, h, rotation, X, Y) != 5)
                    (X >= 5 && X < 15 && Y >= 6 && Y < 10 ? inside : outside) += 1;
        // The rectangle {5, 6, 15, 10} excludes its right and bottom edges, so it covers 10 x 4 =
        // 40 pixels, whatever the size of the 3 x 3 source picture.
        EXPECT_EQ(40, inside) << "rotation " << rotation;
        EXPECT_EQ(0, outside) << "rotation " << rotation;
        page->Release();
    }
}

// ---- the TIFF annotation library -----------------------------------------------------------------

TEST_F(AnnotTest, AnnotationsTravelThroughTheTiffAnnotationLibrary)
{
    // A one-page 1-bit TIFF written through the imaging control.
    const Dib dib = makeDib(64, 32, 1, [](int32_t x, int32_t) { return x % 3 == 0 ? 1u : 0u; });
    auto lead = CLead::create(0);
    // A movable block has no fixed address, so it is locked for the copy and unlocked before its
    // handle goes to the control. It is freed before Save, which therefore has to work from what
    // SetDIB took over.
    const HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, dib.bytes.size());
    std::memcpy(GlobalLock(g), dib.bytes.data(), dib.bytes.size());
    GlobalUnlock(g);
    ASSERT_EQ(kLeadOk, lead->SetDIB(g));
    GlobalFree(g);
    const auto tif = folder / "page.tif";
    ASSERT_EQ(kLeadOk, lead->Save(tif.c_str(), 3, 0, 0, FALSE));

    IImagePage* page = bitmapPage(folder, dib);
    DWORD d = 0, index = 0;
    ANNOTOBJ* text = textObject({4, 4, 40, 20}, "注記", 0, 4);
    ANNOTOBJ* line = lineObject({{1, 2}, {30, 20}}, 2, 0xFF);
    page->AddObject(&text, &index, &d);
    page->AddObject(&line, &index, &d);
    ASSERT_EQ(S_OK, page->SaveAnnotations(0, tif.c_str(), 1, &d)) << d;

    // The second page gets a file name of its own, so the two pages do not share a bitmap file in
    // the folder.
    IImagePage* other = bitmapPage(folder, dib, "other.bmp");
    ANNOTOBJ* old = areaObject({0, 0, 1, 1});
    other->AddObject(&old, &index, &d); // replaced by what the file holds
    ASSERT_EQ(S_OK, other->LoadAnnotations(0, tif.c_str(), 1, &d)) << d;
    DWORD count = 0;
    other->GetObjectCount(&count);
    ASSERT_EQ(2u, count);
    ANNOTOBJ* o = nullptr;
    other->GetObject(1, &o, &d);
    EXPECT_STREQ("注記", reinterpret_cast<ANNOTOBJ_TEXT*>(o)->text);
    other->GetObject(2, &o, &d);
    EXPECT_EQ(30, reinterpret_cast<ANNOTOBJ_LINE*>(o)->points[1].x);

    // An image object stored turned (orientation code 2) comes back upright once: the annotation
    // library turns it as it reads and says so (code 1), so the page turns it no further; its
    // rectangle stays as stored.
    ANNOTOBJ* image = imageObject({2, 3, 6, 5}, 4, 2, [](int32_t x, int32_t y) { return BYTE(10 * y + x); });
    reinterpret_cast<ANNOTOBJ_IMAGE*>(image)->values[0] = 2;
    page->AddObject(&image, &index, &d);
    // Saving again replaces the annotations already in the file. The page now holds the text, the
    // line and the image, and the load below finds 3 objects rather than 5.
    ASSERT_EQ(S_OK, page->SaveAnnotations(0, tif.c_str(), 1, &d)) << d;
    ASSERT_EQ(S_OK, other->LoadAnnotations(0, tif.c_str(), 1, &d)) << d;
    other->GetObjectCount(&count);
    ASSERT_EQ(3u, count);
    other->GetObject(3, &o, &d);
    ASSERT_EQ(21, o->type);
    // The 4 x 2 bitmap comes back as 2 x 4, one quarter turn. A second turn by the page would make
    // it 4 x 2 again.
    EXPECT_EQ(2, reinterpret_cast<ANNOTOBJ_IMAGE*>(o)->bitmap.biWidth);
    EXPECT_EQ(4, reinterpret_cast<ANNOTOBJ_IMAGE*>(o)->bitmap.biHeight);
    EXPECT_EQ(1, reinterpret_cast<ANNOTOBJ_IMAGE*>(o)->values[0]);
    EXPECT_EQ(2, o->rect.left);
    EXPECT_EQ(6, o->rect.right);

    // A file the library cannot read: 39321 and an empty table.
    EXPECT_EQ(E_FAIL, other->LoadAnnotations(0, (folder / "missing.tif").c_str(), 1, &d));
    EXPECT_EQ(kDetailFailure, d);
    other->GetObjectCount(&count);
    // The three objects from the last good load are gone as well: a failed load does not keep the
    // previous table.
    EXPECT_EQ(0u, count);
    other->Release();
    page->Release();
}

} // namespace
