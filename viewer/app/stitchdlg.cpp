/*
 * Runs a four-step wizard that picks two pages, lets the user drag the second over the first, and
 * joins them with chosen options. The wizard holds the step, the two page indexes and a reduction
 * factor per page; the preview pane holds the two loaded images, their places and its own factors.
 * A step change first updates m_step and m_prevStep, then calls Reload() on the pane, then
 * UpdateStep() to set the controls. At the end DoStitch() turns the pane's reduced places into
 * full-size rectangles for StitchPages().
 */
#include "viewer/app/stitchdlg.h"
#include "viewer/app/dialoghelp.h"

#include "viewer/app/kvviewview.h"
#include "viewer/app/mainframe.h"
#include "viewer/docs/colourcmds.h"
#include "viewer/docs/stitch.h"

#include "platform/imagekit/transform.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace {

SIZE pageSize(kvview::CKvViewDoc* doc)
{
    SIZE s{};
    doc->Page->GetSize(&s, TRUE);
    return s;
}

// The page as shown, in full colour; a null image when it cannot be read.
QImage pageImage(kvview::CKvViewDoc& doc)
{
    const std::vector<uint8_t> shown = kvview::shownPageDib(doc);
    if (shown.empty())
        return {};
    const kv::Expected<kv::imagekit::PackedDib> full = kv::imagekit::colorResolution(shown, 24, {});
    if (!full || full->size() < sizeof(BITMAPINFOHEADER))
        return {};
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(full->data());
    const int w = int(h->biWidth), height = std::abs(int(h->biHeight));
    // Rows of a DIB are padded to 4 bytes: a width of 5 needs 15 bytes and takes 16.
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    const size_t offset = h->biSize + 4 * size_t(h->biClrUsed);
    // The size is checked against header, colour table and all rows before any pixel is read, so a
    // short buffer gives a null image.
    if (w <= 0 || full->size() < offset + stride * size_t(height))
        return {};
    QImage image(w, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        // A positive biHeight means that the rows are stored bottom-up, a negative one top-down.
        const uint8_t* src = full->data() + offset + stride * size_t(h->biHeight > 0 ? height - 1 - y : y);
        uchar* dst = image.scanLine(y);
        // The DIB stores blue, green, red; Format_RGB888 wants red first, so the outer two bytes
        // change places.
        for (int x = 0; x < w; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return image;
}

bool inside(const RECT& r, POINT p)
{
    // Right and bottom are exclusive, so a rectangle from 0 to 10 contains 9 but not 10.
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

constexpr UINT FrameTimer = 1;

} // namespace

// ---- Preview pane ------------------------------------------------------------------------------

CDlgScrollView::CDlgScrollView(CStitchDlg& wizard) : m_wizard(wizard)
{
    Create(&wizard);
    widget()->setObjectName(QStringLiteral("preview"));
    widget()->setFixedSize(PaneWidth, PaneHeight);
    SetScrollSizes(SIZE{100, 100});
}

CDlgScrollView::~CDlgScrollView() = default;

bool CDlgScrollView::load(int entry, Slot& slot, int factor)
{
    freeSlot(slot);
    kvview::CKvViewDoc* doc = m_wizard.m_pages[size_t(entry)];
    const SIZE size = pageSize(doc);
    // The slot's address tells which of the two images it is, and so which factor belongs to it.
    m_factor[&slot == &m_image[0] ? 0 : 1] = factor;
    slot.image = pageImage(*doc);
    // After a failed read the image stays null, and OnDraw() skips it.
    if (slot.image.isNull()) {
        m_wizard.message(4353);
        return false;
    }
    slot.width = int(size.cx);
    slot.height = int(size.cy);
    // The shown size is the page size divided by the factor, without the remainder: 2550 at factor
    // 4 gives 637. DoStitch() therefore takes sizes from the pages and not from here.
    slot.shownWidth = slot.width / factor;
    slot.shownHeight = slot.height / factor;
    return true;
}

void CDlgScrollView::shownSizes(int factor)
{
    // Step 3 shows both images at one common factor, since their relative places would mean
    // nothing at different scales. Steps 1 and 2 use a factor per image.
    for (Slot& s : m_image) {
        s.shownWidth = s.width / factor;
        s.shownHeight = s.height / factor;
    }
}

SIZE CDlgScrollView::canvas() const
{
    // Room for image 1 with image 2 on either side: widths of 400 and 300 give 400 + 2 * 300 =
    // 1000.
    return {LONG(m_image[0].shownWidth + 2 * m_image[1].shownWidth),
            LONG(m_image[0].shownHeight + 2 * m_image[1].shownHeight)};
}

void CDlgScrollView::layoutStep3()
{
    const SIZE c = canvas();
    // Each axis is decided separately. If the canvas is larger than the pane, image 1 starts one
    // image 2 in from the edge: with widths 400 and 300 it covers 300 to 700, leaving 300 free on
    // both sides. Otherwise image 1 is centred in the pane.
    m_x1 = c.cx > m_paneWidth ? m_image[1].shownWidth : (m_paneWidth - m_image[0].shownWidth) / 2;
    m_y1 = c.cy > m_paneHeight ? m_image[1].shownHeight : (m_paneHeight - m_image[0].shownHeight) / 2;
}

void CDlgScrollView::setScroll(SIZE total, bool centre)
{
    SetScrollSizes(total);
    ScrollToPosition(centre ? POINT{(total.cx - m_paneWidth) / 2, (total.cy - m_paneHeight) / 2} : POINT{0, 0});
    Invalidate();
}

void CDlgScrollView::Reload(int reason, int flag)
{
    CStitchDlg& w = m_wizard;
    // The reason is 100 when another page was chosen and 200 when the step changed; the flag is 0
    // only on the way back. Step 4 does nothing here, so the images and places remain for
    // DoStitch() and for a return to step 3.
    switch (w.m_step) {
    case 1:
        freeSlot(m_image[1]);
        load(w.m_firstItem, m_image[0], w.m_factor[size_t(w.m_firstItem)]);
        setScroll({LONG(m_image[0].shownWidth), LONG(m_image[0].shownHeight)}, false);
        break;
    case 2:
        if (reason == 100 || (reason == 200 && w.m_prevStep == 1)) {
            freeSlot(m_image[0]);
            load(w.m_secondItem, m_image[1], w.m_factor[size_t(w.m_secondItem)]);
        } else {
            freeSlot(m_image[0]);   // back from step 3: image 2 stays
            // Step 3 had sized image 2 by the common factor, so its own factor from step 2 is
            // applied again.
            m_image[1].shownWidth = m_image[1].width / m_factor[1];
            m_image[1].shownHeight = m_image[1].height / m_factor[1];
        }
        setScroll({LONG(m_image[1].shownWidth), LONG(m_image[1].shownHeight)}, false);
        break;
    case 3:
        // Going forward, image 1 must be loaded again because step 2 freed it, while image 2 is
        // still loaded. Coming back from step 4, both images and their places are still valid.
        if (flag == 1) {
            load(w.m_firstItem, m_image[0], w.m_factor[size_t(w.m_firstItem)]);
            if (!w.m_positioned)
                m_factor[2] = 1;
            // This replaces the shown size that load() has just worked out from the page's own
            // factor, and must come before layoutStep3() and canvas(), which read the shown sizes.
            shownSizes(m_factor[2]);
            layoutStep3();
            const SIZE c = canvas();
            if (!w.m_positioned) {
                // The first time, image 2 has its top left corner in the middle of the canvas or
                // the pane, whichever is larger: a canvas of 1000 in a pane of 400 gives 500.
                m_x2 = std::max(int(c.cx), m_paneWidth) / 2;
                m_y2 = std::max(int(c.cy), m_paneHeight) / 2;
            }
            setScroll(c, true);
        }
        // From now on the place of image 2 survives moving between the steps, until OnChoose()
        // resets this for other pages.
        w.m_positioned = true;
        Invalidate();
        break;
    default:
        break;
    }
}

void CDlgScrollView::ZoomIn()
{
    const int step = m_wizard.m_step;
    if (step == 1 || step == 2) {
        Slot& s = m_image[step - 1];
        m_factor[step - 1] = std::max(1, m_factor[step - 1] / 2);
        s.shownWidth = s.width / m_factor[step - 1];
        s.shownHeight = s.height / m_factor[step - 1];
        setScroll({LONG(s.shownWidth), LONG(s.shownHeight)}, false);
    } else if (step == 3) {
        m_factor[2] = std::max(1, m_factor[2] / 2);
        // The place of image 2 counts shown pixels, so it doubles when the factor halves: 150 at
        // factor 4 becomes 300 at factor 2. This relies on a factor above 1, which UpdateStep()
        // ensures by disabling the button at 1.
        m_x2 *= 2;
        m_y2 *= 2;
        shownSizes(m_factor[2]);
        layoutStep3();
        setScroll(canvas(), true);
    }
}

void CDlgScrollView::ZoomOut()
{
    const int step = m_wizard.m_step;
    if (step == 1 || step == 2) {
        Slot& s = m_image[step - 1];
        // No upper limit is kept here; UpdateStep() disables the button once the starting
        // reduction is reached.
        m_factor[step - 1] *= 2;
        s.shownWidth = s.width / m_factor[step - 1];
        s.shownHeight = s.height / m_factor[step - 1];
        setScroll({LONG(s.shownWidth), LONG(s.shownHeight)}, false);
    } else if (step == 3) {
        m_factor[2] *= 2;
        m_x2 /= 2;
        m_y2 /= 2;
        shownSizes(m_factor[2]);
        layoutStep3();
        setScroll(canvas(), true);
    }
}

void CDlgScrollView::OnDraw(QPainter& painter)
{
    const SIZE total = GetTotalSize();
    const POINT pos = GetScrollPosition();
    // The grey covers the whole canvas or, when that is smaller, the visible pane.
    painter.fillRect(0, 0, std::max(int(total.cx), int(pos.x) + PaneWidth),
                     std::max(int(total.cy), int(pos.y) + PaneHeight), QColor(192, 192, 192));
    auto draw = [&](const Slot& s, int x, int y, bool combine) {
        if (s.image.isNull() || s.shownWidth <= 0 || s.shownHeight <= 0)
            return;
        painter.save();
        // The AND of both images lets the two be seen at once: white (255) leaves the other
        // image's value, and black (0) stays black.
        if (combine)
            painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        painter.drawImage(QRect(x, y, s.shownWidth, s.shownHeight), s.image);
        painter.restore();
    };
    const int step = m_wizard.m_step;
    if (step == 1 || step == 2) {
        const Slot& s = m_image[step - 1];
        draw(s, std::max(0, (m_paneWidth - s.shownWidth) / 2), std::max(0, (m_paneHeight - s.shownHeight) / 2), false);
    } else if (step == 3) {
        draw(m_image[0], m_x1, m_y1, false);
        // While dragged, image 2 stays where the last pause of the mouse left it.
        if (m_drag == Dragging)
            draw(m_image[1], int(m_drawnFrame.left + m_drawnScroll.x), int(m_drawnFrame.top + m_drawnScroll.y), true);
        else
            draw(m_image[1], m_x2, m_y2, m_overlay);
    }
}

RECT CDlgScrollView::frameOnClient() const
{
    // m_frame is in canvas coordinates and the mouse in pane coordinates; the scroll position is
    // the difference. A left edge of 500 scrolled by 300 lies at 200.
    const POINT pos = GetScrollPosition();
    return {m_frame.left - pos.x, m_frame.top - pos.y, m_frame.right - pos.x, m_frame.bottom - pos.y};
}

void CDlgScrollView::OnLButtonDown(UINT, POINT pt)
{
    if (m_wizard.m_step != 3)
        return;
    const POINT pos = GetScrollPosition();
    const POINT at{pt.x + pos.x, pt.y + pos.y};
    const int w1 = m_image[0].shownWidth, h1 = m_image[0].shownHeight;
    const int w2 = m_image[1].shownWidth, h2 = m_image[1].shownHeight;
    if (!inside(RECT{m_x2, m_y2, m_x2 + w2, m_y2 + h2}, at))
        return;
    m_overlay = true;
    m_capture = true;
    // The pointer's offset within image 2 is kept, so the image follows the mouse without jumping
    // to put its corner there.
    m_grab = {at.x - m_x2, at.y - m_y2};
    m_frame = {m_x2, m_y2, m_x2 + w2, m_y2 + h2};
    // The mouse stays where image 2 still touches image 1 when the whole canvas shows, else in the
    // pane. Image 2 may come to touch image 1's right and bottom edges.
    const SIZE c = canvas();
    m_confine = {0, 0, m_paneWidth, m_paneHeight};
    // An example with image 1 at 50 and 100 wide, image 2 80 wide, and the grab at 10: the mouse
    // may go from -20 to 160, which puts image 2 at -30 to 150, touching the left or right edge of
    // image 1. The + 1 is there because the right limit is exclusive.
    if (c.cx <= m_paneWidth) {
        m_confine.left = m_grab.x + m_x1 - w2;
        m_confine.right = m_grab.x + m_x1 + w1 + 1;
    }
    if (c.cy <= m_paneHeight) {
        m_confine.top = m_grab.y + m_y1 - h2;
        m_confine.bottom = m_grab.y + m_y1 + h1 + 1;
    }
    m_drag = NotDragging;
    Invalidate();
    m_drag = Dragging;
    m_drawnFrame = frameOnClient();
    m_drawnScroll = pos;
    // Calls to xorRect() go in pairs on the same rectangle: one shows the frame, the next takes it
    // away. m_drawnFrame must therefore hold exactly what was drawn last.
    xorRect(m_drawnFrame);
}

void CDlgScrollView::OnMouseMove(UINT flags, POINT pt)
{
    if (m_drag != Dragging)
        return;
    pt.x = std::clamp(pt.x, m_confine.left, m_confine.right - 1);
    pt.y = std::clamp(pt.y, m_confine.top, m_confine.bottom - 1);
    // The old frame is taken away before the scrolling below, while it is still where it was
    // drawn.
    xorRect(m_drawnFrame);
    if ((flags & MK_LBUTTON) && m_capture) {
        POINT pos = GetScrollPosition();
        const int line = std::max(1, m_paneWidth / 10);
        // Within 3 pixels of an edge the pane scrolls by a tenth of its width, so parts of a large
        // canvas outside the pane can be reached during the drag.
        if (pt.x < 3)
            pos.x -= line;
        else if (pt.x > m_paneWidth - 3)
            pos.x += line;
        if (pt.y < 3)
            pos.y -= line;
        else if (pt.y > m_paneHeight - 3) {
            KillTimer(FrameTimer);
            pos.y += line;
        }
        ScrollToPosition(pos);
    }
    // The position is read again because scrolling may stop at the end of the canvas, short of
    // what was asked for.
    const POINT pos = GetScrollPosition();
    m_x2 = int(pt.x + pos.x - m_grab.x);
    m_y2 = int(pt.y + pos.y - m_grab.y);
    m_frame = {m_x2, m_y2, m_x2 + m_image[1].shownWidth, m_y2 + m_image[1].shownHeight};
    // Every move starts the 300 ms anew, so OnTimer() acts when the mouse pauses and the images
    // are not redrawn for each move.
    SetTimer(FrameTimer, 300);
    const RECT shown = frameOnClient();
    xorRect(shown);
    m_drawnFrame = shown;
}

void CDlgScrollView::OnTimer(UINT id)
{
    if (id != FrameTimer)
        return;
    KillTimer(FrameTimer);
    if (m_drag != Dragging)
        return;
    // Image 2 joins the frame; the frame itself is drawn over it again.
    xorRect(m_drawnFrame);
    m_drawnFrame = frameOnClient();
    // The frame is in pane coordinates; OnDraw() adds this scroll position to get back to the
    // canvas, so both must be taken at the same moment.
    m_drawnScroll = GetScrollPosition();
    Invalidate();
    xorRect(m_drawnFrame);
}

void CDlgScrollView::OnLButtonUp(UINT, POINT)
{
    // A pending pause must not fire after the drag has ended.
    KillTimer(FrameTimer);
    if (m_drag == Dragging) {
        xorRect(m_drawnFrame);
        // Both axes are then limited on their own. With image 1 from 300 to 700, an image 2
        // released at 750 comes back to 700, so at most the edges touch and no gap is left along
        // that axis.
        m_x2 = int(m_frame.left);
        m_y2 = int(m_frame.top);
        const int w1 = m_image[0].shownWidth, h1 = m_image[0].shownHeight;
        const int w2 = m_image[1].shownWidth, h2 = m_image[1].shownHeight;
        // Image 2 wholly beside image 1 comes to touch it.
        if (m_x2 > m_x1 + w1)
            m_x2 = m_x1 + w1;
        if (m_y2 > m_y1 + h1)
            m_y2 = m_y1 + h1;
        if (m_x2 < m_x1 - w2)
            m_x2 = m_x1 - w2;
        if (m_y2 < m_y1 - h2)
            m_y2 = m_y1 - h2;
        // Without the overlay, image 2 is drawn opaque over image 1 again.
        m_overlay = false;
        m_drag = NotDragging;
        m_confine = {};
        Invalidate();
    }
    m_capture = false;
}

// ---- Wizard ------------------------------------------------------------------------------------

CStitchDlg::CStitchDlg(CMainFrame& frame, std::vector<kvview::CKvViewDoc*> pages)
    : QDialog(&frame), m_pages(std::move(pages)), m_frame(frame)
{
    if (m_pages.size() > size_t(MaxPages))
        m_pages.resize(size_t(MaxPages));
    setWindowTitle(QStringLiteral("つなぎ合わせ(ステッチング)"));
    auto* layout = new QVBoxLayout(this);
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("caption"));
    layout->addWidget(m_caption);
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("pages"));
    // The rows of the combo box, m_pages, m_factor and m_initialFactor share one index, so they
    // are filled together.
    for (kvview::CKvViewDoc* d : m_pages) {
        const QString title = QString::fromStdString(d->titleFor(1));
        const int bracket = title.lastIndexOf(QLatin1Char('['));
        m_combo->addItem(bracket < 0 ? title : title.left(bracket));
        // The reduction that fits the page into the preview.
        const SIZE s = pageSize(d);
        int e = 1;
        // The factor doubles until both sides fit. Were the pane 300 wide, a page of 2000 would go
        // through 1000 and 500 to 250, at factor 8.
        while (s.cx / e > CDlgScrollView::PaneWidth || s.cy / e > CDlgScrollView::PaneHeight)
            e *= 2;
        m_factor.push_back(e);
        m_initialFactor.push_back(e);
    }
    layout->addWidget(m_combo);
    m_pane = std::make_unique<CDlgScrollView>(*this);
    layout->addWidget(m_pane->widget());

    auto* zoomRow = new QHBoxLayout;
    m_zoomIn = new QPushButton(QStringLiteral("拡大(&+)"), this);
    m_zoomIn->setObjectName(QStringLiteral("zoomIn"));
    m_zoomOut = new QPushButton(QStringLiteral("縮小(&-)"), this);
    m_zoomOut->setObjectName(QStringLiteral("zoomOut"));
    m_ratio = new QLabel(this);
    m_ratio->setObjectName(QStringLiteral("ratio"));
    zoomRow->addWidget(m_zoomIn);
    zoomRow->addWidget(m_zoomOut);
    zoomRow->addWidget(m_ratio);
    zoomRow->addStretch();
    layout->addLayout(zoomRow);

    // The joining options of step 4.
    m_options = new QWidget(this);
    auto* options = new QVBoxLayout(m_options);
    m_fine = new QCheckBox(QStringLiteral("つなぎ合わせ位置の微調整を行う"), m_options);
    m_fine->setObjectName(QStringLiteral("fineAdjust"));
    m_fine->setChecked(true);
    // The two modes get a parent of their own, because Qt makes radio buttons exclusive among
    // siblings; the smoothing choice is likewise separate in its group box.
    auto* modes = new QWidget(m_options);
    auto* modeLayout = new QVBoxLayout(modes);
    auto* fast = new QRadioButton(QStringLiteral("高速(境界線のみチェック)"), modes);
    m_precise = new QRadioButton(QStringLiteral("精密(重ね合わせ部分すべてをチェック)"), modes);
    m_precise->setObjectName(QStringLiteral("precise"));
    m_precise->setChecked(true);
    modeLayout->addWidget(fast);
    modeLayout->addWidget(m_precise);
    auto* rangeLabel = new QLabel(QStringLiteral("微調整範囲(ドット)"), m_options);
    m_range = new QSpinBox(m_options);
    m_range->setObjectName(QStringLiteral("range"));
    m_range->setRange(1, 100);
    m_range->setValue(20);
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(rangeLabel);
    rangeRow->addWidget(m_range);
    options->addWidget(m_fine);
    options->addWidget(modes);
    options->addLayout(rangeRow);
    auto* smoothing = new QGroupBox(QStringLiteral("境界線のスムージング処理"), m_options);
    auto* smoothLayout = new QFormLayout(smoothing);
    m_smoothOn = new QRadioButton(QStringLiteral("行なう"), smoothing);
    m_smoothOn->setObjectName(QStringLiteral("smoothOn"));
    auto* smoothOff = new QRadioButton(QStringLiteral("行なわない"), smoothing);
    smoothOff->setObjectName(QStringLiteral("smoothOff"));
    m_smoothOn->setChecked(true);
    m_seam = new QSpinBox(smoothing);
    m_seam->setObjectName(QStringLiteral("seam"));
    m_seam->setRange(1, 5);
    m_seam->setValue(3);
    smoothLayout->addRow(m_smoothOn, smoothOff);
    smoothLayout->addRow(QStringLiteral("スムージング範囲(ドット)"), m_seam);
    options->addWidget(smoothing);
    layout->addWidget(m_options);
    connect(m_fine, &QCheckBox::toggled, this, [=, this](bool on) {
        for (QWidget* w : std::initializer_list<QWidget*>{rangeLabel, m_range, fast, m_precise})
            w->setEnabled(on);
    });
    connect(m_smoothOn, &QRadioButton::toggled, m_seam, &QWidget::setEnabled);

    auto* buttons = new QHBoxLayout;
    m_back = new QPushButton(QStringLiteral("< 戻る(&B)"), this);
    m_back->setObjectName(QStringLiteral("back"));
    m_next = new QPushButton(QStringLiteral("次へ(&N) >"), this);
    m_next->setObjectName(QStringLiteral("next"));
    m_next->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    auto* help = new QDialogButtonBox(this);
    kvview::addDialogHelp(*this, *help, [] { kvview::showViewerHelp(1070); });
    buttons->addStretch();
    for (QPushButton* b : {m_back, m_next, cancel})
        buttons->addWidget(b);
    buttons->addWidget(help);
    // Without this a focused button would become the default one, and Enter would go back or zoom
    // instead of pressing Next.
    for (QPushButton* b : {m_zoomIn, m_zoomOut, m_back, cancel})
        b->setAutoDefault(false);
    layout->addLayout(buttons);
    connect(m_next, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(m_back, &QPushButton::clicked, this, [this] { OnBack(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_zoomIn, &QPushButton::clicked, this, [this] { OnZoom(true); });
    connect(m_zoomOut, &QPushButton::clicked, this, [this] { OnZoom(false); });
    // activated comes from the user's choice and not from setCurrentIndex(), so UpdateStep() can
    // set the row without starting a new choice.
    connect(m_combo, &QComboBox::activated, this, [this](int item) { OnChoose(item); });

    // The first load needs the factors and the pane, and UpdateStep() touches all the controls, so
    // both calls come last.
    m_pane->Reload(200, 1);
    UpdateStep();
}

CStitchDlg::~CStitchDlg() = default;

void CStitchDlg::message(int number)
{
    m_frame.message(number, 0, {});
}

void CStitchDlg::UpdateStep()
{
    static const char* const captions[] = {"１つ目の画像を選択してください。", "２つ目の画像を選択してください。",
                                           "２つの画像のつなぎ合わせ位置を指定してください。",
                                           "２つの画像のつなぎ合わせ方法を指定してください。"};
    m_caption->setText(QString::fromUtf8(captions[m_step - 1]));
    m_next->setText(m_step == 4 ? QStringLiteral("完了(&F)") : QStringLiteral("次へ(&N) >"));
    const bool picking = m_step <= 2, previewing = m_step <= 3;
    m_combo->setVisible(picking);
    if (picking)
        m_combo->setCurrentIndex(m_step == 1 ? m_firstItem : m_secondItem);
    m_pane->widget()->setVisible(previewing);
    for (QWidget* w : std::initializer_list<QWidget*>{m_zoomIn, m_zoomOut, m_ratio})
        w->setVisible(previewing);
    m_options->setVisible(m_step == 4);
    int factor = 1;
    bool in = false, out = false;
    if (picking) {
        const size_t item = size_t(m_step == 1 ? m_firstItem : m_secondItem);
        factor = m_factor[item];
        in = factor > 1;
        // Zooming out ends at the reduction that first fitted the page into the pane.
        out = factor != m_initialFactor[item];
    } else if (m_step == 3) {
        factor = m_pane->factor(3);
        in = factor != 1;
        // The common view may go out to the smaller of the two starting reductions: with 4 and 8
        // it stops at 4.
        out = factor != std::min(m_initialFactor[size_t(m_firstItem)], m_initialFactor[size_t(m_secondItem)]);
    }
    // A button that turns itself off hands the focus on.
    QWidget* focus = focusWidget();
    // The focus was read before this point because Qt moves it away from a widget that gets
    // disabled.
    m_back->setEnabled(m_step > 1);
    m_zoomIn->setEnabled(in);
    m_zoomOut->setEnabled(out);
    if (focus && !focus->isEnabled())
        m_next->setFocus();
    m_ratio->setText(QStringLiteral("[ 1 : %1 ]").arg(factor));
}

void CStitchDlg::OnNext()
{
    if (m_step == 4) {
        DoStitch();
        return;
    }
    // The step being left is remembered, so that Reload() can tell in step 2 whether the user came
    // from step 1 or step 3.
    m_prevStep = m_step++;
    m_pane->Reload(200, 1);
    UpdateStep();
}

void CStitchDlg::OnBack()
{
    if (m_step < 2)
        return;
    m_prevStep = m_step--;
    m_pane->Reload(200, 0);
    UpdateStep();
}

void CStitchDlg::OnZoom(bool in)
{
    if (m_step <= 2) {
        // The page's factor is changed here by the same rule that the pane applies to its own, so
        // the two stay equal and the page has its zoom again when it is next loaded.
        int& f = m_factor[size_t(m_step == 1 ? m_firstItem : m_secondItem)];
        f = in ? std::max(1, f / 2) : f * 2;
    }
    if (in)
        m_pane->ZoomIn();
    else
        m_pane->ZoomOut();
    UpdateStep();
}

void CStitchDlg::OnChoose(int item)
{
    if (m_step > 2 || item < 0 || item == (m_step == 1 ? m_firstItem : m_secondItem))
        return;
    if (m_step == 1) {
        m_firstItem = item;
        // The two pages must differ. If the new first page was the second one, the second becomes
        // page 0, or page 1 when page 0 was just chosen; this needs at least two pages.
        if (item == m_secondItem)
            m_secondItem = m_firstItem == 0 ? 1 : 0;
    } else {
        // The result need not be the row that was picked; UpdateStep() sets the combo box to
        // whatever was decided.
        m_secondItem =
            kvview::chooseSecondPage(m_firstItem, m_secondItem, item, [this](int number) { message(number); });
    }
    // Other pages: step 3 places image 2 anew.
    m_positioned = false;
    UpdateStep();
    m_pane->Reload(100, 1);
}

void CStitchDlg::DoStitch()
{
    kvview::CKvViewDoc* one = m_pages[size_t(m_firstItem)];
    kvview::CKvViewDoc* two = m_pages[size_t(m_secondItem)];
    const SIZE s1 = pageSize(one), s2 = pageSize(two);
    // The preview's places at 1:1.
    const LONG s = m_pane->factor(3);
    const POINT p1 = m_pane->first(), p2 = m_pane->second();
    // Places are multiplied back by the preview factor: 150 at factor 4 becomes 600. The sizes
    // come from the pages themselves, so no rounding of the preview gets into them. Both
    // rectangles share the canvas origin, and their offset to each other is what places the pages.
    const RECT r1{p1.x * s, p1.y * s, p1.x * s + s1.cx, p1.y * s + s1.cy};
    const RECT r2{p2.x * s, p2.y * s, p2.x * s + s2.cx, p2.y * s + s2.cy};
    kvview::StitchOptions o;
    o.fineAdjust = m_fine->isChecked();
    o.range = m_range->value();
    o.precise = m_precise->isChecked();
    // A seam of 0 stands for no smoothing; otherwise the range is 1 to 5.
    o.seam = m_smoothOn->isChecked() ? m_seam->value() : 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_result = kvview::StitchPages(m_frame.documents(), m_frame, *one, *two, r1, r2, o);
    QApplication::restoreOverrideCursor();
    // If the joining gives no result, the dialog stays open at step 4 with its settings.
    if (m_result)
        QDialog::accept();
}

void addStitchCommand(CMainFrame& frame, QMenu* menu)
{
    QAction* stitch = menu->addAction(QStringLiteral("つなぎ合わせ(ステッチング)(&B)..."), &frame, [&frame] {
        // The active page joins as the screen shows it: its pending edits go into it first (pasted
        // pieces still floating only when the user agrees), and its area selection goes.
        CKvViewView* view = frame.activeView();
        if (!view) {
            frame.message(5889, 0, {});
            return;
        }
        kvview::CKvViewDoc& doc = view->document();
        kvview::CKvViewEdit* edit = view->editing();
        if (doc.Modified && edit) {
            // The question comes before anything is changed, so any answer but 1 leaves the page
            // and its floating pieces as they are.
            if (doc.PendingPaste && !doc.Pieces.empty() && frame.message(5634, 1, {}) != 1)
                return;
            edit->Commit(true, true, true);
            view->pixelsChanged();
        }
        if (edit)
            edit->Areas.clear();
        view->viewport()->update();
        // The pages of the page windows, the active one first.
        std::vector<kvview::CKvViewDoc*> pages;
        auto* mdi = frame.findChild<QMdiArea*>();
        // The list runs from the earliest activated window to the latest; inserting at the front
        // reverses it, so the active page comes first. The cast relies on every subwindow holding
        // a CKvViewView.
        for (QMdiSubWindow* sub : mdi->subWindowList(QMdiArea::ActivationHistoryOrder))
            pages.insert(pages.begin(), &static_cast<CKvViewView*>(sub->widget())->document());
        if (pages.size() < 2)
            return;
        CStitchDlg(frame, pages).exec();
    });
    QObject::connect(menu, &QMenu::aboutToShow, stitch, [&frame, stitch] {
        auto* mdi = frame.findChild<QMdiArea*>();
        // The wizard needs two pages, so the command is enabled by the number of windows at the
        // time the menu opens; the command counts the pages again when it runs.
        stitch->setEnabled(mdi && mdi->subWindowList().size() >= 2);
    });
}
