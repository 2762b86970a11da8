#pragma once
// The mark of a backup run, and its undoing after a run that was killed.
//
// From the moment a backup marks the card database read-only (so that nothing changes it while
// it is copied) until the database is writable again and the backup folder is complete or
// removed, the run holds a named mutex and keeps a record of the database and of the backup
// folder it fills, in the per-user state folder. A run that ends in any way of its own clears
// both. A run killed (-9, a crash, a power cut) leaves the record, and the mutex with no holder.
// Each start of the backup program and of the card program then undoes what the run left: the
// database becomes writable again and the unfinished backup folder is removed (its files, then
// the folder; a folder that is not empty then stays). While a backup runs nothing is touched.

#include <filesystem>
#include <optional>

namespace cardsafe {

class BackupRunMark {
public:
    // Records the run before the database is marked; the record of another running backup is
    // never replaced (nothing: a backup runs).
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

// A start's undoing of a killed run (see above); true when a record was found and undone.
bool RecoverInterruptedBackup();

} // namespace cardsafe
