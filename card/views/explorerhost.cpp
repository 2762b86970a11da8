/*
 * Connects the database host's load and postal-code steps to the explorer's list and tree
 * functions.
 */
#include "card/views/explorerhost.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_load.h"
#include "card/frame/settings.h"
#include "card/views/exprolist.h"
#include "card/views/mdlexpro.h"
#include "card/views/mdltreeview.h"

// The leading :: picks the free function, which the member of the same name would otherwise hide.
void ExplorerDbHost::LvwInit()
{
    ::LvwInit(*m_controls.lvListView, CardCommon.COLWIDTH, *m_controls.picListViewDummy);
}

void ExplorerDbHost::TreeCreate() { ::TreeCreate(MainDb, *m_controls.tvTreeView); }

int16_t ExplorerDbHost::ChangeZip(int16_t direction)
{
    return KpDB_DataRsZipChenge(MainDb, LoadFoldKey, direction, {});
}
