// Kvessa as built, started with an empty per-user folder: both panes list their folders' files,
// the viewer's notices refresh them, and a REFLECT_INFO block from another process reaches the
// pane that shows its folder.

#include "filing/manager/tests/kvessafixture.h"
#include "filing/manager/reflectblock.h"

#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "ftp/shellfolder/hostlist.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/base/testing/files.h"
#include "platform/base/testing/loopback.h"
#include "platform/base/testing/process.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class KvessaProcess : public kvessatest::KvessaFixture {
protected:
    LRESULT reflect(const std::vector<uint8_t>& block, LPARAM announced)
    {
        auto mapping = kv::ipc::SharedMemory::create(kZuvReflectMapping, block.size());
        EXPECT_TRUE(mapping.has_value());
        if (!mapping) return -1;
        std::memcpy(mapping->data(), block.data(), block.size());
        auto r = kv::ipc::sendMessage(managerWindow(), kZuvMsgReflectImage, 0, announced);
        return r ? *r : -1;
    }
    // The manager's answer to a message with a text, -1 when it gives none.
    LRESULT ask(UINT msg, const std::string& data)
    {
        auto r = kv::ipc::sendMessage(managerWindow(), msg, 0, 0,
                                      {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
        return r ? *r : -1;
    }
    // A host of the FTP client's list, at the test server's folder.
    void writeHost(const char* name, kv::ftp::testing::VsftpdServer& server)
    {
        FtpHostEntry e{};
        std::strcpy(e.address, "127.0.0.1");
        std::snprintf(e.initialFolder, sizeof e.initialFolder, "%s", server.serverPath().c_str());
        std::snprintf(e.user, sizeof e.user, "%s", server.user().c_str());
        std::snprintf(e.password, sizeof e.password, "%s", server.password().c_str());
        std::snprintf(e.port, sizeof e.port, "%u", server.port());
        std::strcpy(e.timeDifference, "23");
        ASSERT_EQ(WriteHostEntry(name, &e), 1);
    }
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

// ツール→スキャナの選択 shows the chooser of the scanners SANE offers (its test backend here).
TEST_F(KvessaProcess, ScannerChoiceShowsTheScanners)
{
    const char* sane = std::getenv("KVESSA_SANE_CONFIG");
    if (!sane) GTEST_SKIP() << "no SANE test configuration";
    if (!startDisplay()) GTEST_SKIP() << "Xvfb and xdotool are needed";
    start({{"SANE_CONFIG_DIR", sane}});
    ASSERT_TRUE(kv::ipc::postMessage(managerWindow(), WM_COMMAND, kvessa::kKvessaCmdScanSelect, 0));
    std::vector<std::string> chooser;
    for (int i = 0; i < 200 && chooser.empty(); ++i) {
        chooser = xdotool({"search", "--onlyvisible", "--name", "スキャナの選択$"});
        if (chooser.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(chooser.empty()) << "no scanner chooser on the display";
    xdotool({"windowfocus", "--sync", chooser.front()});
    keyOnDisplay("Escape");
}

// The FTP pane in Kvessa as a person uses it on the display: a right click on a row pops the
// folder's menu, whose first entry (削除) asks and deletes the file; the menu bar carries the
// folder's FTPオプション menu while the pane shows, and its 接続環境設定 opens the settings.
TEST_F(KvessaProcess, FtpPaneRowMenuAndOptionsMenu)
{
    kv::ftp::testing::VsftpdServer server;
    KV_START_VSFTPD_OR_SKIP(server);
    if (!startDisplay()) GTEST_SKIP() << "Xvfb and xdotool are needed";
    std::ofstream(server.root() / "gone.txt") << "g";
    std::ofstream(server.root() / "kept.txt") << "k";
    ASSERT_NO_FATAL_FAILURE(writeHost("web", server));
    start();
    auto place = [&](WPARAM what, const std::string& name) {
        LRESULT at = 0;
        for (int i = 0; i < 50 && at == 0; ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto answer = kv::ipc::sendMessage(managerWindow(), kvessa::kMsgScreenPlace, what, 0,
                                               {reinterpret_cast<const uint8_t*>(name.data()), name.size()});
            at = answer ? *answer : 0;
        }
        return at;
    };
    auto shown = [&](const std::string& title) {
        std::vector<std::string> found;
        for (int i = 0; i < 100 && found.empty(); ++i) {
            found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
            if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return found;
    };
    const std::string host = "web" + std::string(1, '\0');
    const LRESULT hostEntry = place(4, host);
    ASSERT_NE(hostEntry, 0) << "the host's entry in sight";
    clickOnDisplay(hostEntry);
    for (int i = 0; i < 50 && ask(kvessa::kMsgFtpPaneLists, "gone.txt") != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(ask(kvessa::kMsgFtpPaneLists, "gone.txt"), 1);

    // The row's menu: a click selects the row, a right click pops the menu, Down and Return
    // choose its first entry; the folder asks before it deletes.
    const LRESULT row = place(0, "gone.txt");
    ASSERT_NE(row, 0);
    clickOnDisplay(row);
    clickOnDisplay(row, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    keyOnDisplay("Down");
    keyOnDisplay("Return");
    const auto question = shown("Kelvara Pro FTP");
    ASSERT_FALSE(question.empty()) << "the row's menu did not delete (no menu popped)";
    xdotool({"windowfocus", "--sync", question.front()});
    keyOnDisplay("Return");
    for (int i = 0; i < 100 && fs::exists(server.root() / "gone.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(server.root() / "gone.txt"));
    EXPECT_TRUE(fs::exists(server.root() / "kept.txt"));

    // The folder's own menu in the menu bar, chosen with the pointer and the keys.
    const LRESULT options = place(5, "FTPオプション");
    ASSERT_NE(options, 0) << "no FTPオプション menu in the menu bar";
    clickOnDisplay(options);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    keyOnDisplay("Down");
    keyOnDisplay("Return");
    const auto settings = shown("接続環境設定");
    ASSERT_FALSE(settings.empty()) << "接続環境設定 did not open the settings";
    xdotool({"windowfocus", "--sync", settings.front()});
    keyOnDisplay("Escape");
    for (int i = 0; i < 50 && !xdotool({"search", "--onlyvisible", "--name", "^接続環境設定$"}).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Back to a folder of the disk: the FTP pane's menu goes with it.
    ASSERT_EQ(ask(kvessa::kMsgShowFolder, m_sample), 1);
    const std::string title = "FTPオプション";
    EXPECT_EQ(kv::ipc::sendMessage(managerWindow(), kvessa::kMsgScreenPlace, 5, 0,
                                   {reinterpret_cast<const uint8_t*>(title.data()), title.size()})
                  .value_or(-1),
              0);
}

// The folder tree lists the FTP hosts of the host list under "FTP" (the FTP folder is registered
// by Kvessa itself from its program folder); a host clicked on the display opens its folder's
// view, which logs in to the host, a real server (vsftpd).
TEST_F(KvessaProcess, FolderTreeListsAndOpensTheFtpHosts)
{
    kv::ftp::testing::VsftpdServer server;
    KV_START_VSFTPD_OR_SKIP(server);
    if (!startDisplay()) GTEST_SKIP() << "Xvfb and xdotool are needed";
    std::ofstream(server.root() / "listed.txt") << "x";
    for (const char* name : {"社内サーバ", "web"}) {
        ASSERT_NO_FATAL_FAILURE(writeHost(name, server));
    }
    start();
    EXPECT_EQ(ask(kvessa::kMsgTreeListsFtpHost, "社内サーバ"), 1);
    EXPECT_EQ(ask(kvessa::kMsgTreeListsFtpHost, "web"), 1);
    EXPECT_EQ(ask(kvessa::kMsgTreeListsFtpHost, "other"), 0);
    auto place = [&](const std::string& entry) {
        auto answer = kv::ipc::sendMessage(managerWindow(), kvessa::kMsgScreenPlace, 4, 0,
                                           {reinterpret_cast<const uint8_t*>(entry.data()), entry.size()});
        return answer ? *answer : 0;
    };
    EXPECT_EQ(place(std::string("other") + '\0'), 0) << "no entry of a host not listed";
    const LRESULT host = place(std::string("社内サーバ") + '\0');
    ASSERT_NE(host, 0) << "the host's entry in sight";
    clickOnDisplay(host);
    for (int i = 0; i < 100 && server.log().find("OK LOGIN") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(server.log().find("OK LOGIN"), std::string::npos) << server.log();

    // A host added by another program while Kvessa runs (the connection settings program run on
    // its own replaces the list): the tree lists it by itself.
    const auto listed = [&](const char* name) {
        for (int i = 0; i < 50 && ask(kvessa::kMsgTreeListsFtpHost, name) != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return ask(kvessa::kMsgTreeListsFtpHost, name);
    };
    ASSERT_NO_FATAL_FAILURE(writeHost("other", server));
    EXPECT_EQ(listed("other"), 1) << "a host added elsewhere is listed without a key";
    // A list written in place, as a text editor saves it, announces nothing: F5 on the tree's
    // "FTP" reads it.
    {
        FtpHostEntry e{};
        std::strcpy(e.address, "127.0.0.1");
        std::strcpy(e.port, "21");
        std::string line;
        ASSERT_TRUE(kvraftp::buildHostLine("edited", e, line));
        char file[260] = {};
        GetHostListPath(file);
        std::ofstream(file, std::ios::binary | std::ios::app) << line << "\r\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(ask(kvessa::kMsgTreeListsFtpHost, "edited"), 0) << "listed before F5: the test shows nothing";
    const LRESULT ftpRoot = place(std::string(1, '\0'));
    ASSERT_NE(ftpRoot, 0) << "the tree's FTP entry in sight";
    clickOnDisplay(ftpRoot);
    keyOnDisplay("F5");
    EXPECT_EQ(listed("edited"), 1) << "F5 on the FTP entry lists the host";
    EXPECT_EQ(ask(kvessa::kMsgTreeListsFtpHost, "社内サーバ"), 1) << "the hosts listed before stay";
    if (const char* grab = std::getenv("KV_GRAB_KVESSA_FTP_HOSTS")) {
        kv::process::StartOptions o;
        o.env = {{"DISPLAY", m_display}};
        EXPECT_EQ(kv::process::run({"import", "-window", "root", grab}, o).value_or(-1), 0);
    }
}

// On an X display of its own, driven with the display's pointer and keyboard: a host clicked in
// the tree opens at its initial folder with its files; the tree lists the host's folders two
// levels down (each as it is unfolded) and a folder clicked there shows its own files. Files
// dragged go up (a local file onto the FTP pane) and come down (a server file onto the work pane),
// a file is renamed (F2) and deleted (Delete), a folder made from a tree entry's menu with the
// new-folder program's dialog and another deleted from its menu, the host's own menu greyed; the
// server's files are checked byte for byte.
TEST_F(KvessaProcess, FtpFoldersBrowseInTheTreeAndShowTheirFiles)
{
    kv::ftp::testing::VsftpdServer server;
    KV_START_VSFTPD_OR_SKIP(server);
    if (!startDisplay()) GTEST_SKIP() << "Xvfb and xdotool are needed";
    fs::create_directories(server.root() / "a" / "b");
    std::ofstream(server.root() / "root.txt") << "r";
    std::ofstream(server.root() / "a" / "top.txt") << "t";
    std::ofstream(server.root() / "a" / "b" / "deep.txt") << "d";
    ASSERT_NO_FATAL_FAILURE(writeHost("web", server));
    start();
    std::string top = server.serverPath();
    while (!top.empty() && top.front() == '/') top.erase(0, 1);
    // The status line, polled as a person reads it (it follows within a moment).
    auto statusShows = [&](const std::string& text) {
        for (int i = 0; i < 30 && ask(kvessa::kMsgStatusShows, text) != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return ask(kvessa::kMsgStatusShows, text);
    };
    auto statusSelected = [&](LRESULT expected) {
        for (int i = 0; i < 30 && ask(kvessa::kMsgStatusSelected, {}) != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return ask(kvessa::kMsgStatusSelected, {});
    };
    ASSERT_EQ(statusShows(m_sample), 1) << "the main view's folder before the FTP pane shows";

    // Where a person points: a tree entry (a folder, or "host\0path" of an FTP folder), a row of the
    // FTP pane, the work pane's selected row or the middle of a list; polled until it is in sight.
    auto place = [&](WPARAM what, const std::string& name = {}) {
        LRESULT at = 0;
        for (int i = 0; i < 50 && at == 0; ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto answer = kv::ipc::sendMessage(managerWindow(), kvessa::kMsgScreenPlace, what, 0,
                                               {reinterpret_cast<const uint8_t*>(name.data()), name.size()});
            at = answer ? *answer : 0;
        }
        return at;
    };
    const auto ftp = [&](const std::string& path) { return "web" + std::string(1, '\0') + path; };
    auto ftpPaneLists = [&](const std::string& name, LRESULT expected) {
        for (int i = 0; i < 50 && ask(kvessa::kMsgFtpPaneLists, name) != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return ask(kvessa::kMsgFtpPaneLists, name);
    };
    // A tree entry clicked (it opens) and unfolded with the Right key, as a hand and the keyboard do.
    auto openInTree = [&](const std::string& entry, bool unfold) {
        const LRESULT at = place(4, entry);
        if (at == 0) return false;
        clickOnDisplay(at);
        if (unfold) keyOnDisplay("Right");
        return true;
    };
    // The question of the FTP folder ("Kelvara Pro FTP") answered with Enter (yes) once it shows.
    auto answerQuestion = [&] {
        std::vector<std::string> box;
        for (int i = 0; i < 100 && box.empty(); ++i) {
            box = xdotool({"search", "--onlyvisible", "--name", "^Kelvara Pro FTP$"});
            if (box.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (box.empty()) return false;
        xdotool({"windowfocus", "--sync", box.front()});
        keyOnDisplay("Return");
        return true;
    };

    // The host's entry under FTP opens it at its initial folder; unfolded, it lists its folders, and
    // each folder chosen in the tree shows its files, two levels down.
    ASSERT_TRUE(openInTree(ftp(""), true)) << "the host's entry in sight";
    EXPECT_EQ(ftpPaneLists("root.txt", 1), 1) << "the host opens where its files are";
    EXPECT_EQ(ask(kvessa::kMsgFtpTreeShows, ftp(top + "/a/b")), 0) << "not listed yet";
    ASSERT_TRUE(openInTree(ftp(top + "/a"), true)) << "the folder a listed below the host";
    EXPECT_EQ(ftpPaneLists("top.txt", 1), 1);
    ASSERT_TRUE(openInTree(ftp(top + "/a/b"), false)) << "the folder b listed below a";
    EXPECT_EQ(ftpPaneLists("deep.txt", 1), 1);
    EXPECT_EQ(ask(kvessa::kMsgFtpPaneLists, "root.txt"), 0);
    ASSERT_TRUE(openInTree(ftp(top + "/a"), false));
    EXPECT_EQ(ftpPaneLists("top.txt", 1), 1);
    EXPECT_EQ(ask(kvessa::kMsgFtpTreeShows, ftp(top + "/a/b")), 1);
    // The status line speaks for the FTP pane in the main view's place: the folder's place on the
    // host and the pane's own selection, not the hidden main view's folder.
    const std::string ftpStatus = "Kelvara Pro FTP web/" + top + "/a";
    EXPECT_EQ(statusShows(ftpStatus), 1);
    EXPECT_EQ(ask(kvessa::kMsgStatusShows, m_sample), 0) << "the hidden main view's folder";
    EXPECT_EQ(statusSelected(0), 0);
    ASSERT_NE(place(0, "top.txt"), 0) << "the FTP pane's row in sight";
    clickOnDisplay(place(0, "top.txt"));
    EXPECT_EQ(statusSelected(1), 1) << "the FTP pane's row selected";

    // The work pane's picture (its only file: a click into the pane, Ctrl+A) dragged onto the FTP
    // pane goes to the server's folder byte for byte.
    const std::string picture = m_work + "/pane.jpg";
    ASSERT_NE(place(3), 0) << "the work pane in sight";
    clickOnDisplay(place(3));
    keyOnDisplay("ctrl+a");
    ASSERT_NE(place(2), 0) << "the work pane's row chosen and in sight";
    ASSERT_NE(place(1), 0) << "the FTP pane in sight";
    dragOnDisplay(place(2), place(1));
    const fs::path uploaded = server.root() / "a" / "pane.jpg";
    for (int i = 0; i < 100 && !kv::testing::sameBytes(uploaded.string(), picture); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(kv::testing::sameBytes(uploaded.string(), picture));
    EXPECT_TRUE(fs::exists(picture)) << "an upload copies";

    // A server picture dragged from the FTP pane onto the work pane comes down byte for byte into
    // the work folder, which catalogs it. The folder is listed afresh from its tree entry.
    image((server.root() / "a" / "photo.jpg").string(), "xc:green");
    ASSERT_TRUE(openInTree(ftp(top + "/a"), false));
    ASSERT_EQ(ftpPaneLists("photo.jpg", 1), 1);
    ASSERT_NE(place(0, "photo.jpg"), 0) << "the FTP pane's row in sight";
    dragOnDisplay(place(0, "photo.jpg"), place(3));
    const std::string downloaded = m_work + "/photo.jpg";
    for (int i = 0; i < 100 && !kv::testing::sameBytes(downloaded, (server.root() / "a" / "photo.jpg").string()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(kv::testing::sameBytes(downloaded, (server.root() / "a" / "photo.jpg").string()));
    EXPECT_TRUE(fs::exists(server.root() / "a" / "photo.jpg")) << "a download copies";
    const std::string rows = "SELECT COUNT(*) FROM \"画像V30L10\" WHERE \"ﾌｧｲﾙ名\" = 'photo.jpg' AND \"ﾊﾟｽ名\" = '" +
                             m_work + "'";
    for (int i = 0; i < 100 && kv::testing::sqlite3Tool(m_work + "/~IMCatDB.cdb", rows) != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(kv::testing::sqlite3Tool(m_work + "/~IMCatDB.cdb", rows), "1") << "the work folder's catalog row";

    // Renamed in place in the FTP pane: the row clicked, F2, the new name, Enter.
    std::ofstream(server.root() / "a" / "old.txt") << "renamed bytes";
    ASSERT_TRUE(openInTree(ftp(top + "/a"), false));
    ASSERT_EQ(ftpPaneLists("old.txt", 1), 1);
    clickOnDisplay(place(0, "old.txt"));
    keyOnDisplay("F2");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    keyOnDisplay("ctrl+a");
    xdotool({"type", "--delay", "30", "new.txt"});
    keyOnDisplay("Return");
    for (int i = 0; i < 100 && !fs::exists(server.root() / "a" / "new.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(server.root() / "a" / "old.txt"));
    std::string bytes;
    std::ifstream(server.root() / "a" / "new.txt") >> bytes;
    EXPECT_EQ(bytes, "renamed");
    EXPECT_EQ(ftpPaneLists("new.txt", 1), 1);

    // Deleted with the Delete key on the clicked row, the question answered with Enter (yes).
    ASSERT_NE(place(0, "new.txt"), 0);
    clickOnDisplay(place(0, "new.txt"));
    keyOnDisplay("Delete");
    ASSERT_TRUE(answerQuestion()) << "the question before a delete";
    for (int i = 0; i < 100 && fs::exists(server.root() / "a" / "new.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(server.root() / "a" / "new.txt"));
    EXPECT_TRUE(fs::exists(server.root() / "a" / "top.txt")) << "only the file chosen";

    // A folder made from the tree entry's menu (a right click, W): the new-folder program's dialog
    // comes up on the display and takes the name from the keyboard; the tree lists the new folder
    // below a.
    clickOnDisplay(place(4, ftp(top + "/a")), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    keyOnDisplay("w");
    std::vector<std::string> dialog;
    for (int i = 0; i < 300 && dialog.empty(); ++i) {
        dialog = xdotool({"search", "--onlyvisible", "--name", "^新しいフォルダ$"});
        if (dialog.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(dialog.empty()) << "the new-folder dialog on the display";
    xdotool({"windowfocus", "--sync", dialog.front()});
    xdotool({"type", "--delay", "50", "made"});
    xdotool({"key", "Return"});
    for (int i = 0; i < 100 && !fs::is_directory(server.root() / "a" / "made"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::is_directory(server.root() / "a" / "made"));
    for (int i = 0; i < 100 && ask(kvessa::kMsgFtpTreeShows, ftp(top + "/a/made")) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ask(kvessa::kMsgFtpTreeShows, ftp(top + "/a/made")), 1);
    if (const char* grab = std::getenv("KV_GRAB_KVESSA_FTP")) {
        kv::process::StartOptions o;
        o.env = {{"DISPLAY", m_display}};
        EXPECT_EQ(kv::process::run({"import", "-window", "root", grab}, o).value_or(-1), 0);
    }

    // The host's own entry stands for the host: its menu's entries are greyed, W and D do nothing
    // (its initial folder is neither deleted nor given a folder from there).
    std::ofstream(server.root() / "a" / "b" / "more.txt") << "m";
    clickOnDisplay(place(4, ftp("")), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    keyOnDisplay("w");
    keyOnDisplay("d");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(xdotool({"search", "--onlyvisible", "--name", "^Kelvara Pro FTP$"}).empty()) << "delete greyed at a host";
    EXPECT_TRUE(xdotool({"search", "--onlyvisible", "--name", "^新しいフォルダ$"}).empty()) << "new folder greyed at a host";
    keyOnDisplay("Escape");
    keyOnDisplay("Escape");
    // The folder b deleted from its tree entry's menu (a right click, D), the question answered yes.
    clickOnDisplay(place(4, ftp(top + "/a/b")), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    keyOnDisplay("d");
    ASSERT_TRUE(answerQuestion()) << "the question before a folder's delete";
    for (int i = 0; i < 100 && fs::exists(server.root() / "a" / "b"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(server.root() / "a" / "b"));
    EXPECT_TRUE(fs::exists(server.root() / "a" / "top.txt"));
    for (int i = 0; i < 50 && ask(kvessa::kMsgFtpTreeShows, ftp(top + "/a/b")) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ask(kvessa::kMsgFtpTreeShows, ftp(top + "/a/b")), 0);

    // A local folder clicked in the tree (the one the hidden main view had): the main view comes
    // back and the status line follows it again.
    ASSERT_TRUE(openInTree(m_sample, false)) << "the main view's folder in the tree";
    for (int i = 0; i < 50 && ask(kvessa::kMsgFtpPaneLists, "top.txt") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ask(kvessa::kMsgFtpPaneLists, "top.txt"), 0) << "the FTP pane gone";
    EXPECT_EQ(statusShows(m_sample), 1);
    EXPECT_EQ(ask(kvessa::kMsgStatusShows, ftpStatus), 0);
    EXPECT_GE(statusSelected(0), 0);
}

// An FTP host out of reach (nobody listens on its port), clicked in the tree: the box says why,
// the main view's folder shows again and the tree points at it, not at the host. Then folders made
// below tree entries that were never opened: one made outside Kvessa gives its entry an expander
// that unfolds to it (the Right key); one made outside and shown by another program is the tree's
// current entry; one made with the tree's own new-folder command (Alt+F, W) is in sight.
TEST_F(KvessaProcess, AnFtpHostOutOfReachIsToldAndTheTreeFollowsThePane)
{
    if (!startDisplay()) GTEST_SKIP() << "Xvfb and xdotool are needed";
    const std::string inbox = m_sample + "/受付", copies = m_sample + "/控え", kept = m_sample + "/保管";
    for (const std::string& folder : {inbox, copies, kept}) fs::create_directories(folder);
    const int closed = kv::testing::freeLoopbackPort();
    ASSERT_NE(closed, 0);
    FtpHostEntry e{};
    std::strcpy(e.address, "127.0.0.1");
    std::snprintf(e.port, sizeof e.port, "%d", closed);
    ASSERT_EQ(WriteHostEntry("dead", &e), 1);
    start();
    const std::string host = "dead" + std::string(1, '\0');
    auto current = [&] {
        auto r = kv::ipc::sendMessage(managerWindow(), kvessa::kMsgFtpTreeShows, 1, 0,
                                      {reinterpret_cast<const uint8_t*>(host.data()), host.size()});
        return r ? *r : -1;
    };
    LRESULT at = 0;
    for (int i = 0; i < 50 && at == 0; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto answer = kv::ipc::sendMessage(managerWindow(), kvessa::kMsgScreenPlace, 4, 0,
                                           {reinterpret_cast<const uint8_t*>(host.data()), host.size()});
        at = answer ? *answer : 0;
    }
    ASSERT_NE(at, 0) << "the host's entry in sight";
    clickOnDisplay(at);
    std::vector<std::string> box;
    for (int i = 0; i < 150 && box.empty(); ++i) {
        box = xdotool({"search", "--onlyvisible", "--name", "^Kelvara Pro FTP$"});
        if (box.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(box.empty()) << "the failure is told";
    xdotool({"windowfocus", "--sync", box.front()});
    keyOnDisplay("Return");
    for (int i = 0; i < 50 && current() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(current(), 0) << "the host stays chosen while the pane shows a folder of the disk";
    EXPECT_EQ(lists(0, m_sample + "/first.jpg"), 1) << "the main view's folder shows again";

    // Where a folder's tree entry is on the screen, polled until it is in sight (0: it is not).
    auto entry = [&](const std::string& folder) {
        LRESULT place = 0;
        for (int i = 0; i < 30 && place == 0; ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            place = kv::ipc::sendMessage(managerWindow(), kvessa::kMsgScreenPlace, 4, 0,
                                         {reinterpret_cast<const uint8_t*>(folder.data()), folder.size()})
                        .value_or(0);
        }
        return place;
    };
    ASSERT_NE(entry(m_sample), 0);
    clickOnDisplay(entry(m_sample));
    keyOnDisplay("Right");
    ASSERT_NE(entry(inbox), 0) << "the main view's folder unfolded";
    fs::create_directories(inbox + "/2026");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    clickOnDisplay(entry(inbox));
    keyOnDisplay("Right");
    EXPECT_NE(entry(inbox + "/2026"), 0) << "a folder made outside, unfolded to from its entry";
    fs::create_directories(copies + "/2026");
    const std::string shown = copies + "/2026";
    ASSERT_EQ(kv::ipc::sendMessage(managerWindow(), kvessa::kMsgShowFolder, 0, 0,
                                   {reinterpret_cast<const uint8_t*>(shown.data()), shown.size()})
                  .value_or(0),
              1);
    EXPECT_EQ(kv::ipc::sendMessage(managerWindow(), kvessa::kMsgTreeShows, 1, 0,
                                   {reinterpret_cast<const uint8_t*>(shown.data()), shown.size()})
                  .value_or(0),
              1)
        << "a folder made outside and shown by another program is the tree's current entry";
    clickOnDisplay(entry(kept));
    keyOnDisplay("alt+f");
    keyOnDisplay("w");
    keyOnDisplay("Return");
    EXPECT_TRUE(fs::is_directory(kept + "/新しいフォルダ"));
    EXPECT_NE(entry(kept + "/新しいフォルダ"), 0) << "a folder made through the tree is in sight";
    if (const char* grab = std::getenv("KV_GRAB_KVESSA_TREE_FOLDERS")) {
        kv::process::StartOptions o;
        o.env = {{"DISPLAY", m_display}};
        EXPECT_EQ(kv::process::run({"import", "-window", "root", grab}, o).value_or(-1), 0);
    }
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


// A long page command (Ctrl+R on a large multi-page file, in the work pane): a key the person
// presses meanwhile (Ctrl+L, which would turn it back) is dropped when the command ends, instead
// of running unseen after it.
TEST_F(KvessaProcess, InputMadeDuringALongCommandIsDropped)
{
    if (!startDisplay()) GTEST_SKIP() << "Xvfb and xdotool are needed";
    // Twelve full-colour JPEG pages: turning them takes the window's thread a while.
    const std::string page = m_home + "/page.tif", big = m_work + "/big.tif";
    std::string out;
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "1000x700", "gradient:navy-orange", "-compress", "jpeg", page},
                                      &out, true),
              0)
        << out;
    std::vector<std::string> join = {"tiffcp"};
    for (int i = 0; i < 12; ++i) join.push_back(page);
    join.push_back(big);
    ASSERT_EQ(kv::testing::runProgram(join, &out, true), 0) << out;
    const auto before = fs::last_write_time(big);
    start();
    auto place = [&](WPARAM what) {
        LRESULT at = 0;
        for (int i = 0; i < 50 && at == 0; ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            at = kv::ipc::sendMessage(managerWindow(), kvessa::kMsgScreenPlace, what, 0).value_or(0);
        }
        return at;
    };
    for (int i = 0; i < 100 && lists(1, big) != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(lists(1, big), 1);
    const std::string selected = big + '\0';
    ASSERT_EQ(kv::ipc::sendMessage(managerWindow(), kvessa::kMsgPaneSelect, 1, 0,
                                   {reinterpret_cast<const uint8_t*>(selected.data()), selected.size()})
                  .value_or(0),
              1);
    ASSERT_NE(place(2), 0) << "the work pane's row chosen and in sight";
    clickOnDisplay(place(2));
    keyOnDisplay("ctrl+r");
    keyOnDisplay("ctrl+l");
    // The window answers once the command and what followed it are done.
    for (int i = 0; i < 600 && fs::last_write_time(big) == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(fs::last_write_time(big), before) << "the file was turned";
    for (int i = 0; i < 300 && lists(1, big) != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lists(1, big), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(lists(1, big), 1);
    ASSERT_EQ(kv::testing::runProgram({"identify", "-format", "%wx%h", big + "[0]"}, &out, true), 0) << out;
    EXPECT_EQ(out, "700x1000") << "turned right once; the key made meanwhile did not turn it back";
}

} // namespace
