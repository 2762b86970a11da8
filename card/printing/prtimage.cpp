// ImagePrint: card images scaled into framed card-sized boxes, several per page.
#include "card/printing/prtpreview.h"

#include "card/frame/errmsg.h"
#include "card/frame/fileio.h"
#include "card/printing/prtcommon.h"
#include "card/printing/prtsettings.h"
#include "card/q7rmcvbf/q7rmcvbf.h"
#include "platform/print/printctl.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns each line of the print data file into a picture file, draws it into the next box of a page
// grid and deletes the picture file again. Grid sizes are millimetres, converted through mm, and
// columns times rows gives the boxes of a page: 2 x 5 = 10 for orientation 0 with lying cards. The
// document is begun before the data file is read, so a later failure has to abort it and put the
// remembered font back, which ImagePrint does through one local function.
struct ImageGrid {
    double boxWidth, boxHeight, gapH, gapV;
    int columns, rows;
};

// By paper orientation and placement (横置き lying, 縦置き standing).
ImageGrid imageGrid(int orientation, int direct)
{
    if (orientation == 0)
        return direct == 0 ? ImageGrid{83, 50.63, 8, 1.5, 2, 5} : ImageGrid{50.63, 83, 8.5, 4, 3, 3};
    return direct == 0 ? ImageGrid{83, 50.63, 5, 8, 3, 3} : ImageGrid{50.63, 83, 2, 5, 5, 2};
}

} // namespace

void PreviewBuilder::ImagePrint(int16_t, const std::string& path)
{
    using prtcommon::mm;
    const PrintSettingsRecord& s = PrintSettings();
    kv::print::PrinterControl& c = vsPrinter1;
    c.FooterText = s.ImageNoPageNo == 0 ? "|- %d -" : "";
    c.HeaderText = s.ImageTitleLen > 0 ? s.ImageTitle : "";
    c.MarginTop = mm(15);
    c.MarginBottom = mm(22);
    c.MarginLeft = mm(15);
    c.MarginRight = mm(15);
    const ImageGrid g = imageGrid(c.Orientation(), s.ImageDirect);
    const double boxW = mm(g.boxWidth), boxH = mm(g.boxHeight);
    const double originX = mm(18 + s.PrtPosH), originY = mm(15 + s.PrtPosV);

    c.Zoom = 50;
    c.setWholeSheet(true);
    c.BeginDoc();
    c.JobNumber = 0;
    const std::string remembered = c.FontName();
    c.setFontName(s.PrtFontName);
    c.setFontSize(s.PrtFontSize);
    c.FontBold = s.PrtFontBold != 0;
    c.FontItalic = s.PrtFontItalic != 0;
    c.FontUnderline = false;
    auto abandon = [&] {
        c.AbortDoc();
        c.setFontName(remembered);
    };
    const auto lines = prtcommon::readDataFile(path);
    if (!lines) {
        ErrMsg_Show(5001, 1, "frmPreview_ImagePrint");
        return abandon();
    }
    int column = 0, row = 0;
    for (const std::string& line : *lines) {
        // The page is turned only when another picture needs a box, so a data file that exactly
        // fills a page adds no blank one after it.
        if (row == g.rows) {
            c.NewPage();
            row = 0;
        }
        const double x = originX + column * (boxW + mm(g.gapH));
        const double y = originY + row * (boxH + mm(g.gapV));
        c.IndentLeft = x - c.MarginLeft;
        c.PosX = x;
        c.PosY = y;
        if (column < g.columns - 1) {
            ++column;
        } else {
            column = 0;
            ++row;
        }
        // A line that cannot be converted to code page 932 gets the result -7 and takes the same
        // error path as a failed picture.
        auto source = kv::text::toCp932(line);
        char picture[260] = {};
        int32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
        const int16_t r = source ? vbfCreatePrtImage(source->c_str(), 1, 0, s.ImageDirect, picture, sizeof picture, &n1,
                                                     &n2, &n3, &n4)
                                 : int16_t(-7);
        if (r != 0) {
            ErrMsg_VbfError(r, 0, "vbfCreatePrtImage", 1);
            ErrMsg_Show(5001, 1, "frmPreview_ImagePrint");
            return abandon();
        }
        const std::string file(picture, strnlen(picture, sizeof picture));
        const double left = c.PosX, top = c.PosY;
        // The first setPicture runs with an all-zero rectangle, after which PictureRight and
        // PictureBottom are read as the picture's own width and height.
        c.PictureLeft = c.PictureTop = c.PictureRight = c.PictureBottom = 0;
        bool ok = c.setPicture(file);
        const double w = c.PictureRight, h = c.PictureBottom;
        if (ok && w > 0 && h > 0) {
            // The smaller ratio keeps the proportions and stays inside the box: twice the box's
            // width at equal height gives min(0.5, 1) = 0.5, so the picture fills the width and
            // the lower half stays empty.
            const double scale = std::min(boxW / w, boxH / h);
            c.PictureLeft = left;
            c.PictureTop = top;
            c.PictureRight = left + scale * w;
            c.PictureBottom = top + scale * h;
            ok = c.setPicture(file);
        } else {
            ok = false;
        }
        // Deleted before the result is tested, so a picture that could not be drawn leaves no file
        // behind either.
        FileIo_Kill(file);
        if (!ok) {
            ErrMsg_Show(5001, 1, "frmPreview_ImagePrint");
            return abandon();
        }
        // The frame has the full box size, whatever part of it the scaled picture covers.
        c.DrawLine(x, y, x, y + boxH);
        c.DrawLine(x, y, x + boxW, y);
        c.DrawLine(x + boxW, y, x + boxW, y + boxH);
        c.DrawLine(x, y + boxH, x + boxW, y + boxH);
    }
    c.setFontName(remembered);
    c.EndDoc();
    if (s.PreviewHidden == 1)
        prtcommon::printDocument(c);
}
