/*
 * Creates new card database files and brings older ones to the present table layout. The field
 * tables below drive both jobs: creation writes them out in full, while the check and the upgrade
 * look for the items an older file may lack. A new database is built under a temporary name in a
 * workspace of its own and takes the target name once it is complete and closed. The upgrade works
 * on an open database inside one transaction, so a failure part way leaves the layout as it was.
 */
#include "card/database/kpdb_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "card/database/kpdb_status.h"
#include "platform/dao/dao.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"

using namespace kv::dao;
namespace fs = std::filesystem;

namespace {

// One column of a table; size is 0 for every type but text.
struct FieldDef {
    std::string_view name;
    int type;
    int size;  // text fields only
};

// 名刺ﾃﾞｰﾀ in creation order.
constexpr FieldDef kCardFields[] = {
    {"名刺ID", dbLong, 0},       {"ｷｬﾋﾞﾈｯﾄID", dbLong, 0},  {"ｷｬﾋﾞﾈｯﾄ2ID", dbLong, 0},
    {"ｷｬﾋﾞﾈｯﾄ3ID", dbLong, 0},   {"ｷｬﾋﾞﾈｯﾄ4ID", dbLong, 0}, {"ｷｬﾋﾞﾈｯﾄ5ID", dbLong, 0},
    {"ﾌﾗｸﾞ1", dbInteger, 0},      {"ﾌﾗｸﾞ2", dbInteger, 0},    {"名前", dbText, 64},
    {"名前ﾖﾐ", dbText, 64},       {"会社", dbText, 128},      {"会社ﾖﾐ", dbText, 128},
    {"部署", dbText, 128},        {"役職", dbText, 128},      {"〒", dbText, 64},
    {"〒2", dbText, 64},          {"住所", dbText, 128},      {"住所2", dbText, 128},
    {"TEL", dbText, 64},          {"TEL2", dbText, 64},       {"TEL3", dbText, 64},
    {"FAX", dbText, 64},          {"FAX2", dbText, 64},       {"FAX3", dbText, 64},
    {"E-MAIL", dbText, 128},      {"E-MAIL2", dbText, 128},   {"ﾒﾓ", dbText, 128},
    {"ﾒﾓ2", dbText, 128},         {"ﾒﾓ3", dbText, 128},       {"登録日", dbText, 64},
    {"更新日", dbText, 64},       {"ｲﾒｰｼﾞ", dbText, 64},      {"ｲﾒｰｼﾞ2", dbText, 64},
    {"確認", dbBoolean, 0},       {"ﾁｪｯｸ1", dbBoolean, 0},    {"ﾁｪｯｸ2", dbBoolean, 0},
    {"ﾁｪｯｸ3", dbBoolean, 0},      {"ﾁｪｯｸ4", dbBoolean, 0},    {"ﾁｪｯｸ5", dbBoolean, 0},
    {"ﾁｪｯｸ6", dbBoolean, 0},      {"日付1", dbText, 64},      {"日付2", dbText, 64},
    {"登録日2", dbText, 64},      {"更新日2", dbText, 64},
};

// Shared by the folder tables of all five levels, so the top level has the parent column too,
// although it gets no index there.
constexpr FieldDef kFoldFields[] = {
    {"ｷｬﾋﾞﾈｯﾄID", dbLong, 0}, {"ｷｬﾋﾞﾈｯﾄ名", dbText, 64}, {"ﾌﾗｸﾞ1", dbInteger, 0},
    {"ﾌﾗｸﾞ2", dbInteger, 0},   {"親ｷｬﾋﾞﾈｯﾄID", dbLong, 0},
};

// The items an older layout may lack, in the order they are tested and added.
constexpr FieldDef kGroupACardFields[] = {
    {"ｷｬﾋﾞﾈｯﾄ2ID", dbLong, 0}, {"ｷｬﾋﾞﾈｯﾄ3ID", dbLong, 0}, {"ｷｬﾋﾞﾈｯﾄ4ID", dbLong, 0},
    {"ｷｬﾋﾞﾈｯﾄ5ID", dbLong, 0}, {"確認", dbBoolean, 0},
};
// A file that has group A but lacks one of these is reported as kLayoutFiveLevels.
constexpr FieldDef kGroupBCardFields[] = {
    {"ﾁｪｯｸ1", dbBoolean, 0}, {"ﾁｪｯｸ2", dbBoolean, 0}, {"ﾁｪｯｸ3", dbBoolean, 0},
    {"ﾁｪｯｸ4", dbBoolean, 0}, {"ﾁｪｯｸ5", dbBoolean, 0}, {"ﾁｪｯｸ6", dbBoolean, 0},
    {"日付1", dbText, 64},    {"日付2", dbText, 64},    {"登録日2", dbText, 64},
    {"更新日2", dbText, 64},
};

// Text columns accept an empty string as a value distinct from null.
Field makeField(const FieldDef& def)
{
    Field f = CreateField(def.name, def.type, def.size);
    if (def.type == dbText) f.AllowZeroLength = true;
    return f;
}

// A primary index is also unique; the others allow duplicates, as many cards share one folder.
Index makeIndex(std::string_view field, bool primary)
{
    Index idx;
    idx.Name = std::string(field);
    idx.Primary = primary;
    idx.Unique = primary;
    idx.AppendField(field);
    return idx;
}

// Appends a folder table of the given level (1..5) with its fields and indexes.
int appendFolderTable(Database& db, int level)
{
    // Levels count from 1 and the name array from 0, so level 1 takes kTblFold[0].
    auto td = db.CreateTableDef(kTblFold[level - 1]);
    for (const FieldDef& f : kFoldFields)
        if (int e = td->AppendField(makeField(f))) return e;
    if (int e = td->AppendIndex(makeIndex(kFldFoldId, true))) return e;
    if (level > 1)
        if (int e = td->AppendIndex(makeIndex(kFldParentId, false))) return e;
    if (int e = td->AppendIndex(makeIndex(kFldFlag1, false))) return e;
    // The definition joins the database last, with its fields and indexes complete; an earlier
    // error returns before any table is added.
    return db.AppendTableDef(std::move(td));
}

int appendCardTable(Database& db)
{
    auto td = db.CreateTableDef(kTblCard);
    for (const FieldDef& f : kCardFields)
        if (int e = td->AppendField(makeField(f))) return e;
    // Only the card id is unique; folder id and flag are indexed for lookups with repeated values.
    for (auto [name, primary] : {std::pair{kFldCardId, true}, std::pair{kFldFoldId, false}, std::pair{kFldFlag1, false}})
        if (int e = td->AppendIndex(makeIndex(name, primary))) return e;
    return db.AppendTableDef(std::move(td));
}

// Adds one card to folder 1, the desktop folder that KpDB_Create writes later. The image name
// comes from the id, so id 3 gets "3.tif", the same name under which KpDB_Create copies the
// picture. Returns 0 or the first engine error.
int addSampleCard(Recordset& rs, int id, std::string_view name, const std::string& date, const std::string& stamp)
{
    if (int e = rs.AddNew()) return e;
    const std::pair<std::string_view, Value> values[] = {
        {kFldCardId, Value(id)}, {kFldFoldId, Value(1)}, {kFldName, Value(std::string(name))},
        {"登録日", Value(date)}, {"更新日", Value(date)}, {kFldImage, Value(std::to_string(id) + ".tif")},
        {"登録日2", Value(stamp)}, {"更新日2", Value(stamp)},
    };
    for (const auto& [field, v] : values)
        if (int e = rs.SetFieldValue(field, v)) return e;
    return rs.Update();
}

// Strips spaces at both ends, not tabs, and keeps inner ones: in "  a b " the first other
// character is at 2 and the last at 4, so 3 characters, "a b", remain. Blank input gives an empty
// string.
std::string trimBlanks(const std::string& s)
{
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

void removeQuietly(const std::string& path)
{
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
}

// Turns a system error of the file calls into the engine's error codes, so that both kinds of
// failure are reported the same way; unlisted errors count as a bad path.
int jetFromErrno(int e)
{
    switch (e) {
    case ENOSPC: case EDQUOT: return kJetDiskFull;
    case EACCES: case EPERM: case EROFS: return kJetCannotOpen;
    case ENOMEM: return kJetOutOfMemory;
    default: return kJetInvalidPath;
    }
}

} // namespace

// Both texts come from a single clock reading in local time, so the date always equals the first
// ten characters of the date with time.
void KpDB_NowTexts(std::string& date, std::string& dateTime)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    const int year = tm.tm_year + 1900;
    // The fixed buffer further down has room for exactly four year digits; other years go through
    // snprintf.
    if (year < 0 || year > 9999) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", year, tm.tm_mon + 1, tm.tm_mday);
        date = buf;
        std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
        dateTime = buf;
        return;
    }
    // Written digit by digit: every card added asks for them.
    char buf[] = "0000.00.00 00:00:00";
    // Fills from the right: put(5, 7, 2) writes 7 at position 6, then 0 at position 5, giving
    // "07".
    auto put = [&](std::size_t at, int value, int digits) {
        for (int k = digits - 1; k >= 0; --k, value /= 10)
            buf[at + std::size_t(k)] = char('0' + value % 10);
    };
    put(0, year, 4);
    put(5, tm.tm_mon + 1, 2);
    put(8, tm.tm_mday, 2);
    put(11, tm.tm_hour, 2);
    put(14, tm.tm_min, 2);
    put(17, tm.tm_sec, 2);
    date.assign(buf, 10);
    dateTime.assign(buf, 19);
}

// Returns 0, -1 for a blank path, kKpNoFreeId when the target exists but is no plain file or
// cannot be replaced, and otherwise the result of KpDB_EngineFailed. Sample cards and their images
// are added when sampleFlag is not 0.
int16_t KpDB_Create(const std::string& pathArg, int16_t sampleFlag, const std::string& sampleDir)
{
    const std::string path = trimBlanks(pathArg);
    if (path.empty()) return -1;
    std::error_code ec;
    // The link itself is tested here and its target below: a link that leads nowhere counts as
    // existing but not as a plain file, so it is refused rather than replaced.
    const bool existed = fs::exists(fs::symlink_status(path, ec));
    // Only a plain file can be replaced; a folder of that name stays as it is.
    if (existed && !fs::is_regular_file(fs::status(path, ec))) return kKpNoFreeId;

    // A bare file name has an empty parent path, which stands for the current folder.
    const fs::path folder = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
    // A free name beside the target: taken exclusively, then released for the engine to create.
    auto temp = kv::fileops::createTempFile(".kvcreate-", ".mdb", folder);
    if (!temp) return KpDB_EngineFailed(jetFromErrno(temp.error().code));
    const std::string tempPath = temp->string();
    ::unlink(tempPath.c_str());

    // A private workspace: a transaction the program holds open elsewhere must not swallow the
    // new file's rows, and closing it touches no other database.
    Workspace ws;
    // How much fail has to undo: 1 the workspace, 2 also the open database, 3 also the open
    // recordset. It must follow each open and close below.
    int stage = 1;
    Database* db = nullptr;
    std::unique_ptr<Recordset> rs;
    auto fail = [&]() -> int16_t {
        // Taken before the cleanup, so that the closing calls cannot replace the error being
        // reported.
        const int16_t result = KpDB_EngineFailed();
        if (stage >= 3 && rs) rs->Close();
        rs.reset();
        if (stage >= 2 && db) db->Close();
        ws.Close();
        removeQuietly(tempPath);
        return result;
    };

    db = ws.CreateDatabase(tempPath, dbLangJapanese, dbVersion30);
    if (!db) return fail();
    stage = 2;
    if (appendCardTable(*db)) return fail();
    if (sampleFlag != 0) {
        std::string date, stamp;
        KpDB_NowTexts(date, stamp);
        rs = db->OpenRecordset(kTblCard, dbOpenDynaset);
        if (!rs) return fail();
        stage = 3;
        for (const KpDbSampleCard& card : kSampleCards)
            if (addSampleCard(*rs, card.id, std::string(card.name), date, stamp)) return fail();
        rs->Close();
        rs.reset();
        // The recordset is closed again, so a failure while the folder tables are added must not
        // close it a second time.
        stage = 2;
    }
    for (int level = 1; level <= 5; ++level)
        if (appendFolderTable(*db, level)) return fail();
    rs = db->OpenRecordset(kTblFold[0], dbOpenDynaset);
    if (!rs) return fail();
    stage = 3;
    // The chain stops at the first non-zero code. This row has id 1, the folder the sample cards
    // refer to, and its parent is left unset.
    if (rs->AddNew() || rs->SetFieldValue(kFldFoldId, Value(1)) ||
        rs->SetFieldValue(kFldFoldName, Value(std::string(kDesktopName))) || rs->SetFieldValue(kFldFlag1, Value(0)) ||
        rs->Update())
        return fail();
    rs->Close();
    rs.reset();
    stage = 2;
    // Database and workspace are closed before the file is renamed, so nothing still holds it or
    // has rows left to write.
    db->Close();
    db = nullptr;
    stage = 1;
    ws.Close();

    // With an old file in place the caller gets kKpNoFreeId; otherwise the system error is
    // translated.
    if (auto st = kv::fileops::replaceFile(path, tempPath); !st) {
        removeQuietly(tempPath);
        if (existed) return kKpNoFreeId;
        return KpDB_EngineFailed(jetFromErrno(st.error().code));
    }

    // The images go beside the database only once it is in place: a failed creation must not
    // overwrite the images of the database it would have replaced. A missing image is no error.
    if (sampleFlag != 0) {
        const fs::path dbFolder = fs::path(path).parent_path();
        for (const KpDbSampleCard& card : kSampleCards) {
            const auto source = kv::paths::findIgnoringCase(sampleDir, std::string(card.imageSource));
            if (source)
                (void)kv::fileops::copyFile(*source, dbFolder / (std::to_string(card.id) + ".tif"),
                                            kv::fileops::Overwrite::Replace);
        }
    }
    return 0;
}

// Gives the type of a present field, 0 for an absent one and kKpEngineError for any other failure,
// with the number kept in DbLastError. The smallest DAO type is dbBoolean, 1, so the callers' test
// for less than 1 does not catch a present field.
int16_t KpDB_FieldType(const TableDef& table, std::string_view field)
{
    const Field* f = table.Fields(field);
    if (f) return static_cast<int16_t>(f->Type);
    DbLastError = static_cast<int16_t>(Err().Number);
    return Err().Number == kJetItemNotFound ? 0 : kKpEngineError;
}

// Tests for a table by asking for its field number 1, the second one since DAO collections count
// from 0. In the folder tables made here that is the folder name. A missing table yields 0, like a
// missing field.
int16_t KpDB_TableFieldType(Database& db, std::string_view table)
{
    TableDef* td = db.TableDefs(table);
    const Field* f = td ? td->Fields(1) : nullptr;
    if (f) return static_cast<int16_t>(f->Type);
    DbLastError = static_cast<int16_t>(Err().Number);
    return Err().Number == kJetItemNotFound ? 0 : kKpEngineError;
}

// Tests from the oldest difference to the newest, and the first item lacking decides. A file
// without 確認 and without 日付1 is therefore kLayoutSingleLevel, because group A comes before group
// B. It changes nothing in the file.
int16_t KpDB_SchemaCheck(Database& db)
{
    TableDef* card = db.TableDefs(kTblCard);
    if (!card) return KpDB_EngineFailed();
    for (const FieldDef& f : kGroupACardFields)
        if (KpDB_FieldType(*card, f.name) < 1) return kLayoutSingleLevel;
    TableDef* top = db.TableDefs(kTblFold[0]);
    if (!top) return KpDB_EngineFailed();
    if (KpDB_FieldType(*top, kFldParentId) < 1) return kLayoutSingleLevel;
    for (int level = 2; level <= 5; ++level)
        if (KpDB_TableFieldType(db, kTblFold[level - 1]) < 1) return kLayoutSingleLevel;
    card = db.TableDefs(kTblCard);
    if (!card) return KpDB_EngineFailed();
    for (const FieldDef& f : kGroupBCardFields)
        if (KpDB_FieldType(*card, f.name) < 1) return kLayoutFiveLevels;
    return kLayoutCurrent;
}

// Tests each item itself instead of relying on the result of KpDB_SchemaCheck, so it serves both
// older layouts and adds nothing to a current one. Returns 0 or the result of KpDB_EngineFailed.
int16_t KpDB_SchemaUpgrade(Workspace& ws, Database& db, int16_t& /*unused*/)
{
    bool begun = false;
    auto fail = [&]() -> int16_t {
        // Read before the rollback, which is an engine call of its own; there is nothing to roll
        // back when BeginTrans itself failed.
        const int16_t result = KpDB_EngineFailed();
        if (begun) ws.Rollback();
        return result;
    };
    if (ws.BeginTrans()) return fail();
    begun = true;
    TableDef* card = db.TableDefs(kTblCard);
    if (!card) return fail();
    // The two arrays differ in length and so in type; copying them into vectors lets one loop run
    // over both.
    for (const auto& group : {std::vector<FieldDef>(std::begin(kGroupACardFields), std::end(kGroupACardFields)),
                              std::vector<FieldDef>(std::begin(kGroupBCardFields), std::end(kGroupBCardFields))})
        for (const FieldDef& f : group)
            if (KpDB_FieldType(*card, f.name) < 1 && card->AppendField(makeField(f))) return fail();
    TableDef* top = db.TableDefs(kTblFold[0]);
    if (!top) return fail();
    // As in a newly made top-level table, the parent column gets no index.
    if (KpDB_FieldType(*top, kFldParentId) < 1 && top->AppendField(makeField({kFldParentId, dbLong, 0}))) return fail();
    for (int level = 2; level <= 5; ++level)
        if (KpDB_TableFieldType(db, kTblFold[level - 1]) < 1 && appendFolderTable(db, level)) return fail();
    // A commit that fails also goes through fail and is rolled back, as begun is still set.
    if (ws.CommitTrans()) return fail();
    return 0;
}
