#include "card/views/mdlexpro.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_foldfld.h"
#include "card/database/kpdb_status.h"

#include <exception>

namespace {

constexpr const char* kNewFoldProc = "Expro_NewFoldCreate";
constexpr int16_t kReportRead = 0;
constexpr int16_t kReportWrite = 1;

} // namespace

int16_t Expro_NewFoldCreate(KpDbBase& db, const std::string& name, int16_t level, int32_t parentId, int32_t& foldId)
{
    if (int16_t st = KpDB_BeginTrans(db)) {
        KpDB_ErrMsg(kReportRead, st, DbLastError, kNewFoldProc, 1);
        return -1;
    }
    KpDbFoldFld view;
    // Steps 3 to 5 undo alike: the view closed, the transaction rolled back, the counts refreshed.
    auto undo = [&](int16_t status, int16_t step, bool report) {
        if (report)
            KpDB_ErrMsg(kReportWrite, status, DbLastError, kNewFoldProc, step);
        if (view.isOpen())
            KpDB_FoldFldClose(view);
        KpDB_Rollback(db);
        KpDB_FoldCount(db, 0);
        return int16_t(-1);
    };
    try {
        if (int16_t st = KpDB_FoldFldOpen(view, db, level, parentId, 0)) {
            KpDB_ErrMsg(kReportRead, st, DbLastError, kNewFoldProc, 2);
            KpDB_Rollback(db);
            return -1;
        }
        int32_t id = 0;
        if (int16_t st = KpDB_FoldFldAddNew(view, id, parentId, name, kExproFoldIdLimit))
            return undo(st, 3, true);
        if (int16_t st = KpDB_FoldFldRenumber(view))
            return undo(st, 4, true);
        KpDB_FoldFldClose(view);
        if (int16_t st = KpDB_FoldCount(db, level))
            return undo(st, 4, true);
        if (int16_t st = KpDB_CommitTrans(db))
            return undo(st, 5, true);
        foldId = id;
        return 0;
    } catch (const std::exception&) {
        return undo(0, 0, false);
    }
}
