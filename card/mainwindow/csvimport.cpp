#include "card/mainwindow/csvimport.h"
#include "card/mainwindow/fwdhost_p.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_record.h"
#include "card/frame/koumoku.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstdlib>

std::vector<NinImportItem> NinImportItems(const KoumokuTable& table)
{
    std::vector<NinImportItem> out;
    for (int i = 0; i < table.Count; ++i) {
        if (i == table.UpdDateIndex)
            continue;
        const KoumokuItem& item = table.item(i);
        const std::string label(kv::text::rtrim(item.Label));
        out.push_back({label, int16_t(i), item.isCheck()});
        if (i == 0 || i == 1)
            out.push_back({label + "(名)", int16_t(100 + i), false});
    }
    return out;
}

NinImportOrder NinImportOrderRead(std::string_view text)
{
    NinImportOrder order;
    order.fill(-1);
    text = text.substr(0, 255);
    size_t slot = 0;
    while (slot < order.size() && !text.empty()) {
        const size_t slash = text.find('/');
        const std::string entry(kv::text::trim(text.substr(0, slash)));
        if (!entry.empty()) {
            char* end = nullptr;
            const long v = std::strtol(entry.c_str(), &end, 10);
            if (end && *end == '\0' && v >= -1 && v <= 200)
                order[slot] = int16_t(v);
        }
        ++slot;
        if (slash == std::string_view::npos)
            break;
        text.remove_prefix(slash + 1);
    }
    return order;
}

NinImportOrder NinImportOrderDefault()
{
    return NinImportOrderRead(kNinImportOrderDefault);
}

std::string NinImportOrderText(const NinImportOrder& order)
{
    std::string out;
    for (int16_t id : order)
        out += std::to_string(id) + "/";
    return out;
}

bool NinImportFits(int32_t records, int32_t cards)
{
    return int64_t(records) + cards <= 9999;
}

bool NinImportChecked(std::string_view value)
{
    const std::string v(kv::text::trim(value));
    for (const char* no : {"", "0", "-", "×", "－"})
        if (v == no)
            return false;
    return !kv::text::equalsNoCase(v, "no") && !kv::text::equalsNoCase(v, "false");
}

namespace {

// The column assigned to item id; -1 for none.
int columnOf(const NinImportOrder& order, int id)
{
    for (size_t c = 0; c < order.size(); ++c)
        if (order[c] == id)
            return int(c);
    return -1;
}

std::string columnText(const std::vector<std::string>& record, int column)
{
    return column >= 0 && size_t(column) < record.size() ? record[size_t(column)] : std::string();
}

} // namespace

bool NinImportRecordFields(const std::vector<std::string>& record, const NinImportOrder& order,
                           const KoumokuTable& table, std::vector<std::pair<int, std::string>>& fields)
{
    fields.clear();
    for (int a = 0; a < table.Count; ++a) {
        if (a == table.UpdDateIndex)
            continue;
        const int column = columnOf(order, a);
        if (column < 0)
            continue;
        const KoumokuItem& item = table.item(a);
        // A one-line field takes each column up to its first line break, as a paste does.
        auto part = [&item, &record](int col) {
            std::string v = columnText(record, col);
            if (item.Lines <= 1 && !item.isCheck()) {
                const size_t br = v.find_first_of("\r\n");
                if (br != std::string::npos)
                    v.resize(br);
            }
            return std::string(kv::text::rtrim(v));
        };
        std::string value = part(column);
        if (a == 0 || a == 1) {
            const int given = columnOf(order, 100 + a);
            if (given >= 0)
                value += " " + part(given);
        }
        if (item.isCheck()) {
            fields.push_back({a, NinImportChecked(value) ? "1" : "0"});
            continue;
        }
        value = std::string(kv::text::rtrim(value));
        auto cut = kv::text::cutToCp932Bytes(value, size_t(std::max<int16_t>(0, item.MaxLen)));
        if (!cut)
            return false;
        fields.push_back({a, std::move(*cut)});
    }
    return true;
}

namespace {

// Card ids come from the clock, one per second; a bulk add takes a run of ids that ends at the
// present second, so later cards made from the clock never meet the run and the import does not
// probe one taken id after another. Everything else goes to the program's host.
class ImportIdHost : public NinForwardingHost {
public:
    ImportIdHost(KpDbHost& inner, int32_t first) : NinForwardingHost(inner), m_next(first) {}
    int32_t GetIdToTime() override { return m_next; }
    void used(int32_t id) { m_next = std::max(m_next, id + 1); }

private:
    int32_t m_next;
};

} // namespace

int16_t NinImportCards(KpDbBase& db, const std::string& key,
                       const std::vector<std::vector<std::pair<int, std::string>>>& records, const KoumokuTable& table,
                       std::vector<int32_t>& ids)
{
    ids.clear();
    if (records.empty())
        return 0;
    // A list of its own, in registration order: each new card is its last record, where the add
    // leaves the cursor for the fields to be written.
    KpDbDataFld list;
    if (int16_t st = KpDB_DataFldOpen(list, key, db, kRegDateField + 1); st != 0)
        return st < 0 ? st : int16_t(kKpNotOpen);
    struct ListGuard {
        KpDbDataFld& l;
        ~ListGuard() { KpDB_DataFldClose(l); }
    } listGuard{list};
    KpDbHost& inner = KpDB_Host();
    const int32_t now = inner.GetIdToTime();
    ImportIdHost idHost(inner, std::max<int32_t>(1, now - int32_t(records.size()) + 1));
    NinHostGuard hostGuard(idHost);
    if (int16_t st = KpDB_BeginTrans(db); st != 0)
        return st;
    auto fail = [&](int16_t st) {
        const int16_t keep = DbLastError;
        (void)KpDB_Rollback(db);
        DbLastError = keep;
        ids.clear();
        return st;
    };
    kv::dao::Recordset& rs = *list.Rs;
    for (const auto& fields : records) {
        int32_t id = 0;
        std::string image;
        const int16_t st = KpDb_DataFldAddNew(list, id, key, image, 0);
        // A card registered in the same second with a later id may stand after it: found there.
        if (st < 0 || (st == 1 && KpDB_DataFldFindCardId(list, id) != 0))
            return fail(st < 0 ? st : int16_t(kKpInconsistent));
        idHost.used(id);
        int e = rs.Edit();
        std::string reading;
        for (const auto& [field, value] : fields) {
            if (e)
                break;
            const KoumokuItem& item = table.item(field);
            if (field == 1)
                reading = value;
            if (item.isCheck())
                e = rs.SetFieldValue(item.DbName, kv::dao::Value::boolean(value == "1"));
            else
                e = rs.SetFieldValue(item.DbName, value.empty() ? kv::dao::Value() : kv::dao::Value(value));
        }
        if (!e)
            e = rs.SetFieldValue(kFldFlag1, kv::dao::Value(int{KpDB_KanaRow(reading)}));
        if (!e)
            e = rs.Update();
        if (e) {
            rs.CancelUpdate();
            return fail(KpDB_EngineFailed(e));
        }
        ids.push_back(id);
    }
    if (int16_t st = KpDB_CommitTrans(db); st != 0)
        return fail(st);
    return 0;
}
