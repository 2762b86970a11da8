// The Win32 registry functions over kv::registry. An HKEY names a hive and a key path; the key is
// looked up again on every call, so a key deleted by another handle or process is noticed.

#include "platform/registry/registry.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <sys/stat.h>

namespace reg = kv::registry;

namespace {

// The table keeps names and no pointer into the store, which is what lets each call look the key
// up afresh. access is the mask the caller asked for when opening, kept as given; the value and
// enumeration functions test its bits before they read or change anything.
struct OpenKey {
    reg::Hive hive;
    std::string path; // empty: the hive's root
    REGSAM access;
    bool predefined;
};

// Ids below the predefined roots (0x80000000...), multiples of 4 as on Windows.
constexpr HKEY kFirstId = 0x00000104u;
// The last multiple of 4 below 0x80000000, so counting up from kFirstId never reaches the id of a
// predefined root.
constexpr HKEY kLastId = 0x7FFFFFFCu;

// Maps handle ids to open keys for all threads, with m_mutex guarding both the map and the
// counter. The predefined roots are not stored; find makes them up from constants.
class Handles {
public:
    // Returns a copy, so the lock is held for the lookup alone and another thread may close the
    // handle while the caller is still working with the store.
    std::optional<OpenKey> find(HKEY h)
    {
        switch (h) {
        case HKEY_CLASSES_ROOT:
            return OpenKey{reg::Hive::ClassesRoot, {}, KEY_ALL_ACCESS, true};
        case HKEY_CURRENT_USER:
            return OpenKey{reg::Hive::CurrentUser, {}, KEY_ALL_ACCESS, true};
        case HKEY_LOCAL_MACHINE:
            return OpenKey{reg::Hive::LocalMachine, {}, KEY_ALL_ACCESS, true};
        default:
            break;
        }
        std::lock_guard lock(m_mutex);
        auto it = m_keys.find(h);
        if (it == m_keys.end())
            return std::nullopt;
        return it->second;
    }

    HKEY add(OpenKey key)
    {
        std::lock_guard lock(m_mutex);
        // The counter moves on before the id is tested, so a closed id comes back only after a
        // full round: 0x104, 0x108, up to 0x7FFFFFFC, then 0x104 again. After the wrap an id may
        // still be open; contains skips it.
        for (;;) {
            const HKEY id = m_next;
            m_next = m_next >= kLastId ? kFirstId : m_next + 4;
            if (!m_keys.contains(id)) {
                m_keys.emplace(id, std::move(key));
                return id;
            }
        }
    }

    // False means the id was not in the table, which is how closing a handle twice is noticed.
    bool remove(HKEY h)
    {
        std::lock_guard lock(m_mutex);
        return m_keys.erase(h) != 0;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<HKEY, OpenKey> m_keys;
    HKEY m_next = kFirstId;
};

Handles& handles()
{
    // Built on first use, which C++ makes thread-safe, so a registry call from another static
    // initializer finds a working table.
    static Handles h;
    return h;
}

// The store's own codes and errno values share e.code, hence the mixed cases. writing matters only
// for codes without a case of their own, where it picks between the write and the read error.
LONG toWin32(const kv::Error& e, bool writing)
{
    switch (e.code) {
    case reg::kNotFound:
        return ERROR_FILE_NOT_FOUND;
    // Windows NT refuses to delete a key with subkeys by denying access, so this case shares its
    // result with real permission failures.
    case reg::kHasSubkeys:
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case reg::kBadStore:
        return ERROR_BADDB;
    case reg::kBadName:
        return ERROR_BAD_PATHNAME;
    case ENOMEM:
        return ERROR_OUTOFMEMORY;
    default:
        return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
}

// Both paths count from the hive's root without a leading backslash, so an empty base must not add
// one: "" and "Software" give "Software", "A" and "B" give "A\B". A null or empty sub means the
// base key itself.
std::string join(const std::string& base, const char* sub)
{
    if (!sub || !*sub)
        return base;
    if (base.empty())
        return sub;
    return base + '\\' + sub;
}

// The key of an open handle, checked to still exist (the root of a hive always does).
LONG resolve(HKEY h, OpenKey& out)
{
    auto key = handles().find(h);
    if (!key)
        return ERROR_INVALID_HANDLE;
    // An id whose key is gone stays in the table until it is closed, so it gets a different error
    // from an unknown id. out is written on success only.
    if (!key->path.empty() && !reg::keyExists(key->hive, key->path))
        return ERROR_KEY_DELETED;
    out = std::move(*key);
    return ERROR_SUCCESS;
}

// A null name and an empty one both mean the key's default value.
std::string_view valueName(const char* name)
{
    return name ? std::string_view(name) : std::string_view();
}

// Bytes a reader receives: strings come back with their terminating zero.
DWORD readerSize(const reg::Value& v)
{
    // The store holds text without its terminator, so 12 characters count as 13 here and deliver
    // writes the extra zero. Other types go out exactly as stored.
    const bool text = v.type == reg::Type::Sz || v.type == reg::Type::ExpandSz;
    return DWORD(v.data.size() + (text ? 1 : 0));
}

// Copies a value into a caller's buffer with RegQueryValueEx rules: no buffer -> the size only;
// a buffer too small -> ERROR_MORE_DATA with the size needed and the buffer untouched.
LONG deliver(const reg::Value& v, DWORD* lpType, BYTE* lpData, DWORD* lpcbData)
{
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    // Set before any size check, so the caller learns the type from a size query and from
    // ERROR_MORE_DATA too.
    if (lpType)
        *lpType = DWORD(v.type);
    const DWORD need = readerSize(v);
    // With neither size nor buffer the call just tells that the value exists.
    if (!lpcbData)
        return ERROR_SUCCESS;
    if (!lpData) {
        *lpcbData = need;
        return ERROR_SUCCESS;
    }
    if (*lpcbData < need) {
        *lpcbData = need;
        return ERROR_MORE_DATA;
    }
    // data() of an empty container may be null, and memcpy must not get a null pointer even for
    // zero bytes.
    if (!v.data.empty())
        std::memcpy(lpData, v.data.data(), v.data.size());
    // True for text only. Empty text has need 1 and puts its zero at lpData[0]; empty binary data
    // writes nothing.
    if (need > v.data.size())
        lpData[v.data.size()] = 0;
    *lpcbData = need;
    return ERROR_SUCCESS;
}

// Copies a name into a buffer of *lpcch characters (terminator included); on return *lpcch is
// the name's length without it.
LONG deliverName(const std::string& name, char* buffer, DWORD* lpcch)
{
    if (!buffer || !lpcch)
        return ERROR_INVALID_PARAMETER;
    // "Inprint" has 7 characters and needs room for 8. Unlike deliver, a refusal leaves *lpcch
    // alone and does not tell the size needed; RegQueryInfoKeyA gives the longest name.
    if (*lpcch < name.size() + 1)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = 0;
    *lpcch = DWORD(name.size());
    return ERROR_SUCCESS;
}

// The time is that of the hive's file, so keys of one hive all report the same one. If stat fails,
// zero is written.
void writeFileTime(reg::Hive hive, void* out)
{
    if (!out)
        return;
    uint64_t ft = 0;
    struct stat st{};
    if (::stat(reg::hiveFile(hive).c_str(), &st) == 0) {
        // FILETIME: 100 ns ticks since 1601-01-01.
        constexpr uint64_t kEpochDelta = 11644473600ull;
        // An mtime of 0 gives 11644473600 * 10000000 = 116444736000000000 ticks. Nanoseconds are
        // rounded down to whole ticks: 250 ns adds 2.
        ft = (uint64_t(st.st_mtim.tv_sec) + kEpochDelta) * 10000000ull + uint64_t(st.st_mtim.tv_nsec) / 100;
    }
    std::memcpy(out, &ft, sizeof ft); // FILETIME is two little-endian DWORDs
}

// Common end of the four open and create functions. The result is zeroed before the first lookup,
// so a failed call never leaves an old handle in it.
LONG openOrCreate(HKEY hKey, const char* lpSubKey, REGSAM sam, bool create, HKEY* phkResult, DWORD* disposition)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = 0;
    OpenKey base;
    if (LONG r = resolve(hKey, base); r != ERROR_SUCCESS)
        return r;
    if (lpSubKey && lpSubKey[0] == '\\')
        return ERROR_BAD_PATHNAME;
    // The new handle holds the full path and the access asked for in sam, not the base's access,
    // so it does not depend on the base handle staying open.
    OpenKey key{base.hive, join(base.path, lpSubKey), sam, false};
    if (create) {
        // A null or empty name targets the base key itself, so the right to create below it is not
        // asked for.
        if (!(base.access & KEY_CREATE_SUB_KEY) && lpSubKey && *lpSubKey)
            return ERROR_ACCESS_DENIED;
        auto created = reg::createKey(key.hive, key.path);
        if (!created)
            return toWin32(created.error(), true);
        if (disposition)
            *disposition = *created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    } else if (!key.path.empty() && !reg::keyExists(key.hive, key.path)) {
        return ERROR_FILE_NOT_FOUND;
    }
    *phkResult = handles().add(std::move(key));
    return ERROR_SUCCESS;
}

} // namespace

LONG RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult)
{
    return openOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LONG RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD, char*, DWORD, REGSAM samDesired, const void*,
                     HKEY* phkResult, DWORD* lpdwDisposition)
{
    return openOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LONG RegOpenKeyA(HKEY hKey, const char* lpSubKey, HKEY* phkResult)
{
    return openOrCreate(hKey, lpSubKey, KEY_ALL_ACCESS, false, phkResult, nullptr);
}

LONG RegCreateKeyA(HKEY hKey, const char* lpSubKey, HKEY* phkResult)
{
    return openOrCreate(hKey, lpSubKey, KEY_ALL_ACCESS, true, phkResult, nullptr);
}

LONG RegCloseKey(HKEY hKey)
{
    // The roots are not in the table, so remove would report them as invalid handles.
    if (hKey == HKEY_CLASSES_ROOT || hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    return handles().remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD*, DWORD* lpType, BYTE* lpData, DWORD* lpcbData)
{
    OpenKey key;
    // The order decides which error wins: a bad or deleted key first, then missing rights, then a
    // missing value.
    if (LONG r = resolve(hKey, key); r != ERROR_SUCCESS)
        return r;
    if (!(key.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    auto v = reg::readValue(key.hive, key.path, valueName(lpValueName));
    if (!v)
        return toWin32(v.error(), false);
    return deliver(*v, lpType, lpData, lpcbData);
}

LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    OpenKey key;
    if (LONG r = resolve(hKey, key); r != ERROR_SUCCESS)
        return r;
    if (!(key.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    // A null pointer with a size of 0 is valid and stores a value without data.
    if (!lpData && cbData != 0)
        return ERROR_INVALID_PARAMETER;
    // cbData goes on as the caller counted it; the store ends text at its terminator, which
    // readerSize relies on.
    auto s = reg::writeValue(key.hive, key.path, valueName(lpValueName), reg::Type(dwType),
                             std::span<const uint8_t>(lpData, lpData ? cbData : 0));
    return s ? ERROR_SUCCESS : toWin32(s.error(), true);
}

LONG RegDeleteValueA(HKEY hKey, const char* lpValueName)
{
    OpenKey key;
    if (LONG r = resolve(hKey, key); r != ERROR_SUCCESS)
        return r;
    if (!(key.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    auto s = reg::deleteValue(key.hive, key.path, valueName(lpValueName));
    return s ? ERROR_SUCCESS : toWin32(s.error(), true);
}

LONG RegDeleteKeyA(HKEY hKey, const char* lpSubKey)
{
    OpenKey key;
    if (LONG r = resolve(hKey, key); r != ERROR_SUCCESS)
        return r;
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    if (lpSubKey[0] == '\\')
        return ERROR_BAD_PATHNAME;
    // An empty name, unlike null, means the handle's own key. After such a delete the handle is
    // still open but answers ERROR_KEY_DELETED. The path is empty only for a root handle with an
    // empty name.
    const std::string path = join(key.path, lpSubKey);
    if (path.empty())
        return ERROR_ACCESS_DENIED; // a hive's root
    auto s = reg::deleteKey(key.hive, path);
    return s ? ERROR_SUCCESS : toWin32(s.error(), true);
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD*, char* lpClass,
                   DWORD* lpcchClass, void* lpftLastWriteTime)
{
    OpenKey key;
    if (LONG r = resolve(hKey, key); r != ERROR_SUCCESS)
        return r;
    if (!(key.access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    // The list is fetched anew for each index, so a caller that deletes while counting up skips
    // keys: once index 0 is gone, the old index 1 is the new 0.
    auto names = reg::subKeys(key.hive, key.path);
    if (!names)
        return toWin32(names.error(), false);
    if (dwIndex >= names->size())
        return ERROR_NO_MORE_ITEMS;
    if (LONG r = deliverName((*names)[dwIndex], lpName, lpcchName); r != ERROR_SUCCESS)
        return r;
    // Keys have no class here.
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = 0;
    if (lpcchClass)
        *lpcchClass = 0;
    writeFileTime(key.hive, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD*, DWORD* lpType,
                   BYTE* lpData, DWORD* lpcbData)
{
    OpenKey key;
    if (LONG r = resolve(hKey, key); r != ERROR_SUCCESS)
        return r;
    if (!(key.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    auto list = reg::values(key.hive, key.path);
    if (!list)
        return toWin32(list.error(), false);
    if (dwIndex >= list->size())
        return ERROR_NO_MORE_ITEMS;
    const reg::NamedValue& v = (*list)[dwIndex];
    // The name is delivered before the data, so with ERROR_MORE_DATA from deliver the name and its
    // length have already been written.
    if (LONG r = deliverName(v.name, lpValueName, lpcchValueName); r != ERROR_SUCCESS)
        return r;
    return deliver(v.value, lpType, lpData, lpcbData);
}

LONG RegQueryInfoKeyA(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD*, DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen,
                      DWORD* lpcbMaxClassLen, DWORD* lpcValues, DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                      DWORD* lpcbSecurityDescriptor, void* lpftLastWriteTime)
{
    OpenKey key;
    if (LONG r = resolve(hKey, key); r != ERROR_SUCCESS)
        return r;
    // This one right covers the subkey figures too; KEY_ENUMERATE_SUB_KEYS is not asked for.
    if (!(key.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    auto names = reg::subKeys(key.hive, key.path);
    if (!names)
        return toWin32(names.error(), false);
    auto list = reg::values(key.hive, key.path);
    if (!list)
        return toWin32(list.error(), false);
    // Name lengths leave out the terminator, so a caller adds 1 for its buffer; data sizes come
    // from readerSize and include it for text.
    DWORD maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& n : *names)
        maxKey = std::max<DWORD>(maxKey, DWORD(n.size()));
    for (const auto& v : *list) {
        maxName = std::max<DWORD>(maxName, DWORD(v.name.size()));
        maxData = std::max<DWORD>(maxData, readerSize(v.value));
    }
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = 0;
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpcSubKeys)
        *lpcSubKeys = DWORD(names->size());
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = maxKey;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcValues)
        *lpcValues = DWORD(list->size());
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    writeFileTime(key.hive, lpftLastWriteTime);
    return ERROR_SUCCESS;
}
