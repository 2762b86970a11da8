#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/ftp/trust.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace kv::ftp::testing {

namespace fs = std::filesystem;

namespace {

std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A port nobody listens on right now (the system's pick for port 0). Another program may take it
// before vsftpd binds it; start() then tries again with a new one.
std::uint16_t freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Connects to the port and reads the greeting: true when it holds `banner` (so the answer comes
// from our vsftpd, not from another program that took the port meanwhile).
bool greets(std::uint16_t port, const std::string& banner)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        pollfd p{fd, POLLIN, 0};
        char buffer[256];
        while (got.find('\n') == std::string::npos && ::poll(&p, 1, 2000) > 0) {
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return got.rfind("220", 0) == 0 && got.find(banner) != std::string::npos;
}

// A self-signed certificate for 127.0.0.1 and its key, as PEM files; its SHA-256 fingerprint.
std::string makeCertificate(const fs::path& certFile, const fs::path& keyFile, std::string* error)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    std::string print;
    if (key && cert) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device{}() & 0x7fffffff));
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        if (X509_sign(cert, key, EVP_sha256()) > 0) {
            std::FILE* c = std::fopen(certFile.c_str(), "w");
            std::FILE* k = std::fopen(keyFile.c_str(), "w");
            const bool written = c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
            if (c)
                std::fclose(c);
            if (k)
                std::fclose(k);
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            if (written && X509_digest(cert, EVP_sha256(), md, &len)) {
                static const char* hex = "0123456789ABCDEF";
                for (unsigned i = 0; i < len; ++i) {
                    if (i)
                        print += ':';
                    print += hex[md[i] >> 4];
                    print += hex[md[i] & 15];
                }
            }
        }
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    if (print.empty() && error)
        *error = "cannot make a test certificate";
    return print;
}

} // namespace

VsftpdServer::VsftpdServer(VsftpdOptions options)
    : m_options(std::move(options))
{
}

VsftpdServer::~VsftpdServer() { stop(); }

std::string VsftpdServer::program()
{
    std::string p = kv::process::findProgram("vsftpd");
    if (p.empty() && ::access("/usr/sbin/vsftpd", X_OK) == 0)
        p = "/usr/sbin/vsftpd";
    return p;
}

std::string VsftpdServer::serverPath(std::string_view relative) const
{
    std::string p = m_root.string();
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    if (!relative.empty())
        p.append("/").append(relative);
    return p;
}

std::string VsftpdServer::url(std::string_view relative) const
{
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    return "ftp://" + host() + ":" + std::to_string(m_port) + "/" + std::string(relative);
}

std::string VsftpdServer::log() const { return readWhole(m_dir / "vsftpd.log"); }

namespace {

// The first port of a window of 1000 passive ports at a random spot below the system's ports for
// outgoing connections (/proc/sys/net/ipv4/ip_local_port_range), or above them when they leave
// no room below.
unsigned passiveWindowStart(std::mt19937& random)
{
    constexpr unsigned kWindow = 1000, kLowest = 10000, kHighest = 65535;
    unsigned low = 32768, high = 60999;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range)
        range >> low >> high;
    if (low >= kLowest + 2 * kWindow)
        return kLowest + static_cast<unsigned>(random() % (low - kWindow - kLowest));
    if (high + 2 * kWindow <= kHighest)
        return high + 1 + static_cast<unsigned>(random() % (kHighest - kWindow - high));
    return 40000 + static_cast<unsigned>(random() % 9000);
}

} // namespace

bool VsftpdServer::writeConfig(std::string* error)
{
    if (m_options.tls || m_options.forceTls) {
        m_fingerprint = makeCertificate(m_dir / "cert.pem", m_dir / "key.pem", error);
        if (m_fingerprint.empty())
            return false;
    }
    // Passive ports from a window of its own near a random spot; vsftpd tries another port of
    // the window when one is taken, but only a few: then it ends the session ("500 OOPS:
    // vsf_sysutil_bind"). The window lies outside the system's range of ports for outgoing
    // connections: every upload's data connection of a client on this machine holds its port
    // for a minute after it closed (TIME_WAIT), and a long run of uploads filled a window among
    // those ports until the server could bind none.
    static thread_local std::mt19937 random{std::random_device{}()};
    const unsigned pasvMin = passiveWindowStart(random);
    const std::string yes = "YES", no = "NO";
    std::ofstream c(m_dir / "vsftpd.conf", std::ios::trunc);
    c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_port << "\n"
      << "background=NO\n"
      << "run_as_launching_user=YES\n"
      << "ftpd_banner=" << m_dir.filename().string() << " ready\n"
      // Log-in: anonymous names only (see the header); the password list checks the password.
      << "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=NO\n"
      << "secure_email_list_enable=" << (m_options.anonymous ? no : yes) << "\n"
      << "email_password_file=" << (m_dir / "passwords").string() << "\n"
      << "anon_root=" << m_root.string() << "\n"
      << "delay_failed_login=0\ndelay_successful_login=0\n"
      << "write_enable=" << (m_options.writable ? yes : no) << "\n"
      << "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
      << "anon_world_readable_only=NO\nanon_umask=022\n"
      // Passive data connections on loopback; active (PORT) stays allowed but not from port 20.
      << "pasv_enable=YES\npasv_min_port=" << pasvMin << "\npasv_max_port=" << pasvMin + 999 << "\n"
      << "port_enable=YES\nconnect_from_port_20=NO\n"
      // Containers: no seccomp filter, no new namespaces per session.
      << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
      << "secure_chroot_dir=" << (m_dir / "empty").string() << "\n"
      << "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\nsyslog_enable=NO\n"
      << "vsftpd_log_file=" << (m_dir / "vsftpd.log").string() << "\n"
      << "dirmessage_enable=NO\ntcp_wrappers=NO\nuse_localtime=NO\n"
      << "idle_session_timeout=120\ndata_connection_timeout=60\n";
    if (!m_fingerprint.empty()) {
        const std::string force = m_options.forceTls ? yes : no;
        c << "ssl_enable=YES\nallow_anon_ssl=YES\n"
          << "rsa_cert_file=" << (m_dir / "cert.pem").string() << "\n"
          << "rsa_private_key_file=" << (m_dir / "key.pem").string() << "\n"
          << "force_anon_logins_ssl=" << force << "\nforce_anon_data_ssl=" << force << "\n"
          << "force_local_logins_ssl=NO\nforce_local_data_ssl=NO\n"
          << "require_ssl_reuse=YES\nssl_ciphers=HIGH\n";
    }
    for (const auto& line : m_options.extraConfig)
        c << line << "\n";
    c.close();
    std::ofstream(m_dir / "passwords", std::ios::trunc) << m_options.password << "\n";
    if (!c) {
        if (error)
            *error = "cannot write " + (m_dir / "vsftpd.conf").string();
        return false;
    }
    return true;
}

VsftpdServer::StartResult VsftpdServer::start(std::string* error)
{
    auto fail = [&](StartResult r, std::string why) {
        if (error)
            *error = std::move(why);
        return r;
    };
    const std::string vsftpd = program();
    if (vsftpd.empty())
        return fail(StartResult::Missing, "vsftpd is not installed (scripts/deps.sh installs it)");
    stop();

    std::string pattern = (fs::temp_directory_path() / "kv-vsftpd-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return fail(StartResult::Failed, "cannot make a temporary folder");
    m_dir = pattern;
    m_root = m_dir / "root";
    std::error_code ec;
    fs::create_directory(m_root, ec);
    fs::create_directory(m_dir / "empty", ec);

    std::string output;
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeLoopbackPort();
        if (m_port == 0 || !writeConfig(error))
            return StartResult::Failed;
        // A new server on this port: nothing kept about an earlier one holds for it.
        kv::ftp::forgetServer(host(), m_port);
        kv::process::StartOptions so;
        so.stdoutPath = (m_dir / "output.txt").string();
        so.stderrPath = so.stdoutPath;
        so.stdinPath = "/dev/null";
        // The server must not outlive a test program that crashes or is killed (a time-out): it is
        // started through setpriv so that the kernel ends it with its parent.
        std::vector<std::string> argv{vsftpd, (m_dir / "vsftpd.conf").string()};
        if (const std::string setpriv = kv::process::findProgram("setpriv"); !setpriv.empty())
            argv.insert(argv.begin(), {setpriv, "--pdeathsig", "KILL"});
        auto p = kv::process::start(argv, so);
        if (!p)
            return fail(StartResult::Failed, "cannot start " + vsftpd + ": " + p.error().message);
        m_process = std::move(*p);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!m_process.running())
                break;
            if (greets(m_port, m_dir.filename().string()))
                return StartResult::Started;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        output = readWhole(m_dir / "output.txt");
        m_process.terminate(500);
        m_process = {};
        // Someone else took the port between the pick and vsftpd's bind: pick another.
        if (output.find("bind") == std::string::npos)
            break;
    }
    return fail(StartResult::Failed, "vsftpd did not start: " + output);
}

void VsftpdServer::stop()
{
    if (m_process.valid()) {
        // Only the listener we started; its session processes end with it (vsftpd asks the kernel
        // to end them when their parent dies).
        m_process.terminate(1000);
        m_process = {};
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        m_dir.clear();
        m_root.clear();
    }
}

void VsftpdTest::SetUp()
{
    m_server = std::make_unique<VsftpdServer>(options());
    KV_START_VSFTPD_OR_SKIP(*m_server);
}

void VsftpdTest::TearDown()
{
    if (m_server)
        m_server->stop();
}

} // namespace kv::ftp::testing
