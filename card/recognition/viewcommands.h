#pragma once
// The card view's command states: the page indicator and the paging, new-card and continuous
// recognition commands, the face/back switch, the commands that need a shown card or image, the
// all-menus switch used while no database is open, and the busy mark that tells the field
// boxes' Change handler that the program itself is filling the panel.
//
// Menus and toolbar buttons are found by name (and key) on the recognition view's form
// (NinViewForm); one that the form does not have is skipped, so a smaller form works too.

#include <cstdint>
#include <string>

namespace kv::ui::forms {
class Form;
}

// The recognition view's form (the main window frmNinshiki_Main). Set by the main window, or by
// a test, before any routine of the view runs.
kv::ui::forms::Form* NinViewForm();
void NinViewSetForm(kv::ui::forms::Form* form);

extern int16_t BackShown;
extern uint8_t EngAutoRec;
extern std::string BusyProcName;

void PageButtonSet(int32_t& position, int32_t& count);
void FaceBackSet(int16_t side);
// group: 0 both, 1 image commands, 2 card commands.
void ImgCmdEnable(int16_t& enabled, int16_t& group);
void MenuAllEnable();
void MenuAllDisable();
void KouhoPanelsHide();
bool BusyProcSet(const std::string& name);
void BusyProcClear(int16_t& flag);

// Recognition offered: the face is shown and English recognition is allowed or Japanese checked.
bool NinRecognitionOffered();
