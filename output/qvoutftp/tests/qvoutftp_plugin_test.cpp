// The FTP output plug-in through the output plug-in manager, against vsftpd on 127.0.0.1: its
// stored and per-session settings, the upload of its list, and the code of each failure.
#include "companions/kvmanout/outplugin.h"
#include "output/qvoutftp/ftpscramble.h"
#include "output/qvoutftp/qvoutftp.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/com/module.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/secrets/testing/storeprobe.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qvoutftp_plugin_test {

namespace fs = std::filesystem;
using kv::ui::mfc::Dialog;
using kv::ui::mfc::testing::MfcDriver;

namespace {

// Drives the FTP plug-in the way a host program does: through kvmanout.so, loaded from the build's
// bin folder, with each plug-in command wrapped in a relay record. The fixture starts from an
// empty home folder, finds the plug-in by its kind, and has helpers that open plug-in sessions and
// read their settings and last error. Dialogs are answered by a handler that must be set before
// the command that shows the dialog, as that command returns only when the dialog is closed. The
// checks then read the server's disk, the configuration files and the log.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using kv::secrets::testing::storeRuns;

std::string storeHolds(const std::string& server, const std::string& user)
{
    return kv::secrets::testing::outsideLookup("ftp-publishing", server, user);
}

class FtpPlugin : public kv::ftp::testing::VsftpdTest {
protected:
    void SetUp() override
    {
        // Without the private store the password must take the file, whatever bus the machine has.
        if (!storeRuns())
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        char home[] = "/tmp/qvoutftpXXXXXX";
        ASSERT_NE(mkdtemp(home), nullptr);
        m_home = home;
        // Set before the manager and the plug-in are loaded, so that their settings, password file
        // and log go to this test's folder and each test begins with no server set.
        setenv("KELVARA_HOME", home, 1);
        VsftpdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const fs::path bin = fs::path(std::getenv("KV_BINARY_DIR")) / "bin";
        m_manager = LoadLibraryA((bin / "kvmanout.so").c_str());
        ASSERT_NE(m_manager, 0u);
        m_entry = reinterpret_cast<ManOutputPluginProc>(GetProcAddress(m_manager, "ManOutputPlugin"));
        KVMAN_OPEN open{};
        std::strcpy(open.caller, "test");
        ASSERT_EQ(m_entry(KVMAN_CMD_OPEN, 0, &open), 1);
        m_session = open.handle;
        // Plug-in numbers start at 1. m_number takes the one whose kind is OUT_KIND_FTP; it stays
        // 0 when there is none, and the check after the loop fails.
        for (int n = 1; n <= open.pluginCount; ++n) {
            KVMAN_INFO info{};
            info.number = n;
            ASSERT_EQ(m_entry(KVMAN_CMD_INFO, m_session, &info), 1);
            if (info.plugin.info.kind == OUT_KIND_FTP)
                m_number = n;
        }
        ASSERT_GT(m_number, 0) << "the manager finds the FTP plug-in (kind 30)";
    }
    // The session is closed while the library is still loaded, then the library goes, then the
    // server and last the home folder. The null checks cover a SetUp that stopped early.
    void TearDown() override
    {
        if (m_entry)
            m_entry(KVMAN_CMD_CLOSE, m_session, nullptr);
        if (m_manager)
            FreeLibrary(m_manager);
        VsftpdTest::TearDown();
        fs::remove_all(m_home);
    }
    // Two handles are in play: m_session is the manager's, handle is the plug-in session's own,
    // and m_number tells the manager which plug-in gets the command. The answer is the manager's
    // return value, 1 on success.
    int relay(int command, int handle, void* param)
    {
        OUT_RELAY r{m_number, command, handle, param};
        return m_entry(KVMAN_CMD_RELAY, m_session, &r);
    }
    // Gives 0 when the plug-in refuses, so a caller can test the handle. The plug-in session does
    // not exist yet, hence the 0 passed as its handle.
    int open()
    {
        OUT_OPENPARAM rec{};
        std::strcpy(rec.caller, "Kelvara Pro Veduriz");
        rec.errorDisplay = 1;
        return relay(OUT_CMD_OPEN, 0, &rec) == 1 ? rec.handle : 0;
    }
    int32_t lastError(int handle)
    {
        int32_t code = 0;
        EXPECT_EQ(relay(OUT_CMD_GETLASTERROR, handle, &code), 1);
        return code;
    }
    fs::path file(const std::string& name, const std::string& bytes)
    {
        const fs::path p = m_home / "files" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    FTP_SETTING setting(int handle)
    {
        FTP_SETTING s{};
        EXPECT_EQ(relay(FTP_CMD_GETSETTING, handle, &s), 1);
        return s;
    }

    fs::path m_home;
    HMODULE m_manager = 0;
    ManOutputPluginProc m_entry = nullptr;
    int m_session = 0;
    int m_number = 0;
    MfcDriver m_driver;
};

TEST_F(FtpPlugin, StoredSettingsUploadAndSessionSettings)
{
    const std::string port = std::to_string(server().port());
    // Command 70: the user types the connection; it is stored, the password in the secret store
    // when one runs, else alone in a 0600 file.
    m_driver.onDialog(30701, [&](Dialog& d) {
        EXPECT_TRUE(m_driver.type(d, 1001, "ftp://127.0.0.1"));
        EXPECT_TRUE(m_driver.type(d, 1002, "pub/site"));
        EXPECT_TRUE(m_driver.type(d, 1003, server().user()));
        EXPECT_TRUE(m_driver.type(d, 1004, server().password()));
        EXPECT_TRUE(m_driver.type(d, 1005, port));
        EXPECT_TRUE(m_driver.press(d, IDOK));
    });
    const int h = open();
    ASSERT_NE(h, 0);
    OUT_DIALOGPARAM dialog{1, 0};
    // Runs the dialog handler above to its end before it returns, so the files can be checked
    // right after.
    ASSERT_EQ(relay(OUT_CMD_DIALOG, h, &dialog), 1);
    struct stat st {};
    ASSERT_EQ(stat(kv::paths::configDir().c_str(), &st), 0);
    const fs::path secret = kv::paths::configDir() / "qvoutftp.password";
    // The file must exist in both cases: with a running secret store it is there but without the
    // password, otherwise it holds the password and nothing else.
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (storeRuns()) {
        EXPECT_EQ(slurp(secret).find(server().password()), std::string::npos);
        EXPECT_EQ(storeHolds("ftp://127.0.0.1", server().user()), server().password());
    } else {
        EXPECT_EQ(slurp(secret), server().password());
    }
    EXPECT_EQ(slurp(kv::registry::hiveFile(kv::registry::Hive::CurrentUser)).find(server().password()),
              std::string::npos)
        << "the settings store never holds the password";

    // A new session gives the stored settings (1110) and uploads its list with them.
    const int h2 = open();
    FTP_SETTING s = setting(h2);
    EXPECT_STREQ(s.server, "ftp://127.0.0.1");
    EXPECT_STREQ(s.folder, "pub/site");
    EXPECT_EQ(s.port, server().port());
    // The same password scrambles to the same text, so the expected form can be made here instead
    // of unscrambling the record.
    EXPECT_EQ(std::string(s.password), kv::ftpscramble::Scrambled(server().password()))
        << "the record carries the password scrambled";
    ASSERT_EQ(relay(OUT_CMD_CLEARLIST, h2, nullptr), 1);
    const fs::path page = file("title001.bmp", std::string(5000, '\x7f'));
    ASSERT_EQ(relay(OUT_CMD_ADDFILE, h2, (void*)page.c_str()), 1);
    file("doc.files/p1.tif", "tif");
    FTP_FOLDERS folders{};
    // One of the five entries is set and the rest are empty. The folder arrives under its own name
    // below pub/site, with p1.tif inside.
    std::strcpy(folders.folder[0], (m_home / "files/doc.files").c_str());
    ASSERT_EQ(relay(FTP_CMD_ADDFOLDERS, h2, &folders), 1);
    FTP_MODE mode{{0, 1}};
    EXPECT_EQ(relay(FTP_CMD_SETMODE, h2, &mode), 1);
    // lastError runs only when the check fails, because the streamed message is evaluated only
    // then.
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, h2, nullptr), 1) << std::hex << lastError(h2);
    EXPECT_EQ(slurp(server().root() / "pub/site/title001.bmp"), std::string(5000, '\x7f'));
    EXPECT_EQ(slurp(server().root() / "pub/site/doc.files/p1.tif"), "tif");

    // 1120 replaces the settings of that session only: a wrong password is refused with its code.
    s.direct = 1;
    std::strcpy(s.password, kv::ftpscramble::Scrambled("wrong-password-77").c_str());
    // A folder of its own lets the later check show that nothing was made on the server when the
    // log-in failed.
    std::strcpy(s.folder, "other");
    ASSERT_EQ(relay(FTP_CMD_SETSETTING, h2, &s), 1);
    EXPECT_EQ(relay(OUT_CMD_EXECUTE, h2, nullptr), 0);
    EXPECT_EQ(lastError(h2), FTP_ERR_LOGIN);
    EXPECT_FALSE(fs::exists(server().root() / "other"));
    // A fresh session reads the stored settings again, while h2 goes on with the replaced ones.
    EXPECT_EQ(std::string(setting(open()).password), kv::ftpscramble::Scrambled(server().password()))
        << "nothing stored by 1120";

    // A closed port.
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len), 0);
    close(sock);
    // These are still h2's replaced settings, with the wrong password and the folder "other"; only
    // the port changes. The code is FTP_ERR_UNREACHABLE and not FTP_ERR_LOGIN because no
    // connection is made and the password is never tried.
    s = setting(h2);
    s.port = ntohs(a.sin_port);
    ASSERT_EQ(relay(FTP_CMD_SETSETTING, h2, &s), 1);
    EXPECT_EQ(relay(OUT_CMD_EXECUTE, h2, nullptr), 0);
    EXPECT_EQ(lastError(h2), FTP_ERR_UNREACHABLE);

    // The plug-in's log holds the last failure, and no password. (The server's own log is not
    // checked: vsftpd records an anonymous log-in's password as the caller's mail address.)
    const std::string log = slurp(kv::paths::stateDir() / "qvoutftp.log");
    EXPECT_NE(log.find("ftpExecute"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-password-77"), std::string::npos);
    EXPECT_EQ(log.find(server().password()), std::string::npos);
}

TEST_F(FtpPlugin, UploadFormIsAskedAndCancelGivesItsCode)
{
    const int h = open();
    ASSERT_NE(h, 0);
    FTP_CHOICE offer{};
    std::strcpy(offer.title, "report");
    offer.pageTotal = 3;
    offer.fixed1 = offer.firstNumber = offer.fixed2 = 1;
    offer.fixed3 = 3;
    offer.choiceCount = 5;
    offer.chosen = 1;
    const char* names[] = {"BMP", "TIF", "JPG", "HTML", "TIF multi"};
    for (int i = 0; i < 5; ++i)
        std::strcpy(offer.choices[i].name, names[i]);
    ASSERT_EQ(relay(FTP_CMD_SETCHOICE, h, &offer), 1);

    m_driver.onDialog(30702, [&](Dialog& d) { EXPECT_TRUE(m_driver.press(d, IDCANCEL)); });
    EXPECT_EQ(relay(FTP_CMD_ASKCHOICE, h, nullptr), 0);
    EXPECT_EQ(lastError(h), OUT_ERR_CANCEL);

    m_driver.onDialog(30702, [&](Dialog& d) {
        EXPECT_TRUE(m_driver.type(d, 1011, "site"));
        EXPECT_TRUE(m_driver.type(d, 1012, "5"));
        // The list index counts from 0 and chosen from 1: index 4 is the fifth form, "TIF multi",
        // and comes back as chosen 5.
        EXPECT_TRUE(m_driver.choose(d, 1013, 4));
        EXPECT_TRUE(m_driver.press(d, IDOK));
    });
    ASSERT_EQ(relay(FTP_CMD_ASKCHOICE, h, nullptr), 1);
    FTP_CHOICE got{};
    ASSERT_EQ(relay(FTP_CMD_GETCHOICE, h, &got), 1);
    EXPECT_STREQ(got.title, "site");
    EXPECT_EQ(got.firstNumber, 5);
    EXPECT_EQ(got.chosen, 5);
    EXPECT_EQ(got.pageTotal, 3);

    // Without a server nothing is sent.
    const fs::path f = file("a.txt", "a");
    ASSERT_EQ(relay(OUT_CMD_ADDFILE, h, (void*)f.c_str()), 1);
    // This test never ran the settings dialog and its home folder is new, so no server is stored
    // and the command fails with its own code.
    EXPECT_EQ(relay(OUT_CMD_EXECUTE, h, nullptr), 0);
    EXPECT_EQ(lastError(h), FTP_ERR_NOSERVER);
}

} // namespace

} // namespace qvoutftp_plugin_test
