// QvgdFileEntry: the session table, the open and close commands, the version and last error, and
// the reporting of failures.
#include "imaging/service/qvgd_p.h"
#include "imaging/service/qvgd_dialogs.h"

#include "companions/Z7ADERUR/z7aderur.h"
#include "imaging/service/common/errorlog.h"
#include "platform/com/module.h"
#include "platform/com/version.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kv::qvgd {

// Indexed by handle. Slot 0 never holds a session, but its last error takes the codes stored while
// no session is current, such as those of a failed open.
Slot g_slots[kSlots];
// Handle of the session the running command works on, 0 for none. QvgdFileEntry sets it and puts
// the former value back on return.
int g_current = 0;
std::string g_moduleFolder;
OutsideLibraries g_outside;

namespace {

// The field holds CP932 bytes and may lack a terminator, so the length is bounded by its size.
// Bytes that do not convert are used as they are.
std::string fromCaption(const char* caption, std::size_t size)
{
    const std::string raw(caption, strnlen(caption, size));
    return kv::text::fromCp932(raw).value_or(raw);
}

// Null for 0, for a handle out of range and for a closed one, since closing empties the slot.
Session* liveSession(int handle)
{
    if (handle < 1 || handle >= kSlots)
        return nullptr;
    return g_slots[handle].session;
}

// The static initializer runs the body at the first call only. It must come before anything is
// loaded, because it also sets the module folder that loadOutside and the plug-in discovery
// search.
void installReporter()
{
    static const bool installed = [] {
        g_moduleFolder = kv::paths::moduleDir(reinterpret_cast<const void*>(&QvgdFileEntry)).string();
        kv::imgcommon::ModuleReporter r;
        r.moduleName = "qvgd_file";
        r.table = kv::imgcommon::MessageTable::Service;
        // Reads g_current at the time of the failure, so the code lands with the session whose
        // command failed, not with the one that was current at installation.
        r.storeLastError = [](int32_t code) { g_slots[g_current].lastError = code; };
        r.showMessage = [](const std::string& text, bool information) {
            const UINT icon = information ? MB_ICONINFORMATION : MB_ICONWARNING;
            Session* s = liveSession(g_current);
            if (!s) {
                // No session current: the refused entry checks and every failure of the open.
                kv::ui::messageBox(text, "qvgd_file", MB_OK | icon);
                return;
            }
            // A session opened with errorDisplay 0 gets no box; the stored code is then how its
            // host learns the reason.
            if (s->open.errorDisplay == 1)
                kv::ui::messageBox(text, fromCaption(s->open.caption, sizeof s->open.caption), MB_OK | icon);
        };
        kv::imgcommon::setModuleReporter(std::move(r));
        return true;
    }();
    (void)installed;
}

// Frees what sessions a host left open when the module goes away; made at the first open, after
// the memory table exists, so it is destroyed before that table.
struct SessionCleanup {
    ~SessionCleanup()
    {
        for (Slot& s : g_slots) {
            if (s.block) {
                GlobalUnlock(s.block);
                GlobalFree(s.block);
            }
            s = Slot{};
        }
    }
};

// Counts by block, the same field dllOpen tests for a free slot. A session being opened is
// therefore not counted until its slot is filled.
int liveCount()
{
    int n = 0;
    for (int i = 1; i < kSlots; ++i)
        n += g_slots[i].block != 0;
    return n;
}

template <class Proc>
Proc bind(HMODULE m, const char* name)
{
    // Null when the library lacks the name; callers must check before they call through it.
    return reinterpret_cast<Proc>(GetProcAddress(m, name));
}

// Loads a library of the module folder by name.
HMODULE loadOutside(const char* fileName)
{
    const std::string path = g_moduleFolder + "/" + fileName;
    // A file that is not there gives 0 without a load being tried.
    if (::access(path.c_str(), F_OK) != 0)
        return 0;
    return LoadLibraryA(path.c_str());
}

// The deskew library and the document maker; the imaging kit is linked. 1, or 0 after logging
// 1522 (anything that was loaded is freed again).
int loadOutsideLibraries()
{
    // Filled as a local copy, so that a failed open leaves the bindings used by the live sessions
    // untouched.
    OutsideLibraries o;
    o.deskewModule = loadOutside("V7azovur.so");
    if (o.deskewModule) {
        o.deSpeck = bind<DeSpeckProc>(o.deskewModule, "DeSpeck");
        o.deSkew = bind<DeSkewProc>(o.deskewModule, "DeSkew");
        // A library that lacks one of its functions counts as not loaded, which leads to the same
        // error as a missing file.
        if (!o.deSpeck || !o.deSkew) {
            FreeLibrary(o.deskewModule);
            o.deskewModule = 0;
        }
    }
    o.mofModule = loadOutside("Mofmklib.so");
    if (o.mofModule) {
        o.createMof = bind<CreateMofProc>(o.mofModule, "Create_MOF");
        o.getFilesMof = bind<GetFilesMofProc>(o.mofModule, "GetFiles_MOF");
        o.getFilesNameMof = bind<GetFilesNameMofProc>(o.mofModule, "GetFilesName_MOF");
        o.reNameMof = bind<ReNameMofProc>(o.mofModule, "ReName_MOF");
        if (!o.createMof || !o.getFilesMof || !o.getFilesNameMof || !o.reNameMof) {
            FreeLibrary(o.mofModule);
            o.mofModule = 0;
        }
    }
    // Both libraries are required; if just one loaded, its reference is given back here.
    if (!o.deskewModule || !o.mofModule) {
        if (o.deskewModule)
            FreeLibrary(o.deskewModule);
        if (o.mofModule)
            FreeLibrary(o.mofModule);
        return fail("QvgdfDllOpen", 104, QVGD_ERR_DLL, ENOENT);
    }
    // Every open holds one reference of each library; the bindings are process-wide.
    g_outside = o;
    return 1;
}

// The references of one open.
void releaseOutside()
{
    // Gives back one reference of each library. The bindings are cleared only when no slot is
    // live, so the caller must have emptied its own slot first, or not yet filled it.
    const OutsideLibraries o = g_outside;
    FreeLibrary(o.deskewModule);
    FreeLibrary(o.mofModule);
    if (liveCount() == 0)
        g_outside = OutsideLibraries{};
}

// Checks the request, then takes the key, a slot, the libraries and the memory in that order; each
// later failure gives back what was taken before it. The caller's record is written only after the
// last step that can fail.
int dllOpen(IMG_SVC_OPENPARAM& p)
{
    if (strnlen(p.caption, sizeof p.caption) == 0)
        return fail("QvgdfDllOpen", 101, QVGD_ERR_APPNAME);
    if (p.errorDisplay != 0 && p.errorDisplay != 1)
        return fail("QvgdfDllOpen", 102, QVGD_ERR_ERRORDISPLAY);

    // The registry helper names the service's key root.
    char key[260] = {};
    {
        HMODULE helper = loadOutside("Z7ADERUR.so");
        auto getKey = helper ? bind<ZuvGetRegKeyProc>(helper, "zuv_GetRegKey") : nullptr;
        if (!getKey) {
            if (helper)
                FreeLibrary(helper);
            return fail("QvgdfDllOpen", 103, QVGD_ERR_DLL, ENOENT);
        }
        // The name is written to the local buffer, so the helper can be freed before the result is
        // looked at. A negative result fails the open and is reported as the detail code.
        const short rc = getKey(9, HKEY_CURRENT_USER, key);
        FreeLibrary(helper);
        if (rc < 0)
            return fail("QvgdfDllOpen", 105, QVGD_ERR_REGKEY, rc);
        setServiceKey(key);
    }

    // Must be read before the slot is filled, or it would never be true. It decides whether the
    // plug-ins are discovered and loaded or only asked for another session.
    const bool firstSession = liveCount() == 0;
    int slot = 1;
    // Takes the lowest free handle, so the number of a closed session is given out again: with 1
    // and 3 live, the next open gets 2.
    while (slot < kSlots && g_slots[slot].block)
        ++slot;
    if (slot == kSlots)
        return fail("QvgdfDllOpen", 106, QVGD_ERR_MEMORY); // all 999 handles are live

    if (!loadOutsideLibraries())
        return 0;

    static SessionCleanup cleanup;
    // The block stays locked until the close, which keeps the session pointer in the slot valid.
    HGLOBAL block = GlobalAlloc(GHND, sizeof(Session));
    if (!block) {
        releaseOutside();
        return fail("QvgdfDllOpen", 107, QVGD_ERR_MEMORY);
    }
    auto* s = static_cast<Session*>(GlobalLock(block));
    if (!s) {
        GlobalFree(block);
        releaseOutside();
        return fail("QvgdfDllOpen", 108, QVGD_ERR_LOCK);
    }
    std::memset(static_cast<void*>(s), 0, sizeof(Session));
    std::strcpy(s->open.caption, "qvgd_file");
    s->open.errorDisplay = 1;
    static constexpr int32_t kFixed[6] = {0, 1, 1000, 1, 0, -4};
    std::memcpy(s->open.fixed, kFixed, sizeof kFixed);
    s->open.handle = slot;
    std::memcpy(s->open.caption, p.caption, sizeof p.caption);
    // The copy above takes the whole field; a caption without a terminator is cut to 255 bytes
    // here.
    s->open.caption[255] = '\0';
    s->open.hwndOwner = p.hwndOwner;
    s->open.errorDisplay = p.errorDisplay;
    s->mofList = 0;
    p.handle = slot;
    std::memcpy(p.fixed, kFixed, sizeof kFixed);

    g_slots[slot] = Slot{block, s, 0};
    // The new session is made current while its table and settings are filled, so that current()
    // and stored errors refer to it. The slot has to be filled before this, as current() follows
    // its pointer.
    const int saved = g_current;
    g_current = slot;
    buildFormatTable(*s, firstSession);
    loadRememberedSettings(*s);
    g_current = saved;

    s->open.one = 1;
    s->open.formatCount = s->formatCount;
    s->open.defaultSaveRow = 0;
    s->open.formats = s->tableB;
    p.one = 1;
    p.formatCount = s->formatCount;
    p.defaultSaveRow = 0;
    // Points into the session's own block: the host may read the table until it closes this
    // handle, and must not free it.
    p.formats = s->tableB;
    std::memset(p.zero, 0, sizeof p.zero);
    return 1;
}

// Plug-in sessions are closed first, while their libraries are still loaded; then the libraries go
// if this was the last session, and then the session's own memory.
int dllClose(int handle)
{
    const bool last = liveCount() == 1;
    Session& s = *g_slots[handle].session;
    for (int row = 0; row + 1 < s.formatCount; ++row) {
        // Built-in rows have an entry but no module and share the handle of their host plug-in.
        // Testing the module closes that handle once instead of once for each such row.
        if (g_sorted[row].module && g_sorted[row].entry)
            g_sorted[row].entry(IMG_CMD_CLOSE, s.pluginHandle[row], nullptr);
    }
    // Clears the sorted table too, so it cannot come before the loop that calls through it.
    if (last)
        unloadPlugins();
    if (s.mofList) {
        GlobalUnlock(s.mofList);
        GlobalFree(s.mofList);
    }
    GlobalUnlock(g_slots[handle].block);
    GlobalFree(g_slots[handle].block);
    // Emptied before releaseOutside, which counts the live slots to decide whether the bindings
    // are cleared.
    g_slots[handle] = Slot{};
    releaseOutside();
    return 1;
}

} // namespace

// Needs a live current session; with g_current at 0 the pointer is null. The entry point sets it
// before it dispatches a command.
Session& current() { return *g_slots[g_current].session; }

// Always 0, the commands' failure result, so a caller can report and leave in one statement. The
// last argument carries a detail such as errno or a plug-in's own error.
int fail(const char* function, int site, int code, int api)
{
    kv::imgcommon::ReportError(function, kv::imgcommon::serviceSite(site), code, api);
    return 0;
}

// Sets the code without a report or a box, for results such as a cancelled dialog or an unknown
// command.
int store(int code)
{
    g_slots[g_current].lastError = code;
    return 0;
}

// Shows its box whatever the session's errorDisplay says, unlike the reporter. It returns the
// box's answer, and a fixed sentence stands in for a message that the table lacks.
int showMessage(int code, UINT type)
{
    const auto text = kv::imgcommon::findMessage(kv::imgcommon::MessageTable::Service, code);
    const std::string body = text ? std::string(*text) : std::string("メッセージの取得に失敗しました。");
    Session* s = liveSession(g_current);
    const std::string caption = s ? fromCaption(s->open.caption, sizeof s->open.caption) : std::string("qvgd_file");
    return kv::ui::messageBox(body, caption, type | MB_ICONINFORMATION);
}

// The target must have room for four 32-bit numbers; it is written only on success.
int getVersion(int32_t* out)
{
    const auto path = kv::com::modulePathOf(reinterpret_cast<const void*>(&QvgdFileEntry));
    if (path.empty())
        return fail("QvgdfGetVersion", 301, QVGD_ERR_PATH);
    const auto text = kv::com::readModuleVersion(path);
    if (!text)
        return fail("QvgdfGetVersion", 302, QVGD_ERR_VERSION, text.error().code);
    int32_t parts[4] = {};
    const std::string& t = text.value();
    // Splits the text at commas: "3, 0, 12" gives 3, 0, 12 and 0, because parts that are absent
    // keep their zero. A fifth part and later ones are ignored.
    std::size_t pos = 0;
    for (int i = 0; i < 4 && pos <= t.size(); ++i) {
        const std::size_t comma = t.find(',', pos);
        const std::string part = t.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        parts[i] = int32_t(std::strtol(part.c_str(), nullptr, 10)); // strtol skips leading blanks
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    std::memcpy(out, parts, sizeof parts);
    return 1;
}

namespace {

// Expects a live handle that is already current, and a parameter that is null for the close
// command at most. The command alone decides which record the pointer is cast to, so the host must
// pass the matching one.
int dispatch(int command, int handle, void* param)
{
    switch (command) {
    case QVGD_CMD_CLOSE: return dllClose(handle);
    case QVGD_CMD_GETVERSION: return getVersion(static_cast<int32_t*>(param));
    case QVGD_CMD_GETLASTERROR: *static_cast<int32_t*>(param) = g_slots[handle].lastError; return 1;
    case QVGD_CMD_SELECTFILE: return selectFile(param);
    case QVGD_CMD_SELECTFORMAT: return selectFormat(param);
    case QVGD_CMD_SAVEFILE: {
        const auto temp = kv::paths::tempDir().string();
        // A path as long as the field is refused too, since strcpy below also needs room for the
        // terminator.
        if (temp.empty() || temp.size() >= sizeof current().tempFolder)
            return fail("QvgdFileEntry", 4, QVGD_ERR_FOLDER, ENAMETOOLONG);
        std::strcpy(current().tempFolder, temp.c_str());
        return saveFile(*static_cast<IMG_SAVEFILE*>(param));
    }
    case QVGD_CMD_GETDIB: return getDib(*static_cast<IMG_PAGEIO*>(param));
    case QVGD_CMD_GETFILEINFO: return getFileInfo(*static_cast<IMG_PAGEIO*>(param));
    case QVGD_CMD_MAKEDIB: return makeDibCommand(*static_cast<IMG_MAKEDIB*>(param));
    case QVGD_CMD_GETMOFCONTENTS: return getMofContents(*static_cast<IMG_MOFCONTENTS*>(param));
    case QVGD_CMD_CHECKWHITE: return checkWhite(*static_cast<IMG_CHECKWHITE*>(param));
    case QVGD_CMD_MARGEDEVIDE: return margeDevide(*static_cast<IMG_MARGEDEVIDE*>(param));
    case QVGD_CMD_SELECTSAVE: return selectSave(*static_cast<IMG_SAVEFILE*>(param));
    case QVGD_CMD_DIRECTPARAM: return directParam(param);
    case QVGD_CMD_GETFILEINFO2: return getFileInfo2(*static_cast<IMG_PAGEIO2*>(param));
    case QVGD_CMD_GETFILEDATA: return getFileData(*static_cast<IMG_PAGEIO2*>(param));
    case QVGD_CMD_SAVEFILE2: return saveFile2(*static_cast<IMG_SAVEFILE*>(param));
    default: return store(QVGD_ERR_FUNCTION);
    }
}

} // namespace

} // namespace kv::qvgd

using namespace kv::qvgd;

// The guard restores the former session on every return path, so a call made from inside another
// command hands the outer one its session back.
extern "C" __attribute__((visibility("default"))) int QvgdFileEntry(int command, int handle, void* param)
{
    installReporter();
    const int saved = g_current;
    struct Restore {
        int value;
        ~Restore() { g_current = value; }
    } restore{saved};
    // Until the handle is checked no session is current: errors go to slot 0 and boxes carry the
    // service's own name.
    g_current = 0;

    if (command == QVGD_CMD_OPEN) {
        if (!param)
            return fail("QvgdFileEntry", 2, QVGD_ERR_PARAM);
        return dllOpen(*static_cast<IMG_SVC_OPENPARAM*>(param));
    }
    // Handles outside 1 to 999 are refused like a closed one, before any table is indexed.
    if (!liveSession(handle))
        return fail("QvgdFileEntry", 1, QVGD_ERR_KEY);
    if (command != QVGD_CMD_CLOSE && !param)
        return fail("QvgdFileEntry", 2, QVGD_ERR_PARAM);
    g_current = handle;
    // Clears what an earlier command left, except when the host is asking for exactly that code.
    if (command != QVGD_CMD_GETLASTERROR)
        g_slots[handle].lastError = 0;
    return dispatch(command, handle, param);
}
