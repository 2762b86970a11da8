#pragma once
// The frame window object of the component: what its files share. The host-mode table, the zoom
// ladders and the splitter and key rules are plain data and functions; CImageFrame joins them to
// the window of platform/ui/mfc and to the two views.

#include "viewcomp/frame/objects_p.h"
#include "viewcomp/frame/settings.h"

#include "platform/ipc/ipc.h"
#include "platform/ui/mfc/frame.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostcimgi {

// ---- host modes -----------------------------------------------------------------------------------
struct ZoomStep {
    const char* text;
    int32_t scale; // percent x 256
};

struct HostModeInfo {
    int32_t mode;
    const char* title;
    UINT menu;             // 0: none
    UINT bars[2];          // 0: none
    UINT comboBar;         // the bar with the zoom box and the page box
    bool statusBar;
    bool labels;           // text labels under the buttons
    int zoomBoxWidth, pageBoxWidth;
    std::span<const ZoomStep> ladder;
    // Bars that go with the second bar (shown and hidden with it): the rest of its commands, split
    // so that each bar is whole in the window.
    std::span<const UINT> moreBars = {};
};

// The image program's bars after its second, by menu: files, outputs and settings, editing, pages,
// annotation tools, the marks' properties.
inline constexpr UINT kImageProgramMoreBars[] = {210, 211, 212, 213, 214, 215};

const HostModeInfo* findHostMode(int32_t mode);

// The labels the scan modes show under their buttons; nullptr for a command without one.
const char* buttonLabel(UINT command);
// The suite's tool bar picture of a bar command (platform/ui/toolpictures.h), null when none.
const char* buttonPicture(UINT command);
// The buttons of a tool bar (0: separator; 32804 and 32805 stand for the page and zoom boxes).
std::vector<UINT> barButtons(UINT bar);
// The menu of a menu resource (301 or 304).
std::vector<kv::ui::mfc::MenuItem> menuResource(UINT menu);
// The image program's menu 301 around the shared page, view and help menus.
std::vector<kv::ui::mfc::MenuItem> programMenu(const kv::ui::mfc::MenuItem& page, const kv::ui::mfc::MenuItem& view,
                                               const kv::ui::mfc::MenuItem& help);
// The commands of one of the image program's bars from 209 on (0: separator); for 209 those after
// its boxes.
std::vector<UINT> programBarCommands(UINT bar);
// The short name of such a command (its button's tip) and the name of its tool bar picture;
// nullptr for other commands.
const char* programCommandName(UINT command);
const char* programCommandPicture(UINT command);

// The ladder steps: the index of the step the box selects, or nothing when the scale stays.
std::optional<size_t> zoomStepUp(std::span<const ZoomStep> ladder, int32_t scale);
std::optional<size_t> zoomStepDown(std::span<const ZoomStep> ladder, int32_t scale);
// A zoom typed into the box (digits up to "%" or the end, at most 4): the percent capped at 400 and
// raised to 1 from 0; -1 for a text that does not start with a digit.
int32_t typedZoom(const std::string& text);
// A page typed into the page box: the number, or -1 for a non-digit.
int32_t typedPage(const std::string& text);

// ---- layout ---------------------------------------------------------------------------------------
inline constexpr int kSplitterWidth = 3;
inline constexpr int kSplitterMargin = 30;

// The page list width a released drag leaves, measured against the free rectangle's edges.
int32_t releasedSplitterWidth(int32_t width, int32_t left, int32_t right);
// The strip drawn during a drag at x: its left edge, kept between left + 30 and right - 33.
int32_t drawnSplitterLeft(int32_t x, int32_t left, int32_t right);

// ---- keys -----------------------------------------------------------------------------------------
inline constexpr UINT VK_DELETE_KEY = 0x2E;
// The command a key runs (0 none) with the document's page state and the page view's scale.
UINT keyCommand(UINT key, bool ctrl, int32_t current, int32_t count, int32_t scale);

// ---- commands -------------------------------------------------------------------------------------
inline constexpr UINT ID_VERSION = 32774;
inline constexpr UINT ID_SCAN_ADD = 32775;
inline constexpr UINT ID_SCAN_TOOLS = 32776;
inline constexpr UINT ID_SCAN_NEW = 32777;
inline constexpr UINT ID_ZOOM_25 = 32778;
inline constexpr UINT ID_ZOOM_400 = 32785;
inline constexpr UINT ID_DELETE = 32786;
inline constexpr UINT ID_LAYOUT_LIST = 32787;
inline constexpr UINT ID_LAYOUT_PAGE = 32788;
inline constexpr UINT ID_LAYOUT_BOTH = 32789;
inline constexpr UINT ID_FIT_WIDTH = 32790;
inline constexpr UINT ID_FIT_HEIGHT = 32791;
inline constexpr UINT ID_PRINT = 32792;
inline constexpr UINT ID_ZOOM_IN = 32793;
inline constexpr UINT ID_ZOOM_OUT = 32794;
inline constexpr UINT ID_PAGE_NEXT = 32795;
inline constexpr UINT ID_PAGE_PREV = 32796;
inline constexpr UINT ID_PAGE_FIRST = 32797;
inline constexpr UINT ID_OPEN_NEW = 32798;
inline constexpr UINT ID_OPEN_ADD = 32799;
inline constexpr UINT ID_SAVE = 32800;
inline constexpr UINT ID_SERVER_ALL = 32801;
inline constexpr UINT ID_ROTATE_RIGHT = 32802;
inline constexpr UINT ID_ROTATE_LEFT = 32803;
inline constexpr UINT ID_ZOOM_6 = 32804;
inline constexpr UINT ID_ZOOM_12 = 32805;
inline constexpr UINT ID_ROTATE_HALF = 32806;
inline constexpr UINT ID_SAVE_AS = 32807;
inline constexpr UINT ID_SERVER_SELECTED = 32808;
inline constexpr UINT ID_SAVE_SELECTED = 32810;
inline constexpr UINT ID_ROTATE_ALL_LEFT = 32811;
inline constexpr UINT ID_ROTATE_ALL_HALF = 32812;
inline constexpr UINT ID_HELP_FINDER = 32813;
inline constexpr UINT ID_ROTATE_ALL_RIGHT = 32814;
inline constexpr UINT ID_CLOSE_DOCUMENT = 32817;
inline constexpr UINT ID_PAGE_LAST = 32828;
inline constexpr UINT ID_EXIT = 57665;
inline constexpr UINT ID_PAGE_BOX = 110;
inline constexpr UINT ID_ZOOM_BOX = 111;

// The scale of a fixed zoom command, or 0.
int32_t fixedZoomScale(UINT command);
// The value a rotation command hands to the page list (degrees, x 10 for all pages), or 0.
int32_t rotationValue(UINT command);

inline constexpr const char* kTitleSuffix = " - Kelvara Pro Image";
inline constexpr int32_t kPageLimit = 1000;

// ---- page tools and the slide show ----------------------------------------------------------------
// The slide kind of a start command (1 to 4; the timer id is the kind), or 0.
int32_t slideKind(UINT command);
// The page a tick of the kind shows after `current` of `count`: forward kinds wrap to 1, backward
// kinds to the last page.
int32_t nextSlidePage(int32_t kind, int32_t current, int32_t count);

// What the page tools need of the frame that holds them: its views, its settings, and its boxes,
// bars and status panes as it keeps them.
class PageToolFrame {
public:
    virtual IThumbView* thumbs() const = 0;
    virtual IImageView* pageViewer() const = 0;
    virtual ViewerSettings& viewerSettings() = 0;
    virtual int32_t host() const = 0;
    virtual kv::ui::mfc::FrameWnd* window() const = 0;
    virtual void zoomText(int32_t scale) = 0; // the zoom box shows the scale
    virtual void pageBoxShows(int32_t page) = 0; // filled for the page count, on the page
    virtual void barsRefresh() = 0;
    virtual void statusShowsPages() = 0; // page size and "p / n ページ"
    virtual kv::ui::mfc::StatusBar* statusPanes() const = 0;

protected:
    ~PageToolFrame() = default;
};

// Noise removal, monochrome marking, selection inversion, the automatic zoom and the slide show.
class PageTools {
public:
    explicit PageTools(PageToolFrame& frame) : m_frame(frame) {}
    void despeckle(bool selectedOnly);
    void markMonochrome(bool selectedOnly);
    void invertSelection();
    void autoZoom();
    void startShow(int32_t kind);
    void stopShow();
    // A window timer: false when it is not the running show's.
    bool tick(UINT id);
    bool showRunning() const { return m_kind != 0; }

private:
    // The current page shown again with its zoom, boxes, bars and status (false: not shown).
    bool refresh();
    PageToolFrame& m_frame;
    int32_t m_kind = 0;
    int32_t m_ticks = 0;
    bool m_inTick = false;
};

// The window of the frame: the platform frame window that asks its object before it closes.
class CImageFrame;
class FrameWindow final : public kv::ui::mfc::FrameWnd {
public:
    explicit FrameWindow(CImageFrame& frame) : m_frame(frame) {}
    bool OnClose() override;

private:
    CImageFrame& m_frame;
};

} // namespace ostcimgi
