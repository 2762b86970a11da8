/*
 * Shows one document page in a scrolling viewport and lets a COM display engine do the scaling.
 * initialUpdate must run first: it creates the engine, hands it the page and picks the first
 * scale, and until then the other operations return early or fall back to defaults. The engine and
 * m_nScale both hold the scale, while m_viewSize caches the page's size at that scale, so a zoom
 * or page change updates the engine before the scroll ranges are computed from it. Painting asks
 * the engine for the tiles of the exposed area, joins them in one picture, lays the pending erase,
 * floating pieces and annotations over it, and then draws the editing marks straight on the
 * viewport.
 */
#include "viewer/app/kvviewview.h"

#include "viewer/app/panwnd.h"

#include "viewer/logic/zoom.h"

#include "viewer/Q7rmdisp/dispscale.h"
#include "imaging/family/Q7RMIVEV/q7rmivev.h"
#include "platform/com/module.h"

#include "platform/com/com.h"
#include "platform/ui/bitmap.h"

#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The document is held by reference and must outlive the view. m_pEngine stays null until
// initialUpdate, which is why the methods test it.
CKvViewView::CKvViewView(kvview::CKvViewDoc& doc, std::function<void(const char*)> fatal, QWidget* parent)
    : QAbstractScrollArea(parent), m_doc(doc), m_fatal(std::move(fatal))
{
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before a paint, so paintEvent has to cover every exposed
    // pixel itself, margins included.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

CKvViewView::~CKvViewView()
{
    // Gives back the reference that CoCreateInstance returned in initialUpdate.
    if (m_pEngine)
        m_pEngine->Release();
}

// Callers write the engine call as the argument, so it has already filled m_nEngineError when the
// body reads it. Anything but S_OK counts as failure, other success codes included.
bool CKvViewView::engineCall(HRESULT hr, const char* context)
{
    if (hr == S_OK)
        return true;
    // A broken engine ends the program; other failures are the caller's to handle.
    if (m_nEngineError == kDispBroken)
        m_fatal(context);
    return false;
}

bool CKvViewView::initialUpdate(QSize freeArea)
{
    if (CoCreateInstance(CLSID_KvDisplayEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IKvDisplay,
                         reinterpret_cast<void**>(&m_pEngine)) != S_OK ||
        !m_pEngine) {
        m_fatal("OnInitialUpdate()");
        return false;
    }
    if (!engineCall(m_pEngine->SetDocument(m_doc.Page, &m_nEngineError), "SetDocument()"))
        return false;
    // The chooser tries scales through the callback, which asks the engine for the page's size at
    // each one. This works before SetScale because viewSizeAt passes the scale along instead of
    // relying on the current one.
    m_nScale = kvview::chooseFirstScale(minimumScale(), freeArea.width(), freeArea.height(), [this](int s, int& w, int& h) {
        const QSize v = viewSizeAt(s);
        w = v.width();
        h = v.height();
    });
    const kv::disp::Scale pairs = kv::disp::scaleFromCode(m_nScale);
    const SIZE red{pairs.reduction.x, pairs.reduction.y}, enl{pairs.enlargement.x, pairs.enlargement.y};
    engineCall(m_pEngine->SetScale(&red, &enl, &m_nEngineError), "SetScale()");
    updateScrollBars();
    return true;
}

// Gives -1 when there is no engine or the call fails. RenderPageBitmap rejects scales below 1, so
// that value ends there in a null image.
int CKvViewView::minimumScale()
{
    int m = 1;
    if (!m_pEngine || !engineCall(m_pEngine->GetMinimumScale(&m, &m_nEngineError), "GetMinimumScale()"))
        return -1;
    return kvview::normaliseMinimumScale(m);
}

// On failure the result is a default QSize, which is -1 by -1 and not 0 by 0. Test it with
// isEmpty(), and guard divisions as SetZoom does.
QSize CKvViewView::viewSizeAt(int scale)
{
    if (!m_pEngine)
        return {};
    const kv::disp::Scale pairs = kv::disp::scaleFromCode(scale);
    const SIZE red{pairs.reduction.x, pairs.reduction.y}, enl{pairs.enlargement.x, pairs.enlargement.y};
    SIZE size{};
    if (!engineCall(m_pEngine->GetImageViewSize(&size, &red, &enl, 0, &m_nEngineError), "GetImageViewSize()"))
        return {};
    return {int(size.cx), int(size.cy)};
}

int CKvViewView::largerSideAt(int scale)
{
    const QSize s = viewSizeAt(scale);
    return std::max(s.width(), s.height());
}

// The engine's own scale is the answer; m_nScale only stands in when the engine is absent or
// fails.
int CKvViewView::GetZoom()
{
    SIZE red{1, 1}, enl{1, 1};
    if (!m_pEngine || !engineCall(m_pEngine->GetScale(&red, &enl, &m_nEngineError), "GetScale()"))
        return m_nScale;
    return kvview::zoomFromPairs(int(red.cx), int(enl.cx));
}

void CKvViewView::SetZoom(int scale)
{
    // The larger side must stay below kViewSizeLimit. Asking for the current scale does nothing,
    // so no repaint follows.
    if (!m_pEngine || largerSideAt(scale) > kvview::kViewSizeLimit - 1 || scale == GetZoom())
        return;
    // Keep the centre of what is shown where it was.
    const QPointF centre((horizontalScrollBar()->value() + viewport()->width() / 2.0) / std::max(m_viewSize.width(), 1),
                         (verticalScrollBar()->value() + viewport()->height() / 2.0) / std::max(m_viewSize.height(), 1));
    m_nScale = scale;
    const kv::disp::Scale pairs = kv::disp::scaleFromCode(scale);
    const SIZE red{pairs.reduction.x, pairs.reduction.y}, enl{pairs.enlargement.x, pairs.enlargement.y};
    engineCall(m_pEngine->SetScale(&red, &enl, &m_nEngineError), "SetScale()");
    // Must come before the setValue calls: it refreshes m_viewSize from m_nScale, and a scroll bar
    // clamps values to its range, so the old range would cut off the new position.
    updateScrollBars();
    horizontalScrollBar()->setValue(int(centre.x() * m_viewSize.width() - viewport()->width() / 2.0));
    verticalScrollBar()->setValue(int(centre.y() * m_viewSize.height() - viewport()->height() / 2.0));
    viewport()->update();
}

void CKvViewView::pageChanged()
{
    if (!m_pEngine)
        return;
    // The engine has to take up the new page before updateScrollBars asks it for the size.
    engineCall(m_pEngine->ResetDocument(&m_nEngineError), "ResetDocument()");
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

// Leaves the scroll ranges and m_viewSize alone, so it suits only changes that keep the page's
// size; otherwise use pageChanged.
void CKvViewView::pixelsChanged()
{
    if (!m_pEngine)
        return;
    engineCall(m_pEngine->ResetDocument(&m_nEngineError), "ResetDocument()");
    viewport()->update();
}

void CKvViewView::updateScrollBars()
{
    m_viewSize = viewSizeAt(m_nScale);
    // The client area the page has: the whole area when the page fits it without scroll bars,
    // else less the bars it needs. The present viewport would still lack the bars shown before,
    // and a page that now fits would keep them.
    const QSize whole = maximumViewportSize();
    const int barW = verticalScrollBar()->sizeHint().width(), barH = horizontalScrollBar()->sizeHint().height();
    bool needH = m_viewSize.width() > whole.width(), needV = m_viewSize.height() > whole.height();
    // One bar takes room from the other direction. With an area of 800 by 600, bars 16 thick and a
    // page of 900 by 590, the width needs a bar, which leaves 584 rows, so the height needs one
    // too. The ranges become 0 to 116 and 0 to 6. At most one of these two tests can add a bar.
    if (needH && !needV)
        needV = m_viewSize.height() > whole.height() - barH;
    if (needV && !needH)
        needH = m_viewSize.width() > whole.width() - barW;
    const QSize vp(whole.width() - (needV ? barW : 0), whole.height() - (needH ? barH : 0));
    horizontalScrollBar()->setRange(0, std::max(0, m_viewSize.width() - vp.width()));
    verticalScrollBar()->setRange(0, std::max(0, m_viewSize.height() - vp.height()));
    // The framework's defaults: a page is a tenth of the total size, a line a tenth of a page.
    horizontalScrollBar()->setPageStep(std::max(1, m_viewSize.width() / 10));
    verticalScrollBar()->setPageStep(std::max(1, m_viewSize.height() / 10));
    horizontalScrollBar()->setSingleStep(std::max(1, m_viewSize.width() / 100));
    verticalScrollBar()->setSingleStep(std::max(1, m_viewSize.height() / 100));
}

void CKvViewView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new range can show or hide a bar and so resize the viewport again. The ranges come from
    // the size without bars, so the repeated pass reaches the same values and settles.
    updateScrollBars();
}

// The whole viewport is repainted instead of shifting pixels; paintEvent reads the new offsets
// from the bars.
void CKvViewView::scrollContentsBy(int, int)
{
    viewport()->update();
}

// Home and End jump to the page's corners on both axes at once; other keys keep the scroll area's
// own handling.
void CKvViewView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Home:
        horizontalScrollBar()->setValue(0);
        verticalScrollBar()->setValue(0);
        return;
    case Qt::Key_End:
        horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void CKvViewView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const int sx = horizontalScrollBar()->value(), sy = verticalScrollBar()->value();
    // The margins outside the page.
    const QRect pageInClient(-sx, -sy, m_viewSize.width(), m_viewSize.height());
    // Without an engine m_viewSize is empty, so nothing is subtracted and the whole exposed area
    // is filled.
    const QRegion margins = QRegion(event->rect()).subtracted(pageInClient);
    for (const QRect& r : margins)
        painter.fillRect(r, palette().color(QPalette::Dark));
    if (!m_pEngine)
        return;
    // The visible part of the page in view coordinates, within the area to paint.
    const QRect visible = event->rect().translated(sx, sy).intersected(QRect(QPoint(0, 0), m_viewSize));
    if (visible.isEmpty())
        return;
    // QRect's right() and bottom() are the last pixel inside, while RECT ends one past it: left 10
    // and width 5 give right() 14 and asked.right 15.
    const RECT asked{visible.left(), visible.top(), visible.right() + 1, visible.bottom() + 1};
    RECT covered{};
    int rows = 0, cols = 0, tw = 0, th = 0;
    // Tested here and not through engineCall so that the fatal message can name the rectangle
    // asked for.
    if (m_pEngine->GetImageCount(&asked, &covered, &rows, &cols, &tw, &th, &m_nEngineError) != S_OK) {
        if (m_nEngineError == kDispBroken) {
            const std::string diag = "GetImageCount()\n(" + std::to_string(asked.left) + " " + std::to_string(asked.top) +
                                     " " + std::to_string(asked.right) + " " + std::to_string(asked.bottom) + ")";
            m_fatal(diag.c_str());
        }
        return;
    }
    // The tiles into one picture of the area, the annotation objects over it, then the screen.
    QImage canvas = renderTiles(visible, rows, cols);
    drawPendingErase(canvas, visible.topLeft());
    drawPieces(canvas, visible.topLeft());
    if (s_showAnnotations)
        drawAnnotations(canvas, visible.topLeft());
    // Subtracting the scroll offsets turns view coordinates back into viewport coordinates.
    painter.drawImage(visible.topLeft() - QPoint(sx, sy), canvas);
    drawEditing(painter);
}

// AskImage gets only a tile's column and row, not the area, so call GetImageCount for the area
// first, as both callers do. On a failing tile the rest of the canvas stays white.
QImage CKvViewView::renderTiles(const QRect& visible, int rows, int cols)
{
    QImage canvas(visible.size(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        // The inner block ends the painter before the canvas is returned.
        QPainter tiles(&canvas);
        for (int n = 0; n < rows * cols; ++n) {
            CBitmap* tile = nullptr;
            RECT src{};
            POINT dst{};
            // Tiles run row by row: with 3 columns, n = 4 is column 1, row 1. If cols is 0 the
            // loop does not run, so there is no division by zero.
            if (m_pEngine->AskImage(&tile, 0, n % cols, n / cols, &src, &dst, &m_nEngineError) != S_OK || !tile) {
                // E_FAIL also covers S_OK with a null tile; whether this is fatal still depends on
                // the m_nEngineError that AskImage left.
                engineCall(E_FAIL, "AskImage()");
                break; // painting stops at a failing tile
            }
            // The caller owns the tile. The QImage below uses its pixels without copying, so the
            // tile has to live until drawImage is done.
            std::unique_ptr<CBitmap> owned(tile);
            const QImage image(reinterpret_cast<const uchar*>(tile->Row(0)), tile->Width(), tile->Height(),
                               tile->Width() * 4, QImage::Format_RGB32);
            tiles.drawImage(QPoint(int(dst.x) - visible.left(), int(dst.y) - visible.top()), image,
                            QRect(int(src.left), int(src.top), int(src.right - src.left), int(src.bottom - src.top)));
        }
    }
    return canvas;
}

// Borrows the engine for another scale and gives back a null image on failure. The pending erase
// and floating pieces are not drawn here.
QImage CKvViewView::RenderPageBitmap(int scale)
{
    if (!m_pEngine || scale < 1)
        return {};
    auto setScale = [this](int code) {
        const kv::disp::Scale pairs = kv::disp::scaleFromCode(code);
        const SIZE red{pairs.reduction.x, pairs.reduction.y}, enl{pairs.enlargement.x, pairs.enlargement.y};
        return engineCall(m_pEngine->SetScale(&red, &enl, &m_nEngineError), "SetScale()");
    };
    const QSize size = viewSizeAt(scale);
    QImage canvas;
    if (!size.isEmpty() && setScale(scale)) {
        const RECT asked{0, 0, size.width(), size.height()};
        RECT covered{};
        int rows = 0, cols = 0, tw = 0, th = 0;
        if (m_pEngine->GetImageCount(&asked, &covered, &rows, &cols, &tw, &th, &m_nEngineError) == S_OK) {
            canvas = renderTiles(QRect(QPoint(0, 0), size), rows, cols);
            if (s_showAnnotations)
                drawAnnotations(canvas, {0, 0});
        }
    }
    // Runs on the failure paths too, because the engine must be back at the view's scale before
    // the next paint. The annotations are drawn earlier since they read the scale from the engine.
    setScale(m_nScale);
    return canvas;
}

CPanWnd* CKvViewView::panWindow() const { return m_pPan; }

bool CKvViewView::panWindowEnabled()
{
    return m_viewSize.width() > viewport()->width() || m_viewSize.height() > viewport()->height();
}

void CKvViewView::OnPanWindow()
{
    if (!m_pEngine)
        return;
    // Keeps at most one pan window per view. The commit follows because RenderPageBitmap shows
    // neither a pending erase nor floating pieces.
    ClosePanWindow();
    if (m_docs)
        m_docs->CommitEdits(m_doc, true, true, false);
    const QImage bitmap = RenderPageBitmap(minimumScale());
    if (bitmap.isNull())
        return;
    // The callback uses deleteLater because the pan window may still be running its own code when
    // it reports its end.
    m_pPan = new CPanWnd(this, m_viewSize, bitmap, [this] {
        if (m_pPan)
            m_pPan->deleteLater();
        m_pPan = nullptr;
    });
    // At the view's top-right corner.
    m_pPan->move(viewport()->mapToGlobal(QPoint(viewport()->width() - bitmap.width(), 0)));
    m_pPan->show();
    m_pPan->setFocus();
}

void CKvViewView::ClosePanWindow()
{
    if (!m_pPan)
        return;
    CPanWnd* pan = m_pPan;
    // Cleared before closing, so that the callback, should it run, finds null and does nothing.
    m_pPan = nullptr;
    pan->CloseQuietly();
    pan->deleteLater();
}

void CKvViewView::drawAnnotations(QImage& canvas, QPoint origin)
{
    DWORD count = 0;
    m_doc.Page->GetObjectCount(&count);
    if (count == 0)
        return;
    // Resolved once, at the first paint that has objects, and kept for the program's life, even
    // when loading fails. s_libraryFolder therefore has to be set before then.
    static const IvevDrawObjectProc draw = [] {
        const std::string name = s_libraryFolder.empty() ? "Q7RMIVEV.so" : s_libraryFolder + "/Q7RMIVEV.so";
        HMODULE m = LoadLibraryA(name.c_str());
        return m ? reinterpret_cast<IvevDrawObjectProc>(GetProcAddress(m, MAKEINTRESOURCEA(10))) : nullptr;
    }();
    if (!draw)
        return;
    SIZE red{1, 1}, enl{1, 1};
    // Asks the engine and not m_nScale, because RenderPageBitmap draws at a temporary scale.
    m_pEngine->GetScale(&red, &enl, &m_nEngineError);
    DWORD xdpi = 0, ydpi = 0;
    m_doc.Page->GetResolution(&xdpi, &ydpi, TRUE);
    // The area as a 24-bit bottom-up DIB, the form the drawing library draws into.
    const int w = canvas.width(), h = canvas.height();
    // DIB rows are padded to 4 bytes: 5 pixels take 15 bytes and a stride of 16.
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    std::vector<BYTE> rows(stride * size_t(h));
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        // The positive biHeight below means bottom-up, so canvas row 0 goes to the last row of the
        // buffer. Both copies must flip the same way.
        BYTE* out = rows.data() + size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            out[3 * x] = BYTE(qBlue(line[x]));
            out[3 * x + 1] = BYTE(qGreen(line[x]));
            out[3 * x + 2] = BYTE(qRed(line[x]));
        }
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    const QRect area(origin, canvas.size());
    bool drawn = false;
    // In ascending number: a higher number lies on top.
    for (DWORD i = 1; i <= count; ++i) {
        ANNOTOBJ* object = nullptr;
        DWORD detail = 0;
        if (m_doc.Page->GetObject(i, &object, &detail) != S_OK || !object)
            continue;
        // Objects deleted or burnt in while their undo record lasts are not drawn.
        if (m_edit && std::find(m_edit->Hidden.begin(), m_edit->Hidden.end(), int(i)) != m_edit->Hidden.end())
            continue;
        // A copy is converted, so the object keeps its page coordinates while the test against
        // area uses view coordinates.
        RECT box = object->rect;
        m_pEngine->ChangeZahyou(&box, &m_nEngineError);
        if (!area.intersects(QRect(QPoint(int(box.left), int(box.top)), QPoint(int(box.right), int(box.bottom)))))
            continue;
        // The call stands left of the || so that it runs for every object; the other way round,
        // drawing would stop after the first success.
        drawn = draw(object, &info, rows.data(), POINT{origin.x(), origin.y()}, red, enl, int(xdpi), int(ydpi)) == 0 ||
                drawn;
    }
    if (!drawn)
        return;
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        const BYTE* in = rows.data() + size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x)
            line[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
    }
}

void CKvViewView::drawPendingErase(QImage& canvas, QPoint origin)
{
    // The erase waits in the document until the next commit; it shows as it will come out. The
    // mask is the page as shown, one bit a pixel, rows bottom-up, set where the page is erased.
    // Each view pixel shows the block of page pixels the display engine averages for it at the
    // scale: all of it erased, white; part of it, the share erased whitened, as the engine will
    // average the erased page.
    if (!m_doc.PendingErase || !m_doc.EraseMask || m_viewSize.isEmpty())
        return;
    const BITMAPINFOHEADER& h = m_doc.EraseMask->bmiHeader;
    const int32_t w = h.biWidth, height = std::abs(h.biHeight);
    if (w <= 0 || height <= 0)
        return;
    // One-bit rows are padded to 32 bits: a width of 33 takes 8 bytes.
    const std::size_t stride = (std::size_t(w) + 31) / 32 * 4;
    // The bits follow the header and a colour table of two entries.
    const auto* rows = reinterpret_cast<const uint8_t*>(m_doc.EraseMask) + h.biSize + 2 * sizeof(RGBQUAD);
    // Uses the view's own scale, so the canvas must have been rendered at m_nScale, as it is in
    // paintEvent.
    const kv::disp::Scale scale = kv::disp::scaleFromCode(m_nScale);
    std::vector<kv::disp::Span> columns(std::size_t(canvas.width()));
    // The horizontal spans are the same for every canvas row, so they are worked out once. A
    // span's last is exclusive.
    for (int x = 0; x < canvas.width(); ++x)
        columns[std::size_t(x)] = kv::disp::sourceSpan(origin.x() + x, scale.reduction.x, scale.enlargement.x, w);
    std::vector<uint32_t> erased(columns.size());
    for (int y = 0; y < canvas.height(); ++y) {
        const kv::disp::Span down = kv::disp::sourceSpan(origin.y() + y, scale.reduction.y, scale.enlargement.y, height);
        if (down.first < 0 || down.first >= down.last)
            continue;
        std::fill(erased.begin(), erased.end(), 0u);
        for (int py = down.first; py < down.last; ++py) {
            // The sign of biHeight decides the row order, so top-down masks are read correctly as
            // well.
            const uint8_t* row = rows + std::size_t(h.biHeight > 0 ? height - 1 - py : py) * stride;
            for (std::size_t x = 0; x < columns.size(); ++x)
                for (int px = std::max(columns[x].first, 0); px < columns[x].last; ++px)
                    erased[x] += (row[px >> 3] >> (7 - (px & 7))) & 1;
        }
        auto* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        for (std::size_t x = 0; x < columns.size(); ++x) {
            const uint32_t k = erased[x];
            if (k == 0)
                continue;
            // A pixel with an empty column span has k = 0 and was skipped above, so n is not zero
            // in the division.
            const uint32_t n = uint32_t(down.last - down.first) * uint32_t(columns[x].last - columns[x].first);
            if (k >= n) {
                line[x] = qRgb(255, 255, 255);
                continue;
            }
            // Weighted average with white, rounded to nearest. With n = 4, k = 1 and a channel of
            // 100 it gives (300 + 255 + 2) / 4 = 139.
            const auto blend = [&](int c) { return int((uint32_t(c) * (n - k) + 255u * k + n / 2) / n); };
            line[x] = qRgb(blend(qRed(line[x])), blend(qGreen(line[x])), blend(qBlue(line[x])));
        }
    }
}
