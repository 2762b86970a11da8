#pragma once
// CLineWidthDlg: a line width in pixels (1 to 999) for annotation lines, with a drawn sample.
// OK writes the width to the caller's result.

#include <QDialog>

class QSpinBox;

class CLineWidthDlg : public QDialog {
public:
    // The width starts clamped: 0 or less becomes 1, 1000 or more 999.
    CLineWidthDlg(QWidget* parent, int width, int* result);

    QSpinBox* field() const { return m_field; }
    int width() const;
    // The sample's pen width: the width, at most 14.
    int sampleWidth() const;

    void accept() override;

private:
    QSpinBox* m_field = nullptr;
    QWidget* m_sample = nullptr;
    int* m_result;
};
