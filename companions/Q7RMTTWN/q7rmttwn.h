#pragma once
// Q7RMTTWN, the family's scanner-source library (stand-in): the choice of the scanner that every
// scanning program of the suite then uses. The family binds it by ordinal (6 TwSelect); programs
// of this tree link it by name.
//
// The list shows the devices SANE offers now, the current default scanner selected; OK keeps the
// chosen one as the suite's default scanner (platform/scan/defaultscanner.h), which the scanning
// library Q7RMVSCN and the launcher read. Without windows (no GUI application) the list answers
// as Cancel.

#include "platform/base/wintypes.h"

#define Q7RMTTWN_API __attribute__((visibility("default")))

// Form of the list, for test drivers: the list "lstSource", "cmdOK", "cmdCancel".
inline constexpr const char* kTwSelectFormName = "frmTwSelect";

// Results of TwSelect.
inline constexpr int kTwSelectDone = 0;       // chosen, or the list cancelled (the default stays)
inline constexpr int kTwSelectFailed = -1;    // no scanner, SANE failed, the choice not stored
inline constexpr int kTwSelectNoMemory = -2;  // out of memory (the viewer's message 4353)
inline constexpr int kTwSelectBadMode = -3;   // a mode other than kTwSelectChooseDefault

// Mode of TwSelect: choose the default source (the only one the family uses).
inline constexpr int kTwSelectChooseDefault = 1;

extern "C" {
// Ordinal 6: the scanner selection over the owner window; title names the caller in the
// caption (null or empty: none); reserved is 0.
Q7RMTTWN_API int TwSelect(HWND owner, int mode, const char* title, int reserved);
}
