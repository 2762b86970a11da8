#pragma once
// The annotation tools of the frame and the stamps of the stamp tool.
//
// The frame never touches marks: it reads and writes the page view's properties (IImageView `GetProperty` /
// `SetProperty`, each an id with a buffer of exactly the property's size), asks the page view to apply one of
// them to the selected marks (`ApplyProperty`) and moves the selected mark in the stacking order
// (`ChangeZOrder`). A refused read leaves the caller's preset value.
//
// Pure rules (no window layer, tested directly): the property sizes, the command tables, the initial values of
// the selection's colour, font and width dialogs, the arrow commands' states, the line width dialog's values,
// the stamp record `STAMP_INFO` with its list operations and its registry storage, and `CompactPath`.
//
// Stamps in the registry, under the viewer's per-user key followed by "\Stamp": "Stamp0" to "Stamp31"
// (REG_BINARY, the 344-byte records, slots from the stamp count on are deleted) and "StampSelIndex"
// (REG_DWORD). The frame loads them into every new page view, so the stamps a user defined are there again
// after a restart.

#include "viewcomp/frame/ostcimgi.h"

#include "imaging/plugins/annotblock/annotblock.h"
#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QMenu;

namespace kv::ui::mfc {
class FrameWnd;
class Wnd;
} // namespace kv::ui::mfc

namespace ostcimgi {

// ---- page view properties ---------------------------------------------------------------------------
inline constexpr int32_t PROP_SHOW_MARKS = 1;
inline constexpr int32_t PROP_TOOL = 2;
inline constexpr int32_t PROP_LINE_COLOR = 3;
inline constexpr int32_t PROP_MARKER_COLOR = 4;
inline constexpr int32_t PROP_NOTE_BACK_COLOR = 5;
inline constexpr int32_t PROP_RECT_COLOR = 6;
inline constexpr int32_t PROP_FILLED_COLOR = 7;
inline constexpr int32_t PROP_NOTE_TEXT_COLOR = 8;
inline constexpr int32_t PROP_TEXT_COLOR = 9;
inline constexpr int32_t PROP_FILE_TEXT_COLOR = 10;
inline constexpr int32_t PROP_CUSTOM_COLORS = 11;
inline constexpr int32_t PROP_SELECTION_COLOR = 12;
inline constexpr int32_t PROP_NOTE_FONT = 13;
inline constexpr int32_t PROP_TEXT_FONT = 14;
inline constexpr int32_t PROP_FILE_TEXT_FONT = 15;
inline constexpr int32_t PROP_LINE_WIDTH = 16;
inline constexpr int32_t PROP_FREEHAND_WIDTH = 17;
inline constexpr int32_t PROP_RECT_WIDTH = 18;
inline constexpr int32_t PROP_SEL_LINE_WIDTH = 19;
inline constexpr int32_t PROP_SEL_FREEHAND_WIDTH = 20;
inline constexpr int32_t PROP_SEL_RECT_WIDTH = 21;
inline constexpr int32_t PROP_STAMPS = 22;
inline constexpr int32_t PROP_STAMP_COUNT = 23;
inline constexpr int32_t PROP_STAMP_INDEX = 24;
inline constexpr int32_t PROP_VALUE25 = 25;
inline constexpr int32_t PROP_SEL_COUNT = 26;
inline constexpr int32_t PROP_SEL_INDEXES = 27;
inline constexpr int32_t PROP_SEL_MARKS = 28;
inline constexpr int32_t PROP_MARK_COUNT = 29;
inline constexpr int32_t PROP_EDIT_INDEX = 30;
inline constexpr int32_t PROP_EDIT_OPEN = 31;
// The selected-kind flags: 32 freehand line, 33 straight line, 34 marker, 35 filled rectangle, 36 note, 37
// hollow rectangle, 38 typed text, 39 text stamp, 40 text from a file.
inline constexpr int32_t PROP_SEL_FLAGS = 32;
inline constexpr int32_t PROP_SEL_ARROW = 41;
inline constexpr int32_t PROP_ARROW = 42;
inline constexpr int32_t PROP_EDIT_FONT = 43;

// What `ApplyProperty` applies to the selected marks.
inline constexpr int32_t APPLY_COLOR = 3;
inline constexpr int32_t APPLY_WIDTH = 4;
inline constexpr int32_t APPLY_ARROW = 5;
inline constexpr int32_t APPLY_FONT = 6;

inline constexpr int32_t kMaxSelection = 128;
inline constexpr int32_t kMaxStamps = 32;

// The size in bytes of a property, 0 for an id outside the table. The selection's marks (28) are pointers, one
// per editable mark, so that property is pointer-sized per entry.
int32_t propertySize(int32_t id);

// Reads a property into `buffer`, which keeps its preset when the size is not the property's or the page view
// refuses: true when read.
bool readProperty(IImageView* view, int32_t id, void* buffer, int32_t size);
bool writeProperty(IImageView* view, int32_t id, const void* buffer, int32_t size);
template <class T>
bool readProperty(IImageView* view, int32_t id, T& value)
{
    return readProperty(view, id, &value, int32_t(sizeof value));
}
template <class T>
bool writeProperty(IImageView* view, int32_t id, const T& value)
{
    return writeProperty(view, id, &value, int32_t(sizeof value));
}

// ---- commands ---------------------------------------------------------------------------------------
inline constexpr int32_t kToolSelect = 1000;
inline constexpr int32_t kToolStamp = 19;
inline constexpr UINT ID_SHOW_MARKS = 32980;
inline constexpr UINT ID_SELECTION_COLOR = 33000;
inline constexpr UINT ID_SELECTION_FONT = 61210;
inline constexpr UINT ID_SELECTION_WIDTH = 33001;
inline constexpr UINT ID_STAMPS = 32917;

struct ToolCommand {
    UINT id;
    const char* name; // the tool tip
    int32_t tool;
};
std::span<const ToolCommand> toolCommands();
// The tool value of a tool command, 0 for another command.
int32_t toolOfCommand(UINT id);

struct DefaultColorCommand {
    UINT id;
    int32_t property;
    const char* caption;
};
std::span<const DefaultColorCommand> defaultColorCommands();

struct DefaultFontCommand {
    UINT id;
    int32_t font, color;
};
std::span<const DefaultFontCommand> defaultFontCommands();

struct CommandValue {
    UINT id;
    int32_t value;
};
// Default widths (command, property), arrow styles (command, style) and stacking (command, the `ChangeZOrder`
// argument).
std::span<const CommandValue> defaultWidthCommands();
std::span<const CommandValue> arrowCommands();
std::span<const CommandValue> stackingCommands();

// ---- colours and fonts ------------------------------------------------------------------------------
inline COLORREF colorOf(const RGBQUAD& q)
{
    return COLORREF(q.rgbRed) | COLORREF(q.rgbGreen) << 8 | COLORREF(q.rgbBlue) << 16;
}

// A font as the font dialogs leave it: an empty face name becomes "System", a height of 0 -19.
void settleChosenFont(LOGFONTA& font);

// ---- the selection ----------------------------------------------------------------------------------
// The selected marks as the page view gives them (properties 26, 27 and 28).
struct MarkSelection {
    int32_t count = 0;
    int32_t indexes[kMaxSelection]{};
    ANNOT_MARK* marks[kMaxSelection]{};
    // The i-th selected mark in selection order; nullptr for an index outside the list, which ends every walk
    // over the selection as a missing mark does.
    const ANNOT_MARK* selected(int32_t i) const;
    int32_t size() const { return count < 0 ? 0 : count > kMaxSelection ? kMaxSelection : count; }
};
MarkSelection readSelection(IImageView* view);

// The colour dialog's start: the first selected mark with a colour (a note's background, the colour of markers,
// lines and rectangles), else black.
COLORREF selectionColor(const MarkSelection& selection);
// The font dialog's start: the first selected text mark's font and text colour, else the given defaults. False
// when no text mark was found.
bool selectionFont(const MarkSelection& selection, LOGFONTA& font, COLORREF& color);
// The line width dialog's start: the width of the first selected straight line, freehand line or hollow
// rectangle, else 0.
int32_t selectionWidth(const MarkSelection& selection);
// The property that carries a new width to the selected marks of a kind, 0 for a kind without one.
int32_t selectionWidthProperty(int kind);

// The state of an arrow command (style 0 to 3) for the selection and the arrow of new lines; the command-state
// rules of the frame call it.
struct CommandState {
    bool enabled = false;
    bool checked = false;
};
CommandState arrowCommandState(int32_t style, const MarkSelection& selection, int32_t newLineArrow);

// ---- line width dialog ------------------------------------------------------------------------------
inline constexpr int32_t kMaxLineWidth = 999;
// The width the dialog shows for a given width: 1 to 999.
int32_t shownLineWidth(int32_t width);
// The preview line in the picture control of the given size: a red line at half the height, from 9 pixels after
// the left edge to 9 before the right, its pen at most 14 pixels wide.
struct PreviewLine {
    int x1, x2, y, pen;
};
PreviewLine previewLine(int32_t width, int controlWidth, int controlHeight);

// ---- stamps -----------------------------------------------------------------------------------------
inline constexpr int32_t kStampText = 8;
inline constexpr int32_t kStampImage = 5;
inline constexpr size_t kStampNameBytes = 15;
inline constexpr size_t kStampContentBytes = 259;

// The stamp record, stored byte-exact in the registry and in the page view's table; the name and the content
// are CP932 bytes, NUL-terminated.
struct STAMP_INFO {
    int32_t kind;      // 8 text stamp, 5 image stamp
    char name[16];     // unique within the table
    char content[260]; // the text (%x the date, %X the time) or the bitmap file's path
    LOGFONTA font;     // text stamps
    COLORREF color;    // text stamps
};
static_assert(sizeof(STAMP_INFO) == 344);
static_assert(offsetof(STAMP_INFO, name) == 4 && offsetof(STAMP_INFO, content) == 20 &&
              offsetof(STAMP_INFO, font) == 280 && offsetof(STAMP_INFO, color) == 340);

STAMP_INFO newTextStamp();
STAMP_INFO newImageStamp();
// The name and content as UTF-8 (empty when the bytes are not CP932).
std::string stampName(const STAMP_INFO& stamp);
std::string stampContent(const STAMP_INFO& stamp);
// Stores UTF-8 texts in CP932, cut at the field's byte limit between characters; false (the field unchanged)
// for a text with a character CP932 lacks.
bool setStampName(STAMP_INFO& stamp, std::string_view utf8);
bool setStampContent(STAMP_INFO& stamp, std::string_view utf8);

// The stamp list the stamp properties dialog edits.
class StampList {
public:
    StampList() = default;
    StampList(const STAMP_INFO* table, int32_t count, int32_t index);

    const std::vector<STAMP_INFO>& stamps() const { return m_stamps; }
    int32_t count() const { return int32_t(m_stamps.size()); }
    int32_t selected() const { return m_selected; } // -1: none
    void select(int32_t index) { m_selected = index >= 0 && index < count() ? index : -1; }
    bool canCreate() const { return count() < kMaxStamps; }
    // Inserts after the selected stamp, or at the end without a selection, and selects it: its place, or -1
    // when the list is full.
    int32_t insert(const STAMP_INFO& stamp);
    void replace(int32_t index, const STAMP_INFO& stamp);
    // Removes the selected stamp; the stamp now at its place, or the one before when the last was removed,
    // becomes the selection. False without a selection.
    bool remove();
    // True when another stamp than `except` has the name (the exact bytes).
    bool nameTaken(const char* name, int32_t except) const;
    // The table as the page view and the registry keep it: 32 records, the unused ones zero.
    void copyTo(STAMP_INFO* table, int32_t* count, int32_t* index) const;

private:
    std::vector<STAMP_INFO> m_stamps;
    int32_t m_selected = -1;
};

// The registry key of the stamps.
std::string stampKey();
// Writes the table (registry failures are ignored): 0.
int32_t SaveStampTable(const STAMP_INFO* table, int32_t count, int32_t index);
// Reads the stored stamps up to the first missing or malformed slot: their number (0 to 32), with the index of
// the stamp in use (0 when it names no stamp).
int32_t LoadStampTable(STAMP_INFO* table, int32_t* index);

// Hands the stored stamps to a new page view (its table, count and index).
void loadStoredStamps(IImageView* view);

// A path shortened for display to about `limit` characters: the beginning up to its first separator, "...", and
// the last folders that fit with the file name. Separators are '/' or '\' (the path's own are kept). False, and
// nothing written, for a limit of 0 or above 260.
bool CompactPath(std::string_view path, std::string* out, int limit);

// ---- the frame's commands ---------------------------------------------------------------------------
// What the tool and stamp commands need of their frame.
struct ToolHost {
    std::function<IImageView*()> pageView;
    std::function<IThumbView*()> thumbView;
    std::function<int32_t()> hostMode;
    std::function<void()> refreshBars;
    std::function<std::string()> helpFile;
    // Registers a command's handler with the frame.
    std::function<void(UINT, std::function<void()>)> command;
};

class FrameTools {
public:
    // Registers the commands on the window (its menu carries the annotation menu when the host's menu has one).
    void install(kv::ui::mfc::FrameWnd& wnd, ToolHost host);

    // For the command states: the current tool (1000 when it cannot be read), whether marks are shown, whether
    // the print plug-in that annotation editing needs is present, and which set the annotation menu's property
    // submenu holds.
    int32_t currentTool() const;
    bool marksShown() const;
    bool printPluginPresent() const;
    bool propertyMenuDirect() const { return m_directItems; }
    // Puts the three direct commands (true) or the three pop-ups into the annotation menu's property submenu:
    // 1, or 0 when the window has no annotation menu or it lacks the submenu.
    int SwapPropertyMenu(bool direct);
    // The annotation menu as the show-marks command's state leaves it: its tool and property submenus
    // (positions 2 and 4) enabled or grayed; enabled, the property submenu holds the direct commands or
    // the pop-ups.
    void keepAnnotationMenu(bool enabled, bool direct);

    // The commands (as the menus and tool bars run them).
    void chooseTool(int32_t tool);
    void defaultColor(const DefaultColorCommand& command);
    void defaultFont(const DefaultFontCommand& command);
    void defaultWidth(int32_t property);
    void selectionColor();
    void selectionFont();
    void selectionWidth();
    void arrow(int32_t style);
    void toggleMarks();
    void stamps();

private:
    IImageView* view() const { return m_host.pageView ? m_host.pageView() : nullptr; }
    QMenu* annotationMenu() const;
    kv::ui::mfc::FrameWnd* m_wnd = nullptr;
    ToolHost m_host;
    bool m_directItems = false;
};

// The platform font dialog started from a LOGFONT and a colour (flags 0x20000: scalable fonts only). The chosen
// font is the starting LOGFONT with the dialog's face (CP932; empty when CP932 lacks it), height (pixels of a
// 96 dpi screen, negative), weight and effects.
class CKvFontDialog {
public:
    CKvFontDialog(std::string caption, COLORREF color, DWORD helpContext, const LOGFONTA& font, DWORD flags);
    int DoModal();
    const LOGFONTA& GetLogFont() const { return m_font; }
    COLORREF GetColor() const { return m_color; }

private:
    std::string m_caption;
    COLORREF m_color;
    LOGFONTA m_font;
    DWORD m_flags;
};

// The line width dialog (181): the chosen width after OK.
std::optional<int32_t> askLineWidth(kv::ui::mfc::Wnd* parent, int32_t width);
// The stamp properties dialog (163) on the page view's table; after OK the table, count and index are the
// dialog's and stored. `helpFile` for its Help buttons.
bool editStamps(kv::ui::mfc::Wnd* parent, STAMP_INFO* table, int32_t* count, int32_t* index,
                const std::string& helpFile);

} // namespace ostcimgi
