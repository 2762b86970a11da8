#pragma once
// Tree and list views with the node and item semantics the card windows rely on.

#include "platform/ui/forms/forms.h"

#include <QIcon>
#include <QImage>

#include <vector>

class QTreeWidgetItem;

namespace kv::ui::forms {

// Relationship of Nodes.Add.
inline constexpr int kTvwFirst = 0;
inline constexpr int kTvwLast = 1;
inline constexpr int kTvwNext = 2;
inline constexpr int kTvwPrevious = 3;
inline constexpr int kTvwChild = 4;

class TreeView;

struct Node {
    std::string key, text, tag;
    int image = 0;       // 1-based picture of the tree's image list; 0 none (see setImage)
    int index() const;   // 1-based position in creation order; renumbers after removals
    bool expanded() const { return m_expanded; }
    void setExpanded(bool v);
    void setText(const std::string& t);
    // Changes the picture and shows it at once (a plain assignment to image shows at the next
    // change of the node).
    void setImage(int i);
    Node* parent() const { return m_parent; }
    Node* child() const { return m_children.empty() ? nullptr : m_children.front(); }
    int children() const { return int(m_children.size()); }
    Node* next() const;
    Node* previous() const;
    void ensureVisible();

private:
    friend class TreeView;
    TreeView* m_tree = nullptr;
    Node* m_parent = nullptr;
    std::vector<Node*> m_children;
    bool m_expanded = false;
    QTreeWidgetItem* m_item = nullptr;
};

class TreeView : public Control {
public:
    TreeView(Form& f, const std::string& name, int index, Control* container);
    ~TreeView() override;

    std::function<void(TreeView&, Node&)> nodeClick, collapse, expand;
    std::function<void(TreeView&, int& cancel)> beforeLabelEdit;
    // newString is empty (nullopt) when the edit was abandoned with Esc.
    std::function<void(TreeView&, int& cancel, std::optional<std::string>& newString)> afterLabelEdit;

    // Nodes.Add(relative, relationship, key, text, image); nullptr when the key is taken or the
    // relative is not in this tree.
    Node* add(Node* relative, int relationship, const std::string& key, const std::string& text, int image = 0);
    // Removes the node and its subtree.
    void remove(Node* node);
    void clear();
    int count() const { return int(m_nodes.size()); }
    Node* node(int oneBased) const;
    Node* node(const std::string& key) const;
    std::vector<Node*> roots() const;

    // The highlighted node: the tree's selection, held by the view. A click on a node (a press and
    // a release on it) or a key that moves the highlight selects the node and fires NodeClick; a
    // press, a move with the button down or a drag that starts from a press leaves it where it is.
    Node* selectedItem() const;
    // Selecting in code fires no NodeClick.
    void setSelectedItem(Node* n);
    Node* dropHighlight() const { return m_drop; }
    void setDropHighlight(Node* n);
    // In this control's scale units.
    Node* hitTest(int x, int y) const;
    // A user's click on a node: selects it and fires NodeClick.
    void clickNode(Node* n);

    // Sorted (the tree control's alphabetical sort): siblings stay in the order of their texts,
    // compared ignoring case, after every add, text change and label edit; nodes of equal text keep
    // the order they came in. Turning it on sorts the whole tree once.
    bool sorted() const { return m_sorted; }
    void setSorted(bool on);

    // The pictures drawn before the nodes' texts: a node's image n (1-based) takes the n-th; 0, a
    // number past the list or an empty picture draws none. Setting it redraws every node.
    void setImageList(std::vector<QImage> images);
    const std::vector<QImage>& imageList() const { return m_images; }

    // Label editing of the selected node.
    bool startLabelEdit();
    bool editing() const { return m_editing != nullptr; }
    // Ends the edit with the typed text (nullopt = Esc). Returns true when the text was taken.
    bool finishLabelEdit(std::optional<std::string> text);

private:
    friend struct Node;
    void syncItem(Node& n);
    void applyImage(Node& n);
    // Moves the node to its place among its siblings by text (sorted trees only).
    void placeSorted(Node& n);
    void reapplyExpansion(Node& n);
    Node* fromItem(QTreeWidgetItem* it) const;
    void detach(Node* n);
    std::vector<std::unique_ptr<Node>> m_nodes;
    Node* m_drop = nullptr;
    Node* m_editing = nullptr;
    bool m_syncing = false;
    bool m_sorted = false;
    std::vector<QImage> m_images;
};

// ListView.View: what the items show. Report is the only one with columns and a header; the
// other three show each item's caption (icons of 32 pixels, or 16).
inline constexpr int kLvwIcon = 0;
inline constexpr int kLvwSmallIcon = 1;
inline constexpr int kLvwList = 2;
inline constexpr int kLvwReport = 3;

class ListView;

struct ListItem {
    std::string key, text, tag;
    std::vector<std::string> subItems;  // SubItems(1..)
    // Whether the row is painted selected: the view holds the selection, whoever changed it (the
    // mouse with or without Ctrl or Shift, the keys, Ctrl+A, code through ListView::setSelected).
    bool selected() const;
    // Pictures of the view's image lists, 1-based; 0 none: `icon` in the icon view, `smallIcon`
    // in the others (set them with ListView::setIcons so that a shown row redraws).
    int icon = 0, smallIcon = 0;
    int index() const;                   // 1-based
    std::string subItem(int i) const { return i >= 1 && i <= int(subItems.size()) ? subItems[size_t(i - 1)] : ""; }
    const ListView* view() const { return m_view; }

private:
    friend class ListView;
    ListView* m_view = nullptr;
    QTreeWidgetItem* m_item = nullptr;
};

struct ColumnHeader {
    std::string text, tag;
    int width = 100;
    int index = 0;   // 1-based
};

class ListView : public Control {
public:
    ListView(Form& f, const std::string& name, int index, Control* container);
    ~ListView() override;

    std::function<void(ListView&, ColumnHeader&)> columnClick;
    std::function<void(ListView&, ListItem&)> itemClick;
    std::function<void(ListView&, int& cancel)> beforeLabelEdit;
    std::function<void(ListView&, int& cancel, std::optional<std::string>& newString)> afterLabelEdit;

    ColumnHeader& addColumn(const std::string& text, int width, const std::string& tag = {});
    int columnCount() const { return int(m_columns.size()); }
    ColumnHeader* column(int oneBased);
    void setColumnText(int oneBased, const std::string& text);
    void setColumnWidth(int oneBased, int width);
    // Widens the column (never narrows it) so that no cell's text in it is cut short.
    void widenColumnToFit(int oneBased);

    ListItem* add(int at, const std::string& key, const std::string& text);   // at 0 = append
    // The same with the item's SubItems(1..) filled: the row enters the view whole.
    ListItem* add(int at, const std::string& key, const std::string& text, std::vector<std::string> subItems);
    void remove(int oneBased);
    void clear();
    // Rows appended and columns added between beginFill and endFill enter the view together at
    // endFill: the view takes them in one insertion instead of one per row or column. A row
    // inserted before the end, removed, selected or edited, or a column changed, in between puts
    // what was added so far into the view first.
    void beginFill();
    void endFill();
    int count() const { return int(m_items.size()); }
    ListItem* item(int oneBased) const;
    void setSubItem(ListItem& item, int i, const std::string& text);
    void setText(ListItem& item, const std::string& text);
    void setSelected(ListItem& item, bool v);
    void setMultiSelect(bool v);
    // The item's pictures (Icon, SmallIcon), shown at once.
    void setIcons(ListItem& item, int icon, int smallIcon);
    // The image lists bound to the view (Icons: 32 pixels, SmallIcons: 16): an item's picture n
    // takes the n-th; 0, a number past the list or an empty picture draws none.
    void setImageLists(std::vector<QImage> icons, std::vector<QImage> smallIcons);
    // What the item shows before its text in the current view style (a null icon for none).
    QIcon pictureOf(const ListItem& item) const;

    // The item with the focus (the view's current row): the last one a user clicked or moved to
    // with a key, or code chose; nothing in an empty list.
    ListItem* selectedItem() const;
    // Makes it the only selected item and the focused one; nullptr selects nothing.
    void setSelectedItem(ListItem* item);
    // Makes it the focused item and leaves every item's selection as it is.
    void setCurrentItem(ListItem* item);
    // Full-row select: a click anywhere on a row takes the item and the whole row is highlighted;
    // off, only the cell clicked is highlighted (the row counts as selected). On by default.
    bool fullRowSelect() const { return m_fullRow; }
    void setFullRowSelect(bool on);
    int viewStyle() const { return m_style; }
    void setViewStyle(int style);   // kLvwIcon ... kLvwReport; others are ignored
    // A user's click on the item, with the shift state held (Ctrl toggles it, Shift takes the rows
    // from the focused item to it, where several rows may be selected): selects as the click
    // does, then fires ItemClick and Click.
    void clickItem(ListItem* item, int shift = 0);
    void clickColumn(int oneBased);
    ListItem* hitTest(int x, int y) const;

    bool startLabelEdit();
    bool editing() const { return m_editing != nullptr; }
    bool finishLabelEdit(std::optional<std::string> text);

private:
    friend struct ListItem;
    // The view took a click on the item and selected as the click does: the events follow.
    void itemClicked(ListItem& it);
    void sync(ListItem& it);
    void flush();
    void showColumns();
    ListItem* fromItem(QTreeWidgetItem* it) const;
    std::vector<std::unique_ptr<ColumnHeader>> m_columns;
    std::vector<std::unique_ptr<ListItem>> m_items;
    std::vector<QIcon> m_icons, m_smallIcons;
    ListItem* m_editing = nullptr;
    std::vector<QTreeWidgetItem*> m_pending;   // appended in a fill, not in the view yet
    bool m_filling = false;
    int m_shownColumns = 0;   // columns the widget has
    bool m_multi = false;
    bool m_fullRow = true;
    bool m_syncing = false;
    int m_style = kLvwReport;
};

// A fill of the list for the length of a scope, ended also when an exception leaves it.
class ListFill {
public:
    explicit ListFill(ListView& list) : m_list(list) { m_list.beginFill(); }
    ~ListFill() { m_list.endFill(); }
    ListFill(const ListFill&) = delete;
    ListFill& operator=(const ListFill&) = delete;

private:
    ListView& m_list;
};

} // namespace kv::ui::forms
