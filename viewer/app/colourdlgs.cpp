/*
 * Implements the dialogs for levels, effects and colour reduction, which show their settings on a
 * preview before the page is written. Each dialog keeps the page's DIB in m_source and computes
 * its previews from that, so one setting does not build on the last. On OK, accept hands the
 * settings to the CKvViewColour object and closes the dialog only if the write succeeds. The
 * constructors depend on an order: the controls come first, then update, which gives the pane its
 * first picture and zoom factor, then addZoomButtons, which reads that factor.
 */
#include "viewer/app/colourdlgs.h"
#include "viewer/app/dialoghelp.h"

#include "platform/imagekit/adjust.h"
#include "platform/ui/mfc/docview.h"

#include <algorithm>
#include <cstring>

#include <functional>

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The preview's picture at full size, or a null image when it cannot be made.
QImage previewOf(const kv::Expected<kv::imagekit::PackedDib>& dib)
{
    if (!dib)
        return {};
    QImage image;
    // The image loader expects a whole BMP file, so a 14-byte file header is put in front of the
    // packed DIB.
    const auto bmp = [&] {
        std::vector<uint8_t> file(14 + dib->size());
        file[0] = 'B';
        file[1] = 'M';
        const uint32_t size = uint32_t(file.size());
        std::memcpy(&file[2], &size, 4);
        auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib->data());
        // Only depths up to 8 bits have a palette here, and a biClrUsed of 0 stands for the full
        // one. With a 40-byte header, 8 bits and biClrUsed 0 give 14 + 40 + 4 * 256 = 1078, while
        // 24 bits give 54.
        const uint32_t offset = uint32_t(14 + h->biSize + (h->biBitCount <= 8 ? 4u * (h->biClrUsed ? h->biClrUsed : 1u << h->biBitCount) : 0u));
        std::memcpy(&file[10], &offset, 4);
        std::memcpy(&file[14], dib->data(), dib->size());
        return file;
    }();
    image.loadFromData(bmp.data(), int(bmp.size()), "BMP");
    return image;
}

QSlider* slider(QWidget* parent, const char* name, int low, int high, int step, int start)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QString::fromUtf8(name));
    // The range has to be set before the value: a new slider runs from 0 to 99 and would cut a
    // start of 500 down to 99.
    s->setRange(low, high);
    s->setSingleStep(step);
    s->setPageStep(step);
    s->setTickInterval(step);
    s->setValue(start);
    return s;
}

// The buttons "拡大" and "縮小" under the pane with the ratio "[ 1 : n ]": 拡大 is off at factor 1,
// 縮小 at the largest factor; a button that turns itself off hands the focus to focus.
void addZoomButtons(QDialog* dialog, QVBoxLayout* layout, CColourPreview& pane, QWidget* focus);

// A slider's new value recomputes the preview once it settles: at the release of a drag, and at
// once for a key, a wheel turn or a click in the groove.
void recomputeOnChange(QSlider* slider, const std::function<void()>& recompute)
{
    QObject::connect(slider, &QSlider::sliderReleased, slider, recompute);
    QObject::connect(slider, &QSlider::valueChanged, slider, [slider, recompute] {
        if (!slider->isSliderDown())
            recompute();
    });
}

QDialogButtonBox& addButtons(QDialog* dialog, QVBoxLayout* layout)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    // QDialog::accept is virtual, so OK reaches the override of each dialog, which writes the page
    // first and closes afterwards.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return *buttons;
}

} // namespace

// A scrolling pane that draws the picture at 1 : m_factor. Both factors are powers of two, and
// once a picture has arrived 1 <= m_factor <= m_largest holds. ZoomIn and ZoomOut halve and double
// the factor within these bounds.
class CColourPreview : public kv::ui::mfc::ScrollView {
public:
    static constexpr int PaneWidth = 320, PaneHeight = 240;

    explicit CColourPreview(QWidget* parent)
    {
        Create(parent);
        widget()->setObjectName(QStringLiteral("preview"));
        widget()->setFixedSize(PaneWidth, PaneHeight);
    }

    // A new result of the settings; the first one fixes the factor that fits the pane.
    void setResult(QImage image)
    {
        m_image = std::move(image);
        // Later pictures replace only the image and leave the zoom and the scroll position alone,
        // so the user can compare settings on one spot. The scroll sizes are not renewed either,
        // which presumes results of the same dimensions. A null first picture leaves the choice of
        // the factor to the next usable one.
        if (m_largest == 0 && !m_image.isNull()) {
            int m = 1;
            // A picture of 1000 x 700 is too wide at 1 and at 2 (500) and fits at 4 (250 x 175).
            // The division rounds down as in rescale, so a width of 641 counts as 320 at factor 2
            // and fits.
            while (m_image.width() / m > PaneWidth || m_image.height() / m > PaneHeight)
                m *= 2;
            m_factor = m_largest = m;
            rescale();
        }
        Invalidate();
    }

    void ZoomIn()
    {
        // Stopping at 1 keeps the factor from reaching 0, by which rescale would divide.
        if (m_factor >= 2) {
            m_factor /= 2;
            rescale();
        }
    }
    void ZoomOut()
    {
        // Before the first picture m_largest is 0, so this does nothing.
        if (m_factor < m_largest) {
            m_factor *= 2;
            rescale();
        }
    }
    void GetFactors(int& factor, int& largest) const
    {
        factor = m_factor;
        largest = m_largest;
    }

    void OnDraw(QPainter& painter) override
    {
        if (m_image.isNull())
            return;
        const SIZE shown = GetTotalSize();
        const QWidget* port = static_cast<QAbstractScrollArea*>(widget())->viewport();
        // A picture smaller than the pane is centred: 250 pixels in a viewport of 318 start at x
        // 34. A larger one would give a negative offset, which becomes 0 so that its left and top
        // edges stay within reach of scrolling.
        const int x = std::max(0, (port->width() - int(shown.cx)) / 2);
        const int y = std::max(0, (port->height() - int(shown.cy)) / 2);
        if (m_factor == 1)
            painter.drawImage(x, y, m_image);
        else
            painter.drawImage(
                x, y, m_image.scaled(int(shown.cx), int(shown.cy), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }

private:
    void rescale()
    {
        SetScrollSizes(SIZE{LONG(m_image.width() / m_factor), LONG(m_image.height() / m_factor)});
        // Each change of the factor goes back to the top left corner, as the old position belonged
        // to the old scale.
        ScrollToPosition(POINT{0, 0});
    }

    QImage m_image;
    int m_factor = 1;
    // 0 until the first usable picture; setResult tests this to fix the factor only once.
    int m_largest = 0;
};

namespace {

// Defined only here because it calls members of CColourPreview, which has to be complete for that.
// The click handlers keep a reference to the pane, so the pane must live as long as the buttons
// can be clicked.
void addZoomButtons(QDialog* dialog, QVBoxLayout* layout, CColourPreview& pane, QWidget* focus)
{
    auto* row = new QHBoxLayout;
    auto* in = new QPushButton(QStringLiteral("拡大"), dialog);
    in->setObjectName(QStringLiteral("zoomIn"));
    auto* out = new QPushButton(QStringLiteral("縮小"), dialog);
    out->setObjectName(QStringLiteral("zoomOut"));
    auto* ratio = new QLabel(dialog);
    ratio->setObjectName(QStringLiteral("ratio"));
    for (QPushButton* b : {in, out}) {
        // In a dialog a push button with autoDefault takes over the Enter key when it has the
        // focus; without it Enter stays with OK.
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    row->addWidget(ratio);
    row->addStretch();
    // Index 1 puts the row right below the pane, which the caller must have added to the layout
    // first.
    layout->insertLayout(1, row);
    // The widget pointers are captured by value, since this function has returned by the time a
    // button is clicked.
    auto refresh = [=, &pane](QPushButton* used) {
        int factor = 1, largest = 1;
        pane.GetFactors(factor, largest);
        in->setEnabled(factor != 1);
        out->setEnabled(factor != largest);
        // The first call passes null and so leaves the focus where it is.
        if (used && !used->isEnabled())
            focus->setFocus();
        ratio->setText(QStringLiteral("[ 1 : %1 ]").arg(factor));
    };
    QObject::connect(in, &QPushButton::clicked, dialog, [=, &pane] {
        pane.ZoomIn();
        refresh(in);
    });
    QObject::connect(out, &QPushButton::clicked, dialog, [=, &pane] {
        pane.ZoomOut();
        refresh(out);
    });
    refresh(nullptr);
}

} // namespace

CBrightnessDlg::CBrightnessDlg(QWidget* parent, kvview::CKvViewColour& colour, std::vector<uint8_t> upright)
    : QDialog(parent), m_colour(colour), m_source(std::move(upright))
{
    setWindowTitle(QStringLiteral("明るさ/コントラスト/ガンマの調整"));
    auto* layout = new QVBoxLayout(this);
    m_pane = std::make_unique<CColourPreview>(this);
    layout->addWidget(m_pane->widget());
    auto* form = new QFormLayout;
    // The starts 0, 0 and 100 are the neutral setting that accept compares with, so the two places
    // must change together.
    m_brightness = slider(this, "brightness", -1000, 1000, 100, 0);
    m_contrast = slider(this, "contrast", -1000, 1000, 100, 0);
    m_gamma = slider(this, "gamma", 0, 200, 10, 100);
    // Each slider between the words for its two ends; the words take one width on every row, so
    // the three sliders stand one under the other with one length.
    const QFontMetrics words(font());
    const int wordWidth = std::max({words.horizontalAdvance(QStringLiteral("暗い")),
                                    words.horizontalAdvance(QStringLiteral("明るい")),
                                    words.horizontalAdvance(QStringLiteral("小さい")),
                                    words.horizontalAdvance(QStringLiteral("大きい"))});
    auto withEnds = [this, wordWidth](QSlider* s, const QString& low, const QString& high) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        for (const QString& text : {low, high}) {
            auto* word = new QLabel(text, row);
            word->setMinimumWidth(wordWidth);
            word->setAlignment(text == low ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
            line->addWidget(word);
            // The slider goes in after the low word, which gives the order low, slider, high, and
            // its stretch of 1 takes the width the words leave. Telling the ends apart by their
            // text requires two different words.
            if (text == low)
                line->addWidget(s, 1);
        }
        return row;
    };
    form->addRow(QStringLiteral("明るさ"), withEnds(m_brightness, QStringLiteral("暗い"), QStringLiteral("明るい")));
    form->addRow(QStringLiteral("コントラスト"), withEnds(m_contrast, QStringLiteral("小さい"), QStringLiteral("大きい")));
    form->addRow(QStringLiteral("ガンマ"), withEnds(m_gamma, QStringLiteral("小さい"), QStringLiteral("大きい")));
    layout->addLayout(form);
    kvview::addDialogHelp(*this, addButtons(this, layout), [] { kvview::showViewerHelp(1080); });
    for (QSlider* s : {m_brightness, m_contrast, m_gamma})
        recomputeOnChange(s, [this] { update(); });
    update();
    addZoomButtons(this, layout, *m_pane, m_brightness);
}

// Hides QWidget::update: inside this class a plain update() recomputes the preview and does not
// merely ask for a repaint.
void CBrightnessDlg::update()
{
    m_pane->setResult(
        previewOf(kvview::applyLevels(m_source, m_brightness->value(), m_contrast->value(), m_gamma->value())));
}

// Defaulted here and not in the class, because destroying m_pane needs the complete
// CColourPreview, which only this source file defines.
CBrightnessDlg::~CBrightnessDlg() = default;

void CBrightnessDlg::accept()
{
    // No change: as Cancel. A failed write keeps the dialog open (the message was shown).
    if (m_brightness->value() == 0 && m_contrast->value() == 0 && m_gamma->value() == 100) {
        // Closing through reject makes exec return Rejected, so the caller does not report a
        // changed page.
        reject();
        return;
    }
    if (m_colour.AdjustLevels(m_brightness->value(), m_contrast->value(), m_gamma->value()))
        QDialog::accept();
}

CEffectDlg::CEffectDlg(QWidget* parent, kvview::CKvViewColour& colour, std::vector<uint8_t> upright)
    : QDialog(parent), m_colour(colour), m_source(std::move(upright))
{
    setWindowTitle(QStringLiteral("エフェクト"));
    auto* layout = new QVBoxLayout(this);
    m_pane = std::make_unique<CColourPreview>(this);
    layout->addWidget(m_pane->widget());
    auto* form = new QFormLayout;
    // The names of the boxes and sliders are looked up as strings in settings(), which uses the
    // result unchecked. A name changed here has to change there too.
    struct Row {
        const char* box;
        const char* caption;
        QSlider* slider;
    } rows[] = {
        {"posterizeOn", "ポスタライズ", slider(this, "posterize", 2, 66, 4, 34)},
        {"mosaicOn", "モザイク", slider(this, "mosaic", 2, 66, 4, 2)},
        {"sharpenOn", "ぼかし.シャープ", slider(this, "sharpen", -1000, 1000, 100, 0)},
        {"embossOn", "エンボス", slider(this, "emboss", 0, 1000, 50, 500)},
    };
    auto* direction = new QComboBox(this);
    direction->setObjectName(QStringLiteral("embossDirection"));
    // The index of the entry is itself the setting, counted clockwise from 0 for up, so right is
    // 2. The order must not change on its own.
    for (const char* d : {"上", "右上", "右", "右下", "下", "左下", "左", "左上"})
        direction->addItem(QString::fromUtf8(d));
    for (const Row& r : rows) {
        auto* box = new QCheckBox(QString::fromUtf8(r.caption), this);
        box->setObjectName(QString::fromUtf8(r.box));
        form->addRow(box, r.slider);
        // The boxes start unticked and send no signal for that, so the first disabled state is set
        // by hand; afterwards toggled keeps the slider in step.
        r.slider->setEnabled(false);
        connect(box, &QCheckBox::toggled, r.slider, &QWidget::setEnabled);
        connect(box, &QCheckBox::toggled, this, [this] { update(); });
        recomputeOnChange(r.slider, [this] { update(); });
        // The light's direction belongs to the emboss effect alone and follows its box in the same
        // way.
        if (std::string(r.box) == "embossOn") {
            direction->setEnabled(false);
            connect(box, &QCheckBox::toggled, direction, &QWidget::setEnabled);
            form->addRow(QStringLiteral("エンボスの光源の向き"), direction);
        }
    }
    connect(direction, &QComboBox::currentIndexChanged, this, [this] { update(); });
    layout->addLayout(form);
    kvview::addDialogHelp(*this, addButtons(this, layout), [] { kvview::showViewerHelp(1090); });
    update();
    addZoomButtons(this, layout, *m_pane, findChild<QCheckBox*>(QStringLiteral("posterizeOn")));
}

// Reads the widgets afresh on each call, so there is no second copy of the state to keep in step.
// Values are filled in for unticked effects as well; the four flags tell which effects are on.
kvview::EffectSettings CEffectDlg::settings() const
{
    kvview::EffectSettings s;
    auto on = [this](const char* name) { return findChild<QCheckBox*>(QString::fromUtf8(name))->isChecked(); };
    auto value = [this](const char* name) { return findChild<QSlider*>(QString::fromUtf8(name))->value(); };
    s.posterize = on("posterizeOn");
    s.mosaic = on("mosaicOn");
    s.sharpen = on("sharpenOn");
    s.emboss = on("embossOn");
    s.levels = value("posterize");
    s.size = value("mosaic");
    s.amount = value("sharpen");
    s.depth = value("emboss");
    s.direction = findChild<QComboBox*>(QStringLiteral("embossDirection"))->currentIndex();
    return s;
}

void CEffectDlg::update()
{
    const kvview::EffectSettings s = settings();
    // With nothing ticked the source itself is shown. That is the case at the first call from the
    // constructor, so the pane takes its factor from the unchanged page.
    m_pane->setResult(
        s.count() ? previewOf(kvview::applyEffects(m_source, s)) : previewOf(kv::imagekit::PackedDib(m_source)));
}

CEffectDlg::~CEffectDlg() = default;

void CEffectDlg::accept()
{
    // With no effect ticked OK ends like Cancel and the page is not written.
    if (settings().count() == 0) {
        reject();
        return;
    }
    if (m_colour.ApplyEffects(settings()))
        QDialog::accept();
}

CReduceColorDlg::CReduceColorDlg(QWidget* parent, kvview::CKvViewColour& colour, std::vector<uint8_t> upright,
                                 unsigned bits)
    : QDialog(parent), m_colour(colour), m_source(std::move(upright)), m_bits(bits)
{
    setWindowTitle(QStringLiteral("減色"));
    auto* layout = new QVBoxLayout(this);
    m_pane = std::make_unique<CColourPreview>(this);
    layout->addWidget(m_pane->widget());
    auto* form = new QFormLayout;
    auto* palette = new QComboBox(this);
    palette->setObjectName(QStringLiteral("palette"));
    palette->addItem(QStringLiteral("固定パレット"), int(kv::imagekit::PaletteKind::Fixed));
    palette->addItem(QStringLiteral("最適パレット"), int(kv::imagekit::PaletteKind::Optimised));
    palette->addItem(QStringLiteral("システムパレット"), int(kv::imagekit::PaletteKind::System));
    auto* dither = new QComboBox(this);
    dither->setObjectName(QStringLiteral("dither"));
    // The index is cast straight to Dither in update and accept, so this list must follow the
    // order of that enum. The palette box carries its enum value as item data and may be reordered
    // freely.
    for (const char* d : {"なし", "Floyd-Steinberg", "Stucki", "Burkes", "Sierra", "Stevenson-Arce", "Jarvis", "組織的ディザ"})
        dither->addItem(QString::fromUtf8(d));
    auto* colours = new QSpinBox(this);
    colours->setObjectName(QStringLiteral("colours"));
    // Depths of 1, 4 and 8 bits allow up to 2, 16 and 256 colours; at 1 bit 2 is the only choice.
    colours->setRange(2, int(1u << bits));
    colours->setValue(int(1u << bits));
    form->addRow(QStringLiteral("パレット"), palette);
    form->addRow(QStringLiteral("ディザリング"), dither);
    form->addRow(QStringLiteral("色数"), colours);
    layout->addLayout(form);
    kvview::addDialogHelp(*this, addButtons(this, layout), [] { kvview::showViewerHelp(1100); });
    connect(palette, &QComboBox::currentIndexChanged, this, [this] { update(); });
    connect(dither, &QComboBox::currentIndexChanged, this, [this] { update(); });
    // Waits for Enter or the loss of focus, so typing 128 does not compute a reduction to 12 on
    // the way.
    connect(colours, &QSpinBox::editingFinished, this, [this] { update(); });
    update();
    addZoomButtons(this, layout, *m_pane, palette);
}

void CReduceColorDlg::update()
{
    const auto kind = kv::imagekit::PaletteKind(findChild<QComboBox*>(QStringLiteral("palette"))->currentData().toInt());
    const auto dither = kv::imagekit::Dither(findChild<QComboBox*>(QStringLiteral("dither"))->currentIndex());
    const unsigned colours = unsigned(findChild<QSpinBox*>(QStringLiteral("colours"))->value());
    // A reduction that fails becomes a null image in previewOf, and the pane then draws nothing.
    m_pane->setResult(previewOf(kv::imagekit::reduceColours(m_source, m_bits, kind, dither, colours)));
}

CReduceColorDlg::~CReduceColorDlg() = default;

// Unlike the other two dialogs this one has no neutral setting, so OK goes straight to the write.
// The controls are read again here, so the values written do not depend on the last preview having
// caught up.
void CReduceColorDlg::accept()
{
    const auto kind = kv::imagekit::PaletteKind(findChild<QComboBox*>(QStringLiteral("palette"))->currentData().toInt());
    const auto dither = kv::imagekit::Dither(findChild<QComboBox*>(QStringLiteral("dither"))->currentIndex());
    const unsigned colours = unsigned(findChild<QSpinBox*>(QStringLiteral("colours"))->value());
    if (m_colour.ReduceColours(m_bits, kind, dither, colours))
        QDialog::accept();
}
