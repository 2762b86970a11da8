#pragma once
// A folder view: the records of one folder table in ﾌﾗｸﾞ1 order with a current record.

#include <cstdint>
#include <memory>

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
