/*
 * Ties a Wnd to the Qt widget behind it in both directions. Outward, an event filter on the widget
 * turns resize and activation events into WM_SIZE and WM_ACTIVATE for the Wnd. Inward, the other
 * functions read or set the widget's geometry, limits and state, and without a widget they do
 * nothing or return a fallback.
 */
#include "platform/ui/mfc/winsizing.h"

#include "platform/ui/mfc/dialog.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kv::ui::mfc {

namespace {

// Shared by all windows, so a pin holds until it is replaced or reset with nullopt.
std::optional<SIZE>& pinnedScreen()
{
    static std::optional<SIZE> s;
    return s;
}

// Turns the toolkit's resize and activation events of one window into its window messages.
class SizingWatcher : public QObject {
public:
    // The widget as parent deletes the watcher. The handle is looked up again for each event, so a
    // window no longer found is skipped.
    SizingWatcher(QWidget* w, HWND hwnd) : QObject(w), m_hwnd(hwnd) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* w = qobject_cast<QWidget*>(o);
        Wnd* wnd = Wnd::FromHandle(m_hwnd);
        if (!w || !wnd)
            return false;
        switch (e->type()) {
        case QEvent::Resize: {
            const WPARAM kind = w->isMaximized() ? SIZE_MAXIMIZED : w->isMinimized() ? SIZE_MINIMIZED : SIZE_RESTORED;
            // 400 x 200 packs to 0x00C80190; the masks keep each half to 16 bits.
            const LPARAM size = LPARAM((uint32_t(w->width()) & 0xFFFF) | ((uint32_t(w->height()) & 0xFFFF) << 16));
            wnd->SendMessage(WM_SIZE, kind, size);
            break;
        }
        case QEvent::WindowActivate: wnd->SendMessage(WM_ACTIVATE, WA_ACTIVE, 0); break;
        case QEvent::WindowDeactivate: wnd->SendMessage(WM_ACTIVATE, WA_INACTIVE, 0); break;
        default: break;
        }
        // False lets the widget still handle the event itself.
        return false;
    }

private:
    HWND m_hwnd;
};

} // namespace

SIZE screenSize(const Wnd* window)
{
    if (pinnedScreen())
        return *pinnedScreen();
    QScreen* screen = nullptr;
    if (window && window->widget())
        screen = window->widget()->screen();
    // Only a GUI application has screens; under a plain QCoreApplication the fallback below
    // answers.
    if (!screen && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {800, 600};
    const QSize s = screen->size();
    return {s.width(), s.height()};
}

void pinScreenSize(std::optional<SIZE> size) { pinnedScreen() = size; }

void deliverSizingMessages(Wnd& window)
{
    QWidget* w = window.widget();
    if (!w)
        return;
    // Call once per widget: each call adds another watcher that sends its own messages.
    w->installEventFilter(new SizingWatcher(w, window.GetSafeHwnd()));
}

void setTrackSize(Wnd& window, SIZE minimum, SIZE maximum)
{
    QWidget* w = window.widget();
    if (!w)
        return;
    const int minW = std::max<LONG>(0, minimum.cx), minH = std::max<LONG>(0, minimum.cy);
    w->setMinimumSize(minW, minH);
    // A maximum below the minimum is raised to it: 300 and 200 fix the size at 300.
    w->setMaximumSize(std::max<LONG>(minW, maximum.cx), std::max<LONG>(minH, maximum.cy));
}

void setMaximized(Wnd& window, const RECT& normal)
{
    QWidget* w = window.widget();
    if (!w)
        return;
    // Set before maximising, so that Qt keeps this as the restored geometry.
    w->setGeometry(normal.left, normal.top, std::max<LONG>(0, normal.right - normal.left),
                   std::max<LONG>(0, normal.bottom - normal.top));
    w->setWindowState(w->windowState() | Qt::WindowMaximized);
}

bool isMaximized(const Wnd& window)
{
    return window.widget() && (window.widget()->windowState() & Qt::WindowMaximized);
}

SIZE averageCharSize(const Wnd& window)
{
    if (!window.widget())
        return {8, 16};
    const QFontMetrics fm(window.widget()->font());
    // Dividing 52 letters by 26 gives twice the average, then halves it rounding up: 390 gives 15,
    // then 8.
    const int cx = std::max(1, (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2);
    return {cx, std::max(1, fm.height())};
}

RECT itemRect(const Dialog& dialog, int id)
{
    QWidget* w = dialog.GetDlgItem(id);
    if (!w)
        return {0, 0, 0, 0};
    const QRect r = w->geometry();
    // QRect::right() is left + width - 1, while RECT's right edge is exclusive: left 10, width 50
    // gives 60.
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void moveItem(Dialog& dialog, int id, int x, int y, int cx, int cy)
{
    if (QWidget* w = dialog.GetDlgItem(id))
        w->setGeometry(x, y, std::max(0, cx), std::max(0, cy));
}

} // namespace kv::ui::mfc
