/*
 * Answers the card database layer's calls by passing them to the program's message routine,
 * message box, folder form and global settings. It also holds one recognition engine record for
 * the process, which must be handed over before a database opens, because CardOpen starts the
 * engine and CardClose stops it through that record.
 */
#include "card/database/kpdb_apphost.h"

#include "card/frame/errmsg.h"
#include "card/frame/frmdir.h"
#include "card/frame/kankyou.h"
#include "card/frame/viewstate.h"
#include "card/q7rmidnm/namedict.h"
#include "platform/ui/msgbox.h"

int16_t KpDbProgramHost::ErrMsgShow(int16_t number, int16_t errorNumber, const std::string& procName)
{
    return ErrMsg_Show(number, errorNumber, procName);
}

void KpDbProgramHost::PlainMessage(const std::string& text)
{
    kv::ui::messageBox(text, AppTitle, MB_OK);
}

std::string KpDbProgramHost::InstallDir() { return ::InstallDir; }

int16_t KpDbProgramHost::Tavrin() { return KpcardTavrin; }

bool KpDbProgramHost::ChooseFolder(std::string& folder)
{
    // The cancel flag starts at 1, so a form that closes without clearing it counts as cancelled
    // and folder keeps its old value.
    DirRequestCancel = 1;
    DirRequestPath = folder;
    FrmDir_ShowModal();
    if (DirRequestCancel != 0)
        return false;
    folder = DirRequestPath;
    return true;
}

int32_t KpDbProgramHost::NinCurCardId() { return ViewMode == 2 || ViewMode == 3 ? ShownCardId : 0; }

void KpDB_InstallProgramHost()
{
    static KpDbProgramHost host;
    KpDB_SetHost(&host);
}

namespace {
KpDbRecogEngine& recogEngine()
{
    static KpDbRecogEngine engine;
    return engine;
}
} // namespace

void KpDB_SetRecogEngine(KpDbRecogEngine engine) { recogEngine() = std::move(engine); }

int16_t KpDbProgramHost::CardOpen(const std::string& userDbPath)
{
    q7rmidnm::setUserNameDbPath(userDbPath);
    if (!recogEngine().open)
        return 0;
    // A code that does not fit 16 bits, such as 65536, would wrap to 0 and pass for success, so it
    // becomes -1.
    const int32_t rc = recogEngine().open(userDbPath);
    // The engine's codes are small negative numbers; anything else is told as a failure all the same.
    return rc == 0 ? 0 : int16_t(rc < -32767 || rc > 32767 ? -1 : rc);
}

void KpDbProgramHost::CardClose()
{
    if (recogEngine().close)
        recogEngine().close();
    q7rmidnm::setUserNameDbPath({});
}
