// The virtual printer back end: the settings dialog before a job and the delivery after it.
#include "output/vprinter/backend_p.h"
#include "output/vprinter/dialogs.h"

#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"
#include "platform/ui/msgbox.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

using namespace kv::vprinter;
namespace fs = std::filesystem;

namespace {

// Set when the job was a program's request, so the end-of-job call leaves the last interactive
// job's files alone (it would act on [inDirect] and deliver them a second time).
bool g_requestJob = false;

std::vector<DestinationEntry> destinationList(const SettingsLibrary& lib)
{
    std::vector<DestinationEntry> list;
    char desk[260];
    if (lib.getExe(kZuvDeskProgram, desk) == 0)
        list.push_back({-1, POID_KELVARA, kDeskEntryName});
    list.push_back({0, POID_LOCAL, kFolderEntryName});
    // Output plug-ins of the manager come here (kinds above 0 other than print).
    return list;
}

void readIniCodes(JobSettings& s)
{
    const fs::path ini = iniPath(s);
    const std::string section = std::to_string(s.format.formatId);
    s.iniCodes = false;
    for (int i = 0; i < 16; ++i) {
        s.codes[size_t(i)] = kv::profile::readInt(ini, section, std::to_string(i), 0);
        s.iniCodes = s.iniCodes || s.codes[size_t(i)] != 0;
    }
}

} // namespace

extern "C" int Iwrt_OpenEvt()
{
    Job& j = job();
    j.shownBoxes = 0;
    j.owner = 0;
    JobSettings s;
    SettingsLibraryLoad settings;
    char folder[260] = {};
    if (!settings.ok() || settings.lib().getDir(kZuvVirtualPrinter, folder) != 0 || !folder[0]) {
        traceLog().error(s, "Iwrt_OpenEvt", "ScomLoad失敗", errno);
        showBox(kBoxLibrary, errno);
        return 8;
    }
    s.iniFolder = withSlash(folder);
    readDialogAndLogFlags(s);
    s.deskFolder = readDeskFolder(settings.lib());
    g_requestJob = s.dlgFlag == 1;
    if (g_requestJob)
        return 0;

    const int outLog = s.outLog;
    readRemembered(settings.lib(), s);
    s.outLog = outLog;
    s.document = readJobName(s);
    s.componentFolder = readComponentFolder(settings.lib());
    if (s.componentFolder.empty()) {
        showBox(kBoxLibrary);
        return 8;
    }
    Service service;
    if (service.open(s.componentFolder, j.owner) <= 0) {
        showBox(kBoxLibrary);
        return 8;
    }
    readIniCodes(s);
    const auto entries = destinationList(settings.lib());
    repair(s, service.formats, service.formatCount, true);
    // The destination must be one of the list: print is never listed, the desk only when its
    // program is installed.
    bool listed = false;
    for (const auto& e : entries)
        listed = listed || e.kind == s.destination;
    if (s.destination == POID_PRINT || !listed) {
        s.destination = entries.front().kind;
        s.overwrite = s.destination == POID_LOCAL ? s.overwrite : 1;
    }
    for (const auto& e : entries)
        if (e.kind == s.destination)
            s.destinationName = e.name;

    DialogContext context;
    context.work = s;
    context.entries = entries;
    context.formatDialog = [&service](IMG_FORMATDESC& desc, Numbering& n, HWND owner) {
        IMG_SELECTFORMAT p{};
        p.desc = desc;
        p.options.serial = n.serial;
        p.options.digits = n.digits;
        p.options.startNumber = n.start;
        p.options.increment = n.increment;
        p.hwndOwner = owner;
        if (service.entry(QVGD_CMD_SELECTFORMAT, service.session, &p) != 1)
            return false;
        desc = p.desc;
        n = {p.options.serial, p.options.digits, p.options.startNumber, p.options.increment};
        return true;
    };
    const int answer = runDestinationDialog(context, j.owner);
    service.close();
    if (answer != IDOK)
        return 2;
    context.work.result = 0;
    writeIni(context.work);
    return 0;
}

extern "C" int Iwrt_CloseEvt()
{
    Job& j = job();
    JobSettings s;
    SettingsLibraryLoad settings;
    char folder[260] = {};
    if (!settings.ok() || settings.lib().getDir(kZuvVirtualPrinter, folder) != 0 || !folder[0]) {
        traceLog().error(s, "Iwrt_CloseEvt", "ScomLoad失敗", errno);
        showBox(kBoxLibrary, errno);
        return 8;
    }
    s.iniFolder = withSlash(folder);
    readIni(s);
    s.componentFolder = readComponentFolder(settings.lib());
    if (s.componentFolder.empty()) {
        showBox(kBoxLibrary);
        return 8;
    }
    if (s.dlgFlag == 1 || g_requestJob) {
        g_requestJob = false;
        resetDialogFlag(s);
        return 0;
    }
    writeRemembered(settings.lib(), s);
    resetDialogFlag(s);
    if (s.result <= 0)
        return 0;

    if (s.destination == POID_KELVARA) {
        if (!s.deskFolder.empty())
            writeDeskViewFolder(settings.lib(), s.deskFolder);
        // The desk's own start-up brings a running desk forward (its single-instance message), so
        // the program is simply started.
        char desk[260] = {};
        bool started = settings.lib().getExe(kZuvDeskProgram, desk) == 0;
        if (started)
            started = static_cast<bool>(kv::process::start({desk}));
        if (!started)
            kv::ui::messageBox(j.owner, "Kelvara Pro Manager起動に失敗しました。", kKviwrtPrinterName,
                               MB_OK | MB_ICONERROR);
        return 0;
    }
    if (s.destination > 0) {
        // No output plug-in manager is reachable from here yet: the destination is refused as
        // an unknown one, and the files made in the temporary folder are taken back.
        kv::ui::messageBox(j.owner, "出力先の指定エラー", kKviwrtPrinterName, MB_OK | MB_ICONERROR);
        return 8;
    }
    return 0;
}
