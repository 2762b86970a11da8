// CZuvGroup: grouping files into one multi-page TIFF file, and its undo.

#include "filing/control/zuvgroup.h"

#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvpath.h"

#include "imaging/service/qvgdfile.h"
#include "imaging/thumbnails/zuvlead.h"
#include "platform/fileops/shellop.h"
#include "platform/memory/memory.h"
#include "platform/fileops/undo.h"
#include "platform/paths/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace zuvctl;
namespace fs = std::filesystem;
namespace fo = kv::fileops;

namespace {

constexpr int kMsgGroupFailed = 4871;
constexpr int kMsgUndoGroupFailed = 4873;
constexpr int kMsgGroupStep = 4874;
constexpr int kMsgKeywordsNotKept = 5391;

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
    CKvessaImageFile* service = pageCount > 0 ? Service() : nullptr;
    for (int page = 1; service && page <= pageCount; ++page) {
        if (service->FileInfo(path, page) != 0) return 0;
        if (service->CompressionName() == "LZW") return 1;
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
        if (catalog->CheckInit(folder.c_str(), nullptr, 0, 1, &version) != 0) {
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
    for (int m = 0; m < record->memberCount; ++m) {
        auto backup = fo::makeVerifiedBackup(record->members[m].path, "~gr");
        if (!backup) {
            dropBackups();
            message(kMsgGroupFailed, 0, record->members[m].path);
            if (catalog) catalog->CloseDatabase(0);
            return -1;
        }
        backups.push_back(backup->string());
        copyText(record->members[m].backup, sizeof record->members[m].backup, backup->c_str());
    }
    if (GroupToTif(record, catalog.get()) != 0) {
        dropBackups();
        if (catalog) catalog->CloseDatabase(0);
        return -1;
    }
    if (!catalog) return 0;

    if (openKeywordList(*catalog, folder.c_str()) != 0) {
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
    catalog->CloseDatabase(1);
    if (e != 0) {
        if (e == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (e == ZUV_CAT_DISK_FULL) message(kMsgDiskFull);
        else message(kMsgCatalogWrite);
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
    std::vector<IMG_PAGEIO> pages;
    for (int i = 0; i < record->pageCount; ++i) {
        const ZUV_GROUP_PAGE& p = record->pages[i];
        if (!p.source[0]) continue;
        IMG_PAGEIO io {};
        copyText(io.path, sizeof io.path, p.source);
        io.page = p.page;
        io.annotation = HGLOBAL(0xFFFFFFFFu);
        pages.push_back(io);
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
    auto fail = [&](short r) -> short {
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

    if (openKeywordList(*catalog, folder.c_str()) != 0) {
        catalog->CloseDatabase(0);
        return -1;
    }
    catalog->DeleteCatalog(record->target, 0);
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
        CFileStatus status;
        const bool haveStatus = CFileStatus::GetStatus(page.source, status);
        if (page.page == page.displayPage) {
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
        if (page.page == page.sourceTotal && haveStatus) {
            ZUV_DATAINF end {};
            copyText(end.path, sizeof end.path, page.source);
            end.page = uint32_t(std::max(page.displayPage, 1));
            end.totalPages = uint32_t(page.sourceTotal);
            end.created = status.m_ctime;
            end.modified = status.m_mtime;
            if (const short r = catalog->WriteCatalogEnd(&end); r != 0) return fail(r);
        }
    }
    catalog->CloseDatabase(1);
    catalog->CloseDatabase(0);
    if (!keywordsKept) message(kMsgKeywordsNotKept);
    return 0;
}
