#pragma once
// Continuous recognition: from the shown card on, each card whose fields are still empty is
// recognised, then the view pages on ("NextPage" stores the card first); the loop stops after
// the last card of the list, at the user's cancel or at the first failed run. It runs in the
// modal window "連続認識中", driven by three timers.

#include <cstdint>

extern int16_t RecoLoopActive;
extern int16_t RecoLoopCancel;
extern int16_t RecoLoopCanEnd;
extern int32_t RecoLoopPos;
extern int32_t RecoLoopCount;

// True when there is a next card to recognise (pages on as a side effect).
bool RecoLoopCtrl();
// True when the shown card has a ticked check field or text in a field with recognition.
bool NinCardIsFilled();
// Shows frmRecoLoop_Main modally; returns when the loop has ended.
void FrmRecoLoop_ShowModal();
// The main window's start of the loop (mnuNin_R_NinLoop_Click after its guard and checks).
void NinStartRecoLoop();
