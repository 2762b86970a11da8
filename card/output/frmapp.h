#pragma once
// The link settings dialog "連携機能設定": the linked application's path, a way to the output
// file format dialog, and 連携実行, which closes the dialog and has the opener run the link.
// Works on its own copy of CardApp, committed by OK and 連携実行.
//
// AppSetResult is the opener's hand-over: 0 (main window) or 1 (output list) before it opens the
// dialog; -1 after 連携実行, 0 after OK or キャンセル, unchanged when the dialog closed itself after
// message 1001 or 9999 or through its close box.

#include "card/frame/settings.h"
#include "platform/ui/forms/controls.h"

#include <cstdint>

class FrmApp_Main : public kv::ui::forms::Form {
public:
    FrmApp_Main();
    void AppExit(int16_t flag);
    void modelClick();
    const CardAppSettings& copy() const { return m_copy; }

private:
    void formLoad();
    void appChanged();
    void browseClick();
    bool openerExecEnabled() const;
    CardAppSettings m_copy;
};

// The opener windows whose 連携実行 items (mnuNin_F_AppExec, mnuLst_F_AppExec) the dialog's
// button follows, and whose corner places it.
void FrmApp_SetOpeners(kv::ui::forms::Form* mainWindow, kv::ui::forms::Form* outputList);
void FrmApp_ShowModal();
