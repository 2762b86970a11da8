// The page object's image slots: interface shape, display-state algebra, resolution, reading and
// writing rows, loading KVP pages, copies, cropping, erasing and pasting.
#include "imaging/container/ifio/page/imagepage.h"
#include "imaging/container/ifio/page/kvpannot.h"

#include "pagefixtures.h"
#include "platform/paths/paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <random>

using namespace pagetest;

namespace {

// Slot of a virtual member function: the Itanium C++ ABI stores 1 + its vtable offset.
template <class F>
long slotOf(F f)
{
    // The trick relies on a member pointer being two words, the function word and the this
    // adjustment. On an ABI with another layout the build stops here.
    static_assert(sizeof(F) == 2 * sizeof(void*));
    uintptr_t words[2];
    std::memcpy(words, &f, sizeof words);
    // Removing the 1 leaves the byte offset in the vtable, and dividing by the pointer size gives
    // the slot. With 8-byte pointers the third method has the word 17, and (17 - 1) / 8 = 2.
    return long((words[0] - 1) / sizeof(void*));
}

TEST(ImagePageInterface, SlotsAreInTheBoundOrder)
{
    // The order of this list is the contract: callers bound by slot number reach the wrong method
    // if a declaration in the interface is moved or one is inserted between others.
    const long slots[] = {
        slotOf(&IImagePage::QueryInterface), slotOf(&IImagePage::AddRef), slotOf(&IImagePage::Release),
        slotOf(&IImagePage::ReadImage), slotOf(&IImagePage::WriteImage), slotOf(&IImagePage::Clone),
        slotOf(&IImagePage::CopyTo), slotOf(&IImagePage::CopyObject), slotOf(&IImagePage::GetObjectCount),
        slotOf(&IImagePage::GetObject), slotOf(&IImagePage::RotateObject), slotOf(&IImagePage::GetBitCount),
        slotOf(&IImagePage::GetSize), slotOf(&IImagePage::GetImageSize), slotOf(&IImagePage::GetColorCount),
        slotOf(&IImagePage::GetPalette), slotOf(&IImagePage::SetPalette), slotOf(&IImagePage::SetBitmapInfo),
        slotOf(&IImagePage::GetImageHeader), slotOf(&IImagePage::GetBitmapInfoSize),
        slotOf(&IImagePage::GetBitmapInfo), slotOf(&IImagePage::GetResolution), slotOf(&IImagePage::Rotate),
        slotOf(&IImagePage::GetRotation), slotOf(&IImagePage::HasObjects), slotOf(&IImagePage::GetPolarity),
        slotOf(&IImagePage::SetMirror), slotOf(&IImagePage::GetMirror), slotOf(&IImagePage::SetDeskew),
        slotOf(&IImagePage::GetDeskew), slotOf(&IImagePage::SetDespeckle), slotOf(&IImagePage::GetDespeckle),
        slotOf(&IImagePage::SetPageCount), slotOf(&IImagePage::SetProcessed), slotOf(&IImagePage::GetProcessed),
        slotOf(&IImagePage::LoadAnnotations), slotOf(&IImagePage::SaveAnnotations),
        slotOf(&IImagePage::LoadBitmapFile), slotOf(&IImagePage::SetFiles), slotOf(&IImagePage::LoadKvpPage),
        slotOf(&IImagePage::GetImageFile), slotOf(&IImagePage::GetPixelFile), slotOf(&IImagePage::GetKind),
        slotOf(&IImagePage::GetPageCount), slotOf(&IImagePage::DeleteFiles), slotOf(&IImagePage::AddObject),
        slotOf(&IImagePage::DeleteObject), slotOf(&IImagePage::EraseMask), slotOf(&IImagePage::PasteImage),
        slotOf(&IImagePage::BurnIn), slotOf(&IImagePage::Crop), slotOf(&IImagePage::ReorderObject),
        slotOf(&IImagePage::MoveObject), slotOf(&IImagePage::SetObjectText)};
    // Ties the length of the list to the slot constant, so the two cannot drift apart without a
    // compile error.
    static_assert(std::size(slots) == kImagePageSlots);
    for (long i = 0; i < kImagePageSlots; ++i)
        EXPECT_EQ(i, slots[i]) << "method listed at slot " << i;
}

TEST(ImagePageInterface, CreationQueryAndLiveCount)
{
    const int32_t before = kv::ifio::moduleCounts().objects();
    // The out pointer starts as a non-null dummy so that the null afterwards proves the call
    // cleared it on failure. The same is done for the refused QueryInterface below.
    void* p = reinterpret_cast<void*>(1);
    // The creation function refuses IID_IUnknown, although QueryInterface on a finished page
    // grants it.
    EXPECT_EQ(E_NOINTERFACE, CreateImagePage(IID_IUnknown, &p));
    EXPECT_EQ(nullptr, p);
    IImagePage* page = newPage();
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(before + 1, kv::ifio::moduleCounts().objects());
    void* q = nullptr;
    EXPECT_EQ(S_OK, page->QueryInterface(IID_IUnknown, &q));
    EXPECT_EQ(static_cast<void*>(page), q);
    EXPECT_EQ(S_OK, page->QueryInterface(IID_IImagePage, &q));
    q = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, page->QueryInterface(IID_IClassFactory, &q));
    EXPECT_EQ(nullptr, q);
    // Creation holds one reference and the two successful queries add one each, while the refused
    // query adds none. Three releases therefore count 2, 1, 0, and the last one also takes the
    // page out of the module's live count.
    EXPECT_EQ(2u, page->Release());
    EXPECT_EQ(1u, page->Release());
    EXPECT_EQ(0u, page->Release());
    EXPECT_EQ(before, kv::ifio::moduleCounts().objects());
}

// ---- display state ------------------------------------------------------------------------------

TEST(ImagePageState, RotateAndMirrorAlgebra)
{
    struct Step {
        char op; // 'r' Rotate, 'm' SetMirror
        DWORD value;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        DWORD rotation;
        // The axis still waiting to be applied, 0 or 1, or 2 when none is pending. Two different
        // axes add up to a half turn and leave none pending: 90 followed by both axes gives 90 +
        // 180 = 270 and 2. Asking for the same axis twice also returns to 2, but without a turn.
        DWORD mirror;
    } cases[] = {
        {"four quarter turns", {{'r', 90}, {'r', 90}, {'r', 90}, {'r', 90}}, 0, 2},
        {"270 then 180 wraps once", {{'r', 270}, {'r', 180}}, 90, 2},
        {"quarter turn exchanges the pending axis", {{'m', 0}, {'r', 90}}, 90, 1},
        {"half turn keeps the pending axis", {{'m', 1}, {'r', 180}}, 180, 1},
        {"both axes make a half turn", {{'m', 0}, {'m', 1}}, 180, 2},
        {"the same axis twice cancels", {{'m', 0}, {'m', 0}}, 0, 2},
        {"both axes on a turned page", {{'r', 90}, {'m', 1}, {'m', 0}}, 270, 2},
    };
    for (const Case& c : cases) {
        IImagePage* page = newPage();
        DWORD d = 0;
        for (const Step& s : c.steps)
            s.op == 'r' ? page->Rotate(s.value, &d) : page->SetMirror(s.value, &d);
        // 99 is neither a rotation nor an axis, so a getter that fails to write its result shows
        // up.
        DWORD rotation = 99, mirror = 99;
        page->GetRotation(&rotation);
        page->GetMirror(&mirror);
        EXPECT_EQ(c.rotation, rotation) << c.name;
        EXPECT_EQ(c.mirror, mirror) << c.name;
        page->Release();
    }
}

TEST(ImagePageState, HeaderResolutionAndBitCount)
{
    struct Case {
        // Pixels per metre from the header, turned into dots per inch by multiplying with 0.0254:
        // 11811 gives 299.9994 and is reported as 300, 3937 gives 99.9998 and is reported as 100.
        LONG ppmX, ppmY;
        DWORD rotation;
        // TRUE asks for the resolution as shown, which swaps x and y on a quarter turn. FALSE
        // gives the stored order whatever the rotation.
        BOOL displayed;
        DWORD x, y;
    } cases[] = {
        {11811, 3937, 0, TRUE, 300, 100},
        {11811, 3937, 90, TRUE, 100, 300},
        {11811, 3937, 90, FALSE, 300, 100},
        {7874, 7874, 270, TRUE, 200, 200},
        {3780, 3780, 0, FALSE, 96, 96}, // 96.01 rounds down
        {3799, 0, 0, FALSE, 96, 0},     // 96.49 read to one decimal is 96.4: down ...
        {3800, 0, 0, FALSE, 97, 0},     // ... 96.52 is 96.5: up
    };
    for (const Case& c : cases) {
        Dib dib = makeDib(8, 4, 8, [](int32_t, int32_t) { return 0u; });
        dib.header().biXPelsPerMeter = c.ppmX;
        dib.header().biYPelsPerMeter = c.ppmY;
        IImagePage* page = newPage();
        ASSERT_EQ(S_OK, page->SetBitmapInfo(dib.info()));
        DWORD d = 0;
        page->Rotate(c.rotation, &d);
        DWORD x = 0, y = 0;
        page->GetResolution(&x, &y, c.displayed);
        EXPECT_EQ(c.x, x) << c.ppmX << " rotation " << c.rotation;
        EXPECT_EQ(c.y, y) << c.ppmY << " rotation " << c.rotation;
        page->Release();
    }

    // SetBitmapInfo: colours, sizes, polarity and the BMP file header it implies.
    IImagePage* page = newPage();
    Dib mono = makeDib(20, 3, 1, [](int32_t, int32_t) { return 0u; });
    // With the colour count left at 0, the page has to derive it from the bit depth: 1 bit means 2
    // colours.
    mono.header().biClrUsed = 0;
    ASSERT_EQ(S_OK, page->SetBitmapInfo(mono.info()));
    DWORD colours = 0, infoSize = 0, bits = 0;
    BYTE polarity = 0;
    page->GetColorCount(&colours);
    page->GetBitmapInfoSize(&infoSize);
    page->GetPolarity(&polarity);
    page->GetBitCount(&bits);
    EXPECT_EQ(2u, colours);
    // 40 bytes of header and 2 palette entries of 4 bytes make 48.
    EXPECT_EQ(48u, infoSize);
    EXPECT_EQ(0xFF, polarity);
    EXPECT_EQ(1u, bits);
    // A header of 2 bits per pixel leaves the caller's value alone.
    Dib two = mono;
    two.header().biBitCount = 2;
    ASSERT_EQ(S_OK, page->SetBitmapInfo(two.info()));
    bits = 42;
    page->GetBitCount(&bits);
    EXPECT_EQ(42u, bits);
    // A header announcing more colours than the page keeps is refused.
    Dib many = makeDib(4, 4, 8, [](int32_t, int32_t) { return 0u; });
    many.header().biClrUsed = 300;
    // 8 bits can address 256 entries, so a header announcing 300 must not be copied by its own
    // count.
    EXPECT_EQ(E_FAIL, page->SetBitmapInfo(many.info()));
    page->Release();
}

// ---- reading and writing ------------------------------------------------------------------------

TEST(ImagePagePixels, ReadImageOfAnAreaStartingInsideAByte)
{
    Folder folder;
    for (int bits : {1, 4, 8, 24}) {
        const Dib dib = noiseDib(45, 7, bits, unsigned(bits));
        IImagePage* page = bitmapPage(folder, dib, "read" + std::to_string(bits) + ".bmp");
        // The area is 37 x 4 and starts at x = 3. At 1 bit that is the fourth bit of the first
        // byte and at 4 bits the second half of the second byte, so the rows have to be shifted
        // and not just copied; 8 and 24 bits start on a byte boundary.
        RECT r{3, 2, 40, 6};
        std::vector<uint8_t> out(strideOf(37, bits) * 4 + 8, 0);
        DWORD detail = 0;
        ASSERT_EQ(S_OK, page->ReadImage(&r, out.data(), 0, &detail)) << bits;
        // Both sides are compared in storage order: row y of the output is row 2 + y of the
        // bitmap, with no flip to top-down.
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 37; ++x)
                ASSERT_EQ(pixel(dib.rows(), dib.stride(), bits, 3 + x, 2 + y), pixel(out.data(), strideOf(37, bits), bits, x, y))
                    << bits << " bits, pixel " << x << "," << y;
        // The work file gone: 65547.
        char image[kPathChars];
        page->GetImageFile(image);
        // The page reads its pixels from the file each time, so removing the file makes the next
        // read fail although the page object itself is still there.
        std::filesystem::remove(image);
        EXPECT_EQ(E_FAIL, page->ReadImage(&r, out.data(), 0, &detail));
        EXPECT_EQ(kDetailNoWorkFile, detail);
        page->Release();
    }
}

// Areas of many rows are read in several batches; the row of the shifted area's extra byte at
// the right edge of the last row lies past the end of the file.
TEST(ImagePagePixels, ReadImageOfTallAreasAcrossBatches)
{
    Folder folder;
    struct Case {
        int bits;
        int32_t width, height;
        RECT area;
    } const cases[] = {
        {24, 3000, 100, {5, 3, 3000, 97}},
        {1, 20000, 120, {3, 0, 20000, 120}},
        {8, 1500, 400, {0, 1, 1499, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " wide");
        const Dib dib = noiseDib(c.width, c.height, c.bits, unsigned(c.width));
        IImagePage* page = bitmapPage(folder, dib, "tall" + std::to_string(c.bits) + ".bmp");
        // ReadImage takes a pointer to a rectangle that is not const, so the test hands over a
        // copy of the constant table entry.
        RECT r = c.area;
        const int32_t w = r.right - r.left, h = r.bottom - r.top;
        // The buffer is exactly as large as the result, with no spare bytes, unlike the small-area
        // test. The 1-bit case is 19997 pixels wide and its shift by 3 bits wants one more source
        // byte at the right edge.
        std::vector<uint8_t> out(strideOf(w, c.bits) * size_t(h), 0);
        DWORD detail = 0;
        ASSERT_EQ(S_OK, page->ReadImage(&r, out.data(), 0, &detail)) << detail;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(pixel(dib.rows(), dib.stride(), c.bits, r.left + x, r.top + y),
                          pixel(out.data(), strideOf(w, c.bits), c.bits, x, y))
                    << "pixel " << x << "," << y;
        page->Release();
    }
}

TEST(ImagePagePixels, WriteImageAppliesThePendingMirrorByTheDisplayedAxis)
{
    Folder folder;
    // A 1-bit page with one black pixel at stored (2, 1) on a 16 x 8 page.
    const Dib dib = makeDib(16, 8, 1, [](int32_t x, int32_t y) { return x == 2 && y == 1 ? 1u : 0u; });
    struct Case {
        DWORD rotation;
        DWORD mirror;
        // A flip of x moves the pixel to 16 - 1 - 2 = 13 and a flip of y to 8 - 1 - 1 = 6. Axis 0
        // flips the stored x on an upright or half-turned page, but on a quarter-turned page the
        // displayed horizontal runs along the stored y, so the same request gives (2, 6).
        int32_t x, y; // where the pixel lands in storage
    } cases[] = {{0, 0, 13, 1}, {0, 1, 2, 6}, {180, 0, 13, 1}, {90, 0, 2, 6}, {270, 1, 13, 1}, {0, 2, 2, 1}};
    for (const Case& c : cases) {
        // WriteImage rewrites the work file, so every case starts from a fresh copy of the bitmap.
        IImagePage* page = bitmapPage(folder, dib, "mirror.bmp");
        DWORD d = 0;
        // Rotate first, then ask for the mirror: the pending axis is then the one asked for.
        page->Rotate(c.rotation, &d);
        // 2 stands for no mirror, so that case leaves the setter out and expects the pixel to stay
        // at (2, 1).
        if (c.mirror != 2)
            page->SetMirror(c.mirror, &d);
        std::vector<uint8_t> rows = readWhole(page);
        RECT r{0, 0, 16, 8};
        // The rows go in exactly as they were read; the flip seen afterwards is made by WriteImage
        // from the pending state.
        ASSERT_EQ(S_OK, page->WriteImage(&r, nullptr, rows.data(), 0, &d));
        const std::vector<uint8_t> stored = readWhole(page);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 16; ++x)
                EXPECT_EQ(x == c.x && y == c.y ? 1u : 0u, pixel(stored.data(), 4, 1, x, y))
                    << "rotation " << c.rotation << " mirror " << c.mirror << " at " << x << "," << y;
        page->Release();
    }
}

TEST(ImagePagePixels, WriteImageDeskewsAndDespeckles)
{
    Folder folder;
    // A bar tilted by 3 degrees across a white 1-bit page, and one isolated speck.
    const int32_t w = 640, h = 320;
    // tan(3 degrees) is about 0.052, so over the 240 columns on either side of the centre the bar
    // moves about 12.6 rows up or down.
    const double slope = std::tan(3.0 * 3.14159265358979 / 180.0);
    const Dib dib = makeDib(w, h, 1, [&](int32_t x, int32_t y) {
        const double centre = 160 + (x - 320) * slope;
        if (x >= 80 && x < 560 && std::abs(y - centre) < 4)
            return 1u;
        return (x == 600 && y == 40) ? 1u : 0u;
    });
    // Counts the rows with at least one black pixel. The scan stops at x = 580 so that the speck
    // at x = 600 does not count as part of the bar.
    auto inkRows = [&](const std::vector<uint8_t>& rows) {
        int count = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < 580; ++x)
                if (pixel(rows.data(), strideOf(w, 1), 1, x, y)) {
                    ++count;
                    break;
                }
        return count;
    };
    IImagePage* page = bitmapPage(folder, dib);
    DWORD d = 0;
    page->SetDeskew(1, &d);
    page->SetDespeckle(1, &d);
    std::vector<uint8_t> rows = readWhole(page);
    const int before = inkRows(rows);
    rows.resize(rows.size() * 2);
    RECT r{0, 0, w, h};
    ASSERT_EQ(S_OK, page->WriteImage(&r, nullptr, rows.data(), 0, &d));
    const std::vector<uint8_t> after = readWhole(page);
    // The tilted bar, 8 rows thick, touches about 33 rows, and a level one only around 8. Half the
    // old count separates the two without asking for an exact angle.
    EXPECT_LT(inkRows(after), before / 2) << "the bar is straightened";
    int specks = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 585; x < w; ++x)
            specks += int(pixel(after.data(), strideOf(w, 1), 1, x, y));
    EXPECT_EQ(0, specks);
    // The settings stay pending until SetProcessed.
    DWORD deskew = 0;
    page->GetDeskew(&deskew);
    EXPECT_EQ(1u, deskew);
    // Writing alone does not reset the request; a caller that wrote the page and skipped this call
    // would still see deskew as pending.
    page->SetProcessed(1, &d);
    page->GetDeskew(&deskew);
    EXPECT_EQ(0u, deskew);
    page->Release();
}

// ---- KVP pages ----------------------------------------------------------------------------------

std::vector<uint8_t> annotationBlock(const std::vector<ANNOTOBJ*>& objects, int announce = -1)
{
    std::vector<uint8_t> block;
    EXPECT_TRUE(kv::ifio::writeKvpAnnotationBlock(objects.data(), unsigned(objects.size()), 1, block));
    // Overwrites the two low bytes of the object count at offset 8, low byte first, to make a
    // block announce a different number than it holds. 10001 becomes 0x11, 0x27. A negative value
    // keeps the true count.
    if (announce >= 0) {
        block[8] = uint8_t(announce);
        block[9] = uint8_t(announce >> 8);
    }
    // The block holds its own bytes by now, so the helper frees the objects. Callers can pass
    // freshly made ones and must not use them afterwards.
    for (ANNOTOBJ* o : objects)
        std::free(o);
    return block;
}

// The page's own work files in the shared temporary folder ("~vsa<n>.tmp"); other tests running
// at the same time leave their own files there.
std::set<std::string> workFiles()
{
    // A set gives the same order on every listing, so two snapshots can be compared directly
    // whatever order the directory is walked in.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(kv::paths::tempDir())) {
        const std::string name = e.path().filename().string();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (name.rfind("~vsa", 0) == 0)
            names.insert(name);
    }
    return names;
}


TEST(ImagePageKvp, LoadsPixelsPaletteAndAnnotationObjects)
{
    Folder folder;
    // Taken before any page exists and compared after all of them are released, so a pixel file
    // left behind appears as an extra name.
    const std::set<std::string> before = workFiles();
    for (int bits : {1, 8}) {
        const Dib dib = noiseDib(64, 32, bits, unsigned(100 + bits));
        const auto kvp = writeKvp(folder / ("a" + std::to_string(bits) + ".kvp"), dib);
        insertBlock(kvp, annotationBlock({textObject({1, 2, 30, 20}, "メモ", 0, 1), lineObject({{1, 2}, {30, 4}}, 3, 0xFF),
                                          textObject({5, 5, 9, 9}, "t", 0, 4), areaObject({0, 0, 8, 8}, 2, 0x00FFFF)}));
        IImagePage* page = newPage();
        DWORD detail = 77;
        ASSERT_EQ(S_OK, page->LoadKvpPage(kvp.c_str(), 18, 3, 2, &detail)) << detail;
        SIZE size{};
        page->GetSize(&size, FALSE);
        EXPECT_EQ(64, size.cx);
        EXPECT_EQ(32, size.cy);
        // What remains of the bitmap after its 40-byte header and its palette must be the whole
        // size of the rows, with nothing cut off or added.
        EXPECT_EQ(dib.bytes.size() - 40 - 4 * dib.header().biClrUsed, readWhole(page).size());
        EXPECT_EQ(0, std::memcmp(dib.rows(), readWhole(page).data(), dib.stride() * 32)) << bits;
        RGBQUAD* palette = nullptr;
        page->GetPalette(&palette);
        // Compares only the entries in use: 2 * 4 = 8 bytes at 1 bit and 256 * 4 = 1024 at 8 bits.
        EXPECT_EQ(0, std::memcmp(palette, reinterpret_cast<const RGBQUAD*>(dib.bytes.data() + 40), bits == 1 ? 8 : 1024));
        DWORD count = 0;
        page->GetObjectCount(&count);
        ASSERT_EQ(4u, count);
        ANNOTOBJ* o = nullptr;
        page->GetObject(1, &o, &detail);
        const auto* t = reinterpret_cast<const ANNOTOBJ_TEXT*>(o);
        EXPECT_STREQ("メモ", t->text);
        EXPECT_STREQ("[無題]", o->name);
        EXPECT_EQ(0x00FFFFFFu, t->backColor);
        // The first text was made with a last argument of 1 and comes back with flagA 0 and flagC
        // 1; the third object was made with 4 and comes back with flagA 1.
        EXPECT_EQ(0, o->flagA);
        EXPECT_EQ(1, o->flagC);
        page->GetObject(2, &o, &detail);
        const auto* l = reinterpret_cast<const ANNOTOBJ_LINE*>(o);
        ASSERT_EQ(2, l->pointCount);
        EXPECT_EQ(30, l->points[1].x);
        EXPECT_EQ(3, l->lineWidth);
        page->GetObject(3, &o, &detail);
        EXPECT_EQ(1, o->flagA);
        page->GetObject(4, &o, &detail);
        EXPECT_EQ(0x00FFFFu, reinterpret_cast<const ANNOTOBJ_AREA*>(o)->color);
        DWORD kind = 0, pages = 0;
        page->GetKind(&kind);
        page->GetPageCount(&pages);
        EXPECT_EQ(18u, kind);
        EXPECT_EQ(3u, pages);
        page->Release();
    }
    EXPECT_EQ(before, workFiles()) << "the pixel files go with their pages";
}

TEST(ImagePageKvp, RefusedPages)
{
    Folder folder;
    const Dib dib = noiseDib(64, 16, 1, 3);
    struct Case {
        const char* name;
        // Each case damages a valid file in one place, so the refusal can be traced to that
        // change.
        std::function<void(const std::filesystem::path&)> damage;
    } cases[] = {
        {"16 colours", [](const std::filesystem::path& f) {
             auto b = readBytes(f);
             b[128 + 83] = 2;
             writeBytes(f, b);
         }},
        {"fewer objects than announced",
         [](const std::filesystem::path& f) {
             // Two records are stored and three announced, so the reader runs out of data while
             // looking for the third.
             insertBlock(f, annotationBlock({areaObject({0, 0, 4, 4}, 2), areaObject({1, 1, 4, 4}, 2)}, 3));
         }},
        {"more objects than a page holds",
         [](const std::filesystem::path& f) { insertBlock(f, annotationBlock({}, 10001)); }},
        {"a record of a type without a stored form",
         [](const std::filesystem::path& f) { insertBlock(f, annotationBlock({areaObject({0, 0, 4, 4}, 18)})); }},
        {"a block shorter than its head",
         [](const std::filesystem::path& f) {
             auto b = readBytes(f);
             // Writes 3 into the four length bytes, low byte first, which is too short for even
             // the fixed head of an annotation block.
             b[129] = 3; b[130] = b[131] = b[132] = 0;
             writeBytes(f, b);
         }},
    };
    const std::set<std::string> before = workFiles();
    for (const Case& c : cases) {
        // Written anew for each case, so the damage of one does not carry over to the next.
        const auto kvp = writeKvp(folder / "bad.kvp", dib);
        c.damage(kvp);
        IImagePage* page = newPage();
        DWORD detail = 0;
        EXPECT_EQ(E_FAIL, page->LoadKvpPage(kvp.c_str(), 18, 1, 1, &detail)) << c.name;
        EXPECT_EQ(kDetailFailure, detail) << c.name;
        // Both this pointer and the count below are preset to wrong values. The null and the zero
        // expected afterwards show that a refused load leaves an empty page, not a half-loaded
        // one.
        BITMAPINFO* info = reinterpret_cast<BITMAPINFO*>(1);
        page->GetBitmapInfo(&info);
        EXPECT_EQ(nullptr, info) << c.name;
        DWORD count = 9;
        page->GetObjectCount(&count);
        EXPECT_EQ(0u, count) << c.name;
        page->Release();
        // This matters most for the cases where the annotation block is at fault: a pixel file
        // made before the refusal must be gone too.
        EXPECT_EQ(before, workFiles()) << c.name << ": no pixel file is left behind";
    }
}

// ---- copies -------------------------------------------------------------------------------------

TEST(ImagePageCopies, CopyToSharesFilesAndCloneOwnsItsOwn)
{
    Folder folder;
    const Dib dib = noiseDib(64, 16, 1, 9);
    IImagePage* page = kvpPage(folder, dib);
    DWORD d = 0, index = 0;
    ANNOTOBJ* a = areaObject({1, 1, 5, 5});
    ANNOTOBJ* b = lineObject({{1, 1}, {9, 9}});
    page->AddObject(&a, &index, &d);
    page->AddObject(&b, &index, &d);
    page->Rotate(90, &d);
    // Set after the turn, because a later quarter turn would exchange the pending axis and the
    // copy would then be compared with 0.
    page->SetMirror(1, &d);
    page->SetDespeckle(1, &d);

    char image[kPathChars], pixels[kPathChars], image2[kPathChars], pixels2[kPathChars];
    page->GetImageFile(image);
    page->GetPixelFile(pixels);

    // CopyTo: a new page over the same files, with the state and copies of the objects.
    IImagePage* copy = nullptr;
    ASSERT_EQ(S_OK, page->CopyTo(&copy, &d));
    ASSERT_NE(nullptr, copy);
    copy->GetImageFile(image2);
    copy->GetPixelFile(pixels2);
    EXPECT_STREQ(image, image2);
    EXPECT_STREQ(pixels, pixels2);
    DWORD rotation = 0, mirror = 0, despeckle = 0, count = 0;
    copy->GetRotation(&rotation);
    copy->GetMirror(&mirror);
    copy->GetDespeckle(&despeckle);
    copy->GetObjectCount(&count);
    EXPECT_EQ(90u, rotation);
    EXPECT_EQ(1u, mirror);
    EXPECT_EQ(1u, despeckle);
    EXPECT_EQ(2u, count);
    ANNOTOBJ *mine = nullptr, *theirs = nullptr;
    page->GetObject(2, &mine, &d);
    copy->GetObject(2, &theirs, &d);
    // The copy has object blocks of its own. If the pointers were shared, both pages would free
    // the same block on release.
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(9, reinterpret_cast<ANNOTOBJ_LINE*>(theirs)->points[1].y);

    // Clone: files of its own, page 1 of 1, the same rotation.
    IImagePage* clone = nullptr;
    ASSERT_EQ(S_OK, page->Clone(&clone, &d));
    clone->GetImageFile(image2);
    clone->GetPixelFile(pixels2);
    EXPECT_STRNE(image, image2);
    EXPECT_STRNE(pixels, pixels2);
    EXPECT_TRUE(std::filesystem::exists(image2));
    // The clone's pixel file has another name but the same bytes, so changes to one page cannot
    // reach the other.
    EXPECT_EQ(readBytes(pixels), readBytes(pixels2));
    DWORD pages = 0;
    clone->GetRotation(&rotation);
    clone->GetPageCount(&pages);
    EXPECT_EQ(90u, rotation);
    EXPECT_EQ(1u, pages);
    clone->Release();
    // A page deletes its work files when its last reference goes. For the clone these are its own,
    // so the original is not affected.
    EXPECT_FALSE(std::filesystem::exists(image2));
    EXPECT_TRUE(std::filesystem::exists(image)) << "the clone's release leaves the original's files";

    // Shared files belong to whichever page goes first.
    copy->Release();
    // The copy uses the same files as the original, and its release removes them without regard to
    // the other page. The original object stays alive, but reading or copying it now fails for
    // want of a work file, so a copy made by CopyTo must not be released while the original is
    // still needed.
    EXPECT_FALSE(std::filesystem::exists(pixels));
    RECT r{0, 0, 64, 16};
    std::vector<uint8_t> rows(8 * 16);
    EXPECT_EQ(E_FAIL, page->ReadImage(&r, rows.data(), 0, &d));
    EXPECT_EQ(kDetailNoWorkFile, d);
    EXPECT_EQ(E_FAIL, page->CopyTo(&copy, &d));
    EXPECT_EQ(kDetailNoWorkFile, d);
    page->Release();
}

// ---- crop ---------------------------------------------------------------------------------------

TEST(ImagePageCrop, KeepsListedObjectsAndRewritesTheFiles)
{
    Folder folder;
    struct Case {
        const char* name;
        bool kvp;
        int bits;
    } cases[] = {{"bitmap page, 8 bits", false, 8}, {"KVP page, 1 bit", true, 1}, {"KVP page, 24 bits", true, 24}};
    for (const Case& c : cases) {
        const Dib dib = noiseDib(96, 40, c.bits, 21);
        IImagePage* page = c.kvp ? kvpPage(folder, dib) : bitmapPage(folder, dib);
        DWORD d = 0, index = 0;
        // Adding the three objects in this order gives them the places 1, 2 and 3 that the keep
        // list refers to.
        for (ANNOTOBJ* o : {areaObject({10, 10, 20, 20}), areaObject({30, 5, 40, 9}), lineObject({{40, 12}, {50, 14}})})
            page->AddObject(&o, &index, &d);
        RECT cut{32, 8, 96, 32};
        const size_t stride = strideOf(64, c.bits);
        // The caller supplies the pixels of the cut-out: 64 columns and 24 rows, taken from column
        // 32 and stored row 8 on. Crop stores these rows and does not cut them out itself.
        std::vector<uint8_t> rows(stride * 24);
        for (int32_t y = 0; y < 24; ++y)
            for (int32_t x = 0; x < 64; ++x)
                setPixel(rows.data(), stride, c.bits, x, y, pixel(dib.rows(), dib.stride(), c.bits, 32 + x, 8 + y));
        const POINT offset{32, 8};
        // The list is given backwards, yet the kept objects stay in table order: the old object 1
        // is still first and the line, formerly 3, moves up to 2.
        const DWORD keep[] = {3, 1};
        ASSERT_EQ(S_OK, page->Crop(&cut, &offset, rows.data(), 0, 2, keep, &d)) << c.name;
        SIZE size{};
        page->GetSize(&size, FALSE);
        EXPECT_EQ(64, size.cx) << c.name;
        EXPECT_EQ(24, size.cy) << c.name;
        EXPECT_EQ(rows, readWhole(page)) << c.name;
        DWORD count = 0;
        page->GetObjectCount(&count);
        ASSERT_EQ(2u, count) << c.name;
        ANNOTOBJ* o = nullptr;
        page->GetObject(1, &o, &d);
        // The offset is subtracted from every coordinate: 10 - 32 = -22 and 10 - 8 = 2. A kept
        // object may therefore lie partly or wholly outside the new page and is not clipped.
        EXPECT_EQ(-22, o->rect.left);
        EXPECT_EQ(2, o->rect.top);
        page->GetObject(2, &o, &d);
        // The points of a line are moved as well as its rectangle: 40 - 32 = 8 and 14 - 8 = 6.
        EXPECT_EQ(8, reinterpret_cast<ANNOTOBJ_LINE*>(o)->points[0].x);
        EXPECT_EQ(6, reinterpret_cast<ANNOTOBJ_LINE*>(o)->points[1].y);
        if (c.kvp) {
            // The one-page KVP file holds the cut-out.
            char image[kPathChars];
            page->GetImageFile(image);
            IImagePage* reread = newPage();
            const auto copy = folder / "reread.kvp";
            // The file is copied because a page deletes its files on release, and rereading the
            // original in place would take it away from the cropped page. copy_file refuses an
            // existing target, so the second KVP case also depends on the release below having
            // removed the first copy.
            std::filesystem::copy_file(image, copy);
            ASSERT_EQ(S_OK, reread->LoadKvpPage(copy.c_str(), 18, 1, 1, &d)) << c.name;
            EXPECT_EQ(rows, readWhole(reread)) << c.name;
            reread->Release();
        }
        // An empty keep list deletes every object.
        ASSERT_EQ(S_OK, page->Crop(&cut, &offset, rows.data(), 0, 0, nullptr, &d));
        page->GetObjectCount(&count);
        EXPECT_EQ(0u, count);
        page->Release();
    }
}

TEST(ImagePageCrop, AFailedKvpWriteKeepsTheOldPage)
{
    Folder folder;
    const Dib dib = noiseDib(64, 16, 1, 5);
    IImagePage* page = kvpPage(folder, dib);
    char pixels[kPathChars];
    page->GetPixelFile(pixels);
    DWORD d = 0;
    // The container cannot be written where the page says it lives.
    page->SetFiles((folder / "missing" / "page.kvp").c_str(), pixels, 18, 1, 1, &d);
    const std::vector<uint8_t> old = readBytes(pixels);
    RECT cut{0, 0, 32, 8};
    // 32 pixels at 1 bit take 4 bytes, and there are 8 rows. The fill pattern differs from the
    // noise on the page, so an overwritten pixel file would be noticed.
    std::vector<uint8_t> rows(4 * 8, 0xAA);
    const POINT offset{0, 0};
    EXPECT_EQ(E_FAIL, page->Crop(&cut, &offset, rows.data(), 0, 0, nullptr, &d));
    EXPECT_EQ(kDetailWritePixels, d);
    // After the failure the pixel file has its old bytes and the page its old width of 64. A new
    // pixel file under the old header, or the reverse, would leave the page unreadable.
    EXPECT_EQ(old, readBytes(pixels));
    SIZE size{};
    page->GetSize(&size, FALSE);
    EXPECT_EQ(64, size.cx);
    page->Release();
}

// ---- erase and paste ----------------------------------------------------------------------------

// The stored pixel under displayed pixel (X, Y) (both in storage order) of a page w x h turned by
// rotation, as the quarter-turn table defines the displayed picture.
std::pair<int32_t, int32_t> storedOf(int32_t X, int32_t Y, DWORD rotation, int32_t w, int32_t h)
{
    // Both coordinates count from the bottom row here, so there is no flip as a top-down caller
    // would need. On a 24 x 10 page turned by 90, displayed (3, 5) is stored at (5, 10 - 1 - 3) =
    // (5, 6).
    switch (rotation) {
    case 90:
        return {Y, h - 1 - X};
    case 180:
        return {w - 1 - X, h - 1 - Y};
    case 270:
        return {w - 1 - Y, X};
    default:
        return {X, Y};
    }
}

Dib maskOf(int32_t dw, int32_t dh, const std::function<bool(int32_t, int32_t)>& on)
{
    // A set bit means the pixel is affected. The mask has the size of the displayed page, so
    // callers pass swapped sides for a quarter turn.
    return makeDib(dw, dh, 1, [&](int32_t x, int32_t y) { return on(x, y) ? 1u : 0u; });
}

TEST(ImagePageEdit, EraseMaskAtEveryDepthAndRotation)
{
    Folder folder;
    const int32_t w = 24, h = 10;
    for (int bits : {1, 4, 8, 16, 24})
        for (DWORD rotation : {0u, 90u, 180u, 270u})
            for (bool blackFirst : {false, true}) {
                // The order of the two palette entries matters only at 1 bit, where it decides
                // which index is white.
                if (blackFirst && bits != 1)
                    continue;
                const std::string row = std::to_string(bits) + " bits, rotation " + std::to_string(rotation) +
                                        (blackFirst ? ", black first" : "");
                std::mt19937 rng(bits + rotation);
                const Dib dib = makeDib(w, h, bits, [&](int32_t, int32_t) { return uint32_t(rng()); }, 5, blackFirst);
                IImagePage* page = bitmapPage(folder, dib);
                DWORD d = 0;
                page->Rotate(rotation, &d);
                const bool quarter = rotation == 90 || rotation == 270;
                const int32_t dw = quarter ? h : w, dh = quarter ? w : h;
                // Odd first and last columns: at 4 bits the bytes of pixels 4, 5 and 10, 11 are half under the mask.
                auto erased = [](int32_t x, int32_t y) { return x >= 5 && x < 11 && y >= 2 && y < 7; };
                // The mask is drawn in displayed coordinates but computed from the stored ones, so
                // the same stored area, x 5 to 10 and y 2 to 6, is erased at each rotation.
                const Dib mask = maskOf(dw, dh, [&](int32_t X, int32_t Y) {
                    auto [x, y] = storedOf(X, Y, rotation, w, h);
                    return erased(x, y);
                });
                std::vector<uint8_t> rows = readWhole(page);
                // The rectangle keeps the stored sides even on a turned page; only the mask
                // follows the display.
                RECT whole{0, 0, w, h};
                ASSERT_EQ(S_OK, page->EraseMask(&whole, rows.data(), mask.info(), &d)) << row;
                const std::vector<uint8_t> after = readWhole(page);
                // White is a palette index at low depths, 0 or 1 at 1 bit and entry 5 at 4 and 8
                // bits, and a colour with every bit set at 16 and 24 bits.
                const uint32_t white = bits == 1 ? (blackFirst ? 1u : 0u) : bits == 24 ? 0xFFFFFFu : bits == 16 ? 0xFFFFu : 5u;
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        // 4 bits: a byte turns white only when both its pixels are under the mask.
                        const bool whitened = erased(x, y) && (bits != 4 || erased(x ^ 1, y));
                        const uint32_t want = whitened ? white : pixel(dib.rows(), dib.stride(), bits, x, y);
                        ASSERT_EQ(want, pixel(after.data(), dib.stride(), bits, x, y)) << row << " at " << x << "," << y;
                    }
                page->Release();
            }
}

TEST(ImagePageEdit, PasteImageAtEveryDepthAndRotation)
{
    Folder folder;
    const int32_t w = 24, h = 10;
    const RECT shown{3, 2, 9, 7}; // displayed, top-down: 6 x 5
    for (int bits : {1, 4, 8, 16, 24})
        for (DWORD rotation : {0u, 90u, 180u, 270u})
            for (bool otherPolarity : {false, true}) {
                if (otherPolarity && bits != 1)
                    continue;
                const std::string row = std::to_string(bits) + " bits, rotation " + std::to_string(rotation) +
                                        (otherPolarity ? ", image of the other polarity" : "");
                const Dib dib = noiseDib(w, h, bits, 40 + bits + rotation);
                std::mt19937 rng(7 * bits);
                const Dib image = makeDib(6, 5, bits, [&](int32_t, int32_t) { return uint32_t(rng()); }, 5, otherPolarity);
                IImagePage* page = bitmapPage(folder, dib);
                DWORD d = 0;
                page->Rotate(rotation, &d);
                const bool quarter = rotation == 90 || rotation == 270;
                const int32_t dw = quarter ? h : w, dh = quarter ? w : h;
                // Leaves out every third diagonal, so pixels inside the rectangle that must not
                // change lie between those that must.
                auto masked = [](int32_t X, int32_t Y) { return (X + Y) % 3 != 0; };
                const Dib mask = maskOf(dw, dh, masked);
                std::vector<uint8_t> rows = readWhole(page);
                RECT r = shown;
                ASSERT_EQ(S_OK, page->PasteImage(&r, rows.data(), image.info(), mask.info(), &d)) << row;
                // Expected: the original, with the image's masked pixels put in.
                std::vector<uint8_t> want(dib.rows(), dib.rows() + dib.stride() * size_t(h));
                for (int32_t k = 0; k < 5; ++k)
                    for (int32_t c = 0; c < 6; ++c) {
                        // The rectangle counts from the top and the image rows from the bottom.
                        // Unturned, the page is 10 high, so image row 0 goes to Y = 10 - 7 + 0 = 3
                        // and the last one, k = 4, to 7.
                        const int32_t X = shown.left + c, Y = dh - shown.bottom + k;
                        if (!masked(X, Y))
                            continue;
                        auto [x, y] = storedOf(X, Y, rotation, w, h);
                        uint32_t v = pixel(image.rows(), image.stride(), bits, c, k);
                        // With the palette entries exchanged the same index means the other
                        // colour, so the bit must be inverted for the picture to keep its black
                        // and white.
                        if (otherPolarity)
                            v ^= 1;
                        setPixel(want.data(), dib.stride(), bits, x, y, v);
                    }
                const std::vector<uint8_t> after = readWhole(page);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        ASSERT_EQ(pixel(want.data(), dib.stride(), bits, x, y), pixel(after.data(), dib.stride(), bits, x, y))
                            << row << " at " << x << "," << y;
                // Missing arguments: detail 2.
                EXPECT_EQ(E_FAIL, page->PasteImage(&r, rows.data(), nullptr, mask.info(), &d));
                EXPECT_EQ(kDetailArgument, d);
                page->Release();
            }
}

// ---- work files ---------------------------------------------------------------------------------

TEST(ImagePageWorkFiles, NumberedFromTheFirstFreeNameAndCreatedExclusively)
{
    const std::filesystem::path dir = kv::paths::tempDir();
    // Files left by an earlier run would shift the numbering, and the names below are expected to
    // start at 1. The prefix is this test's own, so clearing it does not touch the pages' files.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("~wft", 0) == 0)
            std::filesystem::remove(e.path());
    const auto first = kv::ifio::newWorkFile("~wft");
    // The second call gets number 2 only because the first has already created its file, not
    // merely chosen a name.
    const auto second = kv::ifio::newWorkFile("~wft");
    EXPECT_EQ(dir / "~wft1.tmp", first);
    EXPECT_EQ(dir / "~wft2.tmp", second);
    // Someone else's file under the next name is skipped and left alone.
    writeBytes(dir / "~wft3.tmp", {1, 2, 3});
    EXPECT_EQ(dir / "~wft4.tmp", kv::ifio::newWorkFile("~wft"));
    EXPECT_EQ(3u, readBytes(dir / "~wft3.tmp").size());
    // A freed name is taken again first.
    std::filesystem::remove(first);
    // The search starts at 1 each time and does not continue from the last number, so the gap is
    // filled before 5 is tried.
    EXPECT_EQ(first, kv::ifio::newWorkFile("~wft"));
    EXPECT_EQ(0u, std::filesystem::file_size(first));
    for (int n = 1; n <= 4; ++n)
        std::filesystem::remove(dir / ("~wft" + std::to_string(n) + ".tmp"));
}

TEST(ImagePageFiles, LoadBitmapFileFailuresAndDeleteFiles)
{
    Folder folder;
    IImagePage* page = newPage();
    DWORD d = 0;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"missing file", {}},
        {"cut inside the header", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0}},
    };
    for (const Case& c : cases) {
        const auto f = folder / "bad.bmp";
        // Removes what the previous case wrote, and for the case with no bytes makes sure the file
        // is really missing.
        std::filesystem::remove(f);
        if (!c.bytes.empty())
            writeBytes(f, c.bytes);
        // The same page object is used for both cases, so a failed load must leave it fit for
        // another attempt.
        EXPECT_EQ(E_FAIL, page->LoadBitmapFile(f.c_str(), 6, 1, 1, &d)) << c.name;
        EXPECT_EQ(kDetailFailure, d) << c.name;
        BITMAPINFO* info = reinterpret_cast<BITMAPINFO*>(1);
        page->GetBitmapInfo(&info);
        EXPECT_EQ(nullptr, info) << c.name;
    }
    page->Release();

    const Dib dib = noiseDib(32, 8, 1, 2);
    page = kvpPage(folder, dib);
    char image[kPathChars], pixels[kPathChars];
    page->GetImageFile(image);
    page->GetPixelFile(pixels);
    ASSERT_TRUE(std::filesystem::exists(pixels));
    // Removes both the container and the separate pixel file, and the page forgets the pixel
    // file's name as well, so later calls do not look for a file that is gone.
    page->DeleteFiles();
    EXPECT_FALSE(std::filesystem::exists(image));
    EXPECT_FALSE(std::filesystem::exists(pixels));
    char after[kPathChars];
    page->GetPixelFile(after);
    EXPECT_STREQ("", after);
    page->Release();
}

} // namespace
