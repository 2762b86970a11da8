// Kvessa as built, started with an empty per-user folder: both panes list their folders' files,
// the viewer's notices refresh them, and a REFLECT_INFO block from another process reaches the
// pane that shows its folder.

#include "filing/manager/kvessa.h"
#include "filing/manager/reflectblock.h"

#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/base/testing/process.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

class KvessaProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = fs::temp_directory_path().string() + "/kvessa-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_home = tmpl;
        ::setenv("KELVARA_HOME", m_home.c_str(), 1);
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
        fs::remove_all(m_home, ec);
    }
    void image(const std::string& path, const char* colour)
    {
        std::string out;
        ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "64x48", colour, path}, &out, true), 0) << out;
    }
    HWND managerWindow() { return kv::ipc::findWindow(kZuvManagerWindow.className, kZuvManagerWindow.title); }
    void start()
    {
        const char* bin = std::getenv("KVESSA_BIN");
        ASSERT_NE(bin, nullptr);
        kv::process::StartOptions options;
        options.env = {{"KELVARA_HOME", m_home}, {"QT_QPA_PLATFORM", "offscreen"}};
        auto p = kv::process::start({bin}, options);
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
    LRESULT reflect(const std::vector<uint8_t>& block, LPARAM announced)
    {
        auto mapping = kv::ipc::SharedMemory::create(kZuvReflectMapping, block.size());
        EXPECT_TRUE(mapping.has_value());
        if (!mapping) return -1;
        std::memcpy(mapping->data(), block.data(), block.size());
        auto r = kv::ipc::sendMessage(managerWindow(), kZuvMsgReflectImage, 0, announced);
        return r ? *r : -1;
    }

    std::string m_home, m_sample, m_work;
    kv::process::Process m_kvessa;
};

TEST_F(KvessaProcess, ShowsBothFoldersAndFollowsTheViewersNotices)
{
    start();
    EXPECT_EQ(lists(0, m_sample + "/first.jpg"), 1);
    EXPECT_EQ(lists(1, m_work + "/pane.jpg"), 1);
    EXPECT_EQ(lists(0, m_work + "/pane.jpg"), 0);

    // The viewer wrote a file into each folder: 0x481 before, 0x480 after.
    auto begin = kv::ipc::sendMessage(managerWindow(), kZuvMsgViewerWriteBegin, 0, 0);
    ASSERT_TRUE(begin.has_value());
    EXPECT_EQ(*begin, 1);
    image(m_sample + "/second.jpg", "xc:green");
    image(m_work + "/later.jpg", "xc:yellow");
    EXPECT_EQ(lists(0, m_sample + "/second.jpg"), 0) << "not before the notice";
    auto end = kv::ipc::sendMessage(managerWindow(), kZuvMsgViewerWriteEnd, 0, 0);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, 1);
    EXPECT_EQ(lists(0, m_sample + "/second.jpg"), 1);
    EXPECT_EQ(lists(1, m_work + "/later.jpg"), 1);
}

TEST_F(KvessaProcess, ReflectionReachesThePaneShowingTheFolder)
{
    start();
    image(m_work + "/scanned.jpg", "xc:white");
    struct Case {
        const char* name;
        std::string folder;
        std::vector<std::string> paths;
        int cut;  // bytes announced fewer than written
        LRESULT answer;
    } const cases[] = {
        {"unknown folder", m_home + "/elsewhere", {m_home + "/elsewhere/x.jpg"}, 0, 0},
        {"block shorter than announced", m_work, {m_work + "/scanned.jpg"}, 1, 1},
        {"the work pane's folder", m_work, {m_work + "/scanned.jpg"}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto block = kvessa::makeReflectBlock(c.folder, c.paths);
        EXPECT_EQ(reflect(block, LPARAM(block.size() - size_t(c.cut))), c.answer);
    }
    EXPECT_EQ(lists(1, m_work + "/scanned.jpg"), 1);
    EXPECT_EQ(lists(0, m_work + "/scanned.jpg"), 0);
}

TEST_F(KvessaProcess, ClosesTheDeskWhenItStarts)
{
    int closes = 0;
    auto desk = kv::ipc::Window::create(kZuvDeskWindow.className, kZuvDeskWindow.title, [&](const kv::ipc::Message& m) {
        if (m.msg == WM_CLOSE) ++closes;
        return LRESULT(0);
    });
    ASSERT_TRUE(desk.has_value());
    start();
    for (int i = 0; i < 100 && closes == 0; ++i) (*desk)->dispatch(50);
    EXPECT_EQ(closes, 1);
}

} // namespace
