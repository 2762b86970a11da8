#pragma once
// The main window's own state that its commands share, and the busy guard.
//
// The guard is a plain text, not a lock: the outermost running command's procedure name, empty
// when idle. A command takes it under its own name and frees it only when it took it, so nested
// commands run and only the outermost frees it; only the hand-over receiver reads it (it refuses
// a second instance's file or a scanner start while the guard is held). NinBusy frees on every
// way out of a command.
//
// Values other modules already keep are used where they are: the view mode ViewMode and the open
// folder NowFoldIndex / NowFoldStr (card/frame/viewstate.h), the shown card ShownCardId and its
// list position, the card list CurDataFld (card/database/kpdb_datafld.h), the current field
// CurFieldIndex (card/recognition/carddisplay.h), the hand-over HandOverPath / HandOverMode
// (card/frame/subclass.h).

#include <cstdint>
#include <string>

extern std::string NinBusyProc;
// Set by the start; the window stores a card and its settings at exit only once shown.
extern int16_t FormShown;
// 0 from just before the first show until the start has finished: a close is refused.
extern int16_t UnloadAllowed;
// -1 while the view mode is being switched: exit is refused, the field panel ignores events.
extern int16_t ModeChanging;
// -1 once MainWindowSet has run: the resize handlers lay out only from then on.
extern int16_t LayoutReady;
// The view mode before the last switch.
extern int16_t PrevViewMode;
// -1 while a folder's name is being edited in the card list (the key preview then leaves Esc and
// Enter to the edit).
extern int16_t LvwLabelEditing;
// The caret of the current field as last seen (its field is CurFieldIndex): the window refreshes
// the candidates only when one of them changed.
extern int32_t CurFieldSelStart;
extern int32_t CurFieldSelLength;
// -1 while the field panel is being laid out again or recognised: its boxes' events stay quiet.
extern int16_t RecogRunning;

// -1 when the guard was free and is now held under procName; 0 when another command holds it.
int16_t NinBusyProcSet(const std::string& procName);
// Frees the guard when flag is non-zero (the flag NinBusyProcSet gave).
void NinBusyProcClear(int16_t flag);

class NinBusy {
public:
    explicit NinBusy(const std::string& procName) : m_flag(NinBusyProcSet(procName)) {}
    ~NinBusy() { NinBusyProcClear(m_flag); }
    NinBusy(const NinBusy&) = delete;
    NinBusy& operator=(const NinBusy&) = delete;
    bool took() const { return m_flag != 0; }

private:
    int16_t m_flag;
};

// The automatic output at exit ([CARDAPP] AUTO, AUTOPATH, MODEL, AUTOMODE): written only while a
// database is open. The writer's file goes to a sibling temporary file that replaces the old file
// only once it is complete, so a failed write keeps the previous output. A failure shows its
// message under "Unload_MakeWorkFile" (61: 1006; 68, 71: 1007; 76: 1005; others: 6005). The
// writer's result; 0 also when nothing was to be written.
int32_t NinAutoOutput();
