// Rows of pages whose image changed.

#include "filing/control/zuvpagerows_p.h"

#include "filing/catalog/zuvcatalog.h"
#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvforeign_p.h"
#include "filing/control/zuvpath.h"
#include "imaging/thumbnails/zuvthumb.h"

#include <new>

namespace zuvctl {

int OpenPageCatalog(CZuvCatalog& catalog, const char* folder, int stepMessage, const char* stepContext)
{
    int mode = 0;
    short r = catalog.GetMode(folder, 0, &mode, 0, 1, 0);
    if (r == 0 || r == ZUV_CAT_CREATED) r = catalog.OpenDatabase(folder, 0, 0, 1);
    if (r == 0) return 0;
    if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
    else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull);
    else if (r == ZUV_CAT_IN_USE) message(kMsgCatalogInUse, 5, folder);
    else message(stepMessage, 0, stepContext);
    return -1;
}

int RebuildPageRows(CZuvCatalog& catalog, const char* path, int pageCount, const int32_t* flags, void* lead,
                    CWnd* owner, int stepMessage, const std::function<void(int page)>& step)
{
    const bool wantFeatures = readSettingInt("ImageFind", 0, true) == 0;
    CFileStatus status;
    CFileStatus::GetStatus(path, status);
    // The rows a failure leaves written stay, as each page's would on its own.
    struct Batch {
        CZuvCatalog& catalog;
        bool open;
        explicit Batch(CZuvCatalog& c) : catalog(c), open(c.BeginBatch() == 0) {}
        short end() { return open ? (open = false, catalog.EndBatch(1)) : 0; }
        ~Batch() { end(); }
    } batch(catalog);
    auto rowsFailed = [&](short r) {
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull);
        else message(stepMessage, 0, "UpdateCatalog");
        return -1;
    };
    // A TIFF with LZW pages has no page rows: the folder's refresh keeps one plain row for it,
    // without thumbnail work. That row takes the file's new times; where the file has no such row
    // (it was listed before it held LZW pages), the refresh that follows the change makes its rows.
    if (zuv_IsExistLZW(path, lead, nullptr, nullptr) == 1) {
        ZUV_DATAINF record {};
        copyText(record.path, sizeof record.path, path);
        record.created = status.m_ctime;
        record.modified = status.m_mtime;
        const short r = catalog.UpdateCatalog(&record, nullptr, nullptr, nullptr, 0);
        if (r != 0 && r != ZUV_CAT_NOT_FOUND) return rowsFailed(r);
        if (const short e = batch.end(); e != 0) return rowsFailed(e);
        return 0;
    }
    for (int page = 1; page <= pageCount; ++page) {
        if (flags && !flags[page - 1]) continue;
        if (step) step(page);
        ImagePtr image(new (std::nothrow) CZuvImage());
        if (!image) {
            message(kMsgNoMemory);
            return -1;
        }
        ZUV_FILEINF info {};
        int made = zuv_THM_MkThumbData2(path, short(page), 160, 160, image.get(), owner, &info, lead, 0);
        // KVP containers and PDFs of other writers are drawn here, as the folder's refresh draws them.
        if (made != 0 && made != -4 && made != -3 && IsForeignKind(path))
            made = ForeignPagePicture(path, page, 160, image.get(), &info);
        if (made != 0) {
            if (made == -4) message(kMsgNoMemory);
            else if (made == -3) message(kMsgThumbDiskFull);
            else message(kMsgStepFailed, 0, "MkThumbData");
            return -1;
        }
        ISFTR features {};
        ISTOPIC topic {};
        if (!ExtractFeature(image.get(), wantFeatures ? &features : nullptr, &topic)) return -1;
        ZUV_DATAINF record {};
        copyText(record.path, sizeof record.path, path);
        record.page = uint32_t(page);
        record.totalPages = uint32_t(pageCount);
        record.created = status.m_ctime;
        record.modified = status.m_mtime;
        record.colourBits = info.colourBits;
        record.paperSize = info.paperCode;
        const short r = catalog.UpdateCatalog(&record, &topic, wantFeatures ? &features : nullptr, image.get(), 0);
        if (r != 0) return rowsFailed(r);
    }
    if (const short r = batch.end(); r != 0) return rowsFailed(r);
    return 0;
}

} // namespace zuvctl
