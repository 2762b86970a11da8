/*
 * Shows a row of flat buttons, one per candidate panel, and reports clicks on them through
 * panelClick. Callers number the panels from 1 while m_panels counts from 0, and an index out of
 * range is ignored or reads as an empty value. The setters store into the Panel first and then
 * call sync, which copies the whole entry to its button.
 */
#include "card/KV5CARD/kvkouho.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

namespace kv5card {

KvKouho::KvKouho(kv::ui::forms::Form& f, const std::string& name, int index, kv::ui::forms::Control* container)
    : Control(f, name, index, container)
{
    auto* bar = new QWidget(parentWidget());
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    for (int i = 0; i < kPanels; ++i) {
        auto* b = new QPushButton(bar);
        b->setFlat(true);
        // Without this a click would move the keyboard focus from the box being edited to the
        // button.
        b->setFocusPolicy(Qt::NoFocus);
        b->setVisible(false);
        row->addWidget(b);
        // The button is also the connection's context object, so the connection ends with it; i +
        // 1 is the caller's numbering.
        QObject::connect(b, &QPushButton::clicked, b, [this, i] { clickPanel(i + 1); });
        m_panels[std::size_t(i)].button = b;
    }
    row->addStretch(1);
    setWidget(bar);
}

void KvKouho::applyGeometry() { Control::applyGeometry(); }

bool KvKouho::panelsVisible(int i) const { return i >= 1 && i <= kPanels && m_panels[std::size_t(i - 1)].visible; }

void KvKouho::setPanelsVisible(int i, bool v)
{
    if (i < 1 || i > kPanels)
        return;
    m_panels[std::size_t(i - 1)].visible = v;
    sync(m_panels[std::size_t(i - 1)]);
}

std::string KvKouho::panelsCaption(int i) const
{
    return i >= 1 && i <= kPanels ? m_panels[std::size_t(i - 1)].caption : std::string();
}

void KvKouho::setPanelsCaption(int i, const std::string& c)
{
    if (i < 1 || i > kPanels)
        return;
    m_panels[std::size_t(i - 1)].caption = c;
    sync(m_panels[std::size_t(i - 1)]);
}

int KvKouho::panelsState(int i) const { return i >= 1 && i <= kPanels ? m_panels[std::size_t(i - 1)].state : 0; }

void KvKouho::setPanelsState(int i, int state)
{
    if (i < 1 || i > kPanels)
        return;
    m_panels[std::size_t(i - 1)].state = state;
    sync(m_panels[std::size_t(i - 1)]);
}

void KvKouho::sync(Panel& p)
{
    if (!p.button)
        return;
    p.button->setText(QString::fromStdString(p.caption));
    p.button->setVisible(p.visible);
    // State 2 is the candidate chosen from the keyboard: drawn pressed, so it stands out.
    p.button->setFlat(p.state != 2);
    p.button->setDown(p.state == 2);
}

// Button clicks end up here, and code can call it directly, hence the check of both conditions.
// True means the panel could be clicked, even when no panelClick handler is set.
bool KvKouho::clickPanel(int i)
{
    if (!panelsVisible(i) || !effectiveEnabled())
        return false;
    if (panelClick)
        panelClick(*this, i);
    return true;
}

} // namespace kv5card
