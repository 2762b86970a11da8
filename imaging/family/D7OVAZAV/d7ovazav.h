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
// Ordinal 10: kind 1: writes the suite palette's 256 entries into `table` and returns 256; -1 on
// another kind or a null table. The suite palette is fixed: entries 0 to 215 are the 6 x 6 x 6
// colour cube (entry 36 r + 6 g + b has red r x 51, green g x 51, blue b x 51), entries 216 to 255
// forty greys 3 + 6 i (i = 0 to 42) other than the cube's 51, 153 and 255.
D7OVAZAV_API LONG D7PalSuiteColours(LONG kind, RGBQUAD* table);
// Ordinal 11: kind 2: selects and realises the suite palette for drawing. The display is true
// colour, so nothing needs doing: 0; -1 on another kind.
D7OVAZAV_API LONG D7PalRealise(LONG kind);
// Ordinal 9: kind 2, form 1: writes `count` 2-byte entries for `palette` into `table`. -1 on bad
// arguments (another kind or form, a count outside 1..256, null pointers), else the count.
D7OVAZAV_API LONG D7PalIndexTable(LONG kind, LONG form, LONG count, const RGBQUAD* palette, BYTE* table);
}
