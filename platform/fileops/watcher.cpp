// Change notifications on one folder through inotify. The worker waits on the inotify descriptor
// and an eventfd together, so stopping never has to kill a thread: it writes the eventfd, the
// worker returns from poll and the owner joins it.

#include "platform/fileops/fileops.h"
#include "platform/fileops/fileops_p.h"

#include "platform/base/log.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace kv::fileops {

using namespace detail;

// State shared by the owner and the worker without a lock: start() fills it in before the thread
// exists, and stop() closes the descriptors only after the thread has been joined.
struct FolderWatcher::Impl {
    fs::path folder;
    Change mask;
    Callback callback;
    UniqueFd inotifyFd;
    UniqueFd stopFd;
    std::thread worker;

    void run();
    // Appends the events of one read; returns false once the folder itself is gone.
    // `moves` pairs the two halves of a rename (inotify's cookie) across the reads of one batch.
    bool translate(const char* buffer, std::size_t size, std::vector<WatchEvent>& out,
                   std::vector<std::pair<std::uint32_t, std::size_t>>& moves) const;
};

namespace {

std::uint32_t inotifyMask(Change mask)
{
    // These are asked for whatever the caller wants: IN_ONLYDIR makes the watch fail on anything
    // but a folder, and the two SELF events are what lets translate report FolderGone.
    // IN_EXCL_UNLINK ends events for entries already unlinked but still open.
    std::uint32_t m = IN_ONLYDIR | IN_EXCL_UNLINK | IN_DELETE_SELF | IN_MOVE_SELF;
    // One wanted kind brings in all four events, because half a rename may turn out to be a
    // creation or a removal. What the caller did not ask for is dropped later, in translate and
    // run.
    if (mask & (Change::Created | Change::Deleted | Change::Renamed))
        m |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (mask & Change::Modified)
        m |= IN_MODIFY | IN_CLOSE_WRITE;
    if (mask & Change::Attributes)
        m |= IN_ATTRIB;
    return m;
}

} // namespace

bool FolderWatcher::Impl::translate(const char* buffer, std::size_t size, std::vector<WatchEvent>& out,
                                     std::vector<std::pair<std::uint32_t, std::size_t>>& moves) const
{
    const bool pairRenames = mask & Change::Renamed;
    bool alive = true;
    std::size_t offset = 0;
    // Records vary in length: a fixed header, then ev.len bytes of name. The header is copied out,
    // so reading it does not depend on how the record is aligned.
    while (offset + sizeof(inotify_event) <= size) {
        inotify_event ev;
        std::memcpy(&ev, buffer + offset, sizeof ev);
        std::string name;
        if (ev.len > 0) {
            const char* n = buffer + offset + sizeof(inotify_event);
            // The name is padded with null bytes up to ev.len, so it ends at the first of them.
            name.assign(n, strnlen(n, ev.len));
        }
        offset += sizeof(inotify_event) + ev.len;

        const bool isDir = (ev.mask & IN_ISDIR) != 0;
        auto add = [&](Change kind) {
            // Overflow and FolderGone pass even when the mask lacks them, since after either the
            // caller's picture of the folder no longer holds.
            if (kind != Change::Overflow && kind != Change::FolderGone && !(mask & kind))
                return;
            // A large write arrives as a run of modify events; one is enough for the caller.
            if (!out.empty() && out.back().kind == kind && out.back().name == name)
                return;
            out.push_back(WatchEvent{kind, name, isDir, {}});
        };
        if (ev.mask & IN_Q_OVERFLOW)
            add(Change::Overflow);
        if (pairRenames && (ev.mask & IN_MOVED_TO) && ev.cookie != 0) {
            // The old half arrived first (the kernel queues the two together): it becomes the rename.
            bool paired = false;
            // A move from "a" to "b" with cookie 7 first leaves Deleted "a" in out and (7, its
            // index) in moves. The second half turns that entry into Renamed, with oldName "a" and
            // name "b", so the rename takes the place of the first half.
            for (auto it = moves.begin(); it != moves.end(); ++it) {
                if (it->first != ev.cookie) continue;
                WatchEvent& from = out[it->second];
                from.kind = Change::Renamed;
                from.oldName = std::move(from.name);
                from.name = name;
                moves.erase(it);
                paired = true;
                break;
            }
            // No first half in this batch: the entry came from outside the folder, so it counts as
            // new.
            if (!paired) add(Change::Created);
        } else if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
            add(Change::Created);
        }
        // Pushed directly and not through add, which could filter or merge the entry away; the
        // index noted in moves must point at exactly this one. If no second half comes, it stays a
        // removal.
        if (pairRenames && (ev.mask & IN_MOVED_FROM) && ev.cookie != 0) {
            out.push_back(WatchEvent{Change::Deleted, name, isDir, {}});
            moves.emplace_back(ev.cookie, out.size() - 1);
        } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
            add(Change::Deleted);
        }
        if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE))
            add(Change::Modified);
        if (ev.mask & IN_ATTRIB)
            add(Change::Attributes);
        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
            // Several of these events can follow one another, such as IN_DELETE_SELF and then
            // IN_IGNORED; alive lets only the first in a buffer through. The name is cleared
            // because add reads it by reference and this event concerns the folder itself.
            if (alive) {
                name.clear();
                add(Change::FolderGone);
            }
            alive = false;
        }
    }
    return alive;
}

void FolderWatcher::Impl::run()
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool alive = true;
    while (alive) {
        pollfd fds[2] = {{stopFd.get(), POLLIN, 0}, {inotifyFd.get(), POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            log::error("fileops", std::string("folder watch of ") + folder.string() + " failed: " + std::strerror(errno));
            return;
        }
        // Looked at before the inotify descriptor, so a stop wins over events still waiting, and
        // those are not delivered.
        if (fds[0].revents != 0)
            return;
        std::vector<WatchEvent> events;
        // Holds indices into events in rising order. Unpaired moves are erased from the back
        // further down, so the indices still to be used stay right.
        std::vector<std::pair<std::uint32_t, std::size_t>> moves;
        // Reading goes on until the descriptor is empty, so that both halves of a rename can meet
        // in one batch even when they fall into different reads.
        for (;;) {
            ssize_t n = ::read(inotifyFd.get(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break; // EAGAIN: drained
            }
            if (n == 0)
                break;
            // translate stands on the left of && so that it still runs for later buffers once the
            // folder is gone.
            alive = translate(buffer, std::size_t(n), events, moves) && alive;
        }
        // A move out of the folder was held back as a possible rename; it is a removal.
        if (!(mask & Change::Deleted))
            for (auto it = moves.rbegin(); it != moves.rend(); ++it)
                events.erase(events.begin() + std::ptrdiff_t(it->second));
        if (events.empty())
            continue;
        // An exception leaving a thread's function would end the whole process, so it is logged
        // and the watch goes on.
        try {
            callback(events);
        } catch (const std::exception& e) {
            log::error("fileops", std::string("folder watch callback threw: ") + e.what());
        } catch (...) {
            log::error("fileops", "folder watch callback threw");
        }
    }
}

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

FolderWatcher::~FolderWatcher()
{
    stop();
}

// Both descriptors are ready before the thread starts, so run never meets a missing one. A failure
// at any step returns an error and leaves no thread behind.
Expected<std::unique_ptr<FolderWatcher>> FolderWatcher::start(const fs::path& folder, Change mask, Callback callback)
{
    if (!callback)
        return fail(EINVAL, "folder watch without a callback");
    auto impl = std::make_unique<Impl>();
    impl->folder = folder;
    impl->mask = mask;
    impl->callback = std::move(callback);
    impl->inotifyFd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!impl->inotifyFd)
        return errnoFail("start folder watch of", folder);
    if (::inotify_add_watch(impl->inotifyFd.get(), folder.c_str(), inotifyMask(mask)) < 0)
        return errnoFail("watch", folder);
    impl->stopFd.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!impl->stopFd)
        return errnoFail("start folder watch of", folder);
    try {
        // The thread keeps the plain pointer: moving the unique_ptr into the watcher below does
        // not move the Impl itself.
        Impl* raw = impl.get();
        impl->worker = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& e) {
        return fail(e.code().value(), std::string("start folder watch thread: ") + e.what());
    }
    return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(impl)));
}

// May be called again, as the destructor does: the second time there is no thread to join. It must
// not be called from within the callback, which runs on the worker.
void FolderWatcher::stop()
{
    if (!m_impl)
        return;
    if (m_impl->worker.joinable()) {
        // Joining from the worker itself would wait for ever.
        assert(m_impl->worker.get_id() != std::this_thread::get_id());
        // An eventfd takes a full eight-byte number. The worker never reads it back, so the
        // descriptor stays readable and a stop written while a callback runs is seen at the next
        // poll.
        const std::uint64_t one = 1;
        while (::write(m_impl->stopFd.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        m_impl->worker.join();
    }
    // Closed only now, since the worker polls and reads both until it has ended.
    m_impl->inotifyFd.reset();
    m_impl->stopFd.reset();
}

const fs::path& FolderWatcher::folder() const
{
    return m_impl->folder;
}

} // namespace kv::fileops
