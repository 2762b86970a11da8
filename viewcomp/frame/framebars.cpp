// The frame's fixed tables: the host modes, their bars, menus and zoom ladders, and the small
// rules of the boxes, the splitter and the keys.
#include "viewcomp/frame/frame_p.h"
#include "viewcomp/frame/reporter.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace ostcimgi {
namespace {

constexpr ZoomStep kTenSteps[] = {
    {"6%", 1600},    {"12%", 3200},   {"25%", 6400},   {"50%", 12800},  {"75%", 19200},
    {"100%", 25600}, {"150%", 38400}, {"200%", 51200}, {"300%", 76800}, {"400%", 102400},
};
constexpr std::span<const ZoomStep> kTen(kTenSteps);
// Drops the first two steps, so this ladder starts at 25%; it is a view into the same array, and
// its index 0 is index 2 of the full ladder.
constexpr std::span<const ZoomStep> kEight = kTen.subspan(2);

// The scan plug-in title holds one ideographic space; the viewer's an ordinary one.
constexpr const char* kScanPluginTitle = "Orlenta スキャナオプション　プラグイン";

// Each comboBar must be a bar for which barButtons returns the box placeholders, as 200, 201, 204,
// 207 and 209 do. A nonzero menu must be a number menuResource handles, here 301 or 304.
constexpr HostModeInfo kHostModes[] = {
    {HOST_IMAGE_PLUGIN, "Ostrel Image Plugin", 0, {200, 0}, 200, false, false, 60, 50, kTen},
    {HOST_SCAN_PLUGIN, kScanPluginTitle, 0, {204, 205}, 204, false, true, 75, 65, kEight},
    {HOST_SCAN_VIEWER, "Orlenta スキャナオプション イメージビューア", 304, {206, 207}, 207, true, true, 75, 65, kEight},
    {HOST_SCAN_PLUGIN_VIEW, kScanPluginTitle, 0, {201, 203}, 201, false, true, 75, 65, kTen},
    {HOST_IMAGE_PROGRAM, kAppTitle, 301, {208, 209}, 209, true, false, 75, 65, kTen, kImageProgramMoreBars},
};

struct Label {
    UINT id;
    const char* text;
};
// The ids 32804 and 32805 have no entry because on a bar they mark the places of the page and zoom
// boxes, not buttons.
constexpr Label kLabels[] = {
    {32774, "ﾊﾞｰｼﾞｮﾝ"},  {32775, "絵をたす"}, {32776, "道具箱"},   {32777, "絵を読む"}, {32786, "消す"},
    {32787, "小さい絵"}, {32788, "大きい絵"}, {32789, "両方の絵"}, {32790, "横に"},     {32791, "縦に"},
    {32792, "印刷"},     {32793, "大きく"},   {32794, "小さく"},   {32795, "次の絵"},   {32796, "前の絵"},
    {32797, "最初の絵"}, {32798, "開く"},     {32799, "たす"},     {32800, "しまう"},   {32801, "入れる"},
    {32802, "右に回す"}, {32803, "左に回す"}, {32806, "逆さま"},   {32828, "最後の絵"},
};

} // namespace

// The result points into the constant table, so it stays valid for the whole run and must not be
// freed; an unknown mode gives nullptr.
const HostModeInfo* findHostMode(int32_t mode)
{
    for (const HostModeInfo& info : kHostModes)
        if (info.mode == mode)
            return &info;
    return nullptr;
}

// The table here is searched first, so its text wins over the image program's name for the same
// command.
const char* buttonLabel(UINT command)
{
    for (const Label& l : kLabels)
        if (l.id == command)
            return l.text;
    return programCommandName(command);
}

const char* buttonPicture(UINT command)
{
    struct Picture {
        UINT id;
        const char* name;
    };
    static constexpr Picture kPictures[] = {
        {ID_VERSION, "version"},         {ID_SCAN_ADD, "scan-add"},         {ID_SCAN_TOOLS, "scan-tools"},
        {ID_SCAN_NEW, "scan"},           {ID_DELETE, "delete"},             {ID_LAYOUT_LIST, "layout-list"},
        {ID_LAYOUT_PAGE, "layout-page"}, {ID_LAYOUT_BOTH, "layout-both"},   {ID_FIT_WIDTH, "fit-width"},
        {ID_FIT_HEIGHT, "fit-height"},   {ID_PRINT, "print"},               {ID_ZOOM_IN, "zoom-in"},
        {ID_ZOOM_OUT, "zoom-out"},       {ID_PAGE_NEXT, "page-next"},       {ID_PAGE_PREV, "page-prev"},
        {ID_PAGE_FIRST, "page-first"},   {ID_PAGE_LAST, "page-last"},       {ID_OPEN_NEW, "open"},
        {ID_OPEN_ADD, "open-add"},       {ID_SAVE, "save"},                 {ID_SERVER_ALL, "server-all"},
        {ID_ROTATE_RIGHT, "rotate-right"}, {ID_ROTATE_LEFT, "rotate-left"}, {ID_ROTATE_HALF, "rotate-180"},
    };
    for (const Picture& p : kPictures)
        if (p.id == command)
            return p.name;
    // The image program's own commands carry their picture names with their menu entries.
    return programCommandPicture(command);
}

std::vector<UINT> barButtons(UINT bar)
{
    // The bars with the boxes: page moves around the page box, zoom steps around the zoom box,
    // the fits. The others: files, pages, rotations, layouts and (in the scan modes) the scanner.
    const std::vector<UINT> boxes = {ID_PAGE_FIRST, ID_PAGE_PREV, ID_ZOOM_6,   ID_PAGE_NEXT,  ID_PAGE_LAST,  0,
                                     ID_ZOOM_OUT,   ID_ZOOM_12,   ID_ZOOM_IN,  ID_FIT_WIDTH, ID_FIT_HEIGHT};
    // In these lists ID_ZOOM_6 and ID_ZOOM_12 are only placeholders for the boxes; the same ids in
    // a menu are real zoom commands.
    switch (bar) {
    case 200: {
        std::vector<UINT> b = boxes;
        b.insert(b.end(), {0, ID_ROTATE_RIGHT, ID_ROTATE_LEFT, ID_ROTATE_HALF, 0, ID_DELETE, ID_PRINT});
        return b;
    }
    case 201:
    case 204:
    case 207: return boxes;
    case 209: {
        // The image program's second bar: the boxes, then the view menu's own commands.
        std::vector<UINT> b = boxes;
        b.push_back(0);
        const std::vector<UINT> more = programBarCommands(209);
        b.insert(b.end(), more.begin(), more.end());
        return b;
    }
    case 203:
    case 205:
    case 206:
        return {ID_SCAN_NEW,     ID_SCAN_ADD,    ID_SCAN_TOOLS,  0,         ID_OPEN_NEW,     ID_OPEN_ADD,
                ID_SAVE,         ID_PRINT,       ID_SERVER_ALL,  0,         ID_ROTATE_RIGHT, ID_ROTATE_LEFT,
                ID_ROTATE_HALF,  ID_DELETE,      0,              ID_LAYOUT_LIST, ID_LAYOUT_PAGE, ID_LAYOUT_BOTH,
                0,               ID_VERSION};
    case 208:
        return {ID_OPEN_NEW,    ID_OPEN_ADD,     ID_SAVE,        ID_PRINT,       0,
                ID_SCAN_NEW,    ID_SCAN_ADD,     0,              ID_ROTATE_RIGHT, ID_ROTATE_LEFT,
                ID_ROTATE_HALF, ID_DELETE,       0,              ID_LAYOUT_LIST, ID_LAYOUT_PAGE,
                ID_LAYOUT_BOTH};
    default: return programBarCommands(bar); // the image program's bars after its second
    }
}

std::vector<kv::ui::mfc::MenuItem> menuResource(UINT menu)
{
    using kv::ui::mfc::MenuItem;
    // A default-built item serves as the separator, and an item with id 0 and children is a
    // submenu.
    const MenuItem sep;
    const MenuItem view("表示(&V)", 0,
                        {{"サムネイルのみ(&T)", ID_LAYOUT_LIST},
                         {"イメージのみ(&I)", ID_LAYOUT_PAGE},
                         {"両方(&B)", ID_LAYOUT_BOTH},
                         sep,
                         {"拡大(&+)", ID_ZOOM_IN},
                         {"縮小(&-)", ID_ZOOM_OUT},
                         {"幅に合わせる(&W)", ID_FIT_WIDTH},
                         {"高さに合わせる(&H)", ID_FIT_HEIGHT},
                         {"倍率(&Z)", 0,
                          {{"6%", ID_ZOOM_6},
                           {"12%", ID_ZOOM_12},
                           {"25%", 32778},
                           {"50%", 32779},
                           {"75%", 32780},
                           {"100%", 32781},
                           {"150%", 32782},
                           {"200%", 32783},
                           {"300%", 32784},
                           {"400%", ID_ZOOM_400}}}});
    // Page, view and help are built once and shared by both menus, so a change to one of them
    // shows in 301 and 304 alike.
    const MenuItem page("ページ(&P)", 0,
                        {{"最初のページ(&F)", ID_PAGE_FIRST},
                         {"前のページ(&P)", ID_PAGE_PREV},
                         {"次のページ(&N)", ID_PAGE_NEXT},
                         {"最後のページ(&L)", ID_PAGE_LAST},
                         sep,
                         {"右に回転(&R)", ID_ROTATE_RIGHT},
                         {"左に回転(&E)", ID_ROTATE_LEFT},
                         {"180度回転(&U)", ID_ROTATE_HALF},
                         {"全ページ右に回転", ID_ROTATE_ALL_RIGHT},
                         {"全ページ左に回転", ID_ROTATE_ALL_LEFT},
                         {"全ページ180度回転", ID_ROTATE_ALL_HALF},
                         sep,
                         {"削除(&D)", ID_DELETE}});
    const MenuItem help("ヘルプ(&H)", 0, {{"目次(&C)", ID_HELP_FINDER}, {"バージョン情報(&A)...", ID_VERSION}});
    switch (menu) {
    case 301: return programMenu(page, view, help);
    case 304:
        return {{"ファイル(&F)", 0,
                 {{"開く(&O)...", ID_OPEN_NEW},
                  {"追加(&A)...", ID_OPEN_ADD},
                  {"上書き保存(&S)", ID_SAVE},
                  {"名前を付けて保存(&R)...", ID_SAVE_AS},
                  sep,
                  {"スキャン(&N)", ID_SCAN_NEW},
                  {"スキャンして追加(&D)", ID_SCAN_ADD},
                  sep,
                  {"印刷(&P)", ID_PRINT},
                  sep,
                  {"終了(&X)", ID_EXIT}}},
                page,
                view,
                help};
    default: return {};
    }
}

std::optional<size_t> zoomStepUp(std::span<const ZoomStep> ladder, int32_t scale)
{
    // The strict comparison also copes with a scale between steps: 30000 (about 117%) on the full
    // ladder gives index 6, 150%. At or above the last step nothing is returned.
    for (size_t i = 0; i < ladder.size(); ++i)
        if (ladder[i].scale > scale)
            return i;
    return std::nullopt;
}

std::optional<size_t> zoomStepDown(std::span<const ZoomStep> ladder, int32_t scale)
{
    // The test decrements before the body runs, so i goes from the last index down to 0 without
    // the unsigned value wrapping inside the body, and an empty ladder is skipped. From 30000 the
    // full ladder gives index 5, 100%.
    for (size_t i = ladder.size(); i-- > 0;)
        if (ladder[i].scale < scale)
            return i;
    return std::nullopt;
}

namespace {
// Up to four digits from the start, stopping at `stop` or the end; -1 when no digit leads.
int32_t leadingNumber(const std::string& text, char stop)
{
    int32_t value = 0;
    size_t digits = 0;
    for (char c : text) {
        // Four digits end the scan before the next character is looked at, so "12345" gives 1234,
        // and the value can't exceed 9999 or overflow.
        if (c == stop || digits == 4)
            break;
        // A wrong character within the first four positions rejects the whole text, so "12x" gives
        // -1 and not 12. The cast is needed because isdigit is undefined for negative char values,
        // which bytes of Japanese text can be.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
        value = value * 10 + (c - '0');
        ++digits;
    }
    // Empty text, or the stop character alone, has no digits and gives -1, which keeps it apart
    // from a typed 0.
    return digits == 0 ? -1 : value;
}
} // namespace

int32_t typedZoom(const std::string& text)
{
    const int32_t percent = leadingNumber(text, '%');
    // The failure value has to leave before the clamp, which would otherwise turn -1 into 1
    // percent.
    if (percent < 0)
        return -1;
    // The result is plain percent, not the times-256 scale of the ladders: "0" gives 1 and "1600%"
    // gives 400.
    return std::clamp(percent, 1, 400);
}

int32_t typedPage(const std::string& text)
{
    // Zero and numbers beyond the last page are returned as typed; the page count is not known
    // here.
    return leadingNumber(text, '\0');
}

int32_t releasedSplitterWidth(int32_t width, int32_t left, int32_t right)
{
    if (width < left + kSplitterMargin)
        return left + kSplitterMargin;
    // The strip's own width is taken off as well, so it ends at the margin: with right at 500, a
    // width of 480 becomes 467, and 467 + 3 is 470.
    if (width > right - kSplitterMargin)
        return right - kSplitterMargin - kSplitterWidth;
    return width;
}

int32_t drawnSplitterLeft(int32_t x, int32_t left, int32_t right)
{
    if (x < left + kSplitterMargin)
        return left + kSplitterMargin;
    // Tests the strip's right edge, not x itself: with right at 500, x = 468 would end at 471,
    // past 470, so the strip is drawn at 467.
    if (x + kSplitterWidth > right - kSplitterMargin)
        return right - kSplitterMargin - kSplitterWidth;
    return x;
}

UINT keyCommand(UINT key, bool ctrl, int32_t current, int32_t count, int32_t scale)
{
    // Without pages no key does anything, Delete included.
    if (count < 1)
        return 0;
    constexpr UINT kPrior = 0x21, kNext = 0x22, kEnd = 0x23, kHome = 0x24, kUp = 0x26, kDown = 0x28;
    // Tested before the Ctrl check, so Delete works with or without Ctrl, while the keys below
    // need it.
    if (key == VK_DELETE_KEY)
        return ID_DELETE;
    if (!ctrl)
        return 0;
    switch (key) {
    // Pages count from 1. Moves that would lead nowhere give 0: on page 5 of 5, Next and End do
    // nothing, while Prior and Home still work.
    case kPrior: return current > 1 ? ID_PAGE_PREV : 0;
    case kNext: return current < count ? ID_PAGE_NEXT : 0;
    case kEnd: return current < count ? ID_PAGE_LAST : 0;
    case kHome: return current > 1 ? ID_PAGE_FIRST : 0;
    case kUp: return scale < 102400 ? ID_ZOOM_IN : 0;
    // The keyboard stops zooming out at 25% (6400) whichever ladder the host mode has; zooming in
    // stops at 400% (102400).
    case kDown: return scale > 6400 ? ID_ZOOM_OUT : 0;
    default: return 0;
    }
}

int32_t fixedZoomScale(UINT command)
{
    switch (command) {
    case ID_ZOOM_6: return 1600;
    case ID_ZOOM_12: return 3200;
    default:
        // The ids from 25% to 400% are consecutive and in table order, and the 2 skips the 6% and
        // 12% steps: 32781 gives index 5, 25600. A new step in the table or a renumbered id would
        // break this mapping.
        if (command >= ID_ZOOM_25 && command <= ID_ZOOM_400)
            return kTenSteps[command - ID_ZOOM_25 + 2].scale;
        return 0;
    }
}

int32_t rotationValue(UINT command)
{
    switch (command) {
    case ID_ROTATE_RIGHT: return 90;
    case ID_ROTATE_HALF: return 180;
    case ID_ROTATE_LEFT: return 270;
    // Ten times the single-page angle marks a turn of all pages, so one number carries both angle
    // and extent: 900 is 90 degrees for every page. No rotation yields 0, which leaves 0 free to
    // mean another command.
    case ID_ROTATE_ALL_RIGHT: return 900;
    case ID_ROTATE_ALL_HALF: return 1800;
    case ID_ROTATE_ALL_LEFT: return 2700;
    default: return 0;
    }
}

} // namespace ostcimgi
