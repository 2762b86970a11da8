#pragma once
// The card field table: one entry per card field with its label, its column in the card table,
// its limits, its panel and list geometry, its recognition item and its titles in the address-book
// output formats. Built once at start by KoumokuTableInit; every card subsystem reads it.
//
// Two numberings meet here. A field index (0..29) is the position of an entry in Item; the
// settings lists and width lists keep an older field id (0..30, 19 naming no field).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Flags bits.
inline constexpr uint16_t kKoumokuNoRecog = 0x01;   // plain label, skipped by continuous recognition
inline constexpr uint16_t kKoumokuSystem = 0x02;    // kept by the program (update date)
inline constexpr uint16_t kKoumokuAddr1 = 0x04;     // company address group
inline constexpr uint16_t kKoumokuAddr2 = 0x08;     // other address group
inline constexpr uint16_t kKoumokuZip = 0x10;       // postal code of its group
inline constexpr uint16_t kKoumokuPhone = 0x20;     // telephone: a dial button in its row
inline constexpr uint16_t kKoumokuCheck = 0x40;     // check box, stored as yes/no

inline constexpr int kKoumokuSlots = 36;            // Item and OutlookMap capacity
inline constexpr int kKoumokuLabelChars = 20;       // Label and DbName capacity
inline constexpr int kKoumokuTextChars = 132;       // Text and RecogText capacity

struct KoumokuItem {
    uint16_t Flags = 0;
    int16_t Code = 0;
    // Texts are kept without their blank padding: every user reads them trimmed.
    std::string Label;
    int16_t MaxLen = 0;      // entry limit in CP932 bytes
    std::string Text;        // current content; check fields "1" / "0"
    int16_t Lines = 0;
    int16_t RecogNo = 0;     // item 1..20 of the recognition result, 0 none
    std::string RecogText;
    int16_t DbSize = 0;      // column size: 64 or 128, 1 for yes/no columns
    std::string DbName;      // column of 名刺ﾃﾞｰﾀ
    int16_t ListWidth = 0;   // output list, in widths of "M"
    int16_t ExplWidth = 0;   // card list view, pixels

    bool isCheck() const { return (Flags & kKoumokuCheck) != 0; }
};

struct KoumokuOutlook {
    int16_t ColCount = 0;
    std::string ColNames;    // titles separated by TAB
};

struct KoumokuTable {
    int16_t Count = 0;
    int16_t FullRecogCount = 0;
    int16_t RecogCount = 0;
    int16_t ListLines = 0;
    std::array<KoumokuItem, kKoumokuSlots> Item{};
    std::array<KoumokuOutlook, kKoumokuSlots> OutlookMap{};
    int16_t RegDateIndex = 0;
    int16_t UpdDateIndex = 0;
    int16_t ZipIndex = 0;
    int16_t ConfIndex = 0;

    // Checked access: an index outside 0..35 throws std::out_of_range, the caller's run-time error.
    KoumokuItem& item(int index);
    const KoumokuItem& item(int index) const;
};

// An ordered list of field indexes (panel, output list, card list view).
struct KoumokuList {
    int16_t Count = 0;
    std::array<int16_t, kKoumokuSlots> Item{};
};

// Fills everything but ListLines, Text, RecogText, entries 30..35 and the lists.
void KoumokuTableInit(KoumokuTable& table);

// The program's one table.
KoumokuTable& CardKoumokuTable();

// Field id -> field index; -1 for id 19 and ids outside 0..30.
int koumokuIdToIndex(int id);
// Field index -> field id; -1 for indexes outside 0..29.
int koumokuIndexToId(int index);

// A list from field ids in their order: ids that name no field are skipped, at most 36 entries
// are taken (false when more would have been).
bool koumokuListFromIds(const std::vector<int>& ids, KoumokuList& list);
// The ids of a list's first Count entries.
std::vector<int> koumokuListToIds(const KoumokuList& list);
