// The fixture of the tests that start Kvessa as built: an empty per-user folder with one picture
// in the main view's folder and one in the work pane's, the manager started with extra
// environment, and the pane query the manager answers.
#pragma once

#include "filing/manager/kvessa.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Q7RMMCOM/zuvwindows.h"
#include "platform/base/testing/process.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/process/testing/xdisplay.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kvessatest {

// The pictures made so far in this process, by colour and file type, removed at its end.
struct Pictures {
    std::string dir;
    std::map<std::string, std::string> files;
    ~Pictures()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};
inline Pictures& pictures()
{
    static Pictures made;
    return made;
}

class KvessaFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        std::string tmpl = fs::temp_directory_path().string() + "/kvessa-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_home = tmpl;
        ::setenv("KELVARA_HOME", m_home.c_str(), 1);
        // A user past the first start: the folders hold only what the test puts there, and the desk
        // the manager switches to makes no documents of sample files.
        fs::create_directories(kv::paths::stateDir());
        for (const char* which : {"samples-filing", "samples-desk"})
            std::ofstream(kv::paths::stateDir() / which);
        char exe[260] = {};
        ASSERT_EQ(ZuvCom_GetExePath(kZuvDesk, exe), 0);
        m_sample = (fs::path(exe).parent_path() / "Sample").string();
        m_work = (fs::path(exe).parent_path() / "work").string();
        fs::create_directories(m_sample);
        fs::create_directories(m_work);
        image(m_sample + "/first.jpg", "xc:red");
        image(m_work + "/pane.jpg", "xc:blue");
        // A person who chose the file view as the start screen: a plain start shows the manager.
        setting("ExecWindow", 1);
    }
    // A number of the filing settings, stored as the settings sheet stores it.
    void setting(const char* name, uint32_t value)
    {
        char key[260] = {};
        ASSERT_EQ(ZuvCom_GetRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
        ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key, name, value).has_value());
    }
    void TearDown() override
    {
        if (m_kvessa.valid() && m_kvessa.running()) {
            const HWND w = managerWindow();
            if (w) (void)kv::ipc::postMessage(w, WM_CLOSE, 0, 0);
            if (!m_kvessa.wait(5000)) m_kvessa.terminate();
        }
        if (m_xvfb.valid()) m_xvfb.terminate(1000);
        std::error_code ec;
        std::filesystem::remove_all(m_home, ec);
    }
    // A 64 x 48 picture of one colour. Each picture is made by convert once per test program and
    // copied from then on: the cases ask for the same few dozens of times.
    void image(const std::string& path, const char* colour)
    {
        namespace fs = std::filesystem;
        Pictures& made = pictures();
        const std::string kind = std::string(colour) + fs::path(path).extension().string();
        auto it = made.files.find(kind);
        if (it == made.files.end()) {
            if (made.dir.empty()) {
                std::string tmpl = fs::temp_directory_path().string() + "/kvessa-pictures-XXXXXX";
                ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
                made.dir = tmpl;
            }
            const std::string file = made.dir + "/" + std::to_string(made.files.size()) + fs::path(path).extension().string();
            std::string out;
            ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "64x48", colour, file}, &out, true), 0) << out;
            it = made.files.emplace(kind, file).first;
        }
        fs::copy_file(it->second, path, fs::copy_options::overwrite_existing);
    }
    HWND managerWindow() { return kv::ipc::findWindow(kZuvManagerWindow.className, kZuvManagerWindow.title); }
    // Starts the manager (the per-user folder doubles as the home folder) with extra environment
    // and command-line arguments.
    void start(std::vector<std::pair<std::string, std::string>> extra = {}, std::vector<std::string> args = {})
    {
        launch(std::move(extra), std::move(args));
        for (int i = 0; i < 200 && !managerWindow(); ++i) {
            ASSERT_TRUE(m_kvessa.running()) << "Kvessa ended early: " << m_kvessa.exitCode();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(managerWindow(), 0) << "no manager window";
    }
    // Starts the manager without waiting for its window.
    void launch(std::vector<std::pair<std::string, std::string>> extra = {}, std::vector<std::string> args = {})
    {
        const char* bin = std::getenv("KVESSA_BIN");
        ASSERT_NE(bin, nullptr);
        kv::process::StartOptions options;
        options.env = {{"KELVARA_HOME", m_home}, {"QT_QPA_PLATFORM", m_display.empty() ? "offscreen" : "xcb"},
                       {"HOME", m_home}, {"XDG_CONFIG_HOME", m_home + "/.config"}};
        if (!m_display.empty()) {
            options.env.emplace_back("DISPLAY", m_display);
            options.unsetEnv = {"WAYLAND_DISPLAY"};
        }
        for (auto& e : extra)
            options.env.push_back(std::move(e));
        args.insert(args.begin(), bin);
        auto p = kv::process::start(args, options);
        ASSERT_TRUE(p.has_value());
        m_kvessa = std::move(*p);
    }
    // Whether pane 0 (main view) or 1 (work pane) lists the path.
    LRESULT lists(int pane, const std::string& path)
    {
        auto r = kv::ipc::sendMessage(managerWindow(), kvessa::kMsgPaneLists, WPARAM(pane), 0,
                                      {reinterpret_cast<const uint8_t*>(path.data()), path.size()});
        return r ? *r : -1;
    }

    // An X display of the test's own (Xvfb, without a window manager) that start() puts the
    // manager on, driven from outside with xdotool as a person drives it. False when Xvfb or
    // xdotool is not installed.
    bool startDisplay()
    {
        if (!kv::process::testing::displayToolsInstalled()) return false;
        auto x = kv::process::testing::startXDisplay();
        if (!x) return false;
        m_xvfb = std::move(x->xvfb);
        m_display = x->name;
        return true;
    }
    // xdotool's words on the test's display.
    std::vector<std::string> xdotool(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        kv::process::StartOptions o;
        o.env = {{"DISPLAY", m_display}};
        o.stderrPath = "/dev/null";
        auto out = kv::process::capture(argv, o);
        std::vector<std::string> words;
        std::string w;
        for (char ch : (out ? out->text : std::string()) + "\n") {
            if (ch == '\n' || ch == ' ') {
                if (!w.empty()) words.push_back(w);
                w.clear();
            } else {
                w += ch;
            }
        }
        return words;
    }
    // A click of the display's pointer (button 1 left, 3 right) at a screen point (x | y << 16, as
    // kMsgScreenPlace answers).
    void clickOnDisplay(LRESULT at, int button = 1)
    {
        xdotool({"mousemove", "--sync", std::to_string(long(at & 0xFFFF)), std::to_string(long(at >> 16))});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        xdotool({"click", std::to_string(button)});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // A key (xdotool's name, "F2", "ctrl+a") pressed on the display's keyboard.
    void keyOnDisplay(const std::string& key)
    {
        xdotool({"key", key});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The pointer pressed at one screen point (x | y << 16, as kMsgScreenPlace answers), moved
    // there in steps, the first ones short (past the distance at which a drag starts), and
    // released at the other, as a hand drags.
    void dragOnDisplay(LRESULT from, LRESULT to)
    {
        using namespace std::chrono_literals;
        auto move = [&](long x, long y) {
            xdotool({"mousemove", std::to_string(x), std::to_string(y)});
            std::this_thread::sleep_for(100ms);
        };
        long x = long(from & 0xFFFF), y = long(from >> 16);
        const long tx = long(to & 0xFFFF), ty = long(to >> 16);
        move(x, y);
        xdotool({"mousedown", "1"});
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < 6; ++i) move(x += 2, y += 1);
        for (int i = 1; i <= 12; ++i) move(x + (tx - x) * i / 12, y + (ty - y) * i / 12);
        move(tx, ty + 1);
        move(tx, ty);
        std::this_thread::sleep_for(300ms);
        xdotool({"mouseup", "1"});
    }

    std::string m_home, m_sample, m_work;
    std::string m_display;  // the test's own display, when it started one
    kv::process::Process m_xvfb;
    kv::process::Process m_kvessa;
};

} // namespace kvessatest
