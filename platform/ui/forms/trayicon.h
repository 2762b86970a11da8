#pragma once
// A notification-area (tray) icon of a form: a tip, a right-button menu (a pop-up `Menu` of the
// form, shown through the form's pop-up path so that its open rule runs), a double-click event
// (`on.dblClick`) and a pop-up switch that turns the menu and the double-click off while a
// program does work of its own.
//
// The icon shows only when the desktop has a notification area (`available()`); without one it
// stays hidden and a program that hides its window into the tray keeps the window shown instead.
// `userDoubleClick` and `userRightClick` are what the desktop's clicks on the icon do; tests call
// them directly.

#include "platform/ui/forms/forms.h"

#include <QImage>

class QSystemTrayIcon;

namespace kv::ui::forms {

class TrayIcon : public Control {
public:
    TrayIcon(Form& f, const std::string& name, int index, Control* container);
    ~TrayIcon() override;

    // True when the desktop offers a notification area for the icon.
    static bool available();

    const std::string& tip() const { return m_tip; }
    void setTip(const std::string& tip);
    void setIcon(const QImage& icon);
    Menu* popupMenu() const { return m_menu; }
    void setPopupMenu(Menu* menu) { m_menu = menu; }
    // The pop-up switch: off, the right-button menu and the double-click do nothing.
    bool autoPopup() const { return m_autoPopup; }
    void setAutoPopup(bool on) { m_autoPopup = on; }

    // Visible asks for the icon; it is in the notification area only where one exists.
    void setVisible(bool v) override;
    bool inTray() const;

    // A double-click on the icon: fires DblClick. False when the switch is off.
    bool userDoubleClick();
    // A right-button click: pops the menu up. False when the switch is off or there is no menu.
    bool userRightClick();

protected:
    void copyFrom(const Control&) override {}
    void applyGeometry() override {}

private:
    void sync();
    std::string m_tip;
    QImage m_icon;
    Menu* m_menu = nullptr;
    bool m_autoPopup = true;
    QSystemTrayIcon* m_tray = nullptr;
};

} // namespace kv::ui::forms
