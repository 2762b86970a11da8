#include "filing/folderview/browse.h"

#include "filing/catalog/zuvcatalog.h"
#include "filing/control/zuvdisp.h"
#include "filing/control/zuvpath.h"
#include "platform/fileops/fileops.h"

#include <algorithm>
#include <filesystem>

namespace kvessa {

namespace fs = std::filesystem;

namespace {

// A hidden file (a name that starts with a dot): the image-file service's work file beside the
// file it writes, a person's own dot-files. A folder lists none of them.
bool hidden(const fs::path& path)
{
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

} // namespace

std::vector<std::string> listFolder(const std::string& folder, unsigned long displayKind)
{
    std::vector<std::string> out;
    std::error_code ec;
    // The trash (a control made without a folder works on the trash folder) lists the files the
    // trashes hold.
    const char* trash = zuv_GetTrashPath();
    if (folder.empty() || (trash && *trash && folder == trash)) {
        if (auto items = kv::fileops::listTrash()) {
            for (const auto& item : *items) {
                std::error_code fec;
                if (!fs::is_regular_file(item.trashedPath, fec)) continue;
                const std::string path = item.trashedPath.string();
                if (displayKind == 0 && !zuv_CheckExtension(path.c_str())) continue;
                out.push_back(path);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::error_code fec;
        if (!e.is_regular_file(fec)) continue;
        const std::string name = e.path().filename().string();
        if (zuv_IsCatalogFile(name.c_str()) || hidden(e.path())) continue;
        const std::string path = e.path().string();
        if (displayKind == 0 && !zuv_CheckExtension(path.c_str())) continue;
        out.push_back(path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// Shows one file: a new display record filled by the control object and handed to the view.
long showFile(CZuvCtrl& ctrl, IKvessaView& view, const std::string& path, bool trash, bool* shown)
{
    *shown = false;
    CZuvDisp* display = nullptr;
    if (view.CreateDispInfo(&display) < 0 || !display) return -1;
    char origin[260] = {};
    const bool withOrigin = trash && ctrl.GetOrgNameInTrash(path.c_str(), origin) == 0;
    const long r = ctrl.CheckGetDispInf(path.c_str(), display, withOrigin ? origin : nullptr);
    // A TIFF with LZW pages is not shown among image files (result 1); a catalog failure ends
    // the listing.
    if (r == 1 || r == -3) {
        view.DeleteDispInfo(display);
        return r;
    }
    if (view.AddItem(path.c_str(), nullptr, display) < 0) {
        view.DeleteDispInfo(display);
        return r;
    }
    *shown = true;
    return r;
}

} // namespace

BrowseResult browse(CZuvCtrl& ctrl, IKvessaView& view, unsigned long displayKind)
{
    return browse(ctrl, view, displayKind, {});
}

BrowseResult browse(CZuvCtrl& ctrl, IKvessaView& view, unsigned long displayKind, const BrowseProgress& progress)
{
    return browse(ctrl, view, displayKind, progress, {});
}

BrowseResult browse(CZuvCtrl& ctrl, IKvessaView& view, unsigned long displayKind, const BrowseProgress& progress,
                    const BrowsePages& pages)
{
    BrowseResult result;
    ctrl.SetDspKind(displayKind);
    result.start = ctrl.DispStart(0, 0);
    if (result.start < 0) return result;
    std::vector<std::string> files;
    if (ctrl.m_trash) {
        // The trash's items are its files: the catalog's folder holds the catalog alone.
        for (std::string& path : zuv_ListTrashFiles())
            if (displayKind != 0 || zuv_CheckExtension(path.c_str())) files.push_back(std::move(path));
    } else {
        files = listFolder(ctrl.GetFolder(), displayKind);
    }
    // The control tells each page of a long file; the hook goes with this cycle.
    struct PageSteps {
        CZuvCtrl& ctrl;
        ~PageSteps() { ctrl.m_pageStep = nullptr; }
    } pageSteps {ctrl};
    for (const std::string& path : files) {
        if (progress && !progress(result.steps.size(), files.size())) {
            result.cancelled = true;
            break;
        }
        if (pages) {
            const size_t file = result.steps.size(), total = files.size();
            ctrl.m_pageStep = [&pages, file, total](unsigned long page, unsigned long count) {
                pages(file, total, page, count);
            };
        }
        bool shown = false;
        const long r = showFile(ctrl, view, path, ctrl.m_trash != 0, &shown);
        result.steps.push_back(r);
        if (shown) ++result.shown;
        if (r == -3) break;
    }
    // A cycle broken off by a catalog failure or by the person has not seen every file: ending it
    // as complete would delete the rows of every file not reached yet, keywords and all.
    const bool broken = std::find(result.steps.begin(), result.steps.end(), -3L) != result.steps.end();
    result.complete = ctrl.DispComplete(broken || result.cancelled ? 1 : 0);
    return result;
}

int reflect(CZuvCtrl& ctrl, IKvessaView& view, const std::vector<std::string>& paths, unsigned long displayKind)
{
    ctrl.SetDspKind(displayKind);
    if (!ctrl.m_catalog) ctrl.InitCatalog(ctrl.GetFolder());
    if (!ctrl.ReflectImageStart(nullptr)) return 0;
    int took = 0;
    for (const std::string& path : paths) {
        if (displayKind == 0 && !zuv_CheckExtension(path.c_str())) continue;
        if (hidden(path)) continue;
        CFileStatus st;
        if (!CFileStatus::GetStatus(path.c_str(), st)) {
            view.RemoveItem(path.c_str());
            continue;
        }
        // A listed file is dropped and shown again with what the control reads now.
        view.RemoveItem(path.c_str());
        bool shown = false;
        // A catalog failure (said once) ends the reflection as it ends a cycle: the next file's
        // rows would fail alike.
        const long r = showFile(ctrl, view, path, false, &shown);
        if (shown) took = 1;
        if (r == -3) break;
    }
    ctrl.ReflectImageEnd();
    return took;
}

} // namespace kvessa
