#pragma once
// CStampDlg: the stamp list of the annotation library, edited in place. The list (32 records of
// IMSSTAMP), its count and the chosen stamp are the main frame's; OK writes the changes back into
// them, Cancel leaves them as they were.

#include "imaging/family/Z7ezuror/stamplist.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QListWidget;

class CStampDlg : public QDialog {
public:
    CStampDlg(QWidget* parent, IMSSTAMP* stamps, int32_t* count, int32_t* choice);

    void accept() override;

private:
    void showStamp(int row);
    void keepStamp(int row);

    IMSSTAMP* m_target;
    int32_t* m_count;
    int32_t* m_choice;
    IMSSTAMP m_work[kStampMax]{};
    int m_workCount = 0;
    int m_shown = -1;
    QListWidget* m_list = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_text = nullptr;  // the text, or the image file's path
    QComboBox* m_kind = nullptr;  // 0 a text stamp, 1 an image stamp
    QPushButton* m_browse = nullptr;
};
