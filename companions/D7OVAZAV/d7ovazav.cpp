/*
 * Turns a page's palette into the packed colour table, with bracket calls that keep no state, and
 * exports the functions by ordinal.
 */
#include "d7ovazav.h"

#include "platform/com/module.h"

extern "C" {
LONG D7PalBegin() { return 0; }
LONG D7PalEnd() { return 0; }
LONG D7PalReset() { return 0; }

LONG D7PalIndexTable(LONG kind, LONG form, LONG count, const RGBQUAD* palette, BYTE* table)
{
    if (kind != 2 || form != 1 || count < 1 || count > 256 || !palette || !table)
        return -1;
    for (LONG i = 0; i < count; ++i) {
        const RGBQUAD& c = palette[i];
        // Pure red, 255 0 0, gives 31 << 11 = 0xF800, stored as 00 F8.
        const unsigned v = (unsigned(c.rgbRed >> 3) << 11) | (unsigned(c.rgbGreen >> 2) << 5) | unsigned(c.rgbBlue >> 3);
        table[2 * i] = BYTE(v);
        table[2 * i + 1] = BYTE(v >> 8);
    }
    return count;
}
}

KV_EXPORT_ORDINALS({2, "D7PalBegin"}, {3, "D7PalEnd"}, {5, "D7PalReset"}, {9, "D7PalIndexTable"});
