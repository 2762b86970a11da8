#pragma once
// Which of the frame's commands are enabled and ticked: one rule table over a
// plain picture of the frame, its document and its views, read at the moment
// the menus and tool bars are refreshed.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace ostcimgi {

struct MarkSelection;

// Output bits of the page list's plug-ins (GetPluginId).
inline constexpr uint32_t kPluginFtp = 1, kPluginPrint = 2, kPluginMail = 4, kPluginFax = 16;

struct FrameState {
    bool imageProgramHost = false; // the host mode is the image program's
    int32_t pages = 0; // the page list's page count
    int32_t current = 0; // its current page
    int32_t selected = 0; // its selected pages (the rules ask for no more than two)
    bool showRunning = false; // a slide show runs
    int32_t layout = 3; // 1 page view only, 2 page list only, 3 both
    bool box = true; // the page box does not show "0" (true in a mode without one)
    uint32_t plugins = 0; // output bits the page list has a plug-in for
    bool scanning = false; // the page view module is there, so scans can be shown
    bool canUndo = false; // the page list has an undo point
    // The programs pages can be handed to, by their availability flags.
    bool imagingProgram = false, ocrProgram = false, cardProgram = false, deskProgram = false;
    int32_t effectiveScale = 0,
            fitMode = 0; // the page view's (percent x 256; 0 fixed)
    int32_t zoomScale = 0, zoomMode = 0; // the frame's stored zoom
    bool autoZoom = false; // the automatic zoom is chosen
    int32_t tool = 1000; // the page view's annotation tool
    bool marksShown = true; // the page view shows the annotation marks
    int32_t selectedMarks = 0; // annotation marks selected in the page view
    int32_t editIndex = 0; // the text mark edited in place (0: none, or a new one)
    bool editOpen = false; // the in-place text edit is open
    // The selected-kind flags of the page view, bit k for its flag 32 + k: 0 freehand line, 1 straight
    // line, 2 marker, 3 filled rectangle, 4 note, 5 hollow rectangle, 6 typed text, 7 text stamp, 8 text
    // from a file.
    uint32_t selectedKinds = 0;
    std::shared_ptr<const MarkSelection> marks; // the selected marks (none: nothing selected)
    int32_t newLineArrow = 0; // the arrow style of new lines
};

struct CommandUi {
    bool enabled = true;
    int check = 0; // 0 clear, 1 ticked
};

// The state of a command with a rule; nothing for a command without one (always
// enabled).
std::optional<CommandUi> commandUi(uint32_t id, const FrameState& state);
// The annotation menu's property submenu holds the selection's own commands (true) rather than
// the pop-ups of the defaults: a mark is selected or a text mark is edited in place.
bool propertyCommandsWanted(const FrameState& state);
// Every command with a rule, in rule order.
std::span<const uint32_t> ruledCommands();

} // namespace ostcimgi
