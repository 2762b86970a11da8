#pragma once
// Services every window uses: help, clipboard, busy cursor, units and the Japanese faces.

#include "platform/base/wintypes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QImage;
class QFont;

// Help commands callers pass as numbers.
inline constexpr UINT HELP_CONTEXT = 0x1;
inline constexpr UINT HELP_QUIT = 0x2;
inline constexpr UINT HELP_INDEX = 0x3;
inline constexpr UINT HELP_FINDER = 0xB;

namespace kv::ui {

// True when this process has a QApplication, i.e. windows can be shown.
bool hasGui();

// ---- Application start-up ------------------------------------------------------------------
// Done once for every program as its QApplication is made (nothing to call): the tool button
// guard (toolpictures.h), Qt's own texts (file, folder, print and message dialogs, the file
// list's column headers) in Japanese like the suite's own texts whatever the locale, and the file
// dialogs' lists with their sizes, kinds and times in Japanese, every column whole. The name of
// the catalogue that was loaded ("qtbase_ja"), empty when none was.
std::string qtTranslationLoaded();

// ---- Help ----------------------------------------------------------------------------------
// A help file "<dir>/name.hlp" is served as local HTML pages "<context>.html", with "index.html"
// as the contents page, in the first of these folders that exists:
//   "<dir>/name/", "<dir>/<name in lower case>/", and the manual installed with the suite,
//   "<program folder>/../share/kelvara/help/<name in lower case>/".
// The index and finder commands, a forced file and context 0 open the contents page; a context
// without a page opens the contents page too, and a help file without a manual the list of the
// suite's manuals ("share/kelvara/help/index.html"); the missing page is logged.
struct HelpRequest {
    std::string helpFile;
    UINT command = HELP_CONTEXT;
    DWORD context = 0;
    std::string page;       // the local page that serves it, empty when the help file has none
    bool missing = false;   // no page of its own: page is the contents page or the manuals' list
};

class HelpPresenter {
public:
    virtual ~HelpPresenter() = default;
    virtual void show(const HelpRequest& request) = 0;
};

// Resolves the page and hands the request to the presenter. The default presenter opens the page
// in the desktop's browser when the desktop has one registered for HTML pages, and otherwise in
// the suite's help window (a top-level widget named "kvHelpWindow" whose browser is named
// "kvHelpBrowser"): back, forward and the contents page of the help file. HELP_QUIT closes that
// window. Without a widget application the request is written to the log.
void showHelp(const std::string& helpFile, UINT command, DWORD context);
// The page of exactly this request, empty when there is none (no fallback to the contents page).
std::string helpPageFor(const std::string& helpFile, UINT command, DWORD context);
// The folder that serves a help file, empty when none exists.
std::string helpFolderFor(const std::string& helpFile);
std::shared_ptr<HelpPresenter> setHelpPresenter(std::shared_ptr<HelpPresenter> presenter);

// ---- Beep ----------------------------------------------------------------------------------
// MessageBeep: the desktop's beep with a display (0xFFFFFFFF is the simple beep), nothing without
// one. A hook (tests) hears every beep instead; an empty function restores the default.
void messageBeep(UINT type);
std::function<void(UINT)> setBeepHook(std::function<void(UINT)> hook);

// ---- Clipboard -----------------------------------------------------------------------------
// The desktop clipboard with a display; a process-local one without.
void setClipboardText(const std::string& text);
std::string clipboardText();
void setClipboardImage(const QImage& image);
QImage clipboardImage();
void clearClipboard();

// ---- Busy cursor ---------------------------------------------------------------------------
// The wait cursor while the guard lives; guards nest.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
int busyDepth();
// One step of the program's event loop for a caller that waits on its own thread: windows repaint
// and timers, sockets and posted events run, while the person's input waits for the end. Nothing
// without a GUI.
void pumpEvents();

// ---- Units ---------------------------------------------------------------------------------
// 1440 twips per inch; at 96 dpi a pixel is 15 twips.
int twipsPerPixelX();
int twipsPerPixelY();
int twipsToPixelsX(int twips);
int twipsToPixelsY(int twips);
int pixelsToTwipsX(int pixels);
int pixelsToTwipsY(int pixels);

// ---- Fonts ---------------------------------------------------------------------------------
// The Japanese faces the windows name, in full-width or Latin spelling, mapped to installed
// families; other names come back unchanged.
std::string mapFontFamily(const std::string& face);
// Registers the mapping with Qt's font substitution so any QFont with those names resolves.
void installFontSubstitutions();
QFont makeFont(const std::string& face, double pointSize, bool bold = false, bool italic = false);

} // namespace kv::ui
