// The KVP orientation walk of the rotation: the first byte chooses the angle and page, the rest is
// the container. A refusal must leave the data untouched; a walk may change only as many bytes as
// it reports, and the opposite turn must give the data back. A page's annotation blocks, read by
// the same walk, are each a whole annotation block of that page.
#include "filing/control/zuvkvporient.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const int angle = (data[0] & 3) == 0 ? 9000 : (data[0] & 3) == 1 ? 18000 : (data[0] & 3) == 2 ? 27000 : 4500;
    const int page = data[0] >> 2;
    const std::string before(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (const std::string& block : zuvctl::zuv_KvpPageAnnotationBlocks(before, page))
        if (block.size() < 8 || block[7] != 2 || (uint8_t(block[5]) | uint8_t(block[6]) << 8) != page)
            std::abort();
    (void)zuvctl::zuv_KvpPageResolution(before, page);
    std::string container = before;
    const int changed = zuvctl::zuv_TurnKvpOrientation(container, angle, page);
    if (changed < 0) {
        if (container != before)
            std::abort();
        return 0;
    }
    int differing = 0;
    for (size_t i = 0; i < before.size(); ++i)
        differing += container[i] != before[i];
    if (container.size() != before.size() || differing != changed)
        std::abort();
    if (angle != 4500 && (zuvctl::zuv_TurnKvpOrientation(container, 36000 - angle, page) != changed || container != before))
        std::abort();
    return 0;
}
