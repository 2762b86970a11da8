// CFtpToolbar: the band the folder view can dock above itself in its browser's frame.
#include "ftp/shellfolder/objects.h"
#include "ftp/shellfolder/uiobjects.h"
#include "platform/ui/mfc/docview.h"

#include <QPainter>
#include <QWidget>

namespace kvraftp {

namespace band {

// Thickness in pixels of the strip requested along the top edge, and the height given to the
// band's window.
constexpr LONG kBandHeight = 50;

class CFtpToolbar;

// The band's window: red, with "IDockingWindow" centred; its commands go to the command window.
class ToolbarWindow final : public kv::ui::mfc::View {
public:
    explicit ToolbarWindow(CFtpToolbar* owner) : m_owner(owner) {}
    void OnDraw(QPainter& painter) override
    {
        QRect r = painter.viewport();
        painter.fillRect(r, QColor(192, 0, 0));
        painter.setPen(Qt::black);
        painter.drawText(r, Qt::AlignCenter, QStringLiteral("IDockingWindow"));
    }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    // Not counted. The toolbar owns this window through m_window and destroys it first in its
    // destructor, so the pointer stays valid as long as the window lives.
    CFtpToolbar* m_owner;
};

// A COM object with one reference count behind three interfaces. The host gives it a site with
// SetSite. ShowDW then creates the window on first use, negotiate() reserves the strip in the
// frame, and ResizeBorderDW repeats the negotiation when the border changes. CloseDW gives the
// space back and drops both window and site.
class CFtpToolbar final : public IDockingWindow, public IInputObject, public IObjectWithSite {
public:
    CFtpToolbar(IUnknown* view, HWND commandWindow, FtpViewLink* link)
        : m_view(view), m_commands(commandWindow), m_link(link)
    {
        moduleCounts().objectCreated();
        if (m_view)
            m_view->AddRef();
    }
    virtual ~CFtpToolbar()
    {
        // The window goes before the site and view are released, because a message sent during its
        // destruction still reaches onMessage, which uses m_site.
        m_window.reset();
        if (m_site)
            m_site->Release();
        if (m_view)
            m_view->Release();
        moduleCounts().objectDestroyed();
    }

    // IUnknown, shared by the three tables.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // Each cast selects the base whose table matches the requested interface. IUnknown is
        // always answered through IDockingWindow, so callers comparing IUnknown pointers see one
        // identity.
        if (riid == IID_IUnknown || riid == IID_IOleWindow || riid == IID_IDockingWindow)
            *ppv = static_cast<IDockingWindow*>(this);
        else if (riid == IID_IInputObject)
            *ppv = static_cast<IInputObject*>(this);
        else if (riid == IID_IObjectWithSite)
            *ppv = static_cast<IObjectWithSite*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is kept in a local because m_refs no longer exists after the delete.
        ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }

    HRESULT GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = m_window ? m_window->GetSafeHwnd() : 0;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    HRESULT ShowDW(BOOL show) override
    {
        // The window is created lazily, since its parent is known only once a site has been set.
        if (!m_window && m_site) {
            HWND parent = 0;
            if (SUCCEEDED(m_site->GetWindow(&parent))) {
                auto* p = kv::ui::mfc::Wnd::FromHandle(parent);
                auto w = std::make_unique<ToolbarWindow>(this);
                if (!p || !w->Create(p->widget()))
                    return E_FAIL;
                w->MoveWindow(0, 0, 0, 0);
                // Stored before negotiating, so a site that calls ResizeBorderDW from inside the
                // negotiation finds this window and doesn't cause a second one to be created.
                m_window = std::move(w);
                negotiate(m_site, nullptr);
            }
        }
        if (m_window && m_site) {
            if (show) {
                // m_rect holds a width and height in right and bottom, which is what MoveWindow
                // takes.
                m_window->MoveWindow(m_rect.left, m_rect.top, m_rect.right, m_rect.bottom);
                m_window->ShowWindow(SW_SHOW);
            } else {
                m_window->ShowWindow(SW_HIDE);
                // Four zero widths hand the strip back to the frame, so that its view can use the
                // area again.
                RECT none{0, 0, 0, 0};
                m_site->SetBorderSpaceDW(static_cast<IDockingWindow*>(this), &none);
            }
        }
        return S_OK;
    }
    HRESULT CloseDW(DWORD) override
    {
        // Must run while m_site is still set, since hiding is what returns the border space.
        ShowDW(FALSE);
        m_window.reset();
        if (m_site) {
            m_site->Release();
            m_site = nullptr;
        }
        return S_OK;
    }
    HRESULT ResizeBorderDW(const RECT* border, IUnknown* site, BOOL) override
    {
        IDockingWindowSite* use = nullptr;
        if (site) {
            if (FAILED(site->QueryInterface(IID_IDockingWindowSite, reinterpret_cast<void**>(&use))) || !use)
                return E_FAIL;
        } else if (m_site) {
            use = m_site;
            // Balances the Release below, which in the other branch drops the reference obtained
            // from QueryInterface.
            use->AddRef();
        } else {
            return E_FAIL;
        }
        bool ok = negotiate(use, border);
        use->Release();
        if (!ok)
            return E_FAIL;
        ShowDW(TRUE);
        return S_OK;
    }

    HRESULT UIActivateIO(BOOL activate, MSG*) override
    {
        if (activate && m_window && m_window->widget())
            m_window->widget()->setFocus();
        return S_OK;
    }
    HRESULT HasFocusIO() override { return m_focus ? S_OK : S_FALSE; }
    HRESULT TranslateAcceleratorIO(MSG*) override { return S_FALSE; }

    HRESULT SetSite(IUnknown* site) override
    {
        if (m_site) {
            m_site->Release();
            m_site = nullptr;
        }
        // QueryInterface returns a counted reference, which is released by the next SetSite,
        // CloseDW or the destructor. A null site only detaches the old one.
        if (site)
            site->QueryInterface(IID_IDockingWindowSite, reinterpret_cast<void**>(&m_site));
        return S_OK;
    }
    HRESULT GetSite(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return m_site ? m_site->QueryInterface(riid, out) : E_FAIL;
    }

    // The band's window messages: focus goes to the site and the view; commands to the command
    // window.
    LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled)
    {
        handled = true;
        switch (msg) {
        case WM_SETFOCUS:
        case WM_KILLFOCUS: {
            // Updated before anyone is told, so a site that calls HasFocusIO from within the
            // notification gets the new state.
            m_focus = msg == WM_SETFOCUS;
            IInputObjectSite* is = nullptr;
            if (m_site && SUCCEEDED(m_site->QueryInterface(IID_IInputObjectSite, reinterpret_cast<void**>(&is))) && is) {
                is->OnFocusChangeIS(static_cast<IDockingWindow*>(this), m_focus ? TRUE : FALSE);
                is->Release();
            }
            if (m_link)
                m_link->bandFocus(m_focus);
            return 0;
        }
        case WM_COMMAND:
            if (auto* w = kv::ui::mfc::Wnd::FromHandle(m_commands))
                return w->SendMessage(WM_COMMAND, wParam, lParam);
            return 0;
        default:
            // Tells ToolbarWindow::WindowProc to pass the message on to the base View.
            handled = false;
            return 0;
        }
    }

private:
    bool negotiate(IDockingWindowSite* site, const RECT* given)
    {
        // Read as widths per edge, not as a rectangle: 50 at the top, none at the left, right or
        // bottom.
        const RECT request{0, kBandHeight, 0, 0};
        // The cast names one base because a direct conversion to IUnknown would be ambiguous among
        // the three interfaces.
        IUnknown* self = static_cast<IDockingWindow*>(this);
        if (FAILED(site->RequestBorderSpaceDW(self, &request)) || FAILED(site->SetBorderSpaceDW(self, &request)))
            return false;
        // The caller's border wins; without one the site is asked. A border of left 10, top 0,
        // right 810, bottom 600 gives m_rect 10, 0, 800, 50.
        RECT r{};
        if (given)
            r = *given;
        else if (FAILED(site->GetBorderDW(self, &r)))
            return false;
        // left, top, width, height
        m_rect = RECT{r.left, r.top, r.right - r.left, kBandHeight};
        return true;
    }

    // Starts at 1: the creator already holds a reference and must Release it.
    std::atomic<ULONG> m_refs{1};
    IUnknown* m_view;
    HWND m_commands;
    FtpViewLink* m_link;
    IDockingWindowSite* m_site = nullptr;
    std::unique_ptr<ToolbarWindow> m_window;
    RECT m_rect{0, 0, 0, 0};
    bool m_focus = false;
};

LRESULT ToolbarWindow::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    bool handled = false;
    LRESULT r = m_owner->onMessage(msg, wParam, lParam, handled);
    return handled ? r : View::WindowProc(msg, wParam, lParam);
}

} // namespace band

IDockingWindow* newToolbar(IUnknown* view, HWND commandWindow, FtpViewLink* link)
{
    // Returns null when memory runs out; otherwise the caller owns the first reference.
    return new (std::nothrow) band::CFtpToolbar(view, commandWindow, link);
}

} // namespace kvraftp
