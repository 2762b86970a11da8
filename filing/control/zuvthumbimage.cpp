// CZuvThumbImage: catalog thumbnails of printed files.

#include "filing/control/zuvthumbimage.h"

#include "filing/catalog/zuvcatalog.h"
#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvmkhtml.h"

#include "imaging/thumbnails/zuvdriver.h"

#include <new>

using namespace zuvctl;

namespace {

// Prints a file into an image in memory and, unless the thumbnail is for the cache only, stores
// that image in the catalog of the file's folder. MakeThumb runs the steps in a fixed order,
// print, look up the catalog, open it, update the row, and each step runs only if the one before
// it succeeded. The size, the owner window and the cache choice come from the constructor and hold
// for every call.
constexpr int kMsgThumbFromOtherFailed = 4904;
constexpr int kMsgThumbCatalogError = 5635;

} // namespace

CZuvThumbImage::CZuvThumbImage(CWnd* owner, int cacheOnly, const char* cacheFolder, unsigned long size)
    : m_owner(owner), m_cacheOnly(cacheOnly), m_size(size)
{
    // A null cacheFolder leaves the member's empty initial text in place.
    if (cacheFolder) copyText(m_cacheFolder, sizeof m_cacheFolder, cacheFolder);
}

CZuvThumbImage::~CZuvThumbImage() = default;

void CZuvThumbImage::SeparateFile(const char* path, char* folder, char* name, char* extension)
{
    CZuvMkHtml::SeparateFile(path, folder, name, extension);
}

int CZuvThumbImage::MakeThumb(const char* path, ZUV_FILEINF* info, void* lead)
{
    if (!path || !*path) return 0;
    ZUV_FILEINF local {};
    ZUV_FILEINF& summary = info ? *info : local;
    // The summary is cleared before the printing starts, so a caller's info holds no old page data
    // even when a later step fails.
    summary = ZUV_FILEINF {};
    ImagePtr image(new (std::nothrow) CZuvImage());
    if (!image) {
        message(kMsgNoMemory);
        return 0;
    }
    const short made = zuv_MkThumbFromOther(path, int(m_size), int(m_size), image.get(), m_owner, &summary, lead,
                                            m_cacheOnly, m_cacheOnly ? m_cacheFolder : nullptr);
    // -9 is the quiet failure; other nonzero results show a message.
    if (made == -9) return 0;
    if (made != 0) {
        message(kMsgThumbFromOtherFailed);
        return 0;
    }
    // A cache-only thumbnail is finished here, and the folder's catalog is neither looked up nor
    // changed.
    if (m_cacheOnly) return 1;

    char folder[260], name[260], extension[260];
    SeparateFile(path, folder, name, extension);
    CZuvCatalog catalog;
    int mode = 0;
    short r = catalog.GetMode(folder, 0, &mode, 0, 1, 0);
    // A catalog that has just been created is as usable as one already there; with other results
    // the open is skipped and r reaches the messages below.
    if (r == 0 || r == ZUV_CAT_CREATED) {
        r = catalog.OpenDatabase(folder, 0, 0, 1);
        if (r == 0) {
            // The file's single row without pages: the row of a file that is not an image.
            CFileStatus status;
            CFileStatus::GetStatus(path, status);
            ZUV_DATAINF key {};
            copyText(key.path, sizeof key.path, path);
            key.created = status.m_ctime;
            key.modified = status.m_mtime;
            key.colourBits = summary.colourBits;
            r = catalog.UpdateCatalog(&key, nullptr, nullptr, image.get(), 1);
        }
    }
    catalog.CloseDatabase(0);
    if (r == 0) return 1;
    if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
    else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull);
    else if (r == ZUV_CAT_IN_USE) message(kMsgCatalogInUse, 5, folder);
    else message(kMsgThumbCatalogError, 0, "CatalogError");
    return 0;
}
