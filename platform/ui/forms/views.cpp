#include "platform/ui/forms/views.h"
#include "platform/ui/qtstring_p.h"
#include "platform/text/text.h"

#include <QBrush>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QItemSelectionModel>
#include <QFontMetrics>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>

namespace kv::ui::forms {

namespace {

// Label editing runs alike in both views. The before-event may refuse the edit.
template <class View>
bool labelEditAllowed(View& view)
{
    int cancel = 0;
    if (view.beforeLabelEdit)
        view.beforeLabelEdit(view, cancel);
    return !cancel;
}

// The after-event sees (and may change) the typed text, or refuse it; nullopt (Esc) is never taken.
template <class View>
bool labelTextTaken(View& view, std::optional<std::string>& text)
{
    int cancel = 0;
    if (view.afterLabelEdit)
        view.afterLabelEdit(view, cancel, text);
    return !cancel && text.has_value();
}

// A row is editable only while it is edited; the flag change is no edit of the user's.
void setEditable(QTreeWidgetItem* item, bool on, bool& syncing)
{
    Qt::ItemFlags flags = item->flags();
    flags.setFlag(Qt::ItemIsEditable, on);
    syncing = true;
    item->setFlags(flags);
    syncing = false;
}

// A list row hands the view its texts from its item when the view asks for them. The view asks
// only for the rows it lays out and paints, so a long list converts the texts of the rows on
// screen, not of every row, and a new row's texts cost nothing until then. A text put into the
// row from the Qt side (a label edit, code setting the cell) is kept by the row and shown until
// the item's own texts are synced again.
class ListRow final : public QTreeWidgetItem {
public:
    explicit ListRow(ListItem& owner) : QTreeWidgetItem(QTreeWidgetItem::UserType), m_owner(owner) {}

    ListItem& owner() const { return m_owner; }

    QVariant data(int column, int role) const override
    {
        if (role == Qt::DecorationRole && column == 0) {
            if (const ListView* view = m_owner.view()) {
                const QIcon icon = view->pictureOf(m_owner);
                if (!icon.isNull())
                    return icon;
            }
            return {};
        }
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QTreeWidgetItem::data(column, role);
        if (column >= 0 && size_t(column) < m_typed.size() && m_typed[size_t(column)].isValid())
            return m_typed[size_t(column)];
        if (column == 0)
            return q(m_owner.text);
        if (column > 0 && size_t(column) <= m_owner.subItems.size())
            return q(m_owner.subItems[size_t(column) - 1]);
        return {};
    }

    void setData(int column, int role, const QVariant& value) override
    {
        if (role != Qt::DisplayRole && role != Qt::EditRole) {
            QTreeWidgetItem::setData(column, role, value);
            return;
        }
        if (column < 0)
            return;
        if (m_typed.size() <= size_t(column))
            m_typed.resize(size_t(column) + 1);
        m_typed[size_t(column)] = value.isValid() ? value : QVariant(QString());
        changed();
    }

    // The item's texts changed (or are to be shown again in place of typed ones).
    void itemTextsChanged()
    {
        m_typed.clear();
        changed();
    }

private:
    // The whole row changed, told as the widget's own model tells it (the base class's notice
    // covers only the columns it holds texts of: none here).
    void changed()
    {
        QTreeWidget* t = treeWidget();
        if (!t || t->columnCount() == 0)
            return;
        emit t->model()->dataChanged(t->indexFromItem(this, 0), t->indexFromItem(this, t->columnCount() - 1));
    }

    ListItem& m_owner;
    std::vector<QVariant> m_typed;
};

// A tree node's row knows its node, so that a row the view names (clicked, current, selected) is
// found at once.
class NodeRow final : public QTreeWidgetItem {
public:
    NodeRow(Node& node, const QString& text) : QTreeWidgetItem(QStringList{text}, QTreeWidgetItem::UserType + 1), m_node(node) {}
    Node& node() const { return m_node; }

private:
    Node& m_node;
};

// The tree's widget. Its selection is the highlighted node, and only a click (a press and a
// release on one node) or a key moves it, as on the tree control: a press, a sweep with the
// button down or a drag begun from a press leaves the highlight on the node it was on, so a
// refused drag leaves nothing highlighted that the tree does not name. A key that moves the
// highlight is told (keyChose) once the view has moved it.
class TreeWidget final : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    std::function<void(QTreeWidgetItem*)> keyChose;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override
    {
        if (event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove
                      || event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick))
            return QItemSelectionModel::NoUpdate;
        return QTreeWidget::selectionCommand(index, event);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        QTreeWidget::mousePressEvent(e);
        // The press moved the focus mark to the node pressed; the keys go on from the highlight.
        focusTheHighlight();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (e->buttons() == Qt::NoButton)
            QTreeWidget::mouseMoveEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        QTreeWidgetItem* before = highlighted();
        QPointer<QTreeWidget> alive(this);
        QTreeWidget::keyPressEvent(e);
        if (!alive)
            return;
        if (QTreeWidgetItem* after = highlighted(); after && after != before && keyChose)
            keyChose(after);
    }

private:
    QTreeWidgetItem* highlighted() const
    {
        const QList<QTreeWidgetItem*> items = selectedItems();
        return items.isEmpty() ? nullptr : items.front();
    }
    void focusTheHighlight()
    {
        QTreeWidgetItem* h = highlighted();
        if (h && currentItem() != h)
            selectionModel()->setCurrentIndex(indexFromItem(h), QItemSelectionModel::NoUpdate);
    }
};

// The list's widget. What the widget selects on a change made in code (a row chosen, or found by
// the first letters typed) is that row alone, whatever keys are held meanwhile: the widget's own
// rule reads the keyboard, and took Ctrl held for a menu shortcut as a toggle of the row.
class ListViewWidget final : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override
    {
        if (!event && selectionMode() != NoSelection)
            return QItemSelectionModel::ClearAndSelect
                 | (selectionBehavior() == SelectRows ? QItemSelectionModel::Rows : QItemSelectionModel::NoUpdate);
        return QTreeWidget::selectionCommand(index, event);
    }
};

// Opens the row's editor where the user can see it.
void beginLabelEdit(QWidget* view, QTreeWidgetItem* item, bool& syncing)
{
    setEditable(item, true, syncing);
    auto* t = static_cast<QTreeWidget*>(view);
    if (t->isVisible())
        t->editItem(item, 0);
}
} // namespace

// ---- TreeView --------------------------------------------------------------------------------

int Node::index() const
{
    const auto& v = m_tree->m_nodes;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].get() == this)
            return int(i) + 1;
    return 0;
}

void Node::setExpanded(bool v)
{
    if (v == m_expanded)
        return;
    m_expanded = v;
    m_tree->syncItem(*this);
}

void Node::setImage(int i)
{
    image = i;
    m_tree->syncItem(*this);
}

void Node::setText(const std::string& t)
{
    text = t;
    m_tree->syncItem(*this);
    m_tree->placeSorted(*this);
}

Node* Node::next() const
{
    const auto& sib = m_parent ? m_parent->m_children : m_tree->roots();
    auto it = std::find(sib.begin(), sib.end(), this);
    return it != sib.end() && it + 1 != sib.end() ? *(it + 1) : nullptr;
}

Node* Node::previous() const
{
    const auto& sib = m_parent ? m_parent->m_children : m_tree->roots();
    auto it = std::find(sib.begin(), sib.end(), this);
    return it != sib.end() && it != sib.begin() ? *(it - 1) : nullptr;
}

void Node::ensureVisible()
{
    for (Node* p = m_parent; p; p = p->m_parent)
        p->setExpanded(true);
    static_cast<QTreeWidget*>(m_tree->widget())->scrollToItem(m_item);
}

TreeView::TreeView(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    auto* t = new TreeWidget(parentWidget());
    t->setHeaderHidden(true);
    // A node's text is never cut: the column is as wide as its widest node, and a tree narrower
    // than that scrolls sideways, as the tree control does.
    t->header()->setStretchLastSection(false);
    t->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QObject::connect(t, &QTreeWidget::itemClicked, t, [this](QTreeWidgetItem* it, int) {
        if (!m_syncing)
            clickNode(fromItem(it));
    });
    t->keyChose = [this](QTreeWidgetItem* it) {
        if (Node* n = fromItem(it); n && !m_syncing && nodeClick)
            nodeClick(*this, *n);
    };
    QObject::connect(t, &QTreeWidget::itemCollapsed, t, [this](QTreeWidgetItem* it) {
        Node* n = fromItem(it);
        if (m_syncing || !n)
            return;
        n->m_expanded = false;
        if (collapse)
            collapse(*this, *n);
    });
    QObject::connect(t, &QTreeWidget::itemExpanded, t, [this](QTreeWidgetItem* it) {
        Node* n = fromItem(it);
        if (m_syncing || !n)
            return;
        n->m_expanded = true;
        if (expand)
            expand(*this, *n);
    });
    QObject::connect(t, &QTreeWidget::itemChanged, t, [this](QTreeWidgetItem* it, int) {
        if (!m_syncing && m_editing && m_editing->m_item == it)
            finishLabelEdit(it->text(0).toStdString());
    });
    setWidget(t);
}

TreeView::~TreeView() = default;

std::vector<Node*> TreeView::roots() const
{
    std::vector<Node*> out;
    auto* t = static_cast<QTreeWidget*>(widget());
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        if (Node* n = fromItem(t->topLevelItem(i)))
            out.push_back(n);
    return out;
}

Node* TreeView::fromItem(QTreeWidgetItem* it) const
{
    if (!it || it->type() != QTreeWidgetItem::UserType + 1)
        return nullptr;
    Node& n = static_cast<NodeRow*>(it)->node();
    return n.m_tree == this ? &n : nullptr;
}

Node* TreeView::node(int i) const { return i >= 1 && i <= count() ? m_nodes[size_t(i - 1)].get() : nullptr; }

Node* TreeView::node(const std::string& key) const
{
    if (key.empty())
        return nullptr;
    for (const auto& n : m_nodes)
        if (n->key == key)
            return n.get();
    return nullptr;
}

Node* TreeView::add(Node* rel, int relationship, const std::string& key, const std::string& text, int image)
{
    if (node(key))
        return nullptr;
    if (rel && rel->m_tree != this)
        return nullptr;
    auto* t = static_cast<QTreeWidget*>(widget());
    auto n = std::make_unique<Node>();
    n->m_tree = this;
    n->key = key;
    n->text = text;
    n->image = image;
    n->m_item = new NodeRow(*n, q(text));
    applyImage(*n);
    Node* parent = nullptr;
    std::vector<Node*>* siblings = nullptr;
    int pos = 0;
    m_syncing = true;
    if (!rel) {
        t->addTopLevelItem(n->m_item);
    } else if (relationship == kTvwChild) {
        parent = rel;
        rel->m_item->addChild(n->m_item);
        siblings = &rel->m_children;
        pos = int(siblings->size());
    } else {
        parent = rel->m_parent;
        QTreeWidgetItem* pItem = parent ? parent->m_item : t->invisibleRootItem();
        int relPos = pItem->indexOfChild(rel->m_item);
        int at = relationship == kTvwFirst ? 0
               : relationship == kTvwLast ? pItem->childCount()
               : relationship == kTvwNext ? relPos + 1
                                          : relPos;
        pItem->insertChild(at, n->m_item);
        if (parent) {
            siblings = &parent->m_children;
            pos = at;
        }
    }
    m_syncing = false;
    n->m_parent = parent;
    if (siblings)
        siblings->insert(siblings->begin() + pos, n.get());
    m_nodes.push_back(std::move(n));
    Node* added = m_nodes.back().get();
    placeSorted(*added);
    return added;
}

void TreeView::placeSorted(Node& n)
{
    if (!m_sorted)
        return;
    Node* parent = n.m_parent;
    std::vector<Node*> level = parent ? parent->m_children : roots();
    std::vector<Node*> order = level;
    std::stable_sort(order.begin(), order.end(),
                     [](const Node* a, const Node* b) { return kv::text::compareNoCase(a->text, b->text) < 0; });
    if (order == level)
        return;
    auto* t = static_cast<QTreeWidget*>(widget());
    QTreeWidgetItem* pItem = parent ? parent->m_item : t->invisibleRootItem();
    Node* selected = selectedItem();
    m_syncing = true;
    pItem->takeChildren();
    for (Node* c : order)
        pItem->addChild(c->m_item);
    if (parent)
        parent->m_children = order;
    // Taking items out of the widget forgets their expansion and the highlight: put them back.
    for (Node* c : order)
        reapplyExpansion(*c);
    m_syncing = false;
    setSelectedItem(selected);
}

void TreeView::reapplyExpansion(Node& n)
{
    n.m_item->setExpanded(n.m_expanded);
    for (Node* c : n.m_children)
        reapplyExpansion(*c);
}

void TreeView::setSorted(bool on)
{
    m_sorted = on;
    if (!on)
        return;
    // Sorting a level a second time finds it in order and changes nothing.
    for (const auto& n : m_nodes)
        placeSorted(*n);
}

void TreeView::detach(Node* n)
{
    for (Node* c : std::vector<Node*>(n->m_children))
        detach(c);
    if (m_drop == n)
        m_drop = nullptr;
    if (m_editing == n)
        m_editing = nullptr;
    auto it = std::find_if(m_nodes.begin(), m_nodes.end(), [&](auto& p) { return p.get() == n; });
    if (it != m_nodes.end())
        m_nodes.erase(it);
}

void TreeView::remove(Node* n)
{
    if (!n || n->m_tree != this)
        return;
    // A removed highlighted node leaves nothing highlighted (the view would pass the highlight
    // on to a neighbour the tree never chose).
    for (Node* h = selectedItem(); h; h = h->m_parent)
        if (h == n) {
            setSelectedItem(nullptr);
            break;
        }
    if (n->m_parent) {
        auto& s = n->m_parent->m_children;
        s.erase(std::remove(s.begin(), s.end(), n), s.end());
    }
    m_syncing = true;
    delete n->m_item;   // deletes the subtree's items
    m_syncing = false;
    detach(n);
}

void TreeView::clear()
{
    m_syncing = true;
    static_cast<QTreeWidget*>(widget())->clear();
    m_syncing = false;
    m_nodes.clear();
    m_drop = m_editing = nullptr;
}

void TreeView::syncItem(Node& n)
{
    m_syncing = true;
    n.m_item->setText(0, q(n.text));
    n.m_item->setExpanded(n.m_expanded);
    applyImage(n);
    m_syncing = false;
}

void TreeView::applyImage(Node& n)
{
    const bool pictured =
        n.image >= 1 && std::size_t(n.image) <= m_images.size() && !m_images[std::size_t(n.image - 1)].isNull();
    n.m_item->setIcon(0, pictured ? QIcon(QPixmap::fromImage(m_images[std::size_t(n.image - 1)])) : QIcon());
}

void TreeView::setImageList(std::vector<QImage> images)
{
    m_images = std::move(images);
    for (const auto& n : m_nodes)
        syncItem(*n);
}

Node* TreeView::selectedItem() const
{
    auto* t = static_cast<QTreeWidget*>(widget());
    if (!t)
        return nullptr;
    const QModelIndexList rows = t->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? nullptr : fromItem(t->itemFromIndex(rows.front()));
}

void TreeView::setSelectedItem(Node* n)
{
    if (n && n->m_tree != this)
        return;
    m_syncing = true;
    // The view's own way: it also sets where its keys go on from.
    static_cast<QTreeWidget*>(widget())->setCurrentItem(n ? n->m_item : nullptr);
    m_syncing = false;
}

void TreeView::setDropHighlight(Node* n)
{
    if (m_drop)
        m_drop->m_item->setBackground(0, QBrush());
    m_drop = n;
    if (n)
        n->m_item->setBackground(0, widget()->palette().highlight());
}

Node* TreeView::hitTest(int x, int y) const
{
    auto* t = static_cast<QTreeWidget*>(widget());
    QPoint p = t->viewport()->mapFrom(t, QPoint(fromScale(x), fromScale(y, true)));
    return fromItem(t->itemAt(p));
}

void TreeView::clickNode(Node* n)
{
    if (!n)
        return;
    setSelectedItem(n);
    if (nodeClick)
        nodeClick(*this, *n);
}

bool TreeView::startLabelEdit()
{
    Node* selected = selectedItem();
    if (!selected || !labelEditAllowed(*this))
        return false;
    m_editing = selected;
    beginLabelEdit(widget(), m_editing->m_item, m_syncing);
    return true;
}

bool TreeView::finishLabelEdit(std::optional<std::string> text)
{
    Node* n = m_editing;
    if (!n)
        return false;
    m_editing = nullptr;
    const bool taken = labelTextTaken(*this, text);
    if (taken)
        n->text = *text;
    setEditable(n->m_item, false, m_syncing);
    syncItem(*n);
    if (taken)
        placeSorted(*n);
    return taken;
}

// ---- ListView -----------------------------------------------------------------------------------

bool ListItem::selected() const
{
    // A row still waiting in a fill is in no view and selected in none. The row's own mark is the
    // view's: the widget sets it from every change of its selection (a count over a long list
    // asks each row).
    return m_item && m_item->treeWidget() && m_item->isSelected();
}

int ListItem::index() const
{
    const auto& v = m_view->m_items;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].get() == this)
            return int(i) + 1;
    return 0;
}

ListView::ListView(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    auto* t = new ListViewWidget(parentWidget());
    t->setRootIsDecorated(false);
    // The rows' captions (and their selection) stand in the first column, which the widget has
    // before the list adds any; the header shows once the list has columns of its own.
    t->setColumnCount(1);
    t->setHeaderHidden(true);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setAllColumnsShowFocus(true);
    // The view selects as a click does (Ctrl toggles, Shift takes a range, a press on an
    // unselected row takes it at once so that a drag begun from it carries it): the click's events
    // follow once it has.
    QObject::connect(t, &QTreeWidget::itemClicked, t, [this](QTreeWidgetItem* it, int) {
        if (ListItem* item = fromItem(it); item && !m_syncing)
            itemClicked(*item);
    });
    // A click on a column's header is the list's ColumnClick (the tree widget's header takes no
    // clicks unless told to).
    t->header()->setSectionsClickable(true);
    QObject::connect(t->header(), &QHeaderView::sectionClicked, t, [this](int i) { clickColumn(i + 1); });
    QObject::connect(t, &QTreeWidget::itemChanged, t, [this](QTreeWidgetItem* it, int) {
        if (!m_syncing && m_editing && m_editing->m_item == it)
            finishLabelEdit(it->text(0).toStdString());
    });
    setWidget(t);
}

ListView::~ListView()
{
    for (QTreeWidgetItem* row : m_pending)
        delete row;
    // The rows read their texts from the items: they go first.
    if (auto* t = static_cast<QTreeWidget*>(widget())) {
        m_syncing = true;
        t->clear();
    }
}

void ListView::setViewStyle(int style)
{
    if (style < kLvwIcon || style > kLvwReport)
        return;
    m_style = style;
    flush();
    auto* t = static_cast<QTreeWidget*>(widget());
    const bool report = style == kLvwReport;
    t->setHeaderHidden(!report || columnCount() == 0);
    for (int c = 1; c < columnCount(); ++c)
        t->setColumnHidden(c, !report);
    const int icon = style == kLvwIcon ? 32 : 16;
    t->setIconSize(QSize(icon, icon));
    // The icon view shows the items' large pictures, the others their small ones.
    if (!m_icons.empty() || !m_smallIcons.empty())
        for (auto& it : m_items)
            sync(*it);
}

ColumnHeader& ListView::addColumn(const std::string& text, int width, const std::string& tag)
{
    auto c = std::make_unique<ColumnHeader>();
    c->text = text;
    c->width = width;
    c->tag = tag;
    c->index = columnCount() + 1;
    m_columns.push_back(std::move(c));
    if (!m_filling)
        showColumns();
    return *m_columns.back();
}

void ListView::showColumns()
{
    if (m_shownColumns == columnCount())
        return;
    // A shown list lays itself out again for every column it gains: the new ones enter at once.
    auto* t = static_cast<QTreeWidget*>(widget());
    QStringList labels;
    for (auto& h : m_columns)
        labels << q(h->text);
    t->setColumnCount(columnCount());
    t->setHeaderLabels(labels);
    t->setHeaderHidden(m_style != kLvwReport);
    for (int c = m_shownColumns; c < columnCount(); ++c) {
        t->setColumnWidth(c, m_columns[size_t(c)]->width);
        if (m_style != kLvwReport && c > 0)
            t->setColumnHidden(c, true);
    }
    m_shownColumns = columnCount();
}

ColumnHeader* ListView::column(int i) { return i >= 1 && i <= columnCount() ? m_columns[size_t(i - 1)].get() : nullptr; }

void ListView::setColumnText(int i, const std::string& text)
{
    flush();
    if (ColumnHeader* c = column(i)) {
        c->text = text;
        static_cast<QTreeWidget*>(widget())->headerItem()->setText(i - 1, q(text));
    }
}

void ListView::setColumnWidth(int i, int width)
{
    flush();
    if (ColumnHeader* c = column(i)) {
        c->width = width;
        static_cast<QTreeWidget*>(widget())->setColumnWidth(i - 1, width);
    }
}

void ListView::widenColumnToFit(int i)
{
    flush();
    ColumnHeader* c = column(i);
    if (!c)
        return;
    auto* t = static_cast<QTreeWidget*>(widget());
    const QFontMetrics metrics(t->font());
    // The view's own margins around a cell's text: its focus frame on either side and a little air.
    const int margins = 2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1) + 6;
    int needed = 0;
    for (const auto& item : m_items)
        if (item->m_item)
            needed = std::max(needed, metrics.horizontalAdvance(item->m_item->data(i - 1, Qt::DisplayRole).toString()) + margins);
    if (needed > t->columnWidth(i - 1))
        setColumnWidth(i, needed);
}

ListItem* ListView::fromItem(QTreeWidgetItem* it) const
{
    if (!it || it->type() != QTreeWidgetItem::UserType)
        return nullptr;
    ListItem& item = static_cast<ListRow*>(it)->owner();
    return item.m_view == this ? &item : nullptr;
}

ListItem* ListView::item(int i) const { return i >= 1 && i <= count() ? m_items[size_t(i - 1)].get() : nullptr; }

ListItem* ListView::add(int at, const std::string& key, const std::string& text)
{
    return add(at, key, text, {});
}

ListItem* ListView::add(int at, const std::string& key, const std::string& text, std::vector<std::string> subItems)
{
    if (!key.empty())
        for (auto& i : m_items)
            if (i->key == key)
                return nullptr;
    if (at < 1 || at > count() + 1)
        at = count() + 1;
    auto it = std::make_unique<ListItem>();
    it->m_view = this;
    it->key = key;
    it->text = text;
    it->subItems = std::move(subItems);
    it->m_item = new ListRow(*it);
    bool inserted = false;
    if (m_filling && at == count() + 1) {
        m_pending.push_back(it->m_item);
    } else {
        flush();
        m_syncing = true;
        static_cast<QTreeWidget*>(widget())->insertTopLevelItem(at - 1, it->m_item);
        m_syncing = false;
        inserted = true;
    }
    ListItem* raw = it.get();
    const bool beforeOthers = at <= count();
    m_items.insert(m_items.begin() + (at - 1), std::move(it));
    // A row put in the middle of a selected block joins it in the view's selection, though the
    // view tells nobody (nor the row's own mark): it is taken out.
    if (inserted && beforeOthers) {
        auto* t = static_cast<QTreeWidget*>(widget());
        const QModelIndex row = t->indexFromItem(raw->m_item);
        if (t->selectionModel()->rowIntersectsSelection(row.row(), row.parent())) {
            m_syncing = true;
            t->selectionModel()->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            m_syncing = false;
        }
    }
    return raw;
}

void ListView::remove(int i)
{
    ListItem* it = item(i);
    if (!it)
        return;
    flush();
    auto* t = static_cast<QTreeWidget*>(widget());
    // A removed focused item leaves no item focused (the view would pass the focus, and in a
    // single-row list the selection, on to a neighbour).
    if (t->currentItem() == it->m_item) {
        m_syncing = true;
        t->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        m_syncing = false;
    }
    if (m_editing == it)
        m_editing = nullptr;
    m_syncing = true;
    delete it->m_item;
    m_syncing = false;
    m_items.erase(m_items.begin() + (i - 1));
}

void ListView::clear()
{
    for (QTreeWidgetItem* row : m_pending)
        delete row;
    m_pending.clear();
    m_syncing = true;
    static_cast<QTreeWidget*>(widget())->clear();
    m_syncing = false;
    m_items.clear();
    m_editing = nullptr;
}

void ListView::beginFill() { m_filling = true; }

void ListView::endFill()
{
    m_filling = false;
    flush();
}

void ListView::flush()
{
    showColumns();
    if (m_pending.empty())
        return;
    auto* t = static_cast<QTreeWidget*>(widget());
    const QList<QTreeWidgetItem*> rows(m_pending.begin(), m_pending.end());
    m_pending.clear();
    m_syncing = true;
    t->addTopLevelItems(rows);
    m_syncing = false;
}

void ListView::sync(ListItem& it)
{
    flush();
    m_syncing = true;
    static_cast<ListRow*>(it.m_item)->itemTextsChanged();
    m_syncing = false;
}

void ListView::setSubItem(ListItem& it, int i, const std::string& text)
{
    if (i < 1)
        return;
    if (int(it.subItems.size()) < i)
        it.subItems.resize(size_t(i));
    it.subItems[size_t(i - 1)] = text;
    sync(it);
}

void ListView::setText(ListItem& it, const std::string& text)
{
    it.text = text;
    sync(it);
}

void ListView::setIcons(ListItem& it, int icon, int smallIcon)
{
    it.icon = icon;
    it.smallIcon = smallIcon;
    sync(it);
}

namespace {
std::vector<QIcon> iconsOf(const std::vector<QImage>& images)
{
    std::vector<QIcon> icons;
    icons.reserve(images.size());
    for (const QImage& img : images)
        icons.push_back(img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img)));
    return icons;
}
} // namespace

void ListView::setImageLists(std::vector<QImage> icons, std::vector<QImage> smallIcons)
{
    m_icons = iconsOf(icons);
    m_smallIcons = iconsOf(smallIcons);
    for (auto& it : m_items)
        sync(*it);
}

QIcon ListView::pictureOf(const ListItem& it) const
{
    const bool large = m_style == kLvwIcon;
    const int n = large ? it.icon : it.smallIcon;
    const auto& list = large ? m_icons : m_smallIcons;
    return n >= 1 && std::size_t(n) <= list.size() ? list[std::size_t(n - 1)] : QIcon();
}

void ListView::setMultiSelect(bool v)
{
    m_multi = v;
    static_cast<QTreeWidget*>(widget())->setSelectionMode(v ? QAbstractItemView::ExtendedSelection
                                                            : QAbstractItemView::SingleSelection);
}

void ListView::setSelected(ListItem& it, bool v)
{
    if (it.m_view != this)
        return;
    flush();
    // Selecting through the view's selection model costs a merge of ranges: only on a change.
    if (it.selected() == v && (!v || m_multi))
        return;
    auto* t = static_cast<QTreeWidget*>(widget());
    const auto how = !v ? QItemSelectionModel::Deselect : m_multi ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect;
    m_syncing = true;
    t->selectionModel()->select(t->indexFromItem(it.m_item), how | QItemSelectionModel::Rows);
    m_syncing = false;
}

ListItem* ListView::selectedItem() const
{
    auto* t = static_cast<QTreeWidget*>(widget());
    return t ? fromItem(t->currentItem()) : nullptr;
}

void ListView::setSelectedItem(ListItem* it)
{
    if (it && it->m_view != this)
        return;
    flush();
    m_syncing = true;
    // The view's own way, which selects the row alone and makes it where a Shift+click or
    // Shift+arrow takes its range from, as a click does.
    static_cast<QTreeWidget*>(widget())->setCurrentItem(it ? it->m_item : nullptr);
    m_syncing = false;
}

void ListView::setCurrentItem(ListItem* it)
{
    if (it && it->m_view != this)
        return;
    flush();
    auto* t = static_cast<QTreeWidget*>(widget());
    m_syncing = true;
    t->selectionModel()->setCurrentIndex(it ? t->indexFromItem(it->m_item) : QModelIndex(), QItemSelectionModel::NoUpdate);
    m_syncing = false;
}

void ListView::setFullRowSelect(bool on)
{
    m_fullRow = on;
    auto* t = static_cast<QTreeWidget*>(widget());
    t->setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    t->setAllColumnsShowFocus(on);
}

void ListView::clickItem(ListItem* it, int shift)
{
    if (!it || it->m_view != this)
        return;
    ListItem* from = selectedItem();
    if (m_multi && (shift & kCtrlMask)) {
        setSelected(*it, !it->selected());
        setCurrentItem(it);
    } else if (m_multi && (shift & kShiftMask) && from) {
        auto* t = static_cast<QTreeWidget*>(widget());
        const int a = from->index(), b = it->index();
        const QItemSelection rows(t->model()->index(std::min(a, b) - 1, 0), t->model()->index(std::max(a, b) - 1, 0));
        m_syncing = true;
        t->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_syncing = false;
        setCurrentItem(it);
    } else {
        setSelectedItem(it);
    }
    itemClicked(*it);
}

void ListView::itemClicked(ListItem& it)
{
    if (itemClick)
        itemClick(*this, it);
    fireClick();
}

void ListView::clickColumn(int i)
{
    if (ColumnHeader* c = column(i); c && columnClick)
        columnClick(*this, *c);
}

ListItem* ListView::hitTest(int x, int y) const
{
    auto* t = static_cast<QTreeWidget*>(widget());
    QPoint p = t->viewport()->mapFrom(t, QPoint(fromScale(x), fromScale(y, true)));
    // Without full-row select only the first column takes the click.
    if (!m_fullRow && t->columnAt(p.x()) > 0)
        return nullptr;
    return fromItem(t->itemAt(p));
}

bool ListView::startLabelEdit()
{
    ListItem* focused = selectedItem();
    if (!focused || !labelEditAllowed(*this))
        return false;
    flush();
    m_editing = focused;
    beginLabelEdit(widget(), m_editing->m_item, m_syncing);
    return true;
}

bool ListView::finishLabelEdit(std::optional<std::string> text)
{
    ListItem* it = m_editing;
    if (!it)
        return false;
    m_editing = nullptr;
    const bool taken = labelTextTaken(*this, text);
    if (taken)
        it->text = *text;
    setEditable(it->m_item, false, m_syncing);
    sync(*it);
    return taken;
}

} // namespace kv::ui::forms
