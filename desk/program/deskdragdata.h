#pragma once
// The desk's objects of the drag-and-drop layer: the data a drag of desk documents offers (the
// private format "Kelvara" for desk targets, and the file list rendered late, only when a target
// outside the desk asks for it, as multi-page TIFFs), the drop source of that drag, and the paper
// view's drop target, which hands the calls to DeskDrag.

#include "desk/program/deskdrag.h"
#include "desk/program/deskexport.h"
#include "platform/ui/dragdrop.h"

#include <functional>
#include <string>
#include <vector>

namespace kvraman {

UINT deskDataFormat();

class DeskDragData final : public IDataObject {
public:
    explicit DeskDragData(std::function<ExportResult()> render) : m_render(std::move(render)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override;
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override;
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

    // The files made for the drag (empty until a target asked), and the export's error.
    const ExportResult& exported() const { return m_exported; }

private:
    ~DeskDragData() = default;
    std::function<ExportResult()> m_render;
    ExportResult m_exported;
    bool m_rendered = false;
    ULONG m_refs = 1;
};

// Ends the drag when the button goes up, cancels on Escape, and keeps the last effect.
class DeskDropSource final : public IDropSource {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override;
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override;
    DWORD lastEffect() const { return m_effect; }

private:
    DWORD m_effect = DROPEFFECT_NONE;
};

// The paper view's target. Points arrive in the paper widget's coordinates (the whole paper);
// `scroll` gives the scroll position, `tileAt` the tile under a paper point, `importFiles` runs
// the import of dropped files after the drop has returned (the main frame's message 1547).
class DeskDropTarget final : public IDropTarget {
public:
    explicit DeskDropTarget(DeskDrag& drag) : m_drag(drag) {}
    std::function<POINT()> scroll;
    std::function<DeskTile*(POINT)> tileAt;
    std::function<void(std::vector<std::string>)> importFiles;
    std::function<uint32_t()> now;
    // The outlines moved, appeared or went: the paper repaints them.
    std::function<void()> feedbackChanged;
    uint32_t doubleClickMs = 500;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL pt, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;
    // The drag over again at the cursor's last client position (the window's repeat while the
    // cursor rests in the scroll zone); true while the paper still scrolls.
    bool repeatDragOver();

private:
    POINT client(POINTL pt);
    DeskDrag& m_drag;
    POINT m_lastClient{0, 0};
};

} // namespace kvraman
