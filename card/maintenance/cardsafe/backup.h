#pragma once
// The backup of a card product's data: the required size, and the run that copies the database
// and its member files into a new dated folder with the manifest beside them.

#include "card/maintenance/cardsafe/folders.h"
#include "card/imfbb/imfbb.h"

#include <ctime>
#include <string>

namespace cardsafe {

struct BackupPlan {
    InstallInfo product{};
    std::string iniPath;
    std::string dbPath;
    uint32_t requiredKB = 0;
    int memberCount = 0;
};

// The required size in KB; 0 when the backup cannot start (a message was shown).
uint32_t ComputeBackupSize(const InstallInfo& product, BackupPlan& plan);

// 0 done (backupFolder receives the new folder); 1 a copy failed or was cancelled (the new folder
// is removed again); -1 destination not usable, no free folder name or path too long; -3 not
// enough free space; -5 the database cannot be opened; -9 internal error.
int RunBackup(const BackupPlan& plan, const std::string& folder, Progress& progress, std::string& backupFolder);

// "C" + YYMMDD of the date.
std::string backupFolderBaseName(const std::tm& date);

} // namespace cardsafe
