// The display engine's objects and its module exports.

#include "viewer/Q7rmdisp/dispengine.h"

#include "viewer/Q7rmdisp/dispscale.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/ui/bitmap.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Renders a page as bitmap tiles for a COM client and exports the entry points that create and
// register the server. DllGetClassObject hands out a factory, and the interface requested from it
// decides whether a page server or a display is made. A display copies the page's pixels into
// memory in load, and the later size, grid and tile calls work from that copy and the stored
// scale. A caller sets the document and scale, asks for the grid with GetImageCount, then fetches
// its tiles with AskImage. The objects and server locks share one count, which DllCanUnloadNow
// consults.
kv::com::ModuleCounts g_counts;

// Lets callers pass null when they don't want the detail code.
void put(int* detail, int value)
{
    if (detail)
        *detail = value;
}

class CPageServer final : public kv::com::SingleInterfaceObject<IKvPageServer, IID_IKvPageServer> {
public:
    CPageServer() : SingleInterfaceObject(g_counts) {}
    // The main window is kept for nothing but the record: the engine shows no window of its own.
    HRESULT STDMETHODCALLTYPE SetMainWindow(HWND window, DWORD* detail) override
    {
        m_window = window;
        // The detail is a DWORD here, so put, which takes an int pointer, can't be used.
        if (detail)
            *detail = 0;
        return S_OK;
    }

private:
    HWND m_window = 0;
};

// Holds one reference on its page from SetDocument until the page is replaced or the display is
// destroyed.
class CDisplay final : public kv::com::SingleInterfaceObject<IKvDisplay, IID_IKvDisplay> {
public:
    CDisplay() : SingleInterfaceObject(g_counts) {}
    ~CDisplay() override
    {
        if (m_page)
            m_page->Release();
    }

    HRESULT STDMETHODCALLTYPE SetDocument(IImagePage* page, int* detail) override
    {
        // A null page is refused before anything changes, so the previous page and its pixels stay
        // in use.
        if (!page) {
            put(detail, kDispArgument);
            return E_FAIL;
        }
        // The new page is referenced before the old one is released. If both are the same object,
        // the reverse order could drop its last reference and leave m_page dangling.
        page->AddRef();
        if (m_page)
            m_page->Release();
        m_page = page;
        // The new page is kept even when reading it fails, so a later ResetDocument can try it
        // again.
        return ResetDocument(detail);
    }

    HRESULT STDMETHODCALLTYPE ResetDocument(int* detail) override
    {
        if (!m_page) {
            put(detail, kDispNone);
            return E_FAIL;
        }
        const int r = load();
        put(detail, r);
        return r == kDispOk ? S_OK : E_FAIL;
    }

    HRESULT STDMETHODCALLTYPE GetMinimumScale(int* scale, int* detail) override
    {
        // A missing output pointer is reported as kDispArgument even when there is no page either;
        // kDispNone means the pointer was fine but no raster is loaded.
        if (!scale || !ready(detail))
            return fail(detail, scale ? kDispNone : kDispArgument);
        *scale = kv::disp::minimumScale(m_raster.displayedWidth(), m_raster.displayedHeight());
        put(detail, kDispOk);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetScale(const SIZE* reduction, const SIZE* enlargement, int* detail) override
    {
        // All four terms must be at least 1 and are checked before any is stored, so a refused
        // call leaves the old scale whole. The stored grid isn't recomputed here: call
        // GetImageCount again before asking for tiles at the new scale.
        if (!reduction || !enlargement || reduction->cx < 1 || reduction->cy < 1 || enlargement->cx < 1 ||
            enlargement->cy < 1)
            return fail(detail, kDispArgument);
        m_scale.reduction = {int(reduction->cx), int(reduction->cy)};
        m_scale.enlargement = {int(enlargement->cx), int(enlargement->cy)};
        put(detail, kDispOk);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetScale(SIZE* reduction, SIZE* enlargement, int* detail) override
    {
        if (!reduction || !enlargement)
            return fail(detail, kDispArgument);
        *reduction = {m_scale.reduction.x, m_scale.reduction.y};
        *enlargement = {m_scale.enlargement.x, m_scale.enlargement.y};
        put(detail, kDispOk);
        return S_OK;
    }

    // Converts the box in place with the stored scale alone, so it works before a page is loaded.
    HRESULT STDMETHODCALLTYPE ChangeZahyou(RECT* box, int* detail) override
    {
        if (!box)
            return fail(detail, kDispArgument);
        *box = kv::disp::pageToView(*box, m_scale);
        put(detail, kDispOk);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetImageViewSize(SIZE* size, const SIZE* reduction, const SIZE* enlargement, int,
                                               int* detail) override
    {
        if (!size)
            return fail(detail, kDispArgument);
        if (!ready(detail))
            return fail(detail, kDispNone);
        kv::disp::Scale s = m_scale;
        // A trial scale leaves m_scale untouched. It starts from the default Scale, not the
        // current one, and terms below 1 are raised to 1: a reduction of (0, 2) is used as (1, 2).
        if (reduction || enlargement) {
            s = {};
            if (reduction)
                s.reduction = {int(std::max<LONG>(reduction->cx, 1)), int(std::max<LONG>(reduction->cy, 1))};
            if (enlargement)
                s.enlargement = {int(std::max<LONG>(enlargement->cx, 1)), int(std::max<LONG>(enlargement->cy, 1))};
        }
        *size = kv::disp::viewSize(m_raster.displayedWidth(), m_raster.displayedHeight(), s);
        put(detail, kDispOk);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetImageCount(const RECT* asked, RECT* covered, int* rows, int* columns, int* tileWidth,
                                            int* tileHeight, int* detail) override
    {
        if (!asked || !covered || !rows || !columns || !tileWidth || !tileHeight)
            return fail(detail, kDispArgument);
        if (!ready(detail))
            return fail(detail, kDispNone);
        // The grid is remembered because AskImage takes only a column and row and looks up their
        // rectangle in it.
        m_grid = kv::disp::tileGrid(*asked, viewSize());
        *covered = m_grid.covered;
        *rows = m_grid.rows;
        *columns = m_grid.columns;
        *tileWidth = m_grid.tileWidth;
        *tileHeight = m_grid.tileHeight;
        put(detail, kDispOk);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AskFixedPalette(HPALETTE* palette, int* detail) override
    {
        // The handle is cleared so that a caller ignoring the failure doesn't pick up a stale
        // value.
        if (palette)
            *palette = 0;
        return fail(detail, kDispNone);
    }
    HRESULT STDMETHODCALLTYPE AskOriginalPalette(HPALETTE* palette, int* detail) override
    {
        return AskFixedPalette(palette, detail);
    }

    HRESULT STDMETHODCALLTYPE AskImage(CBitmap** bitmap, int, int column, int row, RECT* source, POINT* destination,
                                       int* detail) override
    {
        if (!bitmap || !source || !destination)
            return fail(detail, kDispArgument);
        *bitmap = nullptr;
        if (!ready(detail))
            return fail(detail, kDispNone);
        // The rectangle is in view coordinates. One from (256, 0) to (512, 256) gives a 256 by 256
        // bitmap, source (0, 0, 256, 256) and destination (256, 0).
        const RECT r = kv::disp::tileRect(m_grid, column, row);
        const int w = int(r.right - r.left), h = int(r.bottom - r.top);
        if (w <= 0 || h <= 0)
            return fail(detail, kDispArgument);
        // The smart pointer frees the bitmap on each failure path; ownership passes to the caller
        // only at release, and until then *bitmap stays null.
        auto tile = std::unique_ptr<CBitmap>(new (std::nothrow) CBitmap);
        if (!tile || !tile->CreateCompatibleBitmap(w, h))
            return fail(detail, kDispNoMemory);
        // The span treats the bitmap as w * h consecutive 32-bit pixels from row 0, so its rows
        // must follow each other without padding.
        if (!kv::disp::renderArea(m_raster, m_scale, r, std::span<uint32_t>(tile->Row(0), size_t(w) * size_t(h))))
            return fail(detail, kDispArgument);
        *source = {0, 0, w, h};
        *destination = {r.left, r.top};
        *bitmap = tile.release();
        put(detail, kDispOk);
        return S_OK;
    }

private:
    static HRESULT fail(int* detail, int code)
    {
        put(detail, code);
        return E_FAIL;
    }
    // True only after a load that ran to its end, since load empties the raster first and fills it
    // last.
    bool ready(int*) const { return m_raster.valid(); }
    SIZE viewSize() const
    {
        return kv::disp::viewSize(m_raster.displayedWidth(), m_raster.displayedHeight(), m_scale);
    }

    // Reads the page's header, colour table, rotation and rows.
    int load()
    {
        // Emptied first, so that any early return leaves the display without a page, and so that
        // the raster doesn't refer to m_rows or m_palette while they are replaced.
        m_raster = {};
        SIZE size{};
        DWORD bits = 0, colours = 0, rotation = 0;
        m_page->GetSize(&size, FALSE);
        m_page->GetBitCount(&bits);
        m_page->GetColorCount(&colours);
        m_page->GetRotation(&rotation);
        if (size.cx <= 0 || size.cy <= 0)
            return kDispBroken;
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
            return kDispArgument;
        m_palette.clear();
        if (bits <= 8) {
            RGBQUAD* table = nullptr;
            m_page->GetPalette(&table);
            // A colour count of 0 means a full table. A 4-bit page reporting 10 colours has 10
            // entries copied, and indexes 10 to 15 are then filled with black.
            const DWORD n = colours ? std::min<DWORD>(colours, 256) : (1u << bits);
            if (!table)
                return kDispBroken;
            m_palette.assign(table, table + n);
            // Indexes beyond a short table show black, as a display does.
            m_palette.resize(size_t(1) << bits, RGBQUAD{0, 0, 0, 0});
        }
        const size_t stride = kv::disp::dibStride(int(size.cx), int(bits));
        // Not cleared first: the page object writes every row, and a 26 MB colour page cleared
        // only to be overwritten costs a pass over memory for nothing.
        m_rows.reset();
        // Multiplied as size_t, since the byte count of a large page could exceed an int.
        const size_t bytes = stride * size_t(size.cy);
        try {
            m_rows = std::make_unique_for_overwrite<uint8_t[]>(bytes);
        } catch (const std::bad_alloc&) {
            return kDispNoMemory;
        }
        RECT all{0, 0, size.cx, size.cy};
        DWORD d = 0;
        if (m_page->ReadImage(&all, m_rows.get(), 0, &d) != S_OK)
            return kDispBroken;
        m_raster.width = int(size.cx);
        m_raster.height = int(size.cy);
        m_raster.bitCount = int(bits);
        m_raster.stride = stride;
        m_raster.rows = std::span<const uint8_t>(m_rows.get(), bytes);
        m_raster.palette = m_palette;
        // Whole turns are dropped: 450 becomes 90.
        m_raster.rotation = int(rotation % 360);
        return m_raster.valid() ? kDispOk : kDispBroken;
    }

    IImagePage* m_page = nullptr;
    // m_raster.rows is a view into this buffer, not a copy, so the buffer must outlive its use
    // there.
    std::unique_ptr<uint8_t[]> m_rows;
    std::vector<RGBQUAD> m_palette;
    kv::disp::PageRaster m_raster;
    kv::disp::Scale m_scale;
    // Result of the last successful GetImageCount; neither SetScale nor a reload updates it.
    kv::disp::TileGrid m_grid;
};

class CDisplayFactory final : public kv::com::SingleInterfaceObject<IClassFactory, IID_IClassFactory> {
public:
    CDisplayFactory() : SingleInterfaceObject(g_counts) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Aggregation isn't supported, so an outer object is refused.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The casts keep a failed allocation null, so one check after the branches covers both
        // classes.
        IUnknown* made = nullptr;
        if (riid == IID_IKvPageServer)
            made = static_cast<IKvPageServer*>(new (std::nothrow) CPageServer);
        else if (riid == IID_IKvDisplay)
            made = static_cast<IKvDisplay*>(new (std::nothrow) CDisplay);
        else
            return E_NOINTERFACE;
        if (!made)
            return E_OUTOFMEMORY;
        // The temporary reference keeps the object alive during QueryInterface. Releasing it
        // leaves the caller's reference in charge, or drops the object if the query failed.
        made->AddRef();
        const HRESULT hr = made->QueryInterface(riid, ppv);
        made->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        // A lock keeps the module loaded even while no objects exist.
        g_counts.lock(lock != FALSE);
        return S_OK;
    }
};

} // namespace

KV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(clsid == CLSID_KvDisplayEngine))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CDisplayFactory;
    if (!factory)
        return E_OUTOFMEMORY;
    // Same pattern as in CreateInstance: if riid isn't supported, the Release disposes of the
    // factory.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

KV_EXPORT HRESULT DllCanUnloadNow()
{
    return g_counts.canUnloadNow();
}

KV_EXPORT HRESULT DllRegisterServer()
{
    // The function's own address identifies this module, so the path registered is the library's
    // and not that of the program that loaded it.
    const std::string path = kv::com::modulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)).string();
    if (path.empty())
        return E_UNEXPECTED;
    // "Apartment" has COM run calls to an object on the thread of the apartment that created it,
    // which matters because the display's members have no locking.
    return kv::com::registerInprocServer(kKvDisplayEngineClassKey, "Kelvara display engine", path, "Apartment");
}

KV_EXPORT HRESULT DllUnregisterServer()
{
    return kv::com::unregisterInprocServer(kKvDisplayEngineClassKey);
}
