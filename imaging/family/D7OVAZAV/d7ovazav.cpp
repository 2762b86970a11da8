/*
 * Computes the suite's fixed 256-colour palette and 5-6-5 index tables; no state is kept, so no
 * call depends on an earlier one.
 */
#include "d7ovazav.h"

#include "platform/com/module.h"

extern "C" {
LONG D7PalBegin() { return 0; }
LONG D7PalEnd() { return 0; }
LONG D7PalReset() { return 0; }

LONG D7PalSuiteColours(LONG kind, RGBQUAD* table)
{
    if (kind != 1 || !table)
        return -1;
    int n = 0;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                table[n++] = RGBQUAD{BYTE(b * 51), BYTE(g * 51), BYTE(r * 51), 0};
    // Forty greys that the cube does not have, spread over the whole range.
    for (int v = 3; v <= 255 && n < 256; v += 6)
        if (v % 51 != 0)
            table[n++] = RGBQUAD{BYTE(v), BYTE(v), BYTE(v), 0};
    // The cube fills 216 entries and the greys the other 40, so the table needs room for 256.
    return 256;
}

LONG D7PalRealise(LONG kind) { return kind == 2 ? 0 : -1; }

LONG D7PalIndexTable(LONG kind, LONG form, LONG count, const RGBQUAD* palette, BYTE* table)
{
    if (kind != 2 || form != 1 || count < 1 || count > 256 || !palette || !table)
        return -1;
    for (LONG i = 0; i < count; ++i) {
        const RGBQUAD& c = palette[i];
        // Red 255, green 128, blue 0 gives 0xF800 + 0x0400 = 0xFC00, stored as 00 FC. The table
        // must hold 2 x count bytes.
        const unsigned v = (unsigned(c.rgbRed >> 3) << 11) | (unsigned(c.rgbGreen >> 2) << 5) | unsigned(c.rgbBlue >> 3);
        table[2 * i] = BYTE(v);
        table[2 * i + 1] = BYTE(v >> 8);
    }
    return count;
}
}

KV_EXPORT_ORDINALS({2, "D7PalBegin"}, {3, "D7PalEnd"}, {5, "D7PalReset"}, {9, "D7PalIndexTable"},
                   {10, "D7PalSuiteColours"}, {11, "D7PalRealise"});
