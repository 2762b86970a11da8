// The printer control: device settings and refusals, and documents checked in the PDF they print
// (poppler's pdfinfo, pdftotext, pdftoppm as oracles) and in the page as the control renders it.
#include "platform/print/print.h"
#include "platform/print/printctl.h"
#include "platform/print/printpreview.h"

#include "platform/base/testing/process.h"
#include "platform/process/process.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QImage>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using kv::print::PrinterControl;
using kv::print::PrinterDevice;

// A twip is 1/1440 inch, so one millimetre is about 56.69 twips and the 100 mm side of a postcard
// is about 5669.
constexpr double kTwipsPerMm = 1440.0 / 25.4;

// Gives every test a temporary folder and a device "Test PDF" that prints to out.pdf inside it.
// Tests select the device by name, print, and read the file back with external programs or look at
// the page as the control renders it.
class PrintCtl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array; the path
        // it returns points into it and is copied into m_dir.
        char pattern[] = "/tmp/printctl_test.XXXXXX";
        m_dir = ::mkdtemp(pattern);
        PrinterDevice d;
        d.name = "Test PDF";
        d.port = "PDF:";
        // The two papers tell the sizes apart: the PDF test below expects 9 to come out as A4 and
        // 43 as a sheet of 284 x 419 points.
        d.papers = {9, 43};
        d.landscape = true;
        d.maxCopies = 9;
        d.collate = true;
        d.outputFile = m_dir / "out.pdf";
        kv::print::addDevice(d);
    }
    void TearDown() override
    {
        // Devices are registered outside the fixture and would still be there for the next test,
        // so the device goes together with its folder.
        kv::print::removeDevice("Test PDF");
        fs::remove_all(m_dir);
    }
    // Returns what the program wrote. A non-zero exit is recorded as a failure but does not stop
    // the test, so the caller goes on with whatever text there is.
    std::string run(const std::vector<std::string>& argv)
    {
        std::string out;
        EXPECT_EQ(kv::testing::runProgram(argv, &out), 0) << argv[0];
        return out;
    }
    fs::path m_dir;
};

// Dark pixels of a grey-scale P5 file from pdftoppm.
struct Gray {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // Pixels lie row by row, one byte each, and values below 128 count as ink. The index is not
    // checked, so x and y must lie inside the image.
    bool dark(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] < 128; }
};

// Expects a header of four plain tokens (magic, width, height, maximum) followed by the raw bytes.
// A file that cannot be opened leaves width and height at 0 and no pixels, which the callers'
// later checks turn into a failure.
Gray readPgm(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Gray g;
    in >> magic >> g.width >> g.height >> maxval;
    // Exactly one whitespace byte stands between the header and the pixels. Skipping more would
    // swallow pixels whose value happens to be that of a space or newline.
    in.get();
    g.pixels.resize(std::size_t(g.width) * std::size_t(g.height));
    in.read(reinterpret_cast<char*>(g.pixels.data()), std::streamsize(g.pixels.size()));
    return g;
}

// Bounds of the ink found, both ends included, so a single pixel at x = 5 has left = right = 5 and
// width 1. The starting values are inverted: the first pixel replaces all four, and right stays -1
// while nothing was found. Width and height mean something only when the box is not empty.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// Scans x0 to x1 and y0 to y1, the upper ends excluded. The pixel test is passed in, so the same
// search serves pdftoppm's files and Qt images; the rectangle has to stay inside the image.
template <typename Dark>
Box inkIn(int x0, int y0, int x1, int y1, Dark dark)
{
    Box b;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (dark(x, y)) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

TEST_F(PrintCtl, RefusedSettingsReadBackUnchanged)
{
    // A device that can do almost nothing, so that nearly every setting has something to refuse:
    // one paper, portrait, one copy, no collation.
    PrinterDevice narrow;
    narrow.name = "Test Narrow";
    narrow.port = "usb://narrow";
    narrow.papers = {43};
    narrow.defaultPaper = 43;
    narrow.landscape = false;
    narrow.maxCopies = 1;
    narrow.collate = false;
    // Four different margins, in twips, so a mixed-up side shows in the page size: left and right
    // take 500 together, top and bottom 900.
    narrow.marginLeft = 300;
    narrow.marginTop = 400;
    narrow.marginRight = 200;
    narrow.marginBottom = 500;
    kv::print::addDevice(narrow);

    PrinterControl c;
    c.setDevice("Test Narrow");
    ASSERT_EQ(c.Device(), "Test Narrow");
    EXPECT_EQ(c.DevicePort(), "usb://narrow");
    EXPECT_EQ(c.PaperSize(), 43) << "the device's own paper";
    // One row per setting: set makes the change, get reads it back as an int (names are compared
    // and give 0 or 1), and refused tells whether LastError must be non-zero. A refused row
    // expects the value that was there before.
    struct Case {
        const char* what;
        std::function<void(PrinterControl&)> set;
        std::function<int(PrinterControl&)> get;
        int expected;
        bool refused;
    } cases[] = {
        {"paper the device lacks", [](auto& p) { p.setPaperSize(9); }, [](auto& p) { return p.PaperSize(); }, 43, true},
        {"unknown paper code", [](auto& p) { p.setPaperSize(9999); }, [](auto& p) { return p.PaperSize(); }, 43, true},
        {"landscape on a portrait-only device", [](auto& p) { p.setOrientation(1); }, [](auto& p) { return p.Orientation(); }, 0, true},
        {"copies beyond the device", [](auto& p) { p.setCopies(2); }, [](auto& p) { return p.Copies(); }, 1, true},
        {"no copies", [](auto& p) { p.setCopies(0); }, [](auto& p) { return p.Copies(); }, 1, true},
        {"collation the device lacks", [](auto& p) { p.setCollate(true); }, [](auto& p) { return int(p.Collate()); }, 0, true},
        {"unknown device", [](auto& p) { p.setDevice("No Such Printer"); }, [](auto& p) { return int(p.Device() == "Test Narrow"); }, 1, true},
        {"font that does not exist", [](auto& p) { p.setFontName("No Such Face 12"); }, [](auto& p) { return int(p.FontName() == "ＭＳ 明朝"); }, 1, true},
        {"font through the aliases", [](auto& p) { p.setFontName("ＭＳ ゴシック"); }, [](auto& p) { return int(p.FontName() == "ＭＳ ゴシック"); }, 1, false},
        {"vertical font", [](auto& p) { p.setFontName("@ＭＳ 明朝"); }, [](auto& p) { return int(p.FontName() == "@ＭＳ 明朝"); }, 1, false},
        {"paper taken", [](auto& p) { p.setPaperSize(43); }, [](auto& p) { return p.PaperSize(); }, 43, false},
    };
    // All rows share one control, so a refusal that changed something after all would also show in
    // the rows that follow.
    for (const Case& k : cases) {
        // The font rows that succeed would otherwise leave their face behind, while the row with
        // the missing font expects this one to survive.
        c.setFontName("ＭＳ 明朝");
        k.set(c);
        EXPECT_EQ(k.get(c), k.expected) << k.what;
        // An accepted setting must also clear an earlier error: the alias row follows a refused
        // font and expects LastError to be 0.
        EXPECT_EQ(c.LastError() != 0, k.refused) << k.what;
    }

    // Postcard 100 x 148 mm; without WholeSheet the page is the printable area.
    EXPECT_NEAR(c.PaperWidth(), 100 * kTwipsPerMm, 1);
    // 148 mm is about 8391 twips; the tolerance of 1 leaves room for rounding to whole twips.
    EXPECT_NEAR(c.PaperHeight(), 148 * kTwipsPerMm, 1);
    c.setWholeSheet(false);
    // The origin of the expected value: 5669 twips of paper less 300 on the left and 200 on the
    // right gives about 5169.
    EXPECT_NEAR(c.PageWidth(), 100 * kTwipsPerMm - 500, 1);
    // Likewise 8391 less 400 at the top and 500 at the bottom gives about 7491.
    EXPECT_NEAR(c.PageHeight(), 148 * kTwipsPerMm - 900, 1);
    c.setWholeSheet(true);
    EXPECT_NEAR(c.PageHeight(), 148 * kTwipsPerMm, 1);

    bool listed = false, pdf = false;
    // Devices are looked for by name over the whole list, since their order and the other printers
    // of the machine are not known here.
    for (int i = 0; i < c.DeviceCount(); ++i) {
        listed |= c.DeviceName(i) == "Test Narrow" && c.PortName(i) == "usb://narrow";
        pdf |= c.DeviceName(i) == kv::print::kPdfDevice;
    }
    EXPECT_TRUE(listed);
    EXPECT_TRUE(pdf) << "the built-in PDF device is always listed";
    // TearDown removes only "Test PDF", so this test has to remove its own device.
    kv::print::removeDevice("Test Narrow");
}

TEST_F(PrintCtl, PagesPaperTextHeaderAndFooterInThePdf)
{
    PrinterControl c;
    c.setDevice("Test PDF");
    struct Case {
        int paper;
        // The size as pdfinfo words it, in points of 1/72 inch: 210 x 297 mm gives 595 x 842.
        // pdfinfo adds the name A4 itself, and has none for the postcard.
        const char* pdfinfoSize;
    } cases[] = {{9, "595 x 842 pts (A4)"}, {43, "284 x 419 pts"}};
    // The same control prints both papers to the same out.pdf, so the second round also shows that
    // a new BeginDoc starts from an empty document and that the file is replaced.
    for (const Case& k : cases) {
        c.setPaperSize(k.paper);
        c.setWholeSheet(true);
        // One inch at the top and bottom, half an inch at the sides. The text below is written at
        // x = 720, on the left margin.
        c.MarginTop = 1440;
        c.MarginBottom = 1440;
        c.MarginLeft = 720;
        c.MarginRight = 720;
        // Header and footer are set once and must appear on each page without being written there.
        // The %d stands for the page number, so the footers read "- 1 -" and "- 2 -".
        c.HeaderText = "|名刺一覧|";
        c.FooterText = "|- %d -";
        c.DocName = "テスト";
        ASSERT_TRUE(c.BeginDoc());
        c.PosX = 720;
        c.PosY = 2000;
        c.WriteParagraph("東京都千代田区");
        c.WriteText("山田太郎");
        c.NewPage();
        c.PosX = 720;
        c.PosY = 2000;
        c.WriteText("二頁目");
        // Below the page: nothing drawn, no page added.
        c.PosY = c.PageHeight() + 100;
        c.WriteParagraph("はみ出し");
        c.WriteParagraph("はみ出し");
        ASSERT_TRUE(c.EndDoc());
        // One NewPage makes two pages; a third would mean that writing below the page had broken
        // onto a new one.
        EXPECT_EQ(c.PageCount(), 2) << k.paper;
        ASSERT_TRUE(c.PrintDoc());

        const fs::path pdf = m_dir / "out.pdf";
        const std::string info = run({"pdfinfo", pdf.string()});
        EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
        EXPECT_NE(info.find(k.pdfinfoSize), std::string::npos) << info;
        // The options -f and -l limit the text to one page, so a string that landed on the wrong
        // page is not found; the closing "-" sends it to standard output, which run() returns.
        const std::string page1 = run({"pdftotext", "-f", "1", "-l", "1", "-layout", pdf.string(), "-"});
        const std::string page2 = run({"pdftotext", "-f", "2", "-l", "2", "-layout", pdf.string(), "-"});
        for (const char* t : {"東京都千代田区", "山田太郎", "名刺一覧", "- 1 -"})
            EXPECT_NE(page1.find(t), std::string::npos) << t << "\n" << page1;
        for (const char* t : {"二頁目", "- 2 -"})
            EXPECT_NE(page2.find(t), std::string::npos) << t << "\n" << page2;
        EXPECT_EQ(page2.find("はみ出し"), std::string::npos);
    }
}

TEST_F(PrintCtl, CopiesAndCollationOrderThePdfPages)
{
    PrinterControl c;
    c.setDevice("Test PDF");
    c.setWholeSheet(true);
    // This document is finished before any copies are asked for and is not printed. The settings
    // in the loop are therefore made while the control already holds a document, and the loop
    // builds each one anew.
    c.BeginDoc();
    c.PosX = c.PosY = 1440;
    c.WriteText("P1");
    c.NewPage();
    c.PosX = c.PosY = 1440;
    c.WriteText("P2");
    c.EndDoc();
    struct Case {
        bool collate;
        // Two copies of two pages: collated, the whole document repeats (P1P2, P1P2); otherwise
        // each page repeats before the next one (P1P1, P2P2).
        const char* order;
    } cases[] = {{true, "P1P2P1P2"}, {false, "P1P1P2P2"}};
    for (const Case& k : cases) {
        // Copies and collation apply to the next document, as set before BeginDoc.
        c.setCopies(2);
        c.setCollate(k.collate);
        c.BeginDoc();
        c.PosX = c.PosY = 1440;
        c.WriteText("P1");
        c.NewPage();
        c.PosX = c.PosY = 1440;
        c.WriteText("P2");
        c.EndDoc();
        ASSERT_TRUE(c.PrintDoc());
        std::string text = run({"pdftotext", (m_dir / "out.pdf").string(), "-"});
        // pdftotext ends lines with newlines and pages with form feeds; without them only the
        // labels remain, in the order of the pages.
        std::erase_if(text, [](char ch) { return ch == '\n' || ch == '\f' || ch == ' '; });
        EXPECT_EQ(text, k.order) << k.collate;
    }
}

TEST_F(PrintCtl, LinesAndTextLandWhereTheTwipsSay)
{
    PrinterControl c;
    c.setDevice("Test PDF");
    c.setWholeSheet(true);
    c.setFontName("ＭＳ ゴシック");
    c.setFontSize(20);
    c.BeginDoc();
    // Two inches long (4320 - 1440 = 2880 twips) and two inches below the top edge, which at 300
    // dpi is x from 300 to 900 at y = 600.
    c.DrawLine(1440, 2880, 4320, 2880);
    c.PosX = 1440;
    c.PosY = 4320;
    c.WriteText("■");
    // MeasureText leaves its result in the control, so the width has to be read before the next
    // measurement replaces it.
    c.MeasureText("■");
    const double square = c.MeasuredWidth();
    c.PosX = 1440;
    c.PosY = 7200;
    c.WriteText("ＭＭＭＭＭ");
    c.PosX = 1440;
    c.PosY = 10080;
    // Same character and same left edge as the line of five above. The blank space beside the
    // glyphs is equal in both, so it cancels out when the right edges are subtracted.
    c.WriteText("ＭＭＭＭＭＭＭＭＭＭ");
    c.MeasureText("ＭＭＭＭＭ");
    const double five = c.MeasuredWidth();
    c.EndDoc();
    ASSERT_TRUE(c.PrintDoc());
    // With -singlefile pdftoppm adds no page number and only appends the extension, so the prefix
    // "page" becomes page.pgm.
    ASSERT_EQ(kv::testing::runProgram({"pdftoppm", "-r", "300", "-gray", "-singlefile", (m_dir / "out.pdf").string(),
                                       (m_dir / "page").string()}),
              0);
    const Gray g = readPgm(m_dir / "page.pgm");
    // An unread file has width 0, so the test stops here before any pixel is looked up.
    ASSERT_GT(g.width, 2000);
    // At 300 dots per inch 1440 twips are 300 pixels, 2880 are 600 and 4320 are 900.
    auto px = [](double twips) { return int(std::lround(twips * 300 / 1440)); };
    // Half a millimetre is about 5.9 pixels, the tolerance for line thickness, smoothing and the
    // space beside a glyph.
    const double halfMm = 0.5 * 300 / 25.4;
    auto dark = [&](int x, int y) { return g.dark(x, y); };

    // Each item is searched for in a band of rows of its own. This one runs from pixel row 417 to
    // 750, around the line at 600 and clear of the text written at 900.
    const Box line = inkIn(0, px(2000), g.width, px(3600), dark);
    ASSERT_FALSE(line.empty());
    EXPECT_NEAR(line.left, px(1440), halfMm);
    EXPECT_NEAR(line.right, px(4320), halfMm);
    // The middle between the edges is compared, so the thickness of the line does not matter.
    EXPECT_NEAR((line.top + line.bottom) / 2.0, px(2880), halfMm);

    // The band begins 320 twips above the position written to, so ink that starts too high is
    // found and fails the check below instead of being cut off.
    const Box squareInk = inkIn(0, px(4000), g.width, px(6500), dark);
    const Box shortText = inkIn(0, px(6900), g.width, px(9400), dark);
    const Box longText = inkIn(0, px(9800), g.width, px(12300), dark);
    ASSERT_FALSE(squareInk.empty());
    ASSERT_FALSE(shortText.empty());
    ASSERT_FALSE(longText.empty());
    // The square stands centred in its cell, which starts at the position written to, and
    // below the line's top.
    EXPECT_NEAR((squareInk.left + squareInk.right) / 2.0, px(1440 + square / 2), halfMm);
    // Together with the next check the square must begin in pixel rows 900 to 941: not above the
    // position, and less than 200 twips below it.
    EXPECT_GE(squareInk.top, px(4320));
    EXPECT_LT(squareInk.top, px(4320 + 200));
    // Five more characters draw exactly as much wider as the measurement says.
    EXPECT_NEAR(longText.right - shortText.right, px(five), halfMm);
}

TEST_F(PrintCtl, VerticalColumnReadsTopToBottom)
{
    PrinterControl c;
    c.setDevice("Test PDF");
    c.setWholeSheet(true);
    // The "@" face together with the angle makes the line run down the page with its full-width
    // characters upright; the checks below depend on both.
    c.setFontName("@ＭＳ 明朝");
    c.setFontSize(24);
    c.TextAngle = 2700;
    // Seven characters chosen for how they turn: full-width ones at 0 to 4, the long vowel mark at
    // 5 and a half-width digit at 6. The checks on cells use these indexes.
    const std::string column = "東京都１２ー3";
    c.BeginDoc();
    c.PosX = 2880;
    c.PosY = 1440;
    c.WriteText(column);
    c.MeasureText(column);
    // Measured along the line of writing, so for a column the width is its length down the page
    // and the height is its breadth across it.
    const double length = c.MeasuredWidth();
    const double columnWidth = c.MeasuredHeight();
    c.EndDoc();
    EXPECT_NEAR(c.PosY, 1440 + length, 1) << "the position moves down the column";

    // Ink of each character's cell in the rendered page.
    const double dpi = 300, s = dpi / 1440;
    // Drawn by the control itself, without the PDF or an outside program, so the cell checks and
    // the pdftotext check cover two separate ways out.
    const QImage page = c.pageImage(1, dpi);
    auto dark = [&](int x, int y) { return qGray(page.pixel(x, y)) < 128; };
    // Walked as UTF-16 because the string's bytes are not characters: the first six take three
    // bytes each. All seven fit in one QChar.
    const QString text = QString::fromStdString(column);
    // Top edge of the current cell in twips. It advances by each character's measured width, just
    // as the position does while the column is written.
    double top = 1440;
    std::vector<Box> cells;
    for (QChar ch : text) {
        c.setFontName("@ＭＳ 明朝");
        const double a = c.TextWidth(QString(ch).toStdString());
        // The search reaches 100 twips (about 21 pixels) beyond the column on both sides, so ink
        // that leaves it is seen by the checks below. A pixel is cut off at top and bottom to keep
        // a neighbour's edge out.
        cells.push_back(inkIn(int((2880 - 100) * s), int(top * s) + 1, int((2880 + columnWidth + 100) * s),
                              int((top + a) * s) - 1, dark));
        top += a;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        ASSERT_FALSE(cells[i].empty()) << i;
        EXPECT_GE(cells[i].left, int(2880 * s) - 2) << "inside the column, " << i;
        EXPECT_LE(cells[i].right, int((2880 + columnWidth) * s) + 2) << "inside the column, " << i;
    }
    // An upright 3 is taller than it is wide, so a box wider than high shows that the digit was
    // turned with the line.
    EXPECT_GT(cells[6].width(), cells[6].height()) << "the half-width 3 lies on its side";
    // The mark is a flat stroke in horizontal writing; standing upright it must be taller than
    // wide.
    EXPECT_GT(cells[5].height(), cells[5].width()) << "ー takes its vertical form";
    EXPECT_GT(cells[0].height(), cells[0].width() / 2) << "東 stands upright";

    // pdftotext finds the characters in one column, top to bottom.
    c.PrintDoc();
    std::string bbox;
    ASSERT_EQ(kv::testing::runProgram({"pdftotext", "-bbox", (m_dir / "out.pdf").string(), "-"}, &bbox), 0);
    // The groups are xMin, yMin, xMax, yMax and the word. The raw string needs its own delimiter
    // because the pattern itself contains a closing bracket followed by a quote.
    const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::vector<std::pair<double, std::string>> words;
    double minX = 1e9, maxX = -1e9;
    for (auto it = std::sregex_iterator(bbox.begin(), bbox.end(), word); it != std::sregex_iterator(); ++it) {
        const double x0 = std::stod((*it)[1]), y0 = std::stod((*it)[2]), x1 = std::stod((*it)[3]);
        words.emplace_back(y0, (*it)[5]);
        minX = std::min(minX, x0);
        maxX = std::max(maxX, x1);
    }
    // Sorted by upper edge, the pieces must join to the string written, however pdftotext cut or
    // ordered them.
    std::stable_sort(words.begin(), words.end());
    std::string read;
    for (const auto& w : words)
        read += w.second;
    EXPECT_EQ(read, column) << bbox;
    // Twenty twips make a point, so dividing by 20 turns the breadth into pdftotext's unit; the 2
    // is slack. Characters set side by side would spread much wider.
    EXPECT_LT(maxX - minX, columnWidth / 20 + 2) << "one column, in points";
}

TEST_F(PrintCtl, BuiltInPdfDeviceWritesIntoTheDocumentsFolder)
{
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* oldDocs = std::getenv("XDG_DOCUMENTS_DIR");
    // The value is copied because setenv may invalidate the pointer from getenv. Later oldDocs
    // only tells whether the variable was set at all.
    const std::string keepDocs = oldDocs ? oldDocs : "";
    ::setenv("HOME", m_dir.c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (m_dir / "Documents").c_str(), 1);
    // A second print of the same document gets the next number: the first file stays.
    struct Case {
        // The rows must stay in this order: the numbered names come about only because files from
        // earlier rows are still in the folder. A slash becomes an underscore, so a title cannot
        // name a subfolder, and an empty title gives document.pdf.
        const char* docName;
        const char* file;
    } cases[] = {{"名刺 一覧", "名刺 一覧.pdf"}, {"a/b", "a_b.pdf"}, {"", "document.pdf"},
                 {"名刺 一覧", "名刺 一覧 (2).pdf"}, {"名刺 一覧", "名刺 一覧 (3).pdf"}};
    for (const Case& k : cases) {
        PrinterControl c;
        c.setDevice(kv::print::kPdfDevice);
        c.DocName = k.docName;
        c.BeginDoc();
        c.EndDoc();
        EXPECT_TRUE(c.WritesFile());
        // The name is already settled before printing, and PrintedFile must give the same one
        // afterwards.
        EXPECT_EQ(c.OutputFile(), m_dir / "Documents" / k.file);
        ASSERT_TRUE(c.PrintDoc()) << k.docName;
        EXPECT_EQ(c.PrintedFile(), m_dir / "Documents" / k.file);
        EXPECT_TRUE(fs::exists(m_dir / "Documents" / k.file)) << k.docName;
    }
    // A file named for the job, and one that cannot be written: the failure says which file.
    PrinterControl c;
    c.setDevice(kv::print::kPdfDevice);
    c.BeginDoc();
    c.EndDoc();
    // Overrides the name derived from the title. The document is not rebuilt here or below, so one
    // finished document is sent to several files.
    c.setOutputFile(m_dir / "chosen.pdf");
    ASSERT_TRUE(c.PrintDoc());
    EXPECT_EQ(c.PrintedFile(), m_dir / "chosen.pdf");
    EXPECT_TRUE(c.PrintError().empty());
    // A plain file where a folder is needed makes the write fail for any user; a folder without
    // write permission would not stop root.
    std::ofstream(m_dir / "not-a-folder") << "x";
    c.setOutputFile(m_dir / "not-a-folder" / "out.pdf");
    EXPECT_FALSE(c.PrintDoc());
    // The print before this one succeeded, so its file name must not linger after a failure.
    EXPECT_TRUE(c.PrintedFile().empty());
    EXPECT_NE(c.PrintError().find((m_dir / "not-a-folder" / "out.pdf").string()), std::string::npos) << c.PrintError();
    ::setenv("HOME", oldHome.c_str(), 1);
    // A variable that was not set is removed again, since an empty value is not the same as none.
    if (oldDocs)
        ::setenv("XDG_DOCUMENTS_DIR", keepDocs.c_str(), 1);
    else
        ::unsetenv("XDG_DOCUMENTS_DIR");
}

// A print of a control's document ends as every print does: on the built-in PDF device (no
// printer set up) the person chooses the file and the closing message names it; a cancelled choice
// prints nothing and says so.
TEST_F(PrintCtl, PrintingTheDocumentAsksForTheFileAndSaysWhereThePagesWent)
{
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", m_dir.c_str(), 1);
    auto dialogs = std::make_shared<kv::ui::testing::ScriptedDialogs>();
    auto messages = std::make_shared<kv::ui::testing::ScriptedMessages>();
    auto oldDialogs = kv::ui::setDialogPresenter(dialogs);
    auto oldMessages = kv::ui::setMessagePresenter(messages);
    PrinterControl c;
    c.setDevice(kv::print::kPdfDevice);
    c.DocName = "名刺一覧";
    c.BeginDoc();
    c.WriteText("一");
    c.NewPage();
    c.WriteText("二");
    c.EndDoc();
    const fs::path chosen = m_dir / "選んだ" / "list.pdf";
    // The folder is made for this test alone, so the count of its files at the end means
    // something.
    fs::create_directories(chosen.parent_path());
    struct Case {
        std::optional<fs::path> answer;   // nothing: the save dialog cancelled
        bool printed;
        std::vector<std::string> said;
    } cases[] = {
        {chosen, true, {"2 ページ", chosen.string()}},
        {std::nullopt, false, {"保存先が選ばれませんでした", "ページは印刷されていません"}},
    };
    // The cancelled case runs second on the same control, so it would also reveal a file choice
    // left over from the first.
    for (const Case& k : cases) {
        if (k.answer)
            dialogs->answerFile({k.answer->string()});
        else
            dialogs->cancelFile();
        // The recorded lists grow across both cases, so each round compares with the counts taken
        // before its own print.
        const std::size_t asked = dialogs->fileRequests.size(), told = messages->shown.size();
        EXPECT_EQ(kv::print::printDocument(c), k.printed);
        // Exactly one question per print; stopping here also keeps back() from being called on an
        // empty list.
        ASSERT_EQ(dialogs->fileRequests.size(), asked + 1);
        EXPECT_EQ(dialogs->fileRequests.back().mode, kv::ui::FileDialogRequest::Mode::Save);
        EXPECT_EQ(fs::path(dialogs->fileRequests.back().fileName).filename().string(), "名刺一覧.pdf")
            << "a free name in the documents folder is offered";
        // In a fresh home the documents folder is made: a proposal in a missing folder cannot be saved.
        EXPECT_TRUE(fs::is_directory(fs::path(dialogs->fileRequests.back().fileName).parent_path()))
            << dialogs->fileRequests.back().fileName;
        EXPECT_EQ(fs::path(dialogs->fileRequests.back().initDir), fs::path(dialogs->fileRequests.back().fileName).parent_path());
        ASSERT_EQ(messages->shown.size(), told + 1) << "every print ends with a message";
        const kv::ui::MessageRequest& m = messages->shown.back();
        EXPECT_EQ(m.caption, "印刷");
        // Only the parts that matter are looked for, so the wording around them may change.
        for (const std::string& part : k.said)
            EXPECT_NE(m.text.find(part), std::string::npos) << m.text;
    }
    EXPECT_TRUE(fs::exists(chosen));
    std::string info;
    EXPECT_EQ(kv::testing::runProgram({"pdfinfo", chosen.string()}, &info), 0);
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    // One entry means that neither a temporary file nor anything from the cancelled print was left
    // beside the chosen one.
    EXPECT_EQ(std::distance(fs::directory_iterator(chosen.parent_path()), fs::directory_iterator{}), 1);
    kv::ui::setDialogPresenter(oldDialogs);
    kv::ui::setMessagePresenter(oldMessages);
    ::setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(PrintCtl, PreviewShowsThePageAtItsZoom)
{
    PrinterControl c;
    c.setDevice("Test PDF");
    c.setWholeSheet(true);
    c.setFontSize(48);
    c.BeginDoc();
    c.PosX = c.PosY = 1440;
    c.WriteText("一頁");
    // Leaves a second page with nothing on it, which the last case expects to be shown blank.
    c.NewPage();
    c.EndDoc();
    // The preview follows the control it is given: zoom and page are changed on the control
    // afterwards and picked up by refresh().
    kv::print::PrinterPreview preview(c);
    // The text follows the zoom as its place does: at 50% and 75% its ink is half and three
    // quarters as wide and high as at 100% (a font kept at full size overlaps the next item).
    struct Case {
        int zoom, page;
        bool ink;
    } cases[] = {{100, 1, true}, {50, 1, true}, {75, 1, true}, {50, 2, false}};
    // The size at 100% is taken first, as the reference for the sizes in all the cases.
    const QSize full = [&] {
        c.Zoom = 100;
        return preview.sizeHint();
    }();
    // Filled by the case at 100%, which therefore has to come first in the table; the later ink
    // sizes are fractions of it.
    Box fullInk;
    for (const Case& k : cases) {
        c.Zoom = k.zoom;
        c.PreviewPage = k.page;
        preview.refresh();
        EXPECT_NEAR(preview.sizeHint().width(), full.width() * k.zoom / 100.0, 1) << k.zoom;
        const QImage shot = preview.grab().toImage();
        // Pixels per inch of the grabbed picture: its width divided by the sheet's width in
        // inches. Taken from the picture itself, it holds for any zoom and screen scale.
        const double inch = shot.width() / (c.sheetWidth() / 1440);
        const Box ink = inkIn(0, 0, shot.width(), shot.height(), [&](int x, int y) { return qGray(shot.pixel(x, y)) < 128; });
        EXPECT_EQ(!ink.empty(), k.ink) << k.zoom << " page " << k.page;
        if (k.ink) {
            // The text starts 1440 twips from the left, which is one inch; a tenth of an inch and
            // 2 pixels allow for the space beside the first glyph.
            EXPECT_NEAR(ink.left, inch, inch / 10 + 2) << k.zoom;
            if (k.zoom == 100)
                fullInk = ink;
            ASSERT_FALSE(fullInk.empty());
            EXPECT_NEAR(ink.width(), fullInk.width() * k.zoom / 100.0, 3) << k.zoom;
            EXPECT_NEAR(ink.height(), fullInk.height() * k.zoom / 100.0, 3) << k.zoom;
        }
    }
}

// Through CUPS to a cups-pdf queue of a scheduler of the test's own (its socket named by
// CUPS_SERVER for this process only), and the PDF that comes out of it.
TEST_F(PrintCtl, ThroughACupsQueueIntoAPdf)
{
    const std::string ppd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
    if (kv::process::findProgram("cupsd").empty() || kv::process::findProgram("lpadmin").empty() ||
        !fs::exists("/usr/lib/cups/backend/cups-pdf") || !fs::exists(ppd))
        GTEST_SKIP() << "no CUPS scheduler with the cups-pdf queue here (packages cups, printer-driver-cups-pdf)";
    // The cups-pdf backend runs only as root; a scheduler of another user could not use it.
    if (::access("/usr/lib/cups/backend/cups-pdf", X_OK) != 0)
        GTEST_SKIP() << "the cups-pdf backend cannot be run by this user";
    // The scheduler runs its filters as its own unprivileged user: its folders must be open to it.
    char pattern[] = "/tmp/kvcups.XXXXXX";
    const fs::path d = ::mkdtemp(pattern);
    // Cleanup is left to guards because a skip or a failed assertion returns from the middle of
    // the test. They run in reverse order of declaration: the server setting is undone, the
    // scheduler is stopped, and only then is its folder deleted.
    struct Remove {
        fs::path dir;
        ~Remove() { fs::remove_all(dir); }
    } remove{d};
    // mkdtemp makes a folder that only its owner may enter; this opens it to others for reading
    // and passing through, not writing.
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
    for (const char* sub : {"conf/ppd", "spool/tmp", "log", "cache", "run"})
        fs::create_directories(d / sub);
    // Writable by everyone, with the sticky bit so that users cannot delete each other's files, as
    // for /tmp.
    fs::permissions(d / "spool/tmp", fs::perms::all | fs::perms::sticky_bit);
    const std::string socket = (d / "run" / "cups.sock").string();
    // The only Listen is a socket inside the temporary folder, so the scheduler opens no network
    // port and does not collide with the system's own. The stream is a temporary and is closed,
    // and so written out, at the end of the statement.
    std::ofstream(d / "conf" / "cupsd.conf")
        << "Listen " << socket << "\nLogLevel warn\nWebInterface No\nBrowsing Off\n"
        << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
        << "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n";
    // Spool, cache, state and logs go to the temporary folder, while the filters, backends and
    // data files are those installed on the system.
    std::ofstream(d / "conf" / "cups-files.conf")
        << "ServerRoot " << (d / "conf").string() << "\nRequestRoot " << (d / "spool").string() << "\nCacheDir "
        << (d / "cache").string() << "\nStateDir " << (d / "run").string() << "\nTempDir " << (d / "spool/tmp").string()
        << "\nErrorLog " << (d / "log/error_log").string() << "\nAccessLog " << (d / "log/access_log").string()
        << "\nPageLog " << (d / "log/page_log").string() << "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
        << "SystemGroup root\n";
    // The -f option keeps the scheduler in the foreground, so the process held here is the
    // scheduler itself and Stop can end it.
    auto cupsd = kv::process::start({"cupsd", "-f", "-c", (d / "conf/cupsd.conf").string(), "-s",
                                     (d / "conf/cups-files.conf").string()});
    if (!cupsd)
        GTEST_SKIP() << "the CUPS scheduler does not start here";
    struct Stop {
        kv::process::Process& p;
        ~Stop() { p.terminate(); }
    } stop{*cupsd};
    // Waits up to 5 seconds (50 times 100 ms) for the socket. Running out of time is not checked
    // here: lpadmin then fails and the test is skipped.
    for (int i = 0; i < 50 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // CUPS reads CUPS_SERVER once per thread; when an earlier test has already asked CUPS, tell
    // the loaded library too (and let it go back to its default afterwards).
    ::setenv("CUPS_SERVER", socket.c_str(), 1);
    using SetServer = void (*)(const char*);
    // RTLD_NOLOAD only gives a handle if the library is already in the process. Without one the
    // environment variable is enough; with one the handle counts as a use and must be closed.
    void* cups = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_NOLOAD);
    const auto setServer = cups ? reinterpret_cast<SetServer>(::dlsym(cups, "cupsSetServer")) : nullptr;
    if (setServer)
        setServer(socket.c_str());
    // The variable is removed before the library is told to take its default again, so that the
    // default is not read from the test's socket.
    struct Unset {
        SetServer set;
        void* lib;
        ~Unset()
        {
            ::unsetenv("CUPS_SERVER");
            if (set)
                set(nullptr);
            if (lib)
                ::dlclose(lib);
        }
    } unset{setServer, cups};
    const std::string queue = "KelvaraTestPdf";
    std::string out;
    // The -E after the queue name enables it and lets it accept jobs; the -L text is what the
    // control later reports as the port.
    if (kv::testing::runProgram({"lpadmin", "-p", queue, "-E", "-v", "cups-pdf:/", "-P", ppd, "-L", "test shelf"}, &out,
                                true) != 0)
        GTEST_SKIP() << "no queue can be made here: " << out;

    PrinterControl c;
    bool listed = false;
    for (int i = 0; i < c.DeviceCount(); ++i)
        listed |= c.DeviceName(i) == queue;
    ASSERT_TRUE(listed);
    c.setDevice(queue);
    ASSERT_EQ(c.LastError(), 0);
    EXPECT_EQ(c.DevicePort(), "test shelf") << "a queue's port is its location";
    c.setPaperSize(9);
    c.setWholeSheet(true);
    // The process number makes the file recognisable among others in the folder, which is not the
    // test's own.
    const std::string name = "kvcups" + std::to_string(::getpid());
    c.DocName = name;
    c.BeginDoc();
    c.PosX = c.PosY = 1440;
    c.WriteText("印刷経路の確認");
    c.NewPage();
    c.EndDoc();
    ASSERT_TRUE(c.PrintDoc());

    // cups-pdf writes into the job owner's PDF folder, named after the document.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const fs::path folder = fs::path(pw->pw_dir) / "PDF";
    fs::path made;
    // Waits up to 15 seconds, since the queue works after PrintDoc has returned. The folder may
    // not exist yet; with an error code the iterator is then simply empty instead of throwing.
    for (int i = 0; i < 150 && made.empty(); ++i) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename().string().rfind(name, 0) == 0 && e.path().extension() == ".pdf")
                made = e.path();
        if (made.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The log and the job list go into the message because the guards delete the scheduler's
    // folder as soon as the test ends.
    if (made.empty()) {
        std::ifstream log(d / "log/error_log");
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        std::string jobs;
        kv::testing::runProgram({"lpstat", "-W", "all", "-o"}, &jobs, true);
        FAIL() << "no PDF from the queue in " << folder << "\n" << jobs << text;
    }
    // The file shows before cups-pdf has written it to its end: it is whole once pdfinfo reads it.
    std::string info;
    for (int i = 0; i < 150; ++i) {
        // Emptied on each try, so the checks after the loop see only the last answer.
        info.clear();
        if (kv::testing::runProgram({"pdfinfo", made.string()}, &info, true) == 0 && info.find("Pages:") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
    // The queue's filters turn the text into outlines: the ink shows where it was written.
    ASSERT_EQ(kv::testing::runProgram({"pdftoppm", "-r", "72", "-gray", "-singlefile", "-f", "1", "-l", "1",
                                       made.string(), (m_dir / "cups-page").string()}),
              0);
    // This file lies in the user's own PDF folder, which TearDown does not touch.
    fs::remove(made);
    const Gray g = readPgm(m_dir / "cups-page.pgm");
    // At 72 dpi a pixel is a point, so the text written one inch in should begin near 72; the
    // tolerance of 9 pixels is about 3 mm.
    const Box ink = inkIn(0, 0, g.width, g.height, [&](int x, int y) { return g.dark(x, y); });
    ASSERT_FALSE(ink.empty());
    // The queue's filters may fit the page into the printer's printable area: a few millimetres.
    EXPECT_NEAR(ink.left, 72, 9) << "one inch from the left";
    EXPECT_NEAR(ink.top, 72, 9) << "one inch from the top";
}

} // namespace

namespace {

// A CUPS queue is handed the job through lp: a queue that refuses it fails PrintDoc with lp's
// own words; a queue that takes it gets one PDF with the copies and collation asked for.
TEST_F(PrintCtl, QueueRefusalIsReportedAndAcceptedJobsReachLp)
{
    // A script named lp takes the place of the real command, so both outcomes can be tested
    // without a scheduler.
    const fs::path bin = m_dir / "bin";
    fs::create_directories(bin);
    {
        // The inner block closes the stream, so the script is completely written before it is run.
        std::ofstream lp(bin / "lp");
        // The script saves its arguments one per line, then loops over them so that $last ends up
        // as the final one, the file to print. $2 is the queue, because the call starts with -d
        // and its name. The refusing queue writes to standard error and exits with 1; any other
        // has its file copied for inspection.
        lp << "#!/bin/sh\n"
              "printf '%s\\n' \"$@\" > \"" << (m_dir / "lp-args").string() << "\"\n"
              "for last; do :; done\n"
              "case \"$2\" in\n"
              "  refusing) echo 'lp: Destination \"refusing\" is not accepting jobs.' >&2; exit 1;;\n"
              "esac\n"
              "cp \"$last\" \"" << (m_dir / "spooled.pdf").string() << "\"\n";
    }
    fs::permissions(bin / "lp", fs::perms::owner_all);
    // The script's folder goes in front of the old PATH: it is found before a real lp, while cp
    // and pdfinfo are still found behind it.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    for (const char* queue : {"refusing", "taking"}) {
        PrinterDevice d;
        d.name = queue;
        // This flag sends the job through lp instead of into a file, which is why WritesFile is
        // false below.
        d.cups = true;
        d.maxCopies = 99;
        d.collate = true;
        kv::print::addDevice(d);
    }

    PrinterControl c;
    c.setDevice("refusing");
    c.BeginDoc();
    c.WriteText("x");
    c.EndDoc();
    EXPECT_FALSE(c.WritesFile());
    EXPECT_FALSE(c.PrintDoc());
    // The text must match exactly, so the newline that echo puts at the end has to be gone.
    EXPECT_EQ(c.PrintError(), "lp: Destination \"refusing\" is not accepting jobs.");

    c.setDevice("taking");
    c.setCopies(2);
    c.setCollate(true);
    c.BeginDoc();
    c.WriteText("x");
    c.EndDoc();
    EXPECT_TRUE(c.PrintDoc()) << c.PrintError();
    // The refused job ran on the same control, so its message must have been cleared by this
    // print.
    EXPECT_TRUE(c.PrintError().empty());
    std::ifstream in(m_dir / "lp-args");
    std::stringstream args;
    args << in.rdbuf();
    // The options are compared as one run of lines, so their order counts as well as their values.
    EXPECT_NE(args.str().find("-d\ntaking\n-n\n2\n-o\ncollate=true\n"), std::string::npos) << args.str();
    // One page although two copies were asked for: here the copies are left to the queue.
    // Repeating the page in the PDF too would give four on paper.
    EXPECT_NE(run({"pdfinfo", (m_dir / "spooled.pdf").string()}).find("Pages:           1"), std::string::npos);

    ::setenv("PATH", oldPath.c_str(), 1);
    kv::print::removeDevice("refusing");
    kv::print::removeDevice("taking");
}

} // namespace
