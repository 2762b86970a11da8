// The FTP session against a real server (vsftpd, started per test on its own port and folder):
// log-in answers, a read-only server, and the server's log.
#include "platform/ftp/session.h"
#include "platform/ftp/testing/vsftpd_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace kv::ftp {
namespace {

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

} // namespace
} // namespace kv::ftp
