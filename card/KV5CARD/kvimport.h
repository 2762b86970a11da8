#pragma once
// KvImport, the CSV import control: it holds the import items (card fields with their ids), the
// item assigned to each of its column slots, and the flag whether the first line is data; it reads
// a CSV file (csvread.h) and shows the column dialog, in which the user assigns the file's columns
// to the items. Records the reader could not read are listed in the dialog with their line
// numbers, and the dialog then cannot be confirmed, so an import is never silently partial.
//
// The dialog is the form "frmKvImport": a combo box "cmbColumn(i)" per column of the file (item
// or "（なし）") beside the column's first values "lblColumn(i)", the check box "chkFirstLine"
// (first line is data), the list "lstBad" of unreadable records, and "cmdOK" / "cmdCancel".

#include "card/KV5CARD/csvread.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv5card {

class KvImport {
public:
    struct Item {
        std::string label;
        int16_t id = 0;
        bool check = false;
    };

    void Reset();
    int16_t Mode = 0;
    bool FirstLineData = false;
    std::string Caption, Title, HelpFile;
    int32_t HelpCommand = 0, HelpContext = 0;

    void AddItem(const std::string& label, int16_t id);
    // Marks the item added last as a check item.
    void SetCheckItem();
    const std::vector<Item>& items() const { return m_items; }

    int ColumnSlots() const { return kCsvColumnSlots; }
    int16_t ColumnItem(int slot) const;
    void SetColumnItem(int slot, int16_t id);

    // Reads the file and, with show, runs the dialog: 0 confirmed; 1 cancelled (also when the
    // file cannot be read, after a message).
    int16_t ReadAndShow(const std::string& path, bool show);

    const CsvTable& table() const { return m_table; }
    // Lines read: the readable records, the title line included.
    int LinesRead() const { return int(m_table.records.size()); }
    int CurrentRecord = 0;
    // The column assigned to item id, -1 none; a column's text in the current record.
    int ItemColumn(int16_t id) const;
    std::string ColumnText(int column) const;

private:
    int16_t runDialog();
    std::vector<Item> m_items;
    int16_t m_order[kCsvColumnSlots];
    CsvTable m_table;
};

} // namespace kv5card
