// Host registration against a vsftpd the test starts on 127.0.0.1 with a private folder.
#include "card/TwcFTP/twcftp.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/secrets/testing/storeprobe.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace twcftp_test {

namespace fs = std::filesystem;

namespace {

std::string bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using kv::secrets::testing::storeRuns;

// What the desktop's own tool finds in the store for the card upload's settings.
std::string storeHolds(const std::string& url, const std::string& user)
{
    return kv::secrets::testing::outsideLookup("card-host-upload", url, user);
}

// A port nothing listens on: bound, then closed.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class HostRegistration : public kv::ftp::testing::VsftpdTest {
protected:
    void SetUp() override
    {
        // Without the private store the password must take the file, whatever bus the machine has.
        if (!storeRuns())
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        VsftpdTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        m_dir = fs::temp_directory_path() / ("twcftp-" + std::to_string(::getpid()));
        fs::create_directories(m_dir / "settings");
        TwcFTP_SetSettingsFolder(m_dir / "settings");
        m_work = (m_dir / "~kp1A2B.csv").string();
        std::ofstream(m_work, std::ios::binary) << "\x96\xBC\x91\x4F,\x96\xBC\x8E\x68ID\r\nA,1\r\n";  // CP932 bytes
        fs::create_directories(server().root() / "in");
    }
    void TearDown() override
    {
        TwcFTP_SetWindows({}, {}, {});
        TwcFTP_SetSettingsFolder({});
        fs::remove_all(m_dir);
        VsftpdTest::TearDown();
    }
    void store(const std::string& url, const std::string& password)
    {
        ASSERT_EQ(TwcFTP_SaveSettings({url, server().user(), "in", password}), 0);
    }
    int32_t card(int16_t autoConnect) { return TwcFTP_Card(0, 1, autoConnect, 1, m_work.c_str(), 46010, 46010, ""); }
    fs::path m_dir;
    std::string m_work;
};

TEST_F(HostRegistration, UploadsTheWorkFileUnderItsOwnName)
{
    store(server().url(), server().password());
    EXPECT_EQ(card(1), 0);
    const std::string remote = TwcFTP_LastRemoteName();
    ASSERT_FALSE(remote.empty());
    EXPECT_EQ(bytesOf(server().root() / "in" / remote), bytesOf(m_work));
    // A second registration does not overwrite the first.
    EXPECT_EQ(card(1), 0);
    EXPECT_NE(TwcFTP_LastRemoteName(), remote);
    EXPECT_TRUE(fs::exists(server().root() / "in" / remote));
    // The password is its owner's alone and not in the settings file; with a secret store it is
    // there and in no file at all.
    struct stat st {};
    ASSERT_EQ(::stat((m_dir / "settings" / "twcftp.pass").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(bytesOf(m_dir / "settings" / "twcftp.ini").find(server().password()), std::string::npos);
    if (storeRuns()) {
        EXPECT_EQ(bytesOf(m_dir / "settings" / "twcftp.pass").find(server().password()), std::string::npos);
        EXPECT_EQ(storeHolds(server().url(), server().user()), server().password());
    } else {
        EXPECT_EQ(bytesOf(m_dir / "settings" / "twcftp.pass"), server().password());
    }
    // Another user: one stored password, the new one.
    ASSERT_EQ(TwcFTP_SaveSettings({server().url(), "someone-else", "in", "other-pw"}), 0);
    TwcFtpSettings back;
    ASSERT_EQ(TwcFTP_LoadSettings(back), 0);
    EXPECT_EQ(back.password, "other-pw");
    if (storeRuns()) {
        EXPECT_EQ(storeHolds(server().url(), server().user()), "");
        EXPECT_EQ(storeHolds(server().url(), "someone-else"), "other-pw");
    }
}

TEST_F(HostRegistration, FailuresAndCancelsGiveTheirCodes)
{
    EXPECT_EQ(card(1), -10);   // no settings yet
    store("http://127.0.0.1/", "x");
    EXPECT_EQ(card(1), -11);
    store(server().url(), "wrong");
    EXPECT_EQ(card(1), -30);
    store("ftp://127.0.0.1:" + std::to_string(closedPort()), server().password());
    EXPECT_EQ(card(1), -30);
    store(server().url(), server().password());
    // Auto-connect off: the connection dialog decides; without a window it is cancelled.
    EXPECT_EQ(card(0), 1);
    int32_t asked = -1;
    TwcFTP_SetWindows({}, [&](const TwcFtpSettings&, int32_t count) { asked = count; return false; }, {});
    EXPECT_EQ(card(0), 1);
    EXPECT_EQ(asked, 1);
    // Cancel in the progress window.
    TwcFTP_SetWindows({}, {}, [](uint64_t, uint64_t) { return false; });
    EXPECT_EQ(card(1), 1);
    // Nothing of the failed or cancelled runs reached the server's folder complete.
    for (const auto& e : fs::directory_iterator(server().root() / "in"))
        EXPECT_NE(bytesOf(e.path()), bytesOf(m_work)) << e.path();
    // A work file that cannot be read.
    TwcFTP_SetWindows({}, {}, {});
    EXPECT_EQ(TwcFTP_Card(0, 1, 1, 1, (m_dir / "missing.csv").c_str(), 46010, 46010, ""), -30);
}

TEST_F(HostRegistration, SettingsEditor)
{
    EXPECT_EQ(TwcFTP_Env(0, 1, 0, 46010, ""), 1);   // no editor: cancelled, nothing stored
    TwcFtpSettings probe;
    EXPECT_EQ(TwcFTP_LoadSettings(probe), -10);
    TwcFTP_SetWindows([&](TwcFtpSettings& s) {
        s = {server().url(), server().user(), "in", server().password()};
        return true;
    }, {}, {});
    EXPECT_EQ(TwcFTP_Env(0, 1, 0, 46010, ""), 0);
    ASSERT_EQ(TwcFTP_LoadSettings(probe), 0);
    EXPECT_EQ(probe.url, server().url());
    EXPECT_EQ(probe.password, server().password());
    EXPECT_EQ(card(1), 0);
}

} // namespace

} // namespace twcftp_test
