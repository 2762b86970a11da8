#pragma once
// R7AZAZOD ordinal 4 (stand-in): the 16-level grey reduction of a 1-bit page. A plain record
// stands in for the framework's bitmap object; its BITMAP carries the reduced size.

#include "platform/base/wintypes.h"

// Q7RMOUTP links the stand-in by name; the family binds it by the ordinals below.

#define R7AZAZOD_API __attribute__((visibility("default")))

// The 24-byte BITMAP of the reduced picture (bmBits is not carried: the pixels are in the
// caller's grey buffer).
struct R7_BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LONG bmReserved;
};
static_assert(sizeof(R7_BITMAP) == 24);

struct R7_BITMAPOBJECT {
    R7_BITMAP bitmap;
};

extern "C" {
// Ordinal 4: reduces the 1-bit page `rows` (width x height pixels, rows of ((width + 31) / 32) * 4
// bytes, stored order kept) by a factor f in each direction into 4-bit pixels of `grey`, rows of
// ((width 1 + 7) / 8) * 4 bytes, width 1 = width / f, height 1 = height / f; f is 2^code for
// codes 0..5, 24 for code 6 and 48 for code 7. Each pixel is
// the share of black in its square, 0 (no black) to 15 (all black); polarity 1 means pixel value
// 0 is white, 0 means 1 is white. The caller's grey buffer must hold height 1 rows. Returns a
// new object (freed with R7FreeBitmap) or null on bad arguments or no memory.
R7AZAZOD_API R7_BITMAPOBJECT* R7GreyReduce(void* owner, const BYTE* rows, LONG width, LONG height, LONG polarity,
                                           LONG code, LONG, LONG, LONG, LONG, BYTE* grey, LONG);
// Deletes the object (its GDI object and the object itself).
R7AZAZOD_API void R7FreeBitmap(R7_BITMAPOBJECT* object);
}

// Device bitmaps for display (platform/ui/bitmap.h); `owner` is the window the bitmap is made for
// and is not needed on a true-colour display. Both return a new bitmap, which the caller deletes,
// or null on bad arguments or no memory.
class CBitmap;
extern "C" {
// Ordinal 2: a 1-bit picture (rows bottom-up, ((width + 31) / 32) * 4 bytes each); polarity 1 means
// pixel value 0 is white, 0 means 1 is white.
R7AZAZOD_API CBitmap* R7MakeBilevelBitmap(void* owner, const BYTE* rows, LONG width, LONG height, LONG polarity);
// Ordinal 5: kind 3, an 8-bit picture with `colours` table entries (256 when 0), or kind 4, a
// 24-bit picture (no table); rows bottom-up, padded to 32 bits. `paletteDependent` is not needed
// on a true-colour display.
R7AZAZOD_API CBitmap* R7MakeBitmap(void* owner, const BYTE* rows, LONG width, LONG height, LONG kind, LONG colours,
                                   const RGBQUAD* table, LONG paletteDependent);
}
