#pragma once
// A spin edit: a whole number between a minimum and a maximum, stepped by an increment, typed
// with at most MaxLength digits. Changing the value fires Change.

#include "platform/ui/forms/forms.h"

namespace kv::ui::forms {

class SpinEdit : public Control {
public:
    SpinEdit(Form& f, const std::string& name, int index, Control* container);
    int value() const { return m_value; }
    // Clamped to the range; fires Change when it changes.
    void setValue(int v);
    void setRange(int minimum, int maximum);
    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    void setIncrement(int step);
    int increment() const { return m_step; }
    void setMaxLength(int digits);
    // One step up (+1) or down (-1), as the arrows do.
    void step(int direction);

private:
    int m_value = 0, m_min = 0, m_max = 100, m_step = 1;
    bool m_syncing = false;
};

} // namespace kv::ui::forms
