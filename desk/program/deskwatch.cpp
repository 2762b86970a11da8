#include "desk/program/deskwatch.h"

#include "desk/program/deskfolder.h"
#include "desk/program/kvrashellutil.h"

namespace kvraman {

namespace fo = kv::fileops;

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
    if (m_paper.busy()) return;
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
            if (!isWorkFileName(e.name)) m_paper.OnFileAdded(folder + "/" + e.name);
        } else if (e.kind == fo::Change::Deleted) {
            m_paper.OnFileRemoved(folder + "/" + e.name);
        } else if (e.kind == fo::Change::Modified) {
            if (isWorkFileName(e.name) || sameName(e.name, kLayoutFileName)) continue;
            m_written.insert(e.name);
            if (m_updatePending)
                m_timer.stop();
            else
                m_updatePending = true;
            m_timer.arm(kWriteTimerMs);
        } else if (e.kind == fo::Change::Overflow) {
            m_paper.ValidateTiles(false);
        }
    }
}

void DeskWatch::timerExpired()
{
    m_timer.stop();
    m_updatePending = false;
    std::set<std::string> written;
    written.swap(m_written);
    for (const std::string& name : written)
        if (isHtmlName(name)) m_paper.OnFileChanged(m_paper.folder() + "/" + name);
}

} // namespace kvraman
