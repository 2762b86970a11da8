#pragma once
// The card program's own host of the card database layer: the numbered messages of the message
// routine (ErrMsg_Show), plain boxes captioned with the program's title, the folder chooser
// frmDir, and the settings the program read at start (InstallDir, TAVRIN). The program installs
// it before the main window loads the database; tests of the layer install scripted hosts.

#include "card/database/kpdb_host.h"

#include <functional>

class KpDbProgramHost : public KpDbHost {
public:
    int16_t ErrMsgShow(int16_t number, int16_t errorNumber, const std::string& procName) override;
    void PlainMessage(const std::string& text) override;
    std::string InstallDir() override;
    int16_t Tavrin() override;
    // Shows frmDir over the start folder; false when the user cancelled.
    bool ChooseFolder(std::string& folder) override;
    // The database's user name dictionary (cnameusr.mdb beside it) becomes the first source of
    // the name and reading lists while the database is open, and the recognition engine is
    // opened over it (KpDB_SetRecogEngine); 0, or the engine's code with the engine closed.
    int16_t CardOpen(const std::string& userDbPath) override;
    void CardClose() override;
    // The card the main window's recognition view shows (詳細/認識 too); 0 in the other views.
    int32_t NinCurCardId() override;
};

// The recognition engine the program host opens and closes with the card database; the main
// window hands over the recognition view's engine record. Without one the host opens no engine.
struct KpDbRecogEngine {
    std::function<int32_t(const std::string& userDbPath)> open;
    std::function<void()> close;
};
void KpDB_SetRecogEngine(KpDbRecogEngine engine);

// Installs one program host for the rest of the process.
void KpDB_InstallProgramHost();
