/*
 * Wraps Qt widgets as the menus, boxes, lists, pictures and toolbars of a form, each control
 * keeping its own state beside its widget. A setter stores the value, passes it to the widget and,
 * where the control reports such changes, fires Click or Change itself. Input from the person
 * comes back through Qt signals, which store the new value and fire the same events. Several
 * controls raise m_syncing while they write to the widget, so that the signals this causes are not
 * taken for input. Controls drawn here have small widget classes that read the control's fields as
 * they paint. copyFrom() carries a control's settings and handlers over to another of the same
 * class.
 */
#include "platform/ui/forms/controls.h"
#include "platform/ui/qtstring_p.h"

#include "platform/ui/forms/forms_p.h"
#include "platform/ui/layoutcheck_p.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"
#include "platform/ui/toolpictures.h"

#include <QMouseEvent>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QProgressBar>
#include <QProxyStyle>
#include <QRadioButton>
#include <QStyleOption>
#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>


#include <algorithm>
#include <functional>
#include <utility>
#include <cmath>

namespace kv::ui::forms {

namespace {

// Byte length in code page 932; a character without a CP932 form cannot be stored by the callers
// that set a byte limit, so it counts as too long.
size_t cp932Length(const std::string& utf8)
{
    auto n = kv::text::cp932Length(utf8);
    return n ? *n : size_t(-1) / 2;
}

std::string cutToCp932(const std::string& utf8, size_t bytes)
{
    // The limit counts CP932 bytes but the cut is made in UTF-8 bytes, which is what
    // fitCp932Bytes() returns here. The two differ: a kana takes two bytes in one and three in the
    // other.
    return utf8.substr(0, kv::text::fitCp932Bytes(utf8, bytes));
}


} // namespace

// ---- Menu ------------------------------------------------------------------------------------

Menu::Menu(Form& f, const std::string& name, int index, Control* parent) : Control(f, name, index, parent) {}

// Makes the drop-down at the first call and gives it to the form's window. m_action must exist by
// then. From then on, showing the menu runs its rule first.
QMenu* Menu::submenu()
{
    if (!m_menu) {
        m_menu = new QMenu(m_form->window());
        m_action->setMenu(m_menu);
        QObject::connect(m_menu, &QMenu::aboutToShow, m_menu, [this] { runRule(true); });
    }
    return m_menu;
}

// A rule may grey the bar's items and bring them back (every item but one greyed, then the one
// that stays given back) while its menu opens. The bar sees only what its items are once the rule
// is done, and while a menu is being shown only after that: Qt lays out a bar afresh on any change
// of its items, and a menu opened by its access key closes on that.
void Menu::open() { runRule(false); }

void Menu::runRule(bool showing)
{
    // A guard object, so the count goes down and the waiting items are applied on every way out of
    // the rule, an exception included.
    struct Rule {
        Form& form;
        bool showing;
        Rule(Form& f, bool s) : form(f), showing(s) { ++form.m_menuRules; }
        ~Rule()
        {
            // Rules can nest; only the outermost one applies what is waiting. With two running,
            // the inner end takes the count from 2 to 1 and returns.
            if (--form.m_menuRules > 0 || form.m_barPending.empty())
                return;
            // Emptied before anything is applied, so items that change from here on start a new
            // list.
            auto pending = std::move(form.m_barPending);
            form.m_barPending.clear();
            Form* f = &form;
            // Items are remembered by name and index and looked up again, because a posted call
            // runs later, when a menu may no longer exist.
            auto flush = [f, pending = std::move(pending)] {
                for (const auto& [name, index] : pending)
                    if (Menu* m = f->findAs<Menu>(name, index))
                        m->apply();
            };
            // While a menu is being shown the bar waits for the next turn of the loop; from open()
            // there is no menu to disturb and it changes at once.
            if (showing)
                form.post(flush);
            else
                flush();
        }
    } rule(form(), showing);
    fireClick();
}

void Menu::sync()
{
    if (!m_action)
        return;
    // Only items of the bar itself wait. Items inside a drop-down are applied at once, rule
    // running or not.
    if (!parentMenu() && m_form->m_menuRules > 0) {
        const std::pair<std::string, int> key{name(), index()};
        auto& pending = m_form->m_barPending;
        // One entry per item is enough: apply() reads the members when it runs, so an item greyed
        // and then given back ends with its last state only.
        if (std::find(pending.begin(), pending.end(), key) == pending.end())
            pending.push_back(key);
        return;
    }
    apply();
}

void Menu::apply()
{
    if (!m_action)
        return;
    m_action->setSeparator(isSeparator());
    // A separator's "-" is not a title: a style draws a separator with text as a section heading.
    m_action->setText(isSeparator() ? QString() : q(m_caption));
    // An item is checkable only while it is checked, so Qt does not tick an unchecked one by
    // itself when it is chosen.
    m_action->setCheckable(m_checked);
    m_action->setChecked(m_checked);
    m_action->setEnabled(m_enabled);
    m_action->setVisible(m_visible);
    m_action->setShortcut(QKeySequence(q(m_shortcut)));
}

void Menu::setCaption(const std::string& c)
{
    m_caption = c;
    sync();
}
void Menu::setShortcut(const std::string& s)
{
    m_shortcut = s;
    sync();
}
void Menu::setChecked(bool v)
{
    m_checked = v;
    sync();
}
void Menu::setEnabled(bool v)
{
    m_enabled = v;
    sync();
}
void Menu::setVisible(bool v)
{
    m_visible = v;
    sync();
}

// Goes round Control::copyFrom(), as a menu item has an action in place of a widget. Visibility
// and shortcut are not taken over.
void Menu::copyFrom(const Control& o)
{
    on = o.on;
    m_tag = o.tag();
    auto& m = static_cast<const Menu&>(o);
    m_caption = m.m_caption;
    m_enabled = m.m_enabled;
    m_checked = m.m_checked;
    sync();
}

// ---- simple controls ---------------------------------------------------------------------------

Label::Label(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    auto* l = new QLabel(parentWidget());
    l->setAutoFillBackground(false);
    setWidget(l);
}
void Label::setCaption(const std::string& c)
{
    m_caption = c;
    auto* l = static_cast<QLabel*>(widget());
    // An & marks an access key only in a label with a buddy; elsewhere QLabel would print it. The
    // test is made when the caption is set, so the buddy has to be there first.
    l->setText(l->buddy() ? q(c) : withoutMnemonics(q(c)));
}
void Label::setWordWrap(bool on)
{
    auto* l = static_cast<QLabel*>(widget());
    l->setWordWrap(on);
    // Wrapped text starts at the top like a paragraph; a single line stands in the middle of the
    // label's height.
    l->setAlignment(on ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignLeft | Qt::AlignVCenter);
}
void Label::setFont(const std::string& face, double points, bool bold)
{
    widget()->setFont(makeFont(face, points, bold));
}
void Label::copyFrom(const Control& o)
{
    Control::copyFrom(o);
    setCaption(static_cast<const Label&>(o).m_caption);
    setWordWrap(static_cast<const QLabel*>(o.widget())->wordWrap());
}

namespace {

// A panel that holds controls is a frame: its caption stands on the top edge at the left, as a
// group box's does, above the controls placed under it. A panel without controls (a status or
// comment panel) shows its caption in the middle.
class PanelWidget : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        // Looked up at each paint, so the panel changes its look as controls are added, hidden or
        // shown. Children hidden explicitly do not count.
        bool holds = false;
        for (QObject* o : children())
            if (auto* w = qobject_cast<QWidget*>(o); w && !w->isHidden())
                holds = true;
        if (!holds || text().isEmpty())
            return QLabel::paintEvent(e);
        QPainter p(this);
        const QFontMetrics fm(font());
        // The frame's top edge runs through the middle of the caption: with a font 16 pixels high
        // the caption fills rows 0 to 15 and the edge lies at 8.
        const int line = fm.height() / 2;
        const QRect box = rect().adjusted(0, line, -1, -1);
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(box);
        p.setPen(palette().color(QPalette::Light));
        p.drawRect(box.adjusted(1, 1, 1, 1));
        const QString caption = withoutMnemonics(text());
        const QRect title(8, 0, fm.horizontalAdvance(caption) + 6, fm.height());
        // Wipes the part of the frame behind the caption before the text goes on it, so this has
        // to follow the two rectangles.
        p.fillRect(title, palette().color(backgroundRole()));
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(title, Qt::AlignCenter, caption);
    }
};

} // namespace

Panel3D::Panel3D(Form& f, const std::string& name, int index, Control* container)
    : ContainerControl(f, name, index, container)
{
    auto* fr = new PanelWidget(parentWidget());
    fr->setFrameStyle(QFrame::Panel | QFrame::Raised);
    fr->setAlignment(Qt::AlignCenter);
    setWidget(fr);
}
void Panel3D::setCaption(const std::string& c)
{
    m_caption = c;
    static_cast<QLabel*>(widget())->setText(q(c));
}
void Panel3D::copyFrom(const Control& o)
{
    Control::copyFrom(o);
    setCaption(static_cast<const Panel3D&>(o).m_caption);
}

CommandButton::CommandButton(Form& f, const std::string& name, int index, Control* container)
    : Control(f, name, index, container)
{
    auto* b = new QPushButton(parentWidget());
    // In a dialog, Qt would let any focused push button act as the default one. Here Enter belongs
    // to the button given setDefault().
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, b, [this] { fireClick(); });
    setWidget(b);
}
void CommandButton::setCaption(const std::string& c)
{
    m_caption = c;
    static_cast<QPushButton*>(widget())->setText(q(c));
}
void CommandButton::setDefault(bool v)
{
    m_default = v;
    static_cast<QPushButton*>(widget())->setDefault(v);
}
void CommandButton::copyFrom(const Control& o)
{
    Control::copyFrom(o);
    setCaption(static_cast<const CommandButton&>(o).m_caption);
    m_cancel = static_cast<const CommandButton&>(o).m_cancel;
}

CheckBox::CheckBox(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    auto* b = new QCheckBox(parentWidget());
    // `clicked` comes from the person's action and not from setCheckState(), so setValue() can
    // fire its own Click without a second one following.
    QObject::connect(b, &QCheckBox::clicked, b, [this, b](bool on) {
        (void)b;
        m_value = on ? 1 : 0;
        fireClick();
    });
    setWidget(b);
}
void CheckBox::setCaption(const std::string& c)
{
    m_caption = c;
    static_cast<QCheckBox*>(widget())->setText(q(c));
}
// 0 is unchecked, 1 checked, and other values show the greyed middle state. A change made by the
// program fires Click too; setting the value it already has does nothing.
void CheckBox::setValue(int v)
{
    if (v == m_value)
        return;
    m_value = v;
    auto* b = static_cast<QCheckBox*>(widget());
    b->setCheckState(v == 0 ? Qt::Unchecked : v == 1 ? Qt::Checked : Qt::PartiallyChecked);
    fireClick();
}
namespace {

// Draws a check box's mark as an option button's round one, in the same room.
class OptionLookStyle : public QProxyStyle {
public:
    // Made from the style's name, which gives the proxy a base style of its own. Handed the
    // application's style object, it would take ownership of it.
    OptionLookStyle() : QProxyStyle(QApplication::style()->name()) {}
    void drawPrimitive(PrimitiveElement e, const QStyleOption* o, QPainter* p, const QWidget* w) const override
    {
        if (e == PE_IndicatorCheckBox && o) {
            QStyleOption round(*o);
            // A round mark has no third state, so the partly checked one is drawn as chosen.
            if (round.state & State_NoChange)
                round.state = (round.state & ~State_NoChange) | State_On;
            QProxyStyle::drawPrimitive(PE_IndicatorRadioButton, &round, p, w);
            return;
        }
        QProxyStyle::drawPrimitive(e, o, p, w);
    }
    int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override
    {
        // The round mark's size is reported as well as drawn, or the text would be placed for the
        // square one.
        if (m == PM_IndicatorWidth)
            m = PM_ExclusiveIndicatorWidth;
        else if (m == PM_IndicatorHeight)
            m = PM_ExclusiveIndicatorHeight;
        return QProxyStyle::pixelMetric(m, o, w);
    }
};

QStyle* optionLookStyle()
{
    // One style serves all boxes with this look, since setStyle() does not take ownership. The
    // application owns it, and the QPointer turns null when that goes, so the next call makes a
    // new one.
    static QPointer<QStyle> style;
    if (!style) {
        style = new OptionLookStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

void CheckBox::setOptionLook(bool on)
{
    if (on == m_optionLook)
        return;
    m_optionLook = on;
    // A null style puts the widget back on the application's.
    widget()->setStyle(on ? optionLookStyle() : nullptr);
    widget()->update();
}
void CheckBox::copyFrom(const Control& o)
{
    Control::copyFrom(o);
    setCaption(static_cast<const CheckBox&>(o).m_caption);
    setOptionLook(static_cast<const CheckBox&>(o).m_optionLook);
}

// ---- TextBox ---------------------------------------------------------------------------------

TextBox::TextBox(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    auto* e = new QLineEdit(parentWidget());
    QObject::connect(e, &QLineEdit::textEdited, e, [this](const QString& t) { userEdited(t.toStdString()); });
    setWidget(e);
}

// Equal text returns early, so Change fires only for a real difference. m_text is set before the
// widget, and a handler reading it sees the new text.
void TextBox::setText(const std::string& t)
{
    if (t == m_text)
        return;
    m_text = t;
    m_syncing = true;
    static_cast<QLineEdit*>(widget())->setText(q(t));
    m_syncing = false;
    fireChange();
}

void TextBox::userEdited(const std::string& t)
{
    if (m_syncing)
        return;
    auto* e = static_cast<QLineEdit*>(widget());
    std::string accepted = t;
    // Traced with a limit of 5, "abcd" in the box and "xyz" pasted after "ab": now is "abxyzcd",
    // prefix 2, suffix 2 and inserted "xyz". The kept "abcd" takes 4 bytes, which leaves room for
    // 1, so fit is "x", the result "abxcd" and the caret goes to 3.
    if (m_maxLength > 0 && cp932Length(t) > size_t(m_maxLength)) {
        // Keep what was there and as much of the new input as fits, as the system edit does.
        QString now = q(t);
        QString before = q(m_text);
        int caret = e->cursorPosition();
        int prefix = 0;
        while (prefix < before.size() && prefix < now.size() && before[prefix] == now[prefix])
            ++prefix;
        int suffix = before.size() - prefix;
        suffix = std::min<int>(suffix, now.size() - prefix);
        while (suffix > 0 && before[before.size() - suffix] != now[now.size() - suffix])
            --suffix;
        QString inserted = now.mid(prefix, now.size() - prefix - suffix);
        QString kept = before.left(prefix) + before.mid(before.size() - suffix);
        // The subtraction is unsigned, so kept text that already fills or passes the limit is
        // tested for first and leaves no room.
        size_t room = size_t(m_maxLength) > cp932Length(kept.toStdString())
                          ? size_t(m_maxLength) - cp932Length(kept.toStdString())
                          : 0;
        QString fit = q(cutToCp932(inserted.toStdString(), room));
        QString result = before.left(prefix) + fit + before.mid(before.size() - suffix);
        accepted = result.toStdString();
        m_syncing = true;
        e->setText(result);
        // Behind the part that was let in, but never to the right of where Qt had left the caret.
        e->setCursorPosition(std::min<int>(prefix + fit.size(), caret));
        m_syncing = false;
    }
    // Input refused in full leaves the text as it was, and no Change is fired.
    if (accepted == m_text)
        return;
    m_text = accepted;
    fireChange();
}

void TextBox::typeText(const std::string& t)
{
    auto* e = static_cast<QLineEdit*>(widget());
    // insert() may signal an edit of its own. It is held off so that userEdited() sees the
    // finished text once, applies the limit and fires a single Change.
    m_syncing = true;
    e->insert(q(t));
    m_syncing = false;
    userEdited(e->text().toStdString());
}

int TextBox::selStart() const
{
    auto* e = static_cast<QLineEdit*>(widget());
    // With a selection the caret may stand at either end of it, so the selection's own start is
    // reported.
    return e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
}
void TextBox::setSelStart(int chars)
{
    // A negative caret is taken as the start; nothing stays selected.
    auto* e = static_cast<QLineEdit*>(widget());
    e->setCursorPosition(std::clamp(chars, 0, int(e->text().size())));
}
int TextBox::selLength() const { return int(static_cast<QLineEdit*>(widget())->selectedText().size()); }
void TextBox::setSelLength(int chars)
{
    auto* e = static_cast<QLineEdit*>(widget());
    // The selection starts at the caret, so setSelStart() has to come first. In a text of 10
    // characters with the caret at 7, a length of 5 is cut to 3.
    int start = e->cursorPosition();
    e->setSelection(start, std::clamp(chars, 0, int(e->text().size()) - start));
}
void TextBox::setPasswordMode(bool on)
{
    m_password = on;
    static_cast<QLineEdit*>(widget())->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
}
void TextBox::copyFrom(const Control& o)
{
    Control::copyFrom(o);
    m_maxLength = static_cast<const TextBox&>(o).m_maxLength;
    setPasswordMode(static_cast<const TextBox&>(o).m_password);
}

// ---- lists ---------------------------------------------------------------------------------------

std::string ListControl::list(int i) const
{
    return i >= 0 && i < listCount() ? m_items[size_t(i)].text : std::string();
}
// An `at` outside the list appends. The new text goes in front of the item now at that place.
void ListControl::addItem(const std::string& text, int at)
{
    if (at < 0 || at > listCount())
        at = listCount();
    m_items.insert(m_items.begin() + at, Item{text});
    // Keeps the same item current: with ListIndex 2, an insertion at 1 or 2 makes it 3. This fires
    // no Click, because the choice has not changed.
    if (m_listIndex >= at)
        ++m_listIndex;
    syncInserted(at);
}
// Removing the current item leaves none current, without a Click; removing one above it moves
// ListIndex up by one, so the item stays the same. The index is put right before the widget hears
// of it.
void ListControl::removeItem(int i)
{
    if (i < 0 || i >= listCount())
        return;
    m_items.erase(m_items.begin() + i);
    if (m_listIndex == i)
        m_listIndex = -1;
    else if (m_listIndex > i)
        --m_listIndex;
    syncRemoved(i);
}
void ListControl::clear()
{
    m_items.clear();
    m_listIndex = -1;
    syncItems();
}
long ListControl::itemData(int i) const { return i >= 0 && i < listCount() ? m_items[size_t(i)].data : 0; }
void ListControl::setItemData(int i, long d)
{
    if (i >= 0 && i < listCount())
        m_items[size_t(i)].data = d;
}
// Anything out of range means no row, -1. A change made by the program fires Click as the person's
// does, but setting the same index again is silent.
void ListControl::setListIndex(int i)
{
    if (i < -1 || i >= listCount())
        i = -1;
    if (i == m_listIndex)
        return;
    m_listIndex = i;
    syncIndex();
    fireClick();
}

ComboBox::ComboBox(Form& f, const std::string& name, int index, Control* container)
    : ListControl(f, name, index, container)
{
    auto* c = new QComboBox(parentWidget());
    // `activated` comes only from the person and also when the entry already current is picked
    // again, so that fires Click as well.
    QObject::connect(c, qOverload<int>(&QComboBox::activated), c, [this](int i) {
        if (m_syncing)
            return;
        m_listIndex = i;
        fireClick();
    });
    setWidget(c);
}
void ComboBox::syncItems()
{
    m_syncing = true;
    auto* c = static_cast<QComboBox*>(widget());
    c->clear();
    for (const auto& it : m_items)
        c->addItem(q(it.text));
    // Has to follow the filling, because Qt makes the first entry current as soon as it is added
    // to an empty box.
    c->setCurrentIndex(m_listIndex);
    m_syncing = false;
}
void ComboBox::syncIndex()
{
    m_syncing = true;
    static_cast<QComboBox*>(widget())->setCurrentIndex(m_listIndex);
    m_syncing = false;
}

namespace {

// A list box's widget that says when it has taken a press, a release or a key in full. A press
// moves the current row before it changes the selection, and Shift+arrow does the same, so the
// row change alone is too early to tell the form anything.
class ListBoxWidget final : public QListWidget {
public:
    using QListWidget::QListWidget;
    // Called before the widget handles the event. ListBox clears its notes of earlier changes
    // here.
    std::function<void(QEvent::Type)> inputStarts;
    // Called after the widget has handled the event, when both row and selection are settled;
    // ListBox decides here whether it was a Click.
    std::function<void(QEvent::Type)> inputDone;

protected:
    // A single-row list always has its ListIndex selected: Ctrl with a click or the space bar does
    // not take the selection off it, as it does in the widget's own single mode.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override
    {
        const auto how = QListWidget::selectionCommand(index, event);
        return selectionMode() == SingleSelection && (how & QItemSelectionModel::Deselect) ? QItemSelectionModel::NoUpdate : how;
    }
    void mousePressEvent(QMouseEvent* e) override { handle(e->type(), [&] { QListWidget::mousePressEvent(e); }); }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        handle(e->type(), [&] { QListWidget::mouseReleaseEvent(e); });
    }
    void mouseMoveEvent(QMouseEvent* e) override { handle(e->type(), [&] { QListWidget::mouseMoveEvent(e); }); }
    void keyPressEvent(QKeyEvent* e) override { handle(e->type(), [&] { QListWidget::keyPressEvent(e); }); }

private:
    template <class Base> void handle(QEvent::Type type, Base base)
    {
        if (inputStarts)
            inputStarts(type);
        // Handlers run inside base() may delete the list, so its members are touched again only if
        // it still exists.
        QPointer<QListWidget> alive(this);
        base();
        if (alive && inputDone)
            inputDone(type);
    }
};

// The current row of a list that takes several rows is its focus mark alone: moving it selects
// nothing (the widget's own setCurrentRow selects the row it moves to).
QItemSelectionModel::SelectionFlags currentRowCommand(int multi)
{
    return multi ? QItemSelectionModel::NoUpdate : QItemSelectionModel::ClearAndSelect;
}

} // namespace

ListBox::ListBox(Form& f, const std::string& name, int index, Control* container)
    : ListControl(f, name, index, container)
{
    auto* l = new ListBoxWidget(parentWidget());
    // Only noted here. The Click waits for inputDone, when the current row is settled too.
    QObject::connect(l, &QListWidget::itemSelectionChanged, l, [this] {
        if (!m_syncing)
            m_inputChanged = true;
    });
    // The current row is ListIndex, moved by the mouse or by the keys (arrows, Home, End, Page
    // Up/Down, a typed first letter).
    QObject::connect(l, &QListWidget::currentRowChanged, l, [this](int row) {
        if (m_syncing || row == m_listIndex)
            return;
        m_listIndex = row;
        m_inputChanged = true;
        // Moved by no press or key of the person's (the focus coming by Tab): told at once.
        if (!m_inInput)
            fireClick();
    });
    // Qt sends itemClicked from within the release, so the flag is set before inputDone sees that
    // release.
    QObject::connect(l, &QListWidget::itemClicked, l, [this] {
        if (!m_syncing)
            m_releaseOnItem = true;
    });
    // Each press, sweep or key that changed the row or the selection is one Click, told once the
    // list has both; a click on an item is one Click even when nothing changed, and the release tells
    // another only when it changed the selection itself (a press on a selected row that may start
    // a drag leaves the row on release).
    l->inputStarts = [this](QEvent::Type type) {
        m_inInput = true;
        // What a release changes, the moves since its press did as well.
        if (type != QEvent::MouseButtonRelease)
            m_inputChanged = false;
    };
    l->inputDone = [this](QEvent::Type type) {
        m_inInput = false;
        // Read and cleared before any Click, since a handler may change the list and bring in
        // further input.
        const bool changed = std::exchange(m_inputChanged, false);
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove) {
            // A move with the button down sweeps the selection over the rows, one Click a change.
            m_clickTold = changed || (type == QEvent::MouseMove && m_clickTold);
            if (type == QEvent::MouseButtonPress)
                m_releaseOnItem = false;
            if (changed)
                fireClick();
        } else if (type == QEvent::MouseButtonRelease) {
            // A press on a new row fires Click at once and sets m_clickTold, so its release adds
            // none. A press on the row already selected changes nothing, and there the release on
            // the item fires the one Click.
            const bool told = std::exchange(m_clickTold, false);
            const bool onItem = std::exchange(m_releaseOnItem, false);
            if (changed || (onItem && !told))
                fireClick();
        } else if (changed) {
            fireClick();
        }
    };
    setWidget(l);
}
void ListBox::setMultiSelect(int mode)
{
    // 1 lets each click toggle a row, 2 selects ranges with Shift and Ctrl, and other values mean
    // a single row. selected() and selCount() read m_multi to know whether ListIndex or the widget
    // holds the answer.
    m_multi = mode;
    static_cast<QListWidget*>(widget())->setSelectionMode(mode == 1   ? QAbstractItemView::MultiSelection
                                                          : mode == 2 ? QAbstractItemView::ExtendedSelection
                                                                      : QAbstractItemView::SingleSelection);
}
bool ListBox::selected(int i) const
{
    if (i < 0 || i >= listCount())
        return false;
    if (!m_multi)
        return i == m_listIndex;
    const QListWidgetItem* row = static_cast<QListWidget*>(widget())->item(i);
    return row && row->isSelected();
}
void ListBox::setSelected(int i, bool v)
{
    if (i < 0 || i >= listCount())
        return;
    // In a single-row list, selecting is the same as setting ListIndex, Click included, and
    // deselecting does nothing. With several rows only the mark changes and no Click is fired.
    if (!m_multi) {
        if (v)
            setListIndex(i);
        return;
    }
    m_syncing = true;
    static_cast<QListWidget*>(widget())->item(i)->setSelected(v);
    m_syncing = false;
}
int ListBox::selCount() const
{
    if (!m_multi)
        return m_listIndex >= 0 ? 1 : 0;
    int n = 0;
    for (int i = 0; i < listCount(); ++i)
        n += selected(i);
    return n;
}
void ListBox::syncItems()
{
    m_syncing = true;
    auto* l = static_cast<QListWidget*>(widget());
    l->clear();
    // Made with the list as parent, an item appends itself and belongs to the list.
    for (const auto& it : m_items)
        new QListWidgetItem(q(it.text), l);
    l->setCurrentRow(m_listIndex, currentRowCommand(m_multi));
    m_syncing = false;
}
void ListBox::syncInserted(int at)
{
    auto* l = static_cast<QListWidget*>(widget());
    // The widget shifts its own current row on insertion. addItem() has already done that to
    // m_listIndex, so the signals are ignored.
    m_syncing = true;
    auto* row = new QListWidgetItem(q(m_items[size_t(at)].text));
    l->insertItem(at, row);
    // A row put in the middle of a selected block would join it.
    if (row->isSelected())
        row->setSelected(false);
    m_syncing = false;
}
void ListBox::syncRemoved(int i)
{
    auto* l = static_cast<QListWidget*>(widget());
    m_syncing = true;
    // The widget would pass the focus mark, and in a single-row list the selection, on to a
    // neighbour; the list's ListIndex is no row any more.
    if (l->currentRow() == i)
        l->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
    // takeItem() hands the item over to the caller, so it is deleted here.
    delete l->takeItem(i);
    m_syncing = false;
}
void ListBox::syncIndex()
{
    m_syncing = true;
    static_cast<QListWidget*>(widget())->setCurrentRow(m_listIndex, currentRowCommand(m_multi));
    m_syncing = false;
}

// ---- ScrollBar, Timer ------------------------------------------------------------------------

ProgressBar::ProgressBar(Form& f, const std::string& name, int index, Control* container)
    : Control(f, name, index, container)
{
    auto* bar = new QProgressBar(parentWidget());
    bar->setRange(m_min, m_max);
    bar->setValue(m_value);
    bar->setTextVisible(false);
    setWidget(bar);
}
void ProgressBar::setValue(int v)
{
    m_value = std::clamp(v, m_min, m_max);
    auto* bar = static_cast<QProgressBar*>(widget());
    bar->setValue(m_value);
    // Painted at once and not at the loop's next turn, so the bar moves even while a long handler
    // keeps the loop waiting.
    if (bar->isVisible())
        bar->repaint();
}
void ProgressBar::setRange(int mn, int mx)
{
    m_min = mn;
    // A maximum below the minimum is raised to it. The value is then clamped again: 80 in a range
    // cut to 0 to 50 becomes 50.
    m_max = std::max(mn, mx);
    static_cast<QProgressBar*>(widget())->setRange(m_min, m_max);
    setValue(m_value);
}

ScrollBar::ScrollBar(Form& f, const std::string& name, int index, Control* container, bool vertical)
    : Control(f, name, index, container)
{
    auto* s = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, parentWidget());
    s->setRange(m_min, m_max);
    // valueChanged comes for changes by the program too; m_syncing and the comparison let through
    // only those the control does not know yet.
    QObject::connect(s, &QScrollBar::valueChanged, s, [this](int v) {
        if (m_syncing || v == m_value)
            return;
        m_value = v;
        fireChange();
    });
    setWidget(s);
}
void ScrollBar::setRange(int mn, int mx)
{
    m_min = mn;
    m_max = mx;
    m_syncing = true;
    // The ends may be given in either order: 10 and 0 reach Qt as 0 to 10, while m_min and m_max
    // keep them as given. Qt may move its value here unheard; setValue() below then clamps m_value
    // and fires Change once if it differs.
    static_cast<QScrollBar*>(widget())->setRange(std::min(mn, mx), std::max(mn, mx));
    m_syncing = false;
    setValue(m_value);
}
void ScrollBar::setValue(int v)
{
    v = std::clamp(v, std::min(m_min, m_max), std::max(m_min, m_max));
    if (v == m_value)
        return;
    m_value = v;
    m_syncing = true;
    static_cast<QScrollBar*>(widget())->setValue(v);
    m_syncing = false;
    fireChange();
}
void ScrollBar::setSmallChange(int v) { static_cast<QScrollBar*>(widget())->setSingleStep(v); }
void ScrollBar::setLargeChange(int v) { static_cast<QScrollBar*>(widget())->setPageStep(v); }
int ScrollBar::smallChange() const { return static_cast<QScrollBar*>(widget())->singleStep(); }
int ScrollBar::largeChange() const { return static_cast<QScrollBar*>(widget())->pageStep(); }

Timer::Timer(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    // The timer has no parent and the control no widget, so the destructor deletes it. The
    // lambda's `this` therefore stays valid as long as the timer runs.
    auto* t = new QTimer();
    QObject::connect(t, &QTimer::timeout, t, [this] {
        if (on.timer)
            on.timer(*this);
    });
    m_timer = t;
    m_visible = false;
}
Timer::~Timer() { delete m_timer; }
void Timer::setInterval(int ms)
{
    m_interval = ms;
    restart();
}
void Timer::setEnabled(bool v)
{
    m_enabled = v;
    restart();
}
// Always stops first, so a new interval counts from now. Nothing runs while the timer is disabled,
// the interval is zero or negative, or the form is not loaded; settings made before loading are
// only stored and need another restart afterwards.
void Timer::restart()
{
    auto* t = static_cast<QTimer*>(m_timer);
    t->stop();
    if (m_enabled && m_interval > 0 && m_form->loaded())
        t->start(int(std::lround(m_interval * timeScale())));
}
void Timer::copyFrom(const Control& o)
{
    on = o.on;
    m_interval = static_cast<const Timer&>(o).m_interval;
    // A copy starts disabled whatever the original was doing, and runs only after
    // setEnabled(true).
    m_enabled = false;
}

// ---- PictureBox, Line, Shape ---------------------------------------------------------------

class PictureWidget : public QFrame {
public:
    PictureWidget(PictureBox& box, QWidget* parent) : QFrame(parent), m_box(box) {}
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Three layers from the bottom up: the ground colour, the picture set from outside and the
        // image the drawing methods fill. That image is transparent where nothing was drawn, so
        // the others show through.
        p.fillRect(rect(), m_box.m_back);
        if (!m_box.m_picture.isNull())
            p.drawImage(0, 0, m_box.m_picture);
        if (!m_box.m_image.isNull())
            p.drawImage(0, 0, m_box.m_image);
    }
    // The mouse belongs to the picture box under the pointer, as a child window's messages do on
    // Windows: a press or release is not handed on to the container it stands in (whose own
    // handlers would run as if the user had clicked it).
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
private:
    PictureBox& m_box;
};

namespace {

// The box paints its own ground, which the palette does not know: the greyed text of the labels
// and boxes on it would keep the style's grey, which on the box's grey is no text at all. Greyed
// text on the box is drawn halfway between the ground and the text colour instead.
void greyedTextFor(QWidget* w, QColor ground)
{
    QPalette pal = w->palette();
    const QColor ink = pal.color(QPalette::Active, QPalette::WindowText);
    // With a ground of 192 in each channel and black text, the greyed text gets 96. The ink is
    // read from the active colours, which are not changed here, so calling this again for a new
    // ground does not drift.
    const QColor greyed((ground.red() + ink.red()) / 2, (ground.green() + ink.green()) / 2,
                        (ground.blue() + ink.blue()) / 2);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, greyed);
    w->setPalette(pal);
}

} // namespace

PictureBox::PictureBox(Form& f, const std::string& name, int index, Control* container)
    : ContainerControl(f, name, index, container)
{
    // The widget must be set before its palette can be changed on the next line.
    setWidget(new PictureWidget(*this, parentWidget()));
    greyedTextFor(widget(), m_back);
}
void PictureBox::applyGeometry()
{
    Control::applyGeometry();
    // The drawing layer follows the box's size only once something has been drawn; until then no
    // image is kept.
    if (!m_image.isNull())
        fitImage();
}
void PictureBox::fitImage() const
{
    // At least one pixel each way, because a QPainter cannot work on an empty image.
    QSize s(std::max(1, m_width), std::max(1, m_height));
    if (m_image.size() != s) {
        QImage n(s, QImage::Format_ARGB32_Premultiplied);
        n.fill(Qt::transparent);
        if (!m_image.isNull()) {
            QPainter p(&n);
            // What was drawn stays at the top left. Going from 100 x 50 to 120 x 40 adds 20
            // transparent columns and loses the lowest 10 rows for good.
            p.drawImage(0, 0, m_image);
        }
        m_image = n;
    }
}
void PictureBox::setBackColor(QColor c)
{
    m_back = c;
    greyedTextFor(widget(), m_back);
    widget()->update();
}
void PictureBox::setPicture(const QImage& image)
{
    m_picture = image;
    widget()->update();
}
void PictureBox::cls()
{
    // Only the drawn layer is cleared; the ground colour and the picture stay.
    m_image.fill(Qt::transparent);
    widget()->update();
}
void PictureBox::drawLine(int x1, int y1, int x2, int y2, QColor color)
{
    // Brings the box to its present size first. fitImage() is still needed after it, because
    // applyGeometry() passes over an image that does not exist yet, as at the first drawing.
    applyGeometry();
    fitImage();
    QPainter p(&m_image);
    p.setPen(color);
    p.drawLine(x1, y1, x2, y2);
    widget()->update();
}
void PictureBox::drawBox(int x1, int y1, int x2, int y2, QColor color, bool filled)
{
    applyGeometry();
    fitImage();
    QPainter p(&m_image);
    // The corners may come in any order and both belong to the box: x from 2 to 5 is four pixels
    // wide.
    QRect r(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2), std::max(y1, y2)));
    if (filled)
        p.fillRect(r, color);
    else {
        p.setPen(color);
        p.drawRect(r);
    }
    widget()->update();
}
void PictureBox::print(int x, int y, const std::string& text, QColor color)
{
    applyGeometry();
    fitImage();
    QPainter p(&m_image);
    p.setFont(widget()->font());
    p.setPen(color);
    QFontMetrics fm(widget()->font());
    // `y` is the top of the text while drawText() wants the baseline: with an ascent of 12, y = 10
    // is drawn at 22.
    p.drawText(x, y + fm.ascent(), q(text));
    widget()->update();
}
void PictureBox::setFont(const std::string& face, double points, bool bold)
{
    widget()->setFont(makeFont(face, points, bold));
}
int PictureBox::textWidth(const std::string& text) const
{
    return toScale(QFontMetrics(widget()->font()).horizontalAdvance(q(text)));
}
int PictureBox::textHeight(const std::string& text) const
{
    // Each line feed adds a line, so "a\nb" counts 2 and an empty text still has the height of 1.
    int lines = 1 + int(std::count(text.begin(), text.end(), '\n'));
    return toScale(QFontMetrics(widget()->font()).height() * lines, true);
}
void PictureBox::setBorder(bool on)
{
    static_cast<QFrame*>(widget())->setFrameStyle(on ? QFrame::Box | QFrame::Sunken : QFrame::NoFrame);
}

class LineWidget : public QWidget {
public:
    LineWidget(Line& l, QWidget* parent) : QWidget(parent), m_line(l)
    {
        // The widget covers the line's whole bounding box, and clicks there have to reach the
        // controls beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(m_line.m_color);
        // The points are kept relative to the container, so the widget's position is taken off.
        // For (10, 40) to (30, 20) in a widget at (10, 20) the line runs from (0, 20) to (20, 0).
        p.drawLine(m_line.m_x1 - x(), m_line.m_y1 - y(), m_line.m_x2 - x(), m_line.m_y2 - y());
    }
private:
    Line& m_line;
};

Line::Line(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    setWidget(new LineWidget(*this, parentWidget()));
}
void Line::setPoints(int x1, int y1, int x2, int y2)
{
    m_x1 = x1;
    m_y1 = y1;
    m_x2 = x2;
    m_y2 = y2;
    // The extra 1 counts the end point and keeps a level or upright line from getting a size of
    // zero.
    move(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1);
    widget()->raise();
    widget()->update();
}
void Line::setColor(QColor c)
{
    m_color = c;
    widget()->update();
}
void Line::copyFrom(const Control& o)
{
    Control::copyFrom(o);
    auto& l = static_cast<const Line&>(o);
    m_color = l.m_color;
    setPoints(l.m_x1, l.m_y1, l.m_x2, l.m_y2);
}

class ShapeWidget : public QWidget {
public:
    ShapeWidget(Shape& s, QWidget* parent) : QWidget(parent), m_shape(s)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Style 2 is dashed; the others are drawn solid.
        QPen pen(m_shape.m_color, m_shape.m_borderWidth, m_shape.m_style == 2 ? Qt::DashLine : Qt::SolidLine);
        p.setPen(pen);
        // drawRect() reaches one pixel beyond the rectangle at the right and bottom, so it is made
        // one smaller to keep those edges inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
private:
    Shape& m_shape;
};

Shape::Shape(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    setWidget(new ShapeWidget(*this, parentWidget()));
}
void Shape::setBorder(QColor color, int width, int style)
{
    m_color = color;
    m_borderWidth = width;
    m_style = style;
    widget()->raise();
    widget()->update();
}
void Shape::copyFrom(const Control& o)
{
    Control::copyFrom(o);
    auto& s = static_cast<const Shape&>(o);
    setBorder(s.m_color, s.m_borderWidth, s.m_style);
}

// ---- TabStrip, StatusBar ------------------------------------------------------------------------

TabStrip::TabStrip(Form& f, const std::string& name, int index, Control* container)
    : Control(f, name, index, container)
{
    auto* bar = new QTabBar(parentWidget());
    // Also sent for changes by the program, so setSelectedTab() fires its Click through here.
    QObject::connect(bar, &QTabBar::currentChanged, bar, [this](int) {
        if (!m_syncing)
            fireClick();
    });
    setWidget(bar);
}
void TabStrip::addTab(const std::string& caption)
{
    // The first tab added becomes the current one, which must not count as a Click.
    m_syncing = true;
    static_cast<QTabBar*>(widget())->addTab(q(caption));
    m_syncing = false;
}
int TabStrip::tabCount() const { return static_cast<QTabBar*>(widget())->count(); }
int TabStrip::selectedTab() const { return static_cast<QTabBar*>(widget())->currentIndex(); }
// False for an index out of range or a disabled tab. The tab already current gives true, but Qt
// sends no signal and there is no Click.
bool TabStrip::setSelectedTab(int i)
{
    auto* bar = static_cast<QTabBar*>(widget());
    if (i < 0 || i >= bar->count() || !bar->isTabEnabled(i))
        return false;
    bar->setCurrentIndex(i);
    return true;
}
void TabStrip::setTabEnabled(int i, bool v) { static_cast<QTabBar*>(widget())->setTabEnabled(i, v); }
bool TabStrip::tabEnabled(int i) const { return static_cast<QTabBar*>(widget())->isTabEnabled(i); }

namespace {

// A status bar's panel shows what fits of its text and marks the cut with an ellipsis in the
// middle, as a status bar shows a long path: its head and its file name stay in sight.
class PanelLabel : public QLabel {
public:
    PanelLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
    {
        setProperty(kElidesTextProperty, true);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        const QFontMetrics fm(font());
        QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        // The indent a framed label keeps before its text.
        if (indent() < 0 && frameWidth() > 0)
            room.setLeft(room.left() + fm.horizontalAdvance(QLatin1Char('x')) / 2);
        if (fm.horizontalAdvance(text()) <= room.width())
            return QLabel::paintEvent(e);
        // QFrame's painting gives the border alone; QLabel's would also draw the full text under
        // the shortened one.
        QFrame::paintEvent(e);
        QPainter p(this);
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        p.drawText(room, int(Qt::AlignLeft | Qt::AlignVCenter), fm.elidedText(text(), Qt::ElideMiddle, room.width()));
    }
};

} // namespace

StatusBar::StatusBar(Form& f, const std::string& name, int index, Control* container)
    : Control(f, name, index, container)
{
    auto* w = new QFrame(parentWidget());
    auto* lay = new QHBoxLayout(w);
    lay->setContentsMargins(2, 2, 2, 2);
    lay->setSpacing(2);
    // This stretch stays the last item of the layout. addPanel() inserts in front of it and
    // setPanelSpring() changes its factor, both finding it at count() - 1.
    lay->addStretch(1);
    setWidget(w);
}
void StatusBar::addPanel(int width, const std::string& text)
{
    auto* l = new PanelLabel(q(text), widget());
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setFixedWidth(width);
    auto* lay = static_cast<QHBoxLayout*>(widget()->layout());
    lay->insertWidget(lay->count() - 1, l);
    m_panels.push_back(P{text, width, true, l});
}
std::string StatusBar::panelText(int i) const
{
    // Panels are counted from 1, so panel 1 is m_panels[0].
    return i >= 1 && i <= panelCount() ? m_panels[size_t(i - 1)].text : std::string();
}
void StatusBar::setPanelText(int i, const std::string& text)
{
    if (i < 1 || i > panelCount())
        return;
    m_panels[size_t(i - 1)].text = text;
    static_cast<QLabel*>(m_panels[size_t(i - 1)].label)->setText(q(text));
}
void StatusBar::setPanelVisible(int i, bool v)
{
    if (i < 1 || i > panelCount())
        return;
    m_panels[size_t(i - 1)].visible = v;
    m_panels[size_t(i - 1)].label->setVisible(v);
}

void StatusBar::setPanelSpring(int i, bool spring)
{
    if (i < 1 || i > panelCount())
        return;
    P& p = m_panels[size_t(i - 1)];
    auto* lay = static_cast<QHBoxLayout*>(widget()->layout());
    // A springing panel keeps its own width as the least it gets; lifting the maximum undoes
    // setFixedWidth() and lets it take the spare room.
    if (spring) {
        p.label->setMinimumWidth(p.width);
        p.label->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        p.label->setFixedWidth(p.width);
    }
    lay->setStretchFactor(p.label, spring ? 1 : 0);
    // The trailing stretch keeps the fixed panels at the left while no panel springs.
    bool any = false;
    for (const P& other : m_panels)
        any = any || lay->stretch(lay->indexOf(other.label)) > 0;
    // With one panel springing the trailing stretch drops to 0, or the two would share the spare
    // room; when the last spring goes it returns to 1.
    lay->setStretch(lay->count() - 1, any ? 0 : 1);
}

// ---- Toolbar -------------------------------------------------------------------------------------

Toolbar::Toolbar(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    setWidget(new QFrame(parentWidget()));
}

ToolbarButton& Toolbar::addButton(const std::string& key, int style, const std::string& toolTip, int placeholderWidth)
{
    auto b = std::make_unique<ToolbarButton>();
    b->key = key;
    b->style = style;
    b->toolTipText = toolTip;
    b->placeholderWidth = placeholderWidth;
    // Styles 3 and 4 only take up room, 8 pixels or placeholderWidth, and have no widget; code
    // using b->widget has to test for null.
    if (style != 3 && style != 4) {
        auto* tb = new QToolButton(widget());
        tb->setAutoRaise(true);
        tb->setToolTip(q(toolTip));
        tb->setCheckable(style == 1 || style == 2);
        // The handler keeps the key and looks the button up at each click, so it holds no pointer
        // into m_buttons.
        std::string k = key;
        QObject::connect(tb, &QToolButton::clicked, tb, [this, k, tb] {
            // The runtime owns the pressed state; undo Qt's own toggle before applying ours.
            if (ToolbarButton* btn = button(k)) {
                tb->setChecked(btn->value != 0);
                press(k);
            }
        });
        tb->show();
        b->widget = tb;
    }
    m_buttons.push_back(std::move(b));
    layoutButtons();
    // The vector holds pointers, so this reference stays good when further buttons make it grow.
    return *m_buttons.back();
}

void Toolbar::setButtonIcon(const std::string& key, const QImage& icon)
{
    if (auto* b = button(key); b && b->widget) {
        static_cast<QToolButton*>(b->widget)->setIcon(QIcon(QPixmap::fromImage(icon)));
        // A picture can change the button's width, and with it the place of those after it.
        layoutButtons();
    }
}

void Toolbar::setButtonPicture(const std::string& key, const std::string& picture)
{
    if (auto* b = button(key); b && b->widget) {
        b->widget->setProperty("kvPicture", QString::fromStdString(picture));
        static_cast<QToolButton*>(b->widget)->setIcon(toolPicture(picture));
        layoutButtons();
    }
}

ToolbarButton* Toolbar::button(const std::string& key)
{
    for (auto& b : m_buttons)
        if (sameName(b->key, key))
            return b.get();
    return nullptr;
}
ToolbarButton* Toolbar::button(int i) { return i >= 1 && i <= buttonCount() ? m_buttons[size_t(i - 1)].get() : nullptr; }

void Toolbar::setButtonSize(int w, int h)
{
    m_bw = w;
    m_bh = h;
    layoutButtons();
}

void Toolbar::layoutButtons()
{
    int x = 0;
    for (auto& b : m_buttons) {
        b->left = x;
        // A hidden button takes no width, so the rest close up. With m_bw at 24, a button, a
        // separator and a button start at 0, 24 and 32.
        b->width = !b->visible ? 0 : b->style == 3 ? 8 : b->style == 4 ? b->placeholderWidth : m_bw;
        // A button without a picture reads as its text, never as a blank square.
        if (auto* tb = qobject_cast<QToolButton*>(b->widget); tb && b->visible && !dressToolButton(tb))
            b->width = std::max(b->width, tb->sizeHint().width());
        if (b->widget) {
            b->widget->setGeometry(x, 0, b->width, m_bh);
            b->widget->setVisible(b->visible);
        }
        x += b->width;
    }
}

void Toolbar::sync(ToolbarButton& b)
{
    // Visibility is not handled here: it moves the other buttons, so setButtonVisible() lays out
    // the whole bar.
    if (!b.widget)
        return;
    auto* tb = static_cast<QToolButton*>(b.widget);
    tb->setChecked(b.value != 0);
    tb->setEnabled(b.enabled);
    tb->setToolTip(q(b.toolTipText));
}

void Toolbar::setValue(const std::string& key, int value)
{
    ToolbarButton* b = button(key);
    if (!b)
        return;
    b->value = value;
    // A run is the unbroken row of style 2 buttons around this one. With styles 2, 2, 3, 2,
    // setting the first releases the second but not the fourth. Setting 0 releases nobody else. No
    // buttonClick is called from here.
    if (value && b->style == 2) {
        // Group members release the others of their run.
        auto it = std::find_if(m_buttons.begin(), m_buttons.end(), [&](auto& p) { return p.get() == b; });
        for (auto j = it; j != m_buttons.begin() && (*(j - 1))->style == 2; --j) {
            (*(j - 1))->value = 0;
            sync(**(j - 1));
        }
        for (auto j = it + 1; j != m_buttons.end() && (*j)->style == 2; ++j) {
            (*j)->value = 0;
            sync(**j);
        }
    }
    sync(*b);
}

void Toolbar::setButtonEnabled(const std::string& key, bool v)
{
    if (ToolbarButton* b = button(key)) {
        b->enabled = v;
        sync(*b);
    }
}

void Toolbar::setButtonVisible(const std::string& key, bool v)
{
    if (ToolbarButton* b = button(key)) {
        b->visible = v;
        layoutButtons();
    }
}

// Used for real clicks and can be called by the program. It refuses a button that is unknown,
// disabled, hidden or mere spacing, or a bar that is itself disabled. The value changes before
// buttonClick, so the handler sees the new state. True means the press was taken, handler or not.
bool Toolbar::press(const std::string& key)
{
    ToolbarButton* b = button(key);
    if (!b || !b->enabled || !b->visible || !effectiveEnabled() || b->style == 3 || b->style == 4)
        return false;
    // A check button flips at each press; a group button pressed again stays down.
    if (b->style == 1)
        setValue(key, b->value ? 0 : 1);
    else if (b->style == 2)
        setValue(key, 1);
    if (buttonClick)
        buttonClick(*this, *b);
    return true;
}

// ---- Grid ------------------------------------------------------------------------------------------

} // namespace kv::ui::forms
