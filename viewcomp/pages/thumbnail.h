#pragma once
// Thumbnail images of the page list: a reduced page image made into the 24-bit bitmap the thumbnail
// cache stores, with square pixels and the page's colour reversal applied.

#include "platform/base/wintypes.h"

namespace ostcimgi::pages {

// A new packed 24-bit bottom-up DIB (GMEM_MOVEABLE) of `source` stretched to square pixels, colours
// inverted when `reversed`; both resolution fields hold the source's horizontal one. 0 when the
// source is no readable uncompressed DIB or memory runs out.
HGLOBAL thumbnailBitmap(HGLOBAL source, bool reversed);

} // namespace ostcimgi::pages
