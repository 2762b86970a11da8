// HagakiPrint: the address side of postcards, written vertically or horizontally.
#include "card/printing/prtpreview.h"

#include "card/frame/errmsg.h"
#include "card/printing/prtcommon.h"
#include "card/printing/prtsettings.h"
#include "platform/print/printctl.h"
#include "platform/text/text.h"

#include <cmath>
#include <stdexcept>

namespace {

using prtcommon::mm;

// Prints the address side of one postcard per line of the print data file. HagakiPrint opens the
// document, splits each line into fields and has a Card write the recipient's fields 1 to 6, then
// the sender's 7 to 13. Card's methods pass font, size, angle and indents along through the shared
// printer control. The name fields must be written in rising order, because the later ones take
// sizes and offsets from the earlier ones. An exception on the way ends in message 5001 and an
// aborted document.
struct Point {
    double x, y;
};
constexpr Point kSevenBoxes[] = {{43.3, 12}, {50.3, 12}, {57.3, 12}, {64.9, 12}, {71.7, 12}, {78.5, 12}, {85.3, 12}};
// Millimetres. The sixth and seventh digits go in a second row, 8 mm below the fourth and fifth.
constexpr Point kFiveBoxes[] = {{47.0, 11}, {56.3, 11}, {65.6, 11}, {76.2, 11}, {85.0, 11}, {76.2, 19}, {85.0, 19}};
// Millimetres right of the sender's base point, with a wider step of 5 after the third digit.
constexpr double kSenderSteps[] = {0, 4, 8, 13, 17, 21, 25};

// Built anew for each card, so the carried values start at 0. The vertical name block uses h,
// shift and offset, the horizontal one w; both use deptSize.
struct Card {
    kv::print::PrinterControl& c;
    double dX, dY;
    double pageWidth;
    // Carried from one element of a card to the next.
    double h = 0, w = 0, shift = 0, offset = 0, deptSize = 0;

    double width(const std::string& t)
    {
        c.MeasureText(t);
        return c.MeasuredWidth();
    }
    void setSize(double points)
    {
        // The exception reaches HagakiPrint's handler, so a refused size aborts the whole
        // document.
        c.setFontSizeF(points);
        if (c.LastError())
            throw std::runtime_error("size refused");
    }
    // The text shrunk until it fits L, no smaller than the floor; then cut to what fits.
    std::string shrinkToFit(std::string text, double L)
    {
        // Starts from the size now set on the control, so callers set theirs first. The reduced
        // size stays set afterwards, and the text is written with it.
        double size = c.FontSizeF();
        while (width(text) > L && size - 0.1 >= prtcommon::kMinFontPoints) {
            size -= 0.1;
            setSize(size);
        }
        if (width(text) > L) {
            std::string fit;
            for (const std::string& ch : prtcommon::charsOf(text)) {
                if (width(fit + ch) > L)
                    break;
                fit += ch;
            }
            text = fit;
        }
        return text;
    }

    void boxes(const std::string& code, bool recipient, const PrintSettingsRecord& s, Point base)
    {
        c.setFontName("ＭＳ ゴシック");
        setSize(recipient ? 18 : 8);
        c.TextAngle = 0;
        if (recipient)
            c.IndentLeft = c.IndentRight = 0;
        const auto chars = prtcommon::charsOf(code);
        // One character per box; those past the seventh are dropped, and a shorter code leaves the
        // last boxes empty.
        for (std::size_t i = 0; i < chars.size() && i < 7; ++i) {
            Point p = recipient ? (s.HagakiZipDigits == 1 ? kFiveBoxes[i] : kSevenBoxes[i])
                                : Point{base.x + kSenderSteps[i], base.y};
            c.PosX = mm(p.x) + dX;
            c.PosY = mm(p.y) + dY;
            c.WriteText(chars[i]);
        }
    }

    void senderCodeText(const std::string& code, bool vertical)
    {
        c.setFontName("ＭＳ ゴシック");
        setSize(8);
        c.TextAngle = 0;
        const auto chars = prtcommon::charsOf(code);
        const std::size_t n = chars.size();
        if (n < 2)
            return;
        double x = mm(30), y = mm(93);
        if (vertical) {
            c.MeasureText("Ｍ");
            const double cw = c.MeasuredWidth();
            // Shorter codes start further right: 6 or more characters at 10 mm, 4 or 5 two "Ｍ"
            // widths on, 2 or 3 five widths on.
            x = mm(10) + (n > 5 ? 0 : n >= 4 ? 2 * cw : 5 * cw);
            y = mm(50);
        }
        c.PosX = x + dX;
        c.PosY = y + dY;
        // "1234567" is written as "〒123" and then "－4567"; the second write sets no position and
        // relies on where the first one left off.
        std::string first = "〒";
        for (std::size_t i = 0; i < 3 && i < n; ++i)
            first += chars[i];
        c.WriteText(first);
        if (n > 3) {
            std::string rest = "－";
            for (std::size_t i = 3; i < 7 && i < n; ++i)
                rest += chars[i];
            c.WriteText(rest);
        }
    }

    // Address fitting: parts 1 and 2 of the field's lines within L, from size s down.
    std::pair<std::string, std::string> fit(const std::string& field, double L, double s)
    {
        // The split is redone at each size, since smaller characters let more of the field into
        // p1.
        for (;;) {
            setSize(s);
            std::string p1, p2;
            double used = 0;
            for (const std::string& line : prtcommon::segmentsOf(field)) {
                const double m = width(line);
                if (m <= L) {
                    // The width counts even when the line goes to p2, so later lines follow it
                    // there and the order holds. With L 100, widths 60, 30, 40 and 5 put two lines
                    // in p1 and two in p2.
                    used += m;
                    (used <= L ? p1 : p2) += line;
                } else if (used != 0) {
                    p2 += line;
                    // Marks p1 as full, so the text that follows goes to p2.
                    used = L;
                } else {
                    // A too long line with nothing before it is cut between characters, and its
                    // remainder opens p2.
                    const auto chars = prtcommon::charsOf(line);
                    std::string prefix;
                    std::size_t n = 0;
                    while (n < chars.size() && width(prefix + chars[n]) < L)
                        prefix += chars[n++];
                    p1 += prefix;
                    for (std::size_t i = n; i < chars.size(); ++i)
                        p2 += chars[i];
                    used = L;
                }
            }
            if (width(p2) > L && s - 0.1 >= prtcommon::kMinFontPoints) {
                s -= 0.1;
                continue;
            }
            if (width(p2) > L)
                p2 = shrinkToFit(p2, L);   // at the floor: the characters that fit
            return {p1, p2};
        }
    }

    void verticalFont(const std::string& printFont)
    {
        const std::string wanted = "@" + printFont;
        c.setFontName(wanted);
        // Reads back the font the control took. A name that is a beginning of the wanted one,
        // ignoring case, is accepted; another one means the font was replaced, and ＭＳ 明朝 is used.
        const std::string back = c.FontName();
        if (!(back.size() <= wanted.size() && kv::text::equalsNoCase(wanted.substr(0, back.size()), back)))
            c.setFontName("@ＭＳ 明朝");
        c.TextAngle = 2700;
    }

    void verticalAddress(const std::string& field, double x, double y, double l, double size, const std::string& font)
    {
        verticalFont(font);
        const double X = mm(x) + dX, Y = mm(y) + dY, L = mm(l);
        c.PosX = X;
        c.PosY = Y;
        const auto [p1, p2] = fit(field, L, size);
        c.MeasureText("Ｍ");
        // Measured after fit, because fit may have lowered the size.
        const double mh = c.MeasuredHeight(), mw = c.MeasuredWidth();
        c.PosX = X;
        c.IndentLeft = X;
        // Leaves a strip one character height plus 12 wide: page width 5670, X 5103 and mh 400
        // give an indent of 155.
        c.IndentRight = pageWidth - X - (mh + 12);
        c.WriteText(p1);
        if (p2.empty())
            return;
        // Pushes the second column down by whole characters so that it ends near the bottom: L
        // 5670, text 2000 and mw 400 give 9 characters, 3600. The column stands one character
        // height to the left.
        c.PosY = Y + mw * std::floor((L - width(p2)) / mw);
        c.PosX = X - mh;
        c.IndentLeft = X - mh;
        c.IndentRight = pageWidth - (X - mh) - (mh + 12);
        c.WriteText(p2);
    }

    void horizontalAddress(const std::string& field, double x, double y, double l, double size, const std::string& font)
    {
        c.setFontName(font);
        const double X = mm(x) + dX, L = std::round(mm(l));
        c.IndentLeft = X;
        c.PosX = X;
        c.PosY = mm(y) + dY;
        const auto [p1, p2] = fit(field, L, size);
        c.MeasureText("Ｍ");
        const double mw = c.MeasuredWidth();
        c.WriteText(p1 + "\r\n");
        if (p2.empty())
            return;
        // The same whole-character push as in verticalAddress, here to the right; the line break
        // after p1 provides the new line.
        c.PosX = X + mw * std::floor((L - width(p2)) / mw);
        c.WriteText(p2 + "\r\n");
    }

    // Vertical name block element (fields 3..6, 9..13).
    void verticalName(int f, const std::string& text, double baseX, double baseY, double baseL, double start)
    {
        const bool first = f == 3 || f == 9;
        if (first)
            shift = 0;
        // Columns advance leftwards by the heights written so far. Those after the first also
        // start lower by the first one's character height, and L shrinks by as much to keep the
        // bottom edge.
        const double X = mm(baseX) - (first ? 0 : shift) + dX;
        const double Y = mm(baseY) + (first ? 0 : offset) + dY;
        const double L = mm(baseL) - (first ? 0 : offset);
        setSize(f == 5 || f == 11 ? deptSize : start);
        const double size = c.FontSizeF();
        // Taken before shrinking and before the blank test, so field 5 or 11 gets the full
        // starting size even if its predecessor was shrunk or blank.
        if (f == 4 || f == 10)
            deptSize = size;
        // A blank sender field adds nothing to shift and so takes up no column. A blank field 9
        // still sets the offset for those below it.
        if (f >= 9 && text == " ") {
            c.MeasureText("Ｍ");
            h = c.MeasuredHeight();
            if (f == 9)
                offset = h;
            return;
        }
        const std::string t = shrinkToFit(text, L);
        c.MeasureText("Ｍ");
        h = c.MeasuredHeight();
        if (first)
            offset = h;
        c.MeasureText(t);
        const double tw = c.MeasuredWidth(), th = c.MeasuredHeight();
        // Fields 12 and 13 are moved down to end at the bottom of the block.
        c.PosY = Y + (f == 12 || f == 13 ? L - tw : 0);
        c.PosX = X;
        c.IndentLeft = X;
        c.IndentRight = pageWidth - X - (th + 12);
        c.WriteText(t);
        shift += h;
    }

    // Horizontal name block element.
    void horizontalName(int f, const std::string& text)
    {
        const bool sender = f >= 9;
        const double base = sender ? 30 : 10;
        const double lineMm = sender ? 60 : 80;
        double L = 0;
        if (f == 3 || f == 9) {
            c.PosX = mm(base) + dX;
            c.PosY = mm(sender ? 105 : 56) + dY;
            c.IndentLeft = mm(base) + dX;
            L = std::round(mm(lineMm));
        } else {
            // Fields after the first lose w, its character width, from their line length. They set
            // no PosY and follow the line break of the field before.
            L = std::round(mm(lineMm) - w);
            if (f != 12 && f != 13)
                c.PosX = mm(base) + w + dX;
            if (f == 4 || f == 10)
                c.IndentLeft = mm(base) + w + dX;
            else if (f == 5)
                c.IndentLeft = mm(base) + dX;
            else if (f == 11)
                c.IndentLeft = mm(base) - w + dX;
        }
        const double start = (f == 3 || f == 9) ? (sender ? 12 : 20) : (f == 4 ? 16 : f == 10 ? 10 : f == 6 ? 36 : f == 12 ? 16 : 10);
        setSize(f == 5 || f == 11 ? deptSize : start);
        if (f == 4 || f == 10)
            deptSize = c.FontSizeF();
        // Returns without a line break, so the next field moves up into this line.
        if (sender && text == " ") {
            c.MeasureText("Ｍ");
            w = c.MeasuredWidth();
            return;
        }
        const std::string t = shrinkToFit(text, L);
        if (f == 3 || f == 9) {
            c.MeasureText("Ｍ");
            w = c.MeasuredWidth();
        }
        // Right-aligned: L is 60 mm less w, so the text ends at about 90 mm whatever w is.
        if (f == 12 || f == 13)
            c.PosX = mm(30) + w + L - width(t) + dX;
        c.WriteText(t + "\r\n");
    }
};

} // namespace

void PreviewBuilder::HagakiPrint()
{
    const PrintSettingsRecord& s = PrintSettings();
    kv::print::PrinterControl& c = vsPrinter1;
    c.Zoom = 50;
    c.MarginLeft = c.MarginRight = c.MarginTop = c.MarginBottom = 0;
    c.setWholeSheet(false);
    // The printable height has to be read before the whole sheet is switched on; the page width is
    // that of the whole sheet, which the indents are reckoned from.
    const double printableHeight = c.PageHeight();
    c.setWholeSheet(true);
    const double pageWidth = c.PageWidth();
    const Point senderBase = s.HagakiType == 1 ? (s.HagakiZipDigits == 1 ? Point{11, 138} : Point{6, 138}) : Point{6, 124};
    c.BeginDoc();
    const std::string remembered = c.FontName();
    try {
        const auto lines = prtcommon::readDataFile(PrtFilePath);
        if (!lines)
            throw std::runtime_error("the print data file cannot be read");
        bool firstCard = true;
        for (const std::string& line : *lines) {
            // Breaking before a card rather than after it leaves no empty page at the end.
            if (!firstCard)
                c.NewPage();
            firstCard = false;
            const auto fields = prtcommon::itemsOf(line);
            // One short line gives up the whole document, including the cards already built.
            if (fields.size() < 13)
                throw std::runtime_error("a card line without its 13 items");
            Card card{c, mm(s.PrtPosH), mm(s.PrtPosV), pageWidth};
            const bool vertical = s.HagakiDirect == 0;
            // Comes first because it also turns the text angle back to 0 after a vertical card.
            card.boxes(fields[0], true, s, senderBase);
            if (vertical) {
                card.verticalAddress(fields[1], 90, 28, 100, 20, s.PrtFontName);
                card.verticalName(3, fields[2], 75, 28, 100, 20);
                card.verticalName(4, fields[3], 75, 28, 100, 16);
                // The 0 is not used: fields 5 and 11 take their size from deptSize.
                card.verticalName(5, fields[4], 75, 28, 100, 0);
                card.verticalName(6, fields[5], 75, 28, 100, 36);
            } else {
                card.horizontalAddress(fields[1], 30, 30, 60, 20, s.PrtFontName);
                for (int f = 3; f <= 6; ++f)
                    card.horizontalName(f, fields[std::size_t(f - 1)]);
            }
            // On such a sheet the sender's code is written as plain text further up, at 50 or 93
            // mm instead of 138 mm.
            if (s.HagakiType == 1 && printableHeight < 7700)
                card.senderCodeText(fields[6], vertical);
            else
                card.boxes(fields[6], false, s, senderBase);
            if (vertical) {
                card.verticalAddress(fields[7], 35, 55, 65, 12, s.PrtFontName);
                card.verticalName(9, fields[8], 26, 55, 65, 12);
                card.verticalName(10, fields[9], 26, 55, 65, 10);
                card.verticalName(11, fields[10], 26, 55, 65, 0);
                card.verticalName(12, fields[11], 26, 55, 65, 16);
                card.verticalName(13, fields[12], 26, 55, 65, 10);
            } else {
                card.horizontalAddress(fields[7], 30, 96, 60, 12, s.PrtFontName);
                for (int f = 9; f <= 13; ++f)
                    card.horizontalName(f, fields[std::size_t(f - 1)]);
            }
        }
    } catch (const std::exception&) {
        ErrMsg_Show(5001, 1, "frmPreview_HagakiPrint");
        c.AbortDoc();
        c.setFontName(remembered);
        return;
    }
    // The font goes back on both ways out, so the control does not keep the last one used here.
    c.setFontName(remembered);
    c.EndDoc();
    if (s.PreviewHidden == 1)
        prtcommon::printDocument(c);
}
