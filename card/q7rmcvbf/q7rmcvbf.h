#pragma once
// q7rmcvbf, the card program's image helper library: it checks and loads card images (BMP, PCX,
// TIFF, and the KVP/KIM/SAC page containers), cuts several cards out of one page, writes card
// images as single-page CCITT Group 4 TIFF files, stamps them, turns and scales images for the
// recognition view, keeps the memory blocks the program passes around, and scans.
//
// Results are 16-bit unless said: 0 success. Failure codes (ErrMsg_VbfError turns them into the
// card program's messages):
//   -1 no memory (1001)                     -2 not a file format the library reads (1207)
//   -3 the file cannot be read (1216)       -4 the file is damaged (1216)
//   -5 a pixel format the library cannot take (1210)
//   -6 a page size it cannot take: empty, or over kVbfMaxPixels (1208)
//   -7 the file does not exist (1211)       -9 under 300 dpi (1209)
//   -13 the target cannot be written: read-only or refused (1214)
//   -15 no room on the disk (1009)
//   -20 a container failure; the container record's detail code says which: -3 no memory (1001),
//       -4 not a container (1207), -5 damaged (1216), -6 missing (1211), -7 refused (1216)
//
// Page checks (ImageLoadCheck, vbfCheckKvp): 0 a black-and-white (1-bit) page of 300 dpi or more;
// 1 a grey or colour page, which the writers binarise with an adaptive threshold; 12 a page
// larger than a card or a postcard (its long side over 160 mm or its short side over 110 mm), to
// be cut into cards; a negative code above for a page that cannot be used. A page that gives no
// resolution counts as 400 dpi.
//
// Memory blocks and image descriptions. A memory block is {handle, address}; both hold the
// platform/memory block id (HGLOBAL), so the records keep their 32-bit layout: callers reach the
// bytes with GlobalLock. The pixel data of an image follows the engine's pixel-block convention:
// top-down rows padded to 4 bytes; 1 bit per pixel most significant bit first with 1 black, 8-bit
// grey with 0 black, or 24-bit blue-green-red. VbfImageInfo (56 bytes) describes it.
//
// Turned and scaled images for the screen are bitmap handles of the library's image table
// (CreateBitmapHdl); PutBitmap, which puts one on the canvas picture box, lives in the window
// part (q7rmcvbf_ui.h), so this part builds and tests without a display.
//
// Files are written to a sibling temporary file and renamed over the target; a failed write
// leaves no partial file. Everything runs on the caller's thread; the tables are guarded for use
// from several threads, but one container or cut-out record belongs to one caller.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#pragma pack(push, 1)

struct VbfMemory {
    int32_t handle;  // block id
    int32_t address; // the same block id: the pixel data is reached through GlobalLock
};
static_assert(sizeof(VbfMemory) == 8);

struct VbfImageInfo {
    int32_t infoSize;       // 0: 56 when the library filled it
    int32_t sourceFormat;   // 4: the library's own: imaging-kit format code of the source
    int32_t sourcePage;     // 8: the library's own: page of the source
    int32_t colorTable;     // 12: non-zero for an 8-bit grey page (its ramp is the table)
    int32_t address;        // 16: block id of the pixel data
    int32_t reserved20;     // 20: the library's own
    int32_t width;          // 24
    int32_t height;         // 28
    int32_t deskewed;       // 32: 1 for a deskewed image made by the recognition run
    int32_t size;           // 36: bytes of pixel data (stride x height)
    int32_t bitsPerPixel;   // 40: 1, 8 or 24
    int32_t resolution;     // 44: dots per inch; 0 when the file gave none
    int32_t colorEntries;   // 48: 256 for grey, else 0
    int32_t yResolution;    // 52: the library's own: vertical dots per inch
};
static_assert(sizeof(VbfImageInfo) == 56);
static_assert(offsetof(VbfImageInfo, address) == 16);
static_assert(offsetof(VbfImageInfo, width) == 24);
static_assert(offsetof(VbfImageInfo, resolution) == 44);
static_assert(offsetof(VbfImageInfo, colorEntries) == 48);

// A page container opened by vbfOpenKvp.
struct VbfKvpFile {
    int16_t pageCount;   // pages of the container
    int16_t currentPage; // the page the container marks as current (1-based)
    int16_t detail;      // detail code of the last failure (see -20 above)
    int16_t reserved;
    int32_t id;          // the library's own: its table entry
};
static_assert(sizeof(VbfKvpFile) == 12);

// The cards found on a page by vbfGetCutDatafrom*.
struct VbfCutData {
    int16_t count;  // number of cards
    int16_t reserved;
    int32_t id;     // the library's own: its table entry (0 when empty)
};
static_assert(sizeof(VbfCutData) == 8);

// The drawing record of PutBitmap/AftBitmap: ten 32-bit fields.
struct VbfDrawInfo {
    int32_t window;  // control id of the canvas
    int32_t dc;      // the same id (there is no separate device context)
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t zoom;    // 0..4: shown at 1 / 2^zoom
    int32_t bitmap;  // bitmap handle of CreateBitmapHdl
    int32_t reserved[2];
};
static_assert(sizeof(VbfDrawInfo) == 40);

struct VbfSysTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
static_assert(sizeof(VbfSysTime) == 16);

#pragma pack(pop)

// The largest page the library decodes.
inline constexpr uint64_t kVbfMaxPixels = uint64_t(1) << 28;

extern "C" {

// ---- text and clock -------------------------------------------------------------------------------
// Copies the longest start of text whose code page 932 form takes at most bytes bytes, never
// splitting a character, into buffer as UTF-8 with a NUL. buffer must hold 3 * bytes + 1 bytes
// (a character of one or two CP932 bytes takes up to three in UTF-8). 0, or -1 for a bad
// argument. A character without a CP932 form counts as two bytes.
int32_t StrCopyLen(char* buffer, const char* text, int32_t bytes);
// A positive number from the present time (seconds since 2000-01-01 UTC); consecutive calls may
// give the same value.
int32_t GetIdToTime();
// Time values of the stamp: seconds since 2000-01-01 UTC. A card id is made from the clock, so
// the time of an id is the id itself (clamped at 0).
int32_t GetKvpTimeToId(int32_t cardId);
int32_t GetKvpTimeNow();
void GetSysTime(VbfSysTime* out);
// The time value of a system time (taken as UTC); 0 for a date before 2000 or a bad record.
int32_t GetKvpTimeToTime(const VbfSysTime* time);

// ---- memory blocks -----------------------------------------------------------------------------
// Non-zero when a zeroed block of size bytes was made.
int32_t GetMemory(VbfMemory* block, int32_t size);
// Copies size bytes between the blocks (addresses are block ids); 0 or -1.
int32_t CpyMemory(int32_t to, int32_t from, int32_t size);
// Frees the block and zeroes the record; an empty record is left alone.
void FreeMemory(VbfMemory* block);

// ---- checks and containers ---------------------------------------------------------------------
// Checks the image file (its first page; a ".TIF" or container file is checked at its current
// page) and fills info with its size and depth (no pixel data: address 0).
int16_t ImageLoadCheck(const char* path, VbfImageInfo* info);
// 0 or -20 with the detail code in the record. ".KVP", ".KIM", ".SAC" and ".TIF" files.
int16_t vbfOpenKvp(const char* path, VbfKvpFile* container);
int16_t vbfCheckKvp(VbfKvpFile* container, int16_t page);
void vbfCloseKvp(VbfKvpFile* container);

// ---- cut-out -------------------------------------------------------------------------------------
// mode 0 finds the cards by itself; mode 2 shows the cards found for confirmation in a modal
// dialog (OK keeps them, Cancel gives 1). 0 with the count in the record (0 when none was
// found), 1 given up, a failure code otherwise. Cards are ordered in rows, top to bottom, and
// left to right within a row.
int16_t vbfGetCutDatafromPath(const char* path, int32_t owner, VbfCutData* cut, int16_t mode, const char* iniPath);
int16_t vbfGetCutDatafromKvp(VbfKvpFile* container, int16_t page, int32_t owner, VbfCutData* cut, int16_t mode,
                             const char* iniPath);
void vbfFreeCutData(VbfCutData* cut);
// The rectangle of card `card` (from 1) in pixels of the page: 0, or -2 for a bad index.
int16_t vbfGetCutRect(const VbfCutData* cut, int16_t card, int32_t* left, int32_t* top, int32_t* width,
                      int32_t* height);

// ---- writers (single-page G4 TIFF; grey and colour are binarised; resolution 0 becomes 400) ------
int16_t CreateG4TIFFfromPath(const char* target, const char* source);
int16_t vbfCreateG4TIFFfromKvp(VbfKvpFile* container, int16_t page, const char* target, int32_t owner);
int16_t vbfCreateG4TIFFfromCut(VbfCutData* cut, int16_t card, const char* target, int32_t reserved);
int16_t CreateG4TIFF(const VbfImageInfo* info, const char* target);
// Writes the pages of the file source listed in pages (from 1, count of them, in that order) as
// a new multi-page G4 TIFF file target, put in place only once it is whole. 0; -13 when target
// exists (it is never replaced); the codes of the readers and writers above.
int16_t vbfCopyPages(const char* source, const int16_t* pages, int16_t count, const char* target);

// Stamps a written card image in its own TIFF tags, replacing the file atomically:
// ImageDescription "KVCARD ID=<hex id> CREATED=<t1> MODIFIED=<t2>", DocumentName the name in code
// page 932 (left out when name is null or empty), DateTime the second time as
// "YYYY:MM:DD HH:MM:SS" (UTC). 0, -2 not a TIFF, -3/-4 unreadable, -13 not writable.
int16_t vbfSetKvpInfo(const char* path, int32_t cardId, const char* name, int32_t created, int32_t modified);

// ---- images for the screen ---------------------------------------------------------------------
// Loads page 1 of the file (ImageLoadPath) or the current page of a container (ImageLoadPathKvp)
// into block, with its description; second is a second block (zeroed: nothing is returned in it).
// The description's resolution stays 0 when the file gave none.
int16_t ImageLoadPath(const char* path, VbfMemory* block, VbfImageInfo* info, VbfMemory* second);
int16_t ImageLoadPathKvp(const char* path, VbfKvpFile* container, VbfMemory* block, VbfImageInfo* info,
                         VbfMemory* second, int32_t owner);
// Turns the loaded image by orientation quarter turns clockwise (0..3) into a new block. Non-zero
// on success.
int32_t CreateTurnBitmap(int32_t reserved, int32_t window, int16_t orientation, VbfMemory* turned,
                         VbfImageInfo* turnedInfo, const VbfMemory* loaded, const VbfImageInfo* loadedInfo);
// Mirrors the image into a new block (direction 0 left-right, 1 top-bottom) owned by the caller
// (FreeMemory); the source stays the caller's. 0; -1 no memory; -2 a bad argument or image.
int32_t Mirror(const VbfMemory* source, const VbfImageInfo* sourceInfo, VbfMemory* mirrored,
               VbfImageInfo* mirroredInfo, int32_t direction);
// A bitmap handle of the image at 1 / 2^zoom (0..4), 0 on failure. Black-and-white pages keep
// strokes when reduced (a pixel is black when any pixel it stands for is).
int32_t CreateBitmapHdl(int32_t window, int16_t zoom, const VbfImageInfo* info);
void DeleteBitmapHdl(int32_t bitmap);
// The 24-bit blue-green-red top-down rows of a bitmap handle (stride width * 3 rounded up to 4);
// false for an unknown handle. For the window part and tests.
bool VbfBitmapPixels(int32_t bitmap, int32_t* width, int32_t* height, const uint8_t** rows, size_t* stride);
size_t VbfBitmapCount();
// Writes a 5 x 5 palette bitmap of an 8-bit page to path (a BMP); non-zero when written.
int32_t CreateBitmap5x5(const VbfImageInfo* info, const char* path);
// After a drawing: nothing is left to do (answers 0 and changes nothing).
int32_t AftBitmap(VbfDrawInfo* draw);

// ---- printing -----------------------------------------------------------------------------------
// The card image file (page 1) as a PNG picture for the printer control, made exclusively in the
// private temporary folder; direct 1 (縦置き) turns the card a quarter clockwise, 0 (横置き) keeps
// it. The picture's full path and its NUL go into picturePath (pictureSize bytes); width, height
// and the resolution come back (any may be null). kind and window are not used. The caller
// deletes the file. 0; -7 the card image does not exist; -2 it cannot be read as an image;
// -1 no memory; -13 the picture cannot be written (or its path does not fit).
int16_t vbfCreatePrtImage(const char* path, int16_t kind, int32_t window, uint8_t direct, char* picturePath,
                          int32_t pictureSize, int32_t* width, int32_t* height, int32_t* xDpi, int32_t* yDpi);

} // extern "C"

// ---- hooks of the window part ------------------------------------------------------------------
namespace vbf {

struct CutRect {
    int32_t left, top, width, height;
};
// Mode 2's confirmation: the page's 24-bit preview and the rectangles; true for OK. Without a
// hook (no windows) mode 2 is given up (result 1).
using CutConfirm = bool (*)(int32_t owner, const VbfImageInfo& page, const CutRect* rects, int count);
void setCutConfirm(CutConfirm hook);

} // namespace vbf

// ---- file copies -----------------------------------------------------------------------------------
extern "C" {
// Copies the regular files of the folder src whose names match pattern ("*.tif"; case ignored)
// into the folder dst, replacing files of the same name. All or nothing: after a failure the
// files this call made are removed again and the ones it replaced are left as they were before.
// 0 (also when nothing matched); -7 src is no readable folder; -13 dst cannot be written;
// -15 no room on the disk.
int16_t CopyFiles(const char* dst, const char* src, const char* pattern);
}

namespace vbf {
// CopyFiles for callers that undo a larger copy themselves: made receives the paths of the files
// the call created (not those it replaced), also after a failure, which then removes nothing.
int16_t copyFiles(const char* dst, const char* src, const char* pattern, std::vector<std::string>* made);
} // namespace vbf
