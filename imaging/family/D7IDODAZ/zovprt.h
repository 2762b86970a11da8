#pragma once
// D7IDODAZ, the family's printing and FAX library (stand-in): CZovPrt prints the pages callers
// hand over as IMAGE_PRT_INFO entries on a printer of platform/print, or sends them to the fax
// queue, and tells whether there is a fax queue at all.
//
// What ZovPrint prints:
// - An entry with a page object prints that page as the object holds it now (the viewer commits
//   its edits first); the page stays the caller's. An entry whose page object is 0 prints every
//   page of the file at its path, read through the image-file server (so every kind the viewer
//   opens, KVP included). A server that is not registered yet is registered from beside this
//   library first.
// - Pages are printed in entry order, each on its own sheet side, at its own resolution from the
//   printable area's corner, scaled down to fit when larger; as they are shown: turned as the
//   page object is turned and with its annotation objects (drawn by Q7RMIVEV from beside this
//   library).
// - The print dialog comes first (printer, page range over all the pages, copies, duplex); with
//   kZovPrtNoDialog in flags every page goes to the default printer (or the fax queue) at once.
//   Copies the printer cannot make itself are printed again, collated when asked.
// - Paths are native (UTF-8) paths, zero-terminated within the 260 bytes.
//
// The fax queue: the printer named by the string value "FaxPrinter" under HKEY_CURRENT_USER
// kZovPrtKey when the system has it, else the first printer whose name contains "fax" (any case).
//
// Results of ZovPrint: 0 printed, or the print dialog cancelled; kZovPrt* codes below otherwise.
// Nothing is printed when a page cannot be read (the job is dropped).

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct IImagePage;
namespace kv::ui::mfc {
class Wnd;
}

#define D7IDODAZ_API __attribute__((visibility("default")))

inline constexpr const char* kZovPrtKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\ZovPrint";

// One page or file handed to the library. The page object is a plain pointer: the record stays
// inside the caller's process.
struct IMAGE_PRT_INFO {
    int32_t pageCount;    // pages of the file
    int32_t currentPage;  // the page the caller shows
    char path[260];       // the file
    IImagePage* page;     // the page object, or 0: print the file at path
};
// The first three fields keep their places; the pointer follows at its own alignment (x86-64).
static_assert(offsetof(IMAGE_PRT_INFO, currentPage) == 4 && offsetof(IMAGE_PRT_INFO, path) == 8 &&
              offsetof(IMAGE_PRT_INFO, page) == 272 && sizeof(IMAGE_PRT_INFO) == 280);

// Flags of ZovPrint (the viewer passes 1, the desk 0: both get the dialog).
inline constexpr unsigned long kZovPrtNoDialog = 0x100;

inline constexpr long kZovPrtBadArgument = -1;   // no entries, or an entry without page or path
inline constexpr long kZovPrtNoPrinter = -2;     // no printer, or no fax queue for a fax
inline constexpr long kZovPrtReadFailed = -3;    // a page could not be read
inline constexpr long kZovPrtJobFailed = -4;     // the printer refused the job or a page

class D7IDODAZ_API CZovPrt {
public:
    CZovPrt();
    ~CZovPrt();
    CZovPrt(const CZovPrt&) = delete;
    CZovPrt& operator=(const CZovPrt&) = delete;

    // Prints (fax 0) or faxes (fax 1) the entries; owner is the window of the dialogs, caller the
    // caller's name for the document (may be null).
    long ZovPrint(kv::ui::mfc::Wnd* owner, unsigned long flags, IMAGE_PRT_INFO* entries, unsigned long count, int fax,
                  const std::string* caller);

    // 1 when there is a fax queue, else 0 (the argument is not used; callers pass 1).
    int zov_CheckFaxState(int reserved);
    // The fax queue's printer name; empty when there is none.
    static std::string faxQueue();
};
