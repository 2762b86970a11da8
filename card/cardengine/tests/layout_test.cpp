// The layout analysis on drawn shapes (no reading): which runs of ink make one text line.

#include "card/cardengine/engine/vision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace layout_test {

namespace {

using namespace q7rmcrec::engine;
// (Leptonica has a Box of its own)
using Rect = q7rmcrec::engine::Box;

// A white 1-bit card with black blocks standing for characters: each with its counter blank,
// as a character's strokes leave their box; solid: filled shapes as they are (marks), clear:
// blank cut out of them afterwards.
PixPtr card(const std::vector<Rect>& blocks, const std::vector<Rect>& solid = {}, const std::vector<Rect>& clear = {},
            int width = 1000, int height = 600)
{
    PixPtr pix(pixCreate(width, height, 1));
    for (const Rect& b : blocks) {
        pixRasterop(pix.get(), b.left, b.top, b.width, b.height, PIX_SET, nullptr, 0, 0);
        const int inset = std::max(2, std::min(b.width, b.height) / 4);
        if (b.width > 2 * inset && b.height > 2 * inset && std::min(b.width, b.height) >= 8)
            pixRasterop(pix.get(), b.left + inset, b.top + inset, b.width - 2 * inset, b.height - 2 * inset, PIX_CLR,
                        nullptr, 0, 0);
    }
    for (const Rect& b : solid) pixRasterop(pix.get(), b.left, b.top, b.width, b.height, PIX_SET, nullptr, 0, 0);
    for (const Rect& b : clear) pixRasterop(pix.get(), b.left, b.top, b.width, b.height, PIX_CLR, nullptr, 0, 0);
    return pix;
}

// Characters of size h in a row from x, a gap of gap between them.
void row(std::vector<Rect>& blocks, int x, int top, int count, int w, int h, int gap)
{
    for (int i = 0; i < count; ++i) blocks.push_back({x + i * (w + gap), top, w, h});
}

std::vector<LineBox> lines(Pix* pix, int direction)
{
    return findLines(pix, {0, 0, pixGetWidth(pix), pixGetHeight(pix)}, direction);
}

} // namespace

TEST(CardLayout, PiecesOfOneLineOrColumnJoinAndRulesAndMarksAreNoText)
{
    struct Case {
        const char* row;
        std::vector<Rect> blocks;
        int direction;
        std::vector<Rect> expect; // the lines, in reading order
        std::vector<Rect> solid = {}, clear = {};
    };
    std::vector<Case> cases;
    {
        // "http:" / "maruyama" in x-height / "k.co.jp": a smaller run between two of one size
        Case c{"a smaller middle joins the runs either side", {}, 0, {{100, 100, 468, 30}}};
        row(c.blocks, 100, 100, 5, 20, 30, 6);
        row(c.blocks, 264, 112, 8, 14, 14, 4);
        row(c.blocks, 444, 100, 5, 20, 30, 6);
        cases.push_back(c);
    }
    {
        // 浩's 告 in two parts stacked beside the rest of a big name
        Case c{"a big character fallen apart across joins its line", {}, 0, {{100, 100, 300, 80}}};
        row(c.blocks, 100, 100, 2, 80, 80, 10);
        c.blocks.push_back({320, 100, 80, 38});
        c.blocks.push_back({322, 146, 76, 34});
        row(c.blocks, 100, 300, 8, 30, 30, 8); // small print elsewhere on the card
        c.expect.push_back({100, 300, 296, 30});
        cases.push_back(c);
    }
    {
        Case c{"a rule under a line is no line", {}, 0, {{100, 100, 296, 30}}};
        row(c.blocks, 100, 100, 8, 30, 30, 8);
        c.blocks.push_back({50, 180, 900, 6});
        cases.push_back(c);
    }
    {
        // a thin rule the scan left a little aslant: its box stands some pixels tall, its ink
        // across it a stroke of three all along
        Case c{"a thin rule drawn aslant is no line", {}, 0, {{100, 100, 296, 30}}};
        row(c.blocks, 100, 100, 8, 30, 30, 8);
        for (int k = 0; k < 6; ++k) c.solid.push_back({50 + k * 150, 180 + k, 150, 3});
        cases.push_back(c);
    }
    {
        // a vertical card read across: each row of two characters stands alone
        Case c{"characters of columns read across stay rows", {}, 1, {}};
        for (int k = 0; k < 4; ++k) {
            row(c.blocks, 100, 100 + k * 50, 2, 40, 40, 30);
            c.expect.push_back({100, 100 + k * 50, 110, 40});
        }
        cases.push_back(c);
    }
    {
        // a logo beside the company: a filled square, a disc's like, one with a letter cut out
        for (const std::vector<Rect>& cut : {std::vector<Rect>{}, std::vector<Rect>{{113, 110, 10, 14}}}) {
            Case c{cut.empty() ? "a solid mark before a line is no part of it" : "a mark with a letter cut out is none either",
                   {}, 0, {{160, 100, 296, 30}}, {{100, 97, 36, 36}}, cut};
            row(c.blocks, 160, 100, 8, 30, 30, 8);
            cases.push_back(c);
        }
    }
    {
        // a bold character a heavy scan filled in, its four counters left as pin holes (田)
        Case c{"a filled character keeps its line", {}, 0, {{100, 97, 356, 36}}, {{100, 97, 36, 36}}};
        for (int k = 0; k < 4; ++k) c.clear.push_back({106 + (k % 2) * 14, 103 + (k / 2) * 14, 4, 4});
        row(c.blocks, 160, 100, 8, 30, 30, 8);
        cases.push_back(c);
    }
    {
        // a big name set in a column beside small print, its first character (小) fallen apart
        // into a tall middle stroke and two dots beside it, none as wide as the column
        Case c{"a character fallen apart across its column joins it", {}, 2, {{400, 120, 60, 350}, {200, 100, 20, 254}}};
        c.blocks.push_back({424, 120, 12, 60});
        c.blocks.push_back({404, 140, 12, 20});
        c.blocks.push_back({444, 140, 12, 20});
        for (int k = 0; k < 4; ++k) c.blocks.push_back({400, 200 + k * 70, 60, 60});
        for (int k = 0; k < 10; ++k) c.blocks.push_back({200, 100 + k * 26, 20, 20});
        cases.push_back(c);
    }
    {
        // 長谷川 拓也 in a column: 川 three thin upright strokes, each as narrow as a speck, and
        // a blank between the names wider than a column's parts are apart
        Case c{"thin strokes of a character join its column", {}, 2, {{400, 60, 60, 445}, {200, 100, 20, 254}}};
        for (int k = 0; k < 2; ++k) c.blocks.push_back({400, 60 + k * 70, 60, 60});
        for (int k = 0; k < 3; ++k) c.blocks.push_back({408 + k * 20, 215, 4, 55});
        for (int k = 0; k < 2; ++k) c.blocks.push_back({400, 375 + k * 70, 60, 60});
        for (int k = 0; k < 10; ++k) c.blocks.push_back({200, 100 + k * 26, 20, 20});
        cases.push_back(c);
    }
    {
        // a worn column beside one in clean print: each character worn to a half (left and
        // right by turns) too small to be text alone, further apart than a character
        Case c{"a worn column's pieces apart by more than a character make one column", {}, 2,
               {{400, 100, 16, 298}, {200, 100, 20, 254}}};
        for (int k = 0; k < 8; ++k) c.blocks.push_back({400 + (k % 2) * 6, 100 + k * 40, 10, 18});
        for (int k = 0; k < 10; ++k) c.blocks.push_back({200, 100 + k * 26, 20, 20});
        cases.push_back(c);
    }
    {
        // an address column whose 丁目 wore to one thin stroke: its parts above and below stand
        // further apart than the small print's closing joins, the stroke between them
        Case c{"a column worn to a sliver in its middle stays one", {}, 2, {{300, 100, 20, 326}, {200, 100, 12, 252}}};
        for (int k = 0; k < 6; ++k) c.blocks.push_back({300, 100 + k * 26, 20, 20});
        c.blocks.push_back({307, 274, 7, 30});
        for (int k = 0; k < 4; ++k) c.blocks.push_back({300, 328 + k * 26, 20, 20});
        for (int k = 0; k < 16; ++k) c.blocks.push_back({200, 100 + k * 16, 12, 12}); // small print beside it
        cases.push_back(c);
    }
    {
        // three narrow columns side by side (postal code, address, building) and below them a
        // blob wider than all three (a stamp): the columns are read right to left still
        Case c{"a wide box below columns does not make them one", {}, 2,
               {{200, 400, 130, 100}, {300, 72, 26, 146}, {252, 67, 30, 274}, {208, 66, 29, 176}}};
        for (int k = 0; k < 4; ++k) c.blocks.push_back({300, 72 + k * 40, 26, 26});
        for (int k = 0; k < 8; ++k) c.blocks.push_back({252, 67 + k * 35, 30, 29});
        for (int k = 0; k < 5; ++k) c.blocks.push_back({208, 66 + k * 37, 29, 28});
        c.blocks.push_back({200, 400, 130, 100});
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        PixPtr pix = card(c.blocks, c.solid, c.clear);
        const std::vector<LineBox> got = lines(pix.get(), c.direction);
        std::string seen;
        for (const LineBox& l : got)
            seen += " " + std::to_string(l.box.left) + "," + std::to_string(l.box.top) + " " + std::to_string(l.box.width) +
                    "x" + std::to_string(l.box.height);
        EXPECT_EQ(got.size(), c.expect.size()) << c.row << ":" << seen;
        if (got.size() != c.expect.size()) continue;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].box.left, c.expect[i].left) << c.row << ", line " << i;
            EXPECT_EQ(got[i].box.top, c.expect[i].top) << c.row << ", line " << i;
            EXPECT_EQ(got[i].box.width, c.expect[i].width) << c.row << ", line " << i;
            EXPECT_EQ(got[i].box.height, c.expect[i].height) << c.row << ", line " << i;
        }
    }
}

TEST(CardLayout, WornPrintStillMakesWholeLinesAndItsSpecksNone)
{
    // A worn card: most of its ink small pieces (characters fallen apart into strokes), so that
    // the size read from them is a third of its lines' height. Lines of whole characters, one
    // with a thin long-vowel stroke worn away (a gap under two characters) and a loose part
    // standing over that gap, a block set apart beside the first line, a line of characters
    // each fallen into three pieces, a small reading line of pieces, and a speck alone.
    std::vector<Rect> blocks;
    row(blocks, 100, 60, 8, 30, 30, 8);
    row(blocks, 500, 60, 4, 30, 30, 8);
    row(blocks, 100, 120, 8, 30, 30, 8);
    row(blocks, 100, 180, 4, 30, 30, 8);
    row(blocks, 294, 180, 2, 30, 30, 8);
    blocks.push_back({265, 170, 8, 12});
    for (int k = 0; k < 12; ++k) {
        const int x = 100 + k * 28;
        blocks.push_back({x, 260, 10, 8});
        blocks.push_back({x + 10, 271, 10, 8});
        blocks.push_back({x, 282, 10, 8});
    }
    for (int k = 0; k < 6; ++k) {
        const int x = 100 + k * 18;
        blocks.push_back({x, 330, 6, 6});
        blocks.push_back({x + 6, 338, 6, 6});
    }
    blocks.push_back({800, 500, 6, 6});
    PixPtr pix = card(blocks);
    ASSERT_LT(3 * typicalCharSize(pix.get()), 2 * 30);
    const std::vector<LineBox> got = lines(pix.get(), 1);
    const std::vector<Rect> expect = {{100, 60, 296, 30}, {500, 60, 144, 30}, {100, 120, 296, 30},
                                      {100, 170, 262, 40}, {100, 260, 328, 30}, {100, 330, 102, 14}};
    std::string seen;
    for (const LineBox& l : got)
        seen += " " + std::to_string(l.box.left) + "," + std::to_string(l.box.top) + " " + std::to_string(l.box.width) + "x" +
                std::to_string(l.box.height);
    ASSERT_EQ(got.size(), expect.size()) << seen;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].box.left, expect[i].left) << "line " << i << ":" << seen;
        EXPECT_EQ(got[i].box.top, expect[i].top) << "line " << i << ":" << seen;
        EXPECT_EQ(got[i].box.width, expect[i].width) << "line " << i << ":" << seen;
        EXPECT_EQ(got[i].box.height, expect[i].height) << "line " << i << ":" << seen;
    }
}

TEST(CardLayout, ALeaningCardOfColumnsIsShearedUprightAndItsColumnsKeepApart)
{
    // Three close columns of a vertical card, scanned turned by the angle: turned by two degrees a column drifts by more than the gap to its neighbour,
    // and its box takes in the neighbour's characters.
    PixPtr upright = [] {
        std::vector<Rect> blocks;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 14; ++k) blocks.push_back({560 - c * 42, 60 + k * 36, 30, 30});
        return card(blocks, {}, {}, 1000, 700);
    }();
    struct Case {
        double degrees; // the scan's clockwise turn
    };
    for (const Case c : {Case{0.0}, Case{2.4}, Case{-2.4}, Case{1.2}}) {
        PixPtr scan(c.degrees == 0 ? pixCopy(nullptr, upright.get())
                                   : pixRotate(upright.get(), static_cast<l_float32>(c.degrees * M_PI / 180.0),
                                               L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0));
        ASSERT_TRUE(scan);
        const float lean = findColumnLean(scan.get());
        EXPECT_NEAR(lean, c.degrees, 0.15) << c.degrees;
        PixPtr sheared = shearUpright(scan.get(), lean);
        ASSERT_TRUE(sheared);
        std::vector<LineBox> got = lines(sheared.get(), 2);
        std::erase_if(got, [](const LineBox& l) { return !l.vertical; });
        std::string seen;
        for (const LineBox& l : got)
            seen += " " + std::to_string(l.box.left) + "," + std::to_string(l.box.top) + " " + std::to_string(l.box.width) +
                    "x" + std::to_string(l.box.height);
        ASSERT_EQ(got.size(), 3u) << c.degrees << ":" << seen;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // each column as wide as its characters, right to left and clear of the next
            EXPECT_LE(got[i].box.width, 34) << c.degrees << ", column " << i;
            if (i > 0) {
                EXPECT_LT(got[i].box.right(), got[i - 1].box.left) << c.degrees << ", column " << i;
            }
        }
    }
    // A card of lines leans to no columns: it is left as it is (its rows tell its skew).
    std::vector<Rect> blocks;
    for (int k = 0; k < 6; ++k) row(blocks, 100, 100 + k * 60, 16, 30, 30, 8);
    PixPtr lines = card(blocks);
    PixPtr turned(pixRotate(lines.get(), static_cast<l_float32>(2.0 * M_PI / 180.0), L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0));
    EXPECT_EQ(findColumnLean(turned.get()), 0.0f);
}

TEST(CardLayout, ATallLatinLineBelowWornColumnsIsLeftToTheReader)
{
    // A worn vertical card: its columns' characters small pieces that make the card's typical
    // size small, and a Latin line below them whose capitals and descenders stand two and a half
    // times as tall. It is no line for sure, nor left out: the reader decides, strictly.
    std::vector<Rect> blocks;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 14; ++k) blocks.push_back({500 - c * 50, 60 + k * 22, 16, 16});
    row(blocks, 100, 420, 12, 20, 40, 6);
    PixPtr pix = card(blocks);
    std::vector<LineBox> doubtful;
    const std::vector<LineBox> got = findLines(pix.get(), {0, 0, pixGetWidth(pix.get()), pixGetHeight(pix.get())}, 2,
                                               nullptr, &doubtful);
    EXPECT_TRUE(std::none_of(got.begin(), got.end(), [](const LineBox& l) { return !l.vertical; }));
    ASSERT_EQ(doubtful.size(), 1u);
    EXPECT_TRUE(doubtful[0].tall);
    EXPECT_EQ(doubtful[0].box.top, 420);
    EXPECT_EQ(doubtful[0].box.height, 40);
}

TEST(CardLayout, LettersOfLatinLinesBelowColumnsDoNotMakeAReadingOfColumnsLoose)
{
    // A vertical card read as columns: four close-set columns and a block of two Latin lines
    // below them, which an address column reaching down through them left to the reader
    // (doubtful rows) and whose letters stand as one-letter columns. Read as rows, the same
    // card's characters stand alone.
    std::vector<LineBox> columns, rows, across;
    for (int c = 0; c < 4; ++c) columns.push_back({{500 - c * 50, 60, 30, 300}, true, 30});
    for (int r = 0; r < 2; ++r) {
        rows.push_back({{100, 420 + r * 50, 300, 30}, false, 30});
        for (int k = 0; k < 6; ++k) columns.push_back({{100 + k * 50, 420 + r * 50, 20, 28}, true, 20});
    }
    for (int k = 0; k < 10; ++k) across.push_back({{380, 60 + k * 30, 30, 30}, false, 30});
    EXPECT_EQ(looseShare(columns, rows), 0.0);
    EXPECT_DOUBLE_EQ(looseShare(columns, {}), 12.0 / 16.0);
    // (a lone character that stands apart from the rows still counts)
    columns.push_back({{600, 500, 30, 30}, true, 30});
    EXPECT_DOUBLE_EQ(looseShare(columns, rows), 1.0 / 5.0);
    EXPECT_EQ(looseShare(across, rows), 1.0);
    EXPECT_EQ(looseShare({}, rows), 1.0);
}

TEST(CardLayout, AColumnReachingDownIntoTheLatinLinesBelowEndsWhereTheyBegin)
{
    // The Latin lines read below a vertical card's columns (left to the reader and read as
    // Latin): a column that runs down among them ends where the first it crosses begins; one
    // beside them, and one that runs on well past a row laid across it, keep their length.
    struct Case {
        const char* row;
        Rect column;
        int height;
    } cases[] = {
        {"ends among the lines", {190, 70, 43, 920}, 680},
        {"beside the lines", {600, 70, 43, 920}, 920},
        {"runs on well past them", {190, 70, 43, 2000}, 2000},
    };
    for (const Case& c : cases) {
        std::vector<LineBox> got = {{c.column, true, c.column.width}};
        std::vector<LineBox> added;
        for (int k = 0; k < 5; ++k) added.push_back({{70, 750 + k * 50, 450, 32}, false, 32});
        takeHorizontal(got, added);
        ASSERT_EQ(got.size(), 6u) << c.row;
        ASSERT_TRUE(got[0].vertical) << c.row;
        EXPECT_EQ(got[0].box.top, c.column.top) << c.row;
        EXPECT_EQ(got[0].box.height, c.height) << c.row;
    }
}

TEST(CardLayout, ARowOfColumnsCharactersReadAsLatinTakesNoColumnsAway)
{
    // Four columns whose first characters stand level, a row of them read as Latin, and the mail
    // line set below the columns: the two are far apart and make no block of Latin lines, so
    // the columns stay; a column made of a block of Latin lines stacked close still goes.
    std::vector<LineBox> got;
    for (int k = 0; k < 4; ++k) got.push_back({{194 + k * 66, 295, 28, 670}, true, 28});
    got.push_back({{53, 1310, 358, 34}, false, 34});
    takeHorizontal(got, {{{194, 338, 223, 34}, false, 34}});
    int columns = 0;
    for (const LineBox& l : got) columns += l.vertical;
    EXPECT_EQ(columns, 4);
    EXPECT_EQ(got.size(), 6u);
    std::vector<LineBox> block = {{{120, 750, 30, 130}, true, 30}, {{600, 70, 43, 600}, true, 43}};
    takeHorizontal(block, {{{70, 750, 450, 32}, false, 32}, {{70, 800, 450, 32}, false, 32}, {{70, 850, 450, 32}, false, 32}});
    ASSERT_EQ(block.size(), 4u);
    EXPECT_EQ(block[0].box.left, 600);
}

TEST(CardLayout, AColumnIsCutIntoItsCharactersCells)
{
    // Ink per pixel row down a column 40 pixels wide: a worn character's strokes stay one cell,
    // a small kana is no part of the character after it, touching characters are cut at their
    // pitch.
    struct Case {
        const char* row;
        std::vector<std::pair<int, int>> inked; // {top, bottom past}
        std::vector<std::pair<int, int>> cells; // {top, height}
    } cases[] = {
        {"characters apart", {{5, 41}, {46, 82}, {87, 123}}, {{5, 36}, {46, 36}, {87, 36}}},
        {"worn strokes of one character", {{5, 12}, {18, 24}, {34, 41}, {46, 82}}, {{5, 36}, {46, 36}}},
        {"small kana before a character", {{15, 33}, {46, 82}}, {{15, 18}, {46, 36}}},
        {"three characters touching", {{0, 120}}, {{0, 40}, {40, 40}, {80, 40}}},
        {"one character", {{10, 48}}, {{10, 38}}},
    };
    for (const Case& c : cases) {
        std::vector<int> ink(140, 0);
        for (const auto& [top, past] : c.inked)
            for (int y = top; y < past; ++y) ink[y] = 12;
        EXPECT_EQ(columnCells(ink, 40), c.cells) << c.row;
    }
}

TEST(CardLayout, ABigCharacterFallenApartIntoStrokesSideBySideIsOne)
{
    // 石 川　直 樹 set letter-spaced in a column beside small print: 川 alone between wide gaps,
    // fallen apart into its three strokes side by side, each a column of its own too narrow to
    // read as anything
    std::vector<Rect> blocks = {{461, 353, 95, 91}, {540, 543, 10, 90}, {507, 547, 10, 75}, {462, 543, 25, 89},
                                {461, 915, 97, 97}, {461, 1100, 97, 97}};
    for (int k = 0; k < 24; ++k) blocks.push_back({214, 296 + k * 38, 30, 30});
    PixPtr pix = card(blocks, {}, {}, 800, 1300);
    std::vector<std::string> seen;
    for (const LineBox& l : lines(pix.get(), 2))
        seen.push_back(std::to_string(l.box.left) + "," + std::to_string(l.box.top) + " " + std::to_string(l.box.width) +
                       "x" + std::to_string(l.box.height));
    EXPECT_EQ(seen, (std::vector<std::string>{"461,353 95x280", "461,915 97x282", "214,296 30x904"}));
}

} // namespace layout_test
