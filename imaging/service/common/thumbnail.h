#pragma once
// The DIB reduction of reduced page loads and thumbnails.

#include "platform/base/expected.h"
#include "platform/base/wintypes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kv::imgcommon {

// Reduces a packed DIB by factor 1/2, 1/4, 1/8, 1/16, 1/32 (square blocks of source pixels per
// output pixel; blocks cut by the right edge or the end of the stored rows are left out) or 3/4.
// A 1-bit source gives 8-bit grey: the set bits of a block times 255 / block pixels, with a
// 256-entry ascending palette when the source's entry 0 is black, else descending. 4-, 8-, 16-
// (5-5-5), 24- and 32-bit sources give 24-bit averages per channel (palette colours for 4 and 8
// bits).
// The output header is the source's with the new width, height, bit count and image size.
// Errors: kv::dib::kBadDib for a block that is no usable DIB, EINVAL for another factor or depth,
// or a page that reduces to nothing.
Expected<std::vector<uint8_t>> reducePackedDib(std::span<const uint8_t> packed, float factor);

// The same on global memory: 1 and a new moveable block in *result, or 0. Lock and allocation
// failures are reported as 1511 ("Point01(GlobalLock)", "Point03(GlobalLock)") and 1510
// ("Point02(GlobalAlloc)") under "MakeThumbnail2". The source is left as it is.
int MakeThumbnail2(HGLOBAL source, HGLOBAL* result, float factor);

} // namespace kv::imgcommon
