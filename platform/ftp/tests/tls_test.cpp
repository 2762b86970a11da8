// TLS against a real server (vsftpd with a certificate made at start): protection when offered,
// the refusals, protected data connections that resume the control session, and the user's
// answer about a self-signed certificate kept per server and certificate.
#include "platform/ftp/session.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/ftp/trust.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace kv::ftp::tls {
namespace {

namespace fs = std::filesystem;

using testing::VsftpdOptions;
using testing::VsftpdServer;

// A private KELVARA_HOME for the kept answers.
class TempHome {
public:
    TempHome()
    {
        char tmpl[] = "/tmp/kv-ftp-tls-XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        const char* old = std::getenv("KELVARA_HOME");
        m_old = old ? old : "";
        m_had = old != nullptr;
        ::setenv("KELVARA_HOME", m_dir.c_str(), 1);
    }
    ~TempHome()
    {
        if (m_had)
            ::setenv("KELVARA_HOME", m_old.c_str(), 1);
        else
            ::unsetenv("KELVARA_HOME");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path dir() const { return m_dir; }

private:
    fs::path m_dir;
    std::string m_old;
    bool m_had = false;
};

SessionOptions trusting(int* asked = nullptr, CertificateQuestion* seen = nullptr)
{
    SessionOptions o;
    o.trustCertificate = [asked, seen](const CertificateQuestion& q) {
        if (asked)
            ++*asked;
        if (seen)
            *seen = q;
        return true;
    };
    return o;
}

TEST(FtpTlsTest, PolicyAgainstServersWithAndWithoutTls)
{
    TempHome home;
    struct Case {
        const char* name;
        bool serverTls;
        TlsPolicy policy;
        bool trustAnswer; // what the question is answered
        bool ask;         // whether there is anyone to ask
        int expect;       // 0: opens
        bool secure;
    };
    const Case cases[] = {
        {"plain server, TLS when offered", false, TlsPolicy::WhenOffered, true, true, 0, false},
        {"plain server, TLS required", false, TlsPolicy::Required, true, true, kErrTlsRefused, false},
        {"TLS server, TLS when offered", true, TlsPolicy::WhenOffered, true, true, 0, true},
        {"TLS server, TLS off", true, TlsPolicy::Off, true, true, 0, false},
        {"TLS server, certificate refused", true, TlsPolicy::WhenOffered, false, true, kErrTls, false},
        {"TLS server, nobody to ask", true, TlsPolicy::Required, true, false, kErrTls, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VsftpdOptions o;
        o.tls = c.serverTls;
        VsftpdServer server(o);
        KV_START_VSFTPD_OR_SKIP(server);
        SessionOptions so;
        so.tls = c.policy;
        if (c.ask)
            so.trustCertificate = [&](const CertificateQuestion&) { return c.trustAnswer; };
        Session s(so);
        const auto st = s.open(server.host(), server.port(), server.user(), server.password());
        if (c.expect) {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().code, c.expect) << st.error().message;
            EXPECT_FALSE(s.isOpen());
            // A refusal happens before the password is ever sent.
            EXPECT_EQ(server.log().find("\"PASS"), std::string::npos) << server.log();
            continue;
        }
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(s.secure(), c.secure);
        EXPECT_TRUE(s.list());
    }
}

TEST(FtpTlsTest, ForcedTlsServerCarriesFilesBothWaysAndAsksAboutItsCertificate)
{
    TempHome home;
    VsftpdOptions o;
    o.forceTls = true;
    VsftpdServer server(o);
    KV_START_VSFTPD_OR_SKIP(server);
    int asked = 0;
    CertificateQuestion q;
    Session s(trusting(&asked, &q));
    ASSERT_TRUE(s.open(server.host(), server.port(), server.user(), server.password()));
    ASSERT_TRUE(s.secure());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(q.fingerprint, server.certificateFingerprint());
    EXPECT_EQ(q.host, server.host());
    EXPECT_EQ(q.port, server.port());
    // The reason is put to the person in their language: this server's certificate signs itself.
    EXPECT_EQ(q.reason, "自己署名の証明書です");

    // Large enough for several TLS records each way; three transfers, each on a new data
    // connection that must resume the control session.
    std::string payload;
    for (int i = 0; payload.size() < 300000; ++i)
        payload += "line " + std::to_string(i) + "\r\n";
    std::size_t off = 0;
    auto stored = s.store("big.txt", [&](char* buf, std::size_t size) -> long {
        const std::size_t n = std::min(size, payload.size() - off);
        std::copy_n(payload.data() + off, n, buf);
        off += n;
        return static_cast<long>(n);
    });
    ASSERT_TRUE(stored) << stored.error().message;
    std::ifstream in(server.root() / "big.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), payload);

    std::string back;
    auto got = s.retrieve("big.txt", [&](const char* p, std::size_t n) {
        back.append(p, n);
        return true;
    });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(back, payload);
    // Listings one after another: each data connection must leave the session resumable.
    for (int i = 0; i < 4; ++i) {
        auto listing = s.list();
        ASSERT_TRUE(listing) << i << ": " << listing.error().message;
        EXPECT_NE(listing->find("big.txt"), std::string::npos);
    }
}

TEST(FtpTlsTest, ForcedTlsServerRefusesALoginInTheClear)
{
    VsftpdOptions o;
    o.forceTls = true;
    VsftpdServer server(o);
    KV_START_VSFTPD_OR_SKIP(server);
    SessionOptions so;
    so.tls = TlsPolicy::Off;
    Session s(so);
    const auto st = s.open(server.host(), server.port(), server.user(), server.password());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, kErrLogin);
}

TEST(FtpTlsTest, TheAnswerAboutASelfSignedCertificateIsAskedOnceAndKept)
{
    TempHome home;
    VsftpdOptions o;
    o.tls = true;
    VsftpdServer server(o);
    KV_START_VSFTPD_OR_SKIP(server);
    int asked = 0;
    bool answer = true;
    auto ask = [&](const CertificateQuestion&) {
        ++asked;
        return answer;
    };
    for (int round = 0; round < 2; ++round) {
        SessionOptions so;
        so.trustCertificate = certificateTrust(ask);
        Session s(so);
        ASSERT_TRUE(s.open(server.host(), server.port(), server.user(), server.password()));
        EXPECT_TRUE(s.secure());
    }
    EXPECT_EQ(asked, 1);
    const fs::path store = home.dir() / "config" / "ftp-certificates";
    struct stat st {};
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another certificate on the same server is asked about again; a refusal is kept too, and
    // a run with nobody to ask takes the kept answer.
    VsftpdServer renewed(o);
    KV_START_VSFTPD_OR_SKIP(renewed);
    CertificateQuestion q{renewed.host(), server.port(), renewed.certificateFingerprint(), "CN=127.0.0.1", "self-signed", {}};
    EXPECT_FALSE(keptCertificateAnswer(q));
    answer = false;
    EXPECT_FALSE(certificateTrust(ask)(q));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(certificateTrust(nullptr)(q));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(keptCertificateAnswer(q), std::optional<bool>(false));
    q.fingerprint = server.certificateFingerprint();
    EXPECT_TRUE(certificateTrust(nullptr)(q));
}

// A certificate other than the one the user trusted last time for the server is asked about with
// both fingerprints. No refuses it with a message naming both, before anything of the log-in is
// sent; Yes (the certificate was renewed) connects, and the new certificate is the trusted one.
TEST(FtpTlsTest, ACertificateChangedSinceTheLastConnectionIsAskedAboutWithBothFingerprints)
{
    TempHome home;
    VsftpdOptions o;
    o.tls = true;
    VsftpdServer server(o);
    KV_START_VSFTPD_OR_SKIP(server);
    const std::string earlier = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
    ASSERT_TRUE(keepCertificateAnswer({server.host(), server.port(), earlier, "CN=old", "self-signed", {}}, true));
    std::vector<CertificateQuestion> asked;
    bool answer = false;
    const auto ask = [&](const CertificateQuestion& q) {
        asked.push_back(q);
        return answer;
    };
    {
        SessionOptions so;
        so.trustCertificate = certificateTrust(ask);
        Session s(so);
        const auto st = s.open(server.host(), server.port(), server.user(), server.password());
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code, kErrTls);
        EXPECT_NE(st.error().message.find("証明書が前回の接続から変わっています"), std::string::npos) << st.error().message;
        EXPECT_NE(st.error().message.find(earlier), std::string::npos) << st.error().message;
        EXPECT_NE(st.error().message.find(server.certificateFingerprint()), std::string::npos) << st.error().message;
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].previousFingerprint, earlier);
        EXPECT_EQ(asked[0].fingerprint, server.certificateFingerprint());
        EXPECT_EQ(server.log().find("\"PASS"), std::string::npos) << server.log();
    }
    // No is not kept for a changed certificate: the next connection asks again, and Yes is kept.
    answer = true;
    for (int round = 0; round < 2; ++round) {
        SessionOptions so;
        so.trustCertificate = certificateTrust(ask);
        Session s(so);
        ASSERT_TRUE(s.open(server.host(), server.port(), server.user(), server.password())) << round;
    }
    EXPECT_EQ(asked.size(), 2u) << "the renewed certificate is asked about once";
    EXPECT_EQ(trustedFingerprint(server.host(), server.port()), server.certificateFingerprint());
}

// A server once reached with TLS is remembered; when it later refuses AUTH TLS it is used in the
// clear only when the user says so, and without anyone to ask it is not used at all.
TEST(FtpTlsTest, AServerOnceSeenWithTlsIsNotUsedInTheClearWithoutAsking)
{
    TempHome home;
    {
        VsftpdOptions o;
        o.tls = true;
        VsftpdServer tls(o);
        KV_START_VSFTPD_OR_SKIP(tls);
        Session s(trusting());
        ASSERT_TRUE(s.open(tls.host(), tls.port(), tls.user(), tls.password()));
        EXPECT_TRUE(tlsSeen(tls.host(), tls.port()));
    }
    VsftpdServer plain;
    KV_START_VSFTPD_OR_SKIP(plain);
    EXPECT_FALSE(tlsSeen(plain.host(), plain.port()));
    ASSERT_TRUE(noteTlsSeen(plain.host(), plain.port())) << "as if it had taken TLS before";
    struct Case {
        const char* name;
        bool ask, answer;
        bool opens;
    };
    const Case cases[] = {{"nobody to ask", false, false, false}, {"the user says no", true, false, false},
                          {"the user says yes", true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        SessionOptions so;
        if (c.ask)
            so.clearAfterTls = [&](const std::string& host, std::uint16_t port) {
                ++asked;
                EXPECT_EQ(host, plain.host());
                EXPECT_EQ(port, plain.port());
                return c.answer;
            };
        Session s(so);
        const auto st = s.open(plain.host(), plain.port(), plain.user(), plain.password());
        EXPECT_EQ(asked, c.ask ? 1 : 0);
        if (!c.opens) {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().code, kErrTlsRefused);
            EXPECT_EQ(plain.log().find("\"PASS"), std::string::npos) << plain.log();
            continue;
        }
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_FALSE(s.secure());
    }
}

} // namespace
} // namespace kv::ftp::tls
