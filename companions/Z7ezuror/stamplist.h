#pragma once
// The stamp list of the annotation library: the text stamps a user puts on pages (ordinal 5 reads
// it, ordinal 6 writes it). The caller keeps the list as 32 records of IMSSTAMP, 11008 bytes, with
// a count and the chosen stamp.
//
// Stored in the per-user config folder as "kvstamps.dat": the 8 bytes "KVSTAMP1", the count and
// the choice as little-endian 32-bit numbers, then `count` records of 344 bytes. A file that is
// short, too long, of another kind or with a count above 32 is refused as a whole (the caller then
// has the built-in list); a choice outside the list becomes 0; every text is cut at its last byte
// so it always ends with a zero. Written through a sibling temporary file renamed over the old one.

#include <cstddef>
#include <cstdint>
#include <span>

#pragma pack(push, 1)
struct IMSSTAMP {
    char name[64];     // shown in the stamp menu, UTF-8
    char text[260];    // drawn on the page; "%x" is the date and "%X" the time when it is drawn
    uint32_t colour;   // COLORREF
    int32_t height;    // font height in points
    int32_t frame;     // 1: a frame around the text
    int32_t reserved[2];
};
#pragma pack(pop)
static_assert(sizeof(IMSSTAMP) == 344);

inline constexpr int kStampMax = 32;
inline constexpr std::size_t kStampListBytes = sizeof(IMSSTAMP) * kStampMax; // 11008
static_assert(kStampListBytes == 11008);

namespace kv::stamps {

struct StampList {
    IMSSTAMP stamps[kStampMax]{};
    int32_t count = 0;
    int32_t choice = 0;
};

// The stamps a user starts with.
StampList builtInStamps();

// Reads a stored list; false (out untouched) when the bytes are no valid list.
bool parseStampList(std::span<const uint8_t> bytes, StampList& out);
// The stored form of a list (count clamped to 0..32).
void serialiseStampList(const StampList& list, uint8_t* out, std::size_t& size);
inline constexpr std::size_t kStampFileMax = 16 + kStampListBytes;

} // namespace kv::stamps
