// RabelPrint: address labels on the GB861 (2 x 6, portrait) and GB863 (4 x 6, landscape) sheets.
#include "card/printing/prtpreview.h"

#include "card/frame/errmsg.h"
#include "card/printing/prtcommon.h"
#include "card/printing/prtsettings.h"
#include "platform/print/printctl.h"

namespace {

using prtcommon::mm;

// Prints one label per line of the data file, filling the sheet row by row. RabelPrint picks the
// sheet from the paper orientation, places the print position at a label's inner corner and hands
// the line's fields to a LabelRun, which shrinks the name field to one line and wraps the others.
// LabelRun adds up the height used in H, which must be set to zero for each label, while its
// overflow flag stays set for the whole job and decides the message at the end. Sheet sizes are
// millimetres; LabelRun's own limits are in the printer control's units.
struct LabelSheet {
    int columns, rows;
    double left, top;              // of the first label, from the paper's edge
    double width, height;
    double columnGap, rowGap;
    double innerLeft, innerRight, innerTop;
};
constexpr LabelSheet kGb861{2, 6, 20.3, 20.3, 83.8, 42.3, 3.8, 0, 3, 3, 3};
constexpr LabelSheet kGb863{4, 6, 0, 0, 74.1, 35, 0, 0, 8, 15, 6};

class LabelRun {
public:
    LabelRun(kv::print::PrinterControl& ctl, const LabelSheet& sheet) : c(ctl)
    {
        // The printable area inside a label: on the GB861 sheet 83.8 - 3 - 3 = 77.8 mm wide and
        // 42.3 - 2 x 3 = 36.3 mm high.
        W = mm(sheet.width - sheet.innerLeft - sheet.innerRight);
        Hmax = mm(sheet.height - 2 * sheet.innerTop);
    }
    kv::print::PrinterControl& c;
    double W = 0, Hmax = 0;
    double H = 0;
    bool overflow = false;
    // The job's font size, which nameLine returns to after shrinking; it must be set before the
    // first label.
    double S0 = 0;

    double width(const std::string& t)
    {
        c.MeasureText(t);
        return c.MeasuredWidth();
    }
    double height(const std::string& t)
    {
        c.MeasureText(t);
        return c.MeasuredHeight();
    }

    // Fits the text on one line by lowering the font size in steps of 0.1 point, never below
    // kMinFontPoints.
    void nameLine(std::string text)
    {
        double size = c.FontSizeF();
        double w = width(text);
        while (w > W && size - 0.1 >= prtcommon::kMinFontPoints) {
            size -= 0.1;
            c.setFontSizeF(size);
            w = width(text);
        }
        if (w > W) {
            // Still too wide at the smallest size: the characters that fit, and the label
            // reports what it could not print.
            std::string fit;
            for (const std::string& ch : prtcommon::charsOf(text)) {
                if (width(fit + ch) > W)
                    break;
                fit += ch;
            }
            text = fit;
            overflow = true;
        }
        // The height is measured at the reduced size and counted even if the line is then not
        // written, so once a label is full its later fields are held back too.
        H += height(text);
        if (H < Hmax)
            c.WriteText(text + "\r\n");
        else
            overflow = true;
        c.setFontSizeF(S0);
    }

    // Wraps a field by segments, breaking inside a segment only if it is wider than a whole line.
    // X is the width used on the current line.
    void flowingField(const std::string& field)
    {
        double X = 0;
        bool F = true;
        for (const std::string& g : prtcommon::segmentsOf(field)) {
            const double w = width(g);
            if (w > W) {
                // A segment that needs cutting starts on a line of its own.
                if (X > 0) {
                    c.WriteText("\r\n");
                    X = 0;
                }
                std::vector<std::string> rest = prtcommon::charsOf(g);
                auto joined = [](const std::vector<std::string>& v, std::size_t from, std::size_t to) {
                    std::string s;
                    for (std::size_t i = from; i < to; ++i)
                        s += v[i];
                    return s;
                };
                std::size_t start = 0;
                // With W = 10 and seven characters 3 wide, the first prefix to reach W has four
                // characters (12), so three are written; the next round takes three more, and the
                // last one becomes the tail.
                do {
                    // The shortest prefix at least as wide as W, less its last character (at
                    // least one character, so the cut always moves on).
                    std::size_t n = start + 1;
                    while (n < rest.size() && width(joined(rest, start, n)) < W)
                        ++n;
                    const std::size_t end = std::max(start + 1, n - 1);
                    const std::string piece = joined(rest, start, end);
                    H += height(piece);
                    if (H < Hmax)
                        c.WriteText(piece + "\r\n");
                    else
                        overflow = true;
                    start = end;
                } while (start < rest.size() && width(joined(rest, start, rest.size())) > W);
                // The tail gets no line break and its width goes into X, so the next segment can
                // continue behind it.
                const std::string tail = joined(rest, start, rest.size());
                H += height(tail);
                if (H < Hmax)
                    c.WriteText(tail);
                else
                    overflow = true;
                X = width(tail);
            } else {
                X += w;
                if (X < W) {
                    // F lets this branch add a line height once per field, since the segments that
                    // follow share that line.
                    if (F) {
                        H += height(g);
                        F = false;
                    }
                    if (H < Hmax)
                        c.WriteText(g);
                    else
                        overflow = true;
                } else {
                    H += height(g);
                    if (H < Hmax) {
                        c.WriteText("\r\n" + g);
                        // Only a written line restarts X. Without room X stays at or past W, so
                        // the narrow segments that follow also end up here and are dropped.
                        X = w;
                    } else {
                        overflow = true;
                    }
                }
            }
        }
        c.WriteText("\r\n");
    }
};

} // namespace

// Number is the 1-based position of the field printed as the name; the fields are counted from 0,
// hence the + 1 in the comparison.
void PreviewBuilder::RabelPrint(int16_t Number, const std::string& path)
{
    const PrintSettingsRecord& s = PrintSettings();
    kv::print::PrinterControl& c = vsPrinter1;
    const LabelSheet& sheet = c.Orientation() == 1 ? kGb863 : kGb861;
    const double posH = mm(s.PrtPosH), posV = mm(s.PrtPosV);

    c.Zoom = 50;
    c.setWholeSheet(true);
    // With zero margins the label positions count from the paper's edge, as the sheet tables do.
    c.MarginBottom = c.MarginTop = c.MarginLeft = c.MarginRight = 0;
    c.BeginDoc();
    c.JobNumber = 0;
    const std::string remembered = c.FontName();
    auto fail = [&] {
        ErrMsg_Show(5001, 1, "frmPreview_RabePrint");
        c.AbortDoc();
        c.setFontName(remembered);
    };
    c.setFontName(s.PrtFontName);
    c.setFontSize(s.PrtFontSize);
    c.FontBold = s.PrtFontBold != 0;
    c.FontItalic = s.PrtFontItalic != 0;
    c.FontUnderline = false;
    // Tested once after the font settings, before the data file is read.
    if (c.LastError() != 0)
        return fail();
    LabelRun run(c, sheet);
    run.S0 = s.PrtFontSize;

    const auto lines = prtcommon::readDataFile(path);
    if (!lines)
        return fail();
    int i = 0, k = 0;
    for (const std::string& line : *lines) {
        if (k == sheet.rows) {
            c.NewPage();
            k = 0;
        }
        // On the GB861 sheet the second column starts at 20.3 + 3 + 83.8 + 3.8 = 110.9 mm, plus
        // the user's horizontal offset.
        const double x = mm(sheet.left + sheet.innerLeft + i * (sheet.width + sheet.columnGap)) + posH;
        const double y = mm(sheet.top + sheet.innerTop + k * (sheet.height + sheet.rowGap)) + posV;
        c.IndentLeft = x - c.MarginLeft;
        c.PosX = x;
        c.PosY = y;
        if (i < sheet.columns - 1) {
            ++i;
        } else {
            i = 0;
            ++k;
        }
        run.H = 0;
        const auto fields = prtcommon::itemsOf(line);
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (int(f) + 1 == Number)
                run.nameLine(fields[f]);
            else
                run.flowingField(fields[f]);
        }
    }
    c.setFontName(remembered);
    // Without a preview the user is asked before anything goes to the printer, and the answer 7
    // drops the document. With a preview the message only informs and the pages stay.
    if (s.PreviewHidden == 1 && run.overflow) {
        if (ErrMsg_Show(5015, 1, "frmPrint_Main_RabelPrint") == 7) {
            c.AbortDoc();
            return;
        }
    }
    if (s.PreviewHidden == 0 && run.overflow)
        ErrMsg_Show(5102, 1, "frmPreview_RabePrint");
    c.EndDoc();
    if (s.PreviewHidden == 1)
        prtcommon::printDocument(c);
}
