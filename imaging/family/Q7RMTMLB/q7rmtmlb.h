#pragma once
// Q7RMTMLB, the image memory library: image records over DIB pixel rows, depth change, scaling
// and quarter-turn rotation. The family binds it by ordinal; each export below names its ordinal.
// Every call returns nonzero on success and 0 on failure, and puts its error number in the upper
// 16 bits of *error (kTmlbErrNoMemory when memory ran out).

#include "platform/base/wintypes.h"

#define Q7RMTMLB_API __attribute__((visibility("default")))

// Image record. Callers zero it before the call that fills it and read words 0..2.
// Word 0 is the locked address of a global memory block that starts with a BITMAPINFOHEADER and
// its colour table; whoever receives a record frees that block (GlobalHandle, GlobalUnlock,
// GlobalFree). The pixel rows of word 1 are bottom-up and padded to 4 bytes. The record's pointer
// fields stay pointer-sized: records never leave the process.
struct TMLB_IMAGE {
    void* info;       // word 0
    BYTE* bits;       // word 1
    DWORD rowBytes;   // word 2
    DWORD flags;      // library's: kTmlbOwnsBits when the library allocated the rows
    HGLOBAL bitsMem;  // library's: the block of the rows it allocated
    DWORD reserved;
};

inline constexpr DWORD kTmlbOwnsBits = 0x1;

// Error numbers (upper 16 bits of the error word).
inline constexpr DWORD kTmlbErrArgument = 1;
inline constexpr DWORD kTmlbErrUnsupported = 2;
inline constexpr DWORD kTmlbErrNoMemory = 21;

// Rotation angles in 1/64 degree. Positive angles turn clockwise: 5760 makes the top row of the
// picture its right-hand column. The rotation byte of KVP image heads counts the same way.
inline constexpr LONG kTmlbAngle90 = 5760;
inline constexpr LONG kTmlbAngle180 = 11520;
inline constexpr LONG kTmlbAngle270 = 17280;

extern "C" {

// Ordinal 2: makes a record over the caller's pixel rows (which stay the caller's). bitsPerPixel
// 1, 4, 8 or 24; mode 2; palette and paletteEntries (2, 16, 256, or 0 for 24 bits).
// paletteOrder is accepted and not used; with unit 3 the resolutions are pels per metre.
Q7RMTMLB_API BOOL TmlbCreateImage(UINT bitsPerPixel, void* pixels, UINT mode, TMLB_IMAGE* record, LONG width,
                                  LONG height, const RGBQUAD* palette, UINT paletteEntries, UINT paletteOrder,
                                  LONG xPelsPerMeter, LONG yPelsPerMeter, UINT unit, DWORD* error);

// Ordinal 3: frees what the library allocated for a record (word 0's block and rows it owns).
Q7RMTMLB_API BOOL TmlbFreeImage(TMLB_IMAGE* record, DWORD* error);

// Ordinal 7: copies the source resized to dstWidth x dstHeight into dst. Source sizes of 0 mean
// the whole source. When dst->bits is preset the rows are written there (rowBytes of the new
// size each), else the library allocates them. Reductions of 24-bit pictures average the
// covered pixels; other depths take the nearest pixel.
Q7RMTMLB_API BOOL TmlbScaleImage(const TMLB_IMAGE* src, TMLB_IMAGE* dst, LONG srcX, LONG srcY, LONG srcWidth,
                                 LONG srcHeight, LONG dstX, LONG dstY, LONG dstWidth, LONG dstHeight,
                                 DWORD* error);

// Ordinal 8: turns the source clockwise by angle (kTmlbAngle90/180/270; 0 copies) into a new
// record; other angles fail with kTmlbErrUnsupported.
Q7RMTMLB_API BOOL TmlbRotateImage(const TMLB_IMAGE* src, TMLB_IMAGE* dst, LONG srcX, LONG srcY, LONG srcWidth,
                                  LONG srcHeight, LONG dstX, LONG dstY, LONG angle, LONG reserved, DWORD* error);

// Ordinal 15's parameter record for a conversion to 1 bit.
struct TMLB_DEPTH_PARAM {
    WORD method;   // kTmlbMethodDensity
    WORD density;  // 0 to 255: a pixel whose grey level (ITU-R BT.601 luma) is at most this turns black
    DWORD reserved;
};
static_assert(sizeof(TMLB_DEPTH_PARAM) == 8);
inline constexpr WORD kTmlbMethodDensity = 2;

// Ordinal 15: converts the source to bitsPerPixel into a new record, freed with ordinal 3: 24 from
// any depth, or 8 from 1 bit (the two palette entries kept, one index byte per pixel), or 1 from
// any depth by the parameter record's method (only kTmlbMethodDensity): palette black, white,
// higher densities giving darker pictures. Other conversions ignore `params` (null is fine).
Q7RMTMLB_API BOOL TmlbChangeDepth(const TMLB_IMAGE* src, TMLB_IMAGE* dst, UINT bitsPerPixel,
                                  const TMLB_DEPTH_PARAM* params, DWORD* error);
}
