/*
 * Connects the desk's drags to the OLE-style interfaces: a data object offers the documents, a
 * drop source decides when the drag ends, and a drop target translates points and passes the calls
 * on to DeskDrag. Inside the desk the data serves only as a marker, and the real documents come
 * from the selection; other targets get a file list that is rendered on first request. The data
 * object is reference counted and deletes itself, while source and target return fixed counts and
 * must be kept alive by their owner. On the target, a document drop runs one last over without
 * scrolling, so that the offset matches the drop point.
 */
#include "desk/program/deskdragdata.h"

#include "platform/memory/memory.h"

#include <cstring>

namespace kvraman {

namespace {

FORMATETC deskDragFormat(CLIPFORMAT cf)
{
    return FORMATETC{cf, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

} // namespace

UINT deskDataFormat()
{
    // Registered on first use and then kept, so offering and testing compare the same number.
    static const UINT format = RegisterClipboardFormat(kDeskDataFormat);
    return format;
}

HRESULT DeskDragData::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDataObject) {
        *out = this;
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG DeskDragData::Release()
{
    // The count starts at 1 for the creator, who has to release it too. The result is held in a
    // local because the member is gone after the delete.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

HRESULT DeskDragData::QueryGetData(FORMATETC* format)
{
    if (!format) return E_INVALIDARG;
    // tymed is a bit mask, so a request that lists several media passes as long as global memory
    // is among them.
    if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    // A yes for CF_HDROP does not start the export. GetData can still refuse it later if the
    // export produced no files.
    return format->cfFormat == deskDataFormat() || format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
}

HRESULT DeskDragData::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out)
{
    if (out) out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
}

HRESULT DeskDragData::GetData(FORMATETC* format, STGMEDIUM* medium)
{
    if (!format || !medium) return E_INVALIDARG;
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    HGLOBAL block = 0;
    if (format->cfFormat == deskDataFormat()) {
        // Desk targets take the documents from the desk's own selection: the block only marks them.
        block = GlobalAlloc(GHND, 2);
    } else {
        if (!m_rendered) {
            // Set before the call, so the export runs at most once: an empty result is not
            // retried, and a request arriving during the export gets DV_E_FORMATETC.
            m_rendered = true;
            if (m_render) m_exported = m_render();
        }
        if (m_exported.files.empty()) return DV_E_FORMATETC;
        block = kv::ui::dragdrop::makeDropFiles(m_exported.files);
    }
    if (!block) return E_OUTOFMEMORY;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    // With no release object, the block belongs to the receiver, who frees it through
    // ReleaseStgMedium. Each request therefore gets a block of its own.
    medium->pUnkForRelease = nullptr;
    return S_OK;
}

HRESULT DeskDragData::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out)
{
    if (!out) return E_POINTER;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    *out = kv::ui::dragdrop::makeFormatList({deskDragFormat(CLIPFORMAT(deskDataFormat())), deskDragFormat(CF_HDROP)});
    return S_OK;
}

HRESULT DeskDropSource::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDropSource) {
        *out = this;
        // No AddRef here, as the counts of this object are constants and do not control its
        // lifetime.
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT DeskDropSource::QueryContinueDrag(BOOL escape, DWORD keys)
{
    // Escape wins over the button state, so pressing it while releasing the button cancels the
    // drag.
    if (escape) return DRAGDROP_S_CANCEL;
    return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
}

HRESULT DeskDropSource::GiveFeedback(DWORD effect)
{
    m_effect = effect;
    return DRAGDROP_S_USEDEFAULTCURSORS;
}

HRESULT DeskDropTarget::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDropTarget) {
        *out = this;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Also remembers the result for repeatDragOver. With the paper scrolled by 300, a paper x of 500
// is 200 in the client area.
POINT DeskDropTarget::client(POINTL pt)
{
    const POINT s = scroll ? scroll() : POINT{0, 0};
    m_lastClient = POINT{pt.x - s.x, pt.y - s.y};
    return m_lastClient;
}

bool DeskDropTarget::repeatDragOver()
{
    if (!(m_drag.dragState() & kDragDocuments) || !m_drag.autoScrolling()) return false;
    // The client point is what stays fixed under a resting cursor; the paper point beneath it
    // changes with every scroll.
    m_drag.OnDragOver(m_lastClient);
    if (feedbackChanged) feedbackChanged();
    return m_drag.autoScrolling();
}

HRESULT DeskDropTarget::DragEnter(IDataObject* data, DWORD, POINTL pt, DWORD* effect)
{
    if (!effect) return E_INVALIDARG;
    FORMATETC desk = deskDragFormat(CLIPFORMAT(deskDataFormat())), files = deskDragFormat(CF_HDROP);
    const bool documents = data && data->QueryGetData(&desk) == S_OK;
    // The desk's own data offers both formats, so the file list counts only when the private
    // format is absent.
    const bool dropped = !documents && data && data->QueryGetData(&files) == S_OK;
    // The keys of the press that started the drag decide, not those held now.
    *effect = m_drag.OnDragEnter(documents, dropped, m_drag.pressKeys(), now ? now() : 0);
    // The first over follows at once, so the outline appears at the cursor without waiting for a
    // mouse move.
    if (documents) *effect = m_drag.OnDragOver(client(pt));
    if (feedbackChanged) feedbackChanged();
    return S_OK;
}

HRESULT DeskDropTarget::DragOver(DWORD, POINTL pt, DWORD* effect)
{
    if (!effect) return E_INVALIDARG;
    *effect = m_drag.OnDragOver(client(pt));
    if (feedbackChanged && (m_drag.dragState() & kDragDocuments)) feedbackChanged();
    return S_OK;
}

HRESULT DeskDropTarget::DragLeave()
{
    m_drag.OnDragLeave();
    if (feedbackChanged) feedbackChanged();
    return S_OK;
}

HRESULT DeskDropTarget::Drop(IDataObject* data, DWORD, POINTL pt, DWORD* effect)
{
    if (!effect) return E_INVALIDARG;
    const uint32_t state = m_drag.dragState();
    if (!(state & kDragDocuments)) {
        // Files: the import runs after the drop has returned; the drop itself reports nothing done.
        FORMATETC files = deskDragFormat(CF_HDROP);
        STGMEDIUM medium{};
        if ((state & kDragFiles) && data && data->GetData(&files, &medium) == S_OK) {
            // The paths are copied out as strings before the release below gives up the block.
            std::vector<std::string> paths = kv::ui::dragdrop::readDropFiles(medium.hGlobal);
            ReleaseStgMedium(&medium);
            if (importFiles && !paths.empty()) importFiles(std::move(paths));
        }
        // Only clears the drag bits here: without kDragDocuments, OnDrop returns early and ignores
        // target and times.
        m_drag.OnDrop(client(pt), nullptr, 0, 0);
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    // Read now because OnDrop resets the mode, and the reported effect below depends on it.
    const int mode = m_drag.mode();
    DeskTile* target = tileAt ? tileAt(POINT{pt.x, pt.y}) : nullptr;
    m_drag.OnDragOver(client(pt), false);
    m_drag.OnDrop(client(pt), target, now ? now() : 0, doubleClickMs);
    // Clears the whole word, including kDragStarted, before the repaint callback can look at it.
    m_drag.setDragState(0);
    if (feedbackChanged) feedbackChanged();
    *effect = mode == kDragModeCopy ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
    return S_OK;
}

} // namespace kvraman
