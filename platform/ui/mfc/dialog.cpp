/*
 * Builds dialogs and property sheets from in-memory templates on Qt widgets and gives them the
 * calls and notifications of the Win32 dialog manager. Template items become widgets either at
 * their own rectangles or in automatic rows, and Qt signals turn into WM_COMMAND messages that end
 * in OnCommand. The item accessors find widgets by control id, and the ddx functions use them to
 * copy values between fields and variables. m_quiet mutes list and slider notifications while the
 * program changes them; m_destroying mutes every notification during teardown. A template must be
 * registered before a dialog is constructed with its id.
 */
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/qtstring_p.h"

#include "platform/base/log.h"
#include "platform/ui/owner.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

namespace kv::ui::mfc {

namespace {

std::map<int, DlgTemplate>& templates()
{
    // A function-local static exists from its first use, so templates can be registered even while
    // other static objects are being initialised.
    static std::map<int, DlgTemplate> table;
    return table;
}

std::function<void(Dialog&)>& modalHook()
{
    // Empty until setModalDialogHook fills it, so it has to be tested before it is called.
    static std::function<void(Dialog&)> hook;
    return hook;
}


bool isButtonKind(ItemKind k) { return k == ItemKind::PushButton || k == ItemKind::DefPushButton; }
// The kinds that stretch in a row, pair with a label before them and receive that label's
// mnemonic. Spin is left out because it belongs to the edit it steps.
bool isFieldKind(ItemKind k)
{
    return k == ItemKind::Edit || k == ItemKind::ComboBox || k == ItemKind::DropList ||
           k == ItemKind::ListBox || k == ItemKind::Slider || k == ItemKind::Progress ||
           k == ItemKind::Tree || k == ItemKind::List;
}

// Index where a sorted box inserts text (case-insensitive order, equal texts after the others).
template <class Get>
int sortedPosition(int count, Get textAt, const QString& text)
{
    int i = 0;
    // The scan relies on the box being in this order already. With "apple", "Banana", "cherry" and
    // the text "banana", it passes index 0 (smaller) and index 1 (equal) and stops at 2, so the
    // new text lands after its equal.
    while (i < count && QString::compare(textAt(i), text, Qt::CaseInsensitive) <= 0)
        ++i;
    return i;
}

} // namespace

void registerTemplate(const DlgTemplate& tmpl)
{
    // A second registration of an id replaces the first. Dialogs already constructed are not
    // affected, since each holds its own copy of the template.
    templates()[tmpl.id] = tmpl;
}

// The pointer leads into the map, whose nodes do not move when others are added. Registering the
// same id again changes what it points to.
const DlgTemplate* findTemplate(int id)
{
    auto it = templates().find(id);
    return it == templates().end() ? nullptr : &it->second;
}

void setModalDialogHook(std::function<void(Dialog&)> hook)
{
    // An empty function switches the hook off. DoModal looks at it again when its timer fires, so
    // a hook removed in the meantime is not called.
    modalHook() = std::move(hook);
}

// ---- Items ----------------------------------------------------------------------------------

struct Dialog::Item {
    // A copy of the template entry. Its id and style bits are consulted long after the build, for
    // example by AddString for kItemSorted.
    DlgItem def;
    // Becomes null when Qt deletes the widget, and item() then treats the record as absent.
    QPointer<QWidget> w;
    QButtonGroup* group = nullptr;    // radio buttons
    // The tree and list controls are owned here, while treeCtrl() and listCtrl() only lend them
    // out.
    std::unique_ptr<TreeCtrl> tree;
    std::unique_ptr<ListCtrl> list;
    int limit = 0;   // the edit's limit for typing; 0 none

    // Answers for a plain edit and for the inner field of an editable combo box, so LimitText,
    // SetSel and GetSel work on both. A drop list has no such field and yields null.
    QLineEdit* lineEdit() const
    {
        if (auto* e = qobject_cast<QLineEdit*>(w.data()))
            return e;
        if (auto* c = qobject_cast<QComboBox*>(w.data()))
            return c->lineEdit();
        return nullptr;
    }
    QComboBox* combo() const { return qobject_cast<QComboBox*>(w.data()); }
    QListWidget* listBox() const { return qobject_cast<QListWidget*>(w.data()); }
    QAbstractButton* button() const { return qobject_cast<QAbstractButton*>(w.data()); }
};

// Owner-drawn list items are painted by the dialog.
class OwnerDrawDelegate : public QStyledItemDelegate {
public:
    OwnerDrawDelegate(Dialog& dialog, int id, QObject* parent)
        : QStyledItemDelegate(parent), m_dialog(dialog), m_id(id) {}
    // Turns Qt's view of a row into a DrawItem and hands it to the dialog's virtual OnDrawItem, so
    // a dialog paints its items by overriding one method.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        DrawItem item;
        item.painter = painter;
        item.rect = option.rect;
        item.itemId = index.row();
        // The same role SetItemData writes for list boxes; a row without data reads as 0.
        item.itemData = uintptr_t(index.data(Qt::UserRole).toULongLong());
        item.text = index.data(Qt::DisplayRole).toString().toStdString();
        item.selected = option.state & QStyle::State_Selected;
        item.focused = option.state & QStyle::State_HasFocus;
        // Whatever pen, font or clip OnDrawItem sets is undone afterwards and cannot leak into the
        // next row.
        painter->save();
        m_dialog.OnDrawItem(m_id, item);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // Zero or a negative height keeps the height Qt works out, which is what the default
        // OnMeasureItem asks for.
        if (int h = m_dialog.OnMeasureItem(m_id, index.row()); h > 0)
            s.setHeight(h);
        return s;
    }
private:
    Dialog& m_dialog;
    int m_id;
};

// The top-level window of a dialog: Enter presses the default button, Esc and the close box
// send IDCANCEL, as the dialog manager does.
class DialogWindow : public QDialog {
public:
    DialogWindow(Dialog& dialog, QWidget* parent) : QDialog(parent), m_dialog(dialog) {}
    // Neither this nor accept() calls the QDialog version, so the window does not close by itself.
    // It goes when a handler reaches EndDialog.
    void reject() override { m_dialog.notify(IDCANCEL, BN_CLICKED); }
    void accept() override { m_dialog.notify(m_dialog.defaultButton(), BN_CLICKED); }
protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape) {
            m_dialog.notify(IDCANCEL, BN_CLICKED);
            return;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            QWidget* f = focusWidget();
            // A multi-line edit takes Enter as a line break, so the key must not press the default
            // button there.
            if (qobject_cast<QPlainTextEdit*>(f))
                return QDialog::keyPressEvent(e);
            // A push button with the focus wins over the default button.
            if (auto* b = qobject_cast<QPushButton*>(f)) {
                b->click();
                return;
            }
            const int id = m_dialog.defaultButton();
            // Enter on a disabled default button only beeps. If no item has the default id, the
            // test is skipped and the notification still goes out, so a dialog without an OK
            // button reaches OnOK.
            if (m_dialog.hasItem(id) && !m_dialog.IsItemEnabled(id)) {
                QApplication::beep();
                return;
            }
            m_dialog.notify(id, BN_CLICKED);
            return;
        }
        QDialog::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override
    {
        // Ignoring the event keeps Qt from closing the window; the IDCANCEL handler decides
        // whether the dialog ends.
        e->ignore();
        m_dialog.notify(IDCANCEL, BN_CLICKED);
    }
private:
    Dialog& m_dialog;
};

// ---- Dialog ---------------------------------------------------------------------------------

Dialog::Dialog(int templateId, Wnd* parent)
{
    setParentWnd(parent);
    // The template is copied at construction. An unknown id does not fail here: it is remembered,
    // and then DoModal answers -1 while Create and CreateChild answer false.
    if (const DlgTemplate* t = findTemplate(templateId)) {
        m_template = *t;
    } else {
        m_template.id = templateId;
        m_templateMissing = true;
    }
}

Dialog::Dialog(DlgTemplate tmpl, Wnd* parent) : m_template(std::move(tmpl))
{
    setParentWnd(parent);
}

Dialog::~Dialog()
{
    if (m_quitLoop)
        m_quitLoop();
    destroy();
}

// The first record in template order wins when several items share an id, so later ones with the
// same id cannot be reached through the accessors.
Dialog::Item* Dialog::item(int id) const
{
    for (const auto& it : m_items)
        if (it->def.id == id && it->w)
            return it.get();
    return nullptr;
}

bool Dialog::hasItem(int id) const { return item(id) != nullptr; }
QWidget* Dialog::GetDlgItem(int id) const
{
    auto* it = item(id);
    return it ? it->w.data() : nullptr;
}

int Dialog::defaultButton() const { return m_defId; }

void Dialog::SetDefID(int id)
{
    // Enter reads m_defId, while the loop keeps Qt's default flag in step with it, on the one
    // matching button and off all others. The id may belong to no button at all.
    m_defId = id;
    for (const auto& it : m_items)
        if (auto* b = qobject_cast<QPushButton*>(it->w.data()))
            b->setDefault(it->def.id == id);
}

// Creates the host window and its items but does not run OnInitDialog; each caller follows up with
// initialise(). With child set, the host is a plain widget inside parent rather than a window of
// its own.
bool Dialog::build(QWidget* parent, bool child)
{
    if (m_templateMissing) {
        log::error("ui", "dialog template " + std::to_string(m_template.id) + " does not exist");
        return false;
    }
    // Removes the widgets of an earlier showing, so one dialog object can be shown repeatedly.
    destroy();
    QWidget* host = child ? new QWidget(parent) : new DialogWindow(*this, parent);
    if (!child && parent)
        host->setWindowFlag(Qt::Window);
    host->setWindowTitle(q(m_template.caption));
    // The font has to be set before the items are placed, because placeItems measures its dialog
    // units from it.
    host->setFont(makeFont(m_template.fontFace, m_template.fontPoints));
    attach(host);
    // All or nothing: one item without a rectangle, or a template without items, sends the whole
    // dialog to the automatic rows.
    const bool placed = !m_template.items.empty() &&
        std::all_of(m_template.items.begin(), m_template.items.end(), [](const DlgItem& d) { return d.rect.has_value(); });
    // Read later by initialise, DoModal and Create, which widen fields and adjust the size only
    // for dialogs laid out in rows.
    m_laidOut = !placed;
    if (placed) {
        placeItems(host);
        // A placed page inside a layout (a property page) keeps the room its template asks for.
        if (child)
            host->setMinimumSize(host->size());
    } else {
        layoutItems(host);
    }

    // IDOK stands unless the template has a DefPushButton; with several of them the last one wins.
    m_defId = IDOK;
    for (const auto& it : m_items)
        if (it->def.kind == ItemKind::DefPushButton)
            m_defId = it->def.id;
    SetDefID(m_defId);
    return true;
}

namespace {

// An arrow in the buttons' ink, drawn here: Qt's own arrow needs a wider button than an up-down
// control has and leaves two empty boxes on the screen.
QIcon spinArrow(const QWidget* owner, bool up)
{
    QIcon icon;
    // The disabled state gets its own pixmap in the palette's disabled text colour.
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
        QPixmap arrow(7, 4);
        arrow.fill(Qt::transparent);
        QPainter p(&arrow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(owner->palette().color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText));
        const QPolygonF shape = up ? QPolygonF({QPointF(0, 4), QPointF(7, 4), QPointF(3.5, 0)})
                                   : QPolygonF({QPointF(0, 0), QPointF(7, 0), QPointF(3.5, 4)});
        p.drawPolygon(shape);
        // The painter must let go of the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(arrow, mode);
    }
    return icon;
}

// The control holds neither a value nor a range. It reports steps of +1 or -1, and the handler of
// SPN_DELTA decides what they change.
QWidget* makeSpin(QWidget* parent, std::function<void(int)> pressed)
{
    auto* box = new QWidget(parent);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    for (const bool up : {true, false}) {
        auto* b = new QToolButton(box);
        b->setObjectName(up ? "up" : "down");
        b->setIcon(spinArrow(box, up));
        b->setIconSize(QSize(7, 4));
        // Holding an arrow down repeats its clicked signal, so the steps keep coming.
        b->setAutoRepeat(true);
        // Pressing an arrow leaves the focus in the field being stepped.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        b->setMinimumSize(8, 6);
        l->addWidget(b);
        // The callback is captured by value because the clicks arrive long after makeSpin has
        // returned.
        QObject::connect(b, &QToolButton::clicked, [pressed, up] { pressed(up ? +1 : -1); });
    }
    return box;
}

// An automatic radio button: an arrow key that moves the focus to another button of its group
// checks that one and reports its click, as the system's dialogs do. (The toolkit checks it only
// when the button the focus left was the checked one.)
class AutoRadioButton final : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        const int key = e->key();
        // The toolkit moves the focus first; the code below then looks at where it went.
        QRadioButton::keyPressEvent(e);
        if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Left && key != Qt::Key_Right)
            return;
        auto* now = qobject_cast<QRadioButton*>(QApplication::focusWidget());
        // The focus must have moved to an enabled button of the same group that is still
        // unchecked. If the toolkit has checked it already, isChecked() prevents a second report.
        // click() emits clicked, which placeItems connects to BN_CLICKED.
        if (now != nullptr && now != this && group() != nullptr && now->group() == group() && !now->isChecked() &&
            now->isEnabled())
            now->click();
    }
};

// The widget of one template item, by its kind, for either layout. A tree or a list keeps its
// control in the holder given; a spin box calls spinPressed with +1 or -1.
QWidget* makeItemWidget(const DlgItem& d, QWidget* parent, std::function<void(int)> spinPressed,
                        std::unique_ptr<TreeCtrl>& tree, std::unique_ptr<ListCtrl>& list)
{
    switch (d.kind) {
    case ItemKind::Static: return new QLabel(q(d.text), parent);
    case ItemKind::GroupBox: return new QGroupBox(q(d.text), parent);
    case ItemKind::PushButton:
    case ItemKind::DefPushButton: {
        auto* b = new QPushButton(q(d.text), parent);
        // With auto-default on, Qt would move the default to whichever button has the focus; here
        // only SetDefID chooses it.
        b->setAutoDefault(false);
        return b;
    }
    case ItemKind::CheckBox: return new QCheckBox(q(d.text), parent);
    case ItemKind::RadioButton: return new AutoRadioButton(q(d.text), parent);
    case ItemKind::Edit:
        if (d.style & kItemMultiLine)
            return new QPlainTextEdit(q(d.text), parent);
        return new QLineEdit(q(d.text), parent);
    case ItemKind::ComboBox:
    case ItemKind::DropList: {
        auto* c = new QComboBox(parent);
        c->setEditable(d.kind == ItemKind::ComboBox);
        return c;
    }
    case ItemKind::ListBox: return new QListWidget(parent);
    case ItemKind::Spin: return makeSpin(parent, std::move(spinPressed));
    case ItemKind::Progress: return new QProgressBar(parent);
    case ItemKind::Slider: return new QSlider(Qt::Horizontal, parent);
    case ItemKind::Tree:
        // The control object goes into the caller's holder, the item record, while only its widget
        // takes part in the layout.
        tree = std::make_unique<TreeCtrl>(parent);
        return tree->widget();
    case ItemKind::List:
        list = std::make_unique<ListCtrl>(parent, d.style & kItemIcons);
        return list->widget();
    }
    return nullptr;
}

} // namespace

// Creates the widgets of the template in order (parents are fixed by the caller's layout).
void Dialog::layoutItems(QWidget* host)
{
    // Walks the template once and decides for each item whether it joins the current row, starts a
    // new one or goes to the button row. placeItems(nullptr) then applies styles and connects
    // notifications.
    auto* main = new QVBoxLayout(host);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Once a group box appears, the rows that follow go into it until the next group box; nothing
    // switches back to the main column.
    QVBoxLayout* column = main;
    QWidget* columnOwner = host;
    // The row the next item may join. Null means that the next item cannot sit beside anything.
    QHBoxLayout* lastRow = nullptr;
    // GroupBox serves as a neutral start value, since none of the rules for joining a row look for
    // it.
    ItemKind lastKind = ItemKind::GroupBox;
    ItemKind rowStartKind = ItemKind::GroupBox;
    bool bottomStarted = false;
    constexpr int kHelpCommand = 57670;   // the framework's help command

    // Labels that open a row before their field, by the column they stand in: one width for all
    // of a column, so that its fields start one under another.
    std::map<QVBoxLayout*, std::vector<QWidget*>> labels;
    const std::vector<DlgItem>& items = m_template.items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const DlgItem& d = items[i];
        if (d.kind == ItemKind::GroupBox) {
            auto* g = new QGroupBox(q(d.text), host);
            main->addWidget(g);
            column = new QVBoxLayout(g);
            columnOwner = g;
            auto rec = std::make_unique<Item>();
            rec->def = d;
            rec->w = g;
            // Group boxes get records too, in template order, so the second pass and the id
            // lookups see them like other items.
            m_items.push_back(std::move(rec));
            lastRow = nullptr;
            lastKind = d.kind;
            continue;
        }
        // Buttons that end the dialog (and every button after the first of them) form the row at
        // the bottom; other buttons sit beside the item before them ("設定..." beside its switch).
        const bool closing = isButtonKind(d.kind) &&
            (bottomStarted || d.kind == ItemKind::DefPushButton || d.id == IDOK || d.id == IDCANCEL ||
             d.id == ID_HELP || d.id == kHelpCommand || d.id == IDYES || d.id == IDNO);
        // Stays set once a closing button has been seen, so later buttons go to the bottom row
        // whatever their id.
        bottomStarted = bottomStarted || closing;
        // Example: Static, Edit, Spin, Static gives one row, where each item joins because of the
        // kind before it and the last text ends the row. For Static, Edit, Static, Edit the second
        // text starts a new row, as the first row began with a label and a field follows. Edit,
        // Static, Edit stays in one row.
        const bool besidePrevious = lastRow && !closing &&
            (isButtonKind(d.kind) ||
             (d.kind == ItemKind::Spin && lastKind == ItemKind::Edit) ||
             // the unit after an up-down field ("日間"), which ends that row
             (d.kind == ItemKind::Static && lastKind == ItemKind::Spin) ||
             (isFieldKind(d.kind) && lastKind == ItemKind::Static) ||
             // a unit or a word between two fields ("件", "から"); a text with a field after it in
             // a row that began with a label is the next field's label, on a row of its own
             (d.kind == ItemKind::Static && lastKind == ItemKind::Edit &&
              !(rowStartKind == ItemKind::Static && i + 1 < items.size() && isFieldKind(items[i + 1].kind))));
        // A button that joins no row goes to the bottom row, which belongs to the host's layout.
        // This includes an ordinary button that has no row to join.
        QWidget* parent = isButtonKind(d.kind) && !besidePrevious ? host : columnOwner;
        auto rec = std::make_unique<Item>();
        rec->def = d;
        // The record lives on the heap, so this pointer stays good while m_items grows. The lambda
        // in LimitText relies on the same stable address.
        Item* r = rec.get();
        m_items.push_back(std::move(rec));
        QWidget* w = makeItemWidget(d, parent, [this, id = d.id](int delta) {
            // WM_COMMAND carries only the id and the code, so the step is stored before the
            // notification for the handler to pick up.
            m_lastDelta = delta;
            notify(id, SPN_DELTA);
        }, r->tree, r->list);
        r->w = w;
        if (d.kind == ItemKind::Spin) {
            // As high as the field it steps, as wide as its arrows.
            QLineEdit probe;
            probe.setFont(columnOwner->font());
            // The probe is a throwaway line edit in the column's font, used only to learn the
            // height a field will have.
            w->setFixedSize(16, probe.sizeHint().height());
        }
        if (besidePrevious) {
            lastRow->addWidget(w, isFieldKind(d.kind) ? 1 : 0);
        } else if (isButtonKind(d.kind)) {
            buttons->addWidget(w);
        } else {
            // Fields take the stretch of a row, so they fill the width while labels and units keep
            // their natural size.
            lastRow = new QHBoxLayout;
            lastRow->addWidget(w, isFieldKind(d.kind) ? 1 : 0);
            column->addLayout(lastRow);
            rowStartKind = d.kind;
            if (d.kind == ItemKind::Static && i + 1 < items.size() && isFieldKind(items[i + 1].kind))
                labels[column].push_back(w);
        }
        // After a bottom button, or the unit that follows a spin box, the next item has to start a
        // row of its own.
        if ((!besidePrevious && isButtonKind(d.kind)) || (besidePrevious && d.kind == ItemKind::Static && lastKind == ItemKind::Spin))
            lastRow = nullptr;
        lastKind = d.kind;
    }
    for (auto& [owner, column] : labels) {
        if (column.size() < 2)
            continue;
        // With labels 40, 72 and 55 pixels wide, all three get a minimum width of 72 and their
        // fields line up.
        int width = 0;
        for (QWidget* l : column)
            width = std::max(width, l->sizeHint().width());
        for (QWidget* l : column)
            l->setMinimumWidth(width);
    }
    // The stretch takes up spare height, keeping the rows at the top and the buttons at the
    // bottom.
    main->addStretch(1);
    main->addLayout(buttons);
    placeItems(nullptr);
}

// With host: creates the widgets at their template rectangles. Without: finishes the items the
// automatic layout made (styles, groups, notifications).
void Dialog::placeItems(QWidget* host)
{
    if (host) {
        // The dialog base units of the dialog's font.
        const QFontMetrics fm(host->font());
        // The average letter width, rounded to the nearest pixel: the 52 letters are divided by
        // 26, then halved after adding 1. An advance of 364 gives (14 + 1) / 2 = 7, and one of 390
        // gives (15 + 1) / 2 = 8. max() keeps the unit from reaching zero.
        const int baseX = std::max(1, (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2);
        const int baseY = std::max(1, fm.height());
        // A horizontal unit is a quarter of baseX and a vertical one an eighth of baseY, cut to
        // whole pixels. With baseX 7, 50 units give 350 / 4 = 87 pixels; with baseY 16, 14 units
        // give 28.
        auto px = [&](int du) { return du * baseX / 4; };
        auto py = [&](int du) { return du * baseY / 8; };
        int right = 0, bottom = 0;
        for (const DlgItem& d : m_template.items) {
            auto rec = std::make_unique<Item>();
            rec->def = d;
            QWidget* w = makeItemWidget(d, host, [this, id = d.id](int delta) {
                m_lastDelta = delta;
                notify(id, SPN_DELTA);
            }, rec->tree, rec->list);
            // A drop-down's rectangle includes its open list; the closed box keeps its own height.
            const bool dropDown = d.kind == ItemKind::ComboBox || d.kind == ItemKind::DropList;
            // Reading d.rect without a test relies on build(), which passes a host only when every
            // item has a rectangle.
            w->setGeometry(px(d.rect->x), py(d.rect->y), px(d.rect->cx),
                           dropDown ? w->sizeHint().height() : py(d.rect->cy));
            if (d.kind == ItemKind::GroupBox)
                w->lower();
            // The far edges of all items, used when the template gives no size; the dialog then
            // ends 7 units beyond them.
            right = std::max(right, px(d.rect->x + d.rect->cx));
            bottom = std::max(bottom, py(d.rect->y + d.rect->cy));
            rec->w = w;
            m_items.push_back(std::move(rec));
        }
        if (m_template.size)
            host->resize(px(m_template.size->cx), py(m_template.size->cy));
        else
            host->resize(right + px(7), bottom + py(7));
    }

    // Runs of neighbouring radio buttons share one group. Any other kind ends the run, and so does
    // a radio button with kItemGroup: three radios with the flag on the first and third form two
    // groups.
    QButtonGroup* group = nullptr;
    QLabel* mnemonicLabel = nullptr;   // a label whose mnemonic goes to the next field
    QString mnemonicText;
    for (const auto& rec : m_items) {
        const DlgItem& d = rec->def;
        QWidget* w = rec->w;
        if (!w)
            continue;
        const int id = d.id;
        // A static text's mnemonic moves the focus to the item after it, as the dialog manager
        // does; a static text with no field after it shows its text without the mnemonic.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            label->setProperty("kvText", label->text());   // what GetDlgItemText answers
            label->setText(withoutMnemonics(label->text()));
            // Only the item directly after the label can become its buddy; a further label in
            // between replaces the candidate or drops it.
            mnemonicLabel = d.text.find('&') != std::string::npos ? label : nullptr;
            mnemonicText = q(d.text);
        } else if (mnemonicLabel) {
            if (isFieldKind(d.kind)) {
                mnemonicLabel->setBuddy(w);
                mnemonicLabel->setText(mnemonicText);
            }
            mnemonicLabel = nullptr;
        }
        // An item of another kind between two radio buttons separates them, even without the group
        // flag.
        if (d.kind != ItemKind::RadioButton)
            group = nullptr;
        if (d.style & kItemDisabled)
            w->setEnabled(false);
        if (d.style & kItemHidden)
            w->hide();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (auto* c = qobject_cast<QCheckBox*>(w))
                c->setTristate(d.style & kItemTriState);
            if (d.kind == ItemKind::RadioButton) {
                if (!group || (d.style & kItemGroup))
                    group = new QButtonGroup(w->window());
                group->addButton(b);
                rec->group = group;
            }
            // clicked follows user clicks and click() but not setChecked, so CheckDlgButton sends
            // no BN_CLICKED.
            QObject::connect(b, &QAbstractButton::clicked, [this, id] { notify(id, BN_CLICKED); });
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // The template text was set when the widget was made, before any signal was connected,
            // so it causes no EN_CHANGE.
            e->setReadOnly(d.style & kItemReadOnly);
            if (d.style & kItemPassword)
                e->setEchoMode(QLineEdit::Password);
            // The validator restricts typing only. Text set by the program is not checked, and an
            // empty field is acceptable.
            if (d.style & kItemNumber)
                e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
            // Edits report every change of their text, their own SetWindowText included.
            QObject::connect(e, &QLineEdit::textChanged, [this, id] { notify(id, EN_CHANGE); });
        } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
            p->setReadOnly(d.style & kItemReadOnly);
            QObject::connect(p, &QPlainTextEdit::textChanged, [this, id] { notify(id, EN_CHANGE); });
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            c->setInsertPolicy(QComboBox::NoInsert);
            // activated and textEdited come from the user alone, so these two connections need no
            // m_quiet test, unlike the list box and slider below.
            QObject::connect(c, &QComboBox::activated, [this, id] { notify(id, CBN_SELCHANGE); });
            if (c->lineEdit())
                QObject::connect(c->lineEdit(), &QLineEdit::textEdited, [this, id] { notify(id, CBN_EDITCHANGE); });
        } else if (auto* l = qobject_cast<QListWidget*>(w)) {
            if (d.style & kItemOwnerDraw)
                l->setItemDelegate(new OwnerDrawDelegate(*this, id, l));
            // This signal also follows changes made by the program, so SetCurSel, DeleteString and
            // ResetContent set m_quiet around their work.
            QObject::connect(l, &QListWidget::itemSelectionChanged, [this, id] {
                if (!m_quiet)
                    notify(id, LBN_SELCHANGE);
            });
            QObject::connect(l, &QListWidget::itemDoubleClicked, [this, id] { notify(id, LBN_DBLCLK); });
        } else if (auto* s = qobject_cast<QSlider*>(w)) {
            QObject::connect(s, &QSlider::valueChanged, [this, id] {
                if (!m_quiet)
                    notify(id, TRN_POSCHANGED);
            });
        }
        if (rec->tree)
            rec->tree->notify = [this, id](UINT code) { notify(id, code); };
        if (rec->list) {
            // The second argument is not passed on; handlers receive only the item's id and the
            // code.
            rec->list->notify = [this, id](UINT code, int) { notify(id, code); };
            if (d.style & kItemOwnerDraw)
                rec->list->SetOwnerDraw([this, id](DrawItem& item) { OnDrawItem(id, item); });
            if (d.style & kItemSorted)
                rec->list->SetSorted(true);
            if (d.style & kItemSingleSel)
                rec->list->SetSingleSelection(true);
        }
    }
}

// Runs OnInitDialog on freshly built widgets and sets the first focus. False means that the
// handler already called EndDialog, with its code in m_endCode; the caller must then destroy the
// window.
bool Dialog::initialise()
{
    // Cleared on each showing so that the end of an earlier one does not count.
    m_ended = false;
    m_endCode = 0;
    // TRUE asks for the default focus below; FALSE means the handler has placed the focus itself.
    const BOOL focusFirst = OnInitDialog();
    if (m_ended)
        return false;
    // Rows laid out by the layer: a field shows the text it starts with (a folder, a list of
    // names) whole, up to a width a screen has room for, and the dialog grows to hold it.
    if (m_laidOut)
        for (const auto& rec : m_items)
            if (auto* e = qobject_cast<QLineEdit*>(rec->w.data()); e && !e->text().isEmpty()) {
                // A text 200 pixels wide asks for 216; one of 700 asks for 716 and is held at 480.
                const int need = QFontMetrics(e->font()).horizontalAdvance(e->text()) + 16;
                if (need > e->minimumWidth())
                    e->setMinimumWidth(std::min(need, 480));
            }
    if (focusFirst && widget()) {
        for (const auto& rec : m_items) {
            QWidget* w = rec->w;
            // The window is not shown yet, so isHidden() is used: isVisible() would be false for
            // every item. Enabled is likewise judged only up to the dialog.
            if (w && !w->isHidden() && w->isEnabledTo(widget()) && w->focusPolicy() != Qt::NoFocus &&
                rec->def.kind != ItemKind::Static && rec->def.kind != ItemKind::GroupBox) {
                w->setFocus();
                break;
            }
        }
    }
    return true;
}

// Returns the code given to EndDialog, IDCANCEL without a display, or -1 when the dialog cannot be
// built. The widgets are gone on return, so field values must be copied out earlier, as OnOK does
// through UpdateData.
int Dialog::DoModal()
{
    if (m_templateMissing)
        return -1;
    if (!hasGui()) {
        log::info("ui", "dialog \"" + m_template.caption + "\" cannot be shown without a display; cancelled");
        return IDCANCEL;
    }
    // Without a parent of its own, the dialog belongs to whichever window is active.
    QWidget* parent = GetParent() ? GetParent()->widget() : QApplication::activeWindow();
    if (!build(parent, false))
        return -1;
    m_modal = true;
    // A dialog that ends itself in OnInitDialog is never shown, yet its code is still returned.
    if (!initialise()) {
        m_modal = false;
        destroy();
        return m_endCode;
    }
    QWidget* w = widget();
    w->setWindowModality(Qt::ApplicationModal);
    // A dialog laid out in rows takes its size before it is placed over its owner: wrapped texts
    // are as high as the width they get. It stands centred over the window it belongs to (Qt's own
    // placement guesses a title bar where no window manager draws one, and sits 40 pixels high).
    if (m_laidOut)
        w->adjustSize();
    // WA_Moved is set once the window has been positioned explicitly, for instance in
    // OnInitDialog, and that position is kept.
    if (!w->testAttribute(Qt::WA_Moved))
        kv::ui::placeUnplaced(w, parent ? parent->window() : nullptr);
    w->show();
    QEventLoop loop;
    // The lambda refers to the local loop, so m_quitLoop has to be cleared as soon as exec()
    // returns.
    m_quitLoop = [&loop] { loop.quit(); };
    if (modalHook()) {
        const HWND self = GetSafeHwnd();
        // A zero timer fires once the loop runs, when the dialog is up. It carries the handle
        // rather than the object and looks the dialog up again, then calls the hook only if that
        // dialog is still modal and not ended.
        QTimer::singleShot(0, &loop, [self] {
            if (auto* d = dynamic_cast<Dialog*>(Wnd::FromHandle(self)); d && d->m_modal && !d->m_ended && modalHook())
                modalHook()(*d);
        });
    }
    // Showing the window can already lead to EndDialog. A quit() before exec() has no effect, so
    // entering the loop then would wait for an end that has passed.
    if (!m_ended)
        loop.exec();
    m_quitLoop = nullptr;
    m_modal = false;
    destroy();
    return m_endCode;
}

// Shows the dialog without waiting. A null parent keeps the one given at construction. False means
// there is no window, including when OnInitDialog ended the dialog.
bool Dialog::Create(Wnd* parent)
{
    if (parent)
        setParentWnd(parent);
    if (!hasGui() || m_templateMissing)
        return false;
    if (!build(GetParent() ? GetParent()->widget() : nullptr, false))
        return false;
    if (!initialise()) {
        destroy();
        return false;
    }
    // A template not marked visible leaves the showing to the caller.
    if (m_template.visible && widget() && !m_ended) {
        QWidget* w = widget();
        if (m_laidOut)
            w->adjustSize();
        kv::ui::placeUnplaced(w, GetParent() ? GetParent()->widget() : nullptr);
        w->show();
    }
    return true;
}

// Builds the dialog as a plain widget inside parent, as a property page is made. Placing it in a
// layout is left to the caller.
bool Dialog::CreateChild(QWidget* parent)
{
    if (m_templateMissing || !build(parent, true))
        return false;
    if (!initialise()) {
        destroy();
        return false;
    }
    return true;
}

// Deletes nothing, so a handler may go on using the items after this call. DoModal destroys the
// widgets once its loop returns; a modeless dialog stays hidden until destroy() runs.
void Dialog::EndDialog(int code)
{
    m_endCode = code;
    m_ended = true;
    // The window goes at once, modal or not: a wait that the dialog started (a program run with
    // the events dispatched) may keep its loop from returning for a while, and until then the
    // dialog must neither stand on the screen nor hold the input as the modal window.
    if (widget())
        widget()->hide();
    if (m_modal && m_quitLoop)
        m_quitLoop();
}

BOOL Dialog::OnInitDialog()
{
    // Loads the variables into the fields. An override that leaves out this base call must load
    // them itself.
    UpdateData(false);
    return TRUE;
}

void Dialog::OnOK()
{
    // A failed check leaves the dialog open, with fail() having moved the focus to the offending
    // field.
    if (UpdateData(true))
        EndDialog(IDOK);
}

void Dialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void Dialog::DoDataExchange(DataExchange&) {}

void Dialog::OnDrawItem(int, DrawItem& item)
{
    if (item.selected)
        item.painter->fillRect(item.rect, QApplication::palette().highlight());
    item.painter->drawText(item.rect.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, q(item.text));
}

int Dialog::OnMeasureItem(int, int) { return 0; }

// Runs DoDataExchange in one direction: true copies fields to variables and checks them, false
// fills the fields. The result is false once any check has failed.
bool Dialog::UpdateData(bool saveAndValidate)
{
    DataExchange dx(*this, saveAndValidate);
    // The previous value is put back instead of false, so nested calls do not end the silence
    // early. Edits do not consult m_quiet and report EN_CHANGE during loading as well.
    const bool quiet = m_quiet;
    if (!saveAndValidate)
        m_quiet = true;
    DoDataExchange(dx);
    m_quiet = quiet;
    return !dx.failed();
}

// One handler per id and code; a later one replaces it. A handler for IDOK or IDCANCEL runs
// instead of OnOK or OnCancel.
void Dialog::on(int id, UINT code, std::function<void()> fn)
{
    m_handlers[{id, code}] = std::move(fn);
}

void Dialog::notify(int id, UINT code)
{
    if (m_destroying)
        return;
    // Id and code travel as 16 bits each, so ids have to lie between 0 and 65535; -1 would arrive
    // as 65535.
    SendMessage(WM_COMMAND, MAKEWPARAM(WORD(id), WORD(code)), 0);
}

// The order is a registered handler, then OnOK or OnCancel, then the command route. The first
// taker ends the search, and the result tells whether anyone handled the command.
BOOL Dialog::OnCommand(WPARAM wParam, LPARAM)
{
    const int id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    auto it = m_handlers.find({id, code});
    if (it != m_handlers.end()) {
        auto fn = it->second;   // the handler may replace handlers
        fn();
        return TRUE;
    }
    // Only clicks can become commands; other notifications without a handler stop here.
    if (code != BN_CLICKED)
        return FALSE;
    if (id == IDOK) {
        OnOK();
        return TRUE;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    // Other buttons are commands: the dialog, its owner, then the application.
    if (OnCmdMsg(UINT(id), nullptr))
        return TRUE;
    for (Wnd* p = GetParent(); p; p = p->GetParent())
        if (p->routeCommand(UINT(id), nullptr))
            return TRUE;
    return theApp() && theApp()->OnCmdMsg(UINT(id), nullptr);
}

// Item notifications and commands go to OnCommand rather than straight to the command route.
LRESULT Dialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Follows the message convention of 0 for handled and 1 for not handled.
    if (msg == WM_COMMAND)
        return OnCommand(wParam, lParam) ? 0 : 1;
    return Wnd::WindowProc(msg, wParam, lParam);
}

void Dialog::destroy()
{
    // Widgets can still emit signals while they are torn down, and the flag keeps those from
    // reaching handlers.
    m_destroying = true;
    DestroyWindow();
    // The records go after the window, so lambdas that point into them outlive no signal source.
    // The tree and list controls are released here as well.
    m_items.clear();
    m_destroying = false;
}

// ---- Item access ----------------------------------------------------------------------------

void Dialog::SetDlgItemText(int id, const std::string& text)
{
    auto* it = item(id);
    if (!it)
        return;
    const bool quiet = m_quiet;
    m_quiet = true;
    if (auto* c = it->combo()) {
        if (c->isEditable()) {
            c->setEditText(q(text));
        } else {
            // MatchFixedString compares whole texts without regard to case. Without a match the
            // index is -1, which clears the selection.
            c->setCurrentIndex(c->findText(q(text), Qt::MatchFixedString));
        }
    } else if (auto* e = it->lineEdit()) {
        m_quiet = quiet;   // edits notify their own text changes
        // The limit holds for typing only: a program's longer text stays whole.
        const QString t = q(text);
        // setMaxLength would cut the text, so the length is raised first. With a limit of 10, a
        // text of 14 characters sets it to 14, and one of 4 sets it back to 10.
        if (it->limit > 0)
            e->setMaxLength(std::max(it->limit, int(t.size())));
        e->setText(t);
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(it->w.data())) {
        m_quiet = quiet;
        p->setPlainText(q(text));
    } else if (auto* b = it->button()) {
        b->setText(q(text));
    } else if (auto* l = qobject_cast<QLabel*>(it->w.data())) {
        // The stored template text no longer applies; with the property gone, GetDlgItemText reads
        // the label itself.
        l->setProperty("kvText", QVariant());
        l->setText(q(text));
    } else if (auto* g = qobject_cast<QGroupBox*>(it->w.data())) {
        g->setTitle(q(text));
    }
    m_quiet = quiet;
}

std::string Dialog::GetDlgItemText(int id) const
{
    auto* it = item(id);
    if (!it)
        return {};
    // The combo box is tested first, as lineEdit() would answer for an editable one too. For a
    // drop list this is the text of the chosen entry.
    if (auto* c = it->combo())
        return c->currentText().toStdString();
    if (auto* e = it->lineEdit())
        return e->text().toStdString();
    if (auto* p = qobject_cast<QPlainTextEdit*>(it->w.data()))
        return p->toPlainText().toStdString();
    if (auto* b = it->button())
        return b->text().toStdString();
    if (auto* l = qobject_cast<QLabel*>(it->w.data()))
        return (l->property("kvText").isValid() ? l->property("kvText").toString() : l->text()).toStdString();
    if (auto* g = qobject_cast<QGroupBox*>(it->w.data()))
        return g->title().toStdString();
    return {};
}

void Dialog::SetDlgItemInt(int id, int value)
{
    SetDlgItemText(id, std::to_string(value));
}

// Accepts surrounding blanks and one leading plus, and the number must use up the whole text. "
// +42 " gives 42; "12a", an empty field or a value too large for int gives 0 with ok set to false.
// Without ok, a caller cannot tell a bad field from a real 0.
int Dialog::GetDlgItemInt(int id, bool* ok) const
{
    const std::string text = QString::fromStdString(GetDlgItemText(id)).trimmed().toStdString();
    int value = 0;
    const char* first = text.data();
    // from_chars does not accept a plus sign, so it is stepped over first.
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    const bool good = !text.empty() && ec == std::errc() && end == last;
    if (ok)
        *ok = good;
    return good ? value : 0;
}

void Dialog::CheckDlgButton(int id, int state)
{
    auto* it = item(id);
    if (!it)
        return;
    if (auto* c = qobject_cast<QCheckBox*>(it->w.data())) {
        c->setCheckState(state == BST_INDETERMINATE ? Qt::PartiallyChecked : state ? Qt::Checked : Qt::Unchecked);
    } else if (auto* b = it->button()) {
        // Clearing one radio of an exclusive group needs the group's exclusivity off for a moment.
        if (it->group && !state) {
            // An exclusive group refuses to uncheck its checked button.
            it->group->setExclusive(false);
            b->setChecked(false);
            it->group->setExclusive(true);
        } else {
            b->setChecked(state != 0);
        }
    }
}

int Dialog::IsDlgButtonChecked(int id) const
{
    auto* it = item(id);
    if (!it)
        return 0;
    if (auto* c = qobject_cast<QCheckBox*>(it->w.data()))
        return c->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE : c->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    if (auto* b = it->button())
        return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    return 0;
}

// Goes through the records rather than counting through the ids, so gaps in the range do no harm.
// The others are cleared first, which also works when the range spans several groups.
void Dialog::CheckRadioButton(int firstId, int lastId, int checkId)
{
    for (const auto& rec : m_items)
        if (rec->def.id >= firstId && rec->def.id <= lastId && rec->def.id != checkId)
            CheckDlgButton(rec->def.id, 0);
    CheckDlgButton(checkId, 1);
}

// The first checked item in template order, or 0 when none in the range is checked.
int Dialog::GetCheckedRadioButton(int firstId, int lastId) const
{
    for (const auto& rec : m_items)
        if (rec->def.id >= firstId && rec->def.id <= lastId && IsDlgButtonChecked(rec->def.id))
            return rec->def.id;
    return 0;
}

void Dialog::EnableItem(int id, bool enable)
{
    if (auto* it = item(id))
        it->w->setEnabled(enable);
}

bool Dialog::IsItemEnabled(int id) const
{
    auto* it = item(id);
    // Judged only up to the dialog window, so a window that is itself disabled does not make its
    // items count as disabled. A disabled container in between does.
    return it && it->w->isEnabledTo(widget());
}

void Dialog::ShowItem(int id, bool show)
{
    if (auto* it = item(id))
        it->w->setVisible(show);
}

bool Dialog::IsItemVisible(int id) const
{
    auto* it = item(id);
    // Reports the item's own hidden state, so it answers correctly before the dialog is on the
    // screen.
    return it && !it->w->isHidden();
}

void Dialog::GotoDlgCtrl(int id)
{
    if (auto* it = item(id))
        it->w->setFocus();
}

int Dialog::GetFocusId() const
{
    QWidget* f = QApplication::focusWidget();
    // When no widget of the application has the focus, the dialog's own remembered focus widget
    // answers instead.
    if (!f && widget())
        f = widget()->focusWidget();
    if (!f)
        return -1;
    for (const auto& rec : m_items)
        if (rec->w && (rec->w == f || rec->w->isAncestorOf(f)))
            return rec->def.id;
    return -1;
}

void Dialog::LimitText(int id, int chars)
{
    auto* it = item(id);
    auto* e = it ? it->lineEdit() : nullptr;
    if (!e)
        return;
    it->limit = chars > 0 ? chars : 0;
    // A text already longer than the limit is kept whole. 32767 is the default length of QLineEdit
    // and removes the limit.
    e->setMaxLength(chars > 0 ? std::max(chars, int(e->text().size())) : 32767);
    // The property marks the edit as connected, so repeated calls do not add further connections;
    // the lambda reads the current limit from the record.
    if (e->property("kvLimitHooked").toBool())
        return;
    e->setProperty("kvLimitHooked", true);
    // As the user shortens a longer text the limit comes back into force.
    QObject::connect(e, &QLineEdit::textEdited, [it, e] {
        // With a limit of 5 and a text of 8, deleting down to 6 lowers the maximum to 6, and going
        // down to 4 settles it at 5. The test keeps a removed limit from coming back.
        if (it->limit > 0)
            e->setMaxLength(std::max(it->limit, int(e->text().size())));
    });
}

// A negative start removes the selection and a negative end means the end of the text, so (0, -1)
// selects everything. In a text of 10 characters, (12, 20) becomes (10, 10) and only places the
// cursor.
void Dialog::SetSel(int id, int start, int end)
{
    auto* it = item(id);
    if (!it)
        return;
    auto* e = it->lineEdit();
    if (!e)
        return;
    const int len = int(e->text().size());
    if (start < 0) {
        e->deselect();
        return;
    }
    if (end < 0 || end > len)
        end = len;
    start = std::min(start, len);
    if (start == end)
        e->setCursorPosition(start);
    else
        e->setSelection(start, end - start);
}

std::pair<int, int> Dialog::GetSel(int id) const
{
    auto* it = item(id);
    auto* e = it ? it->lineEdit() : nullptr;
    if (!e)
        return {0, 0};
    // Without a selection both values are the cursor position, as Qt would report -1 for the
    // start.
    if (!e->hasSelectedText())
        return {e->cursorPosition(), e->cursorPosition()};
    return {e->selectionStart(), e->selectionEnd()};
}

// Returns the index the text received, which in a sorted box need not be the last. Later calls
// such as SetItemData should use this result.
int Dialog::AddString(int id, const std::string& text)
{
    auto* it = item(id);
    if (!it)
        return LB_ERR;
    const bool sorted = it->def.style & kItemSorted;
    const QString t = q(text);
    if (auto* c = it->combo()) {
        const int pos = sorted ? sortedPosition(c->count(), [c](int i) { return c->itemText(i); }, t) : c->count();
        c->insertItem(pos, t);
        return pos;
    }
    if (auto* l = it->listBox()) {
        const int pos = sorted ? sortedPosition(l->count(), [l](int i) { return l->item(i)->text(); }, t) : l->count();
        l->insertItem(pos, t);
        return pos;
    }
    return LB_ERR;
}

// Places the text exactly where asked, even in a box marked sorted. A negative index appends, an
// index equal to the count is accepted, and a larger one gives LB_ERR.
int Dialog::InsertString(int id, int index, const std::string& text)
{
    auto* it = item(id);
    if (!it)
        return LB_ERR;
    const int count = GetCount(id);
    if (index > count)
        return LB_ERR;
    if (index < 0)
        index = count;
    if (auto* c = it->combo())
        c->insertItem(index, q(text));
    else if (auto* l = it->listBox())
        l->insertItem(index, q(text));
    else
        return LB_ERR;
    return index;
}

// Returns the number of entries left, not the index. takeItem hands the list box entry over to the
// caller, so it is deleted here.
int Dialog::DeleteString(int id, int index)
{
    auto* it = item(id);
    if (!it || index < 0 || index >= GetCount(id))
        return LB_ERR;
    const bool quiet = m_quiet;
    m_quiet = true;
    if (auto* c = it->combo())
        c->removeItem(index);
    else if (auto* l = it->listBox())
        delete l->takeItem(index);
    m_quiet = quiet;
    return GetCount(id);
}

void Dialog::ResetContent(int id)
{
    auto* it = item(id);
    if (!it)
        return;
    const bool quiet = m_quiet;
    m_quiet = true;
    if (auto* c = it->combo()) {
        // clear() empties the edit field as well, so its text is saved before and put back after.
        const QString edit = c->isEditable() ? c->currentText() : QString();
        c->clear();
        // Emptying the list of a combo box leaves its edit field as it was.
        if (c->isEditable())
            c->setEditText(edit);
    } else if (auto* l = it->listBox()) {
        l->clear();
    }
    m_quiet = quiet;
}

// LB_ERR for an item that is no list. Since it is negative, the range tests of the other methods
// then refuse every index.
int Dialog::GetCount(int id) const
{
    auto* it = item(id);
    if (!it)
        return LB_ERR;
    if (auto* c = it->combo())
        return c->count();
    if (auto* l = it->listBox())
        return l->count();
    return LB_ERR;
}

int Dialog::GetCurSel(int id) const
{
    auto* it = item(id);
    if (!it)
        return LB_ERR;
    if (auto* c = it->combo())
        return c->currentIndex();
    if (auto* l = it->listBox()) {
        // The selection is asked, not the current row, because clearSelection in SetCurSel leaves
        // the current row where it was.
        auto sel = l->selectedItems();
        return sel.isEmpty() ? LB_ERR : l->row(sel.front());
    }
    return LB_ERR;
}

int Dialog::SetCurSel(int id, int index)
{
    auto* it = item(id);
    if (!it)
        return LB_ERR;
    const int count = GetCount(id);
    const bool quiet = m_quiet;
    m_quiet = true;
    int result = index;
    // -1 clears the selection on purpose, and an index out of range clears it as well but is
    // reported. With 3 entries, index 3 leaves nothing selected and returns LB_ERR.
    if (index < -1 || index >= count)
        index = -1, result = LB_ERR;
    if (auto* c = it->combo()) {
        const QString edit = c->currentText();
        c->setCurrentIndex(index);
        // If the index was already -1, Qt changes nothing and typed text would remain, so the
        // field is emptied explicitly.
        if (index < 0 && c->isEditable())
            c->setEditText(QString());
        (void)edit;
    } else if (auto* l = it->listBox()) {
        l->clearSelection();
        if (index >= 0) {
            // The current row is the keyboard position; the selected state is set separately so
            // that it does not depend on the selection mode.
            l->setCurrentRow(index);
            l->item(index)->setSelected(true);
        }
    }
    m_quiet = quiet;
    return result;
}

std::string Dialog::GetLBText(int id, int index) const
{
    auto* it = item(id);
    if (!it || index < 0 || index >= GetCount(id))
        return {};
    if (auto* c = it->combo())
        return c->itemText(index).toStdString();
    if (auto* l = it->listBox())
        return l->item(index)->text().toStdString();
    return {};
}

int Dialog::SetItemData(int id, int index, uintptr_t data)
{
    auto* it = item(id);
    if (!it || index < 0 || index >= GetCount(id))
        return LB_ERR;
    if (auto* c = it->combo())
        c->setItemData(index, QVariant::fromValue<qulonglong>(data));
    else if (auto* l = it->listBox())
        l->item(index)->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(data));
    return 0;
}

uintptr_t Dialog::GetItemData(int id, int index) const
{
    auto* it = item(id);
    // The failure value has all bits set, so stored data with that same value cannot be told apart
    // from an error.
    if (!it || index < 0 || index >= GetCount(id))
        return uintptr_t(LB_ERR);
    if (auto* c = it->combo())
        return uintptr_t(c->itemData(index).toULongLong());
    if (auto* l = it->listBox())
        return uintptr_t(l->item(index)->data(Qt::UserRole).toULongLong());
    return 0;
}

int Dialog::FindStringExact(int id, int start, const std::string& text) const
{
    const int count = GetCount(id);
    if (count <= 0)
        return LB_ERR;
    const QString t = q(text);
    // The search starts after start and wraps around to it.
    for (int n = 0; n < count; ++n) {
        // With 4 entries and start 1 the order is 2, 3, 0, 1; start -1 begins at 0. Adding count
        // keeps the sum positive.
        const int i = (start + 1 + n + count) % count;
        if (QString::compare(q(GetLBText(id, i)), t, Qt::CaseInsensitive) == 0)
            return i;
    }
    return LB_ERR;
}

void Dialog::SetRange(int id, int lo, int hi)
{
    auto* it = item(id);
    if (!it)
        return;
    // A narrower range can move a slider's value and emit valueChanged, which is not a move by the
    // user.
    const bool quiet = m_quiet;
    m_quiet = true;
    if (auto* p = qobject_cast<QProgressBar*>(it->w.data()))
        p->setRange(lo, hi);
    else if (auto* s = qobject_cast<QSlider*>(it->w.data()))
        s->setRange(lo, hi);
    m_quiet = quiet;
}

void Dialog::SetPos(int id, int pos)
{
    auto* it = item(id);
    if (!it)
        return;
    const bool quiet = m_quiet;
    m_quiet = true;
    // QProgressBar ignores a value outside its range, so the position is clamped here; a slider
    // clamps by itself.
    if (auto* p = qobject_cast<QProgressBar*>(it->w.data()))
        p->setValue(std::clamp(pos, p->minimum(), p->maximum()));
    else if (auto* s = qobject_cast<QSlider*>(it->w.data()))
        s->setValue(pos);
    m_quiet = quiet;
}

int Dialog::GetPos(int id) const
{
    auto* it = item(id);
    if (!it)
        return 0;
    if (auto* p = qobject_cast<QProgressBar*>(it->w.data()))
        return p->value();
    if (auto* s = qobject_cast<QSlider*>(it->w.data()))
        return s->value();
    return 0;
}

// Null for an item of another kind. The pointer is borrowed and ends with the dialog's widgets, so
// it must be fetched again after a new showing.
TreeCtrl* Dialog::treeCtrl(int id) const
{
    auto* it = item(id);
    return it ? it->tree.get() : nullptr;
}

ListCtrl* Dialog::listCtrl(int id) const
{
    auto* it = item(id);
    return it ? it->list.get() : nullptr;
}

// ---- Data exchange --------------------------------------------------------------------------

void DataExchange::fail(int id, const std::string& message)
{
    // Only the first failure is shown. The later ddx and ddv calls see failed() and return without
    // touching their variables.
    if (m_failed)
        return;
    m_failed = true;
    messageBox(message, m_dialog.dialogTemplate().caption, MB_OK | MB_ICONEXCLAMATION);
    m_dialog.GotoDlgCtrl(id);
    // Selects the whole text so that typing replaces it.
    m_dialog.SetSel(id, 0, -1);
}

void ddxText(DataExchange& dx, int id, std::string& value)
{
    if (dx.failed())
        return;
    if (dx.saving())
        value = dx.dialog().GetDlgItemText(id);
    else
        dx.dialog().SetDlgItemText(id, value);
}

void ddxText(DataExchange& dx, int id, int& value)
{
    if (dx.failed())
        return;
    if (!dx.saving()) {
        dx.dialog().SetDlgItemInt(id, value);
        return;
    }
    bool ok = false;
    const int v = dx.dialog().GetDlgItemInt(id, &ok);
    // On bad input the variable keeps its old value.
    if (!ok)
        return dx.fail(id, "整数を入力してください。");
    value = v;
}

void ddxCheck(DataExchange& dx, int id, int& value)
{
    if (dx.failed())
        return;
    if (dx.saving())
        value = dx.dialog().IsDlgButtonChecked(id);
    else
        dx.dialog().CheckDlgButton(id, value);
}

void ddxRadio(DataExchange& dx, int firstId, int& index)
{
    if (dx.failed())
        return;
    // The group: firstId and the radio buttons after it up to the next group start.
    std::vector<int> ids;
    // For radios 101, 102 and 103 followed by 104 with kItemGroup, ids holds the first three. If
    // 102 is checked, saving gives index 1; with none checked it gives -1.
    bool in = false;
    for (const DlgItem& d : dx.dialog().dialogTemplate().items) {
        // Tested before the group flag, because the first button usually carries kItemGroup itself
        // and must not end the search.
        if (d.id == firstId && d.kind == ItemKind::RadioButton) {
            in = true;
        } else if (in && (d.kind != ItemKind::RadioButton || (d.style & kItemGroup))) {
            break;
        }
        if (in)
            ids.push_back(d.id);
    }
    if (dx.saving()) {
        index = -1;
        for (size_t i = 0; i < ids.size(); ++i)
            if (dx.dialog().IsDlgButtonChecked(ids[i]))
                index = int(i);
    } else {
        // An index of -1 matches no button, so the whole group is cleared.
        for (size_t i = 0; i < ids.size(); ++i)
            dx.dialog().CheckDlgButton(ids[i], int(i) == index);
    }
}

// -1 stands for no selection in both directions, as GetCurSel and SetCurSel treat it.
void ddxCBIndex(DataExchange& dx, int id, int& index)
{
    if (dx.failed())
        return;
    if (dx.saving())
        index = dx.dialog().GetCurSel(id);
    else
        dx.dialog().SetCurSel(id, index);
}

void ddxCBString(DataExchange& dx, int id, std::string& value)
{
    if (dx.failed())
        return;
    if (dx.saving()) {
        value = dx.dialog().GetDlgItemText(id);
        return;
    }
    // Selecting the matching entry sets the list's index; setting the text afterwards shows the
    // value in its own spelling. An editable box also takes a value that is not in the list, while
    // a drop list is left without a selection.
    const int i = dx.dialog().FindStringExact(id, -1, value);
    if (i >= 0)
        dx.dialog().SetCurSel(id, i);
    dx.dialog().SetDlgItemText(id, value);
}

void ddxLBIndex(DataExchange& dx, int id, int& index)
{
    // GetCurSel and SetCurSel handle combo boxes and list boxes alike, so the exchange is the
    // same.
    ddxCBIndex(dx, id, index);
}

// Checks the variable, not the field, so it has to follow the ddxText call that fills it. Does
// nothing while loading.
void ddvMaxChars(DataExchange& dx, int id, const std::string& value, int maxChars)
{
    if (dx.failed() || !dx.saving())
        return;
    // Counts UTF-16 units rather than bytes: three kana count as 3 although they take 9 bytes in
    // UTF-8.
    if (QString::fromStdString(value).size() > maxChars)
        dx.fail(id, std::to_string(maxChars) + " 文字以内で入力してください。");
}

void ddvMinMaxInt(DataExchange& dx, int id, int value, int minValue, int maxValue)
{
    if (dx.failed() || !dx.saving())
        return;
    // Both bounds belong to the allowed range.
    if (value < minValue || value > maxValue)
        dx.fail(id, std::to_string(minValue) + " から " + std::to_string(maxValue) + " までの整数を入力してください。");
}

// ---- Property sheets ------------------------------------------------------------------------

PropertyPage::PropertyPage(int templateId, std::string title) : Dialog(templateId), m_title(std::move(title))
{
    // A page without a title of its own shows its template's caption on the tab.
    if (m_title.empty())
        m_title = dialogTemplate().caption;
}

PropertyPage::PropertyPage(DlgTemplate tmpl, std::string title) : Dialog(std::move(tmpl)), m_title(std::move(title))
{
    if (m_title.empty())
        m_title = dialogTemplate().caption;
}

// Called before another page is shown and before OK or Apply; FALSE keeps this page in front.
BOOL PropertyPage::OnKillActive()
{
    return UpdateData(true);
}

// Reports success whatever OnOK did, so a page that needs to refuse must override this.
BOOL PropertyPage::OnApply()
{
    OnOK();
    return TRUE;
}

PropertySheet::PropertySheet(std::string caption, Wnd* parent, int startPage)
    : m_caption(std::move(caption)), m_startPage(startPage)
{
    setParentWnd(parent);
}

PropertySheet::~PropertySheet()
{
    if (m_endModal)
        m_endModal(IDCANCEL);
    // Cleared before the window goes, since both widgets are destroyed with it and the other
    // methods test them.
    m_tabs = nullptr;
    m_stack = nullptr;
    DestroyWindow();
}

void PropertySheet::AddPage(PropertyPage* page)
{
    // The sheet keeps the bare pointer and never deletes the page, so the page must outlive the
    // sheet.
    m_pages.push_back(page);
    page->setParentWnd(this);
    // Once the sheet is built only the tab is added; the page's widgets are made when it is first
    // activated.
    if (m_tabs)
        m_tabs->addTab(q(page->title()));
}

PropertyPage* PropertySheet::GetPage(int index) const
{
    return index >= 0 && index < int(m_pages.size()) ? m_pages[size_t(index)] : nullptr;
}

bool PropertySheet::build(QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabBar(box);
    m_stack = new QStackedWidget(box);
    l->addWidget(m_tabs);
    l->addWidget(m_stack, 1);
    // The tabs are added before the signal is connected: the first addTab makes tab 0 current,
    // which would otherwise activate page 0 ahead of the chosen start page.
    for (PropertyPage* p : m_pages)
        m_tabs->addTab(q(p->title()));
    QObject::connect(m_tabs, &QTabBar::currentChanged, [this](int i) {
        // Set while the code moves the tab itself, so that this handler does not start another
        // page change.
        if (m_switching)
            return;
        if (!SetActivePage(i)) {
            // The page being left refused: the tab goes back to it.
            m_switching = true;
            m_tabs->setCurrentIndex(m_active);
            m_switching = false;
        }
    });
    attach(box);
    box->setWindowTitle(q(m_caption));
    // The sheet fills its dialog above the dialog's own buttons, as the sheet control of a
    // template dialog does: put into the dialog's layout, or over the whole client area of a
    // dialog whose items are placed.
    if (parent) {
        if (auto* column = qobject_cast<QBoxLayout*>(parent->layout())) {
            column->insertWidget(0, box, 1);
        } else {
            box->setGeometry(parent->contentsRect());
            box->show();
        }
    }
    // The sheet is as large as its largest page, whichever page it opens on, as a sheet sizes
    // itself by all its pages' templates: each page not made yet is measured on a copy of its
    // template (its own initialisation runs only when it is first shown).
    QSize largest;
    for (PropertyPage* p : m_pages) {
        if (p->created() || p->m_templateMissing)
            continue;
        QWidget probe;
        auto* l = new QVBoxLayout(&probe);
        l->setContentsMargins(4, 4, 4, 4);
        // Only build() is called on the copy, so no OnInitDialog runs and the real page is not
        // touched.
        Dialog measure(p->m_template);
        if (measure.build(&probe, true)) {
            l->addWidget(measure.widget());
            largest = largest.expandedTo(probe.sizeHint());
        }
        measure.destroy();
    }
    // A QSize starts out invalid and stays so when no page was measured; the stack then keeps its
    // own minimum.
    if (largest.isValid())
        m_stack->setMinimumSize(m_stack->minimumSize().expandedTo(largest));
    // No page is active yet; without this, a rebuilt sheet could take the early return in
    // SetActivePage and show nothing.
    m_active = -1;
    // A start page outside the range falls back to the first one. A sheet without pages still
    // counts as built.
    const int start = m_startPage >= 0 && m_startPage < int(m_pages.size()) ? m_startPage : 0;
    return m_pages.empty() || SetActivePage(start);
}

bool PropertySheet::Create(QWidget* parent)
{
    return build(parent);
}

// The page being left is asked first, then the new page is created if needed, and only then does
// the display change. A refusal or a failed creation leaves the old page active.
bool PropertySheet::SetActivePage(int index)
{
    PropertyPage* next = GetPage(index);
    if (!next || !m_stack)
        return false;
    if (index == m_active)
        return true;
    if (PropertyPage* cur = GetActivePage(); cur && cur->created() && !cur->OnKillActive())
        return false;
    if (!next->created()) {
        auto* holder = new QWidget;
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(4, 4, 4, 4);
        if (!next->CreateChild(holder)) {
            // The holder has no parent until the stack takes it, so it must be deleted here.
            delete holder;
            return false;
        }
        l->addWidget(next->widget());
        l->addStretch(1);
        m_stack->addWidget(holder);
        // A page made after the sheet was shown may need more room than the first one did.
        if (QWidget* window = m_stack->window(); window->isVisible() && window->layout()) {
            window->layout()->activate();
            window->resize(window->size().expandedTo(window->sizeHint()));
        }
    }
    // The stack contains the holders, not the pages, hence the parent widget.
    m_stack->setCurrentWidget(next->widget()->parentWidget());
    m_active = index;
    m_switching = true;
    m_tabs->setCurrentIndex(index);
    m_switching = false;
    // Comes last, when m_active and the tab already name the new page.
    next->OnSetActive();
    return true;
}

bool PropertySheet::PressButton(int button)
{
    if (button == PSBTN_CANCEL) {
        // Cancel skips validation and reaches only the pages that were created.
        for (PropertyPage* p : m_pages)
            if (p->created())
                p->OnCancel();
        if (m_endModal)
            m_endModal(IDCANCEL);
        return true;
    }
    if (button != PSBTN_OK && button != PSBTN_APPLYNOW)
        return false;
    // The visible page has to pass its own check before any page applies its changes.
    if (PropertyPage* cur = GetActivePage(); cur && cur->created() && !cur->OnKillActive())
        return false;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        PropertyPage* p = m_pages[i];
        // Pages never opened have no widgets and are skipped. A refusal brings that page forward
        // and keeps the sheet open, though the pages before it have already applied.
        if (p->created() && !p->OnApply()) {
            SetActivePage(int(i));
            return false;
        }
    }
    if (button == PSBTN_OK && m_endModal)
        m_endModal(IDOK);
    return true;
}

// Returns IDOK or IDCANCEL, or -1 when the sheet cannot be built. The pages' widgets go with the
// window, while the page objects stay with their owner.
int PropertySheet::DoModal()
{
    if (!hasGui()) {
        log::info("ui", "property sheet \"" + m_caption + "\" cannot be shown without a display; cancelled");
        return IDCANCEL;
    }
    QWidget* parent = GetParent() ? GetParent()->widget() : QApplication::activeWindow();
    auto* window = new QDialog(parent);
    window->setWindowTitle(q(m_caption));
    auto* l = new QVBoxLayout(window);
    if (!build(window)) {   // puts the sheet into the window's column
        delete window;
        return -1;
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = new QPushButton("OK", window);
    auto* cancel = new QPushButton("キャンセル", window);
    row->addWidget(ok);
    row->addWidget(cancel);
    l->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, [this] { PressButton(PSBTN_OK); });
    QObject::connect(cancel, &QPushButton::clicked, [this] { PressButton(PSBTN_CANCEL); });
    // Esc and the close box end in QDialog's rejected signal and are treated as the cancel button.
    QObject::connect(window, &QDialog::rejected, [this] { PressButton(PSBTN_CANCEL); });
    int result = IDCANCEL;
    QEventLoop loop;
    // Captures local variables by reference, so it is cleared right after the loop. PressButton
    // calls it only if it is set, which lets a sheet embedded through Create use the same buttons.
    m_endModal = [&](int code) {
        result = code;
        window->hide();   // at once, as a dialog's end (a wait below may hold the loop)
        loop.quit();
    };
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    loop.exec();
    m_endModal = nullptr;
    m_tabs = nullptr;
    m_stack = nullptr;
    // The sheet is detached from the temporary window before that window is deleted.
    DestroyWindow();
    delete window;
    return result;
}

} // namespace kv::ui::mfc
