#pragma once
// The colour dialogs of the page view: brightness, contrast and gamma (CBrightnessDlg), effects
// (CEffectDlg) and the reduction of colours (CReduceColorDlg). Each shows the page as the settings
// make it in a preview, and on OK writes the result into the page through CKvViewColour.

#include "viewer/docs/colourcmds.h"

#include <QDialog>

#include <memory>

class QSlider;

// The preview pane: the page as the dialog's settings make it, reduced by a power of two that
// starts at the one fitting the pane; the zoom buttons "拡大" and "縮小" halve and double it down
// to 1 and up to that first one, and the pane scrolls over a picture larger than itself.
class CColourPreview;

class CBrightnessDlg : public QDialog {
public:
    CBrightnessDlg(QWidget* parent, kvview::CKvViewColour& colour, std::vector<uint8_t> upright);
    ~CBrightnessDlg() override;
    void accept() override;

private:
    void update();
    kvview::CKvViewColour& m_colour;
    std::vector<uint8_t> m_source;
    QSlider* m_brightness = nullptr;
    QSlider* m_contrast = nullptr;
    QSlider* m_gamma = nullptr;
    std::unique_ptr<CColourPreview> m_pane;
};

class CEffectDlg : public QDialog {
public:
    CEffectDlg(QWidget* parent, kvview::CKvViewColour& colour, std::vector<uint8_t> upright);
    ~CEffectDlg() override;
    void accept() override;
    kvview::EffectSettings settings() const;

private:
    void update();
    kvview::CKvViewColour& m_colour;
    std::vector<uint8_t> m_source;
    std::unique_ptr<CColourPreview> m_pane;
};

class CReduceColorDlg : public QDialog {
public:
    CReduceColorDlg(QWidget* parent, kvview::CKvViewColour& colour, std::vector<uint8_t> upright, unsigned bits);
    ~CReduceColorDlg() override;
    void accept() override;

private:
    void update();
    kvview::CKvViewColour& m_colour;
    std::vector<uint8_t> m_source;
    unsigned m_bits;
    std::unique_ptr<CColourPreview> m_pane;
};
