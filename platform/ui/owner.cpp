/*
 * Keeps a process-wide table from window handles to widgets and works out where a window should
 * stand. Registration and lookup share one map behind one mutex, and a lookup answers the
 * top-level window of the registered widget. Placement works on widget pointers: placeUnplaced
 * picks a visible window and hands it to centreOver, or falls back to centreOnScreen.
 */
#include "platform/ui/owner.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <map>
#include <mutex>

namespace kv::ui {
namespace {

std::mutex g_ownerMutex;
// Built on first use, so a registration made during static initialisation finds a constructed map.
// Callers hold g_ownerMutex.
std::map<HWND, QPointer<QWidget>>& table()
{
    static std::map<HWND, QPointer<QWidget>> t;
    return t;
}

} // namespace

void registerWindowHandle(HWND hwnd, QWidget* widget)
{
    if (hwnd == 0)
        return;
    std::lock_guard lock(g_ownerMutex);
    if (widget)
        table()[hwnd] = widget;
    else
        table().erase(hwnd);
}

void unregisterWindowHandle(HWND hwnd)
{
    std::lock_guard lock(g_ownerMutex);
    table().erase(hwnd);
}

QWidget* widgetForHandle(HWND hwnd)
{
    if (hwnd == 0)
        return nullptr;
    std::lock_guard lock(g_ownerMutex);
    auto it = table().find(hwnd);
    if (it == table().end())
        return nullptr;
    // A destroyed widget leaves a null pointer behind: no owner.
    QWidget* w = it->second.data();
    return w ? w->window() : nullptr;
}

void centreOver(QWidget* window, const QWidget* owner)
{
    if (!window || !owner)
        return;
    const QRect frame = owner->frameGeometry();
    // Before its first showing the window's frame is its size; the title bar is the window
    // manager's and small beside the dialog.
    const QSize size = window->isVisible() ? window->frameGeometry().size() : window->size();
    QPoint at = frame.center() - QPoint(size.width() / 2, size.height() / 2);
    if (const QScreen* screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is left + width - 1, hence the + 1. On an area 0..1919 a window 400 wide
        // may start at 0..1520; one 2000 wide would give -80, so max() lifts the bound to 0, which
        // keeps clamp's bounds in order and the left edge visible.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    window->move(at);
}

void centreOnScreen(QWidget* window)
{
    if (!window)
        return;
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = window->isVisible() ? window->frameGeometry().size() : window->size();
    window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

void placeUnplaced(QWidget* window, const QWidget* owner)
{
    // move() sets WA_Moved, so a window centred once is left alone by later calls.
    if (!window || window->testAttribute(Qt::WA_Moved))
        return;
    // Lifts a child to its top-level window; rejects hidden windows and the one being placed.
    auto onScreen = [window](const QWidget* w) -> const QWidget* {
        return w && w->window() != window && w->window()->isVisible() ? w->window() : nullptr;
    };
    const QWidget* over = onScreen(owner);
    if (!over)
        over = onScreen(QApplication::activeModalWidget());
    if (!over)
        over = onScreen(QApplication::activeWindow());
    if (over)
        centreOver(window, over);
    else
        centreOnScreen(window);
}

} // namespace kv::ui
