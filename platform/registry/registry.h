#pragma once
// The registry: keys and typed values under HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT, kept in one UTF-8 text file per hive.
//
// Where the hives live:
//   HKEY_CURRENT_USER   <configDir>/registry/user.reg        (mode 0600; configDir follows
//                                                              KELVARA_HOME, see platform/paths)
//   HKEY_LOCAL_MACHINE  <machine>/machine.reg
//   HKEY_CLASSES_ROOT   <machine>/classes.reg
//   <machine> = $KELVARA_MACHINE_REGISTRY when set (absolute), else <configDir>/machine: the suite
//   runs unprivileged, so the machine hive is an ordinary folder an installer may point elsewhere.
// The environment is read on every call.
//
// Semantics the callers rely on, as Windows gives them:
// - key and value names compare ignoring ASCII case and keep the spelling they were created with;
// - a key path is a list of names separated by '\'; the empty value name (or a null name in the
//   Win32 functions) is the key's default value;
// - a missing key or value is a result of its own (kNotFound / ERROR_FILE_NOT_FOUND), distinct
//   from a failure to read the store;
// - a value that does not fit the reader's buffer is not truncated: the call fails with
//   ERROR_MORE_DATA and reports the size needed;
// - a key that still has subkeys is not deleted (ERROR_ACCESS_DENIED), as on Windows NT;
// - subkeys enumerate in case-insensitive name order, values in the order they were created.
//
// Every change is one read-modify-write of the hive file under an exclusive flock on a sibling
// lock file, written to a sibling temp file, fsynced and renamed over the hive, so two processes
// writing the same key lose neither write and a reader never sees a torn file. A hive file that
// cannot be parsed is never overwritten: reads and writes fail until it is repaired.
//
// Strings (REG_SZ, REG_EXPAND_SZ) end at the writer's first zero byte and are stored without it,
// however the writer counted it (a whole fixed buffer with stale bytes after the text included),
// and always read back with one; the size a reader is told includes it. A caller that forgets to
// terminate what it read is therefore still safe.

#include "platform/base/expected.h"
#include "platform/base/winerror.h"
#include "platform/base/wintypes.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::registry {

enum class Hive { CurrentUser, LocalMachine, ClassesRoot };

// Value types, numbered as the registry numbers them.
enum class Type : uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
};

struct Value {
    Type type = Type::None;
    std::vector<uint8_t> data; // strings: UTF-8 bytes without a terminating zero
};

struct NamedValue {
    std::string name;
    Value value;
};

// Error codes of kv::Error in this module (system failures carry their errno).
inline constexpr int kNotFound = ENOENT;      // the key or value does not exist
inline constexpr int kHasSubkeys = ENOTEMPTY; // deleteKey of a key that still has subkeys
inline constexpr int kBadStore = EBADMSG;     // the hive file cannot be parsed
inline constexpr int kBadName = EINVAL;       // an empty component in a key path, or a bad type
inline constexpr int kWrongType = EPROTOTYPE; // readString/readDword of a value of another type

// The file that holds a hive.
std::filesystem::path hiveFile(Hive hive);

// Keys. createKey makes the missing keys of the path; it reports whether the last one was new.
Expected<bool> createKey(Hive hive, std::string_view path);
bool keyExists(Hive hive, std::string_view path);
Status deleteKey(Hive hive, std::string_view path);
Expected<std::vector<std::string>> subKeys(Hive hive, std::string_view path);

// Values. writeValue creates the key when it is missing.
Expected<Value> readValue(Hive hive, std::string_view path, std::string_view name);
Status writeValue(Hive hive, std::string_view path, std::string_view name, Type type,
                  std::span<const uint8_t> data);
Status deleteValue(Hive hive, std::string_view path, std::string_view name);
Expected<std::vector<NamedValue>> values(Hive hive, std::string_view path);

// Typed shortcuts. readString accepts REG_SZ and REG_EXPAND_SZ (unexpanded); readDword needs a
// REG_DWORD of exactly 4 bytes (little-endian).
Expected<std::string> readString(Hive hive, std::string_view path, std::string_view name);
Expected<uint32_t> readDword(Hive hive, std::string_view path, std::string_view name);
Status writeString(Hive hive, std::string_view path, std::string_view name, std::string_view text,
                   Type type = Type::Sz);
Status writeDword(Hive hive, std::string_view path, std::string_view name, uint32_t value);

} // namespace kv::registry

// ---------------------------------------------------------------------------------------------
// The Win32 registry functions, by their Windows names, over the store above. Texts are the
// process's narrow strings (UTF-8 here). HKEY values are 32-bit ids from this module's handle
// table; the predefined roots are the Windows constants. Results are Win32 error codes.

using HKEY = uint32_t;
using REGSAM = DWORD;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;


// lpSecurityAttributes and lpftLastWriteTime are untyped: security is not kept, and the
// last-write time (when asked for) is the hive file's, as a FILETIME (8 bytes, 100 ns since 1601).
LONG RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult);
LONG RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD Reserved, char* lpClass, DWORD dwOptions,
                     REGSAM samDesired, const void* lpSecurityAttributes, HKEY* phkResult,
                     DWORD* lpdwDisposition);
LONG RegOpenKeyA(HKEY hKey, const char* lpSubKey, HKEY* phkResult);
LONG RegCreateKeyA(HKEY hKey, const char* lpSubKey, HKEY* phkResult);
LONG RegCloseKey(HKEY hKey);

LONG RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData);
LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);
LONG RegDeleteValueA(HKEY hKey, const char* lpValueName);
LONG RegDeleteKeyA(HKEY hKey, const char* lpSubKey);

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved, char* lpClass,
                   DWORD* lpcchClass, void* lpftLastWriteTime);
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                   DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
LONG RegQueryInfoKeyA(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
                      DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                      DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor,
                      void* lpftLastWriteTime);

// The names without the A suffix, as the callers spell them.
inline LONG RegOpenKeyEx(HKEY k, const char* s, DWORD o, REGSAM sam, HKEY* r) { return RegOpenKeyExA(k, s, o, sam, r); }
inline LONG RegCreateKeyEx(HKEY k, const char* s, DWORD res, char* cls, DWORD o, REGSAM sam, const void* sa, HKEY* r,
                           DWORD* d)
{
    return RegCreateKeyExA(k, s, res, cls, o, sam, sa, r, d);
}
inline LONG RegOpenKey(HKEY k, const char* s, HKEY* r) { return RegOpenKeyA(k, s, r); }
inline LONG RegCreateKey(HKEY k, const char* s, HKEY* r) { return RegCreateKeyA(k, s, r); }
inline LONG RegQueryValueEx(HKEY k, const char* n, DWORD* res, DWORD* t, BYTE* d, DWORD* cb)
{
    return RegQueryValueExA(k, n, res, t, d, cb);
}
inline LONG RegSetValueEx(HKEY k, const char* n, DWORD res, DWORD t, const BYTE* d, DWORD cb)
{
    return RegSetValueExA(k, n, res, t, d, cb);
}
inline LONG RegDeleteValue(HKEY k, const char* n) { return RegDeleteValueA(k, n); }
inline LONG RegDeleteKey(HKEY k, const char* s) { return RegDeleteKeyA(k, s); }
inline LONG RegEnumKeyEx(HKEY k, DWORD i, char* n, DWORD* cch, DWORD* res, char* cls, DWORD* cchCls, void* ft)
{
    return RegEnumKeyExA(k, i, n, cch, res, cls, cchCls, ft);
}
inline LONG RegEnumValue(HKEY k, DWORD i, char* n, DWORD* cch, DWORD* res, DWORD* t, BYTE* d, DWORD* cb)
{
    return RegEnumValueA(k, i, n, cch, res, t, d, cb);
}
inline LONG RegQueryInfoKey(HKEY k, char* cls, DWORD* cchCls, DWORD* res, DWORD* subKeys, DWORD* maxSubKeyLen,
                            DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                            DWORD* securityDescriptor, void* ft)
{
    return RegQueryInfoKeyA(k, cls, cchCls, res, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen,
                            maxValueLen, securityDescriptor, ft);
}
