// The label, postcard, card image and list documents, printed through a PDF device and read back
// with pdftotext -bbox, or checked in the page as the printer control renders it.
#include "card/printing/prtpreview.h"
#include "card/printing/tests/prtfixture.h"

#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "platform/paths/paths.h"

#include <QImage>

#include <cmath>

namespace {

using Layout = PrintingTest;

// The layouts' millimetres (56.7 twips each) as real millimetres on the sheet.
double sheetMm(double layoutMm) { return layoutMm * 56.7 / (1440.0 / 25.4); }
// Tolerance for positions read back from the PDF. It is far smaller than the 35 mm between the
// closest label rows, so text in a neighbouring row or column cannot pass.
constexpr double kHalfMm = 0.5;

// Builds a grid whose cards have one cell per title, the first left empty. The row number is
// appended to the name, so rows = 3 gives 山田太郎1 to 山田太郎3 and a test can tell from a printed name
// which card it came from.
PrintGrid labelGrid(int rows, const std::string& name = "山田太郎")
{
    PrintGrid g;
    g.titles = {"削", "番号", "名前", "住所"};
    for (int r = 0; r < rows; ++r)
        g.cards.push_back({"", std::to_string(r + 1), name + std::to_string(r + 1), "東京都千代田区丸の内1-1"});
    return g;
}

// Prints each case to a PDF, computes where every label should start from its index alone, and
// looks for its name there. A second pass takes the opposite direction: from the position of each
// printed word it works out the label it belongs to and checks that the word does not run past
// that label.
TEST_F(Layout, LabelsFillSheetsRowByRowAtTheirOrigins)
{
    // The expected page counts follow from six rows to a sheet: 13 labels in 2 columns need 13 /
    // 12, rounded up to 2 pages, while 24 labels in 4 columns fill one sheet exactly and must not
    // start a second.
    struct Case {
        const char* name;
        int orientation, rows, pages, columns;
        double left, top, pitchX, pitchY;   // first text origin and pitch, layout millimetres
        int16_t posH, posV;
    } cases[] = {
        {"GB861, 13 labels", 0, 13, 2, 2, 23.3, 23.3, 87.6, 42.3, 0, 0},
        {"GB861 shifted", 0, 12, 1, 2, 23.3, 23.3, 87.6, 42.3, 5, -3},
        {"GB863, 24 labels", 1, 24, 1, 4, 8, 6, 74.1, 35, 0, 0},
    };
    for (const Case& c : cases) {
        // The reference writes into the settings the builder reads, so values outlive a case. Both
        // offsets are therefore set every time; otherwise the 5 and -3 of the shifted case would
        // move the GB863 labels too.
        PrintSettingsRecord& s = PrintSettings();
        s.PrtKind = 1;
        s.PrtItemIds = {1, 2};
        s.PrtItemCount = 2;
        s.PreviewHidden = 1;
        s.PrtPosH = c.posH;
        s.PrtPosV = c.posV;
        s.PrtFontSize = 10;
        const PrintGrid g = labelGrid(c.rows);
        TitleNum(g);
        kv::print::PrinterControl ctl;
        usePdfDevice(ctl, 9, c.orientation);
        PreviewBuilder b(ctl, g);
        b.Build();
        ASSERT_EQ(pdfPages(pdfFile()), c.pages) << c.name;
        const auto ws = words(pdfFile());
        for (int r = 0; r < c.rows; ++r) {
            // Labels run left to right, then down. With 2 columns, r = 11 gives page 1, onPage 11,
            // column 1, row 5, and r = 12 starts page 2 at column 0, row 0.
            const int page = r / (c.columns * 6) + 1, onPage = r % (c.columns * 6);
            const int col = onPage % c.columns, row = onPage / c.columns;
            // The offsets are added once to the whole sheet and not once per label. For r = 11 in
            // the shifted case x is 23.3 + 87.6 + 5 = 115.9 and y is 23.3 + 5 * 42.3 - 3 = 231.8
            // layout millimetres.
            const double x = sheetMm(c.left + col * c.pitchX + c.posH), y = sheetMm(c.top + row * c.pitchY + c.posV);
            const std::string label = "山田太郎" + std::to_string(r + 1);   // the honorific is a word of its own
            bool found = false;
            for (const auto& w : ws) {
                // The whole word is compared, so label 1 does not match 山田太郎11, and a label
                // printed on the wrong sheet counts as not found.
                if (w.page != page || w.text != label)
                    continue;
                found = true;
                EXPECT_NEAR(ptToMm(w.xMin), x, kHalfMm) << c.name << " label " << r + 1;
                EXPECT_NEAR(ptToMm(w.yMin), y, kHalfMm) << c.name << " label " << r + 1;
            }
            EXPECT_TRUE(found) << c.name << " label " << r + 1;
        }
        // Every word stays inside its label's text area.
        for (const auto& w : ws) {
            const double xs = ptToMm(w.xMin), ys = ptToMm(w.yMin);
            // The added millimetre keeps a word that starts slightly left of its origin in its own
            // column: at -0.3 mm the sum is 0.7, which floors to column 0, where -0.3 alone would
            // give -1. The row below is found the same way.
            const double col = std::floor((xs - sheetMm(c.left + c.posH) + 1) / sheetMm(c.pitchX));
            const double row = std::floor((ys - sheetMm(c.top + c.posV) + 1) / sheetMm(c.pitchY));
            // The text area is narrower than the pitch, 77.8 of 87.6 mm or 51.1 of 74.1 mm, so a
            // word that reaches into the gap before the next label already fails.
            const double right = sheetMm(c.left + col * c.pitchX + c.posH) + sheetMm(c.orientation ? 51.1 : 77.8);
            const double bottom = sheetMm(c.top + row * c.pitchY + c.posV) + sheetMm(c.orientation ? 23 : 36.3);
            EXPECT_LE(ptToMm(w.xMax), right + kHalfMm) << c.name << " " << w.text;
            EXPECT_LE(ptToMm(w.yMax), bottom + kHalfMm) << c.name << " " << w.text;
        }
        EXPECT_TRUE(m_messages->texts.empty()) << c.name;
    }
}

// Covers the two ways a label can be too small: a line too wide is reduced in size without a
// message, whereas too many lines lead to a message and, in a print run, to a question whose
// answer decides whether anything is printed.
TEST_F(Layout, LongNamesShrinkAndOverflowIsReported)
{
    PrintSettingsRecord& s = PrintSettings();
    s.PrtKind = 1;
    s.PrtFontSize = 12;
    // 19 characters, the name cut of the data file keeps them all; wider than a GB861 label at 12
    // points with its honorific.
    const std::string longName = "寿限無寿限無五劫の擦り切れ海砂利水魚";
    {
        s.PrtItemIds = {1, 2};
        s.PrtItemCount = 2;
        s.PreviewHidden = 1;
        // labelGrid appends the row number, which brings the 18 characters of the name to 19.
        const PrintGrid g = labelGrid(1, longName);
        TitleNum(g);
        kv::print::PrinterControl ctl;
        usePdfDevice(ctl, 9, 0);
        PreviewBuilder b(ctl, g);
        b.Build();
        bool found = false;
        const double right = sheetMm(23.3 + 77.8);
        // Sorts the words into three groups: the name shows where the line starts, the honorific
        // behind it shows where the line ends, and whatever remains must have kept its size.
        for (const auto& w : words(pdfFile()))
            if (w.text == longName + "1") {
                found = true;
                EXPECT_NEAR(ptToMm(w.xMin), sheetMm(23.3), kHalfMm);
            } else if (w.text == "様") {
                // Together the two limits demand that the line ends at most 3 mm short of the text
                // area's right edge, so both too little and too much shrinking fail.
                EXPECT_LE(ptToMm(w.xMax), right + kHalfMm) << "shrunk to the label's width";
                EXPECT_GT(ptToMm(w.xMax), right - 3) << "no smaller than it must";
            } else {
                // Word heights are compared in points here, without ptToMm, because the limit
                // relates to the 12 point print size.
                EXPECT_GT(w.yMax - w.yMin, 11) << "the other items at the print size: " << w.text;
            }
        EXPECT_TRUE(found);
        EXPECT_TRUE(m_messages->texts.empty());
        // The file has to go before the next run, because the cases below take its existence as
        // proof that they printed.
        fs::remove(pdfFile());
    }
    // More item lines than a label holds.
    s.PrtItemIds = {1, 2, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 2};
    // Has to agree with the number of ids in the list, which is 13 with id 2 counted twice.
    s.PrtItemCount = 13;
    // The answers are queued for the question a print run asks. The preview case queues none, and
    // its expected message ends without the question.
    struct Case {
        const char* name;
        int16_t hidden;
        std::deque<int> answers;
        const char* message;
        bool printed;
    } cases[] = {
        {"preview", 0, {}, "ラベル領域外のため印字できない項目があります。", false},
        {"print, answered No", 1, {IDNO}, "ラベル領域外のため印字できない項目があります。印刷処理を継続しますか。", false},
        {"print, answered Yes", 1, {IDYES}, "ラベル領域外のため印字できない項目があります。印刷処理を継続しますか。", true},
    };
    for (const Case& c : cases) {
        s.PreviewHidden = c.hidden;
        // The recorder is shared by the cases, so texts left from one would break the exact
        // comparison in the next.
        m_messages->texts.clear();
        m_messages->printed.clear();
        m_messages->answers = c.answers;
        // Three labels overflow in the same way, so a message per label would leave three texts
        // where one is expected.
        const PrintGrid g = labelGrid(3);
        TitleNum(g);
        kv::print::PrinterControl ctl;
        usePdfDevice(ctl, 9, 0);
        PreviewBuilder b(ctl, g);
        b.Build();
        EXPECT_EQ(m_messages->texts, std::vector<std::string>{c.message}) << c.name << ": once per run";
        EXPECT_EQ(fs::exists(pdfFile()), c.printed) << c.name;
        // A print ends with the message that says where the pages went.
        EXPECT_EQ(m_messages->printed.size(), c.printed ? 1u : 0u) << c.name;
        if (c.printed && !m_messages->printed.empty()) {
            EXPECT_NE(m_messages->printed[0].find(pdfFile().string()), std::string::npos) << m_messages->printed[0];
        }
        // The condition groups as (hidden and not printed) ? 0 : 1. A refused print leaves the
        // control without a page, while the preview and the completed print each leave one.
        EXPECT_EQ(ctl.PageCount(), c.hidden && !c.printed ? 0 : 1) << c.name;
        fs::remove(pdfFile());
    }
    // A default-constructed directory_iterator is the end iterator, so equality means that the
    // directory is empty.
    EXPECT_EQ(fs::directory_iterator(kv::paths::tempDir()), fs::directory_iterator()) << "no print data file stays";
}

class Postcards : public PrintingTest {
protected:
    // Prints a single card with a fixed recipient and sender and returns the words found on it;
    // only direction, digit layout and card type vary. The PDF is left in place, so a caller may
    // read it again and has to remove it before relying on its absence.
    std::vector<Word> print(int16_t direct, int16_t digits, int16_t type)
    {
        PrintSettingsRecord& s = PrintSettings();
        s.PrtKind = 2;
        s.PreviewHidden = 1;
        s.HagakiDirect = direct;
        s.HagakiZipDigits = digits;
        s.HagakiType = type;
        s.HgkComp = 1;
        s.HagakiUser = 1;
        s.UserFlag[0] = -1;
        s.UserName[0] = "差出太郎";
        s.UserZip[0] = "9876543";
        s.UserAddr[0] = "大阪府大阪市北区梅田一丁目";
        PrintGrid g;
        g.titles = {"削", "番号", "名前", "〒", "住所", "会社"};
        // Each digit of the code equals its position, which lets a test look for digit i as the
        // text i + 1. The space in the address divides it into two parts that the tests expect as
        // separate lines.
        g.cards = {{"", "1", "山田太郎", "1234567",
                    "東京都千代田区丸の内一丁目一番一号 見本ビルディング", "見本商事"}};
        TitleNum(g);
        kv::print::PrinterControl ctl;
        usePdfDevice(ctl, 43, 0);
        PreviewBuilder b(ctl, g);
        b.Build();
        // Checked with EXPECT because the ASSERT macros return without a value and do not compile
        // in a function that returns one.
        EXPECT_TRUE(m_messages->texts.empty()) << (m_messages->texts.empty() ? "" : m_messages->texts[0]);
        EXPECT_EQ(pdfPages(pdfFile()), 1);
        return words(pdfFile());
    }
    // Returns the first word with exactly this text whose top is at or below minY millimetres, or
    // nullptr. The pointer refers into ws, so the vector has to outlive it.
    static const Word* find(const std::vector<Word>& ws, const std::string& text, double minY = 0)
    {
        for (const auto& w : ws)
            if (w.text == text && ptToMm(w.yMin) >= minY)
                return &w;
        return nullptr;
    }
};

TEST_F(Postcards, CodeDigitsStandInTheirBoxes)
{
    struct Case {
        int16_t direct, digits;
        // Layout millimetres for the seven digits in order. In the last case digits 6 and 7 stand
        // at y = 19 beneath digits 4 and 5, which have the same x values.
        double xs[7], ys[7];
    } cases[] = {
        {0, 0, {43.3, 50.3, 57.3, 64.9, 71.7, 78.5, 85.3}, {12, 12, 12, 12, 12, 12, 12}},
        {1, 0, {43.3, 50.3, 57.3, 64.9, 71.7, 78.5, 85.3}, {12, 12, 12, 12, 12, 12, 12}},
        {0, 1, {47.0, 56.3, 65.6, 76.2, 85.0, 76.2, 85.0}, {11, 11, 11, 11, 11, 19, 19}},
    };
    for (const Case& c : cases) {
        const auto ws = print(c.direct, c.digits, 0);
        for (int i = 0; i < 7; ++i) {
            const Word* w = nullptr;
            // A coarse search comes first so that a misplaced digit is reported with its distance.
            // Neighbouring boxes in a row are at least 6.8 mm apart, so the 3 mm window cannot
            // reach the next one, and the 25 mm limit keeps out digits printed lower on the card.
            for (const auto& x : ws)
                if (x.text == std::to_string(i + 1) && ptToMm(x.yMin) < 25 &&
                    std::abs(ptToMm(x.xMin) - sheetMm(c.xs[i])) < 3)
                    w = &x;
            ASSERT_NE(w, nullptr) << "digit " << i + 1 << " direct " << c.direct << " digits " << c.digits;
            EXPECT_NEAR(ptToMm(w->xMin), sheetMm(c.xs[i]), 0.5) << i + 1;
            EXPECT_NEAR(ptToMm(w->yMin), sheetMm(c.ys[i]), 0.5) << i + 1;
        }
        fs::remove(pdfFile());
    }
}

TEST_F(Postcards, VerticalAddressReadsDownItsColumns)
{
    // With direct = 0 the text runs vertically and the characters come back as separate words, so
    // the test has to reassemble each column before comparing it.
    const auto ws = print(0, 0, 0);
    // Characters of a column: its left edge within the range, read top to bottom.
    auto column = [&](double leftMm, double rightMm, double fromY, double toY) {
        std::vector<std::pair<double, std::string>> cs;
        for (const auto& w : ws)
            if (ptToMm(w.xMin) >= leftMm && ptToMm(w.xMin) <= rightMm && ptToMm(w.yMin) >= fromY && ptToMm(w.yMax) <= toY)
                cs.emplace_back(w.yMin, w.text);
        // Pairs sort by their first member, the top edge, which puts the characters in reading
        // order whatever order pdftotext returned them in.
        std::sort(cs.begin(), cs.end());
        std::string text;
        for (const auto& c : cs)
            text += c.second;
        return text;
    };
    // The two lines that fit the column together once the size is lowered stand in the right
    // column; the third, one column to the left, ends as near to 128 mm as whole cells allow.
    const double right = sheetMm(90);
    EXPECT_EQ(column(right - 0.5, right + 0.5, 20, 135), "東京都千代田区丸の内一丁目一番一号") << "right column";
    // The strip from 8 to 1 mm left of the right column covers the next column without picking up
    // characters of the right one.
    EXPECT_EQ(column(right - 8, right - 1, 20, 135), "見本ビルディング") << "left column";
    // Stays 0 if the last character of the building name is not found, and then the lower limit of
    // about 121 mm fails.
    double end = 0;
    for (const auto& w : ws)
        if (w.text == "グ" && ptToMm(w.xMin) < right - 1 && ptToMm(w.xMin) > right - 8)
            end = ptToMm(w.yMax);
    EXPECT_LE(end, sheetMm(128) + kHalfMm);
    EXPECT_GT(end, sheetMm(128) - 7);
    EXPECT_EQ(column(sheetMm(75) - 0.5, sheetMm(75) + 0.5, 20, 135), "見本商事") << "the name block's first column";
    // The sender's name ends at 120 mm.
    double bottom = 0;
    // 太 and 郎 also occur in the recipient's name, so only characters between 10 and 30 mm from the
    // left edge are taken as the sender's. The lowest bottom edge among them is the end of the
    // name.
    for (const auto& w : ws)
        if (w.text == "太" || w.text == "郎" || w.text == "差" || w.text == "出")
            if (ptToMm(w.xMin) < sheetMm(30) && ptToMm(w.xMin) > sheetMm(10))
                bottom = std::max(bottom, ptToMm(w.yMax));
    EXPECT_NEAR(bottom, sheetMm(120), 1.0);
}

TEST_F(Postcards, HorizontalSenderNameEndsAt90mm)
{
    // With direct = 1 a line is written across, so a name or an address part comes back as one
    // word and can be looked up whole.
    const auto ws = print(1, 0, 0);
    const Word* name = find(ws, "差出太郎");
    ASSERT_NE(name, nullptr);
    // The right edge is compared because the name is placed by where it ends; its start depends on
    // its length.
    EXPECT_NEAR(ptToMm(name->xMax), sheetMm(90), kHalfMm);
    const Word* first = find(ws, "東京都千代田区丸の内一丁目一番一号");
    ASSERT_NE(first, nullptr);

    EXPECT_NEAR(ptToMm(first->xMin), sheetMm(30), kHalfMm);
}

TEST_F(Postcards, PlainCardOnAShortPrintableAreaWritesTheSenderCodeAsText)
{
    // Registered before print() runs, so that the margins are known when the card is laid out.
    kv::print::PrinterDevice d;
    d.name = "Card Test PDF";
    // 43 is the paper that print() passes to usePdfDevice.
    d.papers = {9, 43};
    d.marginTop = d.marginBottom = 400;   // printable height 8391 - 800 twips, below 7700
    d.outputFile = pdfFile();
    kv::print::addDevice(d);
    std::string text;
    print(0, 0, 1);
    // Read as plain text without -bbox, since only the wording matters here and not the position.
    kv::testing::runProgram({"pdftotext", pdfFile().string(), "-"}, &text);
    // The stored code 9876543 is split into three and four digits, with the postal mark in front
    // and a full-width hyphen between.
    EXPECT_NE(text.find("〒987－6543"), std::string::npos) << text;
}

// Calls HagakiPrint directly on a data file written by the test, which allows contents to be tried
// that do not come from a grid.
TEST_F(Postcards, DataFilesWithoutCardsOrWithShortLines)
{
    PrintSettingsRecord& s = PrintSettings();
    s.PreviewHidden = 1;
    struct Case {
        const char* name;
        std::string bytes;
        int pages;          // of the document left on the control
        bool printed;
        std::size_t messages;
    } cases[] = {
        {"no cards: begun, ended and printed", "", 1, true, 0},
        {"a line short of its 13 items abandons the document",
         std::string("1234567\t\t \t\t \t\t \t\t \t\t \t\t \t\t \t\t \t\t \t\t \t\t\r\n"), 0, false, 1},
    };
    for (const Case& c : cases) {
        m_messages->texts.clear();
        writeFile(m_home / "data.txt", c.bytes);
        kv::print::PrinterControl ctl;
        usePdfDevice(ctl, 43, 0);
        // The grid is empty because the cards come from the file, so PrtFilePath must be set
        // before HagakiPrint is called.
        PreviewBuilder b(ctl, PrintGrid{});
        b.PrtFilePath = (m_home / "data.txt").string();
        b.HagakiPrint();
        EXPECT_EQ(ctl.PageCount(), c.pages) << c.name;
        EXPECT_EQ(fs::exists(pdfFile()), c.printed) << c.name;
        EXPECT_EQ(m_messages->texts.size(), c.messages) << c.name;
        // Checked after the abandoned document as well, so leaving early must not skip restoring
        // the font.
        EXPECT_EQ(ctl.FontName(), "ＭＳ 明朝") << "the font name is given back, " << c.name;
        fs::remove(pdfFile());
    }
}

TEST_F(Layout, CardImagesInFramedBoxes)
{
    CardDbPath = (m_home / "db" / "card.kvdb").string();
    fs::create_directories(m_home / "db");
    PrintGrid g;
    g.titles = {"削", "番号", "名前"};
    for (int id = 1; id <= 11; ++id) {
        // Picture files are named after the card id in upper-case hexadecimal: card 10 is A.tif
        // and card 11 is B.tif.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", id);
        vbftest::save(vbftest::cardPicture(300, 180, 300), m_home / "db" / (std::string(hex) + ".tif"), 3);
        g.cards.push_back({"", std::to_string(id), "x"});
        // ids runs parallel to cards, one entry for each row.
        g.ids.push_back(std::to_string(id));
    }
    PrintSettingsRecord& s = PrintSettings();
    s.PrtKind = 3;
    s.ImageDirect = 0;
    s.PreviewHidden = 0;
    // The box origins expected below, 21 and 13, hold for these two offsets; check them again if
    // an offset changes.
    s.PrtPosH = 3;
    s.PrtPosV = -2;
    kv::print::PrinterControl ctl;
    usePdfDevice(ctl, 9, 0);
    PreviewBuilder b(ctl, g);
    b.Build();
    ASSERT_EQ(ctl.PageCount(), 2) << "10 boxes, then 1";
    const double dpi = 150, px = dpi / 25.4;
    // Looks at 5 by 5 pixels around the point, about 0.34 mm to each side at 150 dpi, so a thin
    // frame line is found even if rounding puts it a pixel or two away.
    auto darkAt = [&](const QImage& page, double xMm, double yMm) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (qGray(page.pixel(int(xMm * px) + dx, int(yMm * px) + dy)) < 200)
                    return true;
        return false;
    };
    // Both pages must be rendered at the resolution px was derived from, or the millimetre
    // positions would miss the frames.
    const QImage page1 = ctl.pageImage(1, dpi), page2 = ctl.pageImage(2, dpi);
    for (int i = 0; i < 11; ++i) {
        // Boxes run in two columns and five rows. For i = 9 that is column 1, row 4, at 112 and
        // 221.52 layout millimetres; i = 10 is the first box of page 2.
        const int onPage = i % 10, col = onPage % 2, row = onPage / 2;
        const double x = sheetMm(21 + col * 91), y = sheetMm(13 + row * 52.13);
        const QImage& page = i < 10 ? page1 : page2;
        // The frame's edges: the middle of the top edge and of the right edge.
        EXPECT_TRUE(darkAt(page, x + sheetMm(41.5), y)) << "box " << i + 1;
        EXPECT_TRUE(darkAt(page, x + sheetMm(83), y + sheetMm(25))) << "box " << i + 1;
    }
    // Probes the top edge of the box that a twelfth card would have, so a frame drawn for an
    // unused place is noticed.
    EXPECT_FALSE(darkAt(page2, sheetMm(21 + 91 + 41.5), sheetMm(13))) << "page 2 holds one box";
    EXPECT_EQ(fs::directory_iterator(kv::paths::tempDir()), fs::directory_iterator()) << "pictures and data deleted";

    // The third image fails: its message, then 5001, and no document at all.
    writeFile(m_home / "db" / "3.tif", "not an image");   // listed by the writer, unreadable
    m_messages->texts.clear();
    // Uses the same control, which still holds the two pages from before, so a count of 0 shows
    // that the failed run also cleared the earlier document.
    PreviewBuilder failing(ctl, g);
    failing.Build();
    EXPECT_EQ(ctl.PageCount(), 0);
    // Stops the test unless both messages are there, because the next lines index them.
    ASSERT_EQ(m_messages->texts.size(), 2u);
    EXPECT_EQ(m_messages->texts[0], "未サポートのファイル形式です。");
    EXPECT_EQ(m_messages->texts[1], "印刷処理で異常が発生しました。");
}

TEST_F(Layout, ListPagesRepeatTheHeadingBlock)
{
    PrintGrid g;
    g.titles = {"削", "番号", "名前", "住所"};
    g.colWidths = {300, 600, 1500, 3000};
    for (int r = 1; r <= 70; ++r)
        g.cards.push_back({"", std::to_string(r), "名前" + std::to_string(r), "東京都千代田区丸の内一丁目"});
    PrintSettingsRecord& s = PrintSettings();
    s.PrtKind = 0;
    s.PreviewHidden = 1;
    s.PrtFontSize = 10;
    s.ListTitle = "名刺一覧";
    // Two for each of the four full-width characters, not the 12 bytes they take in UTF-8.
    s.ListTitleLen = 8;
    kv::print::PrinterControl ctl;
    usePdfDevice(ctl, 9, 0);
    PreviewBuilder b(ctl, g);
    b.Build();
    const int pages = pdfPages(pdfFile());
    // With a single page the repetition of the heading would prove nothing, and page 2 is read
    // further down.
    ASSERT_GE(pages, 2);
    const auto ws = words(pdfFile());
    // One slot more than there are pages, so that page numbers, which start at 1, index directly.
    std::vector<int> headings(std::size_t(pages) + 1, 0), titles(std::size_t(pages) + 1, 0);
    int lastRowPage = 0;
    double rowSevenRight = 0, rowSeventeenRight = 0;
    for (const auto& w : ws) {
        if (w.text == "番号")
            ++headings[std::size_t(w.page)];
        if (w.text == "名刺一覧")
            ++titles[std::size_t(w.page)];
        if (w.text == "名前70")
            lastRowPage = w.page;
        // A one-digit and a two-digit row number have different widths, so equal right edges can
        // only come from right alignment.
        if (w.text == "7")
            rowSevenRight = w.xMax;
        if (w.text == "17")
            rowSeventeenRight = w.xMax;
    }
    for (int p = 1; p <= pages; ++p) {
        EXPECT_EQ(headings[std::size_t(p)], 1) << "page " << p;
        EXPECT_EQ(titles[std::size_t(p)], 1) << "page " << p;
    }
    EXPECT_EQ(lastRowPage, pages) << "no empty page after the last card";
    EXPECT_NEAR(rowSevenRight, rowSeventeenRight, 0.5) << "row numbers right-aligned";
    std::string page2;
    // The footer contains spaces and would be split into separate words by -bbox, so page 2 alone
    // is read as plain text.
    kv::testing::runProgram({"pdftotext", "-f", "2", "-l", "2", pdfFile().string(), "-"}, &page2);
    EXPECT_NE(page2.find("- 2 -"), std::string::npos);
}

TEST_F(Layout, ListColumnsAreCappedSqueezedOrLeftOut)
{
    PrintSettingsRecord& s = PrintSettings();
    s.PrtKind = 0;
    s.PrtFontSize = 10;
    s.ListNoPageNo = -1;
    std::string thirty;
    for (int i = 0; i < 30; ++i)
        thirty += "あ";
    {
        // Slightly too wide: the capped columns give way, a 30-character memo prints 20 columns
        // (10 full-width characters) wide and continues on the card's next lines.
        PrintGrid g;
        g.titles = {"削", "番号", "名前", "住所", "メモ"};
        // Widths are written as characters times 105, parallel to the titles; the first column has
        // width 0.
        g.colWidths = {0, 600, 30 * 105, 60 * 105, 30 * 105};
        g.cards = {{"", "1", "山田", "東京都", thirty}};
        s.PreviewHidden = 1;
        kv::print::PrinterControl ctl;
        usePdfDevice(ctl, 9, 0);
        PreviewBuilder b(ctl, g);
        b.Build();
        int memoLines = 0;
        // The strings are UTF-8 with 3 bytes to this character, so 30 bytes are the 10 characters
        // of one printed line. The 30-character memo therefore gives three matching words.
        for (const auto& w : words(pdfFile()))
            memoLines += w.text == thirty.substr(0, 30);
        EXPECT_EQ(memoLines, 3);
        EXPECT_TRUE(m_messages->texts.empty());
        fs::remove(pdfFile());
    }
    // Far too many columns: a shown preview squeezes them and says so once; a print run asks.
    PrintGrid wide;
    wide.titles = {"削", "番号"};
    wide.colWidths = {0, 600};
    wide.cards = {{"", "1"}};
    // Titles, widths and cells must grow together. The result is 31 columns with a total width of
    // 600 + 29 * 3150 = 91950.
    for (int i = 0; i < 29; ++i) {
        wide.titles.push_back("メモ" + std::to_string(i));
        wide.colWidths.push_back(30 * 105);
        wide.cards[0].push_back("x");
    }
    struct Case {
        const char* name;
        int16_t hidden;
        std::deque<int> answers;
        const char* message;
        bool printed;
    } cases[] = {
        {"preview", 0, {}, "印字領域外のため印字できない項目があります。", false},
        {"print, answered No", 1, {IDNO}, "印字領域外のため印字できない項目があります。印刷処理を継続しますか。", false},
        {"print, answered Yes", 1, {IDYES}, "印字領域外のため印字できない項目があります。印刷処理を継続しますか。", true},
    };
    for (const Case& c : cases) {
        s.PreviewHidden = c.hidden;
        m_messages->texts.clear();
        m_messages->answers = c.answers;
        kv::print::PrinterControl ctl;
        usePdfDevice(ctl, 9, 0);
        PreviewBuilder b(ctl, wide);
        b.Build();
        EXPECT_EQ(m_messages->texts, std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(fs::exists(pdfFile()), c.printed) << c.name;
        fs::remove(pdfFile());
    }
    // A list without cards: one page with its heading block.
    PrintGrid empty;
    // The grid has titles and widths but no cards, so the single page expected can only come from
    // the heading block.
    empty.titles = {"削", "番号", "名前"};
    empty.colWidths = {0, 600, 1500};
    s.PreviewHidden = 1;
    m_messages->texts.clear();
    kv::print::PrinterControl ctl;
    usePdfDevice(ctl, 9, 0);
    PreviewBuilder b(ctl, empty);
    b.Build();
    EXPECT_EQ(pdfPages(pdfFile()), 1);
    std::string text;
    kv::testing::runProgram({"pdftotext", pdfFile().string(), "-"}, &text);
    EXPECT_NE(text.find("番号"), std::string::npos);
    // The page number setting made at the start of the test still applies here.
    EXPECT_EQ(text.find("- 1 -"), std::string::npos) << "page numbers off";
}

} // namespace
