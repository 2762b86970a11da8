#pragma once
// Search conditions and their SQL: the term syntax of the search windows (up to three terms
// joined by AND/OR operators), date and character checks, the SQL text of a condition over the
// card table, and query slots holding read-only results.
//
// Every value of a condition reaches the engine as a literal that the database layer binds as a
// parameter; inside a contains-pattern the engine's pattern characters of a value are escaped, so
// a search text matches itself only and can never widen the search or leave the folder.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dao/dao.h"

struct KpDbBase;

struct KpSearchTerms {
    int16_t Count = 0;     // 0 .. 3; 0 = no condition
    std::string Term[3];   // as typed
    std::string Op[3];     // Op[i - 1] stands between Term[i - 1] and Term[i]
};

struct KpSearchCond {
    int32_t Stored = 0;
    std::string FoldStr;
    int16_t FoldChild = 0;
    int16_t AnyMatch = 0;
    std::string NameText;
    KpSearchTerms NameTerms;
    int16_t YomiIndex = 0;
    int16_t YomiRow = -1;
    std::string YomiOne;
    std::string YomiText;
    KpSearchTerms YomiTerms;
    std::string CompText;
    KpSearchTerms CompTerms;
    std::string PostText;
    KpSearchTerms PostTerms;
    std::string MemoText;
    KpSearchTerms MemoTerms;
    int16_t EntryOp = 0;
    std::string EntryText;
    KpSearchTerms EntryTerms;
    int16_t UpdateOp = 0;
    std::string UpdateText;
    KpSearchTerms UpdateTerms;
    int16_t ExtraOn = 0;
    std::string Yakushoku, Zip, Zip2, Address, Address2, Tel, Tel2, Tel3, Fax, Fax2, Fax3, Mail, Mail2, Memo2;
    int16_t Kakunin = 0;
    int16_t Date1Op = 0;
    std::string Date1;
    int16_t Date2Op = 0;
    std::string Date2;
    int16_t Check1 = 0, Check2 = 0, Check3 = 0, Check4 = 0, Check5 = 0, Check6 = 0;
};

// One query result. A copy carries the same result set.
struct KpDbQuerySlot {
    int16_t Open = 0;
    std::string Sql;
    std::shared_ptr<kv::dao::Recordset> Recordset;
    int32_t Count = 0;
};

struct KpDbQuerySet {
    int16_t TabIdx = 0;
    int16_t SortIdx = 0;
    KpDbQuerySlot Slot[16];  // 0 all cards; 1 .. 10 kana rows; 11 Latin; 12 other; 13 .. 15 unused
    KpDbQuerySlot ExtraSlot;
};

// The program's slots; KpDB_Close closes them.
extern KpDbQuerySlot SearchQuerySlot;
extern KpDbQuerySlot OutputQuerySlot;
extern KpDbQuerySlot ResultQuerySlots[7];
extern KpDbQuerySet EkenQuerySet;
void KpDB_CloseQuerySlots();

// ---- Search texts ------------------------------------------------------------------------------
// 0 accepted (Count 0 for an empty text); -1 refused, errorPos the 1-based character position.
int16_t SplitSearchText(const std::string& text, KpSearchTerms& terms, int16_t& errorPos);
// -1 and an empty clause when there is no term or value; else 0.
int16_t MakeWhereItems(const std::string& field, const std::string& comparison, const KpSearchTerms& terms,
                       std::string& clause);
int16_t MakeWhereItem(const std::string& field, const std::string& comparison, const std::string& value,
                      std::string& clause, int16_t bare);
// 0 for an empty text or a valid date yyyy.mm.dd; else -1 with the selection to show.
int16_t CheckDateText(const std::string& text, int16_t& pos, int16_t& length);
int16_t SetSearchText(const std::string& date, KpSearchTerms& terms, int16_t& pos, int16_t& length);
// -1 with the position of the first refused character (length 1), else 0.
int16_t CheckSearchChars(const std::string& text, int16_t& pos, int16_t& length);
int16_t CheckPhoneChars(const std::string& text, int16_t& pos, int16_t& length);

// ---- SQL and slots --------------------------------------------------------------------------------
void KpDbMakeSql(std::string& sql, const KpSearchCond& cond, const std::string& sortKey1, int16_t sortAsc1,
                 const std::string& sortKey2, int16_t sortAsc2);
// 0 results, the slot on the first; 1 none, the slot closed; -2 failure (reported, 9999).
int16_t KpDbQuery(KpDbBase& base, KpDbQuerySlot& slot, const std::string& sql);
// 0 set filled; else the whole-folder query's result with the set untouched.
int16_t KpDbFoldQuery(KpDbBase& base, KpDbQuerySet& set, const std::string& foldStr, int16_t reset);
