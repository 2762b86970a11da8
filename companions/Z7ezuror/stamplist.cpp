/*
 * Converts the stamp list between memory and its stored bytes. Serialising writes a 16-byte head
 * and then the used records as raw memory; parsing checks the head and the exact size first, fills
 * a local list and assigns it to the output only at the end, so a refusal changes nothing. The
 * built-in list is made from a fixed table.
 */
#include "companions/Z7ezuror/stamplist.h"

#include <algorithm>
#include <cstring>

namespace kv::stamps {

namespace {

constexpr char kMagic[8] = {'K', 'V', 'S', 'T', 'A', 'M', 'P', '1'};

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
    // The copy stops at size - 1, so the zero in the last byte comes from this fill.
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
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
        setText(s.name, sizeof s.name, t[0]);
        setText(s.text, sizeof s.text, t[1]);
        s.colour = 0x0000FF; // red
        s.height = 24;
        s.frame = 1;
    }
    return l;
}

bool parseStampList(std::span<const uint8_t> bytes, StampList& out)
{
    if (bytes.size() < 16 || std::memcmp(bytes.data(), kMagic, 8) != 0)
        return false;
    const uint32_t count = read32(bytes.data() + 8);
    // The count is tested while unsigned, so a stored 0xFFFFFFFF is refused rather than read as
    // -1. Two records need exactly 16 + 688 = 704 bytes.
    if (count > uint32_t(kStampMax) || bytes.size() != 16 + std::size_t(count) * sizeof(IMSSTAMP))
        return false;
    StampList l;
    l.count = int32_t(count);
    const int32_t choice = int32_t(read32(bytes.data() + 12));
    l.choice = choice >= 0 && choice < l.count ? choice : 0;
    std::memcpy(l.stamps, bytes.data() + 16, std::size_t(count) * sizeof(IMSSTAMP));
    for (int i = 0; i < l.count; ++i) {
        l.stamps[i].name[sizeof l.stamps[i].name - 1] = 0;
        l.stamps[i].text[sizeof l.stamps[i].text - 1] = 0;
    }
    out = l;
    return true;
}

void serialiseStampList(const StampList& list, uint8_t* out, std::size_t& size)
{
    const int32_t count = std::clamp<int32_t>(list.count, 0, kStampMax);
    std::memcpy(out, kMagic, 8);
    write32(out + 8, uint32_t(count));
    // The choice is held against the clamped count, so an empty list stores 0.
    write32(out + 12, uint32_t(list.choice >= 0 && list.choice < count ? list.choice : 0));
    std::memcpy(out + 16, list.stamps, std::size_t(count) * sizeof(IMSSTAMP));
    size = 16 + std::size_t(count) * sizeof(IMSSTAMP);
}

} // namespace kv::stamps
