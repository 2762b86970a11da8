/*
 * Shows a packed bitmap in a scrollable Qt widget, reduced by a whole-number zoom. setDib converts
 * the bitmap into a full-size source image; changing the picture or zoom drops the reduced copy,
 * and the next paint makes it again. Painting puts the owner's onPainted drawing over the picture,
 * then the XOR figures, both in viewport coordinates that do not scroll. Mouse events go the other
 * way, from the viewport to the onMouse handler. After construction the public methods check
 * widget() before they touch the implementation widget.
 */
#include "platform/ui/mfc/dibview.h"

#include "platform/memory/dib.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <map>

namespace kv::ui::mfc {

namespace {

// Non-owning registry keyed by owner window and item id. An entry is added by the DibView
// constructor and removed by its destructor.
std::map<std::pair<HWND, int>, DibView*>& views()
{
    static std::map<std::pair<HWND, int>, DibView*> m;
    return m;
}

// A scroll line of the view, in pixels of the reduced picture.
constexpr int kScrollLine = 16;

QColor colourOf(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// The DIB as 8-bit grey (1, 4, 8 bits through the palette) or 32-bit colour, so that reductions
// average strokes instead of dropping them.
QImage imageOf(const kv::dib::ConstView& v)
{
    const bool palette = v.bitCount <= 8;
    QImage img(v.width, v.height, palette ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (img.isNull())
        return img;
    // Entries beyond the palette's count stay 0, so a pixel with such an index comes out black.
    uint8_t grey[256] = {};
    for (uint32_t i = 0; i < std::min<uint32_t>(v.paletteCount, 256); ++i)
        grey[i] = uint8_t(qGray(v.palette[i].rgbRed, v.palette[i].rgbGreen, v.palette[i].rgbBlue));
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* src = v.row(y);
        uchar* dst = img.scanLine(y);
        for (int32_t x = 0; x < v.width; ++x) {
            switch (v.bitCount) {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
            case 1: dst[x] = grey[(src[x >> 3] >> (7 - (x & 7))) & 1]; break;
            // The even pixel is the high half of the byte: x = 5 reads the low half of byte 2.
            case 4: dst[x] = grey[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]; break;
            case 8: dst[x] = grey[src[x]]; break;
            default: {
                // Pixels are stored blue, green, red. The step is 3 or 4 bytes, since setDib
                // admits only 24 and 32 bits here; a fourth byte is ignored.
                const uint8_t* px = src + size_t(x) * (v.bitCount / 8);
                reinterpret_cast<QRgb*>(dst)[x] = qRgb(px[2], px[1], px[0]);
            }
            }
        }
    }
    return img;
}

// A stroked QRect covers its size plus the pen: the outline of a right- and bottom-exclusive
// rectangle runs one pixel inside right and bottom, as GDI's Rectangle draws it.
QRect outline(const RECT& r)
{
    // For left 10 and right 20 the width is 9, so a one-pixel pen covers columns 10 to 19. Empty
    // or inverted rectangles are clamped to 0.
    return QRect(r.left, r.top, std::max<LONG>(0, r.right - r.left - 1), std::max<LONG>(0, r.bottom - r.top - 1));
}

class QtDibPainter : public DibPainter {
public:
    explicit QtDibPainter(QPainter& p) : m_p(p) {}
    void rectangle(const RECT& r, COLORREF colour, int penWidth) override
    {
        m_p.setPen(QPen(colourOf(colour), penWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        m_p.setBrush(Qt::NoBrush);
        m_p.drawRect(outline(r));
    }
    void line(int x1, int y1, int x2, int y2, COLORREF colour, int penWidth) override
    {
        m_p.setPen(QPen(colourOf(colour), penWidth, Qt::SolidLine, Qt::FlatCap));
        m_p.drawLine(x1, y1, x2, y2);
    }

private:
    QPainter& m_p;
};

int buttonOf(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}

// Uses the same bits as buttonOf, but combined: left and right held together give 3.
int buttonsOf(Qt::MouseButtons b)
{
    return ((b & Qt::LeftButton) ? 1 : 0) | ((b & Qt::RightButton) ? 2 : 0) | ((b & Qt::MiddleButton) ? 4 : 0);
}

int shiftOf(Qt::KeyboardModifiers m)
{
    return ((m & Qt::ShiftModifier) ? 1 : 0) | ((m & Qt::ControlModifier) ? 2 : 0) | ((m & Qt::AltModifier) ? 4 : 0);
}

} // namespace

struct DibView::Impl : public QAbstractScrollArea {
    explicit Impl(DibView& v, QWidget* parent) : QAbstractScrollArea(parent), view(v)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setMouseTracking(true);
        viewport()->setAutoFillBackground(true);
        horizontalScrollBar()->setSingleStep(kScrollLine);
        verticalScrollBar()->setSingleStep(kScrollLine);
    }

    // The reduced picture is made when it is next painted: layouts set the zoom again and again.
    QSize shownSize() const
    {
        if (source.isNull())
            return {0, 0};
        // The floor of 1 keeps thin pictures visible: 3 rows at zoom 4 would otherwise divide to
        // 0.
        const int z = std::max(1, view.m_zoom);
        return {std::max(1, source.width() / z), std::max(1, source.height() / z)};
    }

    void invalidateShown()
    {
        shown = QImage();
        updateRanges();
    }

    void updateRanges()
    {
        const QSize vp = viewport()->size(), full = shownSize();
        // The range is the hidden part: a 425 pixel picture in a 300 pixel viewport scrolls from 0
        // to 125. Qt pulls the current position back when the range shrinks below it.
        horizontalScrollBar()->setRange(0, std::max(0, full.width() - vp.width()));
        verticalScrollBar()->setRange(0, std::max(0, full.height() - vp.height()));
        horizontalScrollBar()->setPageStep(std::max(1, vp.width()));
        verticalScrollBar()->setPageStep(std::max(1, vp.height()));
    }

    void resizeEvent(QResizeEvent* e) override
    {
        QAbstractScrollArea::resizeEvent(e);
        updateRanges();
    }

    // Repaints everything instead of shifting pixels, because the overlays stay put while the
    // picture moves.
    void scrollContentsBy(int, int) override { viewport()->update(); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), Qt::white);
        if (shown.isNull() && !source.isNull())
            shown = source.scaled(shownSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        p.drawImage(-horizontalScrollBar()->value(), -verticalScrollBar()->value(), shown);
        if (view.onPainted) {
            p.save();
            QtDibPainter dp(p);
            view.onPainted(dp);
            p.restore();
        }
        if (!xorRects.empty() || !xorLines.empty()) {
            // XOR with black changes nothing and white inverts. Where two figures cross, the
            // second cancels the first.
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p.setPen(QPen(colourOf(xorColour), 1));
            p.setBrush(Qt::NoBrush);
            for (const RECT& r : xorRects)
                p.drawRect(outline(r));
            // Here a RECT is just two end points, so right may be less than left.
            for (const RECT& l : xorLines)
                p.drawLine(l.left, l.top, l.right, l.bottom);
        }
    }

    void send(DibMouseEvent::Kind kind, int button, QMouseEvent* e)
    {
        const QPoint pos = e->position().toPoint();
        // Stored before the handler runs and even when there is none, so the handler already finds
        // this event's position.
        view.m_lastPointer = {pos.x(), pos.y()};
        if (view.onMouse) {
            // Calling a copy keeps the function alive if the view goes away during the call; no
            // member may be used after it.
            auto fn = view.onMouse;   // the handler may end the dialog
            fn({kind, button, shiftOf(e->modifiers()), pos.x(), pos.y()});
        }
    }

    bool viewportEvent(QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        // Qt sends a double click in place of the second press, so it goes out as Down too and
        // every Up keeps its Down.
        case QEvent::MouseButtonDblClick: {
            auto* m = static_cast<QMouseEvent*>(e);
            send(DibMouseEvent::Kind::Down, buttonOf(m->button()), m);
            return true;
        }
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            // Moves carry the mask of held buttons, 0 while hovering; Down and Up carry the one
            // button that changed.
            send(DibMouseEvent::Kind::Move, buttonsOf(m->buttons()), m);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(e);
            send(DibMouseEvent::Kind::Up, buttonOf(m->button()), m);
            return true;
        }
        // Paint and resize events must reach the base class, which passes them on to the overrides
        // above.
        default: return QAbstractScrollArea::viewportEvent(e);
        }
    }

    DibView& view;
    QImage source, shown;
    std::vector<RECT> xorRects, xorLines;
    COLORREF xorColour = 0;
};

// The owner's window must already exist: its handle becomes the registry key and its widget the
// parent. A later view with the same owner and id replaces this one in find.
DibView::DibView(Wnd& owner, int id) : m_id(id), m_owner(owner.GetSafeHwnd())
{
    m_impl = new Impl(*this, owner.widget());
    attach(m_impl);
    setParentWnd(&owner);
    views()[{m_owner, m_id}] = this;
    m_impl->show();
}

DibView::~DibView()
{
    auto it = views().find({m_owner, m_id});
    // The entry may by now belong to a newer view with the same key, which must stay registered.
    if (it != views().end() && it->second == this)
        views().erase(it);
}

DibView* DibView::find(const Wnd& owner, int id)
{
    auto it = views().find({owner.GetSafeHwnd(), id});
    return it == views().end() ? nullptr : it->second;
}

// Copies the pixels, so the packed data need not outlive the call. Unreadable data or an
// unsupported depth leaves the previous picture in place.
bool DibView::setDib(std::span<const uint8_t> packed)
{
    auto v = kv::dib::view(packed);
    if (!v || !widget())
        return false;
    if (v->bitCount != 1 && v->bitCount != 4 && v->bitCount != 8 && v->bitCount != 24 && v->bitCount != 32)
        return false;
    m_impl->source = imageOf(*v);
    m_impl->invalidateShown();
    m_impl->viewport()->update();
    return !m_impl->source.isNull();
}

int DibView::imageWidth() const { return widget() ? m_impl->source.width() : 0; }
int DibView::imageHeight() const { return widget() ? m_impl->source.height() : 0; }

void DibView::setZoom(int zoom)
{
    // Repeated calls with the same zoom keep the reduced picture and avoid scaling it again.
    if (std::max(1, zoom) == m_zoom && widget() && !m_impl->source.isNull())
        return;
    m_zoom = std::max(1, zoom);
    if (!widget())
        return;
    m_impl->invalidateShown();
    m_impl->viewport()->update();
}

void DibView::setScrollBars(bool on)
{
    m_scrollBars = on;
    if (!widget())
        return;
    const auto policy = on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    m_impl->setHorizontalScrollBarPolicy(policy);
    m_impl->setVerticalScrollBarPolicy(policy);
    if (!on) {
        // lineScroll does nothing while the bars are off, so the view returns to the origin
        // instead of staying at an offset.
        m_impl->horizontalScrollBar()->setValue(0);
        m_impl->verticalScrollBar()->setValue(0);
    }
    m_impl->updateRanges();
}

int DibView::scrollPos(bool horizontal) const
{
    if (!widget())
        return 0;
    return horizontal ? m_impl->horizontalScrollBar()->value() : m_impl->verticalScrollBar()->value();
}

int DibView::scrollMax(bool horizontal) const
{
    if (!widget())
        return 0;
    return horizontal ? m_impl->horizontalScrollBar()->maximum() : m_impl->verticalScrollBar()->maximum();
}

void DibView::lineScroll(bool horizontal, int direction)
{
    if (!widget() || !m_scrollBars)
        return;
    QScrollBar* bar = horizontal ? m_impl->horizontalScrollBar() : m_impl->verticalScrollBar();
    // Moves by kScrollLine and stops at the ends of the range; a direction of 0 counts as forward.
    bar->triggerAction(direction < 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
}

int DibView::clientWidth() const { return widget() ? m_impl->viewport()->width() : 0; }
int DibView::clientHeight() const { return widget() ? m_impl->viewport()->height() : 0; }

// Replaces the earlier figures as a whole; two empty lists remove them.
void DibView::setXorFeedback(std::vector<RECT> rectangles, std::vector<RECT> lines, COLORREF colour)
{
    if (!widget())
        return;
    m_impl->xorRects = std::move(rectangles);
    m_impl->xorLines = std::move(lines);
    m_impl->xorColour = colour;
    m_impl->viewport()->update();
}

void DibView::setPointerShape(int code)
{
    m_pointer = code;
    if (!widget())
        return;
    QWidget* vp = m_impl->viewport();
    switch (code) {
    case 5: vp->setCursor(Qt::SizeAllCursor); break;
    case 6: vp->setCursor(Qt::SizeBDiagCursor); break;
    case 7: vp->setCursor(Qt::SizeVerCursor); break;
    case 8: vp->setCursor(Qt::SizeFDiagCursor); break;
    case 9: vp->setCursor(Qt::SizeHorCursor); break;
    default: vp->unsetCursor(); break;
    }
}

void DibView::repaint()
{
    // Paints before returning, whereas the update() used elsewhere only queues a paint.
    if (widget())
        m_impl->viewport()->repaint();
}

} // namespace kv::ui::mfc
