#pragma once
// Frame windows: menus, accelerators, toolbars (with embedded combo boxes), a status bar with
// fixed-width panes and a progress bar, MDI frames with child frames, splitters, and the window
// placement kept in the registry.

#include "platform/base/expected.h"
#include "platform/registry/registry.h"
#include "platform/ui/mfc/docview.h"
#include "platform/ui/mfc/wnd.h"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolBar>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMainWindow;
class QMenu;
class QSplitter;

namespace kv::ui::mfc {

struct Accel {
    Accel() = default;
    Accel(int key_, int modifiers_, UINT id_) : key(key_), modifiers(modifiers_), id(id_) {}
    int key = 0;          // Qt key
    int modifiers = 0;    // Qt keyboard modifiers
    UINT id = 0;
};

struct ToolButton {
    ToolButton() = default;
    ToolButton(UINT id_, std::string tip_ = {}, QImage image_ = {}) : id(id_), tip(std::move(tip_)), image(std::move(image_)) {}
    ToolButton(UINT id_, std::string tip_, std::string picture_, std::string text_ = {})
        : id(id_), tip(std::move(tip_)), picture(std::move(picture_)), text(std::move(text_)) {}
    UINT id = 0;          // 0: separator
    std::string tip;
    QImage image;         // empty: the suite's picture named below
    std::string picture;  // the suite's tool bar picture (toolpictures.h); none: the text is shown
    std::string text;     // the button's text; empty: the tip
};

// A combo box living in a toolbar. Its notifications go to the callbacks.
class ToolCombo {
public:
    explicit ToolCombo(QComboBox* box, UINT id);
    UINT id() const { return m_id; }
    int AddString(const std::string& text);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    std::string GetLBText(int index) const;
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    void EnableWindow(bool enable);
    bool IsWindowEnabled() const;

    std::function<void()> onSelChange;    // the user chose an entry
    std::function<void()> onEnter;        // Enter in the edit field

private:
    QPointer<QComboBox> m_box;
    UINT m_id;
};

class ToolBar {
public:
    ToolBar(QToolBar* bar, UINT id) : m_bar(bar), m_id(id) {}
    UINT id() const { return m_id; }
    QToolBar* bar() const { return m_bar; }
    bool IsVisible() const;
    bool hasButton(UINT id) const;
    bool isButtonEnabled(UINT id) const;
    bool isButtonChecked(UINT id) const;
    std::vector<UINT> buttons() const;
    ToolCombo* combo(UINT id) const;
    const std::vector<std::unique_ptr<ToolCombo>>& combos() const { return m_combos; }

private:
    friend class FrameWnd;
    QPointer<QToolBar> m_bar;
    UINT m_id;
    std::vector<std::pair<UINT, QPointer<QAction>>> m_actions;
    std::vector<std::unique_ptr<ToolCombo>> m_combos;
};

struct StatusPane {
    StatusPane() = default;
    StatusPane(UINT id_, std::string text_ = {}, int width_ = 0) : id(id_), text(std::move(text_)), width(width_) {}
    UINT id = 0;
    std::string text;     // also sizes the pane when width is 0
    int width = 0;        // pixels; pane 0 always stretches
};

class StatusBar {
public:
    void SetPaneText(int index, const std::string& text);
    std::string GetPaneText(int index) const;
    int paneCount() const { return int(m_panes.size()); }
    QStatusBar* bar() const { return m_bar; }
    // The progress bar over pane 0, hidden until shown.
    void ShowProgress(bool show);
    bool isProgressVisible() const;
    void SetProgressRange(int lo, int hi);
    void SetProgressPos(int pos);
    int GetProgressPos() const;

private:
    friend class FrameWnd;
    QPointer<QStatusBar> m_bar;
    std::vector<QPointer<QLabel>> m_panes;
    QPointer<QProgressBar> m_progress;
};

struct WindowPlacement {
    int x = 0, y = 0, cx = 0, cy = 0;   // the normal (restored) rectangle
    bool maximized = false;
};

class FrameWnd : public Wnd {
public:
    FrameWnd();
    ~FrameWnd() override;

    // Makes the window (not shown).
    virtual bool Create(const std::string& title);
    QMainWindow* mainWindow() const;

    void SetMenu(const std::vector<MenuItem>& menu);
    void SetAccelerators(const std::vector<Accel>& accels);
    ToolBar& AddToolBar(UINT id, const std::string& title, const std::vector<ToolButton>& buttons);
    // Puts a combo box into the toolbar after its buttons.
    ToolCombo& AddToolCombo(ToolBar& bar, UINT id, int width);
    // The first toolbar with the id (several may share one).
    ToolBar* GetToolBar(UINT id) const;
    const std::vector<std::unique_ptr<ToolBar>>& toolBars() const { return m_toolBars; }
    void ShowControlBar(ToolBar& bar, bool show);
    // Lays the bars out in rows at the top of the window, in their order, each row holding as many
    // as fit in the window's width (or `width` when given), so that no bar starts with buttons
    // behind its overflow that a row of its own would show. Their shown or hidden state stays.
    void ArrangeToolBarRows(const std::vector<ToolBar*>& bars, int width = 0);
    StatusBar& CreateStatusBar(const std::vector<StatusPane>& panes);
    StatusBar* GetStatusBar() const { return m_status.get(); }

    // The view in the frame's client area (or the one made active in a splitter).
    void SetView(View* view);
    void SetActiveView(View* view) { m_activeView = view; }
    virtual View* GetActiveView() const { return m_activeView; }
    void SetCentralWidget(QWidget* w);

    // A command from a menu, a toolbar or an accelerator: runs when its update handler allows.
    bool OnCommand(UINT id);
    // The frame's part of a route: the active view and its document, then the frame itself.
    virtual bool routeLocal(UINT id, CmdUI* ui);
    bool routeCommand(UINT id, CmdUI* ui) override;
    // Update handlers of every toolbar button (run on idle and after each command).
    void OnIdleUpdate();
    // Update handlers of one pop-up menu, as before it shows.
    void updateMenu(QMenu* menu);
    QMenu* menuBarMenu(int index) const;
    // The command id of a menu's item at the position (0 for a separator, a pop-up or no item).
    static UINT GetMenuItemID(QMenu* menu, int position);
    // Replaces `count` items of the menu from `position` on with the items, built as SetMenu builds
    // them (pop-ups with their items, commands run through OnCommand and their update handlers).
    void ReplaceMenuItems(QMenu* menu, int position, int count, const std::vector<MenuItem>& items);

    // Context menu: shows it at the global point and answers the chosen command id (0 none).
    UINT TrackPopupMenu(const std::vector<MenuItem>& items, int x, int y);

    // Closing by the close box or WM_CLOSE: false keeps the window.
    virtual bool OnClose() { return true; }

    WindowPlacement GetWindowPlacement() const;
    void SetWindowPlacement(const WindowPlacement& p);
    // Values "X", "Y", "CX", "CY" and "MAXIMIZED" (double words) under the key.
    Status SavePlacement(registry::Hive hive, const std::string& key) const;
    // False when nothing complete is stored; a rectangle no screen shows is moved onto the
    // primary screen.
    bool RestorePlacement(registry::Hive hive, const std::string& key);

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    void buildMenu(QMenu* menu, const std::vector<MenuItem>& items);
    View* m_activeView = nullptr;

private:
    std::vector<std::unique_ptr<ToolBar>> m_toolBars;
    std::unique_ptr<StatusBar> m_status;
    std::vector<QPointer<QObject>> m_shortcuts;
    std::unique_ptr<QTimer> m_idle;
};

class MdiFrameWnd;

// A child frame of an MDI frame, holding one view.
class MdiChildWnd : public FrameWnd {
public:
    ~MdiChildWnd() override;
    bool Create(MdiFrameWnd& frame, View* view, const std::string& title);
    MdiFrameWnd* GetMDIFrame() const { return m_frame; }
    void MDIActivate();
    void MDIDestroy();
    View* GetActiveView() const override { return m_view; }
    QMdiSubWindow* subWindow() const { return m_sub; }

private:
    friend class MdiFrameWnd;
    using FrameWnd::Create;
    MdiFrameWnd* m_frame = nullptr;
    View* m_view = nullptr;
    QPointer<QMdiSubWindow> m_sub;
};

class MdiFrameWnd : public FrameWnd {
public:
    ~MdiFrameWnd() override;
    bool Create(const std::string& title) override;
    MdiChildWnd* MDIGetActive() const;
    std::vector<MdiChildWnd*> children() const;
    void MDICascade();
    void MDITile();
    View* GetActiveView() const override;
    // The active child frame (its view, its document, itself), then this frame, then the app.
    bool routeCommand(UINT id, CmdUI* ui) override;
    QMdiArea* mdiArea() const { return m_area; }

private:
    friend class MdiChildWnd;
    void childGone(MdiChildWnd* child);
    QPointer<QMdiArea> m_area;
    std::vector<MdiChildWnd*> m_children;
    MdiChildWnd* m_active = nullptr;
};

// Static splitter: rows x columns of panes with draggable bars between them.
class SplitterWnd : public Wnd {
public:
    bool CreateStatic(QWidget* parent, int rows, int cols);
    bool SetPane(int row, int col, Wnd* pane);
    void SetColumnInfo(int col, int ideal, int minimum);
    void SetRowInfo(int row, int ideal, int minimum);
    int GetColumnWidth(int col) const;
    int GetRowHeight(int row) const;
    void RecalcLayout();

private:
    QSplitter* rowSplitter(int row) const;
    int m_rows = 0, m_cols = 0;
    std::vector<int> m_colIdeal, m_rowIdeal;
};

} // namespace kv::ui::mfc
