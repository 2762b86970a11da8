#pragma once
// Printing a file into page images on the suite's virtual printer "Kelvara Pro DovovIduvid".
//
// One job: the request lock beside kviwrt.ini is taken (busy: the lock is held, or the printer's
// helper still has spooled jobs), the job keys go into [Direct] with Result=-9, the file is
// printed with the printer's driver `kviwrt FILE`, the installed program of component 6 (a PDF as
// it is; any other printable file is first turned into a PDF by LibreOffice headless, "soffice" on
// PATH, with a private profile and output folder), the driver's Result is read back and the page
// files are named from the keys the back end wrote.
// The lock is held from writing [Direct] until Result has been read, so two requesters never mix
// their keys or results. No default printer or printer mode of the machine is ever changed: the
// job's resolution and colour travel with the job.
//
// The thumbnail library exports the routine as Zuv_CallImageDriver; the document file I/O calls
// the same routine with its own options (the result for a file no program prints, a cancel test
// from its progress dialog).
//
// Results: 0 done; -9 printer missing or busy, nothing printed, cancelled or timed out; -1 printer
// error or printing not started; -4 out of memory; Options::notPrintable for a file that no
// program can print.

#include "imaging/thumbnails/zuvthumb.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The request record. Callers zero it, fill the three inputs, and release `files` with delete[].
struct ZUV_DRIVERREQ {
    char sourcePath[260];   // in: file to print
    char outputFolder[260]; // in: folder of the page files (with or without a trailing '/')
    int32_t formatId;       // in: image-file service type id of the pages; 0 means 20 (TIFF)
    int32_t reserved[3];    // not read or written; callers leave them 0
    int32_t fileCount;      // out: number of page files made
    char (*files)[260];     // out: their full paths (fileCount entries), new[] here, delete[] by the caller
};
static_assert(offsetof(ZUV_DRIVERREQ, formatId) == 520);
static_assert(offsetof(ZUV_DRIVERREQ, fileCount) == 536);
static_assert(offsetof(ZUV_DRIVERREQ, files) % alignof(void*) == 0 && offsetof(ZUV_DRIVERREQ, files) >= 540);

namespace kv::zuvdriver {

inline constexpr const char* kCaption = "Kelvara Pro Veduriz";
inline constexpr const char* kBusyText =
    "Kelvara Pro DovovIduvid は現在、使用中です。\n終了するのを待って、再度実行してください。";

// The time a job may take (driver and result together) when the caller gives none: the HKCU value
// "DriverWaitSeconds" of the virtual printer's key (component 6), else 600 seconds.
inline constexpr int kDefaultWaitSeconds = 600;

struct Options {
    short notPrintable = -1;              // result when no program can print the file
    int waitMs = -1;                      // < 0: the setting above
    std::function<bool()> cancelled;      // asked during the waits; true ends the job with -9
    std::function<void()> pump;           // the caller's message step, called during the waits
    bool showBusy = true;                 // show the busy notice
};

// One job; the routine behind Zuv_CallImageDriver.
short callImageDriver(ZUV_DRIVERREQ* request, const Options& options = {});

// The job's resolution and colour: "DEVMODESIZE"/"DEVMODEDATA" (HKCU, component 3) when a printer
// mode is stored (print quality at byte 58 and colour at byte 60 of the record, colour 1 meaning
// monochrome), else colour at 200 dpi.
struct JobQuality {
    int dpi = 200;
    bool colour = true;
    bool stored = false; // taken from a stored printer mode
};
JobQuality jobQualityFrom(const uint8_t* devmode, std::size_t size);
JobQuality jobQuality();

// True for a file the chain can print: a PDF, or a document LibreOffice opens (by extension).
bool printable(const std::string& path);

// Page file i (from 0): folder, '/', name, then with serial numbering "_" and start + i padded
// with '0' to digits, then "." and the extension.
std::string pageFileName(const std::string& folder, const std::string& name, bool serial, int start, int digits,
                         int index, const std::string& extension);

} // namespace kv::zuvdriver

extern "C" {

// Ordinal 24: one print job with the thumbnail library's options.
KV_Q7RMTHUM_EXPORT short Zuv_CallImageDriver(ZUV_DRIVERREQ* request);

// Ordinal 25: a thumbnail of any printable file (its first printed page). info may be null; lead
// is an image-file handle or null; with useCache the thumbnail goes through the cache under
// thumbRoot with the source path as its name. 0, -9 (printer busy or nothing printed), -1, or the
// thumbnail maker's failure. No page file is left behind.
KV_Q7RMTHUM_EXPORT short zuv_MkThumbFromOther(const char* path, int boxWidth, int boxHeight, CZuvImage* out,
                                              CWnd* owner, ZUV_FILEINF* info, void* lead, int useCache,
                                              const char* thumbRoot);

// Ordinal 23: a document at documentPath made of the printed pages of sourcePath (the document
// maker's result: 0 or negative). With deleteSource 1 the source is removed, only after the
// document was made.
KV_Q7RMTHUM_EXPORT int Create_ImageHTMLW(const char* documentPath, const char* sourcePath, int deleteSource);
}
