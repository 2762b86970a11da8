#pragma once
// The load progress window "frmLoad_Main": a small fixed dialog without system buttons that the
// main window shows modally to run one long database job (opening the card database, a
// postal-code conversion, an image import). Its timer runs the job of the request fields once,
// 500 ms after the window loaded, and the window unloads itself; the caller reads LoadResult.

#include "card/database/kpdb_load.h"
#include "card/frame/cmndlg.h"
#include "platform/ui/forms/controls.h"

#include <string>

class FrmLoad_Main : public kv::ui::forms::Form, private LoadFormView {
public:
    // cardDbPath is the program's CardDbPath: an open settles it and writes it back.
    // owner is the window the form centres itself on (the main window); nullptr centres it on
    // the screen.
    FrmLoad_Main(std::string& cardDbPath, const kv::ui::forms::Form* owner = nullptr);

    // The common dialog through which an open asks for another card database file.
    KvCmnDlg& cmndlgLoad() { return m_cmndlgLoad; }

private:
    void formLoad();
    void timLoad_Timer();
    void centreOnOwner();

    void SetCaption(const std::string& caption) override;
    void SetComment(const std::string& comment) override;
    void SetProgress(int percent) override;

    frmLoad_Main m_logic;
    const kv::ui::forms::Form* m_owner;
    KvCmnDlg m_cmndlgLoad;
    kv::ui::forms::PictureBox& m_picture;
    kv::ui::forms::Panel3D& m_sspnlComment;
    kv::ui::forms::ProgressBar& m_pgrLoadbar;
    kv::ui::forms::TextBox& m_txtWork;
    kv::ui::forms::Timer& m_timLoad;
    bool m_finished = false;   // set when the form unloads itself; until then a close is refused
};

// The caller's road: fill the request fields (LoadMode, LoadResult, LoadKind, LoadFoldKey), call
// this, then read LoadResult. Runs a new frmLoad_Main modally over owner with the program's
// CardDbPath; returns once the form has unloaded itself.
void LoadForm_ShowModal(const kv::ui::forms::Form* owner = nullptr);
