// CZuvGroup::TakeOut and UndoTakeOut: one page of a multi-page file made a file of its own, and
// put back.

#include "filing/control/zuvgroup.h"

#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvgrouprows_p.h"
#include "filing/control/zuvpagerows_p.h"
#include "filing/control/zuvpath.h"

#include "companions/DvqpTiff/dvqptiff.h"
#include "filing/kvpcom/kvpcom.h"
#include "filing/control/zuvkvppicture_p.h"
#include "filing/control/zuvmkhtml.h"
#include "platform/com/com.h"
#include "imaging/service/qvgdfile.h"
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvmof.h"
#include "platform/com/module.h"
#include "platform/fileops/undo.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace zuvctl;
namespace fs = std::filesystem;
namespace fo = kv::fileops;

namespace {

constexpr int kMsgTakeOutFailed = 4877;
constexpr int kMsgUndoTakeOutFailed = 4879;
constexpr int kMsgTakeOutKind = 4881;

// Copies page `page` of `from` into `to` at `position` (0 the first page of a new file), the page
// object told the page count the file will have. Null on success, else the failing step's name.
const char* takeOutKvpCopy(ZuvKvpFile& from, long page, ZuvKvpFile& to, long position, long pages)
{
    IKvpPage* p = nullptr;
    long kind = 0, status = 0;
    if (from.file->GetImageIF(page, &p, &kind, &status) < 0 || !p) return "GetImageIF";
    p->SetPageCount(pages);
    const HRESULT saved = to.file->SaveFile(p, position, 0, 18, &status);
    p->Release();
    return saved < 0 ? "SaveFile" : nullptr;
}

// The extension, service format id and compression codes of a taken-out page of format `code`
// (1 BMP, 2 PCX, 4 JPEG, 6 to 8 TIFF: 6 the TIFF plug-in's defaults, asked for with code 3).
const char* takeOutFormat(int code, int& formatId, int codes[3])
{
    const char* chosen = code == 1 ? "BMP" : code == 2 ? "PCX" : code == 4 ? "JPG" : "TIF";
    formatId = code == 1 ? 10 : code == 2 ? 210 : code == 4 ? 30 : 20;
    const int tiffCode = code == 7 ? 20 : code == 8 ? 40 : code == 6 ? 3 : 0;
    codes[0] = codes[1] = codes[2] = formatId == 20 ? tiffCode : formatId == 30 ? 63 : 0;
    return chosen;
}

// Saves page `page` of a file the service reads into `target` as format id `formatId`: true when
// the target is there and readable.
bool takeOutSave(CKvessaImageFile* service, const char* source, int page, const char* target, int formatId,
                 const int codes[3])
{
    return SaveServicePage(service, source, page, target, formatId, codes) == 1 && service->FileInfo(target, 1) == 0;
}

// A page of a KVP container taken out into a file of format `code`: the page as it is shown (its
// annotations burned in or left out) reaches the service as a BMP file, which goes again.
// nullptr, or the name of the call that failed.
const char* takeOutKvpPicture(CKvessaImageFile* service, const char* source, int page, const char* target, int code,
                              bool burnAnnotations)
{
    auto scratch = fo::createTempFile("~tk", ".bmp");
    if (!scratch) return "SaveFile";
    struct Gone {
        fs::path path;
        ~Gone() { ::unlink(path.c_str()); }
    } gone {*scratch};
    if (const char* step = kvpPageToBitmap(source, page, scratch->c_str(), burnAnnotations)) return step;
    int formatId = 20, codes[3] = {};
    takeOutFormat(code, formatId, codes);
    return takeOutSave(service, scratch->c_str(), 1, target, formatId, codes) ? nullptr : "SaveFile";
}

struct TakeOutTiffPages {
    DvqpStartImageProc start = nullptr;
    DvqpEndImageProc end = nullptr;
    DvqpDeletePageProc remove = nullptr;
    DvqpCopyPageAutoProc copy = nullptr;
};

const TakeOutTiffPages& takeOutTiffPages()
{
    static const TakeOutTiffPages pages = [] {
        TakeOutTiffPages p;
        const fs::path folder = kv::paths::moduleDir(reinterpret_cast<const void*>(&takeOutTiffPages));
        if (HMODULE m = LoadLibraryA((folder / "DvqpTiff.so").c_str())) {
            p.start = reinterpret_cast<DvqpStartImageProc>(GetProcAddress(m, MAKEINTRESOURCEA(1)));
            p.end = reinterpret_cast<DvqpEndImageProc>(GetProcAddress(m, MAKEINTRESOURCEA(2)));
            p.remove = reinterpret_cast<DvqpDeletePageProc>(GetProcAddress(m, MAKEINTRESOURCEA(7)));
            p.copy = reinterpret_cast<DvqpCopyPageAutoProc>(GetProcAddress(m, "Dvqp_tif_CopyPageAuto"));
        }
        return p;
    }();
    return pages;
}

// Removes one page of a TIFF file (the rest is rebuilt beside it and renamed over it).
bool takeOutTiffPage(const char* path, int pageCount, int page)
{
    const TakeOutTiffPages& t = takeOutTiffPages();
    char state[kDvqpStateSize] = {};
    if (!t.start || !t.end || !t.remove || t.start(state) != 0) return false;
    const bool ok = t.remove(state, path, pageCount, page, page) == 0;
    t.end(state);
    return ok;
}

// A page of a TIFF file copied into a file of its own as the page editor copies the pages that
// stay: its stored data as it stands, an old-style JPEG page written new-style.
bool takeOutTiffCopy(const char* path, int pageCount, int page, const char* target)
{
    const TakeOutTiffPages& t = takeOutTiffPages();
    char state[kDvqpStateSize] = {};
    if (!t.start || !t.end || !t.copy || t.start(state) != 0) return false;
    const bool ok = t.copy(state, path, target, pageCount, page, 1, 1) == 0;
    t.end(state);
    return ok;
}

// The service's compression codes that keep a TIFF page's own coding, so that the service copies
// its stored data as it stands (it copies only where the coding asked for is the page's): a JPEG
// page coded again loses more of itself each time. A coding the TIFF writer does not have
// (LZW, Deflate) is written without loss. The same code for the three colour classes: only the
// page's own class is asked.
void ownTiffCodes(int compressionTag, int bits, int codes[3])
{
    int code = bits == 1 ? 40 : 80;
    switch (compressionTag) {
    case 1: code = 10; break;
    case 2: code = 15; break;
    case 3: code = 20; break;
    case 4: code = 40; break;
    case 6:
    case 7: code = 61; break;
    case 32773: code = 80; break;
    default: break;
    }
    codes[0] = codes[1] = codes[2] = code;
}

// The document maker's entries for documents, loaded once from this library's folder.
struct TakeOutDocuments {
    int (*checkImage)(const char*) = nullptr;
    int (*pickUp)(const char*, int, char*) = nullptr;
    int (*add)(const char*, const char*, int) = nullptr;
    int (*open)() = nullptr;
    int (*close)() = nullptr;
    int (*editPickup)(const char*, int, char*) = nullptr;
    int (*group)(const char*, int, const char*) = nullptr;
    int (*groupAt)(const char*, int, const char*) = nullptr;
    int (*setCurrent)(const char*, int) = nullptr;
    bool imageEdits() const { return open && close && editPickup && group && groupAt && setCurrent; }
};

const TakeOutDocuments& takeOutDocuments()
{
    static const TakeOutDocuments docs = [] {
        TakeOutDocuments d;
        const fs::path folder = kv::paths::moduleDir(reinterpret_cast<const void*>(&Check_MOFW));
        if (HMODULE mk = LoadLibraryA((folder / "Mofmklib.so").c_str())) {
            d.checkImage = reinterpret_cast<int (*)(const char*)>(GetProcAddress(mk, MAKEINTRESOURCEA(10)));
            d.pickUp = reinterpret_cast<int (*)(const char*, int, char*)>(GetProcAddress(mk, MAKEINTRESOURCEA(13)));
            d.add = reinterpret_cast<int (*)(const char*, const char*, int)>(GetProcAddress(mk, MAKEINTRESOURCEA(14)));
        }
        if (HMODULE ed = LoadLibraryA((folder / "Mofedlib.so").c_str())) {
            d.open = reinterpret_cast<int (*)()>(GetProcAddress(ed, "OpenMofedlib"));
            d.close = reinterpret_cast<int (*)()>(GetProcAddress(ed, "CloseMofedlib"));
            d.editPickup = reinterpret_cast<int (*)(const char*, int, char*)>(GetProcAddress(ed, "Mof_EditPickup"));
            d.group = reinterpret_cast<int (*)(const char*, int, const char*)>(GetProcAddress(ed, "Mof_EditGroup"));
            d.groupAt = reinterpret_cast<int (*)(const char*, int, const char*)>(GetProcAddress(ed, "Mof_EditGroupDD"));
            d.setCurrent = reinterpret_cast<int (*)(const char*, int)>(GetProcAddress(ed, "Mof_SetCurrentPage"));
        }
        return d;
    }();
    return docs;
}

// An HTML document of the document maker (an image document, whose pages stand as documents of
// their own, or one of page files).
bool takeOutDocument(const char* path)
{
    return zuv_IsExtensionHtml(path) && Check_MOFW(path) == 1;
}

bool takeOutPdfPage(const char* path, int page)
{
    HMODULE plugin = GetModuleHandleA("qvimgpdf.so");
    using DeleteProc = int (*)(const char*, int, int);
    auto remove = plugin ? reinterpret_cast<DeleteProc>(GetProcAddress(plugin, "Dvqp_pdf_DeletePage")) : nullptr;
    return remove && remove(path, page, page) != 0;
}

void toGroupPage(const ZUV_TAKEOUT_PAGE& from, ZUV_GROUP_PAGE& to)
{
    to.thumbnail = from.thumbnail;
    to.topic = from.topic;
    to.features = from.features;
    to.paper = from.paper;
    to.colourBits = from.colourBits;
    to.keywordCount = from.keywordCount;
    std::memcpy(to.keywords, from.keywords, sizeof to.keywords);
}

void fromGroupPage(const ZUV_GROUP_PAGE& from, ZUV_TAKEOUT_PAGE& to, bool keywords)
{
    to.thumbnail = from.thumbnail;
    to.topic = from.topic;
    to.features = from.features;
    to.paper = from.paper;
    to.colourBits = from.colourBits;
    if (!keywords) return;
    to.keywordCount = from.keywordCount;
    std::memcpy(to.keywords, from.keywords, sizeof to.keywords);
}

short takeOutReadRows(CZuvCatalog& catalog, const char* path, int page, int total, ZUV_TAKEOUT_PAGE& into,
                      bool keywords)
{
    if (zuv_CheckExtension(path) != 1) return 0;
    ZUV_DATAINF info {};
    copyText(info.path, sizeof info.path, path);
    info.page = uint32_t(page);
    info.totalPages = uint32_t(total);
    ZUV_GROUP_PAGE scratch {};
    const short r = ReadGroupPageRows(catalog, info, scratch, keywords);
    if (r == 0) fromGroupPage(scratch, into, keywords);
    return r;
}

int takeOutWriteRows(CZuvCatalog& catalog, const char* path, int page, int total, ZUV_TAKEOUT_PAGE& from,
                     bool& keywordsKept)
{
    ZUV_DATAINF info {};
    copyText(info.path, sizeof info.path, path);
    info.page = uint32_t(page);
    info.totalPages = uint32_t(total);
    info.paperSize = from.paper;
    info.colourBits = from.colourBits;
    ZUV_GROUP_PAGE scratch {};
    toGroupPage(from, scratch);
    return WriteGroupPageRows(catalog, info, scratch, keywordsKept, path);
}

// Ends a file's rows (shown page, page count, times) and fills its display information.
short takeOutEndRows(CZuvCatalog& catalog, const char* path, int shownPage, int total, CZuvDisp& display)
{
    CFileStatus status;
    CFileStatus::GetStatus(path, status);
    ZUV_DATAINF end {};
    copyText(end.path, sizeof end.path, path);
    end.page = uint32_t(shownPage);
    end.totalPages = uint32_t(total);
    end.created = status.m_ctime;
    end.modified = status.m_mtime;
    const short r = catalog.WriteCatalogEnd(&end);
    display.m_page = uint32_t(shownPage);
    display.m_totalPages = uint32_t(total);
    display.m_size = uint32_t(std::min<uint64_t>(status.m_size, 0xFFFFFFFFu));
    display.m_modified = status.m_mtime;
    return r;
}

// A free name beside path for setting it aside: folder/.~tk<name>.<n>
std::string takeOutAside(const std::string& path)
{
    const fs::path p(path);
    for (int n = 0; n < 1000; ++n) {
        const fs::path candidate = p.parent_path() / (".~tk" + p.filename().string() + "." + std::to_string(n));
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate.string();
    }
    return {};
}

// Makes the dissolved two-page document again from its two page files, at its own path. What
// still lies at the document's path and its companion folder (the page files among it) is set
// aside first, so that the document gets its name back and the page files move in from there;
// a failure puts everything back as it was. On success the record's source is the document again
// and its document field names the page file that stayed.
bool takeOutRemake(ZUV_TAKEOUT2& rec, CWnd* owner)
{
    const std::string document = rec.document;
    const std::string companion = kv::paths::changeExtension(document, ".files");
    std::string source = rec.source, target = rec.target;
    struct Aside {
        std::string from, to;
    };
    std::vector<Aside> aside;
    const auto putBack = [&] {
        for (auto it = aside.rbegin(); it != aside.rend(); ++it) ::rename(it->to.c_str(), it->from.c_str());
    };
    for (const std::string& path : {document, companion}) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) continue;
        const std::string to = takeOutAside(path);
        if (to.empty() || ::rename(path.c_str(), to.c_str()) != 0) {
            putBack();
            return false;
        }
        aside.push_back({path, to});
    }
    // Page files inside the companion folder are reached through its new name.
    const auto moved = [&](std::string& member) {
        const std::string prefix = companion + "/";
        if (aside.empty() || aside.back().from != companion || member.compare(0, prefix.size(), prefix) != 0) return;
        member = aside.back().to + "/" + member.substr(prefix.size());
    };
    moved(source);
    moved(target);

    ZUV_HTML_ENTRY entries[2] = {};
    const int stays = rec.page == 1 ? 1 : 0;
    copyText(entries[stays].source, sizeof entries[stays].source, source.c_str());
    copyText(entries[1 - stays].source, sizeof entries[1 - stays].source, target.c_str());
    ZUV_HTML request {};
    const std::string base = kv::paths::changeExtension(document, "");
    copyText(request.document, sizeof request.document, base.c_str());
    request.fileCount = 2;
    request.entryCount = 2;
    request.entries = entries;
    // The maker leaves the catalog alone: the undo holds it open and writes the document's rows
    // from the kept page records itself right after.
    CZuvMkHtml maker(owner, 0, 1);
    if (maker.ZuvMkHtml(&request) < 0) {
        putBack();
        return false;
    }
    // The page files moved into the document; what is left of them and the old document file go.
    // The old companion folder goes only when nothing else is in it: a file the user put there
    // meanwhile stays (under the set-aside name) rather than being lost.
    ::unlink(source.c_str());
    ::unlink(target.c_str());
    for (const Aside& a : aside) {
        std::error_code ec;
        fs::remove(a.to, ec);
    }
    // The document comes back under its own name (an ".html" one as ".htm").
    copyText(rec.document, sizeof rec.document, rec.source);
    copyText(rec.source, sizeof rec.source, request.document);
    return true;
}

void takeOutCatalogMessage(short r, const char* folder, int failMessage)
{
    if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
    else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull);
    else if (r == ZUV_CAT_IN_USE) message(kMsgCatalogInUse, 5, folder);
    else message(failMessage, 0, "CatalogError");
}

} // namespace

short CZuvGroup::TakeOut(ZUV_TAKEOUT2* records, int count)
{
    if (!records || count < 1) return -1;
    char folder[260], name[260], ext[260];
    SeparateFile(records[0].source, folder, name, ext);
    std::unique_ptr<CZuvCatalog> catalog;
    auto release = [&] {
        for (int r = 0; r < count; ++r) {
            delete[] records[r].pages;
            records[r].pages = nullptr;
        }
    };
    auto catalogFailed = [&](short code) -> short {
        if (catalog) {
            catalog->CloseDatabase(1);
            catalog->CloseDatabase(0);
        }
        release();
        takeOutCatalogMessage(code, folder, kMsgTakeOutFailed);
        return -1;
    };
    for (int r = 0; r < count; ++r) {
        records[r].pages = nullptr;
        records[r].backup[0] = records[r].target[0] = 0;
        records[r].special = 0;
        records[r].remainingPages = 0;
        records[r].document[0] = 0;
        records[r].targetPages = 0;
    }
    for (int r = 0; r < count; ++r) {
        if (records[r].pageCount < 1 || records[r].pageCount > 65535) {
            release();
            return -1;
        }
        records[r].pages = new (std::nothrow) ZUV_TAKEOUT_PAGE[size_t(records[r].pageCount)]();
        if (!records[r].pages) {
            release();
            message(kMsgNoMemory);
            return -1;
        }
    }
    if (!m_noCatalog) {
        catalog = std::make_unique<CZuvCatalog>();
        if (OpenPageCatalog(*catalog, folder, kMsgTakeOutFailed, "CatalogError") != 0) {
            release();
            return -1;
        }
        long version = 0;
        if (const short init = catalog->CheckInit(folder, nullptr, 0, 1, &version);
            init != 0 && init != ZUV_CAT_CREATED && init != ZUV_CAT_NOT_FOUND) {
            message(4874, 0, "CheckInit");
            catalog->CloseDatabase(0);
            release();
            return -1;
        }
        for (int r = 0; r < count; ++r)
            for (int j = 1; j <= records[r].pageCount; ++j)
                if (const short e = takeOutReadRows(*catalog, records[r].source, j, records[r].pageCount,
                                                    records[r].pages[j - 1], true))
                    return catalogFailed(e);
    }
    CKvessaImageFile* service = Service();
    if (!service) {
        if (catalog) catalog->CloseDatabase(0);
        release();
        message(kMsgNoImageFile, 0, "Qvgd_File");
        return -1;
    }

    auto fileFailed = [&](ZUV_TAKEOUT2& rec, int number, const char* context) -> short {
        if (rec.target[0]) ::unlink(rec.target);
        if (rec.backup[0]) ::unlink(rec.backup);
        rec.target[0] = rec.backup[0] = 0;
        if (catalog) catalog->CloseDatabase(0);
        release();
        message(number, 0, context);
        return -1;
    };
    for (int r = 0; r < count; ++r) {
        ZUV_TAKEOUT2& rec = records[r];
        char dir[260], base[260], extension[260];
        SeparateFile(rec.source, dir, base, extension);
        if (takeOutDocument(rec.source)) {
            // The page leaves the document: the page of an image document becomes a document of its
            // own, the page file of another document a file of its own, beside it; another
            // document of two page files is dissolved into them.
            const TakeOutDocuments& docs = takeOutDocuments();
            const bool imageDocument = docs.checkImage && docs.checkImage(rec.source) == 1;
            if (docs.checkImage && !imageDocument && rec.pageCount == 2 && rec.page >= 1 && rec.page <= 2 &&
                GetFiles_MOFW(rec.source) == 2) {
                // A document of two page files is dissolved into them and nothing is written: the
                // taken page's file becomes the target, the other the source, the document's path
                // is kept for the undo.
                MOF_FilePathW files[2] = {};
                if (GetFilesName_MOFW(rec.source, files, 2) != 0 || !files[0].path[0] || !files[1].path[0]) {
                    message(kMsgTakeOutKind, 0, rec.source);
                    continue;
                }
                auto backup = fo::makeVerifiedBackup(rec.source, "~tk");
                if (!backup) return fileFailed(rec, kMsgTakeOutFailed, rec.source);
                copyText(rec.backup, sizeof rec.backup, backup->c_str());
                const char* taken = files[rec.page - 1].path;
                const char* stays = files[2 - rec.page].path;
                const auto pagesOf = [&](const char* path) {
                    return service->FileInfo(path, 1) == 0 ? std::max(service->TotalPages(), 1) : 1;
                };
                rec.special = 1;
                copyText(rec.document, sizeof rec.document, rec.source);
                copyText(rec.target, sizeof rec.target, taken);
                copyText(rec.source, sizeof rec.source, stays);
                rec.targetPages = pagesOf(taken);
                rec.remainingPages = pagesOf(stays);
                continue;
            }
            if (!docs.pickUp || !docs.checkImage || (imageDocument && !docs.imageEdits()) || rec.pageCount < 3 ||
                GetFiles_MOFW(rec.source) != rec.pageCount || rec.page < 1 || rec.page > rec.pageCount) {
                message(kMsgTakeOutKind, 0, rec.source);
                continue;
            }
            auto backup = fo::makeVerifiedBackup(rec.source, "~tk");
            if (!backup) return fileFailed(rec, kMsgTakeOutFailed, rec.source);
            copyText(rec.backup, sizeof rec.backup, backup->c_str());
            char target[260] = {};
            int picked;
            if (imageDocument) {
                docs.open();
                picked = docs.editPickup(rec.source, rec.page, target);
                docs.close();
            } else {
                picked = docs.pickUp(rec.source, rec.page, target);
            }
            if (picked != 0) return fileFailed(rec, kMsgTakeOutFailed, rec.source);
            copyText(rec.target, sizeof rec.target, target);
            rec.targetPages = service->FileInfo(target, 1) == 0 ? std::max(service->TotalPages(), 1) : 1;
            continue;
        }
        if (kv::paths::equalsIgnoringCase(extension, "KVP")) {
            // The page becomes a KVP file of its own, then the source is built again without it
            // in a container beside it that replaces it in one rename.
            if (rec.pageCount < 2 || rec.page < 1 || rec.page > rec.pageCount) {
                message(kMsgTakeOutKind, 0, rec.source);
                continue;
            }
            auto backup = fo::makeVerifiedBackup(rec.source, "~tk");
            if (!backup) return fileFailed(rec, kMsgTakeOutFailed, rec.source);
            copyText(rec.backup, sizeof rec.backup, backup->c_str());
            // In the per-colour mode the page's colour count chooses the new file's format (2, 16,
            // 256 colours, 0 full colour; any other count keeps the container).
            std::string chosen = extension;
            int code = 0;
            if (UngroupMode() != 0) {
                long colours = -1;
                if (const char* step = kvpPageColours(rec.source, rec.page, &colours))
                    return fileFailed(rec, kMsgTakeOutFailed, step);
                code = colours == 2 ? TwoColourCode() : colours == 16 ? SixteenColourCode()
                     : colours == 256 ? PaletteCode() : colours == 0 ? FullColourCode() : 0;
                int formatId = 0, codes[3] = {};
                if (code == 18) chosen = "KVP";
                else if (code != 0) chosen = takeOutFormat(code, formatId, codes);
            }
            char target[260];
            if (MakeFileName(dir, base, chosen.c_str(), rec.page, target) != 0) {
                ::unlink(rec.backup);
                rec.backup[0] = 0;
                continue;
            }
            ZuvKvpFile source(rec.source, 1);
            if (!source.open) return fileFailed(rec, kMsgTakeOutFailed, "OpenFile");
            if (code == 0 || code == 18) {
                ZuvKvpFile made(target, 0);
                if (!made.open) return fileFailed(rec, kMsgTakeOutFailed, "OpenFile");
                if (const char* step = takeOutKvpCopy(source, rec.page, made, 0, 1)) return fileFailed(rec, kMsgTakeOutFailed, step);
            } else if (const char* step = takeOutKvpPicture(service, rec.source, rec.page, target, code, BurnsAnnotations())) {
                ::unlink(target);
                return fileFailed(rec, kMsgTakeOutFailed, step);
            }
            copyText(rec.target, sizeof rec.target, target);
            auto work = fo::createTempFile("~tk", ".kvp");
            if (!work) return fileFailed(rec, kMsgTakeOutFailed, "OpenFile");
            const std::string workPath = work->string();
            ::unlink(workPath.c_str());
            const char* step = nullptr;
            {
                ZuvKvpFile rebuilt(workPath.c_str(), 0);
                if (!rebuilt.open) step = "OpenFile";
                for (long j = 1, n = 0; !step && j <= rec.pageCount; ++j)
                    if (j != rec.page) {
                        ++n;
                        step = takeOutKvpCopy(source, j, rebuilt, n == 1 ? 0 : n, rec.pageCount - 1);
                    }
            }
            struct stat st {};
            const bool known = ::stat(rec.source, &st) == 0;
            if (step || !fo::replaceFile(rec.source, workPath)) {
                ::unlink(workPath.c_str());
                return fileFailed(rec, kMsgTakeOutFailed, step ? step : "SaveFile");
            }
            if (known) ::chmod(rec.source, st.st_mode & 07777);
            rec.targetPages = 1;
            continue;
        }
        const bool tif = kv::paths::equalsIgnoringCase(extension, "TIF");
        const bool pdf = kv::paths::equalsIgnoringCase(extension, "PDF");
        // Only a page of a file that keeps at least one page can be taken out; other kinds are
        // told and passed over with nothing written.
        if ((!tif && !pdf) || rec.pageCount < 2 || rec.page < 1 || rec.page > rec.pageCount) {
            message(kMsgTakeOutKind, 0, rec.source);
            continue;
        }
        // The source is backed up, verified, before anything changes.
        auto backup = fo::makeVerifiedBackup(rec.source, "~tk");
        if (!backup) return fileFailed(rec, kMsgTakeOutFailed, rec.source);
        copyText(rec.backup, sizeof rec.backup, backup->c_str());

        std::string chosen = extension;
        int formatId = tif ? 20 : 50;
        int codes[3] = {tif ? 0 : 40, tif ? 0 : 63, tif ? 0 : 63};
        // An old-style JPEG page is copied by the page editor, as the pages that stay are: the
        // service can copy one only when it is a single strip, and would code any other again.
        bool oldStyle = false;
        if (UngroupMode() == 0 && tif && service->FileInfo(rec.source, rec.page) == 0) {
            oldStyle = service->CompressionTag() == 6;
            ownTiffCodes(service->CompressionTag(), service->BitsPerPixel(), codes);
        }
        if (UngroupMode() != 0) {
            if (service->FileInfo(rec.source, rec.page) != 0) return fileFailed(rec, kMsgNoMemory, nullptr);
            const int bits = service->BitsPerPixel();
            const int code = bits == 1 ? TwoColourCode() : bits == 4 ? SixteenColourCode() : bits == 8 ? PaletteCode()
                                                                                                        : FullColourCode();
            // KVP pages are not made here: the page keeps the source's format then.
            if (code != 18) chosen = takeOutFormat(code, formatId, codes);
        }
        char target[260];
        if (MakeFileName(dir, base, chosen.c_str(), rec.page, target) != 0) {
            ::unlink(rec.backup);
            rec.backup[0] = 0;
            continue;
        }
        const bool saved = oldStyle ? takeOutTiffCopy(rec.source, rec.pageCount, rec.page, target) &&
                                          service->FileInfo(target, 1) == 0
                                    : takeOutSave(service, rec.source, rec.page, target, formatId, codes);
        copyText(rec.target, sizeof rec.target, target);
        // A page that cannot be written out or taken from its file is said as such, naming the
        // file (not as a want of memory, which it seldom is).
        if (!saved) return fileFailed(rec, tif ? kMsgTakeOutFailed : kMsgStepFailed, rec.source);
        // The page leaves the source only once its own file is there.
        if (!(tif ? takeOutTiffPage(rec.source, rec.pageCount, rec.page) : takeOutPdfPage(rec.source, rec.page)))
            return fileFailed(rec, tif ? kMsgTakeOutFailed : kMsgStepFailed, rec.source);
        rec.targetPages = 1;
    }
    if (!catalog) return 0;

    if (OpenGroupKeywordList(*catalog, folder) != 0) {
        catalog->CloseDatabase(0);
        release();
        return -1;
    }
    bool keywordsKept = true;
    for (int r = 0; r < count; ++r) {
        ZUV_TAKEOUT2& rec = records[r];
        if (!rec.target[0]) continue;
        // A dissolved document's rows go; its page files get them.
        catalog->DeleteCatalog(rec.special == 1 ? rec.document : rec.source, 0);
        const int n = rec.pageCount;
        for (int j = 1; j <= n; ++j) {
            const bool taken = j == rec.page;
            if (taken && rec.targetPages > 1) continue;  // its rows come from the folder's refresh
            const int w = taken ? takeOutWriteRows(*catalog, rec.target, 1, 1, rec.pages[j - 1], keywordsKept)
                                : takeOutWriteRows(*catalog, rec.source, j < rec.page ? j : j - 1, n - 1,
                                                   rec.pages[j - 1], keywordsKept);
            if (w != 0) {
                catalog->CloseDatabase(1);
                catalog->CloseDatabase(0);
                release();
                return -1;
            }
        }
        if (const short e = takeOutEndRows(*catalog, rec.target, 1, std::max(rec.targetPages, 1), rec.targetDisplay);
            e != 0 && !(e == ZUV_CAT_NOT_FOUND && rec.targetPages > 1))
            return catalogFailed(e);
        // The page shown next: the one that took the taken page's place, or the new last page.
        if (const short e = takeOutEndRows(*catalog, rec.source, std::min(rec.page, n - 1), n - 1, rec.sourceDisplay))
            return catalogFailed(e);
    }
    if (!keywordsKept) message(5391);
    catalog->CloseDatabase(1);
    catalog->CloseDatabase(0);
    return 0;
}

short CZuvGroup::UndoTakeOut(ZUV_TAKEOUT2* records, int count)
{
    if (!records || count < 1) return -1;
    // Nothing changes unless every record can be undone: sources and targets writable, every
    // backup there.
    for (int r = 0; r < count; ++r) {
        const ZUV_TAKEOUT2& rec = records[r];
        if (!rec.target[0]) continue;
        // A dissolved document's page files move back into it: nothing of theirs is written.
        if (rec.special != 1) {
            if (auto ro = fo::isReadOnly(rec.source); ro && *ro) return -1;
            if (auto ro = fo::isReadOnly(rec.target); ro && *ro) return -1;
        }
        struct stat st {};
        if (!rec.backup[0] || ::stat(rec.backup, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
            message(kMsgUndoTakeOutFailed, 0, rec.source);
            return -1;
        }
    }
    char folder[260], name[260], ext[260];
    // A dissolved document's rows live in the catalog of its own folder, not in its page files'.
    SeparateFile(records[0].special == 1 ? records[0].document : records[0].source, folder, name, ext);
    std::unique_ptr<CZuvCatalog> catalog;
    auto catalogFailed = [&](short code) -> short {
        if (catalog) {
            catalog->CloseDatabase(1);
            catalog->CloseDatabase(0);
        }
        takeOutCatalogMessage(code, folder, kMsgUndoTakeOutFailed);
        return -1;
    };
    if (!m_noCatalog) {
        catalog = std::make_unique<CZuvCatalog>();
        if (OpenPageCatalog(*catalog, folder, kMsgUndoTakeOutFailed, "CatalogError") != 0) return -1;
        for (int r = 0; r < count; ++r) {
            ZUV_TAKEOUT2& rec = records[r];
            if (!rec.target[0] || !rec.pages) continue;
            for (int j = 1; j <= rec.pageCount; ++j) {
                // The keywords stay those kept in the record.
                const short e = j == rec.page
                                    ? takeOutReadRows(*catalog, rec.target, 1, 1, rec.pages[j - 1], false)
                                    : takeOutReadRows(*catalog, rec.source, j < rec.page ? j : j - 1, rec.pageCount - 1,
                                                      rec.pages[j - 1], false);
                if (e != 0) return catalogFailed(e);
            }
        }
    }
    // Files: the source back by copy and atomic rename, the new file and the backup last.
    for (int r = 0; r < count; ++r) {
        ZUV_TAKEOUT2& rec = records[r];
        if (!rec.target[0]) continue;
        if (rec.special == 1) {
            if (!takeOutRemake(rec, m_owner)) {
                if (catalog) catalog->CloseDatabase(0);
                message(kMsgUndoTakeOutFailed, 0, rec.document);
                return -1;
            }
            ::unlink(rec.backup);
            rec.backup[0] = 0;
            continue;
        }
        if (takeOutDocument(rec.source)) {
            // The page file goes back into the document at its place.
            const TakeOutDocuments& docs = takeOutDocuments();
            int back = -1;
            if (docs.checkImage && docs.checkImage(rec.source) == 1 && docs.imageEdits() && Check_MOFW(rec.target) == 1) {
                // A page taken from the end goes on after the last page; another goes in at its
                // place. Either way it is the current page again, and its document goes.
                char list[260] = {};
                copyText(list, sizeof list, rec.target);
                docs.open();
                const int files = GetFiles_MOFW(rec.source);
                if (files == rec.page - 1) {
                    back = docs.group(rec.source, 1, list);
                    if (back >= 0) docs.setCurrent(rec.source, files + 1);
                } else if (docs.setCurrent(rec.source, rec.page) >= 0) {
                    back = docs.groupAt(rec.source, 1, list);
                }
                docs.close();
                if (back >= 0) {
                    back = 0;
                    (void)fo::removeTree(kv::paths::changeExtension(rec.target, ".files"));
                }
            } else if (docs.add) {
                back = docs.add(rec.source, rec.target, rec.page);
            }
            if (back != 0) {
                if (catalog) catalog->CloseDatabase(0);
                message(kMsgUndoTakeOutFailed, 0, rec.source);
                return -1;
            }
        } else if (!fo::restoreBackup(rec.backup, rec.source)) {
            if (catalog) catalog->CloseDatabase(0);
            message(kMsgUndoTakeOutFailed, 0, rec.source);
            return -1;
        }
        ::unlink(rec.target);
        ::unlink(rec.backup);
        rec.backup[0] = 0;
    }
    if (!catalog) return 0;

    if (OpenGroupKeywordList(*catalog, folder) != 0) {
        catalog->CloseDatabase(0);
        return -1;
    }
    bool keywordsKept = true;
    for (int r = 0; r < count; ++r) {
        ZUV_TAKEOUT2& rec = records[r];
        if (!rec.target[0] || !rec.pages) continue;
        if (rec.special == 1) catalog->DeleteCatalog(rec.document, 0);
        catalog->DeleteCatalog(rec.source, 0);
        catalog->DeleteCatalog(rec.target, 0);
        for (int j = 1; j <= rec.pageCount; ++j)
            if (takeOutWriteRows(*catalog, rec.source, j, rec.pageCount, rec.pages[j - 1], keywordsKept) != 0) {
                catalog->CloseDatabase(1);
                catalog->CloseDatabase(0);
                return -1;
            }
        if (const short e = takeOutEndRows(*catalog, rec.source, rec.page, rec.pageCount, rec.sourceDisplay))
            return catalogFailed(e);
    }
    catalog->CloseDatabase(1);
    catalog->CloseDatabase(0);
    if (!keywordsKept) message(5391);
    return 0;
}
