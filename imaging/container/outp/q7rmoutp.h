#pragma once
// Q7RMOUTP, the image output helpers: band transfers between a bitmap file and a KVP (or card)
// image block, paper-size and resolution classing, 1-bit page shrinking and numbered file names.
// The family binds the library by ordinal; each export below names its ordinal. The functions
// keep no state between calls and may be called from any thread.

#include "platform/base/wintypes.h"

#include <cstddef>

#define Q7RMOUTP_API __attribute__((visibility("default")))

// The band transfer record. The caller owns it and both buffers; the band routines read it and
// change nothing in it. The pointers stay pointer-sized: the record never leaves the process.
struct IMFD_PARTINFO {
    const char* path;  // the file to read or write
    LONG writer[4];    // the KVP writer's own words, not read here
    LONG bufferSize;   // bytes in each of the two buffers; checked only when a band is turned
    LONG bandRows;     // most rows moved by one call
    void* rowBuffer;   // rows read into / written from
    void* workBuffer;  // second band-sized buffer, used only when a band is turned
};
static_assert(offsetof(IMFD_PARTINFO, writer) == sizeof(void*));
static_assert(offsetof(IMFD_PARTINFO, bufferSize) == sizeof(void*) + 16);
static_assert(offsetof(IMFD_PARTINFO, bandRows) == sizeof(void*) + 20);
static_assert(offsetof(IMFD_PARTINFO, rowBuffer) == sizeof(void*) + 24);
static_assert(offsetof(IMFD_PARTINFO, workBuffer) == 2 * sizeof(void*) + 24);

// Paper codes.
inline constexpr BYTE kPaperUnknown = 0;
inline constexpr BYTE kPaperA3 = 1;
inline constexpr BYTE kPaperA4 = 2;
inline constexpr BYTE kPaperA5 = 3;
inline constexpr BYTE kPaperB4 = 5;
inline constexpr BYTE kPaperB5 = 6;
inline constexpr BYTE kPaperLetter = 96;
inline constexpr BYTE kPaperCard = 97;
inline constexpr BYTE kPaperPostcard = 98;
inline constexpr BYTE kPaperPhoto = 99;
inline constexpr BYTE kPaperPhotoL = 100;
inline constexpr BYTE kPaperLong = 101;

// Resolution classes.
inline constexpr BYTE kClass100 = 3;
inline constexpr BYTE kClass200 = 4;
inline constexpr BYTE kClass400 = 5;

// Results of the band routines.
inline constexpr LONG kImfdFailed = -1;
inline constexpr LONG kImfdDiskFull = -3;

extern "C" {

// Ordinal 2: writes the page in the uncompressed Windows bitmap file bmpPath (1, 8 or 24 bits per
// pixel) as a new one-page KVP container kvpPath (mode must be 1; page is stored as the page and
// the total). Colour pages of 4 MiB of rows or more are copied in bands. The container is written
// beside the target and renamed over it, so a failure leaves no container. owner is handed to the
// grey reduction only. Returns 0; -1 a bad mode, bitmap, or any other failure; -2 the bitmap file
// does not exist; -3 the disk is full; -4 no memory; -5 a 16-colour bitmap.
Q7RMOUTP_API LONG zuv_kvpmk(void* owner, const char* bmpPath, const char* kvpPath, BYTE mode, WORD page);

// Ordinal 9: writes the packed DIB dib (info header, palette, rows) as page `page` of kvpPath: mode
// 1 starts a new container, mode 2 appends after the page the previous successful call of this
// process wrote to the same path (else -1, nothing touched). The header's total pages becomes
// page. A failure removes the container (the sequence starts again with mode 1). The unused bits
// after the last pixel of each 1-bit row are set to white in the caller's rows. Results as
// zuv_kvpmk, without -2.
Q7RMOUTP_API LONG zuv_kvpmk2(void* owner, BITMAPINFOHEADER* dib, const char* kvpPath, BYTE mode, WORD page);

// Ordinal 3: shrinks (or stretches) a 1-bit image into targetBits, targetWidth x targetHeight
// rows of 4-byte multiples. *polarity 0: pixel value 0 is black; 1: pixel value 0 is white.
// Returns 0, -4 when memory ran out, or -1 (a bad polarity or any other failure).
Q7RMOUTP_API SHORT imfd_ResizeWork2(LONG targetWidth, LONG targetHeight, const BITMAPINFOHEADER* source,
                                    const void* sourceBits, void* targetBits, const BYTE* polarity,
                                    DWORD unused);

// Ordinal 4: the resolution class (3, 4, 5 for 100, 200, 400 dpi) of dpi and the fixed page size
// of paperCode in that class (pixelSize[0] x pixelSize[1]) with its reduced size; unknown papers
// are scaled to the class. The sizes follow the orientation of width x height. Always 0.
Q7RMOUTP_API SHORT imfd_GetFixedPixel(WORD dpi, LONG width, LONG height, BYTE paperCode, LONG* pixelSize,
                                      LONG* reducedSize, BYTE* resolutionClass);

// Ordinal 5: the paper code of an image of width x height pixels at the given pels per metre
// (a bitmap header's biWidth, biHeight, biXPelsPerMeter, biYPelsPerMeter); 0 when unknown.
Q7RMOUTP_API BYTE imfd_GetPapersz(LONG width, LONG height, LONG xPelsPerMeter, LONG yPelsPerMeter);

// Ordinal 6: writes rows area->top .. area->bottom (at most part->bandRows) from the row buffer
// into the full image of the image block at dataOffset of a .kim, .kvp or .tmp file. The area is
// clamped in place to the image. Returns the rows written, -1, or -3 when the disk is full.
Q7RMOUTP_API LONG imfd_partwrite(const IMFD_PARTINFO* part, LONG dataOffset, LONG width, LONG height, RECT* area,
                                 BYTE depthCode, SHORT rotation);

// Ordinal 7: reads rows area->top .. area->bottom (at most part->bandRows) into the row buffer
// from the full image of a .kim image block at dataOffset, or from the pixel rows at dataOffset
// of a .bmp or .tmp file. The area is clamped in place. Returns the rows read or -1 (also when
// the file ends before the rows do).
Q7RMOUTP_API LONG imfd_partread(const IMFD_PARTINFO* part, LONG dataOffset, LONG width, LONG height,
                                BYTE depthCode, RECT* area, SHORT rotation);

// Ordinal 8: the first free name folder/prefix<n>.<extension> for n = 1 .. 9999 ("kim" when
// extension is null), copied into outPath (at least 260 bytes). -1 when every name is taken or
// the path would not fit in 259 bytes; outPath is then unchanged.
Q7RMOUTP_API SHORT imfd_crnam(const char* folder, const char* prefix, char* outPath, const char* extension);

}
