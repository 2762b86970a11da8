// The virtual printer back end: the settings dialog before a job and the delivery after it.
#include "output/vprinter/backend_p.h"
#include "output/vprinter/dialogs.h"

#include "companions/kvmanout/outplugin.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"
#include "platform/ui/msgbox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

using namespace kv::vprinter;
namespace fs = std::filesystem;

namespace {

// The output plug-in manager kvmanout.so of the component folder, for one dialog or delivery.
class Manager {
public:
    // Closing here lets the callers return early without leaving a session or the library open.
    ~Manager() { close(); }
    // Returns the number of plug-ins, which can be 0 even though the manager opened; 0 also stands
    // for each failure.
    int open(const std::string& componentFolder, HWND owner)
    {
        m_module = LoadLibraryA((fs::path(componentFolder) / "kvmanout.so").c_str());
        m_entry = m_module ? reinterpret_cast<ManOutputPluginProc>(GetProcAddress(m_module, "ManOutputPlugin")) : nullptr;
        if (!m_entry) {
            close();
            return 0;
        }
        KVMAN_OPEN o{};
        o.owner = owner;
        // The structure starts zeroed and the last byte is left out, so a name that is cut still
        // ends in a zero.
        std::strncpy(o.caller, kKviwrtPrinterName, sizeof o.caller - 1);
        o.errorDisplay = 1;
        if (m_entry(KVMAN_CMD_OPEN, 0, &o) != 1) {
            close();
            return 0;
        }
        m_handle = o.handle;
        return o.pluginCount;
    }
    // Plug-ins are numbered from 1. The result is false when the manager is not open or does not
    // answer for that number, and callers then skip it.
    bool info(int number, KVMAN_INFO& out)
    {
        out = KVMAN_INFO{};
        out.number = number;
        return m_entry && m_entry(KVMAN_CMD_INFO, m_handle, &out) == 1;
    }
    // Two handles are in play: m_handle is the manager's session, the argument is the plug-in's
    // own, 0 while it is being opened. Without a manager the result is 0, which callers treat as
    // failure because they look for 1.
    int relay(int number, int command, int handle, void* param)
    {
        OUT_RELAY r{number, command, handle, param};
        return m_entry ? m_entry(KVMAN_CMD_RELAY, m_handle, &r) : 0;
    }
    // Ends the session before freeing the library that holds its code, then clears the fields so
    // that the destructor can call it again.
    void close()
    {
        if (m_entry && m_handle)
            m_entry(KVMAN_CMD_CLOSE, m_handle, nullptr);
        if (m_module)
            FreeLibrary(m_module);
        m_module = 0;
        m_entry = nullptr;
        m_handle = 0;
    }
    bool opened() const { return m_handle != 0; }

private:
    HMODULE m_module = 0;
    ManOutputPluginProc m_entry = nullptr;
    int m_handle = 0;
};

// The field may be filled without a closing zero, hence the bounded length. A name that does not
// convert is shown with its bytes as they are.
std::string utf8Name(const char* cp932, size_t size)
{
    const std::string raw(cp932, strnlen(cp932, size));
    auto text = kv::text::fromCp932(raw);
    return text ? *text : raw;
}

// Set when the job was a program's request, so the end-of-job call leaves the last interactive
// job's files alone (it would act on [inDirect] and deliver them a second time).
bool g_requestJob = false;

// The ids tell the entries apart: -1 is the desk, 0 the folder, and 1 upwards the plug-in's number
// in the manager. The folder is added without a condition, so the list has at least one entry.
std::vector<DestinationEntry> destinationList(const SettingsLibrary& lib, Manager* manager, int plugins)
{
    std::vector<DestinationEntry> list;
    char desk[260];
    if (lib.getExe(kZuvDeskProgram, desk) == 0)
        list.push_back({-1, POID_KELVARA, kDeskEntryName});
    list.push_back({0, POID_LOCAL, kFolderEntryName});
    for (int n = 1; manager && n <= plugins; ++n) {
        KVMAN_INFO info;
        if (!manager->info(n, info))
            continue;
        const int kind = info.plugin.info.kind;
        // Print and kinds of 0 or less are left out, so they cannot be chosen in the dialog or
        // matched at delivery.
        if (kind > 0 && kind != POID_PRINT)
            list.push_back({n, kind, utf8Name(info.plugin.info.name, sizeof info.plugin.info.name)});
    }
    return list;
}

// Reads sixteen codes from the section named after the format id, under the keys "0" to "15". A
// missing key counts as 0, and iniCodes becomes true as soon as one of them is not 0.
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

// The pages a plug-in did not take are the only result of the job: they leave the private
// temporary folder for the job's output folder (the home folder when that is gone), under names
// that replace nothing there. The folder they are in afterwards.
fs::path keepUndelivered(const JobSettings& s, const std::vector<std::string>& files, const std::string& outFolder)
{
    std::error_code ec;
    fs::path folder = outFolder;
    // A plug-in's job names the temporary folder as its output folder: that is no place to keep.
    if (!folder.empty() && fs::equivalent(folder, s.tempFolder, ec))
        folder.clear();
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        const char* home = std::getenv("HOME");
        folder = home && *home ? fs::path(home) : fs::path();
    }
    // With neither folder usable the files stay where they are, and that place is returned.
    if (folder.empty() || !fs::is_directory(folder, ec))
        return fs::path(files.empty() ? std::string() : files.front()).parent_path();
    bool movedAll = true;
    for (int i = 0; i < int(files.size()); ++i) {
        const fs::path file = files[size_t(i)];
        const bool html = s.format.formatId == QVGD_FORMAT_HTML;
        const fs::path companion = html ? fs::path(htmlFolderName(s, i)) : fs::path();
        fs::path target = folder / file.filename();
        // Numbers start at 2: "scan.tif" becomes "scan(2).tif", then "scan(3).tif". symlink_status
        // sees a dangling link as a taken name too, and for HTML the matching ".files" name must
        // be free as well.
        for (int n = 2; fs::exists(fs::symlink_status(target, ec)) ||
                        (html && fs::exists(fs::symlink_status(fs::path(target).replace_extension(".files"), ec)));
             ++n)
            target = folder / (file.stem().string() + "(" + std::to_string(n) + ")" + file.extension().string());
        // One file that will not move does not stop the others.
        if (!kv::fileops::moveFile(file, target)) {
            movedAll = false;
            continue;
        }
        // The companion folder follows its document under the same new stem, so the two still
        // belong together by name.
        if (html && fs::exists(companion, ec))
            (void)kv::fileops::moveFile(companion, fs::path(target).replace_extension(".files"));
    }
    // An empty list leaves movedAll true, so front() is reached only when there is a file.
    return movedAll ? folder : fs::path(files.front()).parent_path();
}

// Hands the job's files to the plug-in of the destination's kind, then deletes them.
int deliverToPlugin(const SettingsLibrary& lib, JobSettings& s)
{
    Job& j = job();
    Manager manager;
    const int plugins = manager.open(s.componentFolder, j.owner);
    const auto entries = destinationList(lib, &manager, plugins);
    int number = 0;
    // Only plug-in entries count, as the desk and the folder have ids below 1. When two plug-ins
    // share a kind, the later one is taken.
    for (const auto& e : entries)
        if (e.id > 0 && e.kind == s.destination)
            number = e.id;
    if (plugins <= 0 || s.destination == POID_PRINT || number == 0) {
        manager.close();
        kv::ui::messageBox(j.owner, "出力先の指定エラー", kKviwrtPrinterName, MB_OK | MB_ICONERROR);
        return 8;
    }
    // The files were made in the temporary folder under the job's names.
    const std::string outFolder = s.outFolder;
    // The file names below are built from the settings, so the folder is switched before they are
    // made; the old one is kept for keepUndelivered.
    s.outFolder = s.tempFolder;
    std::vector<std::string> files;
    for (int i = 0; i < s.result; ++i)
        files.push_back(outputFileName(s, i));
    OUT_OPENPARAM open{};
    open.owner = j.owner;
    std::strncpy(open.caller, kKviwrtPrinterName, sizeof open.caller - 1);
    open.errorDisplay = 1;
    bool delivered = false;
    if (manager.relay(number, OUT_CMD_OPEN, 0, &open) == 1) {
        const int session = open.handle;
        // The steps are chained: once clearing the list or adding a file fails, the remaining
        // files are not offered and nothing is executed, so the plug-in does not send part of a
        // job.
        bool ok = manager.relay(number, OUT_CMD_CLEARLIST, session, nullptr) == 1;
        for (const auto& f : files)
            ok = ok && manager.relay(number, OUT_CMD_ADDFILE, session, const_cast<char*>(f.c_str())) == 1;
        if (ok)
            delivered = manager.relay(number, OUT_CMD_EXECUTE, session, nullptr) == 1;
        // The plug-in's session is closed after a failure too, and before the manager through
        // which the call travels.
        manager.relay(number, OUT_CMD_CLOSE, session, nullptr);
    }
    manager.close();
    // The plug-in has told its own failure (or the person cancelled it). The pages are all the
    // person has of the job: they are kept where the person finds them, the person is told where,
    // and the job ends as failed.
    if (!delivered) {
        for (const auto& f : files)
            traceLog().error(s, "Iwrt_CloseEvt", "出力先へ渡せなかったファイル: " + f, 0);
        if (!files.empty()) {
            const fs::path kept = keepUndelivered(s, files, outFolder);
            kv::ui::messageBox(j.owner, "出力先へ渡せなかったファイルを次のフォルダに保存しました。\n" + kept.string(),
                               kKviwrtPrinterName, MB_OK | MB_ICONINFORMATION);
        }
        return 8;
    }
    // Reached only after the plug-in reported success. Until then these files are the only result
    // of the job.
    for (int i = 0; i < int(files.size()); ++i) {
        std::error_code ec;
        fs::remove(files[size_t(i)], ec);
        if (s.format.formatId == QVGD_FORMAT_HTML)
            fs::remove_all(htmlFolderName(s, i), ec);
        if (ec)
            traceLog().error(s, "Iwrt_CloseEvt", "DrvFileDelete失敗", ec.value());
    }
    return 0;
}

} // namespace

// Gathers the remembered choices, the formats and the destinations, lets the user change them in
// the dialog and writes them to the settings file. Returns 0 to go on, 2 when the dialog was not
// confirmed and 8 on an error.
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
    // A program's request brings its own settings, so no dialog is shown. The flag is remembered
    // for Iwrt_CloseEvt, which must not deliver such a job.
    g_requestJob = s.dlgFlag == 1;
    if (g_requestJob)
        return 0;

    // readRemembered fills the same structure, so the log flag read just before is kept aside and
    // put back.
    const int outLog = s.outLog;
    readRemembered(settings.lib(), s);
    s.outLog = outLog;
    s.document = readJobName(s);
    s.componentFolder = readComponentFolder(settings.lib());
    if (s.componentFolder.empty()) {
        showBox(kBoxLibrary);
        return 8;
    }
    // A session of its own, apart from the one in job(). Service has no destructor, so it must be
    // closed by hand below; a failed open has already cleaned up after itself.
    Service service;
    if (service.open(s.componentFolder, j.owner) <= 0) {
        showBox(kBoxLibrary);
        return 8;
    }
    readIniCodes(s);
    Manager manager;
    const int plugins = manager.open(s.componentFolder, j.owner);
    const auto entries = destinationList(settings.lib(), &manager, plugins);
    repair(s, service.formats, service.formatCount, true);
    // The destination must be one of the list: print is never listed, the desk only when its
    // program is installed.
    bool listed = false;
    for (const auto& e : entries)
        listed = listed || e.kind == s.destination;
    if (s.destination == POID_PRINT || !listed) {
        // The first entry is the desk when it is installed, else the folder. Anything but the
        // folder gets overwrite set to 1.
        s.destination = entries.front().kind;
        s.overwrite = s.destination == POID_LOCAL ? s.overwrite : 1;
    }
    // Done after the destination is settled, so that the name matches the one the dialog starts
    // with.
    for (const auto& e : entries)
        if (e.kind == s.destination)
            s.destinationName = e.name;

    DialogContext context;
    context.work = s;
    context.entries = entries;
    // The virtual printer's help file lies in the printer driver's folder.
    context.helpFile = (kv::paths::programDir() / "kviwrt.hlp").string();
    // Uses the service by reference, so it must stay open until the dialog returns. The format and
    // numbering change only when the service's dialog was confirmed.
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
    // The plug-in's option: opened, asked (the count first, then the items) and closed again.
    const auto withPlugin = [&manager, &j](const DestinationEntry& e, const std::function<void(int session)>& fn) {
        OUT_OPENPARAM open{};
        open.owner = j.owner;
        std::strncpy(open.caller, kKviwrtPrinterName, sizeof open.caller - 1);
        open.errorDisplay = 1;
        if (manager.relay(e.id, OUT_CMD_OPEN, 0, &open) != 1)
            return;
        fn(open.handle);
        manager.relay(e.id, OUT_CMD_CLOSE, open.handle, nullptr);
    };
    // Shared by the two functions below: getParameter fills the list, setParameter sends it back
    // whole with only the first item's check changed. So a plug-in must be asked for its items
    // before they can be set.
    std::vector<OUT_PARAMITEM> items;
    context.getParameter = [&](const DestinationEntry& e) {
        PluginParameter p;
        withPlugin(e, [&](int session) {
            OutFuncInfo info{};
            // The first call, without a list, brings only the count; the second fills the items. A
            // count outside 1 to 64 is treated as a plug-in without an option.
            if (manager.relay(e.id, OUT_CMD_GETPARAM, session, &info) != 1 || info.paramCount <= 0 ||
                info.paramCount > 64)
                return;
            items.assign(size_t(info.paramCount), OUT_PARAMITEM{});
            info.items = items.data();
            if (manager.relay(e.id, OUT_CMD_GETPARAM, session, &info) != 1)
                return;
            p.present = true;
            p.enabled = items[0].enabled != 0;
            p.checked = items[0].checked != 0;
            p.label = utf8Name(items[0].label, sizeof items[0].label);
        });
        return p;
    };
    context.setParameter = [&](const DestinationEntry& e, bool checked) {
        bool ok = false;
        if (items.empty())
            return false;
        items[0].checked = checked ? 1 : 0;
        withPlugin(e, [&](int session) {
            OutFuncInfo info{};
            info.paramCount = int32_t(items.size());
            info.items = items.data();
            ok = manager.relay(e.id, OUT_CMD_SETPARAM, session, &info) == 1;
        });
        return ok;
    };
    const int answer = runDestinationDialog(context, j.owner);
    // Closed only now, because the dialog's functions work through both.
    service.close();
    manager.close();
    if (answer != IDOK)
        return 2;
    // Iwrt_CloseEvt delivers only when the stored result is above 0. With 0 here, the count of an
    // earlier job cannot make it deliver again.
    context.work.result = 0;
    writeIni(context.work);
    return 0;
}

// Works from the settings file and not from the job's own state. Stores the choices for next time,
// then starts the desk or hands the files to a plug-in. Returns 8 when the settings cannot be
// reached or the delivery fails.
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
    // Either sign of a program's request is enough. Both are cleared, so the next job starts as an
    // ordinary one.
    if (s.dlgFlag == 1 || g_requestJob) {
        g_requestJob = false;
        resetDialogFlag(s);
        return 0;
    }
    // Comes before the test of the result, so the user's choices are remembered even when the job
    // made no file.
    writeRemembered(settings.lib(), s);
    resetDialogFlag(s);
    if (s.result <= 0)
        return 0;

    if (s.destination == POID_KELVARA) {
        // Written before the start, so the desk finds the folder when it comes up.
        if (!s.deskFolder.empty())
            writeDeskViewFolder(settings.lib(), s.deskFolder);
        // The desk's own start-up brings a running desk forward (its single-instance message), so
        // the program is simply started.
        char desk[260] = {};
        bool started = settings.lib().getExe(kZuvDeskProgram, desk) == 0;
        // getExe answers 0 on success, so the program is started only with a path in hand. A
        // failed start is told to the user, but the call still returns 0.
        if (started)
            started = static_cast<bool>(kv::process::start({desk}));
        if (!started)
            kv::ui::messageBox(j.owner, "Kelvara Pro Manager起動に失敗しました。", kKviwrtPrinterName,
                               MB_OK | MB_ICONERROR);
        return 0;
    }
    // Plug-ins are listed only with kinds above 0; for the other destinations nothing is left to
    // do.
    if (s.destination > 0)
        return deliverToPlugin(settings.lib(), s);
    return 0;
}
