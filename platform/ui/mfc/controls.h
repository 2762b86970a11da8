#pragma once
// Dialog templates and the common controls in the shapes the programs use them: items addressed
// by numeric id, list items with 32-bit data, tree items by handle, image lists by index.

#include "platform/base/wintypes.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QTreeWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

// Notification codes that arrive with WM_COMMAND and through Dialog::on().
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BN_DOUBLECLICKED = 5;
inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT EN_CHANGE = 0x0300;
inline constexpr UINT LBN_SELCHANGE = 1;
inline constexpr UINT LBN_DBLCLK = 2;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_DBLCLK = 2;
inline constexpr UINT CBN_EDITCHANGE = 5;
// Our own codes for controls whose notifications come as structures on Windows.
inline constexpr UINT SPN_DELTA = 0x0F01;       // up-down pressed; delta in Dialog::lastDelta()
inline constexpr UINT TRN_POSCHANGED = 0x0F02;  // slider moved by the user
inline constexpr UINT TVN_SELCHANGED = 0x0F03;
inline constexpr UINT LVN_ITEMCHANGED = 0x0F04;
inline constexpr UINT NM_DBLCLK = 0x0F05;
inline constexpr UINT LVN_ONECLICK = 0x0F10;    // a row activated by one click (one-click mode)

inline constexpr int LB_ERR = -1;
inline constexpr int CB_ERR = -1;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int BST_INDETERMINATE = 2;

// Common ids of dialogs.
inline constexpr int ID_HELP = 9;
inline constexpr int ID_APPLY_NOW = 0x3021;

class QPainter;

namespace kv::ui::mfc {

// One owner-drawn item to paint (a list box entry, or a whole row of a list view).
struct DrawItem {
    QPainter* painter = nullptr;
    QRect rect;
    int itemId = -1;           // index of the item
    uintptr_t itemData = 0;
    std::string text;
    bool selected = false;
    bool focused = false;
};

enum class ItemKind {
    Static,        // a label
    GroupBox,      // a frame with a caption; with automatic layout it holds the items after it
    PushButton,
    DefPushButton, // the default button: Enter presses it
    CheckBox,      // automatic check box
    RadioButton,   // automatic radio button; kItemGroup starts a new group
    Edit,
    ComboBox,      // drop-down with an edit field
    DropList,      // drop-down list without edit field
    ListBox,
    Spin,          // up-down arrows; reports the direction only
    Progress,
    Slider,
    Tree,
    List,          // list view (report layout with columns, or icons)
};

// Style bits of template items.
inline constexpr DWORD kItemHidden = 0x0001;
inline constexpr DWORD kItemDisabled = 0x0002;
inline constexpr DWORD kItemGroup = 0x0004;      // first radio button of a group
inline constexpr DWORD kItemSorted = 0x0008;     // list and combo boxes keep their items sorted
inline constexpr DWORD kItemOwnerDraw = 0x0010;  // list box items are painted by OnDrawItem
inline constexpr DWORD kItemReadOnly = 0x0020;
inline constexpr DWORD kItemMultiLine = 0x0040;
inline constexpr DWORD kItemPassword = 0x0080;
inline constexpr DWORD kItemNumber = 0x0100;     // edit accepts digits only
inline constexpr DWORD kItemTriState = 0x0200;
inline constexpr DWORD kItemIcons = 0x0400;      // list view in icon layout
inline constexpr DWORD kItemSingleSel = 0x0800;  // list view with one selected item at most

// Position and size in dialog units (a quarter of the average character width, an eighth of
// the character height).
struct DlgRect {
    int x = 0, y = 0, cx = 0, cy = 0;
};

struct DlgItem {
    DlgItem() = default;
    DlgItem(int id_, ItemKind kind_, std::string text_ = {}, DWORD style_ = 0, std::optional<DlgRect> rect_ = {})
        : id(id_), kind(kind_), text(std::move(text_)), style(style_), rect(rect_) {}
    int id = -1;         // -1 for labels nobody addresses
    ItemKind kind = ItemKind::Static;
    std::string text;
    DWORD style = 0;
    std::optional<DlgRect> rect;
};

struct DlgTemplate {
    DlgTemplate() = default;
    DlgTemplate(int id_, std::string caption_, std::vector<DlgItem> items_, std::optional<SIZE> size_ = {})
        : id(id_), caption(std::move(caption_)), items(std::move(items_)), size(size_) {}
    int id = 0;
    std::string caption;
    std::vector<DlgItem> items;
    // When every item has a rectangle the dialog is laid out by them at this size; otherwise the
    // items are laid out in rows, labels beside their fields, buttons in one row at the bottom.
    std::optional<SIZE> size;
    std::string fontFace = "ＭＳ Ｐゴシック";
    int fontPoints = 9;
    // The template's window is visible (WS_VISIBLE): a modeless dialog made from it shows when
    // it is created, over its owner; otherwise it stays hidden until ShowWindow.
    bool visible = false;
};

// Templates are found by number, as a process finds the dialog resources of every library it
// loaded; a library registers its templates when it is loaded.
void registerTemplate(const DlgTemplate& tmpl);
const DlgTemplate* findTemplate(int id);

// ---- Image list -----------------------------------------------------------------------------
class ImageList {
public:
    ImageList() = default;
    ImageList(int cx, int cy) : m_cx(cx), m_cy(cy) {}
    // Adds an image scaled to the list's size; the index of the new image.
    int Add(const QImage& image);
    bool Replace(int index, const QImage& image);
    bool Remove(int index);   // -1 removes all
    int GetImageCount() const { return int(m_images.size()); }
    SIZE GetIconSize() const { return {m_cx, m_cy}; }
    QPixmap pixmap(int index) const;

private:
    int m_cx = 16, m_cy = 16;
    std::vector<QPixmap> m_images;
};

// ---- Tree control ---------------------------------------------------------------------------
using HTREEITEM = uint32_t;
inline constexpr HTREEITEM TVI_ROOT = 0xFFFF0000u;
inline constexpr HTREEITEM TVI_FIRST = 0xFFFF0001u;
inline constexpr HTREEITEM TVI_LAST = 0xFFFF0002u;
inline constexpr UINT TVE_COLLAPSE = 1;
inline constexpr UINT TVE_EXPAND = 2;

class TreeCtrl {
public:
    explicit TreeCtrl(QWidget* parent = nullptr);
    ~TreeCtrl();
    TreeCtrl(const TreeCtrl&) = delete;
    TreeCtrl& operator=(const TreeCtrl&) = delete;
    QWidget* widget() const;

    HTREEITEM InsertItem(const std::string& text, int image = -1, int selectedImage = -1,
                         HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    bool DeleteItem(HTREEITEM item);
    bool DeleteAllItems();
    std::string GetItemText(HTREEITEM item) const;
    bool SetItemText(HTREEITEM item, const std::string& text);
    uintptr_t GetItemData(HTREEITEM item) const;
    bool SetItemData(HTREEITEM item, uintptr_t data);
    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    HTREEITEM GetSelectedItem() const;
    bool SelectItem(HTREEITEM item);
    bool Expand(HTREEITEM item, UINT code);
    bool ItemHasChildren(HTREEITEM item) const;
    int GetCount() const;
    void SetImageList(const ImageList* images);

    // Used by the owner to hear TVN_SELCHANGED and NM_DBLCLK.
    std::function<void(UINT code)> notify;

private:
    QTreeWidgetItem* find(HTREEITEM h) const;
    HTREEITEM handleOf(QTreeWidgetItem* item) const;
    QPointer<QTreeWidget> m_tree;
    const ImageList* m_images = nullptr;
    HTREEITEM m_next = 1;
};

// ---- List control ---------------------------------------------------------------------------
inline constexpr UINT LVNI_ALL = 0;
inline constexpr UINT LVNI_SELECTED = 2;
inline constexpr UINT LVIS_SELECTED = 2;

// What the list reports of the user's mouse and keyboard, as a Windows list view tells its parent
// with WM_NOTIFY: the row (-1: none), the column clicked, the virtual key, the edited label (null
// when the edit was cancelled).
struct ListNotify {
    enum Code { ColumnClick, RightClick, BeginLabelEdit, EndLabelEdit, BeginDrag, KeyDown };
    Code code = KeyDown;
    int item = -1;
    int column = -1;
    UINT key = 0;
    const char* text = nullptr;
};

class ListCtrl {
public:
    explicit ListCtrl(QWidget* parent = nullptr, bool icons = false);
    ~ListCtrl();
    ListCtrl(const ListCtrl&) = delete;
    ListCtrl& operator=(const ListCtrl&) = delete;
    QWidget* widget() const;

    int InsertColumn(int col, const std::string& heading, int width = 100);
    int GetColumnWidth(int col) const;
    bool SetColumnWidth(int col, int width);
    // Rows painted whole by the owner (the report layout of an owner-drawn list view).
    void SetOwnerDraw(std::function<void(DrawItem&)> draw);
    // Keeps the rows in ascending order of their first column.
    void SetSorted(bool sorted);
    void SetSingleSelection(bool single);
    int InsertItem(int index, const std::string& text, int image = -1);
    bool SetItemText(int index, int subItem, const std::string& text);
    std::string GetItemText(int index, int subItem) const;
    bool SetItemData(int index, uintptr_t data);
    uintptr_t GetItemData(int index) const;
    bool DeleteItem(int index);
    bool DeleteAllItems();
    int GetItemCount() const;
    int GetSelectedCount() const;
    // The next item after start (-1: from the top) that matches flags (LVNI_SELECTED or all).
    int GetNextItem(int start, UINT flags) const;
    bool SetItemState(int index, UINT state, UINT mask);
    void SetImageList(const ImageList* images);
    // Opens the in-place editor on the row's label (the list view's EditLabel).
    void EditLabel(int index);
    // One-click mode (LVS_EX_ONECLICKACTIVATE with hot tracking and underlined hot rows): a plain
    // click on a row activates it (notify LVN_ONECLICK) and the row under the mouse is underlined.
    void SetOneClickActivate(bool on);
    bool OneClickActivate() const;
    // The desktop's choice of activating items by a single click (its style hint), which the
    // shell's click setting follows.
    static bool DesktopOneClick();

    std::function<void(UINT code, int item)> notify;
    // Answered as a list view's parent answers: nonzero to BeginLabelEdit refuses the edit,
    // nonzero to EndLabelEdit keeps the new text on the row.
    std::function<LRESULT(const ListNotify&)> onNotify;

private:
    void endEdit(bool keep, bool tell = true);
    LRESULT report(const ListNotify& n) const { return onNotify ? onNotify(n) : 0; }
    QPointer<QTreeWidget> m_list;
    QPointer<QWidget> m_editor;
    int m_editRow = -1;
    const ImageList* m_images = nullptr;
    bool m_icons;
    int m_columns = 0;
};

} // namespace kv::ui::mfc
