/*
 * Translates a page command into a list move and carries it out between committing the shown card
 * and displaying the one reached. CurDataFld holds the list state the display takes over, and a
 * failed move leaves the view on the card it had.
 */
#include "card/recognition/paging.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/frame/viewstate.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/cardstore.h"
#include "card/recognition/viewcommands.h"

#include <exception>

void PageMove(const std::string& command, int32_t& position)
{
    const char* listCommand = command == "TopPage"     ? "MoveFirst"
                              : command == "BeforPage" ? "MovePrevious"
                              : command == "NextPage"  ? "MoveNext"
                              : command == "LastPage"  ? "MoveLast"
                              : command == "SetPage"   ? "MovePosition"
                                                       : nullptr;
    if (!listCommand)
        return;
    SameDeletedBefore = 0;
    int16_t mode = 0, field = 0;
    int32_t id = ShownCardId;
    std::string text;
    // A failed commit stops the move, except in a read-only database, where paging goes on.
    if (EXE_DBEntryCommit(mode, id, field, text) != 0 && DbReadOnly == 0)
        return;
    // The flag was cleared before the commit, so 1 here comes from that step; a move back is then
    // left out.
    if (!(std::string(listCommand) == "MovePrevious" && SameDeletedBefore == 1)) {
        if (int16_t st = KpDB_DataFldMove(CurDataFld, listCommand, position)) {
            KpDB_ErrMsg(0, st, DbLastError, "KpDB_DataFldMove", 1);
            return;
        }
    }
    try {
        FaceBackSet(0);
    } catch (const std::exception&) {
    }
    ShownCardPos = CurDataFld.RecPos;
    ShownCardCount = CurDataFld.RecCount;
    try {
        PageButtonSet(ShownCardPos, ShownCardCount);
    } catch (const std::exception&) {
    }
    // When the list stayed on the same card, the card is not displayed again.
    if (CurDataFld.CardId != ShownCardId) {
        ShownCardId = CurDataFld.CardId;
        EXE_DataDisp(ShownCardId, ShownCardFoldStr);
    }
}
