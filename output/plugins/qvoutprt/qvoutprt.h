#pragma once
// The print output plug-in qvoutprt.so: its own records of commands 1010-1310 (outplugin.h has
// the protocol). Hosts reach it through kvmanout.

#include "companions/kvmanout/outplugin.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)

// Commands 1110 (get) / 1120 (set).
struct PRT_SETTING {
    char printer[260];       // empty: the default printer
    char documentName[260];  // replaced by the caller name at every execute
    int32_t duplex;          // 1 none, 2 long edge, 3 short edge
    int32_t collate;         // 0/1
    int32_t copies;          // > 0
    int32_t fit;             // 0/1: fit to the printable area
    int32_t pagesPerSheet;   // 1, 2, 4, 6, 8, 16
    int32_t frontTop;        // margins 0..50 mm
    int32_t frontLeft;
    int32_t backTop;
    int32_t backLeft;
    int32_t noise;           // 0/1: JPEG noise removal
    int32_t direction;       // 0/1: the picture turns to the paper's orientation
    char reserved[60];
};

// Commands 1010 (get) / 1020 (set).
struct PRT_MODE {
    int32_t showDialog;      // 0/1: the print dialog at execute
    int32_t value2;          // 1 or 2
    int32_t noPageRange;     // non-zero: the options command's dialog offers no page range
    int32_t reserved[16];
};

// Command 1310.
struct PRT_ADDFILE {
    HGLOBAL bitmap;          // a packed DIB, or 0
    char path[260];          // UTF-8
    int32_t page;            // 0 all pages, n only page n
    int32_t rotation;        // 0, 90, 180, 270
    int32_t invert;          // 0/1
};

#pragma pack(pop)

static_assert(offsetof(PRT_SETTING, duplex) == 520 && offsetof(PRT_SETTING, direction) == 560);
static_assert(sizeof(PRT_SETTING) == 624);
static_assert(offsetof(PRT_MODE, noPageRange) == 8 && sizeof(PRT_MODE) == 76);
static_assert(offsetof(PRT_ADDFILE, page) == 264 && offsetof(PRT_ADDFILE, invert) == 272);
static_assert(sizeof(PRT_ADDFILE) == 276);
