#pragma once
// The rules behind the frame's joining and splitting of pages and its settings sheet, without
// their windows: which pages a join pairs and a split takes, in which order the page list is
// asked, what the white-ratio and slide-interval texts mean, and the attachment name of the mail
// page.
//
// Joining and splitting run against PageListOps, the few page-list calls they need; the frame
// hands the page-list view, the tests a list of their own. A run never shows anything: it returns
// the report the frame shows.

#include "viewcomp/frame/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostcimgi {

// ---- joining and splitting ---------------------------------------------------------------------

// Direction codes of MargeDivide.
inline constexpr int32_t kJoinTop = 2, kJoinBottom = 1, kJoinLeft = 4, kJoinRight = 3;
inline constexpr int32_t kSplitTopBottom = 1, kSplitLeftRight = 3;

// The join direction of the dialog's flags, the first set one in the order top, bottom, left,
// right; 0 when none is set.
int32_t joinDirection(bool top, bool bottom, bool left, bool right);
// The split direction: top and bottom first; 0 when neither is set.
int32_t splitDirection(bool topBottom, bool leftRight);

class PageListOps {
public:
    virtual ~PageListOps() = default;
    virtual int32_t pageCount() = 0;
    virtual bool isSelected(int32_t page) = 0;
    virtual bool hasMarks(int32_t page) = 0; // the page carries annotations
    virtual void saveUndo() = 0;             // an undo point of kind 1
    virtual void undo() = 0;
    // 0, or the page list's error. mode 1 joins a and b, 0 splits a (b is 0).
    virtual int32_t margeDivide(int32_t mode, int32_t direction, int32_t a, int32_t b) = 0;
    virtual void keepFirst(int32_t dropped, int32_t total) = 0;
    virtual void setCurrent(int32_t page) = 0;
};

// What a run leaves for the frame to report (message 0: nothing to report).
struct JoinSplitReport {
    const char* functionLabel = "";
    const char* pointLabel = "";
    int32_t message = 0;
};

struct JoinSplitResult {
    JoinSplitReport report;
    bool changed = false;  // the page list was changed (the views are to be refreshed)
    int32_t firstPage = 0; // the page that became the current one
};

// The test before the dialog: every chosen page (the selected ones, or all) must be free
// of annotations; the report of the first one that is not.
std::optional<JoinSplitReport> refuseMarkedPages(PageListOps& pages, bool allPages);

// Joins the chosen pages in pairs of two in page order (a last odd page stays), or splits each
// of them, after an undo point; then drops the source pages the page list moved to the end and
// makes the first chosen page the current one. A marked page met on the way undoes
// everything; a page-list failure ends the run with the pages done so far.
JoinSplitResult joinPages(PageListOps& pages, bool allPages, int32_t direction);
JoinSplitResult splitPages(PageListOps& pages, bool allPages, int32_t direction);

// ---- settings sheet ----------------------------------------------------------------------------

// The white ratio as the page shows it: "99.7%" for 997.
std::string whiteRatioText(int32_t white);
// The characters the edit takes: digits, "." and "%", at most 5 of them.
bool whiteRatioCharsAllowed(std::string_view text);
// The form a white ratio must have: "9" and a digit, then optionally "." or "%", a digit and "%".
bool whiteRatioFormatOk(std::string_view text);
// The ratio in tenths of a percent of a text that has the form ("95" and "95." are 950, "95.5%"
// 955); nothing for one that does not.
std::optional<int32_t> whiteRatioValue(std::string_view text);

// The slide interval of the edit's text (tenths of a second) in milliseconds; nothing for an empty
// text, one that starts with "0" or one with a character other than a digit.
std::optional<int32_t> slideTimeOf(std::string_view text);

// The attachment name the mail page shows for an output format choice: "(ファイル名)", then "_" and
// the start number with `digits` digits (3 to 10) when `serial` is 1, then "." and the extension.
std::string attachmentName(std::string_view extension, int32_t serial, int32_t digits, int32_t start);

// What the sheet's pages edit: copies of the frame's values, taken back only after OK. The mail
// page's check box goes back to the page list's mail record, which the frame keeps itself.
struct SheetValues {
    SCAN_OPTIONS options{};  // the temporary-file, reading and "other" pages
    LAUNCH_SETTING launch{}; // the launch page
    std::string TempFileName;
    int32_t SlideTime = 0, SlideLoop = 0;
};
SheetValues sheetValues(const ViewerSettings& s);
// After OK: every value the pages edit, the current launch record, the "\env" StopPoint, and the F_
// and L_ fields of the launch record into the entries the FTP and local entry numbers choose.
void takeSheetValues(ViewerSettings& s, const SheetValues& v);

} // namespace ostcimgi
