// The filing manager's reader of REFLECT_INFO blocks from shared memory. The first 8 bytes of
// the input are the lParam the block is announced with; the rest is the mapping.
#include "filing/manager/reflectblock.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) return 0;
    int64_t announced = 0;
    std::memcpy(&announced, data, 8);
    kvessa::ReflectInfo info;
    if (kvessa::readReflectBlock({data + 8, size - 8}, announced, info)) {
        if (info.folder.size() >= 260) __builtin_trap();
        for (const auto& p : info.paths)
            if (p.size() >= 260) __builtin_trap();
    }
    return 0;
}
