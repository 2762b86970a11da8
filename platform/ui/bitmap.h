#pragma once
// Device bitmaps: pictures in the display's own pixel form, made from device-independent bitmaps
// for drawing and read back into them (the Windows CBitmap, SetDIBits and GetDIBits).
//
// The display is true colour: a device bitmap holds 32-bit pixels 0xFFRRGGBB (the layout of
// QImage::Format_RGB32), top row first, so a view draws one by wrapping its pixels in an image
// without copying. Palettes need no selecting or realising on such a display; a DIB's colour
// table is applied when its rows are set, and 8-bit rows read back take the nearest colour of the
// table the caller supplies. No Qt here: libraries that only make bitmaps link this alone.

#include "platform/base/wintypes.h"

#include <cstdint>
#include <vector>

inline constexpr UINT DIB_RGB_COLORS = 0;

// The size record of a device bitmap (Windows BITMAP).
struct BITMAP {
    LONG bmType;        // 0
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;  // width x 4
    WORD bmPlanes;      // 1
    WORD bmBitsPixel;   // 32
    void* bmBits;
};

class CGdiObject {
public:
    CGdiObject() = default;
    virtual ~CGdiObject();
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    // Releases the object's pixels; FALSE when it holds none.
    BOOL DeleteObject();
    bool IsEmpty() const { return m_pixels.empty(); }

protected:
    std::vector<uint32_t> m_pixels;
};

class CBitmap : public CGdiObject {
public:
    // A bitmap of width x height pixels in the display's form, all black; FALSE when a side is not
    // positive, the size is beyond what a picture may have, or memory ran out.
    BOOL CreateCompatibleBitmap(int width, int height);
    // Fills `out`; 0 when the bitmap holds nothing, else sizeof(BITMAP).
    int GetBitmap(BITMAP* out) const;
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Row y (0 = top) of the pixels.
    uint32_t* Row(int y) { return m_pixels.data() + size_t(y) * size_t(m_width); }
    const uint32_t* Row(int y) const { return m_pixels.data() + size_t(y) * size_t(m_width); }

private:
    int m_width = 0, m_height = 0;
};

// Sets `lines` rows of the bitmap from the DIB rows `bits` described by `info` (1, 4, 8 or 24 bits
// per pixel, uncompressed, with its colour table; rows bottom-up for a positive height, starting
// at DIB row `start`). Returns the rows set, 0 on failure (a depth or size that does not fit).
int SetDIBits(CBitmap& bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);

// Reads `lines` rows (from DIB row `start`) of the bitmap into `bits` in the form `info` asks for
// (8 or 24 bits per pixel; for 8 bits each pixel takes the nearest colour of the info's colour
// table of biClrUsed entries, 256 when 0). With `bits` null only the header is completed
// (biSizeImage, and biClrUsed 0). Returns the rows read, 0 on failure.
int GetDIBits(const CBitmap& bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
