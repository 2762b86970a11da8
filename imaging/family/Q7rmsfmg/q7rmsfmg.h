#pragma once
// Q7rmsfmg, the annotation drawing library (loaded as "Q7rmsfmg.so", bound by name):
// imfd_edit2image draws one annotation object (ANNOTOBJ) into a page picture, as the image-file
// server's burn-in and the image viewer hand it one.
//
// The page is given as a bitmap info (header and palette) and its rows (bottom-up DIB rows of
// 1, 4, 8 or 24 bits, padded to 4 bytes); the object's coordinates are pixels of that picture,
// top-down. `dc` stands for the device context the family's library drew through; the rows are
// the drawing surface here, so it is not used. `dpi` is the page's horizontal resolution: font
// heights (LOGFONT, pixels of a 96 dpi screen) are scaled by dpi / 96.
//
// Drawn: text objects (1 note on its background colour, 4 text, 20 stamp, 23 file text) with
// font, angle (tenths of a degree counter-clockwise) and colour; area objects (2 highlight,
// multiplied over the page; 18 hollow rectangle of the line width; 24 filled rectangle); line
// objects (8 straight, 16 freehand) with width and arrow heads (1 first point, 2 last, 3 both).
// Palette pages take the nearest palette entry for every pixel the drawing changed; pixels it did
// not touch keep their values. Image objects (21) are burned by the server itself.
//
// Returns 0; -1 for bad arguments or an object type it does not draw; -4 without memory. No
// exception leaves it. Text needs a GUI application object for its fonts: when the process has
// none, the library makes an offscreen one.

#include "imaging/container/annotobj.h"
#include "platform/base/wintypes.h"

#if defined(KV_Q7RMSFMG_BUILDING)
#define KV_Q7RMSFMG_EXPORT __attribute__((visibility("default")))
#else
#define KV_Q7RMSFMG_EXPORT
#endif

extern "C" {
KV_Q7RMSFMG_EXPORT int imfd_edit2image(HANDLE dc, const ANNOTOBJ* object, const BITMAPINFO* info, BYTE* rows,
                                       int dpi);
using Edit2ImageProc = int (*)(HANDLE, const ANNOTOBJ*, const BITMAPINFO*, BYTE*, int);
}
