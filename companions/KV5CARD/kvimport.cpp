/*
 * Runs one CSV import from file to column assignment, with the model holding all state that
 * outlives the call. readAndShow loads the file first, builds a modal form from the model's
 * records, items and slots, and writes the user's choices back only when OK is clicked. Items and
 * slot assignments therefore have to be in the model before the call, since they fill the combo
 * boxes and preselect their entries.
 */
#include "companions/KV5CARD/kvimport.h"

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/services.h"

#include <algorithm>

namespace kv5card {

using namespace kv::ui::forms;

void KvImport::prepareItems()
{
    // Without items no slot can hold an id either.
    const bool firstLine = m_model.firstLineData;
    // The flag is saved before the reset and put back after it, so it survives whatever the reset
    // clears.
    m_model.reset();
    m_model.firstLineData = firstLine;
}

void KvImport::prepareColumns()
{
    for (int i = 0; i < m_model.columnSlots(); ++i)
        m_model.setSlotItem(i, -1);
}

int KvImport::readAndShow(const std::string& path, bool show)
{
    if (!m_model.load(path))
        return -1;
    // Without the dialog the slots stay as the caller assigned them.
    if (!show)
        return 0;

    constexpr int kRow = 24, kLabel = 90, kCombo = 160, kMargin = 8;
    // A file wider than the model has slots shows only the first 64 columns, because a further
    // combo box would have no slot to write to.
    const int columns = std::min(m_model.columnCount(), m_model.columnSlots());
    Form dialog("frmKvImport");
    dialog.setCaption(title.empty() ? caption : title);
    auto& file = dialog.add<Label>("lblFile");
    file.setCaption(path);
    file.move(kMargin, kMargin, kLabel + kCombo + 300, kRow);

    // The file's first lines, one list column per file column.
    auto& preview = dialog.add<ListView>("lvPreview");
    for (int c = 0; c < columns; ++c)
        preview.addColumn(std::to_string(c + 1), 80);
    for (int line = 0; line < std::min(kPreviewLines, m_model.linesRead()); ++line) {
        ListItem* it = preview.add(0, {}, m_model.cell(line, 0));
        for (int c = 1; c < columns; ++c)
            preview.setSubItem(*it, c, m_model.cell(line, c));
    }
    // The height covers at least six rows: 3 columns still give 6 * 24 = 144, while 10 give 240.
    preview.move(kMargin + kLabel + kCombo + 16, kMargin + kRow, 300, std::max(columns, 6) * kRow);

    // A combo box per file column: "(なし)" or one of the items (the item id in ItemData).
    for (int c = 0; c < columns; ++c) {
        const int top = kMargin + kRow + c * kRow;
        auto& name = dialog.add<Label>("lblColumn", c);
        name.setCaption("列" + std::to_string(c + 1) + "  " + m_model.cell(0, c));
        name.move(kMargin, top, kLabel, kRow - 4);
        auto& combo = dialog.add<ComboBox>("cmbColumn", c);
        combo.move(kMargin + kLabel + 8, top, kCombo, kRow - 4);
        combo.addItem("(なし)");
        combo.setItemData(0, -1);
        // Entry 0 carries id -1, so a slot whose item is not in the list falls back to it.
        int chosen = 0;
        for (const ImportItem& item : m_model.items()) {
            combo.addItem(item.label);
            combo.setItemData(combo.listCount() - 1, item.id);
            if (m_model.slotItem(c) == item.id)
                chosen = combo.listCount() - 1;
        }
        combo.setListIndex(chosen);
    }
    const int bottom = kMargin + kRow + std::max(columns, 6) * kRow + kMargin;
    auto& first = dialog.add<CheckBox>("chkFirstLine");
    first.setCaption("先頭行をﾃﾞｰﾀとして扱う");
    first.setValue(m_model.firstLineData ? 1 : 0);
    first.move(kMargin, bottom, 260, kRow);

    // Cancelled is the starting value; only the OK handler changes it, so leaving the dialog in
    // another way returns 1.
    int result = 1;
    auto& ok = dialog.add<CommandButton>("cmdOK");
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.move(kMargin, bottom + kRow + kMargin, 90, kRow + 4);
    // The handlers capture locals by reference, which holds because showModal runs inside this
    // function.
    ok.on.click = [&](Control&) {
        // Columns past the ones shown keep no item: the file has no such column.
        for (int c = 0; c < m_model.columnSlots(); ++c)
            m_model.setSlotItem(c, -1);
        for (int c = 0; c < columns; ++c) {
            auto& combo = dialog.get<ComboBox>("cmbColumn", c);
            // Two combo boxes may name the same item. The later column then wins, as setSlotItem
            // takes the id away from the earlier slot.
            m_model.setSlotItem(c, combo.listIndex() >= 0 ? int32_t(combo.itemData(combo.listIndex())) : -1);
        }
        m_model.firstLineData = first.value() != 0;
        result = 0;
        dialog.hide();
    };
    auto& cancel = dialog.add<CommandButton>("cmdCancel");
    cancel.setCaption("ｷｬﾝｾﾙ");
    cancel.move(kMargin + 100, bottom + kRow + kMargin, 90, kRow + 4);
    cancel.on.click = [&](Control&) { dialog.hide(); };
    auto& help = dialog.add<CommandButton>("cmdHelp");
    help.setCaption("ﾍﾙﾌﾟ(&H)");
    help.move(kMargin + 200, bottom + kRow + kMargin, 90, kRow + 4);
    help.on.click = [this](Control&) { kv::ui::showHelp(helpFile, helpCommand, helpContext); };
    dialog.setClientSize(kMargin + kLabel + kCombo + 16 + 300 + kMargin, bottom + 2 * kRow + 3 * kMargin);
    dialog.showModal();
    return result;
}

} // namespace kv5card
