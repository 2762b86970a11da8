#pragma once
// The card program's one message routine. Callers name a message by its number; the routine
// shows the text with its buttons, icon and help topic, captioned AppTitle, and returns the
// button pressed: 1 (OK), 6 (Yes) or 7 (No).
//
// 9999 (an unexpected run-time failure), 1002 (the general failure) and every number missing
// from the table show one general text and first record the failure in [CARDSERVER] of the
// program's INI: ERRID = the error number (" 13", "-7"; "VB 13" for 9999), ERRFUNC = the
// procedure name.

#include <cstdint>
#include <string>

enum class MsgKind { Stop, Ask, AskNo, Info, Warn };

// One entry of the message table.
struct CardMessage {
    int16_t number = 0;
    uint32_t helpId = 0;     // 0: no Help button
    MsgKind kind = MsgKind::Stop;
    std::string text;        // as shown; line breaks are CR
    bool general = false;    // the general failure text
};

// Put in front of 5017 / 5018 and 2913 by the callers that show them.
extern std::string ErrMsgInsert;
extern int16_t ErrMsgCount;

inline constexpr int16_t kMsgUnexpected = 9999;
inline constexpr int16_t kMsgGeneral = 1002;
// "ディスク容量が不足するため、処理を行うことができません。"
inline constexpr int16_t kMsgDiskFull = 1009;

// The entry that number shows (the general entry for unknown numbers).
CardMessage ErrMsg_Lookup(int16_t number);
// The message-box flags of an entry.
uint32_t ErrMsg_Flags(const CardMessage& message);

int16_t ErrMsg_Show(int16_t number, int16_t errorNumber, const std::string& procName);
int16_t ErrMsg_ShowVar(int16_t number, int16_t errorNumber, const std::string& procName);
// Shows the message that fits a run-time error number.
void ErrMsg_VbError(int16_t runtimeError, const std::string& procName, int16_t errorNumber);
// Shows the message that fits a failed image-library call; always 0.
int16_t ErrMsg_VbfError(int16_t code, int16_t subCode, const std::string& funcName, int16_t errorNumber);
// Diagnostic: 7001-7005, 8001-8023, 8050-8056 in order, stopping at the first No.
void ErrMsg_ShowTest();
