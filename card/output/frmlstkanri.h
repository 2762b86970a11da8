#pragma once
// The output list window "名刺出力": the cards of the output query as a grid (mark column, number
// column, one column per output item) over the list model, an edit band that writes a changed
// cell straight into the card, row marks by key and mouse, and the menu and toolbar commands
// (removal of marked rows, renumbering, sorting, save as, the linked application, the output
// conditions, the host and export tools). Always modal over the main window.

#include "card/output/cardexport.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/multilinetextbox.h"

#include <cstdint>
#include <functional>
#include <string>

class FrmLstkanri_Main : public kv::ui::forms::Form {
public:
    FrmLstkanri_Main();
    ~FrmLstkanri_Main() override;

    kv::ui::forms::Grid& grid() { return m_grid; }
    // The edit band: txtEdit(0) for fields of one panel line, txtEdit(1) for several.
    kv::ui::forms::TextBox& lineBox() { return m_line; }
    kv::ui::forms::MultiLineTextBox& linesBox() { return m_lines; }

    // Fills the grid from the output query (modes of ::ListFill) and shows it.
    void ListFill(int16_t mode);
    int32_t ListDataCount() const;
    // Non-zero locks the window for a long command; 0 unlocks.
    void ListLock(int16_t lock);
    // Enables the commands that need cards, and the sorts for one whole data column.
    void ListCmdState();
    // Sorts by the selected column: true ascending.
    void Resort(bool ascending);
    // The edit band for the current cell (the grid's SelChange).
    void selChange();
    void SetRowHeight(int16_t lines);
    bool locked() const { return m_locked != 0; }
    int16_t editCol() const { return m_editCol; }
    bool boxLocked(int i) const { return m_boxLocked[i]; }

    // Commands.
    void colDelClick();
    void numSetClick();
    void editMenuOpen();

private:
    void formLoad();
    void buildMenus();
    void buildBands();
    void showList();
    void showRows();
    void layoutBands();
    void toolbarClick(const std::string& key);
    void editGotFocus(int i);
    void editLostFocus(int i);
    void editKeyDown(int i, int& key, int shift);
    void gridKeyDown(int& key, int shift);
    void gridDblClick();
    void toggleMark(int row);
    void setBoxLocked(int i, bool locked);
    std::string boxText(int i) const;
    void toggleCheckText(int i);
    void setBoxText(int i, const std::string& text);
    void focusAndEvents();
    void sortClick(bool ascending);
    void outPutClick();
    void appExecClick();
    void appSetClick();
    void editClipboard(int what);
    int fontWidth(const std::string& s) const;
    int fontHeight() const;

    kv::ui::forms::PictureBox& m_toolBand;
    kv::ui::forms::Toolbar& m_toolbar;
    kv::ui::forms::PictureBox& m_editBand;
    kv::ui::forms::Control* m_edit[2] = {};
    bool m_boxLocked[2] = {};
    kv::ui::forms::PictureBox& m_listBand;
    kv::ui::forms::Grid& m_grid;
    kv::ui::forms::StatusBar& m_status;
    // Made after the grid, as the window's tab order has them.
    kv::ui::forms::TextBox& m_line;
    kv::ui::forms::MultiLineTextBox& m_lines;
    std::string m_editOrgText;
    int16_t m_editCol = -1, m_editRow = -1;
    int m_downX = 0, m_downY = 0;
    int16_t m_locked = 0;
};

// The print window that prints from the list (installed by the printing module), given the list
// window; without one 印刷 does nothing.
void FrmLstkanri_SetPrint(std::function<void(FrmLstkanri_Main&)> print);
void FrmLstkanri_ShowModal();
