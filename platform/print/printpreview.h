#pragma once
// The printer control's preview: a widget that shows the control's page PreviewPage at its Zoom
// percentage (25 to 200) on white paper. Call refresh() after the document or the page changed.

#include <QWidget>

namespace kv::print {

class PrinterControl;

class PrinterPreview : public QWidget {
public:
    explicit PrinterPreview(PrinterControl& control, QWidget* parent = nullptr);
    void refresh();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double dpi() const;
    PrinterControl& m_control;
};

} // namespace kv::print
