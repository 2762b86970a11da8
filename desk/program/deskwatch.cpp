#include "desk/program/deskwatch.h"

#include "desk/program/deskfolder.h"
#include "desk/program/kvrashellutil.h"
#include "imaging/family/Mofedlib/mofedlib.h"

#include <system_error>

namespace kvraman {

namespace fo = kv::fileops;
namespace fs = std::filesystem;

namespace {

fs::file_time_type lastWrite(const std::string& path)
{
    std::error_code ec;
    const fs::file_time_type t = fs::last_write_time(path, ec);
    return ec ? fs::file_time_type::min() : t;
}

std::string pageFileName(const std::string& document, int32_t page)
{
    char file[260] = {};
    return Mof_GetPageInf(document.c_str(), page, file, nullptr) == 0 ? std::string(file) : std::string();
}

// The thumbnails older than their pages are made anew (a fixed thumbnail stays).
void refreshThumbnails(const std::string& document)
{
    if (Mof_IsFixedThumb(document.c_str()) == 1) return;
    MOF_INF info{};
    if (Mof_GetMofInf(document.c_str(), &info) != 0) return;
    const std::string companion = CKvraShellUtil::CompanionFolder(document);
    for (int page = 1; page <= int(info.pageCount); ++page) {
        const std::string file = pageFileName(document, page);
        if (file.empty() || Mof_IsFixedThumbPage(document.c_str(), page) == 1) continue;
        const fs::file_time_type thumb = lastWrite(companion + "/" + kMofThumbFolder + "/" + file + ".bmp");
        if (thumb == fs::file_time_type::min() || lastWrite(companion + "/" + file) > thumb)
            (void)Mof_UpdateFile(document.c_str(), page);
    }
}

} // namespace

DeskWatch::DeskWatch(DeskPaper& paper, Post post, Timer timer)
    : m_paper(paper), m_post(std::move(post)), m_timer(std::move(timer))
{
}

DeskWatch::~DeskWatch()
{
    stop();
}

bool DeskWatch::start(const std::string& folder)
{
    stop();
    if (folder != m_folder) {
        // Names reported of the folder shown before mean nothing in this one.
        m_deferred.clear();
        m_written.clear();
    }
    m_folder = folder;
    auto generation = std::make_shared<int>(0);
    m_generation = generation;
    std::weak_ptr<int> alive = generation;
    auto started = fo::FolderWatcher::start(
        folder, fo::Change::Created | fo::Change::Deleted | fo::Change::Renamed | fo::Change::Modified,
        [this, alive, post = m_post](const std::vector<fo::WatchEvent>& events) {
            // Posted, never sent: the user-interface thread may be waiting in stop().
            post([this, alive, events]() {
                if (alive.lock()) handle(events);
            });
        });
    if (!started) return false;
    m_watcher = std::move(*started);
    m_pages.clear();
    m_pagesNoted = false;
    checkPages();
    return true;
}

void DeskWatch::stop()
{
    if (m_watcher) m_watcher->stop();
    m_watcher.reset();
    m_generation.reset();
}

void DeskWatch::handle(const std::vector<fo::WatchEvent>& events)
{
    if (m_handling) {
        // Posted batches delivered while a change is being handled (a conversion's progress
        // window lets them through) wait until it is done: they report the conversion's own page
        // files, which are its document's pages by then and no new files.
        m_deferred.insert(m_deferred.end(), events.begin(), events.end());
        return;
    }
    if (m_paper.busy()) return;
    m_handling = true;
    apply(events);
    applyDeferred();
}

// The batches that came while a change was handled, then the end of the handling.
void DeskWatch::applyDeferred()
{
    while (!m_deferred.empty() && !m_paper.busy()) {
        std::vector<fo::WatchEvent> more;
        more.swap(m_deferred);
        apply(more);
    }
    m_deferred.clear();
    m_handling = false;
}

void DeskWatch::apply(const std::vector<fo::WatchEvent>& events)
{
    const std::string folder = m_paper.folder();
    for (const fo::WatchEvent& e : events) {
        if (e.isDirectory) continue;
        if (e.kind == fo::Change::Renamed) {
            if (isWorkFileName(e.name)) continue;
            if (isWorkFileName(e.oldName)) {
                // Another program wrote a work file and put it in place (a save, the virtual
                // printer's output): a new or changed document, or a file to take in.
                const std::string path = folder + "/" + e.name;
                if (isHtmlName(e.name))
                    m_paper.OnFileChanged(path);
                else
                    m_paper.OnFileAdded(path);
                continue;
            }
            m_paper.OnFileRenamed(e.oldName, e.name);
        } else if (e.kind == fo::Change::Created) {
            if (isWorkFileName(e.name)) continue;
            if (isHtmlName(e.name))
                m_paper.OnFileAdded(folder + "/" + e.name);
            else
                written(e.name); // a file being copied in is taken in once its writes are over
        } else if (e.kind == fo::Change::Deleted) {
            m_paper.OnFileRemoved(folder + "/" + e.name);
        } else if (e.kind == fo::Change::Modified) {
            if (isWorkFileName(e.name) || sameName(e.name, kLayoutFileName)) continue;
            written(e.name);
        } else if (e.kind == fo::Change::Overflow) {
            m_paper.ValidateTiles(false);
        }
    }
}

void DeskWatch::written(const std::string& name)
{
    m_written.insert(name);
    if (m_updatePending)
        m_timer.stop();
    else
        m_updatePending = true;
    m_timer.arm(kWriteTimerMs);
}

int DeskWatch::checkPages()
{
    if (!m_watcher || m_paper.busy()) return 0;
    std::map<std::string, PageStamp> now;
    std::vector<std::string> changed;
    CKvraDeskNameList& list = m_paper.list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const DeskTile& tile = list.tile(i);
        const std::string document = m_paper.documentPath(tile);
        const std::string companion = CKvraShellUtil::CompanionFolder(document);
        PageStamp stamp;
        stamp.folder = lastWrite(companion);
        stamp.currentPage = tile.currentPage;
        const auto before = m_pages.find(tile.fileName);
        const bool known = before != m_pages.end();
        if (known && before->second.folder == stamp.folder && before->second.currentPage == stamp.currentPage)
            stamp.pageFile = before->second.pageFile;
        else
            stamp.pageFile = pageFileName(document, tile.currentPage);
        stamp.page = stamp.pageFile.empty() ? fs::file_time_type::min() : lastWrite(companion + "/" + stamp.pageFile);
        if (m_pagesNoted && known &&
            (before->second.folder != stamp.folder ||
             (before->second.pageFile == stamp.pageFile && before->second.page != stamp.page)))
            changed.push_back(tile.fileName);
        now.emplace(tile.fileName, std::move(stamp));
    }
    m_pages.swap(now);
    m_pagesNoted = true;
    int reread = 0;
    for (const std::string& name : changed) {
        DeskTile* tile = list.FindByFileName(name);
        if (!tile) continue;
        refreshThumbnails(m_paper.documentPath(*tile));
        if (m_paper.OnPagesChanged(*tile)) ++reread;
    }
    return reread;
}

void DeskWatch::timerExpired()
{
    m_timer.stop();
    if (m_handling || m_paper.busy()) {
        m_timer.arm(kWriteTimerMs); // ran out inside a change being handled: later
        return;
    }
    m_updatePending = false;
    std::set<std::string> written;
    written.swap(m_written);
    m_handling = true;
    for (const std::string& name : written) {
        const std::string path = m_paper.folder() + "/" + name;
        if (isHtmlName(name))
            m_paper.OnFileChanged(path);
        else
            m_paper.OnFileAdded(path); // copied in; one taken in already is gone or a document
    }
    applyDeferred();
}

} // namespace kvraman
