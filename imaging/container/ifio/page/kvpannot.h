#pragma once
// The annotation block of a KVP page (block kind 2): the page's annotation objects as the
// container stores them, all integers little-endian:
//   block head (8: status, size, page, kind 2), WORD object count n, 24 zero bytes, n records.
// A record is type (1), index (2), rectangle (16), then by type:
//   1 and 4   DWORD text colour, WORD text length L, 60-byte LOGFONT, L bytes of CP932 text
//   2         DWORD colour
//   8 and 16  DWORD colour, BYTE width, BYTE pen style, BYTE arrow, WORD m, m points (x, y 32-bit)
//   others    nothing more
// The page object reads it (LoadKvpPage); the server's save writes it with writeKvpAnnotationBlock.
// Every length and count is checked against the bytes given; no exception leaves these functions.

#include "imaging/container/annotobj.h"
#include "platform/base/wintypes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kv::ifio {

inline constexpr size_t kKvpAnnotHeadSize = 34; // block head, count and the zero bytes
inline constexpr size_t kKvpAnnotRecordHead = 19;

enum class AnnotRecords {
    Ok,          // every announced record read
    Truncated,   // the bytes end inside a record (the objects read so far are kept)
    UnknownType, // a record of a type that makes no object (types other than 1, 2, 4, 8, 16)
    BadText,     // a text that is not code page 932
    NoMemory,
};

// Reads `count` records from `records` into new objects appended to `out` (made with std::malloc:
// time stamp `now`, flag C 1, name "[無題]"; type-1 texts on white, type-4 texts with flag A 1).
// `consumed` receives the bytes read. Stops at the first record it cannot make an object of.
AnnotRecords readKvpAnnotationRecords(std::span<const uint8_t> records, unsigned count, uint32_t now,
                                      std::vector<ANNOTOBJ*>& out, size_t* consumed = nullptr);

// The whole kind-2 block (live, for page `page`) of the objects, in their order; each object's
// index becomes its position 1..n. False when an object's text has no CP932 form or does not fit
// a record, or memory runs out; `block` is then empty.
bool writeKvpAnnotationBlock(ANNOTOBJ* const* objects, unsigned count, WORD page, std::vector<uint8_t>& block);

} // namespace kv::ifio
