#pragma once
// An option button: one choice of a group. The group is every option button of the form with the
// same container (a frame or picture box, or the form itself), as on Windows: selecting one clears
// the others of its container and leaves other containers alone.

#include "platform/ui/forms/forms.h"

namespace kv::ui::forms {

class OptionButton : public Control {
public:
    OptionButton(Form& f, const std::string& name, int index, Control* container);
    const std::string& caption() const { return m_caption; }
    void setCaption(const std::string& c);
    bool value() const { return m_value; }
    // True selects this option, clears the rest of its group and fires Click when it was not
    // selected; False only clears it (no event).
    void setValue(bool v);
    // The selected option of the group this one belongs to; nullptr when none is.
    OptionButton* selectedInGroup() const;
    Control* loadCopy(int index) override;

protected:
    void copyFrom(const Control& other) override;

private:
    void showChecked(bool v);
    std::string m_caption;
    bool m_value = false;
};

} // namespace kv::ui::forms
