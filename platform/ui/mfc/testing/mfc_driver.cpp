/*
 * Drives the user interface from test code: modal dialogs and pop-up menus are answered from
 * queues through two hooks that the constructor installs, so an answer must be queued before the
 * action that opens the dialog or menu. Inside a dialog script, the control helpers act only on
 * items a user could reach and return false otherwise. The dump functions run the update handlers
 * first and then write menus and toolbars as text, while the mouse, key and image functions work
 * directly on the widgets.
 */
#include "platform/ui/mfc/testing/mfc_driver.h"

#include "platform/base/log.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace kv::ui::mfc::testing {

MfcDriver::MfcDriver()
{
    setModalDialogHook([this](Dialog& d) {
        auto it = m_scripts.find(d.templateId());
        if (it != m_scripts.end() && !it->second.empty()) {
            // Taken off the queue before it runs, because a script may open another dialog with
            // the same template id, which re-enters this hook and must find the next script.
            auto script = std::move(it->second.front());
            it->second.pop_front();
            script(d);
        }
        // Reached both when no script was queued and when the script left the dialog running.
        // Recording the id lets a test check for dialogs it did not expect.
        if (d.isRunning()) {
            log::warning("ui", "test driver: dialog " + std::to_string(d.templateId()) + " left open; cancelled");
            cancelledDialogs.push_back(d.templateId());
            d.EndDialog(IDCANCEL);
        }
    });
    setPopupMenuHook([this](const std::vector<MenuItem>& items) {
        // Recorded even when no answer is queued; chooseSystemMenu relies on this growth to tell
        // whether a menu opened.
        popupsShown.push_back(items);
        if (m_popups.empty())
            return UINT(0);
        const UINT id = m_popups.front();
        m_popups.pop_front();
        return id;
    });
}

MfcDriver::~MfcDriver()
{
    // The hooks capture this driver, so they must not outlast it.
    setModalDialogHook(nullptr);
    setPopupMenuHook(nullptr);
}

void MfcDriver::onDialog(int templateId, std::function<void(Dialog&)> script)
{
    // Scripts for one template id queue up: each opening of that dialog uses one, oldest first.
    m_scripts[templateId].push_back(std::move(script));
}

namespace {

// What a user can reach: the item exists, shows by its own state and is enabled.
QWidget* reachable(Dialog& dialog, int id)
{
    QWidget* w = dialog.GetDlgItem(id);
    if (!w || !dialog.IsItemVisible(id) || !dialog.IsItemEnabled(id))
        return nullptr;
    if (dialog.widget() && !dialog.widget()->isEnabled())
        return nullptr;
    return w;
}

} // namespace

bool MfcDriver::press(Dialog& dialog, int id)
{
    auto* b = qobject_cast<QAbstractButton*>(reachable(dialog, id));
    if (!b)
        return false;
    // The click's handlers run before this returns, so a modal dialog they open is scripted and
    // closed within this call.
    b->click();
    return true;
}

bool MfcDriver::type(Dialog& dialog, int id, const std::string& text)
{
    QWidget* w = reachable(dialog, id);
    QLineEdit* e = qobject_cast<QLineEdit*>(w);
    // A combo box that is not editable has no line edit, so typing into it fails below.
    if (auto* c = qobject_cast<QComboBox*>(w))
        e = c->lineEdit();
    if (!e || e->isReadOnly())
        return false;
    e->setFocus();
    // insert replaces the selection, so selecting everything first swaps the old text for the new.
    // Unlike setText, it also applies the field's validator.
    e->selectAll();
    e->insert(QString::fromStdString(text));
    return true;
}

bool MfcDriver::choose(Dialog& dialog, int id, int index)
{
    QWidget* w = reachable(dialog, id);
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        if (index < 0 || index >= c->count())
            return false;
        c->setCurrentIndex(index);
        // Qt sends activated only for a user's choice, not for setCurrentIndex, so it is emitted
        // here for the handlers that wait for it, even if the index was already current.
        emit c->activated(index);
        return true;
    }
    if (auto* l = qobject_cast<QListWidget*>(w)) {
        if (index < 0 || index >= l->count())
            return false;
        l->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
        return true;
    }
    return false;
}

bool MfcDriver::doubleClick(Dialog& dialog, int id, int index)
{
    auto* l = qobject_cast<QListWidget*>(reachable(dialog, id));
    if (!l || index < 0 || index >= l->count())
        return false;
    // Selects the row first, as a real double click would, so handlers that read the selection
    // find this item.
    choose(dialog, id, index);
    emit l->itemDoubleClicked(l->item(index));
    return true;
}

bool MfcDriver::spin(Dialog& dialog, int id, int delta)
{
    QWidget* w = reachable(dialog, id);
    if (!w || delta == 0)
        return false;
    // The buttons are found by object name among the control's descendants; a delta of -3 clicks
    // "down" three times.
    auto* b = w->findChild<QToolButton*>(delta > 0 ? "up" : "down");
    if (!b)
        return false;
    for (int i = 0; i < std::abs(delta); ++i)
        b->click();
    return true;
}

bool MfcDriver::key(Dialog& dialog, int qtKey)
{
    QWidget* w = dialog.widget();
    if (!w)
        return false;
    QTest::keyClick(w, Qt::Key(qtKey));
    return true;
}

bool MfcDriver::chooseSystemMenu(Wnd& window, UINT id)
{
    QWidget* top = window.widget();
    if (!top)
        return false;
    QWidget* target = top->focusWidget() ? top->focusWidget() : top;
    const size_t before = popupsShown.size();
    // Ahead of answers queued for context menus: this menu opens now.
    m_popups.push_front(id);
    QTest::keyClick(target, Qt::Key_Space, Qt::AltModifier);
    // No menu opened, so the id is still at the front; left there, it would answer the next
    // context menu.
    if (popupsShown.size() == before) {
        m_popups.pop_front();
        return false;
    }
    // With two menus recorded before, this one is at index 2. Only its top-level items are
    // searched, and id 0, a dismissal, counts as success once the menu opened.
    const auto& shown = popupsShown[before];
    return id == 0 || std::any_of(shown.begin(), shown.end(), [id](const MenuItem& it) { return it.id == id; });
}

bool MfcDriver::runCommand(FrameWnd& frame, UINT id)
{
    return frame.OnCommand(id);
}

namespace {

void dumpMenu(FrameWnd& frame, QMenu* menu, int depth, std::string& out)
{
    // Run for each submenu too, through the recursion, so the enabled and checked states are those
    // the user would see on opening it.
    frame.updateMenu(menu);
    const std::string indent(size_t(depth) * 2, ' ');
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            out += indent + "-\n";
            continue;
        }
        out += indent + a->text().toStdString();
        if (QMenu* sub = a->menu()) {
            out += "\n";
            dumpMenu(frame, sub, depth + 1, out);
            continue;
        }
        // A disabled item "Open" with id 12 at depth 1 gives "  Open #12 disabled"; an action
        // without the property shows #0.
        out += " #" + std::to_string(a->property("kvCommandId").toUInt());
        if (!a->isEnabled())
            out += " disabled";
        if (a->isChecked())
            out += " checked";
        out += "\n";
    }
}

} // namespace

std::string MfcDriver::dumpMenus(FrameWnd& frame)
{
    std::string out;
    QMainWindow* w = frame.mainWindow();
    if (!w)
        return out;
    for (QAction* top : w->menuBar()->actions()) {
        if (!top->menu())
            continue;
        out += top->text().toStdString() + "\n";
        dumpMenu(frame, top->menu(), 1, out);
    }
    return out;
}

std::string MfcDriver::dumpToolBars(FrameWnd& frame)
{
    frame.OnIdleUpdate();
    std::string out;
    for (const auto& t : frame.toolBars()) {
        out += t->bar()->windowTitle().toStdString() + " #" + std::to_string(t->id());
        if (!t->IsVisible())
            out += " hidden";
        out += "\n";
        for (UINT id : t->buttons()) {
            out += "  #" + std::to_string(id);
            if (!t->isButtonEnabled(id))
                out += " disabled";
            if (t->isButtonChecked(id))
                out += " checked";
            out += "\n";
        }
        for (const auto& c : t->combos()) {
            out += "  combo #" + std::to_string(c->id()) + " \"" + c->GetWindowText() + "\"";
            if (!c->IsWindowEnabled())
                out += " disabled";
            out += "\n";
        }
    }
    return out;
}

void MfcDriver::mouse(View& view, Mouse kind, int x, int y, Qt::KeyboardModifiers mods)
{
    QWidget* w = view.widget();
    // A scroll area gets its mouse input on the viewport, so x and y count from the viewport's
    // corner.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
        w = area->viewport();
    if (!w)
        return;
    const QPoint p(x, y);
    switch (kind) {
    case Mouse::Press: QTest::mousePress(w, Qt::LeftButton, mods, p); break;
    case Mouse::Move: {
        // QTest moves without buttons; a drag needs the button held, as the pointer grab keeps it.
        QMouseEvent e(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton,
                      QApplication::mouseButtons() | Qt::LeftButton, mods);
        QApplication::sendEvent(w, &e);
        break;
    }
    case Mouse::Release: QTest::mouseRelease(w, Qt::LeftButton, mods, p); break;
    case Mouse::DoubleClick: QTest::mouseDClick(w, Qt::LeftButton, mods, p); break;
    }
}

void MfcDriver::viewKey(View& view, int qtKey, Qt::KeyboardModifiers mods)
{
    if (QWidget* w = view.widget())
        QTest::keyClick(w, Qt::Key(qtKey), mods);
}

QImage MfcDriver::grabImage(Wnd& window)
{
    QWidget* w = window.widget();
    if (!w)
        return {};
    if (!w->isVisible())
        w->show();
    // Lets pending layout and show events finish before the picture is taken. The window stays
    // shown afterwards.
    QApplication::processEvents();
    return w->grab().toImage();
}

bool MfcDriver::grab(Wnd& window, const std::string& pngPath)
{
    const QImage img = grabImage(window);
    return !img.isNull() && img.save(QString::fromStdString(pngPath), "PNG");
}

} // namespace kv::ui::mfc::testing
