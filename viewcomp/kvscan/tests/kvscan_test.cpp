// kvscan /i on SANE's test backend: the pages land under the names the environment file gives,
// written as TIFF (checked with tiffinfo), each is handed to the viewer's window as it is written,
// and the result section lists exactly them.
#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "viewcomp/kvscan/envform.h"
#include "platform/base/testing/process.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// The test's own per-user state, and the shared one of the test program given back afterwards.
class KvscanHome {
public:
    // Points KELVARA_HOME at a fresh temporary folder for the life of the object. If the folder
    // cannot be made, m_home stays empty, which the test checks right after construction.
    KvscanHome()
    {
        if (const char* previous = std::getenv("KELVARA_HOME"))
            m_previous = previous;
        // mkdtemp replaces the XXXXXX in place, so it needs a string of its own to write into.
        std::string templ = (fs::temp_directory_path() / "kvscan-XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr)
            m_home = templ;
        setenv("KELVARA_HOME", m_home.c_str(), 1);
    }
    ~KvscanHome()
    {
        // A variable that was not set before is unset again rather than left empty; the optional
        // keeps the two cases apart.
        if (m_previous)
            setenv("KELVARA_HOME", m_previous->c_str(), 1);
        else
            unsetenv("KELVARA_HOME");
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    const fs::path& path() const { return m_home; }

private:
    fs::path m_home;
    std::optional<std::string> m_previous;
};

TEST(Kvscan, ScansPagesIntoTheNamedFilesAndWritesTheResult)
{
    // Comes first: the scan settings saved below and the kvscan process started later both take
    // KELVARA_HOME from this environment.
    KvscanHome scope;
    ASSERT_FALSE(scope.path().empty());
    const fs::path& home = scope.path();

    vscn::ScanEnv scan;
    scan.source = "Automatic Document Feeder";
    scan.mode = 1; // grey
    scan.resolution = 100;
    scan.area = true;
    scan.width = 200;
    scan.height = 300;
    ASSERT_TRUE(vscn::saveScanEnv(scan));

    const fs::path out = home / "scans folder";
    fs::create_directory(out);
    const fs::path env = home / "imgscanenv.ini";
    const fs::path result = home / "imgresult.ini";
    // The viewer's frame: it takes each page's path as message 1127 arrives.
    const std::string title = "kvscan test viewer " + std::to_string(getpid());
    std::vector<std::string> handedOver;
    // The handler runs on the thread that dispatches, while the main thread waits for kvscan. The
    // list is read after that thread is joined, so it needs no lock.
    auto window = kv::ipc::Window::create("Ostcimgi test frame", title, [&](const kv::ipc::Message& m) -> LRESULT {
        if (m.msg != 1127)
            return 0;
        auto block = kv::ipc::SharedMemory::open("Message From KvImage For PageView");
        if (!block || size_t(m.lParam) > block->size())
            return 1;
        // lParam counts the closing NUL as well, so the path is one byte shorter.
        handedOver.emplace_back(reinterpret_cast<const char*>(block->data()), size_t(m.lParam) - 1);
        return 0;
    });
    ASSERT_TRUE(window.has_value());
    std::atomic<bool> running{true};
    std::thread frame([&] {
        while (running)
            (*window)->dispatch(20);
    });

    // With start 3, increment 2 and four digits, page i is numbered 3 + 2 * i: the first page is
    // 0003 and the tenth is 0021.
    std::ofstream(env) << "[env]\npage_app=1\ntitle=" << title << "\nresult=" << result.string() << "\nfolder=" << out.string()
                       << "\nfilename=kvScanImg\nketa=4\nstart=3\nincrement=2\nextstring=tif\nid=20\nshow_driver=0\n";
    // Leaves an entry of an earlier run, which kvscan must clear before it writes its own result.
    std::ofstream(result) << "[result]\nsave_num=99\nfile0099=/old/scan.tif\n";

    const std::string kvscan = (fs::path(std::getenv("KV_BINARY_DIR")) / "bin" / "kvscan").string();
    const int status = kv::testing::runProgram({kvscan, "/i", env.string()});
    // The thread is stopped and joined before the first ASSERT after it: a failing ASSERT returns
    // from the test, and destroying a thread that is still joinable ends the whole program.
    running = false;
    frame.join();
    ASSERT_EQ(status, 0);

    EXPECT_EQ(kv::profile::readInt(result, "result", "save_num", -1), 10);
    EXPECT_EQ(kv::profile::readString(result, "result", "code"), "0");
    EXPECT_FALSE(kv::profile::find(result, "result", "file0099").has_value()) << "nothing of the earlier run";
    EXPECT_FALSE(kv::profile::find(result, "result", "file0010").has_value());
    // The first and the last page are enough to show that both the start number and the increment
    // were applied.
    for (int i : {0, 9}) {
        char key[16], name[32];
        std::snprintf(key, sizeof key, "file%04d", i);
        std::snprintf(name, sizeof name, "kvScanImg%04d.tif", 3 + 2 * i);
        const std::string path = kv::profile::readString(result, "result", key);
        EXPECT_EQ(fs::path(path), out / name) << key;
        std::string info;
        kv::testing::runProgram({"tiffinfo", path}, &info);
        EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
    }
    ASSERT_EQ(handedOver.size(), 10u) << "each page handed to the viewer as it was written";
    EXPECT_EQ(fs::path(handedOver.front()), out / "kvScanImg0003.tif");
    EXPECT_EQ(fs::path(handedOver.back()), out / "kvScanImg0021.tif");
    // rfind with position 0 finds the prefix at the very start of the name or not at all, so the
    // test is "does not start with ~VSC".
    for (const auto& e : fs::directory_iterator(kv::paths::tempDir()))
        EXPECT_NE(e.path().filename().string().rfind("~VSC", 0), 0u) << "scan work files are removed";
}

} // namespace

namespace {

// The settings dialog's values: numbers kept in the ranges it offers, the extension following the
// format, other keys of the file left alone.
TEST(KvscanSettings, FormReadsWithinRangesAndWritesTheExtensionOfItsFormat)
{
    std::string templ = (fs::temp_directory_path() / "kvscan-form-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path file = fs::path(templ) / "imglocalenv.ini";
    // The rows cover values within the ranges, values below them, values above them, and missing
    // keys, which take the defaults.
    struct Case {
        const char* stored;
        int digits, start, increment, formatId;
    } cases[] = {
        {"keta=4\nstart=1\nincrement=1\nid=20\n", 4, 1, 1, 20},
        {"keta=0\nstart=-5\nincrement=0\nid=999\n", 1, 0, 1, 20},
        {"keta=11\nstart=1000000\nincrement=500\nid=30\n", 10, 999999, 100, 30},
        {"", 4, 1, 1, 20},
    };
    for (const Case& c : cases) {
        // Opening the stream truncates the file, so no key of the previous row carries over. The
        // result key is there to be found untouched after writeForm.
        std::ofstream(file) << "[env]\nresult=/r.ini\n" << c.stored;
        const kvscan::EnvForm f = kvscan::readForm(file);
        EXPECT_EQ(f.digits, c.digits) << c.stored;
        EXPECT_EQ(f.start, c.start) << c.stored;
        EXPECT_EQ(f.increment, c.increment) << c.stored;
        EXPECT_EQ(f.formatId, c.formatId) << c.stored;
    }
    kvscan::EnvForm f;
    f.folder = "/保存先";
    f.filename = "scan";
    f.formatId = 30;
    ASSERT_TRUE(kvscan::writeForm(file, f));
    EXPECT_EQ(kv::profile::readString(file, "env", "extstring"), "jpg");
    EXPECT_EQ(kv::profile::readString(file, "env", "folder"), "/保存先");
    EXPECT_EQ(kv::profile::readString(file, "env", "result"), "/r.ini") << "other keys stay";
    EXPECT_EQ(kvscan::readForm(file).formatId, 30);
    fs::remove_all(templ);
}

} // namespace
