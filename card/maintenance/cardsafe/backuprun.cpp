#include "card/maintenance/cardsafe/backuprun.h"

#include "platform/fileops/fileops.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"

namespace cardsafe {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMutexName = "CardsafeBackupRun";
constexpr const char* kSection = "BACKUP";

fs::path recordPath() { return kv::paths::stateDir() / "cardsafe-backup.run"; }

void removeRecord()
{
    (void)kv::fileops::removeFile(recordPath());
}

// The database made writable again and the backup folder removed, as the record names them.
bool undoRecord()
{
    const fs::path record = recordPath();
    std::error_code ec;
    if (!fs::exists(record, ec))
        return false;
    const std::string database = kv::profile::readString(record, kSection, "MDB", "");
    const std::string folder = kv::profile::readString(record, kSection, "FOLDER", "");
    if (!database.empty() && fs::is_regular_file(database, ec))
        (void)kv::fileops::setReadOnly(database, false);
    // The backup folder the run was filling: its files, then the folder itself.
    if (!folder.empty() && fs::is_directory(fs::symlink_status(folder, ec))) {
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            std::error_code fec;
            if (e.is_regular_file(fec) && !e.is_symlink(fec)) {
                (void)kv::fileops::setReadOnly(e.path(), false);
                (void)kv::fileops::removeFile(e.path());
            }
        }
        fs::remove(folder, ec);
    }
    removeRecord();
    return true;
}

} // namespace

struct BackupRunMark::Held {
    kv::ipc::NamedMutex mutex;
};

std::optional<BackupRunMark> BackupRunMark::begin(const fs::path& database, const fs::path& backupFolder)
{
    auto mutex = kv::ipc::NamedMutex::create(kMutexName);
    if (!mutex || !mutex->held())
        return std::nullopt;
    // A record left by a killed run is undone before this one is written over it.
    (void)undoRecord();
    const fs::path record = recordPath();
    if (!kv::profile::writeString(record, kSection, "MDB", database.string()) ||
        !kv::profile::writeString(record, kSection, "FOLDER", backupFolder.string())) {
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

bool RecoverInterruptedBackup()
{
    std::error_code ec;
    if (!fs::exists(recordPath(), ec) || kv::ipc::NamedMutex::isHeld(kMutexName))
        return false;
    return undoRecord();
}

} // namespace cardsafe
