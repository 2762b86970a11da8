#pragma once
// The suite's settings store behind both settings libraries (Z7ADERUR and Q7RMMCOM): component
// numbers to registry keys, single values read and written with the callers' value records, and
// each component's program and folders. Linked statically into each library, so "the folder this
// library lies in" is the folder of the library that links it.

#include "platform/base/wintypes.h"
#include "platform/registry/registry.h"

#include <cstdint>
#include <filesystem>

inline constexpr const char* kZuvSuiteKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10";
inline constexpr short kZuvMissing = -3;

// Component ids.
inline constexpr int kZuvCard = 1;
inline constexpr int kZuvOcr = 2;
inline constexpr int kZuvDesk = 3;
inline constexpr int kZuvVirtualPrinter = 6;
inline constexpr int kZuvLauncher = 7;
inline constexpr int kZuvOutput = 9;
inline constexpr int kZuvImageTool = 10; // the image-processing program
inline constexpr int kZuvFtp = 11;
inline constexpr int kZuvImage = 12;
inline constexpr int kZuvDeskProgram = 13;

struct ZUV_REGINF {
    const char* name; // value name
    int32_t type;     // 1 string, 3 binary, 4 DWORD (the registry's own type numbers)
    void* buffer;
    int32_t size;     // bytes of buffer
};

namespace kv::zuvreg {

short getRegKey(int component, HKEY hive, char* key);
short getRegData(ZUV_REGINF* value, const char* key, HKEY hive);
short setRegData(ZUV_REGINF* value, const char* key, HKEY hive);
short getExePath(int component, char* path);
short getDirPath(int component, char* folder);

// The file name of a component's program ("KvraMan"), or null when the component has none.
const char* programName(int component);

// Copies text into a 260-byte path buffer; false (buffer untouched) when it does not fit.
bool copyPath(const std::filesystem::path& text, char* out);

} // namespace kv::zuvreg
