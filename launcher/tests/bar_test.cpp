// The launcher's windows offscreen: the bar's and the chooser's keyboard, the chooser's side, the
// triggers of every launch, Timer1's phases, the pause item, the environment tool, the scanner's
// buttons and the driver's event, and the end. The settings go through the real settings
// library; the launch library, the button checker, the driver, the pointer, the screen and the
// sound are recording stand-ins.

#include "launcher/bar.h"
#include "launcher/startup.h"

#include "platform/scan/defaultscanner.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
namespace fm = kv::ui::forms;
using klaunchz::Launcher;
using klaunchz::Look;

// What the stand-ins were asked, in order, and what they answer.
struct BarWorld {
    std::vector<std::string> calls;
    int32_t installed = 1;
    int32_t launchResult = 0;
    // The button checker's answer to command 1 (byte 34) and its model.
    uint8_t buttons = 0;
    const char* model = "frontend-tester";
    int32_t driverOpen = 1, driverSet = 1;
    std::pair<int, int> pointer{-1, -1};
    int pointerMoves = 0;
};
BarWorld g_bar;

int32_t barInstCheck(int32_t bit)
{
    g_bar.calls.push_back("inst " + std::to_string(bit));
    return g_bar.installed;
}

int32_t barLaunch(int32_t value)
{
    char text[40];
    std::snprintf(text, sizeof text, "launch %#x", unsigned(value));
    g_bar.calls.emplace_back(text);
    return g_bar.launchResult;
}

uint8_t barCheck(int32_t command, uint8_t* r)
{
    g_bar.calls.push_back("check " + std::to_string(command));
    if (command == 0)
        std::strncpy(reinterpret_cast<char*>(r), g_bar.model, 31);
    if (command == 1) {
        r[33] = 0x80;
        r[34] = g_bar.buttons;
    }
    return 0;
}

int32_t barDriverOpen() { return g_bar.driverOpen; }
int32_t barDriverSet(HWND, UINT message)
{
    g_bar.calls.push_back("ScanSet " + std::to_string(message));
    return g_bar.driverSet;
}
void barDriverClose() { g_bar.calls.emplace_back("ScanClose"); }
void barDriverMsg(int32_t value) { g_bar.calls.push_back("ScanMsg " + std::to_string(value)); }

// A panel on the right takes 60 pixels of the screen's width.
constexpr int kScreenW = 1024, kScreenH = 768, kWorkRight = 964;

class LauncherBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/klaunchz_bar.XXXXXX";
        home = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", home.c_str(), 1);
        g_bar = {};
        driver = std::make_unique<kv::ui::testing::Driver>();
        // Timer1 ticks when the test says so.
        fm::setTimeScale(1);
        tool = home / "tool.sh";
        script(tool, "#!/bin/sh\necho ran >> \"" + (home / "tool.log").string() + "\"\n");
    }
    void TearDown() override
    {
        launcher.reset();
        driver.reset();
        fs::remove_all(home);
    }

    static void script(const fs::path& file, const std::string& text)
    {
        std::ofstream(file) << text;
        fs::permissions(file, fs::perms::owner_all);
    }

    klaunchz::Outside outside()
    {
        klaunchz::Outside o;
        o.bindSettings = [] { return klaunchz::bindSettingsLibrary(KV_Z7ADERUR_MODULE); };
        o.bindLaunch = [this]() -> std::optional<klaunchz::LaunchLibrary> {
            if (!launchLibrary)
                return std::nullopt;
            return klaunchz::LaunchLibrary{barInstCheck, barLaunch};
        };
        o.loadChecker = [this] { return klaunchz::CheckerLoad{sourceChosen, checker ? barCheck : nullptr}; };
        o.bindDriver = [] {
            return std::optional<klaunchz::ScannerDriver>({barDriverOpen, barDriverSet, barDriverClose, barDriverMsg});
        };
        o.selectLibrary = KV_Q7RMSCF_MODULE;
        o.toolProgram = tool.string();
        o.setPointer = [](int x, int y) {
            g_bar.pointer = {x, y};
            ++g_bar.pointerMoves;
        };
        o.desktop = [] { return klaunchz::Desktop{kScreenW, kScreenH, {0, 0, kWorkRight, kScreenH - 40}}; };
        o.playSound = [](const std::string& file) { g_bar.calls.push_back("sound " + file); };
        o.trayAvailable = [] { return true; };
        o.unloadAll = [] { klaunchz::unbindSettingsLibrary(); };
        return o;
    }

    // The stored settings before the start (IniTrue 1 unless the test says otherwise).
    void store(const klaunchz::Settings& s)
    {
        auto lib = klaunchz::bindSettingsLibrary(KV_Z7ADERUR_MODULE);
        ASSERT_TRUE(lib);
        klaunchz::writeSettings(*lib, klaunchz::settingsKey(*lib), s);
    }
    klaunchz::Settings stored()
    {
        auto lib = klaunchz::bindSettingsLibrary(KV_Z7ADERUR_MODULE);
        klaunchz::Settings s;
        if (lib)
            klaunchz::readSettings(*lib, klaunchz::settingsKey(*lib), s);
        return s;
    }

    // Created, through the start-up phase of Timer1, the bar shown.
    Launcher& start(klaunchz::Settings s = base(), bool show = true)
    {
        store(s);
        return startStored(show);
    }
    Launcher& startStored(bool show = true)
    {
        launcher = std::make_unique<Launcher>(klaunchz::LaunchIni{}, outside());
        launcher->onClosed = [this] { ++closedCalls; };
        auto mutex = kv::ipc::NamedMutex::create("klaunchz_bar_test");
        EXPECT_TRUE(mutex && mutex->held());
        created = launcher->create(std::move(*mutex));
        if (created)
            launcher->timerTick();
        if (show && created && !launcher->closed())
            launcher->showBar();
        g_bar.calls.clear();
        g_bar.pointerMoves = 0;
        g_bar.pointer = {-1, -1};
        return *launcher;
    }
    static klaunchz::Settings base()
    {
        klaunchz::Settings s;
        s.IniTrue = 1;
        s.ScanAppSelect = 12;
        s.FormTop = 100;
        s.FormLeft = 100;
        return s;
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (const auto& m : driver->messages().shown)
            texts.push_back(m.text);
        return texts;
    }
    // Hidden into the tray and shown again: the bar's highlight back on the hide button, the
    // chooser closed, as every showing leaves them.
    Launcher& reshow()
    {
        launcher->hideBar();
        launcher->showBar();
        g_bar.calls.clear();
        g_bar.pointer = {-1, -1};
        return *launcher;
    }
    bool toolRan() const { return fs::exists(home / "tool.log"); }

    fs::path home, tool;
    std::unique_ptr<kv::ui::testing::Driver> driver;
    std::unique_ptr<Launcher> launcher;
    bool launchLibrary = true, checker = true, sourceChosen = true, created = false;
    int closedCalls = 0;
};

// A right-click on the tray icon and the item chosen from its menu.
bool trayChoose(Launcher& l, kv::ui::testing::Driver& d, const char* item)
{
    bool clicked = false;
    d.onPopup([&](fm::Menu&) {
        clicked = true;
        return &l.menus().get<fm::Menu>(item);
    });
    return l.tray().userRightClick() && clicked;
}

enum Key { R = klaunchz::kVkReturn, L = klaunchz::kVkLeft, Rt = klaunchz::kVkRight, U = klaunchz::kVkUp, D = klaunchz::kVkDown };

TEST_F(LauncherBar, BarKeyboard)
{
    // Button places on the bar (left, top); the bar stands at (100, 100).
    const std::pair<int, int> scan{135 + 32, 123 + 32}, fax{135 + 32, 265 + 32}, set{135 + 32, 408 + 32},
        beside{135 - 10, 337 - 10}, none{-1, -1};
    struct Case {
        const char* what;
        std::vector<int> keys; // from the shown bar (hide button highlighted)
        int state;
        bool chooser;
        std::pair<int, int> pointer;
        std::vector<std::pair<const char*, Look>> looks;
    } const cases[] = {
        {"Up from hide reaches settings", {U}, 5, false, set, {{"imgSetBtn", Look::Highlighted}, {"imgQuitBtn", Look::Normal}}},
        {"Up from settings reaches start highlighted, the pointer beside it", {U, U}, 7, false, beside,
         {{"imgStart", Look::Highlighted}, {"imgSetBtn", Look::Normal}}},
        {"Up from start leaves it normal with FAX highlighted", {U, U, U}, 3, false, fax,
         {{"imgStart", Look::Normal}, {"imgFaxBtn", Look::Highlighted}}},
        {"Down from FAX to start does not open the chooser", {U, U, U, D}, 7, false, beside, {{"imgStart", Look::Highlighted}}},
        {"then Left opens it", {U, U, U, D, L}, 7, true, beside, {{"imgStart", Look::Pressed}}},
        {"or Enter", {U, U, U, D, R}, 7, true, beside, {{"imgStart", Look::Pressed}}},
        {"Right on start opens it too", {U, U, Rt}, 7, true, beside, {{"imgStart", Look::Pressed}}},
        {"Up from start keeps an open chooser", {U, U, R, U}, 3, true, fax, {{"imgFaxBtn", Look::Highlighted}}},
        {"Down from start closes it", {U, U, R, D}, 5, false, set, {{"imgSetBtn", Look::Highlighted}}},
        {"Up on scan does nothing", {U, U, U, U, U, U}, 1, false, scan, {{"imgScanBtn", Look::Highlighted}}},
        {"Down on hide does nothing", {D}, 6, false, none, {{"imgQuitBtn", Look::Highlighted}}},
        {"Left and Right elsewhere do nothing", {U, L, Rt}, 5, false, set, {{"imgSetBtn", Look::Highlighted}}},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher& l = reshow();
        for (int k : c.keys)
            l.barKeyDown(k);
        EXPECT_EQ(l.buttonState(), c.state);
        EXPECT_EQ(l.chooserShown(), c.chooser);
        EXPECT_EQ(l.chooser().isVisible(), c.chooser);
        EXPECT_EQ(g_bar.pointer, c.pointer);
        for (const auto& [control, look] : c.looks)
            EXPECT_EQ(int(l.look(l.bar(), control)), int(look)) << control;
        EXPECT_TRUE(g_bar.calls.empty()); // moves launch nothing
    }
    // A user's keys reach the bar's and the chooser's key handlers; other keys pass.
    Launcher& l = reshow();
    driver->key(l.bar().get<fm::PictureBox>("ImageBack"), Qt::Key_Up);
    EXPECT_EQ(l.buttonState(), klaunchz::kSetButton);
    driver->key(l.bar().get<fm::PictureBox>("ImageBack"), Qt::Key_Up);
    driver->key(l.bar().get<fm::PictureBox>("ImageBack"), Qt::Key_Return);
    ASSERT_TRUE(l.chooserShown());
    driver->key(l.chooser().get<fm::PictureBox>("ImageBack"), Qt::Key_Right);
    EXPECT_EQ(l.chooserSelection(), 8);
    EXPECT_EQ(l.bar().dispatchKeyDown(nullptr, 'A', 0, 'a').keyAscii, 'a');
    // Enter on the hide button hides the bar into the tray.
    reshow();
    l.barKeyDown(R);
    EXPECT_FALSE(l.bar().isVisible());
}

TEST_F(LauncherBar, PointerOverTheButtons)
{
    Launcher& l = start();
    auto move = [&](fm::Form& f, const char* name) { f.get<fm::PictureBox>(name).fireMouse(1, 0, 0, 5, 5); };
    auto press = [&](fm::Form& f, const char* name, int kind) {
        f.get<fm::PictureBox>(name).fireMouse(kind, fm::kLeftButton, 0, 5, 5);
    };
    auto looks = [&](fm::Form& f, std::vector<const char*> names) {
        std::vector<int> v;
        for (const char* n : names)
            v.push_back(int(l.look(f, n)));
        return v;
    };
    const int N = int(Look::Normal), H = int(Look::Highlighted), P = int(Look::Pressed);
    // Over copy: the hide button returns to normal.
    move(l.bar(), "imgCopyBtn");
    EXPECT_EQ(l.buttonState(), klaunchz::kCopyButton);
    EXPECT_EQ(looks(l.bar(), {"imgCopyBtn", "imgQuitBtn"}), (std::vector<int>{H, N}));
    // Pressed while down, highlighted when up; moving on it keeps the look.
    press(l.bar(), "imgCopyBtn", 0);
    move(l.bar(), "imgCopyBtn");
    EXPECT_EQ(looks(l.bar(), {"imgCopyBtn"}), std::vector<int>{P});
    press(l.bar(), "imgCopyBtn", 2);
    EXPECT_EQ(looks(l.bar(), {"imgCopyBtn"}), std::vector<int>{H});
    // Over start: the chooser opens, start pressed.
    move(l.bar(), "imgStart");
    EXPECT_TRUE(l.chooserShown());
    EXPECT_EQ(l.buttonState(), klaunchz::kStartButton);
    EXPECT_EQ(looks(l.bar(), {"imgCopyBtn", "imgStart"}), (std::vector<int>{N, P}));
    // In the chooser: over the user button, then its icon (the same button), then OCR.
    move(l.chooser(), "imgUser");
    EXPECT_EQ(l.chooserSelection(), 4);
    auto& ico = l.chooser().get<fm::PictureBox>("icoUser");
    const std::pair<int, int> home{ico.left(), ico.top()};
    EXPECT_EQ(home, std::make_pair(88 + 16, 96 + 8));
    press(l.chooser(), "icoUser", 0);
    EXPECT_EQ(looks(l.chooser(), {"imgUser"}), std::vector<int>{P});
    EXPECT_EQ(std::make_pair(ico.left(), ico.top()), std::make_pair(home.first + 2, home.second + 2));
    press(l.chooser(), "icoUser", 2);
    EXPECT_EQ(std::make_pair(ico.left(), ico.top()), home);
    move(l.chooser(), "imgOCR");
    EXPECT_EQ(looks(l.chooser(), {"imgUser", "imgOCR"}), (std::vector<int>{N, H}));
    // Over scan: the chooser closes.
    move(l.bar(), "imgScanBtn");
    EXPECT_FALSE(l.chooserShown());
    EXPECT_EQ(looks(l.bar(), {"imgStart", "imgScanBtn"}), (std::vector<int>{N, H}));
    EXPECT_TRUE(g_bar.calls.empty());
    // A click on the user button without a program says so, with the bar gone.
    l.openChooser();
    l.chooser().get<fm::PictureBox>("icoUser").fireClick();
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "ユーザ指定アプリが設定されていません。\n\n環境設定でアプリケーションを選択してから実行してください。"});
    EXPECT_FALSE(l.bar().isVisible());
}

TEST_F(LauncherBar, WithoutATrayTheBarStaysShown)
{
    auto o = outside();
    o.trayAvailable = [] { return false; };
    store(base());
    launcher = std::make_unique<Launcher>(klaunchz::LaunchIni{}, o);
    auto mutex = kv::ipc::NamedMutex::create("klaunchz_bar_test");
    ASSERT_TRUE(mutex);
    ASSERT_TRUE(launcher->create(std::move(*mutex)));
    Launcher& l = *launcher;
    EXPECT_FALSE(l.bar().isVisible());
    l.timerTick(); // the end of the start-up phase shows it in the tray's place
    EXPECT_TRUE(l.bar().isVisible());
    l.bar().get<fm::PictureBox>("imgCopyBtn").fireClick();
    EXPECT_EQ(g_bar.calls.back(), "launch 0x80000010");
    EXPECT_TRUE(l.bar().isVisible());
    l.bar().get<fm::PictureBox>("imgQuitBtn").fireClick();
    EXPECT_TRUE(l.bar().isVisible());
}

// Without a notification area the tray menu is the bar's own context menu: its version, pause
// and end are reached with the right button on the bar (its background or a button). With a
// tray the bar offers no menu of its own.
TEST_F(LauncherBar, WithoutATrayTheBarOffersTheTrayMenu)
{
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        auto o = outside();
        o.trayAvailable = [tray] { return tray; };
        store(base());
        launcher = std::make_unique<Launcher>(klaunchz::LaunchIni{}, o);
        auto mutex = kv::ipc::NamedMutex::create("klaunchz_bar_test");
        ASSERT_TRUE(mutex);
        ASSERT_TRUE(launcher->create(std::move(*mutex)));
        Launcher& l = *launcher;
        l.timerTick();
        std::vector<std::string> popped;
        fm::setPopupHook([&](fm::Menu& m) { popped.push_back(m.id()); });
        l.bar().get<fm::PictureBox>("ImageBack").fireMouse(0, fm::kRightButton, 0, 5, 5);
        l.bar().get<fm::PictureBox>("imgCopyBtn").fireMouse(0, fm::kRightButton, 0, 5, 5);
        fm::setPopupHook({});
        if (tray) {
            EXPECT_TRUE(popped.empty());
            launcher.reset();
            continue;
        }
        ASSERT_EQ(popped, (std::vector<std::string>{"PopupMenu1", "PopupMenu1"}));
        EXPECT_TRUE(g_bar.calls.empty() || g_bar.calls.back() != "launch 0x80000010") << "a right click launches nothing";
        fm::Form& menus = l.menus();
        menus.get<fm::Menu>("PopupMenuVer").fireClick();
        EXPECT_TRUE(l.versionBox().isVisible());
        l.versionBox().hide();
        // (Pausing is offered where the scanner buttons are watched.)
        if (menus.get<fm::Menu>("PopupMenuStop").visible()) {
            menus.get<fm::Menu>("PopupMenuStop").fireClick();
            EXPECT_TRUE(menus.get<fm::Menu>("PopupMenuStop").checked()) << "paused";
            menus.get<fm::Menu>("PopupMenuStop").fireClick();
        }
        menus.get<fm::Menu>("PopupMenuQuit").fireClick();
        EXPECT_FALSE(l.bar().isVisible()) << "ended";
    }
}

TEST_F(LauncherBar, ChooserKeyboardAndSide)
{
    // The chooser opens right of the bar at (100, 100): (240, 100).
    auto at = [](int left, int top) { return std::pair<int, int>{240 + left + 32, 100 + top + 32}; };
    struct Case {
        const char* what;
        std::vector<int> keys; // after Enter on start (selection 7)
        int selection;
        std::pair<int, int> pointer;
    } const cases[] = {
        {"Right from copy to FAX", {Rt}, 8, at(88, 240)},
        {"Left from FAX to copy", {Rt, L}, 7, at(16, 240)},
        {"Up from copy to OCR", {U}, 5, at(16, 168)},
        {"Up to the image viewer", {U, U, U}, 1, at(16, 24)},
        {"Down from the image viewer to the editor", {U, U, U, D}, 3, at(16, 96)},
        {"Right on the right column does nothing", {Rt, Rt}, 8, at(88, 240)},
        {"Up on the top row does nothing", {U, U, U, U}, 1, at(16, 24)},
        {"Down on the last row does nothing", {D}, 7, {-1, -1}},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher& l = reshow();
        l.barKeyDown(U);
        l.barKeyDown(U);
        l.barKeyDown(R);
        g_bar.pointer = {-1, -1};
        ASSERT_TRUE(l.chooserShown());
        EXPECT_EQ(std::make_pair(l.chooserLeft(), l.chooserTop()), std::make_pair(240, 100));
        for (int k : c.keys)
            l.chooserKeyDown(k);
        EXPECT_EQ(l.chooserSelection(), c.selection);
        EXPECT_EQ(g_bar.pointer, c.pointer);
        EXPECT_TRUE(g_bar.calls.empty());
    }

    // Left on the chooser's copy button: back to the bar's start button, the chooser closed.
    Launcher& l = reshow();
    l.barKeyDown(U);
    l.barKeyDown(U);
    l.barKeyDown(R);
    l.chooserKeyDown(L);
    EXPECT_FALSE(l.chooserShown());
    EXPECT_EQ(l.buttonState(), klaunchz::kStartButton);
    EXPECT_EQ(int(l.look(l.bar(), "imgStart")), int(Look::Highlighted));
    EXPECT_EQ(g_bar.pointer, std::make_pair(125, 327));

    // Dragging the bar towards the right edge flips the open chooser to its left and swaps the arrows.
    l.barKeyDown(R);
    auto& back = l.bar().get<fm::PictureBox>("ImageBack");
    auto& leftArrow = l.bar().get<fm::PictureBox>("Image1");
    auto& rightArrow = l.bar().get<fm::PictureBox>("Image2");
    EXPECT_EQ(std::make_pair(leftArrow.visible(), rightArrow.visible()), std::make_pair(false, true));
    back.fireMouse(0, fm::kLeftButton, 0, 10, 10);
    back.fireMouse(1, fm::kLeftButton, 0, 10 + 700, 10 + 20);
    back.fireMouse(2, fm::kLeftButton, 0, 10, 10);
    EXPECT_EQ(std::make_pair(l.barLeft(), l.barTop()), std::make_pair(800, 120));
    EXPECT_EQ(std::make_pair(l.chooserLeft(), l.chooserTop()), std::make_pair(800 - 169, 120));
    EXPECT_EQ(std::make_pair(leftArrow.visible(), rightArrow.visible()), std::make_pair(true, false));
    // A move after the release drags no more.
    back.fireMouse(1, 0, 0, 50, 50);
    EXPECT_EQ(l.barLeft(), 800);
    // The arrow on the chooser's side closes it.
    l.barKeyDown(R);
    rightArrow.fireClick();
    EXPECT_FALSE(l.chooserShown());
}

TEST_F(LauncherBar, EveryTriggerLaunchesItsApplication)
{
    struct Case {
        const char* what;
        std::function<void(Launcher&, kv::ui::testing::Driver&)> trigger;
        std::vector<std::string> calls;
    };
    auto click = [](const char* name) {
        return [name](Launcher& l, kv::ui::testing::Driver&) { l.bar().get<fm::PictureBox>(name).fireClick(); };
    };
    auto menu = [](const char* name) {
        return [name](Launcher& l, kv::ui::testing::Driver& d) { EXPECT_TRUE(trayChoose(l, d, name)); };
    };
    auto chooser = [](const char* name) {
        return [name](Launcher& l, kv::ui::testing::Driver&) {
            l.openChooser();
            l.chooser().get<fm::PictureBox>(name).fireClick();
        };
    };
    auto keys = [](std::vector<int> ks) {
        return [ks](Launcher& l, kv::ui::testing::Driver&) {
            for (int k : ks)
                l.barKeyDown(k);
        };
    };
    const Case cases[] = {
        // ScanAppSelect 12: the image viewer, bit 8192, with the flag.
        {"scan button", click("imgScanBtn"), {"inst 8192", "launch 0x80000040"}},
        {"scan item", menu("PopupMenuScan"), {"inst 8192", "launch 0x80000040"}},
        {"Enter on scan", keys({U, U, U, U, U, R}), {"inst 8192", "launch 0x80000040"}},
        {"copy button", click("imgCopyBtn"), {"inst 16", "launch 0x80000010"}},
        {"copy item", menu("PopupMenuCopy"), {"inst 16", "launch 0x80000010"}},
        {"Enter on copy", keys({U, U, U, U, R}), {"inst 16", "launch 0x80000010"}},
        {"FAX button", click("imgFaxBtn"), {"inst 8", "launch 0x80000008"}},
        {"FAX item", menu("PopupMenuFax"), {"inst 8", "launch 0x80000008"}},
        {"chooser image viewer", chooser("imgImage"), {"inst 8192", "launch 0x40"}},
        {"chooser filing", chooser("imgManager"), {"inst 1", "launch 0x1"}},
        {"chooser image editor", chooser("imgRetouch"), {"inst 2048", "launch 0x80"}},
        {"chooser OCR", chooser("imgOCR"), {"inst 4", "launch 0x4"}},
        {"chooser card", chooser("imgCard"), {"inst 2", "launch 0x2"}},
        {"chooser copy", chooser("imgCopy"), {"inst 16", "launch 0x10"}},
        {"chooser FAX", chooser("imgFAX"), {"inst 8", "launch 0x8"}},
        {"Enter on the chooser's copy", [](Launcher& l, kv::ui::testing::Driver&) { l.openChooser(); l.chooserKeyDown(R); },
         {"inst 16", "launch 0x10"}},
        {"filing item", menu("PopupMenuImage"), {"inst 1", "launch 0x1"}},
        {"image viewer item", menu("PopupMenuFile"), {"inst 8192", "launch 0x40"}},
        {"image editor item", menu("PopupMenuRetouch"), {"inst 2048", "launch 0x80"}},
        {"OCR item", menu("PopupMenuText"), {"inst 4", "launch 0x4"}},
        {"card item", menu("PopupMenuName"), {"inst 2", "launch 0x2"}},
        {"copy item of the submenu", menu("PopupMenuCopy2"), {"inst 16", "launch 0x10"}},
        {"FAX item of the submenu", menu("PopupMenuFax2"), {"inst 8", "launch 0x8"}},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher& l = reshow();
        c.trigger(l, *driver);
        EXPECT_EQ(g_bar.calls, c.calls);
        // A launch leaves the launcher in the tray.
        EXPECT_FALSE(l.bar().isVisible());
        EXPECT_FALSE(l.chooserShown());
        EXPECT_TRUE(messages().empty());
    }

    // Not installed, a refused start: the message comes with the bar and the chooser already gone.
    struct Failure {
        int32_t installed, result;
        std::string text;
    } const failures[] = {
        {0, 0, "画像処理アプリがインストールされていません。\n\nKelvara Pro DarezIrovadをインストールしてから実行してください。"},
        {1, -4, "Q7RMLNCH.DLL:未ｻﾎﾟｰﾄor引数異常"},
        {1, -6, "Q7RMLNCH.DLL:その他のｴﾗｰ(-6)"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.text);
        Launcher& l = reshow();
        driver->messages().shown.clear();
        g_bar.installed = f.installed;
        g_bar.launchResult = f.result;
        bool barGone = false;
        driver->messages().answerWith([&](const kv::ui::MessageRequest&) {
            barGone = !l.bar().isVisible() && !l.chooser().isVisible();
            return IDOK;
        });
        l.openChooser();
        l.chooser().get<fm::PictureBox>("imgRetouch").fireClick();
        ASSERT_EQ(messages(), std::vector<std::string>{f.text});
        EXPECT_EQ(driver->messages().shown[0].caption, "Kelvara ランチ");
        EXPECT_TRUE(barGone);
    }
}

TEST_F(LauncherBar, StartUpPhaseAndSettings)
{
    // No IniTrue stored: the environment tool runs before the bar first appears.
    startStored(false);
    EXPECT_TRUE(created);
    EXPECT_TRUE(toolRan());
    EXPECT_EQ(launcher->settings().ScanAppSelect, -1);
    EXPECT_EQ(launcher->settings().IniTrue, 0u); // the tool stored nothing
    launcher.reset();
    fs::remove(home / "tool.log");
    // With IniTrue the tool is not run.
    start();
    EXPECT_FALSE(toolRan());

    struct Case {
        const char* what;
        uint32_t drvcheckOn, checkStop;
        bool checkerLoaded, launchLibrary;
        bool timerRuns, pauseItem, closed;
        std::vector<std::string> messages;
    } const cases[] = {
        {"polling wanted", 1, 1, true, true, true, true, false, {}},
        {"DrvcheckOn 0 stops the timer for good", 0, 1, true, true, false, false, false, {}},
        {"CheckStop 0 hides the pause item", 1, 0, true, true, true, false, false, {}},
        {"no checker hides the pause item", 1, 1, false, true, true, false, false, {}},
        {"no launch library ends the program", 1, 1, true, false, false, true, true, {"Q7RMLNCH.DLLの初期化に失敗しました"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver->messages().shown.clear();
        checker = c.checkerLoaded;
        launchLibrary = c.launchLibrary;
        closedCalls = 0;
        klaunchz::Settings s = base();
        s.DrvcheckOn = c.drvcheckOn;
        s.CheckStop = c.checkStop;
        s.TimeInterval = 750;
        Launcher& l = start(s, false);
        EXPECT_TRUE(l.pollingPhase());
        EXPECT_EQ(l.timer().enabled(), c.timerRuns);
        if (c.timerRuns) {
            EXPECT_EQ(l.timer().interval(), 750);
        }
        EXPECT_EQ(l.menus().get<fm::Menu>("PopupMenuStop").visible(), c.pauseItem);
        EXPECT_EQ(l.menus().get<fm::Menu>("LINE1").visible(), c.pauseItem);
        EXPECT_EQ(l.closed(), c.closed);
        EXPECT_EQ(closedCalls, c.closed ? 1 : 0);
        EXPECT_EQ(messages(), c.messages);
        EXPECT_FALSE(l.bar().isVisible());
        EXPECT_EQ(l.tray().visible(), !c.closed);
        EXPECT_EQ(l.tray().tip(), "Kelvara ランチ");
    }
    checker = launchLibrary = true;

    // The saved place: FormTop -5 becomes 0; past the work area's right edge it moves left.
    klaunchz::Settings s = base();
    s.FormTop = -5;
    s.FormLeft = 850;
    Launcher& l = start(s);
    EXPECT_EQ(std::make_pair(l.barTop(), l.barLeft()), std::make_pair(0, kWorkRight - 140));

    // No default scanner: the select-scanner message.
    driver->messages().shown.clear();
    sourceChosen = false;
    start();
    EXPECT_EQ(messages(), std::vector<std::string>{klaunchz::kNoScannerText});
    sourceChosen = true;

    // Without the settings library the bar closes at once, silently.
    launcher = std::make_unique<Launcher>(klaunchz::LaunchIni{}, [&] {
        auto o = outside();
        o.bindSettings = [] { return std::optional<klaunchz::SettingsLibrary>(); };
        return o;
    }());
    EXPECT_FALSE(launcher->create(std::nullopt));
    EXPECT_TRUE(launcher->closed());
}

TEST_F(LauncherBar, TheEnvironmentToolStopsTheTrayAndTheTimer)
{
    Launcher& l = start(base(), false);
    ASSERT_TRUE(l.timer().enabled());
    // 1124 runs the tool after the sender has its answer, from the loop.
    l.onMessage({klaunchz::kMsgRunTool, 0, 0, {}});
    EXPECT_FALSE(toolRan());
    EXPECT_TRUE(driver->waitFor([&] { return toolRan() && l.tray().autoPopup(); }));
    EXPECT_TRUE(l.timer().enabled());
    // The tool waits until the test has tried the tray and 1125 while it runs.
    const fs::path go = home / "go";
    script(tool, "#!/bin/sh\nwhile [ ! -e \"" + go.string() + "\" ]; do sleep 0.02; done\n");
    bool doubleClicked = true, timerDuring = true, barDuring = true;
    QTimer::singleShot(0, [&] {
        doubleClicked = l.tray().userDoubleClick();
        l.onMessage({klaunchz::kMsgShowBar, 0, 0, {}});
        timerDuring = l.timer().enabled();
        barDuring = l.bar().isVisible();
        std::ofstream(go) << "go";
    });
    l.runEnvironmentTool();
    EXPECT_FALSE(doubleClicked);
    EXPECT_FALSE(timerDuring);
    EXPECT_FALSE(barDuring);
    EXPECT_TRUE(l.tray().autoPopup());
    EXPECT_TRUE(l.timer().enabled());
    // Afterwards the double-click and 1125 show the bar again.
    EXPECT_TRUE(l.tray().userDoubleClick());
    EXPECT_TRUE(l.bar().isVisible());
    EXPECT_EQ(l.buttonState(), klaunchz::kQuitButton);

    // Paused, the tool leaves the timer stopped; a tool that cannot start says so.
    l.togglePause();
    EXPECT_TRUE(l.menus().get<fm::Menu>("PopupMenuStop").checked());
    EXPECT_FALSE(l.timer().enabled());
    EXPECT_FALSE(l.bar().isVisible());
    fs::remove(tool);
    l.runEnvironmentTool();
    EXPECT_EQ(messages(), std::vector<std::string>{klaunchz::kToolFailedInfo});
    EXPECT_FALSE(l.timer().enabled());
    l.togglePause();
    EXPECT_FALSE(l.menus().get<fm::Menu>("PopupMenuStop").checked());
    EXPECT_TRUE(l.timer().enabled());
}

TEST_F(LauncherBar, ScannerButtonsAndTheDriversEvent)
{
    klaunchz::Settings s = base();
    s.S_WAV = "/sounds/ding.wav";
    Launcher& l = start(s, false);
    const std::vector<std::string> poll{"check 0", "check 1", "check 255"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = poll;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The menu button raises the hidden bar (once while held) with the sound.
    g_bar.buttons = 0x01;
    l.timerTick();
    EXPECT_EQ(g_bar.calls, with({"sound /sounds/ding.wav"}));
    EXPECT_TRUE(l.bar().isVisible());
    EXPECT_EQ(l.timer().interval(), 1000);
    g_bar.calls.clear();
    l.timerTick();
    EXPECT_EQ(g_bar.calls, poll);
    // Scan and copy together: both start, the sound before the copy only.
    g_bar.calls.clear();
    g_bar.buttons = 0x10 | 0x20;
    l.timerTick();
    EXPECT_EQ(g_bar.calls,
              with({"inst 8192", "launch 0x80000040", "sound /sounds/ding.wav", "inst 16", "launch 0x80000010"}));
    EXPECT_FALSE(l.bar().isVisible());
    EXPECT_TRUE(l.timer().enabled());
    // Paused, the timer stays stopped after a poll.
    l.togglePause();
    g_bar.buttons = 0;
    l.timerTick();
    EXPECT_FALSE(l.timer().enabled());
    l.togglePause();

    // The session's end: command 144 only after a poll named the model "QT-WNRZZT".
    g_bar.calls.clear();
    l.onEndSession();
    EXPECT_TRUE(g_bar.calls.empty());
    g_bar.model = "qt-wnrzzt";
    l.timerTick();
    g_bar.calls.clear();
    l.onEndSession();
    EXPECT_EQ(g_bar.calls, std::vector<std::string>{"check 144"});

    // 1126 with the notifying model selected starts the scan application and answers 1.
    ASSERT_TRUE(kv::scan::setDefaultScanner({"dev:0", "Vorex", "VD-KX410", ""}));
    g_bar.calls.clear();
    l.onMessage({klaunchz::kMsgScannerEvent, 0, 0, {}});
    EXPECT_EQ(g_bar.calls, (std::vector<std::string>{"inst 8192", "launch 0x80000040", "ScanMsg 1"}));
    ASSERT_TRUE(kv::scan::setDefaultScanner({"dev:0", "Noname", "frontend-tester", ""}));
    g_bar.calls.clear();
    l.onMessage({klaunchz::kMsgScannerEvent, 0, 0, {}});
    EXPECT_EQ(g_bar.calls, std::vector<std::string>{"ScanMsg 0"});
    EXPECT_EQ(messages(), std::vector<std::string>{"Vorex VD-KX410スキャナを選択してください。"});
}

TEST_F(LauncherBar, VersionBoxAndTheEnd)
{
    klaunchz::LaunchIni ini;
    ini.limited = "営業部";
    store(base());
    launcher = std::make_unique<Launcher>(ini, outside());
    launcher->onClosed = [this] { ++closedCalls; };
    auto mutex = kv::ipc::NamedMutex::create("klaunchz_bar_test");
    ASSERT_TRUE(mutex);
    ASSERT_TRUE(launcher->create(std::move(*mutex)));
    Launcher& l = *launcher;
    // The driver's registration at creation.
    EXPECT_NE(std::find(g_bar.calls.begin(), g_bar.calls.end(), "ScanSet 1126"), g_bar.calls.end());
    l.timerTick();
    ASSERT_TRUE(trayChoose(l, *driver, "PopupMenuVer"));
    EXPECT_TRUE(l.versionBox().isVisible());
    EXPECT_EQ(l.versionBox().get<fm::Label>("Label4").caption(), "Kelvara ランチ");
    EXPECT_EQ(l.versionBox().get<fm::Label>("Label1").caption(), "Version 5.0 L10");
    EXPECT_NE(l.versionBox().get<fm::Label>("Label2").caption().find("営業部"), std::string::npos);
    l.versionBox().get<fm::CommandButton>("Button1").fireClick();
    EXPECT_FALSE(l.versionBox().isVisible());
    l.showVersion();
    driver->key(l.versionBox().get<fm::CommandButton>("Button1"), Qt::Key_Escape);
    EXPECT_FALSE(l.versionBox().isVisible());

    // 終了: the mutex goes, the driver closes, the bar's place is stored.
    l.showBar();
    l.moveBar(321, 123);
    g_bar.calls.clear();
    ASSERT_TRUE(trayChoose(l, *driver, "PopupMenuQuit"));
    EXPECT_TRUE(l.closed());
    EXPECT_EQ(closedCalls, 1);
    EXPECT_EQ(g_bar.calls, std::vector<std::string>{"ScanClose"});
    EXPECT_FALSE(kv::ipc::NamedMutex::isHeld("klaunchz_bar_test"));
    EXPECT_FALSE(kv::ipc::findWindow(std::nullopt, std::string_view(klaunchz::kBarTitle)));
    const klaunchz::Settings after = stored();
    EXPECT_EQ(std::make_pair(after.FormTop, after.FormLeft), std::make_pair(123, 321));
    // The next tick of a closed bar changes nothing.
    l.timerTick();
    EXPECT_EQ(closedCalls, 1);
}

} // namespace

namespace {

TEST(LauncherSound, TheFileGoesToThePlayerAndNoFileBeeps)
{
    char pattern[] = "/tmp/klaunchz_sound.XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    // A player on PATH that records its arguments.
    const fs::path log = dir / "player.log";
    std::ofstream(dir / "paplay") << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> \"" << log.string() << "\"\n";
    fs::permissions(dir / "paplay", fs::perms::owner_all);
    const fs::path wav = dir / "ding it.wav";
    std::ofstream(wav) << "RIFF";
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
    int beeps = 0;
    auto oldHook = kv::ui::setBeepHook([&](UINT) { ++beeps; });
    struct Case {
        std::string file;
        std::string played; // what the player was given, one argument a line
        int beeps;
    } const cases[] = {
        {wav.string(), wav.string() + "\n", 0},
        {(dir / "missing.wav").string(), "", 1},
        {"", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove(log);
        beeps = 0;
        klaunchz::playSoundFile(c.file);
        std::ifstream in(log);
        const std::string played((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(played, c.played);
        EXPECT_EQ(beeps, c.beeps);
    }
    kv::ui::setBeepHook(oldHook);
    ::setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
}

} // namespace
