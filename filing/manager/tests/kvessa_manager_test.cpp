// Kvessa as built, driven through its main window with an empty per-user folder (which is also
// the home folder): the folder tree opens nested folders, the trash and the filed folders, and
// makes and renames folders; files go between the panes, to the trash and back, with the undo;
// the command lines and a second start reach the running manager; the application bar hands the
// selection, or the files dragged onto it, to its print function with each file's pages; files
// dragged between the panes move, or copy with Ctrl; each pane keeps its own order, also for the
// next start; the paper view starts the desk and the desk brings the manager
// back; a scan through SANE's test backend lands in the work pane; pictures of the window read
// back with the menus and the list's headers.

#include "filing/manager/tests/kvessafixture.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "filing/folderview/kvessaview.h"
#include "platform/base/testing/process.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;

class KvessaManager : public kvessatest::KvessaFixture {
protected:
    LRESULT send(UINT msg, WPARAM w, LPARAM l, const std::string& data = {}, HWND to = 0)
    {
        auto r = kv::ipc::sendMessage(to ? to : managerWindow(), msg, w, l,
                                      {reinterpret_cast<const uint8_t*>(data.data()), data.size()}, 60000);
        return r ? *r : -99;
    }
    void select(int pane, const std::vector<std::string>& paths)
    {
        std::string all;
        for (const std::string& p : paths) all += p + '\0';
        ASSERT_EQ(send(kvessa::kMsgPaneSelect, WPARAM(pane), 0, all), 1);
    }
    LRESULT keys(int pane, const std::string& k) { return send(kvessa::kMsgPaneKeys, WPARAM(pane), 0, k); }
    LRESULT shows(int pane, const std::string& folder) { return send(kvessa::kMsgPaneFolder, WPARAM(pane), 0, folder); }
    LRESULT treeOpen(int pane, const std::string& folder) { return send(kvessa::kMsgTreeOpen, WPARAM(pane), 0, folder); }
    bool eventually(const std::function<bool()>& condition, int seconds = 30)
    {
        for (int i = 0; i < seconds * 10; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return condition();
    }
    std::string key()
    {
        char k[260] = {};
        EXPECT_EQ(ZuvCom_GetRegKey(kZuvDesk, HKEY_CURRENT_USER, k), 0);
        return k;
    }
    HWND deskWindow() { return kv::ipc::findWindow(kZuvDeskWindow.className, kZuvDeskWindow.title); }
    // The names of a folder's files in the order the pane lists them (files it does not list left out).
    std::vector<std::string> order(int pane, const std::string& folder)
    {
        std::vector<std::pair<LRESULT, std::string>> placed;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (!e.is_regular_file() || e.path().filename().string()[0] == '~') continue;
            const LRESULT at = send(kvessa::kMsgPaneOrder, WPARAM(pane), 0, e.path().string());
            if (at > 0) placed.emplace_back(at, e.path().filename().string());
        }
        std::sort(placed.begin(), placed.end());
        std::vector<std::string> names;
        for (auto& [at, name] : placed) names.push_back(name);
        return names;
    }
    std::string readAll(const std::string& path)
    {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A TIFF of two pages.
    void twoPages(const std::string& path)
    {
        std::string out;
        ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "64x48", "xc:red", "xc:blue", path}, &out, true), 0) << out;
    }
    // The text of a band of the picture (rows top to top + height), enlarged for the reader, one
    // line or a block; spaces between characters (the reader's habit with Japanese) dropped.
    std::string ocr(const std::string& png, int top, int height, bool line)
    {
        if (std::getenv("KV_KEEP_GRABS")) fs::copy_file(png, "/tmp/" + fs::path(png).filename().string(), fs::copy_options::overwrite_existing);
        const std::string large = png + "." + std::to_string(top) + ".png";
        std::string out;
        // One reader thread: on a busy machine its threads only wait on each other.
        ::setenv("OMP_THREAD_LIMIT", "1", 1);
        EXPECT_EQ(kv::testing::runProgram({"convert", png, "-crop", "x" + std::to_string(height) + "+0+" + std::to_string(top),
                                           "+repage", "-resize", line ? "400%" : "300%", large}, &out, true), 0)
            << out;
        out.clear();
        EXPECT_EQ(kv::testing::runProgram({"tesseract", large, "-", "-l", "jpn", "--psm", line ? "7" : "3"}, &out, true), 0) << out;
        std::string text;
        for (char c : out)
            if (c != ' ') text += c;
        return text;
    }
};

TEST_F(KvessaManager, TreeOpensNestedFoldersTheTrashAndFiledFolders)
{
    const std::string nested = m_sample + "/2026年/見積";
    fs::create_directories(nested);
    image(nested + "/quote.jpg", "xc:red");
    const std::string archive = m_home + "/archive";
    fs::create_directories(archive);
    image(archive + "/old.jpg", "xc:green");
    ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key(), "Kvessa Folders", 1));
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, key(), "Kvessa Folder1", archive));
    start();
    ASSERT_EQ(shows(0, m_sample), 1);
    ASSERT_EQ(shows(1, m_work), 1);

    // A nested folder, expanded down to from the filed folder, in the main view.
    EXPECT_EQ(treeOpen(0, nested), 1);
    EXPECT_EQ(lists(0, nested + "/quote.jpg"), 1);
    EXPECT_EQ(shows(1, m_work), 1) << "the other pane keeps its folder";
    // The folder the user added to the tree, in the work pane.
    EXPECT_EQ(treeOpen(1, archive), 1);
    EXPECT_EQ(lists(1, archive + "/old.jpg"), 1);
    // The trash, then the second filed folder ("Pane View Folder") back in the main view.
    EXPECT_EQ(treeOpen(0, ""), 1);
    EXPECT_EQ(shows(0, ""), 1);
    EXPECT_EQ(treeOpen(0, m_work), 1);
    EXPECT_EQ(lists(0, m_work + "/pane.jpg"), 1);
    EXPECT_EQ(treeOpen(0, m_home + "/nowhere"), 0);

    // A folder made outside is in the tree; one made through the tree is on disk.
    fs::create_directories(m_sample + "/outside");
    EXPECT_TRUE(eventually([&] { return treeOpen(0, m_sample + "/outside") == 1; }));
    ASSERT_EQ(send(kvessa::kMsgTreeNewFolder, 0, 0, m_sample + "/2026年"), 1);
    EXPECT_TRUE(fs::is_directory(m_sample + "/2026年/新しいフォルダ"));
    // Renamed in place: the folder follows; a taken name is refused and nothing changes.
    ASSERT_EQ(send(kvessa::kMsgTreeRename, 0, 0, m_sample + "/2026年/新しいフォルダ" + '\0' + "請求"), 1);
    EXPECT_TRUE(fs::is_directory(m_sample + "/2026年/請求"));
    EXPECT_FALSE(fs::exists(m_sample + "/2026年/新しいフォルダ"));
    EXPECT_EQ(treeOpen(0, m_sample + "/2026年/請求"), 1);

    // Files dropped on a tree folder: copied with Ctrl, else moved; the panes follow.
    image(m_sample + "/moved.jpg", "xc:blue");
    ASSERT_EQ(treeOpen(0, m_sample), 1);
    ASSERT_EQ(send(kvessa::kMsgTreeDrop, 1, 0, archive + '\0' + m_sample + "/first.jpg"), 1);
    EXPECT_TRUE(fs::exists(archive + "/first.jpg"));
    EXPECT_TRUE(fs::exists(m_sample + "/first.jpg"));
    ASSERT_EQ(send(kvessa::kMsgTreeDrop, 0, 0, nested + '\0' + m_sample + "/moved.jpg"), 1);
    EXPECT_TRUE(fs::exists(nested + "/moved.jpg"));
    EXPECT_FALSE(fs::exists(m_sample + "/moved.jpg"));
    EXPECT_TRUE(eventually([&] { return lists(0, m_sample + "/moved.jpg") == 0; }));
}

// A drag held on a tree folder opens it once its resting time is over: the folder unfolds (its
// sub-folders come in sight) and shows in the view, so that the drop can go into a sub-folder;
// the drop moves, or copies with Ctrl; a drag that has left the tree rests nowhere.
TEST_F(KvessaManager, DragRestingOnATreeFolderOpensIt)
{
    const std::string inbox = m_work + "/受付", deeper = inbox + "/2026";
    fs::create_directories(deeper);
    const std::string first = m_sample + "/first.jpg", moved = m_sample + "/moved.jpg";
    image(moved, "xc:blue");
    start();
    ASSERT_EQ(shows(0, m_sample), 1);
    auto over = [&](const std::string& folder, const std::string& file, WPARAM ctrl = 0) {
        return send(kvessa::kMsgTreeDragOver, ctrl, 0, folder + '\0' + file);
    };
    auto rest = [&] { return send(kvessa::kMsgTreeDragRest, 0, 0); };
    auto end = [&](bool drop) { return send(kvessa::kMsgTreeDragEnd, drop ? 1 : 0, 0); };

    EXPECT_EQ(over(inbox, moved), 0) << "a sub-folder of a folded entry is out of the drag's reach";
    EXPECT_EQ(rest(), 0) << "no drag is held";
    ASSERT_EQ(over(m_work, moved), 1);
    ASSERT_EQ(rest(), 1);
    EXPECT_EQ(shows(0, m_work), 1) << "the folder the drag rested on shows in the view";
    ASSERT_EQ(over(inbox, moved), 1) << "and its sub-folders came in sight";
    ASSERT_EQ(rest(), 1);
    EXPECT_EQ(shows(0, inbox), 1);
    ASSERT_EQ(end(true), 1);
    EXPECT_TRUE(fs::exists(inbox + "/moved.jpg"));
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_TRUE(eventually([&] { return lists(0, inbox + "/moved.jpg") == 1; }));

    // Ctrl held: a copy into the deeper folder, opened on the way.
    ASSERT_EQ(over(deeper, first, 1), 1);
    ASSERT_EQ(rest(), 1);
    EXPECT_EQ(shows(0, deeper), 1);
    ASSERT_EQ(end(true), 1);
    EXPECT_TRUE(fs::exists(deeper + "/first.jpg"));
    EXPECT_TRUE(fs::exists(first));

    // A drag that has left rests nowhere.
    ASSERT_EQ(over(m_sample, first), 1);
    ASSERT_EQ(end(false), 1);
    EXPECT_EQ(rest(), 0);
}

TEST_F(KvessaManager, CopyBetweenPanesTrashRestoreAndUndo)
{
    start();
    const std::string first = m_sample + "/first.jpg";
    ASSERT_EQ(lists(0, first), 1);
    select(0, {first});
    ASSERT_EQ(keys(0, "Ctrl+C"), 1);
    ASSERT_EQ(keys(1, "Ctrl+V"), 1);
    const std::string copied = m_work + "/first.jpg";
    EXPECT_TRUE(fs::exists(copied));
    EXPECT_TRUE(fs::exists(first)) << "a copy leaves the source";
    EXPECT_TRUE(eventually([&] { return lists(1, copied) == 1; }));

    // To the trash and back from the trash shown in the work pane.
    select(1, {copied});
    ASSERT_EQ(keys(1, "Delete"), 1);
    EXPECT_FALSE(fs::exists(copied));
    ASSERT_EQ(treeOpen(1, ""), 1);
    ASSERT_EQ(keys(1, "Ctrl+A"), 1);
    ASSERT_EQ(send(kvessa::kMsgPaneMenu, 1, LPARAM(kKvessaCmdRestore)), 1);
    EXPECT_TRUE(fs::exists(copied)) << "restored to where it was";
    ASSERT_EQ(treeOpen(1, m_work), 1);
    EXPECT_TRUE(eventually([&] { return lists(1, copied) == 1; }));

    // Deleted in the main view and undone through the manager's command.
    select(0, {first});
    ASSERT_EQ(keys(0, "Delete"), 1);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(send(kvessa::kMsgCanUndo, 0, 0), 1);
    ASSERT_EQ(send(WM_COMMAND, kKvessaCmdUndo, 0), 1);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(eventually([&] { return lists(0, first) == 1; }));
    EXPECT_EQ(send(kvessa::kMsgCanUndo, 0, 0), 0);
}

TEST_F(KvessaManager, CommandLinesAndASecondStartReachTheRunningManager)
{
    const std::string nested = m_sample + "/受信";
    fs::create_directories(nested);
    fs::create_directories(m_home + "/Desktop");
    image(nested + "/fax.jpg", "xc:white");
    start({}, {"/c", nested});
    EXPECT_EQ(shows(0, nested), 1);
    EXPECT_EQ(lists(0, nested + "/fax.jpg"), 1);
    // The tree's highlight is on what the main view shows, however it came to show it.
    auto highlighted = [&](const std::string& folder) { return send(kvessa::kMsgTreeShows, 1, 0, folder); };
    EXPECT_EQ(highlighted(nested), 1);

    const char* bin = std::getenv("KVESSA_BIN");
    auto second = [&](std::vector<std::string> args) {
        args.insert(args.begin(), bin);
        kv::process::StartOptions options;
        options.env = {{"KELVARA_HOME", m_home}, {"QT_QPA_PLATFORM", "offscreen"}, {"HOME", m_home}};
        auto p = kv::process::start(args, options);
        ASSERT_TRUE(p.has_value());
        ASSERT_TRUE(p->wait(30000)) << "a second start ends";
        EXPECT_EQ(p->exitCode(), 0);
    };
    // A second start is answered at once and its folder read afterwards.
    second({"-trash"});
    EXPECT_TRUE(eventually([&] { return shows(0, "") == 1; }));
    EXPECT_EQ(highlighted(""), 1);
    second({"-desktop"});
    EXPECT_TRUE(eventually([&] { return shows(0, m_home + "/Desktop") == 1; }));
    EXPECT_EQ(highlighted(m_home + "/Desktop"), 1);
    second({m_sample + "/first.jpg"});
    EXPECT_TRUE(eventually([&] { return shows(0, m_sample) == 1; }));
    EXPECT_EQ(highlighted(m_sample), 1);
    second({});
    // Each of the four second starts raised the first: this raise is the fifth the window counts.
    EXPECT_EQ(send(kvessa::kMsgRaise, 0, 0), 5);
    EXPECT_TRUE(m_kvessa.running()) << "the first manager keeps running";
}

TEST_F(KvessaManager, ApplicationBarPrintsTheSelectedFiles)
{
    const char* stub = std::getenv("KVESSA_OUTPUT_STUB");
    ASSERT_NE(stub, nullptr);
    const std::string printed = m_home + "/printed.txt";
    twoPages(m_sample + "/second.tif");
    start({{"LD_PRELOAD", stub}, {"KVESSA_TEST_PRINT", printed}});
    ASSERT_EQ(lists(0, m_sample + "/second.tif"), 1);
    select(0, {m_sample + "/first.jpg", m_sample + "/second.tif"});
    ASSERT_EQ(send(kvessa::kMsgAppBarClick, 0, 256), 1);
    // Each file with its own pages.
    EXPECT_EQ(readAll(printed), "print " + m_sample + "/first.jpg 1\nprint " + m_sample + "/second.tif 2\n");
}

TEST_F(KvessaManager, DragMovesBetweenPanesCopiesWithCtrlAndFeedsTheApplicationBar)
{
    const char* stub = std::getenv("KVESSA_OUTPUT_STUB");
    ASSERT_NE(stub, nullptr);
    const std::string printed = m_home + "/printed.txt";
    twoPages(m_work + "/pages.tif");
    start({{"LD_PRELOAD", stub}, {"KVESSA_TEST_PRINT", printed}});
    const std::string first = m_sample + "/first.jpg", pane = m_work + "/pane.jpg";
    ASSERT_EQ(lists(0, first), 1);
    ASSERT_EQ(lists(1, pane), 1);

    // From the main view onto the work pane: moved, both panes follow.
    select(0, {first});
    ASSERT_EQ(send(kvessa::kMsgPaneDrag, 0, 0), 1);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(m_work + "/first.jpg"));
    EXPECT_TRUE(eventually([&] { return lists(1, m_work + "/first.jpg") == 1 && lists(0, first) == 0; }));

    // Back with Ctrl held: copied, the source stays.
    select(1, {pane});
    ASSERT_EQ(send(kvessa::kMsgPaneDrag, 1, 1), 1);
    EXPECT_TRUE(fs::exists(pane));
    EXPECT_TRUE(fs::exists(m_sample + "/pane.jpg"));
    EXPECT_TRUE(eventually([&] { return lists(0, m_sample + "/pane.jpg") == 1; }));

    // Onto the application bar's print button: the dropped files in the pane's order, not the
    // other pane's selection.
    select(0, {m_sample + "/pane.jpg"});
    select(1, {m_work + "/pages.tif", pane});
    ASSERT_EQ(send(kvessa::kMsgPaneDrag, 1, 256), 1);
    EXPECT_EQ(readAll(printed), "print " + m_work + "/pages.tif 2\nprint " + pane + " 1\n");
    // Nothing selected, nothing to drag.
    select(0, {});
    EXPECT_EQ(send(kvessa::kMsgPaneDrag, 0, 256), 0);
}

TEST_F(KvessaManager, EachPaneKeepsItsOrderAlsoForTheNextStart)
{
    // Names read as a person reads them; sizes, dates and pages each give another order.
    image(m_sample + "/page2.jpg", "xc:green");
    image(m_sample + "/page10.jpg", "xc:white");
    std::string out;
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "300x200", "plasma:", m_sample + "/Gamma.png"}, &out, true), 0) << out;
    twoPages(m_sample + "/alpha.tif");
    const auto now = fs::file_time_type::clock::now();
    const std::vector<std::string> byDate = {"page10.jpg", "alpha.tif", "first.jpg", "Gamma.png", "page2.jpg"};
    for (size_t i = 0; i < byDate.size(); ++i)
        fs::last_write_time(m_sample + "/" + byDate[i], now - std::chrono::hours(24 * (byDate.size() - i)));
    std::vector<std::pair<uintmax_t, std::string>> sizes;
    for (const std::string& name : byDate) sizes.emplace_back(fs::file_size(m_sample + "/" + name), name);
    std::sort(sizes.begin(), sizes.end());
    std::vector<std::string> bySize;
    for (auto& [size, name] : sizes) bySize.push_back(name);
    image(m_work + "/b.jpg", "xc:red");
    start();
    ASSERT_EQ(lists(0, m_sample + "/page10.jpg"), 1);

    const std::vector<std::string> byName = {"alpha.tif", "first.jpg", "Gamma.png", "page2.jpg", "page10.jpg"};
    EXPECT_EQ(order(0, m_sample), byName) << "names ascending at first";
    auto reversed = [](std::vector<std::string> v) {
        std::reverse(v.begin(), v.end());
        return v;
    };
    const struct {
        int column;
        bool descending;
        std::vector<std::string> expected;
    } cases[] = {
        {kKvessaSortName, true, reversed(byName)},
        {kKvessaSortDate, false, byDate},
        {kKvessaSortDate, true, reversed(byDate)},
        {kKvessaSortSize, false, bySize},
        {kKvessaSortSize, true, reversed(bySize)},
        // One file of two pages, the rest by name.
        {kKvessaSortPages, true, {"alpha.tif", "page10.jpg", "page2.jpg", "Gamma.png", "first.jpg"}},
        {kKvessaSortName, false, byName},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(send(kvessa::kMsgSort, 0, c.column | (c.descending ? 0x100 : 0)), 1);
        EXPECT_EQ(order(0, m_sample), c.expected) << "column " << c.column << (c.descending ? " descending" : "");
    }

    // The work pane has its own order; the main view's stays as chosen, also for files added.
    ASSERT_EQ(send(kvessa::kMsgSort, 1, kKvessaSortName | 0x100), 1);
    ASSERT_EQ(send(kvessa::kMsgSort, 0, kKvessaSortDate), 1);
    EXPECT_EQ(order(1, m_work), (std::vector<std::string>{"pane.jpg", "b.jpg"}));
    EXPECT_EQ(order(0, m_sample), byDate);
    image(m_sample + "/newest.jpg", "xc:red");
    ASSERT_TRUE(eventually([&] { return lists(0, m_sample + "/newest.jpg") == 1; }));
    std::vector<std::string> withNewest = byDate;
    withNewest.push_back("newest.jpg");
    EXPECT_EQ(order(0, m_sample), withNewest);

    // The next start shows both orders again.
    (void)kv::ipc::postMessage(managerWindow(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(m_kvessa.wait(30000));
    start();
    ASSERT_EQ(lists(1, m_work + "/b.jpg"), 1);
    EXPECT_EQ(order(0, m_sample), withNewest);
    EXPECT_EQ(order(1, m_work), (std::vector<std::string>{"pane.jpg", "b.jpg"}));
}

TEST_F(KvessaManager, PaperViewStartsTheDeskAndTheDeskBringsTheManagerBack)
{
    start();
    // The paper view as the start screen: the desk's switch must still bring the file view.
    setting("ExecWindow", 0);
    ASSERT_EQ(send(WM_COMMAND, kvessa::kKvessaCmdPaperView, 0), 1);
    EXPECT_TRUE(m_kvessa.wait(30000)) << "the manager closes";
    ASSERT_TRUE(eventually([&] { return deskWindow() != 0; })) << "the desk started";
    EXPECT_EQ(managerWindow(), HWND(0));
    // The desk's switch back: the manager starts and closes the desk.
    (void)kv::ipc::postMessage(deskWindow(), WM_COMMAND, 40000, 0);
    EXPECT_TRUE(eventually([&] { return managerWindow() != 0; })) << "the manager came back";
    EXPECT_TRUE(eventually([&] { return deskWindow() == 0; })) << "the desk closed";
    EXPECT_EQ(lists(0, m_sample + "/first.jpg"), 1);
    if (HWND w = managerWindow()) (void)kv::ipc::postMessage(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return managerWindow() == 0; }));
}

// A start that asks for nothing shows the screen the settings name: ExecWindow 0 the paper view
// (the desk starts, the manager ends), 1 the file view, 2 the screen of the last close, which the
// desk (1) and the manager (0) write when they close.
TEST_F(KvessaManager, PlainStartShowsTheScreenTheSettingsName)
{
    constexpr int kAsLeft = -1, kNone = -2;
    const struct {
        uint32_t execWindow;
        int endWindow;  // stored before the start; kAsLeft: what the last close wrote
        bool desk;
        std::vector<std::string> args;
    } cases[] = {{0, kNone, true, {}},           {2, kAsLeft, true, {}},  {1, kAsLeft, false, {}},
                 {2, kAsLeft, false, {}},        {2, kNone, false, {}},   {5, kAsLeft, true, {}},
                 // A folder asked for on the command line is shown in the file view.
                 {0, kAsLeft, false, {"/c", m_sample}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ExecWindow " << c.execWindow << ", EndWindow " << c.endWindow);
        setting("ExecWindow", c.execWindow);
        if (c.endWindow == kNone) (void)kv::registry::deleteValue(kv::registry::Hive::CurrentUser, key(), "EndWindow");
        launch({}, c.args);
        if (c.desk) {
            ASSERT_TRUE(eventually([&] { return deskWindow() != 0; })) << "the desk started";
            EXPECT_TRUE(m_kvessa.wait(30000)) << "the manager ended";
            EXPECT_EQ(m_kvessa.exitCode(), 0);
            EXPECT_EQ(managerWindow(), HWND(0));
            (void)kv::ipc::postMessage(deskWindow(), WM_CLOSE, 0, 0);
            ASSERT_TRUE(eventually([&] { return deskWindow() == 0; })) << "the desk closed";
        } else {
            ASSERT_TRUE(eventually([&] { return managerWindow() != 0; })) << "the manager shows";
            EXPECT_EQ(deskWindow(), HWND(0));
            (void)kv::ipc::postMessage(managerWindow(), WM_CLOSE, 0, 0);
            ASSERT_TRUE(m_kvessa.wait(30000)) << "the manager closed";
        }
        const auto end = kv::registry::readDword(kv::registry::Hive::CurrentUser, key(), "EndWindow");
        ASSERT_TRUE(end.has_value()) << "the close wrote the screen";
        EXPECT_EQ(*end, c.desk ? 1u : 0u);
    }
}

TEST_F(KvessaManager, ANewUsersDeskMakesDocumentsOfTheSamplesWithoutABox)
{
    // A first start of both programs: the desk makes documents of its sample images while its
    // window comes up. A box would hold the desk open when the manager comes back.
    for (const char* which : {"samples-filing", "samples-desk"})
        fs::remove(kv::paths::stateDir() / which);
    start();
    ASSERT_EQ(send(WM_COMMAND, kvessa::kKvessaCmdPaperView, 0), 1);
    EXPECT_TRUE(m_kvessa.wait(30000)) << "the manager closes";
    ASSERT_TRUE(eventually([&] { return deskWindow() != 0; })) << "the desk started";
    const fs::path desk = kv::paths::dataDir() / "KvraDesk";
    EXPECT_TRUE(eventually([&] { return fs::exists(desk / "sample-letter.htm") && fs::exists(desk / "sample-photo.htm"); }));
    (void)kv::ipc::postMessage(deskWindow(), WM_COMMAND, 40000, 0);
    EXPECT_TRUE(eventually([&] { return managerWindow() != 0; })) << "the manager came back";
    EXPECT_TRUE(eventually([&] { return deskWindow() == 0; })) << "the desk closed: no box holds it";
    // One document each beside the desk's layout, their page files taken in.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(desk))
        if (e.is_regular_file() && e.path().filename().string()[0] != '~') names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Kvra.MIF", "sample-letter.htm", "sample-photo.htm"}));
    if (HWND w = managerWindow()) (void)kv::ipc::postMessage(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return managerWindow() == 0; }));
}

// Scanned pages land where the settings say (ScanFolderMode): 0 the folder open in the main view,
// 1 the work pane's folder; the pane that gets them lists them, the other does not.
TEST_F(KvessaManager, ScanLandsWhereTheSettingsSay)
{
    const char* sane = std::getenv("KVESSA_SANE_CONFIG");
    ASSERT_NE(sane, nullptr);
    for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        char key[260] = {};
        ASSERT_GE(kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
        ZUV_REGINF value {"ScanFolderMode", 4, &mode, sizeof mode};
        ASSERT_EQ(kv::zuvreg::setRegData(&value, key, HKEY_CURRENT_USER), 0);
        start({{"SANE_CONFIG_DIR", sane}});
        ASSERT_EQ(send(WM_COMMAND, kvessa::kKvessaCmdScan, 0), 1);
        const std::string folder = mode == 1 ? m_work : m_sample;
        std::string scanned;
        ASSERT_TRUE(eventually([&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder, ec))
                if (e.path().filename().string().rfind("SCAN", 0) == 0) scanned = e.path().string();
            return !scanned.empty();
        }, 120));
        const int pane = mode == 1 ? 1 : 0;
        EXPECT_TRUE(eventually([&] { return lists(pane, scanned) == 1; }));
        EXPECT_EQ(lists(1 - pane, scanned), 0);
        fs::remove(scanned);
        if (HWND w = managerWindow()) (void)kv::ipc::postMessage(w, WM_CLOSE, 0, 0);
        ASSERT_TRUE(eventually([&] { return managerWindow() == 0; }));
    }
}

TEST_F(KvessaManager, WindowPicturesShowMenusAndHeadersInBothModes)
{
    start();
    const std::string list = m_home + "/list.png", thumbs = m_home + "/thumbs.png";
    ASSERT_EQ(send(kvessa::kMsgViewMode, 1, kKvessaModeThumbnails), 1);
    ASSERT_EQ(send(kvessa::kMsgViewMode, 0, kKvessaModeList), 1);
    ASSERT_EQ(send(kvessa::kMsgWindowGrab, 0, 0, list), 1);
    ASSERT_EQ(send(kvessa::kMsgViewMode, 0, kKvessaModeThumbnails), 1);
    ASSERT_EQ(send(kvessa::kMsgWindowGrab, 0, 0, thumbs), 1);
    // The menu bar is the picture's first line; the list's headers lie below the tool bar.
    for (const std::string& png : {list, thumbs}) {
        const std::string menus = ocr(png, 0, 20, true);
        for (const char* menu : {"ファイル", "編集", "表示", "ツール", "ヘルプ"})
            EXPECT_NE(menus.find(menu), std::string::npos) << png << ": " << menu << ": " << menus;
    }
    const std::string a = ocr(list, 0, 140, false), b = ocr(thumbs, 0, 140, false);
    EXPECT_NE(a.find("名前"), std::string::npos) << a;
    EXPECT_NE(a.find("ページ数"), std::string::npos) << a;
    EXPECT_EQ(b.find("ページ数"), std::string::npos) << "the thumbnails only: " << b;
}

} // namespace
