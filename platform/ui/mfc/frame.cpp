/*
 * Builds frame windows, MDI frames and their children, and splitters from Qt widgets, and carries
 * commands between them and the handlers. Menu items, tool buttons and shortcuts bring their
 * command id to OnCommand, and routeCommand fixes the order in which view, document, frame and
 * application are asked. State flows the other way: queryCommand asks the handlers about an id and
 * applyState puts the answer on the action, when a menu opens, after a command and on a timer.
 * Create comes first, as menus and shortcuts attach to the window it makes.
 */
#include "platform/ui/mfc/frame.h"
#include "platform/ui/qtstring_p.h"

#include "platform/base/log.h"
#include "platform/ui/services.h"
#include "platform/ui/toolpictures.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

namespace kv::ui::mfc {

namespace {


// The dynamic property that ties an action to its command. Where it was not set, as on separators
// and submenus, it reads as 0, which stands for no command throughout.
constexpr const char* kIdProperty = "kvCommandId";

UINT actionId(const QAction* a)
{
    return a ? a->property(kIdProperty).toUInt() : 0;
}

// An action becomes checkable the first time its handler reports a check and stays so; until then
// it is left plain. setChecked does not emit triggered, so showing a state does not run the
// command.
void applyState(QAction* a, const CmdUI& ui)
{
    a->setEnabled(ui.enabled());
    if (ui.check()) {
        a->setCheckable(true);
        a->setChecked(true);
    } else if (a->isCheckable()) {
        a->setChecked(false);
    }
    if (ui.text())
        a->setText(q(*ui.text()));
}

// The main window of a frame: the close box asks the frame.
class FrameWindow : public QMainWindow {
public:
    explicit FrameWindow(FrameWnd& frame) : m_frame(frame) {}
protected:
    void closeEvent(QCloseEvent* e) override
    {
        if (m_frame.OnClose())
            e->accept();
        else
            e->ignore();
    }
private:
    FrameWnd& m_frame;
};

} // namespace

// ---- Toolbar combo --------------------------------------------------------------------------

ToolCombo::ToolCombo(QComboBox* box, UINT id) : m_box(box), m_id(id)
{
    // Qt emits activated for the user's choice and not for setCurrentIndex, so SetCurSel does not
    // call onSelChange.
    QObject::connect(box, &QComboBox::activated, [this] {
        if (onSelChange)
            onSelChange();
    });
    // A line edit exists only in an editable box, so the box must be made editable before this
    // constructor runs, as AddToolCombo does.
    if (box->lineEdit())
        QObject::connect(box->lineEdit(), &QLineEdit::returnPressed, [this] {
            if (onEnter)
                onEnter();
        });
}

int ToolCombo::AddString(const std::string& text)
{
    if (!m_box)
        return -1;
    m_box->addItem(q(text));
    return m_box->count() - 1;
}

void ToolCombo::ResetContent()
{
    if (m_box)
        m_box->clear();
}

int ToolCombo::GetCount() const { return m_box ? m_box->count() : 0; }
int ToolCombo::GetCurSel() const { return m_box ? m_box->currentIndex() : -1; }

// Index -1 clears the selection; its result of -1 is the same as that of a refused index.
int ToolCombo::SetCurSel(int index)
{
    if (!m_box || index < -1 || index >= m_box->count())
        return -1;
    m_box->setCurrentIndex(index);
    return index;
}

std::string ToolCombo::GetLBText(int index) const
{
    return m_box && index >= 0 && index < m_box->count() ? m_box->itemText(index).toStdString() : std::string();
}

void ToolCombo::SetWindowText(const std::string& text)
{
    if (!m_box)
        return;
    // In a list that cannot be edited the text must match a row; findText gives -1 otherwise,
    // which clears the selection.
    if (m_box->isEditable())
        m_box->setEditText(q(text));
    else
        m_box->setCurrentIndex(m_box->findText(q(text)));
}

std::string ToolCombo::GetWindowText() const
{
    return m_box ? m_box->currentText().toStdString() : std::string();
}

void ToolCombo::EnableWindow(bool enable)
{
    if (m_box)
        m_box->setEnabled(enable);
}

bool ToolCombo::IsWindowEnabled() const { return m_box && m_box->isEnabled(); }

// ---- Toolbar --------------------------------------------------------------------------------

bool ToolBar::IsVisible() const { return m_bar && !m_bar->isHidden(); }

bool ToolBar::hasButton(UINT id) const
{
    return std::any_of(m_actions.begin(), m_actions.end(), [id](const auto& a) { return a.first == id; });
}

// The first entry with this id and a live action decides; an id that is not on the bar counts as
// disabled.
bool ToolBar::isButtonEnabled(UINT id) const
{
    for (const auto& [aid, a] : m_actions)
        if (aid == id && a)
            return a->isEnabled();
    return false;
}

bool ToolBar::isButtonChecked(UINT id) const
{
    for (const auto& [aid, a] : m_actions)
        if (aid == id && a)
            return a->isChecked();
    return false;
}

std::vector<UINT> ToolBar::buttons() const
{
    std::vector<UINT> ids;
    for (const auto& a : m_actions)
        ids.push_back(a.first);
    return ids;
}

ToolCombo* ToolBar::combo(UINT id) const
{
    for (const auto& c : m_combos)
        if (c->id() == id)
            return c.get();
    return nullptr;
}

// ---- Status bar -----------------------------------------------------------------------------

void StatusBar::SetPaneText(int index, const std::string& text)
{
    if (index >= 0 && index < paneCount() && m_panes[size_t(index)])
        m_panes[size_t(index)]->setText(q(text));
}

std::string StatusBar::GetPaneText(int index) const
{
    if (index >= 0 && index < paneCount() && m_panes[size_t(index)])
        return m_panes[size_t(index)]->text().toStdString();
    return {};
}

void StatusBar::ShowProgress(bool show)
{
    if (m_progress)
        m_progress->setVisible(show);
}

// Reads the bar's own flag, so the answer does not depend on the window being on the screen.
bool StatusBar::isProgressVisible() const { return m_progress && !m_progress->isHidden(); }

void StatusBar::SetProgressRange(int lo, int hi)
{
    if (m_progress)
        m_progress->setRange(lo, hi);
}

void StatusBar::SetProgressPos(int pos)
{
    // QProgressBar ignores a value outside its range, so without the clamp 120 in a range of 0 to
    // 100 would leave the old position instead of showing 100.
    if (m_progress)
        m_progress->setValue(std::clamp(pos, m_progress->minimum(), m_progress->maximum()));
}

int StatusBar::GetProgressPos() const { return m_progress ? m_progress->value() : 0; }

// ---- Frame ----------------------------------------------------------------------------------

FrameWnd::FrameWnd() = default;

FrameWnd::~FrameWnd()
{
    // The timer goes first so that no idle update starts while the window is being taken down.
    m_idle.reset();
    // The window goes while the objects its signals reach still exist.
    DestroyWindow();
}

bool FrameWnd::Create(const std::string& title)
{
    if (!hasGui())
        return false;
    auto* w = new FrameWindow(*this);
    w->setWindowTitle(q(title));
    attach(w);
    // Toolbar buttons follow their update handlers while the program idles.
    m_idle = std::make_unique<QTimer>();
    m_idle->setInterval(250);
    // The timer keeps the handle and not the frame's address: a tick looks the frame up again and
    // does nothing when the handle no longer leads to one.
    const HWND self = GetSafeHwnd();
    QObject::connect(m_idle.get(), &QTimer::timeout, [self] {
        if (auto* f = dynamic_cast<FrameWnd*>(Wnd::FromHandle(self)); f && f->IsWindowVisible())
            f->OnIdleUpdate();
    });
    m_idle->start();
    return true;
}

// Null for an MDI child as well, whose widget is a QMdiSubWindow. Methods that need a main window
// then do nothing, and AddToolBar makes a bar that stands alone.
QMainWindow* FrameWnd::mainWindow() const
{
    return qobject_cast<QMainWindow*>(widget());
}

void FrameWnd::buildMenu(QMenu* menu, const std::vector<MenuItem>& items)
{
    for (const MenuItem& it : items) {
        // The order of the tests matters: an entry with items is a submenu whatever its id, and
        // only an entry without items and with id 0 is a separator.
        if (!it.items.empty()) {
            QMenu* sub = menu->addMenu(q(it.text));
            buildMenu(sub, it.items);
        } else if (it.id == 0) {
            menu->addSeparator();
        } else {
            QAction* a = menu->addAction(q(it.text));
            a->setProperty(kIdProperty, it.id);
            const UINT id = it.id;
            QObject::connect(a, &QAction::triggered, [this, id] { OnCommand(id); });
        }
    }
    // Each level connects its own signal, so opening a menu asks for the state of that level alone
    // and a submenu is asked when it opens in turn.
    QObject::connect(menu, &QMenu::aboutToShow, [this, menu] { updateMenu(menu); });
}

void FrameWnd::SetMenu(const std::vector<MenuItem>& menu)
{
    QMainWindow* w = mainWindow();
    if (!w)
        return;
    QMenuBar* bar = w->menuBar();
    bar->clear();
    for (const MenuItem& top : menu) {
        QMenu* m = bar->addMenu(q(top.text));
        buildMenu(m, top.items);
    }
}

QMenu* FrameWnd::menuBarMenu(int index) const
{
    QMainWindow* w = mainWindow();
    if (!w)
        return nullptr;
    const auto actions = w->menuBar()->actions();
    return index >= 0 && index < actions.size() ? actions[index]->menu() : nullptr;
}

// Gives 0 for a submenu, a separator and a position outside the menu.
UINT FrameWnd::GetMenuItemID(QMenu* menu, int position)
{
    if (!menu || position < 0 || position >= menu->actions().size())
        return 0;
    const QAction* a = menu->actions()[position];
    return a->menu() ? 0 : actionId(a);
}

void FrameWnd::ReplaceMenuItems(QMenu* menu, int position, int count, const std::vector<MenuItem>& items)
{
    if (!menu)
        return;
    position = std::clamp(position, 0, int(menu->actions().size()));
    // Removal moves the next item into the same position, so the index stays put. In a menu of 5,
    // position 3 with a count of 4 removes two items and stops at the end.
    for (int i = 0; i < count && position < menu->actions().size(); ++i) {
        QAction* a = menu->actions()[position];
        menu->removeAction(a);
        // Items of the menu's own or of an earlier replacement go with it; others stay their owners'.
        QObject* item = a->menu() ? static_cast<QObject*>(a->menu()) : a;
        // An item made by addAction or addMenu has the menu as its parent; one from an earlier
        // replacement has a holder whose parent is the menu. deleteLater keeps the object until
        // control is back in the event loop, so a command may replace the very item that started
        // it.
        if (QObject* owner = item->parent(); owner == menu || (owner && owner->parent() == menu))
            item->deleteLater();
    }
    // Built into a holder the menu owns, then moved into place in order.
    auto* holder = new QMenu(menu);
    buildMenu(holder, items);
    // Looked up after the removal. Inserting each new action before this same one keeps their
    // order, and null appends them at the end.
    QAction* before = position < menu->actions().size() ? menu->actions()[position] : nullptr;
    for (QAction* a : holder->actions()) {
        // The action leaves the holder's list but remains its child, so the holder has to live as
        // long as the menu shows these items.
        holder->removeAction(a);
        menu->insertAction(before, a);
    }
}

void FrameWnd::updateMenu(QMenu* menu)
{
    for (QAction* a : menu->actions())
        if (UINT id = actionId(a))
            applyState(a, queryCommand(*this, id));
}

void FrameWnd::SetAccelerators(const std::vector<Accel>& accels)
{
    // The old shortcuts go before new ones are made, since Qt activates neither of two shortcuts
    // in a window that share a key. An empty list just removes them.
    for (auto& s : m_shortcuts)
        delete s.data();
    m_shortcuts.clear();
    QWidget* w = widget();
    if (!w)
        return;
    for (const Accel& a : accels) {
        // The modifiers and key of an Accel are Qt's own enum values, not virtual keys.
        auto* s = new QShortcut(QKeySequence(QKeyCombination(Qt::KeyboardModifiers(a.modifiers), Qt::Key(a.key))), w);
        s->setContext(Qt::WindowShortcut);
        const UINT id = a.id;
        QObject::connect(s, &QShortcut::activated, [this, id] { OnCommand(id); });
        m_shortcuts.push_back(s);
    }
}

ToolBar& FrameWnd::AddToolBar(UINT id, const std::string& title, const std::vector<ToolButton>& buttons)
{
    QToolBar* bar = mainWindow() ? mainWindow()->addToolBar(q(title)) : new QToolBar(q(title));
    bar->setObjectName(q(title));
    auto tb = std::make_unique<ToolBar>(bar, id);
    for (const ToolButton& b : buttons) {
        if (b.id == 0) {
            bar->addSeparator();
            continue;
        }
        // The tip stands in for a missing text. An image given directly wins over a picture name,
        // and a button with neither has no icon set.
        QAction* a = bar->addAction(q(b.text.empty() ? b.tip : b.text));
        if (!b.image.isNull())
            a->setIcon(QIcon(QPixmap::fromImage(b.image)));
        else if (!b.picture.empty())
            setToolPicture(a, b.picture);
        a->setToolTip(q(b.tip));
        a->setProperty(kIdProperty, b.id);
        const UINT cmd = b.id;
        QObject::connect(a, &QAction::triggered, [this, cmd] { OnCommand(cmd); });
        tb->m_actions.emplace_back(b.id, a);
    }
    // Bars are held by pointer, so the returned reference stays good when later bars make the list
    // grow.
    m_toolBars.push_back(std::move(tb));
    return *m_toolBars.back();
}

ToolCombo& FrameWnd::AddToolCombo(ToolBar& bar, UINT id, int width)
{
    auto* box = new QComboBox(bar.bar());
    // Has to come before the ToolCombo is made, whose constructor connects the Enter key only if
    // there is a line edit. NoInsert keeps Qt from adding the typed text as a row on Enter,
    // leaving that to onEnter.
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setFixedWidth(width);
    bar.bar()->addWidget(box);
    bar.m_combos.push_back(std::make_unique<ToolCombo>(box, id));
    return *bar.m_combos.back();
}

ToolBar* FrameWnd::GetToolBar(UINT id) const
{
    for (const auto& t : m_toolBars)
        if (t->id() == id)
            return t.get();
    return nullptr;
}

void FrameWnd::ShowControlBar(ToolBar& bar, bool show)
{
    if (bar.bar())
        bar.bar()->setVisible(show);
}

// Fills rows from the left in the order given and starts a new one when the next bar does not fit.
// With a width of 1000 and bars needing 400, 500 and 300, the first two make 900 and the third
// would reach 1200, so it opens the second row. A bar wider than the window gets a row to itself,
// and a hidden bar still takes up its room.
void FrameWnd::ArrangeToolBarRows(const std::vector<ToolBar*>& bars, int width)
{
    QMainWindow* w = mainWindow();
    if (w == nullptr)
        return;
    if (width <= 0)
        width = w->width();
    // The window's own frame and the gaps the layout keeps between bars in a row.
    const int gap = w->style()->pixelMetric(QStyle::PM_ToolBarItemSpacing) +
                    2 * w->style()->pixelMetric(QStyle::PM_ToolBarFrameWidth) + 4;
    int used = 0;
    bool first = true;
    for (ToolBar* t : bars) {
        QToolBar* bar = t != nullptr ? t->bar() : nullptr;
        if (bar == nullptr)
            continue;
        const bool hidden = bar->isHidden();
        // Set before measuring, because a bar docked at the side would otherwise give the narrow
        // width of its vertical form.
        bar->setOrientation(Qt::Horizontal);
        const int need = bar->sizeHint().width() + gap;
        w->removeToolBar(bar); // hides it
        // The test of first prevents an empty row above a first bar that is already too wide.
        if (!first && used + need > width) {
            w->addToolBarBreak(Qt::TopToolBarArea);
            used = 0;
        }
        w->addToolBar(Qt::TopToolBarArea, bar);
        bar->setHidden(hidden);
        used += need;
        first = false;
    }
}

StatusBar& FrameWnd::CreateStatusBar(const std::vector<StatusPane>& panes)
{
    m_status = std::make_unique<StatusBar>();
    QMainWindow* w = mainWindow();
    QStatusBar* sb = w ? w->statusBar() : new QStatusBar;
    m_status->m_bar = sb;
    for (size_t i = 0; i < panes.size(); ++i) {
        auto* l = new QLabel(q(panes[i].text), sb);
        // Pane 0 stretches over the free space with the hidden progress bar after it, and the
        // other panes sit at the right. The progress bar is not put in m_panes, so pane indexes
        // match the order of the given list. With no panes there is no progress bar and the
        // progress methods do nothing.
        if (i == 0) {
            sb->addWidget(l, 1);
            auto* p = new QProgressBar(sb);
            p->setRange(0, 100);
            p->setMaximumWidth(200);
            p->hide();
            sb->addWidget(p);
            m_status->m_progress = p;
        } else {
            // A pane is as wide as its text (or its given width) and keeps that width.
            l->setFrameShape(QFrame::StyledPanel);
            // Measured once from the first text, so a longer text set later does not widen the
            // pane.
            const int width = panes[i].width > 0 ? panes[i].width : l->fontMetrics().horizontalAdvance(l->text()) + 8;
            l->setFixedWidth(width);
            sb->addPermanentWidget(l);
        }
        m_status->m_panes.push_back(l);
    }
    return *m_status;
}

// The frame is set on the view before its window is made, so Create and OnInitialUpdate can
// already reach it; OnInitialUpdate comes last, with the view in its place. A null view ends the
// routing to the old one but leaves the central widget as it is.
void FrameWnd::SetView(View* view)
{
    m_activeView = view;
    if (!view)
        return;
    view->setParentFrame(this);
    view->setParentWnd(this);
    if (!view->widget())
        view->Create(widget());
    SetCentralWidget(view->widget());
    view->OnInitialUpdate();
}

void FrameWnd::SetCentralWidget(QWidget* w)
{
    // QMainWindow takes ownership of the widget and deletes the one that was central before.
    if (QMainWindow* m = mainWindow())
        m->setCentralWidget(w);
}

bool FrameWnd::OnCommand(UINT id)
{
    const bool done = runCommand(*this, id);
    // Shows the effect of the command at once instead of at the next tick. It also corrects the
    // check mark, which Qt flips by itself when a checkable action is clicked.
    OnIdleUpdate();
    return done;
}

// The part of the route that stops short of the application, so that an MDI frame can put itself
// between a child and the application.
bool FrameWnd::routeLocal(UINT id, CmdUI* ui)
{
    if (View* v = GetActiveView(); v && v->routeCommand(id, ui))
        return true;
    return OnCmdMsg(id, ui);
}

bool FrameWnd::routeCommand(UINT id, CmdUI* ui)
{
    if (routeLocal(id, ui))
        return true;
    return theApp() && theApp()->OnCmdMsg(id, ui);
}

void FrameWnd::OnIdleUpdate()
{
    for (const auto& t : m_toolBars) {
        // A hidden bar costs no handler calls; its buttons catch up on the first pass after it is
        // shown.
        if (!t->IsVisible())
            continue;
        for (auto& [id, a] : t->m_actions)
            if (a)
                applyState(a, queryCommand(*this, id));
    }
}

UINT FrameWnd::TrackPopupMenu(const std::vector<MenuItem>& items, int x, int y)
{
    // A hook takes the place of the menu and gives the chosen id itself, even without a GUI.
    if (const auto& hook = popupMenuHook())
        return hook(items);
    if (!hasGui())
        return 0;
    // The chosen id is returned and not run, as these actions are not connected to OnCommand; 0
    // means the menu was dismissed. States are asked while building, since the menu lives for this
    // one call. The position is in screen coordinates.
    QMenu menu(widget());
    UINT chosen = 0;
    std::function<void(QMenu*, const std::vector<MenuItem>&)> build = [&](QMenu* m, const std::vector<MenuItem>& list) {
        for (const MenuItem& it : list) {
            if (!it.items.empty()) {
                build(m->addMenu(q(it.text)), it.items);
            } else if (it.id == 0) {
                m->addSeparator();
            } else {
                QAction* a = m->addAction(q(it.text));
                a->setProperty(kIdProperty, it.id);
                applyState(a, queryCommand(*this, it.id));
            }
        }
    };
    build(&menu, items);
    if (QAction* a = menu.exec(QPoint(x, y)))
        chosen = actionId(a);
    return chosen;
}

LRESULT FrameWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Takes the same way as the close box: close() raises closeEvent, where OnClose may refuse.
    if (msg == WM_CLOSE) {
        if (widget())
            widget()->close();
        return 0;
    }
    // The command id is the low word of wParam; the result is 0 when a handler took it and 1 when
    // none did.
    if (msg == WM_COMMAND)
        return OnCommand(LOWORD(wParam)) ? 0 : 1;
    return Wnd::WindowProc(msg, wParam, lParam);
}

WindowPlacement FrameWnd::GetWindowPlacement() const
{
    WindowPlacement p;
    QWidget* w = widget();
    if (!w)
        return p;
    // A maximized or minimized window gives the rectangle it returns to, not the one it fills now.
    // The rectangle excludes the window's border, as setGeometry expects, so saving and restoring
    // does not shift the window.
    const QRect r = w->isMaximized() || w->isMinimized() ? w->normalGeometry() : w->geometry();
    p.x = r.x();
    p.y = r.y();
    p.cx = r.width();
    p.cy = r.height();
    p.maximized = w->isMaximized();
    return p;
}

void FrameWnd::SetWindowPlacement(const WindowPlacement& p)
{
    QWidget* w = widget();
    if (!w)
        return;
    QRect r(p.x, p.y, std::max(1, p.cx), std::max(1, p.cy));
    // A rectangle no screen shows (a monitor that was unplugged) is brought onto the primary one.
    bool seen = false;
    // Any overlap with a screen's usable area counts as seen, however small.
    for (QScreen* s : QGuiApplication::screens())
        seen = seen || s->availableGeometry().intersects(r);
    if (!seen) {
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            const QRect a = s->availableGeometry();
            // Shrunk before it is moved: 2500 x 900 on a primary screen with 1920 x 1040 usable
            // becomes 1920 x 900 at the top left corner.
            r.setSize(r.size().boundedTo(a.size()));
            r.moveTopLeft(a.topLeft());
        }
    }
    // The normal rectangle is set before maximizing, so the window has it to return to.
    w->setGeometry(r);
    if (p.maximized)
        w->setWindowState(w->windowState() | Qt::WindowMaximized);
}

Status FrameWnd::SavePlacement(registry::Hive hive, const std::string& key) const
{
    const WindowPlacement p = GetWindowPlacement();
    // Coordinates may be negative on a screen left of or above the primary one. They are stored as
    // unsigned bits, -8 as 0xFFFFFFF8, and RestorePlacement casts them back. The first failed
    // write ends the loop, with the values before it already stored.
    const std::pair<const char*, int32_t> values[] = {
        {"X", p.x}, {"Y", p.y}, {"CX", p.cx}, {"CY", p.cy}, {"MAXIMIZED", p.maximized ? 1 : 0}};
    for (const auto& [name, v] : values)
        if (Status s = registry::writeDword(hive, key, name, uint32_t(v)); !s)
            return s;
    return {};
}

// Reads the five values before it touches the window, so a missing one or a size of zero or less
// leaves the window as it was and returns false.
bool FrameWnd::RestorePlacement(registry::Hive hive, const std::string& key)
{
    int32_t v[5];
    const char* names[] = {"X", "Y", "CX", "CY", "MAXIMIZED"};
    for (int i = 0; i < 5; ++i) {
        auto r = registry::readDword(hive, key, names[i]);
        if (!r)
            return false;
        v[i] = int32_t(*r);
    }
    if (v[2] <= 0 || v[3] <= 0)
        return false;
    SetWindowPlacement({v[0], v[1], v[2], v[3], v[4] == 1});
    return true;
}

// ---- MDI ------------------------------------------------------------------------------------

bool MdiFrameWnd::Create(const std::string& title)
{
    if (!FrameWnd::Create(title))
        return false;
    m_area = new QMdiArea(mainWindow());
    mainWindow()->setCentralWidget(m_area);
    QObject::connect(m_area.data(), &QMdiArea::subWindowActivated, [this](QMdiSubWindow* sub) {
        // Qt signals null when the area has just lost its active window. The last child is kept,
        // so commands still have a target.
        if (!sub)
            return;
        for (MdiChildWnd* c : m_children)
            if (c->subWindow() == sub)
                m_active = c;
    });
    return true;
}

MdiFrameWnd::~MdiFrameWnd()
{
    // Cut first, since taking down the sub windows can signal an activation, and the handler reads
    // m_children.
    if (m_area)
        QObject::disconnect(m_area.data(), nullptr, nullptr, nullptr);
    // Children may outlive the frame; with a null frame their destructors do not call back into
    // it.
    for (MdiChildWnd* c : m_children)
        c->m_frame = nullptr;
    // Done here and not left to the base destructor, which runs when the members of this class are
    // already gone.
    DestroyWindow();
}

MdiChildWnd::~MdiChildWnd()
{
    if (m_frame)
        m_frame->childGone(this);
}

MdiChildWnd* MdiFrameWnd::MDIGetActive() const { return m_active; }
std::vector<MdiChildWnd*> MdiFrameWnd::children() const { return m_children; }

void MdiFrameWnd::MDICascade()
{
    if (m_area)
        m_area->cascadeSubWindows();
}

void MdiFrameWnd::MDITile()
{
    if (m_area)
        m_area->tileSubWindows();
}

View* MdiFrameWnd::GetActiveView() const
{
    return m_active ? m_active->GetActiveView() : nullptr;
}

bool MdiFrameWnd::routeCommand(UINT id, CmdUI* ui)
{
    // The route is the child's view, its document, the child, this frame, the application. The
    // child's routeLocal is used because its routeCommand would ask the application before this
    // frame.
    if (m_active && m_active->routeLocal(id, ui))
        return true;
    if (OnCmdMsg(id, ui))
        return true;
    return theApp() && theApp()->OnCmdMsg(id, ui);
}

void MdiFrameWnd::childGone(MdiChildWnd* child)
{
    m_children.erase(std::remove(m_children.begin(), m_children.end(), child), m_children.end());
    // When the active child leaves, the area's active sub window names the next one. That may
    // still be the departing child's window, which matches nothing in the shortened list; then the
    // child added last takes over.
    if (m_active == child) {
        m_active = nullptr;
        if (m_area)
            if (QMdiSubWindow* sub = m_area->activeSubWindow())
                for (MdiChildWnd* c : m_children)
                    if (c->subWindow() == sub)
                        m_active = c;
        if (!m_active && !m_children.empty())
            m_active = m_children.back();
    }
}

bool MdiChildWnd::Create(MdiFrameWnd& frame, View* view, const std::string& title)
{
    if (!frame.mdiArea())
        return false;
    m_frame = &frame;
    m_view = view;
    setParentWnd(&frame);
    auto* sub = new QMdiSubWindow;
    // Closing the sub window must not delete it while this object still refers to it.
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    sub->setWindowTitle(q(title));
    if (view) {
        view->setParentFrame(this);
        view->setParentWnd(this);
        if (!view->widget())
            view->Create(sub);
        sub->setWidget(view->widget());
    }
    frame.mdiArea()->addSubWindow(sub);
    attach(sub);
    m_sub = sub;
    // Listed, and with m_sub set, before show, because the activation handler finds the child by
    // comparing sub windows. OnInitialUpdate waits until the view is in place and its child is
    // active.
    frame.m_children.push_back(this);
    sub->show();
    MDIActivate();
    if (view)
        view->OnInitialUpdate();
    return true;
}

void MdiChildWnd::MDIActivate()
{
    if (!m_frame || !m_sub)
        return;
    // Set directly, as the area sends no signal when the sub window is already its active one.
    m_frame->m_active = this;
    m_frame->mdiArea()->setActiveSubWindow(m_sub);
}

void MdiChildWnd::MDIDestroy()
{
    // The frame picks its next active child first; clearing m_frame then keeps the destructor from
    // reporting a second time.
    if (m_frame)
        m_frame->childGone(this);
    m_frame = nullptr;
    // Taken out of the sub window so that the view's widget is not deleted along with it.
    if (m_view && m_view->widget())
        m_view->widget()->setParent(nullptr);
    DestroyWindow();
}

// ---- Splitter -------------------------------------------------------------------------------

bool SplitterWnd::CreateStatic(QWidget* parent, int rows, int cols)
{
    // A grid of 2 rows and 3 columns is a vertical splitter holding 2 horizontal ones, each with 3
    // empty widgets. Columns can therefore be dragged separately in each row. An ideal size of -1
    // marks a column or row as open.
    if (rows < 1 || cols < 1)
        return false;
    auto* outer = new QSplitter(Qt::Vertical, parent);
    outer->setChildrenCollapsible(false);
    for (int r = 0; r < rows; ++r) {
        auto* row = new QSplitter(Qt::Horizontal, outer);
        row->setChildrenCollapsible(false);
        for (int c = 0; c < cols; ++c)
            row->addWidget(new QWidget(row));
    }
    m_rows = rows;
    m_cols = cols;
    m_colIdeal.assign(size_t(cols), -1);
    m_rowIdeal.assign(size_t(rows), -1);
    attach(outer);
    return true;
}

QSplitter* SplitterWnd::rowSplitter(int row) const
{
    auto* outer = qobject_cast<QSplitter*>(widget());
    return outer && row >= 0 && row < m_rows ? qobject_cast<QSplitter*>(outer->widget(row)) : nullptr;
}

bool SplitterWnd::SetPane(int row, int col, Wnd* pane)
{
    QSplitter* s = rowSplitter(row);
    if (!s || col < 0 || col >= m_cols || !pane)
        return false;
    // Only a View can have its window made here; another kind of Wnd must already have one, or the
    // call returns false.
    if (!pane->widget())
        if (auto* v = dynamic_cast<View*>(pane))
            v->Create(s);
    if (!pane->widget())
        return false;
    QWidget* old = s->widget(col);
    s->replaceWidget(col, pane->widget());
    if (old != pane->widget())
        delete old;
    pane->setParentWnd(this);
    return true;
}

// The ideal width is just noted until RecalcLayout runs. The minimum takes effect at once, on the
// widgets now in the column, so set it after the panes are in.
void SplitterWnd::SetColumnInfo(int col, int ideal, int minimum)
{
    if (col < 0 || col >= m_cols)
        return;
    m_colIdeal[size_t(col)] = ideal;
    for (int r = 0; r < m_rows; ++r)
        if (QWidget* w = rowSplitter(r)->widget(col))
            w->setMinimumWidth(std::max(0, minimum));
}

void SplitterWnd::SetRowInfo(int row, int ideal, int minimum)
{
    if (row < 0 || row >= m_rows)
        return;
    m_rowIdeal[size_t(row)] = ideal;
    // Set on the row's splitter and not on its panes, so it outlasts a change of pane.
    rowSplitter(row)->setMinimumHeight(std::max(0, minimum));
}

int SplitterWnd::GetColumnWidth(int col) const
{
    // Row 0 speaks for the column, though other rows may have been dragged to different widths.
    QSplitter* s = rowSplitter(0);
    if (!s || col < 0 || col >= m_cols)
        return 0;
    return s->sizes().value(col);
}

int SplitterWnd::GetRowHeight(int row) const
{
    auto* outer = qobject_cast<QSplitter*>(widget());
    // A row outside the splitter gives 0, the default of value().
    return outer ? outer->sizes().value(row) : 0;
}

void SplitterWnd::RecalcLayout()
{
    auto* outer = qobject_cast<QSplitter*>(widget());
    if (!outer)
        return;
    auto apply = [](QSplitter* s, const std::vector<int>& ideal, int total) {
        QList<int> sizes;
        int fixed = 0, open = 0;
        // A size of 0 is a fixed size; a negative one marks an open place.
        for (int v : ideal)
            v >= 0 ? fixed += v : ++open;
        // Columns without an ideal size share what the others leave.
        const int rest = open ? std::max(0, total - fixed - s->handleWidth() * int(ideal.size() - 1)) / open : 0;
        for (int v : ideal)
            sizes << (v >= 0 ? v : rest);
        // QSplitter spreads any difference from its real size in proportion, so with no open
        // column ideals of 300 and 100 in about 800 pixels come out near 600 and 200.
        s->setSizes(sizes);
    };
    for (int r = 0; r < m_rows; ++r)
        apply(rowSplitter(r), m_colIdeal, outer->width());
    apply(outer, m_rowIdeal, outer->height());
}

} // namespace kv::ui::mfc
