#pragma once
// The display engine Q7rmdisp: an in-process COM server of one class through which the image
// viewer shows pages. Two objects:
//   IKvPageServer  the application-level object: told the main window at start, kept to exit
//   IKvDisplay     one per page window: holds one page (IImagePage) and a scale, renders the page
//                  at that scale as a grid of device bitmap tiles and converts page boxes into
//                  view coordinates (arithmetic in viewer/Q7rmdisp/dispscale.h)
// Bound by slot: the virtual functions are in slot order after IUnknown's three and nothing may be
// reordered. Every operation takes as its last argument the address of the caller's detail code,
// writes it on every call (0 on success) and returns S_OK or E_FAIL.
//
// The engine reads the page's pixels once, when it is given the page (SetDocument) or told that
// the image changed (ResetDocument), and keeps them: the view never decodes the work file itself.
// The display is true colour, so there are no palettes to hand out (detail 1, "none").

#include "imaging/container/ifio/page/imagepage.h"
#include "platform/base/wintypes.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

class CBitmap;

inline constexpr CLSID CLSID_KvDisplayEngine = kv::com::guid("{4AD8CCA0-8F1E-11D4-81B2-00104B0829F2}");
inline constexpr IID IID_IKvPageServer = kv::com::guid("{4AD8CCA1-8F1E-11D4-81B2-00104B0829F2}");
inline constexpr IID IID_IKvDisplay = kv::com::guid("{4AD8CCA2-8F1E-11D4-81B2-00104B0829F2}");
inline constexpr const char* kKvDisplayEngineClassKey = "{4AD8CCA0-8F1E-11D4-81B2-00104B0829F2}";

// Detail codes.
inline constexpr int kDispOk = 0;
inline constexpr int kDispNone = 1;        // no palette; no page yet
inline constexpr int kDispArgument = 2;    // argument missing or out of range, depth not shown
inline constexpr int kDispNoMemory = 3;
inline constexpr int kDispBroken = 39321;  // the page could not be read: the viewer ends

struct IKvPageServer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetMainWindow(HWND window, DWORD* detail) = 0; // 3

protected:
    ~IKvPageServer() = default;
};

struct IKvDisplay : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetDocument(IImagePage* page, int* detail) = 0;              // 3
    virtual HRESULT STDMETHODCALLTYPE ResetDocument(int* detail) = 0;                             // 4
    virtual HRESULT STDMETHODCALLTYPE GetMinimumScale(int* scale, int* detail) = 0;               // 5
    virtual HRESULT STDMETHODCALLTYPE SetScale(const SIZE* reduction, const SIZE* enlargement, int* detail) = 0; // 6
    virtual HRESULT STDMETHODCALLTYPE GetScale(SIZE* reduction, SIZE* enlargement, int* detail) = 0;             // 7
    virtual HRESULT STDMETHODCALLTYPE ChangeZahyou(RECT* box, int* detail) = 0;                   // 8
    // Both pairs null: at the current scale; otherwise at the pairs given (a null one counts 1).
    virtual HRESULT STDMETHODCALLTYPE GetImageViewSize(SIZE* size, const SIZE* reduction, const SIZE* enlargement,
                                                       int flag, int* detail) = 0;               // 9
    virtual HRESULT STDMETHODCALLTYPE GetImageCount(const RECT* asked, RECT* covered, int* rows, int* columns,
                                                    int* tileWidth, int* tileHeight, int* detail) = 0; // 10
    virtual HRESULT STDMETHODCALLTYPE AskFixedPalette(HPALETTE* palette, int* detail) = 0;        // 11
    virtual HRESULT STDMETHODCALLTYPE AskOriginalPalette(HPALETTE* palette, int* detail) = 0;     // 12
    // One tile of the last GetImageCount: a new bitmap the caller owns (delete it), the part of it
    // to copy (source, bitmap coordinates) and where that goes in view coordinates.
    virtual HRESULT STDMETHODCALLTYPE AskImage(CBitmap** bitmap, int paletteFlag, int column, int row, RECT* source,
                                               POINT* destination, int* detail) = 0;             // 13

protected:
    ~IKvDisplay() = default;
};

inline constexpr int kKvDisplaySlots = 14;
