// Paper classing, fixed page sizes, the dpi snap, 1-bit shrinking, numbered names and the
// library's ordinal table.

#include "imaging/container/outp/outp_internal.h"
#include "imaging/container/outp/q7rmoutp.h"

#include "platform/com/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace outp_paper_test {

namespace fs = std::filesystem;

namespace {

// 200 / 0.0254 is 7874.02, so the rounded value shifts an A4 length by less than a thousandth of a
// millimetre.
constexpr LONG k200 = 7874;   // pels per metre at 200 dpi
constexpr LONG k254 = 10000;  // 254 dpi: whole tenths of millimetres per pixel

// Sizes are judged in millimetres, so the same paper must be found from different pel counts: 1654
// x 2339 at 7874 per metre is 210.06 x 297.05 mm, which is A4. At 10000 per metre a pel count
// reads directly as tenths of a millimetre, which lets the rows at the window ends hit a limit
// exactly.
TEST(OutpPaper, PaperCodeFromSizeAndResolution)
{
    struct Case {
        const char* name;
        LONG width, height, xppm, yppm;
        // 0 stands for no paper recognised and is also the answer when either resolution is 0,
        // where no length can be worked out.
        BYTE code;
    } cases[] = {
        {"no horizontal resolution", 1654, 2339, 0, k200, 0},
        {"no vertical resolution", 1654, 2339, k200, 0, 0},
        {"A4 portrait", 1654, 2339, k200, k200, kPaperA4},
        {"A4 landscape, second pass", 2339, 1654, k200, k200, kPaperA4},
        {"A3 portrait", 2970, 4200, k254, k254, kPaperA3},
        {"A3 landscape", 4200, 2970, k254, k254, kPaperA3},
        {"A5 both ways", 1480, 2100, k254, k254, kPaperA5},
        {"A5 landscape", 2100, 1480, k254, k254, kPaperA5},
        {"B4", 2570, 3640, k254, k254, kPaperB4},
        {"B4 landscape", 3640, 2570, k254, k254, kPaperB4},
        {"B5", 1820, 2570, k254, k254, kPaperB5},
        {"B5 landscape", 2570, 1820, k254, k254, kPaperB5},
        {"Letter", 2159, 2794, k254, k254, kPaperLetter},
        {"Letter landscape", 2794, 2159, k254, k254, kPaperLetter},
        {"card 91 x 55 landscape", 717, 433, k200, k200, kPaperCard},
        {"card 91 x 55 portrait", 433, 717, k200, k200, kPaperCard},
        {"100 x 148", 1000, 1480, k254, k254, kPaperPostcard},
        {"148 x 100", 1480, 1000, k254, k254, kPaperPostcard},
        {"89 x 127", 890, 1270, k254, k254, kPaperPhotoL},
        {"127 x 89", 1270, 890, k254, k254, kPaperPhotoL},
        {"89 x 254", 890, 2540, k254, k254, kPaperLong},
        {"254 x 89", 2540, 890, k254, k254, kPaperLong},
        // 192.5 mm rounds up into the A4/Letter width window; 192.4 stays in B5's.
        {"192.5 mm rounds up", 1925, 2970, k254, k254, kPaperA4},
        {"192.4 mm does not", 1924, 2970, k254, k254, 0},
        {"window ends included", 2870, 4300, k254, k254, kPaperA3},
        // 297 wide: neither pass has 250 among the heights of the window holding 297.
        {"A3 width without an A3 height", 2970, 2500, k254, k254, 0},
        {"square", 2000, 2000, k254, k254, 0},
        {"negative height (top-down rows)", 1654, -2339, k200, k200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imfd_GetPapersz(c.width, c.height, c.xppm, c.yppm), c.code);
    }
}

// The dpi picks the class: 1 to 149 gives 100, 150 to 298 gives 200, 299 and up gives 400, and 0
// counts as 200. An unknown paper is scaled by class over dpi and cut to whole pixels, so 3508 x
// 2480 at 300 dpi becomes 3508 * 400 / 300 = 4677 by 3306. A known paper takes its size from the
// paper code and class instead: A4 at 300 dpi is 3280 x 4640, not the 3306 x 4677 that scaling
// would give.
TEST(OutpPaper, FixedPixelClassesAndOrientation)
{
    struct Case {
        const char* name;
        WORD dpi;
        LONG width, height;
        BYTE paper;
        BYTE cls;
        // The reduced size is the fixed size divided by 8, 16 or 32 for class 100, 200 or 400 with
        // the fraction dropped, so in each class it stands for the same 12.5 dpi. For A4 in class
        // 400, 3280 / 32 = 102.5 gives 102 and 4640 / 32 gives 145.
        LONG px[2], red[2];
    } cases[] = {
        {"dpi 0 is the 200 class, unknown paper unscaled", 0, 1234, 1500, 0, kClass200, {1234, 1500}, {77, 93}},
        {"dpi 1", 1, 10, 20, 0, kClass100, {1000, 2000}, {125, 250}},
        {"dpi 149", 149, 1490, 2980, 0, kClass100, {1000, 2000}, {125, 250}},
        {"dpi 150", 150, 1500, 3000, 0, kClass200, {2000, 4000}, {125, 250}},
        {"dpi 298", 298, 2980, 5960, 0, kClass200, {2000, 4000}, {125, 250}},
        {"dpi 299", 299, 2990, 5980, 0, kClass400, {4000, 8000}, {125, 250}},
        {"unknown paper keeps a landscape input as it is", 300, 3508, 2480, 0, kClass400, {4677, 3306}, {146, 103}},
        {"A4 300 dpi portrait", 300, 2480, 3508, kPaperA4, kClass400, {3280, 4640}, {102, 145}},
        {"A4 300 dpi landscape", 300, 3508, 2480, kPaperA4, kClass400, {4640, 3280}, {145, 102}},
        {"A4 square input comes out landscape", 200, 2000, 2000, kPaperA4, kClass200, {2320, 1640}, {145, 102}},
        {"A3 100 dpi", 100, 1100, 1600, kPaperA3, kClass100, {1160, 1650}, {145, 206}},
        {"A5 200 dpi", 200, 1100, 1600, kPaperA5, kClass200, {1160, 1640}, {72, 102}},
        {"B4 400 dpi", 400, 4000, 5000, kPaperB4, kClass400, {4040, 5720}, {126, 178}},
        {"B5 200 dpi", 200, 1400, 2000, kPaperB5, kClass200, {1420, 2020}, {88, 126}},
        {"Letter 200 dpi", 200, 1700, 2200, kPaperLetter, kClass200, {1700, 2200}, {106, 137}},
        {"card landscape stays", 200, 720, 440, kPaperCard, kClass200, {720, 440}, {45, 27}},
        {"card portrait turns", 200, 440, 720, kPaperCard, kClass200, {440, 720}, {27, 45}},
        {"card square stays landscape", 200, 500, 500, kPaperCard, kClass200, {720, 440}, {45, 27}},
        {"100 x 148", 400, 1600, 2400, kPaperPostcard, kClass400, {1680, 2360}, {52, 73}},
        {"code 99 as 100", 100, 400, 500, kPaperPhoto, kClass100, {400, 500}, {50, 62}},
        {"code 100", 200, 800, 1000, kPaperPhotoL, kClass200, {800, 1000}, {50, 62}},
        {"code 101", 400, 1400, 4000, kPaperLong, kClass400, {1400, 4000}, {43, 125}},
        // A code of no table row is scaled like an unknown paper, then given the portrait turn.
        {"other code, portrait", 200, 1000, 2000, 7, kClass200, {1000, 2000}, {62, 125}},
        {"other code, landscape is exchanged", 200, 2000, 1000, 7, kClass200, {1000, 2000}, {62, 125}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects -1, so an element the call leaves unset fails the checks below.
        LONG px[2] = {-1, -1}, red[2] = {-1, -1};
        BYTE cls = 0;
        EXPECT_EQ(imfd_GetFixedPixel(c.dpi, c.width, c.height, c.paper, px, red, &cls), 0);
        EXPECT_EQ(cls, c.cls);
        EXPECT_EQ(px[0], c.px[0]);
        EXPECT_EQ(px[1], c.px[1]);
        EXPECT_EQ(red[0], c.red[0]);
        EXPECT_EQ(red[1], c.red[1]);
    }
}

// The rows sit on both sides of every step, and the lower end of each range belongs to the higher
// value. The steps are not all midpoints: 169 still gives 100 though 200 is nearer, and 450
// already gives 600 though 400 is nearer. Replacing the ranges by a nearest-value search would
// therefore change results.
TEST(OutpPaper, SnapDpiToStandardValues)
{
    const struct {
        // The input is unsigned: 65535 must snap to 800, while read as a signed 16-bit number it
        // would be -1.
        WORD measured;
        SHORT standard;
    } cases[] = {{0, 0},     {1, 75},     {89, 75},    {90, 100},   {169, 100},  {170, 200},  {219, 200},
                 {220, 240}, {269, 240},  {270, 300},  {349, 300},  {350, 400},  {449, 400},  {450, 600},
                 {649, 600}, {650, 800},  {5000, 800}, {65535, 800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measured);
        SHORT out = -1;
        EXPECT_EQ(imfd_SnapDpi(&c.measured, &out), 0);
        EXPECT_EQ(out, c.standard);
    }
}

// Gives each test an empty folder of its own, since the number the naming call picks depends on
// which files are already there.
class OutpNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("outp_names_" + std::to_string(::getpid()));
        // A process id can come round again, and files left by an earlier run would shift the
        // expected numbers.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream closes at the end of the statement, so the file exists on disk before
    // the next call looks for it.
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
    fs::path dir_;
};

// Several rows expect scan3.kim one after the other, which holds only if the call builds a name
// without creating the file. The caller has to create it before asking for the next one.
TEST_F(OutpNames, FirstFreeNumberedName)
{
    const std::string folder = dir_.string();
    touch("scan1.kim");
    touch("scan2.kim");
    touch("scan4.kim");
    touch("page1.tif");
    // The link's target does not exist, so a check that follows links would report link1.kim as
    // free.
    fs::create_symlink(dir_ / "nowhere", dir_ / "link1.kim");
    struct Case {
        const char* name;
        std::string folder;
        const char* prefix;
        // A null extension means kim. The kimx row also shows that the cut comes before the
        // search: scan1.kimx is free, so searching with the uncut extension would have stopped at
        // number 1.
        const char* ext;
        std::string expected;
    } cases[] = {
        {"taken names skipped, first gap", folder, "scan", nullptr, folder + "/scan3.kim"},
        {"folder with its separator", folder + "/", "scan", nullptr, folder + "/scan3.kim"},
        {"given extension", folder, "page", "tif", folder + "/page2.tif"},
        {"extension cut to three", folder, "scan", "kimx", folder + "/scan3.kim"},
        {"free first name", folder, "fresh", "bmp", folder + "/fresh1.bmp"},
        {"dangling link counts as taken", folder, "link", nullptr, folder + "/link2.kim"},
        // Windows' "\" + prefix for an empty folder: the root here.
        {"empty folder means the root", "", "kv-outp-no-such-name", "kim", "/kv-outp-no-such-name1.kim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[260] = {};
        EXPECT_EQ(imfd_crnam(c.folder.c_str(), c.prefix, out, c.ext), 0);
        EXPECT_EQ(std::string(out), c.expected);
    }
}

TEST_F(OutpNames, NumbersRunPastNineAndRefuseLongPaths)
{
    // Takes p1 to p10, so the answer needs two digits and the path grows by one byte.
    for (int n = 1; n <= 10; ++n)
        touch("p" + std::to_string(n) + ".kim");
    char out[260] = {};
    ASSERT_EQ(imfd_crnam(dir_.c_str(), "p", out, nullptr), 0);
    EXPECT_EQ(std::string(out), dir_.string() + "/p11.kim");

    // 259 bytes fit the caller's 260-byte buffer with its terminator; 260 do not.
    const std::string base = dir_.string() + "/";
    // The prefix length that makes the whole path 259 bytes: with a 30-byte base, 259 - 30 - 5
    // leaves 224, and 30 + 224 + 5 is 259 again.
    const size_t room = 259 - base.size() - std::strlen("1.kim");
    // Filled with a non-zero byte so that a length of 259 proves the call wrote the terminator
    // into the last byte; a zeroed buffer would hide a missing one.
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(imfd_crnam(dir_.c_str(), std::string(room, 'a').c_str(), out, nullptr), 0);
    EXPECT_EQ(std::strlen(out), 259u);
    char untouched[260];
    std::memset(untouched, '#', sizeof untouched);
    // The call above filled the buffer, so the pattern is put back before checking that a refusal
    // writes nothing, not even a cut-off path.
    std::memcpy(out, untouched, sizeof out);
    EXPECT_EQ(imfd_crnam(dir_.c_str(), std::string(room + 1, 'a').c_str(), out, nullptr), -1);
    EXPECT_EQ(std::memcmp(out, untouched, sizeof out), 0);
}

// The target is half the source in both directions, so each target pixel covers a 2 x 2 block of a
// single colour and both polarities must give the same rows.
TEST(OutpResize, ShrinksOneBitPagesAndRefusesBadPolarity)
{
    // 32 x 4 source: the left half black (0 bits), the right half white (1 bits), bottom-up rows.
    std::vector<BYTE> src(4 * 4);
    // 32 pixels fill exactly 4 bytes, so a row has no padding; bytes 0 and 1 stay 0 from the
    // vector.
    for (int y = 0; y < 4; ++y) {
        src[y * 4 + 2] = 0xFF;
        src[y * 4 + 3] = 0xFF;
    }
    BITMAPINFOHEADER bih{};
    bih.biSize = sizeof bih;
    bih.biWidth = 32;
    bih.biHeight = 4;
    bih.biPlanes = 1;
    bih.biBitCount = 1;
    bih.biXPelsPerMeter = k200;
    for (const BYTE polarity : {BYTE(0), BYTE(1)}) {
        SCOPED_TRACE(int(polarity));
        // 16 pixels need 2 bytes, but rows are padded to 4, hence 4 * 2 bytes and the step of 4
        // below. Only the two pixel bytes of each row are checked, and 0xAA matches neither
        // expected value, so an unwritten row fails.
        std::vector<BYTE> dst(4 * 2, 0xAA);
        ASSERT_EQ(imfd_ResizeWork2(16, 2, &bih, src.data(), dst.data(), &polarity, 0), 0);
        for (int y = 0; y < 2; ++y) {
            EXPECT_EQ(dst[y * 4], 0x00);
            EXPECT_EQ(dst[y * 4 + 1], 0xFF);
        }
    }
    // A fresh buffer, so that the comparison after the refusal shows no byte was touched.
    std::vector<BYTE> dst(8, 0xAA);
    const BYTE bad = 2;
    EXPECT_EQ(imfd_ResizeWork2(16, 2, &bih, src.data(), dst.data(), &bad, 0), -1);
    EXPECT_EQ(dst, std::vector<BYTE>(8, 0xAA));
    const BYTE ok = 0;
    EXPECT_EQ(imfd_ResizeWork2(0, 2, &bih, src.data(), dst.data(), &ok, 0), -1) << "empty target";
    // A row would take 25000 bytes and the page 5,000,000,000, more than 32 bits can hold; a
    // wrapped product would look like a modest 705,032,704. The target here is only 8 bytes, so
    // the refusal has to come before any pixel is written.
    EXPECT_EQ(imfd_ResizeWork2(200000, 200000, &bih, src.data(), dst.data(), &ok, 0), -4) << "out of memory";
}

TEST(OutpModule, OrdinalTable)
{
    const HMODULE module = LoadLibraryA(KV_OUTP_MODULE);
    ASSERT_NE(module, 0u);
    const struct {
        int ordinal;
        const char* name;
    } exports[] = {{3, "imfd_ResizeWork2"}, {4, "imfd_GetFixedPixel"}, {5, "imfd_GetPapersz"},
                   {6, "imfd_partwrite"},   {7, "imfd_partread"},      {8, "imfd_crnam"}};
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        // MAKEINTRESOURCEA passes the number in place of the name pointer, so this lookup goes
        // through the ordinal table and the one below through the names.
        const FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal));
        // Needed beside the comparison, because two failed lookups would both be null and compare
        // equal.
        EXPECT_NE(byOrdinal, nullptr);
        EXPECT_EQ(byOrdinal, GetProcAddress(module, e.name));
    }
    EXPECT_EQ(GetProcAddress(module, "imfd_SnapDpi"), nullptr) << "kept inside the library";
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(10)), nullptr);
    using PaperFn = BYTE (*)(LONG, LONG, LONG, LONG);
    // The cast is unchecked, so PaperFn has to match the signature of imfd_GetPapersz; the real
    // call then shows that ordinal 5 leads to working code and not just to some address.
    const auto paper = reinterpret_cast<PaperFn>(GetProcAddress(module, MAKEINTRESOURCEA(5)));
    ASSERT_NE(paper, nullptr);
    EXPECT_EQ(paper(1654, 2339, k200, k200), kPaperA4);
    FreeLibrary(module);
}

// Q7RMOUTP and the stand-ins it links each carry an ordinal table, all in one process (as in
// the image-file server): each module's ordinals name its own entry points.
TEST(OutpModule, StandInsBindByOrdinalBesideTheLibrary)
{
    const HMODULE outp = LoadLibraryA(KV_OUTP_MODULE);
    const HMODULE palette = LoadLibraryA(KV_D7OVAZAV_MODULE);
    const HMODULE grey = LoadLibraryA(KV_R7AZAZOD_MODULE);
    ASSERT_TRUE(outp && palette && grey);
    // The numbers overlap on purpose: 5 is D7PalReset in one module, R7MakeBitmap in another and
    // imfd_GetPapersz in the library. A table shared by the whole process would return the wrong
    // function for some of them.
    const struct {
        HMODULE module;
        int ordinal;
        const char* name;
    } exports[] = {{palette, 2, "D7PalBegin"}, {palette, 3, "D7PalEnd"},    {palette, 5, "D7PalReset"},
                   {palette, 9, "D7PalIndexTable"}, {palette, 10, "D7PalSuiteColours"}, {palette, 11, "D7PalRealise"},
                   {grey, 2, "R7MakeBilevelBitmap"}, {grey, 4, "R7GreyReduce"}, {grey, 5, "R7MakeBitmap"},
                   {outp, 9, "zuv_kvpmk2"}};
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        const FARPROC byOrdinal = GetProcAddress(e.module, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(byOrdinal, nullptr);
        EXPECT_EQ(byOrdinal, GetProcAddress(e.module, e.name));
    }
    // Ordinal 3 exists in the other two modules, as D7PalEnd and imfd_ResizeWork2, so null here
    // shows that a lookup does not fall through to a neighbour. Ordinal 4 does the same for the
    // palette module below.
    EXPECT_EQ(GetProcAddress(grey, MAKEINTRESOURCEA(3)), nullptr) << "another module's ordinal";
    EXPECT_EQ(GetProcAddress(palette, MAKEINTRESOURCEA(4)), nullptr);
    using TableFn = LONG (*)(LONG, LONG, LONG, const RGBQUAD*, BYTE*);
    const auto table = reinterpret_cast<TableFn>(GetProcAddress(palette, MAKEINTRESOURCEA(9)));
    ASSERT_NE(table, nullptr);
    // RGBQUAD holds blue, green, red, so the first entry is magenta and the second pure green.
    const RGBQUAD colours[2] = {{0xFF, 0x00, 0xFF, 0}, {0x00, 0xFF, 0x00, 0}};
    BYTE entries[4] = {};
    EXPECT_EQ(table(2, 1, 2, colours, entries), 2);
    // Each colour takes two bytes, low byte first. Red 31 << 11 is 0xF800 and blue 31 is 0x001F,
    // together 0xF81F; green alone is 63 << 5, or 0x07E0.
    EXPECT_EQ(entries[0] | entries[1] << 8, 0xF81F); // magenta as 5-6-5
    EXPECT_EQ(entries[2] | entries[3] << 8, 0x07E0);
    // Released only after the last call through table, which points into the palette module.
    FreeLibrary(grey);
    FreeLibrary(palette);
    FreeLibrary(outp);
}

} // namespace

}  // namespace outp_paper_test
