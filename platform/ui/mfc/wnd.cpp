#include "platform/ui/mfc/wnd.h"

#include "platform/base/log.h"
#include "platform/ui/owner.h"
#include "platform/ui/services.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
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

// ---- Menus ----------------------------------------------------------------------------------

namespace {

std::function<UINT(const std::vector<MenuItem>&)>& popupHookSlot()
{
    static std::function<UINT(const std::vector<MenuItem>&)> hook;
    return hook;
}

} // namespace

void setPopupMenuHook(std::function<UINT(const std::vector<MenuItem>&)> hook)
{
    popupHookSlot() = std::move(hook);
}

const std::function<UINT(const std::vector<MenuItem>&)>& popupMenuHook()
{
    return popupHookSlot();
}

UINT TrackPopupMenuAtPointer(Wnd* owner, const std::vector<MenuItem>& items)
{
    if (const auto& hook = popupMenuHook())
        return hook(items);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return 0;
    QMenu menu(owner ? owner->widget() : nullptr);
    std::function<void(QMenu*, const std::vector<MenuItem>&)> build = [&](QMenu* m, const std::vector<MenuItem>& list) {
        for (const MenuItem& it : list) {
            if (!it.items.empty()) {
                build(m->addMenu(QString::fromStdString(it.text)), it.items);
            } else if (it.text.empty()) {
                m->addSeparator();
            } else {
                QAction* a = m->addAction(QString::fromStdString(it.text));
                a->setData(it.id);
                a->setEnabled(it.id != 0);
            }
        }
    };
    build(&menu, items);
    QAction* chosen = menu.exec(QCursor::pos());
    return chosen ? chosen->data().toUInt() : 0;
}

BOOL Menu::AppendMenu(UINT flags, UINT id, const std::string& text)
{
    if (flags == MF_SEPARATOR) {
        m_items.emplace_back();
        return TRUE;
    }
    // Id 0 would read as a separator, and WM_SYSCOMMAND 0 names no command.
    if (flags != MF_STRING || id == 0) {
        log::warning("ui", "window menu: item refused (flags " + std::to_string(flags) + ", id " + std::to_string(id) + ")");
        return FALSE;
    }
    m_items.emplace_back(text, id);
    return TRUE;
}

UINT Menu::GetMenuItemID(int pos) const
{
    return pos >= 0 && pos < int(m_items.size()) ? m_items[size_t(pos)].id : UINT(-1);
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

// The window shown by a top-level widget, or nullptr for widgets of no window of this layer.
Wnd* windowOf(const QWidget* top)
{
    for (const auto& [hwnd, w] : handles())
        if (w->widget() == top)
            return w;
    return nullptr;
}

bool hasSystemMenuItems(const Wnd& w)
{
    return w.systemMenu() && w.systemMenu()->GetMenuItemCount() > 0;
}

// Shows the window menu and delivers the choice; only an item of the menu counts as chosen.
void openSystemMenu(Wnd& wnd)
{
    const HWND hwnd = wnd.GetSafeHwnd();
    const std::vector<MenuItem> items = wnd.systemMenu()->items();
    UINT chosen = 0;
    if (const auto& hook = popupMenuHook()) {
        chosen = hook(items);
    } else if (hasGui() && wnd.widget()) {
        QWidget* top = wnd.widget();
        QMenu menu(top);
        for (const MenuItem& it : items) {
            if (it.id == 0) {
                menu.addSeparator();
                continue;
            }
            QAction* a = menu.addAction(QString::fromStdString(it.text));
            a->setData(it.id);
        }
        if (QAction* a = menu.exec(top->mapToGlobal(QPoint(0, 0))))
            chosen = a->data().toUInt();
    }
    if (chosen == 0 || std::none_of(items.begin(), items.end(), [chosen](const MenuItem& it) { return it.id == chosen; }))
        return;
    // The menu's loop may have closed the window.
    if (Wnd* w = Wnd::FromHandle(hwnd))
        w->SendMessage(WM_SYSCOMMAND, chosen, 0);
}

// Watches the whole application because Alt+Space goes to the focused item, not to the window,
// and a button would take it for its own Space.
class SystemMenuOpener : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* receiver, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::MouseButtonPress)
            return false;
        auto* w = qobject_cast<QWidget*>(receiver);
        if (!w)
            return false;
        QWidget* top = w->window();
        if (e->type() == QEvent::KeyPress) {
            const auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() != Qt::Key_Space || (k->modifiers() & ~Qt::KeypadModifier) != Qt::AltModifier)
                return false;
            Wnd* wnd = windowOf(top);
            if (!wnd)
                return false;
            // Alt+Space is the window-menu key even when the menu has nothing of ours: it never
            // reaches the focused button as its Space.
            if (hasSystemMenuItems(*wnd) && top->isEnabled())
                openSystemMenu(*wnd);
            return true;
        }
        const auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::RightButton)
            return false;
        // Only the bare background: a click a control passes on to its parents still lands on
        // that control.
        if (top->childAt(w->mapTo(top, m->position().toPoint())))
            return false;
        Wnd* wnd = windowOf(top);
        if (!wnd || !hasSystemMenuItems(*wnd) || !top->isEnabled())
            return false;
        openSystemMenu(*wnd);
        return true;
    }
};

void installSystemMenuOpener()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // One per application object; it goes with it.
    static QPointer<SystemMenuOpener> opener;
    if (opener && opener->parent() == app)
        return;
    opener = new SystemMenuOpener(app);
    app->installEventFilter(opener);
}

} // namespace

Wnd::Wnd() : m_hwnd(nextHandle())
{
    handles()[m_hwnd] = this;
}

Wnd::~Wnd()
{
    handles().erase(m_hwnd);
    unregisterWindowHandle(m_hwnd);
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
    // Boxes and dialogs given this window's handle as their owner stand over its widget.
    registerWindowHandle(m_hwnd, widget);
    if (widget)
        installSystemMenuOpener();
}

Menu* Wnd::GetSystemMenu(BOOL revert)
{
    if (revert) {
        if (m_sysMenu)
            m_sysMenu->clear();
        return nullptr;
    }
    if (!m_sysMenu)
        m_sysMenu = std::make_unique<Menu>();
    installSystemMenuOpener();
    return m_sysMenu.get();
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
    if (!m_widget)
        return;
    // A scroll view draws in its viewport: repainting only the frame around it shows nothing new.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(m_widget.data()))
        area->viewport()->update();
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
