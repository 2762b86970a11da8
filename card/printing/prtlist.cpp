// FillView: the output list as a ruled list with a heading block on every page.
#include "card/printing/prtpreview.h"

#include "card/frame/errmsg.h"
#include "card/frame/strcmn.h"
#include "card/printing/prtcommon.h"
#include "card/printing/prtsettings.h"
#include "platform/print/printctl.h"
#include "platform/text/text.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// Integer division as the list layout counts: both operands to the nearest whole number (a half
// to the even neighbour), then the quotient truncated.
int32_t idiv(double a, double b)
{
    // Halves go to the even neighbour, so 119.5 becomes 120 and 1440.6 / 119.5 is counted as 1441
    // / 120 = 12. A divisor that rounds to zero gives 0 instead of a division error.
    const auto x = static_cast<long long>(std::nearbyint(a));
    const auto y = static_cast<long long>(std::nearbyint(b));
    return y == 0 ? 0 : int32_t(x / y);
}

char32_t codePoint(const std::string& ch)
{
    // Expects one whole UTF-8 character. The lead byte gives its low bits and each further byte
    // six more: E9 9B BB becomes U+96FB.
    const auto b = static_cast<unsigned char>(ch[0]);
    if (b < 0x80)
        return b;
    char32_t c = b < 0xE0 ? (b & 0x1F) : b < 0xF0 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < ch.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(ch[i]) & 0x3F);
    return c;
}

// Display columns of a character: its code page 932 bytes (a character without one counts 2).
int columnsOf(const std::string& ch)
{
    const int w = kv::text::cp932Width(codePoint(ch));
    return w == 0 ? 2 : w;
}

// The pieces of a cell for a column width in display columns, never splitting a character, as
// Card_Ncopy cuts them; a piece always takes at least one character, so the cut moves on even in
// a column narrower than the character in front.
std::vector<std::string> piecesOf(const std::string& text, int32_t width)
{
    std::vector<std::string> pieces;
    const auto chars = prtcommon::charsOf(text);
    std::size_t i = 0;
    // Greedy cut: three characters of two columns each in a width of 5 give a piece of two
    // characters (4 columns) and a piece of one.
    while (i < chars.size()) {
        std::string piece;
        int used = 0;
        while (i < chars.size()) {
            const int cw = columnsOf(chars[i]);
            if (!piece.empty() && used + cw > width)
                break;
            piece += chars[i++];
            used += cw;
        }
        pieces.push_back(piece);
    }
    // Empty text still yields one empty piece, so a cell always counts as at least one line.
    if (pieces.empty())
        pieces.emplace_back();
    return pieces;
}

std::string firstCharsOf(const std::string& text, std::size_t n)
{
    // Counts characters, where piecesOf counts display columns; shorter text comes back whole.
    std::string out;
    const auto chars = prtcommon::charsOf(text);
    for (std::size_t i = 0; i < chars.size() && i < n; ++i)
        out += chars[i];
    return out;
}

std::string rtrimBlanks(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The geometry and vertical movement of the list. LeftChars, LineChars, ColWid and ColPos count
// characters and are multiplied by W when drawing; the Y values and LineH are in the control's
// units. FillView has to fill in the measures, widths, positions and LastCol before it calls
// prIndex or LineCnt. LastCol is the index of the last column that is printed, not the number of
// columns.
struct ListLayout {
    ListLayout(kv::print::PrinterControl& control, const PrintGrid& g) : c(control), grid(g) {}
    kv::print::PrinterControl& c;
    const PrintGrid& grid;
    double W = 0, H = 0;
    int32_t LeftChars = 0, LineChars = 0;
    double TopY = 0, BottomY = 0, LineH = 0;
    std::vector<char> ColAlign;
    std::vector<int32_t> ColWid, ColPos;
    int32_t LastCol = 0;
    int32_t NextLines = 0;

    // Printed column i is grid column i + 1, as grid column 0 is not printed. Line counting and
    // printing both read cells through here, so they cut the same text.
    std::string cellText(int32_t row, int32_t i) const { return StrCmn_DelCr(grid.text(row, i + 1)); }

    // The height of a row in lines, set by its longest cell among the printed columns; columns
    // past LastCol do not count.
    int32_t LineCnt(int32_t row) const
    {
        std::size_t most = 1;
        for (int32_t i = 0; i <= LastCol; ++i)
            most = std::max(most, piecesOf(cellText(row, i), ColWid[std::size_t(i)]).size());
        return int32_t(most);
    }

    // Moves down n lines, or returns 1 without moving if what comes next would pass BottomY.
    // NextLines says how many text lines must fit there, 0 meaning one. With H 200, LineH 300,
    // BottomY 15000 and PosY 14400, one line down is 14700; two lines need 400 more, 15100, so the
    // answer is 1.
    int prLf(double n)
    {
        const double y = n == 0 ? c.PosY : c.PosY + LineH * n;
        const double need = NextLines == 0 ? H : H * NextLines;
        if (y + need > BottomY)
            return 1;
        c.PosY = y;
        return 0;
    }

    // The rule runs from the left edge of the first column to the right edge of the last printed
    // one, then leaves a fifth of a line below it.
    void prLine()
    {
        c.PosX = 0;
        c.DrawLine(W * ColPos[0], c.PosY, W * (ColPos[std::size_t(LastCol)] + ColWid[std::size_t(LastCol)]), c.PosY);
        c.PosY = c.PosY + LineH * 0.2;
    }

    // Draws the heading block at the top of the page from grid row 0, between two rules.
    void prIndex()
    {
        c.PosY = TopY;
        c.PosX = 0;
        prLine();
        c.PosX = 0;
        for (int32_t i = 0; i <= LastCol; ++i) {
            std::string heading = grid.text(0, i + 1);
            // The short form fills exactly 6 display columns: two full-width characters and two
            // half-width ones.
            if (i == LastCol && ColWid[std::size_t(i)] == 6 && heading.find("電子") != std::string::npos)
                heading = "電子ﾒｰ";
            heading = firstCharsOf(heading, std::size_t(ColWid[std::size_t(i)]));
            c.PosX = W * ColPos[std::size_t(i)];
            c.WriteText(rtrimBlanks(heading));
        }
        c.WriteParagraph(" ");
        // Clears the requirement of the row that caused the page break; the half line down only
        // needs room for one text line.
        NextLines = 0;
        prLf(0.5);
        prLine();
    }

    void pageBreak()
    {
        c.PosX = 0;
        c.PosY = 0;
        c.NewPage();
        prIndex();
    }

    // Right-aligns by padding on the left: "12" in a width of 4 gets two blanks. Text that already
    // fills the width is returned as it is, which also keeps the blank count from going negative.
    std::string align(const std::string& text, int32_t width) const
    {
        int used = 0;
        for (const std::string& ch : prtcommon::charsOf(text))
            used += columnsOf(ch);
        return used >= width ? text : std::string(std::size_t(width - used), ' ') + text;
    }
};

// A width limit for columns whose heading contains the keyword. A shrinkable column divides the
// space left over by the others. A shareCut column counts with the fixed ones but is still reduced
// if it is wider than the resulting share, as with a cap of 8 and a share of 7.
struct Cap {
    const char* keyword;
    int32_t cap;
    bool shrinkable;
    bool shareCut;
};
// The first keyword found in a heading decides, so the order of the entries matters.
constexpr Cap kCaps[] = {
    {"番", 4, false, false},     {"名前", 11, false, false}, {"読み", 11, false, false}, {"会社", 20, true, false},
    {"部署", 20, true, false},   {"役職", 10, false, false}, {"〒", 8, false, true},     {"住所", 20, true, false},
    {"TEL", 13, false, false},   {"FAX", 13, false, false},  {"電子", 13, false, false}, {"メモ", 20, true, false},
    {"日", 10, false, false},    {"確認", 6, false, false},
};

} // namespace

// Chooses column widths in steps, each tried only if the one before does not fit the line: the
// widths of the screen list, those widths limited by kCaps, the limited widths with the shrinkable
// columns cut to a share, and last an equal share for the columns after the first. Then it places
// the columns and prints row by row. The font is measured after BeginDoc, and an exception from
// any step inside the try block ends in message 5001 and an aborted document.
void PreviewBuilder::FillView()
{
    const PrintSettingsRecord& s = PrintSettings();
    kv::print::PrinterControl& c = vsPrinter1;
    ListLayout L(c, m_grid);
    bool squeezed = false;
    c.BeginDoc();
    c.PosX = 0;
    c.PosY = 0;
    try {
        L.W = c.TextWidth("M");
        L.H = c.TextHeight("M");
        // Written as a negation so that a size that is not a number is refused along with zero and
        // negative ones.
        if (!(L.W > 0) || !(L.H > 0))
            throw std::runtime_error("no print font");
        L.LeftChars = idiv(c.MarginLeft, L.W);
        // The further 2 characters taken off leave room for the truncated fractions: page width
        // 11900, margins 1700 together and W 120 give 99 - (14 + 1) - 1 = 83.
        L.LineChars = idiv(c.PageWidth(), L.W) - (idiv(c.MarginLeft + c.MarginRight, L.W) + 1) - 1;
        L.TopY = c.MarginTop;
        // Keeps one more text height free above the bottom margin.
        L.BottomY = c.PageHeight() - c.MarginBottom - L.H;
        L.LineH = std::nearbyint(L.H * 1.5);
        const int32_t N = m_grid.Cols() - 1;
        if (N > 31 || N < 1)
            throw std::runtime_error("more printed columns than the list has");
        L.ColAlign.assign(std::size_t(N), 'L');
        for (int32_t i = 0; i < N; ++i)
            L.ColAlign[std::size_t(i)] = i + 1 < m_grid.fixedCols ? 'R' : 'L';
        // Screen units per character: an "M" of 7 pixels at 15 twips gives 105, so a column 1260
        // wide becomes 12 characters.
        const double R = std::nearbyint(double(m_grid.mWidthPixels)) * std::nearbyint(double(m_grid.twipsPerPixel));
        const auto count = static_cast<std::size_t>(N);
        std::vector<int32_t> width(count, 0), cap(count, 0);
        std::vector<bool> shrink(count, false);
        int32_t S = 0;
        for (int32_t i = 0; i < N; ++i) {
            int32_t w = idiv(m_grid.colWidth(i + 1), R);
            if (i == 0)
                w = 4;
            if (w < 1)
                w = 1;
            width[std::size_t(i)] = w;
            // Each column carries a gap of 2, and the last gap is taken off in the comparison:
            // widths 4, 12 and 20 give S = 42 and need 40 characters.
            S += w + 2;
        }
        bool done = S - 2 <= L.LineChars;
        if (done)
            L.ColWid = width;
        int32_t fixedSum = 0, shrinkCount = 0;
        if (!done) {
            S = 0;
            for (int32_t i = 0; i < N; ++i) {
                const int32_t w = idiv(m_grid.colWidth(i + 1), R);
                const std::string heading = m_grid.text(0, i + 1);
                // A heading without a keyword is limited to 20 and can shrink.
                Cap rule{nullptr, 20, true, false};
                for (const Cap& k : kCaps)
                    if (kv::text::findNoCase(heading, k.keyword) != std::string::npos) {
                        rule = k;
                        break;
                    }
                // The 番 column gets 4 whatever its width on screen; the others keep their screen
                // width up to the cap.
                cap[std::size_t(i)] = rule.keyword && std::string(rule.keyword) == "番" ? 4 : std::min(w, rule.cap);
                if (rule.shrinkable) {
                    ++shrinkCount;
                    shrink[std::size_t(i)] = true;
                } else {
                    fixedSum += cap[std::size_t(i)];
                    shrink[std::size_t(i)] = rule.shareCut;
                }
                S += cap[std::size_t(i)] + 2;
            }
            done = S - 2 <= L.LineChars;
            if (done)
                L.ColWid = cap;
        }
        bool equalShare = false;
        if (!done) {
            // What remains for text after the gaps between the columns. If the fixed columns alone
            // exceed it, shrinking the others cannot help.
            const int32_t avail = L.LineChars - 2 * (N - 1);
            if (fixedSum > avail) {
                equalShare = true;
            } else if (shrinkCount == 0) {
                L.ColWid = cap;
            } else {
                // With 73 characters available, 28 of them fixed and three shrinkable columns, the
                // share is 45 / 3 = 15. A share of 6 or less is given up for the equal division.
                const int32_t share = (avail - fixedSum) / shrinkCount;
                if (share <= 6) {
                    equalShare = true;
                } else {
                    S = 0;
                    for (int32_t i = 0; i < N; ++i) {
                        // A column narrower than the share keeps its own width.
                        if (shrink[std::size_t(i)] && cap[std::size_t(i)] > share)
                            cap[std::size_t(i)] = share;
                        S += cap[std::size_t(i)] + 2;
                    }
                    if (S - 2 <= L.LineChars)
                        L.ColWid = cap;
                    else
                        equalShare = true;
                }
            }
        }
        if (equalShare) {
            // The first column keeps its 4 characters and the other n divide the rest. For a line
            // of 83 and n = 8, w = (79 - 16) / 8 = 7 and r = 79 - 72 = 7 characters are left to
            // hand out singly.
            const int32_t n = N - 1;
            int32_t w = n > 0 ? ((L.LineChars - 4) - 2 * n) / n : L.LineChars;
            int32_t r = (L.LineChars - 4) - (w + 2) * n;
            // Six characters is the least width. Without a preview the user decides at once, and 7
            // aborts; with a preview the message waits until the layout is done.
            if (w < 6) {
                if (s.PreviewHidden == 1) {
                    if (ErrMsg_Show(5013, 1, "frmPrint_Main_FillView") == 7) {
                        c.AbortDoc();
                        return;
                    }
                } else {
                    squeezed = true;
                }
                w = 6;
            }
            L.ColWid.assign(std::size_t(N), 0);
            for (int32_t i = 0; i < N; ++i) {
                // Columns that need less than w keep their own width. The left-over characters go,
                // from the left, to columns that could use more.
                if (cap[std::size_t(i)] < w) {
                    L.ColWid[std::size_t(i)] = cap[std::size_t(i)];
                } else if (cap[std::size_t(i)] > w && r > 0) {
                    L.ColWid[std::size_t(i)] = w + 1;
                    --r;
                } else {
                    L.ColWid[std::size_t(i)] = w;
                }
            }
        }
        L.ColPos.assign(std::size_t(N), 0);
        L.ColPos[0] = L.LeftChars;
        L.LastCol = 0;
        for (int32_t i = 1; i < N; ++i) {
            L.ColPos[std::size_t(i)] = L.ColPos[std::size_t(i - 1)] + L.ColWid[std::size_t(i - 1)] + 2;
            // The first column that would pass the right end of the line stops the loop, so it and
            // the ones after it are not printed. The first column is printed in any case.
            if (L.ColPos[std::size_t(i)] + L.ColWid[std::size_t(i)] > L.LineChars + L.LeftChars)
                break;
            L.LastCol = i;
        }

        L.prIndex();
        const int32_t rows = m_grid.Rows();
        for (int32_t row = 1; row < rows; ++row) {
            c.PosX = 0;
            const int32_t lines = L.LineCnt(row);
            for (int32_t k = 0; k < lines; ++k) {
                for (int32_t i = 0; i <= L.LastCol; ++i) {
                    const auto pieces = piecesOf(L.cellText(row, i), L.ColWid[std::size_t(i)]);
                    // Cells with fewer lines than the row's tallest print a blank on the remaining
                    // ones.
                    std::string text = std::size_t(k) < pieces.size() ? pieces[std::size_t(k)] : " ";
                    if (L.ColAlign[std::size_t(i)] != 'L')
                        text = L.align(text, L.ColWid[std::size_t(i)]);
                    c.PosX = L.W * L.ColPos[std::size_t(i)];
                    c.WriteText(text);
                }
                c.WriteParagraph(" ");
                L.NextLines = 0;
                // prLf(0) only tests for room. The page is turned in mid-row only while lines of
                // this row remain, and the row continues below the new heading.
                if (L.prLf(0) == 1 && k < lines - 1)
                    L.pageBreak();
            }
            const bool last = row == rows - 1;
            // Asking for the height of the whole next row moves it to a new page rather than
            // starting it where it would be split. After the last row no page is turned, so the
            // closing rule stays under the list.
            L.NextLines = last ? 0 : L.LineCnt(row + 1);
            if (L.prLf(1) == 1 && !last)
                L.pageBreak();
        }
        L.prLine();
        c.PosX = 0;
        c.PosY = 0;
    } catch (const std::exception&) {
        ErrMsg_Show(5001, 1, "frmPreview_FillView");
        c.AbortDoc();
        return;
    }
    if (s.PreviewHidden == 0 && squeezed)
        ErrMsg_Show(5101, 1, "frmPreview_FillView");
    c.EndDoc();
    if (s.PreviewHidden == 1)
        prtcommon::printDocument(c);
}
