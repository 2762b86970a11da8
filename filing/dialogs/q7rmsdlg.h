#pragma once
// Q7rmsdlg, the filing search dialog library. Its entry zuv_DspFindDlg (also ordinal 1) shows the
// combined search dialog "検索と絞込み" in the extended operating mode (mode 1) and the file
// search dialog "ファイル検索" in every other mode, and hands the conditions to the search engine
// CZuvFind (filing/Q7rmcfnd): Execute from the combined dialog, Execute3 from the file search
// dialog. Result 1 when a search was handed over, else 0.
//
// Both dialogs keep the user's last conditions in the per-user filing settings (component 3):
// the combined dialog writes them when it is closed and not when it starts a search; the file
// search dialog writes them whenever it starts a search and never on cancel.
//
// Today's date (the default date range) comes from an injectable clock, so tests can pin it.

#include "filing/Q7rmcfnd/q7rmcfnd.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#define KV_Q7RMSDLG_EXPORT __attribute__((visibility("default")))

class CZuvManage;
class CWnd;   // the caller's window; only handed on

// Mode flags of ZUV_FINDSET ("SDLGAllMode").
inline constexpr uint32_t kFindImage = 0x00000001;
inline constexpr uint32_t kFindFileInfo = 0x00000002;
inline constexpr uint32_t kFindKeyword = 0x00000004;
inline constexpr uint32_t kFindSubfolders = 0x00000010;
inline constexpr uint32_t kFindName = 0x00010000;
inline constexpr uint32_t kFindDate = 0x00020000;
inline constexpr uint32_t kFindDateRange = 0x00100000;
inline constexpr uint32_t kFindPastMonths = 0x00200000;
inline constexpr uint32_t kFindPastDays = 0x00400000;
inline constexpr uint32_t kFindKeyAnd = 0x01000000;
inline constexpr uint32_t kFindKeyOr = 0x02000000;

// The search settings of one dialog. Texts are UTF-8; the stored limits are CP932 bytes: dates
// 11, history entries 259, the category 20 (never split inside a character).
struct ZUV_FINDSET {
    uint32_t mode = 0;
    int16_t picDegree = 50;
    std::string picConName;
    int16_t pastMonths = 1;
    int16_t pastDays = 1;
    std::string startDate;
    std::string endDate;
    std::array<std::string, 10> history;
    std::string keyCategory;
};

KV_Q7RMSDLG_EXPORT int ReadFindSettings(ZUV_FINDSET* set);
KV_Q7RMSDLG_EXPORT int WriteFindSettings(ZUV_FINDSET* set);

// The search dialog: manage object, engine, parent window, keyword-unavailable flag,
// subfolder-unavailable flag (low bytes; 1 = unavailable), mode.
extern "C" KV_Q7RMSDLG_EXPORT int zuv_DspFindDlg(CZuvManage* manage, CZuvFind* find, CWnd* parent,
                                                 int keywordUnavailable, int subfolderUnavailable, int mode);
using ZuvDspFindDlgProc = int (*)(CZuvManage*, CZuvFind*, CWnd*, int, int, int);

// Local time now (seconds); a test sets a fixed day. An empty function restores the clock.
KV_Q7RMSDLG_EXPORT void zuv_SetFindDlgClock(std::function<int64_t()> now);
