// The print data file writers: TableSave (labels), TableSave2 (postcards), TableSave3 (card
// images), and the load's dispatch to the layouts.
#include "card/printing/prtpreview.h"

#include "card/database/kpdb_images.h"
#include "card/frame/errmsg.h"
#include "card/frame/fileio.h"
#include "card/frame/kankyou.h"
#include "card/frame/strcmn.h"
#include "card/output/cardexport.h"
#include "card/printing/prtsettings.h"
#include "card/q7rmcadr/q7rmcadr.h"
#include "platform/paths/paths.h"
#include "platform/print/printctl.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A failure of a writer: the message 5018 follows.
struct WriteFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws for a value that has no such form; the writers catch it and report message 5018.
std::string cp932(const std::string& utf8)
{
    auto bytes = kv::text::toCp932(utf8);
    if (!bytes)
        throw WriteFailure("a value without a code page 932 form");
    return *bytes;
}

std::string fromCp932Buffer(const char* buffer)
{
    auto text = kv::text::fromCp932(buffer);
    return text ? *text : std::string();
}

// The conversion buffer of the address library, shared by the writers and never cleared before
// a conversion (the library writes a whole text or nothing).
char g_convBuffer[258];
// Passed to Card_Part() for its separate parts; splitAddress() takes its result from g_convBuffer
// alone.
char g_partBuffers[3][122];

// The cell text without CR LF pairs; TABs and other line breaks become blanks so that the value
// stays one item on one line.
std::string cleaned(const std::string& text)
{
    std::string out = StrCmn_DelCr(text);
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return out;
}

// Counts UTF-8 characters by their lead byte, so a cut does not fall inside one. The final min
// covers a text that ends in the middle of a character.
std::string firstChars(const std::string& text, std::size_t n)
{
    std::size_t i = 0, chars = 0;
    while (i < text.size() && chars < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        ++chars;
    }
    return text.substr(0, std::min(i, text.size()));
}

// Converts the value through Card_Conv() in the given mode. If the library returns anything but 0,
// the value comes back unchanged, and done tells the caller which case it was.
std::string converted(int32_t mode, const std::string& value, bool* done = nullptr)
{
    const std::string in = cp932(value);
    const int32_t r = Card_Conv(mode, in.c_str(), g_convBuffer);
    if (done)
        *done = r == 0;
    return r == 0 ? fromCp932Buffer(g_convBuffer) : value;
}

// The address as lines joined by single TABs; failure text when the library does not split it.
std::string splitAddress(const std::string& address, int32_t mode, const std::string& failureText)
{
    // Cleared so that nothing of an earlier conversion is read as part of this address.
    std::memset(g_convBuffer, 0, sizeof g_convBuffer);
    std::memset(g_partBuffers, 0, sizeof g_partBuffers);
    const std::string in = cp932(address);
    if (Card_Part(in.c_str(), g_partBuffers[0], g_partBuffers[1], g_partBuffers[2], g_convBuffer, mode) != 0)
        return failureText;
    const std::string lines = fromCp932Buffer(g_convBuffer);
    std::vector<std::string> parts;
    std::size_t s = 0;
    for (;;) {
        // npos is the largest size_t, so min gives the nearer of the two kinds of blank, or npos
        // when neither is left.
        std::size_t half = lines.find(' ', s), full = lines.find("　", s);
        const std::size_t space = std::min(half, full);
        // A line counts only with a blank after it, and two blanks in a row end the list: "A B  C"
        // gives "A" and "B".
        if (space == std::string::npos || space == s)
            break;
        parts.push_back(lines.substr(s, space - s));
        s = space + (space == full ? 3 : 1);
    }
    // A split that gives no line: the address is written as one line, as when it is refused.
    if (parts.empty())
        return failureText;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "\t" : "") + parts[i];
    return out;
}

// Creates the print data file exclusively in the private temporary folder.
int createDataFile(std::string& path)
{
    const fs::path dir = kv::paths::tempDir();
    if (dir.empty())
        return -1;
    std::string pattern = (dir / "~kvcdprtXXXXXX.txt").string();
    // mkstemps replaces the six X and creates the file under a new name; 4 is the length of the
    // suffix ".txt". The caller's path is set only on success.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd >= 0)
        path = pattern;
    return fd;
}

// write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on from
// the bytes done. A return of 0 counts as failure, which keeps it from running forever.
bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// Writes the lines (UTF-8) as the print data file. The path, or empty after message 5018 with
// the procedure name.
std::string writeDataFile(const std::vector<std::string>& lines, const char* procName)
{
    std::string path;
    const int fd = createDataFile(path);
    if (fd < 0) {
        ErrMsgInsert = path;
        ErrMsg_Show(5018, 1, procName);
        return {};
    }
    bool ok = true;
    try {
        // Everything is converted before the first byte is written, so an unconvertible line fails
        // before any output.
        std::string bytes;
        for (const std::string& line : lines)
            bytes += cp932(line) + "\r\n";
        ok = writeAll(fd, bytes);
    } catch (const WriteFailure&) {
        ok = false;
    }
    // close can report a write error late, so its result counts. It stands first because && would
    // otherwise skip it after an earlier failure and leave the descriptor open.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        // Names and addresses of the job: no partial file stays behind.
        std::error_code ec;
        fs::remove(path, ec);
        ErrMsgInsert = path;
        ErrMsg_Show(5018, 1, procName);
        return {};
    }
    return path;
}

// The card of a grid row named for the user.
std::string cardOfRow(const PrintGrid& grid, int32_t row)
{
    // Grid row 1 belongs to ids[0], as row 0 holds the headings. A missing id, or one that is not
    // a whole 32-bit number, falls back to the row number, for example "行 5".
    const std::string id = std::size_t(row - 1) < grid.ids.size() ? grid.ids[std::size_t(row - 1)] : "";
    char* end = nullptr;
    errno = 0;
    const long value = id.empty() ? 0 : std::strtol(id.c_str(), &end, 10);
    if (id.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return "行 " + std::to_string(row);
    return ExportCardLabel(int32_t(value));
}

// The first of the row's cells (grid columns) holding a character the print data file cannot
// hold; false when every one can be written.
bool unprintableCell(const PrintGrid& grid, int32_t row, const std::vector<int32_t>& cols,
                     std::vector<ExportSkippedCard>& skipped)
{
    // The cleaned text is tested, since that is what gets written. The first hit ends the search,
    // so a row adds at most one entry to skipped.
    for (int32_t col : cols) {
        const std::string cell = cleaned(grid.text(row, col));
        if (!cell.empty() && !kv::text::cp932Length(cell)) {
            skipped.push_back({cardOfRow(grid, row), grid.text(0, col)});
            return true;
        }
    }
    return false;
}

// Names the cards left out of the job; false when none is left to print.
bool reportUnprintable(const std::vector<ExportSkippedCard>& skipped, std::size_t printed)
{
    if (skipped.empty())
        return true;
    kv::ui::messageBox(
        ExportSkippedText(skipped, printed ? "次の名刺には印刷できない文字 (シフトJIS にない文字) があるため、"
                                             "印刷から外しました。ほかの名刺は印刷します。"
                                           : "次の名刺には印刷できない文字 (シフトJIS にない文字) があるため、"
                                             "印刷できません。"),
        AppTitle, MB_OK | MB_ICONEXCLAMATION);
    return printed > 0;
}

} // namespace

// Index 0 to 4 selects the honorific, for example 1 gives "殿"; anything outside gives an empty
// text.
std::string PreviewBuilder::AddrMrSet(int16_t index)
{
    static const char* const kHonorifics[] = {"様", "殿", "御中", "行", "宛"};
    return index >= 0 && index < 5 ? kHonorifics[index] : "";
}

// Writes one line per grid row for kind 1, each chosen item followed by TAB TAB. Returns 1 with
// PrtFilePath set, or 0 for another kind, after a failure or when all cards were left out. Rows
// with a character outside the code page are skipped and named to the user afterwards.
int16_t PreviewBuilder::TableSave()
{
    PrintSettingsRecord& s = PrintSettings();
    s.RabelNameLine = 0;
    if (s.PrtKind != 1)
        return 0;
    s.WorkItemIds = s.PrtItemIds;
    s.WorkItemCount = s.PrtItemCount;
    std::vector<std::string> lines;
    std::vector<ExportSkippedCard> skipped;
    std::vector<int32_t> printedCols;
    // Item id n belongs to grid column n + 1. At most 32 items are used, and ids above 100 have no
    // column and come out as a blank.
    for (int32_t k = 0; k < std::min<int32_t>(s.WorkItemCount, 32); ++k)
        if (s.WorkItemIds[std::size_t(k)] >= 0 && s.WorkItemIds[std::size_t(k)] <= 100)
            printedCols.push_back(s.WorkItemIds[std::size_t(k)] + 1);
    try {
        for (int32_t row = 1; row < m_grid.Rows(); ++row) {
            if (unprintableCell(m_grid, row, printedCols, skipped))
                continue;
            std::string line;
            for (int32_t k = 0; k < std::min<int32_t>(s.WorkItemCount, 32); ++k) {
                const int32_t id = s.WorkItemIds[std::size_t(k)];
                std::string item = " ";
                const std::string cell = id > 100 ? std::string() : m_grid.text(row, id + 1);
                if (!cell.empty()) {
                    // An id outside 0 to 31 with text in its cell has no column kind; it ends the
                    // whole job with message 5018.
                    if (id < 0 || id > 31)
                        throw WriteFailure("an item outside the column kinds");
                    const int32_t kind = ColType()[std::size_t(id)];
                    std::string v = cleaned(cell);
                    // Kind 7 is cut to 60 characters before it is split as an address, and kind 1
                    // to 20 before conversion, so the honorific added below does not count towards
                    // the limit.
                    if (kind == 7)
                        v = firstChars(v, 60);
                    else if (kind == 1)
                        v = converted(2, firstChars(v, 20));
                    else if (kind == 3)
                        v = converted(2, v);
                    else if (kind == 4 || kind == 5)
                        v = converted(0, v);
                    if (!v.empty()) {
                        if (kind == 1) {
                            item = v + "　" + AddrMrSet(s.RabelHonor);
                            // The one-based place of the name item, which Build() passes on to
                            // RabelPrint(); it stays 0 if no name is written.
                            s.RabelNameLine = int16_t(k + 1);
                        } else if (kind == 7) {
                            item = splitAddress(v, 0, v);
                        } else {
                            item = v;
                        }
                    }
                }
                line += item + "\t\t";
            }
            lines.push_back(std::move(line));
        }
    } catch (const WriteFailure&) {
        ErrMsgInsert.clear();
        ErrMsg_Show(5018, 1, "frmPreview_TableSave");
        return 0;
    }
    if (!reportUnprintable(skipped, lines.size()))
        return 0;
    const std::string path = writeDataFile(lines, "frmPreview_TableSave");
    if (path.empty())
        return 0;
    PrtFilePath = path;
    return 1;
}

// Writes one line of 13 items per card: 0 to 5 come from the grid row, 6 to 12 from the chosen
// sender. An item that is empty or switched off stays a single blank, so the others keep their
// positions. The return values are those of TableSave().
int16_t PreviewBuilder::TableSave2()
{
    const PrintSettingsRecord& s = PrintSettings();
    const ListColumnsRecord& c = ListColumns();
    // The mode for direction-dependent conversions and the address split: HagakiDirect 0 gives 1,
    // any other value 0.
    const int32_t d = s.HagakiDirect == 0 ? 1 : 0;
    const int n = s.HagakiUser;
    // Senders 1 to 3 use index 0 to 2. Any other number gives 3, still inside the four-element
    // arrays, and present() then answers false because it tests n first.
    const std::size_t u = n >= 1 && n <= 3 ? std::size_t(n - 1) : 3;
    auto present = [&](const std::array<std::string, 4>& field, int16_t box) {
        return n >= 1 && n <= 3 && !field[u].empty() && box == 1;
    };
    std::vector<std::string> lines;
    std::vector<ExportSkippedCard> skipped;
    std::vector<int32_t> printedCols;
    // A column number of 0 means that the field is not assigned.
    for (int i = 0; i < 6; ++i)
        if (c.HagakiCols[std::size_t(i)])
            printedCols.push_back(c.HagakiCols[std::size_t(i)]);
    try {
        for (int32_t row = 1; row < m_grid.Rows(); ++row) {
            if (unprintableCell(m_grid, row, printedCols, skipped))
                continue;
            std::vector<std::string> items(13, " ");
            auto cell = [&](int i) { return c.HagakiCols[std::size_t(i)] ? m_grid.text(row, c.HagakiCols[std::size_t(i)]) : std::string(); };
            if (!cell(0).empty())
                items[0] = converted(3, cleaned(cell(0)));
            if (c.HagakiCols[1]) {
                // The split gets at most 60 characters, but the fallback text is the whole
                // address.
                const std::string whole = cleaned(cell(1));
                const std::string cut = firstChars(whole, 60);
                if (!cut.empty())
                    items[1] = splitAddress(cut, d, whole);
            }
            if (s.HgkComp == 1 && !cell(2).empty())
                items[2] = converted(2, cleaned(cell(2)));
            if (s.HgkPost == 1 && !cell(3).empty())
                items[3] = converted(d, cleaned(cell(3)));
            if (s.HgkTitle == 1 && !cell(4).empty())
                items[4] = converted(d, cleaned(cell(4)));
            if (!cell(5).empty())
                items[5] = converted(2, firstChars(cleaned(cell(5)), 20)) + "　" + AddrMrSet(s.HagakiHonor);
            // The sender's values do not pass through unprintableCell(); one without a code page
            // 932 form throws and ends the whole job.
            if (present(s.UserZip, 1))
                items[6] = converted(3, cleaned(s.UserZip[u]));
            if (present(s.UserAddr, 1)) {
                const std::string cut = firstChars(cleaned(s.UserAddr[u]), 60);
                if (!cut.empty())
                    items[7] = splitAddress(cut, d, cleaned(s.UserAddr[u]));
            }
            if (present(s.UserComp, s.HgkUsrComp))
                items[8] = converted(2, cleaned(s.UserComp[u]));
            if (present(s.UserPost, s.HgkUsrPost))
                items[9] = converted(d, cleaned(s.UserPost[u]));
            if (present(s.UserTitle, s.HgkUsrTitle))
                items[10] = converted(d, cleaned(s.UserTitle[u]));
            if (present(s.UserName, 1))
                items[11] = converted(2, firstChars(cleaned(s.UserName[u]), 20));
            if (present(s.UserTel, s.HgkUsrTel)) {
                // The prefix goes in front of a converted number only; one the library refused is
                // written as it is.
                bool done = false;
                const std::string tel = converted(d, cleaned(s.UserTel[u]), &done);
                items[12] = done ? "ＴＥＬ　" + tel : tel;
            }
            std::string line;
            for (const std::string& item : items)
                line += item + "\t\t";
            lines.push_back(std::move(line));
        }
    } catch (const WriteFailure&) {
        ErrMsgInsert.clear();
        ErrMsg_Show(5018, 1, "frmPreview_TableSave2");
        return 0;
    }
    if (!reportUnprintable(skipped, lines.size()))
        return 0;
    const std::string path = writeDataFile(lines, "frmPreview_TableSave2");
    if (path.empty())
        return 0;
    PrtFilePath = path;
    return 1;
}

// Writes the image path of each card, one per line, for kind 3. Returns 1 with the file written, 0
// for another kind or after a failure, and -1 after message 5112 when no path was found.
int16_t PreviewBuilder::TableSave3()
{
    PrintSettingsRecord& s = PrintSettings();
    s.RabelNameLine = 0;
    if (s.PrtKind != 3)
        return 0;
    std::vector<std::string> lines;
    for (int32_t row = 1; row < m_grid.Rows(); ++row) {
        const std::string id = std::size_t(row - 1) < m_grid.ids.size() ? m_grid.ids[std::size_t(row - 1)] : "";
        if (id.empty())
            continue;
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(id.c_str(), &end, 10);
        if (*end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
            ErrMsgInsert.clear();
            ErrMsg_Show(5018, 1, "frmPreview_TableSave3");
            return 0;
        }
        const std::string path = GetImageFullPath(int32_t(value));
        std::string found;
        // A card whose image is not found is passed over without a message of its own.
        if (FileIo_Dir(std::string(kv::text::trim(path)), 0, found) == 0)
            lines.push_back(path);
    }
    if (lines.empty()) {
        ErrMsg_Show(5112, 0, "frmPreview_TableSave3");
        return -1;
    }
    const std::string path = writeDataFile(lines, "frmPreview_TableSave3");
    if (path.empty())
        return 0;
    PrtFilePath = path;
    return 1;
}

// Runs the writer and then the layout for the print kind; for kinds 1 to 3 the layout runs only
// when the writer returned 1. Kind 0 uses no data file, so there is nothing to remove at the end.
void PreviewBuilder::Build()
{
    PrintSettingsRecord& s = PrintSettings();
    // Emptied first, so that the removal at the end cannot hit a file of an earlier run.
    PrtFilePath.clear();
    switch (s.PrtKind) {
    case 0:
        // The list page setup the preview window applies before the layout.
        vsPrinter1.setFontName(s.PrtFontName);
        vsPrinter1.setFontSize(s.PrtFontSize);
        vsPrinter1.FontBold = s.PrtFontBold != 0;
        vsPrinter1.FontItalic = s.PrtFontItalic != 0;
        vsPrinter1.FontUnderline = false;
        // Margins in twips, 1440 to the inch: 720 is 12.7 mm and 1080 is 19.05 mm.
        vsPrinter1.MarginTop = 720;
        vsPrinter1.MarginBottom = 1080;
        vsPrinter1.MarginLeft = s.PrtOrient == 0 ? 720 : 360;
        vsPrinter1.MarginRight = 360;
        vsPrinter1.FooterText = s.ListNoPageNo ? "" : "|- %d -";
        vsPrinter1.HeaderText = s.ListTitleLen > 0 ? s.ListTitle : "";
        FillView();
        break;
    case 1:
        if (TableSave() == 1)
            RabelPrint(s.RabelNameLine, PrtFilePath);
        break;
    case 2:
        if (TableSave2() == 1)
            HagakiPrint();
        break;
    case 3: {
        const int16_t r = TableSave3();
        if (r == 1)
            ImagePrint(s.RabelNameLine, PrtFilePath);
        else if (r == -1)
            s.PreviewHidden = 1;
        break;
    }
    default:
        break;
    }
    // The file serves the layout call above and may hold names and addresses, so it does not
    // outlast the build.
    if (!PrtFilePath.empty()) {
        std::error_code ec;
        fs::remove(PrtFilePath, ec);
    }
}
