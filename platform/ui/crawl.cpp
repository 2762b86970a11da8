// The window crawl: a program started with KV_UI_CRAWL=<folder> looks at itself as a person
// would once its main window is up. It opens every menu of the main window, runs every command
// in them (but those named in KV_UI_CRAWL_SKIP, '|' separated, and the program's exit), and
// cancels each dialog or window a command opens; it keeps a PNG of what the screen shows for the
// main window, each menu and each dialog (the screen's pixels, not the widgets' own painting),
// and writes report.json into the folder. Findings (each a kind, the window and a detail):
//   dialog-outside-owner  a dialog not inside the frame of the window it stands over;
//   window-at-corner      a dialog or window left at the screen's top left (where a window no
//                         one placed lands without a window manager) while its owner, or the
//                         screen's centre when it has none, is elsewhere;
//   mnemonic              a text showing "&" that stands for a mnemonic, a menu item "-";
//   blank-button          a tool button or push button with neither picture nor text;
//   button-outside        a tool button outside its window;
//   cut-away              a push button, check box or option shown with no pixel on the screen;
//   bar-overflow          a shown bar whose size leaves buttons behind its overflow ("»");
//   empty-sheet           a page of a tabbed sheet that shows no control;
//   clipped-text, control-outside, overlap
//                         a control whose text is cut off, that reaches past what holds it, or
//                         that covers another (layoutcheck_p.h); an arrow button showing no
//                         arrow is a blank-button;
//   shortcut-twice        one key bound to two commands that are live at once;
//   same-access-key       two shown items of one menu (the bar, a menu, a pop-up) on one access key;
//   not-cancelled         a dialog that neither Esc nor its close box put away;
//   no-window             no main window within 30 s of the start.
// KV_UI_CRAWL_DIALOG_MAIN=1: the program's main window is a modal dialog, crawled as its main
// window rather than cancelled. KV_UI_CRAWL_BUTTONS=1: the push buttons that open a dialog (their
// text ends in "...") are pressed too, in the main dialog and in each dialog they open, before the
// dialog is cancelled. A greyed or hidden button of that kind is reached as a person reaches it: each
// check box of its window, each option that is off, each row (of the first few) of its lists,
// tables and trees not chosen and each entry of its drop-down lists not shown, is set with the
// display's pointer (xdotool on the program's display) until the button comes alive; the button
// is pressed, and once its dialog is put away the switch is set back the same way. The report lists
// the buttons so reached ("gated", "window > switch > button") and those no switch brought alive
// ("greyed"). KV_UI_CRAWL_BUDGET (seconds, default 90) bounds the command round; commands not tried by then
// are listed. KV_UI_CRAWL_ONLY ('|' separated, as KV_UI_CRAWL_SKIP): only these commands are run
// (every menu is still opened), for a second look at a program in a given state. The crawl never
// runs unless the variable is set.
//
// The button map: a program started with KV_UI_MAP=<folder> keeps in <folder>/<program>.json where
// each tool button it shows on the screen lies, as a list of {window, name, text, tip, command,
// enabled, x, y, width, height} (screen pixels; command is the button's command id, 0 when it has none),
// rewritten whenever it changes (looked at every 200 ms). A person's script finds a button by what
// it does, whatever bar it sits in and wherever in it. Programs it starts keep their own file.

#include "platform/process/process.h"
#include "platform/ui/accesskeys_p.h"
#include "platform/ui/layoutcheck_p.h"
#include "platform/ui/qtstring_p.h"
#include "platform/ui/toolpictures.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>

namespace kv::ui {
namespace {

constexpr int kTickMs = 50;

QString plain(QString text)
{
    text = withoutMnemonics(text);
    const qsizetype tab = text.indexOf(u'\t');
    return (tab >= 0 ? text.left(tab) : text).trimmed();
}

QString safeName(QString s)
{
    s.replace(QRegularExpression(R"([/\\:*?"<>|\s]+)"), "_");
    return s.left(40);
}

class Crawler : public QObject {
public:
    explicit Crawler(QString folder) : m_folder(std::move(folder))
    {
        QDir().mkpath(m_folder);
        const QString skip = qEnvironmentVariable("KV_UI_CRAWL_SKIP");
        for (const QString& s : skip.split(u'|', Qt::SkipEmptyParts))
            m_skip << s.trimmed();
        for (const QString& s : qEnvironmentVariable("KV_UI_CRAWL_ONLY").split(u'|', Qt::SkipEmptyParts))
            m_only << s.trimmed();
        m_budgetMs = qEnvironmentVariableIsSet("KV_UI_CRAWL_BUDGET") ? qEnvironmentVariableIntValue("KV_UI_CRAWL_BUDGET") * 1000
                                                                      : 90000;
        m_dialogMain = qEnvironmentVariableIntValue("KV_UI_CRAWL_DIALOG_MAIN") != 0;
        m_buttons = qEnvironmentVariableIntValue("KV_UI_CRAWL_BUTTONS") != 0;
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start();
        m_clock.start();
        s_self = this;
        s_previous = qInstallMessageHandler(&Crawler::message);
    }

private:
    // ---- the round ----------------------------------------------------------------------------

    void tick()
    {
        if (m_done)
            return;
        if (m_wait > 0) {
            --m_wait;
            return;
        }
        if (QWidget* popup = QApplication::activePopupWidget(); popup && !m_ownPopup) {
            if (!m_seenPopup) {
                m_seenPopup = true;
                m_wait = 3;
                return;
            }
            grab(popup, "popup");
            if (auto* menu = qobject_cast<QMenu*>(popup))
                checkAccessKeys(menu->actions(), "pop-up during " + m_current);
            popup->close();
            m_seenPopup = false;
            return;
        }
        if (QWidget* modal = QApplication::activeModalWidget(); modal && !m_main && m_dialogMain) {
            // A program whose main window is a dialog: crawled as its main window.
            if (++m_mainSeen >= 10) {
                m_main = modal;
                startMain();
            }
            return;
        }
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != m_main) {
            handleDialog(modal);
            return;
        }
        m_dialogTries = 0;
        m_dialog = nullptr;
        if (!m_main) {
            findMain();
            if (!m_main && m_clock.elapsed() > 30000) {
                finding("no-window", "start", "no main window was shown in 30 s");
                finish();
            }
            return;
        }
        if (closeNewWindows())
            return;
        if (!m_steps.empty()) {
            auto step = std::move(m_steps.front());
            m_steps.pop_front();
            step();
            return;
        }
        finish();
    }

    void findMain()
    {
        QWidget* best = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip ||
                w->windowType() == Qt::Dialog || qobject_cast<QDialog*>(w) || w->isModal())
                continue;
            if (!best || (qobject_cast<QMainWindow*>(w) && !qobject_cast<QMainWindow*>(best)) ||
                w->width() * w->height() > best->width() * best->height())
                best = w;
        }
        if (!best || ++m_mainSeen < 10)   // give the window its first layout and paint
            return;
        m_main = best;
        startMain();
    }

    void startMain()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                m_known.insert(w);
        m_steps.push_back([this] {
            grab(m_main, "main");
            checkWindow(m_main, m_main, "main");
            // The bars the first start leaves hidden are shown for a look, then hidden again.
            for (QToolBar* bar : m_main->findChildren<QToolBar*>())
                if (bar->isHidden() && bar->toggleViewAction()->isVisible()) {
                    bar->show();
                    m_hiddenBars.push_back(bar);
                }
            if (!m_hiddenBars.empty())
                m_wait = 4;
        });
        m_steps.push_back([this] {
            if (m_hiddenBars.empty())
                return;
            grab(m_main, "main_all_bars");
            checkWindow(m_main, m_main, "main, every bar shown");
            for (const QPointer<QToolBar>& bar : m_hiddenBars)
                if (bar)
                    bar->hide();
        });
        planMenus();
        if (m_buttons)
            m_steps.push_back([this] { pressMainButton(); });
    }

    // ---- buttons that open dialogs --------------------------------------------------------------

    // The next button of the window that opens a dialog and was not pressed yet.
    QPushButton* nextDialogButton(QWidget* w) const
    {
        if (m_presses >= kMaxPresses || m_clock.elapsed() > m_budgetMs)
            return nullptr;
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            const QString text = plain(b->text());
            if (b->isVisible() && b->isEnabled() && !b->property("kvCrawlPressed").toBool() &&
                (text.endsWith("...") || text.endsWith(QChar(0x2026))))
                return b;
        }
        return nullptr;
    }

    void press(QWidget* w, QPushButton* b, bool pointer = false)
    {
        b->setProperty("kvCrawlPressed", true);
        ++m_presses;
        const QString name = (w->windowTitle().isEmpty() ? m_current : w->windowTitle()) + " > " + plain(b->text());
        m_tried << name;
        m_current = name;
        write(false);
        m_known.clear();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                m_known.insert(top);
        QPointer<QPushButton> keep = b;
        QTimer::singleShot(0, b, [this, keep, pointer] {
            if (keep && pointer)
                pointerClick({keep.data(), -1});
            else if (keep)
                keep->click();
        });
    }

    // The main dialog's buttons, one a step, each after the dialogs of the one before are put away.
    void pressMainButton()
    {
        if (!m_main)
            return;
        if (QPushButton* b = nextDialogButton(m_main)) {
            press(m_main, b);
            m_wait = 4;
            m_steps.push_front([this] { pressMainButton(); });
        } else if (gateStep(m_main)) {
            m_wait = 4;
            m_steps.push_front([this] { pressMainButton(); });
        }
    }

    // ---- buttons behind a switch -----------------------------------------------------------------

    static bool opensDialog(const QPushButton* b)
    {
        const QString text = plain(b->text());
        return text.endsWith("...") || text.endsWith(QChar(0x2026));
    }

    // What a person switches to bring a button alive: a check box (on or off) or an option that is
    // off, a row of a list, table or tree that is not chosen, or an entry of a drop-down list that
    // is not shown (row >= 0).
    struct Switch {
        QPointer<QWidget> widget;
        int row = -1;
        QString name() const
        {
            if (auto* view = qobject_cast<QAbstractItemView*>(widget.data()); view && row >= 0)
                return plain(rowIndex(view, row).data().toString());
            if (auto* combo = qobject_cast<QComboBox*>(widget.data()); combo && row >= 0)
                return plain(combo->itemText(row));
            auto* b = qobject_cast<QAbstractButton*>(widget.data());
            return b ? plain(b->text()) : QString();
        }
        QString key() const { return QString::number(quintptr(widget.data())) + "/" + QString::number(row); }
    };

    // The row's first cell among the view's top rows; invalid when there is none.
    static QModelIndex rowIndex(const QAbstractItemView* view, int row)
    {
        return view && view->model() && row >= 0 ? view->model()->index(row, 0, view->rootIndex()) : QModelIndex();
    }

    static int currentRow(const QAbstractItemView* view)
    {
        const QModelIndex current = view->selectionModel() ? view->selectionModel()->currentIndex() : QModelIndex();
        return current.isValid() && current.parent() == view->rootIndex() &&
                       view->selectionModel()->isSelected(current.siblingAtColumn(0))
                   ? current.row()
                   : -1;
    }

    // The rows of a list tried as switches: the first few are enough to meet each kind of entry
    // that a button waits for, and keep a long list from eating the round.
    static constexpr int kRowsTried = 16;

    static std::vector<Switch> switchesOf(QWidget* w)
    {
        std::vector<Switch> out;
        for (QAbstractButton* s : w->findChildren<QAbstractButton*>())
            if ((qobject_cast<QCheckBox*>(s) || (qobject_cast<QRadioButton*>(s) && !s->isChecked())) &&
                s->window() == w && s->isVisible() && s->isEnabled())
                out.push_back({s, -1});
        for (QAbstractItemView* v : w->findChildren<QAbstractItemView*>()) {
            if (v->window() != w || !v->isVisible() || !v->isEnabled() || !v->model() ||
                (v->selectionMode() != QAbstractItemView::SingleSelection &&
                 v->selectionMode() != QAbstractItemView::ExtendedSelection))
                continue;
            const int rows = std::min(v->model()->rowCount(v->rootIndex()), kRowsTried);
            const int current = currentRow(v);
            for (int r = 0; r < rows; ++r) {
                const QModelIndex at = rowIndex(v, r);
                if (r != current && (at.flags() & Qt::ItemIsEnabled) && (at.flags() & Qt::ItemIsSelectable) &&
                    !isRowHidden(v, r))
                    out.push_back({v, r});
            }
        }
        for (QComboBox* c : w->findChildren<QComboBox*>()) {
            if (c->window() != w || !c->isVisible() || !c->isEnabled() || c->isEditable())
                continue;
            for (int r = 0; r < std::min(c->count(), kRowsTried); ++r)
                if (r != c->currentIndex() && (c->model()->index(r, c->modelColumn(), c->rootModelIndex()).flags() &
                                               Qt::ItemIsEnabled))
                    out.push_back({c, r});
        }
        return out;
    }

    static bool isRowHidden(const QAbstractItemView* v, int row)
    {
        if (auto* list = qobject_cast<const QListView*>(v))
            return list->isRowHidden(row);
        if (auto* tree = qobject_cast<const QTreeView*>(v))
            return tree->isRowHidden(row, v->rootIndex());
        if (auto* table = qobject_cast<const QTableView*>(v))
            return table->isRowHidden(row);
        return false;
    }

    // How the switch stands now, to be set back to: the option chosen in its group, the view's row.
    static Switch standing(const Switch& s)
    {
        if (auto* view = qobject_cast<QAbstractItemView*>(s.widget.data()))
            return {view, currentRow(view)};
        if (auto* combo = qobject_cast<QComboBox*>(s.widget.data()))
            return {combo, combo->currentIndex()};
        if (auto* option = qobject_cast<QRadioButton*>(s.widget.data())) {
            for (QRadioButton* r : option->window()->findChildren<QRadioButton*>())
                if (r->isChecked() && r->group() == option->group() && r->parentWidget() == option->parentWidget())
                    return {r, -1};
            return {};
        }
        return s;   // a check box: clicked again
    }

    static bool alive(const QPushButton* b) { return b->isVisible() && b->isEnabled(); }

    // One step of reaching the window's greyed or hidden buttons that open dialogs: a switch set,
    // the button looked at (pressed when it came alive), or the switch set back. False when there
    // is nothing (more) to do.
    bool gateStep(QWidget* w)
    {
        Gate& g = m_gates[w];
        if (g.set) {
            // Alive: listed once, and pressed unless the round of live buttons pressed it already.
            if (g.button && alive(g.button) && !g.reached) {
                m_gated << (w->windowTitle() + " > " + g.toggle.name() + " > " + plain(g.button->text()));
                g.reached = true;
            }
            if (g.button && alive(g.button) && !g.button->property("kvCrawlPressed").toBool()) {
                press(w, g.button, true);
                return true;
            }
            pointerClick(g.before);
            g.set = false;
            g.reached = false;
            return true;
        }
        if (m_presses >= kMaxPresses || m_clock.elapsed() > m_budgetMs)
            return false;
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            if (alive(b) || b->window() != w || !opensDialog(b) || b->property("kvCrawlPressed").toBool() ||
                b->property("kvCrawlGreyed").toBool())
                continue;
            for (const Switch& s : switchesOf(w)) {
                if (!g.tried.insert(QString::number(quintptr(b)) + "/" + s.key()).second)
                    continue;
                g.button = b;
                g.toggle = s;
                g.before = standing(s);
                g.set = true;
                pointerClick(s);
                return true;
            }
            b->setProperty("kvCrawlGreyed", true);
            m_greyed << (w->windowTitle() + " > " + plain(b->text()));
        }
        return false;
    }

    // A click of the display's pointer, as a hand gives it (xdotool on the program's display): on
    // a check box's or option's box, or on a list's row. Where the display cannot be driven, the
    // switch is set as Qt's own.
    void pointerClick(const Switch& s)
    {
        QWidget* w = s.widget;
        if (!w)
            return;
        QPoint at;
        auto* view = qobject_cast<QAbstractItemView*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        auto* combo = qobject_cast<QComboBox*>(w);
        const QModelIndex row = rowIndex(view, s.row);
        if ((view && !row.isValid()) || (combo && (s.row < 0 || s.row >= combo->count())))
            return;   // nothing chosen before: nothing to choose again
        // A drop-down list is turned to its entry with the pointer's wheel, one entry a notch.
        std::string wheel;
        int notches = 0;
        if (combo) {
            at = combo->mapToGlobal(combo->rect().center());
            notches = std::abs(s.row - combo->currentIndex());
            wheel = s.row > combo->currentIndex() ? "5" : "4";
        } else if (view) {
            view->scrollTo(row);
            at = view->viewport()->mapToGlobal(view->visualRect(row).center());
        } else if (button) {
            QStyleOptionButton option;
            option.initFrom(button);
            const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
            QRect box = qobject_cast<QPushButton*>(button)
                            ? QRect()
                            : button->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator
                                                                    : QStyle::SE_CheckBoxIndicator,
                                                              &option, button);
            if (box.isEmpty())
                box = button->rect();
            at = button->mapToGlobal(box.center());
        } else {
            return;
        }
        static const std::string xdotool = kv::process::findProgram("xdotool");
        const bool x11 = QGuiApplication::platformName() == "xcb" && !qEnvironmentVariableIsEmpty("DISPLAY");
        if (x11 && !xdotool.empty()) {
            kv::process::StartOptions o;
            o.stderrPath = "/dev/null";
            // The pointer is moved only when it is not there yet: a move that moves nothing keeps
            // a waiting move (--sync) waiting for seconds.
            std::vector<std::string> args = {xdotool};
            if (QCursor::pos(QGuiApplication::primaryScreen()) != at)
                args.insert(args.end(), {"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
            args.push_back("click");
            if (combo)
                args.insert(args.end(), {"--repeat", std::to_string(notches), "--delay", "20", wheel});
            else
                args.push_back("1");
            const auto done = kv::process::run(args, o);
            if (done && *done == 0)
                return;
        }
        if (view) {
            view->setCurrentIndex(row);
        } else if (combo) {
            combo->setCurrentIndex(s.row);
            emit combo->activated(s.row);
        } else {
            button->click();
        }
    }

    void planMenus()
    {
        QMenuBar* bar = menuBarOf(m_main);
        if (!bar)
            return;
        checkAccessKeys(bar->actions(), "menu bar");
        for (QAction* top : bar->actions()) {
            if (!top->menu() || !top->isVisible())
                continue;
            QPointer<QAction> a = top;
            // Open the menu as a click on the bar does, and keep a picture of it.
            m_steps.push_back([this, bar, a] {
                if (!a)
                    return;
                m_ownPopup = true;
                bar->setActiveAction(a);
                m_wait = 4;
            });
            m_steps.push_back([this, bar, a] {
                if (a && a->menu()) {
                    grab(a->menu(), "menu_" + plain(a->text()));
                    checkMenu(a->menu(), plain(a->text()));
                    a->menu()->hide();
                }
                bar->setActiveAction(nullptr);
                m_ownPopup = false;
            });
        }
        // The commands: planned once the menus were opened (their rules have run).
        m_steps.push_back([this, bar] {
            for (QAction* top : bar->actions())
                if (top->menu() && top->isVisible())
                    planCommands(bar, top, top->menu(), plain(top->text()));
        });
    }

    void planCommands(QMenuBar* bar, QAction* top, QMenu* menu, const QString& path)
    {
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible())
                continue;
            const QString name = path + " > " + plain(a->text());
            if (a->menu()) {
                planCommands(bar, top, a->menu(), name);
                continue;
            }
            if (skipped(a, name))
                continue;
            QPointer<QAction> act = a;
            QPointer<QAction> topAct = top;
            m_steps.push_back([this, bar, topAct, act, name] {
                if (m_clock.elapsed() > m_budgetMs) {
                    m_untried << name;
                    return;
                }
                // The menu's rule decides what is enabled, as when a person opens it.
                if (topAct && topAct->menu())
                    emit topAct->menu()->aboutToShow();
                if (!act || !act->isEnabled() || !act->isVisible())
                    return;
                m_tried << name;
                m_current = name;
                write(false);   // a program that dies here shows what it was doing
                m_known.clear();
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible())
                        m_known.insert(w);
                QTimer::singleShot(0, act, [act] {
                    if (act)
                        act->trigger();
                });
                m_wait = 2;
            });
        }
    }

    bool skipped(QAction* a, const QString& name) const
    {
        const QString text = plain(a->text());
        if (a->shortcut() == QKeySequence::Quit || text.startsWith("終了") || text.contains("の終了") || text.startsWith("Exit") ||
            text.startsWith("Quit"))
            return true;
        for (const QString& s : m_skip)
            if (name.contains(s) || text == s)
                return true;
        if (!m_only.isEmpty())
            return std::none_of(m_only.begin(), m_only.end(),
                                [&](const QString& s) { return name.contains(s) || text == s; });
        return false;
    }

    // A dialog: let it paint, keep its picture, check it, then put it away as a person would:
    // Esc, then its close box; a dialog that stays is hidden and reported.
    void handleDialog(QWidget* modal)
    {
        if (modal != m_dialog) {
            m_dialog = modal;
            m_dialogTries = 0;
            m_wait = 4;
            return;
        }
        switch (m_dialogTries++) {
        case 0: {
            const QString title = modal->windowTitle().isEmpty() ? m_current : modal->windowTitle();
            if (!modal->property("kvCrawlSeen").toBool()) {
                modal->setProperty("kvCrawlSeen", true);
                grab(modal, "dialog_" + title);
                checkWindow(modal, ownerOf(modal), title);
            }
            if (QPushButton* b = m_buttons ? nextDialogButton(modal) : nullptr) {
                // Looked at afresh when it comes back to the top.
                press(modal, b);
                m_dialog = nullptr;
                m_dialogTries = 0;
                m_wait = 4;
                break;
            }
            if (m_buttons && gateStep(modal)) {
                m_dialog = nullptr;
                m_dialogTries = 0;
                m_wait = 4;
                break;
            }
            m_gates.erase(modal);
            QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
            m_wait = 2;
            break;
        }
        case 1:
            modal->close();
            m_wait = 3;
            break;
        default:
            finding("not-cancelled", modal->windowTitle(), "after " + m_current);
            modal->hide();
            m_dialog = nullptr;
            m_dialogTries = 0;
            m_wait = 2;
            break;
        }
    }

    // Windows (not modal) that the last command opened: pictured, checked and closed.
    bool closeNewWindows()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || m_known.count(w) || w == m_main || w->windowType() == Qt::ToolTip ||
                w->windowType() == Qt::Popup)
                continue;
            m_known.insert(w);
            const QString title = w->windowTitle().isEmpty() ? m_current : w->windowTitle();
            QPointer<QWidget> keep = w;
            m_steps.push_front([this, keep, title] {
                if (!keep)
                    return;
                grab(keep, "window_" + title);
                checkWindow(keep, keep->parentWidget() ? ownerOf(keep) : nullptr, title);
                keep->close();
                m_wait = 3;
            });
            m_wait = 5;
            return true;
        }
        return false;
    }

    QWidget* ownerOf(QWidget* w) const
    {
        if (QWidget* p = w->parentWidget())
            return p->window();
        if (QWindow* h = w->windowHandle(); h && h->transientParent())
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowHandle() == h->transientParent())
                    return top;
        return m_main;
    }

    static QMenuBar* menuBarOf(QWidget* w)
    {
        if (auto* mw = qobject_cast<QMainWindow*>(w))
            return mw->menuWidget() ? qobject_cast<QMenuBar*>(mw->menuWidget()) : nullptr;
        return w->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // ---- checks -------------------------------------------------------------------------------

    void checkWindow(QWidget* w, QWidget* owner, const QString& title)
    {
        if (owner && owner != w && owner->isVisible()) {
            const QRect o = owner->frameGeometry();
            const QRect d = w->frameGeometry();
            const bool fits = d.width() <= o.width() && d.height() <= o.height();
            if (fits ? !o.contains(d) : !d.contains(o.center()))
                finding("dialog-outside-owner", title,
                        QString("at %1,%2 %3x%4; owner at %5,%6 %7x%8")
                            .arg(d.x()).arg(d.y()).arg(d.width()).arg(d.height())
                            .arg(o.x()).arg(o.y()).arg(o.width()).arg(o.height()));
        }
        if (const QScreen* screen = w->screen()) {
            // The frame's corner at the screen's: nobody placed the window. It stands where it
            // should only when centring it over its owner (or the screen) puts it there too.
            const QRect d = w->frameGeometry();
            const QPoint corner = screen->availableGeometry().topLeft();
            const bool atCorner = std::abs(d.x() - corner.x()) <= 8 && std::abs(d.y() - corner.y()) <= 8;
            const bool hasOwner = owner && owner != w && owner->isVisible();
            const QPoint centre = hasOwner ? owner->frameGeometry().center() : screen->availableGeometry().center();
            const QPoint centred = centre - QPoint(d.width() / 2, d.height() / 2);
            if (atCorner && (centred.x() > corner.x() + 8 || centred.y() > corner.y() + 8))
                finding("window-at-corner", title,
                        QString("at %1,%2 %3x%4; %5 %6,%7")
                            .arg(d.x()).arg(d.y()).arg(d.width()).arg(d.height())
                            .arg(hasOwner ? "owner's centre" : "screen's centre").arg(centre.x()).arg(centre.y()));
        }
        static const QRegularExpression mnemonic("&[^&\\s]");
        if (w->windowTitle().contains(mnemonic))
            finding("mnemonic", title, "title: " + w->windowTitle());
        for (QLabel* l : w->findChildren<QLabel*>()) {
            if (!l->isVisible() || l->buddy() || l->textFormat() == Qt::RichText ||
                (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text())))
                continue;
            if (l->text().contains(mnemonic))
                finding("mnemonic", title, "label: " + l->text());
        }
        const QRect inside = w->rect();
        for (QToolButton* b : w->findChildren<QToolButton*>()) {
            if (!b->isVisible() || b->arrowType() != Qt::NoArrow || qobject_cast<QTabBar*>(b->parentWidget()))
                continue;
            if (b->icon().isNull() && b->text().trimmed().isEmpty() && !b->defaultAction())
                finding("blank-button", title, b->objectName().isEmpty() ? b->toolTip() : b->objectName());
            else if (b->defaultAction() && b->icon().isNull() && b->text().trimmed().isEmpty())
                finding("blank-button", title, plain(b->defaultAction()->text()) + " " + b->defaultAction()->toolTip());
            const QRect r(b->mapTo(w, QPoint(0, 0)), b->size());
            if (!inside.contains(r))
                finding("button-outside", title,
                        (b->defaultAction() ? plain(b->defaultAction()->text()) : b->toolTip()) +
                            QString(" at %1,%2").arg(r.x()).arg(r.y()));
        }
        // Push buttons that say nothing: a blank square. (A check box may stand bare beside its
        // label; a grid's corner button is not a push button; a bar a few pixels across that
        // stands for a sizer has no room for a text.)
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            if (!b->isVisible() || b->visibleRegion().isEmpty() || !b->text().trimmed().isEmpty() || !b->icon().isNull() ||
                std::min(b->width(), b->height()) < 8)
                continue;
            const QPoint at = b->mapTo(w, QPoint(0, 0));
            finding("blank-button", title,
                    QString("push button %1 at %2,%3 %4x%5 in %6")
                        .arg(b->objectName()).arg(at.x()).arg(at.y()).arg(b->width()).arg(b->height())
                        .arg(b->parentWidget() ? QString(b->parentWidget()->metaObject()->className()) + " " +
                                                     b->parentWidget()->objectName()
                                               : QString()));
        }
        // Buttons and boxes the window has shown but leaves no pixel of: cut away by a parent with
        // no room for them (a scrolled list aside).
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            if ((!qobject_cast<QPushButton*>(b) && !qobject_cast<QCheckBox*>(b) && !qobject_cast<QRadioButton*>(b)) ||
                !b->isVisible() || b->size().isEmpty() || !b->visibleRegion().isEmpty())
                continue;
            bool scrolled = false;
            for (QWidget* up = b->parentWidget(); up && up != w && !scrolled; up = up->parentWidget())
                scrolled = qobject_cast<QAbstractScrollArea*>(up) != nullptr;
            if (!scrolled)
                finding("cut-away", title, plain(b->text()));
        }
        // Every button of a shown bar on the bar itself, none behind its overflow.
        for (QToolBar* bar : w->findChildren<QToolBar*>()) {
            const QList<QAction*> behind = overflowedToolActions(bar);
            if (behind.isEmpty())
                continue;
            QStringList names;
            for (QAction* a : behind)
                names << (plain(a->toolTip()).isEmpty() ? plain(a->text()) : plain(a->toolTip()));
            finding("bar-overflow", title,
                    QString("bar \"%1\" %2 of %3 wide: ").arg(bar->windowTitle()).arg(bar->width()).arg(w->width()) +
                        names.join(", "));
        }
        // Tabbed sheets: the page shown must show a control.
        for (QStackedWidget* s : w->findChildren<QStackedWidget*>()) {
            if (!s->isVisible() || !s->currentWidget())
                continue;
            bool shown = false;
            for (QWidget* c : s->currentWidget()->findChildren<QWidget*>()) {
                if (!c->isVisible() || c->visibleRegion().isEmpty())
                    continue;
                const QRect r(c->mapTo(w, QPoint(0, 0)), c->size());
                if (inside.intersects(r)) {
                    shown = true;
                    break;
                }
            }
            if (!shown)
                finding("empty-sheet", title, QString("page %1 of %2").arg(s->currentIndex() + 1).arg(s->count()));
        }
        // Controls as they sit: text with room to show, inside their window, not over each other.
        for (const LayoutFinding& f : checkLayout(w))
            finding(f.kind, title, f.detail);
        for (const LayoutFinding& f : checkShortcuts(w))
            finding(f.kind, title, f.detail);
    }

    void checkAccessKeys(const QList<QAction*>& actions, const QString& where)
    {
        for (const LayoutFinding& f : kv::ui::checkAccessKeys(actions))
            finding(f.kind, where, f.detail);
    }

    void checkMenu(QMenu* menu, const QString& path)
    {
        static const QRegularExpression doubled("&&");
        checkAccessKeys(menu->actions(), "menu " + path);
        for (QAction* a : menu->actions()) {
            if (!a->isVisible())
                continue;
            if (a->text() == "-" || a->text().trimmed() == "-")
                finding("mnemonic", "menu " + path, "an item \"-\" where a separator belongs");
            if (a->menu()) {
                emit a->menu()->aboutToShow();
                checkMenu(a->menu(), path + " > " + plain(a->text()));
            }
        }
    }

    // ---- output -------------------------------------------------------------------------------

    void grab(QWidget* w, const QString& name)
    {
        QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect r = w->frameGeometry();
        const QPixmap shot = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        QString file = QString("%1_%2.png").arg(++m_shots, 3, 10, QChar('0')).arg(safeName(name));
        shot.save(m_folder + "/" + file);
        QJsonObject o{{"picture", file}, {"title", w->windowTitle()}, {"what", name},
                      {"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
        m_pictures.append(o);
    }

    void finding(const QString& kind, const QString& where, const QString& detail)
    {
        const QString key = kind + "|" + where + "|" + detail;
        if (!m_reported.insert(key).second)
            return;
        m_findings.append(QJsonObject{{"kind", kind}, {"where", where}, {"detail", detail}, {"during", m_current}});
        write(false);
    }

    void write(bool done)
    {
        QJsonArray tried, untried, gated, greyed;
        for (const QString& s : m_tried)
            tried.append(s);
        for (const QString& s : m_untried)
            untried.append(s);
        for (const QString& s : m_gated)
            gated.append(s);
        for (const QString& s : m_greyed)
            greyed.append(s);
        QJsonObject report{{"program", QCoreApplication::applicationName()},
                           {"done", done},
                           {"seconds", double(m_clock.elapsed()) / 1000.0},
                           {"findings", m_findings},
                           {"pictures", m_pictures},
                           {"commands", tried},
                           {"untried", untried},
                           {"gated", gated},
                           {"greyed", greyed}};
        QFile f(m_folder + "/report.json.new");
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write(QJsonDocument(report).toJson());
            f.close();
            QFile::remove(m_folder + "/report.json");
            QFile::rename(m_folder + "/report.json.new", m_folder + "/report.json");
        }
    }

    void finish()
    {
        m_done = true;
        m_timer.stop();
        m_current = "end";
        write(true);
    }

    static void message(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (s_self && text.contains("Ambiguous shortcut overload"))
            s_self->finding("shortcut-twice", s_self->m_current, text);
        if (s_previous)
            s_previous(type, context, text);
    }

    static inline Crawler* s_self = nullptr;
    static inline QtMessageHandler s_previous = nullptr;

    QString m_folder;
    QStringList m_skip, m_only, m_tried, m_untried, m_gated, m_greyed;
    // A window's greyed buttons being reached: the switch turned on for the button, the option
    // chosen before it (to choose again), and the pairs tried.
    struct Gate {
        QPointer<QPushButton> button;
        Switch toggle, before;
        bool set = false, reached = false;
        std::set<QString> tried;
    };
    std::map<QWidget*, Gate> m_gates;
    qint64 m_budgetMs = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::deque<std::function<void()>> m_steps;
    QPointer<QWidget> m_main;
    std::vector<QPointer<QToolBar>> m_hiddenBars;
    int m_mainSeen = 0;
    bool m_dialogMain = false;   // the main window is a modal dialog
    bool m_buttons = false;      // press the buttons that open dialogs
    static constexpr int kMaxPresses = 60;
    int m_presses = 0;
    std::set<QWidget*> m_known;
    QPointer<QWidget> m_dialog;
    int m_dialogTries = 0;
    bool m_seenPopup = false;
    bool m_ownPopup = false;
    int m_wait = 0;
    bool m_done = false;
    QString m_current = "start";
    QJsonArray m_findings, m_pictures;
    std::set<QString> m_reported;
    int m_shots = 0;
};

class ButtonMap : public QObject {
public:
    explicit ButtonMap(const QString& folder)
        : m_file(folder + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".json")
    {
        QDir().mkpath(folder);
        m_timer.setInterval(200);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { look(); });
        m_timer.start();
    }

private:
    void look()
    {
        QJsonArray list;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            for (QToolButton* b : top->findChildren<QToolButton*>()) {
                if (!b->isVisible() || b->visibleRegion().isEmpty())
                    continue;
                const QAction* a = b->defaultAction();
                const QPoint at = b->mapToGlobal(QPoint(0, 0));
                list.append(QJsonObject{{"window", top->windowTitle()},
                                        {"name", b->objectName()},
                                        {"text", plain(a ? a->text() : b->text())},
                                        {"tip", a ? a->toolTip() : b->toolTip()},
                                        {"command", a ? a->property("kvCommandId").toInt() : 0},
                                        {"enabled", b->isEnabled()},
                                        {"x", at.x()},
                                        {"y", at.y()},
                                        {"width", b->width()},
                                        {"height", b->height()}});
            }
        }
        const QByteArray bytes = QJsonDocument(list).toJson();
        if (bytes == m_last)
            return;
        QFile f(m_file + ".new");
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return;
        f.close();
        QFile::remove(m_file);
        if (QFile::rename(m_file + ".new", m_file))
            m_last = bytes;
    }

    QString m_file;
    QByteArray m_last;
    QTimer m_timer;
};

void startCrawl()
{
    const QString map = qEnvironmentVariable("KV_UI_MAP");
    if (!map.isEmpty())
        QTimer::singleShot(0, QCoreApplication::instance(), [map] {
            if (qobject_cast<QApplication*>(QCoreApplication::instance()))
                (new ButtonMap(map))->setParent(QCoreApplication::instance());
        });
    const QString folder = qEnvironmentVariable("KV_UI_CRAWL");
    if (folder.isEmpty())
        return;
    // KV_UI_CRAWL_FOLLOW=<program>: a starter whose window is another program's (the launcher
    // starts its bar program); the crawl is left for that program.
    const QString follow = qEnvironmentVariable("KV_UI_CRAWL_FOLLOW");
    if (!follow.isEmpty() && QFileInfo(QCoreApplication::applicationFilePath()).fileName() != follow)
        return;
    // Programs a command starts are not crawled into the same folder.
    qunsetenv("KV_UI_CRAWL");
    // Once the application is whole; parented to it, the crawler ends with it.
    QTimer::singleShot(0, QCoreApplication::instance(), [folder] {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            (new Crawler(folder))->setParent(QCoreApplication::instance());
    });
}

} // namespace
} // namespace kv::ui

namespace {
void startUiCrawl() { kv::ui::startCrawl(); }
} // namespace
Q_COREAPP_STARTUP_FUNCTION(startUiCrawl)
