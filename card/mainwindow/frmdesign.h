#pragma once
// The field-layout dialog frmDesign_Main "フォーム定義": which card fields the field panel shows
// and in which order, and whether the output items follow them. It edits the program's shown
// field list (KpcardIni.NinList), output item list (LstList) and link flag (LinkFlag) on OK only;
// the INI file gets them at program end.

#include "card/mainwindow/designlists.h"
#include "platform/ui/forms/controls.h"

#include <cstdint>

// -1 after an OK that stored a new layout; 0 otherwise. Set to 0 when the dialog opens.
extern int16_t FieldLayoutChanged;

class FrmDesign_Main : public kv::ui::forms::Form {
public:
    // owner: the main window, which the dialog stands 300 twips right of and below.
    explicit FrmDesign_Main(const kv::ui::forms::Form* owner);

private:
    void load();
    void show();       // the lists from the model
    void collect();    // the selections from the lists
    void buttonSet();
    void ok();
    void help();

    const kv::ui::forms::Form* m_owner;
    NinDesignList m_cand, m_shown;
    kv::ui::forms::ListBox& m_lstCan;
    kv::ui::forms::ListBox& m_lstDsp;
    kv::ui::forms::CommandButton &m_add, &m_del, &m_up, &m_down, &m_ok, &m_cancel, &m_help;
    kv::ui::forms::CheckBox& m_link;
};

// mnuNin_V_Design: the dialog, modally; a new layout rebuilds the field panel.
class FrmNinshiki_Main;
void NinDesign_Run(FrmNinshiki_Main& window);
