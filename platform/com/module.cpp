/*
 * Provides the Windows module calls on top of dlopen, with 32-bit ids in place of native handles.
 * LoadLibraryA turns a name into a path with resolveModuleName, opens it and lets remember issue
 * or reuse an id; GetProcAddress, FreeLibrary and GetModuleFileNameA then find the module by that
 * id. One table under one mutex maps ids to handles, paths and reference counts. The Windows entry
 * points report failure through the last error, while the kv::com helpers return null or an empty
 * path.
 */
#include "platform/com/module.h"

#include "platform/base/log.h"
#include "platform/com/winerror.h"
#include "platform/paths/paths.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct Entry {
    void* dl = nullptr;
    fs::path path;
    int refs = 0; // LoadLibraryA references; 0 for modules only found by GetModuleHandleA
};

struct Table {
    std::mutex mutex;
    std::map<HMODULE, Entry> byId;
    // Ids count upward from 16, so 0 stays free to mean no module, and a module loaded again after
    // its entry was erased gets a new id.
    HMODULE next = 0x10;
};

Table& table()
{
    static Table t;
    return t;
}

// Caller holds the table mutex.
HMODULE idFor(Table& t, void* dl)
{
    // dlopen returns the same handle for an object that is already loaded, so equal handles mean
    // the same module.
    for (auto& [id, e] : t.byId)
        if (e.dl == dl)
            return id;
    return 0;
}

bool endsWithIgnoringCase(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && strncasecmp(s.data() + s.size() - tail.size(), tail.data(), tail.size()) == 0;
}

// Windows appends ".dll" to a name without extension; the modules here are ".so".
std::string nativeName(std::string_view name)
{
    std::string n(name);
    // The suffix test ignores case: Viewer.DLL loses its last four characters and becomes
    // Viewer.so.
    if (endsWithIgnoringCase(n, ".dll"))
        return n.substr(0, n.size() - 4) + ".so";
    if (kv::paths::extension(n).empty())
        return n + ".so";
    return n;
}

fs::path executablePath()
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path pathOfHandle(void* dl)
{
    link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return {};
    // The dynamic linker gives the main program an empty name, so its path comes from /proc
    // instead.
    if (map->l_name == nullptr || map->l_name[0] == '\0')
        return executablePath();
    std::error_code ec;
    fs::path p = fs::canonical(map->l_name, ec);
    return ec ? fs::path(map->l_name) : p;
}

HMODULE remember(void* dl, const fs::path& path, bool addRef)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    HMODULE id = idFor(t, dl);
    if (id == 0) {
        id = t.next++;
        // Starts with 0 references, so an entry made for GetModuleHandleA cannot be released by
        // FreeLibrary until a LoadLibraryA raises the count.
        t.byId[id] = Entry{dl, path, 0};
    }
    // Each LoadLibraryA holds one dlopen reference, released by its FreeLibrary.
    if (addRef)
        ++t.byId[id].refs;
    return id;
}

struct FindByName {
    std::string wanted;
    std::string found;
};

int matchLoaded(dl_phdr_info* info, size_t, void* data)
{
    auto* f = static_cast<FindByName*>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0')
        return 0;
    std::string base = kv::paths::fileName(info->dlpi_name);
    if (strcasecmp(base.c_str(), f->wanted.c_str()) == 0) {
        f->found = info->dlpi_name;
        return 1;
    }
    return 0;
}

} // namespace

namespace kv::com {

fs::path modulePathOf(const void* address)
{
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::error_code ec;
    fs::path p = fs::canonical(info.dli_fname, ec);
    if (ec) {
        // The executable itself is reported by the name it was started with.
        fs::path exe = executablePath();
        return exe.empty() ? fs::path(info.dli_fname) : exe;
    }
    return p;
}

fs::path resolveModuleName(std::string_view fileName, const void* callerAddress)
{
    std::string name = nativeName(fileName);
    // A name with a slash is returned without checking that the file exists; LoadLibraryA learns
    // that from dlopen.
    if (name.find('/') != std::string::npos)
        return name;
    std::error_code ec;
    fs::path callerDir = modulePathOf(callerAddress).parent_path();
    // Both spellings are tried in one folder before the next, so a file differing in case beside
    // the caller wins over an exact match in the program folder.
    for (const fs::path& dir : {callerDir, kv::paths::programDir()}) {
        if (dir.empty())
            continue;
        if (fs::exists(dir / name, ec))
            return dir / name;
        // Names in the suite's code are spelt as the program shows them; files may differ in case.
        if (auto found = kv::paths::findIgnoringCase(dir, name))
            return *found;
    }
    return {};
}

void* nativeHandle(HMODULE module)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.byId.find(module);
    return it == t.byId.end() ? nullptr : it->second.dl;
}

} // namespace kv::com

// Must not be inlined: the return address has to lie in the calling module, since its folder is
// searched first. Inlined, it would be the return address of the enclosing function.
__attribute__((noinline)) HMODULE LoadLibraryA(const char* fileName)
{
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    fs::path path = kv::com::resolveModuleName(fileName, __builtin_return_address(0));
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        const char* why = dlerror();
        kv::log::warning("com", std::string("cannot load ") + path.string() + ": " + (why ? why : "?"));
        std::error_code ec;
        // A file that exists but was refused, also because one of its dependencies is missing,
        // gives ERROR_BAD_EXE_FORMAT.
        SetLastError(fs::exists(path, ec) ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return remember(dl, pathOfHandle(dl), true);
}

BOOL FreeLibrary(HMODULE module)
{
    Table& t = table();
    void* dl = nullptr;
    {
        std::lock_guard lock(t.mutex);
        auto it = t.byId.find(module);
        // An entry without references owns no dlopen reference, so closing it would take away
        // somebody else's.
        if (it == t.byId.end() || it->second.refs <= 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        dl = it->second.dl;
        if (--it->second.refs == 0)
            t.byId.erase(it);
    }
    // Done after the lock is released, because the module's destructors may run here and call
    // functions that take the table mutex.
    dlclose(dl);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, const char* procName)
{
    void* dl = kv::com::nativeHandle(module);
    if (dl == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Null would also pass IS_INTRESOURCE, as ordinal 0, so it is turned away first.
    if (procName == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    std::string name;
    if (IS_INTRESOURCE(procName)) {
        // MAKEINTRESOURCEA(10) arrives as the pointer value 10; a table entry {10,
        // "KpcDbConvCtrl"} turns it into that name, which dlsym then looks up.
        auto ordinal = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(procName));
        // dlsym on the module's own handle also searches its dependencies; the table must be its own.
        using TableProc = const KvOrdinalEntry* (*)();
        auto tableProc = reinterpret_cast<TableProc>(dlsym(dl, "kv_ordinal_table"));
        const KvOrdinalEntry* table = nullptr;
        if (tableProc != nullptr) {
            Dl_info info{};
            const void* at = reinterpret_cast<const void*>(tableProc);
            if (dladdr(at, &info) != 0 && kv::com::modulePathOf(at) == pathOfHandle(dl))
                table = tableProc();
        }
        for (const KvOrdinalEntry* e = table; e != nullptr && e->name != nullptr; ++e)
            if (e->ordinal == ordinal) {
                name = e->name;
                break;
            }
        if (name.empty()) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
    } else {
        name = procName;
    }
    void* sym = dlsym(dl, name.c_str());
    if (sym == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

HMODULE GetModuleHandleA(const char* fileName)
{
    void* dl = nullptr;
    if (fileName == nullptr) {
        dl = dlopen(nullptr, RTLD_NOW);
    } else {
        FindByName f{kv::paths::fileName(nativeName(fileName)), {}};
        dl_iterate_phdr(matchLoaded, &f);
        if (!f.found.empty())
            dl = dlopen(f.found.c_str(), RTLD_NOW | RTLD_NOLOAD);
    }
    if (dl == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    HMODULE id;
    {
        // The lock must end before remember, which takes the same non-recursive mutex. remember
        // searches again, so an entry added in between is reused.
        Table& t = table();
        std::lock_guard lock(t.mutex);
        id = idFor(t, dl);
    }
    if (id == 0)
        id = remember(dl, pathOfHandle(dl), false);
    // GetModuleHandle adds no reference; the dlopen above did.
    dlclose(dl);
    return id;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size)
{
    fs::path path;
    if (module == 0) {
        path = executablePath();
    } else {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        auto it = t.byId.find(module);
        if (it != t.byId.end())
            path = it->second.path;
    }
    if (path.empty()) {
        SetLastError(module == 0 ? ERROR_FILE_NOT_FOUND : ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string s = path.string();
    // One byte is kept for the null. With size 8, a 7-byte path fits and returns 7; a 20-byte path
    // is cut to 7 bytes and returns 8.
    DWORD n = DWORD(std::min<std::size_t>(s.size(), size - 1));
    std::memcpy(buffer, s.data(), n);
    buffer[n] = '\0';
    // Windows reports a cut path with ERROR_INSUFFICIENT_BUFFER and returns the size.
    if (n < s.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return n;
}
