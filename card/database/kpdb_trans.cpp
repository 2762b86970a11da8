/*
 * Wraps the workspace's transaction calls and a recordset's update in the status convention, and
 * turns a failed status into a message. Commit and rollback also settle the image file work tied
 * to the same workspace, so files and records follow one outcome. The engine's number travels
 * through DbLastError, which a caller hands to the message routine.
 */
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_images.h"

#include <exception>

using namespace kv::dao;

bool KpDB_IsDiskFull(int n) { return n == 61 || n == 322 || n == 3026 || n == 3183; }
bool KpDB_IsOutOfMemory(int n) { return n == 7 || n == 3035 || n == 3178; }

int16_t KpDB_BeginTrans(KpDbBase& base)
{
    if (!base.loaded()) return kKpNotOpen;
    return base.Workspace->BeginTrans() ? KpDB_EngineFailed() : kKpOk;
}

int16_t KpDB_CommitTrans(KpDbBase& base)
{
    if (!base.loaded()) return kKpNotOpen;
    if (base.Workspace->CommitTrans()) return KpDB_EngineFailed();
    // Runs only after the engine has committed; a failed commit returns earlier and leaves the
    // image work pending, so a rollback can still undo it.
    KpDB_ImgFilesCommitted(base.Workspace);
    return kKpOk;
}

int16_t KpDB_Rollback(KpDbBase& base)
{
    if (!base.loaded()) return kKpNotOpen;
    if (base.Workspace->Rollback()) return KpDB_EngineFailed();
    KpDB_ImgFilesRolledBack(base.Workspace);
    return kKpOk;
}

int16_t KpDB_RecUpdate(Recordset& rs)
{
    const int e = rs.Update();
    if (e == 0) return kKpOk;
    // DbLastError keeps its old value here, so callers must go by the status.
    if (e == kJetDuplicateKey) return kKpSoft;
    return KpDB_EngineFailed(e);
}

int16_t KpDB_ErrMsg(int16_t mode, int16_t status, int16_t engineNumber, const std::string& procName, int16_t place)
{
    KpDbHost& host = KpDB_Host();
    try {
        if (mode == 1) {
            // Disk full ends with this one message: -10 with 3026 shows 2517 alone, while -10 with
            // 3035 shows 2519 and then 2506.
            if (status == kKpEngineError && KpDB_IsDiskFull(engineNumber)) {
                host.ErrMsgShow(2517, place, procName);
                return 0;
            }
            if (status == kKpEngineError && KpDB_IsOutOfMemory(engineNumber)) host.ErrMsgShow(2519, place, procName);
            else if (status == kKpEngineError) host.ErrMsgShow(2518, engineNumber, procName);
            else if (status == kKpInconsistent) host.ErrMsgShow(2525, place, procName);
            else host.ErrMsgShow(1002, place, procName);
            host.ErrMsgShow(2506, place, procName);
            return 0;
        }
        if (status == kKpEngineError && KpDB_IsDiskFull(engineNumber)) host.ErrMsgShow(2526, place, procName);
        else if (status == kKpEngineError && KpDB_IsOutOfMemory(engineNumber)) host.ErrMsgShow(2519, place, procName);
        else if (status == kKpEngineError) host.ErrMsgShow(2518, engineNumber, procName);
        else if (status == kKpInconsistent) host.ErrMsgShow(2525, place, procName);
        else host.ErrMsgShow(1002, place, procName);
        return 0;
    } catch (const std::exception&) {
        // Outside the try, so an exception thrown here reaches the caller.
        host.ErrMsgShow(1002, place, procName);
        return -1;
    }
}
