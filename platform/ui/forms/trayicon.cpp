/*
 * Keeps a form's tray icon in step with a QSystemTrayIcon. The setters record the tip, picture and
 * wanted visibility, then call sync(), which pushes all three to Qt at once. Clicks come back
 * through the activated signal to the two user handlers, which the pop-up switch can silence.
 */
#include "platform/ui/forms/trayicon.h"

#include "platform/ui/forms/controls.h"
#include "platform/ui/qtstring_p.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace kv::ui::forms {

TrayIcon::TrayIcon(Form& f, const std::string& name, int index, Control* container)
    : Control(f, name, index, container)
{
    // A tray icon starts hidden, as a form's component does until the program shows it.
    m_visible = false;
    // QSystemTrayIcon needs a QApplication. Without one m_tray stays null for the object's whole
    // life, and the setters only record their values.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    m_tray = new QSystemTrayIcon();
    // With m_tray as the context object, deleting it in the destructor also ends this connection,
    // so the captured this is not used afterwards.
    QObject::connect(m_tray, &QSystemTrayIcon::activated, m_tray, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::DoubleClick)
            userDoubleClick();
        else if (why == QSystemTrayIcon::Context)
            userRightClick();
    });
}

TrayIcon::~TrayIcon() { delete m_tray; }

bool TrayIcon::available()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setTip(const std::string& tip)
{
    m_tip = tip;
    sync();
}

void TrayIcon::setIcon(const QImage& icon)
{
    m_icon = icon;
    sync();
}

void TrayIcon::setVisible(bool v)
{
    m_visible = v;
    sync();
}

bool TrayIcon::inTray() const { return m_tray && m_tray->isVisible(); }

void TrayIcon::sync()
{
    if (!m_tray)
        return;
    m_tray->setToolTip(q(m_tip));
    // An icon without a picture is not shown by the desktop: fall back to the program's own.
    QIcon icon = m_icon.isNull() ? QApplication::windowIcon() : QIcon(QPixmap::fromImage(m_icon));
    // The program may have no window icon either; a plain 16 by 16 square then stands in.
    if (icon.isNull())
        icon = QIcon(QPixmap::fromImage([] {
            QImage dot(16, 16, QImage::Format_ARGB32);
            dot.fill(Qt::darkBlue);
            return dot;
        }()));
    m_tray->setIcon(icon);
    // m_visible keeps the request even when no area exists; availability is asked again only at
    // the next sync().
    m_tray->setVisible(m_visible && available());
}

bool TrayIcon::userDoubleClick()
{
    if (!m_autoPopup)
        return false;
    fireDblClick();
    return true;
}

bool TrayIcon::userRightClick()
{
    if (!m_autoPopup || !m_menu)
        return false;
    form().popupMenu(*m_menu);
    return true;
}

} // namespace kv::ui::forms
