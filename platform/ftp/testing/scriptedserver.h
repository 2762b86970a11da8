#pragma once
// A small FTP server for tests, on a loopback socket with a port the system picks: clients served
// at once, passive data connections only, an in-memory tree of files whose names are raw bytes.
// It records every command line it receives, byte for byte, so a test can check what was sent.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kv::ftp::testing {

struct ServerConfig {
    std::string user = "alice";
    std::string password = "secret";
    bool anonymous = false;          // USER anonymous is let in
    bool utf8Feature = true;         // FEAT lists UTF8
    bool silent = false;             // accept the connection, never answer
    std::string pasvAddress;         // "h1,h2,h3,h4" named in the PASV reply; empty = 127,0,0,1
    bool multiLineGreeting = false;
    std::string listing;             // when set, LIST answers this body for every folder
    bool refuseListOptions = false;  // "LIST -a" and the like are answered 501
    bool refuseEpsv = false;         // EPSV is answered 500, as by servers that predate it
    // RETR sends this many bytes of the file, then nothing more until the client closes the data
    // connection (a server that stalls in the middle); 0 sends the whole file.
    std::size_t holdRetrAfter = 0;
};

class ScriptedServer {
public:
    explicit ScriptedServer(ServerConfig config = {});
    ~ScriptedServer();

    std::uint16_t port() const { return m_port; }

    // Full server paths ("/a/b.txt") of files and folders, raw bytes.
    void addFile(const std::string& path, const std::string& content);
    void addFolder(const std::string& path);
    bool hasFile(const std::string& path) const;
    bool hasFolder(const std::string& path) const;
    std::string file(const std::string& path) const;
    std::map<std::string, std::string> files() const;
    std::set<std::string> folders() const;

    // Every command line received (without CR LF), in order.
    std::vector<std::string> commands() const;
    // The address the last data connection came from.
    std::string lastDataPeer() const;

private:
    void run();
    void serve(int fd);

    ServerConfig m_config;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
    std::set<std::string> m_folders{"/"};
    std::vector<std::string> m_commands;
    std::string m_lastDataPeer;
};

} // namespace kv::ftp::testing
