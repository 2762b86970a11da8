// The client's protocol paths against a real FTP server (vsftpd): the own component's active
// store and its abort, a file with a non-UTF-8 name fetched by the bytes the listing gave, and the
// keep-alive of the interactive connection. Skipped where vsftpd is not installed.
#include "ftp/client/folderops.h"
#include "ftp/client/hostedit.h"
#include "ftp/client/keepalive.h"
#include "ftp/client/mainwindow.h"
#include "ftp/client/starftp.h"
#include "platform/ftp/component.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace qvftp;

namespace {

bool vsPumpUntil(const std::function<bool()>& done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        kv::ui::forms::doEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string vsRead(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int vsCount(const std::string& log, const std::string& what)
{
    int n = 0;
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
        ++n;
    return n;
}

struct ClientOnVsftpd : kv::ftp::testing::VsftpdTest {
    fs::path dir;
    int loggedIn = 0, stored = 0;
    std::vector<int> errors;
    std::vector<std::uint64_t> blocks;

    void SetUp() override
    {
        VsftpdTest::SetUp();
        kv::ui::forms::setTimeScale(1);
        dir = fs::temp_directory_path() / ("qvftp_vs_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        VsftpdTest::TearDown();
    }
    fs::path makeFile(const std::string& name, std::size_t size)
    {
        std::string s(size, '\0');
        std::mt19937 rng{static_cast<unsigned>(size)};
        for (auto& c : s)
            c = char(rng());
        std::ofstream(dir / name, std::ios::binary) << s;
        return dir / name;
    }
    void login(TStarFtp& f)
    {
        f.OnFtpInfo = [this](TStarFtp& self, int code, const std::string&) {
            if (code == kInfoBlock)
                blocks.push_back(self.BytesTransferred);
        };
        f.OnFtpError = [this](TStarFtp&, int n, const std::string&) { errors.push_back(n); };
        f.OnLoggedIn = [this](TStarFtp&) { ++loggedIn; };
        f.OnFileStored = [this](TStarFtp&) { ++stored; };
        f.setFtpServer(server().host());
        f.FtpPort = server().port();
        f.UserName = server().user();
        f.UserPassword = server().password();
        f.Connect();
        ASSERT_TRUE(vsPumpUntil([&] { return loggedIn > 0 || !errors.empty(); }));
        ASSERT_EQ(loggedIn, 1) << server().log();
    }
    void connect(kv::ftp::FtpComponent& ftp)
    {
        ftp.Host = server().host();
        ftp.Port = server().port();
        ftp.UserID = server().user();
        ftp.Password = server().password();
        ftp.pump = [] { kv::ui::forms::doEvents(); };
        ASSERT_TRUE(ftp.Connect()) << server().log();
    }
};

TEST_F(ClientOnVsftpd, ActiveStoreOfThreeMegabytesIsByteEqual)
{
    TStarFtp ftp;
    login(ftp);
    const fs::path file = makeFile("big.bin", 3 * 1024 * 1024 + 17);
    ftp.LocalFile = file.string();
    ftp.RemoteFile = "big.bin";
    ftp.TransferMode = TTransferType::BinaryTransfer;
    ftp.Store();
    ASSERT_TRUE(vsPumpUntil([&] { return stored > 0 || !errors.empty(); }, 30000));
    EXPECT_TRUE(ftp.Success());
    EXPECT_TRUE(vsRead(server().root() / "big.bin") == vsRead(file)) << "the stored file differs";
    ASSERT_FALSE(blocks.empty());
    EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end()));
    EXPECT_EQ(blocks.back(), fs::file_size(file));
    // The data connection was the client's own listener (PORT), not the server's.
    const std::string log = server().log();
    EXPECT_GE(vsCount(log, "\"PORT "), 1) << log;
    EXPECT_EQ(vsCount(log, "\"PASV"), 0);
}

TEST_F(ClientOnVsftpd, AbortMidStoreReachesTheServer)
{
    TStarFtp ftp;
    login(ftp);
    const fs::path file = makeFile("abort.bin", 4 * 1024 * 1024);
    auto count = ftp.OnFtpInfo;
    ftp.OnFtpInfo = [&](TStarFtp& f, int code, const std::string& t) {
        count(f, code, t);
        if (code == kInfoBlock && f.BytesTransferred == 4096)
            f.Abort();
    };
    ftp.LocalFile = file.string();
    ftp.RemoteFile = "abort.bin";
    ftp.TransferMode = TTransferType::BinaryTransfer;
    ftp.Store();
    ASSERT_TRUE(vsPumpUntil([&] { return stored > 0 || !errors.empty() || !ftp.Busy(); }, 30000));
    EXPECT_FALSE(ftp.Success());
    // ABOR goes out behind the Telnet interrupt and synch bytes, which the log shows as "?".
    ASSERT_TRUE(vsPumpUntil([&] { return vsCount(server().log(), "ABOR\"") >= 1; })) << server().log();
    EXPECT_LT(fs::file_size(server().root() / "abort.bin"), fs::file_size(file));
}

TEST_F(ClientOnVsftpd, AnEucNamedFileIsFetchedByItsListedBytes)
{
    const std::string euc = "\xBC\xCC\xBF\xBF.jpg"; // 写真.jpg in EUC-JP
    std::ofstream(server().root() / euc, std::ios::binary) << "JPEGDATA";
    kv::ftp::FtpComponent ftp;
    connect(ftp);
    std::vector<std::string> names;
    ASSERT_TRUE(listNames(ftp, server().serverPath(), names));
    ASSERT_NE(std::find(names.begin(), names.end(), "F," + euc), names.end());
    const fs::path target = dir / "fetched.jpg";
    ASSERT_TRUE(ftp.Download(server().serverPath(euc), target.string()));
    EXPECT_TRUE(ftp.LastSucceeded());
    EXPECT_EQ(vsRead(target), "JPEGDATA");
}

TEST_F(ClientOnVsftpd, KeepAliveNoopsUntilStopped)
{
    kv::ftp::FtpComponent ftp;
    connect(ftp);
    kv::ui::forms::setTimeScale(0.01); // one "second" is 10 ms
    KeepAlive keep(ftp);
    keep.start(2);
    EXPECT_TRUE(vsPumpUntil([&] { return vsCount(server().log(), "\"NOOP\"") >= 2; })) << server().log();
    keep.stop();
    kv::ui::forms::setTimeScale(1);
    // What was sent has reached the log; after that nothing more comes.
    vsPumpUntil([] { return false; }, 50);
    const int sent = vsCount(server().log(), "\"NOOP\"");
    vsPumpUntil([] { return false; }, 100);
    EXPECT_EQ(vsCount(server().log(), "\"NOOP\""), sent);
}

// The main window connected to the served folder: its keep-alive NOOPs reach the server at the
// `Timer` interval, and once the options dialog clears the box none follow.
TEST_F(ClientOnVsftpd, MainWindowKeepAliveStopsWhenTheOptionIsCleared)
{
    const fs::path home = dir / "home";
    fs::create_directories(home);
    ConnectInput in;
    in.name = "vsftpd";
    in.address = server().host();
    in.folder = server().serverPath();
    in.user = server().user();
    in.password = server().password();
    in.port = std::to_string(server().port());
    std::ofstream(home / "TavrinHost.csv", std::ios::binary) << lineFromInput(in) << "\r\n";
    ClientSettings settings;
    settings.hst.name = "vsftpd";
    settings.timeOut = 1;
    settings.timer = 2;
    MainWindow w(settings, home, true);
    w.settleMs = 0;
    w.formActivate();
    kv::ui::forms::setTimeScale(0.01); // one "second" is 10 ms
    w.connectBtnClick();
    ASSERT_TRUE(w.connectedAndListed()) << server().log();
    EXPECT_TRUE(vsPumpUntil([&] { return vsCount(server().log(), "\"NOOP\"") >= 2; })) << server().log();

    kv::ui::forms::setModalHook([](kv::ui::forms::Form& f) {
        f.get<kv::ui::forms::CheckBox>("CheckBoxTimeOut").setValue(0);
        f.get<kv::ui::forms::CommandButton>("ButtonSetOK").fireClick();
    });
    w.viewOptionClick();
    kv::ui::forms::setModalHook({});
    EXPECT_EQ(settings.timeOut, 0);
    EXPECT_FALSE(w.keepAliveRunning());
    vsPumpUntil([] { return false; }, 50);
    const int sent = vsCount(server().log(), "\"NOOP\"");
    vsPumpUntil([] { return false; }, 100);
    EXPECT_EQ(vsCount(server().log(), "\"NOOP\""), sent);
    kv::ui::forms::setTimeScale(1);
}

} // namespace
