#pragma once
// Where the suite's files live, and the few path rules every subsystem shares.
//
// The program folder is read-only. Everything a program writes goes to per-user folders:
//   KELVARA_HOME=<dir> set:  <dir>/config, <dir>/data, <dir>/cache, <dir>/state,
//                            <dir>/runtime, <dir>/temp
//   otherwise:               $XDG_CONFIG_HOME/kelvara (~/.config/kelvara),
//                            $XDG_DATA_HOME/kelvara   (~/.local/share/kelvara),
//                            $XDG_CACHE_HOME/kelvara  (~/.cache/kelvara),
//                            $XDG_STATE_HOME/kelvara  (~/.local/state/kelvara),
//                            $XDG_RUNTIME_DIR/kelvara (else $TMPDIR or /tmp + /kelvara-runtime-<uid>),
//                            $TMPDIR or /tmp + /kelvara-<uid>
// The environment is read on every call, so a test may point KELVARA_HOME elsewhere at any time.
// Relative XDG_* values are ignored, as the XDG base directory rules require.
//
// All paths are native UTF-8 with '/'; none is ever passed through CP932.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::paths {

namespace fs = std::filesystem;

// The folder of the running executable (from /proc/self/exe). Never empty.
fs::path programDir();

// The folder of the executable or shared object that contains addressInModule (dladdr), so a
// library finds the files installed beside it. Empty when the address is in no loaded module.
fs::path moduleDir(const void* addressInModule);

// Per-user folders. Each is created (mode 0700) on first use when missing; a folder that cannot
// be created is still returned, and the write that needs it reports the failure.
fs::path configDir();
fs::path dataDir();
fs::path cacheDir();
fs::path stateDir();

// Private folders for sockets, shared-memory names, locks (runtime) and temporary files (temp).
// Created with mode 0700. An existing folder is accepted only when it is a real directory (not a
// symbolic link), owned by this user and not accessible to group or others; otherwise the reason
// is logged and the result is empty, as GetTempPath reports a failure.
fs::path runtimeDir();
fs::path tempDir();

// The file-name part: everything after the last '/'. "a/b.tif" -> "b.tif"; "a/" -> "".
std::string fileName(std::string_view path);

// The extension with its dot, as spelt in the name: "x/Scan.TIF" -> ".TIF". A name without a dot
// after its first character has none ("README", ".profile" -> "").
std::string extension(std::string_view path);

// True when the path's extension equals ext ignoring ASCII case; ext may be given with or without
// its dot (".tif" or "tif"). An empty ext matches a name without extension.
bool hasExtension(std::string_view path, std::string_view ext);

// The path with its extension replaced by ext (with or without dot; empty removes it).
// "a/b.htm" + ".files" -> "a/b.files"; "a/b" + "tif" -> "a/b.tif".
std::string changeExtension(std::string_view path, std::string_view ext);

// True when a and b name the same file: the same device and inode when both exist, otherwise
// equal after resolving symbolic links, "." and ".." as far as the path exists. Spellings that
// differ only in case are different files here, as they are on the disk.
bool samePath(const fs::path& a, const fs::path& b);

// The entry of folder whose name equals name ignoring case (ASCII and full-width Latin letters),
// preferring an exact match; with several case variants and no exact match, the one that sorts
// first by bytes. nullopt when there is none or the folder cannot be read.
std::optional<fs::path> findIgnoringCase(const fs::path& folder, std::string_view name);

// Case-insensitive equality of two UTF-8 names: ASCII and full-width Latin letters fold.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

} // namespace kv::paths
