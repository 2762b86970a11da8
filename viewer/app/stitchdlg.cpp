#include "viewer/app/stitchdlg.h"

#include "viewer/app/kvviewview.h"
#include "viewer/app/mainframe.h"
#include "viewer/app/panwnd.h"
#include "viewer/docs/stitch.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

SIZE shownSize(kvview::CKvViewDoc* doc)
{
    SIZE s{};
    doc->Page->GetSize(&s, TRUE);
    return s;
}

} // namespace

CStitchDlg::CStitchDlg(CMainFrame& frame, std::vector<kvview::CKvViewDoc*> pages)
    : QDialog(&frame), m_frame(frame), m_pages(std::move(pages))
{
    setWindowTitle(QStringLiteral("つなぎ合わせ(ステッチング)"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_first = new QComboBox(this);
    m_first->setObjectName(QStringLiteral("firstPage"));
    m_second = new QComboBox(this);
    m_second->setObjectName(QStringLiteral("secondPage"));
    for (kvview::CKvViewDoc* d : m_pages) {
        const QString title = QString::fromStdString(d->titleFor(1)).section(QLatin1Char('['), 0, 0).trimmed();
        m_first->addItem(title);
        m_second->addItem(title);
    }
    m_first->setCurrentIndex(0);
    m_second->setCurrentIndex(1);
    m_x = new QSpinBox(this);
    m_x->setObjectName(QStringLiteral("offsetX"));
    m_y = new QSpinBox(this);
    m_y->setObjectName(QStringLiteral("offsetY"));
    for (QSpinBox* s : {m_x, m_y})
        s->setRange(-100000, 100000);
    form->addRow(QStringLiteral("１つ目の画像"), m_first);
    form->addRow(QStringLiteral("２つ目の画像"), m_second);
    form->addRow(QStringLiteral("２つ目の画像の位置 (横)"), m_x);
    form->addRow(QStringLiteral("２つ目の画像の位置 (縦)"), m_y);
    m_fine = new QCheckBox(QStringLiteral("位置を微調整する"), this);
    m_fine->setObjectName(QStringLiteral("fineAdjust"));
    m_range = new QSpinBox(this);
    m_range->setObjectName(QStringLiteral("range"));
    m_range->setRange(1, 100);
    m_range->setValue(10);
    auto* fast = new QRadioButton(QStringLiteral("高速"), this);
    m_precise = new QRadioButton(QStringLiteral("高精度"), this);
    m_precise->setObjectName(QStringLiteral("precise"));
    fast->setChecked(true);
    m_smooth = new QCheckBox(QStringLiteral("境界をなめらかにする"), this);
    m_smooth->setObjectName(QStringLiteral("smooth"));
    m_seam = new QSpinBox(this);
    m_seam->setObjectName(QStringLiteral("seam"));
    m_seam->setRange(1, 5);
    form->addRow(m_fine, m_range);
    form->addRow(fast, m_precise);
    form->addRow(m_smooth, m_seam);
    layout->addLayout(form);
    for (QWidget* w : std::initializer_list<QWidget*>{m_range, fast, m_precise})
        w->setEnabled(false);
    m_seam->setEnabled(false);
    connect(m_fine, &QCheckBox::toggled, m_range, &QWidget::setEnabled);
    connect(m_fine, &QCheckBox::toggled, fast, &QWidget::setEnabled);
    connect(m_fine, &QCheckBox::toggled, m_precise, &QWidget::setEnabled);
    connect(m_smooth, &QCheckBox::toggled, m_seam, &QWidget::setEnabled);
    // The first page again as the second: message 8002, the choice goes back.
    connect(m_second, &QComboBox::activated, this, [this](int chosen) {
        m_secondIndex = kvview::chooseSecondPage(m_first->currentIndex(), m_secondIndex, chosen,
                                                 [this](int number) { m_frame.message(number, 0, {}); });
        m_second->setCurrentIndex(m_secondIndex);
        placeSideBySide();
    });
    connect(m_first, &QComboBox::activated, this, [this](int chosen) {
        if (chosen == m_secondIndex) {
            m_secondIndex = chosen == 0 ? 1 : 0;
            m_second->setCurrentIndex(m_secondIndex);
        }
        placeSideBySide();
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("完了(&F)"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    placeSideBySide();
}

void CStitchDlg::placeSideBySide()
{
    // Image 2 starts right of image 1, top edges level.
    m_x->setValue(int(shownSize(m_pages[size_t(m_first->currentIndex())]).cx));
    m_y->setValue(0);
}

void CStitchDlg::accept()
{
    kvview::CKvViewDoc* one = m_pages[size_t(m_first->currentIndex())];
    kvview::CKvViewDoc* two = m_pages[size_t(m_secondIndex)];
    const SIZE s1 = shownSize(one), s2 = shownSize(two);
    const RECT r1{0, 0, s1.cx, s1.cy};
    const RECT r2{m_x->value(), m_y->value(), m_x->value() + s2.cx, m_y->value() + s2.cy};
    kvview::StitchOptions o;
    o.fineAdjust = m_fine->isChecked();
    o.range = m_range->value();
    o.precise = m_precise->isChecked();
    o.seam = m_smooth->isChecked() ? m_seam->value() : 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_result = kvview::StitchPages(m_frame.documents(), m_frame, *one, *two, r1, r2, o);
    QApplication::restoreOverrideCursor();
    if (m_result)
        QDialog::accept();
}

void addStitchCommand(CMainFrame& frame, QMenu* menu)
{
    QAction* stitch = menu->addAction(QStringLiteral("つなぎ合わせ(ステッチング)(&J)..."), &frame, [&frame] {
        // The pages of the page windows, the active one first.
        std::vector<kvview::CKvViewDoc*> pages;
        auto* mdi = frame.findChild<QMdiArea*>();
        for (QMdiSubWindow* sub : mdi->subWindowList(QMdiArea::ActivationHistoryOrder))
            pages.insert(pages.begin(), &static_cast<CKvViewView*>(sub->widget())->document());
        if (pages.size() < 2)
            return;
        CStitchDlg(frame, pages).exec();
    });
    QObject::connect(menu, &QMenu::aboutToShow, stitch, [&frame, stitch] {
        auto* mdi = frame.findChild<QMdiArea*>();
        stitch->setEnabled(mdi && mdi->subWindowList().size() >= 2);
    });
}
