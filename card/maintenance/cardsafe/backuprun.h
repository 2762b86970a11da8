#pragma once
// The marks of a backup run and of a restore run, and their undoing after a run that was killed.
//
// Both runs mark the card database read-only so that nothing changes it while it is copied, and
// fill a folder of their own. From the moment before the database is marked until it is writable
// again and the folder is complete or removed, the run holds a named mutex and keeps a record of
// what it touches in the per-user state folder (one record for both kinds: one run at a time). A
// run that ends in any way of its own clears both. A run killed (-9, a crash, a power cut) leaves
// the record, and the mutex with no holder. Each start of the backup program and of the card
// program then puts right what the run left; while a run lives nothing is touched.
//
// A killed backup is undone: the database becomes writable again and the unfinished backup folder
// is removed (its files, then the folder; a folder that is not empty then stays).
//
// A restore commits when the product's settings name the restored database. Killed before that,
// it is undone as a backup is: the old database becomes writable again and the restore folder is
// removed, so the product has its old data, whole and writable. Killed after it, it is finished:
// the old files the run listed before it committed are removed, and the restored data stays.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cardsafe {

class BackupRunMark {
public:
    // Records the run before the database is marked; the record of another running backup or
    // restore is never replaced (nothing: a run lives).
    static std::optional<BackupRunMark> begin(const std::filesystem::path& database,
                                              const std::filesystem::path& backupFolder);
    BackupRunMark(BackupRunMark&& other) noexcept;
    BackupRunMark& operator=(BackupRunMark&&) = delete;
    // The record goes; the mutex is released.
    ~BackupRunMark();

private:
    BackupRunMark() = default;
    struct Held;
    Held* m_held = nullptr;
};

class RestoreRunMark {
public:
    // Records the run before the current database (empty: the product has none) is marked, with
    // the product's settings file; nothing when a run lives or the record cannot be written.
    static std::optional<RestoreRunMark> begin(const std::filesystem::path& settings,
                                               const std::filesystem::path& currentDatabase);
    RestoreRunMark(RestoreRunMark&& other) noexcept;
    RestoreRunMark& operator=(RestoreRunMark&&) = delete;
    ~RestoreRunMark();

    // The restore folder, recorded before it is made, and the restored database in it.
    bool target(const std::filesystem::path& folder, const std::filesystem::path& restoredDatabase);
    // What of the old data goes once the settings name the restored database (the old database
    // among them), and its folder, which goes when nothing else is left in it. Recorded before
    // the settings are written: 0, or the errno of the failed write (the run must not commit).
    int replacing(const std::vector<std::filesystem::path>& oldFiles, const std::filesystem::path& oldFolder);

private:
    RestoreRunMark() = default;
    struct Held;
    Held* m_held = nullptr;
};

// Removes the old data of a committed restore: each file made writable and deleted, then the
// folder when nothing else is left in it. Failures are not reported.
void RemoveReplacedData(const std::vector<std::filesystem::path>& oldFiles, const std::filesystem::path& oldFolder);

// A start's putting right of a killed backup or restore (see above); true when a record was
// found and dealt with.
bool RecoverInterruptedRun();

} // namespace cardsafe
