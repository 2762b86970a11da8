// Renames of filed files and folders.

#include "filing/control/zuvchangename.h"
#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvpath.h"

#include <cstring>
#include <new>

using namespace zuvctl;

// The old path is copied into the object, so the caller's string need not live until ChangeName.
// The manager is only borrowed and is not deleted here.
CZuvChangeName::CZuvChangeName(long kind, const char* oldPath, CZuvManage* manage, int skip)
    : m_kind(int32_t(kind)), m_oldPath {}, m_manage(manage), m_catalog(nullptr), m_opened(0), m_sameFolder(0),
      m_skip(skip), m_version(0)
{
    copyText(m_oldPath, sizeof m_oldPath, oldPath);
}

CZuvChangeName::~CZuvChangeName()
{
    // The catalog object made for a rename of another folder belongs to this object.
    if (m_ownCatalog) delete m_catalog;
}

// Picks the catalog object, opens and checks it unless the control has it open, moves the rows to
// the new name, then closes it.
long CZuvChangeName::ChangeName(const char* newPath)
{
    if (m_skip) return 0;
    if (!newPath) return -1;
    char folder[260] = {};
    // For a file "/a/b.tif" the folder is "/a"; for a folder "/a/old" it is "/a/old" itself, since
    // the control still holds the old path until the end of this method.
    if (m_kind == 1) copyText(folder, sizeof folder, m_oldPath);
    else if (zuv_GetParentPath(m_oldPath, folder, sizeof folder) < 0) return -1;

    m_sameFolder = IsCurrentFolder(m_manage, 0, folder) == 0 ? 1 : 0;
    CZuvCtrl* current = m_manage ? m_manage->GetCtrl() : nullptr;
    // A second call must free the first call's own catalog before the pointer is overwritten, and
    // clear the flag so the destructor does not delete it again.
    if (m_ownCatalog) {
        delete m_catalog;
        m_ownCatalog = false;
    }
    m_catalog = nullptr;
    // The shown folder's catalog object belongs to the control, so m_ownCatalog stays false on
    // this path.
    if (m_sameFolder) {
        current->GetCatalog(&m_catalog);
        if (!m_catalog) {
            if (current->InitCatalog(current->m_folder) != S_OK) return -1;
            current->GetCatalog(&m_catalog);
        }
    } else {
        m_catalog = new (std::nothrow) CZuvCatalog();
        if (!m_catalog) {
            message(kMsgNoMemory);
            return -1;
        }
        m_ownCatalog = true;
    }
    int32_t* openFlag = m_sameFolder ? &current->m_catalogOpen : nullptr;
    // A renamed folder's catalog lies at its new path now: the old one no longer exists.
    const char* where = m_kind == 1 ? newPath : folder;
    // Read before OpenCatalog, which is handed the same flag.
    const bool alreadyOpen = m_sameFolder && current->m_catalogOpen;
    auto closeQuietly = [&]() {
        if (m_opened || alreadyOpen) CloseCatalog(m_catalog, 0, openFlag, 0);
        m_opened = 0;
    };
    if (!alreadyOpen) {
        int mode = 0;
        if (OpenCatalog(m_catalog, where, 0, &mode, 0, 1, 1, openFlag, 1, 0) < 0) return -1;
        m_opened = 1;
        long version = 0;
        const short r = m_catalog->CheckInit(where, &mode, 0, m_sameFolder, &version);
        m_version = int32_t(version);
        if (r == ZUV_CAT_NEWER || r == ZUV_CAT_OLDER) {
            closeQuietly();
            return 0;
        }
        // The catalog still records another path, so it is corrected before any rows are touched.
        if (r == ZUV_CAT_OTHER_FOLDER) {
            const short u = m_catalog->UpdateFolderName(where);
            if (u != 0) {
                if (u == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
                else if (u == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, where);
                else message(kMsgCatalogWrite, 0, where);
                closeQuietly();
                return -1;
            }
        } else if (r != 0 && r != 2 && r != ZUV_CAT_NOT_FOUND) {
            if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
            else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, where);
            closeQuietly();
            return -1;
        }
    }
    // Zero means no version was reported, as when the catalog was already open and CheckInit was
    // skipped.
    if (m_version != 0 && m_version != ZUV_CATALOG_V30L10) {
        closeQuietly();
        return 0;
    }
    const short r = m_kind == 1 ? m_catalog->UpdateFolderName(newPath) : m_catalog->UpdateFileName(m_oldPath, newPath);
    if (r != 0) {
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, newPath);
        closeQuietly();
        return -1;
    }
    // Only after the catalog took the new path, so a failed update leaves the control on the old
    // one.
    if (m_kind == 1 && m_sameFolder) copyText(current->m_folder, sizeof current->m_folder, newPath);
    // A failed close gives -1 even though the update itself succeeded.
    const int c = CloseCatalog(m_catalog, 0, openFlag, 1);
    m_opened = 0;
    return c == 0 ? 0 : -1;
}
