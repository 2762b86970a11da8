#pragma once
// The launcher's windows on the forms runtime: the bar `Form1` with its picture buttons, the
// application chooser `Form3`, the version box `Form5`, the tray icon with its menu `PopupMenu1`
// and the timer `Timer1` (start-up phase, then the scanner-button polling). The launch logic, the
// settings and the button polling are klaunchz_core's; this class wires them to the windows.
//
// The outside world (libraries loaded by file name, the pointer, the screen, the sound player, the
// environment tool) is reached through `Outside`, whose defaults are the desktop's, so that tests
// put recording stand-ins in its place.
//
// Without a notification area the bar cannot hide into the tray: it stays shown where the tray
// would take it (launches, the hide button), as a program without a tray keeps its window.

#include "launcher/buttons.h"
#include "launcher/launch.h"
#include "launcher/settings.h"

#include "platform/ipc/ipc.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/trayicon.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kv::ui {
class FdWatch;
}

namespace klaunchz {

// Looks of a picture button.
enum class Look { Normal, Highlighted, Pressed };

// Highlighted-button numbers of the bar (`ButtonState`).
enum BarButton { kScanButton = 1, kCopyButton = 2, kFaxButton = 3, kSetButton = 5, kQuitButton = 6, kStartButton = 7 };

// Windows virtual-key codes of the navigation keys.
inline constexpr int kVkReturn = 13, kVkSpace = 32, kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40;

inline constexpr const char* kToolFailedInfo = "環境設定の起動に失敗しました。\n\nアプリケーションを再インストールしてください。";
inline constexpr const char* kLaunchLibraryFailed = "Q7RMLNCH.DLLの初期化に失敗しました";
inline constexpr const char* kNoScannerText = "スキャナが選択されていません\n\n環境設定でスキャナを選択してから実行してください。";

// The notifying model's driver, its four entries bound by name.
struct ScannerDriver {
    int32_t (*open)() = nullptr;
    int32_t (*set)(HWND window, UINT message) = nullptr;
    void (*close)() = nullptr;
    void (*msg)(int32_t value) = nullptr;
};

// The default scanner's button checker: whether a default scanner is chosen at all, and the
// checker's entry (null when the library or its entry is missing).
struct CheckerLoad {
    bool sourceChosen = false;
    ConditionCheck check = nullptr;
};

struct Desktop {
    int screenWidth = 0, screenHeight = 0;
    Rect workArea;
};

struct Outside {
    std::function<std::optional<SettingsLibrary>()> bindSettings;
    std::function<std::optional<LaunchLibrary>()> bindLaunch;
    std::function<CheckerLoad()> loadChecker;
    std::function<std::optional<ScannerDriver>()> bindDriver;
    std::string selectLibrary = "Q7RMSCF.DLL";
    std::string toolProgram;                        // empty: Kltool in the program's folder
    std::function<void(int x, int y)> setPointer;   // screen pixels
    std::function<Desktop()> desktop;
    std::function<void(const std::string& file)> playSound; // synchronous
    std::function<bool()> trayAvailable;
    std::function<void()> unloadAll;                // the libraries the defaults loaded
};
// The desktop's: the libraries beside the program, QCursor, the primary screen, the sound player.
Outside desktopOutside();

// Plays a sound file synchronously with the desktop's player (paplay, else aplay); with no such
// file, or no player, the desktop's default beep sounds.
void playSoundFile(const std::string& file);

class Launcher : private LaunchHost {
public:
    Launcher(const LaunchIni& ini, Outside outside);
    ~Launcher() override;
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // The creation of the bar with the mutex this copy holds; false when the bar closed at once
    // (no settings library), which ends the program.
    bool create(std::optional<kv::ipc::NamedMutex> mutex);
    // Called once the bar has closed (the program ends).
    std::function<void()> onClosed;

    // Timer1: the start-up phase, then the polling phase.
    void timerTick();
    bool pollingPhase() const { return m_polling; }

    // Messages to "KLAUNCHZ1".
    LRESULT onMessage(const kv::ipc::Message& m);
    // The end of the desktop session (WM_ENDSESSION).
    void onEndSession();

    // Bar.
    void showBar();
    void hideBar();
    void arrangeBar(bool resetPictures);
    void barKeyDown(int key);
    void barButtonClick(int state);
    void barHover(int state);
    void moveBar(int left, int top);
    int barLeft() const { return m_left; }
    int barTop() const { return m_top; }
    int buttonState() const { return m_buttonState; }

    // Chooser.
    void openChooser();
    void closeChooser();
    void chooserKeyDown(int key);
    void chooserClick(int selection);
    void chooserHover(int selection);
    bool chooserShown() const { return m_chooserShown; }
    int chooserSelection() const { return m_selection; }
    int chooserLeft() const { return m_chooserLeft; }
    int chooserTop() const { return m_chooserTop; }

    // Tray menu commands.
    void runEnvironmentTool();
    void runUser();
    void togglePause();
    void showVersion();
    void quit();
    // The right button on the bar: without a notification area the tray menu is offered there,
    // the one way left to pause, see the version or end the launcher.
    void barContextMenu();

    Look look(const kv::ui::forms::Form& form, const std::string& control) const;
    kv::ui::forms::Form& bar() { return *m_bar; }
    kv::ui::forms::Form& chooser() { return *m_chooser; }
    kv::ui::forms::Form& versionBox() { return *m_version; }
    kv::ui::forms::Form& menus() { return *m_menus; }
    kv::ui::forms::TrayIcon& tray() { return *m_tray; }
    kv::ui::forms::Timer& timer() { return *m_timer; }
    const Settings& settings() const { return m_settings; }
    bool closed() const { return m_closed; }
    HWND window() const { return m_window ? m_window->hwnd() : 0; }

private:
    // LaunchHost
    void hideForLaunch() override;
    void showInfo(const std::string& text) override;
    // What the scanner's buttons and the driver's event do (ButtonHost, ScannerEventHost).
    class ButtonActions;
    class EventActions;
    friend class ButtonActions;
    friend class EventActions;
    void raiseBar();
    bool scanApp();
    void app(int32_t code, uint32_t flags);

    void buildBar();
    void buildChooser();
    void buildVersionBox();
    void buildMenus();
    void setLook(kv::ui::forms::Form& form, const std::string& control, Look look);
    void barMoveTo(int state);
    void chooserMoveTo(int selection);
    void placeChooser();
    void formShow();
    void readSettings();
    void loadButtonChecker();
    void closeBar();
    void showBarWindow();
    void hideBarWindow();
    bool trayAvailable() const;
    std::string toolProgram() const;
    void pointer(int x, int y);

    LaunchIni m_ini;
    Outside m_out;
    std::unique_ptr<kv::ui::forms::Form> m_bar, m_chooser, m_version, m_menus;
    kv::ui::forms::TrayIcon* m_tray = nullptr;
    kv::ui::forms::Timer* m_timer = nullptr;
    std::map<std::string, Look> m_looks; // "form.control"

    std::optional<kv::ipc::NamedMutex> m_mutex;
    std::unique_ptr<kv::ipc::Window> m_window;
    std::unique_ptr<kv::ui::FdWatch> m_watch;
    std::optional<SettingsLibrary> m_settingsLib;
    std::string m_key;
    Settings m_settings;
    std::optional<LaunchLibrary> m_launch;
    ConditionCheck m_check = nullptr;
    PollState m_poll;
    std::optional<ScannerDriver> m_driver;
    bool m_registered = false;

    bool m_created = false;
    bool m_polling = false;
    bool m_closed = false;
    bool m_toolRunning = false;
    bool m_barShown = false;
    bool m_chooserShown = false;
    int m_buttonState = kQuitButton;
    int m_selection = 7;
    std::string m_chooserUser;
    int m_left = 0, m_top = 0;
    int m_chooserLeft = 0, m_chooserTop = 0;
    bool m_dragging = false;
    int m_dragX = 0, m_dragY = 0;
};

} // namespace klaunchz
