/*
 * Shows a picture in a QLabel, whose pixmap is the one place the picture is held here. Images,
 * message icons and program icons all end as that pixmap, so each setter replaces what the one
 * before it showed. Reading the picture back or copying it to another control starts from the same
 * pixmap.
 */
#include "platform/ui/forms/image.h"

#include "platform/ui/toolpictures.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QStyle>

#include <algorithm>

namespace kv::ui::forms {

namespace {

QStyle::StandardPixmap messagePixmap(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Stop: return QStyle::SP_MessageBoxCritical;
    case MessageIcon::Question: return QStyle::SP_MessageBoxQuestion;
    case MessageIcon::Exclamation: return QStyle::SP_MessageBoxWarning;
    case MessageIcon::Information: return QStyle::SP_MessageBoxInformation;
    case MessageIcon::None: break;
    }
    // SP_CustomBase stands for no icon; setMessageIcon tests for it and clears the label.
    return QStyle::SP_CustomBase;
}

} // namespace

Image::Image(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    auto* l = new QLabel(parentWidget());
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setAutoFillBackground(false);
    setWidget(l);
}

void Image::setPicture(const QImage& picture)
{
    auto* l = static_cast<QLabel*>(widget());
    if (picture.isNull())
        l->clear();
    else
        l->setPixmap(QPixmap::fromImage(picture));
}

QImage Image::picture() const
{
    // After an icon was set, this gives the icon's pixels at the size they were made.
    const QPixmap p = static_cast<QLabel*>(widget())->pixmap();
    return p.isNull() ? QImage() : p.toImage();
}

void Image::setMessageIcon(MessageIcon icon)
{
    auto* l = static_cast<QLabel*>(widget());
    const QStyle::StandardPixmap which = messagePixmap(icon);
    if (which == QStyle::SP_CustomBase) {
        l->clear();
        return;
    }
    // The style's picture, as a message box takes it, at the size this control has.
    QStyle* style = l->style();
    // The shorter side keeps the square icon inside the control: 48 by 32 gives 32, and a zero
    // side gives 1.
    const int size = std::max(1, std::min(width(), height()));
    l->setPixmap(style->standardIcon(which, nullptr, l).pixmap(size, size));
}

bool Image::setProgramIcon(std::string_view name)
{
    auto* l = static_cast<QLabel*>(widget());
    const QIcon icon = kv::ui::programIcon(name);
    if (icon.isNull()) {
        l->clear();
        return false;
    }
    const int size = std::max(1, std::min(width(), height()));
    l->setPixmap(icon.pixmap(size, size));
    return true;
}

void Image::copyFrom(const Control& other)
{
    Control::copyFrom(other);
    // The cast is unchecked, so other must be an Image.
    setPicture(static_cast<const Image&>(other).picture());
}

} // namespace kv::ui::forms
