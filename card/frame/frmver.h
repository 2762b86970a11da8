#pragma once
// The about box "ﾊﾞｰｼﾞｮﾝ情報": product, version and maker from the program environment, the
// rights notice and the credits of the libraries the program uses. It places itself by the
// window whose Help menu opened it.

#include "platform/ui/forms/controls.h"

#include <cstdint>
#include <functional>

// 1 while the output list window's version command opened the about box, 0 for the main window.
extern int16_t VerCaller;

inline constexpr int16_t kVerCallerMain = 0;
inline constexpr int16_t kVerCallerOutputList = 1;

// The top-left corner (twips) of a window the about box may stand by. Each window registers its
// own when it loads and clears it (nullptr) when it unloads.
using VerAnchorOrigin = std::function<void(int32_t& left, int32_t& top)>;
void VerAnchor_Register(int16_t caller, VerAnchorOrigin origin);

inline constexpr int kVerWidthTwips = 7740;
inline constexpr int kVerHeightTwips = 4335;
inline constexpr int kVerEngCreditsTwips = 800;   // what the recognition-engine credits take

class FrmVer_Main : public kv::ui::forms::Form {
public:
    FrmVer_Main();

private:
    void formLoad();
};

// Shows a new about box modally.
void FrmVer_ShowModal();
