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
constexpr size_t kKvpResolution = 116;
constexpr size_t kKvpKind = 7;
constexpr uint8_t kKvpLive = 0x00;
constexpr uint8_t kKvpImageBlock = 1;
constexpr uint8_t kKvpAnnotationBlock = 2;

uint32_t kvpDword(const std::string& d, size_t at)
{
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
}

// Walks the chain: `each`(offset, length, page number) for every live block of `kind`; false when
// the chain is refused.
template <class Each>
bool kvpWalk(const std::string& data, uint8_t kind, Each each)
{
    if (data.size() < kKvpHeader) return false;
    for (size_t at = kKvpHeader; data.size() - at >= kKvpBlockHead;) {
        const uint32_t length = kvpDword(data, at + 1);
        if (length < kKvpBlockHead || length > data.size() - at) return false;
        const int number = uint8_t(data[at + 5]) | uint8_t(data[at + 6]) << 8;
        if (uint8_t(data[at]) == kKvpLive && uint8_t(data[at + kKvpKind]) == kind && !each(at, size_t(length), number))
            break;
        at += length;
    }
    return true;
}

// The offsets of the orientation bytes of the live page blocks (every page for page 0, else the
// first block of that page); false when the chain is refused. Only image blocks long enough for
// an image head have one: an annotation block of the page (which the image-file server writes in
// front of it) is no page block.
bool kvpOrientationBytes(const std::string& data, int page, std::vector<size_t>& codes)
{
    return kvpWalk(data, kKvpImageBlock, [&](size_t at, size_t length, int number) {
        if (length < kKvpBlockHead + kKvpImageHead || (page != 0 && number != page)) return true;
        codes.push_back(at + kKvpOrientation);
        return page == 0;
    });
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

int zuv_KvpPageResolution(const std::string& data, int page)
{
    std::vector<size_t> codes;
    if (page < 1 || !kvpOrientationBytes(data, page, codes) || codes.empty()) return -1;
    const size_t at = codes.front() - kKvpOrientation + kKvpResolution;
    return uint8_t(data[at]) | uint8_t(data[at + 1]) << 8;
}

std::vector<std::string> zuv_KvpPageAnnotationBlocks(const std::string& data, int page)
{
    std::vector<std::string> blocks;
    if (page < 1) return blocks;
    const bool whole = kvpWalk(data, kKvpAnnotationBlock, [&](size_t at, size_t length, int number) {
        if (number == page) blocks.push_back(data.substr(at, length));
        return true;
    });
    if (!whole) blocks.clear();
    return blocks;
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
