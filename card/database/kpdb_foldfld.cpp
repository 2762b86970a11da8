#include "card/database/kpdb_foldfld.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_layout.h"

using namespace kv::dao;

int16_t KpDB_FoldFldClose(KpDbFoldFld& view)
{
    int16_t result = 0;
    if (view.isOpen() && view.Rs) {
        if (int e = view.Rs->Close()) {
            KpDB_Host().PlainMessage(Err().Description);
            result = KpDB_EngineFailed(e);
        }
    }
    view.OpenFlag = 0;
    view.RecCount = 0;
    view.RecPos = 0;
    view.CurFoldId = 0;
    view.KeyId = 0;
    view.Level = 0;
    return result;
}

int16_t KpDB_FoldFldOpenTop(KpDbFoldFld& view, KpDbBase& db)
{
    if (!db.loaded()) return kKpNotOpen;
    if (view.isOpen()) KpDB_FoldFldClose(view);
    auto fail = [&](int number) {
        if (view.isOpen()) KpDB_FoldFldClose(view);
        return KpDB_EngineFailed(number);
    };
    Recordset& top = *db.RsFold[0];
    top.Sort = "[" + std::string(kFldFlag1) + "] ASC";
    auto rs = top.OpenRecordset();
    top.Sort.clear();
    if (!rs) return fail(Err().Number);
    view.Rs = std::move(rs);
    view.OpenFlag = kViewOpenFlag;
    if (view.Rs->RecordCount() == 0) return fail(kDbErrNoItem);
    if (int e = view.Rs->MoveLast()) return fail(e);
    view.RecCount = static_cast<int32_t>(view.Rs->RecordCount());
    if (int e = view.Rs->MoveFirst()) return fail(e);
    Value id;
    if (int e = view.Rs->GetFieldValue(kFldFoldId, id)) return fail(e);
    view.RecPos = 1;
    view.CurFoldId = static_cast<int32_t>(id.toLong());
    view.KeyId = 0;
    view.Level = 0;
    return 0;
}
