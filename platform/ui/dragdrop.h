#pragma once
// OLE drag and drop over Qt: COM-style data objects, drop sources and drop targets, the clipboard
// format table, DoDragDrop and RegisterDragDrop.
//
// Formats are the Windows numbers: CF_TEXT (1), CF_HDROP (15) and names registered per process
// (RegisterClipboardFormat, 0xC000 and up, the same number for the same name ignoring case).
// Data travels in global memory blocks (platform/memory) as TYMED_HGLOBAL media with the bytes
// the formats define; a receiver owns what GetData hands it and frees it with ReleaseStgMedium.
//
// At the Qt boundary (dragging to or from another program):
//   - CF_HDROP and "Shell IDList Array" travel as text/uri-list of local files;
//   - CF_TEXT as text/plain;
//   - CF_DIB (a packed DIB) offered by a drag of ours as image/png;
//   - any other named format as the MIME type application/x-qt-windows-mime;value="<name>" with
//     the format's bytes.
// The data a drag offers is rendered late: the bytes are asked of the data object only when the
// receiver reads them at the drop (QMimeData::retrieveData), so a source that fetches its files on
// DRAGDROP_S_DROP has them in place before the receiver copies them. A registered target of the
// program that drags is handed the drag's own data object, as within one process under OLE: what
// it reads is rendered then, and nothing before. The source is held only while DoDragDrop runs.
//
// Targets are registered per window handle (a platform/ui/mfc window). DoDragDrop runs the source's
// QueryContinueDrag / GiveFeedback protocol and the target's DragEnter / DragOver / DragLeave / Drop
// calls as Windows does. A test installs a drag hand: a script of mouse and key steps that
// DoDragDrop plays instead of a real drag, against the registered targets of this process.

#include "platform/base/wintypes.h"
#include "platform/com/unknown.h"

#include <functional>
#include <string>
#include <vector>

class QWidget;

using CLIPFORMAT = WORD;

inline constexpr CLIPFORMAT CF_TEXT = 1;
inline constexpr CLIPFORMAT CF_DIB = 8;
inline constexpr CLIPFORMAT CF_HDROP = 15;

inline constexpr DWORD TYMED_NULL = 0;
inline constexpr DWORD TYMED_HGLOBAL = 1;
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD DATADIR_GET = 1;
inline constexpr DWORD DATADIR_SET = 2;

inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;
inline constexpr DWORD DROPEFFECT_MOVE = 2;
inline constexpr DWORD DROPEFFECT_LINK = 4;

// Key-state bits, shared with the window layer's mouse messages.
#ifndef KV_MK_DEFINED
#define KV_MK_DEFINED
inline constexpr UINT MK_LBUTTON = 0x0001;
inline constexpr UINT MK_RBUTTON = 0x0002;
inline constexpr UINT MK_SHIFT = 0x0004;
inline constexpr UINT MK_CONTROL = 0x0008;
#endif

inline constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
inline constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;
inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100u);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101u);
inline constexpr HRESULT DRAGDROP_E_INVALIDHWND = static_cast<HRESULT>(0x80040102u);
inline constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
inline constexpr HRESULT DATA_S_SAMEFORMATETC = 0x00040130;
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003u);

inline constexpr IID IID_IEnumFORMATETC = kv::com::guid("{00000103-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDropSource = kv::com::guid("{00000121-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDataObject = kv::com::guid("{0000010E-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDropTarget = kv::com::guid("{00000122-0000-0000-C000-000000000046}");

// Field layout of the 32-bit Windows records: FORMATETC 20 bytes, STGMEDIUM 12 bytes. The target
// device and release object are pointer-sized on this machine and are never stored.
struct DVTARGETDEVICE;
struct FORMATETC {
    CLIPFORMAT cfFormat;
    DVTARGETDEVICE* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};
struct STGMEDIUM {
    DWORD tymed;
    HGLOBAL hGlobal;
    IUnknown* pUnkForRelease;
};
struct POINTL {
    LONG x, y;
};

// The Windows DROPFILES header; the file names follow it, each zero-terminated, then one more
// zero. Names are UTF-8 here (fWide 0).
#pragma pack(push, 1)
struct DROPFILES {
    DWORD pFiles;
    LONG ptX, ptY;
    BOOL fNC;
    BOOL fWide;
};
#pragma pack(pop)
static_assert(sizeof(DROPFILES) == 20);

struct IEnumFORMATETC : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, FORMATETC* out, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** out) = 0;

protected:
    ~IEnumFORMATETC() = default;
};

struct IAdviseSink;
struct IEnumSTATDATA;

struct IDataObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE DUnadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** out) = 0;

protected:
    ~IDataObject() = default;
};

struct IDropSource : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escapePressed, DWORD keyState) = 0;
    virtual HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) = 0;

protected:
    ~IDropSource() = default;
};

struct IDropTarget : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) = 0;
    virtual HRESULT STDMETHODCALLTYPE DragOver(DWORD keyState, POINTL pt, DWORD* effect) = 0;
    virtual HRESULT STDMETHODCALLTYPE DragLeave() = 0;
    virtual HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) = 0;

protected:
    ~IDropTarget() = default;
};

// Format numbers by name; 0 for an empty name.
UINT RegisterClipboardFormat(const char* name);
// The registered name of a format ("" for the built-in ones).
std::string clipboardFormatName(UINT format);

// Frees the medium's block, or hands it to its release object.
void ReleaseStgMedium(STGMEDIUM* medium);

// S_OK; DRAGDROP_E_INVALIDHWND for a handle that is no window, DRAGDROP_E_ALREADYREGISTERED when
// the window has a target. The window holds a reference until RevokeDragDrop or its destruction.
HRESULT RegisterDragDrop(HWND window, IDropTarget* target);
HRESULT RevokeDragDrop(HWND window);

// Runs a drag: DRAGDROP_S_DROP with the target's effect, or DRAGDROP_S_CANCEL with
// DROPEFFECT_NONE. E_INVALIDARG without data or source.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);

namespace kv::ui::dragdrop {

// The registered target of a window, or null.
IDropTarget* targetOf(HWND window);

// The drag events of a widget that a registered window does not own reach that window's target as
// its own, with points in the widget's coordinates. The forwarding is a child of the widget and ends
// with it; while the window is not registered the widget's events go on as if nothing watched them.
void forwardDragEvents(QWidget* widget, HWND window);

// One step of a scripted drag: the pointer moves over a window (0: over nothing) with the keys
// held (MK_* bits; without MK_LBUTTON the button has been released), and Escape may be pressed.
struct HandStep {
    HWND over = 0;
    DWORD keys = MK_LBUTTON;
    bool escape = false;
    POINTL pt{0, 0};
};
// Installs the script the next drags play (empty: real drags again). Each drag plays the whole
// script; a drag whose script ends with the button held ends as cancelled.
void setDragHand(std::vector<HandStep> script);

// An enumerator of the formats given (IEnumFORMATETC), for a data object's EnumFormatEtc. The caller
// owns the one reference it holds.
IEnumFORMATETC* makeFormatList(std::vector<FORMATETC> formats);

// A DROPFILES block of the paths in a new global block (0 when memory runs out), and the paths of
// one (empty for a block that is too short or not terminated).
HGLOBAL makeDropFiles(const std::vector<std::string>& paths);
std::vector<std::string> readDropFiles(HGLOBAL block);

// What a window that takes dropped files (CF_HDROP) answers a drag: a copy while the data brings
// files, nothing otherwise; each effect within those the source allows. A drop target calls these
// from its IDropTarget members.
class FileDrop {
public:
    void enter(IDataObject* data, DWORD* effect);
    void over(DWORD* effect) const;
    void leave() { m_files = false; }
    // The files of the drop, in the order it gives them (empty when it brings none).
    std::vector<std::string> drop(IDataObject* data, DWORD* effect);

private:
    bool m_files = false;
};

} // namespace kv::ui::dragdrop
