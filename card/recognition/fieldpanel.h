#pragma once
// The field panel of the recognition view: the controls of the card fields inside picNin_Kihon
// (label, field box or check box, postal-code and dial buttons), the candidate bar, the status
// bar, the page indicator and the item menu, made by NinFieldPanelBuild on the main window (a
// test builds them on a test form); the layout from the NIN list (KoumokuLayoutSet), the item
// menu (ItemMenuSet), emptying (KoumokuAllClear) and collecting (KoumokuTextGet) the fields; and
// the panel as the card database layer reaches it (KpFieldPanel).

#include "card/database/kpdb_panel.h"
#include "card/frame/koumoku.h"

namespace kv::ui::forms {
class Form;
}
namespace kv5card {
class KvEdit;
}

// Geometry of the panel sizing (pixels): labels at left 3 with this width and row height; field
// boxes right of them with height = row height x the field's Lines.
inline constexpr int kNinLabelWidth = 90;
inline constexpr int kNinRowHeight = 20;
inline constexpr int kNinBoxWidth = 220;
inline constexpr int kNinItemMenuItems = 40;
// The widest text of the status bar's count panel: 100 folders and 9999 cards (the limits).
inline constexpr const char* kStatusCountsWidest = "     フォルダ数  １００     名刺データ数  ９９９９";

// Makes the controls for the fields of the table on the form, sized as the main window's start
// sizes them (MaxLength = MaxLen), all hidden until KoumokuLayoutSet; makes the form the view's
// form (NinViewSetForm). The form keeps the controls.
void NinFieldPanelBuild(kv::ui::forms::Form& form, const KoumokuTable& table);

// Field box of field i on the view's form, or nullptr (check fields have none).
kv5card::KvEdit* NinFieldBox(int index);
// Drops what the panel built last remembers of its boxes (the view form is being set).
void NinFieldBoxesForget();

void KoumokuLayoutSet();
void ItemMenuSet(KoumokuTable& table);
void KoumokuAllClear(KoumokuTable& table);
// KoumokuAllClear for a card about to be shown: a field box keeps its text until the card's
// value comes, which NinFieldPanel::ShowText then puts in its place in one step, ending as the
// box emptied and given the value ends (a box laid out once instead of twice).
// KoumokuClearPending empties the boxes no value came for, as KoumokuAllClear would have.
void KoumokuAllClearForCard(KoumokuTable& table);
void KoumokuClearPending();
void KoumokuTextGet(KoumokuTable& table);
// The card whose values KpDb_DataFldCurrent has just put into the fields (after the fields were
// emptied for it): what they showed is kept with it.
void NinFieldsShownFor(int32_t cardId);
// True when the fields hold what they showed of that card as it came (no box's text and no check
// changed since, and every value came back from its box as the card has it): the table's texts
// are then set as KoumokuTextGet sets them. False otherwise (nothing is set): the fields are to
// be collected and compared with the card.
bool NinFieldsUnchangedGet(int32_t cardId, KoumokuTable& table);

// The panel on the view's form for the card database layer (KpDB_SetFieldPanel).
class NinFieldPanel : public KpFieldPanel {
public:
    std::string Text(int index) override;
    void SetText(int index, const std::string& text) override;
    void SetTextColor(int index, int red, int green, int blue) override;
    void ShowText(int index, const std::string& text) override;
    int32_t ItemArea(int index) override;
    int32_t CharCount(int index) override;
    bool Checked(int index) override;
    void SetChecked(int index, bool checked) override;
};
