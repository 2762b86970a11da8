#pragma once
// Painting annotation marks: one mark at a time into a painter at a zoom, as the page view paints
// its page and the page list paints the marks into its page images. Stateless: every call makes
// its pens, brushes and fonts and restores the painter before it returns.
//
// Zoom: 25600 is 100 % (1600 is 6.25 %, 51200 is 200 %). A page pixel (x, y) lands on the device
// pixel ((x - origin.x) * zoom / 25600, (y - origin.y) * zoom / 25600), integer division.
// Markers and highlighted lines and rectangles are drawn with the Windows R2_MASKPEN rule (the
// destination ANDed with the colour, so black text under a marker stays black): the painter
// must paint on a QImage of Format_RGB32 or Format_ARGB32_Premultiplied for that rule to hold.

#include "platform/base/wintypes.h"

#include <QPointF>
#include <QString>
#include <QStringList>

#include <cstdint>

class QFontMetrics;
class QImage;
class QPainter;
struct ANNOT_MARK;

namespace ostcimgi::pages {

inline constexpr int32_t kZoom100 = 25600;

// A device width of `width` page pixels at `zoom`, at least 1.
int32_t deviceLineWidth(int32_t width, int32_t zoom);

// The height a text mark's font is painted with: lfHeight scaled by the zoom, times
// ceil(dpi / 100) of the page's horizontal resolution (0 counts as 100), and at least 3 in
// magnitude with its sign (0 becomes 3).
int32_t markTextHeight(int32_t lfHeight, int32_t zoom, int32_t dpiX);

// An arrowhead at tip `p` pointing away from `q` for a line of device width `w`: its length
// (8, or 4w from a width of 3) and wing (12, or 6w). False and nothing when q lies closer to p
// than the length. `poly` receives tip, wing, base, wing; `base` the line's new end.
struct ArrowHead {
    double length = 0;
    double wing = 0;
    QPointF poly[4];
    QPointF base;
};
bool arrowHead(QPointF p, QPointF q, int32_t w, ArrowHead* out);

// The lines a multi-line edit box of client width `width` shows `text` in: CR LF and LF break,
// a line too long for the box breaks after its last blank, or before the character that does
// not fit when it has none (Japanese text breaks between any two characters).
QStringList breakMarkLines(const QFontMetrics& metrics, const QString& text, int width);

// Paints `mark`. `limit` is the part of the page (page pixels) that image marks paint. Returns 0;
// -5 for an image mark without an image or with an empty device rectangle; -1 when its text could
// not be laid out. Kinds without a drawer paint nothing and return 0.
int DrawMark(QPainter& painter, const ANNOT_MARK& mark, int32_t zoom, int32_t dpiX, int32_t dpiY, const RECT& limit,
             POINT origin = {0, 0});

// A packed DIB (1, 4, 8, 24 or 32 bits, rows either way) as a picture; null when it is none.
QImage imageOfDib(HGLOBAL block);

// Paints `marks` in their order onto a 24-bit packed DIB (rows either way) in place, as DrawMark
// does onto a picture. False when the block is no such DIB.
bool DrawMarksOnDib(HGLOBAL dib, const ANNOT_MARK* const* marks, int count, int32_t zoom, int32_t dpiX,
                    int32_t dpiY, const RECT& limit);

} // namespace ostcimgi::pages
