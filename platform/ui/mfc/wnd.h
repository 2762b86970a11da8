#pragma once
// Windows, command targets and command routing of the MFC-style layer. Programs written against
// dialogs with numeric ids and command ids run on Qt widgets through these classes: a command id
// from a menu, a toolbar or an accelerator reaches the first handler along the chain view ->
// document -> frame -> application, and update handlers decide what menus and toolbars show.

#include "platform/base/wintypes.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class QTimer;

// Window messages the layer gives a meaning to (WM_CLOSE, WM_COMMAND, WM_SYSCOMMAND, WM_TIMER) are
// in wintypes.h. Custom numbers (WM_USER and up) are the programs' own and are delivered to the
// handlers registered with Wnd::onMessage.

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_RESTORE = 9;

// AppendMenu flags the window menu takes.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_SEPARATOR = 0x0800;

constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return WPARAM(lo) | (WPARAM(hi) << 16); }
constexpr WORD LOWORD(uintptr_t v) { return WORD(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return WORD((v >> 16) & 0xFFFF); }

namespace kv::ui::mfc {

// A menu entry: a command (id != 0), a pop-up (items not empty) or a separator (both empty).
struct MenuItem {
    MenuItem() = default;
    MenuItem(std::string text_, UINT id_ = 0, std::vector<MenuItem> items_ = {})
        : text(std::move(text_)), id(id_), items(std::move(items_)) {}
    std::string text;
    UINT id = 0;
    std::vector<MenuItem> items;
};

// Routing hook for pop-up menus (context menus, the window menu) in tests: given the menu,
// answers the id to choose (0 none).
void setPopupMenuHook(std::function<UINT(const std::vector<MenuItem>&)> hook);
const std::function<UINT(const std::vector<MenuItem>&)>& popupMenuHook();
class Wnd;
// A context menu at the pointer for any window, in a frame or not (a view window hosted in
// another program's pane): the hook answers when one is set. An entry with text and no id shows
// greyed, one with neither is a separator. The chosen command id, 0 for none.
UINT TrackPopupMenuAtPointer(Wnd* owner, const std::vector<MenuItem>& items);

// The window menu of a window: what a program appends to it. "&" marks the mnemonic.
class Menu {
public:
    // MF_STRING with a non-zero id, or MF_SEPARATOR; other flags are refused (FALSE).
    BOOL AppendMenu(UINT flags, UINT id = 0, const std::string& text = {});
    int GetMenuItemCount() const { return int(m_items.size()); }
    // The command id at the position; 0 for a separator, -1 (as UINT) past the end.
    UINT GetMenuItemID(int pos) const;
    const std::vector<MenuItem>& items() const { return m_items; }
    void clear() { m_items.clear(); }

private:
    std::vector<MenuItem> m_items;
};

// What an update handler may set for one command before a menu shows it or on idle for a toolbar.
class CmdUI {
public:
    explicit CmdUI(UINT id) : m_id(id) {}
    UINT id() const { return m_id; }
    void Enable(bool on = true) { m_enabled = on; }
    void SetCheck(int state = 1) { m_check = state; }   // 0 clear, 1 checked, 2 indeterminate
    void SetRadio(bool on = true) { m_check = on ? 1 : 0; }
    void SetText(const std::string& text) { m_text = text; }

    bool enabled() const { return m_enabled; }
    int check() const { return m_check; }
    const std::optional<std::string>& text() const { return m_text; }

private:
    UINT m_id;
    bool m_enabled = true;
    int m_check = 0;
    std::optional<std::string> m_text;
};

// Something that handles command ids. Handlers are registered per id or per id range; a command
// with neither a command handler nor an update handler anywhere on its route is disabled.
class CommandTarget {
public:
    CommandTarget() = default;
    virtual ~CommandTarget() = default;
    CommandTarget(const CommandTarget&) = delete;
    CommandTarget& operator=(const CommandTarget&) = delete;

    void onCommand(UINT id, std::function<void()> fn);
    void onCommandRange(UINT first, UINT last, std::function<void(UINT id)> fn);
    void onUpdate(UINT id, std::function<void(CmdUI&)> fn);
    void onUpdateRange(UINT first, UINT last, std::function<void(CmdUI&)> fn);

    // Handles the command here only: with ui == nullptr runs the command handler, otherwise
    // runs the update handler (or, with only a command handler, leaves the item enabled).
    // True when this target handled it.
    virtual bool OnCmdMsg(UINT id, CmdUI* ui);
    // Handles the command along this target's route; the default is OnCmdMsg alone.
    virtual bool routeCommand(UINT id, CmdUI* ui) { return OnCmdMsg(id, ui); }

private:
    struct Range {
        UINT first, last;
        std::function<void(UINT)> command;
        std::function<void(CmdUI&)> update;
    };
    std::vector<Range> m_handlers;   // later registrations win
};

// The application: the last target of every route.
class WinApp : public CommandTarget {
public:
    WinApp();
    ~WinApp() override;
};
// The application object of the process, or nullptr.
WinApp* theApp();

// Runs a command along target's route after its update handler allowed it. False when the
// command is disabled or nobody handled it.
bool runCommand(CommandTarget& target, UINT id);
// The state a command would show now (disabled when nothing on the route knows it).
CmdUI queryCommand(CommandTarget& target, UINT id);

// Handles the window messages waiting now (repaints, clicks on a Cancel button) and returns: what
// a long operation on the window thread does between its steps.
void PumpWaitingMessages();

// A window: a Qt widget with a 32-bit handle, window messages, timers by id and the command
// route of its owner.
class Wnd : public CommandTarget {
public:
    Wnd();
    ~Wnd() override;

    HWND GetSafeHwnd() const { return m_hwnd; }
    QWidget* widget() const { return m_widget.data(); }
    static Wnd* FromHandle(HWND hwnd);

    Wnd* GetParent() const { return m_parent; }
    void setParentWnd(Wnd* parent) { m_parent = parent; }

    // Registers a handler for a window message number; later registrations win.
    void onMessage(UINT msg, std::function<LRESULT(WPARAM, LPARAM)> fn);
    // Delivers the message now; WM_COMMAND runs the command id in its low word along the route.
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Queues the message; it is delivered from the event loop when the window still exists.
    // False without an event loop to deliver it.
    bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

    // Timers by id: setting an existing id restarts it with the new interval.
    UINT SetTimer(UINT id, UINT elapseMs);
    bool KillTimer(UINT id);
    bool hasTimer(UINT id) const;
    virtual void OnTimer(UINT id);

    void ShowWindow(int cmd);
    bool IsWindowVisible() const;
    void EnableWindow(bool enable);
    bool IsWindowEnabled() const;
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    void Invalidate();
    RECT GetClientRect() const;
    // Position in the parent's client area (a top-level window: on the screen).
    RECT GetWindowRect() const;
    void MoveWindow(int x, int y, int cx, int cy);
    void DestroyWindow();

    // The window menu. The window manager owns the real one and takes no items from a program, so
    // the window opens this one itself, at its top-left, on Alt+Space or a right click on its
    // bare background; the chosen item arrives as WM_SYSCOMMAND with its id. revert drops what
    // was appended and answers nullptr.
    Menu* GetSystemMenu(BOOL revert = FALSE);
    // The window menu, or nullptr when nothing was ever asked of it.
    const Menu* systemMenu() const { return m_sysMenu.get(); }

protected:
    // Adopts the widget that shows this window; the window deletes it when it is destroyed.
    void attach(QWidget* widget);

private:
    HWND m_hwnd;
    QPointer<QWidget> m_widget;
    Wnd* m_parent = nullptr;
    std::map<UINT, std::function<LRESULT(WPARAM, LPARAM)>> m_messages;
    std::map<UINT, std::unique_ptr<QTimer>> m_timers;
    std::unique_ptr<Menu> m_sysMenu;
};

} // namespace kv::ui::mfc
