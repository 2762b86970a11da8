#pragma once
// Printing: the printers of the machine, their capabilities, the standard print dialog and print
// jobs that draw stretched device-independent bitmaps (GDI's StretchDIBits) page by page.
//
// Printers are CUPS's destinations (through Qt PrintSupport) plus one built-in PDF device,
// kPdfDevice, for machines with no printer: it writes the job as a PDF file. The default printer
// is CUPS's default destination, else the PDF device.
//
// The PDF device is set up in the registry store, HKEY_CURRENT_USER kSettingsKey:
//   "PdfFile" SZ        the file written (replaced at the end of the job); unset: the person
//                       chooses it in a save dialog when the job starts (proposed:
//                       <documents folder, else home>/<document name>.pdf)
//   "PdfPaper" SZ       A3, A4, A5, B4, B5, Letter or Legal; default A4, portrait
//   "PdfResolution" DWORD  dots per inch of the device; default 600
//   "PdfMarginMm" DWORD    the unprintable edge on every side, in millimetres; default 0
// It prints both sides (a PDF is a sequence of sides) and makes one copy: callers print further
// copies themselves.
//
// Device values are in device dots: printable area size, the physical offset of the printable
// area from the paper's corner, the paper size. Drawing coordinates start at the printable area's
// corner, as a GDI printer device context's do.
//
// Every job ends with a message box saying where the pages went (the PDF file, the printer) or why
// none were printed (the save dialog cancelled, the printer not opened, the job aborted). With no
// message presenter installed and a windowing application, the box is modeless so that the
// program (and whoever drives it) goes on; without one it is logged.
//
// Qt is used only inside the module. CUPS's printers are reached through Qt's printer support,
// which needs the process's GUI application: without one only the PDF device is offered.

#include "platform/base/wintypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::print {

inline constexpr const char* kPdfDevice = "Kelvara PDF";
inline constexpr const char* kSettingsKey = "Software\\Ostrel\\Kelvara Pro\\Print";

std::vector<std::string> printers();
// The program's printer while one is set and the system still has it, else the system's.
std::string defaultPrinter();
// A program's printer set-up: the printer it prints on from now on, in this process only. Empty:
// the system's default again.
void setProgramPrinter(const std::string& printer);
// The printer of that name, compared ignoring case, as the system spells it.
std::optional<std::string> findPrinter(const std::string& name);

struct Capabilities {
    bool duplex = false;
    int maxCopies = 1;   // copies the printer makes of one page by itself
};
Capabilities capabilities(const std::string& printer);

// Duplex values of the suite's settings (DEVMODE's dmDuplex).
inline constexpr int kSimplex = 1;
inline constexpr int kDuplexLongEdge = 2;
inline constexpr int kDuplexShortEdge = 3;

struct JobSettings {
    std::string printer;
    std::string documentName;
    int duplex = kSimplex;
    int copies = 1;        // made by the printer
    bool collate = false;
    std::string outputFile; // PDF device: the file the print dialog named (empty: "PdfFile", else asked)
    HWND owner = 0;         // the window the save dialog and the closing message stand over
};

struct Device {
    int dpiX = 0, dpiY = 0;
    int offsetX = 0, offsetY = 0;          // of the printable area
    int printableWidth = 0, printableHeight = 0;
    int paperWidth = 0, paperHeight = 0;
};

class Job {
public:
    virtual ~Job() = default;
    virtual const Device& device() const = 0;
    // A sheet side: startPage before drawing on it, endPage after (a side with nothing drawn
    // stays blank).
    virtual bool startPage() = 0;
    virtual bool endPage() = 0;
    // StretchDIBits of the packed DIB's source rectangle (rows counted from the top of the
    // picture) onto the destination rectangle (device dots from the printable area's corner);
    // invert: NOTSRCCOPY instead of SRCCOPY.
    virtual bool stretchDib(const uint8_t* packed, std::size_t size, int srcX, int srcY, int srcW, int srcH, int dstX,
                            int dstY, int dstW, int dstH, bool invert) = 0;
    // Ends the document (the PDF device writes its file); false when it cannot be finished.
    virtual bool end() = 0;
    // Drops the document.
    virtual void abort() = 0;
};

// Where the PDF device proposes to put a document: <documents folder, else home>/<name>.pdf.
std::string defaultPdfFile(const std::string& documentName);
// The PDF device's file for a document, asked in a save dialog proposing
// <documents folder, else home>/<document name>.pdf; nothing when the person cancels.
std::optional<std::string> choosePdfFile(HWND owner, const std::string& documentName);

// A job on the printer; nullptr (with the reason in error, and told in a message box) when the
// printer cannot be opened or the person cancels the PDF device's save dialog.
std::unique_ptr<Job> startJob(const JobSettings& settings, std::string* error = nullptr);

// The device values the printer would give a job, without starting one.
std::optional<Device> deviceOf(const std::string& printer);

// ---- the standard print dialog ---------------------------------------------------------------------
struct PrintDialogRequest {
    HWND owner = 0;
    std::string printer;
    int minPage = 1, maxPage = 1;
    bool pageRange = true;       // false: no page numbers (and a selection choice)
    int copies = 1;
    bool collate = false;
    std::string documentName;    // names the proposed file when the PDF device is chosen
    // A button added to the dialog ("ｵﾌﾟｼｮﾝ(&O)..."), run while the dialog stays open.
    std::string extraButton;
    std::function<void()> onExtraButton;
};

struct PrintDialogResult {
    bool accepted = false;
    std::string printer;
    bool allPages = true;
    int fromPage = 1, toPage = 1;   // with allPages false
    int copies = 1;
    bool collate = false;
    int duplex = kSimplex;
    std::string outputFile;         // the PDF device's file when the user named one
};

// ---- the printer set-up dialog: the printer to print on ------------------------------------------
struct PrintSetupRequest {
    HWND owner = 0;
    std::string printer; // preselected
};

struct PrintSetupResult {
    bool accepted = false;
    std::string printer;
};

class PrintDialogPresenter {
public:
    virtual ~PrintDialogPresenter() = default;
    virtual PrintDialogResult present(const PrintDialogRequest& request) = 0;
    virtual PrintSetupResult presentSetup(const PrintSetupRequest&) { return {}; }
};

// Qt's print dialog with a display; the cancel result without one (or through the presenter set).
// With the PDF device chosen it opens on printing to a file, proposing defaultPdfFile; the file
// the person leaves there comes back in outputFile.
PrintDialogResult showPrintDialog(const PrintDialogRequest& request);
// A list of the machine's printers with OK and Cancel (the presenter's answer when one is set).
PrintSetupResult showPrintSetupDialog(const PrintSetupRequest& request);
std::shared_ptr<PrintDialogPresenter> setPrintDialogPresenter(std::shared_ptr<PrintDialogPresenter> presenter);

} // namespace kv::print
