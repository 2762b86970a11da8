#include "card/views/mdlexpro.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_foldfld.h"
#include "card/database/kpdb_names.h"
#include "card/database/kpdb_record.h"
#include "card/database/kpdb_status.h"
#include "card/frame/fileio.h"
#include "platform/text/text.h"

#include <exception>

namespace {

constexpr const char* kNewFoldProc = "Expro_NewFoldCreate";
constexpr const char* kDeleteCardProc = "Expro_CurrentDataDelete";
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

int16_t Expro_CurrentDataDelete(KpDbBase& db, KpDbDataFld& list, int32_t cardId)
{
    if (int16_t st = KpDB_BeginTrans(db)) {
        KpDB_ErrMsg(kReportRead, st, DbLastError, kDeleteCardProc, 1);
        return -1;
    }
    std::string image;
    try {
        if (int16_t st = KpDB_DataFldDeleteCur(list, cardId, image)) {
            KpDB_ErrMsg(kReportRead, st, DbLastError, kDeleteCardProc, 2);
            KpDB_Rollback(db);
            return -1;
        }
        if (int16_t st = KpDB_CommitTrans(db)) {
            KpDB_ErrMsg(kReportWrite, st, DbLastError, kDeleteCardProc, 6);
            KpDB_Rollback(db);
            return -1;
        }
    } catch (const std::exception&) {
        KpDB_Rollback(db);
        return -1;
    }
    // The files go only once the record is gone for good; names that are not plain file names
    // beside the database are never followed.
    const std::string face(kv::text::trim(image));
    if (!face.empty()) {
        for (const std::string& name : {face, GetBackFileName(face), GetRifFileName(face)}) {
            const std::string path = KpDB_DbDirFileName(name);
            if (!path.empty() && FileIo_Exists(path))
                FileIo_Kill(path);
        }
    }
    const int16_t st = KpDB_DataFldOpenNowState(list, db);
    if (st == 0)
        return 0;
    if (st != kKpInconsistent) {
        KpDB_ErrMsg(kReportRead, st, DbLastError, kDeleteCardProc, 5);
        return -1;
    }
    KpDB_ErrMsg(kReportRead, st, 3, kDeleteCardProc, 3);
    if (int16_t again = KpDB_DataFldOpenOrder(list, db)) {
        KpDB_ErrMsg(kReportRead, again, DbLastError, kDeleteCardProc, 4);
        return -1;
    }
    return 0;
}
