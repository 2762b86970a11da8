// The FTP layers against a real server (vsftpd, started per test on its own port and folder):
// log-in answers, a read-only server, the server's log, every tree operation checked on the
// server's disk, names in the three encodings, and the WinInet calls over it.
#include "platform/com/winerror.h"
#include "platform/ftp/listing.h"
#include "platform/ftp/session.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/ftp/wininet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

// Its own namespace: the unity build joins this file with the scripted-server tests.
namespace kv::ftp::realserver {
namespace {

namespace fs = std::filesystem;

using testing::VsftpdOptions;
using testing::VsftpdServer;

bool acceptsConnections(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

TEST(VsftpdLoginTest, RightAndWrongCredentials)
{
    struct Case {
        const char* name;
        bool anonymous;
        const char* user;     // nullptr: the server's own user name
        const char* password; // nullptr: the server's own password
        int expect;           // 0: logged in, else the session's error code
    };
    const Case cases[] = {
        {"own user and password", false, nullptr, nullptr, 0},
        {"wrong password", false, nullptr, "not-it", kErrLogin},
        {"empty password", false, nullptr, "", kErrLogin},
        {"unknown user", false, "alice", nullptr, kErrLogin},
        {"anonymous, any password", true, nullptr, "someone@example.org", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VsftpdOptions o;
        o.anonymous = c.anonymous;
        VsftpdServer server(o);
        KV_START_VSFTPD_OR_SKIP(server);
        Session s;
        const auto st = s.open(server.host(), server.port(), c.user ? c.user : server.user(),
                               c.password ? c.password : server.password());
        if (c.expect == 0) {
            ASSERT_TRUE(st) << st.error().message;
            auto pwd = s.pwd();
            ASSERT_TRUE(pwd);
            EXPECT_EQ(*pwd, server.serverPath());
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().code, c.expect) << st.error().message;
            EXPECT_FALSE(s.isOpen());
        }
    }
}

// The test server's passive ports lie outside the ports this machine gives outgoing connections.
// A client on the same machine holds the port of each closed upload connection for a minute
// (TIME_WAIT); a window among those ports filled on a long run of uploads, and vsftpd, finding no
// free port after a few tries, ended the session ("500 OOPS: vsf_sysutil_bind").
TEST(VsftpdLoginTest, PassivePortsLieOutsideTheOutgoingPorts)
{
    VsftpdServer server;
    KV_START_VSFTPD_OR_SKIP(server);
    unsigned low = 0, high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    if (low == 0)
        GTEST_SKIP() << "no ip_local_port_range";
    std::map<std::string, unsigned> ports;
    std::ifstream conf(server.root().parent_path() / "vsftpd.conf");
    for (std::string line; std::getline(conf, line);)
        if (const auto eq = line.find('='); eq != std::string::npos && line.rfind("pasv_m", 0) == 0)
            ports[line.substr(0, eq)] = static_cast<unsigned>(std::stoul(line.substr(eq + 1)));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_LE(ports["pasv_min_port"], ports["pasv_max_port"]);
    EXPECT_TRUE(ports["pasv_max_port"] < low || ports["pasv_min_port"] > high)
        << ports["pasv_min_port"] << "-" << ports["pasv_max_port"] << " within " << low << "-" << high;
}

TEST(VsftpdLoginTest, ReadOnlyServerRefusesStoreAndStopEndsIt)
{
    VsftpdOptions o;
    o.writable = false;
    VsftpdServer server(o);
    KV_START_VSFTPD_OR_SKIP(server);
    std::ofstream(server.root() / "kept.txt") << "old";
    Session s;
    ASSERT_TRUE(s.open(server.host(), server.port(), server.user(), server.password()));
    const std::string body = "new";
    bool given = false;
    const auto st = s.store(server.serverPath("kept.txt"), [&](char* buf, std::size_t) -> long {
        if (given)
            return 0;
        given = true;
        std::copy(body.begin(), body.end(), buf);
        return static_cast<long>(body.size());
    });
    EXPECT_FALSE(st);
    EXPECT_EQ(st.error().code, kErrRefused);
    std::ifstream in(server.root() / "kept.txt");
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "old");
    // The server's log names what was asked; the password never appears in it.
    const std::string log = server.log();
    EXPECT_NE(log.find("STOR " + server.serverPath("kept.txt")), std::string::npos) << log;
    EXPECT_EQ(log.find("PASS " + server.password()), std::string::npos) << log;

    const auto port = server.port();
    const auto root = server.root();
    server.stop();
    EXPECT_FALSE(acceptsConnections(port));
    EXPECT_FALSE(std::filesystem::exists(root));
}

// A folder's listing asks for hidden entries, "." and ".." among them.
std::vector<ListEntry> withoutDots(std::vector<ListEntry> entries)
{
    std::erase_if(entries, [](const ListEntry& e) { return e.rawName == "." || e.rawName == ".."; });
    return entries;
}

std::string readDisk(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeDisk(const fs::path& p, std::string_view bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

Status storeBytes(Session& s, const std::string& path, std::string_view bytes, bool append = false)
{
    std::size_t off = 0;
    return s.store(path, [&](char* buf, std::size_t size) -> long {
        const std::size_t n = std::min(size, bytes.size() - off);
        std::copy_n(bytes.data() + off, n, buf);
        off += n;
        return static_cast<long>(n);
    }, append);
}

Expected<std::string> fetchBytes(Session& s, const std::string& path)
{
    std::string out;
    auto st = s.retrieve(path, [&](const char* p, std::size_t n) {
        out.append(p, n);
        return true;
    });
    if (!st)
        return fail(st.error().code, st.error().message);
    return out;
}

// Every byte value, CR LF and lone LF/CR among them, over several socket buffers: a transfer
// that is not binary end to end, or loses a block, shows in the comparison.
std::string awkwardBytes()
{
    std::string b;
    for (int round = 0; b.size() < 300000; ++round) {
        for (int v = 0; v < 256; ++v)
            b.push_back(static_cast<char>(v));
        b += round % 2 ? "\r\n" : "\n\r";
    }
    return b;
}

struct RealServerTest : testing::VsftpdTest {
    Session session;
    // The server converts line ends in ASCII mode, so a transfer not made in binary shows.
    VsftpdOptions options() const override
    {
        VsftpdOptions o;
        o.extraConfig = {"ascii_upload_enable=YES", "ascii_download_enable=YES"};
        return o;
    }
    void SetUp() override
    {
        VsftpdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const auto st = session.open(server().host(), server().port(), server().user(), server().password());
        ASSERT_TRUE(st) << st.error().message;
    }
    std::string at(std::string_view relative) { return server().serverPath(relative); }
    fs::path disk(std::string_view relative) { return server().root() / relative; }
};

TEST_F(RealServerTest, TreeOperationsLandOnTheServersDisk)
{
    const std::string bytes = awkwardBytes();
    ASSERT_TRUE(session.mkd(at("up")));
    EXPECT_TRUE(fs::is_directory(disk("up")));
    EXPECT_EQ(session.mkd(at("up")).error().code, kErrRefused); // exists

    ASSERT_TRUE(storeBytes(session, at("up/data.bin"), bytes));
    EXPECT_EQ(readDisk(disk("up/data.bin")), bytes);
    EXPECT_EQ(fetchBytes(session, at("up/data.bin")).value_or(""), bytes);
    ASSERT_TRUE(storeBytes(session, at("up/data.bin"), "tail\r\n", /*append*/ true));
    EXPECT_EQ(readDisk(disk("up/data.bin")), bytes + "tail\r\n");
    // A store over an existing file replaces it whole.
    ASSERT_TRUE(storeBytes(session, at("up/data.bin"), "short"));
    EXPECT_EQ(readDisk(disk("up/data.bin")), "short");

    // The listing, parsed: the file with its size, the folder as a folder, the hidden file too.
    fs::create_directory(disk("up/sub"));
    writeDisk(disk("up/.htaccess"), "deny");
    ASSERT_TRUE(session.cwd(at("up")));
    const auto body = session.list();
    ASSERT_TRUE(body);
    const auto entries = withoutDots(parseListing(*body, localToday()));
    ASSERT_EQ(entries.size(), 3u) << *body;
    for (const auto& e : entries) {
        SCOPED_TRACE(e.rawName);
        if (e.rawName == ".htaccess") {
            EXPECT_EQ(e.size, 4u);
        } else if (e.rawName == "data.bin") {
            EXPECT_EQ(e.kind, EntryKind::File);
            EXPECT_EQ(e.size, 5u);
        } else {
            EXPECT_EQ(e.rawName, "sub");
            EXPECT_EQ(e.kind, EntryKind::Folder);
        }
    }
    EXPECT_EQ(session.pwd().value_or(""), at("up"));

    ASSERT_TRUE(session.rename(at("up/data.bin"), at("up/sub/moved.bin")));
    EXPECT_FALSE(fs::exists(disk("up/data.bin")));
    EXPECT_EQ(readDisk(disk("up/sub/moved.bin")), "short");
    EXPECT_EQ(session.rename(at("up/gone.bin"), at("up/x.bin")).error().code, kErrRefused);

    EXPECT_EQ(session.rmd(at("up/sub")).error().code, kErrRefused); // not empty
    ASSERT_TRUE(session.dele(at("up/sub/moved.bin")));
    ASSERT_TRUE(session.rmd(at("up/sub")));
    EXPECT_FALSE(fs::exists(disk("up/sub")));
    EXPECT_EQ(session.dele(at("up/sub/moved.bin")).error().code, kErrRefused);

    // A refused fetch hands the sink nothing; the session goes on.
    bool called = false;
    const auto st = session.retrieve(at("missing.bin"), [&](const char*, std::size_t) { return called = true; });
    EXPECT_EQ(st.error().code, kErrRefused);
    EXPECT_FALSE(called);
    EXPECT_TRUE(session.noop());
}

TEST_F(RealServerTest, NamesInEveryEncodingListAndFetchByTheirBytes)
{
    const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC.txt"; // 日本.txt in UTF-8
    const std::string cp932 = "\x93\xFA\x96\x7B.txt";
    const std::string eucjp = "\xC6\xFC\xCB\xDC.txt";
    fs::create_directory(disk("names"));
    for (const auto* raw : {&nihongo, &cp932, &eucjp})
        writeDisk(disk("names/" + *raw), "content of " + *raw);
    ASSERT_TRUE(session.cwd(at("names")));
    const auto body = session.list();
    ASSERT_TRUE(body);
    const auto entries = withoutDots(parseListing(*body, localToday()));
    ASSERT_EQ(entries.size(), 3u) << *body;
    for (const auto& e : entries) {
        SCOPED_TRACE(e.rawName);
        EXPECT_EQ(e.name, nihongo);
        EXPECT_FALSE(e.unsafe);
        EXPECT_EQ(fetchBytes(session, at("names/" + e.rawName)).value_or("?"), "content of " + e.rawName);
    }

    // This server announces no UTF8 feature: a new name goes out in CP932, and lands so on disk.
    EXPECT_FALSE(session.utf8());
    const auto wire = session.encodeName("\xE6\x96\xB0.txt"); // 新.txt
    ASSERT_TRUE(wire);
    ASSERT_TRUE(storeBytes(session, at(*wire), "new"));
    EXPECT_EQ(readDisk(disk("\x90\x56.txt")), "new");
}

// The WinInet calls over the real server: a local file up and back compared byte for byte, a
// failed get keeping the old file, finds, APPE, and a refused log-in.
TEST_F(RealServerTest, WinInetCallsCarryFilesWhole)
{
    const fs::path local = server().root().parent_path() / "local";
    fs::create_directory(local);
    const std::string bytes = awkwardBytes();
    writeDisk(local / "src.bin", bytes);
    writeDisk(local / "kept.bin", "old");

    HINTERNET inet = InternetOpenA("Ostrel-FTPconnect", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET conn = InternetConnectA(inet, server().host().c_str(), server().port(), server().user().c_str(),
                                      server().password().c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    ASSERT_NE(conn, 0u);
    ASSERT_TRUE(FtpCreateDirectoryA(conn, at("w").c_str()));
    ASSERT_TRUE(FtpPutFileA(conn, (local / "src.bin").c_str(), at("w/put.bin").c_str(), FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(readDisk(disk("w/put.bin")), bytes);
    ASSERT_TRUE(FtpGetFileA(conn, at("w/put.bin").c_str(), (local / "back.bin").c_str(), FALSE, 0,
                            FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(readDisk(local / "back.bin"), bytes);

    EXPECT_FALSE(FtpGetFileA(conn, at("w/missing.bin").c_str(), (local / "kept.bin").c_str(), FALSE, 0,
                             FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(readDisk(local / "kept.bin"), "old");
    EXPECT_FALSE(fs::exists(disk("w/missing.bin")));

    EXPECT_TRUE(kv::ftp::appendServerFile(conn, at("w/log.txt").c_str(), "a\r\n"));
    EXPECT_TRUE(kv::ftp::appendServerFile(conn, at("w/log.txt").c_str(), "b\r\n"));
    EXPECT_EQ(readDisk(disk("w/log.txt")), "a\r\nb\r\n");

    ASSERT_TRUE(FtpSetCurrentDirectoryA(conn, at("w").c_str()));
    WIN32_FIND_DATAA fd{};
    HINTERNET find = FtpFindFirstFileA(conn, "*.*", &fd, 0, 0);
    ASSERT_NE(find, 0u) << GetLastError();
    std::map<std::string, DWORD> found;
    do
        if (std::string_view(fd.cFileName) != "." && std::string_view(fd.cFileName) != "..")
            found[fd.cFileName] = fd.nFileSizeLow;
    while (InternetFindNextFileA(find, &fd));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_EQ(found, (std::map<std::string, DWORD>{{"log.txt", 6}, {"put.bin", DWORD(bytes.size())}}));
    InternetCloseHandle(find);

    ASSERT_TRUE(FtpRenameFileA(conn, at("w/put.bin").c_str(), at("w/renamed.bin").c_str()));
    ASSERT_TRUE(FtpDeleteFileA(conn, at("w/renamed.bin").c_str()));
    ASSERT_TRUE(FtpDeleteFileA(conn, at("w/log.txt").c_str()));
    ASSERT_TRUE(FtpRemoveDirectoryA(conn, at("w").c_str()));
    EXPECT_FALSE(fs::exists(disk("w")));
    InternetCloseHandle(conn);

    EXPECT_EQ(InternetConnectA(inet, server().host().c_str(), server().port(), server().user().c_str(), "wrong",
                               INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0),
              0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_LOGIN_FAILURE));
    InternetCloseHandle(inet);
}

} // namespace
} // namespace kv::ftp::realserver
