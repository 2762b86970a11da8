/*
 * Builds two modal dialogs: a choice between two page scopes, and a density slider with a live
 * black-and-white sample. In the density dialog the scroll bar's actions and its release both end
 * in scrolled(), which asks densityScroll() for the next position, updates the number and calls
 * drawSample() when a redraw is wanted. A failed conversion closes the dialog with kSampleFailed
 * instead of OK or Cancel. The source piece is held by reference, so it must outlive the dialog.
 */
#include "viewer/app/smalldlgs.h"
#include "viewer/app/dialoghelp.h"

#include "viewer/logic/panframe.h"

#include "imaging/family/Q7RMTMLB/q7rmtmlb.h"
#include "platform/memory/dib.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cstring>

CLinkedPageDlg::CLinkedPageDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("連携ページ設定"));
    auto* layout = new QVBoxLayout(this);
    m_all = new QRadioButton(QStringLiteral("すべて(&A)"), this);
    m_shown = new QRadioButton(QStringLiteral("表示中のページ(&P)"), this);
    // Both radio buttons have the dialog as parent, so Qt keeps them exclusive; one is checked
    // from the start and pages() has an answer even if the user just presses OK.
    m_shown->setChecked(true);
    layout->addWidget(m_all);
    layout->addWidget(m_shown);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    kvview::addDialogHelp(*this, *buttons, [] { kvview::showViewerHelp(131174); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int CLinkedPageDlg::pages() const { return m_shown->isChecked() ? 1 : 0; }

CDensityDlg::CDensityDlg(QWidget* parent, const std::vector<uint8_t>& piece, int density)
    : QDialog(parent), m_piece(piece), m_density(density)
{
    setWindowTitle(QStringLiteral("濃度設定"));
    auto* layout = new QVBoxLayout(this);
    m_view = new QLabel(this);
    m_view->setMinimumSize(160, 110);
    layout->addWidget(m_view);
    layout->addWidget(new QLabel(QStringLiteral("濃度"), this));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("淡"), this));
    m_bar = new QScrollBar(Qt::Horizontal, this);
    m_bar->setRange(0, 255);
    m_bar->setPageStep(30);
    m_bar->setValue(density);
    row->addWidget(m_bar, 1);
    row->addWidget(new QLabel(QStringLiteral("濃"), this));
    layout->addLayout(row);
    m_value = new QLabel(QString::number(density), this);
    layout->addWidget(m_value);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    kvview::addDialogHelp(*this, *buttons, [] { kvview::showViewerHelp(1030); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_bar, &QScrollBar::actionTriggered, this, &CDensityDlg::scrolled);
    // Releasing the thumb is not a slider action in Qt, so it is passed as -1, a value that no
    // SliderAction uses.
    connect(m_bar, &QScrollBar::sliderReleased, this, [this] { scrolled(-1); });
    // Calling done() here would be lost, because exec() resets the result and shows the dialog
    // afterwards. The queued call runs once the event loop is going.
    if (!drawSample(density))
        QMetaObject::invokeMethod(this, [this] { done(kSampleFailed); }, Qt::QueuedConnection);
}

void CDensityDlg::scrolled(int action)
{
    using kvview::DensityScroll;
    DensityScroll event = DensityScroll::End;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: event = DensityScroll::LineLeft; break;
    case QAbstractSlider::SliderSingleStepAdd: event = DensityScroll::LineRight; break;
    case QAbstractSlider::SliderPageStepSub: event = DensityScroll::PageLeft; break;
    case QAbstractSlider::SliderPageStepAdd: event = DensityScroll::PageRight; break;
    case QAbstractSlider::SliderMove: event = DensityScroll::ThumbDragged; break;
    case QAbstractSlider::SliderToMinimum: event = DensityScroll::ToLeft; break;
    case QAbstractSlider::SliderToMaximum: event = DensityScroll::ToRight; break;
    case -1: event = DensityScroll::ThumbReleased; break;
    default: return;
    }
    // When actionTriggered arrives, sliderPosition() already holds the position Qt proposes while
    // m_density is still the old one; densityScroll() gets both and decides.
    const kvview::DensityStep step = kvview::densityScroll(event, m_density, m_bar->sliderPosition());
    if (!step.changes)
        return;
    m_density = step.position;
    // This replaces Qt's proposed position with the one decided above, so bar, number and
    // m_density agree.
    m_bar->setSliderPosition(step.position);
    m_value->setText(QString::number(step.position));
    if (step.redraw && !drawSample(step.position))
        done(kSampleFailed);
}

bool CDensityDlg::drawSample(int density)
{
    // A density out of range is not a failure: the last sample stays and the dialog goes on.
    if (density < 0 || density > 255)
        return true;
    // The library gets a copy, so the caller's piece stays unchanged for the next density.
    std::vector<uint8_t> copy = m_piece;
    auto v = kv::dib::view(std::span<uint8_t>(copy));
    if (!v)
        return false;
    TMLB_IMAGE src{}, out{};
    DWORD err = 0;
    if (!TmlbCreateImage(v->bitCount, v->bits, 2, &src, v->width, v->height, v->palette, v->paletteCount, 0, 0, 0, 0,
                         &err))
        return false;
    const TMLB_DEPTH_PARAM params{kTmlbMethodDensity, WORD(density), 0};
    const bool ok = TmlbChangeDepth(&src, &out, 1, &params, &err);
    if (ok) {
        // Rows bottom-up, bit 1 white.
        QImage sample(v->width, v->height, QImage::Format_Mono);
        sample.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        // One bit per pixel, rounded up to whole bytes: a width of 10 gives 2. Only these bytes
        // are copied, since the row lengths of QImage and the library may differ. With 100 rows, y
        // = 0 takes row 99.
        const int bytes = (v->width + 7) / 8;
        for (int y = 0; y < v->height; ++y)
            std::memcpy(sample.scanLine(y), out.bits + std::size_t(v->height - 1 - y) * out.rowBytes, std::size_t(bytes));
        m_sample = sample;
        m_view->setPixmap(QPixmap::fromImage(m_sample.scaled(m_view->minimumSize(), Qt::KeepAspectRatio)));
        TmlbFreeImage(&out, &err);
    }
    // The source image is released on success and failure alike; the output exists only after a
    // successful conversion and is released in that branch.
    TmlbFreeImage(&src, &err);
    return ok;
}
