#pragma once
// Pages the image-file service does not read: KVP containers (through the KVP COM class) and
// PDF files other programs wrote (through Ghostscript). The refresh counts their pages and makes
// their catalog thumbnails from these, so such files list their pages and pictures like any
// other image file.

#include "imaging/thumbnails/zuvimage.h"
#include "imaging/thumbnails/zuvthumb.h"

namespace zuvctl {

// Whether the path names a kind of file read here (by its extension: kvp, pdf).
bool IsForeignKind(const char* path);
// The page count of such a file, 0 when it cannot be read (or is of another kind). A file that
// has not changed since it was last counted is not read again.
int ForeignPageCount(const char* path);
// The picture of one page (1-based) fitted into a box of side pixels as a 24-bit image, with the
// page's figures in info (may be null): 0, or -5 when the page cannot be read, -4 out of memory.
int ForeignPagePicture(const char* path, int page, int side, CZuvImage* out, ZUV_FILEINF* info);
// The whole page (1-based), as the pictures above show it (a container's page turned as it was
// turned), as a 24-bit packed DIB in a new global block owned by the caller; 0 when the page
// cannot be drawn.
HGLOBAL ForeignPageDib(const char* path, int page);

} // namespace zuvctl
