/*
 * Turns CSV bytes into records of text fields and keeps the state of an import: the records, the
 * items that can be imported, and which item each column slot holds. Loading from a file goes
 * through the same path as loading from memory, and a failed load leaves no records behind. Items
 * must be added before they are put in slots, because an id not in the list empties the slot
 * instead. Loading leaves items and slots as they are; a reset clears them too.
 */
#include "companions/KV5CARD/importcsv.h"

#include "platform/text/text.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kv5card {

std::optional<std::vector<CsvRecord>> parseCsv(std::string_view bytes)
{
    std::string text;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    // UTF-8 is tried first, and plain ASCII passes here too; only bytes that are not valid UTF-8
    // are decoded as CP932, and if that fails there is no result.
    if (kv::text::isValidUtf8(bytes)) {
        text.assign(bytes);
    } else {
        auto decoded = kv::text::fromCp932(bytes);
        if (!decoded)
            return std::nullopt;
        text = std::move(*decoded);
    }
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    bool quoted = false;     // inside a quoted part
    bool any = false;        // the record has begun
    auto endField = [&] {
        record.push_back(std::move(field));
        // A moved-from string has no specified content, so it is cleared before the next field.
        field.clear();
    };
    auto endRecord = [&] {
        endField();
        records.push_back(std::move(record));
        record.clear();
        any = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                // A doubled quote inside quotes stands for one: "a""b",c gives the fields a"b and
                // c.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // Set even by a line break, so a blank line becomes a record with one empty field.
        any = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            endField();
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            endRecord();
        } else {
            field += c;
        }
    }
    // Closes a last line that has no line break, or an unclosed quote; after a final line break
    // nothing is pending, so no empty record is added.
    if (any || quoted || !field.empty() || !record.empty())
        endRecord();
    return records;
}

void ImportModel::reset()
{
    m_items.clear();
    m_records.clear();
    std::fill(std::begin(m_slots), std::end(m_slots), -1);
    m_current = 0;
}

void ImportModel::addItem(const std::string& label, int32_t id)
{
    m_items.push_back({label, id, false});
}

void ImportModel::markLastCheck()
{
    if (!m_items.empty())
        m_items.back().check = true;
}

bool ImportModel::known(int32_t id) const
{
    return std::any_of(m_items.begin(), m_items.end(), [id](const ImportItem& i) { return i.id == id; });
}

int32_t ImportModel::slotItem(int slot) const
{
    return slot >= 0 && slot < kColumnSlots ? m_slots[slot] : -1;
}

void ImportModel::setSlotItem(int slot, int32_t id)
{
    if (slot < 0 || slot >= kColumnSlots)
        return;
    if (id != -1 && !known(id))
        id = -1;
    // An item sits in at most one slot, so choosing it here takes it out of its former one.
    if (id != -1)
        for (int32_t& s : m_slots)
            if (s == id)
                s = -1;
    m_slots[slot] = id;
}

int ImportModel::itemColumn(int32_t id) const
{
    // Empty slots hold -1 too, so searching for it would find one.
    if (id == -1)
        return -1;
    for (int i = 0; i < kColumnSlots; ++i)
        if (m_slots[i] == id)
            return i;
    return -1;
}

bool ImportModel::loadText(std::string_view bytes)
{
    m_records.clear();
    m_current = 0;
    auto records = parseCsv(bytes);
    if (!records)
        return false;
    m_records = std::move(*records);
    return true;
}

bool ImportModel::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        m_records.clear();
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        m_records.clear();
        return false;
    }
    return loadText(bytes);
}

int ImportModel::columnCount() const
{
    std::size_t n = 0;
    for (const CsvRecord& r : m_records)
        n = std::max(n, r.size());
    return int(n);
}

void ImportModel::setCurrentRecord(int line)
{
    // With no records the upper bound stays 0, as clamp needs bounds in order.
    m_current = std::clamp(line, 0, std::max(0, linesRead() - 1));
}

std::string ImportModel::columnText(int column) const
{
    return cell(m_current, column);
}

std::string ImportModel::cell(int line, int column) const
{
    if (line < 0 || line >= linesRead() || column < 0)
        return {};
    const CsvRecord& r = m_records[std::size_t(line)];
    // Records may differ in length; a missing field reads as empty.
    return column < int(r.size()) ? r[std::size_t(column)] : std::string();
}

} // namespace kv5card
