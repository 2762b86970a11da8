// The launcher's life: the creation of the bar, Timer1's two phases, the messages to "KLAUNCHZ1",
// the tray menu's commands, the environment tool and the end.
#include "launcher/bar.h"

#include "launcher/artwork.h"
#include "launcher/programs.h"
#include "launcher/startup.h"

#include "platform/base/log.h"
#include "platform/com/module.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/scan/defaultscanner.h"
#include "platform/ui/fdwatch.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

#include <filesystem>

namespace klaunchz {

namespace fm = kv::ui::forms;

namespace {

inline constexpr const char* kRightsPrefix = "使用許諾: ";

// The loaded checker library, 0 when there is none. It is static, so it is shared by the whole
// process and not owned by a Launcher; the entry kept in m_check is valid while this module stays
// loaded.
HMODULE& checkerModule()
{
    static HMODULE module = 0;
    return module;
}

HMODULE& driverModule()
{
    static HMODULE module = 0;
    return module;
}

void unloadChecker()
{
    if (checkerModule())
        FreeLibrary(checkerModule());
    checkerModule() = 0;
}

void unbindDriver()
{
    if (driverModule())
        FreeLibrary(driverModule());
    // Zeroed so that the unbind at the next bind, or a second one, does not free the module twice.
    driverModule() = 0;
}

// The checker of the default scanner: the suite keeps one checker for every scanner, beside the
// program, where TWAIN kept one in each data source's folder.
CheckerLoad loadCheckerModule(const char* fileName)
{
    // The old checker is unloaded before anything is known about the new one, so an entry from an
    // earlier call is dead from here on, even when this call finds none.
    unloadChecker();
    CheckerLoad r;
    // The two results are separate: sourceChosen true with a null check means that a scanner is
    // chosen but the library or its entry is missing.
    r.sourceChosen = !kv::scan::defaultScanner().name.empty();
    if (!r.sourceChosen)
        return r;
    const HMODULE module = LoadLibraryA(fileName);
    if (!module)
        return r;
    r.check = reinterpret_cast<ConditionCheck>(GetProcAddress(module, "Condition_Check"));
    if (!r.check) {
        FreeLibrary(module);
        return r;
    }
    checkerModule() = module;
    return r;
}

std::optional<ScannerDriver> bindDriverModule(const char* fileName)
{
    unbindDriver();
    const HMODULE module = LoadLibraryA(fileName);
    if (!module)
        return std::nullopt;
    ScannerDriver d;
    d.open = reinterpret_cast<int32_t (*)()>(GetProcAddress(module, "ScanOpen"));
    d.set = reinterpret_cast<int32_t (*)(HWND, UINT)>(GetProcAddress(module, "ScanSet"));
    d.close = reinterpret_cast<void (*)()>(GetProcAddress(module, "ScanClose"));
    d.msg = reinterpret_cast<void (*)(int32_t)>(GetProcAddress(module, "ScanMsg"));
    // All four entries or none: the callers test whether a driver is bound, not the single
    // pointers.
    if (!d.open || !d.set || !d.close || !d.msg) {
        FreeLibrary(module);
        return std::nullopt;
    }
    driverModule() = module;
    return d;
}

} // namespace

void playSoundFile(const std::string& file)
{
    std::error_code ec;
    // The error_code form answers false for a path that cannot be examined, where the other form
    // would throw; such a file ends in the beep.
    if (!file.empty() && std::filesystem::is_regular_file(file, ec)) {
        for (const char* player : {"paplay", "aplay"}) {
            const std::string path = kv::process::findProgram(player);
            if (path.empty())
                continue;
            kv::process::StartOptions quiet;
            quiet.stdoutPath = quiet.stderrPath = "/dev/null";
            // A player counts as successful when it ran and exited with 0. Otherwise the next one
            // is tried, and the beep comes after both.
            if (auto r = kv::process::run({path, file}, quiet); r && *r == 0)
                return;
        }
    }
    kv::ui::messageBeep(MB_OK);
}

Outside desktopOutside()
{
    Outside o;
    o.bindSettings = [] { return bindSettingsLibrary(); };
    o.bindLaunch = [] { return bindLaunchLibrary(); };
    o.loadChecker = [] { return loadCheckerModule("Drvcheck.dll"); };
    o.bindDriver = [] { return bindDriverModule("QPNUT.DLL"); };
    o.setPointer = [](int x, int y) { QCursor::setPos(x, y); };
    o.desktop = [] {
        Desktop d;
        if (const QScreen* s = QGuiApplication::primaryScreen()) {
            const QRect g = s->geometry(), a = s->availableGeometry();
            d.screenWidth = g.width();
            d.screenHeight = g.height();
            // The right and bottom edges lie one past the last pixel: left 0 and width 1920 give
            // 1920, where QRect::right() would give 1919.
            d.workArea = {a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
        }
        return d;
    };
    o.playSound = playSoundFile;
    o.trayAvailable = [] { return fm::TrayIcon::available(); };
    // Every entry bound through these defaults is dead after this call, so closeBar drops its own
    // copies first.
    o.unloadAll = [] {
        unbindLaunchLibrary();
        unbindSettingsLibrary();
        unloadChecker();
        unbindDriver();
    };
    return o;
}

// ---- the hosts of the scanner's buttons and the driver's event ----

class Launcher::ButtonActions : public ButtonHost {
public:
    // Holds a reference, so it must not outlive the launcher; timerTick makes one on the stack for
    // a single poll.
    explicit ButtonActions(Launcher& l) : m_l(l) {}
    void raiseBar() override { m_l.raiseBar(); }
    void bringToFront() override
    {
        m_l.m_bar->window()->raise();
        m_l.m_bar->window()->activateWindow();
    }
    void playSound() override
    {
        if (m_l.m_out.playSound)
            m_l.m_out.playSound(m_l.m_settings.S_WAV);
    }
    void launchScanApp() override { m_l.scanApp(); }
    void launchApp(int32_t code, uint32_t flags) override { m_l.app(code, flags); }

private:
    Launcher& m_l;
};

// Unlike ButtonActions it passes scanApp's answer back, because onScannerEvent reports it to the
// driver as 1 or 0.
class Launcher::EventActions : public ScannerEventHost {
public:
    explicit EventActions(Launcher& l) : m_l(l) {}
    void showInfo(const std::string& text) override { m_l.showInfo(text); }
    bool launchScanApp() override { return m_l.scanApp(); }
    void scanMsg(int32_t value) override
    {
        if (m_l.m_driver)
            m_l.m_driver->msg(value);
    }

private:
    Launcher& m_l;
};

// ---- creation ----

Launcher::Launcher(const LaunchIni& ini, Outside outside)
    : m_ini(ini), m_out(std::move(outside)), m_bar(std::make_unique<fm::Form>("Form1")),
      m_chooser(std::make_unique<fm::Form>("Form3")), m_version(std::make_unique<fm::Form>("Form5")),
      m_menus(std::make_unique<fm::Form>("PopupMenus"))
{
    // m_tray and m_timer are plain pointers that create and closeBar use without a test, so they
    // must be set by the time these four calls are done.
    buildBar();
    buildChooser();
    buildVersionBox();
    buildMenus();
}

Launcher::~Launcher()
{
    // Dropped first, so that a close made by the destructor does not call back into an owner that
    // may itself be going away.
    onClosed = nullptr;
    if (!m_closed)
        closeBar();
}

bool Launcher::create(std::optional<kv::ipc::NamedMutex> mutex)
{
    // Taken over before the first step that can fail, so that closeBar releases it on the early
    // return as well.
    m_mutex = std::move(mutex);
    m_settingsLib = m_out.bindSettings ? m_out.bindSettings() : std::nullopt;
    if (!m_settingsLib) {
        closeBar();
        return false;
    }
    // Other processes find the running launcher by the bar's title.
    if (auto w = kv::ipc::Window::create("TForm1", "KLAUNCHZ1", [this](const kv::ipc::Message& m) { return onMessage(m); })) {
        m_window = std::move(*w);
        m_watch = std::make_unique<kv::ui::FdWatch>(m_window->fd(), [this](unsigned) {
            if (m_window)
                m_window->dispatch(0);
        });
        m_watch->watch(kv::ui::kFdRead);
    } else {
        // The bar runs on, but a second start cannot hand over to it.
        kv::log::error("Klaunchz", "the bar's window cannot be registered: " + w.error().message);
    }
    m_bar->load();
    arrangeBar(true);
    m_bar->get<fm::PictureBox>("Image2").setVisible(true);
    m_bar->get<fm::PictureBox>("Image1").setVisible(false);
    m_buttonState = kQuitButton;
    m_bar->window()->setEnabled(true);
    // The timer runs from here although create is not finished; timerTick waits for m_created
    // before it leaves the start-up phase.
    m_timer->setInterval(500);
    m_timer->setEnabled(true);

    // The key must be known before the first readSettings, and closeBar needs it again to write
    // the position.
    m_key = settingsKey(*m_settingsLib);
    readSettings();
    const bool pause = m_settings.DrvcheckOn && m_settings.CheckStop;
    m_menus->get<fm::Menu>("PopupMenuStop").setVisible(pause);
    m_menus->get<fm::Menu>("LINE1").setVisible(pause);

    const Desktop d = m_out.desktop ? m_out.desktop() : Desktop{};
    const Position p = placeBar(m_settings.FormTop, m_settings.FormLeft, artwork::kBarWidth, artwork::kBarHeight,
                                d.screenWidth, d.screenHeight, d.workArea);
    moveBar(p.left, p.top);

    // With IniTrue at 0 the environment tool runs first. create waits for it while events are
    // still handled, then reads the settings again to pick up what it wrote.
    if (m_settings.IniTrue == 0) {
        if (!runAndWait(toolProgram(), [] { fm::doEvents(); }))
            showInfo(kToolFailedInfo);
        readSettings();
    }
    m_tray->setTip(m_ini.launchCaption);

    m_launch = m_out.bindLaunch ? m_out.bindLaunch() : std::nullopt;
    // Without the launch library neither checker nor driver is loaded. create still answers true;
    // the first full tick shows the message and closes the bar.
    if (m_launch) {
        loadButtonChecker();
        if (m_out.bindDriver)
            m_driver = m_out.bindDriver();
        if (m_driver && m_driver->open() != 0) {
            // The driver is given the window and the message number that onMessage routes to
            // onScannerEvent.
            m_registered = m_driver->set(window(), kMsgScannerEvent) != 0;
            if (!m_registered)
                m_driver->close();
        }
    }
    m_created = true;
    return true;
}

std::string Launcher::toolProgram() const
{
    if (!m_out.toolProgram.empty())
        return m_out.toolProgram;
    return (kv::paths::programDir() / "Kltool").string();
}

void Launcher::readSettings()
{
    // closeBar drops the library; a read after that leaves the settings as they were.
    if (m_settingsLib)
        klaunchz::readSettings(*m_settingsLib, m_key, m_settings);
}

void Launcher::loadButtonChecker()
{
    // Cleared before the loader runs, since that unloads the old library. While the message below
    // is open a poll finds null and does nothing.
    m_check = nullptr;
    const CheckerLoad l = m_out.loadChecker ? m_out.loadChecker() : CheckerLoad{};
    if (!l.sourceChosen)
        showInfo(kNoScannerText);
    m_check = l.check;
    // The pause entry needs a checker that really loaded as well as both settings; create's first
    // choice, made before loading, went by the settings alone.
    const bool pause = m_check && m_settings.DrvcheckOn && m_settings.CheckStop;
    m_menus->get<fm::Menu>("PopupMenuStop").setVisible(pause);
    m_menus->get<fm::Menu>("LINE1").setVisible(pause);
}

bool Launcher::trayAvailable() const { return m_out.trayAvailable ? m_out.trayAvailable() : false; }

void Launcher::pointer(int x, int y)
{
    if (m_out.setPointer)
        m_out.setPointer(x, y);
}

// ---- Timer1 ----

void Launcher::timerTick()
{
    // A launcher created without the mutex ends at its first tick.
    if (!m_mutex) {
        closeBar();
        return;
    }
    // Stopped for the length of the tick, because message boxes and launches inside it can take
    // long; the paths that go on start it again themselves.
    m_timer->setEnabled(false);
    if (!m_polling) {
        // create handles events while it waits for the environment tool, so a tick can arrive
        // early. It then comes back every 10 ms until create is done.
        if (!m_created) {
            m_timer->setInterval(10);
            m_timer->setEnabled(true);
            return;
        }
        hideBarWindow();
        closeChooser();
        m_tray->setVisible(true);
        // Without a notification area the bar takes the icon's place.
        if (!trayAvailable())
            showBarWindow();
        m_polling = true;
        if (!m_launch) {
            showInfo(kLaunchLibraryFailed);
            closeBar();
            return;
        }
        // With DrvcheckOn off the timer stays stopped after the start-up phase, and no polling
        // begins.
        if (m_settings.DrvcheckOn) {
            m_timer->setInterval(int(m_settings.TimeInterval));
            m_timer->setEnabled(true);
        }
        return;
    }
    ButtonActions buttons(*this);
    // Without a checker this answers kDefaultPollMs, so a running timer goes on at 1000 ms.
    const int next = pollTick(m_check, m_poll, buttons);
    // A pause or the environment tool started from within the poll keeps the timer stopped.
    if (m_closed || m_toolRunning || m_menus->get<fm::Menu>("PopupMenuStop").checked())
        return;
    m_timer->setInterval(next);
    m_timer->setEnabled(true);
}

// ---- messages ----

LRESULT Launcher::onMessage(const kv::ipc::Message& m)
{
    switch (m.msg) {
    case kMsgRunTool:
        // After the sender has its answer, from the loop.
        m_bar->post([this] { runEnvironmentTool(); });
        return 0;
    case kMsgShowBar: showBar(); return 0;
    case kMsgScannerEvent: {
        EventActions events(*this);
        onScannerEvent(events, m_out.selectLibrary.c_str());
        return 0;
    }
    default: return 0;
    }
}

void Launcher::onEndSession() { endSessionCheck(m_check, m_poll); }

// ---- showing and hiding ----

void Launcher::showBarWindow()
{
    // Moves the window even when it is already shown, so a changed position takes effect; the
    // reset in formShow is for a bar that was hidden.
    m_bar->window()->move(m_left, m_top);
    if (m_barShown)
        return;
    m_bar->show();
    m_barShown = true;
    formShow();
}

void Launcher::hideBarWindow()
{
    // Without a tray m_barShown stays true, so the next showBarWindow moves the bar but does not
    // run formShow.
    if (!trayAvailable())
        return;
    m_bar->hide();
    m_barShown = false;
}

void Launcher::formShow()
{
    closeChooser();
    // Each time the bar appears from hidden the settings are read afresh, so a later click uses
    // the current values.
    readSettings();
    for (const char* name : {"imgScanBtn", "imgCopyBtn", "imgFaxBtn", "imgStart", "imgSetBtn"})
        if (look(*m_bar, name) != Look::Normal)
            setLook(*m_bar, name, Look::Normal);
    // The highlighted picture and m_buttonState must name the same button; both go back to the
    // quit button here.
    setLook(*m_bar, "imgQuitBtn", Look::Highlighted);
    m_buttonState = kQuitButton;
}

void Launcher::showBar()
{
    // autoPopup is off while the environment tool runs, so a request to show the bar is ignored
    // until the tool has ended.
    if (!m_tray->autoPopup())
        return;
    arrangeBar(false);
    showBarWindow();
    m_bar->window()->raise();
    m_bar->window()->activateWindow();
    m_bar->get<fm::PictureBox>("ImageBack").setFocus();
}

void Launcher::hideBar()
{
    closeChooser();
    hideBarWindow();
}

void Launcher::raiseBar()
{
    showBarWindow();
    arrangeBar(false);
}

void Launcher::hideForLaunch()
{
    // The version box goes too, so that no launcher window is left over the started application,
    // except the bar when there is no tray.
    m_version->hide();
    closeChooser();
    hideBarWindow();
}

void Launcher::showInfo(const std::string& text)
{
    kv::ui::MessageRequest r;
    r.text = text;
    r.caption = m_ini.launchCaption;
    r.flags = MB_OK | MB_ICONINFORMATION;
    kv::ui::messageBox(r);
}

// With no library bound an empty one is passed; launchApp tests bound() and does not call its null
// entries.
bool Launcher::scanApp() { return klaunchz::launchScanApp(m_launch.value_or(LaunchLibrary{}), *this, m_settings.ScanAppSelect); }

void Launcher::app(int32_t code, uint32_t flags) { klaunchz::launchApp(m_launch.value_or(LaunchLibrary{}), *this, code, flags); }

// ---- menu commands ----

void Launcher::runEnvironmentTool()
{
    if (m_toolRunning)
        return; // one tool at a time: its own 1124 while it runs starts no second one
    // Set before the wait, during which events are handled: a second request returns at once, and
    // a tick that led here does not restart the timer.
    m_toolRunning = true;
    m_timer->setEnabled(false);
    closeChooser();
    m_tray->setAutoPopup(false);
    hideBarWindow();
    if (!runAndWait(toolProgram(), [] { fm::doEvents(); }))
        showInfo(kToolFailedInfo);
    // The tool may have changed the settings or the default scanner, so both the settings and the
    // checker are taken anew, the settings first because the pause entry depends on them.
    readSettings();
    loadButtonChecker();
    m_tray->setAutoPopup(true);
    m_toolRunning = false;
    // A pause set before the tool started stays in force: a checked entry leaves the timer
    // stopped.
    const fm::Menu& stop = m_menus->get<fm::Menu>("PopupMenuStop");
    if (stop.visible() && !stop.checked())
        m_timer->setEnabled(true);
}

void Launcher::runUser()
{
    m_version->hide();
    closeChooser();
    hideBarWindow();
    // An empty text means there is nothing to report; any other is shown as it is.
    const std::string text = runUserProgram(m_settings.USER, m_settings.USERCMD);
    if (!text.empty())
        showInfo(text);
}

void Launcher::togglePause()
{
    fm::Menu& stop = m_menus->get<fm::Menu>("PopupMenuStop");
    // The menu's check mark is the one record of the pause; timerTick and runEnvironmentTool read
    // it before they start the timer again.
    const bool pausing = !stop.checked();
    stop.setChecked(pausing);
    if (pausing)
        m_timer->setEnabled(false);
    m_version->hide();
    hideBar();
    if (!pausing)
        m_timer->setEnabled(true);
}

void Launcher::showVersion()
{
    m_version->get<fm::Label>("Label4").setCaption(m_ini.title);
    m_version->get<fm::Label>("Label1").setCaption(m_ini.vl);
    m_version->get<fm::Label>("Label2").setCaption(kRightsPrefix + m_ini.limited);
    const Desktop d = m_out.desktop ? m_out.desktop() : Desktop{};
    // Centred on the whole screen, not the work area: a box 400 wide on a screen of 1920 starts at
    // (1920 - 400) / 2 = 760.
    m_version->window()->move((d.screenWidth - m_version->scaleWidth()) / 2, (d.screenHeight - m_version->scaleHeight()) / 2);
    m_version->show();
}

void Launcher::quit() { closeBar(); }

void Launcher::barContextMenu()
{
    if (trayAvailable() || m_closed)
        return;
    m_bar->popupMenu(m_menus->get<fm::Menu>("PopupMenu1"));
}

void Launcher::closeBar()
{
    // Reached from quit, the timer, a failed create and the destructor. The flag is set before any
    // other step, so the teardown runs once even if one of its steps leads back here.
    if (m_closed)
        return;
    m_closed = true;
    // FormClose: the mutex goes, so a new copy can start.
    m_mutex.reset();
    m_timer->setEnabled(false);
    m_tray->setVisible(false);
    m_chooser->hide();
    m_version->hide();
    m_bar->hide();
    m_barShown = m_chooserShown = false;
    // The watch goes before the window, whose descriptor it observes.
    m_watch.reset();
    m_window.reset();
    // FormDestroy.
    if (m_driver)
        m_driver->close();
    // Must come before the library is dropped below, as the position is written through it; a
    // create that failed to bind it has nothing to write to.
    if (m_settingsLib)
        writePosition(*m_settingsLib, m_key, m_top, m_left);
    // The bound entries are forgotten before unloadAll frees their modules, so none is left
    // pointing into an unloaded library.
    m_driver.reset();
    m_settingsLib.reset();
    m_launch.reset();
    m_check = nullptr;
    if (m_out.unloadAll)
        m_out.unloadAll();
    // Called last, when windows, mutex and libraries are gone, since the owner may end the program
    // from here.
    if (onClosed)
        onClosed();
}

} // namespace klaunchz
