#pragma once
// The image-file service qvgd_file: one command-based entry through which the suite identifies,
// loads, transforms and saves page images of every supported type. Hosts load "qvgd_file.so" by
// file name (the viewer component links it), look up QvgdFileEntry, open a session (command 1),
// issue commands against the session handle and close it (command 2).
//
// Result 1 = success, 0 = failure; the reason is read with command 4 (the codes below, the numbers
// of the service's string table). A failure is logged to "qvgd_file.log" and, with error display 1,
// shown in a message box.
//
// The records below are the service's binary interface. Handles (HWND, HGLOBAL) are 32-bit ids
// of the platform's handle tables, so the records keep their documented offsets. Three records
// carry a plain pointer to memory of this process (the open record's format table, the save
// record's pages and the document contents' list): those fields are pointer-sized, and every
// field after them lies 4 bytes further on than in the 32-bit layout. All offsets are pinned below.
//
// Reading and writing of formats is done by the format plug-ins found in the service's folder
// (imaging/plugins/imgentry.h). Not thread-safe: one thread uses the service at a time.

#include "imaging/plugins/imgentry.h"
#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>

// ---- commands ----------------------------------------------------------------------------------
inline constexpr int QVGD_CMD_OPEN = 1;          // QvgdfDllOpen, IMG_SVC_OPENPARAM, no handle
inline constexpr int QVGD_CMD_CLOSE = 2;         // QvgdfDllClose, no param
inline constexpr int QVGD_CMD_GETVERSION = 3;    // QvgdfGetVersion, four int32
inline constexpr int QVGD_CMD_GETLASTERROR = 4;  // QvgdfGetLastError, one int32
inline constexpr int QVGD_CMD_SELECTFILE = 6;    // QvgdfSelectFile
inline constexpr int QVGD_CMD_SELECTFORMAT = 7;  // QvgdfSelectFormat
inline constexpr int QVGD_CMD_SAVEFILE = 8;      // QvgdfSaveFile, IMG_SAVEFILE with IMG_PAGEIO pages
inline constexpr int QVGD_CMD_GETDIB = 9;        // QvgdfGetDib, IMG_PAGEIO
inline constexpr int QVGD_CMD_GETFILEINFO = 10;  // QvgdfGetFileInfo, IMG_PAGEIO
inline constexpr int QVGD_CMD_MAKEDIB = 11;      // QvgdfMakeDib, IMG_MAKEDIB
inline constexpr int QVGD_CMD_GETMOFCONTENTS = 12; // QvgdfGetMofContents, IMG_MOFCONTENTS
inline constexpr int QVGD_CMD_CHECKWHITE = 13;   // QvgdfCheckWhite, IMG_CHECKWHITE
inline constexpr int QVGD_CMD_MARGEDEVIDE = 14;  // QvgdfMargeDevide, IMG_MARGEDEVIDE
inline constexpr int QVGD_CMD_SELECTSAVE = 15;   // QvgdfSelectSave, IMG_SAVEFILE
inline constexpr int QVGD_CMD_DIRECTPARAM = 16;  // QvgdfDirectParam
inline constexpr int QVGD_CMD_GETFILEINFO2 = 17; // QvgdfGetFileInfo2, IMG_PAGEIO2
inline constexpr int QVGD_CMD_GETFILEDATA = 18;  // QvgdfGetFileData, IMG_PAGEIO2
inline constexpr int QVGD_CMD_SAVEFILE2 = 19;    // QvgdfSaveFile2, IMG_SAVEFILE with IMG_PAGEIO2 pages

// ---- format ids the service names ---------------------------------------------------------------
inline constexpr int QVGD_FORMAT_BUILTIN_HOST = 10; // the plug-in that also serves the built-in rows
inline constexpr int QVGD_FORMAT_TIFF = 20;
inline constexpr int QVGD_FORMAT_JPEG = 30;
inline constexpr int QVGD_FORMAT_DITHERED = 40; // pages are binarised (ordered dither) before saving
inline constexpr int QVGD_FORMAT_PDF = 50;
inline constexpr int QVGD_FORMAT_PCX = 210;
inline constexpr int QVGD_FORMAT_WMF = 230;
inline constexpr int QVGD_FORMAT_PSD = 240;
inline constexpr int QVGD_FORMAT_PNG = 250;
inline constexpr int QVGD_FORMAT_TGA = 260;
inline constexpr int QVGD_FORMAT_PCD = 270;
inline constexpr int QVGD_FORMAT_FPX = 280;
inline constexpr int QVGD_FORMAT_HTML = 10000; // the suite's HTML document, always the last row

// ---- error codes (the service's string table) ----------------------------------------------------
inline constexpr int QVGD_ERR_KEY = 1001;
inline constexpr int QVGD_ERR_APPNAME = 1002;
inline constexpr int QVGD_ERR_ERRORDISPLAY = 1003;
inline constexpr int QVGD_ERR_PARAM = 1004;
inline constexpr int QVGD_ERR_FUNCTION = 1005;
inline constexpr int QVGD_ERR_BITMAP = 1006;
inline constexpr int QVGD_ERR_PATH = 1501;
inline constexpr int QVGD_ERR_VERSION = 1502;
inline constexpr int QVGD_ERR_FILEINFO = 1503;
inline constexpr int QVGD_ERR_OPEN = 1504;
inline constexpr int QVGD_ERR_READ = 1505;
inline constexpr int QVGD_ERR_SAVE = 1506;
inline constexpr int QVGD_ERR_MEMORY = 1507;
inline constexpr int QVGD_ERR_LOCK = 1508;
inline constexpr int QVGD_ERR_FORMATCHECK = 1509;
inline constexpr int QVGD_ERR_DIALOG = 1510;
inline constexpr int QVGD_ERR_CONVERT = 1511;
inline constexpr int QVGD_ERR_GETBITMAP = 1512;
inline constexpr int QVGD_ERR_MAKEBITMAP = 1513;
inline constexpr int QVGD_ERR_SCALE = 1518;
inline constexpr int QVGD_ERR_DESPECKLE = 1519;
inline constexpr int QVGD_ERR_DESKEW = 1520;
inline constexpr int QVGD_ERR_UNSUPPORTED = 1521;
inline constexpr int QVGD_ERR_DLL = 1522;
inline constexpr int QVGD_ERR_HTMLINFO = 1523;
inline constexpr int QVGD_ERR_HTMLMAKE = 1524;
inline constexpr int QVGD_ERR_FOLDER = 1525;
inline constexpr int QVGD_ERR_MAKEFOLDER = 1526;
inline constexpr int QVGD_ERR_CANCEL = 1527; // stored without a log record
inline constexpr int QVGD_ERR_BINARIZE = 1528;
inline constexpr int QVGD_ERR_TRIM = 1529;
inline constexpr int QVGD_ERR_CANVAS = 1530;
inline constexpr int QVGD_ERR_COMBINE = 1531;
inline constexpr int QVGD_ERR_NOFILE = 1532;
inline constexpr int QVGD_ERR_REGKEY = 1533;   // no text
inline constexpr int QVGD_ERR_LOADDATA = 1535; // no text: a page of command 19 could not be loaded
inline constexpr int QVGD_ERR_SAVEDATA = 1536; // no text: a page of command 19 could not be written
// Questions and warnings of the save dialogs and the save command (never stored as last errors).
inline constexpr int QVGD_MSG_PROTECTED = 2001;
inline constexpr int QVGD_MSG_OVERWRITE = 2002;

#pragma pack(push, 4)

// Parameter of command 1 (the service's form of the open record).
struct IMG_SVC_OPENPARAM {
    HWND hwndOwner;          // in: owner of every dialog and message box of the session
    char caption[256];       // in: the caller's name (CP932), not empty
    int32_t errorDisplay;    // in: 0 no message boxes, 1 one box per logged error
    int32_t handle;          // out: 1 to 999
    int32_t fixed[6];        // out: 0, 1, 1000, 1, 0, -4
    int32_t one;             // out: 1
    int32_t formatCount;     // out: rows of the format table, the HTML row included
    int32_t defaultSaveRow;  // out: 0
    IMG_FORMATDESC* formats; // out: the session's table B, valid until the close
    int32_t zero[36];        // out: 0
    char reserved[64];
};

// Serial numbering of a save.
struct IMG_SAVEOPTION {
    int32_t serial;      // 0/1
    int32_t digits;      // 3 to 10; any other value writes no number
    int32_t startNumber;
    int32_t increment;
    int32_t reserved[16];
};

// Parameter of commands 8, 15 and 19.
struct IMG_SAVEFILE {
    int32_t saveMode;        // 1 dialog first, 2 no dialog, 3 dialog preset from the path
    char path[260];          // target path; a missing or foreign extension gets the format's
    int32_t pageCount;       // at least 1
    void* pages;             // IMG_PAGEIO[pageCount] (command 8) or IMG_PAGEIO2[pageCount] (19)
    int32_t useCallerFormat; // command 15: preselect desc's format
    int32_t useCallerOptions; // command 15: keep options
    IMG_FORMATDESC desc;     // the target format and the compression to write
    IMG_SAVEOPTION options;
    int32_t overwrite;       // 1 = replace existing files without asking
    int32_t protectedCount;  // overwrite-protected names ...
    HGLOBAL protectedNames;  // ... protectedCount full paths, 260 bytes apart
    int32_t savedCount;      // out: files written
    HGLOBAL savedNames;      // out: pageCount slots of 260 bytes; owned by the caller
    // 1: the caller makes the files durable itself before it relies on them (syncs their data and
    // their folder); the service then puts each file in place without waiting for the disk.
    // Commands 8 and 19, HTML documents excepted. 0: each file is on disk when the command returns.
    int32_t callerSyncs;
    char reserved[52];
};

// The image operations of command 11, as they lie in a page record: the fields of IMG_PAGEIO
// that the plug-ins do not read carry them.
struct IMG_PAGEOPS {
    char pageFields[272];  // path, page, annotationSize, annotation
    HGLOBAL dib;           // the source DIB
    BITMAPINFOHEADER header;
    int32_t totalPages;
    int32_t reservedFlag;  // 0 or 1
    int32_t rotation;      // 0, 90, 180, 270 clockwise
    int32_t mirror;        // 0/1 left-right
    int32_t flip;          // 0/1 top-bottom
    int32_t deskew;        // 0/1
    int32_t despeckle;     // 0/1
    int32_t invert;        // 0/1
    int32_t scaleMode;     // 0 none, 1 per mille, 2 power of two, 3 longer side in pixels
    int32_t scaleValue;
    char compressionFields[68];
    int32_t formatId;
    int32_t binarize;      // 0 none; 1, 3 ordered dither; 2 fixed threshold; 4 error diffusion; 5 adaptive
    int32_t canvasWidth;   // 0 = keep
    int32_t canvasHeight;  // 0 = keep
    int32_t compressionTag;
    int32_t faxConvert;    // 0/1
    int32_t mode;
    int32_t reserved1;
    int16_t threshold;     // 1 to 255; other values mean 128
    int16_t ditherMatrix;  // 0 to 3
    char reserved2[32];
};

// Parameter of command 11.
struct IMG_MAKEDIB {
    HGLOBAL result; // out: the new DIB, 0 when nothing was to be done; 0 on entry
    union {
        IMG_PAGEIO pageRecord;
        IMG_PAGEOPS ops;
    };
};

// Parameter of command 13.
struct IMG_CHECKWHITE {
    char path[260];
    int32_t page;
    int32_t whiteness; // out: per mille
    HGLOBAL dib;       // a DIB to measure instead of the file; 0 = load the page
};

// Parameter of command 12.
struct IMG_MOFCONTENTS {
    char path[260]; // the document
    int32_t count;  // out
    char* list;     // out: count entries of 520 bytes; the session's, valid until the next command 12
};

// Parameter of command 14.
struct IMG_MARGEDEVIDE {
    HGLOBAL whole;
    HGLOBAL part1;
    HGLOBAL part2;
    int32_t operation;   // 0 divide, 1 merge
    int32_t arrangement; // 1 to 4
};

#pragma pack(pop)

static_assert(sizeof(void*) == 8, "the pointer fields are laid out for a 64-bit process");

static_assert(offsetof(IMG_SVC_OPENPARAM, caption) == 4 && offsetof(IMG_SVC_OPENPARAM, errorDisplay) == 260);
static_assert(offsetof(IMG_SVC_OPENPARAM, handle) == 264 && offsetof(IMG_SVC_OPENPARAM, fixed) == 268);
static_assert(offsetof(IMG_SVC_OPENPARAM, one) == 292 && offsetof(IMG_SVC_OPENPARAM, formatCount) == 296);
static_assert(offsetof(IMG_SVC_OPENPARAM, defaultSaveRow) == 300 && offsetof(IMG_SVC_OPENPARAM, formats) == 304);
static_assert(offsetof(IMG_SVC_OPENPARAM, zero) == 312 && offsetof(IMG_SVC_OPENPARAM, reserved) == 456);
static_assert(sizeof(IMG_SVC_OPENPARAM) == 520);

static_assert(sizeof(IMG_SAVEOPTION) == 80);
static_assert(offsetof(IMG_SAVEFILE, path) == 4 && offsetof(IMG_SAVEFILE, pageCount) == 264);
static_assert(offsetof(IMG_SAVEFILE, pages) == 268 && offsetof(IMG_SAVEFILE, useCallerFormat) == 276);
static_assert(offsetof(IMG_SAVEFILE, desc) == 284 && offsetof(IMG_SAVEFILE, options) == 876);
static_assert(offsetof(IMG_SAVEFILE, overwrite) == 956 && offsetof(IMG_SAVEFILE, protectedNames) == 964);
static_assert(offsetof(IMG_SAVEFILE, savedCount) == 968 && offsetof(IMG_SAVEFILE, savedNames) == 972);
static_assert(offsetof(IMG_SAVEFILE, callerSyncs) == 976 && sizeof(IMG_SAVEFILE) == 1032);

static_assert(sizeof(IMG_PAGEOPS) == sizeof(IMG_PAGEIO));
static_assert(offsetof(IMG_PAGEOPS, dib) == offsetof(IMG_PAGEIO, dib));
static_assert(offsetof(IMG_PAGEOPS, scaleMode) == offsetof(IMG_PAGEIO, reductionMode));
static_assert(offsetof(IMG_PAGEOPS, scaleValue) == offsetof(IMG_PAGEIO, reductionStep));
static_assert(offsetof(IMG_PAGEOPS, formatId) == offsetof(IMG_PAGEIO, formatId));
static_assert(offsetof(IMG_PAGEOPS, mode) == offsetof(IMG_PAGEIO, mode));
static_assert(offsetof(IMG_MAKEDIB, ops.dib) == 276 && offsetof(IMG_MAKEDIB, ops.reservedFlag) == 324);
static_assert(offsetof(IMG_MAKEDIB, ops.rotation) == 328 && offsetof(IMG_MAKEDIB, ops.invert) == 348);
static_assert(offsetof(IMG_MAKEDIB, ops.scaleMode) == 352 && offsetof(IMG_MAKEDIB, ops.scaleValue) == 356);
static_assert(offsetof(IMG_MAKEDIB, ops.binarize) == 432 && offsetof(IMG_MAKEDIB, ops.canvasWidth) == 436);
static_assert(offsetof(IMG_MAKEDIB, ops.canvasHeight) == 440 && offsetof(IMG_MAKEDIB, ops.faxConvert) == 448);
static_assert(offsetof(IMG_MAKEDIB, ops.threshold) == 460 && offsetof(IMG_MAKEDIB, ops.ditherMatrix) == 462);
static_assert(sizeof(IMG_MAKEDIB) == 496);

static_assert(offsetof(IMG_CHECKWHITE, whiteness) == 264 && offsetof(IMG_CHECKWHITE, dib) == 268);
static_assert(offsetof(IMG_MOFCONTENTS, count) == 260 && offsetof(IMG_MOFCONTENTS, list) == 264);
static_assert(offsetof(IMG_MARGEDEVIDE, operation) == 12 && offsetof(IMG_MARGEDEVIDE, arrangement) == 16);

// The records of the dialog commands.
#pragma pack(push, 4)

// Parameter of command 6.
struct IMG_SELECTFILE {
    int32_t multiSelect; // 0 or 1
    int32_t formatId;    // in: filter to preselect (0 = the last load format); out: 0 for all files
    char folder[260];    // in: start folder (empty = the last load folder); out: the files' folder
    int32_t fileCount;   // out
    HGLOBAL paths;       // out: fileCount full paths, 260 bytes apart; the caller frees it
};

// Parameter of command 7.
struct IMG_SELECTFORMAT {
    IMG_FORMATDESC desc;    // in: formatId 0 = the session's first saveable row
    IMG_SAVEOPTION options; // used when its digits is non-zero, else the remembered serial block
    HWND hwndOwner;         // 0 = the session's owner
};

// Parameter of command 16.
struct IMG_DIRECTPARAM {
    HWND hwndOwner;
    IMG_FORMATDESC desc; // formatId selects the format; compressionCount/compression in and out
    int32_t dialogKind;  // handed to the plug-in
};

#pragma pack(pop)

static_assert(offsetof(IMG_SELECTFILE, folder) == 8 && offsetof(IMG_SELECTFILE, fileCount) == 268);
static_assert(offsetof(IMG_SELECTFILE, paths) == 272 && sizeof(IMG_SELECTFILE) == 276);
static_assert(offsetof(IMG_SELECTFORMAT, options) == 592 && offsetof(IMG_SELECTFORMAT, hwndOwner) == 672);
static_assert(sizeof(IMG_SELECTFORMAT) == 676);
static_assert(offsetof(IMG_DIRECTPARAM, desc) == 4 && offsetof(IMG_DIRECTPARAM, dialogKind) == 596);
static_assert(sizeof(IMG_DIRECTPARAM) == 600);

extern "C" {
// The service's one entry. `handle` is ignored by command 1 (pass 0); command 2 takes no param.
int QvgdFileEntry(int command, int handle, void* param);
using QvgdFileEntryProc = int (*)(int command, int handle, void* param);
}

// The outside document maker "Mofmklib.so", loaded by name from the service's folder: the suite's
// HTML document of TIFF pages. List entries are 520 bytes, the page file's path in the first 260.
extern "C" {
using CreateMofProc = int (*)(const char* documentPath, const char* list, int count);
using GetFilesMofProc = int (*)(IMG_MOFCONTENTS* record);
using GetFilesNameMofProc = int (*)(IMG_MOFCONTENTS* record, char* list, int count);
using ReNameMofProc = int (*)(const char* documentPath, const char* newFileName);
}
