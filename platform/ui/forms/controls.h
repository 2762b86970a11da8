#pragma once
// The control kinds of the forms runtime.

#include "platform/ui/forms/forms.h"

#include <QColor>
#include <QImage>

class QAction;
class QMenu;

namespace kv::ui::forms {

class Menu : public Control {
public:
    Menu(Form& f, const std::string& name, int index, Control* parent);
    const std::string& caption() const { return m_caption; }
    void setCaption(const std::string& c);
    // "Ctrl+O", "F2", ... ; empty for none.
    const std::string& shortcut() const { return m_shortcut; }
    void setShortcut(const std::string& s);
    bool checked() const { return m_checked; }
    void setChecked(bool v);
    void setEnabled(bool v) override;
    void setVisible(bool v) override;
    Menu* parentMenu() const { return static_cast<Menu*>(m_container); }
    const std::vector<Menu*>& items() const { return m_items; }
    bool isSeparator() const { return m_caption == "-"; }
    // Runs the menu's Click: for a menu with items that is the rule run before it drops down.
    void open();
    QAction* action() const { return m_action; }
    QMenu* submenu();

protected:
    void copyFrom(const Control& other) override;
    void applyGeometry() override {}

private:
    friend class Form;
    // Brings the item's state to its action; a bar item waits while a menu's open rule runs.
    void sync();
    void apply();
    // The menu's Click as its rule; showing: run as the menu is about to be shown.
    void runRule(bool showing);
    std::string m_caption, m_shortcut;
    bool m_checked = false;
    QAction* m_action = nullptr;
    QMenu* m_menu = nullptr;
    std::vector<Menu*> m_items;
};

class Label : public Control {
public:
    Label(Form& f, const std::string& name, int index, Control* container);
    bool clicksOnRelease() const override { return true; }
    const std::string& caption() const { return m_caption; }
    void setCaption(const std::string& c);
    void setFont(const std::string& face, double points, bool bold = false);
    // WordWrap: a caption longer than the label's width goes on over the lines below, from the top.
    void setWordWrap(bool on);
protected:
    void copyFrom(const Control& other) override;
private:
    std::string m_caption;
};

// A 3-D panel: a bevelled frame with a caption, also a container.
class Panel3D : public ContainerControl {
public:
    Panel3D(Form& f, const std::string& name, int index, Control* container);
    const std::string& caption() const { return m_caption; }
    void setCaption(const std::string& c);
protected:
    void copyFrom(const Control& other) override;
private:
    std::string m_caption;
};

class CommandButton : public Control {
public:
    CommandButton(Form& f, const std::string& name, int index, Control* container);
    const std::string& caption() const { return m_caption; }
    void setCaption(const std::string& c);
    // The form's default button: Enter in the form clicks it (unless a handler took the key, the
    // focus is on another button or in a multi-line box).
    void setDefault(bool v);
    bool isDefault() const { return m_default; }
    // The form's cancel button: Esc in the form clicks it.
    void setCancel(bool v) { m_cancel = v; }
    bool isCancel() const { return m_cancel; }
protected:
    void copyFrom(const Control& other) override;
private:
    std::string m_caption;
    bool m_cancel = false;
    bool m_default = false;
};

class CheckBox : public Control {
public:
    CheckBox(Form& f, const std::string& name, int index, Control* container);
    const std::string& caption() const { return m_caption; }
    void setCaption(const std::string& c);
    int value() const { return m_value; }
    // Changing the value fires Click, as a user's click does.
    void setValue(int v);
    // A check box that stands for one choice of a group (the form keeps the group) shows the
    // round mark of an option button.
    void setOptionLook(bool on);
protected:
    void copyFrom(const Control& other) override;
private:
    std::string m_caption;
    int m_value = 0;
    bool m_optionLook = false;
};

class TextBox : public Control {
public:
    TextBox(Form& f, const std::string& name, int index, Control* container);
    const std::string& text() const { return m_text; }
    // Fires Change when the text changes. Code may set any length; MaxLength limits typing.
    void setText(const std::string& t);
    // Limit in code-page-932 bytes; 0 = none. Typed or pasted input is cut so that the text stays
    // within the limit without splitting a double-byte character.
    int maxLength() const { return m_maxLength; }
    void setMaxLength(int bytes) { m_maxLength = bytes; }
    int selStart() const;
    void setSelStart(int chars);
    int selLength() const;
    void setSelLength(int chars);
    // Typing as a user would: inserts at the caret, honouring MaxLength, firing Change.
    void typeText(const std::string& t);
    // A password box: every character is shown as a mask, and the text cannot be copied out.
    bool passwordMode() const { return m_password; }
    void setPasswordMode(bool on);
protected:
    void copyFrom(const Control& other) override;
private:
    void userEdited(const std::string& t);
    std::string m_text;
    int m_maxLength = 0;
    bool m_password = false;
    bool m_syncing = false;
};

// List box and combo box share their list semantics.
class ListControl : public Control {
public:
    int listCount() const { return int(m_items.size()); }
    std::string list(int i) const;
    void addItem(const std::string& text, int at = -1);
    void removeItem(int i);
    void clear();
    long itemData(int i) const;
    void setItemData(int i, long data);
    int listIndex() const { return m_listIndex; }
    // Fires Click when the index changes.
    void setListIndex(int i);
    std::string text() const { return m_listIndex >= 0 ? list(m_listIndex) : std::string(); }
protected:
    using Control::Control;
    // Shows the whole list again (after clear).
    virtual void syncItems() = 0;
    virtual void syncIndex() = 0;
    // Shows the row added at `at` or the removal of row i; the other rows keep what the widget
    // shows of them. By default the whole list is shown again.
    virtual void syncInserted(int /*at*/) { syncItems(); }
    virtual void syncRemoved(int /*i*/) { syncItems(); }
    struct Item {
        std::string text;
        long data = 0;
    };
    std::vector<Item> m_items;
    int m_listIndex = -1;
    bool m_syncing = false;
};

class ComboBox : public ListControl {
public:
    ComboBox(Form& f, const std::string& name, int index, Control* container);
protected:
    void syncItems() override;
    void syncIndex() override;
};

class ListBox : public ListControl {
public:
    ListBox(Form& f, const std::string& name, int index, Control* container);
    // 0 none, 1 simple, 2 extended.
    void setMultiSelect(int mode);
    // The rows painted selected: the widget holds the selection, whoever changed it (the mouse,
    // the keys, Ctrl+A, code). A single-row list selects its ListIndex.
    bool selected(int i) const;
    void setSelected(int i, bool v);
    int selCount() const;
protected:
    void syncItems() override;
    void syncIndex() override;
    void syncInserted(int at) override;
    void syncRemoved(int i) override;
private:
    int m_multi = 0;
    bool m_clickTold = false;       // the press of the click under way has fired Click already
    bool m_inputChanged = false;    // the press, release or key under way changed row or selection
    bool m_releaseOnItem = false;   // the release under way completed a click on an item
    bool m_inInput = false;         // a press, release or key is being taken
};

class ScrollBar : public Control {
public:
    ScrollBar(Form& f, const std::string& name, int index, Control* container, bool vertical = false);
    int min() const { return m_min; }
    int max() const { return m_max; }
    int value() const { return m_value; }
    void setRange(int min, int max);
    // Fires Change when the value changes; clamped to the range.
    void setValue(int v);
    void setSmallChange(int v);
    void setLargeChange(int v);
    int smallChange() const;
    int largeChange() const;
private:
    int m_min = 0, m_max = 32767, m_value = 0;
    bool m_syncing = false;
};

// A horizontal progress bar (Min, Max, Value). Setting the value repaints at once: the job that
// moves the bar usually holds the event loop.
class ProgressBar : public Control {
public:
    ProgressBar(Form& f, const std::string& name, int index, Control* container);
    int min() const { return m_min; }
    int max() const { return m_max; }
    int value() const { return m_value; }
    void setRange(int min, int max);
    // Clamped to the range.
    void setValue(int v);
private:
    int m_min = 0, m_max = 100, m_value = 0;
};

class Timer : public Control {
public:
    Timer(Form& f, const std::string& name, int index, Control* container);
    ~Timer() override;
    int interval() const { return m_interval; }
    void setInterval(int ms);
    void setEnabled(bool v) override;
protected:
    void copyFrom(const Control& other) override;
    void applyGeometry() override {}
private:
    void restart();
    int m_interval = 0;
    QObject* m_timer = nullptr;
};

class PictureBox : public ContainerControl {
public:
    PictureBox(Form& f, const std::string& name, int index, Control* container);
    QColor backColor() const { return m_back; }
    void setBackColor(QColor c);
    void setPicture(const QImage& image);
    const QImage& picture() const { return m_picture; }
    // Drawing on the persistent image, in pixels.
    void cls();
    void drawLine(int x1, int y1, int x2, int y2, QColor color);
    void drawBox(int x1, int y1, int x2, int y2, QColor color, bool filled);
    void print(int x, int y, const std::string& text, QColor color = Qt::black);
    void setFont(const std::string& face, double points, bool bold = false);
    // In this control's scale units.
    int textWidth(const std::string& text) const;
    int textHeight(const std::string& text) const;
    const QImage& image() const
    {
        fitImage();
        return m_image;
    }
    void setBorder(bool on);
protected:
    void applyGeometry() override;
private:
    friend class PictureWidget;
    // Sizes the persistent image to the box, keeping what was drawn.
    void fitImage() const;
    QColor m_back = QColor(0xC0, 0xC0, 0xC0);
    QImage m_picture;
    // Made on the first drawing (or look): a box only moved and resized, as most are while a
    // window lays itself out, needs no image of its size.
    mutable QImage m_image;
};

// Lines and shapes are drawn over their container and never take the mouse.
class Line : public Control {
public:
    Line(Form& f, const std::string& name, int index, Control* container);
    int x1() const { return m_x1; }
    int y1() const { return m_y1; }
    int x2() const { return m_x2; }
    int y2() const { return m_y2; }
    void setPoints(int x1, int y1, int x2, int y2);
    void setColor(QColor c);
    QColor color() const { return m_color; }
protected:
    void copyFrom(const Control& other) override;
private:
    friend class LineWidget;
    int m_x1 = 0, m_y1 = 0, m_x2 = 0, m_y2 = 0;
    QColor m_color = Qt::black;
};

class Shape : public Control {
public:
    Shape(Form& f, const std::string& name, int index, Control* container);
    void setBorder(QColor color, int width, int style = 1);
    QColor borderColor() const { return m_color; }
    int borderWidth() const { return m_borderWidth; }
protected:
    void copyFrom(const Control& other) override;
private:
    friend class ShapeWidget;
    QColor m_color = Qt::black;
    int m_borderWidth = 1;
    int m_style = 1;
};

class TabStrip : public Control {
public:
    TabStrip(Form& f, const std::string& name, int index, Control* container);
    void addTab(const std::string& caption);
    int tabCount() const;
    // The selected tab, 0-based. Selecting another tab fires Click, as a user's click does; a
    // disabled tab cannot be selected.
    int selectedTab() const;
    bool setSelectedTab(int i);
    void setTabEnabled(int i, bool v);
    bool tabEnabled(int i) const;
private:
    bool m_syncing = false;
};

class StatusBar : public Control {
public:
    StatusBar(Form& f, const std::string& name, int index, Control* container);
    void addPanel(int width, const std::string& text = {});
    int panelCount() const { return int(m_panels.size()); }
    // 1-based.
    std::string panelText(int i) const;
    void setPanelText(int i, const std::string& text);
    void setPanelVisible(int i, bool v);
    // A spring panel (the control's AutoSize spring) takes the bar's free width, never less
    // than the width it was added with.
    void setPanelSpring(int i, bool spring);
private:
    struct P {
        std::string text;
        int width;
        bool visible = true;
        QWidget* label;
    };
    std::vector<P> m_panels;
};

class Toolbar;
struct ToolbarButton {
    std::string key, caption, toolTipText, tag;
    int style = 0;        // 0 button, 1 check, 2 group member, 3 separator, 4 placeholder
    int value = 0;        // 1 pressed
    bool enabled = true;
    bool visible = true;
    int image = 0;
    int placeholderWidth = 0;
    int left = 0, width = 0;   // laid out by the toolbar, pixels
    QWidget* widget = nullptr;
};

class Toolbar : public Control {
public:
    Toolbar(Form& f, const std::string& name, int index, Control* container);
    std::function<void(Toolbar&, ToolbarButton&)> buttonClick;
    ToolbarButton& addButton(const std::string& key, int style = 0, const std::string& toolTip = {},
                             int placeholderWidth = 0);
    void setButtonIcon(const std::string& key, const QImage& icon);
    // The suite's picture of that name (platform/ui/toolpictures.h) on the button. A button left
    // without a picture shows its tool tip as text and is made as wide as that text.
    void setButtonPicture(const std::string& key, const std::string& picture);
    ToolbarButton* button(const std::string& key);
    ToolbarButton* button(int oneBased);
    int buttonCount() const { return int(m_buttons.size()); }
    void setButtonSize(int w, int h);
    void setValue(const std::string& key, int value);
    void setButtonEnabled(const std::string& key, bool v);
    void setButtonVisible(const std::string& key, bool v);
    // A user's click: toggles check and group buttons, then ButtonClick. False when the
    // button is missing, disabled, hidden or not clickable.
    bool press(const std::string& key);
    void layoutButtons();
private:
    void sync(ToolbarButton& b);
    std::vector<std::unique_ptr<ToolbarButton>> m_buttons;
    int m_bw = 23, m_bh = 22;
};

// A grid with fixed rows and columns. The cells live in a model (no widget item per cell), so a
// grid of ten thousand rows builds at once. Change is the grid's SelChange (the current cell
// moved); DblClick, KeyDown and MouseDown come as for any control.
class GridModel;
class GridHeader;
class Grid : public Control {
public:
    Grid(Form& f, const std::string& name, int index, Control* container);
    ~Grid() override;
    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    void setSize(int rows, int cols);
    void setRows(int rows) { setSize(rows, m_cols); }
    void setCols(int cols) { setSize(m_rows, cols); }
    void setFixed(int rows, int cols);
    int fixedRows() const { return m_fixedRows; }
    int fixedCols() const { return m_fixedCols; }
    std::string textMatrix(int r, int c) const;
    void setTextMatrix(int r, int c, const std::string& t);
    int colWidth(int c) const;
    void setColWidth(int c, int px);
    // Pixels; a row of height 0 is hidden. Rows take the height of row `fixedRows` until set.
    int rowHeight(int r) const;
    void setRowHeight(int r, int px);
    // Per column: 0 left, 1 centre, 2 right (fixed cells of the column too).
    enum Align { AlignLeft = 0, AlignCenter = 1, AlignRight = 2 };
    int colAlignment(int c) const;
    void setColAlignment(int c, int align);
    int row() const { return m_row; }
    int col() const { return m_col; }
    // Current cell; the selection collapses to it. Fixed cells are refused.
    bool setCurrent(int r, int c);
    // Selection rectangle from the current cell to (rowSel, colSel).
    void setSelection(int rowSel, int colSel);
    int rowSel() const { return m_rowSel; }
    int colSel() const { return m_colSel; }
    int topRow() const { return m_topRow; }
    int leftCol() const { return m_leftCol; }
    void setTopRow(int r);
    void setLeftCol(int c);
    // Top of a row and left of a column in pixels of the grid, as they stand scrolled now (the
    // fixed rows and columns stay in place); -1 for a row or column outside the grid.
    int rowPos(int r) const;
    int colPos(int c) const;
    // True when the row (column) is wholly inside the grid's visible area.
    bool rowIsVisible(int r) const;
    bool colIsVisible(int c) const;

private:
    void syncSelection();
    void syncView();
    void pickLine(bool column, int index);
    int viewHeight() const;
    int viewWidth() const;
    friend class GridModel;
    friend class GridHeader;
    GridModel* m_model = nullptr;
    std::vector<std::string> m_cells;
    std::vector<int> m_heights;   // -1: the default height
    std::vector<int> m_widths;
    std::vector<int> m_align;
    int m_defaultHeight = 18;
    int m_defaultWidth = 64;
    int m_rows = 2, m_cols = 2, m_fixedRows = 1, m_fixedCols = 1;
    int m_row = 1, m_col = 1, m_rowSel = 1, m_colSel = 1, m_topRow = 1, m_leftCol = 1;
    bool m_syncing = false;
    bool m_scrolling = false;
    // Where the person scrolled to: the top row (left column) and its pixel offset.
    int m_keptTop = -1, m_keptY = 0, m_keptLeft = -1, m_keptX = 0;
};

} // namespace kv::ui::forms
