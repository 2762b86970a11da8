// The client's own socket and FTP components on loopback peers: a scripted FTP server on an
// ephemeral port (active data connections: it connects back to the PORT address), and plain
// listeners for the socket cases.
#include "ftp/client/starftp.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace qvftp;

namespace {

// Turns the event loop on the calling thread until done() holds or ms milliseconds pass. done() is
// asked before the clock, so a condition that already holds returns true without handling any
// event. A condition that is always false makes this a fixed wait during which late events still
// get delivered.
bool pumpUntil(const std::function<bool()>& done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        kv::ui::forms::doEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Binds with port 0, so the kernel picks a free port, which is handed back through `port`. The
// caller owns the returned descriptor and closes it.
int listenLoopback(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 4);
    // The chosen port is known only after bind, so it is read back from the socket.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

// Connects `s` to the listening socket `lfd` on `port`; the accepted end, or -1 when the
// connection did not come up.
int connectLoopback(TStarSocket& s, int lfd, std::uint16_t port)
{
    s.CreateSocket();
    s.SetAddress("127.0.0.1");
    s.SetPort(port);
    s.Connect();
    if (!pumpUntil([&] { return s.Connected; }))
        return -1;
    // The kernel completes the handshake from the listen backlog, so the client can be connected
    // before anybody accepts. That lets one thread play both ends, and this accept finds its
    // connection waiting.
    return ::accept(lfd, nullptr, nullptr);
}

// A scripted FTP server: canned replies by verb, active data connections for STOR.
struct Script {
    // The case tables fill this struct by position (greeting, replies, storEnd), so the order of
    // the fields is part of its use.
    std::string greeting = "220 ready\r\n";
    // A verb found here replaces the server's built-in answer. For STOR that also means no data
    // connection is opened. ABOR and QUIT are matched before this map is asked and keep their
    // fixed answers.
    std::map<std::string, std::string> replies; // verb -> reply text (CR LF included)
    // May hold several replies in one text, as in "426 closed" followed by "226 done", which then
    // reach the client together.
    std::string storEnd = "226 done\r\n";        // after the data connection's end
    bool resetAfterGreeting = false;              // the connection is reset after the greeting
};

// Runs on a thread of its own and serves one client at a time, while the test thread drives the
// component and its event loop. What the server saw is shared with the test under m_mutex and
// handed out as copies. Both loops poll for 50 ms at a time so that they notice m_stop soon.
class ScriptServer {
public:
    explicit ScriptServer(Script s) : m_script(std::move(s))
    {
        // Listening starts before the thread does, so port() is valid once the constructor
        // returns, and an early client simply waits in the backlog.
        m_listen = listenLoopback(m_port);
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptServer()
    {
        // The order matters: the flag and the shutdown end the loops, the join waits for them, and
        // only then is the descriptor closed. Closed earlier, its number could be reused while the
        // thread still polls it.
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    // Needs no lock, because the port is written before the thread starts and not changed
    // afterwards.
    std::uint16_t port() const { return m_port; }
    std::vector<std::string> commands() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_commands;
    }
    std::string received() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_received;
    }
    std::string dataPeer() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_dataPeer;
    }

private:
    static void put(int fd, const std::string& s)
    {
        // An empty text sends nothing, so a script can leave a command unanswered. MSG_NOSIGNAL
        // turns a write to a client that has gone into an error instead of a SIGPIPE that would
        // end the test program.
        if (!s.empty())
            (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    }

    void run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept(m_listen, nullptr, nullptr);
            if (c < 0)
                continue;
            // Returns when the client leaves, quits or is to be reset, or when the server stops.
            // Until then further clients stay in the backlog.
            serve(c);
            ::close(c);
        }
    }

    void serve(int c)
    {
        put(c, m_script.greeting);
        if (m_script.resetAfterGreeting) {
            // Gives the client time to read the greeting first, since a reset can discard bytes it
            // has received but not yet read.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Lingering switched on with zero seconds makes the close in run() send a reset
            // instead of an orderly end.
            linger l{1, 0};
            ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return;
        }
        std::string buf;
        // Filled by PORT and used by the next STOR, so a client has to send PORT first.
        sockaddr_in dataAddr{};
        int data = -1;
        bool aborted = false;
        while (!m_stop) {
            // The second entry counts only while a data connection is open. Both are watched
            // together, so an ABOR is seen while file bytes are still coming in.
            pollfd p[2] = {{c, POLLIN, 0}, {data, POLLIN, 0}};
            if (::poll(p, data >= 0 ? 2 : 1, 50) <= 0)
                continue;
            if (data >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
                char b[65536];
                // The end of the data connection marks the end of the file. Bytes are recorded as
                // they are read and storEnd goes out only after the end was met, so received() is
                // complete by the time the client sees the closing reply.
                const ssize_t n = ::recv(data, b, sizeof b, 0);
                if (n > 0) {
                    std::lock_guard<std::mutex> g(m_mutex);
                    m_received.append(b, std::size_t(n));
                } else {
                    ::close(data);
                    data = -1;
                    if (!aborted)
                        put(c, m_script.storEnd);
                }
            }
            if (!(p[0].revents & (POLLIN | POLLHUP)))
                continue;
            char b[4096];
            const ssize_t n = ::recv(c, b, sizeof b, 0);
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n; ++i) {
                // Dropping these bytes wherever they stand lets a verb that follows Telnet signals
                // still compare equal. FTP verbs are ASCII, below 0x80, and lose nothing.
                const auto ch = static_cast<unsigned char>(b[i]);
                if (ch >= 0xF0) // Telnet IAC and its commands
                    continue;
                buf += char(ch);
            }
            std::size_t e;
            // One read may bring half a command or several at once. Complete lines are taken off
            // the front and an unfinished rest stays in buf for the next read.
            while ((e = buf.find("\r\n")) != std::string::npos) {
                const std::string line = buf.substr(0, e);
                buf.erase(0, e + 2);
                {
                    // Recorded before the answer is sent, so a test that has seen the effect of a
                    // reply finds its command in commands().
                    std::lock_guard<std::mutex> g(m_mutex);
                    m_commands.push_back(line);
                }
                // Without a space find gives npos and substr takes the whole line, so "SYST" works
                // as well as "USER alice".
                const std::string verb = line.substr(0, line.find(' '));
                const auto r = m_script.replies.find(verb);
                if (verb == "PORT") {
                    unsigned h1, h2, h3, h4, p1, p2;
                    std::sscanf(line.c_str() + 5, "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2);
                    dataAddr.sin_family = AF_INET;
                    dataAddr.sin_addr.s_addr = htonl((h1 << 24) | (h2 << 16) | (h3 << 8) | h4);
                    dataAddr.sin_port = htons(std::uint16_t(p1 * 256 + p2));
                    {
                        std::lock_guard<std::mutex> g(m_mutex);
                        m_dataPeer = std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) + "." +
                                     std::to_string(h4);
                    }
                    put(c, r != m_script.replies.end() ? r->second : "200 PORT ok\r\n");
                } else if (verb == "STOR" && r == m_script.replies.end()) {
                    // Clears the mark of an earlier ABOR, so that this transfer gets its closing
                    // reply again.
                    aborted = false;
                    put(c, "150 opening\r\n");
                    data = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    // The client's listening socket accepts through its backlog, so this blocking
                    // connect does not depend on the client's event loop turning at that moment.
                    if (::connect(data, reinterpret_cast<sockaddr*>(&dataAddr), sizeof dataAddr) != 0) {
                        ::close(data);
                        data = -1;
                        put(c, "425 no data\r\n");
                    }
                } else if (verb == "ABOR") {
                    // Bytes not yet read from the data connection are thrown away with it, so
                    // received() stays short of the whole file.
                    aborted = true;
                    if (data >= 0) {
                        ::close(data);
                        data = -1;
                    }
                    // Two replies answer one command: the first ends the broken transfer and the
                    // second belongs to ABOR itself. A client that reads only one would take the
                    // other for the answer to its next command.
                    put(c, "426 aborted\r\n226 ABOR ok\r\n");
                } else if (verb == "QUIT") {
                    put(c, "221 bye\r\n");
                    // Leaving here makes run() close the control connection, which is the event a
                    // client's Quit waits for.
                    return;
                } else if (r != m_script.replies.end()) {
                    put(c, r->second);
                } else if (verb == "USER") {
                    put(c, "331 password\r\n");
                } else if (verb == "PASS") {
                    put(c, "230 in\r\n");
                } else if (verb == "SYST") {
                    put(c, "215 UNIX Type: L8\r\n");
                } else {
                    put(c, "200 ok\r\n");
                }
            }
        }
    }

    Script m_script;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    // Set by the test thread and read by the server thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_commands, m_received and m_dataPeer. It is mutable so that the const getters can
    // lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::string m_received;
    std::string m_dataPeer;
};

// Records what the component reports.
struct Recorder {
    std::vector<std::pair<int, std::string>> infos;
    std::vector<int> errors;
    int loggedIn = 0, stored = 0, quits = 0;
    // The handlers keep a pointer to this recorder, so it must stay at its address while the
    // component can still report. Assigning a fresh Recorder to it clears the records and leaves
    // the handlers working.
    void attach(TStarFtp& f)
    {
        f.OnFtpInfo = [this](TStarFtp&, int code, const std::string& t) { infos.emplace_back(code, t); };
        f.OnFtpError = [this](TStarFtp&, int n, const std::string& t) {
            // The text is the same for each error, so only the number tells the causes apart.
            EXPECT_EQ(t, "Error");
            errors.push_back(n);
        };
        f.OnLoggedIn = [this](TStarFtp&) { ++loggedIn; };
        f.OnFileStored = [this](TStarFtp&) { ++stored; };
        f.OnFtpQuit = [this](TStarFtp&) { ++quits; };
    }
    int count(int code) const
    {
        int n = 0;
        for (const auto& i : infos)
            n += i.first == code;
        return n;
    }
};

int countOf(const std::vector<std::string>& v, const std::string& prefix)
{
    int n = 0;
    // rfind with position 0 looks only at the start of the string, so this counts the commands
    // that begin with the prefix.
    for (const auto& s : v)
        n += s.rfind(prefix, 0) == 0;
    return n;
}

struct FtpFixture : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        // The look-up limit test shortens the time scale, so each test puts it back before it
        // starts.
        kv::ui::forms::setTimeScale(1);
        // The process number keeps test programs that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("qvftp_star_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // Resolvers set by the tests refer to local variables of the test body, which are gone by
        // now, so they must not stay installed.
        setResolver({});
        fs::remove_all(dir);
    }
    fs::path makeFile(const std::string& name, std::size_t size)
    {
        std::string s(size, '\0');
        // Seeding with the size gives the same bytes for the same size on each run. Random content
        // also exposes lost, repeated or shifted blocks that a constant fill would hide.
        std::mt19937 rng{static_cast<unsigned>(size)};
        for (auto& c : s)
            c = char(rng());
        std::ofstream(dir / name, std::ios::binary) << s;
        return dir / name;
    }
    // Returns after a log-in or the first error, whichever comes first, so a refused log-in is no
    // failure here and the caller checks the recorder. On a time-out the assertion leaves only
    // this helper, and the calling test goes on.
    void login(TStarFtp& f, Recorder& r, std::uint16_t port)
    {
        r.attach(f);
        f.setFtpServer("127.0.0.1");
        f.FtpPort = port;
        f.UserName = "alice";
        f.UserPassword = "secret";
        f.Connect();
        ASSERT_TRUE(pumpUntil([&] { return r.loggedIn > 0 || !r.errors.empty(); }));
    }
};

// ---- log-in ----

struct LoginCase {
    const char* what;
    Script script;
    std::string initialDirectory;
    bool loggedIn;
    // The error numbers in the order they are reported; empty when the log-in goes through.
    std::vector<int> errors;
    std::vector<std::string> sent; // command verbs in order
    TFTPServerType type;
};

// Each row runs against a server and a component of its own, so nothing carries over from one
// log-in to the next.
TEST_F(FtpFixture, LoginFollowsTheReplyTable)
{
    // A 230 to USER makes PASS needless. A refused password gives error 27 and a QUIT, while a
    // refused greeting gives 26 before any command is sent. An unknown SYST or a refused start
    // folder does not spoil the log-in.
    const LoginCase cases[] = {
        {"multi-line greeting", {"220-welcome\r\n220-second line\r\n220 ready\r\n", {}}, "", true, {},
         {"USER", "PASS", "SYST"}, TFTPServerType::ftpstUNIX},
        {"USER answered 230", {"220 ready\r\n", {{"USER", "230 no password needed\r\n"}}}, "", true, {},
         {"USER", "SYST"}, TFTPServerType::ftpstUNIX},
        {"PASS refused", {"220 ready\r\n", {{"PASS", "530 wrong\r\n"}}}, "", false, {27},
         {"USER", "PASS", "QUIT"}, TFTPServerType::ftpstDefault},
        {"greeting refused", {"421 busy\r\n", {}}, "", false, {26}, {}, TFTPServerType::ftpstDefault},
        {"SYST unknown", {"220 ready\r\n", {{"SYST", "502 no\r\n"}}}, "", true, {}, {"USER", "PASS", "SYST"},
         TFTPServerType::ftpstDefault},
        {"VMS MULTINET", {"220 ready\r\n", {{"SYST", "215 VMS MultiNet V4.4\r\n"}}}, "", true, {},
         {"USER", "PASS", "SYST"}, TFTPServerType::ftpstVmsMultinet},
        {"CWD refused", {"220 ready\r\n", {{"CWD", "550 no such folder\r\n"}}}, "/site", true, {},
         {"USER", "PASS", "SYST", "CWD"}, TFTPServerType::ftpstUNIX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer server(c.script);
        TStarFtp ftp;
        Recorder r;
        // Has to be set before the log-in, because CWD is part of that sequence. Rows with an
        // empty folder expect no CWD.
        ftp.InitialDirectory = c.initialDirectory;
        login(ftp, r, server.port());
        // The server thread records what it has read: wait for the commands the case expects.
        pumpUntil([&] { return server.commands().size() >= c.sent.size(); });
        pumpUntil([] { return false; }, 30); // late events, if any
        EXPECT_EQ(r.loggedIn > 0, c.loggedIn);
        EXPECT_EQ(r.errors, c.errors);
        std::vector<std::string> verbs;
        for (const auto& cmd : server.commands())
            verbs.push_back(cmd.substr(0, cmd.find(' ')));
        // Compares the whole list, so a command too many fails the case just as a missing one
        // does.
        EXPECT_EQ(verbs, c.sent);
        EXPECT_EQ(ftp.ServerType, c.type);
        // A refused start folder shows up only as an info event; the error list of that row stays
        // empty.
        if (c.initialDirectory.size()) {
            EXPECT_EQ(r.count(kInfoRefused), 1);
        }
        // The password never reaches the info events.
        for (const auto& i : r.infos)
            EXPECT_EQ(i.second.find("secret"), std::string::npos) << i.second;
    }
}

// Several rows hold more than one known word: "VMS" contains "VM", and "ultrix unix" names two
// systems. They pin down which hit wins, so a change in the order of the comparisons shows here.
TEST(ServerTypes, SystRepliesClassify)
{
    const std::pair<const char*, TFTPServerType> cases[] = {
        {"215 UNIX Type: L8", TFTPServerType::ftpstUNIX},
        {"500 SYST not understood", TFTPServerType::ftpstDefault},
        {"215 VMS MULTINET", TFTPServerType::ftpstVmsMultinet},
        {"215 VMS", TFTPServerType::ftpstVmsUcx},
        {"215 VM/VPS", TFTPServerType::ftpstVMVPS},
        {"215 VM", TFTPServerType::ftpstVM},
        {"215 ultrix unix", TFTPServerType::ftpstULTRIX}, // later hits win
        {"215 Windows_NT", TFTPServerType::ftpstDefault},
    };
    for (const auto& [reply, type] : cases)
        EXPECT_EQ(classifyServer(reply), type) << reply;
}

// A listener that is opened and closed at once leaves a port number on which nobody listens, so
// the loopback refuses the connection straight away.
TEST_F(FtpFixture, ConnectFailuresAreReportedAtOnce)
{
    // A refused connect: error 12 straight away, not after a log-in limit.
    std::uint16_t port = 0;
    ::close(listenLoopback(port));
    TStarFtp ftp;
    Recorder r;
    r.attach(ftp);
    ftp.setFtpServer("127.0.0.1");
    ftp.FtpPort = port;
    ftp.UserName = "u";
    ftp.Connect();
    // Without a log-in limit of its own the component would wait for a greeting for ever.
    ASSERT_TRUE(pumpUntil([&] { return !r.errors.empty(); }, 10000));
    EXPECT_EQ(r.errors, std::vector<int>{12});
    EXPECT_FALSE(ftp.Success());

    // No server name: 19. A name that does not resolve: 16.
    TStarFtp none;
    Recorder rn;
    rn.attach(none);
    none.Connect();
    // Checked without turning the event loop, so a missing server name has to be reported from
    // inside Connect().
    EXPECT_EQ(rn.errors, std::vector<int>{19});
    setResolver([](const std::string&, std::shared_ptr<LookupToken>, auto done) {
        // The answer is posted to the loop, so it arrives after Connect() has returned, as the
        // answer of a real look-up would.
        kv::ui::postToLoop([done] { done(kWsaHostNotFound, 0); });
    });
    TStarFtp bad;
    Recorder rb;
    rb.attach(bad);
    bad.setFtpServer("no.such.host");
    bad.Connect();
    ASSERT_TRUE(pumpUntil([&] { return !rb.errors.empty(); }));
    EXPECT_EQ(rb.errors, std::vector<int>{16});
    EXPECT_EQ(rb.count(kInfoLookup), 1);
}

// A leading digit must not make the component take a name for a dotted address. The resolver notes
// what it was asked, which proves that the look-up took place.
TEST_F(FtpFixture, NameStartingWithADigitIsResolved)
{
    ScriptServer server({});
    std::string asked;
    setResolver([&asked](const std::string& name, std::shared_ptr<LookupToken>, auto done) {
        asked = name;
        // The address is passed in network byte order, hence htonl.
        kv::ui::postToLoop([done] { done(0, htonl(INADDR_LOOPBACK)); });
    });
    TStarFtp ftp;
    Recorder r;
    r.attach(ftp);
    ftp.setFtpServer("1host.example");
    ftp.FtpPort = server.port();
    ftp.UserName = "alice";
    ftp.UserPassword = "secret";
    ftp.Connect();
    ASSERT_TRUE(pumpUntil([&] { return r.loggedIn > 0 || !r.errors.empty(); }));
    EXPECT_EQ(asked, "1host.example");
    EXPECT_EQ(r.loggedIn, 1);
    ASSERT_GE(r.count(kInfoResolved), 1);
}

TEST_F(FtpFixture, ResetHaltsUntilTheNextConnect)
{
    // Lives outside the inner block, so the same component outlasts the first server and meets the
    // second one on another port.
    TStarFtp ftp;
    Recorder r;
    {
        Script s;
        s.resetAfterGreeting = true;
        s.greeting = "220-wait\r\n"; // the reset comes before the greeting ends
        ScriptServer server(s);
        login(ftp, r, server.port());
        ASSERT_FALSE(r.errors.empty());
        // Only the first error is fixed; others may follow it.
        EXPECT_EQ(r.errors.front(), 7);
        EXPECT_TRUE(ftp.Halted());
    }
    // The same instance logs in again once a new connect starts.
    ScriptServer server({});
    // Replaces the contents in place, so old errors cannot end the wait in the next login() early.
    r = Recorder{};
    login(ftp, r, server.port());
    EXPECT_EQ(r.loggedIn, 1);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_FALSE(ftp.Halted());
}

// ---- store ----

struct StoreCase {
    const char* what;
    Script script;
    std::size_t size;
    bool success;
    // Switches on the comparison of the bytes and of the transfer reports, apart from the verdict
    // in `success`.
    bool bytesArrive;
};

// The row with 426 and then 226 must count as a success, so a transfer may not be judged by its
// first closing reply alone. The row with zero bytes still opens and closes a data connection.
TEST_F(FtpFixture, StoreFollowsTheReplyTable)
{
    const StoreCase cases[] = {
        {"226", {}, 5000, true, true},
        {"426 then 226", {"220 ready\r\n", {}, "426 closed\r\n226 done\r\n"}, 5000, true, true},
        {"550", {"220 ready\r\n", {{"STOR", "550 denied\r\n"}}}, 5000, false, false},
        {"PORT refused", {"220 ready\r\n", {{"PORT", "500 no\r\n"}}}, 10, false, false},
        {"zero bytes", {}, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer server(c.script);
        TStarFtp ftp;
        Recorder r;
        login(ftp, r, server.port());
        ASSERT_EQ(r.loggedIn, 1);
        const fs::path file = makeFile("up.bin", c.size);
        ftp.LocalFile = file.string();
        ftp.RemoteFile = "/site/up.bin";
        ftp.Store();
        // A lost connection ends the wait too, so a failed case does not have to run into the time
        // limit.
        ASSERT_TRUE(pumpUntil([&] { return r.stored > 0 || r.quits > 0; }));
        // The event can come while the component is still finishing, so the result is read only
        // once it is idle.
        pumpUntil([&] { return !ftp.Busy(); });
        EXPECT_EQ(ftp.Success(), c.success);
        if (c.bytesArrive) {
            std::ifstream in(file, std::ios::binary);
            const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(server.received(), want);
            EXPECT_EQ(r.count(kInfoTransferDone), 1);
            ASSERT_EQ(r.count(kInfoDataAccepted), 1);
            for (const auto& i : r.infos) {
                if (i.first == kInfoDataAccepted) {
                    EXPECT_EQ(i.second, std::to_string(c.size));
                }
            }
            // Rounds up to whole blocks of 2048: 5000 bytes give (5000 + 2047) / 2048 = 3 reports,
            // and an empty file gives 2047 / 2048 = 0.
            EXPECT_EQ(r.count(kInfoBlock), int((c.size + 2047) / 2048));
        }
        if (std::string(c.what) == "550") {
            EXPECT_EQ(r.count(kInfoRefused), 1);
        }
        const auto cmds = server.commands();
        // Binary is the mode without any setting, and TYPE goes out once even in the rows whose
        // transfer is then refused.
        EXPECT_EQ(countOf(cmds, "TYPE I"), 1);
        if (c.success) {
            EXPECT_EQ(countOf(cmds, "STOR /site/up.bin"), 1);
            EXPECT_EQ(server.dataPeer(), "127.0.0.1");
        }
    }
}

TEST_F(FtpFixture, StoreOfThreeMegabytesIsByteEqualWithRisingProgress)
{
    ScriptServer server({});
    TStarFtp ftp;
    Recorder r;
    login(ftp, r, server.port());
    // The 17 extra bytes leave a short last block: 3145745 bytes are 1536 full blocks and a rest,
    // so 1537 reports are expected.
    const fs::path file = makeFile("big.bin", 3 * 1024 * 1024 + 17);
    std::vector<std::uint64_t> progress;
    // The recorder's handler is kept and called first, so r goes on counting while this test adds
    // its own check.
    auto base = ftp.OnFtpInfo;
    ftp.OnFtpInfo = [&](TStarFtp& f, int code, const std::string& t) {
        base(f, code, t);
        if (code == kInfoBlock)
            progress.push_back(f.BytesTransferred);
    };
    ftp.LocalFile = file.string();
    ftp.RemoteFile = "big.bin";
    // ASCII mode changes only the TYPE command. The random file holds line ends in any mixture, so
    // a conversion on the way would break the comparison below.
    ftp.TransferMode = TTransferType::AsciiTransfer;
    ftp.Store();
    ASSERT_TRUE(pumpUntil([&] { return r.stored > 0; }, 20000));
    EXPECT_TRUE(ftp.Success());
    std::ifstream in(file, std::ios::binary);
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(server.received() == want);
    // One report per 2048-byte block, each one block further, however the bytes were sent.
    ASSERT_EQ(progress.size(), (want.size() + 2047) / 2048);
    // Report 0 must say 2048 and report 1 must say 4096. The last is cut to the file's size,
    // 3145745, where 1537 full blocks would be 3147776.
    for (std::size_t i = 0; i < progress.size(); ++i)
        ASSERT_EQ(progress[i], std::min<std::uint64_t>((i + 1) * 2048, want.size())) << "report " << i;
    EXPECT_EQ(countOf(server.commands(), "TYPE A"), 1);
}

TEST_F(FtpFixture, AbortMidStoreSendsAborAndFails)
{
    ScriptServer server({});
    TStarFtp ftp;
    Recorder r;
    login(ftp, r, server.port());
    const fs::path file = makeFile("abort.bin", 2 * 1024 * 1024);
    auto base = ftp.OnFtpInfo;
    ftp.OnFtpInfo = [&](TStarFtp& f, int code, const std::string& t) {
        base(f, code, t);
        // Aborts from inside the component's own event, at the second block report. The count
        // rises with each report, so the equality holds only once.
        if (code == kInfoBlock && f.BytesTransferred == 4096)
            f.Abort();
    };
    ftp.LocalFile = file.string();
    ftp.RemoteFile = "abort.bin";
    ftp.Store();
    // An aborted transfer still ends with the stored event; Success() is what tells the outcome.
    ASSERT_TRUE(pumpUntil([&] { return r.stored > 0; }));
    EXPECT_FALSE(ftp.Success());
    // The server thread may read the command after the component has finished, so the test waits
    // for it.
    ASSERT_TRUE(pumpUntil([&] { return countOf(server.commands(), "ABOR") == 1; }));
    EXPECT_LT(server.received().size(), std::size_t(2 * 1024 * 1024));
}

// A file the system cannot send straight to the socket (here a pipe) goes through the buffer:
// the same bytes and the same reports.
TEST_F(FtpFixture, StoreFromAPipeIsByteEqualWithItsProgress)
{
    ScriptServer server({});
    TStarFtp ftp;
    Recorder r;
    login(ftp, r, server.port());
    // 307205 bytes, which is 150 full blocks and 5 bytes, so 151 block reports are due.
    const fs::path source = makeFile("source.bin", 300 * 1024 + 5);
    std::ifstream in(source, std::ios::binary);
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe waits until the other side opens it too, so the writer needs its own thread.
    // On one thread the two opens would wait for each other for ever.
    std::thread writer([&] {
        // A reader that stops early fails the test, not the program.
        sigset_t pipe;
        // With SIGPIPE blocked in this thread, a write to a closed pipe fails with an error that
        // ofstream absorbs.
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::ofstream(fifo, std::ios::binary) << want;
    });
    ftp.LocalFile = fifo.string();
    ftp.RemoteFile = "piped.bin";
    ftp.Store(); // opens the pipe: returns once the writer has it open too
    const bool stored = pumpUntil([&] { return r.stored > 0; }, 20000);
    // Joined before the assertion, because an assertion that returns with the thread still
    // joinable would end the whole program.
    writer.join();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(ftp.Success());
    EXPECT_TRUE(server.received() == want);
    EXPECT_EQ(r.count(kInfoBlock), int((want.size() + 2047) / 2048));
    EXPECT_EQ(r.count(kInfoTransferDone), 1);
}

TEST_F(FtpFixture, StoreWithoutConnectionOrFileEndsAtOnce)
{
    TStarFtp ftp;
    Recorder r;
    r.attach(ftp);
    ftp.LocalFile = "x";
    ftp.RemoteFile = "y";
    ftp.Store();
    ASSERT_TRUE(pumpUntil([&] { return r.stored > 0; }));
    EXPECT_FALSE(ftp.Success());
    EXPECT_EQ(r.count(kInfoNoConnection), 1);

    ScriptServer server({});
    TStarFtp f2;
    Recorder r2;
    login(f2, r2, server.port());
    const std::pair<std::string, std::string> cases[] = {{"", "y"}, {(dir / "missing").string(), "y"}, {"x", ""}};
    // Error 21 stands for a local file that is not named or cannot be found, 24 for a missing
    // remote name.
    const int want[] = {21, 21, 24};
    for (int i = 0; i < 3; ++i) {
        // Cleared in each round so that the list holds this round's error alone. All rounds share
        // one log-in, so a Store that fails early must leave the connection usable.
        r2.errors.clear();
        r2.stored = 0;
        f2.LocalFile = cases[i].first;
        f2.RemoteFile = cases[i].second;
        f2.Store();
        ASSERT_TRUE(pumpUntil([&] { return r2.stored > 0; }));
        EXPECT_EQ(r2.errors, std::vector<int>{want[i]});
        EXPECT_FALSE(f2.Busy());
    }
    // Quit ends when the server closes the connection.
    f2.Quit();
    ASSERT_TRUE(pumpUntil([&] { return r2.quits > 0 && !f2.Busy(); }));
    EXPECT_EQ(countOf(server.commands(), "QUIT"), 1);
}

// ---- the socket component ----

TEST_F(FtpFixture, SocketRefusedConnectKeepsTheErrorForTheOwner)
{
    // A port that was open a moment ago and now has no listener, so the connect is refused.
    std::uint16_t port = 0;
    ::close(listenLoopback(port));
    TStarSocket s;
    int connects = 0;
    s.OnConnect = [&](TStarSocket&) { ++connects; };
    s.CreateSocket();
    s.SetAddress("127.0.0.1");
    s.SetPort(port);
    s.Connect();
    // The refusal is not known when Connect() returns; it arrives later through OnConnect.
    EXPECT_EQ(s.LastError, 0);
    ASSERT_TRUE(pumpUntil([&] { return connects > 0; }));
    EXPECT_EQ(s.LastError, kWsaConnRefused);
    // Connected is true after a refusal as well, so an owner must read LastError in OnConnect to
    // know whether the connection stands.
    EXPECT_TRUE(s.Connected);
}

TEST_F(FtpFixture, SocketLookupLimitClosesThenTimesOut)
{
    // Shortens the component's timers so that the limit runs out well within the wait below.
    kv::ui::forms::setTimeScale(0.01);
    std::shared_ptr<LookupToken> pending;
    // Keeps the token and never answers, so only the time limit can end this look-up.
    setResolver([&](const std::string&, std::shared_ptr<LookupToken> t, auto) { pending = t; });
    TStarSocket s;
    int timeouts = 0, lookups = 0;
    s.OnTimeout = [&](TStarSocket& x) {
        ++timeouts;
        EXPECT_FALSE(x.lookupPending()); // closed (look-up cancelled) before the event
    };
    s.OnLookupDone = [&](TStarSocket&) { ++lookups; };
    s.TimeOutArp = 3;
    s.LookupHost("slow.example");
    EXPECT_TRUE(s.lookupPending());
    ASSERT_TRUE(pumpUntil([&] { return timeouts > 0; }, 3000));
    ASSERT_TRUE(pending);
    // The token is how a resolver still at work learns that nobody wants its answer any more.
    EXPECT_TRUE(pending->cancelled);
    EXPECT_EQ(lookups, 0);

    // Without a limit there is no timer.
    TStarSocket w;
    w.LookupHost("slow.example");
    EXPECT_FALSE(w.timerRunning());
    EXPECT_TRUE(w.lookupPending());
}

TEST_F(FtpFixture, SocketSendsStraightFromAFile)
{
    std::uint16_t port = 0;
    const int lfd = listenLoopback(port);
    TStarSocket s;
    const int peer = connectLoopback(s, lfd, port);
    ASSERT_GE(peer, 0);

    // The whole file arrives, from the offset on, and the end is told apart from a full buffer.
    const fs::path path = makeFile("direct.bin", 200 * 1024 + 3);
    std::ifstream in(path, std::ios::binary);
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Starting at 10 shows that the offset is honoured. SendFile moves it on by itself, so the
    // loop passes the same variable again.
    std::int64_t offset = 10;
    std::string got;
    bool end = false, refused = false;
    // The bound on the rounds keeps a send that makes no progress from hanging the test.
    for (int i = 0; i < 100000 && !end; ++i) {
        const int n = s.SendFile(fd, offset, 65536, end, refused);
        ASSERT_FALSE(refused);
        ASSERT_EQ(s.LastError, 0);
        ASSERT_GE(n, 0);
        char b[65536];
        ssize_t r;
        // The same thread sends and receives, so this read must not wait. Emptying the peer's
        // buffer makes room for the next send.
        while ((r = ::recv(peer, b, sizeof b, MSG_DONTWAIT)) > 0)
            got.append(b, std::size_t(r));
    }
    ASSERT_TRUE(end);
    EXPECT_EQ(offset, std::int64_t(want.size()));
    pollfd p{peer, POLLIN, 0};
    // The last bytes may still be on their way after the final send. 204803 bytes less the 10
    // skipped leave 204793 to arrive.
    while (got.size() < want.size() - 10 && ::poll(&p, 1, 1000) > 0) {
        char b[65536];
        const ssize_t r = ::recv(peer, b, sizeof b, 0);
        if (r <= 0)
            break;
        got.append(b, std::size_t(r));
    }
    EXPECT_TRUE(got == want.substr(10));

    // A pipe cannot be sent from this way: refused, with no error and nothing taken from it.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_EQ(::write(pipeFds[1], "abc", 3), 3);
    std::int64_t pipeOffset = 0;
    EXPECT_EQ(s.SendFile(pipeFds[0], pipeOffset, 3, end, refused), 0);
    EXPECT_TRUE(refused);
    EXPECT_EQ(s.LastError, 0);
    char back[3];
    // Reading all three bytes back proves that the refused call consumed nothing, so the caller
    // can still send them through a buffer.
    EXPECT_EQ(::read(pipeFds[0], back, 3), 3);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    // A peer that has gone is an error, never a signal that ends the program: the sends after
    // the reset meet a connection closed for writing.
    ::close(peer);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int errors = 0;
    for (int i = 0; i < 20; ++i) {
        // Starts at the beginning of the file each time, so there are always bytes to send and the
        // call cannot end early at the end of the file.
        std::int64_t again = 0;
        s.SendFile(fd, again, 4096, end, refused);
        ASSERT_FALSE(refused);
        errors += s.LastError != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The first error may be the reset itself. Only a later send meets a connection closed for
    // writing, which is where a SIGPIPE could arise, so one error would not be enough.
    EXPECT_GE(errors, 2);
    ::close(fd);
    ::close(lfd);
}

TEST_F(FtpFixture, SocketCloseSendAndCloseNotifications)
{
    TStarSocket none;
    // A socket that was never created answers -1 to Close and 0 to Send; neither call needs a
    // check beforehand.
    EXPECT_EQ(none.Close(), -1);
    char byte = 0;
    EXPECT_EQ(none.Send(&byte, 1), 0);

    std::uint16_t port = 0;
    const int lfd = listenLoopback(port);
    TStarSocket s;
    int closes = 0;
    s.OnClose = [&](TStarSocket&) { ++closes; };
    const int peer = connectLoopback(s, lfd, port);
    ASSERT_GE(peer, 0);

    // The peer never reads: sending fills the buffers, then Send answers 0 with no error.
    std::string chunk(1 << 16, 'x');
    // Starts above zero only to enter the loop. 10000 chunks of 64 KB are far more than the
    // buffers hold, so the loop ends on a full buffer.
    int last = 1;
    for (int i = 0; i < 10000 && last > 0; ++i)
        last = s.Send(chunk.data(), int(chunk.size()));
    EXPECT_EQ(last, 0);
    EXPECT_EQ(s.LastError, 0);

    // The peer closes: one close notification, the handle released.
    ::close(peer);
    ASSERT_TRUE(pumpUntil([&] { return closes > 0; }));
    EXPECT_FALSE(s.Connected);
    EXPECT_EQ(s.handle(), -1);
    // Keeps handling events for a while, so that a second notification would be counted before the
    // check.
    pumpUntil([] { return false; }, 30);
    EXPECT_EQ(closes, 1);

    // After Close no notification comes for that socket.
    TStarSocket t;
    int tcloses = 0;
    t.OnClose = [&](TStarSocket&) { ++tcloses; };
    const int peer2 = connectLoopback(t, lfd, port);
    ASSERT_GE(peer2, 0);
    // Closing our end first and the peer's afterwards puts the peer's close after the point where
    // notifications must have stopped.
    EXPECT_EQ(t.Close(), 0);
    ::close(peer2);
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(tcloses, 0);
    // The handle was released by the first Close, so a second one reports -1 like a socket that
    // was never created.
    EXPECT_EQ(t.Close(), -1);
    ::close(lfd);
}

} // namespace
