#pragma once
// The output list's rows (outlistmodel.h) filled from the output query and rearranged by the
// list's commands: fill, row removal of the marked rows, renumbering and re-sorting. No display:
// the output list window shows the model and calls these.

#include <cstdint>
#include <string>
#include <vector>

// The 名刺ID texts of the cards 行削除 took out of the list (sorted; kept while the output query
// holds at most 9999 cards), so that a re-sort leaves them out.
std::vector<std::string>& ListDeletedIds();

// The list's row limit.
inline constexpr int32_t kListMaxRows = 9999;

// Fills the model from OutputQuerySlot: 1 a new query (marks cleared, rows numbered), 3 the same
// after a re-sort, 2 a re-sort with removed cards left out (marks stay by position), 0 the same
// cards re-read for changed output items (marks and numbers stay). A list without cards keeps
// one placeholder row (empty cells, no id, no number). 0, or a database error number.
int16_t ListFill(int16_t mode);
// The number of cards in the list (0 for the placeholder row alone).
int32_t ListDataCount();
// 行削除: removes the marked rows (their ids join ListDeletedIds while the query holds at most
// 9999 cards). current: the data row (0-based) that was current; returns the one to make current:
// the nearest remaining row above it, else the first.
int32_t ListDeleteMarked(int32_t current);
// 行番号整列.
void ListRenumber();
// Resort: the output query run again ordered by the output item of data column `column`
// (ascending or descending, ties by 名刺ID ascending). The list and the query are replaced only
// when the new query found cards; 3002 (none) keeps both. 0 refilled; 1 none; -2 failed.
int16_t Resort(bool ascending, int column);
