#pragma once
// The desk's command table: every menu command, tool-bar button and accelerator of the main
// frame with its menu text, key and the rule that enables (or checks) it. The rules are data
// over the frame's state, so the program's menus and the tests read the same table.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kvraman {

// The frame's state the rules read.
struct DeskCommandState {
    bool busy = false;          // the desk frame commits or undoes an operation
    bool nameEdit = false;      // a document name is being edited on the paper view
    bool modal = false;         // a modal dialog of the desk is open
    int selected = 0;           // S: selected documents on the paper view
    bool anySelectedMultiPage = false;
    bool firstSelectedHasLink = false;
    int documents = 0;          // tiles on the paper view
    bool pendingUndo = false;
    bool folderListShown = true;
    int folderListWidth = 200;
    bool rootSelected = true;   // nothing or the desk folder is selected in the tree
    bool treeContextItem = false;
    bool contextIsDriveRoot = false;
    bool imageConversionInstalled = false; // zuv_GetExePath(6) names an existing file
    bool ftp = false, imageProcessing = false, imageDisplay = false, ocr = false, card = false;
    bool toolBarVisible = true, outputBarVisible = true, statusBarVisible = true;
    bool magnifier = false;
    bool scannerDisplay = false;
};

enum class DeskRule : uint8_t {
    Always,
    NotBusyNoEdit,         // 40001
    NotModalNotBusy,       // 40000
    NotBusy,
    ImageConversion,       // 32869
    Selection,             // not busy and S >= 1
    SelectionFtp,
    ImageProcessing,
    ImageDisplay,
    Ocr,
    Card,
    Undo,
    SingleSelection,       // S = 1
    TwoSelected,           // S >= 2
    MultiPageSelected,
    FolderList,            // list shown with a width
    FolderListNotRoot,
    RootOrNothing,         // 40035
    Documents,             // at least one tile
    LinkFile,              // 32862
    ContextItem,
    ContextDriveRoot,
    ContextNotDriveRoot,
};

enum class DeskCheck : uint8_t { None, ToolBar, OutputBar, StatusBar, FolderList, Magnifier, ScannerDisplay };

struct DeskCommand {
    uint16_t id;
    const char* menuText; // empty for commands without a menu entry
    const char* key;      // accelerator, empty when none
    DeskRule rule;
    DeskCheck check = DeskCheck::None;
};

std::span<const DeskCommand> deskCommands();
const DeskCommand* findDeskCommand(uint16_t id);
bool deskCommandEnabled(const DeskCommand& command, const DeskCommandState& state);
bool deskCommandChecked(const DeskCommand& command, const DeskCommandState& state);

// The string table of the commands: "<status-bar prompt>\n<short form>", the prompt shown while
// the command is highlighted in a menu, the short form as its tool-bar tip. Null for a command
// without a prompt.
const char* deskPromptString(uint16_t id);

// The prompt string's two parts: the status-bar prompt and the short form (empty when none).
struct DeskPrompt {
    std::string prompt;
    std::string tip;
};
DeskPrompt deskPrompt(uint16_t id);

// The order of tool bar 128; 0 stands for a separator.
std::span<const uint16_t> deskToolBar();

// The pop-up menus' first submenus, by resource: 152 a tree folder, 153 a tile, 154 the paper,
// 155 the selection (the keyboard's context menu); 0 stands for a separator, an unknown resource
// gives an empty menu.
std::span<const uint16_t> deskPopupMenu(int resource);

// The F2 and Delete accelerators (32868, 32870) resolve to a command by focus: 0 for nothing.
uint16_t resolveRenameKey(const DeskCommandState& state, bool treeFocused, bool treeLabelEdit);
uint16_t resolveDeleteKey(const DeskCommandState& state, bool treeFocused);

} // namespace kvraman
