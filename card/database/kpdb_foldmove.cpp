/*
 * Deletes and moves folders together with their cards, and clears tables in bulk. A folder's place
 * is held twice, as the parent id in its own row and as cabinet columns in the card rows, so a
 * move has to change both. A move within one level keeps the folder's row and id; a move to
 * another level builds a new folder, rekeys the cards, repeats this for the sub-folders and then
 * deletes the old one. The two key-based deletes run in their own transaction, while the moves and
 * bulk deletes start none themselves. Views and lists are closed on failure without losing
 * DbLastError.
 */
#include "card/database/kpdb_foldmove.h"

#include <exception>
#include <vector>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_foldfld.h"
#include "card/database/kpdb_images.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_util_p.h"
#include "card/frame/kankyou.h"

using namespace kv::dao;
using kpdb::readLong;
using kpdb::readText;
using kpdb::trimBoth;

namespace {

// Both key-based deletes, of folders and of images, report under this name.
constexpr const char* kDeleteProc = "KpDB_FoldFldDeleteExpro";

// The folder of the card database file, ending in "/": where its card images lie.
std::string dbFolder()
{
    const size_t slash = CardDbPath.rfind('/');
    return slash == std::string::npos ? std::string() : CardDbPath.substr(0, slash + 1);
}

// Closes whatever is still open of an operation's views and list; keeps DbLastError.
struct OpenThings {
    // Pointers to the caller's local views, not owned, so the views must be declared before this
    // object and outlive it.
    std::vector<KpDbFoldFld*> views;
    KpDbDataFld* list = nullptr;
    // Skips whatever is already closed, so it can be called after each stage as well as on
    // failure.
    void closeAll()
    {
        const int16_t saved = DbLastError;
        for (KpDbFoldFld* v : views)
            if (v->isOpen()) KpDB_FoldFldClose(*v);
        if (list && list->isOpen()) KpDB_DataFldClose(*list);
        DbLastError = saved;
    }
};

// Deletes the records of view and, depth first, of every folder below them.
int16_t deleteFolders(KpDbBase& db, KpDbFoldFld& view, int32_t level, int16_t& lastStatus)
{
    Recordset& rs = *view.Rs;
    if (rs.RecordCount() == 0) return 0;
    if (int e = rs.MoveFirst()) return KpDB_EngineFailed(e);
    while (!rs.IsEOF()) {
        int32_t id = 0;
        if (int e = readLong(rs, kFldFoldId, id)) return KpDB_EngineFailed(e);
        // Level 5 is the deepest table, so the recursion ends there.
        if (level < 5) {
            KpDbFoldFld sub;
            lastStatus = KpDB_FoldFldOpen(sub, db, level + 1, id, 0);
            if (lastStatus != 0) return lastStatus;
            // Sub-folders go before the folder itself: their view is found through this row's id,
            // and a failure below leaves this row undeleted.
            const int16_t r = deleteFolders(db, sub, level + 1, lastStatus);
            // Closing the sub-view may change DbLastError, so the number belonging to r is kept
            // across it.
            const int16_t saved = DbLastError;
            KpDB_FoldFldClose(sub);
            DbLastError = saved;
            if (r != 0) return r;
        }
        if (int e = rs.Delete()) return KpDB_EngineFailed(e);
        // A deleted row stays current until the set is moved, so the step forward differs from a
        // plain MoveNext.
        if (int e = kpdb::moveNextAfterDelete(rs)) return KpDB_EngineFailed(e);
    }
    return 0;
}

// One walk over the cards of the card table from its first record. act returns 0 or an error.
template <class Act>
int16_t walkCards(KpDbBase& db, Act act)
{
    Recordset& rs = *db.RsCard;
    // The table's set was fixed when the database opened; cards added since are walked too.
    if (int e = rs.Requery()) return KpDB_EngineFailed(e);
    if (rs.RecordCount() == 0) return 0;
    if (int e = rs.MoveFirst()) return KpDB_EngineFailed(e);
    while (!rs.IsEOF()) {
        if (int e = act(rs)) {
            // act may have stopped in the middle of an edit, which is dropped before the number is
            // recorded.
            kpdb::cancelPending(rs);
            return KpDB_EngineFailed(e);
        }
        if (int e = kpdb::moveNextAfterDelete(rs)) return KpDB_EngineFailed(e);
    }
    return 0;
}

// Cancels first and records the number afterwards, so that the cancel cannot replace it.
int16_t rekeyFailed(Recordset& rs, int e)
{
    kpdb::cancelPending(rs);
    return KpDB_EngineFailed(e);
}

// Every card of the list through write, then the list on its first card.
template <class Write>
int16_t rekeyAll(KpDbDataFld& list, Write write)
{
    // The list must not be empty, since MoveFirst would fail; the callers return early when
    // RecCount is 0.
    Recordset& rs = *list.Rs;
    if (int e = rs.MoveFirst()) return rekeyFailed(rs, e);
    while (!rs.IsEOF()) {
        if (int e = rs.Edit()) return rekeyFailed(rs, e);
        if (int e = write(rs)) return rekeyFailed(rs, e);
        if (int e = rs.Update()) return rekeyFailed(rs, e);
        if (int e = rs.MoveNext()) return rekeyFailed(rs, e);
    }
    if (int e = rs.MoveFirst()) return rekeyFailed(rs, e);
    // The walk bypassed the list's own fields, so they are set again to match the first card.
    list.RecCount = static_cast<int32_t>(rs.RecordCount());
    list.RecPos = 1;
    if (int e = readLong(rs, kFldCardId, list.CardId)) return rekeyFailed(rs, e);
    return 0;
}

} // namespace

// ---- Deleting a folder ------------------------------------------------------------------------

int16_t KpDB_FoldFldDeleteExpro(KpDbBase& db, const std::string& key)
{
    // The key's first value is its level and the value at level + 1 is the folder's own id: for
    // the values 2, 7, 12 the level is 2 and the id, read at position 3, is 12.
    const int32_t level = KpDB_SlashVal(key, 1);
    int16_t r = KpDB_BeginTrans(db);
    if (r != 0) {
        KpDB_ErrMsg(0, r, DbLastError, kDeleteProc, 1);
        return -1;
    }
    KpDbFoldFld view;
    KpDbDataFld list;
    OpenThings open {{&view}, &list};
    int16_t lastStatus = 0;
    auto fail = [&](int16_t status) {
        // The message comes first, while DbLastError still holds the number of the failed step.
        KpDB_ErrMsg(1, status, DbLastError, kDeleteProc, 1);
        KpDB_Rollback(db);
        open.closeAll();
        return int16_t{-1};
    };
    // A record step that fails directly: reported with the last status a database operation gave,
    // the number kept when it is the engine's.
    auto failDirect = [&](int e) {
        if (e >= 3000 && e <= 3999) DbLastError = static_cast<int16_t>(e);
        return fail(lastStatus);
    };
    try {
        const int32_t id = KpDB_SlashVal(key, level + 1);
        // Mode -1 gives a view of just this folder, so the recursive delete starts with the folder
        // itself and not with its children.
        if ((lastStatus = r = KpDB_FoldFldOpen(view, db, level, id, -1)) != 0) return fail(r);
        if ((r = deleteFolders(db, view, level, lastStatus)) != 0) return fail(r);
        KpDB_FoldFldClose(view);
        if ((lastStatus = r = KpDB_DataFldOpenTree(list, key, db)) != 0) return fail(r);
        const std::string folder = dbFolder();
        Recordset& rs = *list.Rs;
        if (list.RecCount > 0) {
            if (int e = rs.MoveFirst()) return failDirect(e);
            while (!rs.IsEOF()) {
                Value image;
                // Read before the delete, because the row's fields are gone afterwards.
                if (int e = rs.GetFieldValue(kFldImage, image)) return failDirect(e);
                if (int e = rs.Delete()) return failDirect(e);
                if (!image.isNull()) KpDB_ImgFilesDelete(db, folder, trimBoth(image.toText()));
                if (int e = kpdb::moveNextAfterDelete(rs)) return failDirect(e);
            }
        }
        KpDB_DataFldClose(list);
        if ((r = KpDB_CommitTrans(db)) != 0) return fail(r);
    } catch (const std::exception&) {
        return fail(lastStatus);
    }
    // Runs after the commit, so the counts of all five levels reflect the finished delete.
    return KpDB_FoldCount(db, 0);
}

// Empties the image column of the cards in the tree and deletes their files; cards and folders
// stay.
int16_t KpDB_FoldImgDeleteExpro(KpDbBase& db, const std::string& key)
{
    int16_t r = KpDB_BeginTrans(db);
    if (r != 0) {
        KpDB_ErrMsg(0, r, DbLastError, kDeleteProc, 1);
        return -1;
    }
    KpDbDataFld list;
    OpenThings open {{}, &list};
    auto fail = [&](int16_t status) {
        KpDB_ErrMsg(1, status, DbLastError, kDeleteProc, 1);
        KpDB_Rollback(db);
        open.closeAll();
        return int16_t{-1};
    };
    try {
        if ((r = KpDB_DataFldOpenTree(list, key, db)) != 0) return fail(r);
        const std::string folder = dbFolder();
        Recordset& rs = *list.Rs;
        if (list.RecCount > 0) {
            if (int e = rs.MoveFirst()) return fail(KpDB_EngineFailed(e));
            while (!rs.IsEOF()) {
                Value image;
                if (int e = rs.GetFieldValue(kFldImage, image)) return fail(KpDB_EngineFailed(e));
                // Cards without an image are passed over, which saves writing their rows.
                if (!image.isNull()) {
                    if (int e = rs.Edit()) return fail(rekeyFailed(rs, e));
                    if (int e = rs.SetFieldValue(kFldImage, Value())) return fail(rekeyFailed(rs, e));
                    // The row gives up the image name before the file is deleted, so a failed
                    // write leaves that file in place.
                    if (int e = rs.Update()) return fail(rekeyFailed(rs, e));
                    KpDB_ImgFilesDelete(db, folder, trimBoth(image.toText()));
                }
                if (int e = rs.MoveNext()) return fail(KpDB_EngineFailed(e));
            }
        }
        KpDB_DataFldClose(list);
        if ((r = KpDB_CommitTrans(db)) != 0) return fail(r);
        return 0;
    } catch (const std::exception&) {
        return fail(0);
    }
}

// ---- Moving a folder --------------------------------------------------------------------------

int16_t KpDB_FoldMoveLevel(KpDbBase& db, const std::string& destKey, const std::string& srcKey, int32_t& id,
                           const std::string& name)
{
    // Destination values 2, 7, 12 give dl = 2 and di = 12.
    const int32_t dl = KpDB_SlashVal(destKey, 1), di = KpDB_SlashVal(destKey, dl + 1);
    // Source values 3, 7, 9, 31 give sl = 3, si = 31 for the folder itself and pa = 9 for its
    // parent.
    const int32_t sl = KpDB_SlashVal(srcKey, 1), si = KpDB_SlashVal(srcKey, sl + 1), pa = KpDB_SlashVal(srcKey, sl);
    // Not a move within one level: a wrong request, not an engine failure, so no engine number
    // from an earlier failure is shown with it.
    if (sl != dl + 1) return kKpInconsistent;
    id = si;
    KpDbFoldFld s, t;
    KpDbDataFld list;
    OpenThings open {{&s, &t}, &list};
    try {
        // s shows the folder among its present siblings; t will show the destination's children in
        // the same table.
        int16_t r = KpDB_FoldFldOpen(s, db, sl, pa, 0);
        if (r != 0) return open.closeAll(), r;
        r = KpDB_FoldFldOpen(t, db, sl, di, 0);
        if (r != 0) return open.closeAll(), r;
        // Used as the folder's flag: with three children numbered 0, 1, 2 the moved folder gets 3
        // and so sorts last.
        const int32_t m = t.RecCount;
        KpDB_FoldFldClose(t);
        if ((r = KpDB_FoldFldSeekId(s, si)) != 0) return open.closeAll(), r;
        Recordset& rs = *s.Rs;
        const std::pair<std::string_view, Value> fields[] = {
            {kFldFoldName, Value(name)}, {kFldParentId, Value(int64_t{di})}, {kFldFlag1, Value(int64_t{m})}};
        if (int e = rs.Edit()) return rekeyFailed(rs, e), open.closeAll(), kKpEngineError;
        for (const auto& [field, value] : fields)
            if (int e = rs.SetFieldValue(field, value)) return rekeyFailed(rs, e), open.closeAll(), kKpEngineError;
        if (int e = rs.Update()) return rekeyFailed(rs, e), open.closeAll(), kKpEngineError;
        KpDB_FoldFldClose(s);

        // The cards still carry the old ids, so they are looked up under the source key.
        if ((r = KpDB_DataFldOpenTree(list, srcKey, db)) != 0) return open.closeAll(), r;
        const std::string nk = MakeChildFoldStr(destKey, si);
        r = dl == 2 ? KpDB_DataFldFoldRekey(list, nk) : KpDB_DataFldSetLevelId(list, dl, di);
        open.closeAll();
        if (r != 0) return r;

        // Renumbering closes the gap among the old siblings; the destination's children are then
        // numbered in the same way.
        if ((r = KpDB_FoldFldOpen(s, db, sl, pa, 0)) == 0) r = KpDB_FoldFldRenumber(s);
        open.closeAll();
        if (r != 0) return r;
        if ((r = KpDB_FoldFldOpen(t, db, sl, di, 0)) == 0) r = KpDB_FoldFldRenumber(t);
        open.closeAll();
        return r;
    } catch (const std::exception&) {
        if (s.Rs) kpdb::cancelPending(*s.Rs);
        open.closeAll();
        return KpDB_EngineFailed(5);
    }
}

// Rebuilds the folder under the destination with a new id, since another level means another
// table. The old folder is deleted last: the delete also removes cards found under the old key, so
// they must have been rekeyed by then.
int16_t KpDB_FoldMoveTree(KpDbBase& db, const std::string& destKey, const std::string& srcKey, int32_t& id,
                          const std::string& name)
{
    // nl is the level below the destination and also the position of the destination's own id: the
    // values 1, 4 give nl = 2 and di = 4. A destination on level 5 gives 6, which KpDB_FoldFldOpen
    // refuses.
    const int32_t nl = KpDB_SlashVal(destKey, 1) + 1, di = KpDB_SlashVal(destKey, nl);
    // For a level 1 source, pa just repeats the level value; opening level 1 in mode 0 ignores it.
    const int32_t sl = KpDB_SlashVal(srcKey, 1), si = KpDB_SlashVal(srcKey, sl + 1), pa = KpDB_SlashVal(srcKey, sl);
    // A move within one level belongs to KpDB_FoldMoveLevel: a wrong request, not an engine failure.
    if (sl == nl) return kKpInconsistent;
    KpDbFoldFld p, s;
    KpDbDataFld list;
    OpenThings open {{&p, &s}, &list};
    try {
        // A chain in which each database step runs only if all earlier ones succeeded; r keeps the
        // first failure.
        int16_t r = KpDB_FoldFldOpen(p, db, nl, di, 0);
        if (r == 0) r = KpDB_FoldFldOpen(s, db, sl, pa, 0);
        if (r == 0) r = KpDB_FoldFldSeekId(s, si);
        // Allows the ids 1 to 301 and returns the accepted one through id.
        if (r == 0) r = KpDB_FoldFldAddNew(p, id, di, name, 300);
        if (r == 0) r = KpDB_FoldFldRenumber(p);
        if (r == 0) r = KpDB_DataFldOpen(list, srcKey, db, 0);
        const int32_t ni = id;
        const std::string nk = MakeFoldStr(destKey, static_cast<int16_t>(nl), ni, 5);
        // Cards of sub-folders are rekeyed by the recursive calls below, under their own new keys.
        if (r == 0) r = KpDB_DataFldFoldSet(list, nk, 0);
        open.closeAll();
        if (r != 0) return r;

        if (sl < 5) {
            // s is reused, now showing the sub-folders of the folder being moved.
            if ((r = KpDB_FoldFldOpen(s, db, sl + 1, si, 0)) != 0) return open.closeAll(), r;
            Recordset& rs = *s.Rs;
            if (s.RecCount > 0) {
                if (int e = rs.MoveFirst()) return open.closeAll(), KpDB_EngineFailed(e);
                while (!rs.IsEOF()) {
                    int32_t childId = 0;
                    std::string childName;
                    if (int e = readLong(rs, kFldFoldId, childId)) return open.closeAll(), KpDB_EngineFailed(e);
                    if (int e = readText(rs, kFldFoldName, childName)) return open.closeAll(), KpDB_EngineFailed(e);
                    const std::string childKey = MakeFoldStr(srcKey, static_cast<int16_t>(sl + 1), childId, 5);
                    // The new id of a sub-folder is of no use to the caller and is dropped.
                    int32_t scratch = 0;
                    // The new folder's key becomes the destination, so the branch keeps its shape.
                    // The call also deletes the old sub-folder when it succeeds.
                    if ((r = KpDB_FoldMoveTree(db, nk, childKey, scratch, childName)) != 0) return open.closeAll(), r;
                    if (int e = rs.MoveNext()) return open.closeAll(), KpDB_EngineFailed(e);
                }
            }
            open.closeAll();
        }
        return KpDB_FoldFldDeleteExpro(db, srcKey);
    } catch (const std::exception&) {
        open.closeAll();
        return KpDB_EngineFailed(5);
    }
}

// ---- Re-keying cards --------------------------------------------------------------------------

int16_t KpDB_DataFldFoldSet(KpDbDataFld& list, const std::string& key, int16_t currentOnly)
{
    if (!list.isOpen()) return kKpNotOpen;
    if (list.RecCount == 0) return 0;
    int32_t depth, ids[5];
    KpDB_FoldKeyParts(key, depth, ids[0], ids[1], ids[2], ids[3], ids[4]);
    auto write = [&](Recordset& rs) {
        for (int level = 0; level < 5; ++level)
            if (int e = rs.SetFieldValue(kFldCabinet[level], Value(int64_t{ids[level]}))) return e;
        return 0;
    };
    Recordset& rs = *list.Rs;
    if (currentOnly != 0) {
        if (int e = rs.Edit()) return rekeyFailed(rs, e);
        if (int e = write(rs)) return rekeyFailed(rs, e);
        if (int e = rs.Update()) return rekeyFailed(rs, e);
        return 0;
    }
    return rekeyAll(list, write);
}

// Changes a single cabinet column on all cards of the list and leaves the other four alone. An
// empty list returns 0 before level is checked.
int16_t KpDB_DataFldSetLevelId(KpDbDataFld& list, int32_t level, int32_t id)
{
    if (!list.isOpen()) return kKpNotOpen;
    if (list.RecCount == 0) return 0;
    if (level < 1 || level > 5) return kKpInconsistent;
    return rekeyAll(list, [&](Recordset& rs) { return rs.SetFieldValue(kFldCabinet[level - 1], Value(int64_t{id})); });
}

// Writes Null where KpDB_DataFldFoldSet writes a number: a key of depth 2 with ids 7 and 12 gives
// 7, 12, Null, Null, Null. An id of 0 within the depth becomes Null too.
int16_t KpDB_DataFldFoldRekey(KpDbDataFld& list, const std::string& key)
{
    if (!list.isOpen()) return kKpNotOpen;
    if (list.RecCount == 0) return 0;
    int32_t depth, ids[5];
    KpDB_FoldKeyParts(key, depth, ids[0], ids[1], ids[2], ids[3], ids[4]);
    return rekeyAll(list, [&](Recordset& rs) {
        for (int level = 0; level < 5; ++level) {
            const bool set = depth >= level + 1 && ids[level] != 0;
            if (int e = rs.SetFieldValue(kFldCabinet[level], set ? Value(int64_t{ids[level]}) : Value())) return e;
        }
        return 0;
    });
}

// ---- Bulk deletes -----------------------------------------------------------------------------

int16_t KpDB_AllImgDelete(KpDbBase& db, const std::string& folder)
{
    if (!db.loaded() || folder.empty()) return kKpNotOpen;
    try {
        return walkCards(db, [&](Recordset& rs) {
            std::string name;
            if (int e = readText(rs, kFldImage, name)) return e;
            name = trimBoth(name);
            if (name.empty()) return 0;
            // kJetRecordTooLarge is tolerated in all three steps, so such a card does not stop the
            // walk and its files are still deleted.
            if (int e = rs.Edit(); e && e != kJetRecordTooLarge) return e;
            if (int e = rs.SetFieldValue(kFldImage, Value()); e && e != kJetRecordTooLarge) return e;
            if (int e = rs.Update(); e && e != kJetRecordTooLarge) return e;
            // A tolerated error can leave the edit open; it is dropped before the walk moves on.
            kpdb::cancelPending(rs);
            KpDB_ImgFilesDelete(db, folder, name);
            return 0;
        });
    } catch (const std::exception&) {
        return KpDB_EngineFailed(5);
    }
}

namespace {

int16_t deleteCards(KpDbBase& db, const std::string& folder, bool onlyFlag2Zero)
{
    if (!db.loaded() || folder.empty()) return kKpNotOpen;
    try {
        return walkCards(db, [&](Recordset& rs) {
            if (onlyFlag2Zero) {
                Value flag;
                if (int e = rs.GetFieldValue(kFldFlag2, flag)) return e;
                // A card goes only if its flag is really 0; Null does not count as 0 and keeps the
                // card.
                if (flag.isNull() || flag.toLong() != 0) return 0;
            }
            std::string name;
            // The name is taken before the delete and the files are removed after it, so a card
            // that could not be deleted keeps its files.
            if (int e = readText(rs, kFldImage, name)) return e;
            if (int e = rs.Delete()) return e;
            KpDB_ImgFilesDelete(db, folder, trimBoth(name));
            return 0;
        });
    } catch (const std::exception&) {
        return KpDB_EngineFailed(5);
    }
}

} // namespace

int16_t KpDB_AllDataDelete(KpDbBase& db, const std::string& folder) { return deleteCards(db, folder, false); }

int16_t KpDB_Flag2ZeroDataDelete(KpDbBase& db, const std::string& folder) { return deleteCards(db, folder, true); }

// Clears the folder tables from level 5 up to level 1, children before their parents, and keeps
// the level 1 folder with id 1. Card rows are not touched.
int16_t KpDB_AllFoldDelete(KpDbBase& db)
{
    if (!db.loaded()) return kKpNotOpen;
    try {
        for (int level = 4; level >= 1; --level)
            if (const int16_t r = KpDB_FoldTableClear(*db.RsFold[level], 0, 0)) return r;
        return KpDB_FoldTableClear(*db.RsFold[0], -1, 1);
    } catch (const std::exception&) {
        return -1;
    }
}

// Deletes the table's rows one by one. keepId counts only when keepFlag is exactly -1; with any
// other value all rows go.
int16_t KpDB_FoldTableClear(Recordset& table, int16_t keepFlag, int32_t keepId)
{
    // Folders added since the set was opened must be seen, or they would survive the clearing.
    if (int e = table.Requery()) return KpDB_EngineFailed(e);
    if (table.RecordCount() == 0) return 0;
    if (int e = table.MoveFirst()) return KpDB_EngineFailed(e);
    while (!table.IsEOF()) {
        int32_t id = 0;
        if (int e = readLong(table, kFldFoldId, id)) return KpDB_EngineFailed(e);
        if (!(keepFlag == -1 && id == keepId))
            if (int e = table.Delete()) return KpDB_EngineFailed(e);
        if (int e = kpdb::moveNextAfterDelete(table)) return KpDB_EngineFailed(e);
    }
    return 0;
}
