// Painting annotation marks with QPainter the way the Windows page view painted them with GDI:
// rectangles over (left, top, right + 1, bottom + 1), R2_MASKPEN as the raster operation
// "source AND destination", escapement fonts as a turned painter, and a line breaker of our own
// in place of the hidden multi-line edit window that gave the text its lines.
#include "viewcomp/pages/markdraw.h"

#include "imaging/plugins/annotblock/annotblock.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace ostcimgi::pages {
namespace {

// Counted in CP932 bytes, not in the UTF-8 bytes or QChars of the text; markText applies it.
constexpr int kMaxLayoutTextBytes = 59799;

// Maps one page coordinate to device pixels. The origin is taken off before scaling, in 64 bits so
// that large coordinates times the zoom do not overflow. The division truncates towards zero, so
// at half of kZoom100 both 3 and 2 map to 1, and -3 maps to -1.
int32_t toDevice(int32_t v, int32_t origin, int32_t zoom)
{
    return int32_t((int64_t(v) - origin) * zoom / kZoom100);
}

// A QRect made from two corner points contains both, so its width() is right - left + 1. Drawers
// that want the right and bottom edges excluded have to build a new rectangle from the
// differences, as the image drawers do.
QRect deviceBounds(const RECT& r, int32_t zoom, POINT origin)
{
    // Left, top, right, bottom kept as GDI corners: right and bottom are the last pixels.
    return QRect(QPoint(toDevice(r.left, origin.x, zoom), toDevice(r.top, origin.y, zoom)),
                 QPoint(toDevice(r.right, origin.x, zoom), toDevice(r.bottom, origin.y, zoom)));
}

QColor colourOf(const RGBQUAD& q) { return QColor(q.rgbRed, q.rgbGreen, q.rgbBlue); }

// ANDing the mark with the page keeps dark print readable under it: yellow over white stays
// yellow, over black stays black. Without the mask the mark simply covers what lies below.
QPainter::CompositionMode ropFor(bool mask)
{
    return mask ? QPainter::RasterOp_SourceAndDestination : QPainter::CompositionMode_SourceOver;
}

// The numbers follow the GDI pen styles, PS_DASH (1) to PS_NULL (5). Values outside that range
// draw a solid line, and 5 draws no line at all.
Qt::PenStyle penStyleOf(uint8_t style)
{
    switch (style) {
    case 1: return Qt::DashLine;
    case 2: return Qt::DotLine;
    case 3: return Qt::DashDotLine;
    case 4: return Qt::DashDotDotLine;
    case 5: return Qt::NoPen;
    default: return Qt::SolidLine;
    }
}

QPen linePen(const QColor& colour, int32_t w, uint8_t style)
{
    // Width 1 is the one-pixel cosmetic pen; wider GDI pens have round ends and joins.
    QPen pen(colour, w <= 1 ? 0 : w, penStyleOf(style), w <= 1 ? Qt::FlatCap : Qt::RoundCap, Qt::RoundJoin);
    return pen;
}

// The painter as it was, restored however the drawer leaves.
class Saved {
public:
    // Drawers change pen, brush, font, clip and composition mode without undoing them, and rely on
    // this save and its matching restore. Antialiasing is off so that edges fall on whole pixels,
    // as GDI drew them.
    explicit Saved(QPainter& p) : m_p(p)
    {
        m_p.save();
        m_p.setRenderHint(QPainter::Antialiasing, false);
    }
    ~Saved() { m_p.restore(); }

private:
    // A reference, so the painter must outlive this object.
    QPainter& m_p;
};

// Fills the four-cornered head with its points rounded to whole pixels. It uses the composition
// mode the caller has already set, and it leaves the painter without a pen, so callers set their
// line pen after it.
void fillHead(QPainter& p, const ArrowHead& head, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPolygon poly;
    for (const QPointF& pt : head.poly)
        poly << pt.toPoint();
    p.drawPolygon(poly);
}

void drawFilledRect(QPainter& p, const ANNOT_MARK& m, const QRect& dev)
{
    // The choice goes by kind: a marker lets the page show through, a filled rectangle covers it.
    p.setCompositionMode(ropFor(m.kind == MARK_MARKER));
    // GDI Rectangle with no pen fills up to, not including, its right and bottom edges: with
    // right + 1 and bottom + 1 that is the mapped right and bottom themselves.
    p.fillRect(QRect(dev.left(), dev.top(), dev.right() - dev.left() + 1, dev.bottom() - dev.top() + 1), colourOf(m.color));
}

void drawRect(QPainter& p, const ANNOT_MARK& m, const QRect& dev, int32_t zoom)
{
    const int32_t w = deviceLineWidth(m.lineWidth, zoom);
    p.setCompositionMode(ropFor(m.highlight == 1));
    QPen pen(colourOf(m.color), w <= 1 ? 0 : w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // An outline drawn with a one-pixel pen covers one pixel more than the given width, so the
    // plain difference ends on the mapped corner: 10 and 20 give a width of 10 and outline columns
    // 10 to 20.
    p.drawRect(QRect(dev.left(), dev.top(), dev.right() - dev.left(), dev.bottom() - dev.top()));
}

QPointF devicePoint(const POINT& pt, int32_t zoom, POINT origin)
{
    return QPointF(toDevice(pt.x, origin.x, zoom), toDevice(pt.y, origin.y, zoom));
}

// Draws from the first point to the second; further points are ignored, and a mark with fewer than
// two draws nothing. Bit 1 of arrow puts a head on the first point, bit 2 on the second.
void drawLine(QPainter& p, const ANNOT_MARK& m, int32_t zoom, POINT origin)
{
    if (m.points.size() < 2)
        return;
    const int32_t w = deviceLineWidth(m.lineWidth, zoom);
    const QColor colour = colourOf(m.color);
    p.setCompositionMode(ropFor(m.highlight == 1));
    QPointF a = devicePoint(m.points[0], zoom, origin);
    QPointF b = devicePoint(m.points[1], zoom, origin);
    ArrowHead head;
    // Both heads are measured between the untouched end points. Using the shortened a for the
    // second head could turn it, or drop it for lack of length.
    const QPointF a0 = a, b0 = b;
    if ((m.arrow & 1) && arrowHead(a0, b0, w, &head)) {
        fillHead(p, head, colour);
        // The line begins at the notch of the head, not at its tip, so a thick pen with round ends
        // does not blunt the point. When the ends are too close for a head, the line keeps its
        // full length.
        a = head.base;
    }
    if ((m.arrow & 2) && arrowHead(b0, a0, w, &head)) {
        fillHead(p, head, colour);
        b = head.base;
    }
    p.setPen(linePen(colour, w, m.penStyle));
    p.setBrush(Qt::NoBrush);
    p.drawLine(a, b);
}

void drawFreehand(QPainter& p, const ANNOT_MARK& m, int32_t zoom, POINT origin)
{
    const size_t n = m.points.size();
    if (n < 2)
        return;
    // Two points are a straight line, and drawLine handles their arrow heads too. The code below
    // can therefore count on at least three points.
    if (n == 2) {
        drawLine(p, m, zoom, origin);
        return;
    }
    const int32_t w = deviceLineWidth(m.lineWidth, zoom);
    const QColor colour = colourOf(m.color);
    p.setCompositionMode(ropFor(m.highlight == 1));
    std::vector<QPointF> pts;
    pts.reserve(n);
    for (const POINT& pt : m.points)
        pts.push_back(devicePoint(pt, zoom, origin));
    ArrowHead probe;
    // arrowHead fills in the length even when it returns false, as it does for two equal points.
    arrowHead(QPointF(0, 0), QPointF(0, 0), w, &probe); // only its length
    const double b2 = probe.length * probe.length;
    // Neighbouring freehand points are often a pixel or two apart and would give a random
    // direction. The head is therefore aimed at the first point lying farther from the tip than
    // the head is long, compared as squares.
    auto far = [&](const QPointF& from, const QPointF& to) {
        const double dx = to.x() - from.x(), dy = to.y() - from.y();
        return dx * dx + dy * dy > b2;
    };
    size_t first = 0, last = n - 1;
    QPointF start = pts.front(), end = pts.back();
    ArrowHead head;
    if (m.arrow & 1) {
        for (size_t i = 1; i < n; ++i)
            if (far(pts[0], pts[i])) {
                if (arrowHead(pts[0], pts[i], w, &head)) {
                    fillHead(p, head, colour);
                    start = head.base;
                    first = i - 1; // the points before the direction point are skipped
                }
                break;
            }
    }
    if (m.arrow & 2) {
        // Searches backwards from the end. With three or more points n - 2 is at least 1, so the
        // unsigned index stops at 0 and never wraps.
        for (size_t i = n - 2; i >= 1; --i)
            if (far(pts[n - 1], pts[i])) {
                if (arrowHead(pts[n - 1], pts[i], w, &head)) {
                    fillHead(p, head, colour);
                    end = head.base;
                    // The stroke loop stops before last, so the direction point itself is still
                    // drawn and the points between it and the tip are left out.
                    last = i + 1;
                }
                break;
            }
    }
    QPolygonF stroke;
    stroke << start;
    // When both heads skip so many points that first + 1 reaches last, nothing is added here and
    // the stroke runs straight from one head to the other.
    for (size_t i = first + 1; i < last && i < n; ++i)
        stroke << pts[i];
    stroke << end;
    p.setPen(linePen(colour, w, m.penStyle));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(stroke);
}

QFont markFont(const ANNOT_MARK& m, int32_t height)
{
    // The face name may fill its field without a terminating zero, so the length is bounded by the
    // field size.
    const std::string face(m.font.lfFaceName, strnlen(m.font.lfFaceName, sizeof m.font.lfFaceName));
    const auto utf8 = kv::text::fromCp932(face);
    // A name that is not valid CP932 falls back to a fixed Japanese face before the font mapping
    // is asked.
    QFont font(QString::fromStdString(kv::ui::mapFontFamily(utf8 ? *utf8 : std::string("ＭＳ ゴシック"))));
    // A negative LOGFONT height is the character height, a positive one the cell height; the
    // cell's share of internal leading is small enough for the pixel size to stand for both.
    font.setPixelSize(std::max(1, std::abs(height)));
    font.setWeight(m.font.lfWeight >= 600 ? QFont::Bold : QFont::Normal);
    font.setItalic(m.font.lfItalic != 0);
    font.setUnderline(m.font.lfUnderline != 0);
    font.setStrikeOut(m.font.lfStrikeOut != 0);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// Paints the lines of `text` in the box left..right by top..bottom (device pixels) in the
// painter's font turned by `orientation`.
int layoutMarkText(QPainter& p, const QString& text, int left, int top, int right, int bottom, int32_t orientation)
{
    // Width is the extent along the writing direction and height the extent across the lines, so
    // quarter turns exchange the sides of the box. Orientation is in tenths of a degree, and
    // values other than the four right angles draw nothing.
    int width, height;
    if (orientation == 0 || orientation == 1800) {
        width = right - left;
        height = bottom - top;
    } else if (orientation == 900 || orientation == 2700) {
        width = bottom - top;
        height = right - left;
    } else {
        return 0;
    }
    const QFontMetrics fm(p.font());
    const int pitch = std::max(1, fm.height() + fm.leading());
    if (width <= 0 || height < 0)
        return 0;
    const QStringList lines = breakMarkLines(fm, text, width);
    int widest = 0;
    // Finds the widest first character among the lines, taking both halves of a surrogate pair. If
    // even that does not fit beside the 3-pixel margin, no text is drawn at all.
    for (const QString& line : lines)
        if (!line.isEmpty())
            widest = std::max(widest, fm.horizontalAdvance(line.left(line.at(0).isHighSurrogate() ? 2 : 1)));
    if (width - 3 < widest)
        return 0;
    // The extra line is the one that may be cut at the edge: height 50 with pitch 20 gives 3
    // lines, the last with 10 pixels of room. A height of 0 still gives one line.
    const int count = std::min<int>(lines.size(), height / pitch + 1);
    for (int i = 0; i < count; ++i) {
        QPoint at;
        qreal angle = 0;
        // Each case starts at the corner where turned text begins and advances the lines away from
        // it: at 900 text runs upwards from the bottom left and lines proceed to the right. Qt
        // turns clockwise for positive angles and GDI counter-clockwise, hence -90 for 900.
        switch (orientation) {
        case 0: at = QPoint(left + 3, top + i * pitch); break;
        case 900: at = QPoint(left + i * pitch, bottom - 3); angle = -90; break;
        case 1800: at = QPoint(right - 3, bottom - i * pitch); angle = 180; break;
        default: at = QPoint(right - i * pitch, top + 3); angle = 90; break;
        }
        // Saved for each line, because translate and rotate add to the current transform and would
        // otherwise pile up.
        p.save();
        p.translate(at);
        p.rotate(angle);
        // Text is placed by the top of its cell, as TA_TOP does.
        p.drawText(QPoint(0, fm.ascent()), lines[i]);
        p.restore();
    }
    return 0;
}

QString markText(const ANNOT_MARK& m)
{
    std::string text = m.text;
    // The conversion serves just to measure the text. If it or the cut fails, the text is used at
    // its full length.
    const auto cp = kv::text::toCp932(text);
    if (cp && cp->size() > size_t(kMaxLayoutTextBytes)) {
        const auto cut = kv::text::cutToCp932Bytes(text, kMaxLayoutTextBytes);
        if (cut)
            text = *cut;
    }
    return QString::fromStdString(text);
}

int drawTextMark(QPainter& p, const ANNOT_MARK& m, const QRect& dev, int32_t zoom, int32_t dpiX)
{
    // The font has to be set before layoutMarkText runs, which takes its line pitch and break
    // widths from the painter's font.
    p.setFont(markFont(m, markTextHeight(m.font.lfHeight, zoom, dpiX)));
    p.setPen(colourOf(m.textColor));
    p.setBackgroundMode(Qt::TransparentMode);
    // Within the mark's box and within what the caller limits the marks to (the page).
    p.setClipRect(QRect(dev.left(), dev.top(), dev.right() - dev.left() + 1, dev.bottom() - dev.top() + 1),
                  Qt::IntersectClip);
    return layoutMarkText(p, markText(m), dev.left(), dev.top(), dev.right(), dev.bottom(), m.orientation);
}

// Draws a note as a filled box with a shadow line along two sides, then its text inside the box.
// The shadow's sides follow the orientation, so it stays at the lower right as seen by someone
// reading the text.
int drawNote(QPainter& p, const ANNOT_MARK& m, const QRect& dev, int32_t zoom, int32_t dpiX)
{
    const int32_t o = m.orientation;
    // The shadow is 2 pixels wide at full size and grows with the zoom, but is never thinner than
    // 1. h is half of it, the distance from the box to the middle of the shadow line, and is 0
    // when w is 1.
    const int w = std::max<int32_t>(1, int32_t(2LL * zoom / kZoom100));
    const int h = w / 2;
    int left = dev.left(), top = dev.top(), right = dev.right(), bottom = dev.bottom();
    // Makes room for the shadow inside the mark's bounds by pulling in the two sides where it will
    // lie. Another orientation leaves the box whole, with neither shadow nor text.
    switch (o) {
    case 0: right -= w; bottom -= w; break;
    case 900: right -= w; top += w; break;
    case 1800: left += w; top += w; break;
    case 2700: left += w; bottom -= w; break;
    default: break;
    }
    const QColor ink = colourOf(m.textColor);
    p.setPen(QPen(ink, 0));
    p.setBrush(colourOf(m.backColor));
    p.drawRect(QRect(left, top, right - left, bottom - top));
    // Steps past the outline just drawn, so the shadow is placed from the first pixel outside it.
    // At full size, a mapped right corner of 100 becomes 98, then 99, and the shadow's middle lies
    // at 100 again.
    right += 1;
    bottom += 1;
    QPolygon shadow;
    switch (o) {
    // Three points make an L: down the right side and back along the bottom. Both ends start w in
    // from the corner, which gives the look of an offset shadow.
    case 0: shadow << QPoint(right + h, top + w) << QPoint(right + h, bottom + h) << QPoint(left + w, bottom + h); break;
    case 900: shadow << QPoint(left + w, top - h) << QPoint(right + h, top - h) << QPoint(right + h, bottom - w); break;
    case 1800: shadow << QPoint(right - w, top - h) << QPoint(left - h, top - h) << QPoint(left - h, bottom - w); break;
    case 2700: shadow << QPoint(left - h, top + w) << QPoint(left - h, bottom + h) << QPoint(right - w, bottom + h); break;
    default: break;
    }
    if (!shadow.isEmpty()) {
        p.setPen(QPen(ink, w <= 1 ? 0 : w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(shadow);
    }
    p.setFont(markFont(m, markTextHeight(m.font.lfHeight, zoom, dpiX)));
    p.setPen(ink);
    return layoutMarkText(p, markText(m), left, top, right, bottom, o);
}

} // namespace

// The packed DIB of an image mark as a picture; null when the block holds no usable DIB.
QImage imageOfDib(HGLOBAL block)
{
    if (block == 0)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    if (bytes == nullptr)
        return {};
    QImage out;
    const auto v = kv::dib::view(std::span<const uint8_t>(bytes, GlobalSize(block)));
    // Depths other than these, such as 16 bits, give a null image.
    if (v && (v->bitCount == 1 || v->bitCount == 4 || v->bitCount == 8 || v->bitCount == 24 || v->bitCount == 32)) {
        // The image owns its pixels, so nothing in it points into the block once that is unlocked.
        // It is null when the size is unusable or memory runs out, and the unlock below is still
        // reached.
        out = QImage(v->width, v->height, QImage::Format_RGB32);
        if (!out.isNull()) {
            for (int32_t y = 0; y < v->height; ++y) {
                const uint8_t* row = v->row(y);
                auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
                for (int32_t x = 0; x < v->width; ++x) {
                    if (v->bitCount >= 24) {
                        // DIB pixels are stored blue, green, red; the fourth byte of a 32-bit
                        // pixel is skipped and does not act as alpha.
                        const uint8_t* px = row + size_t(x) * (v->bitCount / 8);
                        dst[x] = qRgb(px[2], px[1], px[0]);
                        continue;
                    }
                    // Packed pixels start at the high end of the byte: at 4 bits the even x takes
                    // the upper nibble, and at 1 bit x = 0 takes bit 7.
                    uint32_t index = 0;
                    if (v->bitCount == 8)
                        index = row[x];
                    else if (v->bitCount == 4)
                        index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF;
                    else
                        index = (row[x / 8] >> (7 - (x & 7))) & 1;
                    // An index beyond the palette, or a DIB without one, falls back to black for 0
                    // and white for the rest, so a short palette is not read past its end.
                    if (v->palette != nullptr && index < v->paletteCount)
                        dst[x] = qRgb(v->palette[index].rgbRed, v->palette[index].rgbGreen, v->palette[index].rgbBlue);
                    else
                        dst[x] = index ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
                }
            }
        }
    }
    GlobalUnlock(block);
    return out;
}

namespace {

// The part of the image that lands on `visible`, a part of the device rectangle `dev`.
QRect sourcePart(const QImage& img, const QRect& dev, const QRect& visible)
{
    // Scales the visible offset and size by the ratio of image to device size. For an image 200
    // wide shown over 100 pixels, a visible part from 25 with width 50 takes source pixels from 50
    // with width 100. At least one source pixel is returned, so strong enlargement does not yield
    // an empty part.
    const int64_t dw = std::max(1, dev.width()), dh = std::max(1, dev.height());
    const int x = int(std::llabs(int64_t(visible.left() - dev.left()) * img.width() / dw));
    const int y = int(std::llabs(int64_t(visible.top() - dev.top()) * img.height() / dh));
    const int w = int(std::llabs(int64_t(visible.width()) * img.width() / dw));
    const int h = int(std::llabs(int64_t(visible.height()) * img.height() / dh));
    return QRect(x, y, std::max(1, w), std::max(1, h));
}

// Leaves out the right and bottom corner pixels, the same convention as dev in the image drawers,
// so that the two can be intersected.
QRect limitOnDevice(const RECT& limit, int32_t zoom, POINT origin)
{
    const QRect r = deviceBounds(limit, zoom, origin);
    return QRect(r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top());
}

int drawImageMark(QPainter& p, const ANNOT_MARK& m, int32_t zoom, const RECT& limit, POINT origin)
{
    const QRect corners = deviceBounds(m.bounds, zoom, origin);
    const QRect dev(corners.left(), corners.top(), corners.right() - corners.left(), corners.bottom() - corners.top());
    // -5 reports a mark without a usable picture or with an empty rectangle. A mark that merely
    // lies outside the limit is no error and returns 0.
    if (m.image == 0 || dev.width() <= 0 || dev.height() <= 0)
        return -5;
    const QImage img = imageOfDib(m.image);
    if (img.isNull())
        return -5;
    const QRect visible = dev.intersected(limitOnDevice(limit, zoom, origin));
    if (visible.isEmpty())
        return 0;
    QRect target = visible;
    if (zoom < kZoom100 && zoom > 0) {
        // Below 100 % the rounding down of the mapping would leave a gap beside the next mark:
        // the right and bottom edges grow by a pixel when the bound is no multiple of the step.
        const int32_t k = zoom == 19200 ? 3 : kZoom100 / zoom;
        // The test uses the unscaled page bound. At half of kZoom100 k is 2, so a right bound of
        // 101, mapped down to 50, gains a pixel while 100 does not. The source part is still taken
        // from visible, so the same pixels are stretched over the wider target.
        if (k > 0 && m.bounds.right % k != 0)
            target.setRight(target.right() + 1);
        if (k > 0 && m.bounds.bottom % k != 0)
            target.setBottom(target.bottom() + 1);
    }
    // Source mode replaces the page's pixels outright, and without smoothing each target pixel
    // takes its colour from one source pixel.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(target, img, sourcePart(img, dev, visible));
    return 0;
}

int drawOutlinedImage(QPainter& p, const ANNOT_MARK& m, int32_t zoom, const RECT& limit, POINT origin)
{
    const QRect corners = deviceBounds(m.bounds, zoom, origin);
    const QRect dev(corners.left(), corners.top(), corners.right() - corners.left(), corners.bottom() - corners.top());
    if (m.image == 0 || dev.width() <= 0 || dev.height() <= 0)
        return -5;
    const QImage img = imageOfDib(m.image);
    if (img.isNull())
        return -5;
    QPolygon outline;
    for (const POINT& pt : m.points)
        outline << devicePoint(pt, zoom, origin).toPoint();
    // Fewer than three points enclose no area, so nothing is drawn, and this is not reported as an
    // error.
    if (outline.size() < 3)
        return 0;
    QPainterPath clip;
    // The winding rule keeps parts inside that an outline circles more than once in the same
    // direction; Qt's default odd-even rule would punch holes there.
    clip.setFillRule(Qt::WindingFill);
    clip.addPolygon(QPolygonF(outline));
    clip.closeSubpath();
    p.setClipPath(clip, Qt::IntersectClip);
    // The picture spans the mark's bounds and the outline merely cuts it. The part drawn must also
    // lie within dev, because sourcePart measures its offset from there.
    const QRect visible = outline.boundingRect().intersected(limitOnDevice(limit, zoom, origin)).intersected(dev);
    if (visible.isEmpty())
        return 0;
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(visible, img, sourcePart(img, dev, visible));
    return 0;
}

bool isCjkBreakable(QChar c)
{
    const ushort u = c.unicode();
    // Surrogate halves lie above this value as well, so characters outside the basic plane also
    // break anywhere.
    return u >= 0x2E80; // ideographs, kana and full-width forms break anywhere
}

} // namespace

int32_t deviceLineWidth(int32_t width, int32_t zoom)
{
    // Truncated after scaling but kept at 1, so thin lines do not vanish when zoomed out.
    return std::max<int32_t>(1, int32_t(int64_t(width) * zoom / kZoom100));
}

int32_t markTextHeight(int32_t lfHeight, int32_t zoom, int32_t dpiX)
{
    const int32_t dpi = dpiX == 0 ? 100 : std::abs(dpiX);
    // Resolution counts in whole hundreds, rounded up: 96 gives 1, 200 gives 2 and 204 already 3.
    // An unknown resolution of 0 counts as 100.
    const int32_t factor = (dpi + 99) / 100;
    int32_t h = int32_t(int64_t(lfHeight) * zoom / kZoom100) * factor;
    // Keeps the text at least 3 pixels high while preserving the sign, which in a LOGFONT tells
    // character height from cell height. Zero becomes 3.
    if (std::abs(h) < 3)
        h = h < 0 ? -3 : 3;
    return h;
}

// Builds the head with its tip at p, pointing away from q, and returns whether the two points are
// far enough apart for it. When they are not, base is p itself and poly stays unset, but length
// and wing are still valid.
bool arrowHead(QPointF p, QPointF q, int32_t w, ArrowHead* out)
{
    ArrowHead head;
    // Thin lines share one fixed head size; from width 3 on it grows with the line, so width 5
    // gives length 20 and wing 30.
    head.length = w < 3 ? 8 : 4.0 * w;
    head.wing = w < 3 ? 12 : 6.0 * w;
    const double dx = q.x() - p.x(), dy = q.y() - p.y();
    const bool drawn = dx * dx + dy * dy >= head.length * head.length;
    if (drawn) {
        const double t = std::atan2(dy, dx);
        const double d30 = std::numbers::pi / 6;
        head.poly[0] = p;
        // The wings open 30 degrees to each side of the direction. With wing 30 they reach back
        // about 26 pixels, past the inner corner at 20, which makes that corner a notch where the
        // shaft can join.
        head.poly[1] = p + head.wing * QPointF(std::cos(t + d30), std::sin(t + d30));
        head.poly[2] = p + head.length * QPointF(std::cos(t), std::sin(t));
        head.poly[3] = p + head.wing * QPointF(std::cos(t - d30), std::sin(t - d30));
        head.base = head.poly[2];
    } else {
        head.base = p;
    }
    if (out != nullptr)
        *out = head;
    return drawn;
}

// Breaks text into lines that fit the width, taking both CRLF and single CR or LF as line ends.
// Empty paragraphs give empty lines, so blank lines keep their place, and an empty text gives one
// empty line.
QStringList breakMarkLines(const QFontMetrics& metrics, const QString& text, int width)
{
    QStringList out;
    QString normalized = text;
    // Pairs must be replaced before single returns, or each CRLF would count as two line ends.
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The edit box leaves a margin on both sides of its client area.
    const int room = std::max(1, width - 6);
    for (const QString& paragraph : normalized.split(QLatin1Char('\n'))) {
        QString line;
        int lastBlank = -1;
        for (int i = 0; i < paragraph.size(); ++i) {
            // Keeps the two halves of a surrogate pair together, both in measuring and in
            // breaking.
            const int step = paragraph.at(i).isHighSurrogate() && i + 1 < paragraph.size() ? 2 : 1;
            const QString ch = paragraph.mid(i, step);
            // A blank never starts a new line but may hang over the edge. A character wider than
            // the room still gets placed, because an empty line is not broken again.
            if (!line.isEmpty() && ch != QLatin1String(" ") && metrics.horizontalAdvance(line + ch) > room) {
                // With room for seven equal characters, "ab cd ef" overflows at the f; the line is
                // cut after the last blank and "e" is carried over, giving "ab cd " and "ef".
                // Without a blank, or before a CJK character, the break falls right here.
                if (lastBlank >= 0 && !isCjkBreakable(ch.at(0))) {
                    out << line.left(lastBlank + 1);
                    line = line.mid(lastBlank + 1);
                } else {
                    out << line;
                    line.clear();
                }
                lastBlank = -1;
                for (int k = 0; k < line.size(); ++k)
                    if (line.at(k) == QLatin1Char(' '))
                        lastBlank = k;
            }
            line += ch;
            if (ch == QLatin1String(" "))
                lastBlank = line.size() - 1;
            i += step - 1;
        }
        out << line;
    }
    return out;
}

// Draws one mark according to its kind; an unknown kind draws nothing and returns 0. Here limit
// reaches just the two image kinds, while other marks are held in by whatever clip the painter
// already carries.
int DrawMark(QPainter& painter, const ANNOT_MARK& mark, int32_t zoom, int32_t dpiX, int32_t /*dpiY*/, const RECT& limit,
             POINT origin)
{
    // Has to come before the switch, since the drawers return straight from it and the destructor
    // then restores the painter.
    Saved saved(painter);
    const QRect dev = deviceBounds(mark.bounds, zoom, origin);
    switch (mark.kind) {
    case MARK_NOTE: return drawNote(painter, mark, dev, zoom, dpiX);
    case MARK_MARKER:
    case MARK_FILLED_RECT: drawFilledRect(painter, mark, dev); return 0;
    case MARK_TEXT:
    case MARK_STAMP_TEXT:
    case MARK_FILE_TEXT: return drawTextMark(painter, mark, dev, zoom, dpiX);
    case MARK_LINE: drawLine(painter, mark, zoom, origin); return 0;
    case MARK_FREEHAND: drawFreehand(painter, mark, zoom, origin); return 0;
    case MARK_RECT: drawRect(painter, mark, dev, zoom); return 0;
    case MARK_IMAGE: return drawImageMark(painter, mark, zoom, limit, origin);
    case MARK_OUTLINED_IMAGE: return drawOutlinedImage(painter, mark, zoom, limit, origin);
    default: return 0;
    }
}

// Draws the marks into the DIB's own memory by way of a 32-bit copy. Depths other than 24 bits are
// left untouched and give false. True says that the pixels were written back, not that each mark
// was drawn, as the results of DrawMark are dropped.
bool DrawMarksOnDib(HGLOBAL dib, const ANNOT_MARK* const* marks, int count, int32_t zoom, int32_t dpiX,
                    int32_t dpiY, const RECT& limit)
{
    auto* bytes = dib ? static_cast<uint8_t*>(GlobalLock(dib)) : nullptr;
    if (bytes == nullptr)
        return false;
    bool done = false;
    const auto v = kv::dib::view(std::span<uint8_t>(bytes, GlobalSize(dib)));
    if (v && v->bitCount == 24) {
        QImage canvas(v->width, v->height, QImage::Format_RGB32);
        for (int32_t y = 0; y < v->height; ++y) {
            const uint8_t* row = v->row(y);
            auto* dst = reinterpret_cast<QRgb*>(canvas.scanLine(y));
            for (int32_t x = 0; x < v->width; ++x)
                dst[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        }
        {
            // The painter lives in its own block so that it has finished with the canvas before
            // the pixels are read back.
            QPainter painter(&canvas);
            for (int i = 0; i < count; ++i)
                if (marks[i] != nullptr)
                    DrawMark(painter, *marks[i], zoom, dpiX, dpiY, limit);
        }
        // Copies the pixels back in the DIB's blue, green, red order. Rows are found through the
        // view, as when reading, so each returns to where it came from and padding bytes stay as
        // they were.
        for (int32_t y = 0; y < v->height; ++y) {
            uint8_t* row = v->row(y);
            const auto* src = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
            for (int32_t x = 0; x < v->width; ++x) {
                row[3 * x] = uint8_t(qBlue(src[x]));
                row[3 * x + 1] = uint8_t(qGreen(src[x]));
                row[3 * x + 2] = uint8_t(qRed(src[x]));
            }
        }
        done = true;
    }
    // Reached whether or not the DIB was usable, which balances the lock above.
    GlobalUnlock(dib);
    return done;
}

} // namespace ostcimgi::pages
