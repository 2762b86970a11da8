// KvImage as the host of the viewer component: its command line, the windows it makes in each kind
// of host mode, the filing manager hearing of what it saved, and the scans it starts with, these
// through the program itself and the scanner's test device.
#include "viewcomp/KvImage/kvimagehost.h"
#include "viewcomp/frame/ostcimgi.h"
#include "viewcomp/frame/settings.h"

#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "platform/com/com.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "platform/ui/mfc/frame.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/testing/qtenv.h"
#include "platform/ui/toolpictures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QToolBar>
#include <QThread>
#include <QTimer>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kv::ui::mfc::FrameWnd;
using kv::ui::mfc::testing::MfcDriver;

namespace {

// A TIFF of blank bilevel pages of one size, written with the library the service reads it with.
void writePages(const fs::path& path, int count, int width, int height)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    const std::vector<uint8_t> row(size_t((width + 7) / 8), 0);
    for (int p = 0; p < count; ++p) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
        TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
        for (int y = 0; y < height; ++y)
            TIFFWriteScanline(t, const_cast<uint8_t*>(row.data()), uint32_t(y), 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// "WxH WxH" of the file's pages.
std::string pageSizes(const fs::path& path)
{
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr)
        return "<unreadable>";
    std::string out;
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        out += (out.empty() ? "" : " ") + std::to_string(w) + "x" + std::to_string(h);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return out;
}

// A receiver of the filing manager's messages under a manager's class and title: the messages in
// order and the reflection blocks, copied while each is sent as the manager copies them.
struct ManagerStandIn {
    std::vector<UINT> messages;
    std::vector<std::string> folders;
    std::vector<std::vector<std::string>> paths;
    std::unique_ptr<kv::ipc::Window> window;

    explicit ManagerStandIn(const ZuvWindowId& id)
    {
        auto made = kv::ipc::Window::create(id.className, id.title, [this](const kv::ipc::Message& m) -> LRESULT {
            messages.push_back(m.msg);
            if (m.msg != kZuvMsgReflectImage)
                return 1;
            auto block = kv::ipc::SharedMemory::open(kZuvReflectMapping);
            if (!block || block->size() < size_t(m.lParam) || m.lParam < 264)
                return 0;
            const auto* bytes = block->data();
            const uint32_t count = bytes[260] | bytes[261] << 8 | bytes[262] << 16 | uint32_t(bytes[263]) << 24;
            folders.emplace_back(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), 260));
            std::vector<std::string> names;
            for (uint32_t i = 0; i < count && 264 + 260 * (i + 1) <= size_t(m.lParam); ++i) {
                const auto* name = reinterpret_cast<const char*>(bytes + 264 + 260 * i);
                names.emplace_back(name, strnlen(name, 260));
            }
            paths.push_back(names);
            return 1;
        });
        if (made)
            window = std::move(*made);
    }
};

constexpr ZuvWindowId kScanOptionManager{"Orlenta スキャナオプション MainFrameClass", "Orlenta スキャナオプション"};

class KvImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string templ = (base / "kvimage-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        unsetenv("KELVARA_MACHINE_REGISTRY");
        ASSERT_EQ(kv::com::registerInprocServer(kOstcImageClsidText, kOstcImageClassName,
                                                fs::canonical(KV_OSTCIMGI_MODULE).string(), "Apartment"),
                  S_OK);
    }
    void TearDown() override
    {
        QCoreApplication::processEvents();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    static FrameWnd* windowOf(const kvimage::Host& host)
    {
        return dynamic_cast<FrameWnd*>(kv::ui::mfc::Wnd::FromHandle(host.window()));
    }
    // The scanner's test device, small pages, and the viewer adding the scanned pages at the end.
    void smallScans(int32_t mode)
    {
        vscn::ScanEnv scan;
        scan.source = "Flatbed";
        scan.mode = 1;
        scan.resolution = 50;
        scan.area = true;
        scan.width = 100;
        scan.height = 150;
        ASSERT_TRUE(vscn::saveScanEnv(scan));
        const auto keys = ostcimgi::settingsKeys(mode, ostcimgi::viewerKey());
        ASSERT_TRUE(keys.has_value());
        ostcimgi::SettingsStore& store =
            mode == HOST_IMAGE_PROGRAM ? ostcimgi::settingsLibraryStore() : ostcimgi::registryStore();
        ASSERT_TRUE(store.writeDword(keys->env, "ScanDsp", 0));
    }

    fs::path m_dir;
};

// ---- the command line ------------------------------------------------------------------------------

TEST(KvImageArguments, SwitchesAndTheirRefusals)
{
    using kvimage::StartScan;
    struct Case {
        std::vector<std::string> args;
        bool read;
        int32_t mode;
        StartScan scan;
        std::string folder;
        size_t files;
    } cases[] = {
        {{}, true, HOST_IMAGE_PROGRAM, StartScan::None, "", 0},
        {{"a.tif", "b.tif"}, true, HOST_IMAGE_PROGRAM, StartScan::None, "", 2},
        {{"/m:0x40000002", "/s:/scans"}, true, HOST_SCAN_PLUGIN_VIEW, StartScan::IntoFolder, "/scans", 0},
        {{"/M:536870914", "/O:/in"}, true, HOST_SCAN_VIEWER, StartScan::OpenFolder, "/in", 0},
        {{"/o:"}, true, HOST_IMAGE_PROGRAM, StartScan::OpenFolder, "", 0},
        {{"/d", "x.tif"}, true, HOST_IMAGE_PROGRAM, StartScan::Driver, "", 1},
        {{"/m:"}, false, 0, StartScan::None, "", 0},
        {{"/m:0x4000000g"}, false, 0, StartScan::None, "", 0},
        {{"/m:0x140000000"}, false, 0, StartScan::None, "", 0},
        {{"/s:"}, false, 0, StartScan::None, "", 0},                      // a scan that stores needs its folder
        {{"/o:/a", "/d"}, false, 0, StartScan::None, "", 0},              // one scan to start with
        {{"/p", "/s:/scans", "a.tif"}, false, 0, StartScan::None, "", 0}, // printing ends the program at once
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const auto parsed = kvimage::parseArguments(c.args);
        ASSERT_EQ(parsed.has_value(), c.read);
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->mode, c.mode);
        EXPECT_EQ(parsed->scan, c.scan);
        EXPECT_EQ(parsed->folder, c.folder);
        EXPECT_EQ(parsed->files.size(), c.files);
    }
}

// ---- windows ---------------------------------------------------------------------------------------

// The plug-in modes work in a window of the program's own that the frame adopts (its bars and
// commands are there); the image program's and the scan viewer's frame makes its window itself.
TEST_F(KvImageTest, PlugInModesWorkInTheProgramsOwnWindow)
{
    struct Case {
        int32_t mode;
        bool own;
        UINT bar;
    } cases[] = {
        {HOST_SCAN_PLUGIN, true, 204},
        {HOST_SCAN_PLUGIN_VIEW, true, 201},
        {HOST_IMAGE_PROGRAM, false, 208},
    };
    const fs::path file = m_dir / "two.tif";
    writePages(file, 2, 24, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        MfcDriver driver;
        kvimage::Host host;
        kvimage::Arguments args;
        args.mode = c.mode;
        args.files = {file.string()};
        ASSERT_TRUE(host.start(args, QRect(10, 10, 800, 600)));
        FrameWnd* w = windowOf(host);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(kvimage::usesOwnWindow(c.mode), c.own);
        EXPECT_NE(w->GetToolBar(c.bar), nullptr);
        EXPECT_TRUE(w->IsWindowVisible());
        // The frame's commands run in the window, whoever made it: the next page of two.
        ASSERT_TRUE(driver.runCommand(*w, 32795));
        EXPECT_FALSE(kv::ui::mfc::queryCommand(*w, 32795).enabled()) << "on the last page";
    }
}

// The image program's window at the size of its first start, on a large and on a small screen: with
// every bar shown, each bar lies whole inside the window and holds no button behind its overflow.
TEST_F(KvImageTest, FirstStartWindowShowsEveryBarWhole)
{
    for (const QRect& screen : {QRect(0, 0, 1280, 1024), QRect(0, 0, 1024, 768)}) {
        SCOPED_TRACE(screen.width());
        MfcDriver driver;
        kvimage::Host host;
        kvimage::Arguments args;
        args.mode = HOST_IMAGE_PROGRAM;
        const QRect first = kvimage::firstStartRect(screen);
        ASSERT_TRUE(host.start(args, first));
        FrameWnd* w = windowOf(host);
        ASSERT_NE(w, nullptr);
        QMainWindow* window = w->mainWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->width(), first.width());
        ASSERT_GT(w->toolBars().size(), 2u) << "the commands are spread over several bars";
        for (const auto& bar : w->toolBars())
            bar->bar()->show();
        QCoreApplication::processEvents();
        for (const auto& bar : w->toolBars()) {
            SCOPED_TRACE(bar->id());
            QToolBar* q = bar->bar();
            const QRect r(q->mapTo(window, QPoint(0, 0)), q->size());
            EXPECT_TRUE(window->rect().contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            QStringList behind;
            for (QAction* a : kv::ui::overflowedToolActions(q))
                behind << a->toolTip();
            EXPECT_TRUE(behind.isEmpty()) << behind.join(", ").toStdString();
        }
    }
}

// Closing the program's own window ends its loop; the frame leaves the window as it is destroyed.
TEST_F(KvImageTest, ClosingTheOwnWindowEndsTheProgram)
{
    MfcDriver driver;
    kvimage::Host host;
    kvimage::Arguments args;
    args.mode = HOST_SCAN_PLUGIN;
    ASSERT_TRUE(host.start(args, QRect(10, 10, 640, 480)));
    const HWND hwnd = host.window();
    ASSERT_NE(hwnd, 0u);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(10000);
    QTimer::singleShot(0, [hwnd] {
        if (auto* w = kv::ui::mfc::Wnd::FromHandle(hwnd); w != nullptr && w->widget() != nullptr)
            w->widget()->close();
    });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "ended by the window, not by the guard";
}

// ---- the filing manager ----------------------------------------------------------------------------

// A page turned and saved in the program's window: the manager hears of the write as a pair and
// then gets the reflection that names the file, so that its views read the file again. A save
// with nothing to write names nothing.
TEST_F(KvImageTest, SavedFileIsReflectedToTheFilingManager)
{
    ManagerStandIn manager(kZuvManagerWindow);
    ASSERT_NE(manager.window, nullptr);
    const fs::path file = m_dir / "turned.tif";
    writePages(file, 2, 24, 16);
    MfcDriver driver;
    kvimage::Host host;
    kvimage::Arguments args;
    args.files = {file.string()};
    ASSERT_TRUE(host.start(args, QRect(10, 10, 800, 600)));
    FrameWnd* w = windowOf(host);
    ASSERT_NE(w, nullptr);

    ASSERT_TRUE(driver.runCommand(*w, 32800));
    EXPECT_EQ(manager.messages, (std::vector<UINT>{0x481, 0x480})) << "nothing written, nothing named";

    manager.messages.clear();
    ASSERT_TRUE(driver.runCommand(*w, 32814)); // every page a quarter to the right
    ASSERT_TRUE(driver.runCommand(*w, 32800));
    EXPECT_EQ(pageSizes(file), "16x24 16x24");
    EXPECT_EQ(manager.messages, (std::vector<UINT>{0x481, 0x480, kZuvMsgReflectImage}));
    ASSERT_EQ(manager.paths.size(), 1u);
    EXPECT_EQ(manager.paths[0], std::vector<std::string>{file.string()});
    EXPECT_EQ(manager.folders[0], m_dir.string());
    EXPECT_TRUE(driver.messages().shown.empty());
}

// ---- scans the program starts with -----------------------------------------------------------------

// KvImage /s:<folder>, in each host mode that has a filing manager: the scanner's test device
// reads, the pages are stored into the folder, the manager of the mode is told of exactly those
// files and the program ends by itself.
TEST_F(KvImageTest, ScanIntoAFolderStoresThereAndTellsTheManager)
{
    struct Case {
        int32_t mode;
        ZuvWindowId manager;
    } cases[] = {
        {HOST_IMAGE_PROGRAM, kZuvManagerWindow},
        {HOST_SCAN_PLUGIN_VIEW, kScanOptionManager},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        smallScans(c.mode);
        const fs::path folder = m_dir / ("scans-" + std::to_string(c.mode));
        fs::create_directories(folder);
        ManagerStandIn manager(c.manager);
        ASSERT_NE(manager.window, nullptr);
        char mode[16];
        std::snprintf(mode, sizeof mode, "/m:0x%08X", unsigned(c.mode));
        auto program = kv::process::start({KV_KVIMAGE_PROGRAM, mode, "/s:" + folder.string()});
        ASSERT_TRUE(program.has_value());
        ASSERT_TRUE(program->wait(60000, [&manager] { manager.window->dispatch(0); }, 20))
            << "the program did not end after its scan";
        manager.window->dispatch(0);
        EXPECT_EQ(program->exitCode(), 0);
        std::vector<std::string> stored;
        for (const auto& e : fs::directory_iterator(folder))
            stored.push_back(e.path().string());
        ASSERT_FALSE(stored.empty()) << "nothing stored in the folder";
        ASSERT_EQ(manager.paths.size(), 1u);
        EXPECT_EQ(manager.folders[0], folder.string());
        std::vector<std::string> told = manager.paths[0];
        std::sort(told.begin(), told.end());
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(told, stored);
    }
}

// KvImage /o:<folder> and /d start with a scan shown in the window: the document holds the
// scanned page.
TEST_F(KvImageTest, StartingScansShowTheScannedPages)
{
    smallScans(HOST_IMAGE_PROGRAM);
    const auto keys = ostcimgi::settingsKeys(HOST_IMAGE_PROGRAM, ostcimgi::viewerKey());
    ASSERT_TRUE(keys.has_value());
    ASSERT_TRUE(ostcimgi::settingsLibraryStore().writeDword(keys->env, "StopPoint", 1));
    for (kvimage::StartScan scan : {kvimage::StartScan::OpenFolder, kvimage::StartScan::Driver}) {
        SCOPED_TRACE(int(scan));
        MfcDriver driver;
        kvimage::Host host;
        kvimage::Arguments args;
        args.scan = scan;
        args.folder = scan == kvimage::StartScan::OpenFolder ? m_dir.string() : "";
        ASSERT_TRUE(host.start(args, QRect(10, 10, 800, 600)));
        FrameWnd* w = windowOf(host);
        ASSERT_NE(w, nullptr);
        auto* pages = w->GetToolBar(209) ? w->GetToolBar(209)->combo(110) : nullptr;
        ASSERT_NE(pages, nullptr);
        const std::string scanned = "無題 - Kelvara Pro Image";
        EXPECT_NE(w->GetWindowText(), scanned) << "the scan waits for the loop";
        // The scan runs from the event loop, as in the program.
        for (int i = 0; i < 1500 && w->GetWindowText() != scanned; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
        EXPECT_EQ(w->GetWindowText(), scanned);
        EXPECT_EQ(pages->GetCount(), 1);
        EXPECT_EQ(pages->GetWindowText(), "1") << "the scanned page shown";
    }
}

// スキャン with no scanner on the machine: the scanner program finds no device and reads nothing;
// the program says so (the message of a scanner that cannot be started) and the document stays.
TEST_F(KvImageTest, ScanWithoutAScannerSaysSo)
{
    smallScans(HOST_IMAGE_PROGRAM);
    // The scanning library's configuration with no backend: no scanner at all.
    const fs::path none = m_dir / "no-scanner";
    fs::create_directories(none);
    std::ofstream(none / "dll.conf") << "";
    const char* kept = std::getenv("SANE_CONFIG_DIR");
    const std::string keptValue = kept != nullptr ? kept : "";
    setenv("SANE_CONFIG_DIR", none.c_str(), 1);
    const fs::path file = m_dir / "kept.tif";
    writePages(file, 2, 24, 16);
    MfcDriver driver;
    kvimage::Host host;
    kvimage::Arguments args;
    args.files = {file.string()};
    ASSERT_TRUE(host.start(args, QRect(10, 10, 800, 600)));
    FrameWnd* w = windowOf(host);
    ASSERT_NE(w, nullptr);
    const std::string title = w->GetWindowText();
    ASSERT_TRUE(driver.runCommand(*w, 32777)); // スキャン
    if (kept != nullptr)
        setenv("SANE_CONFIG_DIR", keptValue.c_str(), 1);
    else
        unsetenv("SANE_CONFIG_DIR");
    ASSERT_EQ(driver.messages().shown.size(), 1u) << "no scanner, and nothing said";
    EXPECT_NE(driver.messages().shown[0].text.find("装置の接続を確認して"), std::string::npos)
        << driver.messages().shown[0].text;
    EXPECT_EQ(w->GetWindowText(), title) << "the document stays";
}

} // namespace
