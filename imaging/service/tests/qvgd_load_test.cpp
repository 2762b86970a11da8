// Identification, page information and loading, whiteness, document contents and the image
// operations of command 11.
#include "imaging/service/tests/qvgdtest.h"

#include "imaging/family/Mofmklib/mofdoc.h"

#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

using namespace qvt;

// Starts from a zeroed record, so the copy, which stops one byte short of the field, always leaves
// a closing NUL. A longer path is cut. Pages count from 1, and 0 is refused by the service.
IMG_PAGEIO pageOf(const fs::path& path, int page = 1)
{
    IMG_PAGEIO p{};
    std::strncpy(p.path, path.c_str(), sizeof p.path - 1);
    p.page = page;
    return p;
}

// Binary mode keeps the line ends as written, so the files have the same bytes on every platform.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(QvgdLoadTest, Identification)
{
    ModuleFolder folder(kTiff | kT40 | kT60 | kT70);
    Session s(folder);
    ASSERT_TRUE(s.ok);
    const fs::path asked = folder.dir() / "asked.txt";
    // Names the file in which the test plug-ins note their ids as they are asked. The TIFF plug-in
    // writes nothing there, which is why the first case expects an empty list.
    setenv("QVT_ASKED", asked.c_str(), 1);

    kvtest::writeTiff(folder.dir() / "mono.tif", kvtest::tiffSpec(16, 8, 1, 1, 0, 1), std::vector<uint8_t>(16, 0));
    // Each pair gives a format id and the answer that plug-in is to return. A plug-in the line
    // doesn't name is still asked: 40 appears in the expected list for this file.
    writeText(folder.dir() / "a53.qvt", "QVT 60:5 70:3\n");
    writeText(folder.dir() / "a44.qvt", "QVT 60:4 70:4\n");
    writeText(folder.dir() / "a10.qvt", "QVT 40:10 60:10\n");
    writeText(folder.dir() / "short.qvt", "QVT");
    writeText(folder.dir() / "none.qvt", "nothing anyone reads");

    struct Case {
        const char* name;
        const char* file;
        int page;
        int code;    // 0 = success
        int format;  // the chosen row's id
        // The expected ids, one to a line in the order asked. The rows together fix the rule: an
        // answer of 10 ends the search, otherwise the lowest answer wins, and equal answers go to
        // the earlier row. The 3-byte file fails before a test plug-in is asked.
        std::string askedIds;
    } const cases[] = {
        {"TIFF answers 10 first: nobody later is asked", "mono.tif", 1, 0, 20, ""},
        {"answers 5 and 3: the 3", "a53.qvt", 1, 0, 70, "40\n60\n70\n"},
        {"answers 4 and 4: the earlier row", "a44.qvt", 1, 0, 60, "40\n60\n70\n"},
        {"answer 10 stops the search", "a10.qvt", 1, 0, 40, "40\n"},
        {"a 3-byte file", "short.qvt", 1, 1505, 0, ""},
        {"nobody claims it", "none.qvt", 1, 1521, 0, "40\n60\n70\n"},
        {"missing file", "missing.tif", 1, 1532, 0, ""},
        {"page 0", "mono.tif", 0, 1004, 0, ""},
        {"empty path", "", 1, 1004, 0, ""},
    };
    for (const Case& c : cases) {
        // The plug-ins add to this file, so it is removed before each case. If nobody is asked it
        // stays missing and reads as an empty string, which is what the cases with no ids expect.
        fs::remove(asked);
        // An empty name must stay an empty path. Joined to the folder, it would name the folder
        // itself and test something else.
        IMG_PAGEIO p = pageOf(*c.file ? folder.dir() / c.file : fs::path(), c.page);
        const int rc = s.call(QVGD_CMD_GETFILEINFO, &p);
        EXPECT_EQ(rc, c.code == 0 ? 1 : 0) << c.name;
        EXPECT_EQ(s.lastError(), c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(p.formatId, c.format) << c.name;
        }
        std::ifstream in(asked);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, c.askedIds) << c.name;
    }
    // Later tests in the same process load these plug-ins too, and they must not go on writing to
    // a path in this test's folder.
    unsetenv("QVT_ASKED");
}

TEST(QvgdLoadTest, FileInfoRefusesDeepPages)
{
    ModuleFolder folder(kT40);
    Session s(folder);
    // The plug-in claims the file with the best answer, 10, and then reports 32 bits per pixel.
    // The refusal therefore comes from the depth and not from identification, though the code is
    // the same 1521.
    writeText(folder.dir() / "deep.qvt", "QVT 40:10 bits32\n");
    IMG_PAGEIO p = pageOf(folder.dir() / "deep.qvt");
    EXPECT_EQ(s.call(QVGD_CMD_GETFILEINFO, &p), 0);
    EXPECT_EQ(s.lastError(), 1521);
    EXPECT_EQ(p.header.biBitCount, 32) << "the record was filled first";
}

TEST(QvgdLoadTest, GetDibSizes)
{
    ModuleFolder folder(kTiff | kT40);
    Session s(folder);
    // A 1000 x 800 TIFF page; the TIFF plug-in reduces by powers of two itself.
    kvtest::writeTiff(folder.dir() / "big.tif", kvtest::tiffSpec(1000, 800, 8, 1, 1, 1),
                      kvtest::samplePicture(1000, 800, 8));
    writeText(folder.dir() / "ramp.qvt", "QVT 40:10\n"); // 200 x 100, the plug-in cannot reduce

    struct Case {
        const char* name;
        const char* file;
        // Mode 1 takes per mille of the size, mode 2 a negative count of halvings and mode 3 the
        // pixels of the longer side. So 300 gives 1000 x 0.3 = 300, step -2 gives 1000 / 4 = 250,
        // and 100 turns 1000 x 800 into 100 x 80.
        int mode, step;
        int width, height;
    } const cases[] = {
        {"mode 0", "big.tif", 0, 0, 1000, 800},
        {"mode 1, 1500 per mille is full size", "big.tif", 1, 1500, 1000, 800},
        {"mode 1, 300: half by the plug-in, then 600", "big.tif", 1, 300, 300, 240},
        {"mode 2, step -2: 250", "big.tif", 2, -2, 250, 200},
        {"mode 2, step -1: 500", "big.tif", 2, -1, 500, 400},
        {"mode 3, 100 pixels on the longer side", "big.tif", 3, 100, 100, 80},
        {"no reduction in the plug-in: half, then 600", "ramp.qvt", 1, 300, 60, 30},
        {"no reduction in the plug-in, mode 2 -1", "ramp.qvt", 2, -1, 100, 50},
    };
    // A reduction can be shared between plug-in and service. For 300 per mille the plug-in halves
    // 1000 to 500, and 600 per mille of that is 300. The 200-wide ramp goes through 100 to 60, all
    // in the service. Above 1000 per mille the page isn't enlarged.
    for (const Case& c : cases) {
        IMG_PAGEIO p = pageOf(folder.dir() / c.file);
        p.reductionMode = c.mode;
        p.reductionStep = c.step;
        ASSERT_EQ(s.call(QVGD_CMD_GETDIB, &p), 1) << c.name << " " << s.lastError();
        // The bytes are copied out first, so the returned block can be freed before the checks.
        const auto dib = bytesOf(p.dib);
        GlobalFree(p.dib);
        // One pixel of tolerance allows for rounding when a reduction takes two steps.
        EXPECT_NEAR(headerOf(dib).biWidth, c.width, 1) << c.name;
        EXPECT_NEAR(headerOf(dib).biHeight, c.height, 1) << c.name;
        EXPECT_EQ(p.reductionMode, c.mode) << c.name << ": the caller's fields come back";
        EXPECT_EQ(p.reductionStep, c.step) << c.name;
    }
}

TEST(QvgdLoadTest, CheckWhite)
{
    ModuleFolder folder(kTiff);
    Session s(folder);
    struct Case {
        const char* name;
        int bits;
        uint32_t width;
        std::vector<uint32_t> palette;
        // The byte written over all rows. For 5 pixels, 0xF8 sets the five leading bits and leaves
        // the three spare bits clear. The expected 0 shows that spare bits aren't counted as white
        // pixels.
        uint8_t fill;
        // White pixels per mille, from 0 to 1000. For 1-bit pages the palette decides which bit
        // value is white, so the same fill gives 1000 or 0 when the colours are swapped.
        int whiteness;
    } const cases[] = {
        {"1 bit, colour 0 light, all 0", 1, 64, {0xFFFFFF, 0}, 0x00, 1000},
        {"1 bit, colour 0 light, all 1", 1, 64, {0xFFFFFF, 0}, 0xFF, 0},
        {"1 bit, colour 0 dark, all 1", 1, 64, {0, 0xFFFFFF}, 0xFF, 1000},
        {"1 bit, colour 0 dark, all 0", 1, 64, {0, 0xFFFFFF}, 0x00, 0},
        {"1 bit, 5 pixels wide, white", 1, 5, {0xFFFFFF, 0}, 0x00, 1000},
        {"1 bit, 5 pixels wide, black", 1, 5, {0xFFFFFF, 0}, 0xF8, 0},
        {"4 bit white", 4, 64, greyPalette(16), 0xFF, 1000},
        {"4 bit black", 4, 64, greyPalette(16), 0x00, 0},
        {"8 bit white", 8, 64, greyPalette(256), 0xFF, 1000},
        {"8 bit black", 8, 64, greyPalette(256), 0x00, 0},
        {"24 bit white", 24, 64, {}, 0xFF, 1000},
        {"24 bit black", 24, 64, {}, 0x00, 0},
    };
    for (const Case& c : cases) {
        // Bytes in a row without DIB padding, rounded up: 5 pixels of 1 bit take 1 byte, 64 pixels
        // of 24 bits take 192.
        const std::size_t rowBytes = (c.width * c.bits + 7) / 8;
        HGLOBAL dib = globalDib(c.width, 16, c.bits, std::vector<uint8_t>(rowBytes * 16, c.fill), c.palette);
        IMG_CHECKWHITE w{};
        w.dib = dib;
        ASSERT_EQ(s.call(QVGD_CMD_CHECKWHITE, &w), 1) << c.name;
        EXPECT_EQ(w.whiteness, c.whiteness) << c.name;
        // A freed handle would have no size, so this shows that the service only borrowed the DIB.
        // The test frees it itself.
        EXPECT_GT(GlobalSize(dib), 0u) << c.name << ": the caller's DIB stays";
        GlobalFree(dib);
    }
    // From a file: a white TIFF page (WhiteIsZero, all 0).
    kvtest::writeTiff(folder.dir() / "white.tif", kvtest::tiffSpec(64, 16, 1, 1, 0, 1), std::vector<uint8_t>(128, 0));
    // The dib field stays 0 in this record, so the page is loaded from path and page instead.
    IMG_CHECKWHITE w{};
    std::strcpy(w.path, (folder.dir() / "white.tif").c_str());
    w.page = 1;
    // Counted right before the call, so that any block the service leaves behind shows up as a
    // difference.
    const std::size_t before = kv::memory::liveBlocks();
    ASSERT_EQ(s.call(QVGD_CMD_CHECKWHITE, &w), 1) << s.lastError();
    EXPECT_EQ(w.whiteness, 1000);
    EXPECT_EQ(kv::memory::liveBlocks(), before) << "the loaded page is freed";
}

TEST(QvgdLoadTest, MofContents)
{
    // No plug-ins are installed, as listing a document's pages needs none.
    ModuleFolder folder(0);
    Session s(folder);
    const fs::path doc = folder.dir() / "doc.htm";
    kv::mof::Document two;
    // The first name of each pair is the one that appears in the list, placed in the doc.files
    // folder beside the document.
    two.members = {{"page_001.tif", "a.tif"}, {"page_002.tif", "b.tif"}};
    writeText(doc, kv::mof::formatDocument(two, "doc", "doc.files"));
    kv::mof::Document none;
    none.current = 0;
    writeText(folder.dir() / "empty.htm", kv::mof::formatDocument(none, "empty", "empty.files"));
    IMG_MOFCONTENTS m{};
    std::strcpy(m.path, doc.c_str());
    ASSERT_EQ(s.call(QVGD_CMD_GETMOFCONTENTS, &m), 1);
    ASSERT_EQ(m.count, 2);
    // An entry takes 520 bytes, so the second one starts there. This isn't the 260-byte layout of
    // the file selection's list.
    EXPECT_STREQ(m.list + 520, (folder.dir() / "doc.files" / "page_002.tif").c_str());
    const std::size_t withList = kv::memory::liveBlocks();
    // The record is used again with the first list still in it. The second call must drop that
    // list and set count and pointer to 0, which leaves exactly one block fewer.
    std::strcpy(m.path, (folder.dir() / "empty.htm").c_str());
    ASSERT_EQ(s.call(QVGD_CMD_GETMOFCONTENTS, &m), 1);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.list, nullptr);
    EXPECT_EQ(kv::memory::liveBlocks(), withList - 1) << "the first list is freed";
    std::strcpy(m.path, (folder.dir() / "missing.htm").c_str());
    EXPECT_EQ(s.call(QVGD_CMD_GETMOFCONTENTS, &m), 0);
    // A missing document has its own code here, 1523, where asking for the information of a
    // missing page file gives 1532.
    EXPECT_EQ(s.lastError(), 1523);
}

// ---- command 11 ---------------------------------------------------------------------------------

struct Picture {
    int bits;
    std::vector<uint32_t> palette;
};

// Makes a test page that the caller must free. In a 1-bit page colour 0 is white and colour 1
// black; 4 and 8 bits get a grey ramp of 16 or 256 entries. The default resolution of 11811 pixels
// per metre is 300 dpi.
HGLOBAL sample(int bits, uint32_t w, uint32_t h, int32_t ppm = 11811)
{
    const std::vector<uint32_t> palette = bits == 1 ? std::vector<uint32_t>{0xFFFFFF, 0}
                                          : bits == 24 ? std::vector<uint32_t>{}
                                                       : greyPalette(1 << bits);
    return globalDib(w, h, bits, kvtest::samplePicture(w, h, bits == 24 ? 8 : bits), palette, ppm);
}

// Builds three bytes per pixel by asking for an 8-bit picture three times as wide: 13 pixels
// become 39 bytes a row.
HGLOBAL sample24(uint32_t w, uint32_t h)
{
    return globalDib(w, h, 24, kvtest::samplePicture(w * 3, h, 8), {});
}

TEST(QvgdMakeDibTest, Operations)
{
    // The image operations work on a DIB in memory, so the session needs no plug-ins.
    ModuleFolder folder(0);
    Session s(folder);
    auto run = [&](IMG_MAKEDIB& m) { return s.call(QVGD_CMD_MAKEDIB, &m); };

    // Nothing to do, and the validation.
    {
        HGLOBAL src = sample(8, 30, 20);
        const auto before = bytesOf(src);
        struct Case {
            const char* name;
            void (*set)(IMG_MAKEDIB&);
            int rc;
            int code;
            // Whether a new DIB comes back. Success alone doesn't promise one: with nothing to do
            // the command returns 1 and leaves result at 0, so a caller must go on using its
            // source.
            bool result;
        } const cases[] = {
            {"everything 0", [](IMG_MAKEDIB&) {}, 1, 0, false},
            {"scale 1000 per mille", [](IMG_MAKEDIB& m) { m.ops.scaleMode = 1, m.ops.scaleValue = 1000; }, 1, 0, false},
            {"scale 999 per mille", [](IMG_MAKEDIB& m) { m.ops.scaleMode = 1, m.ops.scaleValue = 999; }, 1, 0, true},
            {"scale 2000: a full-size copy", [](IMG_MAKEDIB& m) { m.ops.scaleMode = 1, m.ops.scaleValue = 2000; }, 1, 0, true},
            {"rotation 45", [](IMG_MAKEDIB& m) { m.ops.rotation = 45; }, 0, 1004, false},
            {"mirror 2", [](IMG_MAKEDIB& m) { m.ops.mirror = 2; }, 0, 1004, false},
            {"scale mode 4", [](IMG_MAKEDIB& m) { m.ops.scaleMode = 4; }, 0, 1004, false},
            {"binarize 6", [](IMG_MAKEDIB& m) { m.ops.binarize = 6; }, 0, 1004, false},
            {"fax 3", [](IMG_MAKEDIB& m) { m.ops.faxConvert = 3; }, 0, 1004, false},
        };
        // The scale rows mark the limits: exactly 1000 does nothing, 999 makes a new DIB, and 2000
        // also makes one but at the original size, as nothing is enlarged. The last five rows each
        // step just outside a field's accepted values.
        for (const Case& c : cases) {
            IMG_MAKEDIB m{};
            m.ops.dib = src;
            c.set(m);
            EXPECT_EQ(run(m), c.rc) << c.name;
            EXPECT_EQ(s.lastError(), c.code) << c.name;
            EXPECT_EQ(m.result != 0, c.result) << c.name;
            if (m.result) {
                // The copy check finds its row by the 2000 in the name. If the row is renamed
                // without it, the comparison is silently skipped.
                if (std::string(c.name).find("2000") != std::string::npos) {
                    EXPECT_EQ(bytesOf(m.result), before) << c.name;
                }
                GlobalFree(m.result);
            }
        }
        EXPECT_EQ(bytesOf(src), before) << "the source is never changed";
        GlobalFree(src);
    }

    // Four quarter turns give the picture back, at every depth; one turn maps (x, y) to (H-1-y, x).
    for (int bits : {1, 4, 8, 24}) {
        // 13 x 7 is neither square nor a multiple of 8, so swapped sides and mistakes with partly
        // filled bytes both show.
        HGLOBAL src = bits == 24 ? sample24(13, 7) : sample(bits, 13, 7);
        const auto original = bytesOf(src);
        HGLOBAL cur = src;
        std::vector<std::vector<uint8_t>> steps;
        for (int i = 0; i < 4; ++i) {
            IMG_MAKEDIB m{};
            m.ops.dib = cur;
            m.ops.rotation = 90;
            ASSERT_EQ(run(m), 1) << bits;
            // Each turn's input is freed once its result exists, except for src, which is freed
            // after the loop. Without the test src would be freed twice.
            if (cur != src)
                GlobalFree(cur);
            cur = m.result;
            steps.push_back(bytesOf(cur));
        }
        EXPECT_EQ(headerOf(steps[0]).biWidth, 7) << bits;
        EXPECT_EQ(headerOf(steps[0]).biHeight, 13) << bits;
        // The rule with numbers: the height is 7, so (5, 2) moves to column 7 - 1 - 2 = 4 and row
        // 5.
        EXPECT_EQ(pixel(steps[0], 7 - 1 - 2, 5), pixel(original, 5, 2)) << bits;
        // Compares the whole block, so the header and the colour table have to come back as well
        // as the pixels.
        EXPECT_EQ(steps[3], original) << bits << " bits: four turns";
        GlobalFree(cur);
        GlobalFree(src);
    }

    // Mirror of a 1-bit page 13 wide keeps its 13 pixels at the start of each row.
    {
        HGLOBAL src = sample(1, 13, 5);
        const auto original = bytesOf(src);
        IMG_MAKEDIB m{};
        m.ops.dib = src;
        m.ops.mirror = 1;
        ASSERT_EQ(run(m), 1);
        const auto out = bytesOf(m.result);
        // A row of 13 bits takes two bytes, with three spare bits at the end. Simply reversing the
        // bytes and bits would put those three first; the right result has column 0 from column
        // 12.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x)
                EXPECT_EQ(pixel(out, x, y), pixel(original, 12 - x, y)) << x << "," << y;
        GlobalFree(m.result);
        GlobalFree(src);
    }

    // Invert on 8-bit grey changes only the colour table.
    {
        HGLOBAL src = sample(8, 10, 4);
        const auto original = bytesOf(src);
        IMG_MAKEDIB m{};
        m.ops.dib = src;
        m.ops.invert = 1;
        ASSERT_EQ(run(m), 1);
        const auto out = bytesOf(m.result);
        // Offset of the pixels in an 8-bit DIB: a 40-byte header and 256 colours of 4 bytes, 1064
        // in all. From there on the two blocks must be equal.
        const std::size_t bits = 40 + 1024;
        EXPECT_TRUE(std::equal(out.begin() + bits, out.end(), original.begin() + bits));
        // Checks one byte of the table, the first of entry 10, at 40 + 4 * 10 = 80.
        EXPECT_EQ(out[40 + 4 * 10], uint8_t(255 - original[40 + 4 * 10]));
        GlobalFree(m.result);
        GlobalFree(src);
    }

    // Canvas: 100 keeps columns 0 to 99; 500 centres a 300-wide page on white.
    {
        HGLOBAL src = sample(8, 300, 10);
        const auto original = bytesOf(src);
        IMG_MAKEDIB m{};
        m.ops.dib = src;
        // Only the width is set. The height left at 0 means unchanged, so the page stays 10 rows
        // high.
        m.ops.canvasWidth = 100;
        ASSERT_EQ(run(m), 1) << s.lastError();
        auto out = bytesOf(m.result);
        EXPECT_EQ(headerOf(out).biWidth, 100);
        EXPECT_EQ(headerOf(out).biHeight, 10);
        EXPECT_EQ(pixel(out, 99, 3), pixel(original, 99, 3));
        GlobalFree(m.result);

        // A fresh record clears the canvas width and the result handle that has just been freed.
        m = IMG_MAKEDIB{};
        m.ops.dib = src;
        m.ops.canvasWidth = 500;
        ASSERT_EQ(run(m), 1) << s.lastError();
        out = bytesOf(m.result);
        EXPECT_EQ(headerOf(out).biWidth, 500);
        // The margin on each side is (500 - 300) / 2 = 100, so source columns 0 to 299 land on 100
        // to 399. Columns 50 and 450 lie in the middle of the two margins.
        EXPECT_EQ(pixel(out, 100, 3), pixel(original, 0, 3));
        EXPECT_EQ(pixel(out, 399, 3), pixel(original, 299, 3));
        EXPECT_EQ(pixel(out, 50, 3), 255u) << "white margin";
        EXPECT_EQ(pixel(out, 450, 3), 255u) << "white margin";
        GlobalFree(m.result);
        GlobalFree(src);
    }

    // Fax pages of 200 x 100 dpi get each row twice; turned by 90 first, they are left alone.
    {
        // Pixels per metre: 200 / 0.0254 is about 7874 and 100 / 0.0254 about 3937.
        const int32_t x200 = 7874, y100 = 3937;
        std::vector<uint8_t> rows(2 * 3);
        // Two bytes for each of three rows, with one black pixel that moves right by one column
        // per row, so each output row can be traced to its source.
        rows = {0x80, 0, 0x40, 0, 0x20, 0};
        HGLOBAL src = globalDib(16, 3, 1, rows, {0xFFFFFF, 0}, x200);
        {
            // The helper is given a single resolution, so the vertical one is set afterwards in
            // the header, and the block is unlocked before the service gets it.
            auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(src));
            h->biYPelsPerMeter = y100;
            GlobalUnlock(src);
        }
        IMG_MAKEDIB m{};
        m.ops.dib = src;
        m.ops.faxConvert = 1;
        ASSERT_EQ(run(m), 1);
        const auto out = bytesOf(m.result);
        EXPECT_EQ(headerOf(out).biHeight, 6);
        EXPECT_EQ(headerOf(out).biYPelsPerMeter, x200);
        // Output row y comes from source row y / 2, whose black pixel is in column y / 2. Rows 4
        // and 5 both have it in column 2.
        for (int y = 0; y < 6; ++y)
            EXPECT_EQ(pixel(out, y / 2, y), 1u) << y;
        GlobalFree(m.result);

        // Rotation is done before the fax step. The turned page is 3 x 16 at 100 x 200 dpi, which
        // the fax step doesn't match, so its height stays 16 and isn't doubled to 32.
        m = IMG_MAKEDIB{};
        m.ops.dib = src;
        m.ops.rotation = 90;
        m.ops.faxConvert = 1;
        ASSERT_EQ(run(m), 1);
        const auto turned = bytesOf(m.result);
        EXPECT_EQ(headerOf(turned).biWidth, 3);
        EXPECT_EQ(headerOf(turned).biHeight, 16) << "no longer 200 x 100: not doubled";
        EXPECT_EQ(headerOf(turned).biXPelsPerMeter, y100);
        GlobalFree(m.result);
        GlobalFree(src);
    }
}

} // namespace
