// Renames and page bookkeeping.

#include "filing/catalog/catalog_p.h"

#include <cstring>

using namespace kv::dao;
using namespace zuvcat;

namespace {

short openCode(int err) { return err == kJetDiskFull ? ZUV_CAT_DISK_FULL : err == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR; }

// Edits every row; the first failure ends the operation with its code.
short editAll(Recordset& rs, const std::function<void()>& set)
{
    for (; !rs.IsEOF(); rs.MoveNext()) {
        bool editFailed = false;
        if (int e = editRow(rs, set, editFailed)) return editFailed ? ZUV_CAT_WRITE_ERR : saveCode(e);
    }
    return 0;
}

} // namespace

short CZuvCatalog::UpdateFileName(const char* oldPath, const char* newPath)
{
    if (m_openMode == 1) return 0;
    if (!oldPath || !newPath) return ZUV_CAT_FAIL;
    const SplitPath to = splitPath(newPath);
    Txn txn(*m_ws);
    for (const char* table : {kImage, kSearch}) {
        std::vector<Value> args;
        const std::string cond = keyCondition(splitPath(oldPath), true, args);
        int err = 0;
        auto rs = query(m_db[0], std::string("SELECT ﾊﾟｽ名, ﾌｧｲﾙ名 FROM ") + table + " WHERE " + cond, args, dbPessimistic, err);
        if (!rs) return finish(txn, openCode(err));
        if (short r = editAll(*rs, [&] {
                rs->SetFieldValue("ﾊﾟｽ名", text(to.folder));
                rs->SetFieldValue("ﾌｧｲﾙ名", text(to.name));
            }))
            return finish(txn, r);
    }
    return finish(txn, 0);
}

short CZuvCatalog::UpdateFolderName(const char* folder)
{
    if (m_openMode == 1) return 0;
    m_folder = folder ? folder : "";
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
    for (const char* jet : {"SELECT ﾊﾟｽ名 FROM 画像V30L10", "SELECT ﾊﾟｽ名 FROM 検索"}) {
        int err = 0;
        auto rs = query(m_db[0], jet, {}, dbPessimistic, err);
        if (!rs) return finish(txn, openCode(err));
        for (; !rs->IsEOF(); rs->MoveNext()) {
            bool editFailed = false;
            const int e = editRow(*rs, [&] { rs->SetFieldValue("ﾊﾟｽ名", text(m_folder)); }, editFailed);
            if (!e) continue;
            if (editFailed) return finish(txn, ZUV_CAT_WRITE_ERR);
            if (e == kJetDiskFull) return finish(txn, ZUV_CAT_DISK_FULL);
            (e == kJetRecordDeleted ? vanished : failed) = true;
        }
    }
    return finish(txn, vanished ? ZUV_CAT_VANISHED : failed ? ZUV_CAT_WRITE_ERR : 0);
}

short CZuvCatalog::SetLastDspPage(ZUV_GDATA* data)
{
    if (m_openMode == 1) return 0;
    if (!data) return ZUV_CAT_FAIL;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(data->path), true, args);
    Txn txn(*m_ws);
    int err = 0;
    auto rs = query(m_db[0], "SELECT 表示頁 FROM 画像V30L10 WHERE " + cond, args, dbPessimistic, err);
    if (!rs) return finish(txn, openCode(err));
    return finish(txn, editAll(*rs, [&] { rs->SetFieldValue("表示頁", static_cast<int64_t>(static_cast<int32_t>(data->page))); }));
}

namespace {
short readFirstPageValue(Database* db, const char* path, const char* field, int32_t* out, bool& found)
{
    found = false;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(path ? path : ""), true, args);
    int err = 0;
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
    if (!r && !found && total) *total = 0;
    return r;
}

short CZuvCatalog::GetDispPage(const char* path, int32_t* page)
{
    bool found = false;
    const short r = readFirstPageValue(m_db[0], path, "表示頁", page, found);
    return r ? r : found ? 0 : ZUV_CAT_NOT_FOUND;
}

short CZuvCatalog::SortPage(ZUV_GDATA* data, const int32_t* order)
{
    if (!data || (!order && data->count)) return ZUV_CAT_FAIL;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(data->path), true, args);
    Txn txn(*m_ws);
    int err = 0;
    auto rs = query(m_db[0], "SELECT 頁 FROM 画像V30L10 WHERE " + cond, args, dbPessimistic, err);
    if (!rs) return finish(txn, openCode(err));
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
    if (!folder.isNull() && !folder.toText().empty()) result = joinPath(folder.toText(), name.toText());
    if (!out || result.size() >= outSize) return ZUV_CAT_FAIL;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}
