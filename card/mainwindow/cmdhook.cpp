/*
 * Offers a menu command to each command file in turn until one claims it, and provides the commit
 * of the shown card that commands run before leaving it.
 */
#include "card/mainwindow/cmdhook.h"

#include "card/mainwindow/frmdesign.h"

#include "card/database/kpdb_base.h"
#include "card/frame/viewstate.h"
#include "card/recognition/cardstore.h"

bool NinCommand_Run(FrmNinshiki_Main& window, const std::string& name, int index)
{
    if (name == "mnuNin_V_Design") {
        NinDesign_Run(window);
        return true;
    }
    // The chain stops at the first true, so later files do not see a claimed name.
    return NinDbCommand_Run(window, name, index) || NinImportCommand_Run(window, name, index) ||
           NinMoveDelCommand_Run(window, name, index) || NinImageCommand_Run(window, name, index) ||
           NinOutputCommand_Run(window, name, index) || NinImageLoadCommand_Run(window, name, index) ||
           NinRecogCommand_Run(window, name, index);
}

bool NinStoreShownCard()
{
    // Nothing to commit counts as stored.
    if ((ViewMode != 2 && ViewMode != 3) || ShownCardId == 0 || ShownCardId == -1)
        return true;
    int16_t mode = 0, field = 0;
    std::string text;
    int32_t id = ShownCardId;
    return EXE_DBEntryCommit(mode, id, field, text) == 0 || DbReadOnly != 0;
}
