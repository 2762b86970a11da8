#pragma once
// The output file format dialog "出力ファイル形式": the format code and what goes with it
// (quoting, title line, title kind) and the automatic file output at program exit. It edits
// CardApp only; the settings reach the INI when the program ends.

#include "platform/ui/forms/controls.h"

#include <cstdint>

class FrmModel_Main : public kv::ui::forms::Form {
public:
    FrmModel_Main();
    // Enables the automatic-output group: for every format when AUTOMODE is 1 (also the title
    // line group), otherwise exactly when flag is -1 (Palm).
    void AutoEnabled(int16_t flag);
    // A click on optModel(index): its selection and the groups it forces.
    void modelClick(int index);
    void okClick();

private:
    void formLoad();
    void setAutPathClick();
    kv::ui::forms::CheckBox& opt(const char* name, int index) { return get<kv::ui::forms::CheckBox>(name, index); }
    void select(const char* name, int index, int count);
    void force(const char* name, int index);
    void enableGroup(const char* name, bool on);
    bool m_selecting = false;
};

// The format code of optModel(index).
int16_t FrmModel_Code(int index);
// The placement of the dialog: the forms ModelCaller 0 and 2 name.
void FrmModel_SetOpeners(kv::ui::forms::Form* mainWindow, kv::ui::forms::Form* appDialog);
void FrmModel_ShowModal();
