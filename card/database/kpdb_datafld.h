#pragma once
// Card lists (a filtered, sorted view of 名刺ﾃﾞｰﾀ with a current card) and folder keys
// ("depth/id1/id2/id3/id4/id5").

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dao/dao.h"

struct KpDbBase;

inline constexpr int32_t kListOpenFlag = -32768;  // every bit from bit 15 up

struct KpDbDataFld {
    int32_t OpenFlag = 0;
    int32_t FoldId1 = 0, FoldId2 = 0, FoldId3 = 0, FoldId4 = 0, FoldId5 = 0;
    int32_t FoldLevel = 0;
    std::string FoldStr;
    std::unique_ptr<kv::dao::Recordset> Rs;
    int32_t RecCount = 0;
    int32_t RecPos = 0;
    int32_t CardId = 0;
    std::string FilterStr;
    std::string SortStr;
    int16_t SortMode = 0;
    int16_t AddFlag = 0;

    bool isOpen() const { return (OpenFlag & kListOpenFlag) == kListOpenFlag; }
};

// The main window's current card list.
extern KpDbDataFld CurDataFld;

// Column names of the 30 card fields in field-table order; sort mode k + 1 sorts on entry k.
inline constexpr int kCardFieldCount = 30;
inline constexpr int kRegDateField = 19;
extern const char* const kCardFieldColumns[kCardFieldCount];

int16_t KpDB_DataFldOpen(KpDbDataFld& list, const std::string& key, KpDbBase& db, int16_t sortMode);
int16_t KpDB_DataFldOpenTree(KpDbDataFld& list, const std::string& key, KpDbBase& db);
int16_t KpDB_DataFldOpenOrder(KpDbDataFld& list, KpDbBase& db);
int16_t KpDB_DataFldOpenExproSort(KpDbDataFld& newList, KpDbBase& db, KpDbDataFld& oldList, int16_t sortMode);
int16_t KpDB_DataFldOpenSeek(KpDbBase& db, KpDbDataFld& list, const std::string& key, int32_t cardId);
int16_t KpDB_DataFldOpenNowState(KpDbDataFld& list, KpDbBase& db);
int16_t KpDB_DataFldClose(KpDbDataFld& list);
int16_t KpDB_DataFldMove(KpDbDataFld& list, const std::string& command, int32_t position);
int16_t KpDB_DataFldFindCardId(KpDbDataFld& list, int32_t cardId);
int16_t KpDB_FoldDataFldCheck(KpDbDataFld& list, const std::string& key, int32_t cardId, int32_t recCount, int32_t recPos);
int16_t KpDB_DataFldFoldKey(kv::dao::Recordset& rs, std::string& key);
std::string KpDB_FoldFilter(const std::string& key, int16_t mode);
std::string KpDB_SortText(int16_t mode);
void KpDB_SetFoldKey(KpDbDataFld& list, const std::string& key);
void KpDB_FoldKeyParts(const std::string& key, int32_t& depth, int32_t& id1, int32_t& id2, int32_t& id3, int32_t& id4,
                       int32_t& id5);
// Mode 0 with the set's database given: the marks are read in one read transaction and only the
// marked rows are written (the database's close walks every card this way).
int16_t KpDB_Flag2Number(kv::dao::Recordset& rs, int16_t mode, kv::dao::Database* db = nullptr);

// Element n (1-based) of a "/"-separated text as a 32-bit number; missing, empty or non-numeric
// elements read as 0.
int32_t KpDB_SlashVal(const std::string& text, int element);

// Folder keys built by the folder tree.
std::string MakeFoldStr(const std::string& key, int16_t level, int32_t foldId, int16_t count);
std::string MakeChildFoldStr(const std::string& parentKey, int32_t childId);
