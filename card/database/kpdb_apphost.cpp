#include "card/database/kpdb_apphost.h"

#include "card/frame/errmsg.h"
#include "card/frame/frmdir.h"
#include "card/frame/kankyou.h"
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
    DirRequestCancel = 1;
    DirRequestPath = folder;
    FrmDir_ShowModal();
    if (DirRequestCancel != 0)
        return false;
    folder = DirRequestPath;
    return true;
}

void KpDB_InstallProgramHost()
{
    static KpDbProgramHost host;
    KpDB_SetHost(&host);
}

int16_t KpDbProgramHost::CardOpen(const std::string& userDbPath)
{
    q7rmidnm::setUserNameDbPath(userDbPath);
    return 0;
}

void KpDbProgramHost::CardClose()
{
    q7rmidnm::setUserNameDbPath({});
}
