/*
 * Turns a folder and its file paths into one flat byte block and back. The reader settles size and
 * count before it reads a string, and the writer's zero fill supplies the NULs that the reader
 * looks for.
 */
#include "filing/manager/reflectblock.h"

#include <cstring>

namespace kvessa {

namespace {

// The caller must ensure that 260 bytes follow `at`; only the NUL is checked here.
bool field(std::span<const uint8_t> bytes, size_t at, std::string& out)
{
    const auto* p = reinterpret_cast<const char*>(bytes.data() + at);
    const void* nul = std::memchr(p, 0, kReflectPath);
    if (!nul) return false;
    out.assign(p, static_cast<const char*>(nul));
    return true;
}

} // namespace

bool readReflectBlock(std::span<const uint8_t> mapping, int64_t announced, ReflectInfo& out)
{
    out = {};
    // A negative size fails the first test, so the unsigned cast sees only positive values.
    if (announced < int64_t(kReflectHead) || uint64_t(announced) > mapping.size()) return false;
    const auto block = mapping.first(size_t(announced));
    const uint32_t count = uint32_t(block[260]) | uint32_t(block[261]) << 8 | uint32_t(block[262]) << 16 |
                           uint32_t(block[263]) << 24;
    // This bounds count before the resize below. With count 2 the block must be 784 bytes: 783
    // fails the division (519 / 260 = 1), 800 the equality.
    if ((block.size() - kReflectHead) / kReflectPath < count ||
        kReflectHead + uint64_t(count) * kReflectPath != block.size())
        return false;
    ReflectInfo info;
    if (!field(block, 0, info.folder)) return false;
    info.paths.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        if (!field(block, kReflectHead + size_t(i) * kReflectPath, info.paths[i])) return false;
    // Assigned last, so a refused block leaves `out` empty, not half filled.
    out = std::move(info);
    return true;
}

std::vector<uint8_t> makeReflectBlock(const std::string& folder, const std::vector<std::string>& paths)
{
    std::vector<uint8_t> b(kReflectHead + paths.size() * kReflectPath, 0);
    // Copies at most 259 bytes, cutting longer names, so the field's last byte stays zero.
    std::memcpy(b.data(), folder.data(), std::min(folder.size(), kReflectPath - 1));
    const uint32_t n = uint32_t(paths.size());
    for (int i = 0; i < 4; ++i) b[260 + i] = uint8_t(n >> (8 * i));
    for (size_t i = 0; i < paths.size(); ++i)
        std::memcpy(b.data() + kReflectHead + i * kReflectPath, paths[i].data(),
                    std::min(paths[i].size(), kReflectPath - 1));
    return b;
}

} // namespace kvessa
