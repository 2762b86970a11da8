#pragma once
// The card database file: its six tables, their fields and indexes, the creation of a new file
// with the desktop folder and the sample cards, and the check and upgrade of files of the two
// older layouts. Shared by the card program and the card database conversion.

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::dao {
class Database;
class TableDef;
class Workspace;
}

// Names every part of the card database code uses.
inline constexpr std::string_view kCardDbFileName = "KVCARD.MDB";
inline constexpr std::string_view kTblCard = "名刺ﾃﾞｰﾀ";
inline constexpr std::string_view kTblFold[5] = {"名刺ﾌｫﾙﾀﾞ", "名刺ﾌｫﾙﾀﾞ2", "名刺ﾌｫﾙﾀﾞ3", "名刺ﾌｫﾙﾀﾞ4", "名刺ﾌｫﾙﾀﾞ5"};
inline constexpr std::string_view kFldCardId = "名刺ID";
inline constexpr std::string_view kFldCabinet[5] = {"ｷｬﾋﾞﾈｯﾄID", "ｷｬﾋﾞﾈｯﾄ2ID", "ｷｬﾋﾞﾈｯﾄ3ID", "ｷｬﾋﾞﾈｯﾄ4ID", "ｷｬﾋﾞﾈｯﾄ5ID"};
inline constexpr std::string_view kFldFlag1 = "ﾌﾗｸﾞ1";
inline constexpr std::string_view kFldFlag2 = "ﾌﾗｸﾞ2";
inline constexpr std::string_view kFldName = "名前";
inline constexpr std::string_view kFldYomi = "名前ﾖﾐ";
inline constexpr std::string_view kFldImage = "ｲﾒｰｼﾞ";
inline constexpr std::string_view kFldFoldId = "ｷｬﾋﾞﾈｯﾄID";
inline constexpr std::string_view kFldFoldName = "ｷｬﾋﾞﾈｯﾄ名";
inline constexpr std::string_view kFldParentId = "親ｷｬﾋﾞﾈｯﾄID";
inline constexpr std::string_view kDesktopName = "ﾃﾞｽｸﾄｯﾌﾟ";
inline constexpr std::string_view kDesktopKey = "1/1/0/0/0/0";

// The two sample cards of a first database: their id, name and the installed image that becomes
// their face image (the id + ".tif" beside the database). The build renders those images from
// these same fields into the program's data folder.
struct KpDbSampleCard {
    int32_t id;
    std::string_view name;
    std::string_view imageSource;
};
inline constexpr KpDbSampleCard kSampleCards[2] = {
    {1, "日本語名刺のサンプル", "sample1.TIF"},
    {2, "英語名刺のサンプル", "sample2.TIF"},
};

// Layout codes of KpDB_SchemaCheck.
inline constexpr int16_t kLayoutCurrent = 0;
inline constexpr int16_t kLayoutSingleLevel = 1;
inline constexpr int16_t kLayoutFiveLevels = 2;

// Makes a new card database at path (blanks trimmed). A nonzero sampleFlag writes the two sample
// cards and copies "sample1.TIF"/"sample2.TIF" of sampleDir beside the file as 1.tif/2.tif.
// 0 created; -1 empty path; -3 an existing file there cannot be replaced; -10 engine failure.
// The new file is built under a temporary name beside the target and put in place only once it is
// complete, so an existing database survives any failure.
int16_t KpDB_Create(const std::string& path, int16_t sampleFlag, const std::string& sampleDir);

// 0 current, 1 single folder level, 2 five levels without group B, -10 not a card database.
int16_t KpDB_SchemaCheck(kv::dao::Database& db);
// Adds what an older layout lacks inside one transaction of ws. 0 or -10 (rolled back).
int16_t KpDB_SchemaUpgrade(kv::dao::Workspace& ws, kv::dao::Database& db, int16_t& unused);
// Type code of a field; 0 when it is missing (3265), -10 for another failure.
int16_t KpDB_FieldType(const kv::dao::TableDef& table, std::string_view field);
// Type code of the second field of a table; 0 when the table is missing or has fewer fields.
int16_t KpDB_TableFieldType(kv::dao::Database& db, std::string_view table);

// "yyyy.mm.dd" and "yyyy.mm.dd hh:mm:ss" of one reading of the local clock.
void KpDB_NowTexts(std::string& date, std::string& dateTime);
