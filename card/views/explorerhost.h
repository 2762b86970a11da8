#pragma once
// The card program's database host once the explorer controls exist: the load form's last
// steps build the card list's columns and the folder tree, and its postal-code job converts the
// codes of the chosen folder's cards.

#include "card/database/kpdb_apphost.h"
#include "card/views/explorer.h"

class ExplorerDbHost : public KpDbProgramHost {
public:
    explicit ExplorerDbHost(ExplorerControls& controls) : m_controls(controls) {}
    // LvwInit with the stored widths (COLWIDTH) under the list's cover.
    void LvwInit() override;
    // The folder tree of the open database.
    void TreeCreate() override;
    // The postal codes of the cards of LoadFoldKey and its sub-folders: direction 0 to seven
    // digits, 1 to five. 0 done; -1 failed (reported).
    int16_t ChangeZip(int16_t direction) override;

private:
    ExplorerControls& m_controls;
};
