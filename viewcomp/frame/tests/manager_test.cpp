// The viewer's notices to the filing manager, received by fake manager windows of this process,
// and the page-view block an outside program leaves for the viewer.
#include "viewcomp/frame/manager.h"
#include "viewcomp/frame/ostcimgi.h"

#include "platform/ipc/ipc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace manager_test {

namespace fs = std::filesystem;

// One message as a fake manager saw it. `window` is filled with 0, so rows are told apart by their
// number and order, not by receiver; `block` stays empty for messages other than the reflection.
struct Received {
    HWND window;
    UINT msg;
    LPARAM lParam;
    std::vector<uint8_t> block; // the reflection mapping as the receiver copied it
};

// fakeManager opens windows whose handlers append to `received`; a test then calls the sending
// function and reads what arrived. Each test works under a fresh KELVARA_HOME, set before its
// first window is made.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "ostcimgi-manager-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_home = templ;
        setenv("KELVARA_HOME", m_home.c_str(), 1);
    }
    void TearDown() override
    {
        // The windows go first, while the home folder still exists. The error_code overload below
        // keeps a failed removal from throwing out of the teardown.
        m_windows.clear();
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    // A manager window that records what it gets and answers `answer` to 0x604.
    HWND fakeManager(const ZuvWindowId& id, LRESULT answer)
    {
        auto window = kv::ipc::Window::create(id.className, id.title, [this, answer](const kv::ipc::Message& m) {
            Received r{0, m.msg, m.lParam, {}};
            // The mapping is copied while the message is being handled, since it is not there to
            // open once the sending is over. The copy is limited to the smaller of the mapping's
            // size and the byte count in lParam.
            if (m.msg == kZuvMsgReflectImage)
                if (auto map = kv::ipc::SharedMemory::open(kZuvReflectMapping))
                    r.block.assign(map->data(), map->data() + std::min(map->size(), size_t(m.lParam)));
            received.push_back(r);
            // The same answer goes back for every message, not only for the reflection.
            return answer;
        });
        EXPECT_TRUE(window.has_value());
        if (!window)
            return 0;
        m_windows.push_back(std::move(*window));
        return m_windows.back()->hwnd();
    }

    std::vector<Received> received;
    fs::path m_home;
    // Declared last and therefore destroyed first: the handlers hold `this` and write to
    // `received`.
    std::vector<std::unique_ptr<kv::ipc::Window>> m_windows;
};

// Reads a text field of at most 260 bytes, ending at its NUL if there is one. An offset past the
// block gives an empty string; otherwise 260 bytes must follow the offset, as for 524 in a block
// of 784.
std::string field(const std::vector<uint8_t>& block, size_t at)
{
    return at < block.size() ? std::string(reinterpret_cast<const char*>(block.data() + at),
                                           strnlen(reinterpret_cast<const char*>(block.data() + at), 260))
                             : std::string();
}

TEST_F(ManagerTest, ReflectionGoesToTheHostModesManagerUntilOneTakesIt)
{
    const ZuvWindowId scanOption{"Orlenta スキャナオプション MainFrameClass", "Orlenta スキャナオプション"};
    // `asked` counts the windows that got the message. With answers {1, 0} the newest window
    // refuses and the older one takes it, so two are asked; with {0, 1} the newest takes it and
    // the older is left alone. The result is 0 even if nobody takes it, and 1 only for modes
    // without a manager.
    struct Case {
        const char* what;
        int32_t mode;
        std::vector<LRESULT> veduriz; // answers of the filing manager windows, oldest first
        std::vector<LRESULT> option;  // of the scan option program's
        int32_t result;
        size_t asked;
    } cases[] = {
        {"one manager", HOST_IMAGE_PROGRAM, {1}, {}, 0, 1},
        {"the newest takes it", HOST_IMAGE_PROGRAM, {0, 1}, {}, 0, 1},
        {"the newest refuses", HOST_IMAGE_PROGRAM, {1, 0}, {}, 0, 2},
        {"nobody takes it", HOST_IMAGE_PROGRAM, {0, 0}, {}, 0, 2},
        {"no manager runs", HOST_IMAGE_PROGRAM, {}, {1}, 0, 0},
        {"the scan plug-in's viewer", HOST_SCAN_PLUGIN_VIEW, {1}, {1}, 0, 1},
        {"a plug-in has no manager", HOST_IMAGE_PLUGIN, {1}, {1}, 1, 0},
        {"the scan viewer has none", HOST_SCAN_VIEWER, {1}, {1}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Windows of the previous row would otherwise still be found and asked.
        m_windows.clear();
        received.clear();
        for (LRESULT a : c.veduriz)
            fakeManager(kZuvManagerWindow, a);
        for (LRESULT a : c.option)
            fakeManager(scanOption, a);
        EXPECT_EQ(ostcimgi::sendReflection(c.mode, {"/scan/0001.tif", "/scan/0002.tif"}), c.result);
        ASSERT_EQ(received.size(), c.asked);
        for (const Received& r : received) {
            EXPECT_EQ(r.msg, kZuvMsgReflectImage);
            EXPECT_EQ(r.lParam, 784);
            // 784 is 264 + 2 * 260: the folder at 0, the path count at 260, then one 260-byte
            // field per path, at 264 and 524. The check is fatal because the memcpy below reads
            // bytes 260 to 263.
            ASSERT_EQ(r.block.size(), 784u);
            EXPECT_EQ(field(r.block, 0), "/scan");
            uint32_t count = 0;
            std::memcpy(&count, r.block.data() + 260, 4);
            EXPECT_EQ(count, 2u);
            EXPECT_EQ(field(r.block, 264), "/scan/0001.tif");
            EXPECT_EQ(field(r.block, 524), "/scan/0002.tif");
        }
    }
    m_windows.clear();
    received.clear();
    // A willing manager is running, so the silence below comes from the empty list alone.
    fakeManager(kZuvManagerWindow, 1);
    EXPECT_EQ(ostcimgi::sendReflection(HOST_IMAGE_PROGRAM, {}), 0);
    EXPECT_TRUE(received.empty()) << "a scan that saved nothing announces nothing";
    EXPECT_FALSE(kv::ipc::SharedMemory::open(kZuvReflectMapping).has_value());
}

TEST_F(ManagerTest, ReflectBlockFolderAndLongPaths)
{
    // 303 characters, longer than a field of 260 bytes, so 259 of them and the NUL are kept.
    const std::string longPath = "/d/" + std::string(300, 'x');
    const auto block = ostcimgi::makeReflectBlock({"noslash.tif", longPath});
    ASSERT_EQ(block.size(), 264u + 2 * 260);
    EXPECT_EQ(field(block, 0), "noslash.tif") << "a path without a folder is taken whole";
    EXPECT_EQ(field(block, 524).size(), 259u) << "a long path is cut, its NUL kept";
}

TEST_F(ManagerTest, WriteNoticeIsAlwaysAPair)
{
    {
        const ostcimgi::ManagerWriteNotice none;
        EXPECT_FALSE(none.sent()) << "no manager runs";
    }
    fakeManager(kZuvManagerWindow, 1);
    {
        // The constructor sends 0x481 and the destructor 0x480, so the object needs a name: an
        // unnamed one would send both at once.
        const ostcimgi::ManagerWriteNotice notice;
        EXPECT_TRUE(notice.sent());
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].msg, 0x481u);
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].msg, 0x480u);
}

// The byte count of message 1127 comes from the sending program: it is checked against the path
// field before anything is copied.
TEST_F(ManagerTest, PageViewBlockIsReadOnlyUpToItsField)
{
    EXPECT_FALSE(ostcimgi::readPageViewBlock(10).has_value()) << "no block";
    // Much larger than the 260-byte path field, so the counts 261 and 4096 lie within the mapping
    // and are still refused: the field sets the limit.
    auto block = kv::ipc::SharedMemory::create(ostcimgi::kPageViewMapping, 4096);
    ASSERT_TRUE(block.has_value());
    std::memset(block->data(), 'y', block->size());
    // Thirteen bytes are the twelve characters and the NUL. The 'y' filling behind them would
    // appear in the result if reading went past the NUL.
    std::memcpy(block->data(), "/in/page.tif", 13);
    // Counts from 1 to 260 are accepted. A count below the text's length cuts it, as 4 gives
    // "/in/"; a larger one stops at the NUL.
    struct Case {
        int64_t count;
        std::optional<std::string> path;
    } cases[] = {{13, "/in/page.tif"}, {260, "/in/page.tif"}, {4, "/in/"}, {261, std::nullopt},
                 {4096, std::nullopt}, {0, std::nullopt}, {-1, std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(ostcimgi::readPageViewBlock(c.count), c.path) << c.count;
    std::memset(block->data(), 'z', 300);
    EXPECT_EQ(ostcimgi::readPageViewBlock(260), std::string(260, 'z')) << "an unterminated block ends at its field";
}

} // namespace manager_test
