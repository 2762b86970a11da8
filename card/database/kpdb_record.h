#pragma once
// Single card records: the field panel and the stored card, update stamps, image names, the four
// deletes, lookups by id, the output list's cell write, the kana row of a reading; adding cards
// with time-based ids and the same-name lookups.
//
// Statuses as in kpdb_status.h. Nothing here begins, commits or rolls back a transaction, and only
// KpDbUpdateLst shows a message; the callers report.

#include <cstdint>
#include <string>

struct KpDbBase;
struct KpDbDataFld;
struct KoumokuTable;

// The kana row 0 .. 11 of the first character of a reading (1 .. 10 the half-width kana rows
// ｱ .. ﾜ, 11 a Latin letter, 0 anything else).
int16_t KpDB_KanaRow(const std::string& text);

// kind 1 item areas, 2 character areas, 3 either; false for any other kind and on any failure.
bool KpDB_HasFieldArea(int16_t kind);

// ---- On the card table of the database ----------------------------------------------------------
int16_t KpDBApoRecMove(KpDbBase& db, int32_t cardId);
int16_t KpDB_GetFieldById(KpDbBase& db, int32_t cardId, const std::string& column, std::string& value);
int16_t KpDB_DeleteCardId(KpDbBase& db, int32_t cardId, std::string& image, std::string& regDate,
                          std::string& regStamp, std::string& updDate, std::string& updStamp);
// Writes one output-list cell into the card under RsCard's cursor; 0, or -2 after a failure it
// has reported (9999). entry is a field-table index; the card id is not used.
int16_t KpDbUpdateLst(KpDbBase& db, const std::string& cell, int16_t entry, int32_t cardId);

// ---- On the current card of a list and the field panel ---------------------------------------------
int16_t KpDb_DataFldCurrent(KpDbDataFld& list, int32_t cardId, const KoumokuTable& table, std::string& image);
// 1 the panel (as copied into the table's texts) differs from the stored card, 0 it does not.
int16_t KpDB_IsTextCheng(KpDbDataFld& list, const KoumokuTable& table, int32_t cardId);
// nameChanged: -1 when the name was changed, else 0.
int16_t KpDb_DataFldUpdate(KpDbDataFld& list, const KoumokuTable& table, int32_t cardId, int16_t& nameChanged,
                           const std::string& updStamp);
int16_t KpDb_DataFldUpdateChenge(KpDbDataFld& list, int32_t cardId, const std::string& regDate,
                                 const std::string& regStamp, const std::string& updDate,
                                 const std::string& updStamp);
int16_t KpDB_DataFldSetUpdDate(KpDbDataFld& list, int32_t cardId, const std::string& updDate,
                               const std::string& updStamp);

// ---- Image names ------------------------------------------------------------------------------------
int16_t KpDB_DataFldGetImage(KpDbDataFld& list, int32_t cardId, std::string& image);
int16_t KpDB_DataFldCurrentImgFileName(KpDbDataFld& list, int32_t cardId, const std::string& key, std::string& image,
                                       std::string& name);
int16_t KpDb_DataFldCurrentImgFileNameSet(KpDbDataFld& list, int32_t cardId, const std::string& key,
                                          const std::string& image);
int16_t KpDB_DataFldGetImageChk(KpDbDataFld& list, const std::string& newImage, std::string& oldImage);

// ---- Deletes ---------------------------------------------------------------------------------------
int16_t KpDB_DataFldDeleteCur(KpDbDataFld& list, int32_t cardId, std::string& image);
// side: 1 the deleted card stood before the current position, 2 otherwise. 1 when a card is not
// in the list.
int16_t KpDB_DataFldDelete(KpDbDataFld& list, int32_t deleteId, std::string& image, std::string& regDate,
                           std::string& regStamp, std::string& updDate, std::string& updStamp, int32_t stayId,
                           int16_t& side);
int16_t KpDB_DataFldDeleteRec(KpDbDataFld& list, std::string& image);

// ---- Same-name lookups -------------------------------------------------------------------------------
// The cards of the list (other than ownId) whose name equals the trimmed name; the number found.
// The name is compared as a value, never as a pattern.
int16_t KpDB_DataFldFindYomi(KpDbDataFld& list, const std::string& name, const std::string& reading, int32_t ownId,
                             std::string& outName, std::string& outYomi, std::string& outComp,
                             std::string& outPost, std::string& outTitle, std::string& outRegDate,
                             std::string& outUpdDate, int32_t& outCardId);
int16_t KpDB_SameNameFind(KpDbDataFld& list, const std::string& name, const std::string& unused, std::string& outName,
                          std::string& outYomi, std::string& outComp, std::string& outPost, std::string& outTitle,
                          std::string& outRegDate, std::string& outUpdDate, int32_t& outCardId);

// ---- Adding ----------------------------------------------------------------------------------------
// A new card in the folder of key with a time-based id whose face image name is free beside the
// database. 0 added and current; 1 added, the list's last record is not it; -3 no free id; -10.
int16_t KpDb_DataFldAddNew(KpDbDataFld& list, int32_t& cardId, const std::string& key, std::string& imagePath,
                           int16_t imageFlag);
