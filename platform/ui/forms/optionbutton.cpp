#include "platform/ui/forms/optionbutton.h"

#include <QRadioButton>
#include <QString>

namespace kv::ui::forms {

namespace {

// The option buttons sharing a container with `self`, itself included.
std::vector<OptionButton*> optionGroup(const OptionButton& self)
{
    std::vector<OptionButton*> group;
    for (Control* c : self.form().controls())
        if (auto* o = dynamic_cast<OptionButton*>(c); o && o->container() == self.container())
            group.push_back(o);
    return group;
}

} // namespace

OptionButton::OptionButton(Form& f, const std::string& name, int index, Control* container)
    : Control(f, name, index, container)
{
    auto* b = new QRadioButton(parentWidget());
    // The group is kept here, by container, not by Qt's parent-widget grouping: a loaded element
    // or a control placed on the form directly must still follow the runtime's rule.
    b->setAutoExclusive(false);
    QObject::connect(b, &QRadioButton::clicked, b, [this](bool) {
        // A user's click always selects, and fires Click even on the selected option.
        if (m_value) {
            showChecked(true);
            fireClick();
        } else {
            setValue(true);
        }
    });
    setWidget(b);
}

void OptionButton::setCaption(const std::string& c)
{
    m_caption = c;
    static_cast<QRadioButton*>(widget())->setText(QString::fromStdString(c));
}

void OptionButton::showChecked(bool v)
{
    if (auto* b = static_cast<QRadioButton*>(widget()))
        b->setChecked(v);
}

void OptionButton::setValue(bool v)
{
    if (!v) {
        m_value = false;
        showChecked(false);
        return;
    }
    if (m_value) {
        showChecked(true);
        return;
    }
    for (OptionButton* o : optionGroup(*this))
        if (o != this && o->m_value) {
            o->m_value = false;
            o->showChecked(false);
        }
    m_value = true;
    showChecked(true);
    fireClick();
}

OptionButton* OptionButton::selectedInGroup() const
{
    for (OptionButton* o : optionGroup(*this))
        if (o->m_value)
            return o;
    return nullptr;
}

Control* OptionButton::loadCopy(int index) { return &form().add<OptionButton>(name(), index, container()); }

void OptionButton::copyFrom(const Control& other)
{
    Control::copyFrom(other);
    setCaption(static_cast<const OptionButton&>(other).m_caption);
}

} // namespace kv::ui::forms
