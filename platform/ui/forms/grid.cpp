// The forms runtime's grid: cells, row heights, widths and alignments kept here, shown through a
// table view over a model; the view is brought up to date once per event-loop turn, so filling
// thousands of rows costs no widget work per cell.
#include "platform/ui/forms/controls.h"
#include "platform/ui/qtstring_p.h"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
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
    // The fixed rows and columns stand in the view's headers, which stay put while the cells
    // scroll; a header section's text is that of its first fixed cell (the header paints them all).
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (role == Qt::DisplayRole) {
            if (o == Qt::Horizontal && m_grid.m_fixedRows > 0 && section < m_grid.m_cols)
                return q(m_grid.m_cells[size_t(section)]);
            if (o == Qt::Vertical && m_grid.m_fixedCols > 0 && section < m_grid.m_rows)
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

Qt::Alignment alignmentOf(int a)
{
    return (a == Grid::AlignRight ? Qt::AlignRight : a == Grid::AlignCenter ? Qt::AlignHCenter : Qt::AlignLeft) |
           Qt::AlignVCenter;
}

// The cell view. A double-click on a cell reaches the grid once: the form hears it on the
// viewport, so the view's own signal for the same click is not passed on.
class GridView : public QTableView {
public:
    using QTableView::QTableView;
    bool inMouseDoubleClick = false;

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        inMouseDoubleClick = true;
        QTableView::mouseDoubleClickEvent(e);
        inMouseDoubleClick = false;
    }
};

QTableView* tableOf(const Grid& g) { return static_cast<QTableView*>(g.widget()); }

} // namespace

// The fixed rows (the horizontal header) or the fixed columns (the vertical header) of a grid:
// each section paints every fixed cell of its column (row), so all fixed rows and columns stay in
// place while the cells scroll. A press on a section picks the whole column (row) of cells, as a
// press on a grid's fixed cell does.
class GridHeader : public QHeaderView {
public:
    GridHeader(Qt::Orientation o, Grid& grid, QWidget* parent) : QHeaderView(o, parent), m_grid(grid) {}

    // The cell (r, c) as a header section at rect.
    static void paintCell(const Grid& g, QPainter* p, const QWidget* w, const QRect& rect, int r, int c)
    {
        QStyleOptionHeader opt;
        opt.initFrom(w);
        opt.palette.setCurrentColorGroup(QPalette::Active);   // the corner button is disabled, not its cells
        opt.rect = rect;
        opt.section = c;
        opt.text = q(g.textMatrix(r, c));
        opt.textAlignment = alignmentOf(g.colAlignment(c));
        opt.position = QStyleOptionHeader::Middle;
        opt.state |= QStyle::State_Raised | QStyle::State_Enabled;
        p->save();
        p->setClipRect(rect);
        w->style()->drawControl(QStyle::CE_Header, &opt, p, w);
        p->restore();
    }
    // The fixed cells where the fixed rows and columns meet, in the table's corner.
    static void paintCorner(const Grid& g, QPainter* p, const QWidget* w)
    {
        int y = 0;
        for (int r = 0; r < g.fixedRows(); y += g.rowHeight(r), ++r) {
            int x = 0;
            for (int c = 0; c < g.fixedCols(); x += g.colWidth(c), ++c)
                if (g.rowHeight(r) > 0 && g.colWidth(c) > 0)
                    paintCell(g, p, w, QRect(x, y, g.colWidth(c), g.rowHeight(r)), r, c);
        }
    }

protected:
    void paintSection(QPainter* p, const QRect& rect, int section) const override
    {
        if (!rect.isValid())
            return;
        if (orientation() == Qt::Horizontal) {
            int y = rect.top();
            for (int r = 0; r < m_grid.fixedRows(); y += m_grid.rowHeight(r), ++r)
                if (m_grid.rowHeight(r) > 0)
                    paintCell(m_grid, p, this, QRect(rect.left(), y, rect.width(), m_grid.rowHeight(r)), r, section);
        } else {
            int x = rect.left();
            for (int c = 0; c < m_grid.fixedCols(); x += m_grid.colWidth(c), ++c)
                if (m_grid.colWidth(c) > 0)
                    paintCell(m_grid, p, this, QRect(x, rect.top(), m_grid.colWidth(c), rect.height()), section, c);
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        QHeaderView::mousePressEvent(e);
        if (e->button() != Qt::LeftButton)
            return;
        const int section = logicalIndexAt(e->position().toPoint());
        if (section >= 0)
            m_grid.pickLine(orientation() == Qt::Horizontal, section);
    }

private:
    Grid& m_grid;
};

// Paints the corner's fixed cells over the table's corner button.
class GridCorner : public QObject {
public:
    GridCorner(const Grid& grid, QObject* parent) : QObject(parent), m_grid(grid) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Paint)
            return false;
        auto* w = static_cast<QWidget*>(o);
        QPainter p(w);
        p.fillRect(w->rect(), w->palette().button());
        GridHeader::paintCorner(m_grid, &p, w);
        return true;
    }

private:
    const Grid& m_grid;
};

Grid::Grid(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    m_cells.assign(size_t(m_rows * m_cols), {});
    m_heights.assign(size_t(m_rows), -1);
    m_widths.assign(size_t(m_cols), -1);
    m_align.assign(size_t(m_cols), AlignLeft);
    auto* t = new GridView(parentWidget());
    m_model = new GridModel(*this);
    m_model->setParent(t);
    t->setHorizontalHeader(new GridHeader(Qt::Horizontal, *this, t));
    t->setVerticalHeader(new GridHeader(Qt::Vertical, *this, t));
    t->setModel(m_model);
    t->setCornerButtonEnabled(false);
    if (auto* corner = t->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        corner->installEventFilter(new GridCorner(*this, t));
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
    QObject::connect(t, &QTableView::doubleClicked, t, [this, t](const QModelIndex&) {
        if (!static_cast<GridView*>(t)->inMouseDoubleClick)
            fireDblClick();
    });
    // The person's scrolling moves the top row and left column; a later update of the grid keeps
    // the cells where the person left them. While an update waits for the next turn the view still
    // has its old shape (the fixed rows and columns may stand among the cells, its size not yet
    // laid out): what it scrolls then on its own, as to show the current cell, is no place the
    // person chose, and kept it would push the first cells under the fixed ones.
    QObject::connect(t->verticalScrollBar(), &QScrollBar::valueChanged, t, [this, t](int value) {
        if (m_scrolling || t->property("kvGridSyncPending").toBool())
            return;
        const int r = t->rowAt(0);
        m_topRow = std::clamp(r < 0 ? m_rows - 1 : r, m_fixedRows, std::max(m_fixedRows, m_rows - 1));
        m_keptTop = m_topRow;
        m_keptY = value;
    });
    QObject::connect(t->horizontalScrollBar(), &QScrollBar::valueChanged, t, [this, t](int value) {
        if (m_scrolling || t->property("kvGridSyncPending").toBool())
            return;
        const int c = t->columnAt(0);
        m_leftCol = std::clamp(c < 0 ? m_cols - 1 : c, m_fixedCols, std::max(m_fixedCols, m_cols - 1));
        m_keptLeft = m_leftCol;
        m_keptX = value;
    });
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

// A press on a fixed cell of a column (horizontal) or row picks its cells: the current cell moves
// to the first of them and the selection spans them all.
void Grid::pickLine(bool column, int index)
{
    if (column ? index < m_fixedCols || index >= m_cols || m_rows <= m_fixedRows
               : index < m_fixedRows || index >= m_rows || m_cols <= m_fixedCols)
        return;
    const bool moved = column ? m_col != index || m_row != m_fixedRows : m_row != index || m_col != m_fixedCols;
    if (column) {
        m_row = m_fixedRows;
        m_col = index;
    } else {
        m_row = index;
        m_col = m_fixedCols;
    }
    m_rowSel = column ? m_rows - 1 : m_row;
    m_colSel = column ? m_col : m_cols - 1;
    syncSelection();
    if (moved)
        fireChange();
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
    m_keptTop = -1;
    m_topRow = std::clamp(r, m_fixedRows, std::max(m_fixedRows, m_rows - 1));
    syncView();
}

void Grid::setLeftCol(int c)
{
    m_keptLeft = -1;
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
        // The view's own scroll changes while it is rebuilt are not the person's.
        m_scrolling = true;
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
        // The fixed rows stand in the column header and the fixed columns in the row header: they
        // stay in place while the cells scroll, as a grid's fixed cells do. Their cells leave the body.
        QHeaderView* hh = t->horizontalHeader();
        const bool headerRows = m_fixedRows > 0 && m_rows > 0;
        const bool headerCols = m_fixedCols > 0 && m_cols > 0;
        hh->setVisible(headerRows);
        vh->setVisible(headerCols);
        const int hiddenRows = t->property("kvGridHiddenRows").toInt();
        const int hiddenCols = t->property("kvGridHiddenCols").toInt();
        for (int r = 0; r < std::min(m_rows, std::max(m_fixedRows, hiddenRows)); ++r)
            t->setRowHidden(r, r < m_fixedRows);
        for (int c = 0; c < std::min(m_cols, std::max(m_fixedCols, hiddenCols)); ++c)
            t->setColumnHidden(c, c < m_fixedCols);
        t->setProperty("kvGridHiddenRows", m_fixedRows);
        t->setProperty("kvGridHiddenCols", m_fixedCols);
        int fixedHeight = 0, fixedWidth = 0;
        for (int r = 0; r < m_fixedRows; ++r) fixedHeight += rowHeight(r);
        for (int c = 0; c < m_fixedCols; ++c) fixedWidth += colWidth(c);
        if (headerRows)
            hh->setFixedHeight(fixedHeight);
        if (headerCols)
            vh->setFixedWidth(fixedWidth);
        syncSelection();
        // The first scrolling row and column at the top-left of the body, under the headers; where
        // the person scrolled to, the view stays.
        if (m_topRow < m_rows) {
            int y = 0;
            for (int k = m_fixedRows; k < m_topRow; ++k) y += rowHeight(k);
            t->verticalScrollBar()->setValue(m_topRow == m_keptTop ? m_keptY : y);
        }
        if (m_leftCol < m_cols) {
            int x = 0;
            for (int k = m_fixedCols; k < m_leftCol; ++k) x += colWidth(k);
            t->horizontalScrollBar()->setValue(m_leftCol == m_keptLeft ? m_keptX : x);
        }
        m_scrolling = false;
    });
}

} // namespace kv::ui::forms
