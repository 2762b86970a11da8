/*
 * Shows a reduced page and turns drags of its frame into scroll positions. The constructor gives
 * the PanFrame the sizes of bitmap, page and viewport and the current scroll values; press and
 * move feed it points in this window, and what move returns goes to the view's scroll bars.
 */
#include "viewer/app/panwnd.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

CPanWnd::CPanWnd(QAbstractScrollArea* view, QSize total, const QImage& bitmap, std::function<void()> onClosed)
    : QWidget(view, Qt::Tool), m_view(view), m_bitmap(bitmap), m_onClosed(std::move(onClosed))
{
    setWindowTitle(QStringLiteral("パンウィンドウ"));
    setFixedSize(bitmap.size());
    setFocusPolicy(Qt::StrongFocus);
    const QSize client = view->viewport()->size();
    m_frame.emplace(bitmap.width(), bitmap.height(), total.width(), total.height(), client.width(), client.height(),
                    view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
}

void CPanWnd::CloseQuietly()
{
    // Emptied first, as close() can take the focus away and focusOutEvent would then notify.
    m_onClosed = {};
    close();
}

void CPanWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, m_bitmap);
    // The frame keeps red and green and drops the blue of the picture under it (AND with yellow).
    const RECT& f = m_frame->frame();
    p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    // RECT leaves out its right and bottom edges while this QRect form includes them: left 10 and
    // right 30 cover 10 to 29.
    p.fillRect(QRect(QPoint(f.left, f.top), QPoint(f.right - 1, f.bottom - 1)), QColor(255, 255, 0));
}

void CPanWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_frame->press({LONG(event->position().x()), LONG(event->position().y())});
}

void CPanWnd::mouseMoveEvent(QMouseEvent* event)
{
    const auto scroll = m_frame->move({LONG(event->position().x()), LONG(event->position().y())});
    if (!scroll)
        return;
    m_view->horizontalScrollBar()->setValue(scroll->x);
    m_view->verticalScrollBar()->setValue(scroll->y);
    update();
}

void CPanWnd::mouseReleaseEvent(QMouseEvent*) { m_frame->release(); }

void CPanWnd::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (auto notify = std::move(m_onClosed))
        notify();
    // A moved-from std::function may still hold something, so it is emptied before close() can
    // bring focusOutEvent again.
    m_onClosed = {};
    close();
}
