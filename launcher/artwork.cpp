/*
 * Paints the launcher's pictures in memory with QPainter, each call returning a new image and
 * keeping no state between calls. The two backgrounds share one panel routine and differ in size
 * and colours, while the tray icon is a small captionless button with three lines drawn over it.
 * Sizes come from the header's constants or from the caller, so pictures and window layout stay in
 * step.
 */
#include "launcher/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace klaunchz::artwork {

namespace {

QImage panel(int w, int h, QColor top, QColor bottom)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    // Square outside, as the window is; the rounded frame is drawn inside it.
    p.fillRect(img.rect(), g);
    QPainterPath path;
    // The half-pixel offset centres the one-pixel pen on whole pixels, which keeps the straight
    // edges sharp under antialiasing.
    path.addRoundedRect(QRectF(2.5, 2.5, w - 5, h - 5), 8, 8);
    p.setPen(QPen(QColor(170, 190, 220), 1));
    p.drawPath(path);
    return img;
}

} // namespace

QImage barBackground() { return panel(kBarWidth, kBarHeight, QColor(70, 110, 160), QColor(30, 50, 85)); }
QImage chooserBackground() { return panel(kChooserWidth, kChooserHeight, QColor(80, 120, 170), QColor(35, 55, 95)); }

QImage button(int w, int h, const char* caption, int look)
{
    // Indexed by look without a check, so look has to be 0 to 2. The pressed pair runs from dark
    // to light, the reverse of the other two.
    static const QColor faces[3][2] = {
        {QColor(235, 240, 248), QColor(180, 195, 215)},
        {QColor(255, 244, 200), QColor(240, 200, 90)},
        {QColor(200, 170, 80), QColor(250, 225, 150)},
    };
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the corners outside the rounded face are not
    // painted later.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, faces[look][0]);
    g.setColorAt(1, faces[look][1]);
    const qreal radius = w < 30 ? 3 : 8;
    p.setBrush(g);
    p.setPen(QPen(look == 2 ? QColor(90, 70, 20) : QColor(60, 80, 110), 1));
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), radius, radius);
    if (caption && *caption) {
        QFont f = p.font();
        f.setPixelSize(w < 30 ? 11 : 12);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(20, 30, 50));
        // A pressed caption moves one pixel right and down with the reversed shading.
        const int shift = look == 2 ? 1 : 0;
        p.drawText(QRect(shift, shift, w, h), Qt::AlignCenter | Qt::TextWordWrap, QString::fromUtf8(caption));
    }
    return img;
}

QImage arrow(bool pointsLeft)
{
    QImage img(kArrowWidth, kArrowHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(250, 220, 120));
    p.setPen(Qt::NoPen);
    const QPointF left[] = {{1, 7.5}, {12, 1}, {12, 14}};
    const QPointF right[] = {{12, 7.5}, {1, 1}, {1, 14}};
    p.drawPolygon(pointsLeft ? left : right, 3);
    return img;
}

QImage trayIcon()
{
    QImage img = button(16, 16, "", 1);
    QPainter p(&img);
    p.setPen(QPen(QColor(30, 50, 85), 2));
    p.drawLine(4, 5, 12, 5);
    p.drawLine(4, 8, 12, 8);
    p.drawLine(4, 11, 12, 11);
    return img;
}

} // namespace klaunchz::artwork
