// The image helper library: checks, G4 writers, stamp, cut-out, turns and display bitmaps,
// against libtiff's tools and ImageMagick.

#include "card/q7rmcvbf/q7rmcvbf.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "card/maintenance/tests/maintfixture.h"
#include "platform/base/testing/process.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using namespace vbftest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(VbfWriters, EverySourceBecomesOneG4PageWithItsPixels)
{
    Scratch s;
    const Picture card = cardPicture(600, 360, 0); // no resolution: written as 400
    Picture card300 = cardPicture(600, 360, 300);
    Picture grey(600, 360, 8, 400, 220);
    grey.fill(40, 40, 300, 60, 30);
    grey.fill(40, 200, 500, 40, 10);
    Picture greyExpected(600, 360, 1, 400);
    greyExpected.fill(40, 40, 300, 60, 1);
    greyExpected.fill(40, 200, 500, 40, 1);
    save(card, s.path / "card.bmp", 6);
    save(card300, s.path / "card.pcx", 1);
    save(card300, s.path / "card.tiff", 3);
    save(grey, s.path / "grey.bmp", 6);
    save(greyExpected, s.path / "grey_expected.bmp", 6);
    mainttest::Page kimPage;
    kimPage.width = 640;
    kimPage.height = 400;
    kimPage.colourKind = 1;
    kimPage.resolution = 400;
    kimPage.pageHeightTenths = 10; // 400 rows at 400 dpi: one inch
    mainttest::writeKim(s.path / "cards.kim", {kimPage, kimPage});

    struct Case {
        const char* name;
        std::string source;   // what the writer reads
        std::string expected; // the pixels the G4 file must hold
        const char* resolution;
        bool container;
    };
    const Case cases[] = {
        {"bmp without resolution", s.file("card.bmp"), s.file("card.bmp"), "Resolution: 400, 400 pixels/inch", false},
        {"pcx 300 dpi", s.file("card.pcx"), s.file("card.pcx"), "Resolution: 300, 300 pixels/inch", false},
        {"tiff 300 dpi", s.file("card.tiff"), s.file("card.tiff"), "Resolution: 300, 300 pixels/inch", false},
        {"grey is binarised", s.file("grey.bmp"), s.file("grey_expected.bmp"), "Resolution: 400, 400", false},
        {"kim page 2", s.file("cards.kim"), "", "Resolution: 400, 400", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = s.file(std::string(c.name) + ".tif");
        if (c.container) {
            VbfKvpFile kvp{};
            ASSERT_EQ(vbfOpenKvp(c.source.c_str(), &kvp), 0);
            EXPECT_EQ(kvp.pageCount, 2);
            EXPECT_EQ(vbfCheckKvp(&kvp, 2), 0);
            ASSERT_EQ(vbfCreateG4TIFFfromKvp(&kvp, 2, out.c_str(), 0), 0);
            vbfCloseKvp(&kvp);
            // The container page, drawn again as the fixture draws it.
            const auto pic = mainttest::pagePicture(kimPage);
            Picture expected(int(kimPage.width), int(kimPage.height), 1, 400);
            expected.px = pic;
            save(expected, s.path / "kim_expected.bmp", 6);
        } else {
            ASSERT_EQ(CreateG4TIFFfromPath(out.c_str(), c.source.c_str()), 0);
        }
        const std::string info = tiffinfo(out);
        EXPECT_TRUE(contains(info, "CCITT Group 4")) << info;
        EXPECT_TRUE(contains(info, "Bits/Sample: 1")) << info;
        EXPECT_TRUE(contains(info, c.resolution)) << info;
        EXPECT_FALSE(contains(info, "Directory 1")) << "one page only";
        const std::string expected = c.container ? s.file("kim_expected.bmp") : c.expected;
        EXPECT_EQ(differingPixels(expected, out), 0);
        const std::string copy = s.file(std::string(c.name) + "_copy.tif");
        ASSERT_EQ(kv::testing::runProgram({"tiffcp", "-c", "g4", out, copy}), 0);
        const Picture decoded = readTiff(out);
        EXPECT_GT(decoded.width, 0);
        EXPECT_TRUE(samePixels(decoded, readTiff(copy))) << "libtiff's own G4 copy decodes the same";
    }
    // No work file stays beside the targets.
    for (const auto& e : fs::directory_iterator(s.path))
        EXPECT_FALSE(contains(e.path().filename().string(), ".~vbf")) << e.path();
}

// A picture is read whole whatever its size, through a link too; what is not a regular file is
// missing to the reader, and a pipe named like a picture gives its answer without waiting for a writer.
// A 1-bit BMP as other programs write them: rows bottom-up or top-down, either palette order,
// the bits past the width and the row padding left as junk.
std::string blackAndWhiteBmp(const Picture& p, bool topDown, bool zeroIsBlack, int32_t pelsPerMeter)
{
    const uint32_t stride = uint32_t((p.width + 31) / 32 * 4), pixelsAt = 14 + 40 + 8;
    std::string f(pixelsAt + stride * uint32_t(p.height), '\0');
    auto put = [&](std::size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            f[at + std::size_t(i)] = char(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put(2, uint32_t(f.size()), 4);
    put(10, pixelsAt, 4);
    put(14, 40, 4);
    put(18, uint32_t(p.width), 4);
    put(22, uint32_t(topDown ? -p.height : p.height), 4);
    put(26, 1, 2);
    put(28, 1, 2);
    put(38, uint32_t(pelsPerMeter), 4);
    put(42, uint32_t(pelsPerMeter), 4);
    put(zeroIsBlack ? 58 : 54, 0xFFFFFF, 4);
    for (int y = 0; y < p.height; ++y) {
        char* row = f.data() + pixelsAt + stride * uint32_t(topDown ? y : p.height - 1 - y);
        std::memset(row, 0x5A, stride);
        for (int x = 0; x < p.width; ++x) {
            const bool bit = (p.at(x, y) != 0) != zeroIsBlack;
            row[x >> 3] = char(bit ? row[x >> 3] | (0x80 >> (x & 7)) : row[x >> 3] & ~(0x80 >> (x & 7)));
        }
    }
    return f;
}

TEST(VbfLoad, BlackAndWhiteBmpsOfEveryLayoutGiveTheirPixels)
{
    Scratch s;
    // Width 37: a part byte and three bytes of padding a row; nothing in it is symmetric, so a
    // row order or palette slip shows.
    Picture p(37, 29, 1, 0);
    p.fill(0, 0, 37, 1, 1);
    p.fill(3, 5, 20, 4, 1);
    p.fill(30, 20, 7, 9, 1);
    for (int y = 0; y < 29; ++y)
        p.at(y, y) = 1;
    struct Case {
        const char* name;
        bool topDown, zeroIsBlack;
        int32_t pelsPerMeter;
        float dpi;
    } const cases[] = {
        {"bottom-up", false, false, 15748, 400},
        {"top-down", true, false, 15748, 400},
        {"index 0 black", false, true, 11811, 300},
        {"top-down, index 0 black, no resolution", true, true, 0, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = s.path / "page.bmp", target = s.path / "page.tif";
        {
            const std::string bytes = blackAndWhiteBmp(p, c.topDown, c.zeroIsBlack, c.pelsPerMeter);
            std::ofstream(source, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        }
        ASSERT_EQ(CreateG4TIFFfromPath(target.c_str(), source.c_str()), 0);
        EXPECT_TRUE(samePixels(readTiff(target.string()), p));
        TIFF* t = TIFFOpen(target.c_str(), "r");
        ASSERT_NE(t, nullptr);
        float x = 0, y = 0;
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &x);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &y);
        TIFFClose(t);
        EXPECT_EQ(x, c.dpi);
        EXPECT_EQ(y, c.dpi);
    }
    // Rows the file promises but does not hold: damaged, not a page of junk.
    const std::string whole = blackAndWhiteBmp(p, false, false, 15748);
    std::ofstream(s.path / "short.bmp", std::ios::binary).write(whole.data(), std::streamsize(whole.size() - 40));
    EXPECT_EQ(CreateG4TIFFfromPath(s.file("short.tif").c_str(), s.file("short.bmp").c_str()), -4);
}

TEST(VbfChecks, PictureFilesReadWholeOnlyWhenRegular)
{
    Scratch s;
    save(Picture(3307, 4677, 1, 400), s.path / "a4.bmp");
    save(cardPicture(1400, 850, 400), s.path / "card.bmp");
    ASSERT_EQ(CreateG4TIFFfromPath(s.file("card.tif").c_str(), s.file("card.bmp").c_str()), 0);
    fs::create_symlink(s.path / "a4.bmp", s.path / "link.bmp");
    fs::create_directory(s.path / "folder.tif");
    ASSERT_EQ(::mkfifo(s.file("pipe.tif").c_str(), 0600), 0);
    { std::ofstream(s.path / "empty.tif"); }
    struct Case {
        const char* name;
        int16_t result;
        int32_t width, height;
    } const cases[] = {
        {"a4.bmp", 0, 3307, 4677}, {"link.bmp", 0, 3307, 4677}, {"card.tif", 0, 1400, 850}, {"folder.tif", -7, 0, 0},
        {"pipe.tif", -7, 0, 0},    {"none.tif", -7, 0, 0},      {"empty.tif", -2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VbfMemory block{};
        VbfImageInfo info{};
        ASSERT_EQ(ImageLoadPath(s.file(c.name).c_str(), &block, &info, nullptr), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.size, int32_t((c.width + 31) / 32 * 4 * c.height));
        FreeMemory(&block);
    }
    VbfImageInfo info{};
    EXPECT_EQ(ImageLoadCheck(s.file("pipe.tif").c_str(), &info), -7);
}

TEST(VbfChecks, ResultsByPage)
{
    Scratch s;
    save(cardPicture(1400, 850, 400), s.path / "card400.bmp");
    save(cardPicture(1000, 600, 200), s.path / "card200.bmp");
    save(Picture(1400, 850, 8, 400, 200), s.path / "grey.bmp");
    save(Picture(3307, 4677, 1, 400), s.path / "a4.bmp");
    { std::ofstream(s.path / "text.bmp") << "not a picture at all, only some words"; }
    save(cardPicture(1400, 850, 400), s.path / "cut.bmp");
    fs::resize_file(s.path / "cut.bmp", 900);
    struct Case {
        const char* name;
        std::string path;
        int16_t result;
    } const cases[] = {
        {"black and white 400 dpi", s.file("card400.bmp"), 0},
        {"grey", s.file("grey.bmp"), 1},
        {"A4 page", s.file("a4.bmp"), 12},
        {"200 dpi", s.file("card200.bmp"), -9},
        {"missing", s.file("none.bmp"), -7},
        {"not a picture", s.file("text.bmp"), -2},
        {"truncated", s.file("cut.bmp"), -4},
    };
    for (const Case& c : cases) {
        VbfImageInfo info{};
        EXPECT_EQ(ImageLoadCheck(c.path.c_str(), &info), c.result) << c.name;
    }
    VbfImageInfo info{};
    ASSERT_EQ(ImageLoadCheck(s.file("card400.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.width, 1400);
    EXPECT_EQ(info.height, 850);
    EXPECT_EQ(info.bitsPerPixel, 1);
    EXPECT_EQ(info.resolution, 400);
    // Bad files give their codes through the writers too, and write nothing.
    EXPECT_EQ(CreateG4TIFFfromPath(s.file("x.tif").c_str(), s.file("cut.bmp").c_str()), -4);
    EXPECT_EQ(CreateG4TIFFfromPath(s.file("x.tif").c_str(), s.file("none.bmp").c_str()), -7);
    EXPECT_FALSE(fs::exists(s.path / "x.tif"));
    VbfKvpFile kvp{};
    EXPECT_EQ(vbfOpenKvp(s.file("none.kim").c_str(), &kvp), -20);
    EXPECT_EQ(kvp.detail, -6);
    EXPECT_EQ(vbfOpenKvp(s.file("text.bmp").c_str(), &kvp), -20);
}

TEST(VbfWriters, StampShowsInTiffTagsAndKeepsPixels)
{
    Scratch s;
    save(cardPicture(600, 360, 400), s.path / "card.bmp");
    const std::string out = s.file("3E8.tif");
    ASSERT_EQ(CreateG4TIFFfromPath(out.c_str(), s.file("card.bmp").c_str()), 0);
    VbfSysTime t{2024, 5, 0, 6, 7, 8, 9, 0};
    const int32_t when = GetKvpTimeToTime(&t);
    EXPECT_EQ(when, 768294489);
    ASSERT_EQ(vbfSetKvpInfo(out.c_str(), 1000, "山田 太郎", GetKvpTimeToId(1000), when), 0);
    const std::string info = tiffinfo(out);
    EXPECT_TRUE(contains(info, "ImageDescription: KVCARD ID=3E8 CREATED=1000 MODIFIED=768294489")) << info;
    EXPECT_TRUE(contains(info, "DateTime: 2024:05:06 07:08:09")) << info;
    EXPECT_TRUE(contains(info, "DocumentName:")) << info;
    EXPECT_TRUE(contains(info, "CCITT Group 4")) << info;
    EXPECT_EQ(differingPixels(s.file("card.bmp"), out), 0);
    EXPECT_EQ(vbfSetKvpInfo(s.file("card.bmp").c_str(), 1, nullptr, 0, 0), -2);
    EXPECT_EQ(vbfSetKvpInfo(s.file("none.tif").c_str(), 1, nullptr, 0, 0), -7);
}

// A stamp that cannot write (a full disk: its work file is made but takes no header) leaves no
// work file beside the card image, however often it is tried; the first stamp in a folder removes
// the work files a killed stamp left there, never those of a writer that lives.
TEST(VbfWriters, StampLeavesNoWorkFileBehind)
{
    Scratch s;
    save(cardPicture(600, 360, 400), s.path / "card.bmp");
    const std::string out = s.file("3E8.tif");
    ASSERT_EQ(CreateG4TIFFfromPath(out.c_str(), s.file("card.bmp").c_str()), 0);
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string killed = "3E8.tif.~vbf" + std::to_string(gone) + "_4";
    const std::string living = "3E8.tif.~vbf" + std::to_string(::getpid()) + "_0";
    for (const std::string& name : {killed, living})
        std::ofstream(s.path / name) << "II*";

    // The full disk in a child of its own: no file may grow there (and the signal for it is
    // ignored, so each write fails as on a full disk).
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        int stamped = 0;
        for (int i = 0; i < 10; ++i)
            stamped += vbfSetKvpInfo(out.c_str(), 1000, nullptr, 0, 0) == 0;
        ::_exit(stamped);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a stamp went through on a full disk";

    std::vector<std::string> work;
    for (const auto& e : fs::directory_iterator(s.path))
        if (e.path().filename().string().find(".~vbf") != std::string::npos)
            work.push_back(e.path().filename().string());
    EXPECT_EQ(work, std::vector<std::string>{living});
    // The card image itself is untouched and can be stamped once there is room.
    EXPECT_EQ(vbfSetKvpInfo(out.c_str(), 1000, nullptr, 0, 0), 0);
    EXPECT_EQ(differingPixels(s.file("card.bmp"), out), 0);
}

TEST(VbfCutOut, FourTurnedCardsInRowOrderOnLightAndDarkPages)
{
    Scratch s;
    // Two rows of two cards (91 x 55 mm at 400 dpi), each turned by one degree; listed out of
    // order, and the second row's right card a little higher than its left one.
    const std::vector<CardPlace> places = {
        {2450, 2900, 1433, 866, 1.0},
        {850, 800, 1433, 866, -1.0},
        {850, 2950, 1433, 866, 1.0},
        {2450, 830, 1433, 866, 1.0},
    };
    const int order[4][2] = {{850, 800}, {2450, 830}, {850, 2950}, {2450, 2900}};
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark background" : "light background");
        const std::string page = s.file(dark ? "dark.bmp" : "light.bmp");
        const Picture drawn = cardsPage(places, dark);
        save(drawn, page);
        VbfImageInfo info{};
        ASSERT_EQ(ImageLoadCheck(page.c_str(), &info), 12);
        VbfCutData cut{};
        ASSERT_EQ(vbfGetCutDatafromPath(page.c_str(), 0, &cut, 0, ""), 0);
        ASSERT_EQ(cut.count, 4);
        for (int k = 1; k <= 4; ++k) {
            int32_t l = 0, t = 0, w = 0, h = 0;
            ASSERT_EQ(vbfGetCutRect(&cut, int16_t(k), &l, &t, &w, &h), 0);
            EXPECT_NEAR(l + w / 2, order[k - 1][0], 3) << k;
            EXPECT_NEAR(t + h / 2, order[k - 1][1], 3) << k;
            EXPECT_GE(w, 1433);
            EXPECT_GE(h, 866);
            EXPECT_LE(w, 1433 + 40);
            const std::string out = s.file("card" + std::to_string(k) + ".tif");
            ASSERT_EQ(vbfCreateG4TIFFfromCut(&cut, int16_t(k), out.c_str(), 0), 0);
            // libtiff reads back exactly the page's region.
            EXPECT_TRUE(samePixels(readTiff(out), cropOf(drawn, l, t, w, h))) << k;
        }
        EXPECT_EQ(vbfCreateG4TIFFfromCut(&cut, 5, s.file("card5.tif").c_str(), 0), -2);
        vbfFreeCutData(&cut);
        EXPECT_EQ(cut.id, 0);
    }
    // Mode 2 without a window to confirm in is given up.
    VbfCutData cut{};
    EXPECT_EQ(vbfGetCutDatafromPath(s.file("light.bmp").c_str(), 0, &cut, 2, ""), 1);
}

// A 1-bit TIFF written by libtiff in the given form (1 = black in the picture).
struct TiffForm {
    const char* name;
    uint16_t compression = COMPRESSION_CCITTFAX4;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    uint32_t rowsPerStrip = 0; // 0: the whole page in one strip
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    float xres = 400, yres = 400; // xres < 0: no resolution tags
    uint16_t unit = RESUNIT_INCH;
    bool bigEndian = false;
    int pages = 1;
    int dpi = 400, ydpi = 400; // what the loaded block reports
};

void writeTiff(const Picture& p, const std::string& path, const TiffForm& f)
{
    TIFF* t = TIFFOpen(path.c_str(), f.bigEndian ? "wb" : "wl");
    ASSERT_NE(t, nullptr);
    for (int page = 0; page < f.pages; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
        if (f.compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(GROUP3OPT_2DENCODING));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.photometric);
        TIFFSetField(t, TIFFTAG_FILLORDER, f.fillOrder);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, f.rowsPerStrip ? f.rowsPerStrip : uint32_t(p.height));
        if (f.xres >= 0) {
            TIFFSetField(t, TIFFTAG_XRESOLUTION, f.xres);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, f.yres);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, f.unit);
        }
        std::vector<uint8_t> row((std::size_t(p.width) + 7) / 8);
        for (int y = 0; y < p.height; ++y) {
            std::fill(row.begin(), row.end(), uint8_t(0));
            for (int x = 0; x < p.width; ++x)
                if ((p.at(x, y) == 1) == (f.photometric == PHOTOMETRIC_MINISWHITE))
                    row[std::size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
}

// Card images are single-page T.6 files and take a short way in; every form of TIFF loads the
// same block: the picture's rows (1 black, padded with 0 to 4 bytes) and the file's resolution
// as the imaging kit reads it (0 where the file states none).
TEST(VbfLoad, EveryFormOfTiffLoadsTheSameBlock)
{
    Scratch s;
    Picture p = cardPicture(301, 120, 400);
    for (int i = 0; i < 120; ++i)
        p.at((i * 37) % 301, i) = uint8_t(1 - p.at((i * 37) % 301, i));
    p.fill(296, 50, 5, 3, 1); // black up to the last pixel of a row
    const std::size_t stride = (301 + 31) / 32 * 4;
    std::vector<uint8_t> want(stride * 120, 0);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 301; ++x)
            if (p.at(x, y))
                want[stride * std::size_t(y) + std::size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
    const TiffForm forms[] = {
        {"one T.6 strip"},
        {.name = "zero is black", .photometric = PHOTOMETRIC_MINISBLACK},
        {.name = "centimetres", .xres = 157.48f, .yres = 157.48f, .unit = RESUNIT_CENTIMETER},
        {.name = "200 by 400 dpi", .xres = 200, .dpi = 200},
        {.name = "no resolution", .xres = -1, .dpi = 0, .ydpi = 0},
        {.name = "resolution without a unit", .unit = RESUNIT_NONE, .dpi = 96, .ydpi = 96},
        {.name = "strips of 16 rows", .rowsPerStrip = 16},
        {.name = "two pages", .pages = 2},
        {.name = "bits in reverse order", .fillOrder = FILLORDER_LSB2MSB},
        {.name = "big-endian", .bigEndian = true},
        {.name = "LZW", .compression = COMPRESSION_LZW},
        {.name = "T.4 two-dimensional", .compression = COMPRESSION_CCITTFAX3},
    };
    for (const TiffForm& f : forms) {
        SCOPED_TRACE(f.name);
        const std::string path = s.file(std::string(f.name) + ".tif");
        writeTiff(p, path, f);
        VbfMemory block{};
        VbfImageInfo info{};
        ASSERT_EQ(ImageLoadPath(path.c_str(), &block, &info, nullptr), 0);
        EXPECT_EQ(info.width, 301);
        EXPECT_EQ(info.height, 120);
        EXPECT_EQ(info.bitsPerPixel, 1);
        EXPECT_EQ(info.sourceFormat, 3);
        EXPECT_EQ(info.resolution, f.dpi);
        EXPECT_EQ(info.yResolution, f.ydpi);
        ASSERT_EQ(info.size, int32_t(want.size()));
        const auto* rows = static_cast<const uint8_t*>(GlobalLock(HGLOBAL(info.address)));
        ASSERT_NE(rows, nullptr);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), rows));
        GlobalUnlock(HGLOBAL(info.address));
        FreeMemory(&block);
    }
}

// A reduced black-and-white bitmap is black exactly where its block of the page holds a black
// pixel: widths that are no multiple of 8 or of the block, blocks wider than a byte, a page
// narrower than the block, long white runs broken by single strokes near a run's end, and a
// dense page. The bytes past the last pixel of a row are white.
TEST(VbfScreen, ReducedBlackAndWhiteBitmapsKeepEveryStroke)
{
    Scratch s;
    const struct {
        int width, height, oneIn;  // one pixel in oneIn is black
        int repeat = 1;            // rows alike in a band (rules, paper between lines of text)
    } sizes[] = {{67, 13, 11},   {64, 16, 11},    {7, 5, 11}, {40, 33, 11},
                 {301, 9, 157},  {1030, 3, 409},  {45, 9, 2}, {300, 7, 3},
                 {64, 40, 11, 5}, {301, 45, 23, 7}, {45, 24, 2, 3}, {130, 64, 5, 16}};
    uint32_t seed = 2026;
    for (const auto& size : sizes) {
        Picture p(size.width, size.height, 1, 400);
        for (uint8_t& v : p.px) {
            seed = seed * 1103515245u + 12345u;
            v = (seed >> 16) % uint32_t(size.oneIn) == 0 ? 1 : 0;  // sparse strokes, so a white block is common
        }
        for (int y = 0; y < size.height; ++y)
            if (y % size.repeat != 0)
                std::copy_n(p.px.begin() + std::ptrdiff_t(y - 1) * size.width, size.width,
                            p.px.begin() + std::ptrdiff_t(y) * size.width);
        p.px[std::size_t(size.width) - 1] = 1;  // the last pixel of the first row
        const std::string name = "r" + std::to_string(size.width) + ".bmp";
        save(p, s.path / name);
        VbfMemory loaded{}, second{};
        VbfImageInfo info{};
        ASSERT_EQ(ImageLoadPath(s.file(name).c_str(), &loaded, &info, &second), 0);
        for (int16_t zoom = 0; zoom <= 4; ++zoom) {
            SCOPED_TRACE(name + " zoom " + std::to_string(zoom));
            const int d = 1 << zoom;
            const int32_t bm = CreateBitmapHdl(0, zoom, &info);
            ASSERT_NE(bm, 0);
            int32_t w = 0, h = 0;
            const uint8_t* rows = nullptr;
            size_t stride = 0;
            ASSERT_TRUE(VbfBitmapPixels(bm, &w, &h, &rows, &stride));
            ASSERT_EQ(w, std::max(1, size.width / d));
            ASSERT_EQ(h, std::max(1, size.height / d));
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    bool black = false;
                    for (int yy = y * d; yy < std::min(size.height, y * d + d); ++yy)
                        for (int xx = x * d; xx < std::min(size.width, x * d + d); ++xx)
                            black = black || p.at(xx, yy) == 1;
                    const uint8_t* o = rows + stride * size_t(y) + 3 * size_t(x);
                    const uint8_t want = black ? 0 : 255;
                    wrong += o[0] != want || o[1] != want || o[2] != want;
                }
            EXPECT_EQ(wrong, 0);
            int padding = 0;
            for (int y = 0; y < h; ++y)
                for (size_t b = 3 * size_t(w); b < stride; ++b)
                    padding += rows[stride * size_t(y) + b] != 255;
            EXPECT_EQ(padding, 0);
            DeleteBitmapHdl(bm);
        }
        FreeMemory(&loaded);
    }
}

TEST(VbfScreen, TurnsAndZoomBitmapsAndMemory)
{
    Scratch s;
    Picture p(64, 40, 1, 400);
    p.fill(0, 0, 8, 4, 1); // a mark at the top left
    save(p, s.path / "p.bmp");
    VbfMemory loaded{}, second{};
    VbfImageInfo info{};
    const std::size_t before = kv::memory::liveBlocks();
    ASSERT_EQ(ImageLoadPath(s.file("p.bmp").c_str(), &loaded, &info, &second), 0);
    EXPECT_EQ(second.handle, 0);
    struct Case {
        int16_t orientation;
        int32_t width, height;
        int markX, markY; // a pixel of the mark in the turned image
    } const cases[] = {
        {0, 64, 40, 1, 1}, {1, 40, 64, 38, 1}, {2, 64, 40, 62, 38}, {3, 40, 64, 1, 62},
    };
    for (const Case& c : cases) {
        VbfMemory turned{};
        VbfImageInfo ti{};
        ASSERT_NE(CreateTurnBitmap(0, 0, c.orientation, &turned, &ti, &loaded, &info), 0);
        EXPECT_EQ(ti.width, c.width);
        EXPECT_EQ(ti.height, c.height);
        const int32_t bm = CreateBitmapHdl(0, 0, &ti);
        ASSERT_NE(bm, 0);
        int32_t w = 0, h = 0;
        const uint8_t* rows = nullptr;
        size_t stride = 0;
        ASSERT_TRUE(VbfBitmapPixels(bm, &w, &h, &rows, &stride));
        EXPECT_EQ(rows[stride * c.markY + 3 * c.markX], 0) << "orientation " << c.orientation;
        EXPECT_EQ(rows[stride * (c.height - 1 - c.markY) + 3 * (c.width - 1 - c.markX)], 255);
        DeleteBitmapHdl(bm);
        FreeMemory(&turned);
    }
    // Zoom 2 keeps the 8 x 4 mark as a 2 x 1 black patch.
    const int32_t z2 = CreateBitmapHdl(0, 2, &info);
    int32_t w = 0, h = 0;
    const uint8_t* rows = nullptr;
    size_t stride = 0;
    ASSERT_TRUE(VbfBitmapPixels(z2, &w, &h, &rows, &stride));
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(rows[3], 0);
    EXPECT_EQ(rows[6], 255);
    DeleteBitmapHdl(z2);
    EXPECT_EQ(VbfBitmapCount(), 0u);
    // The bitmap is made from the block in place: a description the block cannot back is refused
    // and the block is left unlocked.
    struct Refused {
        const char* what;
        int32_t width, height;
        int16_t bits;
    } const refusals[] = {{"more rows than the block", 64, 41, 1}, {"wider than the block", 96, 40, 1},
                          {"a depth of 4", 64, 40, 4}, {"no width", 0, 40, 1}};
    for (const Refused& r : refusals) {
        VbfImageInfo bad = info;
        bad.width = r.width;
        bad.height = r.height;
        bad.bitsPerPixel = r.bits;
        EXPECT_EQ(CreateBitmapHdl(0, 0, &bad), 0) << r.what;
        EXPECT_EQ(GlobalFlags(HGLOBAL(info.address)) & GMEM_LOCKCOUNT, 0u) << r.what;
    }
    EXPECT_EQ(VbfBitmapCount(), 0u);
    // A written copy of the loaded block is the same picture.
    ASSERT_EQ(CreateG4TIFF(&info, s.file("again.tif").c_str()), 0);
    EXPECT_EQ(differingPixels(s.file("p.bmp"), s.file("again.tif")), 0);
    VbfMemory copy{};
    ASSERT_NE(GetMemory(&copy, info.size), 0);
    EXPECT_EQ(CpyMemory(copy.address, loaded.address, info.size), 0);
    EXPECT_EQ(CpyMemory(copy.address, loaded.address, info.size + 1), -1);
    FreeMemory(&copy);
    FreeMemory(&loaded);
    EXPECT_EQ(loaded.handle, 0);
    EXPECT_EQ(kv::memory::liveBlocks(), before);
    EXPECT_EQ(AftBitmap(nullptr), 0);

    // The palette bitmap of a grey card: a 5 x 5 8-bit BMP, only for grey pages.
    save(Picture(64, 40, 8, 400, 128), s.path / "grey.bmp");
    VbfMemory grey{};
    VbfImageInfo greyInfo{};
    ASSERT_EQ(ImageLoadPath(s.file("grey.bmp").c_str(), &grey, &greyInfo, nullptr), 0);
    EXPECT_EQ(greyInfo.bitsPerPixel, 8);
    EXPECT_EQ(greyInfo.colorEntries, 256);
    ASSERT_NE(CreateBitmap5x5(&greyInfo, s.file("kpcpal.bmp").c_str()), 0);
    std::string out;
    kv::testing::runProgram({"identify", "-format", "%w %h %z", s.file("kpcpal.bmp")}, &out);
    EXPECT_EQ(out, "5 5 8");
    EXPECT_EQ(CreateBitmap5x5(&info, s.file("none.bmp").c_str()), 0);
    FreeMemory(&grey);
}

} // namespace
