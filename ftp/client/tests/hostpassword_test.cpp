// Where the FTP programs keep host passwords: in the desktop's secret store when one answers,
// else scrambled in the private host list. Both writers of the host list (the shell folder's and
// the client's) go through the same cases. The program runs twice: once without a session bus
// (the file), once on a private bus with a store of its own (KV_TEST_SECRET_STORE set).
#include "ftp/client/hostedit.h"
#include "ftp/client/startup.h"
#include "ftp/shellfolder/hostlist.h"
#include "platform/paths/paths.h"
#include "platform/secrets/secrets.h"
#include "platform/secrets/testing/storeprobe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

using kv::secrets::testing::storeRuns;

// A password with a blank, a comma and Japanese text: CP932 in the list, UTF-8 in the store.
const std::string kSecret = "Pa55 word,秘密の鍵";

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files under the settings home that hold `text` (any of its stored forms).
std::vector<std::string> filesHolding(const fs::path& home, const std::string& text)
{
    const std::string forms[] = {text, kvraftp::hostListStored(text), kvraftp::scramblePassword(kvraftp::hostListStored(text))};
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home))
        if (e.is_regular_file()) {
            const std::string body = slurp(e.path());
            for (const auto& f : forms)
                if (body.find(f) != std::string::npos) {
                    out.push_back(e.path().string());
                    break;
                }
        }
    return out;
}

// What the desktop's own tool finds in the store under the host list's attributes.
std::string storeHolds(const std::string& host, const std::string& user, const char* service = kvraftp::kHostListService)
{
    return kv::secrets::testing::outsideLookup(service, host, user);
}

fs::path hostFile() { return kv::paths::configDir() / "TavrinHost.csv"; }

std::string lineOf(const std::string& name)
{
    for (const auto& l : qvftp::readHostLines(hostFile()))
        if (qvftp::hostLineName(l) == name)
            return l;
    return {};
}

// One writer of the host list, as its program uses it.
struct Writer {
    const char* program;
    std::function<bool(const std::string& name, const std::string& user, const std::string& password)> save;
    std::function<bool(const std::string& from, const std::string& to)> rename;
    std::function<bool(const std::string& name)> remove;
    std::function<std::string(const std::string& name)> password;
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.program; }

std::string stored(const std::string& utf8) { return kvraftp::hostListStored(utf8); }

const Writer kShellFolder{
    "shell folder",
    [](const std::string& name, const std::string& user, const std::string& password) {
        FtpHostEntry e{};
        std::snprintf(e.address, sizeof e.address, "127.0.0.1");
        std::snprintf(e.initialFolder, sizeof e.initialFolder, "/");
        std::snprintf(e.user, sizeof e.user, "%s", stored(user).c_str());
        std::snprintf(e.password, sizeof e.password, "%s", stored(password).c_str());
        std::snprintf(e.port, sizeof e.port, "21");
        return WriteHostEntry(stored(name).c_str(), &e) == 1;
    },
    [](const std::string& from, const std::string& to) {
        FtpHostEntry e{};
        ReadHostEntry(stored(from).c_str(), &e);
        return RenameHostEntry(stored(from).c_str(), stored(to).c_str(), &e) == 1;
    },
    [](const std::string& name) { return DeleteHostEntry(stored(name).c_str()) == 1; },
    [](const std::string& name) {
        FtpHostEntry e{};
        ReadHostEntry(stored(name).c_str(), &e);
        return kvraftp::hostListText(e.password);
    },
};

const Writer kClient{
    "client",
    [](const std::string& name, const std::string& user, const std::string& password) {
        qvftp::ConnectInput in;
        in.name = name;
        in.address = "127.0.0.1";
        in.folder = "/";
        in.user = user;
        in.password = password;
        const bool exists = !lineOf(name).empty();
        return qvftp::hostInfoWrite(hostFile(), exists ? qvftp::HostWrite::Replace : qvftp::HostWrite::Append, name,
                                    qvftp::lineFromInput(in));
    },
    [](const std::string& from, const std::string& to) {
        qvftp::ConnectInput in = qvftp::inputFromLine(lineOf(from));
        in.name = to;
        return qvftp::hostInfoWrite(hostFile(), qvftp::HostWrite::Replace, from, qvftp::lineFromInput(in));
    },
    [](const std::string& name) { return qvftp::hostInfoWrite(hostFile(), qvftp::HostWrite::Delete, name, {}); },
    [](const std::string& name) { return qvftp::inputFromLine(lineOf(name)).password; },
};

class HostPasswords : public ::testing::TestWithParam<Writer> {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kv-hostpw-XXXXXX";
        m_home = ::mkdtemp(tmpl);
        ::setenv("KELVARA_HOME", m_home.c_str(), 1);
        if (!storeRuns()) {
            // No session bus: the test must not reach one of the machine's.
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::setenv("XDG_RUNTIME_DIR", m_home.c_str(), 1);
        }
    }
    void TearDown() override
    {
        // The store outlives the case's settings home: the next case starts from an empty one.
        if (storeRuns())
            kv::secrets::clear({kvraftp::kHostListService, {}, {}});
        fs::remove_all(m_home);
    }
    std::string field5(const std::string& name) { return std::string(kvraftp::hostLineField(lineOf(name), 4)); }

    fs::path m_home;
};

// Runs this program again, alone with the case that reads a host back: a restart of the
// programs finds the password where the first run left it.
int readInFreshProcess(const std::string& program, const std::string& name)
{
    ::setenv("KV_HOSTPW_FRESH_PROGRAM", program.c_str(), 1);
    ::setenv("KV_HOSTPW_FRESH_NAME", name.c_str(), 1);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=FreshProcess.ReadsThePasswordBack";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::unsetenv("KV_HOSTPW_FRESH_PROGRAM");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FreshProcess, ReadsThePasswordBack)
{
    const char* program = std::getenv("KV_HOSTPW_FRESH_PROGRAM");
    if (!program)
        GTEST_SKIP() << "started by HostPasswords cases only";
    const Writer& w = std::string(program) == kClient.program ? kClient : kShellFolder;
    EXPECT_EQ(w.password(std::getenv("KV_HOSTPW_FRESH_NAME")), kSecret);
}

TEST_P(HostPasswords, KeptInTheStoreWhenOneRunsElseScrambledInThePrivateFile)
{
    const Writer& w = GetParam();
    ASSERT_TRUE(w.save("社内サーバ", "ismaster", kSecret));
    EXPECT_EQ(w.password("社内サーバ"), kSecret);
    if (storeRuns()) {
        EXPECT_EQ(field5("社内サーバ"), kvraftp::kPasswordInStore);
        EXPECT_EQ(storeHolds("社内サーバ", "ismaster"), kSecret);
    } else {
        EXPECT_EQ(field5("社内サーバ"), kvraftp::scramblePassword(stored(kSecret)));
        EXPECT_EQ(fs::status(hostFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    // No file of the settings home holds the password in any form but the scramble of the
    // fallback, which the host list alone holds.
    const auto holders = filesHolding(m_home, kSecret);
    if (storeRuns()) {
        EXPECT_TRUE(holders.empty()) << holders.front();
    } else {
        EXPECT_EQ(holders, std::vector<std::string>{hostFile().string()});
    }
    EXPECT_EQ(readInFreshProcess(w.program, "社内サーバ"), 0);
}

TEST_P(HostPasswords, RenameMovesThePasswordAndDeleteTakesItAway)
{
    const Writer& w = GetParam();
    ASSERT_TRUE(w.save("old name", "ismaster", kSecret));
    ASSERT_TRUE(w.save("other", "guest", "other-pw"));
    ASSERT_TRUE(w.rename("old name", "新しい名前"));
    EXPECT_EQ(lineOf("old name"), "");
    EXPECT_EQ(w.password("新しい名前"), kSecret);
    EXPECT_EQ(w.password("other"), "other-pw");
    if (storeRuns()) {
        EXPECT_EQ(storeHolds("old name", "ismaster"), "");
        EXPECT_EQ(storeHolds("新しい名前", "ismaster"), kSecret);
    }
    // A new user name of the host: the password stored for the earlier one goes.
    ASSERT_TRUE(w.save("新しい名前", "admin", "admin-pw"));
    EXPECT_EQ(w.password("新しい名前"), "admin-pw");
    if (storeRuns()) {
        EXPECT_EQ(storeHolds("新しい名前", "ismaster"), "");
    }

    ASSERT_TRUE(w.remove("新しい名前"));
    EXPECT_EQ(lineOf("新しい名前"), "");
    EXPECT_EQ(w.password("other"), "other-pw");
    if (storeRuns()) {
        EXPECT_EQ(storeHolds("新しい名前", "admin"), "");
        EXPECT_EQ(storeHolds("other", "guest"), "other-pw");
    }
    // A password cleared in the dialog leaves nothing behind either.
    ASSERT_TRUE(w.save("other", "guest", ""));
    EXPECT_EQ(w.password("other"), "");
    EXPECT_EQ(field5("other"), "");
    if (storeRuns()) {
        EXPECT_EQ(storeHolds("other", "guest"), "");
    }
}

TEST_P(HostPasswords, AnOlderFileReadsAndMovesToTheStoreOnTheNextSave)
{
    const Writer& w = GetParam();
    // A list as earlier versions wrote it: scrambled passwords in the lines.
    FtpHostEntry e{};
    std::snprintf(e.address, sizeof e.address, "ftp.example.test");
    std::snprintf(e.initialFolder, sizeof e.initialFolder, "/");
    std::snprintf(e.user, sizeof e.user, "%s", stored("ユーザ").c_str());
    std::snprintf(e.password, sizeof e.password, "%s", stored(kSecret).c_str());
    std::snprintf(e.port, sizeof e.port, "21");
    std::string line;
    ASSERT_TRUE(kvraftp::buildHostLine(stored("古いホスト"), e, line));
    fs::create_directories(hostFile().parent_path());
    std::ofstream(hostFile(), std::ios::binary) << line << "\r\n";

    EXPECT_EQ(w.password("古いホスト"), kSecret);
    ASSERT_TRUE(w.save("another", "u", "pw2"));
    EXPECT_EQ(w.password("古いホスト"), kSecret);
    if (storeRuns()) {
        EXPECT_EQ(field5("古いホスト"), kvraftp::kPasswordInStore);
        EXPECT_EQ(storeHolds("古いホスト", "ユーザ"), kSecret);
        EXPECT_TRUE(filesHolding(m_home, kSecret).empty());
    } else {
        EXPECT_EQ(slurp(hostFile()).substr(0, line.size()), line) << "without a store the line stays as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, HostPasswords, ::testing::Values(kShellFolder, kClient),
                         [](const auto& info) { return std::string(info.param.program == kClient.program ? "Client" : "ShellFolder"); });

// The client's settings file remembers the last host with its password.
TEST(ClientSettingsPassword, TheSettingsFileHoldsNoPasswordWithAStore)
{
    char tmpl[] = "/tmp/kv-hostpw-ini-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    if (!storeRuns()) {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    }
    const fs::path ini = home / "QV_FTP.INI";
    qvftp::ClientSettings s;
    s.hst.name = "社内サーバ";
    s.hst.user = "ismaster";
    s.hst.password = kSecret;
    ASSERT_TRUE(s.write(ini));
    EXPECT_EQ(slurp(ini).find(kSecret), std::string::npos);
    EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    if (storeRuns()) {
        EXPECT_EQ(storeHolds("社内サーバ", "ismaster", "ftp-client"), kSecret);
    }
    qvftp::ClientSettings back;
    back.read(ini);
    EXPECT_EQ(back.hst.password, kSecret);

    // Another remembered host: one stored password, the newest.
    s.hst.name = "別のサーバ";
    s.hst.password = "second";
    ASSERT_TRUE(s.write(ini));
    back.read(ini);
    EXPECT_EQ(back.hst.password, "second");
    if (storeRuns()) {
        EXPECT_EQ(storeHolds("社内サーバ", "ismaster", "ftp-client"), "");
    }
    fs::remove_all(home);
}

} // namespace
