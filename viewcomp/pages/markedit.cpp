/*
 * Backs the editing of annotation marks: reads and writes the editor's numbered properties,
 * converts between page and client pixels, decides what a point or selection band touches, and
 * prepares the text of stamps and text marks. Property calls go through one lookup that turns an
 * id into an address and size, so the size query and the copy agree. Hit tests and conversions are
 * pure functions of their arguments, and rectangles may arrive with swapped edges because the
 * tests order them first. The only state kept here is a replaceable clock, which supplies the time
 * a caller can pass on for stamp expansion.
 */
#include "viewcomp/pages/markedit.h"

#include "viewcomp/pages/layout.h"

#include "imaging/plugins/annotblock/annotblock.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ostcimgi::pages {
namespace {

// Points into the caller's EditProperties, so it is valid only as long as that object. Null data
// with size 0 means the id is unknown.
struct Field {
    void* data = nullptr;
    int32_t size = 0;
    bool readOnly = false;
};

Field fieldOf(EditProperties& p, int32_t id)
{
    switch (id) {
    case PROP_SHOW_MARKS: return {&p.showMarks, 4};
    case PROP_TOOL: return {&p.tool, 4};
    case PROP_CUSTOM_COLORS: return {p.customColors, sizeof p.customColors};
    case PROP_SELECTION_COLOR: return {&p.selectionColor, 4};
    case PROP_STAMPS: return {p.stamps, sizeof p.stamps};
    case PROP_STAMP_COUNT: return {&p.stampCount, 4};
    case PROP_STAMP_INDEX: return {&p.stampIndex, 4};
    case PROP_VALUE25: return {&p.value25, 4};
    case PROP_SEL_COUNT: return {&p.selCount, 4};
    case PROP_SEL_INDEXES: return {p.selIndexes, sizeof p.selIndexes};
    // The list of the marks themselves: no caller may write pointers into the view.
    case PROP_SEL_MARKS: return {p.marks, sizeof p.marks, true};
    case PROP_MARK_COUNT: return {&p.markCount, 4, true};
    case PROP_EDIT_INDEX: return {&p.editIndex, 4};
    case PROP_EDIT_OPEN: return {&p.editOpen, 4, true};
    case PROP_SEL_ARROW: return {&p.selArrow, 4};
    case PROP_ARROW: return {&p.arrow, 4};
    case PROP_EDIT_FONT: return {&p.editFont, sizeof p.editFont};
    default: break;
    }
    // Each range covers a run of consecutive ids and hands the id itself to the accessor, so the
    // enum order matters: an id inserted inside a run would be resolved as a member of it.
    if (id >= PROP_LINE_COLOR && id <= PROP_FILE_TEXT_COLOR)
        return {&p.color(id), 4};
    if (id >= PROP_NOTE_FONT && id <= PROP_FILE_TEXT_FONT)
        return {&p.font(id), sizeof(LOGFONTA)};
    if (id >= PROP_LINE_WIDTH && id <= PROP_SEL_RECT_WIDTH)
        return {&p.width(id), 4};
    if (id >= PROP_SEL_FLAGS && id < PROP_SEL_FLAGS + 9)
        return {&p.selFlags[id - PROP_SEL_FLAGS], 4};
    return {};
}

// A function-local static is built on first use, so a clock can be installed even during static
// initialisation elsewhere.
std::function<std::tm()>& clockHook()
{
    static std::function<std::tm()> clock;
    return clock;
}

} // namespace

int32_t propertySize(int32_t id)
{
    // A throwaway object gives the lookup something to point into; only the size leaves the
    // function, 0 for an unknown id.
    EditProperties none;
    return fieldOf(none, id).size;
}

// Returns 0 when copied and 1 when refused. Read-only properties can still be read; only setting
// them fails.
int copyProperty(EditProperties& props, int32_t id, void* buffer, int32_t size, bool set)
{
    const Field f = fieldOf(props, id);
    // The size must match exactly, so a caller with a different idea of the structure is refused
    // rather than given a partial copy.
    if (buffer == nullptr || f.data == nullptr || size != f.size)
        return 1;
    if (!set) {
        std::memcpy(buffer, f.data, size_t(size));
        return 0;
    }
    if (f.readOnly)
        return 1;
    // Counts are range-checked before anything is stored, so a refused value leaves the old one in
    // place. The maximum itself is accepted.
    if (id == PROP_SEL_COUNT || id == PROP_STAMP_COUNT) {
        int32_t v = 0;
        std::memcpy(&v, buffer, 4);
        if (v < 0 || v > (id == PROP_SEL_COUNT ? kMaxMarks : kMaxStamps))
            return 1;
    }
    std::memcpy(f.data, buffer, size_t(size));
    return 0;
}

int32_t selFlagOf(uint8_t kind)
{
    switch (kind) {
    case MARK_FREEHAND: return 32;
    case MARK_LINE: return 33;
    case MARK_MARKER: return 34;
    case MARK_FILLED_RECT: return 35;
    case MARK_NOTE: return 36;
    case MARK_RECT: return 37;
    case MARK_TEXT: return 38;
    case MARK_STAMP_TEXT: return 39;
    case MARK_FILE_TEXT: return 40;
    default: return 0;
    }
}

// The scroll is in client pixels, so it is added before scaling. At half of kFullScale, client 10
// with scroll 5 gives page 30. The 64-bit product keeps large coordinates from overflowing, and a
// scale of 0 or less yields the origin instead of a division by zero.
POINT toPagePoint(POINT client, POINT scroll, int32_t scale)
{
    if (scale <= 0)
        return {0, 0};
    return {LONG((int64_t(client.x) + scroll.x) * kFullScale / scale),
            LONG((int64_t(client.y) + scroll.y) * kFullScale / scale)};
}

// Scales first and then takes off the scroll, the reverse of toPagePoint. Division truncates, so a
// round trip can lose pixels: at half scale with scroll 5, page 31 becomes client 10, which
// converts back to 30.
POINT toClientPoint(POINT page, POINT scroll, int32_t scale)
{
    return {LONG(int64_t(page.x) * scale / kFullScale - scroll.x),
            LONG(int64_t(page.y) * scale / kFullScale - scroll.y)};
}

RECT toClientRect(const RECT& r, POINT scroll, int32_t scale)
{
    const POINT a = toClientPoint({r.left, r.top}, scroll, scale);
    const POINT b = toClientPoint({r.right, r.bottom}, scroll, scale);
    return {a.x, a.y, b.x, b.y};
}

RECT normalizedRect(const RECT& r)
{
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

bool lineHit(POINT p, POINT q, POINT m, int32_t width, int32_t scale)
{
    // The tolerance is half the scaled line width, rounded up, plus 10 pixels: a scaled width of 5
    // gives 3 + 10 = 13. Only the width is scaled here, so the points must already be in client
    // pixels.
    const int64_t t = ((int64_t(scale) * width / kFullScale + 1) >> 1) + 10;
    // The distance below is to the endless line through p and q; this box check is what stops
    // points far beyond either end from hitting.
    if (m.x < std::min(p.x, q.x) - t || m.x > std::max(p.x, q.x) + t || m.y < std::min(p.y, q.y) - t ||
        m.y > std::max(p.y, q.y) + t)
        return false;
    double distance;
    if (p.x == q.x) {
        distance = std::abs(double(m.x) - p.x);
    } else if (p.y == q.y) {
        distance = std::abs(double(m.y) - p.y);
    } else {
        // The height over PQ of the triangle PQM.
        const double dx = double(q.x) - p.x, dy = double(q.y) - p.y;
        const double cross = dx * (double(m.y) - p.y) - dy * (double(m.x) - p.x);
        distance = std::abs(cross) / std::hypot(dx, dy);
    }
    return distance <= double(t);
}

bool rectHit(const RECT& r, POINT m)
{
    const RECT n = normalizedRect(r);
    return m.x >= n.left && m.x <= n.right && m.y >= n.top && m.y <= n.bottom;
}

// The handle is a 6 by 6 pixel square, from 3 before the corner to 2 after it on both axes.
bool handleHit(POINT corner, POINT m)
{
    return m.x >= corner.x - 3 && m.x <= corner.x + 2 && m.y >= corner.y - 3 && m.y <= corner.y + 2;
}

bool segmentMeetsBand(POINT p, POINT q, const RECT& band)
{
    const RECT b = normalizedRect(band);
    auto inside = [&](int64_t x, int64_t y) { return x >= b.left && x <= b.right && y >= b.top && y <= b.bottom; };
    // Vertical segments, and those where both ends coincide, are settled here because the column
    // step below divides by q.x - p.x.
    if (p.x == q.x) {
        const int64_t from = std::max<int64_t>(std::min(p.y, q.y), b.top);
        const int64_t to = std::min<int64_t>(std::max(p.y, q.y), b.bottom);
        return from <= to && inside(p.x, from);
    }
    // Only the steps inside the band's columns can meet it.
    const int64_t from = std::max<int64_t>(std::min(p.x, q.x), b.left);
    const int64_t to = std::min<int64_t>(std::max(p.x, q.x), b.right);
    for (int64_t x = from; x <= to; ++x) {
        // The height of the segment at column x: from (0,0) to (10,5), column 4 gives 4 * 5 / 10 =
        // 2.
        const int64_t y = p.y + (x - p.x) * (int64_t(q.y) - p.y) / (int64_t(q.x) - p.x);
        if (inside(x, y))
            return true;
    }
    return false;
}

// Edges that merely touch count as meeting, unlike the overlap test in zOrderTarget.
bool rectMeetsBand(const RECT& r, const RECT& band)
{
    const RECT n = normalizedRect(r), b = normalizedRect(band);
    return n.left <= b.right && n.right >= b.left && n.top <= b.bottom && n.bottom >= b.top;
}

// Handles are 0 top left, 1 bottom right, 2 top right and 3 bottom left, as in cornerOf. Dragging
// past the opposite side leaves the edges swapped; another handle number changes nothing.
RECT resizedRect(const RECT& r, int handle, POINT m)
{
    RECT out = r;
    switch (handle) {
    case 0: out.left = m.x, out.top = m.y; break;
    case 1: out.right = m.x, out.bottom = m.y; break;
    case 2: out.right = m.x, out.top = m.y; break;
    case 3: out.left = m.x, out.bottom = m.y; break;
    default: break;
    }
    return out;
}

POINT cornerOf(const RECT& r, int handle)
{
    switch (handle) {
    case 0: return {r.left, r.top};
    case 1: return {r.right, r.bottom};
    case 2: return {r.right, r.top};
    default: return {r.left, r.bottom};
    }
}

// Returns the index mark i should move to: 0 for the end of the list, 1 for its start, 2 and 3 for
// the nearest overlapping mark after or before it, or one step when none overlaps. With five marks
// and i = 1, n = 2 gives 3 if only mark 3 overlaps, and 2 if none does. An index outside the list
// comes back unchanged.
int zOrderTarget(const std::vector<RECT>& rects, int i, int n)
{
    const int last = int(rects.size()) - 1;
    if (i < 0 || i > last)
        return i;
    auto meets = [&](int k) {
        const RECT a = normalizedRect(rects[size_t(i)]), b = normalizedRect(rects[size_t(k)]);
        // Strict comparison: shared edges do not overlap, and a rectangle without width or height
        // overlaps nothing.
        return std::max(a.left, b.left) < std::min(a.right, b.right) &&
            std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
    };
    switch (n) {
    case 0: return last;
    case 1: return 0;
    case 2:
        for (int k = i + 1; k <= last; ++k)
            if (meets(k))
                return k;
        return std::min(i + 1, last);
    case 3:
        for (int k = i - 1; k >= 0; --k)
            if (meets(k))
                return k;
        return std::max(i - 1, 0);
    default: return i;
    }
}

std::string expandStampText(const std::string& text, const std::tm& t)
{
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    auto replaceAll = [](std::string s, const std::string& token, const std::string& by) {
        // The search resumes after the inserted text, so a replacement is not scanned again.
        for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + by.size()))
            s.replace(at, token.size(), by);
        return s;
    };
    const std::string out = replaceAll(replaceAll(text, "%x", date), "%X", time);
    // The limit applies after expansion and counts CP932 bytes, not UTF-8 ones; a failed cut gives
    // an empty text.
    const auto cut = kv::text::cutToCp932Bytes(out, size_t(kMaxStampBytes));
    return cut ? *cut : std::string();
}

// The length is bounded by the field size, so a field filled to its last byte without a terminator
// is not read past its end.
std::string fieldText(const char* field, size_t size)
{
    const auto utf8 = kv::text::fromCp932(std::string(field, strnlen(field, size)));
    return utf8 ? *utf8 : std::string();
}

SIZE textExtent(const LOGFONTA& font, int32_t factor, const std::string& text)
{
    const int64_t height = int64_t(font.lfHeight) * factor;
    // Below 7 pixels in magnitude no size is measured, and callers get an empty extent.
    if (std::abs(height) < 7)
        return {0, 0};
    const std::string face = fieldText(font.lfFaceName, sizeof font.lfFaceName);
    QFont f(QString::fromStdString(kv::ui::mapFontFamily(face.empty() ? std::string("ＭＳ ゴシック") : face)));
    f.setPixelSize(int(std::min<int64_t>(std::abs(height), 10000)));
    f.setWeight(font.lfWeight >= 600 ? QFont::Bold : QFont::Normal);
    f.setItalic(font.lfItalic != 0);
    const QFontMetrics fm(f);
    QString all = QString::fromStdString(text);
    all.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList lines = all.split(QLatin1Char('\n'));
    int widest = 0;
    // Each line is measured with two extra characters, leaving spare room to the right of the
    // widest one.
    for (const QString& line : lines)
        widest = std::max(widest, fm.horizontalAdvance(line + QString::fromUtf8("あW")));
    const double pitch = fm.height() + std::max(0, fm.leading());
    // Extra height beyond the lines themselves: three lines at a pitch of 20 give 3.5 * 20 + 1 =
    // 71. An empty text still counts as one line.
    const double rows = lines.size() == 1 ? 1.3 : lines.size() + 0.5;
    return {widest, LONG(rows * pitch + 1)};
}

// Rounds up to whole hundreds: 200 gives 2 and 201 gives 3. An unknown resolution of 0 or less
// counts as 2.
int32_t resolutionFactor(int32_t dpi) { return dpi <= 0 ? 2 : (dpi + 99) / 100; }

std::tm markClockNow()
{
    if (clockHook())
        return clockHook()();
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

// Passing an empty function brings back the system's local time.
void setMarkClockForTests(std::function<std::tm()> clock) { clockHook() = std::move(clock); }

} // namespace ostcimgi::pages
