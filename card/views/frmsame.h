#pragma once
// The same-name dialog "同姓同名の既存名刺ﾃﾞｰﾀ": tells the user that a card (or several) of the
// same name already exists and asks what to do. Storing a card uses modes 0 and 1, moving cards
// 10 and 11, the contacts synchronisation 100 and 101. The caller fills the exchange values, shows
// the dialog modally and reads SameAnswer back.

#include "platform/ui/forms/controls.h"

#include <cstdint>
#include <string>

// The button chosen: 0 cmdOK, 1 cmdCancel, 2 cmdCancel2; the preset when the dialog was closed.
extern int16_t SameAnswer;
extern int16_t SameMode;
extern int32_t SameCardId;
extern std::string SameName, SameYomi, SameComp, SamePost, SamePosi, SameEntDate, SameUpdDate;
extern std::string SameFoldName;    // the folder shown
extern std::string SamePlaceWord;   // "表示" when storing, "移動先" when moving

inline constexpr int16_t kSameStoreOne = 0;
inline constexpr int16_t kSameStoreMany = 1;
inline constexpr int16_t kSameMoveOne = 10;
inline constexpr int16_t kSameMoveMany = 11;
inline constexpr int16_t kSameContactOne = 100;
inline constexpr int16_t kSameContactMany = 101;

class FrmSame_Main : public kv::ui::forms::Form {
public:
    FrmSame_Main();
    // The button Escape presses (nullptr: none) and the one Enter presses.
    kv::ui::forms::CommandButton* cancelButton() const { return m_cancel; }
    kv::ui::forms::CommandButton* defaultButton() const { return m_default; }
    int32_t helpContext() const;

private:
    void formLoad();
    void answer(int16_t value);
    void showHelp();
    kv::ui::forms::CommandButton* m_cancel = nullptr;
    kv::ui::forms::CommandButton* m_default = nullptr;
};

// Shows a new dialog modally; the answer is in SameAnswer.
void FrmSame_ShowModal();
