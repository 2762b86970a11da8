#pragma once
// The output list as printing reads it, and the output-list columns that printing finds by their
// titles: TitleNum, ItemIDSet and Prtlabelcnt of the print dialog.
//
// PrintGrid mirrors the output list grid: grid column 0 is the deletion mark ("削"), column 1
// the row number ("番号"), columns 2.. the output items; row 0 the titles, rows 1.. one card each.
// Data position p is grid column p + 1. Readers take cells directly; no current cell moves.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::print {
class PrinterControl;
}

struct PrintGrid {
    std::vector<std::string> titles;                 // row 0, one per grid column
    std::vector<std::vector<std::string>> cards;     // rows 1.., cells per grid column
    std::vector<std::string> ids;                    // the hidden grid's column 0 (名刺ID) per card
    std::vector<int32_t> colWidths;                  // twips per grid column
    int32_t fixedCols = 2;
    // The width of "M" in the output list window's font, in pixels, and the screen's twips per
    // pixel: list printing turns a column width in twips into characters with them.
    int32_t mWidthPixels = 7;
    int32_t twipsPerPixel = 15;

    int32_t Cols() const { return int32_t(titles.size()); }
    int32_t Rows() const { return int32_t(cards.size()) + 1; }
    // Row 0: the title; rows 1..: the card's cell; empty outside.
    std::string text(int32_t row, int32_t col) const;
    int32_t colWidth(int32_t col) const;
};

struct ListColumnsRecord {
    int16_t ColZip = 0, ColAddr = 0, ColName = 0, ColComp = 0, ColPost = 0, ColTitle = 0;
    std::array<int16_t, 7> HagakiCols{};   // grid columns: 〒, 住所, 会社, 部署, 役職, 名前, (0)
};

ListColumnsRecord& ListColumns();
// Column kinds by item id (entry n: grid column n + 1), for the label data file.
std::array<int32_t, 32>& ColType();

// The title code of TitleNum's table, and the column kind of the print data file's table.
int32_t titleCode(const std::string& title);
int32_t columnKind(const std::string& title);

// Finds the columns and notices a changed layout (ListLayoutChanged).
void TitleNum(const PrintGrid& grid);
// Rebuilds the default label items (〒, 住所, 名前) after a layout change.
void ItemIDSet(const PrintGrid& grid);
// Label lines of the print font on the sheet of PrtOrient; 0 after message 5001.
int16_t Prtlabelcnt(kv::print::PrinterControl& ctl);

bool ListLayoutChanged();
// Program start: the layout memory forgotten (tests).
void ResetListLayout();

// The program's output list (its rows, the output items' titles and list widths) as printing
// reads it. mWidthPixels and twipsPerPixel: the width of "M" in the list window's font and the
// screen's twips per pixel, as the window measures them.
PrintGrid PrintGridFromOutputList(int32_t mWidthPixels, int32_t twipsPerPixel);
