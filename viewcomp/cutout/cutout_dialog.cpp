// `CDivImageDlg`: the resizable cut-out dialog over the DIB view, with the zoom buttons, the
// overlay of the grid and the mouse editing of the grid.
#include "viewcomp/cutout/cutout_dialog_p.h"

#include "platform/base/log.h"
#include "platform/memory/memory.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/mfc/dibview.h"
#include "platform/ui/mfc/winsizing.h"

#include <algorithm>
#include <memory>

namespace kv::cutout {

using namespace kv::ui::mfc;

namespace {

// The flag makes later calls return at once, so runDivImageDialog can call this for every dialog.
// It comes before the dialog is built, because CDivImageDlg refers to the template only by its
// number.
void registerDivImageTemplate()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Buttons in a column at the right; the view takes the rest and is placed by the layout.
    DlgTemplate t(kDialogDivImage, "ｲﾒｰｼﾞ切り出し",
                  {
                      {kIdZoomIn, ItemKind::PushButton, "拡大(&Bｶ)", 0, DlgRect{246, 7, 50, 14}},
                      {kIdZoomOut, ItemKind::PushButton, "縮小(&Sｼ)", 0, DlgRect{246, 25, 50, 14}},
                      {IDOK, ItemKind::DefPushButton, "OK", 0, DlgRect{246, 110, 50, 14}},
                      {IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ", 0, DlgRect{246, 128, 50, 14}},
                      {kIdHelp, ItemKind::PushButton, "ﾍﾙﾌﾟ(&Hﾍ)", 0, DlgRect{246, 146, 50, 14}},
                  },
                  SIZE{303, 167});
    registerTemplate(t);
}

// Lets DivGrid read the zoom and scroll state, and scroll the view, without knowing DibView. map()
// is a snapshot taken at the call, so a map read before lineScroll no longer matches the view
// after it.
class ViewPortOf : public ViewPort {
public:
    explicit ViewPortOf(DibView& v) : m_v(v) {}
    ViewMap map() const override { return {m_v.zoom(), m_v.scrollPos(true), m_v.scrollPos(false)}; }
    int clientWidth() const override { return m_v.clientWidth(); }
    int clientHeight() const override { return m_v.clientHeight(); }
    int scrollMaxX() const override { return m_v.scrollMax(true); }
    int scrollMaxY() const override { return m_v.scrollMax(false); }
    void lineScroll(bool horizontal, int direction) override { m_v.lineScroll(horizontal, direction); }

private:
    DibView& m_v;
};

// Connects the view and the buttons to the session: pointer events go to DivGrid, whose return
// values decide what is redrawn. The session, the count and the result are held by reference and
// must outlive DoModal.
class CDivImageDlg : public Dialog {
public:
    CDivImageDlg(CutoutSession& s, Wnd* parent, HGLOBAL block, std::string file, int32_t& count, HGLOBAL& result)
        : Dialog(kDialogDivImage, parent), m_s(s), m_block(block), m_file(std::move(file)), m_count(count),
          m_result(result)
    {
        m_count = 0;
        // Zoom is the number of image pixels per view pixel, so zooming in halves it: going from 8
        // to 4 shows a 1600-pixel width as 400 view pixels instead of 200.
        onClicked(kIdZoomIn, [this] { zoomTo(m_zoom / 2); });
        onClicked(kIdZoomOut, [this] { zoomTo(m_zoom * 2); });
        onClicked(kIdHelp, [] {});
        // Size messages can arrive before the view exists, and LayoutDialog uses the view, so they
        // are ignored until OnInitDialog sets the flag.
        onMessage(WM_SIZE, [this](WPARAM, LPARAM) {
            if (m_layoutReady)
                LayoutDialog(false);
            return LRESULT(0);
        });
        // A drag still running when the window loses activation is committed at the last known
        // pointer position, since the button release may go to another window. Otherwise the grid
        // would stay in its drag state and refuse the next press.
        onMessage(WM_ACTIVATE, [this](WPARAM w, LPARAM) {
            if (LOWORD(w) == WA_INACTIVE && m_view) {
                ViewPortOf port(*m_view);
                const POINT p = m_view->lastPointer();
                if (m_s.grid().deactivate(port, p.x, p.y))
                    endDrag();
            }
            return LRESULT(0);
        });
    }

    bool blockTaken() const { return m_blockTaken; }

    BOOL OnInitDialog() override
    {
        // 1. The image.
        int rc = 0;
        if (m_file.empty()) {
            // Set before the call because loadBlock frees the block even when it fails;
            // runDivImageDialog would otherwise free it a second time.
            m_blockTaken = true;
            rc = m_s.loadBlock(m_block);
        } else {
            rc = m_s.loadFile(m_file);
        }
        if (rc != 0) {
            EndDialog(rc);
            return FALSE;
        }
        m_view = std::make_unique<DibView>(*this, kIdView);
        if (!m_view->setDib(m_s.dib())) {
            EndDialog(kResultImage);
            return FALSE;
        }
        m_view->onPainted = [this](DibPainter& p) { DrawOverlay(p); };
        m_view->onMouse = [this](const DibMouseEvent& e) { onMouse(e); };

        // 2-3. Character size, the help button, the window limits.
        const int32_t w = m_s.width(), h = m_s.height();
        m_char = averageCharSize(*this);
        // Hidden, but its rectangle still counts: its width and bottom edge enter the minimum
        // window size below.
        ShowItem(kIdHelp, false);
        const RECT help = itemRect(*this, kIdHelp);
        // The smallest window holds the image at 1/32 beside the button column. With an image 3200
        // wide and characters 8 wide that is 100 + 16 + the button width; the height never cuts
        // off the button column.
        const SIZE minimum{w / 32 + 2 * m_char.cx + (help.right - help.left),
                           std::max<LONG>(h / 32 + 3 * m_char.cy, help.bottom)};
        m_screen = screenSize(this);
        deliverSizingMessages(*this);
        setTrackSize(*this, minimum, m_screen);

        // 4. Placement from the profile.
        const WindowPlacement place = placeWindow(m_s.profileWindow(), m_screen, minimum);
        if (place.maximized)
            setMaximized(*this, {place.rect.left, place.rect.top, place.rect.right, place.rect.bottom});
        else
            MoveWindow(place.rect.left, place.rect.top, place.rect.width(), place.rect.height());

        // 5. Layout and zoom; 7-10. the grid.
        m_layoutReady = true;
        LayoutDialog(true);
        m_s.setUp(m_zoom);

        // 11.
        enableZoomButtons();
        m_view->repaint();
        return TRUE;
    }

    // The window rectangle is read while the window still exists. Success is translated to IDOK,
    // and a negative code ends the dialog unchanged, so runDivImageDialog can tell the two apart.
    void OnOK() override
    {
        const RECT r = GetWindowRect();
        const ProfileWindow win = windowValues({r.left, r.top, r.right, r.bottom}, isMaximized(*this), m_screen);
        const int rc = m_s.ok(m_count, m_result, win);
        EndDialog(rc == kResultOk ? IDOK : rc);
    }

    void OnCancel() override
    {
        // cancel() may still store the whole image as one piece, so it can fail like ok(); its 0
        // becomes IDCANCEL and a failure code passes through.
        const int rc = m_s.cancel(m_count, m_result);
        EndDialog(rc == kResultCancel ? IDCANCEL : rc);
    }

    int zoom() const { return m_zoom; }

private:
    // Moves the button column with the right edge and leaves the rest to the view. A client 800
    // wide with characters 8 wide and buttons 75 wide gives an area of 709, with the buttons at
    // 717 to 792.
    void LayoutDialog(bool start)
    {
        // A window opened maximised is laid out at its maximised size although it is not shown
        // yet; the toolkit applies the state when it shows the window.
        const RECT client = start && isMaximized(*this) ? RECT{0, 0, m_screen.cx, m_screen.cy} : GetClientRect();
        const RECT zoomIn = itemRect(*this, kIdZoomIn);
        const int buttonW = zoomIn.right - zoomIn.left;
        const int areaW = std::max<int>(0, client.right - 2 * m_char.cx - buttonW);
        const int areaH = client.bottom;
        for (int id : {kIdZoomIn, kIdZoomOut, int(IDOK), int(IDCANCEL), kIdHelp}) {
            const RECT r = itemRect(*this, id);
            moveItem(*this, id, areaW + m_char.cx, r.top, r.right - r.left, r.bottom - r.top);
        }
        m_areaW = areaW;
        m_areaH = areaH;
        // The zoom is fitted to the window once, at the start; later resizing keeps the user's
        // choice and only places the view again.
        if (start)
            m_zoom = chooseZoom(m_s.width(), m_s.height(), areaW, areaH);
        placeView();
        if (!start)
            m_view->repaint();
    }

    void placeView()
    {
        const ViewPlacement p = PlaceView(m_s.width(), m_s.height(), m_zoom, m_areaW, m_areaH);
        m_view->setZoom(m_zoom);
        m_view->MoveWindow(p.rect.left, p.rect.top, p.rect.width(), p.rect.height());
        m_view->setScrollBars(p.scrollBars);
    }

    void zoomTo(int zoom)
    {
        // Stops the buttons at both ends: 2 / 2 = 1 and 32 * 2 = 64 are refused. The grid needs no
        // change, since it is kept in image pixels.
        if (zoom < 2 || zoom > 32 || zoom == m_zoom)
            return;
        m_zoom = zoom;
        placeView();
        m_view->repaint();
        enableZoomButtons();
    }

    void enableZoomButtons()
    {
        EnableItem(kIdZoomIn, m_zoom != 2);
        EnableItem(kIdZoomOut, m_zoom != 32);
    }

    // `DrawOverlay`: the rectangle in blue and the division lines in red, 3 pixels wide.
    void DrawOverlay(DibPainter& p)
    {
        const ViewMap map = ViewPortOf(*m_view).map();
        const DivGrid& g = m_s.grid();
        const GridRect r = map.rectToView(g.TrimRect);
        p.rectangle({r.left, r.top, r.right, r.bottom}, RGB(0, 0, 255), 3);
        const COLORREF red = RGB(255, 0, 0);
        // The lines end 3 view pixels short of the frame, so that the red pen does not paint over
        // the blue one.
        for (int32_t y : g.horizontalLines)
            p.line(map.imageToViewX(g.TrimRect.left) + 3, map.imageToViewY(y), map.imageToViewX(g.TrimRect.right) - 3,
                   map.imageToViewY(y), red, 3);
        for (int32_t x : g.verticalLines)
            p.line(map.imageToViewX(x), map.imageToViewY(g.TrimRect.top) + 3, map.imageToViewX(x),
                   map.imageToViewY(g.TrimRect.bottom) - 3, red, 3);
    }

    // Shows the drag's preview over the unchanged overlay: a rectangle for an edge or move drag,
    // lines for a line drag. The grid itself changes only when the drag is committed.
    void showFeedback()
    {
        ViewPortOf port(*m_view);
        const Feedback f = m_s.grid().feedback(port.map());
        std::vector<RECT> rects, lines;
        if (f.rect)
            rects.push_back({f.rect->left, f.rect->top, f.rect->right, f.rect->bottom});
        for (const FeedbackLine& l : f.lines)
            lines.push_back({l.x1, l.y1, l.x2, l.y2});
        m_view->setXorFeedback(std::move(rects), std::move(lines), RGB(128, 128, 128));
    }

    // WM_SETCURSOR: during a drag the view's own pointer (the grab's code, move included);
    // hovering, only the size pointers 6 to 9 replace the default.
    int shownPointer() const
    {
        const DivGrid& g = m_s.grid();
        if (g.dragKind())
            return g.pointer();
        const int hover = g.hoverPointer();
        return hover >= kPointerSizeNeSw && hover <= kPointerSizeWe ? hover : kPointerDefault;
    }

    // Called once the grid has applied the drag, so the repaint already draws the new rectangle
    // and lines; the preview is cleared first.
    void endDrag()
    {
        m_view->clearXorFeedback();
        m_view->setPointerShape(0);
        m_view->repaint();
    }

    void onMouse(const DibMouseEvent& e)
    {
        ViewPortOf port(*m_view);
        DivGrid& g = m_s.grid();
        switch (e.kind) {
        case DibMouseEvent::Kind::Down:
            if (g.mouseDown(port, e.button, e.shift, e.x, e.y)) {
                m_view->setPointerShape(g.pointer());
                showFeedback();
            }
            break;
        case DibMouseEvent::Kind::Move:
            // mouseMove also returns true when just the hover pointer changed, so the drag is
            // checked before a preview is drawn.
            if (g.mouseMove(port, e.button, e.shift, e.x, e.y) && g.dragKind())
                showFeedback();
            m_view->setPointerShape(shownPointer());
            break;
        case DibMouseEvent::Kind::Up:
            if (g.mouseUp(port, e.button, e.shift, e.x, e.y))
                endDrag();
            break;
        }
    }

    CutoutSession& m_s;
    HGLOBAL m_block;
    std::string m_file;
    int32_t& m_count;
    HGLOBAL& m_result;
    bool m_blockTaken = false;
    std::unique_ptr<DibView> m_view;
    SIZE m_char{8, 16};
    SIZE m_screen{800, 600};
    bool m_layoutReady = false;
    int m_zoom = 2;
    int m_areaW = 0, m_areaH = 0;
};

} // namespace

int runDivImageDialog(CutoutSession& session, HWND parent, HGLOBAL block, const std::string& file, int32_t& count,
                      HGLOBAL& result)
{
    registerDivImageTemplate();
    Wnd* owner = parent ? Wnd::FromHandle(parent) : nullptr;
    CDivImageDlg dialog(session, owner, block, file, count, result);
    const int code = dialog.DoModal();
    // The block is still this function's to free when the dialog ended before loading it, or when
    // a file name was given and the block was not used.
    if (block && !dialog.blockTaken())
        GlobalFree(block);
    if (code == IDOK)
        return kResultOk;
    if (code == IDCANCEL)
        return kResultCancel;
    return code;
}

} // namespace kv::cutout
