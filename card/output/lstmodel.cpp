/*
 * Keeps the output list's rows in step with the query result they come from. ListFill builds the
 * rows from the recordset in the shared query slot, ListDeleteMarked takes rows out and remembers
 * their ids, and Resort runs the query again in another order and refills. The remembered ids let
 * a refill leave out cards that were deleted from the list but are still in the result. An empty
 * list is held as one row without an id.
 */
#include "card/output/lstmodel.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_query.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/mainwindow/entries.h"
#include "card/output/cardexport.h"
#include "card/output/outlistmodel.h"

#include <algorithm>

namespace {

// Strips spaces only, at both ends; a text of nothing but spaces becomes empty.
std::string trimmedText(std::string s)
{
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') + 1 - b);
}

// The cells of the record's output items, as the list shows them.
std::vector<std::string> listCells(kv::dao::Recordset& rs)
{
    const KoumokuList& list = KpcardIni.LstList;
    std::vector<std::string> cells(std::size_t(list.Count));
    for (int k = 0; k < list.Count; ++k) {
        const KoumokuItem& item = CardKoumokuTable().item(list.Item[std::size_t(k)]);
        const kv::dao::Value v = rs.Fields(trimmedText(item.DbName));
        if (item.isCheck())
            cells[std::size_t(k)] = !v.isNull() && !v.toBool() ? kCheckOff : kCheckOn;
        else
            cells[std::size_t(k)] = v.isNull() ? std::string() : v.toText();
    }
    return cells;
}

std::string idOf(kv::dao::Recordset& rs) { return trimmedText(rs.Fields("名刺ID").toText()); }

OutListRow placeholder() { return OutListRow{}; }

} // namespace

// Kept in ascending string order ("10" before "9"), because ListFill looks ids up by binary
// search. Insert only at the sorted position.
std::vector<std::string>& ListDeletedIds()
{
    static std::vector<std::string> ids;
    return ids;
}

int32_t ListDataCount()
{
    const auto& rows = OutputListModel().rows;
    if (rows.size() == 1 && rows[0].idText.empty())
        return 0;
    return int32_t(rows.size());
}

// Modes 1 and 3 load the result from its start, up to kListMaxRows. Mode 0 keeps the rows and
// rereads their cells. Mode 2 rebuilds as many rows as the list has now, in the result's order and
// without the deleted ids. Another mode, or no open result outside mode 0, leaves just the
// placeholder.
int16_t ListFill(int16_t mode)
{
    OutListModel& model = OutputListModel();
    kv::dao::Recordset* rs = OutputQuerySlot.Open == 1 ? OutputQuerySlot.Recordset.get() : nullptr;
    std::size_t n = 0;
    if (mode == 1 || mode == 3)
        n = rs ? std::size_t(std::min<int64_t>(rs->RecordCount(), kListMaxRows)) : 0;
    else if (mode == 0 || mode == 2)
        n = model.rows.size();
    std::vector<OutListRow> rows;
    if (mode == 0) {
        rows = model.rows;
        for (OutListRow& r : rows) {
            if (r.idText.empty() || !rs)
                continue;
            // A card that is not found keeps the cells it had.
            if (rs->FindFirst("名刺ID = " + r.idText) == 0 && !rs->NoMatch())
                r.cells = listCells(*rs);
        }
    } else if (rs && n > 0) {
        rs->MoveFirst();
        const std::vector<std::string>& removed = ListDeletedIds();
        // Deleted cards use up reads without giving a row: 20 rows with 3 deleted ids may need 23
        // reads.
        const std::size_t reads = mode == 2 ? n + removed.size() : n;
        for (std::size_t i = 0; i < reads && !rs->IsEOF() && rows.size() < n; ++i) {
            const std::string id = idOf(*rs);
            if (mode != 2 || !std::binary_search(removed.begin(), removed.end(), id)) {
                OutListRow r;
                r.cells = listCells(*rs);
                r.idText = id;
                r.number = int32_t(rows.size() + 1);
                if (mode == 2 && rows.size() < model.rows.size())
                    r.marked = model.rows[rows.size()].marked;   // marks stay by position
                rows.push_back(std::move(r));
            }
            // Leaving here keeps the old rows, since the model is replaced only after the loop.
            if (int e = rs->MoveNext())
                return int16_t(e);
        }
    }
    if (rows.empty())
        rows.push_back(placeholder());
    model.rows = std::move(rows);
    model.open = true;
    // Rewinds for the next reader. At the end of the result the record count is checked first,
    // because MoveFirst fails on an empty recordset.
    if (rs && !rs->IsEOF())
        rs->MoveFirst();
    else if (rs && rs->RecordCount() > 0)
        rs->MoveFirst();
    return 0;
}

int32_t ListDeleteMarked(int32_t current)
{
    auto& rows = OutputListModel().rows;
    auto& removed = ListDeletedIds();
    // Read before rows go, as erasing shifts the indexes; an index out of range gives 0.
    const int32_t currentNumber = current >= 0 && current < int32_t(rows.size()) ? rows[std::size_t(current)].number : 0;
    // Runs from the last row up, so an erase does not move rows still to be visited.
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (!rows[i].marked)
            continue;
        if (OutputQuerySlot.Count <= kListMaxRows && !rows[i].idText.empty())
            removed.insert(std::upper_bound(removed.begin(), removed.end(), rows[i].idText), rows[i].idText);
        if (rows.size() > 1)
            rows.erase(rows.begin() + std::ptrdiff_t(i));
        else
            rows[0] = placeholder();
    }
    // The nearest remaining row above the old current one (by number), else the first.
    int32_t best = 0;
    // Relies on the numbers still having their gaps: with 3 and 4 deleted from 1 to 6 and 4
    // current, the row numbered 2 wins, index 1. Call ListRenumber only afterwards.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].number != 0 && rows[i].number <= currentNumber)
            best = int32_t(i);
    return best;
}

void ListRenumber()
{
    int32_t i = 0;
    for (OutListRow& r : OutputListModel().rows)
        r.number = ++i;
}

// Returns -2 for a column out of range or a failed query, 1 when no card was found, otherwise
// ListFill's result.
int16_t Resort(bool ascending, int column)
{
    const KoumokuList& list = KpcardIni.LstList;
    if (column < 0 || column >= list.Count)
        return -2;
    const std::string key = trimmedText(CardKoumokuTable().item(list.Item[std::size_t(column)]).DbName);
    std::string sql;
    KpDbMakeSql(sql, LstCondWork, key, ascending ? -1 : 0, "", -1);
    // The new query runs in a slot of its own: the list keeps reading the old result until the
    // new one has cards.
    KpDbQuerySlot fresh;
    const int16_t r = KpDbQuery(MainDb, fresh, sql);
    if (r == 1) {
        KpDB_Host().ErrMsgShow(3002, 2, "Resort");
        return 1;
    }
    if (r != 0)
        return -2;
    if (fresh.Count > kListMaxRows)
        KpDB_Host().ErrMsgShow(3003, 3, "Resort");
    // The old result is closed only if the new slot does not hold the same recordset, which would
    // otherwise be closed with it.
    if (OutputQuerySlot.Open == 1 && OutputQuerySlot.Recordset && OutputQuerySlot.Recordset != fresh.Recordset)
        OutputQuerySlot.Recordset->Close();
    OutputQuerySlot = std::move(fresh);
    // The conditions become current only after the query has succeeded, so a failed sort leaves
    // LstCond matching the rows shown.
    LstCond = LstCondWork;
    LstCond.Stored = 1;
    return ListFill(ListDeletedIds().empty() ? 3 : 2);
}
