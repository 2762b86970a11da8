#pragma once
// The data side of the import control KvImport, without Qt: the comma-separated file it reads and
// the assignment of the file's columns to the card program's import items.
//
// The file: fields separated by commas; a field may be quoted with double quotes, a doubled quote
// standing for one inside it, and a quoted field may hold commas and line breaks; records end at
// CR LF, LF or CR. The text is UTF-8 when the bytes are valid UTF-8 (a byte-order mark is
// dropped), else code page 932, the code page of the files the card program's users export from
// their address books. A file that is neither is refused.
//
// The assignment: a fixed number of column slots; slot n holds the id of the item assigned to
// column n (from 0) or -1. Items are the card fields the caller adds with a label and an id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv5card {

using CsvRecord = std::vector<std::string>;

// The records of the file's text; nullopt when the bytes are neither UTF-8 nor code page 932.
// An unterminated quote runs to the end of the text.
std::optional<std::vector<CsvRecord>> parseCsv(std::string_view bytes);

struct ImportItem {
    std::string label;
    int32_t id = -1;
    bool check = false;
};

class ImportModel {
public:
    static constexpr int kColumnSlots = 64;

    // Empties the items and the records and unassigns every slot; the texts and flags stay.
    void reset();

    void addItem(const std::string& label, int32_t id);
    // Marks the item added last as a check item (a yes/no field).
    void markLastCheck();
    const std::vector<ImportItem>& items() const { return m_items; }

    int columnSlots() const { return kColumnSlots; }
    // The item id assigned to a column slot; -1 unassigned (and for slots outside the range).
    int32_t slotItem(int slot) const;
    // Assigns id to the slot (-1 unassigns); an id no item has counts as -1. Another slot that
    // held the same id loses it: an item takes one column.
    void setSlotItem(int slot, int32_t id);
    // The column assigned to an item id, -1 when none.
    int itemColumn(int32_t id) const;

    bool firstLineData = false;

    // Reads the file; false when it cannot be read or decoded (the records are then empty).
    bool load(const std::string& path);
    // The same from text already read.
    bool loadText(std::string_view bytes);
    int linesRead() const { return int(m_records.size()); }
    // The widest record's number of columns.
    int columnCount() const;
    int currentRecord() const { return m_current; }
    void setCurrentRecord(int line);
    // The text of a column of the current record; "" beyond it.
    std::string columnText(int column) const;
    // A column's text in a given record, for the dialog's preview.
    std::string cell(int line, int column) const;

private:
    std::vector<ImportItem> m_items;
    std::vector<CsvRecord> m_records;
    int32_t m_slots[kColumnSlots] = {};
    int m_current = 0;
    bool known(int32_t id) const;

public:
    ImportModel() { reset(); }
};

} // namespace kv5card
