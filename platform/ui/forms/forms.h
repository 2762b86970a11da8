#pragma once
// The forms runtime: forms and controls addressed by (form, name, index), events fired
// synchronously by property assignments as the card program, the FTP client and the launcher
// expect, modal Show with a nested loop, deferred posts and timers with a test time scale.
// Geometry of controls is in pixels of their container; Form frame geometry is in twips.

#include "platform/base/wintypes.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QWidget;
class QMainWindow;
class QObject;

namespace kv::ui::forms {

// Shift-state flags of mouse and key events.
inline constexpr int kShiftMask = 1;
inline constexpr int kCtrlMask = 2;
inline constexpr int kAltMask = 4;
// Mouse buttons.
inline constexpr int kLeftButton = 1;
inline constexpr int kRightButton = 2;
inline constexpr int kMiddleButton = 4;
// Drag actions and DragOver states.
inline constexpr int kDragCancel = 0;
inline constexpr int kDragBegin = 1;
inline constexpr int kDragEnd = 2;
inline constexpr int kDragEnter = 0;
inline constexpr int kDragLeave = 1;
inline constexpr int kDragOverState = 2;
// Mouse pointers.
inline constexpr int kPointerDefault = 0;
inline constexpr int kPointerHourglass = 11;
inline constexpr int kPointerArrowHourglass = 13;

enum class ScaleMode { Twips = 1, Pixels = 3 };

class Form;
class Control;

struct ControlEvents {
    std::function<void(Control&)> click, dblClick, change, resize, gotFocus, lostFocus, timer;
    std::function<void(Control&, int& keyCode, int shift)> keyDown, keyUp;
    std::function<void(Control&, int& keyAscii)> keyPress;
    std::function<void(Control&, int button, int shift, int x, int y)> mouseDown, mouseMove, mouseUp;
    std::function<void(Control&, Control& source, int x, int y, int state)> dragOver;
    std::function<void(Control&, Control& source, int x, int y)> dragDrop;
};

class Control {
public:
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const std::string& name() const { return m_name; }
    int index() const { return m_index; }   // -1 when not in a control array
    std::string id() const;                 // "name" or "name(index)"
    Form& form() const { return *m_form; }
    Control* container() const { return m_container; }
    QWidget* widget() const { return m_widget; }
    bool loadedAtRunTime() const { return m_runtime; }

    ControlEvents on;

    int left() const { return m_left; }
    int top() const { return m_top; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Placing a control fires its Resize at once when the size changed, shown or not.
    void move(int left, int top, std::optional<int> width = {}, std::optional<int> height = {});
    void setLeft(int v) { move(v, m_top); }
    void setTop(int v) { move(m_left, v); }
    void setWidth(int v) { move(m_left, m_top, v, m_height); }
    void setHeight(int v) { move(m_left, m_top, m_width, v); }

    bool visible() const { return m_visible; }
    virtual void setVisible(bool v);
    bool enabled() const { return m_enabled; }
    virtual void setEnabled(bool v);
    // Disabled when it or any container is disabled.
    bool effectiveEnabled() const;
    const std::string& tag() const { return m_tag; }
    void setTag(const std::string& t) { m_tag = t; }
    ScaleMode scaleMode() const { return m_scaleMode; }
    void setScaleMode(ScaleMode m) { m_scaleMode = m; }
    int tabIndex() const { return m_tabIndex; }
    // Keyboard focus follows TabIndex order among the form's controls.
    void setTabIndex(int i);

    void setFocus();
    void zOrder(int position = 0);   // 0 front, 1 back
    // Manual drag: kDragBegin, kDragEnd (drops where the pointer is), kDragCancel.
    void drag(int action);

    // Pixels of this control <-> its scale units (twips or pixels).
    int toScale(int pixels, bool vertical = false) const;
    int fromScale(int units, bool vertical = false) const;

    // Event entry points used by the widgets and the test driver.
    void fireClick();
    void fireDblClick();
    void fireChange();
    void fireResize();
    void fireMouse(int kind, int button, int shift, int x, int y); // kind 0 down, 1 move, 2 up
    // Kinds without a click signal of their own (labels, panels, picture boxes) get Click when
    // the mouse is released over them.
    virtual bool clicksOnRelease() const { return false; }
    // Load ctl(index) for control kinds defined outside the runtime (the card program's control
    // library): make element `index` of this control's array; nullptr when the kind cannot.
    virtual Control* loadCopy(int /*index*/) { return nullptr; }

protected:
    Control(Form& form, std::string name, int index, Control* container);
    void setWidget(QWidget* w);
    // Copies what a run-time Load copies from the array's first element.
    virtual void copyFrom(const Control& other);
    virtual void applyGeometry();
    virtual bool isContainer() const { return false; }
    QWidget* parentWidget() const;
    friend class Form;

    Form* m_form;
    std::string m_name;
    int m_index;
    Control* m_container;
    QPointer<QWidget> m_widget;
    int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    bool m_visible = true;
    bool m_enabled = true;
    bool m_runtime = false;
    int m_tabIndex = 0;
    std::string m_tag;
    ScaleMode m_scaleMode = ScaleMode::Pixels;
};

// A plain container (picture box, frame, panel) whose children are placed inside it.
class ContainerControl : public Control {
protected:
    using Control::Control;
    bool isContainer() const override { return true; }

public:
    bool clicksOnRelease() const override { return true; }
};

struct FormEvents {
    std::function<void(Form&)> initialize, load, activate, deactivate, resize, click, dblClick;
    std::function<void(Form&, int& cancel)> unload;
    std::function<void(Form&, int& keyCode, int shift)> keyDown, keyUp;
    std::function<void(Form&, int& keyAscii)> keyPress;
    std::function<void(Form&, int button, int shift, int x, int y)> mouseDown, mouseMove, mouseUp;
    std::function<void(Form&, Control& source, int x, int y)> dragDrop;
};

class Menu;
class FormWindow;
class FormFilter;

class Form {
public:
    explicit Form(std::string name);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const std::string& name() const { return m_name; }
    FormEvents on;

    // ---- controls ----
    template <class T, class... Args>
    T& add(const std::string& name, int index = -1, Control* container = nullptr, Args&&... args)
    {
        auto c = std::unique_ptr<T>(new T(*this, name, index, container, std::forward<Args>(args)...));
        T& ref = *c;
        insert(std::move(c));
        return ref;
    }
    // Added and placed in one step, as a form's layout gives it (left, top, width, height).
    template <class T>
    T& place(const std::string& name, int index, Control* container, int x, int y, int w, int h)
    {
        T& c = add<T>(name, index, container);
        c.move(x, y, w, h);
        return c;
    }
    Control* find(std::string_view name, int index = -1) const;
    template <class T>
    T* findAs(std::string_view name, int index = -1) const { return dynamic_cast<T*>(find(name, index)); }
    // For callers that know the control exists; throws std::out_of_range otherwise.
    template <class T>
    T& get(const std::string& name, int index = -1) const;
    // Indexes of a control array in ascending order (gaps stay gaps).
    std::vector<int> indexes(const std::string& name) const;
    std::vector<Control*> controls() const;
    // Load ctl(index): a new element copied from the array's lowest element, hidden.
    Control* loadElement(const std::string& name, int index);
    // Unload ctl(index): only elements loaded at run time can go.
    bool unloadElement(const std::string& name, int index);

    // ---- lifecycle ----
    void load();                 // Initialize (once), then Load
    bool loaded() const { return m_loaded; }
    void show();
    // The program's active form (Screen.ActiveForm): the form of the active window; while the
    // program is in the background, the form that was active last. Null while a window that is
    // no form (a dialog) is active, or before any form was active.
    static Form* activeForm();
    int showModal();             // returns when the form is hidden or unloaded
    void hide();
    bool unload();               // false when Unload set Cancel
    bool isModal() const { return m_modal; }
    bool isVisible() const { return m_shown; }

    // ---- properties ----
    const std::string& caption() const { return m_caption; }
    void setCaption(const std::string& c);
    bool keyPreview() const { return m_keyPreview; }
    void setKeyPreview(bool v) { m_keyPreview = v; }
    // Client area in pixels; setting it fires Resize.
    int scaleWidth() const { return m_clientW; }
    int scaleHeight() const { return m_clientH; }
    void setClientSize(int width, int height);
    // Frame position and size in twips.
    int leftTwips() const;
    int topTwips() const;
    int widthTwips() const;
    int heightTwips() const;
    void moveTwips(int left, int top, std::optional<int> width = {}, std::optional<int> height = {});
    int mousePointer() const { return m_pointer; }
    void setMousePointer(int pointer);
    Control* activeControl() const { return m_active; }
    // 0 normal, 1 minimised, 2 maximised.
    int windowState() const;
    void setWindowState(int state);
    // A fixed dialog border without minimise/maximise buttons, kept out of the task bar.
    void setFixedDialog(bool on);
    // The window the form stands over when shown (platform/ui/owner.h): its transient parent, as
    // a dialog's owner window is on Windows. 0 or an unknown handle: no owner.
    void setOwnerWindow(HWND owner) { m_owner = owner; }
    HWND ownerWindow() const { return m_owner; }

    // ---- menus ----
    Menu& addMenu(const std::string& name, const std::string& caption, Menu* parent = nullptr, int index = -1);
    std::vector<Menu*> topMenus() const;
    // Shows a pop-up menu at the pointer after running its open rule.
    void popupMenu(Menu& menu);
    // "id|caption|enabled|checked|visible" per menu item, depth first in menu order.
    std::vector<std::string> dumpMenus() const;

    // ---- deferral ----
    // Runs fn after the current handler returns, from the event loop (the form's self-post).
    void post(std::function<void()> fn);

    // ---- windows ----
    QMainWindow* window() const;
    QWidget* client() const;
    // The control at a point of the client area (pixels), skipping lines and shapes.
    Control* controlAt(int x, int y) const;
    Control* controlForWidget(QWidget* w) const;

    // ---- drag ----
    Control* dragSource() const { return m_dragSource; }
    void beginDrag(Control& source);
    void dragMoveTo(int clientX, int clientY);   // delivers DragOver
    void dropAt(int clientX, int clientY);       // delivers DragDrop and ends the drag
    void cancelDrag();

    // ---- keys (used by the widgets' filter and the driver) ----
    // Runs KeyPreview, the control's KeyDown and, for characters, KeyPress. Returns the key code
    // and the character that remain (0 = swallowed). A null target is the form itself, as when
    // no control has the focus: the form's handlers run even without KeyPreview.
    struct KeyOutcome {
        int keyCode = 0;
        int keyAscii = 0;
    };
    KeyOutcome dispatchKeyDown(Control* target, int keyCode, int shift, int keyAscii);
    int dispatchKeyUp(Control* target, int keyCode, int shift);
    // Runs the open rules of the menus above the items that have this shortcut, then: true when
    // an enabled one has it. Menu shortcuts win over a box's own keys.
    bool menuShortcutMatches(int qtKeyCombination);

    // Internal hooks.
    void noteFocus(Control* c, bool in);
    void clientResized(int w, int h);
    void windowActivated();
    bool closeRequested();

private:
    void insert(std::unique_ptr<Control> c);
    void fireResize();
    void registerWidget(Control& c);
    void applyTabOrder();
    void forgetFound() const;
    friend class Control;
    friend class Menu;

    std::string m_name;
    std::string m_caption;
    std::map<std::pair<std::string, int>, std::unique_ptr<Control>> m_controls;
    // What find answered, by the name as spelt and the index; dropped whenever a control is added
    // or unloaded.
    struct Found;
    mutable std::unique_ptr<Found> m_found;
    std::vector<Menu*> m_topMenus;
    FormWindow* m_window = nullptr;
    QWidget* m_client = nullptr;
    FormFilter* m_filter = nullptr;
    bool m_initialized = false;
    bool m_loaded = false;
    bool m_shown = false;
    bool m_modal = false;
    HWND m_owner = 0;
    bool m_activated = false;
    bool m_keyPreview = false;
    int m_clientW = 0, m_clientH = 0;
    int m_pointer = 0;
    int m_resizeCount = 0;
    Control* m_active = nullptr;
    Control* m_dragSource = nullptr;
    Control* m_dragTarget = nullptr;
    int m_lastX = 0, m_lastY = 0;
    std::vector<std::function<void()>> m_modalExits;
    // Open rules of menus running (nested), and the bar items they changed meanwhile, by name
    // and index: those take their final state once the outermost rule has returned.
    int m_menuRules = 0;
    std::vector<std::pair<std::string, int>> m_barPending;
};

template <class T>
T& Form::get(const std::string& name, int index) const
{
    T* c = findAs<T>(name, index);
    if (!c)
        throw std::out_of_range("no control " + name + "(" + std::to_string(index) + ") on " + m_name);
    return *c;
}

// ---- process-wide runtime ----
void doEvents();
// Timer intervals are multiplied by this factor (tests use 0 so that self-closing forms run at once).
void setTimeScale(double scale);
double timeScale();
// Called with every form that is about to run modally, once its loop runs (the test driver).
void setModalHook(std::function<void(Form&)> hook);
// Called in place of showing a pop-up menu (the test driver).
void setPopupHook(std::function<void(Menu&)> hook);
// Windows key codes of Qt keys and back.
int keyCodeFromQt(int qtKey);
int qtKeyFromKeyCode(int keyCode);
int shiftFromQt(int modifiers);

} // namespace kv::ui::forms
