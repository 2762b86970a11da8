#pragma once
// Helpers of the thumbnail makers, exported for the library's own tests only.

#include "imaging/thumbnails/zuvthumb.h"
#include "platform/base/wintypes.h"

#include <vector>

namespace zuv {

// The 16-level grey palette and its reverse; value 192 stands twice, then 224 and 255.
inline constexpr uint8_t kGrey16[16] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 192, 224, 255};

struct GreyReduction {
    int factor;
    int code;
    long ratio;  // r, the area ratio of the rows; 0 when the target is larger than the source
};

// Rounds halves up: 0.5 -> 1, 2.5 -> 3, -0.5 -> 0.
KV_Q7RMTHUM_EXPORT int zuv_RoundHalfUp(double value);
// The size that fits width x height into the box, keeping the proportions (sides of 0 become 1;
// sources smaller than the box are enlarged).
KV_Q7RMTHUM_EXPORT void zuv_FitToBox(long width, long height, int boxWidth, int boxHeight, long& outWidth,
                                     long& outHeight);
// Factor and grey code of a bi-level reduction; false when a side is 0 or r is negative.
KV_Q7RMTHUM_EXPORT bool zuv_ChooseGreyReduction(long srcWidth, long srcHeight, long dstWidth, long dstHeight,
                                                GreyReduction& out);
// -3 when the file's folder lies on a full disk, else 0 (asked of the file system: no file made).
short zuv_ProbeFolder(const char* path);
// Stretches a bi-level fax page (about 204 x 98 dpi) to twice its height with square pixels;
// `header` receives the new header and two palette entries, `rows` the rows.
KV_Q7RMTHUM_EXPORT bool zuv_SquareFaxPixels(const BITMAPINFOHEADER& h, const void* bits, std::vector<uint8_t>& header,
                                            std::vector<uint8_t>& rows);
// The JPEG thumbnail kept in a file's Exif block as a packed 24-bit DIB in a global block; 0 when
// there is none or it cannot be read (`noMemory` tells a refused block). The main image is never
// decoded.
HGLOBAL zuv_ExifThumbnail(const char* path, bool& noMemory);
// Decodes a JPEG file into a packed 24-bit DIB (bottom-up rows) at the largest reduction of the
// codec (1/2, 1/4, 1/8) that keeps both sides at least the box's; 0 when it cannot be decoded.
HGLOBAL zuv_DecodeJpeg(const char* path, int boxWidth, int boxHeight);
// Polarity of a bi-level DIB: the blue component of its first palette entry is non-zero.
inline bool whiteFirst(const RGBQUAD* palette) { return palette[0].rgbBlue != 0; }
// A two-entry palette of pure black and pure white, in either order.
inline bool isPlainTwoColour(const RGBQUAD* p)
{
    auto is = [](const RGBQUAD& q, uint8_t v) { return q.rgbBlue == v && q.rgbGreen == v && q.rgbRed == v; };
    return (is(p[0], 255) && is(p[1], 0)) || (is(p[0], 0) && is(p[1], 255));
}

}  // namespace zuv
