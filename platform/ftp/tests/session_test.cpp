// The FTP session against a scripted server on a loopback socket: what goes over the wire byte
// for byte, log-in and connection failures, passive data connections, name encodings.
#include "platform/base/testing/loopback.h"
#include "platform/ftp/component.h"
#include "platform/ftp/listing.h"
#include "platform/ftp/session.h"
#include "platform/ftp/testing/scriptedserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::ftp {
namespace {

using testing::ScriptedServer;
using testing::ServerConfig;

std::vector<std::string> tail(const std::vector<std::string>& v, std::size_t from)
{
    return std::vector<std::string>(v.begin() + static_cast<long>(std::min(from, v.size())), v.end());
}

Status put(Session& s, const std::string& path, const std::string& content, bool append = false)
{
    std::size_t off = 0;
    return s.store(path, [&](char* buf, std::size_t size) -> long {
        std::size_t n = std::min(size, content.size() - off);
        std::copy_n(content.data() + off, n, buf);
        off += n;
        return static_cast<long>(n);
    }, append);
}

Expected<std::string> get(Session& s, const std::string& path)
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

TEST(FtpSessionTest, CommandsGoOutByteForByte)
{
    ScriptedServer server;
    server.addFolder("/www");
    std::vector<std::string> logged;
    SessionOptions opt;
    opt.log = [&](std::string_view l) { logged.emplace_back(l); };
    Session s(opt);
    ASSERT_TRUE(s.open("127.0.0.1", server.port(), "alice", "secret"));
    EXPECT_TRUE(s.utf8());
    EXPECT_EQ(s.system(), "UNIX Type: L8");
    ASSERT_TRUE(s.cwd("/www"));
    EXPECT_EQ(s.pwd().value_or(""), "/www");
    ASSERT_TRUE(put(s, "a.txt", "hello"));
    ASSERT_TRUE(put(s, "a.txt", " world", true));
    EXPECT_EQ(get(s, "/www/a.txt").value_or(""), "hello world");
    ASSERT_TRUE(s.mkd("sub"));
    ASSERT_TRUE(s.rename("a.txt", "sub/b.txt"));
    ASSERT_TRUE(s.dele("sub/b.txt"));
    ASSERT_TRUE(s.rmd("sub"));
    ASSERT_TRUE(s.noop());
    s.close();
    // TLS is asked for first; this server does not offer it, so the session goes on in the clear.
    const std::vector<std::string> expected = {
        "AUTH TLS", "USER alice", "PASS secret", "SYST", "FEAT", "OPTS UTF8 ON", "TYPE I", "CWD /www", "PWD",
        "EPSV", "STOR a.txt", "EPSV", "APPE a.txt", "EPSV", "RETR /www/a.txt", "MKD sub",
        "RNFR a.txt", "RNTO sub/b.txt", "DELE sub/b.txt", "RMD sub", "NOOP", "QUIT"};
    EXPECT_EQ(server.commands(), expected);
    EXPECT_FALSE(server.hasFolder("/www/sub"));
    // The log holds the exchange but never the password.
    for (const auto& l : logged)
        EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    EXPECT_NE(std::find(logged.begin(), logged.end(), "PASS ****"), logged.end());
}

TEST(FtpSessionTest, ConnectionAndLoginFailures)
{
    {
        ScriptedServer server;
        Session s;
        auto st = s.open("127.0.0.1", server.port(), "alice", "wrong");
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code, kErrLogin);
        EXPECT_FALSE(s.isOpen());
    }
    {
        // A port nobody listens on: refused at once, not after the time-out.
        const int closed = kv::testing::freeLoopbackPort();
        ASSERT_NE(closed, 0);
        SessionOptions opt;
        opt.connectTimeoutMs = 60000;
        Session s(opt);
        auto st = s.open("127.0.0.1", std::uint16_t(closed), "alice", "secret");
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code, kErrConnect);
    }
    {
        // A listener that never greets: the wait ends with a time-out, pumping all along.
        ServerConfig cfg;
        cfg.silent = true;
        ScriptedServer server(cfg);
        int pumps = 0;
        SessionOptions opt;
        opt.replyTimeoutMs = 300;
        opt.pump = [&] { ++pumps; };
        Session s(opt);
        auto st = s.open("127.0.0.1", server.port(), "alice", "secret");
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code, kErrTimeout);
        EXPECT_GE(pumps, 2);
    }
    {
        ServerConfig cfg;
        cfg.silent = true;
        ScriptedServer server(cfg);
        SessionOptions opt;
        opt.cancelled = [] { return true; };
        Session s(opt);
        auto st = s.open("127.0.0.1", server.port(), "alice", "secret");
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code, kErrCancelled);
    }
}

TEST(FtpSessionTest, AnonymousAndMultiLineGreeting)
{
    ServerConfig cfg;
    cfg.anonymous = true;
    cfg.multiLineGreeting = true;
    ScriptedServer server(cfg);
    Session s;
    ASSERT_TRUE(s.open("127.0.0.1", server.port(), "", ""));
    auto cmds = server.commands();
    ASSERT_GE(cmds.size(), 3u);
    EXPECT_EQ(cmds[0], "AUTH TLS");
    EXPECT_EQ(cmds[1], "USER anonymous");
    EXPECT_EQ(cmds[2], "PASS anonymous@");
}

TEST(FtpSessionTest, DataConnectionGoesToTheControlPeer)
{
    // EPSV first; a server that refuses it is asked with PASV, whose address (a NATed server's
    // inner one, here) is never used: the data connection goes to the control peer.
    for (bool refuseEpsv : {false, true}) {
        SCOPED_TRACE(refuseEpsv);
        ServerConfig cfg;
        cfg.pasvAddress = "127,0,0,2"; // the server's listener is bound to 127.0.0.1 only
        cfg.refuseEpsv = refuseEpsv;
        ScriptedServer server(cfg);
        server.addFile("/f.bin", std::string(300000, 'x'));
        Session s;
        ASSERT_TRUE(s.open("127.0.0.1", server.port(), "alice", "secret"));
        auto data = get(s, "/f.bin");
        ASSERT_TRUE(data);
        EXPECT_EQ(data->size(), 300000u);
        EXPECT_EQ(server.lastDataPeer(), "127.0.0.1");
        auto cmds = server.commands();
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "PASV"), refuseEpsv ? 1 : 0);
        ASSERT_TRUE(put(s, "/up.bin", "up"));
        EXPECT_EQ(server.file("/up.bin"), "up");
    }
}

TEST(FtpSessionTest, ArgumentsWithLineBreaksAreNotSent)
{
    ScriptedServer server;
    Session s;
    ASSERT_TRUE(s.open("127.0.0.1", server.port(), "alice", "secret"));
    const std::size_t before = server.commands().size();
    const std::string bad[] = {"a\r\nDELE x", "a\nb", std::string("a\0b", 3), "a\r"};
    for (const auto& arg : bad) {
        EXPECT_EQ(s.dele(arg).error().code, kErrBadArgument);
        EXPECT_EQ(s.cwd(arg).error().code, kErrBadArgument);
        EXPECT_EQ(s.rename("ok", arg).error().code, kErrBadArgument);
        EXPECT_EQ(put(s, arg, "x").error().code, kErrBadArgument);
        EXPECT_EQ(get(s, arg).error().code, kErrBadArgument);
    }
    ASSERT_TRUE(s.noop());
    EXPECT_EQ(tail(server.commands(), before), std::vector<std::string>{"NOOP"});
    Session t;
    EXPECT_EQ(t.open("127.0.0.1", server.port(), "alice", "se\r\ncret").error().code, kErrBadArgument);
}

TEST(FtpSessionTest, NamesInTheServersEncoding)
{
    const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC.txt"; // 日本.txt
    const std::string cp932 = "\x93\xFA\x96\x7B.txt";
    const std::string eucjp = "\xC6\xFC\xCB\xDC.txt";
    {
        // No UTF8 feature: new names go out in CP932, and no OPTS is sent.
        ServerConfig cfg;
        cfg.utf8Feature = false;
        ScriptedServer server(cfg);
        Session s;
        ASSERT_TRUE(s.open("127.0.0.1", server.port(), "alice", "secret"));
        EXPECT_FALSE(s.utf8());
        auto wire = s.encodeName(nihongo);
        ASSERT_TRUE(wire);
        EXPECT_EQ(*wire, cp932);
        ASSERT_TRUE(put(s, "/" + *wire, "a"));
        EXPECT_TRUE(server.hasFile("/" + cp932));
        for (const auto& c : server.commands())
            EXPECT_NE(c.rfind("OPTS", 0), 0u) << c;
    }
    {
        // Names as listed (CP932, EUC-JP, UTF-8 bytes) show decoded and fetch by their bytes.
        ScriptedServer server;
        server.addFile("/" + cp932, "sjis");
        server.addFile("/" + eucjp, "euc");
        server.addFile("/" + nihongo, "utf8");
        Session s;
        ASSERT_TRUE(s.open("127.0.0.1", server.port(), "alice", "secret"));
        EXPECT_EQ(s.encodeName(nihongo).value_or(""), nihongo);
        auto body = s.list();
        ASSERT_TRUE(body);
        auto entries = parseListing(*body, CivilDate{2024, 6, 1});
        ASSERT_EQ(entries.size(), 3u);
        for (const auto& e : entries) {
            EXPECT_EQ(e.name, nihongo) << e.rawName;
            EXPECT_EQ(get(s, "/" + e.rawName).value_or(""), server.file("/" + e.rawName));
        }
    }
}

TEST(FtpSessionTest, RefusedTransfersAndFailingSink)
{
    ScriptedServer server;
    server.addFile("/f", std::string(100000, 'y'));
    Session s;
    ASSERT_TRUE(s.open("127.0.0.1", server.port(), "alice", "secret"));
    EXPECT_EQ(get(s, "/missing").error().code, kErrRefused);
    EXPECT_EQ(put(s, "/nofolder/x", "x").error().code, kErrRefused);
    auto st = s.retrieve("/f", [](const char*, std::size_t) { return false; });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, kErrLocalFile);
    // The session is still usable after the abort.
    ASSERT_TRUE(s.noop());
    EXPECT_EQ(get(s, "/f").value_or("").size(), 100000u);
}

// A window thread that transfers must stay served however fast the bytes go: its キャンセル is a
// click that only a pump delivers. Here the sink and the source are slower than the loopback, so
// the data socket always has bytes (or room) and the session never has to wait on it. The click
// comes with the fourth pump; it must end the transfer, and the session must go on.
TEST(FtpSessionTest, ATransferThatNeverWaitsStillServesTheWindow)
{
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        ScriptedServer server;
        const std::size_t total = 24u << 20;
        server.addFile("/big.bin", std::string(total, 'k'));
        std::vector<Clock::time_point> pumps;
        bool clicked = false;
        SessionOptions opt;
        opt.pump = [&] {
            pumps.push_back(Clock::now());
            if (pumps.size() == 4)
                clicked = true;
        };
        opt.cancelled = [&] { return clicked; };
        Session s(opt);
        ASSERT_TRUE(s.open("127.0.0.1", server.port(), "alice", "secret"));
        pumps.clear();
        std::size_t carried = 0;
        const auto start = Clock::now();
        Status st;
        if (upload) {
            st = s.store("/up.bin", [&](char* buf, std::size_t size) -> long {
                const std::size_t n = std::min({size, std::size_t(64 << 10), total - carried});
                std::memset(buf, 'u', n);
                carried += n;
                // Paced by the bytes, not the calls: the transfer lasts about 1.5 s whatever
                // block size the session or a loaded machine makes of it.
                std::this_thread::sleep_for(std::chrono::microseconds(n / 16));
                return long(n);
            });
        } else {
            st = s.retrieve("/big.bin", [&](const char*, std::size_t n) {
                carried += n;
                std::this_thread::sleep_for(std::chrono::microseconds(n / 16));
                return true;
            });
        }
        ASSERT_FALSE(st) << "the click ends the transfer";
        EXPECT_EQ(st.error().code, kErrCancelled);
        EXPECT_LT(carried, total);
        ASSERT_GE(pumps.size(), 4u);
        auto last = start;
        for (const auto& p : pumps) {
            EXPECT_LT(p - last, 400ms) << "the window went unserved";
            last = p;
        }
        // The abort left the control connection in step for the next command.
        clicked = false;
        EXPECT_TRUE(s.noop());
    }
}

// A component's cancel is asked as it stands at the moment, not as it stood when the connection
// was made: the client sets it for one command. A server that stalls in the middle of a download
// is left at the click, and the old local file stays.
TEST(FtpComponentTest, CancelSetAfterConnectingEndsAStalledDownload)
{
    using namespace std::chrono_literals;
    ServerConfig cfg;
    cfg.holdRetrAfter = 4096;
    ScriptedServer server(cfg);
    server.addFile("/big.bin", std::string(1 << 20, 'n'));
    const auto dir = std::filesystem::temp_directory_path() / ("kvftpcancel" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto target = dir / "big.bin";
    {
        std::ofstream(target) << "old";
    }
    FtpComponent ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = server.port();
    ftp.UserID = "alice";
    ftp.Password = "secret";
    int pumps = 0;
    bool clicked = false;
    ftp.pump = [&] {
        if (++pumps == 5)
            clicked = true;
    };
    ASSERT_TRUE(ftp.Connect());
    ftp.cancelled = [&] { return clicked; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ftp.Download("/big.bin", target.string()));
    EXPECT_TRUE(clicked);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the stalled download ends at the click";
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 1u) << "no work file is left";
    EXPECT_TRUE(ftp.Connected());
    std::filesystem::remove_all(dir);
}

// A folder is listed with "-a" for its hidden entries; a server that refuses the option is asked
// again with a plain LIST, and an explicit argument goes out as given.
TEST(FtpSessionTest, ListAsksForHiddenEntriesAndFallsBack)
{
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        ServerConfig cfg;
        cfg.refuseListOptions = refuse;
        ScriptedServer server(cfg);
        server.addFile("/.htaccess", "x");
        Session s;
        ASSERT_TRUE(s.open("127.0.0.1", server.port(), "alice", "secret"));
        auto body = s.list();
        ASSERT_TRUE(body) << body.error().message;
        EXPECT_NE(body->find(".htaccess"), std::string::npos);
        std::vector<std::string> lists;
        for (const auto& c : server.commands())
            if (c.starts_with("LIST"))
                lists.push_back(c);
        const std::vector<std::string> expected =
            refuse ? std::vector<std::string>{"LIST -a", "LIST"} : std::vector<std::string>{"LIST -a"};
        EXPECT_EQ(lists, expected);
        ASSERT_TRUE(s.list("/"));
        EXPECT_EQ(server.commands().back(), "LIST /");
    }
}

} // namespace
} // namespace kv::ftp
