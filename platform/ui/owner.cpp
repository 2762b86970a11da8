#include "platform/ui/owner.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <mutex>

namespace kv::ui {
namespace {

std::mutex g_ownerMutex;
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

} // namespace kv::ui
