#include "platform/ui/mfc/wnd.h"

#include "platform/base/log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace kv::ui::mfc {

// ---- Command targets ------------------------------------------------------------------------

void CommandTarget::onCommand(UINT id, std::function<void()> fn)
{
    m_handlers.push_back({id, id, [fn = std::move(fn)](UINT) { fn(); }, {}});
}

void CommandTarget::onCommandRange(UINT first, UINT last, std::function<void(UINT)> fn)
{
    m_handlers.push_back({first, last, std::move(fn), {}});
}

void CommandTarget::onUpdate(UINT id, std::function<void(CmdUI&)> fn)
{
    m_handlers.push_back({id, id, {}, std::move(fn)});
}

void CommandTarget::onUpdateRange(UINT first, UINT last, std::function<void(CmdUI&)> fn)
{
    m_handlers.push_back({first, last, {}, std::move(fn)});
}

bool CommandTarget::OnCmdMsg(UINT id, CmdUI* ui)
{
    // Newest first, so that a later registration overrides an earlier one.
    for (auto it = m_handlers.rbegin(); it != m_handlers.rend(); ++it) {
        if (id < it->first || id > it->last)
            continue;
        if (ui) {
            if (it->update) {
                auto fn = it->update;   // the handler may register more handlers
                fn(*ui);
                return true;
            }
        } else if (it->command) {
            auto fn = it->command;
            fn(id);
            return true;
        }
    }
    if (ui) {
        // A command handler without an update handler leaves the item enabled.
        for (const auto& h : m_handlers)
            if (id >= h.first && id <= h.last && h.command)
                return true;
    }
    return false;
}

namespace {
WinApp* g_app = nullptr;
}

WinApp::WinApp()
{
    if (!g_app)
        g_app = this;
}

WinApp::~WinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

WinApp* theApp()
{
    return g_app;
}

CmdUI queryCommand(CommandTarget& target, UINT id)
{
    CmdUI ui(id);
    if (!target.routeCommand(id, &ui))
        ui.Enable(false);
    return ui;
}

bool runCommand(CommandTarget& target, UINT id)
{
    if (!queryCommand(target, id).enabled())
        return false;
    return target.routeCommand(id, nullptr);
}

// ---- Windows --------------------------------------------------------------------------------

void PumpWaitingMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {

std::unordered_map<HWND, Wnd*>& handles()
{
    static std::unordered_map<HWND, Wnd*> table;
    return table;
}

HWND nextHandle()
{
    // Window handles are even numbers, as on Windows, and never 0.
    static HWND next = 0x10000;
    next += 2;
    if (next == 0)
        next = 0x10000;
    return next;
}

} // namespace

Wnd::Wnd() : m_hwnd(nextHandle())
{
    handles()[m_hwnd] = this;
}

Wnd::~Wnd()
{
    handles().erase(m_hwnd);
    m_timers.clear();
    delete m_widget.data();
}

Wnd* Wnd::FromHandle(HWND hwnd)
{
    auto it = handles().find(hwnd);
    return it == handles().end() ? nullptr : it->second;
}

void Wnd::attach(QWidget* widget)
{
    if (m_widget && m_widget != widget)
        delete m_widget.data();
    m_widget = widget;
}

void Wnd::onMessage(UINT msg, std::function<LRESULT(WPARAM, LPARAM)> fn)
{
    m_messages[msg] = std::move(fn);
}

LRESULT Wnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return WindowProc(msg, wParam, lParam);
}

bool Wnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    const HWND target = m_hwnd;
    // Delivered by handle: a window destroyed before the loop gets to it simply loses the message.
    QMetaObject::invokeMethod(app, [target, msg, wParam, lParam] {
        if (Wnd* w = Wnd::FromHandle(target))
            w->SendMessage(msg, wParam, lParam);
    }, Qt::QueuedConnection);
    return true;
}

LRESULT Wnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto it = m_messages.find(msg);
    if (it != m_messages.end()) {
        auto fn = it->second;
        return fn(wParam, lParam);
    }
    switch (msg) {
    case WM_COMMAND:
        return runCommand(*this, LOWORD(wParam)) ? 0 : 1;
    case WM_TIMER:
        OnTimer(UINT(wParam));
        return 0;
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    default:
        return 0;
    }
}

UINT Wnd::SetTimer(UINT id, UINT elapseMs)
{
    auto& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        const HWND self = m_hwnd;
        QObject::connect(timer.get(), &QTimer::timeout, [self, id] {
            if (Wnd* w = Wnd::FromHandle(self))
                w->SendMessage(WM_TIMER, id, 0);
        });
    }
    timer->start(int(elapseMs));
    return id;
}

bool Wnd::KillTimer(UINT id)
{
    return m_timers.erase(id) > 0;
}

bool Wnd::hasTimer(UINT id) const
{
    return m_timers.count(id) > 0;
}

void Wnd::OnTimer(UINT) {}

void Wnd::ShowWindow(int cmd)
{
    if (!m_widget)
        return;
    switch (cmd) {
    case SW_HIDE: m_widget->hide(); break;
    case SW_SHOWMAXIMIZED: m_widget->showMaximized(); break;
    case SW_SHOWMINIMIZED: m_widget->showMinimized(); break;
    case SW_RESTORE:
    case SW_SHOWNORMAL: m_widget->showNormal(); break;
    default: m_widget->show(); break;
    }
}

bool Wnd::IsWindowVisible() const
{
    return m_widget && m_widget->isVisible();
}

void Wnd::EnableWindow(bool enable)
{
    if (!m_widget)
        return;
    if (enable) {
        m_widget->setEnabled(true);
        return;
    }
    // Disabling a window leaves the windows it owns as they are (a progress window over a
    // disabled owner keeps its Cancel button), where the toolkit would disable them with it.
    std::vector<QWidget*> ownedEnabled;
    for (QWidget* child : m_widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isWindow() && child->isEnabled())
            ownedEnabled.push_back(child);
    m_widget->setEnabled(false);
    for (QWidget* w : ownedEnabled)
        w->setEnabled(true);
}

bool Wnd::IsWindowEnabled() const
{
    return m_widget && m_widget->isEnabled();
}

void Wnd::SetWindowText(const std::string& text)
{
    if (m_widget)
        m_widget->setWindowTitle(QString::fromStdString(text));
}

std::string Wnd::GetWindowText() const
{
    return m_widget ? m_widget->windowTitle().toStdString() : std::string();
}

void Wnd::Invalidate()
{
    if (m_widget)
        m_widget->update();
}

RECT Wnd::GetClientRect() const
{
    if (!m_widget)
        return {0, 0, 0, 0};
    return {0, 0, LONG(m_widget->width()), LONG(m_widget->height())};
}

RECT Wnd::GetWindowRect() const
{
    if (!m_widget)
        return {0, 0, 0, 0};
    const QRect r = m_widget->geometry();
    return {LONG(r.left()), LONG(r.top()), LONG(r.left() + r.width()), LONG(r.top() + r.height())};
}

void Wnd::MoveWindow(int x, int y, int cx, int cy)
{
    if (m_widget)
        m_widget->setGeometry(x, y, std::max(0, cx), std::max(0, cy));
}

void Wnd::DestroyWindow()
{
    m_timers.clear();
    delete m_widget.data();
}

} // namespace kv::ui::mfc
