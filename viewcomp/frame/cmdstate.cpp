// The frame's command rules: what each command needs to be enabled and what
// ticks it.
#include "viewcomp/frame/cmdstate.h"
#include "viewcomp/frame/tools.h"

#include <array>
#include <iterator>

namespace ostcimgi {
namespace {

// What a command needs, as bits of a rule.
enum Need : uint32_t {
    kNoShow = 1u << 0, // no slide show runs
    kViews = 1u << 1, // the layout shows the page view (not the page list only)
    kPages = 1u << 2, // the document has pages
    kBox = 1u << 3, // the page box does not show "0"
    kBoxIp = 1u << 4, // the same, asked in the image program only
    kIpPages1 = 1u << 5, // the image program: pages > 0; other hosts: always
    kIpPages2 = 1u << 6, // the image program: pages >= 2
    kIpPages3 = 1u << 7, // the image program: pages >= 3
    kPages2 = 1u << 8, // pages >= 2
    kScanning = 1u << 9, // scans can be shown
    kUndo = 1u << 10, // the page list can undo
    kTwoSelected = 1u << 11,
    kNotLast = 1u << 12, // current < pages
    kNotFirst = 1u << 13, // current >= 2
    kZoomInRoom = 1u << 14, // the page view's scale is at most 102399
    kZoomOutRoom = 1u << 15, // the page view's scale is above 1600
    kShowRuns = 1u << 16,
    kOneMark = 1u << 17, // exactly one annotation mark is selected
    kDesk = 1u << 18,
    kImaging = 1u << 19,
    kOcr = 1u << 20,
    kCard = 1u << 21,
    kColoredMark = 1u << 22, // a mark with a colour is selected (lines, marker, rectangles, note)
    kTextMark = 1u << 23, // a mark with a font is selected, or the text edit is open
    kWidthMark = 1u << 24, // a mark with a line width is selected (lines, hollow rectangle)
};

enum class Tick : uint8_t {
    None,
    Layout, // layout = a
    ZoomMode, // stored zoom mode = a
    Effective, // the page view's scale = a, its fit mode fixed, no automatic zoom
    Stored, // stored zoom = a or b (b != 0), stored mode fixed, no automatic zoom
    Auto, // automatic zoom with the stored mode fixed
    Tool, // the annotation tool = a
    Marks, // the annotation marks are shown
    Arrow, // the arrow style a of the selection or of new lines
};

struct Rule {
    uint32_t id;
    uint32_t needs;
    uint32_t plugin = 0; // an output bit whose plug-in must be there
    Tick tick = Tick::None;
    int32_t a = 0, b = 0;
};

constexpr uint32_t kZoomNeeds = kViews | kBox | kNoShow;
constexpr uint32_t kPageNeeds = kPages | kNoShow;
constexpr uint32_t kBoxedPageNeeds = kPages | kBox | kNoShow;

constexpr Rule kRules[] = {
    // Layouts.
    {32787, 0, 0, Tick::Layout, 2},
    {32788, 0, 0, Tick::Layout, 1},
    {32789, 0, 0, Tick::Layout, 3},
    // Zooms.
    {32793, kZoomInRoom | kViews | kPageNeeds},
    {32794, kZoomOutRoom | kViews | kPageNeeds},
    {32791, kViews | kPageNeeds, 0, Tick::ZoomMode, 2},
    {32790, kViews | kPageNeeds, 0, Tick::ZoomMode, 1},
    {32778, kZoomNeeds, 0, Tick::Effective, 6400},
    {32779, kZoomNeeds, 0, Tick::Effective, 12800},
    {32780, kZoomNeeds, 0, Tick::Effective, 19200},
    {32804, kViews | kBoxIp | kNoShow, 0, Tick::Stored, 1600, 1536},
    {32805, kViews | kBoxIp | kNoShow, 0, Tick::Stored, 3200, 3072},
    {32781, kZoomNeeds, 0, Tick::Stored, 25600},
    {32782, kZoomNeeds, 0, Tick::Stored, 38400},
    {32783, kZoomNeeds, 0, Tick::Stored, 51200},
    {32784, kZoomNeeds, 0, Tick::Stored, 76800},
    {32785, kZoomNeeds, 0, Tick::Stored, 102400},
    {32965, kViews | kBoxedPageNeeds, 0, Tick::Auto},
    // Page moves.
    {32795, kNotLast | kNoShow},
    {32828, kNotLast | kNoShow},
    {32796, kNotFirst | kNoShow},
    {32797, kNotFirst | kNoShow},
    // Rotations.
    {32802, kBoxedPageNeeds},
    {32803, kBoxedPageNeeds},
    {32806, kBoxedPageNeeds},
    {32811, kBoxedPageNeeds},
    {32812, kBoxedPageNeeds},
    {32814, kBoxedPageNeeds},
    {32941, kIpPages2 | kNoShow},
    {32942, kIpPages2 | kNoShow},
    {32943, kIpPages2 | kNoShow},
    {32944, kIpPages2 | kNoShow},
    // Sorting, insertion, closing, blank pages, selection, tones, folders,
    // deskew, monochrome.
    {32950, kIpPages3 | kNoShow},
    {32952, kIpPages3 | kNoShow},
    {32953, kIpPages3 | kNoShow},
    {32815, kIpPages1 | kNoShow},
    {32817, kIpPages1 | kNoShow},
    {32819, kIpPages1 | kNoShow},
    {32821, kIpPages1 | kNoShow},
    {32823, kIpPages1 | kNoShow},
    {32826, kIpPages1 | kNoShow},
    {32827, kIpPages1 | kNoShow},
    {32947, kIpPages1 | kNoShow},
    {32949, kIpPages1 | kNoShow},
    {32981, kIpPages1 | kNoShow},
    {33018, kIpPages1 | kNoShow},
    // Scanning.
    {32775, kScanning | kPageNeeds},
    {32816, kScanning | kPageNeeds},
    {32776, kScanning | kNoShow},
    {32777, kScanning | kNoShow},
    // Deleting, adding, saving, opening, settings.
    {32786, kPageNeeds},
    {32799, kPageNeeds},
    {32800, kPageNeeds},
    {32807, kPageNeeds},
    {32809, kPageNeeds},
    {32810, kPageNeeds},
    {32798, kNoShow},
    {32820, kNoShow},
    {32822, kNoShow},
    {32824, kNoShow},
    {32825, kNoShow},
    {32925, kNoShow},
    {32951, kNoShow},
    // Outputs.
    {32792, kPageNeeds, kPluginPrint},
    {32948, kBoxedPageNeeds},
    {32801, kPageNeeds, kPluginFtp},
    {32808, kPageNeeds, kPluginFtp},
    {32818, kPageNeeds, kPluginMail},
    {32938, kPageNeeds, kPluginMail},
    {32926, kPageNeeds, kPluginFax},
    {32940, kPageNeeds, kPluginFax},
    {57643, kUndo | kNoShow},
    // Selection, noise removal, the desk, joining and splitting, hand-over to
    // programs.
    {32960, kBoxedPageNeeds},
    {32961, kBoxedPageNeeds},
    {32963, kBoxedPageNeeds},
    {32962, kBoxedPageNeeds | kDesk},
    {32946, kBoxedPageNeeds | kDesk},
    {32964, kTwoSelected | kNoShow},
    {32977, kPages2 | kNoShow},
    {32966, kBoxedPageNeeds},
    {32978, kPages | kBoxIp | kNoShow},
    {32919, kPageNeeds | kImaging},
    {32922, kPageNeeds | kImaging},
    {32920, kPageNeeds | kOcr},
    {32923, kPageNeeds | kOcr},
    {32921, kPageNeeds | kCard},
    {32924, kPageNeeds | kCard},
    // The slide show.
    {32967, kIpPages2 | kNoShow},
    {32968, kIpPages2 | kNoShow},
    {32970, kIpPages2 | kNoShow},
    {32971, kIpPages2 | kNoShow},
    {32969, kShowRuns},
    // Annotation tools, showing the marks and their stacking: they draw what a
    // print plug-in
    // prints, so they need one.
    {32990, kPageNeeds, kPluginPrint, Tick::Tool, 1000},
    {32995, kPageNeeds, kPluginPrint, Tick::Tool, 1},
    {32992, kPageNeeds, kPluginPrint, Tick::Tool, 2},
    {32994, kPageNeeds, kPluginPrint, Tick::Tool, 4},
    {32993, kPageNeeds, kPluginPrint, Tick::Tool, 8},
    {32991, kPageNeeds, kPluginPrint, Tick::Tool, 16},
    {32905, kPageNeeds, kPluginPrint, Tick::Tool, 18},
    {32906, kPageNeeds, kPluginPrint, Tick::Tool, 19},
    {32907, kPageNeeds, kPluginPrint, Tick::Tool, 23},
    {32908, kPageNeeds, kPluginPrint, Tick::Tool, 24},
    {33005, kPageNeeds, kPluginPrint, Tick::Tool, 1010},
    {32980, kPageNeeds, kPluginPrint, Tick::Marks},
    {32914, kPageNeeds | kOneMark, kPluginPrint},
    {32913, kPageNeeds | kOneMark, kPluginPrint},
    {32915, kPageNeeds | kOneMark, kPluginPrint},
    {32916, kPageNeeds | kOneMark, kPluginPrint},
    // The selection's own colour, font and line width, by the kinds selected.
    {33000, kColoredMark},
    {61210, kTextMark},
    {33001, kWidthMark},
    // Arrow styles: of the selected lines, or of new lines with nothing selected.
    {32833, 0, 0, Tick::Arrow, 0},
    {32834, 0, 0, Tick::Arrow, 1},
    {32835, 0, 0, Tick::Arrow, 2},
    {32836, 0, 0, Tick::Arrow, 3},
};

constexpr auto kIds = [] {
    std::array<uint32_t, std::size(kRules)> ids{};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = kRules[i].id;
    return ids;
}();

uint32_t metNeeds(const FrameState& s)
{
    const bool ip = s.imageProgramHost;
    const auto bit = [](bool on, uint32_t b) { return on ? b : 0u; };
    return bit(!s.showRunning, kNoShow) | bit(s.layout != 2, kViews) | bit(s.pages > 0, kPages) | bit(s.box, kBox) |
        bit(!ip || s.box, kBoxIp) | bit(!ip || s.pages > 0, kIpPages1) | bit(!ip || s.pages >= 2, kIpPages2) |
        bit(!ip || s.pages >= 3, kIpPages3) | bit(s.pages >= 2, kPages2) | bit(s.scanning, kScanning) |
        bit(s.canUndo, kUndo) | bit(s.selected >= 2, kTwoSelected) | bit(s.current < s.pages, kNotLast) |
        bit(s.current >= 2, kNotFirst) | bit(s.effectiveScale <= 102399, kZoomInRoom) |
        bit(s.effectiveScale > 1600, kZoomOutRoom) | bit(s.showRunning, kShowRuns) |
        bit(s.selectedMarks == 1, kOneMark) | bit(s.deskProgram, kDesk) | bit(s.imagingProgram, kImaging) |
        bit(s.ocrProgram, kOcr) | bit(s.cardProgram, kCard) | bit((s.selectedKinds & 0x3Fu) != 0, kColoredMark) |
        bit((s.selectedKinds & 0x1D0u) != 0 || s.editOpen, kTextMark) | bit((s.selectedKinds & 0x23u) != 0, kWidthMark);
}

CommandState arrowState(int32_t style, const FrameState& s)
{
    static const MarkSelection none;
    return arrowCommandState(style, s.marks ? *s.marks : none, s.newLineArrow);
}

bool ticked(const Rule& r, const FrameState& s)
{
    switch (r.tick) {
    case Tick::None: return false;
    case Tick::Layout: return s.layout == r.a;
    case Tick::ZoomMode: return s.zoomMode == r.a;
    case Tick::Effective: return s.effectiveScale == r.a && s.fitMode == 0 && !s.autoZoom;
    case Tick::Stored:
        return (s.zoomScale == r.a || (r.b != 0 && s.zoomScale == r.b)) && s.zoomMode == 0 && !s.autoZoom;
    case Tick::Auto: return s.autoZoom && s.zoomMode == 0;
    case Tick::Tool: return s.tool == r.a;
    case Tick::Marks: return s.marksShown;
    case Tick::Arrow: return arrowState(r.a, s).checked;
    }
    return false;
}

} // namespace

std::optional<CommandUi> commandUi(uint32_t id, const FrameState& state)
{
    for (const Rule& r : kRules) {
        if (r.id != id)
            continue;
        CommandUi ui;
        ui.enabled = (metNeeds(state) & r.needs) == r.needs && (r.plugin == 0 || (state.plugins & r.plugin) != 0);
        if (r.tick == Tick::Arrow)
            ui.enabled = arrowState(r.a, state).enabled;
        ui.check = ticked(r, state) ? 1 : 0;
        return ui;
    }
    return std::nullopt;
}

std::span<const uint32_t> ruledCommands() { return kIds; }

bool propertyCommandsWanted(const FrameState& state) { return state.selectedMarks > 0 || state.editIndex != 0; }

} // namespace ostcimgi
