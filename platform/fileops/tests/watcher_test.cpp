/*
 * Starts real folder watchers on scratch folders, changes files and checks which events are
 * reported. The watcher calls back from a worker thread, so a Recorder collects the batches under
 * a lock and lets the test thread wait for a given event. A test prepares its files first, starts
 * the watch, acts, waits and then stops the watcher. Where the absence of events matters, a marker
 * file is created last and its event shows that the earlier changes have been handled.
 */
#include "platform/fileops/fileops.h"

#include "platform/fileops/tests/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace watcher_test {

namespace {

namespace fs = std::filesystem;
namespace fo = kv::fileops;
using kvtest::ScratchFolder;
using kvtest::writeText;
using namespace std::chrono_literals;

// Collects what the watcher reports and lets the test wait for one event.
class Recorder {
public:
    // The returned function keeps a pointer to this recorder and runs on the watcher's thread, so
    // the recorder must outlive the watcher. The tests declare it first, which means it is
    // destroyed after the watcher.
    fo::FolderWatcher::Callback callback()
    {
        return [this](const std::vector<fo::WatchEvent>& batch) {
            std::lock_guard lock(m_mutex);
            m_events.insert(m_events.end(), batch.begin(), batch.end());
            // Counts calls and not events, so a late call would show even if its batch were empty.
            ++m_batches;
            m_cv.notify_all();
        };
    }
    // Returns true once a matching event is among those collected, also when it came in before the
    // wait began, and false if the timeout passes without one. Events are not used up, so a second
    // wait for the same kind and name succeeds at once.
    bool waitFor(fo::Change kind, const std::string& name, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return seenLocked(kind, name); });
    }
    bool seen(fo::Change kind, const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        return seenLocked(kind, name);
    }
    // Returns a copy made under the lock, because the worker may append while the caller walks
    // through the events.
    std::vector<fo::WatchEvent> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    int batches()
    {
        std::lock_guard lock(m_mutex);
        return m_batches;
    }

private:
    // The caller must hold m_mutex. Locking it here again would not work, as std::mutex is not
    // recursive.
    bool seenLocked(fo::Change kind, const std::string& name) const
    {
        for (const auto& e : m_events)
            if (e.kind == kind && e.name == name)
                return true;
        return false;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<fo::WatchEvent> m_events;
    int m_batches = 0;
};

// Renamed is left out, so with this mask a rename inside the folder arrives as a removal of the
// old name and a creation of the new one.
const fo::Change kAll = fo::Change::Created | fo::Change::Deleted | fo::Change::Modified | fo::Change::Attributes;

TEST(FolderWatcher, ReportsChangesOfTheFolder)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> act;
        fo::Change kind;
        const char* entry;
    } cases[] = {
        {"file created", [](const fs::path& d) { writeText(d / "new.tif", "x"); }, fo::Change::Created, "new.tif"},
        {"file written", [](const fs::path& d) { writeText(d / "old.tif", "more"); }, fo::Change::Modified, "old.tif"},
        {"file deleted", [](const fs::path& d) { fs::remove(d / "old.tif"); }, fo::Change::Deleted, "old.tif"},
        {"renamed: old name", [](const fs::path& d) { fs::rename(d / "old.tif", d / "renamed.tif"); }, fo::Change::Deleted, "old.tif"},
        {"renamed: new name", [](const fs::path& d) { fs::rename(d / "old.tif", d / "renamed.tif"); }, fo::Change::Created, "renamed.tif"},
        {"attribute changed", [](const fs::path& d) { ::chmod((d / "old.tif").c_str(), 0444); }, fo::Change::Attributes, "old.tif"},
        {"folder created", [](const fs::path& d) { fs::create_directory(d / "doc.files"); }, fo::Change::Created, "doc.files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, since some of them remove or rename old.tif. That file is
        // written before the watch starts, so its own creation is not reported.
        ScratchFolder t;
        writeText(t.path() / "old.tif", "x");
        Recorder r;
        auto w = fo::FolderWatcher::start(t.path(), kAll, r.callback());
        ASSERT_TRUE(w) << w.error().message;
        c.act(t.path());
        // Further events may arrive too, such as a modification along with a creation; a case asks
        // just for its own.
        EXPECT_TRUE(r.waitFor(c.kind, c.entry));
        (*w)->stop();
    }
}

TEST(FolderWatcher, ReportsOnlyWhatWasAskedAndNotSubfolders)
{
    ScratchFolder t;
    writeText(t.path() / "a.tif", "x");
    fs::create_directory(t.path() / "sub");
    Recorder r;
    auto w = fo::FolderWatcher::start(t.path(), fo::Change::Created | fo::Change::Deleted, r.callback());
    ASSERT_TRUE(w);
    // This write, the mode change and the file in the subfolder must stay silent: the first two
    // are of kinds not asked for, and the third happens one level down.
    writeText(t.path() / "a.tif", "written");
    ::chmod((t.path() / "a.tif").c_str(), 0400);
    writeText(t.path() / "sub/inner.tif", "in a subfolder");
    // The last change acts as a fence. Events come in the order of the changes, so once marker is
    // reported, an unwanted event from the lines above would already be recorded.
    writeText(t.path() / "marker", "");
    ASSERT_TRUE(r.waitFor(fo::Change::Created, "marker"));
    for (const auto& e : r.events()) {
        EXPECT_NE(e.kind, fo::Change::Modified) << e.name;
        EXPECT_NE(e.kind, fo::Change::Attributes) << e.name;
        EXPECT_NE(e.name, "inner.tif");
    }
}

TEST(FolderWatcher, RenamesWithinTheFolderArriveAsPairs)
{
    // With Renamed asked for, a rename inside the folder is one event naming both names; a move
    // from or to another folder has no partner and stays a creation or a removal.
    struct Case {
        const char* name;
        std::function<void(const fs::path& watched, const fs::path& other)> act;
        fo::Change kind;
        const char* entry;
        // Empty for events that are not renames, and compared in those cases too.
        const char* oldName;
    } cases[] = {
        {"renamed inside", [](const fs::path& d, const fs::path&) { fs::rename(d / "old.htm", d / "new.htm"); },
         fo::Change::Renamed, "new.htm", "old.htm"},
        {"folder renamed inside", [](const fs::path& d, const fs::path&) { fs::rename(d / "old.files", d / "new.files"); },
         fo::Change::Renamed, "new.files", "old.files"},
        {"moved in", [](const fs::path& d, const fs::path& o) { fs::rename(o / "other.htm", d / "other.htm"); },
         fo::Change::Created, "other.htm", ""},
        {"moved out", [](const fs::path& d, const fs::path& o) { fs::rename(d / "old.htm", o / "gone.htm"); },
         fo::Change::Deleted, "old.htm", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder t;
        fs::create_directory(t.path() / "watched");
        // Lies beside the watched folder on the same file system, so a plain rename can move files
        // between the two while the watcher sees one side.
        fs::create_directory(t.path() / "other");
        fs::create_directory(t.path() / "watched/old.files");
        writeText(t.path() / "watched/old.htm", "x");
        writeText(t.path() / "other/other.htm", "x");
        Recorder r;
        auto w = fo::FolderWatcher::start(t.path() / "watched",
                                          fo::Change::Created | fo::Change::Deleted | fo::Change::Renamed, r.callback());
        ASSERT_TRUE(w) << w.error().message;
        c.act(t.path() / "watched", t.path() / "other");
        writeText(t.path() / "watched/marker", "");
        ASSERT_TRUE(r.waitFor(fo::Change::Created, "marker"));
        (*w)->stop();
        std::vector<fo::WatchEvent> seen;
        for (const auto& e : r.events())
            if (e.name != "marker") seen.push_back(e);
        // Exactly one event: a rename must not be reported as a removal and a creation as well.
        // The check is fatal because seen[0] is read next.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, c.kind);
        EXPECT_EQ(seen[0].name, c.entry);
        EXPECT_EQ(seen[0].oldName, c.oldName);
    }
}

TEST(FolderWatcher, FolderGoneEndsTheWatch)
{
    ScratchFolder t;
    fs::create_directory(t.path() / "watched");
    Recorder r;
    // Asks for Created alone, yet FolderGone must arrive, so it needs no request. Its name is
    // empty because it concerns the folder itself, and stop can still be called afterwards.
    auto w = fo::FolderWatcher::start(t.path() / "watched", fo::Change::Created, r.callback());
    ASSERT_TRUE(w);
    fs::remove(t.path() / "watched");
    EXPECT_TRUE(r.waitFor(fo::Change::FolderGone, ""));
    (*w)->stop();
}

TEST(FolderWatcher, StartFailuresAreReported)
{
    ScratchFolder t;
    writeText(t.path() / "file", "x");
    Recorder r;
    EXPECT_EQ(fo::FolderWatcher::start(t.path() / "none", kAll, r.callback()).error().code, ENOENT);
    EXPECT_EQ(fo::FolderWatcher::start(t.path() / "file", kAll, r.callback()).error().code, ENOTDIR);
    // The folder is valid here, so the empty callback is what start refuses.
    EXPECT_EQ(fo::FolderWatcher::start(t.path(), kAll, nullptr).error().code, EINVAL);
}

// Reading /proc/self/fd opens a descriptor that gets counted as well. It does so in each count, so
// comparing two of them still works.
std::size_t entriesIn(const char* folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++n;
    return n;
}

TEST(FolderWatcher, StopLeavesNoThreadNoDescriptorAndNoLateCalls)
{
    ScratchFolder t;
    // Taken before the first watcher starts; each round has to come back to these numbers.
    const std::size_t fdsBefore = entriesIn("/proc/self/fd");
    const std::size_t threadsBefore = entriesIn("/proc/self/task");
    for (int round = 0; round < 10; ++round) {
        Recorder r;
        auto w = fo::FolderWatcher::start(t.path(), kAll, r.callback());
        ASSERT_TRUE(w);
        // Files of earlier rounds still exist, so the write needs a new name to count as a
        // creation: f0, then f1.
        const std::string name = "f" + std::to_string(round);
        writeText(t.path() / name, "x");
        ASSERT_TRUE(r.waitFor(fo::Change::Created, name));
        (*w)->stop();
        EXPECT_EQ(entriesIn("/proc/self/task"), threadsBefore) << "stop returns after the worker ended";
        EXPECT_EQ(entriesIn("/proc/self/fd"), fdsBefore) << "stop closes the descriptors";
        // Read after stop, so batches delivered earlier do not matter. The write and the pause
        // below give a worker that still ran the time to make a call, which would raise the count.
        const int batches = r.batches();
        writeText(t.path() / (name + ".after"), "x");
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(r.batches(), batches) << "no call after stop";
        (*w)->stop(); // a second stop is harmless
    }
    {
        // Destroyed without an explicit stop, while events are pending.
        Recorder r;
        // Declared after the recorder and so destroyed first: the destructor has to end the worker
        // while the object behind the callback still exists.
        auto w = fo::FolderWatcher::start(t.path(), kAll, r.callback());
        ASSERT_TRUE(w);
        // Nothing waits for this event, so the destructor may run before it is delivered.
        writeText(t.path() / "pending", "x");
    }
    EXPECT_EQ(entriesIn("/proc/self/fd"), fdsBefore);
    EXPECT_EQ(entriesIn("/proc/self/task"), threadsBefore);
}

} // namespace

}  // namespace watcher_test
