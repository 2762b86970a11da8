#pragma once
// A folder view: the records of one folder table in ﾌﾗｸﾞ1 order with a current record.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dao/dao.h"

struct KpDbBase;

inline constexpr int32_t kViewOpenFlag = -32768;  // 0xFFFF8000

struct KpDbFoldFld {
    int32_t OpenFlag = 0;
    std::unique_ptr<kv::dao::Recordset> Rs;
    int32_t RecCount = 0;
    int32_t RecPos = 0;
    int32_t CurFoldId = 0;
    int32_t KeyId = 0;
    int32_t Level = 0;

    bool isOpen() const { return (OpenFlag & kViewOpenFlag) == kViewOpenFlag; }
};

// The top folders in ﾌﾗｸﾞ1 order, on the first one. 0; -1 tables not loaded; -10 (3265 when
// there is no top folder at all).
int16_t KpDB_FoldFldOpenTop(KpDbFoldFld& view, KpDbBase& db);
// 0, or -10 when closing the recordset failed (the view is reset anyway).
int16_t KpDB_FoldFldClose(KpDbFoldFld& view);

// A view on one level table: mode -1 the folder with this id; any other mode the sub-folders of
// the folder with this id (all level-1 folders for level 1). 0; -1 bad level or tables not
// loaded (view left as it was); -10.
int16_t KpDB_FoldFldOpen(KpDbFoldFld& view, KpDbBase& db, int32_t level, int32_t id, int16_t mode);
// A new folder with the smallest free id 1 .. limit + 1, last among its siblings. 0 and the id;
// -1 view not open; -3 every id taken; -10.
int16_t KpDB_FoldFldAddNew(KpDbFoldFld& view, int32_t& id, int32_t parentId, const std::string& name, int32_t limit);
// Numbers the view's folders 0, 1, 2, ... in view order and stands on the first.
int16_t KpDB_FoldFldRenumber(KpDbFoldFld& view);
// Names the folder of this id among the view's records (Null for an empty name); a folder that
// is not there is left alone.
int16_t KpDB_FoldFldSetName(KpDbFoldFld& view, int32_t id, const std::string& name);
// 0 with the folder as the recordset's current record; -2 not among the view's records.
int16_t KpDB_FoldFldSeekId(KpDbFoldFld& view, int32_t id);
// Refreshes CntFold1 .. CntFold5 (level 0) or one of them (1 .. 5).
int16_t KpDB_FoldCount(KpDbBase& db, int32_t level);
// Names a folder in a transaction of its own, reporting its own failures. 0 or -1.
int16_t KpDB_NewFoldCreate(KpDbBase& db, const std::string& name, int16_t level, int32_t parentId, int32_t foldId);
