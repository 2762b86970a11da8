#pragma once
// REFLECT_INFO, the block by which the viewer tells the filing manager which files it wrote:
// little-endian, byte offsets: 0 folder (char[260], NUL-terminated: the folder of the first file),
// 260 count (u32), 264 count paths of char[260], each NUL-terminated. Its size is 264 + 260 x count.
//
// The manager reads it from named shared memory, whose content another process controls, so the
// reader checks it: the size announced by the message (lParam) must fit the mapping and equal
// 264 + 260 x count, and every 260-byte field must hold a NUL. A block that fails is refused whole.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvessa {

inline constexpr size_t kReflectHead = 264;
inline constexpr size_t kReflectPath = 260;

struct ReflectInfo {
    std::string folder;
    std::vector<std::string> paths;
};

// False when the block is refused. `announced` is the message's lParam; `mapping` the bytes mapped.
bool readReflectBlock(std::span<const uint8_t> mapping, int64_t announced, ReflectInfo& out);

// The block for these files (the writer's side: tests and the viewer's stand-ins).
std::vector<uint8_t> makeReflectBlock(const std::string& folder, const std::vector<std::string>& paths);

} // namespace kvessa
