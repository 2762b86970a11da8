#pragma once
// The lists of the field-layout dialog frmDesign_Main without the window: the fields not shown
// (in field-index order) and the fields the field panel shows (in display order), the moves
// between and within them, the enabled states of the four buttons, and OK's update of the shown
// and output field lists.

#include <cstdint>
#include <vector>

struct KoumokuList;

struct NinDesignItem {
    int16_t field = 0;
    bool selected = false;
};
using NinDesignList = std::vector<NinDesignItem>;

// Every field 0..count-1 in one of the lists: shown holds nin's fields in its order.
void NinDesignFill(const KoumokuList& nin, int count, NinDesignList& candidates, NinDesignList& shown);
// The selected candidates, in their order, in front of the first selected shown field (at the end
// when none is selected); they arrive unselected.
void NinDesignAdd(NinDesignList& candidates, NinDesignList& shown);
// The selected shown fields back among the candidates, each at its field-index place.
void NinDesignRemove(NinDesignList& candidates, NinDesignList& shown);
// Every selected shown field one place up / down, staying selected. Down gives the list's new
// current item (the selected item nearest the end, -1 none).
void NinDesignUp(NinDesignList& shown);
int NinDesignDown(NinDesignList& shown);

struct NinDesignButtons {
    bool add = false, del = false, up = false, down = false;
};
NinDesignButtons NinDesignButtonState(const NinDesignList& candidates, const NinDesignList& shown);

// OK: 1 refused (no field shown, nothing changed); 0 unchanged; -1 nin (and, with link, lst)
// rewritten from shown and linkFlag set.
int16_t NinDesignOk(const NinDesignList& shown, bool link, int count, KoumokuList& nin, KoumokuList& lst,
                    uint8_t& linkFlag);
