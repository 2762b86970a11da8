// The forms runtime's grid: cells, row heights, widths and alignments kept here, shown through a
// table view over a model; the view is brought up to date once per event-loop turn, so filling
// thousands of rows costs no widget work per cell.
#include "platform/ui/forms/controls.h"
#include "platform/ui/qtstring_p.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <map>

namespace kv::ui::forms {

class GridModel : public QAbstractTableModel {
public:
    explicit GridModel(Grid& grid) : m_grid(grid) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_shownRows; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_shownCols; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const int r = index.row(), c = index.column();
        if (r >= m_grid.m_rows || c >= m_grid.m_cols)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return q(m_grid.m_cells[size_t(r) * size_t(m_grid.m_cols) + size_t(c)]);
        case Qt::TextAlignmentRole: {
            const int a = m_grid.m_align[size_t(c)];
            return int((a == Grid::AlignRight ? Qt::AlignRight : a == Grid::AlignCenter ? Qt::AlignHCenter : Qt::AlignLeft) |
                       Qt::AlignVCenter);
        }
        case Qt::BackgroundRole:
            if (r < m_grid.m_fixedRows || c < m_grid.m_fixedCols)
                return QColor(0xC0, 0xC0, 0xC0);
            return {};
        default:
            return {};
        }
    }
    // The fixed row and column stand in the view's headers, which stay put while the cells scroll.
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (role == Qt::DisplayRole) {
            if (o == Qt::Horizontal && m_grid.m_fixedRows == 1 && section < m_grid.m_cols)
                return q(m_grid.m_cells[size_t(section)]);
            if (o == Qt::Vertical && m_grid.m_fixedCols == 1 && section < m_grid.m_rows)
                return q(m_grid.m_cells[size_t(section) * size_t(m_grid.m_cols)]);
            return {};
        }
        if (role == Qt::TextAlignmentRole && o == Qt::Horizontal && section < m_grid.m_cols) {
            const int a = m_grid.m_align[size_t(section)];
            return int((a == Grid::AlignRight ? Qt::AlignRight : a == Grid::AlignCenter ? Qt::AlignHCenter : Qt::AlignLeft) |
                       Qt::AlignVCenter);
        }
        return QAbstractTableModel::headerData(section, o, role);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        const bool fixed = index.row() < m_grid.m_fixedRows || index.column() < m_grid.m_fixedCols;
        return fixed ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    void reshape()
    {
        beginResetModel();
        m_shownRows = m_grid.m_rows;
        m_shownCols = m_grid.m_cols;
        endResetModel();
    }
    void changed()
    {
        emit dataChanged(index(0, 0), index(std::max(0, m_shownRows - 1), std::max(0, m_shownCols - 1)));
        if (m_shownCols > 0)
            emit headerDataChanged(Qt::Horizontal, 0, m_shownCols - 1);
        if (m_shownRows > 0)
            emit headerDataChanged(Qt::Vertical, 0, m_shownRows - 1);
    }

private:
    Grid& m_grid;
    int m_shownRows = 0, m_shownCols = 0;
};

namespace {
QTableView* tableOf(const Grid& g) { return static_cast<QTableView*>(g.widget()); }
}

Grid::Grid(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    m_cells.assign(size_t(m_rows * m_cols), {});
    m_heights.assign(size_t(m_rows), -1);
    m_widths.assign(size_t(m_cols), -1);
    m_align.assign(size_t(m_cols), AlignLeft);
    auto* t = new QTableView(parentWidget());
    m_model = new GridModel(*this);
    m_model->setParent(t);
    t->setModel(m_model);
    t->horizontalHeader()->hide();
    t->verticalHeader()->hide();
    t->verticalHeader()->setMinimumSectionSize(0);
    t->horizontalHeader()->setMinimumSectionSize(0);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Scroll positions are pixels, as the grid's top row and left column are placed by them.
    t->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    t->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    t->horizontalHeader()->setSectionsClickable(false);
    t->verticalHeader()->setSectionsClickable(false);
    m_model->reshape();
    QObject::connect(t->selectionModel(), &QItemSelectionModel::currentChanged, t,
                     [this](const QModelIndex& cur, const QModelIndex&) {
                         if (m_syncing || !cur.isValid())
                             return;
                         if (cur.row() == m_row && cur.column() == m_col)
                             return;
                         if (setCurrent(cur.row(), cur.column()))
                             fireChange();
                     });
    QObject::connect(t, &QTableView::doubleClicked, t, [this](const QModelIndex&) { fireDblClick(); });
    setWidget(t);
    syncView();
}

Grid::~Grid() = default;

void Grid::setSize(int rows, int cols)
{
    rows = std::max(rows, 0);
    cols = std::max(cols, 0);
    if (cols != m_cols) {
        std::vector<std::string> cells(size_t(rows) * size_t(cols));
        for (int r = 0; r < std::min(rows, m_rows); ++r)
            for (int c = 0; c < std::min(cols, m_cols); ++c)
                cells[size_t(r) * size_t(cols) + size_t(c)] = std::move(m_cells[size_t(r) * size_t(m_cols) + size_t(c)]);
        m_cells = std::move(cells);
    } else {
        m_cells.resize(size_t(rows) * size_t(cols));
    }
    m_rows = rows;
    m_cols = cols;
    m_heights.resize(size_t(rows), -1);
    m_widths.resize(size_t(cols), -1);
    m_align.resize(size_t(cols), AlignLeft);
    m_syncing = true;
    m_model->reshape();
    m_syncing = false;
    setFixed(std::min(m_fixedRows, m_rows), std::min(m_fixedCols, m_cols));
    syncView();
}

void Grid::setFixed(int rows, int cols)
{
    m_fixedRows = std::clamp(rows, 0, m_rows);
    m_fixedCols = std::clamp(cols, 0, m_cols);
    m_row = std::clamp(m_row, m_fixedRows, std::max(m_fixedRows, m_rows - 1));
    m_col = std::clamp(m_col, m_fixedCols, std::max(m_fixedCols, m_cols - 1));
    m_rowSel = m_row;
    m_colSel = m_col;
    m_topRow = std::clamp(m_topRow, m_fixedRows, std::max(m_fixedRows, m_rows - 1));
    m_leftCol = std::clamp(m_leftCol, m_fixedCols, std::max(m_fixedCols, m_cols - 1));
    m_model->changed();
    syncSelection();
}

std::string Grid::textMatrix(int r, int c) const
{
    if (r < 0 || c < 0 || r >= m_rows || c >= m_cols)
        return {};
    return m_cells[size_t(r) * size_t(m_cols) + size_t(c)];
}

void Grid::setTextMatrix(int r, int c, const std::string& text)
{
    if (r < 0 || c < 0 || r >= m_rows || c >= m_cols)
        return;
    m_cells[size_t(r) * size_t(m_cols) + size_t(c)] = text;
    syncView();
}

int Grid::colWidth(int c) const
{
    if (c < 0 || c >= m_cols)
        return 0;
    return m_widths[size_t(c)] < 0 ? m_defaultWidth : m_widths[size_t(c)];
}

void Grid::setColWidth(int c, int px)
{
    if (c < 0 || c >= m_cols)
        return;
    m_widths[size_t(c)] = std::max(px, 0);
    syncView();
}

int Grid::rowHeight(int r) const
{
    if (r < 0 || r >= m_rows)
        return 0;
    return m_heights[size_t(r)] < 0 ? m_defaultHeight : m_heights[size_t(r)];
}

void Grid::setRowHeight(int r, int px)
{
    if (r < 0 || r >= m_rows)
        return;
    m_heights[size_t(r)] = std::max(px, 0);
    syncView();
}

int Grid::colAlignment(int c) const { return c >= 0 && c < m_cols ? m_align[size_t(c)] : AlignLeft; }

void Grid::setColAlignment(int c, int align)
{
    if (c < 0 || c >= m_cols)
        return;
    m_align[size_t(c)] = std::clamp(align, 0, 2);
    syncView();
}

bool Grid::setCurrent(int r, int c)
{
    if (r < m_fixedRows || c < m_fixedCols || r >= m_rows || c >= m_cols)
        return false;
    m_row = m_rowSel = r;
    m_col = m_colSel = c;
    syncSelection();
    return true;
}

void Grid::setSelection(int rowSel, int colSel)
{
    m_rowSel = std::clamp(rowSel, m_fixedRows, std::max(m_fixedRows, m_rows - 1));
    m_colSel = std::clamp(colSel, m_fixedCols, std::max(m_fixedCols, m_cols - 1));
    syncSelection();
}

void Grid::syncSelection()
{
    QTableView* t = tableOf(*this);
    m_syncing = true;
    QItemSelectionModel* sel = t->selectionModel();
    sel->clearSelection();
    if (m_row < m_rows && m_col < m_cols && m_row >= m_fixedRows && m_col >= m_fixedCols) {
        const QModelIndex cur = m_model->index(m_row, m_col);
        sel->setCurrentIndex(cur, QItemSelectionModel::NoUpdate);
        sel->select(QItemSelection(m_model->index(std::min(m_row, m_rowSel), std::min(m_col, m_colSel)),
                                   m_model->index(std::max(m_row, m_rowSel), std::max(m_col, m_colSel))),
                    QItemSelectionModel::Select);
    }
    m_syncing = false;
}

void Grid::setTopRow(int r)
{
    m_topRow = std::clamp(r, m_fixedRows, std::max(m_fixedRows, m_rows - 1));
    syncView();
}

void Grid::setLeftCol(int c)
{
    m_leftCol = std::clamp(c, m_fixedCols, std::max(m_fixedCols, m_cols - 1));
    syncView();
}

// The inner area: the border of one pixel on each side.
int Grid::viewHeight() const { return std::max(0, height() - 2); }
int Grid::viewWidth() const { return std::max(0, width() - 2); }

int Grid::rowPos(int r) const
{
    if (r < 0 || r >= m_rows)
        return -1;
    int y = 0;
    if (r < m_fixedRows) {
        for (int k = 0; k < r; ++k) y += rowHeight(k);
        return y;
    }
    for (int k = 0; k < m_fixedRows; ++k) y += rowHeight(k);
    if (r >= m_topRow) {
        for (int k = m_topRow; k < r; ++k) y += rowHeight(k);
    } else {
        for (int k = r; k < m_topRow; ++k) y -= rowHeight(k);
    }
    return y;
}

int Grid::colPos(int c) const
{
    if (c < 0 || c >= m_cols)
        return -1;
    int x = 0;
    if (c < m_fixedCols) {
        for (int k = 0; k < c; ++k) x += colWidth(k);
        return x;
    }
    for (int k = 0; k < m_fixedCols; ++k) x += colWidth(k);
    if (c >= m_leftCol) {
        for (int k = m_leftCol; k < c; ++k) x += colWidth(k);
    } else {
        for (int k = c; k < m_leftCol; ++k) x -= colWidth(k);
    }
    return x;
}

bool Grid::rowIsVisible(int r) const
{
    if (r < 0 || r >= m_rows)
        return false;
    if (r < m_fixedRows)
        return true;
    const int y = rowPos(r);
    return r >= m_topRow && y + rowHeight(r) <= viewHeight();
}

bool Grid::colIsVisible(int c) const
{
    if (c < 0 || c >= m_cols)
        return false;
    if (c < m_fixedCols)
        return true;
    const int x = colPos(c);
    return c >= m_leftCol && x + colWidth(c) <= viewWidth();
}

// Brings the view up to date on the next turn of the event loop: one repaint, the most common row
// height as the header's default and only the other rows sized one by one.
void Grid::syncView()
{
    QTableView* t = tableOf(*this);
    if (!t || t->property("kvGridSyncPending").toBool())
        return;
    t->setProperty("kvGridSyncPending", true);
    QTimer::singleShot(0, t, [this, t]() {
        t->setProperty("kvGridSyncPending", false);
        std::map<int, int> counts;
        for (int r = 0; r < m_rows; ++r) ++counts[rowHeight(r)];
        int common = m_defaultHeight, best = -1;
        for (const auto& [h, n] : counts)
            if (n > best) {
                best = n;
                common = h;
            }
        QHeaderView* vh = t->verticalHeader();
        vh->setDefaultSectionSize(common);
        m_model->reshape();
        for (int r = 0; r < m_rows; ++r)
            if (rowHeight(r) != common)
                vh->resizeSection(r, rowHeight(r));
        for (int c = 0; c < m_cols; ++c) t->setColumnWidth(c, colWidth(c));
        // One fixed row is the column header and one fixed column the row header: they stay in
        // place while the cells scroll, as a grid's fixed cells do. Their cells leave the body.
        QHeaderView* hh = t->horizontalHeader();
        const bool headerRow = m_fixedRows == 1 && m_rows > 0;
        const bool headerCol = m_fixedCols == 1 && m_cols > 0;
        hh->setVisible(headerRow);
        vh->setVisible(headerCol);
        if (m_rows > 0)
            t->setRowHidden(0, headerRow);
        if (m_cols > 0)
            t->setColumnHidden(0, headerCol);
        if (headerRow)
            hh->setFixedHeight(rowHeight(0));
        if (headerCol)
            vh->setFixedWidth(colWidth(0));
        syncSelection();
        // The first scrolling row and column at the top-left of the body, under the headers.
        if (m_topRow < m_rows) {
            int y = 0;
            for (int k = headerRow ? 1 : 0; k < m_topRow; ++k)
                y += t->isRowHidden(k) ? 0 : rowHeight(k);
            t->verticalScrollBar()->setValue(headerRow || m_fixedRows == 0 ? y : t->rowViewportPosition(m_topRow) + t->verticalScrollBar()->value());
        }
        if (m_leftCol < m_cols) {
            int x = 0;
            for (int k = headerCol ? 1 : 0; k < m_leftCol; ++k)
                x += colWidth(k);
            t->horizontalScrollBar()->setValue(headerCol || m_fixedCols == 0 ? x : t->columnViewportPosition(m_leftCol) + t->horizontalScrollBar()->value());
        }
    });
}

} // namespace kv::ui::forms
