#pragma once
// File helpers of the card program. Each returns a signed 16-bit status: 0 success, -1 the
// helper's own "nothing found / no free name / copy failed", 1 where noted, any other value the
// run-time error number of the failed file operation (53 file not found, 58 file exists, 61 disk
// full, 75 access denied, ...). None raises a failure to its caller and none shows a message.
//
// Directory lookups ignore letter case, as the card program's files ("sample1.TIF", "*.tif",
// "KVCARD.MDB") are looked up. Attribute masks: 0 admits plain files (read-only ones included),
// 2 adds hidden files (names beginning with "."), 4 system files (none exist here), 16 folders.

#include <cstdint>
#include <string>

inline constexpr int kAttrNormal = 0;
inline constexpr int kAttrReadOnly = 1;
inline constexpr int kAttrHidden = 2;
inline constexpr int kAttrSystem = 4;
inline constexpr int kAttrDirectory = 16;

// The first entry (sorted by name) matching path, whose last element may hold * and ?.
int16_t FileIo_Dir(const std::string& path, int attributes, std::string& name);
bool FileIo_Exists(const std::string& path);
int16_t FileIo_SetAttr(const std::string& path, int attributes);
int16_t FileIo_KillDirect(const std::string& path);
// 0 when there is nothing to delete.
int16_t FileIo_Kill(const std::string& path);
// Fails with 58 when the new name exists; never replaces it.
int16_t FileIo_Rename(const std::string& oldPath, const std::string& newPath);
// path is trimmed in place; 1 and an empty newPath when the file is missing.
int16_t FileIo_ChangeExt(std::string& path, const std::string& extension, std::string& newPath);
int16_t FileIo_Copy(const std::string& source, const std::string& target);
int16_t FileIo_CopyApi(const std::string& source, const std::string& target);
// A work file "<folder>/~KVnnn.<extension>" that this call created, empty and exclusively, so no
// other program's file is ever taken or deleted; -1 when all 1000 names are in use.
int16_t FileIo_GetTempName(const std::string& folder, const std::string& extension, std::string& name);
// A new folder under parent: the wanted name, else wanted0..wanted999.
int16_t FileIo_MakeDir(const std::string& parent, const std::string& wanted, std::string& used);

// name placed beside the open card database (CardDbPath); empty for an empty name and for a name
// that is not a plain file name (one holding "/" or "\\", or "." or "..").
std::string KpDB_DbDirFileName(const std::string& name);
