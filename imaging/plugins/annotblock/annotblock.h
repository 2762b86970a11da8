#pragma once
// The annotation block of a page: the marks laid over a page image (notes, texts, lines,
// rectangles, markers, stamps, images) and their stored form, the Wang imaging annotation block
// kept in TIFF tag 32932. The TIFF plug-in stores and returns the block as raw bytes; this library
// alone reads and writes it, for the image-file server, the image viewer and the viewer component.
//
// Contract:
// - `ReadAnnotationBlock` takes the raw tag block over (it is freed in every case) and makes at
//   most 128 `ANNOT_MARK` objects in drawing order: 0, -5 for no block or length 0, -2 for a bad
//   block or a failure (no marks are left behind). Every size, count and length in the block is
//   checked against the block before it is used; unknown named blocks are skipped and unknown
//   mark types are kept as opaque marks (their raw bytes, written back with a fresh "OiIndex").
//   Stored types 2, 12 and 13 are dropped.
// - `WriteAnnotationBlock` builds the block of a list of marks into a new GMEM_FIXED block that
//   the caller frees: 0, or -2 with nothing allocated left. The caller sets `saveImage` of every
//   image and outlined image to its current image first.
// - `TurnMark` turns one mark with its page by 90, 180 or 270 degrees clockwise.
// - Text is UTF-8 in memory and code page 932 in the block (platform/text). A stored text that is
//   not valid CP932, or a text to write that has no CP932 form, fails the call with -2.
// - Font heights: stored in points, kept in pixels of a 96 dpi screen (LOGPIXELSY is a fixed 96,
//   so a stored block does not depend on the display that wrote it).
// - Images turn through the binding's packed-image turn (the image-file service's image
//   operation); `AnnotKitService` binds the imaging kit's exact quarter turn instead.
// No exception leaves these functions; they keep no state and are safe to call from any thread.

#include "platform/base/wintypes.h"
#include "platform/com/winerror.h"

#include <cstdint>
#include <string>
#include <vector>

// Mark kinds, the first field of every mark.
inline constexpr uint8_t MARK_NONE = 0; // a lone half of an outlined image: common fields only
inline constexpr uint8_t MARK_NOTE = 1;
inline constexpr uint8_t MARK_MARKER = 2;
inline constexpr uint8_t MARK_TEXT = 4;
inline constexpr uint8_t MARK_LINE = 8;
inline constexpr uint8_t MARK_FREEHAND = 16;
inline constexpr uint8_t MARK_RECT = 18;
inline constexpr uint8_t MARK_STAMP_TEXT = 20;
inline constexpr uint8_t MARK_IMAGE = 21;
inline constexpr uint8_t MARK_FILE_TEXT = 23;
inline constexpr uint8_t MARK_FILLED_RECT = 24;
inline constexpr uint8_t MARK_OUTLINED_IMAGE = 37;
// Opaque marks: stored type + 47 for the unknown types 11 to 80; every other unknown type (0, or
// above 80, which does not fit a signed kind byte) is MARK_OPAQUE_WIDE. Either way the raw bytes
// in `link` keep the stored type, and they alone are written back.
inline constexpr uint8_t MARK_OPAQUE_FIRST = 48;
inline constexpr uint8_t MARK_OPAQUE_WIDE = 128;

inline constexpr int kMaxMarks = 128;
inline constexpr int kMaxTextBytes = 59799;  // CP932 bytes of a text mark
inline constexpr int kMaxStampBytes = 259;   // CP932 bytes of a text stamp (its area holds a NUL too)
inline constexpr int kMaxGroupBytes = 19;    // CP932 bytes of a group name
inline constexpr int kScreenLogPixelsY = 96;

// One mark. Fields that its kind does not use stay at their defaults. The mark owns its image
// blocks (global memory) and its temporary file, and frees, closes and deletes them when destroyed.
struct ANNOT_MARK {
    // Common header.
    uint8_t kind = MARK_NONE;
    uint16_t number = 0; // 1-based position when read or made; not stored
    RECT bounds{};       // page pixels
    uint32_t time = 0;   // seconds since 1970
    BOOL highlight = FALSE;
    BOOL transparent = FALSE;
    BOOL visible = TRUE;
    std::string group;   // UTF-8, at most kMaxGroupBytes in CP932
    std::string link;    // OiHypLnk data verbatim; an opaque mark's raw stored bytes

    // Rectangles and lines.
    int32_t lineWidth = 0;
    RGBQUAD color{};
    // Lines.
    uint8_t penStyle = 0; // 0 solid
    uint8_t arrow = 0;    // 0 none, 1 at the first point, 2 at the last, 3 both
    std::vector<POINT> points; // absolute page pixels; also the outline of an outlined image

    // Text marks.
    RGBQUAD backColor{};
    RGBQUAD textColor{};
    int32_t orientation = 0;   // tenths of a degree counter-clockwise
    int32_t creationScale = 0; // 72000 / dpi when made
    LOGFONTA font{};           // lfHeight in pixels at kScreenLogPixelsY (negative)
    std::string text;          // UTF-8

    // Images and outlined images.
    int32_t placement[14]{};   // OiAnoDat; [0] the rotation code, 1 upright
    std::string fileName;      // UTF-8
    HGLOBAL image = 0;         // packed DIB, 40-byte header
    HGLOBAL saveImage = 0;     // the packed DIB the writer takes (not owned: the caller's)
    int tempFile = -1;         // full-size image of a placed image (owned), -1 none
    BITMAPINFOHEADER fullHeader{};
    std::string tempFileName;

    ANNOT_MARK() = default;
    ANNOT_MARK(const ANNOT_MARK&) = delete;
    ANNOT_MARK& operator=(const ANNOT_MARK&) = delete;
    ~ANNOT_MARK();
};

// The packed-image turn the codec needs of its host: a new packed DIB (moveable, the caller's)
// turned clockwise by 90, 180 or 270 degrees, or 0. The source stays the caller's.
struct ANNOT_SERVICE {
    HGLOBAL (*turn)(void* context, HGLOBAL dib, int angle) = nullptr;
    void* context = nullptr;
};

// A binding that turns through the imaging kit (exact quarter turns).
const ANNOT_SERVICE* AnnotKitService();

// The stored types `ReadAnnotationBlock` understands: 1 to 10, 12, 13, 45 and 46.
bool IsKnownMarkType(uint32_t storedType);

int ReadAnnotationBlock(HGLOBAL block, uint32_t length, ANNOT_MARK* marks[kMaxMarks], int* count,
                        const ANNOT_SERVICE* service);
// The same; `unread` (when given) tells whether the block holds more marks than the 128 read, so
// that a caller does not write the page back with the rest lost.
int ReadAnnotationBlock(HGLOBAL block, uint32_t length, ANNOT_MARK* marks[kMaxMarks], int* count,
                        const ANNOT_SERVICE* service, bool* unread);

int WriteAnnotationBlock(ANNOT_MARK* const* marks, int count, HGLOBAL* block, uint32_t* length);

// mode 0: width x height is the page before the turn; mode 1: after it. angle 90, 180 or 270.
// E_FAIL when the image cannot be turned (the mark is then unchanged) or the angle is not one of
// those; `error` is never written.
HRESULT TurnMark(int mode, int angle, ANNOT_MARK* mark, int32_t width, int32_t height,
                 const ANNOT_SERVICE* service, HRESULT* error);

// Frees the marks of an array and zeroes their slots.
void FreeMarks(ANNOT_MARK* marks[], int count);
