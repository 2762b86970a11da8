// The cut-out library as its callers meet it: the entries' checks, the BMP block, take-bits,
// OK and Cancel under the offscreen driver, the profile, the grid edited with the mouse on the
// view, the overlay on a grab, the zoom buttons and the window's sizes. Pieces of kind 2 are
// compared with ImageMagick's crop of the same region.
#include "platform/base/testing/process.h"
#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/memory.h"
#include "platform/profile/profile.h"
#include "platform/ui/mfc/dibview.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/mfc/winsizing.h"
#include "platform/ui/testing/qtenv.h"
#include "viewcomp/cutout/cutout.h"
#include "viewcomp/cutout/q7rmcdiv.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using namespace kv::ui::mfc;
using kv::ui::mfc::testing::MfcDriver;

namespace {

// Template id under which the tests register a handler with the driver. `DivImage` and
// `DivImageFromFile` return only after their modal dialog has ended, so the handler is registered
// before the call and itself presses IDOK or IDCANCEL.
constexpr int kTemplate = 129;

// A two-colour bitmap: header, palette (black, white) and bottom-up rows of a pattern whose
// every crop differs from its neighbours'.
struct Bitmap {
    // Kept in one buffer because the palette must follow the header directly in memory, as readers
    // of a BITMAPINFO expect.
    std::vector<uint8_t> info;   // BITMAPINFOHEADER + 2 RGBQUADs
    HGLOBAL pixels = 0;          // the caller's pixel block
    uint8_t* bits = nullptr;     // locked
    size_t size = 0;

    // `height` replaces only the header's height; the pixel block is still sized and filled for
    // `h` one-bit rows. The refusal cases use this, and `bitCount`, to make headers that do not
    // match the pixels.
    Bitmap(int32_t w, int32_t h, int32_t ppm, uint16_t bitCount = 1, uint32_t clrUsed = 0, int32_t height = 0)
    {
        BITMAPINFOHEADER hd{};
        hd.biSize = 40;
        hd.biWidth = w;
        hd.biHeight = height ? height : h;
        hd.biPlanes = 1;
        hd.biBitCount = bitCount;
        hd.biXPelsPerMeter = ppm;
        hd.biYPelsPerMeter = ppm;
        hd.biClrUsed = clrUsed;
        info.resize(40 + 8);
        std::memcpy(info.data(), &hd, 40);
        const uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        std::memcpy(info.data() + 40, palette, 8);
        // Rows are padded to whole 32-bit words: a width of 37 gives (37 + 31) / 32 = 2 words, so
        // 8 bytes.
        const size_t stride = (size_t(w) + 31) / 32 * 4;
        size = stride * size_t(h);
        // GHND gives a zeroed, movable block. The fill below only sets bits, so it needs the
        // zeroes, and the block must be locked before it has an address.
        pixels = GlobalAlloc(GHND, size);
        bits = static_cast<uint8_t*>(GlobalLock(pixels));
        // Row 0 is the bottom row of the image, and the leftmost pixel of each byte is its highest
        // bit.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (((x / 7) + (y / 5) + (x * y) % 11) % 3 == 0)
                    bits[size_t(y) * stride + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
    ~Bitmap()
    {
        // After take-bits the library has already freed this block, so the handle is checked first
        // to avoid freeing it twice.
        if (GlobalFlags(pixels) != GMEM_INVALID_HANDLE)
            GlobalFree(pixels);
    }
    const BITMAPINFO* bmi() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
    // Writes through to `info`, so a test can change the header after the pixels were laid out.
    BITMAPINFOHEADER& header() { return *reinterpret_cast<BITMAPINFOHEADER*>(info.data()); }
};

// Copies the content while the block is locked, so the vector stays usable after the block is
// unlocked or freed.
std::vector<uint8_t> blockBytes(HGLOBAL h)
{
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    std::vector<uint8_t> out(p, p + GlobalSize(h));
    GlobalUnlock(h);
    return out;
}

// Reads a kind 1 result: four 32-bit values for each piece, in the order left, top, right, bottom.
// With a count of 0 nothing is copied and the vector is empty.
std::vector<int32_t> rectsOf(HGLOBAL h, int32_t count)
{
    std::vector<int32_t> v(static_cast<size_t>(count) * 4);
    if (count)
        std::memcpy(v.data(), GlobalLock(h), v.size() * 4);
    GlobalUnlock(h);
    return v;
}

// Frees what the caller owns after a call. For kind 2 the block is an array of 4-byte piece
// handles, which must be copied out before the block itself goes; only the first `count` slots are
// taken as pieces.
void freeResult(HGLOBAL result, int32_t count, int kind)
{
    if (kind == 2 && count) {
        std::vector<HGLOBAL> pieces(static_cast<size_t>(count));
        std::memcpy(pieces.data(), GlobalLock(result), pieces.size() * 4);
        GlobalUnlock(result);
        for (HGLOBAL p : pieces)
            GlobalFree(p);
    }
    if (result)
        GlobalFree(result);
}

// A scroll area receives its mouse input on the inner viewport widget, so events are sent there
// and coordinates count from its corner.
QWidget* viewport(DibView& v) { return static_cast<QAbstractScrollArea*>(v.widget())->viewport(); }

// `button` is the one that caused the event and `held` the ones down after it: a press names the
// button in both, a release only in `button`, a move only in `held`.
void mouse(DibView& v, QEvent::Type type, int x, int y, Qt::MouseButton button, Qt::MouseButtons held,
           Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* w = viewport(v);
    QMouseEvent e(type, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), button, held, mods);
    // `sendEvent` delivers before it returns, so the event may live on the stack and its effect
    // can be checked on the next line.
    QApplication::sendEvent(w, &e);
}

class CutoutDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kv-cutout-XXXXXX").string();
        // `mkdtemp` writes the final name over the X's in place, which is why the pattern is a
        // modifiable string.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // Only the path is made here. The file does not exist until something writes it, so tests
        // can use its absence as proof that no profile was saved.
        profilePath = (dir / "divimg.ini").string();
        // A fixed screen makes the window sizes and the stored window values the same on every
        // machine.
        pinScreenSize(SIZE{1000, 800});
    }
    void TearDown() override
    {
        pinScreenSize(std::nullopt);
        (void)kv::profile::flush();
        // Comes after the flush, so the profile's directory still exists while the profile is
        // flushed.
        fs::remove_all(dir);
    }
    // Passes the same minimum twice and the same maximum twice, so the smaller-of and larger-of
    // rule of `cellLimits` yields exactly the two values given. The section flag is 0, which
    // selects DIVIMG.
    int32_t divImage(Bitmap& b, int kind, int takeBits, int minA = 50, int maxC = 1000)
    {
        // -7 is no possible piece count, so finding it afterwards shows that the call never stored
        // one.
        count = -7;
        result = 0;
        return DivImage(0, kind, takeBits, 0, profilePath.c_str(), b.bmi(), b.bits, minA, minA, maxC, maxC, &count, &result);
    }
    int readKey(const char* key, const char* section = "DIVIMG")
    {
        // The default of -999 matches none of the expected values, so a missing key fails the
        // comparison.
        return kv::profile::readInt(profilePath, section, key, -999);
    }

    MfcDriver driver;
    fs::path dir;
    std::string profilePath;
    int32_t count = 0;
    HGLOBAL result = 0;
};

// Take-bits is 1 in the table's cases, the setting under which a wrongly accepted call would free
// the caller's pixels. The checks together show that a refusal stores no count, frees nothing and
// leaves no block behind.
TEST_F(CutoutDialogTest, RefusedBeforeAnyDialog)
{
    struct Case { const char* name; uint16_t bits; uint32_t clrUsed; int32_t height; int minA; size_t shorten; } cases[] = {
        {"16 colours", 4, 0, 0, 50, 0},
        {"one colour", 1, 1, 0, 50, 0},
        {"top-down rows", 1, 0, -60, 50, 0},
        {"minimum of 0", 1, 0, 0, 0, 0},
        {"minimum larger than the image", 1, 0, 0, 101, 0},
        {"pixel block shorter than the header says", 1, 0, 0, 50, 1},
    };
    for (const Case& c : cases) {
        Bitmap b(100, 60, 3937, c.bits, c.clrUsed, c.height);
        // At 100 pixels a row takes 16 bytes, so the block holds 960 bytes while a height of 61
        // asks for 976. `shorten` serves only as a switch here. This case gets past the header
        // checks and is refused when the BMP block is made.
        if (c.shorten)
            b.header().biHeight = 61;
        // Counted after the bitmap is built, so its own block is in both numbers.
        const size_t live = kv::memory::liveBlocks();
        EXPECT_EQ(divImage(b, 1, 1, c.minA), -1) << c.name;
        EXPECT_EQ(count, -7) << c.name;
        // The caller keeps its pixels when nothing was taken.
        EXPECT_EQ(GlobalFlags(b.pixels) & GMEM_INVALID_HANDLE, 0u) << c.name;
        EXPECT_EQ(kv::memory::liveBlocks(), live) << c.name;
    }
    Bitmap b(100, 60, 3937);
    EXPECT_EQ(DivImage(0, 1, 0, 0, profilePath.c_str(), b.bmi(), b.bits, 50, 50, 900, 900, nullptr, &result), -1);
    // One byte over the limit: 259 bytes still fit the 260-byte field with their terminator.
    const std::string longPath(260, 'a');
    EXPECT_EQ(DivImage(0, 1, 0, 0, longPath.c_str(), b.bmi(), b.bits, 50, 50, 900, 900, &count, &result), -1);
    EXPECT_TRUE(driver.cancelledDialogs.empty());
    EXPECT_FALSE(fs::exists(profilePath));
}

TEST_F(CutoutDialogTest, BmpBlockIsByteExact)
{
    Bitmap b(37, 5, 3937);
    // Starts at 1 so that the 0 expected below must have been written by `makeBmpBlock`.
    int rc = 1;
    const HGLOBAL block = kv::cutout::makeBmpBlock(*b.bmi(), b.bits, b.size, rc);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(rc, 0);
    const std::vector<uint8_t> bytes = blockBytes(block);
    // Two words a row, times 4 bytes, times 5 rows: 40 bytes of pixels, and 102 for the whole
    // block with its 62 bytes of headers and palette.
    const size_t s = (37 + 31) / 32 * 4 * 5;
    ASSERT_EQ(bytes.size(), 54 + 8 + s);
    BITMAPFILEHEADER f;
    std::memcpy(&f, bytes.data(), 14);
    // The letters BM read as a little-endian 16-bit number.
    EXPECT_EQ(f.bfType, 0x4D42);
    EXPECT_EQ(f.bfSize, 54 + 8 + s);
    EXPECT_EQ(f.bfReserved1, 0);
    EXPECT_EQ(f.bfReserved2, 0);
    // 14 bytes of file header, 40 of bitmap header and 8 of palette come before the pixels.
    EXPECT_EQ(f.bfOffBits, 62u);
    EXPECT_EQ(0, std::memcmp(bytes.data() + 14, b.info.data(), 48));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 62, b.bits, s));
    GlobalFree(block);
    // Pixels shorter than the header: no block.
    EXPECT_EQ(kv::cutout::makeBmpBlock(*b.bmi(), b.bits, s - 1, rc), 0u);
    // One byte too few, 39 of 40, is already refused.
    EXPECT_EQ(rc, -1);
}

// Cancel returns 0 in all four cases, even when a piece was stored, so the caller has to look at
// the count to know whether there is a result to free.
TEST_F(CutoutDialogTest, CancelAndTakeBits)
{
    struct Case { const char* name; int kind, takeBits; int32_t count; } cases[] = {
        {"take-bits 1, rectangles: the whole image", 1, 1, 1},
        {"take-bits 1, bitmaps: the whole image", 2, 1, 1},
        {"take-bits 2: nothing", 1, 2, 0},
        {"take-bits 0: nothing", 1, 0, 0},
    };
    for (const Case& c : cases) {
        // Made anew for each case, since a non-zero take-bits flag frees the pixel block.
        Bitmap b(120, 80, 3937);
        driver.onDialog(kTemplate, [&](Dialog& d) { driver.press(d, IDCANCEL); });
        EXPECT_EQ(divImage(b, c.kind, c.takeBits), 0) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        // Take-bits hands the caller's block to the library, which frees it.
        EXPECT_EQ((GlobalFlags(b.pixels) & GMEM_INVALID_HANDLE) != 0, c.takeBits != 0) << c.name;
        if (c.count && c.kind == 1) {
            EXPECT_EQ(rectsOf(result, count), (std::vector<int32_t>{0, 0, 120, 80})) << c.name;
        }
        if (c.count && c.kind == 2) {
            HGLOBAL piece = 0;
            // The kind 2 result holds a handle and not the image, so the piece is reached in a
            // second step.
            std::memcpy(&piece, GlobalLock(result), 4);
            GlobalUnlock(result);
            const std::vector<uint8_t> bmp = blockBytes(piece);
            // Guards the read below: the bitmap header lies in bytes 14 to 53.
            ASSERT_GE(bmp.size(), 62u) << c.name;
            BITMAPINFOHEADER h;
            std::memcpy(&h, bmp.data() + 14, 40);
            EXPECT_EQ(h.biWidth, 120) << c.name;
            EXPECT_EQ(h.biHeight, 80) << c.name;
        }
        freeResult(result, count, c.kind);
    }
    // Cancel never writes the profile.
    EXPECT_FALSE(fs::exists(profilePath));
    EXPECT_TRUE(driver.cancelledDialogs.empty());
}

TEST_F(CutoutDialogTest, TakeBitsOfForeignPixels)
{
    // Pixels that belong to no memory block are left to the caller (and logged).
    Bitmap b(120, 80, 3937);
    // A copy on the C++ heap, for which `GlobalHandle` finds no owner. `DivImage` then has no size
    // to check the pixels against and must not free them, as the vector does that itself.
    std::vector<uint8_t> own(b.bits, b.bits + b.size);
    driver.onDialog(kTemplate, [&](Dialog& d) { driver.press(d, IDCANCEL); });
    count = -7;
    EXPECT_EQ(DivImage(0, 1, 1, 0, profilePath.c_str(), b.bmi(), own.data(), 50, 50, 900, 900, &count, &result), 0);
    // The flag is still exactly 1, so Cancel returns the whole image although no block was taken
    // over.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(rectsOf(result, count), (std::vector<int32_t>{0, 0, 120, 80}));
    freeResult(result, count, 1);
}

// Works on the session directly, without a dialog, because the mouse could not produce the grid
// needed here. The order matters: the image is loaded, the grid is set up from it, and only then
// are the lines replaced.
TEST_F(CutoutDialogTest, FailuresPartWayKeepWhatWasStored)
{
    Bitmap b(800, 600, 3937);
    kv::cutout::CutoutArgs args;
    args.outputKind = 2;
    args.profilePath = profilePath;
    args.limits = {50, 1000};
    args.xPelsPerMeter = args.yPelsPerMeter = 3937;
    kv::cutout::CutoutSession s(args);
    int rc = 0;
    ASSERT_EQ(s.loadBlock(kv::cutout::makeBmpBlock(*b.bmi(), b.bits, b.size, rc)), 0);
    s.setUp(2);
    // The second piece of the first row has no pixels: it cannot be trimmed.
    s.grid().verticalLines = {395, 398};
    EXPECT_EQ(s.ok(count, result, {}), -2);
    ASSERT_EQ(count, 1);
    HGLOBAL stored[2] = {};
    // Two handles are read although the count is 1: the slot of the piece that failed must be 0,
    // not a stale handle.
    std::memcpy(stored, GlobalLock(result), 8);
    GlobalUnlock(result);
    EXPECT_NE(GlobalFlags(stored[0]) & GMEM_INVALID_HANDLE, GMEM_INVALID_HANDLE);
    EXPECT_EQ(stored[1], 0u);
    freeResult(result, count, 2);
    EXPECT_FALSE(fs::exists(profilePath));

    // No result block: nothing stored, count 0.
    s.grid().verticalLines = {395};
    // Strikes the next allocation only, so it stands directly before `ok`, after all the
    // preparation that allocates.
    kv::memory::failNext(kv::memory::Operation::Allocate);
    EXPECT_EQ(s.ok(count, result, {}), -1);
    EXPECT_EQ(count, 0);
    // `result` still held the handle freed above and `count` was 1, so these zeroes show that `ok`
    // resets both when it fails.
    EXPECT_EQ(result, 0u);
    EXPECT_FALSE(fs::exists(profilePath));
}

// An 800 x 600 page at 100 dpi, minimum 50: zoom 2, rectangle (4, 4, 796, 596), pitches 389 and
// 233, vertical lines 395 and 786, horizontal lines 239 and 474; two columns (the 8 pixels after
// the last vertical line are not a cell) and three rows.
const std::vector<int32_t> kPagePieces = {
    5, 5, 394, 238,     397, 5, 785, 238,
    5, 241, 394, 473,   397, 241, 785, 473,
    5, 476, 394, 595,   397, 476, 785, 595,
};

TEST_F(CutoutDialogTest, OkRectanglesAndProfile)
{
    Bitmap b(800, 600, 3937);
    driver.onDialog(kTemplate, [&](Dialog& d) {
        DibView* v = DibView::find(d, 1000);
        // An ASSERT inside a handler leaves only the lambda, not the test.
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->zoom(), 2);
        driver.press(d, IDOK);
    });
    ASSERT_EQ(divImage(b, 1, 0), 1);
    // Must hold before the comparison, since `rectsOf` reads as many rectangles as the count says.
    ASSERT_EQ(count, 6);
    EXPECT_EQ(rectsOf(result, count), kPagePieces);
    freeResult(result, count, 1);

    // RectRight and RectBottom are distances from the far edges: 800 - 796 = 4 and 600 - 596 = 4.
    // The window values are ten-thousandths of the pinned 1000 x 800 screen, so 9000 is 900 by 720
    // pixels and 500 is 50 and 40.
    const struct { const char* key; int value; } keys[] = {
        {"DimHorz", 389}, {"DimVert", 233}, {"RectLeft", 4}, {"RectTop", 4}, {"RectRight", 4}, {"RectBottom", 4},
        {"XRes", 100}, {"YRes", 100}, {"WndLeft", 500}, {"WndTop", 500}, {"WndWidth", 9000}, {"WndHeight", 9000},
        {"Zoomed", 0},
    };
    for (const auto& k : keys)
        EXPECT_EQ(readKey(k.key), k.value) << k.key;

    // The next page of the same kind starts with the same grid; section flag 1 reads its own.
    Bitmap again(800, 600, 3937);
    driver.onDialog(kTemplate, [&](Dialog& d) { driver.press(d, IDOK); });
    ASSERT_EQ(DivImage(0, 1, 0, 1, profilePath.c_str(), again.bmi(), again.bits, 50, 50, 1000, 1000, &count, &result), 1);
    freeResult(result, count, 1);
    // The first OK wrote to DIVIMG, so this value shows that the second call saved in its own
    // section.
    EXPECT_EQ(readKey("DimHorz", "DIVIMGNAME"), 389);
}

// The page as a BMP file, for the oracles.
void writePageFile(Bitmap& b, const std::string& path)
{
    int rc = 0;
    const HGLOBAL block = kv::cutout::makeBmpBlock(*b.bmi(), b.bits, b.size, rc);
    const std::vector<uint8_t> bytes = blockBytes(block);
    GlobalFree(block);
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // another program reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(CutoutDialogTest, OkBitmapsEqualImageMagickCrops)
{
    Bitmap b(800, 600, 3937);
    const std::string page = (dir / "page.bmp").string();
    writePageFile(b, page);
    driver.onDialog(kTemplate, [&](Dialog& d) { driver.press(d, IDOK); });
    ASSERT_EQ(divImage(b, 2, 0), 1);
    ASSERT_EQ(count, 6);
    std::vector<HGLOBAL> pieces(6);
    // Six handles of 4 bytes each.
    std::memcpy(pieces.data(), GlobalLock(result), 24);
    GlobalUnlock(result);
    // Every crop in one run of the oracle.
    std::vector<std::string> crop = {"convert", page};
    for (size_t i = 0; i < pieces.size(); ++i) {
        const int32_t* r = &kPagePieces[i * 4];
        // Turns right and bottom into a size: the first piece (5, 5, 394, 238) becomes
        // 389x233+5+5.
        const std::string geometry = std::to_string(r[2] - r[0]) + "x" + std::to_string(r[3] - r[1]) + "+" +
                                     std::to_string(r[0]) + "+" + std::to_string(r[1]);
        // Each group in parentheses crops its own clone of the page. `+repage` drops the offset
        // the crop would keep, and `+delete` removes the clone so that index 0 stays the page for
        // the next group.
        crop.insert(crop.end(), {"(", "-clone", "0", "-crop", geometry, "+repage", "-write",
                                 (dir / ("crop" + std::to_string(i) + ".png")).string(), "+delete", ")"});
    }
    // The page left in the list needs an output; `null:` discards it.
    crop.push_back("null:");
    ASSERT_EQ(kv::testing::runProgram(crop), 0);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string piece = (dir / ("piece" + std::to_string(i) + ".bmp")).string();
        const std::vector<uint8_t> bytes = blockBytes(pieces[i]);
        std::ofstream(piece, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::string out;
        // AE counts the pixels that differ, so the text 0 means the piece and the crop are
        // identical.
        kv::testing::runProgram({"compare", "-metric", "AE", piece, (dir / ("crop" + std::to_string(i) + ".png")).string(),
                                 "null:"}, &out, true);
        EXPECT_EQ(out, "0") << "piece " << i;
    }
    freeResult(result, count, 2);
}

TEST_F(CutoutDialogTest, FromFile)
{
    // The page as a Group 4 TIFF written by libtiff's tiffcp; a grey PNG.
    Bitmap b(800, 600, 3937);
    const std::string plain = (dir / "plain.tif").string(), tif = (dir / "page.tif").string();
    const std::string grey = (dir / "grey.png").string();
    // `savePage` is given header, palette and pixels in one run, without the BMP file header.
    std::vector<uint8_t> dib(b.info);
    dib.insert(dib.end(), b.bits, b.bits + b.size);
    kv::imagekit::SaveOptions tiff;
    tiff.format = kv::imagekit::kFormatTiff;
    ASSERT_TRUE(kv::imagekit::savePage(plain, dib, tiff));
    ASSERT_EQ(kv::testing::runProgram({"tiffcp", "-c", "g4", plain, tif}), 0);
    auto greyDib = kv::imagekit::createBitmap(300, 200, 8, {});
    ASSERT_TRUE(greyDib);
    kv::imagekit::SaveOptions png;
    png.format = kv::imagekit::kFormatPng;
    ASSERT_TRUE(kv::imagekit::savePage(grey, *greyDib, png));
    // A 1 x 1 header would fail the minimum-cell check of `DivImage`. `DivImageFromFile` takes
    // only the resolution from it, so the grid below still matches the 800 x 600 page in the file.
    Bitmap resolution(1, 1, 3937);
    driver.onDialog(kTemplate, [&](Dialog& d) { driver.press(d, IDOK); });
    EXPECT_EQ(DivImageFromFile(0, 1, 0, profilePath.c_str(), resolution.bmi(), tif.c_str(), 50, 50, 1000, 1000, &count, &result), 1);
    EXPECT_EQ(rectsOf(result, count), kPagePieces);
    freeResult(result, count, 1);
    // A grey image is not two colours; a missing file cannot be loaded; neither shows a window.
    EXPECT_EQ(DivImageFromFile(0, 1, 0, profilePath.c_str(), resolution.bmi(), grey.c_str(), 50, 50, 1000, 1000, &count, &result), -2);
    // The successful call before left 6 here, so the 0 was written by the failing one.
    EXPECT_EQ(count, 0);
    const std::string missing = (dir / "missing.tif").string();
    EXPECT_EQ(DivImageFromFile(0, 1, 0, profilePath.c_str(), resolution.bmi(), missing.c_str(), 50, 50, 1000, 1000, &count, &result), -2);
    EXPECT_TRUE(driver.cancelledDialogs.empty());
}

TEST_F(CutoutDialogTest, OverlayZoomAndSizes)
{
    Bitmap b(800, 600, 3937);
    driver.onDialog(kTemplate, [&](Dialog& d) {
        DibView* v = DibView::find(d, 1000);
        ASSERT_NE(v, nullptr);
        // Blue rectangle at (4, 4, 796, 596) / 2, red lines at 239 / 2 and 395 / 2.
        const QImage img = driver.grabImage(*v);
        ASSERT_GE(img.width(), 398);
        // Left edge 4 / 2 = 2. The bottom edge shows at 297 because the bottom is exclusive: 596 /
        // 2 = 298, less 1.
        EXPECT_EQ(img.pixelColor(2, 60), QColor(0, 0, 255));
        EXPECT_EQ(img.pixelColor(300, 297), QColor(0, 0, 255));
        EXPECT_EQ(img.pixelColor(60, 119), QColor(255, 0, 0));
        EXPECT_EQ(img.pixelColor(197, 60), QColor(255, 0, 0));

        // Pointer shapes: size pointers on hover, the move pointer only while moving.
        mouse(*v, QEvent::MouseMove, 250, 2, Qt::NoButton, Qt::NoButton);
        // View y 2 is image y 4, the top edge, which gives the north-south shape.
        EXPECT_EQ(v->pointerShape(), 7);
        mouse(*v, QEvent::MouseMove, 250, 150, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(v->pointerShape(), 0);
        // View (250, 150) is image (500, 300), away from the edges and lines, so a plain press
        // there takes hold of the whole rectangle.
        mouse(*v, QEvent::MouseButtonPress, 250, 150, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(v->pointerShape(), 5);
        mouse(*v, QEvent::MouseButtonRelease, 250, 150, Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(v->pointerShape(), 0);

        EXPECT_FALSE(d.IsItemEnabled(1001));
        EXPECT_TRUE(d.IsItemEnabled(1002));
        // Four steps lead through the whole zoom list, 2 to 4, 8, 16 and 32. Each end of the list
        // disables the button that would go beyond it.
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(driver.press(d, 1002));
        EXPECT_EQ(v->zoom(), 32);
        EXPECT_FALSE(d.IsItemEnabled(1002));
        EXPECT_TRUE(d.IsItemEnabled(1001));

        // The window stays between its minimum and the screen.
        d.MoveWindow(0, 0, 10, 10);
        const RECT small = d.GetWindowRect();
        EXPECT_GT(small.right - small.left, 10);
        // The smallest window must still be high enough to show item 9 in full.
        EXPECT_GE(small.bottom - small.top, itemRect(d, 9).bottom);
        d.MoveWindow(0, 0, 5000, 5000);
        const RECT large = d.GetWindowRect();
        // A request for 5000 is cut to the pinned screen size.
        EXPECT_EQ(large.right - large.left, 1000);
        EXPECT_EQ(large.bottom - large.top, 800);
        // The buttons follow the width.
        EXPECT_EQ(itemRect(d, IDOK).right, 1000 - averageCharSize(d).cx);
        driver.press(d, IDCANCEL);
    });
    EXPECT_EQ(divImage(b, 1, 0), 0);
}

TEST_F(CutoutDialogTest, OpensAsTheProfileSays)
{
    // A 4000 x 3000 page fits the view area at 1/4; Zoomed opens maximised.
    pinScreenSize(SIZE{1400, 1000});
    // Written before the call because the dialog reads the profile when it starts.
    ASSERT_TRUE(kv::profile::writeString(profilePath, "DIVIMG", "Zoomed", "1"));
    // 15748 pixels per metre rounds to 400 dpi. At zoom 2 the page would need 2000 x 1500, more
    // than the screen; at 4 it needs 1000 x 750.
    Bitmap b(4000, 3000, 15748);
    driver.onDialog(kTemplate, [&](Dialog& d) {
        EXPECT_TRUE(isMaximized(d));
        EXPECT_EQ(DibView::find(d, 1000)->zoom(), 4);
        driver.press(d, IDOK);
    });
    ASSERT_EQ(divImage(b, 1, 0, 300, 2000), 1);
    EXPECT_EQ(readKey("Zoomed"), 1);
    // At 400 dpi the default cell of 1560 x 936 is not scaled, and both values come back one less,
    // just as 390 and 234 become 389 and 233 at 100 dpi.
    EXPECT_EQ(readKey("DimHorz"), 1559);
    EXPECT_EQ(readKey("DimVert"), 935);
    freeResult(result, count, 1);
}

TEST_F(CutoutDialogTest, GridEditedOnTheView)
{
    // Scripts of real mouse events on the view; the pieces of OK show the edited grid.
    struct Case {
        const char* name;
        std::function<void(DibView&)> script;
        std::vector<int32_t> first;   // the first piece
        int32_t count;
    } cases[] = {
        {"right edge dragged in near the first line leaves one column",
         [](DibView& v) {
             mouse(v, QEvent::MouseButtonPress, 398, 150, Qt::LeftButton, Qt::LeftButton);
             mouse(v, QEvent::MouseMove, 350, 150, Qt::NoButton, Qt::LeftButton);
             mouse(v, QEvent::MouseButtonRelease, 220, 150, Qt::LeftButton, Qt::NoButton);
         },
         {5, 5, 394, 238}, 3},
        {"Shift drags one horizontal line", 
         [](DibView& v) {
             // View y 119 is the line at 239; the release at 100 moves it to 200, so the first
             // piece ends at 199. The count stays 6 because the other lines still bound full
             // cells.
             mouse(v, QEvent::MouseButtonPress, 100, 119, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
             mouse(v, QEvent::MouseButtonRelease, 100, 100, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
         },
         {5, 5, 394, 199}, 6},
        {"losing activation during a drag applies it",
         [](DibView& v) {
             mouse(v, QEvent::MouseButtonPress, 398, 150, Qt::LeftButton, Qt::LeftButton);
             mouse(v, QEvent::MouseMove, 220, 150, Qt::NoButton, Qt::LeftButton);
             // No release is sent: the deactivation alone must end the drag, at the position of
             // the last move. The result therefore equals that of the first case.
             Wnd::FromHandle(v.GetParent()->GetSafeHwnd())->SendMessage(WM_ACTIVATE, WA_INACTIVE, 0);
         },
         {5, 5, 394, 238}, 3},
    };
    for (const Case& c : cases) {
        Bitmap b(800, 600, 3937);
        driver.onDialog(kTemplate, [&](Dialog& d) {
            DibView* v = DibView::find(d, 1000);
            ASSERT_NE(v, nullptr);
            c.script(*v);
            EXPECT_EQ(v->pointerShape(), 0) << c.name;
            driver.press(d, IDOK);
        });
        ASSERT_EQ(divImage(b, 1, 0), 1) << c.name;
        // Asserted first, since the copy of the first four values below needs at least one piece.
        ASSERT_EQ(count, c.count) << c.name;
        const std::vector<int32_t> rects = rectsOf(result, count);
        EXPECT_EQ(std::vector<int32_t>(rects.begin(), rects.begin() + 4), c.first) << c.name;
        freeResult(result, count, 1);
        // OK has saved the edited grid. Without the removal the next case would start from it, and
        // its view coordinates would miss the edges and lines.
        fs::remove(profilePath);
        (void)kv::profile::flush();
    }
}

} // namespace
