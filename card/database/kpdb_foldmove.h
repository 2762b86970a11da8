#pragma once
// Structural changes of the folder tree: deleting a folder with its sub-tree, cards and image
// files; deleting the images of a folder tree; moving a folder on its level or onto another level
// with its cards re-keyed; and the bulk deletes (all images, all cards, the cards whose ﾌﾗｸﾞ2 is
// 0, all folders but the desktop folder).
//
// Card image files are deleted only once the outermost transaction has committed
// (KpDB_ImgFilesDelete); a rollback leaves every file in place.

#include <cstdint>
#include <string>

#include "platform/dao/dao.h"

struct KpDbBase;
struct KpDbDataFld;

// In transactions of their own, reporting their own failures. 0 or -1 (-10 when the count refresh
// after the committed delete fails).
int16_t KpDB_FoldFldDeleteExpro(KpDbBase& db, const std::string& key);
int16_t KpDB_FoldImgDeleteExpro(KpDbBase& db, const std::string& key);

// The caller holds the transaction and rolls back on any non-zero result.
// -2 when the source is not one level below the destination or not among its parent's folders.
int16_t KpDB_FoldMoveLevel(KpDbBase& db, const std::string& destKey, const std::string& srcKey, int32_t& id,
                           const std::string& name);
int16_t KpDB_FoldMoveTree(KpDbBase& db, const std::string& destKey, const std::string& srcKey, int32_t& id,
                          const std::string& name);

int16_t KpDB_DataFldFoldSet(KpDbDataFld& list, const std::string& key, int16_t currentOnly);
int16_t KpDB_DataFldSetLevelId(KpDbDataFld& list, int32_t level, int32_t id);
int16_t KpDB_DataFldFoldRekey(KpDbDataFld& list, const std::string& key);

// folder: the database folder ending in "/"; empty gives -1.
int16_t KpDB_AllImgDelete(KpDbBase& db, const std::string& folder);
int16_t KpDB_AllDataDelete(KpDbBase& db, const std::string& folder);
int16_t KpDB_Flag2ZeroDataDelete(KpDbBase& db, const std::string& folder);
int16_t KpDB_AllFoldDelete(KpDbBase& db);
// keepFlag -1 keeps the record whose ｷｬﾋﾞﾈｯﾄID is keepId.
int16_t KpDB_FoldTableClear(kv::dao::Recordset& table, int16_t keepFlag, int32_t keepId);
