/*
 * Paints small 16 by 16 toolbar pictures in code and looks them up by a text key. A table ties
 * each key to a drawing function; a request creates a transparent image, finds the key and runs
 * its function on a painter over that image. The functions share a few helpers for common shapes
 * and a small set of colours. Helpers leave their pen, brush and font set on the painter, so
 * whatever draws next must set what it needs, and later shapes cover earlier ones. An unknown key
 * yields a blank image rather than an error.
 */
#include "card/mainwindow/toolpictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

const QColor kInk(32, 32, 32);
const QColor kPaper(255, 255, 255);
const QColor kBlue(30, 80, 200);
const QColor kGreen(20, 140, 60);
const QColor kRed(200, 40, 40);
const QColor kYellow(240, 200, 40);
const QColor kCard(250, 245, 225);

using Draw = std::function<void(QPainter&)>;

// A business card: the suite's sign for "a card".
void card(QPainter& p, QRectF r = QRectF(1.5, 4.5, 13, 8))
{
    // Coordinates ending in .5 put a one-unit pen exactly over one pixel row or column, which
    // keeps edges crisp under antialiasing. The default rectangle has edges at 1.5 and 14.5, so
    // its outline fills columns 1 and 14.
    p.setPen(QPen(kInk, 1));
    p.setBrush(kCard);
    p.drawRect(r);
    p.drawLine(QPointF(r.left() + 2, r.top() + 2.5), QPointF(r.left() + 7, r.top() + 2.5));
    p.drawLine(QPointF(r.left() + 2, r.top() + 5), QPointF(r.right() - 2, r.top() + 5));
}

void page(QPainter& p, QRectF r = QRectF(3.5, 1.5, 9, 13))
{
    p.setPen(QPen(kInk, 1));
    p.setBrush(kPaper);
    p.drawRect(r);
}

void arrow(QPainter& p, QPointF from, QPointF to, const QColor& c)
{
    p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    const QPointF d = to - from;
    // The lower limit of 1 prevents division by zero when both ends coincide; the head then
    // collapses to a point. Ends less than one unit apart also give a smaller head.
    const double len = std::max(1.0, std::hypot(d.x(), d.y()));
    const QPointF u(d.x() / len, d.y() / len), n(-u.y(), u.x());
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The head is five units long and reaches two units past "to", so callers must leave room for
    // it. From (5, 10) to (6.5, 12) the length is 2.5, u is (0.6, 0.8) and the point lands at
    // (7.7, 13.6).
    p.drawPolygon(QPolygonF({to + u * 2, to - u * 3 + n * 3, to - u * 3 - n * 3}));
}

// A turning arrow: an arc with its head; clockwise or not.
void turn(QPainter& p, int spanDegrees, bool clockwise)
{
    p.setPen(QPen(kBlue, 2));
    p.setBrush(Qt::NoBrush);
    const QRectF r(3, 3, 10, 10);
    // Qt measures arc angles in sixteenths of a degree, with zero at three o'clock and positive
    // values running counter-clockwise. The arc therefore starts at the top, and a clockwise turn
    // needs a negative span.
    const int start = 90 * 16;
    const int span = (clockwise ? -spanDegrees : spanDegrees) * 16;
    p.drawArc(r, start, span);
    const double end = (90 + (clockwise ? -spanDegrees : spanDegrees)) * 3.14159265358979 / 180.0;
    // Recomputes the arc's end from centre (8, 8) and radius 5, which must match the rectangle
    // above. Sine is subtracted because y grows downwards. A clockwise 270 ends at -180 degrees,
    // so the point is (3, 8), the left side of the ring.
    const QPointF tip(8 + 5 * std::cos(end), 8 - 5 * std::sin(end));
    // Direction of travel at the arc's end, so the head continues the curve. For clockwise 270 it
    // is (0, -1), straight up from the left side; the other sense needs both signs reversed.
    const QPointF tangent = clockwise ? QPointF(std::sin(end), std::cos(end)) : QPointF(-std::sin(end), -std::cos(end));
    const QPointF n(-tangent.y(), tangent.x());
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawPolygon(QPolygonF({tip + tangent * 3, tip - n * 3, tip + n * 3}));
}

void magnifier(QPainter& p, QPointF c = QPointF(6.5, 6.5), double r = 4)
{
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(kPaper);
    p.drawEllipse(c, r, r);
    p.setPen(QPen(kInk, 2.5, Qt::SolidLine, Qt::RoundCap));
    // The handle starts at 0.75 of the radius on both axes, about 1.06 radii from the centre and
    // so just outside the rim. Its far end is fixed, so moving the lens changes the handle's slant
    // and length.
    p.drawLine(c + QPointF(r * 0.75, r * 0.75), QPointF(14.5, 14.5));
}

void bar(QPainter& p, double x)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRect(QRectF(x, 4, 2, 8));
}

void triangle(QPainter& p, double x, bool right)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    // In both directions x is the left edge and the shape is five units wide, so callers can place
    // it beside a bar without regard to where it points.
    if (right)
        p.drawPolygon(QPolygonF({QPointF(x, 3.5), QPointF(x + 5, 8), QPointF(x, 12.5)}));
    else
        p.drawPolygon(QPolygonF({QPointF(x + 5, 3.5), QPointF(x, 8), QPointF(x + 5, 12.5)}));
}

void letters(QPainter& p, const QString& text, const QColor& c, int pixelSize, QRectF r = QRectF(0, 0, 16, 16))
{
    QFont f = p.font();
    // A pixel size keeps the glyph in proportion to the 16-pixel image, whatever the screen's
    // resolution setting.
    f.setPixelSize(pixelSize);
    f.setBold(true);
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, text);
}

void ocrEye(QPainter& p)
{
    card(p, QRectF(0.5, 5.5, 11, 8));
    p.setPen(QPen(kBlue, 1));
    p.setBrush(kPaper);
    // The eye spans 7.5 to 15.5 across and overlaps the card's upper right corner, so the card has
    // to be drawn first.
    p.drawEllipse(QPointF(11.5, 4.5), 4, 2.5);
    p.setBrush(kBlue);
    p.drawEllipse(QPointF(11.5, 4.5), 1.3, 1.3);
}

const std::map<std::string, Draw>& pictures()
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. Keys match exactly, including case and spelling; altering one here makes
    // lookups with the old text miss.
    static const std::map<std::string, Draw> all = {
        {"NewData", [](QPainter& p) {
             card(p);
             p.setPen(QPen(kYellow.darker(130), 1));
             p.setBrush(kYellow);
             p.drawPolygon(QPolygonF({QPointF(13, 0.5), QPointF(14.2, 3), QPointF(15.5, 3.5), QPointF(14.2, 4.2),
                                      QPointF(13, 6.5), QPointF(11.8, 4.2), QPointF(10.5, 3.5), QPointF(11.8, 3)}));
         }},
        {"FileRead", [](QPainter& p) {
             p.setPen(QPen(kYellow.darker(160), 1));
             p.setBrush(kYellow);
             p.drawPolygon(QPolygonF({QPointF(1.5, 4.5), QPointF(6, 4.5), QPointF(7.5, 6), QPointF(14.5, 6),
                                      QPointF(14.5, 13.5), QPointF(1.5, 13.5)}));
             // The lighter front flap shares the bottom edge of the back shape and is painted over
             // it, keeping the same outline pen.
             p.setBrush(kYellow.lighter(120));
             p.drawPolygon(QPolygonF({QPointF(3.5, 8), QPointF(15.5, 8), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
         }},
        {"ImageScan", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(QColor(180, 180, 190));
             p.drawRect(QRectF(1.5, 8.5, 13, 5));
             p.setBrush(QColor(120, 200, 240));
             p.drawRect(QRectF(3.5, 6.5, 9, 2));
             // Drawn after the lid so the sheet hides part of it. The helper leaves the ink pen
             // set, hence the new pen for the green line.
             page(p, QRectF(4.5, 1.5, 7, 5));
             p.setPen(QPen(kGreen, 1));
             p.drawLine(QPointF(3, 11), QPointF(13, 11));
         }},
        {"OutPut", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(QColor(200, 200, 200));
             p.drawRect(QRectF(1.5, 6.5, 13, 6));
             // The sheets overlap the body's top and bottom edges and must follow it to look as if
             // they pass through.
             page(p, QRectF(4.5, 1.5, 7, 5));
             page(p, QRectF(4.5, 10.5, 7, 5));
             p.setPen(QPen(kGreen, 1));
             p.drawPoint(QPointF(12.5, 8.5));
         }},
        {"SaveAs", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(kBlue);
             p.drawRect(QRectF(1.5, 1.5, 13, 13));
             p.setBrush(kPaper);
             p.drawRect(QRectF(4.5, 1.5, 7, 5));
             p.setBrush(QColor(200, 200, 200));
             p.drawRect(QRectF(4.5, 9.5, 7, 5));
         }},
        {"AppExec", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(QColor(220, 220, 240));
             p.drawRect(QRectF(0.5, 2.5, 8, 6));
             p.drawRect(QRectF(7.5, 8.5, 8, 6));
             arrow(p, QPointF(5, 10), QPointF(6.5, 12), kRed);
             arrow(p, QPointF(10, 6), QPointF(12, 7), kRed);
         }},
        {"Search", [](QPainter& p) { magnifier(p); }},
        {"EasySearch", [](QPainter& p) {
             // A radius of 3 instead of the default 4 leaves more room for the bolt, which is
             // painted over the lens.
             magnifier(p, QPointF(6.5, 6.5), 3);
             p.setPen(Qt::NoPen);
             p.setBrush(kYellow.darker(120));
             p.drawPolygon(QPolygonF({QPointF(12, 1), QPointF(9, 6), QPointF(11.5, 6), QPointF(10, 10),
                                      QPointF(15, 4), QPointF(12.5, 4), QPointF(14, 1)}));
         }},
        {"FormSet", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(kPaper);
             p.drawRect(QRectF(1.5, 1.5, 13, 13));
             p.setBrush(QColor(180, 210, 250));
             for (int row = 0; row < 3; ++row) {
                 // Rows are 3.5 units apart, with tops at 3.5, 7 and 10.5; the last ends at 12.5,
                 // inside the frame's lower edge at 14.5.
                 p.drawRect(QRectF(3.5, 3.5 + row * 3.5, 3, 2));
                 p.drawRect(QRectF(7.5, 3.5 + row * 3.5, 5, 2));
             }
         }},
        {"DetailsView", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             for (int row = 0; row < 4; ++row) {
                 p.setBrush(kBlue);
                 p.drawRect(QRectF(1.5, 2.5 + row * 3.5, 2, 2));
                 // The line sits one unit below the top of its two-unit square, level with the
                 // square's middle.
                 p.drawLine(QPointF(5.5, 3.5 + row * 3.5), QPointF(14.5, 3.5 + row * 3.5));
             }
         }},
        {"SamenailView", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(kCard);
             for (int r = 0; r < 2; ++r)
                 for (int c = 0; c < 2; ++c)
                     p.drawRect(QRectF(1.5 + c * 7, 1.5 + r * 7, 5, 5));
         }},
        {"RecogView", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(kPaper);
             p.drawRect(QRectF(0.5, 2.5, 6, 11));
             for (int row = 0; row < 3; ++row)
                 p.drawLine(QPointF(2, 5 + row * 3), QPointF(5, 5 + row * 3));
             card(p, QRectF(7.5, 4.5, 8, 6));
         }},
        {"L90", [](QPainter& p) { turn(p, 270, false); }},
        {"R180", [](QPainter& p) {
             turn(p, 180, true);
             // The text box is centred on (8, 8), the same centre as the ring drawn by turn.
             letters(p, "2", kInk, 7, QRectF(4, 4, 8, 8));
         }},
        {"R90", [](QPainter& p) { turn(p, 270, true); }},
        {"MHORZ", [](QPainter& p) {
             p.setPen(QPen(kInk, 1, Qt::DashLine));
             p.drawLine(QPointF(8, 0), QPointF(8, 16));
             p.setPen(Qt::NoPen);
             p.setBrush(kBlue);
             p.drawPolygon(QPolygonF({QPointF(1, 8), QPointF(6, 3), QPointF(6, 13)}));
             p.setBrush(kBlue.lighter(160));
             // The paler triangle mirrors the first across the dashed axis at x = 8: each x
             // becomes 16 - x, so 1 turns into 15 and 6 into 10. Move both together.
             p.drawPolygon(QPolygonF({QPointF(15, 8), QPointF(10, 3), QPointF(10, 13)}));
         }},
        {"MVERT", [](QPainter& p) {
             p.setPen(QPen(kInk, 1, Qt::DashLine));
             p.drawLine(QPointF(0, 8), QPointF(16, 8));
             p.setPen(Qt::NoPen);
             p.setBrush(kBlue);
             p.drawPolygon(QPolygonF({QPointF(8, 1), QPointF(3, 6), QPointF(13, 6)}));
             p.setBrush(kBlue.lighter(160));
             // The same reflection across y = 8, with each y becoming 16 - y.
             p.drawPolygon(QPolygonF({QPointF(8, 15), QPointF(3, 10), QPointF(13, 10)}));
         }},
        {"Help", [](QPainter& p) {
             p.setPen(QPen(kBlue, 1));
             p.setBrush(kPaper);
             p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
             letters(p, "?", kBlue, 12);
         }},
        {"CmdDown", [](QPainter& p) {
             p.setPen(QPen(kYellow.darker(160), 1));
             p.setBrush(kYellow);
             p.drawRect(QRectF(1.5, 3.5, 10, 8));
             p.setPen(Qt::NoPen);
             p.setBrush(kInk);
             p.drawPolygon(QPolygonF({QPointF(10, 11), QPointF(15.5, 11), QPointF(12.75, 15)}));
         }},
        {"TopPage", [](QPainter& p) {
             bar(p, 3);
             // The bar covers 3 to 5 and the triangle starts at 6, leaving a one-unit gap; the
             // picture for the last page keeps the same gap on the other side.
             triangle(p, 6, false);
         }},
        {"BeforPage", [](QPainter& p) { triangle(p, 5.5, false); }},
        {"NextPage", [](QPainter& p) { triangle(p, 5.5, true); }},
        {"LastPage", [](QPainter& p) {
             triangle(p, 5, true);
             bar(p, 11);
         }},
        {"OCRExec", [](QPainter& p) { ocrEye(p); }},
        {"OCRAuto", [](QPainter& p) {
             // This second card goes first so that the card and eye that follow partly cover it
             // and it appears to lie behind.
             card(p, QRectF(3.5, 1.5, 11, 7));
             ocrEye(p);
         }},
        {"OCRSet", [](QPainter& p) {
             ocrEye(p);
             p.setPen(QPen(kRed, 1.5));
             p.drawLine(QPointF(2, 15), QPointF(8, 15));
             p.drawLine(QPointF(5, 12), QPointF(5, 15));
         }},
        {"OCRJapanese", [](QPainter& p) { letters(p, QStringLiteral("あ"), kRed, 13); }},
        {"OCREnglish", [](QPainter& p) { letters(p, QStringLiteral("A"), kBlue, 13); }},
        {"SizeUp", [](QPainter& p) {
             magnifier(p);
             p.setPen(QPen(kInk, 1));
             // The strokes cross at (6.5, 6.5), the default lens centre of magnifier; changing
             // that default means moving them too, here and in the minus picture below.
             p.drawLine(QPointF(4.5, 6.5), QPointF(8.5, 6.5));
             p.drawLine(QPointF(6.5, 4.5), QPointF(6.5, 8.5));
         }},
        {"SizeDown", [](QPainter& p) {
             magnifier(p);
             p.setPen(QPen(kInk, 1));
             p.drawLine(QPointF(4.5, 6.5), QPointF(8.5, 6.5));
         }},
        {"Face", [](QPainter& p) {
             card(p);
             letters(p, "1", kRed, 8, QRectF(9, 5, 6, 7));
         }},
        {"Back", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(QColor(210, 205, 190));
             // Uses the same rectangle as the default card, but darker and without the text lines,
             // so the two sides line up when one picture replaces the other.
             p.drawRect(QRectF(1.5, 4.5, 13, 8));
             letters(p, "2", kBlue, 8, QRectF(9, 5, 6, 7));
         }},
    };
    return all;
}

} // namespace

QImage NinToolPicture(const std::string& key)
{
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so this clearing must come before any painting; it is
    // also what makes the result for an unknown key fully transparent.
    img.fill(Qt::transparent);
    const auto& all = pictures();
    const auto it = all.find(key);
    if (it == all.end())
        return img;
    QPainter p(&img);
    // Smooths the slanted and round shapes, and lets coordinates that fall between pixels blend
    // instead of snapping.
    p.setRenderHint(QPainter::Antialiasing);
    it->second(p);
    return img;
}

bool NinToolPictureDrawn(const std::string& key)
{
    // Consults the same table as the drawing function, so callers can tell an unknown key from a
    // known one without inspecting the image for blankness.
    return pictures().count(key) != 0;
}
