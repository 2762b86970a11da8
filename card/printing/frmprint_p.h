/*
 * Ties a form, a printer control and a borrowed print grid together as members that the dialog's
 * handlers share. No control pointers are kept: the typed accessors look a control up in the form
 * by name, and they all go through the template c(). The grid and the list position come in
 * through the constructor, and there is no default one.
 */
#pragma once
// The print dialog's state and controls (private to card/printing): frmprint.cpp holds the dialog,
// prtchoice.cpp its printer, paper and font functions.

#include "card/printing/prtgrid.h"
#include "platform/print/printctl.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/optionbutton.h"

#include <cstdint>

struct PrintMainDialog {
    PrintMainDialog(const PrintGrid& grid, int32_t left, int32_t top) : grid(grid), listLeft(left), listTop(top) {}

    kv::ui::forms::Form form{"frmPrint_Main"};
    kv::print::PrinterControl vsPrinter1;
    // Held by reference, so the grid given to the constructor must outlive the dialog.
    const PrintGrid& grid;
    int32_t listLeft, listTop;
    int16_t mUserChgFlg = 0;
    bool noPrinter = false;

    // Index -1 stands for a control placed without an array index; option() makes its caller pass
    // one.
    template <class T>
    T& c(const char* name, int index = -1) { return form.get<T>(name, index); }
    kv::ui::forms::TextBox& box(const char* name) { return c<kv::ui::forms::TextBox>(name); }
    kv::ui::forms::OptionButton& option(const char* name, int index) { return c<kv::ui::forms::OptionButton>(name, index); }
    kv::ui::forms::CheckBox& check(const char* name) { return c<kv::ui::forms::CheckBox>(name); }
    kv::ui::forms::ComboBox& combo(const char* name) { return c<kv::ui::forms::ComboBox>(name); }
    kv::ui::forms::Control& control(const char* name) { return c<kv::ui::forms::Control>(name); }

    void build();
    void load();
    void unload();
    void typeClick(int index);
    void PrtInfSave();
    int16_t PrtInfCheck();
    void HagakiUserSet();
    void userListClick();
    void userButton();
    void runJob(bool print);
    void copiesChange();
    void spin(int direction);

    // Printer, paper and font choice.
    void readPrinterAtLoad();
    void GetPrtCheck();
    void GetPaperSize();
    void GetPaperDirect();
    void GetFontInf();
    void GetPaperCheck();
    void labelFitting();
    void rabelTypeClick(int index);
    void fontButton();
    void printerButton();
};
