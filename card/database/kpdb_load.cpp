/*
 * Runs the long job chosen by LoadMode when the form's timer fires, and leaves its outcome in
 * LoadResult. Form_Load reads the same request variables for its texts, so they must be set before
 * the form loads. For an open, Load_DB tries a writable database first; reportOpenFailure turns
 * DbLastError into messages and decides whether a read-only attempt, a newly chosen path or the
 * end follows.
 */
#include "card/database/kpdb_load.h"

#include <exception>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_images.h"

int16_t LoadMode = 0;
int16_t LoadResult = -1;
int16_t LoadKind = 0;
std::string LoadFoldKey;

namespace {

constexpr const char* kOpenProc = "KpDB_Open";

bool isInUse(int n) { return n == 3045 || n == 3356; }
bool isDamaged(int n) { return n == 3070 || n == 3078 || n == 3265 || n == 3343; }

// ReadOnly asks for a second attempt on a work copy, Fail ends the load, and Restart runs the open
// again with the changed path.
enum class After { ReadOnly, Fail, Restart };

// The messages of a failed open (-10) by DbLastError and the attempt that failed.
After reportOpenFailure(bool readOnlyAttempt, std::string& cardDbPath)
{
    KpDbHost& host = KpDB_Host();
    const int16_t n = DbLastError;
    if (isInUse(n) || n == 3262) {
        // Nothing is left to fall back to after the read-only attempt, so the same error that
        // first led to it now ends the load.
        if (readOnlyAttempt) {
            host.ErrMsgShow(2514, 2, kOpenProc);
            return After::Fail;
        }
        host.ErrMsgShow(2902, isInUse(n) ? 2 : 3, kOpenProc);
        return After::ReadOnly;
    }
    if (n == 3051) {
        if (readOnlyAttempt) {
            host.ErrMsgShow(2515, 1, kOpenProc);
            return After::Fail;
        }
        host.ErrMsgShow(2901, 1, kOpenProc);
        return After::ReadOnly;
    }
    if (KpDB_IsOutOfMemory(n)) {
        host.ErrMsgShow(2519, 4, kOpenProc);
        host.ErrMsgShow(2513, n, kOpenProc);
        return After::Fail;
    }
    if (KpDB_IsDiskFull(n)) {
        host.ErrMsgShow(2524, 5, kOpenProc);
        return After::Fail;
    }
    if (isDamaged(n)) {
        host.ErrMsgShow(2516, 3, kOpenProc);
        // A zero answer falls through to the general message below and ends the load.
        if (host.Tavrin() != 0) {
            // The user picks or creates a database in a folder; this file is not offered again.
            DbDamagedPath = cardDbPath;
            cardDbPath = "-0";
            return After::Restart;
        }
    }
    host.ErrMsgShow(2513, n, kOpenProc);
    return After::Fail;
}

} // namespace

int16_t Load_DB(LoadFormView& view, std::string& cardDbPath)
{
    KpDbHost& host = KpDB_Host();
    try {
        view.SetProgress(10);
        // Only Restart begins another pass. With error 3051, for example, message 2901 leads to
        // the read-only attempt; a second 3051 there shows 2515 and returns -1.
        for (;;) {
            view.SetProgress(20);
            int16_t r = KpDB_Open(MainDb, DbTestFoldFld, cardDbPath, false);
            if (r == 0) {
                DbReadOnly = 0;
                // A store cut off between moving a card's image aside and writing the new one.
                (void)KpDB_ImgBackupsRecover(MainDb);
                break;
            }
            // KpDB_SetDBPath ended without a path after its own messages and dialogs, so nothing
            // more is shown.
            if (r == 1) return -1;
            if (r != kKpEngineError) {
                host.ErrMsgShow(1002, 5, kOpenProc);
                host.ErrMsgShow(2513, DbLastError, kOpenProc);
                return -1;
            }
            const After next = reportOpenFailure(false, cardDbPath);
            if (next == After::Restart) continue;
            if (next == After::Fail) return -1;

            // The first attempt has already written the settled path into cardDbPath, so this one
            // copies that same file.
            r = KpDB_Open(MainDb, DbTestFoldFld, cardDbPath, true);
            if (r == 0) {
                // KpDB_Close skips clearing the card flags while this is set, then resets it.
                DbReadOnly = -1;
                break;
            }
            if (r == kKpEngineError) {
                // Damage may also show up first in the copy, so a restart is possible here too.
                if (reportOpenFailure(true, cardDbPath) == After::Restart) continue;
                return -1;
            }
            if (r != 1) host.ErrMsgShow(1002, 5, kOpenProc);
            host.ErrMsgShow(2513, DbLastError, kOpenProc);
            return -1;
        }
        view.SetProgress(60);
        view.SetProgress(70);
        host.LvwInit();
        host.TreeCreate();
        view.SetProgress(99);
        return 0;
    } catch (const std::exception&) {
        host.ErrMsgShow(9999, 0, "Load_DB");
        return -1;
    }
}

void frmLoad_Main::Form_Load()
{
    m_view.SetCaption("読込み中");
    if (LoadMode == 1) {
        m_view.SetComment("名刺データベースを読込んでいます。");
    } else if (LoadMode == 10 || LoadMode == 11) {
        m_view.SetCaption("変換中");
        m_view.SetComment(LoadMode == 10 ? "郵便番号を７桁に変換しています。" : "郵便番号を５桁に変換しています。");
    } else if (LoadKind == -2) {
        m_view.SetCaption("追加中");
        m_view.SetComment("イメージなしデータを追加しています。");
    } else if (LoadKind == -3) {
        m_view.SetCaption("追加中");
        m_view.SetComment("外部ファイルデータを追加しています。");
    } else {
        m_view.SetComment("イメージを読込んでいます。");
    }
}

void frmLoad_Main::timLoad_Timer()
{
    KpDbHost& host = KpDB_Host();
    if (LoadMode == 1) {
        LoadResult = Load_DB(m_view, m_cardDbPath) == 0 ? 0 : -1;
    } else if (LoadMode == 10 || LoadMode == 11) {
        try {
            // Mode 10 passes 0 for seven digits, mode 11 passes 1 for five.
            LoadResult = host.ChangeZip(static_cast<int16_t>(LoadMode - 10));
        } catch (const std::exception&) {
            host.ErrMsgShow(9999, 0, "Chenge_ZIP");
            LoadResult = -1;
        }
    } else {
        try {
            LoadResult = host.LoadImagesWith(m_view);
        } catch (const std::exception&) {
            host.ErrMsgShow(9999, 0, "Load_IMG");
            // An exception here gives 1 instead of -1; callers must test for nonzero.
            LoadResult = 1;
        }
    }
}
