#pragma once
// The folder picker "フォルダ選択": a copy of the main window's folder tree in which the user
// picks one folder. The caller sets the exchange values, shows the dialog modally, and when
// FoldSelResult is 0 reads the chosen folder's node FoldSelIndex of the main tree.

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"

#include <cstdint>

// -1 cancelled (set when the dialog loads), 0 a folder was chosen.
extern int16_t FoldSelResult;
// In: the main tree's node to preselect (0: its selected node). Out: the chosen node, written
// only when another folder than the preselected one was chosen.
extern int32_t FoldSelIndex;
// The dialog's top-left corner in twips.
extern int32_t FoldSelLeft, FoldSelTop;
// 0: the root "名刺ﾌｫﾙﾀﾞ" cannot be chosen; otherwise it can (meaning all folders).
extern int16_t FoldSelRootOk;

// The main window's folder tree the dialog copies (nullptr: none yet, the copy fails).
void FoldSel_SetMainTree(kv::ui::forms::TreeView* tree);

inline constexpr int32_t kFoldSelHelpTopic = 48260;

class FrmFoldSel : public kv::ui::forms::Form {
public:
    FrmFoldSel();
    int32_t currentIndex() const { return m_current; }

private:
    void formLoad();
    void nodeClick(kv::ui::forms::Node& node);
    void collapse(kv::ui::forms::Node& node);
    void okClick();
    void showHelp();
    kv::ui::forms::TreeView& m_tree;
    kv::ui::forms::Timer& m_timUnload;
    int32_t m_initial = 0;
    int32_t m_current = 0;
};

void FrmFoldSel_ShowModal();
