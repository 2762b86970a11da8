#pragma once
// The image-file service's own DIB routines: reduction by a factor with area averaging
// (`DibScaleDown`, and `DibScaleDown2` for the fixed ratios), conversion to black and white
// (`DibReduction`), free rotation of a page by any angle with bilinear interpolation, and the
// deskew of 1-bit pages through the deskew library's `DeSkew` (log name "DibDeskew").
//
// DIBs are packed bitmaps in global memory (platform/memory): a header, its colour table, then the
// rows bottom-up and padded to 4 bytes. The source is never changed or freed; a new DIB is a
// moveable, unlocked block that belongs to the caller (GlobalFree).
//
// Results are 1 for success and 0 for failure. Failures are reported through the module's reporter
// (imaging/service/common, service form: the log name above, the site "Line%08d", AppErr, ApiErr)
// with the service's codes: 1004 bad parameter, 1006 a bitmap the routine does not take, 1507
// memory, 1508 lock, 1520 deskew. The free rotation reports nothing: its caller does (1520).
//
// Sizes and coordinates are 64-bit throughout: pages of any size a DIB can describe scale, and
// pages up to 2^30 pixels a side turn, without wrapping.
//
// Not thread-safe against the reporter's module state, as the service is not; the routines keep
// no state of their own.

#include "imaging/family/V7azovur/v7azovur.h"
#include "platform/base/wintypes.h"

namespace kv::imgdib {

// Reduces `source` (1, 4, 8 or 24 bits) by `factor` (0 < factor <= 1) with area averaging.
// When the factor is 0.75, 0.5, 0.25, 0.125 or 0.0625 and both resolutions are equal, the
// fixed-ratio routine does the work. Otherwise pixels are first made square: the axis of the higher
// resolution is reduced by the factor and the other only as far as to match it. 1-bit pages and
// 4/8-bit pages with a grey colour table give 8-bit grey, every other page 24 bits; the
// resolutions are scaled with the pixels.
int DibScaleDown(HGLOBAL source, double factor, HGLOBAL* result);

// Block averages for factor 0.75, 0.5, 0.25, 0.125 or 0.0625 (any other: 1004). 1-bit pages give
// 8-bit grey, all others 24 bits; the resolution stays.
int DibScaleDown2(HGLOBAL source, double factor, HGLOBAL* result);

// Methods of DibReduction. (The image-operation record numbers them otherwise: its 1 and 3 are
// kOrderedDither, 2 kFixedThreshold, 4 kErrorDiffusion, 5 kAdaptiveThreshold.)
inline constexpr int kFixedThreshold = 1;
inline constexpr int kOrderedDither = 2;
inline constexpr int kErrorDiffusion = 3;
inline constexpr int kAdaptiveThreshold = 4;

// Binarises a 4, 8 or 24-bit page into a new 1-bit DIB (colour 0 white, colour 1 black, a set
// bit is black) of the same size and resolution. `threshold` outside 1..255 means 128; `matrix`
// 0..3 selects the ordered-dither matrix. A 1-bit source succeeds with *result 0 (nothing to
// do); 16 and 32-bit sources fail with 1006.
int DibReduction(HGLOBAL source, HGLOBAL* result, int method, int threshold, int matrix);

// Measures and straightens a 1-bit page with the deskew library's DeSkew (bound by the caller):
// *result is the straightened page (the source's header and colour table with the new width and
// height), *angle the turn it was given in degrees, clockwise as the picture is seen. Not 1-bit:
// 1006; DeSkew failed or answered out of its contract: 1520.
int DibDeskew(HGLOBAL source, DeSkewProc deSkew, HGLOBAL* result, double* angle);

// The page turned counter-clockwise (as the picture is seen) by `angle` degrees into a new 24-bit
// DIB as large as the turned page's bounding box; pixels that fall outside the page, and the last
// column and row of the page (which have no right or upper neighbour), are `background` 0 white or
// else black. 1, 4 and 8-bit pages are turned in their colours. 0 for a page narrower or lower
// than 2 pixels, or when memory or the lock fails.
HGLOBAL DibFreeRotate(HGLOBAL source, double angle, int background);

// The deskew of a page that is not 1-bit: the skew is measured on a copy binarised at the fixed
// threshold 128, and the page is then turned by DibFreeRotate so that it is turned clockwise by
// the measured *angle, like DibDeskew's pages. A 1-bit page goes to DibDeskew.
int DibDeskewByRotation(HGLOBAL source, DeSkewProc deSkew, HGLOBAL* result, double* angle);

} // namespace kv::imgdib
