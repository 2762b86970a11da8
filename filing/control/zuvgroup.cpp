// CZuvGroup: grouping files into one multi-page TIFF file, and its undo.

#include "filing/control/zuvgroup.h"

#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvgrouprows_p.h"
#include "filing/control/zuvkvppicture_p.h"
#include "filing/control/zuvpath.h"

#include "imaging/container/kvformat.h"
#include "imaging/service/qvgdfile.h"
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvmof.h"
#include "imaging/thumbnails/zuvutil.h"
#include "platform/com/module.h"
#include "platform/fileops/shellop.h"
#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/lead.h"
#include "platform/memory/memory.h"
#include "platform/fileops/undo.h"
#include "platform/paths/paths.h"
#include "platform/ui/progressdlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zuvctl;
namespace fs = std::filesystem;
namespace fo = kv::fileops;

namespace {

constexpr int kMsgGroupFailed = 4871;
constexpr int kMsgUndoGroupFailed = 4873;
constexpr int kMsgGroupStep = 4874;
constexpr int kMsgNotInThisFormat = 4616;
constexpr int kMsgKeywordsNotKept = 5391;

// The annotation block of a TIFF page (the marks a person put on it), which a page record carries
// to the page's new file: service command 17 tells whether the page has one, command 18 hands it
// out. A page record that saves the page from its file takes it, with annotation mode 1; the
// caller frees it with releasePageAnnotation after the save. A page of another file, or one
// without marks, is left as it is (no block).
void loadPageAnnotation(CKvessaImageFile* service, IMG_PAGEIO& io)
{
    io.annotation = HGLOBAL(0xFFFFFFFFu);
    io.annotationSize = 0;
    IMG_PAGEIO2 info {};
    if (std::strlen(io.path) >= sizeof info.loadPath || io.page < 1 || io.page > 0xFFFF) return;
    std::memcpy(info.loadPath, io.path, sizeof info.loadPath);
    info.loadPage = WORD(io.page);
    if (service->Call(QVGD_CMD_GETFILEINFO2, &info) != 1 || info.loadFormatId != QVGD_FORMAT_TIFF ||
        info.annotationSize <= 0)
        return;
    IMG_PAGEIO2 data {};
    std::memcpy(data.loadPath, info.loadPath, sizeof data.loadPath);
    data.loadPage = info.loadPage;
    data.flags = IMG_LOAD_ANNOTATION;
    const bool loaded = service->Call(QVGD_CMD_GETFILEDATA, &data) == 1;
    for (HGLOBAL h : {data.raw, data.extra, data.dib})
        if (h && h != HGLOBAL(0xFFFFFFFFu)) GlobalFree(h);
    const bool block = data.annotation && data.annotation != HGLOBAL(0xFFFFFFFFu);
    if (loaded && block && data.annotationSize > 0 && size_t(data.annotationSize) <= GlobalSize(data.annotation)) {
        io.annotation = data.annotation;
        io.annotationSize = data.annotationSize;
        io.mode = IMG_MODE_IMAGE_ANNOTATION;
    } else if (block) {
        GlobalFree(data.annotation);
    }
}

void releasePageAnnotation(IMG_PAGEIO& io)
{
    if (io.annotation && io.annotation != HGLOBAL(0xFFFFFFFFu)) GlobalFree(io.annotation);
    io.annotation = HGLOBAL(0xFFFFFFFFu);
    io.annotationSize = 0;
}

// The settings sheet's index of a colour-depth setting as a format code.
int codeOfIndex(const char* setting, int32_t index)
{
    if (std::strcmp(setting, "BWIMG") == 0) {
        static const int codes[] = {6, 7, 8, 1, 2, 18};
        return index >= 0 && index < 6 ? codes[index] : 6;
    }
    if (std::strcmp(setting, "16COLORIMG") == 0) return index == 1 ? 1 : index == 2 ? 2 : 6;
    if (std::strcmp(setting, "COLORIMG") == 0) return index == 1 ? 1 : index == 2 ? 2 : index == 3 ? 18 : 6;
    return index == 1 ? 1 : index == 2 ? 2 : index == 3 ? 4 : index == 4 ? 18 : 6;  // TRUECOLOR
}

// Opens the folder's image catalog for a grouping: 0, or -1 after the message.
int openImageCatalog(CZuvCatalog& catalog, const char* folder, int otherMessage, const char* otherContext)
{
    int mode = 0;
    short r = catalog.GetMode(folder, 0, &mode, 0, 1, 0);
    if (r == 0 || r == ZUV_CAT_CREATED) r = catalog.OpenDatabase(folder, 0, 0, 1);
    if (r == 0) return 0;
    if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
    else if (r == ZUV_CAT_IN_USE) message(kMsgCatalogInUse, 5, folder);
    else message(otherMessage, 0, otherContext ? otherContext : folder);
    return -1;
}

int openKeywordList(CZuvCatalog& catalog, const char* folder)
{
    int mode = 0;
    short r = catalog.GetMode(nullptr, 1, &mode, 0, 1, 0);
    if (r != 0 && r != ZUV_CAT_CREATED) {
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, folder);
        else message(kMsgGroupStep, 0, "GetMode");
        return -1;
    }
    r = catalog.OpenDatabase(nullptr, 1, 0, 1);
    if (r == 0) return 0;
    if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
    else if (r == ZUV_CAT_IN_USE) message(kMsgCatalogInUse, 5, folder);
    else message(kMsgCatalogRead, 0, folder);
    return -1;
}

bool thumbnailComplete(const CZuvImage& image)
{
    const ZUV_IMAGE* img = image;
    return img && img->header && img->bits;
}

// Writes one page's rows (by the rule of the grouping record) with its keywords. 0, -1 after a
// message; keywordsKept is cleared when the keywords could not be written.
int writePageRows(CZuvCatalog& catalog, ZUV_DATAINF& info, ZUV_GROUP_PAGE& page, bool& keywordsKept,
                  const char* failContext)
{
    const bool colour = page.colourBits == 1 || page.colourBits == 4 || page.colourBits == 8 || page.colourBits == 24;
    short r;
    if (colour && thumbnailComplete(page.thumbnail)) {
        uint32_t first = 0;
        std::memcpy(&first, page.features.bytes, sizeof first);
        r = catalog.WriteCatalog(&info, &page.topic, first ? &page.features : nullptr, &page.thumbnail, nullptr);
    } else {
        info.paperSize = 127;
        info.colourBits = 0;
        r = catalog.WriteCatalog2(&info, nullptr);
    }
    if (r != 0) {
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, failContext);
        else message(kMsgCatalogWrite, 0, failContext);
        return -1;
    }
    if (page.keywordCount > 0) {
        CZuvKeyword list;
        list.Init();
        for (uint32_t k = 0; k < page.keywordCount; ++k)
            if (!list.SetKeyword(page.keywords[k][0], page.keywords[k][1])) {
                list.End();
                return -1;
            }
        ZUV_GDATA g {};
        copyText(g.path, sizeof g.path, info.path);
        g.page = info.page;
        g.count = info.totalPages;
        if (catalog.SetKeyCatalog(&g, &list, page.keywordCount, 0) != 0) keywordsKept = false;
        list.End();
    }
    return 0;
}

// Reads one page's rows into the entry: 0, or the failing catalog code.
short readPageRows(CZuvCatalog& catalog, ZUV_DATAINF& info, ZUV_GROUP_PAGE& page, bool withKeywords)
{
    short r = catalog.GetThumbCatalog(&info, &page.thumbnail);
    // A page without rows (the folder's refresh has not seen it, or the file has no analysis)
    // goes on without them: its new rows are plain ones.
    if (r == 1 || r == ZUV_CAT_NO_IMAGE || r == ZUV_CAT_NOT_FOUND || r == ZUV_CAT_VANISHED) {
        page.colourBits = 0;
        page.paper = 127;
        page.keywordCount = 0;
        return 0;
    }
    if (r != 0) return r;
    page.paper = info.paperSize;
    page.colourBits = info.colourBits;
    ZUV_GDATA g {};
    copyText(g.path, sizeof g.path, info.path);
    g.page = info.page;
    g.count = info.totalPages;
    std::memset(&page.features, 0, sizeof page.features);
    r = catalog.GetAtrCatalog(&g, &page.topic, thumbnailComplete(page.thumbnail) ? &page.features : nullptr, 0);
    if (r != 0 && r != 1 && r != ZUV_CAT_NOT_FOUND && r != ZUV_CAT_VANISHED && r != ZUV_CAT_NO_KEYWORDS) return r;
    if (!withKeywords) return 0;
    page.keywordCount = 0;
    CZuvKeyword list;
    list.Init();
    uint32_t n = 0;
    r = catalog.GetKeyCatalog(&g, &list, &n, 0);
    if (r == 0) {
        page.keywordCount = std::min<uint32_t>(n, 30);
        for (uint32_t k = 0; k < page.keywordCount; ++k) list.GetKeyword(k, page.keywords[k][0], page.keywords[k][1]);
    } else if (r != 1 && r != ZUV_CAT_NOT_FOUND && r != ZUV_CAT_VANISHED && r != ZUV_CAT_NO_KEYWORDS) {
        list.End();
        return r;
    }
    list.End();
    return 0;
}

std::string groupFolderOf(const char* path)
{
    char folder[260], name[260], ext[260];
    CZuvGroup::SeparateFile(path, folder, name, ext);
    return folder;
}

bool isMember(const ZUV_GROUP2* record, const fs::path& path)
{
    for (int m = 0; m < record->memberCount; ++m)
        if (kv::paths::samePath(record->members[m].path, path)) return true;
    return false;
}

// The rows a grouping, a splitting or an undo writes once its files have changed, held in one
// catalog transaction (CZuvCatalog::BeginBatch) in place of one per row. Every way out keeps what
// was written by then, as rows written one by one were kept, so that the rows follow the files on
// disk; it is kept before the catalog is closed, since a close inside a batch waits for its end.
// A commit the engine refuses undoes the whole batch, the dropped rows of the files that went with
// it: those are dropped again one by one, so that no row names a file that is not there.
class GroupRowsBatch {
public:
    explicit GroupRowsBatch(CZuvCatalog* catalog) : m_catalog(catalog && catalog->BeginBatch() == 0 ? catalog : nullptr) {}
    ~GroupRowsBatch() { keep(); }
    GroupRowsBatch(const GroupRowsBatch&) = delete;
    GroupRowsBatch& operator=(const GroupRowsBatch&) = delete;
    // A file removed by the operation, whose rows the batch drops.
    void gone(const char* path)
    {
        if (m_catalog) m_gone.emplace_back(path);
    }
    // 0, or the catalog code of a refused commit.
    short keep()
    {
        CZuvCatalog* c = m_catalog;
        m_catalog = nullptr;
        if (!c || !c->InBatch()) return 0;
        const short e = c->EndBatch(1);
        if (e != 0)
            for (const std::string& p : m_gone) c->DeleteCatalog(p.c_str(), 0);
        m_gone.clear();
        return e;
    }

private:
    CZuvCatalog* m_catalog;
    std::vector<std::string> m_gone;
};

void rowsNotKept(short code, const std::string& folder)
{
    if (code == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
    else if (code == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, folder.c_str());
    else message(kMsgCatalogWrite, 0, folder.c_str());
}

} // namespace

// ---- construction and helpers ----

CZuvGroup::CZuvGroup(CWnd* owner, int noCatalog) : m_owner(owner), m_noCatalog(noCatalog)
{
    // GROUPFILETYPE is kept for the settings sheet; grouping always makes a TIFF file.
    readSettingInt("GROUPFILETYPE", 6, true);
    m_groupCode = 6;
    m_ungroupMode = readSettingInt("UNGROUPFILETYPE", 0, true);
    const char* settings[] = {"BWIMG", "16COLORIMG", "COLORIMG", "TRUECOLOR"};
    for (int i = 0; i < 4; ++i) m_codes[i] = codeOfIndex(settings[i], readSettingInt(settings[i], 0, true));
    m_thumbSize = readSettingInt("THUMBSIZE", 0, true);
    // The annotations of a KVP page that becomes a page of another format: 1 (also when the value
    // cannot be read) burns them into the picture; the settings sheet shows every other value as
    // 0, which leaves them out.
    m_hjSave = readSettingInt("HjSave", 1, false) == 1 ? 1 : 0;
}

CZuvGroup::~CZuvGroup()
{
    if (m_lead) zuv_DeleteLead(m_lead);
}

CKvessaImageFile* CZuvGroup::Service()
{
    if (!m_lead) m_lead = zuv_NewLead(m_owner);
    return static_cast<CKvessaImageFile*>(m_lead);
}

int CZuvGroup::IsExistFile(const char* path)
{
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 ? 1 : 0;
}

void CZuvGroup::SeparateFile(const char* path, char* folder, char* name, char* extension)
{
    std::memset(folder, 0, 260);
    std::memset(name, 0, 260);
    std::memset(extension, 0, 260);
    const std::string p = path ? path : "";
    const auto slash = p.rfind('/');
    const std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
    if (slash != std::string::npos) copyText(folder, 260, p.substr(0, slash).c_str());
    const auto dot = file.rfind('.');
    copyText(name, 260, (dot == std::string::npos ? file : file.substr(0, dot)).c_str());
    if (dot != std::string::npos) copyText(extension, 260, file.substr(dot + 1).c_str());
}

void CZuvGroup::MakeTempFileName(char* out, const char* prefix, const char* extension)
{
    std::memset(out, 0, 260);
    for (;;) {
        auto made = fo::uniqueTempName({}, prefix ? prefix : "~gr");
        if (!made) return;
        std::string name = made->string();
        ::unlink(name.c_str());
        if (extension && *extension && name.size() >= 3) name = name.substr(0, name.size() - 3) + extension;
        if (!IsExistFile(name.c_str())) {
            copyText(out, 260, name.c_str());
            return;
        }
    }
}

short CZuvGroup::IsExistLZW(const char* path, int pageCount)
{
    // The imaging kit's file information, page by page: an LZW-coded TIFF page answers 1; a page
    // the kit cannot read ends the question with 0, the pages after it not asked.
    for (int page = 1; path && page <= pageCount; ++page) {
        auto info = kv::imagekit::fileInfo(path, page);
        if (!info) return 0;
        if (info->compression == "LZW") return 1;
    }
    return 0;
}

// ---- Group ----

short CZuvGroup::Group(ZUV_GROUP2* record, int pageToShow)
{
    if (!record || record->pageCount < 1 || record->memberCount < 1 || !record->pages || !record->members) return -1;
    const std::string folder = groupFolderOf(record->target);
    std::unique_ptr<CZuvCatalog> catalog;
    if (!m_noCatalog) {
        catalog = std::make_unique<CZuvCatalog>();
        if (openImageCatalog(*catalog, folder.c_str(), kMsgCatalogRead, nullptr) != 0) return -1;
        long version = 0;
        // An empty catalog (just made, or without rows) is no failure.
        if (const short init = catalog->CheckInit(folder.c_str(), nullptr, 0, 1, &version);
            init != 0 && init != ZUV_CAT_CREATED && init != ZUV_CAT_NOT_FOUND) {
            message(kMsgGroupFailed, 0, "CheckInit");
            catalog->CloseDatabase(0);
            return -1;
        }
        for (int i = 0; i < record->pageCount; ++i) {
            ZUV_GROUP_PAGE& page = record->pages[i];
            if (!page.source[0]) continue;
            ZUV_DATAINF info {};
            copyText(info.path, sizeof info.path, page.source);
            info.page = uint32_t(page.page);
            info.totalPages = uint32_t(page.sourceTotal);
            const short r = readPageRows(*catalog, info, page, true);
            if (r != 0) {
                if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
                else message(kMsgCatalogRead, 0, folder.c_str());
                catalog->CloseDatabase(0);
                return -1;
            }
        }
    }
    // Every member is backed up, verified, before anything changes.
    std::vector<std::string> backups;
    auto dropBackups = [&] {
        for (const std::string& b : backups) ::unlink(b.c_str());
        for (int m = 0; m < record->memberCount; ++m) record->members[m].backup[0] = 0;
    };
    // Cancel is offered while nothing has changed yet: up to the building of the new file.
    kv::ui::CProgressDlg progress(107);
    progress.SetWindowText("ﾌｧｲﾙを結合しています...");
    progress.Create(0, 1);
    progress.SetRange(0, record->memberCount + 1);
    auto cancelled = [&] {
        if (!progress.CheckCancelButton()) return false;
        dropBackups();
        if (catalog) catalog->CloseDatabase(0);
        return true;
    };
    for (int m = 0; m < record->memberCount; ++m) {
        progress.SetPos(m);
        progress.SetStatus(fs::path(record->members[m].path).filename().string());
        if (cancelled()) return -1;
        auto backup = fo::makeVerifiedBackup(record->members[m].path, "~gr", false);
        if (!backup) {
            dropBackups();
            message(kMsgGroupFailed, 0, record->members[m].path);
            if (catalog) catalog->CloseDatabase(0);
            return -1;
        }
        backups.push_back(backup->string());
        copyText(record->members[m].backup, sizeof record->members[m].backup, backup->c_str());
    }
    // The backups go on disk together, before anything they guard changes.
    if (!fo::flushBackups()) {
        dropBackups();
        message(kMsgGroupFailed, 0, record->target);
        if (catalog) catalog->CloseDatabase(0);
        return -1;
    }
    progress.SetPos(record->memberCount);
    progress.SetStatus(fs::path(record->target).filename().string());
    if (cancelled()) return -1;
    // From here the members' rows are dropped and the new file's written in one batch.
    GroupRowsBatch batch(catalog.get());
    if (GroupToTif(record, catalog.get()) != 0) {
        dropBackups();
        batch.keep();
        if (catalog) catalog->CloseDatabase(0);
        return -1;
    }
    if (!catalog) return 0;
    for (int m = 0; m < record->memberCount; ++m) batch.gone(record->members[m].path);

    if (openKeywordList(*catalog, folder.c_str()) != 0) {
        batch.keep();
        catalog->CloseDatabase(0);
        return -1;
    }
    bool keywordsKept = true;
    for (int j = 1; j <= record->pageCount; ++j) {
        ZUV_GROUP_PAGE& page = record->pages[j - 1];
        ZUV_DATAINF info {};
        copyText(info.path, sizeof info.path, record->target);
        info.page = uint32_t(j);
        info.totalPages = uint32_t(record->pageCount);
        info.paperSize = page.paper;
        info.colourBits = page.colourBits;
        if (writePageRows(*catalog, info, page, keywordsKept, record->target) != 0) {
            batch.keep();
            catalog->CloseDatabase(1);
            catalog->CloseDatabase(0);
            return -1;
        }
    }
    if (!keywordsKept) message(kMsgKeywordsNotKept);
    CFileStatus status;
    CFileStatus::GetStatus(record->target, status);
    ZUV_DATAINF end {};
    copyText(end.path, sizeof end.path, record->target);
    end.page = uint32_t(std::clamp(pageToShow, 1, record->pageCount));
    end.totalPages = uint32_t(record->pageCount);
    end.created = status.m_ctime;
    end.modified = status.m_mtime;
    const short e = catalog->WriteCatalogEnd(&end);
    const short kept = batch.keep();
    catalog->CloseDatabase(1);
    if (e != 0) {
        if (e == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (e == ZUV_CAT_DISK_FULL) message(kMsgDiskFull);
        else message(kMsgCatalogWrite);
        catalog->CloseDatabase(0);
        return -1;
    }
    if (kept != 0) {
        rowsNotKept(kept, folder);
        catalog->CloseDatabase(0);
        return -1;
    }
    record->targetDisplay.m_page = end.page;
    record->targetDisplay.m_totalPages = end.totalPages;
    record->targetDisplay.m_size = uint32_t(std::min<uint64_t>(status.m_size, 0xFFFFFFFFu));
    record->targetDisplay.m_modified = status.m_mtime;
    catalog->CloseDatabase(0);
    return 0;
}

short CZuvGroup::GroupToTif(ZUV_GROUP2* record, CZuvCatalog* catalog)
{
    CKvessaImageFile* service = Service();
    if (!service) return -1;
    const fs::path target(record->target);
    // The work file lies in the target's folder, so the rename into place never crosses file
    // systems and a failure leaves only the work file, which goes again.
    auto work = fo::createTempFile(".~gr", ".tif", target.parent_path());
    if (!work) {
        message(kMsgStepFailed, 0, record->target);
        return -1;
    }
    struct WorkFile {
        fs::path path;
        bool keep = false;
        ~WorkFile()
        {
            if (!keep) ::unlink(path.c_str());
        }
    } workFile {*work};
    ::unlink(work->c_str());

    // One save of every page: the service copies a page's stored data as it is when its coding is
    // the one asked for (a G4 page stays G4, a JPEG page stays JPEG) and codes the others again
    // (two-colour MMR, palette PackBits, full colour JPEG of normal quality).
    // A KVP page reaches the service as a BMP file made through the KVP class in the private
    // temporary folder; those files go again whatever happens.
    struct Scratch {
        std::vector<fs::path> files;
        ~Scratch()
        {
            for (const fs::path& f : files) ::unlink(f.c_str());
        }
    } scratch;
    std::vector<IMG_PAGEIO> pages;
    // The marks loaded for the pages (a TIFF page keeps its own) go once the file is written,
    // whatever happens.
    struct Marks {
        std::vector<IMG_PAGEIO>& pages;
        ~Marks()
        {
            for (IMG_PAGEIO& io : pages) releasePageAnnotation(io);
        }
    } marks {pages};
    std::vector<const char*> sources;  // the member each page of the save comes from
    for (int i = 0; i < record->pageCount; ++i) {
        const ZUV_GROUP_PAGE& p = record->pages[i];
        if (!p.source[0]) continue;
        IMG_PAGEIO io {};
        copyText(io.path, sizeof io.path, p.source);
        io.page = p.page;
        io.annotation = HGLOBAL(0xFFFFFFFFu);
        char folder[260], name[260], ext[260];
        SeparateFile(p.source, folder, name, ext);
        if (kv::paths::equalsIgnoringCase(ext, "KVP")) {
            auto bitmap = fo::createTempFile("~gr", ".bmp");
            if (!bitmap) {
                message(kMsgStepFailed, 0, record->target);
                return -1;
            }
            scratch.files.push_back(*bitmap);
            if (const char* failed = kvpPageToBitmap(p.source, p.page, bitmap->c_str(), m_hjSave != 0)) {
                message(kMsgGroupFailed, 0, failed);
                return -1;
            }
            copyText(io.path, sizeof io.path, bitmap->c_str());
            io.page = 1;
        } else {
            loadPageAnnotation(service, io);
        }
        pages.push_back(io);
        sources.push_back(p.source);
    }
    if (pages.empty()) return -1;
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
    if (saved != 1 || !IsExistFile(work->c_str())) {
        // A member whose pages the service cannot read as pictures (a PDF file of text and
        // drawings, say) is named: the grouping is refused because of that file, not of the target.
        for (size_t i = 0; i < pages.size(); ++i) {
            if (service->LoadPage(pages[i].path, pages[i].page) == 0) {
                service->ReleasePage();
                continue;
            }
            message(kMsgGroupFailed, 0, sources[i]);
            return -1;
        }
        message(kMsgStepFailed, 0, record->target);
        return -1;
    }
    // The file made must hold every page before it takes the place of anything.
    if (service->FileInfo(work->c_str(), 1) != 0 || service->TotalPages() != int(pages.size())) {
        message(kMsgStepFailed, 0, record->target);
        return -1;
    }
    // A name taken by a file that is not a member is never replaced.
    fs::path finalPath = target;
    if (IsExistFile(target.c_str()) && !isMember(record, target)) finalPath = fo::freeCollisionName(target);
    if (auto s = fo::replaceFile(finalPath, *work); !s) {
        message(kMsgStepFailed, 0, record->target);
        return -1;
    }
    workFile.keep = true;
    copyText(record->target, sizeof record->target, finalPath.c_str());
    // Only now do the members go (a member named like the target is already replaced).
    for (int m = 0; m < record->memberCount; ++m) {
        const char* member = record->members[m].path;
        if (!kv::paths::samePath(member, finalPath)) ::unlink(member);
        if (catalog) catalog->DeleteCatalog(member, 0);
    }
    return 0;
}

// ---- UndoGroup ----

short CZuvGroup::UndoGroup(ZUV_GROUP2* record)
{
    if (!record || !record->members || !record->pages) return -1;
    // A grouped file that is read-only stays as it is.
    if (auto ro = fo::isReadOnly(record->target); ro && *ro) return -1;
    // Every backup must be there before anything changes.
    for (int m = 0; m < record->memberCount; ++m)
        if (!record->members[m].backup[0] || !IsExistFile(record->members[m].backup)) {
            message(kMsgUndoGroupFailed, 0, record->members[m].path);
            return -1;
        }
    const std::string folder = groupFolderOf(record->target);
    std::unique_ptr<CZuvCatalog> catalog;
    std::optional<GroupRowsBatch> batch;  // once the files are back
    auto fail = [&](short r) -> short {
        if (batch) batch->keep();
        if (catalog) {
            catalog->CloseDatabase(1);
            catalog->CloseDatabase(0);
        }
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull);
        else if (r == ZUV_CAT_IN_USE) message(kMsgCatalogInUse, 5, folder.c_str());
        else message(kMsgUndoGroupFailed, 0, "CatalogError");
        return -1;
    };
    if (!m_noCatalog) {
        catalog = std::make_unique<CZuvCatalog>();
        if (openImageCatalog(*catalog, folder.c_str(), kMsgCatalogRead, nullptr) != 0) return -1;
        for (int c = 0; c < record->pageCount; ++c) {
            ZUV_DATAINF info {};
            copyText(info.path, sizeof info.path, record->target);
            info.page = uint32_t(c + 1);
            info.totalPages = uint32_t(record->pageCount);
            // The keywords stay those kept in the record.
            if (const short r = readPageRows(*catalog, info, record->pages[c], false); r != 0) return fail(r);
        }
    }
    // Members back first (copy beside, rename into place), the grouped file last.
    for (int m = 0; m < record->memberCount; ++m) {
        if (auto s = fo::restoreBackup(record->members[m].backup, record->members[m].path); !s) {
            if (catalog) catalog->CloseDatabase(0);
            message(kMsgUndoGroupFailed, 0, record->members[m].path);
            return -1;
        }
    }
    if (!isMember(record, record->target)) ::unlink(record->target);
    for (int m = 0; m < record->memberCount; ++m) {
        ::unlink(record->members[m].backup);
        record->members[m].backup[0] = 0;
    }
    if (!catalog) return 0;

    // The grouped file's rows go first, even when the members' rows cannot be written: the file
    // is gone.
    batch.emplace(catalog.get());
    catalog->DeleteCatalog(record->target, 0);
    batch->gone(record->target);
    if (openKeywordList(*catalog, folder.c_str()) != 0) {
        batch->keep();
        catalog->CloseDatabase(0);
        return -1;
    }
    bool keywordsKept = true;
    for (int d = 0; d < record->pageCount; ++d) {
        ZUV_GROUP_PAGE& page = record->pages[d];
        if (!page.source[0]) continue;
        ZUV_DATAINF info {};
        copyText(info.path, sizeof info.path, page.source);
        info.page = uint32_t(page.page);
        info.totalPages = uint32_t(page.sourceTotal);
        info.paperSize = page.paper;
        info.colourBits = page.colourBits;
        if (writePageRows(*catalog, info, page, keywordsKept, page.source) != 0) return fail(-1);
        if (page.page == page.displayPage) {
            CFileStatus status;
            CFileStatus::GetStatus(page.source, status);
            for (int m = 0; m < record->memberCount; ++m) {
                ZUV_GROUP_MEMBER& member = record->members[m];
                if (!kv::paths::samePath(member.path, page.source)) continue;
                member.displayEntry = d;
                member.display.m_page = uint32_t(member.displayPage);
                member.display.m_totalPages = uint32_t(member.pageCount);
                member.display.m_size = uint32_t(std::min<uint64_t>(status.m_size, 0xFFFFFFFFu));
                member.display.m_modified = status.m_mtime;
            }
        }
    }
    // Each source's rows are ended (total pages, shown page, the file's times) once all its pages'
    // rows are written: the record may give a source's pages in any order, and a row written after
    // the end would stay without them.
    for (int d = 0; d < record->pageCount; ++d) {
        const ZUV_GROUP_PAGE& page = record->pages[d];
        CFileStatus status;
        if (!page.source[0] || page.page != page.sourceTotal || !CFileStatus::GetStatus(page.source, status))
            continue;
        ZUV_DATAINF end {};
        copyText(end.path, sizeof end.path, page.source);
        end.page = uint32_t(std::max(page.displayPage, 1));
        end.totalPages = uint32_t(page.sourceTotal);
        end.created = status.m_ctime;
        end.modified = status.m_mtime;
        if (const short r = catalog->WriteCatalogEnd(&end); r != 0) return fail(r);
    }
    if (const short kept = batch->keep(); kept != 0) return fail(kept);
    catalog->CloseDatabase(1);
    catalog->CloseDatabase(0);
    if (!keywordsKept) message(kMsgKeywordsNotKept);
    return 0;
}

// ---- UnGroup ----

namespace {

// The pieces an ungrouping has made so far, in a work file of the undo folder that the ungrouping
// holds while it runs: a program killed in the middle leaves the list, and RemoveUnfinishedPieces
// finds the pieces at the next start. Each piece is written under a hidden name beside its place
// (written down first), then its size and time are written down with the name it takes, and only
// then is it renamed to that name: a piece in its place is always in the list. Records are
// NUL-separated fields (a name may hold any other byte): "S" source, "W" hidden name, or "P" size
// time piece.
constexpr std::string_view kPieceListPrefix = "~ugpieces";
constexpr std::string_view kPieceListSuffix = ".lst";
constexpr std::string_view kHiddenPiecePrefix = ".~ug";

class PieceList {
public:
    PieceList()
    {
        auto folder = fo::undoFolder();
        if (!folder) return;
        auto made = fo::createWorkFile(kPieceListPrefix, kPieceListSuffix, *folder);
        if (!made) return;
        m_file = std::move(*made);
        m_out.open(m_file.path, std::ios::binary | std::ios::app);
    }
    ~PieceList()
    {
        if (m_file.path.empty()) return;
        m_out.close();
        (void)fo::removeFile(m_file.path);
    }
    PieceList(const PieceList&) = delete;
    PieceList& operator=(const PieceList&) = delete;
    void source(const char* path) { put({"S", path}); }
    void hidden(const std::string& path) { put({"W", path}); }
    // The piece written under its hidden name, as it will stand under its own.
    bool piece(const std::string& hidden, const char* path)
    {
        auto st = fo::status(hidden);
        if (!st) return false;
        put({"P", std::to_string(st->size), std::to_string(st->modified.time_since_epoch().count()), path});
        return true;
    }

private:
    void put(std::initializer_list<std::string> fields)
    {
        if (!m_out.is_open()) return;
        for (const std::string& f : fields) m_out.write(f.c_str(), std::streamsize(f.size() + 1));
        m_out.flush();
    }
    fo::WorkFile m_file;
    std::ofstream m_out;
};

bool isPieceList(const std::string& name)
{
    return name.size() > kPieceListPrefix.size() + kPieceListSuffix.size() && name.starts_with(kPieceListPrefix) &&
           name.ends_with(kPieceListSuffix);
}

// A free hidden name beside the piece's place, with its extension (the writers go by it).
std::string hiddenPieceName(const char* piecePath)
{
    const fs::path place(piecePath);
    static unsigned counter = 0;
    for (;;) {
        char name[64];
        std::snprintf(name, sizeof name, "%.*s%x-%x", int(kHiddenPiecePrefix.size()), kHiddenPiecePrefix.data(),
                      unsigned(::getpid()), ++counter);
        const fs::path hidden = place.parent_path() / (name + place.extension().string());
        if (!CZuvGroup::IsExistFile(hidden.c_str())) return hidden.string();
    }
}

} // namespace

void CZuvGroup::RemoveUnfinishedPieces()
{
    auto folder = fo::undoFolder();
    if (!folder) return;
    // The lists are read first; those whose ungrouping has ended without removing them (killed)
    // are the ones the stale-file sweep takes.
    std::vector<std::pair<fs::path, std::string>> lists;
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec))
        if (isPieceList(it->path().filename().string()))
            if (auto text = fo::readFile(it->path())) lists.emplace_back(it->path(), std::move(*text));
    if (lists.empty()) return;
    (void)fo::removeStaleWorkFiles(*folder, {[](const std::string& name) { return isPieceList(name); }, {}});
    for (const auto& [list, text] : lists) {
        if (fs::exists(list, ec)) continue;  // an ungrouping still at work
        std::vector<std::string> fields;
        for (size_t at = 0; at < text.size();) {
            const size_t nul = text.find('\0', at);
            if (nul == std::string::npos) break;  // a record cut short
            fields.push_back(text.substr(at, nul - at));
            at = nul + 1;
        }
        bool sourceWhole = false;
        for (size_t i = 0; i < fields.size();) {
            if (fields[i] == "S" && i + 1 < fields.size()) {
                sourceWhole = fs::is_regular_file(fields[i + 1], ec);
                i += 2;
            } else if (fields[i] == "W" && i + 1 < fields.size()) {
                // A piece cut short, or not yet in its place: never the person's.
                if (fs::path(fields[i + 1]).filename().string().starts_with(kHiddenPiecePrefix))
                    (void)fo::removeFile(fields[i + 1]);
                i += 2;
            } else if (fields[i] == "P" && i + 3 < fields.size()) {
                const std::string& piece = fields[i + 3];
                auto st = fo::status(piece);
                if (sourceWhole && st && std::to_string(st->size) == fields[i + 1] &&
                    std::to_string(st->modified.time_since_epoch().count()) == fields[i + 2])
                    (void)fo::removeFile(piece);
                i += 4;
            } else {
                break;
            }
        }
    }
}


namespace {

// The document libraries' entries this part needs, bound by name from the thumbnail library's
// folder, where they are installed.
struct DocumentLibraries {
    int (*checkImage)(const char*) = nullptr;
    int (*fileList)(const char*, int, int*, char**) = nullptr;
    int (*open)() = nullptr;
    int (*close)() = nullptr;
    int (*unGroup)(const char*, int*, char**) = nullptr;
    int (*group)(const char*, int, const char*) = nullptr;
};

const DocumentLibraries& documentLibraries()
{
    static const DocumentLibraries libs = [] {
        DocumentLibraries l;
        const fs::path folder = kv::paths::moduleDir(reinterpret_cast<const void*>(&Check_MOFW));
        if (HMODULE mk = LoadLibraryA((folder / "Mofmklib.so").c_str())) {
            l.checkImage = reinterpret_cast<int (*)(const char*)>(GetProcAddress(mk, MAKEINTRESOURCEA(10)));
            l.fileList = reinterpret_cast<int (*)(const char*, int, int*, char**)>(GetProcAddress(mk, MAKEINTRESOURCEA(12)));
        }
        if (HMODULE ed = LoadLibraryA((folder / "Mofedlib.so").c_str())) {
            l.open = reinterpret_cast<int (*)()>(GetProcAddress(ed, "OpenMofedlib"));
            l.close = reinterpret_cast<int (*)()>(GetProcAddress(ed, "CloseMofedlib"));
            l.unGroup = reinterpret_cast<int (*)(const char*, int*, char**)>(GetProcAddress(ed, "Mof_EditUnGroup"));
            l.group = reinterpret_cast<int (*)(const char*, int, const char*)>(GetProcAddress(ed, "Mof_EditGroup"));
        }
        return l;
    }();
    return libs;
}

// Format code -> extension and service format id.
const char* extensionOfCode(int code)
{
    switch (code) {
    case 1: return "BMP";
    case 2: return "PCX";
    case 4: return "JPG";
    case 18: return "KVP";
    default: return "TIF";
    }
}

int serviceFormatOf(const std::string& ext)
{
    if (kv::paths::equalsIgnoringCase(ext, "BMP")) return 10;
    if (kv::paths::equalsIgnoringCase(ext, "PCX")) return 210;
    if (kv::paths::equalsIgnoringCase(ext, "JPG")) return 30;
    if (kv::paths::equalsIgnoringCase(ext, "PDF")) return 50;
    return 20;
}

// One page of a KVP container saved as a container of its own through the KVP class: nullptr, or
// the name of the call that failed.
const char* ungroupKvpPiece(const char* source, long page, const char* piece)
{
    ZuvKvpFile from(source, 1);
    IKvpPage* pageImage = nullptr;
    if (const char* failed = kvpOnePageOf(from, page, pageImage)) return failed;
    long status = 0;
    const char* failed = nullptr;
    {
        ZuvKvpFile to(piece, 0);
        if (!to.open) failed = "OpenFile";
        else if (to.file->SaveFile(pageImage, 0, 0, 18, &status) < 0) failed = "SaveFile";
    }
    pageImage->Release();
    return failed;
}

// True when a KVP container can hold the page: 1, 8 or 24 bits, with the row bytes and the height
// in the 16 bits its size record keeps them in (a full-colour page is at most 21,845 pixels wide).
bool kvpCanHold(const BITMAPINFOHEADER& h)
{
    if (h.biBitCount != 1 && h.biBitCount != 8 && h.biBitCount != 24) return false;
    const uint64_t width = h.biWidth > 0 ? uint64_t(h.biWidth) : 0;
    return kv::kvp::rowBytesFor(width, h.biBitCount) <= 0xFFFF && std::abs(h.biHeight) <= 0xFFFF;
}

enum class PieceSaved { Saved, Failed, NotInKvp };

// One page of a file the service reads, written as a one-page KVP container by the container
// writer of the thumbnail library. A page the container cannot hold is told apart from other
// failures, so the user hears why.
PieceSaved ungroupPageToKvp(CKvessaImageFile* service, const char* source, int page, const char* piece)
{
    if (service->LoadPage(source, page) != 0) return PieceSaved::Failed;
    HGLOBAL dib = service->CopyPage();
    service->ReleasePage();
    if (!dib) return PieceSaved::Failed;
    PieceSaved result = zuv_SaveFile(nullptr, const_cast<char*>(piece), dib, 9, 1, service) == 0 ? PieceSaved::Saved
                                                                                                   : PieceSaved::Failed;
    if (result == PieceSaved::Failed) {
        if (const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib))) {
            if (!kvpCanHold(*h)) result = PieceSaved::NotInKvp;
            GlobalUnlock(dib);
        }
    }
    GlobalFree(dib);
    return result;
}

void readPieceRows(CZuvCatalog& catalog, const char* path, int page, int total, ZUV_UNGROUP_PIECE& piece,
                   bool keywords, short& failure)
{
    ZUV_DATAINF info {};
    copyText(info.path, sizeof info.path, path);
    info.page = uint32_t(page);
    info.totalPages = uint32_t(total);
    ZUV_GROUP_PAGE scratch {};
    const short r = readPageRows(catalog, info, scratch, keywords);
    if (r != 0) {
        failure = r;
        return;
    }
    piece.thumbnail = scratch.thumbnail;
    piece.topic = scratch.topic;
    piece.features = scratch.features;
    piece.paper = scratch.paper;
    piece.colourBits = scratch.colourBits;
    if (keywords) {
        piece.keywordCount = scratch.keywordCount;
        std::memcpy(piece.keywords, scratch.keywords, sizeof piece.keywords);
    }
}

int writePieceRows(CZuvCatalog& catalog, ZUV_DATAINF& info, ZUV_UNGROUP_PIECE& piece, bool& keywordsKept)
{
    ZUV_GROUP_PAGE page {};
    page.thumbnail = piece.thumbnail;
    page.topic = piece.topic;
    page.features = piece.features;
    page.paper = piece.paper;
    page.colourBits = piece.colourBits;
    page.keywordCount = piece.keywordCount;
    std::memcpy(page.keywords, piece.keywords, sizeof page.keywords);
    return writePageRows(catalog, info, page, keywordsKept, info.path);
}

} // namespace

short CZuvGroup::MakeFileName(const char* folder, const char* name, const char* extension, int page, char* out)
{
    std::memset(out, 0, 260);
    const std::string base = std::string(folder) + "/" + name + "_" + std::to_string(page);
    std::string candidate = base + "." + extension;
    if (!IsExistFile(candidate.c_str())) {
        copyText(out, 260, candidate.c_str());
        return 0;
    }
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int first = 0; first < 36; ++first)
        for (int second = 0; second < 36; ++second) {
            if (first == 0 && second == 0) continue;
            candidate = base + "_" + kDigits[first] + kDigits[second] + "." + extension;
            if (!IsExistFile(candidate.c_str())) {
                copyText(out, 260, candidate.c_str());
                return 0;
            }
        }
    return -1;
}

short CZuvGroup::UnGroup(ZUV_UNGROUP2* records, int count)
{
    if (!records || count < 1) return -1;
    CKvessaImageFile* service = Service();
    if (!service) {
        message(kMsgNoImageFile, 0, "Qvgd_File");
        return -1;
    }
    const std::string folder = groupFolderOf(records[0].source);
    std::unique_ptr<CZuvCatalog> catalog;
    if (!m_noCatalog) {
        catalog = std::make_unique<CZuvCatalog>();
        if (openImageCatalog(*catalog, folder.c_str(), kMsgGroupStep, "OpenCatalog") != 0) return -1;
        long version = 0;
        // An empty catalog (just made, or without rows) is no failure.
        if (const short init = catalog->CheckInit(folder.c_str(), nullptr, 0, 1, &version);
            init != 0 && init != ZUV_CAT_CREATED && init != ZUV_CAT_NOT_FOUND) {
            message(kMsgGroupStep, 0, "CheckInit");
            catalog->CloseDatabase(0);
            return -1;
        }
        for (int r = 0; r < count; ++r) {
            const bool displayable = zuv_CheckExtension(records[r].source) == 1;
            for (int k = 1; k <= records[r].pageCount; ++k) {
                short failure = 0;
                ZUV_UNGROUP_PIECE& piece = records[r].pieces[k - 1];
                if (displayable) readPieceRows(*catalog, records[r].source, k, records[r].pageCount, piece, true, failure);
                if (failure != 0) {
                    message(failure == ZUV_CAT_NO_MEMORY ? kMsgNoMemory : kMsgGroupStep, 0,
                            failure == ZUV_CAT_NO_MEMORY ? nullptr : "GetThumbCatalog");
                    catalog->CloseDatabase(0);
                    return -1;
                }
            }
        }
    }
    // 1. Every piece of every source is made before any source goes.
    std::vector<std::string> made;
    PieceList pieceList;
    // A piece written by `write` under a hidden name and put in its place: false when it was not
    // made (nothing is left of it then).
    auto placePiece = [&](const char* piecePath, const std::function<bool(const char*)>& write) {
        const std::string hidden = hiddenPieceName(piecePath);
        pieceList.hidden(hidden);
        const bool placed = write(hidden.c_str()) && IsExistFile(hidden.c_str()) && pieceList.piece(hidden, piecePath) &&
                            fo::moveFile(hidden, piecePath, fo::Overwrite::Fail);
        if (!placed) {
            ::unlink(hidden.c_str());
            return false;
        }
        made.push_back(piecePath);
        return true;
    };
    const DocumentLibraries& docs = documentLibraries();
    auto undoMade = [&](int upTo) {
        for (const std::string& p : made) ::unlink(p.c_str());
        for (int r = 0; r < upTo && r < count; ++r)
            if (records[r].imageDocument && docs.open && docs.group) {
                // The image document is whole again from its pieces.
                std::vector<char> list;
                for (int k = 1; k < records[r].pageCount; ++k) {
                    list.resize(list.size() + 260, 0);
                    copyText(list.data() + list.size() - 260, 260, records[r].pieces[k].path);
                }
                docs.open();
                docs.group(records[r].source, records[r].pageCount - 1, list.data());
                docs.close();
                for (int k = 1; k < records[r].pageCount; ++k) {
                    const std::string doc = records[r].pieces[k].path;
                    ::unlink(doc.c_str());
                    (void)fo::removeTree(kv::paths::changeExtension(doc, ".files"));
                }
            }
        if (catalog) catalog->CloseDatabase(0);
    };
    // Cancel is offered while the pieces are made, before any source goes: the pieces made so
    // far go again and every source stays as it was.
    int totalPages = 0;
    for (int r = 0; r < count; ++r) totalPages += std::max(records[r].pageCount, 1);
    kv::ui::CProgressDlg progress(107);
    progress.SetWindowText("ﾌｧｲﾙを分割しています...");
    progress.Create(0, 1);
    progress.SetRange(0, totalPages);
    auto cancelled = [&](int upTo, int page) {
        progress.SetStatus(fs::path(records[std::min(upTo, count - 1)].source).filename().string() +
                           (page > 0 ? " (" + std::to_string(page) + ")" : std::string()));
        if (!progress.CheckCancelButton()) return false;
        undoMade(upTo);
        return true;
    };
    for (int r = 0; r < count; ++r) {
        ZUV_UNGROUP2& rec = records[r];
        char dir[260], name[260], ext[260];
        SeparateFile(rec.source, dir, name, ext);
        rec.imageDocument = 0;
        if (cancelled(r, 0)) return -1;
        if (zuv_IsExtensionHtml(rec.source) && Check_MOFW(rec.source) == 1) {
            if (docs.checkImage && docs.checkImage(rec.source) == 1 && docs.open && docs.unGroup) {
                int n = 0;
                char* list = nullptr;
                docs.open();
                const int u = docs.unGroup(rec.source, &n, &list);
                docs.close();
                if (u < 0 || n != rec.pageCount) {
                    std::free(list);
                    message(kMsgGroupStep, 0, "Mof_EditUnGroup()");
                    undoMade(r);
                    return -1;
                }
                rec.imageDocument = 1;
                for (int k = 0; k < n; ++k) {
                    copyText(rec.pieces[k].path, 260, list + size_t(k) * 260);
                    rec.pieces[k].page = k + 1;
                    rec.pieces[k].pages = 1;
                }
                std::free(list);
            } else if (docs.fileList) {
                int n = 0;
                char* list = nullptr;
                if (docs.fileList(rec.source, 1, &n, &list) != 0 || n != rec.pageCount) {
                    std::free(list);
                    message(kMsgGroupStep, 0, rec.source);
                    undoMade(r);
                    return -1;
                }
                for (int k = 0; k < n; ++k) {
                    const std::string path = std::string(list + size_t(k) * 520) + "/" + (list + size_t(k) * 520 + 260);
                    copyText(rec.pieces[k].path, 260, path.c_str());
                    rec.pieces[k].page = k + 1;
                    rec.pieces[k].pages = service->FileInfo(path.c_str(), 1) == 0 ? service->TotalPages() : 1;
                }
                std::free(list);
            }
            continue;
        }
        const bool tif = kv::paths::equalsIgnoringCase(ext, "TIF");
        const bool pdf = kv::paths::equalsIgnoringCase(ext, "PDF");
        const bool kvp = kv::paths::equalsIgnoringCase(ext, "KVP");
        if (!tif && !pdf && !kvp) {
            message(4881, 0, rec.source);
            undoMade(r);
            return -1;
        }
        std::string chosen = ext;
        pieceList.source(rec.source);
        for (int k = 1; k <= rec.pageCount; ++k) {
            ZUV_UNGROUP_PIECE& piece = rec.pieces[k - 1];
            if (k > 1 && cancelled(r, k)) return -1;
            // The file and page the service saves the piece from: a KVP page that is not to stay a
            // container reaches it as a BMP file made through the KVP class (gone after the save).
            const char* from = rec.source;
            int fromPage = k;
            struct Scratch {
                std::optional<fs::path> file;
                ~Scratch()
                {
                    if (file) ::unlink(file->c_str());
                }
            } bitmap;
            int formatId = tif ? 20 : 50;
            int codes[3] = {40, tif ? 80 : 63, 63};
            int code = 0;
            if (kvp && m_ungroupMode != 0) {
                // By the page's colour count: 2, 16 or 256 colours, 0 for full colour.
                long colours = -1;
                if (const char* failed = kvpPageColours(rec.source, k, &colours)) {
                    message(kMsgGroupStep, 0, failed);
                    undoMade(r + 1);
                    return -1;
                }
                code = colours == 2 ? m_codes[0] : colours == 16 ? m_codes[1] : colours == 256 ? m_codes[2]
                     : colours == 0 ? m_codes[3] : 0;
                if (code != 0) chosen = extensionOfCode(code);
            }
            if (kvp && kv::paths::equalsIgnoringCase(chosen, "KVP")) {
                // The page becomes a container of its own through the KVP class.
                char piecePath[260];
                if (MakeFileName(dir, name, chosen.c_str(), k, piecePath) != 0) {
                    message(kMsgGroupStep, 0, rec.source);
                    undoMade(r + 1);
                    return -1;
                }
                const char* failed = nullptr;
                if (!placePiece(piecePath, [&](const char* to) { return !(failed = ungroupKvpPiece(rec.source, k, to)); })) {
                    message(kMsgGroupStep, 0, failed ? failed : "SaveFile");
                    undoMade(r + 1);
                    return -1;
                }
                copyText(piece.path, 260, piecePath);
                piece.page = k;
                piece.pages = 1;
                progress.StepIt();
                continue;
            }
            if (kvp) {
                const char* failed = nullptr;
                if (auto scratchFile = fo::createTempFile("~ug", ".bmp")) {
                    bitmap.file = *scratchFile;
                    failed = kvpPageToBitmap(rec.source, k, scratchFile->c_str(), m_hjSave != 0);
                } else {
                    failed = "SaveFile";
                }
                if (failed) {
                    message(kMsgGroupStep, 0, failed);
                    undoMade(r + 1);
                    return -1;
                }
                from = bitmap.file->c_str();
                fromPage = 1;
            } else if (m_ungroupMode != 0) {
                if (service->FileInfo(rec.source, k) != 0) {
                    if (tif) message(kMsgNoMemory);
                    undoMade(r);
                    return -1;
                }
                const int bits = service->BitsPerPixel();
                if (bits == 1) code = m_codes[0];
                else if (bits == 4) code = m_codes[1];
                else if (bits == 8) code = m_codes[2];
                else if (bits > 8) code = m_codes[3];
                if (code != 0) chosen = extensionOfCode(code);
            }
            if (m_ungroupMode != 0) {
                formatId = serviceFormatOf(chosen);
                const int tiffCode = code == 7 ? 20 : code == 8 ? 40 : 0;
                codes[0] = codes[1] = codes[2] = tiffCode;
                if (formatId == 20 && tiffCode == 0) {
                    codes[0] = 40;
                    codes[1] = 80;
                    codes[2] = 63;
                }
                if (formatId == 30) codes[0] = 63;  // JPEG of normal quality
            }
            char piecePath[260];
            if (MakeFileName(dir, name, chosen.c_str(), k, piecePath) != 0) {
                // No free name: this source is not split at all.
                message(kMsgGroupStep, 0, rec.source);
                undoMade(r + 1);
                return -1;
            }
            if (kv::paths::equalsIgnoringCase(chosen, "KVP")) {
                // The page as a container of its own.
                PieceSaved saved = PieceSaved::Saved;
                if (!placePiece(piecePath, [&](const char* to) {
                        return (saved = ungroupPageToKvp(service, rec.source, k, to)) == PieceSaved::Saved;
                    })) {
                    if (saved == PieceSaved::NotInKvp) message(kMsgNotInThisFormat);
                    else message(kMsgGroupStep, 0, "SaveFile");
                    undoMade(r + 1);
                    return -1;
                }
                copyText(piece.path, 260, piecePath);
                piece.page = k;
                piece.pages = 1;
                progress.StepIt();
                continue;
            }
            if (!placePiece(piecePath, [&](const char* to) {
                    return SaveServicePage(service, from, fromPage, to, formatId, codes) == 1;
                })) {
                message(tif ? kMsgNoMemory : kMsgStepFailed, 0, tif ? nullptr : rec.source);
                undoMade(r + 1);
                return -1;
            }
            copyText(piece.path, 260, piecePath);
            piece.page = k;
            piece.pages = 1;
            progress.StepIt();
        }
    }
    progress.DestroyWindow();
    // 2. Each split source (not an image document, which the library split in place) is backed
    //    up by a verified copy, and only then removed.
    for (int r = 0; r < count; ++r) {
        ZUV_UNGROUP2& rec = records[r];
        rec.backup[0] = 0;
        if (rec.imageDocument) continue;
        auto backup = fo::makeVerifiedBackup(rec.source, "~ug");
        if (!backup) {
            for (int b = 0; b < r; ++b)
                if (records[b].backup[0]) ::unlink(records[b].backup);
            message(kMsgGroupStep, 0, rec.source);
            undoMade(count);
            return -1;
        }
        copyText(rec.backup, sizeof rec.backup, backup->c_str());
    }
    // From here the sources' rows are dropped and the pieces' written in one batch.
    GroupRowsBatch batch(catalog.get());
    for (int r = 0; r < count; ++r) {
        if (records[r].imageDocument) continue;
        ::unlink(records[r].source);
        if (catalog) catalog->DeleteCatalog(records[r].source, 0);
        batch.gone(records[r].source);
    }
    if (!catalog) return 0;

    // 3. The pieces get the rows of their pages.
    if (openKeywordList(*catalog, folder.c_str()) != 0) {
        batch.keep();
        catalog->CloseDatabase(0);
        return -1;
    }
    bool keywordsKept = true;
    for (int r = 0; r < count; ++r) {
        if (records[r].imageDocument) catalog->DeleteCatalog(records[r].source, 0);
        for (int k = 0; k < records[r].pageCount; ++k) {
            ZUV_UNGROUP_PIECE& piece = records[r].pieces[k];
            if (!piece.path[0] || piece.pages > 1) continue;
            ZUV_DATAINF info {};
            copyText(info.path, sizeof info.path, piece.path);
            info.page = 1;
            info.totalPages = 1;
            info.paperSize = piece.paper;
            info.colourBits = piece.colourBits;
            if (writePieceRows(*catalog, info, piece, keywordsKept) != 0) continue;
            CFileStatus status;
            CFileStatus::GetStatus(piece.path, status);
            ZUV_DATAINF end = info;
            end.created = status.m_ctime;
            end.modified = status.m_mtime;
            catalog->WriteCatalogEnd(&end);
            piece.display.m_size = uint32_t(std::min<uint64_t>(status.m_size, 0xFFFFFFFFu));
            piece.display.m_modified = status.m_mtime;
        }
    }
    // The files are split whatever the catalog answers: pieces without rows get them from the
    // next refresh.
    if (const short kept = batch.keep(); kept != 0) rowsNotKept(kept, folder);
    else if (!keywordsKept) message(kMsgKeywordsNotKept);
    catalog->CloseDatabase(1);
    catalog->CloseDatabase(0);
    return 0;
}

short CZuvGroup::UndoUnGroup(ZUV_UNGROUP2* records, int count)
{
    if (!records || count < 1) return -1;
    // A read-only piece blocks the undo before anything changes; so does a missing backup.
    for (int r = 0; r < count; ++r) {
        const bool document = zuv_IsExtensionHtml(records[r].source) != 0;
        if (!document)
            for (int k = 0; k < records[r].pageCount; ++k)
                if (auto ro = fo::isReadOnly(records[r].pieces[k].path); ro && *ro) return -1;
        if (!records[r].imageDocument && (!records[r].backup[0] || !IsExistFile(records[r].backup))) {
            message(4876, 0, records[r].source);
            return -1;
        }
    }
    const std::string folder = groupFolderOf(records[0].source);
    std::unique_ptr<CZuvCatalog> catalog;
    if (!m_noCatalog) {
        catalog = std::make_unique<CZuvCatalog>();
        if (openImageCatalog(*catalog, folder.c_str(), kMsgGroupStep, "OpenCatalog") != 0) return -1;
        for (int r = 0; r < count; ++r)
            for (int k = 0; k < records[r].pageCount; ++k) {
                ZUV_UNGROUP_PIECE& piece = records[r].pieces[k];
                if (!piece.path[0] || !zuv_CheckExtension(piece.path) || piece.pages > 1) continue;
                short failure = 0;
                readPieceRows(*catalog, piece.path, 1, 1, piece, false, failure);
                if (failure != 0) {
                    catalog->CloseDatabase(0);
                    message(failure == ZUV_CAT_NO_MEMORY ? kMsgNoMemory : 4876, 0,
                            failure == ZUV_CAT_NO_MEMORY ? nullptr : "CatalogError");
                    return -1;
                }
            }
    }
    // Sources back first (copy beside, rename into place), the pieces last.
    const DocumentLibraries& docs = documentLibraries();
    for (int r = 0; r < count; ++r) {
        ZUV_UNGROUP2& rec = records[r];
        if (rec.imageDocument) {
            std::vector<char> list;
            for (int k = 1; k < rec.pageCount; ++k) {
                list.resize(list.size() + 260, 0);
                copyText(list.data() + list.size() - 260, 260, rec.pieces[k].path);
            }
            int g = -1;
            if (docs.open && docs.group) {
                docs.open();
                g = docs.group(rec.source, rec.pageCount - 1, list.data());
                docs.close();
            }
            if (g < 0) {
                if (catalog) catalog->CloseDatabase(0);
                message(4876, 0, "Mof_EditGroup");
                return -1;
            }
            continue;
        }
        if (auto s = fo::restoreBackup(rec.backup, rec.source); !s) {
            if (catalog) catalog->CloseDatabase(0);
            message(4876, 0, rec.source);
            return -1;
        }
    }
    // From here the pieces' rows are dropped and the sources' written in one batch.
    GroupRowsBatch batch(catalog.get());
    for (int r = 0; r < count; ++r) {
        ZUV_UNGROUP2& rec = records[r];
        const std::string companion = kv::paths::changeExtension(rec.source, ".files");
        for (int k = 0; k < rec.pageCount; ++k) {
            const char* piece = rec.pieces[k].path;
            if (!piece[0] || kv::paths::samePath(piece, rec.source)) continue;
            // The member files of a document split without the library are its own pages again:
            // they stay, and only the rows the split gave them go (the document's carry them).
            if (!rec.imageDocument && fs::path(piece).parent_path() == fs::path(companion)) {
                if (catalog) catalog->DeleteCatalog(piece, 0);
                continue;
            }
            ::unlink(piece);
            if (rec.imageDocument) (void)fo::removeTree(kv::paths::changeExtension(piece, ".files"));
            if (catalog) catalog->DeleteCatalog(piece, 0);
            batch.gone(piece);
        }
        if (rec.backup[0]) ::unlink(rec.backup);
        rec.backup[0] = 0;
    }
    if (!catalog) return 0;
    if (openKeywordList(*catalog, folder.c_str()) != 0) {
        batch.keep();
        catalog->CloseDatabase(0);
        return -1;
    }
    bool keywordsKept = true;
    for (int r = 0; r < count; ++r) {
        ZUV_UNGROUP2& rec = records[r];
        if (rec.imageDocument) catalog->DeleteCatalog(rec.source, 0);
        for (int k = 0; k < rec.pageCount; ++k) {
            ZUV_UNGROUP_PIECE& piece = rec.pieces[k];
            ZUV_DATAINF info {};
            copyText(info.path, sizeof info.path, rec.source);
            info.page = uint32_t(piece.page);
            info.totalPages = uint32_t(rec.pageCount);
            info.paperSize = piece.paper;
            info.colourBits = piece.colourBits;
            if (writePieceRows(*catalog, info, piece, keywordsKept) != 0) {
                batch.keep();
                catalog->CloseDatabase(1);
                catalog->CloseDatabase(0);
                return -1;
            }
            if (piece.page == rec.pageCount) {
                CFileStatus status;
                CFileStatus::GetStatus(rec.source, status);
                ZUV_DATAINF end = info;
                end.page = uint32_t(std::max(rec.displayPage, 1));
                end.created = status.m_ctime;
                end.modified = status.m_mtime;
                catalog->WriteCatalogEnd(&end);
                rec.pieces[0].display.m_page = end.page;
                rec.pieces[0].display.m_totalPages = uint32_t(rec.pageCount);
                rec.pieces[0].display.m_size = uint32_t(std::min<uint64_t>(status.m_size, 0xFFFFFFFFu));
                rec.pieces[0].display.m_modified = status.m_mtime;
            }
        }
    }
    const short kept = batch.keep();
    catalog->CloseDatabase(1);
    catalog->CloseDatabase(0);
    if (kept != 0) {
        rowsNotKept(kept, folder);
        return -1;
    }
    if (!keywordsKept) message(kMsgKeywordsNotKept);
    return 0;
}

// ---- rows of one page, for the other page operations of the group object ----

namespace zuvctl {

int SaveServicePage(CKvessaImageFile* service, const char* source, int page, const char* target, int formatId,
                    const int codes[3])
{
    IMG_PAGEIO io {};
    copyText(io.path, sizeof io.path, source);
    io.page = page;
    io.annotation = HGLOBAL(0xFFFFFFFFu);
    // A TIFF page keeps its marks in a TIFF file.
    if (formatId == QVGD_FORMAT_TIFF) loadPageAnnotation(service, io);
    IMG_SAVEFILE save {};
    save.saveMode = 2;
    copyText(save.path, sizeof save.path, target);
    save.pageCount = 1;
    save.pages = &io;
    save.desc.formatId = formatId;
    save.desc.compressionCount = formatId == 20 || formatId == 50 ? 3 : 1;
    for (int c = 0; c < 3; ++c) save.desc.compression[c] = codes[c];
    const int saved = service->Call(QVGD_CMD_SAVEFILE, &save);
    if (save.savedNames) GlobalFree(save.savedNames);
    releasePageAnnotation(io);
    return saved;
}

short ReadGroupPageRows(CZuvCatalog& catalog, ZUV_DATAINF& info, ZUV_GROUP_PAGE& page, bool withKeywords)
{
    return readPageRows(catalog, info, page, withKeywords);
}

int WriteGroupPageRows(CZuvCatalog& catalog, ZUV_DATAINF& info, ZUV_GROUP_PAGE& page, bool& keywordsKept,
                       const char* failContext)
{
    return writePageRows(catalog, info, page, keywordsKept, failContext);
}

int OpenGroupKeywordList(CZuvCatalog& catalog, const char* folder) { return openKeywordList(catalog, folder); }

} // namespace zuvctl
