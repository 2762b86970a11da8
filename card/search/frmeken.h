#pragma once
// The easy search window "簡易検索": the cards of one folder by reading-initial tabs, in seven
// orders, beside a preview of the marked card; OK hands the marked card to the main window
// through the search hand-over.

#include "card/search/reslist.h"

#include <memory>

class FrmEken : public kv::ui::forms::Form {
public:
    FrmEken();
    ResultList& list() { return *m_list; }
    kv::ui::forms::TabStrip& tabs() { return m_tabs; }
    // Builds the grid for a tab in the order of a title button; always 0.
    int16_t GridCreate(int16_t tab, int16_t sort);
    // Shows another folder: 0 done; 1 the folder has no card or its query failed (message 3002,
    // the previous folder stays).
    int16_t Fold_Chenge(const std::string& foldStr);
    // True when the opening's folder query failed and the window closes itself unseen.
    bool closingUnseen() const { return m_unseen; }

private:
    void formLoad();
    void tabClick();
    void foldSelectClick();
    void enableTabs();
    void layout();
    void formUnload();
    void reportFailure(int number, const std::string& proc);
    void setFolder(int32_t node);

    kv::ui::forms::TabStrip& m_tabs;
    kv::ui::forms::PictureBox& m_base;
    kv::ui::forms::ComboBox& m_fold;
    kv::ui::forms::CommandButton& m_foldSelect;
    kv::ui::forms::Timer& m_close;
    std::unique_ptr<ResultList> m_list;
    int m_minW = 0, m_minH = 0;
    int m_baseRight = 0, m_baseBottom = 0, m_panelRight = 0, m_listRight = 0, m_listBottom = 0;
    bool m_unseen = false;
    bool m_laying = false;
};

// Shows the window modally over the main window (the search hand-over is reset first).
void FrmEken_ShowModal();
