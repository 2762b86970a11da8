/*
 * Asks for a line width from 1 to 999 pixels and previews it as a red line. The spin box holds the
 * only copy of the value: the sample reads it through the dialog at each paint, and accept()
 * copies it to the caller's variable.
 */
#include "viewer/app/linewidthdlg.h"
#include "viewer/app/dialoghelp.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The sample frame: a red line of the width (at most 14) across its middle, 9 pixels in from
// either side.
class LineWidthSample : public QWidget {
public:
    LineWidthSample(QWidget* parent, const CLineWidthDlg& dlg) : QWidget(parent), m_dlg(dlg) { setMinimumSize(160, 40); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setPen(QPen(QColor(255, 0, 0), m_dlg.sampleWidth(), Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(9, height() / 2, width() - 9, height() / 2);
    }

private:
    const CLineWidthDlg& m_dlg;
};

} // namespace

CLineWidthDlg::CLineWidthDlg(QWidget* parent, int width, int* result) : QDialog(parent), m_result(result)
{
    setWindowTitle(QStringLiteral("線幅"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("線幅(ピクセル):"), this));
    m_field = new QSpinBox(this);
    m_field->setRange(1, 999);
    // An out-of-range start value is brought to the nearest limit, so 0 opens as 1.
    m_field->setValue(std::clamp(width, 1, 999));
    layout->addWidget(m_field);
    m_sample = new LineWidthSample(this, *this);
    layout->addWidget(m_sample);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    kvview::addDialogHelp(*this, *buttons, [] { kvview::showViewerHelp(1240); });
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The empty qOverload picks update() without arguments; the new value is dropped because the
    // repaint reads it again.
    connect(m_field, &QSpinBox::valueChanged, m_sample, qOverload<>(&QWidget::update));
}

int CLineWidthDlg::width() const { return m_field->value(); }

// Only the preview is capped: 20 is drawn as 14 but returned as 20.
int CLineWidthDlg::sampleWidth() const { return std::min(width(), 14); }

// Runs only on OK, so cancelling leaves *m_result untouched. A null pointer is allowed.
void CLineWidthDlg::accept()
{
    if (m_result)
        *m_result = width();
    QDialog::accept();
}
