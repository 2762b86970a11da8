#pragma once
// Z7ADERUR, the suite's settings library: it names the registry key under which each component of
// the suite keeps its settings, reads and writes single values there, and names each component's
// program and folders. Callers load "Z7ADERUR.so" by name (from their own folder, else by bare
// name) and bind the entries by name or by ordinal (2 GetRegKey, 3 GetRegData, 4 SetRegData,
// 5 GetExePath, 6 GetDirPath).
//
// Every entry returns a 16-bit status: 0 success, negative failure; -3 (kZuvMissing) tells "the
// value, program or folder does not exist" from other failures, and like every failure it has bit
// 0x8000 set, which some callers test instead.
//
// Components:
//   1  card program           key <suite>\Card; program Kpcard
//   2  OCR program            key <suite>\OCR; program KvOcr
//   3  document desk          key <suite>\Desk (values UF0, Desk View Folder); program KvraMan
//   6  virtual printer        key <suite>\DovovIduvid (per-user subkey "inDirect"); the machine
//                             key's parent, <suite>, holds com_path; its folder (GetDirPath) is
//                             the per-user configuration folder, where kviwrt.ini lives
//   7  launcher               key <suite>\Launcher; program Klaunchz
//   9  image-file service and output plug-ins: key <suite> itself
//   10 image-processing program: key <suite>\ImageTool; program KvView
//   11 FTP client and FTP shell folder: key <suite>\FTP; program qv_ftp
//   12 viewer component      key <suite>\Image (subkeys env, launch\launch1..10, param\...);
//                             its image-display program KvImage
//   13 document desk program  key as 3; program KvraMan
// <suite> is "Software\Ostrel\Kelvara Pro\V5.5L10".
//
// Programs and libraries are installed in one folder, the one this library lies in. An installer
// (or a test) may name a component's program elsewhere with the string value "ProgramPath" under
// the component's HKEY_LOCAL_MACHINE key. GetExePath answers -3 when the program file is missing.
//
// com_path: reading the value com_path under <suite> in HKEY_LOCAL_MACHINE answers, when the store
// has none, the folder of the installed libraries (this library's folder, with a trailing '/'),
// so a suite that was never "installed" still finds its libraries.
//
// Value records (ZUV_REGINF) carry plain pointers and are used inside one process only. Reading:
// a string needs room for its terminating zero (else failure, the buffer untouched); a DWORD needs
// 4 bytes; binary data needs its size. Writing a string stores the whole zero-terminated text,
// whatever size the record gives (callers pass 4 for texts); DWORD stores 4 bytes; binary the size.

#include "companions/Z7ADERUR/zuvregistry.h"

#if defined(KV_Z7ADERUR_BUILDING)
#define KV_Z7ADERUR_EXPORT __attribute__((visibility("default")))
#else
#define KV_Z7ADERUR_EXPORT
#endif

extern "C" {
KV_Z7ADERUR_EXPORT short zuv_GetRegKey(int component, HKEY hive, char* key);
KV_Z7ADERUR_EXPORT short zuv_GetRegData(ZUV_REGINF* value, const char* key, HKEY hive);
KV_Z7ADERUR_EXPORT short zuv_SetRegData(ZUV_REGINF* value, const char* key, HKEY hive);
KV_Z7ADERUR_EXPORT short zuv_GetExePath(int component, char* path);
KV_Z7ADERUR_EXPORT short zuv_GetDirPath(int component, char* folder);

using ZuvGetRegKeyProc = short (*)(int component, HKEY hive, char* key);
using ZuvGetRegDataProc = short (*)(ZUV_REGINF* value, const char* key, HKEY hive);
using ZuvSetRegDataProc = short (*)(ZUV_REGINF* value, const char* key, HKEY hive);
using ZuvGetExePathProc = short (*)(int component, char* path);
using ZuvGetDirPathProc = short (*)(int component, char* folder);
}
