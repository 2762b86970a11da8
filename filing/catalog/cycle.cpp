// The refresh cycle: CheckInit, CheckCatalog (both forms), CheckClear, CheckEnd.

#include "filing/catalog/catalog_p.h"


#include "platform/paths/paths.h"

using namespace kv::dao;
using namespace zuvcat;

namespace {

// Marks every row of one file with `mark` in one statement. The mark sits after the thumbnail
// blocks and the engine rewrites a row whole, so rows already holding the mark are left alone.
short markFileRows(Database* db, const std::string& cond, const std::vector<Value>& args, long mark)
{
    std::vector<Value> bound {Value(int64_t {mark})};
    bound.insert(bound.end(), args.begin(), args.end());
    bound.push_back(Value(int64_t {mark}));
    const std::string jet = "UPDATE 画像V30L10 SET 存在ﾁｪｯｸ = ? WHERE " + cond + " AND (存在ﾁｪｯｸ <> ? OR 存在ﾁｪｯｸ Is Null)";
    const int e = retryLocked([&] { return db->Execute(jet, bound); });
    return e ? saveCode(e) : 0;
}

// The name a file is remembered under among the files a cycle has seen: its rows' folder and
// name as the catalog keeps them.
std::string seenKey(const char* path)
{
    const SplitPath p = splitPath(path);
    return joinPath(p.folder, p.name);
}

int32_t cyclePackColour(const ISTOPIC& t)
{
    return static_cast<int32_t>((uint32_t{t.colour[0]} << 24) | (uint32_t{t.colour[1]} << 16) | (uint32_t{t.colour[2]} << 8) |
                                t.colour[3]);
}

} // namespace

short CZuvCatalog::CheckInit(const char* folder, int*, int, int, long* version)
{
    Database* db = m_db[0];
    if (!db) return ZUV_CAT_OPEN_ERR;
    if (!db->TableDefs(kVersion)) return fromJet(Err().Number, ZUV_CAT_OPEN_ERR) == ZUV_CAT_NO_MEMORY ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR;
    int err = 0;
    auto ver = query(db, "SELECT * FROM ﾊﾞｰｼﾞｮﾝ", {}, dbReadOnly, err);
    if (!ver) return err == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR;
    if (ver->IsEOF()) return ZUV_CAT_READ_ERR;
    Value v;
    if (ver->GetFieldValue("バージョン情報", v) || v.isNull()) return ZUV_CAT_READ_ERR;
    const auto stored = static_cast<int32_t>(v.toLong());
    if (stored != ZUV_CATALOG_V30L10) {
        if (version) *version = stored;
        return stored < ZUV_CATALOG_V30L10 ? ZUV_CAT_OLDER : ZUV_CAT_NEWER;
    }
    // A new cycle: what the last one saw is forgotten (its start clears every row's mark).
    m_seen.clear();
    m_allSeen = false;
    auto rows = query(db, "SELECT 存在ﾁｪｯｸ, ﾊﾟｽ名 FROM 画像V30L10", {}, dbReadOnly, err);
    if (!rows) return err == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR;
    if (rows->IsEOF()) {
        m_mark = 0;
        return ZUV_CAT_NOT_FOUND;
    }
    Value mark, folderValue;
    for (;; rows->MoveNext()) {
        if (rows->IsEOF()) {
            m_mark = 0;
            return ZUV_CAT_NOT_FOUND;
        }
        int e = rows->GetFieldValue("存在ﾁｪｯｸ", mark);
        if (!e) e = rows->GetFieldValue("ﾊﾟｽ名", folderValue);
        if (e == kJetRecordDeleted) continue;
        if (e) return ZUV_CAT_READ_ERR;
        break;
    }
    m_mark = mark.toLong() == 0 ? -1 : 0;
    if (m_trash || m_openMode == 1) return 0;
    // The catalog moved with its folder when its rows name another folder (compared as files).
    const std::string stored_folder = folderValue.toText();
    const std::string given = folder ? folder : "";
    if (stored_folder != given && !kv::paths::samePath(stored_folder, given)) return ZUV_CAT_OTHER_FOLDER;
    return 0;
}

short CZuvCatalog::CheckCatalog(ZUV_DATAINF* record, int update) { return CheckCatalog(record, update, nullptr); }

short CZuvCatalog::CheckCatalog(ZUV_DATAINF* record, int update, int32_t* thumbFlag)
{
    return CheckCatalog(record, update, thumbFlag, nullptr, nullptr);
}

short CZuvCatalog::CheckCatalog(ZUV_DATAINF* record, int update, int32_t* thumbFlag, ZUV_DATAINF* shown, int* shownFound)
{
    if (shownFound) *shownFound = 0;
    Database* db = m_db[0];
    if (!record || !db) return ZUV_CAT_OPEN_ERR;
    const Date created = toDate(record->created), modified = toDate(record->modified);
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(record->path), m_openMode != 1, args);
    const bool writes = m_openMode != 1 && update == 1;
    // One statement reads the first row's figures (a copied set: no second read per row); the
    // thumbnail blocks are not among the columns.
    const char* columns = shown ? "SELECT 総頁数, 作成時刻, 更新時刻, 存在ﾁｪｯｸ, ｻﾑﾈｲﾙ情報有無, 表示頁, 頁, 用紙ｻｲｽﾞ, 色数 FROM 画像V30L10 WHERE "
                                : "SELECT 総頁数, 作成時刻, 更新時刻, 存在ﾁｪｯｸ, ｻﾑﾈｲﾙ情報有無 FROM 画像V30L10 WHERE ";
    auto rs = db->OpenRecordset(columns + cond, dbOpenSnapshot, dbReadOnly, args);
    if (!rs) return Err().Number == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_OPEN_ERR;
    if (rs->IsEOF()) return ZUV_CAT_NO_ROWS;
    const long opposite = m_mark == 0 ? -1 : 0;
    Value c, m, total, mark;
    int e = rs->GetFieldValue("作成時刻", c);
    if (!e) e = rs->GetFieldValue("更新時刻", m);
    if (!e) e = rs->GetFieldValue("総頁数", total);
    if (!e) e = rs->GetFieldValue("存在ﾁｪｯｸ", mark);
    if (e) return e == kJetRecordDeleted ? ZUV_CAT_VANISHED : ZUV_CAT_READ_ERR;
    // A file seen by this cycle holds the cycle's mark, whatever its rows hold on disk.
    const std::string key = seenKey(record->path);
    if (m_allSeen || m_seen.count(key)) mark = Value(int64_t {m_mark});
    const bool unchanged = c.kind() == Value::Kind::Date && c.toDate() == created && m.kind() == Value::Kind::Date &&
                           m.toDate() == modified && !total.isNull() && total.toLong() == record->totalPages &&
                           !mark.isNull() && mark.toLong() == opposite;
    if (!unchanged) return ZUV_CAT_CHANGED;
    if (thumbFlag || shown) {
        // Every row of the file's page count carries its thumbnail (the first row is one of them).
        // The page last shown is the first row's; its row is the first with that page number.
        Value shownPage;
        bool seeking = shown && shownFound && !rs->GetFieldValue("表示頁", shownPage);
        int32_t all = 1;
        for (; ((thumbFlag && all) || seeking) && !rs->IsEOF(); rs->MoveNext()) {
            if (seeking) {
                Value page;
                if (rs->GetFieldValue("頁", page)) {
                    seeking = false;
                } else if (!page.isNull() && page.toLong() == shownPage.toLong()) {
                    seeking = false;
                    Value v[5];
                    const char* names[5] = {"作成時刻", "更新時刻", "総頁数", "用紙ｻｲｽﾞ", "色数"};
                    bool read = true;
                    for (int i = 0; i < 5 && read; ++i) read = rs->GetFieldValue(names[i], v[i]) == 0;
                    if (read) {
                        shown->created = fromDate(v[0].toDate());
                        shown->modified = fromDate(v[1].toDate());
                        shown->totalPages = static_cast<uint32_t>(v[2].toLong());
                        shown->page = static_cast<uint32_t>(page.toLong());
                        shown->paperSize = static_cast<uint8_t>(v[3].toLong());
                        shown->colourBits = static_cast<int16_t>(v[4].toLong());
                        *shownFound = 1;
                    }
                }
            }
            if (!thumbFlag || !all) continue;
            Value t, f;
            if (rs->GetFieldValue("総頁数", t) || rs->GetFieldValue("ｻﾑﾈｲﾙ情報有無", f)) return ZUV_CAT_READ_ERR;
            if (t.isNull() || t.toLong() != record->totalPages) continue;
            if (f.isNull() || f.toLong() != 1) all = 0;
        }
        if (thumbFlag) *thumbFlag = all;
    }
    if (!writes) return 0;
    // Marked in memory: a row is rewritten whole, thumbnails and all, to change its mark, and an
    // unchanged file is the common case of a refresh. CheckEnd keeps the rows of the files seen.
    m_seen.insert(key);
    return 0;
}

short CZuvCatalog::CheckCatalog(ZUV_DATAINF* record, ISTOPIC topic, int update)
{
    if (m_openMode == 1) return 0;
    Database* db = m_db[0];
    if (!record || !db) return ZUV_CAT_OPEN_ERR;
    std::string foundPath;
    {
        auto rs = db->OpenRecordset(kImage, dbOpenTable, dbReadOnly);
        if (!rs) return Err().Number == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_OPEN_ERR;
        if (rs->SetCurrentIndex(kAttrIndex)) return ZUV_CAT_OPEN_ERR;
        const std::vector<Value> keys = {Value(toDate(record->created)), Value(toDate(record->modified)), Value(topic.brightness),
                                         Value(int64_t{cyclePackColour(topic)}), Value(topic.spectrumX), Value(topic.spectrumY)};
        if (rs->Seek("=", keys) || rs->NoMatch()) return ZUV_CAT_NOT_FOUND;
        Value folder, name;
        int e = rs->GetFieldValue("ﾊﾟｽ名", folder);
        if (!e) e = rs->GetFieldValue("ﾌｧｲﾙ名", name);
        if (e) return e == kJetRecordDeleted ? ZUV_CAT_VANISHED : ZUV_CAT_READ_ERR;
        foundPath = joinPath(folder.toText(), name.toText());
    }
    if (foundPath == record->path) return ZUV_CAT_NOT_FOUND;  // its own rows: not a renamed file
    // Rows of a file that is still there are that file's (this one is a copy with the same times,
    // or a twin): taking them would strip the other file of its rows and keywords.
    if (fileExists(foundPath)) return ZUV_CAT_NOT_FOUND;
    const short renamed = UpdateFileName(foundPath.c_str(), record->path);
    if (renamed == ZUV_CAT_OPEN_ERR || renamed == ZUV_CAT_WRITE_ERR || renamed == ZUV_CAT_NOT_FOUND) return renamed;
    if (renamed) return ZUV_CAT_FAIL;
    if (update == 0) return 0;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(record->path), true, args);
    int err = 0;
    auto rs = query(db, "SELECT ﾌｧｲﾙ名 FROM 画像V30L10 WHERE " + cond, args, dbReadOnly, err);
    if (!rs) return err == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_OPEN_ERR;
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    rs.reset();
    Txn txn(*m_ws);
    return finish(txn, markFileRows(db, cond, args, m_mark));
}

short CZuvCatalog::CheckClear(long value)
{
    if (m_openMode == 1) return 0;
    Database* db = m_db[0];
    if (!db) return ZUV_CAT_OPEN_ERR;
    // One statement over the rows that carry another mark (found through the mark's index): a
    // row is rewritten whole, thumbnails and all, so rows that already hold the value are left
    // alone. The statement is all or nothing inside the transaction.
    const std::string v = std::to_string(value);
    const std::string jet = "UPDATE 画像V30L10 SET 存在ﾁｪｯｸ = " + v + " WHERE 存在ﾁｪｯｸ < " + v + " OR 存在ﾁｪｯｸ > " + v +
                            " OR 存在ﾁｪｯｸ Is Null";
    Txn txn(*m_ws);
    const int e = retryLocked([&] { return db->Execute(jet); });
    // Every row holds the value now: no file counts as seen any longer.
    if (e == 0) {
        m_seen.clear();
        m_allSeen = false;
    }
    if (e == kJetDiskFull) return finish(txn, ZUV_CAT_DISK_FULL);
    if (e == kJetOutOfMemory) return finish(txn, ZUV_CAT_NO_MEMORY);
    return finish(txn, e ? ZUV_CAT_WRITE_ERR : 0);
}

short CZuvCatalog::CheckEnd()
{
    if (m_openMode == 1) return 0;
    Database* db = m_db[0];
    const long opposite = m_mark == 0 ? -1 : 0;
    int err = 0;
    Txn txn(*m_ws);
    auto rs = query(db, "SELECT 画像ID, ﾊﾟｽ名, ﾌｧｲﾙ名 FROM 画像V30L10 WHERE 存在ﾁｪｯｸ = ?", {Value(int64_t{opposite})},
                    dbPessimistic, err);
    int64_t seenRows = 0;
    if (!rs) return err == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        Value id, folder, name;
        if (rs->GetFieldValue("画像ID", id) || id.isNull()) continue;
        // The rows of a file this cycle saw stay (they are marked in memory only); a row whose
        // file cannot be read back stays too.
        if (rs->GetFieldValue("ﾊﾟｽ名", folder) || rs->GetFieldValue("ﾌｧｲﾙ名", name)) continue;
        if (m_allSeen || m_seen.count(joinPath(folder.toText(), name.toText()))) {
            ++seenRows;
            continue;
        }
        for (const char* jet : {"SELECT 画像ID FROM ｷｰﾜｰﾄﾞ WHERE 画像ID = ?", "SELECT ID FROM 検索 WHERE ID = ?"}) {
            auto dep = query(db, jet, {id}, dbPessimistic, err);
            if (!dep) return finish(txn, err == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR);
            for (; !dep->IsEOF(); dep->MoveNext()) dep->Delete();
        }
        rs->Delete();
    }
    rs.reset();
    // Every row left is the cycle's. The marks on disk are made one again, the smaller group
    // rewritten: the files seen unchanged (most of a folder, as a rule) or those written anew.
    if (seenRows > 0) {
        auto written = query(db, "SELECT 画像ID FROM 画像V30L10 WHERE 存在ﾁｪｯｸ = ?", {Value(int64_t{m_mark})}, dbReadOnly, err);
        if (!written) return finish(txn, err == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR);
        const bool toCycleMark = seenRows <= written->RecordCount();
        written.reset();
        const long from = toCycleMark ? opposite : m_mark, to = toCycleMark ? m_mark : opposite;
        const std::vector<Value> bound {Value(int64_t{to}), Value(int64_t{from})};
        const int e = retryLocked([&] { return db->Execute("UPDATE 画像V30L10 SET 存在ﾁｪｯｸ = ? WHERE 存在ﾁｪｯｸ = ?", bound); });
        if (e) return finish(txn, saveCode(e));
        // Every row holds the cycle's mark now, on disk or (rows left at the other value) for
        // this object: until the next cycle, a check finds each file already seen.
        m_seen.clear();
        m_allSeen = !toCycleMark;
    }
    return finish(txn, 0);
}
