// Keyword properties of filed files.

#include "filing/control/zuvproperty.h"
#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvpath.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace zuvctl;

namespace {

// A path without '/' gives an empty string. The callers test for that and return -1 before any
// catalog is opened.
std::string folderOf(const char* path)
{
    char folder[260];
    if (zuv_GetParentPath(path, folder, sizeof folder) < 0) return {};
    return folder;
}

// While a refresh cycle holds the shown folder's catalog, the property calls do not touch it.
bool cycleHoldsCatalog(CZuvManage* manage, const std::string& folder)
{
    // Without a manager, or while the manager has no control, nothing counts as held and the calls
    // go on. Only the folder now shown is blocked; files of other folders stay reachable during a
    // cycle.
    CZuvCtrl* c = manage ? manage->GetCtrl() : nullptr;
    return c && c->m_catalogOpen && sameFolder(c->m_folder, folder.c_str());
}

// The files ordered by folder: each one goes before the first entry whose folder is greater
// (ignoring case), so files of one folder stay in their order.
bool orderByFolder(const ZUV_GDATA* files, unsigned long n, std::vector<ZUV_GDATA>& out)
{
    out.clear();
    out.reserve(n);
    for (unsigned long i = 0; i < n; ++i) {
        const std::string f = folderOf(files[i].path);
        // One path without a folder fails the whole list, and `out` is then only partly filled.
        if (f.empty()) return false;
        // The test is strictly greater, so an equal folder is passed over and the new file lands
        // behind it. Folders B, a, b build up as [B], [a, B], [a, B, b].
        auto at = std::find_if(out.begin(), out.end(), [&](const ZUV_GDATA& e) {
            const std::string g = folderOf(e.path);
            return strcasecmp(g.c_str(), f.c_str()) > 0;
        });
        out.insert(at, files[i]);
    }
    return true;
}

} // namespace

// The path is copied into the object, but the manager is only pointed to, also by copies of the
// object. It has to stay valid while keyword calls are made, because some of them read its
// control.
CZuvProperty::CZuvProperty(CZuvManage* manage, const char* path) : m_path {}, m_manage(manage)
{
    copyText(m_path, sizeof m_path, path);
}

long CZuvProperty::SetCatalogFolderName(const char* folder, CZuvCatalog* catalog)
{
    const short r = catalog->SetDBName(folder, 0);
    // Not found counts as success here, so a folder without a catalog passes this step and the
    // result rests on the OpenCatalog call that follows.
    return r == 0 || r == 2 || r == ZUV_CAT_NOT_FOUND ? 0 : -1;
}

// Replaces the keywords of one page: the old ones are deleted first, then the new ones set. With
// count 0 only the delete runs, which clears the page, and `keywords` is not used.
long CZuvProperty::SetKeyword(unsigned long page, unsigned long count, CZuvKeyword* keywords)
{
    const std::string folder = folderOf(m_path);
    if (folder.empty() || cycleHoldsCatalog(m_manage, folder)) return -1;
    CZuvCatalog catalog;
    if (SetCatalogFolderName(folder.c_str(), &catalog) != 0) return -1;
    ZUV_GDATA file {};
    copyText(file.path, sizeof file.path, m_path);
    file.page = uint32_t(page);
    int mode = 0;
    if (OpenCatalog(&catalog, folder.c_str(), 0, &mode, 0, 0, 1, nullptr, 0, 0) < 0) return -1;
    // Kind 0 is the folder's catalog and kind 1 the keyword list. Setting keywords needs both, so
    // when the second open fails the first is closed again.
    if (OpenCatalog(&catalog, folder.c_str(), 1, &mode, 0, 0, 1, nullptr, 0, 0) < 0) {
        CloseCatalog(&catalog, 0, nullptr, 0);
        return -1;
    }
    long result = 0;
    if (catalog.DelKeyCatalog(&file) != 0) result = -1;
    else if (count > 0 && catalog.SetKeyCatalog(&file, keywords, uint32_t(count), 0) != 0) result = -1;
    // Both closes run before either result is tested, so a failure in one cannot leave the other
    // open. Their last argument is 1 only when the delete and the set both succeeded.
    const int a = CloseCatalog(&catalog, 0, nullptr, result == 0);
    const int b = CloseCatalog(&catalog, 1, nullptr, result == 0);
    return result == 0 && a == 0 && b == 0 ? 0 : -1;
}

long CZuvProperty::GetKeyword(unsigned long page, unsigned long* count, CZuvKeyword* keywords)
{
    const std::string folder = folderOf(m_path);
    if (folder.empty() || !count || cycleHoldsCatalog(m_manage, folder)) return -1;
    CZuvCatalog catalog;
    if (SetCatalogFolderName(folder.c_str(), &catalog) != 0) return -1;
    ZUV_GDATA file {};
    copyText(file.path, sizeof file.path, m_path);
    file.page = uint32_t(page);
    int mode = 0;
    if (OpenCatalog(&catalog, folder.c_str(), 0, &mode, 0, 0, 0, nullptr, 1, 0) < 0) return -1;
    uint32_t n = 0;
    const short r = catalog.GetKeyCatalog(&file, keywords, &n, 0);
    long result = 0;
    // A page without keywords is a normal answer: count 0 and result 0.
    if (r == ZUV_CAT_NO_KEYWORDS) n = 0;
    else if (r != 0) result = -1;
    *count = n;
    if (CloseCatalog(&catalog, 0, nullptr, 1) != 0) return -1;
    return result;
}

// Finds the largest keyword count among files of one folder: counts 3, 5 and 2 give 5. An empty
// list is an error here, while GetMaxKeyNum2 answers it with 0.
long CZuvProperty::GetMaxKeyNum(ZUV_GDATA* files, unsigned long n, unsigned long* max, CZuvKeyword*)
{
    if (!files || !max || n == 0) return -1;
    *max = 0;
    // The first file alone decides which catalog is opened, and all the others are looked up in
    // it, so the list must belong to one folder.
    const std::string folder = folderOf(files[0].path);
    if (folder.empty() || cycleHoldsCatalog(m_manage, folder)) return -1;
    CZuvCatalog catalog;
    if (SetCatalogFolderName(folder.c_str(), &catalog) != 0) return -1;
    int mode = 0;
    if (OpenCatalog(&catalog, folder.c_str(), 0, &mode, 0, 0, 0, nullptr, 1, 0) < 0) return -1;
    long result = 0;
    for (unsigned long i = 0; i < n; ++i) {
        const uint32_t k = catalog.GetKeywordNumFromFile(files[i]);
        // The failure value is the largest uint32_t, so it must be caught before the maximum is
        // taken or it would win.
        if (k == uint32_t(-1)) {
            result = -1;
            break;
        }
        *max = std::max<unsigned long>(*max, k);
    }
    if (CloseCatalog(&catalog, 0, nullptr, 1) != 0) return -1;
    return result;
}

// Sorting by folder first lets the loop keep one catalog open at a time and change it only where
// the folder changes: files in A, B, A are read with two opens, not three.
long CZuvProperty::GetMaxKeyNum2(ZUV_GDATA* files, unsigned long n, unsigned long* max, CZuvKeyword*)
{
    if (!files || !max) return -1;
    *max = 0;
    std::vector<ZUV_GDATA> ordered;
    if (!orderByFolder(files, n, ordered)) return -1;
    CZuvCatalog catalog;
    std::string open;
    for (const ZUV_GDATA& e : ordered) {
        const std::string folder = folderOf(e.path);
        if (open.empty() || strcasecmp(open.c_str(), folder.c_str()) != 0) {
            if (!open.empty()) CloseCatalog(&catalog, 0, nullptr, 1);
            // `open` names the folder whose catalog is open now. It is cleared before the next
            // open, so it never names a closed one.
            open.clear();
            if (SetCatalogFolderName(folder.c_str(), &catalog) != 0) return -1;
            int mode = 0;
            if (OpenCatalog(&catalog, folder.c_str(), 0, &mode, 0, 0, 0, nullptr, 1, 0) < 0) return -1;
            open = folder;
        }
        const uint32_t k = catalog.GetKeywordNumFromFile(e);
        if (k == uint32_t(-1)) {
            CloseCatalog(&catalog, 0, nullptr, 1);
            return -1;
        }
        *max = std::max<unsigned long>(*max, k);
    }
    // For an empty list nothing was opened, so there is nothing to close and the maximum stays 0.
    if (!open.empty() && CloseCatalog(&catalog, 0, nullptr, 1) != 0) return -1;
    return 0;
}

// Gives all the files the same keywords. The catalog comes from the object's own path, not from
// the list, and no delete runs first as it does in SetKeyword.
long CZuvProperty::SetKeywordToMultiFiles(ZUV_GDATA* files, unsigned n, unsigned long count, CZuvKeyword* keywords)
{
    if (!files) return -1;
    const std::string folder = folderOf(m_path);
    if (folder.empty() || cycleHoldsCatalog(m_manage, folder)) return -1;
    CZuvCatalog catalog;
    if (SetCatalogFolderName(folder.c_str(), &catalog) != 0) return -1;
    int mode = 0;
    if (OpenCatalog(&catalog, folder.c_str(), 0, &mode, 0, 0, 1, nullptr, 0, 0) < 0) return -1;
    if (OpenCatalog(&catalog, folder.c_str(), 1, &mode, 0, 0, 1, nullptr, 0, 0) < 0) {
        CloseCatalog(&catalog, 0, nullptr, 1);
        return -1;
    }
    long result = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (catalog.SetKeyCatalog(&files[i], keywords, uint32_t(count), 0) != 0) {
            result = -1;
            break;
        }
    }
    const int b = CloseCatalog(&catalog, 1, nullptr, 1);
    const int a = CloseCatalog(&catalog, 0, nullptr, 1);
    return result == 0 && a == 0 && b == 0 ? 0 : -1;
}

// The keyword list stays open for the whole run while the folder catalogs are opened and closed
// around each group of files.
long CZuvProperty::SetKeywordToMultiFiles2(ZUV_GDATA* files, unsigned n, unsigned long count, CZuvKeyword* keywords)
{
    if (!files) return -1;
    std::vector<ZUV_GDATA> ordered;
    if (!orderByFolder(files, n, ordered)) return -1;
    // The keyword list is held by the same object as each folder's catalog: the keywords' rows
    // are written into both at once.
    CZuvCatalog catalog;
    int mode = 0;
    if (OpenCatalog(&catalog, "", 1, &mode, 0, 0, 1, nullptr, 0, 0) < 0) return -1;
    std::string open;
    long result = 0;
    for (ZUV_GDATA& e : ordered) {
        const std::string folder = folderOf(e.path);
        if (open.empty() || strcasecmp(open.c_str(), folder.c_str()) != 0) {
            if (!open.empty()) CloseCatalog(&catalog, 0, nullptr, 1);
            open.clear();
            if (SetCatalogFolderName(folder.c_str(), &catalog) != 0) {
                result = -1;
                // Leaves the loop instead of returning, so the keyword list is still closed below.
                // `open` is already empty, so the previous folder's catalog is not closed twice.
                break;
            }
            int m = 0;
            if (OpenCatalog(&catalog, folder.c_str(), 0, &m, 0, 0, 1, nullptr, 1, 0) < 0) {
                result = -1;
                break;
            }
            open = folder;
        }
        if (catalog.SetKeyCatalog(&e, keywords, uint32_t(count), 0) != 0) {
            result = -1;
            break;
        }
    }
    if (!open.empty()) CloseCatalog(&catalog, 0, nullptr, 1);
    CloseCatalog(&catalog, 1, nullptr, 1);
    return result;
}
