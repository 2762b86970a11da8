/*
 * Runs forms and their controls on top of Qt widgets, calling the program's handlers through the
 * `on` members. A control's widget carries a pointer back to its control; the event filter finds
 * the control by that mark and passes keys, focus and mouse to it, while the client area takes the
 * mouse on the form's blank parts. A handler swallows a key by setting its code to 0, which the
 * filter turns into a consumed event. load, show, hide and unload share the loaded, shown and
 * activated flags, and hiding a form is what ends its modal loop. Lookups by name go through a
 * cache that must be dropped whenever the set of controls changes.
 */
#include "platform/ui/forms/forms.h"

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms_p.h"
#include "platform/ui/forms/multilinetextbox.h"
#include "platform/ui/owner.h"
#include "platform/ui/services.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>

namespace kv::ui::forms {

namespace {
// Shared by all forms of the process. The modal hook runs inside the loop of showModal; the popup
// hook takes the place of showing the popup at all.
double g_timeScale = 1.0;
std::function<void(Form&)> g_modalHook;
std::function<void(Menu&)> g_popupHook;
} // namespace

// Folds ASCII letters only and leaves other bytes as they are, so the result does not depend on
// the locale. The control map is keyed by this form, so a lookup in it has to fold its name the
// same way.
std::string lowerName(const std::string& s)
{
    std::string o = s;
    for (char& c : o)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return o;
}

// Same folding as lowerName, but compares in place without making copies. The sizes are compared
// first because std::equal takes its length from `a` alone and would read past a shorter `b`.
bool sameName(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Handles user input too, so handlers can run, and forms can be unloaded, before this returns.
void doEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
// A negative scale is taken as 0.
void setTimeScale(double scale) { g_timeScale = scale < 0 ? 0 : scale; }
double timeScale() { return g_timeScale; }
void setModalHook(std::function<void(Form&)> hook) { g_modalHook = std::move(hook); }
void setPopupHook(std::function<void(Menu&)> hook) { g_popupHook = std::move(hook); }

// Takes the modifiers as a plain int of Qt flag bits. Modifiers other than Shift, Ctrl and Alt are
// dropped, so a test such as `shift == 0` does not see them.
int shiftFromQt(int m)
{
    int s = 0;
    if (m & Qt::ShiftModifier)
        s |= kShiftMask;
    if (m & Qt::ControlModifier)
        s |= kCtrlMask;
    if (m & Qt::AltModifier)
        s |= kAltMask;
    return s;
}

namespace {
struct KeyPair {
    int qt;
    int vk;
};
// Two Qt keys may share one code, and the order then matters: the way back takes the first match,
// so 9 gives Key_Tab rather than Key_Backtab and 13 gives Key_Return rather than Key_Enter.
constexpr KeyPair kKeys[] = {
    {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9}, {Qt::Key_Backtab, 9}, {Qt::Key_Return, 13}, {Qt::Key_Enter, 13},
    {Qt::Key_Shift, 16}, {Qt::Key_Control, 17}, {Qt::Key_Alt, 18}, {Qt::Key_Pause, 19}, {Qt::Key_Escape, 27},
    {Qt::Key_Space, 32}, {Qt::Key_PageUp, 33}, {Qt::Key_PageDown, 34}, {Qt::Key_End, 35}, {Qt::Key_Home, 36},
    {Qt::Key_Left, 37}, {Qt::Key_Up, 38}, {Qt::Key_Right, 39}, {Qt::Key_Down, 40}, {Qt::Key_Insert, 45},
    {Qt::Key_Delete, 46},
};
} // namespace

// Letters, digits and function keys are computed from their runs, the rest is looked up in kKeys.
// Key_C gives 65 + 2 = 67 and Key_F5 gives 112 + 4 = 116. A key in neither gives 0, which the
// dispatch reads as "no key code": such a key skips KeyDown and KeyUp but can still bring a
// character to KeyPress.
int keyCodeFromQt(int k)
{
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return 65 + (k - Qt::Key_A);
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return 48 + (k - Qt::Key_0);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        return 112 + (k - Qt::Key_F1);
    for (const auto& p : kKeys)
        if (p.qt == k)
            return p.vk;
    return 0;
}

// The way back over the same ranges: 135 is 112 + 23, hence Key_F24. Returns 0 for a code without
// a Qt key.
int qtKeyFromKeyCode(int vk)
{
    if (vk >= 65 && vk <= 90)
        return Qt::Key_A + (vk - 65);
    if (vk >= 48 && vk <= 57)
        return Qt::Key_0 + (vk - 48);
    if (vk >= 112 && vk <= 135)
        return Qt::Key_F1 + (vk - 112);
    for (const auto& p : kKeys)
        if (p.vk == vk)
            return p.qt;
    return 0;
}

// ---- Control ---------------------------------------------------------------------------------

Control::Control(Form& form, std::string name, int index, Control* container)
    : m_form(&form), m_name(std::move(name)), m_index(index), m_container(container)
{
}

// The control deletes its own widget, so taking a control out of the form's map also removes it
// from the screen.
Control::~Control()
{
    if (m_widget)
        delete m_widget.data();
}

// "Name" for a plain control, whose index is negative, and "Name(3)" for element 3 of a control
// array.
std::string Control::id() const { return m_index < 0 ? m_name : m_name + "(" + std::to_string(m_index) + ")"; }

// Falls back to the form's client area when there is no container or the container has no widget
// of its own.
QWidget* Control::parentWidget() const
{
    return m_container && m_container->widget() ? m_container->widget() : m_form->client();
}

// The widget's present size becomes the control's size. m_widget has to be set before
// registerWidget, which reads it back through widget(). Null just clears the pointer: nothing is
// registered or shown.
void Control::setWidget(QWidget* w)
{
    m_widget = w;
    if (!w)
        return;
    m_width = w->width();
    m_height = w->height();
    m_form->registerWidget(*this);
    w->show();
}

// The fields keep a negative size as the program set it, while the widget gets 0: a width of -5
// stays -5 in m_width and shows as 0.
void Control::applyGeometry()
{
    if (m_widget)
        m_widget->setGeometry(m_left, m_top, std::max(0, m_width), std::max(0, m_height));
}

// An omitted width or height keeps its value. The comparison has to come before the assignments,
// and Resize is fired last so that its handler sees the new position and size in both the fields
// and the widget. A change of position alone fires nothing.
void Control::move(int left, int top, std::optional<int> width, std::optional<int> height)
{
    bool sized = (width && *width != m_width) || (height && *height != m_height);
    m_left = left;
    m_top = top;
    if (width)
        m_width = *width;
    if (height)
        m_height = *height;
    applyGeometry();
    // Qt holds back resize events of hidden widgets; callers rely on Resize at once.
    if (sized)
        fireResize();
}

// Keeps the control's own flag even without a widget; whether its container is visible plays no
// part in it.
void Control::setVisible(bool v)
{
    m_visible = v;
    if (m_widget)
        m_widget->setVisible(v);
}

void Control::setEnabled(bool v)
{
    m_enabled = v;
    if (m_widget)
        m_widget->setEnabled(v);
}

// A control counts as enabled when it and all the containers around it are. Each keeps its own
// flag, so enabling a container again brings back the children's former states.
bool Control::effectiveEnabled() const
{
    for (const Control* c = this; c; c = c->m_container)
        if (!c->m_enabled)
            return false;
    return true;
}

// One changed index can shift the place of others, so the whole chain is built anew.
void Control::setTabIndex(int i)
{
    m_tabIndex = i;
    m_form->applyTabOrder();
}

// Qt sends FocusIn only when the window is active, so the form is also told directly and GotFocus
// does not wait for that. If FocusIn has come already, noteFocus finds the same control recorded
// and fires nothing twice.
void Control::setFocus()
{
    if (m_widget && effectiveEnabled() && m_visible)
        m_widget->setFocus(Qt::OtherFocusReason);
    m_form->noteFocus(this, true);
}

// Position 0 brings the control to the front of its siblings; other values send it to the back.
void Control::zOrder(int position)
{
    if (!m_widget)
        return;
    if (position == 0)
        m_widget->raise();
    else
        m_widget->lower();
}

// An end from code carries no position, so the drop goes to the last point that dragMoveTo
// recorded, in client pixels. An action that is neither begin nor end cancels the drag.
void Control::drag(int action)
{
    if (action == kDragBegin)
        m_form->beginDrag(*this);
    else if (action == kDragEnd)
        m_form->dropAt(m_form->m_lastX, m_form->m_lastY);
    else
        m_form->cancelDrag();
}

// Widgets and Qt events work in pixels, handlers in the control's scale. Only the twips mode
// converts, with separate factors for the two directions; other modes pass the number through.
// fromScale is the way back.
int Control::toScale(int pixels, bool vertical) const
{
    if (m_scaleMode == ScaleMode::Twips)
        return vertical ? pixelsToTwipsY(pixels) : pixelsToTwipsX(pixels);
    return pixels;
}

int Control::fromScale(int units, bool vertical) const
{
    if (m_scaleMode == ScaleMode::Twips)
        return vertical ? twipsToPixelsY(units) : twipsToPixelsX(units);
    return units;
}

void Control::fireClick()
{
    if (on.click)
        on.click(*this);
}
void Control::fireDblClick()
{
    if (on.dblClick)
        on.dblClick(*this);
}
void Control::fireChange()
{
    if (on.change)
        on.change(*this);
}
void Control::fireResize()
{
    if (on.resize)
        on.resize(*this);
}

// Kind 0 is down, 1 is move and anything else is up. x and y arrive as pixels within the control
// and reach the handler in the control's scale units.
void Control::fireMouse(int kind, int button, int shift, int x, int y)
{
    auto& h = kind == 0 ? on.mouseDown : kind == 1 ? on.mouseMove : on.mouseUp;
    if (h)
        h(*this, button, shift, toScale(x), toScale(y, true));
}

// The handlers are shared with the original, which is why they receive the control itself: an
// array's common handler tells the elements apart by it. They are copied before the move, so a
// change of size here already fires Resize on the copy. setEnabled at the end carries the flag on
// to the widget, which the plain assignment does not. Visibility is not copied.
void Control::copyFrom(const Control& o)
{
    on = o.on;
    m_tag = o.m_tag;
    m_enabled = o.m_enabled;
    m_scaleMode = o.m_scaleMode;
    move(o.m_left, o.m_top, o.m_width, o.m_height);
    setEnabled(o.m_enabled);
}

// ---- Form ------------------------------------------------------------------------------------

Form::Form(std::string name) : m_name(std::move(name))
{
    m_window = new FormWindow(*this);
    // Closing may only hide the window: the form keeps the pointer, can be shown again, and
    // deletes the window in its destructor.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->setObjectName(QString::fromStdString(m_name));
    m_client = new ClientArea(*this);
    // Without tracking, Qt reports moves only while a button is down, and MouseMove would be
    // missed as the pointer merely passes over the form.
    m_client->setMouseTracking(true);
    m_window->setCentralWidget(m_client);
    m_filter = new FormFilter(*this);
    m_window->installEventFilter(m_filter);
    // The starting size is the base against which clientResized judges whether a size is new.
    m_clientW = m_client->width();
    m_clientH = m_client->height();
}

namespace {
// The form whose window was last activated. FormWindow::changeEvent sets it and the form's
// destructor clears it, so it does not outlive the form.
Form* lastActiveForm = nullptr;
}

// With no active window the last active form answers. When the active window is not a form's, such
// as a message box, the answer is null rather than that last form.
Form* Form::activeForm()
{
    QWidget* w = QApplication::activeWindow();
    if (!w)
        return lastActiveForm;
    auto* fw = dynamic_cast<FormWindow*>(w);
    return fw ? &fw->form() : nullptr;
}

// The form's lookups by name and index: the card views ask for the same few controls many times
// on each card shown, and lowering the name and walking the map costs more than most of the work
// they ask for. Misses are kept too; any control added or unloaded drops them all.
struct Form::Found {
    // The form of the key used for searching: together with the transparent hash and equality
    // below, it lets the map be searched without building a std::string for each call.
    struct View {
        std::string_view name;
        int index;
    };
    struct Key {
        std::string name;
        int index;
        operator View() const { return {name, index}; }
    };
    // The name counts as the caller wrote it, letter case included. "Text1" and "text1" thus get
    // two entries that lead to the same control, and the cost of folding is paid once for each
    // spelling.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(View k) const
        {
            // The index goes through unsigned first, so -1 for a plain control becomes a
            // well-defined large number.
            return std::hash<std::string_view>{}(k.name) ^ (std::size_t(unsigned(k.index)) * 0x9E3779B97F4A7C15ull);
        }
    };
    struct Same {
        using is_transparent = void;
        bool operator()(View a, View b) const { return a.index == b.index && a.name == b.name; }
    };
    std::unordered_map<Key, Control*, Hash, Same> controls;
    // In front of the map, the answers by where the caller's name lies: callers mostly pass the
    // same literal each time, so the place and the index find the answer without hashing the
    // name; the name's bytes are still compared, so another name at a place used before misses.
    // A slot counts while its generation is the map's.
    struct Recent {
        const char* data = nullptr;
        int index = 0;
        // The map's generation starts at 1, so a slot never filled cannot match.
        uint64_t generation = 0;
        // Pointing into the map is possible because an unordered_map does not move its elements
        // when it grows; the pointer goes stale only when the map is cleared, and the generation
        // changes along with that.
        const std::string* name = nullptr; // the key in `controls`
        Control* control = nullptr;
    };
    static constexpr std::size_t kRecent = 256;
    std::array<Recent, kRecent> recent{};
    uint64_t generation = 1;
    static std::size_t slotOf(const char* data, int index)
    {
        // The shift binds tighter than the xor, so the index is moved up and then mixed with the
        // address. The slot is taken from the top 8 bits of the 64-bit product, 0 to 255, just the
        // range of the 256 slots.
        const auto h = (reinterpret_cast<std::uintptr_t>(data) ^ std::uintptr_t(unsigned(index)) << 20) * 0x9E3779B97F4A7C15ull;
        return std::size_t(h >> 56) % kRecent;
    }
};

// Raising the generation makes all the slots stale at once without touching them. The two steps
// belong together, since the slots point at keys that clear() destroys. Does nothing before the
// first lookup.
void Form::forgetFound() const
{
    if (m_found) {
        m_found->controls.clear();
        ++m_found->generation;
    }
}

Form::~Form()
{
    // The order of the teardown matters. Cached answers go before the controls they point to. The
    // controls go before the window, since each deletes its own widget, while the window would
    // delete whatever child widgets it still has. The filter stays until the window it watches is
    // gone.
    if (lastActiveForm == this)
        lastActiveForm = nullptr;
    for (auto& exit : m_modalExits)
        exit();
    forgetFound();
    m_controls.clear();
    m_found.reset();
    delete m_window;
    delete m_filter;
}

QMainWindow* Form::window() const { return m_window; }
QWidget* Form::client() const { return m_client; }

// The key is the folded name with the index, so a control added under a key already in use
// replaces and destroys the earlier one. The cache is dropped because it may hold a miss for this
// very name.
void Form::insert(std::unique_ptr<Control> c)
{
    auto key = std::make_pair(lowerName(c->name()), c->index());
    forgetFound();
    m_controls[key] = std::move(c);
}

void Form::registerWidget(Control& c)
{
    QWidget* w = c.widget();
    // This property is the way back from a widget to its control, read by controlForWidget. It
    // holds a bare pointer, so the widget must not outlive the control.
    w->setProperty("kvControl", QVariant::fromValue<void*>(&c));
    w->installEventFilter(m_filter);
    // A scroll area gets its mouse events on the viewport, a widget of its own, which therefore
    // needs the same mark and filter.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
        area->viewport()->setProperty("kvControl", QVariant::fromValue<void*>(&c));
        area->viewport()->installEventFilter(m_filter);
    }
    // A table's headers and corner are part of the control: presses and double-clicks on them
    // come to it like those on its cells.
    if (auto* table = qobject_cast<QTableView*>(w)) {
        // The corner button has no accessor in QTableView, so it is looked up as the table's
        // direct child button; it may be absent, hence the null test.
        for (QWidget* part : {table->horizontalHeader()->viewport(), table->verticalHeader()->viewport(),
                              static_cast<QWidget*>(table->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))}) {
            if (!part)
                continue;
            part->setProperty("kvControl", QVariant::fromValue<void*>(&c));
            part->installEventFilter(m_filter);
        }
    }
}

// Climbs to the nearest marked widget, so a part inside a compound widget answers with the control
// around it. Null for the client area itself, for null, and for widgets outside the client area
// such as the menu bar, where the climb runs out of parents.
Control* Form::controlForWidget(QWidget* w) const
{
    for (; w && w != m_client; w = w->parentWidget()) {
        QVariant v = w->property("kvControl");
        if (v.isValid())
            return static_cast<Control*>(v.value<void*>());
    }
    return nullptr;
}

// Asks three places in turn: the slot for this address and index, the cache map by the name's
// text, then m_controls by the folded name. A name not found is stored as null and answered from
// the cache next time, until a control is added or unloaded.
Control* Form::find(std::string_view name, int index) const
{
    if (!m_found)
        m_found = std::make_unique<Found>();
    Found& f = *m_found;
    Found::Recent& r = f.recent[Found::slotOf(name.data(), index)];
    // The generation has to be tested first: in a stale slot r.name points at a key that is gone,
    // and the short circuit keeps it from being read.
    if (r.generation == f.generation && r.data == name.data() && r.index == index && std::string_view(*r.name) == name)
        return r.control;
    auto& found = f.controls;
    auto hit = found.find(Found::View{name, index});
    if (hit == found.end()) {
        auto it = m_controls.find({lowerName(std::string(name)), index});
        Control* c = it == m_controls.end() ? nullptr : it->second.get();
        // Names made up at run time could pile up misses without end: start again past a bound.
        if (found.size() >= 4096)
            forgetFound();
        // `hit` is taken anew here, since emptying the cache ends the iterator from before. For
        // the same reason the slot below takes the generation only now, after a possible raise.
        hit = found.emplace(Found::Key{std::string(name), index}, c).first;
    }
    r = Found::Recent{name.data(), index, f.generation, &hit->first.name, hit->second};
    return hit->second;
}

// The indexes in use in a control array. A plain control of that name has a negative index and is
// left out, so an empty result means there is no such array.
std::vector<int> Form::indexes(const std::string& name) const
{
    std::vector<int> out;
    std::string key = lowerName(name);
    for (const auto& [k, c] : m_controls)
        if (k.first == key && k.second >= 0)
            out.push_back(k.second);
    return out;
}

// A list of its own, so a caller can go through it while handlers add controls to the form. The
// pointers are not owned.
std::vector<Control*> Form::controls() const
{
    std::vector<Control*> out;
    for (const auto& [k, c] : m_controls)
        out.push_back(c.get());
    return out;
}

Control* Form::loadElement(const std::string& name, int index)
{
    std::vector<int> idx = indexes(name);
    // A new element needs an existing one to copy, an index from 0 up, and a place not yet taken.
    if (idx.empty() || index < 0 || find(name, index))
        return nullptr;
    Control* first = find(name, idx.front());
    Control* made = nullptr;
    // Each kind copies itself; the element comes up hidden as a loaded element does.
    if (auto* m = dynamic_cast<Menu*>(first)) {
        Menu* parent = m->parentMenu();
        Menu& n = addMenu(first->name(), m->caption(), parent, index);
        made = &n;
    } else if (dynamic_cast<Label*>(first)) {
        made = &add<Label>(first->name(), index, first->container());
    } else if (dynamic_cast<Panel3D*>(first)) {
        made = &add<Panel3D>(first->name(), index, first->container());
    } else if (dynamic_cast<CommandButton*>(first)) {
        made = &add<CommandButton>(first->name(), index, first->container());
    } else if (dynamic_cast<CheckBox*>(first)) {
        made = &add<CheckBox>(first->name(), index, first->container());
    } else if (dynamic_cast<TextBox*>(first)) {
        made = &add<TextBox>(first->name(), index, first->container());
    } else if (dynamic_cast<PictureBox*>(first)) {
        made = &add<PictureBox>(first->name(), index, first->container());
    } else if (dynamic_cast<Line*>(first)) {
        made = &add<Line>(first->name(), index, first->container());
    } else if (dynamic_cast<Shape*>(first)) {
        made = &add<Shape>(first->name(), index, first->container());
    } else if (dynamic_cast<Timer*>(first)) {
        made = &add<Timer>(first->name(), index, first->container());
    } else if (dynamic_cast<ComboBox*>(first)) {
        made = &add<ComboBox>(first->name(), index, first->container());
    } else if (dynamic_cast<ListBox*>(first)) {
        // A kind without a branch above makes its own copy, or returns null when it cannot be
        // loaded as an element.
        made = &add<ListBox>(first->name(), index, first->container());
    } else if (!(made = first->loadCopy(index))) {
        return nullptr;
    }
    // Marks the element as one that unloadElement may remove; controls without the mark are
    // refused there.
    made->m_runtime = true;
    made->copyFrom(*first);
    made->setVisible(false);
    return made;
}

bool Form::unloadElement(const std::string& name, int index)
{
    auto it = m_controls.find({lowerName(name), index});
    if (it == m_controls.end() || !it->second->m_runtime)
        return false;
    Control* c = it->second.get();
    // Everything that still points at the control has to let go of it before it is destroyed: the
    // focus record, a drag and the parent menu's list. The record is simply cleared, so the
    // element gets no LostFocus.
    if (m_active == c)
        m_active = nullptr;
    // Done while source and target are both alive, as the target may still be told that the drag
    // leaves it.
    if (m_dragSource == c || m_dragTarget == c)
        cancelDrag();
    if (auto* m = dynamic_cast<Menu*>(c); m && m->parentMenu()) {
        auto& v = m->parentMenu()->m_items;
        v.erase(std::remove(v.begin(), v.end(), m), v.end());
    }
    // The control is moved out so that it outlives its entry in the map. It is no longer found by
    // name from here on and is destroyed when the function returns, after its action has been
    // deleted below.
    auto owned = std::move(it->second);
    forgetFound();
    m_controls.erase(it);
    if (auto* m = dynamic_cast<Menu*>(owned.get()))
        delete m->m_action;
    return true;
}

// Initialize runs once in the life of the form, Load again after each unload. Both flags are set
// before their handler runs, so a handler that calls show() or load() does not start the same step
// over.
void Form::load()
{
    if (!m_initialized) {
        m_initialized = true;
        if (on.initialize)
            on.initialize(*this);
    }
    if (m_loaded)
        return;
    m_loaded = true;
    // Timers enabled at design run from Load on.
    for (auto& [k, c] : m_controls)
        if (auto* t = dynamic_cast<Timer*>(c.get()))
            t->setEnabled(t->enabled());
    if (on.load)
        on.load(*this);
}

void Form::show()
{
    load();
    // The Load handler may have unloaded the form again; then there is nothing to show.
    if (!m_loaded)
        return;
    // First means the first since the last hide(), which clears m_shown. A form hidden and shown
    // again thus gets Resize and Activate once more.
    bool first = !m_shown;
    m_shown = true;
    // Showing the window may itself bring a resize event that fires Resize. Comparing the count
    // afterwards tells whether one is still owed, so the handler runs once and not twice.
    int resizes = m_resizeCount;
    QWidget* owner = widgetForHandle(m_owner);
    if (owner && owner != m_window) {
        // winId() makes Qt create the native window. Before that windowHandle() is null and the
        // owner could not be set.
        owner->winId();
        m_window->winId();
        if (m_window->windowHandle() && owner->windowHandle())
            m_window->windowHandle()->setTransientParent(owner->windowHandle());
    }
    // A dialog that its program has not placed stands centred over its owner (the window that was
    // active when it was opened modally), as the dialog manager centres a dialog on its owner.
    if (first && !m_window->testAttribute(Qt::WA_Moved)) {
        // The candidates in order: the owner, then for a modal form the active window, the last
        // active form, and finally a visible ordinary window of the program. A form that is not
        // modal and has no owner is left where the system puts it.
        QWidget* over = owner && owner != m_window ? owner : nullptr;
        if (!over && m_modal) {
            over = QApplication::activeWindow();
            if ((!over || over == m_window) && lastActiveForm && lastActiveForm != this)
                over = lastActiveForm->m_window;
            // With no window active (no window manager gives the focus), the program's window.
            if (!over || over == m_window || !over->isVisible())
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w != m_window && w->isVisible() && w->windowType() == Qt::Window) {
                        over = w;
                        break;
                    }
        }
        if (over && over != m_window && over->isVisible())
            centreOver(m_window, over);
        else if (m_modal)
            centreOnScreen(m_window); // a dialog with no window of its program to stand over
    }
    m_window->show();
    if (first) {
        // The first showing lays the form out: Resize (once), then Activate.
        QSize s = m_client->size();
        m_clientW = s.width();
        m_clientH = s.height();
        if (resizes == m_resizeCount)
            fireResize();
        // Called directly so that Activate does not depend on the system giving the window the
        // focus; an activation event that comes as well is ignored by its guard.
        windowActivated();
        m_window->activateWindow();
    }
}

// Returns when the form is hidden or unloaded, and always with 0. All other windows of the program
// are blocked meanwhile, but events still run, so timers and handlers go on.
int Form::showModal()
{
    load();
    if (!m_loaded)
        return 0;
    m_modal = true;
    m_window->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    bool ended = false;
    auto exit = [&] {
        ended = true;
        loop.exit(0);
    };
    // Registered before show(), so a hide() from the Load or Activate handler finds it. The
    // function refers to locals of this call and is taken off again once the loop has ended.
    m_modalExits.push_back(exit);
    show();
    if (g_modalHook && m_shown) {
        auto hook = g_modalHook;
        // Waits until the loop runs, so the hook meets a form already shown and can end it. The
        // loop is the timer's context: if it is gone first, the hook is not called. The hook is
        // copied so that replacing the global meanwhile does not matter.
        QTimer::singleShot(0, &loop, [this, hook] { hook(*this); });
    }
    // An exit() sent to a loop not yet running has no effect, so a form hidden by its own handlers
    // must not enter the loop, which nothing would end.
    if (m_shown && m_loaded)
        loop.exec(QEventLoop::DialogExec);
    (void)ended;
    m_modalExits.pop_back();
    m_modal = false;
    m_window->setWindowModality(Qt::NonModal);
    return 0;
}

// Clearing m_activated lets the next showing fire Activate again. For a modal form this also ends
// the innermost loop of showModal.
void Form::hide()
{
    m_shown = false;
    m_activated = false;
    m_window->hide();
    if (!m_modalExits.empty())
        m_modalExits.back()();
}

// Returns false when the Unload handler sets its cancel argument to something other than 0; the
// form then stays as it was. A form not loaded counts as unloaded. The controls and their values
// remain, and a later load() runs the Load handler again.
bool Form::unload()
{
    if (!m_loaded)
        return true;
    int cancel = 0;
    if (on.unload)
        on.unload(*this, cancel);
    if (cancel)
        return false;
    cancelDrag();
    // Cleared before the timers are set again and before hide(), so code that runs from there sees
    // the form as unloaded.
    m_loaded = false;
    // Timers stop with the form but keep their Enabled for the next Load.
    for (auto& [k, c] : m_controls)
        if (auto* t = dynamic_cast<Timer*>(c.get()))
            t->setEnabled(t->enabled());
    hide();
    return true;
}

bool Form::closeRequested() { return unload(); }

void Form::setCaption(const std::string& c)
{
    m_caption = c;
    m_window->setWindowTitle(QString::fromStdString(c));
}

void Form::fireResize()
{
    // Counted even without a handler, as show() relies on the count.
    ++m_resizeCount;
    if (on.resize)
        on.resize(*this);
}

// The new size is recorded before the widgets change, so a resize event that arrives with this
// size finds nothing new in clientResized and the single Resize comes from the end. With a menu
// bar 22 pixels high, a client of 400 by 300 makes a window of 400 by 322.
void Form::setClientSize(int w, int h)
{
    bool changed = w != m_clientW || h != m_clientH;
    m_clientW = w;
    m_clientH = h;
    int extra = m_window->menuBar() && !m_topMenus.empty() ? m_window->menuBar()->sizeHint().height() : 0;
    m_window->resize(w, h + extra);
    m_client->resize(w, h);
    if (changed)
        fireResize();
}

// Several paths report the same size, among them Qt's event and the calls made by hand after a
// move or a change of state. Only a size that differs from the recorded one fires Resize.
void Form::clientResized(int w, int h)
{
    if (w == m_clientW && h == m_clientH)
        return;
    m_clientW = w;
    m_clientH = h;
    fireResize();
}

int Form::leftTwips() const { return pixelsToTwipsX(m_window->x()); }
int Form::topTwips() const { return pixelsToTwipsY(m_window->y()); }
// Width and height are those of the whole window with its frame, and moveTwips takes them the same
// way; setClientSize works on the inside.
int Form::widthTwips() const { return pixelsToTwipsX(m_window->frameGeometry().width()); }
int Form::heightTwips() const { return pixelsToTwipsY(m_window->frameGeometry().height()); }

void Form::moveTwips(int left, int top, std::optional<int> width, std::optional<int> height)
{
    m_window->move(twipsToPixelsX(left), twipsToPixelsY(top));
    if (width || height) {
        // The sizes asked for include the frame, while resize() takes them without it. A width
        // that comes to 500 pixels with 16 pixels of frame is passed on as 484.
        int fw = m_window->frameGeometry().width() - m_window->width();
        int fh = m_window->frameGeometry().height() - m_window->height();
        int w = width ? twipsToPixelsX(*width) - fw : m_window->width();
        int h = height ? twipsToPixelsY(*height) - fh : m_window->height();
        m_window->resize(std::max(0, w), std::max(0, h));
        QSize s = m_client->size();
        // Qt does not lay out a hidden window, so the client area would keep its old size until
        // the first showing. It is sized by hand here, less the height of the menu bar, and
        // callers can read the new size at once.
        if (!m_window->isVisible()) {
            int extra = m_topMenus.empty() ? 0 : m_window->menuBar()->sizeHint().height();
            s = QSize(std::max(0, w), std::max(0, h - extra));
            m_client->resize(s);
        }
        clientResized(s.width(), s.height());
    }
}

// Chains the controls that can take the focus, each to the next. The sort is stable, so controls
// with equal tab indexes keep their order in the control map.
void Form::applyTabOrder()
{
    std::vector<Control*> order;
    for (auto& [k, c] : m_controls)
        if (c->widget() && c->widget()->focusPolicy() != Qt::NoFocus)
            order.push_back(c.get());
    std::stable_sort(order.begin(), order.end(), [](Control* a, Control* b) { return a->tabIndex() < b->tabIndex(); });
    for (size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->widget(), order[i]->widget());
}

// 0 is normal, 1 minimized, 2 maximized. Qt can set both flags for a maximized window that was
// minimized; minimized is tested first and wins.
int Form::windowState() const
{
    Qt::WindowStates s = m_window->windowState();
    return s & Qt::WindowMinimized ? 1 : s & Qt::WindowMaximized ? 2 : 0;
}

void Form::setWindowState(int state)
{
    m_window->setWindowState(state == 1 ? Qt::WindowMinimized : state == 2 ? Qt::WindowMaximized : Qt::WindowNoState);
    clientResized(m_client->width(), m_client->height());
}

// Qt hides a visible window when its flags change, so this belongs before show().
void Form::setFixedDialog(bool on)
{
    if (on)
        m_window->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                                 | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    else
        m_window->setWindowFlags(Qt::Window);
}

// The number is kept as given, but only the two hourglass pointers change the cursor; other values
// bring back the default one.
void Form::setMousePointer(int pointer)
{
    m_pointer = pointer;
    if (pointer == kPointerHourglass)
        m_window->setCursor(Qt::WaitCursor);
    else if (pointer == kPointerArrowHourglass)
        m_window->setCursor(Qt::BusyCursor);
    else
        m_window->unsetCursor();
}

// Reached from show() and from the window's activation event. The flag lets Activate through once
// for each showing, so switching between windows does not repeat it.
void Form::windowActivated()
{
    if (m_activated || !m_shown)
        return;
    m_activated = true;
    if (on.activate)
        on.activate(*this);
}

// The focus is followed through arrivals alone: LostFocus fires when another control takes over,
// not when the window loses the focus, and a call with `in` false does nothing. m_active changes
// before the handlers run, so a handler that asks for the active control, or moves the focus on,
// works from the new state.
void Form::noteFocus(Control* c, bool in)
{
    if (in) {
        if (m_active == c)
            return;
        Control* old = m_active;
        m_active = c;
        if (old && old->on.lostFocus)
            old->on.lostFocus(*old);
        if (c && c->on.gotFocus)
            c->on.gotFocus(*c);
    }
}

// A top menu is a QMenu whose own action goes into the menu bar; an item below is a QAction in its
// parent's submenu. Click comes from aboutToShow for the former and from triggered for the latter.
Menu& Form::addMenu(const std::string& name, const std::string& caption, Menu* parent, int index)
{
    Menu& m = add<Menu>(name, index, parent);
    if (!parent) {
        m.m_menu = new QMenu(QString::fromStdString(caption), m_window);
        m.m_action = m.m_menu->menuAction();
        m_window->menuBar()->addAction(m.m_action);
        m_topMenus.push_back(&m);
        QObject::connect(m.m_menu, &QMenu::aboutToShow, m.m_menu, [&m] { m.runRule(true); });
    } else {
        QMenu* sub = parent->submenu();
        m.m_action = new QAction(QString::fromStdString(caption), sub);
        // A loaded array element goes right after the array's last element.
        QAction* before = nullptr;
        // Looks for the place where an item of this name is followed by one of another name. With
        // Open, File(0), File(1), Exit and a new File(2), that is File(1), so `before` becomes
        // Exit's action and the item goes between them. If the array stands last, `before` stays
        // null, the item is appended, and insertAction with null appends as well.
        if (index >= 0) {
            auto& items = parent->m_items;
            for (size_t i = 0; i < items.size(); ++i)
                if (lowerName(items[i]->name()) == lowerName(name) && i + 1 < items.size()
                    && lowerName(items[i + 1]->name()) != lowerName(name))
                    before = items[i + 1]->m_action;
            if (before) {
                auto pos = std::find_if(items.begin(), items.end(), [&](Menu* x) { return x->m_action == before; });
                items.insert(pos, &m);
            }
        }
        if (!before)
            parent->m_items.push_back(&m);
        sub->insertAction(before, m.m_action);
        Menu* self = &m;
        // m_menu is looked at when the action is triggered, not when it is connected, since an
        // item may get a submenu later; it then no longer counts as a command here. The action is
        // its own context, so deleting it ends the connection.
        QObject::connect(m.m_action, &QAction::triggered, m.m_action, [self] {
            if (!self->m_menu)
                self->fireClick();
        });
    }
    m.m_action->setShortcutContext(Qt::WindowShortcut);
    m.setCaption(caption);
    return m;
}

std::vector<Menu*> Form::topMenus() const { return m_topMenus; }

// The menu's rule runs first, so the items are up to date when they appear. A popup hook replaces
// exec(), which would hold the caller until the menu is closed.
void Form::popupMenu(Menu& menu)
{
    menu.open();
    if (g_popupHook) {
        g_popupHook(menu);
        return;
    }
    if (menu.m_menu)
        menu.m_menu->exec(QCursor::pos());
}

// One line for each item, a menu before its items: id, caption, enabled, checked, visible.
// "mnuOpen|Open|1|0|1" is an item enabled, unchecked and visible.
std::vector<std::string> Form::dumpMenus() const
{
    std::vector<std::string> out;
    std::function<void(const Menu&)> walk = [&](const Menu& m) {
        out.push_back(m.id() + "|" + m.caption() + "|" + (m.enabled() ? "1" : "0") + "|" + (m.checked() ? "1" : "0")
                      + "|" + (m.visible() ? "1" : "0"));
        for (const Menu* c : m.items())
            walk(*c);
    };
    for (const Menu* m : m_topMenus)
        walk(*m);
    return out;
}

// True when an enabled item carries this key combination. Asking has an effect: the Click rules of
// the menus above a matching item are run. A combination that no item carries runs none.
bool Form::menuShortcutMatches(int combination)
{
    const QKeySequence pressed(combination);
    std::vector<Menu*> items;
    for (const auto& [k, c] : m_controls)
        if (auto* m = dynamic_cast<Menu*>(c.get()))
            if (m->action() && !m->action()->shortcut().isEmpty()
                && m->action()->shortcut().matches(pressed) == QKeySequence::ExactMatch)
                items.push_back(m);
    // The enabling rules of the menus above the items run first, from the top, each once, as
    // when the person opens them: the item's state is judged as it is now, not as it was when
    // its menu was last opened.
    std::vector<Menu*> ruled;
    for (Menu* item : items) {
        std::vector<Menu*> chain;
        // Put in at the front while climbing, so the chain reads from the top menu down. `ruled`
        // keeps a menu shared by two matching items from running its rule twice.
        for (Menu* p = item->parentMenu(); p; p = p->parentMenu())
            chain.insert(chain.begin(), p);
        for (Menu* p : chain)
            if (std::find(ruled.begin(), ruled.end(), p) == ruled.end()) {
                ruled.push_back(p);
                p->open();
            }
    }
    for (Menu* item : items)
        if (item->action() && item->action()->isEnabled())
            return true;
    return false;
}

// Runs from the event loop after the present handler has returned. The window is the context, so a
// call still waiting when the form is destroyed is dropped.
void Form::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_window, std::move(fn), Qt::QueuedConnection);
}

// Takes client pixels. childAt gives the innermost visible widget, from which the climb leads to
// its control; null over a blank part of the form.
Control* Form::controlAt(int x, int y) const
{
    QWidget* w = m_client->childAt(x, y);
    return controlForWidget(w);
}

// Only records the source. The moves and the drop come in through the event filter or the client
// area, both of which ask dragSource() first.
void Form::beginDrag(Control& source)
{
    m_dragSource = &source;
    m_dragTarget = nullptr;
}

namespace {
// A control without a widget has no place of its own, so the client coordinates pass unchanged.
QPoint toControl(const Form& f, Control& c, int x, int y)
{
    if (!c.widget())
        return {x, y};
    return c.widget()->mapFrom(f.client(), QPoint(x, y));
}
} // namespace

// Tells the controls under the pointer about the drag. Going from A to B, A gets a leave first,
// then B an enter, and further moves within B come as over. Positions are given in the scale units
// of the control told.
void Form::dragMoveTo(int x, int y)
{
    m_lastX = x;
    m_lastY = y;
    if (!m_dragSource)
        return;
    Control* target = controlAt(x, y);
    if (target != m_dragTarget && m_dragTarget && m_dragTarget->on.dragOver) {
        QPoint p = toControl(*this, *m_dragTarget, x, y);
        m_dragTarget->on.dragOver(*m_dragTarget, *m_dragSource, m_dragTarget->toScale(p.x()),
                                  m_dragTarget->toScale(p.y(), true), kDragLeave);
    }
    // Has to be worked out before m_dragTarget is overwritten, since it compares the old target
    // with the new one.
    int state = target == m_dragTarget ? kDragOverState : kDragEnter;
    m_dragTarget = target;
    if (target && target->on.dragOver) {
        QPoint p = toControl(*this, *target, x, y);
        target->on.dragOver(*target, *m_dragSource, target->toScale(p.x()), target->toScale(p.y(), true), state);
    }
}

void Form::dropAt(int x, int y)
{
    if (!m_dragSource)
        return;
    Control* source = m_dragSource;
    Control* target = controlAt(x, y);
    // The drag is over before the handler runs, so the handler can begin another one without
    // having it wiped out afterwards.
    m_dragSource = nullptr;
    m_dragTarget = nullptr;
    // A control without a DragDrop handler still takes the drop, and the form is not told. The
    // form's own handler is for its blank parts and gets client pixels.
    if (target) {
        if (target->on.dragDrop) {
            QPoint p = toControl(*this, *target, x, y);
            target->on.dragDrop(*target, *source, target->toScale(p.x()), target->toScale(p.y(), true));
        }
    } else if (on.dragDrop) {
        on.dragDrop(*this, *source, x, y);
    }
}

// The target, if there is one, is told that the drag leaves, at position 0, 0 since there is no
// pointer position to give. Without a drag this does nothing.
void Form::cancelDrag()
{
    if (m_dragTarget && m_dragSource && m_dragTarget->on.dragOver)
        m_dragTarget->on.dragOver(*m_dragTarget, *m_dragSource, 0, 0, kDragLeave);
    m_dragSource = nullptr;
    m_dragTarget = nullptr;
}

namespace {
constexpr int kEscapeKey = 27;
constexpr int kEnterKey = 13;
} // namespace

// The order is KeyDown of the form, KeyDown of the control, the cancel button for Esc, KeyPress of
// the form, KeyPress of the control, then the focused or default button for Enter. Handlers get
// the code and the character by reference and may change them or set them to 0. The outcome tells
// the caller what is left of the key; 0 for both means it has been used up.
Form::KeyOutcome Form::dispatchKeyDown(Control* target, int keyCode, int shift, int keyAscii)
{
    KeyOutcome o{keyCode, keyAscii};
    // Without a target the form itself has the focus: its handlers run with or without KeyPreview.
    const bool formSees = m_keyPreview || !target;
    if (o.keyCode && formSees && on.keyDown)
        on.keyDown(*this, o.keyCode, shift);
    if (o.keyCode && target && target->on.keyDown)
        target->on.keyDown(*target, o.keyCode, shift);
    // Compares with the code that came in: a key that had none, such as "@", has not been
    // swallowed and goes on to KeyPress.
    if (keyCode && !o.keyCode) {
        // A swallowed key produces no character either.
        o.keyAscii = 0;
        return o;
    }
    if (o.keyCode == kEscapeKey) {
        // Esc that no handler took clicks the form's cancel button, as a person expects of a dialog.
        for (Control* c : controls()) {
            auto* button = dynamic_cast<CommandButton*>(c);
            if (button && button->isCancel() && button->widget() && button->widget()->isVisible() &&
                button->widget()->isEnabled()) {
                button->fireClick();
                return KeyOutcome{0, 0};
            }
        }
    }
    if (o.keyAscii && formSees && on.keyPress)
        on.keyPress(*this, o.keyAscii);
    if (o.keyAscii && target && target->on.keyPress)
        target->on.keyPress(*target, o.keyAscii);
    // The character test tells apart two cases of a 0: an Enter that came without a character
    // still presses the button, while one whose character a KeyPress handler set to 0 counts as
    // taken. With Shift, Ctrl or Alt held nothing is pressed.
    if (o.keyCode == kEnterKey && shift == 0 && (!keyAscii || o.keyAscii) && !dynamic_cast<MultiLineTextBox*>(target)) {
        // Enter that no handler took presses the focused button, or else the form's default
        // button, as in a dialog. A multi-line box keeps Enter for its line breaks.
        auto usable = [](CommandButton* b) {
            return b && b->widget() && b->widget()->isVisible() && b->widget()->isEnabled();
        };
        CommandButton* button = dynamic_cast<CommandButton*>(target);
        if (!button)
            for (Control* c : controls())
                if (auto* b = dynamic_cast<CommandButton*>(c); b && b->isDefault() && usable(b)) {
                    button = b;
                    break;
                }
        if (usable(button)) {
            button->fireClick();
            return KeyOutcome{0, 0};
        }
    }
    return o;
}

// Returns what the handlers left of the code, so 0 for a key that had one means it was swallowed.
int Form::dispatchKeyUp(Control* target, int keyCode, int shift)
{
    if (keyCode && (m_keyPreview || !target) && on.keyUp)
        on.keyUp(*this, keyCode, shift);
    if (keyCode && target && target->on.keyUp)
        target->on.keyUp(*target, keyCode, shift);
    return keyCode;
}

// ---- windows -----------------------------------------------------------------------------------

void FormWindow::closeEvent(QCloseEvent* e)
{
    // Closing by the person takes the same way as unload() from code, so the Unload handler can
    // refuse and the window stays open. A form already unloaded just closes.
    if (m_form.loaded() && !m_form.closeRequested())
        e->ignore();
    else
        e->accept();
}

void FormWindow::changeEvent(QEvent* e)
{
    // The event comes for losing activation as well, hence the second test.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
        lastActiveForm = &m_form;
        m_form.windowActivated();
    }
    QMainWindow::changeEvent(e);
}

void ClientArea::resizeEvent(QResizeEvent*) { m_form.clientResized(width(), height()); }

namespace {
// Serves both button(), the one that caused an event, and buttons(), those held now, which can
// give a sum of masks.
int buttonOf(Qt::MouseButtons b)
{
    int r = 0;
    if (b & Qt::LeftButton)
        r |= kLeftButton;
    if (b & Qt::RightButton)
        r |= kRightButton;
    if (b & Qt::MiddleButton)
        r |= kMiddleButton;
    return r;
}
} // namespace

void ClientArea::mousePressEvent(QMouseEvent* e)
{
    if (m_form.on.mouseDown)
        m_form.on.mouseDown(m_form, buttonOf(e->button()), shiftFromQt(e->modifiers()), int(e->position().x()),
                            int(e->position().y()));
}
void ClientArea::mouseMoveEvent(QMouseEvent* e)
{
    // A drag has the mouse to itself: the form's own MouseMove, and in the release below MouseUp
    // and Click, stay silent meanwhile.
    if (m_form.dragSource()) {
        m_form.dragMoveTo(int(e->position().x()), int(e->position().y()));
        return;
    }
    if (m_form.on.mouseMove)
        m_form.on.mouseMove(m_form, buttonOf(e->buttons()), shiftFromQt(e->modifiers()), int(e->position().x()),
                            int(e->position().y()));
}
void ClientArea::mouseReleaseEvent(QMouseEvent* e)
{
    if (m_form.dragSource()) {
        m_form.dropAt(int(e->position().x()), int(e->position().y()));
        return;
    }
    if (m_form.on.mouseUp)
        m_form.on.mouseUp(m_form, buttonOf(e->button()), shiftFromQt(e->modifiers()), int(e->position().x()),
                          int(e->position().y()));
    // Click comes after MouseUp, for the left button alone, and not when the pointer has left the
    // client area before the release.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_form.on.click)
        m_form.on.click(m_form);
}

// Handles keys that arrive at the window itself, with no control as target, so the form's handlers
// see them whatever KeyPreview says. True consumes the event.
bool FormFilter::windowKey(QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease
        && event->type() != QEvent::ShortcutOverride)
        return false;
    // A key that a focused control passed up has had its control's dispatch already.
    if (m_form.controlForWidget(QApplication::focusWidget()))
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // The window's shortcut follows the menus' rules as they are now; it is left to run.
        m_form.menuShortcutMatches(static_cast<QKeyEvent*>(event)->keyCombination().toCombined());
        return false;
    }
    auto* k = static_cast<QKeyEvent*>(event);
    const int code = keyCodeFromQt(k->key());
    const int shift = shiftFromQt(k->modifiers());
    if (event->type() == QEvent::KeyRelease)
        return code && !m_form.dispatchKeyUp(nullptr, code, shift);
    const QString t = k->text();
    int ascii = t.size() == 1 ? t.at(0).unicode() : 0;
    // The Delete key brings the character 127; it is treated as a key without a character, so
    // KeyPress does not fire for it.
    if (ascii == 127)
        ascii = 0;
    const auto o = m_form.dispatchKeyDown(nullptr, code, shift, ascii);
    return (code && !o.keyCode) || (ascii && !o.keyAscii);
}

// Sees the events of the window and of all registered widgets before they do. True ends the event
// here, false lets the widget act on it as well.
bool FormFilter::eventFilter(QObject* watched, QEvent* event)
{
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w)
        return false;
    // No control has the focus (a window just shown, before any click, or one whose focused
    // control was hidden): the keys come to the window itself and are the form's own.
    if (w == m_form.window())
        return windowKey(event);
    // Only keys, focus and the mouse concern the form: the many other events a widget gets
    // (paints, layouts, rows entering a list) pass without the walk to their control.
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::FocusIn:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        break;
    default:
        return false;
    }
    Control* c = m_form.controlForWidget(w);
    if (!c)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // An edit box claims Ctrl+Z/X/C/V/A for itself; the form's menu shortcuts come first.
        auto* k = static_cast<QKeyEvent*>(event);
        // An override that goes unaccepted leaves the key to the shortcut. Returning true keeps
        // the edit box from seeing the event and accepting it for itself.
        if (m_form.menuShortcutMatches(k->keyCombination().toCombined())) {
            event->ignore();
            return true;
        }
        return false;
    }
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(event);
        int code = keyCodeFromQt(k->key());
        QString t = k->text();
        // Text of more than one UTF-16 unit counts as no character, so KeyPress does not fire for
        // it and the widget gets it unchanged.
        int ascii = t.size() == 1 ? t.at(0).unicode() : 0;
        if (ascii == 127)
            ascii = 0;
        auto o = m_form.dispatchKeyDown(c, code, shiftFromQt(k->modifiers()), ascii);
        if (code && !o.keyCode)
            return true;
        if (ascii && !o.keyAscii)
            return true;
        // A KeyPress handler has exchanged the character, say 97 "a" for 65 "A". The Qt event
        // still holds the old one, so it is consumed and the new one typed in its place, within
        // MaxLength. Controls other than text boxes keep the original event.
        if (ascii && o.keyAscii != ascii) {
            if (auto* box = dynamic_cast<TextBox*>(c)) {
                box->typeText(QString(QChar(o.keyAscii)).toStdString());
                return true;
            }
        }
        return false;
    }
    case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(event);
        int code = keyCodeFromQt(k->key());
        return code && !m_form.dispatchKeyUp(c, code, shiftFromQt(k->modifiers()));
    }
    case QEvent::FocusIn:
        m_form.noteFocus(c, true);
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(event);
        // While a button is held Qt keeps sending the mouse to the widget where it was pressed,
        // wherever the pointer is. The drag looks for its target by position, so the point has to
        // be turned into client coordinates.
        QPoint inForm = w->mapTo(m_form.client(), m->position().toPoint());
        if (m_form.dragSource()) {
            if (event->type() == QEvent::MouseMove)
                m_form.dragMoveTo(inForm.x(), inForm.y());
            else if (event->type() == QEvent::MouseButtonRelease)
                m_form.dropAt(inForm.x(), inForm.y());
            return true;
        }
        // The event may have come to a viewport or a table header, whose origin is not the
        // control's; handlers expect a point within the control.
        QPoint inControl = c->widget() ? w->mapTo(c->widget(), m->position().toPoint()) : m->position().toPoint();
        int shift = shiftFromQt(m->modifiers());
        if (event->type() == QEvent::MouseButtonPress)
            c->fireMouse(0, buttonOf(m->button()), shift, inControl.x(), inControl.y());
        else if (event->type() == QEvent::MouseMove) {
            // Read before the handler runs, to be compared with the state after it: a handler may
            // run a whole drag and return with the button already up.
            const bool held = QGuiApplication::mouseButtons() & Qt::LeftButton;
            c->fireMouse(1, buttonOf(m->buttons()), shift, inControl.x(), inControl.y());
            // A move that began a drag is the drag's alone: a list or tree acting on it too would
            // select the row under the pointer and carry it along. A drag the handler carried out
            // to its drop (between windows) let the button go meanwhile: the move is stale, and a
            // list would sweep its selection over the rows to where the drop was.
            if (m_form.dragSource() || (held && !(QGuiApplication::mouseButtons() & Qt::LeftButton)))
                return true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            c->fireMouse(2, buttonOf(m->button()), shift, inControl.x(), inControl.y());
            // For controls that click on release, such as Label, Click follows MouseUp and only if
            // the pointer is still inside the control. For the others Click does not come from
            // here.
            if (c->clicksOnRelease() && m->button() == Qt::LeftButton && c->widget()
                && c->widget()->rect().contains(inControl))
                c->fireClick();
        }
        else
            c->fireDblClick();
        // Mouse-up may have started or ended a drag; the widget still gets its own event.
        return false;
    }
    default:
        return false;
    }
}

} // namespace kv::ui::forms
