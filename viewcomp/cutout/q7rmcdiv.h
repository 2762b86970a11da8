#pragma once
// The image cut-out dialog "ｲﾒｰｼﾞ切り出し" (libQ7RMCDIV.so): divides a two-colour image into
// pieces by a trimming rectangle and division lines and hands them back, as rectangles (output
// kind 1) or as BMP file images in movable memory blocks (output kind 2). The grid and the
// window are remembered in the caller's profile (section "DIVIMG", or "DIVIMGNAME" with the
// section flag 1) on OK.
//
// Results: 1 OK, 0 Cancel, -1 bad arguments (a header that is not a bottom-up two-colour
// bitmap, pixels shorter than the header says, a minimum of 0 or less or larger than the image,
// a missing pointer, a path over 259 bytes) or no memory, -2 the image could not be loaded,
// trimmed or saved. The piece count is 0 unless pieces were stored; the caller frees the result
// block and, for kind 2, every piece handle in it.
//
// Take-bits (DivImage only): a non-zero flag hands the caller's pixel block to the library, which
// frees it once the image is copied; `bits` must then be the locked address of a platform memory
// handle (GlobalLock). A pointer of no handle is left alone and logged. With the flag exactly 1,
// Cancel returns the whole image as one piece.
//
// Both entries run a modal dialog on the caller's thread. Without a display they return 0 (the
// dialog cannot be shown) and store nothing.

#include "platform/base/wintypes.h"

#include <cstdint>

extern "C" {

int32_t DivImage(HWND parent, int32_t outputKind, int32_t takeBits, int32_t sectionFlag, const char* profilePath,
                 const BITMAPINFO* info, void* bits, int32_t minA, int32_t minB, int32_t maxC, int32_t maxD,
                 int32_t* pieceCount, HGLOBAL* result);

// The BITMAPINFO serves only for the resolution; the file is any image the imaging kit reads
// (TIFF included) whose first page has two colours.
int32_t DivImageFromFile(HWND parent, int32_t outputKind, int32_t sectionFlag, const char* profilePath,
                         const BITMAPINFO* info, const char* imagePath, int32_t minA, int32_t minB, int32_t maxC,
                         int32_t maxD, int32_t* pieceCount, HGLOBAL* result);

} // extern "C"
