#include "card/maintenance/cardsafe/backuprun.h"

#include "platform/fileops/fileops.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"

#include <cerrno>

namespace cardsafe {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMutexName = "CardsafeRun";
constexpr const char* kBackup = "BACKUP";
constexpr const char* kRestore = "RESTORE";
constexpr const char* kReplaced = "REPLACED";

fs::path recordPath() { return kv::paths::stateDir() / "cardsafe.run"; }

void removeRecord()
{
    (void)kv::fileops::removeFile(recordPath());
}

std::string recorded(const char* section, const char* key)
{
    return kv::profile::readString(recordPath(), section, key, "");
}

void makeWritable(const std::string& file)
{
    std::error_code ec;
    if (!file.empty() && fs::is_regular_file(file, ec))
        (void)kv::fileops::setReadOnly(file, false);
}

// The folder a run was filling: its files, then the folder itself when nothing else is in it.
void removeRunFolder(const std::string& folder)
{
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(fs::symlink_status(folder, ec)))
        return;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::error_code fec;
        if (e.is_regular_file(fec) && !e.is_symlink(fec)) {
            (void)kv::fileops::setReadOnly(e.path(), false);
            (void)kv::fileops::removeFile(e.path());
        }
    }
    fs::remove(folder, ec);
}

void undoBackup()
{
    makeWritable(recorded(kBackup, "MDB"));
    removeRunFolder(recorded(kBackup, "FOLDER"));
}

// The settings file is the restore's point of no return: the run writes the restored database
// into it only after the copy and the conversion are done and the old files to remove are
// recorded.
void undoOrFinishRestore()
{
    const std::string settings = recorded(kRestore, "SETTINGS");
    const std::string restored = recorded(kRestore, "RESTORED");
    std::error_code ec;
    const bool committed = !settings.empty() && !restored.empty() && fs::is_regular_file(restored, ec) &&
                           kv::profile::readString(settings, "KPCARD", "MDB", "") == restored;
    if (committed) {
        std::vector<fs::path> files;
        for (const auto& key : kv::profile::keyNames(recordPath(), kReplaced))
            if (key.size() > 1 && (key[0] == 'F' || key[0] == 'f'))
                if (std::string file = recorded(kReplaced, key.c_str()); !file.empty())
                    files.emplace_back(std::move(file));
        RemoveReplacedData(files, recorded(kReplaced, "FOLDER"));
        return;
    }
    makeWritable(recorded(kRestore, "MDB"));
    removeRunFolder(recorded(kRestore, "FOLDER"));
}

// Earlier builds recorded only backups, under this name and with the keys of kBackup.
fs::path olderBackupRecordPath() { return kv::paths::stateDir() / "cardsafe-backup.run"; }

bool undoOlderBackupRecord()
{
    const fs::path record = olderBackupRecordPath();
    std::error_code ec;
    if (!fs::exists(record, ec))
        return false;
    makeWritable(kv::profile::readString(record, kBackup, "MDB", ""));
    removeRunFolder(kv::profile::readString(record, kBackup, "FOLDER", ""));
    (void)kv::fileops::removeFile(record);
    return true;
}

bool undoRecord()
{
    const bool older = undoOlderBackupRecord();
    const fs::path record = recordPath();
    std::error_code ec;
    if (!fs::exists(record, ec))
        return older;
    if (kv::profile::find(record, kRestore, "SETTINGS"))
        undoOrFinishRestore();
    else
        undoBackup();
    removeRecord();
    return true;
}

// The mutex of a new run, after a record left by a killed run is dealt with.
std::optional<kv::ipc::NamedMutex> beginRun()
{
    auto mutex = kv::ipc::NamedMutex::create(kMutexName);
    if (!mutex || !mutex->held())
        return std::nullopt;
    (void)undoRecord();
    return std::move(*mutex);
}

bool writeAll(const char* section, std::initializer_list<std::pair<const char*, std::string>> values)
{
    for (const auto& [key, value] : values)
        if (!kv::profile::writeString(recordPath(), section, key, value))
            return false;
    return true;
}

} // namespace

struct BackupRunMark::Held {
    kv::ipc::NamedMutex mutex;
};

std::optional<BackupRunMark> BackupRunMark::begin(const fs::path& database, const fs::path& backupFolder)
{
    auto mutex = beginRun();
    if (!mutex)
        return std::nullopt;
    if (!writeAll(kBackup, {{"MDB", database.string()}, {"FOLDER", backupFolder.string()}})) {
        removeRecord();
        return std::nullopt;
    }
    BackupRunMark mark;
    mark.m_held = new Held{std::move(*mutex)};
    return mark;
}

BackupRunMark::BackupRunMark(BackupRunMark&& other) noexcept : m_held(other.m_held) { other.m_held = nullptr; }

BackupRunMark::~BackupRunMark()
{
    if (!m_held)
        return;
    removeRecord();
    delete m_held;
}

struct RestoreRunMark::Held {
    kv::ipc::NamedMutex mutex;
};

std::optional<RestoreRunMark> RestoreRunMark::begin(const fs::path& settings, const fs::path& currentDatabase)
{
    auto mutex = beginRun();
    if (!mutex)
        return std::nullopt;
    if (!writeAll(kRestore, {{"SETTINGS", settings.string()}, {"MDB", currentDatabase.string()}})) {
        removeRecord();
        return std::nullopt;
    }
    RestoreRunMark mark;
    mark.m_held = new Held{std::move(*mutex)};
    return mark;
}

RestoreRunMark::RestoreRunMark(RestoreRunMark&& other) noexcept : m_held(other.m_held) { other.m_held = nullptr; }

RestoreRunMark::~RestoreRunMark()
{
    if (!m_held)
        return;
    removeRecord();
    delete m_held;
}

bool RestoreRunMark::target(const fs::path& folder, const fs::path& restoredDatabase)
{
    return m_held && writeAll(kRestore, {{"FOLDER", folder.string()}, {"RESTORED", restoredDatabase.string()}});
}

int RestoreRunMark::replacing(const std::vector<fs::path>& oldFiles, const fs::path& oldFolder)
{
    if (!m_held)
        return EINVAL;
    // Thousands of files: one write of the record for all of them.
    kv::profile::WriteScope scope(recordPath());
    kv::Status st = kv::profile::writeString(recordPath(), kReplaced, "FOLDER", oldFolder.string());
    for (std::size_t i = 0; st && i < oldFiles.size(); ++i)
        st = kv::profile::writeString(recordPath(), kReplaced, "F" + std::to_string(i + 1), oldFiles[i].string());
    if (!st) {
        (void)scope.close();
        return st.error().code;
    }
    if (kv::Status closed = scope.close(); !closed)
        return closed.error().code;
    return 0;
}

void RemoveReplacedData(const std::vector<fs::path>& oldFiles, const fs::path& oldFolder)
{
    std::error_code ec;
    for (const auto& file : oldFiles) {
        if (!fs::is_regular_file(file, ec))
            continue;
        (void)kv::fileops::setReadOnly(file, false);
        (void)kv::fileops::removeFile(file);
    }
    if (!oldFolder.empty())
        fs::remove(oldFolder, ec);   // only when nothing else is left in it
}

bool RecoverInterruptedRun()
{
    std::error_code ec;
    if (!fs::exists(recordPath(), ec) && !fs::exists(olderBackupRecordPath(), ec))
        return false;
    // Held while the record is dealt with: a run that begins meanwhile, or another program
    // starting at the same time, waits for none of it and touches none of it.
    auto mutex = kv::ipc::NamedMutex::create(kMutexName);
    if (!mutex || !mutex->held())
        return false;
    return undoRecord();
}

} // namespace cardsafe
