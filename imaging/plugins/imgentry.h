#pragma once
// The image-format plug-in protocol: the one entry every format plug-in (qvimgtif, qvimgpdf)
// exports, its commands and the records they exchange. The image-file service and the programs
// that load a plug-in by name include this header; plug-ins are built apart from their hosts,
// so every record keeps its offsets and size exactly (pinned below).
//
// Handles in the records are 32-bit global-memory ids: a handle a plug-in returns belongs to the
// host, which frees it with GlobalFree; a handle a host passes for saving is only locked.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>

// ---- commands -------------------------------------------------------------------------------
inline constexpr int IMG_CMD_OPEN = 1;            // ImgDllOpen, IMG_OPENPARAM
inline constexpr int IMG_CMD_CLOSE = 2;           // ImgDllClose, param ignored
inline constexpr int IMG_CMD_GETPARAMETER = 3;    // ImgGetParameter, IMG_COMPPARAM
inline constexpr int IMG_CMD_GETVERSION = 4;      // ImgGetVersion, four int32
inline constexpr int IMG_CMD_GETLASTERROR = 5;    // ImgGetLastError, one int32
inline constexpr int IMG_CMD_CHECKFILE = 6;       // ImgCheckFile, IMG_IDENTIFY
inline constexpr int IMG_CMD_GETFILEINFO = 7;     // ImgGetFileInfo, IMG_PAGEIO
inline constexpr int IMG_CMD_OPENFILE = 8;        // ImgOpenFile, IMG_PAGEIO
inline constexpr int IMG_CMD_SAVEFILE = 9;        // ImgSaveFile, IMG_PAGEIO
inline constexpr int IMG_CMD_GETFILEINFO2 = 10;   // ImgGetFileInfo2, IMG_PAGEIO2
inline constexpr int IMG_CMD_OPENFILE2 = 11;      // ImgOpenFile2, IMG_PAGEIO2
inline constexpr int IMG_CMD_SAVEFILE2 = 12;      // ImgSaveFile2, IMG_PAGEIO2
inline constexpr int IMG_CMD_GETSUPPORTKIND = 13; // ImgGetSupportKind, IMG_SUPPORTKIND

// ---- format ids -----------------------------------------------------------------------------
inline constexpr int IMG_FORMAT_TIFF = 20;
inline constexpr int IMG_FORMAT_PDF = 50;

// ---- compression choice codes (by image class: [0] 1 bit, [1] 4/8 bits, [2] 24 bits,
// [3] keep the source's compression when non-zero) ----------------------------------------------
inline constexpr int IMG_COMP_NONE = 10;
inline constexpr int IMG_COMP_CCITT_RLE = 15; // reported only
inline constexpr int IMG_COMP_MH = 20;
inline constexpr int IMG_COMP_MR = 30;
inline constexpr int IMG_COMP_MMR = 40;
inline constexpr int IMG_COMP_JPEG_BEST = 61;
inline constexpr int IMG_COMP_JPEG_QUALITY = 62;
inline constexpr int IMG_COMP_JPEG_NORMAL = 63;
inline constexpr int IMG_COMP_JPEG_SIZE = 64;
inline constexpr int IMG_COMP_JPEG_SMALLEST = 65;
inline constexpr int IMG_COMP_OTHER = 70; // reported only
inline constexpr int IMG_COMP_PACKBITS = 80;

// ---- compression kind codes (commands 10 to 13; a code set of its own) -----------------------
inline constexpr int IMG_KIND_NONE = 0;
inline constexpr int IMG_KIND_MH = 1;
inline constexpr int IMG_KIND_CCITT_RLE = 2;
inline constexpr int IMG_KIND_MR = 3;
inline constexpr int IMG_KIND_MMR = 4;
inline constexpr int IMG_KIND_PACKBITS = 10;
inline constexpr int IMG_KIND_JBIG = 20;
inline constexpr int IMG_KIND_JPEG = 30;
inline constexpr int IMG_KIND_JPEG_ALT = 31; // accepted as JPEG when saving raw data
inline constexpr int IMG_KIND_OTHER = 1000;
inline constexpr int IMG_KIND_MULTISTRIP = 1001; // MMR or JPEG data in more than one strip

// ---- IMG_PAGEIO2 flags -------------------------------------------------------------------------
inline constexpr WORD IMG_LOAD_RAW = 0x0001;
inline constexpr WORD IMG_LOAD_ANNOTATION = 0x0002;
inline constexpr WORD IMG_LOAD_DIB = 0x0004;
inline constexpr WORD IMG_SAVE_RAW = 0x0100;
inline constexpr WORD IMG_SAVE_ANNOTATION = 0x0200;
inline constexpr WORD IMG_SAVE_DIB = 0x0400;
// With IMG_SAVE_RAW or IMG_SAVE_DIB: the save path is the host's own temporary file, as
// IMG_SAVEFLAG_HOST_TEMPORARY says of command 9's record. A plug-in that does not know the flag
// saves as always.
inline constexpr WORD IMG_SAVE_HOST_TEMPORARY = 0x0800;

// ---- IMG_PAGEIO saveFlags (command 9) -----------------------------------------------------------
// The path is the host's own new temporary file, which the host itself syncs and then renames
// over the real target: the page goes into it as it stands, without a sibling file of the plug-in's
// own and without waiting for the disk. A plug-in that does not know the flag saves as always.
inline constexpr int32_t IMG_SAVEFLAG_HOST_TEMPORARY = 0x1;
// The page is coded without loss in a way the choice codes have no word for, by a host that writes
// a page back as the file stored it: LZW (TIFF compression 5) or Deflate (8), with horizontal
// differencing (Predictor 2) on 8-bit samples when IMG_SAVEFLAG_DIFFERENCING is set as well. The
// choice codes are then not used; a plug-in that does not know the flags writes by them (the host
// gives 10, uncompressed, so that the page is whole either way).
inline constexpr int32_t IMG_SAVEFLAG_LZW = 0x2;
inline constexpr int32_t IMG_SAVEFLAG_DEFLATE = 0x4;
inline constexpr int32_t IMG_SAVEFLAG_DIFFERENCING = 0x8;

// ---- IMG_PAGEIO mode ----------------------------------------------------------------------------
inline constexpr int IMG_MODE_IMAGE = 0;
inline constexpr int IMG_MODE_IMAGE_ANNOTATION = 1;
inline constexpr int IMG_MODE_ANNOTATION = 2;

// ---- error codes of the plug-ins ----------------------------------------------------------------
inline constexpr int IMG_ERR_BADKEY = 1001;
inline constexpr int IMG_ERR_ORDER = 1002;
inline constexpr int IMG_ERR_APPNAME = 1003;
inline constexpr int IMG_ERR_ERRORDISPLAY = 1004;
inline constexpr int IMG_ERR_PARAM = 1005;
inline constexpr int IMG_ERR_FUNCTION = 1006;
inline constexpr int IMG_ERR_PATH = 1501;
inline constexpr int IMG_ERR_VERSION = 1502;
inline constexpr int IMG_ERR_GETINFO = 1503;
inline constexpr int IMG_ERR_SETINFO = 1504;
inline constexpr int IMG_ERR_OPEN = 1505;
inline constexpr int IMG_ERR_CLOSE = 1506;
inline constexpr int IMG_ERR_READ = 1507;
inline constexpr int IMG_ERR_WRITE = 1508;
inline constexpr int IMG_ERR_CONVERT = 1509;
inline constexpr int IMG_ERR_ALLOC = 1510;
inline constexpr int IMG_ERR_LOCK = 1511;
inline constexpr int IMG_ERR_ANNOTATION = 1512;
inline constexpr int IMG_ERR_SEEK = 1513;
inline constexpr int IMG_ERR_CANCEL = 1590; // dialog cancelled; bad compression count on save
inline constexpr int IMG_ERR_SIZE = 1601;   // PDF plug-in: file would grow past its limit
inline constexpr int IMG_ERR_JBIG_DECODE = 2001;
inline constexpr int IMG_ERR_JBIG_ENCODE = 2002;
inline constexpr int IMG_ERR_REDUCTION = 2003;
inline constexpr int IMG_ERR_NOTAG = 2004;
inline constexpr int IMG_ERR_UNSUPPORTED = 2005;
inline constexpr int IMG_ERR_DATAFORMAT = 2006;

#pragma pack(push, 4)

struct IMG_FORMATDESC {
    int32_t formatId;
    int32_t canLoad;
    int32_t canSave;
    int32_t documentFlag; // 1 = several pages in one file
    int32_t reserved1[2];
    int32_t published[2]; // published only; no command reads them
    int32_t reserved2;
    int32_t minReduction; // smallest accepted reductionStep
    int32_t extensionCount;
    char extensions[10][16]; // without dot
    char description[256];   // CP932
    int32_t compressionCount;
    int32_t compression[16];
    int32_t reserved3[16];
};

// Plug-in form of the open record; hosts may pass a longer record (the service passes 928 bytes).
struct IMG_OPENPARAM {
    HWND hwndOwner;
    char caption[256]; // CP932
    int32_t errorDisplay;
    int32_t available; // out
    int32_t handle;    // out
    IMG_FORMATDESC desc; // out
};

struct IMG_COMPPARAM {
    int32_t mode; // 2 = show the compression dialog
    IMG_FORMATDESC desc;
    HWND owner;
    int32_t dialogKind; // 0 TIFF help, 1 HTML-document help, 2 third help file, 3 without 16/256 colours
    int32_t reserved[14];
};

struct IMG_IDENTIFY {
    char path[260];
    int32_t leadFormat;
    BYTE head[36];
    int32_t answer; // 10 = this plug-in's format
    int32_t reserved[8];
};

struct IMG_PAGEIO {
    char path[260];
    int32_t page; // 1-based
    int32_t annotationSize;
    HGLOBAL annotation; // 0 or 0xFFFFFFFF = none
    HGLOBAL dib;
    BITMAPINFOHEADER header;
    int32_t totalPages;
    int32_t reserved1[7];
    int32_t reductionMode; // 0 full size, 2 reduce by reductionStep
    int32_t reductionStep; // 0, -1 ... -5 for 1, 1/2 ... 1/32
    int32_t compressionCount;
    int32_t compression[16];
    int32_t formatId;
    int32_t reserved2[3];
    int32_t compressionTag; // TIFF Compression value, 70 for an unknown one
    int32_t reserved3;
    int32_t mode; // IMG_MODE_*
    int32_t reserved4[9];
    int32_t saveFlags; // IMG_SAVEFLAG_*; 0 from every host but the image-file service
};

struct IMG_PAGEIO2 {
    char reserved0[260];
    char savePath[260];
    WORD savePage;
    WORD saveFormatId;
    WORD saveTotalPages;
    WORD reserved1;
    int32_t compressionCount;
    int32_t compression[16];
    char loadPath[260];
    WORD loadPage;
    WORD loadFormatId;
    WORD loadTotalPages;
    WORD reserved2;
    WORD flags; // IMG_LOAD_* | IMG_SAVE_*
    WORD kind;  // IMG_KIND_*
    uint32_t rawSize;
    HGLOBAL raw;
    HGLOBAL extra; // never filled by the TIFF plug-in; hosts free it when non-null
    int32_t annotationSize;
    HGLOBAL annotation;
    HGLOBAL dib;
    BITMAPINFOHEADER header;
    RGBQUAD palette[256];
    // TIFF Orientation (274) of raw data: command 11 sets it (1 to 8) with the stored rows, and
    // command 12 writes it with them; 0 (hosts that leave it) means 1. A host that writes raw data
    // of another orientation than 1 where it cannot carry the tag must decode the page instead.
    WORD orientation;
    char reserved3[30];
    int32_t reductionMode;
    int32_t reductionStep;
    char reserved4[64];
};

struct IMG_SUPPORTKIND {
    int32_t loadCount;
    int32_t loadKinds[16];
    int32_t saveCount;
    int32_t saveKinds[16];
};

#pragma pack(pop)

static_assert(sizeof(IMG_FORMATDESC) == 592);
static_assert(offsetof(IMG_FORMATDESC, minReduction) == 36 && offsetof(IMG_FORMATDESC, extensions) == 44);
static_assert(offsetof(IMG_FORMATDESC, description) == 204 && offsetof(IMG_FORMATDESC, compressionCount) == 460);
static_assert(offsetof(IMG_FORMATDESC, compression) == 464 && offsetof(IMG_FORMATDESC, reserved3) == 528);

static_assert(sizeof(IMG_OPENPARAM) == 864);
static_assert(offsetof(IMG_OPENPARAM, errorDisplay) == 260 && offsetof(IMG_OPENPARAM, available) == 264);
static_assert(offsetof(IMG_OPENPARAM, handle) == 268 && offsetof(IMG_OPENPARAM, desc) == 272);

static_assert(sizeof(IMG_COMPPARAM) == 660);
static_assert(offsetof(IMG_COMPPARAM, desc) == 4 && offsetof(IMG_COMPPARAM, owner) == 596);
static_assert(offsetof(IMG_COMPPARAM, dialogKind) == 600);
static_assert(offsetof(IMG_COMPPARAM, desc) + offsetof(IMG_FORMATDESC, compression) == 468);

static_assert(sizeof(IMG_IDENTIFY) == 336);
static_assert(offsetof(IMG_IDENTIFY, leadFormat) == 260 && offsetof(IMG_IDENTIFY, head) == 264);
static_assert(offsetof(IMG_IDENTIFY, answer) == 300);

static_assert(sizeof(IMG_PAGEIO) == 492);
static_assert(offsetof(IMG_PAGEIO, page) == 260 && offsetof(IMG_PAGEIO, annotationSize) == 264);
static_assert(offsetof(IMG_PAGEIO, annotation) == 268 && offsetof(IMG_PAGEIO, dib) == 272);
static_assert(offsetof(IMG_PAGEIO, header) == 276 && offsetof(IMG_PAGEIO, totalPages) == 316);
static_assert(offsetof(IMG_PAGEIO, reductionMode) == 348 && offsetof(IMG_PAGEIO, reductionStep) == 352);
static_assert(offsetof(IMG_PAGEIO, compressionCount) == 356 && offsetof(IMG_PAGEIO, compression) == 360);
static_assert(offsetof(IMG_PAGEIO, formatId) == 424 && offsetof(IMG_PAGEIO, compressionTag) == 440);
static_assert(offsetof(IMG_PAGEIO, mode) == 448 && offsetof(IMG_PAGEIO, saveFlags) == 488);

static_assert(sizeof(IMG_PAGEIO2) == 2060);
static_assert(offsetof(IMG_PAGEIO2, savePath) == 260 && offsetof(IMG_PAGEIO2, savePage) == 520);
static_assert(offsetof(IMG_PAGEIO2, saveTotalPages) == 524 && offsetof(IMG_PAGEIO2, compressionCount) == 528);
static_assert(offsetof(IMG_PAGEIO2, compression) == 532 && offsetof(IMG_PAGEIO2, loadPath) == 596);
static_assert(offsetof(IMG_PAGEIO2, loadPage) == 856 && offsetof(IMG_PAGEIO2, loadTotalPages) == 860);
static_assert(offsetof(IMG_PAGEIO2, flags) == 864 && offsetof(IMG_PAGEIO2, kind) == 866);
static_assert(offsetof(IMG_PAGEIO2, rawSize) == 868 && offsetof(IMG_PAGEIO2, raw) == 872);
static_assert(offsetof(IMG_PAGEIO2, annotationSize) == 880 && offsetof(IMG_PAGEIO2, annotation) == 884);
static_assert(offsetof(IMG_PAGEIO2, dib) == 888 && offsetof(IMG_PAGEIO2, header) == 892);
static_assert(offsetof(IMG_PAGEIO2, palette) == 932 && offsetof(IMG_PAGEIO2, reductionMode) == 1988);
static_assert(offsetof(IMG_PAGEIO2, reductionStep) == 1992 && offsetof(IMG_PAGEIO2, orientation) == 1956);

static_assert(sizeof(IMG_SUPPORTKIND) == 136);
static_assert(offsetof(IMG_SUPPORTKIND, saveCount) == 68 && offsetof(IMG_SUPPORTKIND, saveKinds) == 72);

extern "C" {
// Returns 1 on success, 0 on failure (the code is read with IMG_CMD_GETLASTERROR).
// `handle` is ignored by IMG_CMD_OPEN.
int OstrelImageEntry(int command, int handle, void* param);
using OstrelImageEntryProc = int (*)(int command, int handle, void* param);
}
