// Keywords of pages, their key fields in the search rows, and the installation's vocabulary.

#include "filing/catalog/catalog_p.h"

#include <cstring>
#include <new>

#include "platform/text/text.h"

using namespace kv::dao;
using namespace zuvcat;

// ---------------------------------------------------------------------------------------------
// CZuvKeyword

struct CZuvKeyword::Entry {
    // Both buffers hold UTF-8 text with its terminator. GetKeyword copies them whole, so their
    // sizes are also the sizes its callers must provide.
    char category[kZuvCategoryBytes];
    char keyword[kZuvKeywordBytes];
};

namespace {
// SetKeyword refuses a pair once the list holds this many, and Init allocates exactly this many
// slots, so the table never grows.
constexpr unsigned long kMaxPairs = 30;
constexpr size_t kCategoryCp932 = 20;
constexpr size_t kKeywordCp932 = 40;

// Text has to pass two limits because they are measured in different encodings: its UTF-8 bytes
// plus terminator must fit the buffer, and its CP932 length must fit the given limit. Ten kanji,
// for instance, take 20 bytes in CP932 but 30 in UTF-8. Null, and text for which cp932Length gives
// no length, are refused; empty text passes if its length is given as 0.
bool fits(const char* s, size_t cp932Limit, size_t bufferBytes)
{
    if (!s) return false;
    const size_t n = std::strlen(s);
    if (n >= bufferBytes) return false;
    auto len = kv::text::cp932Length(s);
    return len && *len <= cp932Limit;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), since the room in a search
// key field is reckoned in characters and not bytes: "画像" is six bytes but counts as 2.
size_t characters(const std::string& s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
} // namespace

// Without a table the list takes and gives nothing: Init has to run before the first SetKeyword.
CZuvKeyword::CZuvKeyword() : m_count(0), m_table(nullptr) {}

CZuvKeyword::~CZuvKeyword()
{
    if (m_table) End();
}

// Starts an empty list, and can be called again to reuse the object: pairs held from before are
// freed first. Returns 0 when there is no memory for the table, which leaves the list unusable.
int CZuvKeyword::Init()
{
    if (m_table) End();
    m_count = 0;
    // The trailing parentheses set every slot to null.
    m_table = new (std::nothrow) Entry*[kMaxPairs]();
    return m_table ? 1 : 0;
}

// Frees the entries and then the table. The count is left for Init to reset; until then the null
// table makes SetKeyword and GetKeyword return 0. Calling it twice does no harm, as the second
// call finds no table.
int CZuvKeyword::End()
{
    if (m_table) {
        for (uint32_t i = 0; i < m_count && i < kMaxPairs; ++i) delete m_table[i];
        delete[] m_table;
    }
    m_table = nullptr;
    return 1;
}

// Appends a copy of the pair, or returns 0 and leaves the list as it was when there is no table,
// no free slot, no memory or a text that does not fit. Equal pairs are not looked for, so a pair
// given twice takes two slots.
int CZuvKeyword::SetKeyword(const char* category, const char* keyword)
{
    if (!m_table || m_count >= kMaxPairs) return 0;
    if (!fits(category, kCategoryCp932, kZuvCategoryBytes) || !fits(keyword, kKeywordCp932, kZuvKeywordBytes)) return 0;
    // The parentheses zero both buffers, so the bytes after each terminator are defined when
    // GetKeyword copies the whole buffer.
    auto* e = new (std::nothrow) Entry();
    if (!e) return 0;
    // fits has already refused text that would leave no room for the terminator, which is what
    // allows the unbounded copies here.
    std::strcpy(e->category, category);
    std::strcpy(e->keyword, keyword);
    m_table[m_count++] = e;
    return 1;
}

// Either output may be null when the caller wants only the other. A buffer that is given must have
// the full kZuvCategoryBytes or kZuvKeywordBytes, however short the text is.
int CZuvKeyword::GetKeyword(unsigned long index, char* category, char* keyword) const
{
    if (!m_table || index >= kMaxPairs || index >= m_count) return 0;
    if (category) std::memcpy(category, m_table[index]->category, kZuvCategoryBytes);
    if (keyword) std::memcpy(keyword, m_table[index]->keyword, kZuvKeywordBytes);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Keywords of a page

namespace {
// `full` is set by the methods that write: only they report a full disk as such, while for readers
// it is an ordinary open error.
short keywordOpenCode(int err, bool full) { return err == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : full && err == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_OPEN_ERR; }
short keywordReadCode(int e) { return e == kJetRecordDeleted ? ZUV_CAT_VANISHED : e == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_READ_ERR; }
} // namespace

// Goes from file and page to the image row's identity, and from there to its keyword rows, which
// are added to `list`. The list must have been through Init and is not emptied here, so pairs
// already in it stay and use up slots. `count` is written only on success; on every other return
// it keeps the caller's value.
short CZuvCatalog::GetKeyCatalog(ZUV_GDATA* data, CZuvKeyword* list, uint32_t* count, int64_t created)
{
    if (!fileExists(m_catalogPath)) return ZUV_CAT_NOT_EXIST;
    Database* db = m_db[0];
    if (!data || !list || !db) return ZUV_CAT_OPEN_ERR;
    std::vector<Value> args;
    std::string cond = keyCondition(splitPath(data->path), m_openMode != 1, args) + " AND 頁 = ?";
    args.push_back(int64_t{data->page});
    // Zero means that any creation time will do. Otherwise rows created at that time or later
    // match, whereas SetKeyCatalog asks for the exact time.
    if (created != 0) {
        cond += " AND 作成時刻 >= ?";
        args.push_back(Value(toDate(created)));
    }
    int err = 0;
    auto rs = query(db, "SELECT 画像ID FROM 画像V30L10 WHERE " + cond, args, dbReadOnly, err);
    if (!rs) return keywordOpenCode(err, false);
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    Value id;
    if (int e = rs->GetFieldValue("画像ID", id)) return keywordReadCode(e);
    auto kw = query(db, "SELECT * FROM ｷｰﾜｰﾄﾞ WHERE 画像ID = ?", {id}, dbReadOnly, err);
    if (!kw) return keywordOpenCode(err, false);
    if (kw->IsEOF()) return ZUV_CAT_NO_KEYWORDS;
    for (; !kw->IsEOF(); kw->MoveNext()) {
        Value c, k;
        if (kw->GetFieldValue("分類", c) || kw->GetFieldValue("ｷｰﾜｰﾄﾞ", k)) continue;
        // The result is ignored, so a pair whose texts exceed the limits of SetKeyword is left out
        // as well, without an error.
        list->SetKeyword(c.toText().c_str(), k.toText().c_str());  // beyond 30 pairs: dropped
    }
    if (count) *count = static_cast<uint32_t>(list->GetNowKeyNum());
    return 0;
}

// Records the first `number` pairs of the list for one page in three places: the keyword table,
// the key fields of the page's search row, and the vocabulary in the second database. The image
// row must exist already, since its identity ties the first two together.
short CZuvCatalog::SetKeyCatalog(ZUV_GDATA* data, CZuvKeyword* list, uint32_t number, int64_t created)
{
    if (m_openMode == 1) return 0;
    if (!fileExists(m_catalogPath)) return ZUV_CAT_NOT_EXIST;
    const std::string listPath = zuv_GetKeywordListPath();
    if (!fileExists(listPath))
        if (short r = CreateListDB(listPath)) return r;
    Database* db = m_db[0];
    Database* vocabulary = m_db[1];
    if (!data || !list || !db || !vocabulary) return ZUV_CAT_OPEN_ERR;
    std::vector<Value> args;
    std::string cond = keyCondition(splitPath(data->path), true, args) + " AND 頁 = ?";
    args.push_back(int64_t{data->page});
    if (created != 0) {
        cond += " AND 作成時刻 = ?";
        args.push_back(Value(toDate(created)));
    }
    int err = 0;
    // Read before the transaction starts: the identity is needed for every pair, and the other six
    // values fill a search row if the page has none yet.
    Value row[7];
    const char* names[7] = {"画像ID", "ﾊﾟｽ名", "ﾌｧｲﾙ名", "総頁数", "頁", "作成時刻", "更新時刻"};
    {
        auto rs = query(db, "SELECT 画像ID, ﾊﾟｽ名, ﾌｧｲﾙ名, 総頁数, 頁, 作成時刻, 更新時刻 FROM 画像V30L10 WHERE " + cond, args, dbReadOnly, err);
        if (!rs) return keywordOpenCode(err, true);
        if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
        for (int i = 0; i < 7; ++i)
            if (int e = rs->GetFieldValue(names[i], row[i])) return keywordReadCode(e);
    }
    const Value& id = row[0];
    Txn txn(*m_ws);
    for (uint32_t j = 0; j < number; ++j) {
        char category[kZuvCategoryBytes] = {}, keyword[kZuvKeywordBytes] = {};
        // A `number` larger than the list is no error: the loop stops at the first index the list
        // does not have.
        if (!list->GetKeyword(j, category, keyword)) break;
        const std::string c = category, k = keyword;
        // The page's keyword row, once per pair.
        auto kw = query(db, "SELECT * FROM ｷｰﾜｰﾄﾞ WHERE 画像ID = ? AND 分類 Like ? AND ｷｰﾜｰﾄﾞ Like ?",
                        {id, Value(likeExactly(c)), Value(likeExactly(k))}, dbPessimistic, err);
        if (!kw) return finish(txn, keywordOpenCode(err, true));
        if (kw->IsEOF()) {
            kw->AddNew();
            kw->SetFieldValue("画像ID", id);
            kw->SetFieldValue("分類", text(c));
            kw->SetFieldValue("ｷｰﾜｰﾄﾞ", text(k));
            if (int e = kw->Update()) return finish(txn, e == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_WRITE_ERR);
        }
        // The key fields of the search row: each keyword between blanks.
        auto search = query(db, "SELECT * FROM 検索 WHERE ID = ?", {id}, dbPessimistic, err);
        if (!search) return finish(txn, keywordOpenCode(err, true));
        if (search->IsEOF()) {
            search->AddNew();
            search->SetFieldValue("ID", id);
            search->SetFieldValue("ﾊﾟｽ名", row[1]);
            search->SetFieldValue("ﾌｧｲﾙ名", row[2]);
            search->SetFieldValue("総頁数", row[3]);
            search->SetFieldValue("頁番号", row[4]);
            search->SetFieldValue("作成日", row[5]);
            search->SetFieldValue("更新日", row[6]);
            // Only the first key field is filled in a new row. The second stays unset, and a later
            // pass reads such a null as a single blank.
            search->SetFieldValue("キー0", " " + k + " ");
            if (int e = search->Update()) return finish(txn, e == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_WRITE_ERR);
        } else {
            // The keyword goes into the first key field that has room; the second is tried only
            // when the first is full or cannot be read. If neither takes it, the search row stays
            // unchanged and the pair is still entered in the vocabulary.
            for (const char* key : {"キー0", "キー1"}) {
                Value v;
                if (search->GetFieldValue(key, v)) continue;
                // The text must begin with a blank for the first keyword to stand between blanks:
                // " " plus "abc" plus " " gives " abc ", and adding "de" gives " abc de ".
                const std::string current = v.isNull() ? std::string(" ") : v.toText();
                // The stored text would be one character longer than both parts together, so the 2
                // keeps it to 254 at most. With 250 characters present, a keyword of 3 still goes
                // in (255), but one of 4 (256) moves on to the next field.
                if (characters(k) + characters(current) + 2 > 255) continue;
                bool editFailed = false;
                const int e = editRow(*search, [&] { search->SetFieldValue(key, current + k + " "); }, editFailed);
                if (e) return finish(txn, editFailed ? ZUV_CAT_WRITE_ERR : saveCode(e));
                break;
            }
        }
        // The vocabulary, once per pair.
        auto voc = query(vocabulary, "SELECT * FROM 一覧 WHERE 分類 Like ? AND ｷｰﾜｰﾄﾞ文字列 Like ?",
                         {Value(likeExactly(c)), Value(likeExactly(k))}, dbPessimistic, err);
        if (!voc) return finish(txn, keywordOpenCode(err, true));
        if (voc->IsEOF()) {
            voc->AddNew();
            voc->SetFieldValue("分類", text(c));
            voc->SetFieldValue("ｷｰﾜｰﾄﾞ文字列", text(k));
            if (int e = voc->Update()) return finish(txn, e == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_WRITE_ERR);
        }
    }
    return finish(txn, 0);
}

// Removes all keywords of a page: its keyword rows are deleted and both key fields of its search
// row blanked in one transaction. The vocabulary is not touched, so the words can still be chosen
// for other pages.
short CZuvCatalog::DelKeyCatalog(ZUV_GDATA* data)
{
    if (m_openMode == 1) return 0;
    Database* db = m_db[0];
    if (!data || !db) return ZUV_CAT_OPEN_ERR;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(data->path), true, args) + " AND 頁 = ?";
    args.push_back(int64_t{data->page});
    int err = 0;
    Value id;
    {
        auto rs = query(db, "SELECT 画像ID FROM 画像V30L10 WHERE " + cond, args, dbReadOnly, err);
        if (!rs) return keywordOpenCode(err, true);
        if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
        if (int e = rs->GetFieldValue("画像ID", id)) return keywordReadCode(e);
    }
    Txn txn(*m_ws);
    auto kw = query(db, "SELECT 画像ID FROM ｷｰﾜｰﾄﾞ WHERE 画像ID = ?", {id}, dbPessimistic, err);
    if (!kw) return finish(txn, keywordOpenCode(err, true));
    for (; !kw->IsEOF(); kw->MoveNext())
        if (int e = kw->Delete()) return finish(txn, e == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_WRITE_ERR);
    auto search = query(db, "SELECT * FROM 検索 WHERE ID = ?", {id}, dbPessimistic, err);
    if (!search) return finish(txn, keywordOpenCode(err, true));
    // Reported even when the page had keyword rows, because the key fields cannot be blanked
    // without a search row.
    if (search->IsEOF()) return finish(txn, ZUV_CAT_NO_SEARCH_ROW);
    bool editFailed = false;
    const int e = editRow(*search, [&] {
        // A single blank, not null or empty text, is the state SetKeyCatalog appends to.
        search->SetFieldValue("キー0", " ");
        search->SetFieldValue("キー1", " ");
    }, editFailed);
    if (e) return finish(txn, editFailed ? ZUV_CAT_WRITE_ERR : saveCode(e));
    return finish(txn, 0);
}

// Returns 0 when the catalog file, the page or its keywords do not exist, and 0xFFFFFFFF when the
// database is not open or a read fails; callers must test for that value before using the number.
// Rows are counted directly, so the limit of 30 pairs in a CZuvKeyword does not apply.
uint32_t CZuvCatalog::GetKeywordNumFromFile(ZUV_GDATA data)
{
    if (!fileExists(m_catalogPath)) return 0;
    Database* db = m_db[0];
    if (!db) return 0xFFFFFFFFu;
    // `data` is a by-value copy, so ending the path here does not alter the caller's record.
    data.path[sizeof data.path - 1] = 0;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(data.path), m_openMode != 1, args) + " AND 頁 = ?";
    args.push_back(int64_t{data.page});
    int err = 0;
    auto rs = query(db, "SELECT 画像ID FROM 画像V30L10 WHERE " + cond, args, dbReadOnly, err);
    if (!rs) return 0xFFFFFFFFu;
    if (rs->IsEOF()) return 0;
    Value id;
    if (rs->GetFieldValue("画像ID", id)) return 0xFFFFFFFFu;
    auto kw = query(db, "SELECT * FROM ｷｰﾜｰﾄﾞ WHERE 画像ID = ?", {id}, dbReadOnly, err);
    if (!kw) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(kw->RecordCount());
}

// ---------------------------------------------------------------------------------------------
// The vocabulary

int32_t CZuvCatalog::GetCategoryNum()
{
    int err = 0;
    // Grouping gives each category once, however many keywords it has. An empty vocabulary and a
    // failed query both come back as 0.
    auto rs = query(m_db[1], "SELECT 分類 FROM 一覧 GROUP BY 分類", {}, dbReadOnly, err);
    return rs ? static_cast<int32_t>(rs->RecordCount()) : 0;
}

// Runs the same query as GetCategoryNum, which therefore tells how many elements `out` needs. At
// most `number` are filled, and 1 is returned even if there were fewer, leaving the rest
// untouched.
int CZuvCatalog::GetCategoryStr(ZUV_CATEGORY_LIST* out, int32_t number)
{
    int err = 0;
    auto rs = query(m_db[1], "SELECT 分類 FROM 一覧 GROUP BY 分類", {}, dbReadOnly, err);
    if (!rs || !out) return 0;
    for (int32_t i = 0; i < number && !rs->IsEOF(); ++i, rs->MoveNext()) {
        Value v;
        // A row that cannot be read still uses up its element, which keeps whatever the caller had
        // in it.
        if (rs->GetFieldValue("分類", v)) continue;
        std::snprintf(out[i].category, sizeof out[i].category, "%s", v.toText().c_str());
    }
    return 1;
}

// Counts the distinct keywords of one category, the number GetKeywordStr can fill in. A null
// category is looked up as empty text.
int32_t CZuvCatalog::GetKeywordNum(const char* category)
{
    int err = 0;
    auto rs = query(m_db[1], "SELECT ｷｰﾜｰﾄﾞ文字列 FROM 一覧 WHERE 分類 Like ? GROUP BY ｷｰﾜｰﾄﾞ文字列",
                    {Value(likeExactly(category ? category : ""))}, dbReadOnly, err);
    return rs ? static_cast<int32_t>(rs->RecordCount()) : 0;
}

int CZuvCatalog::GetKeywordStr(ZUV_KEYWORD_LIST* out, int32_t number, const char* category)
{
    int err = 0;
    auto rs = query(m_db[1], "SELECT ｷｰﾜｰﾄﾞ文字列 FROM 一覧 WHERE 分類 Like ? GROUP BY ｷｰﾜｰﾄﾞ文字列",
                    {Value(likeExactly(category ? category : ""))}, dbReadOnly, err);
    if (!rs || !out) return 0;
    for (int32_t i = 0; i < number && !rs->IsEOF(); ++i, rs->MoveNext()) {
        Value v;
        if (rs->GetFieldValue("ｷｰﾜｰﾄﾞ文字列", v)) continue;
        // Text longer than the element is cut to fit and still terminated.
        std::snprintf(out[i].keyword, sizeof out[i].keyword, "%s", v.toText().c_str());
    }
    return 1;
}

// Takes one pair out of the vocabulary only; pages that carry the keyword keep it. A pair that is
// not there counts as success.
short CZuvCatalog::DeleteLstKey(const char* category, const char* keyword)
{
    int err = 0;
    Txn txn(*m_ws);
    auto rs = query(m_db[1], "SELECT * FROM 一覧 WHERE 分類 Like ? AND ｷｰﾜｰﾄﾞ文字列 Like ?",
                    {Value(likeExactly(category ? category : "")), Value(likeExactly(keyword ? keyword : ""))}, dbPessimistic, err);
    if (!rs) return finish(txn, keywordOpenCode(err, true));
    // One row is enough, because SetKeyCatalog adds a pair only when the vocabulary does not have
    // it.
    if (!rs->IsEOF())
        if (int e = rs->Delete()) return finish(txn, e == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_FAIL);
    return finish(txn, 0);
}
