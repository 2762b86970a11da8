// The WinInet FTP calls over the session: handle kinds, one open find per connection, find
// records, gets that keep the old file on failure, hostile listed names.
#include "platform/com/winerror.h"
#include "platform/ftp/testing/scriptedserver.h"
#include "platform/ftp/wininet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using kv::ftp::testing::ScriptedServer;
using kv::ftp::testing::ServerConfig;

// Opens a session and a log-in to the scripted server for the length of one test. The constructor
// checks neither handle: a failed log-in leaves connect at 0, so a test that depends on it asserts
// that first.
struct Connected {
    explicit Connected(const ScriptedServer& server)
    {
        session = InternetOpenA("Ostrel-FTPconnect", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        connect = InternetConnectA(session, "127.0.0.1", server.port(), "alice", "secret",
                                   INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    }
    // Handles close in the reverse of the order they were opened, because the connection was made
    // from the session.
    ~Connected()
    {
        InternetCloseHandle(connect);
        InternetCloseHandle(session);
    }
    HINTERNET session = 0;
    HINTERNET connect = 0;
};

// Reads the whole file in binary, so line ends compare as stored. A file that can't be opened
// gives an empty string, the same as an empty file.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(WinInetTest, FindsOnePerConnection)
{
    ServerConfig cfg;
    // Four entries: a folder dated without a year, a file too large for 32 bits, and two names
    // holding path separators.
    cfg.listing = "drwxr-xr-x 2 u g 4096 Dec 31 23:30 pages\r\n"
                  "-rw-r--r-- 1 u g 5000000000 Jan 02 2024 big.iso\r\n"
                  "-rw-r--r-- 1 u g 1 Jan 02 2024 ../../evil\r\n"
                  "-rw-r--r-- 1 u g 1 Jan 02 2024 a\\b\r\n";
    ScriptedServer server(cfg);
    // The folder's date has no year, so "today" is fixed at 2025-06-01. Dec 31 of 2025 would lie
    // ahead of that, which makes the entry 2024.
    kv::ftp::setListingClock([] { return kv::ftp::CivilDate{2025, 6, 1}; });
    Connected c(server);
    ASSERT_NE(c.connect, 0u);
    DWORD timeout = 0, len = sizeof timeout;
    ASSERT_TRUE(InternetQueryOptionA(c.session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, &len));
    EXPECT_EQ(timeout, 10000u);
    WIN32_FIND_DATAA d{};
    HINTERNET find = FtpFindFirstFileA(c.connect, "*.*", &d, 0, 0);
    ASSERT_NE(find, 0u);
    EXPECT_STREQ(d.cFileName, "pages");
    EXPECT_EQ(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    // 2024-12-31 23:30 as listed, in 100 ns since 1601.
    std::uint64_t t = (std::uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
    // Unix seconds times 10,000,000 give 100 ns units; the added constant is the span from 1601 to
    // 1970.
    EXPECT_EQ(t, 1735687800ull * 10000000ull + 116444736000000000ull);
    WIN32_FIND_DATAA second{};
    // The first find is still open, so a second on the same connection is refused until
    // InternetCloseHandle(find) below.
    EXPECT_EQ(FtpFindFirstFileA(c.connect, "*.*", &second, 0, 0), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FTP_TRANSFER_IN_PROGRESS));
    ASSERT_TRUE(InternetFindNextFileA(find, &d));
    EXPECT_STREQ(d.cFileName, "big.iso");
    // 5000000000 = 1 * 4294967296 + 705032704, split over the high and low halves.
    EXPECT_EQ(d.nFileSizeHigh, 1u);
    EXPECT_EQ(d.nFileSizeLow, 705032704u);
    EXPECT_FALSE(InternetFindNextFileA(find, &d)); // the hostile names are not handed out
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    InternetCloseHandle(find);
    EXPECT_NE(FtpFindFirstFileA(c.connect, "big.iso", &second, 0, 0), 0u);
    EXPECT_STREQ(second.cFileName, "big.iso");
    // The clock is set through a free function rather than on the connection, so it would outlast
    // this test.
    kv::ftp::setListingClock(nullptr);
}

TEST(WinInetTest, FailedGetKeepsTheOldFile)
{
    ScriptedServer server;
    server.addFile("/new.txt", "fresh");
    // The process id keeps test processes running at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("kvftp-get-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "t.txt") << "old";
    Connected c(server);
    EXPECT_FALSE(FtpGetFileA(c.connect, "/missing.txt", (dir / "t.txt").c_str(), FALSE, 0, FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_EXTENDED_ERROR));
    EXPECT_EQ(slurp(dir / "t.txt"), "old");
    // Runs on the connection that just had a get refused, so it also shows that the refusal leaves
    // the connection usable.
    EXPECT_TRUE(FtpGetFileA(c.connect, "/new.txt", (dir / "t.txt").c_str(), FALSE, 0, FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(slurp(dir / "t.txt"), "fresh");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1); // no temp left
    // The server has no /log.txt yet: the first append creates it and the second adds to its end.
    EXPECT_TRUE(kv::ftp::appendServerFile(c.connect, "/log.txt", "a\r\n"));
    EXPECT_TRUE(kv::ftp::appendServerFile(c.connect, "/log.txt", "b\r\n"));
    EXPECT_EQ(server.file("/log.txt"), "a\r\nb\r\n");
    fs::remove_all(dir);
}

TEST(WinInetTest, WrongHandlesAndRefusedLogin)
{
    ScriptedServer server;
    HINTERNET session = InternetOpenA("x", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    EXPECT_EQ(InternetConnectA(session, "127.0.0.1", server.port(), "alice", "bad", INTERNET_SERVICE_FTP, 0, 0), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_LOGIN_FAILURE));
    EXPECT_FALSE(FtpDeleteFileA(session, "/x")); // a session is no connection
    EXPECT_TRUE(InternetCloseHandle(session));
    // The first close ended the handle, so closing the same value again reports failure.
    EXPECT_FALSE(InternetCloseHandle(session));
}

} // namespace
