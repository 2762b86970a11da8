#pragma once
// One annotation object of an image page as the image-file server, the image viewer and the TIFF
// annotation library (Z7ezuror) exchange it in process: a single block made with std::malloc
// and freed with std::free, whose size depends on the object's type group. The common part comes
// first, the group's fields behind it (ANNOTOBJ_TEXT, _AREA, _LINE, _IMAGE), then the variable
// part (text, points, packed bitmap), then the extra block that `extra` points into.
//
// Texts are UTF-8 in memory. Type numbers are the mark kinds of the annotation block codec
// (imaging/plugins/annotblock): 1, 4, 20, 23 text; 2, 18, 24 area; 8, 16 line; 21 image. Objects of
// every other type are kept records: the server writes them back unchanged.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>

inline constexpr int kAnnotObjMax = 10000; // objects of one page (each of the two tables)

struct ANNOTOBJ {
    BYTE type;
    BYTE reserved;
    WORD index;
    RECT rect;     // pixels of the displayed page
    DWORD time;    // seconds since 1970
    int32_t flagA; // 1 for a type-4 object read from a KVP file
    int32_t flagB;
    int32_t flagC; // 1
    char name[20]; // zero-terminated
    DWORD extraLength;
    BYTE* extra; // inside the object's block, behind its group data; null when none
};

// Text objects (1, 4, 20, 23): the text follows the font, with a zero byte.
struct ANNOTOBJ_TEXT {
    ANNOTOBJ common;
    DWORD backColor;     // value 1: RGBQUAD bytes (blue, green, red, 0)
    int32_t angle;       // value 2: tenths of a degree, 0 to 3599
    int32_t scale;       // value 3: 72000 / horizontal dpi
    COLORREF textColor;  // value 4
    WORD textLength;     // value 5: bytes, without the zero byte
    LOGFONTA font;
    char text[1];
};

// Area objects (2, 18, 24).
struct ANNOTOBJ_AREA {
    ANNOTOBJ common;
    int32_t lineWidth; // value 1: the frame's width in pixels (rectangles)
    COLORREF color;    // value 2
};

// Line objects (8, 16): `pointCount` points follow, absolute page pixels.
struct ANNOTOBJ_LINE {
    ANNOTOBJ common;
    int32_t reserved1;
    COLORREF color;  // value 2
    BYTE lineWidth;  // value 3, attribute 1
    BYTE penStyle;   // value 4, attribute 2: 0 solid
    BYTE arrow;      // value 5, attribute 3: 0 none, 1 first point, 2 last, 3 both
    BYTE reserved2;
    WORD pointCount;
    POINT points[1];
};

// Image objects (21): the packed bitmap (BITMAPINFOHEADER, palette, rows) follows the image text,
// in a block with room for either orientation.
struct ANNOTOBJ_IMAGE {
    ANNOTOBJ common;
    int32_t values[14];   // [0] value 1, the orientation code (1 upright, 2 to 4 turned); the rest kept
    char imageText[260];  // zero-terminated: the image's file name
    BITMAPINFOHEADER bitmap;
};

// Kept objects (any other type): the stored record travels as the extra block.
inline constexpr std::size_t kAnnotObjKeptSize = sizeof(ANNOTOBJ);

static_assert(offsetof(ANNOTOBJ, rect) == 4 && offsetof(ANNOTOBJ, time) == 20);
static_assert(offsetof(ANNOTOBJ, name) == 36 && offsetof(ANNOTOBJ, extraLength) == 56);
static_assert(offsetof(ANNOTOBJ, extra) == 64 && sizeof(ANNOTOBJ) == 72); // LP64
static_assert(offsetof(ANNOTOBJ_TEXT, textLength) == 88 && offsetof(ANNOTOBJ_TEXT, font) == 92);
static_assert(offsetof(ANNOTOBJ_TEXT, text) == 152);
static_assert(offsetof(ANNOTOBJ_LINE, pointCount) == 84 && offsetof(ANNOTOBJ_LINE, points) == 88);
static_assert(offsetof(ANNOTOBJ_IMAGE, imageText) == 128 && offsetof(ANNOTOBJ_IMAGE, bitmap) == 388);
