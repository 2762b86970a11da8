#pragma once
// The explorer's database operations on folders.

#include <cstdint>
#include <functional>
#include <string>

struct KpDbBase;
struct KpDbDataFld;

// New folders take the smallest free id from 1 to this among their level's folders.
inline constexpr int32_t kExproFoldIdLimit = 300;

// Adds the record of a new folder named `name` on level 1..3 under the folder parentId (0 for
// level 1), last among its siblings, in a transaction of its own. 0 and its id; -1 failed (the
// failure is reported, nothing is changed).
int16_t Expro_NewFoldCreate(KpDbBase& db, const std::string& name, int16_t level, int32_t parentId, int32_t& foldId);

// Deletes the card cardId, the current card of the list, in a transaction of its own; after the
// commit its face, back and recognition files beside the database (those that exist), then
// refreshes the list in its present order. 0 deleted; -1 failed (reported; before the commit
// nothing is changed).
int16_t Expro_CurrentDataDelete(KpDbBase& db, KpDbDataFld& list, int32_t cardId);

// Converts the postal codes (〒 with 住所, 〒2 with 住所2) of every card of the folder and its
// sub-folders (the root: all cards) to seven digits (mode 0) or five (mode 1), all in one
// transaction: every card that needs it or none. progress gets 0..100. 0 done; -1 failed
// (reported, nothing changed).
int16_t KpDB_DataRsZipChenge(KpDbBase& db, const std::string& foldStr, int16_t mode,
                             const std::function<void(int)>& progress);
