#pragma once
// The colour dialogs of the page view: brightness, contrast and gamma (CBrightnessDlg), effects
// (CEffectDlg) and the reduction of colours (CReduceColorDlg). Each shows the page as the settings
// make it in a preview, and on OK writes the result into the page through CKvViewColour.

#include "viewer/docs/colourcmds.h"

#include <QDialog>

class QLabel;
class QSlider;

// The preview: the page as shown, reduced to fit, through the dialog's settings.
class CColourPreview;

class CBrightnessDlg : public QDialog {
public:
    CBrightnessDlg(QWidget* parent, kvview::CKvViewColour& colour, std::vector<uint8_t> upright);
    void accept() override;

private:
    void update();
    kvview::CKvViewColour& m_colour;
    std::vector<uint8_t> m_source;
    QSlider* m_brightness = nullptr;
    QSlider* m_contrast = nullptr;
    QSlider* m_gamma = nullptr;
    QLabel* m_preview = nullptr;
};

class CEffectDlg : public QDialog {
public:
    CEffectDlg(QWidget* parent, kvview::CKvViewColour& colour, std::vector<uint8_t> upright);
    void accept() override;
    kvview::EffectSettings settings() const;

private:
    void update();
    kvview::CKvViewColour& m_colour;
    std::vector<uint8_t> m_source;
    QLabel* m_preview = nullptr;
};

class CReduceColorDlg : public QDialog {
public:
    CReduceColorDlg(QWidget* parent, kvview::CKvViewColour& colour, std::vector<uint8_t> upright, unsigned bits);
    void accept() override;

private:
    void update();
    kvview::CKvViewColour& m_colour;
    std::vector<uint8_t> m_source;
    unsigned m_bits;
    QLabel* m_preview = nullptr;
};
