// The print output plug-in through the plug-in manager, printing to the built-in PDF device;
// poppler's pdfinfo and pdftoppm are the oracles of pages, sizes and where the ink lands.
#include "companions/Z7ADERUR/z7aderur.h"
#include "companions/kvmanout/outplugin.h"
#include "output/plugins/qvoutprt/prt_p.h"
#include "output/plugins/qvoutprt/qvoutprt.h"
#include "platform/base/testing/process.h"
#include "platform/com/module.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/print/print.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace qvoutprt_test {

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;
using kv::ui::mfc::Dialog;
using kv::ui::mfc::testing::MfcDriver;

// A file that cannot be opened gives an empty string instead of an error, so comparing the log
// before and after a step also works when no log exists yet.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A packed DIB in global memory: 1-bit (palette black, white) filled with `white`, or 24-bit grey.
HGLOBAL makeDib(int width, int height, int dpi, int bits, bool white)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biXPelsPerMeter = h.biYPelsPerMeter = kv::dib::dpiToPelsPerMeter(dpi);
    h.biClrUsed = bits == 1 ? 2 : 0;
    // DIB rows are padded to four bytes, so 100 one-bit pixels take 16 bytes instead of 13. The
    // size of the block and the fill below both rely on this stride.
    const std::size_t stride = kv::dib::rowStride(width, unsigned(bits));
    const std::size_t palette = bits == 1 ? 8 : 0;
    const HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, sizeof h + palette + stride * std::size_t(height));
    auto* p = static_cast<uint8_t*>(GlobalLock(g));
    std::memcpy(p, &h, sizeof h);
    if (bits == 1) {
        // Entry 0 is black and entry 1 is white, four bytes each. Zero bits therefore print as
        // ink, and filling with 0xFF gives an empty white page.
        const uint8_t quads[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        std::memcpy(p + sizeof h, quads, 8);
    }
    std::memset(p + sizeof h + palette, white ? 0xFF : 0x00, stride * std::size_t(height));
    GlobalUnlock(g);
    return g;
}

// A rendered page with one byte per pixel, rows from the top down and no padding between them. The
// default value is an empty 0 x 0 picture, which is also what parsePgm returns for input it does
// not recognise.
struct Gray {
    int width = 0, height = 0;
    std::string pixels;
    // The cast matters where char is signed: white (255) would otherwise read as -1 and count as
    // dark. The index is not checked, so x and y must lie inside the picture.
    bool dark(int x, int y) const { return uint8_t(pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]) < 128; }
    // First and last dark column of row y (-1 when none).
    std::pair<int, int> span(int y) const
    {
        // Only the outermost dark pixels are kept. Gaps between them go unnoticed, so two separate
        // blobs in a row count as one span.
        int first = -1, last = -1;
        for (int x = 0; x < width; ++x)
            if (dark(x, y)) {
                if (first < 0)
                    first = x;
                last = x;
            }
        return {first, last};
    }
    // The same search down column x, giving the first and last dark row, or -1 for both when the
    // column is blank.
    std::pair<int, int> columnSpan(int x) const
    {
        int first = -1, last = -1;
        for (int y = 0; y < height; ++y)
            if (dark(x, y)) {
                if (first < 0)
                    first = y;
                last = y;
            }
        return {first, last};
    }
};

// Reads a binary PGM: the magic word, width, height and maximum value as text, then the raw
// pixels. The header must be complete, because stoi throws on an empty token. Comment lines in the
// header are not handled.
Gray parsePgm(const std::string& pgm)
{
    Gray g;
    std::size_t pos = 0;
    // Skips leading white space and returns the next word, leaving pos on the byte just after it.
    auto token = [&] {
        while (pos < pgm.size() && std::isspace(uint8_t(pgm[pos])))
            ++pos;
        const std::size_t start = pos;
        while (pos < pgm.size() && !std::isspace(uint8_t(pgm[pos])))
            ++pos;
        return pgm.substr(start, pos - start);
    };
    if (token() != "P5")
        return g;
    g.width = std::stoi(token());
    g.height = std::stoi(token());
    // The maximum value is read only to move past it; the pixels are taken as one byte each.
    token();
    // Exactly one white space byte ends the header. Skipping more would be wrong, since a pixel
    // may itself have the value of a space or a line feed.
    g.pixels = pgm.substr(pos + 1);
    return g;
}

// Renders one page, counted from 1, into a file beside the PDF. With -singlefile pdftoppm adds no
// page number of its own, so the name read back is known in advance.
Gray render(const fs::path& pdf, int page, int dpi)
{
    const fs::path out = pdf.parent_path() / ("page" + std::to_string(page));
    EXPECT_EQ(kv::testing::runProgram({"pdftoppm", "-r", std::to_string(dpi), "-gray", "-f", std::to_string(page), "-l",
                                       std::to_string(page), "-singlefile", pdf.string(), out.string()}),
              0);
    return parsePgm(readFile(out.string() + ".pgm"));
}

// Every page in one run of pdftoppm.
std::vector<Gray> renderAll(const fs::path& pdf, int dpi)
{
    const fs::path folder = pdf.parent_path() / "pages";
    // A test may render several prints in turn. Pages left from a longer earlier print would
    // otherwise be counted with the new ones.
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_EQ(kv::testing::runProgram({"pdftoppm", "-r", std::to_string(dpi), "-gray", pdf.string(), (folder / "p").string()}), 0);
    std::vector<std::pair<int, fs::path>> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        // The page number follows the dash in the file name. Reading it as a number works with or
        // without leading zeros, so p-2 and p-02 both give 2.
        const std::string stem = e.path().stem().string();
        files.push_back({std::stoi(stem.substr(stem.find('-') + 1)), e.path()});
    }
    // Directory order is unspecified. The pairs compare by page number first, so the result runs
    // in page order and index 0 holds page 1.
    std::sort(files.begin(), files.end());
    std::vector<Gray> pages;
    for (const auto& f : files)
        pages.push_back(parsePgm(readFile(f.second)));
    return pages;
}

// Returns -1 when pdfinfo prints no page count, for example because the file does not exist, so a
// comparison with an expected count fails instead of throwing.
int pdfPages(const fs::path& pdf)
{
    std::string info;
    kv::testing::runProgram({"pdfinfo", pdf.string()}, &info);
    std::smatch m;
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

// Answers the print dialog from preset fields without showing a window, and keeps each request so
// that tests can count the dialogs and inspect what was asked.
class ScriptedPrintDialog : public kv::print::PrintDialogPresenter {
public:
    kv::print::PrintDialogResult present(const kv::print::PrintDialogRequest& request) override
    {
        requests.push_back(request);
        // The callback runs before the answer is built, like a user who opens the options first
        // and then closes the print dialog. Any dialog the callback opens needs its driver handler
        // registered beforehand.
        if (pressExtra && request.onExtraButton)
            request.onExtraButton();
        kv::print::PrintDialogResult r;
        r.accepted = accept;
        r.printer = request.printer;
        r.copies = request.copies;
        r.collate = request.collate;
        // Echoing the request and ending at its last page means the whole job is printed with the
        // settings the plug-in proposed.
        r.toPage = request.maxPage;
        r.outputFile = outputFile;
        return r;
    }
    std::string outputFile;
    // Cancelling is the default, so a test that expects a print must either set this or switch the
    // dialog off with direct().
    bool accept = false;
    bool pressExtra = false;
    std::vector<kv::print::PrintDialogRequest> requests;
};

// The suite loads the plug-in manager once and shares its handle; each test gets its own folder,
// output file, scripted dialog and plug-in session. Commands take two steps: relay() wraps them
// for the manager, which passes them to the plug-in found at start-up.
class PrintPlugin : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qvoutprt_test.XXXXXX";
        s_root = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", (s_root / "home").c_str(), 1);
        // KV_BINARY_DIR must be set in the environment, as a path cannot be built from a null
        // pointer. The home folder is redirected before the library is loaded.
        const fs::path bin = fs::path(std::getenv("KV_BINARY_DIR")) / "bin";
        s_manager = LoadLibraryA((bin / "kvmanout.so").c_str());
        ASSERT_NE(s_manager, 0u);
        s_entry = reinterpret_cast<ManOutputPluginProc>(GetProcAddress(s_manager, "ManOutputPlugin"));
        KVMAN_OPEN open{};
        std::strcpy(open.caller, "test");
        ASSERT_EQ(s_entry(KVMAN_CMD_OPEN, 0, &open), 1);
        s_handle = open.handle;
        // Plug-in numbers run from 1 to pluginCount. The print plug-in is found by its kind, so
        // the tests do not depend on its position in the list.
        for (int n = 1; n <= open.pluginCount; ++n) {
            KVMAN_INFO info{};
            info.number = n;
            ASSERT_EQ(s_entry(KVMAN_CMD_INFO, s_handle, &info), 1);
            if (info.plugin.info.kind == OUT_KIND_PRINT)
                s_number = n;
        }
        // Numbers start at 1, so 0 still means that no print plug-in was found.
        ASSERT_GT(s_number, 0);
    }
    static void TearDownTestSuite()
    {
        s_entry(KVMAN_CMD_CLOSE, s_handle, nullptr);
        // With an error code the removal reports failure without throwing, which would otherwise
        // escape from the suite's teardown.
        std::error_code ec;
        fs::remove_all(s_root, ec);
    }
    void SetUp() override
    {
        m_dir = s_root / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_dir);
        m_pdf = m_dir / "out.pdf";
        // The registry outlives a single test and some tests change the paper or the margin, so
        // all four values are written again here, before the session is opened. A zero margin puts
        // the corner of the page at dot 0.
        EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfFile", m_pdf.string()));
        EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfPaper", "A4"));
        EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kv::print::kSettingsKey, "PdfMarginMm", 0));
        EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kv::print::kSettingsKey, "PdfResolution", 600));
        m_dialogs = std::make_shared<ScriptedPrintDialog>();
        kv::print::setPrintDialogPresenter(m_dialogs);
        m_session = open();
        ASSERT_NE(m_session, 0);
    }
    void TearDown() override
    {
        // The session is closed while the scripted presenter is still installed; only then is the
        // presenter taken away.
        relay(OUT_CMD_CLOSE, m_session, nullptr);
        kv::print::setPrintDialogPresenter(nullptr);
    }

    // The record names the plug-in, its command and its session handle, while the outer call uses
    // the manager's handle. The two handles are different and must not be swapped.
    static int relay(int command, int handle, void* param)
    {
        OUT_RELAY r{s_number, command, handle, param};
        return s_entry(KVMAN_CMD_RELAY, s_handle, &r);
    }
    // Returns 0 when the open command fails, which SetUp treats as a fatal failure. The caller
    // name given here later turns up as the document name.
    static int open()
    {
        OUT_OPENPARAM rec{};
        std::strcpy(rec.caller, "printtest");
        return relay(OUT_CMD_OPEN, 0, &rec) == 1 ? rec.handle : 0;
    }
    int32_t lastError()
    {
        // Starts at -1 so that a query that writes nothing is not mistaken for code 0.
        int32_t code = -1;
        relay(OUT_CMD_GETLASTERROR, m_session, &code);
        return code;
    }
    // Switches the session to printing without the print dialog. Without this call an execute asks
    // the scripted presenter, which cancels by default.
    void direct()
    {
        PRT_MODE mode{0, 1, 0, {}};
        ASSERT_EQ(relay(OUT_CMD_SETMODE, m_session, &mode), 1);
    }
    // Fetches the complete record, so a test can change single fields and send the rest back
    // unchanged.
    PRT_SETTING setting()
    {
        PRT_SETTING s{};
        EXPECT_EQ(relay(OUT_CMD_GETSETTING, m_session, &s), 1);
        return s;
    }
    // Each call makes a list entry of its own, which counts as a separate file when pages share a
    // sheet. A failed assertion here leaves only this helper, not the test that called it.
    void addBitmap(HGLOBAL dib, int invert = 0)
    {
        PRT_ADDFILE rec{};
        rec.bitmap = dib;
        rec.invert = invert;
        ASSERT_EQ(relay(OUT_CMD_ADDFILE2, m_session, &rec), 1) << std::hex << lastError();
    }

    static inline fs::path s_root;
    static inline HMODULE s_manager = 0;
    static inline ManOutputPluginProc s_entry = nullptr;
    static inline int s_handle = 0;
    static inline int s_number = 0;
    fs::path m_dir, m_pdf;
    int m_session = 0;
    std::shared_ptr<ScriptedPrintDialog> m_dialogs;
    MfcDriver m_driver;
};

TEST_F(PrintPlugin, OpenReportsThePdfDeviceAsDefaultPrinter)
{
    const PRT_SETTING s = setting();
    EXPECT_EQ(std::string(s.printer), kv::print::kPdfDevice);
    EXPECT_EQ(s.copies, 1);
    EXPECT_EQ(s.direction, 1);
    EXPECT_EQ(std::string(s.documentName), "qvoutprt");
}

TEST_F(PrintPlugin, ThreePageTiffPrintsThreePages)
{
    // Three pages of 300 x 400 black pixels at 200 dpi.
    const fs::path tif = m_dir / "three.tif", raw = m_dir / "p.raw", one = m_dir / "p.tif";
    // One zero byte per pixel is black, because the file is converted as minisblack.
    std::ofstream(raw, std::ios::binary) << std::string(300 * 400, char(0));
    ASSERT_EQ(kv::testing::runProgram({"raw2tiff", "-w", "300", "-l", "400", "-b", "1", "-d", "byte", "-p", "minisblack",
                                       raw.string(), one.string()}),
              0);
    // Tags 282 and 283 are the horizontal and vertical resolution, and tag 296 with value 2 sets
    // inches as their unit. Together they make the page 1.5 x 2 inches.
    for (const char* tag : {"282", "283"})
        ASSERT_EQ(kv::testing::runProgram({"tiffset", "-s", tag, "200", one.string()}), 0);
    ASSERT_EQ(kv::testing::runProgram({"tiffset", "-s", "296", "2", one.string()}), 0);
    ASSERT_EQ(kv::testing::runProgram({"tiffcp", one.string(), one.string(), one.string(), tif.string()}), 0);
    direct();
    // This command takes the path itself as its parameter, while OUT_CMD_ADDFILE2 takes a record.
    ASSERT_EQ(relay(OUT_CMD_ADDFILE, m_session, (void*)tif.c_str()), 1) << std::hex << lastError();
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, m_session, nullptr), 1) << std::hex << lastError();
    EXPECT_EQ(pdfPages(m_pdf), 3);
    EXPECT_EQ(std::string(setting().documentName), "printtest") << "the caller names the document";
    // Page 3: 300 x 400 pixels at 200 dpi from the corner.
    const Gray g = render(m_pdf, 3, 200);
    // Rendering at the resolution of the scan gives one dot per pixel, so the last dark column is
    // 299 and the last dark row 399.
    EXPECT_NEAR(g.span(10).second, 299, 1);
    EXPECT_NEAR(g.columnSpan(10).second, 399, 1);
}

TEST_F(PrintPlugin, FaxWidthLosesItsMarginColumns)
{
    // A3 is about 2339 dots wide at 200 dpi, so all 1728 columns would fit. The lost columns must
    // come from the rule for this width and not from the edge of the paper.
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfPaper", "A3"));
    direct();
    addBitmap(makeDib(1728, 2400, 200, 1, false)); // taller than wide: not turned
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, m_session, nullptr), 1) << std::hex << lastError();
    const Gray g = render(m_pdf, 1, 200);
    const auto [first, last] = g.span(100);
    EXPECT_EQ(first, 0);
    // 37 columns go on each side: 1728 - 2 * 37 = 1654.
    EXPECT_NEAR(last - first + 1, 1654, 1);
}

TEST_F(PrintPlugin, DuplexMarginsAlternateAndOffsetsCutInsteadOfShifting)
{
    // Odd pages are fronts and even pages are backs, so the expected left edges alternate in the
    // first case. In the second, both margins are smaller than the 10 mm the device cannot print,
    // and the ink starts at 10 mm on each page.
    struct Case {
        const char* name;
        int hardwareMm, front, back;
        double expectedMm[4];
    } cases[] = {
        {"front 20, back 5", 0, 20, 5, {20, 5, 20, 5}},
        {"margins inside the unprintable edge", 10, 5, 0, {10, 10, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kv::print::kSettingsKey, "PdfMarginMm", uint32_t(c.hardwareMm)));
        direct();
        PRT_SETTING s = setting();
        s.duplex = 2;
        s.frontLeft = c.front;
        s.backLeft = c.back;
        ASSERT_EQ(relay(OUT_CMD_SETSETTING, m_session, &s), 1);
        // Each case starts from an empty list, so the page count below depends on its own four
        // bitmaps alone.
        relay(OUT_CMD_CLEARLIST, m_session, nullptr);
        for (int i = 0; i < 4; ++i)
            addBitmap(makeDib(400, 400, 200, 1, false));
        ASSERT_EQ(relay(OUT_CMD_EXECUTE, m_session, nullptr), 1) << std::hex << lastError();
        // At 50 dpi a 20 mm margin is about 39 dots and a 5 mm margin about 10, far enough apart
        // for the tolerance of one dot.
        const auto pages = renderAll(m_pdf, 50);
        ASSERT_EQ(pages.size(), 4u);
        for (int page = 1; page <= 4; ++page)
            EXPECT_NEAR(pages[std::size_t(page - 1)].span(40).first, c.expectedMm[page - 1] * 50 / 25.4, 1.0) << "page " << page;
    }
}

TEST_F(PrintPlugin, FitScalesAnA3ScanOntoA4ByOneFactor)
{
    direct();
    PRT_SETTING s = setting();
    s.fit = 1;
    ASSERT_EQ(relay(OUT_CMD_SETSETTING, m_session, &s), 1);
    // 297 x 280 mm at 300 dpi: only the width exceeds A4, so both sides shrink by 210 / 297.
    addBitmap(makeDib(3508, 3307, 300, 1, false));
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, m_session, nullptr), 1) << std::hex << lastError();
    const Gray g = render(m_pdf, 1, 50);
    const auto [left, right] = g.span(100);
    const auto [top, bottom] = g.columnSpan(100);
    // The full A4 width, about 413 dots.
    EXPECT_NEAR(right - left + 1, 210 * 50 / 25.4, 1.5);
    // The height shrinks by the same factor, from 280 mm to about 198 mm, which is 390 dots.
    // Unscaled it would be 551.
    EXPECT_NEAR(bottom - top + 1, 280.0 * 210 / 297 * 50 / 25.4, 1.5);
}

TEST_F(PrintPlugin, InvertedEntriesPrintAsNegatives)
{
    direct();
    // Both entries hold the same white picture, so any difference between the two pages comes from
    // the invert flag.
    addBitmap(makeDib(400, 400, 200, 1, true), 0);
    addBitmap(makeDib(400, 400, 200, 1, true), 1);
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, m_session, nullptr), 1) << std::hex << lastError();
    EXPECT_EQ(render(m_pdf, 1, 50).span(20).first, -1) << "white stays white";
    EXPECT_EQ(render(m_pdf, 2, 50).span(20).first, 0) << "white prints black";
}

TEST_F(PrintPlugin, CopiesPageByPageCollatedAndOnFrontSides)
{
    // Two copies in every case. Without collation a simplex print repeats each page, while a
    // duplex print repeats the whole sheet, front and back. A single page printed duplex needs a
    // blank back before its second copy, but none after the last one.
    struct Case {
        const char* name;
        int collate, duplex, entries;
        std::string sides; // L a large page, S a small one, - a blank side
    } cases[] = {
        {"each page twice in a row", 0, 1, 2, "LLSS"},
        {"collated", 1, 1, 2, "LSLS"},
        {"duplex, even range", 0, 2, 2, "LSLS"},
        {"duplex, odd range: the second copy starts on a front side", 0, 2, 1, "L-L"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        direct();
        PRT_SETTING s = setting();
        s.copies = 2;
        s.collate = c.collate;
        s.duplex = c.duplex;
        ASSERT_EQ(relay(OUT_CMD_SETSETTING, m_session, &s), 1);
        relay(OUT_CMD_CLEARLIST, m_session, nullptr);
        addBitmap(makeDib(400, 400, 200, 1, false));
        if (c.entries == 2)
            addBitmap(makeDib(200, 200, 200, 1, false));
        ASSERT_EQ(relay(OUT_CMD_EXECUTE, m_session, nullptr), 1) << std::hex << lastError();
        std::string sides;
        for (const Gray& g : renderAll(m_pdf, 20)) {
            const auto [first, last] = g.span(2);
            // At 20 dpi the 400 pixel square is 40 dots wide and the 200 pixel one 20, so 30
            // separates them. Row 2 crosses both, and a row without ink is a blank side.
            sides += first < 0 ? '-' : last - first + 1 > 30 ? 'L' : 'S';
        }
        EXPECT_EQ(sides, c.sides);
    }
}

TEST_F(PrintPlugin, SeveralPagesPerSheetShareItByFile)
{
    direct();
    PRT_SETTING s = setting();
    s.pagesPerSheet = 4;
    ASSERT_EQ(relay(OUT_CMD_SETSETTING, m_session, &s), 1);
    for (int i = 0; i < 5; ++i)
        addBitmap(makeDib(400, 400, 200, 1, false));
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, m_session, nullptr), 1) << std::hex << lastError();
    // Every bitmap is a file of its own: a sheet never holds pages of two files.
    EXPECT_EQ(pdfPages(m_pdf), 5);

    const fs::path tif = m_dir / "five.tif", raw = m_dir / "p.raw", one = m_dir / "p.tif";
    std::ofstream(raw, std::ios::binary) << std::string(400 * 400, char(0));
    ASSERT_EQ(kv::testing::runProgram({"raw2tiff", "-w", "400", "-l", "400", "-b", "1", "-d", "byte", "-p", "minisblack",
                                       raw.string(), one.string()}),
              0);
    ASSERT_EQ(kv::testing::runProgram({"tiffcp", one.string(), one.string(), one.string(), one.string(), one.string(),
                                       tif.string()}),
              0);
    // The five bitmaps must leave the list before the TIFF is added, or their sheets would be
    // printed again.
    relay(OUT_CMD_CLEARLIST, m_session, nullptr);
    ASSERT_EQ(relay(OUT_CMD_ADDFILE, m_session, (void*)tif.c_str()), 1) << std::hex << lastError();
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, m_session, nullptr), 1) << std::hex << lastError();
    const auto sheets = renderAll(m_pdf, 20);
    ASSERT_EQ(sheets.size(), 2u) << "five pages of one file on sheets of four";
    // A4 in quarters: cells start at 105 mm across and 148 mm down (83 and 116 dots at 20 dpi).
    const Gray& g = sheets[0];
    // Each probe lies three or four dots inside its cell, for example 83 + 3 = 86 across and 116 +
    // 4 = 120 down, so all four cells must hold a page.
    EXPECT_TRUE(g.dark(3, 3) && g.dark(86, 3) && g.dark(3, 120) && g.dark(86, 120));
    EXPECT_TRUE(sheets[1].dark(3, 3));
    EXPECT_FALSE(sheets[1].dark(86, 3)) << "the fifth page alone";
}

TEST_F(PrintPlugin, SettingChecksKeepThePreviousSetting)
{
    direct();
    PRT_SETTING s = setting();
    // Two copies differ from the default of one, so the checks below can tell a kept setting from
    // one that was reset.
    s.copies = 2;
    ASSERT_EQ(relay(OUT_CMD_SETSETTING, m_session, &s), 1);
    struct Case {
        const char* name;
        std::function<void(PRT_SETTING&)> change;
    } cases[] = {
        {"copies 0", [](PRT_SETTING& v) { v.copies = 0; }},
        {"fit 2", [](PRT_SETTING& v) { v.fit = 2; }},
        {"duplex 4 without the dialog", [](PRT_SETTING& v) { v.duplex = 4; }},
        {"3 pages per sheet", [](PRT_SETTING& v) { v.pagesPerSheet = 3; }},
        {"margin 51 mm", [](PRT_SETTING& v) { v.backTop = 51; }},
    };
    for (const Case& c : cases) {
        // Each case starts from the accepted record and spoils one field, so the refusal can only
        // be due to that field.
        PRT_SETTING bad = s;
        c.change(bad);
        EXPECT_EQ(relay(OUT_CMD_SETSETTING, m_session, &bad), 0) << c.name;
        EXPECT_EQ(lastError(), OUT_ERR_BADVALUE) << c.name;
        EXPECT_EQ(setting().copies, 2) << c.name;
    }
    PRT_ADDFILE rec{};
    EXPECT_EQ(relay(OUT_CMD_ADDFILE2, m_session, &rec), 0) << "neither bitmap nor path";
    EXPECT_EQ(lastError(), OUT_ERR_NOFILE);
    // The bitmap itself is valid, so the rotation is the reason for the refusal. The refused
    // handle is still this test's to free, which it does at the end.
    rec.bitmap = makeDib(8, 8, 200, 1, true);
    rec.rotation = 45;
    EXPECT_EQ(relay(OUT_CMD_ADDFILE2, m_session, &rec), 0) << "rotation 45";
    EXPECT_EQ(lastError(), OUT_ERR_BADVALUE);
    // Both adds above were refused, so this also shows that a refused entry does not stay in the
    // list.
    EXPECT_EQ(relay(OUT_CMD_EXECUTE, m_session, nullptr), 0) << "nothing listed";
    EXPECT_EQ(lastError(), OUT_ERR_NOPAGES);
    GlobalFree(rec.bitmap);
}

TEST_F(PrintPlugin, PrintDialogCancelIsNoLoggedError)
{
    // direct() is not called, so the execute command brings up the scripted dialog, which cancels.
    addBitmap(makeDib(100, 100, 200, 1, false));
    const std::string logBefore = readFile(kv::paths::stateDir() / "qvoutprt.log");
    EXPECT_EQ(relay(OUT_CMD_EXECUTE, m_session, nullptr), 0);
    EXPECT_EQ(lastError(), OUT_ERR_CANCEL);
    EXPECT_EQ(readFile(kv::paths::stateDir() / "qvoutprt.log"), logBefore);
    ASSERT_EQ(m_dialogs->requests.size(), 1u);
    EXPECT_EQ(m_dialogs->requests[0].extraButton, "ｵﾌﾟｼｮﾝ(&O)...");
    EXPECT_FALSE(fs::exists(m_pdf));
}

TEST_F(PrintPlugin, OptionsDialogThenExecuteWithoutASecondDialog)
{
    addBitmap(makeDib(100, 100, 200, 1, false));
    m_dialogs->accept = true;
    m_dialogs->pressExtra = true;
    m_dialogs->outputFile = (m_dir / "named in the dialog.pdf").string();
    // The dialog is modal, so its handler must be registered before the command that opens it. The
    // command asks the presenter, whose extra button opens dialog 102, and this handler ticks the
    // box and presses OK.
    m_driver.onDialog(102, [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(1000), "プリンタ装置の印刷可能領域に合わせる");
        EXPECT_EQ(d.GetDlgItemText(1002), "ノイズ除去(JPEG画像)を行う");
        EXPECT_EQ(d.IsDlgButtonChecked(1003), 1) << "orientation follows the paper by default";
        EXPECT_TRUE(m_driver.press(d, 1000));
        EXPECT_TRUE(m_driver.press(d, IDOK));
    });
    OUT_DIALOGPARAM p{1, 0};
    ASSERT_EQ(relay(OUT_CMD_DIALOG, m_session, &p), 1) << std::hex << lastError();
    EXPECT_EQ(setting().fit, 1);
    const std::string key = std::string(kZuvSuiteKey) + "\\output\\qvoutprt";
    // The fallback 9 differs from the expected values, so a value that was never written fails the
    // check.
    EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, key, "SUITAREA").value_or(9), 1u);
    EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, key, "ThresholdValue").value_or(9), 210u);
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, m_session, nullptr), 1) << std::hex << lastError();
    EXPECT_EQ(m_dialogs->requests.size(), 1u) << "execute uses the options command's dialog";
    EXPECT_EQ(pdfPages(m_dir / "named in the dialog.pdf"), 1) << "the file the dialog named";
    // The file named in the dialog replaces the one from the registry, which must not be created
    // as well.
    EXPECT_FALSE(fs::exists(m_pdf));

    m_driver.onDialog(102, [&](Dialog& d) { EXPECT_TRUE(m_driver.press(d, IDCANCEL)); });
    // This command opens the options dialog and reports success even when the user cancels it.
    ASSERT_EQ(relay(OUT_CMD_SETTINGDIALOG, m_session, nullptr), 1);
    EXPECT_EQ(setting().fit, 1) << "cancel keeps the setting";
}

TEST_F(PrintPlugin, ProgressWindowCountsPagesAndItsCancelEndsThePrintEarly)
{
    direct();
    for (int i = 0; i < 5; ++i)
        addBitmap(makeDib(100, 100, 200, 1, false));
    std::string shown;
    // Execute blocks until the print ends, so the window can only be examined from its event loop.
    // The function queues itself again until the window appears and must therefore be queued
    // before execute is called.
    std::function<void()> watch = [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == QString::fromUtf8("印刷経過")) {
                for (QLabel* l : w->findChildren<QLabel*>())
                    shown = l->text().toStdString();
                for (QPushButton* b : w->findChildren<QPushButton*>())
                    if (b->text() == QString::fromUtf8("キャンセル"))
                        b->click();
                // Returning without queuing again ends the watch after one click. The label was
                // read before the click, so it still shows the first page.
                return;
            }
        }
        QTimer::singleShot(0, watch);
    };
    QTimer::singleShot(0, watch);
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, m_session, nullptr), 1) << "a cancelled print ends with success";
    EXPECT_EQ(shown, "1ページ目を印刷中");
    const int pages = pdfPages(m_pdf);
    // The exact count depends on when the click is handled: at least one page is finished and at
    // least one is dropped.
    EXPECT_GE(pages, 1);
    EXPECT_LT(pages, 5);
}

TEST(PrintLayout, Placement)
{
    using namespace kv::qvoutprt;
    kv::print::Device a4{600, 600, 0, 0, 4960, 7016, 4960, 7016};
    kv::print::Device offset = a4;
    offset.offsetX = offset.offsetY = 100; // 1/6 inch of unprintable edge
    // The unprintable edge takes 100 dots from both the left and the right.
    offset.printableWidth -= 200;
    struct Case {
        const char* name;
        PageGeometry g;
        int srcX, srcW, dstX, dstW;
    } cases[] = {
        {"1728 at 200 dpi loses 37 columns each side", {a4, 1728, 1000, 200, 0, 0, false}, 37, 1653, 0, 4959},
        {"margin beyond the offset shifts the page", {offset, 1000, 1000, 200, 0, 10, false}, 0, 1000, (78 - 33) * 3, 3000},
        {"margin inside the offset cuts columns", {offset, 1000, 1000, 200, 0, 2, false}, 18, 982, 0, 2946},
    };
    // One source pixel covers 600 / 200 = 3 dots. In the first case 1654 columns would need 4962
    // dots, more than the 4960 available, so 1653 remain. A 10 mm margin is 78 pixels and the
    // offset 33, which leaves a shift of 45 pixels or 135 dots. A 2 mm margin is only 15 pixels,
    // so 33 - 15 = 18 columns are cut.
    for (const Case& c : cases) {
        const Placement p = place(c.g);
        EXPECT_EQ(p.srcX, c.srcX) << c.name;
        EXPECT_EQ(p.srcW, c.srcW) << c.name;
        EXPECT_EQ(p.dstX, c.dstX) << c.name;
        EXPECT_EQ(p.dstW, c.dstW) << c.name;
    }
    // 2501 rows do not divide evenly into three bands, so the last band has to end exactly at the
    // bottom of both source and target.
    Placement tall{false, 0, 0, 10, 2501, 0, 0, 10, 7503};
    const auto b = bands(tall);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[2].srcY + b[2].srcH, 2501) << "no row dropped";
    EXPECT_EQ(b[2].dstY + b[2].dstH, 7503);
}

TEST(PrintLayout, NoiseRemovalOnlyOn24BitPictures)
{
    using kv::qvoutprt::removeNoise;
    for (int bits : {24, 8, 16}) {
        // An 8-bit picture has a palette of 256 four-byte entries before its pixels. Two 24-bit
        // pixels take six bytes and are padded to eight.
        std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + (bits == 8 ? 1024 : 0) + 8, 0);
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
        h->biSize = sizeof *h;
        h->biWidth = 2;
        h->biHeight = 1;
        h->biPlanes = 1;
        h->biBitCount = WORD(bits);
        uint8_t* px = dib.data() + dib.size() - 8;
        // With the threshold at 210 the first pixel has all its bytes above it and turns white.
        // The second has one byte at 209 and stays as it is, and so do the two padding bytes.
        const uint8_t before[8] = {230, 230, 230, 230, 209, 230, 0, 0};
        std::memcpy(px, before, 8);
        // A depth that is left alone still counts as success, so the return value does not tell
        // whether any pixel changed.
        ASSERT_TRUE(removeNoise(dib.data(), dib.size(), 210)) << bits;
        if (bits == 24) {
            const uint8_t after[8] = {255, 255, 255, 230, 209, 230, 0, 0};
            EXPECT_EQ(std::memcmp(px, after, 8), 0) << "one byte under the threshold keeps the pixel";
        } else {
            EXPECT_EQ(std::memcmp(px, before, 8), 0) << bits << "-bit pictures are never cleaned";
        }
    }
}

} // namespace

} // namespace qvoutprt_test
