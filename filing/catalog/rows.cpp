// Writing catalog rows (WriteCatalog and its companions) and reading them back.

#include "filing/catalog/catalog_p.h"

#include <algorithm>
#include <cstring>

#include "imaging/thumbnails/zuvimage.h"

using namespace kv::dao;
using namespace zuvcat;

namespace {

// Stores each page of a file as an image row in 画像V30L10 and a search row in 検索, and reads
// figures, features and thumbnails back. WriteCatalog, WriteCatalog2 and CarryPage fill a NewRow
// and hand it to addRows inside a transaction; the search row's ID is the image row's 画像ID, and
// later updates and deletions find it by that number. The first two write zero dates, which
// WriteCatalogEnd replaces once a file's pages are in, while CarryPage brings the file's values
// along. The readers find rows by path, mostly with a page number, and fill the caller's
// structures.
int32_t rowPackColour(const ISTOPIC& t)
{
    return static_cast<int32_t>((uint32_t{t.colour[0]} << 24) | (uint32_t{t.colour[1]} << 16) | (uint32_t{t.colour[2]} << 8) |
                                t.colour[3]);
}

// A null pointer gives an empty block whatever size says, so callers need not test the pointer
// first.
Bytes block(const void* p, uint32_t size) { return p ? Bytes(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size) : Bytes(); }

// With anyIs3 set, a full disk is reported as ZUV_CAT_OPEN_ERR like other open failures. Running
// out of memory keeps its own code either way.
short rowOpenCode(int err, bool anyIs3 = false)
{
    if (err == kJetOutOfMemory) return ZUV_CAT_NO_MEMORY;
    if (!anyIs3 && err == kJetDiskFull) return ZUV_CAT_DISK_FULL;
    return ZUV_CAT_OPEN_ERR;
}

short rowReadCode(int e) { return e == kJetRecordDeleted ? ZUV_CAT_VANISHED : e == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_READ_ERR; }

// The file-level values WriteCatalogEnd completes a file's rows with, when they are known as its
// rows are written (a file carried whole from another catalog).
struct FileValues {
    uint32_t totalPages;
    uint32_t shownPage;
    Date created, modified;
};

// The pointers are borrowed and must stay valid until addRows returns, while the blocks belong to
// the row. A null topic stores zeros for brightness, colour and spectrum, and an empty source
// leaves the original path columns unset.
struct NewRow {
    const ZUV_DATAINF* record;
    const ISTOPIC* topic;
    Bytes header, bits, features;
    std::string source;
    const FileValues* file = nullptr;  // none: the zero dates, completed by WriteCatalogEnd
};

// Adds the image row and its search row of one page (both, or neither: the caller rolls back).
// The row's blocks are handed to the engine, not copied: row is spent.
short addRows(Database* db, long mark, NewRow& row)
{
    const SplitPath p = splitPath(row.record->path);
    int err = 0;
    auto rs = query(db, "SELECT * FROM 画像V30L10 WHERE 画像ID = 0", {}, dbAppendOnly, err);
    if (!rs) return rowOpenCode(err);
    rs->AddNew();
    rs->SetFieldValue("ﾊﾟｽ名", text(p.folder));
    rs->SetFieldValue("ﾌｧｲﾙ名", text(p.name));
    rs->SetFieldValue("作成時刻", Value(row.file ? row.file->created : Date{0}));
    rs->SetFieldValue("更新時刻", Value(row.file ? row.file->modified : Date{0}));
    if (row.file) {
        rs->SetFieldValue("総頁数", int64_t{row.file->totalPages});
        rs->SetFieldValue("表示頁", int64_t{row.file->shownPage});
    }
    rs->SetFieldValue("頁", int64_t{row.record->page});
    rs->SetFieldValue("用紙ｻｲｽﾞ", int64_t{row.record->paperSize});
    rs->SetFieldValue("色数", int64_t{row.record->colourBits});
    rs->SetFieldValue("明度", row.topic ? row.topic->brightness : 0.0);
    rs->SetFieldValue("特徴色", int64_t{row.topic ? rowPackColour(*row.topic) : 0});
    rs->SetFieldValue("ｽﾍﾟｸﾄﾙ中心X", row.topic ? row.topic->spectrumX : 0.0);
    rs->SetFieldValue("ｽﾍﾟｸﾄﾙ中心Y", row.topic ? row.topic->spectrumY : 0.0);
    // The size has to be taken before the next line moves the block away; afterwards the vector
    // would no longer report it. The bits below follow the same order.
    rs->SetFieldValue("ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ", static_cast<int64_t>(row.header.size()));
    rs->SetFieldValue("ｻﾑﾈｲﾙのBITMAOPINFO構造体", Value(std::move(row.header)));
    rs->SetFieldValue("ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ", static_cast<int64_t>(row.bits.size()));
    rs->SetFieldValue("ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ", Value(std::move(row.bits)));
    rs->SetFieldValue("Ostrel特徴情報", Value(std::move(row.features)));
    rs->SetFieldValue("存在ﾁｪｯｸ", static_cast<int64_t>(mark));
    // Declared outside the condition because the search row further down repeats the same original
    // folder and name.
    SplitPath src;
    if (!row.source.empty()) {
        src = splitPath(row.source);
        rs->SetFieldValue("元ﾊﾟｽ名", text(src.folder));
        rs->SetFieldValue("元ﾌｧｲﾙ名", text(src.name));
    }
    rs->SetFieldValue("ｻﾑﾈｲﾙ情報有無", 1);
    if (int e = rs->Update()) return e == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_WRITE_ERR;
    // The counter is the row's own number in the engine: the new row's id is known without
    // reading the row back (with its thumbnail blocks). A table whose id is a plain field is
    // read back.
    Value id;
    const kv::dao::Field* idField = rs->FieldInfo("画像ID");
    if (idField && (idField->Attributes & kv::dao::dbAutoIncrField)) {
        // For a counter field LastModified is used as the id itself. In the other branch it serves
        // as the bookmark that leads back to the new row, where the id is then read.
        id = Value(rs->LastModified());
    } else {
        if (int e = rs->SetBookmark(rs->LastModified())) return rowReadCode(e);
        if (int e = rs->GetFieldValue("画像ID", id)) return rowReadCode(e);
    }
    // The image set is closed before the search set is opened; from here on only the id is needed
    // from it.
    rs.reset();
    auto search = query(db, "SELECT * FROM 検索 WHERE ID = 0", {}, dbAppendOnly, err);
    if (!search) return rowOpenCode(err);
    search->AddNew();
    search->SetFieldValue("ID", id);
    search->SetFieldValue("ﾊﾟｽ名", text(p.folder));
    search->SetFieldValue("ﾌｧｲﾙ名", text(p.name));
    search->SetFieldValue("頁番号", int64_t{row.record->page});
    if (!row.source.empty()) {
        search->SetFieldValue("元ﾊﾟｽ名", text(src.folder));
        search->SetFieldValue("元ﾌｧｲﾙ名", text(src.name));
    }
    // Without file values these columns are left alone here, and WriteCatalogEnd fills them later
    // by way of the ID.
    if (row.file) {
        search->SetFieldValue("総頁数", int64_t{row.file->totalPages});
        search->SetFieldValue("作成日", Value(row.file->created));
        search->SetFieldValue("更新日", Value(row.file->modified));
    }
    if (int e = search->Update()) return e == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_WRITE_ERR;
    return 0;
}

// Declared ahead of its definition among the readers, because CarryPage already needs it.
std::unique_ptr<Recordset> readOnce(Database* db, const std::string& jet, const std::vector<Value>& args, int& err);

// Edits every row of a set; skipped rows are remembered as vanished or failed. Returns the end
// code of WriteCatalogEnd and its kin, or a code that ends the operation at once.
struct RowMarks {
    bool vanished = false, failed = false;
    // Vanished outranks failed: if one row was deleted meanwhile and another could not be saved,
    // the result is ZUV_CAT_VANISHED.
    short end() const { return vanished ? ZUV_CAT_VANISHED : failed ? ZUV_CAT_WRITE_ERR : 0; }
};
// 0 go on, otherwise the code that ends the operation.
short editSkipping(Recordset& rs, const std::function<void()>& set, RowMarks& marks)
{
    bool editFailed = false;
    const int e = editRow(rs, set, editFailed);
    if (!e) return 0;
    // A failed edit or a full disk ends the whole operation. Any other error concerns this row
    // alone, so it is noted in marks and the caller's loop goes on to the next row.
    if (editFailed) return ZUV_CAT_WRITE_ERR;
    if (e == kJetDiskFull) return ZUV_CAT_DISK_FULL;
    if (e == kJetRecordDeleted) marks.vanished = true;
    else marks.failed = true;
    return 0;
}

} // namespace

// Adds one analysed page, each call in its own transaction. The features, thumbnail and record are
// required, while topic may be null and is then stored as zeros. Dates and page total stay open
// until WriteCatalogEnd.
short CZuvCatalog::WriteCatalog(ZUV_DATAINF* record, const ISTOPIC* topic, const ISFTR* features, CZuvImage* thumbnail,
                                const char* sourcePath)
{
    if (m_openMode == 1) return 0;
    if (!features || !thumbnail || !record) return ZUV_CAT_NO_IMAGE;
    const ZUV_IMAGE* img = *thumbnail;
    // block copies the thumbnail's memory, so the caller's image stays intact although addRows
    // uses up the row's own blocks.
    NewRow row{record, topic, block(img->header, img->headerSize), block(img->bits, img->bitsSize),
               block(features->bytes, kIsftrSize), sourcePath ? sourcePath : ""};
    Txn txn(*m_ws);
    const short r = addRows(m_db[0], m_mark, row);
    return r ? txn.rollback(r) : txn.commit(0);
}

// Adds a page that has no analysis and no thumbnail. One zero byte stands in each blob, so the
// stored sizes become 1, and the readers treat a size of 1 or less as no thumbnail.
short CZuvCatalog::WriteCatalog2(ZUV_DATAINF* record, const char* sourcePath)
{
    if (m_openMode == 1) return 0;
    if (!record) return ZUV_CAT_FAIL;
    NewRow row{record, nullptr, Bytes(1, 0), Bytes(1, 0), Bytes(1, 0), sourcePath ? sourcePath : ""};
    Txn txn(*m_ws);
    const short r = addRows(m_db[0], m_mark, row);
    return r ? txn.rollback(r) : txn.commit(0);
}

// Copies one page's row from another open catalog into this one, under the path in record. Paper
// size, colour bits, analysis and thumbnail come from the source row; the path, page number,
// totals and dates come from record.
short CZuvCatalog::CarryPage(CZuvCatalog& from, const char* fromPath, const ZUV_DATAINF* record, int features, int document,
                             const char* sourcePath)
{
    if (m_openMode == 1) return 0;
    Database* src = from.m_db[0];
    if (!record || !fromPath || !src) return ZUV_CAT_FAIL;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(fromPath), from.m_openMode != 1, args) + " AND 頁 = ?";
    // Added after keyCondition has filled the list, since the placeholder for the page stands last
    // in the condition.
    args.push_back(int64_t{record->page});
    int err = 0;
    // The page's row as the readers give it (the first registration of the name), in one read.
    auto rs = readOnce(src,
                       "SELECT 用紙ｻｲｽﾞ, 色数, 明度, 特徴色, ｽﾍﾟｸﾄﾙ中心X, ｽﾍﾟｸﾄﾙ中心Y, ｻﾑﾈｲﾙのBITMAOPINFO構造体, "
                       "ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ, ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ, ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ, Ostrel特徴情報 "
                       "FROM 画像V30L10 WHERE " + cond,
                       args, err);
    if (!rs) return rowOpenCode(err, true);
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    // The enumerators index both names and v, so their order has to match the names below. kCount
    // stays last and gives the size of both arrays.
    enum { kPaper, kColours, kBright, kColour, kSpecX, kSpecY, kHeader, kHeaderSize, kBits, kBitsSize, kFeatures, kCount };
    static const char* const names[kCount] = {"用紙ｻｲｽﾞ", "色数", "明度", "特徴色", "ｽﾍﾟｸﾄﾙ中心X", "ｽﾍﾟｸﾄﾙ中心Y",
                                              "ｻﾑﾈｲﾙのBITMAOPINFO構造体", "ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ",
                                              "ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ", "ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ", "Ostrel特徴情報"};
    Value v[kCount];
    for (int i = 0; i < kCount; ++i)
        if (int e = rs->GetFieldValue(names[i], v[i])) return rowReadCode(e);
    rs.reset();
    // A copy takes the two values from the source row, so the caller's record stays unchanged.
    ZUV_DATAINF page = *record;
    page.paperSize = static_cast<uint8_t>(v[kPaper].toLong());
    page.colourBits = static_cast<int16_t>(v[kColours].toLong());
    // The file's values are already known here, so the row is complete without WriteCatalogEnd.
    // The shown page starts at 1.
    const FileValues file{record->totalPages, 1, toDate(record->created), toDate(record->modified)};
    // The thumbnail as GetThumbCatalog hands it out: none for a row that holds the placeholder
    // bytes, else the blocks as far as their stored sizes reach. They move into the new row as
    // they were read (the values are this member's own copies: their blocks may be taken).
    Bytes* header = const_cast<Bytes*>(v[kHeader].bytesPtr());
    Bytes* bits = const_cast<Bytes*>(v[kBits].bytesPtr());
    const bool thumbnail = v[kHeaderSize].toLong() > 1 && v[kBitsSize].toLong() > 1 && header && bits;
    NewRow row{&page, nullptr, Bytes(1, 0), Bytes(1, 0), Bytes(1, 0), sourcePath ? sourcePath : "", &file};
    ISTOPIC topic{};
    // Only a document page without a thumbnail keeps the one-byte placeholders and no topic. A
    // page that has a thumbnail, or is no document, needs features set, otherwise the call ends
    // with ZUV_CAT_NO_IMAGE.
    if (thumbnail || !document) {
        // A page with its analysis (WriteCatalog): its attributes and feature blob go along.
        if (!features) return ZUV_CAT_NO_IMAGE;
        // Reverses rowPackColour, which put colour[0] in the top byte: 0x11223344 gives 0x11,
        // 0x22, 0x33 and 0x44.
        const auto c = static_cast<uint32_t>(v[kColour].toLong());
        topic.colour[0] = static_cast<uint8_t>(c >> 24);
        topic.colour[1] = static_cast<uint8_t>(c >> 16);
        topic.colour[2] = static_cast<uint8_t>(c >> 8);
        topic.colour[3] = static_cast<uint8_t>(c);
        topic.brightness = v[kBright].toDouble();
        topic.spectrumX = v[kSpecX].toDouble();
        topic.spectrumY = v[kSpecY].toDouble();
        row.topic = &topic;
        // The placeholders are removed, so a page that is no document and has no thumbnail is
        // stored with empty blocks and sizes of 0, not 1.
        row.header.clear();
        row.bits.clear();
        if (thumbnail) {
            // The smaller of the stored size and the real length counts: a stored size of 500 over
            // a blob of 400 bytes leaves 400, and one of 300 cuts the blob to 300.
            header->resize(std::min<size_t>(static_cast<size_t>(v[kHeaderSize].toLong()), header->size()));
            bits->resize(std::min<size_t>(static_cast<size_t>(v[kBitsSize].toLong()), bits->size()));
            row.header = std::move(*header);
            row.bits = std::move(*bits);
        }
        // A shorter blob (the placeholder of a row without features) is filled up with zeros.
        row.features = v[kFeatures].toBytes();
        row.features.resize(kIsftrSize, 0);
    }
    Txn txn(*m_ws);
    // The row gets this catalog's m_mark, not the mark it had in the source.
    const short r = addRows(m_db[0], m_mark, row);
    return r ? txn.rollback(r) : txn.commit(0);
}

// Completes the rows of a file after its pages were added: total, shown page and both dates go to
// the image rows, and total and dates to their search rows. All rows of the path are covered, in
// one transaction.
short CZuvCatalog::WriteCatalogEnd(ZUV_DATAINF* record)
{
    if (m_openMode == 1) return 0;
    if (!record) return ZUV_CAT_FAIL;
    Database* db = m_db[0];
    const Date created = toDate(record->created), modified = toDate(record->modified);
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(record->path), true, args);
    Txn txn(*m_ws);
    int err = 0;
    auto rs = query(db, "SELECT 画像ID, 総頁数, 表示頁, 作成時刻, 更新時刻 FROM 画像V30L10 WHERE " + cond, args, dbPessimistic, err);
    if (!rs) return finish(txn, rowOpenCode(err));
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    RowMarks marks;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        if (short r = editSkipping(*rs, [&] {
                rs->SetFieldValue("総頁数", int64_t{record->totalPages});
                // record->page means the page to show for the whole file here, so the same number
                // goes on each of its rows.
                rs->SetFieldValue("表示頁", int64_t{record->page});
                rs->SetFieldValue("作成時刻", Value(created));
                rs->SetFieldValue("更新時刻", Value(modified));
            }, marks))
            return finish(txn, r);
        Value id;
        if (rs->GetFieldValue("画像ID", id)) continue;
        auto search = query(db, "SELECT 総頁数, 作成日, 更新日 FROM 検索 WHERE ID = ?", {id}, dbPessimistic, err);
        if (!search) return finish(txn, rowOpenCode(err));
        // An image row without its search row ends the operation, whereas a row that could not be
        // saved is only noted in marks.
        if (search->IsEOF()) return finish(txn, ZUV_CAT_NOT_FOUND);
        for (; !search->IsEOF(); search->MoveNext())
            if (short r = editSkipping(*search, [&] {
                    search->SetFieldValue("総頁数", int64_t{record->totalPages});
                    search->SetFieldValue("作成日", Value(created));
                    search->SetFieldValue("更新日", Value(modified));
                }, marks))
                return finish(txn, r);
    }
    return finish(txn, marks.end());
}

// Changes a page number in the image row and in its search row. Rows are picked by their present
// number alone, so a run of pages is shifted up from its end: 3 to 4 before 2 to 3, or the call
// for 3 would also take the row just moved there.
short CZuvCatalog::UpdatePageofCatalog(const char* path, int oldPage, int newPage)
{
    if (m_openMode == 1) return 0;
    Database* db = m_db[0];
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(path ? path : ""), true, args);
    args.push_back(Value(oldPage));
    Txn txn(*m_ws);
    int err = 0;
    auto rs = query(db, "SELECT 画像ID, 頁 FROM 画像V30L10 WHERE " + cond + " AND 頁 = ?", args, dbPessimistic, err);
    if (!rs) return finish(txn, rowOpenCode(err));
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    RowMarks marks;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        if (short r = editSkipping(*rs, [&] { rs->SetFieldValue("頁", newPage); }, marks)) return finish(txn, r);
        Value id;
        if (rs->GetFieldValue("画像ID", id)) continue;
        auto search = query(db, "SELECT 頁番号 FROM 検索 WHERE ID = ?", {id}, dbPessimistic, err);
        if (!search) return finish(txn, rowOpenCode(err));
        if (search->IsEOF()) return finish(txn, ZUV_CAT_NOT_FOUND);
        for (; !search->IsEOF(); search->MoveNext())
            if (short r = editSkipping(*search, [&] { search->SetFieldValue("頁番号", newPage); }, marks)) return finish(txn, r);
    }
    return finish(txn, marks.end());
}

// Removes the rows of a path together with their keyword and search rows. With created at 0 all
// rows of the path go, otherwise just those with that creation time. A path without rows gives no
// ZUV_CAT_NOT_FOUND here.
short CZuvCatalog::DeleteCatalog(const char* path, int64_t created)
{
    if (m_openMode == 1) return 0;
    Database* db = m_db[0];
    std::vector<Value> args;
    std::string cond = keyCondition(splitPath(path ? path : ""), true, args);
    if (created != 0) {
        cond += " AND 作成時刻 = ?";
        args.push_back(Value(toDate(created)));
    }
    Txn txn(*m_ws);
    int err = 0;
    auto rs = query(db, "SELECT 画像ID FROM 画像V30L10 WHERE " + cond, args, dbPessimistic, err);
    if (!rs) return finish(txn, rowOpenCode(err, true));
    for (; !rs->IsEOF(); rs->MoveNext()) {
        Value id;
        if (rs->GetFieldValue("画像ID", id) || id.isNull()) continue;
        // The dependent rows are reached only through this id, so they are dealt with before the
        // image row that holds it.
        for (const char* jet : {"SELECT 画像ID FROM ｷｰﾜｰﾄﾞ WHERE 画像ID = ?", "SELECT ID FROM 検索 WHERE ID = ?"}) {
            auto dep = query(db, jet, {id}, dbPessimistic, err);
            if (!dep) return finish(txn, rowOpenCode(err, true));
            for (; !dep->IsEOF(); dep->MoveNext()) dep->Delete();
        }
        rs->Delete();
    }
    return finish(txn, 0);
}

// Rewrites one existing page row in place. A null topic, features or thumbnail means that those
// columns keep what they hold, and they are not even read.
short CZuvCatalog::UpdateCatalog(ZUV_DATAINF* record, const ISTOPIC* topic, const ISFTR* features, CZuvImage* thumbnail, int mark)
{
    if (m_openMode == 1) return 0;
    if (!record) return ZUV_CAT_FAIL;
    Database* db = m_db[0];
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(record->path), true, args);
    // The page total is part of the search: if the row says 3 pages and the record says 4, the
    // result is ZUV_CAT_NOT_FOUND and nothing is changed.
    args.push_back(int64_t{record->totalPages});
    args.push_back(int64_t{record->page});
    // The columns this update writes, and no others: an edit reads its whole set row, and the
    // thumbnail blocks (read and copied into the edit) are wanted only when they are replaced.
    std::string columns = "画像ID, 作成時刻, 更新時刻, 色数, 存在ﾁｪｯｸ";
    // The optional columns follow the same conditions as the assignments in the edit below. A
    // field set there has to be selected here.
    if (topic) columns += ", 明度, 特徴色, ｽﾍﾟｸﾄﾙ中心X, ｽﾍﾟｸﾄﾙ中心Y";
    if (thumbnail)
        columns += ", ｻﾑﾈｲﾙのBITMAOPINFO構造体, ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ, ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ, "
                   "ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ, ｻﾑﾈｲﾙ情報有無";
    if (features) columns += ", Ostrel特徴情報";
    Txn txn(*m_ws);
    int err = 0;
    auto rs = query(db, "SELECT " + columns + " FROM 画像V30L10 WHERE " + cond + " AND 総頁数 = ? AND 頁 = ?", args, dbPessimistic, err);
    if (!rs) return finish(txn, rowOpenCode(err));
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    bool editFailed = false;
    const int e = editRow(*rs, [&] {
        // Zero stands for not given in created and colourBits, and the stored value then stays.
        // The modification date has no such exception and is written each time.
        if (record->created != 0) rs->SetFieldValue("作成時刻", Value(toDate(record->created)));
        rs->SetFieldValue("更新時刻", Value(toDate(record->modified)));
        if (record->colourBits != 0) rs->SetFieldValue("色数", int64_t{record->colourBits});
        if (topic) {
            rs->SetFieldValue("明度", topic->brightness);
            rs->SetFieldValue("特徴色", int64_t{rowPackColour(*topic)});
            rs->SetFieldValue("ｽﾍﾟｸﾄﾙ中心X", topic->spectrumX);
            rs->SetFieldValue("ｽﾍﾟｸﾄﾙ中心Y", topic->spectrumY);
        }
        if (thumbnail) {
            const ZUV_IMAGE* img = *thumbnail;
            rs->SetFieldValue("ｻﾑﾈｲﾙのBITMAOPINFO構造体", Value(block(img->header, img->headerSize)));
            // block gives an empty blob for a null pointer, so the size must be 0 then as well,
            // even if headerSize says otherwise.
            rs->SetFieldValue("ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ", int64_t{img->header ? img->headerSize : 0});
            rs->SetFieldValue("ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ", Value(block(img->bits, img->bitsSize)));
            rs->SetFieldValue("ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ", int64_t{img->bits ? img->bitsSize : 0});
            rs->SetFieldValue("ｻﾑﾈｲﾙ情報有無", 1);
        }
        if (features) rs->SetFieldValue("Ostrel特徴情報", Value(block(features->bytes, kIsftrSize)));
        // mark is only a switch; the value stored is the catalog's own m_mark, the same one new
        // rows receive.
        if (mark != 0) rs->SetFieldValue("存在ﾁｪｯｸ", static_cast<int64_t>(m_mark));
    }, editFailed);
    if (e) return finish(txn, editFailed ? ZUV_CAT_WRITE_ERR : saveCode(e));
    Value id;
    if (int r = rs->GetFieldValue("画像ID", id)) return finish(txn, rowReadCode(r));
    auto search = query(db, "SELECT 更新日 FROM 検索 WHERE ID = ?", {id}, dbPessimistic, err);
    if (!search) return finish(txn, rowOpenCode(err));
    // A code of its own, so the caller can tell a missing search row from a missing image row.
    if (search->IsEOF()) return finish(txn, ZUV_CAT_NO_SEARCH_ROW);
    for (; !search->IsEOF(); search->MoveNext()) {
        const int s = editRow(*search, [&] { search->SetFieldValue("更新日", Value(toDate(record->modified))); }, editFailed);
        if (s) return finish(txn, editFailed ? ZUV_CAT_WRITE_ERR : saveCode(s));
    }
    return finish(txn, 0);
}

// ---------------------------------------------------------------------------------------------
// Readers

namespace {

// A read-only set copied at open: its keys and rows come from one statement (a dynaset reads its
// keys, then each row again).
std::unique_ptr<Recordset> readOnce(Database* db, const std::string& jet, const std::vector<Value>& args, int& err)
{
    err = 0;
    auto rs = db->OpenRecordset(jet, dbOpenSnapshot, dbReadOnly, args);
    // The fallback number makes sure that err is not 0 when no set comes back, as callers derive
    // their result from it.
    if (!rs) err = Err().Number ? Err().Number : kJetInvalidOperation;
    return rs;
}

} // namespace

// Fills record, and thumbnail if given, from one page's row. A page of 0 asks for the page last
// shown, whose number is looked up first. A nonzero created narrows the search to rows with that
// creation time; on success record holds the stored dates.
short CZuvCatalog::GetThumbCatalog(ZUV_DATAINF* record, CZuvImage* thumbnail)
{
    Database* db = m_db[0];
    if (!record || !db) return ZUV_CAT_OPEN_ERR;
    // The key's values are kept apart because the statements below continue them differently: one
    // adds only the time, the other the page and then the time.
    std::vector<Value> base;
    std::string cond = keyCondition(splitPath(record->path), m_openMode != 1, base);
    std::string timeCond;
    if (record->created != 0) timeCond = " AND 作成時刻 = ?";
    int err = 0;
    // One read of the file for all the statements below (each set reads its keys, then its row),
    // instead of one lock of the file and one look at its journal per statement.
    Txn reading(*m_ws);
    int64_t page = record->page;
    if (page == 0 && !thumbnail) {
        // The figures alone of the page shown (as the refresh asks for every file): the file's
        // rows are few and small without their thumbnails, so one statement reads them all and
        // the shown page's row is picked from them.
        auto args = base;
        if (!timeCond.empty()) args.push_back(Value(toDate(record->created)));
        auto rs = readOnce(db, "SELECT 表示頁, 作成時刻, 更新時刻, 総頁数, 頁, 用紙ｻｲｽﾞ, 色数 FROM 画像V30L10 WHERE " + cond + timeCond,
                           args, err);
        if (!rs) return rowOpenCode(err, true);
        if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
        Value v[7];
        const char* names[7] = {"表示頁", "作成時刻", "更新時刻", "総頁数", "頁", "用紙ｻｲｽﾞ", "色数"};
        if (int e = rs->GetFieldValue(names[0], v[0])) return rowReadCode(e);
        // The shown page is taken from the first row, and the search starts on that same row. If
        // it says 3, the loop walks on to the row whose page is 3; if there is none, the result is
        // ZUV_CAT_NOT_FOUND.
        const int64_t shown = v[0].toLong();
        for (;; rs->MoveNext()) {
            if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
            if (int e = rs->GetFieldValue(names[4], v[4])) return rowReadCode(e);
            if (!v[4].isNull() && v[4].toLong() == shown) break;
        }
        for (int i = 1; i < 7; ++i)
            if (int e = rs->GetFieldValue(names[i], v[i])) return rowReadCode(e);
        // record is written only after all values have been read, so a failed read leaves it as
        // the caller passed it.
        record->created = fromDate(v[1].toDate());
        record->modified = fromDate(v[2].toDate());
        record->totalPages = static_cast<uint32_t>(v[3].toLong());
        record->page = static_cast<uint32_t>(v[4].toLong());
        record->paperSize = static_cast<uint8_t>(v[5].toLong());
        record->colourBits = static_cast<int16_t>(v[6].toLong());
        return 0;
    }
    // Reached only when a thumbnail is wanted. The page number is fetched on its own first, so
    // that the blocks are then read for one page and not for the whole file.
    if (page == 0) {
        auto args = base;
        if (!timeCond.empty()) args.push_back(Value(toDate(record->created)));
        auto rs = readOnce(db, "SELECT 表示頁 FROM 画像V30L10 WHERE " + cond + timeCond, args, err);
        if (!rs) return rowOpenCode(err, true);
        if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
        Value v;
        if (int e = rs->GetFieldValue("表示頁", v)) return rowReadCode(e);
        page = v.toLong();
    }
    auto args = base;
    args.push_back(Value(page));
    // The time comes last, as timeCond is appended behind the page condition.
    if (!timeCond.empty()) args.push_back(Value(toDate(record->created)));
    // The thumbnail blocks (a hundred kilobytes and more a row) are read only when the caller
    // takes the thumbnail; the refresh asks for the row's figures alone.
    const std::string columns = thumbnail ? "作成時刻, 更新時刻, 総頁数, 頁, 用紙ｻｲｽﾞ, 色数, ｻﾑﾈｲﾙのBITMAOPINFO構造体, "
                                            "ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ, ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ, ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ"
                                          : "作成時刻, 更新時刻, 総頁数, 頁, 用紙ｻｲｽﾞ, 色数";
    auto rs = readOnce(db, "SELECT " + columns + " FROM 画像V30L10 WHERE " + cond + " AND 頁 = ?" + timeCond, args, err);
    if (!rs) return rowOpenCode(err, true);
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    Value v[10];
    const char* names[10] = {"作成時刻", "更新時刻", "総頁数", "頁", "用紙ｻｲｽﾞ", "色数", "ｻﾑﾈｲﾙのBITMAOPINFO構造体",
                             "ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ", "ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ", "ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ"};
    // The first six names are common to both column lists. The four thumbnail columns were
    // selected only if a thumbnail was passed.
    for (int i = 0; i < (thumbnail ? 10 : 6); ++i)
        if (int e = rs->GetFieldValue(names[i], v[i])) return rowReadCode(e);
    record->created = fromDate(v[0].toDate());
    record->modified = fromDate(v[1].toDate());
    record->totalPages = static_cast<uint32_t>(v[2].toLong());
    record->page = static_cast<uint32_t>(v[3].toLong());
    record->paperSize = static_cast<uint8_t>(v[4].toLong());
    record->colourBits = static_cast<int16_t>(v[5].toLong());
    if (!thumbnail) return 0;
    // Emptied before the blocks are looked at: when the row has no thumbnail the method returns 0,
    // and the caller must not find an earlier picture.
    thumbnail->FreeMemory(3);
    const Bytes* header = v[6].bytesPtr();
    const Bytes* bits = v[8].bytesPtr();
    // A row written without a thumbnail holds one placeholder byte in each: no blocks.
    if (v[7].toLong() <= 1 || v[9].toLong() <= 1 || !header || !bits) return 0;
    // The sizes stored beside the blobs are trusted only as far as the blobs reach.
    const size_t hs = std::min<size_t>(static_cast<size_t>(v[7].toLong()), header->size());
    const size_t bs = std::min<size_t>(static_cast<size_t>(v[9].toLong()), bits->size());
    IMVESSA_ERR ierr{};
    // Both blocks or none: if the second request fails, the first block is released again and the
    // caller gets ZUV_CAT_NO_MEMORY. record is already filled by then.
    if (!thumbnail->GetMemory(CZuvImage::kHeaderBlock, hs, ierr) || !thumbnail->GetMemory(CZuvImage::kPixelBlock, bs, ierr)) {
        thumbnail->FreeMemory(3);
        return ZUV_CAT_NO_MEMORY;
    }
    // The pointers are fetched after GetMemory, because the blocks they refer to are the ones it
    // has just set up.
    const ZUV_IMAGE* img = *thumbnail;
    std::memcpy(img->header, header->data(), hs);
    std::memcpy(img->bits, bits->data(), bs);
    return 0;
}

// Reads the analysis of exactly the page in data; a page of 0 is not replaced by the shown page as
// in GetThumbCatalog. topic and features are optional, and each is read only if asked for.
short CZuvCatalog::GetAtrCatalog(ZUV_GDATA* data, ISTOPIC* topic, ISFTR* features, int64_t created)
{
    Database* db = m_db[0];
    if (!data || !db) return ZUV_CAT_OPEN_ERR;
    std::vector<Value> args;
    std::string cond = keyCondition(splitPath(data->path), m_openMode != 1, args) + " AND 頁 = ?";
    args.push_back(int64_t{data->page});
    if (created != 0) {
        cond += " AND 作成時刻 = ?";
        args.push_back(Value(toDate(created)));
    }
    int err = 0;
    // The figures and the features alone: the row's thumbnail blocks stay where they are.
    auto rs = query(db, "SELECT 特徴色, 明度, ｽﾍﾟｸﾄﾙ中心X, ｽﾍﾟｸﾄﾙ中心Y, Ostrel特徴情報 FROM 画像V30L10 WHERE " + cond, args,
                    dbReadOnly, err);
    if (!rs) return rowOpenCode(err, true);
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    Value colour, bright, sx, sy, blob;
    // The fields are read into local values first and the caller's structures are filled below, so
    // an error in the middle leaves both untouched.
    if (topic) {
        for (auto [name, v] : {std::pair{"特徴色", &colour}, {"明度", &bright}, {"ｽﾍﾟｸﾄﾙ中心X", &sx}, {"ｽﾍﾟｸﾄﾙ中心Y", &sy}})
            if (int e = rs->GetFieldValue(name, *v)) return rowReadCode(e);
    }
    if (features)
        if (int e = rs->GetFieldValue("Ostrel特徴情報", blob)) return rowReadCode(e);
    if (topic) {
        // The inverse of rowPackColour: the top byte goes back to colour[0] and the lowest to
        // colour[3].
        const auto c = static_cast<uint32_t>(colour.toLong());
        std::memset(topic, 0, sizeof *topic);
        topic->colour[0] = static_cast<uint8_t>(c >> 24);
        topic->colour[1] = static_cast<uint8_t>(c >> 16);
        topic->colour[2] = static_cast<uint8_t>(c >> 8);
        topic->colour[3] = static_cast<uint8_t>(c);
        topic->brightness = bright.toDouble();
        topic->spectrumX = sx.toDouble();
        topic->spectrumY = sy.toDouble();
    }
    if (features) {
        // A shorter blob (the placeholder of a row without features) fills what it has; the rest is 0.
        const Bytes b = blob.toBytes();
        std::memset(features->bytes, 0, kIsftrSize);
        // The smaller length protects both sides: a one-byte placeholder copies one byte, and a
        // longer blob is cut at kIsftrSize.
        std::memcpy(features->bytes, b.data(), std::min(b.size(), kIsftrSize));
    }
    return 0;
}

short CZuvCatalog::GetAtrCatalog2(ZUV_GDATA* data, ISFTR* features, void* window)
{
    Database* db = m_db[0];
    if (!data || !db) return ZUV_CAT_OPEN_ERR;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(data->path), m_openMode != 1, args) + " AND 頁 = ?";
    args.push_back(int64_t{data->page});
    int err = 0;
    auto rs = query(db, "SELECT Ostrel特徴情報 FROM 画像V30L10 WHERE " + cond, args, dbReadOnly, err);
    if (!rs) return rowOpenCode(err, true);
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    Value blob;
    if (int e = rs->GetFieldValue("Ostrel特徴情報", blob)) return rowReadCode(e);
    rs.reset();
    const Bytes b = blob.toBytes();
    // Features are handed out only for a complete blob, an accepted extension and a file in which
    // IsExistLZW finds nothing. Otherwise the result is still 0 and features stays untouched, so a
    // caller that must know has to preset it.
    if (features && b.size() >= kIsftrSize && CheckExtension(data->path) && !IsExistLZW(data->path, window))
        std::memcpy(features->bytes, b.data(), kIsftrSize);
    return 0;
}

// Lists the registrations of a path, one entry for each matching row of page 1, or of page 0 when
// firstPage is 0. Only the dates and the page total of an entry are set.
short CZuvCatalog::GetInfCatalog(const char* path, int32_t count, ZUV_DATAINF* out, int firstPage)
{
    Database* db = m_db[0];
    if (!path || !db) return ZUV_CAT_OPEN_ERR;
    std::vector<Value> args;
    const std::string cond = keyCondition(splitPath(path), m_openMode != 1, args) + " AND 頁 = ?";
    args.push_back(firstPage ? 1 : 0);
    int err = 0;
    auto rs = query(db, "SELECT 作成時刻, 更新時刻, 総頁数, 頁 FROM 画像V30L10 WHERE " + cond, args, dbReadOnly, err);
    if (!rs) return rowOpenCode(err, true);
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    // At most count entries are filled: with 3 rows and a count of 2 the third is dropped, and
    // with fewer rows the remaining entries stay as they were. The number filled is not returned.
    for (int32_t i = 0; i < count && !rs->IsEOF(); ++i, rs->MoveNext()) {
        Value c, m, t;
        int e = rs->GetFieldValue("作成時刻", c);
        if (!e) e = rs->GetFieldValue("更新時刻", m);
        if (!e) e = rs->GetFieldValue("総頁数", t);
        if (e) return rowReadCode(e);
        out[i].created = fromDate(c.toDate());
        out[i].modified = fromDate(m.toDate());
        out[i].totalPages = static_cast<uint32_t>(t.toLong());
    }
    return 0;
}

// Counts the rows GetInfCatalog would list. Page 1 is tried first and page 0 only if there is
// none. A failed query returns 0, just like an unknown path.
int32_t CZuvCatalog::GetDataNum(const char* path)
{
    Database* db = m_db[0];
    if (!path || !db) return 0;
    for (int page : {1, 0}) {
        std::vector<Value> args;
        const std::string cond = keyCondition(splitPath(path), true, args) + " AND 頁 = ?";
        args.push_back(page);
        int err = 0;
        auto rs = query(db, "SELECT ﾌｧｲﾙ名 FROM 画像V30L10 WHERE " + cond, args, dbReadOnly, err);
        if (!rs) return 0;
        if (rs->RecordCount() > 0) return static_cast<int32_t>(rs->RecordCount());
    }
    return 0;
}

// Tells whether all matching rows have their thumbnail flag set. data->count has no special value:
// the stored total must equal it, while a page of 0 takes in all pages of the file.
short CZuvCatalog::GetThmubDataFlag(ZUV_GDATA data, int32_t* flag)
{
    Database* db = m_db[0];
    if (!db) return ZUV_CAT_OPEN_ERR;
    // data is passed by value, so the path can be terminated here without changing the caller's
    // buffer; splitPath then cannot read past its end.
    data.path[sizeof data.path - 1] = 0;
    std::vector<Value> args;
    std::string cond = keyCondition(splitPath(data.path), m_openMode != 1, args) + " AND 総頁数 = ?";
    args.push_back(int64_t{data.count});
    if (data.page != 0) {
        cond += " AND 頁 = ?";
        args.push_back(int64_t{data.page});
    }
    int err = 0;
    Txn reading(*m_ws);  // the set's keys and its rows in one read of the file
    auto rs = query(db, "SELECT ｻﾑﾈｲﾙ情報有無 FROM 画像V30L10 WHERE " + cond, args, dbReadOnly, err);
    if (!rs) return rowOpenCode(err, true);
    if (rs->IsEOF()) return ZUV_CAT_NOT_FOUND;
    int32_t all = 1;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        Value v;
        if (rs->GetFieldValue("ｻﾑﾈｲﾙ情報有無", v)) return ZUV_CAT_READ_ERR;
        // A null flag counts as not set. One such row settles the answer, so the remaining rows
        // are not read.
        if (v.isNull() || v.toLong() != 1) {
            all = 0;
            break;
        }
    }
    // Written only on success. After an error or ZUV_CAT_NOT_FOUND the caller's value is
    // unchanged, so the return code has to be checked first.
    if (flag) *flag = all;
    return 0;
}
