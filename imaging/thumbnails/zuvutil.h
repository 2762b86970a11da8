#pragma once
// Paper-size classification and page-order services of the thumbnail library, shared by the
// filing layer and the image viewer.

#include "imaging/thumbnails/zuvimage.h"
#include "platform/base/wintypes.h"

class CWnd;
class CBitmap;     // platform/ui/bitmap.h
class CGdiObject;

extern "C" {

// Paper code of a page from its pixel size and resolutions (pixels per metre): 0 unknown,
// 1 A3, 2 A4, 3 A5, 5 B4, 6 B5, 96 letter, 97 business card, 98 postcard, 100 photo,
// 101 panorama. Sizes are measured in whole millimetres rounded half up; 0 when a resolution is 0.
KV_Q7RMTHUM_EXPORT char zuv_FLGetPapersz(int width, int height, int xResolution, int yResolution);

// Puts the pages of a KVP container into the order given: page i + 1 becomes the block that was
// page order[i]. The order must name every page 1..count once and the container must hold
// `count` live blocks; the renumbered container is written beside the file and replaces it in one
// step, so a refused order or a failure leaves the file as it was. 0 on success, -1 otherwise.
KV_Q7RMTHUM_EXPORT short zuv_SortKVPFile(char* path, int count, int* order);

// A device bitmap for display made from a DIB of 1, 4, 8 or 24 bits per pixel (`bits` null: the
// rows follow the colour table); delete it with zuv_DelCBitmap. 0; -1 no window or header, or
// another depth; -4 the bitmap could not be made.
KV_Q7RMTHUM_EXPORT short zuv_MkCBitmap(CWnd* window, CBitmap** out, BITMAPINFO* header, const void* bits);
// Deletes a bitmap made by zuv_MkCBitmap (null is allowed). Always 0.
KV_Q7RMTHUM_EXPORT short zuv_DelCBitmap(CGdiObject* bitmap);
// Reads a device bitmap into `out` as 24 bits per pixel (`trueColour`) or as 8 bits with the
// suite palette. 0; -1 when the bitmap holds nothing or a block cannot be had (`out` then holds
// no blocks).
KV_Q7RMTHUM_EXPORT short zuv_CBitmapToDIB(CWnd* window, CBitmap* bitmap, CZuvImage* out, int trueColour);

// Saves the packed DIB `dib` under `path`: type 1/4 TIFF uncompressed, 2/5 TIFF MH, 3/6 TIFF MMR
// (4 to 6 add the page to the file when `page` > 1), 7 PCX, 8 JPEG, 9 page `page` of a KVP
// container (1 starts it), any other BMP. `lead` is an image-file handle or null. 0; -1 the DIB
// cannot be taken; -3 the file could not be written; -4 no memory or no image-file object.
KV_Q7RMTHUM_EXPORT short zuv_SaveFile(CWnd* owner, char* path, HGLOBAL dib, short type, short page, void* lead);

// Puts the pages of a multi-page TIFF file (type 4 uncompressed, 5 MH, 6 MMR) into the order
// given: page i + 1 becomes the page that was order[i]. The file is rebuilt beside itself and
// replaced in one step. 0; -1 another type; -3 a page could not be read or written (the file is
// as it was); -4 no image-file object.
KV_Q7RMTHUM_EXPORT short zuv_SortGeneFile(CWnd* owner, short type, char* path, int count, int* order, void* lead);
}

namespace zuv {
// The imaging kit's format code of a save type of zuv_SaveFile.
KV_Q7RMTHUM_EXPORT int zuv_SaveFormatOfType(short type);
}
