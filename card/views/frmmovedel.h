#pragma once
// The move/delete progress window "frmMoveDel_Main": a small modal window without system buttons
// that runs one long operation on the card database and the folder tree, chosen by MvDelMode
// (0 move after a drop, 1 delete the chosen folders and cards, 2 delete all, 3 delete the chosen
// images, 4 delete all images). Its timer starts the operation half a second after the window
// loaded; every failure is reported inside the operation; the window then unloads itself.

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"

#include <cstdint>

class FrmMoveDel_Main : public kv::ui::forms::Form {
public:
    // The main window's folder tree, card list and the list's cover.
    FrmMoveDel_Main(kv::ui::forms::TreeView& tree, kv::ui::forms::ListView& list, kv::ui::forms::PictureBox& cover);

    // The operations; 0 ran to its end, -1 stopped at a failure.
    int16_t FoldDataMove(kv::ui::forms::TreeView& tree, kv::ui::forms::ListView& list);
    int16_t FoldDataDelete(kv::ui::forms::TreeView& tree, kv::ui::forms::ListView& list);
    int16_t FoldDataAllDelete(kv::ui::forms::TreeView& tree, kv::ui::forms::ListView& list);
    int16_t FoldDataImageDelete(kv::ui::forms::TreeView& tree, kv::ui::forms::ListView& list);
    int16_t FoldDataAllImageDelete(kv::ui::forms::TreeView& tree, kv::ui::forms::ListView& list);

    kv::ui::forms::ProgressBar& progress() { return m_bar; }
    kv::ui::forms::Panel3D& comment() { return m_comment; }

private:
    void formLoad();
    void timer();
    void setProgress(int v) { m_bar.setValue(v); }
    // Moves the folder of node `source` (key sourceKey) below node `target`; its new node index in
    // newIndex. false when the database move failed (reported).
    bool moveFolder(kv::ui::forms::TreeView& tree, kv::ui::forms::Node& target, int32_t source,
                    const std::string& sourceKey, int32_t& newIndex, int16_t& added);

    kv::ui::forms::TreeView& m_tree;
    kv::ui::forms::ListView& m_list;
    kv::ui::forms::PictureBox& m_cover;
    kv::ui::forms::PictureBox& m_image;
    kv::ui::forms::Panel3D& m_comment;
    kv::ui::forms::ProgressBar& m_bar;
    kv::ui::forms::Timer& m_timer;
};

// Runs a new frmMoveDel_Main modally for the operation in MvDelMode; returns once it unloaded.
void MoveDelForm_ShowModal(kv::ui::forms::TreeView& tree, kv::ui::forms::ListView& list,
                           kv::ui::forms::PictureBox& cover);
