/*
 * Copies cards from the open card database into a second database as new rows. The target is
 * opened first; then, for a card, the source row is found, a row with a new id is added, the
 * listed columns are copied and the image files follow. The steps hand over through current
 * records: the lookup leaves source.RsCard on the card, the add leaves target.RsCard on the new
 * row, and the field copy works on those two. DbLastError carries the engine's number beside the
 * returned status, so cleanup has to preserve it. A sorted walk over the cards and a program path
 * test stand apart from this.
 */
#include "card/database/kpdb_export.h"

#include <exception>
#include <filesystem>
#include <sys/stat.h>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_images.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_util_p.h"
#include "card/frame/kankyou.h"
#include "platform/fileops/fileops.h"
#include "platform/text/text.h"

using namespace kv::dao;
using kpdb::readLong;
using kpdb::trimBoth;
namespace fs = std::filesystem;

namespace {

constexpr const char* kExportProc = "Exp_KpDB_Export";
constexpr const char* kAddProc = "Exp_KpDB_DataAddNew";

// The 33 columns copied from the source card, in this order.
constexpr std::string_view kCopiedColumns[] = {
    "ﾌﾗｸﾞ1", "ﾌﾗｸﾞ2", "名前", "名前ﾖﾐ", "会社", "会社ﾖﾐ", "部署", "役職", "〒", "〒2", "住所",
    "住所2", "TEL", "TEL2", "TEL3", "FAX", "FAX2", "FAX3", "E-MAIL", "E-MAIL2", "ﾒﾓ", "ﾒﾓ2",
    "ﾒﾓ3", "登録日", "確認", "日付1", "日付2", "ﾁｪｯｸ1", "ﾁｪｯｸ2", "ﾁｪｯｸ3", "ﾁｪｯｸ4", "ﾁｪｯｸ5", "ﾁｪｯｸ6"};
// A column added to the list or taken from it needs this count changed with it.
static_assert(std::size(kCopiedColumns) == 33);

// Asks the file system whether both paths lead to one file, so different spellings and links
// compare equal. An empty path or a failing lookup, such as a missing file, counts as not the
// same.
bool sameFile(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

bool isFile(const std::string& path)
{
    // With an error_code a missing path gives false instead of an exception.
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Puts one slash between the parts: /a and 5.jpg, or /a/ and 5.jpg, both give /a/5.jpg. An empty
// folder leaves the bare name, which is then relative.
std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Works from CardDbPath, not from the source object given to the export: /data/cards.db gives
// /data/, and a path without a slash gives an empty string.
std::string sourceFolder()
{
    const size_t slash = CardDbPath.rfind('/');
    return slash == std::string::npos ? std::string() : CardDbPath.substr(0, slash + 1);
}

std::string withoutBlanks(std::string s)
{
    std::erase(s, ' ');
    return s;
}

} // namespace

// A match with either CardDbPath or the name of the database that MainDb has open is enough.
bool Exp_KpDB_IsOpenDb(const std::string& path)
{
    const std::string p = trimBoth(path);
    if (sameFile(p, CardDbPath)) return true;
    return MainDb.Database && sameFile(p, MainDb.Database->Name());
}

int16_t Exp_KpDB_Open(KpDbBase& target, const std::string& path, Workspace& ws)
{
    // Counts what has been opened so far: 1 workspace set, 2 database, 3 cards, 4 top folders. A
    // failure closes just what was reached, in reverse order.
    int state = 0;
    auto closeByState = [&] {
        if (state >= 4 && target.RsFold[0]) target.RsFold[0]->Close();
        target.RsFold[0].reset();
        if (state >= 3 && target.RsCard) target.RsCard->Close();
        target.RsCard.reset();
        if (state >= 2 && target.Database) target.Database->Close();
        target.Database = nullptr;
        target.Workspace = nullptr;
    };
    auto failWith = [&](int16_t code) {
        // Closing may replace the engine's number, so the one of the original failure is put back
        // afterwards.
        const int16_t saved = DbLastError;
        closeByState();
        target.Status = 0;
        DbLastError = saved;
        return code;
    };
    try {
        target.Status = kDbStatusOpening;
        target.Workspace = &ws;
        state = 1;
        const std::string file = trimBoth(path);
        // The open card database is never a target, whatever the spelling of its path: copying
        // cards into the database they are read from would read what it writes.
        if (Exp_KpDB_IsOpenDb(file)) {
            DbLastError = kJetFileInUse;
            return failWith(kKpEngineError);
        }
        Database* db = ws.OpenDatabase(file, true, false);
        if (!db) return failWith(KpDB_EngineFailed(Err().Number));
        target.Database = db;
        state = 2;
        const int16_t layout = KpDB_SchemaCheck(*db);
        if (layout < 0) return failWith(layout);
        // These two layouts are upgraded before a recordset is opened on the tables; any other
        // layout code that is not negative goes on unchanged.
        if (layout == kLayoutSingleLevel || layout == kLayoutFiveLevels) {
            int16_t unused = 0;
            if (const int16_t r = KpDB_SchemaUpgrade(ws, *db, unused)) return failWith(r);
        }
        target.RsCard = db->OpenRecordset(kTblCard, dbOpenDynaset, dbDenyWrite);
        if (!target.RsCard) return failWith(KpDB_EngineFailed(Err().Number));
        state = 3;
        target.RsFold[0] = db->OpenRecordset(kTblFold[0], dbOpenDynaset);
        if (!target.RsFold[0]) return failWith(KpDB_EngineFailed(Err().Number));
        state = 4;
        Recordset& fold = *target.RsFold[0];
        target.CntFold[0] = 0;
        // The engine counts the rows visited so far, so the last row is visited before the count
        // is read. The moves would fail on an empty set, hence the test.
        if (fold.RecordCount() > 0) {
            if (int e = fold.MoveLast()) return failWith(KpDB_EngineFailed(e));
            target.CntFold[0] = static_cast<int32_t>(fold.RecordCount());
            if (int e = fold.MoveFirst()) return failWith(KpDB_EngineFailed(e));
        }
        target.Status |= kDbStatusLoaded;
        return 0;
    } catch (const std::exception&) {
        return failWith(KpDB_EngineFailed(5));
    }
}

int16_t Exp_KpDB_Close(KpDbBase& target)
{
    int16_t result = 0;
    // Records a failure and lets the closing go on. If two steps fail, DbLastError ends with the
    // number of the later one.
    auto step = [&](int e) {
        if (e == 0) return;
        DbLastError = static_cast<int16_t>(e);
        result = kKpEngineError;
        if (e == kJetDiskFull) KpDB_Host().ErrMsgShow(1006, 1, "Exp_KpDB_Close");
    };
    // Recordsets are closed before the database they belong to. A target that is not loaded skips
    // all this and just has its counts cleared.
    if (target.loaded()) {
        target.Status = 0;
        if (target.RsFold[0]) step(target.RsFold[0]->Close());
        target.RsFold[0].reset();
        if (target.RsCard) step(target.RsCard->Close());
        target.RsCard.reset();
        if (target.Database) step(target.Database->Close());
        target.Database = nullptr;
        target.Workspace = nullptr;
    }
    for (int32_t& count : target.CntFold) count = 0;
    return result;
}

int16_t Exp_KpDB_Export(KpDbBase& target, const std::string& key, const std::string& folder, KpDbBase& source,
                        int16_t mode)
{
    KpDbHost& host = KpDB_Host();
    // Taken once, before anything is added; the loop below accounts for its own additions through
    // count.
    const int32_t n = Exp_KpDB_FoldCount(target, key);
    if (mode == 0) {
        int32_t id = host.NinCurCardId();
        if (id == 0 || id == -1) return 0;
        // The folder limit is 9999 cards: with 9998 present the new card is accepted, with 9999 it
        // is refused and 0 is returned.
        if (n + 1 > 9999) {
            host.ErrMsgShow(2520, 1, kExportProc);
            return 0;
        }
        return Exp_KpDB_DataAddNew(target, key, folder, source, id) == 0 ? 1 : -1;
    }
    int16_t count = 0;
    for (const std::string& cell : host.ListedCardIds()) {
        int32_t id = KpDB_SlashVal(withoutBlanks(cell), 1);
        // With n = 9990 nine cards go in; at the tenth, 9990 + 9 + 1 = 10000 exceeds the limit,
        // the message is shown and 9 is returned.
        if (n + count + 1 > 9999) {
            host.ErrMsgShow(2520, 2, kExportProc);
            break;
        }
        // The first failing card ends the export with -1, whatever number went in before it.
        if (Exp_KpDB_DataAddNew(target, key, folder, source, id) != 0) return -1;
        ++count;
    }
    return count;
}

int16_t Exp_KpDB_DataAddNew(KpDbBase& target, const std::string& key, const std::string& folder, KpDbBase& source,
                            int32_t& cardId)
{
    std::string image;
    // Besides giving the image name, this leaves source.RsCard on the card, which the field copy
    // below reads from.
    int16_t r = KpDB_FindCardId(source, cardId, image);
    if (r != 0) {
        KpDB_ErrMsg(0, r, DbLastError, "KpDB_FindCardId", 1);
        return -1;
    }
    std::string face, back, rif;
    bool hasFace = false, hasBack = false, hasRif = false;
    if (!image.empty()) {
        face = sourceFolder() + image;
        back = GetBackFileName(face);
        rif = GetRifFileName(face);
        hasFace = isFile(face);
        hasBack = isFile(back);
        hasRif = isFile(rif);
    }
    int32_t newId = 0;
    std::string targetFace;
    // The row gets an image name only when the face file exists. A result of 1, the new row not
    // being current, is handled as a failure too, because the field copy would then edit some
    // other card.
    r = Exp_KpDB_AddCard(target, newId, key, folder, targetFace, hasFace ? -1 : 0);
    if (r == 0) r = Exp_KpDB_CopyFields(*target.RsCard, *source.RsCard);
    if (r != 0) {
        KpDB_ErrMsg(0, r, DbLastError, kAddProc, 2);
        return -1;
    }
    // The back and rif files accompany a face; without one they are not copied.
    if (!hasFace) return 0;
    // The copy has to follow the add, as the target file name is built from the new card's id.
    if (!kv::fileops::copyFile(face, targetFace, kv::fileops::Overwrite::Fail)) {
        KpDB_Host().ErrMsgShow(2916, 3, kAddProc);
        KpDB_Host().ErrMsgShow(2919, 3, kAddProc);
        return -1;
    }
    // These companion files are optional: a failed copy of one does not change the result.
    if (hasBack) (void)kv::fileops::copyFile(back, GetBackFileName(targetFace), kv::fileops::Overwrite::Fail);
    if (hasRif) (void)kv::fileops::copyFile(rif, GetRifFileName(targetFace), kv::fileops::Overwrite::Fail);
    return 0;
}

// Keeps one AddNew pending while ids derived from GetIdToTime are tried, until both the image
// folder and the table accept one. cardId and facePath are overwritten on each attempt, so rely on
// them only when the result is 0 or 1.
int16_t Exp_KpDB_AddCard(KpDbBase& target, int32_t& cardId, const std::string& key, const std::string& folder,
                         std::string& facePath, int16_t imageFlag, const std::function<int16_t(Recordset&)>& fill,
                         const std::function<bool(const std::string&)>& imageTaken)
{
    Recordset* rs = target.RsCard.get();
    auto fail = [&](int number) {
        KpDB_EngineFailed(number);
        const int16_t saved = DbLastError;
        if (rs) kpdb::cancelPending(*rs);
        DbLastError = saved;
        return kKpEngineError;
    };
    try {
        if (!rs) return fail(91);
        if (int e = rs->AddNew()) return fail(e);
        int32_t depth, ids[5];
        KpDB_FoldKeyParts(key, depth, ids[0], ids[1], ids[2], ids[3], ids[4]);
        int32_t previous = 0;
        bool stored = false;
        // Allows 1502 attempts, t = 0 to 1501; if none succeeds the pending row is cancelled and
        // kKpNoFreeId returned.
        for (int t = 0; t <= 1501 && !stored; ++t) {
            std::string date, stamp;
            KpDB_NowTexts(date, stamp);
            const int64_t base = KpDB_Host().GetIdToTime();
            // With a steady base of 1000 the attempts are 1000, 1001, 1002. The base is read anew
            // each time: if it is 1005 from the second attempt on, 1001 is still tried second,
            // then 1005 + 2 = 1007.
            const int64_t next = (t == 1 && previous > 0) ? int64_t{previous} + 1 : base + t;
            // Past the 32-bit range the id wraps round: 2147483648 becomes -2147483648, so
            // negative ids can occur.
            const int32_t candidate = static_cast<int32_t>(static_cast<uint32_t>(next));
            cardId = candidate;
            previous = candidate;
            // Exp_KpDB_Export takes 0 and -1 to mean that there is no card, so neither may become
            // an id.
            if (candidate == 0 || candidate == -1) continue;
            const std::string name = GetImageFileName(candidate);
            facePath = joinPath(folder, name);
            // Any entry of the image's name, a link to nothing included, keeps the id from use.
            struct stat taken {};
            if (imageTaken ? imageTaken(name) : ::lstat(facePath.c_str(), &taken) == 0) continue;
            int e = rs->SetFieldValue(kFldCardId, Value(int64_t{candidate}));
            for (int level = 0; level < 5 && !e; ++level)
                if (depth >= level + 1) e = rs->SetFieldValue(kFldCabinet[level], Value(int64_t{ids[level]}));
            if (!e) e = rs->SetFieldValue(kFldFlag1, Value(0));
            if (!e) e = rs->SetFieldValue(kFldImage, imageFlag != 0 ? Value(name) : Value());
            if (!e) e = rs->SetFieldValue("登録日", Value(date));
            if (!e) e = rs->SetFieldValue("更新日", Value(date));
            if (!e) e = rs->SetFieldValue("登録日2", Value(stamp));
            if (!e) e = rs->SetFieldValue("更新日2", Value(stamp));
            // A duplicate is no failure here: the same pending row gets the next candidate and its
            // fields are set again.
            if (e == kJetDuplicateKey) continue;
            if (e) return fail(e);
            // If the write below gives kKpSoft, the next candidate comes through here again, so
            // fill must bear being called more than once for one card.
            if (fill)
                if (const int16_t f = fill(*rs)) {
                    rs->CancelUpdate();
                    return f;
                }
            const int16_t r = KpDB_RecUpdate(*rs);
            if (r == kKpOk) stored = true;
            else if (r != kKpSoft) return fail(DbLastError);
        }
        if (!stored) {
            rs->CancelUpdate();
            return kKpNoFreeId;
        }
        // Whether the new card is the set's last row, told by its bookmark: reading the last
        // row's id would read that row (and the rows around it) for every card added.
        const int64_t added = rs->LastModified();
        if (int e = rs->MoveLast()) return fail(e);
        return rs->Bookmark() != added ? 1 : 0;
    } catch (const std::exception&) {
        return fail(5);
    }
}

// Searches by id and leaves RsCard on the hit. image is assigned only on success and otherwise
// keeps the caller's value.
int16_t KpDB_FindCardId(KpDbBase& db, int32_t cardId, std::string& image)
{
    if (!db.loaded()) return kKpNotOpen;
    try {
        Recordset& rs = *db.RsCard;
        if (int e = rs.FindFirst(std::string(kFldCardId) + " = " + std::to_string(cardId))) return KpDB_EngineFailed(e);
        // A search without a hit may leave the set on an unrelated row, so the position is tested
        // here and the id compared below.
        if (rs.IsBOF() || rs.IsEOF()) return kKpSoft;
        int32_t id = 0;
        if (int e = readLong(rs, kFldCardId, id)) return KpDB_EngineFailed(e);
        if (id != cardId) return kKpSoft;
        std::string v;
        if (int e = kpdb::readText(rs, kFldImage, v)) return KpDB_EngineFailed(e);
        image = trimBoth(v);
        return 0;
    } catch (const std::exception&) {
        return KpDB_EngineFailed(5);
    }
}

int32_t Exp_KpDB_FoldCount(KpDbBase& db, const std::string& key)
{
    try {
        if (!db.RsCard) return 0;
        Recordset& rs = *db.RsCard;
        // Filter has no effect on rs itself but on recordsets opened from it; it is cleared
        // afterwards so that later opens are not narrowed.
        rs.Filter = KpDB_FoldFilter(key, 0);
        auto folder = rs.OpenRecordset();
        rs.Filter.clear();
        if (!folder) return 0;
        int32_t count = 0;
        if (folder->RecordCount() != 0 && folder->MoveLast() == 0) count = static_cast<int32_t>(folder->RecordCount());
        folder->Close();
        return count;
    } catch (const std::exception&) {
        return 0;
    }
}

// Copies from the source's current record to the target's. 登録日, just set by the add, is
// overwritten with the source's date, while 更新日, 登録日2 and 更新日2 are not in the list and keep what
// the add gave them.
int16_t Exp_KpDB_CopyFields(Recordset& target, Recordset& source)
{
    try {
        if (int e = target.Edit()) return KpDB_EngineFailed(e);
        for (std::string_view column : kCopiedColumns) {
            Value v;
            int e = source.GetFieldValue(column, v);
            if (!e) e = target.SetFieldValue(column, v);
            if (e) {
                KpDB_EngineFailed(e);
                // The number of the failed column is kept across the cancel, which may change it.
                const int16_t saved = DbLastError;
                kpdb::cancelPending(target);
                DbLastError = saved;
                return kKpEngineError;
            }
        }
        if (int e = target.Update()) {
            KpDB_EngineFailed(e);
            const int16_t saved = DbLastError;
            kpdb::cancelPending(target);
            DbLastError = saved;
            return kKpEngineError;
        }
        return 0;
    } catch (const std::exception&) {
        kpdb::cancelPending(target);
        return KpDB_EngineFailed(5);
    }
}

// Reads from MainDb, not from a database passed in. out is replaced on success and left as it was
// on failure.
int16_t Exp_KpDB_OpenSorted(int16_t& sortMode, std::unique_ptr<Recordset>& out)
{
    try {
        if (!MainDb.RsCard) return KpDB_EngineFailed(91);
        Recordset& rs = *MainDb.RsCard;
        // Brings in cards added since the set was opened.
        if (int e = rs.Requery()) return KpDB_EngineFailed(e);
        rs.Sort = KpDB_SortText(sortMode);
        rs.Filter.clear();
        auto sorted = rs.OpenRecordset();
        rs.Sort.clear();
        rs.Filter.clear();
        if (!sorted) return KpDB_EngineFailed(Err().Number);
        out = std::move(sorted);
        return 0;
    } catch (const std::exception&) {
        return KpDB_EngineFailed(5);
    }
}

bool Exp_IsOutlookExe(const std::string& path)
{
    try {
        const std::string p = trimBoth(path);
        constexpr std::string_view kName = "Outlook.exe";
        // The length is tested first because the subtraction would wrap round for a shorter path.
        return p.size() >= kName.size() && kv::text::equalsNoCase(std::string_view(p).substr(p.size() - kName.size()), kName);
    } catch (const std::exception&) {
        return false;
    }
}
