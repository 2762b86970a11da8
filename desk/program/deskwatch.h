#pragma once
// The desk's watch of the shown folder: one folder watcher whose worker posts each batch to the
// user-interface thread (it never waits for that thread, so stopping the watch from there cannot
// dead-lock), where the batch becomes the paper view's handlers: a rename inside the folder, a
// name that appeared, one that went away, and writes. Writes only (re)arm one 500 ms timer
// (timer 1002); when it runs out the documents written during the burst are read again, and
// files copied in (created, then written) are taken in: a file is converted whole, never while
// its writer is still at it.
// Work files of other programs (names starting with "~" or ".") are never reported.
// A document's pages live in its companion folder, which the folder watch does not look into:
// a check every second compares each shown document's companion folder (a page saved through a
// work file renamed over it) and its current page's file (a page written in place) with the
// check before; a document whose pages changed gets the thumbnails of its newer pages made anew
// and its tile read again.

#include "platform/fileops/fileops.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kvraman {

class DeskPaper;

// Change kinds passed inside the main frame.
inline constexpr int kChangeRename = 1;
inline constexpr int kChangeCreate = 2;
inline constexpr int kChangeDelete = 4;
inline constexpr int kChangeUpdate = 0x2000;
inline constexpr int kWriteTimerId = 1002;
inline constexpr int kWriteTimerMs = 500;
inline constexpr int kPageCheckMs = 1000;

class DeskWatch {
public:
    // `post` runs a function on the user-interface thread later; it is called on the worker.
    using Post = std::function<void(std::function<void()>)>;
    // The paper view's timer 1002: arm (restart) and stop.
    struct Timer {
        std::function<void(int ms)> arm;
        std::function<void()> stop;
    };

    DeskWatch(DeskPaper& paper, Post post, Timer timer);
    ~DeskWatch();

    // Restarts the watch on the folder; false when it cannot be watched (the desk goes on
    // without reports).
    bool start(const std::string& folder);
    void stop();
    bool running() const { return m_watcher != nullptr; }

    // One batch on the user-interface thread.
    void handle(const std::vector<kv::fileops::WatchEvent>& events);
    // Timer 1002 ran out.
    void timerExpired();
    bool updatePending() const { return m_updatePending; }
    // The page check (every kPageCheckMs while the watch runs): the number of tiles read again.
    // The first check after start() only takes note of the pages.
    int checkPages();

private:
    void apply(const std::vector<kv::fileops::WatchEvent>& events);
    void written(const std::string& name);
    void applyDeferred();

    DeskPaper& m_paper;
    Post m_post;
    Timer m_timer;
    std::unique_ptr<kv::fileops::FolderWatcher> m_watcher;
    std::shared_ptr<int> m_generation; // batches of a stopped watch are dropped
    std::string m_folder;
    bool m_updatePending = false;
    std::set<std::string> m_written;
    bool m_handling = false;
    std::vector<kv::fileops::WatchEvent> m_deferred;
    struct PageStamp {
        std::filesystem::file_time_type folder; // the companion folder's last write
        int32_t currentPage = 0;
        std::string pageFile; // the current page's file name in the companion folder
        std::filesystem::file_time_type page;
    };
    std::map<std::string, PageStamp> m_pages; // by document file name
    bool m_pagesNoted = false;
};

} // namespace kvraman
