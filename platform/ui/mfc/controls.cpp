/*
 * Puts image lists by index, trees by handle and report lists by row on top of QPixmap and
 * QTreeWidget. A tree call finds its item by searching for the number stored on it, while a list
 * call uses the row's present position, so a list index goes stale when rows move. Selection
 * changes and double clicks go out through notify; a list's column clicks, right clicks, drags,
 * keys and label edits go through onNotify, whose answer steers the label edit. That edit runs
 * from EditLabel through a LabelEdit to endEdit, sharing m_editor and m_editRow. Widgets are held
 * by QPointer because a parent window may delete them first; calls that reach the widget need it
 * alive.
 */
#include "platform/ui/mfc/controls.h"
#include "platform/ui/qtstring_p.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTreeWidget>

#include <algorithm>

#include <utility>

namespace kv::ui::mfc {

namespace {
// Both roles are kept on column 0 of an item, whatever column is being shown or painted.
constexpr int kHandleRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole + 2;
} // namespace

// ---- Image list -----------------------------------------------------------------------------

int ImageList::Add(const QImage& image)
{
    // The image is stretched to the list's size without keeping its proportions, so every stored
    // pixmap has the size GetIconSize reports.
    m_images.push_back(QPixmap::fromImage(image.scaled(m_cx, m_cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    return int(m_images.size()) - 1;
}

bool ImageList::Replace(int index, const QImage& image)
{
    if (index < 0 || index >= GetImageCount())
        return false;
    m_images[size_t(index)] = QPixmap::fromImage(image.scaled(m_cx, m_cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return true;
}

// Removing one image moves the later ones down: with images 0, 1 and 2, removing 1 makes the old 2
// the new 1. Numbers kept by callers must follow.
bool ImageList::Remove(int index)
{
    if (index == -1) {
        m_images.clear();
        return true;
    }
    if (index < 0 || index >= GetImageCount())
        return false;
    m_images.erase(m_images.begin() + index);
    return true;
}

// An index out of range gives a null pixmap, so a row inserted with a bad image number has no
// picture but is still inserted.
QPixmap ImageList::pixmap(int index) const
{
    return index >= 0 && index < GetImageCount() ? m_images[size_t(index)] : QPixmap();
}

// ---- Tree control ---------------------------------------------------------------------------

TreeCtrl::TreeCtrl(QWidget* parent) : m_tree(new QTreeWidget(parent))
{
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    // The callback is looked up when the signal comes, so notify may be set or replaced at any
    // time after construction.
    QObject::connect(m_tree, &QTreeWidget::currentItemChanged, [this] {
        if (notify)
            notify(TVN_SELCHANGED);
    });
    QObject::connect(m_tree, &QTreeWidget::itemDoubleClicked, [this] {
        if (notify)
            notify(NM_DBLCLK);
    });
}

TreeCtrl::~TreeCtrl()
{
    // Cleared first so that signals sent while the tree is torn down do not reach the owner.
    notify = nullptr;
    // The widget may already be gone with its parent window.
    delete m_tree.data();
}

QWidget* TreeCtrl::widget() const { return m_tree; }

// Walks the whole tree in display order, so each lookup costs time in proportion to the number of
// items. Null stands for the top level (0 or TVI_ROOT) as well as for an unknown handle; callers
// that accept the top level must tell the two apart themselves.
QTreeWidgetItem* TreeCtrl::find(HTREEITEM h) const
{
    if (h == 0 || h == TVI_ROOT)
        return nullptr;
    QTreeWidgetItemIterator it(m_tree);
    for (; *it; ++it)
        if ((*it)->data(0, kHandleRole).toUInt() == h)
            return *it;
    return nullptr;
}

// Null becomes 0, the "no item" handle, which lets the navigation methods pass on Qt's answer for
// a missing parent, child or current item unchecked.
HTREEITEM TreeCtrl::handleOf(QTreeWidgetItem* item) const
{
    return item ? item->data(0, kHandleRole).toUInt() : 0;
}

HTREEITEM TreeCtrl::InsertItem(const std::string& text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after)
{
    (void)selectedImage;
    QTreeWidgetItem* p = find(parent);
    // A null p is right only for the top level. Any other parent that was not found refuses the
    // insertion instead of putting the item at the root.
    if (parent != TVI_ROOT && parent != 0 && !p)
        return 0;
    auto* item = new QTreeWidgetItem(QStringList{q(text)});
    // Deleting items does not wind the counter back, so the handle of a deleted item is not given
    // to the next one inserted.
    const HTREEITEM h = m_next++;
    item->setData(0, kHandleRole, h);
    if (m_images && image >= 0)
        item->setIcon(0, QIcon(m_images->pixmap(image)));
    const int count = p ? p->childCount() : m_tree->topLevelItemCount();
    // The end is the default, and also the place used when the item named by after is not found.
    // With three children and after naming the one at index 1, the new item goes to 2 and the old
    // third child moves to 3.
    int pos = count;
    if (after == TVI_FIRST) {
        pos = 0;
    } else if (after != TVI_LAST) {
        if (QTreeWidgetItem* a = find(after))
            pos = (p ? p->indexOfChild(a) : m_tree->indexOfTopLevelItem(a)) + 1;
    }
    if (p)
        p->insertChild(pos, item);
    else
        m_tree->insertTopLevelItem(pos, item);
    return h;
}

bool TreeCtrl::DeleteItem(HTREEITEM h)
{
    if (h == TVI_ROOT)
        return DeleteAllItems();
    QTreeWidgetItem* item = find(h);
    if (!item)
        return false;
    // The item's destructor takes it out of the tree and deletes its children, so their handles
    // stop being found too.
    delete item;
    return true;
}

bool TreeCtrl::DeleteAllItems()
{
    m_tree->clear();
    return true;
}

std::string TreeCtrl::GetItemText(HTREEITEM h) const
{
    QTreeWidgetItem* item = find(h);
    return item ? item->text(0).toStdString() : std::string();
}

bool TreeCtrl::SetItemText(HTREEITEM h, const std::string& text)
{
    QTreeWidgetItem* item = find(h);
    if (!item)
        return false;
    item->setText(0, q(text));
    return true;
}

uintptr_t TreeCtrl::GetItemData(HTREEITEM h) const
{
    QTreeWidgetItem* item = find(h);
    return item ? uintptr_t(item->data(0, kDataRole).toULongLong()) : 0;
}

bool TreeCtrl::SetItemData(HTREEITEM h, uintptr_t data)
{
    QTreeWidgetItem* item = find(h);
    if (!item)
        return false;
    item->setData(0, kDataRole, QVariant::fromValue<qulonglong>(data));
    return true;
}

HTREEITEM TreeCtrl::GetRootItem() const
{
    return handleOf(m_tree->topLevelItem(0));
}

// Together with GetNextSiblingItem this walks one level: start with TVI_ROOT or a parent's handle,
// then step on until 0 comes back.
HTREEITEM TreeCtrl::GetChildItem(HTREEITEM h) const
{
    if (h == TVI_ROOT || h == 0)
        return GetRootItem();
    QTreeWidgetItem* item = find(h);
    return item && item->childCount() ? handleOf(item->child(0)) : 0;
}

HTREEITEM TreeCtrl::GetNextSiblingItem(HTREEITEM h) const
{
    QTreeWidgetItem* item = find(h);
    if (!item)
        return 0;
    // A top-level item has no parent item, so its position has to be asked of the tree itself. In
    // both cases the last sibling gives 0: at index 2 of 3, i becomes 3, which is not below the
    // count.
    if (QTreeWidgetItem* p = item->parent()) {
        const int i = p->indexOfChild(item) + 1;
        return i < p->childCount() ? handleOf(p->child(i)) : 0;
    }
    const int i = m_tree->indexOfTopLevelItem(item) + 1;
    return i < m_tree->topLevelItemCount() ? handleOf(m_tree->topLevelItem(i)) : 0;
}

// Gives 0 both for a top-level item and for an unknown handle.
HTREEITEM TreeCtrl::GetParentItem(HTREEITEM h) const
{
    QTreeWidgetItem* item = find(h);
    return item ? handleOf(item->parent()) : 0;
}

HTREEITEM TreeCtrl::GetSelectedItem() const
{
    return handleOf(m_tree->currentItem());
}

// Selecting from code changes the current item just as the user does, so notify hears
// TVN_SELCHANGED if the current item really changes. Handle 0 clears the current item.
bool TreeCtrl::SelectItem(HTREEITEM h)
{
    if (h == 0) {
        m_tree->setCurrentItem(nullptr);
        return true;
    }
    QTreeWidgetItem* item = find(h);
    if (!item)
        return false;
    m_tree->setCurrentItem(item);
    return true;
}

bool TreeCtrl::Expand(HTREEITEM h, UINT code)
{
    QTreeWidgetItem* item = find(h);
    if (!item)
        return false;
    // Any code other than TVE_EXPAND collapses the item.
    item->setExpanded(code == TVE_EXPAND);
    return true;
}

bool TreeCtrl::ItemHasChildren(HTREEITEM h) const
{
    QTreeWidgetItem* item = find(h);
    return item && item->childCount() > 0;
}

// Counts items at every level, those under collapsed parents included.
int TreeCtrl::GetCount() const
{
    int n = 0;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        ++n;
    return n;
}

void TreeCtrl::SetImageList(const ImageList* images)
{
    // The list is not owned and is read again by each later InsertItem, so it must stay alive
    // until it is replaced or set to null. Items already inserted keep the icons they were given.
    m_images = images;
    if (images)
        m_tree->setIconSize(QSize(images->GetIconSize().cx, images->GetIconSize().cy));
}

// ---- List control ---------------------------------------------------------------------------

namespace {

// The virtual key of a Qt key, for the keys a list's parent acts on; 0 for the others.
UINT virtualKeyOf(int key)
{
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return UINT(key);   // the virtual keys of letters and digits are their upper-case codes
    // Function keys run on without gaps in both numberings: F5 is 4 past F1, which gives 0x74.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return UINT(0x70 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    default: return 0;
    }
}

// The in-place label editor: Enter or leaving it keeps the text, Escape cancels, as in a list view.
class LabelEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // Called at most once per editor; clear it to close the editor without an answer.
    std::function<void(bool keep)> done;
protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        // These keys stop here and do not reach QLineEdit or the list behind it.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
            finish(e->key() != Qt::Key_Escape);
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QLineEdit::focusOutEvent(e);
        finish(true);
    }
private:
    void finish(bool keep)
    {
        // The callback is taken out before it is called. Closing the editor can take its focus
        // away and lead back here through focusOutEvent, and the second call must find nothing to
        // do.
        if (auto f = std::exchange(done, nullptr))
            f(keep);
    }
};

// A report list whose rows the owner may paint whole, and which reports right clicks, drags
// started on a row and key presses.
class ReportList : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // While this is empty, rows are drawn by QTreeWidget as usual.
    std::function<void(DrawItem&)> ownerDraw;
    std::function<void(ListNotify::Code code, int item, UINT key)> input;
protected:
    // Gives -1 when the point lies below the rows or beside them, the value ListNotify uses for no
    // row.
    int rowAt(const QPoint& pos) const
    {
        const QModelIndex index = indexAt(pos);
        return index.isValid() ? index.row() : -1;
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        // Reported before the list acts on the key, so the row is the one current at the press:
        // Down on row 2 reports row 2, and only then does the selection move. Keys without a
        // virtual key are not reported but still reach the list.
        if (const UINT vk = virtualKeyOf(e->key()); vk && input)
            input(ListNotify::KeyDown, currentIndex().isValid() ? currentIndex().row() : -1, vk);
        QTreeWidget::keyPressEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // Only a left press on a row can become a drag; -1 leaves later moves to the usual
        // handling.
        m_pressRow = e->button() == Qt::LeftButton ? rowAt(e->position().toPoint()) : -1;
        m_pressPos = e->position().toPoint();
        m_dragging = false;
        QTreeWidget::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        // A press on a row that moves past the drag distance starts a drag (LVN_BEGINDRAG); it does
        // not sweep a selection as a press on the empty area does.
        if (m_pressRow >= 0 && (e->buttons() & Qt::LeftButton)) {
            // The distance is the sum of both axes: a move of 6 across and 4 down counts as 10.
            // m_dragging keeps it to one BeginDrag for each press.
            if (!m_dragging && (e->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
                m_dragging = true;
                if (input)
                    input(ListNotify::BeginDrag, m_pressRow, 0);
            }
            return;
        }
        QTreeWidget::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        m_pressRow = -1;
        QTreeWidget::mouseReleaseEvent(e);
        // Reported on release and after the base class has run, with the row under the pointer at
        // that moment, or -1 over the empty area.
        if (e->button() == Qt::RightButton && input)
            input(ListNotify::RightClick, rowAt(e->position().toPoint()), 0);
    }
private:
    QPoint m_pressPos;
    int m_pressRow = -1;
    bool m_dragging = false;
protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!ownerDraw)
            return QTreeWidget::drawRow(painter, option, index);
        // The base class is not called from here on, so the owner must paint everything in the
        // row, its background and selection included.
        DrawItem item;
        item.painter = painter;
        item.rect = option.rect;
        item.itemId = index.row();
        // Read from column 0, where SetItemData stores it.
        item.itemData = uintptr_t(index.siblingAtColumn(0).data(kDataRole).toULongLong());
        item.text = index.siblingAtColumn(0).data(Qt::DisplayRole).toString().toStdString();
        item.selected = selectionModel() && selectionModel()->isRowSelected(index.row(), index.parent());
        // This means the current row, whether or not the list has the keyboard focus.
        item.focused = currentIndex().row() == index.row();
        // The same painter goes on to draw the other rows, so pens, fonts or clipping the owner
        // sets must not carry over.
        painter->save();
        ownerDraw(item);
        painter->restore();
    }
};

} // namespace

ListCtrl::ListCtrl(QWidget* parent, bool icons) : m_list(new ReportList(parent)), m_icons(icons)
{
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The widget has one column even before InsertColumn is called while m_columns is still 0,
    // which is why the range checks elsewhere use max(1, m_columns).
    m_list->setColumnCount(1);
    m_list->setHeaderHidden(icons);
    QObject::connect(m_list, &QTreeWidget::itemSelectionChanged, [this] {
        // The row passed is the current one, which need not be the row whose selection changed; it
        // is -1 when there is no current row.
        if (notify)
            notify(LVN_ITEMCHANGED, m_list->currentIndex().row());
    });
    QObject::connect(m_list, &QTreeWidget::itemDoubleClicked, [this](QTreeWidgetItem* item) {
        if (notify)
            notify(NM_DBLCLK, m_list->indexOfTopLevelItem(item));
    });
    m_list->header()->setSectionsClickable(true);
    QObject::connect(m_list->header(), &QHeaderView::sectionClicked, [this](int column) {
        report({ListNotify::ColumnClick, -1, column});
    });
    // The cast holds because the constructor is the only place that sets m_list, and it makes a
    // ReportList.
    static_cast<ReportList*>(m_list.data())->input = [this](ListNotify::Code code, int item, UINT key) {
        report({code, item, -1, key});
    };
}

ListCtrl::~ListCtrl()
{
    notify = nullptr;
    onNotify = nullptr;
    // The open editor is a child of the list and dies with it. Losing focus on the way would
    // otherwise call endEdit on a control being destroyed.
    if (auto* editor = static_cast<LabelEdit*>(m_editor.data()))
        editor->done = nullptr;
    delete m_list.data();
}

QWidget* ListCtrl::widget() const { return m_list; }

int ListCtrl::InsertColumn(int col, const std::string& heading, int width)
{
    if (col < 0 || col > m_columns)
        col = m_columns;
    ++m_columns;
    m_list->setColumnCount(m_columns);
    QStringList labels;
    // The column count has already grown, so the last label read is a filler. With headings A and
    // B, adding X at 1 turns A, B, filler into A, X, B, filler, and removeLast drops the filler.
    for (int i = 0; i < m_columns; ++i)
        labels << (m_list->headerItem() ? m_list->headerItem()->text(i) : QString());
    labels.insert(col, q(heading));
    labels.removeLast();
    m_list->setHeaderLabels(labels);
    m_list->header()->resizeSection(col, width);
    // A report list whose columns have no titles is one without a column header.
    m_list->setHeaderHidden(std::all_of(labels.begin(), labels.end(), [](const QString& t) { return t.isEmpty(); }));
    return col;
}

int ListCtrl::GetColumnWidth(int col) const
{
    return col >= 0 && col < std::max(1, m_columns) ? m_list->header()->sectionSize(col) : 0;
}

bool ListCtrl::SetColumnWidth(int col, int width)
{
    if (col < 0 || col >= std::max(1, m_columns))
        return false;
    m_list->header()->resizeSection(col, width);
    return true;
}

void ListCtrl::SetOwnerDraw(std::function<void(DrawItem&)> draw)
{
    static_cast<ReportList*>(m_list.data())->ownerDraw = std::move(draw);
    // Rows already on the screen must be drawn again by the new painter; an empty function brings
    // the usual drawing back.
    m_list->viewport()->update();
}

void ListCtrl::SetSorted(bool sorted)
{
    // While sorting is on, inserting a row can move others, so callers should use the index
    // InsertItem returns. Turning it off leaves the rows in the order they have.
    m_list->setSortingEnabled(sorted);
    if (sorted)
        m_list->sortByColumn(0, Qt::AscendingOrder);
}

void ListCtrl::SetSingleSelection(bool single)
{
    m_list->setSelectionMode(single ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
}

int ListCtrl::InsertItem(int index, const std::string& text, int image)
{
    const int count = m_list->topLevelItemCount();
    // A negative index or one past the end appends. In a sorted list holding a and c, adding b at
    // the end still returns 1.
    if (index < 0 || index > count)
        index = count;
    auto* item = new QTreeWidgetItem(QStringList{q(text)});
    if (m_images && image >= 0)
        item->setIcon(0, QIcon(m_images->pixmap(image)));
    m_list->insertTopLevelItem(index, item);
    // A sorted list moves the new row to its place: the index is where it ended up, as the
    // list control reports it.
    return m_list->indexOfTopLevelItem(item);
}

bool ListCtrl::SetItemText(int index, int subItem, const std::string& text)
{
    QTreeWidgetItem* item = m_list->topLevelItem(index);
    if (!item || subItem < 0 || subItem >= std::max(1, m_columns))
        return false;
    item->setText(subItem, q(text));
    return true;
}

std::string ListCtrl::GetItemText(int index, int subItem) const
{
    QTreeWidgetItem* item = m_list->topLevelItem(index);
    return item ? item->text(subItem).toStdString() : std::string();
}

bool ListCtrl::SetItemData(int index, uintptr_t data)
{
    QTreeWidgetItem* item = m_list->topLevelItem(index);
    if (!item)
        return false;
    // Stored in 64 bits, so a pointer-sized value comes back whole from GetItemData.
    item->setData(0, kDataRole, QVariant::fromValue<qulonglong>(data));
    return true;
}

uintptr_t ListCtrl::GetItemData(int index) const
{
    QTreeWidgetItem* item = m_list->topLevelItem(index);
    return item ? uintptr_t(item->data(0, kDataRole).toULongLong()) : 0;
}

bool ListCtrl::DeleteItem(int index)
{
    QTreeWidgetItem* item = m_list->topLevelItem(index);
    if (!item)
        return false;
    // The editor must not stay open over a row that is going away; it is closed without asking the
    // parent.
    if (index == m_editRow)
        endEdit(false, false);
    delete item;
    return true;
}

bool ListCtrl::DeleteAllItems()
{
    // The edit is dropped before the rows go, so no EndLabelEdit is sent for a row about to be
    // cleared.
    endEdit(false, false);
    m_list->clear();
    return true;
}

int ListCtrl::GetItemCount() const { return m_list->topLevelItemCount(); }

int ListCtrl::GetSelectedCount() const { return int(m_list->selectedItems().size()); }

// The search begins after start, so passing each result back in lists all matches: with rows 1 and
// 4 selected, -1 gives 1, 1 gives 4 and 4 gives -1.
int ListCtrl::GetNextItem(int start, UINT flags) const
{
    for (int i = start + 1; i < GetItemCount(); ++i)
        if (!(flags & LVNI_SELECTED) || m_list->topLevelItem(i)->isSelected())
            return i;
    return -1;
}

bool ListCtrl::SetItemState(int index, UINT state, UINT mask)
{
    QTreeWidgetItem* item = m_list->topLevelItem(index);
    if (!item)
        return false;
    // The mask says which bits of state count: state 0 with mask LVIS_SELECTED deselects, and a
    // mask without that bit changes nothing yet still returns true for an existing row.
    if (mask & LVIS_SELECTED) {
        // A single-selection list moves its one selection.
        if ((state & LVIS_SELECTED) && m_list->selectionMode() == QAbstractItemView::SingleSelection)
            m_list->clearSelection();
        item->setSelected(state & LVIS_SELECTED);
    }
    return true;
}

void ListCtrl::SetImageList(const ImageList* images)
{
    m_images = images;
    if (images)
        m_list->setIconSize(QSize(images->GetIconSize().cx, images->GetIconSize().cy));
}

void ListCtrl::EditLabel(int index)
{
    // An edit still open is kept and reported first. The parent may change the rows while
    // answering, so the item is looked up only afterwards.
    endEdit(true);
    QTreeWidgetItem* item = m_list->topLevelItem(index);
    if (!item || report({ListNotify::BeginLabelEdit, index}))
        return;
    // Scrolling comes before visualItemRect, whose rectangle is in viewport coordinates and would
    // be out of place after a scroll.
    m_list->scrollToItem(item);
    auto* editor = new LabelEdit(item->text(0), m_list->viewport());
    editor->setGeometry(m_list->visualItemRect(item));
    editor->selectAll();
    editor->done = [this](bool keep) { endEdit(keep); };
    m_editor = editor;
    m_editRow = index;
    editor->show();
    editor->setFocus();
}

// Closes the editor, then tells the parent, which may refill the list while it answers.
// A row deleted under the editor cancels the edit without a word, as the list view does.
void ListCtrl::endEdit(bool keep, bool tell)
{
    auto* editor = static_cast<LabelEdit*>(m_editor.data());
    if (!editor)
        return;
    // The edit's state is cleared before the parent is told, so a parent that calls EditLabel or
    // DeleteAllItems from its answer finds no edit open.
    const int row = std::exchange(m_editRow, -1);
    // A copy of its own, since the pointer handed to the parent must stay valid throughout the
    // report.
    const std::string text = editor->text().toStdString();
    m_editor = nullptr;
    // Hiding the editor takes its focus away, which would call done and report the edit a second
    // time.
    editor->done = nullptr;
    editor->hide();
    // This often runs inside the editor's own key or focus handler, so it can be deleted only once
    // control is back in the event loop.
    editor->deleteLater();
    if (!tell || !m_list->topLevelItem(row))
        return;
    m_list->setFocus();
    // The text goes to the row edited, which is gone if the parent refilled the list meanwhile.
    const QPersistentModelIndex edited = m_list->model()->index(row, 0);
    // A cancelled edit is reported with null text and changes nothing. With no onNotify set,
    // report gives 0 and the old label stays. The persistent index follows the row if it moves
    // during the answer.
    if (report({ListNotify::EndLabelEdit, row, -1, 0, keep ? text.c_str() : nullptr}) && keep && edited.isValid())
        m_list->model()->setData(edited, q(text));
}

} // namespace kv::ui::mfc
