#pragma once
// The card export files: the ten layouts of MakeWorkFile (CSV, tab text, Outlook CSV and tab
// text, J-Address, four address-book layouts, Organizer), the Palm address file and the host work
// file, written in code page 932 from one of three sources: the card shown in the main window
// (0), the rows of the output list (1) or every card of the open card database in the main card
// list's order (-1). The layout is chosen by CardApp (MODEL, TEXT, TITLE, AddressKind).
//
// Rows: cells joined by the separator, CR LF after every row. A value's line breaks (CR LF, a
// lone CR, a lone LF) are removed. Cells are escaped as CSV readers expect: a quoted cell doubles
// its double quotes; with TEXT 1 a value that holds the separator, a double quote or a line break
// is quoted all the same, so every row keeps its column count. A row without any cell is an empty
// line.
//
// Files are written whole beside the target and renamed over it: a failed write leaves the old
// file (or no file) as it was. A card with a value that has no code page 932 form ("Müller",
// an emoji) is left out of the file and the rest is written; ExportSkippedCards() names the cards
// and fields each writer left out.
//
// Results: 0 written, otherwise the run-time error number (61 a full disk, 5 a text that has no
// code page 932 form, 75 and 76 path failures, ...). Nothing here shows a message except
// MakeHostWorkFile's 6005, as the host registration expects.

#include <cstdint>
#include <string>
#include <vector>

namespace kv::dao {
class Recordset;
}

inline constexpr int16_t kExportSourceCard = 0;
inline constexpr int16_t kExportSourceList = 1;
inline constexpr int16_t kExportSourceAll = -1;

// OutputFormat codes.
inline constexpr int16_t kModelCsv = 0;
inline constexpr int16_t kModelTab = 1;
inline constexpr int16_t kModelOutlookCsv = 16;
inline constexpr int16_t kModelOutlookTab = 17;
inline constexpr int16_t kModelJad = 32;
inline constexpr int16_t kModelFudemame = 64;
inline constexpr int16_t kModelFudejiman = 128;
inline constexpr int16_t kModelFudeou = 256;
inline constexpr int16_t kModelHagaki = 512;
inline constexpr int16_t kModelOrganizer = 1024;
inline constexpr int16_t kModelPalm = 2048;

// The value of a check field in the files and lists.
inline constexpr const char* kCheckOn = "○";
inline constexpr const char* kCheckOff = "－";

// The cell builders (UTF-8). Each cell is followed by its separator.
std::string MakeWorkTitle(int fieldIndex);
std::string MakeWorkTitleEx(int fieldIndex, std::string& idCell);
std::string MakeWorkItem(int fieldIndex, const std::string& value);

// Line breaks of every form removed (the lines joined without a blank).
std::string ExportDelBreaks(const std::string& text);

int16_t MakeWorkFile(const std::string& path, int16_t source);

std::string MakePalmTitle();
// The Palm row of the set's current record, without its line end; empty when a column cannot be
// read.
std::string MakePalmItem(kv::dao::Recordset& cards);
int16_t MakePalmWorkFile(const std::string& path, int16_t source);

// 1 + the number of card rows written, 0 on a failure (the old file, if any, kept).
int32_t MakeHostWorkFile(const std::string& path, int16_t source);

// The cards the last writer left out because a value has no code page 932 form: the card (its
// name and id) and the label of the first such field. Each writer starts the list anew.
struct ExportSkippedCard {
    std::string card;
    std::string field;
};
const std::vector<ExportSkippedCard>& ExportSkippedCards();
void ExportClearSkipped();
// "山田 太郎 (名刺ID 12)", "名刺ID 12" for a card without a name.
std::string ExportCardLabel(int32_t cardId);
// lead, then one line "card: field" per card (the first 20, then how many more).
std::string ExportSkippedText(const std::vector<ExportSkippedCard>& cards, const std::string& lead);

// The writer of the current MODEL: MakePalmWorkFile for 2048, MakeWorkFile otherwise.
int16_t MakeExportFile(const std::string& path, int16_t source);
