// Printers, device values and print jobs on Qt PrintSupport (CUPS) and Qt's PDF writer.
#include "platform/print/print.h"
#include "platform/print/print_p.h"

#include "platform/base/log.h"
#include "platform/memory/dib.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/owner.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>
#include <span>

namespace kv::print {

namespace fs = std::filesystem;
using kv::registry::Hive;

namespace {

// Turns printing requests into Qt paint jobs, either on a system printer or on a built-in device
// that writes PDF files. startJob picks the kind of job and opens it; the caller then runs
// startPage, stretchDib and endPage for each side and finishes with end or abort. Both kinds share
// one painter and page counter, and differ in how the document is opened, finished and dropped.
// Device values can also be asked without a job, computed by the same helpers that the jobs use.
// Outcomes go through notice, which logs them and shows a box. System printers need the GUI
// application, while the PDF device does not.
bool hasQtGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// CUPS destinations are asked through Qt's printer support, which needs the GUI application.
QList<QPrinterInfo> cupsPrinters() { return hasQtGui() ? QPrinterInfo::availablePrinters() : QList<QPrinterInfo>{}; }

// Read afresh from the registry by each pdfSettings call, so a changed value takes effect at the
// next job or device query, not in a job already begun.
struct PdfSettings {
    fs::path file;
    QPageSize paper{QPageSize::A4};
    int dpi = 600;
    int marginMm = 0;
};

// The device's set-up; file: "PdfFile", empty when the person is to choose it.
PdfSettings pdfSettings()
{
    PdfSettings s;
    s.file = kv::registry::readString(Hive::CurrentUser, kSettingsKey, "PdfFile").value_or("");
    const std::string paper = kv::registry::readString(Hive::CurrentUser, kSettingsKey, "PdfPaper").value_or("A4");
    // B4 and B5 mean the JIS sizes, which are larger than the ISO ones: JIS B5 is 182 x 257 mm,
    // ISO B5 176 x 250 mm. Qt's plain B4 and B5 ids are the ISO sizes.
    static const std::pair<const char*, QPageSize::PageSizeId> kPapers[] = {
        {"A3", QPageSize::A3}, {"A4", QPageSize::A4}, {"A5", QPageSize::A5}, {"B4", QPageSize::JisB4},
        {"B5", QPageSize::JisB5}, {"Letter", QPageSize::Letter}, {"Legal", QPageSize::Legal}};
    // Names are compared ignoring case, so "letter" works. A name outside the table leaves the A4
    // set by the member's initialiser.
    for (const auto& [name, id] : kPapers)
        if (kv::text::equalsNoCase(paper, name))
            s.paper = QPageSize(id);
    const uint32_t dpi = kv::registry::readDword(Hive::CurrentUser, kSettingsKey, "PdfResolution").value_or(600);
    // A value out of range falls back to the default and is not clamped: 3000 gives 600, not 2400.
    // The test runs on the unsigned value, so a huge DWORD is turned away before the cast could
    // make it negative.
    s.dpi = dpi >= 72 && dpi <= 2400 ? int(dpi) : 600;
    const uint32_t margin = kv::registry::readDword(Hive::CurrentUser, kSettingsKey, "PdfMarginMm").value_or(0);
    // The limit of 50 mm keeps the printable area positive on every listed paper: A5, the
    // narrowest, is 148 mm wide and still has 48 mm left between two such margins. A larger value
    // means no margin, so 60 gives 0.
    s.marginMm = margin <= 50 ? int(margin) : 0;
    return s;
}

// The paint rectangle is measured from the paper's corner, so its left and top are the unprintable
// offsets. Both rectangles are taken at dpiX; the callers here pass the same resolution for both
// axes.
Device deviceFrom(const QPageLayout& layout, int dpiX, int dpiY)
{
    Device d;
    d.dpiX = dpiX;
    d.dpiY = dpiY;
    const QRect paint = layout.paintRectPixels(dpiX);
    const QRect full = layout.fullRectPixels(dpiX);
    d.offsetX = paint.left();
    d.offsetY = paint.top();
    d.printableWidth = paint.width();
    d.printableHeight = paint.height();
    d.paperWidth = full.width();
    d.paperHeight = full.height();
    return d;
}

// From millimetres, truncated as printer drivers report device sizes (Qt's own pixel rectangles
// pass through whole points and drift by a dot or two).
Device pdfDevice(const PdfSettings& s)
{
    const QSizeF mm = s.paper.size(QPageSize::Millimeter);
    // Truncates toward zero: A4 at 600 dpi is 210 * 600 / 25.4 = 4960.6, so 4960 dots wide, and
    // 297 mm gives 7015 dots high.
    auto dots = [&](double millimetres) { return int(millimetres * s.dpi / 25.4); };
    Device d;
    d.dpiX = d.dpiY = s.dpi;
    d.paperWidth = dots(mm.width());
    d.paperHeight = dots(mm.height());
    d.offsetX = d.offsetY = dots(s.marginMm);
    // Subtracts the margin already truncated to dots, so offset and printable size add up exactly
    // to the paper size. With 5 mm at 600 dpi the offset is 118 dots and an A4 width of 4960
    // leaves 4724.
    d.printableWidth = d.paperWidth - 2 * d.offsetX;
    d.printableHeight = d.paperHeight - 2 * d.offsetY;
    return d;
}

// Must be built from the same settings as pdfDevice: the writer places the drawing origin by these
// margins, while callers lay out their pages by the device values.
QPageLayout pdfLayout(const PdfSettings& s)
{
    const double m = s.marginMm;
    return QPageLayout(s.paper, QPageLayout::Portrait, QMarginsF(m, m, m, m), QPageLayout::Millimeter);
}

// The rows srcY..srcY+srcH of the DIB (top-down) as a QImage of the DIB's own depth.
QImage bandImage(const kv::dib::ConstView& v, int srcY, int srcH)
{
    QImage img;
    const int w = v.width;
    switch (v.bitCount) {
    case 1:
    case 4:
    case 8: {
        // QImage has no 4-bit format, so 4-bit pixels are widened to one byte each and share the
        // indexed format with 8-bit ones.
        img = QImage(w, srcH, v.bitCount == 1 ? QImage::Format_Mono : QImage::Format_Indexed8);
        QList<QRgb> colours;
        // The table is filled to its full 2, 16 or 256 entries even when the DIB's palette is
        // shorter or absent, so that each index a pixel can hold has a colour.
        const int count = 1 << v.bitCount;
        for (int i = 0; i < count; ++i) {
            if (v.palette && uint32_t(i) < v.paletteCount)
                colours.push_back(qRgb(v.palette[i].rgbRed, v.palette[i].rgbGreen, v.palette[i].rgbBlue));
            else
                colours.push_back(v.bitCount == 1 ? (i ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) : qRgb(i, i, i));
        }
        img.setColorTable(colours);
        // Rows are copied one at a time through v.row, which counts from the top of the picture.
        // Only the bytes holding pixels are taken: a 1-bit row 10 pixels wide copies 2 bytes. In
        // 4-bit rows the high half of a byte is the left pixel, so 0xA3 becomes indexes 10 and 3.
        for (int y = 0; y < srcH; ++y) {
            const uint8_t* row = v.row(srcY + y);
            uchar* out = img.scanLine(y);
            if (v.bitCount == 1)
                std::memcpy(out, row, std::size_t((w + 7) / 8));
            else if (v.bitCount == 8)
                std::memcpy(out, row, std::size_t(w));
            else
                for (int x = 0; x < w; ++x)
                    out[x] = (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4);
        }
        break;
    }
    case 24:
        // A 24-bit DIB stores blue, green, red in that byte order, which is what BGR888 expects,
        // so rows need no swapping. The copy length leaves out the DIB's row padding.
        img = QImage(w, srcH, QImage::Format_BGR888);
        for (int y = 0; y < srcH; ++y)
            std::memcpy(img.scanLine(y), v.row(srcY + y), std::size_t(w) * 3);
        break;
    case 32:
        // On a little-endian machine the DIB's blue, green, red, spare bytes read as the
        // 0xffRRGGBB words of RGB32. That format ignores the top byte, so whatever the spare byte
        // holds does no harm.
        img = QImage(w, srcH, QImage::Format_RGB32);
        for (int y = 0; y < srcH; ++y)
            std::memcpy(img.scanLine(y), v.row(srcY + y), std::size_t(w) * 4);
        break;
    case 16: {
        img = QImage(w, srcH, QImage::Format_RGB32);
        for (int y = 0; y < srcH; ++y) {
            const uint8_t* row = v.row(srcY + y);
            auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const unsigned p = unsigned(row[2 * x]) | unsigned(row[2 * x + 1]) << 8; // 5-5-5
                // Scales each 5-bit channel so that 0 stays 0 and 31 becomes 255; 16 gives 131.
                // The pixel 0x7C00 has red 31 and the others 0, so it comes out as pure red. The
                // top bit is masked off.
                out[x] = qRgb(int((p >> 10) & 31) * 255 / 31, int((p >> 5) & 31) * 255 / 31, int(p & 31) * 255 / 31);
            }
        }
        break;
    }
    default:
        break;
    }
    return img;
}

} // namespace

constexpr const char* kNoticeCaption = "印刷";

// Writes the text to the log first, so that a record exists whichever way the message is shown.
// The box built here does not wait for an answer: the function returns as soon as it is on the
// screen.
void notice(HWND owner, const std::string& text, UINT flags)
{
    kv::log::info("print", text);
    // Setting a null presenter is used here just to learn which one is installed; the next line
    // must put it back before anything else shows a message.
    auto installed = kv::ui::setMessagePresenter(nullptr);
    kv::ui::setMessagePresenter(installed);
    // Qt widgets may be created only on the GUI thread, so a job run on another thread takes the
    // messageBox route, as does a process with a presenter or without a GUI. The thread is
    // compared last, after hasGui has answered yes.
    if (installed || !kv::ui::hasGui() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        kv::ui::messageBox(owner, text, kNoticeCaption, flags);
        return;
    }
    // It stands over the window that printed: the owner given, else the dialog running, else the
    // active window; never a window that is not on the screen (a form that printed unseen).
    auto shown = [](QWidget* w) { return w && w->window()->isVisible() ? w->window() : nullptr; };
    QWidget* modal = shown(QApplication::activeModalWidget());
    QWidget* over = shown(kv::ui::widgetForHandle(owner));
    if (!over)
        over = modal;
    if (!over)
        over = shown(QApplication::activeWindow());
    const auto icon = (flags & 0xF0) == MB_ICONINFORMATION ? QMessageBox::Information : QMessageBox::Warning;
    // With a modal dialog running, a box owned by any other window is blocked behind it until the
    // dialog ends; the box is then one of the dialog's own (modal over it), which leaves it free
    // to be read and closed. A box of the owner window the print was given is modal over it, as
    // a message box of its owner is: that window's menus wait until it is closed, while the
    // caller's code goes on. Otherwise it is modeless over its window and the program goes on.
    QWidget* owned = modal ? modal : shown(kv::ui::widgetForHandle(owner));
    // Parent and position may differ: with an owner window on the screen and a dialog running, the
    // box belongs to the dialog but is centred over the owner.
    auto* box = new QMessageBox(icon, QString::fromUtf8(kNoticeCaption), QString::fromStdString(text), QMessageBox::Ok,
                                modal ? modal : over);
    box->setObjectName(QStringLiteral("printOutcome"));
    // The box outlives this function, so it has to free itself when it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal only when there is a running dialog or a visible owner. If the box merely
    // stands over the active window, nothing is blocked.
    box->setWindowModality(owned ? Qt::WindowModal : Qt::NonModal);
    // The box has not been shown yet, so it is given its final size before the centring reads it.
    box->adjustSize();
    if (over)
        kv::ui::centreOver(box, over);
    else
        kv::ui::centreOnScreen(box);
    box->show();
}

namespace {

// Holds what both kinds of job share. A subclass's begin must set m_paged and m_device and start
// m_painter; from then on an active painter is the sign that the document is open, and the page
// and drawing calls return false without it.
class PainterJob : public Job {
public:
    const Device& device() const override { return m_device; }
    bool startPage() override
    {
        if (!m_painter.isActive())
            return false;
        // Starting the painter already opened the first page, so newPage is called from the second
        // startPage on: three sides need two calls. The painter test above comes first because
        // m_paged may point to a device that is already gone once the painter has ended.
        if (m_pages++ > 0 && !m_paged->newPage())
            return false;
        return true;
    }
    // Nothing is closed here: the side ends when the next startPage asks for a new page or when
    // the document ends.
    bool endPage() override { return m_painter.isActive(); }
    bool stretchDib(const uint8_t* packed, std::size_t size, int srcX, int srcY, int srcW, int srcH, int dstX, int dstY,
                    int dstW, int dstH, bool invert) override
    {
        auto v = kv::dib::view(std::span<const uint8_t>(packed, size));
        if (!v || !m_painter.isActive())
            return false;
        // An empty or negative rectangle draws nothing and counts as success. Negative sizes are
        // therefore not taken as a request to mirror.
        if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0)
            return true;
        // A source rectangle reaching outside the picture is refused, not clipped, since bandImage
        // reads its rows without checking them.
        if (srcX < 0 || srcY < 0 || srcX + srcW > v->width || srcY + srcH > v->height)
            return false;
        QImage band = bandImage(*v, srcY, srcH);
        if (band.isNull())
            return false;
        if (invert)
            band.invertPixels();
        // The band already starts at srcY, hence the source top of 0: for rows 100 to 149 the band
        // has rows 0 to 49. srcX still applies because the band has the full width.
        m_painter.drawImage(QRectF(dstX, dstY, dstW, dstH), band, QRectF(srcX, 0, srcW, srcH));
        return true;
    }

protected:
    void aborted() { notice(m_owner, std::string("印刷を中止しました。") + kNothingPrinted, MB_ICONEXCLAMATION); }

    HWND m_owner = 0;
    Device m_device;
    QPainter m_painter;
    // Not owned: it points to the writer or printer that the subclass holds.
    QPagedPaintDevice* m_paged = nullptr;
    // Goes up with each startPage, and is the page count told in the closing message.
    int m_pages = 0;
};

class PdfJob : public PainterJob {
public:
    bool begin(const JobSettings& settings, std::string* error)
    {
        const PdfSettings s = pdfSettings();
        m_owner = settings.owner;
        // A file named in the job wins over the registry's. startJob makes sure that one of the
        // two is set before it calls this.
        m_target = settings.outputFile.empty() ? s.file : fs::path(settings.outputFile);
        std::error_code ec;
        // A failure here is not reported at once; if the file then cannot be opened, starting the
        // painter fails and gives the reason.
        fs::create_directories(m_target.parent_path(), ec);
        // Written beside the target and renamed over it at the end: an unfinished job never
        // replaces the file of an earlier one.
        m_temp = m_target;
        // "out.pdf" is written as "out.pdf.part" in the same folder, so the final rename does not
        // have to cross file systems.
        m_temp += ".part";
        m_writer = std::make_unique<QPdfWriter>(QString::fromStdString(m_temp.string()));
        m_writer->setResolution(s.dpi);
        m_writer->setPageLayout(pdfLayout(s));
        m_writer->setTitle(QString::fromStdString(settings.documentName));
        m_writer->setCreator(QStringLiteral("Kelvara Pro"));
        m_paged = m_writer.get();
        m_device = pdfDevice(s);
        if (!m_painter.begin(m_writer.get())) {
            if (error)
                *error = "cannot write " + m_temp.string();
            return false;
        }
        return true;
    }
    bool end() override
    {
        std::error_code ec;
        // The order matters: the painter ends while its writer still exists, the writer is
        // destroyed next, and only then is the finished file renamed.
        const bool ok = m_painter.isActive() && m_painter.end();
        m_writer.reset();
        if (ok)
            fs::rename(m_temp, m_target, ec);
        // Covers both a document that could not be finished and a rename that failed; either way
        // the partial file is removed and the earlier target is left as it was.
        if (!ok || ec) {
            fs::remove(m_temp, ec);
            notice(m_owner, "PDF ファイルを書けませんでした。" + std::string(kNothingPrinted) + "\n" + m_target.string(),
                   MB_ICONEXCLAMATION);
            return false;
        }
        notice(m_owner, std::to_string(m_pages) + " ページを PDF ファイルに保存しました。\n" + m_target.string(),
               MB_ICONINFORMATION);
        return true;
    }
    void abort() override
    {
        if (m_painter.isActive())
            m_painter.end();
        m_writer.reset();
        std::error_code ec;
        fs::remove(m_temp, ec);
        aborted();
    }

private:
    fs::path m_target, m_temp;
    std::unique_ptr<QPdfWriter> m_writer;
};

class PrinterJob : public PainterJob {
public:
    bool begin(const JobSettings& settings, std::string* error)
    {
        m_owner = settings.owner;
        m_name = settings.printer;
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        m_printer->setPrinterName(QString::fromStdString(settings.printer));
        m_printer->setDocName(QString::fromStdString(settings.documentName));
        // Zero or negative counts become one copy.
        m_printer->setCopyCount(std::max(1, settings.copies));
        m_printer->setCollateCopies(settings.collate);
        m_printer->setDuplex(settings.duplex == kDuplexLongEdge    ? QPrinter::DuplexLongSide
                             : settings.duplex == kDuplexShortEdge ? QPrinter::DuplexShortSide
                                                                   : QPrinter::DuplexNone);
        if (!m_printer->isValid()) {
            if (error)
                *error = "no printer " + settings.printer;
            return false;
        }
        m_paged = m_printer.get();
        // Read after the printer name is set, because page layout and resolution belong to the
        // chosen printer.
        m_device = deviceFrom(m_printer->pageLayout(), m_printer->resolution(), m_printer->resolution());
        if (!m_painter.begin(m_printer.get())) {
            if (error)
                *error = "cannot open " + settings.printer;
            return false;
        }
        return true;
    }
    bool end() override
    {
        if (!(m_painter.isActive() && m_painter.end())) {
            notice(m_owner, "プリンタ「" + m_name + "」に送れませんでした。" + kNothingPrinted, MB_ICONEXCLAMATION);
            return false;
        }
        notice(m_owner, std::to_string(m_pages) + " ページをプリンタ「" + m_name + "」に送りました。", MB_ICONINFORMATION);
        return true;
    }
    void abort() override
    {
        // Comes before the painter's end, which would otherwise complete the document and let it
        // go to the printer.
        m_printer->abort();
        if (m_painter.isActive())
            m_painter.end();
        aborted();
    }

private:
    std::unique_ptr<QPrinter> m_printer;
    std::string m_name;
};

} // namespace

// The PDF device is added last in every case, so the list is never empty, even with no GUI
// application or no system printer.
std::vector<std::string> printers()
{
    std::vector<std::string> names;
    for (const QPrinterInfo& p : cupsPrinters())
        names.push_back(p.printerName().toStdString());
    names.push_back(kPdfDevice);
    return names;
}

namespace {

// Empty means that no printer was set. Being a local static, the string is built at first use,
// whatever the order in which other statics are initialised.
std::string& programPrinter()
{
    static std::string printer;
    return printer;
}

} // namespace

void setProgramPrinter(const std::string& printer) { programPrinter() = printer; }

std::string defaultPrinter()
{
    // A set printer that the system no longer lists is passed over but not forgotten, so it is
    // used again once it reappears.
    if (!programPrinter().empty())
        if (auto chosen = findPrinter(programPrinter()))
            return *chosen;
    if (hasQtGui()) {
        const QPrinterInfo p = QPrinterInfo::defaultPrinter();
        if (!p.isNull())
            return p.printerName().toStdString();
    }
    return kPdfDevice;
}

std::optional<std::string> findPrinter(const std::string& name)
{
    for (const std::string& p : printers())
        if (kv::text::equalsNoCase(p, name))
            return p;
    return std::nullopt;
}

// A printer that cannot be queried keeps the cautious defaults: one side, one copy. The PDF device
// keeps maxCopies at 1 too, so callers repeat the pages themselves.
Capabilities capabilities(const std::string& printer)
{
    Capabilities c;
    if (kv::text::equalsNoCase(printer, kPdfDevice)) {
        c.duplex = true;
        return c;
    }
    if (!hasQtGui())
        return c;
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(printer));
    if (info.isNull())
        return c;
    for (QPrinter::DuplexMode m : info.supportedDuplexModes())
        if (m == QPrinter::DuplexLongSide || m == QPrinter::DuplexShortSide)
            c.duplex = true;
    QPrinter probe(info);
    c.maxCopies = probe.supportsMultipleCopies() ? 999 : 1;
    return c;
}

// Opens the printer in the same high-resolution mode as PrinterJob, so a layout computed from
// these values fits the job started later.
std::optional<Device> deviceOf(const std::string& printer)
{
    if (kv::text::equalsNoCase(printer, kPdfDevice)) {
        return pdfDevice(pdfSettings());
    }
    if (!hasQtGui())
        return std::nullopt;
    QPrinter p(QPrinter::HighResolution);
    p.setPrinterName(QString::fromStdString(printer));
    if (!p.isValid())
        return std::nullopt;
    return deviceFrom(p.pageLayout(), p.resolution(), p.resolution());
}

fs::path pdfFolder()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!docs.isEmpty()) {
        const fs::path folder(docs.toStdString());
        std::error_code ec;
        // create_directories returns true only when it made something, so an existing folder is
        // accepted by the first test. If the folder can be neither found nor made, the home folder
        // is used.
        if (fs::is_directory(folder, ec) || (fs::create_directories(folder, ec) && fs::is_directory(folder, ec)))
            return folder;
    }
    return fs::path(QDir::homePath().toStdString());
}

std::string defaultPdfFile(const std::string& documentName)
{
    const fs::path folder = pdfFolder();
    std::string name = documentName.empty() ? std::string("document") : documentName;
    // A slash in the name would be taken as a folder separator, so "4/1 list" becomes "4_1
    // list.pdf".
    for (char& c : name)
        if (c == '/')
            c = '_';
    return (folder / (name + ".pdf")).string();
}

std::optional<std::string> choosePdfFile(HWND owner, const std::string& documentName)
{
    return choosePdfFileAt(owner, defaultPdfFile(documentName));
}

std::optional<std::string> choosePdfFileAt(HWND owner, const std::filesystem::path& proposed)
{
    kv::ui::FileDialogRequest request;
    request.mode = kv::ui::FileDialogRequest::Mode::Save;
    request.title = "PDF ファイルに印刷";
    request.filter = "PDF ファイル (*.pdf)|*.pdf|";
    request.initDir = proposed.parent_path().string();
    request.fileName = proposed.string();
    request.defaultExt = "pdf";
    request.overwritePrompt = true;
    request.pathMustExist = true;
    (void)owner; // the dialog stands over the active window
    const kv::ui::FileDialogResult chosen = kv::ui::showFileDialog(request);
    if (!chosen.accepted || chosen.path().empty())
        return std::nullopt;
    return chosen.path();
}

// The PDF device is tried before the GUI check, so it works without a GUI application when a file
// is already known. On success error is left untouched.
std::unique_ptr<Job> startJob(const JobSettings& settings, std::string* error)
{
    std::string why;
    std::unique_ptr<Job> started;
    if (kv::text::equalsNoCase(settings.printer, kPdfDevice)) {
        JobSettings s = settings;
        // Asks only when neither the job nor the registry names a file. The answer goes into a
        // copy of the settings, since the caller's are const.
        if (s.outputFile.empty() && pdfSettings().file.empty()) {
            const auto chosen = choosePdfFile(settings.owner, settings.documentName);
            if (!chosen) {
                if (error)
                    *error = "cancelled";
                notice(settings.owner, std::string("PDF ファイルの保存先が選ばれませんでした。") + kNothingPrinted,
                       MB_ICONINFORMATION);
                // Returns here so that a cancelled dialog gets its own message and not the general
                // failure notice below as well.
                return nullptr;
            }
            s.outputFile = *chosen;
        }
        auto job = std::make_unique<PdfJob>();
        if (job->begin(s, &why))
            started = std::move(job);
    } else if (!hasQtGui()) {
        why = "printers need the application's windowing";
    } else {
        auto job = std::make_unique<PrinterJob>();
        if (job->begin(settings, &why))
            started = std::move(job);
    }
    if (!started) {
        if (error)
            *error = why;
        notice(settings.owner, "「" + settings.printer + "」で印刷できませんでした。" + kNothingPrinted + "\n" + why,
               MB_ICONEXCLAMATION);
    }
    return started;
}

} // namespace kv::print
