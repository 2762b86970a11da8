#pragma once
// CPageBitmap: the page object's pixel buffer for quarter turns of a page picture or of a
// rectangle of it. Rows of 1, 4, 8, 16 or 24 bits per pixel in the layout of a device-independent
// bitmap, held in global memory the buffer allocated (and frees) or over memory it was given (and
// never frees).
//
// Coordinates: x is the column from the left of a row, y the row index in storage order (0 = the
// first stored row, the bottom line of a bottom-up DIB). Rectangles are inclusive (left, top,
// right, bottom). For a bottom-up DIB, Rotate90 turns the picture a quarter turn counter-clockwise
// and Rotate270 a quarter turn clockwise.
//
// Pixel layout: 1 bit, eight pixels a byte, the leftmost in the most significant bit; 4 bits, the
// even column in the high half; 8 bits one byte; 16 bits one little-endian WORD; 24 bits three
// bytes read as (byte 0 << 16) | (byte 1 << 8) | byte 2.
//
// 1-bit buffers turn eight pixels at a time; the other depths pixel by pixel. Not thread-safe.

#include "platform/base/wintypes.h"

#include <cstdint>

class CPageBitmap {
public:
    CPageBitmap() = default;
    CPageBitmap(const CPageBitmap&) = delete;
    CPageBitmap& operator=(const CPageBitmap&) = delete;
    virtual ~CPageBitmap();

    // Frees the memory when owned, then zeroes every field.
    virtual void Free();

    // Works over the caller's rows (not owned); a buffer that owned memory frees it first.
    void Attach(int32_t width, int32_t height, int bits, int32_t rowBytes, BYTE* pixels);
    // 0, or -1 for a depth other than 1, 4, 8, 16, 24 or missing memory (the buffer then stays
    // empty). rowBytes 0 = ((width * bits + 31) / 32) * 4. The rows are zero-filled.
    int Create(int32_t width, int32_t height, int bits, int32_t rowBytes = 0);

    // Cuts the rectangle to the buffer; a rectangle starting at or beyond the width or height
    // becomes (0, 0, 0, 0).
    void TrimRect(RECT& rect) const;

    // 0, or -1 outside the buffer. 1 bit: the row byte masked with the pixel's bit (non-zero for a
    // set pixel). An unsupported depth gives 0 and leaves value unset.
    int GetPixel(int32_t x, int32_t y, DWORD& value) const;
    void SetPixel(int32_t x, int32_t y, DWORD value);

    // This buffer receives the turned copy of a rectangle of source (or of the whole source): 0,
    // or -1 when it cannot be created. A rectangle that is empty after trimming gives an empty
    // buffer (0 x 0).
    int Rotate90(const CPageBitmap& source, RECT rect);
    int Rotate180(const CPageBitmap& source, RECT rect);
    int Rotate270(const CPageBitmap& source, RECT rect);
    int Rotate90(const CPageBitmap& source);
    int Rotate180(const CPageBitmap& source);
    int Rotate270(const CPageBitmap& source);

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    int32_t rowBytes() const { return m_rowBytes; }
    int bits() const { return m_bits; }
    BYTE* pixels() const { return m_pixels; }
    uint32_t size() const { return m_size; }
    bool owned() const { return m_owned != 0; }

private:
    RECT wholeRect() const;
    int prepare(const CPageBitmap& source, RECT& rect, bool exchange);
    void rotate90Bilevel(const CPageBitmap& source, const RECT& r, bool clockwise);
    void rotate180Bilevel(const CPageBitmap& source, const RECT& r);

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_rowBytes = 0;
    BYTE* m_pixels = nullptr;
    uint32_t m_size = 0;
    BYTE m_bits = 0;
    BYTE m_owned = 0;
    HGLOBAL m_memory = 0;
};
