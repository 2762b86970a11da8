#pragma once
// D7OVAZAV, the palette library of the family (stand-in): the bracket calls around a page's
// palette work and the colour index table of a 256-colour page. Bound by ordinal.
//
// The colour index table has one 2-byte entry per palette colour: the colour as 5-6-5 RGB
// (red in bits 11-15, green 5-10, blue 0-4), little-endian. Readers of a container use it to map a
// palette entry to a display colour without the palette itself.

#include "platform/base/wintypes.h"

// Q7RMOUTP links the stand-in by name; the family binds it by the ordinals below.

#define D7OVAZAV_API __attribute__((visibility("default")))

extern "C" {
// Ordinal 2: opens a bracket of palette work. Always 0.
D7OVAZAV_API LONG D7PalBegin();
// Ordinal 3: closes the bracket. Always 0.
D7OVAZAV_API LONG D7PalEnd();
// Ordinal 5: forgets the colours of an earlier page. Always 0.
D7OVAZAV_API LONG D7PalReset();
// Ordinal 9: kind 2, form 1: writes `count` 2-byte entries for `palette` into `table`. -1 on bad
// arguments (another kind or form, a count outside 1..256, null pointers), else the count.
D7OVAZAV_API LONG D7PalIndexTable(LONG kind, LONG form, LONG count, const RGBQUAD* palette, BYTE* table);
}
