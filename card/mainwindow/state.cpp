#include "card/mainwindow/state.h"

#include "card/database/kpdb_base.h"
#include "card/frame/errmsg.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/mainwindow/entries.h"
#include "platform/fileops/fileops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

std::string NinBusyProc;
int16_t FormShown = 0;
int16_t UnloadAllowed = -1;
int16_t ModeChanging = 0;
int16_t LayoutReady = 0;
int16_t PrevViewMode = 0;
int16_t LvwLabelEditing = 0;
int32_t CurFieldSelStart = 0;
int32_t CurFieldSelLength = 0;
int16_t RecogRunning = 0;

int16_t NinBusyProcSet(const std::string& procName)
{
    if (!NinBusyProc.empty())
        return 0;
    NinBusyProc = procName;
    return -1;
}

void NinBusyProcClear(int16_t flag)
{
    if (flag != 0)
        NinBusyProc.clear();
}

namespace {

constexpr int16_t kPalmFormat = 2048;

// A new, empty file beside target that nothing else uses.
std::string siblingTemp(const std::string& target)
{
    std::string tmpl = target + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return tmpl;
}

} // namespace

int32_t NinAutoOutput()
{
    if (DbOpened != -1 || CardApp.AUTO != 1)
        return 0;
    const std::string path = StrCmn_TrimNulTab(CardApp.AUTOPATH);
    if (path.size() < 8)
        return 0;
    const bool palm = (CardApp.MODEL & kPalmFormat) != 0;
    if (!palm && CardApp.AUTOMODE != 1)
        return 0;
    const NinEntries& t = NinEntries_Table();
    const auto& writer = palm ? t.MakePalmWorkFile : t.MakeWorkFile;
    if (!writer) {
        NinEntry_ReportMissing("Unload_MakeWorkFile");
        return -1;
    }
    std::string temp = siblingTemp(path);
    int32_t result = 0;
    if (temp.empty()) {
        // The folder cannot take a file: the write would fail the same way.
        result = errno == ENOSPC ? 61 : 76;
    } else {
        result = writer(temp, -1);
        // The work file is private (0600) while it is written; in its place it is the person's
        // file: 0666 less the umask when new, the old file's mode when it replaces one.
        if (result == 0 && !kv::fileops::replaceFile(path, temp))
            result = 75;  // path/file access error: the old output stays
        if (result != 0)
            std::remove(temp.c_str());
    }
    if (result == 0)
        return 0;
    int16_t message = 6005;
    if (result == 61)
        message = 1006;
    else if (result == 68 || result == 71)
        message = 1007;
    else if (result == 76)
        message = 1005;
    ErrMsg_Show(message, int16_t(result), "Unload_MakeWorkFile");
    return result;
}
