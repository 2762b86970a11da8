#pragma once
// The output list as every reader of "the list" sees it: one row per card with the cell texts of
// the output items (column i shows field KpcardIni.LstList.Item[i]), the card's 名刺ID as the
// list shows it, its mark and its number. The output list window keeps its grid in step with
// this model; the export writers, the range copy, printing and the host registration read it
// directly, so none of them moves a current cell.

#include <cstdint>
#include <string>
#include <vector>

struct OutListRow {
    std::vector<std::string> cells;   // missing trailing cells read as empty
    std::string idText;               // 名刺ID as decimal text ("" for a row without a card)
    bool marked = false;
    int32_t number = 0;
};

struct OutListModel {
    std::vector<OutListRow> rows;
    bool open = false;                // the output list window is shown

    // Cell text of row r, column c; empty outside the row.
    const std::string& cell(std::size_t r, std::size_t c) const;
};

// The program's one output list.
OutListModel& OutputListModel();
