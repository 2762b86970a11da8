/*
 * Creates a folder, deletes a card and converts postal codes, each as one transaction on the card
 * database. The functions follow one pattern: begin, change records through a list of folders or
 * cards, commit; when a step gives a failure status, report it with the function's name and a step
 * number, roll back what was begun and return -1. DbLastError carries the engine's error number
 * into these reports, so it is set just before the message where a recordset call gives the error
 * directly. Deleting image files cannot be rolled back and therefore waits until the commit has
 * succeeded.
 */
#include "card/views/mdlexpro.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_foldfld.h"
#include "card/database/kpdb_names.h"
#include "card/database/kpdb_record.h"
#include "card/database/kpdb_status.h"
#include "card/frame/errmsg.h"
#include "card/frame/fileio.h"
#include "card/frame/strcmn.h"
#include "card/q7rmcadr/q7rmcadr.h"
#include "platform/text/text.h"

#include <exception>
#include <vector>

namespace {

constexpr const char* kNewFoldProc = "Expro_NewFoldCreate";
constexpr const char* kDeleteCardProc = "Expro_CurrentDataDelete";
constexpr const char* kZipProc = "KpDB_DataRsZipChenge";
constexpr int kZipFailMessage = 9999;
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
        // The view is already closed when the folder count or the commit fails, so it is tested
        // before it is closed here.
        if (view.isOpen())
            KpDB_FoldFldClose(view);
        KpDB_Rollback(db);
        KpDB_FoldCount(db, 0);
        return int16_t(-1);
    };
    try {
        // Nothing has been added yet when the opening fails, so a plain rollback is enough.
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
        // The caller's foldId is written only after the commit; after a failure it keeps its old
        // value.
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
        // The image name comes out of the deletion itself, as the record can no longer be asked
        // for it afterwards.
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
    // The card is gone from here on: a -1 below tells of a failed refresh of the list, not of a
    // card that is still there.
    const int16_t st = KpDB_DataFldOpenNowState(list, db);
    if (st == 0)
        return 0;
    if (st != kKpInconsistent) {
        KpDB_ErrMsg(kReportRead, st, DbLastError, kDeleteCardProc, 5);
        return -1;
    }
    // An inconsistent list is reported and then opened anew by its order; if that works, the
    // deletion still counts as done.
    KpDB_ErrMsg(kReportRead, st, 3, kDeleteCardProc, 3);
    if (int16_t again = KpDB_DataFldOpenOrder(list, db)) {
        KpDB_ErrMsg(kReportRead, again, DbLastError, kDeleteCardProc, 4);
        return -1;
    }
    return 0;
}

namespace {

// One pair's conversion: -1 failure, 0 unchanged, 1 converted into `code`.
int32_t convertZip(std::string& code, const std::string& address, int16_t mode)
{
    // Seven half-width digits are already the seven-digit form, whatever else the code holds.
    if (mode == 0 && StrCmn_CountDigits(code) == 7)
        return 0;
    // Addr_Yubin gets zero-terminated code-page-932 text, so both texts are converted first.
    auto codeBytes = kv::text::toCp932(code);
    auto addressBytes = kv::text::toCp932(address);
    if (!codeBytes || !addressBytes)
        return 0;   // text without a code-page-932 form: no postal code to turn
    // The code sits at the front of a buffer filled with spaces, with the end mark in the last
    // byte; a longer code is cut to the buffer's size less one. The result is read back from the
    // same buffer.
    std::vector<char> buffer(kAddrCodeBufferSize, ' ');
    std::copy_n(codeBytes->begin(), std::min(codeBytes->size(), buffer.size() - 1), buffer.begin());
    buffer.back() = '\0';
    std::vector<char> addr(addressBytes->begin(), addressBytes->end());
    addr.push_back('\0');
    const int32_t r = Addr_Yubin(buffer.data(), addr.data(), mode);
    if (r == 1) {
        auto text = kv::text::fromCp932(std::string(buffer.data()));
        if (!text)
            return -1;
        code = *text;
    }
    return r < 0 ? -1 : r == 1 ? 1 : 0;
}

} // namespace

int16_t KpDB_DataRsZipChenge(KpDbBase& db, const std::string& foldStr, int16_t mode,
                             const std::function<void(int)>& progress)
{
    // An empty progress function is allowed; calling it untested would throw.
    auto show = [&](int value) {
        if (progress)
            progress(value);
    };
    KpDbDataFld list;
    if (int16_t st = KpDB_DataFldOpenTree(list, foldStr, db)) {
        KpDB_ErrMsg(kReportRead, st, DbLastError, kZipProc, 1);
        return -1;
    }
    kv::dao::Recordset& rs = *list.Rs;
    bool inTrans = false;
    bool editing = false;
    auto undo = [&]() {
        // The order matters: the open edit is dropped first, then the transaction is rolled back,
        // then the list is closed. The two flags tell how far the work had come.
        if (editing)
            rs.CancelUpdate();
        if (inTrans)
            KpDB_Rollback(db);
        KpDB_DataFldClose(list);
        return int16_t(-1);
    };
    try {
        if (list.RecCount == 0 || rs.IsEOF()) {
            KpDB_DataFldClose(list);
            show(100);
            return 0;
        }
        // DAO may count only the records visited so far, so the full count is asked for after
        // MoveLast.
        if (int e = rs.MoveLast()) {
            DbLastError = int16_t(e);
            KpDB_ErrMsg(kReportRead, kKpEngineError, DbLastError, kZipProc, 2);
            return undo();
        }
        const int64_t n = rs.RecordCount();
        rs.MoveFirst();
        if (int16_t st = KpDB_BeginTrans(db)) {
            KpDB_ErrMsg(kReportRead, st, DbLastError, kZipProc, 2);
            return undo();
        }
        inTrans = true;
        const char* const codes[2] = {"〒", "〒2"};
        const char* const addresses[2] = {"住所", "住所2"};
        for (int64_t i = 1; i <= n && !rs.IsEOF(); ++i) {
            std::string code[2];
            int32_t result[2];
            for (int k = 0; k < 2; ++k) {
                kv::dao::Value c, a;
                // The address is read only if the code was read, and e keeps the error of
                // whichever read failed.
                if (int e = rs.GetFieldValue(codes[k], c); e || (e = rs.GetFieldValue(addresses[k], a))) {
                    DbLastError = int16_t(e);
                    KpDB_ErrMsg(kReportWrite, kKpEngineError, DbLastError, kZipProc, 5);
                    return undo();
                }
                code[k] = c.toText();
                result[k] = convertZip(code[k], a.toText(), mode);
            }
            if (result[0] < 0 || result[1] < 0) {
                ErrMsg_Show(kZipFailMessage, 3, kZipProc);
                return undo();
            }
            if (result[0] != 0 || result[1] != 0) {
                int e = rs.Edit();
                // editing stays true from a successful Edit to a successful Update, so a failure
                // in between makes undo cancel the edit.
                editing = e == 0;
                for (int k = 0; k < 2 && !e; ++k)
                    if (result[k] == 1)
                        e = rs.SetFieldValue(codes[k], kv::dao::Value(code[k]));
                if (!e)
                    e = rs.Update();
                if (e) {
                    DbLastError = int16_t(e);
                    KpDB_ErrMsg(kReportWrite, kKpEngineError, DbLastError, kZipProc, 5);
                    return undo();
                }
                editing = false;
            }
            rs.MoveNext();
            // The cards take the bar to 90 and the commit takes it to 100: card 50 of 200 shows 50
            // * 90 / 200 = 22.
            show(int(i * 90 / n));
        }
        // inTrans is still true here, so undo also rolls back after a failed commit.
        if (int16_t st = KpDB_CommitTrans(db)) {
            KpDB_ErrMsg(kReportWrite, st, DbLastError, kZipProc, 4);
            return undo();
        }
        inTrans = false;
        KpDB_DataFldClose(list);
        show(100);
        return 0;
    } catch (const std::exception&) {
        KpDB_ErrMsg(kReportWrite, kKpEngineError, DbLastError, kZipProc, 5);
        return undo();
    }
}
