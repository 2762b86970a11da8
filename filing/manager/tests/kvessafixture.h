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
    }
    void TearDown() override
    {
        if (m_kvessa.valid() && m_kvessa.running()) {
            const HWND w = managerWindow();
            if (w) (void)kv::ipc::postMessage(w, WM_CLOSE, 0, 0);
            if (!m_kvessa.wait(5000)) m_kvessa.terminate();
        }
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
        const char* bin = std::getenv("KVESSA_BIN");
        ASSERT_NE(bin, nullptr);
        kv::process::StartOptions options;
        options.env = {{"KELVARA_HOME", m_home}, {"QT_QPA_PLATFORM", "offscreen"}, {"HOME", m_home},
                       {"XDG_CONFIG_HOME", m_home + "/.config"}};
        for (auto& e : extra)
            options.env.push_back(std::move(e));
        args.insert(args.begin(), bin);
        auto p = kv::process::start(args, options);
        ASSERT_TRUE(p.has_value());
        m_kvessa = std::move(*p);
        for (int i = 0; i < 200 && !managerWindow(); ++i) {
            ASSERT_TRUE(m_kvessa.running()) << "Kvessa ended early: " << m_kvessa.exitCode();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(managerWindow(), 0) << "no manager window";
    }
    // Whether pane 0 (main view) or 1 (work pane) lists the path.
    LRESULT lists(int pane, const std::string& path)
    {
        auto r = kv::ipc::sendMessage(managerWindow(), kvessa::kMsgPaneLists, WPARAM(pane), 0,
                                      {reinterpret_cast<const uint8_t*>(path.data()), path.size()});
        return r ? *r : -1;
    }

    std::string m_home, m_sample, m_work;
    kv::process::Process m_kvessa;
};

} // namespace kvessatest
