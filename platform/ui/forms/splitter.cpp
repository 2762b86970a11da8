/*
 * Places a bar between two controls and resizes both to meet it. The bar's widget turns mouse
 * movement into offsets for the control, and setPosition limits the place, lays out the neighbours
 * and calls `moved`.
 */
#include "platform/ui/forms/splitter.h"

#include <QFrame>
#include <QMouseEvent>
#include <algorithm>

namespace kv::ui::forms {

namespace {

// The bar's widget hands its drags to the control.
class SplitterBar : public QFrame {
public:
    SplitterBar(QWidget* parent, Splitter& owner) : QFrame(parent), m_owner(owner)
    {
        setCursor(owner.vertical() ? Qt::SplitHCursor : Qt::SplitVCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override { m_from = pick(e); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!(e->buttons() & Qt::LeftButton))
            return;
        const int now = pick(e);
        m_owner.dragBy(now - m_from);
    }

private:
    int pick(QMouseEvent* e) const
    {
        // Global coordinates less the bar's own position give the grab point, which stays valid
        // while the bar moves. Grabbed at 105 with the bar at 100, it is 5; the pointer at 125
        // gives 25, a drag of 20, and with the bar at 120 it is 5 again.
        const QPoint p = e->globalPosition().toPoint();
        return m_owner.vertical() ? p.x() - m_owner.left() : p.y() - m_owner.top();
    }
    Splitter& m_owner;
    int m_from = 0;
};

} // namespace

Splitter::Splitter(Form& f, const std::string& name, int index, Control* container, bool vertical)
    : Control(f, name, index, container), m_vertical(vertical)
{
    setWidget(new SplitterBar(parentWidget(), *this));
}

void Splitter::setControls(Control* before, Control* after)
{
    m_before = before;
    m_after = after;
}

void Splitter::setPosition(int pixels)
{
    const int thick = m_vertical ? width() : height();
    int low = m_min, high = pixels;
    if (m_before)
        low = (m_vertical ? m_before->left() : m_before->top()) + m_min;
    if (m_after) {
        const int end = m_vertical ? m_after->left() + m_after->width() : m_after->top() + m_after->height();
        high = end - m_min - thick;
    }
    // When the space is too small for both minimums, high falls below low and low wins, so the
    // first control keeps its minimum.
    pixels = std::max(low, std::min(pixels, std::max(low, high)));
    if (pixels == position() && m_before && m_after)
        return;
    if (m_vertical) {
        // The far edge stays fixed, so the second control loses the width that the first one
        // gains.
        const int end = m_after ? m_after->left() + m_after->width() : 0;
        move(pixels, top());
        if (m_before)
            m_before->setWidth(pixels - m_before->left());
        if (m_after)
            m_after->move(pixels + thick, m_after->top(), end - pixels - thick, m_after->height());
    } else {
        const int end = m_after ? m_after->top() + m_after->height() : 0;
        move(left(), pixels);
        if (m_before)
            m_before->setHeight(pixels - m_before->top());
        if (m_after)
            m_after->move(m_after->left(), pixels + thick, m_after->width(), end - pixels - thick);
    }
    if (moved)
        moved(*this);
}

} // namespace kv::ui::forms
