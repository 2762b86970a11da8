#pragma once
// Small dialogs of the viewer: the linked-pages question (all pages or the page shown) and the
// density dialog, whose sample shows a piece turned into black and white at the chosen density.

#include <QDialog>

#include <vector>

class QLabel;
class QRadioButton;
class QScrollBar;

class CLinkedPageDlg : public QDialog {
public:
    explicit CLinkedPageDlg(QWidget* parent = nullptr);
    // After OK: 1 the page shown, 0 all pages.
    int pages() const;

private:
    QRadioButton* m_all = nullptr;
    QRadioButton* m_shown = nullptr;
};

class CDensityDlg : public QDialog {
public:
    static constexpr int kSampleFailed = 999;

    // piece: a packed DIB of 4, 8 or 24 bits, kept by the caller; density: 0 to 255.
    CDensityDlg(QWidget* parent, const std::vector<uint8_t>& piece, int density);
    int density() const { return m_density; }
    // The sample as drawn last (1 bit, white and black), for the caller's preview and tests.
    const QImage& sample() const { return m_sample; }
    QScrollBar* bar() const { return m_bar; }
    // False when the conversion failed (the dialog then ends with kSampleFailed).
    bool drawSample(int density);

private:
    void scrolled(int action);

    const std::vector<uint8_t>& m_piece;
    int m_density;
    QScrollBar* m_bar = nullptr;
    QLabel* m_value = nullptr;
    QLabel* m_view = nullptr;
    QImage m_sample;
};
