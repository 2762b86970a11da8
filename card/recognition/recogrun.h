#pragma once
// One recognition run over the card image of the recognition view: the engine deskews the image
// (which the view then shows) and reads it, and the result is spread over the field boxes with
// per-character positions, candidates and colours and the area of each field on the card.
//
// The engine is reached through NinEngineCalls: by default the q7rmcrec binding; tests install
// a scripted engine with exact results and codes.

#include "card/cardengine/cardrecog.h"
#include "card/frame/koumoku.h"
#include "card/q7rmcvbf/q7rmcvbf.h"

#include <cstdint>
#include <functional>
#include <string>

extern int16_t RecogTargetField;
extern int16_t RecogTargetCaret;
extern int16_t RecogLanguage;

struct NinEngineCalls {
    std::function<int32_t(CardRecogEngine&, const std::string&)> open;
    std::function<int32_t(CardRecogEngine&)> close;
    std::function<int32_t(CardRecogParam&, CardRecogEngine&)> image;
    std::function<int32_t(CardRecogParam&, CardRecogEngine&, CardRecogResult&)> readChars, dic;
    std::function<int32_t(CardRecogQuest&, CardRecogEngine&, CardRecogResult&)> quest;
};
// Members left empty call the q7rmcrec binding. Installing closes the engine record (the next
// run opens it again).
void NinSetEngineCalls(NinEngineCalls calls);

// The one engine record of the program, opened over the user dictionary of the open card
// database: the recognition runs and the postal lookups use it. Opening it over another
// dictionary closes it first; opening it again over the same one does nothing. 0 or the
// engine's code (the record stays closed).
int32_t NinEngineOpen(const std::string& userDbPath);
void NinEngineClose();
bool NinEngineIsOpen();

// The engine record the runs use. Its character direction (offset 28), image kind (29) and
// user-pattern use (41) are the recognition detail settings; they last until the program ends.
// The user-pattern byte follows KpcardIni.UsrDic (the USRDIC setting) at every run.
CardRecogEngine& NinRecogEngine();

// 0 done or nothing to do (after its message); -2 failed after a message.
int16_t EXE_Recog(int16_t reserved, int16_t language);
int16_t KataHoseiImgGet(const VbfMemory& source, const VbfImageInfo& sourceInfo, VbfMemory& out, VbfImageInfo& outInfo,
                        int16_t language);
int16_t RecogResultSet(const CardRecogResult& result, KoumokuTable& table, int16_t field);
CardRecogItem RecogItemGet(const CardRecogResult& result, int16_t itemNo);
int16_t RecogItemSet(const CardRecogItem& item, KoumokuTable& table, int16_t field);

// The progress window "認識中": its timer runs EXE_Recog once and closes it. Shown modally.
void FrmRecog_ShowModal();
