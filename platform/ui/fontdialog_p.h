#pragma once
// The layer's font dialog (showFontDialog's own dialog on a display).

#include "platform/ui/dialogs.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace kv::ui {

class FontDialog : public QDialog {
public:
    FontDialog(const FontRequest& request, QWidget* parent);
    // The font as the dialog shows it chosen.
    FontChoice choice() const;

private:
    void preselect();
    void updateSample();

    FontRequest m_request;
    QLineEdit* m_familyEdit = nullptr;
    QLineEdit* m_styleEdit = nullptr;
    QLineEdit* m_sizeEdit = nullptr;
    QListWidget* m_families = nullptr;
    QListWidget* m_styles = nullptr;
    QListWidget* m_sizes = nullptr;
    QCheckBox* m_strikeOut = nullptr;
    QCheckBox* m_underline = nullptr;
    QComboBox* m_colour = nullptr;
    QLabel* m_sample = nullptr;
};

FontResult runFontDialog(const FontRequest& request);

} // namespace kv::ui
