#pragma once
// The annotation objects the image view makes at the end of a drag: the record of each kind
// (imaging/container/annotobj.h) filled from the drag and the main frame's defaults, the place of
// stamps and texts from files on the page, stamp texts with the date and time, and the reading of
// a text file for an object.
//
// Every record is one std::malloc block, as the page object takes and frees them; an AnnotPtr
// frees a record the page did not take. A maker returns null when the drag makes nothing (an
// empty band, a line whose ends coincide, a stroke of one point) or memory runs out.

#include "imaging/container/annotobj.h"
#include "platform/base/wintypes.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace kvview {

struct FreeRecord {
    void operator()(ANNOTOBJ* o) const { std::free(o); }
};
using AnnotPtr = std::unique_ptr<ANNOTOBJ, FreeRecord>;

// Annotation kinds.
inline constexpr int kKindSticky = 1;
inline constexpr int kKindMarker = 2;
inline constexpr int kKindString = 4;
inline constexpr int kKindLine = 8;
inline constexpr int kKindFreehand = 16;
inline constexpr int kKindRectangle = 18;
inline constexpr int kKindTextStamp = 20;
inline constexpr int kKindImageStamp = 21;
inline constexpr int kKindFileText = 23;
inline constexpr int kKindFilledRectangle = 24;

// Longest text of a text object, in CP932 bytes (the stored form).
inline constexpr std::size_t kMaxObjectText = 59800;
// Longest stamp text after the date and time are put in, in CP932 bytes.
inline constexpr std::size_t kMaxStampText = 259;

// The main frame's defaults for new objects.
struct AnnotationDefaults {
    COLORREF markColor = 0x0000FFFF, hollowColor = 0x000000FF, fillColor = 0x00FFFFFF, labelBkColor = 0x0080FFFF,
             lineColor = 0x000000FF;
    int straightLineWidth = 1, freeLineWidth = 1, hollowWidth = 1, lineArrow = 0;
};

// What every record carries besides its kind's fields.
struct RecordStamp {
    uint32_t time = 0;     // seconds since 1970
    int objectNumber = 1;  // the page's object count + 1; the page sets the real one
};

// The scale field of text records: 72000 / horizontal resolution, 150 dpi when the page says 0.
int32_t textScale(int dpi);

// Marker (2), rectangle (18) and filled rectangle (24) from a rubber band; null when the band has
// no width or no height. The box is normalized.
AnnotPtr makeAreaRecord(int kind, const RECT& band, const AnnotationDefaults& d, RecordStamp s);
// Straight line from where the drag began to where it ended (not normalized); null when they coincide.
AnnotPtr makeLineRecord(POINT from, POINT to, const AnnotationDefaults& d, RecordStamp s);
// Freehand line through the stroke's points in order; null for fewer than 2 (or more than 1024).
AnnotPtr makeFreehandRecord(std::span<const POINT> stroke, const AnnotationDefaults& d, RecordStamp s);
// Text record of kind 1, 4, 20 or 23 with a UTF-8 text (at most kMaxObjectText CP932 bytes and
// 65535 UTF-8 bytes: null beyond). Rotation 0.
AnnotPtr makeTextRecord(int kind, const RECT& box, const std::string& text, const LOGFONTA& font, COLORREF textColour,
                        COLORREF backColour, int dpi, RecordStamp s);
// Image stamp (21) over a copy of a packed DIB of 1, 4, 8, 24 or 32 bits; null for any other block.
AnnotPtr makeImageStampRecord(const RECT& box, const std::string& path, std::span<const uint8_t> dib, RecordStamp s);

// The text of a text stamp: every "%x" becomes the date "yyyy/mm/dd" and then every "%X" the time
// "hh:mm:ss" of `local`, cut to kMaxStampText CP932 bytes.
std::string expandStampText(const std::string& text, const std::tm& local);

// The box of an image stamp of `image` pixels placed at `at` on a page of `page` pixels: cut at the
// right edge with the height reduced in proportion, then at the bottom with the width reduced.
RECT placeImageStamp(POINT at, SIZE image, SIZE page);
// The box of a text from a file measured `text` at `at`: past the right edge it ends there and
// grows 20 pixels downward, never beyond the page.
RECT placeFileText(POINT at, SIZE text, SIZE page);

// Reading a text file for a text object.
enum class TextFileResult {
    Ok,
    FileError,   // the file cannot be read: the command ends silently
    Empty,       // nothing to make
    Unmappable,  // a character without a CP932 form: the caller refuses with a message
};
// The file as UTF-8, or CP932 when it is not valid UTF-8, cut to kMaxObjectText CP932 bytes
// without splitting a character.
TextFileResult readObjectText(const std::filesystem::path& path, std::string& utf8);

// Whether a page of `count` objects takes one more (kAnnotObjMax in all).
inline bool pageTakesObject(uint32_t count) { return count < uint32_t(kAnnotObjMax); }

} // namespace kvview
