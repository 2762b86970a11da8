#pragma once
// The small DIB routines of the image operations (command 11 of the image-file service) and of
// saving: quarter turns (`DibRotate`), mirror/flip/invert in place (`DibReverse`), the doubling of
// fax pages of 200 x 100 dpi (`ConvertFromFax`) and the widening to 24 bits (`CombertTo24`).
//
// The routines take uncompressed 1, 4, 8 and 24-bit DIBs; anything else fails with 1006. A new DIB
// is a moveable, unlocked block that belongs to the caller; a source is never freed. Failures are
// reported through the linking module's reporter under the routine's name with the codes 1006
// (bitmap), 1507 (memory) and 1508 (lock), and the routine returns 0.

#include "platform/base/wintypes.h"

namespace kv::imgdib {

// Flags of DibReverse, applied in the order invert, mirror, flip.
inline constexpr int kReverseInvert = 1;
inline constexpr int kReverseMirror = 2;
inline constexpr int kReverseFlip = 4;

// A new DIB turned clockwise by `angle` (90, 180 or 270; any other value: 1004). For 90 and 270
// width and height, and the two resolutions, are exchanged. The colour table is copied.
int DibRotate(HGLOBAL source, int angle, HGLOBAL* result);

// Inverts (colour table entries, or every byte of a 24-bit DIB), mirrors left-right and flips
// top-bottom in place, as `flags` asks.
int DibReverse(HGLOBAL dib, int flags);

// A DIB of 200 dpi across and 100 dpi down becomes a new DIB of twice the height, each row
// written twice, the vertical resolution set to the horizontal one. Any other DIB is left as it is
// and *result is 0.
int ConvertFromFax(HGLOBAL source, HGLOBAL* result);

// A 1, 4 or 8-bit DIB becomes a new 24-bit DIB of the colours of its table (size, resolution and
// biClrImportant kept, biSizeImage and biClrUsed 0). A 24-bit DIB stays: *result is 0.
int CombertTo24(HGLOBAL source, HGLOBAL* result);

} // namespace kv::imgdib
