/*
 * Keeps views on the folder tables: a view is a recordset sorted by the flag column and, where
 * needed, filtered, plus counters that mirror its position. An open function fills the view, the
 * editing functions work through its recordset, and closing resets the counters. The level tables
 * in db.RsFold serve as templates: Sort and Filter are set on them just long enough to open a
 * view. The last function wraps open, rename and close in a transaction.
 */
#include "card/database/kpdb_foldfld.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_util_p.h"

#include <exception>

using namespace kv::dao;

// May be called on a view that is already closed. Rs keeps its object afterwards; OpenFlag alone
// tells that the view is closed.
int16_t KpDB_FoldFldClose(KpDbFoldFld& view)
{
    int16_t result = 0;
    if (view.isOpen() && view.Rs) {
        if (int e = view.Rs->Close()) {
            KpDB_Host().PlainMessage(Err().Description);
            result = KpDB_EngineFailed(e);
        }
    }
    view.OpenFlag = 0;
    view.RecCount = 0;
    view.RecPos = 0;
    view.CurFoldId = 0;
    view.KeyId = 0;
    view.Level = 0;
    return result;
}

// Unlike KpDB_FoldFldOpen, this treats an empty table as a failure. When the tables are not loaded
// it returns before touching a view that is still open.
int16_t KpDB_FoldFldOpenTop(KpDbFoldFld& view, KpDbBase& db)
{
    if (!db.loaded()) return kKpNotOpen;
    if (view.isOpen()) KpDB_FoldFldClose(view);
    // The view is closed first and the number recorded last, so a failing close cannot replace it.
    auto fail = [&](int number) {
        if (view.isOpen()) KpDB_FoldFldClose(view);
        return KpDB_EngineFailed(number);
    };
    Recordset& top = *db.RsFold[0];
    if (int e = top.Requery()) return fail(e);
    top.Sort = "[" + std::string(kFldFlag1) + "] ASC";
    auto rs = top.OpenRecordset();
    top.Sort.clear();
    if (!rs) return fail(Err().Number);
    view.Rs = std::move(rs);
    // Set before the remaining checks, because fail closes the view only if it counts as open.
    view.OpenFlag = kViewOpenFlag;
    if (view.Rs->RecordCount() == 0) return fail(kDbErrNoItem);
    // RecordCount is complete only after the last row has been visited.
    if (int e = view.Rs->MoveLast()) return fail(e);
    view.RecCount = static_cast<int32_t>(view.Rs->RecordCount());
    if (int e = view.Rs->MoveFirst()) return fail(e);
    Value id;
    if (int e = view.Rs->GetFieldValue(kFldFoldId, id)) return fail(e);
    view.RecPos = 1;
    view.CurFoldId = static_cast<int32_t>(id.toLong());
    view.KeyId = 0;
    view.Level = 0;
    return 0;
}

namespace {

const std::string& flagSort()
{
    static const std::string sort = "[" + std::string(kFldFlag1) + "] ASC";
    return sort;
}

int readFoldId(Recordset& rs, int32_t& id)
{
    Value v;
    if (int e = rs.GetFieldValue(kFldFoldId, v)) return e;
    id = static_cast<int32_t>(v.toLong());
    return 0;
}

// First record, its count and id into the view; an empty set gives zeros.
int standOnFirst(KpDbFoldFld& view)
{
    Recordset& rs = *view.Rs;
    if (rs.RecordCount() == 0) {
        view.RecCount = view.RecPos = view.CurFoldId = 0;
        return 0;
    }
    if (int e = rs.MoveLast()) return e;
    view.RecCount = static_cast<int32_t>(rs.RecordCount());
    if (int e = rs.MoveFirst()) return e;
    view.RecPos = 1;
    return readFoldId(rs, view.CurFoldId);
}

std::string idEquals(int32_t id) { return std::string(kFldFoldId) + " = " + std::to_string(id); }

// Drops a pending add or edit before the number is recorded. The view stays open; closing it is
// left to the caller.
int16_t viewFailed(KpDbFoldFld& view, int number)
{
    if (view.Rs) kpdb::cancelPending(*view.Rs);
    return KpDB_EngineFailed(number);
}

} // namespace

// Level 3 with id 12 and mode 0 lists the rows of the third table whose parent id is 12; with mode
// -1 it lists the one row whose own id is 12. Level 1 with a mode other than -1 has no filter, so
// id is then ignored. An empty result is a success with zero counters.
int16_t KpDB_FoldFldOpen(KpDbFoldFld& view, KpDbBase& db, int32_t level, int32_t id, int16_t mode)
{
    if (level < 1 || level > 5 || !db.loaded()) return kKpNotOpen;
    if (view.isOpen()) KpDB_FoldFldClose(view);
    auto fail = [&](int number) {
        KpDB_EngineFailed(number);
        // Closing may record a number of its own, so the original one is saved and put back.
        const int16_t saved = DbLastError;
        if (view.isOpen()) KpDB_FoldFldClose(view);
        DbLastError = saved;
        return kKpEngineError;
    };
    std::string filter;
    if (mode == -1) filter = "[" + std::string(kFldFoldId) + "] = " + std::to_string(id);
    else if (level != 1) filter = "[" + std::string(kFldParentId) + "] = " + std::to_string(id);
    Recordset& table = *db.RsFold[level - 1];
    // The table's set was fixed when the database opened; folders added since must be seen.
    if (int e = table.Requery()) return fail(e);
    table.Sort = flagSort();
    table.Filter = filter;
    auto rs = table.OpenRecordset();
    table.Sort.clear();
    table.Filter.clear();
    if (!rs) return fail(Err().Number);
    view.Rs = std::move(rs);
    view.OpenFlag = kViewOpenFlag;
    if (int e = standOnFirst(view)) return fail(e);
    // Holds the id asked for: the parent's in most modes, the folder's own in mode -1.
    view.KeyId = id;
    view.Level = level;
    return 0;
}

// Keeps one AddNew pending and offers ids from 1 upwards until the table accepts one; a limit of
// 300 allows 301 ids. The flag value RecCount + 1 sorts the new folder behind its siblings.
int16_t KpDB_FoldFldAddNew(KpDbFoldFld& view, int32_t& id, int32_t parentId, const std::string& name, int32_t limit)
{
    if (!view.isOpen()) return kKpNotOpen;
    Recordset& rs = *view.Rs;
    if (int e = rs.AddNew()) return viewFailed(view, e);
    for (int64_t n = 1; n <= int64_t{limit} + 1; ++n) {
        id = static_cast<int32_t>(n);
        const std::pair<std::string_view, Value> fields[] = {
            {kFldFoldId, Value(n)}, {kFldParentId, Value(int64_t{parentId})},
            {kFldFoldName, Value(name)}, {kFldFlag1, Value(int64_t{view.RecCount} + 1)}};
        for (const auto& [field, value] : fields)
            if (int e = rs.SetFieldValue(field, value)) return viewFailed(view, e);
        const int16_t r = KpDB_RecUpdate(rs);
        // kKpSoft leads to the next id, with all four fields set again; any other failure ends the
        // search.
        if (r == kKpSoft) continue;
        if (r != kKpOk) return viewFailed(view, DbLastError);
        view.RecCount = static_cast<int32_t>(rs.RecordCount());
        view.RecPos = view.RecCount;
        view.CurFoldId = id;
        return 0;
    }
    rs.CancelUpdate();
    return kKpNoFreeId;
}

// Writes the walk position into the flag column, so flags 0, 2, 5 become 0, 1, 2 and gaps left by
// removed folders close. An empty view returns 0 untouched.
int16_t KpDB_FoldFldRenumber(KpDbFoldFld& view)
{
    if (!view.isOpen()) return kKpNotOpen;
    Recordset& rs = *view.Rs;
    if (rs.RecordCount() == 0) return 0;
    if (int e = rs.MoveFirst()) return viewFailed(view, e);
    for (int16_t k = 0; !rs.IsEOF(); ++k) {
        if (int e = rs.Edit()) return viewFailed(view, e);
        if (int e = rs.SetFieldValue(kFldFlag1, Value(int{k}))) return viewFailed(view, e);
        if (int e = rs.Update()) return viewFailed(view, e);
        if (int e = rs.MoveNext()) return viewFailed(view, e);
    }
    if (int e = standOnFirst(view)) return viewFailed(view, e);
    return 0;
}

int16_t KpDB_FoldFldSetName(KpDbFoldFld& view, int32_t id, const std::string& name)
{
    if (!view.isOpen()) return kKpNotOpen;
    Recordset& rs = *view.Rs;
    if (rs.RecordCount() == 0) return 0;
    if (int e = rs.FindFirst(idEquals(id))) return viewFailed(view, e);
    if (!rs.IsEOF() && !rs.IsBOF()) {
        int32_t found = 0;
        if (int e = readFoldId(rs, found)) return viewFailed(view, e);
        // The search may end on an unrelated row, so the name is written only when the id matches.
        if (found == id) {
            if (int e = rs.Edit()) return viewFailed(view, e);
            if (int e = rs.SetFieldValue(kFldFoldName, name.empty() ? Value() : Value(name))) return viewFailed(view, e);
            if (int e = rs.Update()) return viewFailed(view, e);
        }
    }
    // The search has moved the recordset, so it is brought back to the first row to agree with
    // RecPos and CurFoldId.
    if (int e = standOnFirst(view)) return viewFailed(view, e);
    return 0;
}

// Moves the recordset alone: RecPos and CurFoldId keep their old values, so work with Rs after
// this call.
int16_t KpDB_FoldFldSeekId(KpDbFoldFld& view, int32_t id)
{
    if (!view.isOpen()) return kKpNotOpen;
    Recordset& rs = *view.Rs;
    if (rs.RecordCount() == 0) return kKpInconsistent;
    if (int e = rs.FindFirst(idEquals(id))) return KpDB_EngineFailed(e);
    if (rs.IsBOF() || rs.IsEOF()) return kKpInconsistent;
    int32_t found = 0;
    if (int e = readFoldId(rs, found)) return KpDB_EngineFailed(e);
    return found == id ? 0 : kKpInconsistent;
}

// Stores the counts in db.CntFold and returns a status, not a count. A level outside 0 to 5
// returns 0 without counting.
int16_t KpDB_FoldCount(KpDbBase& db, int32_t level)
{
    if (!db.loaded()) return kKpNotOpen;
    if (level < 0 || level > 5) return 0;
    for (int k = 0; k < 5; ++k) {
        if (level != 0 && level != k + 1) continue;
        Recordset& rs = *db.RsFold[k];
        // A fresh keyset: folders added or deleted through views since the last count count.
        if (int e = rs.Requery()) return KpDB_EngineFailed(e);
        if (rs.RecordCount() == 0) {
            db.CntFold[k] = 0;
            continue;
        }
        if (int e = rs.MoveLast()) return KpDB_EngineFailed(e);
        db.CntFold[k] = static_cast<int32_t>(rs.RecordCount());
        if (int e = rs.MoveFirst()) return KpDB_EngineFailed(e);
    }
    return 0;
}

// Adds no row: it names the folder foldId that already lies under parentId. If it is not there,
// the transaction commits without a change and the result is still 0.
int16_t KpDB_NewFoldCreate(KpDbBase& db, const std::string& name, int16_t level, int32_t parentId, int32_t foldId)
{
    static constexpr const char* kProc = "KpDB_NewFoldCreate";
    KpDbFoldFld view;
    try {
        int16_t r = KpDB_BeginTrans(db);
        if (r != 0) {
            KpDB_ErrMsg(0, r, DbLastError, kProc, 1);
            return -1;
        }
        if ((r = KpDB_FoldFldOpen(view, db, level, parentId, 0)) != 0) {
            // Reported before the rollback, while DbLastError still belongs to the failed step.
            KpDB_ErrMsg(0, r, DbLastError, kProc, 2);
            KpDB_Rollback(db);
            return -1;
        }
        if ((r = KpDB_FoldFldSetName(view, foldId, name)) != 0) {
            KpDB_ErrMsg(1, r, DbLastError, kProc, 3);
            KpDB_FoldFldClose(view);
            KpDB_Rollback(db);
            return -1;
        }
        KpDB_FoldFldClose(view);
        if ((r = KpDB_CommitTrans(db)) != 0) {
            KpDB_ErrMsg(1, r, DbLastError, kProc, 4);
            KpDB_Rollback(db);
            return -1;
        }
        return 0;
    } catch (const std::exception&) {
        KpDB_FoldFldClose(view);
        KpDB_Rollback(db);
        return -1;
    }
}
