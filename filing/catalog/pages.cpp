// Renames and page bookkeeping.

#include "filing/catalog/catalog_p.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

using namespace kv::dao;
using namespace zuvcat;

namespace {

// Keeps catalog rows in step with files that are renamed, moved, reordered or given a different
// number of pages, and answers small page questions from a file's page 1 row. Most editing methods
// turn a path into a key condition, open the matching rows in a transaction and pass their result
// code to finish. Replacing a file's rows spans several calls: BeginReplaceRows notes the old row
// ids and opens a batch, new rows are written for the same path, then EndReplaceRows moves the old
// rows' data onto them through carryOver and closes the batch. The m_replace fields carry the
// state between those calls.
short pageOpenCode(int err) { return err == kJetDiskFull ? ZUV_CAT_DISK_FULL : err == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR; }

// Edits every row; the first failure ends the operation with its code.
short editAll(Recordset& rs, const std::function<void()>& set)
{
    for (; !rs.IsEOF(); rs.MoveNext()) {
        bool editFailed = false;
        // editFailed tells two kinds of failure apart: when it is set the result is the plain
        // write error, otherwise the engine's own number decides through saveCode.
        if (int e = editRow(rs, set, editFailed)) return editFailed ? ZUV_CAT_WRITE_ERR : saveCode(e);
    }
    return 0;
}

} // namespace

// The image row and the search row both store the file's folder and name, so both tables change
// inside one transaction. A path that matches no row is no error, since editAll on an empty set
// returns 0.
short CZuvCatalog::UpdateFileName(const char* oldPath, const char* newPath)
{
    if (m_openMode == 1) return 0;
    if (!oldPath || !newPath) return ZUV_CAT_FAIL;
    const SplitPath to = splitPath(newPath);
    Txn txn(*m_ws);
    for (const char* table : {kImage, kSearch}) {
        std::vector<Value> args;
        // Condition and values are built anew for each table, because the values have to match the
        // placeholders of this one statement.
        const std::string cond = keyCondition(splitPath(oldPath), true, args);
        int err = 0;
        auto rs = query(m_db[0], std::string("SELECT ﾊﾟｽ名, ﾌｧｲﾙ名 FROM ") + table + " WHERE " + cond, args, dbPessimistic, err);
        if (!rs) return finish(txn, pageOpenCode(err));
        if (short r = editAll(*rs, [&] {
                rs->SetFieldValue("ﾊﾟｽ名", text(to.folder));
                rs->SetFieldValue("ﾌｧｲﾙ名", text(to.name));
            }))
            return finish(txn, r);
    }
    return finish(txn, 0);
}

// Points the open catalog at a new folder: first the members that say where the catalog file lies,
// then the folder stored in the rows. If neither the folder's own catalog file nor the substitute
// exists, the method returns before touching a row.
short CZuvCatalog::UpdateFolderName(const char* folder)
{
    if (m_openMode == 1) return 0;
    m_folder = folder ? folder : "";
    // Emptied first, so that a return with ZUV_CAT_NOT_EXIST leaves no location of the former
    // folder behind.
    m_catalogFolder.clear();
    m_catalogPath.clear();
    const std::string own = joinPath(m_folder, kCatalogName);
    if (fileExists(own)) {
        m_catalogFolder = m_folder;
        m_catalogPath = own;
    } else {
        const std::string substitute = zuv_GetSubstituteCatalogPath(m_folder);
        if (!fileExists(substitute)) return ZUV_CAT_NOT_EXIST;
        m_catalogFolder = privateTempFolder();
        m_catalogPath = substitute;
    }
    bool vanished = false, failed = false;
    Txn txn(*m_ws);
    // There is no condition here: the rows of both tables are moved to the new folder whatever
    // folder they name now.
    for (const char* jet : {"SELECT ﾊﾟｽ名 FROM 画像V30L10", "SELECT ﾊﾟｽ名 FROM 検索"}) {
        int err = 0;
        auto rs = query(m_db[0], jet, {}, dbPessimistic, err);
        if (!rs) return finish(txn, pageOpenCode(err));
        for (; !rs->IsEOF(); rs->MoveNext()) {
            bool editFailed = false;
            const int e = editRow(*rs, [&] { rs->SetFieldValue("ﾊﾟｽ名", text(m_folder)); }, editFailed);
            if (!e) continue;
            // A failed edit or a full disk ends the operation at once. Other save errors only set
            // a flag, so a row deleted meanwhile does not keep the remaining rows from being
            // moved.
            if (editFailed) return finish(txn, ZUV_CAT_WRITE_ERR);
            if (e == kJetDiskFull) return finish(txn, ZUV_CAT_DISK_FULL);
            (e == kJetRecordDeleted ? vanished : failed) = true;
        }
    }
    // A vanished row outranks a failed one: with one of each, the caller gets ZUV_CAT_VANISHED.
    return finish(txn, vanished ? ZUV_CAT_VANISHED : failed ? ZUV_CAT_WRITE_ERR : 0);
}

// The shown page is stored on all rows of the file, not only on the row of that page, so a reader
// can take it from whichever row comes first.
short CZuvCatalog::SetLastDspPage(ZUV_GDATA* data)
{
    if (m_openMode == 1) return 0;
    if (!data) return ZUV_CAT_FAIL;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(data->path), true, args);
    Txn txn(*m_ws);
    int err = 0;
    auto rs = query(m_db[0], "SELECT 表示頁 FROM 画像V30L10 WHERE " + cond, args, dbPessimistic, err);
    if (!rs) return finish(txn, pageOpenCode(err));
    // The page passes through int32_t, the type GetDispPage reads it back into: 0xFFFFFFFF is
    // stored as -1, not as 4294967295.
    return finish(txn, editAll(*rs, [&] { rs->SetFieldValue("表示頁", static_cast<int64_t>(static_cast<int32_t>(data->page))); }));
}

namespace {
// A missing page 1 row is not an error here: the result is 0 with found false and *out untouched,
// and each caller decides what that means.
short readFirstPageValue(Database* db, const char* path, const char* field, int32_t* out, bool& found)
{
    found = false;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(path ? path : ""), true, args);
    int err = 0;
    // The field name becomes part of the statement text, so it has to be a column name fixed in
    // the code, as both callers pass.
    auto rs = query(db, std::string("SELECT ") + field + " FROM 画像V30L10 WHERE " + cond + " AND 頁 = 1", args, dbReadOnly, err);
    if (!rs) return err == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR;
    if (rs->IsEOF()) return 0;
    Value v;
    if (rs->GetFieldValue(field, v)) return ZUV_CAT_READ_ERR;
    if (out) *out = static_cast<int32_t>(v.toLong());
    found = true;
    return 0;
}
} // namespace

short CZuvCatalog::GetTotalPage(const char* path, int32_t* total)
{
    bool found = false;
    const short r = readFirstPageValue(m_db[0], path, "総頁数", total, found);
    // A file without a page 1 row counts as having 0 pages. After an error *total keeps its former
    // value.
    if (!r && !found && total) *total = 0;
    return r;
}

short CZuvCatalog::GetDispPage(const char* path, int32_t* page)
{
    bool found = false;
    const short r = readFirstPageValue(m_db[0], path, "表示頁", page, found);
    // Unlike GetTotalPage, a missing page 1 row is reported to the caller as ZUV_CAT_NOT_FOUND.
    return r ? r : found ? 0 : ZUV_CAT_NOT_FOUND;
}

// order lists the old page numbers in their new sequence, so the page in order[i] becomes page i +
// 1. With {3, 1, 2}, page 3 becomes 1, page 1 becomes 2 and page 2 becomes 3. A null order is
// accepted only when data->count is 0.
short CZuvCatalog::SortPage(ZUV_GDATA* data, const int32_t* order)
{
    if (!data || (!order && data->count)) return ZUV_CAT_FAIL;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(data->path), true, args);
    Txn txn(*m_ws);
    int err = 0;
    auto rs = query(m_db[0], "SELECT 頁 FROM 画像V30L10 WHERE " + cond, args, dbPessimistic, err);
    if (!rs) return finish(txn, pageOpenCode(err));
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        Value v;
        if (rs->GetFieldValue("頁", v)) return finish(txn, ZUV_CAT_READ_ERR);
        const int64_t p = v.toLong();
        int64_t k = -1;
        for (uint32_t i = 0; i < data->count; ++i)
            if (order[i] == p) {
                k = i;
                break;
            }
        // A page missing from the order keeps its number.
        if (k < 0 || k + 1 == p) continue;
        bool editFailed = false;
        if (int e = editRow(*rs, [&] { rs->SetFieldValue("頁", k + 1); }, editFailed))
            return finish(txn, editFailed ? ZUV_CAT_WRITE_ERR : saveCode(e));
    }
    return finish(txn, 0);
}

// Rebuilds the original path from the page 1 row. trashFolder only serves to check that kTrashName
// lies there; the row itself is looked up in the catalog open in m_db[0].
short CZuvCatalog::GetOldPath(const char* trashFolder, const char* path, char* out, size_t outSize)
{
    if (!fileExists(joinPath(trashFolder ? trashFolder : "", kTrashName))) return ZUV_CAT_NOT_EXIST;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(path ? path : ""), true, args);
    int err = 0;
    auto rs = query(m_db[0], "SELECT 元ﾊﾟｽ名, 元ﾌｧｲﾙ名 FROM 画像V30L10 WHERE " + cond + " AND 頁 = 1", args, dbReadOnly, err);
    if (!rs) return err == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR;
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    Value folder, name;
    int e = rs->GetFieldValue("元ﾊﾟｽ名", folder);
    if (!e) e = rs->GetFieldValue("元ﾌｧｲﾙ名", name);
    if (e) return e == kJetRecordDeleted ? ZUV_CAT_VANISHED : ZUV_CAT_READ_ERR;
    std::string result;
    // A row without an original folder gives an empty string, and the method still returns 0.
    if (!folder.isNull() && !folder.toText().empty()) result = joinPath(folder.toText(), name.toText());
    // The terminating zero needs room too: a path of 10 bytes fails with an outSize of 10 and fits
    // with 11.
    if (!out || result.size() >= outSize) return ZUV_CAT_FAIL;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Rows of a file whose page count changed

short CZuvCatalog::BeginReplaceRows(const char* path)
{
    if (m_openMode == 1) return 0;
    Database* db = m_db[0];
    // The m_replace fields hold a single file, so a second replacement is refused until
    // EndReplaceRows has ended the first.
    if (!path || !db || m_replacing) return ZUV_CAT_FAIL;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(path), true, args);
    int err = 0;
    std::vector<int64_t> ids;
    int64_t shown = 1;
    {
        // The inner block closes this set before BeginBatch is called.
        auto rs = query(db, "SELECT 画像ID, 表示頁 FROM 画像V30L10 WHERE " + cond, args, dbReadOnly, err);
        if (!rs) return pageOpenCode(err);
        for (bool first = true; !rs->IsEOF(); rs->MoveNext(), first = false) {
            Value id, page;
            if (rs->GetFieldValue("画像ID", id) || id.isNull()) continue;
            ids.push_back(id.toLong());
            // Only the first row of the set can supply the shown page. It stays 1 when that row
            // has none.
            if (first && !rs->GetFieldValue("表示頁", page) && !page.isNull()) shown = page.toLong();
        }
    }
    if (short r = BeginBatch()) return r;
    // Set only once the batch is open: after a failed BeginBatch m_replacing is still false, and
    // EndReplaceRows refuses to run.
    m_replacePath = path;
    m_replaceIds = std::move(ids);
    m_replaceShown = shown;
    m_replacing = true;
    return 0;
}

namespace {

// The old rows' keywords and properties on the new rows, then the old rows gone: 0 or a code.
short carryOver(Database* db, const std::string& path, const std::vector<int64_t>& oldIds, int64_t shown)
{
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(path), true, args);
    int err = 0;
    // The new rows by page.
    std::map<int64_t, Value> fresh;
    {
        auto rs = query(db, "SELECT 画像ID, 頁 FROM 画像V30L10 WHERE " + cond, args, dbReadOnly, err);
        if (!rs) return pageOpenCode(err);
        for (; !rs->IsEOF(); rs->MoveNext()) {
            Value id, page;
            if (rs->GetFieldValue("画像ID", id) || rs->GetFieldValue("頁", page) || id.isNull()) return ZUV_CAT_READ_ERR;
            // Old and new rows share the same path, so the remembered ids are what separates them.
            if (std::find(oldIds.begin(), oldIds.end(), id.toLong()) != oldIds.end()) continue;
            // A null page is filed under 0. Of two new rows with the same page, the one read last
            // stays.
            fresh[page.isNull() ? 0 : page.toLong()] = id;
        }
    }
    // Without new rows nothing may be deleted: this code makes EndReplaceRows give up the batch.
    if (fresh.empty()) return ZUV_CAT_NOT_FOUND;
    const int64_t last = fresh.rbegin()->first;
    for (const int64_t old : oldIds) {
        Value page, textName, originFolder, originName, deleted;
        {
            auto rs = query(db, "SELECT 頁, ﾃｷｽﾄ名, 元ﾊﾟｽ名, 元ﾌｧｲﾙ名, 削除時刻 FROM 画像V30L10 WHERE 画像ID = ?", {Value(old)}, dbReadOnly, err);
            if (!rs) return pageOpenCode(err);
            // An old row that has gone since BeginReplaceRows has nothing left to carry over.
            if (rs->IsEOF()) continue;
            if (rs->GetFieldValue("頁", page) || rs->GetFieldValue("ﾃｷｽﾄ名", textName) || rs->GetFieldValue("元ﾊﾟｽ名", originFolder) ||
                rs->GetFieldValue("元ﾌｧｲﾙ名", originName) || rs->GetFieldValue("削除時刻", deleted))
                return ZUV_CAT_READ_ERR;
        }
        // An old page goes to the new row with the same number, or to the next higher one. Pages
        // past the end fold into the last: with new pages 1 to 3, old pages 4 and 5 both land on
        // page 3.
        const int64_t wanted = std::min<int64_t>(page.isNull() ? 1 : page.toLong(), last);
        auto at = fresh.lower_bound(wanted);
        if (at == fresh.end()) at = std::prev(fresh.end());
        const Value& target = at->second;
        // Keywords: each pair once on the new row.
        std::vector<std::pair<std::string, std::string>> pairs;
        {
            auto kw = query(db, "SELECT 分類, ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ WHERE 画像ID = ?", {Value(old)}, dbReadOnly, err);
            if (!kw) return pageOpenCode(err);
            for (; !kw->IsEOF(); kw->MoveNext()) {
                Value c, k;
                if (kw->GetFieldValue("分類", c) || kw->GetFieldValue("ｷｰﾜｰﾄﾞ", k)) return ZUV_CAT_READ_ERR;
                pairs.emplace_back(c.isNull() ? std::string() : c.toText(), k.isNull() ? std::string() : k.toText());
            }
        }
        for (const auto& [c, k] : pairs) {
            auto kw = query(db, "SELECT * FROM ｷｰﾜｰﾄﾞ WHERE 画像ID = ? AND 分類 = ExactText(?) AND ｷｰﾜｰﾄﾞ = ExactText(?)",
                            {target, Value(c), Value(k)}, dbPessimistic, err);
            if (!kw) return pageOpenCode(err);
            // The empty set that proves the pair is missing also takes the new row. Looking first
            // matters when several old pages fold into one new row.
            if (!kw->IsEOF()) continue;
            kw->AddNew();
            kw->SetFieldValue("画像ID", target);
            kw->SetFieldValue("分類", text(c));
            kw->SetFieldValue("ｷｰﾜｰﾄﾞ", text(k));
            if (int e = kw->Update()) return saveCode(e);
        }
        // The search row's keyword fields: the old row's words not yet among the new row's.
        Value oldKeys[2];
        {
            auto rs = query(db, "SELECT キー0, キー1 FROM 検索 WHERE ID = ?", {Value(old)}, dbReadOnly, err);
            if (!rs) return pageOpenCode(err);
            if (!rs->IsEOF() && (rs->GetFieldValue("キー0", oldKeys[0]) || rs->GetFieldValue("キー1", oldKeys[1]))) return ZUV_CAT_READ_ERR;
        }
        std::vector<std::string> words;
        for (const Value& v : oldKeys) {
            if (v.isNull()) continue;
            const std::string all = v.toText();
            size_t at2 = 0;
            while (at2 < all.size()) {
                const size_t blank = all.find(' ', at2);
                // Empty pieces between blanks are dropped: " cat  dog " yields cat and dog.
                const std::string w = all.substr(at2, blank == std::string::npos ? std::string::npos : blank - at2);
                if (!w.empty()) words.push_back(w);
                if (blank == std::string::npos) break;
                at2 = blank + 1;
            }
        }
        if (!words.empty()) {
            auto search = query(db, "SELECT キー0, キー1 FROM 検索 WHERE ID = ?", {target}, dbPessimistic, err);
            if (!search) return pageOpenCode(err);
            if (!search->IsEOF()) {
                Value k0, k1;
                if (search->GetFieldValue("キー0", k0) || search->GetFieldValue("キー1", k1)) return ZUV_CAT_READ_ERR;
                // A null field starts as a single blank, so that its first word also has a blank
                // on both sides.
                std::string keys[2] = {k0.isNull() ? std::string(" ") : k0.toText(), k1.isNull() ? std::string(" ") : k1.toText()};
                const auto characters = [](const std::string& s) {
                    size_t n = 0;
                    // Counts characters, not bytes: UTF-8 continuation bytes have the form
                    // 10xxxxxx and are skipped, so a three-byte character counts once.
                    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
                    return n;
                };
                for (const std::string& w : words) {
                    // With blanks around it, "cat" is not mistaken for a part of " category ".
                    const std::string blanked = " " + w + " ";
                    if (keys[0].find(blanked) != std::string::npos || keys[1].find(blanked) != std::string::npos) continue;
                    for (std::string& key : keys) {
                        // The length must leave room for the word and its closing blank within 255
                        // characters. A field of 250 takes a word of 4 but not of 5, which is then
                        // tried in the second field; a word that fits neither is left out.
                        if (characters(key) + characters(w) + 1 > 255) continue;
                        if (key.empty() || key.back() != ' ') key += ' ';
                        key += w + " ";
                        break;
                    }
                }
                bool editFailed = false;
                if (int e = editRow(*search, [&] {
                        search->SetFieldValue("キー0", text(keys[0]));
                        search->SetFieldValue("キー1", text(keys[1]));
                    }, editFailed))
                    return editFailed ? ZUV_CAT_WRITE_ERR : saveCode(e);
            }
        }
        // The row's own properties where the new row has none.
        {
            auto rs = query(db, "SELECT ﾃｷｽﾄ名, 元ﾊﾟｽ名, 元ﾌｧｲﾙ名, 削除時刻 FROM 画像V30L10 WHERE 画像ID = ?", {target}, dbPessimistic, err);
            if (!rs) return pageOpenCode(err);
            if (!rs->IsEOF()) {
                Value current[4];
                const char* names[4] = {"ﾃｷｽﾄ名", "元ﾊﾟｽ名", "元ﾌｧｲﾙ名", "削除時刻"};
                const Value* carried[4] = {&textName, &originFolder, &originName, &deleted};
                bool any = false;
                for (int i = 0; i < 4; ++i) {
                    if (rs->GetFieldValue(names[i], current[i])) return ZUV_CAT_READ_ERR;
                    any = any || (current[i].isNull() && !carried[i]->isNull());
                }
                // Without a gap to fill, the row is not edited. When several old rows share this
                // target, the first value filled in stays.
                if (any) {
                    bool editFailed = false;
                    if (int e = editRow(*rs, [&] {
                            for (int i = 0; i < 4; ++i)
                                if (current[i].isNull() && !carried[i]->isNull()) rs->SetFieldValue(names[i], *carried[i]);
                        }, editFailed))
                        return editFailed ? ZUV_CAT_WRITE_ERR : saveCode(e);
                }
            }
        }
        // The old row and what hangs on it.
        for (const char* jet : {"DELETE FROM ｷｰﾜｰﾄﾞ WHERE 画像ID = ?", "DELETE FROM 検索 WHERE ID = ?", "DELETE FROM 画像V30L10 WHERE 画像ID = ?"})
            if (int e = retryLocked([&] { return db->Execute(jet, {Value(old)}); })) return saveCode(e);
    }
    // The page the user last looked at, while the file still has it.
    if (shown >= 1 && shown <= last) {
        // The shown page comes first because its placeholder, in SET, precedes those of the
        // condition.
        std::vector<Value> bound {Value(shown)};
        bound.insert(bound.end(), args.begin(), args.end());
        if (int e = retryLocked([&] { return db->Execute("UPDATE 画像V30L10 SET 表示頁 = ? WHERE " + cond, bound); })) return saveCode(e);
    }
    return 0;
}

} // namespace

short CZuvCatalog::EndReplaceRows(int keep)
{
    if (m_openMode == 1) return 0;
    if (!m_replacing) return ZUV_CAT_FAIL;
    // Cleared before the work starts, so that a failure below does not block the next
    // BeginReplaceRows.
    m_replacing = false;
    // Without keep, ZUV_CAT_FAIL merely leads into the branch that gives up the batch; it is
    // turned into 0 there, since giving up was what the caller asked for.
    short r = keep ? carryOver(m_db[0], m_replacePath, m_replaceIds, m_replaceShown) : ZUV_CAT_FAIL;
    if (r == 0) {
        r = EndBatch(1);
    } else {
        EndBatch(0);
        // The old rows stay what they were, and are the file's until its rows can be rewritten.
        KeepFileRows(m_replacePath.c_str());
        if (!keep) r = 0;
    }
    m_replaceIds.clear();
    return r;
}

short CZuvCatalog::KeepFileRows(const char* path)
{
    if (m_openMode == 1) return 0;
    Database* db = m_db[0];
    if (!path || !db) return ZUV_CAT_OPEN_ERR;
    // Kept as a file the cycle has seen, in memory: a write of the mark could fail as the rows'
    // rewrite just did, and the cycle's end would then delete the rows of a file that is there.
    const SplitPath p = splitPath(path);
    m_seen.insert(joinPath(p.folder, p.name));
    return 0;
}
