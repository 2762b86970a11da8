// The printer control's page on screen.
#include "platform/print/printpreview.h"

#include "platform/print/printctl.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kv::print {

PrinterPreview::PrinterPreview(PrinterControl& control, QWidget* parent) : QWidget(parent), m_control(control)
{
    setAutoFillBackground(true);
}

double PrinterPreview::dpi() const
{
    // Zoom 100 is the paper's size on a screen of the widget's own resolution.
    return logicalDpiX() * std::clamp(m_control.Zoom, 25, 200) / 100.0;
}

QSize PrinterPreview::sizeHint() const
{
    const double scale = dpi() / 1440.0;
    return QSize(int(std::lround(m_control.sheetWidth() * scale)), int(std::lround(m_control.sheetHeight() * scale)));
}

void PrinterPreview::refresh()
{
    resize(sizeHint());
    updateGeometry();
    update();
}

void PrinterPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(QPoint(0, 0), sizeHint()), Qt::white);
    m_control.renderPage(p, m_control.PreviewPage, dpi());
}

} // namespace kv::print
