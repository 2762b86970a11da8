#pragma once
// The KVP container's bytes: the 128-byte header, the 8-byte block head and the 120-byte image
// head, all little-endian. Shared by every reader and writer of .KVP, .kim and .sac files.
//
// File = header at 0, then blocks back to back to the end of the file; a reader walks the chain
// from offset 128 by the block sizes. An image block is
//   image head (120) + palette (6 x entries, colour kinds 2 and 3 only) + fixed-resolution image
//   (size 1) + size record (10) + full image (size 2).

#include "platform/base/wintypes.h"

#include <cstdint>
#include <cstring>

namespace kv::kvp {

inline constexpr uint32_t kHeaderSize = 128;
inline constexpr uint32_t kBlockHeadSize = 8;
inline constexpr uint32_t kImageHeadSize = 120;
inline constexpr uint32_t kSizeRecordSize = 10;
inline constexpr uint32_t kAnnotationHeadSize = 34;
inline constexpr WORD kMaxPages = 999;
inline constexpr uint32_t kMaxPalette = 256;

// Header offsets.
inline constexpr uint32_t kHdrLevel = 0;
inline constexpr uint32_t kHdrTotalPages = 2;
inline constexpr uint32_t kHdrCurrentPage = 4;
inline constexpr uint32_t kHdrCreated = 6;
inline constexpr uint32_t kHdrModified = 12;
inline constexpr uint32_t kHdrCreationTime = 18;
inline constexpr uint32_t kHdrTitle = 22;
inline constexpr uint32_t kHdrDecodedSize = 124;
inline constexpr uint32_t kTitleSize = 40;

inline constexpr WORD kLevelPlain = 1;
inline constexpr WORD kLevelConverted = 2;

// Block head offsets and values.
inline constexpr uint32_t kBlkStatus = 0;
inline constexpr uint32_t kBlkSize = 1;
inline constexpr uint32_t kBlkPage = 5;
inline constexpr uint32_t kBlkKind = 7;
inline constexpr BYTE kStatusLive = 0x00;
inline constexpr BYTE kStatusDeleted = 0xF0;
inline constexpr BYTE kKindImage = 1;
inline constexpr BYTE kKindAnnotation = 2;

// Image head offsets (counted from the block start).
inline constexpr uint32_t kImgPageName = 8;
inline constexpr uint32_t kImgCodecTag = 52;
inline constexpr uint32_t kImgDecodedFullSize = 58;
inline constexpr uint32_t kImgRotation = 82;
inline constexpr uint32_t kImgColourKind = 83;
inline constexpr uint32_t kImgSize1 = 84;
inline constexpr uint32_t kImgSize2 = 88;
inline constexpr uint32_t kImgCreated = 92;
inline constexpr uint32_t kImgModified = 96;
inline constexpr uint32_t kImgWidth1 = 100;
inline constexpr uint32_t kImgHeight1 = 104;
inline constexpr uint32_t kImgRowBytes1 = 108;
inline constexpr uint32_t kImgMarker = 110;
inline constexpr uint32_t kImgPaperCode = 111;
inline constexpr uint32_t kImgPageHeight = 112;
inline constexpr uint32_t kImgPageWidth = 114;
inline constexpr uint32_t kImgResolution = 116;
inline constexpr uint32_t kImgPaletteEntries = 118;
inline constexpr char kCodecTag[6] = {'Z', 'A', 'V', 'E', '0', '1'};

// Colour kinds (image head offset 83).
inline constexpr BYTE kColourBilevel = 0;
inline constexpr BYTE kColourBilevelWhite0 = 1;
inline constexpr BYTE kColour16 = 2;
inline constexpr BYTE kColour256 = 3;
inline constexpr BYTE kColourFull = 4;

// Rotation byte (image head offset 82): how far the page has been turned clockwise from upright,
// in quarter turns: 1 is a quarter turn clockwise (a right turn adds 1), 2 a half turn, 3 three
// quarters (a quarter turn counter-clockwise). The page object reads 1 as 270 degrees and 3 as 90,
// its angles counting counter-clockwise.
inline constexpr BYTE kRotationUpright = 0;
inline constexpr BYTE kRotation90 = 1;
inline constexpr BYTE kRotation180 = 2;
inline constexpr BYTE kRotation270 = 3;
constexpr int rotationToClockwiseDegrees(BYTE code) { return (code & 3) * 90; }
constexpr BYTE clockwiseDegreesToRotation(int degrees)
{
    return BYTE(((degrees / 90) % 4 + 4) % 4);
}

inline WORD getWord(const uint8_t* p) { return WORD(p[0] | (p[1] << 8)); }
inline DWORD getDword(const uint8_t* p)
{
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
inline void putWord(uint8_t* p, WORD v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void putDword(uint8_t* p, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Date field: WORD year, BYTE month, BYTE day, packed the way a LONG carries it (little-endian
// bytes in that order).
inline LONG packDate(int year, int month, int day)
{
    uint8_t b[4];
    putWord(b, WORD(year));
    b[2] = BYTE(month);
    b[3] = BYTE(day);
    return LONG(getDword(b));
}
LONG todayDate();

// Bytes per row of an uncompressed image of that depth, padded to 4.
constexpr uint64_t rowBytesFor(uint64_t width, unsigned bitsPerPixel) { return ((width * bitsPerPixel + 31) / 32) * 4; }
constexpr unsigned bitsForColourKind(BYTE kind)
{
    return kind <= kColourBilevelWhite0 ? 1 : kind == kColour16 ? 4 : kind == kColour256 ? 8 : 24;
}
constexpr bool hasPalette(BYTE kind) { return kind == kColour16 || kind == kColour256; }

inline bool isCodedHead(const uint8_t* imageHead) { return std::memcmp(imageHead + kImgCodecTag, kCodecTag, 6) == 0; }

} // namespace kv::kvp
