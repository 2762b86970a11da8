// The frame window as a host drives it: created through CoCreateInstance of the registered
// component, its window, bars, menus and status panes read back through the window layer's driver,
// and its commands run on TIFF documents the test writes.
#include "viewcomp/frame/objects_p.h"
#include "viewcomp/frame/ostcimgi.h"
#include "viewcomp/frame/settings.h"
#include "viewcomp/frame/tests/frame_testing.h"

#include "output/qvoutftp/ftpscramble.h"
#include "imaging/family/Mofmklib/mofdoc.h"
#include "imaging/plugins/annotblock/annotblock.h"
#include "platform/ftp/testing/vsftpd_fixture.h"

#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "companions/Z7ADERUR/zuvcommon.h"
#include "platform/ipc/ipc.h"
#include "platform/memory/memory.h"
#include "platform/process/process.h"

#include "platform/base/testing/process.h"
#include "platform/com/com.h"
#include "platform/print/print.h"
#include "platform/registry/registry.h"
#include "platform/ui/mfc/frame.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/testing/qtenv.h"
#include "platform/ui/toolpictures.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>
#include <QWidgetAction>

#include <algorithm>
#include <map>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace frame_test {

namespace fs = std::filesystem;
using kv::ui::mfc::FrameWnd;
using kv::ui::mfc::testing::MfcDriver;

void writeTiff(const fs::path& path, const std::vector<std::pair<uint16_t, uint16_t>>& sizes,
               uint16_t compression = 1)
{
    std::vector<Page> pages;
    for (auto [w, h] : sizes)
        pages.push_back({w, h});
    writeTiff(path, pages, compression);
}

void writeTiff(const fs::path& path, const std::vector<Page>& pages, uint16_t compression)
{
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&](size_t at, uint16_t v) {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    size_t link = 4; // where the next IFD's offset goes
    for (const Page& p : pages) {
        const uint16_t w = p.width, h = p.height;
        const uint32_t stride = p.bits == 1 ? uint32_t((w + 7) / 8) : w;
        const uint32_t bytes = stride * h;
        const size_t data = out.size();
        // White is zero: bilevel pages are WhiteIsZero, grey ones are written inverted the same way.
        out.resize(out.size() + bytes + (bytes & 1), 0);
        for (uint32_t i = 0; i < p.black; ++i) {
            const uint32_t x = i % w, y = i / w;
            if (p.bits == 1)
                out[data + y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
            else
                out[data + y * stride + x] = 0xFF;
        }
        const size_t block = out.size();
        out.insert(out.end(), p.annotation.begin(), p.annotation.end());
        if (out.size() & 1)
            out.push_back(0);
        const size_t ifd = out.size();
        put32(link, uint32_t(ifd));
        const uint16_t tags[][2] = {{256, w}, {257, h}, {258, p.bits}, {259, compression}, {262, 0},
                                    {273, 0}, {277, 1}, {278, h}, {279, 0}};
        const size_t entries = std::size(tags) + (p.annotation.empty() ? 0 : 1);
        out.resize(out.size() + 2 + entries * 12 + 4, 0);
        put16(ifd, uint16_t(entries));
        if (!p.annotation.empty()) {
            const size_t e = ifd + 2 + std::size(tags) * 12;
            put16(e, 32932);
            put16(e + 2, 1); // BYTE
            put32(e + 4, uint32_t(p.annotation.size()));
            put32(e + 8, uint32_t(block));
        }
        for (size_t i = 0; i < std::size(tags); ++i) {
            const size_t e = ifd + 2 + i * 12;
            const bool isLong = tags[i][0] == 273 || tags[i][0] == 279;
            put16(e, tags[i][0]);
            put16(e + 2, isLong ? 4 : 3);
            put32(e + 4, 1);
            if (tags[i][0] == 273)
                put32(e + 8, uint32_t(data));
            else if (tags[i][0] == 279)
                put32(e + 8, bytes);
            else
                put16(e + 8, tags[i][1]);
        }
        link = ifd + 2 + entries * 12;
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

// Closes the document; a save-changes prompt, now or at a later close of the same driver, is
// answered "do not save". An empty document has nothing to close (its close command is disabled).
bool closeWithoutSaving(MfcDriver& driver, FrameWnd& w)
{
    driver.onDialog(1086, [&driver](kv::ui::mfc::Dialog& d) { driver.press(d, 698); });
    if (!kv::ui::mfc::queryCommand(w, 32817).enabled()) {
        for (const auto& bar : w.toolBars())
            if (auto* box = bar->combo(110))
                return box->GetWindowText() == "0";
        return false;
    }
    return driver.runCommand(w, 32817);
}

// The host's main loop, as a host runs it, until the frame ends it (2 after ten seconds).
int runHostLoop()
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(10000);
    return QCoreApplication::exec();
}

std::vector<std::pair<uint16_t, uint16_t>> samePages(int count, uint16_t w = 16, uint16_t h = 8)
{
    return std::vector<std::pair<uint16_t, uint16_t>>(size_t(count), {w, h});
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The frame writes its settings value by value, each write synced: a memory file system
        // keeps that from dominating the run where one is available.
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string templ = (base / "ostcimgi-frame-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        unsetenv("KELVARA_MACHINE_REGISTRY"); // the machine's values of this test stay in its home
        // Registered as the component registers itself (its registration has its own test).
        ASSERT_EQ(kv::com::registerInprocServer(kOstcImageClsidText, kOstcImageClassName,
                                                fs::canonical(KV_OSTCIMGI_MODULE).string(), "Apartment"),
                  S_OK);
    }
    void TearDown() override
    {
        for (IImageFrame* f : m_frames)
            f->Release();
        m_frames.clear();
        QCoreApplication::processEvents();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    IImageFrame* newFrame()
    {
        IImageFrame* frame = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_OstcImage, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFrame,
                                   reinterpret_cast<void**>(&frame)),
                  S_OK);
        if (frame != nullptr)
            m_frames.push_back(frame);
        return frame;
    }
    // A frame of the mode with its window and client, shown at 800 x 600.
    FrameWnd* openFrame(int32_t mode, IImageFrame** out = nullptr)
    {
        IImageFrame* frame = newFrame();
        if (frame == nullptr)
            return nullptr;
        EXPECT_EQ(frame->SetHostMode(mode), S_OK);
        HWND hwnd = 0;
        EXPECT_EQ(frame->CreateHWND("frame under test", 0, 0, 0, 800, 600, 0, 0, &hwnd), S_OK);
        EXPECT_EQ(frame->CreateClient(), S_OK);
        EXPECT_EQ(frame->SetWindowPos(0, 0, 0, 800, 600, 0x0040), S_OK);
        QCoreApplication::processEvents();
        if (out != nullptr)
            *out = frame;
        return dynamic_cast<FrameWnd*>(kv::ui::mfc::Wnd::FromHandle(hwnd));
    }
    static std::string pageBoxText(FrameWnd& w, UINT bar)
    {
        auto* combo = w.GetToolBar(bar) ? w.GetToolBar(bar)->combo(110) : nullptr;
        return combo ? combo->GetWindowText() : "<none>";
    }
    static std::string zoomBoxText(FrameWnd& w, UINT bar)
    {
        auto* combo = w.GetToolBar(bar) ? w.GetToolBar(bar)->combo(111) : nullptr;
        return combo ? combo->GetWindowText() : "<none>";
    }
    std::string tiff(const std::string& name, const std::vector<Page>& pages)
    {
        const fs::path path = m_dir / name;
        writeTiff(path, pages, 1);
        return path.string();
    }
    std::string tiff(const std::string& name, const std::vector<std::pair<uint16_t, uint16_t>>& pages,
                     uint16_t compression = 1)
    {
        const fs::path path = m_dir / name;
        writeTiff(path, pages, compression);
        return path.string();
    }

    std::string logText() const
    {
        for (const auto& e : fs::recursive_directory_iterator(m_dir))
            if (e.path().filename() == "qv_image.log") {
                std::ifstream in(e.path());
                return std::string(std::istreambuf_iterator<char>(in), {});
            }
        return {};
    }

    fs::path m_dir;
    std::vector<IImageFrame*> m_frames;
};

// ---- host protocol ---------------------------------------------------------------------------------

TEST_F(FrameTest, HostModeComesFirstAndOnlyOnce)
{
    MfcDriver driver;
    IImageFrame* frame = newFrame();
    ASSERT_NE(frame, nullptr);
    CWnd* wnd = nullptr;
    EXPECT_EQ(frame->CreateCWnd("x", 0, 0, 0, 100, 100, nullptr, 0, &wnd), E_FAIL) << "no host mode yet";
    EXPECT_EQ(wnd, nullptr);
    HWND none = 0;
    EXPECT_EQ(frame->GetHWND(&none), S_OK);
    EXPECT_EQ(none, HWND(0));
    EXPECT_EQ(frame->GetHWND(nullptr), E_FAIL);
    EXPECT_EQ(frame->SetWindowPos(0, 0, 0, 10, 10, 0), E_FAIL) << "no window to place";
    ASSERT_EQ(driver.messages().shown.size(), 1u);
    EXPECT_NE(driver.messages().shown[0].text.find("ウィンドウフレーム"), std::string::npos);

    EXPECT_EQ(frame->SetHostMode(HOST_SCAN_VIEWER), S_OK);
    EXPECT_EQ(frame->SetHostMode(HOST_IMAGE_PROGRAM), E_FAIL);
    EXPECT_EQ(frame->GetHostMode(), HOST_SCAN_VIEWER);
    EXPECT_EQ(frame->Reserved18(), 1);

    ASSERT_EQ(frame->CreateCWnd("viewer", 0, 10, 20, 300, 200, nullptr, 0, &wnd), S_OK);
    ASSERT_NE(wnd, nullptr);
    HWND hwnd = 0;
    ASSERT_EQ(frame->GetHWND(&hwnd), S_OK);
    EXPECT_EQ(reinterpret_cast<kv::ui::mfc::Wnd*>(wnd)->GetSafeHwnd(), hwnd);
    RECT before{}, after{};
    frame->GetWindowRect(&before);
    EXPECT_EQ(frame->SetWindowPos(HWND(7), 50, 60, 400, 300, 0), S_OK);
    frame->GetWindowRect(&after);
    EXPECT_EQ(after.right - after.left, before.right - before.left) << "an insert-after window changes nothing";
    EXPECT_EQ(frame->SetWindowPos(0, 50, 60, 400, 300, 0), S_OK);
    frame->GetWindowRect(&after);
    EXPECT_EQ(after.right - after.left, 400);
}

// An image program frame made in the test's own copy of the component, so that the folders it takes
// its companions and its output plug-ins from can be named (the registered module's are its own).
class OwnFrameTest : public FrameTest {
protected:
    void TearDown() override
    {
        FrameTest::TearDown();
        ostcimgi::setComponentFolder("");
        ostcimgi::setOutputManagerFolder("");
    }
    FrameWnd* openOwnFrame(IImageFrame** out)
    {
        IImageFrame* frame = nullptr;
        EXPECT_EQ(ostcimgi::CreateImageFrame(IID_IImageFrame, reinterpret_cast<void**>(&frame)), S_OK);
        if (frame == nullptr)
            return nullptr;
        m_frames.push_back(frame);
        *out = frame;
        EXPECT_EQ(frame->SetHostMode(HOST_IMAGE_PROGRAM), S_OK);
        HWND hwnd = 0;
        EXPECT_EQ(frame->CreateHWND("frame under test", 0, 0, 0, 800, 600, 0, 0, &hwnd), S_OK);
        EXPECT_EQ(frame->CreateClient(), S_OK);
        return dynamic_cast<FrameWnd*>(kv::ui::mfc::Wnd::FromHandle(hwnd));
    }
    static fs::path binaryFolder() { return fs::path(std::getenv("KV_BINARY_DIR")) / "bin"; }
};

// A component whose folder lacks the document library: the page view's window creation ends with
// 126 (module not found), which the frame takes as a page view without its module.
TEST_F(OwnFrameTest, PageViewWithoutItsModuleStillGivesAWorkingFrame)
{
    MfcDriver driver;
    const fs::path bare = m_dir / "bare";
    fs::create_directories(bare);
    ostcimgi::setComponentFolder(bare.string());
    ostcimgi::setOutputManagerFolder(bare.string());
    IImageFrame* frame = nullptr;
    FrameWnd* w = openOwnFrame(&frame);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(driver.messages().shown.empty()) << "nothing reported";
    EXPECT_EQ(logText().find("1067"), std::string::npos) << logText();
    EXPECT_FALSE(kv::ui::mfc::queryCommand(*w, 32777).enabled()) << "no scans without the page view's module";
    EXPECT_TRUE(kv::ui::mfc::queryCommand(*w, 32798).enabled()) << "opening";
    EXPECT_EQ(pageBoxText(*w, 209), "0");
    EXPECT_EQ(frame->OpenFile(tiff("doc.tif", samePages(2)).c_str()), S_OK);
    EXPECT_EQ(pageBoxText(*w, 209), "1");
}

// The FAX commands follow the FAX plug-in: with the print and FTP plug-ins installed beside the
// manager but not it they are disabled while printing is there; with it they are enabled.
TEST_F(OwnFrameTest, FaxCommandsNeedTheFaxPlugin)
{
    ostcimgi::setComponentFolder(binaryFolder().string());
    const fs::path without = m_dir / "without-fax";
    fs::create_directories(without);
    fs::copy_file(binaryFolder() / "kvmanout.so", without / "kvmanout.so");
    for (const char* name : {"qvoutprt.so", "qvoutftp.so"})
        fs::create_symlink(binaryFolder() / name, without / name);
    ASSERT_TRUE(fs::exists(binaryFolder() / "qvoutifax.so"));
    const std::string doc = tiff("doc.tif", samePages(2));
    for (const fs::path& folder : {without, binaryFolder()}) {
        SCOPED_TRACE(folder);
        const bool fax = folder != without;
        ostcimgi::setOutputManagerFolder(folder.string());
        MfcDriver driver;
        IImageFrame* frame = nullptr;
        FrameWnd* w = openOwnFrame(&frame);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(frame->OpenFile(doc.c_str()), S_OK);
        EXPECT_TRUE(kv::ui::mfc::queryCommand(*w, 32792).enabled()) << "printing";
        for (UINT id : {32926u, 32940u})
            EXPECT_EQ(kv::ui::mfc::queryCommand(*w, id).enabled(), fax) << id;
    }
}

// The image program offers the component's commands (annotation tools, stamps, properties, the
// settings sheet, joining and splitting, the slide show, page processing, folders and recent
// files, outputs): each stands in menu 301 and on one of its bars after the first (209 and the bars
// that go with it, one per menu), and the bar's button runs it.
TEST_F(OwnFrameTest, ImageProgramOffersEachCommandByMenuAndBar)
{
    ostcimgi::setComponentFolder(binaryFolder().string());
    ostcimgi::setOutputManagerFolder(binaryFolder().string());
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openOwnFrame(&frame);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(frame->OpenFile(tiff("two.tif", samePages(2, 64, 48)).c_str()), S_OK);
    const std::string menus = driver.dumpMenus(*w);
    std::vector<UINT> bar;
    std::vector<QToolBar*> programBars;
    for (UINT id : {209u, 210u, 211u, 212u, 213u, 214u, 215u}) {
        kv::ui::mfc::ToolBar* b = w->GetToolBar(id);
        ASSERT_NE(b, nullptr) << id;
        const std::vector<UINT> buttons = b->buttons();
        for (UINT command : buttons) {
            if (command == 0)
                continue; // a separator
            EXPECT_EQ(std::count(bar.begin(), bar.end(), command), 0) << command << " on two bars";
            bar.push_back(command);
        }
        programBars.push_back(b->bar());
    }
    const UINT commands[] = {
        // Annotations: tools, showing, stamps, the selection's properties, stacking, arrows and
        // the defaults of new marks.
        32980, 32990, 32995, 32992, 32994, 32993, 32991, 32905, 32908, 32906, 32907, 33005, 32917, 33000, 61210,
        33001, 32914, 32913, 32915, 32916, 32833, 32834, 32835, 32836, 32985, 32829, 32912, 32910, 32909, 32986,
        32945, 32987, 32929, 32998, 32999,
        // Page processing.
        57643, 32821, 32960, 32823, 32961, 32963, 32981, 33018, 32819, 32949, 32947, 32950, 32952, 32953, 32941,
        32942, 32943, 32944,
        // Joining and splitting, automatic zoom, the slide show.
        32964, 32977, 32966, 32978, 32965, 32967, 32968, 32970, 32971, 32969,
        // Folders, inserting, closing, recent files.
        32825, 32826, 32827, 32815, 32816, 32817, 57616, 57617, 57618, 57619,
        // Outputs and hand-overs; the settings sheet.
        32807, 32810, 32962, 32946, 32948, 32808, 32818, 32938, 32926, 32940, 32919, 32922, 32920, 32923, 32921,
        32924, 32824, 32820, 32925, 32951, 32822};
    for (UINT id : commands) {
        SCOPED_TRACE(id);
        // The selection's colour, font and width take the property submenu's place only while
        // marks are selected; the bar has them always.
        const bool selectionOnly = id == 33000 || id == 61210 || id == 33001;
        const std::string item = " #" + std::to_string(id);
        EXPECT_TRUE(selectionOnly || menus.find(item + "\n") != std::string::npos ||
                    menus.find(item + " ") != std::string::npos)
            << "in menu 301";
        EXPECT_NE(std::find(bar.begin(), bar.end(), id), bar.end()) << "on a bar";
    }
    // The annotation menu is there for the frame to keep: its property submenu swaps.
    EXPECT_NE(menus.find("注釈(&A)"), std::string::npos) << menus;
    // A tool chosen by its button is the page view's tool.
    for (UINT id : {32993u, 32994u, 32906u}) {
        QAction* button = nullptr;
        for (QToolBar* b : programBars)
            for (QAction* a : b->actions())
                if (a->property("kvCommandId").toUInt() == id)
                    button = a;
        ASSERT_NE(button, nullptr) << id;
        driver.idle(*w);
        ASSERT_TRUE(button->isEnabled()) << id;
        button->trigger();
        EXPECT_EQ(kv::ui::mfc::queryCommand(*w, id).check(), 1) << id;
    }
}

TEST_F(FrameTest, AttachAdoptsAHostFrameWindow)
{
    MfcDriver driver;
    FrameWnd host;
    ASSERT_TRUE(host.Create("host"));
    IImageFrame* frame = newFrame();
    ASSERT_EQ(frame->SetHostMode(HOST_SCAN_PLUGIN), S_OK);
    ASSERT_EQ(frame->AttachHWND(host.GetSafeHwnd()), S_OK);
    ASSERT_EQ(frame->CreateClient(), S_OK);
    EXPECT_NE(host.GetToolBar(204), nullptr);
    EXPECT_NE(host.GetToolBar(205), nullptr);
    EXPECT_EQ(frame->AttachHWND(0), S_OK);
    EXPECT_FALSE(driver.runCommand(host, 32795)) << "detached: the frame's commands are gone";
}

// What each host mode builds: menu, bars with their boxes and labels, status panes, help.
TEST_F(FrameTest, EachHostModeBuildsItsBarsMenusAndStatus)
{
    struct Case {
        int32_t mode;
        const char* menuStart; // the first line of the menu dump, "" without a menu
        std::vector<UINT> bars;
        UINT comboBar;
        int zoomEntries;
        bool labels;
        int panes;
        const char* help; // help file opened at once, "" none
    } cases[] = {
        {HOST_IMAGE_PLUGIN, "", {200}, 200, 10, false, 0, ""},
        {HOST_SCAN_PLUGIN, "", {204, 205}, 204, 8, true, 0, ""},
        {HOST_SCAN_VIEWER, "ファイル(&F)", {206, 207}, 207, 8, true, 4, "kv_image.hlp"},
        {HOST_SCAN_PLUGIN_VIEW, "", {201, 203}, 201, 10, true, 0, ""},
        {HOST_IMAGE_PROGRAM, "ファイル(&F)", {208, 209, 210, 211, 212, 213, 214, 215}, 209, 10, false, 4, ""},
    };
    ASSERT_TRUE(kv::registry::createKey(kv::registry::Hive::LocalMachine,
                                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Orlenta Veduriz"));
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine,
                                          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Orlenta Veduriz",
                                          "Path", (m_dir / "manager").string() + "/"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        MfcDriver driver;
        FrameWnd* w = openFrame(c.mode);
        ASSERT_NE(w, nullptr);
        const std::string menus = driver.dumpMenus(*w);
        EXPECT_EQ(menus.substr(0, menus.find('\n')), c.menuStart);
        std::vector<UINT> bars;
        for (const auto& bar : w->toolBars())
            bars.push_back(bar->id());
        EXPECT_EQ(bars, c.bars);
        auto* zoom = w->GetToolBar(c.comboBar)->combo(111);
        ASSERT_NE(zoom, nullptr);
        EXPECT_EQ(zoom->GetCount(), c.zoomEntries);
        EXPECT_EQ(zoom->GetLBText(0), c.zoomEntries == 10 ? "6%" : "25%");
        EXPECT_FALSE(zoom->IsWindowEnabled()) << "an empty document";
        EXPECT_EQ(pageBoxText(*w, c.comboBar), "0");
        for (const auto& bar : w->toolBars()) {
            const QAction* first = bar->bar()->actions().value(0);
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(bar->bar()->toolButtonStyle() == Qt::ToolButtonTextUnderIcon, c.labels) << bar->id();
            // Every button of every mode has its picture.
            for (QAction* a : bar->bar()->actions()) {
                if (!a->isSeparator() && !qobject_cast<QWidgetAction*>(a)) {
                    EXPECT_TRUE(kv::ui::iconDrawable(a->icon())) << bar->id() << " " << a->toolTip().toStdString();
                }
            }
        }
        EXPECT_EQ(w->GetStatusBar() ? w->GetStatusBar()->paneCount() : 0, c.panes);
        if (*c.help) {
            ASSERT_EQ(driver.help().shown.size(), 1u);
            EXPECT_EQ(fs::path(driver.help().shown[0].helpFile), m_dir / "manager" / c.help)
                << "in the manager's folder as its installation records it";
        } else {
            EXPECT_TRUE(driver.help().shown.empty());
        }
        EXPECT_EQ(w->GetWindowText(), "frame under test");
    }
}

// The bar flags of the image program's settings hide its bars and status bar.
TEST_F(FrameTest, ImageProgramShowsTheBarsItsSettingsName)
{
    auto& store = ostcimgi::settingsLibraryStore();
    const auto keys = ostcimgi::settingsKeys(HOST_IMAGE_PROGRAM, ostcimgi::viewerKey());
    ASSERT_TRUE(keys.has_value());
    ASSERT_TRUE(store.writeDword(keys->env, "ToolBar", 2));
    MfcDriver driver;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM);
    ASSERT_NE(w, nullptr);
    // The second bar's flag names the bars that go with it too.
    const UINT second[] = {209, 210, 211, 212, 213, 214, 215};
    EXPECT_FALSE(w->GetToolBar(208)->IsVisible());
    for (UINT id : second)
        EXPECT_TRUE(w->GetToolBar(id)->IsVisible()) << id;
    EXPECT_TRUE(w->GetStatusBar()->bar()->isHidden());

    // The view menu's toggles flip them, show their state as a check, and the flags are kept.
    for (UINT id : {32955u, 59393u, 32956u})
        ASSERT_TRUE(driver.runCommand(*w, id));
    EXPECT_TRUE(w->GetToolBar(208)->IsVisible());
    for (UINT id : second)
        EXPECT_FALSE(w->GetToolBar(id)->IsVisible()) << id;
    EXPECT_FALSE(w->GetStatusBar()->bar()->isHidden());
    const std::string menus = driver.dumpMenus(*w);
    EXPECT_NE(menus.find("#32955 checked"), std::string::npos) << menus;
    EXPECT_EQ(menus.find("#32956 checked"), std::string::npos) << menus;
    EXPECT_NE(menus.find("#59393 checked"), std::string::npos) << menus;

    // Launch entries 1 to 10 only; other numbers leave the record as it was.
    IImageFrame* frame = m_frames.back();
    LAUNCH_SETTING entry{};
    entry.StopPoint = 77;
    for (int32_t n : {0, 11}) {
        EXPECT_EQ(frame->GetLaunchEntry(n, &entry), 1);
        EXPECT_EQ(entry.StopPoint, 77u);
    }
    EXPECT_EQ(frame->GetLaunchEntry(1, &entry), 1);
    EXPECT_NE(entry.StopPoint, 77u);

    m_frames.pop_back();
    frame->Release();
    uint32_t flags = 0;
    ASSERT_EQ(store.readDword(keys->env, "ToolBar", flags), ostcimgi::SettingsStore::Read::Ok);
    EXPECT_EQ(flags, 0x11u);
}

} // namespace frame_test

namespace frame_test {

// ---- commands on documents -------------------------------------------------------------------------

TEST_F(FrameTest, OpenShowsThePagesAndMovesBetweenThem)
{
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    const std::string path = tiff("ten.tif", samePages(10, 24, 16));
    ASSERT_EQ(frame->OpenFile(path.c_str()), S_OK);
    EXPECT_EQ(w->GetWindowText(), path + " - Kelvara Pro Image");
    EXPECT_EQ(pageBoxText(*w, 209), "1");
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), "1 / 10 ページ");
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(1), "幅 24");
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(2), "長 16");

    struct Step {
        const char* what;
        int32_t page;   // SetPage's argument, or 0 with a command
        UINT command;
        const char* box;
    } steps[] = {
        {"last", 0, 32828, "10"},      {"next at the end", 0, 32795, "10"}, {"previous", 0, 32796, "9"},
        {"first", 0, 32797, "1"},      {"previous at 1", 0, 32796, "1"},    {"SetPage 25", 25, 0, "10"},
        {"SetPage 0", -100, 0, "1"},   {"SetPage 4", 4, 0, "4"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.command != 0)
            driver.runCommand(*w, s.command);
        else
            EXPECT_EQ(frame->SetPage(s.page == -100 ? 0 : s.page), S_OK);
        EXPECT_EQ(pageBoxText(*w, 209), s.box);
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), std::string(s.box) + " / 10 ページ");
    }
    // -1 only clears the box's choice; the document stays on its page.
    EXPECT_EQ(frame->SetPage(-1), S_OK);
    EXPECT_EQ(pageBoxText(*w, 209), "");
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), "4 / 10 ページ");
}

TEST_F(FrameTest, FilesTheViewerCannotTakeAreRefusedBeforeReading)
{
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    ASSERT_NE(openFrame(HOST_IMAGE_PROGRAM, &frame), nullptr);
    const std::string lzw = tiff("lzw.tif", samePages(1), 5);
    EXPECT_EQ(frame->OpenFile(lzw.c_str()), E_FAIL);
    const std::string big = tiff("big.tif", samePages(1001, 8, 8));
    EXPECT_EQ(frame->OpenFileChecked(big.c_str()), 0);
    EXPECT_EQ(driver.messages().shown.size(), 2u);
}

// A desk document (".htm") opens with its page files, as the desk's image display hands it over.
TEST_F(OwnFrameTest, DeskDocumentOpensWithItsPages)
{
    ostcimgi::setComponentFolder(binaryFolder().string());
    ostcimgi::setOutputManagerFolder(binaryFolder().string());
    // The document as a page list saves one.
    IThumbView* list = nullptr;
    ASSERT_EQ(ostcimgi::CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&list)), S_OK);
    list->SetHostMode(HOST_IMAGE_PROGRAM);
    (void)list->CreateCWnd("", 0, 0, 0, 235, 400, nullptr, 1, nullptr);
    fs::create_directories(m_dir / "work");
    ASSERT_EQ(list->SetTempFolder((m_dir / "work").c_str()), 1);
    const std::vector<std::pair<uint16_t, uint16_t>> sizes = {{24, 16}, {32, 16}, {40, 16}};
    ASSERT_EQ(list->AddPage(tiff("three.tif", sizes).c_str(), 1), S_OK);
    ASSERT_EQ(list->MakeOutputFiles(), 0);
    const std::string document = (m_dir / "desk.htm").string();
    ASSERT_EQ(list->CreateMofDocument(document.c_str(), 0, 3), 0);
    list->Release();

    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openOwnFrame(&frame);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(frame->OpenFile(document.c_str()), S_OK);
    EXPECT_TRUE(driver.messages().shown.empty()) << "no message box";
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), "1 / 3 ページ");
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(1), "幅 24") << "the document's first page first";
    EXPECT_EQ(w->GetWindowText(), document + " - Kelvara Pro Image");
    ASSERT_TRUE(driver.runCommand(*w, 32828));
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(1), "幅 40") << "its pages in order";
}


// A desk document of three page files page1.tif .. page3.tif, 24, 32 and 40 pixels wide, made from
// scan1.tif .. scan3.tif; page 3 is linked to a file of another program and page 1 has a fixed
// thumbnail.
kv::mof::Document makeDeskDocument(const fs::path& document)
{
    const fs::path companion = fs::path(document).replace_extension(".files");
    fs::remove_all(companion);
    fs::create_directories(companion / "thumbs");
    kv::mof::Document d;
    const uint16_t widths[] = {24, 32, 40};
    for (int p = 1; p <= 3; ++p) {
        const std::string name = "page" + std::to_string(p) + ".tif";
        writeTiff(companion / name, std::vector<std::pair<uint16_t, uint16_t>>{{widths[p - 1], 16}});
        d.members.push_back({name, "scan" + std::to_string(p) + ".tif"});
    }
    d.extra = {{"pagelink", "page3.tif|1700000000|/home/someone/letter.odt"}, {"thumbfixedpage", "page1.tif"}};
    std::ofstream(document) << kv::mof::formatDocument(d, document.stem().string(), companion.filename().string());
    std::ofstream(companion / "thumbs" / "page1.tif.bmp") << "a fixed thumbnail";
    return d;
}

kv::mof::Document readDeskDocument(const fs::path& document)
{
    std::ifstream in(document);
    kv::mof::Document d;
    EXPECT_EQ(kv::mof::parseDocument(std::string(std::istreambuf_iterator<char>(in), {}), d),
              kv::mof::ParseError::None);
    return d;
}

std::vector<std::string> folderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A desk document saved over itself on its second page (with save, or save as onto its own name):
// the pages then read from the page files just written (every page turns and shows with no
// message), the page files keep their names, and what the desk keeps by page file name (a page's
// link, a fixed thumbnail) and the page shown stay in the document.
TEST_F(OwnFrameTest, DeskDocumentSavedOverItselfKeepsItsPagesAndWhatGoesWithThem)
{
    ostcimgi::setComponentFolder(binaryFolder().string());
    ostcimgi::setOutputManagerFolder(binaryFolder().string());
    for (const UINT save : {32800u, 32807u}) {
        SCOPED_TRACE(save == 32800 ? "save" : "save as onto its own name");
        const fs::path document = m_dir / "desk.htm", companion = m_dir / "desk.files";
        const kv::mof::Document d = makeDeskDocument(document);

        MfcDriver driver;
        IImageFrame* frame = nullptr;
        FrameWnd* w = openOwnFrame(&frame);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(frame->OpenFile(document.string().c_str()), S_OK);
        ASSERT_TRUE(driver.runCommand(*w, 32795)); // next page
        ASSERT_TRUE(driver.runCommand(*w, 32802)); // turned a quarter clockwise: a change to save
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(1), "幅 16");
        if (save == 32807)
            driver.dialogs().answerFile({document.string()}); // the name it has
        ASSERT_TRUE(driver.runCommand(*w, save));
        EXPECT_TRUE(driver.messages().shown.empty()) << "the save reports nothing: " << logText();
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), "2 / 3 ページ");
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(1), "幅 16") << "page 2 from its new file, turned";
        const struct {
            UINT command;
            const char* page;
            const char* width;
        } moves[] = {{32795, "3 / 3 ページ", "幅 40"}, {32797, "1 / 3 ページ", "幅 24"},
                     {32795, "2 / 3 ページ", "幅 16"}, {32828, "3 / 3 ページ", "幅 40"},
                     {32796, "2 / 3 ページ", "幅 16"}};
        for (const auto& m : moves) {
            ASSERT_TRUE(driver.runCommand(*w, m.command));
            EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), m.page) << m.command;
            EXPECT_EQ(w->GetStatusBar()->GetPaneText(1), m.width) << m.command;
        }
        EXPECT_TRUE(driver.messages().shown.empty()) << "page moves after the save report nothing: " << logText();

        const kv::mof::Document saved = readDeskDocument(document);
        ASSERT_EQ(saved.members.size(), 3u);
        for (int p = 1; p <= 3; ++p) {
            EXPECT_EQ(saved.members[size_t(p - 1)].file, "page" + std::to_string(p) + ".tif") << "page " << p;
            EXPECT_EQ(saved.members[size_t(p - 1)].source, "scan" + std::to_string(p) + ".tif") << "page " << p;
        }
        EXPECT_EQ(saved.current, 2) << "the page shown at the save";
        EXPECT_EQ(saved.extra, d.extra) << "the page link and the fixed thumbnail stay with their pages";
        EXPECT_TRUE(fs::exists(companion / "thumbs" / "page1.tif.bmp"));
        EXPECT_EQ(folderNames(companion), (std::vector<std::string>{"page1.tif", "page2.tif", "page3.tif", "thumbs"}));
        EXPECT_TRUE(closeWithoutSaving(driver, *w));
    }
}

// A page deleted before the save leaves the document with its page file, its thumbnail and the
// lines that went with it; the other pages keep theirs.
TEST_F(OwnFrameTest, DeskDocumentSavedAfterADeleteDropsThePageWithWhatWentWithIt)
{
    ostcimgi::setComponentFolder(binaryFolder().string());
    ostcimgi::setOutputManagerFolder(binaryFolder().string());
    const fs::path document = m_dir / "desk.htm", companion = m_dir / "desk.files";
    (void)makeDeskDocument(document);
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openOwnFrame(&frame);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(frame->OpenFile(document.string().c_str()), S_OK);
    ASSERT_TRUE(driver.runCommand(*w, 32786)); // delete page 1, the page shown
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), "1 / 2 ページ");
    ASSERT_TRUE(driver.runCommand(*w, 32800));
    ASSERT_TRUE(driver.runCommand(*w, 32795));
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(1), "幅 40") << "page 3, now page 2, from its file";
    EXPECT_TRUE(driver.messages().shown.empty()) << logText();
    const kv::mof::Document saved = readDeskDocument(document);
    ASSERT_EQ(saved.members.size(), 2u);
    EXPECT_EQ(saved.members[0].file, "page2.tif");
    EXPECT_EQ(saved.members[1].file, "page3.tif");
    EXPECT_EQ(saved.extra, (std::vector<std::pair<std::string, std::string>>{
                               {"pagelink", "page3.tif|1700000000|/home/someone/letter.odt"}}));
    EXPECT_EQ(folderNames(companion), (std::vector<std::string>{"page2.tif", "page3.tif", "thumbs"}));
    EXPECT_TRUE(fs::is_empty(companion / "thumbs")) << "the deleted page's thumbnail went with it";
}


QComboBox* boxWidget(FrameWnd& w, UINT bar, int index) // 0 page box, 1 zoom box
{
    const auto boxes = w.GetToolBar(bar)->bar()->findChildren<QComboBox*>();
    return boxes.size() > index ? boxes[index] : nullptr;
}

// Zoom steps walk the host mode's ladder and stop at its ends; the zoom box takes typed and chosen
// zooms.
TEST_F(FrameTest, ZoomStepsBoxesAndTheirEnds)
{
    struct Case {
        const char* what;
        int32_t mode;
        UINT bar;
        UINT start;     // a fixed zoom command
        UINT step;      // zoom in or out, or 0
        const char* typed; // into the zoom box, or nullptr
        int chosen;     // list entry chosen in the zoom box, or -1
        const char* box;
    } cases[] = {
        {"in from 100%", HOST_IMAGE_PROGRAM, 209, 32781, 32793, nullptr, -1, "150%"},
        {"in at 400%", HOST_IMAGE_PROGRAM, 209, 32785, 32793, nullptr, -1, "400%"},
        {"out from 25% with six steps below", HOST_IMAGE_PROGRAM, 209, 32778, 32794, nullptr, -1, "12%"},
        {"out at 6%", HOST_IMAGE_PROGRAM, 209, 32804, 32794, nullptr, -1, "6%"},
        {"out at the viewer's 25%", HOST_SCAN_VIEWER, 207, 32778, 32794, nullptr, -1, "25%"},
        {"in on the viewer's ladder", HOST_SCAN_VIEWER, 207, 32779, 32793, nullptr, -1, "75%"},
        {"typed 500% is capped", HOST_IMAGE_PROGRAM, 209, 32781, 0, "500%", -1, "400%"},
        {"typed 0 becomes 1", HOST_IMAGE_PROGRAM, 209, 32781, 0, "0", -1, "1%"},
        {"typed 1 then in", HOST_IMAGE_PROGRAM, 209, 32781, 32793, "1", -1, "6%"},
        {"chosen 50% then in", HOST_SCAN_PLUGIN, 204, 32781, 32793, nullptr, 1, "75%"},
    };
    // One frame per host mode: each case starts from its fixed zoom.
    MfcDriver driver;
    std::map<int32_t, FrameWnd*> frames;
    const std::string page = tiff("page.tif", samePages(2, 64, 48));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameWnd*& w = frames[c.mode];
        if (w == nullptr) {
            IImageFrame* frame = nullptr;
            w = openFrame(c.mode, &frame);
            ASSERT_NE(w, nullptr);
            ASSERT_EQ(frame->OpenFile(page.c_str()), S_OK);
        }
        ASSERT_TRUE(driver.runCommand(*w, c.start));
        QComboBox* zoom = boxWidget(*w, c.bar, 1);
        ASSERT_NE(zoom, nullptr);
        if (c.typed != nullptr) {
            zoom->lineEdit()->setText(c.typed);
            QTest::keyClick(zoom->lineEdit(), Qt::Key_Return);
        }
        if (c.chosen >= 0) {
            zoom->setCurrentIndex(c.chosen);
            emit zoom->activated(c.chosen);
        }
        if (c.step != 0)
            driver.runCommand(*w, c.step);
        EXPECT_EQ(zoomBoxText(*w, c.bar), c.box);
        EXPECT_TRUE(driver.messages().shown.empty());
    }
}

// Selected-page rotations turn only the current page of the list; all-page rotations every page.
TEST_F(FrameTest, RotationsTurnTheSelectionOrEveryPage)
{
    struct Case {
        UINT command;
        const char* first;  // width pane of page 1 after the rotation
        const char* second; // of page 2
    } cases[] = {
        {32802, "幅 16", "幅 24"}, {32803, "幅 16", "幅 24"}, {32806, "幅 24", "幅 24"},
        {32814, "幅 16", "幅 16"}, {32811, "幅 16", "幅 16"}, {32812, "幅 24", "幅 24"},
    };
    const std::string two = tiff("two.tif", samePages(2, 24, 16));
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(closeWithoutSaving(driver, *w));
        ASSERT_EQ(frame->OpenFile(two.c_str()), S_OK);
        ASSERT_TRUE(driver.runCommand(*w, c.command));
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(1), c.first) << "the page shown turns at once";
        driver.runCommand(*w, 32795);
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(1), c.second);
        driver.runCommand(*w, 32796);
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(1), c.first) << "the list kept the turn";
    }
}

// The frame's keys, in order on one three-page document; then none works on an empty one.
TEST_F(FrameTest, KeysMoveZoomAndDeleteOnlyWithPages)
{
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(frame->OpenFile(tiff("three.tif", samePages(3, 64, 48)).c_str()), S_OK);
    QWidget* client = w->mainWindow()->centralWidget();
    struct Step {
        UINT before; // a command run first, or 0
        Qt::Key key;
        bool ctrl;
        const char* pages; // status pane 3 afterwards
        const char* zoom;  // zoom box afterwards, or nullptr
    } steps[] = {
        {0, Qt::Key_End, true, "3 / 3 ページ", nullptr},
        {0, Qt::Key_Home, false, "3 / 3 ページ", nullptr},
        {0, Qt::Key_Home, true, "1 / 3 ページ", nullptr},
        {0, Qt::Key_PageDown, true, "2 / 3 ページ", nullptr},
        {0, Qt::Key_PageUp, true, "1 / 3 ページ", nullptr},
        {0, Qt::Key_PageUp, true, "1 / 3 ページ", nullptr},
        {32785, Qt::Key_Up, true, "1 / 3 ページ", "400%"},
        {0, Qt::Key_Down, true, "1 / 3 ページ", "300%"},
        {0, Qt::Key_Down, false, "1 / 3 ページ", "300%"},
        {32778, Qt::Key_Down, true, "1 / 3 ページ", "25%"},
        {0, Qt::Key_Delete, false, "1 / 2 ページ", nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(int(s.key)) + (s.ctrl ? " with Ctrl" : ""));
        if (s.before != 0) {
            ASSERT_TRUE(driver.runCommand(*w, s.before));
        }
        QTest::keyClick(client, s.key, s.ctrl ? Qt::ControlModifier : Qt::NoModifier);
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), s.pages);
        if (s.zoom != nullptr) {
            EXPECT_EQ(zoomBoxText(*w, 209), s.zoom);
        }
    }
    ASSERT_TRUE(closeWithoutSaving(driver, *w));
    QTest::keyClick(client, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(client, Qt::Key_Delete);
    EXPECT_EQ(pageBoxText(*w, 209), "0");
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), "");
}

TEST_F(FrameTest, DeletingTheLastPageResetsTitleBoxesAndPanes)
{
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(frame->OpenFile(tiff("one.tif", samePages(1)).c_str()), S_OK);
    ASSERT_NE(w->GetWindowText(), "Kelvara Pro Image");
    ASSERT_TRUE(driver.runCommand(*w, 32786));
    EXPECT_EQ(w->GetWindowText(), "Kelvara Pro Image");
    for (int pane = 1; pane <= 3; ++pane)
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(pane), "") << pane;
    EXPECT_EQ(pageBoxText(*w, 209), "0");
    EXPECT_FALSE(w->GetToolBar(209)->combo(110)->IsWindowEnabled());
    EXPECT_FALSE(w->GetToolBar(209)->combo(111)->IsWindowEnabled());
}

// The page list alone takes the zoom box away; the layouts with the page view give it back.
TEST_F(FrameTest, LayoutsTakeAndGiveTheZoomBox)
{
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_SCAN_VIEWER, &frame);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(frame->OpenFile(tiff("one.tif", samePages(1)).c_str()), S_OK);
    auto* zoom = w->GetToolBar(207)->combo(111);
    struct Step {
        UINT command;
        bool enabled;
    } steps[] = {{32787, false}, {32788, true}, {32787, false}, {32789, true}};
    for (const Step& s : steps) {
        ASSERT_TRUE(driver.runCommand(*w, s.command));
        EXPECT_EQ(zoom->IsWindowEnabled(), s.enabled) << s.command;
    }
}

// A splitter drag leaves the page list at least 30 pixels and the page view at least 33; the width
// the drag leaves is the one the settings keep.
TEST_F(FrameTest, SplitterDragIsClampedAndKept)
{
    auto& store = ostcimgi::registryStore();
    const auto keys = ostcimgi::settingsKeys(HOST_SCAN_PLUGIN, ostcimgi::viewerKey());
    ASSERT_TRUE(keys.has_value());
    struct Case {
        int dx;             // from the splitter at 200
        int fromRight;      // instead: release this far from the right edge (0: use dx)
        int expectedFromLeft;
        int expectedFromRight; // 0: use expectedFromLeft
    } cases[] = {{40, 0, 240, 0}, {-1000, 0, 30, 0}, {2000, 0, 0, 33}, {0, 32, 0, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        ASSERT_TRUE(store.writeDword(keys->env, "mixWidth", 200));
        ASSERT_TRUE(store.writeDword(keys->env, "Show", 3));
        MfcDriver driver;
        IImageFrame* frame = nullptr;
        FrameWnd* w = openFrame(HOST_SCAN_PLUGIN, &frame);
        ASSERT_NE(w, nullptr);
        QWidget* client = w->mainWindow()->centralWidget();
        const int right = client->width();
        const int to = c.fromRight != 0 ? right - c.fromRight : 200 + c.dx;
        QTest::mousePress(client, Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));
        QTest::mouseMove(client, QPoint(to, 10));
        QTest::mouseRelease(client, Qt::LeftButton, Qt::NoModifier, QPoint(to, 10));
        m_frames.erase(std::find(m_frames.begin(), m_frames.end(), frame));
        frame->Release(); // the settings are written as the frame goes
        uint32_t width = 0;
        ASSERT_EQ(store.readDword(keys->env, "mixWidth", width), ostcimgi::SettingsStore::Read::Ok);
        const int expected = c.expectedFromRight != 0 ? right - c.expectedFromRight : c.expectedFromLeft;
        EXPECT_EQ(int(width), expected);
    }
    // Off the splitter a press starts nothing.
    ASSERT_TRUE(store.writeDword(keys->env, "mixWidth", 200));
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_SCAN_PLUGIN, &frame);
    QWidget* client = w->mainWindow()->centralWidget();
    QTest::mousePress(client, Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
    QTest::mouseMove(client, QPoint(300, 10));
    QTest::mouseRelease(client, Qt::LeftButton, Qt::NoModifier, QPoint(300, 10));
    m_frames.erase(std::find(m_frames.begin(), m_frames.end(), frame));
    frame->Release();
    uint32_t width = 0;
    ASSERT_EQ(store.readDword(keys->env, "mixWidth", width), ostcimgi::SettingsStore::Read::Ok);
    EXPECT_EQ(width, 200u);
}


// ---- the filing manager ------------------------------------------------------------------------------

// Image sizes of every page as tiffinfo reads them: "16x24 16x24".
std::string tiffPageSizes(const std::string& path)
{
    std::string out;
    EXPECT_EQ(kv::testing::runProgram({"tiffinfo", path}, &out), 0);
    std::string sizes;
    for (size_t at = out.find("Image Width: "); at != std::string::npos; at = out.find("Image Width: ", at + 1)) {
        const int w = std::atoi(out.c_str() + at + 13);
        const size_t len = out.find("Image Length: ", at);
        const int h = len == std::string::npos ? 0 : std::atoi(out.c_str() + len + 14);
        sizes += (sizes.empty() ? "" : " ") + std::to_string(w) + "x" + std::to_string(h);
    }
    return sizes;
}

// Every save path tells a running filing manager 0x481 and then 0x480, whether it wrote, found
// nothing to write or failed; a save that wrote then names its file in a reflection.
TEST_F(FrameTest, SavesTellTheManagerBeginAndEndOnEveryPath)
{
    std::vector<UINT> seen;
    auto manager = kv::ipc::Window::create(kZuvManagerWindow.className, kZuvManagerWindow.title,
                                           [&seen](const kv::ipc::Message& m) {
                                               seen.push_back(m.msg);
                                               return LRESULT(1);
                                           });
    ASSERT_TRUE(manager.has_value());
    struct Case {
        const char* what;
        UINT change;   // a command run before the save, or 0
        UINT save;
        const char* sizes; // of the file afterwards
        bool written;      // then the reflection names it after the pair
    } cases[] = {
        {"nothing changed", 0, 32800, "24x16 24x16", false},
        {"turned pages written again", 32814, 32800, "16x24 16x24", true},
        // Saving under a new name ends in the page list's dialog (cancelled here) or its failure.
        {"save as, not saved", 32802, 32807, "24x16 24x16", false},
        {"save selected, not saved", 32802, 32810, "24x16 24x16", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        MfcDriver driver;
        IImageFrame* frame = nullptr;
        FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
        ASSERT_NE(w, nullptr);
        const std::string path = tiff("saved.tif", samePages(2, 24, 16));
        ASSERT_EQ(frame->OpenFile(path.c_str()), S_OK);
        if (c.change != 0) {
            ASSERT_TRUE(driver.runCommand(*w, c.change));
        }
        ASSERT_TRUE(driver.runCommand(*w, c.save));
        std::vector<UINT> expected{0x481, 0x480};
        if (c.written)
            expected.push_back(0x604);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(tiffPageSizes(path), c.sizes) << logText();
        EXPECT_EQ(w->GetWindowText(), path + " - Kelvara Pro Image");
    }
}

// Save as writes where the person chose and the title then names the file written: onto the
// document's own name it saves the document (also when nothing changed, since the person asked),
// after an earlier save as it writes the new file and leaves the one first opened alone, and a
// serial save is named after its first file.
TEST_F(FrameTest, SaveAsWritesTheChosenFileAndTheTitleNamesIt)
{
    struct Case {
        const char* what;
        bool serial;                   // the save dialog remembers 連番で保存する
        std::vector<UINT> commands;    // before the last save as
        std::vector<std::string> asked; // the names chosen in the save dialogs, in turn
        const char* title;             // file the title names afterwards
        const char* sizes;             // its pages afterwards
        bool firstUntouched;           // the file opened keeps its bytes
    } cases[] = {
        {"own name, nothing changed", false, {}, {"first.tif"}, "first.tif", "24x16 24x16", false},
        {"own name after a save as elsewhere", false, {32814, 32807, 32814}, {"second.tif", "second.tif"},
         "second.tif", "24x16 24x16", true},
        {"serial files", true, {}, {"serial.tif"}, "serial_001.tif", "24x16", true},
        {"a document of its pages", false, {}, {"copy.htm"}, "copy.htm", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        using kv::registry::Hive;
        ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, std::string(kZuvSuiteKey) + "\\qvgd_file\\env",
                                             "save_seq", c.serial ? 1 : 0));
        MfcDriver driver;
        IImageFrame* frame = nullptr;
        FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
        ASSERT_NE(w, nullptr);
        const std::string first = tiff("first.tif", samePages(2, 24, 16));
        fs::last_write_time(first, fs::last_write_time(first) - std::chrono::hours(1));
        const auto firstTime = fs::last_write_time(first);
        std::ifstream in(first, std::ios::binary);
        const std::string firstBytes(std::istreambuf_iterator<char>(in), {});
        ASSERT_EQ(frame->OpenFile(first.c_str()), S_OK);
        for (const std::string& name : c.asked)
            driver.dialogs().answerFile({(m_dir / name).string()});
        for (UINT command : c.commands)
            ASSERT_TRUE(driver.runCommand(*w, command)) << command;
        ASSERT_TRUE(driver.runCommand(*w, 32807));
        EXPECT_TRUE(driver.messages().shown.empty()) << logText();
        const std::string title = (m_dir / c.title).string();
        EXPECT_EQ(w->GetWindowText(), title + " - Kelvara Pro Image");
        EXPECT_TRUE(fs::exists(title));
        if (*c.sizes != 0) {
            EXPECT_EQ(tiffPageSizes(title), c.sizes) << logText();
        }
        if (title.ends_with(".htm")) {
            std::ifstream page(title);
            kv::mof::Document d;
            EXPECT_EQ(kv::mof::parseDocument(std::string(std::istreambuf_iterator<char>(page), {}), d),
                      kv::mof::ParseError::None)
                << "no document";
            EXPECT_EQ(d.members.size(), 2u);
            EXPECT_TRUE(fs::is_directory(fs::path(title).replace_extension(".files")));
        }
        std::ifstream again(first, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(again), {});
        if (c.firstUntouched) {
            EXPECT_TRUE(bytes == firstBytes) << "the file first opened was written";
        } else {
            EXPECT_NE(fs::last_write_time(first), firstTime) << "nothing was written";
        }
        EXPECT_TRUE(closeWithoutSaving(driver, *w));
    }
}

TEST_F(FrameTest, HostsWithoutAManagerAreNotNotified)
{
    std::vector<UINT> seen;
    auto manager = kv::ipc::Window::create(kZuvManagerWindow.className, kZuvManagerWindow.title,
                                           [&seen](const kv::ipc::Message& m) {
                                               seen.push_back(m.msg);
                                               return LRESULT(1);
                                           });
    ASSERT_TRUE(manager.has_value());
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    ASSERT_NE(openFrame(HOST_IMAGE_PLUGIN, &frame), nullptr);
    EXPECT_EQ(frame->NotifyManager(2, m_dir.c_str()), 1);
    EXPECT_TRUE(seen.empty());
}


// ---- the host program ----------------------------------------------------------------------------------

// KvImage opens the file of its command line and ends, with status 0, when its window is closed;
// the folder of the file is the one the settings keep for the next start.
TEST_F(FrameTest, ImageProgramOpensItsFileAndEndsWithItsWindow)
{
    const std::string path = tiff("shown.tif", samePages(2));
    auto program = kv::process::start({KV_KVIMAGE_PROGRAM, path});
    ASSERT_TRUE(program.has_value());
    HWND window = 0;
    for (int i = 0; i < 200 && window == 0 && program->running(); ++i) {
        window = kv::ipc::findWindow(kOstcImageFrameClass, "Kelvara Pro Image");
        if (window == 0)
            QTest::qWait(50);
    }
    ASSERT_NE(window, 0u) << "the frame of the program never came up";
    EXPECT_TRUE(kv::ipc::sendMessage(window, WM_CLOSE, 0, 0).has_value());
    if (!program->wait(20000))
        program->terminate();
    EXPECT_EQ(program->exitCode(), 0);
    const auto keys = ostcimgi::settingsKeys(HOST_IMAGE_PROGRAM, ostcimgi::viewerKey());
    ASSERT_TRUE(keys.has_value());
    std::string folder;
    ASSERT_EQ(ostcimgi::settingsLibraryStore().readText(keys->env, "ReadFile", 260, folder),
              ostcimgi::SettingsStore::Read::Ok);
    EXPECT_EQ(folder, m_dir.string());
}

// CmdPrint hands the files to the page list's printing and ends the host's loop in any case.
TEST_F(FrameTest, CmdPrintEndsTheHostsLoop)
{
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    ASSERT_NE(openFrame(HOST_IMAGE_PROGRAM, &frame), nullptr);
    std::vector<char> paths(260, 0);
    const std::string path = tiff("printed.tif", samePages(1));
    std::snprintf(paths.data(), 260, "%s", path.c_str());
    frame->CmdPrint(1, paths.data());
    EXPECT_EQ(runHostLoop(), 0) << "the loop ended by the frame, not by the timeout";
}

// A window that ends while no loop runs (a host still setting up, a test) leaves no quit behind
// that would end the next loop of the thread, a modal dialog's, as soon as it starts.
TEST_F(FrameTest, WindowEndedWithoutARunningLoopLeavesNoQuitPending)
{
    MfcDriver driver;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(driver.runCommand(*w, 57665));
    EXPECT_FALSE(w->IsWindowVisible());
    QCoreApplication::processEvents();
    QEventLoop later;
    QTimer::singleShot(0, &later, [&later] { later.exit(7); });
    EXPECT_EQ(later.exec(), 7) << "the loop ran to its own end";
}

// The print dialog answered as a user who takes the PDF device and every page.
class PdfPrintDialog : public kv::print::PrintDialogPresenter {
public:
    kv::print::PrintDialogResult present(const kv::print::PrintDialogRequest& request) override
    {
        kv::print::PrintDialogResult r;
        r.accepted = true;
        r.printer = kv::print::kPdfDevice;
        r.toPage = request.maxPage;
        return r;
    }
};

// A two-page TIFF printed through the running frame reaches the PDF device whole, through the
// output manager and the print plug-in beside the component.
TEST_F(FrameTest, CmdPrintPrintsEveryPageToThePdfDevice)
{
    using kv::registry::Hive;
    const fs::path pdf = m_dir / "printed.pdf";
    ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfFile", pdf.string()));
    ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfPaper", "A4"));
    ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kv::print::kSettingsKey, "PdfResolution", 100));
    kv::print::setPrintDialogPresenter(std::make_shared<PdfPrintDialog>());
    MfcDriver driver;
    driver.onDialog(102, [&driver](kv::ui::mfc::Dialog& d) { EXPECT_TRUE(driver.press(d, IDOK)); });
    IImageFrame* frame = nullptr;
    ASSERT_NE(openFrame(HOST_IMAGE_PROGRAM, &frame), nullptr);
    std::vector<char> paths(260, 0);
    std::snprintf(paths.data(), 260, "%s", tiff("two.tif", samePages(2, 64, 32)).c_str());
    EXPECT_EQ(frame->CmdPrint(1, paths.data()), 0) << logText();
    EXPECT_EQ(runHostLoop(), 0);
    kv::print::setPrintDialogPresenter(nullptr);
    std::string info;
    ASSERT_EQ(kv::testing::runProgram({"pdfinfo", pdf.string()}, &info, true), 0) << info;
    const size_t at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + at + 6), 2) << info;
    // One message, the print's own, saying where the pages went.
    ASSERT_EQ(driver.messages().shown.size(), 1u);
    EXPECT_NE(driver.messages().shown[0].text.find(pdf.string()), std::string::npos) << driver.messages().shown[0].text;
}


// ---- scanning ------------------------------------------------------------------------------------------

// The scanner is SANE's test device: its flatbed gives one small grey page a scan.
class ScanTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        vscn::ScanEnv scan;
        scan.source = "Flatbed";
        scan.mode = 1;
        scan.resolution = 50;
        scan.area = true;
        scan.width = 100;
        scan.height = 150;
        ASSERT_TRUE(vscn::saveScanEnv(scan));
    }
    void setEnv(const char* name, uint32_t value)
    {
        const auto keys = ostcimgi::settingsKeys(HOST_IMAGE_PROGRAM, ostcimgi::viewerKey());
        ASSERT_TRUE(keys.has_value());
        ASSERT_TRUE(ostcimgi::settingsLibraryStore().writeDword(keys->env, name, value));
    }
};

// A new scan replaces the document by the scanned pages and an added scan appends them, the pages
// arriving from the result list or, with scan display on, one by one while the scanner runs.
TEST_F(ScanTest, NewAndAddedScansFillTheDocument)
{
    for (uint32_t display : {0u, 1u}) {
        SCOPED_TRACE(display);
        setEnv("ScanDsp", display);
        MfcDriver driver;
        IImageFrame* frame = nullptr;
        FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(frame->OpenFile(tiff("old.tif", samePages(3)).c_str()), S_OK);
        ASSERT_TRUE(driver.runCommand(*w, 32777));
        EXPECT_EQ(w->GetWindowText(), "無題 - Kelvara Pro Image");
        EXPECT_EQ(w->GetToolBar(209)->combo(110)->GetCount(), 1) << logText();
        EXPECT_EQ(pageBoxText(*w, 209), "1");
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), "1 / 1 ページ");
        EXPECT_TRUE(w->IsWindowEnabled());
        if (display == 1)
            continue; // adding takes the same two ways as the new scan
        ASSERT_TRUE(driver.runCommand(*w, 32775));
        EXPECT_EQ(w->GetToolBar(209)->combo(110)->GetCount(), 2);
        EXPECT_EQ(pageBoxText(*w, 209), "2");
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), "2 / 2 ページ");
        EXPECT_TRUE(driver.messages().shown.empty());
    }
}

// The page limits on one document: adding by scan is taken up to 800 pages and refused from 801
// before the scanner runs; opening is taken up to 1000 pages in all. The document is built from
// files of 25 pages: the image service walks a file's directories to reach a page, so one long
// file costs far more.
TEST_F(ScanTest, PageLimitsOfScanningAndOpening)
{
    setEnv("ScanDsp", 0);
    const std::string part = tiff("part.tif", samePages(25));
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(frame->OpenFile(part.c_str()), S_OK) << logText();
    }
    auto* box = w->GetToolBar(209)->combo(110);
    struct Step {
        const char* what;
        int open; // pages of a file to open, or 0: add by scan
        HRESULT result;
        int total;
    } steps[] = {
        {"scan at 800", 0, S_OK, 801},
        {"scan at 801", 0, S_OK, 801},
        {"open to 1001", 200, E_FAIL, 801},
        {"open to 1000", 199, S_OK, 1000},
    };
    size_t refusals = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.open == 0) {
            ASSERT_TRUE(driver.runCommand(*w, 32775));
        } else {
            EXPECT_EQ(frame->OpenFile(tiff("more.tif", samePages(s.open)).c_str()), s.result);
        }
        EXPECT_EQ(box->GetCount(), s.total);
        if (driver.messages().shown.size() > refusals) {
            EXPECT_NE(driver.messages().shown.back().text.find("ページ数"), std::string::npos);
            refusals = driver.messages().shown.size();
        }
    }
    EXPECT_EQ(refusals, 2u) << "the second scan and the 1001st page";
}

// The launch button's scan of stop point 1 shows the scanned pages (2 differs only in the driver's
// window, which the test device has not); a stop point outside 1 to 4 scans nothing.
TEST_F(ScanTest, LaunchButtonScansByStopPoint)
{
    setEnv("ScanDsp", 0);
    struct Case {
        uint32_t stop;
        int pages;
    } cases[] = {{1, 1}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop);
        setEnv("StopPoint", c.stop);
        MfcDriver driver;
        IImageFrame* frame = nullptr;
        FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(frame->SetOpenFolder(""), 1);
        EXPECT_EQ(w->GetToolBar(209)->combo(110)->GetCount(), 1);
        EXPECT_EQ(pageBoxText(*w, 209), c.pages == 0 ? "0" : "1");
    }
}

// A host's NotifyManager scans (here the feeder's ten sheets) and hands the files the scan saved to
// the filing manager in one 0x604: the manager copies the block while the message is sent, the
// folder at 0, the count at 260 and 260-byte paths from 264.
TEST_F(ScanTest, NotifyManagerHandsTheScannedFilesToTheManager)
{
    vscn::ScanEnv scan = vscn::loadScanEnv();
    scan.source = "Automatic Document Feeder";
    ASSERT_TRUE(vscn::saveScanEnv(scan));
    setEnv("ScanDsp", 0);
    std::vector<LPARAM> sizes;
    std::vector<uint8_t> copy;
    auto manager = kv::ipc::Window::create(kZuvManagerWindow.className, kZuvManagerWindow.title,
                                           [&](const kv::ipc::Message& m) -> LRESULT {
                                               if (m.msg != kZuvMsgReflectImage)
                                                   return 0;
                                               sizes.push_back(m.lParam);
                                               auto block = kv::ipc::SharedMemory::open(kZuvReflectMapping);
                                               if (block && block->size() >= size_t(m.lParam))
                                                   copy.assign(block->data(), block->data() + m.lParam);
                                               return 1;
                                           });
    ASSERT_TRUE(manager.has_value());
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(frame->NotifyManager(2, m_dir.c_str()), 0);
    const uint32_t pages = 10;
    ASSERT_EQ(sizes, (std::vector<LPARAM>{LPARAM(264 + 260 * pages)})) << logText();
    ASSERT_EQ(copy.size(), size_t(264 + 260 * pages));
    auto text = [&](size_t at) { return std::string(reinterpret_cast<const char*>(copy.data() + at)); };
    EXPECT_EQ(copy[260] | copy[261] << 8 | copy[262] << 16 | copy[263] << 24, int(pages));
    const std::string first = text(264), second = text(524);
    EXPECT_TRUE(fs::is_regular_file(first)) << first;
    EXPECT_TRUE(fs::is_regular_file(second)) << second;
    EXPECT_NE(first, second);
    EXPECT_EQ(text(0), fs::path(first).parent_path().string());
    EXPECT_EQ(w->GetToolBar(209)->combo(110)->GetCount(), int(pages)) << "the scan also fills the document";
}

// The launch button's scans of stop points 3 (save to the local folder) and 4 (register by FTP)
// end the host's loop once the scanner has saved its pages: the host ran only for this scan.
TEST_F(ScanTest, LaunchScansThatSaveOrRegisterEndTheHostsLoop)
{
    setEnv("ScanDsp", 0);
    for (uint32_t stop : {3u, 4u}) {
        SCOPED_TRACE(stop);
        setEnv("StopPoint", stop);
        MfcDriver driver;
        IImageFrame* frame = nullptr;
        ASSERT_NE(openFrame(HOST_IMAGE_PROGRAM, &frame), nullptr);
        EXPECT_EQ(frame->SetOpenFolder(""), 1);
        EXPECT_EQ(runHostLoop(), 0) << "the loop ended by the frame, not by the timeout\n" << logText();
    }
}

// The launch button's scan of stop point 4 registers the scanned pages on the FTP server of the
// launch entry, logging in with the password as the settings sheet stores it (scrambled); the files
// of an earlier upload on the same frame do not go with them.
TEST_F(ScanTest, LaunchScanOfStopPoint4PutsThePagesOnTheServer)
{
    if (kv::ftp::testing::VsftpdServer::program().empty())
        GTEST_SKIP() << "vsftpd is not installed";
    kv::ftp::testing::VsftpdServer server;
    std::string why;
    ASSERT_EQ(server.start(&why), kv::ftp::testing::VsftpdServer::StartResult::Started) << why;
    fs::create_directories(server.root() / "in");
    ostcimgi::ViewerSettings s;
    const std::string key = ostcimgi::viewerKey();
    ASSERT_TRUE(ostcimgi::loadSettings(s, HOST_IMAGE_PROGRAM, ostcimgi::settingsLibraryStore(), key));
    LAUNCH_SETTING* entry = ostcimgi::launchEntry(s, s.numinfo[0]);
    ASSERT_NE(entry, nullptr);
    std::snprintf(entry->FtpAddress, sizeof entry->FtpAddress, "ftp://%s", server.host().c_str());
    std::snprintf(entry->F_Folder, sizeof entry->F_Folder, "in");
    std::snprintf(entry->FtpLogin, sizeof entry->FtpLogin, "%s", server.user().c_str());
    std::snprintf(
        entry->FtpPasswrd, sizeof entry->FtpPasswrd, "%s", kv::ftpscramble::Scrambled(server.password()).c_str());
    std::snprintf(entry->FtpPort, sizeof entry->FtpPort, "%u", unsigned(server.port()));
    ASSERT_TRUE(ostcimgi::saveSettings(s, HOST_IMAGE_PROGRAM, ostcimgi::settingsLibraryStore(), key, nullptr));
    setEnv("ScanDsp", 0);
    setEnv("StopPoint", 4);

    MfcDriver driver;
    IImageFrame* frame = nullptr;
    ASSERT_NE(openFrame(HOST_IMAGE_PROGRAM, &frame), nullptr);
    // An upload refused before (the host's anonymous login) leaves no files for the scan's upload.
    ASSERT_EQ(frame->OpenFile(tiff("old.tif", samePages(2)).c_str()), S_OK);
    int32_t count = 0;
    EXPECT_EQ(frame->UploadData(entry->FtpAddress, server.port(), "in", 0, "", &count), -1);
    driver.messages().shown.clear();
    EXPECT_EQ(frame->SetOpenFolder(""), 1);
    EXPECT_EQ(runHostLoop(), 0) << logText();
    std::vector<std::string> stored;
    for (const auto& e : fs::directory_iterator(server.root() / "in"))
        stored.push_back(e.path().filename().string());
    EXPECT_EQ(stored, std::vector<std::string>{"0001.tif"}) << server.log() << logText();
    EXPECT_TRUE(driver.messages().shown.empty());
}

// Message 1127 opens the page it names only while a scan runs.
TEST_F(ScanTest, PageViewMessageIsIgnoredWithoutAScan)
{
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    const std::string page = tiff("outside.tif", samePages(1));
    auto block = kv::ipc::SharedMemory::create("Message From KvImage For PageView", 260);
    ASSERT_TRUE(block.has_value());
    std::snprintf(reinterpret_cast<char*>(block->data()), 260, "%s", page.c_str());
    const HWND window = kv::ipc::findWindow(kOstcImageFrameClass, "Kelvara Pro Image");
    ASSERT_NE(window, 0u);
    auto answer = kv::ipc::sendMessage(window, 1127, 0, LPARAM(page.size() + 1));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 0);
    EXPECT_EQ(pageBoxText(*w, 209), "0");
}


// ---- page processing ------------------------------------------------------------------------------------

// The widths of the pages in document order, read from the status pane page by page.
std::vector<int> pageWidths(MfcDriver& driver, FrameWnd& w, int count)
{
    std::vector<int> widths;
    driver.runCommand(w, 32797);
    for (int i = 0; i < count; ++i) {
        widths.push_back(std::atoi(w.GetStatusBar()->GetPaneText(1).c_str() + std::strlen("幅 ")));
        driver.runCommand(w, 32795);
    }
    return widths;
}

// Pages of 1000 pixels with 3 or 4 black ones have white ratios of 997 and 996 (the setting White
// is 997 by default); a 40-pixel and an 8-pixel wide page tell them apart.
TEST_F(FrameTest, BlankPagesGoAtTheWhiteRatio)
{
    const Page blank{40, 25, 3}, kept{8, 125, 4}, white{40, 25, 0};
    struct Case {
        const char* what;
        std::vector<Page> pages;
        std::vector<int> left; // widths of the pages left
    } cases[] = {
        {"997 goes, 996 stays", {blank, kept, blank}, {8}},
        {"all blank", {white, blank}, {}},
        {"none blank", {kept, kept}, {8, 8}},
    };
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(closeWithoutSaving(driver, *w));
        ASSERT_EQ(frame->OpenFile(tiff("blank.tif", c.pages).c_str()), S_OK);
        ASSERT_TRUE(driver.runCommand(*w, 32819));
        EXPECT_EQ(w->GetToolBar(209)->combo(110)->GetCount(), std::max<int>(1, int(c.left.size())));
        if (c.left.empty()) {
            EXPECT_EQ(w->GetWindowText(), "Kelvara Pro Image");
            EXPECT_EQ(pageBoxText(*w, 209), "0");
            EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), "");
        } else {
            EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), "1 / " + std::to_string(c.left.size()) + " ページ");
            EXPECT_EQ(pageWidths(driver, *w, int(c.left.size())), c.left);
        }
    }
    EXPECT_TRUE(driver.messages().shown.empty());
}

// A blank-page delete that deletes nothing keeps the earlier change and its undo point: the turn
// made before is still saved, and undone.
TEST_F(FrameTest, BlankPageDeleteOfNothingKeepsTheEarlierChange)
{
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    const std::string path = tiff("kept.tif", std::vector<Page>{{24, 16, 200}, {24, 16, 200}});
    ASSERT_EQ(frame->OpenFile(path.c_str()), S_OK);
    ASSERT_TRUE(driver.runCommand(*w, 32814));
    ASSERT_TRUE(driver.runCommand(*w, 32819));
    ASSERT_TRUE(driver.runCommand(*w, 57643));
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(1), "幅 24") << "undo reaches the turn";
    ASSERT_TRUE(driver.runCommand(*w, 32814));
    ASSERT_TRUE(driver.runCommand(*w, 32819));
    ASSERT_TRUE(driver.runCommand(*w, 32800));
    EXPECT_EQ(tiffPageSizes(path), "16x24 16x24") << "the turn is still a change to save";
}

TEST_F(FrameTest, ReordersAndAlternatingRotations)
{
    std::vector<Page> six;
    for (uint16_t k = 1; k <= 6; ++k)
        six.push_back({uint16_t(8 * k), 200});
    // A pattern names the pages in the order they were scanned ("1-3-5-6-4-2": the third page read
    // is page 5); the reorder puts them back in page order.
    struct Case {
        UINT command;
        std::vector<int> widths;
    } cases[] = {
        {32950, {8, 48, 16, 40, 24, 32}},
        {32952, {8, 32, 16, 40, 24, 48}},
        {32953, {48, 40, 32, 24, 16, 8}},
        {32941, {200, 200, 200, 200, 200, 200}},
        {32942, {200, 200, 200, 200, 200, 200}},
        {32943, {8, 16, 24, 32, 40, 48}},
    };
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    const std::string path = tiff("six.tif", six);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(closeWithoutSaving(driver, *w));
        ASSERT_EQ(frame->OpenFile(path.c_str()), S_OK);
        ASSERT_TRUE(driver.runCommand(*w, c.command));
        EXPECT_EQ(pageWidths(driver, *w, 6), c.widths);
    }
}

// Deskewing needs black and white pages, or pages marked for conversion: a grey page stops it
// before anything changes.
TEST_F(FrameTest, DeskewRefusesGreyPages)
{
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(frame->OpenFile(tiff("grey.tif", std::vector<Page>{{16, 8, 0, 1}, {16, 8, 0, 8}}).c_str()), S_OK);
    for (UINT command : {32949u, 32947u}) {
        SCOPED_TRACE(command);
        driver.messages().shown.clear();
        ASSERT_TRUE(driver.runCommand(*w, 32821));
        ASSERT_TRUE(driver.runCommand(*w, command));
        ASSERT_EQ(driver.messages().shown.size(), 1u);
        EXPECT_NE(logText().find("AppErr=1073"), std::string::npos) << logText();
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(0), "");
    }
}

// A page carrying annotation marks would lose them to its deskewed image: deskewing all pages or the
// selected ones stops at it with message 1079 before any page changes.
TEST_F(FrameTest, DeskewRefusesPagesWithMarks)
{
    ANNOT_MARK rect;
    rect.kind = MARK_RECT;
    rect.bounds = {2, 2, 12, 6};
    rect.lineWidth = 1;
    ANNOT_MARK* marks[] = {&rect};
    HGLOBAL block = 0;
    uint32_t length = 0;
    ASSERT_EQ(WriteAnnotationBlock(marks, 1, &block, &length), 0);
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    Page marked{16, 8};
    marked.annotation.assign(bytes, bytes + length);
    GlobalUnlock(block);
    GlobalFree(block);

    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(frame->OpenFile(tiff("marked.tif", std::vector<Page>{{16, 8}, marked}).c_str()), S_OK);
    for (auto [command, point] : {std::pair(32949u, "Poin_001"), std::pair(32947u, "Poin_002")}) {
        SCOPED_TRACE(command);
        driver.messages().shown.clear();
        ASSERT_TRUE(driver.runCommand(*w, 32821));
        ASSERT_TRUE(driver.runCommand(*w, command));
        ASSERT_EQ(driver.messages().shown.size(), 1u);
        EXPECT_NE(logText().find("AppErr=1079"), std::string::npos) << logText();
        EXPECT_NE(logText().find(point), std::string::npos) << logText();
        EXPECT_FALSE(kv::ui::mfc::queryCommand(*w, 57643).enabled()) << "no page changed";
    }
}

// ---- the small dialogs ------------------------------------------------------------------------------------

// The save-changes prompt as closing the window and closing the document use it: 0 keeps
// everything, 1 saves over the document's files when all are TIFF or PDF (else under a new name),
// 2 saves under a new name, 3 goes on without saving.
TEST_F(FrameTest, SaveChangesAnswersDecideWhatClosingDoes)
{
    std::string jpeg = (m_dir / "photo.jpg").string();
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "24x16", "xc:white", jpeg}), 0);
    struct Case {
        const char* what;
        const char* file;   // opened and turned
        int button;         // pressed in the prompt
        bool viaWindow;     // closing the window, else the close command
        bool closed;
        const char* sizes;  // of the file afterwards (TIFF only)
    } cases[] = {
        {"cancel the window's close", "a.tif", IDCANCEL, true, false, "24x16"},
        {"save over a .Tif", "b.Tif", 696, true, true, "16x24"},
        {"save as", "c.tif", 697, true, true, "24x16"},
        {"do not save", "d.tif", 698, true, true, "24x16"},
        {"cancel the close command", "e.tif", IDCANCEL, false, false, "24x16"},
        {"save over through the command", "f.tiff", 696, false, true, "16x24"},
        {"a JPEG is saved under a new name", "photo.jpg", 696, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MfcDriver driver;
        IImageFrame* frame = nullptr;
        FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
        ASSERT_NE(w, nullptr);
        const bool isTiff = c.sizes != nullptr;
        const std::string path = isTiff ? tiff(c.file, samePages(1, 24, 16)) : jpeg;
        ASSERT_EQ(frame->OpenFile(path.c_str()), S_OK);
        const auto readAll = [](const std::string& file) {
            std::ifstream in(file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string before = readAll(path);
        ASSERT_TRUE(driver.runCommand(*w, 32802));
        bool prompted = false;
        driver.onDialog(1086, [&](kv::ui::mfc::Dialog& d) {
            prompted = true;
            EXPECT_TRUE(driver.press(d, c.button));
        });
        if (c.viaWindow) {
            w->widget()->close();
        } else {
            ASSERT_TRUE(driver.runCommand(*w, 32817));
        }
        EXPECT_TRUE(prompted);
        if (c.viaWindow) {
            EXPECT_EQ(w->IsWindowVisible(), !c.closed);
        } else {
            EXPECT_EQ(pageBoxText(*w, 209), c.closed ? "0" : "1");
        }
        if (isTiff) {
            EXPECT_EQ(tiffPageSizes(path), c.sizes);
        } else {
            EXPECT_EQ(readAll(path), before) << "a file of another kind is never written over";
        }
        if (c.viaWindow && c.closed) {
            EXPECT_EQ(runHostLoop(), 0) << "the closed window ends the host's loop";
        }
    }
    // An unchanged document closes without a prompt, and so does a changed one of a host that
    // saves nothing itself (the scan plug-in).
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_EQ(frame->OpenFile(tiff("g.tif", samePages(1)).c_str()), S_OK);
    ASSERT_TRUE(driver.runCommand(*w, 32817));
    EXPECT_EQ(pageBoxText(*w, 209), "0");
    FrameWnd* plugin = openFrame(HOST_SCAN_PLUGIN, &frame);
    ASSERT_EQ(frame->OpenFile(tiff("h.tif", samePages(1)).c_str()), S_OK);
    ASSERT_TRUE(driver.runCommand(*plugin, 32802));
    plugin->widget()->close();
    EXPECT_FALSE(plugin->IsWindowVisible());
    EXPECT_EQ(runHostLoop(), 0);
    EXPECT_TRUE(driver.cancelledDialogs.empty()) << "no prompt was shown";
}

// A keyword becomes a folder on the server: one holding "/" keeps the dialog open.
// The version box (command 32774, from the help menu and the tool bar) shows the product and the
// viewer's version record, modally, closed by OK.
TEST_F(FrameTest, VersionBoxShowsTheViewersVersionRecord)
{
    ZUV_VLINF record{};
    ASSERT_EQ(CZuvCommon().GetVLinf(&record, 10), 0);
    MfcDriver driver;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM);
    ASSERT_NE(w, nullptr);
    std::vector<std::string> texts;
    bool closed = false;
    driver.onDialog(408, [&](kv::ui::mfc::Dialog& d) {
        for (int id : {1001, 1002, 1003})
            texts.push_back(d.GetDlgItemText(id));
        ASSERT_TRUE(driver.press(d, IDOK));
        closed = !d.isRunning();
    });
    ASSERT_TRUE(driver.runCommand(*w, 32774));
    EXPECT_EQ(texts, (std::vector<std::string>{"Kelvara Pro Image", record.version, record.rights}));
    EXPECT_FALSE(texts[1].empty());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(driver.messages().shown.empty());
}

TEST_F(FrameTest, KeywordDialogRefusesFolderCharacters)
{
    const auto keys = ostcimgi::settingsKeys(HOST_IMAGE_PROGRAM, ostcimgi::viewerKey());
    ASSERT_TRUE(keys.has_value());
    ASSERT_TRUE(ostcimgi::settingsLibraryStore().writeDword(keys->env, "Keyword", 1));
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(frame->OpenFile(tiff("k.tif", samePages(1)).c_str()), S_OK);
    std::vector<bool> openAfterOk;
    driver.onDialog(407, [&](kv::ui::mfc::Dialog& d) {
        for (const char* text : {"2026/12", "a|b", "請求書"}) {
            ASSERT_TRUE(driver.type(d, 608, text));
            ASSERT_TRUE(driver.press(d, IDOK));
            openAfterOk.push_back(d.isRunning());
        }
    });
    // The handler runs as a host's command reaches it, whether or not an FTP plug-in enables the menu.
    ASSERT_TRUE(w->OnCmdMsg(32801, nullptr));
    EXPECT_EQ(openAfterOk, (std::vector<bool>{true, true, false}));
}


// ---- opening through the file dialog ------------------------------------------------------------------

// Open new replaces the document by the chosen files, open add appends them; the files are
// counted together against the limit before any is added.
TEST_F(FrameTest, OpenNewAndAddTakeTheChosenFiles)
{
    MfcDriver driver;
    IImageFrame* frame = nullptr;
    FrameWnd* w = openFrame(HOST_IMAGE_PROGRAM, &frame);
    ASSERT_NE(w, nullptr);
    const std::string a = tiff("a.tif", samePages(3)), b = tiff("b.tif", samePages(2));
    const std::string part = tiff("part.tif", samePages(25)), one = tiff("one.tif", samePages(1));
    std::vector<std::string> thousand(40, part), thousandOne = thousand;
    thousandOne.push_back(one);
    struct Step {
        const char* what;
        UINT command;
        std::vector<std::string> chosen; // empty: cancelled
        int pages;
        const char* status;
    } steps[] = {
        {"new with two files", 32798, {a, b}, 5, "1 / 5 ページ"},
        {"add one", 32799, {b}, 7, "6 / 7 ページ"},
        {"cancelled", 32799, {}, 7, "6 / 7 ページ"},
        {"new replaces", 32798, {b}, 2, "1 / 2 ページ"},
        {"new with 1001 pages in all", 32798, thousandOne, 2, "1 / 2 ページ"},
        {"new with 1000 pages in all", 32798, thousand, 1000, "1 / 1000 ページ"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.chosen.empty())
            driver.dialogs().answerFile({});
        else
            driver.dialogs().answerFile(s.chosen);
        driver.onDialog(1086, [&driver](kv::ui::mfc::Dialog& d) { driver.press(d, 698); });
        ASSERT_TRUE(driver.runCommand(*w, s.command));
        EXPECT_EQ(w->GetToolBar(209)->combo(110)->GetCount(), s.pages) << logText();
        EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), s.status);
    }
    EXPECT_EQ(w->GetWindowText(), part + " - Kelvara Pro Image");
    ASSERT_EQ(driver.messages().shown.size(), 1u) << "the 1001 pages, refused before any was added";
    EXPECT_NE(driver.messages().shown[0].text.find("ページ数"), std::string::npos);
}

} // namespace frame_test
