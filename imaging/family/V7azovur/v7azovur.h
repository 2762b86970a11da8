#pragma once
// V7azovur, the family's deskew library: skew measurement and straightening of 1-bit pages,
// removal of isolated specks, and the two mirrors. Callers load "V7azovur" by name and bind the
// plain names below; the typedefs are the shapes to cast to.
//
// Buffers hold `height` rows of `stride` bytes each, in the caller's stored order. Where a
// routine needs to know which way is up (DeSkew's angle), it reads the rows as a DIB does: the
// first row is the bottom of the picture.
//
// `polarity` is nonzero when colour 0 of the page's palette is light (its first byte nonzero),
// so that a set bit is a black pixel; 0 when colour 0 is dark and a clear bit is black.
//
// Every routine returns 0 on success and -1 for bad arguments or missing memory; it then leaves
// the caller's buffers untouched.

#include "platform/base/wintypes.h"

#if defined(KV_V7AZOVUR_BUILDING)
#define KV_V7AZOVUR_EXPORT __attribute__((visibility("default")))
#else
#define KV_V7AZOVUR_EXPORT
#endif

extern "C" {

// Measures the skew of a 1-bit page (up to 10 degrees either way) and writes the page turned
// straight into `output`: the turned page on a white canvas at least the page's own size and at
// most its bounding box, centred on the page's centre, rows of ((width + 31) / 32) * 4 bytes.
// Never writes more than 2 * stride * height bytes: a canvas that would not fit is cut around
// its centre. `output` may be `source` itself when it has that room; otherwise `source` is only
// read.
// Out values: the canvas width, height and row stride, and the angle in degrees by which the page
// was turned clockwise (negative: counter-clockwise) as the picture is seen. A page with too
// little ink to measure is copied unturned with angle 0.
KV_V7AZOVUR_EXPORT INT DeSkew(BYTE* source, INT width, INT height, INT stride, BYTE* output, INT* outWidth,
                              INT* outHeight, INT* outStride, double* angle, INT polarity);

// Clears, in place, every black speck: an 8-connected group of black pixels that fits in 3 x 3
// pixels and has only white around it. Pixels outside the page count as white.
KV_V7AZOVUR_EXPORT INT DeSpeck(BYTE* bits, INT width, INT height, INT stride, INT polarity);

// Mirrors in place: kyouzou_x_jiku about the horizontal axis (top and bottom exchanged),
// kyouzou_y_jiku about the vertical axis (left and right exchanged). `bitCount` 1, 4, 8, 16, 24 or
// 32; padding bits after the last pixel of a row stay where they are.
KV_V7AZOVUR_EXPORT INT kyouzou_x_jiku(BYTE* bits, INT width, INT height, INT stride, INT bitCount);
KV_V7AZOVUR_EXPORT INT kyouzou_y_jiku(BYTE* bits, INT width, INT height, INT stride, INT bitCount);

using DeSkewProc = INT (*)(BYTE*, INT, INT, INT, BYTE*, INT*, INT*, INT*, double*, INT);
using DeSpeckProc = INT (*)(BYTE*, INT, INT, INT, INT);
using MirrorProc = INT (*)(BYTE*, INT, INT, INT, INT);

} // extern "C"
