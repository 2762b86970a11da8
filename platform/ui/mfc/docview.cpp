/*
 * Turns Qt's paint, mouse, key and resize events into the handler calls of views, and links
 * documents to the views that show them. Events reach dispatch from one of two private widgets, a
 * plain one for View and a scroll area for ScrollView, and go on as virtual calls with client
 * points and Windows flag values. The document's list and the view's pointer describe the same
 * link, so AddView and setDocument call each other until both sides agree. ScrollView paints
 * through the scroll offset and then inverts its overlay rectangles on top in client coordinates.
 */
#include "platform/ui/mfc/docview.h"

#include "platform/ui/mfc/frame.h"

#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

SHORT GetKeyState(int vk)
{
    // Asks for the keys as they are at this moment, not as they were at the last event.
    // SHORT(0x8000) is -32768, so both a test for less than zero and a test of the high bit work.
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    bool down = false;
    switch (vk) {
    case VK_SHIFT: down = mods & Qt::ShiftModifier; break;
    case VK_CONTROL: down = mods & Qt::ControlModifier; break;
    case VK_MENU: down = mods & Qt::AltModifier; break;
    default: break;
    }
    return down ? SHORT(0x8000) : SHORT(0);
}

namespace kv::ui::mfc {

UINT virtualKeyFromQt(int key)
{
    // The three ranges rely on Qt numbering letters, digits and function keys without gaps: Key_C
    // gives 'C', and Key_F5 gives VK_F1 + 4 = 0x74.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return UINT('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return UINT('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + UINT(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    // Zero makes dispatch leave the key to Qt's own handling instead of calling OnKeyDown.
    default: return 0;
    }
}

namespace {

// Qt reports the buttons held after the event, so the flags of a left button release no longer
// contain MK_LBUTTON, while those of a press do.
UINT mouseFlags(const QMouseEvent* e)
{
    UINT f = 0;
    if (e->buttons() & Qt::LeftButton)
        f |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton)
        f |= MK_RBUTTON;
    if (e->modifiers() & Qt::ShiftModifier)
        f |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier)
        f |= MK_CONTROL;
    return f;
}

POINT pointOf(const QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    return {LONG(p.x()), LONG(p.y())};
}

// Mouse, key, size and paint events of a view's client area, as the view's messages.
bool dispatch(View& view, QWidget* client, QEvent* e)
{
    // A true result ends the event here; false passes it on to the Qt base class.
    switch (e->type()) {
    // The painter must be gone before the paint event returns, which the scope of this case
    // ensures.
    case QEvent::Paint: {
        QPainter p(client);
        view.paint(p);
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        client->setFocus(Qt::MouseFocusReason);
        if (m->button() == Qt::LeftButton)
            view.OnLButtonDown(mouseFlags(m), pointOf(m));
        else if (m->button() == Qt::RightButton)
            view.OnRButtonDown(mouseFlags(m), pointOf(m));
        return true;
    }
    // Qt sends this in place of the second press, so a view gets down, up, double click, up and no
    // second OnLButtonDown.
    case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton)
            view.OnLButtonDblClk(mouseFlags(m), pointOf(m));
        return true;
    }
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        view.OnMouseMove(mouseFlags(m), pointOf(m));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton)
            view.OnLButtonUp(mouseFlags(m), pointOf(m));
        return true;
    }
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        // The repeat count is always 1, since each auto-repeat arrives as an event of its own;
        // 0x4000 in the flags tells a repeat from the first press.
        if (UINT vk = virtualKeyFromQt(k->key())) {
            view.OnKeyDown(vk, 1, k->isAutoRepeat() ? 0x4000 : 0);
            return true;
        }
        return false;
    }
    // The view is told, yet the result is false so that Qt still does its own resize work.
    case QEvent::Resize:
        view.OnSize(client->width(), client->height());
        return false;
    default:
        return false;
    }
}

// Holds the view by reference and uses it in each event, so the view has to live as long as this
// widget receives events.
class ViewWidget : public QWidget {
public:
    ViewWidget(View& view, QWidget* parent) : QWidget(parent), m_view(view)
    {
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        // Qt does not clear the background with this attribute, so the view's paint has to cover
        // the whole area; View::paint does so with its white fill.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
protected:
    bool event(QEvent* e) override { return dispatch(m_view, this, e) || QWidget::event(e); }
private:
    View& m_view;
};

// Mouse and paint events come through the viewport and keys through the scroll area itself, so
// both entries lead to dispatch with the viewport as the client.
class ScrollArea : public QAbstractScrollArea {
public:
    ScrollArea(ScrollView& view, QWidget* parent) : QAbstractScrollArea(parent), m_view(view)
    {
        viewport()->setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
    }
    // A bar runs from 0 to the part that does not fit: a total of 1000 in a viewport of 300 gives
    // 0 to 700, and a total of 200 gives 0 to 0. A page of 0 means one viewport, a line of 0 means
    // 16 pixels. The sizes are kept so that a resize can work out the ranges again.
    void updateBars(SIZE total, SIZE page, SIZE line)
    {
        const QSize vp = viewport()->size();
        horizontalScrollBar()->setRange(0, std::max(0, int(total.cx) - vp.width()));
        verticalScrollBar()->setRange(0, std::max(0, int(total.cy) - vp.height()));
        horizontalScrollBar()->setPageStep(page.cx > 0 ? int(page.cx) : std::max(1, vp.width()));
        verticalScrollBar()->setPageStep(page.cy > 0 ? int(page.cy) : std::max(1, vp.height()));
        horizontalScrollBar()->setSingleStep(line.cx > 0 ? int(line.cx) : 16);
        verticalScrollBar()->setSingleStep(line.cy > 0 ? int(line.cy) : 16);
        m_total = total;
        m_page = page;
        m_line = line;
    }
protected:
    bool viewportEvent(QEvent* e) override
    {
        // Done before dispatch, so the view's OnSize already finds the new ranges.
        if (e->type() == QEvent::Resize)
            updateBars(m_total, m_page, m_line);
        return dispatch(m_view, viewport(), e) || QAbstractScrollArea::viewportEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (!dispatch(m_view, viewport(), e))
            QAbstractScrollArea::keyPressEvent(e);
    }
    // The whole viewport is painted again because the overlay keeps its client position while the
    // document moves beneath it.
    void scrollContentsBy(int, int) override { viewport()->update(); }
private:
    ScrollView& m_view;
    SIZE m_total{0, 0}, m_page{0, 0}, m_line{0, 0};
};

} // namespace

// ---- Document -------------------------------------------------------------------------------

Document::~Document()
{
    for (View* v : m_views)
        v->setDocument(nullptr);
}

// The view is listed before setDocument is called. That call sets the view's pointer and comes
// back here, where the view is found in the list and already points to this document, so the
// recursion ends and no view is listed twice.
void Document::AddView(View* view)
{
    if (std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
    if (view->GetDocument() != this)
        view->setDocument(this);
}

// Changes the list alone; setDocument(nullptr) is the call that undoes both sides of the link.
void Document::RemoveView(View* view)
{
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

void Document::UpdateAllViews(View* sender, LPARAM hint)
{
    const std::vector<View*> views = m_views;   // a view may leave while updating
    for (View* v : views)
        if (v != sender)
            v->OnUpdate(sender, hint);
}

// ---- View -----------------------------------------------------------------------------------

View::View() = default;

View::~View()
{
    if (m_document)
        m_document->RemoveView(this);
}

void View::setDocument(Document* doc)
{
    if (m_document == doc)
        return;
    // The pointer changes before either document is called, since AddView compares it to decide
    // whether to call back.
    Document* old = m_document;
    m_document = doc;
    if (old)
        old->RemoveView(this);
    if (doc)
        doc->AddView(this);
}

bool View::Create(QWidget* parent)
{
    attach(new ViewWidget(*this, parent));
    return true;
}

void View::paint(QPainter& painter)
{
    if (QPaintDevice* d = painter.device())
        painter.fillRect(0, 0, d->width(), d->height(), Qt::white);
    OnDraw(painter);
}

void View::OnDraw(QPainter&) {}
void View::OnUpdate(View*, LPARAM) { Invalidate(); }
// A view that overrides just OnUpdate is thereby also filled when it is first shown.
void View::OnInitialUpdate() { OnUpdate(nullptr, 0); }
void View::OnLButtonDown(UINT, POINT) {}
void View::OnLButtonUp(UINT, POINT) {}
void View::OnLButtonDblClk(UINT, POINT) {}
void View::OnRButtonDown(UINT, POINT) {}
void View::OnMouseMove(UINT, POINT) {}
void View::OnKeyDown(UINT, UINT, UINT) {}
void View::OnSize(int, int) {}

bool View::routeCommand(UINT id, CmdUI* ui)
{
    if (OnCmdMsg(id, ui))
        return true;
    return m_document && m_document->OnCmdMsg(id, ui);
}

// ---- Scroll view ----------------------------------------------------------------------------

bool ScrollView::Create(QWidget* parent)
{
    // The other methods cast widget() straight to ScrollArea, so a derived view must not attach
    // another kind of widget.
    adopt(new ScrollArea(*this, parent));
    return true;
}

// Needs the window to exist: before Create the total is recorded but no scroll bar is set.
void ScrollView::SetScrollSizes(SIZE total, SIZE page, SIZE line)
{
    m_total = total;
    if (auto* a = static_cast<ScrollArea*>(widget()))
        a->updateBars(total, page, line);
    Invalidate();
}

POINT ScrollView::GetScrollPosition() const
{
    auto* a = static_cast<ScrollArea*>(widget());
    if (!a)
        return {0, 0};
    return {LONG(a->horizontalScrollBar()->value()), LONG(a->verticalScrollBar()->value())};
}

void ScrollView::ScrollToPosition(POINT pt)
{
    auto* a = static_cast<ScrollArea*>(widget());
    if (!a)
        return;
    // The bars clamp to their range, so with a range of 0 to 700 a request for 900 ends at 700.
    // Sizes therefore have to be set before the position.
    a->horizontalScrollBar()->setValue(int(pt.x));
    a->verticalScrollBar()->setValue(int(pt.y));
}

void ScrollView::xorRect(const RECT& rect)
{
    // Corners are compared as given. (10,10,50,40) and (50,40,10,10) count as two entries, though
    // they invert the same pixels and so cancel on the screen.
    auto same = [&](const RECT& r) {
        return r.left == rect.left && r.top == rect.top && r.right == rect.right && r.bottom == rect.bottom;
    };
    auto it = std::find_if(m_overlay.begin(), m_overlay.end(), same);
    if (it != m_overlay.end())
        m_overlay.erase(it);
    else
        m_overlay.push_back(rect);
    if (auto* a = static_cast<ScrollArea*>(widget()))
        a->viewport()->update();
}

void ScrollView::clearOverlay()
{
    m_overlay.clear();
    if (auto* a = static_cast<ScrollArea*>(widget()))
        a->viewport()->update();
}

void ScrollView::paint(QPainter& painter)
{
    if (QPaintDevice* d = painter.device())
        painter.fillRect(0, 0, d->width(), d->height(), Qt::white);
    // With the view scrolled to 100, document x 130 lands on client x 30. The shift is undone
    // before the overlay, which is already in client coordinates.
    const POINT pos = GetScrollPosition();
    painter.save();
    painter.translate(-pos.x, -pos.y);
    OnDraw(painter);
    painter.restore();
    if (m_overlay.empty())
        return;
    painter.save();
    // The raster XOR of a white pen inverts what is under it, like the XOR pen of a DC.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::NoBrush);
    for (const RECT& r : m_overlay) {
        // A rectangle dragged up or to the left has its corners swapped, so they are put in order
        // first. A one pixel pen covers one pixel more than the width it is given, hence w - 1: 10
        // to 50 inverts columns 10 to 49, leaving the right edge exclusive. Empty rectangles draw
        // nothing.
        const int l = std::min(r.left, r.right), t = std::min(r.top, r.bottom);
        const int w = std::abs(int(r.right - r.left)), h = std::abs(int(r.bottom - r.top));
        if (w > 0 && h > 0)
            painter.drawRect(l, t, w - 1, h - 1);
    }
    painter.restore();
}

} // namespace kv::ui::mfc
