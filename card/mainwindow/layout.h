#pragma once
// The arithmetic of the main window's layout, without the window: where Form_Resize and
// SizeControls put the panes, where the splitter ghosts stop while dragged, where the size bar
// of the recognition area stands after a resize or a drop, and how the field-panel viewport and
// its scroll bar fit beside it. Pixels throughout; the drags compute in twips as the form does
// (twips per pixel passed in: 15 at 96 dpi).

#include <cstdint>
#include <optional>

struct NinRect {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// Form_Resize steps 6 to 8: the pane area picExpro under the tool bar strip and above the status
// bar. A height of 50 or less becomes 100 (the pane area then reaches under the status bar).
NinRect NinPaneArea(int32_t clientWidth, int32_t clientHeight, bool toolBarShown, int32_t toolBarHeight,
                    bool statusShown, int32_t statusHeight);

struct NinPaneInput {
    int32_t x = 0;             // wanted tree width (clamped in place)
    int32_t y = 0;             // wanted bottom of the card list in view mode 3 (clamped in place)
    int16_t viewMode = 0;
    int32_t paneWidth = 0;     // picExpro (borderless: Width = ScaleWidth)
    int32_t paneHeight = 0;
    int32_t titleTop = 0;      // lblTitle(0)
    int32_t titleHeight = 0;
    int32_t splitHrzHeight = 4;   // picSplitAriaHrz: 60 twips
    bool kouhoChecked = true;  // mnuNin_V_Kouho
    int32_t kouhoHeight = 32;
    int32_t toolBar3Left = 0;  // Left of the button "ToolBar3" in tlbNin_ToolBar2
};

struct NinPanes {
    int32_t x = 0, y = 0;      // after clamping
    NinRect tree;              // tvTreeView
    NinRect title0, title1;    // lblTitle(0), lblTitle(1)
    NinRect splitArea;         // picSplitAria
    NinRect splitAreaHrz;      // picSplitAriaHrz
    NinRect samnBase;          // picSamnBase
    NinRect listContainer;     // picListViewContainer (lvListView fills it)
    NinRect ninBase;           // picNin_Base
    int32_t kouhoLeft = 0, kouhoWidth = 0;
    int32_t toolBar2Left = 0;  // tlbNin_ToolBar2.Left
};

// SizeControls.
NinPanes NinSizeControls(const NinPaneInput& in);

// A splitter ghost's position (pixels) while dragged: the pointer at areaPos pixels plus
// offsetTwips, kept 1500 twips from either edge of the pane area of extent paneExtent pixels.
int32_t NinSplitterGhost(int32_t areaPos, int32_t offsetTwips, int32_t paneExtent, int32_t twipsPerPixel);

// Resize of picNin_Base: the size bar's place. sizeBarPos is updated as the form does (centred
// while the window was never activated, never nearer the left edge than fieldPanelMinWidth).
struct NinSizeBar {
    int32_t left = 0, top = 0, height = 0;
};
NinSizeBar NinBaseResize(int32_t baseScaleWidth, int32_t baseScaleHeight, bool imgchgChecked, int32_t toolBar2Height,
                         double& sizeBarPos, double fieldPanelMinWidth, bool windowActivated);

// Size bar MouseUp: its new Left, limited so each side keeps its least width; the left-hand
// limit wins when the area is too narrow for both.
int32_t NinSizeBarDrop(int32_t barLeft, int32_t barWidth, int32_t baseScaleWidth, bool imageOnLeft,
                       double fieldPanelMinWidth, double labelColWidth);

// NinTextResize: the field-panel viewport picNin_Text and its vertical scroll bar.
struct NinTextPlace {
    NinRect viewport;
    bool scrollShown = false;
    NinRect scroll;
    int32_t scrollMax = 0, largeChange = 0, smallChange = 0, scrollValue = 0;
    bool canvasToTop = false;  // all fields fit: the canvas stands at Top 0
};
struct NinTextInput {
    int32_t barLeft = 0, barTop = 0, barWidth = 0, barHeight = 0;
    int32_t baseWidth = 0;          // picNin_Base.Width
    bool imageOnLeft = false;       // field panel right of the bar
    int32_t viewportBorder = 4;     // picNin_Text: Height - ScaleHeight
    int32_t canvasTop = 0, canvasHeight = 0;   // picNin_Kihon
    bool scrollVisible = false;     // vsbNin_TxtHScrol before
    int32_t scrollWidth = 17;
    int32_t labelHeight = 20;       // sspnlNin_Khn_Panel(0)
};
NinTextPlace NinTextResize(const NinTextInput& in);

// The thumbnail pane's horizontal bar (picSamnBase Resize): with whole cells fullCols across the
// visible width avail and a loaded grid of cols cells (gridWidth pixels) showing items list
// items, the bar is on only while the grid is wider than the pane and holds more items than fit;
// it scrolls in half cells (110 pixels), a page being two steps per whole column.
struct NinSamnHBar {
    bool enabled = false;
    int32_t max = 0, largeChange = 0;
};
NinSamnHBar NinSamnHScroll(int32_t gridWidth, int32_t avail, int32_t fullCols, int32_t cols, int32_t items);
// hsbSamn Change: the canvas's Left for bar value; the last value aligns the grid's right edge
// with the bar's end rather than moving a whole half cell.
int32_t NinSamnCanvasLeft(int32_t value, int32_t max, int32_t canvasWidth, int32_t avail);

// The field panel's font size in points for the checked item of 文字ｻｲｽﾞ (0 最大 .. 4 最小; -1 or
// any other value: none checked, 9 points).
int NinTextSizePoints(int checkedItem);

// The field panel's metrics at its font (pixels), from the measured texts: labels and the
// 〒変換/dial buttons as wide as "　電子ﾒｰﾙ2　", rows as high as "M" plus 8, short boxes as wide
// as "  (999)999-9999  ".
struct NinFieldMetrics {
    int32_t labelWidth = 0;      // FieldLabelWidth (LabelColWidth is the same)
    int32_t rowHeight = 0;       // FieldRowHeight
    int32_t shortWidth = 0;      // FieldShortWidth
    int32_t panelMinWidth = 0;   // FieldPanelMinWidth
};
NinFieldMetrics NinFieldMetricsFor(int32_t labelTextWidth, int32_t mHeight, int32_t shortTextWidth);
// The width of a field box in a panel whose boxes have `room` pixels (picNin_Kihon's width less
// the boxes' left and 3): postal codes and flag-0x01 fields keep the short width (at most room),
// the rest fill the room.
int32_t NinFieldBoxWidth(uint16_t flags, int32_t room, int32_t shortWidth);

// The zoom command: index 0 (拡大) one step up to 1/1, 1 (縮小) one step down to 1/16. changed is
// false at either end (the disabled menu items and buttons already refuse the step there).
struct NinZoomStep {
    bool changed = false;
    int16_t mode = 0;
    bool enlargeEnabled = true, reduceEnabled = true;
};
NinZoomStep NinZoomChange(int16_t oldMode, int16_t index);
// A length drawn at zoom step oldMode in the units of step newMode (divisor 2^step), truncated.
int32_t NinZoomScale(int32_t value, int16_t oldMode, int16_t newMode);

// KoumokuScrollSet: the field panel's scroll value that brings a field (its control T from the
// panel's top, H high) into a viewport S high now scrolled by P; nullopt when it is in view. A
// field as high as the view (less 5) goes to the top, one nearly as high (less 10) 5 below it.
std::optional<int32_t> NinFieldScrollValue(int32_t top, int32_t height, int32_t viewHeight, int32_t offset);
