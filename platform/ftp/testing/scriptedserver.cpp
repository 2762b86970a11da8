/*
 * Plays the server side of FTP over real loopback sockets, backed by an in-memory tree, so a
 * client can be tested end to end. The constructor opens the listener and starts run(), which
 * hands each accepted client to serve() on a thread of its own. serve() cuts the input into CR LF
 * lines, records each one, and answers it in one long if-chain; transfers get a second socket from
 * dataConn. The tree, the command record and the last data peer are shared by the client threads
 * and the test's thread, so they are touched only under m_mutex. Log-in state, current folder and
 * pending data address are locals of serve() and belong to one session.
 */
#include "platform/ftp/testing/scriptedserver.h"
#include "platform/ftp/trust.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::ftp::testing {

namespace {

bool sendText(int fd, const std::string& s)
{
    std::size_t off = 0;
    while (off < s.size()) {
        // send() may take only part of the text, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; without it SIGPIPE would by default kill the
        // whole test program.
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

int listenLoopback(std::uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 here, so the system picks a free port; getsockname() below reads back
    // which one. On failure `port` keeps the caller's value.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Returns -1 both when nobody connects within `ms` milliseconds and when accepting fails. `peer`
// is written only for an accepted connection. The caller owns the returned socket.
int acceptWithin(int fd, int ms, std::string* peer = nullptr)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return -1;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (c >= 0) {
        // Replies go out at once, not after the client's delayed acknowledgement.
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (c >= 0 && peer) {
        char buf[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
        *peer = buf;
    }
    return c;
}

std::string parentOf(const std::string& path)
{
    auto slash = path.rfind('/');
    // "/a/b.txt" gives "/a", and "/a" gives "/". The root is its own parent, so code that looks
    // for the children of "/" has to leave "/" itself out.
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ScriptedServer::ScriptedServer(ServerConfig config) : m_config(std::move(config))
{
    // The listener is open before the constructor returns, so a client may connect at once: the
    // connection waits in the backlog until run() accepts it.
    m_listen = listenLoopback(m_port);
    // A new server on this port: nothing kept about an earlier one holds for it.
    kv::ftp::forgetServer("127.0.0.1", m_port);
    // Started last, in the body: run() uses m_listen, and also the mutex and tree, which are
    // declared after m_thread and so would not exist yet in the initializer list.
    m_thread = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer()
{
    // The order matters: run() polls m_listen until it sees m_stop, and it joins the client
    // threads before it returns. Only after the join does no thread use the listener or the
    // members.
    m_stop = true;
    m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

void ScriptedServer::addFile(const std::string& path, const std::string& content)
{
    std::lock_guard lock(m_mutex);
    // Replaces a file of the same name. The parent folder is not added: without addFolder() the
    // file can be fetched, but CWD to its folder and STOR into it are refused.
    m_files[path] = content;
}

void ScriptedServer::addFolder(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    // Stored as given, so pass no trailing slash: resolve() turns "/a/" from a client into "/a",
    // which would not match an entry "/a/".
    m_folders.insert(path);
}

bool ScriptedServer::hasFile(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return m_files.count(path) != 0;
}

bool ScriptedServer::hasFolder(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return m_folders.count(path) != 0;
}

std::string ScriptedServer::file(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_files.find(path);
    // A missing file and an empty one look the same here; hasFile() tells them apart.
    return it == m_files.end() ? std::string() : it->second;
}

std::map<std::string, std::string> ScriptedServer::files() const
{
    std::lock_guard lock(m_mutex);
    // A copy, so the caller can go through it without the lock while clients keep changing the
    // tree.
    return m_files;
}

std::set<std::string> ScriptedServer::folders() const
{
    std::lock_guard lock(m_mutex);
    return m_folders;
}

std::vector<std::string> ScriptedServer::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::string ScriptedServer::lastDataPeer() const
{
    std::lock_guard lock(m_mutex);
    return m_lastDataPeer;
}

void ScriptedServer::run()
{
    // One thread per client, as a real server has a process per client: two sessions at once
    // see each other's changes.
    std::vector<std::thread> clients;
    while (!m_stop) {
        // The short wait bounds how long a set m_stop goes unnoticed.
        int c = acceptWithin(m_listen, 50);
        if (c < 0)
            continue;
        clients.emplace_back([this, c] {
            serve(c);
            ::close(c);
        });
    }
    for (auto& t : clients)
        t.join();
}

void ScriptedServer::serve(int fd)
{
    // Input is read and dropped only to notice when the client closes. No greeting is sent, and
    // nothing is added to the command record in this mode.
    if (m_config.silent) {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char b[256];
                if (::recv(fd, b, sizeof b, 0) <= 0)
                    return;
            }
        }
        return;
    }
    if (m_config.multiLineGreeting)
        sendText(fd, "220-Welcome\r\n220-second line\r\n220 ready\r\n");
    else
        sendText(fd, "220 ready\r\n");
    // `buf` keeps what follows the first CR LF, so several commands arriving together are answered
    // in order, and a command split over packets waits for its rest.
    std::string buf, cwd = "/", user, renameFrom;
    bool loggedIn = false;
    int pasv = -1;
    auto closePasv = [&] {
        if (pasv >= 0)
            ::close(pasv);
        // Resetting to -1 makes a second call harmless; closing the old number again could hit a
        // socket another thread has just opened.
        pasv = -1;
    };
    // With cwd "/a", "b" gives "/a/b", "/x/" gives "/x" and an empty argument gives "/a". With cwd
    // "/", "b" gives "/b", without a doubled slash.
    auto resolve = [&](const std::string& arg) {
        if (arg.empty())
            return cwd;
        if (arg[0] == '/')
            return arg.size() > 1 && arg.back() == '/' ? arg.substr(0, arg.size() - 1) : arg;
        return (cwd == "/" ? std::string("/") : cwd + "/") + arg;
    };
    sockaddr_in active{}; // the address of the last PORT command, until a data connection uses it
    // Opens the data connection for one transfer and uses up the PORT address or passive listener
    // behind it, so the next transfer needs a new PORT, PASV or EPSV. The caller closes the
    // returned socket; -1 becomes a 425 reply. It takes m_mutex itself, so it must not be called
    // with the lock held.
    auto dataConn = [&]() -> int {
        // Port 0 stands for "no PORT pending".
        if (active.sin_port != 0) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool ok = ::connect(c, reinterpret_cast<sockaddr*>(&active), sizeof active) == 0;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &active.sin_addr, text, sizeof text);
            active = sockaddr_in{};
            if (!ok) {
                ::close(c);
                return -1;
            }
            std::lock_guard lock(m_mutex);
            m_lastDataPeer = text;
            return c;
        }
        if (pasv < 0)
            return -1;
        std::string peer;
        // The client gets five seconds to connect. If it does not, `peer` stays empty and so does
        // the recorded address.
        int c = acceptWithin(pasv, 5000, &peer);
        closePasv();
        std::lock_guard lock(m_mutex);
        m_lastDataPeer = peer;
        return c;
    };
    while (!m_stop) {
        auto nl = buf.find("\r\n");
        if (nl == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char b[4096];
            ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0)
                break;
            buf.append(b, static_cast<std::size_t>(n));
            continue;
        }
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 2);
        {
            std::lock_guard lock(m_mutex);
            // Recorded before any check, so refused and unknown commands, and those sent before
            // log-in, are in the record too.
            m_commands.push_back(line);
        }
        // Only the first space separates: "RETR my file.txt" gives the argument "my file.txt".
        // Without a space the whole line is the verb.
        auto sp = line.find(' ');
        std::string verb = line.substr(0, sp);
        std::string arg = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        std::string path = resolve(arg);
        auto reply = [&](const std::string& r) { return sendText(fd, r + "\r\n"); };
        if (verb == "USER") {
            user = arg;
            reply("331 password please");
        } else if (verb == "PASS") {
            loggedIn = (user == m_config.user && arg == m_config.password) ||
                       (m_config.anonymous && user == "anonymous");
            reply(loggedIn ? "230 logged in" : "530 login incorrect");
        } else if (verb == "QUIT") {
            reply("221 bye");
            // QUIT stands before the log-in check so that it works at any time; every branch after
            // that check may rely on a logged-in client.
            break;
        } else if (!loggedIn) {
            reply("530 log in first");
        } else if (verb == "SYST") {
            reply("215 UNIX Type: L8");
        } else if (verb == "FEAT") {
            reply(m_config.utf8Feature ? "211-Features:\r\n EPSV\r\n PASV\r\n UTF8\r\n211 End"
                                       : "211-Features:\r\n EPSV\r\n PASV\r\n211 End");
        } else if (verb == "OPTS") {
            reply(m_config.utf8Feature ? "200 ok" : "501 no");
        } else if (verb == "TYPE" || verb == "NOOP") {
            reply("200 ok");
        } else if (verb == "PWD") {
            reply("257 \"" + cwd + "\"");
        } else if (verb == "CWD") {
            if (hasFolder(path)) {
                cwd = path;
                reply("250 ok");
            } else {
                reply("550 no such folder");
            }
        } else if (verb == "PORT") {
            unsigned h[6] = {};
            if (std::sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6) {
                reply("501 bad PORT");
            } else {
                closePasv();
                active.sin_family = AF_INET;
                active.sin_addr.s_addr = htonl((h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3]);
                // The port comes as two bytes, high one first: "127,0,0,1,156,64" means 156 * 256
                // + 64 = 40000. The PASV reply splits its port the same way.
                active.sin_port = htons(static_cast<std::uint16_t>(h[4] * 256 + h[5]));
                reply("200 PORT ok");
            }
        } else if (verb == "EPSV" && m_config.refuseEpsv) {
            // Must come before the branch shared with PASV, which would otherwise accept the
            // command.
            reply("500 unknown command");
        } else if (verb == "PASV" || verb == "EPSV") {
            closePasv();
            std::uint16_t port = 0;
            pasv = listenLoopback(port);
            if (verb == "EPSV") {
                reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
            } else {
                std::string addr = m_config.pasvAddress.empty() ? "127,0,0,1" : m_config.pasvAddress;
                reply("227 Entering Passive Mode (" + addr + "," + std::to_string(port / 256) + "," +
                      std::to_string(port % 256) + ").");
            }
        } else if (verb == "LIST" && m_config.refuseListOptions && !arg.empty() && arg[0] == '-') {
            reply("501 no options here");
        } else if (verb == "LIST") {
            std::string folder = arg.empty() || arg[0] == '-' ? cwd : path;
            std::string body;
            if (!m_config.listing.empty()) {
                body = m_config.listing;
            } else {
                // The lock covers only the building of the body. It is released before dataConn(),
                // which locks the same non-recursive mutex and may wait for seconds.
                std::lock_guard lock(m_mutex);
                for (auto& f : m_folders)
                    if (f != "/" && parentOf(f) == folder)
                        body += "drwxr-xr-x    2 1000     1000         4096 Jan 01  2024 " + baseOf(f) + "\r\n";
                for (auto& [name, content] : m_files)
                    if (parentOf(name) == folder)
                        body += "-rw-r--r--    1 1000     1000     " + std::to_string(content.size()) +
                                " Jan 01  2024 " + baseOf(name) + "\r\n";
            }
            reply("150 listing");
            int c = dataConn();
            if (c < 0) {
                reply("425 no data connection");
                continue;
            }
            sendText(c, body);
            ::close(c);
            reply("226 done");
        } else if (verb == "RETR") {
            if (!hasFile(path)) {
                // No transfer will follow, so the listener the client prepared for it is dropped.
                closePasv();
                reply("550 no such file");
                continue;
            }
            reply("150 sending");
            int c = dataConn();
            if (c < 0) {
                reply("425 no data connection");
                continue;
            }
            const std::string content = file(path);
            // With a limit of 4, a 10-byte file stalls after 4 bytes, while a file of 4 bytes or
            // fewer is sent whole and ends with 226.
            if (m_config.holdRetrAfter > 0 && m_config.holdRetrAfter < content.size()) {
                sendText(c, content.substr(0, m_config.holdRetrAfter));
                // Stalled: wait for the client to give up on the data connection.
                char sink[256];
                while (!m_stop) {
                    pollfd p{c, POLLIN, 0};
                    if (::poll(&p, 1, 50) > 0 && ::recv(c, sink, sizeof sink, 0) <= 0)
                        break;
                }
                ::close(c);
                reply("426 transfer aborted");
                continue;
            }
            sendText(c, content);
            ::close(c);
            reply("226 done");
        } else if (verb == "STOR" || verb == "APPE") {
            if (!hasFolder(parentOf(path))) {
                closePasv();
                reply("553 no such folder");
                continue;
            }
            reply("150 receiving");
            int c = dataConn();
            if (c < 0) {
                reply("425 no data connection");
                continue;
            }
            std::string content;
            char b[65536];
            ssize_t n;
            // The client marks the end of the file by closing the data connection. The content is
            // gathered first and stored below in one step, so other sessions see the old file
            // until then.
            while ((n = ::recv(c, b, sizeof b, 0)) > 0)
                content.append(b, static_cast<std::size_t>(n));
            ::close(c);
            {
                std::lock_guard lock(m_mutex);
                if (verb == "APPE")
                    m_files[path] += content;
                else
                    m_files[path] = content;
            }
            reply("226 stored");
        } else if (verb == "DELE") {
            std::lock_guard lock(m_mutex);
            reply(m_files.erase(path) ? "250 deleted" : "550 no such file");
        } else if (verb == "MKD") {
            bool ok;
            {
                std::lock_guard lock(m_mutex);
                // Check and insert share one lock, so of two clients creating the same folder only
                // one succeeds. The sets are searched directly because hasFolder() and hasFile()
                // would lock the mutex again.
                ok = m_folders.count(parentOf(path)) && !m_folders.count(path) && !m_files.count(path);
                if (ok)
                    m_folders.insert(path);
            }
            reply(ok ? "257 \"" + path + "\" created" : "550 cannot create");
        } else if (verb == "RMD") {
            bool ok;
            {
                std::lock_guard lock(m_mutex);
                // Only an existing folder other than the root qualifies, and the two loops refuse
                // it if any file or folder has it as parent.
                ok = m_folders.count(path) && path != "/";
                for (auto& [n, c] : m_files)
                    ok = ok && parentOf(n) != path;
                for (auto& f : m_folders)
                    ok = ok && (f == "/" || parentOf(f) != path);
                if (ok)
                    m_folders.erase(path);
            }
            reply(ok ? "250 removed" : "550 cannot remove");
        } else if (verb == "RNFR") {
            // Kept even when the answer is 550: RNTO looks the name up again and answers 503 if it
            // is not there.
            renameFrom = path;
            reply(hasFile(path) || hasFolder(path) ? "350 ready" : "550 no such entry");
        } else if (verb == "RNTO") {
            std::lock_guard lock(m_mutex);
            auto it = m_files.find(renameFrom);
            if (it != m_files.end()) {
                m_files[path] = it->second;
                m_files.erase(renameFrom);
                reply("250 renamed");
            } else if (m_folders.erase(renameFrom)) {
                m_folders.insert(path);
                reply("250 renamed");
            } else {
                reply("503 RNFR first");
            }
        } else if (verb == "ABOR") {
            // Commands are handled one at a time, so this is reached only between transfers and
            // just drops an unused listener.
            closePasv();
            reply("226 aborted");
        } else {
            reply("502 not implemented");
        }
    }
    // Frees a listener that no transfer used, whether the session ended by QUIT, a lost connection
    // or m_stop. The control socket is closed by the thread that called serve().
    closePasv();
}

} // namespace kv::ftp::testing
