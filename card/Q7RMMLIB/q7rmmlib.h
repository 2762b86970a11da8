#pragma once
// Q7RMMLIB, the family's image library, as far as the card database conversion calls it:
// ordinal 3 releases an image the library made, ordinal 6 writes a single-page TIFF file,
// ordinal 8 turns an image by a quarter turn or a half turn. Each export names its ordinal.
//
// Images are described by a DIB record: the bitmap information header followed by its palette,
// the bottom-up pixel rows padded to 4 bytes, the row bytes and the resolution. The record's
// pointer fields stay pointer-sized: records never leave the process.

#include "platform/base/wintypes.h"

#include <cstdint>

#define Q7RMMLIB_API __attribute__((visibility("default")))

struct MLIB_DIB {
    void* info;       // BITMAPINFOHEADER and palette
    void* bits;       // pixel rows
    int32_t rowBytes; // (bits per pixel x width + 31) / 32 x 4
    WORD xDpi;
    WORD yDpi;
};

// Error numbers (second WORD of the ordinal-6 status block, low 16 bits of the other statuses).
inline constexpr WORD kMlibErrArgument = 2;
inline constexpr WORD kMlibErrFile = 16;
inline constexpr WORD kMlibErrNoMemory = 21;

// Angles in 1/64 degree. Positive angles turn counter-clockwise: 5760 makes the right-hand
// column of the picture its top row. A KVP page turned clockwise by a quarter (rotation byte 3)
// is therefore put upright with 5760.
inline constexpr int32_t kMlibAngle90 = 5760;
inline constexpr int32_t kMlibAngle180 = 11520;
inline constexpr int32_t kMlibAngle270 = 17280;

extern "C" {

// Ordinal 3: frees the header and rows that ordinal 8 made for the record and clears it.
Q7RMMLIB_API BOOL MlibFreeImage(MLIB_DIB* image, DWORD* status);

// Ordinal 6: writes the image as a new single-page TIFF file at path (an existing file there is
// replaced only once the new one is complete). 1-bit images are coded with T.6 (MMR), others are
// stored uncompressed. `resolution` is 24 bytes: DWORD x dpi, DWORD 1, DWORD y dpi, DWORD 1,
// WORD unit (1), WORD 0, DWORD 20; its dpi values are written as the file's resolution.
// `options` (20 bytes, WORD 50 first), `mode` (256) and the reserved arguments are accepted as
// the callers pass them. Nonzero when written; on 0 the second WORD of the 8-byte status block
// holds the error number.
Q7RMMLIB_API BOOL MlibWriteTiff(const char* path, const MLIB_DIB* image, int32_t mode, const BYTE* options,
                                int32_t reserved1, int32_t reserved2, const BYTE* resolution, DWORD* written,
                                int32_t reserved3, BYTE* status);

// Ordinal 8: turns the source by angle (kMlibAngle90/180/270) into a new image in result, which
// the caller releases with ordinal 3. widthBits is the row length in bits (row bytes x 8) and
// height the row count; both must agree with the source header. Nonzero on success; on failure
// *status holds the error number.
Q7RMMLIB_API BOOL MlibRotateImage(const MLIB_DIB* source, MLIB_DIB* result, int32_t x, int32_t y, int32_t widthBits,
                                  int32_t height, int32_t reserved1, int32_t reserved2, int32_t angle,
                                  int32_t reserved3, DWORD* status);
}
