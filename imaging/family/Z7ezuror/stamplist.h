#pragma once
// The stamp list of the annotation library: the text stamps a user puts on pages (ordinal 5 reads
// it, ordinal 6 writes it). The caller keeps the list as 32 records of IMSSTAMP, 11008 bytes, with
// a count and the chosen stamp.
//
// Stored in the per-user config folder as "kvstamps.dat": the 8 bytes "KVSTAMP2", the count and
// the choice as little-endian 32-bit numbers, then `count` records of 344 bytes. A file that is
// short, too long, of another kind or with a count above 32 is refused as a whole (the caller then
// has the built-in list); a choice outside the list becomes 0; every text is cut at its last byte
// so it always ends with a zero. Lists of the earlier layout ("KVSTAMP1": name of 64 bytes, text,
// colour, height in points, frame) are read as text stamps. Written through a sibling temporary
// file renamed over the old one.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <span>

#pragma pack(push, 1)
struct IMSSTAMP {
    int32_t kind;      // kStampText: a text stamp; any other value: an image stamp
    char name[16];     // shown in the stamp menu, UTF-8
    char text[260];    // a text stamp's text ("%x" the date, "%X" the time when it is put), or
                       // the image stamp's file path
    LOGFONTA font;     // a text stamp's font
    uint32_t colour;   // a text stamp's COLORREF
};
#pragma pack(pop)
static_assert(sizeof(IMSSTAMP) == 344);
static_assert(offsetof(IMSSTAMP, text) == 20 && offsetof(IMSSTAMP, font) == 280 && offsetof(IMSSTAMP, colour) == 340);

inline constexpr int32_t kStampText = 8;
inline constexpr int32_t kStampImage = 1;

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
