// Manage and control objects: library start-up, CZuvManage, the CZuvCtrl record and IKvessaCtrl,
// and the catalog open and close routines every file of the library shares.

#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvpath.h"

#include "companions/V7idized/V7idized.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "imaging/thumbnails/zuvlead.h"
#include "platform/dao/dao.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

namespace zuvctl {

namespace {

// The library-wide data of start-up: built once, on first use (the library's load), and never
// changed afterwards.
struct LibraryData {
    char extensionText[260] = {};
    std::string trash;

    // Runs once, on the first call of library(). The trash path may come back empty; the other
    // routines then hand out an empty string, not a null pointer.
    LibraryData()
    {
        copyText(extensionText, sizeof extensionText,
                 "bmp tif tiff dcx pcx jpg jpeg wmf psd png tga pcd fpx kvp htm html jbg jbig pdf");
        // One trash folder for the whole filing layer: the catalog's resolver (the per-user "Trash"
        // value, else the per-user data folder's "Trash"), so the trash catalog and the control
        // bind the same one.
        trash = zuv_GetTrashFolder();
        if (!trash.empty()) {
            // The error_code overload does not throw when the folder cannot be made. That matters
            // because this runs during static initialisation of the library, where an escaping
            // exception would end the process. The failure itself is dropped and the path is kept.
            std::error_code ec;
            std::filesystem::create_directories(trash, ec);
        }
    }
};

LibraryData& library()
{
    // A function-local static is built on the first call, so another file's static initialiser may
    // call this before g_started has been set.
    static LibraryData data;
    return data;
}

// Runs the start-up when the library is loaded, as the original's DLL entry did.
[[maybe_unused]] const bool g_started = (library(), true);

} // namespace

const std::string& trashFolder() { return library().trash; }

// Returns the user's answer. The open routines pass kind 5 and take the answer 4 as "try again".
int message(int number, int kind, const char* context) { return zuvDspMessage(number, kind, context, 0); }

void retryWait(int ms) { kv::dao::WaitMilliseconds(ms); }

// Clears the whole buffer first, which also supplies the terminator, then copies what fits. The
// result is false when text was cut: with size 4, "abc" fits, while "abcd" leaves "abc" and
// returns false. Null text gives an empty string and true; size 0 touches nothing and returns
// false.
bool copyText(char* out, size_t size, const char* text)
{
    if (size == 0) return false;
    std::memset(out, 0, size);
    if (!text) return true;
    const size_t n = std::strlen(text);
    if (n >= size) {
        std::memcpy(out, text, size - 1);
        return false;
    }
    std::memcpy(out, text, n);
    return true;
}

// Compares the text first, without trailing slashes ("/a/b//" equals "/a/b", and a lone "/" is
// kept). Paths that differ as text can still name one folder, so they are then compared through
// the file system, but only when both exist. Null on either side is never equal.
bool sameFolder(const char* a, const char* b)
{
    if (!a || !b) return false;
    std::string x = a, y = b;
    while (x.size() > 1 && x.back() == '/') x.pop_back();
    while (y.size() > 1 && y.back() == '/') y.pop_back();
    if (x == y) return true;
    std::error_code ec1, ec2;
    const bool ex = std::filesystem::exists(x, ec1), ey = std::filesystem::exists(y, ec2);
    if (ex && ey) return kv::paths::samePath(x, y);
    return false;
}

// Any failure to read gives the default. With writeBack the default is also stored, so that the
// next read finds a value; the result of that store is not looked at. When the key itself cannot
// be found, nothing is written.
int32_t readSettingInt(const char* name, int32_t def, bool writeBack)
{
    char key[260] = {};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) < 0) return def;
    int32_t v = 0;
    ZUV_REGINF req {name, 4, &v, sizeof v};
    if (kv::zuvreg::getRegData(&req, key, HKEY_CURRENT_USER) == 0) return v;
    if (writeBack) {
        v = def;
        ZUV_REGINF w {name, 4, &v, sizeof v};
        kv::zuvreg::setRegData(&w, key, HKEY_CURRENT_USER);
    }
    return def;
}

// The buffer must hold at least 260 bytes. It is cleared again after a failed lookup so that no
// partly written key is left for later use.
static void readSettingsKey(char* out)
{
    std::memset(out, 0, 260);
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, out) < 0) std::memset(out, 0, 260);
}

// Counts the attempts that pass the null checks in OpenCatalog, including those that fail later.
static long g_catalogOpens = 0;

// Works in two phases: GetMode settles how the folder's catalog can be used, then OpenDatabase
// opens it. Returns 0 when open, 1 when open and newly made, -1 on failure. The open flag is set
// on success only. Without showMessages there is no question to the user and so no retry: the
// first failure returns -1.
int OpenCatalog(CZuvCatalog* catalog, const char* folder, int kind, int* mode, int trash, int create, int writable,
                int32_t* openFlag, int showMessages, int noProbe)
{
    if (!catalog || !folder) return -1;
    ++g_catalogOpens;
    std::string normalised = folder;
    while (normalised.size() > 1 && normalised.back() == '/') normalised.pop_back();
    int result = 0;
    int localMode = 0;
    if (!mode) mode = &localMode;
    // A catalog already in mode 2 keeps that mode; asking GetMode again is skipped and the
    // database is opened in the temporary folder below.
    if (catalog->OpenModeValue() == 2) {
        *mode = 2;
    } else {
        for (;;) {
            const short r = catalog->GetMode(normalised.c_str(), kind, mode, trash, create, noProbe);
            if (r == ZUV_CAT_OK) break;
            if (r == ZUV_CAT_CREATED) {
                result = 1;
                break;
            }
            if (!showMessages) return -1;
            if (r == ZUV_CAT_NO_MEMORY) {
                message(kMsgNoMemory);
            } else if (r == ZUV_CAT_DISK_FULL) {
                message(kMsgDiskFull, 0, folder);
                // Said once; the folder is shown all the same, as one that cannot be written
                // (its files would otherwise vanish from the view while the disk is full).
                if (kind == 0 && !trash && create && writable) {
                    // When this succeeds, the break leaves the loop and the open goes on with the
                    // mode set here. When it fails, control falls through to the return of -1,
                    // with the message already shown.
                    const short b = catalog->BindWithoutWriting(normalised.c_str(), mode);
                    if (b == ZUV_CAT_OK || b == ZUV_CAT_CREATED) {
                        result = b == ZUV_CAT_CREATED ? 1 : 0;
                        break;
                    }
                }
            } else if (r == ZUV_CAT_IN_USE) {
                if (message(kMsgCatalogInUse, 5, folder) == 4) {
                    // There is no limit on the retries; the loop goes on for as long as the user
                    // answers with 4 and the catalog stays in use.
                    retryWait(3000);
                    continue;
                }
                message(kMsgDiskFull, 0, folder);
            } else {
                message(kMsgCatalogRead, 0, folder);
            }
            return -1;
        }
    }
    // Mode 1 takes away write access even if the caller asked for it, so a caller that means to
    // write must look at the mode it gets back.
    if (*mode == 1) writable = 0;
    // In mode 2 only the place of the database changes to the temporary folder. The messages below
    // still name the folder the caller gave.
    std::string where = normalised;
    if (*mode == 2) {
        where = kv::paths::tempDir().string();
        while (where.size() > 1 && where.back() == '/') where.pop_back();
    }
    // A retry here repeats the open alone. The mode and the "newly made" result of the first phase
    // stay as they are.
    for (;;) {
        const short r = catalog->OpenDatabase(where.c_str(), kind, trash, writable);
        if (r == ZUV_CAT_OK) {
            if (openFlag) *openFlag = 1;
            return result;
        }
        if (!showMessages) return -1;
        if (r == ZUV_CAT_IN_USE) {
            if (message(kMsgCatalogInUse, 5, folder) == 4) {
                retryWait(3000);
                continue;
            }
            return -1;
        }
        if (r == -1 || r == ZUV_CAT_OPEN_ERR) message(kMsgCatalogRead, 0, folder);
        else if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        return -1;
    }
}

// The flag is cleared once the database is closed, even if ending a batch failed and the result is
// -1. When the close itself fails, the flag stays set, since the catalog still counts as open.
int CloseCatalog(CZuvCatalog* catalog, int kind, int32_t* openFlag, int showMessages)
{
    if (!catalog) return -1;
    // A refresh's batch ends with the catalog: what it did is kept, as each file's rows were.
    int kept = 0;
    // Batches can be nested, so EndBatch is repeated until none is left. The first error is the
    // one reported; later ones do not replace it. Only the image catalog (kind 0) is treated this
    // way.
    while (kind == 0 && catalog->InBatch())
        if (const short e = catalog->EndBatch(1); e != 0 && kept == 0) kept = e;
    if (kept != 0 && showMessages) {
        if (kept == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, catalog->CatalogFolder().c_str());
        else message(kMsgCatalogWrite, 0, catalog->CatalogFolder().c_str());
    }
    if (catalog->CloseDatabase(kind) != 0) {
        if (showMessages) message(kMsgCatalogRead, 0, catalog->CatalogFolder().c_str());
        return -1;
    }
    if (openFlag) *openFlag = 0;
    return kept != 0 ? -1 : 0;
}

// Returns 0 for "yes" and 1 for "no". For the trash the control's flag decides alone and the
// folder is not compared; a control showing the trash never matches an ordinary folder.
int IsCurrentFolder(CZuvManage* manage, int trash, const char* folder)
{
    CZuvCtrl* ctrl = manage ? manage->GetCtrl() : nullptr;
    if (!ctrl) return 1;
    if (trash) return ctrl->m_trash ? 0 : 1;
    if (ctrl->m_trash) return 1;
    return sameFolder(ctrl->m_folder, folder) ? 0 : 1;
}

} // namespace zuvctl

using namespace zuvctl;

extern "C" long zuvctl_CatalogOpens() { return g_catalogOpens; }

// This pointer and the one below lead into the library data, which is not changed after start-up.
// They stay valid while the library is loaded, and the caller must not free them.
extern "C" const char* zuv_GetDispExtensionText() { return library().extensionText; }
extern "C" const char* zuv_GetTrashPath() { return library().trash.c_str(); }

bool CFileStatus::GetStatus(const char* path, CFileStatus& out)
{
    // Cleared before the checks, so that a caller who ignores a false result does not see values
    // of an earlier file.
    out = CFileStatus {};
    if (!path || !*path) return false;
    auto st = kv::fileops::status(path);
    if (!st) return false;
    using namespace std::chrono;
    out.m_mtime = duration_cast<seconds>(st->modified.time_since_epoch()).count();
    out.m_atime = duration_cast<seconds>(st->accessed.time_since_epoch()).count();
    out.m_ctime = duration_cast<seconds>(st->created.time_since_epoch()).count();
    out.m_size = st->size;
    // Uses the Win32 attribute bits, 0x10 for a directory and 0x01 for read-only; a read-only
    // folder gives 0x11.
    out.m_attribute = uint8_t((st->isDirectory ? 0x10 : 0) | (st->readOnly ? 0x01 : 0));
    copyText(out.m_szFullName, sizeof out.m_szFullName, path);
    return true;
}

// ---- CZuvManage ----

CZuvManage::CZuvManage(CWnd* mainWindow)
    : m_window(mainWindow), m_ctrl(nullptr), m_trashShown(0), m_busy(0), m_lead(nullptr), m_extensions {}
{
    m_makeSize.cx = uint32_t(kv::profile::readInt("Vessa.INI", "CUSTOM", "THUMBSIZE_CX", 240));
    m_makeSize.cy = uint32_t(kv::profile::readInt("Vessa.INI", "CUSTOM", "THUMBSIZE_CY", 240));
}

CZuvManage::~CZuvManage()
{
    if (m_lead) zuv_DeleteLead(m_lead);
}

CZuvManage& CZuvManage::operator=(const CZuvManage& other)
{
    if (this == &other) return *this;
    m_window = other.m_window;
    m_ctrl = other.m_ctrl;
    m_trashShown = other.m_trashShown;
    m_busy = other.m_busy;
    std::memcpy(m_extensions, other.m_extensions, sizeof m_extensions);
    m_makeSize = other.m_makeSize;
    return *this;
}

void* CZuvManage::GetLeadTools()
{
    if (!m_lead) {
        m_lead = zuv_NewLead(m_window);
        if (!m_lead) message(kMsgNoImageFile, 0, "Qvgd_File");
    }
    return m_lead;
}

// ---- CZuvCtrl: the record ----

CZuvCtrl::CZuvCtrl() : CZuvCtrl(nullptr, nullptr) {}

// The reference count starts at 0, not 1: the creator holds no counted reference until AddRef or
// QueryInterface is called. A null folder leaves m_folder empty, and a null manager leaves the
// window null.
CZuvCtrl::CZuvCtrl(const char* folder, CZuvManage* manage)
    : m_refs(0), m_catalog(nullptr), m_manage(manage), m_catalogOpen(0), m_trash(0), m_dspKind(0), m_openMode(0),
      m_catalogEmpty(0), m_window(manage ? manage->MainWindow() : nullptr), m_folder {}, m_find(nullptr), m_cancel(0),
      m_interfaceDriven(0), m_noProbe(0), m_settingsKey {}, m_cacheFolder {}, m_cacheBox(0)
{
    copyText(m_folder, sizeof m_folder, folder);
    readSettingsKey(m_settingsKey);
}

CZuvCtrl::~CZuvCtrl()
{
    // Another control may have taken this one's place in the manager by now, so the pointer is
    // cleared only while it still points here.
    if (m_manage && m_manage->m_ctrl == this) m_manage->m_ctrl = nullptr;
    if (m_catalog && m_catalogOpen) m_catalog->CloseDatabase(0);
    delete m_catalog;
    // A search object left behind is the search hand-over's; it deletes its own (CZuvFind is
    // not known here).
}

CZuvCtrl::CZuvCtrl(const CZuvCtrl& other) : IKvessaCtrl() { *this = other; }

CZuvCtrl& CZuvCtrl::operator=(const CZuvCtrl& other)
{
    if (this == &other) return *this;
    m_refs = other.m_refs;
    m_catalog = other.m_catalog;
    m_manage = other.m_manage;
    m_catalogOpen = other.m_catalogOpen;
    m_trash = other.m_trash;
    m_dspKind = other.m_dspKind;
    m_openMode = other.m_openMode;
    m_catalogEmpty = other.m_catalogEmpty;
    m_window = other.m_window;
    std::memcpy(m_folder, other.m_folder, sizeof m_folder);
    m_find = other.m_find;
    m_cancel = other.m_cancel;
    m_interfaceDriven = other.m_interfaceDriven;
    m_noProbe = other.m_noProbe;
    std::memcpy(m_settingsKey, other.m_settingsKey, sizeof m_settingsKey);
    std::memcpy(m_cacheFolder, other.m_cacheFolder, sizeof m_cacheFolder);
    m_cacheBox = other.m_cacheBox;
    m_cycleBroken = other.m_cycleBroken;
    return *this;
}

// ---- IKvessaCtrl ----

HRESULT CZuvCtrl::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IKvessaCtrl) {
        *ppv = static_cast<IKvessaCtrl*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CZuvCtrl::AddRef() { return ULONG(++m_refs); }

ULONG CZuvCtrl::Release()
{
    if (--m_refs == 0) {
        delete this;
        // The object is gone after the delete, so the result is a literal and m_refs must not be
        // read on this path.
        return 0;
    }
    return ULONG(m_refs);
}

HRESULT CZuvCtrl::CheckStart()
{
    // Set before DispStart, so that the run it starts can already see the mark.
    m_interfaceDriven = 1;
    return DispStart(m_noProbe, 0) < 0 ? E_FAIL : S_OK;
}

HRESULT CZuvCtrl::Check(const char* path) { return CheckGetDispInf(path, nullptr, nullptr) < 0 ? E_FAIL : S_OK; }

HRESULT CZuvCtrl::CheckComplete() { return DispComplete(0) < 0 ? E_FAIL : S_OK; }

// The new control shares this one's manager, but the manager's own control pointer is not moved to
// it. Its count is 0, so a Release without an earlier AddRef takes it to -1 and does not delete
// it; FreeInterface is the matching way to end it.
HRESULT CZuvCtrl::GetNewInterface(const char* folder, IKvessaCtrl** out)
{
    if (!out) return E_POINTER;
    CZuvCtrl* ctrl = new (std::nothrow) CZuvCtrl(folder, m_manage);
    if (!ctrl) {
        message(kMsgNoMemory);
        return E_OUTOFMEMORY;
    }
    *out = ctrl;
    return S_OK;
}

// Deletes whatever the reference count says, so no other holder may still use the object. It must
// have been made as a CZuvCtrl, because the cast is not checked.
HRESULT CZuvCtrl::FreeInterface(IKvessaCtrl* object)
{
    delete static_cast<CZuvCtrl*>(object);
    return S_OK;
}

// The control keeps ownership. The pointer goes stale when InitCatalog replaces the catalog or the
// control is deleted.
HRESULT CZuvCtrl::GetCatalog(CZuvCatalog** out)
{
    if (!out) return E_POINTER;
    *out = m_catalog;
    return m_catalog ? S_OK : E_FAIL;
}

HRESULT CZuvCtrl::InitCatalog(const char* folder)
{
    // Made before the old catalog is touched, so that running out of memory leaves the control as
    // it was.
    CZuvCatalog* catalog = new (std::nothrow) CZuvCatalog();
    if (!catalog) {
        message(kMsgNoMemory);
        return E_OUTOFMEMORY;
    }
    // CloseCatalog also ends an open batch and clears m_catalogOpen, which must not stay set for
    // the new, unopened catalog.
    if (m_catalog && m_catalogOpen) CloseCatalog(m_catalog, 0, &m_catalogOpen, 0);
    delete m_catalog;
    m_catalog = catalog;
    const int trash = sameFolder(folder, trashFolder().c_str()) ? 1 : 0;
    const short r = catalog->SetDBName(folder, trash);
    // These three results count as success. After any other, the new catalog object still stays in
    // m_catalog, although the call fails.
    if (r == 0 || r == 1 || r == 2) return S_OK;
    if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
    else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, folder);
    else message(kMsgCatalogWrite, 0, folder);
    return HRESULT(-1);
}

HRESULT CZuvCtrl::GetDispInf(const char* path, CZuvDisp* display, unsigned long page)
{
    CFileStatus status;
    if (!CFileStatus::GetStatus(path, status)) {
        message(kMsgFileMissing, 0, path);
        return E_FAIL;
    }
    bool opened = false;
    // Within a run the catalog is already open and is left open. Otherwise it is opened for this
    // one file, without creating or writing, and closed again below. The catalog object itself is
    // kept for the next call.
    if (!m_catalogOpen) {
        if (!m_catalog) {
            m_catalog = new (std::nothrow) CZuvCatalog();
            if (!m_catalog) {
                message(kMsgNoMemory);
                return E_FAIL;
            }
        }
        int mode = 0;
        if (OpenCatalog(m_catalog, m_folder, 0, &mode, m_manage ? m_manage->TrashShown() : 0, 0, 0, &m_catalogOpen,
                        1, m_noProbe) < 0)
            return E_FAIL;
        opened = true;
    }
    const long r = GetDispInf(path, display, &status, page, 0);
    // Closes even when the read failed, so that a call leaves the catalog in the state it found. A
    // failed close makes the whole call fail.
    const int c = opened ? CloseCatalog(m_catalog, 0, &m_catalogOpen, 1) : 0;
    return r != 0 || c != 0 ? E_FAIL : S_OK;
}

HRESULT CZuvCtrl::CallCopyFolder(const char* path, char* out, unsigned long size)
{
    return zuv_GetParentPath(path, out, size) < 0 ? E_FAIL : S_OK;
}

HRESULT CZuvCtrl::SetDispSub(CZuvDisp* display)
{
    if (display) display->SetSub(1);
    return S_OK;
}

HRESULT CZuvCtrl::CallCheckExt(const char* path, int* out)
{
    // The answer is in *out only; the return value says nothing about the extension.
    if (out) *out = zuv_CheckExtension(path);
    return S_OK;
}
