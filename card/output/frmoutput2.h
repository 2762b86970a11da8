#pragma once
// The output conditions dialog "出力条件": which cards the output list shows (the search
// dialog's conditions), which card fields become its columns in which order, their widths and
// the lines of one row. Its OK writes the column settings, runs the card query into the output
// list's slot and hands the result over.

#include "card/search/condform.h"

#include <cstdint>
#include <memory>
#include <string>

// Set by OK when the output list opened the dialog: 1 a new query ran, 2 the query was skipped
// (the output list sets 0 before it opens the dialog).
extern int32_t OutDlgResult;

// The output list window the dialog opens over when the list opened it (placement only).
void OutCond_SetListWindow(kv::ui::forms::Form* list);

class FrmOutPut2 : public kv::ui::forms::Form {
public:
    FrmOutPut2();
    CondControls& cond() { return *m_cond; }
    kv::ui::forms::TabStrip& pages() { return m_tabs; }
    kv::ui::forms::ListBox& candidates() { return m_can; }
    kv::ui::forms::ListBox& chosen() { return m_dsp; }
    kv::ui::forms::ListBox& widths() { return m_kou; }
    kv::ui::forms::TextBox& widthBox() { return m_wid; }
    void okClick();
    void addClick();
    void delClick();
    void upClick();
    void downClick();
    void spin(int step);
    void SetDspGyou();
    void ChkDspWid();
    void SetCmdEnabled();
    int16_t currentWidthItem() const { return m_curWid; }

private:
    void formLoad();
    void extraClick();
    void pageClick();
    void foldSelectClick();
    void widthChanged();

    kv::ui::forms::TabStrip& m_tabs;
    kv::ui::forms::PictureBox& m_p0;
    kv::ui::forms::PictureBox& m_p1;
    kv::ui::forms::PictureBox& m_p2;
    kv::ui::forms::PictureBox* m_page[3] = {};
    std::unique_ptr<CondControls> m_cond;
    kv::ui::forms::ListBox& m_can;
    kv::ui::forms::ListBox& m_dsp;
    kv::ui::forms::ListBox& m_kou;
    kv::ui::forms::TextBox& m_wid;
    kv::ui::forms::CheckBox& m_link;
    kv::ui::forms::CommandButton* m_buttons[4] = {};   // add, del, up, down
    kv::ui::forms::CommandButton* m_spin[2] = {};      // up, down
    kv::ui::forms::CheckBox* m_gyou[5] = {};
    int16_t m_curWid = 0;
    bool m_rewriting = false;
};

void FrmOutPut2_ShowModal();
// Puts the output conditions dialog into the main window's entry table.
void CardOutput_RegisterEntries();
