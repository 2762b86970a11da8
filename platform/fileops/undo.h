#pragma once
// Backups that an undo needs. They live in a private (0700), persistent per-user folder under the
// state folder, never in the temporary folder, which the system may clear at boot while the
// undo record that names them is still kept.
//
// A backup is a full copy, taken and verified (contents compared) before the caller changes
// anything; a failed or unverified backup is removed and reported, so the caller can stop with
// nothing changed. Restoring copies the backup beside the target and renames it into place, so
// the target is either the old file or the complete backup, and the backup stays until the
// caller drops it.

#include "platform/fileops/fileops.h"

#include <string_view>

namespace kv::fileops {

// The undo folder: paths::stateDir() / "undo", created with mode 0700.
Expected<fs::path> undoFolder();

// Copies file into the undo folder under a new exclusive name prefix + random + ".bak" (mode
// 0600, modification time kept) and verifies it byte for byte. A durable backup is on disk when
// this returns; one that is not (an operation backing up many files) is put on disk, with every
// other made so, by one flushBackups before anything it guards changes.
Expected<fs::path> makeVerifiedBackup(const fs::path& file, std::string_view prefix, bool durable = true);

// Puts every backup of the undo folder on disk: one flush of its file system and one sync of the
// folder, in place of two syncs per backup.
Status flushBackups();

// True when both files exist and hold the same bytes.
bool sameContents(const fs::path& a, const fs::path& b);

// Puts a copy of backup at target (replacing it atomically); the backup stays.
Status restoreBackup(const fs::path& backup, const fs::path& target);

} // namespace kv::fileops
