#pragma once
// The byte blocks of copied and dragged image areas, and the rules that place pasted outlines on a
// page.
//
// "Morvelpad", the private clipboard format of the outlines (little-endian):
//   0  uint16 outline count (rectangles first, then polygons)
//   then per outline: uint16 marker 4097, uint16 point count n, n points of two int32 (x, y)
//   relative to the selection box's top-left corner.
// The drag block (the same format offered by a drag), 40996 bytes:
//   0 int32 x and 4 int32 y of the point where the drag began, 8 uint16 outline count, 10 two
//   bytes of padding, 12 five outline records of 8196 bytes (uint16 point count, two bytes of
//   padding, 1024 points of two int32), 40992 uint32 id of the source document of this process.
// Readers take at most kMaxPasteOutlines outlines of at most kMaxPastePoints points each and
// check every count against the block's size: a block that breaks a rule is refused whole.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kvview {

inline constexpr uint16_t kOutlineMarker = 4097;
inline constexpr int kMaxPasteOutlines = 5;
inline constexpr size_t kMaxPastePoints = 1024; // points of one outline (the selection's own limit)
inline constexpr int kMaxPastedPieces = 30;
inline constexpr size_t kOutlineRecordSize = 8196;
inline constexpr size_t kDragBlockSize = 40996;

using Outline = std::vector<POINT>;

// The same outlines, point by point.
bool sameOutlines(const std::vector<Outline>& a, const std::vector<Outline>& b);

std::vector<uint8_t> writeOutlineFormat(const std::vector<Outline>& outlines);
std::optional<std::vector<Outline>> readOutlineFormat(std::span<const uint8_t> block);

struct DragBlock {
    POINT start{};
    std::vector<Outline> outlines;
    uint32_t sourceDocument = 0;
};
std::vector<uint8_t> writeDragBlock(const DragBlock& block);
std::optional<DragBlock> readDragBlock(std::span<const uint8_t> block);

// A rectangle selection as the 4-point outline (left, top), (right, top), (right, bottom),
// (left, bottom).
Outline rectangleOutline(const RECT& r);

// The dpi of a clipboard picture from its pixels per metre: whole dots per inch, rounded up when
// the first decimal is above 4.
int clipboardDpi(int32_t pelsPerMeter);

// An outline of a paste placed on a page of width x height: its points divided by `ratio` (the
// picture's dpi over the page's, to the nearest whole number), then shifted into the page. Nothing
// when its box is empty, or wider than width - 1 or taller than height - 1.
std::optional<Outline> placeOutline(const Outline& outline, double ratio, int width, int height);

// Whether a paste of `outlines` onto a page holding `pieces` pasted pieces may go on (else 5648).
inline bool pasteFits(int outlines, int pieces)
{
    return outlines <= kMaxPasteOutlines && pieces + outlines <= kMaxPastedPieces;
}

} // namespace kvview
