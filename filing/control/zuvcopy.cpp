// CZuvCopy: copy, move, trash, delete and restore with the catalogs kept in step.

#include "filing/control/zuvcopy.h"

#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvpath.h"

#include "imaging/family/Mofmklib/mofmklib.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "filing/folderview/kvessaview.h"
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/service/qvgdfile.h"
#include "imaging/thumbnails/zuvmof.h"
#include "platform/com/module.h"
#include "platform/fileops/shellop.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progressdlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

using namespace zuvctl;
namespace fs = std::filesystem;
namespace fo = kv::fileops;

namespace {

constexpr int kMsgOldLayoutConvert = 5388;
constexpr int kMsgNewerLayoutCopy = 5390;
constexpr int kMsgKeywordRead = 5380;
constexpr int kMsgKeywordWrite = 5381;

int64_t now() { return int64_t(std::time(nullptr)); }

std::string folderOfPath(const char* path)
{
    char folder[260] = {};
    if (zuv_GetParentPath(path, folder, sizeof folder) < 0) return {};
    return folder;
}

std::string nameOfPath(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Catalog reads: -4 4353, -3 4354 with the path, other `other` with the path.
int readFailure(short r, int other, const char* path)
{
    if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
    else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, path);
    else message(other, 0, path);
    return -1;
}

// The Mofmklib fix-up after a document was copied under a new name (ordinal 15), bound from the
// thumbnail library's folder, where the document maker lies.
int fixCopiedDocument(const char* path)
{
    static CopyFixMofProc fix = [] {
        const fs::path lib = kv::paths::moduleDir(reinterpret_cast<const void*>(&Check_MOFW)) / "Mofmklib.so";
        HMODULE m = ::access(lib.c_str(), F_OK) == 0 ? LoadLibraryA(lib.c_str()) : 0;
        return m ? reinterpret_cast<CopyFixMofProc>(GetProcAddress(m, MAKEINTRESOURCEA(15))) : nullptr;
    }();
    return fix ? fix(path) : -1;
}

// Mofmklib's test for an image document (ordinal 10), bound as the fix-up is.
int copyIsImageDocument(const char* path)
{
    static CheckImageMofProc check = [] {
        const fs::path lib = kv::paths::moduleDir(reinterpret_cast<const void*>(&Check_MOFW)) / "Mofmklib.so";
        HMODULE m = ::access(lib.c_str(), F_OK) == 0 ? LoadLibraryA(lib.c_str()) : 0;
        return m ? reinterpret_cast<CheckImageMofProc>(GetProcAddress(m, MAKEINTRESOURCEA(10))) : nullptr;
    }();
    return check ? check(path) : 0;
}

// The per-user desk folder "UF0" (a string), empty when it is not set.
std::string copyDeskFolder()
{
    char key[260] = {};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) < 0) return {};
    char value[260] = {};
    ZUV_REGINF request {"UF0", 1, value, sizeof value};
    if (kv::zuvreg::getRegData(&request, key, HKEY_CURRENT_USER) != 0) return {};
    value[sizeof value - 1] = 0;
    return value;
}

// Whether path is the folder `folder` or lies below it (canonical paths, compared component by
// component: "/a/desk2" is not inside "/a/desk").
bool copyInsideFolder(const std::string& path, const std::string& folder)
{
    if (path.empty() || folder.empty()) return false;
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec).lexically_normal();
    const fs::path f = fs::weakly_canonical(folder, ec).lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // the trailing separator of "/a/desk/"
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

// The shell's questions as the Windows shell words them.
fo::ShellAnswer confirm(fo::ShellQuestion q, const fs::path& item, const fs::path& existing)
{
    std::string text;
    std::string caption;
    if (q == fo::ShellQuestion::Overwrite) {
        caption = "ファイルの上書きの確認";
        text = "このフォルダには既に '" + existing.filename().string() + "' という名前のファイルが存在します。\n\n"
               "現在のファイルを、このファイルで置き換えますか?\n\n" + item.string();
    } else {
        caption = "ファイルの削除の確認";
        text = "'" + item.filename().string() + "' を削除しますか?\n\n削除したファイルは元に戻せません。";
    }
    switch (kv::ui::messageBox(text, caption, MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
        return fo::ShellAnswer::Yes;
    case IDNO:
        return fo::ShellAnswer::No;
    default:
        return fo::ShellAnswer::Cancel;
    }
}

// One catalog transaction held over a whole operation (CZuvCatalog::BeginBatch); undone unless
// ended with keep.
class CatalogBatch {
public:
    explicit CatalogBatch(CZuvCatalog* catalog) : m_catalog(catalog && catalog->BeginBatch() == 0 ? catalog : nullptr) {}
    ~CatalogBatch() { end(false); }
    CatalogBatch(const CatalogBatch&) = delete;
    CatalogBatch& operator=(const CatalogBatch&) = delete;
    short end(bool keep)
    {
        CZuvCatalog* c = m_catalog;
        m_catalog = nullptr;
        // A close of the catalog on the way has kept the batch already (zuvctl::CloseCatalog).
        return c && c->InBatch() ? c->EndBatch(keep ? 1 : 0) : 0;
    }

private:
    CZuvCatalog* m_catalog;
};

} // namespace

// ---- construction ----

CZuvCopy::CZuvCopy(long kind, const char* destination, int fromTrash, unsigned long count, const char* const* items,
                   CZuvManage* manage, IKvessaView* view, int noCatalog, int convertDocuments)
    : m_kind(kind), m_destination {}, m_fromTrash(fromTrash), m_destinationIsTrash(0), m_count(count),
      m_manage(manage), m_view(view), m_start(now()), m_callerNoCatalog(noCatalog),
      m_convertDocuments(convertDocuments)
{
    if (items) m_items.assign(items, items + count);
    if (destination && *destination) {
        std::string d = destination;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        copyText(m_destination, sizeof m_destination, d.c_str());
        // A document's companion folder: "<name>.files" beside the document "<name>.htm".
        if (d.size() > 6 && kv::paths::equalsIgnoringCase(d.substr(d.size() - 6), ".files")) {
            const std::string doc = kv::paths::changeExtension(d, ".htm");
            m_dstIsDocumentFolder = Check_MOFW(doc.c_str()) == 1 ? 1 : 0;
        }
    } else {
        m_destinationIsTrash = 1;
        copyText(m_destination, sizeof m_destination, trashFolder().c_str());
    }
    m_dstShown = IsCurrentFolder(manage, m_destinationIsTrash, m_destination) == 0 ? 1 : 0;
    // DSPFILEKIND as the copy reads it: 0 when missing (the settings sheet writes 1).
    m_dspKind = readSettingInt("DSPFILEKIND", 0, true);
}

CZuvCopy::~CZuvCopy()
{
    CZuvCatalog* shown = nullptr;
    if (m_manage && m_manage->GetCtrl()) shown = m_manage->GetCtrl()->m_catalog;
    if (m_srcCatalog && m_srcCatalog != shown && m_srcCatalog != m_dstCatalog) delete m_srcCatalog;
    if (m_dstCatalog && m_dstCatalog != shown) delete m_dstCatalog;
}

int CZuvCopy::IsExistFile(const char* path)
{
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 ? 1 : 0;
}

int CZuvCopy::IsExistFolder(const char* path)
{
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int CZuvCopy::IsFile(const char* path)
{
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

// ---- Execute ----

long CZuvCopy::Execute()
{
    long r = Sort();
    if (r != 0 || m_count == 0) return r;
    // The converted documents' TIFF files go at the end, whatever the outcome.
    struct Converted {
        CZuvCopy* self;
        ~Converted() { self->DeleteConverted(); }
    } converted {this};
    // Before any rows are prepared, so that they are the TIFF files' rows.
    if ((r = InitCopyInfo()) != 0) return r;
    const bool catalogs = !m_noCatalog;
    if (catalogs && (r = OpenDstDB()) != 0) return r;
    // The destination catalog's rows of the whole operation are one transaction (one write of the
    // catalog file, not one per row). When the rows cannot be made, none are kept: for a move or
    // a trash nothing has moved yet, and copies already made get fresh rows from the next refresh,
    // so no row ever names a file that is not there. Once the files are handled, the rows that
    // follow them are kept whatever a later step answers.
    CatalogBatch batch(catalogs ? m_dstCatalog : nullptr);
    bool keep = true;
    if (catalogs && (m_kind == 1 || m_kind == 2 || m_kind == 3 || m_fromTrash) && (r = ExecuteDB()) != 0) keep = false;
    if (r == 0) {
        if ((r = ExecuteFile()) != 0) {
            if (catalogs) CheckDB();
        } else if (catalogs) {
            if (m_kind == 0 && !m_fromTrash && (r = ExecuteDB()) != 0) keep = false;
            else r = CheckDB();
        }
    }
    const short ended = batch.end(keep);
    if (!catalogs) return r;
    const long c = CloseDstDB();
    if (r != 0) return r;
    if (ended != 0) return readFailure(ended, kMsgCatalogWrite, m_destination);
    return c;
}

long CZuvCopy::Sort()
{
    m_info.clear();
    std::vector<ZUV_COPYINF> kept;
    try {
        kept.reserve(m_items.size());
    } catch (const std::bad_alloc&) {
        message(kMsgNoMemory);
        return -2;
    }
    for (const char* item : m_items) {
        if (!item || !*item) continue;
        ZUV_COPYINF e {};
        copyText(e.source, sizeof e.source, item);
        e.item = item;
        const std::string folder = folderOfPath(item);
        if (folder.empty()) return -1;
        if (!IsExistFile(item)) continue;  // gone before we started
        // Insertion from the end: folders in descending order, items of one folder adjacent
        // and in the caller's order.
        auto pos = kept.end();
        while (pos != kept.begin()) {
            const std::string before = folderOfPath((pos - 1)->source);
            if (kv::paths::equalsIgnoringCase(before, folder) || before > folder) break;
            --pos;
        }
        kept.insert(pos, e);
    }
    m_info = std::move(kept);
    m_count = m_info.size();
    m_noCatalog = m_callerNoCatalog || (m_dstIsDocumentFolder && m_convertJpeg) ? 1 : 0;
    return 0;
}

// CheckInit's answers for a destination (source false) or a source folder: 0 go on, -1 failed
// (after the message).
int CZuvCopy::CheckInitResult(CZuvCatalog* catalog, const char* folder, int* mode, int trash, int shown, bool source)
{
    for (int round = 0; round < 2; ++round) {
        long version = 0;
        const short r = catalog->CheckInit(folder, mode, trash, shown, &version);
        if (r == 0 || r == 2 || r == ZUV_CAT_NOT_FOUND) {
            if (source && r != 0) m_srcRowsUsable = 0;
            return 0;
        }
        if (r == ZUV_CAT_OTHER_FOLDER) {
            const short u = catalog->UpdateFolderName(folder);
            if (u == 0 || u == ZUV_CAT_NOT_FOUND) return 0;
            if (u == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
            else if (u == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, folder);
            else message(source ? kMsgCatalogWrite : kMsgStepFailed, 0, folder);
            return -1;
        }
        if (r == ZUV_CAT_NEWER) {
            message(kMsgNewerLayoutCopy, 0, folder);
            return -1;
        }
        if (r == ZUV_CAT_OLDER && round == 0) {
            if (message(kMsgOldLayoutConvert, 4, folder) != 6) return -1;
            const short s = catalog->ShiftFromV11L10ToV30L10();
            if (s != 0) {
                if (s == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
                else if (s == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, folder);
                else message(kMsgCatalogWrite, 0, folder);
                return -1;
            }
            int listMode = 0;
            if (OpenCatalog(catalog, folder, 1, &listMode, 0, 1, 1, nullptr, 0, 0) < 0) {
                message(kMsgCatalogWrite, 0, folder);
                return -1;
            }
            catalog->DeleteConditionTable();
            catalog->CloseDatabase(1);
            if (source) m_srcUpgraded = 1;
            continue;
        }
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, folder);
        else message(source ? kMsgCatalogRead : kMsgStepFailed, 0, folder);
        return -1;
    }
    message(kMsgStepFailed, 0, folder);
    return -1;
}

long CZuvCopy::OpenDstDB()
{
    CZuvCtrl* ctrl = m_manage ? m_manage->GetCtrl() : nullptr;
    if (m_kind == 3) return 0;
    int32_t* flag = nullptr;
    if (m_dstShown && ctrl) {
        m_dstCatalog = ctrl->m_catalog;
        if (!m_dstCatalog && ctrl->InitCatalog(ctrl->m_folder) == S_OK) m_dstCatalog = ctrl->m_catalog;
        if (!m_dstCatalog) return -1;
        if (ctrl->m_catalogOpen) return 0;
        flag = &ctrl->m_catalogOpen;
    } else {
        m_dstCatalog = new (std::nothrow) CZuvCatalog();
        if (!m_dstCatalog) {
            message(kMsgNoMemory);
            return -2;
        }
    }
    int mode = 0;
    if (OpenCatalog(m_dstCatalog, m_destination, 0, &mode, m_destinationIsTrash, 1, 1, flag, 1, 0) < 0) {
        if (!flag) {
            delete m_dstCatalog;
            m_dstCatalog = nullptr;
        }
        return -1;
    }
    m_dstOpened = 1;
    if (CheckInitResult(m_dstCatalog, m_destination, &mode, m_destinationIsTrash, m_dstShown, false) != 0) {
        CloseCatalog(m_dstCatalog, 0, flag, 1);
        m_dstOpened = 0;
        if (!flag) {
            delete m_dstCatalog;
            m_dstCatalog = nullptr;
        }
        return -1;
    }
    return 0;
}

long CZuvCopy::PrepareSrcDB(const char* folder)
{
    CZuvCtrl* ctrl = m_manage ? m_manage->GetCtrl() : nullptr;
    copyText(m_srcFolder, sizeof m_srcFolder, folder);
    m_srcRowsUsable = 0;
    m_srcOpenedHere = 0;
    int32_t* flag = nullptr;
    if (m_srcShown && ctrl) {
        m_srcCatalog = ctrl->m_catalog;
        if (!m_srcCatalog && ctrl->InitCatalog(ctrl->m_folder) == S_OK) m_srcCatalog = ctrl->m_catalog;
        if (!m_srcCatalog) return -1;
        if (ctrl->m_catalogOpen) {
            m_srcRowsUsable = 1;
            return 0;
        }
        flag = &ctrl->m_catalogOpen;
    } else if (m_dstCatalog && !m_dstShown && sameFolder(folder, m_destination)) {
        // The destination's own catalog (a copy within one folder): opened once, exclusively.
        m_srcCatalog = m_dstCatalog;
        m_srcRowsUsable = 1;
        return 0;
    } else {
        m_srcCatalog = new (std::nothrow) CZuvCatalog();
        if (!m_srcCatalog) {
            message(kMsgNoMemory);
            return -1;
        }
    }
    // Items leaving the trash take their rows out of its catalog (DropTrashRows), through this
    // very object when the trash is shown: it must be open for writing then.
    const int writable = (m_kind == 2 || m_kind == 3 || m_fromTrash || (m_kind == 1 && m_srcShown)) ? 1 : 0;
    int mode = 0;
    const int opened = OpenCatalog(m_srcCatalog, folder, 0, &mode, m_fromTrash, 1, writable, flag, 1, 0);
    if (opened < 0) {
        if (!flag) delete m_srcCatalog;
        m_srcCatalog = nullptr;
        return -1;
    }
    m_srcOpenedHere = 1;
    if (flag) m_srcOpenedForCtrl = 1;
    m_srcRowsUsable = mode == 1 ? 0 : 1;
    if (CheckInitResult(m_srcCatalog, folder, &mode, m_fromTrash, m_srcShown, true) != 0) {
        CloseCatalog(m_srcCatalog, 0, flag, 1);
        if (!flag) delete m_srcCatalog;
        m_srcCatalog = nullptr;
        m_srcOpenedHere = 0;
        return -1;
    }
    return 0;
}

// The source catalog's rows are read as one read of its file (one lock, one look at its journal)
// for all the items of its folder, not one per statement; CloseSource ends it.
void CZuvCopy::ReadSourceAtOnce()
{
    if (m_srcCatalog && m_srcCatalog != m_dstCatalog && !m_srcReading && m_srcCatalog->BeginBatch() == 0)
        m_srcReading = 1;
}

void CZuvCopy::CloseSource()
{
    if (!m_srcCatalog) return;
    if (m_srcReading) {
        // Nothing was written to it here: the end only lets the file go.
        m_srcCatalog->EndBatch(1);
        m_srcReading = 0;
    }
    CZuvCtrl* ctrl = m_manage ? m_manage->GetCtrl() : nullptr;
    const bool controls = ctrl && m_srcCatalog == ctrl->m_catalog;
    if (m_srcCatalog == m_dstCatalog) {
        m_srcCatalog = nullptr;
        return;
    }
    if (!controls) {
        if (m_srcOpenedHere) CloseCatalog(m_srcCatalog, 0, nullptr, 1);
        delete m_srcCatalog;
    }
    m_srcCatalog = nullptr;
    m_srcOpenedHere = 0;
}

// The keywords of one page, read with key and written with row: 0, -1 after a message.
int CZuvCopy::CarryKeywords(ZUV_GDATA* key, ZUV_GDATA* row, const char* source)
{
    CZuvKeyword words;
    words.Init();
    uint32_t n = 0;
    const short k = m_srcCatalog->GetKeyCatalog(key, &words, &n, 0);
    if (k != 0 && k != ZUV_CAT_NO_KEYWORDS && k != ZUV_CAT_NOT_FOUND && k != 1) {
        words.End();
        return readFailure(k, kMsgKeywordRead, source);
    }
    if (k != 0 || n == 0) {
        words.End();
        return 0;
    }
    // The keyword list (the installation-wide vocabulary) is open only while keywords are written.
    int mode = 0;
    short o = m_dstCatalog->GetMode(nullptr, 1, &mode, 0, 1, 0);
    if (o == 0 || o == ZUV_CAT_CREATED) o = m_dstCatalog->OpenDatabase(nullptr, 1, 0, 1);
    if (o != 0) {
        words.End();
        return readFailure(o, kMsgKeywordWrite, source);
    }
    const short w = m_dstCatalog->SetKeyCatalog(row, &words, n, 0);
    m_dstCatalog->CloseDatabase(1);
    words.End();
    if (w != 0) return readFailure(w, kMsgKeywordWrite, source);
    return 0;
}

// Carries an image file's or a document's rows page by page, each page written whole (its rows
// complete with the file's values, no second write of them). The rows get the creation time
// `time` and, with copyTimes, the times of that status (the copy's own file) in place of the
// source rows' modification time.
int CZuvCopy::CopyInf(const char* source, const char* destination, unsigned long pages, int64_t time,
                      const char* origin, bool document, const CFileStatus* copyTimes)
{
    ZUV_DATAINF row {};
    copyText(row.path, sizeof row.path, copyTimes || m_sameFolder ? destination : source);
    row.totalPages = uint32_t(pages);
    row.created = time;
    if (copyTimes) {
        row.modified = copyTimes->m_mtime;
    } else {
        // The source rows' modification time (the figures of a page, without its thumbnail).
        ZUV_DATAINF key {};
        MakeDataInfPage(source, 0, &key);
        key.page = 1;
        const short r = m_srcCatalog->GetThumbCatalog(&key, nullptr);
        if (r != 0) return readFailure(r, kMsgCatalogRead, source);
        row.modified = key.modified;
    }
    for (unsigned long page = 1; page <= pages; ++page) {
        row.page = uint32_t(page);
        const short r = m_dstCatalog->CarryPage(*m_srcCatalog, source, &row, m_wantFeatures, document ? 1 : 0, origin);
        if (r == ZUV_CAT_NOT_FOUND || r == ZUV_CAT_READ_ERR) return readFailure(r, kMsgCatalogRead, source);
        if (r != 0) return readFailure(r, kMsgCatalogWrite, source);
        ZUV_GDATA k {}, w {};
        copyText(k.path, sizeof k.path, source);
        k.page = uint32_t(page);
        k.count = uint32_t(pages);
        copyText(w.path, sizeof w.path, row.path);
        w.page = uint32_t(page);
        w.count = uint32_t(pages);
        if (CarryKeywords(&k, &w, source) != 0) return -1;
    }
    return 0;
}

// A file without image analysis: one plain row and its keywords.
int CZuvCopy::CopyInf2(const char* source, const char* destination, int64_t time, const char* origin, bool underCopy)
{
    ZUV_DATAINF row {};
    copyText(row.path, sizeof row.path, underCopy || m_sameFolder ? destination : source);
    row.created = time;
    short r = m_dstCatalog->WriteCatalog2(&row, origin);
    if (r != 0) return readFailure(r, kMsgCatalogWrite, source);
    ZUV_GDATA k {}, w {};
    copyText(k.path, sizeof k.path, source);
    copyText(w.path, sizeof w.path, row.path);
    if (CarryKeywords(&k, &w, source) != 0) return -1;
    r = m_dstCatalog->WriteCatalogEnd(&row);
    if (r != 0) return readFailure(r, kMsgCatalogWrite, source);
    return 0;
}

long CZuvCopy::ExecuteDB()
{
    std::string folder;
    if (m_fromTrash) {
        folder = trashFolder();
        if (folder.size() < 3) return -1;
    } else {
        // The folder the item was given in (a converted document's TIFF lies elsewhere).
        folder = folderOfPath(m_info.front().item ? m_info.front().item : m_info.front().source);
        if (folder.empty()) return -1;
    }
    m_srcShown = IsCurrentFolder(m_manage, m_fromTrash, folder.c_str()) == 0 ? 1 : 0;
    if (m_kind == 3) {
        // A delete only drops rows of the folder shown, after the operation.
        if (m_srcShown && PrepareSrcDB(folder.c_str()) != 0) return -1;
        return 0;
    }
    if (PrepareSrcDB(folder.c_str()) != 0) return -1;
    ReadSourceAtOnce();
    // Whether feature blobs are carried: one setting for the whole operation.
    m_wantFeatures = readSettingInt("ImageFind", 0, true) == 0 ? 1 : 0;
    void* handle = m_manage ? m_manage->GetLeadTools() : nullptr;
    if (!handle) {
        CloseSource();
        return -1;
    }
    CZuvCtrl writer(m_destination, m_manage);
    writer.m_dspKind = uint32_t(m_dspKind);
    const bool rowsUnderCopies = m_kind == 0 && !m_fromTrash && !m_sameFolder;
    m_hadRows.assign(m_info.size(), 0);
    std::string current = folder;
    // The rows of each item are prepared under a progress window (no Cancel: the shell operation
    // that follows is the step the user can stop).
    kv::ui::CProgressDlg progress(107);
    progress.Create(0, 0);
    progress.SetRange(0, int(m_info.size()));
    progress.SetPos(0);
    for (ZUV_COPYINF& e : m_info) {
        progress.StepIt();
        // Trashed names mean nothing to the user.
        progress.SetStatus(m_fromTrash ? std::string("処理中...") : nameOfPath(e.source) + " のイメージ情報を処理中...");
        // The source as it is now (a copy runs this once the copies exist: only copies made).
        const char* path = e.source;
        if (m_kind == 0 && !m_fromTrash && !e.done) continue;
        if (!IsFile(path)) continue;
        const int displayable = zuv_CheckExtension(path);
        const int html = zuv_IsExtensionHtml(path);
        bool document = false;
        unsigned long pages = 1;
        if (m_fromTrash && html) {
            int32_t total = 0;
            if (m_srcCatalog->GetTotalPage(path, &total) == 0 && total >= 1) {
                document = true;
                pages = uint32_t(total);
            }
        } else if ((html || m_fromTrash) && Check_MOFW(path) == 1) {
            // A document is an HTML file, as the folder's refresh takes it: other files are not
            // read whole to find out.
            document = true;
            pages = uint32_t(std::max(GetFiles_MOFW(path), 1));
        }
        long lzw = 0;
        if (displayable && !html) {
            lzw = zuv_IsExistLZW(path, handle, nullptr, nullptr);
            if (lzw < 0) {
                message(kMsgStepFailed, 0, "IsExistLZW");
                CloseSource();
                return -1;
            }
        }
        if (!m_fromTrash) {
            const std::string f = folderOfPath(e.item ? e.item : e.source);
            if (f.empty()) {
                CloseSource();
                return -1;
            }
            if (!kv::paths::equalsIgnoringCase(f, current)) {
                CloseSource();
                m_srcShown = IsCurrentFolder(m_manage, 0, f.c_str()) == 0 ? 1 : 0;
                if (PrepareSrcDB(f.c_str()) != 0) return -1;
                ReadSourceAtOnce();
                current = f;
            }
        }
        // The row key of the file as it is now.
        ZUV_DATAINF key {};
        CFileStatus status;
        int built;
        if (document) built = MakeDataInfMof(path, &key, &status);
        else if (displayable && !html) built = MakeDataInfImage(path, &key, &status, m_manage, handle);
        else built = MakeDataInfPlain(path, &key, &status);
        if (built != 0) {
            CloseSource();
            return -1;
        }
        if (document) key.totalPages = uint32_t(pages);
        else pages = std::max<uint32_t>(key.totalPages, 1);
        // Rows that point to the item's creation in this operation: the copy's own birth time
        // for a copy, else now. A copy into another folder is made by now: its rows are written
        // once, under the copy's name and with its times (a copy whose status cannot be read
        // gets its rows from the folder's next refresh).
        const size_t index = size_t(&e - m_info.data());
        e.registered = now();
        CFileStatus made;
        const bool madeKnown = m_kind == 0 && !m_fromTrash && CFileStatus::GetStatus(e.destination, made);
        if (madeKnown) e.registered = made.m_ctime;
        const bool underCopy = rowsUnderCopies && madeKnown;
        if (rowsUnderCopies && !underCopy) {
            e.registered = 0;
            continue;
        }
        // A restore's destination is known before the move: the original name in the folder.
        if (m_fromTrash && !e.destination[0]) {
            if (auto listed = fo::listTrash())
                for (const fo::TrashItem& t : *listed)
                    if (t.trashedPath == fs::path(e.source)) {
                        copyText(e.destination, sizeof e.destination,
                                 (fs::path(m_destination) / t.originalPath.filename()).c_str());
                        break;
                    }
        }
        // The copy has replaced whatever had its name: the older registration goes, in the same
        // transaction as the new rows, and the view refreshes the item instead of adding it.
        if (underCopy && m_dstCatalog->GetDataNum(e.destination) > 0) {
            m_hadRows[index] = 1;
            if (const short d = m_dstCatalog->DeleteCatalog(e.destination, 0)) {
                readFailure(d, kMsgCatalogWrite, e.destination);
                CloseSource();
                return -1;
            }
        }
        // Other rows are told apart by their registration time: one no older rows of either name
        // in the destination catalog carry (times are seconds; a file made in the same second
        // would otherwise share it).
        for (const char* name : {e.source, e.destination}) {
            const int32_t n = name[0] && !underCopy ? m_dstCatalog->GetDataNum(name) : 0;
            if (n <= 0) continue;
            std::vector<ZUV_DATAINF> keys(static_cast<size_t>(n));
            if (m_dstCatalog->GetInfCatalog(name, n, keys.data(), 1) != 0) continue;
            for (bool bumped = true; bumped;) {
                bumped = false;
                for (const ZUV_DATAINF& k : keys)
                    if (k.created == e.registered) {
                        ++e.registered;
                        bumped = true;
                    }
            }
        }
        const char* origin = m_kind == 2 ? e.source : nullptr;
        bool carry = false;
        bool keywordsOnly = false;
        // A converted document's TIFF is a new file: fresh rows.
        if (m_srcRowsUsable && !e.deleteAfterwards) {
            const short c = m_srcCatalog->CheckCatalog(&key, 0);
            if (c == 0) {
                carry = true;
            } else if (c == ZUV_CAT_CHANGED) {
                keywordsOnly = true;
            } else if (c == ZUV_CAT_NOT_FOUND || c == ZUV_CAT_NO_ROWS) {
                // Fresh rows (a renamed file is found again by the next refresh cycle).
            } else {
                readFailure(c, kMsgCatalogWrite, path);
                CloseSource();
                return -1;
            }
        }
        int w = 0;
        if (carry) {
            const CFileStatus* times = underCopy ? &made : nullptr;
            if (document) w = CopyInf(e.source, e.destination, pages, e.registered, origin, true, times);
            else if (displayable && !html && lzw != 1)
                w = CopyInf(e.source, e.destination, pages, e.registered, origin, false, times);
            else w = CopyInf2(e.source, e.destination, e.registered, origin, underCopy);
        } else {
            if (underCopy) status = made;
            status.m_ctime = e.registered;
            const char* rowPath = m_kind == 0 && (m_sameFolder || underCopy) ? e.destination : e.source;
            if (document) w = WriteMofRows(&writer, m_dstCatalog, 0, rowPath, origin, nullptr, &status, pages);
            else if (displayable && !html && lzw != 1)
                w = WriteImageRows(&writer, m_dstCatalog, 0, rowPath, origin, nullptr, nullptr, nullptr, nullptr,
                                   &status, pages);
            else w = WriteInfoRows(&writer, m_dstCatalog, 0, rowPath, origin, nullptr, &status);
            if (w == 0 && keywordsOnly) {
                for (unsigned long page = 1; page <= pages && w == 0; ++page) {
                    ZUV_GDATA k {}, r {};
                    copyText(k.path, sizeof k.path, e.source);
                    copyText(r.path, sizeof r.path, rowPath);
                    k.page = r.page = uint32_t(page);
                    k.count = r.count = uint32_t(pages);
                    w = CarryKeywords(&k, &r, e.source);
                }
            }
        }
        if (w != 0) {
            CloseSource();
            return -1;
        }
    }
    progress.SetPos(int(m_info.size()));
    progress.DestroyWindow();
    CloseSource();
    return 0;
}

// ---- the file side ----

long CZuvCopy::ExecuteFile()
{
    const std::string firstFolder = folderOfPath(m_info.front().source);
    m_sameFolder = 0;
    if (m_kind < 0 || m_kind > 3) return -1;

    // The operation's progress window; Cancel stops it before the next item (the items done
    // stay done and keep their rows).
    static const char* const kTitles[] = {"ﾌｧｲﾙを複写しています...", "ﾌｧｲﾙを移動しています...",
                                          "ﾌｧｲﾙを削除しています...", "ﾌｧｲﾙを削除しています..."};
    kv::ui::CProgressDlg progress(107);
    progress.SetWindowText(kTitles[m_kind]);
    progress.Create(0, 1);
    progress.SetRange(0, int(m_info.size()));
    auto step = [&progress](std::size_t done, std::size_t total, const fs::path& current) {
        progress.SetRange(0, int(total));
        progress.SetPos(int(done));
        if (!current.empty()) progress.SetStatus(current.filename().string());
        return !progress.CheckCancelButton();
    };

    if (m_fromTrash) {
        // Each trashed item goes back under its original name into the destination, or (a
        // delete) leaves the trash for good, its entry with it.
        auto listed = fo::listTrash();
        bool stopped = false;
        for (size_t i = 0; i < m_info.size(); ++i) {
            ZUV_COPYINF& e = m_info[i];
            e.isFile = IsFile(e.source);
            if (!stopped && !step(i, m_info.size(), e.source)) stopped = true;
            if (!listed || stopped) continue;
            for (const fo::TrashItem& t : *listed) {
                if (t.trashedPath != fs::path(e.source)) continue;
                if (m_kind == 3) {
                    // Done or not is read from the disk below.
                    static_cast<void>(fo::purgeFromTrash(t));
                    break;
                }
                fs::path to = fs::path(m_destination) / t.originalPath.filename();
                struct stat taken {};
                if (::lstat(to.c_str(), &taken) == 0) {
                    // The name is taken: the user says what becomes of the two files; neither is
                    // lost whatever the answer.
                    const int answer = message(kMsgRestoreCollision, 3, to.c_str());
                    if (answer == IDYES) {
                        // The file that had the name goes to the trash, where it can be restored.
                        if (!fo::moveToTrash(to)) break;
                    } else if (answer == IDNO) {
                        to = fo::freeCollisionName(to);
                    } else {
                        stopped = true;
                        break;
                    }
                }
                copyText(e.destination, sizeof e.destination, to.c_str());
                if (fo::restoreFromTrash(t, to)) e.done = 1;
                break;
            }
            // Done is what the disk says: the item is back (or, deleted, gone) and no longer in
            // the trash.
            if (m_kind == 3) e.done = !IsExistFile(e.source) ? 1 : 0;
            else e.done = e.destination[0] && IsExistFile(e.destination) && !IsExistFile(e.source) ? 1 : 0;
        }
        step(m_info.size(), m_info.size(), {});
        return 0;
    }

    fo::ShellRequest rq;
    rq.confirm = confirm;
    rq.progress = step;
    std::vector<size_t> listed;  // the entries handed to the shell operation, in its order
    for (size_t i = 0; i < m_info.size(); ++i) {
        ZUV_COPYINF& e = m_info[i];
        if (i < m_leftOut.size() && m_leftOut[i]) continue;
        listed.push_back(i);
        e.isFile = IsFile(e.source);
        if (m_kind == 2) {
            CFileStatus st;
            if (CFileStatus::GetStatus(e.source, st)) {
                e.created = st.m_ctime;
                e.modified = st.m_mtime;
                e.accessed = st.m_atime;
                e.size = int64_t(st.m_size);
                e.attributes = st.m_attribute;
            }
        }
        rq.sources.emplace_back(e.source);
    }
    bool selfCopy = false;
    switch (m_kind) {
    case 0:
        rq.op = fo::ShellOp::Copy;
        rq.destinationFolder = m_destination;
        if (sameFolder(firstFolder.c_str(), m_destination)) {
            rq.renameOnCollision = true;
            m_sameFolder = 1;
            // A folder copied into the folder that holds it.
            selfCopy = !m_info.front().isFile;
        }
        break;
    case 1:
        rq.op = fo::ShellOp::Move;
        rq.destinationFolder = m_destination;
        break;
    case 2:
        rq.op = fo::ShellOp::Trash;
        break;
    default:
        rq.op = fo::ShellOp::Delete;
        break;
    }
    const fo::ShellResult res = rq.sources.empty() ? fo::ShellResult {} : fo::runShellOperation(rq);
    for (size_t i = 0; i < m_info.size(); ++i) {
        if (i < m_leftOut.size() && m_leftOut[i]) {
            // Left out: never done; its destination is where it would have gone.
            ZUV_COPYINF& e = m_info[i];
            copyText(e.destination, sizeof e.destination, (fs::path(m_destination) / nameOfPath(e.source)).c_str());
            e.done = 0;
        }
    }
    for (size_t n = 0; n < listed.size(); ++n) {
        const size_t i = listed[n];
        ZUV_COPYINF& e = m_info[i];
        const fo::ShellItem& it = res.items[n];
        switch (m_kind) {
        case 0:
            copyText(e.destination, sizeof e.destination,
                     (fs::path(m_destination) / nameOfPath(e.source)).c_str());
            if (!it.destination.empty()) copyText(e.destination, sizeof e.destination, it.destination.c_str());
            if (m_sameFolder && zuv_IsExtensionHtml(e.destination) && Check_MOFW(e.destination) == 1 &&
                it.outcome == fo::ItemOutcome::Done)
                fixCopiedDocument(e.destination);
            e.done = it.outcome == fo::ItemOutcome::Done && IsExistFile(e.destination) ? 1 : 0;
            break;
        case 1:
            copyText(e.destination, sizeof e.destination,
                     (fs::path(m_destination) / nameOfPath(e.source)).c_str());
            e.done = !IsExistFile(e.source) && IsExistFile(e.destination) ? 1 : 0;
            break;
        case 2:
            if (!it.destination.empty()) copyText(e.destination, sizeof e.destination, it.destination.c_str());
            e.done = !IsExistFile(e.source) ? 1 : 0;
            break;
        default:
            copyText(e.destination, sizeof e.destination,
                     (fs::path(m_destination) / nameOfPath(e.source)).c_str());
            e.done = !IsExistFile(e.source) ? 1 : 0;
            break;
        }
    }
    if (selfCopy && !res.items.empty() && res.items.front().outcome == fo::ItemOutcome::Done) {
        for (ZUV_COPYINF& e : m_info) e.done = 0;
        return -1;
    }
    return 0;
}

// ---- documents leaving the desk folder ----

long CZuvCopy::InitCopyInfo()
{
    m_leftOut.assign(m_info.size(), 0);
    m_dstInsideUf0 = m_srcInsideUf0 = 0;
    const std::string desk = copyDeskFolder();
    if (desk.empty() || m_fromTrash) return 0;
    m_dstInsideUf0 = copyInsideFolder(m_destination, desk) ? 1 : 0;
    m_srcInsideUf0 = copyInsideFolder(folderOfPath(m_info.front().source), desk) ? 1 : 0;
    // Only copies and moves convert: a delete or trash of a document takes the document itself.
    if (!m_srcInsideUf0 || m_convertDocuments != 1 || m_dstInsideUf0 || (m_kind != 0 && m_kind != 1)) return 0;
    for (size_t i = 0; i < m_info.size(); ++i) {
        ZUV_COPYINF& e = m_info[i];
        const std::string path = e.source;
        if (IsExistFolder(path.c_str())) {
            const auto dot = path.rfind('.');
            if (dot != std::string::npos && kv::paths::equalsIgnoringCase(path.substr(dot), ".files")) m_leftOut[i] = 1;
            continue;
        }
        if (!zuv_IsExtensionHtml(path.c_str()) || copyIsImageDocument(path.c_str()) != 1) continue;
        // The TIFF takes the document's name, in a folder of its own in the private temporary
        // folder (never a predictable name in a shared one).
        auto folder = fo::createTempFolder("~cv");
        if (!folder) continue;
        const fs::path tiff = *folder / kv::paths::changeExtension(nameOfPath(path.c_str()), ".tif");
        if (ConvertImageMofToMultiTiff(path.c_str(), tiff.c_str()) != 1) {
            std::error_code ec;
            fs::remove_all(*folder, ec);
            continue;  // copied unchanged
        }
        copyText(e.source, sizeof e.source, tiff.c_str());
        e.deleteAfterwards = 1;
    }
    return 0;
}

void CZuvCopy::DeleteConverted()
{
    for (ZUV_COPYINF& e : m_info) {
        if (!e.deleteAfterwards) continue;
        std::error_code ec;
        fs::remove(e.source, ec);
        fs::remove(fs::path(e.source).parent_path(), ec);  // the private folder, once empty
        e.deleteAfterwards = 0;
    }
}

int CZuvCopy::ConvertImageMofToMultiTiff(const char* document, const char* tiff)
{
    auto* service = static_cast<CKvessaImageFile*>(m_manage ? m_manage->GetLeadTools() : nullptr);
    if (!service || !document || !tiff) return 0;
    const int members = GetFiles_MOFW(document);
    if (members < 1) return 0;
    std::vector<MOF_FilePathW> names(static_cast<size_t>(members));
    if (GetFilesName_MOFW(document, names.data(), members) != 0) return 0;
    std::vector<IMG_PAGEIO> pages;
    for (const MOF_FilePathW& m : names) {
        // A member the service cannot read is passed over.
        if (service->FileInfo(m.path, 1) != 0) continue;
        const int total = std::max(service->TotalPages(), 1);
        for (int p = 1; p <= total; ++p) {
            IMG_PAGEIO io {};
            copyText(io.path, sizeof io.path, m.path);
            io.page = p;
            io.annotation = HGLOBAL(0xFFFFFFFFu);
            pages.push_back(io);
        }
    }
    if (pages.empty()) return 0;
    // Written beside its place and renamed there once it holds every page.
    auto work = fo::createTempFile(".~cv", ".tif", fs::path(tiff).parent_path());
    if (!work) return 0;
    ::unlink(work->c_str());
    IMG_SAVEFILE save {};
    save.saveMode = 2;
    copyText(save.path, sizeof save.path, work->c_str());
    save.pageCount = int32_t(pages.size());
    save.pages = pages.data();
    save.desc.formatId = QVGD_FORMAT_TIFF;
    save.desc.compressionCount = 3;
    save.desc.compression[0] = 40;
    save.desc.compression[1] = 80;
    save.desc.compression[2] = 63;
    save.overwrite = 1;
    const int saved = service->Call(QVGD_CMD_SAVEFILE, &save);
    if (save.savedNames) GlobalFree(save.savedNames);
    const bool whole = saved == 1 && service->FileInfo(work->c_str(), 1) == 0 &&
                       service->TotalPages() == int(pages.size());
    if (!whole || !fo::replaceFile(tiff, *work)) {
        ::unlink(work->c_str());
        return 0;
    }
    return 1;
}

// ---- after the operation ----

long CZuvCopy::CheckDB()
{
    // The rows the folder shown drops for files that left it: one transaction for the list too.
    CZuvCatalog* shown = m_manage && m_manage->GetCtrl() ? m_manage->GetCtrl()->m_catalog : nullptr;
    CatalogBatch batch(shown != m_dstCatalog ? shown : nullptr);
    long r;
    if (m_kind == 3) r = CheckDBDelete();
    else if (m_kind == 0 && m_sameFolder) r = CheckDBCopyInSameFolder();
    else r = CheckDBOther();
    batch.end(true);
    if (m_fromTrash) DropTrashRows();
    return r;
}

// Items that left the trash (restored, or deleted for good) take their rows out of the trash's
// catalog, shown or not: otherwise it only ever grows.
void CZuvCopy::DropTrashRows()
{
    CZuvCtrl* ctrl = m_manage ? m_manage->GetCtrl() : nullptr;
    std::vector<const ZUV_COPYINF*> gone;
    for (const ZUV_COPYINF& e : m_info)
        if (e.isFile && e.done && !IsExistFile(e.source)) gone.push_back(&e);
    if (gone.empty()) return;
    const bool shownOpen = ctrl && ctrl->m_trash && ctrl->m_catalog && ctrl->m_catalogOpen;
    std::unique_ptr<CZuvCatalog> own;
    CZuvCatalog* catalog = shownOpen ? ctrl->m_catalog : nullptr;
    if (!catalog) {
        own.reset(new (std::nothrow) CZuvCatalog());
        int mode = 0;
        if (!own || OpenCatalog(own.get(), trashFolder().c_str(), 0, &mode, 1, 0, 1, nullptr, 0, 0) < 0) return;
        catalog = own.get();
    }
    for (const ZUV_COPYINF* e : gone) {
        catalog->DeleteCatalog(e->source, 0);
        if (m_view && ctrl && ctrl->m_trash) m_view->RemoveItem(e->source);
    }
    if (own) CloseCatalog(own.get(), 0, nullptr, 1);
}

long CZuvCopy::CheckDBDelete()
{
    // Deleted from the trash: DropTrashRows takes their rows.
    if (m_fromTrash) return 0;
    if (!m_srcShown || !m_manage || !m_manage->GetCtrl()) return 0;
    CZuvCatalog* catalog = m_manage->GetCtrl()->m_catalog;
    for (const ZUV_COPYINF& e : m_info) {
        if (!e.isFile || !e.done) continue;
        if (catalog) catalog->DeleteCatalog(e.source, 0);
        if (m_view) m_view->RemoveItem(e.source);
    }
    return 0;
}

long CZuvCopy::CheckDBCopyInSameFolder()
{
    void* handle = m_manage ? m_manage->GetLeadTools() : nullptr;
    if (!handle) return -1;
    CZuvCtrl* ctrl = m_manage->GetCtrl();
    for (const ZUV_COPYINF& e : m_info) {
        if (!e.isFile || !e.done || !IsExistFile(e.destination)) continue;
        if (!m_dstShown || !m_view || !ctrl) continue;
        const long lzw = zuv_IsExistLZW(e.destination, handle, nullptr, nullptr);
        if (lzw < 0) {
            message(kMsgStepFailed, 0, "IsExistLZW");
            return -1;
        }
        CZuvDisp* disp = nullptr;
        if (m_view->CreateDispInfo(&disp) < 0 || !disp) {
            message(kMsgNoMemory);
            return -1;
        }
        ctrl->m_dspKind = uint32_t(m_dspKind);
        if (ctrl->GetOnlyDispInf(e.destination, disp, lzw) < 0 || m_view->AddItem(e.destination, nullptr, disp) < 0) {
            m_view->DeleteDispInfo(disp);
            return -1;
        }
    }
    return 0;
}

long CZuvCopy::CheckDBOther()
{
    if (!m_dstCatalog) return 0;
    CZuvCtrl* ctrl = m_manage ? m_manage->GetCtrl() : nullptr;
    // 1. The rows prepared under the source names follow the files that went, and go again for
    //    the ones that did not.
    // A name that had rows before was listed before: the view refreshes it instead of adding it.
    // A copy into another folder wrote its rows under the copies' names and with their times
    // (ExecuteDB): they are not written again.
    const bool rowsUnderCopies = m_kind == 0 && !m_fromTrash && !m_sameFolder;
    std::vector<char> hadRows(m_info.size(), 0);
    if (rowsUnderCopies && m_hadRows.size() == m_info.size()) hadRows = m_hadRows;
    for (size_t i = 0; i < m_info.size() && !rowsUnderCopies; ++i) {
        const ZUV_COPYINF& e = m_info[i];
        if (!e.isFile || !e.registered) continue;
        if (e.done) {
            hadRows[i] = m_dstCatalog->GetDataNum(e.destination) > 0 ? 1 : 0;
            m_dstCatalog->UpdateFileName(e.source, e.destination);
        } else {
            m_dstCatalog->DeleteCatalog(e.source, e.registered);
        }
    }
    void* handle = nullptr;
    for (size_t i = 0; i < m_info.size(); ++i) {
        ZUV_COPYINF& e = m_info[i];
        if (!e.isFile || !e.done || !e.registered) continue;
        if (!handle && !(handle = m_manage ? m_manage->GetLeadTools() : nullptr)) return -1;
        const int displayable = zuv_CheckExtension(e.destination);
        const int html = zuv_IsExtensionHtml(e.destination);
        long lzw = 0;
        if (displayable && !html && (lzw = zuv_IsExistLZW(e.destination, handle, nullptr, nullptr)) < 0) {
            message(kMsgStepFailed, 0, "IsExistLZW");
            return -1;
        }
        bool listedBefore = hadRows[i] != 0;
        if (!rowsUnderCopies) {
            CFileStatus status;
            if (!CFileStatus::GetStatus(e.destination, status)) continue;
            unsigned long pages = 1;
            if (html && Check_MOFW(e.destination) == 1) {
                pages = uint32_t(std::max(GetFiles_MOFW(e.destination), 1));
            } else if (displayable && !html && lzw != 1) {
                short p = 0;
                if (zuv_GetFileInf(e.destination, 0, &p, m_manage->MainWindow(), handle) != 0) return -1;
                pages = uint32_t(std::max<short>(p, 1));
            }
            // An overwrite: the older registration of the name goes; this operation's stays.
            const int32_t n = m_dstCatalog->GetDataNum(e.destination);
            if (n > 1) {
                std::vector<ZUV_DATAINF> keys(static_cast<size_t>(n));
                if (m_dstCatalog->GetInfCatalog(e.destination, n, keys.data(), 1) != 0) {
                    message(kMsgCatalogRead, 0, e.destination);
                    return -1;
                }
                for (const ZUV_DATAINF& k : keys) {
                    if (k.created == e.registered) continue;
                    if (m_dstCatalog->DeleteCatalog(e.destination, k.created) != 0) return -1;
                    if (k.created < m_start) listedBefore = true;
                }
            }
            // The rows get the real times of the file.
            for (unsigned long page = 1; page <= pages; ++page) {
                ZUV_DATAINF k {};
                copyText(k.path, sizeof k.path, e.destination);
                k.page = uint32_t(page);
                k.totalPages = uint32_t(pages);
                k.created = status.m_ctime;
                k.modified = status.m_mtime;
                m_dstCatalog->UpdateCatalog(&k, nullptr, nullptr, nullptr, 1);
            }
            e.registered = status.m_ctime;
        }
        const bool shownTo = m_dstShown && m_view && ctrl;
        if (m_dspKind == 0 && (!displayable || lzw == 1)) continue;
        if (shownTo) {
            if (listedBefore) {
                if (m_view->UpdateItem(e.destination) < 0) return -1;
            } else {
                CZuvDisp* disp = nullptr;
                if (m_view->CreateDispInfo(&disp) < 0 || !disp) {
                    message(kMsgNoMemory);
                    return -1;
                }
                ctrl->m_dspKind = uint32_t(m_dspKind);
                if (ctrl->GetOnlyDispInf(e.destination, disp, lzw) < 0 ||
                    m_view->AddItem(e.destination, nullptr, disp) < 0) {
                    m_view->DeleteDispInfo(disp);
                    return -1;
                }
            }
        }
        if (m_view && ctrl && (m_kind == 1 || m_kind == 2) && !m_fromTrash &&
            IsCurrentFolder(m_manage, 0, folderOfPath(e.source).c_str()) == 0) {
            if (ctrl->m_catalog) ctrl->m_catalog->DeleteCatalog(e.source, 0);
            m_view->RemoveItem(e.source);
        }
    }
    return 0;
}

long CZuvCopy::CloseDstDB()
{
    CZuvCtrl* ctrl = m_manage ? m_manage->GetCtrl() : nullptr;
    long result = 0;
    if (m_dstOpened && m_dstCatalog) {
        const bool controls = ctrl && m_dstCatalog == ctrl->m_catalog;
        if (CloseCatalog(m_dstCatalog, 0, controls ? &ctrl->m_catalogOpen : nullptr, 1) != 0) result = -1;
        m_dstOpened = 0;
    }
    if (m_srcOpenedForCtrl && ctrl && ctrl->m_catalogOpen) {
        if (CloseCatalog(ctrl->m_catalog, 0, &ctrl->m_catalogOpen, 1) != 0) result = -1;
        m_srcOpenedForCtrl = 0;
    }
    if (m_dstCatalog && !(ctrl && m_dstCatalog == ctrl->m_catalog)) delete m_dstCatalog;
    m_dstCatalog = nullptr;
    return result;
}
