#pragma once
// Q7rmmscn, the desk's scanning library (CImScan): a thin layer over the scanning companions.
// ScanRead scans pages with Q7RMVSCN into a new document of a folder; DspSelect is Q7RMTTWN's
// scanner choice; DspScanEnv is the scan settings dialog CVessaScanEnv; Get/SetTwDspMode read and
// write the display-mode value (DSPMODE) the scanning library reads to decide whether its
// options dialog comes first.
//
// Results: 0 success; -1 failure; -4 out of memory; -9 nothing scanned (cancelled, or no page).

#include "platform/base/wintypes.h"

#if defined(KV_Q7RMMSCN_BUILDING)
#define KV_Q7RMMSCN_EXPORT __attribute__((visibility("default")))
#else
#define KV_Q7RMMSCN_EXPORT
#endif

class KV_Q7RMMSCN_EXPORT CImScan {
public:
    explicit CImScan(HWND frame = 0);

    // The pages scanned become the document "scan.htm" of the folder (the first free name:
    // "scan_1.htm", ...), whose path goes to newPath (260 bytes). The scan files are removed.
    int ScanRead(const char* folder, char* newPath);
    int DspSelect();
    // 1 when the settings were stored, 0 when the dialog was cancelled.
    int DspScanEnv();
    // 1 when the scanner's options dialog comes first, else 0.
    int GetTwDspMode();
    int SetTwDspMode(int on);

private:
    HWND m_frame = 0;
};
