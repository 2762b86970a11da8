/*
 * Builds, reads and writes a stamp list stored as a 16-byte header (magic, then count and choice
 * in little-endian order) and fixed-size records copied as raw memory. parseStampList takes both
 * layouts and converts earlier records through fromV1, while serialiseStampList writes the current
 * one. Parsing fills a local list and assigns it last, so rejected input leaves the caller's list
 * unchanged.
 */
#include "imaging/family/Z7ezuror/stamplist.h"

#include <algorithm>
#include <cstring>

namespace kv::stamps {

namespace {

constexpr char kMagic[8] = {'K', 'V', 'S', 'T', 'A', 'M', 'P', '2'};
constexpr char kMagicV1[8] = {'K', 'V', 'S', 'T', 'A', 'M', 'P', '1'};

// The record of the earlier layout, of the same size.
#pragma pack(push, 1)
struct StampV1 {
    char name[64];
    char text[260];
    uint32_t colour;
    int32_t height; // points
    int32_t frame;
    int32_t reserved[2];
};
#pragma pack(pop)
// Equal sizes let one length check and one record step in parseStampList serve both layouts.
static_assert(sizeof(StampV1) == sizeof(IMSSTAMP));

uint32_t read32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void write32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void setText(char* field, std::size_t size, const char* text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
    // A UTF-8 character cut at the end is dropped whole.
    std::size_t n = std::strlen(field);
    // text[n] is the first byte left out; a continuation byte there means a split character. With
    // size 5, the six bytes of "承認" are cut to four, and the stray lead byte goes too, leaving
    // "承".
    if (n == size - 1 && (uint8_t(text[n]) & 0xC0) == 0x80) {
        while (n > 0 && (uint8_t(field[n - 1]) & 0xC0) == 0x80)
            field[--n] = 0;
        if (n > 0 && (uint8_t(field[n - 1]) & 0xC0) == 0xC0)
            field[--n] = 0;
    }
}

// The text stamp's font of a height in points of a 96 dpi screen.
LOGFONTA stampFont(int32_t points)
{
    LOGFONTA f{};
    // 24 points give 24 * 96 / 72 = 32, stored as -32; a negative lfHeight asks for character
    // height, not cell height. The clamp keeps a wild value from a file from overflowing the
    // product.
    f.lfHeight = -std::max(1, std::clamp(points, 1, 1000) * 96 / 72);
    f.lfWeight = 400;
    f.lfCharSet = 128;
    std::strcpy(f.lfFaceName, "IPAGothic");
    return f;
}

IMSSTAMP fromV1(const StampV1& old)
{
    IMSSTAMP s{};
    s.kind = kStampText;
    // The old name may fill its field without a terminator; the extra zero byte ends it for
    // setText.
    char name[sizeof old.name + 1] = {};
    std::memcpy(name, old.name, sizeof old.name);
    setText(s.name, sizeof s.name, name);
    std::memcpy(s.text, old.text, sizeof s.text);
    s.font = stampFont(old.height);
    s.colour = old.colour;
    return s;
}

} // namespace

StampList builtInStamps()
{
    StampList l;
    static const char* const kTexts[][2] = {
        {"承認", "承認"}, {"確認済", "確認済"}, {"至急", "至急"}, {"日付", "%x"}, {"受付日時", "受付 %x %X"},
    };
    for (const auto& t : kTexts) {
        IMSSTAMP& s = l.stamps[l.count++];
        s.kind = kStampText;
        setText(s.name, sizeof s.name, t[0]);
        setText(s.text, sizeof s.text, t[1]);
        s.font = stampFont(24);
        s.colour = 0x0000FF; // red
    }
    return l;
}

bool parseStampList(std::span<const uint8_t> bytes, StampList& out)
{
    if (bytes.size() < 16)
        return false;
    const bool v1 = std::memcmp(bytes.data(), kMagicV1, 8) == 0;
    if (!v1 && std::memcmp(bytes.data(), kMagic, 8) != 0)
        return false;
    const uint32_t count = read32(bytes.data() + 8);
    // The count is limited before it is multiplied or used as an index, and the length must match
    // exactly, so each record read below lies inside bytes.
    if (count > uint32_t(kStampMax) || bytes.size() != 16 + std::size_t(count) * sizeof(IMSSTAMP))
        return false;
    StampList l;
    l.count = int32_t(count);
    const int32_t choice = int32_t(read32(bytes.data() + 12));
    l.choice = choice >= 0 && choice < l.count ? choice : 0;
    for (int i = 0; i < l.count; ++i) {
        const uint8_t* record = bytes.data() + 16 + std::size_t(i) * sizeof(IMSSTAMP);
        if (v1) {
            StampV1 old;
            std::memcpy(&old, record, sizeof old);
            old.text[sizeof old.text - 1] = 0;
            l.stamps[i] = fromV1(old);
        } else {
            std::memcpy(&l.stamps[i], record, sizeof(IMSSTAMP));
        }
        IMSSTAMP& s = l.stamps[i];
        s.name[sizeof s.name - 1] = 0;
        s.text[sizeof s.text - 1] = 0;
        s.font.lfFaceName[sizeof s.font.lfFaceName - 1] = 0;
    }
    out = l;
    return true;
}

// The caller provides room for 16 bytes plus the records; size only receives the length written
// and is not read as a capacity.
void serialiseStampList(const StampList& list, uint8_t* out, std::size_t& size)
{
    const int32_t count = std::clamp<int32_t>(list.count, 0, kStampMax);
    std::memcpy(out, kMagic, 8);
    write32(out + 8, uint32_t(count));
    write32(out + 12, uint32_t(list.choice >= 0 && list.choice < count ? list.choice : 0));
    std::memcpy(out + 16, list.stamps, std::size_t(count) * sizeof(IMSSTAMP));
    size = 16 + std::size_t(count) * sizeof(IMSSTAMP);
}

} // namespace kv::stamps
