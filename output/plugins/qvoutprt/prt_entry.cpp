// The print output plug-in's entry: open, close, the file list, mode and setting (commands 10-60,
// 1010-1310).
#include "output/plugins/qvoutprt/prt_p.h"

#include "platform/com/module.h"

#include <cstring>

namespace kv::qvoutprt {

using kv::outplug::report;

namespace {

// The global object's constructor runs while the library is being loaded, so the plug-in's name,
// its unknown-command code and its message table are set before a host can send a command.
struct Init {
    Init() { kv::outplug::configure({"qvoutprt", kErrCommand, &message}); }
} g_init;

// Slots count from 1, since findFreeSlot uses 0 for "none free". A result of 0 tells the callers
// that nobody needs the file service library any more.
int sessionCount()
{
    int n = 0;
    for (int i = 1; i < kv::outplug::kSlots; ++i)
        n += kv::outplug::session(i) ? 1 : 0;
    return n;
}

// Clears the entry pointer together with the handle; the other functions test the pointer before
// calling, and a stale one would lead into an unloaded library.
void releaseService()
{
    Shared& sh = shared();
    if (sh.service)
        FreeLibrary(sh.service);
    sh.service = 0;
    sh.entry = nullptr;
}

// Starting values of a new session: one simplex copy, one page per sheet, orientation matched to
// the paper. What is not set here stays zero, so fit and collate are off and the margins are 0 mm.
PRT_SETTING settingTemplate()
{
    PRT_SETTING s{};
    kv::outplug::setRecordText(s.documentName, sizeof s.documentName, "qvoutprt");
    s.duplex = kv::print::kSimplex;
    s.copies = 1;
    s.pagesPerSheet = 1;
    s.direction = 1;
    return s;
}

// Builds the session outside its slot and places it there as the last step, so a failure on the
// way leaves no half-open session. The caller's record is filled in just before that.
int openSession(OUT_OPENPARAM* rec)
{
    kv::outplug::OpeningScope opening(rec->owner);
    const std::size_t nameLength = strnlen(rec->caller, sizeof rec->caller);
    // A length equal to the field size means no terminator was found. Such a name is refused, so
    // the copies of the caller field made below can be read as C strings.
    if (nameLength == 0 || nameLength >= sizeof rec->caller)
        return report("prtOpenFile", "Point01", kErrAppName);
    if (rec->errorDisplay != 0 && rec->errorDisplay != 1)
        return report("prtOpenFile", "Point02", kErrErrorDisplay);
    const int slot = kv::outplug::findFreeSlot();
    if (slot == 0)
        return report("prtOpenFile", "Point03", kErrMemory);

    auto s = std::make_unique<PrtSession>();
    OUT_OPENPARAM& head = s->head;
    head.owner = rec->owner;
    std::memcpy(head.caller, rec->caller, sizeof head.caller);
    head.errorDisplay = rec->errorDisplay;
    head.usable = 1;
    head.handle = slot;
    head.info.kind = OUT_KIND_PRINT;
    kv::outplug::setRecordText(head.info.name, sizeof head.info.name, "印刷");
    s->setting = settingTemplate();
    s->mode = PRT_MODE{1, 1, 0, {}};

    Shared& sh = shared();
    // The service library is loaded by the first session and shared by the later ones; each
    // session opens its own handle in it.
    if (!sh.service) {
        const auto folder = kv::com::modulePathOf(reinterpret_cast<const void*>(&openSession)).parent_path();
        if (folder.empty())
            return report("prtOpenFile", "Point04", kErrFolder);
        sh.service = LoadLibraryA((folder / "qvgd_file.so").c_str());
        if (sh.service)
            sh.entry = reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(sh.service, "QvgdFileEntry"));
        if (!sh.entry) {
            // The new session is not in a slot yet, so a count of 0 means no other session is open
            // and the library can go.
            const bool alone = sessionCount() == 0;
            if (alone)
                releaseService();
            return report("prtOpenFile", "Point05", kErrServiceLoad);
        }
    }
    IMG_SVC_OPENPARAM service{};
    service.hwndOwner = rec->owner;
    std::memcpy(service.caption, rec->caller, sizeof service.caption);
    service.errorDisplay = rec->errorDisplay;
    if (sh.entry(QVGD_CMD_OPEN, 0, &service) != 1) {
        if (sessionCount() == 0)
            releaseService();
        return report("prtOpenFile", "Point06", kErrServiceOpen);
    }
    s->serviceHandle = service.handle;
    // From here on each early return must close the service handle just opened. The guard is
    // declared after the session, so it is destroyed first and can still read the handle from it.
    struct CloseService {
        PrtSession* s;
        ~CloseService()
        {
            if (s && shared().entry) {
                shared().entry(QVGD_CMD_CLOSE, s->serviceHandle, nullptr);
                if (sessionCount() == 0)
                    releaseService();
            }
        }
    } guard{s.get()};

    const std::string printer = kv::print::defaultPrinter();
    kv::outplug::setRecordText(s->setting.printer, sizeof s->setting.printer, printer);
    // Having no default printer does not fail the open; the host learns of it through usable = 0.
    // A missing function in the settings library is treated the same way below.
    if (printer.empty())
        head.usable = 0;

    const int version = kv::outplug::moduleVersion(reinterpret_cast<const void*>(&openSession), head.print.version);
    if (version == 1)
        return report("PrtGetVersion", "Point01", kErrModulePath);
    if (version == 2)
        return report("PrtGetVersion", "Point02", kErrVersion);

    switch (s->zuv.load(reinterpret_cast<const void*>(&openSession))) {
    case kv::outplug::SettingsLibrary::Load::Ok:
        break;
    case kv::outplug::SettingsLibrary::Load::NoLibrary:
        return report("prtOpenFile", "Point07", kErrSettingsLib);
    case kv::outplug::SettingsLibrary::Load::MissingFunction:
        head.usable = 0;
        break;
    }
    // Bytes 264..615: usable, handle, the function description and the version block.
    std::memcpy(reinterpret_cast<char*>(rec) + 264, reinterpret_cast<const char*>(&head) + 264, 616 - 264);
    // Disarms the guard before the session moves into its slot; otherwise the service handle would
    // be closed under a live session.
    guard.s = nullptr;
    kv::outplug::placeSession(slot, std::move(s));
    return 1;
}

// The page total belongs to the list, so both are reset together; execute refuses to print when
// either is empty.
void clearList(PrtSession& s)
{
    s.files.clear();
    s.totalPages = 0;
}

// The session is kept alive in the local pointer while its service handle is closed. The count
// that may release the library comes last, since the close call still needs the library.
int closeSession(int handle)
{
    auto owned = kv::outplug::takeSession(handle);
    auto& s = static_cast<PrtSession&>(*owned);
    clearList(s);
    if (shared().entry)
        shared().entry(QVGD_CMD_CLOSE, s.serviceHandle, nullptr);
    owned.reset();
    if (sessionCount() == 0)
        releaseService();
    return 1;
}

// Checks a file or bitmap and appends it to the list; a refused record leaves list and total as
// they were. A bitmap needs no path and skips the query to the file service.
int addFile(PrtSession& s, const PRT_ADDFILE& rec)
{
    const std::string path = kv::outplug::recordPath(rec.path, sizeof rec.path);
    if (!rec.bitmap && path.empty())
        return report("prtAddFiles", "Point01", kErrNoFile);
    if ((rec.rotation != 0 && rec.rotation != 90 && rec.rotation != 180 && rec.rotation != 270) ||
        (rec.invert != 0 && rec.invert != 1))
        return report("prtAddFiles", "Point02", kErrBadValue);
    int pages = 1;
    if (!rec.bitmap) {
        IMG_PAGEIO io{};
        std::memcpy(io.path, rec.path, sizeof io.path);
        io.page = 1;
        if (shared().entry(QVGD_CMD_GETFILEINFO, s.serviceHandle, &io) != 1)
            return report("prtAddFiles", "Point03", kErrFileInfo);
        pages = io.totalPages;
        // Page 0 stands for the whole file, so it passes; on a 5-page file 0 to 5 are accepted.
        if (rec.page < 0 || rec.page > pages)
            return report("prtAddFiles", "Point04", kErrBadValue);
    }
    // The bitmap handle is stored as it came, not copied, so the host's bitmap must still exist
    // when execute draws it.
    s.files.push_back({rec.bitmap, rec.bitmap ? std::string() : path, rec.bitmap ? 0 : rec.page, rec.rotation, rec.invert});
    // A 5-page file adds 5 with page 0 and 1 with page 3; a bitmap adds 1.
    s.totalPages += rec.bitmap || rec.page > 0 ? 1 : pages;
    return 1;
}

int setMode(PrtSession& s, const PRT_MODE& m)
{
    if (m.showDialog < 0 || m.showDialog > 1 || m.value2 < 1 || m.value2 > 2)
        return report("prtSetMode", "Point01", kErrBadValue);
    s.mode = m;
    return 1;
}

// The setting is stored after all checks have passed, so a refused record changes nothing.
int setSetting(PrtSession& s, const PRT_SETTING& v)
{
    auto bad = [](const char* point) { return report("prtSetSetting", point, kErrBadValue); };
    if (v.fit != 0 && v.fit != 1)
        return bad("Point01");
    if (v.collate != 0 && v.collate != 1)
        return bad("Point02");
    if (v.copies <= 0)
        return bad("Point03");
    // The duplex value is checked just for printing without the dialog, and by the mode in force
    // now; a host that changes the mode should do so before it sends the setting.
    if (s.mode.showDialog == 0 && (v.duplex < 1 || v.duplex > 3))
        return bad("Point04");
    const int pps = v.pagesPerSheet;
    if (pps != 1 && pps != 2 && pps != 4 && pps != 6 && pps != 8 && pps != 16)
        return bad("Point05");
    // Margins are limited to 0 to 50 mm and matter when the page is not fitted to the printable
    // area, so with fit = 1 they are not checked.
    if (v.fit == 0)
        for (int m : {v.frontTop, v.frontLeft, v.backTop, v.backLeft})
            if (m < 0 || m > 50)
                return bad("Point06");
    s.setting = v;
    return 1;
}

// Open is handled before the session is fetched, as there is none yet. All other commands work on
// the current session, and an unknown command gives -1.
int run(int handle, int command, void* param)
{
    if (command == OUT_CMD_OPEN)
        return openSession(static_cast<OUT_OPENPARAM*>(param));
    auto& s = *kv::outplug::current<PrtSession>();
    auto needs = [&](const char* op) {
        if (param)
            return true;
        report(op, "Point01", kErrBadValue);
        return false;
    };
    switch (command) {
    case OUT_CMD_CLOSE:
        return closeSession(handle);
    case OUT_CMD_EXECUTE:
        return execute(s);
    case OUT_CMD_GETLASTERROR:
        *static_cast<int32_t*>(param) = kv::outplug::lastError(handle);
        return 1;
    case OUT_CMD_CLEARLIST:
        clearList(s);
        return 1;
    case OUT_CMD_ADDFILE: {
        // This command brings a path alone. The other fields stay zero, which addFile takes as the
        // whole file, not rotated and not inverted.
        PRT_ADDFILE rec{};
        kv::outplug::setRecordText(rec.path, sizeof rec.path, "");
        std::strncpy(rec.path, static_cast<const char*>(param), sizeof rec.path - 1);
        return addFile(s, rec);
    }
    case OUT_CMD_ADDFILE2:
        return needs("prtAddFiles") ? addFile(s, *static_cast<const PRT_ADDFILE*>(param)) : 0;
    case OUT_CMD_DIALOG:
        return options(s, static_cast<const OUT_DIALOGPARAM*>(param));
    case OUT_CMD_GETMODE:
        if (!needs("prtSetMode"))
            return 0;
        *static_cast<PRT_MODE*>(param) = s.mode;
        return 1;
    case OUT_CMD_SETMODE:
        return needs("prtSetMode") ? setMode(s, *static_cast<const PRT_MODE*>(param)) : 0;
    case OUT_CMD_GETSETTING:
        if (!needs("prtSetSetting"))
            return 0;
        *static_cast<PRT_SETTING*>(param) = s.setting;
        return 1;
    case OUT_CMD_SETSETTING:
        return needs("prtSetSetting") ? setSetting(s, *static_cast<const PRT_SETTING*>(param)) : 0;
    case OUT_CMD_SETTINGDIALOG:
        settingsDialog(s, s.head.owner);
        return 1;
    default:
        return -1;
    }
}

} // namespace

// One object for the whole process, made at the first call: the service library, its entry and the
// noise threshold are common to all sessions.
Shared& shared()
{
    static Shared s;
    return s;
}

} // namespace kv::qvoutprt

extern "C" __attribute__((visibility("default"))) int OstrelOutputFunction(int command, int handle, void* param)
{
    return kv::outplug::dispatch(command, handle, param,
                                 [handle](int c, void* p) { return kv::qvoutprt::run(handle, c, p); });
}
