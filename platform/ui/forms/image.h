#pragma once
// A picture on its container's face, as a form's image control shows one: no ground and no frame
// of its own, the picture drawn at the control's top left. Dialogs show the picture of a message
// box's kind or a program's icon with it, the same pictures the message boxes and the desktop
// show.

#include "platform/ui/forms/forms.h"
#include "platform/ui/msgbox.h"

#include <QImage>

#include <string_view>

namespace kv::ui::forms {

class Image : public Control {
public:
    Image(Form& f, const std::string& name, int index, Control* container);
    void setPicture(const QImage& picture);
    // Null when the control shows nothing.
    QImage picture() const;
    // The picture a message box of this kind shows beside its text, at the control's size.
    void setMessageIcon(MessageIcon icon);
    // The icon of one of the suite's programs by its desktop name ("kelvara-card"), at the
    // control's size. False, and no picture, when the suite has no icon of that name.
    bool setProgramIcon(std::string_view name);

protected:
    void copyFrom(const Control& other) override;
};

} // namespace kv::ui::forms
