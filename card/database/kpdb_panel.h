#pragma once
// The field panel of the main window as the card database layer sees it: per field-table entry
// an edit control (text, text colour, and two read-only values of its recognition data) and a
// confirm check box. The main window installs its panel; tests install a fake.

#include <cstdint>
#include <string>

class KpFieldPanel {
public:
    virtual ~KpFieldPanel() = default;
    // txtNin_Khn_Text(index)
    virtual std::string Text(int index) = 0;
    virtual void SetText(int index, const std::string& text) = 0;
    // The colour of the text put in next.
    virtual void SetTextColor(int index, int red, int green, int blue) = 0;
    // A card's value shown in the field: emptied, black for the text put in next, then the value
    // put in. A panel may do it in one step with the same outcome.
    virtual void ShowText(int index, const std::string& text)
    {
        SetText(index, "");
        SetTextColor(index, 0, 0, 0);
        if (!text.empty())
            SetText(index, text);
    }
    // Above 0 when the field holds the rectangle of its recognised item.
    virtual int32_t ItemArea(int index) = 0;
    // The number of characters that carry recognition positions and candidates.
    virtual int32_t CharCount(int index) = 0;
    // chkConf(index)
    virtual bool Checked(int index) = 0;
    virtual void SetChecked(int index, bool checked) = 0;
};

// The installed panel, or nullptr. Returns the previous one.
KpFieldPanel* KpDB_SetFieldPanel(KpFieldPanel* panel);
KpFieldPanel* KpDB_FieldPanel();
