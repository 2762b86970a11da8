#pragma once
// Editing annotation marks in the page view, the parts without a window: the property table the
// frame reads and writes, hit testing, rubber bands, resizing, the stacking order, stamp texts and
// text extents. Coordinates: marks are in page pixels; a client point p at scroll s and scale z
// (25600 is 100 %) is the page point (p + s) * 25600 / z.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct ANNOT_MARK;

namespace ostcimgi::pages {

// Tools (property 2) besides the mark kinds 1, 2, 4, 8, 16, 18, 19, 23 and 24.
inline constexpr int32_t kToolHand = 999;
inline constexpr int32_t kToolSelect = 1000;
inline constexpr int32_t kToolRange = 1010;
inline constexpr int32_t kToolStamp = 19;

// Mouse flags as the window hands them over.
inline constexpr UINT kMouseLeft = 0x0001;
inline constexpr UINT kMouseShift = 0x0004;
inline constexpr UINT kMouseControl = 0x0008;

inline constexpr int kMaxRangeRects = 5;
inline constexpr int kMaxStrokePoints = 1024;
inline constexpr int kMaxStamps = 32;
inline constexpr int kEditTextBytes = 59800; // the edit's limit, its NUL included

// Property ids of `GetProperty` and `SetProperty`.
enum : int32_t {
    PROP_SHOW_MARKS = 1,
    PROP_TOOL = 2,
    PROP_LINE_COLOR = 3,
    PROP_MARKER_COLOR = 4,
    PROP_NOTE_BACK_COLOR = 5,
    PROP_RECT_COLOR = 6,
    PROP_FILLED_COLOR = 7,
    PROP_NOTE_TEXT_COLOR = 8,
    PROP_TEXT_COLOR = 9,
    PROP_FILE_TEXT_COLOR = 10,
    PROP_CUSTOM_COLORS = 11,
    PROP_SELECTION_COLOR = 12,
    PROP_NOTE_FONT = 13,
    PROP_TEXT_FONT = 14,
    PROP_FILE_TEXT_FONT = 15,
    PROP_LINE_WIDTH = 16,
    PROP_FREEHAND_WIDTH = 17,
    PROP_RECT_WIDTH = 18,
    PROP_SEL_LINE_WIDTH = 19,
    PROP_SEL_FREEHAND_WIDTH = 20,
    PROP_SEL_RECT_WIDTH = 21,
    PROP_STAMPS = 22,
    PROP_STAMP_COUNT = 23,
    PROP_STAMP_INDEX = 24,
    PROP_VALUE25 = 25,
    PROP_SEL_COUNT = 26,
    PROP_SEL_INDEXES = 27,
    PROP_SEL_MARKS = 28,
    PROP_MARK_COUNT = 29,
    PROP_EDIT_INDEX = 30,
    PROP_EDIT_OPEN = 31,
    PROP_SEL_FLAGS = 32, // 32 to 40, one per kind (selFlagOf)
    PROP_SEL_ARROW = 41,
    PROP_ARROW = 42,
    PROP_EDIT_FONT = 43,
};

// A stamp of the stamp table (a stored record: byte-exact).
#pragma pack(push, 1)
struct STAMP_INFO {
    int32_t kind; // 8 text stamp, any other an image stamp
    char name[16];
    char content[260]; // the text (CP932, "%x" date, "%X" time) or the image file's path
    LOGFONTA font;
    COLORREF color;
};
#pragma pack(pop)
static_assert(sizeof(STAMP_INFO) == 344);
static_assert(offsetof(STAMP_INFO, font) == 280);

// The values of the property table that the view keeps as they are set. The selection, the mark
// list and the edit state are the view's and are copied in before a read.
struct EditProperties {
    int32_t showMarks = 1;
    int32_t tool = kToolHand;
    COLORREF colors[8] = {0x000000, 0x00FFFF, 0xFFFFFF, 0xFF0000, 0x00FFFF, 0xFF0000, 0x000000, 0x000000}; // 3 to 10
    COLORREF customColors[16]{};
    COLORREF selectionColor = 0;
    LOGFONTA fonts[3]{}; // 13 to 15
    int32_t widths[6] = {2, 2, 4, 2, 2, 4}; // 16 to 21
    STAMP_INFO stamps[kMaxStamps]{};
    int32_t stampCount = 0;
    int32_t stampIndex = 0;
    int32_t value25 = 0;
    int32_t selCount = 0;
    int32_t selIndexes[128]{};
    ANNOT_MARK* marks[128]{}; // read only
    int32_t markCount = 0; // read only
    int32_t editIndex = 0;
    int32_t editOpen = 0; // read only
    int32_t selFlags[9]{};
    int32_t selArrow = 0;
    int32_t arrow = 0;
    LOGFONTA editFont{};

    COLORREF& color(int32_t id) { return colors[id - PROP_LINE_COLOR]; }
    LOGFONTA& font(int32_t id) { return fonts[id - PROP_NOTE_FONT]; }
    int32_t& width(int32_t id) { return widths[id - PROP_LINE_WIDTH]; }
};

// The byte size of property `id`; 0 for an id outside the table.
int32_t propertySize(int32_t id);
// Copies property `id` out (set false) or in (set true). 1, copying nothing, for a null buffer,
// a size other than the property's, an unknown id, a read-only property (the mark list, the mark
// count, the open edit) or a value out of its range (selection count, stamp count); else 0.
int copyProperty(EditProperties& props, int32_t id, void* buffer, int32_t size, bool set);
// The flag property (32 to 40) of a mark kind; 0 for kinds without one.
int32_t selFlagOf(uint8_t kind);

// Client and page coordinates.
POINT toPagePoint(POINT client, POINT scroll, int32_t scale);
POINT toClientPoint(POINT page, POINT scroll, int32_t scale);
RECT toClientRect(const RECT& page, POINT scroll, int32_t scale);
RECT normalizedRect(const RECT& r);

// Hit tests in client coordinates: a straight line of `width` page pixels from p to q at `scale`,
// a rectangle (edges included, corners in any order), and a selection handle at `corner`.
bool lineHit(POINT p, POINT q, POINT m, int32_t width, int32_t scale);
bool rectHit(const RECT& r, POINT m);
bool handleHit(POINT corner, POINT m);

// Whether a mark meets the normalised rubber band: a segment, tested at every whole step of its
// longer axis against the band widened by 1 at the right and bottom, or a rectangle.
bool segmentMeetsBand(POINT p, POINT q, const RECT& band);
bool rectMeetsBand(const RECT& r, const RECT& band);

// The rectangle `r` (normalised) with handle h (0 left-top, 1 right-bottom, 2 right-top,
// 3 left-bottom) dragged to m.
RECT resizedRect(const RECT& r, int handle, POINT m);
// The corner a handle sits on.
POINT cornerOf(const RECT& r, int handle);

// The place a mark at index i of a list in drawing order moves to by stacking change n (0 to the
// top, 1 to the bottom, 2 one step up, 3 one step down); i when it stays.
int zOrderTarget(const std::vector<RECT>& rects, int i, int n);

// A text stamp's text at time t: "%x" becomes the date, then "%X" the time; cut to 259 CP932
// bytes.
std::string expandStampText(const std::string& text, const std::tm& t);

// A stamp's or font's CP932 text field as UTF-8 (empty when it is none).
std::string fieldText(const char* field, size_t size);

// The extent of `text` (UTF-8, lines broken by CR LF or LF) in `font` with its height multiplied
// by `factor`: 0 x 0 when that height is below 7 in magnitude.
SIZE textExtent(const LOGFONTA& font, int32_t factor, const std::string& text);
// The resolution factor of texts: ceil(dpi / 100), 2 for a page without a resolution.
int32_t resolutionFactor(int32_t dpi);

// The local time stamps and new marks take (tests fix it; an empty function restores the clock).
std::tm markClockNow();
void setMarkClockForTests(std::function<std::tm()> clock);

} // namespace ostcimgi::pages
