/*
 * Holds the value in m_value with a QSpinBox as its face: the user's changes come in through
 * valueChanged, while changes from code are written to the box under m_syncing, so that each fires
 * Change once.
 */
#include "platform/ui/forms/spinedit.h"

#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>

namespace kv::ui::forms {

SpinEdit::SpinEdit(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    auto* box = new QSpinBox(parentWidget());
    box->setRange(m_min, m_max);
    QObject::connect(box, qOverload<int>(&QSpinBox::valueChanged), box, [this](int v) {
        if (m_syncing || v == m_value)
            return;
        m_value = v;
        fireChange();
    });
    setWidget(box);
}

void SpinEdit::setValue(int v)
{
    v = std::clamp(v, m_min, m_max);
    if (v == m_value)
        return;
    m_value = v;
    m_syncing = true;
    static_cast<QSpinBox*>(widget())->setValue(v);
    m_syncing = false;
    fireChange();
}

void SpinEdit::setRange(int minimum, int maximum)
{
    m_min = minimum;
    m_max = std::max(minimum, maximum);
    // Narrowing the range can make the box change its own value. That signal is ignored and
    // setValue then clamps m_value: 50 under a new range of 0 to 10 becomes 10, with one Change.
    m_syncing = true;
    static_cast<QSpinBox*>(widget())->setRange(m_min, m_max);
    m_syncing = false;
    setValue(m_value);
}

void SpinEdit::setIncrement(int s)
{
    m_step = s > 0 ? s : 1;
    static_cast<QSpinBox*>(widget())->setSingleStep(m_step);
}

void SpinEdit::setMaxLength(int digits)
{
    if (auto* edit = static_cast<QSpinBox*>(widget())->findChild<QLineEdit*>())
        edit->setMaxLength(digits > 0 ? digits : 32767);
}

void SpinEdit::step(int direction) { setValue(m_value + (direction >= 0 ? m_step : -m_step)); }

} // namespace kv::ui::forms
