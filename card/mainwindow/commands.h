#pragma once
// The command surface of the card main window without the window: the menus and the two
// toolbars as tables (ids, captions, shortcuts, design states), and the rules that enable, show
// and check them. The rules act on a NinSurface, which the window implements over its menu items
// and toolbar buttons and the tests implement over a map, so every rule runs without a display.
//
// Ids: a menu item by its name, with its index for control arrays ("mnuNin_V_Mode(3)"); a toolbar
// button as "<toolbar>/<key>" ("tlbNin_ToolBar/NewData", "tlbNin_ToolBar2/OCRExec").
//
// The enabled states live in the surface only (the menu items and buttons themselves); the rules
// keep no state of their own.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// ---- Tables -----------------------------------------------------------------------------------------

inline constexpr uint8_t kNinHidden = 1;   // hidden at design
inline constexpr uint8_t kNinChecked = 2;  // checked at design

struct NinMenuDef {
    const char* id;        // "mnuNin_File", "mnuNin_V_Mode(3)"
    const char* caption;   // "-" for a separator
    const char* shortcut;  // "Ctrl+O", "F2", "F5"; "" for none
    const char* parent;    // the menu it drops from; nullptr for a top menu
    uint8_t flags;
};

// Every menu and menu item in order, top menus included (their items follow them).
const std::vector<NinMenuDef>& NinMenuTable();

struct NinButtonDef {
    const char* key;       // "" for an unnamed separator or placeholder
    const char* toolTip;
    int16_t style;         // 0 button, 2 group member, 3 separator, 4 placeholder
    int16_t image;         // 1-based picture of imglstNin_ToolBer; 0 none
    int16_t width;         // separators and placeholders; 0 the toolbar's default
    bool pressed;          // pressed at design
    const char* command;   // the menu item whose Click runs ("mnuNin_F_File", "mnuNin_V_Mode(0)"),
                           // "PageMove" for the page buttons, "" for none
};

const std::vector<NinButtonDef>& NinToolBarTable();   // tlbNin_ToolBar
const std::vector<NinButtonDef>& NinToolBar2Table();  // tlbNin_ToolBar2

inline constexpr const char* kNinToolBar = "tlbNin_ToolBar";
inline constexpr const char* kNinToolBar2 = "tlbNin_ToolBar2";
std::string NinButtonId(const char* toolbar, const std::string& key);

// ---- The surface the rules act on ----------------------------------------------------------------

class NinSurface {
public:
    virtual ~NinSurface() = default;
    virtual void setEnabled(const std::string& id, bool v) = 0;
    virtual bool enabled(const std::string& id) const = 0;
    virtual void setVisible(const std::string& id, bool v) = 0;
    virtual bool visible(const std::string& id) const = 0;
    // Menu check mark; for a toolbar button its Value (pressed).
    virtual void setChecked(const std::string& id, bool v) = 0;
    virtual bool checked(const std::string& id) const = 0;
    virtual void setCaption(const std::string& id, const std::string& caption) = 0;
    virtual std::string caption(const std::string& id) const = 0;
    virtual void setTag(const std::string& id, const std::string& tag) = 0;
    virtual std::string tag(const std::string& id) const = 0;
};

// A surface held in memory, made from the tables in their design states.
class NinSurfaceMap : public NinSurface {
public:
    struct Item {
        bool enabled = true;
        bool visible = true;
        bool checked = false;
        std::string caption;
        std::string tag;
    };
    NinSurfaceMap();
    void setEnabled(const std::string& id, bool v) override { at(id).enabled = v; }
    bool enabled(const std::string& id) const override { return at(id).enabled; }
    void setVisible(const std::string& id, bool v) override { at(id).visible = v; }
    bool visible(const std::string& id) const override { return at(id).visible; }
    void setChecked(const std::string& id, bool v) override { at(id).checked = v; }
    bool checked(const std::string& id) const override { return at(id).checked; }
    void setCaption(const std::string& id, const std::string& c) override { at(id).caption = c; }
    std::string caption(const std::string& id) const override { return at(id).caption; }
    void setTag(const std::string& id, const std::string& t) override { at(id).tag = t; }
    std::string tag(const std::string& id) const override { return at(id).tag; }
    // The captions of the visible items under a menu, in order ("-" for separators).
    std::vector<std::string> visibleItems(const std::string& menu) const;

private:
    // An unknown id is a programming fault: std::out_of_range.
    Item& at(const std::string& id);
    const Item& at(const std::string& id) const;
    std::map<std::string, Item> m_items;
};

// ---- Rules ------------------------------------------------------------------------------------------

// What the menu-open rules read of the window when a top menu is clicked.
struct NinMenuContext {
    int16_t viewMode = 0;
    int32_t cardCount = 0;          // record count of the open folder's card list
    bool dbOpen = true;             // a card database is open
    // The active control: "txtNin_Khn_Text", "chkConf", "tvTreeView", "lvListView",
    // "picSamnView", "kpkvSamn", or anything else.
    std::string activeControl;
    int16_t activeIndex = -1;       // index of a field box
    // The active field box: its selection length, text, whether it can undo; the paste buffer.
    int32_t selLength = 0;
    std::string fieldText;
    bool canUndo = false;
    bool clipboardHasText = false;
    bool field0Visible = true;      // txtNin_Khn_Text(0) and (1)
    bool field1Visible = true;
    bool scannerPanel = false;      // [SCANNER] DSP = 1
    // The folder tree: node count (root counted), the selected node's index, tag, text, children.
    int32_t treeNodeCount = 0;
    int32_t treeSelIndex = 0;
    std::string treeSelTag;
    std::string treeSelText;
    int32_t treeSelChildren = 0;
    // The card list: the selected item's tag and text, the folder key of a selected folder item,
    // and the number of selected items.
    std::string listSelTag;
    std::string listSelText;
    std::string listSelFolderTag;
    int32_t listSelCount = 0;
};

// The menu-open rules of the six top menus that have one.
void NinMenuOpen_File(NinSurface& s, const NinMenuContext& c);
void NinMenuOpen_Edit(NinSurface& s, const NinMenuContext& c);
void NinMenuOpen_Visual(NinSurface& s, const NinMenuContext& c);
void NinMenuOpen_Record(NinSurface& s, const NinMenuContext& c);
void NinMenuOpen_Recog(NinSurface& s, const NinMenuContext& c);
void NinMenuOpen_Tool(NinSurface& s, const NinMenuContext& c);
// Runs the rule of a top menu by its id; other menus have none.
void NinMenuOpen(NinSurface& s, const std::string& menu, const NinMenuContext& c);

// The public enabling methods of the window.
void NodeClickMenu(NinSurface& s, int16_t rank);
void AddRecordMenuMask(NinSurface& s, int32_t dataNum, int16_t rank);
void RecViewClickMenu(NinSurface& s, int16_t clickFlag);

// ---- Settings applied to and collected from the menus ---------------------------------------

// The values MainWindowSet composes the menus from and MainWindowGet collects back.
struct NinMenuSettings {
    // [KPCARD]
    int16_t imgDivMode = 0;
    int16_t w3Pain = 0;
    int16_t tavrin = 0;
    int16_t import = 0;
    // [CARDCOMMON]
    int16_t autoDiv = 0;
    int16_t scanBoth = 0;
    int16_t toolBar = 0;     // 1 hidden
    int16_t statsBar = 0;
    int16_t kohoBar = 0;
    int16_t readRecog = 1;
    int16_t nameCheck = 1;
    int16_t textFontSize = 2;
    int16_t useTwain = 1;
    int16_t autoConnect = 0;
    std::string dbHist[5];
    std::string dbPath;      // the current database, for an empty recent list
    std::string title;       // the product title
};

// Steps 4 to 8, 12 and 13 of MainWindowSet on the menus (the bars' own visibility follows the
// View menu checks; the window applies it).
void NinMenusSet(NinSurface& s, const NinMenuSettings& v);
// Steps 4 to 7 of MainWindowGet: the menu-held settings back into v (tavrin decides which).
void NinMenusGet(const NinSurface& s, NinMenuSettings& v);

// The recent-database list in mnuNin_T_OpenDataBaseFile(0..4): puts path at the top. A path the
// list already holds (the same file: canonical paths compared, not text) moves up instead of
// being added twice; an empty path counts as item 0.
void DbHistSet(NinSurface& s, const std::string& path);
// Whether two database paths name the same file.
bool NinSamePath(const std::string& a, const std::string& b);

// Ctrl with an arrow key in a field box, on the candidate bar whose panels 1..shown are shown
// (shown >= 1) and whose panel `highlighted` has state 2 (0: none). Right and Left move the
// highlight round the shown panels (panel 1 first when none is highlighted); Up and Down apply
// the highlighted candidate, and do nothing without one. highlight is the panel highlighted
// afterwards (0: left as it is); apply the panel whose candidate replaces the character.
struct NinKouhoKeyStep {
    int highlight = 0;
    int apply = 0;
};
NinKouhoKeyStep NinKouhoKey(int keyCode, int shown, int highlighted);

// ZipButtonSet and DialButtonSet for the field with the focus and its text: the postal-code
// conversion (menu and the group's 〒変換 button) for fields 5 to 8, the dial command for 9 to
// 11, each only while the text holds more than blanks and line breaks.
struct NinFieldButtons {
    bool zipMenu = false;
    bool zip[2] = {false, false};
    bool dialMenu = false;
    bool dial[3] = {false, false, false};
};
NinFieldButtons NinFieldButtonsFor(int16_t index, const std::string& text);

// KanaNarrowStr: a reading as the name list compares it: hiragana made katakana, then everything
// that has a half-width form made half width (ガ -> ｶﾞ, Ａ -> A, the ideographic space -> " ").
// KanaNarrowChar does the same for one character.
std::string KanaNarrowStr(const std::string& text);
std::string KanaNarrowChar(const std::string& ch);
