#pragma once
// Q7RMIVEV, the annotation drawing of the image viewer's views (loaded as "Q7RMIVEV.so"), bound by
// ordinal:
//   10 ivev_DrawObject  draws one annotation object (ANNOTOBJ) of a page into a view area, at the
//                       view's scale pairs and the page's resolution
// The area is a 24-bit bottom-up DIB (info and rows) of the view's pixels whose top-left pixel is
// the view point `origin`. The object is taken to view coordinates (page / divisor x factor, as
// the display engine's ChangeZahyou), its line widths and resolution with it, and drawn through
// the annotation drawing library Q7rmsfmg, the one the image-file server burns objects in with,
// so that what the view shows is what a save burns in.
//
// Returns 0; -1 for bad arguments or an object it does not draw (image objects are drawn by the
// view itself); -2 when Q7rmsfmg cannot be loaded; -4 without memory.

#include "imaging/container/annotobj.h"
#include "platform/base/wintypes.h"

extern "C" {
using IvevDrawObjectProc = int (*)(const ANNOTOBJ* object, const BITMAPINFO* info, BYTE* rows, POINT origin,
                                   SIZE reduction, SIZE enlargement, int xdpi, int ydpi);
}
