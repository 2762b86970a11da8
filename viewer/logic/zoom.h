#pragma once
// The viewer's scales: how a scale is written (1..48 shows the page at 1/scale, 200..1000 at
// scale/100 times), the step list of the zoom-in and zoom-out commands, the fixed-factor commands
// of the view menu with their check marks and enabling, the first scale of a new window, the
// conversion of page lengths into view lengths, and bringing the scale back into range after the
// page itself changed size. Pure rules: the view asks its display engine for the numbers (minimum
// scale, view sizes) and hands them in.

#include <array>
#include <functional>
#include <string_view>

namespace kvview {

// A page is usable at a scale only while its larger side there stays below this many pixels.
inline constexpr int kViewSizeLimit = 30000;

// The zoom step list, largest view first.
inline constexpr std::array<int, 23> kZoomSteps{1000, 900, 800, 700, 600, 500, 400, 300, 200, 1, 2, 3,
                                                4,    5,   6,   7,   8,   9,   10,  16,  24,  32, 48};

// The scales the first scale of a window is chosen from, weakest reduction first.
inline constexpr std::array<int, 14> kFirstScales{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 24, 32, 48};

struct ZoomCommand {
    unsigned id;
    const char* caption;
    int scale;
};
// The fixed-factor commands of the view menu, in menu order.
extern const std::array<ZoomCommand, 23> kZoomCommands;
inline constexpr unsigned ID_ZOOM_OUT = 32783; // 縮小(&N)
inline constexpr unsigned ID_ZOOM_IN = 32784;  // 拡大(&M)
inline constexpr unsigned ID_FIT_FRAME = 32931; // 画像サイズに合わせる(&F)

// The engine's answer as the view counts it: 2, 4, 8, 16, 24, 32 or 48, anything else 1.
int normaliseMinimumScale(int engineAnswer);

// The larger side of the page in view pixels at a scale (the engine's GetImageViewSize).
using ViewSideAt = std::function<int(int scale)>;

bool belowSizeLimit(const ViewSideAt& largerSide, int scale);

// Check mark and enabling of a fixed-factor command.
bool zoomCommandChecked(int commandScale, int currentScale);
bool zoomCommandEnabled(int commandScale, int minimumScale, const ViewSideAt& largerSide);

// The step commands: the scale they go to, or 0 when they do nothing, and whether they are
// enabled.
int zoomOutTarget(int currentScale, int minimumScale);
bool zoomOutEnabled(int currentScale, int minimumScale);
int zoomInTarget(int currentScale);
bool zoomInEnabled(int currentScale, const ViewSideAt& largerSide);

// CKvViewView::GetZoom from the engine's pairs: the factor x 100 when it is larger than the
// divisor, else the divisor.
int zoomFromPairs(int divisor, int factor);

// CKvViewView::ChooseFirstScale: the first entry of kFirstScales, up to the minimum scale, at
// which the page fits the free area; the last entry tried when none fits.
using ViewSizeAt = std::function<void(int scale, int& width, int& height)>;
int chooseFirstScale(int minimumScale, int freeWidth, int freeHeight, const ViewSizeAt& viewSize);

// CKvViewView::ToViewLength: a negative scale is the current one.
int toViewLength(int length, int scale, int currentScale);

// CKvViewView::ReapplyZoomAfterResize: the scale to use after the page changed size.
int reapplyZoomAfterResize(int currentScale, int minimumScale, const ViewSideAt& largerSide);

// The window title with its scale (CKvViewDoc::UpdateTitle): "%s[1:%d]", "%s[%d:1]", and the page
// forms "%s(%d/%dページ)[1:%d]" and "%s(%d/%dページ)[%d:1]" for files of more than one page.
std::string_view scaleTitleFormat(int scale, bool multiPage);

} // namespace kvview
