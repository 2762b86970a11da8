// Conversion of catalogs of the old layout (V11L10: image rows in table 画像) to V30L10.
//
// The whole conversion is one transaction: a failure leaves the catalog as it was, so a later
// conversion can start afresh. Keyword and search rows are re-keyed through a map from old to
// new identities, each row once, so an old identity equal to a new one given earlier cannot
// move a row twice; an image row that had no search row gets one. An empty old table is
// converted too (version set, old table dropped).

#include "filing/catalog/catalog_p.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace kv::dao;
using namespace zuvcat;

namespace {
short convertOpenCode(int err) { return err == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR; }
short updateCode(int e) { return e == kJetDiskFull ? ZUV_CAT_DISK_FULL : e == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_FAIL; }

// Sets `field` of every row of the table to the new identity of its old one.
short rekey(Database* db, const char* table, const char* field, const std::unordered_map<int64_t, int64_t>& map)
{
    int err = 0;
    auto rs = query(db, std::string("SELECT ") + field + " FROM " + table, {}, dbPessimistic, err);
    if (!rs) return convertOpenCode(err);
    for (; !rs->IsEOF(); rs->MoveNext()) {
        Value id;
        if (rs->GetFieldValue(field, id) || id.isNull()) continue;
        auto it = map.find(id.toLong());
        if (it == map.end() || it->second == id.toLong()) continue;
        bool editFailed = false;
        if (int e = editRow(*rs, [&] { rs->SetFieldValue(field, it->second); }, editFailed))
            return editFailed ? ZUV_CAT_WRITE_ERR : updateCode(e);
    }
    return 0;
}
// Every image row of the new layout has its search row, which each rewrite of the row updates
// (a row without one cannot be written again: its file would be listed without pages or
// picture). Old catalogs hold search rows only for some images: the others get theirs here, as
// the writer of a new row makes it.
short addMissingSearchRows(Database* db, const std::vector<std::pair<int64_t, std::array<Value, 11>>>& added)
{
    int err = 0;
    for (const auto& [id, v] : added) {
        auto has = query(db, "SELECT ID FROM 検索 WHERE ID = ?", {Value(id)}, dbReadOnly, err);
        if (!has) return convertOpenCode(err);
        if (!has->IsEOF()) continue;
        has.reset();
        auto search = query(db, "SELECT * FROM 検索 WHERE ID = 0", {}, dbAppendOnly, err);
        if (!search) return convertOpenCode(err);
        search->AddNew();
        search->SetFieldValue("ID", id);
        static const std::pair<const char*, int> kRepeated[] = {{"ﾊﾟｽ名", 0}, {"ﾌｧｲﾙ名", 1}, {"作成日", 2}, {"更新日", 3},
                                                                {"総頁数", 4}, {"頁番号", 5}, {"元ﾊﾟｽ名", 9}, {"元ﾌｧｲﾙ名", 10}};
        for (const auto& [field, at] : kRepeated)
            if (!v[size_t(at)].isNull()) search->SetFieldValue(field, v[size_t(at)]);
        if (int e = search->Update()) return e == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_WRITE_ERR;
    }
    return 0;
}
} // namespace

short CZuvCatalog::ShiftFromV11L10ToV30L10()
{
    Database* db = m_db[0];
    if (!db) return ZUV_CAT_OPEN_ERR;
    Txn txn(*m_ws);
    if (short r = CreateTableV30L10()) return txn.rollback(r);
    for (const char* t : {kOldImage, kImage, kKeyword, kSearch, kVersion})
        if (!db->TableDefs(t)) return txn.rollback(convertOpenCode(Err().Number));
    int err = 0;
    std::unordered_map<int64_t, int64_t> map;
    // The new rows with what their search rows repeat, in the order they were added.
    std::vector<std::pair<int64_t, std::array<Value, 11>>> added;
    {
        auto old = query(db,
                         "SELECT 画像ID, ﾊﾟｽ名, ﾌｧｲﾙ名, 作成時刻, 更新時刻, 総頁数, 頁, 表示頁, 用紙ｻｲｽﾞ, 色数, 元ﾊﾟｽ名, 元ﾌｧｲﾙ名 FROM 画像 "
                         "ORDER BY 画像ID",
                         {}, dbReadOnly, err);
        if (!old) return txn.rollback(convertOpenCode(err));
        auto rows = query(db, "SELECT * FROM 画像V30L10 WHERE 画像ID = 0", {}, dbAppendOnly, err);
        if (!rows) return txn.rollback(convertOpenCode(err));
        static const char* kCopied[] = {"ﾊﾟｽ名", "ﾌｧｲﾙ名", "作成時刻", "更新時刻", "総頁数", "頁", "表示頁", "用紙ｻｲｽﾞ", "色数", "元ﾊﾟｽ名", "元ﾌｧｲﾙ名"};
        for (; !old->IsEOF(); old->MoveNext()) {
            Value oldId, v[11];
            bool readable = old->GetFieldValue("画像ID", oldId) == 0 && !oldId.isNull();
            for (int i = 0; readable && i < 11; ++i) readable = old->GetFieldValue(kCopied[i], v[i]) == 0;
            if (!readable) continue;
            rows->AddNew();
            for (int i = 0; i < 11; ++i) rows->SetFieldValue(kCopied[i], v[i]);
            rows->SetFieldValue("ｻﾑﾈｲﾙ情報有無", 0);
            rows->SetFieldValue("明度", 0.0);
            rows->SetFieldValue("特徴色", 0);
            rows->SetFieldValue("ｽﾍﾟｸﾄﾙ中心X", 0.0);
            rows->SetFieldValue("ｽﾍﾟｸﾄﾙ中心Y", 0.0);
            rows->SetFieldValue("存在ﾁｪｯｸ", 0);
            if (int e = rows->Update()) return txn.rollback(e == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_WRITE_ERR);
            Value newId;
            if (rows->SetBookmark(rows->LastModified()) || rows->GetFieldValue("画像ID", newId)) continue;
            map[oldId.toLong()] = newId.toLong();
            std::array<Value, 11> kept;
            std::copy(std::begin(v), std::end(v), kept.begin());
            added.emplace_back(newId.toLong(), std::move(kept));
        }
    }
    if (short r = rekey(db, kKeyword, "画像ID", map)) return txn.rollback(r);
    if (short r = rekey(db, kSearch, "ID", map)) return txn.rollback(r);
    if (short r = addMissingSearchRows(db, added)) return txn.rollback(r);
    {
        auto ver = query(db, "SELECT バージョン情報 FROM ﾊﾞｰｼﾞｮﾝ WHERE バージョン情報 = ?", {Value(ZUV_CATALOG_V11L10)}, dbPessimistic, err);
        if (!ver) return txn.rollback(convertOpenCode(err));
        if (ver->IsEOF()) return txn.rollback(ZUV_CAT_WRITE_ERR);
        bool editFailed = false;
        if (int e = editRow(*ver, [&] { ver->SetFieldValue("バージョン情報", ZUV_CATALOG_V30L10); }, editFailed))
            return txn.rollback(editFailed ? ZUV_CAT_WRITE_ERR : updateCode(e));
    }
    if (db->DeleteTableDef(kOldImage)) return txn.rollback(ZUV_CAT_WRITE_ERR);
    for (auto [table, field] : {std::pair{kSearch, "ID"}, {kKeyword, "画像ID"}}) {
        Index i;
        i.Name = field;
        i.AppendField(field);
        db->CreateInternalIndex(table, i);
    }
    return txn.commit(0);
}

int CZuvCatalog::DeleteConditionTable()
{
    Database* list = m_db[1];
    if (!list || !list->TableDefs("条件")) return 0;
    return list->DeleteTableDef("条件") == 0 ? 1 : 0;
}
