#pragma once
// Q7kvchg, the virtual printer back end: turns the pages a program prints on the suite's virtual
// printer ("Kelvara Pro DovovIduvid") into image files and delivers them. The printer driver
// (kviwrt) loads "libQ7kvchg.so" from its own folder and calls the Iwrt_ entries in this order:
//   Iwrt_OpenEvt                       settings dialog, unless a program requested the job
//   Iwrt_StartDoc                      one job; the helper window "KviwrtK" must be there
//   { Iwrt_StartPage, Iwrt_WritePage (one call per band), Iwrt_EndPage }   per page
//   Iwrt_EndDoc (or Iwrt_AbortDoc)     the output files, the result into kviwrt.ini
//   Iwrt_CloseEvt                      remembered choices; delivery to the desk or a plug-in
// Bands are packed DIBs (BITMAPINFOHEADER, colour table, rows); a page's bands arrive top band
// first and are appended; Iwrt_EndPage with flag bit 0 turns the assembled page upside down, so a
// driver sending top-down rows gets an ordinary bottom-up DIB.
//
// One job at a time per process; every entry runs on the driver's thread.
//
// Request channel (thumbnails, document file I/O): a program sets [DlgFlag] DlgFlag=1 and the
// [Direct] keys of kviwrt.ini (in the settings library's folder of component 6) with Result=-9,
// prints with `kviwrt FILE`, then reads [Direct] Result (files written; 0 cancelled through the
// helper; -1 none). Two programs requesting at once would overwrite each other's [Direct] keys and
// results: a requester holds Kviwrt_LockRequest from writing [Direct] until it has read Result.

#include "platform/base/wintypes.h"

#if defined(KV_Q7KVCHG_BUILDING)
#define KV_Q7KVCHG_EXPORT __attribute__((visibility("default")))
#else
#define KV_Q7KVCHG_EXPORT
#endif

// The printer's name: caller name towards the image-file service and the plug-ins, box caption.
inline constexpr const char* kKviwrtPrinterName = "Kelvara Pro DovovIduvid";
inline constexpr const char* kKviwrtIniName = "kviwrt.ini";
inline constexpr const char* kKviwrtLogName = "kviwrt.log";

// The helper window: class and title are both "KviwrtK". Messages are sent with wParam 0; the
// helper's answers are ORed into the job's helper status, and a status above 0 asks to stop.
inline constexpr const char* kKviwrtHelperWindow = "KviwrtK";
inline constexpr UINT PM_STARTDOC_EVENT = 1224; // start of document; lParam 0
inline constexpr UINT PM_ENDDOC_EVENT = 1225;   // end of document, after the INI was written
inline constexpr UINT PM_STARTDLG_EVENT = 1234; // start of page 0
inline constexpr UINT PM_ENDDLG_EVENT = 1235;   // end of document, before the output (1: result 0)
inline constexpr UINT PM_PAGEDLG_EVENT = 1236;  // start of a page; lParam page number + 1
inline constexpr UINT PM_WRITEDLG_EVENT = 1237; // a band or a flip; lParam band count + 1
// Not sent by the back end: the printer driver hands a spooled job to the helper with this, the
// job file's path as the message's data; the helper prints it with kviwrt and answers 0 when the
// job was taken.
inline constexpr UINT PM_RUNJOB_EVENT = 1238;

// Destinations (MOPgnID).
inline constexpr int POID_KELVARA = -10; // the desk folder
inline constexpr int POID_LOCAL = 0;     // the output folder
inline constexpr int POID_PRINT = 20;
inline constexpr int POID_FTP = 30;
inline constexpr int POID_MAIL = 40;
inline constexpr int POID_IFAX = 50;

extern "C" {
KV_Q7KVCHG_EXPORT int Iwrt_OpenEvt();
KV_Q7KVCHG_EXPORT int Iwrt_CloseEvt();
KV_Q7KVCHG_EXPORT int Iwrt_StartDoc(HWND window, const char* application, const char* document, void* reserved);
KV_Q7KVCHG_EXPORT int Iwrt_StartPage(int page, void* reserved);
KV_Q7KVCHG_EXPORT int Iwrt_WritePage(const void* band, int page, void* reserved);
KV_Q7KVCHG_EXPORT int Iwrt_EndPage(int page, int flags);
KV_Q7KVCHG_EXPORT int Iwrt_AbortDoc(void* reserved1, void* reserved2);
KV_Q7KVCHG_EXPORT int Iwrt_EndDoc(int pages, int ok);

// The request lock beside kviwrt.ini in iniFolder: waits up to timeoutMs (< 0: without limit) and
// returns a token >= 0 to hand to Kviwrt_UnlockRequest, or -1. The lock is a flock on the file
// "kviwrt.ini.lock", released also when the holder dies.
KV_Q7KVCHG_EXPORT int Kviwrt_LockRequest(const char* iniFolder, int timeoutMs);
KV_Q7KVCHG_EXPORT void Kviwrt_UnlockRequest(int token);

using IwrtOpenEvtProc = int (*)();
using IwrtCloseEvtProc = int (*)();
using IwrtStartDocProc = int (*)(HWND, const char*, const char*, void*);
using IwrtStartPageProc = int (*)(int, void*);
using IwrtWritePageProc = int (*)(const void*, int, void*);
using IwrtEndPageProc = int (*)(int, int);
using IwrtAbortDocProc = int (*)(void*, void*);
using IwrtEndDocProc = int (*)(int, int);
}
