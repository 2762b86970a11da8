#include "card/KV5CARD/kvsamn.h"

#include "card/q7rmcvbf/q7rmcvbf.h"
#include "platform/memory/memory.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace kv5card {

namespace {

// Tile layout in pixels, for the 210 x 210 tile the thumbnail view places; other sizes scale the
// picture area with the tile.
constexpr int kInset = 5;
constexpr int kTitleBand = 24;

// Colours of the marks; the grab test of the view looks for them.
const QColor kTileBack(0xFF, 0xFF, 0xFF);
const QColor kSelectBand(0x00, 0x00, 0x80);
const QColor kFocusFrame(0x00, 0x00, 0x00);
const QColor kPlaceholderBack(0xE0, 0xE0, 0xE0);
const QColor kFolderFace(0xF0, 0xC8, 0x50);

QRect pictureArea(int w, int h)
{
    return QRect(kInset, kInset, std::max(1, w - 2 * kInset), std::max(1, h - 2 * kInset - kTitleBand));
}

// Reduces a top-down page (1-bit with 1 = black, 8-bit grey or 24-bit BGR) to a grey picture that
// fits into `box`, each output pixel the average of the source pixels it stands for. Black-and-
// white pages are walked a 64-bit word at a time and white words are passed over: a card is
// mostly paper.
QImage reduceToFit(const uint8_t* rows, size_t stride, int w, int h, int bits, QSize box)
{
    if (w < 1 || h < 1)
        return {};
    const double s = std::min({1.0, double(box.width()) / w, double(box.height()) / h});
    const int ow = std::max(1, int(w * s)), oh = std::max(1, int(h * s));
    std::vector<int> colOf(size_t(w) + 64), colArea(size_t(ow), 0);
    for (int x = 0; x < w; ++x) {
        colOf[size_t(x)] = int(int64_t(x) * ow / w);
        ++colArea[size_t(colOf[size_t(x)])];
    }
    std::vector<uint32_t> acc(size_t(ow) * size_t(oh), 0);   // ink per output pixel, 0..255 per source pixel
    std::vector<int> rowArea(size_t(oh), 0);
    for (int y = 0; y < h; ++y) {
        const int oy = int(int64_t(y) * oh / h);
        ++rowArea[size_t(oy)];
        uint32_t* out = acc.data() + size_t(oy) * size_t(ow);
        const uint8_t* r = rows + size_t(y) * stride;
        if (bits == 1) {
            const size_t bytes = (size_t(w) + 7) / 8;
            size_t b = 0;
            for (; b + 8 <= bytes; b += 8) {
                uint64_t word;
                std::memcpy(&word, r + b, 8);
                if (!word)
                    continue;
                for (size_t k = 0; k < 8; ++k) {
                    uint8_t v = r[b + k];
                    while (v) {
                        const int bit = std::countl_zero(v);   // 0 = leftmost pixel of the byte
                        const size_t x = (b + k) * 8 + size_t(bit);
                        if (x < size_t(w))
                            out[colOf[x]] += 255;
                        v = uint8_t(v & ~(0x80u >> bit));
                    }
                }
            }
            for (; b < bytes; ++b) {
                uint8_t v = r[b];
                while (v) {
                    const int bit = std::countl_zero(v);
                    const size_t x = b * 8 + size_t(bit);
                    if (x < size_t(w))
                        out[colOf[x]] += 255;
                    v = uint8_t(v & ~(0x80u >> bit));
                }
            }
        } else if (bits == 8) {
            for (int x = 0; x < w; ++x)
                out[colOf[size_t(x)]] += 255u - r[x];
        } else {
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = r + size_t(x) * 3;
                const unsigned lum = (29u * p[0] + 150u * p[1] + 77u * p[2]) >> 8;
                out[colOf[size_t(x)]] += 255u - lum;
            }
        }
    }
    QImage img(ow, oh, QImage::Format_Grayscale8);
    for (int y = 0; y < oh; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < ow; ++x) {
            const uint32_t area = uint32_t(colArea[size_t(x)]) * uint32_t(std::max(1, rowArea[size_t(y)]));
            const uint32_t ink = area ? acc[size_t(y) * size_t(ow) + size_t(x)] / area : 0;
            line[x] = uchar(255 - std::min<uint32_t>(255, ink));
        }
    }
    return img;
}

} // namespace

// Decodes page 1 of an image file through the card image library and reduces it to the box.
// A null image when the file cannot be read.
QImage loadTilePicture(const std::string& path, QSize box)
{
    VbfMemory block{};
    VbfImageInfo info{};
    if (ImageLoadPath(path.c_str(), &block, &info, nullptr) != 0)
        return {};
    QImage out;
    if (const void* p = GlobalLock(HGLOBAL(block.handle))) {
        const int bits = info.bitsPerPixel;
        const size_t stride = info.height > 0 ? size_t(info.size) / size_t(info.height) : 0;
        if ((bits == 1 || bits == 8 || bits == 24) && stride)
            out = reduceToFit(static_cast<const uint8_t*>(p), stride, info.width, info.height, bits, box);
        GlobalUnlock(HGLOBAL(block.handle));
    }
    FreeMemory(&block);
    return out;
}

class KvSamnWidget : public QWidget {
public:
    KvSamnWidget(KvSamn& tile, QWidget* parent) : QWidget(parent), m_tile(tile) {}
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, m_tile.render());
    }
    // The tile takes its own mouse events: the canvas under it must not see them as its own.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
private:
    KvSamn& m_tile;
};

KvSamn::KvSamn(kv::ui::forms::Form& f, const std::string& name, int index, kv::ui::forms::Control* container)
    : Control(f, name, index, container)
{
    setWidget(new KvSamnWidget(*this, parentWidget()));
    move(0, 0, 210, 210);
}

KvSamn::~KvSamn() = default;

kv::ui::forms::Control* KvSamn::loadCopy(int index)
{
    return &form().add<KvSamn>(name(), index, container());
}

void KvSamn::copyFrom(const kv::ui::forms::Control& other)
{
    Control::copyFrom(other);
    if (auto* o = dynamic_cast<const KvSamn*>(&other)) {
        m_funcPath = o->m_funcPath;
        m_selectStyle = o->m_selectStyle;
        m_focusStyle = o->m_focusStyle;
        m_borderStyleEx = o->m_borderStyleEx;
    }
}

void KvSamn::repaint()
{
    if (widget())
        widget()->update();
}

void KvSamn::setPictPath(const std::string& path)
{
    m_pictPath = path;
    m_picture = QImage();
    if (!path.empty() && path != kSamnNoImage && path != kSamnFolderImage)
        m_picture = loadTilePicture(path, pictureArea(width(), height()).size());
    repaint();
}

void KvSamn::setTitle(const std::string& t)
{
    m_title = t;
    repaint();
}

void KvSamn::setSelect(bool v)
{
    m_select = v;
    repaint();
}

void KvSamn::setSelectStyle(int v)
{
    m_selectStyle = v;
    repaint();
}

void KvSamn::setFocus(bool v)
{
    m_focus = v;
    repaint();
}

void KvSamn::setFocusStyle(int v)
{
    m_focusStyle = v;
    repaint();
}

void KvSamn::setBorderStyleEx(int v)
{
    m_borderStyleEx = v;
    repaint();
}

void KvSamn::setAutoPosition(bool v)
{
    m_autoPosition = v;
    if (v && autoPosWidth > 0 && autoPosHeight > 0) {
        const bool resized = autoPosWidth != width() || autoPosHeight != height();
        move(autoPosLeft, autoPosTop, autoPosWidth, autoPosHeight);
        // The picture is reduced for the tile's size.
        if (resized && pictureLoaded())
            setPictPath(m_pictPath);
    }
}

bool KvSamn::ctrlInRect(int l, int t, int w, int h, int margin) const
{
    // The band must reach `margin` pixels into the tile (less for a tile smaller than twice the
    // margin): brushing the gap between two tiles selects neither.
    const int mx = std::min(margin, width() / 2), my = std::min(margin, height() / 2);
    const int x0 = left() + mx, y0 = top() + my, x1 = left() + width() - mx, y1 = top() + height() - my;
    const int rx1 = l + w, ry1 = t + h;
    return l < x1 && rx1 > x0 && t < y1 && ry1 > y0 && w > 0 && h > 0;
}

QImage KvSamn::render() const
{
    const int w = std::max(1, width()), h = std::max(1, height());
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kTileBack);
    QPainter p(&img);
    const QRect area = pictureArea(w, h);
    if (m_pictPath == kSamnFolderImage) {
        // A folder: a tab and a body.
        const QRect body = area.adjusted(area.width() / 6, area.height() / 4, -area.width() / 6, -area.height() / 8);
        p.fillRect(QRect(body.left(), body.top() - body.height() / 6, body.width() / 3, body.height() / 6), kFolderFace);
        p.fillRect(body, kFolderFace);
        p.setPen(Qt::black);
        p.drawRect(body);
    } else if (m_pictPath == kSamnNoImage || (!m_pictPath.empty() && m_picture.isNull())) {
        p.fillRect(area, kPlaceholderBack);
        p.setPen(Qt::darkGray);
        p.drawText(area, Qt::AlignCenter, QStringLiteral("No Image"));
    } else if (!m_picture.isNull()) {
        const QPoint at(area.left() + (area.width() - m_picture.width()) / 2,
                        area.top() + (area.height() - m_picture.height()) / 2);
        p.drawImage(at, m_picture);
        // The card's edge; a second edge when the card has a back side.
        const QRect edge(at, m_picture.size());
        if (m_borderStyleEx >= 1) {
            p.setPen(Qt::gray);
            p.drawRect(edge.adjusted(-1, -1, 0, 0));
        }
        if (m_borderStyleEx == 2)
            p.drawRect(edge.adjusted(-3, -3, 2, 2).translated(2, 2));
    }
    const QRect band(kInset, h - kInset - kTitleBand + 2, w - 2 * kInset, kTitleBand - 2);
    if (m_select)
        p.fillRect(band, kSelectBand);
    if (!m_title.empty()) {
        p.setPen(m_select ? Qt::white : Qt::black);
        p.drawText(band.adjusted(2, 0, -2, 0), Qt::AlignCenter | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(QString::fromStdString(m_title), Qt::ElideRight, band.width() - 4));
    }
    if (m_focus) {
        QPen pen(kFocusFrame, 1, Qt::DotLine);
        p.setPen(pen);
        p.drawRect(QRect(1, 1, w - 3, h - 3));
    }
    return img;
}

} // namespace kv5card
