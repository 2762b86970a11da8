#pragma once
// The card image record: the shown card's image as loaded, in each orientation it has been
// shown in, the deskewed image of the last recognition run, and the display bitmaps made from
// them (one per zoom step), together with the description of the image as now shown and the
// drawing record handed to the image helper library.
//
// The record lives inside the program only; its memory blocks and bitmap handles are ids of the
// image helper library (q7rmcvbf.h), which keeps the library's image description (56 bytes) and
// drawing record (40 bytes) at their documented sizes.

#include "card/q7rmcvbf/q7rmcvbf.h"

#include <cstdint>

inline constexpr int kZoomSteps = 5;
inline constexpr int kDeskewedSlot = 4;

struct NinImageSlot {
    int16_t Valid = 0;  // 1 while the slot holds an image; for the deskewed slot: one is held
    int16_t Turn = 0;   // deskewed slot only: the orientation it belongs to
    VbfMemory Mem{};
    VbfImageInfo Info{};
    int32_t Bmp[kZoomSteps] = {};
};

struct NinImageInf {
    int16_t Loaded = 0;     // 1 after a successful load
    VbfMemory Mem{};        // the pixel data as loaded
    VbfMemory Mem2{};       // the loader's second block
    VbfImageInfo Info{};    // the loaded image (resolution 400 put in when the file gave 0)
    int16_t Turn = 0;       // 0..3 clockwise quarter turns from the loaded image, as shown
    NinImageSlot Slot[5];   // 0..3 the image in each orientation; 4 the deskewed image
    int16_t Error = 0;      // 1 after a failed load: drawn as no image
    int16_t Changed = 0;    // 1 after the mirror command; 0 after a load
};

// The shown card's image, and its description as now shown (orientation applied; it owns no
// memory).
extern NinImageInf NinImageRec;
extern VbfImageInfo NowImageInfo;

// True when recognition positions refer to the image as shown: the deskewed slot is held and
// belongs to the current orientation (else positions refer to orientation 0).
inline bool DeskewedIsShown(const NinImageInf& r)
{
    return r.Slot[kDeskewedSlot].Valid != 0 && r.Slot[kDeskewedSlot].Turn == r.Turn;
}
