#pragma once
// Z7ADERUR, the suite's registry helper: it names the per-user or per-machine registry key under
// which a component of the suite keeps its settings. Callers load "Z7ADERUR.so" by name from their
// own folder and bind the entry by name (or by its ordinal 2).
//
// zuv_GetRegKey(component, hive, key): fills `key` (a 260-byte buffer) with the key path of the
// component under `hive` (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE) and makes sure the key exists in
// the registry store. Result 0 on success; a negative value when the component or the hive is
// unknown, the buffer is null or the store refuses the key; the buffer is then left empty.
//
// Components known so far: 9, the image-file service and its output companions, whose key is the
// suite's own "Software\Ostrel\Kelvara Pro\V5.5L10".

#include "platform/base/wintypes.h"
#include "platform/registry/registry.h"

#if defined(KV_Z7ADERUR_BUILDING)
#define KV_Z7ADERUR_EXPORT __attribute__((visibility("default")))
#else
#define KV_Z7ADERUR_EXPORT
#endif

inline constexpr const char* kZuvSuiteKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10";

extern "C" {
KV_Z7ADERUR_EXPORT short zuv_GetRegKey(int component, HKEY hive, char* key);
using ZuvGetRegKeyProc = short (*)(int component, HKEY hive, char* key);
}
