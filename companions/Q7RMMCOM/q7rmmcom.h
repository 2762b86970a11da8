#pragma once
// Q7RMMCOM, the filing libraries' settings library: the twin of Z7ADERUR over the same settings
// store (companions/Z7ADERUR/zuvregistry.h). Callers bind the plain entries by ordinal:
//   2 ZuvCom_GetRegKey   component id, hive, 260-byte key out: the component's full key path
//   3 ZuvCom_GetRegData  value record, key path, hive: reads one value (0 read, negative not)
//   4 ZuvCom_SetRegData  value record, key path, hive: writes one value, making missing keys
//   5 ZuvCom_GetExePath  component id, 260-byte path out: a file inside the component's per-user
//                        folder (the file itself need not exist), or an empty text on failure.
//   6 ZuvCom_GetAppPath  application index, 260-byte path out: the full path of an installed suite
//                        program (the application link's indices, table below), or an empty text
//                        and a negative result when the index is unknown. Whether the program is
//                        installed is the caller's test: the file must exist and open for reading.
// Callers cut the ordinal-5 path at its last separator and put their own files (Thumb, work,
// Sample, kviwrt.ini) beside it, so it names a writable per-user folder, never the read-only
// program folder: the data folder for the filing components, and for component 6 the folder
// Z7ADERUR names for it (where the one kviwrt.ini lives). The folder is made when missing.
//
// Results and value records are Z7ADERUR's: 16-bit status, 0 success, negative failure, -3 when
// the value is missing.

#include "companions/Z7ADERUR/zuvcommon.h"
#include "companions/Z7ADERUR/zuvregistry.h"

#if defined(KV_Q7RMMCOM_BUILDING)
#define KV_Q7RMMCOM_EXPORT __attribute__((visibility("default")))
#else
#define KV_Q7RMMCOM_EXPORT
#endif

// The library's helper object CZuvCommon is the settings store's (companions/Z7ADERUR/zuvcommon.h):
// GetExeType answers 1 (a program of the suite), GetWindowTitle(0) the filing manager's title
// (zuvwindows.h).

// Application indices of ZuvCom_GetAppPath and the programs they name. The path is the value named
// by the index's decimal text under the machine key kZuvAppPathsKey when an installer (or a test)
// wrote one, else the program's file beside this library.
inline constexpr int kZuvAppCard = 1;        // business-card program
inline constexpr int kZuvAppOcr = 2;         // OCR program
inline constexpr int kZuvAppDesk = 3;        // document desk (its folder holds the help file)
inline constexpr int kZuvAppViewer = 10;     // image viewer
inline constexpr int kZuvAppFtpClient = 11;  // FTP publishing client
inline constexpr int kZuvAppImage = 12;      // image program
inline constexpr int kZuvAppHagaki = 14;     // postcard OCR program
inline constexpr const char* kZuvAppPathsKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\Programs";

extern "C" {
KV_Q7RMMCOM_EXPORT short ZuvCom_GetRegKey(int component, HKEY hive, char* key);
KV_Q7RMMCOM_EXPORT short ZuvCom_GetRegData(ZUV_REGINF* value, const char* key, HKEY hive);
KV_Q7RMMCOM_EXPORT short ZuvCom_SetRegData(ZUV_REGINF* value, const char* key, HKEY hive);
KV_Q7RMMCOM_EXPORT short ZuvCom_GetExePath(int component, char* path);
KV_Q7RMMCOM_EXPORT short ZuvCom_GetAppPath(int index, char* path);

using ZuvComGetRegKeyProc = short (*)(int component, HKEY hive, char* key);
using ZuvComGetRegDataProc = short (*)(ZUV_REGINF* value, const char* key, HKEY hive);
using ZuvComSetRegDataProc = short (*)(ZUV_REGINF* value, const char* key, HKEY hive);
using ZuvComGetExePathProc = short (*)(int component, char* path);
using ZuvComGetAppPathProc = short (*)(int index, char* path);
}
