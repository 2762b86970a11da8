#pragma once
// File operations with the guarantees the suite relies on: nothing is lost when an operation
// fails half-way, copies keep their modification time, temporary names are taken exclusively.
//
// Every failure is an Error whose code is the errno value of the failing call (EEXIST, ENOENT,
// ENOSPC, EDQUOT, EACCES, EROFS, EXDEV, ...), so callers map it to their own status codes.

#include "platform/base/expected.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv::fileops {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// ---- Whole-file writes and replacement --------------------------------------------------------

// Writes bytes to a sibling temporary file, fsyncs it, renames it over target and fsyncs the
// folder. The old content stays intact until the rename; a new file gets mode `mode` (less the
// umask), an existing one keeps its mode.
Status writeFileAtomic(const fs::path& target, std::string_view bytes, fs::perms mode = fs::perms(0666));

// Puts a file's data on disk (fdatasync): for a writer that syncs once at the end of its writes.
Status syncFileData(const fs::path& file);

// Puts a folder's entries (names made or renamed in it) on disk. A file system that cannot sync
// a folder is no failure: the names have still changed.
Status syncFolder(const fs::path& folder);

// The mode a file put in place of target takes. A file that replaces another keeps the old
// file's permission bits (and its owner and group where this user may set them); a new file gets
// what a newly created file gets (0666 less the umask), or with Private keeps the replacement's own
// mode (a work file made 0600 stays 0600).
enum class NewFileMode { Umask, Private };

// Gives replacement the mode (and owner) it must have to stand in place of target, as above.
Status adoptTargetMode(const fs::path& replacement, const fs::path& target, NewFileMode newFile = NewFileMode::Umask);

// Puts the file replacement in place of target in one step (target may be missing);
// replacement is consumed. Works across file systems: then replacement is first copied beside
// target. The modification time of replacement is kept; the mode follows adoptTargetMode, so a
// temporary file (0600) that replaces a 0644 file leaves a 0644 file.
Status replaceFile(const fs::path& target, const fs::path& replacement, NewFileMode newFile = NewFileMode::Umask);

// Several files replaced as writeFileAtomic replaces one, with one flush to disk for all of
// them: a run that rewrites thousands of small files waits on the disk once, not twice a file.
// stage() writes the new content into a hidden sibling of its target (nothing visible changes);
// commit() flushes the file system once, renames every staged file over its target in the order
// staged, then flushes each folder once. A crash before commit leaves every target as it was;
// after, each target holds its old or its new content, never a torn one. A rename that fails
// stops commit with its error: the targets before it hold their new content, the others their
// old, and their staged files are removed. Staged files not committed are removed by discard()
// and by the destructor. A target staged twice gets its last content.
class AtomicWriteBatch {
public:
    AtomicWriteBatch() = default;
    ~AtomicWriteBatch();
    AtomicWriteBatch(const AtomicWriteBatch&) = delete;
    AtomicWriteBatch& operator=(const AtomicWriteBatch&) = delete;
    AtomicWriteBatch(AtomicWriteBatch&& other) noexcept;
    AtomicWriteBatch& operator=(AtomicWriteBatch&& other) noexcept;

    Status stage(const fs::path& target, std::string_view bytes, fs::perms mode = fs::perms(0666));
    // As stage, for a name the caller found free and looks at again before it commits: the name
    // is not looked at now (it is taken as a new file with the mode asked, never as a link).
    Status stageNew(const fs::path& target, std::string_view bytes, fs::perms mode = fs::perms(0666));
    Status commit();
    void discard();
    bool empty() const { return m_staged.empty(); }

private:
    struct Staged {
        std::string target;  // the file the link names, for a target that is a symbolic link
        std::string sibling;
    };
    std::vector<Staged> m_staged;
    std::unordered_map<std::string, std::size_t> m_byTarget; // target -> its entry in m_staged
    int m_umask = -1;                                         // read once per batch
    Status stageAs(const fs::path& target, std::string_view bytes, fs::perms mode, bool lookAtTarget);
};

// Reads a whole file.
Expected<std::string> readFile(const fs::path& path);

// ---- Copy, move, delete -----------------------------------------------------------------------

enum class Overwrite { Fail, Replace };
// Who syncs the target's folder after a copy: the copy itself, or the caller, who copies many
// files into it and syncs it once after the last (syncFolder) before it counts any as made. The
// copy's data is synced before it takes its name either way.
enum class FolderSync { Now, ByCaller };

// Copies a regular file keeping its modification time and permission bits (CopyFile). With
// Overwrite::Fail an existing target is EEXIST and is never touched; with Replace the target is
// replaced atomically (a sibling temporary file renamed over it).
Status copyFile(const fs::path& from, const fs::path& to, Overwrite overwrite = Overwrite::Replace,
                FolderSync folderSync = FolderSync::Now);

// Moves a file or folder (MoveFile). Within one file system a rename; across file systems the
// data is copied beside the target, fsynced and put in place, and only then is the source
// removed, so a failure at any point leaves the source complete. Modification times are kept.
// With Overwrite::Fail an existing target is EEXIST.
Status moveFile(const fs::path& from, const fs::path& to, Overwrite overwrite = Overwrite::Fail);

// Deletes one file (DeleteFile). A folder is EISDIR.
Status removeFile(const fs::path& path);

// Copies a folder with everything in it, keeping modification times. Symbolic links are copied
// as links. With Overwrite::Fail an existing target folder is EEXIST.
Status copyTree(const fs::path& from, const fs::path& to, Overwrite overwrite = Overwrite::Fail);

// Deletes a file or a folder with everything in it; symbolic links are removed, never followed.
// A missing path is success.
Status removeTree(const fs::path& path);

// ---- Temporary files --------------------------------------------------------------------------

// Creates a new empty file (mode 0600) in folder, named prefix + random characters + suffix,
// exclusively (O_EXCL): the name was nobody's before. folder defaults to paths::tempDir().
Expected<fs::path> createTempFile(std::string_view prefix, std::string_view suffix = {},
                                  const fs::path& folder = {});

// Creates a new private folder (mode 0700) in folder named prefix + random characters.
Expected<fs::path> createTempFolder(std::string_view prefix, const fs::path& folder = {});

// GetTempFileName: folder / (first three bytes of prefix) + upper-case hex number + ".tmp"; an
// empty folder means paths::tempDir().
// unique == 0: numbers are tried from a per-process starting point until a name is free, and
// that file is created empty and exclusively; when all 65535 are taken the result is EEXIST.
// unique != 0: the name for the low 16 bits of unique (0 counts as 1) is returned and nothing
// is created.
Expected<fs::path> uniqueTempName(const fs::path& folder, std::string_view prefix, unsigned unique = 0);

// ---- Work files a killed writer leaves --------------------------------------------------------

// A work file is a hidden sibling a writer fills before it takes the person's file's name. While
// the writer lives it holds the work file (a shared lock on it, which dies with the process); a
// writer killed in the middle of its save holds nothing, and the next writer in that folder (or
// the next start of the program) removes it with removeStaleWorkFiles. Nothing else is ever
// removed: only regular files of this user, of the owner's own naming, whose writer is gone.
class WorkFileLock {
public:
    WorkFileLock() = default;
    ~WorkFileLock();
    WorkFileLock(WorkFileLock&& other) noexcept;
    WorkFileLock& operator=(WorkFileLock&& other) noexcept;
    WorkFileLock(const WorkFileLock&) = delete;
    WorkFileLock& operator=(const WorkFileLock&) = delete;
    bool held() const { return m_fd >= 0; }
    // Lets the file go (it was renamed into place or removed).
    void release();

private:
    friend Expected<WorkFileLock> holdWorkFile(const fs::path& path);
    int m_fd = -1;
};

// Holds the work file at path (made by the writer itself) for as long as the lock lives. ENOENT
// when the name no longer names the file that was opened (a stale-file sweep took it first).
Expected<WorkFileLock> holdWorkFile(const fs::path& path);

// createTempFile's work file, held from the moment it has its name.
struct WorkFile {
    fs::path path;
    WorkFileLock lock;
};
Expected<WorkFile> createWorkFile(std::string_view prefix, std::string_view suffix, const fs::path& folder);

// How an owner knows its work files: `ours` answers for a file name of the folder; `writerPid`,
// when given, reads the writer's process id from a name that carries one (0: none), and such a
// file is stale once no process of that id lives. A file without a pid is stale when nobody
// holds it and no process has it open (a writer that does not hold its file is still seen).
struct WorkFileNaming {
    std::function<bool(const std::string& name)> ours;
    std::function<int(const std::string& name)> writerPid;
};
// Removes the stale work files of folder; the number removed. A folder that cannot be read
// removes nothing.
std::size_t removeStaleWorkFiles(const fs::path& folder, const WorkFileNaming& naming);

// A work folder: a folder of work files (pictures of pages, thumbnails) that its maker removes
// with everything in it when it is done. createWorkFolder makes "<prefix>XXXXXX" in folder
// exclusively and holds it (a shared lock on the folder itself) for as long as the lock lives;
// removeStaleWorkFolders removes each folder of the owner's naming there that nobody holds (its
// maker was killed), with what it holds: only real folders of this user, never a link.
struct WorkFolder {
    fs::path path;
    WorkFileLock lock;
};
Expected<WorkFolder> createWorkFolder(std::string_view prefix, const fs::path& folder);
std::size_t removeStaleWorkFolders(const fs::path& folder, const WorkFileNaming& naming);

// ---- Attributes and status --------------------------------------------------------------------

// The read-only attribute is "no write bit at all". Setting it clears every write bit; clearing it
// gives the owner the write bit back.
Expected<bool> isReadOnly(const fs::path& path);
Status setReadOnly(const fs::path& path, bool readOnly);

struct FileStatus {
    std::uint64_t size = 0;
    bool isDirectory = false;
    bool readOnly = false;
    Clock::time_point modified;
    Clock::time_point accessed;
    // The birth time where the file system keeps one (statx), else the modification time. Never
    // the status-change time: a chmod must not make a file look new.
    Clock::time_point created;
};

// Status of the file or folder (symbolic links followed).
Expected<FileStatus> status(const fs::path& path);

// Sets the modification time (the creation time cannot be set on Linux).
Status setModificationTime(const fs::path& path, Clock::time_point when);

// A number read from a file's content (its page count, how its pages are coded), remembered per
// path while the file stays as it was read: same device, inode, size, and modification and status
// change times to the nanosecond (rewriting a file or setting its times back changes its status
// change time). A file changed less than `settle` before it is read is not remembered: a file
// system with coarse times could give a second change within the same tick the same times. Safe to
// share between threads; a memo that grows past `capacity` files starts afresh.
class FileMemo {
public:
    struct Stamp {
        bool valid = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified = 0, changed = 0;  // nanoseconds
        std::int64_t taken = 0;                  // when the stamp was taken, nanoseconds
    };
    explicit FileMemo(std::chrono::seconds settle = std::chrono::seconds(3), std::size_t capacity = 65536);
    ~FileMemo();
    FileMemo(const FileMemo&) = delete;
    FileMemo& operator=(const FileMemo&) = delete;

    // The file's stamp, taken before its content is read (invalid when it has no status).
    static Stamp stampOf(const char* path);
    // The number kept for the file while it still has this stamp.
    std::optional<std::int64_t> recall(const char* path, const Stamp& stamp) const;
    // Keeps the number read after `stamp` was taken, unless the file was too recently changed.
    void keep(const char* path, const Stamp& stamp, std::int64_t value);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

struct DiskSpace {
    std::uint64_t availableToUser = 0; // bytes this user may still write
    std::uint64_t total = 0;
    std::uint64_t free = 0;            // including the blocks reserved for root
};

// GetDiskFreeSpaceEx for the file system holding path.
Expected<DiskSpace> diskSpace(const fs::path& path);

// ---- Volumes ----------------------------------------------------------------------------------
// The drives of this machine are its mounted file systems; the drive of a path is the mount point
// it lies under. The kinds are GetDriveType's.

enum class VolumeKind { Unknown = 0, Removable = 2, Fixed = 3, Remote = 4, Optical = 5 };

struct Volume {
    std::string mountPoint;
    VolumeKind kind = VolumeKind::Unknown;
};

// The kind of one mount-table entry: "/" is fixed; network file systems are remote; ISO 9660
// and UDF are optical; mounts under /media and /run/media (plugged-in media) are removable; other
// block devices are fixed (except /boot); everything else (kernel pseudo file systems) unknown.
VolumeKind classifyMount(std::string_view device, std::string_view mountPoint, std::string_view fsType);

// The volumes of the mount table (/proc/self/mounts) that are not of unknown kind: "/" first,
// the others sorted by mount point; a later mount over the same point hides the earlier one.
std::vector<Volume> volumes();

// The kind of the drive a path lies on: the mount it lies under (the last of the longest mount
// points that hold it), of any kind, so that a memory or kernel file system answers Unknown rather
// than the kind of the disk below it; Unknown for a relative path. The second form reads the given
// mount-table text instead of /proc/self/mounts.
VolumeKind volumeKindOf(std::string_view path);
VolumeKind volumeKindOf(std::string_view path, std::string_view mountTable);

// ---- Listing ----------------------------------------------------------------------------------

// Entries of folder (not recursive) whose names match pattern ignoring case: '*' any run of
// characters, '?' exactly one character (not byte). "*.*" matches every name, as on Windows.
// Sorted by name; "." and ".." never appear.
Expected<std::vector<fs::path>> glob(const fs::path& folder, std::string_view pattern);

// True when name matches pattern by the rules of glob().
bool matchesPattern(std::string_view name, std::string_view pattern);

// ---- Trash (freedesktop Trash: $XDG_DATA_HOME/Trash, $topdir/.Trash/$uid, $topdir/.Trash-$uid) --

struct TrashItem {
    fs::path trashedPath;     // the file or folder inside the trash's files/
    fs::path infoPath;        // its .trashinfo
    fs::path originalPath;    // absolute path it was deleted from
    Clock::time_point deletedAt;
};

// The home trash: $XDG_DATA_HOME/Trash, or <KELVARA_HOME>/Trash when KELVARA_HOME is set.
fs::path homeTrashDir();

// Moves a file or folder to the trash of its file system (the home trash when it lies on the home
// trash's file system or its own trash cannot be used; then it is moved across file systems).
// recordAs, when given, is the path the trash records as the item's origin (a restore puts it
// there): for a file that was moved aside on its way out of the folder it belongs to.
Expected<TrashItem> moveToTrash(const fs::path& path, const fs::path& recordAs = {});

// Every item in the home trash and in the trash folders of mounted file systems, oldest first.
// Entries without a readable .trashinfo are left out.
Expected<std::vector<TrashItem>> listTrash();

// Moves the item back to its original path (or to restoreTo when given), re-creating missing
// folders. An existing file at that path is EEXIST and is left alone. A web page ("name.htm" or
// ".html") brings back the connected folder "name.files" that was trashed with it, under the
// page's new name; the page's outcome is the result (a folder that cannot follow stays in the
// trash and is logged).
Status restoreFromTrash(const TrashItem& item, const fs::path& restoreTo = {});

// Deletes the item for good; a web page takes the connected folder trashed with it along.
Status purgeFromTrash(const TrashItem& item);

// ---- Folder watcher (change notifications) ----------------------------------------------------

enum class Change : unsigned {
    Created = 1u << 0,     // a name appeared (also the new name of a rename)
    Deleted = 1u << 1,     // a name went away (also the old name of a rename)
    Modified = 1u << 2,    // content written or size changed
    Attributes = 1u << 3,  // permissions or times changed
    Overflow = 1u << 4,    // events were lost; rescan the folder
    FolderGone = 1u << 5,  // the watched folder was deleted or moved; the watch has ended
    // A name renamed within the folder, reported as one event (name the new name, oldName the
    // old one) instead of Deleted + Created. Only when asked for: a move in from or out to
    // another folder has no partner and stays Created or Deleted.
    Renamed = 1u << 6,
};
constexpr Change operator|(Change a, Change b) { return Change(unsigned(a) | unsigned(b)); }
constexpr bool operator&(Change a, Change b) { return (unsigned(a) & unsigned(b)) != 0; }

struct WatchEvent {
    Change kind;
    std::string name; // entry name inside the folder; empty for Overflow and FolderGone
    bool isDirectory = false;
    std::string oldName; // Renamed only: the name before the rename
};

// Watches one folder (not its subfolders) on a worker thread of its own. The callback runs on that
// thread with every batch of events that arrived together; Overflow and FolderGone are always
// reported whatever the mask. stop() (and the destructor) wake the thread, join it and close every
// descriptor; after it returns the callback is not running and will not run again. stop() must not
// be called from inside the callback.
class FolderWatcher {
public:
    using Callback = std::function<void(const std::vector<WatchEvent>&)>;

    static Expected<std::unique_ptr<FolderWatcher>> start(const fs::path& folder, Change mask, Callback callback);

    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    void stop();
    const fs::path& folder() const;

private:
    struct Impl;
    explicit FolderWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace kv::fileops
