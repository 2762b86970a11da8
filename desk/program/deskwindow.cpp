/*
 * Puts the desk on screen: a folder tree with a trash entry, a scrolled paper of document tiles,
 * menus, tool bars and status panes. Menu items, keys, bar buttons and messages from other
 * programs meet in runCommand, which checks the command's state and calls its handler from one
 * table; mouse and drop events go from the small widget and filter classes to DeskWindow methods.
 * These pass the work to the paper, edits and drag objects and then place the tiles again. Many
 * operations run between prepare, which ends an open rename, stops the folder watch and commits
 * the pending edit, and finish, which restarts the watch. Closing commits the edits and stores the
 * window's state once.
 */
#include "desk/program/deskwindow.h"

#include "imaging/family/D7IDODAZ/zovprt.h"
#include "imaging/family/Mofedlib/mofedlib.h"
#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "desk/applink/q7rmmcon.h"
#include "desk/program/deskoutput.h"
#include "desk/Q7rmlink/q7rmlink.h"
#include "desk/Q7rmmenv/q7rmmenv.h"
#include "desk/Q7rmmscn/q7rmmscn.h"
#include "companions/V7idized/V7idized.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "desk/docfile/imfile.h"
#include "desk/program/deskdragdata.h"
#include "desk/program/deskmagnifier.h"
#include "desk/program/deskregistry.h"
#include "desk/program/desktree.h"
#include "desk/program/kvrashellutil.h"
#include "platform/fileops/fileops.h"
#include "platform/imagekit/imagekit.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/ui/desktopassoc.h"
#include "platform/ui/mfc/controls.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/mfc/wnd.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"
#include "platform/ui/toolpictures.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QIcon>
#include <QStyle>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QDropEvent>
#include <QUrl>
#include <QMimeData>
#include <QWheelEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSessionManager>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <strings.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kvraman {

// ---- Tiles and paper ---------------------------------------------------------------------------

// The magnifier: a frameless window beside the tile showing its current page at a readable zoom,
// scrolled to the row under the pointer; it closes when it loses the focus.
class MagnifierWindow : public QWidget {
public:
    // The desk is the parent, so a magnifier still open goes away with the main window. Nothing is
    // visible until showImage has succeeded, so a caller can delete the object after a failure
    // without a flash on the screen.
    explicit MagnifierWindow(DeskWindow& owner)
        : QWidget(&owner, Qt::Tool | Qt::FramelessWindowHint), m_owner(owner)
    {
        // Closing also deletes the window. Whoever keeps a pointer to it must therefore see it
        // turn null; the desk tests m_magnifierWindow.data() before each use instead of keeping a
        // plain pointer.
        setAttribute(Qt::WA_DeleteOnClose);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(214, 211, 206));
        setPalette(p);
        setAutoFillBackground(true);
        m_area = new QScrollArea(this);
        m_area->setFrameShape(QFrame::NoFrame);
        m_picture = new QLabel;
        m_area->setWidget(m_picture);
    }
    // ShowImage: false when the page cannot be read (nothing is shown).
    bool showImage(const std::string& imagePath, int page, const QRect& tileOnScreen)
    {
        // The page is handed to Qt through memory: it is encoded as BMP and decoded again as a
        // QImage, so no temporary file is written. Each failure returns before any member is
        // changed or the window is shown.
        auto dib = kv::imagekit::loadPage(imagePath, page);
        if (!dib) return false;
        kv::imagekit::SaveOptions bmp;
        bmp.format = kv::imagekit::kFormatBmp;
        auto encoded = kv::imagekit::encodePage(*dib, bmp);
        QImage image;
        if (!encoded || !image.loadFromData(encoded->data(), int(encoded->size()), "BMP")) return false;
        // The usable area is the screen's available geometry (task bars already left out).
        const QScreen* screen = m_owner.screen();
        // The available area has its own origin, which is not 0,0 on a second screen or beside a
        // panel at the top or left. The placement helpers work from 0,0, so the origin is taken
        // off the tile below and added again to the result.
        const QRect usable = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        // The zoom is kept in a member because followPointer must turn pointer positions into rows
        // with the same value the picture was scaled with.
        m_zoom = magnifierZoom(image.width(), usable.width());
        const QImage shown = m_zoom == kZoom100 ? image
                                                : image.scaled(scaleToZoom(image.width(), m_zoom),
                                                               scaleToZoom(image.height(), m_zoom), Qt::IgnoreAspectRatio,
                                                               Qt::SmoothTransformation);
        m_picture->setPixmap(QPixmap::fromImage(shown));
        m_picture->resize(shown.size());
        // This is the height of the unscaled page. followPointer passes it together with the zoom,
        // so the scaled height must not be stored here.
        m_pictureHeight = image.height();
        // QRect::right() is the last pixel inside and RECT::right is one past it, hence the + 1.
        // With the usable area at 0, a tile at x 100 and 50 wide has a QRect right of 149 and
        // becomes left 100, right 150.
        const RECT tile{tileOnScreen.left() - usable.left(), tileOnScreen.top() - usable.top(),
                        tileOnScreen.right() + 1 - usable.left(), tileOnScreen.bottom() + 1 - usable.top()};
        RECT r = magnifierFirstRect(tile, image.width(), m_zoom, usable.width(), usable.height());
        // The first rectangle comes from the page width and zoom, and this second step fits it to
        // the scaled picture and the usable area, starting from the tile's top. The result is
        // still relative to the usable area.
        r = magnifierPlace(r, shown.width(), shown.height(), RECT{0, 0, usable.width(), usable.height()}, tile.top);
        m_rect = QRect(r.left + usable.left(), r.top + usable.top(), r.right - r.left, r.bottom - r.top);
        setGeometry(m_rect);
        m_area->setGeometry(rect());
        m_area->verticalScrollBar()->setValue(0);
        m_area->horizontalScrollBar()->setValue(0);
        show();
        // The window lives by its focus: focusOutEvent closes it, and without taking the focus
        // here it would get no such event and stay open.
        setFocus();
        return true;
    }
    // FollowPointer: the pointer `offset` rows below the top of a thumbnail `thumbHeight` high.
    void followPointer(int thumbHeight, int offset)
    {
        // A negative row means that the position has no place in the picture; the view then stays
        // where it is.
        const int32_t row = magnifierRow(m_pictureHeight, thumbHeight, offset, m_zoom);
        if (row >= 0) m_area->verticalScrollBar()->setValue(row);
    }
    int zoom() const { return m_zoom; }
    QRect placed() const { return m_rect; }
    int row() const { return m_area->verticalScrollBar()->value(); }

protected:
    // A click on the picture moves the focus into the scroll area, which also ends in this event.
    // In that case the focus is taken back; for another new owner, or none, the window closes.
    // close() stands last because it leads to the deletion of this object.
    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::focusOutEvent(event);
        if (m_area->isAncestorOf(QApplication::focusWidget())) {
            setFocus(); // the picture does not keep the focus
            return;
        }
        close();
    }
    void resizeEvent(QResizeEvent*) override { m_area->setGeometry(rect()); }

private:
    DeskWindow& m_owner;
    QScrollArea* m_area = nullptr;
    QLabel* m_picture = nullptr;
    int m_zoom = kZoom100;
    int m_pictureHeight = 0;
    QRect m_rect;
};

// The tree's drops: files from other programs (text/uri-list) or the desk's own documents (its
// private format) dropped on a folder are moved there, or copied with Ctrl; Shift is the
// delete-for-good flag of the trash entry.
class TreeDropFilter : public QObject {
public:
    // The filter is a child of the tree and is deleted with it. folderOf turns a tree index into a
    // path and gives an empty string off the entries, which the event code treats as no target.
    TreeDropFilter(DeskWindow& desk, QTreeView* tree, std::function<std::string(const QModelIndex&)> folderOf)
        : QObject(tree), m_desk(desk), m_tree(tree), m_folderOf(std::move(folderOf))
    {
        m_clock.start();
        m_tick.setInterval(int(kHoverTickMs));
        // While a drag rests on a folder, the hover counter is asked on each tick whether the
        // delay has passed, and it answers with the folder to open. The timer stops itself once
        // the counter has nothing left to time. The index is tested again here because the row may
        // have left the model meanwhile.
        connect(&m_tick, &QTimer::timeout, this, [this]() {
            const std::string folder = m_hover.tick(uint32_t(m_clock.elapsed()), expandDelayMs);
            if (!m_hover.running()) m_tick.stop();
            if (!folder.empty() && m_hovered.isValid() && !m_tree->isExpanded(m_hovered)) m_tree->expand(m_hovered);
        });
    }
    uint32_t expandDelayMs = kHoverExpandMs;
    void setTickMs(int ms) { m_tick.setInterval(ms); }
    // The folder an accepted drag rests on (invalid while none).
    QModelIndex hovered() const { return m_hovered; }

protected:
    bool eventFilter(QObject*, QEvent* ev) override
    {
        switch (ev->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Drag enter and drag move events derive from QDropEvent in Qt, so one cast serves
            // both cases and the drop. The position is in viewport coordinates, as the filter sits
            // on the tree's viewport, and that is what indexAt expects.
            auto* e = static_cast<QDropEvent*>(ev);
            const QModelIndex index = m_tree->indexAt(e->position().toPoint());
            const std::string folder = m_folderOf(index);
            if (folder.empty() || !DeskWindow::treeDropAccepts(*e->mimeData())) {
                stopHover();
                // A drag that comes in off a folder (below the last entry, say) is taken with no
                // action: the toolkit goes on asking only a widget that took the entry, and the
                // folder the pointer then reaches must still get the drop.
                if (ev->type() == QEvent::DragEnter && DeskWindow::treeDropAccepts(*e->mimeData())) {
                    e->setDropAction(Qt::IgnoreAction);
                    e->accept();
                } else {
                    e->ignore();
                }
                return true;
            }
            // Move events come in a steady stream. The rows are repainted only when the target
            // entry changes, and that repaint asks hovered() for the new target.
            if (m_hovered != index) {
                m_hovered = index;
                m_desk.treeDropTargetChanged();
            }
            // The clock is passed in at every move. The isActive test keeps a moving pointer from
            // restarting the timer, which would push its next tick back each time.
            if (m_hover.hover(folder, uint32_t(m_clock.elapsed())) && !m_tick.isActive()) m_tick.start();
            // The action shown to the user follows the keys held at this moment: Ctrl means copy,
            // otherwise move. The drop reads the keys again, so a key pressed or let go just
            // before the release still counts.
            e->setDropAction(e->modifiers() & Qt::ControlModifier ? Qt::CopyAction : Qt::MoveAction);
            e->accept();
            return true;
        }
        case QEvent::DragLeave: stopHover(); return false;
        case QEvent::Drop: {
            // A drop is not followed by a drag-leave event, so the hover state has to end here;
            // otherwise the row would keep its target look and the timer could still open the
            // folder.
            stopHover();
            auto* e = static_cast<QDropEvent*>(ev);
            const std::string folder = m_folderOf(m_tree->indexAt(e->position().toPoint()));
            if (folder.empty()) return true;
            const bool copy = (e->modifiers() & Qt::ControlModifier) != 0;
            const bool shift = (e->modifiers() & Qt::ShiftModifier) != 0;
            // Zero means that the items were taken. Any other result leaves the event ignored,
            // which tells the source program that nothing was accepted.
            const int rc = m_desk.dropOnTree(folder, *e->mimeData(), copy, shift);
            e->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
            if (rc == 0) e->accept();
            else e->ignore();
            return true;
        }
        default: return false;
        }
    }

private:
    // Ends the timing in any case, but asks for a repaint only when an entry was marked. The mark
    // is cleared before the desk is told, because the rows read it while they are painted.
    void stopHover()
    {
        m_hover.leave();
        m_tick.stop();
        if (!m_hovered.isValid()) return;
        m_hovered = QPersistentModelIndex();
        m_desk.treeDropTargetChanged();
    }

    DeskWindow& m_desk;
    QTreeView* m_tree;
    std::function<std::string(const QModelIndex&)> m_folderOf;
    TreeHoverExpand m_hover;
    QTimer m_tick;
    QElapsedTimer m_clock;
    // Persistent, because the file-system model can add or remove rows while a drag rests on the
    // tree. The index then follows its row or becomes invalid, where a plain index would point at
    // something else.
    QPersistentModelIndex m_hovered;
};

// An output button as a drop target: only the desk's own documents are taken (files of other
// programs are refused); the drop hands the paper's selection to the button's output.
class OutputDropFilter : public QObject {
public:
    OutputDropFilter(DeskWindow& desk, QAction* button) : QObject(button), m_desk(desk), m_button(button) {}

protected:
    // Refused drags are ignored but still answered with true, so the button never handles them
    // itself. Enter and move only accept; the output runs on the drop alone. Copy is reported
    // whatever keys are held.
    bool eventFilter(QObject*, QEvent* ev) override
    {
        if (ev->type() != QEvent::DragEnter && ev->type() != QEvent::DragMove && ev->type() != QEvent::Drop) return false;
        auto* e = static_cast<QDropEvent*>(ev);
        if (!DeskWindow::outputDropAccepts(*e->mimeData())) {
            e->ignore();
            return true;
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
        if (ev->type() == QEvent::Drop) m_desk.dropOnOutputButton(m_button, *e->mimeData());
        return true;
    }

private:
    DeskWindow& m_desk;
    QAction* m_button;
};

// The edit inside a tile's name band: Enter ends the rename with commit, Escape without; outside
// a rename both keys are swallowed. Losing the focus leaves the rename open.
class RenameEdit : public QLineEdit {
public:
    RenameEdit(QWidget* parent, DeskWindow& desk, DeskTile& tile) : QLineEdit(parent), m_desk(desk), m_tile(tile) {}

protected:
    // Enter and Escape stop here in every case. Enter in particular must not travel on to the main
    // window, where it opens the selected documents.
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter || event->key() == Qt::Key_Escape) {
            // The edit outlives its rename as a hidden widget, so the tile's state, not the
            // existence of the edit, says whether a rename is open.
            if (m_tile.state & kTileRenaming) m_desk.endRename(enter);
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    DeskWindow& m_desk;
    DeskTile& m_tile;
};

// The small icon of a linked file: its program's icon, or the plain link icon.
QIcon linkIcon(const std::string& file)
{
    // A desktop entry names its icon either by a full path or by a theme name, told apart by the
    // leading slash. A theme without that icon yields a null icon, and the plain link picture
    // below takes its place.
    if (const auto app = kv::desktop::applicationForFile(file); app && !app->icon.empty()) {
        const QString name = QString::fromStdString(app->icon);
        const QIcon icon = name.startsWith(u'/') ? QIcon(name) : QIcon::fromTheme(name);
        if (!icon.isNull()) return icon;
    }
    return QApplication::style()->standardIcon(QStyle::SP_FileLinkIcon);
}

// The width of the frame drawn round every tile (red when it is selected). It runs over the top
// of the name band, and the band makes room for it above the name.
constexpr int kTileFrame = 2;

// One document's window on the paper. It refers to the DeskTile held by the paper's list and keeps
// the thumbnail, link name and link icon as copies which loadThumbnail refills; painting uses
// these copies. A press selects and arms, a move past the drag distance starts the drag, and a
// short release counts as a click that can start a rename.
class TileWidget : public QWidget {
public:
    TileWidget(QWidget* parent, DeskWindow& desk, DeskTile& tile, const TileMetrics& metrics)
        : QWidget(parent), m_desk(desk), m_tile(tile), m_metrics(metrics)
    {
        // The two tables run in parallel: arrow i belongs to command id 148 + i, which
        // pageKindOfButton turns into the kind of page change. The id is copied into the lambda
        // because the loop variable is gone when the button is clicked.
        static const char* const kArrows[] = {"|<", "<", ">", ">|"};
        static const int kIds[] = {148, 149, 150, 151};
        for (int i = 0; i < 4; ++i) {
            auto* button = new QToolButton(this);
            button->setText(QString::fromLatin1(kArrows[i]));
            button->setAutoRaise(true);
            const int id = kIds[i];
            connect(button, &QToolButton::clicked, this, [this, id]() { changePage(pageKindOfButton(id)); });
            m_buttons[i] = button;
        }
        loadThumbnail();
    }
    void layoutControls()
    {
        const bool several = m_tile.pageCount > 1;
        const std::vector<RECT> controls = pageControls(SIZE{width(), height()}, m_metrics);
        // pageControls yields the places from left to right, and place 2, between the arrows,
        // holds the page number that paintEvent draws. The buttons skip it: button 1 goes to place
        // 1, button 2 to place 3.
        const int slot[] = {0, 1, 3, 4};
        for (int i = 0; i < 4; ++i) {
            const RECT& r = controls[std::size_t(slot[i])];
            m_buttons[i]->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
            m_buttons[i]->setVisible(several);
        }
    }
    // Commands 148-151: the tile alone is selected, then its current page changes.
    void changePage(int kind)
    {
        m_desk.deselectAll();
        m_desk.paper().list().SetSelected(&m_tile, true);
        m_desk.updateSelectionText();
        // Zero means that there is no such page to go to, for example past an end. The tile is
        // then only repainted, since its selection may have changed just above.
        const int32_t page = pageAfter(kind, m_tile.currentPage, m_tile.pageCount);
        if (page == 0) {
            update();
            return;
        }
        const std::string doc = m_desk.paper().documentPath(m_tile);
        // The new page is recorded in the document first, and the tile takes it over only after
        // success. A failed write so leaves the tile on the page the document still names. The
        // result codes differ only in how they are reported: -2 and -3 by a box, -1 with the
        // document's name, the rest with the name of the call.
        const int rc = Mof_SetCurrentPage(doc.c_str(), page);
        if (rc == -2 || rc == -3) {
            kv::ui::messageBox("表示ページの変更に失敗しました。", "Kelvara Pro Veduriz (rirevev)", MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        if (rc == -1) {
            zuvDspMessage(kMsgDocumentFailed, 0, m_tile.fileName.c_str(), 0);
            return;
        }
        if (rc != 0) {
            zuvDspMessage(kMsgLibraryFailed, 0, "Mof_SetCurrentPage()", 0);
            return;
        }
        m_tile.currentPage = page;
        loadThumbnail();
        update();
    }
    // Reads the current page's thumbnail and link from the disk again. It must run whenever the
    // current page or its files change; changePage and the host's placeWindow do so.
    void loadThumbnail()
    {
        char page[260] = {};
        const std::string doc = m_desk.paper().documentPath(m_tile);
        // The old picture goes first, so a page whose thumbnail cannot be read shows an empty
        // frame instead of the page shown before. The bitmap's name is the whole page file name
        // with .bmp added: a page file p1.tif has the thumbnail p1.tif.bmp.
        m_thumb = QImage();
        if (Mof_GetPageInf(doc.c_str(), m_tile.currentPage, page, nullptr) == 0)
            m_thumb.load(QString::fromStdString(CKvraShellUtil::CompanionFolder(doc) + "/" + kMofThumbFolder + "/" +
                                                page + ".bmp"));
        char link[260] = {};
        // Finding a program's icon means asking the desktop's file associations. The former link
        // name is kept for comparison so that this happens only for a new link or when no icon is
        // held yet.
        const std::string before = m_link;
        m_link = Mof_GetPageLink(doc.c_str(), m_tile.currentPage, link, nullptr) == 0 ? link : "";
        if (m_link.empty()) m_linkIcon = QIcon();
        else if (m_link != before || m_linkIcon.isNull()) m_linkIcon = linkIcon(m_link);
    }
    // The tile's window is destroyed after the event that removed its tile from the paper.
    void detach() { m_detached = true; }
    // A linked file that is gone is no longer a fixed object of the folder: its entry leaves the
    // layout file, so the file is offered for conversion again should it come back. The layout
    // file is written once for each file found gone, not at every repaint.
    void forgetGoneLinkedFile()
    {
        // When the file is there the memory of it being gone is wiped, so a later disappearance
        // removes its entry once more. As this runs from paintEvent, the test against m_goneLink
        // is what keeps a repaint from writing to the disk.
        if (CKvraShellUtil::Exists(m_link)) {
            m_goneLink.clear();
            return;
        }
        if (m_link == m_goneLink) return;
        m_goneLink = m_link;
        OBJ_INFO gone{};
        std::snprintf(gone.name, sizeof gone.name, "%s", m_link.c_str());
        CImMif(m_desk.paper().folder().c_str()).DelObjInfo(&gone);
    }
    QRect linkRect() const { return m_linkRect; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_tile.inert() || m_tile.inError()) return;
        QPainter p(this);
        // The name's whole line, below the frame.
        if (!(m_tile.state & kTileRenaming))
            p.drawText(QRect(0, m_metrics.externalLeading + kTileFrame, width(), m_metrics.charHeight - kTileFrame),
                       Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(m_tile.displayName));
        // The thumbnail's place depends on the page count as well as on the width, so a document
        // with several pages does not have it where a single page does. mouseMoveEvent asks the
        // same helper and so agrees with what is drawn.
        const POINT at = thumbnailOrigin(m_tile.pageCount, width(), m_tile.thumbWidth, m_metrics);
        const int w = m_tile.thumbWidth, h = m_tile.thumbHeight;
        if (!m_thumb.isNull()) p.drawImage(at.x, at.y, m_thumb);
        // A page linked to another program's file carries that file's small icon in its corner.
        m_linkRect = QRect();
        // The rectangle was cleared just above and is set only when an icon is drawn. Double
        // clicks and linkIconRect use it, so the sensitive area is that of the last paint.
        if (!m_link.empty()) {
            forgetGoneLinkedFile();
            // The 18 is the 16-pixel icon and a margin of 2. With the thumbnail at x 10 and 100
            // wide, the icon takes the pixels 92 to 107 and the thumbnail ends at 109.
            m_linkRect = QRect(at.x + w - 18, at.y + h - 18, 16, 16);
            m_linkIcon.paint(&p, m_linkRect);
        }
        p.setPen(Qt::black);
        p.drawRect(at.x - 1, at.y - 1, w, h - 1);
        // One sheet edge behind the thumbnail for each further page, at most two.
        for (int i = 0; i < std::min(m_tile.pageCount - 1, 2); ++i) {
            // Each sheet lies 4 pixels further out. For i = 0 the right edge is 4 pixels beyond
            // the thumbnail's width, for i = 1 it is 8, and the bottom edges follow at 4 and 8. A
            // document of 2 pages gets one edge, one of 3 or more gets two.
            const int s = 3 * i;
            const QPoint edge[] = {{at.x + w + 4 * i + 1, at.y + s + 2}, {at.x + w + 4 * i + 4, at.y + s + 2},
                                   {at.x + w + 4 * i + 4, at.y + h + 4 * i + 4}, {at.x + s + 2, at.y + h + 4 * i + 4},
                                   {at.x + s + 2, at.y + h + 4 * i}};
            p.drawPolyline(edge, 5);
        }
        if (m_tile.pageCount > 1) {
            const std::vector<RECT> controls = pageControls(SIZE{width(), height()}, m_metrics);
            const RECT& c = controls[2];
            p.drawRect(c.left, c.top, c.right - c.left - 1, c.bottom - c.top - 1);
            p.drawText(QRect(c.left, c.top, c.right - c.left, c.bottom - c.top), Qt::AlignCenter,
                       QStringLiteral("%1/%2").arg(m_tile.currentPage).arg(m_tile.pageCount));
        }
        const bool selected = m_desk.paper().list().IsSelected(&m_tile);
        // An unselected tile gets the same frame in the background colour, so selecting it does
        // not shift its contents. The 2-pixel pen is centred on a rectangle one pixel in, which
        // keeps the whole line inside the widget.
        p.setPen(QPen(selected ? QColor(255, 0, 0) : palette().button().color(), kTileFrame));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(1, 1, width() - 2, height() - 2));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // While an edit is at work a press does nothing at all: neither the selection nor the
        // pending operation may change under it.
        if (m_tile.inert() || m_desk.edits().busy()) return;
        // The paper takes the keys from here on (Enter opens, the arrows scroll).
        if (QWidget* paper = m_desk.paperArea()) paper->setFocus(Qt::MouseFocusReason);
        if (event->button() == Qt::RightButton) m_desk.forgetMagnifier();
        // A press on a tile ends the pending operation first (an open rename with it).
        m_desk.commitForPress();
        // The commit can take this very tile off the paper. The window itself lives on until the
        // event is over, as destroyWindow uses deleteLater, but the tile it refers to may be gone.
        // m_detached must therefore be tested before m_tile is read.
        if (m_detached || m_tile.inert()) return;
        if (event->button() == Qt::RightButton) {
            // The tile the menu is for becomes the only selected one unless it already is selected.
            CKvraDeskNameList& list = m_desk.paper().list();
            // A tile already in the selection leaves the others selected, so the menu then works
            // on all of them.
            if (!list.IsSelected(&m_tile)) {
                m_desk.deselectAll();
                list.SetSelected(&m_tile, true);
            }
            update();
            m_desk.updateSelectionText();
            return;
        }
        if (event->button() == Qt::LeftButton) {
            // A drag that starts from this press keeps its keys and its point on the paper.
            uint32_t keys = 0;
            if (event->modifiers() & Qt::ShiftModifier) keys |= kDragKeyShift;
            if (event->modifiers() & Qt::ControlModifier) keys |= kDragKeyControl;
            m_desk.drag().setPressKeys(keys);
            // The anchor is in paper coordinates: the tile's place and the point inside the tile
            // are added. A press at x 15 in a tile whose left side is 200 gives 215.
            m_desk.drag().SetAnchor(POINT{m_tile.rect.left + event->pos().x(), m_tile.rect.top + event->pos().y()});
            m_pressAt = event->pos();
            m_pressed.start();
            m_dragArmed = true;
            // In magnifier mode a press shows the page instead of preparing a drag. With the
            // arming taken back, the release is no click either and cannot start a rename.
            if (m_desk.magnifierMode()) {
                m_desk.showMagnifier(m_tile);
                m_dragArmed = false;
            }
        }
        CKvraDeskNameList& list = m_desk.paper().list();
        // Ctrl switches this tile alone. Without it an unselected tile becomes the sole selection,
        // while a selected one changes nothing, so that a group can be dragged by any of its
        // tiles.
        if (event->modifiers() & Qt::ControlModifier) {
            list.SetSelected(&m_tile, !list.IsSelected(&m_tile));
        } else if (!list.IsSelected(&m_tile)) {
            m_desk.deselectAll();
            list.SetSelected(&m_tile, true);
        }
        update();
        m_desk.updateSelectionText();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // In this mode the tiles track the mouse, so moves arrive with no button down. The offset
        // counts from the thumbnail's top edge, and rows above or below the thumbnail do not move
        // the magnifier.
        if (m_desk.magnifierMode()) {
            const POINT at = thumbnailOrigin(m_tile.pageCount, width(), m_tile.thumbWidth, m_metrics);
            const int offset = event->pos().y() - at.y;
            if (offset >= 0 && offset < m_tile.thumbHeight) m_desk.trackMagnifier(m_tile.thumbHeight, offset);
            return;
        }
        if (!m_dragArmed || !(event->buttons() & Qt::LeftButton) ||
            (event->pos() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
            return;
        // Disarmed before the drag begins, so neither a further move starts a second drag nor the
        // release is taken for a click.
        m_dragArmed = false;
        m_desk.startDocumentDrag();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || m_tile.inert()) return;
        // The second release would otherwise look like a click on the name band and open the
        // rename again.
        m_dragArmed = false;
        // The double click opens; a rename its first click started on the name band is given up.
        if (m_tile.state & kTileRenaming) m_desk.endRename(false);
        const bool onLink = m_linkRect.isValid() && m_linkRect.contains(event->pos());
        const std::string name = m_tile.fileName;
        // Opening may wait for a program: it runs after this event, and finds its tile by name.
        DeskWindow* desk = &m_desk;
        QTimer::singleShot(0, desk, [desk, name, onLink]() {
            if (onLink) desk->openLinkIcon(name);
            else desk->openDocument(name);
        });
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (m_tile.inert()) return;
        if (event->reason() != QContextMenuEvent::Mouse) {
            event->ignore(); // the keyboard's menu is the main window's
            return;
        }
        // A right press during a drag belongs to the drag, so no menu may open in the middle of
        // it.
        if (m_desk.drag().dragState() & kDragStarted) return;
        m_desk.showContextMenu(153, event->globalPos());
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A click needs a press that is still armed, the left button, and a hold no longer than
        // the double-click time. Holding longer selects the tile but neither scrolls it nor opens
        // its name.
        const bool click = m_dragArmed && event->button() == Qt::LeftButton && m_pressed.isValid() &&
                           m_pressed.elapsed() <= QApplication::doubleClickInterval();
        m_dragArmed = false;
        if (!click) return;
        // A short click brings the tile on top of those it overlaps, scrolled into view.
        m_desk.scrollTileIntoView(m_tile);
        // On the name band, without Ctrl, it starts the rename.
        const int band = m_metrics.charHeight + 2 * m_metrics.externalLeading;
        // The band runs from the external leading down to the line with its leading on both sides.
        // With a character height of 16 and a leading of 2, band is 20 and the rows 2 to 19 count
        // as the name.
        if (!(event->modifiers() & Qt::ControlModifier) && event->pos().y() >= m_metrics.externalLeading &&
            event->pos().y() < band) {
            m_desk.deselectAll();
            m_desk.paper().list().SetSelected(&m_tile, true);
            m_desk.updateSelectionText();
            m_desk.beginRename(m_tile);
        }
    }

public:
    // The rename edit over the name band (one pixel in on every side), or hidden at 0 x 0.
    QLineEdit* renameEdit(bool open)
    {
        // The edit is made at the first rename and then reused. DeskWindow looks it up as the
        // tile's child line edit, so a tile must not get a second QLineEdit.
        if (!m_edit) m_edit = new RenameEdit(this, m_desk, m_tile);
        const int band = m_metrics.charHeight + 2 * m_metrics.externalLeading;
        if (open) {
            // The rectangle leaves a pixel free at each side, and the max calls keep the size from
            // going negative on a very narrow tile. The focus comes last, after show, because a
            // hidden widget cannot take it.
            m_edit->setGeometry(1, m_metrics.externalLeading + 1, std::max(0, width() - 2), std::max(0, band - 2));
            m_edit->setMaxLength(256);
            m_edit->setText(QString::fromStdString(m_tile.displayName));
            m_edit->selectAll();
            m_edit->show();
            m_edit->setFocus();
        } else {
            m_edit->setGeometry(0, 0, 0, 0);
            m_edit->hide();
        }
        return m_edit;
    }

private:
    void resizeEvent(QResizeEvent*) override { layoutControls(); }

    QPoint m_pressAt;
    QElapsedTimer m_pressed;
    RenameEdit* m_edit = nullptr;
    // Set by a left press and cleared by a drag, a double click, the magnifier or the release. If
    // it is still set when the button goes up, the gesture was a click.
    bool m_dragArmed = false;
    // Set by destroyWindow when the tile leaves the paper. From then on m_tile must not be read,
    // although this widget can still be inside one of its own events.
    bool m_detached = false;
    std::string m_link;
    QIcon m_linkIcon;
    // The link already removed from the layout file. It is what limits forgetGoneLinkedFile to one
    // write for each disappearance.
    std::string m_goneLink;
    QRect m_linkRect;
    DeskWindow& m_desk;
    // The tile is owned by the paper's list, not by this widget.
    DeskTile& m_tile;
    TileMetrics m_metrics;
    QImage m_thumb;
    QToolButton* m_buttons[4] = {};
};

// The surface the tiles lie on, as large as the layout, which the scroll area moves about. Its
// mouse positions are therefore paper coordinates, scrolling included. It draws the background,
// the rubber band and the drag outlines, while the tiles are child widgets and paint themselves.
class PaperWidget : public QWidget {
public:
    PaperWidget(DeskWindow& desk) : m_desk(desk) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRect r = rect();
        p.fillRect(r, palette().button());
        // A sunken left edge and a bottom-right shadow, as the paper has always been drawn.
        p.setPen(Qt::white);
        p.drawLine(r.left() + 1, r.top(), r.left() + 1, r.bottom());
        p.drawLine(r.left() + 2, r.top(), r.left() + 2, r.bottom());
        p.setPen(Qt::black);
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        paintBand(p);
        paintDragOutlines(p);
    }
    // While desk documents are dragged over the paper: the selected tiles (or, picking out, the
    // page outlines) drawn at the drag offset in inverting lines.
    void paintDragOutlines(QPainter& p)
    {
        const DeskDrag& drag = m_desk.drag();
        // Mode 0 means that no desk documents are being dragged over the paper. Otherwise the mode
        // decides whether page outlines or whole tiles are shown.
        if (drag.mode() == 0) return;
        std::vector<RECT> outlines;
        if (drag.mode() == kDragModePickOut) {
            outlines = drag.pageOutlines();
        } else {
            const CKvraDeskNameList& list = m_desk.paper().list();
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list.at(i).selected && list.tile(i).present()) outlines.push_back(list.tile(i).rect);
        }
        // White combined by exclusive or inverts the colours below it, so the outlines stand out
        // on light and dark ground. Nothing has to be erased by hand: each repaint begins with the
        // background.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        const POINT d = drag.offset();
        for (const RECT& r : outlines)
            p.drawRect(QRect(r.left + d.x, r.top + d.y, r.right - r.left - 1, r.bottom - r.top - 1));
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (event->reason() != QContextMenuEvent::Mouse) {
            event->ignore();
            return;
        }
        // No menu while a rubber band is being drawn or a drag is over the paper, since both still
        // hold the state that the menu's commands would change.
        if (m_banding || m_desk.drag().mode() != 0) return;
        m_desk.showContextMenu(154, event->globalPos());
    }
    // The rubber band: drawn while the button is down, applied when it goes up.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) return;
        // With Shift held the earlier selection stays, and the band's release takes the key into
        // account again.
        if (!(event->modifiers() & Qt::ShiftModifier)) m_desk.deselectAll();
        m_anchor = event->pos();
        m_band = QRect(m_anchor, QSize(0, 0));
        m_pressed.start();
        m_banding = true;
        m_desk.updateSelectionText();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_banding) return;
        // Outside the client area the view scrolls a line towards the cursor.
        if (QScrollArea* area = m_desk.paperArea(); area && m_desk.drag().scrollPaper) {
            const ViewArea view{area->viewport()->width(), area->viewport()->height(),
                                area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()};
            // The widget moves under the viewport, so the scroll position is taken off to get the
            // place in the visible part. At paper row 900 with the view scrolled by 300 the
            // pointer is at row 600, which lies below a viewport 580 high and so asks for a scroll
            // step downwards.
            const POINT client{event->pos().x() - view.scrollX, event->pos().y() - view.scrollY};
            const POINT step = autoScrollStep(autoScrollDirection(client, view.clientWidth, view.clientHeight, 0), view,
                                              SIZE{width(), height()}, m_desk.drag().scrollLine);
            if (step.x || step.y) m_desk.drag().scrollPaper(step);
        }
        const RECT r = bandRect(POINT{m_anchor.x(), m_anchor.y()}, POINT{event->pos().x(), event->pos().y()}, width(), height());
        // RECT ends one past its last pixel and a QRect built from two corners includes the
        // second, hence the - 1. A band from 10 to 50 is stored with right 49; the release adds
        // the width of 40 to 10 and has 50 again.
        m_band = QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (!m_banding) return;
        m_banding = false;
        const RECT band{m_band.left(), m_band.top(), m_band.left() + m_band.width(), m_band.top() + m_band.height()};
        // The hold time, the size of the band and Shift together decide whether this was a click,
        // a selection or nothing that changes the selection. Select clears the old selection
        // first, so the result is exactly what selectInRect picks.
        switch (bandReleased(int(m_pressed.elapsed()), QApplication::doubleClickInterval(), band,
                             event->modifiers() & Qt::ShiftModifier)) {
        case BandResult::Click: m_desk.deselectAll(); break;
        case BandResult::Select:
            m_desk.deselectAll();
            selectInRect(m_desk.paper().list(), band);
            break;
        case BandResult::Keep: break;
        }
        m_band = QRect();
        update();
        m_desk.updateSelectionText();
    }
    void paintBand(QPainter& p)
    {
        // Right after the press the band has no size and is null. It gets drawn once the pointer
        // has moved.
        if (!m_banding || m_band.isNull()) return;
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(m_band);
    }

private:
    DeskWindow& m_desk;
    QPoint m_anchor;
    QRect m_band;
    QElapsedTimer m_pressed;
    bool m_banding = false;
};

// The paper as a window of the window layer, so that it can be a drop target.
class PaperWnd : public kv::ui::mfc::Wnd {
public:
    // attach ties the widget to a window-layer object, whose handle RegisterDragDrop needs. The
    // widget itself goes on belonging to the scroll area.
    explicit PaperWnd(QWidget* paper) { attach(paper); }
};

// The way from the paper, the edits and the drag to the screen: messages, font measures, the
// visible area and the tiles' widgets. These objects take a reference to the host when they are
// made, so it has to exist before them.
class QtPaperHost : public DeskPaperHost {
public:
    QtPaperHost(DeskWindow& desk, QScrollArea* area, PaperWidget* widget) : m_desk(desk), m_area(area), m_widget(widget)
    {
        // The tiles' character height is the font's whole line (ascent and descent) and the frame
        // above it: a font with no room above its capitals would otherwise lose their top rows
        // under the frame. A negative leading counts as none.
        const QFontMetrics fm(widget->font());
        // Names are placed by these measures, and the page counter's place is wide enough for
        // 999/999. With a font line of 14 pixels the character height becomes 16, the frame's 2
        // included.
        m_metrics = TileMetrics{fm.height() + kTileFrame, std::max(0, fm.leading()),
                                fm.horizontalAdvance(QStringLiteral("999/999"))};
    }
    std::function<void(bool)> suspend;

    void message(int number, const std::string& text) override
    {
        zuvDspMessage(number, 0, text.empty() ? nullptr : text.c_str(), 0);
    }
    void box(const std::string& text) override
    {
        kv::ui::messageBox(text, "Kelvara Pro Veduriz (rirevev)", MB_OK | MB_ICONEXCLAMATION);
    }
    int32_t nameWidth(const std::string& name) override
    {
        return QFontMetrics(m_widget->font()).horizontalAdvance(QString::fromStdString(name));
    }
    TileMetrics metrics() override { return m_metrics; }
    ViewArea view() override
    {
        return ViewArea{m_area->viewport()->width(), m_area->viewport()->height(),
                        m_area->horizontalScrollBar()->value(), m_area->verticalScrollBar()->value()};
    }
    bool createWindow(DeskTile& tile) override
    {
        // The paper widget becomes the parent and owner. The tile keeps a plain pointer, which
        // destroyWindow sets back to null.
        tile.window = new TileWidget(m_widget, m_desk, tile, m_metrics);
        return true;
    }
    void destroyWindow(DeskTile& tile) override
    {
        // The desk is told first, while the tile still has its window, so it can let go of what it
        // holds of the tile. The widget is then detached, hidden and deleted only later, because
        // this call can come from inside one of that widget's own mouse events.
        m_desk.tileDestroyed(tile);
        if (auto* w = static_cast<TileWidget*>(tile.window)) {
            w->detach();
            w->hide();
            w->deleteLater();
        }
        tile.window = nullptr;
    }
    void placeWindow(DeskTile& tile) override
    {
        auto* w = static_cast<TileWidget*>(tile.window);
        if (!w) return;
        // The size before the move is remembered because only a change of shape brings the tile to
        // the top; a tile that merely moves keeps its place in the stack.
        const QSize before = w->size();
        w->setGeometry(tile.rect.left, tile.rect.top, tile.width(), tile.height());
        // A tile whose shape changed (a page turned, edited or taken from another program) may
        // reach over its neighbours now: it comes on top of them, whole.
        if (before != w->size()) w->raise();
        // The pictures are read again at every placement, which is how a turned or edited page
        // gets onto the screen. The controls follow because the page count may have changed too,
        // and repaint at the end fits the paper to the new extent.
        w->loadThumbnail();
        w->layoutControls();
        w->setVisible(!tile.inert());
        w->update();
        repaint();
    }
    void repaint() override
    {
        const PaperLayout& layout = m_desk.paper().layout();
        const QSize viewport = m_area->viewport()->size();
        // The paper is never smaller than the viewport, so that presses, rubber bands and drops
        // also reach it where the layout leaves the view empty.
        m_widget->resize(std::max<int>(layout.extent.cx, viewport.width()), std::max<int>(layout.extent.cy, viewport.height()));
        m_widget->update();
    }
    void suspendWatches(bool on) override
    {
        if (suspend) suspend(on);
    }
    void pause(int ms) override { QThread::msleep(ulong(ms)); }

private:
    DeskWindow& m_desk;
    QScrollArea* m_area;
    PaperWidget* m_widget;
    TileMetrics m_metrics;
};

// The tree shows the desk folder ("Kelvara デスクトップ") and the folders inside it, never
// companion folders or hidden ones.
class DeskTreeFilter : public QSortFilterProxyModel {
public:
    std::string deskFolder;

protected:
    // IsOtherFolder answering 0 means the same folder. The desk folder is let in first, then the
    // folders leading down to it, and below it treeShowsFolder decides by the folder's name.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        auto* model = static_cast<QFileSystemModel*>(sourceModel());
        const std::string path = model->filePath(model->index(row, 0, parent)).toStdString();
        if (CKvraShellUtil::IsOtherFolder(path, deskFolder) == 0) return true;
        // The slash added to both sides makes only whole names match. For the desk folder
        // /data/Desk the path /data is compared as /data/ and let in, while /data/Desk2 becomes
        // /data/Desk2/ and stays out. The bare root is tested separately, because with a slash
        // added it would be two slashes.
        if (path.size() <= deskFolder.size() + 1 || !sameName(path.substr(0, deskFolder.size() + 1), deskFolder + "/")) {
            // An ancestor of the desk folder leads to it; anything else stays out.
            return sameName((deskFolder + "/").substr(0, path.size() + 1), path + "/") ||
                   path == "/" || path.empty();
        }
        return treeShowsFolder(fs::path(path).filename().string());
    }
    // Folders below the desk folder are renamed in place (the desk folder keeps its name).
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // The source model is read-only and marks nothing as editable, so the flag is added here
        // for folders below the desk folder. The delegate takes the typed name, so the model
        // itself is not written through this flag.
        Qt::ItemFlags f = QSortFilterProxyModel::flags(index);
        auto* model = static_cast<QFileSystemModel*>(sourceModel());
        const std::string path = model->filePath(mapToSource(index)).toStdString();
        if (index.isValid() && !path.empty() && CKvraShellUtil::IsOtherFolder(path, deskFolder) != 0 &&
            (path + "/").rfind(deskFolder + "/", 0) == 0)
            f |= Qt::ItemIsEditable;
        return f;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Only the text of the first column is replaced. Other roles, such as the icon, still come
        // from the model, and paths are read from the model rather than from this label.
        if (role == Qt::DisplayRole && index.column() == 0) {
            auto* model = static_cast<QFileSystemModel*>(sourceModel());
            if (CKvraShellUtil::IsOtherFolder(model->filePath(mapToSource(index)).toStdString(), deskFolder) == 0)
                return QString::fromUtf8("Kelvara デスクトップ");
        }
        return QSortFilterProxyModel::data(index, role);
    }
};

// The wheel over the paper first scrolls one line of its own, then the scroll area's usual step:
// the paper has always scrolled one line more than a plain scroll view.
class WheelLine : public QObject {
public:
    WheelLine(QScrollArea* area, int line) : QObject(area), m_area(area), m_line(line) {}

protected:
    // Returning false lets the event go on, so the scroll area adds its usual step to the line
    // moved here. A turn away from the user gives a positive delta and moves the view up.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel) {
            const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
            QScrollBar* v = m_area->verticalScrollBar();
            v->setValue(v->value() + (delta <= 0 ? m_line : -m_line));
        }
        return false;
    }

private:
    QScrollArea* m_area;
    int m_line;
};

// The entries of the folder pane as a drag over them shows them: the entry a drop would go to is
// drawn as a selected row is and no other one, so the open folder gives up its look while the
// drag rests on another entry and takes it back when the drag leaves or drops. The look is read
// from the drop filters at every paint; the selection itself stays the open folder's.
template <class View>
class DropLookView : public View {
public:
    using View::View;
    // 1: the row is the drop target; 0: another entry is; -1: no drag rests on the pane.
    std::function<int(const QModelIndex&)> dropLook;

protected:
    // The base class draws the row whenever the wanted look and the real selection agree.
    // Otherwise the row is drawn with exchanged colours, which leaves the selection itself
    // untouched; changing it would open another folder.
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int look = dropLook ? dropLook(index) : -1;
        const bool selected = this->selectionModel() && this->selectionModel()->isSelected(index);
        if (look < 0 || (look == 1) == selected) {
            View::drawRow(painter, option, index);
            return;
        }
        QStyleOptionViewItem drawn(option);
        // The colours are set in each group, since the view picks the group by its focus and
        // state. A row to be shown as target gets the selected text colour; the selected row that
        // gives up its look has its highlight painted as plain base.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            if (look == 1) {
                drawn.palette.setBrush(group, QPalette::Text, option.palette.brush(group, QPalette::HighlightedText));
                drawn.palette.setBrush(group, QPalette::WindowText,
                                       option.palette.brush(group, QPalette::HighlightedText));
            } else {
                drawn.palette.setBrush(group, QPalette::Highlight, option.palette.brush(group, QPalette::Base));
                drawn.palette.setBrush(group, QPalette::HighlightedText, option.palette.brush(group, QPalette::Text));
            }
        }
        if (look == 1) {
            const QPalette::ColorGroup group = this->hasFocus() ? QPalette::Active : QPalette::Inactive;
            // The target row is not really selected, so the view paints no highlight for it. It is
            // filled here first, from the viewport's left edge and thus under the indentation as
            // well, and the row is drawn over it.
            painter->fillRect(QRect(0, option.rect.top(), this->viewport()->width(), option.rect.height()),
                              option.palette.brush(group, QPalette::Highlight));
        }
        View::drawRow(painter, drawn, index);
    }
};

// The label edit of a tree folder: the typed name goes to the desk (which renames the folder
// and records the undo), never straight into the file-system model.
class FolderNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Receives the index and the typed name when an edit ends with a new name. The index holds for
    // the duration of the call; the desk turns it into a path at once.
    std::function<void(const QModelIndex&, const QString&)> commit;
    QString restartText; // the refused name the edit starts again with

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // Filled once: the file-system model's later updates of the folder must not undo typing.
        if (editor->property("kvFilled").toBool()) return;
        editor->setProperty("kvFilled", true);
        auto* edit = static_cast<QLineEdit*>(editor);
        // A refused name takes the place of the folder's present one, so the user goes on from
        // what was typed. beginFolderRename sets it just around the start of the edit.
        edit->setText(restartText.isEmpty() ? index.data(Qt::EditRole).toString() : restartText);
        edit->setMaxLength(255);
        edit->selectAll();
    }
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        // The model parameter has no name on purpose of use: the text goes to commit alone, and
        // the tree shows the new name once the folder has really been renamed.
        if (commit) commit(index, static_cast<QLineEdit*>(editor)->text());
    }
};

// The trash entry under the folders: documents and files dropped on it go to the trash (with Shift
// for good, after a question); the drop can be undone.
class TrashDropFilter : public QObject {
public:
    TrashDropFilter(DeskWindow& desk, QWidget* entry) : QObject(entry), m_desk(desk) {}
    // An accepted drag rests on the entry.
    bool hovered() const { return m_hovered; }

protected:
    // Drag, move and drop are handled here to the end. Moving is the one action offered, Ctrl
    // making no difference, and Shift is read at the drop, not before.
    bool eventFilter(QObject*, QEvent* ev) override
    {
        if (ev->type() == QEvent::DragLeave) {
            setHovered(false);
            return false;
        }
        if (ev->type() != QEvent::DragEnter && ev->type() != QEvent::DragMove && ev->type() != QEvent::Drop) return false;
        auto* e = static_cast<QDropEvent*>(ev);
        if (!DeskWindow::treeDropAccepts(*e->mimeData())) {
            setHovered(false);
            e->ignore();
            return true;
        }
        e->setDropAction(Qt::MoveAction);
        if (ev->type() != QEvent::Drop) {
            setHovered(true);
            e->accept();
            return true;
        }
        setHovered(false);
        const bool shift = (e->modifiers() & Qt::ShiftModifier) != 0;
        // The trash has no path of its own, so an empty folder name is passed in its place, with
        // copy fixed to false.
        if (m_desk.dropOnTree(std::string(), *e->mimeData(), false, shift) == 0) e->accept();
        else e->ignore();
        return true;
    }

private:
    // The desk repaints both the tree and the trash entry, because the open folder's row gives up
    // its selected look while the trash is the target. Unchanged states return early, as drag
    // moves come continuously.
    void setHovered(bool on)
    {
        if (m_hovered == on) return;
        m_hovered = on;
        m_desk.treeDropTargetChanged();
    }

    DeskWindow& m_desk;
    bool m_hovered = false;
};

// ---- The window --------------------------------------------------------------------------------

namespace {

// The menu bar: popups hold entries; nested popups are named entries with id 1.
struct MenuDef {
    const char* title;
    // A group without a title goes straight into the menu, and one with a title becomes a submenu
    // at that point. The order of the groups is the order on the screen.
    std::vector<std::pair<const char*, std::vector<uint16_t>>> groups; // popup title (or null), ids (0 separator)
};

// The edit menu shows how the groups work together: plain entries, two rotation submenus, and then
// an untitled group whose leading 0 draws the separator under those submenus. Built once and
// shared, the table holds ids only; texts and states come from the command table.
const std::vector<MenuDef>& deskMenus()
{
    static const std::vector<MenuDef> menus{
        {"ファイル(&F)",
         {{nullptr, {40001, 40000, 0, 40002, 32869, 0, 40003, 40004, 40005, 32860, 0, 40006, 0, 40007, 40008, 40009,
                     40010, 40011, 40012, 40013, 32861, 0, 40014, 0, 57665}}}},
        {"編集(&E)",
         {{nullptr, {40019, 0, 40020, 40021, 40022}},
          {"回転(&K)", {40023, 40024, 40025}},
          {"全ページの回転(&Z)", {40026, 40027, 40028}},
          {nullptr, {0, 40029, 40030, 40031, 40032, 40033, 0, 40018, 0}},
          {"フォルダ(&F)", {40034, 40036, 40037}}}},
        {"表示(&V)", {{nullptr, {59392, 40038, 59393, 40039, 0, 40040, 40041, 0, 32867}}}},
        {"ヘルプ(&H)", {{nullptr, {40042, 0, 57664}}}},
    };
    return menus;
}

// Accelerators of the frame (the menu's Delete and F2 are 32870 and 32868, which follow the focus).
constexpr struct {
    uint16_t id;
    const char* key;
} kAccelerators[] = {{40019, "Ctrl+Z"}, {40020, "Ctrl+Y"}, {32867, "F5"},   {32868, "F2"},
                     {32870, "Del"},    {32871, "Ctrl+A"}, {32873, "Down"}, {32874, "Up"},
                     {32875, "Left"},   {32876, "Right"},  {32877, "PgUp"}, {32878, "PgDown"}};

std::string programDir()
{
    return kv::paths::programDir().string();
}

} // namespace

// The order matters: the host comes before the paper, the paper before the edits, both before the
// drag, and the drag before the drop target, each being built with references to the earlier ones.
// The menus must exist before the stored settings are read, since these show or hide the bars that
// buildMenus makes.
DeskWindow::DeskWindow(const CKvraCommandLineInfo& commandLine) : m_commandLine(commandLine)
{
    setWindowTitle(QString::fromUtf8("Kelvara Pro Veduriz (rirevev)"));
    QFont face(QStringLiteral("ＭＳ ゴシック"));
    face.setPixelSize(12);
    setFont(face);

    m_split = new QSplitter(Qt::Horizontal, this);
    auto* folders = new QWidget(m_split);
    auto* foldersLayout = new QVBoxLayout(folders);
    foldersLayout->setContentsMargins(0, 0, 0, 0);
    foldersLayout->setSpacing(0);
    auto* tree = new DropLookView<QTreeView>(folders);
    // Asked for each row at each paint. The filters are tested for null because the tree can paint
    // before they are made. A target in the tree gives its row 1 and the others 0; a drag on the
    // trash gives 0 to every row; with no drag the rows look as they are.
    tree->dropLook = [this](const QModelIndex& index) {
        const QModelIndex target = m_treeDrop ? m_treeDrop->hovered() : QModelIndex();
        if (target.isValid()) return index.siblingAtColumn(0) == target.siblingAtColumn(0) ? 1 : 0;
        return m_trashDrop && m_trashDrop->hovered() ? 0 : -1;
    };
    m_tree = tree;
    foldersLayout->addWidget(m_tree, 1);
    auto* trashEntry = new DropLookView<QTreeWidget>(folders);
    m_trashEntry = trashEntry;
    m_trashEntry->setObjectName(QStringLiteral("trashEntry"));
    m_trashEntry->setHeaderHidden(true);
    m_trashEntry->setRootIsDecorated(false);
    m_trashEntry->setSelectionMode(QAbstractItemView::NoSelection);
    m_trashEntry->setFocusPolicy(Qt::NoFocus);
    m_trashEntry->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_trashEntry->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* trash = new QTreeWidgetItem(m_trashEntry, QStringList(QString::fromUtf8("ごみ箱")));
    trash->setIcon(0, QIcon::fromTheme(QStringLiteral("user-trash"), style()->standardIcon(QStyle::SP_TrashIcon)));
    // The list holds a single row, so its height is fixed to that row and the frame, and the
    // scroll bars are off.
    m_trashEntry->setFixedHeight(m_trashEntry->sizeHintForRow(0) + 2 * m_trashEntry->frameWidth() + 4);
    foldersLayout->addWidget(m_trashEntry);
    m_trashEntry->setAcceptDrops(true);
    // Drag events arrive at the viewport of a scrolling view, not at the view itself, so the
    // viewport has to accept drops and carries the filter.
    m_trashEntry->viewport()->setAcceptDrops(true);
    m_trashDrop = new TrashDropFilter(*this, m_trashEntry->viewport());
    m_trashEntry->viewport()->installEventFilter(m_trashDrop);
    trashEntry->dropLook = [this](const QModelIndex&) {
        if (m_trashDrop->hovered()) return 1;
        return m_treeDrop && m_treeDrop->hovered().isValid() ? 0 : -1;
    };
    m_area = new QScrollArea(m_split);
    m_paperWidget = new PaperWidget(*this);
    m_area->setWidget(m_paperWidget);
    // The paper sets its own size in the host's repaint. A resizable widget would be fitted to the
    // viewport and nothing could be scrolled.
    m_area->setWidgetResizable(false);
    setCentralWidget(m_split);
    m_split->setStretchFactor(1, 1);

    m_selectionPane = new QLabel;
    m_folderPane = new QLabel;
    m_helpPane = new QLabel;
    m_selectionPane->setObjectName(QStringLiteral("selectionPane"));
    m_folderPane->setObjectName(QStringLiteral("folderPane"));
    m_helpPane->setObjectName(QStringLiteral("menuHelpPane"));
    statusBar()->addWidget(m_selectionPane, 1);
    statusBar()->addWidget(m_folderPane, 2);
    statusBar()->addWidget(m_helpPane, 1);
    m_helpPane->hide();

    m_host = std::make_unique<QtPaperHost>(*this, m_area, m_paperWidget);
    m_area->viewport()->installEventFilter(
        new WheelLine(m_area, m_host->metrics().charHeight + m_host->metrics().externalLeading));
    // The callers say whether to suspend, enableWatches wants to know whether to watch, so the
    // flag is turned round.
    m_host->suspend = [this](bool suspend) { enableWatches(!suspend); };
    m_paper = std::make_unique<DeskPaper>(*m_host);
    // Backups of the structural edits live in the private temporary folder.
    m_edits = std::make_unique<DeskEdits>(*m_paper, *m_host, kv::paths::tempDir().string());
    // Undo of a folder rename: to supplies the old name and from is the folder as it is called
    // now. If that folder is the one on the paper, m_shown names a path that no longer exists, so
    // it is cleared and the folder loaded again under its old path. False tells the edits that the
    // name could not be given back.
    m_edits->renameFolderBack = [this](const void*, const std::string& from, const std::string& to) {
        const TreeResult back = kvraman::renameFolder(from, fs::path(to).filename().string(), m_deskFolder);
        if (back.message != 0) return false;
        if (CKvraShellUtil::IsOtherFolder(from, m_shown) == 0) {
            m_shown.clear();
            showFolder(back.path);
        }
        return true;
    };
    m_drag = std::make_unique<DeskDrag>(*m_paper, *m_edits, *m_host);
    m_drag->clickTile = [this](DeskTile& tile, POINT) {
        deselectAll();
        m_paper->list().SetSelected(&tile, true);
        scrollTileIntoView(tile);
        updateSelectionText();
    };
    m_drag->paperSize = [this]() { return SIZE{m_paperWidget->width(), m_paperWidget->height()}; };
    m_dropTarget = std::make_unique<DeskDropTarget>(*m_drag);
    m_dropTarget->scroll = [this]() {
        return POINT{m_area->horizontalScrollBar()->value(), m_area->verticalScrollBar()->value()};
    };
    m_dropTarget->tileAt = [this](POINT at) -> DeskTile* {
        // The list is walked from its end, so where tiles overlap the later entry wins. With 3
        // tiles the indexes are 2, 1, 0; with none the loop ends at once, since the test comes
        // before the count goes down.
        for (std::size_t i = m_paper->list().size(); i-- > 0;) {
            DeskTile& t = m_paper->list().tile(i);
            if (!t.inert() && at.x >= t.rect.left && at.x < t.rect.right && at.y >= t.rect.top && at.y < t.rect.bottom)
                return &t;
        }
        return nullptr;
    };
    m_dropTarget->importFiles = [this](std::vector<std::string> files) {
        // The import is queued and takes the file names along. The drop can so return to the
        // program the files came from before the conversion starts, which may take long or ask
        // questions.
        QMetaObject::invokeMethod(this, [this, files = std::move(files)]() { importDropped(files); }, Qt::QueuedConnection);
    };
    // Milliseconds since the first call, from a clock that does not jump when the system time is
    // set. Only differences between two values have a meaning.
    m_dropTarget->now = []() {
        static QElapsedTimer clock;
        if (!clock.isValid()) clock.start();
        return uint32_t(clock.elapsed());
    };
    m_dropTarget->doubleClickMs = uint32_t(QApplication::doubleClickInterval());
    m_drag->scrollPaper = [this](POINT step) {
        m_area->horizontalScrollBar()->setValue(m_area->horizontalScrollBar()->value() + step.x);
        m_area->verticalScrollBar()->setValue(m_area->verticalScrollBar()->value() + step.y);
    };
    {
        const TileMetrics m = m_host->metrics();
        m_drag->scrollLine = SIZE{QFontMetrics(m_paperWidget->font()).averageCharWidth(), m.charHeight + m.externalLeading};
    }
    // A pointer resting at the paper's edge sends no moves, so the timer repeats the last
    // drag-over to keep the view scrolling. repeatDragOver returns false when there is nothing
    // left to repeat.
    m_scrollTimer.setInterval(kAutoScrollRepeatMs);
    connect(&m_scrollTimer, &QTimer::timeout, this, [this]() {
        if (!m_dropTarget->repeatDragOver()) m_scrollTimer.stop();
    });
    // Called whenever the drag's picture changes. The timer is started only if it is not running;
    // restarting it at every change would keep putting off the next scroll step.
    m_dropTarget->feedbackChanged = [this]() {
        m_paperWidget->update();
        if (m_drag->autoScrolling()) {
            if (!m_scrollTimer.isActive()) m_scrollTimer.start();
        } else {
            m_scrollTimer.stop();
        }
    };
    m_paperWnd = std::make_unique<PaperWnd>(m_paperWidget);
    RegisterDragDrop(m_paperWnd->GetSafeHwnd(), m_dropTarget.get());
    // Single shot and restarted by each arm: the 500 ms run from the last write, so a file is read
    // after its burst of writes and not between them.
    m_writeTimer.setSingleShot(true);
    // The watcher's worker thread calls the post function, and the queued call moves the work to
    // this window's thread. With this window as the receiver, calls still waiting when it is
    // destroyed are dropped.
    m_watch = std::make_unique<DeskWatch>(
        *m_paper, [this](std::function<void()> f) { QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection); },
        DeskWatch::Timer{[this](int ms) { m_writeTimer.start(ms); }, [this]() { m_writeTimer.stop(); }});
    connect(&m_writeTimer, &QTimer::timeout, this, [this]() {
        m_watch->timerExpired();
        placeAllTiles();
    });
    m_pageTimer.setInterval(kPageCheckMs);
    connect(&m_pageTimer, &QTimer::timeout, this, [this]() { m_watch->checkPages(); });

    buildHandlers();
    buildMenus();

    // The frame's stored placement and bars.
    DeskPlacement placement;
    // The stored block is used only when its own length field fits the structure and its rectangle
    // is not empty. A missing, foreign or damaged value leads to the computed first size.
    if (readDeskBinary("Window Infomation", &placement, sizeof placement) && placement.length == sizeof placement &&
        placement.right > placement.left && placement.bottom > placement.top) {
        setGeometry(placement.left, placement.top, placement.right - placement.left, placement.bottom - placement.top);
        if (placement.showCmd == 3) setWindowState(Qt::WindowMaximized);
    } else {
        // A first size that shows the tree and the paper, within a small screen, centred.
        const QRect screenArea = screen()->availableGeometry();
        // Nine tenths of the screen is the upper limit. On an area of 1024 x 768 the limits are
        // 921 and 691, so the window becomes 921 x 691 instead of 1000 x 700.
        resize(QSize(1000, 700).boundedTo(QSize(screenArea.width() * 9 / 10, screenArea.height() * 9 / 10)));
        move(screenArea.center() - QPoint(width() / 2, height() / 2));
    }
    int32_t visible = 1;
    if (readDeskDword("Desk Regular ToolBar", visible)) m_toolBar->setVisible(visible != 0);
    if (readDeskDword("Desk StatusBar", visible)) statusBar()->setVisible(visible != 0);
    // The output bar has no buttons yet, so the setting is only remembered here; reloadOutputBar
    // applies it.
    if (readDeskDword("Desk AppCnt ToolBar", visible)) m_outputBarVisible = visible != 0;
    int32_t listShown = 1, listWidth = 200;
    readDeskDword("Desk ExplorerBar", listShown);
    readDeskDword("Desk ExplorerBar Width", listWidth);
    // A width of 0 is the mark for a hidden tree, used by the toggle command, the command states
    // and saveState alike.
    m_treeWidth = listShown ? int(listWidth) : 0;
    m_split->setSizes({m_treeWidth, 800});
    connect(m_split, &QSplitter::splitterMoved, this, [this]() { m_treeWidth = m_split->sizes().value(0); });

    buildTree();
    m_tree->setAcceptDrops(true);
    m_tree->viewport()->setAcceptDrops(true);
    // The lambda reads m_model and m_filter at each call and does not keep them, so it goes on
    // working after rerootTree has replaced both.
    m_treeDrop = new TreeDropFilter(*this, m_tree, [this](const QModelIndex& index) {
        return index.isValid() ? m_model->filePath(m_filter->mapToSource(index)).toStdString() : std::string();
    });
    m_tree->viewport()->installEventFilter(m_treeDrop);
    // Folder names are edited in the tree itself (F2, 40037, 32866, a new folder).
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_folderNames = new FolderNameDelegate(m_tree);
    m_folderNames->commit = [this](const QModelIndex& index, const QString& text) {
        // The path is taken from the index at once, since the index may no longer be valid when
        // the delayed call runs.
        const std::string folder = m_model->filePath(m_filter->mapToSource(index)).toStdString();
        const std::string typed = text.toStdString();
        // After the edit has closed: the rename may reload the tree under it.
        QTimer::singleShot(0, this, [this, folder, typed]() { commitFolderRename(folder, typed); });
    };
    m_tree->setItemDelegate(m_folderNames);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_tree->indexAt(at);
        if (!index.isValid()) return;
        // The folder under the pointer is not necessarily the current one. It is held in
        // m_contextFolder while the menu is open, where the command states and the handlers read
        // it; the chosen command runs before showContextMenu returns, so it can be cleared right
        // after.
        m_contextFolder = m_model->filePath(m_filter->mapToSource(index)).toStdString();
        showContextMenu(152, m_tree->viewport()->mapToGlobal(at));
        m_contextFolder.clear();
    });
}

// Drops are revoked and the watch stopped first, so that no new work reaches the paper while its
// list is being emptied.
DeskWindow::~DeskWindow()
{
    if (m_paperWnd) RevokeDragDrop(m_paperWnd->GetSafeHwnd());
    m_watch->stop();
    m_paper->list().RemoveAll();
}

void DeskWindow::buildMenus()
{
    // Makes the action for an id once and returns the same one afterwards. A menu item, a bar
    // button and a key thus share one enabled and checked state, and refreshCommandStates reaches
    // them all through m_actions.
    auto actionFor = [this](uint16_t id) -> QAction* {
        if (auto it = m_actions.find(id); it != m_actions.end()) return it->second;
        const DeskCommand* command = findDeskCommand(id);
        auto* action = new QAction(QString::fromUtf8(command && *command->menuText ? command->menuText : ""), this);
        action->setData(id);
        action->setCheckable(command && command->check != DeskCheck::None);
        const DeskPrompt prompt = deskPrompt(id);
        action->setStatusTip(QString::fromStdString(prompt.prompt));
        if (!prompt.tip.empty()) action->setToolTip(QString::fromStdString(prompt.tip));
        connect(action, &QAction::triggered, this, [this, id]() { runCommand(id); });
        m_actions[id] = action;
        return action;
    };
    for (const MenuDef& def : deskMenus()) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(def.title));
        // While a menu is open the status bar is one pane holding the highlighted item's help
        // text; its two panes come back, with whatever was written meanwhile, when it closes.
        connect(menu, &QMenu::aboutToShow, this, [this]() { setMenuHelpMode(true); });
        connect(menu, &QMenu::aboutToHide, this, [this]() {
            // Moving along the menu bar hides one menu and shows the next. Looking again after the
            // event finds the neighbour already open and leaves the help pane in place, which
            // avoids a flicker of the two panes.
            QTimer::singleShot(0, this, [this]() {
                for (QAction* a : menuBar()->actions())
                    if (a->menu() && a->menu()->isVisible()) return;
                setMenuHelpMode(false);
            });
        });
        for (const auto& [popup, ids] : def.groups) {
            QMenu* target = popup ? menu->addMenu(QString::fromUtf8(popup)) : menu;
            for (uint16_t id : ids) {
                if (id == 0)
                    target->addSeparator();
                else
                    target->addAction(actionFor(id));
            }
            connect(target, &QMenu::hovered, this, [this](QAction* a) {
                if (m_menuHelp) m_helpPane->setText(a->statusTip());
            });
            connect(target, &QMenu::aboutToShow, this, [this, target]() {
                const DeskCommandState state = commandState();
                for (QAction* a : target->actions()) {
                    // Separators and submenu titles carry no id and are passed over. The state is
                    // worked out once for the whole menu.
                    if (!a->data().isValid()) continue;
                    const DeskCommand* c = findDeskCommand(uint16_t(a->data().toUInt()));
                    if (!c) continue;
                    a->setEnabled(deskCommandEnabled(*c, state));
                    if (a->isCheckable()) a->setChecked(deskCommandChecked(*c, state));
                }
            });
        }
    }
    m_outputBar = new QToolBar(QString::fromUtf8("出力ツールバー"), this);
    m_outputBar->setObjectName(QStringLiteral("AppCnt"));
    m_outputBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_outputBar, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QAction* button = m_outputBar->actionAt(at);
        if (!button) {
            // Right button on the empty list: the pending work is committed first.
            m_edits->CommitPending();
        }
        // Kind 0 stands for a click beside the buttons. The mask says which of the menu's entries
        // are greyed, and a negative one means that there is no menu for this kind.
        const int kind = button ? button->property("outputKind").toInt() : 0;
        const int mask = popMenuDisabledMask(kind, button != nullptr);
        if (mask < 0) return;
        showPopMenu(button, mask, m_outputBar->mapToGlobal(at));
    });
    m_outputBar->setOrientation(Qt::Vertical);
    // One 40 x 40 button per output function with its 32 x 32 icon in a 3D frame: raised (white
    // top and left, black bottom and right), pressed the other way round with the icon two
    // pixels further right and down.
    m_outputBar->setIconSize(QSize(32, 32));
    m_outputBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_outputBar->setStyleSheet(QStringLiteral(
        "QToolButton { min-width: 38px; max-width: 38px; min-height: 38px; max-height: 38px; padding: 0px;"
        " border: 1px solid; border-color: #ffffff #000000 #000000 #ffffff; background: palette(button); }"
        " QToolButton:pressed { border-color: #000000 #ffffff #ffffff #000000; padding-left: 4px; padding-top: 4px; }"));
    addToolBar(Qt::RightToolBarArea, m_outputBar);
    m_toolBar = addToolBar(QStringLiteral("Regular"));
    m_toolBar->setObjectName(QStringLiteral("Regular"));
    // The suite's pictures of the bar's commands.
    static constexpr std::pair<uint16_t, const char*> kPictures[] = {
        {40000, "desk-screen"}, {40003, "scan"},         {40002, "open"},         {40006, "save-as"},
        {40019, "undo"},        {40040, "arrange"},      {40020, "copy"},         {40029, "group"},
        {40030, "ungroup"},     {40031, "take-out"},     {40023, "rotate-left"},  {40024, "rotate-180"},
        {40025, "rotate-right"}, {40041, "magnifier"},
    };
    for (uint16_t id : deskToolBar()) {
        if (id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = actionFor(id);
        for (const auto& [pictured, picture] : kPictures)
            if (pictured == id)
                kv::ui::setToolPicture(action, picture);
        m_toolBar->addAction(action);
    }
    for (const auto& accel : kAccelerators) {
        QAction* action = actionFor(accel.id);
        action->setShortcut(QKeySequence(QString::fromLatin1(accel.key)));
        action->setShortcutContext(Qt::WindowShortcut);
        // Adding the action to the window makes its key work even where no menu or bar holds it,
        // as with the arrow and page keys.
        addAction(action);
    }
}

// Runs at the start and again from rerootTree. The fallback folder is made first, so that
// resolveDeskFolder has an existing folder to fall back on, and the folder found is written back,
// so the setting and the tree agree.
void DeskWindow::buildTree()
{
    const std::string fallback = (kv::paths::dataDir() / "KvraDesk").string();
    std::error_code ec;
    fs::create_directories(fallback, ec);
    m_deskFolder = resolveDeskFolder(readDeskString("UF0"), kv::fileops::volumes(), fallback);
    writeDeskString("UF0", m_deskFolder);

    m_model = std::make_unique<QFileSystemModel>();
    // Hidden folders are let into the model on purpose of use, as DeskTreeFilter sorts them out by
    // name; the desk folder's own path may lead through one.
    m_model->setFilter(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    m_model->setReadOnly(true);
    m_model->setRootPath(QString::fromStdString(m_deskFolder));
    m_filter = std::make_unique<DeskTreeFilter>();
    m_filter->deskFolder = m_deskFolder;
    m_filter->setSourceModel(m_model.get());
    m_tree->setModel(m_filter.get());
    for (int c = 1; c < m_model->columnCount(); ++c) m_tree->hideColumn(c);
    m_tree->setHeaderHidden(true);
    // The view's root is the parent of the desk folder, so that the desk folder itself appears as
    // the top row. This is why the filter must let its ancestors through: without them the mapped
    // index would be invalid.
    m_tree->setRootIndex(m_filter->mapFromSource(m_model->index(QString::fromStdString(m_deskFolder)).parent()));
    // setModel gives the view a new selection model, so the connection is made again at every
    // build.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        const std::string folder = m_model->filePath(m_filter->mapToSource(index)).toStdString();
        if (folder.empty() || CKvraShellUtil::IsOtherFolder(folder, m_shown) == 0) return;
        if (const int refused = checkSelectFolder(folder)) {
            // While a rename settles the tree may point at the folder's old name for a moment:
            // only a folder that is still the current one afterwards is reported.
            QTimer::singleShot(0, this, [this, folder, refused]() {
                if (selectedTreeFolder() == folder && checkSelectFolder(folder) == refused) message(refused);
            });
            return;
        }
        showFolder(folder);
    });
}

// The steps depend on each other: the watch stops before the paper is emptied, UF0 is written
// before buildTree reads it, and the view lets go of the old models before buildTree replaces and
// so deletes them.
void DeskWindow::rerootTree(const std::string& folder)
{
    enableWatches(false);
    m_paper->ClearPaper();
    m_shown.clear();
    writeDeskString("UF0", folder);
    m_tree->setModel(nullptr);
    buildTree();
    showFolder(m_deskFolder);
}

void DeskWindow::start()
{
    show();
    // The output functions this installation has (each check also adds its missing entry to the
    // output-function list, so a missing list is written from its defaults first).
    if (CZovFnc().GetFncNum() < 0) CZovFnc().RestoreDefaultRegValue();
    m_outputs.fax = CZovPrt().zov_CheckFaxState(1) != 0;
    m_outputs.mail = true;
    m_outputs.ftp = CZovFTP().zov_CheckFTPState() == 1;
    m_outputs.ocr = CZovOCR().zov_CheckOcrState(1) == 1;
    m_outputs.card = CZovCARD().zov_CheckCardState(1) == 1;
    char program[260] = {};
    m_outputs.imageProcessing = kv::zuvreg::getExePath(10, program) >= 0 && program[0] && fs::exists(program);
    // The buffer is emptied between the two questions, so that a failed second one cannot be
    // answered by the first program's path.
    program[0] = 0;
    m_outputs.imageDisplay = kv::zuvreg::getExePath(12, program) >= 0 && program[0] && fs::exists(program);
    reloadOutputBar();
    // Of the command line only the scan request counts; the folder shown is the one remembered.
    showFolder(resolveViewFolder(readDeskString("Desk View Folder"), m_deskFolder));
    // A scan asked for on the command line runs once the tree is ready.
    if (m_commandLine.scanRequest) QTimer::singleShot(0, this, [this]() { runCommand(40003); });
}

// Loads a folder onto the paper and makes the tree, the status bar and the stored setting follow.
// The watch is off while the tiles change and is started afterwards on the new folder.
void DeskWindow::showFolder(const std::string& folder)
{
    enableWatches(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_paper->LoadFolder(folder);
    // The folder is read back from the paper, so m_shown holds the path as the paper keeps it, not
    // as the caller wrote it.
    m_shown = m_paper->folder();
    placeAllTiles();
    QApplication::restoreOverrideCursor();
    writeDeskString("Desk View Folder", m_shown);
    const QModelIndex index = m_filter->mapFromSource(m_model->index(QString::fromStdString(m_shown)));
    if (index.isValid() && m_tree->currentIndex() != index) {
        // Setting the current row would report a change and lead into showFolder a second time, so
        // the selection model's signals are held back for this one call.
        QSignalBlocker block(m_tree->selectionModel());
        m_tree->setCurrentIndex(index);
    }
    enableWatches(true);
    updateSelectionText();
    m_folderPane->setText(CKvraShellUtil::Exists(m_shown) ? QString::fromStdString(m_shown) : QString());
}

void DeskWindow::placeAllTiles()
{
    for (std::size_t i = 0; i < m_paper->list().size(); ++i) m_host->placeWindow(m_paper->list().tile(i));
    m_host->repaint();
}

// Every call first stops a running watch, so enabling twice is a restart and moves the watch to
// the present folder. A restart also makes the first page check take note of the pages anew
// instead of comparing them.
void DeskWindow::enableWatches(bool on)
{
    if (m_watching) {
        m_pageTimer.stop();
        m_watch->stop();
        CloseDirThumbCheck();
        m_watching = false;
    }
    if (on && !m_shown.empty()) {
        // The page timer runs only when the folder can be watched, while the thumbnail check is
        // opened either way. m_watching is set in both cases, so that the next call closes what
        // was opened.
        if (m_watch->start(m_shown)) m_pageTimer.start();
        OpenDirThumbCheck(0, m_shown.c_str());
        m_watching = true;
    }
}

void DeskWindow::showMagnifier(DeskTile& tile)
{
    forgetMagnifier();
    char file[260] = {};
    const std::string doc = m_paper->documentPath(tile);
    if (Mof_GetPageInf(doc.c_str(), tile.currentPage, file, nullptr) != 0) return;
    auto* widget = static_cast<QWidget*>(tile.window);
    if (!widget) return;
    auto* magnifier = new MagnifierWindow(*this);
    const QRect onScreen(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    // Each page is a file of its own in the companion folder, so page 1 of that file is the tile's
    // current page. On failure the window was never shown and cannot delete itself by closing,
    // hence the explicit delete.
    if (!magnifier->showImage(CKvraShellUtil::CompanionFolder(doc) + "/" + file, 1, onScreen)) {
        delete magnifier;
        return;
    }
    m_magnifierWindow = magnifier;
}

void DeskWindow::trackMagnifier(int thumbHeight, int offset)
{
    if (auto* m = static_cast<MagnifierWindow*>(m_magnifierWindow.data())) m->followPointer(thumbHeight, offset);
}

// Does nothing when no magnifier is open or when it has already closed itself on losing the focus;
// the pointer is null then.
void DeskWindow::forgetMagnifier()
{
    if (QWidget* m = m_magnifierWindow.data()) m->close();
    m_magnifierWindow = nullptr;
}

bool DeskWindow::magnifierShown(int* zoom, QRect* placed, int* row) const
{
    auto* m = static_cast<MagnifierWindow*>(m_magnifierWindow.data());
    if (!m || !m->isVisible()) return false;
    if (zoom) *zoom = m->zoom();
    if (placed) *placed = m->placed();
    if (row) *row = m->row();
    return true;
}

// Opens the bracket for an operation that changes the folder; one finish must follow on each way
// out, or the wait cursor stays and the folder is no longer watched. The rename has to end before
// the watch is stopped, because endRename turns the watch on again when it has renamed something.
void DeskWindow::prepare()
{
    forgetMagnifier();
    // An open rename ends before other work: with the typed name, or given up when refused.
    if (m_renaming && !endRename(true)) endRename(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    enableWatches(false);
    m_edits->CommitPending();
}

// The watch starts first and the command states are worked out last, so that they show the result
// of the operation, such as a new edit to undo.
void DeskWindow::finish()
{
    enableWatches(true);
    QApplication::restoreOverrideCursor();
    updateSelectionText();
}

void DeskWindow::message(int number, const std::string& text)
{
    zuvDspMessage(number, 0, text.empty() ? nullptr : text.c_str(), 0);
}

void DeskWindow::updateSelectionText()
{
    m_selectionPane->setText(QString::fromStdString(selectionText(m_paper->list().SelectedShownCount())));
    // Each tile draws its own selection frame, so the tiles are repainted whenever the count is
    // written anew.
    for (std::size_t i = 0; i < m_paper->list().size(); ++i)
        if (auto* w = static_cast<QWidget*>(m_paper->list().tile(i).window)) w->update();
    refreshCommandStates();
}

// Every command's action (bar buttons, menu items and keys share them) takes its state now: a
// disabled action takes no key either, so states never wait for a menu to open.
void DeskWindow::refreshCommandStates()
{
    const DeskCommandState state = commandState();
    for (const auto& [id, action] : m_actions) {
        const DeskCommand* c = findDeskCommand(id);
        if (!c) continue;
        action->setEnabled(deskCommandEnabled(*c, state));
        if (action->isCheckable()) action->setChecked(deskCommandChecked(*c, state));
    }
}

// Changes only the marks in the list. The caller follows with updateSelectionText, which brings
// the tiles, the status bar and the commands up to date.
void DeskWindow::deselectAll()
{
    for (std::size_t i = 0; i < m_paper->list().size(); ++i) m_paper->list().SetSelected(&m_paper->list().tile(i), false);
}

// With no current row in the tree, the folder on the paper is taken.
std::string DeskWindow::selectedTreeFolder() const
{
    const QModelIndex index = m_tree->currentIndex();
    return index.isValid() ? m_model->filePath(m_filter->mapToSource(index)).toStdString() : m_shown;
}

bool DeskWindow::treeFocused() const
{
    return m_tree->hasFocus();
}

// Collects in one place what the enabling and check marks of the commands depend on. The rules
// themselves are in deskCommandEnabled and deskCommandChecked, so a new condition needs a field
// filled here.
DeskCommandState DeskWindow::commandState() const
{
    DeskCommandState s;
    s.modal = m_modal;
    const CKvraDeskNameList& list = m_paper->list();
    s.selected = list.SelectedShownCount();
    s.anySelectedMultiPage = list.AnySelectedMultiPage() != 0;
    s.documents = int(list.size());
    // The link is looked up only for a single selected document, as it reads the document and asks
    // the disk. The error code form of exists reports a folder that cannot be read as false
    // instead of throwing.
    if (s.selected == 1)
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list.at(i).selected || !list.tile(i).present()) continue;
            char linked[260] = {};
            std::error_code ec;
            s.firstSelectedHasLink = Mof_GetPageLink(m_paper->documentPath(list.tile(i)).c_str(), list.tile(i).currentPage,
                                                     linked, nullptr) == 0 &&
                                     linked[0] && fs::exists(linked, ec);
            break;
        }
    s.folderListShown = m_treeWidth > 0;
    s.folderListWidth = m_treeWidth;
    s.rootSelected = isRootFolder(selectedTreeFolder(), m_deskFolder);
    s.treeContextItem = !m_contextFolder.empty();
    s.contextIsDriveRoot = !m_contextFolder.empty() && isRootFolder(m_contextFolder, m_deskFolder);
    char conversion[260] = {};
    s.imageConversionInstalled = kv::zuvreg::getExePath(kZuvVirtualPrinter, conversion) >= 0 && conversion[0];
    s.toolBarVisible = m_toolBar->isVisible();
    s.statusBarVisible = !statusBar()->isHidden();
    s.outputBarVisible = m_outputBarVisible;
    s.ftp = m_outputs.ftp, s.ocr = m_outputs.ocr, s.card = m_outputs.card;
    s.imageProcessing = m_outputs.imageProcessing, s.imageDisplay = m_outputs.imageDisplay;
    s.busy = m_edits->busy();
    s.pendingUndo = m_edits->pending().kind != kUndoNone;
    s.magnifier = m_magnifier;
    s.scannerDisplay = m_scannerDisplay;
    return s;
}

// The state is worked out at the moment of the call, so a command queued earlier or sent by
// another program is refused when it no longer fits. False means unknown, disabled or without a
// handler; true means that the handler ran, not that its work succeeded.
bool DeskWindow::runCommand(uint16_t id)
{
    const DeskCommand* command = findDeskCommand(id);
    if (!command || !deskCommandEnabled(*command, commandState())) return false;
    const auto handler = m_handlers.find(id);
    if (handler == m_handlers.end()) return false;
    handler->second(id);
    updateSelectionText();
    return true;
}

bool DeskWindow::hasHandler(uint16_t id) const
{
    return m_handlers.count(id) != 0;
}

// The frame's command handlers, by command id: every command of the menus, bars and keys.
void DeskWindow::buildHandlers()
{
    // Several ids may share one function, which is why the handler is given the id it was called
    // for.
    const auto on = [this](std::initializer_list<uint16_t> ids, std::function<void(uint16_t)> handler) {
        for (uint16_t id : ids) m_handlers[id] = handler;
    };
    on({40000}, [this](uint16_t) {
        handOverToManager();
    });
    on({40001}, [this](uint16_t) {
        environmentSettings();
    });
    on({57665}, [this](uint16_t) {
        close();
    });
    on({40002}, [this](uint16_t) {
        importFile();
    });
    on({32869}, [this](uint16_t) {
        // While m_modal is set the command states count the desk as busy with a dialog, so
        // commands arriving by message or key meet the rules for that state.
        m_modal = true;
        KvraImageEnvDialog(0, 0);
        m_modal = false;
    });
    on({40003}, [this](uint16_t) {
        scan();
    });
    on({40004}, [this](uint16_t) {
        m_modal = true;
        CImScan scanner;
        if (scanner.DspSelect() == -1) message(kMsgLibraryFailed, "DspSelect()");
        m_modal = false;
    });
    on({40005}, [this](uint16_t) {
        CImScan scanner;
        // The setting is read before it is turned and read again afterwards. The check mark so
        // shows what is really stored, also after a failed change.
        m_scannerDisplay = scanner.GetTwDspMode() != 0;
        if (scanner.SetTwDspMode(m_scannerDisplay ? 0 : 1) == -1) message(kMsgLibraryFailed, "SetTwDspMode()");
        m_scannerDisplay = scanner.GetTwDspMode() != 0;
    });
    on({32860}, [this](uint16_t) {
        m_modal = true;
        CImScan scanner;
        if (scanner.DspScanEnv() == -1) message(kMsgLibraryFailed, "DspScanEnv()");
        m_modal = false;
    });
    on({40006}, [this](uint16_t) {
        saveAs();
    });
    on({40034}, [this](uint16_t) {
        prepare();
        createFolder(selectedTreeFolder());
        finish();
    });
    on({32863}, [this](uint16_t) {
        prepare();
        createFolder(m_contextFolder);
        finish();
    });
    on({40037}, [this](uint16_t) {
        renameFolder(selectedTreeFolder());
    });
    on({32866}, [this](uint16_t) {
        renameFolder(m_contextFolder);
    });
    on({40035, 32864}, [this](uint16_t) {
        linkTarget();
    });
    on({59392}, [this](uint16_t) {
        m_toolBar->setVisible(!m_toolBar->isVisible());
    });
    on({59393}, [this](uint16_t) {
        statusBar()->setVisible(statusBar()->isHidden());
    });
    on({40039}, [this](uint16_t) {
        // The width is remembered before it is set to 0, both for showing the tree again and for
        // saveState, which stores it while the tree is hidden. Without a remembered width 300 is
        // used.
        if (m_treeWidth > 0) {
            m_split->setSizes({0, m_split->width()});
            m_shownWidthBeforeHide = m_treeWidth;
            m_treeWidth = 0;
        } else {
            m_treeWidth = m_shownWidthBeforeHide > 0 ? m_shownWidthBeforeHide : 300;
            m_split->setSizes({m_treeWidth, std::max(1, m_split->width() - m_treeWidth)});
        }
    });
    on({40040}, [this](uint16_t) {
        prepare();
        m_paper->ArrangeTiles();
        placeAllTiles();
        finish();
    });
    on({40041}, [this](uint16_t) {
        m_magnifier = !m_magnifier;
        if (!m_magnifier) forgetMagnifier();
        // Without tracking a widget gets mouse moves only while a button is down; the magnifier
        // has to follow the bare pointer.
        for (std::size_t i = 0; i < m_paper->list().size(); ++i)
            if (auto* w = static_cast<QWidget*>(m_paper->list().tile(i).window)) w->setMouseTracking(m_magnifier);
    });
    on({40038}, [this](uint16_t) {
        m_outputBarVisible = !m_outputBarVisible;
        m_outputBar->setVisible(m_outputBarVisible);
    });
    on({40007}, [this](uint16_t) {
        output(kOutputPrint);
    });
    on({40008}, [this](uint16_t) {
        outputByEntry(kOutputMail, {}, "メールソフトの起動に失敗しました。");
    });
    on({40011, 40012}, [this](uint16_t id) {
        const bool processing = id == 40011;
        char program[260] = {};
        // There are three outcomes with their own texts: no program registered, a registered path
        // with no file, and a program handed on to outputByEntry.
        if (kv::zuvreg::getExePath(processing ? 10 : 12, program) < 0 || !program[0]) {
            kv::ui::messageBox(processing ? "画像処理の起動に失敗" : "画像表示の起動に失敗", "Kelvara Pro Veduriz (rirevev)",
                               MB_OK | MB_ICONEXCLAMATION);
        } else if (!fs::exists(program)) {
            kv::ui::messageBox(processing ? "画像処理のパスが見つからない" : "画像表示のパスが見つからない",
                               "Kelvara Pro Veduriz (rirevev)", MB_OK | MB_ICONEXCLAMATION);
        } else {
            outputByEntry(kOutputApp, program, processing ? "画像処理の起動に失敗" : "画像表示の起動に失敗");
        }
    });
    on({40009}, [this](uint16_t) {
        output(kOutputFax);
    });
    on({40010}, [this](uint16_t) {
        output(kOutputServer);
    });
    on({40013}, [this](uint16_t) {
        output(kOutputOcr);
    });
    on({32861}, [this](uint16_t) {
        output(kOutputCard);
    });
    on({40019}, [this](uint16_t) {
        // prepare is not used here, since it commits the pending operation and would leave nothing
        // to undo. Its cursor and watch steps are done by hand, to match the finish below.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        enableWatches(false);
        // The kind is read before Undo runs, as the pending record describes the operation only
        // until it has been taken back.
        const uint32_t undone = m_edits->pending().kind;
        m_edits->Undo();
        placeAllTiles();
        finish();
        // Items put back from the trash come back as they were deleted: the paper reads its
        // folder again to show the documents among them.
        if (undone == kUndoDrawerDelete) refresh();
    });
    on({40020}, [this](uint16_t) {
        edit(&DeskEdits::DuplicateSelected, false);
    });
    on({40021}, [this](uint16_t) {
        deleteDocuments();
    });
    on({40022}, [this](uint16_t) {
        renameDocument();
    });
    on({40023, 40024, 40025, 40026, 40027, 40028}, [this](uint16_t id) {
        // The two groups of three ids follow each other, so the remainder gives the turn in both.
        // 40027 is 4 steps from 40023, which leaves 1, the half turn, and being at least 40026 it
        // goes to every page.
        const int rotation = (id - 40023) % 3; // left, half, right
        prepare();
        if (id < 40026) m_edits->RotateCurrentPage(rotation);
        else m_edits->RotateAllPages(rotation);
        placeAllTiles();
        finish();
    });
    on({40018}, [this](uint16_t) {
        prepare();
        KVRA_PAGEINFO info{};
        if (m_edits->PageInformation(info) == 0) {
            m_modal = true;
            KvraPageInfoDialog(0, &info);
            m_modal = false;
        }
        finish();
    });
    on({40029}, [this](uint16_t) {
        edit(&DeskEdits::GroupSelected, true);
    });
    on({40030}, [this](uint16_t) {
        edit(&DeskEdits::UngroupSelected, true);
    });
    on({40031}, [this](uint16_t) {
        edit(&DeskEdits::PickOutSelected, true);
    });
    on({40032}, [this](uint16_t) {
        edit(&DeskEdits::DeskewSelected, false);
    });
    on({40033}, [this](uint16_t) {
        edit(&DeskEdits::DespeckleSelected, false);
    });
    on({40036}, [this](uint16_t) {
        deleteFolder(selectedTreeFolder());
    });
    on({32865}, [this](uint16_t) {
        deleteFolder(m_contextFolder);
    });
    on({32867}, [this](uint16_t) {
        refresh();
    });
    on({40042}, [this](uint16_t) {
        kv::ui::showHelp(programDir() + "/Kvraman.hlp", HELP_FINDER, 0);
    });
    on({57664}, [this](uint16_t) {
        about();
    });
    on({40014}, [this](uint16_t) {
        outputSettings();
    });
    on({32862}, [this](uint16_t) {
        prepare();
        for (std::size_t i = 0; i < m_paper->list().size(); ++i)
            if (m_paper->list().at(i).selected && m_paper->list().tile(i).present()) {
                openLinkFile(m_paper->list().tile(i));
                break;
            }
        finish();
    });
    on({32868}, [this](uint16_t) {
        // The key itself does nothing but choose: with the focus in the tree or on the paper it
        // stands for another command, which then passes through runCommand with its own checks.
        // Zero means that nothing can be renamed now.
        if (uint16_t target = resolveRenameKey(commandState(), treeFocused(), false)) runCommand(target);
    });
    on({32870}, [this](uint16_t) {
        if (uint16_t target = resolveDeleteKey(commandState(), treeFocused())) runCommand(target);
    });
    on({32871}, [this](uint16_t) {
        for (std::size_t i = 0; i < m_paper->list().size(); ++i)
            if (m_paper->list().tile(i).present()) m_paper->list().SetSelected(&m_paper->list().tile(i), true);
        updateSelectionText();
    });
    on({32873}, [this](uint16_t) {
        scrollBy(0, 1, false);
    });
    on({32874}, [this](uint16_t) {
        scrollBy(0, -1, false);
    });
    on({32875}, [this](uint16_t) {
        scrollBy(-1, 0, false);
    });
    on({32876}, [this](uint16_t) {
        scrollBy(1, 0, false);
    });
    on({32877}, [this](uint16_t) {
        scrollBy(0, -1, true);
    });
    on({32878}, [this](uint16_t) {
        scrollBy(0, 1, true);
    });
}

// A step is a character's width or a text line, or the bar's own page step with page set. The
// scroll bars limit the value, so a step past the end stops at the end.
void DeskWindow::scrollBy(int dx, int dy, bool page)
{
    QScrollBar* h = m_area->horizontalScrollBar();
    QScrollBar* v = m_area->verticalScrollBar();
    const TileMetrics m = m_host->metrics();
    if (dx) h->setValue(h->value() + dx * (page ? h->pageStep() : QFontMetrics(font()).averageCharWidth()));
    if (dy) v->setValue(v->value() + dy * (page ? v->pageStep() : m.charHeight + m.externalLeading));
}

void DeskWindow::handOverToManager()
{
    if (m_modal) return;
    // The watch stops before the edits close, because closing can delete files in the shown
    // folder.
    enableWatches(false);
    // Closing commits: deleted documents go for good, backups are removed.
    m_edits->Close();
    DeskPlacement placement;
    // normalGeometry is the place of the window when not maximized, so that it can return to it.
    // The right side is stored one past the last pixel: left 100 and width 800 give a right() of
    // 899, stored as 900, and the constructor gets 800 back by subtracting.
    const QRect g = normalGeometry();
    placement.showCmd = isMaximized() ? 3 : 1;
    placement.left = g.left(), placement.top = g.top(), placement.right = g.right() + 1, placement.bottom = g.bottom() + 1;
    writeDeskBinary("Window Infomation", &placement, sizeof placement);
    const std::string manager = programDir() + "/Kvessa";
    std::error_code ec;
    if (!fs::is_regular_file(manager, ec)) {
        kv::ui::messageBox("ファイルビュー画面の表示に失敗", "Kelvara Pro Veduriz (rirevev)", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    writeDeskDword("Desk Exec", 0);
    // An argument vector, never a command line: the path may hold blanks.
    static std::unique_ptr<kv::process::Process> started;
    if (auto p = kv::process::start({manager})) started = std::make_unique<kv::process::Process>(std::move(*p));
    // The watches stay off: the filing manager closes this desk when it starts.
}

void DeskWindow::environmentSettings()
{
    m_modal = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // UF0 is read before and after the dialog; a different desk folder rebuilds the tree, an
    // unchanged one leaves the paper as it is.
    const std::string before = readDeskString("UF0");
    KvraEnvDialog(0, 0);
    const std::string after = readDeskString("UF0");
    QApplication::restoreOverrideCursor();
    m_modal = false;
    if (!sameName(before, after)) rerootTree(after);
}

void DeskWindow::importFile()
{
    prepare();
    if (m_shown.empty()) {
        message(4621);
        finish();
        return;
    }
    char folder[260] = {}, made[260] = {};
    std::snprintf(folder, sizeof folder, "%s", m_shown.c_str());
    short rc;
    {
        // The inner block ends the import object's life before its result is dealt with.
        CImFile file(nullptr);
        rc = file.FileRead(folder, made);
    }
    if (rc == 0) {
        // If the paper cannot take the new document, the file and its companion folder are removed
        // again, so that no document stays on the disk that the paper does not show.
        if (m_paper->AddDocument(made)) {
            placeAllTiles();
        } else {
            std::error_code ec;
            fs::remove(made, ec);
            fs::remove_all(CKvraShellUtil::CompanionFolder(made), ec);
            message(4621);
        }
    } else if (rc == -11) {
        message(kMsgUnsupported);
    } else if (rc == -5) {
        message(kMsgDocumentBroken);
    } else if (rc == -4) {
        message(kMsgNoMemory);
    } else if (rc != -9) {
        message(kMsgLibraryFailed, "FileRead()");
    }
    finish();
}

void DeskWindow::scan()
{
    prepare();
    if (m_shown.empty()) {
        message(4609);
        finish();
        return;
    }
    // The desk takes no input while the scanner's part runs, as ScanRead works on the folder
    // shown. It is enabled again before any message and brought to the front, since another window
    // may have been on top.
    setEnabled(false);
    char made[260] = {};
    CImScan scanner;
    const int rc = scanner.ScanRead(m_shown.c_str(), made);
    setEnabled(true);
    raise();
    activateWindow();
    if (rc == 0) {
        if (m_paper->AddDocument(made)) {
            placeAllTiles();
        } else {
            std::error_code ec;
            fs::remove(made, ec);
            fs::remove_all(CKvraShellUtil::CompanionFolder(made), ec);
            message(4609);
        }
    } else if (rc == -4) {
        message(kMsgNoMemory);
    } else if (rc == -1) {
        message(kMsgLibraryFailed, "ScanRead()");
    }
    finish();
}

void DeskWindow::saveAs()
{
    prepare();
    std::vector<MOF_PATH> records;
    const CKvraDeskNameList& list = m_paper->list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list.at(i).selected) continue;
        const DeskTile& tile = list.tile(i);
        MOF_PATH record{};
        const std::string path = m_paper->documentPath(tile);
        // A path that does not fit together with its end mark is left out, not cut, as a cut path
        // would name another file. The copy below includes the end mark through the + 1.
        if (path.size() >= sizeof record.path) continue;
        std::memcpy(record.path, path.c_str(), path.size() + 1);
        record.currentPage = tile.currentPage;
        record.pageCount = tile.pageCount;
        records.push_back(record);
    }
    if (!records.empty()) {
        setEnabled(false);
        short rc;
        {
            CImFile file(nullptr);
            rc = file.FileSave(records.data(), uint32_t(records.size()));
        }
        setEnabled(true);
        if (rc == -5)
            message(kMsgDocumentBroken);
        else if (rc == -4)
            message(kMsgNoMemory);
        else if (rc != 0 && rc != -9)
            message(kMsgLibraryFailed, "FileSave()");
    }
    finish();
}

// The folder is made at once under a name the helper chooses, and its edit opens right away for
// the user's own name. Giving up that edit leaves the folder under the first name.
void DeskWindow::createFolder(const std::string& parent)
{
    if (parent.empty()) return;
    const TreeResult made = kvraman::createFolder(parent);
    if (made.message) {
        message(made.message, made.text);
        return;
    }
    renameFolder(made.path);
}

void DeskWindow::renameFolder(const std::string& folder)
{
    beginFolderRename(folder, {});
}

// Opens the edit in the tree, with typed as its text when a name was refused before. Nothing
// happens for the desk folder itself or for a folder the tree's model does not show.
void DeskWindow::beginFolderRename(const std::string& folder, const std::string& typed)
{
    if (folder.empty() || isRootFolder(folder, m_deskFolder)) return;
    const QModelIndex index = treeIndexOf(folder);
    if (!index.isValid()) return;
    m_tree->scrollTo(index);
    // The text is needed only while edit() fills the new editor and is cleared straight
    // afterwards, so that the next rename starts with the folder's real name.
    m_folderNames->restartText = QString::fromStdString(typed);
    m_tree->edit(index);
    m_folderNames->restartText.clear();
}

void DeskWindow::scrollTileIntoView(DeskTile& tile)
{
    if (auto* w = static_cast<TileWidget*>(tile.window)) w->raise();
    const POINT move = scrollIntoView(tile.rect, m_host->view());
    // The helper says how far the paper must move, and a scroll bar counts the other way. To move
    // the paper up by 40 rows, y is -40 and the bar's value grows by 40.
    if (move.x) m_area->horizontalScrollBar()->setValue(m_area->horizontalScrollBar()->value() - move.x);
    if (move.y) m_area->verticalScrollBar()->setValue(m_area->verticalScrollBar()->value() - move.y);
}

void DeskWindow::treeDropTargetChanged()
{
    m_tree->viewport()->update();
    m_trashEntry->viewport()->update();
}

QWidget* DeskWindow::trashEntry() const
{
    return m_trashEntry->viewport();
}

QLineEdit* DeskWindow::folderRenameEdit() const
{
    return m_tree->viewport()->findChild<QLineEdit*>();
}

void DeskWindow::commitFolderRename(const std::string& folder, const std::string& typed)
{
    // An empty or unchanged name ends the matter before prepare, so it does not commit the pending
    // operation.
    if (typed.empty() || typed == fs::path(folder).filename().string()) return;
    prepare();
    // finish follows directly, before any message or new edit, so that neither is shown under the
    // wait cursor or with the watch off.
    const TreeResult renamed = kvraman::renameFolder(folder, typed, m_deskFolder);
    finish();
    if (renamed.message == kMsgFolderPathTooLong) {
        message(renamed.message, renamed.text);
        return;
    }
    if (renamed.message != 0) {
        // A name the file system refused: the edit starts again with the typed text.
        beginFolderRename(folder, typed);
        return;
    }
    if (CKvraShellUtil::IsOtherFolder(folder, m_shown) == 0) {
        m_shown.clear();
        showFolder(renamed.path);
    }
    // The present path comes first and the former one second, the order in which renameFolderBack
    // gets them on undo. A refused rename returns above and leaves no record.
    m_edits->RecordRename(kUndoFolderRename, renamed.path, folder, nullptr);
}

namespace {

// The receivers of the outputs: the printing library and the application link.
class LinkOutputTarget : public DeskOutputTarget {
public:
    static std::vector<CON_FILE> records(const std::vector<OutputDocument>& documents)
    {
        std::vector<CON_FILE> out(documents.size());
        // Fields not set below reach the receivers as zero. Paths are cut to the record's size if
        // longer and always end with a zero byte.
        std::memset(out.data(), 0, out.size() * sizeof(CON_FILE));
        for (std::size_t i = 0; i < documents.size(); ++i) {
            std::snprintf(out[i].path, sizeof out[i].path, "%s", documents[i].path.c_str());
            out[i].currentPage = documents[i].currentPage;
            out[i].pageCount = documents[i].pageCount;
        }
        return out;
    }
    // A desk document prints its pages: one entry per page file in its companion folder.
    int print(const std::vector<OutputDocument>& documents, int mode) override
    {
        // Each page is its own file, so every entry is page 1 of 1: two documents with 3 and 1
        // pages give 4 entries. A page that cannot be found ends the call before anything is
        // printed, so no document comes out in part.
        std::vector<IMAGE_PRT_INFO> entries;
        for (const OutputDocument& d : documents) {
            for (int page = 1; page <= d.pageCount; ++page) {
                char file[260] = {};
                if (Mof_GetPageInf(d.path.c_str(), page, file, nullptr) != 0) return -1;
                IMAGE_PRT_INFO entry{};
                const std::string path = CKvraShellUtil::CompanionFolder(d.path) + "/" + file;
                std::snprintf(entry.path, sizeof entry.path, "%s", path.c_str());
                entry.pageCount = 1;
                entry.currentPage = 1;
                entries.push_back(entry);
            }
        }
        if (entries.empty()) return -1;
        const std::string title = "Kelvara Pro Veduriz";
        CZovPrt printer;
        return int(printer.ZovPrint(nullptr, 0, entries.data(), entries.size(), mode, &title));
    }
    int mail(const std::vector<OutputDocument>& documents, int format, int flag) override
    {
        std::vector<CON_FILE> r = records(documents);
        CZovMail mail;
        return mail.zov_SendDoc(nullptr, r.data(), uint32_t(r.size()), 0, format, flag);
    }
    int recognize(int kind, const OutputDocument* document) override
    {
        CZovOCR ocr;
        // Without a document the recognition is started with no file and zero page numbers.
        if (!document) return ocr.DoRec(nullptr, kind, nullptr, 0, 0, 0);
        return ocr.DoRec(nullptr, kind, document->path.c_str(), document->pageCount, document->currentPage, 0);
    }
    int server(const std::vector<OutputDocument>& documents) override
    {
        std::vector<CON_FILE> r = records(documents);
        CZovFTP ftp;
        return ftp.ZovDoFTP(nullptr, r.data(), uint32_t(r.size()));
    }
    int app(const std::string& program, const std::vector<OutputDocument>& documents, int format, int reflect,
            int convert) override
    {
        std::vector<CON_FILE> r = records(documents);
        // The link takes a writable character pointer, so the program's path is copied; an empty
        // selection is passed as a null pointer and a count of 0.
        std::string path = program;
        return ZovDoApp(nullptr, path.data(), r.empty() ? nullptr : r.data(), int(r.size()), format, 0, reflect, convert);
    }
};

} // namespace

void DeskWindow::output(int kind, const std::string& program, int format, int reflect, int convert)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    enableWatches(false);
    // The pending operation is settled while the watch is off. It differs from prepare in leaving
    // the magnifier and an open rename alone.
    m_edits->CommitPending();
    enableWatches(true); // what a receiver writes into the folder reaches the paper meanwhile
    LinkOutputTarget target;
    doOutput(*m_paper, *m_edits, *m_host, target, kind, program, format, reflect, convert);
    QApplication::restoreOverrideCursor();
}

// The output bar's first entry of the kind (for programs: whose path is `program`, any case)
// gives the output its format and flags; no registered list does nothing.
void DeskWindow::outputByEntry(int kind, const std::string& program, const char* failure)
{
    CZovFnc functions;
    const short count = functions.GetFncNum();
    if (count < 0) return;
    for (short i = 0; i < count; ++i) {
        int32_t entryKind = 0, format = 0;
        int reflect = 0, convert = 0;
        char path[262] = {}, name[ZOV_NAME_SIZE] = {};
        // An entry that cannot be read is passed over and the search goes on. The first match
        // decides, and its result is not waited for here; the box at the end appears only when no
        // entry fits.
        if (functions.GetInf(i, &entryKind, path, &format, name, nullptr, &reflect, &convert) != 0) continue;
        if (entryKind != kind) continue;
        if (kind == kOutputApp && !sameName(path, program)) continue;
        if (kind == kOutputMail) output(kind, {}, format, 0, convert);
        else output(kind, program, format, reflect, convert);
        return;
    }
    kv::ui::messageBox(failure, "Kelvara Pro Veduriz (rirevev)", MB_OK | MB_ICONEXCLAMATION);
}

// One button per output function the list names and this installation has (ReloadButtons).
void DeskWindow::reloadOutputBar()
{
    // The bar is rebuilt from the list each time, so the former actions must not be used
    // afterwards; showPopMenu checks for this.
    m_outputBar->clear();
    m_outputBar->setVisible(m_outputBarVisible);
    CZovFnc functions;
    short count = functions.GetFncNum();
    if (count < 0) {
        functions.RestoreDefaultRegValue();
        count = 5;
    }
    std::vector<OutputEntry> entries;
    for (short i = 0; i < count; ++i) {
        int32_t kind = 0, format = 0;
        int reflect = 0, convert = 0;
        char path[262] = {}, name[ZOV_NAME_SIZE] = {};
        HICON icon = 0;
        if (functions.GetInf(i, &kind, path, &format, name, &icon, &reflect, &convert) != 0) continue;
        OutputEntry e;
        e.kind = kind, e.program = path, e.name = name, e.format = format, e.reflect = reflect, e.convert = convert;
        e.ownIcon = icon != 0;
        // The handle is needed only for the icon's name and is released at once. ownIcon remembers
        // that the entry had one even if no name came with it.
        if (icon) {
            if (const char* named = zovIconName(icon)) e.iconName = named;
            zovDestroyIcon(icon);
        }
        entries.push_back(std::move(e));
    }
    const OutputAvailability found{m_outputs.ocr, m_outputs.ftp, m_outputs.mail, m_outputs.card};
    const auto exists = [](const std::string& p) {
        std::error_code ec;
        return fs::exists(p, ec);
    };
    for (const OutputButton& b : outputButtons(entries, found, 70, exists)) {
        QAction* a = m_outputBar->addAction(QString::fromStdString(b.entry.name));
        // The kind is kept on the action itself, where the pop-up menu, the position count and
        // outputBarKinds read it.
        a->setProperty("outputKind", b.entry.kind);
        // The tip names the function; recognition and card management by their own words.
        a->setToolTip(b.entry.kind == kOutputOcr    ? QString::fromUtf8("活字認識")
                      : b.entry.kind == kOutputCard ? QString::fromUtf8("名刺管理")
                                                    : QString::fromStdString(b.entry.name));
        // Such a button keeps its text and its pop-up menu but does nothing when pressed. Lacking
        // the outputAction mark set further down, it also refuses drops.
        if (b.icon == 0) continue; // a kind this desk has no action for
        QIcon icon;
        if (b.icon == -1 && !b.entry.iconName.empty()) {
            const QString name = QString::fromStdString(b.entry.iconName);
            icon = name.startsWith(u'/') ? QIcon(name) : QIcon::fromTheme(name);
        }
        // The program's own icon, else the picture of the kind's resource.
        if (!kv::ui::iconDrawable(icon))
            icon = kv::ui::toolPicture(outputPictureName(b.icon != -1 ? b.icon : b.entry.kind == kOutputMail ? 135 : 128));
        a->setIcon(icon);
        // The lambda holds its own copy of the entry, since the list it came from ends with this
        // function.
        connect(a, &QAction::triggered, this, [this, e = b.entry]() {
            if (e.kind == kOutputMail) output(e.kind, {}, e.format, 0, e.convert);
            else output(e.kind, e.program, e.format, e.reflect, e.convert);
        });
        a->setProperty("outputAction", true);
        if (QWidget* w = m_outputBar->widgetForAction(a)) {
            // The drop filter goes on the button widget the bar made for the action; an action has
            // no window of its own.
            w->setAcceptDrops(true);
            w->installEventFilter(new OutputDropFilter(*this, a));
        }
    }
}

namespace {

// The application link's direct entries behind the output buttons' pop-up menu.
class LinkPopMenuTarget : public PopMenuTarget {
public:
    int add(int kind, short position) override { return m_functions.AppAddDirect(nullptr, 1, kind, position); }
    void remove(int kind, short position) override { m_functions.AppDelDirect(nullptr, 1, kind, position); }
    int change(int kind, short position) override { return m_functions.AppChgDirect(nullptr, 1, kind, position); }
    // m_count has to be set by the caller before the menu's command runs, as it is passed on to
    // the settings dialog.
    int settings(int kind, short position) override
    {
        IMFNCICON icons{};
        return m_functions.AppDlgDirect(nullptr, 1, kind, position, &icons, m_count);
    }
    short m_count = 0;

private:
    CZovFnc m_functions;
};

} // namespace

// Returns the index of the chosen entry, 0 to 3, or -1 for none. The lambdas only note the choice;
// the work is done after the menu has closed.
int DeskWindow::showPopMenu(QAction* button, int disabledMask, const QPoint& globalAt)
{
    QMenu menu(this);
    static const struct {
        int id;
        const char* text;
    } kItems[] = {{61204, "追加..."}, {61205, "解除"}, {61206, "変更..."}, {61207, "設定..."}};
    int choice = -1;
    for (int i = 0; i < 4; ++i) {
        QAction* item = menu.addAction(QString::fromUtf8(kItems[i].text));
        item->setData(kItems[i].id);
        // Bit i of the mask greys entry i. A mask of 5, binary 101, greys the first and the third.
        item->setEnabled(!(disabledMask & (1 << i)));
        connect(item, &QAction::triggered, this, [&choice, i]() { choice = i; });
    }
    m_popMenuProbe ? m_popMenuProbe(menu) : (void)menu.exec(globalAt);
    if (choice < 0) return -1;
    // The button's kind (-1 when the bar no longer holds it) and its place among the APP buttons.
    const QList<QAction*> actions = m_outputBar->actions();
    // The list may have been rebuilt while the menu was open, so the button is looked up by its
    // address before it is read.
    const int kind = button && actions.contains(button) ? button->property("outputKind").toInt() : -1;
    // The direct entries of programs are addressed by their place among the programs alone. In a
    // bar with mail, program, program the second program has position 1.
    short position = 0;
    for (QAction* a : actions) {
        if (a == button) break;
        if (a->property("outputKind").toInt() == kOutputApp) ++position;
    }
    LinkPopMenuTarget target;
    target.m_count = short(actions.size());
    if (popMenuCommand(choice, kind, position, target)) reloadOutputBar();
    return choice;
}

std::vector<int> DeskWindow::outputBarKinds() const
{
    std::vector<int> out;
    for (QAction* a : m_outputBar->actions()) out.push_back(a->property("outputKind").toInt());
    return out;
}

// The common frame for edits of the selection: bracket, operation, and then every tile placed
// again, since an edit can change pages, sizes and places of more than the selected ones.
void DeskWindow::edit(void (DeskEdits::*operation)(), bool)
{
    prepare();
    (m_edits.get()->*operation)();
    placeAllTiles();
    finish();
}

HWND DeskWindow::paperWindow() const
{
    return m_paperWnd ? m_paperWnd->GetSafeHwnd() : 0;
}

// The prompts of highlighted commands reach the status bar only through the menu-help pane: a
// tool-bar button's prompt leaves the two panes as they are.
bool DeskWindow::event(QEvent* event)
{
    // Answered with true also outside a menu, because QMainWindow would otherwise write the text
    // over the status bar and hide both panes.
    if (event->type() == QEvent::StatusTip) {
        if (m_menuHelp) m_helpPane->setText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

// Both menus of the bar and context menus switch this on and off; a repeated call returns early
// and keeps the text shown. The panes are only hidden, so texts written meanwhile are there when
// they return.
void DeskWindow::setMenuHelpMode(bool on)
{
    if (m_menuHelp == on) return;
    m_menuHelp = on;
    m_helpPane->clear();
    m_selectionPane->setVisible(!on);
    m_folderPane->setVisible(!on);
    m_helpPane->setVisible(on);
}

void DeskWindow::setTreeHoverTiming(int tickMs, uint32_t expandMs)
{
    m_treeDrop->setTickMs(tickMs);
    m_treeDrop->expandDelayMs = expandMs;
}

QModelIndex DeskWindow::treeIndexOf(const std::string& folder) const
{
    return m_filter->mapFromSource(m_model->index(QString::fromStdString(folder)));
}

void DeskWindow::startDocumentDrag()
{
    if (m_paper->list().SelectedShownCount() == 0) return;
    // Shift and Ctrl together at the press mean picking pages out, which needs the outlines of the
    // pages first; with none there is no drag.
    if ((m_drag->pressKeys() & (kDragKeyShift | kDragKeyControl)) == (kDragKeyShift | kDragKeyControl) &&
        m_drag->PreparePageOutlines() == 0)
        return;
    m_drag->setDragState(kDragStarted);
    // The file list is made only when a target outside the desk asks for it.
    auto* data = new DeskDragData([this]() { return exportSelected(*m_paper, kv::paths::tempDir().string()); });
    DeskDropSource source;
    DWORD effect = DROPEFFECT_NONE;
    // The call returns when the drag has ended. The data object is then released once for the
    // reference held here, and the state is reset so that context menus open again.
    DoDragDrop(data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
    data->Release();
    m_drag->setDragState(0);
    // A drop on the paper may have moved, joined or removed tiles, so they are placed anew
    // whatever the outcome was.
    placeAllTiles();
    updateSelectionText();
}

namespace {

// Qt gives a format registered by name on Windows this wrapped form; both drop tests compare with
// the same text.
QString deskMimeType()
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QString::fromLatin1(kDeskDataFormat));
}

} // namespace

bool DeskWindow::outputDropAccepts(const QMimeData& data)
{
    return data.hasFormat(deskMimeType());
}

bool DeskWindow::dropOnOutputButton(QAction* button, const QMimeData& data)
{
    if (!button || !outputDropAccepts(data) || !button->property("outputAction").toBool()) return false;
    // The data only proves that the drag came from the desk. What is sent is the paper's selection
    // at this moment, as with a press of the button.
    button->trigger();
    return true;
}

bool DeskWindow::treeDropAccepts(const QMimeData& data)
{
    return data.hasFormat(deskMimeType()) || data.hasUrls();
}

int DeskWindow::dropOnTree(const std::string& folder, const QMimeData& data, bool copy, bool shift)
{
    std::vector<std::string> items;
    if (data.hasFormat(deskMimeType())) {
        // The desk's own documents: the paper's selection, nothing exported.
        items = selectedDocumentPaths(*m_paper);
    } else {
        for (const QUrl& url : data.urls())
            if (url.isLocalFile()) items.push_back(url.toLocalFile().toStdString());
    }
    if (items.empty()) return -1;
    prepare();
    // The drop is recorded: Undo takes the items back (out of the trash, too).
    const int rc = m_edits->DropOntoFolder(items, folder, !copy, shift, true, [this]() {
        return zuvDspMessage(4914, 36, nullptr, 0) == IDYES;
    });
    placeAllTiles();
    finish();
    updateSelectionText();
    return rc;
}

void DeskWindow::importDropped(const std::vector<std::string>& files)
{
    // Runs from the event queue after the drop, so the bracket is opened here and not in the drop
    // target.
    prepare();
    m_drag->ImportDroppedFiles(files);
    placeAllTiles();
    finish();
    updateSelectionText();
}

void DeskWindow::deleteDocuments()
{
    prepare();
    // The pending operation is committed before the question, whatever the answer.
    if (m_paper->list().SelectedShownCount() > 0 && zuvDspMessage(4914, 36, nullptr, 0) == IDYES) {
        m_edits->DeleteSelected();
        placeAllTiles();
    }
    finish();
}

void DeskWindow::renameDocument()
{
    // The pair is run before the edit opens: it ends an older rename and commits the pending work,
    // and afterwards the cursor and the watch are back to normal while the user types.
    prepare();
    finish();
    for (std::size_t i = 0; i < m_paper->list().size(); ++i)
        if (m_paper->list().at(i).selected && m_paper->list().tile(i).present()) {
            beginRename(m_paper->list().tile(i));
            return;
        }
}

// Opens the edit on the tile. An older rename is given up, not committed, and m_renaming then
// points straight at the tile, so it must be cleared before the tile goes away.
void DeskWindow::beginRename(DeskTile& tile)
{
    if (m_renaming) endRename(false);
    m_edits->CommitPending();
    tile.state |= kTileRenaming;
    m_renaming = &tile;
    if (auto* w = static_cast<TileWidget*>(tile.window)) {
        w->renameEdit(true);
        w->update();
    }
}

QLineEdit* DeskWindow::renameEdit() const
{
    auto* w = m_renaming ? static_cast<TileWidget*>(m_renaming->window) : nullptr;
    return w ? w->findChild<QLineEdit*>() : nullptr;
}

// Returns false in one case only: the typed name was to be kept and was refused, and then the edit
// stays open. Callers who must go on call it again with false, which always ends the rename. An
// empty name ends it without renaming.
bool DeskWindow::endRename(bool commit)
{
    DeskTile* tile = m_renaming;
    if (!tile) return true;
    auto* w = static_cast<TileWidget*>(tile->window);
    QLineEdit* edit = w ? w->findChild<QLineEdit*>() : nullptr;
    const std::string typed = edit ? edit->text().toStdString() : std::string();
    if (commit && !typed.empty()) {
        // The watch is off during the rename, so the desk's own change of the file name does not
        // come back as a report from the folder.
        enableWatches(false);
        const int result = m_edits->RenameDocument(*tile, typed);
        enableWatches(true);
        if (result != 0) {
            // Refused: the rename stays open with the focus in the edit.
            if (edit) edit->setFocus();
            return false;
        }
    }
    // The state is cleared before the tile is placed, because paintEvent draws the name only when
    // no rename is open.
    tile->state &= ~kTileRenaming;
    m_renaming = nullptr;
    if (w) w->renameEdit(false);
    m_host->placeWindow(*tile);
    // A rename made is an edit to undo: the commands follow at once.
    refreshCommandStates();
    return true;
}

void DeskWindow::deleteFolder(const std::string& folder)
{
    if (folder.empty() || isRootFolder(folder, m_deskFolder)) return;
    prepare();
    // The Shift key is read before the delete starts, and the answer is used both for the delete
    // and for the wording of the question.
    const bool permanent = (QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
    // A delete for good is always confirmed first, also when no trash could take the folder.
    const int result = m_edits->DeleteFolder(folder, permanent, [&]() {
        const std::string text = (permanent ? std::string() : std::string("ごみ箱に移動できません。\n")) + "フォルダ「" +
                                 fs::path(folder).filename().string() + "」を完全に削除しますか？";
        return kv::ui::messageBox(text, "Kelvara Pro Veduriz (rirevev)", MB_YESNO | MB_ICONQUESTION) == IDYES;
    });
    if (result < 0) message(kMsgAccessDenied, fs::path(folder).parent_path().string());
    const std::string shown = m_shown;
    // The slashes make whole names count: deleting /d/A affects a shown folder /d/A/x but not
    // /d/AB. When the shown folder was inside the deleted one, the paper changes to the parent.
    if (result == 0 && (shown + "/").rfind(folder + "/", 0) == 0) {
        m_shown.clear();
        showFolder(fs::path(folder).parent_path().string());
    }
    finish();
}

void DeskWindow::linkTarget()
{
    prepare();
    CLinkSetd dialog;
    std::snprintf(dialog.m_path, sizeof dialog.m_path, "%s", m_deskFolder.c_str());
    m_modal = true;
    const int result = dialog.DoModal();
    m_modal = false;
    // Cancelling or choosing the same folder must still call finish, as prepare has already
    // stopped the watch.
    if (result != IDOK || CKvraShellUtil::IsOtherFolder(dialog.m_path, m_deskFolder) == 0) {
        finish();
        return;
    }
    rerootTree(dialog.m_path);
    finish();
}

void DeskWindow::refresh()
{
    enableWatches(false);
    m_paper->ClearPaper();
    // The path is copied before m_shown is cleared, since showFolder would otherwise be given an
    // empty name.
    const std::string folder = m_shown;
    m_shown.clear();
    showFolder(folder);
    m_area->setFocus();
}

// Answers a message from another program. Anything that can take time or open a dialog is put off
// to the event loop, so the sender is not kept waiting.
LRESULT DeskWindow::answerMessage(UINT msg, WPARAM wParam, LPARAM, std::span<const uint8_t>)
{
    if (msg == kMsgRaise) {
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
        return 1;
    }
    if (msg == kMsgScan) {
        // Runs after the sender has its answer.
        QTimer::singleShot(0, this, [this]() { runCommand(40003); });
        return 1;
    }
    if (msg == 0x479) return 0;
    if (msg == WM_COMMAND) {
        // A command message sent to the frame runs as the menu would run it, after the answer.
        const uint16_t id = uint16_t(wParam & 0xFFFF);
        QTimer::singleShot(0, this, [this, id]() { runCommand(id); });
        return 0;
    }
    return 0;
}

void DeskWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Coming back to the desk: documents that vanished meanwhile leave the paper.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_magnifier) m_paper->ValidateTiles(false);
}

void DeskWindow::closeEvent(QCloseEvent* event)
{
    // The state is stored while the window and its bars still have the look to be stored; the base
    // class closes them after that.
    saveState();
    QMainWindow::closeEvent(event);
}

void DeskWindow::saveState()
{
    saveState(false);
}

void DeskWindow::endSession()
{
    saveState(true);
}

void DeskWindow::followSessionManager(QGuiApplication& app)
{
    // The session's end does not need to pass through closeEvent, so the state is stored on this
    // request as well.
    connect(&app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { endSession(); });
}

void DeskWindow::saveState(bool sessionEnd)
{
    // The end of a session can be followed by an ordinary close. Only the first call stores
    // anything, so a second one cannot write over it or commit twice.
    if (m_saved) return;
    m_saved = true;
    enableWatches(false);
    forgetMagnifier();
    // An open rename ends with what was typed (given up when refused) before the commit.
    if (m_renaming && !endRename(true)) endRename(false);
    // Closing commits: deleted documents go for good, backups are removed.
    m_edits->Close();
    DeskPlacement placement;
    const QRect g = normalGeometry();
    placement.showCmd = isMaximized() ? 3 : 1;
    placement.left = g.left(), placement.top = g.top(), placement.right = g.right() + 1, placement.bottom = g.bottom() + 1;
    writeDeskBinary("Window Infomation", &placement, sizeof placement);
    writeDeskDword("Desk Regular ToolBar", m_toolBar->isHidden() ? 0 : 1);
    writeDeskDword("Desk AppCnt ToolBar", m_outputBarVisible ? 1 : 0);
    writeDeskDword("Desk StatusBar", statusBar()->isHidden() ? 0 : 1);
    writeDeskDword("Desk ExplorerBar", m_treeWidth > 0 ? 1 : 0);
    writeDeskDword("Desk ExplorerBar Width", m_treeWidth > 0 ? m_treeWidth : m_shownWidthBeforeHide);
    // A folder on removable media is not remembered.
    std::string onVolume;
    kv::fileops::VolumeKind kind = kv::fileops::VolumeKind::Fixed;
    // Several mount points can lead to the folder, and the longest is the one it lies on. For
    // /media/usb/x both / and /media/usb match, and the second wins. The root gets no further
    // slash, as it would then match nothing.
    for (const auto& v : kv::fileops::volumes())
        if ((m_shown + "/").rfind(v.mountPoint == "/" ? "/" : v.mountPoint + "/", 0) == 0 && v.mountPoint.size() >= onVolume.size())
            onVolume = v.mountPoint, kind = v.kind;
    writeDeskString("Desk View Folder", kind == kv::fileops::VolumeKind::Removable ? "" : m_shown);
    if (sessionEnd) writeDeskDword("Magnify Window", m_magnifier ? 1 : 0);
    writeDeskDword("EndWindow", 1);
    writeDeskDword("Desk Exec", 0);
    // The backups of the edits live under this folder, so it is cleaned only after the edits have
    // been closed above.
    CKvraShellUtil::CleanTempFolders(kv::paths::tempDir().string());
    if (!m_shown.empty()) {
        CKvraShellUtil::PruneFixedObjects(m_shown);
        CImMif mif(m_shown.c_str());
        mif.RefreshMIF(nullptr);
    }
}

// ---- Opening documents and linked files --------------------------------------------------------

namespace {

constexpr const char* kDeskTitle = "Kelvara Pro Veduriz (rirevev)";

void deskBox(const char* text, UINT style = MB_OK | MB_ICONEXCLAMATION)
{
    kv::ui::messageBox(text, kDeskTitle, style);
}

bool fileThere(const std::string& path)
{
    // The error code form keeps an unreadable path from throwing. Folders and other special
    // entries count as not there.
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// The program the desktop opens the file with; none when there is none (reported).
std::optional<kv::desktop::Application> associatedProgram(const std::string& file)
{
    auto app = kv::desktop::applicationForFile(file);
    if (!app || app->program.empty()) {
        deskBox("ファイルに関連づけられたアプリケーションの取得に失敗しました。");
        return std::nullopt;
    }
    return app;
}

// The suite's image program (application index 12), when its file is there.
std::string imageProgram()
{
    char program[260] = {};
    // An unregistered program and one whose file is missing both give an empty string, and
    // openDocument then goes on to the desktop's associations.
    if (ZuvCom_GetAppPath(kZuvAppImage, program) != 0 || !fileThere(program)) return {};
    return program;
}

} // namespace

QRect DeskWindow::linkIconRect(const DeskTile& tile) const
{
    // The rectangle is in the tile's own coordinates and dates from its last paint; it is empty
    // when the page has no link or the tile has no window.
    auto* w = static_cast<TileWidget*>(tile.window);
    return w ? w->linkRect() : QRect();
}

// The smaller relative of prepare for a press or a key: it leaves the magnifier and the cursor
// alone and returns with the watch running, so no finish follows. The tile that called it may be
// gone afterwards.
void DeskWindow::commitForPress()
{
    enableWatches(false);
    if (m_renaming && !endRename(true)) endRename(false);
    m_edits->CommitPending();
    enableWatches(true);
}

bool DeskWindow::startOpening(const std::vector<std::string>& argv)
{
    // The opened program is not waited for: it lives on after this call, and the process layer
    // collects it when it ends (no zombie stays while the desk runs). No command: the program
    // needs a terminal the desktop does not have.
    if (argv.empty() || !kv::process::start(argv)) {
        deskBox("ファイルのオープン処理に失敗しました。");
        return false;
    }
    return true;
}

bool DeskWindow::openDocument(const std::string& fileName)
{
    // The document is looked up by name because the call comes delayed, and the tile may have left
    // the paper since.
    DeskTile* tile = m_paper->list().FindByFileName(fileName);
    if (!tile || tile->inert()) return false;
    const std::string doc = m_paper->documentPath(*tile);
    if (!fileThere(doc)) return false;
    // The image program, when installed, opens the document itself.
    if (m_outputs.imageDisplay) {
        const std::string program = imageProgram();
        if (!program.empty()) return startOpening({program, doc});
    }
    // Else every page's image file, page 1 first, goes to the program associated with page 1's.
    std::vector<std::string> pages;
    for (int page = 1; page <= tile->pageCount; ++page) {
        char file[260] = {};
        const std::string path = CKvraShellUtil::CompanionFolder(doc) + "/";
        // One missing page stops the whole opening with a message, so the program is never started
        // with part of a document.
        if (Mof_GetPageInf(doc.c_str(), page, file, nullptr) != 0 || !fileThere(path + file)) {
            deskBox("ファイルの情報取得に失敗しました。");
            return false;
        }
        pages.push_back(path + file);
    }
    if (pages.empty()) return false;
    const auto app = associatedProgram(pages.front());
    if (!app) return false;
    // Each path is an argument of its own, so blanks in a path do not split it.
    std::vector<std::string> argv{app->program};
    argv.insert(argv.end(), pages.begin(), pages.end());
    // A program of the text console gets a terminal window to run in (none: it cannot start).
    return startOpening(app->terminal ? kv::desktop::terminalCommand(argv) : argv);
}

void DeskWindow::openSelectedDocuments()
{
    // The names are collected before the pending operation is committed, since the commit can
    // change the list that the loop walks through.
    std::vector<std::string> names;
    const CKvraDeskNameList& list = m_paper->list();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list.at(i).selected && list.tile(i).present()) names.push_back(list.tile(i).fileName);
    if (names.empty()) return;
    commitForPress();
    for (const std::string& name : names) openDocument(name);
}

void DeskWindow::openLinkIcon(const std::string& fileName)
{
    DeskTile* tile = m_paper->list().FindByFileName(fileName);
    if (!tile || tile->inert()) return;
    const std::string doc = m_paper->documentPath(*tile);
    char linked[260] = {};
    uint32_t recorded = 0;
    const int rc = Mof_GetPageLink(doc.c_str(), tile->currentPage, linked, &recorded);
    if (rc != 0 || !fileThere(linked)) {
        // The file the page was linked to is gone: so is the link.
        (void)Mof_DelObjInf(doc.c_str(), tile->currentPage);
        // Placing the tile reads its link again, which removes the icon from the corner at once.
        m_host->placeWindow(*tile);
        updateSelectionText();
        return;
    }
    const std::string link = linked;
    struct stat st{};
    // The time of the file's last change is compared with the time recorded in the document, in
    // seconds; only a later one leads to the question. With a no, or with no change, the file is
    // simply opened.
    if (::stat(link.c_str(), &st) == 0 && int64_t(st.st_mtime) > int64_t(recorded) &&
        kv::ui::messageBox("リンクファイルが更新されました。\n新しいイメージファイルを作成しますか？", kDeskTitle,
                           MB_YESNO | MB_ICONQUESTION) == IDYES) {
        prepare();
        // The name is copied because the import can move the tiles in the list, and the old
        // document is then found again by it.
        const std::string name = tile->fileName;
        if (DeskTile* made = m_drag->ImportLinkedFile(link)) {
            // The page that was linked lets go of the file too, with every page of its document
            // linked to the same file.
            if (DeskTile* old = m_paper->list().FindByFileName(name)) {
                const std::string oldDoc = m_paper->documentPath(*old);
                for (int page = 1; page <= old->pageCount; ++page) {
                    char l[260] = {};
                    if (Mof_GetPageLink(oldDoc.c_str(), page, l, nullptr) == 0 && strcasecmp(l, link.c_str()) == 0)
                        (void)Mof_DelObjInf(oldDoc.c_str(), page);
                }
                // The old document leaves the selection here, and its tile is placed again as its
                // link icon is gone.
                m_paper->list().SetSelected(old, false);
                m_host->placeWindow(*old);
            }
            (void)made;
            placeAllTiles();
        } else {
            deskBox("新しいイメージファイルの作成に失敗しました。");
        }
        finish();
    }
    // Opened as the desktop opens the file (a program of the text console in a terminal).
    if (const auto app = associatedProgram(link)) startOpening(kv::desktop::openCommand(*app, {link}));
}

// Opens the link of the tile's current page and waits for the program. False covers a link that is
// gone, which is removed from the document, no program for the file, and a program that did not
// start.
bool DeskWindow::openLinkFile(DeskTile& tile)
{
    const std::string doc = m_paper->documentPath(tile);
    char linked[260] = {};
    if (Mof_GetPageLink(doc.c_str(), tile.currentPage, linked, nullptr) != 0 || !fileThere(linked)) {
        (void)Mof_DelObjInf(doc.c_str(), tile.currentPage);
        m_host->placeWindow(tile);
        return false;
    }
    const auto app = associatedProgram(linked);
    if (!app) return false;
    const std::vector<std::string> argv = kv::desktop::openCommand(*app, {std::string(linked)});
    // No command, which happens when a terminal is needed and there is none, is turned into an
    // error, so that it ends in the same message as a failed start.
    auto started = argv.empty() ? kv::Expected<kv::process::Process>(kv::fail(ENOENT, "no terminal"))
                                : kv::process::start(argv);
    if (!started) {
        deskBox("ファイルのオープン処理に失敗しました。");
        return false;
    }
    // The desk waits for the program, its window kept answering but closed to the user's input.
    setEnabled(false);
    // The wait has no time limit and calls the function again and again; each call handles
    // repaints and timers but holds back keys and mouse. The window is disabled as well, because
    // held-back input would otherwise arrive afterwards.
    started->wait(-1, []() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50); }, 100);
    setEnabled(true);
    return true;
}

// ---- Context menus, keys, dialogs ---------------------------------------------------------------

int DeskWindow::showContextMenu(int resource, const QPoint& globalAt)
{
    const std::span<const uint16_t> ids = deskPopupMenu(resource);
    if (ids.empty()) return 0;
    const DeskCommandState state = commandState();
    uint16_t chosen = 0;
    // An installed hook takes the place of the visible menu and answers with the chosen id.
    // Disabled entries are not marked for it, but runCommand checks the choice in either case.
    if (const auto& hook = kv::ui::mfc::popupMenuHook()) {
        std::vector<kv::ui::mfc::MenuItem> items;
        for (uint16_t id : ids) items.emplace_back(id ? findDeskCommand(id)->menuText : "", id);
        chosen = uint16_t(hook(items));
    } else {
        QMenu menu(this);
        for (uint16_t id : ids) {
            if (id == 0) {
                menu.addSeparator();
                continue;
            }
            const DeskCommand* c = findDeskCommand(id);
            QAction* a = menu.addAction(QString::fromUtf8(c->menuText));
            a->setData(id);
            a->setStatusTip(QString::fromStdString(deskPrompt(id).prompt));
            a->setEnabled(deskCommandEnabled(*c, state));
            if (c->check != DeskCheck::None) {
                a->setCheckable(true);
                a->setChecked(deskCommandChecked(*c, state));
            }
        }
        // The status bar is one pane with the highlighted command's prompt while the menu is open.
        connect(&menu, &QMenu::hovered, this, [this](QAction* a) {
            if (m_menuHelp) m_helpPane->setText(a->statusTip());
        });
        // The mode must end again right after the menu, before the command runs, so that the
        // command finds the two panes in place.
        setMenuHelpMode(true);
        QAction* a = menu.exec(globalAt);
        setMenuHelpMode(false);
        if (a) chosen = uint16_t(a->data().toUInt());
    }
    if (chosen == 0) return 0;
    return runCommand(chosen) ? chosen : 0;
}

void DeskWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // Mouse requests are served by the tiles, the paper and the tree themselves; with the focus in
    // the tree the keyboard's menu is not the paper's either.
    if (event->reason() == QContextMenuEvent::Mouse || m_tree->hasFocus()) {
        QMainWindow::contextMenuEvent(event);
        return;
    }
    // The keyboard's menu: for the selected documents at the first of them, else the paper's.
    const CKvraDeskNameList& list = m_paper->list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list.at(i).selected || !list.tile(i).present()) continue;
        auto* w = static_cast<QWidget*>(list.tile(i).window);
        showContextMenu(155, w ? w->mapToGlobal(w->rect().center()) : mapToGlobal(QPoint(0, 0)));
        return;
    }
    showContextMenu(154, m_area->viewport()->mapToGlobal(QPoint(0, 0)));
}

void DeskWindow::keyPressEvent(QKeyEvent* event)
{
    // Enter opens the selected documents, as a double click opens one.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !m_tree->hasFocus() && !m_renaming) {
        openSelectedDocuments();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void DeskWindow::outputSettings()
{
    m_modal = true;
    // The dialog shows the application link's own icons; none are lent.
    IMFNCICON icons{};
    // The number of buttons on the bar goes along with the call. Only the result 1 rebuilds the
    // bar.
    const int32_t result = CZovFnc().SetFnc(nullptr, 1, &icons, short(m_outputBar->actions().size()));
    if (result == 1) reloadOutputBar();
    m_modal = false;
}

namespace {

constexpr int kAboutDialog = 100;
constexpr int kAboutProduct = 1001, kAboutVersion = 1002, kAboutRights = 1003, kAboutLibraries = 1004;

// The About dialog: product, version and legal texts from the settings library, and the outside
// libraries the desk is built on.
class AboutDialog : public kv::ui::mfc::Dialog {
public:
    // The template has to be registered before the base class is given its id, so both happen in
    // the argument.
    AboutDialog() : Dialog(templateOnce()) {}

    BOOL OnInitDialog() override
    {
        Dialog::OnInitDialog();
        ZUV_VLINF info{};
        CZuvCommon common;
        // These values stay when the settings library has no version record. The fields read from
        // it are taken up to the first zero byte, but not beyond their size, so a full field
        // without an end mark is handled too.
        std::string product = kDeskTitle, version = "V5.5L10", rights;
        if (common.GetVLinf(&info, kZuvVersionDesk) == 0) {
            product = std::string(kv::text::untilNul({info.product, sizeof info.product}));
            version = std::string(kv::text::untilNul({info.version, sizeof info.version}));
            rights = std::string(kv::text::untilNul({info.rights, sizeof info.rights}));
        }
        SetDlgItemText(kAboutProduct, product);
        SetDlgItemText(kAboutVersion, version);
        SetDlgItemText(kAboutRights, rights);
        return TRUE;
    }

private:
    static int templateOnce()
    {
        using kv::ui::mfc::ItemKind;
        // The initializer of a static local runs once, so the template is registered at the first
        // About dialog and not again.
        static const bool registered = [] {
            kv::ui::mfc::registerTemplate(kv::ui::mfc::DlgTemplate(
                kAboutDialog, "バージョン情報",
                {
                    {kAboutProduct, ItemKind::Static, ""},
                    {kAboutVersion, ItemKind::Static, ""},
                    {kAboutRights, ItemKind::Static, ""},
                    {kAboutLibraries, ItemKind::Edit,
                     "Qt (The Qt Company), libtiff, libjpeg-turbo, libpng, SQLite, SANE", kv::ui::mfc::kItemDisabled},
                    {IDOK, ItemKind::DefPushButton, "OK"},
                }));
            return true;
        }();
        (void)registered;
        return kAboutDialog;
    }
};

} // namespace

void DeskWindow::about()
{
    m_modal = true;
    AboutDialog dialog;
    dialog.DoModal();
    m_modal = false;
}

} // namespace kvraman
