#pragma once
// Module version strings ("5, 5, 34, 1"), embedded in the built file and read back from a path,
// as the suite reads a file's version. Each module declares its version once, in one source:
//     KV_MODULE_VERSION("5, 5, 34, 1");
// The text lands in the ELF section ".kv_version" as the record "KVVER1\0<text>\0".

#include "platform/base/expected.h"

#include <filesystem>
#include <string>

#define KV_VERSION_SECTION ".kv_version"

#define KV_MODULE_VERSION(text)                                                                            \
    __attribute__((section(KV_VERSION_SECTION), used, retain, aligned(1))) static const char                \
        kv_module_version_record[] = "KVVER1\0" text

namespace kv::com {

// The version text of the module file at path. Error codes: errno values for an unreadable file,
// ENOEXEC when it is not an ELF file or is damaged, ENOENT when it carries no version.
Expected<std::string> readModuleVersion(const std::filesystem::path& path);

} // namespace kv::com
