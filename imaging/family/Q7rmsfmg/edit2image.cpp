/*
 * Draws one annotation object into a bitmap's rows by way of a full-colour canvas. draw checks the
 * header, expands the page into a QImage, keeps a copy, and lets a painter apply the text, area or
 * line routine chosen by the object's type byte. It then compares canvas and copy and writes back
 * just the pixels that differ, converting them to the page's own depth. A failure leaves the rows
 * untouched, because nothing is written to them before the drawing has succeeded. imfd_edit2image
 * wraps this for C callers and turns exceptions into return codes.
 */
#include "imaging/family/Q7rmsfmg/q7rmsfmg.h"

#include "platform/text/text.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace {

bool isText(BYTE t) { return t == 1 || t == 4 || t == 20 || t == 23; }
bool isArea(BYTE t) { return t == 2 || t == 18 || t == 24; }
bool isLine(BYTE t) { return t == 8 || t == 16; }

QColor fromColorRef(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
// An RGBQUAD kept as a DWORD: blue in the low byte.
QColor fromQuadBits(DWORD q) { return QColor(int((q >> 16) & 0xFF), int((q >> 8) & 0xFF), int(q & 0xFF)); }

// Fonts need a GUI application; a process without one (the server in a command-line caller)
// gets an offscreen one, made once.
bool ensureGuiApplication()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return true;
    // Qt allows one application object per process, so a non-GUI one already present cannot be
    // joined by a second; text drawing then fails.
    if (QCoreApplication::instance())
        return false;
    // QGuiApplication keeps references to argc and argv, so both are static and outlive this call.
    static int argc = 3;
    static char arg0[] = "Q7rmsfmg", arg1[] = "-platform", arg2[] = "offscreen";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return app != nullptr;
}

// A view of the caller's rows with their geometry; it does not own them, which is why set() can be
// const. Coordinates must already lie inside the page, as neither get() nor set() checks them.
struct Page {
    int width = 0;
    int height = 0;
    int bits = 0;
    size_t stride = 0;
    std::vector<QRgb> palette;
    BYTE* rows = nullptr;

    // Row y of the picture (0 = top) in the bottom-up rows.
    BYTE* row(int y) const { return rows + size_t(height - 1 - y) * stride; }

    QRgb get(int x, int y) const
    {
        const BYTE* r = row(y);
        switch (bits) {
        case 1:
            return palette[(r[x >> 3] >> (7 - (x & 7))) & 1];
        case 4:
            return palette[(x & 1) ? (r[x >> 1] & 0x0F) : (r[x >> 1] >> 4)];
        case 8:
            return palette[r[x]];
        default:
            return qRgb(r[3 * x + 2], r[3 * x + 1], r[3 * x]);
        }
    }

    // Finds the palette index with the smallest squared RGB distance. The strict comparison keeps
    // the lowest index on a tie, so the copies that pad a short palette are never chosen over the
    // real last entry.
    int nearest(QRgb c) const
    {
        int best = 0;
        long bestDistance = -1;
        for (size_t i = 0; i < palette.size(); ++i) {
            const long dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]),
                       db = qBlue(c) - qBlue(palette[i]);
            const long d = dr * dr + dg * dg + db * db;
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                best = int(i);
            }
        }
        return best;
    }

    void set(int x, int y, QRgb c) const
    {
        BYTE* r = row(y);
        switch (bits) {
        case 1: {
            const BYTE bit = BYTE(0x80 >> (x & 7));
            r[x >> 3] = nearest(c) ? BYTE(r[x >> 3] | bit) : BYTE(r[x >> 3] & ~bit);
            break;
        }
        // Two pixels share a byte, the even x in the high half. The palette has 16 entries here,
        // so the index fits in 4 bits and the neighbour's half is preserved.
        case 4: {
            const BYTE v = BYTE(nearest(c));
            BYTE& b = r[x >> 1];
            b = (x & 1) ? BYTE((b & 0xF0) | v) : BYTE((b & 0x0F) | (v << 4));
            break;
        }
        case 8:
            r[x] = BYTE(nearest(c));
            break;
        default:
            r[3 * x] = BYTE(qBlue(c));
            r[3 * x + 1] = BYTE(qGreen(c));
            r[3 * x + 2] = BYTE(qRed(c));
            break;
        }
    }
};

// Fills a triangle whose length and base width both equal size. With tip (60.5, 30.5), from (10.5,
// 30.5) and size 8, the base corners are (52.5, 34.5) and (52.5, 26.5). Coinciding points give no
// direction, so nothing is drawn.
void drawArrowHead(QPainter& p, QPointF tip, QPointF from, double size, const QColor& colour)
{
    const double dx = tip.x() - from.x(), dy = tip.y() - from.y();
    const double length = std::hypot(dx, dy);
    if (length < 1e-9)
        return;
    const double ux = dx / length, uy = dy / length;
    const QPointF base(tip.x() - ux * size, tip.y() - uy * size);
    const QPointF side(-uy * size / 2, ux * size / 2);
    QPolygonF head;
    head << tip << base + side << base - side;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(head);
    p.restore();
}

int drawText(QPainter& p, const ANNOTOBJ_TEXT& t, int dpi)
{
    if (!ensureGuiApplication())
        return -1;
    // The annotation's right and bottom edges are exclusive while QRect's corner points are
    // inclusive, hence the - 1.
    const QRect r = QRect(QPoint(t.common.rect.left, t.common.rect.top),
                          QPoint(t.common.rect.right - 1, t.common.rect.bottom - 1)).normalized();
    if (t.common.type == 1)
        p.fillRect(r, fromQuadBits(t.backColor));
    QFont font;
    // The face name may fill its whole array without a terminating zero, so the search for its end
    // is bounded.
    const std::string_view face(t.font.lfFaceName, strnlen(t.font.lfFaceName, sizeof t.font.lfFaceName));
    if (!face.empty())
        if (auto utf8 = kv::text::fromCp932(face))
            font.setFamily(QString::fromStdString(*utf8));
    // LOGFONT heights are pixels of a 96 dpi screen; the page has its own resolution.
    const int height = std::abs(t.font.lfHeight) ? std::abs(t.font.lfHeight) : 16;
    font.setPixelSize(std::max(1, int(std::lround(double(height) * (dpi > 0 ? dpi : 96) / 96.0))));
    font.setWeight(t.font.lfWeight >= 700 ? QFont::Bold : QFont::Normal);
    font.setItalic(t.font.lfItalic != 0);
    font.setUnderline(t.font.lfUnderline != 0);
    font.setStrikeOut(t.font.lfStrikeOut != 0);
    p.setFont(font);
    p.setPen(fromColorRef(t.textColor));
    const QString text = QString::fromUtf8(t.text, int(strnlen(t.text, t.textLength)));
    // The angle turns the text counter-clockwise about the rectangle's centre; a quarter turn
    // lays it along the rectangle's other side.
    const int angle = ((t.angle % 3600) + 3600) % 3600;
    const bool quarter = (angle > 450 && angle < 1350) || (angle > 2250 && angle < 3150);
    p.save();
    // The clip is set before the transform, so it stays the upright rectangle on the page however
    // the text is turned.
    p.setClipRect(r);
    p.translate(QRectF(r).center());
    // With y pointing down, Qt's positive angles turn clockwise, so the sign is reversed.
    p.rotate(-angle / 10.0);
    const QSizeF size = quarter ? QSizeF(r.height(), r.width()) : QSizeF(r.width(), r.height());
    p.drawText(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               text);
    p.restore();
    return 0;
}

void drawArea(QPainter& p, const ANNOTOBJ_AREA& a)
{
    const QRect r = QRect(QPoint(a.common.rect.left, a.common.rect.top),
                          QPoint(a.common.rect.right - 1, a.common.rect.bottom - 1)).normalized();
    const QColor colour = fromColorRef(a.color);
    switch (a.common.type) {
    case 2: // a highlighter: the page shows through
        p.save();
        // Multiplying turns white into the highlight colour and leaves black black, so print under
        // the mark stays readable.
        p.setCompositionMode(QPainter::CompositionMode_Multiply);
        p.fillRect(r, colour);
        p.restore();
        break;
    case 24:
        p.fillRect(r, colour);
        break;
    default: { // 18: the frame, its width inside the rectangle
        // Four strips form the frame, each limited to the rectangle's size, so an oversized line
        // width fills it completely. QRect's bottom and right are inclusive: with bottom 29 and
        // width 3 the lower strip starts at 29 - 3 + 1 = 27.
        const int width = std::max(1, int(a.lineWidth));
        p.fillRect(QRect(r.left(), r.top(), r.width(), std::min(width, r.height())), colour);
        p.fillRect(QRect(r.left(), r.bottom() - std::min(width, r.height()) + 1, r.width(), std::min(width, r.height())),
                   colour);
        p.fillRect(QRect(r.left(), r.top(), std::min(width, r.width()), r.height()), colour);
        p.fillRect(QRect(r.right() - std::min(width, r.width()) + 1, r.top(), std::min(width, r.width()), r.height()),
                   colour);
        break;
    }
    }
}

void drawLine(QPainter& p, const ANNOTOBJ_LINE& l)
{
    if (l.pointCount == 0)
        return;
    const QColor colour = fromColorRef(l.color);
    const int width = std::max(1, int(l.lineWidth));
    QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    p.setPen(pen);
    QPolygonF points;
    // Half a pixel moves each point to its pixel's centre. The object must really hold pointCount
    // points, as its size is not known here.
    for (WORD i = 0; i < l.pointCount; ++i)
        points << QPointF(l.points[i].x + 0.5, l.points[i].y + 0.5);
    if (points.size() == 1)
        p.drawPoint(points[0]);
    else
        p.drawPolyline(points);
    if (points.size() >= 2) {
        // Heads grow with the line but are at least 8 pixels long: width 1 gives 8, width 3 gives
        // 12. The neighbouring point sets the direction.
        const double head = std::max(8.0, 4.0 * width);
        if (l.arrow & 1)
            drawArrowHead(p, points[0], points[1], head, colour);
        if (l.arrow & 2)
            drawArrowHead(p, points[points.size() - 1], points[points.size() - 2], head, colour);
    }
}

int draw(const ANNOTOBJ* object, const BITMAPINFO* info, BYTE* rows, int dpi)
{
    const BITMAPINFOHEADER& h = info->bmiHeader;
    Page page;
    page.width = h.biWidth;
    page.height = h.biHeight;
    page.bits = h.biBitCount;
    // A negative height, which marks a top-down bitmap, is refused too, because row() assumes
    // bottom-up order.
    if (page.width <= 0 || page.height <= 0 || h.biCompression != BI_RGB ||
        !(page.bits == 1 || page.bits == 4 || page.bits == 8 || page.bits == 24))
        return -1;
    page.stride = size_t(((int64_t(page.width) * page.bits + 31) / 32) * 4);
    page.rows = rows;
    if (page.bits <= 8) {
        // Zero in biClrUsed means a full palette: 2, 16 or 256 entries.
        const DWORD colours = h.biClrUsed ? h.biClrUsed : (1u << page.bits);
        if (colours == 0 || colours > (1u << page.bits))
            return -1;
        for (DWORD i = 0; i < colours; ++i) {
            const RGBQUAD& q = info->bmiColors[i];
            page.palette.push_back(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
        }
        // Pixel values beyond a short palette read as its last entry.
        page.palette.resize(size_t(1) << page.bits, page.palette.back());
    }
    // The picture in full colour, drawn on, and taken back where the drawing changed it.
    QImage canvas(page.width, page.height, QImage::Format_RGB32);
    if (canvas.isNull())
        return -4;
    for (int y = 0; y < page.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        for (int x = 0; x < page.width; ++x)
            line[x] = page.get(x, y);
    }
    const QImage before = canvas.copy();
    int result = 0;
    {
        // The inner scope ends the painter before the canvas is read back. Shapes are drawn
        // without antialiasing, and text is smoothed only on 24-bit pages, since a palette may
        // have no entries for the blended edge colours.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setRenderHint(QPainter::TextAntialiasing, page.bits > 8);
        if (isText(object->type))
            result = drawText(p, *reinterpret_cast<const ANNOTOBJ_TEXT*>(object), dpi);
        else if (isArea(object->type))
            drawArea(p, *reinterpret_cast<const ANNOTOBJ_AREA*>(object));
        else if (isLine(object->type))
            drawLine(p, *reinterpret_cast<const ANNOTOBJ_LINE*>(object));
        else
            result = -1;
    }
    if (result != 0)
        return result;
    for (int y = 0; y < page.height; ++y) {
        const auto* now = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        const auto* was = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        // Skipping equal pixels matters on palette pages: a rewrite could change the index of a
        // pixel whose colour occurs twice in the palette.
        for (int x = 0; x < page.width; ++x)
            if (now[x] != was[x])
                page.set(x, y, now[x]);
    }
    return 0;
}

} // namespace

// The size of rows is not passed, so the caller must supply stride times height bytes, and an
// object as large as its type requires.
extern "C" int imfd_edit2image(HANDLE, const ANNOTOBJ* object, const BITMAPINFO* info, BYTE* rows, int dpi)
{
    if (!object || !info || !rows)
        return -1;
    try {
        return draw(object, info, rows, dpi);
    } catch (const std::bad_alloc&) {
        return -4;
    } catch (...) {
        return -1;
    }
}
