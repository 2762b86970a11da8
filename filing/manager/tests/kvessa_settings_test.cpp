// Kvessa's settings command, with the settings dialog's stand-in preloaded: the defaults exist
// once the main window is made, and the views the dialog's result names are made again: the main
// view on the folder it shows, the work pane on its linked folder as stored now.

#include "filing/manager/tests/kvessafixture.h"

#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/base/testing/process.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class KvessaSettings : public kvessatest::KvessaFixture {
protected:
    static int calls(const std::string& answer)
    {
        int n = 0;
        std::ifstream(answer + ".calls") >> n;
        return n;
    }
};

TEST_F(KvessaSettings, SettingsCommandRebuildsThePanesItsResultNames)
{
    const char* stub = std::getenv("KVESSA_ENVSET_STUB");
    ASSERT_NE(stub, nullptr);
    const std::string answer = m_home + "/envset";
    std::ofstream(answer) << 0;
    start({{"LD_PRELOAD", stub}, {"KVESSA_TEST_ENVSET", answer}});
    char key[260] = {};
    ASSERT_EQ(ZuvCom_GetRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
    ASSERT_TRUE(kv::registry::readDword(kv::registry::Hive::CurrentUser, key, "ScanFolderMode").has_value())
        << "the defaults are written when the main window is made";

    const std::string mainB = m_home + "/mainB", workB = m_home + "/workB";
    fs::create_directories(mainB);
    fs::create_directories(workB);
    image(mainB + "/b.jpg", "xc:green");
    image(workB + "/w.jpg", "xc:yellow");
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, key, "View Folder", mainB));
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, key, "Pane View Folder", workB));
    auto command = [&](int result) {
        std::ofstream(answer) << result;
        const int before = calls(answer);
        auto r = kv::ipc::sendMessage(managerWindow(), WM_COMMAND, kvessa::kKvessaCmdSettings, 0);
        ASSERT_TRUE(r.has_value());
        for (int i = 0; i < 250 && calls(answer) <= before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(calls(answer), before + 1);
    };
    // The main view shows another folder than the one it started on; a change of its settings
    // (or of the operating mode, 3) makes it again on that folder, not on the start folder.
    const std::string shown = m_home + "/shown";
    fs::create_directories(shown);
    image(shown + "/s.jpg", "xc:blue");
    ASSERT_EQ(kv::ipc::sendMessage(managerWindow(), kvessa::kMsgShowFolder, 0, 0,
                                   {reinterpret_cast<const uint8_t*>(shown.data()), shown.size()})
                  .value_or(0),
              1);
    struct Step {
        int result;
        LRESULT mainShowsB, workShowsB;
    } const steps[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}};
    // A rebuilt pane names its folder and paints before it reads the files, and a query is
    // answered then too: the panes are looked at until they show what the step asks, or time is up.
    auto settle = [&](std::initializer_list<std::pair<std::pair<int, std::string>, LRESULT>> want) {
        for (int i = 0; i < 250; ++i) {
            bool all = true;
            for (const auto& [where, value] : want)
                all = all && lists(where.first, where.second) == value;
            if (all)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.result);
        command(s.result);
        settle({{{0, mainB + "/b.jpg"}, s.mainShowsB}, {{0, shown + "/s.jpg"}, 1}, {{1, workB + "/w.jpg"}, s.workShowsB}});
        EXPECT_EQ(lists(0, mainB + "/b.jpg"), s.mainShowsB);
        EXPECT_EQ(lists(0, shown + "/s.jpg"), 1) << "the folder shown stays";
        EXPECT_EQ(lists(1, workB + "/w.jpg"), s.workShowsB);
    }
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, key, "Pane View Folder", m_work));
    command(3);
    settle({{{0, shown + "/s.jpg"}, 1}, {{1, m_work + "/pane.jpg"}, 1}});
    EXPECT_EQ(lists(0, shown + "/s.jpg"), 1);
    EXPECT_EQ(lists(1, m_work + "/pane.jpg"), 1);
}

} // namespace
