/*
 * Implements the COM objects for dragging files out of and into the client, with CF_HDROP as the
 * one format. DragFlags connects the two ends of a drag: the drop source sets dropCommitted when
 * the button goes up, the data object reads it to decide when the files must really be fetched,
 * and the drop target sets ownDrop when it took the drop. The path list can thus be offered during
 * the whole drag while the costly fetch waits for the drop. The factory functions at the end
 * return objects with one reference that the caller must release.
 */
#include "ftp/client/dragobjects.h"

#include "platform/com/unknown.h"

#include <new>

namespace qvftp {

namespace {

// One set of counts shared by all objects here; as a function-local static it is created on first
// use, so no start-up order matters.
kv::com::ModuleCounts& doCounts()
{
    static kv::com::ModuleCounts counts;
    return counts;
}

FORMATETC doHdrop()
{
    return FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// Aspect and medium are bit masks, so a request that accepts several media, such as TYMED_HGLOBAL
// | TYMED_ISTREAM, still matches.
bool doIsHdrop(const FORMATETC* f)
{
    return f && f->cfFormat == CF_HDROP && (f->dwAspect & DVASPECT_CONTENT) && (f->tymed & TYMED_HGLOBAL);
}

// Enumerates the single format of the data object. m_pos is 0 before that entry and 1 after it.
class DoFormats final : public kv::com::SingleInterfaceObject<IEnumFORMATETC, IID_IEnumFORMATETC> {
public:
    explicit DoFormats(ULONG pos = 0) : SingleInterfaceObject(doCounts()), m_pos(pos) {}
    HRESULT STDMETHODCALLTYPE Next(ULONG celt, FORMATETC* out, ULONG* fetched) override
    {
        if (!out)
            return E_POINTER;
        ULONG n = 0;
        while (n < celt && m_pos < 1) {
            out[n++] = doHdrop();
            ++m_pos;
        }
        if (fetched)
            *fetched = n;
        // S_FALSE tells the caller that it got fewer entries than it asked for: Next(3) from the
        // start stores one, reports 1 in `fetched` and returns S_FALSE.
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override
    {
        m_pos = m_pos + celt > 1 ? 1 : m_pos + celt;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        m_pos = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** out) override
    {
        if (!out)
            return E_POINTER;
        // The clone continues at the same position, as COM asks. The nothrow form turns a failed
        // allocation into an error code, because no exception may cross a COM call.
        auto* e = new (std::nothrow) DoFormats(m_pos);
        if (!e)
            return E_OUTOFMEMORY;
        e->AddRef();
        *out = e;
        return S_OK;
    }

private:
    ULONG m_pos;
};

// Hands out the paths as a CF_HDROP block. Requests made before the drop get the names without a
// fetch; the first one after dropCommitted runs m_render, and its outcome decides all later
// requests.
class TFileDataObject final : public kv::com::SingleInterfaceObject<IDataObject, IID_IDataObject> {
public:
    TFileDataObject(std::vector<std::string> paths, DragFlags& flags, std::function<bool()> render)
        : SingleInterfaceObject(doCounts()), m_paths(std::move(paths)), m_flags(flags), m_render(std::move(render))
    {
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (!medium)
            return E_POINTER;
        *medium = STGMEDIUM{TYMED_NULL, 0, nullptr};
        if (!doIsHdrop(format) || m_paths.empty())
            return DV_E_FORMATETC;
        // The files are fetched once, when the receiver first reads them after the drop.
        if (m_flags.dropCommitted && !m_rendered) {
            // Set before the call, so a request that arrives while m_render is still running does
            // not start a second fetch. A failure is remembered in m_renderOk and not tried again;
            // an empty m_render counts as success.
            m_rendered = true;
            m_renderOk = !m_render || m_render();
        }
        if (!m_renderOk)
            return DV_E_FORMATETC;
        HGLOBAL block = kv::ui::dragdrop::makeDropFiles(m_paths);
        if (!block)
            return E_OUTOFMEMORY;
        // The release pointer was left null above, so the receiver frees the block itself through
        // ReleaseStgMedium. A new block is made for each request for that reason.
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override
    {
        // The flag follows the latest query: a receiver that asks for another format and then for
        // the file list leaves it false.
        if (doIsHdrop(format)) {
            m_flags.renderedElsewhere = false;
            return S_OK;
        }
        m_flags.renderedElsewhere = true;
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override
    {
        if (!in || !out)
            return E_POINTER;
        *out = *in;
        out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Only reading is offered; SetData is not implemented, so there are no formats to list for
        // the other direction.
        if (direction != DATADIR_GET)
            return E_NOTIMPL;
        auto* e = new (std::nothrow) DoFormats();
        if (!e)
            return E_OUTOFMEMORY;
        e->AddRef();
        *out = e;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** out) override
    {
        if (out)
            *out = nullptr;
        return OLE_E_ADVISENOTSUPPORTED;
    }

private:
    std::vector<std::string> m_paths;
    DragFlags& m_flags;
    std::function<bool()> m_render;
    // m_renderOk starts true so that requests before the drop are answered.
    bool m_rendered = false, m_renderOk = true;
};

class TFileDropSource final : public kv::com::SingleInterfaceObject<IDropSource, IID_IDropSource> {
public:
    TFileDropSource(DragFlags& flags, bool registrationTarget)
        : SingleInterfaceObject(doCounts()), m_flags(flags), m_target(registrationTarget)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escapePressed, DWORD keyState) override
    {
        // In registration-target mode the very first query ends the drag, before buttons or keys
        // are looked at.
        if (m_target)
            return DRAGDROP_S_CANCEL;
        if (keyState & MK_LBUTTON)
            return escapePressed ? DRAGDROP_S_CANCEL : S_OK;
        // Must be set before the return: the drop that follows makes the receiver call GetData,
        // which fetches the files only when it sees this flag.
        m_flags.dropCommitted = true;
        return DRAGDROP_S_DROP;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return S_OK; }

private:
    DragFlags& m_flags;
    bool m_target;
};

// Keeps a reference to the dragged data object from DragEnter until DragLeave or Drop. A null
// m_data means that the drag offers no file list, and the other methods answer from that without
// asking the source again.
class TFileDropTarget final : public kv::com::SingleInterfaceObject<IDropTarget, IID_IDropTarget> {
public:
    TFileDropTarget(DroppedFiles dropped, DragFlags* flags, std::function<bool()> pathsNotNeeded)
        : SingleInterfaceObject(doCounts()), m_dropped(std::move(dropped)), m_flags(flags),
          m_pathsNotNeeded(std::move(pathsNotNeeded))
    {
    }
    ~TFileDropTarget() override { forget(); }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        // Releases what an earlier drag may have left, so a DragEnter without a preceding
        // DragLeave does not leak a reference.
        forget();
        FORMATETC f = doHdrop();
        if (data && data->QueryGetData(&f) == S_OK) {
            m_data = data;
            m_data->AddRef();
        }
        if (effect)
            *effect = m_data ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override
    {
        if (effect)
            *effect = m_data ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override
    {
        forget();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD keys, POINTL pt, DWORD* effect) override
    {
        if (!m_data) {
            if (effect)
                *effect = DROPEFFECT_NONE;
            return S_OK;
        }
        // The reference moves to a local and the member is cleared first, so a forget() that runs
        // during the calls below cannot release it a second time.
        IDataObject* data = m_data;
        m_data = nullptr;
        FORMATETC f = doHdrop();
        STGMEDIUM m{};
        std::vector<std::string> paths;
        const bool named = m_pathsNotNeeded && m_pathsNotNeeded();
        if (!named && SUCCEEDED(data->GetData(&f, &m))) {
            paths = kv::ui::dragdrop::readDropFiles(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        // The paths are copies by now, so the source's object is let go before the callback, which
        // may take long.
        data->Release();
        DWORD answer = effect ? *effect : DROPEFFECT_NONE;
        // With `named` the callback runs with an empty list and finds the items by other means;
        // without it an empty list means there is nothing to hand on.
        if (m_dropped && (named || !paths.empty()))
            m_dropped(paths, keys, answer, pt);
        if (effect)
            *effect = answer;
        if (m_flags)
            m_flags->ownDrop = true;
        return S_OK;
    }

private:
    void forget()
    {
        if (m_data)
            m_data->Release();
        m_data = nullptr;
    }
    DroppedFiles m_dropped;
    DragFlags* m_flags;
    std::function<bool()> m_pathsNotNeeded;
    IDataObject* m_data = nullptr;
};

} // namespace

// Returns null when the object cannot be allocated.
IDataObject* newFileDataObject(std::vector<std::string> paths, DragFlags& flags, std::function<bool()> render)
{
    auto* o = new (std::nothrow) TFileDataObject(std::move(paths), flags, std::move(render));
    if (o)
        o->AddRef();
    return o;
}

IDropSource* newFileDropSource(DragFlags& flags, bool registrationTarget)
{
    auto* o = new (std::nothrow) TFileDropSource(flags, registrationTarget);
    if (o)
        o->AddRef();
    return o;
}

IDropTarget* newFileDropTarget(DroppedFiles dropped, DragFlags* flags, std::function<bool()> pathsNotNeeded)
{
    auto* o = new (std::nothrow) TFileDropTarget(std::move(dropped), flags, std::move(pathsNotNeeded));
    if (o)
        o->AddRef();
    return o;
}

} // namespace qvftp
