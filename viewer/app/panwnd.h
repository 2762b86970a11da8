#pragma once
// CPanWnd: the pan window, a small floating window with the whole page reduced and a frame over
// the part the view shows; dragging the frame scrolls the view. It closes itself when it loses the
// focus and then tells the view (onClosed).

#include "viewer/logic/panframe.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractScrollArea;

class CPanWnd : public QWidget {
public:
    // view: the scroll view it pans, of total size `total`; bitmap: the page reduced.
    CPanWnd(QAbstractScrollArea* view, QSize total, const QImage& bitmap, std::function<void()> onClosed = {});
    const kvview::PanFrame& frame() const { return *m_frame; }
    // CloseQuietly: closes without telling the view.
    void CloseQuietly();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QAbstractScrollArea* m_view;
    QImage m_bitmap;
    std::optional<kvview::PanFrame> m_frame;
    std::function<void()> m_onClosed;
};
