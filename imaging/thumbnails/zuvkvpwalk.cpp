/*
 * Checks the wanted order, then walks the chain noting where each page's block starts, and writes
 * only after both passes succeed. Blocks stay where they are; just their two page-number bytes
 * change.
 */
#include "imaging/thumbnails/zuvkvpwalk.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Low byte first; the caller makes sure that both bytes exist.
uint16_t walkU16(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

uint32_t walkU32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

}  // namespace

bool zuv::zuv_RenumberKvpBlocks(std::string& data, int count, const int* order)
{
    constexpr size_t kHeader = 128, kHead = 7, kPageAt = 5;
    if (!order || count < 1 || count > 0xFFFF)
        return false;
    // The order must be a permutation of 1..count: anything else would give two blocks one
    // number or leave a page unnumbered.
    std::vector<char> seen(static_cast<size_t>(count) + 1, 0);
    for (int i = 0; i < count; ++i) {
        if (order[i] < 1 || order[i] > count || seen[static_cast<size_t>(order[i])])
            return false;
        seen[static_cast<size_t>(order[i])] = 1;
    }
    if (data.size() < kHeader || walkU16(data, 0) != 1)
        return false;
    std::vector<size_t> headOf(static_cast<size_t>(count) + 1, 0);
    size_t at = kHeader;
    for (int n = 0; n < count; ++n) {
        // The subtraction cannot wrap, because each accepted length fits in the rest of the data.
        if (data.size() - at < kHead)
            return false;
        const uint32_t length = walkU32(data, at + 1);
        const uint16_t page = walkU16(data, at + kPageAt);
        // A length of at least kHead keeps the walk moving. Zero in headOf means "not met yet", as
        // real heads start at 128.
        if (page < 1 || page > count || headOf[page] != 0 || length < kHead || length > data.size() - at)
            return false;
        headOf[page] = at;
        at += length;
    }
    // With order {3, 1, 2}, old page 3 becomes 1, old page 1 becomes 2 and old page 2 becomes 3.
    for (int i = 0; i < count; ++i) {
        const size_t head = headOf[static_cast<size_t>(order[i])];
        data[head + kPageAt] = static_cast<char>((i + 1) & 0xFF);
        data[head + kPageAt + 1] = static_cast<char>((i + 1) >> 8);
    }
    return true;
}
