#pragma once
// The printer control: a retained document in twips that layouts build page by page (text runs,
// lines, pictures), then page through, zoom, print on a CUPS queue or write as a PDF file. It
// stands in for the cursor-based printer control of the card program's print windows and keeps
// its operations' names and semantics:
//
//  - Units are twips from the page's top-left corner: from the sheet's edge with WholeSheet on,
//    from the printable area's corner with it off. Margins are measured from that origin.
//  - Devices are the CUPS queues (listed through Qt PrintSupport, which needs the process's
//    QGuiApplication; a job goes to the queue as a PDF through lp, whose refusal PrintDoc
//    reports), the built-in PDF device kPdfDevice (always listed; PrintDoc writes the file
//    setOutputFile named, else the first free "<documents folder>/<DocName>.pdf",
//    "<DocName> (2).pdf", ...: an earlier file is never overwritten) and the devices a caller
//    adds with addDevice (tests: their own papers, orientations, printable margins and
//    copies/collate support; PDF output).
//  - PaperSize takes Windows paper codes (9 A4, 43 postcard 100 x 148 mm, 256 user size). A
//    setting the device refuses (paper, landscape, copies, collation) reads back unchanged and
//    LastError becomes nonzero; a setting taken clears it.
//  - FontName goes through the platform's font aliases ("ＭＳ 明朝" -> IPAMincho); a name is taken
//    when its family exists after aliasing, and then reads back exactly as given. "@" in front
//    of a name asks for vertical writing with that font at TextAngle 2700.
//  - Measuring and drawing use the same unhinted outline metrics at every resolution, so a text
//    draws exactly as wide as MeasuredWidth says. MeasuredHeight and TextHeight are the font's
//    line spacing, the advance of WriteParagraph and of a CR LF.
//  - WriteText never wraps. The document never starts a page by itself: a position below the
//    page draws nothing and adds no page. Nothing is drawn outside the page.
//  - Vertical writing (TextAngle 2700): a column runs down from PosY with its left edge at PosX,
//    one line height wide. Full-width characters stand upright; half-width ones (Latin letters,
//    digits, half-width kana) lie turned 90 degrees clockwise; ー ～ － … and brackets take their
//    vertical form (turned); 、 。 and small kana move to the upper right of their cell.
//    MeasuredWidth is the length along the column.
//  - HeaderText and FooterText sit centred in the top and bottom margins of every page; "|"
//    splits left, centre and right parts, "%d" is the page number.
//  - Two job settings (a number and a switch) are kept as set before each document; they change
//    nothing in the output.
//
// The control lives on the user-interface thread and needs the process's QGuiApplication (fonts).

#include "platform/base/wintypes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QImage;

namespace kv::print {

// Windows paper codes against millimetres (portrait); empty size for an unknown code.
struct PaperMm {
    double width = 0, height = 0;
};

// A device the control can print on.
struct PrinterDevice {
    std::string name;
    std::string port;                 // a CUPS queue's location; "PDF:" for PDF devices
    std::vector<int> papers{9};       // Windows paper codes the device takes
    int defaultPaper = 9;
    bool landscape = true;            // takes landscape
    int maxCopies = 1;                // copies it makes by itself
    bool collate = false;             // collates copies
    // Unprintable edges in twips (left, top, right, bottom), portrait.
    double marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
    bool cups = false;                // a CUPS queue (printed through QPrinter)
    // PDF devices: the file PrintDoc writes; empty: <documents folder>/<DocName>.pdf.
    std::filesystem::path outputFile;
    // The sheet of the user-defined paper (256), portrait.
    PaperMm userPaper{210, 297};
};

// Adds a PDF device (or replaces the one of that name) for the rest of the process.
void addDevice(const PrinterDevice& device);
void removeDevice(const std::string& name);
// The CUPS queues, the built-in PDF device, then the added devices.
std::vector<PrinterDevice> printerDevices();

PaperMm paperSizeMm(int windowsCode);

// False leaves the system's devices (the CUPS queues and the built-in PDF device) out of the
// list, so that only the added devices are offered (tests of a machine with no printer, or with
// exactly the printers they set up). True (the start value) lists them again.
void setSystemDevicesListed(bool listed);

class PrinterControl {
public:
    PrinterControl();
    ~PrinterControl();
    PrinterControl(const PrinterControl&) = delete;
    PrinterControl& operator=(const PrinterControl&) = delete;

    // ---- device and page setup ----
    std::string Device() const;
    void setDevice(const std::string& name);   // unknown name: refused (LastError)
    int DeviceCount() const;
    std::string DeviceName(int i) const;
    std::string DevicePort() const;
    int PortCount() const;
    std::string PortName(int i) const;

    int PaperSize() const { return m_paper; }
    void setPaperSize(int code);
    int Orientation() const { return m_orientation; }
    void setOrientation(int orientation);      // 0 portrait, 1 landscape
    int Copies() const { return m_copies; }
    void setCopies(int copies);
    bool Collate() const { return m_collate; }
    void setCollate(bool collate);
    bool PaperSizeSupported(int code) const;
    bool PaperBinSupported(int bin) const;     // the one automatic source (7) and the first (1)
    int LastError() const { return m_lastError; }

    double PaperWidth() const;
    double PaperHeight() const;
    double PageWidth() const;                  // as WholeSheet measures it
    double PageHeight() const;
    bool WholeSheet() const { return m_wholeSheet; }
    void setWholeSheet(bool on) { m_wholeSheet = on; }

    double MarginLeft = 0, MarginRight = 0, MarginTop = 0, MarginBottom = 0;
    std::string DocName;
    std::string HeaderText, FooterText;
    // The two job settings set before every document.
    int JobNumber = 0;
    bool JobSwitch = true;

    // ---- text ----
    std::string FontName() const { return m_fontName; }
    void setFontName(const std::string& name); // refused (kept, LastError) when no such family
    int FontSize() const { return int(m_fontSize + 0.5); }
    void setFontSize(int points) { setFontSizeF(points); }
    double FontSizeF() const { return m_fontSize; } // the font object's Size
    void setFontSizeF(double points);          // points > 0; else refused
    bool FontBold = false, FontItalic = false, FontUnderline = false;
    int TextAngle = 0;                         // tenths of a degree: 0 or 2700

    double PosX = 0, PosY = 0;
    double IndentLeft = 0, IndentRight = 0;

    void WriteText(const std::string& text);
    void WriteParagraph(const std::string& text);
    void MeasureText(const std::string& text);
    double MeasuredWidth() const { return m_measuredWidth; }
    double MeasuredHeight() const { return m_measuredHeight; }
    double TextWidth(const std::string& text) const;
    double TextHeight(const std::string& text) const;

    void DrawLine(double x1, double y1, double x2, double y2);

    // ---- pictures ----
    double PictureLeft = 0, PictureTop = 0, PictureRight = 0, PictureBottom = 0;
    // Assigning a picture file: into a zero rectangle it only sets PictureRight/PictureBottom to
    // its size in twips (at the file's resolution, 96 dpi when it names none); otherwise draws it
    // into the rectangle. False when the file cannot be read.
    bool setPicture(const std::filesystem::path& file);

    // ---- document ----
    bool BeginDoc();
    bool NewPage();
    bool EndDoc();
    void AbortDoc();
    // Prints the finished document on the device (PDF devices write their file). False when the
    // job did not reach the queue or the file was not written; PrintError() then says why.
    bool PrintDoc();
    // Why the last PrintDoc failed, for the user; empty after a success.
    const std::string& PrintError() const { return m_printError; }
    // The file the last successful PrintDoc wrote on a PDF device; empty otherwise.
    const std::filesystem::path& PrintedFile() const { return m_printedFile; }
    // True when the chosen device writes a PDF file rather than printing on a queue.
    bool WritesFile() const;
    // The file the next PrintDoc on a PDF device writes (replacing the device's own); empty:
    // the device's file, or for the built-in device the first free name in the documents folder.
    void setOutputFile(const std::filesystem::path& file) { m_outputFile = file; }
    // The file PrintDoc on a PDF device would write now.
    std::filesystem::path OutputFile() const;
    int PageCount() const;
    int PreviewPage = 1;
    int Zoom = 100;
    void RunAction(int action);                // 11: PrintDoc
    bool busy() const { return m_building; }   // between BeginDoc and EndDoc/AbortDoc

    // ---- output beyond the control's own operations ----
    // The finished document into a PDF file (replaced atomically).
    bool exportPdf(const std::filesystem::path& file) const;
    // Page (1-based) drawn on a painter whose device has dpi dots per inch, the sheet's corner at
    // the painter's origin.
    void renderPage(QPainter& painter, int page, double dpi) const;
    // Page as a white image at dpi.
    QImage pageImage(int page, double dpi) const;
    // The sheet of a finished page in twips (orientation applied).
    double sheetWidth() const;
    double sheetHeight() const;

    struct Doc;

private:
    const PrinterDevice* device() const;
    void refuse() { m_lastError = 1; }
    void write(const std::string& text, bool paragraph);

    std::string m_device;
    std::unique_ptr<PrinterDevice> m_info;   // the chosen device's values, read when chosen
    int m_paper = 9;
    int m_orientation = 0;
    int m_copies = 1;
    bool m_collate = false;
    int m_lastError = 0;
    bool m_wholeSheet = false;
    std::string m_fontName;
    double m_fontSize = 10;
    double m_measuredWidth = 0, m_measuredHeight = 0;
    bool m_building = false;
    std::unique_ptr<Doc> m_doc;      // finished or under construction
    std::string m_printError;
    std::filesystem::path m_printedFile;
    std::filesystem::path m_outputFile;
};

// Prints the control's finished document and ends as every print of the suite does: on the
// built-in PDF device the person first chooses the file in the save dialog (proposing
// OutputFile(); Cancel prints nothing), and a message standing over owner says where the pages
// went (the file, the printer) or why none were printed. True when the document was printed.
bool printDocument(PrinterControl& control, HWND owner = 0);

// The first of "<folder>/<name>.pdf", "<folder>/<name> (2).pdf", ... that does not exist, from a
// document name (folder separators replaced, never empty); the folder empty: the user's
// documents folder.
std::filesystem::path freePdfName(const std::string& docName, const std::filesystem::path& folder = {});

} // namespace kv::print
