#pragma once
// The CSV import of cards without its window: the import items of the field table, the stored
// column order (IMPORTORDER), the field values one record gives, and the add of every record as
// a new card of one folder, in one transaction.

#include "card/KV5CARD/csvread.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct KoumokuTable;
struct KpDbBase;

// An item of the import dialog: a card field (id = field index) or the given-name part of the name
// or the reading (id 100 + field index, label + "(名)").
struct NinImportItem {
    std::string label;
    int16_t id = 0;
    bool check = false;
};
std::vector<NinImportItem> NinImportItems(const KoumokuTable& table);

// The item id assigned to each column slot; -1 for none.
using NinImportOrder = std::array<int16_t, kv5card::kCsvColumnSlots>;
inline constexpr const char* kNinImportOrderDefault = "0/-1/1/-1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/";
// Reads at most 255 characters; a missing or empty entry is -1.
NinImportOrder NinImportOrderRead(std::string_view text);
NinImportOrder NinImportOrderDefault();
std::string NinImportOrderText(const NinImportOrder& order);

// Whether a check field's column value ticks it. Empty, "No"/"no"/"FALSE" (any case), "0", "-",
// "×" and "－" clear it; anything else ("○", "1", "yes") ticks it.
bool NinImportChecked(std::string_view value);

// Whether records more cards fit a folder that holds cards: a folder may hold 9999.
bool NinImportFits(int32_t records, int32_t cards);

// The fields one record fills: (field index, value) in field order; a check field's value is "1"
// or "0". Texts lose their trailing blanks, a one-line field its text from the first line break
// on, and are cut to the field's room in code-page-932 bytes without splitting a character.
// False when a value holds a character that has no code-page-932 form.
bool NinImportRecordFields(const std::vector<std::string>& record, const NinImportOrder& order,
                           const KoumokuTable& table, std::vector<std::pair<int, std::string>>& fields);

// Adds one card per record to the folder of key in db, all in one transaction of db's workspace:
// all are added or none. 0 and the new ids in order; a negative status of the failing step
// (DbLastError holds the engine's number), nothing added. Open card lists of that folder do not
// show the new cards until they are opened again.
int16_t NinImportCards(KpDbBase& db, const std::string& key,
                       const std::vector<std::vector<std::pair<int, std::string>>>& records, const KoumokuTable& table,
                       std::vector<int32_t>& ids);
