/*
 * Brings pasted and dragged page content into a view and lets a view's selection or file be
 * dragged out. StartDrag wraps render callbacks in a ViewDragData and runs DoDragDrop; a drop
 * target on the receiving side reads the outline block on entering and passes the later calls to
 * its view, which keeps the drag in m_dropping until it leaves or drops. The static s_fileDrag
 * marks the drag of a whole page, which views refuse and the bar target accepts. drawPieces paints
 * pasted pieces and the outlines of a running drag, and addPasteCommands adds the menu entry for
 * pasting.
 */
#include "viewer/app/pastecmds.h"

#include "viewer/app/annotedit.h"
#include "viewer/app/kvviewview.h"
#include "viewer/app/mainframe.h"
#include "viewer/docs/clipcopy.h"

#include "platform/memory/memory.h"
#include "platform/ui/mfc/wnd.h"

#include <QMdiArea>
#include <QAction>
#include <QBuffer>
#include <QMdiArea>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <QMdiArea>

namespace {

// A packed DIB as the toolkit's image, through a bitmap file's bytes.
QImage imageOfPackedDib(const std::vector<uint8_t>& dib)
{
    // 40 bytes is the size of a BITMAPINFOHEADER; anything shorter has no header to read and gives
    // a null image.
    if (dib.size() < 40)
        return {};
    std::vector<uint8_t> file(14 + dib.size(), 0);
    file[0] = 'B';
    file[1] = 'M';
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    // The pixels start after the 14-byte file header, the 40-byte info header and 4 bytes per
    // colour. With biClrUsed 0 the depth gives the count: 1 bit has 2 colours and offset 62, 8
    // bits has 256 and offset 1078, 24 bits has none and offset 54.
    const uint32_t colours = h->biClrUsed ? h->biClrUsed : (h->biBitCount <= 8 ? 1u << h->biBitCount : 0u);
    const uint32_t size = uint32_t(file.size()), offset = uint32_t(14 + 40 + 4 * colours);
    // Copied bytewise because the file header's fields at 2 and 10 are not aligned for a 32-bit
    // write.
    std::memcpy(&file[2], &size, 4);
    std::memcpy(&file[10], &offset, 4);
    std::memcpy(&file[14], dib.data(), dib.size());
    QImage image;
    image.loadFromData(file.data(), int(file.size()), "BMP");
    return image;
}

// The toolkit's image as a packed DIB (its dots per metre kept); full colour becomes 24 bits.
std::vector<uint8_t> packedDibOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // These formats are saved as they are, so one-bit and palette images keep their depth; others,
    // such as those with alpha, go through RGB32.
    const bool plain = image.format() == QImage::Format_Mono || image.format() == QImage::Format_Indexed8 ||
                       image.format() == QImage::Format_RGB32;
    if (!(plain ? image : image.convertToFormat(QImage::Format_RGB32)).save(&buffer, "BMP") || bytes.size() <= 54)
        return {};
    // Dropping the 14-byte file header leaves the packed DIB. A result of 54 bytes or less would
    // be headers without pixels and was refused above.
    return std::vector<uint8_t>(bytes.begin() + 14, bytes.end());
}

FORMATETC formatEtc(CLIPFORMAT cf) { return FORMATETC{cf, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

// CKvServerItem's data: the outline format and, for the page itself, the file; for an area, also
// its pixels (CF_DIB), which another program takes. All are rendered only when a receiver asks.
class ViewDragData final : public IDataObject {
public:
    // An empty file or an empty pixels function means that CF_HDROP or CF_DIB is not offered;
    // outlines is called without a test and must be set.
    ViewDragData(std::function<std::vector<uint8_t>()> outlines, std::string file,
                 std::function<std::vector<uint8_t>()> pixels)
        : m_outlines(std::move(outlines)), m_file(std::move(file)), m_pixels(std::move(pixels))
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = iid == IID_IUnknown || iid == IID_IDataObject ? this : nullptr;
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied first, since m_refs no longer exists after the delete.
        const ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (!format || !medium)
            return E_INVALIDARG;
        if (QueryGetData(format) != S_OK)
            return DV_E_FORMATETC;
        HGLOBAL block = 0;
        if (format->cfFormat == CF_HDROP) {
            block = kv::ui::dragdrop::makeDropFiles({m_file});
        } else {
            const std::vector<uint8_t> bytes = format->cfFormat == CF_DIB ? m_pixels() : m_outlines();
            // An area that cannot be rendered refuses the format, so the receiver gets an error
            // and not an empty bitmap.
            if (bytes.empty() && format->cfFormat == CF_DIB)
                return DV_E_FORMATETC;
            // Empty outlines still give a block, one byte long and zeroed by GHND, so that asking
            // for the outline format succeeds even when there is nothing to render.
            block = GlobalAlloc(GHND, SIZE_T(std::max<size_t>(bytes.size(), 1)));
            if (block && !bytes.empty()) {
                std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
                GlobalUnlock(block);
            }
        }
        if (!block)
            return E_OUTOFMEMORY;
        *medium = STGMEDIUM{TYMED_HGLOBAL, block, nullptr};
        // The medium's last field is null, so the block now belongs to the receiver, which frees
        // it with ReleaseStgMedium.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override
    {
        if (!format)
            return E_INVALIDARG;
        // tymed is a set of bits: a receiver that accepts several media passes as long as global
        // memory is among them.
        if (!(format->tymed & TYMED_HGLOBAL))
            return DV_E_FORMATETC;
        const bool offered = format->cfFormat == outlineClipboardFormat() ||
                             (format->cfFormat == CF_HDROP && !m_file.empty()) ||
                             (format->cfFormat == CF_DIB && m_pixels);
        return offered ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override
    {
        // The data does not depend on a target device, so the device is cleared and the format is
        // reported as equal to the one asked for.
        if (out)
            out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override
    {
        if (!out)
            return E_POINTER;
        // SetData is not implemented, so there are no formats to list for the other direction.
        if (direction != DATADIR_GET)
            return E_NOTIMPL;
        // Formats are listed by preference, the outline format first. The list must agree with
        // QueryGetData, which applies the same conditions.
        std::vector<FORMATETC> formats{formatEtc(CLIPFORMAT(outlineClipboardFormat()))};
        if (!m_file.empty())
            formats.push_back(formatEtc(CF_HDROP));
        if (m_pixels)
            formats.push_back(formatEtc(CF_DIB));
        *out = kv::ui::dragdrop::makeFormatList(std::move(formats));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override
    {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    ~ViewDragData() = default;
    std::function<std::vector<uint8_t>()> m_outlines;
    std::string m_file;
    std::function<std::vector<uint8_t>()> m_pixels;
    // Starts at 1 for the creator, who must call Release once. The private destructor leaves
    // Release as the way to delete the object.
    ULONG m_refs = 1;
};

// The drag's source side: the state of Escape and the left button decides whether a drag goes on,
// drops or is cancelled. It holds no data, so a single instance serves each drag.
class ViewDropSource final : public IDropSource {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = iid == IID_IUnknown || iid == IID_IDropSource ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    // Fixed counts, as the instance is a static in viewDropSource() and must not be deleted by a
    // Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override
    {
        // Escape is tested before the button, so pressing it while letting go of the button
        // cancels the drag.
        if (escape)
            return DRAGDROP_S_CANCEL;
        return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

bool offersOutlines(IDataObject* data)
{
    // QueryGetData only asks for the format, so nothing is rendered by this test.
    FORMATETC f = formatEtc(CLIPFORMAT(outlineClipboardFormat()));
    return data && data->QueryGetData(&f) == S_OK;
}

// The drag block of the data (only a block of its exact size is read).
std::optional<std::vector<uint8_t>> dragBlockOf(IDataObject* data)
{
    FORMATETC f = formatEtc(CLIPFORMAT(outlineClipboardFormat()));
    STGMEDIUM medium{};
    if (!data || data->GetData(&f, &medium) != S_OK)
        return std::nullopt;
    // A block that cannot be locked leaves this empty, which differs from the nullopt of data that
    // was not delivered.
    std::vector<uint8_t> bytes;
    if (const auto* p = static_cast<const uint8_t*>(GlobalLock(medium.hGlobal))) {
        bytes.assign(p, p + GlobalSize(medium.hGlobal));
        GlobalUnlock(medium.hGlobal);
    }
    // GetData made this side the owner of the medium; it is released only after the bytes have
    // been copied out.
    ReleaseStgMedium(&medium);
    return bytes;
}

// The page window's target: the calls go to its view.
class ViewDropTarget final : public DropTargetBase {
public:
    explicit ViewDropTarget(CKvViewView& view) : m_view(view) { }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override
    {
        // The block is fetched here once. DragOver receives no data object and Drop passes only
        // whether outlines are offered, so the view works on from what it kept at this point.
        const auto block = offersOutlines(data) ? dragBlockOf(data) : std::nullopt;
        // The incoming effect holds what the source permits, and the view's answer is cut down to
        // it: a source that permits only copy (1) and a view that wants move (2) give 1 & 2 = 0,
        // no drop.
        const DWORD e = m_view.OnDragEnter(block ? &*block : nullptr, keys, QPoint(pt.x, pt.y));
        *effect = effect ? e & *effect : e;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL pt, DWORD* effect) override
    {
        const DWORD e = m_view.OnDragOver(keys, QPoint(pt.x, pt.y));
        *effect = effect ? e & *effect : e;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override
    {
        m_view.OnDragLeave();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override
    {
        const DWORD e = m_view.OnDrop(offersOutlines(data), keys, QPoint(pt.x, pt.y));
        *effect = effect ? e & *effect : e;
        return S_OK;
    }

private:
    CKvViewView& m_view;
};

// CKvessaAppConnectView's target: a page dragged out of a page window is handed over; the drop
// always reports that it was not taken, so the dragging window keeps its page.
class BarDropTarget final : public DropTargetBase {
public:
    BarDropTarget(CMainFrame& frame, std::function<void()> handOver) : m_frame(frame), m_handOver(std::move(handOver))
    {
    }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        // Kept for DragOver, which is not given the data object.
        m_page = offersOutlines(data);
        CKvViewView* view = m_frame.activeView();
        *effect = view && view->editing() && m_page && CKvViewView::s_fileDrag ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override
    {
        *effect = m_page && CKvViewView::s_fileDrag ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        *effect = DROPEFFECT_NONE;
        CKvViewView* view = m_frame.activeView();
        // The conditions are tested again, as the drop may come with another active view or
        // another state than the entering did.
        if (!view || !view->editing() || !offersOutlines(data) || !CKvViewView::s_fileDrag)
            return S_OK;
        // Cleared before the hand-over, which therefore finds no selected areas in the active
        // view.
        view->editing()->Areas.clear();
        m_handOver();
        return S_OK;
    }

private:
    CMainFrame& m_frame;
    std::function<void()> m_handOver;
    bool m_page = false;
};

// The main window's target (DragAcceptFiles): files dropped on it, from a file manager or another
// program of the suite, open as with 開く. They open once the drop has returned, as the dropped-files
// message comes after the drag: the program that dragged is not kept waiting by the opening and
// its messages.
class FileDropTarget final : public DropTargetBase {
public:
    explicit FileDropTarget(CMainFrame& frame) : m_frame(frame) { }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        m_drop.enter(data, effect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override
    {
        m_drop.over(effect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override
    {
        m_drop.leave();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        const std::vector<std::string> paths = m_drop.drop(data, effect);
        if (paths.empty())
            return S_OK;
        // The paths are captured by value because the local list is gone when the timer fires.
        // With the frame as the context object, the call is dropped if the frame is destroyed
        // first.
        QTimer::singleShot(0, &m_frame, [frame = &m_frame, paths] {
            frame->raise();
            // The qualified name calls QWidget's own function, whatever CMainFrame declares under
            // that name.
            frame->QWidget::activateWindow();
            for (const std::string& path : paths)
                frame->documents().OpenDocumentFile(path);
        });
        return S_OK;
    }

private:
    CMainFrame& m_frame;
    kv::ui::dragdrop::FileDrop m_drop;
};

} // namespace

UINT outlineClipboardFormat()
{
    // Registering the same name yields the same number in each program of the session, which lets
    // outlines pass between processes. The static keeps the number after the first call.
    static const UINT format = RegisterClipboardFormat("Morvelpad");
    return format;
}

// Hands out the pointer without counting a reference: the make functions create targets in a
// unique_ptr, and that owner decides how long they live.
HRESULT DropTargetBase::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = iid == IID_IUnknown || iid == IID_IDropTarget ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
}

// The layer's window: a hidden widget of its own, so that the layer never owns the watched widget;
// the watched widget's drag events reach the window's target directly.
class DropRegistration::ProxyWnd : public kv::ui::mfc::Wnd {
public:
    ProxyWnd() { attach(new QWidget); }
};

// The watched widget becomes the QObject parent, so the registration ends with the widget at the
// latest. The target is registered on the proxy's handle before events are forwarded to it.
DropRegistration::DropRegistration(QWidget* widget, std::unique_ptr<DropTargetBase> target)
    : QObject(widget), m_wnd(std::make_unique<ProxyWnd>()), m_target(std::move(target))
{
    RegisterDragDrop(m_wnd->GetSafeHwnd(), m_target.get());
    kv::ui::dragdrop::forwardDragEvents(widget, m_wnd->GetSafeHwnd());
}

// The body runs before the members are destroyed, so the target is revoked while both it and its
// window still exist.
DropRegistration::~DropRegistration() { RevokeDragDrop(m_wnd->GetSafeHwnd()); }

HWND DropRegistration::handle() const { return m_wnd->GetSafeHwnd(); }

// The caller receives the object with one reference and must release it.
IDataObject* makeViewDragData(std::function<std::vector<uint8_t>()> outlines, std::string file,
                              std::function<std::vector<uint8_t>()> pixels)
{
    return new ViewDragData(std::move(outlines), std::move(file), std::move(pixels));
}

IDropSource* viewDropSource()
{
    static ViewDropSource source;
    return &source;
}

std::unique_ptr<DropTargetBase> makeViewDropTarget(CKvViewView& view) { return std::make_unique<ViewDropTarget>(view); }

std::unique_ptr<DropTargetBase> makeFileDropTarget(CMainFrame& frame) { return std::make_unique<FileDropTarget>(frame); }

std::unique_ptr<DropTargetBase> makeBarDropTarget(CMainFrame& frame, std::function<void()> handOver)
{
    return std::make_unique<BarDropTarget>(frame, std::move(handOver));
}

// The view's side.

int CKvViewView::PasteFromClipboard()
{
    // All three are needed for pasting; a view without them returns 0 and leaves its scroll
    // position alone.
    if (!m_edit || !m_docs || !m_host)
        return 0;
    // The view goes to the top left corner before the paste, and stays there even if nothing is
    // pasted.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    std::vector<uint8_t> dib;
    // Optional, so that a clipboard without the outline format is told apart from one with an
    // empty block.
    std::optional<std::vector<uint8_t>> outlines;
    if (data && data->hasImage())
        dib = packedDibOf(qvariant_cast<QImage>(data->imageData()));
    if (const QString mime = QString::fromLatin1(kvview::kOutlineMimeType); data && data->hasFormat(mime)) {
        const QByteArray bytes = data->data(mime);
        outlines = std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    // The image and the outlines are read independently and passed on together; either can be
    // missing, the image then being an empty vector.
    const int pasted = kvview::PasteFromClipboard(*m_docs, m_doc, *m_edit, *m_host, dib, outlines);
    viewport()->update();
    return pasted;
}

// Drags the selected areas if there are any, otherwise the document's file, and returns the effect
// the drop reported. Nothing is removed here after a move: the receiving view's OnDrop tells
// FinishDrop whether the drop is one.
DWORD CKvViewView::StartDrag(POINT start)
{
    if (!m_edit)
        return DROPEFFECT_NONE;
    const bool selection = m_edit->Areas.shapes() > 0;
    // Without a selection the drag offers the file at PathName, so Commit runs before it in each
    // case; with one it runs only for a modified document.
    if (!selection || m_doc.Modified)
        m_edit->Commit(true, true, false);
    const RECT box = m_edit->Areas.bounds();
    // The id names this document as the source while the drag runs, with the top left corner of
    // the areas' box as its point. 0 stands for no registration, as in a page drag.
    const uint32_t id = selection ? kvview::registerDragSource(m_doc, POINT{box.left, box.top}) : 0;
    // Must be set before DoDragDrop, because this program's drop targets read it during the drag.
    s_fileDrag = !selection;
    std::function<std::vector<uint8_t>()> pixels;
    if (selection)
        pixels = [view = QPointer<CKvViewView>(this)] {
            // The area's box as Copy puts it on the clipboard, for a drop into another program, which
            // asks after the drag has ended (by then the window may be gone).
            if (!view || !view->m_edit || !view->m_docs || !view->m_host)
                return std::vector<uint8_t>{};
            const auto copied = kvview::CopySelection(*view->m_docs, view->m_doc, *view->m_edit, *view->m_host);
            return copied ? copied->dib : std::vector<uint8_t>{};
        };
    // In a page drag the id is 0 and the outlines render empty, yet the format is still offered;
    // that is how BarDropTarget recognises a page. The QPointer covers a request that comes after
    // the view is gone.
    IDataObject* data = makeViewDragData(
        [view = QPointer<CKvViewView>(this), id, start] {
            return id && view && view->m_edit ? kvview::RenderSelectionBlock(*view->m_edit, id, start)
                                              : std::vector<uint8_t>{};
        },
        selection ? std::string() : m_doc.PathName, std::move(pixels));
    DWORD effect = DROPEFFECT_NONE;
    // Returns only when the drag has ended. A selection may be copied or moved, a page's file only
    // copied.
    DoDragDrop(data, viewDropSource(), selection ? DROPEFFECT_COPY | DROPEFFECT_MOVE : DROPEFFECT_COPY, &effect);
    // Gives up the creator's reference; a receiver that still holds the object can go on asking
    // for data.
    data->Release();
    if (id)
        kvview::unregisterDragSource(id);
    s_fileDrag = false;
    viewport()->update();
    return effect;
}

// Within the same document a drop moves, or copies with Ctrl held; from another document it
// copies, whatever the keys. Documents are compared by address.
DWORD CKvViewView::dropEffect(DWORD keys) const
{
    if (!m_dropping)
        return DROPEFFECT_NONE;
    return m_dropping->source != &m_doc || (keys & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
}

DWORD CKvViewView::OnDragEnter(const std::vector<uint8_t>* block, DWORD keys, QPoint client)
{
    // Discards what an earlier drag may have left, so that a refusal below leaves no outlines on
    // show.
    m_dropping.reset();
    if (!block || s_fileDrag || !m_edit)
        return DROPEFFECT_NONE;
    const POINT at = toPage(client);
    m_dropping = kvview::BeginDrop(m_doc, *block, at);
    if (!m_dropping)
        return DROPEFFECT_NONE;
    // The starting point from which OnDragOver measures its first step.
    m_dropLast = at;
    // Brings the page window under the pointer to the front, if the view sits in an MDI window.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()); sub && sub->mdiArea())
        sub->mdiArea()->setActiveSubWindow(sub);
    viewport()->update();
    return dropEffect(keys);
}

DWORD CKvViewView::OnDragOver(DWORD keys, QPoint client)
{
    if (!m_dropping || s_fileDrag)
        return DROPEFFECT_NONE;
    const POINT at = toPage(client);
    // The outlines are shifted by the step since the last call: from (100, 50) to (104, 47) is (4,
    // -3). m_dropLast must follow each step, or the same distance would be added twice.
    kvview::MoveDropOutlines(*m_dropping, POINT{at.x - m_dropLast.x, at.y - m_dropLast.y});
    m_dropLast = at;
    viewport()->update();
    return dropEffect(keys);
}

void CKvViewView::OnDragLeave()
{
    m_dropping.reset();
    viewport()->update();
}

DWORD CKvViewView::OnDrop(bool outlines, DWORD keys, QPoint client)
{
    // A page dragged onto a view places nothing; the drop just ends the page drag's flag.
    if (!outlines && s_fileDrag) {
        s_fileDrag = false;
        return DROPEFFECT_NONE;
    }
    if (!m_dropping || !m_edit || !m_docs || !m_host)
        return DROPEFFECT_NONE;
    // Brings the outlines to the exact drop point, which may differ from the last DragOver.
    OnDragOver(keys, client);
    // Taken before m_dropping is reset, as dropEffect answers no drop without it.
    const DWORD effect = dropEffect(keys);
    // Moved to a local and reset first, so that a repaint during FinishDrop no longer draws the
    // drag's outlines.
    const kvview::DropOutlines drop = std::move(*m_dropping);
    m_dropping.reset();
    m_edit->SelectedPiece = -1;
    const int placed = kvview::FinishDrop(*m_docs, m_doc, *m_edit, *m_host, drop, effect == DROPEFFECT_MOVE);
    viewport()->update();
    // When nothing was placed the source hears that no drop took place.
    return placed ? effect : DROPEFFECT_NONE;
}

HWND CKvViewView::dropWindow() const { return m_dropTarget ? m_dropTarget->handle() : 0; }

std::vector<kvview::Outline> CKvViewView::dragOutlines() const
{
    return m_dropping ? m_dropping->shown : std::vector<kvview::Outline>{};
}

// Paints over the page image in three independent layers: pasted pieces while a paste is pending,
// the frame of a piece being resized, and the outlines of a running drag on top. Page coordinates
// are scaled to the view and then shifted by origin, the canvas's corner in the view.
void CKvViewView::drawPieces(QImage& canvas, QPoint origin)
{
    auto viewLength = [this](LONG v) {
        // From 200 up the scale is a percentage, below that a divisor: a length of 100 becomes 300
        // at scale 300 and 25 at scale 4. The lower limit of 1 prevents a division by zero.
        return int(m_nScale >= 200 ? int64_t(v) * m_nScale / 100 : int64_t(v) / std::max(m_nScale, 1));
    };
    auto pathOf = [&](const kvview::Outline& o) {
        QPainterPath path;
        // With the winding rule, parts of an outline that overlap in the same direction stay
        // filled; the default rule would leave holes there.
        path.setFillRule(Qt::WindingFill);
        for (size_t i = 0; i < o.size(); ++i) {
            const QPointF p(viewLength(o[i].x) - origin.x(), viewLength(o[i].y) - origin.y());
            i == 0 ? path.moveTo(p) : path.lineTo(p);
        }
        path.closeSubpath();
        return path;
    };
    QPainter painter(&canvas);
    if (m_doc.PendingPaste) {
        for (size_t i = 0; i < m_doc.Pieces.size(); ++i) {
            kvview::PastedPiece& piece = m_doc.Pieces[i];
            const RECT b = kvview::PieceBounds(piece);
            // Sizes are differences of scaled edges, so neighbouring pieces meet without gaps. At
            // scale 4 the edges 8 and 11 both become 2, and the minimum of 1 keeps such a piece
            // visible.
            const QRect shown(viewLength(b.left) - origin.x(), viewLength(b.top) - origin.y(),
                              std::max(viewLength(b.right) - viewLength(b.left), 1),
                              std::max(viewLength(b.bottom) - viewLength(b.top), 1));
            PieceImage& cached = m_pieceImages[piece.record.path];
            // The image is rendered again when the scale or the size shown has changed. A failed
            // rendering is stored as a null image and is therefore tried again at the next paint.
            if (cached.scale != m_nScale || cached.size != shown.size() || cached.image.isNull()) {
                // A copy takes the size on screen, so that the piece keeps its own target size.
                kvview::PieceRecord record = piece.record;
                record.targetWidth = shown.width();
                record.targetHeight = shown.height();
                std::vector<uint8_t> dib;
                cached = {m_nScale, shown.size(),
                          m_host && kvview::RenderPiece(record, dib, true, *m_host) == 0 ? imageOfPackedDib(dib)
                                                                                         : QImage()};
            }
            const QPainterPath path = pathOf(piece.outline);
            if (!cached.image.isNull()) {
                // Save and restore confine the clip to the image; otherwise the handles and
                // outlines drawn later would be cut off by it.
                painter.save();
                painter.setClipPath(path);
                painter.drawImage(shown, cached.image);
                painter.restore();
            }
            if (m_edit && m_edit->SelectedPiece == int(i)) {
                // DrawPieceHandles: a dotted frame just outside the box and a mark on each corner.
                painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
                // For a box covering 10 to 29 this draws lines at 9 and 30, because drawRect puts
                // its right and bottom lines one pixel past the rectangle.
                painter.drawRect(shown.adjusted(-1, -1, 0, 0));
                for (const QPoint& c : {shown.topLeft(), shown.topRight(), shown.bottomLeft(), shown.bottomRight()})
                    painter.fillRect(QRect(c - QPoint(2, 2), QSize(5, 5)), Qt::black);
            } else {
                painter.setPen(QPen(Qt::gray, 1, Qt::DashLine));
                painter.drawPath(path);
            }
        }
    }
    if (m_resizingPiece) {
        // The corners may be swapped when the drag goes left or up; normalizing keeps width and
        // height from being negative.
        const RECT r = kvview::normalized(m_rcResize);
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        painter.drawRect(viewLength(r.left) - origin.x(), viewLength(r.top) - origin.y(),
                         viewLength(r.right) - viewLength(r.left), viewLength(r.bottom) - viewLength(r.top));
    }
    if (m_dropping) {
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        for (const kvview::Outline& o : m_dropping->shown)
            painter.drawPath(pathOf(o));
    }
}

void addPasteCommands(CMainFrame& frame)
{
    QMenu* edit = nullptr;
    // The menu is found by its text, so it must match the title used where the menu is built; if
    // none matches, a new one is added.
    for (QAction* a : frame.menuBar()->actions())
        if (a->menu() && a->text() == QStringLiteral("編集(&E)"))
            edit = a->menu();
    if (!edit)
        edit = frame.menuBar()->addMenu(QStringLiteral("編集(&E)"));
    auto* paste = new QAction(QStringLiteral("貼り付け(&P)"), edit);
    paste->setObjectName(QStringLiteral("EditPaste"));
    paste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    QAction* before = nullptr;
    const QList<QAction*> actions = edit->actions();
    // Finds the entry after コピー. The loop stops before the last entry, so when コピー is last or
    // absent, before stays null and insertAction appends at the end.
    for (qsizetype i = 0; i + 1 < actions.size(); ++i)
        if (actions[i]->text() == QStringLiteral("コピー(&C)"))
            before = actions[i + 1];
    edit->insertAction(before, paste);
    // While a text is typed the editor takes the clipboard's text.
    QObject::connect(paste, &QAction::triggered, &frame, [&frame] {
        CKvViewView* view = frame.activeView();
        if (view && view->textEditor())
            view->textEditor()->paste();
        else if (view && view->editing())
            view->PasteFromClipboard();
    });
    QObject::connect(edit, &QMenu::aboutToShow, paste, [&frame, paste] {
        CKvViewView* view = frame.activeView();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        // Follows the same choice as the trigger: an open text editor needs text on the clipboard,
        // the page needs an image, and outlines alone do not enable the entry.
        paste->setEnabled(view && view->editing() && data && (view->textEditor() ? data->hasText() : data->hasImage()));
    });
}
