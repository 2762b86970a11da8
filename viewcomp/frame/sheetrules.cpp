// Joining and splitting pages through the page list, and the rules of the settings sheet's texts.
#include "viewcomp/frame/sheetrules.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace ostcimgi {

namespace {

// Shared by the test before a command and the tests inside the runs, so a page with marks gives
// the same report wherever it is found.
constexpr JoinSplitReport kMarkedPage{"OnCompose", "Poin_002", 1079};

// The cast matters because std::isdigit is undefined for negative values, which the bytes of
// Japanese text would be where char is signed.
bool isDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Takes the choice down before the run starts, because joining and splitting renumber the pages.
// Page numbers start at 1, so the vector has one extra entry and index 0 stays unused.
std::vector<bool> chosenPages(PageListOps& pages, bool allPages, int32_t count)
{
    std::vector<bool> chosen(size_t(count) + 1, false);
    for (int32_t i = 1; i <= count; ++i)
        chosen[size_t(i)] = allPages || pages.isSelected(i);
    return chosen;
}

// The end of a run: the pages the page list moved to the end go, the first chosen page becomes the
// current one.
void settle(PageListOps& pages, int32_t dropped, int32_t first, JoinSplitResult& r)
{
    pages.keepFirst(dropped, pages.pageCount());
    if (first > 0)
        pages.setCurrent(first);
    r.firstPage = first;
}

} // namespace

// The first button set wins, in the order top, bottom, left, right. The result is 0 when none is
// set.
int32_t joinDirection(bool top, bool bottom, bool left, bool right)
{
    return top ? kJoinTop : bottom ? kJoinBottom : left ? kJoinLeft : right ? kJoinRight : 0;
}

int32_t splitDirection(bool topBottom, bool leftRight)
{
    return topBottom ? kSplitTopBottom : leftRight ? kSplitLeftRight : 0;
}

// Looks through the pages without changing the list, so a command can be refused before any undo
// state is saved.
std::optional<JoinSplitReport> refuseMarkedPages(PageListOps& pages, bool allPages)
{
    const int32_t count = pages.pageCount();
    for (int32_t i = 1; i <= count; ++i)
        if ((allPages || pages.isSelected(i)) && pages.hasMarks(i))
            return kMarkedPage;
    return std::nullopt;
}

// Joins the chosen pages in pairs, in page order. With four pages all chosen it joins 1 with 2,
// then the old 3 and 4, which are now numbered 2 and 3. With an odd number the last chosen page
// has no partner and stays as it is.
JoinSplitResult joinPages(PageListOps& pages, bool allPages, int32_t direction)
{
    JoinSplitResult r;
    const int32_t count = pages.pageCount();
    const std::vector<bool> chosen = chosenPages(pages, allPages, count);
    pages.saveUndo();
    r.changed = true;
    // Each join takes one page out of the numbering before the pages that follow it.
    int32_t joins = 0, first = 0, pending = 0;
    for (int32_t i = 1; i <= count; ++i) {
        if (!chosen[size_t(i)])
            continue;
        const int32_t current = i - joins;
        // A page with marks takes back the whole run, including the joins already made, and settle
        // is skipped because there are no source pages left to remove.
        if (pages.hasMarks(current)) {
            pages.undo();
            r.report = kMarkedPage;
            return r;
        }
        if (first == 0)
            first = current;
        if (pending == 0) {
            pending = current;
            continue;
        }
        if (const int32_t error = pages.margeDivide(1, direction, pending, current); error != 0) {
            // The joins done so far stay; their source pages still go.
            r.report = {"OnCompose", "m_lpThumbView->MargeDivide", error};
            break;
        }
        ++joins;
        pending = 0;
    }
    // Two source pages per finished join are waiting at the end of the list, so two joins drop
    // four pages. A failed join is not counted.
    settle(pages, 2 * joins, first, r);
    return r;
}

JoinSplitResult splitPages(PageListOps& pages, bool allPages, int32_t direction)
{
    JoinSplitResult r;
    const int32_t count = pages.pageCount();
    const std::vector<bool> chosen = chosenPages(pages, allPages, count);
    pages.saveUndo();
    r.changed = true;
    // Each split adds one page after the page it split.
    int32_t splits = 0, first = 0;
    // The loop runs over the old numbers, and `splits` shifts them to the present ones. With three
    // pages all chosen, the pages to split are found at 1, 3 and 5.
    for (int32_t i = 1; i <= count; ++i) {
        if (!chosen[size_t(i)])
            continue;
        const int32_t current = i + splits;
        if (pages.hasMarks(current)) {
            pages.undo();
            r.report = kMarkedPage;
            return r;
        }
        if (first == 0)
            first = current;
        if (const int32_t error = pages.margeDivide(0, direction, current, 0); error != 0) {
            r.report = {"OnCompose", "m_lpThumbView->MargeDivide", error};
            break;
        }
        ++splits;
    }
    // A split has one source page, so as many pages are dropped as splits succeeded. After an
    // error the finished splits are kept.
    settle(pages, splits, first, r);
    return r;
}

// ---- settings sheet ----------------------------------------------------------------------------

std::string whiteRatioText(int32_t white)
{
    char text[32];
    // White is in tenths of a percent: 955 gives "95.5%" and 950 gives "95.0%".
    std::snprintf(text, sizeof text, "%d.%d%%", white / 10, white % 10);
    return text;
}

bool whiteRatioCharsAllowed(std::string_view text)
{
    // Tests characters and length alone, so unfinished texts such as "" or "9" pass and can be
    // typed on.
    if (text.size() > 5)
        return false;
    for (char c : text)
        if (!isDigit(c) && c != '.' && c != '%')
            return false;
    return true;
}

bool whiteRatioFormatOk(std::string_view text)
{
    // The ratio starts with 9 and a second digit, which keeps it between 90 and 99.9 percent.
    // "95", "95.", "95%", "95.5" and "95.5%" are accepted, while "9", "89" and "95.%" are not.
    if (text.size() < 2 || text.size() > 5 || text[0] != '9' || !isDigit(text[1]))
        return false;
    if (text.size() >= 3 && text[2] != '.' && text[2] != '%')
        return false;
    if (text.size() >= 4 && !isDigit(text[3]))
        return false;
    return text.size() < 5 || text[4] == '%';
}

std::optional<int32_t> whiteRatioValue(std::string_view text)
{
    if (!whiteRatioFormatOk(text))
        return std::nullopt;
    int32_t value = 0;
    // Collects the digits in front of the percent sign and skips the point. "95.5%" gives 955
    // directly, while "95%" gives 95 and is raised to 950 below.
    for (char c : text.substr(0, text.find('%')))
        if (isDigit(c))
            value = value * 10 + (c - '0');
    // Without tenths ("95", "95.", "95%") the number is whole percents.
    if (text.find('.') == std::string_view::npos || text.back() == '.')
        value *= 10;
    return value;
}

std::optional<int32_t> slideTimeOf(std::string_view text)
{
    // Leaves 1 to 99 as the valid numbers; a leading zero is refused, so "0" and "05" both fail.
    // "15" becomes 1500.
    if (text.empty() || text.size() > 2 || text[0] == '0')
        return std::nullopt;
    int32_t value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value * 100;
}

std::string attachmentName(std::string_view extension, int32_t serial, int32_t digits, int32_t start)
{
    std::string name = "(ファイル名)";
    // Serial 1 with 4 digits and start 1 adds "_0001". A digit count outside 3 to 10 adds just the
    // underscore, and any other serial adds nothing. The limit of 10 digits also keeps the number
    // well inside the buffer.
    if (serial == 1 && digits >= 3 && digits <= 10) {
        char number[32];
        std::snprintf(number, sizeof number, "_%0*d", int(digits), int(start));
        name += number;
    } else if (serial == 1) {
        name += "_";
    }
    name += ".";
    name += extension;
    return name;
}

SheetValues sheetValues(const ViewerSettings& s)
{
    SheetValues v;
    v.options = s.env.options;
    v.launch = s.launch;
    v.TempFileName.assign(s.TempFileName, strnlen(s.TempFileName, sizeof s.TempFileName));
    v.SlideTime = s.SlideTime;
    v.SlideLoop = s.SlideLoop;
    return v;
}

// Copies back the options by name, so the frame's other ones, such as the file paths and
// extensions, keep their present values. An option added to a page has to be added here as well.
void takeSheetValues(ViewerSettings& s, const SheetValues& v)
{
    SCAN_OPTIONS& o = s.env.options;
    o.CompBW = v.options.CompBW;
    o.CompGray = v.options.CompGray;
    o.CompColor = v.options.CompColor;
    std::memcpy(o.TmpPath, v.options.TmpPath, sizeof o.TmpPath);
    o.Close = v.options.Close;
    o.ScanDsp = v.options.ScanDsp;
    o.Twain = v.options.Twain;
    o.Mode = v.options.Mode;
    o.White = v.options.White;
    o.Keyword = v.options.Keyword;
    s.launch = v.launch;
    s.StopPoint = int32_t(v.launch.StopPoint);
    // The FTP and the local part of the launch record go to separately numbered entries. If both
    // numbers choose the same entry, each block fills only its own fields. A number that chooses
    // no entry gives null, and that part is skipped.
    if (LAUNCH_SETTING* f = launchEntry(s, s.numinfo[0])) {
        // Copies six consecutive 32-bit fields in one go, starting at F_CompTIFF. This relies on
        // their staying adjacent in LAUNCH_SETTING, as does the L_CompTIFF copy below.
        std::memcpy(&f->F_CompTIFF, &v.launch.F_CompTIFF, 6 * sizeof(uint32_t));
        std::memcpy(f->F_FileName, v.launch.F_FileName, sizeof f->F_FileName);
        std::memcpy(f->F_Folder, v.launch.F_Folder, sizeof f->F_Folder);
        std::memcpy(f->FtpAddress, v.launch.FtpAddress, sizeof f->FtpAddress);
        std::memcpy(f->FtpLogin, v.launch.FtpLogin, sizeof f->FtpLogin);
        std::memcpy(f->FtpPasswrd, v.launch.FtpPasswrd, sizeof f->FtpPasswrd);
        std::memcpy(f->FtpPort, v.launch.FtpPort, sizeof f->FtpPort);
    }
    if (LAUNCH_SETTING* l = launchEntry(s, s.numinfo[1])) {
        std::memcpy(&l->L_CompTIFF, &v.launch.L_CompTIFF, 6 * sizeof(uint32_t));
        std::memcpy(l->L_FileName, v.launch.L_FileName, sizeof l->L_FileName);
        std::memcpy(l->L_Folder, v.launch.L_Folder, sizeof l->L_Folder);
    }
    std::snprintf(s.TempFileName, sizeof s.TempFileName, "%s", v.TempFileName.c_str());
    s.SlideTime = v.SlideTime;
    s.SlideLoop = v.SlideLoop;
}

} // namespace ostcimgi
