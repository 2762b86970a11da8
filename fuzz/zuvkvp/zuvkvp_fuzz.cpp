// The KVP block walk of the page reorder: the first two bytes choose the page count, the rest is
// the container. A refusal must leave the data untouched; a renumbering may change nothing but
// the page numbers of the walked blocks, and must leave them 1..count.
#include "imaging/thumbnails/zuvkvpwalk.h"

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    const int count = 1 + (data[0] | data[1] << 8) % 64;
    std::vector<int> order(size_t(count), 0);
    std::iota(order.rbegin(), order.rend(), 1);  // count .. 1
    const std::string before(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string container = before;
    if (!zuv::zuv_RenumberKvpBlocks(container, count, order.data())) {
        if (container != before)
            std::abort();
        return 0;
    }
    if (container.size() != before.size())
        std::abort();
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i)
        changed += container[i] != before[i];
    if (changed > 2 * size_t(count))
        std::abort();
    // Reversing again gives the original bytes.
    if (!zuv::zuv_RenumberKvpBlocks(container, count, order.data()) || container != before)
        std::abort();
    return 0;
}
