#pragma once
// The search dialog "検索": a folder (with or without its sub-folders) and conditions on the card
// fields; its search button checks them, runs the query and shows the result window, and closes
// once a card was chosen there.

#include "card/search/condform.h"

#include <memory>

class FrmKensaku : public kv::ui::forms::Form {
public:
    FrmKensaku();
    CondControls& cond() { return *m_cond; }
    // The dialog's condition record as the last search wrote it.
    const KpSearchCond& condition() const { return m_record; }
    void searchClick();

private:
    void formLoad();
    void search();
    void extraClick();
    void foldSelectClick();

    std::unique_ptr<CondControls> m_cond;
    kv::ui::forms::CommandButton& m_ok;
    kv::ui::forms::CommandButton& m_cancel;
    kv::ui::forms::CommandButton& m_help;
    KpSearchCond m_record;
};

// Shows the dialog modally over the main window.
void FrmKensaku_ShowModal();
