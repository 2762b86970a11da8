// Draws the sample documents that a first start puts into the filing manager's and the desk's
// folders, so that each program has something to show: a three-page fax-coded (G4) TIFF letter,
// a two-page PDF report, a colour JPEG photo and a two-page bilevel KVP container.
//
//   kv_sampledocs OUTDIR
//
// The pages are drawn with Qt's painter; every file is written beside its target and renamed over
// it, so an interrupted build leaves no half file behind.

#include "imaging/container/outp/q7rmoutp.h"
#include "imaging/plugins/imgentry.h"
#include "platform/com/module.h"
#include "platform/memory/memory.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPageSize>
#include <QPainter>
#include <QRadialGradient>

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kDpi = 200;
// 210 / 25.4 * 200 = 1653.5 and 297 / 25.4 * 200 = 2338.6, both rounded up. A change of kDpi needs
// both sizes worked out again.
constexpr int kA4Width = 1654;  // 210 mm at 200 dpi
constexpr int kA4Height = 2339; // 297 mm

// One text page of a letter or report: a heading, ruled lines of text and a framed table.
void drawPage(QPainter& p, const QRect& page, const QString& heading, int number, int count)
{
    const int margin = page.width() / 10;
    const int line = page.height() / 40;
    p.fillRect(page, Qt::white);
    p.setPen(QPen(Qt::black, std::max(1, page.width() / 400)));
    QFont title = p.font();
    title.setPixelSize(line * 3 / 2);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(margin, margin, page.width() - 2 * margin, line * 2), Qt::AlignLeft | Qt::AlignVCenter, heading);
    p.drawLine(margin, margin + line * 2 + line / 4, page.width() - margin, margin + line * 2 + line / 4);
    QFont body = p.font();
    body.setPixelSize(line * 2 / 3);
    body.setBold(false);
    p.setFont(body);
    static const char* const kLines[] = {
        "Kelvara Pro sample document.",
        "This page was drawn when the suite was built, so that the filing manager,",
        "the document desk and the viewer have a file to show on their first start.",
        "Open it, turn its pages, file it in another folder or delete it:",
        "it is a copy in your own folder, and the installed original stays as it is.",
    };
    // Text starts three lines below the margin, at 165 + 174 = 339, clear of the rule under the
    // heading at 295. Its five lines end at 629, and one empty line puts the table's top at 687.
    int y = margin + line * 3;
    for (const char* text : kLines) {
        p.drawText(QRect(margin, y, page.width() - 2 * margin, line), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromLatin1(text));
        y += line;
    }
    // A table of four rows and three columns.
    y += line;
    const int tableWidth = page.width() - 2 * margin;
    for (int r = 0; r <= 4; ++r)
        p.drawLine(margin, y + r * line, margin + tableWidth, y + r * line);
    // Multiplying before dividing puts the last rule exactly on the right edge: with a table width
    // of 1324 the rules fall at 0, 441, 882 and 1324, while 3 * (1324 / 3) would stop at 1323.
    for (int c = 0; c <= 3; ++c)
        p.drawLine(margin + c * tableWidth / 3, y, margin + c * tableWidth / 3, y + 4 * line);
    static const char* const kCells[4][3] = {
        {"Item", "Quantity", "Note"}, {"Paper", "3", "A4"}, {"Images", "4", "TIFF, PDF, JPEG, KVP"}, {"Folders", "2", "Sample, desk"}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            p.drawText(QRect(margin + c * tableWidth / 3 + line / 4, y + r * line, tableWidth / 3 - line / 2, line),
                       Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(kCells[r][c]));
    // The footer hangs from the top of the bottom margin, at 2339 - 165 = 2174, and is 58 high, so
    // it stays on the page.
    p.drawText(QRect(margin, page.height() - margin, page.width() - 2 * margin, line), Qt::AlignCenter,
               QStringLiteral("%1 / %2").arg(number).arg(count));
}

QImage textPage(const QString& heading, int number, int count)
{
    // The image's memory starts undefined; drawPage first fills the whole rectangle white, so
    // every pixel is set before the text goes on.
    QImage image(kA4Width, kA4Height, QImage::Format_RGB32);
    // QImage keeps its resolution in dots per metre: 200 / 0.0254 = 7874.02, stored as 7874. Fonts
    // are sized in pixels, so this value does not move the layout.
    image.setDotsPerMeterX(int(kDpi / 0.0254 + 0.5));
    image.setDotsPerMeterY(int(kDpi / 0.0254 + 0.5));
    QPainter p(&image);
    drawPage(p, image.rect(), heading, number, count);
    return image;
}

QImage photo()
{
    // Sky (rows 0 to 559) and field (560 to 799) together cover the whole image, which matters
    // because its memory starts undefined. Shapes are painted from back to front, so the second
    // hill overlaps the first between x = 330 and 520, and both stand on the horizon at 560.
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 560);
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(200, 225, 245));
    p.fillRect(0, 0, 1200, 560, sky);
    QRadialGradient sun(900, 170, 90);
    sun.setColorAt(0, QColor(255, 250, 210));
    sun.setColorAt(1, QColor(255, 200, 80));
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(QPoint(900, 170), 90, 90);
    p.setBrush(QColor(90, 110, 90));
    p.drawPolygon(QPolygon({QPoint(0, 560), QPoint(260, 260), QPoint(520, 560)}));
    p.setBrush(QColor(70, 95, 80));
    p.drawPolygon(QPolygon({QPoint(330, 560), QPoint(650, 200), QPoint(980, 560)}));
    QLinearGradient field(0, 560, 0, 800);
    field.setColorAt(0, QColor(120, 170, 80));
    field.setColorAt(1, QColor(60, 110, 40));
    p.fillRect(0, 560, 1200, 240, field);
    return image;
}

bool fail(const std::string& what)
{
    // Reports on the error stream and returns false, so a writer can end with "return fail(...)"
    // and main sees the failure.
    std::fprintf(stderr, "kv_sampledocs: %s\n", what.c_str());
    return false;
}

bool moveInto(const fs::path& temporary, const fs::path& target)
{
    std::error_code ec;
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system and replaces an older target in one step. The error_code form keeps a failure from
    // throwing; the temporary file is then removed.
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return fail("cannot write " + target.string());
    }
    return true;
}

// The pages as one bilevel TIFF, each page coded with T.6 (G4), white as zero.
bool writeG4Tiff(const fs::path& target, const std::vector<QImage>& pages)
{
    // Mode "w" truncates, so a ".part" file left by an interrupted run is simply overwritten.
    const fs::path temporary = target.string() + ".part";
    TIFF* tif = TIFFOpen(temporary.c_str(), "w");
    if (!tif)
        return fail("cannot create " + temporary.string());
    bool ok = true;
    for (size_t i = 0; ok && i < pages.size(); ++i) {
        const QImage grey = pages[i].convertToFormat(QImage::Format_Grayscale8);
        const int w = grey.width(), h = grey.height();
        // The tags are set again for each page because TIFFWriteDirectory ends the current
        // directory and starts an empty one. The casts matter: TIFFSetField takes variable
        // arguments, and the compiler does not convert those to the type a tag expects.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // With this photometric value a set bit means black, which the row loop below relies on.
        // The DIB pages use the opposite sense.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The whole page is one strip, so the G4 coding, which refers each row to the one above,
        // runs through from top to bottom.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(kDpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(kDpi));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // This tag takes two values, the page counted from zero and the total: 0 and 3 for the
        // first page of the letter.
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(i), uint16_t(pages.size()));
        // Eight pixels go into a byte: 1654 pixels need (1654 + 7) / 8 = 207 bytes, and the last
        // two bits are padding that stays white.
        std::vector<uint8_t> row(size_t((w + 7) / 8));
        for (int y = 0; ok && y < h; ++y) {
            // The row is cleared for each line because the loop below only sets bits; black from
            // the previous line would otherwise remain.
            std::fill(row.begin(), row.end(), 0);
            const uchar* line = grey.constScanLine(y);
            // Smoothed edges are cut at mid-grey, and the leftmost pixel takes the highest bit. A
            // dark pixel at x = 10 sets byte 1 with 0x80 >> 2 = 0x20.
            for (int x = 0; x < w; ++x)
                if (line[x] < 128)
                    row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(tif) == 1;
    }
    // The file is closed on success and on failure alike, before it is removed or renamed, so that
    // everything libtiff still holds is written and the handle is released.
    TIFFClose(tif);
    if (!ok) {
        std::error_code ec;
        fs::remove(temporary, ec);
        return fail("cannot write " + target.string());
    }
    return moveInto(temporary, target);
}

bool writeJpeg(const fs::path& target)
{
    const fs::path temporary = target.string() + ".part";
    // The format is named because Qt cannot tell it from the ".part" ending. 85 is the quality on
    // Qt's scale of 0 to 100.
    if (!photo().save(QString::fromStdString(temporary.string()), "JPEG", 85))
        return fail("cannot write " + target.string() + " (no JPEG writer)");
    return moveInto(temporary, target);
}

// A page as a bilevel packed DIB (colour 0 black, colour 1 white; rows bottom-up).
std::vector<uint8_t> bilevelDib(const QImage& page)
{
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    const int w = grey.width(), h = grey.height();
    // DIB rows are padded to four bytes: (1654 + 31) / 32 = 52 words make 208 bytes, one more than
    // the TIFF row of the same page.
    const size_t stride = ((size_t(w) + 31) / 32) * 4;
    const size_t palette = 2 * 4;
    // The block is header, two palette entries of four bytes and the pixels: 40 + 8 + 208 * 2339 =
    // 486560 bytes for an A4 page. The vector starts as zeros, so black pixels, row padding and
    // palette entry 0 need no writing.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + palette + stride * size_t(h));
    BITMAPINFOHEADER header {};
    header.biSize = sizeof header;
    header.biWidth = w;
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = 1;
    header.biSizeImage = DWORD(stride * size_t(h));
    header.biXPelsPerMeter = header.biYPelsPerMeter = LONG(kDpi / 0.0254 + 0.5);
    header.biClrUsed = 2;
    std::memcpy(dib.data(), &header, sizeof header);
    uint8_t* colours = dib.data() + sizeof header;
    // Sets blue, green and red of entry 1 to white; its fourth byte is reserved and stays zero.
    colours[4] = colours[5] = colours[6] = 0xFF;
    for (int y = 0; y < h; ++y) {
        const uchar* in = grey.constScanLine(y);
        // A positive biHeight means the bottom row is stored first, so picture row 0 goes to
        // stored row h - 1.
        uint8_t* out = dib.data() + sizeof header + palette + stride * size_t(h - 1 - y);
        for (int x = 0; x < w; ++x)
            if (in[x] >= 128)
                out[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    return dib;
}

// The pages as a KVP container through the container writer, as bilevel packed DIBs (a colour page
// of this size would be stored uncompressed at some ten megabytes).
bool writeKvp(const fs::path& target, const std::vector<QImage>& pages)
{
    const fs::path temporary = target.string() + ".part";
    std::error_code ec;
    // Clears away a file left by an interrupted run, so the first page starts from nothing.
    fs::remove(temporary, ec);
    for (size_t i = 0; i < pages.size(); ++i) {
        std::vector<uint8_t> dib = bilevelDib(pages[i]);
        // The container is built one page per call, with pages numbered from 1. The first call
        // passes 1 and the later ones 2, so the order of the calls matters.
        const LONG r = zuv_kvpmk2(nullptr, reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), temporary.c_str(),
                                  i == 0 ? 1 : 2, WORD(i + 1));
        if (r != 0)
            return fail("cannot write " + target.string() + " (container writer: " + std::to_string(r) + ")");
    }
    return moveInto(temporary, target);
}

// The pages as a PDF of the suite's own PDF plug-in (plugin: its module), bilevel pages coded MMR,
// as a scanned report: the image-file service reads every page of such a file, so each page
// command works on the sample (it draws no page of text and drawings another writer made).
bool writeImagePdf(const fs::path& target, const std::vector<QImage>& pages, const char* plugin)
{
    const HMODULE module = LoadLibraryA(plugin);
    auto entry = module ? reinterpret_cast<OstrelImageEntryProc>(GetProcAddress(module, "OstrelImageEntry")) : nullptr;
    if (!entry)
        return fail(std::string("cannot load the PDF plug-in ") + plugin);
    std::vector<char> record(928, 0);  // the longer record the service passes
    // The open parameters are a view of the start of this zeroed record, so the record must stay
    // alive while the pointer is in use.
    auto* open = reinterpret_cast<IMG_OPENPARAM*>(record.data());
    std::strcpy(open->caption, "kv_sampledocs");
    if (entry(IMG_CMD_OPEN, 0, open) != 1)
        return fail("cannot open the PDF plug-in");
    // The handle filled in by the open command identifies the session, and every later command has
    // to pass it, up to the close.
    const int session = open->handle;
    // Unlike the other writers' temporary files, this one keeps the target's extension at the end
    // of its name.
    const fs::path temporary = target.string() + ".part.pdf";
    std::error_code ec;
    fs::remove(temporary, ec);
    bool ok = true;
    for (size_t i = 0; i < pages.size() && ok; ++i) {
        const std::vector<uint8_t> dib = bilevelDib(pages[i]);
        // A moveable block is a handle, not an address: it has to be locked to copy the page in,
        // and is unlocked before the plug-in gets it.
        const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
        void* to = block ? GlobalLock(block) : nullptr;
        if (!to) {
            ok = false;
            break;
        }
        std::memcpy(to, dib.data(), dib.size());
        GlobalUnlock(block);
        IMG_PAGEIO io {};
        std::snprintf(io.path, sizeof io.path, "%s", temporary.c_str());
        io.page = int32_t(i + 1);
        io.dib = block;
        io.annotation = HGLOBAL(0xFFFFFFFFu);
        io.mode = IMG_MODE_IMAGE;
        // Per depth: two-colour pages MMR (the others do not occur here).
        io.compressionCount = 3;
        io.compression[0] = IMG_COMP_MMR;
        io.compression[1] = IMG_COMP_NONE;
        io.compression[2] = IMG_COMP_JPEG_NORMAL;
        // The total grows with the pages saved so far: page 1 of 1, then page 2 of 2.
        io.totalPages = int32_t(i + 1);
        ok = entry(IMG_CMD_SAVEFILE, session, &io) == 1;
        // The block still belongs to this function after the save, so it is freed here whether the
        // save worked or not.
        GlobalFree(block);
    }
    int32_t error = 0;
    // The error code has to be fetched before the session is closed, as it is asked for through
    // the session's handle.
    if (!ok)
        entry(IMG_CMD_GETLASTERROR, session, &error);
    entry(IMG_CMD_CLOSE, session, nullptr);
    if (!ok) {
        fs::remove(temporary, ec);
        return fail("cannot write " + target.string() + " (PDF plug-in: " + std::to_string(error) + ")");
    }
    return moveInto(temporary, target);
}

} // namespace

int main(int argc, char** argv)
{
    // Two arguments are required: the output folder and the PDF plug-in's library. The exit code
    // is 2 for wrong usage, 1 when a document failed and 0 when all were written.
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_sampledocs OUTDIR PDF-PLUGIN\n");
        return 2;
    }
    // Qt needs the application object before fonts can be used, so it comes before the first page
    // is drawn.
    QGuiApplication app(argc, argv);
    const fs::path out = argv[1];
    std::error_code ec;
    // A failure here is not tested; it shows when the first document cannot be created in the
    // folder.
    fs::create_directories(out, ec);
    std::vector<QImage> letter;
    for (int i = 1; i <= 3; ++i)
        letter.push_back(textPage(QStringLiteral("Sample letter"), i, 3));
    std::vector<QImage> form;
    for (int i = 1; i <= 2; ++i)
        form.push_back(textPage(QStringLiteral("Sample form"), i, 2));
    std::vector<QImage> report;
    for (int i = 1; i <= 2; ++i)
        report.push_back(textPage(QStringLiteral("Sample report"), i, 2));
    // The chain stops at the first failure. Documents finished before it already have their final
    // names and stay in place.
    const bool ok = writeG4Tiff(out / "sample-letter.tif", letter) &&
                    writeImagePdf(out / "sample-report.pdf", report, argv[2]) &&
                    writeJpeg(out / "sample-photo.jpg") && writeKvp(out / "sample-form.kvp", form);
    return ok ? 0 : 1;
}
