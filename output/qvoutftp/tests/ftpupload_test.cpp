// The upload routine against a real FTP server on 127.0.0.1: what arrives on the server's disk,
// and the result of each way a batch can fail.
#include "output/qvoutftp/ftpupload.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/ftp/trust.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ftpupload_test {

namespace fs = std::filesystem;
using namespace kv::ftpupload;

namespace {

// Runs upload() against a local vsftpd server and compares the files on the server's disk, the
// result code and the failure text with what was asked. The FtpUpload fixture adds a scratch
// folder for local files to the server fixture and builds the Server record. Two derived fixtures
// change only the server's options, to refuse writing or to insist on TLS. The TLS tests also set
// answers that are kept per server, so each takes its own back after the upload.
std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

class FtpUpload : public kv::ftp::testing::VsftpdTest {
protected:
    void SetUp() override
    {
        VsftpdTest::SetUp();
        // The base SetUp can skip the test or fail; m_local then stays empty, and TearDown takes
        // that as nothing to remove.
        if (IsSkipped() || HasFatalFailure())
            return;
        char dir[] = "/tmp/ftpuploadXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_local = dir;
    }
    void TearDown() override
    {
        if (!m_local.empty())
            fs::remove_all(m_local);
        VsftpdTest::TearDown();
    }
    Server serverAt(const std::string& folder)
    {
        // Five seconds bound the wait for a connection. The empty trustCertificate leaves an
        // unverified certificate to the user's kept answer, which the self-signed test relies on.
        return {server().url(folder), server().user(), server().password(), 5, {}};
    }
    fs::path m_local;
};

TEST_F(FtpUpload, FilesAndFoldersArriveAsTheyAre)
{
    std::string binary;
    // Multiplying by 7 runs through all 256 byte values in each block of 256, and i >> 8 makes
    // neighbouring blocks differ: byte 1 is 7, byte 257 is (1799 ^ 1) & 0xFF = 6. Swapped blocks
    // therefore show.
    for (int i = 0; i < 70000; ++i)
        binary += static_cast<char>((i * 7) ^ (i >> 8));
    // Mixed line ends would change in a text-mode transfer, so they show that the file is sent as
    // binary.
    binary += "\r\n\n\r";
    writeAll(m_local / "page 1.tif", binary);
    const std::string html = "<html>索引</html>\n";
    writeAll(m_local / "索引.htm", html);
    writeAll(m_local / "doc.files/p1.jpg", "jpeg bytes");
    writeAll(m_local / "doc.files/sub/#odd%name?.txt", "odd");

    uint64_t last = 0, total = 0;
    std::string detail;
    const Result r = upload(serverAt("site/new folder"),
                            {{(m_local / "page 1.tif").string(), ""},
                             {(m_local / "索引.htm").string(), "index.htm"},
                             {(m_local / "doc.files").string(), ""}},
                            [&](uint64_t done, uint64_t all, const std::string&) {
                                EXPECT_GE(done, last) << "progress never goes back";
                                last = done;
                                total = all;
                                return true;
                            },
                            &detail);
    ASSERT_EQ(r, Result::Ok) << detail;
    const fs::path root = server().root() / "site/new folder";
    EXPECT_EQ(readAll(root / "page 1.tif"), binary) << "binary, byte for byte";
    EXPECT_EQ(readAll(root / "index.htm"), html);
    EXPECT_EQ(readAll(root / "doc.files/p1.jpg"), "jpeg bytes");
    EXPECT_EQ(readAll(root / "doc.files/sub/#odd%name?.txt"), "odd");
    // With the UTF-8 text this is 70004 + 20 + 10 + 3 = 70037 bytes: the total covers the files
    // inside the folder too, not just the listed items.
    EXPECT_EQ(total, binary.size() + html.size() + 10 + 3);
    EXPECT_EQ(last, total);
}

TEST_F(FtpUpload, FailuresHaveTheirOwnResults)
{
    writeAll(m_local / "a.txt", std::string(300000, 'a'));
    const std::vector<Item> one{{(m_local / "a.txt").string(), ""}};

    Server wrong = serverAt("");
    wrong.password = "not-the-password-1234";
    std::string detail;
    EXPECT_EQ(upload(wrong, one, {}, &detail), Result::LoginRefused);
    EXPECT_EQ(detail.find("not-the-password-1234"), std::string::npos) << detail;
    EXPECT_EQ(server().log().find("not-the-password-1234"), std::string::npos);

    // A port nobody listens on: bound, then closed.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address has port 0, so the system picks a free port; getsockname writes it back into a,
    // and closing the socket leaves that port without a listener.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    close(s);
    Server closed = serverAt("");
    closed.url = "ftp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    EXPECT_EQ(upload(closed, one), Result::Unreachable);

    // Cancel on the first report: the batch stops and the second file is never sent.
    writeAll(m_local / "b.txt", "b");
    EXPECT_EQ(upload(serverAt("c"), {{(m_local / "a.txt").string(), ""}, {(m_local / "b.txt").string(), ""}},
                     [](uint64_t, uint64_t, const std::string&) { return false; }),
              Result::Cancelled);
    EXPECT_FALSE(fs::exists(server().root() / "c/b.txt"));

    // A missing local file fails before anything is sent.
    EXPECT_EQ(upload(serverAt("m"), {{(m_local / "b.txt").string(), ""}, {(m_local / "gone.txt").string(), ""}}),
              Result::TransferFailed);
    // b.txt is readable and comes first in the list, so its absence shows that the local files are
    // looked at before the first one is stored.
    EXPECT_FALSE(fs::exists(server().root() / "m/b.txt"));

    EXPECT_EQ(upload({"http://127.0.0.1/", "u", "p", 15, {}}, one), Result::BadSettings);
    EXPECT_EQ(upload(serverAt(""), {}), Result::Ok) << "an empty batch only logs in";
    // The wrong password still fails with nothing to send, which proves that the empty batch
    // really logs in.
    EXPECT_EQ(upload(wrong, {}), Result::LoginRefused);
}

class ReadOnlyFtpUpload : public FtpUpload {
protected:
    kv::ftp::testing::VsftpdOptions options() const override
    {
        kv::ftp::testing::VsftpdOptions o;
        o.writable = false;
        return o;
    }
};

TEST_F(ReadOnlyFtpUpload, RefusedStoreIsATransferFailure)
{
    writeAll(m_local / "a.txt", "a");
    std::string detail;
    EXPECT_EQ(upload(serverAt(""), {{(m_local / "a.txt").string(), ""}}, {}, &detail), Result::TransferFailed)
        << detail;
}

} // namespace

} // namespace ftpupload_test

namespace ftpupload_test {
namespace {

// A server that speaks only TLS, with a self-signed certificate: refused until the user's kept
// answer trusts it, then files arrive over protected connections.
class TlsFtpUpload : public FtpUpload {
protected:
    kv::ftp::testing::VsftpdOptions options() const override
    {
        kv::ftp::testing::VsftpdOptions o;
        o.forceTls = true;
        return o;
    }
};

TEST_F(TlsFtpUpload, SelfSignedServerNeedsTheKeptAnswer)
{
    writeAll(m_local / "a.txt", "sealed");
    std::string detail;
    EXPECT_EQ(upload(serverAt(""), {{(m_local / "a.txt").string(), ""}}, {}, &detail), Result::Unreachable);
    EXPECT_FALSE(fs::exists(server().root() / "a.txt"));

    // The answer is kept for this server and certificate, so host, port and fingerprint must be
    // the ones upload() meets when it connects.
    kv::ftp::CertificateQuestion q{server().host(), server().port(), server().certificateFingerprint(), "", "", {}};
    ASSERT_TRUE(kv::ftp::keepCertificateAnswer(q, true));
    EXPECT_EQ(upload(serverAt(""), {{(m_local / "a.txt").string(), ""}}, {}, &detail), Result::Ok) << detail;
    std::ifstream in(server().root() / "a.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "sealed");
    // Turns the kept answer back to a refusal, so that the trust does not outlast the test.
    kv::ftp::keepCertificateAnswer(q, false);
}

TEST_F(FtpUpload, RequiredTlsOnAPlainServerIsRefusedBeforeTheLogin)
{
    writeAll(m_local / "a.txt", "clear");
    ASSERT_TRUE(kv::ftp::setTlsRequired(server().host(), server().port(), true));
    std::string detail;
    EXPECT_EQ(upload(serverAt(""), {{(m_local / "a.txt").string(), ""}}, {}, &detail), Result::Unreachable);
    // Cleared right after the upload, since the requirement is kept per server and not per upload.
    kv::ftp::setTlsRequired(server().host(), server().port(), false);
    EXPECT_NE(detail.find("TLS"), std::string::npos) << detail;
    EXPECT_FALSE(fs::exists(server().root() / "a.txt"));
    // No PASS command in the server's log: the password was never sent over the unprotected
    // connection.
    EXPECT_EQ(server().log().find("\"PASS"), std::string::npos);
}

} // namespace
} // namespace ftpupload_test
