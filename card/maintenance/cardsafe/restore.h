#pragma once
// The restore of a backup into a card product: the manifest read before the dialog, and the run
// that copies the backup into a new folder, converts old card images when needed, points the
// product's settings at the restored database and removes the data it replaces.

#include "card/maintenance/cardsafe/folders.h"
#include "card/imfbb/imfbb.h"

#include <string>

namespace cardsafe {

struct RestorePlan {
    InstallInfo product{};
    uint32_t requiredKB = 0;
    std::string iniPath;
    std::string currentDb;
    std::string manifestPath;
    std::string initialFolder;
};

// The required size in KB from the manifest; 0 when the restore cannot start (message shown).
uint32_t ReadManifest(const InstallInfo& product, const std::string& manifest, RestorePlan& plan);

// 0 done; 1 a copy failed, the user cancelled or the conversion failed (the target folder is
// removed again); -1 the manifest's name, presence or version does not fit; -2 the database copy
// beside the manifest is missing, does not open or does not read whole, or a member file the
// manifest lists is missing from the backup folder, or a card image among them does not read
// through the image-file service (checked before anything is copied or
// deleted; a message box says which); -4 the manifest lacks VL or the product has no database entry;
// -5 the current database is in use or cannot be opened; -9 internal error.
int RunRestore(const RestorePlan& plan, const std::string& manifest, const std::string& folder, Progress& progress);

// The folder the image-file service "qvgd_file.so" is loaded from for the image check of
// RunRestore; empty (the default): the module search, which finds it beside the program.
void SetImageServiceFolder(const std::string& folder);

} // namespace cardsafe
