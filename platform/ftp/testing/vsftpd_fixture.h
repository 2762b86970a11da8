#pragma once
// A real FTP server for tests: vsftpd on 127.0.0.1, on a free port, serving a private folder the
// test fills and reads with ordinary file calls. Linked only by tests.
//
// How it runs, so that it works the same as root and as a normal user in a container: vsftpd
// runs as the user that starts it (run_as_launching_user), in its one-process mode, which knows
// only the anonymous log-in names "ftp" and "anonymous". A password is still checked: the server
// keeps a list of the accepted anonymous passwords (secure_email_list_enable), so a wrong password
// is refused with 530 as a real account's would be. No PAM, no system account, no file outside
// the fixture's own temporary folder is touched.
//
// The session starts in the private folder, but the server is not shut inside it (vsftpd refuses
// a writable chroot root for anonymous sessions, and a chroot needs root): PWD answers the
// folder's real path. Tests name server paths through serverPath() and never assume "/" is the
// private folder.
//
//   TEST_F(MyFtpTest, Stores) {            // struct MyFtpTest : kv::ftp::testing::VsftpdTest {};
//       session.open(server().host(), server().port(), server().user(), server().password());
//       ... server().root() / "a.txt" ...
//   }

#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::ftp::testing {

struct VsftpdOptions {
    // true: the user is "anonymous" and any password is let in. false: the user is "ftp" and
    // only `password` is let in.
    bool anonymous = false;
    std::string password = "kv-secret";
    bool writable = true;                 // store, make folders, rename, delete
    std::vector<std::string> extraConfig; // more "option=value" lines, e.g. "ascii_upload_enable=YES"
    // TLS (AUTH TLS) with a self-signed certificate for 127.0.0.1 made at start; `forceTls` also
    // refuses a log-in or transfer in the clear. Sessions must resume the control connection's
    // TLS session on data connections, as vsftpd asks by default.
    bool tls = false;
    bool forceTls = false;
};

class VsftpdServer {
public:
    enum class StartResult { Started, Missing, Failed };

    explicit VsftpdServer(VsftpdOptions options = {});
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    // The vsftpd program (PATH, then /usr/sbin), or empty when it is not installed.
    static std::string program();

    // Makes the private folder, writes the configuration, starts vsftpd and waits until it greets
    // a connection. On failure `error` says why (with the server's own output). The server ends
    // with the thread that started it (parent-death signal), so a test program that crashes
    // leaves no server behind: start it from the thread that outlives its use.
    StartResult start(std::string* error = nullptr);
    // Ends the server it started (by its process id) and removes the temporary folder.
    void stop();
    bool running() const { return m_process.valid(); }

    std::string host() const { return "127.0.0.1"; }
    std::uint16_t port() const { return m_port; }
    std::string user() const { return m_options.anonymous ? "anonymous" : "ftp"; }
    std::string password() const { return m_options.password; }

    // The served folder on the local disk; the session's starting folder.
    const std::filesystem::path& root() const { return m_root; }
    // The server path of `relative` (a path under the served folder, '/'-separated; empty: the
    // folder itself), as PWD and absolute CWD/STOR/RETR arguments name it.
    std::string serverPath(std::string_view relative = {}) const;
    // "ftp://127.0.0.1:port/relative", relative to the starting folder as URL paths are.
    std::string url(std::string_view relative = {}) const;

    // The certificate's SHA-256 fingerprint ("AB:CD:..."), when the server speaks TLS.
    const std::string& certificateFingerprint() const { return m_fingerprint; }

    // The server's log so far: every command and reply (the password masked) and the transfers.
    std::string log() const;

private:
    bool writeConfig(std::string* error);

    VsftpdOptions m_options;
    std::filesystem::path m_dir;   // the fixture's temporary folder
    std::filesystem::path m_root;  // m_dir / "root"
    std::uint16_t m_port = 0;
    std::string m_fingerprint;
    kv::process::Process m_process;
};

// A GoogleTest fixture with a started server; skips the test when vsftpd is not installed and
// fails it when vsftpd is there but does not start. Override options() for other settings.
class VsftpdTest : public ::testing::Test {
protected:
    virtual VsftpdOptions options() const { return {}; }
    void SetUp() override;
    void TearDown() override;

    VsftpdServer& server() { return *m_server; }

private:
    std::unique_ptr<VsftpdServer> m_server;
};

} // namespace kv::ftp::testing

// Starts `server` (a VsftpdServer) inside a test body or SetUp: skips when vsftpd is missing,
// fails when it does not start.
#define KV_START_VSFTPD_OR_SKIP(server)                                                                        \
    do {                                                                                                       \
        std::string kv_vsftpd_error_;                                                                          \
        switch ((server).start(&kv_vsftpd_error_)) {                                                           \
        case ::kv::ftp::testing::VsftpdServer::StartResult::Started: break;                                   \
        case ::kv::ftp::testing::VsftpdServer::StartResult::Missing: GTEST_SKIP() << kv_vsftpd_error_;        \
        case ::kv::ftp::testing::VsftpdServer::StartResult::Failed: FAIL() << kv_vsftpd_error_;               \
        }                                                                                                      \
    } while (false)
