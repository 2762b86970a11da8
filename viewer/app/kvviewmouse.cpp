// The image view's pointer side: area shapes, the object selection, the annotation tools' drags
// and the in-place text editor. The rules live in CKvViewEdit and the selection and record makers
// of viewer/logic; this file turns pointer events into their calls.
#include "viewer/app/kvviewview.h"

#include "viewer/app/annotedit.h"
#include "viewer/app/pastecmds.h"
#include "viewer/logic/annotations.h"

#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/lead.h"
#include "platform/text/text.h"
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

namespace {

// The hand has no constant here: it is the bare code 35 that chooseTool falls back to. Some codes
// double as record kinds: marker, rectangle and filled go straight to makeAreaRecord, sticky and
// string to StartTextEdit as the text kind, so renumbering them changes the records that are made.
constexpr int kToolSticky = 1, kToolMarker = 2, kToolString = 4, kToolLine = 8, kToolFreehand = 16,
              kToolRectangle = 18, kToolStamp = 19, kToolFileText = 23, kToolFilled = 24, kToolSelect = 32, kToolPolygon = 33, kToolArea = 34;

// Tools whose press starts a band from m_bandStart to m_bandEnd. Freehand and polygon are left out
// because they collect points in m_stroke and in Areas. Stamp and file text are in, though the
// release takes just the band's top-left corner from them.
bool bandTool(int tool)
{
    return tool == kToolSticky || tool == kToolMarker || tool == kToolString || tool == kToolLine ||
           tool == kToolRectangle || tool == kToolStamp || tool == kToolFileText || tool == kToolFilled || tool == kToolSelect || tool == kToolArea;
}

} // namespace

// Until this has run m_edit is null and the pointer handlers return at once. The addresses of docs
// and host are kept, so both must outlive their use by the view.
void CKvViewView::attachEditing(kvview::CKvViewDocs& docs, kvview::DocHost& host)
{
    m_docs = &docs;
    m_host = &host;
    m_edit = std::make_unique<kvview::CKvViewEdit>(docs, m_doc, host);
    // The cursor follows the pointer also without a button held (SetCursorForPoint).
    viewport()->setMouseTracking(true);
    // A second call keeps the registration made by the first one.
    if (!m_dropTarget)
        m_dropTarget = new DropRegistration(viewport(), makeViewDropTarget(*this));
}

// The captured flag matters just for codes that reach the default case, such as the hand's 35; the
// other tools look the same during a drag.
Qt::CursorShape CKvViewView::ToolCursor(int tool, bool captured)
{
    switch (tool) {
    case kToolSticky:
    case kToolMarker:
    case kToolString:
    case kToolLine:
    case kToolFreehand:
    case kToolRectangle:
    case kToolFilled:
    case kToolPolygon:
    case kToolArea: return Qt::CrossCursor;
    case kToolStamp:
    case kToolFileText: return Qt::PointingHandCursor;
    default: return captured ? Qt::ClosedHandCursor : Qt::OpenHandCursor; // the hand: held, or free
    }
}

// The tests run in order of priority: a corner handle, a move under way, the body of an area shape
// or selected object, the tool's own cursor on the page, then the arrow. The order follows what a
// press at the point would grab, so a change here should go along with mousePressEvent.
Qt::CursorShape CKvViewView::CursorForPoint(QPoint client)
{
    if (!m_edit)
        return Qt::ArrowCursor;
    const POINT p = toPage(client);
    const auto objects = m_edit->objects();
    const kvview::ObjectSelection& selection = m_edit->Selection;
    // A handle of the one selected object: the diagonal of its corner.
    const int corner = selection.hitCorner(objects, p, kvview::handleHalfSize(m_nScale));
    if (corner == 0 || corner == 2)
        return Qt::SizeFDiagCursor;
    if (corner == 1 || corner == 3)
        return Qt::SizeBDiagCursor;
    if (m_movingObjects)
        return Qt::SizeAllCursor;
    // While a polygon is open a click adds to it, so the finished shapes do not offer themselves
    // for dragging.
    if ((!m_edit->Areas.polygonOpen() && m_edit->Areas.hit(p)) ||
        (!selection.selected().empty() && selection.hitSelected(objects, p)))
        return Qt::SizeAllCursor;
    // m_viewSize is the whole page in view pixels, so the scroll position is added before
    // comparing. A page smaller than the window leaves a margin where the arrow shows.
    const bool onPage = client.x() + horizontalScrollBar()->value() < m_viewSize.width() &&
                        client.y() + verticalScrollBar()->value() < m_viewSize.height();
    if (onPage && m_nTool != kToolSelect)
        return ToolCursor(m_nTool, m_panning || m_banding || m_resizingObject);
    return Qt::ArrowCursor;
}

void CKvViewView::SetCursorForPoint(QPoint client)
{
    // Mouse tracking brings a call for each move, so the cursor is set just when its shape
    // changes.
    const Qt::CursorShape shape = CursorForPoint(client);
    if (viewport()->cursor().shape() != shape)
        viewport()->setCursor(shape);
}

CLead* CKvViewView::CreateLeadControl(QWidget*)
{
    // The caller owns the object. The nothrow form gives null when memory runs out, which
    // CreateImageStamp tests for and reports.
    return new (std::nothrow) CLead;
}

// Turns a viewport point into page pixels. m_nScale has two readings: from 200 up it is a
// percentage, below that the number of page pixels to one view pixel. With client 30 and scroll
// 50, scale 400 gives 80 * 100 / 400 = 20 and scale 4 gives 80 * 4 = 320. The result is not
// clamped, so points beside the page come out negative or past its size.
POINT CKvViewView::toPage(QPoint client) const
{
    const int64_t x = int64_t(client.x()) + horizontalScrollBar()->value();
    const int64_t y = int64_t(client.y()) + verticalScrollBar()->value();
    if (m_nScale >= 200)
        return {LONG(x * 100 / m_nScale), LONG(y * 100 / m_nScale)};
    return {LONG(x * m_nScale), LONG(y * m_nScale)};
}

// The reverse of toPage, with the same two readings of m_nScale. Divisions drop the remainder, so
// a round trip can lose pixels: at scale 4, page 323 goes to view 80 and back to 320. The floor of
// 1 keeps a zero scale from dividing by zero.
QPoint CKvViewView::toClient(POINT page) const
{
    const int64_t x = m_nScale >= 200 ? int64_t(page.x) * m_nScale / 100 : int64_t(page.x) / std::max(m_nScale, 1);
    const int64_t y = m_nScale >= 200 ? int64_t(page.y) * m_nScale / 100 : int64_t(page.y) / std::max(m_nScale, 1);
    return {int(x) - horizontalScrollBar()->value(), int(y) - verticalScrollBar()->value()};
}

void CKvViewView::chooseTool(int code)
{
    // Choosing the current tool again puts it away and returns to the hand. EndTextEdit may store
    // a text object afterwards, but it goes by m_nTextKind and not by m_nTool, so the new tool
    // does not alter the text's kind.
    m_nTool = m_nTool == code ? 35 : code;
    EndTextEdit();
}

// The part of the viewport the page covers, in viewport coordinates. With an 800 wide viewport, a
// 1000 wide view and scroll 300, 700 pixels are page. It is empty, not negative, when nothing of
// the page is left to show.
QRect CKvViewView::visiblePage() const
{
    const int w = std::min(viewport()->width(), m_viewSize.width() - horizontalScrollBar()->value());
    const int h = std::min(viewport()->height(), m_viewSize.height() - verticalScrollBar()->value());
    return QRect(0, 0, std::max(w, 0), std::max(h, 0));
}

QPoint CKvViewView::confined(QPoint client) const
{
    if (!m_confined)
        return client;
    // QRect::right() and bottom() lie one pixel inside left + width and top + height, so 1 is
    // added to get the edges a RECT holds.
    const POINT p = kvview::clampToRect({client.x(), client.y()}, {m_confine.left(), m_confine.top(),
                                                                   m_confine.right() + 1, m_confine.bottom() + 1});
    return {int(p.x), int(p.y)};
}

void CKvViewView::autoScroll(QPoint client)
{
    const QRect visible = visiblePage();
    // The step is a direction and strength per axis, turned into scroll units by singleStep. The
    // scroll bars limit the value themselves, so no range check is needed at the ends.
    const POINT step = kvview::autoScrollStep({client.x(), client.y()}, {visible.width(), visible.height()});
    if (step.x)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + step.x * horizontalScrollBar()->singleStep());
    if (step.y)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step.y * verticalScrollBar()->singleStep());
}

// The first target that claims the press wins: a handle of the selected floating piece, a piece's
// body, an area shape, a selected object, the hand, and last the current tool. Each claim sets its
// own mode flag, which mouseMoveEvent and mouseReleaseEvent then go by.
void CKvViewView::mousePressEvent(QMouseEvent* event)
{
    if (!m_edit)
        return;
    if (event->button() == Qt::RightButton) {
        rightClick(event);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint client = event->position().toPoint();
    // A press beside the page is dropped before anything is closed, so an open text editor stays
    // open.
    if (!visiblePage().contains(client))
        return;
    ClosePanWindow();
    // Ending the edit can add an object to the page, so it must come before the object list is
    // fetched and hit below.
    EndTextEdit();
    const POINT p = toPage(client);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    kvview::AreaSelection& areas = m_edit->Areas;
    const bool areaTool = m_nTool == kToolPolygon || m_nTool == kToolArea;
    m_dragArmed = false;
    // A handle of the selected floating piece resizes it.
    if (m_doc.PendingPaste && m_edit->SelectedPiece >= 0) {
        // Without a hit here the press goes on to the piece bodies, so the selected piece can
        // still be moved by its inside.
        const int corner = kvview::HitPieceCorner(m_doc, m_edit->SelectedPiece, p, kvview::handleHalfSize(m_nScale));
        if (corner >= 0) {
            m_nPiece = m_edit->SelectedPiece;
            m_resizingPiece = true;
            m_nCorner = corner;
            // Starting from the present bounds means a release without any move passes on the size
            // the piece already has.
            m_rcResize = kvview::PieceBounds(m_doc.Pieces[std::size_t(m_nPiece)]);
            m_ptLast = p;
            areas.clear();
            m_edit->Selection.clear();
            viewport()->update();
            return;
        }
    }
    // A floating piece's body: it comes to the top and follows the pointer.
    if (m_doc.PendingPaste) {
        if (const int hit = kvview::HitPiece(m_doc, p); hit >= 0) {
            // Bringing the piece to the top changes its place in the list, so the hit index is
            // stale from here on and both members take the returned one.
            m_nPiece = m_edit->SelectedPiece = kvview::BringPieceToTop(m_doc, hit);
            m_movingPiece = true;
            m_outside = false;
            m_ptLast = p;
            // m_ptDelta sums up what the drag has moved, so that a release off the page can take
            // it all back.
            m_ptDelta = {0, 0};
            areas.clear();
            m_edit->Selection.clear();
            viewport()->update();
            return;
        }
        // A press that misses the pieces deselects the current one and carries on to the shapes
        // and objects.
        m_edit->SelectedPiece = -1;
    }
    // Inside the area shapes they are dragged out once the pointer moves on.
    if (areas.hit(p) && !areas.polygonOpen() && !(shift && areaTool)) {
        m_dragArmed = true;
        m_dragFrom = client;
        return;
    }
    // A click outside the area shapes starts afresh, unless Shift or an open polygon adds a shape.
    if (!(areaTool && (shift || areas.polygonOpen())) && !areas.hit(p))
        areas.clear();

    // Selected objects: a handle of the one selected object starts a resize, a selected object
    // without Shift a move of the topmost object there.
    const auto objects = m_edit->objects();
    kvview::ObjectSelection& selection = m_edit->Selection;
    bool objectDrag = false;
    if (!selection.selected().empty()) {
        const int corner = selection.hitCorner(objects, p, kvview::handleHalfSize(m_nScale));
        if (corner >= 0) {
            // Selections hold object numbers from 1, while the list counts from 0, hence the - 1.
            const RECT b = kvview::normalized(objects[std::size_t(selection.selected().front() - 1)].box);
            const POINT grabbed{corner == 0 || corner == 3 ? b.left : b.right, corner == 0 || corner == 1 ? b.top : b.bottom};
            m_nCorner = corner;
            // The resize box keeps the fixed corner in left and top and the grabbed one in right
            // and bottom. Grabbing corner 0 of {10, 20, 110, 80} thus gives {110, 80, 10, 20}, and
            // the box has to be normalized before it is compared.
            m_rcResize = kvview::resizedBox(b, corner, grabbed);
            m_ptLast = p;
            m_resizingObject = objectDrag = true;
            // Grabbing an object puts the current tool away for good: the view stays in select
            // mode after the release.
            m_nTool = kToolSelect;
        } else if (!shift && selection.hitSelected(objects, p)) {
            // A selection of several objects is dropped, so the move applies to what selectAt
            // picks at this point.
            selection.clear();
            selection.selectAt(objects, {p.x, p.y, p.x, p.y});
            m_ptLast = p;
            m_ptDelta = {0, 0};
            m_movingObjects = objectDrag = true;
            m_nTool = kToolSelect;
        } else if (!(shift && m_nTool == kToolSelect)) {
            selection.clear();
        }
    }
    if (m_nTool == 35) {
        m_panning = true;
        // The hand works in client coordinates, because scrolling changes the page point under a
        // still pointer.
        m_panLast = client;
        SetCursorForPoint(client);
        return;
    }
    // The drag stays on the page; lines and resizes keep 2 pixels off its edge.
    m_confined = true;
    m_confine = visiblePage();
    if (m_nTool == kToolLine || m_nTool == kToolFreehand || m_resizingObject)
        m_confine.adjust(2, 2, -2, -2);
    // A grabbed object has just switched the tool to select, which is a band tool, so without this
    // test its drag would start a band as well.
    if (!objectDrag) {
        if (m_nTool == kToolSelect)
            selection.click(objects, p, shift);
        if (m_nTool == kToolPolygon) {
            areas.startPolygon(p);
        } else if (m_nTool == kToolFreehand) {
            m_stroke.assign(1, p);
        } else if (bandTool(m_nTool) && !(areas.full() && areaTool)) {
            m_banding = true;
            m_bandStart = m_bandEnd = p;
        }
    }
    viewport()->update();
}

// The modes are tested in the order the press claims them. Piece and object resizes, object moves
// and bands only update members and repaint, and their result is stored on release; a moved
// floating piece follows at once through MovePiece.
void CKvViewView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_edit)
        return;
    SetCursorForPoint(event->position().toPoint());
    if (m_dragArmed ||
        (m_panning && m_viewSize.width() <= viewport()->width() && m_viewSize.height() <= viewport()->height())) {
        // The area shapes, or with the hand on a page shown whole the page itself, leave the window.
        const QPoint client = event->position().toPoint();
        // This branch returns without updating m_panLast, so it still holds the point of the
        // press.
        const QPoint from = m_dragArmed ? m_dragFrom : m_panLast;
        if ((event->buttons() & Qt::LeftButton) &&
            (client - from).manhattanLength() >= QApplication::startDragDistance()) {
            // Both flags drop before the drag begins, so later moves do not start a second one.
            m_dragArmed = m_panning = false;
            StartDrag(toPage(from));
        }
        return;
    }
    if (m_resizingPiece && (event->buttons() & Qt::LeftButton)) {
        // The grabbed corner stays on the page and at least 16 view pixels and one more away from
        // the opposite one.
        POINT p = toPage(event->position().toPoint());
        // The piece keeps its size until the release, so each move works from the original bounds
        // and no rounding builds up.
        const RECT b = kvview::PieceBounds(m_doc.Pieces[std::size_t(m_nPiece)]);
        // The least size in page pixels: at scale 4 it is 16 * 4 + 1 = 65, at scale 400 it is 16 *
        // 100 / 400 + 1 = 5.
        const LONG s = LONG(m_nScale >= 200 ? 16 * 100 / m_nScale : 16 * m_nScale) + 1;
        SIZE page{};
        m_doc.Page->GetSize(&page, TRUE);
        // The low bound wins when the range is empty, a case std::clamp leaves undefined. A left
        // corner of a piece whose right edge is at 40, with s at 65, has the range 0 to -25 and
        // ends at 0.
        auto limit = [](LONG v, LONG low, LONG high) { return std::max(low, std::min(v, high)); };
        const bool left = m_nCorner == 0 || m_nCorner == 3, top = m_nCorner == 0 || m_nCorner == 1;
        p.x = left ? limit(p.x, 0, b.right - s) : limit(p.x, b.left + s, page.cx - 1);
        p.y = top ? limit(p.y, 0, b.bottom - s) : limit(p.y, b.top + s, page.cy - 1);
        m_rcResize = kvview::resizedBox(b, m_nCorner, p);
        m_ptLast = p;
        viewport()->update();
        return;
    }
    if (m_movingPiece && (event->buttons() & Qt::LeftButton)) {
        const QPoint client = event->position().toPoint();
        const POINT p = toPage(client);
        SIZE page{};
        m_doc.Page->GetSize(&page, TRUE);
        // Off the page the piece stays where it is and m_ptLast is left alone, so when the pointer
        // comes back the next step covers the whole distance since the last point on the page.
        m_outside = p.x < 0 || p.y < 0 || p.x > page.cx - 1 || p.y > page.cy - 1;
        if (!m_outside) {
            const POINT d = kvview::MovePiece(m_doc, m_nPiece, {p.x - m_ptLast.x, p.y - m_ptLast.y});
            // The sum takes the distance MovePiece reports and not the one asked for, so the way
            // back on release matches what really happened.
            m_ptDelta.x += d.x;
            m_ptDelta.y += d.y;
            m_ptLast = p;
        }
        viewport()->update();
        return;
    }
    if (m_panning) {
        // The hand drags the page: the view scrolls against the pointer.
        const QPoint client = event->position().toPoint(), by = m_panLast - client;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + by.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() + by.y());
        m_panLast = client;
        return;
    }
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint client = confined(event->position().toPoint());
    // Scrolling comes before toPage, since the page point under the pointer depends on the new
    // scroll position. Swapped, the drag would lag one scroll step behind.
    autoScroll(client);
    const POINT p = toPage(client);
    if (m_movingObjects) {
        // The objects stay where they are during the drag; drawEditing adds this sum to their
        // boxes, and the release passes it to MoveSelected in one call.
        m_ptDelta.x += p.x - m_ptLast.x;
        m_ptDelta.y += p.y - m_ptLast.y;
        m_ptLast = p;
    } else if (m_resizingObject) {
        // The fixed corner is the box's left and top (resizedBox); the grabbed one follows.
        m_rcResize.right = p.x;
        m_rcResize.bottom = p.y;
        m_ptLast = p;
    } else {
        if (m_banding)
            m_bandEnd = p;
        // A point equal to the last one is skipped, and once the stroke holds kMaxOutlinePoints
        // further points are ignored while the drag goes on.
        if (m_nTool == kToolFreehand && !m_stroke.empty() && m_stroke.size() < kvview::kMaxOutlinePoints &&
            (m_stroke.back().x != p.x || m_stroke.back().y != p.y))
            m_stroke.push_back(p);
    }
    viewport()->update();
}

// Ends whichever mode the press began. Pan, armed drag and the two piece modes return early, as
// they are not confined and create no object; the rest need the confined end point, the stamp and
// the defaults. focusOutEvent also calls this with an event of its own making.
void CKvViewView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_edit || event->button() != Qt::LeftButton)
        return;
    if (m_panning) {
        m_panning = false;
        SetCursorForPoint(event->position().toPoint());
        return;
    }
    if (m_dragArmed) {
        m_dragArmed = false;
        return;
    }
    if (m_resizingPiece) {
        m_resizingPiece = false;
        kvview::ResizePiece(m_doc, m_nPiece, m_rcResize, m_nCorner);
        viewport()->update();
        return;
    }
    if (m_movingPiece) {
        // Released off the page, the piece goes back where it was.
        m_movingPiece = false;
        if (m_outside)
            kvview::MovePiece(m_doc, m_nPiece, {-m_ptDelta.x, -m_ptDelta.y});
        m_outside = false;
        m_ptDelta = {0, 0};
        m_edit->SetUndoKind(0);
        viewport()->update();
        return;
    }
    const POINT p = toPage(confined(event->position().toPoint()));
    // The end point is taken first, so it is confined like the moves before it. With the polygon
    // tool and an open polygon the confinement stays on for the clicks to come, and is tested
    // again after releasePolygon.
    if (!m_edit->Areas.polygonOpen() || m_nTool != kToolPolygon)
        m_confined = false;
    // The number is one more than the present count: with 4 objects on the page the new one is
    // stamped 5. It has to be taken before CreateObject adds the object.
    const kvview::RecordStamp stamp{uint32_t(std::time(nullptr)), int(m_docs->GetObjectCount(m_doc)) + 1};
    // Without an installed source of defaults the built-in values of AnnotationDefaults apply.
    const kvview::AnnotationDefaults defaults = s_annotationDefaults ? s_annotationDefaults() : kvview::AnnotationDefaults{};
    if (m_movingObjects) {
        m_movingObjects = false;
        m_edit->MoveSelected(m_ptDelta);
        m_ptDelta = {0, 0};
    } else if (m_resizingObject) {
        m_resizingObject = false;
        const auto objects = m_edit->objects();
        // Zero stands for no single selected object, and the resize is then dropped.
        const int n = m_edit->Selection.single() ? m_edit->Selection.selected().front() : 0;
        if (n >= 1 && std::size_t(n) <= objects.size()) {
            // The normalized boxes tell whether the place changed, while ResizeSelected gets the
            // raw box, which still shows which side was grabbed and whether it crossed the fixed
            // one.
            const RECT was = kvview::normalized(objects[std::size_t(n - 1)].box), now = kvview::normalized(m_rcResize);
            if (was.left != now.left || was.top != now.top || was.right != now.right || was.bottom != now.bottom ||
                m_rcResize.left > m_rcResize.right || m_rcResize.top > m_rcResize.bottom)
                m_edit->ResizeSelected(m_rcResize, m_nCorner);
        }
    } else if (m_nTool == kToolPolygon) {
        m_edit->Areas.releasePolygon(p);
        if (!m_edit->Areas.polygonOpen())
            m_confined = false;
    } else if (m_nTool == kToolFreehand) {
        // A click without movement leaves one point, which makes no stroke.
        if (m_stroke.size() >= 2)
            m_docs->CreateObject(m_doc, kvview::makeFreehandRecord(m_stroke, defaults, stamp), m_edit->Selection);
        m_stroke.clear();
    } else if (m_banding) {
        m_banding = false;
        // The release can come at a point no move event reported, so the band's end is taken
        // again.
        m_bandEnd = p;
        const RECT band{m_bandStart.x, m_bandStart.y, m_bandEnd.x, m_bandEnd.y};
        switch (m_nTool) {
        case kToolArea: m_edit->Areas.addRectangle(band); break;
        case kToolSelect:
            // A plain click gives an empty band; the press has already handled it through
            // selection.click, and selecting again here would work on its result.
            if (!kvview::isRectEmpty(kvview::normalized(band)))
                m_edit->Selection.selectAt(m_edit->objects(), band);
            break;
        case kToolMarker:
        case kToolRectangle:
        case kToolFilled:
            m_docs->CreateObject(m_doc, kvview::makeAreaRecord(m_nTool, band, defaults, stamp), m_edit->Selection);
            break;
        case kToolLine:
            // The line gets its two ends as drawn and not a normalized box, which would lose its
            // direction.
            m_docs->CreateObject(m_doc, kvview::makeLineRecord(m_bandStart, m_bandEnd, defaults, stamp),
                                 m_edit->Selection);
            break;
        case kToolSticky:
        case kToolString: StartTextEdit(m_nTool, 0, kvview::normalized(band)); break;
        case kToolStamp: CreateStamp({kvview::normalized(band).left, kvview::normalized(band).top}); break;
        case kToolFileText: CreateTextFromFile({kvview::normalized(band).left, kvview::normalized(band).top}); break;
        default: break;
        }
    }
    viewport()->update();
}

void CKvViewView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    if (!m_edit)
        return;
    // OnKillFocus: a drag ends as if released where the pointer is; an open polygon is closed there.
    const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
    const bool dragging = m_banding || m_movingObjects || m_resizingObject || m_panning || !m_stroke.empty() ||
                          m_movingPiece || m_resizingPiece;
    if (dragging) {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        // Going through the release handler finishes each mode by the same rules as a real
        // release, so a new drag mode has to be added to the condition above as well.
        mouseReleaseEvent(&release);
    }
    if (m_edit->Areas.polygonOpen()) {
        m_edit->Areas.closePolygon(toPage(confined(at)));
        viewport()->update();
    }
    // This comes last, because closing the polygon above still needs the confined point.
    m_confined = false;
}

void CKvViewView::rightClick(QMouseEvent* event)
{
    // Zero records that no menu was opened, which is how it stays when a drag or an open polygon
    // makes the click count for nothing.
    m_nLastPopup = 0;
    if (m_banding || m_movingObjects || m_resizingObject || m_panning || !m_stroke.empty() ||
        m_edit->Areas.polygonOpen())
        return;
    EndTextEdit();
    const POINT p = toPage(event->position().toPoint());
    kvview::ObjectSelection& selection = m_edit->Selection;
    // The image menu is what remains for a click inside the area shapes, which leaves shapes and
    // selection as they are.
    int menu = int(kvview::PopupMenu::Image);
    // On a floating piece: its menu (undo, delete), the piece selected for it.
    if (const int hit = m_doc.PendingPaste ? kvview::HitPiece(m_doc, p) : -1; hit >= 0) {
        m_edit->Areas.clear();
        m_edit->SelectedPiece = hit;
        m_nLastPopup = int(kvview::PopupMenu::Piece);
        viewport()->update();
        if (s_trackPopup)
            s_trackPopup(*this, m_nLastPopup, event->globalPosition().toPoint());
        return;
    }
    if (!m_edit->Areas.hit(p)) {
        m_docs->CommitEdits(m_doc, false, false, false);
        m_edit->Areas.clear();
        if (s_showAnnotations) {
            const bool shift = event->modifiers() & Qt::ShiftModifier;
            const auto objects = m_edit->objects();
            // A right click on a selected object keeps the whole selection, so the menu applies to
            // all of it. Elsewhere the old selection goes and the object under the pointer takes
            // its place; with Shift it is picked in addition.
            if (!shift && !selection.hitSelected(objects, p))
                selection.clear();
            if (shift || selection.selected().empty())
                selection.selectAt(objects, {p.x, p.y, p.x, p.y});
        }
        menu = int(selection.hitSelected(m_edit->objects(), p) ? kvview::PopupMenu::EditInfo : kvview::PopupMenu::Main);
    }
    m_nLastPopup = menu;
    viewport()->update();
    // The menu is recorded in m_nLastPopup even when no tracker is installed to show it.
    if (s_trackPopup)
        s_trackPopup(*this, menu, event->globalPosition().toPoint());
}

void CKvViewView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_edit || event->button() != Qt::LeftButton)
        return;
    const POINT p = toPage(event->position().toPoint());
    if (m_nTool == kToolPolygon && m_edit->Areas.polygonOpen()) {
        m_edit->Areas.closePolygon(p);
    } else if (m_nTool == kToolSelect) {
        // The result is an object number counted from 1, as GetObject takes it, and 0 when no text
        // object lies there.
        if (const int n = kvview::hitTextObject(m_edit->objects(), p)) {
            m_edit->Areas.clear();
            // The selection is dropped so that no frame and handles are drawn around the object
            // being edited.
            m_edit->Selection.clear();
            const ANNOTOBJ* o = m_docs->GetObject(m_doc, n);
            StartTextEdit(o->type, n, kvview::normalized(o->rect));
        } else if (const int hit = m_doc.PendingPaste ? kvview::HitPiece(m_doc, p) : -1;
                   hit >= 0 && hit != m_edit->SelectedPiece) {
            // Another floating piece becomes the selected one, where it lies among the others.
            m_edit->SelectedPiece = hit;
        }
    }
    viewport()->update();
}

// Paints the editing marks in viewport coordinates. Stored shapes, bands and boxes are in page
// pixels and pass through toClient on each paint, so they follow scrolling and zoom without being
// updated.
void CKvViewView::drawEditing(QPainter& painter)
{
    if (!m_edit)
        return;
    auto rectOf = [this](const RECT& r0) {
        const RECT r = kvview::normalized(r0);
        return QRect(toClient({r.left, r.top}), toClient({r.right, r.bottom}));
    };
    painter.save();
    // Area shapes in a dotted white line over a black one, so they show on any picture.
    QPen under(Qt::black, 1), over(Qt::white, 1, Qt::DotLine);
    // The same shapes are drawn once with each pen; the gaps of the white dots let the black line
    // show through.
    for (const QPen& pen : {under, over}) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        for (const RECT& r : m_edit->Areas.rects())
            painter.drawRect(rectOf(r));
        for (const auto& poly : m_edit->Areas.polygons()) {
            QPolygon shape;
            for (POINT p : poly)
                shape << toClient(p);
            painter.drawPolygon(shape);
        }
        QPolygon open;
        for (POINT p : m_edit->Areas.openPolygon())
            open << toClient(p);
        // A polyline leaves the last side out, which sets the open polygon apart from the finished
        // ones.
        painter.drawPolyline(open);
        if (m_banding)
            painter.drawRect(rectOf({m_bandStart.x, m_bandStart.y, m_bandEnd.x, m_bandEnd.y}));
        // A drag of objects shows their boxes where they would go, a handle drag the new box.
        if (m_movingObjects) {
            const auto objects = m_edit->objects();
            for (int n : m_edit->Selection.selected())
                if (n >= 1 && std::size_t(n) <= objects.size()) {
                    const RECT b = kvview::normalized(objects[std::size_t(n - 1)].box);
                    painter.drawRect(rectOf({b.left + m_ptDelta.x, b.top + m_ptDelta.y, b.right + m_ptDelta.x,
                                             b.bottom + m_ptDelta.y}));
                }
        }
        if (m_resizingObject)
            painter.drawRect(rectOf(m_rcResize));
    }
    // Selected objects: a dotted black frame with a handle on each corner.
    const auto objects = m_edit->objects();
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    for (int n : m_edit->Selection.selected()) {
        // A number without an object in the present list is passed over, so a selection that
        // outlived its objects cannot index past the end.
        if (n < 1 || std::size_t(n) > objects.size())
            continue;
        const QRect r = rectOf(objects[std::size_t(n - 1)].box).adjusted(-1, -1, 0, 0);
        painter.drawRect(r);
        for (QPoint c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
            painter.fillRect(QRect(c - QPoint(2, 2), QSize(5, 5)), Qt::black);
    }
    painter.restore();
}

// Gives the box a text needs, in page pixels. Both sides zero means the font was too small and the
// user has been told, so callers just stop. An empty text still yields a box of one line.
SIZE CKvViewView::MeasureText(const LOGFONTA& font, const std::string& text)
{
    DWORD x = 0, y = 0;
    m_doc.Page->GetResolution(&x, &y, TRUE);
    const int dpi = x ? int(x) : 150;
    // The font height is scaled by the resolution in hundreds, rounded up: 150 dpi gives 249 / 100
    // = 2, 300 dpi gives 3, so a height of -16 becomes 48 pixels at 300 dpi. An unknown resolution
    // counts as 150.
    const int k = (dpi + 99) / 100;
    const int height = std::abs(int(font.lfHeight)) * k;
    if (height <= 6) {
        m_host->information(1032, "付箋紙/文字列");
        return {0, 0};
    }
    // A face name may fill its array without a closing zero, so the length is bounded by the
    // array's size.
    std::string face(font.lfFaceName, strnlen(font.lfFaceName, sizeof font.lfFaceName));
    auto utf8 = kv::text::fromCp932(face);
    // A name that does not convert from code page 932, or is empty, falls back to IPAGothic.
    QFont qfont(utf8 && !utf8->empty() ? QString::fromStdString(*utf8) : QStringLiteral("IPAGothic"));
    qfont.setPixelSize(height);
    qfont.setBold(font.lfWeight >= 700);
    qfont.setItalic(font.lfItalic != 0);
    const QFontMetrics metrics(qfont);
    // Lines end in CR LF; each is measured with "あW" after it, as the box leaves room to type on.
    int lines = 1, width = 0;
    std::size_t from = 0;
    // Text ending in CR LF counts one more, empty line, since the loop ends just when no further
    // break is found. fromStdString reads the bytes as UTF-8.
    for (;;) {
        const std::size_t end = text.find("\r\n", from);
        const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(line) + QStringLiteral("あW")));
        if (end == std::string::npos)
            break;
        ++lines;
        from = end + 2;
    }
    // One line gets 1.3 times the line height, more lines get half a line extra. At a line height
    // of 40 one line gives 52 + 1 = 53, three lines give 3.5 * 40 + 1 = 141.
    const double f = lines == 1 ? 1.3 : lines + 0.5;
    return {LONG(width), LONG(std::floor(f * (metrics.height() + metrics.leading()) + 1))};
}

void CKvViewView::CreateStamp(POINT at)
{
    const std::optional<IMSSTAMP> stamp = s_currentStamp ? s_currentStamp() : std::nullopt;
    if (!stamp)
        return;
    const std::string text(stamp->text, strnlen(stamp->text, sizeof stamp->text));
    // For a stamp that is not of the text kind the text field holds the path of its picture.
    if (stamp->kind != kStampText) {
        CreateImageStamp(at, text);
        return;
    }
    // One reading of the clock serves both the expanded text and the record, so the two cannot
    // differ.
    const std::time_t now = s_clock ? s_clock() : std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string shown = kvview::expandStampText(text, local);
    LOGFONTA font = stamp->font;
    // A height of zero would be turned down by MeasureText, so it is replaced before measuring.
    if (font.lfHeight == 0)
        font.lfHeight = -32;
    if (!font.lfFaceName[0])
        std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", "IPAGothic");
    const SIZE size = MeasureText(font, shown);
    if (size.cx == 0 && size.cy == 0)
        return;
    DWORD x = 0, y = 0;
    m_doc.Page->GetResolution(&x, &y, TRUE);
    const kvview::RecordStamp record{uint32_t(now), int(m_docs->GetObjectCount(m_doc)) + 1};
    m_docs->CreateObject(m_doc,
                         kvview::makeTextRecord(kvview::kKindTextStamp, {at.x, at.y, at.x + size.cx, at.y + size.cy}, shown,
                                                font, stamp->colour, 0x00FFFFFF, int(x), record),
                         m_edit->Selection);
}

void CKvViewView::CreateImageStamp(POINT at, const std::string& path)
{
    std::error_code ec;
    // The error code overload reports a bad path as no file instead of throwing.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        m_host->message(4619, 0, path);
        return;
    }
    // The picture at its own depth, as the imaging object reads any page file (TIFF included).
    std::unique_ptr<CLead> lead(CreateLeadControl(this));
    if (!lead) {
        m_host->message(4865, 0, "OCX");
        return;
    }
    // The load is tried just when the file information could be read. An unknown format gets a
    // message, other failures end without one.
    short status = lead->GetFileInfo(path.c_str(), 999);
    if (status == 0)
        status = lead->Load(path.c_str(), 0, 1, 1);
    if (status != 0) {
        if (status == kv::imagekit::kUnknownFormat)
            m_host->message(519, 0, {});
        return;
    }
    std::vector<uint8_t> dib;
    if (HGLOBAL block = lead->GetDib()) {
        if (const auto* p = static_cast<const uint8_t*>(GlobalLock(block))) {
            // The bitmap is copied into the vector, so the global block can be freed here whether
            // or not it could be locked.
            dib.assign(p, p + GlobalSize(block));
            GlobalUnlock(block);
        }
        GlobalFree(block);
    }
    // Fewer bytes than a header also covers the case that no bitmap came back, and guards the copy
    // below.
    if (dib.size() < sizeof(BITMAPINFOHEADER))
        return;
    BITMAPINFOHEADER header{};
    std::memcpy(&header, dib.data(), sizeof header);
    SIZE page{};
    m_doc.Page->GetSize(&page, TRUE);
    // A DIB stored top-down has a negative height, so its absolute value is the picture's size.
    const RECT box = kvview::placeImageStamp(at, {header.biWidth, std::abs(header.biHeight)}, page);
    kvview::AnnotPtr record = kvview::makeImageStampRecord(box, path, dib, {uint32_t(std::time(nullptr)), 1});
    if (!record)
        return;
    m_docs->CreateObject(m_doc, std::move(record), m_edit->Selection);
}

void CKvViewView::CreateTextFromFile(POINT at)
{
    kv::ui::FileDialogRequest request;
    // The filter lists pairs of label and pattern parted by bars and closed by a double bar.
    request.filter = "テキスト(*.txt)|*.txt|すべてのファイル(*.*)|*.*||";
    request.defaultExt = "TXT";
    request.fileMustExist = true;
    const kv::ui::FileDialogResult chosen = kv::ui::showFileDialog(request);
    if (!chosen.accepted)
        return;
    const std::string path = chosen.path();
    std::error_code ec;
    // The path is tested again, as the file can be gone by the time the dialog has closed.
    if (!std::filesystem::is_regular_file(path, ec)) {
        m_host->message(4619, 0, path);
        return;
    }
    std::string text;
    switch (kvview::readObjectText(path, text)) {
    case kvview::TextFileResult::Ok: break;
    case kvview::TextFileResult::Unmappable: m_host->information(1033, path); return;
    default: return; // an unreadable file ends silently; an empty one makes nothing
    }
    LOGFONTA font{};
    COLORREF colour = 0;
    if (s_textFont) {
        std::tie(font, colour) = s_textFont(kvview::kKindFileText);
    } else {
        font.lfHeight = -16;
        std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", "IPAGothic");
    }
    const SIZE size = MeasureText(font, text);
    // MeasureText has already told the user that the font is too small.
    if (size.cx == 0 && size.cy == 0)
        return;
    SIZE shown{};
    DWORD x = 0, y = 0;
    m_doc.Page->GetSize(&shown, TRUE);
    m_doc.Page->GetResolution(&x, &y, TRUE);
    m_docs->CreateObject(m_doc,
                         kvview::makeTextRecord(kvview::kKindFileText, kvview::placeFileText(at, size, shown), text, font,
                                                colour, 0x00FFFFFF, int(x), {uint32_t(std::time(nullptr)), 1}),
                         m_edit->Selection);
}

// The pixel height of a page font at the present zoom, by the same resolution factor as
// MeasureText. The sign of lfHeight is kept, so callers take the absolute value: -16 at 300 dpi
// gives -48 / 2 = -24 at scale 2 and 3 * 4 * -16 = -192 at scale 400.
int CKvViewView::editorFontHeight(const LOGFONTA& font)
{
    DWORD x = 0, y = 0;
    m_doc.Page->GetResolution(&x, &y, TRUE);
    const int k = ((x ? int(x) : 150) + 99) / 100;
    return m_nScale >= 200 ? k * (m_nScale / 100) * int(font.lfHeight) : k * int(font.lfHeight) / std::max(m_nScale, 1);
}

QFont CKvViewView::editorFont(const LOGFONTA& font, int pixels)
{
    const std::string face(font.lfFaceName, strnlen(font.lfFaceName, sizeof font.lfFaceName));
    auto utf8 = kv::text::fromCp932(face);
    QFont q(utf8 && !utf8->empty() ? QString::fromStdString(*utf8) : QStringLiteral("IPAGothic"));
    // Qt does not accept a pixel size of zero, hence the floor of 1.
    q.setPixelSize(std::max(1, std::abs(pixels)));
    q.setBold(font.lfWeight >= 700);
    q.setItalic(font.lfItalic != 0);
    return q;
}

// Opens the in-place editor over the page. An object number from 1 edits that text, 0 starts a new
// one in the given box. Nothing is stored here: font, colours, object and kind are kept in
// members, and EndTextEdit turns them into a change or a new record.
void CKvViewView::StartTextEdit(int kind, int object, const RECT& box)
{
    // The page's limit on objects is asked about for a new text alone; editing one adds none.
    if (!object && !kvview::pageTakesObject(m_docs->GetObjectCount(m_doc))) {
        m_host->information(1027, {});
        return;
    }
    std::string text;
    LOGFONTA font{};
    COLORREF colour = 0, back = 0x00FFFFFF;
    RECT place = box;
    if (object) {
        // The object's own font, text colour and, for a sticky note, background.
        const auto* t = reinterpret_cast<const ANNOTOBJ_TEXT*>(m_docs->GetObject(m_doc, object));
        // The stored length decides where the text ends, not a closing zero.
        text.assign(t->text, t->textLength);
        font = t->font;
        colour = t->textColor;
        if (kind == kvview::kKindSticky)
            back = t->backColor;
        // Text turned by a quarter, in tenths of a degree, is edited level, so width and height
        // change places: the box {10, 20, 50, 120} opens an editor at {10, 20, 110, 60}.
        if (t->angle == 900 || t->angle == 2700)
            place = {box.left, box.top, box.left + (box.bottom - box.top), box.top + (box.right - box.left)};
    } else {
        if (s_textFont) {
            std::tie(font, colour) = s_textFont(kind);
        } else {
            font.lfHeight = -16;
            font.lfWeight = 400;
            std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", "IPAGothic");
        }
        if (kind == kvview::kKindSticky)
            back = (s_annotationDefaults ? s_annotationDefaults() : kvview::AnnotationDefaults{}).labelBkColor;
        // The box of one empty line from the band's top-left; the editor grows as it is typed into.
        const SIZE line = MeasureText(font, {});
        if (line.cx == 0 && line.cy == 0)
            return;
        place = {box.left, box.top, box.left + line.cx, box.top + line.cy};
    }
    const int pixels = editorFontHeight(font);
    // The limit is on the size as shown, so a font that fits the page can be refused when zoomed
    // out: -16 at 300 dpi is 48 page pixels, but 6 at scale 8.
    if (std::abs(pixels) < 7) {
        m_host->information(1032, "付箋紙/文字列");
        return;
    }
    // The font is kept in page units and not at the editor's zoomed size, since this is what goes
    // into the record.
    m_lfText = font;
    m_crPending = colour;
    m_crPendingBack = back;
    auto qcolour = [](COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); };
    // The editor asks for the scroll position through this function whenever it needs it. As a
    // child of the viewport it does not outlive the view the function captures.
    m_pTextEdit = new CAnnotTextEdit(viewport(), [this] {
        return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    });
    const QPoint topLeft = toClient({place.left, place.top}), bottomRight = toClient({place.right, place.bottom});
    m_pTextEdit->Create(QRect(topLeft, bottomRight), text, editorFont(font, pixels), qcolour(colour), qcolour(back),
                        object == 0);
    // The view's own shortcut keys give way while text is typed; EndTextEdit brings them back.
    if (s_reloadAccelerators)
        s_reloadAccelerators(kAcceleratorsTextEdit);
    m_nTextObject = object;
    m_nTextKind = kind;
}

// Applies a font to the open editor and returns false when there is none or the font would be too
// small. The size is tested before anything is touched, so a refusal leaves the old font and
// colour in use.
bool CKvViewView::ChangeTextFont(const LOGFONTA& font, COLORREF colour)
{
    if (!m_pTextEdit)
        return false;
    const int pixels = editorFontHeight(font);
    if (std::abs(pixels) < 7) {
        m_host->information(1032, "付箋紙/文字列");
        return false;
    }
    m_pTextEdit->ChangeFont(editorFont(font, pixels), QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)),
                            m_pTextEdit->GetBox());
    // EndTextEdit takes font and colour from these members and not from the editor.
    m_lfText = font;
    m_crPending = colour;
    return true;
}

void CKvViewView::EndTextEdit()
{
    if (!m_pTextEdit)
        return;
    CAnnotTextEdit* editor = m_pTextEdit;
    // The member is cleared before the editor is hidden, so a nested call, such as one set off by
    // the change of focus, returns at once.
    m_pTextEdit = nullptr;
    if (s_reloadAccelerators)
        s_reloadAccelerators(kAcceleratorsView);
    const bool modified = editor->IsModified();
    const std::string text = editor->GetText();
    const QRect box = editor->GetBox();
    editor->hide();
    // Deletion waits for the event loop, so the editor survives a call that comes from one of its
    // own events.
    editor->deleteLater();
    if (!modified || !m_edit)
        return;
    const LOGFONTA font = m_lfText;
    // An existing object takes the new text even when it is empty, while a new text left empty
    // makes no object.
    if (m_nTextObject) {
        m_edit->ApplyText(m_nTextObject, text, font, m_crPending);
    } else if (!text.empty()) {
        // The editor's box is in viewport coordinates and goes through toPage at the present
        // scroll position and zoom.
        const POINT a = toPage(box.topLeft()), b = toPage(box.bottomRight());
        const kvview::RecordStamp stamp{uint32_t(std::time(nullptr)), int(m_docs->GetObjectCount(m_doc)) + 1};
        DWORD x = 0, y = 0;
        m_doc.Page->GetResolution(&x, &y, TRUE);
        m_docs->CreateObject(m_doc,
                             kvview::makeTextRecord(m_nTextKind, {a.x, a.y, b.x, b.y}, text, font, m_crPending,
                                                    m_crPendingBack, int(x), stamp),
                             m_edit->Selection);
    }
    m_nTextObject = 0;
    viewport()->update();
}
