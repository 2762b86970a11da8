// Sorting the file list and putting item names on the clipboard.
#include "ftp/client/mainwindow.h"

#include "ftp/client/listdate.h"
#include "platform/text/text.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/services.h"

#include <algorithm>

namespace fm = kv::ui::forms;

namespace qvftp {

namespace {

// A copy of one list row, which lets sortList empty the list and fill it again. Sub-items count
// from 0 here but from 1 in the list, so subItems[1] is the list's sub-item 2, the type.
struct SortRow {
    std::string text, tag;
    std::vector<std::string> subItems;
    bool selected, focused;
    bool folder() const { return subItems.size() > 1 && subItems[1] == "ﾌｧｲﾙ ﾌｫﾙﾀﾞ"; }
    std::string sub(std::size_t i) const { return i < subItems.size() ? subItems[i] : std::string(); }
};

// <0, 0, >0 for two size texts: "KB" sizes above plain ones, then by number.
int stCompareSizes(const std::string& a, const std::string& b)
{
    // The unit decides before the number does: "1KB" ranks above "999". Within the same unit atoll
    // reads the leading digits, so "12KB" counts as 12.
    const bool ka = a.find("KB") != std::string::npos, kb = b.find("KB") != std::string::npos;
    if (ka != kb)
        return ka ? 1 : -1;
    const long long na = std::atoll(a.c_str()), nb = std::atoll(b.c_str());
    return na < nb ? -1 : na > nb ? 1 : 0;
}

} // namespace

// The key of `a` against `b` (the keys depend on the pair): compared case-insensitively.
std::string MainWindow::sortKey(const void* pa, const void* pb, int column) const
{
    // SortRow is known only inside this file, so the rows come as untyped pointers; both must
    // point to a SortRow.
    const SortRow& a = *static_cast<const SortRow*>(pa);
    const SortRow& b = *static_cast<const SortRow*>(pb);
    if (column == 1)
        return (a.folder() ? "0" : "1") + a.text;
    const bool tavrin = m_site.tavrin;
    // Under the size and type columns folders are ordered by name alone, ahead of the files. The
    // date column does the same in Tavrin mode only.
    if (a.folder() && (column != 4 || tavrin))
        return "000" + a.text;
    int c = 0;
    if (column == 2)
        c = -stCompareSizes(a.sub(0), b.sub(0));           // the greater size first
    else if (column == 3)
        c = kv::text::compareNoCase(a.sub(1), b.sub(1));    // the smaller type first
    else
        c = -sortableDate(a.sub(2)).compare(sortableDate(b.sub(2))); // the newest first
    // The digit is "0" for the row that goes first and "1" for the other. On a tie both get "1",
    // and the name behind it decides. Sorting "5KB" against "900" by size gives the keys "100..."
    // and "101...", so the larger file leads.
    const std::string digit = c < 0 ? "0" : "1";
    if (a.folder())
        return "00" + digit + a.text;
    // Tavrin names with a leading underscore get "01", which puts them after the folders ("00")
    // and before all other files ("10").
    const std::string prefix = tavrin && a.text.starts_with("_") ? "01" : "10";
    return prefix + digit + a.text;
}

void MainWindow::sortList(int column, bool descending)
{
    // Column numbers outside 1 to 4 leave both the list and the remembered order as they are.
    if (column < 1 || column > 4)
        return;
    m_sortColumn = column;
    m_sortDescending = descending;
    std::vector<SortRow> rows;
    for (int i = 1; i <= m_list->count(); ++i) {
        const fm::ListItem& it = *m_list->item(i);
        rows.push_back({it.text, it.tag, it.subItems, it.selected(), &it == m_list->selectedItem()});
    }
    std::stable_sort(rows.begin(), rows.end(), [&](const SortRow& a, const SortRow& b) {
        // The key depends on the pair, so it is worked out in both directions for each comparison.
        // Descending turns the whole order round, which puts folders last.
        const int c = kv::text::compareNoCase(sortKey(&a, &b, column), sortKey(&b, &a, column));
        return descending ? c > 0 : c < 0;
    });
    m_list->clear();
    for (const auto& r : rows) {
        fm::ListItem* item = m_list->add(0, {}, r.text);
        if (!item)
            continue;
        // Index 0 of the copy goes back to sub-item 1.
        for (std::size_t i = 0; i < r.subItems.size(); ++i)
            m_list->setSubItem(*item, int(i) + 1, r.subItems[i]);
        item->tag = r.tag;
        if (r.selected)
            m_list->setSelected(*item, true);
        // The sorted list keeps its focused item too, which 開く opens.
        if (r.focused)
            m_list->setCurrentItem(item);
    }
}

void MainWindow::fileListColumnClick(int column)
{
    // A sort replaces every item of the list, and a running operation such as dirTreeDragDrop
    // holds pointers to them.
    if (m_busy)
        return;
    // A second click on the same column reverses the order; another column starts ascending.
    sortList(column, column == m_sortColumn ? !m_sortDescending : false);
}

void MainWindow::resortList()
{
    // Column 0 means no sort has been chosen yet: a Tavrin site then starts by date, any other by
    // name.
    sortList(m_sortColumn != 0 ? m_sortColumn : m_site.tavrin ? 4 : 1, m_sortDescending);
}

void MainWindow::copyNameToClipboard()
{
    if (const fm::ListItem* item = m_list->selectedItem())
        kv::ui::setClipboardText(item->text);
}

void MainWindow::copyFullPathToClipboard()
{
    const fm::ListItem* item = m_list->selectedItem();
    if (!item)
        return;
    const std::string path = (m_currentFolder == "/" ? std::string() : m_currentFolder) + "/" + item->text;
    // Tavrin sites with a web host set give an http address, others the server address. The path
    // already begins with a slash, so none is added.
    if (m_site.tavrin && !m_cur->httpd.empty())
        kv::ui::setClipboardText("http://" + m_cur->httpd + path);
    else
        kv::ui::setClipboardText(m_cur->address + path);
}

} // namespace qvftp
