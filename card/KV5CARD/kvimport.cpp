/*
 * Lets the user map the columns of a CSV file to a list of items, then serves the file's values
 * through that mapping. The caller supplies the items and any earlier assignment, ReadAndShow
 * parses the file into m_table, and runDialog shows m_order as combo boxes and writes it back on
 * OK. Afterwards ItemColumn turns an item id into a column, and ColumnText reads that column in
 * the record selected by CurrentRecord.
 */
#include "card/KV5CARD/kvimport.h"

#include "platform/fileops/fileops.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <algorithm>

using namespace kv::ui::forms;

namespace kv5card {

void KvImport::Reset()
{
    Mode = 0;
    FirstLineData = false;
    m_items.clear();
    // The slots have no initial value in the class and -1 marks one as unassigned, so Reset has to
    // run before they are read.
    std::fill(std::begin(m_order), std::end(m_order), int16_t(-1));
    m_table = {};
    CurrentRecord = 0;
}

void KvImport::AddItem(const std::string& label, int16_t id)
{
    m_items.push_back({label, id, false});
}

void KvImport::SetCheckItem()
{
    if (!m_items.empty())
        m_items.back().check = true;
}

int16_t KvImport::ColumnItem(int slot) const
{
    return slot >= 0 && slot < kCsvColumnSlots ? m_order[slot] : int16_t(-1);
}

void KvImport::SetColumnItem(int slot, int16_t id)
{
    if (slot >= 0 && slot < kCsvColumnSlots)
        m_order[slot] = id;
}

// The lowest slot wins when two columns hold the same item: with slots 5, 3, 5 the id 5 gives 0.
int KvImport::ItemColumn(int16_t id) const
{
    for (int c = 0; c < kCsvColumnSlots; ++c)
        if (m_order[c] == id)
            return c;
    return -1;
}

std::string KvImport::ColumnText(int column) const
{
    if (CurrentRecord < 0 || size_t(CurrentRecord) >= m_table.records.size())
        return {};
    const auto& v = m_table.records[size_t(CurrentRecord)].values;
    return column >= 0 && size_t(column) < v.size() ? v[size_t(column)] : std::string();
}

int16_t KvImport::ReadAndShow(const std::string& path, bool show)
{
    auto bytes = kv::fileops::readFile(path);
    // A failed read returns before m_table is replaced, so the previous file's records stay.
    if (!bytes) {
        kv::ui::MessageRequest r;
        r.text = "ファイルを読み込めません。\n" + path;
        r.caption = Caption;
        r.flags = MB_OK | MB_ICONSTOP;
        kv::ui::messageBox(r);
        return 1;
    }
    m_table = readCsv(*bytes);
    CurrentRecord = 0;
    return show ? runDialog() : 0;
}

int16_t KvImport::runDialog()
{
    Form f("frmKvImport");
    f.setCaption(Title.empty() ? Caption : Title);
    f.setFixedDialog(true);
    // An empty table still gets one row, and the upper bound keeps c inside m_order.
    const int columns = std::min(std::max(m_table.columns(), 1), kCsvColumnSlots);
    const int rowHeight = 24;
    const int shownColumns = std::min(columns, 16);
    f.setClientSize(560, 120 + rowHeight * shownColumns + 120);
    int y = 10;
    for (int c = 0; c < columns; ++c) {
        auto& label = f.add<Label>("lblColumn", c);
        std::string sample = "列" + std::to_string(c + 1) + ": ";
        for (size_t r = 0; r < std::min<size_t>(2, m_table.records.size()); ++r) {
            const auto& v = m_table.records[r].values;
            sample += (r ? " / " : "") + (size_t(c) < v.size() ? v[size_t(c)] : std::string());
        }
        label.setCaption(sample);
        auto& combo = f.add<ComboBox>("cmbColumn", c);
        combo.addItem("（なし）");
        combo.setItemData(0, -1);
        // Row 0 is the entry without an item; an assigned id that is not among the items falls
        // back to it and is stored as -1 on OK.
        int chosen = 0;
        for (const Item& it : m_items) {
            combo.addItem(it.label);
            combo.setItemData(combo.listCount() - 1, it.id);
            if (it.id == m_order[c])
                chosen = combo.listCount() - 1;
        }
        combo.setListIndex(chosen);
        // Columns beyond what the window shows keep their assignment.
        const bool visible = c < shownColumns;
        label.setVisible(visible);
        combo.setVisible(visible);
        label.move(10, y + 4, 330, 18);
        combo.move(350, y, 190, 22);
        if (visible)
            y += rowHeight;
    }
    auto& first = f.add<CheckBox>("chkFirstLine");
    first.setCaption("1行目をデータとして取り込む");
    first.setValue(FirstLineData ? 1 : 0);
    first.move(10, y + 6, 400, 20);
    y += 30;
    auto& bad = f.add<ListBox>("lstBad");
    for (const CsvBadRecord& b : m_table.bad)
        bad.addItem(std::to_string(b.line) + "行目: " + csvFaultText(b.fault));
    bad.setVisible(!m_table.bad.empty());
    bad.move(10, y, 530, 60);
    y += m_table.bad.empty() ? 0 : 66;
    auto& ok = f.add<CommandButton>("cmdOK");
    ok.setCaption("OK");
    ok.setDefault(true);
    // Records that cannot be read block the import: nothing is imported in part.
    ok.setEnabled(m_table.bad.empty() && !m_table.records.empty());
    ok.move(340, y + 6, 96, 26);
    auto& cancel = f.add<CommandButton>("cmdCancel");
    cancel.setCaption("ｷｬﾝｾﾙ");
    cancel.move(444, y + 6, 96, 26);
    // The final height follows from y: 16 shown rows without bad records give 10 + 384 + 30 = 424,
    // so 468.
    f.setClientSize(560, y + 44);
    // Stays 1 unless OK is accepted. A cancel leaves m_order and FirstLineData as they were, but
    // m_table already holds the new file.
    int16_t result = 1;
    ok.on.click = [&](Control&) {
        if (!ok.enabled())
            return;
        // Hidden combos are read back as well; slots from `columns` on are not written and keep
        // their earlier item.
        for (int c = 0; c < columns; ++c) {
            auto& combo = f.get<ComboBox>("cmbColumn", c);
            m_order[c] = int16_t(combo.listIndex() >= 0 ? combo.itemData(combo.listIndex()) : -1);
        }
        FirstLineData = first.value() != 0;
        result = 0;
        f.hide();
    };
    cancel.on.click = [&](Control&) { f.hide(); };
    f.showModal();
    return result;
}

} // namespace kv5card
