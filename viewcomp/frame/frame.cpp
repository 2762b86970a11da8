// The frame window object: the host protocol (host mode, window creation or adoption, the client
// with its two views and the scanner launcher), the bars and menus of each host mode, the layout
// with its splitter, the keys, and the page, zoom, rotation and delete commands.
#include "viewcomp/frame/cmdstate.h"
#include "viewcomp/frame/frame_p.h"
#include "viewcomp/frame/framedialogs.h"
#include "viewcomp/frame/manager.h"
#include "viewcomp/frame/reporter.h"
#include "viewcomp/frame/sheetdialogs_p.h"
#include "viewcomp/frame/tools.h"
#include "viewcomp/frame/transfers_p.h"
#include "viewcomp/pages/thumbview.h"

#include "platform/base/winerror.h"
#include "platform/com/winerror.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/ui/services.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QToolBar>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <tuple>

namespace ostcimgi {

using kv::ui::mfc::FrameWnd;
using kv::ui::mfc::StatusBar;
using kv::ui::mfc::ToolBar;
using kv::ui::mfc::ToolButton;
using kv::ui::mfc::ToolCombo;
using kv::ui::mfc::Wnd;

namespace {

// CreateImageFrame asks createObject for the first of these, and the constructor hands the whole
// list to the ComObject base. An interface added to the class has to be entered here as well.
constexpr IID kFrameIids[] = {IID_IImageFrame, IID_IImageFrame2, IID_IImageFrame3, IID_IImageFrame4,
                              IID_IImageWindow};
// The one style bit that CreateCWnd looks at; the other bits of the caller's style have no effect
// on the window it makes.
constexpr DWORD kWsVisible = 0x10000000;
constexpr UINT kSwpShowWindow = 0x0040;
// WS_CHILD (0x40000000) and WS_BORDER (0x00800000) of Windows in one value: the style with which
// CreateClient makes both views.
constexpr DWORD kChildBorder = 0x40800000;

// Bitmap 502: the 8 x 8 half-tone of the splitter strip, one bit per pixel, rows top down.
constexpr uchar kSplitterBitmap502[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};

// 0xAA is 10101010 and 0x55 is 01010101, so each row is shifted by one pixel against the next and
// the brush gives a chequered half-tone. Format_Mono reads the highest bit as the leftmost pixel.
// Painted white with the XOR raster operation, the set pixels turn what lies below into its
// inverse and the others leave it alone.
QBrush splitterBrush()
{
    return QBrush(Qt::white, QBitmap::fromData(QSize(8, 8), kSplitterBitmap502, QImage::Format_Mono));
}

// The frame's client area: it shows the splitter strip while a drag runs and hands the mouse and
// the keys to the frame, as the frame window's own messages did.
class FrameClient final : public QWidget {
public:
    // The frame fills these callbacks in adopt(). Each is tested before it is called, so a client
    // without them still behaves as a plain widget. They capture the frame, which therefore has to
    // outlive the events that can reach this widget.
    std::function<void(int, int)> onPress, onMove, onRelease;
    std::function<void(UINT, bool)> onKey;
    std::function<bool(int, int)> onSplitter;
    std::function<void()> onResize;
    // Left edge of the strip while a drag runs, -1 otherwise. mouseMoveEvent reads it to keep the
    // split cursor when the pointer runs ahead of the strip.
    int stripLeft = -1;

protected:
    // The client area changes with the window and with each bar shown or hidden: the views
    // follow it (their lower edges would otherwise stand under the status bar).
    void resizeEvent(QResizeEvent*) override
    {
        if (onResize)
            onResize();
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (onPress)
            onPress(e->position().toPoint().x(), e->position().toPoint().y());
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        const QPoint p = e->position().toPoint();
        if (onMove)
            onMove(p.x(), p.y());
        // Asked after onMove, because a running drag has moved the strip by then and stripLeft is
        // up to date. Mouse tracking is on, so this also runs with no button down and shows the
        // split cursor as soon as the pointer stands over the splitter.
        const bool on = onSplitter && onSplitter(p.x(), p.y());
        setCursor(on || stripLeft >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (onRelease)
            onRelease(e->position().toPoint().x(), e->position().toPoint().y());
    }
    // Turns Qt's keys into the Windows virtual key codes that keyDown expects, so that keys from
    // this widget and keys a host passes to KeyDown take the same path. Page Down, for example,
    // becomes 0x22. A key outside the table goes to QWidget, which leaves it unaccepted for the
    // parent; a new shortcut needs an entry here as well as in keyCommand.
    void keyPressEvent(QKeyEvent* e) override
    {
        UINT vk = 0;
        switch (e->key()) {
        case Qt::Key_PageUp: vk = 0x21; break;
        case Qt::Key_PageDown: vk = 0x22; break;
        case Qt::Key_End: vk = 0x23; break;
        case Qt::Key_Home: vk = 0x24; break;
        case Qt::Key_Up: vk = 0x26; break;
        case Qt::Key_Down: vk = 0x28; break;
        case Qt::Key_Delete: vk = VK_DELETE_KEY; break;
        default: QWidget::keyPressEvent(e); return;
        }
        if (onKey)
            onKey(vk, (e->modifiers() & Qt::ControlModifier) != 0);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().button());
    }

public:
    // The strip of a splitter drag at `left` (-1: none). It stands over the views' windows, drawn
    // inverted over what lies below, as the screen XOR drawing was.
    void setStrip(int left)
    {
        stripLeft = left;
        if (left < 0) {
            if (m_strip != nullptr)
                m_strip->hide();
            return;
        }
        // Made at the first drag and then kept hidden between drags. Being a child of the client,
        // it is destroyed together with it.
        if (m_strip == nullptr)
            m_strip = new Strip(this);
        m_strip->setGeometry(left, 0, kSplitterWidth, height());
        // Raised at every move, since the strip has to lie above its sibling widgets to be seen
        // over them.
        m_strip->raise();
        m_strip->show();
    }

private:
    class Strip final : public QWidget {
    public:
        explicit Strip(QWidget* parent) : QWidget(parent)
        {
            // The mouse must pass through the strip: the client below receives the moves and the
            // release that drive the drag, and would lose them to a widget lying under the
            // pointer.
            setAttribute(Qt::WA_TransparentForMouseEvents);
            // Without a background of its own the strip leaves the pixels below in place, and the
            // XOR in paintEvent needs them to invert.
            setAttribute(Qt::WA_NoSystemBackground);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p.fillRect(rect(), splitterBrush());
        }
    };
    QPointer<QWidget> m_strip;
};

// Drops one reference and clears the pointer, so that a second call on the same member does
// nothing. It suits pointers that hold a reference of their own, as the two views and the launcher
// do.
template <class T>
void release(T*& p)
{
    if (p != nullptr)
        p->Release();
    p = nullptr;
}

// Text of the status pane for pages: current 3 of 12 gives "3 / 12 ページ".
std::string pagesText(int32_t current, int32_t count)
{
    return std::to_string(current) + " / " + std::to_string(count) + " ページ";
}

} // namespace

// The host calls SetHostMode first, then CreateCWnd or CreateHWND for a window of the frame's own
// or AttachHWND for one of the host's, and CreateClient last. CreateCWnd fails without a host
// mode, and CreateClient fails at its bars without a known mode or a window. The private base
// PageToolFrame is the narrow door through which m_pageTools reaches the views, the settings and
// the bars.
class CImageFrame final : public ComObject<IImageFrame>, private PageToolFrame {
public:
    CImageFrame() : ComObject(kFrameIids) {}
    // The order matters. The settings are saved while the page list still lives, because the last
    // folder is asked from it. The notifier goes before the endpoint whose descriptor it watches.
    // An adopted window outlives the frame and must lose the handlers that capture it, while the
    // frame's own window is simply destroyed at the end.
    ~CImageFrame() override
    {
        if (m_thumbView != nullptr) {
            if (const char* folder = m_thumbView->GetFolder(); folder != nullptr && *folder != 0) {
                m_lastFolder = folder;
                // Cuts at the last slash: "/scan/in/" becomes "/scan/in". The test for a position
                // above 0 keeps the root "/" from turning into an empty text.
                if (const size_t slash = m_lastFolder.rfind('/'); slash != std::string::npos && slash > 0)
                    m_lastFolder.resize(slash); // the folder's own name, without its closing separator
            }
            if (const HostModeInfo* info = findHostMode(m_hostMode)) {
                // The folder is stored as ReadFile, which CreateClient gives back to the page list
                // at the next start. Nothing is saved when the page list was never made or the
                // host mode is unknown.
                std::snprintf(m_settings.env.options.ReadFile, sizeof m_settings.env.options.ReadFile, "%s",
                              m_lastFolder.c_str());
                (void)saveSettings(m_settings, info->mode, store(), viewerKey(), nullptr);
            }
        }
        release(m_pageView);
        release(m_thumbView);
        release(m_launcher);
        m_endpointNotifier.reset();
        m_endpoint.reset();
        m_mutex.reset();
        if (m_wnd != nullptr && m_wnd != m_own.get())
            detachHandlers();
        m_own.reset();
    }

    // ---- window ------------------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE CreateCWnd(const char* windowName, DWORD style, int32_t x, int32_t y, int32_t cx,
                                         int32_t cy, CWnd* parent, UINT, CWnd** out) override
    {
        // A frame has one window at a time: a second call fails, and so does a call before
        // SetHostMode has given a mode other than 0.
        if (m_hostMode == 0 || m_wnd != nullptr)
            return E_FAIL;
        // Held in a local pointer until Create has succeeded, so that a failure leaves m_own and
        // m_wnd empty and the host may try again.
        auto window = std::make_unique<FrameWindow>(*this);
        if (!window->Create(windowName != nullptr ? windowName : ""))
            return E_FAIL;
        if (parent != nullptr)
            window->setParentWnd(reinterpret_cast<Wnd*>(parent));
        window->MoveWindow(x, y, cx, cy);
        m_own = std::move(window);
        // Adopted before it is shown, so that the client area and the commands are in place when
        // the window appears.
        adopt(*m_own);
        if (style & kWsVisible)
            m_own->ShowWindow(SW_SHOW);
        // The static_cast to Wnd comes first so that the address handed out is that of the Wnd
        // base. The way back, reinterpret_cast<Wnd*>(parent) above, relies on exactly this form;
        // casting the FrameWindow pointer directly could give another address.
        if (out != nullptr)
            *out = reinterpret_cast<CWnd*>(static_cast<Wnd*>(m_own.get()));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateHWND(const char* windowName, DWORD style, int32_t x, int32_t y, int32_t cx,
                                         int32_t cy, HWND parent, UINT id, HWND* out) override
    {
        // The handle form only translates between handles and window objects; CreateCWnd does the
        // work. A parent of 0 means no parent.
        CWnd* parentWnd = parent != 0 ? reinterpret_cast<CWnd*>(Wnd::FromHandle(parent)) : nullptr;
        const HRESULT hr = CreateCWnd(windowName, style, x, y, cx, cy, parentWnd, id, nullptr);
        if (FAILED(hr)) {
            ShowErrorAndLog("CreateHWND", "CreateCWnd", 1007, 0, 0);
            return hr;
        }
        if (out != nullptr)
            *out = m_wnd->GetSafeHwnd();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE AttachHWND(HWND window) override
    {
        // A window of 0 lets go of an adopted window: the frame's handlers are taken off it first,
        // since detachHandlers works through m_wnd. The frame's own window is not touched by this
        // call.
        if (window == 0) {
            if (m_wnd != nullptr && m_wnd != m_own.get()) {
                detachHandlers();
                m_wnd = nullptr;
            }
            return S_OK;
        }
        // The dynamic_cast also yields null for a null pointer, so a handle that belongs to no
        // window object fails in the same way as a window of the wrong kind.
        auto* frame = dynamic_cast<FrameWnd*>(Wnd::FromHandle(window));
        if (frame == nullptr)
            return E_FAIL; // only a frame window of the host can carry the bars and the menu
        adopt(*frame);
        return S_OK;
    }
    // Before there is a window the handle given is 0 and the call still succeeds, so a host has to
    // test the handle and not just the result.
    HRESULT STDMETHODCALLTYPE GetHWND(HWND* out) override
    {
        if (out == nullptr)
            return E_FAIL;
        *out = m_wnd != nullptr ? m_wnd->GetSafeHwnd() : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowWindow(int32_t showCommand) override
    {
        if (m_wnd != nullptr)
            m_wnd->ShowWindow(showCommand);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetWindowPos(HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                                           UINT flags) override
    {
        // A call that asks for a place in the stacking order is accepted but does nothing at all,
        // not even the move. Of the flags just the show bit is looked at, so position and size are
        // applied whatever else the caller sets.
        if (insertAfter != 0)
            return S_OK;
        if (m_wnd == nullptr) {
            ShowErrorAndLog("SetWindowPos", "SetWindowPos", 1005, 0, 0);
            return E_FAIL;
        }
        m_wnd->MoveWindow(x, y, cx, cy);
        if (flags & kSwpShowWindow)
            m_wnd->ShowWindow(SW_SHOW);
        RecalcLayout(FALSE);
        return S_OK;
    }
    // The caller's rectangle stays as it was when there is no window, and the result is S_OK all
    // the same. GetClientRect follows the same rule.
    HRESULT STDMETHODCALLTYPE GetWindowRect(RECT* out) override
    {
        if (out != nullptr && m_wnd != nullptr)
            *out = m_wnd->GetWindowRect();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientRect(RECT* out) override
    {
        if (out != nullptr && m_wnd != nullptr)
            *out = m_wnd->GetClientRect();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InvalidateRect(const RECT*, BOOL) override
    {
        if (m_wnd != nullptr)
            m_wnd->Invalidate();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostMode(int32_t mode) override
    {
        // The mode can be set once, since the bars, the menus and the settings store all depend on
        // it. An unknown number is kept too, with an empty title; findHostMode then gives null and
        // CreateClient fails later. Passing 0 leaves the mode unset.
        if (m_hostMode != 0)
            return E_FAIL;
        m_hostMode = mode;
        const HostModeInfo* info = findHostMode(mode);
        m_title = info != nullptr ? info->title : "";
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateClient() override;
    HRESULT STDMETHODCALLTYPE RecalcLayout(BOOL notify) override;

    // ---- documents and pages -----------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE OpenFile(const char* path) override;
    // setPage clamps the number, so a page beyond the end is no failure here. It fails when there
    // is no page list or when the page view cannot take the page.
    HRESULT STDMETHODCALLTYPE SetPage(int32_t page) override
    {
        if (!setPage(page)) {
            ShowErrorAndLog("SetFileName", "SetPage", 1019, 0, 0);
            return E_FAIL;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved18() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetOpenFolder(const char* folder) override;
    HRESULT STDMETHODCALLTYPE OpenFileChecked(const char* path) override;
    int32_t STDMETHODCALLTYPE GetHostMode() override { return m_hostMode; }
    int32_t STDMETHODCALLTYPE SetOutputParam(int32_t kind, void* out) override;
    int32_t STDMETHODCALLTYPE SetOption32(int32_t n) override
    {
        m_settings.numinfo[0] = n;
        return 1;
    }
    int32_t STDMETHODCALLTYPE SetOption33(int32_t n) override
    {
        m_settings.numinfo[1] = n;
        return 1;
    }
    int32_t STDMETHODCALLTYPE GetOption32(int32_t* n) override
    {
        if (n != nullptr)
            *n = m_settings.numinfo[0];
        return 1;
    }
    int32_t STDMETHODCALLTYPE GetOption33(int32_t* n) override
    {
        if (n != nullptr)
            *n = m_settings.numinfo[1];
        return 1;
    }
    int32_t STDMETHODCALLTYPE GetLaunchEntry(int32_t n, LAUNCH_SETTING* out) override
    {
        // Entries 1 to 10; any other number copies nothing.
        if (n >= 1 && n <= 10 && out != nullptr)
            *out = m_settings.entries[n - 1];
        return 1;
    }
    int32_t STDMETHODCALLTYPE ShowErrorAndLog(const char* functionLabel, const char* pointLabel, int32_t messageId,
                                              DWORD systemError, BOOL information) override
    {
        return ostcimgi::ShowErrorAndLog(functionLabel, pointLabel, messageId, systemError, information);
    }
    int32_t STDMETHODCALLTYPE ShowStringMessage(int32_t stringId, UINT boxFlags) override
    {
        return ostcimgi::ShowStringMessage(stringId, boxFlags);
    }
    HRESULT STDMETHODCALLTYPE NotifyManager(int32_t kind, const char* folder) override;
    // Starts a scan by the launch settings. Stop point 3 prepares the list with the local output
    // format, the other stop points with the FTP one. m_launchMode is raised just around newScan,
    // which reads it to find the stop point. The result is 0 without a page list, else 1, whatever
    // the scan brought.
    HRESULT STDMETHODCALLTYPE SetScanDriver() override
    {
        if (m_thumbView == nullptr)
            return 0;
        std::string driver = scannerDriverName();
        OUTPUT_FORMAT* format = m_settings.launch.StopPoint == 3 ? &m_settings.local : &m_settings.ftp;
        m_thumbView->PrepareLaunchScan(&m_settings.env.options, &m_settings.env, &m_settings.launch, format,
                                       driver.c_str());
        m_launchMode = true;
        newScan();
        m_launchMode = false;
        return 1;
    }
    int32_t STDMETHODCALLTYPE KeyDown(UINT key, UINT, UINT) override
    {
        // The host passes the key alone, so the state of Ctrl is read from the keyboard at this
        // moment rather than from the arguments.
        const bool ctrl = (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
        keyDown(key, ctrl);
        return 1;
    }
    HRESULT STDMETHODCALLTYPE ShowFtpScanSettings() override
    {
        if (m_launcher != nullptr)
            m_launcher->ShowFtpSettings();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowLocalScanSettings() override
    {
        if (m_launcher != nullptr)
            m_launcher->ShowLocalSettings();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStatusPage(int32_t page) override
    {
        // Pane 0 is shared with the progress texts of deskew. A page of 0 or below clears it.
        if (StatusBar* status = statusBar())
            status->SetPaneText(0, page > 0 ? std::to_string(page) + "ページ" : std::string());
        return S_OK;
    }
    // The compression of the temporary files: the scanner launcher's parameters of kind 1 in the
    // compression dialog of their format's plug-in, written back after it. 1, or 0 after a
    // reported failure.
    HRESULT STDMETHODCALLTYPE GetTiffParam(HWND) override
    {
        if (m_launcher == nullptr || m_thumbView == nullptr)
            return 0;
        SCAN_PARAMS params{};
        m_launcher->ReadParams(1, &params);
        IMG_FORMATDESC desc{};
        desc.formatId = params.id;
        desc.compressionCount = params.prm_num;
        // Each of the two copies takes the size of its destination, so the value arrays of
        // SCAN_PARAMS and IMG_FORMATDESC must stay equally large; otherwise one direction would
        // read past its source or lose values.
        std::memcpy(desc.compression, params.values, sizeof desc.compression);
        if (const HRESULT r = m_thumbView->ChooseCompression(0, &desc); r != 0) {
            ShowErrorAndLog("GetTiffParam", "Point_01", int32_t(r), 0, 0);
            return 0;
        }
        params.id = desc.formatId;
        params.prm_num = desc.compressionCount;
        std::memcpy(params.values, desc.compression, sizeof params.values);
        m_launcher->WriteParams(1, &params);
        return 1;
    }
    HRESULT STDMETHODCALLTYPE CmdPrint(int32_t count, const char* paths) override
    {
        // Without a page list the result is -1, which is reported and returned like a failed
        // print.
        const int32_t r = m_thumbView != nullptr ? m_thumbView->PrintFiles(count, paths) : -1;
        if (r != 0)
            ReportOutputError("CmdPrint", "Point_01", r, 0, 0, kOutputPrint);
        // The host asked for a print and nothing else: its loop ends, even after a failure.
        endWindow();
        return r;
    }

    bool onClose();
    bool settleChanges();

private:
    // The window's end: its rectangle is kept for the next start, and the host's loop ends. The
    // quit is sent only while a loop runs to take it: one sent to a thread without a running loop
    // stays pending there and ends every modal dialog the thread opens afterwards as it opens.
    void endWindow()
    {
        // Kept in m_settings, which the destructor writes out. A window from (100, 50) to (900,
        // 650) gives Left 100, Top 50, Width 800 and Length 600.
        if (m_wnd != nullptr) {
            const RECT r = m_wnd->GetWindowRect();
            m_settings.env.Top = r.top;
            m_settings.env.Left = r.left;
            m_settings.env.Width = r.right - r.left;
            m_settings.env.Length = r.bottom - r.top;
        }
        // Queued, so that the loop level is examined when control is back in the event loop and
        // not inside the current call. The function captures nothing of the frame, which may be
        // gone by the time it runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                if (QThread::currentThread()->loopLevel() > 0)
                    QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    }
    void openEndpoint();
    // The scanner driver the launch scans name: "qv_image.ini" of the per-user configuration,
    // [Driver] Twain.
    static std::string scannerDriverName()
    {
        return kv::profile::readString(kv::paths::configDir() / "qv_image.ini", "Driver", "Twain", "", 259);
    }
    void toggleBar(uint32_t bit);
    LRESULT onEndpointMessage(const kv::ipc::Message& m);
    // ---- window and bars -----------------------------------------------------------------------------
    void adopt(FrameWnd& wnd)
    {
        // The common path of created and attached windows. It puts a FrameClient into the window,
        // joins its events to the splitter, the keys and the layout, and then installs the
        // commands. The views do not exist yet at this point, so each handler has to test for them
        // when it runs; RecalcLayout, for one, returns at once until both are there.
        m_wnd = &wnd;
        auto* client = new FrameClient;
        m_client = client;
        m_client->onPress = [this](int x, int y) { splitterDown(x, y); };
        m_client->onMove = [this](int x, int y) { splitterMove(x, y); };
        m_client->onRelease = [this](int x, int y) { splitterUp(x, y); };
        m_client->onKey = [this](UINT key, bool ctrl) { keyDown(key, ctrl); };
        m_client->onSplitter = [this](int x, int y) { return onSplitter(x, y); };
        m_client->onResize = [this] { RecalcLayout(FALSE); };
        // Strong focus lets the client take the keyboard by a click as well as by Tab, without
        // which the page keys would not reach keyPressEvent. Mouse tracking delivers moves with no
        // button down, which the splitter's cursor needs.
        m_client->setFocusPolicy(Qt::StrongFocus);
        m_client->setMouseTracking(true);
        wnd.SetCentralWidget(client);
        installCommands(wnd);
    }
    void detachHandlers()
    {
        // A host's window keeps its own handlers; the frame's commands go with the frame.
        // (the layer keeps handlers for good, so the frame's are replaced by disabled ones).
        m_pageTools.stopShow();
        // The timer handler of installPageTools captures the frame, so it is replaced by one that
        // captures just the window and passes every timer on to it.
        m_wnd->onMessage(WM_TIMER, [w = m_wnd](WPARAM id, LPARAM) {
            w->OnTimer(UINT(id));
            return LRESULT(0);
        });
        // The replacements capture nothing of the frame. m_commandIds must therefore name each
        // command the frame has installed: one that is missing here would still call into the
        // frame after its end.
        for (UINT id : m_commandIds) {
            m_wnd->onCommand(id, [] {});
            m_wnd->onUpdate(id, [](kv::ui::mfc::CmdUI& ui) { ui.Enable(false); });
        }
        m_commandIds.clear();
    }
    void installCommands(FrameWnd& wnd);
    // ---- joining and splitting pages, the settings sheet (joinsplit.cpp, settingsheet.cpp) -------
    // Their commands; joining and splitting stand only in HOST_IMAGE_PROGRAM's menu.
    void installSheetCommands(FrameWnd& wnd);
    // The views after a join (SetScaleEx for a fixed zoom) or a split (SetScale).
    void showJoinedPages(bool join);
    // ---------------------------------------------------------------------------------------------
    void command(FrameWnd& wnd, UINT id, std::function<void()> fn)
    {
        // Commands are to be installed through here and not by wnd.onCommand directly, because the
        // recorded id is what lets detachHandlers take the command away again.
        wnd.onCommand(id, std::move(fn));
        m_commandIds.push_back(id);
    }

    const HostModeInfo* info() const { return findHostMode(m_hostMode); }
    // Loading in CreateClient and saving in the destructor both go through this choice, so each
    // host mode reads back what it wrote itself.
    SettingsStore& store() const
    {
        return m_hostMode == HOST_IMAGE_PROGRAM ? settingsLibraryStore() : registryStore();
    }
    StatusBar* statusBar() const
    {
        // Null for a host mode without a status bar, before a window exists or while no bar has
        // been made. Callers test the result instead of the host mode.
        const HostModeInfo* i = info();
        return (i != nullptr && i->statusBar && m_wnd != nullptr) ? m_wnd->GetStatusBar() : nullptr;
    }
    // The bar that carries the page box and the zoom box. Both boxes are looked up by id at each
    // use and are null until createBars has made them, so the functions that fill them can be
    // called at any time.
    ToolBar* comboBar() const
    {
        const HostModeInfo* i = info();
        return (i != nullptr && m_wnd != nullptr) ? m_wnd->GetToolBar(i->comboBar) : nullptr;
    }
    ToolCombo* pageBox() const { return comboBar() ? comboBar()->combo(ID_PAGE_BOX) : nullptr; }
    ToolCombo* zoomBox() const { return comboBar() ? comboBar()->combo(ID_ZOOM_BOX) : nullptr; }

    bool createBars();
    // The first bar (group 0) or the second with the bars that go with it (group 1), as made.
    std::vector<ToolBar*> barGroup(int group) const
    {
        // Bars that were not created are left out, as is an id of 0, which marks an unused place
        // in the mode's table. In the stored flags bit 1 belongs to group 0 and bit 2 to group 1;
        // toggleBar and createBars keep to that.
        std::vector<ToolBar*> bars;
        const HostModeInfo* i = info();
        if (i == nullptr || m_wnd == nullptr)
            return bars;
        std::vector<UINT> ids{i->bars[group]};
        if (group == 1)
            ids.insert(ids.end(), i->moreBars.begin(), i->moreBars.end());
        for (UINT id : ids)
            if (ToolBar* bar = id != 0 ? m_wnd->GetToolBar(id) : nullptr)
                bars.push_back(bar);
        return bars;
    }
    void fillPageBox(int32_t count)
    {
        ToolCombo* page = pageBox();
        if (page == nullptr)
            return;
        // Fills the box but selects nothing when there are pages, so callers follow with
        // selectPageInBox. The order cannot be turned round, as the reset drops the selection.
        page->ResetContent();
        if (count > 0) {
            for (int32_t i = 1; i <= count; ++i)
                page->AddString(std::to_string(i));
            page->EnableWindow(true);
            // With the page list alone on show (layout 2) there is no page to zoom, so the zoom
            // box stays disabled even when pages are present.
            if (ToolCombo* zoom = zoomBox())
                zoom->EnableWindow(m_settings.env.Show != 2);
        } else {
            // The text "0" is more than a display: setLayout, frameState and OpenFile read it back
            // to learn that no page is loaded. Another text for the empty state would have to be
            // changed there too.
            page->AddString("0");
            page->SetCurSel(0);
            page->EnableWindow(false);
            if (ToolCombo* zoom = zoomBox())
                zoom->EnableWindow(false);
        }
    }
    void selectPageInBox(int32_t page)
    {
        if (ToolCombo* box = pageBox()) {
            // The box counts from 0 and pages from 1: page 3 is entry 2. A page below 1 selects
            // nothing and blanks the text as well.
            box->SetCurSel(page - 1);
            if (page < 1)
                box->SetWindowText("");
        }
    }
    void showZoomInBox(int32_t scale)
    {
        ToolCombo* box = zoomBox();
        const HostModeInfo* i = info();
        // Scales are held in 1/256 of a percent, so 75% is 19200. A scale of -1 leaves the box as
        // it is.
        if (box == nullptr || i == nullptr || scale == -1)
            return;
        // A scale on the ladder is selected as its entry, whose index equals the index in the
        // ladder. Any other scale is written as text with the fraction cut off: 8640 is 33.75% and
        // shows as "33%".
        for (size_t k = 0; k < i->ladder.size(); ++k)
            if (i->ladder[k].scale == scale) {
                box->SetCurSel(int(k));
                return;
            }
        box->SetCurSel(-1);
        box->SetWindowText(std::to_string(scale / 256) + "%");
    }
    void refreshBars()
    {
        if (m_wnd != nullptr)
            m_wnd->OnIdleUpdate();
    }
    void setTitle(const std::string& title)
    {
        if (m_wnd != nullptr)
            m_wnd->SetWindowText(title);
    }
    void showStatus(bool pages)
    {
        // `pages` is false after a rotation, which changes the width and height of the page shown
        // but neither its number nor the count.
        StatusBar* status = statusBar();
        if (status == nullptr || m_pageView == nullptr || m_thumbView == nullptr)
            return;
        int32_t width = 0, height = 0;
        m_pageView->GetPageSize(&width, &height);
        status->SetPaneText(1, "幅 " + std::to_string(width));
        status->SetPaneText(2, "長 " + std::to_string(height));
        if (pages)
            status->SetPaneText(3, pagesText(m_thumbView->GetCurrentPage(), m_thumbView->GetPageCount()));
    }
    void clearStatus()
    {
        if (StatusBar* status = statusBar())
            for (int i = 1; i <= 3; ++i)
                status->SetPaneText(i, "");
    }
    int32_t effectiveScale() const
    {
        // Gives 0 when there is no page view, and keeps that 0 when the view does not fill it in.
        int32_t scale = 0;
        if (m_pageView != nullptr)
            m_pageView->GetEffectiveScale(&scale);
        return scale;
    }
    IMG_PAGEIO currentRecord() const
    {
        // The record is zeroed first, so without a page list the callers pass on an empty record
        // and not stray values.
        IMG_PAGEIO r{};
        if (m_thumbView != nullptr)
            m_thumbView->GetPageInfo(m_thumbView->GetCurrentPage(), &r);
        return r;
    }
    void refitIfFitting()
    {
        // Mode 0 is a fixed scale, which must not change with the window or the page. Modes 1
        // (width) and 2 (height) are computed anew from the current page's record. It is called
        // after whatever changes the size of the page or of the view: a layout, a rotation,
        // another page.
        int32_t mode = 0;
        if (m_pageView == nullptr || FAILED(m_pageView->GetFitMode(&mode)) || mode == 0)
            return;
        IMG_PAGEIO r = currentRecord();
        m_pageView->FitToWindowEx(mode, &r);
        showZoomInBox(effectiveScale());
    }

    // ---- commands ----------------------------------------------------------------------------------
    bool showCurrentPage(const char* functionLabel, int messageId, bool afterOpen);
    // The zoom after opening or scanning: the stored fit mode, or the stored fixed scale.
    void applyStoredZoom()
    {
        // Needs m_pageView; the callers have tested it. AutoZoom counts only while Fit is 0, and a
        // stored Zoom of 0 or below leaves the view's scale as it is.
        const int32_t mode = m_settings.Fit;
        m_pageView->SetFitMode(mode);
        if (mode == 0) {
            if (m_settings.AutoZoom != 0)
                m_pageTools.autoZoom();
            else if (m_settings.Zoom > 0 && FAILED(m_pageView->SetScale(1, m_settings.Zoom)))
                ShowErrorAndLog("OnZoom75", "m_lpImageView->SetScale", 1037, 0, 0);
        } else {
            IMG_PAGEIO rec = currentRecord();
            m_pageView->FitToWindowEx(mode, &rec);
        }
    }
    bool setPage(int32_t page);
    void movePage(UINT id);
    void zoomStep(bool in);
    void fixedZoom(UINT id);
    void fit(int32_t mode);
    void setLayout(int32_t layout);
    void rotate(UINT id);
    void deletePages();
    void closeDocument();
    void save();
    void registerOnServer(bool allPages);
    void openFiles(bool adding);
    void refreshPageView(const char* label);
    void undo();
    void reverseTones();
    void reorder(int32_t pattern);
    void alternateRotation(UINT id);
    void deleteBlankPages();
    void deskew(bool selectedOnly);
    void prepareScanEnvironment();
    bool runScanner(bool adding);
    void newScan();
    void addScan();
    // Runs the scanner program for pages after `before` with the window disabled: the number of
    // pages scanned (0: none), or -1 when the document would pass the page limit (1068).
    int32_t scanPagesAfter(int32_t before);
    void showScannedPages(int32_t first);
    std::vector<std::string> resultFiles(int32_t count);
    void saveAs(bool selectedOnly);
    // `chosen`: the person chose the document's own name in save as, which writes it also when
    // nothing changed.
    bool saveBody(bool chosen = false);
    int32_t saveAsBody(bool selectedOnly);
    void savedAs();
    void noteWritten(bool listed);
    void reflectWritten();
    void rememberRecent(const std::string& path);
    void zoomSelected();
    void setZoom(int32_t percent);
    void keyDown(UINT key, bool ctrl);
    void resetTitle()
    {
        setTitle(kAppTitle);
    }

    // ---- layout ------------------------------------------------------------------------------------
    RECT freeRect() const
    {
        // The coordinates are those of the client widget, so the origin is (0, 0). The rectangle
        // is empty when the window has already destroyed the client.
        RECT r{0, 0, 0, 0};
        if (m_client != nullptr)
            r = {0, 0, m_client->width(), m_client->height()};
        return r;
    }
    bool onSplitter(int x, int y) const
    {
        if (layout() != 3)
            return false;
        const RECT r = freeRect();
        // Three columns take the mouse: with a mixWidth of 200 they are x = 200, 201 and 202. In
        // the layouts that show a single view there is no splitter to hit.
        const int32_t w = m_settings.env.mixWidth;
        return x >= w && x <= w + 2 && y >= r.top && y <= r.bottom - 1;
    }
    int32_t layout() const
    {
        // Any stored value other than 1 or 2 counts as 3, both views side by side, so a missing or
        // odd setting still gives a usable window. Compare with this function and not with
        // env.Show itself.
        const int32_t show = m_settings.env.Show;
        return show == 1 || show == 2 ? show : 3;
    }
    void splitterDown(int x, int y)
    {
        if (!onSplitter(x, y))
            return;
        // A drag keeps its start point and its last point. mixWidth stays as it was until the
        // button is released, so the views are not laid out again at each move.
        m_dragStart = {x, y};
        m_dragLast = {x, y};
        drawStrip(m_settings.env.mixWidth);
        m_dragging = true;
    }
    void splitterMove(int x, int y)
    {
        if (!m_dragging)
            return;
        m_dragLast = {x, y};
        // The strip follows the distance travelled and not the pointer itself: with a mixWidth of
        // 200, a press at x = 201 and a move to 251 put it at 250, before drawnSplitterLeft fits
        // it to the window.
        drawStrip(m_settings.env.mixWidth + x - m_dragStart.x);
    }
    void splitterUp(int, int)
    {
        if (!m_dragging)
            return;
        m_dragging = false;
        const RECT r = freeRect();
        if (m_client != nullptr)
            m_client->setStrip(-1);
        // The width comes from the last move, and the coordinates of the release are not used; a
        // click without a move therefore has a distance of 0. The new width must be stored before
        // RecalcLayout, which reads it.
        m_settings.env.mixWidth =
            releasedSplitterWidth(m_settings.env.mixWidth + m_dragLast.x - m_dragStart.x, r.left, r.right);
        RecalcLayout(FALSE);
        int32_t mode = 0;
        if (m_pageView != nullptr && SUCCEEDED(m_pageView->GetFitMode(&mode)) && mode == 1)
            refitIfFitting();
        if (m_pageView != nullptr)
            m_pageView->InvalidateView(nullptr, TRUE);
    }
    void drawStrip(int32_t x)
    {
        const RECT r = freeRect();
        if (m_client != nullptr)
            m_client->setStrip(drawnSplitterLeft(x, r.left, r.right));
    }

    int32_t m_hostMode = 0;
    std::string m_title;
    IImageView* m_pageView = nullptr;
    IThumbView* m_thumbView = nullptr;
    IScanLauncher* m_launcher = nullptr;
    // Set where CreateClient gives up on one of the views or on the bars. OpenFile then refuses to
    // add pages.
    bool m_clientFailed = false;
    // Turns false when the page view reports that a module it needs was not found. CreateClient
    // goes on in that case, and frameState hands the flag to the command rules.
    bool m_pageViewModule = true;
    // Set when an open or a scan is refused for its number of pages. While it is set, pages sent
    // by outside programs are dropped; the next scan clears it.
    bool m_pageLimit = false;
    // True while openFiles works through its list. OpenFile then adds the pages but leaves the
    // naming of the document and the display to its caller.
    bool m_busy = false;
    std::string m_helpFile;
    std::string m_lastFolder;
    std::optional<kv::ipc::NamedMutex> m_mutex;
    std::unique_ptr<kv::ipc::Window> m_endpoint;
    std::unique_ptr<QSocketNotifier> m_endpointNotifier;
    // Raised before the scanner program starts, because onEndpointMessage takes pages from outside
    // only while it is set.
    bool m_scanning = false;
    // Raised by the launch entry points around newScan and addScan. runScanner then works by the
    // launch settings' stop point instead of the ordinary scan options.
    bool m_launchMode = false;
    // The files the last new scan saved (the scanner program's result list), for the manager.
    std::vector<std::string> m_scanSaved;
    // The files the save running now wrote, for the manager's views that show them.
    std::vector<std::string> m_written;
    ViewerSettings m_settings;
    std::unique_ptr<FrameWindow> m_own;
    // The window in use, either m_own or one adopted from the host. A value that differs from
    // m_own.get() is how the code recognises an adopted window, whose handlers must be taken off
    // again.
    FrameWnd* m_wnd = nullptr;
    QPointer<FrameClient> m_client; // the window owns it; a host may destroy the window first
    std::vector<UINT> m_commandIds;
    bool m_dragging = false;
    POINT m_dragStart{0, 0}, m_dragLast{0, 0};

    // ---- annotation tools and stamps -------------------------------------------------------------
    // The command states read m_tools (currentTool, marksShown, printPluginPresent, propertyMenuDirect,
    // SwapPropertyMenu) and arrowCommandState of tools.h.
    void installToolCommands(FrameWnd& wnd);
    FrameTools m_tools;
    // ---- page tools, slide show and command states --------------------------------------------------
    IThumbView* thumbs() const override { return m_thumbView; }
    IImageView* pageViewer() const override { return m_pageView; }
    ViewerSettings& viewerSettings() override { return m_settings; }
    int32_t host() const override { return m_hostMode; }
    FrameWnd* window() const override { return m_wnd; }
    void zoomText(int32_t scale) override { showZoomInBox(scale); }
    void pageBoxShows(int32_t page) override
    {
        // The box has to be filled before the page is selected, because refilling drops the
        // selection.
        fillPageBox(m_thumbView != nullptr ? m_thumbView->GetPageCount() : 0);
        selectPageInBox(page);
    }
    void barsRefresh() override { refreshBars(); }
    void statusShowsPages() override { showStatus(true); }
    StatusBar* statusPanes() const override { return statusBar(); }
    // The page tools' commands and the slide show's timer.
    void installPageTools(FrameWnd& wnd);
    // One update handler per command with a rule, over the frame's state at that moment.
    void installCommandStates(FrameWnd& wnd);
    FrameState frameState() const;
    PageTools m_pageTools{*this};
    // ---- folders, recent files, uploads, opening by path, drops and hand-over -------------------
    // (folders.cpp, handover.cpp: FrameTransfers works through the frame's views and window)
public:
    HRESULT STDMETHODCALLTYPE SetFileName(int32_t mode, const char* path, int32_t position) override
    {
        return m_transfers.SetFileName(mode, path, position);
    }
    int32_t STDMETHODCALLTYPE UploadData(const char* server, int32_t port, const char* folder, int32_t number,
                                         const char* name, int32_t* count) override
    {
        return m_transfers.UploadData(server, port, folder, number, name, count);
    }
    int32_t STDMETHODCALLTYPE GetState96() override { return m_transfers.GetState96(); }
    int32_t STDMETHODCALLTYPE SetFtpTarget(const char* server, int32_t port, const char* folder, int32_t number,
                                           const char* name) override
    {
        return m_transfers.SetFtpTarget(server, port, folder, number, name);
    }
    int32_t STDMETHODCALLTYPE FolderDialog(HWND owner, const char* title, char* folder, int32_t typeBox,
                                           int32_t* typePosition) override
    {
        return m_transfers.FolderDialog(owner, title, folder, typeBox, typePosition);
    }
    HRESULT STDMETHODCALLTYPE ArrangeAddedPages(int32_t mode) override { return m_transfers.ArrangeAddedPages(mode); }
    HRESULT STDMETHODCALLTYPE FolderSelect() override { return m_transfers.FolderSelect(); }
    HRESULT STDMETHODCALLTYPE OpenFolder(int32_t mode) override { return m_transfers.OpenFolder(mode); }
    int32_t STDMETHODCALLTYPE CheckSupportFile(const char* path) override { return ostcimgi::CheckSupportFile(path); }
    int32_t STDMETHODCALLTYPE IsAlbumPage(const char* path) override { return ostcimgi::IsAlbumPage(path); }
    int32_t STDMETHODCALLTYPE ExecConnectOcr(int32_t program, int32_t scope) override
    {
        return m_transfers.ExecConnectOcr(program, scope);
    }
    HRESULT STDMETHODCALLTYPE OpenFileAs(int32_t kind, const char* path) override
    {
        return m_transfers.OpenFileAs(kind, path);
    }
    // For the commands' enabling: the hand-over programs (1 image processing, 2 OCR, 3 card) and
    // the desk program.
    bool handOverInstalled(int32_t program) const { return m_transfers.programInstalled(program); }
    bool deskInstalled() const { return m_transfers.deskInstalled(); }

private:
    // The face of the frame that FrameTransfers works with. busy(), pageLimit() and settings()
    // return references to the frame's own members, so a change made over there is seen at once by
    // OpenFile and the scans.
    struct TransferSite final : FrameSite {
        explicit TransferSite(CImageFrame& frame) : f(frame) {}
        IThumbView* thumbView() override { return f.m_thumbView; }
        IImageView* pageView() override { return f.m_pageView; }
        int32_t hostMode() const override { return f.m_hostMode; }
        ViewerSettings& settings() override { return f.m_settings; }
        bool& busy() override { return f.m_busy; }
        bool& pageLimit() override { return f.m_pageLimit; }
        bool clientFailed() const override { return f.m_clientFailed; }
        FrameWnd* window() override { return f.m_wnd; }
        void setTitle(const std::string& title) override { f.setTitle(title); }
        HRESULT openFile(const char* path) override { return f.OpenFile(path); }
        bool settleChanges() override { return f.settleChanges(); }
        bool showOpened(const char* label, int messageId) override
        {
            if (f.m_thumbView == nullptr)
                return false;
            // Filled first, because showCurrentPage selects the current page in the box.
            f.fillPageBox(f.m_thumbView->GetPageCount());
            if (!f.showCurrentPage(label, messageId, true))
                return false;
            // A fixed zoom may be the automatic one: its command fits the page.
            if (f.m_settings.Fit == 0 && f.m_settings.AutoZoom == 1 && f.m_wnd != nullptr)
                f.m_wnd->OnCommand(32965);
            f.showStatus(true);
            return true;
        }
        void showEmpty() override
        {
            if (f.m_thumbView != nullptr)
                f.m_thumbView->ClearPages();
            if (f.m_pageView != nullptr) {
                f.m_pageView->SetPageShown(nullptr, 0);
                f.m_pageView->InvalidateView(nullptr, TRUE);
            }
            f.fillPageBox(0);
            f.clearStatus();
            f.resetTitle();
        }
        CImageFrame& f;
    };
    void installFolderCommands(FrameWnd& wnd)
    {
        // Each command of the transfers passes through this function instead of going straight to
        // the window, so that its id is recorded for detachHandlers. The four ids from 57616 to
        // 57619 are the recent files and get the extra step.
        m_transfers.install(wnd, [this, &wnd](UINT id, std::function<void()> fn) {
            // A recent file opened stops a running slide show first.
            if (id >= 57616 && id <= 57619)
                command(wnd, id, [this, fn = std::move(fn)] {
                    m_pageTools.stopShow();
                    fn();
                });
            else
                command(wnd, id, std::move(fn));
        });
        command(wnd, ID_INSERT_SCAN, [this] { insertScan(); });
        // The recent-file entries show their paths; an empty entry is there, grayed.
        for (int i = 0; i < 4; ++i)
            wnd.onUpdate(ID_RECENT_FIRST + UINT(i), [this, i](kv::ui::mfc::CmdUI& ui) {
                const char* entry = m_settings.MruFile[i];
                // The length is bounded by the array, so an entry that fills it without a closing
                // zero is still read within its limits. A first entry "/in/a.tif" shows as "1
                // /in/a.tif".
                const std::string path(entry, strnlen(entry, sizeof m_settings.MruFile[i]));
                ui.SetText(path.empty() ? "最近使ったファイル" + std::to_string(i + 1)
                                        : std::to_string(i + 1) + " " + path);
                ui.Enable(!path.empty() && !m_pageTools.showRunning());
            });
    }
    // Insert by scanning: the scanned pages go before the current page, which stays current.
    void insertScan()
    {
        if (m_launcher == nullptr || m_thumbView == nullptr || m_pageView == nullptr || m_wnd == nullptr)
            return;
        m_pageView->SetPageShown(nullptr, 1);
        const int32_t before = m_thumbView->GetPageCount();
        // An empty document has no current page; the insertion then takes place at page 1.
        const int32_t current = std::max(m_thumbView->GetCurrentPage(), 1);
        const int32_t n = scanPagesAfter(before);
        if (n < 0)
            return;
        if (QWidget* widget = m_wnd->widget())
            widget->raise();
        if (n <= 0) {
            m_scanning = false;
            return;
        }
        m_thumbView->SetCallerValue(m_thumbView->GetCallerValue() + n);
        // Taken once it is certain that the scan brought pages, so a cancelled scan leaves the
        // earlier undo point alone.
        m_thumbView->SaveUndo(1, 0);
        // With ScanDsp at 0 the pages are taken from the scanner program's result list, each with
        // its position counted from 1. Otherwise they came in one by one during the scan through
        // onEndpointMessage and must not be added a second time.
        if (m_settings.env.options.ScanDsp == 0) {
            int32_t i = 0;
            for (const std::string& path : resultFiles(n))
                m_transfers.SetFileName(0, path.c_str(), ++i);
        }
        m_transfers.arrangeInserted(before, current);
        m_thumbView->SetPage(current);
        m_thumbView->RecalcLayout();
        showScannedPages(current);
    }
    // Must stay declared before m_transfers, which takes a reference to it; members are
    // constructed in the order of their declaration.
    TransferSite m_transferSite{*this};
    FrameTransfers m_transfers{m_transferSite};
};

bool FrameWindow::OnClose()
{
    return m_frame.onClose();
}

// ---- client ----------------------------------------------------------------------------------------

HRESULT CImageFrame::CreateClient()
{
    // The order of the steps: page view, page list, launcher, the links between them, the
    // settings, the bars, the layout, and last the mutex and the endpoint. `mode` may be null for
    // an unknown host mode; this is tested just before the bars, so the views exist by then even
    // if the call fails.
    const HostModeInfo* mode = info();
    HRESULT hr = CreateImageView(IID_IImageView, reinterpret_cast<void**>(&m_pageView));
    if (FAILED(hr)) {
        ReportComError("CreateClient", "CoCreateInstance", hr, 0, 0);
        m_clientFailed = true;
        return hr;
    }
    m_pageView->SetHostMode(m_hostMode);
    CWnd* self = reinterpret_cast<CWnd*>(static_cast<Wnd*>(m_wnd));
    hr = m_pageView->CreateCWnd("ABC", kChildBorder, 0, 0, 0, 0, self, 0, nullptr);
    // A Windows error wrapped in an HRESULT keeps its code in the low 16 bits: 0x8007007E & 0xFFFF
    // is 126, ERROR_MOD_NOT_FOUND. That one failure is tolerated and noted in m_pageViewModule;
    // any other ends the creation.
    if (FAILED(hr) && (hr & 0xFFFF) == ERROR_MOD_NOT_FOUND) {
        m_pageViewModule = false;
    } else if (FAILED(hr)) {
        ShowErrorAndLog("CreateClient", "m_lpImageView->CreateCWnd", 1067, DWORD(hr), 0);
        m_clientFailed = true;
        return hr;
    }
    hr = m_pageView->SetWindowPos(0, 0, 0, 0, 0, kSwpShowWindow);
    if (FAILED(hr)) {
        ShowErrorAndLog("CreateClient", "m_lpImageView->SetWindowPos", 1067, DWORD(hr), 0);
        m_clientFailed = true;
        return hr;
    }
    hr = CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&m_thumbView));
    if (FAILED(hr)) {
        ReportComError("CreateClient", "CoCreateInstance", hr, 0, 0);
        m_clientFailed = true;
        return hr;
    }
    m_thumbView->SetHostMode(m_hostMode);
    hr = m_thumbView->CreateCWnd("DEF", kChildBorder, 0, 0, 0, 0, self, 0, nullptr);
    if (FAILED(hr) && (hr & 0xFFFF) != ERROR_MOD_NOT_FOUND) {
        ShowErrorAndLog("CreateClient", "m_lpThumbView->CreateCWnd", 1067, DWORD(hr), 0);
        m_clientFailed = true;
        return hr;
    }
    hr = m_thumbView->SetWindowPos(0, 0, 0, 0, 0, kSwpShowWindow);
    if (FAILED(hr)) {
        ShowErrorAndLog("CreateClient", "m_lpThumbView->SetWindowPos", 1067, DWORD(hr), 0);
        m_clientFailed = true;
        return hr;
    }
    hr = CreateScanLauncher(IID_IScanLauncher, reinterpret_cast<void**>(&m_launcher));
    if (FAILED(hr))
        return hr;
    // From here on both views and the launcher exist, which the links need, since each view gets
    // pointers to the frame, the window or the other view.
    m_thumbView->SetFrame(this);
    m_pageView->SetFrame(this);
    m_thumbView->SetMenuOwner(self);
    m_pageView->SetCommandWindow(self);
    // The commands of the page view's own menus (the in-place text edit's font item) take the
    // frame's route, with its command states.
    pages::setPageViewCommandTarget(m_pageView, [this](UINT id) {
        // m_wnd is read when the command arrives and not captured, so commands from the view's
        // menus are dropped while no window is attached.
        if (m_wnd != nullptr)
            m_wnd->OnCommand(id);
    });
    m_pageView->SetThumbView(m_thumbView);
    loadStoredStamps(m_pageView);
    // New notes and texts start in the font the font commands give when nothing was chosen: the
    // page view's table starts without one, and with no height no text could be typed at all.
    for (int32_t id : {PROP_NOTE_FONT, PROP_TEXT_FONT, PROP_FILE_TEXT_FONT}) {
        LOGFONTA font{};
        if (m_pageView->GetProperty(id, &font, int32_t(sizeof font)) == 0 && font.lfHeight == 0) {
            settleChosenFont(font);
            m_pageView->SetProperty(id, &font, int32_t(sizeof font));
        }
    }

    // Loaded before the steps that follow because they read the result: the temporary and the
    // reading folder here, the bar flags in createBars, the layout and the splitter width in
    // RecalcLayout.
    if (mode != nullptr)
        (void)loadSettings(m_settings, mode->mode, store(), viewerKey());

    if (m_thumbView->SetTempFolder(m_settings.env.options.TmpPath) == 0)
        ShowErrorAndLog("CreateClient", "SetTempFolder", 1004, 0, 0);
    m_thumbView->SetFolder(m_settings.env.options.ReadFile);
    // Follows SetTempFolder, because the scan environment copies the temporary folder out of the
    // page list.
    prepareScanEnvironment();
    char work[260] = {};
    m_thumbView->GetTempFolder(work);
    // Environment 3 is the one runScanner uses for stop point 4, so those pages are stored in the
    // work folder before newScan uploads them.
    m_launcher->SetFolder(3, work);

    if (mode == nullptr || m_wnd == nullptr || !createBars()) {
        m_clientFailed = true;
        return E_FAIL;
    }
    if (m_hostMode == HOST_IMAGE_PROGRAM) {
        m_helpFile = (componentFolder() / "kvimage.hlp").string();
    } else if (m_hostMode == HOST_SCAN_VIEWER) {
        // The manager program's folder as its installation records it; else the current folder.
        std::string folder = kv::registry::readString(kv::registry::Hive::LocalMachine,
                                                      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Orlenta Veduriz",
                                                      "Path")
                                 .value_or("");
        if (folder.empty())
            folder = std::filesystem::current_path().string();
        // Takes off closing separators so that the file name can be joined with a single one:
        // "/opt/suite//" becomes "/opt/suite". The length test keeps a lone "/".
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
            folder.pop_back();
        m_helpFile = folder + "/kv_image.hlp";
        kv::ui::showHelp(m_helpFile, HELP_FINDER, 0);
    }
    RecalcLayout(FALSE);
    // The frame's mutex under its host title: other programs of the suite ask whether it runs.
    if (auto mutex = kv::ipc::NamedMutex::create(m_title))
        m_mutex.emplace(std::move(*mutex));
    // Opened at the very end: from here on messages from outside can start scans and add pages,
    // and those need the views, the settings and the bars.
    openEndpoint();
    return S_OK;
}

bool CImageFrame::createBars()
{
    // Dereferenced without a test, as m_wnd is below: CreateClient calls this only after it has
    // found both the mode and the window.
    const HostModeInfo& mode = *info();
    if (mode.menu != 0)
        m_wnd->SetMenu(menuResource(mode.menu));
    std::vector<UINT> ids(std::begin(mode.bars), std::end(mode.bars));
    ids.insert(ids.end(), mode.moreBars.begin(), mode.moreBars.end());
    for (UINT id : ids) {
        if (id == 0)
            continue;
        std::vector<ToolButton> buttons;
        for (UINT command : barButtons(id)) {
            if (command == ID_ZOOM_6 || command == ID_ZOOM_12)
                continue; // the boxes take these places
            // Every button has its picture and its label as tip; the modes with labels show the
            // label under the picture.
            const char* label = buttonLabel(command);
            const char* picture = buttonPicture(command);
            buttons.emplace_back(command, label != nullptr ? label : "", picture != nullptr ? picture : "");
        }
        ToolBar& bar = m_wnd->AddToolBar(id, std::to_string(id), buttons);
        if (bar.bar() == nullptr)
            return false;
        bar.bar()->setToolButtonStyle(mode.labels ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
        // Pictures alone at the size they are drawn for: the bars of many buttons stay few rows.
        if (!mode.labels)
            bar.bar()->setIconSize(QSize(16, 16));
        // One bar of the mode carries the two boxes; all that follows in the loop is done for that
        // bar alone.
        if (id != mode.comboBar)
            continue;
        ToolCombo& page = m_wnd->AddToolCombo(bar, ID_PAGE_BOX, mode.pageBoxWidth);
        ToolCombo& zoom = m_wnd->AddToolCombo(bar, ID_ZOOM_BOX, mode.zoomBoxWidth);
        // The entries go in in the order of the ladder. showZoomInBox, zoomStep and zoomSelected
        // use one index for the box and the ladder, so an entry added, left out or sorted
        // differently would select wrong scales.
        for (const ZoomStep& step : mode.ladder)
            if (zoom.AddString(step.text) < 0) {
                ShowErrorAndLog("CreateClient", "m_ComboZoom.ShowWindow", 1011, 0, 0);
                return false;
            }
        page.onSelChange = [this] {
            if (ToolCombo* box = pageBox())
                setPage(box->GetCurSel() + 1);
        };
        // Enter in the page box applies both boxes: the page first, then whatever stands in the
        // zoom box. An empty page box does nothing, not even the zoom.
        page.onEnter = [this] {
            ToolCombo* box = pageBox();
            const std::string text = box ? box->GetWindowText() : std::string();
            if (text.empty())
                return;
            setPage(typedPage(text));
            ToolCombo* zbox = zoomBox();
            const std::string ztext = zbox ? zbox->GetWindowText() : std::string();
            if (!ztext.empty())
                setZoom(typedZoom(ztext));
        };
        zoom.onSelChange = [this] { zoomSelected(); };
        zoom.onEnter = [this] {
            ToolCombo* box = zoomBox();
            const std::string text = box ? box->GetWindowText() : std::string();
            if (!text.empty())
                setZoom(typedZoom(text));
        };
        // Starts the boxes in the state without pages, "0" and disabled, until a document is
        // opened.
        fillPageBox(0);
        showZoomInBox(effectiveScale());
    }
    if (mode.statusBar)
        m_wnd->CreateStatusBar({{0xE801}, {0, "幅 99999"}, {0, "長 99999"}, {0, "1000 / 1000 ページ"}});
    if (m_hostMode == HOST_IMAGE_PROGRAM) {
        // Rows of bars, each row as wide as the window allows, so that no button of any bar
        // starts behind its bar's overflow.
        std::vector<ToolBar*> all = barGroup(0);
        for (ToolBar* bar : barGroup(1))
            all.push_back(bar);
        m_wnd->ArrangeToolBarRows(all);
        // Bit 1 shows the first bar, bit 2 the second group and 0x10 the status bar; a value of
        // 0x11 shows the first bar and the status bar and hides the second group.
        const auto flags = uint32_t(m_settings.env.ToolBar);
        for (ToolBar* first : barGroup(0))
            m_wnd->ShowControlBar(*first, (flags & 1u) != 0);
        for (ToolBar* second : barGroup(1))
            m_wnd->ShowControlBar(*second, (flags & 2u) != 0);
        if (StatusBar* status = m_wnd->GetStatusBar(); status != nullptr && status->bar() != nullptr)
            status->bar()->setVisible((flags & 0x10u) != 0);
    }
    // The panes were created with sample texts such as "幅 99999", which must not stand there as
    // values while no page is open.
    if (StatusBar* status = statusBar())
        for (int i = 1; i <= 3; ++i)
            status->SetPaneText(i, "");
    return true;
}

HRESULT CImageFrame::RecalcLayout(BOOL)
{
    // Reached early, too: the client's resize event calls it as soon as the window has its size,
    // before CreateClient has made the views.
    if (m_pageView == nullptr || m_thumbView == nullptr)
        return S_OK;
    const RECT r = freeRect();
    HRESULT hr = S_OK;
    switch (layout()) {
    case 1:
        hr = m_pageView->SetWindowPos(0, r.left, r.top, r.right - r.left, r.bottom - r.top, kSwpShowWindow);
        m_thumbView->ShowWindow(0);
        break;
    case 2:
        hr = m_thumbView->SetWindowPos(0, r.left, r.top, r.right - r.left, r.bottom - r.top, kSwpShowWindow);
        m_pageView->ShowWindow(0);
        break;
    default: {
        // The list is never wider than the client area, however large the stored width. In a
        // client 1000 wide with a mixWidth of 200 the list takes 0 to 200, the splitter the next
        // kSplitterWidth pixels and the page view the rest. The stored width itself is not cut, so
        // a window made larger again gets it back.
        const int32_t w = std::min<int32_t>(m_settings.env.mixWidth, r.right - r.left);
        hr = m_thumbView->SetWindowPos(0, r.left, r.top, w, r.bottom - r.top, kSwpShowWindow);
        if (SUCCEEDED(hr))
            hr = m_pageView->SetWindowPos(0, w + kSplitterWidth, r.top, r.right - w - kSplitterWidth,
                                          r.bottom - r.top, kSwpShowWindow);
    }
    }
    if (FAILED(hr))
        return hr;
    // In layout 2 the page view is hidden and there is nothing to fit. In the others its size may
    // have changed, so a fitted scale is computed anew.
    if (layout() != 2) {
        refitIfFitting();
        m_pageView->InvalidateView(nullptr, TRUE);
        refreshBars();
    }
    return S_OK;
}

bool CImageFrame::onClose()
{
    // A cancelled question returns false, which FrameWindow::OnClose passes on, and neither the
    // rectangle is kept nor the loop ended.
    if (!settleChanges())
        return false;
    endWindow();
    return true;
}

// The save-changes prompt of the host modes that save documents: false when the user cancels.
bool CImageFrame::settleChanges()
{
    // The other host modes, and a document without changes, go on without a question.
    if ((m_hostMode != HOST_SCAN_VIEWER && m_hostMode != HOST_IMAGE_PROGRAM) || m_thumbView == nullptr ||
        m_thumbView->GetChangeCount() == 0)
        return true;
    // The answers: 0 cancels what the caller was about to do, 1 saves, 2 saves under a name to be
    // chosen, and anything else goes on without saving.
    switch (askSaveChanges()) {
    case 0: return false;
    case 1:
        // Over the document's own files only when they are all of a kind that is written again.
        if (AllFilesTiffOrPdf(m_thumbView))
            save();
        else
            saveAs(false);
        return true;
    case 2: saveAs(false); return true;
    default: return true;
    }
}

// The frame's window as other programs reach it: the scanner program and outside programs send it
// their messages; WM_CLOSE closes it as its close box does.
void CImageFrame::openEndpoint()
{
    // The title is the one the scanner's environment names, so that its pages find this frame.
    auto endpoint = kv::ipc::Window::create(kOstcImageFrameClass, kAppTitle,
                                            [this](const kv::ipc::Message& m) { return onEndpointMessage(m); });
    // Without an endpoint the frame works on; it just cannot be reached by messages from other
    // programs.
    if (!endpoint)
        return;
    m_endpoint = std::move(*endpoint);
    // Joins the endpoint to Qt's event loop: when its descriptor becomes readable, the waiting
    // messages are dispatched on this thread, so onEndpointMessage may use the views and widgets
    // directly.
    m_endpointNotifier = std::make_unique<QSocketNotifier>(m_endpoint->fd(), QSocketNotifier::Read);
    QObject::connect(m_endpointNotifier.get(), &QSocketNotifier::activated, [this] { m_endpoint->dispatch(0); });
}

LRESULT CImageFrame::onEndpointMessage(const kv::ipc::Message& m)
{
    if (m.msg == WM_CLOSE) {
        // Queued, so that the message is answered before the window closes; closing can open the
        // save question and may destroy the window. The QPointer covers a window that is gone
        // before the call is delivered.
        if (m_wnd != nullptr && m_wnd->widget() != nullptr)
            QMetaObject::invokeMethod(m_wnd->widget(), [w = QPointer<QWidget>(m_wnd->widget())] {
                if (w)
                    w->close();
            }, Qt::QueuedConnection);
        return 0;
    }
    if (m.msg == kMsgLaunchRequest) {
        // The launch button of the scanner: an added scan by the current launch settings.
        if (m_thumbView != nullptr) {
            const std::string driver = scannerDriverName();
            m_thumbView->PrepareLaunchScan(&m_settings.env.options, &m_settings.env, &m_settings.launch,
                                           &m_settings.ftp, driver.c_str());
            // Read by runScanner. As pages are being added here, stop points 1 and 2 scan, while 3
            // and 4 give no scan.
            m_launchMode = true;
            addScan();
            m_launchMode = false;
        }
        return 0;
    }
    if (m.msg == kMsgPageView) {
        // Pages an outside program adds while a scan runs; at any other time the message is dropped.
        if (!m_scanning || m_pageLimit)
            return 0;
        // lParam names the block that holds the path. A block that cannot be read is answered with
        // 1, a page taken or a message dropped with 0. The page is then opened like any file,
        // which checks the page limit again.
        const auto path = readPageViewBlock(int64_t(m.lParam));
        if (!path)
            return 1;
        OpenFile(path->c_str());
        return 0;
    }
    return 0;
}

// ---- commands --------------------------------------------------------------------------------------

void CImageFrame::installCommands(FrameWnd& wnd)
{
    // Runs once for each window adopted, before the views are made. The handlers therefore capture
    // just the frame, and the functions they call test the views themselves.
    for (UINT id : {ID_PAGE_NEXT, ID_PAGE_PREV, ID_PAGE_FIRST, ID_PAGE_LAST})
        command(wnd, id, [this, id] { movePage(id); });
    command(wnd, ID_ZOOM_IN, [this] { zoomStep(true); });
    command(wnd, ID_ZOOM_OUT, [this] { zoomStep(false); });
    for (UINT id : {ID_ZOOM_6, ID_ZOOM_12, 32778u, 32779u, 32780u, 32781u, 32782u, 32783u, 32784u, ID_ZOOM_400})
        command(wnd, id, [this, id] { fixedZoom(id); });
    command(wnd, ID_FIT_WIDTH, [this] { fit(1); });
    command(wnd, ID_FIT_HEIGHT, [this] { fit(2); });
    command(wnd, ID_LAYOUT_PAGE, [this] { setLayout(1); });
    command(wnd, ID_LAYOUT_LIST, [this] { setLayout(2); });
    command(wnd, ID_LAYOUT_BOTH, [this] { setLayout(3); });
    for (UINT id : {ID_ROTATE_RIGHT, ID_ROTATE_HALF, ID_ROTATE_LEFT, ID_ROTATE_ALL_RIGHT, ID_ROTATE_ALL_HALF,
                    ID_ROTATE_ALL_LEFT})
        command(wnd, id, [this, id] { rotate(id); });
    command(wnd, ID_DELETE, [this] { deletePages(); });
    command(wnd, ID_CLOSE_DOCUMENT, [this] { closeDocument(); });
    command(wnd, ID_SAVE, [this] { save(); });
    command(wnd, ID_OPEN_NEW, [this] { openFiles(false); });
    command(wnd, ID_OPEN_ADD, [this] { openFiles(true); });
    if (m_hostMode == HOST_IMAGE_PROGRAM)
        for (auto [id, bit] : {std::pair<UINT, uint32_t>{32955, 1u}, {32956, 2u}, {59393, 0x10u}}) {
            command(wnd, id, [this, bit] { toggleBar(bit); });
            wnd.onUpdate(id, [this, bit](kv::ui::mfc::CmdUI& ui) {
                ui.SetCheck((uint32_t(m_settings.env.ToolBar) & bit) != 0 ? 1 : 0);
            });
        }
    command(wnd, ID_SERVER_ALL, [this] { registerOnServer(true); });
    command(wnd, ID_SERVER_SELECTED, [this] { registerOnServer(false); });
    command(wnd, ID_PRINT, [this] {
        if (m_thumbView == nullptr)
            return;
        if (const int32_t r = m_thumbView->OutPrint(1); r != 0)
            ReportOutputError("OnPrintFile", "m_lpThumbView->OutPrint", r, 0, 0, kOutputPrint);
    });
    command(wnd, ID_SCAN_NEW, [this] { newScan(); });
    command(wnd, 57643, [this] { undo(); });
    command(wnd, 32821, [this] {
        if (m_thumbView != nullptr) {
            m_thumbView->SelectAll();
            m_thumbView->InvalidateRect(nullptr, TRUE);
        }
    });
    command(wnd, 32823, [this] { reverseTones(); });
    command(wnd, 32950, [this] { reorder(1); });
    command(wnd, 32952, [this] { reorder(2); });
    command(wnd, 32953, [this] { reorder(3); });
    for (UINT id : {32941u, 32942u, 32943u, 32944u})
        command(wnd, id, [this, id] { alternateRotation(id); });
    command(wnd, 32819, [this] { deleteBlankPages(); });
    command(wnd, 32949, [this] { deskew(false); });
    command(wnd, 32947, [this] { deskew(true); });
    command(wnd, ID_SCAN_ADD, [this] { addScan(); });
    command(wnd, ID_SCAN_TOOLS, [this] {
        if (m_launcher != nullptr)
            m_launcher->SelectScanner();
    });
    command(wnd, ID_SAVE_AS, [this] { saveAs(false); });
    command(wnd, ID_SAVE_SELECTED, [this] { saveAs(true); });
    command(wnd, ID_VERSION, [this] {
        if (!showVersionBox())
            ShowErrorAndLog("OnVersion", "GetVLinf", 1025, 0, 0);
    });
    command(wnd, ID_HELP_FINDER, [this] { kv::ui::showHelp(m_helpFile, HELP_FINDER, 0); });
    // Closes through the widget, so that for the frame's own window the question about unsaved
    // changes is asked as with the close box.
    command(wnd, ID_EXIT, [this] {
        m_pageTools.stopShow();
        if (m_wnd != nullptr && m_wnd->widget() != nullptr)
            m_wnd->widget()->close();
    });
    installToolCommands(wnd);
    installSheetCommands(wnd);
    installFolderCommands(wnd);
    installPageTools(wnd);
    // Comes after the others because it searches m_commandIds for the ids already recorded and
    // adds those that are missing.
    installCommandStates(wnd);
}

void CImageFrame::installToolCommands(FrameWnd& wnd)
{
    // The tools get functions and not pointers: at this time the views and the help file are not
    // there yet, and they are to be read when a command runs.
    ToolHost host;
    host.pageView = [this] { return m_pageView; };
    host.thumbView = [this] { return m_thumbView; };
    host.hostMode = [this] { return m_hostMode; };
    host.refreshBars = [this] { refreshBars(); };
    host.helpFile = [this] { return m_helpFile; };
    host.command = [this, &wnd](UINT id, std::function<void()> fn) { command(wnd, id, std::move(fn)); };
    m_tools.install(wnd, std::move(host));
}

bool CImageFrame::showCurrentPage(const char* functionLabel, int messageId, bool afterOpen)
{
    if (m_pageView == nullptr || m_thumbView == nullptr)
        return false;
    IMG_PAGEIO r{};
    m_thumbView->GetCurrentPageInfo(&r);
    // The label and the message id belong to the calling command, so that a failure is reported
    // under its name. After a failure the zoom, the boxes and the bars are left as they were.
    if (FAILED(m_pageView->SetFileInfo(&r))) {
        ShowErrorAndLog(functionLabel, "m_lpImageView->SetFileInfo", messageId, 0, 0);
        return false;
    }
    // A page just opened gets the stored zoom. A change of page keeps the scale, or fits it anew
    // in a fit mode, and goes back to the start of the page.
    if (afterOpen) {
        applyStoredZoom();
    } else {
        refitIfFitting();
        m_pageView->ResetScroll(0);
    }
    m_pageView->InvalidateView(nullptr, TRUE);
    showZoomInBox(effectiveScale());
    selectPageInBox(m_thumbView->GetCurrentPage());
    refreshBars();
    return true;
}

bool CImageFrame::setPage(int32_t page)
{
    if (m_thumbView == nullptr)
        return false;
    const int32_t current = m_thumbView->GetCurrentPage();
    // Asking for the current page, or for -1, only sets the box. A caller that needs the page
    // loaded again although its number is the same must first call SetCurrentNumber(0), as
    // deletePages and deleteBlankPages do.
    if (page == -1 || page == current) {
        selectPageInBox(page);
        return true;
    }
    const int32_t count = m_thumbView->GetPageCount();
    // With 5 pages, 9 becomes 5 and 0 becomes 1. The inner max keeps the upper bound at 1 for an
    // empty document, since std::clamp is undefined when the upper bound lies below the lower one.
    const int32_t target = std::clamp(page, 1, std::max(count, 1));
    m_thumbView->SetPage(target);
    m_thumbView->InvalidateRect(nullptr, TRUE);
    IMG_PAGEIO r{};
    m_thumbView->GetCurrentPageInfo(&r);
    if (m_pageView == nullptr || FAILED(m_pageView->SetFileInfo(&r))) {
        ShowErrorAndLog("SetPage", "m_lpThumbView->SetFileInfo", 1013, 0, 0);
        return false;
    }
    if (m_settings.Fit != 0)
        refitIfFitting();
    m_pageView->InvalidateView(nullptr, TRUE);
    selectPageInBox(target);
    refreshBars();
    if (m_hostMode == HOST_IMAGE_PROGRAM)
        showStatus(true);
    return true;
}

void CImageFrame::movePage(UINT id)
{
    if (m_thumbView == nullptr)
        return;
    const int32_t current = m_thumbView->GetCurrentPage();
    const int32_t count = m_thumbView->GetPageCount();
    int32_t target = current;
    const char* label = "OnPageNext";
    switch (id) {
    case ID_PAGE_NEXT: target = current + 1; break;
    case ID_PAGE_PREV: target = current - 1, label = "OnPagePre"; break;
    case ID_PAGE_FIRST: target = 1, label = "OnPageTop"; break;
    default: target = count, label = "OnPageEnd"; break;
    }
    // Unlike setPage, a target outside the document is not clamped but ignored: "next" on page 5
    // of 5 asks for 6 and nothing happens. The first test also covers an empty document.
    if (count < 1 || target < 1 || target > count || target == current)
        return;
    m_thumbView->SetPage(target);
    m_thumbView->InvalidateRect(nullptr, TRUE);
    if (showCurrentPage(label, 1013, false) && m_hostMode == HOST_IMAGE_PROGRAM)
        showStatus(true);
}

void CImageFrame::zoomStep(bool in)
{
    if (m_pageView == nullptr)
        return;
    // A step by hand ends the fit mode and the automatic zoom, even when the ladder has no further
    // step.
    m_settings.Fit = 0;
    m_settings.AutoZoom = 0;
    m_pageView->SetFitMode(0);
    const int32_t scale = effectiveScale();
    const HostModeInfo* mode = info();
    if (mode == nullptr)
        return;
    const auto step = in ? zoomStepUp(mode->ladder, scale) : zoomStepDown(mode->ladder, scale);
    if (!step)
        return; // the top or the bottom of the ladder: the scale stays
    const int32_t next = mode->ladder[*step].scale;
    if (ToolCombo* box = zoomBox())
        box->SetCurSel(int(*step));
    HRESULT hr;
    // These two host modes pass the page's record along with the scale and store the scale as the
    // zoom for pages opened later. The others change the view alone and leave the stored zoom.
    if (m_hostMode == HOST_IMAGE_PLUGIN || m_hostMode == HOST_IMAGE_PROGRAM) {
        IMG_PAGEIO r = currentRecord();
        hr = m_pageView->SetScaleEx(1, next, &r);
        m_settings.Zoom = next;
    } else {
        hr = m_pageView->SetScale(1, next);
    }
    if (FAILED(hr))
        ShowErrorAndLog(in ? "OnZoomIn" : "OnZoomOut", "m_lpImageView->SetScale", 1037, 0, 0);
    m_pageView->InvalidateView(nullptr, TRUE);
    refreshBars();
}

void CImageFrame::fixedZoom(UINT id)
{
    if (m_pageView == nullptr)
        return;
    const int32_t scale = fixedZoomScale(id);
    // Stored before it is applied, so that applyStoredZoom uses the same scale for the next
    // document opened.
    m_settings.Zoom = scale;
    m_settings.Fit = 0;
    m_settings.AutoZoom = 0;
    m_pageView->SetFitMode(0);
    IMG_PAGEIO r = currentRecord();
    if (FAILED(m_pageView->SetScaleEx(1, scale, &r)))
        ShowErrorAndLog("OnZoom", "m_lpImageView->SetScaleEx", 1037, 0, 0);
    m_pageView->FitToWindow(0);
    m_pageView->InvalidateView(nullptr, TRUE);
    showZoomInBox(effectiveScale());
    refreshBars();
}

void CImageFrame::fit(int32_t mode)
{
    if (m_pageView == nullptr)
        return;
    m_settings.AutoZoom = 0;
    // The mode is kept in two places: in the settings for documents opened later, and in the page
    // view, where refitIfFitting reads it whenever the window or the page changes.
    m_settings.Fit = mode;
    IMG_PAGEIO r = currentRecord();
    m_pageView->FitToWindowEx(mode, &r);
    m_pageView->SetFitMode(mode);
    showZoomInBox(effectiveScale());
    m_pageView->InvalidateView(nullptr, TRUE);
    refreshBars();
}

void CImageFrame::setLayout(int32_t next)
{
    // Compared with the layout in force and not with the stored number, so choosing both views
    // while an odd value is stored changes nothing.
    if (layout() != next) {
        m_settings.env.Show = next;
        RecalcLayout(FALSE);
    }
    ToolCombo* zoom = zoomBox();
    if (next == 2) {
        if (zoom != nullptr)
            zoom->EnableWindow(false);
    } else {
        refitIfFitting();
        ToolCombo* page = pageBox();
        // The page box shows "0" when no page is loaded, and then the zoom box stays disabled.
        if (zoom != nullptr && page != nullptr)
            zoom->EnableWindow(page->GetWindowText() != "0");
    }
    refreshBars();
}

void CImageFrame::rotate(UINT id)
{
    if (m_thumbView == nullptr)
        return;
    const int32_t value = rotationValue(id);
    // The undo point has to be taken before the pages change, here as in the other editing
    // commands.
    m_thumbView->SaveUndo(1, 0);
    m_thumbView->RotatePages(value);
    m_thumbView->InvalidateRect(nullptr, TRUE);
    if (m_pageView != nullptr && m_thumbView->GetPageCount() > 0) {
        IMG_PAGEIO r{};
        m_thumbView->GetCurrentPageInfo(&r);
        // A value of 900 or more is divided by ten: 900 turns the view by 90 and 2700 by 270,
        // while 180 is taken as it is.
        r.reserved1[1] = value >= 900 ? value / 10 : value; // the page view turns by the plain angle
        if (FAILED(m_pageView->TurnPage(&r)))
            ShowErrorAndLog("OnRotate", "m_lpImageView->TurnPage", 1013, 0, 0);
        refitIfFitting();
        m_pageView->InvalidateView(nullptr, TRUE);
    }
    refreshBars();
    if (m_hostMode == HOST_IMAGE_PROGRAM)
        showStatus(false);
}

void CImageFrame::deletePages()
{
    if (m_thumbView == nullptr || m_pageView == nullptr)
        return;
    m_thumbView->SaveUndo(1, 0);
    // The page list settles the new current page itself. What it reports next decides the branch:
    // pages left, or an empty document.
    m_thumbView->DeleteSelectedPages(0);
    const int32_t current = m_thumbView->GetCurrentPage();
    const bool boxModes =
        m_hostMode == HOST_SCAN_PLUGIN || m_hostMode == HOST_SCAN_VIEWER || m_hostMode == HOST_IMAGE_PROGRAM;
    const int32_t count = m_thumbView->GetPageCount();
    if (current > 0 && count > 0) {
        if (boxModes)
            fillPageBox(count);
        // The current number may be the same as before the deletion although another page now
        // stands there. Setting it to 0 keeps setPage from taking its short way out without
        // loading the page.
        m_thumbView->SetCurrentNumber(0);
        setPage(current);
        showCurrentPage("OnDelete", 1013, false);
        showStatus(true);
    } else {
        // With no page left there is nothing to save, so a later close must not ask about changes.
        m_thumbView->SetChangeCount(0);
        m_pageView->SetPageShown(nullptr, 0);
        if (boxModes)
            fillPageBox(0);
        resetTitle();
        clearStatus();
    }
    m_pageView->InvalidateView(nullptr, TRUE);
    m_thumbView->InvalidateRect(nullptr, TRUE);
    refreshBars();
    m_thumbView->SetCallerValue(std::max(0, m_thumbView->GetCallerValue() - 1));
}

void CImageFrame::closeDocument()
{
    // settleChanges stands last in the test, so the user is asked only when there is a document
    // list to close; a cancel leaves everything as it is.
    if (m_thumbView == nullptr || m_pageView == nullptr || !settleChanges())
        return;
    m_thumbView->ClearDocument(0);
    m_pageView->SetPageShown(nullptr, 0);
    fillPageBox(0);
    clearStatus();
    resetTitle();
    m_pageView->InvalidateView(nullptr, TRUE);
    m_thumbView->InvalidateRect(nullptr, TRUE);
    refreshBars();
}

void CImageFrame::zoomSelected()
{
    if (m_pageView == nullptr)
        return;
    m_settings.Fit = 0;
    m_pageView->SetFitMode(0);
    const int32_t current = effectiveScale();
    ToolCombo* box = zoomBox();
    const HostModeInfo* mode = info();
    int32_t chosen = current;
    if (box != nullptr && mode != nullptr) {
        const int sel = box->GetCurSel();
        // Without a valid selection the scale falls back to 25600, which is 100 times 256, or
        // 100%.
        chosen = sel >= 0 && size_t(sel) < mode->ladder.size() ? mode->ladder[size_t(sel)].scale : 25600;
        // 0 stands for nothing to do: the scale chosen is already in force, so neither the stored
        // zoom nor the view is touched.
        if (chosen == current)
            chosen = 0;
    }
    if (chosen != 0) {
        m_settings.Zoom = chosen;
        IMG_PAGEIO r = currentRecord();
        if (FAILED(m_pageView->SetScaleEx(1, chosen, &r)))
            ShowErrorAndLog("ZoomSelected", "m_lpThumbView->SetFileInfo", 1013, 0, 0);
        m_pageView->InvalidateView(nullptr, TRUE);
    }
    refreshBars();
    m_settings.AutoZoom = 0;
}

void CImageFrame::setZoom(int32_t percent)
{
    if (m_pageView == nullptr)
        return;
    // -1 stands for no new scale: the box is put back to the scale in force and the settings are
    // left alone.
    if (percent == -1) {
        showZoomInBox(effectiveScale());
        return;
    }
    const int32_t before = effectiveScale();
    // Percent becomes the internal scale: 150 gives 38400.
    m_settings.Zoom = percent * 256;
    m_settings.Fit = 0;
    m_pageView->SetFitMode(0);
    IMG_PAGEIO r = currentRecord();
    if (FAILED(m_pageView->SetScaleEx(1, percent * 256, &r))) {
        ShowErrorAndLog("SetZoom", "m_lpThumbView->SetFileInfo", 1013, 0, 0);
        return;
    }
    showZoomInBox(percent * 256);
    if (before != percent * 256)
        m_pageView->InvalidateView(nullptr, TRUE);
    refreshBars();
    m_settings.AutoZoom = 0;
}

void CImageFrame::keyDown(UINT key, bool ctrl)
{
    if (m_thumbView == nullptr || m_wnd == nullptr)
        return;
    // keyCommand picks the command from the key, Ctrl, the place in the document and the scale. It
    // is run through the window like a menu command and not by calling the function here; 0 means
    // the key has no command at the moment.
    const UINT id = keyCommand(key, ctrl, m_thumbView->GetCurrentPage(), m_thumbView->GetPageCount(),
                               effectiveScale());
    if (id != 0)
        kv::ui::mfc::runCommand(*m_wnd, id);
}

// ---- saving ----------------------------------------------------------------------------------------

namespace {
// saveBody recognises a document that has no file yet by this name. newScan writes the same text
// as the document's name, so the two must stay equal.
constexpr const char* kUntitled = "無題";
// The result the page list's dialogs give for a cancel. It is an answer and not an error, so it is
// not reported.
constexpr int32_t kCancelled = 1527;

// Only `text` is put in lower case, so `tail` must already be given in lower case: "SCAN.HTM" ends
// with ".htm". The length is tested first, because the subtraction from the end would otherwise
// reach before the start.
bool endsWithNoCase(const std::string& text, const std::string& tail)
{
    if (text.size() < tail.size())
        return false;
    return std::equal(tail.begin(), tail.end(), text.end() - std::ptrdiff_t(tail.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}
} // namespace

// The filing manager hears of every save as a pair, 0x481 before and 0x480 after, whatever way the
// save ends (nothing to save, cancelled, failed): a begin without its end leaves its folder views
// waiting.
void CImageFrame::save()
{
    if (m_thumbView == nullptr)
        return;
    m_written.clear();
    {
        // The inner block bounds the life of the notice, so that its closing message has gone out
        // before reflectWritten sends the names of the files.
        const ManagerWriteNotice notice;
        (void)saveBody();
    }
    reflectWritten();
}

void CImageFrame::saveAs(bool selectedOnly)
{
    if (m_thumbView == nullptr)
        return;
    m_written.clear();
    {
        const ManagerWriteNotice notice;
        const int32_t r = saveAsBody(selectedOnly);
        // 1 means the user chose the document's present name; saveBody then writes over it, and is
        // told to do so even if nothing was changed.
        if (r == 1)
            (void)saveBody(true);
    }
    reflectWritten();
}

// The names come from the page list's list of what it wrote (`listed`); a document written by the
// document library leaves none there and stands for itself.
void CImageFrame::noteWritten(bool listed)
{
    int32_t count = 0;
    HGLOBAL block = listed ? m_thumbView->GetSavedFiles(&count) : 0;
    // The block holds names in fields of 260 bytes, name i at i * 260. Each is read with a bound,
    // and empty fields are skipped. The block is unlocked but not freed, because it stays the page
    // list's.
    const auto* list = block != 0 ? static_cast<const char*>(GlobalLock(block)) : nullptr;
    std::vector<std::string> names;
    for (int32_t i = 0; list != nullptr && i < count; ++i)
        if (const char* name = list + size_t(i) * 260; name[0] != 0)
            names.emplace_back(name, strnlen(name, 260));
    if (block != 0)
        GlobalUnlock(block);
    if (names.empty())
        if (const char* name = m_thumbView->GetDocumentName(); name != nullptr && *name != 0)
            names.emplace_back(name);
    m_written.insert(m_written.end(), names.begin(), names.end());
}

// After the write's closing notice: a view that shows the files reads them again (their pictures
// and sizes changed), where the closing notice alone refreshes the listing.
void CImageFrame::reflectWritten()
{
    std::vector<std::string> written;
    // Emptied before the message goes out, so the next save starts with an empty list.
    written.swap(m_written);
    if (!written.empty())
        (void)sendReflection(m_hostMode, written);
}

bool CImageFrame::saveBody(bool chosen)
{
    // The marks edited on the page shown join the document's pending marks, which the save writes;
    // a page whose stored block cannot be read keeps that block (the view said so) and the rest is
    // saved.
    (void)pages::flushPageViewMarks(m_pageView);
    if (m_thumbView->GetChangeCount() == 0 && !chosen)
        return true;
    const char* name = m_thumbView->GetDocumentName();
    if (name != nullptr && std::strcmp(name, kUntitled) == 0) {
        // An untitled document has no file to write over, so the name is asked for; any result but
        // 0 means that nothing was saved here.
        if (saveAsBody(false) != 0)
            return false;
    } else {
        const int32_t count = m_thumbView->GetPageCount();
        if (m_thumbView->MakeOutputFiles() != 0) {
            ShowErrorAndLog("OnSaveAsFile", "m_lpThumbView->MakeOutputFiles", 1013, 0, 0);
            return false;
        }
        const std::string path = name != nullptr ? name : "";
        int32_t result;
        const bool document = endsWithNoCase(path, ".htm") || endsWithNoCase(path, ".html");
        // HTML documents are written by CreateMofDocument, the others by SaveAs. The marks still
        // pending are settled for the second kind only, and the first leaves no list of saved
        // files, hence noteWritten(!document) below.
        if (document) {
            result = m_thumbView->CreateMofDocument(path.c_str(), 0, count);
        } else {
            // The file the title names: the one opened, or the one an earlier save as wrote
            // (the document's first text stays the name it was opened under).
            result = m_thumbView->SaveAs(path.c_str(), 0, count, 0);
            if (result == 0)
                pages::pendingMarksSaved(m_thumbView, path.c_str());
        }
        if (result != 0) {
            ShowErrorAndLog("OnSaveAsFile", "m_lpThumbView->SaveAs", 1013, 0, 0);
            return false;
        }
        // Cleared only after a successful write; a failed save returns earlier and the document
        // still counts as changed.
        m_thumbView->SetChangeCount(0);
        // A document written anew: the page shown is read again from its new page file.
        if (document)
            refreshPageView("OnSaveAsFile");
        rememberRecent(path);
        noteWritten(!document);
    }
    savedAs();
    return true;
}

// 0 saved, 1 the present name again (the caller saves over it), 1527 cancelled, else a failure.
int32_t CImageFrame::saveAsBody(bool selectedOnly)
{
    (void)pages::flushPageViewMarks(m_pageView);
    const int32_t count = m_thumbView->GetPageCount();
    // Nothing to save is treated like a cancel, so callers neither report it nor go on to write.
    if (count < 1)
        return kCancelled;
    const int32_t r = m_thumbView->SaveDocument(selectedOnly ? 1 : count);
    if (r == 0) {
        noteWritten(true);
        savedAs();
    }
    else if (r != 1 && r != kCancelled)
        ShowErrorAndLog("OnSaveAsFile", "m_lpThumbView->SaveDocument", 1013, 0, 0);
    return r;
}

void CImageFrame::savedAs()
{
    const char* name = m_thumbView->GetDocumentName();
    setTitle(std::string(name != nullptr ? name : "") + kTitleSuffix);
    refreshBars();
}

void CImageFrame::rememberRecent(const std::string& path)
{
    // Newest first; an entry already present moves up rather than standing twice.
    std::vector<std::string> recent{path};
    for (const auto& entry : m_settings.MruFile)
        if (entry[0] != 0 && path != entry && recent.size() < 4)
            recent.emplace_back(entry);
    // All four places are written, the unused ones with an empty text, so no old entry stays
    // behind.
    for (size_t i = 0; i < 4; ++i)
        std::snprintf(m_settings.MruFile[i], sizeof m_settings.MruFile[i], "%s",
                      i < recent.size() ? recent[i].c_str() : "");
}

// ---- output ----------------------------------------------------------------------------------------

void CImageFrame::toggleBar(uint32_t bit)
{
    const HostModeInfo* mode = info();
    if (mode == nullptr || m_wnd == nullptr)
        return;
    // The exclusive or turns just this bit: 0x13 with bit 2 becomes 0x11, which hides the second
    // group and leaves the first bar and the status bar on show.
    m_settings.env.ToolBar = int32_t(uint32_t(m_settings.env.ToolBar) ^ bit);
    const bool shown = (uint32_t(m_settings.env.ToolBar) & bit) != 0;
    if (bit == 0x10u) {
        if (StatusBar* status = m_wnd->GetStatusBar(); status != nullptr && status->bar() != nullptr)
            status->bar()->setVisible(shown);
    } else {
        for (ToolBar* bar : barGroup(bit == 1u ? 0 : 1))
            m_wnd->ShowControlBar(*bar, shown);
    }
    // A bar shown or hidden changes the height of the client area, so the views are laid out
    // again.
    RecalcLayout(FALSE);
}

int32_t CImageFrame::SetOutputParam(int32_t kind, void* out)
{
    if (m_thumbView == nullptr)
        return 0;
    // Kind 1 is the FTP format, 2 the local one and 3 the mail one. Any other kind runs the choice
    // on an empty record, stores nothing and still returns 1.
    OUTPUT_FORMAT* stored = kind == 1 ? &m_settings.ftp : kind == 2 ? &m_settings.local : kind == 3 ? &m_settings.mail : nullptr;
    // The choice works on a copy, so a cancel leaves the stored format untouched.
    OUTPUT_FORMAT working = stored != nullptr ? *stored : OUTPUT_FORMAT{};
    working.owner = m_wnd != nullptr ? m_wnd->GetSafeHwnd() : 0;
    // The record's first part is the format choice's own record: descriptor, options, owner.
    static_assert(offsetof(IMG_SELECTFORMAT, options) == offsetof(OUTPUT_FORMAT, options) &&
                  offsetof(IMG_SELECTFORMAT, hwndOwner) == offsetof(OUTPUT_FORMAT, owner));
    if (m_thumbView->SelectFormat(reinterpret_cast<IMG_SELECTFORMAT*>(&working)) == 0)
        return 0;
    if (stored == nullptr)
        return 1;
    // The caller's buffer is written at fixed places: the extension from byte 260, then four
    // 32-bit numbers (serial, digits, start, increment) from byte 420 to 435. It must therefore
    // hold at least 436 bytes.
    if (out != nullptr) {
        auto* bytes = static_cast<uint8_t*>(out);
        std::memcpy(bytes + 260, working.desc.extensions[0], sizeof working.desc.extensions[0]);
        const int32_t values[4] = {working.options.serial, working.options.digits, working.options.startNumber,
                                   working.options.increment};
        std::memcpy(bytes + 420, values, sizeof values);
    }
    LAUNCH_SETTING& launch = m_settings.launch;
    // The digits, the start number and the format are repeated in the launch settings, under F_
    // for FTP and L_ for local, so that launch scans follow the choice just made. Mail has no
    // counterpart there.
    if (kind == 1) {
        launch.F_Keta = uint32_t(working.options.digits);
        launch.F_StartNum = uint32_t(working.options.startNumber);
        launch.F_Ext = uint32_t(working.desc.formatId);
    } else if (kind == 2) {
        launch.L_Keta = uint32_t(working.options.digits);
        launch.L_StartNum = uint32_t(working.options.startNumber);
        launch.L_Ext = uint32_t(working.desc.formatId);
    }
    *stored = working;
    return 1;
}

void CImageFrame::registerOnServer(bool allPages)
{
    if (m_thumbView == nullptr)
        return;
    if (m_settings.env.options.Keyword != 0) {
        const auto keywords = askKeywords();
        // When no keywords come back, five empty texts are still handed over, so those of an
        // earlier upload do not go along with this one. The upload itself goes on in either case.
        std::array<std::string, 5> texts;
        if (keywords)
            texts = *keywords;
        m_thumbView->SetUploadFolders(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(),
                                      texts[4].c_str());
    }
    if (const int32_t r = m_thumbView->OutFtp(allPages ? 1 : 0); r != 0)
        ReportOutputError(allPages ? "OnFtpFile" : "OnFtpSelect", "m_lpThumbView->OutFtp", r, 0, 0, kOutputFtp);
}

// ---- page processing -------------------------------------------------------------------------------

// The page view shows the current page again, with the boxes and the status panes.
void CImageFrame::refreshPageView(const char* label)
{
    if (m_pageView == nullptr || m_thumbView == nullptr)
        return;
    IMG_PAGEIO r{};
    m_thumbView->GetCurrentPageInfo(&r);
    if (const HRESULT hr = m_pageView->SetFileInfo(&r); FAILED(hr)) {
        ReportComError(label, "SetFileInfo", hr, 0, 0);
        return;
    }
    // A fit mode is computed anew because the page may have another size now; a fixed scale stays.
    // Unlike showCurrentPage, the scroll position is not reset here.
    int32_t mode = 0;
    if (SUCCEEDED(m_pageView->GetFitMode(&mode)) && mode != 0) {
        IMG_PAGEIO rec = currentRecord();
        m_pageView->FitToWindowEx(mode, &rec);
        if (m_hostMode == HOST_IMAGE_PROGRAM)
            showZoomInBox(effectiveScale());
    }
    m_pageView->InvalidateView(nullptr, TRUE);
    if (m_hostMode == HOST_IMAGE_PROGRAM) {
        fillPageBox(m_thumbView->GetPageCount());
        selectPageInBox(m_thumbView->GetCurrentPage());
        refreshBars();
    }
    showStatus(true);
}

void CImageFrame::undo()
{
    if (m_thumbView == nullptr || m_pageView == nullptr)
        return;
    m_pageView->SetPageShown(nullptr, 1);
    // Undo may change the number of pages and the current one, so refreshPageView follows to load
    // the page and, for the image program, to refill the page box.
    m_thumbView->Undo();
    m_thumbView->RecalcLayout();
    m_thumbView->InvalidateRect(nullptr, TRUE);
    refreshPageView("OnEditUndo");
}

void CImageFrame::reverseTones()
{
    if (m_thumbView == nullptr)
        return;
    m_thumbView->SaveUndo(1, 0);
    const int32_t count = m_thumbView->GetPageCount();
    for (int32_t n = 1; n <= count; ++n) {
        if (!m_thumbView->IsSelected(n))
            continue;
        IMG_PAGEIO r{};
        const char* path = m_thumbView->GetSourcePath(n);
        std::snprintf(r.path, sizeof r.path, "%s", path != nullptr ? path : "");
        // The page number within its own file, not the number n in the document: page 7 of the
        // document may be page 2 of the second file.
        r.page = m_thumbView->GetFilePage(n);
        const HRESULT hr = m_thumbView->GetSelectFileInfo(&r);
        // This tag has a message of its own, so it is tested before the general result. deskew,
        // OpenFile, openFiles and OpenFileChecked treat it in the same way.
        if (r.compressionTag == 5) {
            ShowErrorAndLog("OnFileOpenNew", "GlobalLock", 1056, 0, 0);
            return;
        }
        if (hr != 0) {
            ReportServiceError("OnEditReverse", "m_lpThumbView->GetSelectFileInfo", hr, 0, 0);
            return;
        }
        m_thumbView->ToggleReverse(n);
    }
    IMG_PAGEIO r{};
    m_thumbView->GetCurrentPageInfo(&r);
    if (m_pageView != nullptr) {
        m_pageView->SetFileInfo(&r);
        m_pageView->InvalidateView(nullptr, TRUE);
    }
    m_thumbView->InvalidateRect(nullptr, TRUE);
    refreshBars();
}

void CImageFrame::reorder(int32_t pattern)
{
    if (m_thumbView == nullptr)
        return;
    m_thumbView->SaveUndo(1, 0);
    // Any result but 0 means the order was not changed as asked, and the display stays as it is.
    if (m_thumbView->ReorderPages(pattern) != 0)
        return;
    if (m_hostMode == HOST_IMAGE_PROGRAM) {
        selectPageInBox(m_thumbView->GetCurrentPage());
        refreshBars();
    }
    showStatus(true);
    if (m_pageView != nullptr)
        m_pageView->InvalidateView(nullptr, TRUE);
    m_thumbView->InvalidateRect(nullptr, TRUE);
}

void CImageFrame::alternateRotation(UINT id)
{
    if (m_thumbView == nullptr)
        return;
    // The page list gets one code for the whole document, while the page view below needs the
    // plain angle for the one page it shows, which depends on whether that page is odd or even.
    const int32_t code = id == 32941 ? 9000 : id == 32942 ? 27000 : id == 32943 ? 18000 : 180000;
    m_thumbView->SaveUndo(1, 0);
    m_thumbView->RotatePages(code);
    m_thumbView->InvalidateRect(nullptr, TRUE);
    if (m_pageView == nullptr)
        return;
    // For 32941 page 3 turns by 90 and page 4 by 270. For 32943 the odd pages turn by 180 and the
    // even ones by 0, which leaves the page shown as it is.
    const bool odd = m_thumbView->GetCurrentPage() % 2 == 1;
    int32_t angle = 0;
    switch (id) {
    case 32941: angle = odd ? 90 : 270; break;
    case 32942: angle = odd ? 270 : 90; break;
    case 32943: angle = odd ? 180 : 0; break;
    default: angle = odd ? 0 : 180; break;
    }
    if (angle != 0) {
        IMG_PAGEIO r{};
        r.reserved1[1] = angle; // the rotation field
        if (const HRESULT hr = m_pageView->TurnPage(&r); hr != 0) {
            ReportComError("OnT270Select", "m_lpThumbView->OpenFileDialog", hr, 0, 0);
            return;
        }
    }
    // Quarter turns exchange width and height, so the fit and the size in the status panes change.
    // A half turn keeps both.
    if (id == 32941 || id == 32942)
        refitIfFitting();
    m_pageView->InvalidateView(nullptr, TRUE);
    refreshBars();
    if (m_hostMode == HOST_IMAGE_PROGRAM && (id == 32941 || id == 32942))
        showStatus(false);
}

void CImageFrame::deleteBlankPages()
{
    if (m_thumbView == nullptr || m_pageView == nullptr)
        return;
    const int32_t count = m_thumbView->GetPageCount();
    const int32_t white = m_settings.env.options.White;
    int32_t deleted = 0;
    for (int32_t j = 0; j < count; ++j) {
        IMG_PAGEIO r{};
        // `j` counts the pages as they were at the start, while the list grows shorter with each
        // deletion. With page 2 of 5 deleted, j = 2 asks for 2 - 1 + 1 = 2, which is the former
        // page 3.
        if (FAILED(m_thumbView->GetPageInfo(j - deleted + 1, &r)) || r.path[0] == 0)
            continue;
        int32_t ratio = 0;
        // A page goes when its white ratio reaches the stored threshold: with White at 98, a ratio
        // of 98 is deleted and 97 is kept.
        if (m_thumbView->CheckWhite(r.path, r.page, &ratio) == 0 || ratio < white)
            continue; // a page whose test does not run is kept
        // The undo point is taken before the first page goes: a run that deletes nothing leaves
        // the earlier undo point and the change count as they were.
        if (deleted == 0)
            m_thumbView->SaveUndo(1, 0);
        m_thumbView->DeleteRecord(r.totalPages); // the page list's record number of the page
        ++deleted;
    }
    if (deleted == 0)
        return;
    if (deleted == count) {
        m_pageView->SetPageShown(nullptr, 0);
        if (m_hostMode == HOST_IMAGE_PROGRAM)
            fillPageBox(0);
        resetTitle();
        clearStatus();
    } else {
        if (m_hostMode == HOST_IMAGE_PROGRAM)
            fillPageBox(m_thumbView->GetPageCount());
        // The current page may already be number 1; set to 0, setPage(1) loads the page that now
        // stands there instead of returning early.
        m_thumbView->SetCurrentNumber(0);
        setPage(1);
        IMG_PAGEIO r{};
        m_thumbView->GetCurrentPageInfo(&r);
        m_pageView->SetFileInfo(&r);
        showStatus(true);
    }
    m_pageView->InvalidateView(nullptr, TRUE);
    m_thumbView->InvalidateRect(nullptr, TRUE);
    refreshBars();
    m_thumbView->SetCallerValue(std::max(0, m_thumbView->GetCallerValue() - deleted));
}

void CImageFrame::deskew(bool selectedOnly)
{
    if (m_thumbView == nullptr)
        return;
    StatusBar* status = statusBar();
    const int32_t count = m_thumbView->GetPageCount();
    int32_t examined = 0;
    for (int32_t i = 1; i <= count; ++i) {
        // The loop only examines the pages and changes none of them. Each refusal below thus
        // leaves the document and the earlier undo point as they were. Pages already deskewed are
        // passed over.
        if ((selectedOnly && !m_thumbView->IsSelected(i)) || m_thumbView->IsDeskewed(i))
            continue;
        if (m_thumbView->GetPageValue(i) != 0) {
            // A page with edits would lose them to the new image.
            ShowErrorAndLog("OnCompose", selectedOnly ? "Poin_002" : "Poin_001", 1079, 0, 0);
            return;
        }
        if (!selectedOnly && status != nullptr)
            status->SetPaneText(0, std::to_string(examined) + "/" + std::to_string(count) + "ページ傾き補正中");
        ++examined;
        IMG_PAGEIO r{};
        const char* path = m_thumbView->GetSourcePath(i);
        std::snprintf(r.path, sizeof r.path, "%s", path != nullptr ? path : "");
        r.page = m_thumbView->GetFilePage(i);
        const HRESULT hr = m_thumbView->GetSelectFileInfo(&r);
        if (r.compressionTag == 5) {
            ShowErrorAndLog("OnFileOpenNew", "GlobalLock", 1056, 0, 0);
            return;
        }
        // A page with another depth than one bit passes only when it is marked for half-tone
        // conversion.
        if (hr == 0 && r.header.biBitCount != 1 && !m_thumbView->IsHalftone(i)) {
            // Deskewing works on black and white pages; others must be marked for conversion.
            if (!selectedOnly && status != nullptr)
                status->SetPaneText(0, "");
            ShowErrorAndLog("OnDeskewSelect", "m_lpThumbView->GetSelectFileInfo", 1073, 0, 0);
            return;
        }
        if (hr != 0) {
            ReportServiceError("OnEditReverse", "m_lpThumbView->GetSelectFileInfo", hr, 0, 0);
            return;
        }
    }
    // Reached when every page concerned has passed the examination; the work itself is done by
    // DeskewPages, in one call for the whole document or for the selection.
    m_thumbView->SaveUndo(1, 0);
    if (!selectedOnly && status != nullptr)
        status->SetPaneText(0, "サムネイルを作成中です。");
    if (const HRESULT hr = m_thumbView->DeskewPages(0, selectedOnly ? 1 : 0, 0); hr != 0) {
        ReportComError("OnEditReverse", "m_lpThumbView->GetSelectFileInfo", hr, 0, 0);
        if (status != nullptr)
            status->SetPaneText(0, "");
        return;
    }
    IMG_PAGEIO r{};
    m_thumbView->GetCurrentPageInfo(&r);
    if (m_pageView != nullptr) {
        m_pageView->SetFileInfo(&r);
        m_pageView->InvalidateView(nullptr, TRUE);
    }
    m_thumbView->InvalidateRect(nullptr, TRUE);
    if (status != nullptr)
        status->SetPaneText(0, "");
    refreshBars();
}

// ---- scanning --------------------------------------------------------------------------------------

namespace {
// 800 pages and the 200 a scan may bring make 1000, the number named in the label of the report.
constexpr int32_t kAddScanLimit = 800;
} // namespace

void CImageFrame::prepareScanEnvironment()
{
    // Fills environment 1 for ordinary scans: TIFF files in the page list's temporary folder,
    // numbered with four digits from 1. The record is zeroed first, so fields not named here are
    // 0. It needs both the page list and the launcher. scanPagesAfter changes the start number
    // afterwards.
    SCAN_ENV env{};
    std::snprintf(env.title, sizeof env.title, "%s", kAppTitle);
    m_thumbView->GetTempFolder(env.folder);
    std::snprintf(env.filename, sizeof env.filename, "kvScanImg");
    env.date = 1;
    env.show_driver = 1;
    env.save_seq = 1;
    env.keta = 4;
    env.start = 1;
    env.increment = 1;
    std::snprintf(env.extstring, sizeof env.extstring, "tif");
    env.id = 20;
    m_launcher->WriteEnv(1, &env);
}

// Runs the scanner program as the launch mode or the settings ask; false when no scanner ran.
bool CImageFrame::runScanner(bool adding)
{
    const int32_t display = m_settings.env.options.ScanDsp == 1 ? 1 : 0;
    auto interactive = [&](int32_t showDriver) {
        m_launcher->SetShowDriver(1, showDriver);
        m_launcher->SetPageApp(1, display);
        m_launcher->SetCloseDriver(1, 1);
        return m_launcher->Scan(1);
    };
    // The result has three meanings: 0 is a scanner program that could not be started and is
    // reported, a negative value means no scan was asked for and says nothing, and a positive one
    // means the program ran, with or without pages.
    int32_t ran = 0;
    if (m_launchMode) {
        // Stop point 1 scans with the driver's dialog and 2 without it, both in environment 1.
        // Stop point 3 scans in environment 2, the local folder, and 4 in environment 3, whose
        // pages are uploaded afterwards. The last two finish a launch of their own, so they are
        // not available for added pages.
        switch (m_settings.launch.StopPoint) {
        case 1: ran = interactive(1); break;
        case 2: ran = interactive(0); break;
        case 3: ran = adding ? -1 : m_launcher->Scan(2); break;
        case 4: ran = adding ? -1 : m_launcher->Scan(3); break;
        default: ran = -1; break;
        }
    } else {
        // For added pages scanPagesAfter has already prepared the environment and set the start
        // number; preparing it again here would set the start back to 1.
        if (!adding)
            prepareScanEnvironment();
        m_launcher->SetShowDriver(1, 1);
        m_launcher->SetCloseDriver(1, m_settings.env.options.Close == 1 ? 1 : 0);
        m_launcher->SetPageApp(1, display);
        ran = m_launcher->Scan(1);
    }
    if (ran == 0) {
        // A scanner program that cannot be started is said so; the document stays as it was.
        ShowErrorAndLog(adding ? "OnScanReadAdd" : "OnScanRead", "m_lpScanLauncher->Scan", 1066, 0, 0);
        return false;
    }
    // The scanner program ran but read nothing and said why: a scanner that is not there (or not
    // ready) is said so, as when the program cannot start it; other failures of the reading too.
    // A cancel or an empty feeder reads nothing and says nothing.
    // (The scanner program's codes: -35 no documents in the feeder, -36 no scanner or its cover
    // open; the others are failures of the reading or of writing the pages.)
    constexpr int32_t kScanNoDocuments = -35, kScanNoDevice = -36;
    if (ran > 0 && m_launcher->GetSaveCount() == 0) {
        const int32_t code = m_launcher->GetResultCode();
        if (code < 0 && code != kScanNoDocuments)
            ShowErrorAndLog(adding ? "OnScanReadAdd" : "OnScanRead", "m_lpScanLauncher->GetResultCode",
                            code == kScanNoDevice ? 1066 : 1060, DWORD(-code), 0);
    }
    return ran > 0;
}

std::vector<std::string> CImageFrame::resultFiles(int32_t count)
{
    // One field of 260 bytes for each file, all zeroed, so a field the launcher does not fill
    // stays empty and is skipped. The list returned can therefore be shorter than `count`.
    std::vector<char> buffer(size_t(count) * 260, 0);
    m_launcher->GetResultFiles(buffer.data(), count);
    std::vector<std::string> paths;
    for (int32_t i = 0; i < count; ++i) {
        const char* p = buffer.data() + size_t(i) * 260;
        if (*p != 0)
            paths.emplace_back(p, strnlen(p, 260));
    }
    return paths;
}

void CImageFrame::newScan()
{
    // The question about unsaved changes comes last, after the tests that would make a scan
    // impossible.
    if (m_launcher == nullptr || m_thumbView == nullptr || m_pageView == nullptr || m_wnd == nullptr ||
        !settleChanges())
        return;
    m_scanning = true;
    m_pageLimit = false;
    m_scanSaved.clear();
    // With the display on, the pages arrive one by one during the scan, so the old document has to
    // go first. With it off, the old pages are cleared only after the scan has brought new ones,
    // and a cancelled scan keeps the document.
    const bool display = m_settings.env.options.ScanDsp != 0;
    if (display)
        m_thumbView->ClearPages();
    // The window takes no input while the scanner program runs, so no command can change the
    // document under the scan; it is enabled again before any result is looked at.
    m_wnd->EnableWindow(false);
    const bool ran = runScanner(false);
    const int32_t n = ran ? m_launcher->GetSaveCount() : 0;
    m_wnd->EnableWindow(true);
    if (n <= 0)
        return;
    // Kept in the member so that NotifyManager can report these files after this function has
    // returned.
    m_scanSaved = resultFiles(n);
    m_thumbView->SetDocumentMode(1);
    m_pageView->SetPageShown(nullptr, 1);
    if (!display)
        m_thumbView->ClearPages();
    m_thumbView->SetCallerValue(m_thumbView->GetCallerValue() + n);
    m_thumbView->SaveUndo(2, 0);
    m_thumbView->SetDocumentName("無題");
    setTitle(std::string("無題") + kTitleSuffix);
    const int32_t stop = m_launchMode ? int32_t(m_settings.launch.StopPoint) : 0;
    // The upload of stop point 4 always takes the result file's list, also when the pages came
    // in one by one while the scan ran.
    const std::vector<std::string> paths = (!display || stop == 4) ? m_scanSaved : std::vector<std::string>{};
    // The pages already lie where the scanner program stored them, so nothing is loaded and the
    // window ends.
    if (stop == 3) {
        endWindow();
        return;
    }
    if (stop == 4) {
        // UploadFiles takes the paths as one block of 260-byte fields; a buffer that starts as
        // zeros gives each name its closing zero.
        std::vector<char> buffer(paths.size() * 260, 0);
        for (size_t i = 0; i < paths.size(); ++i)
            std::snprintf(buffer.data() + i * 260, 260, "%s", paths[i].c_str());
        m_thumbView->UploadFiles(buffer.data(), int32_t(paths.size()));
        endWindow();
        return;
    }
    // With the display on, the pages came in during the scan, and adding them here would bring
    // them in twice.
    if (!display)
        for (const std::string& path : paths)
            m_thumbView->AddPage(path.c_str(), 1);
    m_thumbView->SetPage(1);
    m_thumbView->RecalcLayout();
    showScannedPages(1);
}

int32_t CImageFrame::scanPagesAfter(int32_t before)
{
    m_scanning = true;
    m_pageLimit = false;
    // Judged before the scan, as the number of pages it will bring is not known yet: 800 pages
    // present still pass, 801 are refused.
    if (before > kAddScanLimit) { // the scanner may bring up to 200 pages
        m_pageLimit = true;
        ShowErrorAndLog("OnScanReadAdd", "TotalPage > 1000", 1068, 0, 0);
        return -1;
    }
    m_wnd->EnableWindow(false);
    prepareScanEnvironment();
    // Must come after prepareScanEnvironment, which sets the start to 1. With 12 pages present the
    // numbering goes on at 13.
    m_launcher->SetStart(1, before + 1);
    const bool ran = runScanner(true);
    const int32_t n = ran ? m_launcher->GetSaveCount() : 0;
    m_wnd->EnableWindow(true);
    return n;
}

void CImageFrame::addScan()
{
    if (m_launcher == nullptr || m_thumbView == nullptr || m_pageView == nullptr || m_wnd == nullptr)
        return;
    m_pageView->SetPageShown(nullptr, 1);
    const int32_t before = m_thumbView->GetPageCount();
    const int32_t n = scanPagesAfter(before);
    // Covers both the refusal for the page limit (-1) and a scan without pages (0).
    if (n <= 0)
        return;
    m_thumbView->SetCallerValue(m_thumbView->GetCallerValue() + n);
    m_thumbView->SaveUndo(1, 0);
    if (m_settings.env.options.ScanDsp == 0)
        for (const std::string& path : resultFiles(n))
            m_thumbView->AddPage(path.c_str(), 1);
    // The first new page becomes the current one: with 12 pages before, page 13.
    m_thumbView->SetPage(before + 1);
    showScannedPages(before + 1);
}

// The common end of both scans: the page shown, the boxes, the bars and the status panes.
void CImageFrame::showScannedPages(int32_t first)
{
    IMG_PAGEIO r{};
    m_thumbView->GetCurrentPageInfo(&r);
    if (FAILED(m_pageView->SetFileInfo(&r))) {
        ShowErrorAndLog("OnPageNext", "m_lpImageView->SetFileInfo", 1013, 0, 0);
        return;
    }
    // Needs the page already set in the view, because the fit modes compute the scale for the
    // current page; the boxes and panes are filled after it, when the scale is final.
    applyStoredZoom();
    const int32_t count = m_thumbView->GetPageCount();
    fillPageBox(count);
    showZoomInBox(effectiveScale());
    if (m_hostMode == HOST_IMAGE_PROGRAM)
        selectPageInBox(first);
    refreshBars();
    if (StatusBar* status = statusBar()) {
        int32_t width = 0, height = 0;
        m_pageView->GetPageSize(&width, &height);
        status->SetPaneText(1, "幅 " + std::to_string(width));
        status->SetPaneText(2, "長 " + std::to_string(height));
        status->SetPaneText(3, pagesText(first, count));
    }
    m_pageView->InvalidateView(nullptr, TRUE);
    m_thumbView->InvalidateRect(nullptr, TRUE);
    // From here on pages sent by outside programs are dropped again.
    m_scanning = false;
}

HRESULT CImageFrame::SetOpenFolder(const char* folder)
{
    if (m_thumbView == nullptr)
        return 1;
    m_thumbView->SetFolder(folder != nullptr ? folder : "");
    // A named folder means an ordinary scan. Without one the launch settings decide: stop points 1
    // to 4 start a launch scan, and any other value does nothing. The result is 1 in each case
    // with a page list.
    if (folder != nullptr && *folder != 0) {
        newScan();
        return 1;
    }
    const uint32_t stop = m_settings.launch.StopPoint;
    if (stop == 4)
        m_thumbView->PrepareLaunchScan(&m_settings.env.options, &m_settings.env, &m_settings.launch,
                                       &m_settings.ftp, nullptr);
    if (stop >= 1 && stop <= 4) {
        m_launchMode = true;
        newScan();
    }
    m_launchMode = false;
    return 1;
}

// ---- the filing manager ------------------------------------------------------------------------------

HRESULT CImageFrame::NotifyManager(int32_t kind, const char* folder)
{
    if (m_thumbView != nullptr && folder != nullptr)
        m_thumbView->SetFolder(folder);
    if (m_thumbView != nullptr && (kind == 2 || kind == 3)) {
        // Kind 3 scans into the folder the host names: it becomes the local launch folder and stop
        // point 3 is set, so newScan ends the window after the scan. Kind 2 only prepares the list
        // and then scans in the ordinary way.
        if (kind == 3) {
            m_launchMode = true;
            std::snprintf(m_settings.launch.L_Folder, sizeof m_settings.launch.L_Folder, "%s", folder ? folder : "");
            m_settings.launch.StopPoint = 3;
            // The scanner program stores by its local environment: the folder named here is where
            // the host wants the pages, whatever folder the environment held before.
            if (m_launcher != nullptr && folder != nullptr && *folder != 0)
                m_launcher->SetFolder(2, folder);
        }
        m_thumbView->PrepareLaunchScan(&m_settings.env.options, &m_settings.env, &m_settings.launch,
                                       &m_settings.local, nullptr);
    }
    m_scanSaved.clear(); // a scan refused before it ran leaves no earlier scan's files to report
    newScan();
    // Without a manager window there is nobody to tell, and the call ends with 1.
    if (!managerWindowOf(m_hostMode)) {
        m_launchMode = false;
        return 1;
    }
    // The files this scan saved are the scanner program's result list: the page list's list of
    // saved files names only what the page list itself wrote (a save or an export), never a scan's
    // pages, and its block stays the page list's own.
    const std::vector<std::string> paths = std::move(m_scanSaved);
    m_scanSaved.clear();
    m_launchMode = false;
    return sendReflection(m_hostMode, paths);
}

// ---- opening ---------------------------------------------------------------------------------------

namespace {
bool isMultiPageDocument(const std::string& path)
{
    const std::string ext = std::filesystem::path(path).extension().string();
    return ext == ".htm" || ext == ".html" || ext == ".HTM" || ext == ".HTML";
}
} // namespace

HRESULT CImageFrame::OpenFile(const char* path)
{
    if (path == nullptr || m_thumbView == nullptr)
        return E_FAIL;
    const int32_t before = m_thumbView->GetPageCount();
    std::vector<std::string> files;
    // Counts pages and not files: for a multi-page document the number of its page files,
    // otherwise the number of pages the file itself reports. The limit is tested with it before
    // anything is added.
    int32_t added = 0;
    if (isMultiPageDocument(path)) {
        // A multi-page document brings its page files, each of them one page.
        IMG_MOFCONTENTS contents{};
        std::snprintf(contents.path, sizeof contents.path, "%s", path);
        if (const HRESULT hr = m_thumbView->GetMofContents(&contents); hr != S_OK) {
            ShowErrorAndLog("OnFileOpenNew", "m_lpThumbView->OpenFileDialog", int(hr), 0, 0);
            return E_FAIL;
        }
        // The entries are the service's until its next call: taken before any other.
        for (int32_t i = 0; contents.list != nullptr && i < contents.count; ++i)
            files.emplace_back(contents.list + size_t(i) * 520, strnlen(contents.list + size_t(i) * 520, 260));
        added = int32_t(files.size());
    } else {
        IMG_PAGEIO r{};
        std::snprintf(r.path, sizeof r.path, "%s", path);
        r.page = 1;
        if (FAILED(m_thumbView->GetSelectFileInfo(&r))) {
            ShowErrorAndLog("OnFileOpenNew", "GetSelectFileInfo", 1034, 0, 0);
            return E_FAIL;
        }
        if (r.compressionTag == 5) {
            ShowErrorAndLog("OnFileOpenNew", "GlobalLock", 1056, 0, 0);
            return E_FAIL;
        }
        files.push_back(path);
        added = r.totalPages;
    }
    // The same as a sum above kPageLimit: a document may reach the limit exactly but not pass it.
    if (before + added >= kPageLimit + 1) {
        m_pageLimit = true;
        ShowErrorAndLog("OnFileOpenNew", "PageCount", 1068, 0, 0);
        return E_FAIL;
    }
    // Only the first file names the document; files added later keep its name. While openFiles
    // runs it has set name and title itself.
    if (before == 0 && !m_busy) {
        setTitle(std::string(path) + kTitleSuffix);
        m_thumbView->SetDocumentName(path);
    }
    const std::string folder = std::filesystem::path(path).parent_path().string();
    m_thumbView->SetFolder(folder.c_str());
    if (m_pageView != nullptr)
        m_pageView->SetPageShown(nullptr, 1);
    if (m_clientFailed)
        return E_FAIL;
    for (const std::string& file : files)
        if (FAILED(m_thumbView->AddPage(file.c_str(), 1))) {
            ShowErrorAndLog("SetFileName", "m_lpThumbView->AddPage", 1034, 0, 0);
            // A document that was empty before is cleared again, name and all. Pages that were
            // there before this call stay.
            if (before == 0) {
                m_thumbView->ClearDocument(0);
                resetTitle();
            }
            return E_FAIL;
        }
    // openFiles shows the pages itself after its last file, so nothing is drawn or selected for
    // each single one.
    if (m_busy)
        return S_OK;
    // A document shows from its first page, as a multi-page file does.
    if (isMultiPageDocument(path) && added > 0)
        m_thumbView->SetPage(before + 1);
    m_thumbView->RecalcLayout();
    m_thumbView->InvalidateRect(nullptr, TRUE);
    if (m_pageView == nullptr) {
        ShowErrorAndLog("OpenFile", "m_lpImageView", 1022, 0, 0);
        return E_FAIL;
    }
    IMG_PAGEIO shown{};
    m_thumbView->GetCurrentPageInfo(&shown);
    if (FAILED(m_pageView->SetFileInfo(&shown))) {
        ShowErrorAndLog("OpenFile", "m_lpImageView->SetFileInfo", 1034, 0, 0);
        ToolCombo* page = pageBox();
        // "0" in the page box, or no box at all, tells that nothing was on show before this file;
        // just then is the document cleared as well.
        const bool empty = page == nullptr || page->GetWindowText() == "0";
        if (page != nullptr)
            page->EnableWindow(false);
        if (ToolCombo* zoom = zoomBox())
            zoom->EnableWindow(false);
        if (empty) {
            m_thumbView->ClearDocument(0);
            resetTitle();
        }
        return E_FAIL;
    }
    fillPageBox(m_thumbView->GetPageCount());
    // The other hosts start each file fitted to the width, while the image program applies the
    // zoom its user stored.
    if (m_hostMode != HOST_IMAGE_PROGRAM) {
        m_pageView->SetFitMode(1);
        m_pageView->FitToWindow(1);
    } else {
        applyStoredZoom();
    }
    m_pageView->InvalidateView(nullptr, TRUE);
    showZoomInBox(effectiveScale());
    selectPageInBox(m_thumbView->GetCurrentPage());
    refreshBars();
    if (m_hostMode == HOST_IMAGE_PROGRAM)
        showStatus(true);
    m_thumbView->SetCallerValue(m_thumbView->GetCallerValue() + 1);
    return S_OK;
}

// Open new (32798) and open add (32799): the files chosen in the file dialog, all measured against
// the page limit before any is added.
void CImageFrame::openFiles(bool adding)
{
    if (m_thumbView == nullptr || m_pageView == nullptr || (!adding && !settleChanges()))
        return;
    const char* label = adding ? "OnFileOpenAdd" : "OnFileOpenNew";
    // Clears m_busy on each way out, the early returns included. The flag is also cleared by hand
    // further down, before the pages are shown.
    struct Busy {
        bool& flag;
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy(m_busy);
    const int32_t before = adding ? m_thumbView->GetPageCount() : 0;
    IMG_SELECTFILE chosen{};
    chosen.multiSelect = 1;
    const HRESULT r = m_thumbView->OpenFileDialog(int32_t(adding ? 0x90000000u : 0x80000000u), 0, 0, &chosen);
    if (r == 1527)
        return; // cancelled
    if (r != 0) {
        ReportServiceError(label, "m_lpThumbView->OpenFileDialog", r, 0, 0);
        return;
    }
    std::vector<std::string> paths;
    // The dialog hands over a block of 260-byte paths that is now ours to free. The paths are
    // copied first, and the block is freed even when it could not be locked.
    if (chosen.paths != 0) {
        if (const auto* bytes = static_cast<const char*>(GlobalLock(chosen.paths))) {
            for (int32_t i = 0; i < chosen.fileCount; ++i)
                paths.emplace_back(bytes + size_t(i) * 260, strnlen(bytes + size_t(i) * 260, 260));
            GlobalUnlock(chosen.paths);
        }
        GlobalFree(chosen.paths);
    }
    if (paths.empty())
        return;
    int32_t total = 0;
    // Each file is examined before the present document is touched, so one that cannot be read
    // leaves the old pages in place. A total that passes the limit is refused as a whole, not cut
    // off.
    for (const std::string& path : paths) {
        IMG_PAGEIO info{};
        std::snprintf(info.path, sizeof info.path, "%s", path.c_str());
        info.page = 1;
        const HRESULT hr = m_thumbView->GetSelectFileInfo(&info);
        if (info.compressionTag == 5) {
            ShowErrorAndLog(label, "GlobalLock", 1056, 0, 0);
            return;
        }
        if (hr != 0) {
            ReportServiceError(label, "m_lpThumbView->GetSelectFileInfo", hr, 0, 0);
            return;
        }
        total += info.totalPages;
    }
    if (before + total > kPageLimit) {
        m_pageLimit = true;
        ShowErrorAndLog(label, "TotalPage > 1000", 1068, 0, 0);
        return;
    }
    if (!adding) {
        m_thumbView->SetDocumentMode(0);
        m_pageView->SetPageShown(nullptr, 1);
        m_thumbView->ClearPages();
        m_thumbView->SetDocumentName(paths.front().c_str());
        setTitle(paths.front() + kTitleSuffix);
    } else {
        m_thumbView->SaveUndo(1, 0);
    }
    for (const std::string& path : paths) {
        if (FAILED(OpenFile(path.c_str()))) {
            m_thumbView->ClearDocument(0);
            m_pageView->SetPageShown(nullptr, 0);
            m_pageView->InvalidateView(nullptr, TRUE);
            fillPageBox(0);
            clearStatus();
            resetTitle();
            return;
        }
        rememberRecent(path);
    }
    m_busy = false;
    // The first of the new pages is shown: with 12 pages before, page 13; for a new document
    // `before` is 0 and page 1 is shown.
    m_thumbView->SetPage(before + 1);
    m_thumbView->RecalcLayout();
    m_thumbView->InvalidateRect(nullptr, TRUE);
    fillPageBox(m_thumbView->GetPageCount());
    if (!showCurrentPage(label, 1034, true)) {
        m_thumbView->ClearDocument(0);
        fillPageBox(0);
        clearStatus();
        resetTitle();
        return;
    }
    showStatus(true);
}

HRESULT CImageFrame::OpenFileChecked(const char* path)
{
    if (path == nullptr || m_thumbView == nullptr)
        return 0;
    IMG_PAGEIO r{};
    std::snprintf(r.path, sizeof r.path, "%s", path);
    r.page = 1;
    if (FAILED(m_thumbView->GetSelectFileInfo(&r))) {
        ShowErrorAndLog("OpenFileChecked", "GetSelectFileInfo", 1034, 0, 0);
        return 0;
    }
    if (r.compressionTag == 5) {
        ShowErrorAndLog("OpenFileChecked", "GlobalLock", 1056, 0, 0);
        return 0;
    }
    // Measures the file alone; OpenFile tests the limit once more together with the pages already
    // present.
    if (r.totalPages > kPageLimit) {
        m_pageLimit = true;
        ShowErrorAndLog("OpenFileChecked", "PageCount", 1068, 0, 0);
        return 0;
    }
    // The result 1 tells the host that the file passed the checks above; the outcome of OpenFile
    // is reported to the user by OpenFile itself.
    OpenFile(path);
    m_thumbView->RecalcLayout();
    return 1;
}

HRESULT CreateImageFrame(REFIID riid, void** ppv)
{
    return createObject(riid, IID_IImageFrame, ppv, [] { return static_cast<IImageFrame*>(new CImageFrame); });
}

// ---- joining and splitting pages, the settings sheet ------------------------------------------------

void CImageFrame::installSheetCommands(FrameWnd& wnd)
{
    // Each entry gives the command, whether it joins or splits, and whether it takes all pages.
    // The captures copy the values, because the loop's variables are gone when the command runs.
    for (auto [id, join, all] : {std::tuple{32964u, true, false}, {32977u, true, true}, {32966u, false, false},
                                 {32978u, false, true}})
        command(wnd, id, [this, join = join, all = all] {
            // The views are brought up to date only when runJoinSplit reports a change.
            if (runJoinSplit(m_thumbView, m_launcher, m_helpFile, join, all))
                showJoinedPages(join);
        });
    for (auto [id, page] : {std::pair{32824u, 0}, {32820u, 1}, {32925u, 2}, {32951u, 3}, {32822u, 5}})
        command(wnd, id, [this, page = page] { runSettingsSheet(this, m_thumbView, m_settings, m_helpFile, page); });
}

void CImageFrame::showJoinedPages(bool join)
{
    if (m_thumbView == nullptr || m_pageView == nullptr)
        return;
    IMG_PAGEIO r{};
    m_thumbView->GetCurrentPageInfo(&r);
    // Pages that cannot be shown are taken back with Undo, so the list returns to its state before
    // the join or the split.
    if (FAILED(m_pageView->SetFileInfo(&r))) {
        ShowErrorAndLog("OnPageNext", "m_lpImageView->SetFileInfo", 1034, 0, 0);
        m_thumbView->Undo();
        return;
    }
    int32_t mode = 0;
    m_pageView->GetFitMode(&mode);
    if (mode == 0) {
        m_pageView->SetFitMode(0);
        // A stored zoom of 0 or below is no usable scale, so the one now in force is kept.
        const int32_t scale = m_settings.Zoom > 0 ? m_settings.Zoom : effectiveScale();
        const HRESULT hr = join ? m_pageView->SetScaleEx(1, scale, &r) : m_pageView->SetScale(1, scale);
        if (FAILED(hr)) {
            ShowErrorAndLog("OnZoom75", "m_lpImageView->SetScale", 1037, 0, 0);
            return;
        }
    } else {
        m_pageView->FitToWindowEx(mode, &r);
    }
    if (ToolCombo* box = zoomBox()) {
        // The scale is written as text without selecting an entry, also when it stands on the
        // ladder: 19200 shows as "75%".
        box->SetCurSel(-1);
        box->SetWindowText(std::to_string(effectiveScale() / 256) + "%");
    }
    fillPageBox(m_thumbView->GetPageCount());
    selectPageInBox(m_thumbView->GetCurrentPage());
    refreshBars();
    showStatus(true);
    m_pageView->InvalidateView(nullptr, TRUE);
    m_thumbView->InvalidateRect(nullptr, TRUE);
}

} // namespace ostcimgi

namespace ostcimgi {

// ---- page tools, slide show and command states ---------------------------------------------------

void CImageFrame::installPageTools(FrameWnd& wnd)
{
    command(wnd, 32961, [this] { m_pageTools.despeckle(false); });
    command(wnd, 32963, [this] { m_pageTools.despeckle(true); });
    command(wnd, 32981, [this] { m_pageTools.markMonochrome(false); });
    command(wnd, 33018, [this] { m_pageTools.markMonochrome(true); });
    command(wnd, 32960, [this] { m_pageTools.invertSelection(); });
    command(wnd, 32965, [this] { m_pageTools.autoZoom(); });
    for (UINT id : {32967u, 32968u, 32970u, 32971u})
        command(wnd, id, [this, id] { m_pageTools.startShow(slideKind(id)); });
    command(wnd, 32969, [this] { m_pageTools.stopShow(); });
    // The show's ticks; the window's other timers go on to the window itself.
    wnd.onMessage(WM_TIMER, [this, &wnd](WPARAM id, LPARAM) {
        // tick tells whether the timer belongs to the slide show. detachHandlers later replaces
        // this handler, which captures the frame, by one that serves the window alone.
        if (!m_pageTools.tick(UINT(id)))
            wnd.OnTimer(UINT(id));
        return LRESULT(0);
    });
}

FrameState CImageFrame::frameState() const
{
    // A snapshot taken anew for each update of a command, so the rules in commandUi need no access
    // to the frame. Fields whose source is missing, such as the counts without a page list, keep
    // their defaults.
    FrameState s;
    s.imageProgramHost = m_hostMode == HOST_IMAGE_PROGRAM;
    s.showRunning = m_pageTools.showRunning();
    s.layout = layout();
    // The same sign as elsewhere: a page box showing "0" means that no page is loaded.
    if (ToolCombo* box = pageBox())
        s.box = box->GetWindowText() != "0";
    s.scanning = m_pageViewModule;
    s.zoomScale = m_settings.Zoom;
    s.zoomMode = m_settings.Fit;
    s.autoZoom = m_settings.AutoZoom != 0;
    s.imagingProgram = handOverInstalled(1);
    s.ocrProgram = handOverInstalled(2);
    s.cardProgram = handOverInstalled(3);
    s.deskProgram = deskInstalled();
    if (m_thumbView != nullptr) {
        s.pages = m_thumbView->GetPageCount();
        s.current = m_thumbView->GetCurrentPage();
        // Stops at the second selected page, so in a long document with pages 1 and 2 selected
        // just two are looked at. `selected` means none, one or several and is not a count of the
        // selection.
        for (int32_t i = 1; i <= s.pages && s.selected < 2; ++i)
            s.selected += m_thumbView->IsSelected(i) ? 1 : 0; // the rules ask for no more than two
        for (uint32_t bit : {kPluginFtp, kPluginPrint, kPluginMail, kPluginFax})
            if (m_thumbView->GetPluginId(int32_t(bit)) != 0)
                s.plugins |= bit;
        s.canUndo = m_thumbView->CanUndo(0) == S_OK;
    }
    if (m_pageView != nullptr) {
        m_pageView->GetEffectiveScale(&s.effectiveScale);
        m_pageView->GetFitMode(&s.fitMode);
        // A failed read leaves the preset: the select tool, marks shown, nothing selected.
        int32_t value = 1000;
        // `value` is set to its preset before each read and taken over only when the read
        // succeeds.
        if (m_pageView->GetProperty(2, &value, sizeof value) == S_OK)
            s.tool = value;
        value = 1;
        if (m_pageView->GetProperty(1, &value, sizeof value) == S_OK)
            s.marksShown = value != 0;
        value = 0;
        if (m_pageView->GetProperty(26, &value, sizeof value) == S_OK)
            s.selectedMarks = value;
        readProperty(m_pageView, PROP_EDIT_INDEX, s.editIndex);
        value = 0;
        s.editOpen = readProperty(m_pageView, PROP_EDIT_OPEN, value) && value != 0;
        // One bit for each of nine kinds: flags 0 and 3 set give 1 + 8 = 9.
        for (int32_t k = 0; k < 9; ++k) {
            value = 0;
            if (readProperty(m_pageView, PROP_SEL_FLAGS + k, value) && value != 0)
                s.selectedKinds |= 1u << k;
        }
        readProperty(m_pageView, PROP_ARROW, s.newLineArrow);
        // The marks themselves are read only when some are selected, which spares the reading at
        // the many updates without a selection. Otherwise the pointer stays empty, and a rule has
        // to test it.
        if (s.selectedMarks > 0)
            s.marks = std::make_shared<const MarkSelection>(readSelection(m_pageView));
    }
    return s;
}

void CImageFrame::installCommandStates(FrameWnd& wnd)
{
    // One handler for each id in ruledCommands, and each computes the state for itself at the time
    // of the update.
    for (uint32_t id : ruledCommands()) {
        wnd.onUpdate(id, [this, id](kv::ui::mfc::CmdUI& ui) {
            const FrameState state = frameState();
            const std::optional<CommandUi> rule = commandUi(id, state);
            // The rule is used without a test, so commandUi must have an answer for each id that
            // ruledCommands lists; a new id has to be entered in both.
            ui.Enable(rule->enabled);
            ui.SetCheck(rule->check);
            // Showing the marks keeps the annotation menu in step with the page view's selection.
            if (id == ID_SHOW_MARKS)
                m_tools.keepAnnotationMenu(rule->enabled, propertyCommandsWanted(state));
            // While only the page list shows, these hosts' zoom boxes have nothing to zoom.
            if (id == ID_LAYOUT_LIST && state.layout == 2 &&
                (m_hostMode == HOST_IMAGE_PLUGIN || m_hostMode == HOST_IMAGE_PROGRAM))
                if (ToolCombo* zoom = zoomBox())
                    zoom->EnableWindow(false);
        });
        // Commands installed through command() are recorded already; the search keeps an id from
        // standing twice.
        if (std::find(m_commandIds.begin(), m_commandIds.end(), id) == m_commandIds.end())
            m_commandIds.push_back(id); // a detached frame leaves these disabled too
    }
}

} // namespace ostcimgi
