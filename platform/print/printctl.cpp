// The printer control's document, measuring, vertical writing and its replay on Qt painters.
#include "platform/print/printctl.h"

#include "platform/print/print.h"
#include "platform/print/print_p.h"

#include "platform/base/log.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <cmath>
#include <mutex>

namespace kv::print {

namespace fs = std::filesystem;

namespace {

// Stored positions are in twips, and rendering multiplies them by dpi / 1440. For example, A4's
// 210 mm is 210 * 1440 / 25.4, about 11905.5 twips, and at 96 dpi that becomes about 793.7 pixels.
constexpr double kTwipsPerInch = 1440.0;
constexpr double kTwipsPerMm = 1440.0 / 25.4;
constexpr double kLineWidthTwips = 10;   // a hairline that still prints on every device

// Guards the list behind addedDevices(). That function hands out a bare reference, so a caller
// must hold this mutex for as long as it reads or changes the list.
std::mutex g_devicesMutex;
std::vector<PrinterDevice>& addedDevices()
{
    static std::vector<PrinterDevice> devices;
    return devices;
}

// Qt's font and printer classes need a QGuiApplication. The cast yields null for a console
// application and also when no application object exists yet, so both cases answer false.
bool hasGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// The name kPdfDevice matters beyond display: printDocument compares the chosen device against it
// to decide whether to ask for a file. The default paper has to stay in the papers list, because
// setDevice falls back to it.
PrinterDevice builtInPdf()
{
    PrinterDevice d;
    d.name = kPdfDevice;
    d.port = "PDF:";
    d.papers = {1, 5, 8, 9, 11, 12, 13, 43, 256};
    d.defaultPaper = 9;
    d.landscape = true;
    d.maxCopies = 999;
    d.collate = true;
    return d;
}

// Asks the print system afresh on each call and returns an empty list without a GUI application.
// Constructing a QPrinter for each queue makes this slow, which is why the control keeps a copy of
// its chosen device.
std::vector<PrinterDevice> cupsDevices()
{
    std::vector<PrinterDevice> out;
    if (!hasGui())
        return out;
    for (const QPrinterInfo& info : QPrinterInfo::availablePrinters()) {
        PrinterDevice d;
        d.name = info.printerName().toStdString();
        d.port = info.location().toStdString();
        d.cups = true;
        // Starts from an empty list so that the queue's own sizes replace whatever the record
        // holds by default.
        d.papers.clear();
        for (const QPageSize& s : info.supportedPageSizes())
            if (s.windowsId() > 0 && s.windowsId() != 256)
                d.papers.push_back(s.windowsId());
        // Code 256 is skipped in the loop above and added here at most once, so a user-defined
        // size is offered exactly when the queue says it takes custom sizes.
        if (info.supportsCustomPageSizes())
            d.papers.push_back(256);
        // A queue may report no size that has a Windows code. The fallback keeps the list
        // non-empty, which the front() on the next statement depends on.
        if (d.papers.empty())
            d.papers = {9};
        d.defaultPaper = info.defaultPageSize().windowsId() > 0 ? info.defaultPageSize().windowsId() : d.papers.front();
        QPrinter probe(info, QPrinter::HighResolution);
        // Copies and collation both hang on the same answer: a queue that cannot repeat pages gets
        // a limit of 1, and setCopies then refuses 2 or more.
        d.maxCopies = probe.supportsMultipleCopies() ? 999 : 1;
        d.collate = probe.supportsMultipleCopies();
        // The margins are read in points and stored in twips, 20 to the point: a 12.5 pt edge
        // becomes 250.
        const QMarginsF m = probe.pageLayout().margins(QPageLayout::Point);
        d.marginLeft = m.left() * 20;
        d.marginTop = m.top() * 20;
        d.marginRight = m.right() * 20;
        d.marginBottom = m.bottom() * 20;
        out.push_back(std::move(d));
    }
    return out;
}

// ---- fonts -------------------------------------------------------------------------------------

struct FontSpec {
    std::string family;   // after aliasing, without "@"
    // In points, unlike the positions and metrics, which are in twips.
    double size = 10;
    bool bold = false, italic = false, underline = false;
};

// Measuring and drawing both build their font here. A setting changed for one alone would make the
// drawn text drift from the cursor positions that write() computed.
QFont qfont(const FontSpec& f)
{
    QFont font(QString::fromStdString(f.family));
    font.setPointSizeF(f.size);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    // Outline metrics without hinting scale linearly with the resolution: what is measured at
    // 1440 dpi is what a 300 dpi page or a PDF draws.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferOutline);
    // With pair kerning, a character's advance would depend on its neighbour. Vertical text is
    // drawn character by character while write() moves the cursor by the advance of the whole
    // line, so the two would disagree.
    font.setKerning(false);
    return font;
}

std::string stripAt(const std::string& name) { return !name.empty() && name[0] == '@' ? name.substr(1) : name; }

// Looks for the family after alias mapping, ignoring case and a leading "@". An aliased name
// therefore counts as present when its substitute is installed.
bool familyExists(const std::string& name)
{
    const std::string face = stripAt(name);
    if (face.empty())
        return false;
    const QString family = QString::fromStdString(kv::ui::mapFontFamily(face));
    for (const QString& f : QFontDatabase::families())
        if (f.compare(family, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A paint device of 1440 dots per inch: one dot is one twip.
const QImage& twipDevice()
{
    // Built once and shared by the measuring functions; its pixels don't matter, just its
    // resolution. QImage stores whole dots per metre, so 1440 / 0.0254 = 56692.9 is rounded to
    // 56693.
    static const QImage image = [] {
        QImage img(1, 1, QImage::Format_RGB32);
        const int dpm = int(std::lround(kTwipsPerInch / 0.0254));
        img.setDotsPerMeterX(dpm);
        img.setDotsPerMeterY(dpm);
        return img;
    }();
    return image;
}

// In twips, because metricsOf measures against twipDevice().
struct Metrics {
    double ascent = 0, descent = 0, lineSpacing = 0;
};

Metrics metricsOf(const FontSpec& f)
{
    const QFontMetricsF fm(qfont(f), &twipDevice());
    return {fm.ascent(), fm.descent(), fm.lineSpacing()};
}

// Width in twips of a single run of text. Line breaks must be split off first, as linesOf does.
double advanceOf(const FontSpec& f, const QString& text)
{
    if (text.isEmpty())
        return 0;
    const QFontMetricsF fm(qfont(f), &twipDevice());
    return fm.horizontalAdvance(text);
}

// ---- vertical writing ----------------------------------------------------------------------------

enum class Glyph { Upright, Turned, Raised, RaisedSmall };

// Picks how drawText places one character in a vertical column. Turned ones are rotated a quarter
// clockwise (Latin letters, brackets, dashes), Raised ones move towards the upper right of their
// cell (commas and full stops), and RaisedSmall ones move slightly the same way (small kana). The
// rest, ideographs and the plain space included, stand upright.
Glyph verticalForm(char32_t c)
{
    if ((c >= 0x21 && c < 0x7F) || (c >= 0xFF61 && c <= 0xFF9F))
        return Glyph::Turned;   // half-width: lies on its side as the "@" fonts draw it
    switch (c) {
    case U'ー': case U'～': case U'〜': case U'－': case U'…': case U'‥': case U'―': case U'‐': case U'─':
    case U'（': case U'）': case U'「': case U'」': case U'『': case U'』': case U'【': case U'】':
    case U'〔': case U'〕': case U'［': case U'］': case U'｛': case U'｝': case U'〈': case U'〉':
    case U'《': case U'》': case U'＝':
        return Glyph::Turned;
    case U'、': case U'。': case U'，': case U'．':
        return Glyph::Raised;
    case U'ぁ': case U'ぃ': case U'ぅ': case U'ぇ': case U'ぉ': case U'っ': case U'ゃ': case U'ゅ': case U'ょ':
    case U'ゎ': case U'ァ': case U'ィ': case U'ゥ': case U'ェ': case U'ォ': case U'ッ': case U'ャ': case U'ュ':
    case U'ョ': case U'ヮ': case U'ヵ': case U'ヶ':
        return Glyph::RaisedSmall;
    default:
        return Glyph::Upright;
    }
}

// ---- the retained document -------------------------------------------------------------------------

struct TextItem {
    // Sheet coordinates already include the page's origin, so rendering needs no further offset
    // for the unprintable edge.
    double x = 0, y = 0;        // sheet twips: left and top of the line (vertical: the column)
    QString text;
    FontSpec font;
    bool vertical = false;
};
// One drawn thing; a plain record rather than a variant: GCC 12 misreads the moves of a variant
// holding Qt's implicitly shared strings as uses of uninitialised memory.
struct Item {
    // The kind decides which fields count: Text uses the text member, Line the four coordinates,
    // and Picture the coordinates plus the image. The others stay at their defaults.
    enum Kind { Text, Line, Picture } kind = Text;
    TextItem text;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;   // a line's ends; a picture's rectangle
    QImage image;
};

// Header, footer, their font and the margins are copied when the page is started, so changing the
// control's values afterwards affects the pages that follow and not this one.
struct Page {
    std::vector<Item> items;
    std::string header, footer;
    FontSpec headerFont;
    // The frame of this page in sheet twips: origin of the page coordinates and its size.
    double originX = 0, originY = 0, width = 0, height = 0;
    double marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
};

// Replaces each "%d" with the page number: "- %d -" on page 7 gives "- 7 -". The comparison stops
// at the end of the string, so a lone "%" in last place is copied as it is.
std::string pageNumberText(const std::string& part, int page)
{
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part.compare(i, 2, "%d") == 0) {
            out += std::to_string(page);
            ++i;
        } else {
            out += part[i];
        }
    }
    return out;
}

// Splits a header or footer into its left, centre and right parts, with missing ones left empty.
// "A" fills just the left part, "|A" just the centre, and in "A|B|C|D" the text after the third
// bar is dropped.
std::vector<std::string> splitBar(const std::string& s)
{
    std::vector<std::string> parts(3);
    std::size_t n = 0, start = 0;
    for (;;) {
        const std::size_t bar = s.find('|', start);
        parts[n] = s.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (bar == std::string::npos || n == 2)
            break;
        start = bar + 1;
        ++n;
    }
    return parts;
}

// Takes an item in sheet twips and multiplies by scale at the moment of drawing. The metrics come
// from the unscaled font, so ascent and advances are in twips too and must be scaled together with
// the position.
void drawText(QPainter& p, const TextItem& t, double scale)
{
    // The font is drawn at the page's scale as the positions are: its points are taken at the
    // painter's own resolution, so a preview at 50% on a 96 dpi screen asks for half the points.
    QFont font = qfont(t.font);
    const int deviceDpi = p.device() ? p.device()->logicalDpiY() : 0;
    if (deviceDpi > 0)
        font.setPointSizeF(t.font.size * scale * kTwipsPerInch / deviceDpi);
    p.setFont(font);
    const Metrics m = metricsOf(t.font);
    if (!t.vertical) {
        p.drawText(QPointF(t.x * scale, (t.y + m.ascent) * scale), t.text);
        return;
    }
    // The column is one line spacing wide. With ascent 180, descent 60 and line spacing 260, the
    // body is 240 and is centred with 10 twips free on either side.
    const double column = m.lineSpacing;
    const double body = m.ascent + m.descent;
    double y = t.y;
    // Going through UCS-4 keeps a character stored as a surrogate pair together; stepping over the
    // QString's units would cut it in half.
    for (const uint ucs : t.text.toUcs4()) {
        const QString ch = QString::fromUcs4(reinterpret_cast<const char32_t*>(&ucs), 1);
        const double a = advanceOf(t.font, ch);
        const Glyph g = verticalForm(char32_t(ucs));
        if (g == Glyph::Turned) {
            p.save();
            // After a quarter turn clockwise the baseline runs downwards, with the ascent to its
            // right and the descent to its left. The baseline therefore sits a descent in from the
            // body's left edge: with 180, 60 and 260 it lies at x + 10 + 60, and the glyph spans x
            // + 10 to x + 250.
            p.translate((t.x + (column - body) / 2 + m.descent) * scale, y * scale);
            p.rotate(90);
            p.drawText(QPointF(0, 0), ch);
            p.restore();
        } else {
            double dx = 0, dy = 0;
            if (g == Glyph::Raised)
                dx = 0.55 * a, dy = -0.55 * a;
            else if (g == Glyph::RaisedSmall)
                dx = 0.1 * a, dy = -0.1 * a;
            // The cell is as high as the character is wide, and the baseline divides it in the
            // ratio of ascent to body: with an advance of 200, ascent 180 and body 240 it lies 150
            // below the cell's top.
            const double baseline = y + a * (m.ascent / body);
            p.drawText(QPointF((t.x + (column - a) / 2 + dx) * scale, (baseline + dy) * scale), ch);
        }
        y += a;
    }
}

} // namespace

// The document outlives its building: EndDoc marks it finished and it stays for preview and
// printing until the next BeginDoc or an AbortDoc. The sheet size is stored as oriented, so for
// landscape the width is the longer side of an A4 sheet.
struct PrinterControl::Doc {
    std::vector<Page> pages;
    std::string name;
    int paper = 9;
    int orientation = 0;
    double sheetWidth = 0, sheetHeight = 0;
    int copies = 1;
    bool collate = false;
    bool finished = false;
};

// ---- devices -----------------------------------------------------------------------------------

void addDevice(const PrinterDevice& device)
{
    std::lock_guard lock(g_devicesMutex);
    auto& list = addedDevices();
    // Adding a name that is already in the list replaces the old entry and moves the device to the
    // end, which shifts the indexes DeviceName and PortName use.
    std::erase_if(list, [&](const PrinterDevice& d) { return d.name == device.name; });
    list.push_back(device);
}

void removeDevice(const std::string& name)
{
    std::lock_guard lock(g_devicesMutex);
    std::erase_if(addedDevices(), [&](const PrinterDevice& d) { return d.name == name; });
}

namespace {
// Atomic because printerDevices reads it before taking the mutex.
std::atomic<bool> g_systemDevicesListed{true};
}

void setSystemDevicesListed(bool listed) { g_systemDevicesListed = listed; }

// The order is CUPS queues, the built-in PDF device, then added devices. Names are not merged:
// when an added device shares a name with a system one, setDevice takes the first match, the
// system one.
std::vector<PrinterDevice> printerDevices()
{
    std::vector<PrinterDevice> out;
    if (g_systemDevicesListed) {
        out = cupsDevices();
        out.push_back(builtInPdf());
    }
    // Locked after the queues have been asked, so a slow print system does not hold up addDevice
    // or removeDevice on another thread.
    std::lock_guard lock(g_devicesMutex);
    for (const PrinterDevice& d : addedDevices())
        out.push_back(d);
    return out;
}

PaperMm paperSizeMm(int windowsCode)
{
    if (windowsCode == 43)   // Qt's JapanesePostcard, named here for the layouts that rely on it
        return {100, 148};
    const QPageSize::PageSizeId id = QPageSize::id(windowsCode);
    // A code Qt does not know comes back as Custom. Those codes get an empty size, and
    // setPaperSize turns them down by looking at the width; 256 is let through because it stands
    // for a real user size.
    if (windowsCode <= 0 || (id == QPageSize::Custom && windowsCode != 256))
        return {};
    if (windowsCode == 256)
        return {210, 297};   // a user size starts as A4
    const QSizeF mm = QPageSize(id).size(QPageSize::Millimeter);
    return {mm.width(), mm.height()};
}

// ---- the control -----------------------------------------------------------------------------------

PrinterControl::PrinterControl()
{
    std::string def;
    if (hasGui()) {
        const QPrinterInfo p = QPrinterInfo::defaultPrinter();
        if (!p.isNull())
            def = p.printerName().toStdString();
    }
    // Assigned directly instead of through setFontName, which would look the family up in the font
    // database and so need a GUI application.
    m_fontName = "ＭＳ 明朝";
    setDevice(def.empty() ? std::string(kPdfDevice) : def);
    // setDevice keeps the current paper when the device supports it, so the device's own default
    // has to be applied here. The device can still be null, for instance when system devices are
    // hidden and none was added.
    if (const PrinterDevice* d = device())
        m_paper = d->defaultPaper;
}

PrinterControl::~PrinterControl() = default;

// The device's values as they were when it was chosen: asking CUPS on every page would cost a
// round trip to the scheduler each time.
const PrinterDevice* PrinterControl::device() const { return m_info.get(); }

std::string PrinterControl::Device() const { return m_device; }

// Selects by exact name, then pulls paper, orientation, copies and collation back within what the
// new device can do, so that the control holds no setting its device would refuse. An unknown name
// leaves the previous device and settings in place.
void PrinterControl::setDevice(const std::string& name)
{
    for (const PrinterDevice& d : printerDevices()) {
        if (d.name != name)
            continue;
        m_device = d.name;
        // The control owns this copy. A pointer obtained from device() stops being valid at the
        // next successful setDevice, so don't keep one across that call.
        m_info = std::make_unique<PrinterDevice>(d);
        if (std::find(d.papers.begin(), d.papers.end(), m_paper) == d.papers.end())
            m_paper = d.defaultPaper;
        if (!d.landscape)
            m_orientation = 0;
        if (m_copies > d.maxCopies)
            m_copies = 1;
        if (!d.collate)
            m_collate = false;
        m_lastError = 0;
        return;
    }
    refuse();
}

int PrinterControl::DeviceCount() const { return int(printerDevices().size()); }

std::string PrinterControl::DeviceName(int i) const
{
    // Lists the devices again on each call, so an index holds just as long as no queue or added
    // device comes or goes. An index out of range gives an empty string.
    const auto all = printerDevices();
    return i >= 0 && i < int(all.size()) ? all[std::size_t(i)].name : std::string();
}

std::string PrinterControl::DevicePort() const
{
    const PrinterDevice* d = device();
    return d ? d->port : std::string();
}

int PrinterControl::PortCount() const { return DeviceCount(); }

std::string PrinterControl::PortName(int i) const
{
    const auto all = printerDevices();
    return i >= 0 && i < int(all.size()) ? all[std::size_t(i)].port : std::string();
}

bool PrinterControl::PaperSizeSupported(int code) const
{
    const PrinterDevice* d = device();
    return d && std::find(d->papers.begin(), d->papers.end(), code) != d->papers.end();
}

bool PrinterControl::PaperBinSupported(int bin) const { return device() && (bin == 1 || bin == 7); }

// Like the other checked setters, it validates first, changes the value and clears the last error
// on success, and leaves the value as it was on refusal.
void PrinterControl::setPaperSize(int code)
{
    if (!PaperSizeSupported(code) || paperSizeMm(code).width <= 0)
        return refuse();
    m_paper = code;
    m_lastError = 0;
}

void PrinterControl::setOrientation(int orientation)
{
    const PrinterDevice* d = device();
    if ((orientation != 0 && orientation != 1) || !d || (orientation == 1 && !d->landscape))
        return refuse();
    m_orientation = orientation;
    m_lastError = 0;
}

void PrinterControl::setCopies(int copies)
{
    const PrinterDevice* d = device();
    if (!d || copies < 1 || copies > d->maxCopies)
        return refuse();
    m_copies = copies;
    m_lastError = 0;
}

void PrinterControl::setCollate(bool collate)
{
    const PrinterDevice* d = device();
    if (!d || (collate && !d->collate))
        return refuse();
    m_collate = collate;
    m_lastError = 0;
}

// A user size (256) comes from the chosen device; other codes come from the table. Landscape swaps
// the sides: A4 gives about 11905.5 twips upright and 16837.8 turned.
double PrinterControl::PaperWidth() const
{
    const PaperMm mm = m_paper == 256 && device() ? device()->userPaper : paperSizeMm(m_paper);
    return (m_orientation ? mm.height : mm.width) * kTwipsPerMm;
}

double PrinterControl::PaperHeight() const
{
    const PaperMm mm = m_paper == 256 && device() ? device()->userPaper : paperSizeMm(m_paper);
    return (m_orientation ? mm.width : mm.height) * kTwipsPerMm;
}

namespace {
struct Edges {
    double left = 0, top = 0, right = 0, bottom = 0;
};
// The unprintable edges for the orientation: landscape is the portrait sheet turned a quarter
// to the left, so its left edge is the portrait top.
Edges edgesOf(const PrinterDevice* d, int orientation)
{
    if (!d)
        return {};
    if (orientation == 0)
        return {d->marginLeft, d->marginTop, d->marginRight, d->marginBottom};
    // Fields in the order left, top, right, bottom. A quarter turn to the left brings the portrait
    // right edge to the top and the portrait left edge to the bottom.
    return {d->marginTop, d->marginRight, d->marginBottom, d->marginLeft};
}
} // namespace

double PrinterControl::PageWidth() const
{
    // With the whole sheet in use the page is the paper itself. Otherwise it is the printable
    // area, and NewPage moves its origin by the same edges; the two must agree or content shifts
    // on paper.
    if (m_wholeSheet)
        return PaperWidth();
    const Edges e = edgesOf(device(), m_orientation);
    return PaperWidth() - e.left - e.right;
}

double PrinterControl::PageHeight() const
{
    if (m_wholeSheet)
        return PaperHeight();
    const Edges e = edgesOf(device(), m_orientation);
    return PaperHeight() - e.top - e.bottom;
}

void PrinterControl::setFontName(const std::string& name)
{
    if (!familyExists(name))
        return refuse();
    m_fontName = name;
    m_lastError = 0;
}

void PrinterControl::setFontSizeF(double points)
{
    // Written as a negated comparison so that NaN is refused as well as zero and negative sizes.
    if (!(points > 0) || points > 1638)
        return refuse();
    m_fontSize = points;
    m_lastError = 0;
}

namespace {
FontSpec specOf(const std::string& name, double size, bool bold, bool italic, bool underline)
{
    return {kv::ui::mapFontFamily(stripAt(name)), size, bold, italic, underline};
}

// Splits at "\n" and drops a "\r" before it. The result has at least one entry, so an empty string
// counts as one empty line and TextHeight gives it a full line's height.
std::vector<QString> linesOf(const std::string& text)
{
    std::vector<QString> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(QString::fromStdString(line));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return lines;
}
} // namespace

// Writes from PosX and PosY and leaves them where the next text belongs. Horizontal lines go
// downwards and restart at the left margin plus indent; vertical ones (TextAngle 2700) form
// columns that go from right to left, restarting at the height where this call began.
void PrinterControl::write(const std::string& text, bool paragraph)
{
    const FontSpec font = specOf(m_fontName, m_fontSize, FontBold, FontItalic, FontUnderline);
    const double lineSpacing = metricsOf(font).lineSpacing;
    const bool vertical = TextAngle == 2700;
    const std::vector<QString> lines = linesOf(text);
    const double columnTop = PosY;
    // Without an open page the cursor still moves, so positions can be worked out before or after
    // a document is built; just the drawing is left out.
    Page* page = m_building && !m_doc->pages.empty() ? &m_doc->pages.back() : nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            if (vertical) {
                PosX -= lineSpacing;
                PosY = columnTop;
            } else {
                PosX = MarginLeft + IndentLeft;
                PosY += lineSpacing;
            }
        }
        const QString& line = lines[i];
        // An empty line draws nothing, but the break before it has already moved the cursor:
        // "a\n\nb" puts b two line spacings below a.
        if (line.isEmpty())
            continue;
        const double advance = advanceOf(font, line);
        // Nothing is drawn outside the page, and a position below it starts no page.
        if (page && PosY < page->height && PosX < page->width && PosY + (vertical ? advance : lineSpacing) > 0 &&
            PosX + (vertical ? lineSpacing : advance) > 0)
            page->items.push_back(Item{Item::Text, TextItem{page->originX + PosX, page->originY + PosY, line, font, vertical}, 0, 0, 0, 0, {}});
        if (vertical)
            PosY += advance;
        else
            PosX += advance;
    }
    // Ends the paragraph with one more break, so WriteParagraph("") moves on by one line or
    // column.
    if (paragraph) {
        if (vertical) {
            PosX -= lineSpacing;
            PosY = columnTop;
        } else {
            PosX = MarginLeft + IndentLeft;
            PosY += lineSpacing;
        }
    }
}

void PrinterControl::WriteText(const std::string& text) { write(text, false); }
void PrinterControl::WriteParagraph(const std::string& text) { write(text, true); }

void PrinterControl::MeasureText(const std::string& text)
{
    m_measuredWidth = TextWidth(text);
    m_measuredHeight = TextHeight(text);
}

// The longest line decides. The lines are measured along the writing direction, so for vertical
// text this is the column's length and not its breadth.
double PrinterControl::TextWidth(const std::string& text) const
{
    const FontSpec font = specOf(m_fontName, m_fontSize, FontBold, FontItalic, FontUnderline);
    double w = 0;
    for (const QString& line : linesOf(text))
        w = std::max(w, advanceOf(font, line));
    return w;
}

double PrinterControl::TextHeight(const std::string& text) const
{
    const FontSpec font = specOf(m_fontName, m_fontSize, FontBold, FontItalic, FontUnderline);
    return metricsOf(font).lineSpacing * double(linesOf(text).size());
}

// Takes page coordinates and stores sheet coordinates. Nothing is checked against the page here;
// renderPage clips at the sheet's edge.
void PrinterControl::DrawLine(double x1, double y1, double x2, double y2)
{
    if (!m_building || m_doc->pages.empty())
        return;
    Page& page = m_doc->pages.back();
    page.items.push_back(
        Item{Item::Line, {}, page.originX + x1, page.originY + y1, page.originX + x2, page.originY + y2, {}});
}

// Works in two steps. While the picture rectangle is all zero, the call just fills in the natural
// size and draws nothing; with a rectangle set, it places the picture there, stretched to fit. A
// file that cannot be read returns false and changes nothing.
bool PrinterControl::setPicture(const fs::path& file)
{
    QImageReader reader(QString::fromStdString(file.string()));
    QImage image = reader.read();
    if (image.isNull())
        return false;
    const bool empty = PictureLeft == 0 && PictureTop == 0 && PictureRight == 0 && PictureBottom == 0;
    if (empty) {
        // Pictures without a stored resolution count as 96 dpi: 300 pixels then become 300 * 1440
        // / 96 = 4500 twips.
        const double dpiX = image.dotsPerMeterX() > 0 ? image.dotsPerMeterX() * 0.0254 : 96.0;
        const double dpiY = image.dotsPerMeterY() > 0 ? image.dotsPerMeterY() * 0.0254 : 96.0;
        PictureRight = image.width() * kTwipsPerInch / dpiX;
        PictureBottom = image.height() * kTwipsPerInch / dpiY;
        return true;
    }
    if (m_building && !m_doc->pages.empty()) {
        Page& page = m_doc->pages.back();
        page.items.push_back(Item{Item::Picture, {}, page.originX + PictureLeft, page.originY + PictureTop,
                                  page.originX + PictureRight, page.originY + PictureBottom, std::move(image)});
    }
    return true;
}

// Discards an earlier document, finished or not, and opens the first page at once. Paper,
// orientation, copies and collation are copied here, and PrintDoc works from these copies instead
// of the control's current settings.
bool PrinterControl::BeginDoc()
{
    m_doc = std::make_unique<Doc>();
    m_doc->name = DocName;
    m_doc->paper = m_paper;
    m_doc->orientation = m_orientation;
    m_doc->sheetWidth = PaperWidth();
    m_doc->sheetHeight = PaperHeight();
    m_doc->copies = m_copies;
    m_doc->collate = m_collate;
    // Must be set before NewPage, which refuses to add a page when no document is being built.
    m_building = true;
    PreviewPage = 1;
    return NewPage();
}

bool PrinterControl::NewPage()
{
    if (!m_building)
        return false;
    Page page;
    const Edges e = edgesOf(device(), m_orientation);
    page.originX = m_wholeSheet ? 0 : e.left;
    page.originY = m_wholeSheet ? 0 : e.top;
    page.width = PageWidth();
    page.height = PageHeight();
    page.header = HeaderText;
    page.footer = FooterText;
    page.headerFont = specOf(m_fontName, m_fontSize, FontBold, FontItalic, false);
    page.marginLeft = MarginLeft;
    page.marginRight = MarginRight;
    page.marginTop = MarginTop;
    page.marginBottom = MarginBottom;
    m_doc->pages.push_back(std::move(page));
    return true;
}

bool PrinterControl::EndDoc()
{
    if (!m_building)
        return false;
    m_building = false;
    m_doc->finished = true;
    return true;
}

void PrinterControl::AbortDoc()
{
    m_building = false;
    m_doc.reset();
}

int PrinterControl::PageCount() const { return m_doc ? int(m_doc->pages.size()) : 0; }

// Preview size: the document's sheet once there is one, otherwise the paper currently chosen.
double PrinterControl::sheetWidth() const { return m_doc ? m_doc->sheetWidth : PaperWidth(); }
double PrinterControl::sheetHeight() const { return m_doc ? m_doc->sheetHeight : PaperHeight(); }

// Replays one page, counted from 1, on a painter whose origin is the sheet's corner. Screen
// preview, images and PDF all go through here, so they show the same layout. An invalid number
// draws nothing, and the painter's state is restored at the end.
void PrinterControl::renderPage(QPainter& p, int pageNumber, double dpi) const
{
    if (!m_doc || pageNumber < 1 || pageNumber > int(m_doc->pages.size()))
        return;
    const Page& page = m_doc->pages[std::size_t(pageNumber - 1)];
    const double scale = dpi / kTwipsPerInch;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setClipRect(QRectF(0, 0, m_doc->sheetWidth * scale, m_doc->sheetHeight * scale));
    // At 1200 dpi a line is 10 * 1200 / 1440, about 8.3 dots wide. At 96 dpi it would be 0.67, so
    // the lower bound of one dot keeps it visible.
    p.setPen(QPen(Qt::black, std::max(1.0, kLineWidthTwips * scale)));
    for (const Item& item : page.items) {
        const QPointF a(item.x1 * scale, item.y1 * scale), b(item.x2 * scale, item.y2 * scale);
        switch (item.kind) {
        case Item::Text:
            drawText(p, item.text, scale);
            break;
        case Item::Line:
            p.drawLine(a, b);
            break;
        case Item::Picture:
            p.drawImage(QRectF(a, b), item.image);
            break;
        }
    }
    // Header and footer, centred in the top and bottom margins.
    const Metrics m = metricsOf(page.headerFont);
    // Centres the line on centreY and sets the three parts at the left margin, in the middle and
    // at the right margin. With edges at 1000 and 9000 and a text 400 wide, x is 1000, 4800 or
    // 8600.
    auto band = [&](const std::string& layout, double centreY) {
        if (layout.empty())
            return;
        const auto parts = splitBar(layout);
        const double left = page.originX + page.marginLeft;
        const double right = page.originX + page.width - page.marginRight;
        const double top = centreY - m.lineSpacing / 2;
        for (int i = 0; i < 3; ++i) {
            const QString text = QString::fromStdString(pageNumberText(parts[std::size_t(i)], pageNumber));
            if (text.isEmpty())
                continue;
            const double w = advanceOf(page.headerFont, text);
            const double x = i == 0 ? left : i == 1 ? (left + right - w) / 2 : right - w;
            drawText(p, TextItem{x, top, text, page.headerFont, false}, scale);
        }
    };
    band(page.header, page.originY + page.marginTop / 2);
    band(page.footer, page.originY + page.height - page.marginBottom / 2);
    p.restore();
}

QImage PrinterControl::pageImage(int page, double dpi) const
{
    const double scale = dpi / kTwipsPerInch;
    // At least one pixel each way, since a painter cannot work on an empty image. A4 at 96 dpi
    // gives 794 by 1123.
    QImage image(std::max(1, int(std::lround(sheetWidth() * scale))), std::max(1, int(std::lround(sheetHeight() * scale))),
                 QImage::Format_RGB32);
    // The image must carry the resolution it is drawn at: drawText divides by the device's dpi,
    // and a mismatch would scale the letters but not their positions.
    const int dpm = int(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(Qt::white);
    QPainter p(&image);
    renderPage(p, page, dpi);
    return image;
}

namespace {
QPageSize pageSizeOf(int paper, double widthTwips, double heightTwips, int orientation)
{
    if (paper != 256 && paper != 43) {
        const QPageSize::PageSizeId id = QPageSize::id(paper);
        if (id != QPageSize::Custom)
            return QPageSize(id);
    }
    // QPageSize wants the upright sheet, with the orientation given separately in the page layout.
    // The sheet size is already turned for landscape, so it is swapped back here; otherwise the
    // page would be turned twice.
    const double w = orientation ? heightTwips : widthTwips;
    const double h = orientation ? widthTwips : heightTwips;
    // ExactMatch keeps Qt from swapping the size for a standard one that is merely close.
    return QPageSize(QSizeF(w / kTwipsPerMm, h / kTwipsPerMm), QPageSize::Millimeter, QString(),
                     QPageSize::ExactMatch);
}

// Page order of the copies: collated copies repeat the document, uncollated ones each page.
std::vector<int> pageOrder(int pages, int copies, bool collate)
{
    // Two pages in three copies give 1 2 1 2 1 2 collated and 1 1 1 2 2 2 uncollated. A copy count
    // below 1 is treated as 1.
    std::vector<int> order;
    copies = std::max(1, copies);
    if (collate) {
        for (int c = 0; c < copies; ++c)
            for (int p = 1; p <= pages; ++p)
                order.push_back(p);
    } else {
        for (int p = 1; p <= pages; ++p)
            for (int c = 0; c < copies; ++c)
                order.push_back(p);
    }
    return order;
}

bool writePdf(const PrinterControl& ctl, const fs::path& file, const std::vector<int>& order, int paper, int orientation,
              const std::string& title)
{
    std::error_code ec;
    if (!file.parent_path().empty())
        fs::create_directories(file.parent_path(), ec);
    // Written beside the target and renamed once complete, so a failed write leaves an existing
    // file of that name untouched.
    fs::path temp = file;
    temp += ".part";
    bool ok = false;
    {
        // The writer's resolution and the dpi handed to renderPage have to be the same number, or
        // the content would not fill the sheet.
        constexpr int kDpi = 1200;
        QPdfWriter writer(QString::fromStdString(temp.string()));
        writer.setResolution(kDpi);
        writer.setTitle(QString::fromStdString(title));
        writer.setCreator(QStringLiteral("Kelvara Pro"));
        // Zero margins put the painter's origin at the sheet's corner. The stored positions
        // already contain the printer's edges, so a margin here would count them twice.
        writer.setPageLayout(QPageLayout(pageSizeOf(paper, ctl.sheetWidth(), ctl.sheetHeight(), orientation),
                                         orientation ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
        QPainter painter;
        if (painter.begin(&writer)) {
            for (std::size_t i = 0; i < order.size(); ++i) {
                // A PDF writer starts with its first page open; calling newPage before it would
                // leave a blank sheet in front.
                if (i > 0)
                    writer.newPage();
                ctl.renderPage(painter, order[i], kDpi);
            }
            ok = painter.end();
        }
    }
    if (ok) {
        // Comes after the block above so that the painter and the writer are gone and the file is
        // closed before it gets its final name.
        fs::rename(temp, file, ec);
        ok = !ec;
    }
    if (!ok) {
        fs::remove(temp, ec);
        kv::log::warning("print", "ファイルに書き込めません: " + file.string());
    }
    return ok;
}

// A file name from the document name: no folder separators, never empty; without extension.
std::string fileStemOf(const std::string& docName)
{
    std::string name;
    for (char c : docName)
        name += (c == '/' || c == '\0') ? '_' : c;
    if (name.empty() || name == "." || name == "..")
        name = "document";
    return name;
}

// Trims trailing line ends and spaces first, so "warning\nrefused\n" gives "refused" and not an
// empty string.
std::string lastLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const std::size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Hands a PDF to a CUPS queue with lp; empty on success, else what went wrong.
std::string submitToQueue(const std::string& queue, const fs::path& pdf, const std::string& title, int copies,
                          bool collate)
{
    const std::string lp = kv::process::findProgram("lp");
    if (lp.empty())
        return "lp (CUPS) がありません";
    const fs::path errors = fs::path(pdf).replace_extension(".err");
    kv::process::StartOptions options;
    options.stderrPath = errors.string();
    // lp makes the copies itself, so the PDF holds the pages once. The "--" ends the options, so
    // the path after it is taken as a file name. lp's error output goes to a file beside the job,
    // because its last line is the reason shown to the user.
    const auto out = kv::process::capture({lp, "-d", queue, "-n", std::to_string(std::max(1, copies)), "-o",
                                           collate ? "collate=true" : "collate=false", "-t", title, "--", pdf.string()},
                                          options);
    std::string said;
    {
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        said = lastLine(text.str());
    }
    std::error_code ec;
    // Removed before the results are looked at, so that the error file goes away on the failing
    // paths too.
    fs::remove(errors, ec);
    if (!out)
        return "lp を起動できません";
    if (out->exitCode != 0)
        return said.empty() ? "lp が終了コード " + std::to_string(out->exitCode) + " で終わりました" : said;
    return {};
}
} // namespace

fs::path freePdfName(const std::string& docName, const fs::path& folder)
{
    const fs::path dir = folder.empty() ? pdfFolder() : folder;
    const std::string stem = fileStemOf(docName);
    std::error_code ec;
    fs::path candidate = dir / (stem + ".pdf");
    // exists() follows links and reports a dangling one as missing, hence the second test. If
    // "report.pdf" is taken, "report (2).pdf" is tried, then "report (3).pdf".
    for (int n = 2; fs::exists(candidate, ec) || fs::is_symlink(candidate, ec); ++n)
        candidate = dir / (stem + " (" + std::to_string(n) + ").pdf");
    return candidate;
}

bool PrinterControl::exportPdf(const fs::path& file) const
{
    if (!m_doc || !m_doc->finished)
        return false;
    // An export holds the pages once, whatever number of copies the document asks for.
    return writePdf(*this, file, pageOrder(PageCount(), 1, true), m_doc->paper, m_doc->orientation, m_doc->name);
}

bool PrinterControl::WritesFile() const
{
    const PrinterDevice* d = device();
    return d && !d->cups;
}

// A file set on the control comes first, then the device's own, then a free name in the PDF
// folder. That last answer can change between calls as files appear, so a caller should ask once
// and keep the result.
fs::path PrinterControl::OutputFile() const
{
    const PrinterDevice* d = device();
    if (!d || d->cups)
        return {};
    if (!m_outputFile.empty())
        return m_outputFile;
    if (!d->outputFile.empty())
        return d->outputFile;
    return freePdfName(m_doc ? m_doc->name : DocName);
}

// Prints a finished document and reports the outcome through m_printError and, for file devices,
// m_printedFile. Both are cleared first so that nothing from an earlier print remains.
bool PrinterControl::PrintDoc()
{
    m_printError.clear();
    m_printedFile.clear();
    if (!m_doc || !m_doc->finished) {
        m_printError = "文書ができあがっていません";
        return false;
    }
    const PrinterDevice* d = device();
    if (!d) {
        m_printError = "プリンタが選ばれていません";
        return false;
    }
    if (!d->cups) {
        const fs::path file = OutputFile();
        // A file has no queue to repeat pages, so copies and collation are written out as repeated
        // pages: two pages in three copies make a six-page PDF.
        if (!writePdf(*this, file, pageOrder(PageCount(), m_doc->copies, m_doc->collate), m_doc->paper,
                      m_doc->orientation, m_doc->name)) {
            m_printError = "ファイルに書き込めません: " + file.string();
            return false;
        }
        m_printedFile = file;
        return true;
    }
    // The job goes to the queue as a PDF through lp: unlike a print device, lp says when the
    // queue refuses the job (stopped, not accepting jobs, unknown).
    const fs::path temp = kv::paths::tempDir();
    if (temp.empty()) {
        m_printError = "印刷ジョブを置くフォルダがありません";
        return false;
    }
    // The process id separates programs sharing the folder and the counter separates jobs within
    // one program, so two prints do not write to the same file.
    static std::atomic<unsigned> counter{0};
    const fs::path job = temp / ("print-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".pdf");
    if (!writePdf(*this, job, pageOrder(PageCount(), 1, true), m_doc->paper, m_doc->orientation, m_doc->name)) {
        m_printError = "印刷ジョブを書き込めません: " + temp.string();
        return false;
    }
    // An empty string means that lp accepted the job. The job file is deleted either way, once lp
    // has exited.
    m_printError = submitToQueue(d->name, job, m_doc->name.empty() ? "document" : m_doc->name, m_doc->copies,
                                 m_doc->collate);
    std::error_code ec;
    fs::remove(job, ec);
    if (!m_printError.empty()) {
        kv::log::warning("print", d->name + ": " + m_printError);
        return false;
    }
    return true;
}

// Runs a print with its dialog and closing message. The dialog appears for the built-in PDF device
// when there are pages; without pages PrintDoc itself fails and its reason is shown.
bool printDocument(PrinterControl& control, HWND owner)
{
    if (control.PageCount() > 0 && kv::text::equalsNoCase(control.Device(), kPdfDevice)) {
        const auto chosen = choosePdfFileAt(owner, control.OutputFile());
        if (!chosen) {
            notice(owner, std::string("PDF ファイルの保存先が選ばれませんでした。") + kNothingPrinted, MB_ICONINFORMATION);
            return false;
        }
        control.setOutputFile(*chosen);
    }
    const bool printed = control.PrintDoc();
    // Cleared whether or not printing worked, so that the file chosen for this print is not
    // silently reused for the next one.
    control.setOutputFile({});
    if (!printed) {
        notice(owner, "「" + control.Device() + "」で印刷できませんでした。" + kNothingPrinted + "\n" + control.PrintError(),
               MB_ICONEXCLAMATION);
        return false;
    }
    const std::string pages = std::to_string(control.PageCount()) + " ページを";
    // PrintDoc sets the printed file just for devices that write one, so an empty path here means
    // the job went to a queue.
    if (!control.PrintedFile().empty())
        notice(owner, pages + " PDF ファイルに保存しました。\n" + control.PrintedFile().string(), MB_ICONINFORMATION);
    else
        notice(owner, pages + "プリンタ「" + control.Device() + "」に送りました。", MB_ICONINFORMATION);
    return true;
}

// Action 11 prints straight away, without the dialog and messages of printDocument; other numbers
// do nothing.
void PrinterControl::RunAction(int action)
{
    if (action == 11)
        PrintDoc();
}

} // namespace kv::print
