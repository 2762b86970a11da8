// The in-place turn of a KVP container's pages (the orientation code of each image head).
#include "filing/control/zuvkvporient.h"

#include <cstdint>
#include <vector>

namespace zuvctl {

namespace {

constexpr size_t kKvpHeader = 128;
constexpr size_t kKvpBlockHead = 8;
constexpr size_t kKvpImageHead = 120;
constexpr size_t kKvpOrientation = kKvpBlockHead + 74;
constexpr uint8_t kKvpLive = 0x00;

uint32_t kvpDword(const std::string& d, size_t at)
{
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
}

// The offsets of the orientation bytes of the live page blocks (every page for page 0, else the
// first block of that page); false when the chain is refused.
bool kvpOrientationBytes(const std::string& data, int page, std::vector<size_t>& codes)
{
    if (data.size() < kKvpHeader) return false;
    for (size_t at = kKvpHeader; data.size() - at >= kKvpBlockHead;) {
        const uint32_t length = kvpDword(data, at + 1);
        if (length < kKvpBlockHead || length > data.size() - at) return false;
        const int number = uint8_t(data[at + 5]) | uint8_t(data[at + 6]) << 8;
        // Only a block long enough for an image head has an orientation byte of its own.
        if (uint8_t(data[at]) == kKvpLive && length >= kKvpBlockHead + kKvpImageHead && (page == 0 || number == page)) {
            codes.push_back(at + kKvpOrientation);
            if (page != 0) break;
        }
        at += length;
    }
    return true;
}

} // namespace

int zuv_KvpPageOrientation(const std::string& data, int page)
{
    std::vector<size_t> codes;
    if (page < 1 || !kvpOrientationBytes(data, page, codes) || codes.empty()) return -1;
    return uint8_t(data[codes.front()]);
}

int zuv_KvpPageColourKind(const std::string& data, int page)
{
    std::vector<size_t> codes;
    if (page < 1 || !kvpOrientationBytes(data, page, codes) || codes.empty()) return -1;
    return uint8_t(data[codes.front() + 1]);
}

int zuv_TurnKvpOrientation(std::string& data, int angle, int page)
{
    const int quarters = angle == 9000 ? 1 : angle == 18000 ? 2 : angle == 27000 ? 3 : 0;
    // The orientation bytes of the live page blocks, found before anything changes.
    std::vector<size_t> codes;
    if (!kvpOrientationBytes(data, page, codes)) return -1;
    int changed = 0;
    for (size_t at : codes) {
        const uint8_t code = uint8_t(data[at]);
        if (quarters == 0 || code > 3) continue;
        data[at] = char((code + quarters) % 4);
        ++changed;
    }
    return changed;
}

} // namespace zuvctl
