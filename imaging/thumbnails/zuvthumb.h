#pragma once
// Thumbnail making: one page of an image file turned into a small bitmap that fits a box, with
// what was learnt about the page on the way.
//
// Results: 0 success; -1 the page could not be converted; -3 the disk of the file's folder is
// full; -4 out of memory or no image-file object; -5 the file or its format cannot be read.

#include "imaging/thumbnails/zuvimage.h"
#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>

class CWnd;  // the owner window; only handed on, never used here

// What the makers report about the page they made a thumbnail of (members in this order).
struct ZUV_FILEINF {
    uint16_t totalPages;
    int16_t colourBits;  // 1, 4, 8 or 24
    uint8_t paperCode;   // codes of zuv_FLGetPapersz
    uint32_t width;      // of the page, in pixels
    uint32_t height;
};
static_assert(offsetof(ZUV_FILEINF, paperCode) == 4 && offsetof(ZUV_FILEINF, width) == 8);
static_assert(sizeof(ZUV_FILEINF) == 16);

extern "C" {

// The filing layer's maker: reads the page through the image-file service (or the thumbnail kept
// in an Exif JPEG) and fits it into a box of `side` x `side`. `lead` is an image-file handle or
// null (a temporary one is made).
KV_Q7RMTHUM_EXPORT int zuv_THM_MkThumbData2(const char* path, short page, int side, int unused, CZuvImage* out,
                                            CWnd* owner, ZUV_FILEINF* info, void* lead, int unused2);

// The exported maker with its own scaling core (bi-level pages become 16-level grey).
KV_Q7RMTHUM_EXPORT short zuv_THM_MkThumbData(char* path, short page, int boxWidth, int boxHeight, CZuvImage* out,
                                             CWnd* owner, ZUV_FILEINF* info, void* lead, int unused);

// Scales a DIB into the box: with `header` null, `source` is a packed DIB (header, colour table,
// rows); otherwise `header` (with its colour table) describes the rows at `source`.
KV_Q7RMTHUM_EXPORT short zuv_thumb_core(const void* source, int boxWidth, int boxHeight, CZuvImage* out,
                                        CWnd* owner, ZUV_FILEINF* info, const BITMAPINFOHEADER* header);

// Resizes `source` to exactly width x height at its own depth (1, 4, 8, 24 bits) into
// `destination`, which holds no blocks after a failure.
KV_Q7RMTHUM_EXPORT int zuv_THM_ResizeData(CZuvImage* source, int width, int height, CZuvImage* destination);

// Reduces `image` in place through the image-file service until its longer side is at most `side`.
KV_Q7RMTHUM_EXPORT int zuv_THM_ResizeDataUseQvgd(CZuvImage* image, int side, int unused, void* lead, CWnd* owner);
}
