#pragma once
// KvImport: the card program's CSV import control. The caller resets it, adds the import items
// (label and id, check items marked), assigns item ids to column slots, then reads a file and
// shows the dialog frmKvImport, in which the user assigns the file's columns to the items
// (a combo box per column, "(なし)" for none) and says whether the first line is data; the
// first lines of the file are shown beside them. After OK the caller reads the records through
// the model (importcsv.h): lines read, the current record, an item's column, a column's text.

#include "companions/KV5CARD/importcsv.h"

#include <cstdint>
#include <string>

namespace kv5card {

class KvImport {
public:
    ImportModel& model() { return m_model; }
    const ImportModel& model() const { return m_model; }

    // Empties items, records and the assignment.
    void reset() { m_model.reset(); }
    // The two preparation calls: the item list and the column slots start empty.
    void prepareItems();
    void prepareColumns();

    int mode = 0;
    std::string caption, title, helpFile;
    uint32_t helpCommand = 0, helpContext = 0;

    // Reads the file and, with show, runs the dialog. 0: read (and confirmed); 1: cancelled;
    // -1: the file could not be read or is no text file (nothing is shown then).
    int readAndShow(const std::string& path, bool show);

    // Lines of the file shown in the dialog's preview.
    static constexpr int kPreviewLines = 5;

private:
    ImportModel m_model;
};

} // namespace kv5card
