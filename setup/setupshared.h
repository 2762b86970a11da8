#pragma once
// Setupshared, the installer helpers: path tidying, windows and named mutexes of the suite's
// programs, files, registry keys and values of the machine part of the registry store, INI values,
// start-up entries, and the check that a scanner driver is installed. Plain C functions exported
// by name, each with its fixed ordinal (100-106, 201-208) in the module's ordinal table. All
// results are 32-bit integers; strings are UTF-8, paths native.
//
// How the Windows notions map here:
// - Registry functions work on the machine part (HKEY_LOCAL_MACHINE) whatever the root argument.
// - Windows and mutexes are those of platform/ipc.
// - Paths: i_SetTidyPath collapses doubled "/" (a leading "//" is kept, as POSIX leaves it to the
//   system) and drops a trailing "/" except on "/"; i_IsSameDrive tells whether two paths lie on
//   the same mounted file system (a path that does not exist yet counts by its nearest existing
//   folder).
// - Shortcuts are freedesktop .desktop entries (Exec, Path, Comment). A shortcut name ending in
//   ".lnk" names the ".desktop" file of the same stem; other names get ".desktop" added.
// - Folders (kStartupFolders): the user's Startup folder is $XDG_CONFIG_HOME/autostart, the user's
//   Start menu $XDG_DATA_HOME/applications, the common Startup folder the first $XDG_CONFIG_DIRS
//   entry's autostart, the common Start menus the applications folders of $XDG_DATA_DIRS. With
//   KELVARA_HOME set they all lie under it: config/autostart, data/applications,
//   system/config/autostart, system/data/applications.
// - The system code is 600: start-up entries are written into and removed from the common
//   Startup folder.
// - The scanner check asks SANE for its devices.
//
// Where a function attempts a deletion that fails (a start-up entry, the INSTALLSHIELD key), it
// gives 0; every other "always 1" result stays.

#include <cstdint>

#define SETUPSHARED_API extern "C" __attribute__((visibility("default")))

SETUPSHARED_API int32_t i_SetTidyPath(char* path);
SETUPSHARED_API int32_t i_IsFindWindow(const char* className, const char* title);
SETUPSHARED_API int32_t i_RegDeleteINSTALLSHIELD(const char* base, const char* key, const char* subkey);
SETUPSHARED_API int32_t i_CloseWindow(const char* className, const char* title);
SETUPSHARED_API int32_t i_IsSameDrive(const char* path1, const char* path2);
SETUPSHARED_API int32_t i_WritePrivateProfileString(const char* section, const char* key, const char* value,
                                                    const char* file);
SETUPSHARED_API int32_t i_IsExistsFile(const char* path);
SETUPSHARED_API int32_t i_SetRegValueString(uint32_t root, const char* key, const char* name, const char* text);
// out needs room for 256 bytes.
SETUPSHARED_API int32_t i_GetRegValueString(uint32_t root, const char* key, const char* name, char* out);
SETUPSHARED_API int32_t i_RegDeleteNoChildKey(uint32_t root, const char* base, const char* key);
SETUPSHARED_API int32_t i_IsOpenMutex(const char* name);
// out needs room for 260 bytes: the first folder's entry of that name, or "".
SETUPSHARED_API int32_t i_CheckStartup(const char* shortcut, char* out);
SETUPSHARED_API int32_t i_SetFileToStartupFolder(const char* target, const char* workingFolder, const char* shortcut,
                                                 const char* description);
SETUPSHARED_API int32_t i_DeleteFileFromStartupFolder(const char* shortcut);
SETUPSHARED_API int32_t i_CheckInstallScannerDriver();
