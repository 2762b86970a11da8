#pragma once
// CResizeDlg: the new pixel size of the page, typed in pixels, inches or centimetres or picked
// from the former sizes; OK hands the size to the caller's resize (which asks about objects and
// does the page work) and, for a typed size, records it at the top of the former sizes.
// CRotateAngleDlg: a direction and a whole angle for the free rotation.

#include "viewer/logic/resizeunits.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

class CResizeDlg : public QDialog {
public:
    // resize: the page work for a new pixel size; 1 closes the dialog with OK, 0 keeps it open.
    CResizeDlg(QWidget* parent, int width, int height, int xDpi, int yDpi, std::function<int(int, int)> resize);

    // The controls, for the view and tests.
    QComboBox* unit() const { return m_unit; }
    QComboBox* former() const { return m_former; }
    QRadioButton* formerChoice() const { return m_useFormer; }
    QRadioButton* newChoice() const { return m_useNew; }
    QLineEdit* widthField() const { return m_width; }
    QLineEdit* heightField() const { return m_height; }
    QCheckBox* keepAspect() const { return m_aspect; }
    // The selected former size in the two other units, the unit of the former sizes, and the typed
    // size's two conversion rows.
    QString formerRow(int row) const;
    QString formerUnit() const;
    QString typedRow(int row) const;

    void accept() override;

private:
    kvview::SizeUnit currentUnit() const;
    void unitChanged(int index);
    void fieldEdited(bool widthField);
    // The typed size in pixels, or false with the framework's range message.
    bool typedPixels(int& w, int& h);
    // The former sizes in the current unit (the selection kept) and the rows that follow them.
    void rebuildFormerList();
    void refreshFormerRows();
    void refreshTypedRows();
    // Enables the controls of the former or the new size.
    void choiceChanged();

    int m_pixelWidth, m_pixelHeight, m_xDpi, m_yDpi;
    std::function<int(int, int)> m_resize;
    int m_previousUnit = 0;
    bool m_echo = false;
    QComboBox* m_unit = nullptr;
    QComboBox* m_former = nullptr;
    QRadioButton* m_useFormer = nullptr;
    QRadioButton* m_useNew = nullptr;
    QLineEdit* m_width = nullptr;
    QLineEdit* m_height = nullptr;
    QCheckBox* m_aspect = nullptr;
    std::vector<std::string> m_formerSizes; // as the registry keeps them
    QLabel* m_formerRows[2] = {};
    QLabel* m_formerUnit = nullptr;
    QLabel* m_typedRows[2] = {};
    // The current size's lines under the pixels: inches, centimetres, the two resolutions.
    QLabel* m_currentRows[4] = {};
};

class CRotateAngleDlg : public QDialog {
public:
    explicit CRotateAngleDlg(QWidget* parent = nullptr);
    // The signed angle in hundredths of a degree: negative to the left.
    int hundredths() const;
    QRadioButton* left() const { return m_left; }
    QRadioButton* right() const { return m_right; }
    QSpinBox* angle() const { return m_angle; }

private:
    QRadioButton* m_left = nullptr;
    QRadioButton* m_right = nullptr;
    QSpinBox* m_angle = nullptr;
};
