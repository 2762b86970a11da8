// qv_ftp as a person uses it after its first start, in the default (registration-target) mode
// that has no 接続 button and no menus: on an X display of its own (Xvfb) the host is clicked in
// the tree, which connects; then the list's pop-up アップロード and the open dialog send a TIFF,
// which must arrive byte for byte although the transfer setting is the default ASCII and the
// server (vsftpd) turns line ends on ASCII stores. The program is driven from outside (xdotool).
#include "ftp/client/hostedit.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/process/testing/xdisplay.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace qvftp_display_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct QvFtpOnDisplay : kv::ftp::testing::VsftpdTest {
    kv::ftp::testing::VsftpdOptions options() const override
    {
        kv::ftp::testing::VsftpdOptions o;
        o.extraConfig = {"ascii_upload_enable=YES"};
        return o;
    }
    void SetUp() override
    {
        VsftpdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!kv::process::testing::displayToolsInstalled())
            GTEST_SKIP() << "Xvfb and xdotool are needed";
        char dir[] = "/tmp/qvftpdXXXXXX";
        home = ::mkdtemp(dir);
        ::setenv("KELVARA_HOME", home.c_str(), 1);
        auto x = kv::process::testing::startXDisplay();
        ASSERT_TRUE(x) << "Xvfb did not start";
        xvfb = std::move(x->xvfb);
        display = x->name;
    }
    void TearDown() override
    {
        if (program.valid())
            program.terminate(2000);
        if (xvfb.valid())
            xvfb.terminate(1000);
        if (!home.empty()) {
            std::error_code ec;
            fs::remove_all(home, ec);
        }
        VsftpdTest::TearDown();
    }
    kv::process::StartOptions env() const
    {
        kv::process::StartOptions o;
        o.env = {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"KELVARA_HOME", home.string()}};
        // No desktop session: the host's password stays in the private host list.
        o.unsetEnv = {"DBUS_SESSION_BUS_ADDRESS"};
        o.stderrPath = (home / "program.log").string();
        o.workingDir = startedIn.string();
        return o;
    }
    std::vector<std::string> xdotool(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        kv::process::StartOptions o = env();
        o.stderrPath = "/dev/null";
        auto out = kv::process::capture(argv, o);
        std::vector<std::string> words;
        std::string w;
        for (char ch : (out ? out->text : std::string()) + "\n") {
            if (ch == '\n' || ch == ' ') {
                if (!w.empty())
                    words.push_back(w);
                w.clear();
            } else {
                w += ch;
            }
        }
        return words;
    }
    std::string window(const std::string& title, std::chrono::seconds wait)
    {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end && program.running()) {
            auto found = xdotool({"search", "--onlyvisible", "--name", title});
            if (!found.empty())
                return found.front();
            std::this_thread::sleep_for(200ms);
        }
        return {};
    }
    std::string log() { return readAll(home / "program.log") + "\n--- server ---\n" + server().log(); }

    fs::path home;
    fs::path startedIn;  // the program's current folder; empty: the test's
    std::string display;
    kv::process::Process xvfb, program;
};

TEST_F(QvFtpOnDisplay, DefaultModeConnectsByClickingTheHostAndSendsATiffIntact)
{
    // What the first start left: the host the person entered in its connection dialog.
    fs::create_directories(server().root() / "up");
    std::ofstream(server().root() / "up" / "index.txt") << "site";
    qvftp::ConnectInput in;
    in.name = "vsftpd";
    in.address = server().host();
    in.folder = server().serverPath("up");
    in.user = server().user();
    in.password = server().password();
    in.port = std::to_string(server().port());
    fs::create_directories(kv::paths::configDir());
    std::ofstream(kv::paths::configDir() / "TavrinHost.csv", std::ios::binary) << qvftp::lineFromInput(in) << "\r\n";
    // A TIFF whose bytes an ASCII store would change (CR LF pairs, a lone LF, NULs).
    std::string tiff("II*\0\x08\0\0\0", 8);
    for (int i = 0; i < 4096; ++i)
        tiff += static_cast<char>(i % 7 == 0 ? '\r' : i % 5 == 0 ? '\n' : i & 0xFF);
    const fs::path local = home / "scan.tif";
    std::ofstream(local, std::ios::binary) << tiff;

    auto started = kv::process::start({(fs::path(std::getenv("KV_BINARY_DIR")) / "bin" / "qv_ftp").string()}, env());
    ASSERT_TRUE(started);
    program = std::move(*started);
    const std::string main = window("^Kelvara Pro FTP 登録先指定$", 120s);
    ASSERT_FALSE(main.empty()) << log();
    std::this_thread::sleep_for(1s);

    // The host is the tree's first row (the tree begins 52 pixels down the window's client area).
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (server().log().find("LIST") == std::string::npos && std::chrono::steady_clock::now() < end) {
        xdotool({"mousemove", "--window", main, "30", "62", "click", "1"});
        std::this_thread::sleep_for(2s);
    }
    ASSERT_NE(server().log().find("LIST"), std::string::npos) << "a click on the host connects\n" << log();

    // The list's pop-up: アップロード(&P), then the open dialog takes the file's path.
    std::string dialog;
    for (int attempt = 0; attempt < 5 && dialog.empty(); ++attempt) {
        xdotool({"mousemove", "--window", main, "500", "300", "click", "3"});
        std::this_thread::sleep_for(700ms);
        xdotool({"key", "p"});
        dialog = window("^ファイル転送$", 5s);
    }
    ASSERT_FALSE(dialog.empty()) << log();
    std::this_thread::sleep_for(700ms);
    xdotool({"windowfocus", "--sync", dialog});
    xdotool({"type", "--delay", "20", local.string()});
    xdotool({"key", "Return"});
    const fs::path arrived = server().root() / "up" / "scan.tif";
    const auto stored = std::chrono::steady_clock::now() + 60s;
    while (readAll(arrived).size() < tiff.size() && std::chrono::steady_clock::now() < stored)
        std::this_thread::sleep_for(300ms);
    EXPECT_EQ(readAll(arrived), tiff) << log();
    EXPECT_NE(server().log().find("TYPE I"), std::string::npos) << log();
}

// The full mode's downloads into the host's download folder, on a server that turns line ends in
// ASCII mode both ways and sends slowly enough for a download to be seen under way.
struct QvFtpDownloads : QvFtpOnDisplay {
    kv::ftp::testing::VsftpdOptions options() const override
    {
        kv::ftp::testing::VsftpdOptions o;
        o.extraConfig = {"ascii_upload_enable=YES", "ascii_download_enable=YES", "anon_max_rate=2000000",
                         "local_max_rate=2000000"};
        return o;
    }
    // The person's earlier set-up: the full mode on and one host with a download folder.
    void prepare()
    {
        down = home / "down";
        fs::create_directories(server().root() / "up");
        fs::create_directories(down);
        qvftp::ConnectInput in;
        in.name = "vsftpd";
        in.address = server().host();
        in.folder = server().serverPath("up");
        in.user = server().user();
        in.password = server().password();
        in.port = std::to_string(server().port());
        in.download = down.string();
        fs::create_directories(kv::paths::configDir());
        std::ofstream(kv::paths::configDir() / "TavrinHost.csv", std::ios::binary)
            << qvftp::lineFromInput(in) << "\r\n";
        EXPECT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser,
                                             "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\FTP", "ENV_MODECHECK", 1));
    }
    // Starts the program, connects by a click on the host and selects every listed file.
    std::string connectAndSelectAll()
    {
        auto started =
            kv::process::start({(fs::path(std::getenv("KV_BINARY_DIR")) / "bin" / "qv_ftp").string()}, env());
        EXPECT_TRUE(started);
        if (!started)
            return {};
        program = std::move(*started);
        const std::string main = window("^Kelvara Pro FTP 登録先指定\\(フル機能モード\\)$", 120s);
        EXPECT_FALSE(main.empty()) << log();
        if (main.empty())
            return {};
        std::this_thread::sleep_for(1s);
        const auto end = std::chrono::steady_clock::now() + 60s;
        // The full mode's menu bar puts the tree's first row lower.
        while (server().log().find("LIST") == std::string::npos && std::chrono::steady_clock::now() < end) {
            xdotool({"mousemove", "--window", main, "40", "80", "click", "1"});
            std::this_thread::sleep_for(2s);
        }
        EXPECT_NE(server().log().find("LIST"), std::string::npos) << "a click on the host connects\n" << log();
        std::this_thread::sleep_for(1s);
        xdotool({"mousemove", "--window", main, "500", "400", "click", "1"});
        std::this_thread::sleep_for(300ms);
        xdotool({"key", "ctrl+a"});
        std::this_thread::sleep_for(300ms);
        return main;
    }
    // ファイル(F) → ダウンロード先へ(L).
    void downloadToTheFolder(const std::string& main)
    {
        xdotool({"windowfocus", "--sync", main});
        xdotool({"key", "alt+f"});
        std::this_thread::sleep_for(500ms);
        xdotool({"key", "l"});
    }
    // Answers the overwrite question with はい.
    bool answerOverwrite()
    {
        const std::string question = window("^ファイルの上書きの確認$", 30s);
        if (question.empty())
            return false;
        std::this_thread::sleep_for(500ms);
        xdotool({"windowfocus", "--sync", question});
        xdotool({"key", "alt+y"});
        return true;
    }

    fs::path down;
};

TEST_F(QvFtpDownloads, BinaryFilesComeDownIntactAndAFailedDownloadKeepsTheOldFile)
{
    prepare();
    // A TIFF whose bytes an ASCII download would change, and a text file about to go from the server.
    std::string tiff("II*\0\x08\0\0\0", 8);
    for (int i = 0; i < 40000; ++i)
        tiff += static_cast<char>(i % 7 == 0 ? '\n' : i % 5 == 0 ? '\r' : i & 0xFF);
    std::ofstream(server().root() / "up" / "colour.tif", std::ios::binary) << tiff;
    std::ofstream(server().root() / "up" / "gone.txt", std::ios::binary) << "new text\n";
    std::ofstream(down / "gone.txt", std::ios::binary) << "the person's own copy";

    const std::string main = connectAndSelectAll();
    ASSERT_FALSE(main.empty());
    // The file goes from the server after the list showed it.
    fs::remove(server().root() / "up" / "gone.txt");
    downloadToTheFolder(main);
    ASSERT_TRUE(answerOverwrite()) << "the download asks before replacing gone.txt\n" << log();
    const std::string failed = window("^エラー$", 30s);
    EXPECT_FALSE(failed.empty()) << log();

    EXPECT_EQ(readAll(down / "colour.tif"), tiff) << "the default settings fetch a picture in binary\n" << log();
    EXPECT_EQ(readAll(down / "gone.txt"), "the person's own copy") << log();
    for (const auto& e : fs::directory_iterator(down))
        EXPECT_TRUE(e.path().filename() == "colour.tif" || e.path().filename() == "gone.txt")
            << "a failed download leaves no work file: " << e.path();
}

TEST_F(QvFtpDownloads, AProgramKilledDuringADownloadLeavesTheOldFile)
{
    prepare();
    // 16 MB at 2 MB a second: the download is under way for several seconds.
    {
        std::ofstream big(server().root() / "up" / "big.bin", std::ios::binary);
        const std::string block(1 << 20, '\x5A');
        for (int i = 0; i < 16; ++i)
            big << block;
    }
    std::ofstream(down / "big.bin", std::ios::binary) << "the person's own copy";

    const std::string main = connectAndSelectAll();
    ASSERT_FALSE(main.empty());
    downloadToTheFolder(main);
    ASSERT_TRUE(answerOverwrite()) << log();

    // Under way: bytes arrive in the download's work file beside the old one.
    const auto end = std::chrono::steady_clock::now() + 30s;
    bool underWay = false;
    while (!underWay && std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(down, ec))
            if (e.path().filename() != "big.bin" && fs::file_size(e.path(), ec) > (1u << 20))
                underWay = true;
        if (!fs::exists(down / "big.bin"))
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(underWay) << log();
    ::kill(program.pid(), SIGKILL);
    program.wait(5000);
    EXPECT_EQ(readAll(down / "big.bin"), "the person's own copy") << log();
}

// The save dialog of 保存先指定ダウンロード and the open dialog of アップロード, before the person
// chose a folder in them, open in the host's download folder and not in the folder the program
// was started from: Return in the save dialog as it opens puts the file where the dialog opened,
// and a bare name in the open dialog takes the file of that name there.
TEST_F(QvFtpDownloads, SaveAndOpenDialogsStartInTheHostsDownloadFolder)
{
    prepare();
    startedIn = home / "started here";
    fs::create_directories(startedIn);
    std::ofstream(server().root() / "up" / "a.txt", std::ios::binary) << "from the server";
    std::ofstream(startedIn / "pick.txt", std::ios::binary) << "the start folder's";
    std::ofstream(down / "pick.txt", std::ios::binary) << "the download folder's";

    const std::string main = connectAndSelectAll();
    ASSERT_FALSE(main.empty());
    // ファイル(F) → ダウンロード(D): the save dialog, one per selected item.
    xdotool({"windowfocus", "--sync", main});
    xdotool({"key", "alt+f"});
    std::this_thread::sleep_for(500ms);
    xdotool({"key", "d"});
    const std::string save = window("^ファイルの保存$", 30s);
    ASSERT_FALSE(save.empty()) << log();
    std::this_thread::sleep_for(700ms);
    if (const char* grab = std::getenv("KV_GRAB_QVFTP_SAVE_DIALOG")) {
        kv::process::StartOptions o = env();
        EXPECT_EQ(kv::process::run({"import", "-window", "root", grab}, o).value_or(-1), 0);
    }
    xdotool({"windowfocus", "--sync", save});
    xdotool({"key", "Return"});
    const auto saved = std::chrono::steady_clock::now() + 30s;
    while (readAll(down / "a.txt").empty() && std::chrono::steady_clock::now() < saved)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(readAll(down / "a.txt"), "from the server") << log();
    EXPECT_FALSE(fs::exists(startedIn / "a.txt")) << "the save dialog opened where the program was started";

    // ファイル(F) → アップロード(U): the open dialog, a name without a folder.
    xdotool({"windowfocus", "--sync", main});
    xdotool({"key", "alt+f"});
    std::this_thread::sleep_for(500ms);
    xdotool({"key", "u"});
    const std::string open = window("^ファイル転送$", 30s);
    ASSERT_FALSE(open.empty()) << log();
    std::this_thread::sleep_for(700ms);
    xdotool({"windowfocus", "--sync", open});
    xdotool({"type", "--delay", "20", "pick.txt"});
    xdotool({"key", "Return"});
    const fs::path arrived = server().root() / "up" / "pick.txt";
    const auto stored = std::chrono::steady_clock::now() + 30s;
    while (readAll(arrived).empty() && std::chrono::steady_clock::now() < stored)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(readAll(arrived), "the download folder's") << log();
}

// A download that never waits on the network: an unthrottled server on the loopback sends faster
// than the client writes, so the data socket always has bytes. The window must still take the
// person's キャンセル: the transfer stops, no work file stays and the old file is kept.
struct QvFtpFastDownload : QvFtpDownloads {
    kv::ftp::testing::VsftpdOptions options() const override { return {}; }
};

TEST_F(QvFtpFastDownload, CancelPressedDuringAFastDownloadStopsItAndKeepsTheOldFile)
{
    prepare();
    // A sparse file: the server reads it at memory speed and the test writes nothing to disk.
    constexpr std::uintmax_t kSize = 400u << 20;
    std::ofstream(server().root() / "up" / "big.bin", std::ios::binary).flush();
    fs::resize_file(server().root() / "up" / "big.bin", kSize);
    std::ofstream(down / "big.bin", std::ios::binary) << "the person's own copy";

    const std::string main = connectAndSelectAll();
    ASSERT_FALSE(main.empty());
    downloadToTheFolder(main);
    ASSERT_TRUE(answerOverwrite()) << log();
    const std::string progress = window("^ダウンロードしています$", 30s);
    ASSERT_FALSE(progress.empty()) << log();
    // Under way: bytes arrive in the work file beside the old one.
    const auto workFile = [&]() -> std::uintmax_t {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(down, ec))
            if (e.path().filename() != "big.bin")
                return fs::file_size(e.path(), ec);
        return 0;
    };
    const auto underWay = std::chrono::steady_clock::now() + 30s;
    while (workFile() < (1u << 20) && std::chrono::steady_clock::now() < underWay)
        std::this_thread::sleep_for(20ms);
    const std::uintmax_t atClick = workFile();
    ASSERT_GE(atClick, 1u << 20) << "the download is under way\n" << log();
    const auto pressed = std::chrono::steady_clock::now();
    // キャンセル, bottom right of the progress window.
    xdotool({"mousemove", "--window", progress, "306", "105", "click", "1"});

    // The window answers: the progress window goes within a second or two, long before the
    // transfer could have ended at the speed it went so far.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!xdotool({"search", "--onlyvisible", "--name", "^ダウンロードしています$|^キャンセル中$"}).empty() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    const auto answered = std::chrono::steady_clock::now() - pressed;
    EXPECT_LT(answered, 3s) << "the click waited for the transfer (" << atClick << " bytes in at the click)\n"
                            << log();
    std::error_code ec;
    const std::uintmax_t kept = fs::file_size(down / "big.bin", ec);
    EXPECT_TRUE(kept < 100 && readAll(down / "big.bin") == "the person's own copy")
        << "the old file was replaced (" << kept << " bytes)\n" << log();
    for (const auto& e : fs::directory_iterator(down))
        EXPECT_EQ(e.path().filename(), "big.bin") << "a cancelled download leaves no work file";
    EXPECT_EQ(server().log().find("OK DOWNLOAD"), std::string::npos) << "the whole file came down\n" << log();

    // On request, a picture of the progress window after the click: the download once more, the
    // server held still (SIGSTOP) so that its answer to ABOR waits and "キャンセル中" stays up.
    if (const char* grab = std::getenv("KV_GRAB_QVFTP_CANCEL")) {
        downloadToTheFolder(main);
        ASSERT_TRUE(answerOverwrite()) << log();
        const std::string again = window("^ダウンロードしています$", 30s);
        ASSERT_FALSE(again.empty()) << log();
        while (workFile() < (40u << 20) && std::chrono::steady_clock::now() < underWay + 60s)
            std::this_thread::sleep_for(20ms);
        const std::string conf = (server().root().parent_path() / "vsftpd.conf").string();
        std::vector<int> held;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string cmd = readAll(e.path() / "cmdline");
            if (cmd.find("vsftpd") != std::string::npos && cmd.find(conf) != std::string::npos &&
                std::isdigit(static_cast<unsigned char>(e.path().filename().string()[0])))
                held.push_back(std::stoi(e.path().filename().string()));
        }
        for (int pid : held)
            ::kill(pid, SIGSTOP);
        xdotool({"mousemove", "--window", again, "306", "105", "click", "1"});
        EXPECT_FALSE(window("^キャンセル中$", 5s).empty()) << log();
        std::this_thread::sleep_for(300ms);
        kv::process::StartOptions o = env();
        EXPECT_EQ(kv::process::run({"import", "-window", "root", grab}, o).value_or(-1), 0);
        for (int pid : held)
            ::kill(pid, SIGCONT);
    }
}

} // namespace

} // namespace qvftp_display_test
