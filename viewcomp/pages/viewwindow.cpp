// The windows of the page list and the page view, their context menus, and the page drag: the page
// list is the drag source of its pages (a server item on a throw-away server document) and the drop
// target that moves them.
#include "viewcomp/pages/viewwindow.h"

#include "viewcomp/pages/layout.h"
#include "viewcomp/pages/thumbview.h"

#include "platform/ipc/ipc.h"
#include "platform/memory/memory.h"
#include "platform/ui/dragdrop.h"
#include "platform/ui/mfc/docview.h"
#include "platform/ui/mfc/frame.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QToolTip>

#include <cstring>
#include <functional>
#include <optional>
#include <utility>

namespace ostcimgi::pages {
namespace {

using kv::ui::mfc::FrameWnd;
using kv::ui::mfc::MenuItem;
using kv::ui::mfc::ScrollView;
using kv::ui::mfc::Wnd;

// Style bits of the caller's DWORD, with the Win32 values of WS_VISIBLE and WS_BORDER. make()
// tests these two and ignores the other bits.
constexpr DWORD kWsVisible = 0x10000000;
constexpr DWORD kWsBorder = 0x00800000;
constexpr UINT kDragTimer = 1;
// The two messages accepted from other programs. The endpoint made in PageListWindow::create drops
// other numbers, so a new message needs a test there as well as an onMessage handler.
constexpr UINT kMsgScanResult = 1124;
constexpr UINT kMsgScanAnswer = 1125;

// ---- the page drag's objects --------------------------------------------------------------------

template <class Interface> class Unknown : public Interface {
public:
    // Keeps a reference to the IID and no copy, so the argument has to outlive the object. The
    // callers here pass the global IID_ constants.
    explicit Unknown(const IID& iid) : m_iid(iid) {}
    virtual ~Unknown() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        // The object answers for IUnknown and the one interface it was built for. On refusal the
        // out pointer is cleared, as COM requires, so the caller is not left with a stale value.
        if (iid != IID_IUnknown && iid != m_iid) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = this;
        // The pointer handed out carries its own reference, which the receiver gives back with
        // Release.
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied to a local because the object may be gone after the delete, and the
        // return value must not be read from it.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    const IID& m_iid;
    // Starts at 1: whoever creates the object owns the first reference and ends it with Release,
    // not with delete.
    ULONG m_refs = 1;
};

// The server item a page drag offers: the page format only, rendered when a receiver reads it as
// the page list's drag data (the number of its pressed page). It holds the page list.
class CImageSrvrItem final : public Unknown<IDataObject> {
public:
    explicit CImageSrvrItem(IThumbView* view) : Unknown(IID_IDataObject), m_view(view)
    {
        // The reference keeps the page list alive for a receiver that holds the item longer than
        // the drag and reads it later.
        if (m_view != nullptr)
            m_view->AddRef();
    }
    ~CImageSrvrItem() override
    {
        if (m_view != nullptr)
            m_view->Release();
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (medium == nullptr)
            return E_POINTER;
        // This test comes before any use of the view or the format. It fails for a null format and
        // for an item without a view, so both can be dereferenced below.
        if (QueryGetData(format) != S_OK)
            return DV_E_FORMATETC;
        // The block is made anew at each read and belongs to the receiver. The null third member
        // of the medium means that ReleaseStgMedium frees the block itself.
        const HGLOBAL block = m_view->GetDragData(format->cfFormat);
        if (block == 0)
            return E_OUTOFMEMORY;
        *medium = STGMEDIUM{TYMED_HGLOBAL, block, nullptr};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override
    {
        // The medium is tested as a bit mask, so a request that allows several media passes as
        // long as TYMED_HGLOBAL is among them. The aspect and index of the request are not looked
        // at.
        return format != nullptr && m_view != nullptr && format->cfFormat == m_view->GetClipboardFormat() &&
                       (format->tymed & TYMED_HGLOBAL) != 0
                   ? S_OK
                   : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override
    {
        // No target device matters to a page number, so the device pointer is cleared and the
        // format is reported as equivalent to the one asked about.
        if (out != nullptr)
            out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        // Formats are listed for reading alone; SetData takes nothing, so there is no list for the
        // other direction.
        if (direction != DATADIR_GET || m_view == nullptr) {
            *out = nullptr;
            return E_NOTIMPL;
        }
        *out = kv::ui::dragdrop::makeFormatList(
            {FORMATETC{CLIPFORMAT(m_view->GetClipboardFormat()), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override
    {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    IThumbView* m_view;
};

// The server document a drag's item lives on, for the time of one drag. It stores nothing; its
// deletion releases its items (a receiver still holding one keeps only that reference).
class CServerDoc {
public:
    CServerDoc() = default;
    // Copying is ruled out because two documents with the same item list would release each item
    // twice.
    CServerDoc(const CServerDoc&) = delete;
    CServerDoc& operator=(const CServerDoc&) = delete;
    ~CServerDoc()
    {
        for (CImageSrvrItem* item : m_items)
            item->Release();
    }
    CImageSrvrItem* addItem(IThumbView* view)
    {
        // The document keeps the item's first reference. The pointer returned is borrowed: the
        // caller must not release it, and must AddRef it to use it after the document is gone.
        m_items.push_back(new CImageSrvrItem(view));
        return m_items.back();
    }
    CImageSrvrItem* OnGetEmbeddedItem() { return addItem(nullptr); }
    void Serialize() {}

private:
    std::vector<CImageSrvrItem*> m_items;
};

// The drag's source: the drop comes with the released button, Escape cancels.
class PageDropSource final : public Unknown<IDropSource> {
public:
    PageDropSource() : Unknown(IID_IDropSource) {}
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override
    {
        // Escape is tested first, so it cancels even if the button is released at the same moment.
        // Otherwise the left button decides: keys 0x0009 (button and Ctrl) goes on, 0x0008 (Ctrl
        // alone) drops.
        if (escape)
            return DRAGDROP_S_CANCEL;
        return (keys & MK_LBUTTON) == 0 ? DRAGDROP_S_DROP : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// The page number a data object carries in the page format; nullopt when it offers none.
std::optional<int32_t> pageOf(IDataObject* data, UINT format)
{
    if (data == nullptr)
        return std::nullopt;
    // Asks for the same format, aspect and medium that CImageSrvrItem lists in EnumFormatEtc.
    FORMATETC f{CLIPFORMAT(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m{};
    if (data->GetData(&f, &m) != S_OK)
        return std::nullopt;
    std::optional<int32_t> page;
    // The data may come from another program, so the block must hold at least four bytes before it
    // is read. A shorter one gives nullopt. The number itself is not checked against the page
    // count.
    if (m.tymed == TYMED_HGLOBAL && m.hGlobal != 0 && GlobalSize(m.hGlobal) >= sizeof(int32_t)) {
        int32_t n = 0;
        std::memcpy(&n, GlobalLock(m.hGlobal), sizeof n);
        GlobalUnlock(m.hGlobal);
        page = n;
    }
    // Reached whether or not the block was usable, since a successful GetData hands the medium
    // over in both cases.
    ReleaseStgMedium(&m);
    return page;
}

// ---- menus --------------------------------------------------------------------------------------

// Shows a context menu of the owner's commands at the cursor; the chosen one runs along the owner's
// route when its update handler allows it.
void trackMenu(const std::vector<MenuItem>& items, CWnd* owner)
{
    auto* target = reinterpret_cast<Wnd*>(owner);
    if (target == nullptr)
        return;
    // The handle is remembered instead of the pointer, because the menu runs its own event loop
    // and the window can be destroyed before it returns.
    const HWND hwnd = target->GetSafeHwnd();
    const QPoint at = QCursor::pos();
    // Zero means that nothing was chosen. It stays so for an owner that is no frame when no menu
    // hook is set, and then no command runs.
    UINT chosen = 0;
    if (auto* frame = dynamic_cast<FrameWnd*>(target))
        chosen = frame->TrackPopupMenu(items, at.x(), at.y());
    else if (const auto& hook = kv::ui::mfc::popupMenuHook())
        chosen = hook(items);
    // The menu's loop may have closed the window.
    Wnd* still = Wnd::FromHandle(hwnd);
    if (chosen == 0 || still == nullptr)
        return;
    // Works on the window looked up again, not on the pointer from before the menu.
    if (auto* frame = dynamic_cast<FrameWnd*>(still))
        frame->OnCommand(chosen);
    else
        kv::ui::mfc::runCommand(*still, chosen);
}

// ---- windows ------------------------------------------------------------------------------------

class EventTap final : public QObject {
public:
    // Wraps a function as a Qt event filter: what the function returns is the filter's answer,
    // where true ends the event and false lets it go on to the widget.
    explicit EventTap(std::function<bool(QEvent*)> fn) : m_fn(std::move(fn)) {}
    bool eventFilter(QObject*, QEvent* e) override { return m_fn(e); }

private:
    std::function<bool(QEvent*)> m_fn;
};

// What both views' windows share: the scroll area, the taps on its events, and the scroll position
// handed to the view whenever the user moves a scroll bar.
class ViewWindow : public ScrollView {
public:
    ~ViewWindow() override
    {
        // The widget goes with the base window: its last events (focus lost) reach nobody here.
        for (const QMetaObject::Connection& c : m_connections)
            QObject::disconnect(c);
        // The tap is a child of the scroll area. If the area was already destroyed with its
        // parent, the QPointer is null and this does nothing; otherwise the filter goes before the
        // base class destroys the widget.
        delete m_tap.data();
    }
    // Brings the scroll bars and the picture in line with the view's present state. To be called
    // after anything that can alter the view's size, layout or scroll position.
    virtual void changed() = 0;

protected:
    QAbstractScrollArea* area() const { return qobject_cast<QAbstractScrollArea*>(widget()); }
    QWidget* viewport() const { return area() != nullptr ? area()->viewport() : nullptr; }
    RECT clientRect() const
    {
        // Without a client area the rectangle is empty, so callers need no null test of their own.
        const QWidget* v = viewport();
        return v != nullptr ? RECT{0, 0, v->width(), v->height()} : RECT{0, 0, 0, 0};
    }
    void repaint()
    {
        if (QWidget* v = viewport())
            v->update();
    }

    // Builds the widget under the parent, wires its scroll bars and events, then places and shows
    // it. It returns false when the parent has no widget or Create fails. `scrolled` gets the full
    // position whenever either bar moves.
    bool make(CWnd* parent, DWORD style, RECT r, std::function<void(POINT)> scrolled)
    {
        auto* parentWnd = reinterpret_cast<Wnd*>(parent);
        QWidget* host = parentWnd != nullptr ? parentWnd->widget() : nullptr;
        if (auto* frame = dynamic_cast<FrameWnd*>(parentWnd);
            frame != nullptr && frame->mainWindow() != nullptr && frame->mainWindow()->centralWidget() != nullptr)
            host = frame->mainWindow()->centralWidget(); // the frame's client area
        if (host == nullptr || !Create(host))
            return false;
        setParentWnd(parentWnd);
        QAbstractScrollArea* a = area();
        if ((style & kWsBorder) == 0)
            a->setFrameShape(QFrame::NoFrame);
        // The lambda captures this window, while the connection's lifetime hangs on the area. The
        // connections are therefore kept, for the destructor to cut before the widget's last
        // signals.
        for (QScrollBar* bar : {a->horizontalScrollBar(), a->verticalScrollBar()})
            m_connections.push_back(QObject::connect(bar, &QScrollBar::valueChanged, a,
                                                     [this, scrolled] { scrolled(GetScrollPosition()); }));
        m_tap = new EventTap([this](QEvent* e) { return tapped(e); });
        m_tap->setParent(a);
        // Both widgets are tapped because the events wanted are split between them: focus and keys
        // belong to the area, the mouse and tips to its client area.
        a->installEventFilter(m_tap);
        a->viewport()->installEventFilter(m_tap);
        // The rectangle holds edges while MoveWindow takes a size: {10, 20, 110, 220} becomes a
        // window of 100 by 200 at 10, 20.
        MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (style & kWsVisible)
            ShowWindow(SW_SHOW);
        return true;
    }
    // Pushes the view's scroll sizes and position into the scroll bars; answers the position the
    // bars took (capped at their ends).
    POINT follow(SIZE total, SIZE page, SIZE line, POINT position)
    {
        // The sizes are set again only when the total changed. Setting them or the position can
        // move the bars and so call `scrolled` with a value from halfway, which is why callers
        // store the position returned here. With a total height of 1000 and 400 visible, a wanted
        // 900 comes back as 600.
        const SIZE had = GetTotalSize();
        if (had.cx != total.cx || had.cy != total.cy)
            SetScrollSizes(total, page, line);
        ScrollToPosition(position);
        repaint();
        return GetScrollPosition();
    }

    // Events the scroll view does not hand over: the right button's release, tips, focus lost and
    // the Ctrl key of a key press.
    virtual void rightButtonUp() {}
    virtual std::string tipAt(POINT) { return {}; }
    virtual void focusLost() {}
    // Ctrl as it was at the latest key press. It is meant for OnKeyDown, whose arguments lack it;
    // the mouse handlers read MK_CONTROL from their flags.
    bool ctrlHeld() const { return m_ctrl; }

private:
    bool tapped(QEvent* e)
    {
        if (area() == nullptr)
            return false; // the widget is being destroyed with its parent
        switch (e->type()) {
        case QEvent::KeyPress:
            // An event filter runs before the widget sees the event, so the flag is already up to
            // date when OnKeyDown is called for this press.
            m_ctrl = (static_cast<QKeyEvent*>(e)->modifiers() & Qt::ControlModifier) != 0;
            return false;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) {
                rightButtonUp();
                return true;
            }
            return false;
        case QEvent::ToolTip: {
            auto* h = static_cast<QHelpEvent*>(e);
            const std::string text = tipAt(POINT{h->pos().x(), h->pos().y()});
            if (text.empty())
                QToolTip::hideText();
            else
                QToolTip::showText(h->globalPos(), QString::fromStdString(text), viewport());
            // The tip is dealt with here in both cases, so the event does not go on to the
            // widget's own tip handling.
            return true;
        }
        case QEvent::FocusOut: {
            // Focus passing between the scroll area and its client area stays in the window.
            const QWidget* now = QApplication::focusWidget();
            // A null focus widget means the focus left the application, which counts as lost too.
            if (now == nullptr || (now != area() && !area()->isAncestorOf(now)))
                focusLost();
            return false;
        }
        default: return false;
        }
    }

    bool m_ctrl = false;
    QPointer<EventTap> m_tap;
    std::vector<QMetaObject::Connection> m_connections;
};

// The drop-position marker over the page list while a page is pressed: painted by the page list for
// the last cursor position the drag timer saw.
class MarkerLayer final : public QWidget {
public:
    MarkerLayer(IThumbView* view, QWidget* parent) : QWidget(parent), m_view(view)
    {
        // The layer covers the whole client area, so it must let the mouse through to the page
        // list. Without a system background the pages below stay visible around the marker.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }
    void moveTo(POINT cursor)
    {
        // The size is taken over at each tick, so the layer follows a client area that was resized
        // meanwhile.
        setGeometry(parentWidget()->rect());
        if (!isVisible())
            show();
        // A tick with the cursor at rest causes no repaint. The starting value of -1, -1 makes the
        // first position inside the client area count as a move.
        if (cursor.x != m_cursor.x || cursor.y != m_cursor.y) {
            m_cursor = cursor;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        pageListDragTimer(m_view, p, m_cursor);
    }

private:
    IThumbView* m_view;
    POINT m_cursor{-1, -1};
};

// Declared ahead because the drop target points to the window and the window to the drop target.
// The target's methods that call the window are defined after both classes.
class PageListWindow;

// The page list's drop target: pages of its own drag move; other data is refused.
class PageDropTarget final : public Unknown<IDropTarget> {
public:
    explicit PageDropTarget(PageListWindow* window) : Unknown(IID_IDropTarget), m_window(window) {}
    ~PageDropTarget() override { forget(); }
    // Cuts the target off from a window being destroyed. Whoever still holds a reference can go on
    // calling it and gets DROPEFFECT_NONE.
    void detach()
    {
        m_window = nullptr;
        forget();
    }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL pt, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override
    {
        forget();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL pt, DWORD* effect) override;

private:
    void forget()
    {
        if (m_data != nullptr)
            m_data->Release();
        m_data = nullptr;
    }
    PageListWindow* m_window;
    // The object of the drag now over the window, held from DragEnter until DragLeave or Drop,
    // because DragOver is not given it.
    IDataObject* m_data = nullptr;
};

// The page list's window. It turns input into calls of the pageList functions and follows those
// that can change the grid with changed(). It is also the drop target's worker and the receiver of
// scan messages. The view pointer is not counted, so the view must outlive the window.
class PageListWindow final : public ViewWindow {
public:
    explicit PageListWindow(IThumbView* view) : m_view(view) {}
    ~PageListWindow() override
    {
        if (m_target != nullptr) {
            // Registration ends first, then the target loses its window, then this object's
            // reference goes. That order keeps a late drag event from reaching a half-destroyed
            // window.
            RevokeDragDrop(GetSafeHwnd());
            m_target->detach();
            m_target->Release();
        }
        // The notifier watches the endpoint's descriptor, so it has to go before the endpoint.
        m_endpointNotifier.reset();
        m_endpoint.reset();
    }

    bool create(CWnd* parent, const std::string& title, DWORD style, RECT r)
    {
        if (!make(parent, style, r, [this](POINT at) { setPageListScroll(m_view, at); }))
            return false;
        m_marker = new MarkerLayer(m_view, viewport());
        // The result may have opened a file, so the grid and scroll bars are refreshed before the
        // sender gets its answer.
        onMessage(kMsgScanResult, [this](WPARAM, LPARAM) {
            const LRESULT r = pageListScanResult(m_view);
            changed();
            return r;
        });
        onMessage(kMsgScanAnswer, [](WPARAM, LPARAM) { return LRESULT(0); });
        m_target = new PageDropTarget(this);
        (void)RegisterDragDrop(GetSafeHwnd(), m_target);
        // Other programs (the scanner) reach the window by its class and the host's title.
        const HWND self = GetSafeHwnd();
        // The callback captures the handle, not this window, and looks it up for each message.
        // Messages for a window that is gone, and numbers other than the two known ones, are
        // answered with 0. If no endpoint can be made, the window still works, but without
        // messages from other programs.
        if (auto endpoint = kv::ipc::Window::create(kOstcThumbViewClass, title, [self](const kv::ipc::Message& m) {
                Wnd* w = Wnd::FromHandle(self);
                return w != nullptr && (m.msg == kMsgScanResult || m.msg == kMsgScanAnswer)
                           ? w->SendMessage(m.msg, m.wParam, m.lParam)
                           : LRESULT(0);
            })) {
            m_endpoint = std::move(*endpoint);
            m_endpointNotifier = std::make_unique<QSocketNotifier>(m_endpoint->fd(), QSocketNotifier::Read);
            // Ties the endpoint to Qt's event loop: its messages are dispatched when the
            // descriptor becomes readable, on the thread of the window.
            QObject::connect(m_endpointNotifier.get(), &QSocketNotifier::activated,
                             [this] { m_endpoint->dispatch(0); });
        }
        return true;
    }

    void changed() override
    {
        // The grid is copied before the bars are touched, so the position passed on is the one
        // wanted even if moving the bars stores another in the view on the way.
        const GridState g = gridOf(m_view);
        setPageListScroll(m_view, follow(g.total, {kCellPitch, kCellPitch}, {15, 15}, g.scroll));
    }

    void paint(QPainter& p) override { paintPageList(m_view, p, clientRect()); }

    void OnLButtonDown(UINT, POINT pt) override
    {
        QToolTip::hideText();
        // A press off the pages starts neither the timer nor a drag.
        if (!pageListButtonDown(m_view, pt))
            return;
        m_pressed = true;
        SetTimer(kDragTimer, 100);
    }
    void OnMouseMove(UINT flags, POINT) override
    {
        // A drag needs a remembered press, the left button and no Ctrl, as Ctrl with a click
        // selects. drag() stands last and returns after the whole drag. The timer is stopped only
        // after it, so the marker can follow the cursor meanwhile.
        if (m_pressed && (flags & MK_LBUTTON) != 0 && (flags & MK_CONTROL) == 0 && !drag())
            return; // the window went during the drag
        KillTimer(kDragTimer);
        hideMarker();
    }
    void OnLButtonUp(UINT flags, POINT pt) override
    {
        KillTimer(kDragTimer);
        hideMarker();
        m_pressed = false;
        pageListButtonUp(m_view, pt, (flags & MK_CONTROL) != 0);
        changed();
    }
    void OnKeyDown(UINT vk, UINT repeat, UINT flags) override
    {
        if (pageListKey(m_view, vk, repeat, flags, ctrlHeld()))
            changed();
    }
    void OnSize(int cx, int cy) override
    {
        // The grid must be laid out for the new size first, because changed() reads the scroll
        // size and position from it.
        pageListSized(m_view, SIZE{cx, cy});
        changed();
    }
    void OnTimer(UINT id) override
    {
        if (id != kDragTimer || m_marker == nullptr || viewport() == nullptr)
            return;
        // A timer event carries no position, so the cursor is read from the screen and mapped to
        // the client area.
        const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
        m_marker->moveTo(POINT{at.x(), at.y()});
    }

    // ---- the drop target's work ----
    DWORD dragEnter(IDataObject* data, POINTL pt)
    {
        const auto page = pageOf(data, m_view->GetClipboardFormat());
        if (!page)
            return DROPEFFECT_NONE;
        // The page a drag started on is no target on entry: a drag of page 3 entering over page 3
        // shows no effect, over page 5 a move.
        return pageAt(pt) == *page ? DROPEFFECT_NONE : DROPEFFECT_MOVE;
    }
    DWORD dragOver(IDataObject* data)
    {
        return pageOf(data, m_view->GetClipboardFormat()) ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
    }
    DWORD drop(IDataObject* data, POINTL pt)
    {
        const UINT format = m_view->GetClipboardFormat();
        // The data is read just to see that it has the page format; its number is not used. The
        // source comes from this list's own state below, so another list's drag cannot name a page
        // here.
        if (!pageOf(data, format))
            return DROPEFFECT_NONE;
        // The source is this page list's own pressed page: a drag it did not start moves nothing.
        int32_t source = 0;
        // The block is this caller's to free, unlike the one in pageOf, which goes with its
        // medium.
        if (const HGLOBAL own = m_view->GetDragData(format)) {
            std::memcpy(&source, GlobalLock(own), sizeof source);
            GlobalUnlock(own);
            GlobalFree(own);
        }
        const int32_t target = pageAt(pt);
        // Zero stands for no page, on either side: no press remembered here, or a drop beside the
        // pages.
        if (source == 0 || target == 0)
            return DROPEFFECT_NONE;
        dropPage(m_view, source, target);
        changed();
        return DROPEFFECT_MOVE;
    }

protected:
    void rightButtonUp() override
    {
        QToolTip::hideText();
        // The host modes without a menu give no owner, and the click then ends here.
        if (CWnd* owner = pageListMenuOwner(m_view))
            trackMenu(viewMenuResource(303), owner);
    }
    std::string tipAt(POINT at) override { return pageListTip(m_view, at); }
    void focusLost() override
    {
        // Losing the focus abandons a press: without this the timer would go on and a later move
        // with the button down could start a drag.
        KillTimer(kDragTimer);
        hideMarker();
        m_pressed = false;
        pageListKillFocus(m_view);
    }

private:
    // The page under a drop point (window coordinates; the client area may sit inside a border).
    int32_t pageAt(POINTL pt) const
    {
        // The offset is the client area's place in the window. With a border of 1, a drop at 101,
        // 51 is tested as 100, 50; the grid's scroll position is handed over separately.
        const QPoint offset = viewport() != nullptr ? viewport()->pos() : QPoint();
        const GridState g = gridOf(m_view);
        return hitTestPage(pt.x - offset.x(), pt.y - offset.y(), g.scroll.x, g.scroll.y, g.columns,
                           m_view->GetPageCount());
    }
    void hideMarker()
    {
        if (m_marker != nullptr && m_marker->isVisible())
            m_marker->hide();
    }
    // The drag of the pressed page; the drop is the target's work, its effect is not used here.
    // false when the window went during the drag.
    bool drag()
    {
        const HWND self = GetSafeHwnd();
        {
            // The inner block ends the document and the source before the window is looked up.
            // Both are locals, so this works even if the window was destroyed in the drag's loop.
            CServerDoc doc;
            auto* source = new PageDropSource;
            DWORD effect = DROPEFFECT_NONE;
            (void)DoDragDrop(doc.addItem(m_view), source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
            source->Release();
        }
        // Compares addresses and reads no member, as this object may no longer exist. After false
        // the caller must return at once.
        if (Wnd::FromHandle(self) != this)
            return false;
        m_pressed = false;
        pageListKillFocus(m_view);
        changed();
        return true;
    }

    IThumbView* m_view;
    bool m_pressed = false;
    QPointer<MarkerLayer> m_marker; // goes with the client area
    PageDropTarget* m_target = nullptr;
    std::unique_ptr<kv::ipc::Window> m_endpoint;
    std::unique_ptr<QSocketNotifier> m_endpointNotifier;
};

HRESULT PageDropTarget::DragEnter(IDataObject* data, DWORD, POINTL pt, DWORD* effect)
{
    // An object left from an earlier entry is released before the new one is taken.
    forget();
    m_data = data;
    if (m_data != nullptr)
        m_data->AddRef();
    if (effect != nullptr)
        *effect = m_window != nullptr ? m_window->dragEnter(data, pt) : DROPEFFECT_NONE;
    return S_OK;
}

HRESULT PageDropTarget::DragOver(DWORD, POINTL, DWORD* effect)
{
    if (effect != nullptr)
        *effect = m_window != nullptr ? m_window->dragOver(m_data) : DROPEFFECT_NONE;
    return S_OK;
}

HRESULT PageDropTarget::Drop(IDataObject* data, DWORD, POINTL pt, DWORD* effect)
{
    // The held reference is no longer needed: the caller keeps `data` alive for the length of this
    // call. A refusal is reported through the effect, while the result stays S_OK.
    forget();
    const DWORD done = m_window != nullptr ? m_window->drop(data, pt) : DROPEFFECT_NONE;
    if (effect != nullptr)
        *effect = done;
    return S_OK;
}

// The page view's window. The view does the painting, editing and key handling; this class hands
// events over and keeps the scroll bars in step. The view must outlive it, as the destructor still
// calls the view.
class PageViewWindow final : public ViewWindow {
public:
    explicit PageViewWindow(IImageView* view) : m_view(view) {}
    // Takes the widget away from the view before the base classes destroy it, so that no text edit
    // is opened over a dead widget.
    ~PageViewWindow() override { setPageViewWidget(m_view, nullptr); }

    bool create(CWnd* parent, DWORD style, RECT r)
    {
        if (!make(parent, style, r, [this](POINT at) { setPageViewScroll(m_view, at); }))
            return false;
        setPageViewWidget(m_view, viewport());
        return true;
    }

    void changed() override
    {
        const SIZE d = pageViewState(m_view).display;
        // A page step is a tenth of the display size and a line step a fortieth: a page shown at
        // 2000 by 2800 scrolls by 200 by 280 and by 50 by 70.
        setPageViewScroll(m_view, follow(d, {d.cx / 10, d.cy / 10}, {d.cx / 40, d.cy / 40}, pageViewScroll(m_view)));
    }

    void paint(QPainter& p) override { paintPageView(m_view, p, clientRect()); }

    // The view's editing takes the mouse first; what it leaves has no use here beyond the scroll
    // bars, which take their own.
    void OnLButtonDown(UINT flags, POINT pt) override { mouse(PageViewMouse::Down, flags, pt); }
    void OnLButtonUp(UINT flags, POINT pt) override { mouse(PageViewMouse::Up, flags, pt); }
    void OnLButtonDblClk(UINT flags, POINT pt) override { mouse(PageViewMouse::DoubleClick, flags, pt); }
    void OnMouseMove(UINT flags, POINT pt) override { mouse(PageViewMouse::Move, flags, pt); }
    // Remembers whether the view used the press, for the release that follows.
    void OnRButtonDown(UINT flags, POINT pt) override { m_rightTaken = mouse(PageViewMouse::RightDown, flags, pt); }
    void OnKeyDown(UINT vk, UINT repeat, UINT flags) override
    {
        if (pageViewKey(m_view, vk, repeat, flags, ctrlHeld()))
            changed();
    }
    void OnSize(int, int) override { changed(); }

protected:
    void rightButtonUp() override
    {
        // A right press used by the view, such as for a mark, must not open the menu on release.
        // The flag is cleared in the same step, so the next right click starts afresh.
        if (std::exchange(m_rightTaken, false))
            return;
        if (CWnd* owner = pageViewMenuOwner(m_view))
            trackMenu(viewMenuResource(302), owner);
    }

private:
    bool mouse(PageViewMouse kind, UINT flags, POINT pt)
    {
        // The view is repainted only for events it used; other mouse moves cost no paint.
        const bool taken = pageViewMouse(m_view, kind, flags, pt);
        if (taken)
            repaint();
        return taken;
    }

    IImageView* m_view;
    bool m_rightTaken = false;
};

} // namespace

// Returns null without a parent or when creation fails; the unfinished window is then destroyed
// here. The first changed() brings the bars to the view's state before the caller gets the window.
std::unique_ptr<Wnd> createPageListWindow(IThumbView* view, CWnd* parent, const std::string& title, DWORD style, RECT r)
{
    auto window = std::make_unique<PageListWindow>(view);
    if (parent == nullptr || !window->create(parent, title, style, r))
        return nullptr;
    window->changed();
    return window;
}

// Works as createPageListWindow does. A failed creation also runs the window's destructor, so the
// view is then left without a widget.
std::unique_ptr<Wnd> createPageViewWindow(IImageView* view, CWnd* parent, DWORD style, RECT r)
{
    auto window = std::make_unique<PageViewWindow>(view);
    if (parent == nullptr || !window->create(parent, style, r))
        return nullptr;
    window->changed();
    return window;
}

void viewWindowChanged(Wnd& window)
{
    // The caller holds a plain Wnd; a window of another class is left alone.
    if (auto* w = dynamic_cast<ViewWindow*>(&window))
        w->changed();
}

// Builds the menu for one of two numbers: 302 for the page view, 303 for the page list. Another
// number gives an empty list. The ids are sent as commands by trackMenu, so they must match the
// numbers the owner handles.
std::vector<MenuItem> viewMenuResource(UINT menu)
{
    // A default-made item serves as the separator. Submenu headings have id 0, which trackMenu
    // takes as nothing chosen.
    const MenuItem sep;
    // The turning commands are the same in both menus, captions included, so they are kept once.
    const std::vector<MenuItem> turns = {{"９０度時計回転（選択ページのみ）", 32802},
                                         {"９０度反時計回転（選択ページのみ）", 32803},
                                         {"１８０度回転（選択ページのみ）", 32806}};
    std::vector<MenuItem> items;
    if (menu == 302) {
        items = {{"縮小表示", 32787},
                 sep,
                 {"ズーム",
                  0,
                  {{"６％", 32804},
                   {"１２％", 32805},
                   {"２５％", 32778},
                   {"５０％", 32779},
                   {"７５％", 32780},
                   {"１００％", 32781},
                   {"１５０％", 32782},
                   {"２００％", 32783},
                   {"３００％", 32784},
                   {"４００％", 32785}}},
                 {"次のページ", 32795},
                 {"前のページ", 32796}};
        items.insert(items.end(), turns.begin(), turns.end());
        items.insert(items.end(), {{"傾き補正（選択ページのみ）", 32947},
                                   {"ゴミ取り（選択ページのみ）", 32963},
                                   {"階調反転（選択ページのみ）", 32823}});
    } else if (menu == 303) {
        items = {{"全体表示", 32788},
                 sep,
                 {"追加", 0, {{"スキャン", 32775}, {"ファイル", 32799}}},
                 {"挿入", 0, {{"スキャン", 32816}, {"ファイル", 32815}}},
                 {"削除", 32786}};
        items.insert(items.end(), turns.begin(), turns.end());
        // The first three commands equal those of menu 302, but the captions use half-width
        // brackets, so they are not shared as the turns are.
        items.insert(items.end(), {{"傾き補正(選択ページのみ)", 32947},
                                   {"ゴミ取り(選択ページのみ)", 32963},
                                   {"階調反転(選択ページのみ)", 32823},
                                   sep,
                                   {"選択ページ出力",
                                    0,
                                    {{"保存", 32810},
                                     {"Kelvaraデスクトップへ", 32946},
                                     sep,
                                     {"印刷", 32948},
                                     {"サーバ登録", 32808},
                                     {"メール送信", 32938},
                                     {"FAX送信", 32940},
                                     sep,
                                     {"画像処理", 32922},
                                     {"活字認識", 32923},
                                     {"名刺管理", 32924}}}});
    }
    return items;
}

} // namespace ostcimgi::pages
