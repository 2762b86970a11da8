#pragma once
// CStitchDlg: the stitching wizard. The two pages are chosen from the open page windows (the
// active page first), image 2 is placed against image 1, and the last step chooses the fine
// adjustment of the place (range and compare mode) and the seam band; "完了" makes the joined
// page a new document.

#include <QDialog>

#include <vector>

class CMainFrame;
class QComboBox;
class QSpinBox;
class QCheckBox;
class QRadioButton;
namespace kvview {
class CKvViewDoc;
}

class CStitchDlg : public QDialog {
public:
    CStitchDlg(CMainFrame& frame, std::vector<kvview::CKvViewDoc*> pages);
    void accept() override;
    kvview::CKvViewDoc* result() const { return m_result; }

private:
    void placeSideBySide();

    CMainFrame& m_frame;
    std::vector<kvview::CKvViewDoc*> m_pages;
    QComboBox* m_first = nullptr;
    QComboBox* m_second = nullptr;
    QSpinBox* m_x = nullptr;
    QSpinBox* m_y = nullptr;
    QCheckBox* m_fine = nullptr;
    QSpinBox* m_range = nullptr;
    QRadioButton* m_precise = nullptr;
    QCheckBox* m_smooth = nullptr;
    QSpinBox* m_seam = nullptr;
    int m_secondIndex = 1;
    kvview::CKvViewDoc* m_result = nullptr;
};

// The image menu's stitching command: enabled with two page windows or more.
void addStitchCommand(CMainFrame& frame, class QMenu* menu);
