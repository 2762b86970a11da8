#pragma once
// Loading modules by file name and binding their entry points, with the Windows names the
// suite's code calls. HMODULE is a 32-bit id from this layer's table; loading the same module
// again gives the same id and adds a reference, FreeLibrary takes one away.
//
// Names: a bare file name ("qvimgtif.so") is looked up in the folder of the module that calls
// LoadLibraryA, then in the program folder, as the suite installs its modules side by side. A
// name ending in ".dll" means the same name ending in ".so"; a name without extension gets ".so".

#include "platform/base/expected.h"
#include "platform/base/wintypes.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

using FARPROC = void (*)();

// An ordinal passed where GetProcAddress takes a name.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<const char*>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<uintptr_t>(p) >> 16) == 0)

HMODULE LoadLibraryA(const char* fileName);
BOOL FreeLibrary(HMODULE module);
// A name, or an ordinal made with MAKEINTRESOURCEA (looked up in the module's ordinal table).
FARPROC GetProcAddress(HMODULE module, const char* procName);
// The module of this name that is already loaded (compared by file name, ignoring case), without
// adding a reference; nullptr gives the program itself. 0 when none is loaded.
HMODULE GetModuleHandleA(const char* fileName);
// The module's full path (0 = the program), cut to size - 1 bytes; returns the length written.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);

// Modules that are bound by ordinal carry a table of their ordinals, declared once in one of
// their sources:  KV_EXPORT_ORDINALS({10, "KpcDbConvCtrl"}, {11, "OtherEntry"});
struct KvOrdinalEntry {
    uint16_t ordinal;
    const char* name;
};
// The table itself has internal linkage and is reached through an exported function of the same
// name in every module: one exported variable of that name in several modules of a process is an
// ODR violation to the address sanitizer, while a function per module is ordinary ELF.
#define KV_EXPORT_ORDINALS(...)                                                                            \
    extern "C" __attribute__((visibility("default"), used)) const KvOrdinalEntry* kv_ordinal_table()      \
    {                                                                                                      \
        static const KvOrdinalEntry table[] = {__VA_ARGS__, {0, nullptr}};                                 \
        return table;                                                                                      \
    }

namespace kv::com {

// The dlopen handle behind a module id, for code that binds symbols itself; nullptr when unknown.
void* nativeHandle(HMODULE module);

// The full path of the module (executable or shared object) that contains address.
std::filesystem::path modulePathOf(const void* address);

// The file a LoadLibraryA of this name would load when called from the module containing
// callerAddress; empty when no candidate exists.
std::filesystem::path resolveModuleName(std::string_view fileName, const void* callerAddress);

} // namespace kv::com
